#ifndef VELKOR_PLATFORM_TERMINAL_H_
#define VELKOR_PLATFORM_TERMINAL_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"

// What the program's standard output is. The host tells; which console
// back end serves it is decided above the host (console/open_backend.h).
namespace velkor::host {

/// A console that is a buffer of character cells, written by position
/// rather than through a byte stream (the Windows console). Rows and
/// columns are 1-based on the screen that Describe() gives; every call
/// stays within it. Failures of the console are its own to swallow: the
/// program goes on.
class CellConsole {
 public:
  /// The screen as the console had it when it was opened.
  struct Layout {
    /// Columns and rows of the screen, 1 to 255 each.
    int width = 80;
    int rows = 25;
    /// The screen's last row lies below the console's window (a row of the
    /// buffer that the window does not show), so the window is rows 1 to
    /// rows - 1. Otherwise the screen is the window.
    bool last_row_below_window = false;
    /// Where the console's cursor stood.
    int cursor_row = 1;
    int cursor_column = 1;
  };

  virtual ~CellConsole() = default;

  virtual Layout Describe() const = 0;

  /// The glyphs that row `row` shows (UTF-16 code units, one a cell), from
  /// column 1 on; shorter, or empty, where the console cannot tell.
  virtual std::u16string ReadRow(int row) const = 0;

  /// Shows `glyphs` (UTF-16 code units, one a cell) from row, column on,
  /// within the row, in the console's colours; the cursor stays.
  virtual void Write(int row, int column, std::u16string_view glyphs) = 0;

  /// Moves rows top..bottom up `count` rows (1 <= count <= bottom - top):
  /// the top `count` rows are lost, the bottom ones become blank, no other
  /// row changes.
  virtual void ScrollUp(int top, int bottom, int count) = 0;

  /// Blanks rows top..bottom.
  virtual void Clear(int top, int bottom) = 0;

  /// Puts the console's cursor at row, column.
  virtual void SetCursor(int row, int column) = 0;

  /// Sounds the console's bell without waiting for it to end.
  virtual void Bell() = 0;
};

struct StandardOutput {
  /// A terminal that can move its cursor. Otherwise the output is a byte
  /// stream: a file, a pipe, a device, or a terminal that cannot move its
  /// cursor.
  bool terminal = false;
  /// A terminal's columns and rows as it reports them (80 by 25 when it
  /// cannot tell), at most 255 each.
  int width = 80;
  int rows = 25;
  /// Whether the terminal shows UTF-8.
  bool utf8 = false;
  /// Whether its character set is neither UTF-8 nor code page 437 (the C
  /// locale), so that only ASCII shows as meant.
  bool ascii = false;
  /// A terminal that cannot move its cursor (TERM unset, empty or "dumb"):
  /// `terminal` is false, but the sizes, the character set and the clock
  /// are those of the terminal.
  bool dumb_terminal = false;
  /// Not a terminal but the null device: whatever is written is thrown away
  /// unread. False whenever the host cannot tell.
  bool discarded = false;
  /// Where the bytes go. A write that fails loses its bytes; the program
  /// goes on.
  std::unique_ptr<ByteSink> sink;
  /// A monotonic clock in milliseconds, for pacing a terminal's updates.
  int64_t (*now_ms)() = nullptr;
  /// Set when the terminal is a console of cells: then the screen goes
  /// there, not to `sink`, and `width` and `rows` are its screen's
  /// (CellConsole::Describe).
  std::unique_ptr<CellConsole> cells;
};

/// Looks at the program's standard output. Changes no terminal modes. A
/// reader that goes away (a pipe into `head`) never ends the program: the
/// writes then fail.
StandardOutput OpenStandardOutput();

/// Writes `text` to standard output as it stands, outside the console (for
/// texts meant for scripts, such as the version).
void WriteToStandardOutput(std::string_view text);

/// Writes `text` to standard error as it stands.
void WriteToStandardError(std::string_view text);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_TERMINAL_H_
