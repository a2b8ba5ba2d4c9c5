/*
 * Reads the argument words in one pass, driven by two tables: kOptions for switches and
 * kValueOptions for options with a value. ReadOptions first decides whether options are in use at
 * all, and only then sorts each word into an operand, a value or a switch. It reports nothing
 * itself: the first unknown word and the first option without a value are stored in the result for
 * the caller to judge. ReadWaitSeconds is a separate step, since the value of --wait is kept as
 * typed.
 */
#include "app/options.h"

namespace velkor {
namespace {

/// One option: its letter, its long name and the switch it sets.
struct OptionSpec {
  char letter;
  std::string_view name;  // without the leading "--"
  // A pointer to member, so one table row serves whichever ProgramOptions object is being filled;
  // `options.*(spec->flag)` reaches the field.
  bool ProgramOptions::*flag;
};

constexpr OptionSpec kOptions[] = {
    {'h', "help", &ProgramOptions::help},
    {'V', "version", &ProgramOptions::version},
    {'q', "quiet", &ProgramOptions::quiet},
    {'n', "dry-run", &ProgramOptions::dry_run},
};

/// The options that take a value, and what each needs.
struct ValueOptionSpec {
  std::string_view name;  // with the leading "--"
  std::string ProgramOptions::*value;
  std::string_view needs;
};

constexpr ValueOptionSpec kValueOptions[] = {
    {"--archive", &ProgramOptions::archive, "a file name"},
    {"--wait", &ProgramOptions::wait, "a number of seconds"},
    {"--signal", &ProgramOptions::signal, "a PID file"},
};

/// The option that takes a value `word` names (alone, or with "=" and the
/// value), nullptr when none.
const ValueOptionSpec* ValueOptionOf(std::string_view word) {
  for (const ValueOptionSpec& spec : kValueOptions) {
    // The "=" must follow the name at once: "--archive=x" matches, but "--archives" does not and
    // ends up as an unknown option.
    if (word == spec.name ||
        (word.starts_with(spec.name) && word.size() > spec.name.size() &&
         word[spec.name.size()] == '='))
      return &spec;
  }
  return nullptr;
}

bool IsAsciiLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

const OptionSpec* ByLetter(char letter) {
  for (const OptionSpec& spec : kOptions)
    if (spec.letter == letter) return &spec;
  return nullptr;
}

const OptionSpec* ByName(std::string_view name) {
  for (const OptionSpec& spec : kOptions)
    if (spec.name == name) return &spec;
  return nullptr;
}

/// Applies one option word; false when it names no option. A group of
/// letters counts only when every letter is an option.
bool ApplyOption(std::string_view word, ProgramOptions& options) {
  if (word.substr(0, 2) == "--") {
    // The whole rest is the name, so "--quiet=1" looks up "quiet=1" and finds nothing.
    const OptionSpec* spec = ByName(word.substr(2));
    if (spec == nullptr) return false;
    options.*(spec->flag) = true;
    return true;
  }
  // Works on a copy, so that "-qz" leaves quiet unset: q is applied to the copy before z turns out
  // to name nothing.
  ProgramOptions applied = options;
  for (const char letter : word.substr(1)) {
    const OptionSpec* spec = ByLetter(letter);
    if (spec == nullptr) return false;
    applied.*(spec->flag) = true;
  }
  options = applied;
  return true;
}

}  // namespace

bool IsOptionWord(std::string_view word) {
  if (word.size() < 2 || word[0] != '-') return false;
  return word[1] == '-' || IsAsciiLetter(word[1]);
}

ProgramOptions ReadOptions(const std::vector<std::string>& args) {
  ProgramOptions options;
  // Index 1 is passed over here, so "30 -q" stays a plain command line; once another word has
  // switched options on, the loop below treats index 1 like the rest.
  for (size_t i = 0; i < args.size() && !options.any; ++i)
    options.any = i != 1 && IsOptionWord(args[i]);
  if (!options.any) return options;
  bool ended = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& word = args[i];
    if (ended || !IsOptionWord(word)) {
      options.operands.push_back(word);
      continue;
    }
    if (word == "--") {
      ended = true;
      continue;
    }
    if (const ValueOptionSpec* spec = ValueOptionOf(word)) {
      std::string& value = options.*(spec->value);
      if (word == spec->name) {
        // Stepping i past the value keeps it from being read again as an option, an operand or the
        // end mark "--".
        value = i + 1 < args.size() ? args[++i] : "";
      } else {
        // For "--archive=" this is substr(10) of 10 bytes, which is valid and empty, so it counts
        // as a missing value.
        value = word.substr(spec->name.size() + 1);
      }
      if (value.empty() && options.missing_value.empty())
        options.missing_value = std::string(spec->name);
      continue;
    }
    if (!ApplyOption(word, options) && options.unknown.empty())
      options.unknown = word;
  }
  return options;
}

std::optional<int> ReadWaitSeconds(std::string_view text) {
  if (text.empty()) return std::nullopt;
  int seconds = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    // Cannot overflow: seconds is at most 3600 here, so the result is at most 36009.
    seconds = seconds * 10 + (c - '0');
    if (seconds > kMaxWaitSeconds) return std::nullopt;  // also ends the digits early
  }
  return seconds;
}

std::string_view ValueNeeded(std::string_view option) {
  for (const ValueOptionSpec& spec : kValueOptions)
    if (spec.name == option) return spec.needs;
  // Reached for a name without its "--" too, as the table holds it with the dashes.
  return "a value";
}

const std::vector<std::string>& OptionLines() {
  static const std::vector<std::string> lines = {
      "",
      "velkor [OPTIONS] DAYS LOG...    options may come before or after the logs",
      "  -h, --help      this screen",
      "  -V, --version   the program's name and version",
      "  -q, --quiet     nothing on standard output but a dry run's summary",
      "  -n, --dry-run   count, and tell what a trim would keep; change nothing",
      "  --archive FILE  add the dropped lines to FILE (gzip for a name ending in",
      "                  .gz); strftime fields and %n (the log's name) filled in",
      "  --signal PIDFILE[:SIG]",
      "                  a daemon keeps the log open: check the process PIDFILE",
      "                  names, send it SIG (HUP unless given) after the swap",
      "  --wait SECONDS  how long a writer that still holds the old log after the",
      "                  swap is followed (0 to 3600, 30 unless given; 0: once)",
      "  --              the words after it are DAYS and logs, never options",
      "With any option: DAYS is a plain number from 1 to 32767; each LOG is the",
      "file named exactly as given, trimmed in turn; every failure gives one",
      "line on standard error; exit status 0 all went well or had nothing to",
      "trim, 1 a log failed (and is as it was), 2 wrong command line. Without",
      "options the exit status is always 0. More in the manual page: man velkor",
  };
  return lines;
}

}  // namespace velkor
