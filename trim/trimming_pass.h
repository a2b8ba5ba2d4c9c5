#ifndef VELKOR_TRIM_TRIMMING_PASS_H_
#define VELKOR_TRIM_TRIMMING_PASS_H_

#include <cstddef>

#include "trim/trim_run.h"

namespace velkor {

/// Bytes of the log that the kept part is copied through at a time: read
/// into one buffer, mended there and written from there.
constexpr size_t kKeptCopyBlockSize = 256 * 1024;

/// Drops the lines of the log's first caller_days - days_to_keep caller days
/// and copies every later line, with the line end it had (CR LF after a CR,
/// LF after a lone LF), into the temporary file, showing "Thinking " or
/// "Writing  " and a count for every line. The log is read from the first
/// kept line on: the dropped days' progress comes from the line counts the
/// counting pass kept (or, when it could not keep them all, from reading
/// the log again from its start); after a count from the log's end
/// (run.counted_from_end) the dropped days show nothing. The kept part, its final piece too, is
/// copied under the line rule through one buffer (kKeptCopyBlockSize). A
/// log cut shorter since it was counted records 57 and is not copied. With
/// run.archive, the dropped lines are first added to the archive; when
/// that fails, run.archive_failed is set, its failure is the last one
/// recorded, and nothing is copied. Ends
/// with the temporary file closed and the progress row ended; run.consumed
/// is the log's length that the copy reached, run.mend the line rule's
/// state there.
void TrimmingPass(TrimRun& run);

}  // namespace velkor

#endif  // VELKOR_TRIM_TRIMMING_PASS_H_
