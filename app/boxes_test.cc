/*
 * Checks both boxes byte by byte: first the width and frame of each line, then chosen lines of the
 * usage screen against strings spelled out here, and last that the banner shares its top, version
 * and bottom lines with that screen.
 */
#include "app/boxes.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

TEST(BoxesTest, EveryLineIs79BytesFramedInCodePage437) {
  for (const auto* box : {&BannerLines(), &UsageLines()}) {
    for (const std::string& line : *box) {
      // A fatal check, since front() and back() below need a line that is not empty.
      ASSERT_EQ(79u, line.size()) << line;
      // Where plain char is signed, byte 201 reads as -55 and would never equal 201.
      const unsigned char first = line.front(), last = line.back();
      EXPECT_TRUE(first == 201 || first == 186 || first == 204 || first == 200);
      EXPECT_TRUE(last == 187 || last == 186 || last == 185 || last == 188);
    }
  }
  EXPECT_EQ(4u, BannerLines().size());
  EXPECT_EQ(15u, UsageLines().size());
}

TEST(BoxesTest, LinesStandWhereTheyBelong) {
  const auto& usage = UsageLines();
  EXPECT_EQ(std::string("\xc9") + std::string(77, '\xcd') + "\xbb", usage[0]);
  EXPECT_EQ("\xba  VelKor", usage[1].substr(0, 9));
  EXPECT_EQ("\xba" + std::string(31, ' ') + "Version 2.00" + std::string(34, ' ') + "\xba",
            usage[2]);
  EXPECT_EQ(std::string("\xcc") + std::string(77, '\xcd') + "\xb9", usage[3]);
  // 21 blanks, 33 bytes of text and 23 blanks fill the 77 between the frames.
  EXPECT_EQ("\xba" + std::string(21, ' ') + "Syntax: VelKor <#Days> <Log File>" +
                std::string(23, ' ') + "\xba",
            usage[4]);
  EXPECT_EQ("\xba" + std::string(77, ' ') + "\xba", usage[5]);
  EXPECT_EQ(usage[5], usage[6]);
  EXPECT_EQ(usage[5], usage[13]);
  EXPECT_EQ("\xba" + std::string(14, ' ') +
                "ran VelKor 15, Velkor would only delete 1 day of activity." +
                std::string(5, ' ') + "\xba",
            usage[12]);
  EXPECT_EQ(std::string("\xc8") + std::string(77, '\xcd') + "\xbc", usage[14]);
  EXPECT_EQ(usage[0], BannerLines()[0]);
  EXPECT_EQ(usage[2], BannerLines()[2]);
  EXPECT_EQ(usage[14], BannerLines()[3]);
}

}  // namespace
}  // namespace velkor
