#ifndef VELKOR_CONSOLE_SCREEN_H_
#define VELKOR_CONSOLE_SCREEN_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace velkor {

/// A text screen: rows of cells holding code page 437 bytes, and a visible
/// cursor. Rows and columns are 1-based. The console draws on it; back ends
/// show it (a terminal) or keep it for inspection (tests).
///
/// Each row carries a "changed" mark, set by every write to it, so that a
/// renderer only compares the rows that were touched since it last looked.
class Screen {
 public:
  /// A screen of `width` columns and `rows` rows, all blank, cursor at 1,1.
  /// Both sizes are at least 1.
  Screen(int width, int rows);

  int Width() const { return width_; }
  int Rows() const { return rows_; }

  /// The byte in the cell at row, column (both in range).
  uint8_t At(int row, int column) const {
    return cells_[Index(row, column)];
  }

  /// Stores `byte` in the cell at row, column (both in range).
  void Put(int row, int column, uint8_t byte) {
    cells_[Index(row, column)] = byte;
    changed_[static_cast<size_t>(row - 1)] = 1;
  }

  /// Stores `count` bytes from `bytes` into row `row` from `column` on; the
  /// run stays within the row.
  void PutRun(int row, int column, const uint8_t* bytes, size_t count) {
    std::memcpy(&cells_[Index(row, column)], bytes, count);
    changed_[static_cast<size_t>(row - 1)] = 1;
  }

  /// Scrolls rows top..bottom up one row: row `top` is lost, every other row
  /// moves up one, and row `bottom` becomes blanks. 1 <= top <= bottom <= Rows().
  void ScrollUp(int top, int bottom);

  /// Blanks rows top..bottom. 1 <= top <= bottom <= Rows().
  void Clear(int top, int bottom);

  /// The visible cursor.
  int CursorRow() const { return cursor_row_; }
  int CursorColumn() const { return cursor_column_; }
  void SetCursor(int row, int column) {
    cursor_row_ = row;
    cursor_column_ = column;
  }

  /// The bytes of one row, all Width() of them.
  std::string RowText(int row) const;

  /// The row's bytes with trailing blanks removed (handy in tests).
  std::string TrimmedRow(int row) const;

  /// Whether the row was written, scrolled or cleared since the mark was last
  /// cleared.
  bool RowChanged(int row) const {
    return changed_[static_cast<size_t>(row - 1)] != 0;
  }
  void ClearRowChanged(int row) { changed_[static_cast<size_t>(row - 1)] = 0; }
  void MarkRowsChanged(int top, int bottom);

  /// Direct access to one row's cells (Width() bytes), for renderers.
  const uint8_t* RowCells(int row) const { return &cells_[Index(row, 1)]; }

 private:
  size_t Index(int row, int column) const {
    return static_cast<size_t>(row - 1) * static_cast<size_t>(width_) +
           static_cast<size_t>(column - 1);
  }

  int width_;
  int rows_;
  std::vector<uint8_t> cells_;
  std::vector<uint8_t> changed_;
  int cursor_row_ = 1;
  int cursor_column_ = 1;
};

/// For a renderer that sends only what changed: calls `send(first, last)`
/// for each run of columns of row `row` worth sending in one piece, from
/// left to right: runs of cells where `want` and `shown` differ, taking
/// along gaps of at most `max_gap` unchanged cells between changed ones.
/// Both screens are as wide.
template <typename Send>
void ForEachChangedRun(const Screen& want, const Screen& shown, int row, int max_gap,
                       Send&& send) {
  const int width = want.Width();
  const uint8_t* a = want.RowCells(row);
  const uint8_t* b = shown.RowCells(row);
  int column = 1;
  while (column <= width) {
    if (a[column - 1] == b[column - 1]) {
      ++column;
      continue;
    }
    int end = column;
    for (int scan = column + 1; scan <= width && scan - end <= max_gap; ++scan) {
      if (a[scan - 1] != b[scan - 1]) end = scan;
    }
    send(column, end);
    column = end + 1;
  }
}

}  // namespace velkor

#endif  // VELKOR_CONSOLE_SCREEN_H_
