#ifndef VELKOR_PLATFORM_POSIX_ERROR_MAP_H_
#define VELKOR_PLATFORM_POSIX_ERROR_MAP_H_

namespace velkor::host::posix {

/// What the layer was doing when a system call failed. The same errno means
/// different things to different operations (ENOSPC is a full disk on a write
/// but a full directory on a create), so the program's error number depends
/// on both.
enum class FileOperation {
  kOpenTextRead,      // open an existing file for reading
  kOpenSharedRead,    // open the log for the line reader
  kOpenWriteTruncate, // open an existing file for writing, to empty it
  kOpenAppend,        // open an existing file for reading and writing
  kCreateTruncate,    // create a missing file for writing
  kCreate,            // create a missing file for shared reading or appending
  kRead,
  kWrite,
  kSeek,
  kClose,
  kSync,
  kDelete,
  kRename,
  kReplace,           // put a finished file in place of another
  kStat,              // look at a name or an open file (identity, length)
  kWritableCheck,     // ask whether this process may write a file
};

/// The program's error number for `error_number` (an errno value)
/// met while doing `operation`. An errno that the operation's table does not
/// list gets that operation's number for any other refusal.
/// Never 0, except for kWritableCheck: there only a refusal (read-only
/// file system 70, not permitted 75) counts, and a check that could not be
/// made gives 0, leaving it to the operation that follows to fail.
int MapErrno(FileOperation operation, int error_number);

/// MapErrno for an open made with O_NOFOLLOW, which fails with ELOOP when
/// the name is a symbolic link: 75, the name is no regular file.
int MapNoFollowOpenErrno(FileOperation operation, int error_number);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_ERROR_MAP_H_
