#include "app/program.h"

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "app/boxes.h"
#include "platform/shown_name.h"
#include "console/console.h"
#include "console/discard_backend.h"
#include "console/open_backend.h"
#include "errors/error_trap.h"
#include "numbers/plain_count.h"
#include "trim/archive_name.h"
#include "platform/archive_file.h"
#include "platform/daemon.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/names.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

[[noreturn]] void EndWithoutConsole(int exit_status) {
  host::CloseAllFiles();
  std::exit(exit_status);
}

/// The console of a run: nothing at all for a quiet one, else standard
/// output as it is.
std::unique_ptr<ConsoleBackend> OpenBackend(bool quiet) {
  if (quiet) return std::make_unique<DiscardBackend>();
  return OpenConsoleBackend(host::OpenStandardOutput());
}

/// What failed in `step`, in the words of a failure line.
std::string WhatFailed(FailedStep step, const LogReport& report) {
  switch (step) {
    case FailedStep::kNotFound:
      return "not found";
    case FailedStep::kNoTimeStamp:
      return "no time-stamped line: not a caller log?";
    case FailedStep::kTempFile:
      return "cannot create the temporary file " + ShownName(report.temp_name);
    case FailedStep::kReopen:
      return "cannot be opened again after it was counted";
    case FailedStep::kReadThrough:
      return "cannot be read to its end";
    case FailedStep::kNotReplaced:
      return "not trimmed, left as it was";
    case FailedStep::kArchive:
      return "not trimmed, left as it was: the archive " + ShownName(report.archive_name) +
             " cannot take the dropped lines";
    case FailedStep::kHeldLeft:
      return "not trimmed, left as it was: " + ShownName(report.held_name) +
             " that an earlier run left cannot be copied back";
    case FailedStep::kOldLogHeld:
      return "trimmed, but the old log is left as " + ShownName(report.held_name) +
             " for the next run to copy back";
    case FailedStep::kDaemon:
    case FailedStep::kHeld:
      return "not trimmed, left as it was";
    case FailedStep::kNone:
      break;
  }
  return "failed";
}

/// The summary of a dry run as plain lines, for standard output when the
/// console shows nothing: what a trim would keep, or that there is nothing
/// to trim.
std::string PlainDryRunSummary(std::string_view log_name, const LogReport& report,
                               int16_t days) {
  std::string text = ShownName(log_name) + ":\n";
  if (report.outcome == Outcome::kDryRun) {
    for (const std::string& line : DryRunReport(report.kept)) text += ShownName(line) + "\n";
    if (!report.archive_name.empty())
      text += "The dropped lines would be added to " + ShownName(report.archive_name) + "\n";
    return text;
  }
  text += "Nothing to trim: " + std::to_string(report.caller_days) +
          " caller days, " + std::to_string(days) + " to keep.\n"
          "Dry run: the log was not changed.\n";
  return text;
}

/// What a run that names no daemon is told when a writer holds the log.
constexpr std::string_view kSignalHint =
    "a daemon that keeps its log open is told to reopen it with --signal PIDFILE";

