#include "console/console.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <memory>
#include <span>

#include "console/console_backend.h"
#include "console/screen.h"
#include "platform/shown_name.h"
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

/// Items that the stream takes as they stand: none of the bytes 9 to 13,
/// which move its column in their own ways.
bool PlainInStream(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return static_cast<uint8_t>(static_cast<uint8_t>(c) - kTab) <=
           kCarriageReturn - kTab;
  });
}

/// Continues the `have` bytes at `from`, a whole number of cycles, by
/// `more` bytes of the same cycles (the room after them must take them):
/// each copy doubles what is there.
void ContinueCycles(char* from, size_t have, size_t more) {
  while (more > 0) {
    const size_t count = std::min(more, have);
    std::memcpy(from + have, from, count);
    have += count;
    more -= count;
  }
}

/// The columns at which a round can start in the stream, which wraps at
/// 256: a run of rounds makes at most as many before a start column repeats.
constexpr int kMaxStartColumns = 256;

/// The most bytes one progress round writes in the stream: its items, each
/// with a line end before it.
size_t MostRoundBytes(std::span<const std::string_view> items) {
  size_t bytes = 0;
  for (const std::string_view item : items) bytes += item.size() + 2;
  return bytes;
}

/// Makes the bytes of one progress round at `out`, whose items hold none of
/// the bytes the stream acts on, as the stream takes them from `column` on
/// a row `width` wide: the fit rule as WriteItem has it, and `column`
/// moved on (it wraps at 256). Returns the end of the bytes made.
char* PutRound(std::span<const std::string_view> items, int width, uint8_t& column,
               char* out) {
  for (const std::string_view item : items) {
    if (static_cast<int64_t>(item.size()) > width - column + 1 && column != 1) {
      *out++ = '\r';
      *out++ = '\n';
      column = 1;
    }
    std::memcpy(out, item.data(), item.size());
    out += item.size();
    column = static_cast<uint8_t>(column + item.size());
  }
  return out;
}

/// The longest integer item: a sign, 19 digits, the closing blank.
constexpr size_t kMaxIntegerItem = 21;

/// Formats `value` as an integer item into `buffer`; returns its length.
size_t FormatIntegerItem(int64_t value, char* buffer) {
  // The magnitude in unsigned arithmetic, so that the most negative value
  // has one too.
  const uint64_t magnitude = value < 0 ? 0 - static_cast<uint64_t>(value)
                                       : static_cast<uint64_t>(value);
  buffer[0] = value < 0 ? '-' : ' ';
  char* const end = std::to_chars(buffer + 1, buffer + kMaxIntegerItem - 1, magnitude).ptr;
  *end = ' ';
  return static_cast<size_t>(end + 1 - buffer);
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
  s.discarded = startup.redirected && startup.discarded;
  s.StreamColumn = 1;
}

void Console::BeforeNextText(std::function<void()> hook) {
  before_next_text_ = std::move(hook);
}

void Console::RunBeforeNextText() {
  if (!before_next_text_) return;
  const std::function<void()> hook = std::move(before_next_text_);
  before_next_text_ = nullptr;
  hook();
}

void Console::Write(std::string_view text) {
  RunBeforeNextText();
  WriteItem(text);
  if (!state_.Redirected) {
    ShowCursor();
    backend_.Changed();
  }
}

void Console::WriteLine(std::string_view text) {
  RunBeforeNextText();
  WriteItem(text);
  LineEnd();
  if (!state_.Redirected) {
    ShowCursor();
    backend_.Changed();
  }
}

void Console::WriteNumber(int64_t value) {
  if (state_.discarded) return;
  char buffer[kMaxIntegerItem];
  Write(std::string_view(buffer, FormatIntegerItem(value, buffer)));
}

void Console::WriteNumberLine(int64_t value) {
  if (state_.discarded) return;
  char buffer[kMaxIntegerItem];
  WriteLine(std::string_view(buffer, FormatIntegerItem(value, buffer)));
}

void Console::ProgressRound(std::string_view label, std::string_view number,
                            std::string_view tail) {
  PlaceCursor(CursorRow(), 1);
  Write(label);
  Write(number);
  if (!tail.empty()) Write(tail);
}

