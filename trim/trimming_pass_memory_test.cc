// The passes against a plain whole-file split of the log, on the host in
// memory: the stream from the counting pass on, the log left behind and
// the files in the directory, for awkward logs, for the awkward bytes at
// every offset around the boundaries of the reader's blocks and of the
// kept part's copy, for writes that fail midway and for logs that change
// between or during the passes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "blockio/log_reader.h"
#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/memory/memory_host.h"
#include "tests/expected_run.h"
#include "trim/trimming_pass.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

namespace memory = host::memory;
using memory::Operation;
using test_logs::AwkwardLog;
using test_logs::ExpectPasses;
using test_logs::FillTo;
using test_support::StampedLine;
using test_support::SameBytes;

constexpr char kLog[] = "MAX.LOG";
constexpr char kReduced[] = "Log succesfully reduced!";
constexpr char kCannotUpdate[] = "Cannot update log while it is open!";

using test_logs::PassesResult;

/// Runs the passes over `log`, put on the host as MAX.LOG.
PassesResult RunPasses(const std::string& log, int16_t keep,
                       const std::function<void()>& between_passes = {},
                       size_t day_store_limit = DayLineCounts::kMaxBytes) {
  memory::Reset();
  memory::PutFile(kLog, log);
  PassesResult result = test_logs::RunThePasses(kLog, keep, between_passes, day_store_limit);
  host::CloseAllFiles();
  result.log = memory::FileBytes(kLog);
  result.names = memory::Names();
  memory::Reset();
  return result;
}

/// The run's stream and log are those of the plain split, and only the log
/// is left.
void ExpectSameAsPlainSplit(const std::string& log, int keep, const PassesResult& got) {
  const test_support::ExpectedRun want = ExpectPasses(log, keep);
  EXPECT_TRUE(SameBytes(want.output, got.output));
  EXPECT_TRUE(SameBytes(want.log, got.log));
  EXPECT_EQ(std::vector<std::string>{kLog}, got.names);
  EXPECT_EQ(0, got.last_error);
}

// The one-read trim against a plain whole-file split: counts, where the
// kept part starts, the stream and the log, on awkward logs; also with the
// day store too small, which reads the log from its start again.
TEST(TrimmingPassMemoryTest, MatchesAPlainSplitOfTheWholeLog) {
  std::mt19937 random(1331);
  for (int round = 0; round < 300; ++round) {
    const std::string log = AwkwardLog(random);
    const int keep = std::uniform_int_distribution<int>(1, 6)(random);
    const bool small_store = round % 3 == 0;
    SCOPED_TRACE("round " + std::to_string(round) + (small_store ? ", small store" : ""));
    const PassesResult got = RunPasses(log, static_cast<int16_t>(keep), {},
                                       small_store ? 4 : DayLineCounts::kMaxBytes);
    const test_support::ExpectedRun want = ExpectPasses(log, keep);
    ASSERT_TRUE(SameBytes(want.output, got.output));
    ASSERT_TRUE(SameBytes(want.log, got.log));
    EXPECT_EQ(0, got.last_error);
  }
}

// The line that starts the first kept day at every offset around the
// boundary of the reader's 4096-byte blocks and of its 256 KiB read-ahead,
// which the counting pass reads through, with the dropped days read again
// or not.
TEST(TrimmingPassMemoryTest, DayChangeAtEveryOffsetOfABlockBoundary) {
  const std::string dropped = StampedLine(1, "first day") + "\r\n";
  for (size_t boundary : {size_t{4096}, size_t{8192}, kLogReadAheadBytes}) {
    for (size_t at = boundary - 20; at <= boundary + 20; ++at) {
      SCOPED_TRACE("day 2 at " + std::to_string(at));
      const std::string log = FillTo(dropped, at) + StampedLine(2, "kept") + "\n" +
                              StampedLine(3, "kept too") + "\r\n";
      for (size_t store : {DayLineCounts::kMaxBytes, size_t{4}}) {
        const PassesResult got = RunPasses(log, 2, {}, store);
        ExpectSameAsPlainSplit(log, 2, got);
        ASSERT_EQ(log.substr(at), got.log);
      }
    }
  }
}

