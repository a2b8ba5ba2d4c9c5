// The counting pass, whole and in two pieces, against the host in memory.
#include "trim/counting_pass.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "blockio/log_reader.h"
#include "errors/error_numbers.h"
#include "platform/file_table.h"
#include "platform/memory/memory_host.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

namespace memory = host::memory;
using test_logs::AwkwardLog;
using test_support::StampedLine;
using test_support::SameBytes;

constexpr char kPath[] = "MAX.LOG";

/// Every test starts and ends with a host that holds no file.
class CountingPassTest : public testing::Test {
 protected:
  void SetUp() override { memory::Reset(); }
  void TearDown() override { memory::Reset(); }
};

/// Everything the counting pass leaves behind.
struct Counted {
  bool more_than_kept = false;
  std::string output;
  int64_t caller_days = 0;
  int64_t kept_start = 0;
  int64_t counted_length = 0;
  bool failed = false;
  int16_t last_error = 0;
  bool store_overflowed = false;
  std::vector<uint64_t> day_lines;  // day 0 first, one for each caller day
  int files_left_open = 0;  // opened by the pass and not closed
};

void ExpectSame(const Counted& want, const Counted& got) {
  EXPECT_EQ(want.more_than_kept, got.more_than_kept);
  EXPECT_TRUE(SameBytes(want.output, got.output));
  EXPECT_EQ(want.caller_days, got.caller_days);
  EXPECT_EQ(want.kept_start, got.kept_start);
  EXPECT_EQ(want.counted_length, got.counted_length);
  EXPECT_EQ(want.failed, got.failed);
  EXPECT_EQ(want.last_error, got.last_error);
  EXPECT_EQ(want.store_overflowed, got.store_overflowed);
  EXPECT_EQ(want.day_lines, got.day_lines);
  EXPECT_EQ(0, got.files_left_open);
}

/// Counts the log at `path` on a redirected console, in two pieces split
/// near `split_near`, or as CountingPass does when it is negative.
Counted Count(const std::string& path, int16_t keep, int64_t split_near,
              size_t day_store_limit = DayLineCounts::kMaxBytes) {
  Counted counted;
  const test_logs::PassesResult result = test_logs::RunOnRedirectedConsole(
      path, keep, day_store_limit, [&](TrimRun& run) {
        host::OpenFiles().ForEachOpen([&](host::FileNumber) { --counted.files_left_open; });
        counted.more_than_kept =
            split_near < 0 ? CountingPass(run) : CountingPassSplitNear(run, split_near);
        counted.caller_days = run.caller_days;
        counted.kept_start = run.kept_start;
        counted.counted_length = run.counted_length;
        counted.failed = run.counting_failed;
        counted.store_overflowed = run.day_lines.Overflowed();
        host::OpenFiles().ForEachOpen([&](host::FileNumber) { ++counted.files_left_open; });
        DayLineCounts::Reader lines(run.day_lines);
        for (int64_t day = 0; day < run.caller_days; ++day) counted.day_lines.push_back(lines.Next());
      });
  counted.output = result.output;
  counted.last_error = result.last_error;
  return counted;
}

/// A random log with what a split has to get right besides the awkward
/// bytes: days whose marks repeat (each awkward log starts again at the
/// 1st) or go on across the logs, untimed lines before the first day, and
/// the awkward ends in the middle of the log too.
std::string SplitLog(std::mt19937& random) {
  std::string log = random() % 2 ? "no time stamp yet\r\n" : "";
  for (int n = static_cast<int>(random() % 3); n >= 0; --n) log += AwkwardLog(random);
  return log;
}

