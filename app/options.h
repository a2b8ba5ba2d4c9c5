#ifndef VELKOR_APP_OPTIONS_H_
#define VELKOR_APP_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

/// The program's name and version as `--version` prints them.
inline constexpr std::string_view kVersionText = "velkor 2.00";

/// What the command line's option words asked for, and the words that are
/// no options.
struct ProgramOptions {
  bool help = false;     // -h, --help
  bool version = false;  // -V, --version
  bool quiet = false;    // -q, --quiet
  bool dry_run = false;  // -n, --dry-run
  /// --archive FILE (or --archive=FILE): where the dropped lines go, as
  /// typed, its % fields not yet filled in; empty when not asked for.
  std::string archive;
  /// --wait SECONDS (or --wait=SECONDS): how long the old log is followed
  /// after the swap while another program still holds it open for writing.
  int wait_seconds = 30;
  /// The value given to --wait when it is no plain number of seconds from
  /// 0 to 32767, as typed (the first such).
  std::string bad_wait;
  /// An option that needs a value and was given none, as typed.
  std::string missing_value;
  /// The first option word that names no option, as typed; empty when every
  /// option word was known.
  std::string unknown;
  /// At least one option word was given (also "--" alone): the command line
  /// is then read word by word as the shell passed it, and `operands` holds
  /// the number of days and the logs. Otherwise the program reads its
  /// command tail as it always did, and `operands` stays empty.
  bool any = false;
  /// The words that are no options, in order: the number of days, then the
  /// logs.
  std::vector<std::string> operands;
};

/// Whether `word` is an option word: it starts with "-" and an ASCII letter,
/// or with "--". Such a word could never be a number of days.
bool IsOptionWord(std::string_view word);

/// Reads the program's arguments as the shell passed them. The options are
/// in use when the first argument is an option word, or when one after the
/// second is (an option after the log); the second alone is always the log's
/// name of the plain command line. Then every option word up to "--" is an
/// option, wherever it stands, and every other word an operand; "--" ends
/// the options. Short letters may be grouped ("-qn"). Option words are read
/// in the case typed ("-V" is not "-v"). "--archive" and "--wait" take the
/// next word as their value, whatever it is.
ProgramOptions ReadOptions(const std::vector<std::string>& args);

/// The lines that follow the usage screen for `--help`: one per option.
const std::vector<std::string>& OptionLines();

}  // namespace velkor

#endif  // VELKOR_APP_OPTIONS_H_
