#ifndef VELKOR_CONSOLE_CP437_H_
#define VELKOR_CONSOLE_CP437_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace velkor {

/// The Unicode code point of the glyph that the PC shows for a code page 437
/// byte: ASCII for 32 to 126, the PC's symbols for 1 to 31 (27 is an arrow
/// left) and 127 (a house), accented letters, box lines and symbols above.
/// Byte 0 shows as a blank.
char32_t Cp437Glyph(uint8_t byte);

/// The UTF-8 encoding of Cp437Glyph(byte): 1 to 3 bytes, never a control.
std::string_view Cp437Utf8(uint8_t byte);

/// What a terminal that is not UTF-8 is sent for a byte: the byte itself,
/// except the C0 and C1 control bytes and 127, which would reach it as
/// controls and are sent as '?'.
char Cp437Plain(uint8_t byte);

/// What a terminal whose character set is neither UTF-8 nor code page 437
/// (the C locale) is sent for a byte, in ASCII: the byte itself from 32 to
/// 126; for the box lines '|' (vertical), '-' (single horizontal), '='
/// (double horizontal) and '+' (corners and junctions); '?' for every
/// other byte.
char Cp437Ascii(uint8_t byte);

/// The character sets a terminal may show the bytes in.
enum class GlyphSet {
  kUtf8,   // Cp437Utf8
  kPlain,  // Cp437Plain: the terminal's own code page 437 glyphs
  kAscii,  // Cp437Ascii
};

/// Appends what a terminal of `set` is sent for `byte`.
inline void AppendGlyph(GlyphSet set, uint8_t byte, std::string& out) {
  switch (set) {
    case GlyphSet::kUtf8:
      out.append(Cp437Utf8(byte));
      return;
    case GlyphSet::kPlain:
      out.push_back(Cp437Plain(byte));
      return;
    case GlyphSet::kAscii:
      out.push_back(Cp437Ascii(byte));
      return;
  }
}

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CP437_H_
