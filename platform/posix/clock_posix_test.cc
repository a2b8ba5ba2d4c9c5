/*
 * Checks the clock reading twice: with both system calls replaced by fixed answers, for exact
 * values, and against the real clock, where only the ranges can be known.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>

#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

// Passes the row's value to the replaced call, whose lambda captures nothing and so cannot hold
// it.
long g_nanoseconds = 0;

struct HundredthCase {
  long nanoseconds;
  int hundredth;
};

class ClockTest : public testing::TestWithParam<HundredthCase> {};

TEST_P(ClockTest, GivesLocalTimeAndTruncatedHundredths) {
  // The replacements must not outlast this test, as the one on the real clock needs the real
  // calls.
  SyscallOverride restore;
  g_nanoseconds = GetParam().nanoseconds;
  Syscalls().clock_gettime = [](clockid_t, struct timespec* now) {
    now->tv_sec = 1000;
    now->tv_nsec = g_nanoseconds;
    return 0;
  };
  Syscalls().localtime_r = [](const time_t* when, struct tm* result) {
    EXPECT_EQ(1000, *when);
    *result = tm{};
    result->tm_hour = 23;
    result->tm_min = 59;
    result->tm_sec = 59;
    return result;
  };
  const ClockReading reading = ReadClock();
  EXPECT_EQ(23, reading.hour);
  EXPECT_EQ(59, reading.minute);
  EXPECT_EQ(59, reading.second);
  EXPECT_EQ(GetParam().hundredth, reading.hundredth);
}

// The values on both sides of 10,000,000 show that a part of a hundredth is dropped, not rounded.
INSTANTIATE_TEST_SUITE_P(Table, ClockTest,
                         testing::Values(HundredthCase{0, 0},
                                         HundredthCase{9'999'999, 0},
                                         HundredthCase{10'000'000, 1},
                                         HundredthCase{500'000'000, 50},
                                         HundredthCase{999'999'999, 99}));

TEST(ClockRealTest, ReadsFieldsInRange) {
  const ClockReading reading = ReadClock();
  EXPECT_GE(reading.hour, 0);
  EXPECT_LE(reading.hour, 23);
  EXPECT_GE(reading.minute, 0);
  EXPECT_LE(reading.minute, 59);
  EXPECT_GE(reading.second, 0);
  EXPECT_LE(reading.second, 59);
  EXPECT_GE(reading.hundredth, 0);
  EXPECT_LE(reading.hundredth, 99);
}

}  // namespace
}  // namespace velkor::host::posix
