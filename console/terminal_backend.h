#ifndef VELKOR_CONSOLE_TERMINAL_BACKEND_H_
#define VELKOR_CONSOLE_TERMINAL_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/byte_sink.h"
#include "console/console_backend.h"
#include "console/screen.h"

namespace velkor {

/// A console shown on a text terminal (VT100 family) through its control
/// sequences.
///
/// The console draws on a model screen; this back end keeps a shadow of what
/// the terminal shows and sends only the difference, at most about every
/// `interval_ms` and at Flush, so that a row rewritten millions of times
/// costs almost nothing and still visibly moves.
///
/// The terminal's cursor position is never asked for: the answer would have
/// to be read from the keyboard, where it could swallow keys typed ahead.
/// Instead the cursor is assumed to start at column 1 of the bottom row
/// (where a shell leaves it after a command typed on a full screen), and it
/// is only ever moved relatively: carriage return, cursor up, down and
/// forward. Cursor down stops at the bottom row just as the console's window
/// does, and scrolling is a line feed sent on the bottom row, so the output
/// comes out right relative to the command line wherever it really was.
///
/// The whole screen is the scrolling window. Every cell byte goes out as its
/// code page 437 glyph (UTF-8 or plain, see cp437.h), so no byte of a text
/// reaches the terminal as a control. The terminal's own wrap at the last
/// column is never used: every row is reached by explicit movement.
class TerminalBackend : public ConsoleBackend {
 public:
  struct Options {
    int width = 80;
    int rows = 25;
    /// Glyphs as UTF-8; otherwise plain bytes.
    bool utf8 = true;
    /// A monotonic clock in milliseconds; without one, changes are shown
    /// only at Flush and when a scroll or bell needs them in order.
    int64_t (*now_ms)() = nullptr;
    /// How long changes may be gathered before they are shown.
    int64_t interval_ms = 40;
  };

  TerminalBackend(std::unique_ptr<ByteSink> sink, const Options& options);
  /// Shows what is still gathered.
  ~TerminalBackend() override;

  ConsoleStartup Start() override;
  Screen& Model() override { return model_; }
  void WriteStream(std::string_view bytes) override;
  void ScrollWindow(int top, int bottom) override;
  void ClearWindow(int top, int bottom) override;
  void Bell() override;
  void Changed() override;
  void Flush() override;

  /// What the terminal shows, as far as this back end has sent it.
  const Screen& shadow() const { return shadow_; }

 private:
  /// Sends the cells of Model() that differ from the shadow.
  void PresentCells();
  /// Moves the terminal's cursor to the model's visible cursor.
  void PresentCursor();
  /// Hands the gathered control sequences and glyphs to the sink.
  void Send();
  /// Sends the movement from the shadow cursor to row, column.
  void MoveTo(int row, int column);
  void Csi(int count, char final_byte);
  void PresentRow(int row);

  std::unique_ptr<ByteSink> sink_;
  Options options_;
  Screen model_;
  Screen shadow_;
  /// The terminal's cursor as far as it is known; a column of 0 means
  /// unknown (after a line feed, which may or may not return the carriage,
  /// and after the last column, where terminals differ).
  int cursor_row_;
  int cursor_column_ = 0;
  int64_t last_shown_ms_;
  std::string out_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_TERMINAL_BACKEND_H_