/// The run over each log of a command line read word by word.
[[noreturn]] void RunWithOptions(const ProgramOptions& options) {
  const std::vector<std::string>& operands = options.operands;
  if (operands.empty()) {
    if (!options.quiet) {
      ErrorTrap trap(host::HostFailureCause);
      std::unique_ptr<ConsoleBackend> backend = OpenBackend(false);
      Console console(trap, *backend);
      backend->Follow(console.State());
      for (const std::string& line : UsageLines()) console.WriteLine(line);
      console.Flush();
    }
    host::WriteToStandardError(CommandLineErrorLine(
        "no number of days and no log given (velkor --help shows the usage)"));
    EndWithoutConsole(2);
  }
  const std::optional<int16_t> days = ReadPlainCount(operands[0]);
  if (!days) {
    host::WriteToStandardError(CommandLineErrorLine(
        ShownName(operands[0]) +
        ": not a number of days (a plain number from 1 to 32767)"));
    EndWithoutConsole(2);
  }
  if (operands.size() < 2) {
    host::WriteToStandardError(CommandLineErrorLine("no log given after the number of days"));
    EndWithoutConsole(2);
  }

  // Each log's archive, named once from the run's local time: an archive
  // that two logs would share is refused (%n names each log's own).
  std::vector<std::string> archives(operands.size());
  if (!options.archive.empty()) {
    const std::tm now = host::LocalTimeNow();
    for (size_t i = 1; i < operands.size(); ++i) {
      archives[i] = ExpandArchiveName(options.archive, operands[i], now);
      if (archives[i].empty()) {
        host::WriteToStandardError(CommandLineErrorLine(
            "--archive " + ShownName(options.archive) + ": the name comes out empty"));
        EndWithoutConsole(2);
      }
      if (std::find(archives.begin() + 1, archives.begin() + static_cast<long>(i),
                    archives[i]) != archives.begin() + static_cast<long>(i)) {
        host::WriteToStandardError(CommandLineErrorLine(
            "--archive " + ShownName(options.archive) + " gives two logs the archive " +
            ShownName(archives[i]) + " (%n in it names each log's own)"));
        EndWithoutConsole(2);
      }
    }
  }

  FlowSettings settings;
  if (!options.wait.empty()) {
    const std::optional<int> seconds = ReadWaitSeconds(options.wait);
    if (!seconds) {
      host::WriteToStandardError(CommandLineErrorLine(
          "--wait " + ShownName(options.wait) + ": not a number of seconds (a plain number from 0 to " +
          std::to_string(kMaxWaitSeconds) + ")"));
      EndWithoutConsole(2);
    }
    settings.wait_seconds = *seconds;
  }
  if (!options.signal.empty()) {
    std::string why;
    if (!host::ReadDaemonSignal(options.signal, &settings.daemon, &why)) {
      host::WriteToStandardError(
          CommandLineErrorLine("--signal " + ShownName(options.signal) + ": " + why));
      EndWithoutConsole(2);
    }
  }

  host::TakeNamesAsGiven();
  settings.dry_run = options.dry_run;
  settings.with_options = true;
  // A run that names no daemon is told how to trim the log of one.
  const bool suggest_signal = options.signal.empty();
  int status = 0;
  for (size_t i = 1; i < operands.size(); ++i) {
    const std::string& log_name = operands[i];
    settings.archive = archives[i];
    LogReport report;
    {
      // Each log has a run of its own: a console that starts where the last
      // one ended, and an error trap that holds nothing of another log.
      ErrorTrap trap(host::HostFailureCause);
      std::unique_ptr<ConsoleBackend> backend = OpenBackend(options.quiet);
      Console console(trap, *backend);
      backend->Follow(console.State());
      console.WriteLine("");
      console.WriteLine("");
      report = TrimOneLog(log_name, *days, trap, console, settings);
      host::CloseAllFiles();
      console.Flush();
    }
    status = std::max(status, ExitStatus(report.outcome, options));
    if (report.outcome == Outcome::kFailed)
      host::WriteToStandardError(FailureLine(
          log_name, report,
          report.failed == FailedStep::kHeld && suggest_signal ? kSignalHint : ""));
    // A dry run is asked for its summary, so a quiet one still gives it.
    if (options.dry_run && options.quiet &&
        (report.outcome == Outcome::kDryRun || report.outcome == Outcome::kNothingToTrim))
      host::WriteToStandardOutput(PlainDryRunSummary(log_name, report, *days));
  }
  EndWithoutConsole(status);
}

}  // namespace

int ExitStatus(Outcome outcome, const ProgramOptions& options) {
  if (!options.any) return 0;
  switch (outcome) {
    case Outcome::kTrimmed:
    case Outcome::kNothingToTrim:
    case Outcome::kDryRun:
      return 0;
    case Outcome::kFailed:
      return 1;
    case Outcome::kUsage:
    case Outcome::kWrongCommandLine:
      return 2;
  }
  return 1;
}

std::string FailureLine(std::string_view log_name, const LogReport& report,
                        std::string_view hint) {
  std::string line = "velkor: " + ShownName(log_name) + ": " +
                     WhatFailed(report.failed, report);
  if (!report.reason.empty()) line += ": " + ShownName(report.reason);
  if (!hint.empty()) line += " (" + std::string(hint) + ")";
  line += "\n";
  return line;
}

std::string CommandLineErrorLine(std::string_view text) {
  return "velkor: " + std::string(text) + "\n";
}

void RunProgram(std::string_view delivered_tail, const std::vector<std::string>& args) {
  const ProgramOptions options = ReadOptions(args);
  if (!options.unknown.empty()) {
    host::WriteToStandardError(CommandLineErrorLine(
        "unknown option " + ShownName(options.unknown) +
        " (velkor --help lists the options)"));
    EndWithoutConsole(2);
  }
  if (!options.missing_value.empty()) {
    host::WriteToStandardError(CommandLineErrorLine(
        "option " + options.missing_value + " needs " +
        std::string(ValueNeeded(options.missing_value)) +
        " (velkor --help lists the options)"));
    EndWithoutConsole(2);
  }
  if (options.version && !options.help) {
    host::WriteToStandardOutput(std::string(kVersionText) + "\n");
    EndWithoutConsole(0);
  }
  if (options.any && !options.help) RunWithOptions(options);

  // The error trap is in place before the first operation that can fail.
  ErrorTrap trap(host::HostFailureCause);
  std::unique_ptr<ConsoleBackend> backend = OpenBackend(false);
  Console console(trap, *backend);
  backend->Follow(console.State());
  if (options.help) {
    for (const std::string& line : UsageLines()) console.WriteLine(line);
    for (const std::string& line : OptionLines()) console.WriteLine(line);
    EndProgram(console, 0);
  }
  RunFlow(delivered_tail, trap, console);
  EndProgram(console, 0);
}

}  // namespace velkor
