/*
 * Drives Console through the terminal and stream back ends and judges them by the bytes that reach
 * the sink. A typical terminal test runs a scenario on a TerminalRig, calls Flush so that nothing
 * stays gathered, and replays the sink's bytes in a TinyTerminal, which keeps its own cells and
 * cursor. The outcome is compared with the back end's model, or with the same scenario on a
 * MemoryScreen started on the same row as the replay. Time comes from g_fake_now, so showings by
 * interval happen only when a scenario moves it.
 */
#include "console/terminal_backend.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/byte_sink.h"
#include "console/console.h"
#include "console/cp437.h"
#include "console/memory_screen.h"
#include "console/stream_backend.h"
#include "errors/error_trap.h"

namespace velkor {
namespace {

/// A tiny terminal that understands exactly what the back end may send:
/// CR, LF (scrolling on the bottom row), BEL, CSI n A/B/C/D, CSI H, CSI 2J
/// and glyphs (UTF-8 or single bytes). Anything else, and any use of the
/// terminal's own wrap at the last column, is a fault.
class TinyTerminal {
 public:
  // The cells start blank and the cursor in column 1 of start_row, a row the back end is never
  // told. line_feed_returns covers both kinds of terminal: those where a line feed also returns to
  // column 1 and those where it keeps the column.
  TinyTerminal(int width, int rows, bool utf8, bool line_feed_returns,
               int start_row)
      : width_(width),
        rows_(rows),
        utf8_(utf8),
        line_feed_returns_(line_feed_returns),
        cells_(static_cast<size_t>(width * rows), U' '),
        row_(start_row) {}

  // Sequence and Glyph return the index after what they consumed. No parser state outlives a call,
  // so an escape sequence split over two calls would count as a fault; the tests pass all the
  // bytes at once.
  void Feed(const std::string& bytes) {
    size_t i = 0;
    while (i < bytes.size()) {
      const uint8_t b = static_cast<uint8_t>(bytes[i]);
      if (b == 0x1b) {
        i = Sequence(bytes, i);
      } else if (b == '\r') {
        column_ = 1;
        pending_ = false;
        ++i;
      } else if (b == '\n') {
        if (row_ == rows_) {
          // Dropping the first row and adding a blank one keeps the vector at width_ * rows_
          // cells, while row_ stays on the bottom row.
          cells_.erase(cells_.begin(), cells_.begin() + width_);
          cells_.insert(cells_.end(), static_cast<size_t>(width_), U' ');
        } else {
          ++row_;
        }
        if (line_feed_returns_) column_ = 1;
        pending_ = false;
        ++i;
      } else if (b == 7) {
        ++bells_;
        ++i;
      } else if (b < 32 || b == 127) {
        // The byte is noted and skipped, so the replay goes on and later faults are still
        // collected.
        Fault("raw control byte " + std::to_string(b));
        ++i;
      } else {
        i = Glyph(bytes, i);
      }
    }
  }

  char32_t At(int row, int column) const {
    // Rows and columns count from 1: on a width of 80, row 2, column 3 is index 80 + 2 = 82.
    return cells_[static_cast<size_t>((row - 1) * width_ + column - 1)];
  }
  int row() const { return row_; }
  int column() const { return column_; }
  int bells() const { return bells_; }
  const std::vector<std::string>& faults() const { return faults_; }

 private:
  void Fault(const std::string& what) { faults_.push_back(what); }

