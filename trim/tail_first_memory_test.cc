// A trim whose log is counted from its end against one counted forward, on
// the host in memory and a screen in memory: the same log left, the same
// files, the same final screen, whichever way each run went.
#include "tests/log_fixtures.h"
#include "trim/tail_first.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "app/flow.h"
#include "console/console.h"
#include "console/discard_backend.h"
#include "console/memory_screen.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "platform/memory/memory_host.h"
#include "tests/expected_run.h"
#include "trim/counting_pass.h"
#include "trim/tail_scan.h"
#include "trim/temp_file.h"
#include "trim/trimming_pass.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

namespace memory = host::memory;
using test_logs::AwkwardLog;
using test_support::DaysLog;
using test_support::StampedLine;
using test_support::SameBytes;

constexpr char kLog[] = "MAX.LOG";

/// What a run of the passes leaves.
struct Left {
  std::string log;
  std::vector<std::string> names;
  std::vector<std::string> rows;  // the screen's rows, then the cursor
  int16_t last_error = 0;
  bool counted_from_end = false;
  int64_t caller_days = 0;  // after the count
};

/// Runs the passes over `log` on a screen, counting with `count`; `changed`
/// runs between the count and the trim.
Left RunOnScreen(const std::string& log, int16_t keep, const std::function<bool(TrimRun&)>& count,
                 const std::function<void()>& changed = {}, bool discarded = false) {
  memory::Reset();
  memory::PutFile(kLog, log);
  Left left;
  MemoryScreen screen;
  DiscardBackend discard;
  {
    ErrorTrap trap;
    Console console(trap, discarded ? static_cast<ConsoleBackend&>(discard) : screen);
    console.WriteLine("banner");
    TrimRun run(trap, console);
    run.log_name = kLog;
    run.days_to_keep = keep;
    std::unique_ptr<host::LogSite> site;
    const bool found = trap.Ok(host::PinLog(kLog, &site));
    run.site = site.get();
    if (!found) {
      // Nothing to run on.
    } else if (count(run)) {
      left.counted_from_end = run.counted_from_end;
      left.caller_days = run.caller_days;
      if (changed) changed();
      if (PrepareTempFile(run)) {
        TrimmingPass(run);
        ReplaceLog(run);
      }
    } else {
      WriteNothingToTrim(run);
    }
    console.Flush();
    left.last_error = trap.LastError();
  }
  host::CloseAllFiles();
  for (int row = 1; row <= screen.screen().Rows(); ++row) left.rows.push_back(screen.Row(row));
  left.rows.push_back(std::to_string(screen.screen().CursorRow()) + "," +
                      std::to_string(screen.screen().CursorColumn()));
  left.log = memory::FileBytes(kLog);
  left.names = memory::Names();
  memory::Reset();
  return left;
}

void ExpectSame(const Left& want, const Left& got) {
  EXPECT_TRUE(SameBytes(want.log, got.log));
  EXPECT_EQ(want.names, got.names);
  EXPECT_EQ(want.rows, got.rows);
  EXPECT_EQ(want.last_error, got.last_error);
}

bool Forward(TrimRun& run) { return CountingPass(run); }

std::function<bool(TrimRun&)> FromTheEnd(int64_t budget) {
  return [budget](TrimRun& run) { return CountFromTheEnd(run, budget); };
}

std::string RandomLog(std::mt19937& random) {
  std::string log = random() % 2 ? "no time stamp yet\r\n" : "";
  for (int n = static_cast<int>(random() % 3); n >= 0; --n) {
    log += AwkwardLog(random);
    if (random() % 3 == 0) log += std::string(random() % 50, '\r');
  }
  return log;
}

