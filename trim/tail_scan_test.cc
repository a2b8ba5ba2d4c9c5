#include "trim/tail_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/plain_split.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor {
namespace {

using test_logs::AwkwardLog;
using test_support::StampedLine;

/// The caller days of `log` as a sweep from its start counts them, from
/// the lines that start at or after `from`: where each starts, and its mark.
struct ForwardDays {
  std::vector<int64_t> starts;
  std::vector<int> marks;
  std::vector<int64_t> line_starts;  // every line's start
};

ForwardDays CountForward(const std::string& log, int64_t from = 0) {
  ForwardDays days;
  int marker = -1;
  for (const test_support::PlainLine& line : test_support::PlainSplit(log)) {
    days.line_starts.push_back(static_cast<int64_t>(line.start));
    if (static_cast<int64_t>(line.start) < from) continue;
    const std::string_view text(log.data() + line.start, line.end - line.start);
    if (text.size() < 15 || text[11] != ':' || text[14] != ':') continue;
    const int mark = static_cast<unsigned char>(text[3]);
    if (mark == marker) continue;
    marker = mark;
    days.starts.push_back(static_cast<int64_t>(line.start));
    days.marks.push_back(mark);
  }
  return days;
}

TailRead ReaderOf(const std::string& log) {
  return [&log](int64_t offset, char* into, size_t count) {
    if (offset < 0 || offset + static_cast<int64_t>(count) > static_cast<int64_t>(log.size()))
      return false;
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
}

/// Checks a scan without a budget against the forward count, for every
/// number of days to keep up to two more than the log has.
void ExpectSameAsForward(const std::string& log, size_t block_size) {
  const ForwardDays forward = CountForward(log);
  const int64_t days = static_cast<int64_t>(forward.starts.size());
  for (int64_t keep = 1; keep <= days + 2; ++keep) {
    SCOPED_TRACE("keep " + std::to_string(keep) + ", block " + std::to_string(block_size));
    const TailDays tail = ScanTail(static_cast<int64_t>(log.size()), keep, INT64_MAX,
                                   ReaderOf(log), block_size);
    if (days > keep) {
      ASSERT_EQ(TailDays::Outcome::kKeptStart, tail.outcome);
      EXPECT_EQ(forward.starts[static_cast<size_t>(days - keep)], tail.kept_start);
    } else {
      ASSERT_EQ(TailDays::Outcome::kWholeLog, tail.outcome);
      EXPECT_EQ(days, tail.caller_days);
      EXPECT_EQ(static_cast<int64_t>(log.size()), tail.bytes_read);
    }
  }
}

/// Checks a scan that stops at `budget`: it stops at a line start, and the
/// days it tells of are those a forward count from there finds.
void ExpectStopsAtALineStart(const std::string& log, int64_t keep, int64_t budget,
                             size_t block_size) {
  SCOPED_TRACE("budget " + std::to_string(budget) + ", keep " + std::to_string(keep) +
               ", block " + std::to_string(block_size));
  const TailDays tail =
      ScanTail(static_cast<int64_t>(log.size()), keep, budget, ReaderOf(log), block_size);
  if (tail.outcome == TailDays::Outcome::kGaveUp) {
    // Twice the budget read, and no line start in the last part of it.
    EXPECT_GE(tail.bytes_read, 2 * budget);
    return;
  }
  if (tail.outcome != TailDays::Outcome::kStopped) {
    // It found what it needed before the budget ran out.
    const TailDays unbounded =
        ScanTail(static_cast<int64_t>(log.size()), keep, INT64_MAX, ReaderOf(log), block_size);
    EXPECT_EQ(unbounded.outcome, tail.outcome);
    EXPECT_EQ(unbounded.kept_start, tail.kept_start);
    EXPECT_EQ(unbounded.caller_days, tail.caller_days);
    return;
  }
  EXPECT_GE(tail.bytes_read, budget);
  // A line start, or where the bytes after the last line end begin.
  std::vector<int64_t> starts = CountForward(log).line_starts;
  const std::vector<test_support::PlainLine> lines = test_support::PlainSplit(log);
  if (!lines.empty())
    starts.push_back(std::min(static_cast<int64_t>(lines.back().next), static_cast<int64_t>(log.size())));
  EXPECT_NE(starts.end(), std::find(starts.begin(), starts.end(), tail.stopped_at))
      << "stopped at " << tail.stopped_at;
  const ForwardDays after = CountForward(log, tail.stopped_at);
  EXPECT_EQ(after.starts, tail.day_starts);
  EXPECT_EQ(after.marks.empty() ? -1 : after.marks.front(), tail.first_mark);
  EXPECT_LE(static_cast<int64_t>(tail.day_starts.size()), keep);
}

std::string CrLf(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines) text += line + "\r\n";
  return text;
}

// The cases the line rule makes hard going backwards, each at every block
// size from one byte up, so that every byte of it once opens a block.
TEST(TailScanTest, AwkwardCasesMatchTheForwardCount) {
  const std::string a = StampedLine(1, "one"), b = StampedLine(2, "two"), c = StampedLine(3, "three");
  const struct {
    const char* what;
    std::string log;
  } kCases[] = {
      {"empty", ""},
      {"no line end", a},
      {"one day", a + "\r\n"},
      {"three days", CrLf({a, b, c})},
      {"LF ends", a + "\n" + b + "\n" + c + "\n"},
      {"marks 1 2 1", CrLf({a, b, StampedLine(29, "one again")})},
      {"untimed lines first and between", CrLf({"hello", "", a, "  more", b, "", c})},
      {"a stamped final piece", CrLf({a, b}) + c},
      {"a final piece after a CR at the end", CrLf({a}) + b + "\r"},
      {"a trailing Ctrl-Z", CrLf({a, b, c}) + "\x1a"},
      {"a CR as the last byte", CrLf({a, b}) + c + "\r"},
      {"CR CR: the second is skipped", a + "\r\r" + b + "\r\r" + c + "\r\n"},
      {"CR CR LF: the LF opens a line", a + "\r\r\n" + b + "\r\r\n" + c + "\r\n"},
      {"CR CR CR LF", a + "\r\r\r\n" + b + "\r\r\r\n" + c + "\r\n"},
      {"CR and any byte", a + "\rX" + b + "\r+" + c + "\r\n"},
      {"a CR skips a line's first byte", a + "\r+" + b.substr(1) + "\r\n" + c + "\r\n"},
      {"LF CR", a + "\n\r" + b + "\n\r" + c + "\n"},
      {"a long run of CRs", a + std::string(37, '\r') + b + std::string(40, '\r') + c + "\r\n"},
      {"only CRs", std::string(21, '\r')},
      {"only LFs", std::string(21, '\n')},
      {"CRs then a day", std::string(9, '\r') + a + "\r\n" + b + "\r\n"},
      {"lines of 14 and 15 bytes", CrLf({"+ 1 Dec 12:00:", "+ 2 Dec 12:00:x", a, "+ 3 Dec 12:0:", b})},
      {"colons of the next line", CrLf({"+ 4", "bcdefgh:ab:x", a, "+ 5 Dec", "12:0:0 ab:", b})},
      {"a line longer than a block", CrLf({a, StampedLine(2, std::string(9000, 'L')), c})},
      {"a day mark is one byte", CrLf({StampedLine(3, "3rd"), StampedLine(13, "13th"), StampedLine(4, "4th")})},
  };
  for (const auto& test : kCases) {
    SCOPED_TRACE(test.what);
    for (size_t block = 1; block <= 70; ++block) ExpectSameAsForward(test.log, block);
    ExpectSameAsForward(test.log, 4096);
    ExpectSameAsForward(test.log, kTailScanBlockSize);
    if (HasFailure()) return;
  }
}

/// A random log: the awkward one, with runs of CRs and LFs of any length
/// and bytes 8 to 15 between the entries.
std::string RandomLog(std::mt19937& random) {
  std::string log = random() % 2 ? "no time stamp yet\r\n" : "";
  for (int n = static_cast<int>(random() % 3); n >= 0; --n) {
    log += AwkwardLog(random);
    const int kind = static_cast<int>(random() % 4);
    if (kind == 0) log += std::string(random() % 300, '\r');
    if (kind == 1) log += std::string(random() % 40, '\n');
    if (kind == 2) log += std::string(1, static_cast<char>(8 + random() % 8));
  }
  return log;
}

TEST(TailScanTest, RandomLogsMatchTheForwardCountAtEveryBlockSize) {
  std::mt19937 random(24);
  const size_t kBlocks[] = {1, 2, 3, 7, 15, 16, 17, 63, 64, 65, 100, 1000, 4096, kTailScanBlockSize};
  for (int round = 0; round < 150; ++round) {
    const std::string log = RandomLog(random);
    SCOPED_TRACE("round " + std::to_string(round));
    for (size_t block : kBlocks) {
      if (block < 16 && log.size() > 20000) continue;  // slow, and the small cases have them
      ExpectSameAsForward(log, block);
    }
    if (HasFailure()) return;
  }
}

// A scan that runs out of budget stops at a line start and tells of the
// days from there on as a forward count from there finds them, the first
// one too (it may go on from before): what a count of the bytes before it
// needs to join it.
TEST(TailScanTest, ABudgetStopsAtALineStart) {
  std::mt19937 random(2026);
  for (int round = 0; round < 120; ++round) {
    const std::string log = RandomLog(random);
    SCOPED_TRACE("round " + std::to_string(round));
    const int64_t days = static_cast<int64_t>(CountForward(log).starts.size());
    for (int i = 0; i < 6; ++i) {
      const int64_t budget =
          std::uniform_int_distribution<int64_t>(0, static_cast<int64_t>(log.size()))(random);
      const int64_t keep = std::uniform_int_distribution<int64_t>(1, days + 2)(random);
      const size_t block = std::uniform_int_distribution<size_t>(1, 300)(random);
      ExpectStopsAtALineStart(log, keep, budget, block);
    }
    if (HasFailure()) return;
  }
}

// The budget counts the bytes read: a scan of a log whose kept days lie
// in its last block reads that block only, and one that is out of budget
// stops at the first line start it meets after.
TEST(TailScanTest, ReadsOnlyWhatItNeeds) {
  std::string log;
  for (int day = 1; day <= 400; ++day)
    for (int line = 0; line < 20; ++line) log += StampedLine(day, "entry") + "\r\n";
  int64_t read_bytes = 0;
  int64_t lowest = INT64_MAX;
  TailRead read = [&](int64_t offset, char* into, size_t count) {
    read_bytes += static_cast<int64_t>(count);
    lowest = std::min(lowest, offset);
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
  const ForwardDays forward = CountForward(log);
  TailDays tail = ScanTail(static_cast<int64_t>(log.size()), 3, INT64_MAX, read, 4096);
  ASSERT_EQ(TailDays::Outcome::kKeptStart, tail.outcome);
  EXPECT_EQ(forward.starts[397], tail.kept_start);
  EXPECT_EQ(4096, read_bytes);
  EXPECT_EQ(4096, tail.bytes_read);

  read_bytes = 0;
  tail = ScanTail(static_cast<int64_t>(log.size()), 300, 10000, read, 4096);
  ASSERT_EQ(TailDays::Outcome::kStopped, tail.outcome);
  EXPECT_EQ(12288, read_bytes);
  // At the first line start in the block that passed the budget.
  EXPECT_GT(tail.stopped_at, static_cast<int64_t>(log.size()) - 8192);
  EXPECT_LT(tail.stopped_at, static_cast<int64_t>(log.size()) - 8192 + 40);
}

// The host hears of the blocks before the one read, a few ahead, each once,
// before they are read: every block but the first is read after its hint.
TEST(TailScanTest, TheHostIsToldOfTheBlocksAhead) {
  std::string log;
  for (int day = 1; day <= 60; ++day)
    for (int line = 0; line < 20; ++line) log += StampedLine(day, "entry") + "\r\n";
  const int64_t block = 1000;
  std::vector<std::pair<int64_t, int64_t>> told;  // from, to
  int64_t told_down_to = static_cast<int64_t>(log.size());
  bool first = true;
  TailRead read = [&](int64_t offset, char* into, size_t count) {
    if (!first) {
      EXPECT_LE(told_down_to, offset);
      EXPECT_GE(told_down_to, offset - kTailScanBlocksAhead * block);
    }
    first = false;
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
  TailAdvise advise = [&](int64_t offset, int64_t count) {
    EXPECT_GE(offset, 0);
    EXPECT_GT(count, 0);
    if (!told.empty()) {
      EXPECT_EQ(told_down_to, offset + count);  // right below the last
    }
    told_down_to = offset;
    told.emplace_back(offset, offset + count);
  };
  const TailDays tail = ScanTail(static_cast<int64_t>(log.size()), 30, INT64_MAX, read,
                                 static_cast<size_t>(block), advise);
  ASSERT_EQ(TailDays::Outcome::kKeptStart, tail.outcome);
  EXPECT_EQ(CountForward(log).starts[30], tail.kept_start);
  ASSERT_FALSE(told.empty());
  EXPECT_EQ(static_cast<int64_t>(log.size()) - block - kTailScanBlocksAhead * block, told[0].first);
}

// A line longer than the budget (a hole of a sparse file reads as one
// long line of zeros) makes the scan give up once it has read twice the
// budget, however long the line goes on.
TEST(TailScanTest, GivesUpOnALineLongerThanTheBudget) {
  std::string log;
  for (int day = 1; day <= 5; ++day) log += StampedLine(day, "entry") + "\r\n";
  log += std::string(100000, '\0');  // no line end: the final piece
  int64_t read_bytes = 0;
  TailRead read = [&](int64_t offset, char* into, size_t count) {
    read_bytes += static_cast<int64_t>(count);
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
  const TailDays tail = ScanTail(static_cast<int64_t>(log.size()), 2, 10000, read, 1000);
  EXPECT_EQ(TailDays::Outcome::kGaveUp, tail.outcome);
  EXPECT_EQ(20000, read_bytes);
  // With budget enough it finds them.
  EXPECT_EQ(TailDays::Outcome::kKeptStart,
            ScanTail(static_cast<int64_t>(log.size()), 2, 200000, read, 1000).outcome);
}

TEST(TailScanTest, AFailedReadFails) {
  const std::string log = CrLf({StampedLine(1, "a"), StampedLine(2, "b"), StampedLine(3, "c")});
  int reads = 0;
  TailRead read = [&](int64_t offset, char* into, size_t count) {
    if (++reads == 2) return false;
    std::memcpy(into, log.data() + offset, count);
    return true;
  };
  const TailDays tail = ScanTail(static_cast<int64_t>(log.size()), 2, INT64_MAX, read, 16);
  EXPECT_EQ(TailDays::Outcome::kFailed, tail.outcome);
}

}  // namespace
}  // namespace velkor
