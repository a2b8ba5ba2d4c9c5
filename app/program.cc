#include "app/program.h"

#include <cstdlib>
#include <memory>
#include <string>

#include "app/boxes.h"
#include "console/console.h"
#include "console/open_backend.h"
#include "console/quiet_backend.h"
#include "errors/error_trap.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/terminal.h"

namespace velkor {
namespace {

[[noreturn]] void EndWithoutConsole(int exit_status) {
  host::CloseAllFiles();
  std::exit(exit_status);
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

std::string QuietFailureLine(std::string_view message, std::string_view reason) {
  std::string line = "velkor: ";
  line += message;
  if (!reason.empty()) {
    line += " (";
    line += reason;
    line += ")";
  }
  line += "\n";
  return line;
}

void RunProgram(std::string_view delivered_tail) {
  const ProgramOptions options = ReadOptions(delivered_tail);
  if (!options.unknown.empty()) {
    host::WriteToStandardError("velkor: unknown option " + options.unknown +
                               " (velkor --help lists the options)\n");
    EndWithoutConsole(2);
  }
  if (options.version && !options.help) {
    host::WriteToStandardOutput(std::string(kVersionText) + "\n");
    EndWithoutConsole(0);
  }

  // The error trap is in place before the first operation that can fail.
  ErrorTrap trap;
  std::unique_ptr<ConsoleBackend> backend;
  QuietBackend* quiet = nullptr;
  if (options.quiet && !options.help) {
    auto owned = std::make_unique<QuietBackend>(
        [&trap] { return host::FailureReason(trap.LastError()); });
    quiet = owned.get();
    backend = std::move(owned);
  } else {
    backend = OpenConsoleBackend(host::OpenStandardOutput());
  }
  Console console(trap, *backend);
  backend->Follow(console.State());

  if (options.help) {
    for (const std::string& line : UsageLines()) console.ConsoleWriteLine(line);
    for (const std::string& line : OptionLines()) console.ConsoleWriteLine(line);
    EndProgram(console, 0);
  }

  FlowSettings settings;
  settings.dry_run = options.dry_run;
  if (quiet != nullptr) settings.message_follows = [quiet] { quiet->MessageFollows(); };
  const Outcome outcome = RunFlow(options.rest, trap, console, settings);
  const int status = ExitStatus(outcome, options);
  if (quiet != nullptr && status != 0) {
    host::WriteToStandardError(
        outcome == Outcome::kUsage
            ? QuietFailureLine("no number of days and no log given "
                               "(velkor --help shows the usage)", "")
            : QuietFailureLine(quiet->Message(), quiet->Reason()));
  }
  EndProgram(console, status);
}

}  // namespace velkor
