/*
 * Builds argument vectors as main would get them and checks the joined tail, its cut at the length
 * limit and the copy remembered as typed. That copy is shared by the whole process, so the tests
 * clear it when they finish.
 */
#include "platform/command_tail.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/posix/names_posix.h"

namespace velkor::host {
namespace {

// The pointers lead into the by-value arguments, which live until the call returns. The count
// includes the program name but not the closing null.
std::string TailOf(std::vector<std::string> arguments) {
  std::vector<char*> argv;
  static char program[] = "velkor";
  argv.push_back(program);
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);
  return CommandTail(static_cast<int>(arguments.size() + 1), argv.data());
}

struct TailCase {
  std::vector<std::string> arguments;
  std::string expected;
};

class CommandTailTest : public testing::TestWithParam<TailCase> {
 protected:
  void TearDown() override { RememberTypedTail(""); }
};

TEST_P(CommandTailTest, JoinsTheArgumentsWithOneBlank) {
  const TailCase& c = GetParam();
  EXPECT_EQ(c.expected, TailOf(c.arguments));
  // The typed spelling is kept for the names module.
  EXPECT_EQ(c.expected, TypedTail());
}

// Blanks inside an argument stay as they are, and an empty first argument still gets its
// separator, giving a leading blank.
INSTANTIATE_TEST_SUITE_P(
    Table, CommandTailTest,
    testing::Values(TailCase{{}, ""}, TailCase{{"15", "max.log"}, "15 max.log"},
                    TailCase{{"15  MAX.LOG"}, "15  MAX.LOG"},
                    TailCase{{"", "x"}, " x"},
                    TailCase{{"30", "Logs/Max.Log", "extra"},
                             "30 Logs/Max.Log extra"}));

TEST(CommandTailCutTest, CutAtTheTextLimit) {
  const std::string long_word(40000, 'a');
  EXPECT_EQ(std::string(kMaxTextLength, 'a'), TailOf({long_word}));
  // The blank fills the last place, so cd is cut off and ef is not reached.
  const std::string tail =
      TailOf({std::string(kMaxTextLength - 1, 'b'), "cd", "ef"});
  EXPECT_EQ(kMaxTextLength, tail.size());
  EXPECT_EQ(' ', tail.back());
  RememberTypedTail("");
}

}  // namespace
}  // namespace velkor::host
