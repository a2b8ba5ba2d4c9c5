#ifndef VELKOR_CONSOLE_CELL_BACKEND_H_
#define VELKOR_CONSOLE_CELL_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "console/console_backend.h"
#include "console/screen.h"
#include "platform/terminal.h"

namespace velkor {

/// A console shown on a console of character cells (the Windows console),
/// written by position.
///
/// Unlike a terminal, such a console tells where its cursor stands and
/// what its window and buffer are, so the screen starts from what the
/// console really shows: its size, its cursor, and the glyphs already on
/// it (read back once, so that the program's blanks cover them as they
/// would on a PC's screen). When the console's buffer has a row below the
/// window, that row is the screen's last one, outside the scrolling window.
///
/// The console draws on a model screen; this back end keeps a shadow of what
/// the console shows and writes only the cells that differ, at most about
/// every `interval_ms` and at Flush, so that a row rewritten millions of
/// times costs almost nothing and still visibly moves. The window's scrolls
/// and clears are gathered too and handed to the console as whole-window
/// moves (many scrolls in one) before the cells that follow them. Every cell
/// byte goes out as its code page 437 glyph, whatever the console's code
/// page.
class CellBackend : public ConsoleBackend {
 public:
  struct Options {
    /// A monotonic clock in milliseconds; without one, changes are shown
    /// only at Flush and before a bell.
    int64_t (*now_ms)() = nullptr;
    /// How long changes may be gathered before they are shown.
    int64_t interval_ms = 40;
  };

  CellBackend(std::unique_ptr<host::CellConsole> console, const Options& options);
  /// Shows what is still gathered.
  ~CellBackend() override;

  ConsoleStartup Start() override;
  Screen& Model() override { return model_; }
  /// A console of cells is never a stream: the console does not call this,
  /// and bytes handed in anyway are dropped.
  void WriteStream(std::string_view bytes) override { (void)bytes; }
  void ScrollWindow(int top, int bottom) override;
  void ClearWindow(int top, int bottom) override;
  void Bell() override;
  void Changed() override;
  void Flush() override;

  /// What the console shows, as far as this back end has written it.
  const Screen& shadow() const { return shadow_; }

 private:
  /// Hands the console the gathered clear and scrolls, then the cells of
  /// Model() that differ from the shadow, then the cursor.
  void Present();
  void PresentMoves();
  void PresentRow(int row);

  std::unique_ptr<host::CellConsole> console_;
  Options options_;
  host::CellConsole::Layout layout_;
  Screen model_;
  Screen shadow_;
  int64_t last_shown_ms_;
  /// Gathered window moves, applied in this order: a clear of rows
  /// clear_top..clear_bottom, then `scrolls` scrolls of rows
  /// scroll_top..scroll_bottom (at most their count: more blank them all).
  bool clear_pending_ = false;
  int clear_top_ = 0;
  int clear_bottom_ = 0;
  int scrolls_ = 0;
  int scroll_top_ = 0;
  int scroll_bottom_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CELL_BACKEND_H_
