#include <gtest/gtest.h>

#include <string>

#include "console/console.h"
#include "console/memory_screen.h"

namespace velkor {
namespace {

/// Everything a console shows and keeps, for comparing two of them.
std::string Snapshot(const Console& console, const MemoryScreen& screen,
                     int rows) {
  const ConsoleState& s = console.State();
  std::string all = screen.stream() + "|" + std::to_string(s.Row) + "," +
                    std::to_string(s.Column) + "," +
                    std::to_string(s.StreamColumn) + "," +
                    std::to_string(screen.screen().CursorRow()) + "," +
                    std::to_string(screen.screen().CursorColumn()) + "|";
  for (int row = 1; row <= rows; ++row) all += screen.Row(row) + "\n";
  return all;
}

// A run of progress rounds gives what as many single rounds give, on
// every kind of console, from any place of the cursor.
TEST(ConsoleProgressTest, RunEqualsSingleRounds) {
  struct Layout {
    const char* name;
    MemoryScreen::Options options;
  } layouts[] = {
      {"pc screen", {80, 25, true, 1, 1, false}},
      {"pc screen, bottom row", {80, 25, true, 25, 1, false}},
      {"terminal", {80, 24, false, 24, 1, false}},
      {"narrow terminal", {12, 5, false, 5, 1, false}},
      {"redirected", {80, 25, true, 1, 1, true}},
      {"redirected, narrow", {12, 25, true, 1, 1, true}},
  };
  struct Progress {
    const char* label;
    int64_t value;
    const char* tail;
  } progresses[] = {
      {"Thinking ", 3, ""}, {"Writing  ", 12, "     "}, {"Writing  ", 123456, "     "},
      {"Tab\there ", 1, ""},
  };
  for (const Layout& layout : layouts) {
    for (const Progress& p : progresses) {
      for (int64_t times : {1, 2, 3, 7, 100, 5000}) {
        for (int start_column : {1, 40, 78}) {
          SCOPED_TRACE(std::string(layout.name) + " " + p.label + " x" +
                       std::to_string(times) + " from " +
                       std::to_string(start_column));
          ErrorTrap trap_a, trap_b;
          MemoryScreen screen_a(layout.options), screen_b(layout.options);
          Console run(trap_a, screen_a), rounds(trap_b, screen_b);
          const std::string lead(static_cast<size_t>(start_column - 1), 'x');
          run.ConsoleWrite(lead);
          rounds.ConsoleWrite(lead);
          run.ConsoleWriteProgress(p.label, p.value, p.tail, times);
          for (int64_t i = 0; i < times; ++i) {
            rounds.ConsolePlaceCursor(rounds.ConsoleCursorRow(), 1);
            rounds.ConsoleWrite(p.label);
            rounds.ConsoleWriteNumber(p.value);
            if (*p.tail) rounds.ConsoleWrite(p.tail);
          }
          ASSERT_EQ(Snapshot(rounds, screen_b, layout.options.rows),
                    Snapshot(run, screen_a, layout.options.rows));
          EXPECT_EQ(trap_b.LastError(), trap_a.LastError());
        }
      }
    }
  }
}

}  // namespace
}  // namespace velkor