// The bytes that need the line rule's care, and the day changes, at every
// offset around the end of the copy's first and second blocks: lines cut
// by the boundary, a CR whose next byte opens the next block, a CR CR LF
// and a CR and any byte split there, and a log that ends there with a CR
// or a Ctrl-Z.
TEST(TrimmingPassMemoryTest, AwkwardBytesAtEveryOffsetOfTheCopysBlockBoundary) {
  struct Case {
    const char* what;
    std::string bytes;   // placed so that its first byte is at the offset
    bool ends_log;       // nothing of the log follows it
  };
  const std::vector<Case> cases = {
      {"a day change", "\n" + StampedLine(3, "third day") + "\n", false},
      {"a CR LF", "x\r\n", false},
      {"a CR CR LF", "x\r\r\n", false},
      {"a CR and any byte", "x\rz", false},
      {"a CR Ctrl-Z", "x\r\x1a", false},
      {"a CR ending the log", "x\r", true},
      {"a Ctrl-Z ending the log", "x\x1a", true},
      {"a stamped final piece", "\n" + StampedLine(3, "unfinished"), true},
  };
  const std::string start = StampedLine(1, "dropped") + "\r\n" + StampedLine(2, "kept") + "\r\n";
  const size_t kept_start = StampedLine(1, "dropped").size() + 2;
  for (const Case& c : cases) {
    for (size_t block : {kKeptCopyBlockSize, 2 * kKeptCopyBlockSize}) {
      for (size_t at = kept_start + block - 18; at <= kept_start + block + 2; ++at) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at - kept_start) +
                     " into the kept part");
        std::string log = FillTo(start, at);
        log.back() = 'g';  // the fill's last line goes on into the case's bytes
        log += c.bytes;
        if (!c.ends_log) log += StampedLine(3, "last") + "\r\n";
        const PassesResult got = RunPasses(log, 2);
        ExpectSameAsPlainSplit(log, 2, got);
        if (HasFailure()) return;
      }
    }
  }
}

// The bytes that need the line rule's care, and a day change, in the
// dropped days at every offset around where the reader's skip of quiet
// lines stops short of the end of its read-ahead, and around that end,
// where it reads on; further ones on a stride in between. The counting
// pass reads across them, and so does the second sweep over the dropped
// days when the day store is too small.
TEST(TrimmingPassMemoryTest, AwkwardBytesAroundTheReadersReadAhead) {
  struct Case {
    const char* what;
    std::string bytes;  // placed so that its first byte is at the offset
  };
  const std::vector<Case> cases = {
      {"a day change", "\n" + StampedLine(2, "second day") + "\n"},
      {"a CR LF", "x\r\n"},
      {"a CR CR LF", "x\r\r\n"},
      {"a CR and any byte", "x\rz"},
  };
  const size_t ahead = kLogReadAheadBytes;
  const size_t block = static_cast<size_t>(kLogBlockSize);
  std::vector<size_t> offsets;
  for (size_t at = ahead - block - 150; at <= ahead + 40; ++at) {
    const bool near_an_edge = at <= ahead - block + 40 || at >= ahead - 150;
    if (near_an_edge || at % 97 == 0) offsets.push_back(at);
  }
  const std::string start = StampedLine(1, "dropped") + "\r\n";
  const std::string end = StampedLine(3, "kept") + "\r\n" + StampedLine(4, "kept too") + "\n";
  for (const Case& c : cases) {
    for (size_t at : offsets) {
      SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(at));
      std::string log = FillTo(start, at);
      log.back() = 'g';  // the fill's last line goes on into the case's bytes
      log += c.bytes + FillTo("\n", 3 * block) + end;
      for (size_t store : {DayLineCounts::kMaxBytes, size_t{4}}) {
        ExpectSameAsPlainSplit(log, 2, RunPasses(log, 2, {}, store));
        if (HasFailure()) return;
      }
    }
  }
}

// A line longer than the copy's buffer, kept, with a day change after it:
// copied whole in flat memory, and counted once.
TEST(TrimmingPassMemoryTest, KeptLineLongerThanTheCopysBuffer) {
  for (const char* end : {"\r\n", "\n", "\r", "\rq"}) {
    const std::string log = StampedLine(1, "dropped") + "\n" +
                            StampedLine(2, std::string(3 * kKeptCopyBlockSize + 5, 'L')) + end +
                            StampedLine(3, "after") + "\r\n";
    SCOPED_TRACE(testing::PrintToString(std::string(end)));
    ExpectSameAsPlainSplit(log, 2, RunPasses(log, 2));
  }
}

