/*
 * Tests ReadClock against planted times, then against the real clock, where the values can be
 * checked for range but not foretold.
 */
#include "platform/clock.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// The planted time; it is a global because the lambda that reads it captures nothing.
SYSTEMTIME g_now;

TEST(ClockWin32Test, LocalTimeToTheHundredth) {
  // Comes before the table is changed, so that the real call is what gets put back for the next
  // test.
  SyscallOverride restore;
  Syscalls().GetLocalTime = [](LPSYSTEMTIME now) { *now = g_now; };
  struct Case {
    WORD hour, minute, second, milliseconds;
    int hundredth;
  };
  // The milliseconds show the cut: 505 gives 50 and 9 gives 0.
  const Case cases[] = {
      {0, 0, 0, 0, 0}, {23, 59, 59, 999, 99}, {12, 30, 15, 505, 50}, {7, 5, 9, 9, 0},
  };
  for (const Case& c : cases) {
    g_now = SYSTEMTIME{};
    g_now.wHour = c.hour;
    g_now.wMinute = c.minute;
    g_now.wSecond = c.second;
    g_now.wMilliseconds = c.milliseconds;
    const ClockReading reading = ReadClock();
    EXPECT_EQ(c.hour, reading.hour);
    EXPECT_EQ(c.minute, reading.minute);
    EXPECT_EQ(c.second, reading.second);
    EXPECT_EQ(c.hundredth, reading.hundredth);
  }
}

TEST(ClockWin32Test, TheRealClockGivesATimeOfDay) {
  const ClockReading reading = ReadClock();
  EXPECT_GE(reading.hour, 0);
  EXPECT_LE(reading.hour, 23);
  EXPECT_LE(reading.minute, 59);
  EXPECT_LE(reading.second, 59);
  EXPECT_LE(reading.hundredth, 99);
}

}  // namespace
}  // namespace velkor::host::win32