  size_t Sequence(const std::string& bytes, size_t i) {
    if (i + 1 >= bytes.size() || bytes[i + 1] != '[') {
      Fault("lone escape");
      // Only the escape is skipped; what follows it is read again as ordinary bytes.
      return i + 1;
    }
    size_t j = i + 2;
    // -1 marks a missing number. It lets home be checked for having none, while the movements take
    // a missing number as 1.
    int count = -1;
    while (j < bytes.size() && bytes[j] >= '0' && bytes[j] <= '9') {
      // The first digit replaces the -1, later ones shift what is there: "12" gives 1, then 12.
      count = (count < 0 ? 0 : count * 10) + (bytes[j] - '0');
      ++j;
    }
    if (j >= bytes.size()) {
      Fault("unfinished sequence");
      return j;
    }
    const char final_byte = bytes[j];
    const int n = count < 0 ? 1 : count;
    pending_ = false;
    switch (final_byte) {
      // Movements stop at the edges: from row 3, five up ends on row 1. The back end counts on
      // this when its model has more rows above the cursor than the terminal does.
      case 'A': row_ = std::max(1, row_ - n); break;
      case 'B': row_ = std::min(rows_, row_ + n); break;
      case 'C': column_ = std::min(width_, column_ + n); break;
      case 'D': column_ = std::max(1, column_ - n); break;
      case 'H':
        if (count >= 0) Fault("positioned home");
        row_ = 1;
        column_ = 1;
        break;
      case 'J':
        if (count != 2) Fault("partial erase");
        // Erasing leaves the cursor where it is, so the back end has to send home as well if it
        // wants to go on from row 1.
        std::fill(cells_.begin(), cells_.end(), U' ');
        break;
      default:
        Fault(std::string("unknown sequence ") + final_byte);
    }
    return j + 1;
  }

  // Stores one glyph at the cursor and returns the index after its last byte. In UTF-8 the lead
  // byte gives the length and each further byte adds six bits: E2 86 90 goes from 0x2 to 0x86 to
  // 0x2190, the left arrow.
  size_t Glyph(const std::string& bytes, size_t i) {
    char32_t code = static_cast<uint8_t>(bytes[i]);
    size_t length = 1;
    if (utf8_) {
      if (code >= 0xE0) {
        length = 3;
        code &= 0x0F;
      } else if (code >= 0xC0) {
        length = 2;
        code &= 0x1F;
      } else if (code >= 0x80) {
        Fault("stray continuation byte");
      }
      for (size_t k = 1; k < length && i + k < bytes.size(); ++k) {
        code = (code << 6) | (static_cast<uint8_t>(bytes[i + k]) & 0x3F);
      }
    } else if (code >= 0x80 && code < 0xA0) {
      // Many terminals obey 0x80 to 0x9F as controls when they are not reading UTF-8, so plain
      // output has to stay out of that range.
      Fault("C1 control byte " + std::to_string(code));
    }
    // pending_ is set by a glyph in the last column and cleared by CR, LF or a sequence. Still set
    // here, it means that the row was left without an explicit movement.
    if (pending_) Fault("relied on the terminal's wrap");
    cells_[static_cast<size_t>((row_ - 1) * width_ + column_ - 1)] = code;
    if (column_ == width_) {
      // The cursor stays on the last column instead of moving to a column that cells_ has no place
      // for.
      pending_ = true;
    } else {
      ++column_;
    }
    return i + length;
  }

