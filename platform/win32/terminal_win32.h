#ifndef VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_
#define VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_

#include <windows.h>

#include "platform/terminal.h"

// The Windows side of platform/terminal.h, open for tests that hand in a
// file, a pipe or a console of their own.
namespace velkor::host::win32 {

/// Where the screen lies in a console's buffer: its top left cell (0-based
/// buffer coordinates) and the screen as CellConsole::Describe gives it.
struct ScreenPlacement {
  int left = 0;
  int top = 0;
  CellConsole::Layout layout;
};

/// The screen on a console whose buffer is `info`: the window's columns
/// (255 at most), its rows (the bottom 255 at most), and the buffer's row
/// below the window as the screen's last row where the buffer has one and
/// it fits. A window that does not show the cursor (scrolled away by hand)
/// is taken as if it showed the cursor on its last row.
ScreenPlacement PlaceScreen(const CONSOLE_SCREEN_BUFFER_INFO& info);

/// What the handle is, as OpenStandardOutput tells it for standard output:
/// a console (its cells, placed by PlaceScreen, drawn in the console's
/// current colours; its mode is left as it is), or anything else (a file, a
/// pipe, NUL) a stream that gets the bytes as they are.
StandardOutput DescribeOutput(HANDLE handle);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_TERMINAL_WIN32_H_
