#ifndef VELKOR_TRIM_ARCHIVE_H_
#define VELKOR_TRIM_ARCHIVE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "errors/error_trap.h"

namespace velkor {

struct TrimRun;

/// Bytes of the dropped part read, and handed on, at a time.
constexpr size_t kArchiveBlockSize = 256 * 1024;

/// The archive of one run (--archive): the lines a trim drops are added to
/// it, byte for byte as they stood in the log, before the log is replaced.
/// A name ending in ".gz" gets them as one gzip member (level 6) followed
/// by an empty member that marks it finished; any other name gets the bytes
/// themselves.
///
/// A run that is stopped between the archive's sync and the replacement of
/// the log leaves the dropped lines in both. The next run therefore looks
/// at the archive's end first: when it already ends with the first bytes of
/// the part about to be added (at least its first line; for ".gz", the last
/// finished member holds exactly them, by its length and CRC), those are
/// not added again. A ".gz" member that a killed run left unfinished is cut
/// off the archive's end, since its lines are still in the log.
class DroppedArchive {
 public:
  explicit DroppedArchive(std::string name);
  ~DroppedArchive();
  DroppedArchive(const DroppedArchive&) = delete;
  DroppedArchive& operator=(const DroppedArchive&) = delete;

  /// The archive's name, its fields filled in.
  const std::string& Name() const { return name_; }
  /// The failure that ended Open or AddDroppedPart, 0 when none did.
  int Error() const { return error_; }

  /// Finds and opens the archive (making it when it is missing) and reads
  /// its end. False with the failure recorded in `trap`.
  bool Open(ErrorTrap& trap);

  /// Adds the log's bytes before run.kept_start, read once through one
  /// block (kArchiveBlockSize), and makes them durable. False with the
  /// failure recorded and the archive cut back to what it held.
  bool AddDroppedPart(TrimRun& run);

  /// The log was not replaced: cuts the archive back to what it held at
  /// the open, makes that durable and closes it (a file this run made goes
  /// again).
  void TakeBack();

  /// Closes the archive, keeping what was added.
  void Close();

 private:
  class Stream;

  bool ReadEnd(ErrorTrap& trap);
  bool Fail(ErrorTrap& trap, int error);

  std::string name_;
  bool gzip_ = false;
  bool open_ = false;
  int error_ = 0;
  int64_t start_ = 0;  // the archive's length at the open: where new bytes go
  // Plain archive: its last bytes (at most kPlainProbe).
  std::string probe_;
  // gzip archive: the last finished member's trailer, when it ends with one.
  bool has_member_ = false;
  uint32_t member_crc_ = 0;
  uint32_t member_size_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_TRIM_ARCHIVE_H_
