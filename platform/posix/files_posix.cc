// The POSIX host's files: the calls on a descriptor that the open-file
// layer (platform/open_files.h) is built on. The log site opens them.
#include "platform/posix/files_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

#include "errors/error_numbers.h"
#include "platform/open_files.h"
#include "platform/posix/syscalls.h"

namespace velkor::host {
namespace posix {

int ErrnoStatus(FileOperation operation) { return MapErrno(operation, errno); }

FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev),
                      static_cast<uint64_t>(info.st_ino)};
}

std::string ProtectionOf(int dir_fd, const char* name) {
  struct statx attributes;
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  // Only to tell the reason of a refusal already met, so straight to the
  // host rather than through the table of calls.
  if (::statx(dir_fd, name, flags, 0, &attributes) != 0) return "";
  const uint64_t known = attributes.stx_attributes_mask;
  const uint64_t set = attributes.stx_attributes & known;
  if ((set & STATX_ATTR_IMMUTABLE) != 0) return "immutable (chattr +i)";
  if ((set & STATX_ATTR_APPEND) != 0) return "append-only (chattr +a)";
  return "";
}

int CheckWritable(int dir_fd, const std::string& name, const struct stat& info) {
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return kPathFileAccessError;
  if (sys::FAccessAt(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    const int status = MapErrno(FileOperation::kWritableCheck, error);
    if (status == kNoError) return status;
    const std::string protection = ProtectionOf(dir_fd, name.c_str());
    if (!protection.empty()) return FailWithReason(status, protection);
    const uid_t user = sys::GetEuid();
    if (error == EACCES && user != 0 && user != info.st_uid)
      return FailWithReason(status, kNotTheOwner);
    return status;
  }
  return kNoError;
}

// O_APPEND for the extend open: other programs may append to the same
// file meanwhile (a log), and every write must land after theirs, never
// over them.
int AccessOf(OpenKind kind) {
  switch (kind) {
    case OpenKind::kTextRead:
    case OpenKind::kSharedRead:
      break;
    case OpenKind::kAppend:
      return O_RDWR;
    case OpenKind::kExtend:
      return O_WRONLY | O_APPEND;
  }
  return O_RDONLY;
}

namespace {

int FdOf(HostHandle handle) { return static_cast<int>(handle); }


HandleDescription DescriptionOf(const struct stat& info) {
  HandleDescription description;
  description.identity = IdentityOf(info);
  description.length = info.st_size;
  description.regular = S_ISREG(info.st_mode);
  return description;
}


// The calls on a descriptor.

int Read(HostHandle handle, char* into, size_t count, size_t* got) {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = sys::Read(FdOf(handle), into + filled, count - filled);
    if (n < 0) return ErrnoStatus(FileOperation::kRead);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  *got = filled;
  return kNoError;
}

int ReadAt(HostHandle handle, char* into, size_t count, int64_t offset, size_t* got) {
  size_t filled = 0;
  while (filled < count) {
    const ssize_t n = sys::PRead(FdOf(handle), into + filled, count - filled,
                                 offset + static_cast<int64_t>(filled));
    if (n < 0) return ErrnoStatus(FileOperation::kRead);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  *got = filled;
  return kNoError;
}

int Write(HostHandle handle, const char* data, size_t count, size_t* written) {
  const ssize_t n = sys::Write(FdOf(handle), data, count);
  if (n < 0) return ErrnoStatus(FileOperation::kWrite);
  *written = static_cast<size_t>(n);
  return kNoError;
}

int Seek(HostHandle handle, int64_t offset, SeekFrom from) {
  const int whence = from == SeekFrom::kStart ? SEEK_SET
                     : from == SeekFrom::kEnd ? SEEK_END
                                              : SEEK_CUR;
  if (sys::LSeek(FdOf(handle), offset, whence) < 0) return ErrnoStatus(FileOperation::kSeek);
  return kNoError;
}

int Sync(HostHandle handle) {
  if (sys::FSync(FdOf(handle)) != 0) return ErrnoStatus(FileOperation::kSync);
  return kNoError;
}

int Close(HostHandle handle) {
  if (sys::Close(FdOf(handle)) != 0) return ErrnoStatus(FileOperation::kClose);
  return kNoError;
}

int Describe(HostHandle handle, FileOperation operation, HandleDescription* description) {
  struct stat info;
  if (sys::FStat(FdOf(handle), &info) != 0) return ErrnoStatus(operation);
  *description = DescriptionOf(info);
  return kNoError;
}

int FindDataIn(HostHandle handle, int64_t at, int64_t* data_start, int64_t* data_end) {
  const int fd = FdOf(handle);
  struct stat info;
  if (sys::FStat(fd, &info) != 0) return ErrnoStatus(FileOperation::kRead);
  const int64_t length = info.st_size;
  *data_start = std::min(at, length);
  *data_end = length;
  if (at >= length) return kNoError;
  // The looks move the descriptor's position, which reads of every kind
  // but the shared one go on from: it is put back after them.
  const off_t position = sys::LSeek(fd, 0, SEEK_CUR);
  if (position < 0) return ErrnoStatus(FileOperation::kSeek);
  const off_t data = sys::LSeek(fd, static_cast<off_t>(at), SEEK_DATA);
  int status = kNoError;
  if (data >= 0) {
    *data_start = std::min<int64_t>(data, length);
    const off_t hole = sys::LSeek(fd, data, SEEK_HOLE);
    // A hole that cannot be found: the rest is data as far as anyone knows.
    if (hole >= 0) *data_end = std::clamp<int64_t>(hole, *data_start, length);
  } else if (errno == ENXIO) {
    *data_start = length;  // nothing but a hole up to the end
  }
  // Any other failure (a file system without holes) leaves all as data.
  if (sys::LSeek(fd, position, SEEK_SET) < 0) status = ErrnoStatus(FileOperation::kSeek);
  return status;
}

int SetLength(HostHandle handle, int64_t length) {
  if (sys::FTruncate(FdOf(handle), static_cast<off_t>(length)) != 0)
    return ErrnoStatus(FileOperation::kWrite);
  return kNoError;
}

void Advise(HostHandle handle, Advice advice, int64_t offset, int64_t count) {
  // A hint only: its failure changes nothing.
  sys::FAdvise(FdOf(handle), static_cast<off_t>(offset), static_cast<off_t>(count),
               advice == Advice::kSequential ? POSIX_FADV_SEQUENTIAL : POSIX_FADV_WILLNEED);
}

constexpr HostFileMethods kMethods{&Read,  &ReadAt,   &Write,      &Seek,
                                   &Sync,  &Close,    &Describe,   &FindDataIn,
                                   &SetLength, &Advise};

}  // namespace

int DescriptorOf(FileNumber number, int* status) {
  HostHandle handle = kNoHandle;
  *status = HandleOf(number, &handle);
  return *status == kNoError ? FdOf(handle) : -1;
}

}  // namespace posix

const HostFileMethods& HostFiles() { return posix::kMethods; }


}  // namespace velkor::host
