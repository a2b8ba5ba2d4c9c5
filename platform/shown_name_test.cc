/*
 * Checks the escaping in two ways: on chosen names with their expected text, then on all 256
 * single bytes, where the octal digits are read back into a number.
 */
#include "platform/shown_name.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor {
namespace {

TEST(ShownNameTest, KeepsTheNameAndEscapesControlBytes) {
  // Rows with control bytes give their length; without it "z\0z" would end at its zero byte.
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

TEST(ShownNameTest, EveryByteBelowASpaceAndDeleteIsEscaped) {
  for (int byte = 0; byte < 256; ++byte) {
    const std::string shown = ShownName(std::string(1, static_cast<char>(byte)));
    if (byte < 0x20 || byte == 0x7F) {
      // Stops the test here on a wrong size, before the lines below index into the text.
      ASSERT_EQ(4u, shown.size()) << byte;
      EXPECT_EQ('\\', shown[0]);
      // Skips the backslash and reads base 8: "033" is 27 again.
      EXPECT_EQ(byte, std::stoi(shown.substr(1), nullptr, 8));
    } else {
      EXPECT_EQ(std::string(1, static_cast<char>(byte)), shown);
    }
  }
}

}  // namespace
}  // namespace velkor
