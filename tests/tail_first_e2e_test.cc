// The built program counting the log from its end (-q, standard output the
// null device) against the same log trimmed with standard output to a
// file, which counts it forward: the same log left, the same files, the
// same exit status, whatever the log holds and however much is kept.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "tests/expected_run.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"
#include "trim/trimming_pass_test_logs.h"

namespace velkor::test_support {
namespace {

using test_logs::AwkwardLog;

struct Left {
  std::string log;
  std::vector<std::string> names;
  int exit_status = -1;
};

/// Runs velkor with `options` (then KEEP and MAX.LOG) on `log`, standard
/// output to `out` (a file beside the log when empty).
Left Trim(const std::string& log, int keep, const std::vector<std::string>& options,
          const std::string& out) {
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", log);
  std::vector<std::string> args = options;
  args.push_back(std::to_string(keep));
  args.push_back("MAX.LOG");
  ScratchDir elsewhere;  // the stream's file is not in the log's folder
  const std::string path = out.empty() ? elsewhere / "OUT.TXT" : out;
  Left left;
  left.exit_status = RunVelkorTo(dir.path(), args, path).exit_status;
  left.log = ReadFile(dir / "MAX.LOG");
  left.names = dir.Names();
  return left;
}

void ExpectSameAsForward(const std::string& log, int keep) {
  SCOPED_TRACE("keep " + std::to_string(keep));
  const Left forward = Trim(log, keep, {}, "");
  EXPECT_TRUE(SameBytes(ExpectRun(log, keep).log, forward.log));
  EXPECT_EQ(0, forward.exit_status);
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, forward.names);
  const struct {
    const char* how;
    std::vector<std::string> options;
    std::string out;
  } kWays[] = {
      {"stdout /dev/null", {}, "/dev/null"},
      {"-q, stdout /dev/null", {"-q"}, "/dev/null"},
      {"-q, stdout a file", {"-q"}, ""},
  };
  for (const auto& way : kWays) {
    SCOPED_TRACE(way.how);
    const Left left = Trim(log, keep, way.options, way.out);
    EXPECT_TRUE(SameBytes(forward.log, left.log));
    EXPECT_EQ(forward.names, left.names);
    EXPECT_EQ(forward.exit_status, left.exit_status);
  }
}

// Awkward bytes of every kind, each number of days to keep from one to
// more than the log has ("greater" and "equal" leave it as it was).
TEST(TailFirstEndToEndTest, AwkwardLogsAreTrimmedAsForward) {
  std::mt19937 random(2412);
  for (int round = 0; round < 6; ++round) {
    std::string log = AwkwardLog(random) + std::string(random() % 9, '\r') + AwkwardLog(random);
    const long days = ExpectRun(log, 1).caller_days;
    for (int keep : {1, 2, static_cast<int>(days) - 1, static_cast<int>(days),
                     static_cast<int>(days) + 1}) {
      if (keep < 1) continue;
      ExpectSameAsForward(log, keep);
    }
    if (HasFailure()) return;
  }
}

// A log of about 6 MB: keeping few days is found from the end within the
// bytes a scan may read; keeping all but one is not, and the log is
// counted forward after the scan gave up. Either way the result is the
// forward one.
TEST(TailFirstEndToEndTest, ABigLogEitherWay) {
  const std::string log = DaysLog(60, 2000, DayLineEnds::kCrLfAndLfByTurns);
  for (int keep : {3, 30, 59, 60}) ExpectSameAsForward(log, keep);
}

// An archive needs the dropped lines: with it a quiet run counts the log
// forward, and the archive and the trimmed log together are the old log.
TEST(TailFirstEndToEndTest, AnArchiveGetsTheDroppedPartOfAQuietRun) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "no archives on Windows";
  const std::string log = DaysLog(8, 50, DayLineEnds::kCrLfAndLfByTurns);
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", log);
  const RunResult run = RunVelkorTo(dir.path(), {"-q", "--archive", "OLD.LOG", "3", "MAX.LOG"},
                                    "/dev/null");
  EXPECT_EQ(0, run.exit_status);
  const std::string kept = ReadFile(dir / "MAX.LOG");
  EXPECT_TRUE(SameBytes(ExpectRun(log, 3).log, kept));
  EXPECT_TRUE(SameBytes(log, ReadFile(dir / "OLD.LOG") + kept));
}

}  // namespace
}  // namespace velkor::test_support
