#ifndef VELKOR_PLATFORM_FILE_OPERATION_H_
#define VELKOR_PLATFORM_FILE_OPERATION_H_

namespace velkor::host {

/// What a host layer was doing when a call of its host failed. The same
/// host error means different things to different operations (no room is a
/// full disk on a write but a full directory on a create), so every host maps
/// its errors to the program's numbers by the error and the operation.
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

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FILE_OPERATION_H_
