/*
 * Checks the time-stamp test and the day-change rule at their edges; CountDays feeds a whole list
 * to one DayMarker, so the expected numbers depend on the order of the lines as well as on their
 * marks.
 */
#include "trim/day_rule.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velkor {
namespace {

TEST(DayRuleTest, TimeStampNeedsColonsAt12And15) {
  EXPECT_TRUE(HasTimeStamp("+  3 Dec 04:25:41 MAX  CONNECT"));
  EXPECT_TRUE(HasTimeStamp("xxxxxxxxxxx:xx:"));  // exactly 15 bytes
  EXPECT_FALSE(HasTimeStamp("xxxxxxxxxxx:xx"));  // 14 bytes
  EXPECT_FALSE(HasTimeStamp("xxxxxxxxxxx:xxxx"));  // the first colon only
  EXPECT_FALSE(HasTimeStamp("xxxxxxxxxxxxxx:x"));  // the second colon only
  EXPECT_FALSE(HasTimeStamp("1 22.02.42  Start of something long"));
  EXPECT_FALSE(HasTimeStamp(""));
  EXPECT_EQ('3', DayMark("+  3 Dec 04:25:41 MAX"));
}

int CountDays(const std::vector<std::string>& lines) {
  DayMarker marker;
  int days = 0;
  for (const std::string& line : lines) days += marker.StartsNewDay(line);
  return days;
}

// `day` must be two characters: they fill positions 3 and 4, which makes the second one the mark
// and puts the colons at 12 and 15.
std::string Stamped(const std::string& day) {
  return "+ " + day + " Dec 10:00:00 MAX  x";
}

TEST(DayRuleTest, DayChangeRule) {
  EXPECT_EQ(0, CountDays({}));
  EXPECT_EQ(0, CountDays({"no time stamp", ""}));
  EXPECT_EQ(3, CountDays({Stamped(" 1"), Stamped(" 2"), Stamped(" 1")}));
  // Day 03 then day 13: the same byte at position 4, one caller day.
  EXPECT_EQ(1, CountDays({Stamped("03"), Stamped("13")}));
  // Unstamped lines leave the marker as it is, so the second day 1 goes on with the first.
  EXPECT_EQ(2, CountDays({Stamped(" 1"), "continuation", "", Stamped(" 1"),
                          Stamped(" 2")}));
}

}  // namespace
}  // namespace velkor
