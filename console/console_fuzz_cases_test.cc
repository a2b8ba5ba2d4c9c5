// Inputs the console fuzzer found, kept as regular cases.
#include <gtest/gtest.h>

#include <ostream>
#include <stdexcept>
#include <string>

#include "console/console.h"
#include "console/memory_screen.h"
#include "errors/error_trap.h"

namespace velkor {
namespace {

/// A memory screen that gives up (throws) after many scrolls, so that a
/// console caught in an endless loop of line ends fails the test instead
/// of hanging it.
class ScrollLimitedScreen : public MemoryScreen {
 public:
  explicit ScrollLimitedScreen(const Options& options)
      : MemoryScreen(options) {}
  void ScrollWindow(int top, int bottom) override {
    if (scrolls() >= kLimit) throw std::runtime_error("endless line ends");
    MemoryScreen::ScrollWindow(top, bottom);
  }
  static constexpr int kLimit = 1000;
};

struct NarrowTabCase {
  int width;
  std::string text;
};

// A tab writes blanks up to the next tab stop, wrapping as it goes. On a
// row narrower than 8 columns the cursor never lands on a stop column
// (9, 17, ...), and the tab must still end.
void PrintTo(const NarrowTabCase& c, std::ostream* out) {
  *out << "width " << c.width << ", " << c.text.size() << "-byte text";
}

class NarrowTabTest : public ::testing::TestWithParam<NarrowTabCase> {};

TEST_P(NarrowTabTest, TabEnds) {
  const NarrowTabCase& c = GetParam();
  MemoryScreen::Options options;
  options.width = c.width;
  options.rows = 1;  // every line end scrolls the one-row window
  options.last_row_outside_window = false;
  ErrorTrap trap;
  ScrollLimitedScreen screen(options);
  Console console(trap, screen);

  EXPECT_NO_THROW(console.Write(c.text));
  EXPECT_LT(screen.scrolls(), ScrollLimitedScreen::kLimit);
  EXPECT_GE(console.State().Column, 1);
  EXPECT_LE(console.State().Column, c.width + 1);
  EXPECT_EQ(0, trap.LastError());
}

INSTANTIATE_TEST_SUITE_P(
    ConsoleFuzzCases, NarrowTabTest,
    ::testing::Values(NarrowTabCase{1, "\t"}, NarrowTabCase{3, "ab\t"},
                      NarrowTabCase{7, "\t"}, NarrowTabCase{7, "abcdef\tx"},
                      // Widths with a stop column on the row or just after
                      // it, which end today.
                      NarrowTabCase{8, "\t"}, NarrowTabCase{10, "abcdefghi\t"}),
    [](const ::testing::TestParamInfo<NarrowTabCase>& info) {
      return "Width" + std::to_string(info.param.width) + "_" +
             std::to_string(info.index);
    });

}  // namespace
}  // namespace velkor