// A write to the temporary file that stores part of its bytes and fails,
// or fails outright, at each write of the copy: the log is kept as it was,
// no temporary file is left, and the progress goes on to the end as a clean
// run's does, with the failure's message in place of the success.
TEST(TrimmingPassMemoryTest, WritesThatFailMidwayKeepTheLog) {
  std::string log = StampedLine(1, "dropped") + "\r\n";
  for (int day = 2; day <= 4; ++day) log = FillTo(log + StampedLine(day, "entry") + "\r\n", log.size() + 300000);
  std::string want = ExpectPasses(log, 2).output;
  want.replace(want.find(kReduced), std::string(kReduced).size(), kCannotUpdate);
  struct Failure {
    const char* what;
    size_t stored;  // bytes the failing write stores first
    int error;
  };
  for (const Failure& failure : {Failure{"short", 1000, kDiskFull},
                                 Failure{"nothing stored", 0, kDiskFull},
                                 Failure{"refused", 0, kDeviceIoError}}) {
    for (int nth = 1; nth <= 3; ++nth) {
      SCOPED_TRACE(std::string(failure.what) + " at write " + std::to_string(nth));
      const PassesResult got = RunPasses(log, 2, [&] {
        memory::ShortWriteAt(nth, failure.stored, failure.error);
      });
      EXPECT_TRUE(SameBytes(want, got.output));
      EXPECT_TRUE(SameBytes(log, got.log));
      EXPECT_EQ(std::vector<std::string>{kLog}, got.names);
    }
  }
}

// Entries a board appends while the kept part is copied (at its first and
// second reads) reach the new log after it, under the line rule, however
// the log ended when the copy began.
TEST(TrimmingPassMemoryTest, LogThatGrowsDuringTheCopy) {
  struct Case {
    const char* what;
    std::string log_end;   // the log's last bytes when the copy begins
    std::string appended;  // what is appended during the copy
    std::string expected;  // what the new log ends with
  };
  const std::vector<Case> cases = {
      {"after a CR LF", "", StampedLine(5, "late") + "\r\n", StampedLine(5, "late") + "\r\n"},
      {"after a CR that ended the log", "cr\r", "\n" + StampedLine(5, "late") + "\n",
       "cr\r\n" + StampedLine(5, "late") + "\n"},
      {"after a held Ctrl-Z", "z\x1a", "more\r\n", "z\x1amore\r\n"},
      {"a lone CR's next byte", "", "a\rb\r\n", "a\r\n\r\n"},
  };
  std::string log = StampedLine(1, "dropped") + "\r\n";
  for (int day = 2; day <= 4; ++day) log = FillTo(log + StampedLine(day, "entry") + "\r\n", log.size() + 200000);
  for (const Case& c : cases) {
    for (int nth : {1, 2}) {
      SCOPED_TRACE(std::string(c.what) + ", appended at read " + std::to_string(nth));
      const std::string before = log + c.log_end;
      const PassesResult got = RunPasses(before, 2, [&] {
        memory::AppendAt(Operation::kRead, nth, kLog, c.appended);
      });
      EXPECT_TRUE(SameBytes(ExpectPasses(before, 2).output, got.output));
      EXPECT_TRUE(SameBytes(ExpectPasses(log, 2).log + c.expected, got.log));
      EXPECT_EQ(0, got.last_error);
    }
  }
}

TEST(TrimmingPassMemoryTest, LogCutShorterBetweenThePassesIsLeftAlone) {
  std::string log;
  for (int day = 1; day <= 5; ++day) log += StampedLine(day, "entry") + "\n";
  const std::string cut = log.substr(0, log.size() - 10);
  for (size_t store : {DayLineCounts::kMaxBytes, size_t{4}}) {
    const PassesResult got = RunPasses(log, 2, [&] { memory::RewriteFile(kLog, cut); }, store);
    EXPECT_EQ(cut, got.log);
    EXPECT_NE(std::string::npos, got.output.find(kCannotUpdate));
    EXPECT_EQ(std::vector<std::string>{kLog}, got.names);
  }
}

TEST(TrimmingPassMemoryTest, DaysAppendedBetweenThePassesAreKept) {
  std::string log;
  for (int day = 1; day <= 4; ++day) log += StampedLine(day, "entry") + "\r\n";
  const std::string more = StampedLine(5, "late") + "\n";
  const PassesResult got = RunPasses(log, 2, [&] { memory::RewriteFile(kLog, log + more); });
  EXPECT_EQ(StampedLine(3, "entry") + "\r\n" + StampedLine(4, "entry") + "\r\n" + more, got.log);
  EXPECT_EQ(0, got.last_error);
}

// Many short days: the stream of a quiet board's log, day by day.
TEST(TrimmingPassMemoryTest, ManyShortDaysGiveTheSameStream) {
  std::string log;
  std::mt19937 random(5);
  for (int day = 1; day <= 3000; ++day) {
    const int lines = std::uniform_int_distribution<int>(1, 40)(random);
    for (int i = 0; i < lines; ++i) log += StampedLine(day, "x") + (i % 3 ? "\r\n" : "\n");
  }
  ExpectSameAsPlainSplit(log, 1000, RunPasses(log, 1000));
}

}  // namespace
}  // namespace velkor
