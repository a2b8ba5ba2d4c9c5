#ifndef VELKOR_NUMBERS_TEXT_TO_INTEGER_H_
#define VELKOR_NUMBERS_TEXT_TO_INTEGER_H_

#include <cstdint>
#include <string_view>

namespace velkor {

/// Reads the number at the start of `text` as a 64-bit IEEE 754 value.
///
/// Blanks, tabs and line feeds before the number are skipped. Two forms:
/// - Base form, starting with "&": "&H" (hex), "&O" or "&" followed by a
///   digit (octal); then an optional sign and the longest run of digits of
///   the base, with nothing skipped. The digits' value, negated after "-",
///   is taken as a 32-bit two's-complement number R: when its upper 16 bits
///   are zero the result is the lower 16 bits read as a signed 16-bit number
///   (&HFFFF is -1), otherwise R read as a signed 32-bit number (&H10000 is
///   65536). Digits worth more than 32 bits keep only their low 32 bits.
///   "&", "&H" or a sign without digits read 0.
/// - Decimal form, in every other case: blanks, tabs, LF and CR are ignored
///   anywhere in it. An optional sign, digits with at most one ".", and an
///   optional exponent ("E" or "D" in either case, optional sign, digits; a
///   bare letter means exponent 0). Digits after the 19th significant one
///   count as zeros; the value is the nearest double of what remains. No
///   digit reads 0.
/// Reading stops at the first byte that does not fit; the byte right after
/// the number (in the decimal form after ignored bytes) may be a type mark:
/// "!" and "#" always pass; "%" needs an integer in -32768..32767 (decimal:
/// digits, no point, no exponent); "&" the same for the signed 32-bit range;
/// "@" (decimal) no exponent, at most four fraction digits and the value
/// times 10000 in the signed 64-bit range, and in the base form always
/// passes. A mark after text that can begin no number (not a sign, digit,
/// ".", "E", "D" or "&"), or after a base form with neither sign nor digit,
/// always passes.
///
/// Returns 0 and stores the value in *number; or returns 13 when the type
/// mark is refused, else 6 when the magnitude is not below the largest
/// finite double, and leaves *number unchanged. Linear in the text's length.
int ReadNumber(std::string_view text, double* number);

/// Converts numeric text to a 16-bit integer: reads it as ReadNumber does,
/// then rounds to the nearest integer, halves to the even one (2.5 gives 2,
/// -1.5 gives -2).
///
/// Returns 0 and stores the result in *value, or returns the error number
/// (6 "Overflow" when the rounded value lies outside -32768..32767 or the
/// reading overflows, 13 "Type mismatch" for a refused type mark) and
/// leaves *value unchanged. The caller hands the status to its ErrorTrap.
int TextToInteger(std::string_view text, int16_t* value);

}  // namespace velkor

#endif  // VELKOR_NUMBERS_TEXT_TO_INTEGER_H_