// Counted from the end, a run trims the log as the counting pass would have
// it trimmed, and leaves the same screen: the kept lines with their own
// ends, the final piece, the Ctrl-Z dropped; "Writing " with the last kept
// day, or "Counting " and the whole count with the "greater" or "equal"
// message; with a budget that lets the scan finish, and with budgets that
// stop it anywhere and leave the work to the counting pass.
TEST(CountFromTheEndTest, TrimsAndShowsWhatTheForwardCountDoes) {
  std::mt19937 random(1224);
  for (int round = 0; round < 60; ++round) {
    const std::string log = RandomLog(random);
    const int64_t days = test_support::ExpectRun(log, 1).caller_days;
    for (int16_t keep = 1; keep <= days + 2; ++keep) {
      SCOPED_TRACE("round " + std::to_string(round) + ", keep " + std::to_string(keep));
      const Left forward = RunOnScreen(log, keep, Forward);
      const test_support::ExpectedRun want = test_support::ExpectRun(log, keep);
      EXPECT_TRUE(SameBytes(want.log, forward.log));
      const int64_t budgets[] = {
          INT64_MAX, 0,
          std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(log.size()))(random)};
      for (int64_t budget : budgets) {
        SCOPED_TRACE("budget " + std::to_string(budget));
        const Left from_end = RunOnScreen(log, keep, FromTheEnd(budget));
        ExpectSame(forward, from_end);
        // Standard output the null device: the copy finds no lines.
        const Left unseen = RunOnScreen(log, keep, FromTheEnd(budget), {}, true);
        EXPECT_TRUE(SameBytes(forward.log, unseen.log));
        EXPECT_EQ(forward.names, unseen.names);
        EXPECT_EQ(forward.last_error, unseen.last_error);
        // Found from the end alone the dropped days are not counted; a
        // scan stopped at once leaves them to the counting pass.
        EXPECT_EQ(days > keep, from_end.counted_from_end);
        if (budget == INT64_MAX && days > keep) {
          EXPECT_EQ(0, from_end.caller_days);
        }
        if (budget == 0 && days > keep) {
          EXPECT_EQ(days, from_end.caller_days);
        }
      }
      if (HasFailure()) return;
    }
  }
}

// The budget is where the way changes: a scan that finds the kept days
// with the bytes the budget allows needs nothing more; one block less and
// the counting pass counts the bytes before where it stopped, and goes on
// with the days it found; the outcome is the same.
TEST(CountFromTheEndTest, TheBudgetChoosesTheWay) {
  const std::string log = DaysLog(200, 3000);  // about 60 blocks
  const int16_t keep = 20;
  const TailRead read = [&log](int64_t offset, char* into, size_t count) {
    log.copy(into, count, static_cast<size_t>(offset));
    return true;
  };
  const int64_t needed =
      ScanTail(static_cast<int64_t>(log.size()), keep, INT64_MAX, read).bytes_read;
  ASSERT_LT(needed, static_cast<int64_t>(log.size()) / 4);
  const Left forward = RunOnScreen(log, keep, Forward);
  const Left enough = RunOnScreen(log, keep, FromTheEnd(needed + 1));
  EXPECT_TRUE(enough.counted_from_end);
  EXPECT_EQ(0, enough.caller_days);
  ExpectSame(forward, enough);
  const Left short_of_it =
      RunOnScreen(log, keep, FromTheEnd(needed - static_cast<int64_t>(kTailScanBlockSize)));
  EXPECT_TRUE(short_of_it.counted_from_end);
  EXPECT_EQ(200, short_of_it.caller_days);
  ExpectSame(forward, short_of_it);
  // Asked for more days than there are, the scan stops at its budget and
  // the count ends as the forward one does.
  ExpectSame(RunOnScreen(log, 200, Forward), RunOnScreen(log, 200, FromTheEnd(needed)));
  ExpectSame(RunOnScreen(log, 201, Forward), RunOnScreen(log, 201, FromTheEnd(needed)));
}

// With nobody to show the copy to, its blocks are only mended: the bytes
// that need the line rule's care at every offset around the end of the
// copy's first block come out as the forward trim writes them.
TEST(CountFromTheEndTest, AnUnseenCopyMendsAcrossItsBlocks) {
  const std::string cases[] = {"x\r\n", "x\r\r\n", "x\rz", "x\r\x1a", "x\r\r\r", "x\r"};
  const std::string start = StampedLine(1, "dropped") + "\r\n" + StampedLine(2, "kept") + "\r\n";
  const size_t kept_start = StampedLine(1, "dropped").size() + 2;
  for (const std::string& bytes : cases) {
    for (bool ends_log : {false, true}) {
      for (size_t at = kept_start + kKeptCopyBlockSize - 6; at <= kept_start + kKeptCopyBlockSize + 2;
           ++at) {
        SCOPED_TRACE(testing::PrintToString(bytes) + " at " + std::to_string(at - kept_start));
        std::string log = test_logs::FillTo(start, at);
        log.back() = 'g';
        log += bytes;
        if (!ends_log) log += StampedLine(2, "last") + "\r\n";
        const Left unseen = RunOnScreen(log, 1, FromTheEnd(INT64_MAX), {}, true);
        EXPECT_TRUE(unseen.counted_from_end);
        EXPECT_TRUE(SameBytes(test_support::ExpectRun(log, 1).log, unseen.log));
        EXPECT_EQ(std::vector<std::string>{kLog}, unseen.names);
        if (HasFailure()) return;
      }
    }
  }
}

