/*
 * Checks each byte on its own, so the bytes of a multi-byte character, being above 127, pass
 * unchanged.
 */
#include "platform/shown_name.h"

namespace velkor {

std::string ShownName(std::string_view name) {
  std::string shown;
  shown.reserve(name.size());
  for (const char c : name) {
    // Plain char may be signed, and bytes above 127 would then count as below 32.
    const auto byte = static_cast<unsigned char>(c);
    if (byte >= 32 && byte != 127) {
      shown.push_back(c);
      continue;
    }
    shown.push_back('\\');
    // Splits the byte into 2, 3 and 3 bits: 27 gives 0, 3, 3.
    shown.push_back(static_cast<char>('0' + (byte >> 6)));
    shown.push_back(static_cast<char>('0' + ((byte >> 3) & 7)));
    shown.push_back(static_cast<char>('0' + (byte & 7)));
  }
  return shown;
}

}  // namespace velkor
