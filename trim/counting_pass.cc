#include "trim/counting_pass.h"

#include "trim/line_layout.h"

namespace velkor {

bool CountingPass(TrimRun& run) {
  Console& console = run.console;
  run.CallerDays = 0;
  DayMarker marker;
  bool line_start = true;  // the next text begins a line (not a piece after one)
  auto count = [&](std::string_view text, LineEnd end) {
    const bool starts_line = line_start;
    line_start = end != LineEnd::kNone;
    if (!starts_line || !marker.StartsNewDay(text)) return;
    ++run.CallerDays;
    console.ConsolePlaceCursor(console.ConsoleCursorRow(), 1);
    console.ConsoleWrite("Counting ");
    console.ConsoleWriteNumber(run.CallerDays);
  };
  const int64_t failures_before = run.trap.Failures();
  run.reader.ReadSweep(run.LogName, count);
  run.counting_failed = run.trap.Failures() != failures_before;
  run.counted_identity = run.reader.IdentityAtOpen();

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
