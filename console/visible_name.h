#ifndef VELKOR_CONSOLE_VISIBLE_NAME_H_
#define VELKOR_CONSOLE_VISIBLE_NAME_H_

#include <string>
#include <string_view>

namespace velkor {

/// `name` as it may be shown in a byte stream that might reach a terminal
/// (a redirected standard output, a line on standard error): every byte
/// below 0x20 and the byte 0x7F becomes a backslash and its three octal
/// digits (ESC is `\033`), as `ls -b` shows them, so that no byte of a name
/// acts as a terminal control. Every other byte stays as it is, the
/// backslash too (it separates the directories of a DOS name), so a name
/// without control bytes comes back unchanged.
std::string VisibleName(std::string_view name);

}  // namespace velkor

#endif  // VELKOR_CONSOLE_VISIBLE_NAME_H_
