#ifndef VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_
#define VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_

#include <string>
#include <string_view>

namespace velkor::host::win32 {

/// What follows the program's name on a Windows command line, untouched:
/// quotes, doubled blanks and the blank after the name stay. The name ends
/// at its closing quote when it starts with one, else at the first blank or
/// tab. Converted to code page 437 and cut at kMaxTextLength bytes.
std::string TailOfCommandLine(std::wstring_view command_line);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_COMMAND_TAIL_WIN32_H_
