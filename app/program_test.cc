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

TEST(QuietFailureLineTest, MessageAndReason) {
  EXPECT_EQ("velkor: MAX.LOG not found! (Permission denied)\n",
            QuietFailureLine("MAX.LOG not found!", "Permission denied"));
  EXPECT_EQ("velkor: No file specified!\n", QuietFailureLine("No file specified!", ""));
}

}  // namespace
}  // namespace velkor
