// The archive, found once and held: walked to as the log is, made new or
// opened for appending without following links, and locked while this run
// adds to it.
#include "platform/archive_file.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/posix/file_attributes_posix.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/log_site_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host {
namespace posix {
namespace {

// How long an archive that another run holds locked is waited for: a
// lock that outlasts it (anyone who may open the file can take one) ends
// the run rather than stalling it.

struct Archive {
  int fd = -1;
  int dir_fd = -1;  // the directory it lies in: readable, or O_PATH
  int turn_fd = -1;  // the archive's turn, where this run has it
  std::string entry;
  FileIdentity identity;
  bool made = false;  // this run made it
};

Archive& TheArchive() {
  static Archive archive;
  return archive;
}

void CloseIfOpen(int* fd) {
  if (*fd >= 0) sys::Close(*fd);
  *fd = -1;
}

// Removes the entry `entry` of `dir_fd` while it is still the file `made`.
void RemoveIfStill(int dir_fd, const std::string& entry, const FileIdentity& made) {
  struct stat now;
  if (sys::FStatAt(dir_fd, entry.c_str(), &now, AT_SYMLINK_NOFOLLOW) == 0 &&
      IdentityOf(now) == made)
    sys::UnlinkAt(dir_fd, entry.c_str(), 0);
}

// Gives the new archive `fd` the log's owner, group and permission bits
// (never set-id or sticky bits), then its access ACL and other attributes
// (from the log's descriptor `log_fd`): whoever may read the log may read
// what was dropped from it, and nobody else.
int AdoptFromLog(int fd, int log_fd, const struct stat& log) {
  struct stat made;
  if (sys::FStat(fd, &made) != 0) return ErrnoStatus(FileOperation::kStat);
  if ((made.st_uid != log.st_uid || made.st_gid != log.st_gid) &&
      sys::FChown(fd, log.st_uid, log.st_gid) != 0)
    return errno == EPERM ? static_cast<int>(kPermissionDenied)
                          : ErrnoStatus(FileOperation::kCreate);
  if (sys::FChmod(fd, log.st_mode & 0777) != 0)
    return ErrnoStatus(FileOperation::kCreate);
  return CopyFileAttributes(log_fd, fd);
}

// Whether this run may add to the existing archive described by `info`.
int CheckExisting(const struct stat& info, const struct stat& log) {
  if (!S_ISREG(info.st_mode)) return kPathFileAccessError;
  const FileIdentity identity = IdentityOf(info);
  // The log itself, a second name of it or the temporary file would lose
  // the lines with it.
  if (identity == IdentityOf(log) || IsLiveSiteFile(identity) ||
      HeldOpenByProgram(identity))
    return kPathFileAccessError;
  // A second name could make it somebody else's file under a name of ours.
  if (info.st_nlink != 1) return kPathFileAccessError;
  const uid_t me = sys::GetEuid();
  if (info.st_uid == me) return kNoError;
  if (me == 0 && info.st_uid == log.st_uid) return kNoError;
  return kPermissionDenied;
}

// Runs that add to one archive from logs in different directories take
// the archive's turn, as runs on one directory take the directory's: only a
// run that may write the archive (root or its owner) is waited for, so that
// nothing another user holds can stall a run or make it fail.
int TakeArchiveTurn(Archive& archive) {
  struct stat info;
  if (sys::FStat(archive.fd, &info) != 0) return ErrnoStatus(FileOperation::kStat);
  return TakeTurn(info, info.st_uid, &archive.turn_fd) == Turn::kBusy
             ? static_cast<int>(kPermissionDenied)
             : static_cast<int>(kNoError);
}

// Opens the last entry of the walk, made new when it is missing. 1 when it
// changed under the open (look again).
int OpenEntry(const Walk& walk, const struct stat* info, bool missing, int log_fd,
              const struct stat& log, Archive* archive) {
  const std::string& entry = walk.rest.front();
  int dir_fd = sys::OpenAt(walk.dir_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) dir_fd = sys::OpenAt(walk.dir_fd, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (dir_fd < 0) return ErrnoStatus(FileOperation::kOpenAppend);
  const int flags = O_RDWR | O_APPEND | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
  if (missing) {
    const int fd = sys::OpenAt(dir_fd, entry.c_str(), flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0) {
      const int error = errno;
      sys::Close(dir_fd);
      if (error == EEXIST) return 1;  // made meanwhile: look at it
      return MapErrno(FileOperation::kCreate, error);
    }
    struct stat made;
    // A second look where the first one failed: without its identity the
    // file could not be told from a stranger's, and would have to stay.
    if (sys::FStat(fd, &made) != 0 && sys::FStat(fd, &made) != 0) {
      const int status = ErrnoStatus(FileOperation::kCreate);
      sys::Close(fd);
      sys::Close(dir_fd);
      return status;
    }
    archive->identity = IdentityOf(made);
    if (int status = AdoptFromLog(fd, log_fd, log)) {
      RemoveIfStill(dir_fd, entry, archive->identity);
      sys::Close(fd);
      sys::Close(dir_fd);
      return status;
    }
    archive->fd = fd;
    archive->made = true;
  } else {
    // A file without write bits is kept from writing, by root too, as the
    // log is.
    int refused = CheckExisting(*info, log);
    if (refused == kNoError) refused = CheckWritable(dir_fd, entry, *info);
    if (refused) {
      sys::Close(dir_fd);
      return refused;
    }
    const int fd = sys::OpenAt(dir_fd, entry.c_str(), flags);
    if (fd < 0) {
      const int error = errno;
      sys::Close(dir_fd);
      if (error == ELOOP || error == ENOENT) return 1;
      return MapErrno(FileOperation::kOpenAppend, error);
    }
    // The file opened is the one that counts, whatever the name held
    // before.
    struct stat opened;
    refused = sys::FStat(fd, &opened) != 0 ? ErrnoStatus(FileOperation::kStat)
                                           : CheckExisting(opened, log);
    if (refused) {
      sys::Close(fd);
      sys::Close(dir_fd);
      return refused;
    }
    archive->fd = fd;
    archive->identity = IdentityOf(opened);
    archive->made = false;
  }
  archive->dir_fd = dir_fd;
  archive->entry = entry;
  return kNoError;
}

}  // namespace
}  // namespace posix

using posix::ErrnoStatus;
using posix::FileOperation;

std::tm LocalTimeNow() {
  std::tm local{};
  struct timespec now;
  if (posix::sys::ClockGetTime(CLOCK_REALTIME, &now) == 0)
    posix::sys::LocalTime(&now.tv_sec, &local);
  return local;
}

int OpenArchive(std::string_view path, int64_t* length) {
  namespace sys = posix::sys;
  CloseArchive(true);
  *length = 0;
  if (path.empty() || path.find('\0') != std::string_view::npos) return kBadFileName;
  const int log_fd = posix::LiveSiteLogDescriptor();
  struct stat log;
  if (log_fd < 0) return kBadFileNameOrNumber;
  if (sys::FStat(log_fd, &log) != 0) return ErrnoStatus(FileOperation::kStat);

  posix::Archive& archive = posix::TheArchive();
  posix::Walk walk;
  int status = posix::StartWalk(std::string(path), &walk);
  while (status == kNoError) {
    struct stat info;
    bool missing = false;
    status = posix::WalkToLastEntry(walk, &info, &missing);
    if (status != kNoError) break;
    status = posix::OpenEntry(walk, &info, missing, log_fd, log, &archive);
    if (status == 1) status = kNoError;  // changed under the open: again
    else break;
  }
  posix::CloseIfOpen(&walk.dir_fd);
  if (status != kNoError) return status;
  // A file made here goes again when it cannot be used.
  if (int locked = posix::TakeArchiveTurn(archive)) {
    CloseArchive(false);
    return locked;
  }
  struct stat info;
  if (sys::FStat(archive.fd, &info) != 0) {
    status = ErrnoStatus(FileOperation::kStat);
    CloseArchive(false);
    return status;
  }
  *length = info.st_size;
  return kNoError;
}

int ReadArchiveAt(int64_t offset, char* into, size_t count, size_t* got) {
  *got = 0;
  const posix::Archive& archive = posix::TheArchive();
  if (archive.fd < 0) return kBadFileNameOrNumber;
  while (*got < count) {
    const ssize_t n = posix::sys::PRead(archive.fd, into + *got, count - *got,
                                        static_cast<off_t>(offset) +
                                            static_cast<off_t>(*got));
    if (n < 0) return ErrnoStatus(FileOperation::kRead);
    if (n == 0) break;
    *got += static_cast<size_t>(n);
  }
  return kNoError;
}

int AppendToArchive(const char* data, size_t count) {
  const posix::Archive& archive = posix::TheArchive();
  if (archive.fd < 0) return kBadFileNameOrNumber;
  while (count > 0) {
    const ssize_t n = posix::sys::Write(archive.fd, data, count);
    if (n < 0) return ErrnoStatus(FileOperation::kWrite);
    if (n == 0) return kDiskFull;
    data += n;
    count -= static_cast<size_t>(n);
  }
  return kNoError;
}

int CutArchiveBack(int64_t length) {
  const posix::Archive& archive = posix::TheArchive();
  if (archive.fd < 0) return kBadFileNameOrNumber;
  if (posix::sys::FTruncate(archive.fd, static_cast<off_t>(length)) != 0)
    return ErrnoStatus(FileOperation::kWrite);
  return kNoError;
}

int SyncArchive() {
  const posix::Archive& archive = posix::TheArchive();
  if (archive.fd < 0) return kBadFileNameOrNumber;
  if (posix::sys::FSync(archive.fd) != 0) return ErrnoStatus(FileOperation::kSync);
  // A new file's name is only durable with its directory.
  if (archive.made && posix::sys::FSync(archive.dir_fd) != 0)
    return ErrnoStatus(FileOperation::kSync);
  return kNoError;
}

void CloseArchive(bool keep) {
  posix::Archive& archive = posix::TheArchive();
  if (archive.fd >= 0 && !keep && archive.made)
    posix::RemoveIfStill(archive.dir_fd, archive.entry, archive.identity);
  posix::CloseIfOpen(&archive.fd);
  posix::CloseIfOpen(&archive.dir_fd);
  posix::CloseIfOpen(&archive.turn_fd);
  archive = posix::Archive{};
}

}  // namespace velkor::host
