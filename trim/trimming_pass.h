#ifndef VELKOR_TRIM_TRIMMING_PASS_H_
#define VELKOR_TRIM_TRIMMING_PASS_H_

#include "trim/trim_run.h"

namespace velkor {

/// Reads the log again, drops the lines of its first CallerDays - DaysToKeep
/// caller days and copies every later line, with the line end it had (CR LF
/// after a CR, LF after a lone LF), into run.TempName,
/// showing "Thinking " or "Writing  " and a count for every line. Ends with
/// the temporary file closed and the progress row ended; run.consumed is
/// where the unread final piece of the log begins.
void TrimmingPass(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_TRIMMING_PASS_H_
