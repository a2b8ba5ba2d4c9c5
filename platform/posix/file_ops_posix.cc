// Operations on names rather than open files: delete, rename, replace,
// identity and real name.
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

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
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
    if (int refused = CheckWritable(path, info)) return refused;
    if (remove && sys::Unlink(path.c_str()) != 0)
      return ErrnoStatus(FileOperation::kDelete);
  }
  return matched ? kNoError : kFileNotFound;
}

// Renames without ever replacing, for hosts or file systems without
// RENAME_NOREPLACE: a hard link fails when the new name exists.
int RenameByLink(const std::string& from, const std::string& to) {
  if (sys::Link(from.c_str(), to.c_str()) == 0) {
    if (sys::Unlink(from.c_str()) == 0) return kNoError;
    const int status = ErrnoStatus(FileOperation::kRename);
    sys::Unlink(to.c_str());  // leave things as they were
    return status;
  }
  if (errno != EPERM && errno != EOPNOTSUPP && errno != EMLINK)
    return ErrnoStatus(FileOperation::kRename);
  // No hard links here either: look, then rename.
  struct stat existing;
  if (sys::LStat(to.c_str(), &existing) == 0) return kFileAlreadyExists;
  if (sys::Rename(from.c_str(), to.c_str()) != 0)
    return ErrnoStatus(FileOperation::kRename);
  return kNoError;
}

// Makes a finished rename in `directory` durable. A file system that cannot
// sync a directory still has the rename, so failures are passed over.
void SyncDirectory(const std::string& directory) {
  int fd = sys::Open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  sys::FSync(fd);
  sys::Close(fd);
}

// Gives the open replacement `fd` the target's owner and group where the
// process may, then the target's permission bits (after the owner, since a
// change of owner can clear the set-id bits).
int TakeOverOwnerAndMode(int fd, const struct stat& replacement,
                         const struct stat& target) {
  if (replacement.st_uid != target.st_uid ||
      replacement.st_gid != target.st_gid) {
    if (sys::FChown(fd, target.st_uid, target.st_gid) != 0) {
      if (errno != EPERM) return ErrnoStatus(FileOperation::kReplace);
      // Not allowed to give the file away: keep at least the group.
      if (replacement.st_gid != target.st_gid &&
          sys::FChown(fd, static_cast<uid_t>(-1), target.st_gid) != 0 &&
          errno != EPERM)
        return ErrnoStatus(FileOperation::kReplace);
    }
  }
  // A change of owner may clear set-id bits, so the mode is set after it.
  const bool chowned = replacement.st_uid != target.st_uid ||
                       replacement.st_gid != target.st_gid;
  if ((chowned || (replacement.st_mode & 07777) != (target.st_mode & 07777)) &&
      sys::FChmod(fd, target.st_mode & 07777) != 0)
    return ErrnoStatus(FileOperation::kReplace);
  return kNoError;
}

/// The two files of a replacement: the target where it really lies (a
/// link is followed) and the replacement open for reading.
struct ReplacementPair {
  HostName new_file;
  std::string target_path;
  struct stat target_info {};
  struct stat new_info {};
  int fd = -1;
};

/// Resolves and checks both files of a replacement and opens the
/// replacement (pair->fd) on success.
int OpenReplacementPair(std::string_view replacement, std::string_view target,
                        ReplacementPair* pair, int held_fd = -1) {
  HostName old_file;
  if (int status = ResolveHostName(replacement, NameUse::kPlain, &pair->new_file))
    return status;
  if (int status = ResolveHostName(target, NameUse::kPlain, &old_file))
    return status;
  if (!pair->new_file.exists || !old_file.exists) return kFileNotFound;

  // A target that is a symbolic link is replaced where it really lies, so
  // the link stays and still leads to the file.
  pair->target_path = old_file.path;
  struct stat& target_info = pair->target_info;
  if (sys::LStat(pair->target_path.c_str(), &target_info) != 0)
    return ErrnoStatus(FileOperation::kReplace);
  if (S_ISLNK(target_info.st_mode)) {
    char resolved[PATH_MAX];
    if (sys::RealPath(pair->target_path.c_str(), resolved) == nullptr)
      return ErrnoStatus(FileOperation::kReplace);
    pair->target_path = resolved;
    if (sys::Stat(pair->target_path.c_str(), &target_info) != 0)
      return ErrnoStatus(FileOperation::kReplace);
  }
  if (!S_ISREG(target_info.st_mode)) return kPathFileAccessError;
  // Holding the old file open for reading is fine: it goes on reading the
  // old bytes. Something the program writes to would be lost.
  if (HeldForWritingByProgram(IdentityOf(target_info))) return kFileAlreadyOpen;
  if (int status = CheckWritable(pair->target_path, target_info)) return status;

  // A replacement the program holds open is used through its descriptor:
  // opening it again could meet the program's own HoldOpensOff.
  const bool held = held_fd >= 0;
  int fd = held ? held_fd
                : sys::Open(pair->new_file.path.c_str(),
                            O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ELOOP) return kPathFileAccessError;  // a link, not a file
    return ErrnoStatus(FileOperation::kReplace);
  }
  int status = kNoError;
  struct stat by_name;
  if (sys::FStat(fd, &pair->new_info) != 0)
    status = ErrnoStatus(FileOperation::kReplace);
  else if (!S_ISREG(pair->new_info.st_mode))
    status = kPathFileAccessError;
  else if (!held && HeldForWritingByProgram(IdentityOf(pair->new_info)))
    status = kFileAlreadyOpen;
  else if (held && (sys::LStat(pair->new_file.path.c_str(), &by_name) != 0 ||
                    !(IdentityOf(by_name) == IdentityOf(pair->new_info))))
    status = kPathFileAccessError;  // the name is no longer that file
  if (status != kNoError) {
    if (!held) sys::Close(fd);
    return status;
  }
  pair->fd = fd;
  return kNoError;
}

}  // namespace
}  // namespace posix

