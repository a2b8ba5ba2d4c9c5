#ifndef VELKOR_TRIM_HELD_LOG_H_
#define VELKOR_TRIM_HELD_LOG_H_

#include <string>

#include "trim/trim_run.h"

namespace velkor {

/// The name of the file beside the log that keeps the old log while a
/// writer still holds it after a swap: the log's name and ".held".
std::string HeldLogName(const TrimRun& run);

/// Copies what the held file that an earlier run left beside the log holds
/// and the log lacks (host::LogSite::OpenHeld tells what that is) onto the log's
/// end, under the line rule, and removes the held file: what a writer put
/// into the old log after that run ended follows whatever reached the log
/// meanwhile, and nothing is doubled (but by a run ended right between its
/// copy and the record of it, whose stretch the next run copies again). True when there was none, or it was
/// copied back. False, with the error recorded and "Cannot update log
/// while it is open!" written, when it is left alone (the log must then
/// not be trimmed either: a second held file could not be made) or cannot
/// be copied.
bool FoldBackHeldLog(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_HELD_LOG_H_
