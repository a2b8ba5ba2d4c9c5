#ifndef VELKOR_TRIM_TAIL_FIRST_H_
#define VELKOR_TRIM_TAIL_FIRST_H_

#include <cstdint>

#include "trim/trim_run.h"

namespace velkor {

/// Which way a run finds the caller days it keeps.
enum class CountDirection {
  kForward,     // the counting pass: every line, from the first on
  kFromTheEnd,  // CountFromTheEnd: from the last line back to the first kept one
};

/// The way for one run: from the end, unless something needs every line of
/// the days that are dropped: a progress stream that is kept (it holds an
/// item for each line), or a step that reads the dropped part itself.
CountDirection ChooseCountDirection(bool progress_stream_kept, bool dropped_part_needed);

/// How many bytes of a log of `length` bytes a scan from its end reads
/// before it leaves the log to the counting pass: a share of the log small
/// enough that a run which keeps nearly everything loses next to nothing,
/// and at least enough for a small log to be scanned whole.
int64_t TailScanBudget(int64_t length);

/// The counting pass's work done from the log's end: finds where the first
/// kept caller day starts (run.kept_start), reading only the kept days and
/// what lies between them and the time-stamped line before them, and sets
/// run.counted_from_end. A log with no more caller days than run.days_to_keep
/// is read whole and shown as the counting pass shows it ("Counting " and
/// the count), and false returned. A scan that reads
/// `budget` bytes (TailScanBudget when negative) without an answer leaves
/// the bytes before it to the counting pass (CountingPassBefore); one that
/// fails, or meets no line start in twice the budget (a sparse file's hole
/// reads as one long line), leaves the whole log to CountingPass. Returns
/// what CountingPass does.
bool CountFromTheEnd(TrimRun& run, int64_t budget = -1);

/// Before a message that continues the progress row of the count (the
/// temporary file's failures): on a screen, after a count from the end that
/// found the kept days without the log's start, counts the whole log
/// forward so that the row shows "Counting " and every caller day, as the
/// counting pass leaves it. Changes nothing else of the run; the failures
/// of that count are not recorded.
void ShowWholeCount(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_TAIL_FIRST_H_
