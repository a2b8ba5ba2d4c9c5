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

// The delete, or with `remove` false only its checks. Each file that
// matches is checked (and deleted) in byte order; the first refusal stops
// the delete there.
int DeleteMatching(std::string_view name, bool remove) {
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
    // The one file a run removes is its temporary file, through the log
    // site's held directory.
    if (remove) return kPathFileAccessError;
  }
  return matched ? kNoError : kFileNotFound;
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
