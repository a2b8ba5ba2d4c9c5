#include "console/cell_backend.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "console/console.h"
#include "console/cp437.h"
#include "errors/error_trap.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

/// A console of cells in memory that does what the interface promises, and
/// records the calls it gets. A call outside its screen is a fault.
class FakeCells : public host::CellConsole {
 public:
  struct Record {
    Layout layout;
    std::vector<std::u16string> rows;  // width glyphs each
    int cursor_row = 0;
    int cursor_column = 0;
    int writes = 0;
    int cells_written = 0;
    std::vector<std::string> moves;  // "scroll top bottom count", "clear top bottom"
    int bells = 0;
    int cursor_sets = 0;
    /// What the screen showed at each bell.
    std::vector<std::u16string> rows_at_bell;
  };

  explicit FakeCells(Record& record) : r_(record) {
    const Layout& l = r_.layout;
    if (r_.rows.empty())
      r_.rows.assign(static_cast<size_t>(l.rows),
                     std::u16string(static_cast<size_t>(l.width), u' '));
    r_.cursor_row = l.cursor_row;
    r_.cursor_column = l.cursor_column;
  }

  Layout Describe() const override { return r_.layout; }

  std::u16string ReadRow(int row) const override {
    Check(row, 1);
    return r_.rows[static_cast<size_t>(row - 1)];
  }

  void Write(int row, int column, std::u16string_view glyphs) override {
    Check(row, column);
    Check(row, column + static_cast<int>(glyphs.size()) - 1);
    ++r_.writes;
    r_.cells_written += static_cast<int>(glyphs.size());
    r_.rows[static_cast<size_t>(row - 1)].replace(static_cast<size_t>(column - 1),
                                                  glyphs.size(), glyphs);
  }

  void ScrollUp(int top, int bottom, int count) override {
    Check(top, 1);
    Check(bottom, 1);
    EXPECT_GE(count, 1);
    EXPECT_LE(count, bottom - top);
    r_.moves.push_back("scroll " + std::to_string(top) + " " + std::to_string(bottom) +
                       " " + std::to_string(count));
    for (int row = top; row <= bottom; ++row) {
      r_.rows[static_cast<size_t>(row - 1)] =
          row + count <= bottom ? r_.rows[static_cast<size_t>(row + count - 1)]
                                : std::u16string(static_cast<size_t>(r_.layout.width), u' ');
    }
  }

  void Clear(int top, int bottom) override {
    Check(top, 1);
    Check(bottom, 1);
    r_.moves.push_back("clear " + std::to_string(top) + " " + std::to_string(bottom));
    for (int row = top; row <= bottom; ++row)
      r_.rows[static_cast<size_t>(row - 1)].assign(static_cast<size_t>(r_.layout.width), u' ');
  }

  void SetCursor(int row, int column) override {
    Check(row, column);
    ++r_.cursor_sets;
    r_.cursor_row = row;
    r_.cursor_column = column;
  }

  void Bell() override {
    ++r_.bells;
    std::u16string all;
    for (const auto& row : r_.rows) all += row;
    r_.rows_at_bell.push_back(all);
  }

 private:
  void Check(int row, int column) const {
    EXPECT_TRUE(row >= 1 && row <= r_.layout.rows && column >= 1 &&
                column <= r_.layout.width)
        << "outside the screen: " << row << "," << column;
  }

  Record& r_;
};

host::CellConsole::Layout MakeLayout(int width, int rows, bool row_below, int cursor_row,
                                     int cursor_column) {
  host::CellConsole::Layout layout;
  layout.width = width;
  layout.rows = rows;
  layout.last_row_below_window = row_below;
  layout.cursor_row = cursor_row;
  layout.cursor_column = cursor_column;
  return layout;
}

std::u16string Glyphs(std::string_view bytes) {
  std::u16string glyphs;
  for (const char c : bytes) glyphs.push_back(static_cast<char16_t>(Cp437Glyph(static_cast<uint8_t>(c))));
  return glyphs;
}

