#ifndef VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_
#define VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_

#include <string>
#include <string_view>
#include <vector>

namespace velkor::host::win32 {

/// What follows the program's name on a Windows command line, untouched:
/// quotes, doubled blanks and the blank after the name stay. The name ends
/// at its closing quote when it starts with one, else at the first blank or
/// tab. Converted to code page 437 and cut at kMaxTextLength bytes.
std::string TailOfCommandLine(std::wstring_view command_line);

/// The arguments after the program's name on a Windows command line, split
/// as the C runtime splits them: blanks and tabs separate words outside
/// quotes; a quote opens or closes a quoted part and is dropped; "" inside
/// a quoted part is one quote; 2n backslashes before a quote are n
/// backslashes, 2n+1 are n and a literal quote; other backslashes stay.
/// Each word is converted to code page 437.
std::vector<std::string> ArgumentsOfCommandLine(std::wstring_view command_line);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_
