#ifndef VELKOR_APP_FLOW_H_
#define VELKOR_APP_FLOW_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "console/console.h"
#include "errors/error_trap.h"
#include "platform/daemon.h"
#include "trim/dry_run.h"
#include "trim/trim_run.h"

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

/// The step in which a log's run failed.
enum class FailedStep {
  kNone,
  kNotFound,       // the log cannot be opened
  kNoTimeStamp,    // a log with bytes but no time-stamped line
  kTempFile,       // the temporary file cannot be made beside the log
  kReopen,         // the log cannot be opened again after it was counted
  kReadThrough,    // a dry run cannot read the log to its end
  kNotReplaced,    // the log cannot be replaced and is kept as it was
  kArchive,        // the archive cannot be had or written; the log is kept
  kHeldLeft,       // an earlier run's held file cannot be copied back; the log is kept
  kOldLogHeld,     // trimmed, but a writer still held the old log: it is left held
  kDaemon,         // the daemon of --signal did not pass its checks
  kHeld,           // processes that could be signalled hold the log open for writing
};

/// What a caller may ask of a run besides the plain one.
struct FlowSettings {
  /// Count, then tell what a trim would keep instead of trimming.
  bool dry_run = false;
  /// The run was given options: the name is the host's as given (the
  /// temporary file of a name without a directory is named without one),
  /// and a log with bytes but no time-stamped line is a failure
  /// ("No time-stamped line: not a caller log?"), not a log with nothing
  /// to trim.
  bool with_options = false;
  /// The archive the dropped lines go to, its fields filled in
  /// (trim/archive_name.h); empty: nowhere.
  std::string archive;
  /// The daemon that keeps the log open and is told to open it again after
  /// the swap (--signal); no PID file: none.
  host::DaemonSignal daemon;
  /// How long, in seconds, the old log is followed after the swap while
  /// another program still holds it open for writing.
  int wait_seconds = 30;
};

/// How the run over one log ended, for a report besides the console's.
struct LogReport {
  Outcome outcome = Outcome::kFailed;
  FailedStep failed = FailedStep::kNone;
  /// The error number and the host's reason as they stood when the failure
  /// message began (0 and empty without a failure).
  int error_number = 0;
  std::string reason;
  /// The temporary file's name, once it was chosen.
  std::string temp_name;
  /// The archive's name, once it was opened or tried.
  std::string archive_name;
  /// The name of the held file beside the log (kHeldLeft, kOldLogHeld).
  std::string held_name;
  /// The caller days the counting pass found (0 before it).
  int64_t caller_days = 0;
  /// What a dry run found (kDryRun only).
  KeptPart kept;
};

/// One run of the program over the delivered command tail, from the usage
/// screen or the checks of the command line to the outcome message. Returns
/// once an outcome message has been written; the caller then ends the
/// program.
Outcome RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
                Console& console, const FlowSettings& settings = {});

/// The run over one log, `days_to_keep` (at least 1) caller days of
/// `log_name`, from finding the log to the outcome message. What RunFlow
/// does after the checks of its command line.
LogReport TrimOneLog(std::string_view log_name, int16_t days_to_keep,
                     ErrorTrap& trap, Console& console,
                     const FlowSettings& settings);

/// The outcome message of a run whose count found no more caller days in
/// the log than it keeps: "Number of days specified is greater then number
/// of days in the log file!" or "... is equal to ...", or for a run with
/// options that found a log with bytes but no time-stamped line
/// (NoTimeStampedLine) "No time-stamped line: not a caller log?". Writes
/// nothing after a count that found more.
void WriteNothingToTrim(const TrimRun& run);

/// Closes every file still open, shows what the console holds back and ends
/// the process with `exit_status`.
[[noreturn]] void EndProgram(Console& console, int exit_status = 0);

}  // namespace velkor

#endif  // VELKOR_APP_FLOW_H_
