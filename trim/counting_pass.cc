#include "trim/counting_pass.h"

#include <algorithm>
#include <exception>
#include <memory>
#include <thread>
#include <utility>
#include <vector>

#include "trim/day_rule.h"
#include "trim/line_layout.h"

namespace velkor {

namespace {

/// Bytes read around the split point to find a line start there, and how
/// many of them one read takes.
constexpr int64_t kSplitProbeBytes = 64 * 1024;
constexpr size_t kSplitProbeStep = 4096;

/// A thread joined by its owner at the latest when the owner goes, on every
/// way out (std::jthread does the same, but not every C++ library has it).
class JoinedThread {
 public:
  JoinedThread() = default;
  JoinedThread(const JoinedThread&) = delete;
  JoinedThread& operator=(const JoinedThread&) = delete;
  ~JoinedThread() { Join(); }

  /// Runs `work` on a new thread; throws std::system_error when no thread
  /// can be had.
  template <typename Work>
  void Start(Work&& work) {
    thread_ = std::thread(std::forward<Work>(work));
  }

  void Join() {
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::thread thread_;
};

/// The caller days of one piece of the log, counted from an empty marker.
struct DayTally {
  DayTally(size_t ring_size, DayLineCounts& lines) : starts(ring_size), day_lines(lines) {}

  DayMarker marker;
  int64_t days = 0;
  int first_mark = -1;       // the mark of the piece's first caller day
  uint64_t lines_today = 0;  // lines of the caller day under way (day 0: before the first)
  // Where each of the last caller days starts, by day number modulo the
  // ring's size: the trimming pass starts at the first kept one.
  std::vector<int64_t> starts;
  DayLineCounts& day_lines;  // the lines of each caller day that ended, day 0 first
  bool line_start = true;    // the next text begins a line (not a piece after one)

  /// Takes the next line or piece, which starts at log offset `offset()`;
  /// true when it starts a caller day.
  template <typename Offset>
  bool Take(std::string_view text, LineEnd end, Offset offset) {
    const bool starts_line = line_start;
    line_start = end != LineEnd::kNone;
    if (!starts_line) return false;
    if (!marker.StartsNewDay(text)) {
      ++lines_today;
      return false;
    }
    day_lines.Add(lines_today);
    lines_today = 1;
    if (++days == 1) first_mark = marker.Mark();
    starts[static_cast<size_t>(days) % starts.size()] = offset();
    return true;
  }

  /// Lets SkipQuietLines count the lines that cannot start a caller day.
  size_t Skip(const char* data, size_t size, size_t from, bool prev_cr) {
    return SkipQuietLines(data, size, from, prev_cr, marker.Mark(), &lines_today);
  }

  /// Goes on with `later`, the tally of the piece that follows, as if this
  /// one had counted it: its first caller day is this one's last day going
  /// on when both have the same mark. `later.day_lines` must have a limit
  /// 32 bytes above this one's, so that it overflows only where this store
  /// would have.
  void Append(const DayTally& later) {
    if (later.days == 0) {
      lines_today += later.lines_today;
      return;
    }
    if (later.day_lines.Overflowed()) day_lines.GiveUp();
    const bool goes_on = marker.Mark() >= 0 && later.first_mark == marker.Mark();
    DayLineCounts::Reader counts(later.day_lines);
    const int64_t ring = static_cast<int64_t>(starts.size());
    for (int64_t day = 1; day <= later.days; ++day) {
      lines_today += counts.Next();
      if (day == 1 && goes_on) continue;
      day_lines.Add(lines_today);
      lines_today = 0;
      ++days;
      if (day > later.days - ring)
        starts[static_cast<size_t>(days % ring)] = later.starts[static_cast<size_t>(day % ring)];
    }
    lines_today += later.lines_today;
    marker = later.marker;
  }

