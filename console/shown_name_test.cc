/*
 * Feeds ShownName a table of names and checks that bytes below 32 and byte 127 come back as a
 * backslash and three octal digits, while printable text, backslashes and bytes above 127 pass
 * unchanged.
 */
#include "app/shown_name.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(ShownNameTest, KeepsTheNameAndEscapesControlBytes) {
  const struct {
    std::string name, shown;
  } cases[] = {
      {"max.log", "max.log"},
      {"my logs/Max.Log", "my logs/Max.Log"},
      {"C:\\BBS\\MAX.LOG", "C:\\BBS\\MAX.LOG"},
      {std::string("a\x1b[2Jb", 6), "a\\033[2Jb"},
      {std::string("new\nline\r\t", 10), "new\\012line\\015\\011"},
      {std::string("\x7f\x01", 2), "\\177\\001"},
      {std::string("z\0z", 3), "z\\000z"},
      {"caf\xc3\xa9", "caf\xc3\xa9"},  // bytes above 127 are the name's own
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, ShownName(c.name)) << c.shown;
}

}  // namespace
}  // namespace velkor
