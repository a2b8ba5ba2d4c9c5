/*
 * Records what a console asks of its back end: drawn rows live in a model screen, stream bytes
 * pile up in a string, and scrolls are counted.
 */
#include "console/memory_screen.h"

namespace velkor {

MemoryScreen::MemoryScreen(const Options& options)
    : options_(options), screen_(options.width, options.rows) {
  // Start() reports this same place from the options, so model and report agree unless the
  // screen's cursor is moved in between.
  screen_.SetCursor(options.cursor_row, options.cursor_column);
}

ConsoleStartup MemoryScreen::Start() {
  ConsoleStartup startup;
  startup.redirected = options_.redirected;
  startup.last_row_outside_window = options_.last_row_outside_window;
  startup.cursor_row = options_.cursor_row;
  startup.cursor_column = options_.cursor_column;
  return startup;
}

void MemoryScreen::WriteStream(std::string_view bytes) {
  stream_.append(bytes);
}

void MemoryScreen::ScrollWindow(int top, int bottom) {
  ++scrolls_;
  screen_.ScrollUp(top, bottom);
}

void MemoryScreen::ClearWindow(int top, int bottom) {
  screen_.Clear(top, bottom);
}

}  // namespace velkor
