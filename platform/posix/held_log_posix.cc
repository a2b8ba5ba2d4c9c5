// The old log after the swap: followed until its writers let go, and kept
// under the log's name and ".held" while they do not; and the held file
// of an earlier run, copied back into the log and removed (which files at
// that name are taken for such a one: see OpenHeldFile).
#include "platform/posix/held_log_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <time.h>

#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/open_files.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

int64_t NowMs() {
  struct timespec now {};
  sys::ClockGetTime(CLOCK_MONOTONIC, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1'000'000;
}

// Whether another program waits to open the file whose write lease this
// program holds on `fd`: the kernel then reports the lease it is to be
// lowered to, no longer the write lease.
bool LeaseBroken(int fd) {
#if defined(F_GETLEASE)
  return sys::Fcntl(fd, F_GETLEASE, 0) != F_WRLCK;
#else
  (void)fd;
  return true;
#endif
}

}  // namespace

void PauseUs(long microseconds) {
  struct timespec wait = {microseconds / 1'000'000, (microseconds % 1'000'000) * 1000L};
  // Sleeps the rest of the time when a signal cuts it short.
  while (sys::NanoSleep(&wait, &wait) != 0 && errno == EINTR) {
  }
}

bool HoldOpensOff(int fd) {
#if defined(F_SETLEASE)
  return sys::Fcntl(fd, F_SETLEASE, F_WRLCK) == 0;
#else
  (void)fd;
  return false;
#endif
}

void LetOpensIn(int fd) {
#if defined(F_SETLEASE)
  sys::Fcntl(fd, F_SETLEASE, F_UNLCK);
#else
  (void)fd;
#endif
}

