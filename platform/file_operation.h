#ifndef VELKOR_PLATFORM_FILE_OPERATION_H_
#define VELKOR_PLATFORM_FILE_OPERATION_H_

#include "errors/error_numbers.h"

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

/// The opens, those that create a missing file included.
constexpr bool IsOpen(FileOperation op) {
  return op == FileOperation::kOpenTextRead || op == FileOperation::kOpenSharedRead ||
         op == FileOperation::kOpenWriteTruncate || op == FileOperation::kOpenAppend ||
         op == FileOperation::kCreateTruncate || op == FileOperation::kCreate;
}

/// The creates of a missing file.
constexpr bool IsCreate(FileOperation op) {
  return op == FileOperation::kCreateTruncate || op == FileOperation::kCreate;
}

/// Operations that hand data to the disk, where running out of room is a
/// full disk rather than a refusal.
constexpr bool WritesData(FileOperation op) {
  return op == FileOperation::kWrite || op == FileOperation::kClose ||
         op == FileOperation::kSync || op == FileOperation::kReplace;
}

/// Operations on an open file number (no name involved).
constexpr bool OnOpenFile(FileOperation op) {
  return op == FileOperation::kRead || op == FileOperation::kWrite ||
         op == FileOperation::kSeek || op == FileOperation::kClose ||
         op == FileOperation::kSync;
}

/// The error number each operation records for a refusal of the host that
/// nothing else names.
constexpr int OtherRefusal(FileOperation op) {
  switch (op) {
    case FileOperation::kOpenTextRead:
    case FileOperation::kDelete:
    case FileOperation::kStat:
      return kFileNotFound;
    case FileOperation::kCreateTruncate:
    case FileOperation::kOpenWriteTruncate:
      return kTooManyFiles;
    case FileOperation::kSeek:
      return kBadRecordNumber;
    case FileOperation::kRename:
      return kIllegalFunctionCall;
    case FileOperation::kOpenSharedRead:
    case FileOperation::kOpenAppend:
    case FileOperation::kCreate:
    case FileOperation::kRead:
    case FileOperation::kWrite:
    case FileOperation::kClose:
    case FileOperation::kSync:
    case FileOperation::kReplace:
    case FileOperation::kWritableCheck:
      return kPathFileAccessError;
  }
  return kPathFileAccessError;
}

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FILE_OPERATION_H_
