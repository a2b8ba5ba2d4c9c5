#include "console/cell_backend.h"

#include <algorithm>
#include <array>
#include <limits>
#include <string>
#include <utility>

#include "console/cp437.h"

namespace velkor {
namespace {

/// Unchanged cells between two changed runs of a row up to this many are
/// written again rather than skipped: one call for the row instead of two.
constexpr int kMaxGap = 8;

/// Stands in the model and the shadow for a glyph that the console showed
/// at start-up and that has no code page 437 byte. No text of the program
/// holds byte 0 (a command line cannot), so a cell holding it was never
/// written, and any byte written over it differs from the shadow.
constexpr uint8_t kForeignGlyph = 0;

/// The code page 437 byte whose glyph is `glyph`, or kForeignGlyph.
uint8_t ByteOfGlyph(char16_t glyph) {
  // Sorted by glyph, made once: a binary search per cell read.
  static const std::array<std::pair<char16_t, uint8_t>, 256> table = [] {
    std::array<std::pair<char16_t, uint8_t>, 256> made{};
    for (int byte = 0; byte < 256; ++byte) {
      made[static_cast<size_t>(byte)] = {
          static_cast<char16_t>(Cp437Glyph(static_cast<uint8_t>(byte))),
          static_cast<uint8_t>(byte)};
    }
    std::sort(made.begin(), made.end());
    return made;
  }();
  // Byte 0 and the blank share a glyph; a blank cell is a blank.
  if (glyph == u' ' || glyph == u'\0') return ' ';
  const auto found = std::lower_bound(
      table.begin(), table.end(), std::pair<char16_t, uint8_t>{glyph, 0});
  if (found == table.end() || found->first != glyph) return kForeignGlyph;
  return found->second;
}

}  // namespace

CellBackend::CellBackend(std::unique_ptr<host::CellConsole> console,
                         const Options& options)
    : console_(std::move(console)),
      options_(options),
      layout_(console_->Describe()),
      model_(std::clamp(layout_.width, 1, 255), std::clamp(layout_.rows, 1, 255)),
      shadow_(model_.Width(), model_.Rows()),
      last_shown_ms_(std::numeric_limits<int64_t>::min() / 2) {
  layout_.width = model_.Width();
  layout_.rows = model_.Rows();
  layout_.cursor_row = std::clamp(layout_.cursor_row, 1, layout_.rows);
  layout_.cursor_column = std::clamp(layout_.cursor_column, 1, layout_.width);
  // What the console shows already is the screen the program starts on.
  for (int row = 1; row <= model_.Rows(); ++row) {
    const std::u16string glyphs = console_->ReadRow(row);
    const int known = static_cast<int>(std::min<size_t>(
        glyphs.size(), static_cast<size_t>(model_.Width())));
    for (int column = 1; column <= known; ++column) {
      const uint8_t byte = ByteOfGlyph(glyphs[static_cast<size_t>(column - 1)]);
      model_.Put(row, column, byte);
      shadow_.Put(row, column, byte);
    }
    model_.ClearRowChanged(row);
  }
  model_.SetCursor(layout_.cursor_row, layout_.cursor_column);
  shadow_.SetCursor(layout_.cursor_row, layout_.cursor_column);
}

CellBackend::~CellBackend() { Flush(); }

ConsoleStartup CellBackend::Start() {
  ConsoleStartup startup;
  startup.redirected = false;
  startup.last_row_outside_window = layout_.last_row_below_window;
  startup.cursor_row = layout_.cursor_row;
  startup.cursor_column = layout_.cursor_column;
  return startup;
}

void CellBackend::ScrollWindow(int top, int bottom) {
  // Scrolls of one region add up; one of another shows what came before.
  if (scrolls_ > 0 && (top != scroll_top_ || bottom != scroll_bottom_)) Present();
  model_.ScrollUp(top, bottom);
  scroll_top_ = top;
  scroll_bottom_ = bottom;
  scrolls_ = std::min(scrolls_ + 1, bottom - top + 1);
}

void CellBackend::ClearWindow(int top, int bottom) {
  // A clear that covers the gathered moves makes them unseen; one that does
  // not comes after them.
  const bool covers_scrolls =
      scrolls_ == 0 || (top <= scroll_top_ && scroll_bottom_ <= bottom);
  const bool covers_clear =
      !clear_pending_ || (top <= clear_top_ && clear_bottom_ <= bottom);
  if (covers_scrolls && covers_clear) {
    scrolls_ = 0;
  } else {
    Present();
  }
  model_.Clear(top, bottom);
  clear_pending_ = true;
  clear_top_ = top;
  clear_bottom_ = bottom;
}

void CellBackend::Bell() {
  // What was written before the bell shows when it sounds.
  Present();
  console_->Bell();
}

void CellBackend::Changed() {
  if (options_.now_ms == nullptr) return;
  const int64_t now = options_.now_ms();
  if (now - last_shown_ms_ < options_.interval_ms) return;
  last_shown_ms_ = now;
  Present();
}

void CellBackend::Flush() { Present(); }

void CellBackend::Present() {
  PresentMoves();
  for (int row = 1; row <= model_.Rows(); ++row) {
    if (model_.RowChanged(row)) PresentRow(row);
  }
  if (model_.CursorRow() != shadow_.CursorRow() ||
      model_.CursorColumn() != shadow_.CursorColumn()) {
    console_->SetCursor(model_.CursorRow(), model_.CursorColumn());
    shadow_.SetCursor(model_.CursorRow(), model_.CursorColumn());
  }
}

void CellBackend::PresentMoves() {
  if (clear_pending_) {
    clear_pending_ = false;
    console_->Clear(clear_top_, clear_bottom_);
    shadow_.Clear(clear_top_, clear_bottom_);
  }
  if (scrolls_ == 0) return;
  const int count = std::exchange(scrolls_, 0);
  if (count > scroll_bottom_ - scroll_top_) {
    // As many scrolls as the region has rows leave it blank.
    console_->Clear(scroll_top_, scroll_bottom_);
    shadow_.Clear(scroll_top_, scroll_bottom_);
    return;
  }
  console_->ScrollUp(scroll_top_, scroll_bottom_, count);
  for (int i = 0; i < count; ++i) shadow_.ScrollUp(scroll_top_, scroll_bottom_);
}

void CellBackend::PresentRow(int row) {
  model_.ClearRowChanged(row);
  const uint8_t* want = model_.RowCells(row);
  std::u16string glyphs;
  ForEachChangedRun(model_, shadow_, row, kMaxGap, [&](int first, int last) {
    glyphs.clear();
    for (int c = first; c <= last; ++c)
      glyphs.push_back(static_cast<char16_t>(Cp437Glyph(want[c - 1])));
    console_->Write(row, first, glyphs);
    shadow_.PutRun(row, first, want + first - 1, static_cast<size_t>(last - first + 1));
  });
}

}  // namespace velkor
