#include "trim/trimming_pass.h"

#include "trim/line_layout.h"

namespace velkor {

void TrimmingPass(TrimRun& run) {
  Console& console = run.console;
  int64_t days_seen = 0;
  DayMarker marker;

  console.ConsolePlaceCursor(console.ConsoleCursorRow(), 1);
  console.ConsoleWrite(console.Blanks(80));

  const int64_t days_to_skip = run.CallerDays - run.DaysToKeep;
  int64_t days_written = 1;
  bool in_kept_range = false;
  const std::string five_blanks = console.Blanks(5);

  int16_t end_of_log = 0;
  for (;;) {
    std::string_view line = run.reader.ReadLogLine(run.LogName, end_of_log);
    if (end_of_log != 0) break;
    if (marker.StartsNewDay(line)) {
      ++days_seen;
      if (in_kept_range) ++days_written;
    }
    console.ConsolePlaceCursor(console.ConsoleCursorRow(), 1);
    if (days_seen > days_to_skip) {
      in_kept_range = true;
      console.ConsoleWrite("Writing  ");
      console.ConsoleWriteNumber(days_written);
      console.ConsoleWrite(five_blanks);
      run.writer.WriteTempLine(run.TempName, line);
    } else {
      console.ConsoleWrite("Thinking ");
      console.ConsoleWriteNumber(days_seen);
    }
  }
  run.consumed = run.reader.FinalPieceStart();

  run.writer.WriteTempLine("", "");
  console.ConsoleWriteLine("");
}

}  // namespace velkor
