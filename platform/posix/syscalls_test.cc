/*
 * Checks the retry rules of the system call wrappers by replacing entries in the table that
 * Syscalls() returns with captureless lambdas. A SyscallOverride is declared before an entry is
 * changed and puts the table back when its scope ends.
 */
#include "platform/posix/syscalls.h"

#include <errno.h>
#include <gtest/gtest.h>

namespace velkor::host::posix {
namespace {

int g_calls = 0;

TEST(SyscallsTest, InterruptedCallsAreRepeated) {
  SyscallOverride restore;
  g_calls = 0;
  Syscalls().read = [](int, void*, size_t count) -> ssize_t {
    // Calls one and two fail with EINTR and the third succeeds, hence the count of 3 below.
    if (++g_calls < 3) {
      errno = EINTR;
      return -1;
    }
    return static_cast<ssize_t>(count);
  };
  char buffer[8];
  EXPECT_EQ(8, sys::Read(5, buffer, sizeof buffer));
  EXPECT_EQ(3, g_calls);
}

TEST(SyscallsTest, OtherFailuresComeBackAtOnce) {
  SyscallOverride restore;
  g_calls = 0;
  Syscalls().write = [](int, const void*, size_t) -> ssize_t {
    ++g_calls;
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(-1, sys::Write(5, "x", 1));
  EXPECT_EQ(EIO, errno);
  EXPECT_EQ(1, g_calls);
}

TEST(SyscallsTest, AnInterruptedCloseIsNotRepeated) {
  SyscallOverride restore;
  g_calls = 0;
  Syscalls().close = [](int) {
    ++g_calls;
    errno = EINTR;
    return -1;
  };
  // EINTR counts as closed: on Linux the number is already free, and a second close could hit a
  // descriptor that reused it.
  EXPECT_EQ(0, sys::Close(5));
  EXPECT_EQ(1, g_calls);
}

TEST(SyscallsTest, TheOverrideRestoresTheRealTable) {
  {
    SyscallOverride restore;
    Syscalls().fsync = [](int) { return 0; };
  }
  EXPECT_EQ(RealSyscalls().fsync, Syscalls().fsync);
}

}  // namespace
}  // namespace velkor::host::posix
