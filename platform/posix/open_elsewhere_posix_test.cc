/*
 * Checks that a pinned log is refused with kPermissionDenied when another process has it open for
 * writing, or when the look through /proc cannot tell. The tests make a log in a scratch folder,
 * pin it with PinLog, and compare what CheckNoOtherWriter answers while a Holder or the program
 * itself has the file open. Leases and parts of /proc are taken away by replacing entries of the
 * Syscalls table. A SyscallOverride has to exist before an entry is replaced, so that later tests
 * get the real calls back.
 */
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "platform/posix/processes_for_tests.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

/// Makes every lease fail as on a host where they are disabled, so that the
/// look through /proc is what tells (until the test's SyscallOverride goes).
void DisableLeases() {
  // Other commands go on to RealSyscalls(), because the entry in Syscalls() is now this very
  // function and calling it would recurse without end.
  Syscalls().fcntl = [](int fd, int command, long argument) {
    if (command == F_SETLEASE) {
      errno = EINVAL;
      return -1;
    }
    return RealSyscalls().fcntl(fd, command, argument);
  };
}

struct HolderCase {
  int flags;
  int expected;
};

class OpenElsewhereTest : public testing::TestWithParam<HolderCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(OpenElsewhereTest, RefusesOnlyWhenAnotherProcessMayWrite) {
  WriteFile(dir_ / "max.log", "x");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "MAX.LOG", &site));
  // Nobody else has the log open yet, so a refusal further down can only come from the holder.
  EXPECT_EQ(0, site->CheckNoOtherWriter(0));
  Holder holder(dir_ / "max.log", GetParam().flags);
  // Without an open descriptor there would be nothing to find, and the O_RDONLY row would pass
  // without testing anything.
  ASSERT_TRUE(holder.opened());
  EXPECT_EQ(GetParam().expected, site->CheckNoOtherWriter(0));
}

// Without a lease the descriptors of every process are looked at: the
// superuser sees them all, anyone else cannot tell and so refuses.
TEST_P(OpenElsewhereTest, WithoutALeaseEveryProcessIsLookedAt) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  WriteFile(dir_ / "max.log", "x");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "MAX.LOG", &site));
  Holder holder(dir_ / "max.log", GetParam().flags);
  ASSERT_TRUE(holder.opened());
  // Declared after the site and the holder, so it is destroyed first and they are torn down with
  // the real calls.
  SyscallOverride restore;
  DisableLeases();
  // The O_RDONLY row thus expects kNoError as root but kPermissionDenied as any other user.
  const int expected = geteuid() == 0 ? GetParam().expected : kPermissionDenied;
  EXPECT_EQ(expected, site->CheckNoOtherWriter(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, OpenElsewhereTest,
    testing::Values(HolderCase{O_WRONLY | O_APPEND, kPermissionDenied},
                    HolderCase{O_RDWR, kPermissionDenied},
                    HolderCase{O_RDONLY, kNoError}));

// Global because the call table holds plain function pointers, and a lambda converts to one only
// when it captures nothing.
std::string g_empty_dir;

// Where the look cannot see every process, nobody is not what it found.
struct BlindCase {
  const char* what;
  DIR* (*opendir)(const char*);
};

class BlindScanTest : public testing::TestWithParam<BlindCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(BlindScanTest, CannotTellIsARefusal) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser's look can see all";
  WriteFile(dir_ / "max.log", "x");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "MAX.LOG", &site));
  Holder reader(dir_ / "max.log", O_RDONLY);  // some process to look at
  g_empty_dir = dir_ / "empty";
  // The folder really exists, so opening it succeeds and the listing simply names no process.
  ASSERT_EQ(0, mkdir(g_empty_dir.c_str(), 0700));
  SyscallOverride restore;
  Syscalls().fcntl = [](int fd, int command, long argument) {
    if (command == F_SETLEASE) {
      errno = EACCES;
      return -1;
    }
    return RealSyscalls().fcntl(fd, command, argument);
  };
  Syscalls().opendir = GetParam().opendir;
  EXPECT_EQ(kPermissionDenied, site->CheckNoOtherWriter(0));
}

