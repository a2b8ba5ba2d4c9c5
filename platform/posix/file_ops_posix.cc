// Operations on names rather than open files: delete, rename and identity.
#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/log_site_posix.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/syscalls.h"

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace velkor::host {
namespace posix {
namespace {

std::string JoinPath(const std::string& directory, const std::string& entry) {
  if (directory.empty() || directory == ".") return "./" + entry;
  if (directory.back() == '/') return directory + entry;
  return directory + "/" + entry;
}

int DeletePinned(const PinnedFile& pinned, bool remove);

// The delete, or with `remove` false only its checks. Each file that
// matches is checked (and deleted) in byte order; the first refusal stops
// the delete there.
int DeleteMatching(std::string_view name, bool remove) {
  if (const PinnedFile* pinned = FindPinned(name))
    return DeletePinned(*pinned, remove);
  HostName host;
  int status = ResolveHostName(name, NameUse::kDelete, &host);
  // A missing directory means that no file matches.
  if (status == kPathNotFound) return kFileNotFound;
  if (status != kNoError) return status;

  std::vector<std::string> candidates;
  if (host.has_wildcards) {
    for (const std::string& entry : ListDirectory(host.directory)) {
      if (MatchesWildcard(host.last, entry))
        candidates.push_back(JoinPath(host.directory, entry));
    }
  } else if (host.exists) {
    candidates.push_back(host.path);
  }

  bool matched = false;
  for (const std::string& path : candidates) {
    // Only regular files match; directories and devices are passed over.
    struct stat info;
    if (sys::Stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
      continue;
    matched = true;
    if (HeldOpenByProgram(IdentityOf(info))) return kFileAlreadyOpen;
    if (int refused = CheckWritable(AT_FDCWD, path, info)) return refused;
    // Nothing is removed by its path: each step of a path is looked up
    // anew, through whatever links and directories stand on it by then.
    // Only a pinned file is ever removed, through its held directory.
    if (remove) return kPathFileAccessError;
  }
  return matched ? kNoError : kFileNotFound;
}

// The delete of a pinned name, or with `remove` false only its checks:
// only while the name still denotes the pinned file, and never through a
// link.
int DeletePinned(const PinnedFile& pinned, bool remove) {
  struct stat info;
  if (sys::FStatAt(pinned.dir_fd, pinned.entry.c_str(), &info,
                   AT_SYMLINK_NOFOLLOW) != 0) {
    if (errno != ENOENT) return ErrnoStatus(FileOperation::kDelete);
    return pinned.is_temp ? static_cast<int>(kFileNotFound)
                          : FailWithReason(kFileNotFound, kLogMovedReason);
  }
  // Something else in its place is not ours to delete.
  if (!S_ISREG(info.st_mode) || !(IdentityOf(info) == pinned.identity))
    return pinned.is_temp ? static_cast<int>(kFileNotFound)
                          : FailWithReason(kFileNotFound, kLogMovedReason);
  if (HeldOpenByProgram(pinned.identity)) return kFileAlreadyOpen;
  if (int refused = CheckWritable(pinned.dir_fd, pinned.entry, info))
    return refused;
  if (!remove) return kNoError;
  if (sys::UnlinkAt(pinned.dir_fd, pinned.entry.c_str(), 0) != 0)
    return ErrnoStatus(FileOperation::kDelete);
  if (pinned.is_temp) UnpinTemp();
  return kNoError;
}

}  // namespace
}  // namespace posix

using posix::ErrnoStatus;
using posix::FileOperation;
using posix::HostName;
using posix::NameUse;
using posix::ResolveHostName;

int DeleteFiles(std::string_view name) {
  return posix::DeleteMatching(name, /*remove=*/true);
}

int CheckDeletable(std::string_view name) {
  return posix::DeleteMatching(name, /*remove=*/false);
}

int IdentifyFile(std::string_view name, FileIdentity* identity,
                 int64_t* length) {
  struct stat info;
  if (const posix::PinnedFile* pinned = posix::FindPinned(name)) {
    // What the name denotes now, without following a link put there.
    if (posix::sys::FStatAt(pinned->dir_fd, pinned->entry.c_str(), &info,
                            AT_SYMLINK_NOFOLLOW) != 0)
      return ErrnoStatus(FileOperation::kStat);
    *identity = posix::IdentityOf(info);
    *length = info.st_size;
    return kNoError;
  }
  HostName host;
  if (int status = ResolveHostName(name, NameUse::kPlain, &host))
    return status;
  if (!host.exists) return kFileNotFound;
  if (posix::sys::Stat(host.path.c_str(), &info) != 0)
    return ErrnoStatus(FileOperation::kStat);
  *identity = posix::IdentityOf(info);
  *length = info.st_size;
  return kNoError;
}

}  // namespace velkor::host