  /// Goes on with the caller days that a scan from the log's end found
  /// after this piece: `later_starts`, where each begins, the first of mark
  /// `first_mark`, which goes on from this piece's last day when that has
  /// the same mark. Their lines were not counted, so the store of the
  /// days' line counts gives up; the marker is left as it is.
  void AppendFromEnd(const std::vector<int64_t>& later_starts, int first_mark) {
    day_lines.GiveUp();
    const bool goes_on = marker.Mark() >= 0 && first_mark == marker.Mark();
    const int64_t ring = static_cast<int64_t>(starts.size());
    for (size_t day = 0; day < later_starts.size(); ++day) {
      if (day == 0 && goes_on) continue;
      ++days;
      starts[static_cast<size_t>(days % ring)] = later_starts[day];
    }
  }
};

/// One sweep of `reader` over the log open as `log` (which the sweep takes
/// over) that counts into `tally` the lines starting before `end` (all of
/// them when it is INT64_MAX), within `range`; `on_day(days)` after each
/// caller day that starts.
template <typename OnDay>
void CountSweep(host::FileNumber log, LogReader& reader, DayTally& tally, SweepRange range,
                int64_t end, OnDay on_day) {
  const bool bounded = end != INT64_MAX;
  if (bounded) range.stop = std::min(range.stop, end);
  auto take = [&](std::string_view text, LineEnd line_end) {
    if (bounded && reader.OffsetOf(text) >= end) return;
    if (tally.Take(text, line_end, [&] { return reader.OffsetOf(text); })) on_day(tally.days);
  };
  // Lines of the last block that lie past the end are not skipped either.
  auto skip = [&](const char* data, size_t size, size_t from, bool prev_cr) {
    if (bounded) {
      const int64_t block_start = reader.OffsetOf(std::string_view(data, 0));
      size = static_cast<size_t>(std::clamp<int64_t>(end - block_start, 0, static_cast<int64_t>(size)));
      if (from >= size) return from;
    }
    return tally.Skip(data, size, from, prev_cr);
  };
  reader.ReadSweep(log, take, range, skip);
}

/// Where the line after the first line end at or after byte `near` (at
/// least 1) starts, in the log of `length` bytes open as `number`, found
/// among the bytes read there: a line end is an LF or CR that no CR stands
/// before (such a byte always ends a line, while the one after a CR may be
/// its skipped byte). -1 when there is none that leaves a byte after it, or
/// a read fails. Leaves the position at the first byte.
int64_t FindLineStartNear(host::FileNumber number, int64_t near, int64_t length) {
  if (near < 1 || near >= length) return -1;
  const int64_t want = std::min<int64_t>(kSplitProbeBytes, length - near + 1);
  if (host::MovePosition(number, near - 1) != 0) return -1;
  // Read a small piece at a time into a buffer of its own (the open's
  // read-ahead is not needed): a line end is mostly near.
  char probe[kSplitProbeStep];
  int64_t read = 0;  // bytes read from near - 1 on
  char before = 0;   // the byte before probe[0]
  int64_t found = -1;
  bool failed = false;
  while (found < 0 && read < want) {
    const size_t step = static_cast<size_t>(std::min<int64_t>(kSplitProbeStep, want - read));
    size_t got = 0;
    failed = host::ReadBlockInto(number, probe, step, &got) != 0;
    if (failed || got == 0) break;
    for (size_t i = 0; i < got && found < 0; ++i) {
      const int64_t at = read + static_cast<int64_t>(i);
      const char previous = i > 0 ? probe[i - 1] : before;
      if (at == 0 || (probe[i] != kCr && probe[i] != kLf) || previous == kCr) continue;
      found = near - 1 + at + (probe[i] == kCr ? 2 : 1);
    }
    before = probe[got - 1];
    read += static_cast<int64_t>(got);
  }
  if (host::MovePosition(number, -(near - 1 + read)) != 0 || failed) return -1;
  return found >= 0 && found < length ? found : -1;
}

/// The second piece of a split count, with its own error trap, which takes
/// the causes of its failures from `causes` on the piece's thread: counted
/// on a thread of its own, which is joined at the latest when the piece goes.
class SecondPiece {
 public:
  SecondPiece(size_t ring_size, size_t day_store_limit, FailureCauseSource causes)
      : trap(causes), reader(trap), day_lines(day_store_limit + 32),
        tally(ring_size, day_lines) {}

