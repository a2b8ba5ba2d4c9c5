#include "app/command_line.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(MakeCommandTailTest, Cases) {
  struct Case {
    std::string delivered, tail;
  } cases[] = {
      {"", ""},
      {"    ", ""},
      {"  15 max.log", "15 MAX.LOG"},
      {"\t15", "\t15"},                      // a tab is not skipped
      {"15 log\rrest", "15 LOG"},            // cut at CR
      {std::string("15 a\0b", 6), "15 A"},   // cut at NUL
      {"15 log  \t ", "15 LOG  \t "},        // trailing blanks stay
      {"c:\\bbs\\callers.log", "C:\\BBS\\CALLERS.LOG"},
      {"\xe4\xf6z{", "\xe4\xf6Z{"},          // only a to z change
  };
  for (const Case& c : cases) EXPECT_EQ(c.tail, MakeCommandTail(c.delivered));
}

TEST(SplitCommandTailTest, Cases) {
  struct Case {
    std::string tail, days, log;
  } cases[] = {
      {"15 MAX.LOG", "15", "MAX.LOG"},
      {"15", "15", ""},
      {"15  MAX.LOG", "15", ""},  // the second blank ends the second word
      {"15 MAX.LOG THIRD", "15", "MAX.LOG"},
      {"15 MAX.LOG   ", "15", "MAX.LOG"},
      {"15\tLOG", "15\tLOG", ""},  // a tab is part of a word
      {"1\t5 A", "1\t5", "A"},
  };
  for (const Case& c : cases) {
    CommandWords words = SplitCommandTail(c.tail);
    EXPECT_EQ(c.days, words.DaysText) << c.tail;
    EXPECT_EQ(c.log, words.LogName) << c.tail;
  }
}

}  // namespace
}  // namespace velkor
