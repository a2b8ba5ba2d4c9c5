#ifndef VELKOR_APP_OPTIONS_H_
#define VELKOR_APP_OPTIONS_H_

#include <string>
#include <string_view>
#include <vector>

namespace velkor {

/// The program's name and version as `--version` prints them.
inline constexpr std::string_view kVersionText = "velkor 2.00";

/// What the option words at the front of the command tail asked for.
struct ProgramOptions {
  bool help = false;     // -h, --help
  bool version = false;  // -V, --version
  bool quiet = false;    // -q, --quiet
  bool dry_run = false;  // -n, --dry-run
  /// The first option word that is none of the above, as typed; empty when
  /// every option word was known.
  std::string unknown;
  /// At least one option word was given (also "--" alone).
  bool any = false;
  /// The tail after the option words, as delivered: what the number of days
  /// and the log's name are taken from.
  std::string_view rest;
};

/// Reads the option words at the front of the delivered command tail. A word
/// (up to the next blank) is an option word when it starts with "-" and an
/// ASCII letter, or with "--": such a word could never be a number of days.
/// Short letters may be grouped ("-qn"); "--" alone ends the options. The
/// first word that is no option word, and all that follows it, is `rest`.
/// Option words are read in the case they were typed ("-V" is not "-v").
ProgramOptions ReadOptions(std::string_view delivered);

/// The lines that follow the usage screen for `--help`: one per option.
const std::vector<std::string>& OptionLines();

}  // namespace velkor

#endif  // VELKOR_APP_OPTIONS_H_
