#ifndef VELKOR_PLATFORM_TERMINAL_H_
#define VELKOR_PLATFORM_TERMINAL_H_

#include <memory>
#include <string_view>

#include "console/console_backend.h"

namespace velkor::host {

/// The console back end for the program's standard output: the byte stream
/// when it is not a terminal, otherwise the terminal itself, sized as it
/// reports (80 by 25 when it cannot tell), with glyphs in UTF-8 when the
/// locale is UTF-8. Changes no terminal modes.
std::unique_ptr<ConsoleBackend> OpenHostConsole();

/// The same for another descriptor (tests hand in a pipe or a pseudo
/// terminal). A terminal that cannot move its cursor (TERM unset, empty or
/// "dumb") gets the byte stream too.
std::unique_ptr<ConsoleBackend> OpenConsoleOn(int fd);

/// Whether a terminal of this TERM setting moves its cursor on the control
/// sequences of the VT100 family. Null means not set.
bool TerminalMovesCursor(const char* term);

/// Writes `text` to standard output as it stands, outside the console (for
/// texts meant for scripts, such as the version).
void WriteToStandardOutput(std::string_view text);

/// Writes `text` to standard error as it stands.
void WriteToStandardError(std::string_view text);

/// Whether the locale that these settings select is UTF-8: the first one
/// that is set and not empty, in this order, decides; a name containing
/// "UTF-8" or "utf8" (in any case) is UTF-8. Null means not set.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_TERMINAL_H_
