#include "platform/win32/terminal_win32.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/byte_sink.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {
namespace {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "UTF-16 is Windows' wide text");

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

/// The console's cells, on the part of its buffer that PlaceScreen gives.
/// A call the console refuses changes nothing and the program goes on.
class ConsoleCells : public CellConsole {
 public:
  ConsoleCells(HANDLE console, const CONSOLE_SCREEN_BUFFER_INFO& info, DWORD mode)
      : console_(console),
        placement_(PlaceScreen(info)),
        attributes_(static_cast<size_t>(placement_.layout.width), info.wAttributes),
        processed_((mode & ENABLE_PROCESSED_OUTPUT) != 0) {}

  Layout Describe() const override { return placement_.layout; }

  std::u16string ReadRow(int row) const override {
    std::u16string glyphs(static_cast<size_t>(placement_.layout.width), u' ');
    DWORD read = 0;
    if (!Syscalls().ReadConsoleOutputCharacterW(
            console_, reinterpret_cast<LPWSTR>(glyphs.data()),
            static_cast<DWORD>(glyphs.size()), At(row, 1), &read))
      return std::u16string();
    glyphs.resize(std::min<size_t>(read, glyphs.size()));
    return glyphs;
  }

  void Write(int row, int column, std::u16string_view glyphs) override {
    const DWORD count = static_cast<DWORD>(glyphs.size());
    DWORD written = 0;
    Syscalls().WriteConsoleOutputCharacterW(
        console_, reinterpret_cast<LPCWSTR>(glyphs.data()), count, At(row, column),
        &written);
    // The cells take the console's colours, as text written to it would.
    Syscalls().WriteConsoleOutputAttribute(console_, attributes_.data(), count,
                                           At(row, column), &written);
  }

  void ScrollUp(int top, int bottom, int count) override {
    // The rows below the top `count` move to `top`; the clip keeps every
    // cell outside the region as it is, and the rows they leave at the
    // bottom become blank.
    const COORD first = At(top, 1);
    const COORD moved = At(top + count, 1);
    const COORD last = At(bottom, placement_.layout.width);
    const SMALL_RECT source{moved.X, moved.Y, last.X, last.Y};
    const SMALL_RECT region{first.X, first.Y, last.X, last.Y};
    CHAR_INFO blank{};
    blank.Char.UnicodeChar = L' ';
    blank.Attributes = attributes_.empty() ? 7 : attributes_[0];
    Syscalls().ScrollConsoleScreenBufferW(console_, &source, &region, first, &blank);
    // The console blanks only the rows of the moved part that nothing lands
    // on; a move of more than half the region leaves rows between where it
    // lands and where it came from, which are blanked here.
    const int blank_from = bottom - count + 1;
    if (blank_from < top + count) Clear(blank_from, top + count - 1);
  }

  void Clear(int top, int bottom) override {
    const DWORD width = static_cast<DWORD>(placement_.layout.width);
    const WORD attribute = attributes_.empty() ? 7 : attributes_[0];
    for (int row = top; row <= bottom; ++row) {
      DWORD written = 0;
      Syscalls().FillConsoleOutputCharacterW(console_, L' ', width, At(row, 1), &written);
      Syscalls().FillConsoleOutputAttribute(console_, attribute, width, At(row, 1),
                                            &written);
    }
  }

  void SetCursor(int row, int column) override {
    Syscalls().SetConsoleCursorPosition(console_, At(row, column));
  }

  void Bell() override {
    // The console's own bell where it acts on controls; else the system's
    // sound. Neither waits for the sound to end.
    DWORD written = 0;
    if (processed_) {
      Syscalls().WriteConsoleW(console_, L"\a", 1, &written, nullptr);
    } else {
      Syscalls().MessageBeep(MB_OK);
    }
  }

 private:
  COORD At(int row, int column) const {
    return COORD{static_cast<SHORT>(placement_.left + column - 1),
                 static_cast<SHORT>(placement_.top + row - 1)};
  }

  HANDLE console_;
  ScreenPlacement placement_;
  /// The console's colours at start-up, one a cell of a row.
  std::vector<WORD> attributes_;
  bool processed_;
};

int64_t MonotonicMillis() { return static_cast<int64_t>(Syscalls().GetTickCount64()); }

}  // namespace

ScreenPlacement PlaceScreen(const CONSOLE_SCREEN_BUFFER_INFO& info) {
  const int buffer_columns = std::max<int>(info.dwSize.X, 1);
  const int buffer_rows = std::max<int>(info.dwSize.Y, 1);
  ScreenPlacement placement;
  placement.left = std::clamp<int>(info.srWindow.Left, 0, buffer_columns - 1);
  const int width = std::clamp(info.srWindow.Right - placement.left + 1, 1,
                               std::min(255, buffer_columns - placement.left));
  int top = std::clamp<int>(info.srWindow.Top, 0, buffer_rows - 1);
  int height = std::clamp(info.srWindow.Bottom - top + 1, 1, buffer_rows - top);
  if (height > 255) {
    // The screen holds 255 rows; the window's bottom ones stay.
    top += height - 255;
    height = 255;
  }
  const int cursor_y = std::clamp<int>(info.dwCursorPosition.Y, 0, buffer_rows - 1);
  auto has_row_below = [&] { return top + height < buffer_rows && height < 255; };
  // The cursor stands in the window or on the row below it; else the
  // window is taken where the console brings it on the next output.
  if (cursor_y < top || cursor_y >= top + height + (has_row_below() ? 1 : 0))
    top = std::max(0, cursor_y - height + 1);
  const bool row_below = has_row_below();
  placement.top = top;
  placement.layout.width = width;
  placement.layout.rows = height + (row_below ? 1 : 0);
  placement.layout.last_row_below_window = row_below;
  placement.layout.cursor_row = cursor_y - top + 1;
  placement.layout.cursor_column =
      std::clamp(info.dwCursorPosition.X - placement.left + 1, 1, width);
  return placement;
}

StandardOutput DescribeOutput(HANDLE handle) {
  StandardOutput output;
  output.sink = std::make_unique<HandleSink>(handle);
  DWORD mode = 0;
  CONSOLE_SCREEN_BUFFER_INFO info{};
  // A file, a pipe and NUL all fail GetConsoleMode.
  const bool console = handle != nullptr && handle != INVALID_HANDLE_VALUE &&
                       Syscalls().GetConsoleMode(handle, &mode) &&
                       Syscalls().GetConsoleScreenBufferInfo(handle, &info);
  if (!console) return output;
  auto cells = std::make_unique<ConsoleCells>(handle, info, mode);
  const CellConsole::Layout layout = cells->Describe();
  output.terminal = true;
  output.width = layout.width;
  output.rows = layout.rows;
  output.now_ms = &MonotonicMillis;
  output.cells = std::move(cells);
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
