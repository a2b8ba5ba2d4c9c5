#include "numbers/text_to_integer.h"

#include <array>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <string_view>
#include <system_error>
#if !(defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L)
#include <locale.h>  // newlocale
#include <stdlib.h>  // strtod_l

#include <cstdlib>
#endif

#include "errors/error_numbers.h"

namespace velkor {
namespace {

/// Significant digits kept from a decimal number; later ones count as zeros.
constexpr int kKeptDigits = 19;

/// Exponent digits saturate here. The point can move by at most the text's
/// length, so for any text shorter than this an exponent of the cap is far
/// past the double range either way: the cap changes no result and keeps
/// the exponent arithmetic from overflowing.
constexpr int64_t kExponentCap = 1'000'000'000'000'000;

/// Decimal orders of magnitude beyond which the nearest double is settled
/// without parsing: at 10^309 and above it is past the largest finite value,
/// below 10^-324 it is nearer to zero than to the smallest subnormal.
constexpr int64_t kHighestFiniteOrder = 308;
constexpr int64_t kLowestNonZeroOrder = -324;

/// The text cursor shared by both forms.
struct Cursor {
  std::string_view text;
  size_t pos = 0;

  bool AtEnd() const { return pos >= text.size(); }
  char Peek() const { return AtEnd() ? '\0' : text[pos]; }
};

bool IsDecimalDigit(char c) { return c >= '0' && c <= '9'; }

/// Bytes skipped before either form begins.
bool IsLeadingSkip(char c) { return c == ' ' || c == '\t' || c == '\n'; }

/// Bytes that the decimal form ignores wherever they stand.
bool IsIgnoredInDecimal(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

/// Bytes that can begin a number. A type mark after text that begins with
/// anything else is never refused.
bool CanBeginNumber(char c) {
  return c == '+' || c == '-' || c == '.' || c == '&' || IsDecimalDigit(c) ||
         c == 'E' || c == 'e' || c == 'D' || c == 'd';
}

/// True when magnitude * 10^shift is at most `limit`. Exact: the loop stops
/// as soon as the product passes the limit, so a huge shift costs nothing.
bool ScaledFits(uint64_t magnitude, int64_t shift, uint64_t limit) {
  if (magnitude == 0) return true;
  if (magnitude > limit) return false;
  for (int64_t i = 0; i < shift; ++i) {
    if (magnitude > limit / 10) return false;
    magnitude *= 10;
  }
  return true;
}

/// What a scan of the decimal form found.
struct DecimalNumber {
  bool negative = false;
  bool has_digit = false;
  bool has_point = false;
  bool has_exponent = false;
  /// Digits typed after the decimal point, leading and trailing zeros too.
  int64_t fraction_digits = 0;
  /// The first kKeptDigits significant digits, as text and as a value.
  std::array<char, kKeptDigits> kept{};
  int kept_count = 0;
  uint64_t kept_value = 0;
  /// The number equals kept_value * 10^shift * 10^(signed exponent), with
  /// dropped digits taken as zeros.
  int64_t shift = 0;
  bool exponent_negative = false;
  int64_t exponent = 0;  // saturates at kExponentCap
};

void SkipIgnored(Cursor& cursor) {
  while (!cursor.AtEnd() && IsIgnoredInDecimal(cursor.Peek())) ++cursor.pos;
}

/// Scans the decimal form from the cursor; leaves the cursor on the first
/// byte that does not fit, past any ignored bytes.
DecimalNumber ScanDecimal(Cursor& cursor) {
  DecimalNumber number;
  SkipIgnored(cursor);
  if (cursor.Peek() == '+' || cursor.Peek() == '-') {
    number.negative = cursor.Peek() == '-';
    ++cursor.pos;
  }
  for (;;) {
    SkipIgnored(cursor);
    const char c = cursor.Peek();
    if (c == '.' && !number.has_point) {
      number.has_point = true;
      ++cursor.pos;
      continue;
    }
    if (!IsDecimalDigit(c)) break;
    ++cursor.pos;
    number.has_digit = true;
    if (number.has_point) ++number.fraction_digits;
    const bool significant = number.kept_count > 0 || c != '0';
    if (!significant) {
      // A leading zero only moves the point when it stands after it.
      if (number.has_point) --number.shift;
    } else if (number.kept_count < kKeptDigits) {
      number.kept[number.kept_count++] = c;
      number.kept_value =
          number.kept_value * 10 + static_cast<uint64_t>(c - '0');
      if (number.has_point) --number.shift;
    } else if (!number.has_point) {
      // A dropped digit before the point still counts as a zero.
      ++number.shift;
    }
  }
  const char letter = cursor.Peek();
  if (letter == 'E' || letter == 'e' || letter == 'D' || letter == 'd') {
    number.has_exponent = true;
    ++cursor.pos;
    SkipIgnored(cursor);
    if (cursor.Peek() == '+' || cursor.Peek() == '-') {
      number.exponent_negative = cursor.Peek() == '-';
      ++cursor.pos;
    }
    for (;;) {
      SkipIgnored(cursor);
      const char c = cursor.Peek();
      if (!IsDecimalDigit(c)) break;
      ++cursor.pos;
      if (number.exponent < kExponentCap) {
        number.exponent = number.exponent * 10 + (c - '0');
        if (number.exponent > kExponentCap) number.exponent = kExponentCap;
      }
    }
  }
  return number;
}

/// The nearest double of the text "d.ddd...e<order>" from `begin` to `end`
/// (a NUL stands at `end`), subnormal results kept; infinity past the
/// largest double, zero below half the smallest.
double NearestDouble(const char* begin, [[maybe_unused]] const char* end,
                     [[maybe_unused]] int64_t order) {
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
  double value = 0.0;
  if (std::from_chars(begin, end, value).ec == std::errc::result_out_of_range) {
    // from_chars leaves the value alone when it overflows or underflows.
    value = order > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  }
  return value;
#else
  // A C++ library without from_chars for double (libc++ 14, say):
  // strtod_l in the "C" locale rounds as correctly. Its result stands whatever errno says: HUGE_VAL
  // (infinity) on overflow, and on underflow the subnormal or zero nearest
  // to the text, which ERANGE flags too.
  static const locale_t c_locale = newlocale(LC_NUMERIC_MASK, "C", locale_t{});
  // Without a locale object, the program's own locale, which it never sets
  // from "C".
  return c_locale != locale_t{} ? strtod_l(begin, nullptr, c_locale)
                                : std::strtod(begin, nullptr);
#endif
}

/// The nearest double of a scanned decimal number.
double DecimalValue(const DecimalNumber& number) {
  if (number.kept_count == 0) return number.negative ? -0.0 : 0.0;
  const int64_t exponent =
      number.exponent_negative ? -number.exponent : number.exponent;
  // Order of magnitude of the leading digit.
  const int64_t order = number.kept_count - 1 + number.shift + exponent;
  double magnitude;
  if (order > kHighestFiniteOrder) {
    magnitude = std::numeric_limits<double>::infinity();
  } else if (order < kLowestNonZeroOrder) {
    magnitude = 0.0;
  } else {
    // "d.ddd...e<order>": from_chars rounds it correctly to nearest.
    std::array<char, kKeptDigits + 16> buffer{};
    char* out = buffer.data();
    *out++ = number.kept[0];
    *out++ = '.';
    for (int i = 1; i < number.kept_count; ++i) *out++ = number.kept[i];
    *out++ = 'e';
    out = std::to_chars(out, buffer.data() + buffer.size(), order).ptr;
    *out = '\0';
    magnitude = NearestDouble(buffer.data(), out, order);
  }
  return number.negative ? -magnitude : magnitude;
}

/// Whether a type mark after a decimal number is refused.
bool DecimalMarkRefused(char mark, const DecimalNumber& number) {
  const uint64_t int16_limit = number.negative ? 32768 : 32767;
  const uint64_t int32_limit = number.negative ? 2147483648u : 2147483647u;
  const uint64_t int64_limit =
      number.negative ? uint64_t{1} << 63 : (uint64_t{1} << 63) - 1;
  const bool plain_integer =
      number.has_digit && !number.has_point && !number.has_exponent;
  switch (mark) {
    case '%':
      return !(plain_integer &&
               ScaledFits(number.kept_value, number.shift, int16_limit));
    case '&':
      return !(plain_integer &&
               ScaledFits(number.kept_value, number.shift, int32_limit));
    case '@':
      // With at most four fraction digits the shift is at least -4, so the
      // value times 10000 is kept_value * 10^(shift + 4), an integer.
      return number.has_exponent || number.fraction_digits > 4 ||
             !ScaledFits(number.kept_value, number.shift + 4, int64_limit);
    default:
      return false;  // "!", "#" and any other byte
  }
}

/// What a scan of the base form found.
struct BasedNumber {
  bool has_sign = false;
  bool negative = false;
  bool has_digit = false;
  /// The digits' value, kept to its low 32 bits.
  uint32_t low_bits = 0;
  /// The digits' value needed more than 32 bits.
  bool wide = false;
};

int BaseDigit(char c, int base) {
  int digit = -1;
  if (c >= '0' && c <= '9') digit = c - '0';
  if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
  if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
  return digit < base ? digit : -1;
}

/// Scans the base form from the byte after "&"; leaves the cursor on the
/// byte right after the digits.
BasedNumber ScanBased(Cursor& cursor) {
  BasedNumber number;
  int base = 8;
  const char chooser = cursor.Peek();
  if (chooser == 'H' || chooser == 'h') {
    base = 16;
    ++cursor.pos;
  } else if (chooser == 'O' || chooser == 'o') {
    ++cursor.pos;
  }
  if (cursor.Peek() == '+' || cursor.Peek() == '-') {
    number.has_sign = true;
    number.negative = cursor.Peek() == '-';
    ++cursor.pos;
  }
  uint64_t value = 0;
  while (!cursor.AtEnd()) {
    const int digit = BaseDigit(cursor.Peek(), base);
    if (digit < 0) break;
    ++cursor.pos;
    number.has_digit = true;
    value = value * static_cast<uint64_t>(base) + static_cast<uint64_t>(digit);
    if (value > UINT32_MAX) {
      number.wide = true;
      value &= UINT32_MAX;
    }
  }
  number.low_bits = static_cast<uint32_t>(value);
  return number;
}

/// The value of a base-form number.
double BasedValue(const BasedNumber& number) {
  const uint32_t r = number.negative ? 0u - number.low_bits : number.low_bits;
  if ((r >> 16) == 0) return static_cast<int16_t>(static_cast<uint16_t>(r));
  return static_cast<int32_t>(r);
}

/// Whether a type mark after a base-form number is refused.
bool BasedMarkRefused(char mark, const BasedNumber& number, double value) {
  switch (mark) {
    case '%':
      return value < -32768.0 || value > 32767.0;
    case '&': {
      const uint32_t limit = number.negative ? 2147483648u : 2147483647u;
      return number.wide || number.low_bits > limit;
    }
    default:
      return false;  // "!", "#", "@" and any other byte
  }
}

}  // namespace

int ReadNumber(std::string_view text, double* number) {
  Cursor cursor{text};
  while (!cursor.AtEnd() && IsLeadingSkip(cursor.Peek())) ++cursor.pos;
  double value = 0.0;
  bool refused = false;
  if (!cursor.AtEnd() && cursor.Peek() == '&') {
    ++cursor.pos;
    const BasedNumber based = ScanBased(cursor);
    value = BasedValue(based);
    const bool begun = based.has_sign || based.has_digit;
    refused = begun && !cursor.AtEnd() &&
              BasedMarkRefused(cursor.Peek(), based, value);
  } else {
    // The decimal form also passes over CRs here, so the byte checked for
    // beginning a number is the first one that it does not ignore.
    SkipIgnored(cursor);
    const bool begun = !cursor.AtEnd() && CanBeginNumber(cursor.Peek());
    const DecimalNumber decimal = ScanDecimal(cursor);
    value = DecimalValue(decimal);
    refused =
        begun && !cursor.AtEnd() && DecimalMarkRefused(cursor.Peek(), decimal);
  }
  // The mark is looked at before the magnitude: "1E400%" is a type
  // mismatch, "1E400!" an overflow.
  if (refused) return kTypeMismatch;
  if (std::fabs(value) >= DBL_MAX) return kOverflow;
  *number = value;
  return kNoError;
}

int TextToInteger(std::string_view text, int16_t* value) {
  double number = 0.0;
  const int status = ReadNumber(text, &number);
  if (status != kNoError) return status;
  // To the nearest whole number, halves to the even one. The whole part and
  // the fraction are exact, and so is every comparison: the result does not
  // depend on how a C library's round() treats values just below a half.
  double rounded = std::trunc(number);
  const double fraction = std::fabs(number - rounded);
  if (fraction > 0.5 || (fraction == 0.5 && std::fmod(rounded, 2.0) != 0.0))
    rounded += number < 0 ? -1.0 : 1.0;
  if (rounded < -32768.0 || rounded > 32767.0) return kOverflow;
  *value = static_cast<int16_t>(rounded);
  return kNoError;
}

}  // namespace velkor
