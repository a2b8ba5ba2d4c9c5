#ifndef VELKOR_CONSOLE_MEMORY_SCREEN_H_
#define VELKOR_CONSOLE_MEMORY_SCREEN_H_

#include <string>
#include <string_view>

#include "console/console_backend.h"
#include "console/screen.h"

namespace velkor {

/// A console back end in memory, for tests: a screen that keeps what the
/// console drew, or a stream that keeps every byte.
class MemoryScreen : public ConsoleBackend {
 public:
  struct Options {
    int width = 80;
    int rows = 25;
    /// The PC text screen keeps its last row out of the scrolling window.
    bool last_row_outside_window = true;
    /// Where the cursor stands at start-up.
    int cursor_row = 1;
    int cursor_column = 1;
    bool redirected = false;
  };

  /// The PC text screen: 80 by 25, window rows 1 to 24, cursor at 1,1.
  MemoryScreen() : MemoryScreen(Options{}) {}
  explicit MemoryScreen(const Options& options);

  /// The screen as the console left it.
  const Screen& screen() const { return screen_; }
  /// Mutable access, to fill the screen before the console starts.
  Screen& mutable_screen() { return screen_; }
  /// The bytes of row `row` with trailing blanks removed.
  std::string Row(int row) const { return screen_.TrimmedRow(row); }

  /// Every byte written to the stream, in order.
  const std::string& stream() const { return stream_; }

  int bells() const { return bells_; }
  int scrolls() const { return scrolls_; }
  int flushes() const { return flushes_; }

  ConsoleStartup Start() override;
  Screen& Model() override { return screen_; }
  void WriteStream(std::string_view bytes) override;
  void ScrollWindow(int top, int bottom) override;
  void ClearWindow(int top, int bottom) override;
  void Bell() override { ++bells_; }
  void Changed() override {}
  void Flush() override { ++flushes_; }

 private:
  Options options_;
  Screen screen_;
  std::string stream_;
  int bells_ = 0;
  int scrolls_ = 0;
  int flushes_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_MEMORY_SCREEN_H_
