#include "errors/error_trap.h"

#include <gtest/gtest.h>

#include "errors/error_numbers.h"

namespace velkor {
namespace {

// A source that knows the cause of one number only, as a host knows that of
// the failure it met last.
FailureCause CauseOfAccessErrors(int error_number) {
  if (error_number != kPathFileAccessError) return {};
  return FailureCause{13, "held open for writing by another process"};
}

TEST(ErrorTrapTest, TakesTheSourcesCauseForTheNumberItRecords) {
  ErrorTrap trap(CauseOfAccessErrors);
  EXPECT_FALSE(trap.Ok(kPathFileAccessError));
  EXPECT_EQ(kPathFileAccessError, trap.LastError());
  EXPECT_EQ(13, trap.LastCause().host_code);
  EXPECT_EQ("held open for writing by another process", trap.LastCause().own_reason);
  // A later failure that the source knows nothing of has no cause: the
  // earlier one's does not stay with it.
  trap.Record(kDeviceIoError);
  EXPECT_EQ(kDeviceIoError, trap.LastError());
  EXPECT_TRUE(trap.LastCause().Empty());
  EXPECT_EQ(2, trap.Failures());
}

TEST(ErrorTrapTest, KeepsAGivenCauseAndForgetsItOnClear) {
  ErrorTrap trap(CauseOfAccessErrors);
  // A cause passed on from another trap is kept as given, even for a number
  // whose cause the source would tell otherwise.
  trap.Record(kPathFileAccessError, FailureCause{5, ""});
  EXPECT_EQ(5, trap.LastCause().host_code);
  EXPECT_EQ("", trap.LastCause().own_reason);
  trap.Clear();
  EXPECT_EQ(kNoError, trap.LastError());
  EXPECT_TRUE(trap.LastCause().Empty());
  EXPECT_EQ(1, trap.Failures());
}

TEST(ErrorTrapTest, ATrapWithoutASourceKeepsNumbersOnly) {
  ErrorTrap trap;
  EXPECT_EQ(nullptr, trap.CauseSource());
  EXPECT_TRUE(trap.Ok(kNoError));
  EXPECT_FALSE(trap.Ok(kPathFileAccessError));
  EXPECT_EQ(kPathFileAccessError, trap.LastError());
  EXPECT_TRUE(trap.LastCause().Empty());
}

}  // namespace
}  // namespace velkor