void Console::WriteProgress(std::string_view label, int64_t value, std::string_view tail,
                            int64_t times) {
  if (times <= 0) return;
  ConsoleState& s = state_;
  if (s.discarded) {
    // Nobody reads the stream: of all the rounds only the placement is left.
    PlaceCursor(CursorRow(), 1);
    return;
  }
  char buffer[kMaxIntegerItem];
  const std::string_view number(buffer, FormatIntegerItem(value, buffer));
  if (s.Redirected && PlainInStream(label) && PlainInStream(tail)) {
    // The placement only moves the state, and the same for every round.
    PlaceCursor(CursorRow(), 1);
    if (RepeatProgressInStream(label, number, tail, times)) return;
    ProgressRound(label, number, tail);
    for (int64_t round = 1; round < times; ++round) ProgressRound(label, number, tail);
    return;
  }
  ProgressRound(label, number, tail);
  if (times == 1) return;
  // On a screen, plain items that fit on one row go to the same cells of
  // the same row every round: the rounds after the first change nothing.
  auto plain = [](std::string_view text) {
    return std::none_of(text.begin(), text.end(), [](char c) {
      return IsScreenControl(static_cast<uint8_t>(c));
    });
  };
  const size_t length = label.size() + number.size() + tail.size();
  if (!s.Redirected && plain(label) && plain(tail) &&
      length < static_cast<size_t>(s.Width))
    return;
  for (int64_t round = 1; round < times; ++round)
    ProgressRound(label, number, tail);
}

// What is left of a round in the stream is its items under the fit rule,
// and what a round writes depends only on the column it starts at. So the
// columns at which rounds start soon repeat (there are 256), and from there
// the rounds run in a cycle: its bytes are made once, straight in the back
// end's room, and the rest are copies of them, made by doubling.

/// The rounds made in place until a round would start at a column where an
/// earlier round of the same call started.
struct Console::StreamRounds {
  int rounds = 0;       // how many were made
  size_t bytes = 0;     // their bytes, from the start of the room
  uint8_t column = 1;   // the stream column the next round starts at
  int repeat_from = 0;  // the round that started at `column`; `rounds` if none
  uint32_t offset[kMaxStartColumns];  // by round: bytes made before it
  uint8_t start[kMaxStartColumns];    // by round: the column it started at
};

/// The rounds still to write after the first ones: whole copies of the
/// cycle, then the first rounds of one more.
struct Console::StreamCycles {
  size_t from = 0;         // where the cycle's bytes start in the room
  size_t bytes = 0;        // the cycle's bytes
  uint64_t cycles = 0;     // whole cycles left
  size_t rest_bytes = 0;   // bytes of the rounds after them
  uint8_t end_column = 1;  // the stream column after the last round

  /// The bytes of all the rounds left.
  size_t LeftBytes() const { return static_cast<size_t>(cycles) * bytes + rest_bytes; }
};

bool Console::RepeatProgressInStream(std::string_view label,
                                     std::string_view number,
                                     std::string_view tail, int64_t times) {
  const std::string_view all_items[3] = {label, number, tail};
  const std::span<const std::string_view> items(all_items, tail.empty() ? 2 : 3);
  const size_t round_bytes = MostRoundBytes(items);
  if (round_bytes > ConsoleBackend::kMaxStreamRoom / kMaxStartColumns) return false;

  const std::span<char> room = backend_.StreamRoom(
      static_cast<size_t>(std::min<int64_t>(times, kMaxStartColumns)) * round_bytes);
  StreamRounds made;
  MakeRoundsUntilRepeat(items, times, room.data(), made);
  const int64_t left = times - made.rounds;
  if (left == 0) {
    backend_.CommitStream(made.bytes);
    state_.StreamColumn = made.column;
    return true;
  }
  const StreamCycles cycles = CyclesLeft(made, left);
  state_.StreamColumn = cycles.end_column;
  if (ContinueInRoom(room, made.bytes, cycles)) return true;
  // The room is too small: the cycle is kept aside and the room handed on.
  if (bulk_.size() < cycles.bytes) bulk_.resize(cycles.bytes);
  std::memcpy(bulk_.data(), room.data() + cycles.from, cycles.bytes);
  backend_.CommitStream(made.bytes);
  if (cycles.cycles < ConsoleBackend::kMaxStreamRoom / cycles.bytes) {
    WriteCyclesInFreshRoom(cycles);
  } else {
    WriteCyclesInBulk(cycles);
  }
  return true;
}

