#include "console/console.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "console/console_backend.h"
#include "console/screen.h"
#include "errors/error_numbers.h"

namespace velkor {
namespace {

constexpr uint8_t kBell = 7;
constexpr uint8_t kTab = 9;
constexpr uint8_t kLineFeed = 10;
constexpr uint8_t kHome = 11;
constexpr uint8_t kClearWindow = 12;
constexpr uint8_t kCarriageReturn = 13;
constexpr uint8_t kCursorRight = 28;
constexpr uint8_t kCursorLeft = 29;
constexpr uint8_t kCursorUp = 30;
constexpr uint8_t kCursorDown = 31;

/// Bytes with an effect on the screen; every other byte is a glyph.
constexpr bool IsScreenControl(uint8_t byte) {
  return byte < 32 && (byte == kBell || (byte >= kTab && byte <= kCarriageReturn) ||
                       byte >= kCursorRight);
}

/// The longest integer item: a sign, 19 digits, the closing blank.
constexpr size_t kMaxIntegerItem = 21;

/// Formats `value` as an integer item into `buffer`; returns its length.
size_t FormatIntegerItem(int64_t value, char* buffer) {
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                 : static_cast<uint64_t>(value);
  char digits[20];
  size_t count = 0;
  do {
    digits[count++] = static_cast<char>('0' + magnitude % 10);
    magnitude /= 10;
  } while (magnitude != 0);
  size_t length = 0;
  buffer[length++] = value < 0 ? '-' : ' ';
  while (count > 0) buffer[length++] = digits[--count];
  buffer[length++] = ' ';
  return length;
}

/// The next tab stop (9, 17, 25, ...) after `column`.
constexpr int NextTabStop(int column) {
  return column < 1 ? 9 : ((column - 1) / 8 + 1) * 8 + 1;
}

}  // namespace

std::string IntegerItemText(int64_t value) {
  char buffer[kMaxIntegerItem];
  return std::string(buffer, FormatIntegerItem(value, buffer));
}

Console::Console(ErrorTrap& trap, ConsoleBackend& backend)
    : trap_(trap), backend_(backend), screen_(backend.Model()) {
  const ConsoleStartup startup = backend_.Start();
  ConsoleState& s = state_;
  // The sizes are the model's, which the back end keeps within 8 bits; the
  // clamps only guard against a back end that does not.
  s.Width = std::clamp(screen_.Width(), 1, 255);
  s.ScreenRows = std::clamp(screen_.Rows(), 1, 255);
  s.WindowTop = 1;
  // A one-row screen has no room for a row outside the window.
  s.WindowBottom = startup.last_row_outside_window && s.ScreenRows > 1
                       ? s.ScreenRows - 1
                       : s.ScreenRows;
  s.Attribute = 7;
  s.Row = std::clamp(startup.cursor_row, 1, s.ScreenRows);
  s.Column = std::clamp(startup.cursor_column, 1, s.Width);
  // A cursor below the window (a command typed on the last row) continues on
  // the window's last row, which first has to scroll once.
  if (s.Row > s.WindowBottom) {
    s.Row = s.WindowBottom;
    s.ScrollOwed = true;
  }
  s.Redirected = startup.redirected;
  s.StreamColumn = 1;
}

void Console::ConsoleWrite(std::string_view text) {
  WriteItem(text);
  if (!state_.Redirected) {
    ShowCursor();
    backend_.Changed();
  }
}

void Console::ConsoleWriteLine(std::string_view text) {
  WriteItem(text);
  LineEnd();
  if (!state_.Redirected) {
    ShowCursor();
    backend_.Changed();
  }
}

void Console::ConsoleWriteNumber(int64_t value) {
  char buffer[kMaxIntegerItem];
  ConsoleWrite(std::string_view(buffer, FormatIntegerItem(value, buffer)));
}

void Console::ConsoleWriteNumberLine(int64_t value) {
  char buffer[kMaxIntegerItem];
  ConsoleWriteLine(std::string_view(buffer, FormatIntegerItem(value, buffer)));
}

void Console::ProgressRound(std::string_view label, std::string_view number,
                            std::string_view tail) {
  ConsolePlaceCursor(ConsoleCursorRow(), 1);
  ConsoleWrite(label);
  ConsoleWrite(number);
  if (!tail.empty()) ConsoleWrite(tail);
}

void Console::ConsoleWriteProgress(std::string_view label, int64_t value,
                                   std::string_view tail, int64_t times) {
  if (times <= 0) return;
  char buffer[kMaxIntegerItem];
  const std::string_view number(buffer, FormatIntegerItem(value, buffer));
  ProgressRound(label, number, tail);
  if (times == 1) return;

  auto plain = [](std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return IsScreenControl(static_cast<uint8_t>(c)) ||
             (static_cast<uint8_t>(c) >= kTab && static_cast<uint8_t>(c) <= kCarriageReturn);
    });
  };
  const bool all_plain = plain(label) && plain(tail);  // a number is plain
  if (all_plain && state_.Redirected) {
    RepeatProgressInStream(label, number, tail, times - 1);
    return;
  }
  // On a screen, plain items that fit on one row go to the same cells of
  // the same row every round: the rounds after the first change nothing.
  const size_t length = label.size() + number.size() + tail.size();
  if (all_plain && length < static_cast<size_t>(state_.Width)) return;
  for (int64_t round = 1; round < times; ++round)
    ProgressRound(label, number, tail);
}

