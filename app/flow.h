#ifndef VELKOR_APP_FLOW_H_
#define VELKOR_APP_FLOW_H_

#include <string_view>

#include "console/console.h"
#include "errors/error_trap.h"

namespace velkor {

/// One run of the program over the delivered command tail, from the usage
/// screen or the checks of the command line to the outcome message. Returns
/// once an outcome message has been written; the caller then ends the
/// program.
void RunFlow(std::string_view delivered_tail, ErrorTrap& trap,
             Console& console);

/// Closes every file still open, shows what the console holds back and ends
/// the process with exit status 0.
[[noreturn]] void EndProgram(Console& console);

}  // namespace velkor

#endif  // VELKOR_APP_FLOW_H_
