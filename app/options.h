#ifndef VELKOR_APP_OPTIONS_H_
#define VELKOR_APP_OPTIONS_H_

#include <optional>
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
  /// --wait SECONDS: how long a writer that still holds the old log after
  /// the swap is waited for, as typed (ReadWaitSeconds reads it); empty
  /// when not asked for.
  std::string wait;
  /// --signal PIDFILE[:SIG]: the daemon told to open the log again after
  /// the swap, as typed; empty when not asked for.
  std::string signal;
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
/// in the case typed ("-V" is not "-v"). "--archive", "--wait" and
/// "--signal" take the next word as their value, whatever it is (or what
/// follows "=" in the same word); given twice, the last counts.
ProgramOptions ReadOptions(const std::vector<std::string>& args);

/// The seconds of --wait: plain decimal digits only (no sign, no blank),
/// from 0 to kMaxWaitSeconds; nothing for anything else.
inline constexpr int kMaxWaitSeconds = 3600;
std::optional<int> ReadWaitSeconds(std::string_view text);

/// What an option that takes a value needs, for the message when it is
/// given none: "a file name", "a number of seconds", "a PID file".
std::string_view ValueNeeded(std::string_view option);

/// The lines that follow the usage screen for `--help`: one per option.
const std::vector<std::string>& OptionLines();

}  // namespace velkor

#endif  // VELKOR_APP_OPTIONS_H_