INSTANTIATE_TEST_SUITE_P(
    Table, BlindScanTest,
    testing::Values(
        BlindCase{"NoProc",
                  [](const char* path) -> DIR* {
                    // Only the listing of /proc itself fails; a path below it still reaches the
                    // real call.
                    if (std::string(path) == "/proc") {
                      errno = ENOENT;
                      return nullptr;
                    }
                    return RealSyscalls().opendir(path);
                  }},
        BlindCase{"EmptyProc",
                  [](const char* path) -> DIR* {
                    // An empty folder stands for a /proc not mounted.
                    if (std::string(path) == "/proc")
                      return RealSyscalls().opendir(g_empty_dir.c_str());
                    return RealSyscalls().opendir(path);
                  }},
        BlindCase{"UnreadableProcess",
                  [](const char* path) -> DIR* {
                    const std::string text(path);
                    // Matches /proc/N/fd. The prefix takes 6 characters and the ending 3, so a
                    // size above 9 leaves at least one for N: "/proc/1/fd" has 10.
                    if (text.rfind("/proc/", 0) == 0 && text.size() > 9 &&
                        text.compare(text.size() - 3, 3, "/fd") == 0) {
                      errno = EACCES;
                      return nullptr;
                    }
                    return RealSyscalls().opendir(path);
                  }}),
    [](const testing::TestParamInfo<BlindCase>& info) {
      return std::string(info.param.what);
    });

// Counts the failed opens of all processes together, not of each one.
int g_unreadable_looks = 0;

// A process whose descriptors cannot be read for a moment (it was starting
// or ending) is looked at again: only a look that never can tell refuses.
TEST(OpenElsewhereAgainTest, AProcessUnreadableForAMomentIsLookedAtAgain) {
  if (geteuid() != 0) GTEST_SKIP() << "only the superuser's look can see all";
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir / "MAX.LOG", &site));
  Holder reader(dir / "max.log", O_RDONLY);
  SyscallOverride restore;
  DisableLeases();
  // Static, so that the lambda can read it without a capture.
  static int unreadable_for;
  Syscalls().opendir = [](const char* path) -> DIR* {
    const std::string text(path);
    if (text.rfind("/proc/", 0) == 0 && text.ends_with("/fd") &&
        g_unreadable_looks < unreadable_for) {
      ++g_unreadable_looks;
      errno = EACCES;
      return nullptr;
    }
    return RealSyscalls().opendir(path);
  };
  // With 1 or 2 the first opens fail and the later ones work, so looking again finds only a reader
  // and answers 0. With 1000000 the failures are to outlast the repeated looks.
  for (const auto& [times, expected] : {std::pair{1, 0}, std::pair{2, 0},
                                        std::pair{1000000, int{kPermissionDenied}}}) {
    SCOPED_TRACE(times);
    unreadable_for = times;
    // Without this reset the round with 2 would start at the 1 left by the round before, and fail
    // only once.
    g_unreadable_looks = 0;
    EXPECT_EQ(expected, site->CheckNoOtherWriter(0));
  }
}

TEST(OpenElsewhereOwnTest, TheProgramsOwnReadersDoNotCount) {
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir / "max.log", &site));
  FileNumber number = 0;
  // This gives the test process its own descriptor on the log, which neither form of the check may
  // take for another process.
  ASSERT_EQ(0, site->OpenLog(OpenKind::kSharedRead, &number));
  EXPECT_EQ(0, site->CheckNoOtherWriter(0));
  EXPECT_EQ(0, CheckNoOtherWriter(number));
  EXPECT_EQ(kBadFileNameOrNumber, CheckNoOtherWriter(number + 1));
}

}  // namespace
}  // namespace velkor::host::posix
