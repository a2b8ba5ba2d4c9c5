/*
 * Checks three functions that depend only on their arguments against literal results, so no clock
 * or file is touched.
 */
#include "trim/temp_name.h"

#include <gtest/gtest.h>

#include <set>

namespace velkor {
namespace {

TEST(TempNameTest, WorkedNames) {
  EXPECT_EQ("00ffffff.tmp", TempBaseName(0));
  EXPECT_EQ("113533ff.tmp", TempBaseName(1));
  EXPECT_EQ("11305330.tmp", TempBaseName(10));
  // 113 * 59 = 6667 and 533 * 59 = 31447 join to nine digits, and the cut to eight drops the final
  // 7.
  EXPECT_EQ("66673144.tmp", TempBaseName(59));
  // The cut could make two seconds share a name; the set's size shows that none do.
  std::set<std::string> names;
  for (int s = 0; s < 60; ++s) names.insert(TempBaseName(s));
  EXPECT_EQ(60u, names.size());
}

TEST(TempNameTest, LogDirectory) {
  EXPECT_EQ("C:\\BBS\\", LogDirectory("C:\\BBS\\MAX.LOG"));
  // No backslash is added after the colon, which would turn a drive-relative name into one at the
  // root.
  EXPECT_EQ("C:", LogDirectory("C:MAX.LOG"));
  EXPECT_EQ(".\\", LogDirectory("MAX.LOG"));
  EXPECT_EQ("/SRV/BBS/", LogDirectory("/SRV/BBS/MAX.LOG"));
  EXPECT_EQ("LOGS/", LogDirectory("LOGS/MAX.LOG"));
}

TEST(TempNameTest, TimeOfDayRoundsToTheNearestSecond) {
  // Clocks list hour, minute, second, hundredth: 49 and 50 straddle the rounding point.
  struct Case {
    host::ClockReading clock;
    const char* text;
  } cases[] = {
      {{9, 5, 7, 49}, "09:05:07"},
      {{9, 5, 7, 50}, "09:05:08"},
      {{9, 5, 59, 50}, "09:06:00"},
      {{9, 59, 59, 99}, "10:00:00"},
      {{23, 59, 59, 50}, "24:00:00"},
      {{0, 0, 0, 0}, "00:00:00"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.text, TimeOfDay(c.clock));
}

}  // namespace
}  // namespace velkor
