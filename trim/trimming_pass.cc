#include "trim/trimming_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

#include "blockio/line_mend.h"
#include "trim/archive.h"
#include "trim/day_rule.h"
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

  /// Shows `lines` lines in a row that show the same text in one run, at
  /// once: for the dropped days, replayed from their line counts, which
  /// the screen need not follow line by line.
  void ShowRun(bool writing, int64_t count, int64_t lines) {
    if (lines <= 0) return;
    Flush();
    writing_ = writing;
    count_ = count;
    Write(lines);
  }

  /// Writes the gathered repeats.
  void Flush() {
    if (pending_ > 1) Write(pending_ - 1);
    pending_ = 0;
  }

 private:
  void Write(int64_t times) {
    if (writing_) {
      console_.WriteProgress("Writing  ", count_, five_blanks_, times);
    } else {
      console_.WriteProgress("Thinking ", count_, "", times);
    }
  }

  Console& console_;
  const std::string five_blanks_;
  bool writing_ = false;
  int64_t count_ = 0;
  int64_t pending_ = 0;  // lines shown or to be shown with the current text
};

/// The first bytes of a line that a block of the copy ended in, for the
/// day rule once its end is found in a later block: the rule looks at its
/// first kDayHeadLength bytes only.
class LineHead {
 public:
  void Start(const char* data, size_t size) {
    length_ = 0;
    Add(data, size);
  }
  void Add(const char* data, size_t size) {
    if (length_ < sizeof bytes_)
      std::memcpy(bytes_ + length_, data, std::min(size, sizeof bytes_ - length_));
    length_ += size;
  }
  /// As much of the line as the day rule needs.
  std::string_view Text() const {
    return std::string_view(bytes_, std::min(length_, sizeof bytes_));
  }

 private:
  char bytes_[kDayHeadLength] = {};
  size_t length_ = 0;
};

/// Shows the progress of the dropped days by reading the log from its start
/// up to the first kept line, as the counting pass did: for when it could
/// not keep every day's line count. False when the sweep failed.
bool ShowDroppedDays(TrimRun& run, Progress& progress) {
  const int64_t failures_before = run.trap.Failures();
  DayMarker marker;
  int64_t days_seen = 0;
  bool line_start = true;  // the next text begins a line (not a piece after one)
  auto think = [&](std::string_view text, LineEnd end) {
    const bool starts_line = line_start;
    line_start = end != LineEnd::kNone;
    // The block that holds the first kept line may hand out lines after it.
    if (!starts_line || run.reader.OffsetOf(text) >= run.kept_start) return;
    if (marker.StartsNewDay(text)) ++days_seen;
    progress.Show(false, days_seen);
  };
  // The first kept line starts a new caller day, so no skip passes it.
  auto skip = [&](const char* data, size_t size, size_t from, bool prev_cr) {
    if (run.reader.OffsetOf(std::string_view(data + from, 0)) >= run.kept_start) return from;
    uint64_t lines = 0;
    const size_t to = SkipQuietLines(data, size, from, prev_cr, marker.Mark(), &lines);
    progress.ShowLines(false, days_seen, static_cast<int64_t>(lines));
    return to;
  };
  SweepRange range;
  range.min_length = run.counted_length;
  range.stop = run.kept_start;
  run.reader.ReadSweep(OpenLogForSweep(run), think, range, skip);
  return run.trap.Failures() == failures_before;
}

/// Gives run.writer the temporary file, opened for appending, before the
/// first bytes it writes (a failed open is recorded, and every write then
/// records 52).
void OpenTempOnce(TrimRun& run) {
  if (run.writer.HasFile()) return;
  host::FileNumber temp = 0;
  run.trap.Ok(run.site->OpenTemp(host::OpenKind::kAppend, &temp));
  run.writer.WriteTo(temp);
}

