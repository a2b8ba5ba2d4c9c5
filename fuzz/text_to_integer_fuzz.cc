// libFuzzer target for TextToInteger: any byte string must convert without
// undefined behaviour, within the documented statuses, leaving the target
// untouched on failure, and agreeing with ReadNumber and with from_chars.

#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "numbers/text_to_integer.h"
#include "errors/error_numbers.h"

namespace {

void Check(bool condition) {
  if (!condition) std::abort();
}

/// True for 1 to 5 decimal digits, optionally after a "-": texts whose value
/// from_chars gives directly.
bool IsShortDecimalInteger(std::string_view text) {
  std::string_view digits = text;
  if (!digits.empty() && digits.front() == '-') digits.remove_prefix(1);
  if (digits.empty() || digits.size() > 5) return false;
  for (char c : digits) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  // Two different starting values: a failure must leave each one alone.
  int16_t first = 11111;
  int16_t second = -22222;
  const int status = velkor::TextToInteger(text, &first);
  Check(velkor::TextToInteger(text, &second) == status);
  Check(status == velkor::kNoError || status == velkor::kOverflow ||
        status == velkor::kTypeMismatch);
  if (status != velkor::kNoError) {
    Check(first == 11111 && second == -22222);
  } else {
    Check(first == second);
  }

  // The integer is the reading rounded to nearest, or an overflow.
  double number = 0.5;
  const int read_status = velkor::ReadNumber(text, &number);
  if (read_status != velkor::kNoError) {
    Check(number == 0.5);
    Check(status == read_status);
  } else if (status == velkor::kNoError) {
    Check(std::isfinite(number));
    Check(std::fabs(number - first) <= 0.5);
  } else {
    Check(status == velkor::kOverflow);
    Check(!(number > -32768.5 && number < 32767.5));
  }

  if (IsShortDecimalInteger(text)) {
    int expected = 0;
    const auto parsed =
        std::from_chars(text.data(), text.data() + text.size(), expected);
    Check(parsed.ec == std::errc());
    if (expected >= -32768 && expected <= 32767) {
      Check(status == velkor::kNoError && first == expected);
    } else {
      Check(status == velkor::kOverflow);
    }
  }
  return 0;
}
