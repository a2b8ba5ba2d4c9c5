#include "trim/counting_pass.h"

#include <algorithm>
#include <vector>

#include "trim/line_layout.h"

namespace velkor {

bool CountingPass(TrimRun& run) {
  Console& console = run.console;
  run.CallerDays = 0;
  run.day_lines.Clear();
  DayMarker marker;
  // Where each of the last DaysToKeep caller days starts, by day number
  // modulo the ring's size: the trimming pass starts at the first kept one.
  std::vector<int64_t> day_starts(static_cast<size_t>(std::max<int16_t>(run.DaysToKeep, 1)));
  uint64_t lines_today = 0;  // lines of the caller day under way (day 0: before the first)
  bool line_start = true;    // the next text begins a line (not a piece after one)
  auto count = [&](std::string_view text, LineEnd end) {
    const bool starts_line = line_start;
    line_start = end != LineEnd::kNone;
    if (!starts_line) return;
    if (!marker.StartsNewDay(text)) {
      ++lines_today;
      return;
    }
    run.day_lines.Add(lines_today);
    lines_today = 1;
    ++run.CallerDays;
    day_starts[static_cast<size_t>(run.CallerDays) % day_starts.size()] =
        run.reader.OffsetOf(text);
    console.ConsolePlaceCursor(console.ConsoleCursorRow(), 1);
    console.ConsoleWrite("Counting ");
    console.ConsoleWriteNumber(run.CallerDays);
  };
  // Lines that cannot start a caller day are only counted, many at a time.
  auto skip = [&](const char* data, size_t size, size_t from, bool prev_cr) {
    return SkipQuietLines(data, size, from, prev_cr, marker.Mark(), &lines_today);
  };
  const int64_t failures_before = run.trap.Failures();
  run.reader.ReadSweep(run.LogName, count, SweepRange(), skip);
  run.counting_failed = run.trap.Failures() != failures_before;
  run.counted_identity = run.reader.IdentityAtOpen();
  run.counted_length = run.reader.LengthAtOpen();
  const int64_t first_kept = run.CallerDays - run.DaysToKeep + 1;
  run.kept_start = first_kept >= 1 ? day_starts[static_cast<size_t>(first_kept) % day_starts.size()] : 0;

  if (run.DaysToKeep > run.CallerDays) {
    console.ConsoleWriteLine(
        "Number of days specified is greater then number of days in the log "
        "file!");
    return false;
  }
  if (run.DaysToKeep == run.CallerDays) {
    console.ConsoleWriteLine(
        "Number of days specified is equal to the number of days in the log "
        "file!");
    return false;
  }
  return true;
}

}  // namespace velkor
