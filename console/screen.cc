/*
 * Keeps the cells row after row in one block, with one changed mark per row beside it. Scrolling
 * and clearing work on whole rows and update cells and marks together; neither checks its range,
 * so callers must pass valid rows.
 */
#include "console/screen.h"

#include <algorithm>
#include <cstring>

namespace velkor {

// Sizes below 1 become 1 before the vectors are sized from them, so there is at least one cell.
Screen::Screen(int width, int rows)
    : width_(std::max(width, 1)),
      rows_(std::max(rows, 1)),
      cells_(static_cast<size_t>(width_) * static_cast<size_t>(rows_), ' '),
      changed_(static_cast<size_t>(rows_), 0) {}

void Screen::ScrollUp(int top, int bottom) {
  const size_t w = static_cast<size_t>(width_);
  if (bottom > top) {
    // Source and target overlap when more than one row moves, hence memmove: rows 1 to 24 of 80
    // columns shift 23 * 80 = 1840 bytes.
    std::memmove(&cells_[Index(top, 1)], &cells_[Index(top + 1, 1)],
                 w * static_cast<size_t>(bottom - top));
    // The marks travel with their rows, so that a renderer whose own copy
    // scrolled the same way still finds exactly the rows that differ.
    std::memmove(&changed_[static_cast<size_t>(top - 1)],
                 &changed_[static_cast<size_t>(top)],
                 static_cast<size_t>(bottom - top));
  }
  std::memset(&cells_[Index(bottom, 1)], ' ', w);
  changed_[static_cast<size_t>(bottom - 1)] = 1;
}

void Screen::Clear(int top, int bottom) {
  const size_t w = static_cast<size_t>(width_);
  std::memset(&cells_[Index(top, 1)], ' ',
              w * static_cast<size_t>(bottom - top + 1));
  MarkRowsChanged(top, bottom);
}

void Screen::MarkRowsChanged(int top, int bottom) {
  for (int row = top; row <= bottom; ++row) {
    changed_[static_cast<size_t>(row - 1)] = 1;
  }
}

std::string Screen::RowText(int row) const {
  const uint8_t* cells = RowCells(row);
  return std::string(reinterpret_cast<const char*>(cells),
                     static_cast<size_t>(width_));
}

std::string Screen::TrimmedRow(int row) const {
  std::string text = RowText(row);
  // For an all-blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

}  // namespace velkor
