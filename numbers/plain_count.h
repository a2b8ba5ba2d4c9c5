#ifndef VELKOR_NUMBERS_PLAIN_COUNT_H_
#define VELKOR_NUMBERS_PLAIN_COUNT_H_

#include <cstdint>
#include <optional>
#include <string_view>

namespace velkor {

/// A count typed as a Unix tool reads one: an optional "+", then decimal
/// digits only, from 1 to 32767. Anything else (a blank, a letter, a comma,
/// a decimal point, an exponent, a sign alone, 0, a value above 32767)
/// gives nothing, so that a slip of the finger is never taken for a number.
std::optional<int16_t> ReadPlainCount(std::string_view word);

}  // namespace velkor

#endif  // VELKOR_NUMBERS_PLAIN_COUNT_H_
