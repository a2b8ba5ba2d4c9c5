// End-to-end: the progress of logs with many short caller days, with
// standard output a file (every byte written, exactly the plain stream) and
// the null device (the log and the exit status as ever).
#include <gtest/gtest.h>

#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

/// A quiet board's log: `days` caller days of 1 to `most_lines` lines each,
/// now and then a line without a time stamp, CR LF or LF line ends.
std::string QuietLog(int days, int most_lines, unsigned seed) {
  std::mt19937 random(seed);
  std::string log;
  for (int day = 1; day <= days; ++day) {
    const int lines = 1 + static_cast<int>(random() % static_cast<unsigned>(most_lines));
    for (int i = 0; i < lines; ++i) {
      char line[80];
      if (i > 0 && random() % 8 == 0) {
        std::snprintf(line, sizeof line, "   continued %d", i);
      } else {
        std::snprintf(line, sizeof line, "+ %2d Dec 12:%02d:%02d MAX  entry %d", day % 28 + 1,
                      i % 60, day % 60, i);
      }
      log += line;
      log += random() % 16 == 0 ? "\n" : "\r\n";
    }
  }
  return log;
}

struct QuietCase {
  const char* name;
  std::string log;
  int keep;
};

std::vector<QuietCase> QuietCases() {
  return {
      {"many days of up to 40 lines", QuietLog(3000, 40, 1), 1000},
      {"one line a day", QuietLog(2500, 1, 2), 700},
      {"keeping one day of many", QuietLog(1500, 12, 3), 1},
      {"nothing to trim", QuietLog(300, 20, 4), 400},
  };
}

TEST(RedirectedOutputEndToEndTest, AFileGetsEveryByteOfTheStream) {
  for (const QuietCase& c : QuietCases()) {
    SCOPED_TRACE(c.name);
    ScratchDir dir, out_dir;
    WriteFile(dir / "MAX.LOG", c.log);
    const std::string out = out_dir / "STDOUT.TXT";
    const RunResult run = RunVelkorTo(dir.path(), {std::to_string(c.keep), "MAX.LOG"}, out);
    const ExpectedRun want = ExpectRun(c.log, c.keep);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_TRUE(SameBytes(want.output, ReadFile(out)));
    EXPECT_TRUE(SameBytes(want.log, ReadFile(dir / "MAX.LOG")));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(RedirectedOutputEndToEndTest, TheNullDeviceChangesNeitherLogNorExitStatus) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    bool trimmed;
    int exit_status;
  };
  const QuietCase log = QuietCases()[0];
  const Case cases[] = {
      {"a trim", {"1000", "MAX.LOG"}, true, 0},
      {"a trim, with an option", {"--dry-run", "1000", "MAX.LOG"}, false, 0},
      {"nothing to trim", {"-n", "5000", "MAX.LOG"}, false, 0},
      {"no such log, with an option", {"-n", "10", "NONE.LOG"}, false, 1},
      {"a wrong number, with an option", {"-n", "0", "MAX.LOG"}, false, 2},
  };
  const ExpectedRun want = ExpectRun(log.log, log.keep);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log.log);
    const RunResult run = RunVelkorTo(dir.path(), c.args, "/dev/null");
    EXPECT_EQ(c.exit_status, run.exit_status);
    EXPECT_TRUE(SameBytes(c.trimmed ? want.log : log.log, ReadFile(dir / "MAX.LOG")));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

}  // namespace
}  // namespace velkor::test_support
