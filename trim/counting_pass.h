#ifndef VELKOR_TRIM_COUNTING_PASS_H_
#define VELKOR_TRIM_COUNTING_PASS_H_

#include <cstdint>

#include "platform/files.h"
#include "trim/tail_scan.h"
#include "trim/trim_run.h"

namespace velkor {

/// A log of at least this many bytes is counted in two pieces, the second
/// on a thread of its own, starting at a line start after its middle.
constexpr int64_t kSplitCountLength = 8 << 20;

/// Counts the log's caller days into run.caller_days, showing "Counting " and
/// the count in place. Remembers for the trimming pass where the first kept
/// caller day starts (run.kept_start), how many lines each caller day has
/// (run.day_lines) and the log's length (run.counted_length). Returns true
/// when the log holds more caller days than run.days_to_keep
/// (MoreDaysThanKept); otherwise there is nothing to trim and the log is
/// left alone. Writes only the progress, with no line end: the outcome
/// message is the flow's (WriteNothingToTrim).
///
/// A log of kSplitCountLength bytes or more is counted in two pieces at
/// once; the results, and every byte written, are those of one sweep, but
/// the count on a terminal may advance in steps.
bool CountingPass(TrimRun& run);

/// After the counting pass: the log was read to its end, has bytes, and not
/// one of its lines is time-stamped (so it is no caller log).
bool NoTimeStampedLine(const TrimRun& run);

/// The counting pass's progress for `days` caller days: "Counting " and
/// the count, at column 1 of the cursor's row.
void ShowCount(Console& console, int64_t days);

/// After a count of the log's caller days into run.caller_days: true when
/// there are more than run.days_to_keep.
bool MoreDaysThanKept(const TrimRun& run);

/// CountingPass over the bytes before `days.stopped_at` only, which a scan
/// from the log's end (of the file `identity`, `length` bytes long) did not
/// reach, going on with the caller days it found from there: the results
/// are those of CountingPass over the whole log, but the days' line counts
/// are not known (run.day_lines gives up). A log found to be another file
/// than the scan's is a failure of the count.
bool CountingPassBefore(TrimRun& run, const TailDays& days, const host::FileIdentity& identity,
                        int64_t length);

/// CountingPass with the second piece starting after the first line end
/// found from byte `split_near` on (within 64 KiB), whatever the log's
/// length; a log with none there is counted in one piece. For tests.
bool CountingPassSplitNear(TrimRun& run, int64_t split_near);

}  // namespace velkor

#endif  // VELKOR_TRIM_COUNTING_PASS_H_
