#include "platform/posix/file_attributes_posix.h"

#include <errno.h>
#include <linux/fs.h>
#include <sys/types.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/posix/error_map.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/held_log_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

constexpr char kAccessAcl[] = "system.posix_acl_access";
constexpr char kCapabilities[] = "security.capability";

// The inode flags that chattr sets and that go with the file's content and
// use: all of them but append-only and immutable (a log that has either
// cannot be replaced anyway, and the new one must still take the entries
// that come while it is put in place) and those the file system itself
// keeps (extents, inline data, encryption, verity and the like).
constexpr int kCopiedFlags = FS_SECRM_FL | FS_UNRM_FL | FS_COMPR_FL | FS_SYNC_FL |
                             FS_NODUMP_FL | FS_NOATIME_FL | FS_NOCOMP_FL |
                             FS_JOURNAL_DATA_FL | FS_NOTAIL_FL | FS_DIRSYNC_FL |
                             FS_TOPDIR_FL | FS_NOCOW_FL | FS_DAX_FL | FS_PROJINHERIT_FL;

// Attribute lists and values change while they are read only when someone
// else changes them at that moment: a few tries, then a refusal.
constexpr int kReadTries = 8;

// What a refusal names: "its access ACL" or "its extended attribute NAME".
std::string Naming(const std::string& name) {
  return name == kAccessAcl ? "its access ACL" : "its extended attribute " + name;
}

// The host's refusal (errno) to give the new log `what`, with a reason that
// names it.
int Refused(const std::string& what) {
  const int error = errno;
  return FailWithReason(MapErrno(FileOperation::kReplace, error),
                        what + " cannot be kept: " + std::strerror(error));
}

// True where the file system has no extended attributes (or no inode
// flags) at all: then the file has none.
bool NoneOnThisFileSystem(int error) {
  return error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == ENOSYS;
}

// Reads through `call(buffer, size)`, which answers as flistxattr and
// fgetxattr do: the size needed when asked with size 0, ERANGE when the
// buffer is too small. Returns 0, or -1 with errno set.
template <typename Call>
int ReadSized(Call call, std::string* into) {
  for (int attempt = 0; attempt < kReadTries; ++attempt) {
    const ssize_t needed = call(nullptr, 0);
    if (needed < 0) return -1;
    into->resize(static_cast<size_t>(needed));
    if (needed == 0) return 0;
    const ssize_t got = call(into->data(), into->size());
    if (got >= 0) {
      into->resize(static_cast<size_t>(got));
      return 0;
    }
    if (errno != ERANGE) return -1;
  }
  errno = ERANGE;
  return -1;
}

// The names of every extended attribute of `fd` that this process can
// see, sorted. Returns 0 or the host's refusal.
int ReadNames(int fd, std::vector<std::string>* names) {
  names->clear();
  std::string list;
  if (ReadSized([fd](char* buffer, size_t size) { return sys::FListXattr(fd, buffer, size); },
                &list) != 0) {
    if (NoneOnThisFileSystem(errno)) return kNoError;
    return ErrnoStatus(FileOperation::kStat);
  }
  for (size_t at = 0; at < list.size();) {
    const size_t end = std::min(list.find('\0', at), list.size());
    // The record of a held old log (held_log_posix.h) is the old log's
    // alone: a new log never carries it.
    if (end > at && list.compare(at, end - at, kCopiedRecord) != 0)
      names->push_back(list.substr(at, end - at));
    at = end + 1;
  }
  std::sort(names->begin(), names->end());
  return kNoError;
}

// The value of `name` of `fd`; *present false when the file has none.
int ReadValue(int fd, const std::string& name, std::string* value, bool* present) {
  *present = true;
  const char* text = name.c_str();
  if (ReadSized([fd, text](char* buffer, size_t size) {
        return sys::FGetXattr(fd, text, buffer, size);
      },
                value) == 0)
    return kNoError;
  value->clear();
  *present = false;
  if (errno == ENODATA) return kNoError;
  return ErrnoStatus(FileOperation::kStat);
}

