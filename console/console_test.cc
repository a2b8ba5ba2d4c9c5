/*
 * Drives a Console with texts, integers and cursor placements and compares what reaches an
 * in-memory back end with cells, stream bytes and state worked out by hand. Most tests build a Rig
 * from a layout, bring the cursor to a chosen position, write, then read the console's state, the
 * stored rows or stream, and the error trap. Screen tests cover fitting, pending wraps, scrolling,
 * placement and control bytes; redirected tests cover the byte stream and its separate column
 * count. The discarded-stream tests run two consoles through one script and compare them, and the
 * last test follows the hook that runs before a text.
 */
#include "console/console.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "console/memory_screen.h"
#include "errors/error_trap.h"

namespace velkor {
namespace {

/// A console on a memory screen, with its trap.
struct Rig {
  // The console's constructor starts the back end and keeps references to the trap and the screen,
  // so both must be fully built before it runs.
  explicit Rig(const MemoryScreen::Options& options)
      : screen(options), console(trap, screen) {}
  // Declaration order sets construction order: trap and screen come first, and are destroyed last,
  // because the console refers to both. Moving `console` up would hand it objects that do not
  // exist yet.
  ErrorTrap trap;
  MemoryScreen screen;
  Console console;
};

// The layout with a row outside the window: rows 1 to 24 scroll and row 25 stays put. The
// arguments say where the cursor stands before the console starts, not where a later placement
// puts it.
MemoryScreen::Options PcScreen(int row = 1, int column = 1) {
  MemoryScreen::Options o;
  o.width = 80;
  o.rows = 25;
  o.last_row_outside_window = true;
  o.cursor_row = row;
  o.cursor_column = column;
  return o;
}

// The layout without a separate last row, so the window reaches down to `rows` and a line end on
// the bottom row scrolls the whole screen.
MemoryScreen::Options TerminalScreen(int width, int rows, int row = 1) {
  MemoryScreen::Options o;
  o.width = width;
  o.rows = rows;
  o.last_row_outside_window = false;
  o.cursor_row = row;
  return o;
}

// Keeps the PC layout's size and window, since placement in a stream is still checked against them
// although no cell is drawn.
MemoryScreen::Options Redirected() {
  MemoryScreen::Options o = PcScreen();
  o.redirected = true;
  return o;
}

// Compares field by field, so that a failure names the field that moved.
void ExpectSameState(const ConsoleState& a, const ConsoleState& b) {
  EXPECT_EQ(a.Row, b.Row);
  EXPECT_EQ(a.Column, b.Column);
  EXPECT_EQ(a.Width, b.Width);
  EXPECT_EQ(a.ScreenRows, b.ScreenRows);
  EXPECT_EQ(a.WindowTop, b.WindowTop);
  EXPECT_EQ(a.WindowBottom, b.WindowBottom);
  EXPECT_EQ(a.Attribute, b.Attribute);
  EXPECT_EQ(a.Redirected, b.Redirected);
  EXPECT_EQ(a.StreamColumn, b.StreamColumn);
  EXPECT_EQ(a.ScrollOwed, b.ScrollOwed);
}

TEST(IntegerItemTextTest, SignDigitsClosingBlank) {
  struct Case {
    int64_t value;
    const char* text;
  };
  // The smallest value is the delicate one: its magnitude, 9223372036854775808, is one more than
  // int64_t can hold, so plain negation would overflow before the digits are made.
  const Case cases[] = {
      {0, " 0 "},
      {42, " 42 "},
      {-7, "-7 "},
      {32767, " 32767 "},
      {-32768, "-32768 "},
      {100000, " 100000 "},
      {std::numeric_limits<int64_t>::min(), "-9223372036854775808 "},
      {std::numeric_limits<int64_t>::max(), " 9223372036854775807 "},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(IntegerItemText(c.value), c.text) << c.value;
  }
}

TEST(SafeNameTest, EscapedInAStreamAsItIsOnAScreen) {
  // The name holds a real escape byte and a bell byte. In the stream they become a backslash and
  // three octal digits, \033 and \007, while the name's own backslash is not doubled.
  const std::string name = "D:\\\x1b]0;X\x07.LOG";
  Rig stream(Redirected());
  EXPECT_EQ("D:\\\\033]0;X\\007.LOG", stream.console.SafeName(name));
  Rig screen(PcScreen());
  EXPECT_EQ(name, screen.console.SafeName(name));
}

TEST(ConsoleStartTest, PcScreenAndTerminalLayouts) {
  Rig pc(PcScreen(7, 3));
  const ConsoleState& s = pc.console.State();
  EXPECT_EQ(s.Width, 80);
  EXPECT_EQ(s.ScreenRows, 25);
  EXPECT_EQ(s.WindowTop, 1);
  EXPECT_EQ(s.WindowBottom, 24);
  EXPECT_EQ(s.Attribute, 7);
  EXPECT_EQ(s.Row, 7);
  EXPECT_EQ(s.Column, 3);
  EXPECT_FALSE(s.ScrollOwed);
  EXPECT_FALSE(s.Redirected);
  EXPECT_EQ(s.StreamColumn, 1);

  // A terminal has no row outside the window: starting on its bottom row
  // owes nothing.
  Rig term(TerminalScreen(80, 24, 24));
  // With no row outside the window, the bottom row 24 is itself a window row, so the reported
  // cursor is taken over as it is. On the PC layout a start on the row below the window is moved
  // up and leaves a scroll owed.
  EXPECT_EQ(term.console.State().WindowBottom, 24);
  EXPECT_EQ(term.console.State().Row, 24);
  EXPECT_FALSE(term.console.State().ScrollOwed);
}

struct FitCase {
  const char* name;
  // Also fixes the starting column, `before` + 1, and with it the room left: 70 bytes leave the
  // cursor on column 71 with 80 - 71 + 1 = 10 columns.
  int before;          // bytes already on the row (written from column 1)
  std::string item;    // a text item, or empty with `number` set
  bool is_number;
  int64_t number;
  bool expect_new_row;  // the item starts at column 1 of the next row
  // 81 stands for a full row whose wrap is still pending.
  int end_column;       // Column after the item
};

// The parameter is the screen layout, so the same table runs with and without a row outside the
// window. The cases assume a width of 80.
class FitRuleTest : public ::testing::TestWithParam<MemoryScreen::Options> {};

TEST_P(FitRuleTest, ItemsThatDoNotFitStartANewRow) {
  // An item moves to a new row only when it is longer than the room left and the cursor is not on
  // column 1. The integer 7 is shown as three bytes, so it fits from column 78 but not from 79.
  // The 81-byte item starts on column 1 and wraps instead, ending on column 2. On a full row the
  // room is 80 - 81 + 1 = 0, which an empty item does not exceed.
  const FitCase cases[] = {
      {"11 bytes at column 71", 70, " 1234567890", false, 0, true, 12},
      {"10 bytes at column 71", 70, "1234567890", false, 0, false, 81},
      {"integer at column 79", 78, "", true, 7, true, 4},
      {"integer at column 78", 77, "", true, 7, false, 81},
      {"81 bytes at column 1", 0, std::string(81, 'x'), false, 0, false, 2},
      {"empty item on a full row", 80, "", false, 0, false, 81},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(GetParam());
    // Row 3 lies well above the window's bottom, so a new row is simply row 4 and no scroll
    // disturbs the rows compared below.
    rig.console.PlaceCursor(3, 1);
    rig.console.Write(std::string(static_cast<size_t>(c.before), 'a'));
    if (c.is_number) {
      rig.console.WriteNumber(c.number);
    } else {
      rig.console.Write(c.item);
    }
    const ConsoleState& s = rig.console.State();
    EXPECT_EQ(s.Column, c.end_column);
    const std::string item = c.is_number ? IntegerItemText(c.number) : c.item;
    if (c.expect_new_row) {
      EXPECT_EQ(s.Row, 4);
      // Row() gives the row without its trailing blanks, whereas RowText() keeps the full width.
      // The item checks use RowText(), because an integer's closing blank would otherwise be lost.
      EXPECT_EQ(rig.screen.Row(3), std::string(static_cast<size_t>(c.before), 'a'));
      // The leading blank of the item stays at column 1.
      EXPECT_EQ(rig.screen.screen().RowText(4).substr(0, item.size()), item);
    } else if (item.size() > 80) {
      // No line end in front: the row fills and the rest goes below.
      EXPECT_EQ(rig.screen.Row(3), std::string(80, 'x'));
      EXPECT_EQ(rig.screen.Row(4), "x");
    } else {
      EXPECT_EQ(s.Row, 3);
      // Comparing the full width shows that nothing was written past the item. The padding count
      // cannot go below zero here, since items longer than the row were handled above and those
      // that fit end by column 80.
      EXPECT_EQ(rig.screen.screen().RowText(3),
                std::string(static_cast<size_t>(c.before), 'a') + item +
                    std::string(80 - static_cast<size_t>(c.before) - item.size(), ' '));
    }
    EXPECT_EQ(rig.trap.LastError(), 0);
  }
}

INSTANTIATE_TEST_SUITE_P(Layouts, FitRuleTest,
                         ::testing::Values(PcScreen(), TerminalScreen(80, 24)));

TEST(FitRuleTest, NarrowTerminalUsesItsWidth) {
  // The room is counted from the real width. 15 bytes leave column 16 and 5 columns, so the 6-byte
  // item moves down and ends with the cursor on column 7. That leaves 14 columns, too few for 30
  // bytes, which start on row 3 and wrap after 20.
  Rig rig(TerminalScreen(20, 5));
  rig.console.Write(std::string(15, 'a'));
  rig.console.Write("123456");  // 6 > 20 - 16 + 1
  EXPECT_EQ(rig.screen.Row(1), std::string(15, 'a'));
  EXPECT_EQ(rig.screen.Row(2), "123456");
  rig.console.Write(std::string(30, 'b'));  // 30 > 14: new row, then wraps
  EXPECT_EQ(rig.screen.Row(3), std::string(20, 'b'));
  EXPECT_EQ(rig.screen.Row(4), std::string(10, 'b'));
}

TEST(DeferredWrapTest, FullRowKeepsCursorOnLastColumnUntilNextGlyph) {
  Rig rig(PcScreen(5));
  rig.console.Write(std::string(80, 'w'));
  EXPECT_EQ(rig.console.State().Row, 5);
  // The state holds column 81 while the visible cursor is held on column 80, because the screen
  // has no column 81. CursorRow() already reports row 6, where the next glyph will go, although
  // Row is still 5.
  EXPECT_EQ(rig.console.State().Column, 81);
  EXPECT_EQ(rig.screen.screen().CursorRow(), 5);
  EXPECT_EQ(rig.screen.screen().CursorColumn(), 80);
  EXPECT_EQ(rig.console.CursorRow(), 6);
  // The line end after a full row advances exactly one row.
  rig.console.WriteLine("");
  EXPECT_EQ(rig.console.State().Row, 6);
  EXPECT_EQ(rig.console.State().Column, 1);
  EXPECT_EQ(rig.screen.Row(6), "");
}

TEST(LineEndTest, BoxLineAndFullTextEachTakeOneRow) {
  Rig rig(PcScreen(1));
  const std::string box = "\xC9" + std::string(77, '\xCD') + "\xBB";
  ASSERT_EQ(box.size(), 79u);
  rig.console.WriteLine(box);
  // This text fills its row exactly and leaves a wrap pending. The line end must use up that wrap
  // rather than add to it, or an extra blank row would appear and the later texts would each sit
  // one row lower.
  rig.console.WriteLine(std::string(80, 'f'));
  rig.console.WriteLine("");  // an empty row
  rig.console.Write(std::string(12, 'c'));
  rig.console.WriteLine("");  // at column 13 only ends the row
  rig.console.Write("next");
  EXPECT_EQ(rig.screen.Row(1), box);
  EXPECT_EQ(rig.screen.Row(2), std::string(80, 'f'));
  EXPECT_EQ(rig.screen.Row(3), "");
  EXPECT_EQ(rig.screen.Row(4), std::string(12, 'c'));
  EXPECT_EQ(rig.screen.Row(5), "next");
}

// The scroll moves rows 1 to 24 only, so row 25 can hold a status text. Here "row23" and "row24"
// each move up one row while "status" stays.
TEST(LineEndTest, WindowBottomScrollsWindowAndKeepsLastRow) {
  Rig rig(PcScreen());
  rig.console.Write("top");
  rig.console.PlaceCursor(23, 1);
  rig.console.Write("row23");
  rig.console.PlaceCursor(25, 1);
  rig.console.Write("status");
  rig.console.PlaceCursor(24, 1);
  rig.console.WriteLine("row24");
  EXPECT_EQ(rig.screen.Row(1), "");  // "top" scrolled away
  EXPECT_EQ(rig.screen.Row(22), "row23");
  EXPECT_EQ(rig.screen.Row(23), "row24");
  EXPECT_EQ(rig.screen.Row(24), "");
  EXPECT_EQ(rig.screen.Row(25), "status");
  EXPECT_EQ(rig.console.State().Row, 24);
  // A line end on the last row continues on the window's last row, after a
  // scroll; the last row still keeps its text.
  rig.console.PlaceCursor(25, 7);
  rig.console.WriteLine("!");
  EXPECT_EQ(rig.screen.Row(25), "status!");
  EXPECT_EQ(rig.screen.Row(22), "row24");
  EXPECT_EQ(rig.console.State().Row, 24);
  EXPECT_EQ(rig.console.State().Column, 1);
}

TEST(LineEndTest, TerminalBottomRowScrollsWholeScreen) {
  // Starting on row 23 gives one line end that only moves down and one that scrolls: "one" is
  // written on row 23 and is then pushed to row 22 when "two" ends on row 24.
  Rig rig(TerminalScreen(80, 24, 23));
  rig.console.WriteLine("one");
  rig.console.WriteLine("two");
  EXPECT_EQ(rig.screen.Row(22), "one");
  EXPECT_EQ(rig.screen.Row(23), "two");
  EXPECT_EQ(rig.screen.Row(24), "");
  EXPECT_EQ(rig.console.State().Row, 24);
}

TEST(StartOnLastRowTest, OutputContinuesBelowTheCommandLine) {
  struct Case {
    const char* name;
    int leading_line_ends;
  };
  const Case cases[] = {{"text first", 0}, {"one line end first", 1},
                        {"two line ends first", 2}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // On the PC the command was typed on row 25; the screen scrolled, so it
    // shows on row 24 and the cursor stands on row 25.
    Rig low(PcScreen(25));
    // Put straight into the model after the console was built, so the command line is on the
    // screen without any console operation, which would already have paid the owed scroll.
    low.screen.mutable_screen().Put(24, 1, '>');
    EXPECT_TRUE(low.console.State().ScrollOwed);
    EXPECT_EQ(low.console.State().Row, 24);
    EXPECT_EQ(low.console.CursorRow(), 24);
    // The same command higher up: on row 5, cursor on row 6.
    Rig high(PcScreen(6));
    high.screen.mutable_screen().Put(5, 1, '>');
    // Both rigs get the same calls, so the start on the last row can be compared with an ordinary
    // start, where nothing is owed and nothing scrolls.
    for (Rig* rig : {&low, &high}) {
      for (int i = 0; i < c.leading_line_ends; ++i) rig->console.WriteLine("");
      rig->console.Write("out");
    }
    EXPECT_FALSE(low.console.State().ScrollOwed);
    // The 1 is the owed scroll and each leading line end on row 24 adds another. With two line
    // ends the command moves from row 24 to 24 - 1 - 2 = 21, and the output lands on row 24 with
    // two blank rows between.
    const int low_command = 24 - 1 - c.leading_line_ends;
    EXPECT_EQ(low.screen.Row(low_command), ">");
    EXPECT_EQ(high.screen.Row(5), ">");
    for (int k = 1; k <= c.leading_line_ends; ++k) {
      EXPECT_EQ(low.screen.Row(low_command + k), "");
      EXPECT_EQ(high.screen.Row(5 + k), "");
    }
    EXPECT_EQ(low.screen.Row(24), "out");
    EXPECT_EQ(high.screen.Row(6 + c.leading_line_ends), "out");
  }
}

TEST(StartOnLastRowTest, PlacementPaysTheOwedScrollOnceRefusalDoesNot) {
  Rig rig(PcScreen(25));
  rig.screen.mutable_screen().Put(24, 1, '>');
  rig.console.PlaceCursor(0, 1);  // refused: touches nothing
  EXPECT_TRUE(rig.console.State().ScrollOwed);
  EXPECT_EQ(rig.screen.scrolls(), 0);
  // An accepted placement counts as touching the screen, so it pays the scroll before the cursor
  // is set. The text written afterwards must not pay again, which the unchanged count of 1 shows.
  rig.console.PlaceCursor(rig.console.CursorRow(), 1);
  EXPECT_FALSE(rig.console.State().ScrollOwed);
  EXPECT_EQ(rig.screen.scrolls(), 1);
  EXPECT_EQ(rig.screen.Row(23), ">");
  rig.console.Write("Counting ");
  EXPECT_EQ(rig.screen.scrolls(), 1);
  EXPECT_EQ(rig.screen.Row(24), "Counting");
}

TEST(CursorRowTest, FullRowReportsTheRowOfTheNextGlyph) {
  struct Case {
    const char* name;
    MemoryScreen::Options screen;
    int row;
    int expected;
  };
  // On the last PC row the expected answer is a smaller row number: the next glyph goes into the
  // window, on row 24, after a scroll. At a window bottom the row stays the same for the same
  // reason.
  const Case cases[] = {
      {"pc, mid screen", PcScreen(), 5, 6},
      {"pc, window bottom", PcScreen(), 24, 24},
      {"pc, last row", PcScreen(), 25, 24},
      {"terminal, mid screen", TerminalScreen(80, 24), 10, 11},
      {"terminal, bottom", TerminalScreen(80, 24), 24, 24},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(c.screen);
    rig.console.PlaceCursor(c.row, 1);
    rig.console.Write("x");
    EXPECT_EQ(rig.console.CursorRow(), c.row);  // not full yet
    const int scrolls = rig.screen.scrolls();
    // The 79 bytes just fit after the first one, so the row becomes full with its wrap pending.
    // The scroll that the wrap will need at the bottom is put off until another glyph comes.
    rig.console.Write(std::string(79, 'x'));
    EXPECT_EQ(rig.console.CursorRow(), c.expected);
    EXPECT_EQ(rig.screen.scrolls(), scrolls);  // asking scrolls nothing
  }
}

TEST(CursorRowTest, ClearingAProgressRowMovesTheNextOneBelowExceptAtBottom) {
  struct Case {
    MemoryScreen::Options screen;
    int row;
    int next_row;
  };
  const Case cases[] = {{PcScreen(), 10, 11}, {PcScreen(), 24, 24},
                        {TerminalScreen(80, 24), 24, 24}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.row);
    Rig rig(c.screen);
    rig.console.PlaceCursor(c.row, 1);
    rig.console.Write("Counting ");
    rig.console.WriteNumber(12);
    rig.console.PlaceCursor(rig.console.CursorRow(), 1);
    // 80 blanks from column 1 fill the row and leave a wrap pending, so CursorRow() now names the
    // row below. On row 10 the next progress text therefore starts on row 11; at the bottom it
    // reuses row 24.
    rig.console.Write(rig.console.Blanks(80));
    EXPECT_EQ(rig.screen.Row(c.row), "");
    EXPECT_EQ(rig.console.State().Column, 81);
    const int scrolls = rig.screen.scrolls();
    // Placing the cursor drops the pending wrap instead of carrying it out, so no scroll happens
    // at the bottom and the cleared row is written again.
    rig.console.PlaceCursor(rig.console.CursorRow(), 1);
    EXPECT_EQ(rig.console.State().Row, c.next_row);
    rig.console.Write("Thinking ");
    EXPECT_EQ(rig.screen.scrolls(), scrolls);
    EXPECT_EQ(rig.screen.Row(c.next_row), "Thinking");
    EXPECT_EQ(rig.trap.LastError(), 0);
  }
}

TEST(PlaceCursorTest, RefusesPositionsOffTheWindowWithError5) {
  struct Case {
    MemoryScreen::Options screen;
    int row;
    int column;
  };
  // Column 81 is a value the state itself can reach, yet it cannot be placed. The large values
  // must be judged before any narrowing to 8 bits: 300 would turn into 44, which is a valid
  // column. Row 25 is refused on a 24-row terminal, which has no row outside its window.
  const Case cases[] = {
      {PcScreen(), -1, 1},  {PcScreen(), 1, -1},  {PcScreen(), 0, 1},
      {PcScreen(), 1, 0},   {PcScreen(), 256, 1}, {PcScreen(), 1, 256},
      {PcScreen(), 26, 1},  {PcScreen(), 1, 81},  {PcScreen(), 300, 300},
      {TerminalScreen(80, 24), 25, 1}, {TerminalScreen(40, 10), 5, 41},
      {TerminalScreen(40, 10), 11, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.row << "," << c.column);
    Rig rig(c.screen);
    rig.console.PlaceCursor(2, 3);
    rig.console.Write("ab");
    // Must be a copy: State() returns a reference to the live state, which would match itself
    // whatever the refused placement did.
    const ConsoleState before = rig.console.State();
    const std::string row2 = rig.screen.Row(2);
    rig.console.PlaceCursor(c.row, c.column);
    EXPECT_EQ(rig.trap.LastError(), 5);
    ExpectSameState(rig.console.State(), before);
    EXPECT_EQ(rig.screen.screen().CursorRow(), 2);
    EXPECT_EQ(rig.screen.screen().CursorColumn(), 5);
    EXPECT_EQ(rig.screen.Row(2), row2);
  }
}

TEST(PlaceCursorTest, AcceptsWindowRowsAndTheLastRow) {
  struct Case {
    MemoryScreen::Options screen;
    int row;
    int column;
  };
  const Case cases[] = {{PcScreen(), 1, 1},   {PcScreen(), 24, 80},
                        {PcScreen(), 25, 1},  {TerminalScreen(80, 24), 24, 80},
                        {TerminalScreen(40, 10), 10, 40}};
  for (const Case& c : cases) {
    Rig rig(c.screen);
    // Leaves a wrap pending at both widths: 80 bytes fill one row of 80 or two rows of 40. If the
    // placement kept that wrap, "Q" would appear at the start of the following row.
    rig.console.Write(std::string(80, 'z'));  // a pending wrap ends
    rig.console.PlaceCursor(c.row, c.column);
    EXPECT_EQ(rig.trap.LastError(), 0);
    EXPECT_EQ(rig.console.State().Row, c.row);
    EXPECT_EQ(rig.console.State().Column, c.column);
    rig.console.Write("Q");
    EXPECT_EQ(rig.screen.screen().At(c.row, c.column), 'Q');
  }
}

TEST(PlaceCursorTest, ShorterTextLeavesTheEndOfALongerOneVisible) {
  Rig rig(PcScreen());
  rig.console.PlaceCursor(3, 1);
  rig.console.Write("Thinking  123 ");
  rig.console.PlaceCursor(3, 1);
  // Writing replaces only the cells it covers. Callers that rewrite a row with a shorter text have
  // to blank the rest themselves.
  rig.console.Write("Wr");
  EXPECT_EQ(rig.screen.Row(3), "Wrinking  123");
}

TEST(BlanksTest, CountsAndRefusals) {
  Rig rig(PcScreen());
  EXPECT_EQ(rig.console.Blanks(0), "");
  EXPECT_EQ(rig.console.Blanks(5), "     ");
  EXPECT_EQ(rig.console.Blanks(80), std::string(80, ' '));
  EXPECT_EQ(rig.trap.LastError(), 0);
  // A refused count still gives a usable empty text, so the caller can go on; the failure shows
  // only in the trap.
  EXPECT_EQ(rig.console.Blanks(-1), "");
  EXPECT_EQ(rig.trap.LastError(), 5);
}

TEST(ControlBytesTest, ScreenEffects) {
  struct Case {
    const char* name;
    int start_column;  // on row 3
    std::string text;
    int row;
    int column;
    std::string row3;
  };
  // Tab stops are columns 9, 17 and so on, and a tab standing on a stop goes to the next one.
  // Bytes 10 and 13 each make a full line end. The fit rule counts bytes before they act: on
  // column 80 the two-byte item moves to row 4, where the cursor step and "B" end on column 3.
  // Literals are split after some hex escapes because a following hex digit such as B would be
  // read as part of the escape.
  const Case cases[] = {
      {"bell writes nothing", 5, "\a", 3, 5, ""},
      {"tab from column 1", 1, "\tX", 3, 10, "        X"},
      {"tab from a stop moves a full stop", 9, "\tX", 3, 18, "                X"},
      {"tab after text", 1, "AB\tC", 3, 10, "AB      C"},
      {"tab on column 80 fills the row", 80, "\t", 3, 81, ""},
      {"line feed", 4, "A\nB", 4, 2, "   A"},
      {"carriage return", 4, "A\rB", 4, 2, "   A"},
      {"home", 4, "A\x0bZ", 1, 2, "   A"},
      {"right", 4, "A\x1c" "B", 3, 7, "   A B"},
      {"left", 4, "AB\x1d" "C", 3, 6, "   AC"},
      {"up", 4, "A\x1e" "B", 2, 6, "   A"},
      {"down", 4, "A\x1f" "B", 4, 6, "   A"},
      {"left stops at column 1", 1, "\x1d\x1d" "B", 3, 2, "B"},
      {"control bytes count for the fit rule", 80, "\x1c" "B", 4, 3, ""},
      {"glyph bytes", 1, std::string("\x01\x06\x08\x0e\x1b", 5), 3, 6,
       std::string("\x01\x06\x08\x0e\x1b", 5)},
      {"byte 0 is a glyph", 1, std::string("a\0b", 3), 3, 4, std::string("a\0b", 3)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(PcScreen());
    rig.console.PlaceCursor(3, c.start_column);
    rig.console.Write(c.text);
    EXPECT_EQ(rig.console.State().Row, c.row);
    EXPECT_EQ(rig.console.State().Column, c.column);
    // Trailing blanks do not show in Row(), so for the tab on column 80 it is the column check
    // that proves a blank was written.
    EXPECT_EQ(rig.screen.Row(3), c.row3);
    EXPECT_EQ(rig.screen.bells(), c.text == "\a" ? 1 : 0);
  }
}

TEST(ControlBytesTest, CursorKeysStopAtTheWindowEdges) {
  Rig rig(PcScreen());
  rig.console.PlaceCursor(1, 1);
  rig.console.Write("\x1e");  // up from the top row
  EXPECT_EQ(rig.console.State().Row, 1);
  rig.console.PlaceCursor(24, 1);
  // Cursor steps are clamped where a line feed would scroll. From row 25 an upward step enters the
  // window at row 24.
  rig.console.Write("\x1f");  // down from the window bottom: no scroll
  EXPECT_EQ(rig.console.State().Row, 24);
  EXPECT_EQ(rig.screen.scrolls(), 0);
  rig.console.PlaceCursor(25, 1);
  rig.console.Write("\x1e");  // up from the last row enters the window
  EXPECT_EQ(rig.console.State().Row, 24);
  rig.console.PlaceCursor(3, 80);
  // The step stops at column 80 and does not reach 81, so no wrap becomes pending and the "B" that
  // follows lands on column 80 of the same row.
  rig.console.Write("\x1c");  // right from the last column stays
  EXPECT_EQ(rig.console.State().Column, 80);
  rig.console.Write("B");
  EXPECT_EQ(rig.screen.Row(3), std::string(79, ' ') + "B");
  EXPECT_EQ(rig.console.State().Row, 3);
}

TEST(ControlBytesTest, ClearBlanksTheWindowOnly) {
  Rig rig(PcScreen());
  rig.console.WriteLine("first");
  rig.console.PlaceCursor(25, 1);
  rig.console.Write("status");
  rig.console.PlaceCursor(10, 1);
  // The clear acts in the middle of an item: "ten" is written and wiped, the cursor goes to row 1,
  // column 1, and the rest of the item continues there.
  rig.console.Write("ten\x0c" "A");
  for (int row = 1; row <= 24; ++row) {
    EXPECT_EQ(rig.screen.Row(row), row == 1 ? "A" : "") << row;
  }
  EXPECT_EQ(rig.screen.Row(25), "status");
  EXPECT_EQ(rig.console.State().Row, 1);
  EXPECT_EQ(rig.console.State().Column, 2);
}

TEST(ControlBytesTest, TabAcrossTheEndOfANarrowRow) {
  Rig rig(TerminalScreen(20, 5));
  // The item is 20 bytes long and starts on column 1, so it stays on row 1. The tab begins on
  // column 19, writes two blanks and ends with the row full, and "X" then carries out the pending
  // wrap.
  rig.console.Write(std::string(18, 'a') + "\tX");
  // The next stop (25) lies beyond the row: blanks to its end, no further.
  EXPECT_EQ(rig.screen.Row(1), std::string(18, 'a'));
  EXPECT_EQ(rig.screen.Row(2), "X");
}

TEST(RedirectedTest, BytesLineEndsAndNoScreen) {
  Rig rig(Redirected());
  rig.console.WriteLine("");
  // A lone carriage return and a lone line feed each become the two-byte line end, so the byte
  // pairs in the stream do not depend on which one the text held.
  rig.console.Write("A\rB\nC");
  rig.console.WriteLine("D");
  rig.console.WriteNumberLine(-32768);
  // Bytes that move the cursor, clear or ring on a screen go out unchanged here, and the rows,
  // scroll count and bell count checked below must show no effect.
  rig.console.Write(std::string("\x0b\x0c\x07\x1b\x1c\xcd", 6));
  EXPECT_EQ(rig.screen.stream(),
            "\r\nA\r\nB\r\nCD\r\n-32768 \r\n" + std::string("\x0b\x0c\x07\x1b\x1c\xcd", 6));
  for (int row = 1; row <= 25; ++row) EXPECT_EQ(rig.screen.Row(row), "");
  EXPECT_EQ(rig.screen.scrolls(), 0);
  EXPECT_EQ(rig.screen.bells(), 0);
}

TEST(RedirectedTest, StreamColumnFollowsTheBytes) {
  struct Case {
    const char* name;
    std::string text;
    int column;
  };
  // The column starts at 1 and is kept in 8 bits: 255 bytes bring it to 256, stored as 0, and 257
  // bytes to 258, stored as 2. A tab rounds up to the next stop, so columns 9 and 10 both lead to
  // 17. No line end is put into the long texts, as the stream itself does not wrap.
  const Case cases[] = {
      {"plain", "abc", 4},
      {"tab from 1", "\t", 9},
      {"tab from 9", "abcdefgh\t", 17},
      {"tab from 10", "abcdefghi\t", 17},
      {"vertical tab resets", "abc\x0b", 1},
      {"form feed resets", "abc\x0c" "d", 2},
      {"low bytes count", std::string("\x00\x01\x08\x0e\x1f", 5), 6},
      {"wraps at 256", std::string(255, 'x'), 0},
      {"wraps past 256", std::string(257, 'x'), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Redirected());
    rig.console.Write(c.text);
    EXPECT_EQ(rig.console.State().StreamColumn, c.column);
    EXPECT_EQ(rig.screen.stream(), c.text);
  }
}

TEST(RedirectedTest, FitRuleUsesTheStreamColumn) {
  struct Case {
    const char* name;
    int before;
    std::string item;
    bool line_end;
  };
  // The room can be negative: after 100 bytes the column is 101 and 80 - 101 + 1 = -20, so even an
  // empty item is too long and gets a line end. At column 81 the room is 0 and an empty item
  // passes. After 255 bytes the column has wrapped to 0, and the item is taken to fit.
  const Case cases[] = {
      {"fits to column 80", 70, "1234567890", false},
      {"one too many", 70, "12345678901", true},
      {"past the end of the row", 100, "x", true},
      {"empty item past the end", 100, "", true},
      {"empty item at column 81", 80, "", false},
      {"after the wrap to 0", 255, "1234567890", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Redirected());
    const std::string before(static_cast<size_t>(c.before), 'a');
    rig.console.Write(before);
    rig.console.Write(c.item);
    EXPECT_EQ(rig.screen.stream(), before + (c.line_end ? "\r\n" : "") + c.item);
  }
}

TEST(RedirectedTest, ProgressItemsRunOnOneLineAndBreakBeforeColumn80) {
  Rig rig(Redirected());
  std::string expected;
  int column = 1;
  for (int day = 1; day <= 12; ++day) {
    // On a screen this would rewrite the row. In a stream it moves only Row and Column, not
    // StreamColumn, so the pieces run on behind one another.
    rig.console.PlaceCursor(rig.console.CursorRow(), 1);
    rig.console.Write("Counting ");
    rig.console.WriteNumber(day);
    for (const std::string& item : {std::string("Counting "), IntegerItemText(day)}) {
      // Repeats the fit rule independently of the console. After six pieces the column is 73,
      // which leaves 8 columns for the 9-byte label.
      if (static_cast<int>(item.size()) > 80 - column + 1) {
        expected += "\r\n";
        column = 1;
      }
      expected += item;
      column += static_cast<int>(item.size());
    }
  }
  EXPECT_EQ(rig.screen.stream(), expected);
  // Six "Counting  n " pieces (12 bytes each) fill 72 columns; the seventh
  // label would pass column 80.
  EXPECT_EQ(rig.screen.stream().find("\r\n"), 72u);
  EXPECT_EQ(rig.screen.stream().find("\x1b"), std::string::npos);
  EXPECT_EQ(rig.trap.LastError(), 0);
  // Placement kept working on the state and wrote nothing.
  EXPECT_EQ(rig.console.State().Row, 1);
  EXPECT_EQ(rig.console.State().Column, 1);
}

TEST(RedirectedTest, FlushReachesTheBackend) {
  Rig rig(Redirected());
  rig.console.Flush();
  EXPECT_EQ(rig.screen.flushes(), 1);
}

/// A redirected memory stream that says nobody reads it, and counts every
/// stream operation the console makes on it all the same.
class DiscardedStream : public MemoryScreen {
 public:
  // The options are built by a lambda because the base class needs them before this object's own
  // members exist.
  explicit DiscardedStream(bool redirected) : MemoryScreen([redirected] {
    MemoryScreen::Options o = PcScreen();
    o.redirected = redirected;
    return o;
  }()) {}
  // Reports the stream as discarded whatever `redirected` says, which lets a test check that the
  // console ignores the claim on a screen.
  ConsoleStartup Start() override {
    ConsoleStartup startup = MemoryScreen::Start();
    startup.discarded = true;
    return startup;
  }
  void WriteStream(std::string_view bytes) override {
    ++stream_calls;
    MemoryScreen::WriteStream(bytes);
  }
  // Room requests and commits are counted as well as plain writes, because repeated progress
  // rounds can reach the stream in bulk without the console calling WriteStream itself.
  std::span<char> StreamRoom(size_t wanted) override {
    ++stream_calls;
    return MemoryScreen::StreamRoom(wanted);
  }
  void CommitStream(size_t count) override {
    ++stream_calls;
    MemoryScreen::CommitStream(count);
  }
  int stream_calls = 0;
};

TEST(DiscardedStreamTest, NoStreamBytesAndTheSamePlacementsAndErrors) {
  ErrorTrap trap_discarded, trap_kept;
  DiscardedStream discarded(true);
  MemoryScreen kept(Redirected());
  // Each console has its own trap and back end, so that errors and output can be compared one
  // against the other.
  Console quiet(trap_discarded, discarded), loud(trap_kept, kept);
  EXPECT_TRUE(quiet.State().Redirected);
  EXPECT_TRUE(quiet.State().discarded);
  EXPECT_FALSE(loud.State().discarded);
  for (Console* console : {&quiet, &loud}) {
    console->WriteLine("");
    console->PlaceCursor(console->CursorRow(), 1);
    console->Write("Counting ");
    console->WriteNumber(1234);
    console->WriteNumberLine(-5);
    // A long run that a kept stream can take in bulk. The label with a tab in the next call cannot
    // be repeated as simply, since a tab's effect depends on the column where it starts.
    console->WriteProgress("Thinking ", 3, "", 1'000'000);
    console->WriteProgress("Tab\there ", 1, "", 5);
    console->WriteProgress("Writing  ", 7, console->Blanks(5), 1);
    console->PlaceCursor(3, 1);
    // The refusal is recorded by Blanks() before anything is written, so a discarded stream must
    // not skip it. Together with the placement on row 26 it makes the two failures expected at the
    // end.
    console->Write(console->Blanks(-1));  // refused: error 5
    console->PlaceCursor(26, 1);          // refused: error 5
    console->WriteLine("Log succesfully reduced!");
    console->Flush();
  }
  EXPECT_EQ(0, discarded.stream_calls);
  EXPECT_EQ("", discarded.stream());
  // Shows that the script does produce output where it is kept, so the zero count above means that
  // work was left out.
  EXPECT_NE("", kept.stream());
  EXPECT_EQ(1, discarded.flushes());
  EXPECT_EQ(loud.State().Row, quiet.State().Row);
  EXPECT_EQ(loud.State().Column, quiet.State().Column);
  EXPECT_EQ(trap_kept.LastError(), trap_discarded.LastError());
  EXPECT_EQ(trap_kept.Failures(), trap_discarded.Failures());
  EXPECT_EQ(2, trap_discarded.Failures());
}

TEST(DiscardedStreamTest, AScreenIsNeverDiscarded) {
  ErrorTrap trap;
  DiscardedStream screen(false);
  Console console(trap, screen);
  // The flag counts only together with redirection. Had it been taken over here, the text below
  // would be at risk of being dropped from a visible screen.
  EXPECT_FALSE(console.State().discarded);
  console.Write("shown");
  EXPECT_EQ("shown", screen.Row(1));
}

}  // namespace
}  // namespace velkor

