/*
 * Checks how a console's screen is placed in its buffer and how output is sent to a console or to
 * a plain byte stream. The placement test feeds PlaceScreen hand-made buffer infos. The console
 * tests put fakes into the Syscalls() table, call DescribeOutput on a made-up handle and compare
 * the text log that the fakes keep in g_console with the calls expected, order included. That
 * state is global, so UseFakeConsole has to run first in such a test, and a test's own changes
 * come after it. The file test uses a real file instead.
 */
#include "platform/win32/terminal_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "platform/win32/scratch_dir_win32_for_tests.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// Window edges are inclusive, so {0, 0, 79, 24} is 80 columns by 25 rows. Fields not set here stay
// zero.
CONSOLE_SCREEN_BUFFER_INFO Info(SHORT columns, SHORT rows, SMALL_RECT window, COORD cursor,
                                WORD attributes = 7) {
  CONSOLE_SCREEN_BUFFER_INFO info{};
  info.dwSize = COORD{columns, rows};
  info.srWindow = window;
  info.dwCursorPosition = cursor;
  info.wAttributes = attributes;
  return info;
}

// A console as the fakes below show it: its buffer, its mode, and every
// call the cells made, as text.
struct FakeConsole {
  CONSOLE_SCREEN_BUFFER_INFO info = Info(80, 25, SMALL_RECT{0, 0, 79, 24}, COORD{0, 0});
  DWORD mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  // Counted apart from `mode`, so that a mode changed and then put back would still show.
  int mode_sets = 0;
  std::wstring shown = L"\u2554ab";  // what ReadConsoleOutputCharacterW gives
  std::vector<std::wstring> calls;
};
// The fakes are lambdas without captures, so they reach their state through this global.
FakeConsole g_console;
// Not a real handle: it is only compared, in the GetConsoleMode fake, and the other fakes ignore
// the handle they get.
HANDLE const kConsole = reinterpret_cast<HANDLE>(0x1234);

// Column first, then row, both 0-based buffer coordinates; the screen rows and columns passed to
// the cells count from 1.
std::wstring At(COORD at) {
  return std::to_wstring(at.X) + L"," + std::to_wstring(at.Y);
}
std::wstring Rect(const SMALL_RECT* r) {
  return std::to_wstring(r->Left) + L"," + std::to_wstring(r->Top) + L"-" +
         std::to_wstring(r->Right) + L"," + std::to_wstring(r->Bottom);
}

