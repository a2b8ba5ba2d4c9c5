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

std::string Line(int mark, const std::string& text) {
  return std::string("+ ") + static_cast<char>('0' + mark / 10) + static_cast<char>('0' + mark % 10) +
         " Dec 10:00:00 MAX  " + text;
}

/// A block of random lines: mostly of the day with mark '5', with other
/// days, untimed lines, empty lines, tabs and every kind of line end; also
/// what the filter must tell apart: short lines whose colons fall where the
/// next line's time stamp would be, runs of LFs, and lines whose byte 4 is
/// a colon, a CR, an LF or the byte 255 (the -1 of no mark).
std::string RandomBlock(std::mt19937& random) {
  auto pick = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); };
  static const char* kEnds[] = {"\r\n", "\r\n", "\r\n", "\n", "\n", "\r", "\r\r\n", "\rx"};
  std::string block;
  while (block.size() < 3000) {
    const int kind = pick(0, 36);
    if (kind == 31) {
      block += std::string(static_cast<size_t>(pick(1, 140)), '\n');
      continue;
    }
    if (kind == 32) {
      // Colons anywhere in a short line, then no time stamp of its own.
      std::string colons(static_cast<size_t>(pick(0, 16)), 'c');
      for (char& c : colons) c = pick(0, 2) == 0 ? ':' : c;
      block += colons;
    } else if (kind == 33) {
      block += std::string("+ 1") + ":\r\n\xff"[pick(0, 3)] + " Dec 10:00:00 MAX  odd mark";
    } else {
      block += kind == 0   ? Line(6, "other day")
               : kind == 1 ? std::string("short")
               : kind == 2 ? std::string()
               : kind == 3 ? std::string("\tx\t") + std::string(static_cast<size_t>(pick(0, 200)), 'y')
                           : Line(5, std::string(static_cast<size_t>(pick(0, 90)), 'e'));
    }
    block += kEnds[pick(0, 7)];
  }
  return block;
}

/// Whether the line at `at` could be skipped as far as the bytes go: no
/// possible day start (colons at its bytes 12 and 15, another mark at byte
/// 4, whatever its length), no LF after a skipped CR, and an end that is an
/// LF. Gives where its LF stands, or npos.
size_t QuietLineEnd(const std::string& block, size_t at, bool prev_cr, int mark) {
  if (at + 15 > block.size()) return std::string::npos;
  if (block[at + 11] == ':' && block[at + 14] == ':' &&
      static_cast<unsigned char>(block[at + 3]) != mark)
    return std::string::npos;
  if (block[at] == '\n' && prev_cr) return std::string::npos;
  const size_t end = block.find_first_of("\r\n", at);
  if (end == std::string::npos) return end;
  if (block[end] == '\n') return end;
  return end + 1 < block.size() && block[end + 1] == '\n' ? end + 1 : std::string::npos;
}

/// Checks a skip from `start` with the steps `isa` against the plain
/// steps, that it skips whole quiet lines only, and that it stops at a
/// quiet line only when that line's LF lies in the block's last 80 bytes.
void CheckSkipFrom(const char* isa, const std::string& block, const test_support::LogLines& split,
                   size_t i, size_t start, int mark) {
  uint64_t plain_lines = 0;
  const bool prev_cr = start > 0 && block[start - 1] == '\r';
  const size_t to = SkipQuietLinesWith("plain", block.data(), block.size(), start, prev_cr, mark,
                                       &plain_lines);
  uint64_t isa_lines = 0;
  EXPECT_EQ(to,
            SkipQuietLinesWith(isa, block.data(), block.size(), start, prev_cr, mark, &isa_lines))
      << isa;
  EXPECT_EQ(plain_lines, isa_lines) << isa;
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
  const size_t quiet_end = QuietLineEnd(block, to, to > 0 && block[to - 1] == '\r', mark);
  if (quiet_end != std::string::npos) {
    EXPECT_GT(quiet_end + 80, block.size()) << "stopped at a quiet line at " << to;
  }
}

// The tests below run once for each kind of steps, named in the test's
// name, and skip where this processor or build has not got them: a vector
// step is compared with the plain one only where it really runs.
class SkipQuietLinesStepsTest : public testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (!HasSkipSteps(GetParam()))
      GTEST_SKIP() << GetParam() << " steps: " << MissingSkipSteps(GetParam());
  }
};

INSTANTIATE_TEST_SUITE_P(Steps, SkipQuietLinesStepsTest,
                         testing::Values("plain", "sse2", "avx2", "avx512", "neon"),
                         [](const testing::TestParamInfo<const char*>& info) {
                           return std::string(info.param);
                         });