  int width_;
  int rows_;
  bool utf8_;
  bool line_feed_returns_;
  std::vector<char32_t> cells_;
  int row_;
  int column_ = 1;
  bool pending_ = false;
  int bells_ = 0;
  std::vector<std::string> faults_;
};

// A global, because Options::now_ms is a plain function pointer and cannot carry a clock of its
// own. Tests that depend on the time set it first, since earlier tests leave it moved on.
int64_t g_fake_now = 0;
int64_t FakeNow() { return g_fake_now; }

/// A console drawing on a terminal back end that writes into a string.
struct TerminalRig {
  TerminalRig(int width, int rows, bool utf8, bool with_clock = true) {
    auto sink_owner = std::make_unique<StringSink>();
    // The address is taken before the back end becomes the owner; it stays valid as long as
    // backend lives.
    sink = sink_owner.get();
    TerminalBackend::Options options;
    options.width = width;
    options.rows = rows;
    options.utf8 = utf8;
    options.now_ms = with_clock ? &FakeNow : nullptr;
    backend = std::make_unique<TerminalBackend>(std::move(sink_owner), options);
    console = std::make_unique<Console>(trap, *backend);
    // The back end keeps the address of this state and reads it in Changed to notice a full row.
    // The console is destroyed first, which is fine for the back end's closing Flush, as that does
    // not read the state.
    backend->Follow(console->State());
  }
  // Members are destroyed from the bottom up: the console goes before the back end and the trap it
  // was built with.
  ErrorTrap trap;
  StringSink* sink;
  std::unique_ptr<TerminalBackend> backend;
  std::unique_ptr<Console> console;
};

/// Replays what the back end sent and compares it with the model, cell by
/// cell, and the cursor.
void ExpectTerminalShowsModel(const TerminalRig& rig, bool utf8,
                              bool line_feed_returns) {
  const Screen& model = const_cast<TerminalBackend&>(*rig.backend).Model();
  // Starting on the last row matches what the back end assumes, so model and terminal must agree
  // on every row.
  TinyTerminal term(model.Width(), model.Rows(), utf8, line_feed_returns,
                    model.Rows());
  term.Feed(rig.sink->bytes());
  // The message is evaluated only when the check fails, so front() is not called on an empty list.
  EXPECT_TRUE(term.faults().empty()) << term.faults().front();
  for (int row = 1; row <= model.Rows(); ++row) {
    for (int column = 1; column <= model.Width(); ++column) {
      const uint8_t byte = model.At(row, column);
      const char32_t want = utf8 ? Cp437Glyph(byte)
                                 : static_cast<uint8_t>(Cp437Plain(byte));
      // ASSERT leaves the helper at the first wrong cell; a screen shifted by one row would
      // otherwise report cell after cell.
      ASSERT_EQ(term.At(row, column), want) << "row " << row << " column " << column;
    }
  }
  EXPECT_EQ(term.row(), model.CursorRow());
  EXPECT_EQ(term.column(), model.CursorColumn());
}

std::string BoxLine(char first, char fill, char last) {
  // 1 + 77 + 1 = 79 bytes, one short of an 80-column row, so a box line does not leave a wrap
  // pending.
  return std::string(1, first) + std::string(77, fill) + std::string(1, last);
}

using Scenario = std::function<void(Console&)>;

struct ScenarioCase {
  const char* name;
  int width;
  int rows;
  Scenario run;
};

std::vector<ScenarioCase> Scenarios() {
  return {
      {"usage box and message", 80, 25,
       [](Console& c) {
         c.WriteLine(BoxLine('\xC9', '\xCD', '\xBB'));
         // The border and text take 9 bytes, the padding 69 and the closing border 1, which gives
         // the 79 of BoxLine.
         c.WriteLine("\xBA  VelKor" + std::string(69, ' ') + "\xBA");
         c.WriteLine(BoxLine('\xCC', '\xCD', '\xB9'));
         c.WriteLine(BoxLine('\xC8', '\xCD', '\xBC'));
         c.WriteLine("Log succesfully reduced!");
       }},
      {"progress rewritten in place", 80, 25,
       [](Console& c) {
         c.WriteLine("");
         c.WriteLine("");
         for (int day = 1; day <= 3000; ++day) {
           c.PlaceCursor(c.CursorRow(), 1);
           c.Write("Counting ");
           c.WriteNumber(day);
           // 3000 days advance the clock by 428 ms, so with the default interval of 40 ms only
           // about ten of the rewrites are shown on the way.
           if (day % 7 == 0) ++g_fake_now;
         }
         c.PlaceCursor(c.CursorRow(), 1);
         // Eighty blanks fill the row, so the placement that opens the next loop follows a full
         // bottom row, the case that Changed treats apart.
         c.Write(c.Blanks(80));
         for (int line = 0; line < 3000; ++line) {
           c.PlaceCursor(c.CursorRow(), 1);
           c.Write(line < 1500 ? "Thinking " : "Writing  ");
           c.WriteNumber(line / 100);
           if (line >= 1500) c.Write(c.Blanks(5));
           // At 3 ms a line the interval has passed after 14 lines (42 ms), so showings fall at
           // varying points of the run.
           g_fake_now += 3;
         }
         c.WriteLine("");
         c.WriteLine("Log succesfully reduced!");
       }},
      {"many scrolls and full rows", 80, 24,
       [](Console& c) {
         for (int i = 0; i < 60; ++i) {
           // Every third piece is 80 bytes; the others grow from 38 to 96, so wraps come at many
           // different columns, with and without a line end after them.
           c.Write(std::string(static_cast<size_t>(i % 3 == 0 ? 80 : 37 + i), 'a' + i % 26));
           if (i % 2 == 0) c.WriteLine("");
           g_fake_now += 17;
         }
       }},
      {"rewrite a row that scrolled", 80, 24,
       [](Console& c) {
         c.PlaceCursor(23, 1);
         c.Write("A");
         c.PlaceCursor(24, 1);
         c.WriteLine("B");  // the terminal's row 23 now shows B
         c.PlaceCursor(23, 1);
         // Row 23 held A before the scroll. A shadow that had not scrolled along would still hold
         // A, find no difference and leave the B standing.
         c.Write("A");
       }},
      {"a name of every byte", 80, 25,
       [](Console& c) {
         std::string name;
         // Built byte by byte because the name starts with a zero byte, at which a string made
         // from a literal would end.
         for (int b = 0; b < 256; ++b) name.push_back(static_cast<char>(b));
         c.WriteLine("");
         c.Write(name);
         c.WriteLine(" not found!");
       }},
      {"clear and home", 40, 10,
       [](Console& c) {
         c.WriteLine("before");
         // The literal is split where a hex digit follows an escape: without the split, \x0c and
         // the a after it would be read as one longer escape.
         c.Write("x\x0c" "after\x0bH\x1f\x1f\x1c" "D\a\tT");
         c.WriteLine("");
       }},
      {"narrow terminal wraps", 20, 6,
       [](Console& c) {
         for (int i = 0; i < 12; ++i) {
           // 39 bytes here and 11 below make 50, two full rows of 20 and half a third. Twelve
           // passes thus push 36 rows through a screen of 6.
           c.Write("/NONEXISTENT/ABCDEFGHIJKLMNOPQRSTUVWXYZ");
           c.WriteLine(" not found!");
           ++g_fake_now;
         }
       }},
  };
}

TEST(TerminalBackendTest, ReplayedOutputShowsExactlyTheModel) {
  for (const ScenarioCase& scenario : Scenarios()) {
    for (const bool utf8 : {true, false}) {
      for (const bool line_feed_returns : {true, false}) {
        SCOPED_TRACE(::testing::Message() << scenario.name << (utf8 ? " utf8" : " plain")
                                          << (line_feed_returns ? " onlcr" : " raw lf"));
        // Each combination starts at the same time, so its showings fall at the same points of the
        // scenario.
        g_fake_now = 1000;
        TerminalRig rig(scenario.width, scenario.rows, utf8);
        scenario.run(*rig.console);
        rig.console->Flush();
        ExpectTerminalShowsModel(rig, utf8, line_feed_returns);
      }
    }
  }
}

TEST(TerminalBackendTest, EveryByteOfANameBecomesAGlyph) {
  for (const bool utf8 : {true, false}) {
    TerminalRig rig(80, 25, utf8);
    std::string name;
    for (int b = 0; b < 256; ++b) {
      // Only the bytes without a screen effect: each must become one cell.
      if (b == 7 || (b >= 9 && b <= 13) || (b >= 28 && b <= 31)) continue;
      name.push_back(static_cast<char>(b));
    }
    rig.console->Write(name);
    rig.console->Flush();
    // The only controls are the back end's own: movement, and a line feed
    // for each of the three scrolls that the wrapping rows need.
    size_t controls = 0;
    size_t line_feeds = 0;
    for (const char c : rig.sink->bytes()) {
      const uint8_t b = static_cast<uint8_t>(c);
      if (b == '\n') ++line_feeds;
      if (b < 32 && b != '\r' && b != '\n' && b != 0x1b) ++controls;
    }
    EXPECT_EQ(controls, 0u);
    // Ten of the 256 bytes are left out; the other 246 fill three rows of 80 and put 6 on a
    // fourth, which takes three scrolls from the bottom row.
    EXPECT_EQ(line_feeds, 3u);
    ExpectTerminalShowsModel(rig, utf8, true);
    if (utf8) {
      EXPECT_NE(rig.sink->bytes().find("\xE2\x86\x90"), std::string::npos);  // 27 as ←
      EXPECT_NE(rig.sink->bytes().find("\xE2\x8C\x82"), std::string::npos);  // 127 as ⌂
    }
  }
}

TEST(TerminalBackendTest, BoxLinesGoOutAsUtf8Glyphs) {
  TerminalRig rig(80, 25, true);
  rig.console->WriteLine("\xC9\xCD\xBB\xBA\xC8\xBC\xCC\xB9");
  rig.console->Flush();
  // The glyphs can be sought as one string because a run of changed cells goes out with no
  // movement inside it.
  EXPECT_NE(rig.sink->bytes().find("╔═╗║╚╝╠╣"), std::string::npos);
}

TEST(TerminalBackendTest, ChangesAreGatheredUntilTheIntervalOrFlush) {
  g_fake_now = 5000;
  TerminalRig rig(80, 25, true);
  rig.console->Write("first");  // shown at once: nothing shown lately
  const int writes = rig.sink->writes();
  EXPECT_EQ(writes, 1);
  for (int i = 0; i < 100000; ++i) {
    rig.console->PlaceCursor(rig.console->CursorRow(), 1);
    rig.console->Write("Writing  ");
    rig.console->WriteNumber(i);
  }
  EXPECT_EQ(rig.sink->writes(), writes);  // the clock stood still
  // Exactly the interval is enough: Changed holds back only while less than interval_ms has
  // passed.
  g_fake_now += 40;
  rig.console->Write("x");
  EXPECT_EQ(rig.sink->writes(), writes + 1);
  // Only the difference went out: a short update, not 100000 rewrites.
  EXPECT_LT(rig.sink->bytes().size(), 200u);
  rig.console->Write("y");
  EXPECT_EQ(rig.sink->writes(), writes + 1);
  rig.console->Flush();
  EXPECT_EQ(rig.sink->writes(), writes + 2);
  ExpectTerminalShowsModel(rig, true, true);
}

TEST(TerminalBackendTest, BellIsSentAsBel) {
  // With no clock Changed returns before it sends, so everything goes out at Flush; Bell only
  // appends, after the cells gathered so far.
  TerminalRig rig(80, 25, true, false);
  rig.console->Write("a\ab");
  rig.console->Flush();
  TinyTerminal term(80, 25, true, true, 25);
  term.Feed(rig.sink->bytes());
  EXPECT_EQ(term.bells(), 1);
  EXPECT_TRUE(term.faults().empty());
}

TEST(TerminalBackendTest, OutputFollowsTheCommandLineWhereverItIs) {
  // The back end assumes the cursor starts on the bottom row; on a fresh
  // terminal it really is on row 1 and everything lands relative to it.
  TerminalRig rig(80, 25, true, false);
  for (int i = 1; i <= 15; ++i) {
    rig.console->WriteLine("line " + std::to_string(i));
  }
  rig.console->Flush();
  TinyTerminal term(80, 25, true, true, 1);
  term.Feed(rig.sink->bytes());
  EXPECT_TRUE(term.faults().empty());
  for (int i = 1; i <= 15; ++i) {
    const std::string want = "line " + std::to_string(i);
    for (size_t k = 0; k < want.size(); ++k) {
      EXPECT_EQ(term.At(i, static_cast<int>(k) + 1), static_cast<char32_t>(want[k]));
    }
  }
  // Fifteen line feeds from row 1 end on row 16, still above the bottom, so the terminal has not
  // scrolled although the model did so each time.
  EXPECT_EQ(term.row(), 16);
  EXPECT_EQ(term.column(), 1);
}

/// The screen the console's rules give on a terminal (the whole screen is
/// the window) when the program starts with the cursor on `start_row`.
struct RulesFromRow {
  RulesFromRow(int width, int rows, int start_row)
      : screen(MemoryScreen::Options{width, rows, false, start_row, 1, false}),
        console(trap, screen) {}
  // trap and screen come before console because members are initialised in declaration order and
  // console is built from both.
  ErrorTrap trap;
  MemoryScreen screen;
  Console console;
};

/// The program's own run on a screen: blank lines, a box, the counting
/// row, its blanking, the copy's progress and the message.
void ProgramRun(Console& c) {
  c.WriteLine("");
  c.WriteLine("");
  for (int i = 0; i < 4; ++i) c.WriteLine(BoxLine('\xC9', '\xCD', '\xBB'));
  for (int day = 1; day <= 40; ++day) {
    c.PlaceCursor(c.CursorRow(), 1);
    c.Write("Counting ");
    c.WriteNumber(day);
    g_fake_now += 5;
  }
  c.PlaceCursor(c.CursorRow(), 1);
  // After this full row the next placement goes one row down on a terminal that still has a row
  // below, and stays put on the bottom row. Runs from different start rows part here.
  c.Write(c.Blanks(80));
  for (int line = 0; line < 200; ++line) {
    c.PlaceCursor(c.CursorRow(), 1);
    c.Write(line < 100 ? "Thinking " : "Writing  ");
    c.WriteNumber(line / 10);
    if (line >= 100) c.Write(c.Blanks(5));
    g_fake_now += 3;
  }
  c.WriteLine("");
  c.WriteLine("Log succesfully reduced!");
}

TEST(TerminalBackendTest, ScreenFollowsTheRulesFromWhicheverRowItStarts) {
  struct Case {
    const char* name;
    int width, rows;
    Scenario run;
  } cases[] = {
      {"the program's run", 80, 25, ProgramRun},
      {"a long name", 80, 25,
       [](Console& c) {
         c.WriteLine("");
         // 170 bytes are two full rows and 10 more; the message then ends in column 21 of the
         // third row.
         c.Write(std::string(170, 'N'));
         c.WriteLine(" not found!");
       }},
      {"full rows and line ends", 40, 12,
       [](Console& c) {
         for (int i = 0; i < 30; ++i) {
           // Even passes write a full row's worth, odd ones 8 to 36 bytes. At i = 4 the text
           // starts in column 1 and no line end follows, so the placement below comes straight
           // after a full row.
           c.Write(std::string(static_cast<size_t>(i % 2 == 0 ? 40 : 7 + i), 'a' + i % 26));
           if (i % 3 == 0) c.WriteLine("");
           if (i % 4 == 0) {
             c.PlaceCursor(c.CursorRow(), 1);
             c.Write("p");
           }
           g_fake_now += 17;
         }
       }},
      // A home and a clear inside a name: after either the terminal's row is
      // the model's, so the result is exact too.
      {"home inside a name", 80, 25,
       [](Console& c) {
         c.WriteLine("");
         c.Write("/A\x0b" "B\x1f\x1f" "C");
         c.WriteLine(" not found!");
       }},
      {"clear inside a name", 80, 25,
       [](Console& c) {
         c.WriteLine("");
         c.Write("/A\x0c" "B");
         c.WriteLine(" not found!");
       }},
  };
  for (const Case& c : cases) {
    // The upper rows leave room for line feeds that only move down; the last two make the terminal
    // scroll almost at once or from the start.
    for (const int start_row : {1, 2, 7, c.rows - 1, c.rows}) {
      for (const bool with_clock : {true, false}) {
        SCOPED_TRACE(::testing::Message() << c.name << ", started on row " << start_row
                                          << (with_clock ? "" : ", no clock"));
        g_fake_now = 1000;
        TerminalRig rig(c.width, c.rows, true, with_clock);
        c.run(*rig.console);
        rig.console->Flush();
        RulesFromRow rules(c.width, c.rows, start_row);
        // This second run moves the clock again, which no longer matters: the rig's output was
        // flushed before.
        c.run(rules.console);
        TinyTerminal term(c.width, c.rows, true, true, start_row);
        term.Feed(rig.sink->bytes());
        EXPECT_TRUE(term.faults().empty()) << term.faults().front();
        const Screen& want = rules.screen.screen();
        for (int row = 1; row <= c.rows; ++row) {
          std::u32string got, wanted;
          for (int column = 1; column <= c.width; ++column) {
            got.push_back(term.At(row, column));
            wanted.push_back(Cp437Glyph(want.At(row, column)));
          }
          // Whole rows are compared, so a shifted row gives one failure instead of one for each
          // column.
          EXPECT_TRUE(got == wanted) << "row " << row;
        }
        EXPECT_EQ(want.CursorRow(), term.row());
        EXPECT_EQ(want.CursorColumn(), term.column());
      }
    }
  }
}

/// A sink that writes into strings the test owns, so that they outlive the
/// back end that owns the sink.
class OutsideSink : public ByteSink {
 public:
  OutsideSink(std::string* bytes, int* writes) : bytes_(bytes), writes_(writes) {}
  void Write(std::string_view bytes) override {
    bytes_->append(bytes);
    ++*writes_;
  }

