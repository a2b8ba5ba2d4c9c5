#ifndef VELKOR_CONSOLE_CONSOLE_BACKEND_H_
#define VELKOR_CONSOLE_CONSOLE_BACKEND_H_

#include <algorithm>
#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "console/screen.h"

namespace velkor {

struct ConsoleState;  // console/console.h

/// What a back end reports when the console starts.
struct ConsoleStartup {
  /// Output is a byte stream (a file, a pipe), not a screen.
  bool redirected = false;
  /// The stream is thrown away unread (the null device): the console makes
  /// none of its bytes and calls no stream operation. Only with `redirected`.
  bool discarded = false;
  /// The last screen row lies outside the scrolling window (the PC text
  /// screen: window rows 1 to 24 of 25). A terminal has no such row.
  bool last_row_outside_window = false;
  /// Where the cursor stands, 1-based, on the back end's Model().
  int cursor_row = 1;
  int cursor_column = 1;
};

/// The start of a terminal that is never asked where its cursor is: a
/// screen (not redirected) the size of `model`, the cursor taken to stand
/// at column 1 of its bottom row, where a shell leaves it after a command
/// typed on a full screen.
inline ConsoleStartup BottomRowStartup(const Screen& model) {
  ConsoleStartup startup;
  startup.redirected = false;
  startup.last_row_outside_window = false;
  startup.cursor_row = model.Rows();
  startup.cursor_column = 1;
  return startup;
}

/// What the console draws on: a screen (a terminal, or memory in tests) or
/// the redirected byte stream. The console keeps the rules (fit, wrap, line
/// ends, scrolling); the back end only shows their results.
///
/// On a screen the console writes cells and the visible cursor straight into
/// Model() and tells the back end of the rarer whole-window events (scroll,
/// clear, bell) before it applies them, so that a renderer can keep its
/// output in order. When redirected, only Start(), Model() (for its size),
/// the stream operations and Flush() matter; when the stream is discarded,
/// only Start(), Model() and Flush().
class ConsoleBackend {
 public:
  virtual ~ConsoleBackend() = default;

  /// Called once, by the console's start-up.
  virtual ConsoleStartup Start() = 0;

  /// The console's own state, handed over once the console is set up, for a
  /// back end that must know more than Model() shows: a full row whose wrap
  /// is still pending shows its cursor on the last column, as a row one
  /// glyph short of full does. `state` outlives every later call.
  virtual void Follow(const ConsoleState& state) { (void)state; }

  /// The screen the console draws on, available from construction on. Its
  /// size is the console's size: 1 to 255 in each direction.
  virtual Screen& Model() = 0;

  /// Redirected output: bytes that go to the stream exactly as given.
  virtual void WriteStream(std::string_view bytes) = 0;

  /// The most room StreamRoom() can be asked for.
  static constexpr size_t kMaxStreamRoom = 64 * 1024;

  /// Redirected output made in place: free room at the end of the stream,
  /// at least `wanted` (at most kMaxStreamRoom) bytes, perhaps more. The
  /// first `count` bytes put there join the stream, after everything
  /// written before, at CommitStream(count); no other stream operation may
  /// come in between. A back end with a buffer of its own hands out that
  /// buffer, so that the bytes are copied once; this default gathers them
  /// and hands them to WriteStream().
  virtual std::span<char> StreamRoom(size_t wanted) {
    if (room_.size() < wanted) room_.resize(std::max(wanted, 2 * room_.size()));
    return room_;
  }
  virtual void CommitStream(size_t count) {
    WriteStream(std::string_view(room_.data(), count));
  }

  /// Scrolls rows top..bottom of Model() up one row (Screen::ScrollUp).
  virtual void ScrollWindow(int top, int bottom) = 0;

  /// Blanks rows top..bottom of Model() (Screen::Clear).
  virtual void ClearWindow(int top, int bottom) = 0;

  /// Sounds the bell.
  virtual void Bell() = 0;

  /// Model() changed (called once per console operation on a screen). A
  /// back end may show the change now or gather it for later.
  virtual void Changed() = 0;

  /// Shows everything still gathered: the screen as Model() holds it, the
  /// stream with every byte written so far.
  virtual void Flush() = 0;

 private:
  std::string room_;  // the default StreamRoom()
};

/// A back end that shows nothing on a screen: its Start() reports a
/// redirected stream, so the screen's events never come, and do nothing
/// here. The model only gives the console its size.
class UnseenBackend : public ConsoleBackend {
 public:
  UnseenBackend(int width, int rows) : model_(width, rows) {}

  Screen& Model() override { return model_; }
  void ScrollWindow(int, int) override {}
  void ClearWindow(int, int) override {}
  void Bell() override {}
  void Changed() override {}
  void Flush() override {}

 private:
  Screen model_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CONSOLE_BACKEND_H_