// Two pieces count what one does: the days, where the kept ones start, the
// lines of each day, the length counted and every byte written, wherever
// the split falls: at a day change, inside a long line, at a CR, past the
// end; with the ring and the day store wrapping and overflowing.
TEST_F(CountingPassTest, TwoPiecesCountWhatOneDoes) {
  std::mt19937 random(2024);
  const std::string path = kPath;
  for (int round = 0; round < 120; ++round) {
    const std::string log = SplitLog(random);
    memory::PutFile(path, log);
    const int16_t keep = static_cast<int16_t>(std::uniform_int_distribution<int>(1, 12)(random));
    const size_t store = round % 3 == 0 ? std::uniform_int_distribution<size_t>(1, 40)(random)
                                        : DayLineCounts::kMaxBytes;
    const Counted one = Count(path, keep, -1, store);
    ASSERT_EQ(0, one.last_error);
    // Split points: every CR and LF, the bytes after them, and a few more.
    std::vector<int64_t> splits = {0, 1, static_cast<int64_t>(log.size()) - 1,
                                   static_cast<int64_t>(log.size()),
                                   static_cast<int64_t>(log.size()) + 5};
    for (size_t at = 0; at < log.size(); ++at) {
      if ((log[at] == '\r' || log[at] == '\n') && random() % 4 == 0) {
        splits.push_back(static_cast<int64_t>(at));
        splits.push_back(static_cast<int64_t>(at) + 1);
      }
    }
    for (int i = 0; i < 4; ++i)
      splits.push_back(std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(log.size()))(random));
    for (int64_t split : splits) {
      SCOPED_TRACE("round " + std::to_string(round) + ", split near " + std::to_string(split) +
                   ", keep " + std::to_string(keep) + ", store " + std::to_string(store));
      ExpectSame(one, Count(path, keep, split, store));
      if (HasFailure()) return;
    }
  }
}

// The day change at the split, with the day before it of the same mark
// (the day goes on) or of another (a new day), and the split line a CR
// LF or an LF; also a first piece without any day.
TEST_F(CountingPassTest, DayChangeRightAtTheSplit) {
  const std::string path = kPath;
  struct Case {
    const char* what;
    std::string before;  // the first piece
    std::string after;   // the second
  };
  const std::string day1 = StampedLine(1, "one") + "\r\n" + StampedLine(1, "one again") + "\r\n";
  const Case kCases[] = {
      {"a new day", day1, StampedLine(2, "two") + "\r\n" + StampedLine(3, "three") + "\n"},
      {"the same day", day1, StampedLine(1, "one more") + "\n" + StampedLine(2, "two") + "\n"},
      {"the same mark, another date", day1, StampedLine(11, "eleven") + "\n" + StampedLine(2, "two") + "\n"},
      {"no day in the first piece", "untimed\r\nuntimed\n", StampedLine(1, "one") + "\n" + StampedLine(2, "two") + "\n"},
      {"no day in the second piece", day1, "untimed\r\n  more\n"},
      {"a lone CR before the split", StampedLine(1, "one") + "\rz", StampedLine(1, "one") + "\n" + StampedLine(2, "two") + "\n"},
  };
  for (const Case& c : kCases) {
    for (int16_t keep : {1, 2, 3}) {
      SCOPED_TRACE(std::string(c.what) + ", keep " + std::to_string(keep));
      const std::string log = c.before + c.after;
      memory::PutFile(path, log);
      // The line end before the second piece is the first one at or after
      // the byte two before it.
      const int64_t near = static_cast<int64_t>(c.before.size()) - 2;
      ExpectSame(Count(path, keep, -1), Count(path, keep, near));
    }
  }
}

// The day store overflows after two pieces where it does after one, for
// every limit around the store's size, with counts of one byte and of two
// (days of 128 lines and more).
TEST_F(CountingPassTest, TheDayStoreOverflowsWhereOneSweepWouldOverflowIt) {
  std::mt19937 random(5);
  const std::string path = kPath;
  // First the closest case: the second piece holds two counts of two
  // bytes where one sweep holds one, the first piece's only day going on
  // after 128 untimed lines.
  {
    std::string log = StampedLine(1, "one") + "\n";
    const int64_t split_near = static_cast<int64_t>(log.size()) - 1;
    for (int i = 0; i < 128; ++i) log += "untimed\n";
    for (int i = 0; i < 200; ++i) log += StampedLine(1, "one again") + "\n";
    for (int day = 2; day <= 30; ++day) log += StampedLine(day, "x") + "\n";
    memory::PutFile(path, log);
    for (size_t store = 1; store <= 60; ++store) {
      SCOPED_TRACE("store " + std::to_string(store));
      ExpectSame(Count(path, 3, -1, store), Count(path, 3, split_near, store));
    }
  }
  for (int round = 0; round < 6; ++round) {
    std::string log;
    std::vector<int64_t> day_starts;
    for (int day = 1; day <= 24; ++day) {
      day_starts.push_back(static_cast<int64_t>(log.size()));
      const int lines = std::uniform_int_distribution<int>(1, 300)(random);
      for (int i = 0; i < lines; ++i) log += (i % 7 ? StampedLine(day, "x") : "untimed") + "\n";
    }
    memory::PutFile(path, log);
    for (size_t store = 1; store <= 80; ++store) {
      const Counted one = Count(path, 3, -1, store);
      for (size_t i = 1; i < day_starts.size(); i += 5) {
        SCOPED_TRACE("round " + std::to_string(round) + ", store " + std::to_string(store) +
                     ", split at day " + std::to_string(i + 1));
        ExpectSame(one, Count(path, 3, day_starts[i] - 1, store));
        ExpectSame(one, Count(path, 3, day_starts[i] + 40, store));
        if (HasFailure()) return;
      }
    }
  }
}