using posix::ErrnoStatus;
using posix::FileOperation;
using posix::HostName;
using posix::NameUse;
using posix::ResolveHostName;

int DeleteFile(std::string_view name) {
  return posix::DeleteMatching(name, /*remove=*/true);
}

int CheckDeletable(std::string_view name) {
  return posix::DeleteMatching(name, /*remove=*/false);
}

int RenameFile(std::string_view old_name, std::string_view new_name) {
  namespace sys = posix::sys;
  HostName from;
  HostName to;
  if (int status = ResolveHostName(old_name, NameUse::kPlain, &from))
    return status;
  if (int status = ResolveHostName(new_name, NameUse::kPlain, &to))
    return status;

  struct stat info;
  if (!from.exists || sys::LStat(from.path.c_str(), &info) != 0)
    return kFileNotFound;
  if (sys::Stat(from.path.c_str(), &info) == 0 &&
      posix::HeldOpenByProgram(posix::IdentityOf(info)))
    return kFileAlreadyOpen;
  if (to.exists) {
    struct stat existing;
    if (sys::Stat(to.path.c_str(), &existing) == 0 &&
        posix::HeldOpenByProgram(posix::IdentityOf(existing)))
      return kFileAlreadyOpen;
    return kFileAlreadyExists;
  }

  if (sys::RenameAt2(AT_FDCWD, from.path.c_str(), AT_FDCWD, to.path.c_str(),
                     RENAME_NOREPLACE) == 0)
    return kNoError;
  if (errno == EINVAL || errno == ENOSYS)
    return posix::RenameByLink(from.path, to.path);
  return ErrnoStatus(FileOperation::kRename);
}

int AdoptOwnerAndMode(std::string_view replacement, std::string_view target) {
  posix::ReplacementPair pair;
  if (int status = posix::OpenReplacementPair(replacement, target, &pair))
    return status;
  int status =
      posix::TakeOverOwnerAndMode(pair.fd, pair.new_info, pair.target_info);
  if (posix::sys::Close(pair.fd) != 0 && status == kNoError)
    status = ErrnoStatus(FileOperation::kClose);
  return status;
}

int ReplaceFile(std::string_view replacement, std::string_view target) {
  namespace sys = posix::sys;
  posix::ReplacementPair pair;
  if (int status = posix::OpenReplacementPair(replacement, target, &pair))
    return status;
  const int fd = pair.fd;
  auto give_up = [fd](int status) {
    sys::Close(fd);
    return status;
  };
  if (int status =
          posix::TakeOverOwnerAndMode(fd, pair.new_info, pair.target_info))
    return give_up(status);
  if (sys::FSync(fd) != 0) return give_up(ErrnoStatus(FileOperation::kSync));
  if (sys::Close(fd) != 0) return ErrnoStatus(FileOperation::kClose);

  if (sys::Rename(pair.new_file.path.c_str(), pair.target_path.c_str()) != 0)
    return ErrnoStatus(FileOperation::kReplace);
  return kNoError;
}

int ReplaceFileHeld(FileNumber replacement, std::string_view replacement_name,
                    std::string_view target) {
  namespace sys = posix::sys;
  int status = kNoError;
  const int fd = posix::DescriptorOf(replacement, &status);
  if (fd < 0) return status;
  posix::ReplacementPair pair;
  if (int status = posix::OpenReplacementPair(replacement_name, target, &pair, fd))
    return status;
  if (int status = posix::TakeOverOwnerAndMode(fd, pair.new_info, pair.target_info))
    return status;
  if (sys::FSync(fd) != 0) return ErrnoStatus(FileOperation::kSync);
  if (sys::Rename(pair.new_file.path.c_str(), pair.target_path.c_str()) != 0)
    return ErrnoStatus(FileOperation::kReplace);
  return kNoError;
}

int SyncDirectoryOf(std::string_view name) {
  HostName host;
  if (int status = ResolveHostName(name, NameUse::kPlain, &host)) return status;
  posix::SyncDirectory(posix::DirectoryOf(host.path));
  return kNoError;
}

int IdentifyFile(std::string_view name, FileIdentity* identity,
                 int64_t* length) {
  HostName host;
  if (int status = ResolveHostName(name, NameUse::kPlain, &host))
    return status;
  if (!host.exists) return kFileNotFound;
  struct stat info;
  if (posix::sys::Stat(host.path.c_str(), &info) != 0)
    return ErrnoStatus(FileOperation::kStat);
  *identity = posix::IdentityOf(info);
  *length = info.st_size;
  return kNoError;
}

int RealName(std::string_view name, std::string* real_name) {
  HostName host;
  if (int status = ResolveHostName(name, NameUse::kPlain, &host))
    return status;
  struct stat info;
  if (!host.exists || posix::sys::LStat(host.path.c_str(), &info) != 0 ||
      !S_ISLNK(info.st_mode)) {
    *real_name = std::string(name);
    return kNoError;
  }
  char resolved[PATH_MAX];
  if (posix::sys::RealPath(host.path.c_str(), resolved) == nullptr)
    return ErrnoStatus(FileOperation::kStat);
  *real_name = resolved;
  return kNoError;
}

}  // namespace velkor::host