void Console::MakeRoundsUntilRepeat(std::span<const std::string_view> items,
                                    int64_t times, char* room, StreamRounds& made) {
  // A new stamp leaves the notes of earlier calls behind; when the stamps
  // run out, the notes are wiped and counting starts again.
  if (++stamp_ == 0) {
    column_stamp_.fill(0);
    stamp_ = 1;
  }
  char* out = room;
  uint8_t column = state_.StreamColumn;
  while (made.rounds < times && column_stamp_[column] != stamp_) {
    column_stamp_[column] = stamp_;
    column_round_[column] = static_cast<uint16_t>(made.rounds);
    made.offset[made.rounds] = static_cast<uint32_t>(out - room);
    made.start[made.rounds] = column;
    out = PutRound(items, state_.Width, column, out);
    ++made.rounds;
  }
  made.bytes = static_cast<size_t>(out - room);
  made.column = column;
  made.repeat_from = column_stamp_[column] == stamp_ ? column_round_[column] : made.rounds;
}

Console::StreamCycles Console::CyclesLeft(const StreamRounds& made, int64_t left) {
  // Rounds repeat_from to rounds - 1 form the cycle, and the next round
  // starts where the cycle started.
  const int first = made.repeat_from;
  const int64_t per_cycle = made.rounds - first;
  const int rest = static_cast<int>(left % per_cycle);
  StreamCycles c;
  c.from = made.offset[first];
  c.bytes = made.bytes - c.from;
  c.cycles = static_cast<uint64_t>(left / per_cycle);
  c.rest_bytes = made.offset[first + rest] - made.offset[first];
  c.end_column = made.start[first + rest];
  return c;
}

bool Console::ContinueInRoom(std::span<char> room, size_t used, const StreamCycles& c) {
  const size_t free_room = room.size() - used;
  // Compared so that the product cannot overflow.
  if (c.cycles >= free_room / c.bytes || c.cycles * c.bytes + c.rest_bytes > free_room)
    return false;
  const size_t more = c.LeftBytes();
  ContinueCycles(room.data() + c.from, c.bytes, more);
  backend_.CommitStream(used + more);
  return true;
}

void Console::WriteCyclesInFreshRoom(const StreamCycles& c) {
  const size_t more = c.LeftBytes();
  char* const to = backend_.StreamRoom(more).data();
  std::memcpy(to, bulk_.data(), std::min(more, c.bytes));
  if (more > c.bytes) ContinueCycles(to, c.bytes, more - c.bytes);
  backend_.CommitStream(more);
}

void Console::WriteCyclesInBulk(const StreamCycles& c) {
  // Whole cycles, at least as many bytes as the stream back end's buffer
  // holds (so that it hands them on without a copy), are gathered once and
  // written over and over.
  constexpr size_t kBulk = ConsoleBackend::kMaxStreamRoom;
  const uint64_t per_bulk = (kBulk + c.bytes - 1) / c.bytes;
  const size_t bulk_bytes = static_cast<size_t>(per_bulk) * c.bytes;
  if (bulk_.size() < bulk_bytes) bulk_.resize(bulk_bytes);
  ContinueCycles(bulk_.data(), c.bytes, bulk_bytes - c.bytes);
  uint64_t left = c.cycles;
  for (; left >= per_bulk; left -= per_bulk)
    backend_.WriteStream(std::string_view(bulk_.data(), bulk_bytes));
  const size_t last = static_cast<size_t>(left) * c.bytes + c.rest_bytes;
  if (last > 0) backend_.WriteStream(std::string_view(bulk_.data(), last));
}

int Console::CursorRow() const {
  const ConsoleState& s = state_;
  if (s.Column <= s.Width) return s.Row;
  // The row is full: the next character goes to the next row, or to the
  // window's last row after a scroll.
  if (s.Row == s.WindowBottom || s.Row == s.ScreenRows) return s.WindowBottom;
  return s.Row + 1;
}

void Console::PlaceCursor(int row, int column) {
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

std::string Console::SafeName(std::string_view name) const {
  return state_.Redirected ? ShownName(name) : std::string(name);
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
  if (s.discarded) return;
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
    if (!state_.discarded) StreamLineEnd();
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
