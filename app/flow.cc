#include "app/flow.h"

#include <cstdlib>

#include "app/boxes.h"
#include "app/command_line.h"
#include "app/text_to_integer.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "trim/counting_pass.h"
#include "trim/temp_file.h"
#include "trim/trim_run.h"
#include "trim/trimming_pass.h"

namespace velkor {

void RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
             Console& console) {
  const std::string tail = MakeCommandTail(delivered_tail);
  if (tail.empty()) {
    for (const std::string& line : UsageLines()) console.ConsoleWriteLine(line);
    return;
  }
  console.ConsoleWriteLine("");
  console.ConsoleWriteLine("");

  const CommandWords words = SplitCommandTail(tail);
  int16_t days_to_keep = 0;
  trap.Ok(TextToInteger(words.DaysText, &days_to_keep));
  if (days_to_keep < 1) {
    console.ConsoleWriteLine("Number of days incorrect!");
    return;
  }
  if (words.LogName.empty()) {
    console.ConsoleWriteLine("No file specified!");
    return;
  }

  // The log is found once; every later step goes to the file found here.
  std::string log_target;
  host::FileNumber log = 0;
  if (trap.Ok(host::PinLog(words.LogName, &log_target)))
    trap.Ok(host::OpenForTextRead(words.LogName, &log));
  if (trap.LastError() != kNoError) {
    console.ConsoleWrite(words.LogName);
    console.ConsoleWriteLine(" not found!");
    return;
  }
  for (const std::string& line : BannerLines()) console.ConsoleWriteLine(line);
  trap.Ok(host::CloseFile(log));

  TrimRun run(trap, console);
  run.LogName = words.LogName;
  run.DaysToKeep = days_to_keep;
  // A log reached through a symbolic link is trimmed where it really lies.
  run.LogTarget = log_target;

  if (!CountingPass(run)) return;
  if (!PrepareTempFile(run)) return;
  TrimmingPass(run);
  ReplaceLog(run);
}

void EndProgram(Console& console) {
  host::CloseAllFiles();
  console.Flush();
  std::exit(0);
}

}  // namespace velkor
