#include "app/options.h"

namespace velkor {
namespace {

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool IsOptionWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  return word[1] == '-' || IsAsciiLetter(word[1]);
}

/// Applies one option word; false when it names no option.
bool ApplyOption(std::string_view word, ProgramOptions& options) {
  if (word == "--help") return options.help = true;
  if (word == "--version") return options.version = true;
  if (word == "--quiet") return options.quiet = true;
  if (word == "--dry-run") return options.dry_run = true;
  if (word[1] == '-') return false;
  // A group of letters counts only when every letter is an option.
  ProgramOptions applied = options;
  for (const char letter : word.substr(1)) {
    switch (letter) {
      case 'h': applied.help = true; break;
      case 'V': applied.version = true; break;
      case 'q': applied.quiet = true; break;
      case 'n': applied.dry_run = true; break;
      default: return false;
    }
  }
  options = applied;
  return true;
}

}  // namespace

ProgramOptions ReadOptions(std::string_view delivered) {
  ProgramOptions options;
  size_t at = 0;
  for (;;) {
    // The program skips leading blanks of the tail; so do the options.
    while (at < delivered.size() && delivered[at] == ' ') ++at;
    const size_t blank = delivered.find(' ', at);
    const size_t end = blank == std::string_view::npos ? delivered.size() : blank;
    const std::string_view word = delivered.substr(at, end - at);
    if (!IsOptionWord(word)) break;
    options.any = true;
    at = end;
    if (word == "--") break;
    if (!ApplyOption(word, options) && options.unknown.empty())
      options.unknown = std::string(word);
  }
  options.rest = delivered.substr(at);
  return options;
}

const std::vector<std::string>& OptionLines() {
  static const std::vector<std::string> lines = {
      "",
      "Options, before <#Days>:",
      "  -h, --help      this screen",
      "  -V, --version   the program's name and version",
      "  -q, --quiet     nothing on standard output; a failure gives one line on",
      "                  standard error; exit status 0 trimmed or nothing to trim,",
      "                  1 failed (the log is as it was), 2 wrong command line",
      "  -n, --dry-run   count, and tell what a trim would keep; change nothing",
      "With any option the exit status is 0, 1 or 2 as for --quiet; without one",
      "it is always 0. More in the manual page: man velkor",
  };
  return lines;
}

}  // namespace velkor
