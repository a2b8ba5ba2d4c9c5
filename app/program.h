#ifndef VELKOR_APP_PROGRAM_H_
#define VELKOR_APP_PROGRAM_H_

#include <string>
#include <string_view>
#include <vector>

#include "app/flow.h"
#include "app/options.h"

namespace velkor {

/// The exit status of a run that ended with `outcome`. Without options it is
/// always 0, as it always was. With any option: 0 when the log was trimmed,
/// had nothing to trim or a dry run told what it would keep; 1 when the run
/// failed and the log is as it was; 2 for a wrong command line.
int ExitStatus(Outcome outcome, const ProgramOptions& options);

/// The one line on standard error for a log whose run failed: "velkor: ",
/// the log's name as typed, what failed and the reason where there is one,
/// `hint` in parentheses where given, a line end after it.
std::string FailureLine(std::string_view log_name, const LogReport& report,
                        std::string_view hint = "");

/// The one line on standard error for a wrong command line: "velkor: ",
/// `text`, a line end.
std::string CommandLineErrorLine(std::string_view text);

/// The whole program: the options, then the run over the delivered command
/// tail (no option) or over each log named among `args` (the arguments as
/// the shell passed them), the reports on standard error and the end with
/// the exit status.
[[noreturn]] void RunProgram(std::string_view delivered_tail,
                             const std::vector<std::string>& args);

}  // namespace velkor

#endif  // VELKOR_APP_PROGRAM_H_
