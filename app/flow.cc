#include "app/flow.h"

#include <cstdlib>

#include "app/boxes.h"
#include "app/command_line.h"
#include "numbers/text_to_integer.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "trim/counting_pass.h"
#include "trim/dry_run.h"
#include "trim/temp_file.h"
#include "trim/trim_run.h"
#include "trim/trimming_pass.h"

namespace velkor {

Outcome RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
                Console& console, const FlowSettings& settings) {
  auto message_follows = [&settings] {
    if (settings.message_follows) settings.message_follows();
  };
  const std::string tail = MakeCommandTail(delivered_tail);
  if (tail.empty()) {
    for (const std::string& line : UsageLines()) console.ConsoleWriteLine(line);
    return Outcome::kUsage;
  }
  console.ConsoleWriteLine("");
  console.ConsoleWriteLine("");
  message_follows();

  const CommandWords words = SplitCommandTail(tail);
  int16_t days_to_keep = 0;
  trap.Ok(TextToInteger(words.DaysText, &days_to_keep));
  if (days_to_keep < 1) {
    console.ConsoleWriteLine("Number of days incorrect!");
    return Outcome::kWrongCommandLine;
  }
  if (words.LogName.empty()) {
    console.ConsoleWriteLine("No file specified!");
    return Outcome::kWrongCommandLine;
  }

  // The log is found once; every later step goes to the file found here.
  std::string log_target;
  host::FileNumber log = 0;
  if (trap.Ok(host::PinLog(words.LogName, &log_target)))
    trap.Ok(host::OpenForTextRead(words.LogName, &log));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite(words.LogName);
    console.ConsoleWriteLine(" not found!");
    return Outcome::kFailed;
  }
  for (const std::string& line : BannerLines()) console.ConsoleWriteLine(line);
  trap.Ok(host::CloseFile(log));

  TrimRun run(trap, console);
  run.LogName = words.LogName;
  run.DaysToKeep = days_to_keep;
  // A log reached through a symbolic link is trimmed where it really lies.
  run.LogTarget = log_target;

  if (!CountingPass(run)) return Outcome::kNothingToTrim;
  if (settings.dry_run) {
    message_follows();
    KeptPart kept;
    return DryRun(run, &kept) ? Outcome::kDryRun : Outcome::kFailed;
  }
  message_follows();
  if (!PrepareTempFile(run)) return Outcome::kFailed;
  TrimmingPass(run);
  message_follows();
  return ReplaceLog(run) ? Outcome::kTrimmed : Outcome::kFailed;
}

void EndProgram(Console& console, int exit_status) {
  host::CloseAllFiles();
  console.Flush();
  std::exit(exit_status);
}

}  // namespace velkor
