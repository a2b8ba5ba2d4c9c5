#include "platform/posix/error_map.h"

#include <errno.h>

#include <cstring>
#include <string>
#include <utility>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"

namespace velkor::host::posix {
namespace {

using Op = FileOperation;

}  // namespace

static int NumberForErrno(FileOperation op, int error_number) {
  if (op == Op::kWritableCheck) {
    if (error_number == EROFS) return kPermissionDenied;
    if (error_number == EACCES || error_number == EPERM)
      return kPathFileAccessError;
    return kNoError;
  }
  switch (error_number) {
    case ENOENT:
      // The name look-up reports a missing directory before any call is
      // made. An open that creates a missing file can then only meet a
      // directory that vanished; every other operation met a missing file.
      if (IsCreate(op) || op == Op::kOpenSharedRead ||
          op == Op::kOpenAppend || op == Op::kOpenWriteTruncate)
        return kPathNotFound;
      if (OnOpenFile(op)) return OtherRefusal(op);
      return kFileNotFound;
    case ENOTDIR:
      return kPathNotFound;
    case EACCES:
    case EPERM:
      return kPathFileAccessError;
    case EMFILE:
    case ENFILE:
      return kTooManyFiles;
    case ENOSPC:
    case EDQUOT:
      if (IsCreate(op)) return kTooManyFiles;  // no room for a new entry
      if (WritesData(op)) return kDiskFull;
      return OtherRefusal(op);
    case EFBIG:
      if (WritesData(op)) return kDiskFull;
      return OtherRefusal(op);
    case EIO:
      return kDeviceIoError;
    case ENAMETOOLONG:
    case ELOOP:
      return kBadFileName;
    case EXDEV:
      if (op == Op::kRename || op == Op::kReplace) return kRenameAcrossDisks;
      return OtherRefusal(op);
    case EEXIST:
    case ENOTEMPTY:
      // The one way a rename is refused because of its new name.
      if (op == Op::kRename) return kFileAlreadyExists;
      return OtherRefusal(op);
    case EROFS:
    case ETXTBSY:
    case EAGAIN:
#if EWOULDBLOCK != EAGAIN
    case EWOULDBLOCK:
#endif
      // A write-protected disk, or a lock or sharing violation.
      return kPermissionDenied;
    case EISDIR:
    case ENXIO:
    case ENODEV:
    case EOPNOTSUPP:
      // Something that is no regular file: a directory, a FIFO without a
      // reader, a device, a socket.
      if (IsOpen(op)) return kPathFileAccessError;
      return OtherRefusal(op);
    case EBADF:
      if (OnOpenFile(op)) return kBadFileNameOrNumber;
      return OtherRefusal(op);
    case EINVAL:
      if (op == Op::kSeek) return kBadRecordNumber;
      return OtherRefusal(op);
    default:
      return OtherRefusal(op);
  }
}

int MapErrno(FileOperation op, int error_number) {
  const int number = NumberForErrno(op, error_number);
  NoteFailureCause(number, FailureCause{error_number, {}});
  return number;
}

int FailWithReason(int number, std::string reason) {
  NoteFailureCause(number, FailureCause{0, std::move(reason)});
  return number;
}

int MapNoFollowOpenErrno(FileOperation op, int error_number) {
  if (error_number == ELOOP) {
    // A link where a file was wanted: not the failure ELOOP's words name.
    NoteFailureCause(kPathFileAccessError, FailureCause{});
    return kPathFileAccessError;
  }
  return MapErrno(op, error_number);
}

}  // namespace velkor::host::posix

namespace velkor::host {

std::string HostCodeWords(int64_t host_code) {
  if (host_code == 0) return "";
  return std::strerror(static_cast<int>(host_code));
}

}  // namespace velkor::host
