#ifndef VELKOR_CONSOLE_CP437_H_
#define VELKOR_CONSOLE_CP437_H_

#include <cstdint>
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

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CP437_H_
