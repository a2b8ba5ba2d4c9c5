#ifndef VELKOR_CONSOLE_DUMB_TERMINAL_BACKEND_H_
#define VELKOR_CONSOLE_DUMB_TERMINAL_BACKEND_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "console/console_backend.h"
#include "console/cp437.h"
#include "console/screen.h"
#include "platform/byte_sink.h"

namespace velkor {

/// A console shown on a terminal that cannot move its cursor (TERM unset,
/// empty or "dumb"): only a carriage return takes it back, to the start of
/// its row, and a line feed on to the next.
///
/// The console draws on a model screen as on any terminal, its cursor
/// starting at column 1 of the bottom row. This back end shows the row the
/// cursor stands on: each time that row is drawn again it is a carriage
/// return and the row's text, with blanks over what an earlier, longer
/// showing left behind. A row the cursor leaves (a line end, a scroll, a
/// placement on another row) is shown a last time and ended with a line
/// feed. A row rewritten again and again (the progress) is shown at most
/// once every `interval_ms`, and that interval doubles after every
/// kShowingsPerStep showings, so that however long a run lasts its progress
/// costs a few kilobytes at most.
class DumbTerminalBackend : public ConsoleBackend {
 public:
  /// Showings of a rewritten row before the interval doubles.
  static constexpr int kShowingsPerStep = 16;

  struct Options {
    int width = 80;
    int rows = 25;
    GlyphSet glyphs = GlyphSet::kAscii;
    /// A monotonic clock in milliseconds; without one, a rewritten row is
    /// shown only when the cursor leaves it and at Flush.
    int64_t (*now_ms)() = nullptr;
    /// The first interval between two showings of a rewritten row.
    int64_t interval_ms = 250;
  };

  DumbTerminalBackend(std::unique_ptr<ByteSink> sink, const Options& options);
  /// Shows what is still gathered.
  ~DumbTerminalBackend() override;

  ConsoleStartup Start() override;
  void Follow(const ConsoleState& state) override { state_ = &state; }
  Screen& Model() override { return model_; }
  void WriteStream(std::string_view bytes) override;
  void ScrollWindow(int top, int bottom) override;
  void ClearWindow(int top, int bottom) override;
  void Bell() override;
  void Changed() override;
  void Flush() override;

 private:
  /// The row the console's cursor stands on.
  int CursorRow() const;
  /// The text of model row `row` without its trailing blanks, as glyphs.
  std::string RowText(int row) const;
  /// Shows row `row` again from its start, if it changed since it was shown.
  void ShowRow(int row);
  /// Shows the row being shown a last time, then a line feed: the terminal
  /// goes on to a fresh row, on which `next_row` of the model is shown.
  void EndRow(int next_row);
  void Send();

  std::unique_ptr<ByteSink> sink_;
  Options options_;
  Screen model_;
  const ConsoleState* state_ = nullptr;
  /// The model row that the terminal's current row shows, and what it shows
  /// there (as sent).
  int shown_row_;
  std::string shown_;
  int64_t last_shown_ms_;
  int64_t interval_ms_;
  int showings_ = 0;
  std::string out_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_DUMB_TERMINAL_BACKEND_H_
