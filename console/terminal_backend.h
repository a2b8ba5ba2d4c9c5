#ifndef VELKOR_CONSOLE_TERMINAL_BACKEND_H_
#define VELKOR_CONSOLE_TERMINAL_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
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
/// Instead the model takes the cursor to start at column 1 of the bottom row
/// (where a shell leaves it after a command typed on a full screen), and the
/// terminal's cursor is only ever moved relatively, with moves that the
/// terminal stops at its edges where the console's rules stop: a line end on
/// the model's bottom row is a line feed, which scrolls on the terminal's
/// bottom row and moves down elsewhere; a placement on the row below a full
/// row is a carriage return and a cursor down, which stays on the bottom
/// row. So the screen comes out as the console's rules give it from
/// whichever row the program really started on, without knowing that row.
///
/// The model's rows above the start may lie above the terminal's top row,
/// so a move up may be stopped there. Down moves never are (the terminal's
/// cursor is never below the model's), and a move up to the model's row 1
/// always ends on the terminal's row 1, so rows are drawn in an order that
/// never goes back down after a move up that may have been stopped early:
/// rows from the cursor's earlier row down first, then the rows above it
/// that surely lie on the screen, then, when row 1 is among them, the rest
/// from row 1 down, else the rest from the bottom up. Only cursor-moving
/// bytes inside a text (home, cursor up) bring the cursor above its earlier
/// row; near the top of the screen their text may land on other rows than
/// the console's rules give.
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
    /// Not UTF-8 and no code page 437 either: glyphs in ASCII (Cp437Ascii).
    bool ascii = false;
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
  void Follow(const ConsoleState& state) override { state_ = &state; }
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
  /// Sends the cells of Model() that differ from the shadow: the rows from
  /// `from_row` down first, then those above it from the bottom up.
  void PresentCells(int from_row);
  void PresentCells() { PresentCells(cursor_row_); }
  /// Whether the console's cursor went above the row it stood on after the
  /// last operation (a changed row above it, or the cursor itself above).
  bool WentUp() const;
  /// Moves the terminal's cursor to the model's visible cursor.
  void PresentCursor();
  /// Hands the gathered control sequences and glyphs to the sink.
  void Send();
  /// Sends the movement from the shadow cursor to row, column.
  void MoveTo(int row, int column);
  void Csi(int count, char final_byte);
  void PresentRow(int row);
  void AppendGlyphOf(uint8_t byte);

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
  /// The console's state, when it was handed over (Follow).
  const ConsoleState* state_ = nullptr;
  /// After the last operation: the console's row and whether that row was
  /// full with its wrap pending; and whether the window scrolled since.
  int last_row_;
  bool last_full_ = false;
  bool scrolled_ = false;
  /// The model's rows from this one down surely lie on the terminal's
  /// screen: at first only the start row, then one more with each move down
  /// that the terminal may have made instead of scrolling, and all of them
  /// once the terminal's cursor went to its top row.
  int top_known_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_TERMINAL_BACKEND_H_
