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

namespace {
// The last failure turned into an error number, and the errno behind it.
// A reason of the layer's own replaces the errno's words.
int last_mapped_number = 0;
int last_mapped_errno = 0;
std::string last_own_reason;
}  // namespace

int MapErrno(FileOperation op, int error_number) {
  const int number = NumberForErrno(op, error_number);
  last_mapped_number = number;
  last_mapped_errno = error_number;
  last_own_reason.clear();
  return number;
}

int FailWithReason(int number, std::string reason) {
  last_mapped_number = number;
  last_mapped_errno = 0;
  last_own_reason = std::move(reason);
  return number;
}

int MapNoFollowOpenErrno(FileOperation op, int error_number) {
  if (error_number == ELOOP) return kPathFileAccessError;
  return MapErrno(op, error_number);
}

}  // namespace velkor::host::posix

namespace velkor::host {

void ForgetFailureReason() { posix::FailWithReason(0, ""); }

std::string FailureReason(int error_number) {
  if (error_number == 0 || error_number != posix::last_mapped_number) return "";
  if (!posix::last_own_reason.empty()) return posix::last_own_reason;
  if (posix::last_mapped_errno == 0) return "";
  return std::strerror(posix::last_mapped_errno);
}

}  // namespace velkor::host
