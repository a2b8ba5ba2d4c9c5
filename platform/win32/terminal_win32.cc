#include "platform/win32/terminal_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "platform/win32/syscalls_win32.h"

#ifndef ENABLE_VIRTUAL_TERMINAL_PROCESSING
#define ENABLE_VIRTUAL_TERMINAL_PROCESSING 0x0004
#endif
#ifndef DISABLE_NEWLINE_AUTO_RETURN
#define DISABLE_NEWLINE_AUTO_RETURN 0x0008
#endif

namespace velkor::host {
namespace win32 {
namespace {

/// Writes bytes to a file or pipe as they are. A failure loses the bytes and
/// the program goes on, as a full disk behind redirected output must not
/// stop a run.
class HandleSink : public ByteSink {
 public:
  explicit HandleSink(HANDLE handle) : handle_(handle) {}

  void Write(std::string_view bytes) override {
    while (!bytes.empty()) {
      DWORD written = 0;
      const DWORD want = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 30));
      if (!Syscalls().WriteFile(handle_, bytes.data(), want, &written, nullptr) ||
          written == 0)
        return;
      bytes.remove_prefix(written);
    }
  }

 private:
  HANDLE handle_;
};

// The console's mode before the program changed it, put back at the end.
HANDLE g_console = INVALID_HANDLE_VALUE;
DWORD g_saved_mode = 0;

void RestoreConsoleMode() {
  if (g_console != INVALID_HANDLE_VALUE) Syscalls().SetConsoleMode(g_console, g_saved_mode);
}

/// Writes UTF-8 to the console as UTF-16, so that every glyph shows
/// whatever the console's code page. A glyph cut between two writes waits
/// for its rest.
class ConsoleSink : public ByteSink {
 public:
  explicit ConsoleSink(HANDLE console) : console_(console) {}
  ~ConsoleSink() override { RestoreConsoleMode(); }

  void Write(std::string_view bytes) override {
    pending_.append(bytes);
    size_t whole = pending_.size();
    // Back over an unfinished sequence at the end: at most three bytes.
    for (size_t back = 1; back <= 3 && back <= pending_.size(); ++back) {
      const unsigned char c = static_cast<unsigned char>(pending_[pending_.size() - back]);
      if ((c & 0xc0) != 0x80) {
        const size_t length = c >= 0xf0 ? 4 : c >= 0xe0 ? 3 : c >= 0xc0 ? 2 : 1;
        if (length > back) whole = pending_.size() - back;
        break;
      }
    }
    if (whole == 0) return;
    std::wstring wide(whole, L'\0');
    const int made = MultiByteToWideChar(CP_UTF8, 0, pending_.data(),
                                         static_cast<int>(whole), wide.data(),
                                         static_cast<int>(whole));
    pending_.erase(0, whole);
    const wchar_t* data = wide.data();
    DWORD left = made > 0 ? static_cast<DWORD>(made) : 0;
    while (left > 0) {
      DWORD written = 0;
      if (!Syscalls().WriteConsoleW(console_, data, left, &written, nullptr) ||
          written == 0)
        return;
      data += written;
      left -= written;
    }
  }

 private:
  HANDLE console_;
  std::string pending_;
};

int64_t MonotonicMillis() { return static_cast<int64_t>(Syscalls().GetTickCount64()); }

}  // namespace

StandardOutput DescribeOutput(HANDLE handle) {
  StandardOutput output;
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A file, a pipe and NUL all fail GetConsoleMode.
  const bool console = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                       Syscalls().GetConsoleMode(handle, &mode) &&
                       Syscalls().GetConsoleScreenBufferInfo(handle, &info);
  // The control sequences, and the wrap of a VT100 terminal: a glyph in the
  // last column leaves the cursor there until the next glyph. An older
  // console that takes the sequences but not that wrap still serves, as the
  // screen never relies on the terminal's own wrap.
  const DWORD sequences = mode | ENABLE_PROCESSED_OUTPUT | ENABLE_VIRTUAL_TERMINAL_PROCESSING;
  if (!console || (!Syscalls().SetConsoleMode(handle, sequences | DISABLE_NEWLINE_AUTO_RETURN) &&
                   !Syscalls().SetConsoleMode(handle, sequences))) {
    output.sink = std::make_unique<HandleSink>(handle);
    return output;
  }
  if (g_console == INVALID_HANDLE_VALUE) {
    g_console = handle;
    g_saved_mode = mode;
    std::atexit(&RestoreConsoleMode);
  }
  output.terminal = true;
  // The window, not the whole buffer: the control sequences address it.
  const int columns = info.srWindow.Right - info.srWindow.Left + 1;
  const int rows = info.srWindow.Bottom - info.srWindow.Top + 1;
  if (columns > 0 && rows > 0) {
    output.width = std::min(columns, 255);
    output.rows = std::min(rows, 255);
  }
  output.utf8 = true;
  output.sink = std::make_unique<ConsoleSink>(handle);
  output.now_ms = &MonotonicMillis;
  return output;
}

}  // namespace win32

StandardOutput OpenStandardOutput() {
  return win32::DescribeOutput(win32::Syscalls().GetStdHandle(STD_OUTPUT_HANDLE));
}

void WriteToStandardOutput(std::string_view text) {
  win32::HandleSink(win32::Syscalls().GetStdHandle(STD_OUTPUT_HANDLE)).Write(text);
}

void WriteToStandardError(std::string_view text) {
  win32::HandleSink(win32::Syscalls().GetStdHandle(STD_ERROR_HANDLE)).Write(text);
}

}  // namespace velkor::host