// Two pieces count what one does when the split, or a day change, a CR LF
// or a lone CR, falls around where either piece's skip of quiet lines
// stops short of the end of the reader's read-ahead, or around that end.
TEST_F(CountingPassTest, TwoPiecesCountWhatOneDoesAroundTheReadAhead) {
  const std::string path = kPath;
  const int64_t ahead = static_cast<int64_t>(kLogReadAheadBytes);
  const int64_t block = kLogBlockSize;
  // Days of quiet lines, LF and CR LF ends by turns, empty lines, and now
  // and then a lone CR or a CR CR LF.
  std::string log;
  for (int day = 1; log.size() < 3 * kLogReadAheadBytes; ++day) {
    for (int i = 0; i < 500; ++i) {
      if (i % 3 == 0) log += "\n";
      log += StampedLine(day, "caller " + std::to_string(i));
      log += i % 97 == 0 ? "\rx" : i % 89 == 0 ? "\r\r\n" : i % 2 ? "\n" : "\r\n";
    }
  }
  memory::PutFile(path, log);
  const Counted one = Count(path, 3, -1);
  ASSERT_GT(one.caller_days, 3);
  std::vector<int64_t> splits;
  for (int64_t edge : {ahead - block, ahead, ahead + ahead - block}) {
    for (int64_t at = edge - 120; at <= edge + 40; at += 3) splits.push_back(at);
  }
  for (int64_t split : splits) {
    SCOPED_TRACE("split near " + std::to_string(split));
    ExpectSame(one, Count(path, 3, split));
    if (HasFailure()) return;
  }
}

// A log long enough is split by the pass itself; it counts the same as one
// sweep over it.
TEST_F(CountingPassTest, ALongLogIsCountedAsOneSweepWould) {
  const std::string path = kPath;
  std::string log;
  for (int day = 1; log.size() < kSplitCountLength + 4096; ++day) {
    for (int i = 0; i < 3000; ++i) log += StampedLine(day, "caller " + std::to_string(i)) + (i % 2 ? "\n" : "\r\n");
  }
  memory::PutFile(path, log);
  for (int16_t keep : {1, 7}) {
    const Counted one = Count(path, keep, static_cast<int64_t>(log.size()));  // nowhere to split
    EXPECT_GT(one.caller_days, 7);
    ExpectSame(one, Count(path, keep, -1));
  }
}

// A read that fails in either piece fails the count, with its error, and
// the days after it go uncounted. (The log is longer than what finding the
// split reads ahead, so that the second piece has to read.) Every read in
// turn fails, so that failures fall on both pieces, however their reads
// interleave. The first read looks for where to split, before either piece
// starts: when it fails, one sweep counts the whole log.
TEST_F(CountingPassTest, AFailingReadInEitherPieceFailsTheCount) {
  const std::string path = kPath;
  std::string log;
  for (int day = 1; day <= 6; ++day) {
    for (int i = 0; i < 3000; ++i) log += StampedLine(day, "entry") + "\r\n";
  }
  memory::PutFile(path, log);
  const int64_t split_near = static_cast<int64_t>(log.size() / 3);
  const int calls_before = memory::Calls(memory::Operation::kRead);
  const Counted whole = Count(path, 2, split_near);
  ASSERT_EQ(6, whole.caller_days);
  ASSERT_FALSE(whole.failed);
  const int reads = memory::Calls(memory::Operation::kRead) - calls_before;
  ASSERT_GT(reads, 2);
  for (int nth = 1; nth <= reads; ++nth) {
    SCOPED_TRACE("read " + std::to_string(nth) + " of " + std::to_string(reads) + " fails");
    memory::FailAt(memory::Operation::kRead, nth, kDeviceIoError);
    const Counted got = Count(path, 2, split_near);
    if (nth == 1) {
      ExpectSame(Count(path, 2, -1), got);
      continue;
    }
    EXPECT_TRUE(got.failed);
    EXPECT_EQ(kDeviceIoError, got.last_error);
    EXPECT_LT(got.caller_days, 6);
    EXPECT_EQ(0, got.files_left_open);
  }
}

}  // namespace
}  // namespace velkor
