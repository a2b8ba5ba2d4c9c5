// End-to-end: logs with every kind of line end (DOS CR LF, Linux LF, both
// mixed, lone CRs) trimmed by the built program, checked by the exact
// output bytes, the log left behind and the exit status; and lines far
// longer than memory allows to hold, under an address-space limit.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {


/// `days` caller days from day `first` on, `per_day` lines each, every line
/// followed by `end`.
std::string Days(int first, int days, int per_day, const std::string& end) {
  std::string log;
  for (int d = first; d < first + days; ++d)
    for (int i = 0; i < per_day; ++i)
      log += StampedLine(d, "entry " + std::to_string(i)) + end;
  return log;
}

struct LineEndCase {
  const char* name;
  std::string log;
  int keep;
  std::string want_log;  // the log after the run
};

std::vector<LineEndCase> LineEndCases() {
  const std::string a = StampedLine(1, "A"), b = StampedLine(2, "B"), c = StampedLine(2, "C"),
                    d = StampedLine(3, "D");
  const std::string long_kept = StampedLine(3, std::string(10000, 'k'));
  const std::string long_dropped = StampedLine(1, std::string(10000, 'd'));
  return {
      {"cr lf", Days(1, 3, 2, "\r\n"), 2, Days(2, 2, 2, "\r\n")},
      {"lf", Days(1, 3, 2, "\n"), 2, Days(2, 2, 2, "\n")},
      {"mixed: lf line glued to no other", a + "\n" + b + "\r\n" + c + "\r\n" + d + "\r\n", 2,
       b + "\r\n" + c + "\r\n" + d + "\r\n"},
      {"mixed: each kept line keeps its end",
       a + "\r\n" + b + "\n" + c + "\r\n" + d + "\n", 2, b + "\n" + c + "\r\n" + d + "\n"},
      {"lone cr: the byte after it is taken as its lf",
       a + "\rx" + b + "\ry" + d + "\r\n", 2, b + "\r\n" + d + "\r\n"},
      {"cr cr lf: the lf opens the next line", a + "\r\n" + b + "\r\r\n" + c + "\r\n" + d + "\r\n",
       2, b + "\r\n\n" + c + "\r\n" + d + "\r\n"},
      {"ctrl-z after lf lines is dropped", Days(1, 3, 2, "\n") + "\x1a", 1, Days(3, 1, 2, "\n")},
      {"unterminated last lf entry stays as it is", Days(1, 3, 2, "\n") + StampedLine(4, "new"), 1,
       Days(3, 1, 2, "\n") + StampedLine(4, "new")},
      {"empty lf lines and continuation lines", a + "\n\n" + b + "\n  more\n\n" + d + "\n", 2,
       b + "\n  more\n\n" + d + "\n"},
      {"lf log of many blocks", Days(1, 300, 7, "\n"), 100, Days(201, 100, 7, "\n")},
      {"mixed log of many blocks", Days(1, 150, 7, "\r\n") + Days(151, 150, 7, "\n"), 200,
       Days(101, 50, 7, "\r\n") + Days(151, 150, 7, "\n")},
      {"lines longer than a block", long_dropped + "\n" + b + "\n" + long_kept + "\n", 2,
       b + "\n" + long_kept + "\n"},
  };
}

