/*
 * Checks VisibleName against a table of whole names, then against each of the 256 byte values
 * alone, reading the octal digits back as a number.
 */
#include "console/visible_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor {
namespace {

TEST(VisibleNameTest, ControlBytesBecomeThreeOctalDigits) {
  // std::string rather than a char pointer, so that a name holding only a NUL keeps its length of
  // 1.
  const struct {
    std::string name;
    std::string shown;
  } cases[] = {
      {"", ""},
      {"C:\\BBS\\MAX.LOG", "C:\\BBS\\MAX.LOG"},  // the backslash stays
      {std::string("\x1b]0;owned\x07", 10), "\\033]0;owned\\007"},
      {std::string("\0", 1), "\\000"},
      {"\x01\x1f \x7f~", "\\001\\037 \\177~"},
      {"a\tb\r\nc", "a\\011b\\015\\012c"},
      // Code page 437 glyphs above 0x7F are no controls of the stream.
      {"\x80\x9b\xff", "\x80\x9b\xff"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, VisibleName(c.name)) << c.shown;
}

TEST(VisibleNameTest, EveryByteBelowASpaceAndDeleteIsEscaped) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = VisibleName(std::string(1, static_cast<char>(byte)));
    if (byte < 0x20 || byte == 0x7F) {
      // Ends the test on a wrong length, because std::stoi below throws when it finds no digits.
      ASSERT_EQ(4u, shown.size()) << byte;
      EXPECT_EQ(byte, std::stoi(shown.substr(1), nullptr, 8));
    } else {
      EXPECT_EQ(std::string(1, static_cast<char>(byte)), shown);
    }
  }
}

}  // namespace
}  // namespace velkor