 private:
  std::string* bytes_;
  int* writes_;
};

TEST(StreamBackendTest, GathersBytesAndWritesThemInLargeChunks) {
  std::string bytes;
  int writes = 0;
  {
    // The inner scope ends the back end's life before the last checks, which look at what its
    // destructor wrote.
    StreamBackend backend(std::make_unique<OutsideSink>(&bytes, &writes));
    ErrorTrap trap;
    Console console(trap, backend);
    EXPECT_TRUE(console.State().Redirected);
    for (int i = 0; i < 20000; ++i) {
      console.PlaceCursor(console.CursorRow(), 1);
      console.Write("Thinking ");
      console.WriteNumber(i);
    }
    // The words and numbers alone make 268,890 bytes: four full buffers of 65,536 and a rest that
    // stays gathered.
    EXPECT_LE(writes, 5);  // about 300 KB in 64 KiB pieces
    console.Write(std::string(100000, 'L'));  // larger than the buffer
    console.WriteLine("end");
    console.Flush();
    // With fewer than 5 bytes the subtraction below would wrap around and substr would throw.
    ASSERT_GE(bytes.size(), 5u);
    EXPECT_EQ(bytes.substr(bytes.size() - 5), "end\r\n");
    // The long run must arrive unbroken, with no line end put in at column 80 and nothing lost
    // where a buffer ends.
    EXPECT_NE(bytes.find(std::string(100000, 'L')), std::string::npos);
    // Four bytes fit the emptied buffer, and no Flush follows, so only the destructor can deliver
    // them.
    console.Write("tail");
  }
  // The back end hands over what it still held when it goes.
  EXPECT_EQ(bytes.substr(bytes.size() - 4), "tail");
  // The thousands of placements above must not have left a cursor sequence in the stream.
  EXPECT_EQ(bytes.find('\x1b'), std::string::npos);
}

}  // namespace
}  // namespace velkor
