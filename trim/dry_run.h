#ifndef VELKOR_TRIM_DRY_RUN_H_
#define VELKOR_TRIM_DRY_RUN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "trim/trim_run.h"

namespace velkor {

/// What a trim of the log would keep.
struct KeptPart {
  int64_t days_kept = 0;
  int64_t days_total = 0;
  int64_t lines_kept = 0;   // whole lines, each with its line end
  int64_t lines_total = 0;
  int64_t bytes_kept = 0;   // as the trimmed log would hold them
  int64_t bytes_total = 0;  // the log's length
  int64_t first_kept_line = 0;  // 1-based; 0 when no line would be kept
  /// The date and time of the first kept line: its bytes 3 to 17 (the day,
  /// the month and hh:mm:ss of the board's layout), leading blanks dropped.
  std::string first_kept_stamp;
};

/// The report of a dry run: the caller days and the first kept line with its
/// date and time, the lines and bytes kept and the bytes that would go, and
/// that nothing was changed; a line each.
std::vector<std::string> DryRunReport(const KeptPart& kept);

/// After a counting pass that found more caller days than run.days_to_keep:
/// goes through the log once more, as the trimming pass would, and writes on
/// a fresh row what a trim would keep (into *kept as well). Creates, writes
/// and removes nothing. When the log cannot be read to its end, writes
/// "Cannot open " and the log's name instead and returns false.
bool DryRun(TrimRun& run, KeptPart* kept);

}  // namespace velkor

#endif  // VELKOR_TRIM_DRY_RUN_H_
