#include "platform/posix/file_attributes_posix.h"

#include <errno.h>
#include <linux/fs.h>
#include <sys/types.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/posix/files_posix.h"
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

struct Attribute {
  std::string name;
  std::string value;
  bool operator==(const Attribute&) const = default;
};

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

// Every extended attribute of `fd` that this process can see, sorted by
// name. Returns 0 or the host's refusal.
int ReadAttributes(int fd, std::vector<Attribute>* attributes) {
  attributes->clear();
  std::string names;
  if (ReadSized([fd](char* buffer, size_t size) { return sys::FListXattr(fd, buffer, size); },
                &names) != 0) {
    if (NoneOnThisFileSystem(errno)) return kNoError;
    return ErrnoStatus(FileOperation::kStat);
  }
  size_t at = 0;
  while (at < names.size()) {
    const size_t end = std::min(names.find('\0', at), names.size());
    Attribute attribute{names.substr(at, end - at), {}};
    at = end + 1;
    if (attribute.name.empty()) continue;
    const char* name = attribute.name.c_str();
    if (ReadSized([fd, name](char* buffer, size_t size) {
          return sys::FGetXattr(fd, name, buffer, size);
        },
                  &attribute.value) != 0) {
      if (errno == ENODATA) continue;  // removed since the list was read
      return ErrnoStatus(FileOperation::kStat);
    }
    attributes->push_back(std::move(attribute));
  }
  std::sort(attributes->begin(), attributes->end(),
            [](const Attribute& a, const Attribute& b) { return a.name < b.name; });
  return kNoError;
}

const Attribute* Find(const std::vector<Attribute>& attributes, const std::string& name) {
  for (const Attribute& attribute : attributes)
    if (attribute.name == name) return &attribute;
  return nullptr;
}

// Sets `name` of `fd` to `wanted` (its value from the other file), or
// removes it when `wanted` is null; `now` is what it has.
int Give(int fd, const std::string& name, const Attribute* wanted, const Attribute* now) {
  if (wanted == nullptr) {
    if (now == nullptr) return kNoError;
    if (sys::FRemoveXattr(fd, name.c_str()) != 0 && errno != ENODATA)
      return ErrnoStatus(FileOperation::kReplace);
    return kNoError;
  }
  if (now != nullptr && now->value == wanted->value) return kNoError;
  if (sys::FSetXattr(fd, name.c_str(), wanted->value.data(), wanted->value.size(), 0) != 0)
    return ErrnoStatus(FileOperation::kReplace);
  return kNoError;
}

int CopyAttributes(int from_fd, int to_fd) {
  std::vector<Attribute> from;
  std::vector<Attribute> to;
  if (int status = ReadAttributes(from_fd, &from)) return status;
  if (Find(from, kCapabilities) != nullptr) return kPermissionDenied;
  if (int status = ReadAttributes(to_fd, &to)) return status;
  std::vector<std::string> names;
  for (const Attribute& attribute : from) names.push_back(attribute.name);
  for (const Attribute& attribute : to) names.push_back(attribute.name);
  std::sort(names.begin(), names.end());
  names.erase(std::unique(names.begin(), names.end()), names.end());
  for (const std::string& name : names) {
    if (name == kAccessAcl) continue;
    if (int status = Give(to_fd, name, Find(from, name), Find(to, name))) return status;
  }
  if (int status = Give(to_fd, kAccessAcl, Find(from, kAccessAcl), Find(to, kAccessAcl)))
    return status;
  // A file system may take an attribute and keep something else.
  if (int status = ReadAttributes(to_fd, &to)) return status;
  return to == from ? static_cast<int>(kNoError) : static_cast<int>(kPermissionDenied);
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
    return ErrnoStatus(FileOperation::kReplace);
  if (sys::IoctlInodeFlags(to_fd, FS_IOC_GETFLAGS, &to) != 0)
    return ErrnoStatus(FileOperation::kStat);
  return (to & kCopiedFlags) == (from & kCopiedFlags) ? static_cast<int>(kNoError)
                                                      : static_cast<int>(kPermissionDenied);
}

}  // namespace

int CopyFileAttributes(int from_fd, int to_fd) {
  if (int status = CopyAttributes(from_fd, to_fd)) return status;
  return CopyFlags(from_fd, to_fd);
}

}  // namespace velkor::host::posix