int UnlinkIfStill(int dir_fd, const std::string& entry, const FileIdentity& identity) {
  struct stat now;
  if (sys::FStatAt(dir_fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0)
    return errno == ENOENT ? static_cast<int>(kNoError) : ErrnoStatus(FileOperation::kDelete);
  if (!(IdentityOf(now) == identity)) return kNoError;  // someone else's now
  if (sys::UnlinkAt(dir_fd, entry.c_str(), 0) != 0 && errno != ENOENT)
    return ErrnoStatus(FileOperation::kDelete);
  return kNoError;
}

namespace {

int Refuse(const std::string& why) {
  return FailWithReason(kPermissionDenied, "it " + why);
}

}  // namespace

bool WriteHeldRecord(int fd, const HeldRecord& record) {
  char text[96];
  const int length =
      snprintf(text, sizeof text, "%lld %llu %llu %d", static_cast<long long>(record.part.bytes),
               static_cast<unsigned long long>(record.new_log.device),
               static_cast<unsigned long long>(record.new_log.inode), record.part.after_cr ? 1 : 0);
  if (length <= 0 || static_cast<size_t>(length) >= sizeof text) return false;
  return sys::FSetXattr(fd, kCopiedRecord, text, static_cast<size_t>(length), 0) == 0;
}

bool ReadHeldRecord(int fd, HeldRecord* record) {
  char text[96];
  const ssize_t length = sys::FGetXattr(fd, kCopiedRecord, text, sizeof text - 1);
  if (length <= 0) return false;
  text[length] = '\0';
  long long bytes = -1;
  unsigned long long device = 0;
  unsigned long long inode = 0;
  int after_cr = -1;
  int used = 0;
  if (sscanf(text, "%lld %llu %llu %d%n", &bytes, &device, &inode, &after_cr, &used) != 4 ||
      used != length || bytes < 0 || (after_cr != 0 && after_cr != 1))
    return false;
  record->part.bytes = bytes;
  record->part.after_cr = after_cr == 1;
  record->new_log = FileIdentity{device, inode};
  return true;
}

void ClearHeldRecord(int fd) { sys::FRemoveXattr(fd, kCopiedRecord); }

bool NobodyWrites(int fd, const FileIdentity& identity, std::vector<Writer>* writers) {
  if (writers != nullptr) writers->clear();
  const LeaseAnswer answer = NoWriterByLease(fd);
  if (answer == LeaseAnswer::kNoWriter) return true;
  // A writer the kernel counts is named only when a caller asks for it:
  // the follow looks every few milliseconds.
  if (answer == LeaseAnswer::kWriter && writers == nullptr) return false;
  std::vector<Writer> seen_writers;
  const WritersSeen seen = WritersOf(identity, &seen_writers);
  if (writers != nullptr) *writers = seen_writers;
  return answer == LeaseAnswer::kCannotTell && seen == WritersSeen::kAll && seen_writers.empty();
}

bool FollowOldLog(int old_fd, const FileIdentity& old_identity, int new_fd, bool lease_held,
                  int64_t wait_ms, const std::function<CopiedPart()>& copy_late,
                  HeldRecord* record, std::vector<Writer>* writers, bool* copy_stopped) {
  const int64_t deadline = NowMs() + (wait_ms > 0 ? wait_ms : 0);
  bool recorded = true;
  bool stopped = false;
  auto copy = [&] {
    const CopiedPart part = copy_late();
    stopped = part.stopped;
    if (part.bytes == record->part.bytes && part.after_cr == record->part.after_cr) return;
    // After the copy, never before: a run ended in between doubles a
    // stretch at worst, and loses none.
    record->part = part;
    recorded = WriteHeldRecord(old_fd, *record);
  };
  bool gone = false;
  for (int look = 0;; ++look) {
    copy();
    if (lease_held && LeaseBroken(new_fd)) {
      copy();
      LetOpensIn(new_fd);
      lease_held = false;
    }
    if (stopped) break;
    if (NobodyWrites(old_fd, old_identity, nullptr)) {
      gone = true;
      break;
    }
    if (NowMs() >= deadline) break;
    // Often at first, when a late entry is most likely; then less often.
    PauseUs(look < 500 ? 2'000 : 20'000);
  }
  copy();
  if (lease_held) LetOpensIn(new_fd);
  *copy_stopped = stopped;
  if (stopped) gone = false;
  if (!gone) {
    NobodyWrites(old_fd, old_identity, writers);
    // A record that could not be brought up to date would make a later run
    // copy a stretch twice: none is better (that run then leaves the old
    // log alone and says so).
    if (!recorded && !WriteHeldRecord(old_fd, *record)) ClearHeldRecord(old_fd);
  }
  return gone;
}

int OpenHeldFile(const SiteOfHeld& site, HeldFile* held, FileNumber* number,
                 CopiedPart* copied) {
  *held = HeldFile{};
  *number = 0;
  const int dir = site.dir_fd;
  const std::string entry = HeldEntry(site.log_entry);
  struct stat info;
  if (sys::FStatAt(dir, entry.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ErrnoStatus(FileOperation::kOpenTextRead);
    // None: a record that a run ended before its swap left on the log goes.
    ClearHeldRecord(site.log_fd);
    return kFileNotFound;
  }
  struct stat log_info;
  if (sys::FStat(site.log_fd, &log_info) != 0) return ErrnoStatus(FileOperation::kStat);
  if (!S_ISREG(info.st_mode)) return Refuse("is no regular file");
  if (IdentityOf(info) == site.log_identity) {
    // A second name of the log itself.
    if (int status = UnlinkIfStill(dir, entry, site.log_identity)) return status;
    ClearHeldRecord(site.log_fd);
    return kFileNotFound;
  }
  if (info.st_uid != log_info.st_uid || info.st_nlink != 1)
    return Refuse("is not a file that an earlier run left");
  const int fd =
      sys::OpenAt(dir, entry.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return kFileNotFound;
    if (errno == EWOULDBLOCK || errno == EAGAIN) return Refuse("is held by another program");
    return ErrnoStatus(FileOperation::kOpenTextRead);
  }
  struct stat opened;
  if (sys::FStat(fd, &opened) != 0 || !(IdentityOf(opened) == IdentityOf(info))) {
    sys::Close(fd);
    return Refuse("changed while it was looked at");
  }
  const FileIdentity identity = IdentityOf(opened);
  std::vector<Writer> writers;
  if (!NobodyWrites(fd, identity, &writers)) {
    sys::Close(fd);
    std::string why = "is still written to";
    if (!writers.empty()) why += " by " + DescribeWriter(writers[0]);
    return Refuse(why);
  }
  HeldRecord record;
  if (!ReadHeldRecord(fd, &record)) {
    HeldRecord log_record;
    sys::Close(fd);
    if (ReadHeldRecord(site.log_fd, &log_record) && log_record.new_log == identity) {
      // The trimmed copy of a run ended right before its swap.
      if (int status = UnlinkIfStill(dir, entry, identity)) return status;
      ClearHeldRecord(site.log_fd);
      return kFileNotFound;
    }
    return Refuse("does not record how much of it the log holds");
  }
  if (!(record.new_log == site.log_identity) || record.part.bytes > opened.st_size) {
    sys::Close(fd);
    return Refuse("is not the old file of this log");
  }
  if (sys::LSeek(fd, record.part.bytes, SEEK_SET) < 0) {
    const int status = ErrnoStatus(FileOperation::kSeek);
    sys::Close(fd);
    return status;
  }
  if (int status = TakeOpenedFile(fd, OpenKind::kTextRead, number)) return status;
  held->dir_fd = dir;
  held->entry = entry;
  held->identity = identity;
  held->open = true;
  *copied = record.part;
  return kNoError;
}

int RecordHeldFileCopy(const HeldFile& held, const FileIdentity& log_identity,
                       FileNumber number, const CopiedPart& copied) {
  if (!held.open) return kFileNotFound;
  int status = kNoError;
  const int fd = DescriptorOf(number, &status);
  if (fd < 0) return status;
  HeldRecord record;
  record.part = copied;
  record.new_log = log_identity;
  if (WriteHeldRecord(fd, record) || WriteHeldRecord(fd, record)) return kNoError;
  status = ErrnoStatus(FileOperation::kWrite);
  // An old record would make the next run copy the stretch again: none
  // makes it leave the held file alone instead.
  ClearHeldRecord(fd);
  return status;
}

int RemoveHeldFile(HeldFile* held) {
  if (!held->open) return kFileNotFound;
  held->open = false;
  return UnlinkIfStill(held->dir_fd, held->entry, held->identity);
}

}  // namespace velkor::host::posix
