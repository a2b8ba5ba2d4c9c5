#include "trim/line_layout.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "blockio/line_ends.h"
#include "tests/test_support.h"

namespace velkor {
namespace {

TEST(LineLayoutTest, TimeStampNeedsColonsAt12And15) {
  EXPECT_TRUE(HasTimeStamp("+  3 Dec 04:25:41 MAX  CONNECT"));
  EXPECT_TRUE(HasTimeStamp("xxxxxxxxxxx:xx:"));  // exactly 15 bytes
  EXPECT_FALSE(HasTimeStamp("xxxxxxxxxxx:xx"));  // 14 bytes
  EXPECT_FALSE(HasTimeStamp("1 22.02.42  Start of something long"));
  EXPECT_FALSE(HasTimeStamp(""));
  EXPECT_EQ('3', DayMark("+  3 Dec 04:25:41 MAX"));
}

int CountDays(const std::vector<std::string>& lines) {
  DayMarker marker;
  int days = 0;
  for (const std::string& line : lines) days += marker.StartsNewDay(line);
  return days;
}

std::string Stamped(const std::string& day) {
  return "+ " + day + " Dec 10:00:00 MAX  x";
}

TEST(LineLayoutTest, DayChangeRule) {
  EXPECT_EQ(0, CountDays({}));
  EXPECT_EQ(0, CountDays({"no time stamp", ""}));
  EXPECT_EQ(3, CountDays({Stamped(" 1"), Stamped(" 2"), Stamped(" 1")}));
  // Day 03 then day 13: the same byte at position 4, one caller day.
  EXPECT_EQ(1, CountDays({Stamped("03"), Stamped("13")}));
  EXPECT_EQ(2, CountDays({Stamped(" 1"), "continuation", "", Stamped(" 1"),
                          Stamped(" 2")}));
}

std::string Line(int mark, const std::string& text) {
  return std::string("+ ") + static_cast<char>('0' + mark / 10) + static_cast<char>('0' + mark % 10) +
         " Dec 10:00:00 MAX  " + text;
}

/// A block of random lines: mostly of the day with mark '5', with other
/// days, untimed lines, empty lines, tabs and every kind of line end.
std::string RandomBlock(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  static const char* kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\n", "\r", "\r\r\n", "\rx"};
  std::string block;
  while (block.size() < 3000) {
    const int kind = pick(0, 30);
    block += kind == 0   ? Line(6, "other day")
             : kind == 1 ? std::string("short")
             : kind == 2 ? std::string()
             : kind == 3 ? std::string("\tx\t") + std::string(static_cast<size_t>(pick(0, 200)), 'y')
                         : Line(5, std::string(static_cast<size_t>(pick(0, 90)), 'e'));
    block += kEnds[pick(0, 7)];
  }
  return block;
}

// Every vector step skips exactly what the plain one does, and what it
// skips is whole lines that start no day and end in an LF.
TEST(SkipQuietLinesTest, SkipsOnlyQuietWholeLines) {
  std::mt19937 random(42);
  for (int round = 0; round < 400; ++round) {
    const std::string block = RandomBlock(random);
    const test_support::LogLines split = test_support::SplitLogLines(block);
    const int mark = round % 4 == 0 ? -1 : '5';
    SCOPED_TRACE("round " + std::to_string(round));
    // From each line start of the block.
    size_t start = 0;
    for (size_t i = 0; i < split.lines.size(); ++i) {
      uint64_t plain_lines = 0;
      const bool prev_cr = start > 0 && block[start - 1] == '\r';
      const size_t to = SkipQuietLinesWith("plain", block.data(), block.size(), start, prev_cr,
                                           mark, &plain_lines);
      for (const char* isa : {"sse2", "avx2", "avx512"}) {
        uint64_t lines = 0;
        EXPECT_EQ(to, SkipQuietLinesWith(isa, block.data(), block.size(), start, prev_cr, mark,
                                         &lines))
            << isa;
        EXPECT_EQ(plain_lines, lines) << isa;
      }
      // The skipped lines, one by one from line i.
      size_t at = start;
      size_t j = i;
      for (uint64_t n = 0; n < plain_lines; ++n, ++j) {
        ASSERT_LT(j, split.lines.size());
        const std::string& line = split.lines[j];
        EXPECT_FALSE(HasTimeStamp(line) && static_cast<unsigned char>(DayMark(line)) != mark)
            << "line " << j << " may start a day";
        at += line.size() + (split.ends[j] == LineEnd::kCr ? 2 : 1);
        EXPECT_EQ('\n', block[at - 1]) << "line " << j << " ends in no LF";
      }
      EXPECT_EQ(at, to);
      EXPECT_LE(to + 0, block.size());
      start += split.lines[i].size() + (split.ends[i] == LineEnd::kCr ? 2 : 1);
    }
  }
}

TEST(SkipQuietLinesTest, GoesOverAQuietBlockToNearItsEnd) {
  std::string block;
  while (block.size() < 4000) block += Line(5, "caller 000123 line") + (block.size() % 3 ? "\r\n" : "\n");
  uint64_t lines = 0;
  const size_t to = SkipQuietLines(block.data(), block.size(), 0, false, '5', &lines);
  EXPECT_GT(to, block.size() - 80 - 45);
  EXPECT_EQ('\n', block[to - 1]);
  EXPECT_EQ(static_cast<uint64_t>(std::count(block.begin(), block.begin() + static_cast<long>(to), '\n')), lines);
  // Another mark stops it at once; so does an LF after a skipped CR.
  lines = 0;
  EXPECT_EQ(0u, SkipQuietLines(block.data(), block.size(), 0, false, '6', &lines));
  EXPECT_EQ(0u, lines);
  const std::string lf_first = "\n" + block;
  EXPECT_EQ(0u, SkipQuietLines(lf_first.data(), lf_first.size(), 0, true, '5', &lines));
}

}  // namespace
}  // namespace velkor
