#include "trim/trimming_pass.h"

#include "trim/line_layout.h"

namespace velkor {

namespace {

/// The progress of the trimming pass, one row per line of the log. Lines in
/// a row that show the same text are gathered and written as one run: the
/// first at once, so the screen keeps up, the rest when the text changes.
class Progress {
 public:
  explicit Progress(Console& console)
      : console_(console), five_blanks_(console.Blanks(5)) {}
  ~Progress() { Flush(); }

  void Show(bool writing, int64_t count) { ShowLines(writing, count, 1); }

  /// Show for `lines` lines in a row that show the same text.
  void ShowLines(bool writing, int64_t count, int64_t lines) {
    if (lines <= 0) return;
    if (pending_ > 0 && writing == writing_ && count == count_) {
      pending_ += lines;
      return;
    }
    Flush();
    writing_ = writing;
    count_ = count;
    Write(1);
    pending_ = lines;
  }

  /// Writes the gathered repeats.
  void Flush() {
    if (pending_ > 1) Write(pending_ - 1);
    pending_ = 0;
  }

 private:
  void Write(int64_t times) {
    if (writing_) {
      console_.ConsoleWriteProgress("Writing  ", count_, five_blanks_, times);
    } else {
      console_.ConsoleWriteProgress("Thinking ", count_, "", times);
    }
  }

  Console& console_;
  const std::string five_blanks_;
  bool writing_ = false;
  int64_t count_ = 0;
  int64_t pending_ = 0;  // lines shown or to be shown with the current text
};

}  // namespace

void TrimmingPass(TrimRun& run) {
  Console& console = run.console;
  int64_t days_seen = 0;
  DayMarker marker;

  console.ConsolePlaceCursor(console.ConsoleCursorRow(), 1);
  console.ConsoleWrite(console.Blanks(80));

  const int64_t days_to_skip = run.CallerDays - run.DaysToKeep;
  int64_t days_written = 1;
  bool in_kept_range = false;

  {
    Progress progress(console);
    // A log cut shorter since it was counted is not trimmed: the sweep
    // records the failure and hands out nothing.
    SweepRange range;
    range.min_length = run.counted_length;
    if (!run.day_lines.Overflowed()) {
      // The dropped days are known from the counting pass: their progress
      // is shown from their line counts, and reading starts at the first
      // kept line.
      DayLineCounts::Reader counts(run.day_lines);
      for (int64_t day = 0; day <= days_to_skip; ++day)
        progress.ShowLines(false, day, static_cast<int64_t>(counts.Next()));
      days_seen = days_to_skip;
      range.start = run.kept_start;
    }
    bool line_start = true;  // the next text begins a line (not a piece after one)
    auto trim = [&](std::string_view text, LineEnd end) {
      const bool starts_line = line_start;
      line_start = end != LineEnd::kNone;
      if (starts_line) {
        // A line longer than a block comes in pieces: the day rule and the
        // progress take its first one, the writer takes every one.
        if (marker.StartsNewDay(text)) {
          ++days_seen;
          if (in_kept_range) ++days_written;
        }
        if (days_seen > days_to_skip) {
          in_kept_range = true;
          progress.Show(true, days_written);
        } else {
          progress.Show(false, days_seen);
        }
      }
      if (in_kept_range) run.writer.WriteTempLine(run.TempName, text, end);
    };
    // Lines that cannot start a caller day and whose line ends stay as
    // they are go through many at a time: counted for the progress and, in
    // the kept range, copied as they stand.
    auto skip = [&](const char* data, size_t size, size_t from, bool prev_cr) {
      uint64_t lines = 0;
      const size_t to = SkipQuietLines(data, size, from, prev_cr, marker.Mark(), &lines);
      if (to == from) return from;
      if (in_kept_range) {
        progress.ShowLines(true, days_written, static_cast<int64_t>(lines));
        run.writer.WriteTempLine(run.TempName, std::string_view(data + from, to - from),
                                 LineEnd::kNone);
      } else {
        progress.ShowLines(false, days_seen, static_cast<int64_t>(lines));
      }
      return to;
    };
    run.reader.ReadSweep(run.LogName, trim, range, skip);
  }
  run.consumed = run.reader.FinalPieceStart();
  run.consumed_after_cr = run.reader.FinalPieceAfterCr();

  run.writer.WriteTempLine("", "");
  console.ConsoleWriteLine("");
}

}  // namespace velkor
