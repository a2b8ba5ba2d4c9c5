/*
 * Checks how an errno becomes one of the program's error numbers, and which reason text stays
 * attached to that number afterwards. A parameterized table covers the mapping by operation. The
 * remaining tests follow the cause that MapErrno and FailWithReason note for the calling thread:
 * FailureReason finds it by number until another failure or ForgetFailureReason replaces or drops
 * it, while an ErrorTrap built with HostFailureCause keeps the cause of what it recorded. Order
 * matters in those tests, since each noted failure displaces the one before it on that thread.
 */
#include "platform/posix/error_map.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <latch>
#include <string>
#include <thread>

#include "errors/error_numbers.h"
#include "errors/error_trap.h"
#include "platform/failure_reason.h"

namespace velkor::host::posix {
namespace {

using Op = FileOperation;

// The operation is part of the key because one errno has several answers: ENOSPC gives kDiskFull
// for kWrite but kTooManyFiles for kCreate.
struct MapCase {
  Op op;
  int error_number;
  int expected;
};

class ErrorMapTest : public testing::TestWithParam<MapCase> {};

TEST_P(ErrorMapTest, MapsByOperation) {
  const MapCase& c = GetParam();
  // Both inputs are printed on a mismatch, as the two numbers compared do not tell which row
  // failed.
  EXPECT_EQ(c.expected, MapErrno(c.op, c.error_number))
      << "operation " << static_cast<int>(c.op) << ", errno "
      << c.error_number;
}

// EBUSY stands for an errno the switch has no case for, so its rows reach OtherRefusal through the
// default. EINVAL has a case of its own that singles out kSeek, so kWrite, kSync and kRename get
// there by a different path. ESPIPE on kSeek also goes through the default, yet must give the same
// kBadRecordNumber as EINVAL does.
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
  // 0 means success, so it has no reason even while a failure is still noted.
  EXPECT_EQ("", FailureReason(0));
  posix::MapErrno(posix::FileOperation::kWrite, ENOSPC);
  // The full disk has taken the place of the refused open, so the earlier number no longer finds
  // its words although nothing was forgotten explicitly.
  EXPECT_EQ("", FailureReason(number));
  EXPECT_EQ("No space left on device", FailureReason(kDiskFull));
}

TEST(FailureReasonTest, AReasonOfTheLayersOwnUntilTheNextFailureOrForgotten) {
  // The number comes back unchanged, which lets a caller note the reason and return the error in
  // one statement.
  EXPECT_EQ(kPermissionDenied,
            posix::FailWithReason(kPermissionDenied, "held open for writing by PID 7 (x)"));
  EXPECT_EQ("held open for writing by PID 7 (x)", FailureReason(kPermissionDenied));
  EXPECT_EQ("", FailureReason(kPathFileAccessError));
  // An errno mapped afterwards has its own words again.
  posix::MapErrno(posix::FileOperation::kRename, EROFS);
  // EROFS on a rename maps to kPermissionDenied again, so this proves that the text is replaced
  // even when the number stays the same.
  EXPECT_EQ("Read-only file system", FailureReason(kPermissionDenied));
  posix::FailWithReason(kPermissionDenied, "immutable (chattr +i)");
  ForgetFailureReason();
  EXPECT_EQ("", FailureReason(kPermissionDenied));
}

// The reason a trap gives for what it recorded last.
std::string TrapReason(const ErrorTrap& trap) { return FailureReason(trap.LastCause()); }

// The trap must take the cause at the moment Ok records the number. Were it looked up only when
// asked for, each of the later events below would change or empty the answer.
TEST(FailureReasonTest, ARecordedFailureKeepsItsReasonThroughLaterUnrecordedOnes) {
  struct Later {
    const char* what;
    std::function<void()> fail;
  };
  // The first and third entries end in kPathFileAccessError, the number already recorded, so
  // comparing numbers alone could not tell the later failure from the recorded one. EPERM, for
  // instance, would turn the answer into "Operation not permitted".
  const Later laters[] = {
      {"the same number, other words",
       [] { posix::MapErrno(posix::FileOperation::kOpenTextRead, EPERM); }},
      {"another number", [] { posix::MapErrno(posix::FileOperation::kWrite, ENOSPC); }},
      {"a reason of the layer's own",
       [] { posix::FailWithReason(kPathFileAccessError, "immutable (chattr +i)"); }},
      {"forgotten", [] { ForgetFailureReason(); }},
  };
  for (const Later& later : laters) {
    ErrorTrap trap(HostFailureCause);
    trap.Ok(posix::MapErrno(posix::FileOperation::kOpenTextRead, EACCES));
    later.fail();
    EXPECT_EQ(kPathFileAccessError, trap.LastError()) << later.what;
    EXPECT_EQ("Permission denied", TrapReason(trap)) << later.what;
  }
  // A reason of the layer's own is kept the same way.
  ErrorTrap trap(HostFailureCause);
  trap.Ok(posix::FailWithReason(kPermissionDenied, "held open for writing by PID 7 (x)"));
  // This gives kPermissionDenied too, so a late look-up would find "Read-only file system" under
  // the recorded number.
  posix::MapErrno(posix::FileOperation::kRename, EROFS);
  EXPECT_EQ("held open for writing by PID 7 (x)", TrapReason(trap));
}

TEST(FailureReasonTest, ARecordOfANumberTheHostDidNotGiveLastHasNoReason) {
  ErrorTrap trap(HostFailureCause);
  posix::MapErrno(posix::FileOperation::kOpenTextRead, EACCES);
  // The last noted failure belongs to kPathFileAccessError. Its words must not be lent to a
  // different number that the trap is handed.
  trap.Ok(kDiskFull);
  EXPECT_EQ("", TrapReason(trap));
  // A link where a file was wanted is no failure that ELOOP's words name.
  trap.Ok(posix::MapNoFollowOpenErrno(posix::FileOperation::kOpenTextRead, ELOOP));
  // Plain MapErrno would give kBadFileName for ELOOP. The no-follow variant changes the number and
  // notes an empty cause, which is why the reason below is empty as well.
  EXPECT_EQ(kPathFileAccessError, trap.LastError());
  EXPECT_EQ("", TrapReason(trap));
}

TEST(FailureReasonTest, FailuresOnTwoThreadsEachKeepTheirOwnReason) {
  // Both threads meet their failure (the same number, other words) before
  // either records it.
  std::latch both_failed(2);
  // Each call has its own trap and runs wholly on one thread, so the note made by MapErrno and the
  // record made by Ok belong to the same thread.
  auto fail_and_record = [&both_failed](int error_number, std::string* reason) {
    ErrorTrap trap(HostFailureCause);
    const int number = posix::MapErrno(posix::FileOperation::kRead, error_number);
    // Without this wait one thread could fail and record before the other failed, and the test
    // would pass even if both shared a single note.
    both_failed.arrive_and_wait();
    trap.Ok(number);
    *reason = TrapReason(trap);
  };
  std::string first;
  std::string second;
  // The second thread has to be running before the call below: the latch needs two arrivals, and
  // this thread would otherwise wait in it forever.
  std::thread other(fail_and_record, EACCES, &first);
  fail_and_record(EPERM, &second);
  // Joining comes before the checks because the other thread writes its result into first.
  other.join();
  EXPECT_EQ("Permission denied", first);
  EXPECT_EQ("Operation not permitted", second);
}

}  // namespace
}  // namespace velkor::host
