/*
 * Checks the texts and exit statuses that the program's reporting helpers build, comparing whole
 * strings so that a changed separator, prefix or line end fails a test. The helpers depend only on
 * their arguments, so no log is opened and no console is set up.
 */
#include "app/program.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(ExitStatusTest, ZeroWithoutOptionsElseByOutcome) {
  ProgramOptions none;
  ProgramOptions some;
  some.any = true;
  struct Case {
    Outcome outcome;
    // The status expected once `any` is set; without it ExitStatus returns 0 before it looks at
    // the outcome.
    int with_options;
  } cases[] = {
      {Outcome::kUsage, 2},         {Outcome::kWrongCommandLine, 2},
      {Outcome::kFailed, 1},        {Outcome::kNothingToTrim, 0},
      {Outcome::kTrimmed, 0},       {Outcome::kDryRun, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(0, ExitStatus(c.outcome, none));
    EXPECT_EQ(c.with_options, ExitStatus(c.outcome, some));
  }
}

TEST(FailureLineTest, NamesTheLogAsTypedWhatFailedAndTheReason) {
  LogReport report;
  report.failed = FailedStep::kNotReplaced;
  report.reason = "held open for writing by PID 42 (binkd)";
  EXPECT_EQ("velkor: my logs/Max.log: not trimmed, left as it was: held open for "
            "writing by PID 42 (binkd)\n",
            FailureLine("my logs/Max.log", report));
  // A fresh report clears the earlier reason, which FailureLine would otherwise append to this
  // case too.
  report = LogReport{};
  report.failed = FailedStep::kTempFile;
  report.temp_name = "logs/00ffffff.tmp";
  report.reason = "Permission denied";
  EXPECT_EQ("velkor: logs/max.log: cannot create the temporary file "
            "logs/00ffffff.tmp: Permission denied\n",
            FailureLine("logs/max.log", report));
  report = LogReport{};
  // With the reason left empty, no second colon follows the step's words.
  report.failed = FailedStep::kNoTimeStamp;
  EXPECT_EQ("velkor: syslog: no time-stamped line: not a caller log?\n",
            FailureLine("syslog", report));
  // A name's control bytes cannot act on a terminal or break the line.
  report = LogReport{};
  report.failed = FailedStep::kNotFound;
  // Escape and newline come out as octal text, \033 and \012, so the only real newline is the one
  // that ends the line.
  EXPECT_EQ("velkor: a\\033[2J\\012b: not found\n",
            FailureLine(std::string("a\x1b[2J\nb"), report));
  // A hint comes after the reason, before the line end.
  report = LogReport{};
  report.failed = FailedStep::kHeld;
  report.reason = "held open for writing by PID 42 (binkd), PID 7 (tail)";
  EXPECT_EQ("velkor: MAX.LOG: not trimmed, left as it was: held open for writing by PID 42 "
            "(binkd), PID 7 (tail) (use --signal)\n",
            FailureLine("MAX.LOG", report, "use --signal"));
  EXPECT_EQ("velkor: no log given\n", CommandLineErrorLine("no log given"));
}

}  // namespace
}  // namespace velkor
