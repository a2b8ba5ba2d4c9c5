// libFuzzer target for Console: the input is a program of console
// operations, run on four consoles at once: the PC text screen (80 by 25,
// last row outside the window), a small terminal layout (no such row) and
// both of them redirected. After every operation the state must stay within
// its bounds, a refused placement must change nothing, and each redirected
// stream must be exactly the bytes of a plain model of the stream.
//
// Input layout: 4 bytes choose the terminal's width and rows and the cursor
// where every console starts; then operations, each one byte (its low 3 bits
// say which) followed by its operands.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "console/console.h"
#include "console/memory_screen.h"
#include "errors/error_numbers.h"
#include "errors/error_trap.h"

namespace {

using velkor::Console;
using velkor::ConsoleState;
using velkor::ErrorTrap;
using velkor::MemoryScreen;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

/// Hands out the input's bytes; past the end it gives zeros.
class Input {
 public:
  Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
  bool Done() const { return at_ == size_; }
  uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
  int16_t Int16() {
    const uint16_t low = Byte();
    return static_cast<int16_t>(low | (Byte() << 8));
  }
  int64_t Int64() {
    uint64_t value = 0;
    for (int i = 0; i < 8; ++i) value = value << 8 | Byte();
    return static_cast<int64_t>(value);
  }
  std::string_view Text(size_t count) {
    count = std::min(count, size_ - at_);
    std::string_view text(reinterpret_cast<const char*>(data_ + at_), count);
    at_ += count;
    return text;
  }

 private:
  const uint8_t* data_;
  size_t size_;
  size_t at_ = 0;
};

/// The redirected stream as it should come out: the fit rule on an 8-bit
/// column, 13 and 10 written as 13 10, tab stops at 9, 17, 25 and so on.
class StreamModel {
 public:
  explicit StreamModel(int width) : width_(width) {}

  void Item(std::string_view item) {
    const int left = width_ - column_ + 1;
    if (static_cast<int64_t>(item.size()) > left && column_ != 1) LineEnd();
    for (char c : item) {
      const uint8_t byte = static_cast<uint8_t>(c);
      if (byte == 10 || byte == 13) {
        bytes_ += "\r\n";
        column_ = 1;
        continue;
      }
      bytes_ += c;
      if (byte == 11 || byte == 12) {
        column_ = 1;
      } else if (byte == 9) {
        int stop = 9;
        while (stop <= column_) stop += 8;
        column_ = static_cast<uint8_t>(stop);
      } else {
        ++column_;
      }
    }
  }
  void LineEnd() {
    bytes_ += "\r\n";
    column_ = 1;
  }

  const std::string& bytes() const { return bytes_; }
  uint8_t column() const { return column_; }

 private:
  int width_;
  std::string bytes_;
  uint8_t column_ = 1;
};

/// One console under test with its back end, trap and (when redirected)
/// the model of its stream.
struct Rig {
  Rig(const MemoryScreen::Options& options)
      : screen(options), console(trap, screen), model(options.width) {}

