#ifndef VELKOR_CONSOLE_CONSOLE_H_
#define VELKOR_CONSOLE_CONSOLE_H_

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "errors/error_trap.h"

namespace velkor {

class ConsoleBackend;  // console/console_backend.h
class Screen;          // console/screen.h

/// The text form in which every integer is shown: a sign byte (blank or
/// minus), the digits of the magnitude, one closing blank.
std::string IntegerItemText(int64_t value);

/// The whole state of the console. Rows and columns are 1-based; the sizes
/// fit in 8 bits (1 to 255), and `Column` runs to `Width` + 1, which means
/// the row is full and its wrap is still pending.
struct ConsoleState {
  int Row = 1;
  int Column = 1;
  int Width = 80;
  int ScreenRows = 25;
  int WindowTop = 1;
  int WindowBottom = 24;
  /// Colour of every written cell (light grey on black); never changed.
  uint8_t Attribute = 7;
  /// Output is a byte stream, not a screen.
  bool Redirected = false;
  /// The redirected stream is thrown away unread: none of its bytes are
  /// made, and StreamColumn stays where it is.
  bool discarded = false;
  /// Column of the redirected stream; counts without a limit check, so it
  /// wraps from 255 to 0.
  uint8_t StreamColumn = 1;
  /// The window still has to scroll once because the cursor started below
  /// it; paid by the first operation that touches the screen.
  bool ScrollOwed = false;
};

/// Everything the program shows goes through this class: texts and integers
/// as items, line ends, and the cursor placement that rewrites a row in place.
/// It keeps the console's state and drives a back end: a screen (in memory
/// or a terminal) or the redirected byte stream.
class Console {
 public:
  /// Sets up the state from what the back end reports (size, cursor,
  /// redirection). Failures (a refused placement) go to `trap`.
  Console(ErrorTrap& trap, ConsoleBackend& backend);

  Console(const Console&) = delete;
  Console& operator=(const Console&) = delete;

  /// Writes `text` as one item at the cursor: when it does not fit on the
  /// rest of the row (and the cursor is not on column 1) a line end comes
  /// first. On a screen the bytes are code page 437 glyphs, except the
  /// control bytes 7, 9 to 13 and 28 to 31, which act; in the stream they go
  /// out as they are, but 10 and 13 as a line end. No line end after.
  void Write(std::string_view text);
  /// Write, then a line end. An empty text only ends the row.
  void WriteLine(std::string_view text);
  /// Writes IntegerItemText(value) as one item.
  void WriteNumber(int64_t value);
  /// WriteNumber, then a line end.
  void WriteNumberLine(int64_t value);

  /// The row on which the next written character will appear.
  int CursorRow() const;

  /// Puts the cursor at row, column. A row outside the window (other than
  /// the screen's last row) or a column outside 1 to the width is refused
  /// with error 5 and leaves the state unchanged. In the stream only the
  /// state moves.
  void PlaceCursor(int row, int column);

  /// A text of `count` blanks; a count below 0 or above 32767 (the longest
  /// text) records error 5 and gives the empty text.
  std::string Blanks(int count);

  /// How a name is written here, typed or given by the host (such as the
  /// path a followed link leads to, which other users may choose, or a name
  /// a shell's wildcard found): as it is on a screen, whose back end shows
  /// every byte as a glyph or with the effect the console gives it; as
  /// ShownName gives it (platform/shown_name.h) in a stream, which may be
  /// read on a terminal that would take its control bytes as commands.
  std::string SafeName(std::string_view name) const;

  /// A progress row written `times` times over: each time the cursor goes to
  /// column 1 of the row CursorRow() reports, then `label`, the
  /// IntegerItemText of `value` and `tail` are written as items. The result
  /// is exactly that of as many rounds of PlaceCursor, Write, WriteNumber
  /// and Write (a `tail` that is empty is left out; a pending BeforeNextText
  /// hook aside, see there), but the rounds after the first cost next to
  /// nothing: on a screen they change nothing, and the stream gets their
  /// bytes in bulk. A stream that is discarded costs only the placement.
  void WriteProgress(std::string_view label, int64_t value, std::string_view tail,
                     int64_t times);

