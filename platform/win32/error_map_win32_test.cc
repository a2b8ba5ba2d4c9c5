/*
 * Checks how a Windows error code, taken together with the file operation that met it, becomes one
 * of the program's error numbers, and what text is kept for such a failure. The table tests
 * compare the results of MapWin32Error row by row. The last two tests depend on the order of
 * calls, because a mapping also leaves behind the failure that FailureReason describes, and a
 * later mapping takes its place. A cause that an ErrorTrap has recorded keeps its own code and
 * text through those later mappings.
 */
#include "platform/win32/error_map_win32.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

#include "errors/error_numbers.h"
#include "errors/error_trap.h"
#include "platform/failure_reason.h"

namespace velkor::host::win32 {
namespace {

using Op = FileOperation;

// The operation is half of the key. ERROR_ACCESS_DENIED is kPathFileAccessError for a delete but
// kFileAlreadyExists for a rename, and ERROR_PATH_NOT_FOUND is kPathNotFound for a text open but
// kFileNotFound for a delete.
TEST(ErrorMapWin32Test, WindowsErrorsGiveTheProgramsNumbers) {
  struct Case {
    Op op;
    DWORD code;
    int number;
  };
  const Case cases[] = {
      {Op::kOpenTextRead, ERROR_FILE_NOT_FOUND, kFileNotFound},
      {Op::kOpenTextRead, ERROR_PATH_NOT_FOUND, kPathNotFound},
      {Op::kOpenTextRead, ERROR_TOO_MANY_OPEN_FILES, kTooManyFiles},
      {Op::kOpenTextRead, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kOpenTextRead, ERROR_SHARING_VIOLATION, kPermissionDenied},
      {Op::kOpenAppend, ERROR_LOCK_VIOLATION, kPermissionDenied},
      {Op::kRead, ERROR_LOCK_VIOLATION, kPermissionDenied},
      {Op::kWrite, ERROR_DISK_FULL, kDiskFull},
      {Op::kWrite, ERROR_HANDLE_DISK_FULL, kDiskFull},
      {Op::kClose, ERROR_DISK_FULL, kDiskFull},
      // No room for a new directory entry.
      {Op::kCreateTruncate, ERROR_DISK_FULL, kTooManyFiles},
      {Op::kCreate, ERROR_CANNOT_MAKE, kTooManyFiles},
      {Op::kCreate, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kCreate, ERROR_FILE_NOT_FOUND, kPathNotFound},
      {Op::kRename, ERROR_FILE_EXISTS, kFileAlreadyExists},
      {Op::kRename, ERROR_ALREADY_EXISTS, kFileAlreadyExists},
      {Op::kRename, ERROR_ACCESS_DENIED, kFileAlreadyExists},
      {Op::kRename, ERROR_NOT_SAME_DEVICE, kRenameAcrossDisks},
      {Op::kRename, ERROR_FILE_NOT_FOUND, kFileNotFound},
      {Op::kRename, ERROR_PATH_NOT_FOUND, kPathNotFound},
      {Op::kDelete, ERROR_ACCESS_DENIED, kPathFileAccessError},
      {Op::kDelete, ERROR_SHARING_VIOLATION, kPermissionDenied},
      {Op::kDelete, ERROR_PATH_NOT_FOUND, kFileNotFound},
      {Op::kSeek, ERROR_NEGATIVE_SEEK, kBadRecordNumber},
      {Op::kSeek, ERROR_INVALID_PARAMETER, kBadRecordNumber},
      {Op::kRead, ERROR_INVALID_HANDLE, kBadFileNameOrNumber},
      {Op::kOpenTextRead, ERROR_INVALID_NAME, kBadFileName},
      {Op::kOpenTextRead, ERROR_FILENAME_EXCED_RANGE, kBadFileName},
      {Op::kOpenTextRead, ERROR_INVALID_DRIVE, kDeviceUnavailable},
      {Op::kWrite, ERROR_WRITE_PROTECT, kPermissionDenied},
      {Op::kOpenTextRead, ERROR_NOT_READY, 71},
      {Op::kRead, ERROR_NOT_DOS_DISK, 72},
      {Op::kWrite, ERROR_WRITE_FAULT, 25},
      {Op::kRead, ERROR_CRC, kDeviceIoError},
      {Op::kOpenTextRead, ERROR_NOT_ENOUGH_MEMORY, kOutOfMemory},
  };
  // A wrong row does not end the loop, so one run shows all of them; the operation and code in the
  // message tell which row it was.
  for (const Case& c : cases)
    EXPECT_EQ(c.number, MapWin32Error(c.op, c.code))
        << "operation " << static_cast<int>(c.op) << ", error " << c.code;
}

TEST(ErrorMapWin32Test, AnUnlistedErrorGetsTheOperationsFallback) {
  // This code must stay without a rule of its own in the map, or the rows below would test that
  // rule and not the fallback.
  const DWORD unlisted = ERROR_INVALID_FUNCTION;
  struct Case {
    Op op;
    int number;
  };
  // Operations that look alike can differ: kCreateTruncate falls back to kTooManyFiles but kCreate
  // to kPathFileAccessError, and kOpenTextRead to kFileNotFound but kOpenSharedRead to
  // kPathFileAccessError.
  const Case cases[] = {
      {Op::kOpenTextRead, kFileNotFound},   {Op::kDelete, kFileNotFound},
      {Op::kStat, kFileNotFound},           {Op::kCreateTruncate, kTooManyFiles},
      {Op::kOpenWriteTruncate, kTooManyFiles}, {Op::kSeek, kBadRecordNumber},
      {Op::kRename, kIllegalFunctionCall},  {Op::kOpenSharedRead, kPathFileAccessError},
      {Op::kOpenAppend, kPathFileAccessError}, {Op::kCreate, kPathFileAccessError},
      {Op::kRead, kPathFileAccessError},    {Op::kWrite, kPathFileAccessError},
      {Op::kClose, kPathFileAccessError},   {Op::kSync, kPathFileAccessError},
      {Op::kReplace, kPathFileAccessError},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.number, MapWin32Error(c.op, unlisted)) << static_cast<int>(c.op);
  // A full disk where nothing is written is no full disk.
  EXPECT_EQ(kFileNotFound, MapWin32Error(Op::kStat, ERROR_DISK_FULL));
}

// A missing file refuses no write, so it gives kNoError; that result is therefore no proof that
// the file exists.
TEST(ErrorMapWin32Test, WritableCheckCountsOnlyRefusals) {
  EXPECT_EQ(kPermissionDenied, MapWin32Error(Op::kWritableCheck, ERROR_WRITE_PROTECT));
  EXPECT_EQ(kPathFileAccessError, MapWin32Error(Op::kWritableCheck, ERROR_ACCESS_DENIED));
  EXPECT_EQ(kNoError, MapWin32Error(Op::kWritableCheck, ERROR_FILE_NOT_FOUND));
}

TEST(ErrorMapWin32Test, FailureReasonIsWindowsTextForTheLastMappedNumber) {
  // The call is needed for its side effect too: it makes this number the one that FailureReason
  // has text for.
  const int number = MapWin32Error(Op::kOpenTextRead, ERROR_SHARING_VIOLATION);
  const std::string reason = FailureReason(number);
  EXPECT_FALSE(reason.empty());
  // Windows system messages usually end in a full stop and a line break; the reason must come
  // without either.
  EXPECT_NE('\n', reason.back());
  EXPECT_NE('.', reason.back());
  // Another number than the one mapped last: the host gave no reason for it.
  EXPECT_EQ("", FailureReason(kFileNotFound));
  // Success has no reason, even right after a failure was mapped.
  EXPECT_EQ("", FailureReason(0));
}

TEST(ErrorMapWin32Test, ARecordedFailureKeepsItsWindowsTextThroughLaterOnes) {
  ErrorTrap trap(HostFailureCause);
  // The mapping runs as the argument, just before Ok, so the sharing violation is still the latest
  // failure when the trap records its cause.
  trap.Ok(MapWin32Error(Op::kOpenTextRead, ERROR_SHARING_VIOLATION));
  const std::string recorded = FailureReason(trap.LastCause());
  EXPECT_EQ(static_cast<int64_t>(ERROR_SHARING_VIOLATION), trap.LastCause().host_code);
  // Later failures that nobody records: the same number with another code,
  // and another number.
  MapWin32Error(Op::kOpenTextRead, ERROR_LOCK_VIOLATION);
  // Both codes map to kPermissionDenied, so the number cannot tell them apart: asked by number,
  // the text is now that of the lock violation.
  EXPECT_NE(recorded, FailureReason(kPermissionDenied));
  MapWin32Error(Op::kOpenTextRead, ERROR_ACCESS_DENIED);
  EXPECT_EQ(static_cast<int64_t>(ERROR_SHARING_VIOLATION), trap.LastCause().host_code);
  EXPECT_EQ(recorded, FailureReason(trap.LastCause()));
}

}  // namespace
}  // namespace velkor::host::win32
