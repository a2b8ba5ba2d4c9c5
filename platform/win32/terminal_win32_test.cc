#include "platform/win32/terminal_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "platform/win32/scratch_dir_win32_for_tests.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// A console as the fakes below show it: its window, its mode, what was
// written to it.
struct FakeConsole {
  SMALL_RECT window{0, 0, 79, 24};
  DWORD mode = ENABLE_PROCESSED_OUTPUT | ENABLE_WRAP_AT_EOL_OUTPUT;
  bool takes_sequences = true;
  bool takes_vt_wrap = true;
  std::wstring written;
  int writes = 0;
};
FakeConsole g_console;
HANDLE const kConsole = reinterpret_cast<HANDLE>(0x1234);

void UseFakeConsole() {
  g_console = FakeConsole();
  Syscalls().GetConsoleMode = [](HANDLE handle, LPDWORD mode) -> BOOL {
    if (handle != kConsole) {
      SetLastError(ERROR_INVALID_HANDLE);
      return FALSE;
    }
    *mode = g_console.mode;
    return TRUE;
  };
  Syscalls().SetConsoleMode = [](HANDLE, DWORD mode) -> BOOL {
    if (((mode & 0x0004) != 0 && !g_console.takes_sequences) ||
        ((mode & 0x0008) != 0 && !g_console.takes_vt_wrap)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    g_console.mode = mode;
    return TRUE;
  };
  Syscalls().GetConsoleScreenBufferInfo = [](HANDLE,
                                             PCONSOLE_SCREEN_BUFFER_INFO info) -> BOOL {
    *info = CONSOLE_SCREEN_BUFFER_INFO{};
    info->dwSize = COORD{120, 9001};
    info->srWindow = g_console.window;
    return TRUE;
  };
  Syscalls().WriteConsoleW = [](HANDLE, const VOID* text, DWORD count, LPDWORD written,
                                LPVOID) -> BOOL {
    g_console.written.append(static_cast<const wchar_t*>(text), count);
    ++g_console.writes;
    *written = count;
    return TRUE;
  };
}

TEST(TerminalWin32Test, AConsoleIsATerminalSizedByItsWindow) {
  SyscallOverride restore;
  UseFakeConsole();
  g_console.window = SMALL_RECT{0, 100, 99, 129};  // 100 by 30, scrolled down
  const DWORD before = g_console.mode;
  {
    StandardOutput output = DescribeOutput(kConsole);
    EXPECT_TRUE(output.terminal);
    EXPECT_EQ(100, output.width);
    EXPECT_EQ(30, output.rows);
    EXPECT_TRUE(output.utf8);
    EXPECT_NE(nullptr, output.now_ms);
    EXPECT_NE(0u, g_console.mode & 0x0004);  // control sequences on
    EXPECT_NE(0u, g_console.mode & 0x0008);  // and the terminal's wrap
  }
  EXPECT_EQ(before, g_console.mode);  // and off again with the sink
}

TEST(TerminalWin32Test, GlyphsReachTheConsoleAsUtf16EvenWhenCut) {
  SyscallOverride restore;
  UseFakeConsole();
  StandardOutput output = DescribeOutput(kConsole);
  ASSERT_TRUE(output.terminal);
  output.sink->Write("\xe2\x95\x94\xe2");  // ╔ and the start of ═
  output.sink->Write("\x95\x90");
  output.sink->Write("\x1b[2A\r\n");
  EXPECT_EQ(L"\u2554\u2550\x1b[2A\r\n", g_console.written);
}

TEST(TerminalWin32Test, AConsoleWithoutTheTerminalsWrapIsStillATerminal) {
  SyscallOverride restore;
  UseFakeConsole();
  g_console.takes_vt_wrap = false;
  StandardOutput output = DescribeOutput(kConsole);
  EXPECT_TRUE(output.terminal);
  EXPECT_NE(0u, g_console.mode & 0x0004);
}

TEST(TerminalWin32Test, ConsolesWithoutControlSequencesGetTheStream) {
  SyscallOverride restore;
  UseFakeConsole();
  g_console.takes_sequences = false;
  StandardOutput output = DescribeOutput(kConsole);
  EXPECT_FALSE(output.terminal);
}

TEST(TerminalWin32Test, FilesArePlainByteStreams) {
  testing::ScratchDir dir;
  HANDLE file = CreateFileW(dir.Wide("OUT.TXT").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(INVALID_HANDLE_VALUE, file);
  {
    StandardOutput output = DescribeOutput(file);
    EXPECT_FALSE(output.terminal);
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
  StandardOutput output = DescribeOutput(reinterpret_cast<HANDLE>(0x5678));
  EXPECT_FALSE(output.terminal);
  output.sink->Write("lost");
}

}  // namespace
}  // namespace velkor::host::win32