// Starts from a fresh g_console, so no calls or mode changes of an earlier test remain. The
// assignments outlast this function, which is why each caller declares a SyscallOverride before
// it.
void UseFakeConsole() {
  g_console = FakeConsole();
  // The one fake here that can fail: as on Windows, a handle that is no console has no console
  // mode.
  Syscalls().GetConsoleMode = [](HANDLE handle, LPDWORD mode) -> BOOL {
    if (handle != kConsole) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *mode = g_console.mode;
    return TRUE;
  };
  Syscalls().SetConsoleMode = [](HANDLE, DWORD mode) -> BOOL {
    ++g_console.mode_sets;
    g_console.mode = mode;
    return TRUE;
  };
  Syscalls().GetConsoleScreenBufferInfo = [](HANDLE,
                                             PCONSOLE_SCREEN_BUFFER_INFO info) -> BOOL {
    *info = g_console.info;
    return TRUE;
  };
  Syscalls().WriteConsoleW = [](HANDLE, const VOID* text, DWORD count, LPDWORD written,
                                LPVOID) -> BOOL {
    g_console.calls.push_back(L"text " +
                              std::wstring(static_cast<const wchar_t*>(text), count));
    *written = count;
    return TRUE;
  };
  Syscalls().WriteConsoleOutputCharacterW = [](HANDLE, LPCWSTR glyphs, DWORD count, COORD at,
                                               LPDWORD written) -> BOOL {
    g_console.calls.push_back(L"glyphs " + At(at) + L" " + std::wstring(glyphs, count));
    *written = count;
    return TRUE;
  };
  Syscalls().WriteConsoleOutputAttribute = [](HANDLE, const WORD* attributes, DWORD count,
                                              COORD at, LPDWORD written) -> BOOL {
    std::wstring call = L"colours " + At(at);
    // One number for each cell, in decimal: colour 0x1e on two cells is logged as "30 30".
    for (DWORD i = 0; i < count; ++i) call += L" " + std::to_wstring(attributes[i]);
    g_console.calls.push_back(call);
    *written = count;
    return TRUE;
  };
  Syscalls().ReadConsoleOutputCharacterW = [](HANDLE, LPWSTR glyphs, DWORD count, COORD at,
                                              LPDWORD read) -> BOOL {
    // Logs the count asked for, not the count given: a request for 80 cells is logged as 80 though
    // `shown` holds three.
    g_console.calls.push_back(L"read " + At(at) + L" " + std::to_wstring(count));
    const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(g_console.shown.size()));
    g_console.shown.copy(glyphs, n);
    *read = n;
    return TRUE;
  };
  Syscalls().FillConsoleOutputCharacterW = [](HANDLE, WCHAR glyph, DWORD count, COORD at,
                                              LPDWORD written) -> BOOL {
    g_console.calls.push_back(L"fill " + At(at) + L" " + std::to_wstring(count) + L" '" +
                              std::wstring(1, glyph) + L"'");
    *written = count;
    return TRUE;
  };
  Syscalls().FillConsoleOutputAttribute = [](HANDLE, WORD attribute, DWORD count, COORD at,
                                             LPDWORD written) -> BOOL {
    g_console.calls.push_back(L"fill colour " + At(at) + L" " + std::to_wstring(count) +
                              L" " + std::to_wstring(attribute));
    *written = count;
    return TRUE;
  };
  Syscalls().ScrollConsoleScreenBufferW = [](HANDLE, const SMALL_RECT* scroll,
                                             const SMALL_RECT* clip, COORD to,
                                             const CHAR_INFO* fill) -> BOOL {
    g_console.calls.push_back(L"scroll " + Rect(scroll) + L" clip " +
                              (clip ? Rect(clip) : std::wstring(L"none")) + L" to " +
                              At(to) + L" fill '" + std::wstring(1, fill->Char.UnicodeChar) +
                              L"' " + std::to_wstring(fill->Attributes));
    return TRUE;
  };
  Syscalls().SetConsoleCursorPosition = [](HANDLE, COORD at) -> BOOL {
    g_console.calls.push_back(L"cursor " + At(at));
    return TRUE;
  };
  Syscalls().MessageBeep = [](UINT) -> BOOL {
    g_console.calls.push_back(L"beep");
    return TRUE;
  };
}

