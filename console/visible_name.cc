/*
 * Builds the shown name in one pass, either copying a byte or spelling it in octal.
 */
#include "console/visible_name.h"

#include <cstdint>

namespace velkor {

std::string VisibleName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    // Unsigned, since where char is signed, bytes from 0x80 up would compare below 0x20.
    const auto byte = static_cast<uint8_t>(c);
    if (byte >= 0x20 && byte != 0x7F) {
      shown += c;
      continue;
    }
    shown += '\\';
    shown += static_cast<char>('0' + (byte >> 6));
    shown += static_cast<char>('0' + ((byte >> 3) & 7));
    shown += static_cast<char>('0' + (byte & 7));
  }
  return shown;
}

}  // namespace velkor
