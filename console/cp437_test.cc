/*
 * Checks known glyphs by sample, then sweeps all 256 bytes for what a sample cannot show: distinct
 * glyphs and no control characters. The last test covers the ASCII fallback and appending through
 * each glyph set.
 */
#include "console/cp437.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace velkor {
namespace {

TEST(Cp437Test, KnownGlyphs) {
  struct Case {
    uint8_t byte;
    const char* utf8;
  };
  const Case cases[] = {
      {0, " "},     {1, "☺"},   {7, "•"},   {13, "♪"},  {27, "←"},
      {31, "▼"},    {32, " "},  {65, "A"},  {126, "~"}, {127, "⌂"},
      {128, "Ç"},   {154, "Ü"}, {176, "░"}, {185, "╣"}, {186, "║"},
      {187, "╗"},   {188, "╝"}, {200, "╚"}, {201, "╔"}, {204, "╠"},
      {205, "═"},   {225, "ß"}, {227, "π"}, {254, "■"}, {255, "\u00A0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(std::string(Cp437Utf8(c.byte)), c.utf8) << int(c.byte);
  }
}

TEST(Cp437Test, EveryByteHasItsOwnGlyphAndNoneIsAControl) {
  std::set<char32_t> seen;
  for (int b = 0; b < 256; ++b) {
    const char32_t code = Cp437Glyph(static_cast<uint8_t>(b));
    EXPECT_FALSE(code < 0x20 || (code >= 0x7F && code < 0xA0)) << b;
    // Byte 0 stays out of the set because it shares the blank with 32, which would then be
    // reported as a repeat.
    if (b != 0) {
      EXPECT_TRUE(seen.insert(code).second) << "glyph of " << b << " repeats";
    }
    const std::string_view utf8 = Cp437Utf8(static_cast<uint8_t>(b));
    // Stops on an empty view, which the loop below would pass without checking anything.
    ASSERT_GE(utf8.size(), 1u);
    for (const char c : utf8) {
      // Without the cast, bytes from 0x80 up would be negative where char is signed, and fail.
      EXPECT_GE(static_cast<uint8_t>(c), 0x20) << b;
    }
    const uint8_t plain = static_cast<uint8_t>(Cp437Plain(static_cast<uint8_t>(b)));
    EXPECT_FALSE(plain < 0x20 || (plain >= 0x7F && plain < 0xA0)) << b;
    // Bytes 128 to 159 are left out because they are replaced by '?'.
    if ((b >= 32 && b < 127) || b >= 160) {
      EXPECT_EQ(plain, b);
    }
  }
}

TEST(Cp437AsciiTest, BoxLinesBecomeAsciiLinesAndTheRestAQuestionMark) {
  const struct {
    uint8_t byte;
    char ascii;
  } cases[] = {{'A', 'A'}, {' ', ' '}, {'~', '~'}, {201, '+'}, {187, '+'},
               {200, '+'}, {188, '+'}, {204, '+'}, {185, '+'}, {205, '='},
               {186, '|'}, {179, '|'}, {196, '-'}, {218, '+'}, {197, '+'},
               {0, '?'},   {27, '?'},  {127, '?'}, {130, '?'}, {219, '?'},
               {176, '?'}, {255, '?'}};
  for (const auto& c : cases) EXPECT_EQ(c.ascii, Cp437Ascii(c.byte)) << int{c.byte};
  std::string out;
  AppendGlyph(GlyphSet::kAscii, 205, out);
  AppendGlyph(GlyphSet::kPlain, 205, out);
  AppendGlyph(GlyphSet::kUtf8, 205, out);
  // The three forms of 205 in call order: '=', the raw byte 0xCD, then the UTF-8 encoding of
  // 0x2550.
  EXPECT_EQ("=\xcd\xe2\x95\x90", out);
}

}  // namespace
}  // namespace velkor