// Gives `name` of `to_fd` the value it has on `from_fd`, or removes it
// where `from_fd` has none, and checks that it reads back so. One value of
// each file is held at a time (64 KiB at most), however many there are.
int Give(int from_fd, int to_fd, const std::string& name) {
  std::string wanted;
  std::string now;
  bool wanted_present = false;
  bool now_present = false;
  if (int status = ReadValue(from_fd, name, &wanted, &wanted_present)) return status;
  if (int status = ReadValue(to_fd, name, &now, &now_present)) return status;
  if (now_present == wanted_present && now == wanted) return kNoError;
  if (!wanted_present) {
    if (sys::FRemoveXattr(to_fd, name.c_str()) != 0 && errno != ENODATA)
      return Refused(Naming(name));
  } else if (sys::FSetXattr(to_fd, name.c_str(), wanted.data(), wanted.size(), 0) != 0) {
    return Refused(Naming(name));
  }
  // A file system may take an attribute and keep something else.
  if (int status = ReadValue(to_fd, name, &now, &now_present)) return status;
  if (now_present == wanted_present && now == wanted) return kNoError;
  return FailWithReason(kPermissionDenied, Naming(name) + " cannot be kept");
}

int CopyAttributes(int from_fd, int to_fd) {
  std::vector<std::string> from;
  std::vector<std::string> to;
  if (int status = ReadNames(from_fd, &from)) return status;
  if (std::binary_search(from.begin(), from.end(), kCapabilities))
    return FailWithReason(kPermissionDenied,
                          "its file capabilities cannot be kept (a write takes them away)");
  if (int status = ReadNames(to_fd, &to)) return status;
  std::vector<std::string> names;
  std::set_union(from.begin(), from.end(), to.begin(), to.end(), std::back_inserter(names));
  for (const std::string& name : names) {
    if (name == kAccessAcl) continue;
    if (int status = Give(from_fd, to_fd, name)) return status;
  }
  if (int status = Give(from_fd, to_fd, kAccessAcl)) return status;
  if (int status = ReadNames(to_fd, &to)) return status;
  if (to == from) return kNoError;
  return FailWithReason(kPermissionDenied, "its extended attributes cannot be kept");
}

int CopyFlags(int from_fd, int to_fd) {
  int from = 0;
  if (sys::IoctlInodeFlags(from_fd, FS_IOC_GETFLAGS, &from) != 0) {
    if (NoneOnThisFileSystem(errno) || errno == EINVAL) return kNoError;
    return ErrnoStatus(FileOperation::kStat);
  }
  int to = 0;
  if (sys::IoctlInodeFlags(to_fd, FS_IOC_GETFLAGS, &to) != 0)
    return (from & kCopiedFlags) == 0 ? static_cast<int>(kNoError)
                                      : ErrnoStatus(FileOperation::kStat);
  if ((to & kCopiedFlags) == (from & kCopiedFlags)) return kNoError;
  int wanted = (to & ~kCopiedFlags) | (from & kCopiedFlags);
  if (sys::IoctlInodeFlags(to_fd, FS_IOC_SETFLAGS, &wanted) != 0)
    return Refused("its inode flags");
  if (sys::IoctlInodeFlags(to_fd, FS_IOC_GETFLAGS, &to) != 0)
    return ErrnoStatus(FileOperation::kStat);
  if ((to & kCopiedFlags) == (from & kCopiedFlags)) return kNoError;
  return FailWithReason(kPermissionDenied, "its inode flags cannot be kept");
}

}  // namespace

int CopyFileAttributes(int from_fd, int to_fd) {
  if (int status = CopyAttributes(from_fd, to_fd)) return status;
  return CopyFlags(from_fd, to_fd);
}

}  // namespace velkor::host::posix
