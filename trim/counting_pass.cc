#include "trim/counting_pass.h"

#include "trim/line_layout.h"

namespace velkor {

bool CountingPass(TrimRun& run) {
  Console& console = run.console;
  run.CallerDays = 0;
  DayMarker marker;
  auto count = [&](std::string_view line) {
    if (!marker.StartsNewDay(line)) return;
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
