#ifndef VELKOR_PLATFORM_TERMINAL_H_
#define VELKOR_PLATFORM_TERMINAL_H_

#include <memory>

#include "console/console_backend.h"

namespace velkor::host {

/// The console back end for the program's standard output: the byte stream
/// when it is not a terminal, otherwise the terminal itself, sized as it
/// reports (80 by 25 when it cannot tell), with glyphs in UTF-8 when the
/// locale is UTF-8. Changes no terminal modes.
std::unique_ptr<ConsoleBackend> OpenHostConsole();

/// The same for another descriptor (tests hand in a pipe or a pseudo
/// terminal).
std::unique_ptr<ConsoleBackend> OpenConsoleOn(int fd);

/// Whether the locale that these settings select is UTF-8: the first one
/// that is set and not empty, in this order, decides; a name containing
/// "UTF-8" or "utf8" (in any case) is UTF-8. Null means not set.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_TERMINAL_H_
