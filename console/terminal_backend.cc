#include "console/terminal_backend.h"

#include <algorithm>
#include <limits>

#include "console/console.h"
#include "console/cp437.h"

namespace velkor {
namespace {

/// Gathered output beyond this goes out even between two showings.
constexpr size_t kSendThreshold = 64 * 1024;

/// Unchanged cells between two changed runs of a row up to this many are
/// sent again rather than skipped: a short run of glyphs is no longer than
/// the cursor movement over it.
constexpr int kMaxGap = 4;

}  // namespace

TerminalBackend::TerminalBackend(std::unique_ptr<ByteSink> sink,
                                 const Options& options)
    : sink_(std::move(sink)),
      options_(options),
      model_(options.width, options.rows),
      shadow_(options.width, options.rows),
      cursor_row_(model_.Rows()),
      last_shown_ms_(std::numeric_limits<int64_t>::min() / 2),
      last_row_(model_.Rows()),
      top_known_(model_.Rows()) {
  model_.SetCursor(model_.Rows(), 1);
  shadow_.SetCursor(model_.Rows(), 1);
}

TerminalBackend::~TerminalBackend() { Flush(); }

ConsoleStartup TerminalBackend::Start() { return BottomRowStartup(model_); }

void TerminalBackend::AppendGlyphOf(uint8_t byte) {
  AppendGlyph(options_.utf8    ? GlyphSet::kUtf8
              : options_.ascii ? GlyphSet::kAscii
                               : GlyphSet::kPlain,
              byte, out_);
}

void TerminalBackend::WriteStream(std::string_view bytes) {
  // A terminal is never a stream; should a caller treat it as one, the bytes
  // still must not reach it as controls.
  for (const char c : bytes) {
    AppendGlyphOf(static_cast<uint8_t>(c));
  }
  cursor_column_ = 0;
}

void TerminalBackend::ScrollWindow(int top, int bottom) {
  if (top != 1 || bottom != model_.Rows()) {
    // The terminal cannot scroll part of its screen by line feeds alone; the
    // moved rows are sent again as changes.
    model_.ScrollUp(top, bottom);
    model_.MarkRowsChanged(top, bottom);
    return;
  }
  // The change marks travel with the rows, so gathered changes would still
  // land right after the scroll; sending them first keeps the terminal
  // showing text before it moves up, as a screen would.
  scrolled_ = true;
  PresentCells();
  if (cursor_row_ < model_.Rows()) Csi(model_.Rows() - cursor_row_, 'B');
  out_.push_back('\n');
  top_known_ = std::max(1, top_known_ - 1);
  cursor_row_ = model_.Rows();
  cursor_column_ = 0;
  shadow_.ScrollUp(1, shadow_.Rows());
  model_.ScrollUp(1, model_.Rows());
  if (out_.size() >= kSendThreshold) Send();
}

void TerminalBackend::ClearWindow(int top, int bottom) {
  model_.Clear(top, bottom);
  if (top != 1 || bottom != model_.Rows()) return;  // sent as changes
  out_.append("\x1b[H\x1b[2J");
  shadow_.Clear(1, shadow_.Rows());
  top_known_ = 1;
  cursor_row_ = 1;
  cursor_column_ = 1;
  // Both are blank now; nothing is left to compare.
  for (int row = 1; row <= model_.Rows(); ++row) model_.ClearRowChanged(row);
}

void TerminalBackend::Bell() {
  PresentCells();
  out_.push_back('\a');
}

void TerminalBackend::Changed() {
  const int row = model_.CursorRow();
  const bool full_row_left =
      state_ != nullptr && last_full_ && !scrolled_ && row == last_row_ &&
      row == model_.Rows() && state_->Column == 1;
  const bool went_up = WentUp();
  if (full_row_left) {
    // A placement on the row below a full bottom row of the model: the
    // model stays on its bottom row, the terminal goes to the row below
    // unless it is on its own bottom row, as the console's rules want from
    // wherever the program started. The row it lands on is taken to show
    // what the row it leaves shows (the program blanks that row first).
    PresentCells();
    out_.append("\r\x1b[B");
    cursor_column_ = 1;
    top_known_ = std::max(1, top_known_ - 1);
  } else if (went_up) {
    // Cells written before the move up go out from where they were
    // written, before any move up that the terminal might stop at its top.
    PresentCells(last_row_);
  }
  last_row_ = row;
  last_full_ = state_ != nullptr && state_->Column > state_->Width;
  scrolled_ = false;
  if (options_.now_ms == nullptr) return;
  const int64_t now = options_.now_ms();
  if (!went_up && now - last_shown_ms_ < options_.interval_ms) return;
  last_shown_ms_ = now;
  PresentCells();
  PresentCursor();
  Send();
}

bool TerminalBackend::WentUp() const {
  if (model_.CursorRow() < last_row_) return true;
  for (int row = 1; row < last_row_; ++row) {
    if (model_.RowChanged(row)) return true;
  }
  return false;
}

void TerminalBackend::Flush() {
  PresentCells();
  PresentCursor();
  Send();
}

void TerminalBackend::PresentCells(int from_row) {
  for (int row = from_row; row <= model_.Rows(); ++row) {
    if (model_.RowChanged(row)) PresentRow(row);
  }
  const int known = std::max(top_known_, 1);
  for (int row = known; row < from_row; ++row) {
    if (model_.RowChanged(row)) PresentRow(row);
  }
  const int unsure_end = std::min(from_row, known);  // rows 1 .. unsure_end - 1
  if (unsure_end <= 1) return;
  if (model_.RowChanged(1)) {
    // Going up to row 1 ends on the terminal's row 1 whatever it started
    // on: from there every row is where the model has it.
    top_known_ = 1;
    for (int row = 1; row < unsure_end; ++row) {
      if (model_.RowChanged(row)) PresentRow(row);
    }
    return;
  }
  for (int row = unsure_end - 1; row >= 1; --row) {
    if (model_.RowChanged(row)) PresentRow(row);
  }
}

void TerminalBackend::PresentRow(int row) {
  model_.ClearRowChanged(row);
  const int width = model_.Width();
  const uint8_t* want = model_.RowCells(row);
  ForEachChangedRun(model_, shadow_, row, kMaxGap, [&](int first, int last) {
    MoveTo(row, first);
    for (int c = first; c <= last; ++c) {
      const uint8_t byte = want[c - 1];
      AppendGlyphOf(byte);
      shadow_.Put(row, c, byte);
    }
    // After the last column the terminal's cursor is in a state that
    // terminals treat differently; the next movement starts from a carriage
    // return.
    cursor_column_ = last == width ? 0 : last + 1;
  });
}

void TerminalBackend::PresentCursor() {
  MoveTo(model_.CursorRow(), model_.CursorColumn());
  shadow_.SetCursor(model_.CursorRow(), model_.CursorColumn());
}

void TerminalBackend::MoveTo(int row, int column) {
  if (cursor_column_ != column) {
    if (cursor_column_ == 0 || column < cursor_column_) {
      out_.push_back('\r');
      cursor_column_ = 1;
    }
    if (column > cursor_column_) Csi(column - cursor_column_, 'C');
    cursor_column_ = column;
  }
  if (row < cursor_row_) Csi(cursor_row_ - row, 'A');
  if (row > cursor_row_) Csi(row - cursor_row_, 'B');
  cursor_row_ = row;
}

void TerminalBackend::Csi(int count, char final_byte) {
  out_.append("\x1b[");
  out_.append(std::to_string(count));
  out_.push_back(final_byte);
}

void TerminalBackend::Send() {
  if (out_.empty()) return;
  sink_->Write(out_);
  out_.clear();
}

}  // namespace velkor