void Console::RepeatProgressInStream(std::string_view label,
                                     std::string_view number,
                                     std::string_view tail, int64_t times) {
  // The placement has no effect on the stream; what is left of each round
  // is its items under the fit rule, and what a round writes depends only
  // on the column it starts at. So the columns at which rounds start soon
  // repeat (there are at most 256), and from there the rounds run in a
  // cycle whose bytes are made once and handed on in bulk: millions of
  // rounds cost little more than their bytes.
  ConsoleState& s = state_;
  uint8_t column = s.StreamColumn;
  // Bytes gathered in one buffer with plain copies: a round is a few short
  // items, and a day of a quiet board's log makes a call of a few rounds.
  class Bytes {
   public:
    explicit Bytes(size_t capacity) : bytes_(capacity, '\0') {}
    void Append(std::string_view text) {
      if (used_ + text.size() > bytes_.size())
        bytes_.resize(std::max(2 * bytes_.size(), used_ + text.size()));
      std::memcpy(bytes_.data() + used_, text.data(), text.size());
      used_ += text.size();
    }
    size_t size() const { return used_; }
    std::string_view view() const { return std::string_view(bytes_.data(), used_); }

   private:
    std::string bytes_;
    size_t used_ = 0;
  };
  auto item = [&](Bytes& to, std::string_view text) {
    const int left = s.Width - column + 1;
    if (static_cast<int64_t>(text.size()) > left && column != 1) {
      to.Append("\r\n");
      column = 1;
    }
    to.Append(text);
    column = static_cast<uint8_t>(column + text.size());
  };
  auto round = [&](Bytes& to) {
    item(to, label);
    item(to, number);
    if (!tail.empty()) item(to, tail);
  };

  // The rounds up to the cycle, and its first; one allocation for all of
  // them (at most 256, each its items and perhaps a line end).
  const size_t round_bytes = label.size() + number.size() + tail.size() + 2;
  Bytes written(static_cast<size_t>(std::min<int64_t>(times, 256)) * round_bytes);
  int first_round_at[256];        // by start column: round number, or -1
  size_t bytes_before[257];       // by round number: bytes written before it
  std::fill(std::begin(first_round_at), std::end(first_round_at), -1);
  int rounds = 0;
  while (times > 0 && first_round_at[column] < 0) {
    first_round_at[column] = rounds;
    bytes_before[rounds] = written.size();
    round(written);
    ++rounds;
    --times;
  }
  backend_.WriteStream(written.view());
  if (times > 0) {
    // Rounds first_round_at[column] to rounds - 1 form the cycle, and the
    // next round starts at the column the cycle started at.
    const int cycle_start = first_round_at[column];
    const int64_t rounds_per_cycle = rounds - cycle_start;
    const std::string_view cycle = written.view().substr(bytes_before[cycle_start]);
    // The bulk holds as many cycles as the rounds left need, up to 64 KiB:
    // a day of a few hundred lines makes a run of its own length, not one
    // of 64 KiB.
    constexpr size_t kBulk = 64 * 1024;
    const int64_t cycles_needed = times / rounds_per_cycle;
    const int64_t cycles_per_bulk = std::min<int64_t>(
        cycles_needed, static_cast<int64_t>(std::max<size_t>(1, kBulk / cycle.size())));
    if (cycles_per_bulk > 1) {
      std::string bulk;
      bulk.reserve(cycle.size() * static_cast<size_t>(cycles_per_bulk));
      for (int64_t i = 0; i < cycles_per_bulk; ++i) bulk += cycle;
      const int64_t rounds_per_bulk = rounds_per_cycle * cycles_per_bulk;
      for (; times >= rounds_per_bulk; times -= rounds_per_bulk)
        backend_.WriteStream(bulk);
    }
    for (; times >= rounds_per_cycle; times -= rounds_per_cycle)
      backend_.WriteStream(cycle);
    Bytes rest(static_cast<size_t>(times) * round_bytes);
    for (; times > 0; --times) round(rest);
    backend_.WriteStream(rest.view());
  }
  s.StreamColumn = column;
}

