#ifndef VELKOR_TRIM_TAIL_SCAN_H_
#define VELKOR_TRIM_TAIL_SCAN_H_

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace velkor {

/// Bytes the backward scan reads at a time.
constexpr size_t kTailScanBlockSize = 256 * 1024;

/// Reads `count` bytes of the log at `offset` into `into`: true when all of
/// them were read.
using TailRead = std::function<bool(int64_t offset, char* into, size_t count)>;

/// Tells the host that the `count` bytes of the log at `offset` are read
/// soon (a hint).
using TailAdvise = std::function<void(int64_t offset, int64_t count)>;

/// Blocks the scan asks the host to read ahead of it, below the block it
/// reads: a scan that goes backwards gets no read-ahead otherwise.
constexpr int64_t kTailScanBlocksAhead = 8;

/// What a scan of a log from its end found.
struct TailDays {
  enum class Outcome {
    kKeptStart,  // more caller days than asked for: the first kept one is known
    kWholeLog,   // the scan reached the first byte: not more caller days than asked
    kStopped,    // the scan passed its budget and stopped at a line start
    kGaveUp,     // no line start came in as much again after the budget
    kFailed,     // a read failed
  };
  Outcome outcome = Outcome::kFailed;
  /// kKeptStart: where the first line of the first kept caller day starts.
  int64_t kept_start = 0;
  /// kWholeLog: every caller day of the log.
  int64_t caller_days = 0;
  /// kStopped: the line start the scan stopped at; every line from there on
  /// was looked at, none before it.
  int64_t stopped_at = 0;
  /// kStopped: where the caller days that start at or after stopped_at
  /// begin, earliest first (fewer than were asked for). The first of them
  /// goes on from the day before stopped_at when that day has the same mark.
  std::vector<int64_t> day_starts;
  /// kStopped: the mark of the first of day_starts (-1 when there is none).
  int first_mark = -1;
  /// Bytes of the log read.
  int64_t bytes_read = 0;
};

/// Finds the caller days of the log of `length` bytes from its end, as a
/// sweep from its start would count them, until it has seen `days_to_keep`
/// whole caller days and a time-stamped line before them: the line rule
/// (a CR ends a line and its next byte is skipped, an LF ends one when no
/// CR stands before it) is settled going backwards, since a byte is the
/// skipped byte of a CR exactly when the run of CRs right before it has an
/// odd length. The bytes after the last line end are no line. Reads the log
/// through `read` in blocks of `block_size` bytes, each once, telling
/// `advise` (when given) of the kTailScanBlocksAhead blocks before the one
/// it reads; stops at the first line start it meets once it has read
/// `budget` bytes, and gives up when it has read twice the budget without
/// meeting one (a line, or a hole of a sparse file, longer than that).
TailDays ScanTail(int64_t length, int64_t days_to_keep, int64_t budget,
                  const TailRead& read, size_t block_size = kTailScanBlockSize,
                  const TailAdvise& advise = {});

}  // namespace velkor

#endif  // VELKOR_TRIM_TAIL_SCAN_H_