TEST(LineEndsEndToEndTest, EachLayoutIsCountedAndTrimmed) {
  for (const LineEndCase& c : LineEndCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", c.log);
    RunResult run = RunVelkor(dir.path(), {std::to_string(c.keep), "MAX.LOG"});
    const ExpectedRun want = ExpectRun(c.log, c.keep);
    EXPECT_TRUE(SameBytes(want.output, run.output));
    EXPECT_EQ(0, run.exit_status);
    EXPECT_TRUE(SameBytes(c.want_log, want.log)) << "the case's own expectation";
    EXPECT_TRUE(SameBytes(c.want_log, ReadFile(dir / "MAX.LOG")));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(LineEndsEndToEndTest, AnLfLogWithTooFewDaysIsLeftAlone) {
  ScratchDir dir;
  const std::string log = Days(1, 3, 2, "\n");
  WriteFile(dir / "MAX.LOG", log);
  for (int keep : {3, 4}) {
    RunResult run = RunVelkor(dir.path(), {std::to_string(keep), "MAX.LOG"});
    EXPECT_TRUE(SameBytes(ExpectRun(log, keep).output, run.output));
    EXPECT_NE(std::string::npos, run.output.find("Counting  3 ")) << run.output;
    EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  }
}

/// Writes `size` bytes of `fill` to `path` quickly, one large buffer at a
/// time, after `head` and before `tail`.
void WriteBig(const std::string& path, const std::string& head, size_t size, char fill,
              const std::string& tail) {
  FILE* out = std::fopen(path.c_str(), "wb");
  ASSERT_NE(nullptr, out);
  ASSERT_EQ(head.size(), std::fwrite(head.data(), 1, head.size(), out));
  const std::string chunk(1 << 20, fill);
  for (size_t done = 0; done < size; done += chunk.size()) {
    const size_t n = std::min(chunk.size(), size - done);
    ASSERT_EQ(n, std::fwrite(chunk.data(), 1, n, out));
  }
  ASSERT_EQ(tail.size(), std::fwrite(tail.data(), 1, tail.size(), out));
  ASSERT_EQ(0, std::fclose(out));
}

constexpr uint64_t kAddressSpace = 64ull << 20;

TEST(LineEndsEndToEndTest, LogWithoutAnyLineEndRunsInLittleMemory) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: an address-space limit";
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "the sanitizer's address space is huge";
  ScratchDir dir;
  WriteBig(dir / "MAX.LOG", StampedLine(1, ""), 200u << 20, 'n', "");
  const off_t size = static_cast<off_t>((200u << 20) + StampedLine(1, "").size());
  RunResult run = RunVelkorLimited(dir.path(), {"1", "MAX.LOG"}, kAddressSpace);
  // No line: no caller day, the "greater" message, the log untouched.
  EXPECT_TRUE(SameBytes(ExpectRun("", 1).output, run.output));
  EXPECT_EQ(0, run.exit_status);
  struct stat info;
  ASSERT_EQ(0, stat((dir / "MAX.LOG").c_str(), &info));
  EXPECT_EQ(size, info.st_size);
}

TEST(LineEndsEndToEndTest, KeptLineOf150MegabytesRunsInLittleMemory) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: an address-space limit";
  if (BuiltWithAddressSanitizer()) GTEST_SKIP() << "the sanitizer's address space is huge";
  ScratchDir dir;
  const std::string head = Days(1, 2, 2, "\n") + StampedLine(3, "");
  const std::string tail = "\n" + Days(4, 1, 2, "\r\n");
  const size_t fill = 150u << 20;
  WriteBig(dir / "MAX.LOG", head, fill, 'w', tail);
  RunResult run = RunVelkorLimited(dir.path(), {"2", "MAX.LOG"}, kAddressSpace);
  EXPECT_EQ(0, run.exit_status);
  // The progress: what a small log of the same lines gives.
  const std::string small = head + "w" + tail;
  EXPECT_TRUE(SameBytes(ExpectRun(small, 2).output, run.output));
  // The log: the long line and the day after it, byte for byte.
  const std::string kept = ReadFile(dir / "MAX.LOG");
  const std::string want_head = StampedLine(3, "");
  ASSERT_EQ(want_head.size() + fill + tail.size(), kept.size());
  EXPECT_TRUE(SameBytes(want_head, kept.substr(0, want_head.size())));
  EXPECT_EQ(want_head.size() + fill, kept.find_first_not_of('w', want_head.size()));
  EXPECT_TRUE(SameBytes(tail, kept.substr(want_head.size() + fill)));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

}  // namespace
}  // namespace velkor::test_support
