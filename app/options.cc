#include "app/options.h"

namespace velkor {
namespace {

/// One option: its letter, its long name and the switch it sets.
struct OptionSpec {
  char letter;
  std::string_view name;  // without the leading "--"
  bool ProgramOptions::*flag;
};

constexpr OptionSpec kOptions[] = {
    {'h', "help", &ProgramOptions::help},
    {'V', "version", &ProgramOptions::version},
    {'q', "quiet", &ProgramOptions::quiet},
    {'n', "dry-run", &ProgramOptions::dry_run},
};

/// The options that take a value.
constexpr std::string_view kArchive = "--archive";
constexpr std::string_view kWait = "--wait";

/// A number of seconds as --wait takes it: decimal digits only, 0 to 32767.
bool ReadSeconds(std::string_view text, int* seconds) {
  if (text.empty() || text.size() > 5) return false;
  int value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  if (value > 32767) return false;
  *seconds = value;
  return true;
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
    const OptionSpec* spec = ByName(word.substr(2));
    if (spec == nullptr) return false;
    options.*(spec->flag) = true;
    return true;
  }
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
    if (word == kArchive || word.starts_with(std::string(kArchive) + "=")) {
      if (word == kArchive) {
        if (i + 1 < args.size()) options.archive = args[++i];
      } else {
        options.archive = word.substr(kArchive.size() + 1);
      }
      if (options.archive.empty() && options.missing_value.empty())
        options.missing_value = std::string(kArchive);
      continue;
    }
    if (word == kWait || word.starts_with(std::string(kWait) + "=")) {
      std::string value;
      const bool has_value = word != kWait || i + 1 < args.size();
      if (word == kWait) {
        if (has_value) value = args[++i];
      } else {
        value = word.substr(kWait.size() + 1);
      }
      if (!has_value && options.missing_value.empty()) {
        options.missing_value = std::string(kWait);
      } else if (!ReadSeconds(value, &options.wait_seconds) && options.bad_wait.empty()) {
        options.bad_wait = value.empty() ? std::string(" ") : value;
      }
      continue;
    }
    if (!ApplyOption(word, options) && options.unknown.empty())
      options.unknown = word;
  }
  return options;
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
      "  --wait SECONDS  how long a writer that still holds the old log after the",
      "                  swap is followed (30 unless given; 0: not at all)",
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
