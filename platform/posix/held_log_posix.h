#ifndef VELKOR_PLATFORM_POSIX_HELD_LOG_POSIX_H_
#define VELKOR_PLATFORM_POSIX_HELD_LOG_POSIX_H_

#include <functional>
#include <string>
#include <vector>

#include "platform/files.h"
#include "platform/log_site.h"
#include "platform/posix/writers_posix.h"

// The old log after the swap, while writers still hold it: linked under
// the log's name and ".held" beside the new log, with a record on it of how
// much of it the new log holds, so that a later run can copy the rest.
namespace velkor::host::posix {

/// The extended attribute that holds the record. It is never carried over
/// to a new log with the log's other attributes.
inline constexpr char kCopiedRecord[] = "user.velkor.copied";

/// What the record says: how much of the old log the new log holds, and
/// which file the new log is (the record is worth nothing beside another).
struct HeldRecord {
  CopiedPart part;
  FileIdentity new_log;
};

/// Sleeps `microseconds`, the rest of it again when a signal cuts it short.
void PauseUs(long microseconds);

/// Makes other programs' opens of the file open as `fd` (this program's
/// only open of it) wait until LetOpensIn: a write lease, which the kernel
/// itself ends after /proc/sys/fs/lease-break-time (45 s unless set).
/// False where it cannot be had.
bool HoldOpensOff(int fd);

/// Lets the opens that HoldOpensOff holds off go on.
void LetOpensIn(int fd);

/// The held file's entry for the log's entry `log_entry`.
inline std::string HeldEntry(const std::string& log_entry) { return log_entry + ".held"; }

/// Writes `record` on the file open as `fd`; false where the file system or
/// the host refuses (the run then goes on without a record).
bool WriteHeldRecord(int fd, const HeldRecord& record);

/// Reads the record of the file open as `fd`; false when it has none that
/// reads as one.
bool ReadHeldRecord(int fd, HeldRecord* record);

/// Takes the record off the file open as `fd`, where it has one.
void ClearHeldRecord(int fd);

/// Removes `entry` of the directory `dir_fd` while it is still the file
/// `identity` (a file of another identity there is left alone); 0 also
/// when there is none.
int UnlinkIfStill(int dir_fd, const std::string& entry, const FileIdentity& identity);

/// Whether no other process holds the file open as `fd` (read only) for
/// writing: the kernel's read lease first, then /proc. "Cannot tell" is no.
/// *writers, where given, gets those /proc shows when some hold it (without
/// it, /proc is looked at only where no lease can tell).
bool NobodyWrites(int fd, const FileIdentity& identity, std::vector<Writer>* writers);

/// Follows the old log, open as `old_fd`, after the swap: `copy_late` is
/// called at once and after each look, and `record` is written on the old
/// log whenever it says more, until no other process holds the old log
/// open for writing (true), or until `wait_ms` milliseconds have passed
/// with one still on it (false, *writers naming them; a record that could
/// not be brought up to date by then is taken off), or until `copy_late`
/// says that its copy stopped (false, *copy_stopped set).
///
/// The order of entries: while the new log, open as `new_fd` (this
/// program's only open of it), has the write lease that `lease_held` tells
/// of, other programs' opens of it wait. When one does (the kernel breaks
/// the lease), what the old log holds by then is copied and the opens are
/// let in: everything that reached the old log before anybody could open
/// the new one comes first in it; what old writers add later is copied as
/// it comes, after what the new log's writers wrote meanwhile. The lease
/// is let go on return at the latest. Without a lease, copying every 2 ms
/// or so keeps an old writer's late entry most likely ahead of its own
/// next one in the new log.
bool FollowOldLog(int old_fd, const FileIdentity& old_identity, int new_fd, bool lease_held,
                  int64_t wait_ms, const std::function<CopiedPart()>& copy_late,
                  HeldRecord* record, std::vector<Writer>* writers, bool* copy_stopped);

/// The log's site as the look at its held name needs it: the held
/// directory, the log's entry and identity, and the log's own descriptor.
struct SiteOfHeld {
  int dir_fd = -1;
  std::string log_entry;
  FileIdentity log_identity;
  int log_fd = -1;
};

/// The held file that OpenHeldFile opened, until RemoveHeldFile.
struct HeldFile {
  int dir_fd = -1;
  std::string entry;
  FileIdentity identity;
  bool open = false;
};

/// LogSite::OpenHeld for `site`; *held describes what was opened.
///
/// Which file at the held name it acts on, and why only those:
///  - one that carries the record of the run that left it, whose new log
///    is the log: the old log, whose bytes past the record are for the log
///    (the record tells where the new log's copy stopped, so nothing is
///    doubled);
///  - one without a record whose identity is the one the log's own record
///    names as its new log: a trimmed copy that a run put there right
///    before the swap and never swapped in (it was ended in between); the
///    log holds everything, so the copy goes;
///  - one that is the log itself (a second name of it, made where names
///    cannot be exchanged by a run ended before its rename): only that
///    second name goes.
/// Everything else at that name is left as it is: another user's file, a
/// link, a file with other names, one that a writer holds, one without a
/// record that nothing names. Each is looked at through the held
/// directory, opened without following links, and removed only while the
/// name still denotes the file that was looked at.
int OpenHeldFile(const SiteOfHeld& site, HeldFile* held, FileNumber* number,
                 CopiedPart* copied);

/// LogSite::RecordHeldCopy for the held file `held`, open as `number`, of
/// the log `log_identity`.
int RecordHeldFileCopy(const HeldFile& held, const FileIdentity& log_identity,
                       FileNumber number, const CopiedPart& copied);

/// LogSite::RemoveHeld for `held`.
int RemoveHeldFile(HeldFile* held);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_HELD_LOG_POSIX_H_