// Entries appended between the count and the trim are kept, as after a
// forward count; a log cut shorter meanwhile is kept as it was.
TEST(CountFromTheEndTest, ALogThatChangesAfterTheCount) {
  const std::string log = DaysLog(6, 4);
  const std::string more = StampedLine(7, "late") + "\r\n" + StampedLine(8, "later") + "\r\n";
  auto append = [&] { memory::RewriteFile(kLog, log + more); };
  auto cut = [&] { memory::RewriteFile(kLog, log.substr(0, log.size() / 2)); };
  for (const auto& change : {std::function<void()>(append), std::function<void()>(cut)}) {
    const Left forward = RunOnScreen(log, 2, Forward, change);
    const Left from_end = RunOnScreen(log, 2, FromTheEnd(INT64_MAX), change);
    EXPECT_TRUE(from_end.counted_from_end);
    EXPECT_TRUE(SameBytes(forward.log, from_end.log));
    EXPECT_EQ(forward.names, from_end.names);
    EXPECT_EQ(forward.last_error, from_end.last_error);
  }
}

// A message that continues the count's row (the temporary file cannot be
// made, the log cannot be opened again) shows behind the whole count, as
// after a forward count.
TEST(CountFromTheEndTest, AMessageBehindTheCountShowsTheWholeCount) {
  const std::string log = DaysLog(12, 5);
  auto no_temp = [] { memory::FailAt(memory::Operation::kCreateTemp, 1, 75); };
  auto no_log = [] { memory::FailAt(memory::Operation::kOpen, 1, 70); };
  for (const auto& fault : {std::function<void()>(no_temp), std::function<void()>(no_log)}) {
    const Left forward = RunOnScreen(log, 3, Forward, fault);
    const Left from_end = RunOnScreen(log, 3, FromTheEnd(INT64_MAX), fault);
    EXPECT_TRUE(from_end.counted_from_end);
    ExpectSame(forward, from_end);
    EXPECT_EQ(0u, forward.rows[1].find("Counting  12 ")) << forward.rows[1];
  }
}

// A final piece longer than twice the budget (as a hole at the end of a
// sparse log reads) makes the scan give up: the counting pass counts the
// log, which is trimmed as ever.
TEST(CountFromTheEndTest, ALongFinalPieceLeavesTheCountToTheCountingPass) {
  const std::string log = DaysLog(6, 4) + std::string(3 << 20, '\0');
  const Left forward = RunOnScreen(log, 2, Forward);
  const Left from_end = RunOnScreen(log, 2, FromTheEnd(1 << 20));
  EXPECT_FALSE(from_end.counted_from_end);
  EXPECT_EQ(6, from_end.caller_days);
  ExpectSame(forward, from_end);
}

// A read that fails in the scan leaves the work to the counting pass,
// which meets the log as it is.
TEST(CountFromTheEndTest, AFailedReadLeavesTheCountToTheCountingPass) {
  const std::string log = DaysLog(5, 3);
  memory::Reset();
  memory::PutFile(kLog, log);
  memory::FailAt(memory::Operation::kRead, 1, 70);
  ErrorTrap trap;
  DiscardBackend discard;
  Console console(trap, discard);
  TrimRun run(trap, console);
  run.log_name = kLog;
  run.days_to_keep = 2;
  std::unique_ptr<host::LogSite> site;
  ASSERT_TRUE(trap.Ok(host::PinLog(kLog, &site)));
  run.site = site.get();
  EXPECT_TRUE(CountFromTheEnd(run, INT64_MAX));
  EXPECT_FALSE(run.counted_from_end);
  EXPECT_EQ(5, run.caller_days);
  EXPECT_EQ(test_support::ExpectRun(log, 2).log, log.substr(static_cast<size_t>(run.kept_start)));
  EXPECT_EQ(0, trap.Failures());
  host::CloseAllFiles();
  memory::Reset();
}

TEST(ChooseCountDirectionTest, ForwardOnlyWhenTheDroppedLinesAreNeeded) {
  EXPECT_EQ(CountDirection::kFromTheEnd, ChooseCountDirection(false, false));
  EXPECT_EQ(CountDirection::kForward, ChooseCountDirection(true, false));
  EXPECT_EQ(CountDirection::kForward, ChooseCountDirection(false, true));
  EXPECT_EQ(CountDirection::kForward, ChooseCountDirection(true, true));
}

TEST(TailScanBudgetTest, AShareOfTheLogWithinBounds) {
  const int64_t mib = int64_t{1} << 20;
  EXPECT_EQ(mib, TailScanBudget(0));
  EXPECT_EQ(mib, TailScanBudget(64 * mib));
  EXPECT_EQ(2 * mib, TailScanBudget(128 * mib));
  EXPECT_EQ(48 * mib, TailScanBudget(3072 * mib));
  EXPECT_EQ(1024 * mib, TailScanBudget(int64_t{1} << 62));
}

}  // namespace
}  // namespace velkor
