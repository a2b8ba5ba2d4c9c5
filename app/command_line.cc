/*
 * Turns the delivered command tail into two words; MakeCommandTail goes first, because a leading
 * blank would leave SplitCommandTail with an empty first word.
 */
#include "app/command_line.h"

namespace velkor {

std::string MakeCommandTail(std::string_view delivered) {
  size_t start = 0;
  while (start < delivered.size() && delivered[start] == ' ') ++start;
  std::string tail;
  for (size_t i = start; i < delivered.size(); ++i) {
    char c = delivered[i];
    if (c == 13 || c == 0) break;
    // ASCII letters stand 32 apart: 'm' (109) becomes 'M' (77).
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    tail.push_back(c);
  }
  return tail;
}

CommandWords SplitCommandTail(std::string_view tail) {
  CommandWords words;
  int blank_count = 0;
  for (char c : tail) {
    if (c == ' ') {
      if (++blank_count >= 2) break;  // nothing after the second blank counts
      continue;
    }
    if (blank_count == 0)
      words.DaysText.push_back(c);
    else
      words.LogName.push_back(c);
  }
  return words;
}

}  // namespace velkor