  /// Starts the count of the lines from `start` to `end` (the log's end
  /// when INT64_MAX), read through `number`; counts them here, before
  /// returning, when no thread can be had.
  void Start(host::FileNumber number, int64_t start, int64_t end) {
    auto count = [this, number, start, end] {
      SweepRange range;
      range.start = start;
      range.leave_open = true;
      CountSweep(number, reader, tally, range, end, [](int64_t) {});
    };
    try {
      thread_.Start(count);
    } catch (const std::exception&) {
      count();
    }
  }

  /// Waits until the count has ended.
  void Join() { thread_.Join(); }

  ErrorTrap trap;
  LogReader reader;
  DayLineCounts day_lines;
  DayTally tally;

 private:
  JoinedThread thread_;  // last: joined before the rest goes
};

/// What a scan from the log's end found, for the count of the bytes before
/// it to go on from.
struct EndFound {
  const TailDays& days;
  host::FileIdentity identity;  // the log the scan read
  int64_t length;               // its length then
};

/// Where a split count's second piece starts, and the number it is read
/// through, open only when there is a second piece.
struct SplitPlan {
  int64_t start = -1;  // -1: no split, the count is one piece
  host::FileNumber number = 0;
};

/// Plans the split of the count of the bytes before `end` (all of them when
/// it is INT64_MAX): after the first line end from `split_near` on, or,
/// when that is negative, from the middle of a log of kSplitCountLength
/// bytes or more. The second piece's number is opened here, so that only
/// this thread opens and closes files (the host's table of open files is
/// not shared safely); no split when it cannot be opened or has no line
/// start there.
SplitPlan PlanSplit(const TrimRun& run, int64_t split_near, int64_t end) {
  SplitPlan plan;
  if (split_near < 0) {
    host::FileIdentity identity;
    int64_t length = 0;
    if (run.site->IdentifyLogEntry(&identity, &length) == 0 &&
        std::min(length, end) >= kSplitCountLength)
      split_near = std::min(length, end) / 2;
  }
  if (split_near < 0) return plan;
  host::FileNumber number = 0;
  if (run.site->OpenLog(host::OpenKind::kSharedRead, &number) != 0) return plan;
  int64_t length = 0;
  if (host::FileLength(number, &length) == 0)
    plan.start = FindLineStartNear(number, split_near, std::min(length, end));
  if (plan.start < 0) {
    host::CloseFile(number);
    return plan;
  }
  plan.number = number;
  return plan;
}

/// Counts into `tally` the lines that start before `end` (all of them when
/// it is INT64_MAX) through the run's reader, on this thread, showing the
/// count as it grows; notes the log that it read.
void SweepFirstPiece(TrimRun& run, DayTally& tally, int64_t end) {
  SweepRange range;
  if (end != INT64_MAX) range.min_length = end;
  CountSweep(OpenLogForSweep(run), run.reader, tally, range, end,
             [&run](int64_t days) { ShowCount(run.console, days); });
  run.counted_identity = run.reader.IdentityAtOpen();
  run.counted_length = run.reader.LengthAtOpen();
}

/// Shows the counts after `shown` up to the tally's.
void ShowCountsAfter(Console& console, int64_t shown, const DayTally& tally) {
  for (int64_t days = shown + 1; days <= tally.days; ++days) ShowCount(console, days);
}

/// After a first piece that went well: goes on in `tally` with the days of
/// the second piece, which has ended. Its failure is the count's; so is a
/// log replaced between the two opens, which is not counted on.
void JoinSecondPiece(TrimRun& run, DayTally& tally, const SecondPiece& second) {
  if (second.trap.Failures() != 0) {
    run.trap.Record(second.trap.LastError(), second.trap.LastCause());
  } else if (!(second.reader.IdentityAtOpen() == run.counted_identity)) {
    run.trap.Record(kDeviceIoError);
    return;
  }
  const int64_t shown = tally.days;
  tally.Append(second.tally);
  run.counted_length = second.reader.LengthAtOpen();
  ShowCountsAfter(run.console, shown, tally);
}

/// After bytes before `found` that were counted well: goes on in `tally`
/// with the days that the scan from the end found, when it read the same
/// file; a scan of another file is a failure of the count.
void AppendDaysFromEnd(TrimRun& run, DayTally& tally, const EndFound& found) {
  if (!(found.identity == run.counted_identity)) {
    run.trap.Record(kDeviceIoError);
    return;
  }
  const int64_t shown = tally.days;
  tally.AppendFromEnd(found.days.day_starts, found.days.first_mark);
  run.counted_identity = found.identity;
  run.counted_length = found.length;
  ShowCountsAfter(run.console, shown, tally);
}

/// CountingPass, split near `split_near`, or where the log's length says
/// when it is negative; of the bytes before `found->days.stopped_at` only,
/// with the days found there after them, when `found` is given.
void Count(TrimRun& run, int64_t split_near, const EndFound* found) {
  run.caller_days = 0;
  run.day_lines.Clear();
  const size_t ring_size = static_cast<size_t>(std::max<int16_t>(run.days_to_keep, 1));
  DayTally tally(ring_size, run.day_lines);
  // The bytes counted here: the whole log, or those before the part that
  // the scan from the end went through.
  const int64_t end = found != nullptr ? found->days.stopped_at : INT64_MAX;

  const SplitPlan plan = PlanSplit(run, split_near, end);
  std::unique_ptr<SecondPiece> second;
  if (plan.start >= 0) {
    second = std::make_unique<SecondPiece>(ring_size, run.day_lines.MaxBytes(),
                                           run.trap.CauseSource());
    second->Start(plan.number, plan.start, end);
  }
  // The first piece ends where the second begins; lines of the last block
  // that lie past it are not counted here.
  const int64_t failures_before = run.trap.Failures();
  SweepFirstPiece(run, tally, plan.start >= 0 ? plan.start : end);
  if (second != nullptr) {
    second->Join();
    host::CloseFile(plan.number);
  }
  // The second piece counts only after a first piece that went well. One
  // that failed counts up to where it failed, as one sweep over the whole
  // log would.
  if (second != nullptr && run.trap.Failures() == failures_before)
    JoinSecondPiece(run, tally, *second);
  // The days the scan from the end found follow, when the bytes before them
  // were counted well.
  if (found != nullptr && run.trap.Failures() == failures_before)
    AppendDaysFromEnd(run, tally, *found);

  run.counting_failed = run.trap.Failures() != failures_before;
  run.caller_days = tally.days;
  const int64_t first_kept = run.caller_days - run.days_to_keep + 1;
  run.kept_start = first_kept >= 1 ? tally.starts[static_cast<size_t>(first_kept) % ring_size] : 0;
}

}  // namespace

void ShowCount(Console& console, int64_t days) {
  console.PlaceCursor(console.CursorRow(), 1);
  console.Write("Counting ");
  console.WriteNumber(days);
}

bool MoreDaysThanKept(const TrimRun& run) { return run.caller_days > run.days_to_keep; }

bool CountingPass(TrimRun& run) {
  Count(run, -1, nullptr);
  return MoreDaysThanKept(run);
}

bool CountingPassBefore(TrimRun& run, const TailDays& days, const host::FileIdentity& identity,
                        int64_t length) {
  const EndFound found{days, identity, length};
  Count(run, -1, &found);
  return MoreDaysThanKept(run);
}

bool NoTimeStampedLine(const TrimRun& run) {
  return run.caller_days == 0 && run.counted_length > 0 && !run.counting_failed;
}

bool CountingPassSplitNear(TrimRun& run, int64_t split_near) {
  Count(run, std::max<int64_t>(split_near, 0), nullptr);
  return MoreDaysThanKept(run);
}

}  // namespace velkor