namespace velkor {
namespace {

TEST(ConsoleBeforeNextTextTest, RunsOnceWhenTheNextTextBeginsOnScreenAndStream) {
  for (const bool redirected : {false, true}) {
    SCOPED_TRACE(redirected);
    MemoryScreen::Options options;
    options.redirected = redirected;
    MemoryScreen screen(options);
    ErrorTrap trap;
    Console console(trap, screen);
    std::vector<int> seen;
    // Starts at a value that neither recorded error has, so a hook that did not run cannot pass
    // for one that saw an error.
    int error_then = -1;
    // Captures by reference and reads the console from inside its own call. Column 1 shows that
    // the hook runs before the first byte is placed.
    console.BeforeNextText([&] {
      seen.push_back(static_cast<int>(console.State().Column));
      error_then = trap.LastError();
    });
    trap.Record(75);  // recorded before the message: what the hook sees
    console.Write("DOS ERROR #");
    trap.Record(5);   // recorded after it began: too late
    // This goes through the same text path as the earlier Write, so a hook that was not forgotten
    // would run again and add a second entry to `seen`.
    console.WriteNumberLine(75);
    console.WriteLine("I cannot open >X<");
    EXPECT_EQ(std::vector<int>{1}, seen);
    EXPECT_EQ(75, error_then);
    // A line end alone begins a message too; a later hook replaces one
    // not yet run, and an empty one runs nothing.
    console.BeforeNextText([&] { seen.push_back(-1); });
    // Replaces the hook set just before, so only -2 is added and -1 does not appear.
    console.BeforeNextText([&] { seen.push_back(-2); });
    console.WriteLine("");
    // Sets an empty function. Calling one throws std::bad_function_call, so the console has to
    // test for it before the next text.
    console.BeforeNextText(nullptr);
    console.WriteLine("x");
    EXPECT_EQ((std::vector<int>{1, -2}), seen);
  }
}

}  // namespace
}  // namespace velkor