/// Row `row` of the fake, trailing blanks removed, as code page 437 bytes
/// where it can be (tests write only such glyphs, or '#' stands in).
std::string Shown(const FakeCells::Record& record, int row) {
  std::string text;
  for (const char16_t glyph : record.rows[static_cast<size_t>(row - 1)]) {
    char byte = '#';
    for (int b = 32; b < 256; ++b) {
      if (Cp437Glyph(static_cast<uint8_t>(b)) == glyph) {
        byte = static_cast<char>(b);
        break;
      }
    }
    text.push_back(byte);
  }
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

/// The fake shows exactly what the model holds, glyph for glyph, with the
/// cursor where the model has it.
void ExpectShowsModel(const FakeCells::Record& record, const Screen& model) {
  for (int row = 1; row <= model.Rows(); ++row) {
    std::u16string want;
    for (int column = 1; column <= model.Width(); ++column)
      want.push_back(static_cast<char16_t>(Cp437Glyph(model.At(row, column))));
    EXPECT_EQ(want, record.rows[static_cast<size_t>(row - 1)]) << "row " << row;
  }
  EXPECT_EQ(model.CursorRow(), record.cursor_row);
  EXPECT_EQ(model.CursorColumn(), record.cursor_column);
}

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

struct Fixture {
  explicit Fixture(const host::CellConsole::Layout& layout, bool clock = false,
                   std::vector<std::u16string> rows = {}) {
    record.layout = layout;
    record.rows = std::move(rows);
    CellBackend::Options options;
    if (clock) options.now_ms = &FakeNow;
    backend = std::make_unique<CellBackend>(std::make_unique<FakeCells>(record), options);
    console = std::make_unique<Console>(trap, *backend);
  }

  FakeCells::Record record;
  ErrorTrap trap;
  std::unique_ptr<CellBackend> backend;
  std::unique_ptr<Console> console;
};

TEST(CellBackendTest, TheConsoleStartsWhereTheConsolesCursorStands) {
  struct Case {
    const char* what;
    host::CellConsole::Layout layout;
    int row, column, window_bottom;
    bool scroll_owed;
  };
  const Case cases[] = {
      {"mid-screen, no row below", MakeLayout(80, 25, false, 7, 12), 7, 12, 25, false},
      {"bottom row, no row below", MakeLayout(80, 25, false, 25, 1), 25, 1, 25, false},
      {"in the window, a row below", MakeLayout(80, 26, true, 25, 1), 25, 1, 25, false},
      {"on the row below the window", MakeLayout(80, 26, true, 26, 3), 25, 3, 25, true},
      {"a narrow and short console", MakeLayout(40, 10, true, 2, 40), 2, 40, 9, false},
      {"sizes beyond the screen's", MakeLayout(300, 400, false, 500, 0), 255, 1, 255, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f(c.layout);
    const ConsoleState& s = f.console->State();
    EXPECT_FALSE(s.Redirected);
    EXPECT_EQ(c.row, s.Row);
    EXPECT_EQ(c.column, s.Column);
    EXPECT_EQ(c.window_bottom, s.WindowBottom);
    EXPECT_EQ(c.scroll_owed, s.ScrollOwed);
    EXPECT_EQ(std::min(c.layout.width, 255), s.Width);
  }
}

TEST(CellBackendTest, OutputContinuesBelowWhatTheConsoleAlreadyShows) {
  std::vector<std::u16string> rows(25, std::u16string(80, u' '));
  rows[0].replace(0, 10, u"C:\\>dir /w");
  rows[1].replace(0, 6, u"C:\\>vk");
  Fixture f(MakeLayout(80, 25, false, 3, 1), false, rows);
  f.console->WriteLine("Log succesfully reduced!");
  f.console->Flush();
  EXPECT_EQ("C:\\>dir /w", Shown(f.record, 1));
  EXPECT_EQ("C:\\>vk", Shown(f.record, 2));
  EXPECT_EQ("Log succesfully reduced!", Shown(f.record, 3));
  EXPECT_EQ(4, f.record.cursor_row);
  EXPECT_EQ(1, f.record.cursor_column);
  // Only the message's cells were written.
  EXPECT_EQ(24, f.record.cells_written);
}

TEST(CellBackendTest, BlanksCoverWhatTheConsoleShowedAndLeaveTheRestAlone) {
  // A row the program did not write, holding a glyph that has no code page
  // 437 byte: the blanks written over part of it blank those cells, the
  // rest of the row keeps its glyphs.
  std::vector<std::u16string> rows(25, std::u16string(80, u' '));
  rows[4] = std::u16string(80, u'\u4e2d');
  rows[4][0] = u'\u2554';  // ╔, code page 437 byte 201
  Fixture f(MakeLayout(80, 25, false, 5, 1), false, rows);
  EXPECT_EQ(201, f.backend->Model().At(5, 1));
  f.console->Write(f.console->Blanks(10));
  f.console->Flush();
  EXPECT_EQ(std::u16string(10, u' ') + std::u16string(70, u'\u4e2d'), f.record.rows[4]);
  // Written again with what covers the foreign glyphs: each of them shows.
  f.console->PlaceCursor(5, 1);
  f.console->Write(std::string(80, '\xb0'));
  f.console->Flush();
  EXPECT_EQ(std::u16string(80, u'\u2591'), f.record.rows[4]);
}

TEST(CellBackendTest, TheRowBelowTheWindowStaysWhenTheWindowScrolls) {
  std::vector<std::u16string> rows(26, std::u16string(80, u' '));
  rows[25].replace(0, 6, u"status");
  Fixture f(MakeLayout(80, 26, true, 24, 1), false, rows);
  for (int i = 1; i <= 5; ++i) f.console->WriteLine("line " + std::to_string(i));
  f.console->Flush();
  EXPECT_EQ(std::vector<std::string>{"scroll 1 25 4"}, f.record.moves);
  EXPECT_EQ("line 1", Shown(f.record, 20));
  EXPECT_EQ("line 5", Shown(f.record, 24));
  EXPECT_EQ("", Shown(f.record, 25));
  EXPECT_EQ("status", Shown(f.record, 26));
  ExpectShowsModel(f.record, f.backend->Model());
}

TEST(CellBackendTest, StartedOnTheRowBelowTheWindowTheOwedScrollIsShown) {
  // The cursor on the row below the window: the console goes on from the
  // window's bottom row, and the first line end scrolls the window twice
  // (its own scroll, then the owed one); the row below keeps its text.
  std::vector<std::u16string> rows(26, std::u16string(80, u' '));
  rows[24].replace(0, 8, u"C:\\>prev");
  rows[25].replace(0, 6, u"C:\\>vk");
  Fixture f(MakeLayout(80, 26, true, 26, 7), false, rows);
  f.console->WriteLine("");
  f.console->Write("x");
  f.console->Flush();
  EXPECT_EQ("C:\\>prev", Shown(f.record, 23));
  EXPECT_EQ("", Shown(f.record, 24));
  EXPECT_EQ("x", Shown(f.record, 25));
  EXPECT_EQ("C:\\>vk", Shown(f.record, 26));
  ExpectShowsModel(f.record, f.backend->Model());
}

TEST(CellBackendTest, GatheredScrollsReachTheConsoleAsOneMove) {
  struct Case {
    int line_ends;
    std::vector<std::string> moves;
  };
  // On the window's bottom row each line end scrolls it; as many scrolls
  // as the window has rows, or more, blank it.
  const Case cases[] = {
      {1, {"scroll 1 24 1"}},
      {23, {"scroll 1 24 23"}},
      {24, {"clear 1 24"}},
      {1000, {"clear 1 24"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line_ends);
    std::vector<std::u16string> rows(25, std::u16string(80, u'x'));
    Fixture f(MakeLayout(80, 25, true, 24, 1), false, rows);
    f.console->Write("first" + std::string(static_cast<size_t>(c.line_ends), '\n'));
    f.console->Flush();
    EXPECT_EQ(c.moves, f.record.moves);
    ExpectShowsModel(f.record, f.backend->Model());
    if (c.line_ends < 24) {
      EXPECT_EQ("first" + std::string(75, 'x'), Shown(f.record, 24 - c.line_ends));
    }
    EXPECT_EQ(std::string(80, 'x'), Shown(f.record, 25));
  }
}

TEST(CellBackendTest, AClearInATextBlanksTheWindowOnceAndDropsTheScrollsBeforeIt) {
  std::vector<std::u16string> rows(25, std::u16string(80, u'x'));
  Fixture f(MakeLayout(80, 25, true, 24, 1), false, rows);
  f.console->Write("a\r\r\r\x0c" "b");
  f.console->Flush();
  EXPECT_EQ(std::vector<std::string>{"clear 1 24"}, f.record.moves);
  EXPECT_EQ("b", Shown(f.record, 1));
  EXPECT_EQ(std::string(80, 'x'), Shown(f.record, 25));
  // A scroll after the clear still comes after it.
  f.console->Write("\x0c" "c\x0b\x1f\x1f");
  f.console->PlaceCursor(24, 1);
  f.console->WriteLine("d");
  f.console->Flush();
  EXPECT_EQ((std::vector<std::string>{"clear 1 24", "clear 1 24", "scroll 1 24 1"}),
            f.record.moves);
  ExpectShowsModel(f.record, f.backend->Model());
  EXPECT_EQ("d", Shown(f.record, 23));
}

TEST(CellBackendTest, EveryByteShowsItsCodePage437Glyph) {
  Fixture f(MakeLayout(80, 25, true, 1, 1));
  std::string glyph_bytes;
  for (int b = 0; b < 256; ++b) {
    const uint8_t byte = static_cast<uint8_t>(b);
    const bool control = byte == 7 || (byte >= 9 && byte <= 13) || (byte >= 28 && byte <= 31);
    if (!control) glyph_bytes.push_back(static_cast<char>(byte));
  }
  f.console->Write(glyph_bytes);
  f.console->Flush();
  std::u16string shown;
  for (int row = 1; row <= 4; ++row) shown += f.record.rows[static_cast<size_t>(row - 1)];
  shown.resize(glyph_bytes.size());
  EXPECT_EQ(Glyphs(glyph_bytes), shown);
  EXPECT_EQ(u'\u263a', shown[1]);   // byte 1
  EXPECT_EQ(u'\u2190', shown[glyph_bytes.find('\x1b')]);
  EXPECT_EQ(u'\u2554', Glyphs("\xc9")[0]);
}

TEST(CellBackendTest, AProgressRowRewrittenOftenIsShownAtTheClocksPace) {
  g_now = 1000;
  Fixture f(MakeLayout(80, 25, false, 5, 1), true);
  f.console->Write("Writing ");
  const int writes_after_first = f.record.writes;
  EXPECT_EQ(1, writes_after_first);  // the first change shows at once
  for (int i = 0; i < 5000; ++i) {
    f.console->PlaceCursor(5, 1);
    f.console->Write("Writing ");
    f.console->WriteNumber(i);
  }
  // Within one interval nothing more reaches the console.
  EXPECT_EQ(writes_after_first, f.record.writes);
  // The first change after it shows the model as it is then: the count
  // written last, with the cursor back at the row's start.
  g_now += 40;
  f.console->PlaceCursor(5, 1);
  EXPECT_EQ("Writing  4999", Shown(f.record, 5));
  EXPECT_EQ(1, f.record.cursor_column);
  EXPECT_EQ(writes_after_first + 1, f.record.writes);
  // A shorter count leaves the end of the longer one, as the rules say,
  // and only the cells that differ are written.
  f.console->Write("Writing ");
  f.console->WriteNumber(7);
  f.console->WriteLine("");
  EXPECT_EQ("Writing  4999", Shown(f.record, 5));
  const int cells_before = f.record.cells_written;
  f.console->Flush();
  EXPECT_EQ("Writing  7 99", Shown(f.record, 5));
  EXPECT_EQ(cells_before + 2, f.record.cells_written);
  ExpectShowsModel(f.record, f.backend->Model());
}

TEST(CellBackendTest, ABellSoundsAfterTheTextBeforeItIsShown) {
  Fixture f(MakeLayout(80, 25, false, 1, 1));
  f.console->Write("ring\x07" "after");
  ASSERT_EQ(1, f.record.bells);
  EXPECT_EQ(u"ring ", f.record.rows_at_bell[0].substr(0, 5));
  f.console->Flush();
  EXPECT_EQ("ringafter", Shown(f.record, 1));
}

TEST(CellBackendTest, TheConsoleShowsTheModelAfterAnyMixOfOperations) {
  // Random texts full of control bytes, placements and flushes, on screens
  // with and without a row below the window, with a clock and without: at
  // every flush the console shows exactly the model, and the destructor
  // shows the rest.
  std::mt19937 random(20261221);
  const char pieces[] = {'a', 'B', ' ', '\t', '\r', '\n', 7, 11, 12, 28, 29, 30, 31,
                         '\xdb', '\x01'};
  for (int round = 0; round < 60; ++round) {
    const bool row_below = round % 2 == 0;
    const int width = 5 + static_cast<int>(random() % 30);
    const int rows = 2 + static_cast<int>(random() % 8);
    const int cursor_row = 1 + static_cast<int>(random() % static_cast<unsigned>(rows));
    std::vector<std::u16string> start(static_cast<size_t>(rows),
                                      std::u16string(static_cast<size_t>(width), u'.'));
    g_now = 0;
    FakeCells::Record after_destruction;
    {
      Fixture f(MakeLayout(width, rows, row_below, cursor_row, 1), round % 3 == 0, start);
      for (int op = 0; op < 80; ++op) {
        std::string text;
        const int length = static_cast<int>(random() % 12);
        for (int i = 0; i < length; ++i) text.push_back(pieces[random() % sizeof(pieces)]);
        switch (random() % 5) {
          case 0:
            f.console->WriteLine(text);
            break;
          case 1:
            f.console->PlaceCursor(f.console->CursorRow(), 1);
            break;
          default:
            f.console->Write(text);
            break;
        }
        g_now += static_cast<int64_t>(random() % 30);
        if (random() % 7 == 0) {
          f.console->Flush();
          ExpectShowsModel(f.record, f.backend->Model());
        }
        if (testing::Test::HasFailure()) FAIL() << "round " << round << " op " << op;
      }
      const Screen model = f.backend->Model();
      f.console.reset();
      f.backend.reset();
      ExpectShowsModel(f.record, model);
    }
  }
}

}  // namespace
}  // namespace velkor
