#ifndef VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_
#define VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_

#include <windows.h>

#include "platform/terminal.h"

// The Windows side of platform/terminal.h, open for tests that hand in a
// file or a pipe.
namespace velkor::host::win32 {

/// What the handle is, as OpenStandardOutput tells it for standard output:
/// a console whose screen buffer takes the control sequences of the VT100
/// family (Windows 10 and later, wine), sized by its window, showing
/// UTF-8 through the wide console calls; anything else (a file, a pipe, NUL,
/// or an older console) a stream.
StandardOutput DescribeOutput(HANDLE handle);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_
