#ifndef VELKOR_PLATFORM_COMMAND_TAIL_H_
#define VELKOR_PLATFORM_COMMAND_TAIL_H_

#include <string>
#include <vector>

namespace velkor::host {

/// The largest text the program handles; a longer command tail is cut here.
constexpr size_t kMaxTextLength = 32767;

/// The command tail as a DOS command line would hand it over: the program's
/// arguments after its name joined with one blank each, cut at
/// kMaxTextLength bytes. The host also remembers this typed spelling, so that
/// names taken from it are found in the case the user typed them.
std::string CommandTail(int argc, char** argv);

/// The program's arguments after its name, one word each as the shell
/// passed them (on Windows split from the command line by the C runtime's
/// rules for quotes and backslashes), for the command line read word by
/// word.
std::vector<std::string> CommandArguments(int argc, char** argv);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_COMMAND_TAIL_H_
