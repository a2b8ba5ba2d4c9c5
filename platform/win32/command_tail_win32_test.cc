/*
 * Tests how a Windows command line is taken apart: as one untouched tail, and as separate
 * arguments. Most tests pass a line straight to the parsing functions; the last one plants a line
 * as the process's own and goes through CommandTail, which also has to leave the typed spelling
 * with the names module.
 */
#include "platform/win32/command_tail_win32.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/command_tail.h"
#include "platform/names.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

TEST(CommandTailWin32Test, TailIsWhatFollowsTheProgramName) {
  struct Case {
    const wchar_t* line;
    std::string tail;
  };
  // An unclosed quote makes the whole line the program's name, so its tail is empty. A character
  // that code page 437 lacks becomes a question mark.
  const Case cases[] = {
      {L"velkor.exe 15 MAX.LOG", " 15 MAX.LOG"},
      {L"velkor", ""},
      {L"velkor ", " "},
      {L"\"C:\\Program Files\\velkor.exe\" 15 MAX.LOG", " 15 MAX.LOG"},
      // Quotes and doubled blanks reach the program as typed.
      {L"velkor \"15  MAX.LOG\"", " \"15  MAX.LOG\""},
      {L"velkor\t15 max.log", "\t15 max.log"},
      // A quoted name runs to its closing quote, then to the next blank.
      {L"\"vel kor\"x 3 A", " 3 A"},
      {L"\"unclosed 3 A", ""},
      // Code page 437: e acute is byte 130, the box corner 201.
      {L"velkor 3 CAF\u00c9.LOG \u2554", std::string(" 3 CAF\x90.LOG \xc9")},
      {L"velkor 3 \u4e2d", " 3 ?"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.tail, TailOfCommandLine(c.line)) << c.tail;
}

TEST(CommandTailWin32Test, LongTailIsCutAtTheTextLimit) {
  // The tail is a blank and 40000 letters, longer than the limit. The cut falls at the end, so the
  // blank stays and one letter fewer than the limit follows it.
  const std::wstring line = L"velkor " + std::wstring(40000, L'A');
  const std::string tail = TailOfCommandLine(line);
  ASSERT_EQ(kMaxTextLength, tail.size());
  EXPECT_EQ(' ', tail[0]);
  EXPECT_EQ(std::string(kMaxTextLength - 1, 'A'), tail.substr(1));
}

TEST(CommandTailWin32Test, ArgumentsAreSplitAsTheCRuntimeSplitsThem) {
  struct Case {
    const wchar_t* line;
    std::vector<std::string> args;
  };
  // In a\\"b c" the two backslashes before the quote become one and the quote still opens a quoted
  // part, giving a\b c as one word. In a\"b the single backslash makes the quote literal. An empty
  // pair of quotes still counts as an argument.
  const Case cases[] = {
      {L"velkor.exe -q 30 MAX.LOG", {"-q", "30", "MAX.LOG"}},
      {L"velkor", {}},
      {L"\"C:\\Program Files\\velkor.exe\" -q  30\tA", {"-q", "30", "A"}},
      {L"velkor -q 30 \"my logs\\max.log\" b", {"-q", "30", "my logs\\max.log", "b"}},
      {L"velkor a\"b c\"d", {"ab cd"}},
      {L"velkor \"\"", {""}},
      {L"velkor \"a\"\"b\"", {"a\"b"}},
      {L"velkor a\\\\\"b c\"", {"a\\b c"}},
      {L"velkor a\\\"b", {"a\"b"}},
      {L"velkor a\\b\\ c", {"a\\b\\", "c"}},
      {L"velkor CAF\u00c9.LOG", {std::string("CAF\x90.LOG")}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(c.args, ArgumentsOfCommandLine(c.line));
  }
}

// An array rather than a pointer to a literal, because the replaced call returns a pointer to
// writable characters.
wchar_t g_line[] = L"velkor.exe 30 logs\\Max.Log";

TEST(CommandTailWin32Test, CommandTailTakesTheProcessCommandLineAndRemembersIt) {
  SyscallOverride restore;
  Syscalls().GetCommandLineW = []() -> LPWSTR { return g_line; };
  char name[] = "velkor";
  // Holds the program's name alone, so the expected tail can come only from the planted line.
  char* argv[] = {name, nullptr};
  EXPECT_EQ(" 30 logs\\Max.Log", CommandTail(1, argv));
  // Relies on the CommandTail call above, which stores the tail; the lookup below finds the typed
  // spelling from the upper-cased name.
  EXPECT_EQ(" 30 logs\\Max.Log", TypedTail());
  EXPECT_EQ("logs\\Max.Log", TypedSpelling("LOGS\\MAX.LOG"));
}

}  // namespace
}  // namespace velkor::host::win32