// Every vector step skips exactly what the plain one does, and what it
// skips is whole lines that start no day and end in an LF; it goes on to
// near the block's end unless a line stops it. With the marks that are
// bytes the filter looks for too.
TEST_P(SkipQuietLinesStepsTest, SkipsOnlyQuietWholeLines) {
  std::mt19937 random(42);
  static const int kMarks[] = {-1, '5', '5', '5', ':', '\r', '\n', '6'};
  for (int round = 0; round < 400; ++round) {
    const std::string block = RandomBlock(random);
    const test_support::LogLines split = test_support::SplitLogLines(block);
    const int mark = kMarks[round % 8];
    SCOPED_TRACE("round " + std::to_string(round) + ", mark " + std::to_string(mark));
    // From each line start of the block.
    size_t start = 0;
    for (size_t i = 0; i < split.lines.size(); ++i) {
      CheckSkipFrom(GetParam(), block, split, i, start, mark);
      start += split.lines[i].size() + (split.ends[i] == LineEnd::kCr ? 2 : 1);
    }
  }
}

// A line that stops the skip, at every offset around the edges of the
// first windows: its mark, its colons and the LF before it fall on either
// side of an edge or in the bytes after a window.
TEST_P(SkipQuietLinesStepsTest, StopsAtTheFirstLineThatMayStartADayWhereverItFalls) {
  struct Case {
    const char* what;
    std::string line;  // the line put at each offset
    bool stops;
    int mark = '5';  // the current mark; -1 for none yet (the other lines have no time stamp then)
  };
  const Case kCases[] = {
      {"another mark", Line(6, "x"), true},
      {"the same mark", Line(5, "x"), false},
      {"no second colon", "+ 16 Dec 10:00.00 MAX  x", false},
      {"a CR alone", "+ 15 Dec 10:00:00 MAX  x\rz", true},
      {"a CR before a CR LF", "short\r\r\n", true},
      {"an empty line", "", false},
      {"the byte 255 as a mark, with no mark yet", "+ 1\xff Dec 10:00:00 MAX  x", true, -1},
      {"a colon as a mark", "+ 1: Dec 10:00:00 MAX  x", true},
      {"the current mark a colon", "+ 1: Dec 10:00:00 MAX  x", false, ':'},
  };
  for (const Case& c : kCases) {
    for (const char* end : {"\n", "\r\n"}) {
      for (size_t offset = 0; offset <= 200; ++offset) {
        SCOPED_TRACE(std::string(c.what) + " at " + std::to_string(offset) +
                     (end[0] == '\r' ? ", CR LF" : ", LF"));
        // Quiet lines of day 5 up to `offset` (the last one cut to fit),
        // the line, then quiet lines again.
        const std::string quiet_line = c.mark == '5' ? Line(5, "quiet") : "no time stamp, quiet";
        std::string block;
        while (block.size() < offset) {
          std::string quiet = quiet_line + end;
          if (block.size() + quiet.size() > offset) quiet = std::string(offset - block.size() - 1, 'q') + "\n";
          block += quiet;
        }
        block += c.line + end;
        while (block.size() < 600) block += quiet_line + end;
        const test_support::LogLines split = test_support::SplitLogLines(block);
        CheckSkipFrom(GetParam(), block, split, 0, 0, c.mark);
        uint64_t lines = 0;
        const size_t to =
            SkipQuietLinesWith(GetParam(), block.data(), block.size(), 0, false, c.mark, &lines);
        if (c.stops) {
          EXPECT_EQ(offset, to);
        } else {
          EXPECT_GT(to, offset + c.line.size());
        }
      }
    }
  }
}

// Windows of nothing but LFs: every one of them ends an empty line.
TEST_P(SkipQuietLinesStepsTest, CountsWindowsOfLfsOnly) {
  for (int mark : {-1, int{'\n'}, int{'5'}}) {
    const std::string block(1000, '\n');
    for (size_t from : {size_t{0}, size_t{1}, size_t{63}, size_t{64}, size_t{100}}) {
      uint64_t lines = 0;
      const size_t to =
          SkipQuietLinesWith(GetParam(), block.data(), block.size(), from, false, mark, &lines);
      EXPECT_GT(to + 80, block.size() - 64);
      EXPECT_EQ(to - from, lines);
      const test_support::LogLines split = test_support::SplitLogLines(block);
      CheckSkipFrom(GetParam(), block, split, from, from, mark);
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
