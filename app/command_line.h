#ifndef VELKOR_APP_COMMAND_LINE_H_
#define VELKOR_APP_COMMAND_LINE_H_

#include <string>
#include <string_view>

namespace velkor {

/// The command tail as the program works with it: leading blanks skipped,
/// cut at the first CR or NUL byte, the letters a to z upper-cased (no other
/// byte changes). Trailing blanks and tabs stay.
std::string MakeCommandTail(std::string_view delivered);

/// The two words of the command tail.
struct CommandWords {
  std::string DaysText;
  std::string LogName;
};

/// Splits the tail at blanks: the first blank ends the first word and the
/// second blank, wherever it stands, ends the second; the rest is ignored.
/// Only the blank separates words: a tab is part of a word.
CommandWords SplitCommandTail(std::string_view tail);

}  // namespace velkor

#endif  // VELKOR_APP_COMMAND_LINE_H_
