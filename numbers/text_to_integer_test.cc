/*
 * Runs TextToInteger and ReadNumber over tables of texts and compares status and stored value row
 * by row. Most integer tables go through ExpectConversions, which also checks that a failed
 * conversion leaves its target alone. The ReadNumber tests look at the double before it is
 * rounded, where the 19th digit and subnormal results can still be told apart. The last test
 * builds very long texts to stress digit dropping and exponent saturation.
 */
#include "numbers/text_to_integer.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "errors/error_numbers.h"

namespace velkor {
namespace {

using namespace std::string_view_literals;

/// The value a failed conversion must leave untouched.
constexpr int16_t kUntouched = 12345;

// The text is a view, so a row must point at storage that outlives the loop, as string literals
// do.
struct IntegerCase {
  std::string_view text;
  int status;
  int16_t value;  // expected when status is 0
};

// Spells tab, LF, CR and NUL as escapes, so that a failure message shows which of them the text
// held.
std::string Printable(std::string_view text) {
  std::string out;
  for (char c : text) {
    if (c == '\t') {
      out += "\\t";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\0') {
      out += "\\0";
    } else {
      out += c;
    }
  }
  return out;
}

void ExpectConversions(std::span<const IntegerCase> cases) {
  for (const IntegerCase& c : cases) {
    // Set afresh for each row. No table expects 12345 as a result, so a success that stores
    // nothing fails as surely as an error that stores something.
    int16_t value = kUntouched;
    const int status = TextToInteger(c.text, &value);
    EXPECT_EQ(status, c.status) << "text \"" << Printable(c.text) << "\"";
    EXPECT_EQ(value, c.status == kNoError ? c.value : kUntouched)
        << "text \"" << Printable(c.text) << "\"";
  }
}

// "40000" and "1E400" overflow at different places: the first reads well and fails the 16-bit
// range after rounding, the second is already infinite in ReadNumber. "&HFFFF" fits in 16 bits and
// reads -1, while "&H10000" reads 65536.
TEST(TextToIntegerTest, DaysExamples) {
  const IntegerCase cases[] = {
      {"0", kNoError, 0},           {"-3", kNoError, -3},
      {"0.5", kNoError, 0},         {"ABC", kNoError, 0},
      {"40000", kOverflow, 0},      {"1E400", kOverflow, 0},
      {"1.5%", kTypeMismatch, 0},   {"0.51", kNoError, 1},
      {"1.5", kNoError, 2},         {"+2", kNoError, 2},
      {"2.5", kNoError, 2},         {"15%", kNoError, 15},
      {"2E1", kNoError, 20},        {"2D1", kNoError, 20},
      {"&H1E", kNoError, 30},       {"&O17", kNoError, 15},
      {"&17", kNoError, 15},        {"&HFFFF", kNoError, -1},
      {"&H8000", kNoError, -32768}, {"&H10000", kOverflow, 0},
      {"32767.5", kOverflow, 0},    {"07", kNoError, 7},
      {"59", kNoError, 59},
  };
  ExpectConversions(cases);
}

TEST(TextToIntegerTest, BlanksTabsAndLineEnds) {
  const IntegerCase cases[] = {
      {"1 5", kNoError, 15},
      {"- 7", kNoError, -7},
      {"1\t5", kNoError, 15},
      {"\t15", kNoError, 15},
      {" \t\n 42", kNoError, 42},
      {"1\r\n2", kNoError, 12},
      {"\r9", kNoError, 9},
      {"15\tLOG", kNoError, 15},
      {"1 . 5", kNoError, 2},
      {"1 E - 1", kNoError, 0},
      {"150 e - 1", kNoError, 15},
      {"15 %", kNoError, 15},
      {"1.5 %", kTypeMismatch, 0},
      // Only those four bytes are ignored: NUL ends the number.
      {"1\0005"sv, kNoError, 1},  // "1", NUL, "5"
      {"", kNoError, 0},
      {"   ", kNoError, 0},
  };
  ExpectConversions(cases);
}

// In "..5" the second point stops the scan before any digit, so the reading is 0. In "1E+-2" the
// exponent takes one sign, finds no digit and stays 0, which leaves 1.
TEST(TextToIntegerTest, ReadingStopsAtFirstByteThatDoesNotFit) {
  const IntegerCase cases[] = {
      {"1.2.3", kNoError, 1},  {"..5", kNoError, 0},   {"+-1", kNoError, 0},
      {"1-2", kNoError, 1},    {"12AB", kNoError, 12}, {"1E2.5", kNoError, 100},
      {"1E1E1", kNoError, 10}, {"1E+-2", kNoError, 1}, {"-", kNoError, 0},
      {".", kNoError, 0},      {"+.5", kNoError, 0},   {"-.51", kNoError, -1},
  };
  ExpectConversions(cases);
}

// Adding 0.5 and truncating would turn 0.49999999999999994 into 1, since that sum rounds up to
// 1.0. The range applies to the rounded value: -32768.5 goes to the even -32768 and fits,
// -32768.51 goes to -32769 and does not.
TEST(TextToIntegerTest, RoundsHalvesToEven) {
  const IntegerCase cases[] = {
      {"0.5", kNoError, 0},
      {"1.5", kNoError, 2},
      {"2.5", kNoError, 2},
      {"3.5", kNoError, 4},
      {"-0.5", kNoError, 0},
      {"-1.5", kNoError, -2},
      {"-2.5", kNoError, -2},
      {"-3.5", kNoError, -4},
      {"0.49999999999999994", kNoError, 0},
      {"0.5000000000000001", kNoError, 1},
      {"-1.4999999999999998", kNoError, -1},
      {"32766.5", kNoError, 32766},
      {"32767.49", kNoError, 32767},
      {"-32768.5", kNoError, -32768},
      {"-32768.51", kOverflow, 0},
      {"32767", kNoError, 32767},
      {"-32768", kNoError, -32768},
      {"32768", kOverflow, 0},
      {"-32769", kOverflow, 0},
  };
  ExpectConversions(cases);
}

// Without a significant digit the exponent is never applied, so "D5" and "0E99999999999" read 0.
// "1E308" is still a finite reading and overflows only as a 16-bit integer;
// "1.7976931348623157E308" is the largest double, which ReadNumber itself refuses.
TEST(TextToIntegerTest, Exponents) {
  const IntegerCase cases[] = {
      {"2E+1", kNoError, 20},
      {"2e1", kNoError, 20},
      {"2d1", kNoError, 20},
      {"2D+01", kNoError, 20},
      {"25E-1", kNoError, 2},
      {"35D-1", kNoError, 4},
      {"2E-1", kNoError, 0},
      {"1E", kNoError, 1},
      {"1E+", kNoError, 1},
      {"1E-", kNoError, 1},
      {"E", kNoError, 0},
      {"D5", kNoError, 0},
      {"e5", kNoError, 0},
      {"-E5", kNoError, 0},
      {".E5", kNoError, 0},
      {"1E4", kNoError, 10000},
      {"1E5", kOverflow, 0},
      {"-3.2768E4", kNoError, -32768},
      {"1E-400", kNoError, 0},
      {"1E99999999999", kOverflow, 0},
      {"-1E99999999999", kOverflow, 0},
      {"1E-99999999999", kNoError, 0},
      {"0E99999999999", kNoError, 0},
      {"1E308", kOverflow, 0},
      {"1.7976931348623157E308", kOverflow, 0},
      {"1.7976931348623156E308", kOverflow, 0},
  };
  ExpectConversions(cases);
}

// A minus negates the 32-bit pattern before its upper half is looked at. "&H-8000" becomes
// FFFF8000, which is -32768; "&H-FFFF" becomes FFFF0001, which is -65535 and overflows, although
// "&HFFFF" reads -1.
TEST(TextToIntegerTest, BaseForms) {
  const IntegerCase cases[] = {
      {"&h1e", kNoError, 30},
      {"&o17", kNoError, 15},
      {"&H7FFF", kNoError, 32767},
      {"&H-1", kNoError, -1},
      {"&H+1F", kNoError, 31},
      {"&-17", kNoError, -15},
      {"&H-8000", kNoError, -32768},
      {"&H-8001", kOverflow, 0},
      {"&H-FFFF", kOverflow, 0},
      // Upper 16 bits set: read as a signed 32-bit number.
      {"&HFFFFFFFF", kNoError, -1},
      {"&HFFFF8000", kNoError, -32768},
      {"&H7FFFFFFF", kOverflow, 0},
      {"&18", kNoError, 1},
      {"&O8", kNoError, 0},
      {"&H1G", kNoError, 1},
      {"&H1.5", kNoError, 1},
      // Nothing is skipped inside the base form.
      {"&H 1", kNoError, 0},
      {"&H1 0", kNoError, 1},
      {" &H10", kNoError, 16},
      {"\t\n&H10", kNoError, 16},
      {"&", kNoError, 0},
      {"&H", kNoError, 0},
      {"&O", kNoError, 0},
      {"&H-", kNoError, 0},
      {"&HFFFFFFFFFFFF", kNoError, -1},  // low 32 bits kept
      {"&H100000010", kNoError, 16},
  };
  ExpectConversions(cases);
}

// A passed mark does not promise a result: "40000&" fits 32 bits and then overflows 16. For "@"
// the digits are scaled as an integer, so 922337203685477.5807 becomes 9223372036854775807,
// exactly the limit, and one more is accepted only after a minus. "1.00000@" fails on its five
// typed fraction digits, whatever their value. In "-&H10" the sign selects the decimal form, so
// "&" is a mark after a number without digits.
TEST(TextToIntegerTest, TypeMarksInDecimalForm) {
  const IntegerCase cases[] = {
      // "!" and "#": never refused.
      {"1.5!", kNoError, 2},
      {"1E4!", kNoError, 10000},
      {"2.5#", kNoError, 2},
      {"-#", kNoError, 0},
      {"1E400!", kOverflow, 0},
      // "%": a plain integer in the 16-bit range.
      {"15%", kNoError, 15},
      {"-0%", kNoError, 0},
      {"32767%", kNoError, 32767},
      {"-32768%", kNoError, -32768},
      {"32768%", kTypeMismatch, 0},
      {"-32769%", kTypeMismatch, 0},
      {"0000000000000000000000012%", kNoError, 12},
      {"12345678901234567890%", kTypeMismatch, 0},
      {"15.%", kTypeMismatch, 0},
      {".5%", kTypeMismatch, 0},
      {"1E1%", kTypeMismatch, 0},
      {"1E%", kTypeMismatch, 0},
      {"-%", kTypeMismatch, 0},
      {".%", kTypeMismatch, 0},
      {"E%", kTypeMismatch, 0},
      // The refusal is reported before the overflow of the reading.
      {"1E400%", kTypeMismatch, 0},
      // "&": a plain integer in the 32-bit range.
      {"15&", kNoError, 15},
      {"15 &H", kNoError, 15},
      {"40000&", kOverflow, 0},
      {"2147483647&", kOverflow, 0},
      {"-2147483648&", kOverflow, 0},
      {"2147483648&", kTypeMismatch, 0},
      {"-2147483649&", kTypeMismatch, 0},
      {"1.0&", kTypeMismatch, 0},
      {"1D0&", kTypeMismatch, 0},
      {"-&H10", kTypeMismatch, 0},
      // "@": no exponent, at most four fraction digits, value * 10000 in
      // the 64-bit range.
      {"2.5@", kNoError, 2},
      {"1.2345@", kNoError, 1},
      {"-@", kNoError, 0},
      {"1.23456@", kTypeMismatch, 0},
      {"1.00000@", kTypeMismatch, 0},
      {"1E0@", kTypeMismatch, 0},
      {"922337203685477.5807@", kOverflow, 0},
      {"922337203685477.5808@", kTypeMismatch, 0},
      {"-922337203685477.5808@", kOverflow, 0},
      {"-922337203685477.5809@", kTypeMismatch, 0},
      {"10000000000000000000000@", kTypeMismatch, 0},
      // After text that can begin no number a mark is never refused.
      {"%", kNoError, 0},
      {"@", kNoError, 0},
      {"ABC%", kNoError, 0},
      {"X&", kNoError, 0},
      // A line end is ignored before the number, so "&" is its first byte.
      {"\r&H10", kTypeMismatch, 0},
  };
  ExpectConversions(cases);
}

// "%" judges the value read, "&" the digits as typed. "&HFFFFFFFF" reads -1, yet "&" refuses it
// because its digits are worth 4294967295. In "&H10000 %" the byte after the digits is a blank, so
// no mark is seen and 65536 overflows instead.
TEST(TextToIntegerTest, TypeMarksInBaseForm) {
  const IntegerCase cases[] = {
      {"&HFFFF!", kNoError, -1},
      {"&H10#", kNoError, 16},
      {"&H10@", kNoError, 16},
      // "%": the value read lies in the 16-bit range.
      {"&HFFFF%", kNoError, -1},
      {"&H8000%", kNoError, -32768},
      {"&H-8000%", kNoError, -32768},
      {"&H10000%", kTypeMismatch, 0},
      {"&H-8001%", kTypeMismatch, 0},
      {"&O17%", kNoError, 15},
      // "&": the digits' value with its sign lies in the 32-bit range.
      {"&HFFFF&", kNoError, -1},
      {"&H7FFFFFFF&", kOverflow, 0},
      {"&H-80000000&", kOverflow, 0},
      {"&H80000000&", kTypeMismatch, 0},
      {"&H-80000001&", kTypeMismatch, 0},
      {"&HFFFFFFFF&", kTypeMismatch, 0},
      {"&H100000000&", kTypeMismatch, 0},
      {"&O17&", kNoError, 15},
      // Without sign and digit the mark is never refused.
      {"&H%", kNoError, 0},
      {"&%", kNoError, 0},
      {"&O&", kNoError, 0},
      // The mark must follow the digits directly.
      {"&H10000 %", kOverflow, 0},
  };
  ExpectConversions(cases);
}

// There is no status here, because each row must read without error.
struct NumberCase {
  std::string_view text;
  double value;
};

// Half the smallest subnormal is about 2.47E-324, so 2.4E-324 falls to zero and 2.5E-324 rises to
// that subnormal. The double just below DBL_MAX is the largest reading accepted.
TEST(ReadNumberTest, KeepsNineteenSignificantDigits) {
  const NumberCase cases[] = {
      // 2^53 + 1 lies halfway between two doubles and goes to the even one;
      // a 20th digit does not count, a 19th one does.
      {"9007199254740993", 9007199254740992.0},
      {"9007199254740993.0001", 9007199254740992.0},
      {"9007199254740993.001", 9007199254740994.0},
      // 25 digits whose first 19 are a halfway point between two doubles.
      {"1208925819617935360000001", 1208925819617935225782272.0},
      {"0.00000000000000000000123", 1.23e-21},
      {"000000000000000000000000000001.5", 1.5},
      {"12345678901234567890123456789E-28", 1.2345678901234567890},
      {"1E-400", 0.0},
      {"4.9406564584124654E-324", 4.9406564584124654e-324},
      {"3E-324", 4.9406564584124654e-324},
      {"2.4E-324", 0.0},
      {"2.5E-324", 4.9406564584124654e-324},
      {"1E-310", 1e-310},
      {"2.2250738585072009E-308", 2.2250738585072009e-308},
      {"1E308", 1e308},
      {"-1E308", -1e308},
      {"1.7976931348623156E308", std::nextafter(DBL_MAX, 0.0)},
      {"&H10000", 65536.0},
      {"&HFFFF", -1.0},
      {"&H-1", -1.0},
  };
  for (const NumberCase& c : cases) {
    double value = -7.0;
    EXPECT_EQ(ReadNumber(c.text, &value), kNoError) << c.text;
    // An exact comparison: a result one unit off in the last place is a failure.
    EXPECT_EQ(value, c.value) << c.text;
  }
}

// The limit is inclusive, so DBL_MAX itself overflows, and so does "1.7976931348623158E308", which
// rounds to it. "1E309" is settled by its order of magnitude without parsing.
TEST(ReadNumberTest, OverflowsAtTheLargestFiniteDouble) {
  const std::string_view cases[] = {
      "1.7976931348623157E308",
      "-1.7976931348623157E308",
      "1.79769313486231570000000001E308",
      "1.7976931348623158E308",
      "1E309",
      "1E99999999999",
  };
  for (std::string_view text : cases) {
    double value = -7.0;
    EXPECT_EQ(ReadNumber(text, &value), kOverflow) << text;
    EXPECT_EQ(value, -7.0) << text;
  }
}

// "1" and 100000 zeros keep 19 digits and a shift of 99982; with E-100000 the leading digit's
// order is 18 + 99982 - 100000 = 0, giving 1. The long runs of "F" keep all low 32 bits set, hence
// -1, while the wide flag still makes "&" refuse them.
TEST(TextToIntegerTest, LongTexts) {
  constexpr size_t kLength = 100000;
  const std::string zeros(kLength, '0');
  const struct {
    // Owns its text, since the rows are joined at run time.
    std::string text;
    int status;
    int16_t value;
  } cases[] = {
      {"1" + zeros, kOverflow, 0},
      {"1" + zeros + "%", kTypeMismatch, 0},
      {"1" + zeros + "@", kTypeMismatch, 0},
      {"1" + zeros + "E-100000", kNoError, 1},
      {"0." + zeros + "5E100001", kNoError, 5},
      {"0." + zeros + "1", kNoError, 0},
      {zeros + "12%", kNoError, 12},
      {"1E" + zeros + "3", kNoError, 1000},
      {"1E-" + zeros + "3", kNoError, 0},
      {"5E" + std::string(kLength, '9'), kOverflow, 0},
      {"5E-" + std::string(kLength, '9'), kNoError, 0},
      {std::string(kLength, '7'), kOverflow, 0},
      {std::string(kLength, ' ') + "7", kNoError, 7},
      {"7" + std::string(kLength, '\t') + "%", kNoError, 7},
      {std::string(kLength, '-'), kNoError, 0},
      {"&H" + std::string(kLength, 'F'), kNoError, -1},
      {"&H" + std::string(kLength, 'F') + "&", kTypeMismatch, 0},
      {"&O" + zeros + "17%", kNoError, 15},
  };
  for (const auto& c : cases) {
    int16_t value = kUntouched;
    EXPECT_EQ(TextToInteger(c.text, &value), c.status) << c.text.substr(0, 40);
    EXPECT_EQ(value, c.status == kNoError ? c.value : kUntouched)
        << c.text.substr(0, 40);
  }
}

}  // namespace
}  // namespace velkor