  /// Calls `hook` once, when Write or WriteLine next begins (WriteNumber and
  /// WriteNumberLine go through them, except into a discarded stream), and
  /// then forgets it; a later call replaces a hook not yet called. So a
  /// caller learns what stood when a message began, before later steps
  /// change it. WriteProgress calls it only where its rounds go through
  /// Write: not into a discarded stream, nor when the stream takes the
  /// rounds in bulk.
  void BeforeNextText(std::function<void()> hook);

  /// Shows everything the back end still holds back (called at the end).
  void Flush();

  /// The console's state, for inspection.
  const ConsoleState& State() const { return state_; }

 private:
  void RunBeforeNextText();
  /// Writes one item: the fit rule, then its bytes, on screen or stream.
  void WriteItem(std::string_view item);
  void WriteItemToScreen(std::string_view item);
  void WriteItemToStream(std::string_view item);
  /// One round of WriteProgress, through PlaceCursor and Write.
  void ProgressRound(std::string_view label, std::string_view number,
                     std::string_view tail);
  /// The rounds of WriteProgress in the stream, for items without the bytes
  /// the stream acts on; false (and nothing written) when a round could take
  /// more room than the fast way makes in place.
  bool RepeatProgressInStream(std::string_view label, std::string_view number,
                              std::string_view tail, int64_t times);

  // The parts of RepeatProgressInStream (console.cc).
  struct StreamRounds;
  struct StreamCycles;
  /// Makes rounds of `items` at `room` (room for `times` rounds, or for one
  /// per stream column when that is fewer) until `times` are made or the
  /// next would start at a column at which one of them started; notes in
  /// `made` where each started, and which round the next repeats.
  void MakeRoundsUntilRepeat(std::span<const std::string_view> items, int64_t times,
                             char* room, StreamRounds& made);
  /// The `left` rounds after those `made`, as copies of the cycle that the
  /// last of them form.
  static StreamCycles CyclesLeft(const StreamRounds& made, int64_t left);
  /// Writes the rounds of `cycles` behind the `used` bytes of `room` and hands
  /// the room on; false (and nothing done) when they do not fit there.
  bool ContinueInRoom(std::span<char> room, size_t used, const StreamCycles& cycles);
  /// Writes the rounds of `cycles`, which fit in a fresh room, from the
  /// cycle's bytes kept in `bulk_`.
  void WriteCyclesInFreshRoom(const StreamCycles& cycles);
  /// Writes the rounds of `cycles`, a long run, from the cycle's bytes kept
  /// in `bulk_`: a bulk of whole cycles made once, written over and over.
  void WriteCyclesInBulk(const StreamCycles& cycles);

  /// The effect of one control byte on the screen.
  void ScreenControl(uint8_t byte);

  /// A line end on the screen (Column 1, next row or scroll).
  void ScreenLineEnd();
  /// A line end in the stream.
  void StreamLineEnd();
  void LineEnd();

  /// Scrolls the window once if start-up left a scroll owed.
  void PayOwedScroll();
  /// Shows the cursor where the state has it (the last column while the row
  /// is full).
  void ShowCursor();

  ErrorTrap& trap_;
  ConsoleBackend& backend_;
  Screen& screen_;
  ConsoleState state_;

  // MakeRoundsUntilRepeat's notes of the stream columns its rounds started
  // at: the round of this call (`column_round_`) counts for the columns
  // whose stamp is the call's. Kept here, so that a call clears nothing.
  std::array<uint32_t, 256> column_stamp_{};
  std::array<uint16_t, 256> column_round_{};
  uint32_t stamp_ = 0;
  /// Whole cycles of rounds gathered for a long run, handed on in bulk.
  std::string bulk_;
  std::function<void()> before_next_text_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_CONSOLE_H_
