#include "trim/tail_first.h"

#include <algorithm>

#include "platform/files.h"
#include "trim/counting_pass.h"
#include "trim/tail_scan.h"

namespace velkor {

namespace {

// TailScanBudget: a 64th of the log, at least 1 MiB, at most 1 GiB (a log
// that a sparse file or years of entries make huge is then counted forward
// rather than scanned back for long). A scan that gives up has cost about
// as much again as counting those bytes forward would have: a few percent
// of the count of a log with nothing to trim.
constexpr int64_t kBudgetShare = 64;
constexpr int64_t kMinBudget = int64_t{1} << 20;
constexpr int64_t kMaxBudget = int64_t{1} << 30;

}  // namespace

CountDirection ChooseCountDirection(bool progress_stream_kept, bool dropped_part_needed) {
  return progress_stream_kept || dropped_part_needed ? CountDirection::kForward
                                                     : CountDirection::kFromTheEnd;
}

int64_t TailScanBudget(int64_t length) {
  return std::clamp(length / kBudgetShare, kMinBudget, kMaxBudget);
}

bool CountFromTheEnd(TrimRun& run, int64_t budget) {
  // The scan's own failures are not recorded: after one the counting pass
  // does the work, and meets them itself.
  host::FileNumber number = 0;
  host::FileIdentity identity;
  int64_t length = 0;
  TailDays tail;
  if (run.site->OpenLog(host::OpenKind::kSharedRead, &number) == kNoError &&
      host::IdentifyOpenFile(number, &identity, &length) == kNoError) {
    int64_t position = 0;
    const TailRead read = [&](int64_t offset, char* into, size_t count) {
      if (host::MovePosition(number, offset - position) != kNoError) return false;
      position = offset;
      size_t got = 0;
      const bool ok = host::ReadBlockInto(number, into, count, &got) == kNoError;
      position += static_cast<int64_t>(got);
      return ok && got == count;
    };
    const TailAdvise advise = [number](int64_t offset, int64_t count) {
      host::AdviseWillRead(number, offset, count);
    };
    tail = ScanTail(length, run.days_to_keep, budget < 0 ? TailScanBudget(length) : budget, read,
                    kTailScanBlockSize, advise);
  }
  host::CloseFile(number);

  if (tail.outcome == TailDays::Outcome::kStopped) {
    // The bytes before the scanned part are counted forward, on all the
    // threads the counting pass takes, and the days found here follow.
    const bool more = CountingPassBefore(run, tail, identity, length);
    run.counted_from_end = more;
    return more;
  }
  if (tail.outcome != TailDays::Outcome::kKeptStart &&
      tail.outcome != TailDays::Outcome::kWholeLog)
    return CountingPass(run);
  run.counted_identity = identity;
  run.counted_length = length;
  run.counting_failed = false;
  // The dropped days' lines were not counted, so the trimming pass cannot
  // show them.
  run.day_lines.GiveUp();
  if (tail.outcome == TailDays::Outcome::kKeptStart) {
    run.caller_days = 0;
    run.kept_start = tail.kept_start;
    run.counted_from_end = true;
    return true;
  }
  run.caller_days = tail.caller_days;
  run.kept_start = 0;
  if (run.caller_days > 0) ShowCount(run.console, run.caller_days);
  return MoreDaysThanKept(run);
}

void ShowWholeCount(TrimRun& run) {
  if (!run.counted_from_end || run.caller_days > 0 || run.console.State().Redirected) return;
  ErrorTrap ignored;
  TrimRun count(ignored, run.console);
  count.site = run.site;
  count.log_name = run.log_name;
  count.days_to_keep = run.days_to_keep;
  CountingPass(count);
}

}  // namespace velkor