TEST(TerminalWin32Test, TheScreenIsTheWindowAndTheRowBelowIt) {
  struct Case {
    const char* what;
    CONSOLE_SCREEN_BUFFER_INFO info;
    // `left` and `top` are 0-based buffer coordinates, the cursor's row and column are 1-based on
    // the screen.
    int left, top, width, rows;
    bool row_below;
    int cursor_row, cursor_column;
  };
  // Scrolled back: 25 rows ending at cursor row 500 start at 476, and the row below makes 26. With
  // the cursor on row 3 the same sum would be negative, so the top stays 0 and the cursor is on
  // row 4. In the widest window the cursor's column 330 - 20 + 1 = 311 is held to 255. In the
  // tallest, the bottom 255 rows start at 299 - 254 = 45, which leaves no room for the row below
  // although the buffer has one.
  const Case cases[] = {
      {"a console of one window, cursor at its top", Info(80, 25, {0, 0, 79, 24}, {0, 0}),
       0, 0, 80, 25, false, 1, 1},
      {"a tall buffer, the window at its top", Info(120, 9001, {0, 0, 119, 29}, {4, 7}), 0,
       0, 120, 31, true, 8, 5},
      {"the window at the buffer's bottom", Info(80, 300, {0, 275, 79, 299}, {0, 299}), 0,
       275, 80, 25, false, 25, 1},
      {"the window scrolled down, cursor on its last row",
       Info(100, 9001, {0, 100, 99, 129}, {10, 129}), 0, 100, 100, 31, true, 30, 11},
      {"the cursor on the row below the window", Info(80, 9001, {0, 0, 79, 24}, {2, 25}), 0,
       0, 80, 26, true, 26, 3},
      {"the window scrolled back, away from the cursor",
       Info(80, 9001, {0, 10, 79, 34}, {0, 500}), 0, 476, 80, 26, true, 25, 1},
      {"the window scrolled below the cursor", Info(80, 9001, {0, 500, 79, 524}, {5, 3}), 0,
       0, 80, 26, true, 4, 6},
      {"a window wider than the screen, scrolled right",
       Info(400, 50, {20, 0, 319, 49}, {330, 10}), 20, 0, 255, 50, false, 11, 255},
      {"a window taller than the screen", Info(80, 400, {0, 0, 79, 299}, {0, 299}), 0, 45,
       80, 255, false, 255, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const ScreenPlacement placement = PlaceScreen(c.info);
    EXPECT_EQ(c.left, placement.left);
    EXPECT_EQ(c.top, placement.top);
    EXPECT_EQ(c.width, placement.layout.width);
    EXPECT_EQ(c.rows, placement.layout.rows);
    EXPECT_EQ(c.row_below, placement.layout.last_row_below_window);
    EXPECT_EQ(c.cursor_row, placement.layout.cursor_row);
    EXPECT_EQ(c.cursor_column, placement.layout.cursor_column);
  }
}

TEST(TerminalWin32Test, AConsoleIsDrawnOnItsCellsAndKeepsItsMode) {
  SyscallOverride restore;
  UseFakeConsole();
  // The window is narrower than the buffer, so a width taken from the buffer would give 120, not
  // 100. Rows 100 to 129 are 30, and row 130 below them makes 31.
  g_console.info = Info(120, 9001, SMALL_RECT{0, 100, 99, 129}, COORD{0, 110});
  const DWORD before = g_console.mode;
  StandardOutput output = DescribeOutput(kConsole);
  EXPECT_TRUE(output.terminal);
  ASSERT_NE(nullptr, output.cells);
  EXPECT_EQ(100, output.width);
  EXPECT_EQ(31, output.rows);
  EXPECT_NE(nullptr, output.now_ms);
  const CellConsole::Layout layout = output.cells->Describe();
  EXPECT_TRUE(layout.last_row_below_window);
  EXPECT_EQ(11, layout.cursor_row);
  EXPECT_EQ(before, g_console.mode);
  EXPECT_EQ(0, g_console.mode_sets);
  // Describing the console neither draws on it nor reads its cells.
  EXPECT_TRUE(g_console.calls.empty());
}

TEST(TerminalWin32Test, TheCellsAreTheBuffersWhereTheScreenLies) {
  SyscallOverride restore;
  UseFakeConsole();
  // A window 10 columns right and 100 rows down, the console in colour 0x1e.
  g_console.info = Info(120, 9001, SMALL_RECT{10, 100, 89, 124}, COORD{10, 124}, 0x1e);
  StandardOutput output = DescribeOutput(kConsole);
  ASSERT_NE(nullptr, output.cells);
  CellConsole& cells = *output.cells;
  // Screen row 2 is buffer row 100 + 1. The whole width is asked for, and only the three glyphs
  // that came back are returned.
  EXPECT_EQ(u"\u2554ab", cells.ReadRow(2));
  // Row 3, column 5 lands on buffer column 10 + 4 and row 100 + 2.
  cells.Write(3, 5, u"\u2554\u2550");
  // Rows 103 to 124 move to 100. The rows they leave at the bottom are blanked by the scroll's own
  // fill, so no separate fill follows.
  cells.ScrollUp(1, 25, 3);
  // Each row is filled on its own, 80 cells from column 10: one longer fill would run on into
  // buffer columns outside the window.
  cells.Clear(2, 3);
  // Row 26 is the row below the window, buffer row 125, and can still take the cursor.
  cells.SetCursor(26, 80);
  cells.Bell();
  // A move of more than half the region: the rows between where it lands
  // and where it came from are blanked too.
  cells.ScrollUp(2, 11, 7);
  // In the last scroll the region is buffer rows 101 to 110. Rows 108 to 110 land on 101 to 103,
  // and the scroll blanks only the rows it moved from, so 104 to 107 need fills of their own.
  const std::vector<std::wstring> want = {
      L"read 10,101 80",
      L"glyphs 14,102 \u2554\u2550",
      L"colours 14,102 30 30",
      L"scroll 10,103-89,124 clip 10,100-89,124 to 10,100 fill ' ' 30",
      L"fill 10,101 80 ' '",
      L"fill colour 10,101 80 30",
      L"fill 10,102 80 ' '",
      L"fill colour 10,102 80 30",
      L"cursor 89,125",
      L"text \a",
      L"scroll 10,108-89,110 clip 10,101-89,110 to 10,101 fill ' ' 30",
      L"fill 10,104 80 ' '",
      L"fill colour 10,104 80 30",
      L"fill 10,105 80 ' '",
      L"fill colour 10,105 80 30",
      L"fill 10,106 80 ' '",
      L"fill colour 10,106 80 30",
      L"fill 10,107 80 ' '",
      L"fill colour 10,107 80 30",
  };
  EXPECT_EQ(want, g_console.calls);
}

TEST(TerminalWin32Test, TheBellOfAConsoleThatTakesNoControlsIsTheSystemsSound) {
  SyscallOverride restore;
  UseFakeConsole();
  // Without ENABLE_PROCESSED_OUTPUT a console shows "\a" as a glyph instead of sounding it, so
  // MessageBeep has to be called.
  g_console.mode = ENABLE_WRAP_AT_EOL_OUTPUT;
  StandardOutput output = DescribeOutput(kConsole);
  ASSERT_NE(nullptr, output.cells);
  output.cells->Bell();
  EXPECT_EQ(std::vector<std::wstring>{L"beep"}, g_console.calls);
}

TEST(TerminalWin32Test, ARowTheConsoleCannotReadIsUnknown) {
  SyscallOverride restore;
  UseFakeConsole();
  // Set after UseFakeConsole, which would otherwise put its own succeeding read back.
  Syscalls().ReadConsoleOutputCharacterW = [](HANDLE, LPWSTR, DWORD, COORD,
                                              LPDWORD read) -> BOOL {
    *read = 0;
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  };
  StandardOutput output = DescribeOutput(kConsole);
  ASSERT_NE(nullptr, output.cells);
  EXPECT_EQ(u"", output.cells->ReadRow(1));
}

TEST(TerminalWin32Test, FilesArePlainByteStreams) {
  testing::ScratchDir dir;
  // Share mode 0 keeps others from opening the file, so the handle must be closed before dir.Read
  // can see the bytes.
  HANDLE file = CreateFileW(dir.Wide("OUT.TXT").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  {
    // The scope ends `output` before its handle is closed.
    StandardOutput output = DescribeOutput(file);
    EXPECT_FALSE(output.terminal);
    EXPECT_EQ(nullptr, output.cells);
    // Two bytes above 0x7f and a CR LF: a conversion of characters or line ends would change what
    // is read back.
    output.sink->Write("\xc9\xcd\r\n");
  }
  CloseHandle(file);
  EXPECT_EQ("\xc9\xcd\r\n", dir.Read("OUT.TXT"));
}

TEST(TerminalWin32Test, AFailingStreamLosesItsBytesQuietly) {
  SyscallOverride restore;
  Syscalls().WriteFile = [](HANDLE, LPCVOID, DWORD, LPDWORD written, LPOVERLAPPED) -> BOOL {
    *written = 0;
    SetLastError(ERROR_DISK_FULL);
    return FALSE;
  };
  // UseFakeConsole is not called here; WriteFile is the only call this test replaces.
  StandardOutput output = DescribeOutput(reinterpret_cast<HANDLE>(0x5678));
  EXPECT_FALSE(output.terminal);
  // There is no result to compare: the test passes when the failed write returns without an
  // exception or a crash.
  output.sink->Write("lost");
}

}  // namespace
}  // namespace velkor::host::win32