/// Copies the log from the first kept line to its end into the temporary
/// file through one buffer: each block is read into it, the bytes that the
/// line rule rewrites are mended there, and it is written from there. The
/// lines are found in the block for the day rule and the progress: quiet
/// ones many at a time, the others one by one.
void CopyKeptPart(TrimRun& run, Progress& progress) {
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[kKeptCopyBlockSize + 2]);
  if (!buffer) {
    run.trap.Record(kOutOfMemory);
    return;
  }
  LineRuleMend& mend = run.mend;
  mend = LineRuleMend();
  DayMarker marker;
  int64_t days_written = 1;
  bool first_line = true;
  LineHead head;          // the line the last block ended in
  bool in_line = false;   // the last block ended inside a line
  auto line = [&](std::string_view text) {
    // The first kept line starts the first kept day.
    if (marker.StartsNewDay(text) && !first_line) ++days_written;
    first_line = false;
    progress.Show(true, days_written);
  };
  // A console whose stream nobody reads shows nothing of the copy: its
  // lines need not be found, only mended.
  const bool unseen = run.console.State().discarded;
  auto block = [&](char* data, size_t size, bool last) {
    // Whether the byte before the next line start was a CR (the skipped
    // byte of the CR before it): an LF there opens the line. That byte is
    // an LF in the buffer by now.
    bool prev_cr = false;
    size_t from = mend.Begin(data, size, &prev_cr);
    if (unseen) {
      mend.MendAll(data, from, size);
      from = size;
    }
    while (from < size) {
      const size_t end = FindLineEnd(data, size, from, prev_cr);
      if (in_line) {
        head.Add(data + from, end - from);
      } else if (end == size) {
        head.Start(data + from, size - from);
      }
      if (end == size) {
        // The rest of the block is a line that goes on in the next one, or
        // the log's final piece, which is copied but is not a line.
        in_line = true;
        break;
      }
      line(in_line ? head.Text() : std::string_view(data + from, end - from));
      in_line = false;
      if (data[end] == kCr) {
        prev_cr = mend.EndLineAtCr(data, size, end);
        from = end + 2;
      } else {
        prev_cr = false;
        from = end + 1;
      }
      if (from >= size) break;
      uint64_t lines = 0;
      const size_t to = SkipQuietLines(data, size, from, prev_cr, marker.Mark(), &lines);
      if (to > from) prev_cr = false;
      progress.ShowLines(true, days_written, static_cast<int64_t>(lines));
      from = to;
    }
    const char* end = mend.End(data, size, last);
    OpenTempOnce(run);
    run.writer.WriteTempBlock(mend.WriteBegin(), static_cast<size_t>(end - mend.WriteBegin()));
  };
  // The zeros of a hole in the log stay a hole.
  auto zeros = [&](int64_t count, bool) {
    OpenTempOnce(run);
    run.writer.WriteTempZeros(count);
  };
  SweepRange range;
  range.start = run.kept_start;
  range.min_length = run.counted_length;
  range.max_length = GrowthLimit(run.counted_length);
  run.reader.CopySweep(OpenLogForSweep(run), range, buffer.get() + 1, kKeptCopyBlockSize, block,
                       zeros);
  run.consumed = run.reader.LengthAtOpen();
}

}  // namespace

void TrimmingPass(TrimRun& run) {
  Console& console = run.console;
  console.PlaceCursor(console.CursorRow(), 1);
  console.Write(console.Blanks(80));

  const int64_t days_to_skip = run.caller_days - run.days_to_keep;
  {
    Progress progress(console);
    bool dropped_shown = true;
    if (run.counted_from_end) {
      // The dropped days were never counted: nothing of them is shown.
    } else if (!run.day_lines.Overflowed()) {
      // The dropped days are known from the counting pass: their progress
      // is shown from their line counts, and they are not read again.
      DayLineCounts::Reader counts(run.day_lines);
      for (int64_t day = 0; day <= days_to_skip; ++day)
        progress.ShowRun(false, day, static_cast<int64_t>(counts.Next()));
    } else {
      dropped_shown = ShowDroppedDays(run, progress);
    }
    // The dropped lines reach the archive before the kept ones are copied:
    // when they cannot, the log stays as it is.
    if (dropped_shown && run.archive != nullptr && !run.archive->AddDroppedPart(run))
      run.archive_failed = true;
    // A log cut shorter since it was counted is not trimmed: the sweeps
    // record the failure and copy nothing.
    if (dropped_shown && !run.archive_failed) CopyKeptPart(run, progress);
  }
  run.writer.Close();
  // The archive's own failure is the run's reason, not the writer's that
  // found nothing to close.
  if (run.archive_failed) run.trap.Ok(run.archive->Error());
  console.WriteLine("");
}

}  // namespace velkor