  ErrorTrap trap;
  MemoryScreen screen;
  Console console;
  StreamModel model;
};

bool SameState(const ConsoleState& a, const ConsoleState& b) {
  return a.Row == b.Row && a.Column == b.Column && a.Width == b.Width &&
         a.ScreenRows == b.ScreenRows && a.WindowTop == b.WindowTop &&
         a.WindowBottom == b.WindowBottom && a.Attribute == b.Attribute &&
         a.Redirected == b.Redirected && a.StreamColumn == b.StreamColumn &&
         a.ScrollOwed == b.ScrollOwed;
}

/// Whether a placement at row, column must be taken.
bool PlacementValid(const ConsoleState& s, int row, int column) {
  const bool row_ok = row >= 1 && row <= 255 &&
                      ((row >= s.WindowTop && row <= s.WindowBottom) ||
                       row == s.ScreenRows);
  return row_ok && column >= 1 && column <= 255 && column <= s.Width;
}

/// What holds after every operation.
void CheckInvariants(Rig& rig, const ConsoleState& start) {
  const ConsoleState& s = rig.console.State();
  // The layout never changes after start-up.
  Check(s.Width == start.Width && s.ScreenRows == start.ScreenRows &&
        s.WindowTop == 1 && s.WindowBottom == start.WindowBottom &&
        s.Attribute == 7 && s.Redirected == start.Redirected);
  Check(s.Row >= 1 && s.Row <= s.ScreenRows);
  Check((s.Row >= s.WindowTop && s.Row <= s.WindowBottom) ||
        s.Row == s.ScreenRows);
  Check(s.Column >= 1 && s.Column <= s.Width + 1);
  const int next_row = rig.console.CursorRow();
  Check((next_row >= s.WindowTop && next_row <= s.WindowBottom) ||
        next_row == s.ScreenRows);
  if (s.Redirected) {
    Check(s.StreamColumn == rig.model.column());
    Check(rig.screen.stream() == rig.model.bytes());
  } else {
    Check(rig.screen.stream().empty());
  }
}

/// The visible cursor, after an operation that showed it.
void CheckVisibleCursor(const Rig& rig) {
  const ConsoleState& s = rig.console.State();
  if (s.Redirected) return;
  const velkor::Screen& screen = rig.screen.screen();
  Check(screen.CursorRow() == s.Row);
  Check(screen.CursorColumn() == std::min(s.Column, s.Width));
}

struct Operation {
  enum Kind { kWrite, kWriteLine, kNumber, kNumberLine, kPlace, kCursorRow,
              kBlanks, kLongWrite } kind;
  std::string text;  // kWrite, kWriteLine, kLongWrite
  int64_t number = 0;
  int row = 0;
  int column = 0;
};

Operation Decode(Input& in) {
  Operation op;
  const uint8_t code = in.Byte();
  op.kind = static_cast<Operation::Kind>(code & 7);
  switch (op.kind) {
    case Operation::kWrite:
    case Operation::kWriteLine:
      op.text = in.Text(in.Byte());
      break;
    case Operation::kNumber:
    case Operation::kNumberLine:
      // Mostly 16-bit values as the program uses; sometimes any 64-bit one.
      op.number = (code & 8) != 0 ? in.Int64() : in.Int16();
      break;
    case Operation::kPlace:
      // Small values near the edges most of the time, any 16-bit otherwise.
      if ((code & 8) != 0) {
        op.row = in.Int16();
        op.column = in.Int16();
      } else {
        op.row = static_cast<int8_t>(in.Byte());
        op.column = in.Byte();
      }
      break;
    case Operation::kCursorRow:
      break;
    case Operation::kBlanks:
      op.number = (code & 8) != 0 ? static_cast<int32_t>(in.Int64())
                                  : in.Int16();
      break;
    case Operation::kLongWrite: {
      // A piece repeated: items far longer than a row (and than 255 bytes,
      // so that the stream's column wraps).
      const std::string_view piece = in.Text(1 + in.Byte() % 16);
      const int copies = 1 + in.Byte();
      for (int i = 0; i < copies; ++i) op.text.append(piece);
      break;
    }
  }
  return op;
}

void Run(Rig& rig, const Operation& op, const ConsoleState& start) {
  Console& console = rig.console;
  const ConsoleState before = console.State();
  rig.trap.Clear();
  bool shows_cursor = true;
  switch (op.kind) {
    case Operation::kWrite:
    case Operation::kLongWrite:
      console.Write(op.text);
      rig.model.Item(op.text);
      break;
    case Operation::kWriteLine:
      console.WriteLine(op.text);
      rig.model.Item(op.text);
      rig.model.LineEnd();
      break;
    case Operation::kNumber:
    case Operation::kNumberLine: {
      const std::string item = velkor::IntegerItemText(op.number);
      Check(item.size() >= 3 && item.size() <= 21);
      Check(item.front() == (op.number < 0 ? '-' : ' ') &&
            item.back() == ' ');
      if (op.kind == Operation::kNumber) {
        console.WriteNumber(op.number);
        rig.model.Item(item);
      } else {
        console.WriteNumberLine(op.number);
        rig.model.Item(item);
        rig.model.LineEnd();
      }
      break;
    }
    case Operation::kPlace: {
      console.PlaceCursor(op.row, op.column);
      const ConsoleState& after = console.State();
      if (PlacementValid(before, op.row, op.column)) {
        Check(rig.trap.LastError() == 0);
        Check(after.Row == op.row && after.Column == op.column);
        shows_cursor = !before.Redirected;
      } else {
        Check(rig.trap.LastError() == velkor::kIllegalFunctionCall);
        Check(SameState(before, after));
        shows_cursor = false;
      }
      rig.trap.Clear();
      break;
    }
    case Operation::kCursorRow: {
      console.CursorRow();
      Check(SameState(before, console.State()));
      shows_cursor = false;
      break;
    }
    case Operation::kBlanks: {
      const std::string blanks = console.Blanks(static_cast<int>(op.number));
      Check(SameState(before, console.State()));
      if (op.number < 0 || op.number > 32767) {
        Check(rig.trap.LastError() == velkor::kIllegalFunctionCall);
        Check(blanks.empty());
        rig.trap.Clear();
      } else {
        Check(blanks == std::string(static_cast<size_t>(op.number), ' '));
        // Write them too, as the program does to clear a progress line.
        console.Write(blanks);
        rig.model.Item(blanks);
      }
      shows_cursor = op.number >= 0 && op.number <= 32767;
      break;
    }
  }
  // No operation but a refused one records an error.
  Check(rig.trap.LastError() == 0);
  if (before.Redirected) {
    // The stream has no cursor: only placements move Row and Column.
    if (op.kind != Operation::kPlace) {
      Check(console.State().Row == before.Row &&
            console.State().Column == before.Column);
    }
  } else {
    Check(console.State().StreamColumn == 1);
  }
  if (shows_cursor) CheckVisibleCursor(rig);
  CheckInvariants(rig, start);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in(data, size);
  const int width = 1 + in.Byte() % 48;
  const int rows = 1 + in.Byte() % 12;
  // Start-up cursors may lie anywhere, even off the screen: the console
  // clamps them.
  const int start_row = in.Byte() % 27;
  const int start_column = in.Byte() % 83;

  std::vector<MemoryScreen::Options> layouts(4);
  layouts[0].cursor_row = start_row;
  layouts[0].cursor_column = start_column;
  layouts[1].width = width;
  layouts[1].rows = rows;
  layouts[1].last_row_outside_window = false;
  layouts[1].cursor_row = start_row % (rows + 2);
  layouts[1].cursor_column = start_column % (width + 2);
  layouts[2] = layouts[0];
  layouts[2].redirected = true;
  layouts[3] = layouts[1];
  layouts[3].redirected = true;

  std::vector<std::unique_ptr<Rig>> rigs;
  std::vector<ConsoleState> starts;
  for (const MemoryScreen::Options& options : layouts) {
    rigs.push_back(std::make_unique<Rig>(options));
    const ConsoleState& s = rigs.back()->console.State();
    starts.push_back(s);
    Check(rigs.back()->trap.LastError() == 0);
    Check(s.StreamColumn == 1);
    CheckInvariants(*rigs.back(), s);
  }
  Check(starts[0].Width == 80 && starts[0].ScreenRows == 25 &&
        starts[0].WindowBottom == 24);
  Check(starts[1].WindowBottom == rows);

  while (!in.Done()) {
    const Operation op = Decode(in);
    for (size_t i = 0; i < rigs.size(); ++i) Run(*rigs[i], op, starts[i]);
  }

  // A redirected console never draws on its screen nor scrolls it.
  for (size_t i = 2; i < rigs.size(); ++i) {
    const MemoryScreen& screen = rigs[i]->screen;
    Check(screen.scrolls() == 0);
    for (int row = 1; row <= screen.screen().Rows(); ++row)
      Check(screen.Row(row).empty());
  }
  return 0;
}
