/*
 * Builds the count digit by digit and gives up at the first byte or running total that cannot
 * belong to one.
 */
#include "numbers/plain_count.h"

namespace velkor {

std::optional<int16_t> ReadPlainCount(std::string_view word) {
  if (!word.empty() && word.front() == '+') word.remove_prefix(1);
  if (word.empty()) return std::nullopt;
  int32_t value = 0;
  for (const char c : word) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + (c - '0');
    if (value > INT16_MAX) return std::nullopt;  // also ends the digits early
  }
  // Only a word of zeros, such as "000", gets here with value 0.
  if (value < 1) return std::nullopt;
  return static_cast<int16_t>(value);
}

}  // namespace velkor
