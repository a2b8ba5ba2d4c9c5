#ifndef VELKOR_TRIM_TRIMMING_PASS_H_
#define VELKOR_TRIM_TRIMMING_PASS_H_

#include "trim/trim_run.h"

namespace velkor {

/// Drops the lines of the log's first CallerDays - DaysToKeep caller days
/// and copies every later line, with the line end it had (CR LF after a CR,
/// LF after a lone LF), into run.TempName, showing "Thinking " or
/// "Writing  " and a count for every line. The log is read from the first
/// kept line on: the dropped days' progress comes from the line counts the
/// counting pass kept (or, when it could not keep them all, from reading
/// the log again from its start). A log cut shorter since it was counted
/// records 57 and is not copied. Ends with
/// the temporary file closed and the progress row ended; run.consumed is
/// where the unread final piece of the log begins.
void TrimmingPass(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_TRIMMING_PASS_H_
