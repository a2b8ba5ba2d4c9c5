#include "platform/posix/error_map.h"

#include <errno.h>
#include <gtest/gtest.h>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"

namespace velkor::host::posix {
namespace {

using Op = FileOperation;

struct MapCase {
  Op op;
  int error_number;
  int expected;
};

class ErrorMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(ErrorMapTest, MapsByOperation) {
  const MapCase& c = GetParam();
  EXPECT_EQ(c.expected, MapErrno(c.op, c.error_number))
      << "operation " << static_cast<int>(c.op) << ", errno "
      << c.error_number;
}

INSTANTIATE_TEST_SUITE_P(
    Table, ErrorMapTest,
    testing::Values(
        // A missing file: 53 where it must exist; where the open creates
        // it, only the directory can be missing.
        MapCase{Op::kOpenTextRead, ENOENT, kFileNotFound},
        MapCase{Op::kDelete, ENOENT, kFileNotFound},
        MapCase{Op::kRename, ENOENT, kFileNotFound},
        MapCase{Op::kStat, ENOENT, kFileNotFound},
        MapCase{Op::kOpenSharedRead, ENOENT, kPathNotFound},
        MapCase{Op::kCreate, ENOENT, kPathNotFound},
        MapCase{Op::kCreateTruncate, ENOENT, kPathNotFound},
        MapCase{Op::kOpenAppend, ENOENT, kPathNotFound},
        MapCase{Op::kOpenTextRead, ENOTDIR, kPathNotFound},
        MapCase{Op::kRename, ENOTDIR, kPathNotFound},
        // Access denied.
        MapCase{Op::kOpenTextRead, EACCES, kPathFileAccessError},
        MapCase{Op::kOpenWriteTruncate, EPERM, kPathFileAccessError},
        MapCase{Op::kDelete, EACCES, kPathFileAccessError},
        MapCase{Op::kWrite, EACCES, kPathFileAccessError},
        MapCase{Op::kRename, EPERM, kPathFileAccessError},
        // Out of handles.
        MapCase{Op::kOpenSharedRead, EMFILE, kTooManyFiles},
        MapCase{Op::kOpenAppend, ENFILE, kTooManyFiles},
        // No room: a full disk on a write, a full directory on a create.
        MapCase{Op::kWrite, ENOSPC, kDiskFull},
        MapCase{Op::kWrite, EDQUOT, kDiskFull},
        MapCase{Op::kWrite, EFBIG, kDiskFull},
        MapCase{Op::kSync, ENOSPC, kDiskFull},
        MapCase{Op::kClose, EDQUOT, kDiskFull},
        MapCase{Op::kCreate, ENOSPC, kTooManyFiles},
        MapCase{Op::kCreateTruncate, EDQUOT, kTooManyFiles},
        // Hardware, names, drives.
        MapCase{Op::kRead, EIO, kDeviceIoError},
        MapCase{Op::kWrite, EIO, kDeviceIoError},
        MapCase{Op::kOpenTextRead, ENAMETOOLONG, kBadFileName},
        MapCase{Op::kOpenSharedRead, ELOOP, kBadFileName},
        MapCase{Op::kRename, EXDEV, kRenameAcrossDisks},
        MapCase{Op::kReplace, EXDEV, kRenameAcrossDisks},
        MapCase{Op::kRename, EEXIST, kFileAlreadyExists},
        // Write-protected disk, locks.
        MapCase{Op::kOpenWriteTruncate, EROFS, kPermissionDenied},
        MapCase{Op::kDelete, EROFS, kPermissionDenied},
        MapCase{Op::kRead, EAGAIN, kPermissionDenied},
        MapCase{Op::kOpenAppend, ETXTBSY, kPermissionDenied},
        // No regular file.
        MapCase{Op::kOpenWriteTruncate, EISDIR, kPathFileAccessError},
        MapCase{Op::kOpenTextRead, ENXIO, kPathFileAccessError},
        // Positions.
        MapCase{Op::kSeek, EINVAL, kBadRecordNumber},
        MapCase{Op::kSeek, ESPIPE, kBadRecordNumber},
        MapCase{Op::kRead, EBADF, kBadFileNameOrNumber},
        // Any other refusal: the number of each operation's row.
        MapCase{Op::kOpenTextRead, EBUSY, kFileNotFound},
        MapCase{Op::kOpenSharedRead, EBUSY, kPathFileAccessError},
        MapCase{Op::kOpenWriteTruncate, EBUSY, kTooManyFiles},
        MapCase{Op::kCreateTruncate, EBUSY, kTooManyFiles},
        MapCase{Op::kOpenAppend, EBUSY, kPathFileAccessError},
        MapCase{Op::kCreate, EBUSY, kPathFileAccessError},
        MapCase{Op::kRead, EBUSY, kPathFileAccessError},
        MapCase{Op::kWrite, EINVAL, kPathFileAccessError},
        MapCase{Op::kClose, EBUSY, kPathFileAccessError},
        MapCase{Op::kSync, EINVAL, kPathFileAccessError},
        MapCase{Op::kDelete, EBUSY, kFileNotFound},
        MapCase{Op::kRename, EBUSY, kIllegalFunctionCall},
        MapCase{Op::kRename, EINVAL, kIllegalFunctionCall},
        MapCase{Op::kReplace, EBUSY, kPathFileAccessError},
        MapCase{Op::kStat, EBUSY, kFileNotFound}));

}  // namespace
}  // namespace velkor::host::posix

namespace velkor::host {
namespace {

TEST(FailureReasonTest, TheHostsWordsForTheLastMappedFailureOnly) {
  const int number = posix::MapErrno(posix::FileOperation::kOpenTextRead, EACCES);
  EXPECT_EQ("Permission denied", FailureReason(number));
  // A number the host did not give just now has no reason of the host's.
  EXPECT_EQ("", FailureReason(kTypeMismatch));
  EXPECT_EQ("", FailureReason(0));
  posix::MapErrno(posix::FileOperation::kWrite, ENOSPC);
  EXPECT_EQ("", FailureReason(number));
  EXPECT_EQ("No space left on device", FailureReason(kDiskFull));
}

TEST(FailureReasonTest, AReasonOfTheLayersOwnUntilTheNextFailureOrForgotten) {
  EXPECT_EQ(kPermissionDenied,
            posix::FailWithReason(kPermissionDenied, "held open for writing by PID 7 (x)"));
  EXPECT_EQ("held open for writing by PID 7 (x)", FailureReason(kPermissionDenied));
  EXPECT_EQ("", FailureReason(kPathFileAccessError));
  // An errno mapped afterwards has its own words again.
  posix::MapErrno(posix::FileOperation::kRename, EROFS);
  EXPECT_EQ("Read-only file system", FailureReason(kPermissionDenied));
  posix::FailWithReason(kPermissionDenied, "immutable (chattr +i)");
  ForgetFailureReason();
  EXPECT_EQ("", FailureReason(kPermissionDenied));
}

}  // namespace
}  // namespace velkor::host
