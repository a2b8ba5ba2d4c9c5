#ifndef VELKOR_PLATFORM_POSIX_TERMINAL_POSIX_H_
#define VELKOR_PLATFORM_POSIX_TERMINAL_POSIX_H_

#include "platform/terminal.h"

// The POSIX side of platform/terminal.h, open for tests that hand in a
// pipe or a pseudo-terminal.
namespace velkor::host::posix {

/// What the descriptor `fd` is, as OpenStandardOutput tells it for
/// standard output: a terminal (isatty) whose TERM moves the cursor, sized
/// by TIOCGWINSZ, UTF-8 when the locale is; anything else a stream,
/// discarded when it is the null device.
StandardOutput DescribeOutput(int fd);

/// Whether `fd` is the null device: a character device whose device number
/// is that of /dev/null. False when either cannot be looked at.
bool IsNullDevice(int fd);

/// Whether a terminal of this TERM setting moves its cursor on the control
/// sequences of the VT100 family (not unset, empty or "dumb"). Null means
/// not set.
bool TerminalMovesCursor(const char* term);

/// Whether the locale that these settings select is UTF-8: the first one
/// that is set and not empty, in this order, decides; a name containing
/// "UTF-8" or "utf8" (in any case) is UTF-8. Null means not set.
bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang);

/// Whether it is code page 437 instead: a name containing "437" (CP437,
/// IBM437), found the same way.
bool LocaleIsCp437(const char* lc_all, const char* lc_ctype, const char* lang);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_TERMINAL_POSIX_H_
