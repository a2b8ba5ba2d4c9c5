#ifndef VELKOR_APP_PROGRAM_H_
#define VELKOR_APP_PROGRAM_H_

#include <string_view>

#include "app/flow.h"
#include "app/options.h"

namespace velkor {

/// The exit status of a run that ended with `outcome`. Without options it is
/// always 0, as it always was. With any option: 0 when the log was trimmed,
/// had nothing to trim or a dry run told what it would keep; 1 when the run
/// failed and the log is as it was; 2 for a wrong command line.
int ExitStatus(Outcome outcome, const ProgramOptions& options);

/// The one line a quiet run writes on standard error for a failure:
/// "velkor: ", the outcome message, and the host's reason in parentheses
/// where there is one; a line end after it.
std::string QuietFailureLine(std::string_view message, std::string_view reason);

/// The whole program over the delivered command tail: the options, then the
/// run, the report of a quiet run, and the end with the exit status.
[[noreturn]] void RunProgram(std::string_view delivered_tail);

}  // namespace velkor

#endif  // VELKOR_APP_PROGRAM_H_