int Console::ConsoleCursorRow() const {
  const ConsoleState& s = state_;
  if (s.Column <= s.Width) return s.Row;
  // The row is full: the next character goes to the next row, or to the
  // window's last row after a scroll.
  if (s.Row == s.WindowBottom || s.Row == s.ScreenRows) return s.WindowBottom;
  return s.Row + 1;
}

void Console::ConsolePlaceCursor(int row, int column) {
  ConsoleState& s = state_;
  const bool row_ok = row >= 1 && row <= 255 &&
                      ((row >= s.WindowTop && row <= s.WindowBottom) ||
                       row == s.ScreenRows);
  const bool column_ok = column >= 1 && column <= 255 && column <= s.Width;
  if (!row_ok || !column_ok) {
    trap_.Record(kIllegalFunctionCall);
    return;
  }
  s.Row = row;
  s.Column = column;
  // The stream has no cursor: a placement only moves the state.
  if (s.Redirected) return;
  PayOwedScroll();
  ShowCursor();
  backend_.Changed();
}

std::string Console::Blanks(int count) {
  // A text holds at most 32767 bytes.
  if (count < 0 || count > 32767) {
    trap_.Record(kIllegalFunctionCall);
    return std::string();
  }
  return std::string(static_cast<size_t>(count), ' ');
}

void Console::Flush() { backend_.Flush(); }

void Console::WriteItem(std::string_view item) {
  ConsoleState& s = state_;
  const int column = s.Redirected ? s.StreamColumn : s.Column;
  const int left = s.Width - column + 1;
  // Item fit rule: an item that does not fit on the rest of the row starts a
  // new one, unless it already starts at column 1.
  const bool needs_line_end =
      static_cast<int64_t>(item.size()) > left && column != 1;
  if (needs_line_end) LineEnd();
  if (item.empty()) return;
  if (s.Redirected) {
    WriteItemToStream(item);
  } else {
    PayOwedScroll();
    WriteItemToScreen(item);
  }
}

void Console::WriteItemToScreen(std::string_view item) {
  ConsoleState& s = state_;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(item.data());
  const size_t size = item.size();
  size_t i = 0;
  while (i < size) {
    // A run of glyphs goes into the row in one piece, up to its last column.
    size_t run = i;
    while (run < size && !IsScreenControl(bytes[run])) ++run;
    while (i < run) {
      // Deferred wrap: a full row moves on only when the next glyph comes.
      if (s.Column > s.Width) ScreenLineEnd();
      const size_t room = static_cast<size_t>(s.Width - s.Column + 1);
      const size_t count = std::min(room, run - i);
      screen_.PutRun(s.Row, s.Column, bytes + i, count);
      s.Column += static_cast<int>(count);
      i += count;
    }
    if (i == size) break;
    ScreenControl(bytes[i]);
    ++i;
  }
}

