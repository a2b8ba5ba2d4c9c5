#ifndef VELKOR_PLATFORM_SHOWN_NAME_H_
#define VELKOR_PLATFORM_SHOWN_NAME_H_

#include <string>
#include <string_view>

namespace velkor {

/// A name, or another text from outside the program, as a line on standard
/// error or a plain line on standard output shows it: as typed, so that it
/// can be pasted back into a shell, except the control bytes (below 32, and
/// 127), which are written as a backslash and three octal digits ("\033"),
/// so that no byte of it acts on a terminal or breaks the line.
std::string ShownName(std::string_view name);

}  // namespace velkor

#endif  // VELKOR_PLATFORM_SHOWN_NAME_H_
