#ifndef VELKOR_TRIM_COUNTING_PASS_H_
#define VELKOR_TRIM_COUNTING_PASS_H_

#include "trim/trim_run.h"

namespace velkor {

/// Counts the log's caller days into run.CallerDays, showing "Counting " and
/// the count in place. Remembers for the trimming pass where the first kept
/// caller day starts (run.kept_start), how many lines each caller day has
/// (run.day_lines) and the log's length (run.counted_length). Returns true when the log holds more caller days than
/// run.DaysToKeep; otherwise writes the "greater" or "equal" message, leaves
/// the log alone and returns false (the run ends).
bool CountingPass(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_COUNTING_PASS_H_
