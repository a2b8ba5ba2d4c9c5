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
};

/// The program's error number (never 0) for `error_number` (an errno value)
/// met while doing `operation`. An errno that the operation's table does not
/// list gets that operation's number for any other refusal.
int MapErrno(FileOperation operation, int error_number);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_ERROR_MAP_H_