void Console::ScreenControl(uint8_t byte) {
  ConsoleState& s = state_;
  switch (byte) {
    case kBell:
      backend_.Bell();
      break;
    case kTab:
      // Blanks up to the next tab stop, or to the end of the row when the
      // stop lies beyond it: on a row narrower than 8 columns no stop would
      // ever be reached.
      do {
        if (s.Column > s.Width) ScreenLineEnd();
        screen_.Put(s.Row, s.Column, ' ');
        ++s.Column;
      } while ((s.Column - 1) % 8 != 0 && s.Column <= s.Width);
      break;
    case kLineFeed:
    case kCarriageReturn:
      ScreenLineEnd();
      break;
    case kHome:
      s.Row = s.WindowTop;
      s.Column = 1;
      break;
    case kClearWindow:
      backend_.ClearWindow(s.WindowTop, s.WindowBottom);
      s.Row = s.WindowTop;
      s.Column = 1;
      break;
    default:
      // The cursor keys move the visible cursor, which a pending wrap shows
      // on the last column, and stop at the window's edges.
      s.Column = std::min(s.Column, s.Width);
      if (byte == kCursorRight) {
        s.Column = std::min(s.Column + 1, s.Width);
      } else if (byte == kCursorLeft) {
        s.Column = std::max(s.Column - 1, 1);
      } else if (byte == kCursorUp) {
        if (s.Row > s.WindowTop) --s.Row;
      } else if (byte == kCursorDown && s.Row < s.WindowBottom) {
        ++s.Row;
      }
      break;
  }
}

void Console::WriteItemToStream(std::string_view item) {
  ConsoleState& s = state_;
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(item.data());
  const size_t size = item.size();
  // Most items (labels, counts, messages) hold none of the bytes 9 to 13
  // that the stream treats specially; they go out in one piece.
  size_t run_start = 0;
  size_t i = 0;
  while (true) {
    const size_t plain_start = i;
    while (i < size && static_cast<uint8_t>(bytes[i] - kTab) > kCarriageReturn - kTab) ++i;
    // Every other byte adds 1; the column wraps at 256.
    s.StreamColumn = static_cast<uint8_t>(s.StreamColumn + (i - plain_start));
    if (i == size) break;
    const uint8_t byte = bytes[i];
    if (byte == kTab) {
      s.StreamColumn = static_cast<uint8_t>(NextTabStop(s.StreamColumn));
    } else {
      s.StreamColumn = 1;
      if (byte == kLineFeed || byte == kCarriageReturn) {
        if (i > run_start) backend_.WriteStream(item.substr(run_start, i - run_start));
        backend_.WriteStream("\r\n");
        run_start = i + 1;
      }
    }
    ++i;
  }
  if (size > run_start) backend_.WriteStream(item.substr(run_start));
}

void Console::LineEnd() {
  if (state_.Redirected) {
    StreamLineEnd();
  } else {
    ScreenLineEnd();
  }
}

void Console::StreamLineEnd() {
  backend_.WriteStream("\r\n");
  state_.StreamColumn = 1;
}

void Console::ScreenLineEnd() {
  ConsoleState& s = state_;
  s.Column = 1;
  // The last row lies outside the window; a line end there continues on the
  // window's last row.
  if (s.Row == s.ScreenRows) s.Row = s.WindowBottom;
  if (s.Row == s.WindowBottom) {
    backend_.ScrollWindow(s.WindowTop, s.WindowBottom);
  } else {
    ++s.Row;
  }
  // The line end's own scroll comes before the owed one.
  PayOwedScroll();
}

void Console::PayOwedScroll() {
  if (!state_.ScrollOwed) return;
  state_.ScrollOwed = false;
  backend_.ScrollWindow(state_.WindowTop, state_.WindowBottom);
}

void Console::ShowCursor() {
  screen_.SetCursor(state_.Row, std::min(state_.Column, state_.Width));
}

}  // namespace velkor
