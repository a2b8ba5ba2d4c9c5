#ifndef VELKOR_APP_FLOW_H_
#define VELKOR_APP_FLOW_H_

#include <functional>
#include <string_view>

#include "console/console.h"
#include "errors/error_trap.h"

namespace velkor {

/// How a run ended, by the message it wrote.
enum class Outcome {
  kUsage,             // the command tail was empty: the usage screen
  kWrongCommandLine,  // "Number of days incorrect!", "No file specified!"
  kFailed,            // the run failed and the log is as it was
  kNothingToTrim,     // the "greater" or "equal" message
  kTrimmed,           // "Log succesfully reduced!"
  kDryRun,            // what a trim would keep; nothing changed
};

/// What a caller may ask of RunFlow besides the plain run.
struct FlowSettings {
  /// Count, then tell what a trim would keep instead of trimming.
  bool dry_run = false;
  /// Called right before each step that may end the run with a failure
  /// message, so that a caller can tell the message from what came before.
  std::function<void()> message_follows;
};

/// One run of the program over the delivered command tail, from the usage
/// screen or the checks of the command line to the outcome message. Returns
/// once an outcome message has been written; the caller then ends the
/// program.
Outcome RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
                Console& console, const FlowSettings& settings = {});

/// Closes every file still open, shows what the console holds back and ends
/// the process with `exit_status`.
[[noreturn]] void EndProgram(Console& console, int exit_status = 0);

}  // namespace velkor

#endif  // VELKOR_APP_FLOW_H_
