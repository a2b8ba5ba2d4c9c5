/*
 * Checks the two ways of finding out who may write a file: the walk over /proc in WritersOf and
 * the read lease in NoWriterByLease. Holder and LogDaemon provide other processes, and a test
 * asserts that they are ready before it looks. Results depend on the host: without root a look is
 * incomplete by definition, and tests that need a real /proc or a real lease skip where there is
 * none. Fakes are put into the system call table under a SyscallOverride; being plain function
 * pointers they cannot capture, so their inputs sit in globals that must be set before the call
 * under test.
 */
#include "platform/posix/writers_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/posix/processes_for_tests.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

// Calls stat directly and not through the table, so a fake installed by a test cannot change the
// identity that is looked for.
FileIdentity IdentityOfPath(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info));
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

std::vector<pid_t> PidsOf(const std::vector<Writer>& writers) {
  std::vector<pid_t> pids;
  for (const Writer& writer : writers) pids.push_back(writer.pid);
  return pids;
}

// Whether a look that could see everything is expected here.
bool SeesAll() { return geteuid() == 0; }

struct HoldCase {
  // Becomes the last part of the test's name, so it must be unique within the table and made of
  // letters, digits and underscores.
  const char* what;
  int flags;
  bool writes;
};

class WritersOfTest : public testing::TestWithParam<HoldCase> {
 protected:
  ScratchDir dir_;
};

// Only a descriptor that may write makes a writer; the superuser's look is
// complete, anyone else's says that it cannot tell but lists what it saw.
TEST_P(WritersOfTest, ListsTheProcessesThatMayWrite) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  WriteFile(dir_ / "max.log", "x");
  Holder holder(dir_ / "max.log", GetParam().flags);
  ASSERT_TRUE(holder.opened());
  // A second process with the same file open, but read-only: matching device and inode must not be
  // enough to be listed.
  Holder bystander(dir_ / "max.log", O_RDONLY);
  ASSERT_TRUE(bystander.opened());
  std::vector<Writer> writers;
  std::string why;
  // WritersOf makes one pass over /proc before it checks for root, so the list is filled even when
  // the answer is kCannotTell.
  const WritersSeen seen = WritersOf(IdentityOfPath(dir_ / "max.log"), &writers, &why);
  EXPECT_EQ(SeesAll() ? WritersSeen::kAll : WritersSeen::kCannotTell, seen) << why;
  if (!SeesAll()) {
    EXPECT_EQ("not run as root", why);
  }
  const std::vector<pid_t> expected =
      GetParam().writes ? std::vector<pid_t>{holder.pid()} : std::vector<pid_t>{};
  EXPECT_EQ(expected, PidsOf(writers));
}

// The access mode is what remains of the fdinfo flags after masking with O_ACCMODE: Append leaves
// O_WRONLY and counts, while PathOnly leaves zero, the value of O_RDONLY, and does not.
INSTANTIATE_TEST_SUITE_P(
    Table, WritersOfTest,
    testing::Values(HoldCase{"Append", O_WRONLY | O_APPEND, true},
                    HoldCase{"ReadWrite", O_RDWR, true},
                    HoldCase{"ReadOnly", O_RDONLY, false},
                    HoldCase{"PathOnly", O_PATH, false}),
    [](const testing::TestParamInfo<HoldCase>& info) { return info.param.what; });

TEST(WritersOf, NamesTheProgramAndItsUser) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  ScratchDir dir;
  LogDaemon daemon(dir / "max.log", dir / "daemon.pid");
  ASSERT_TRUE(daemon.started());
  std::vector<Writer> writers;
  // The completeness answer is ignored, as it depends on being root; the daemon must be in the
  // list either way.
  WritersOf(IdentityOfPath(dir / "max.log"), &writers);
  ASSERT_EQ(1u, writers.size());
  EXPECT_EQ(daemon.pid(), writers[0].pid);
  EXPECT_EQ("log_daemon", writers[0].program);
  // The real user, from the first number of the "Uid:" line, is compared; hence getuid and not
  // geteuid.
  EXPECT_EQ(getuid(), writers[0].user);
}

// A name a process gave itself may hold bytes that would act on a terminal.
TEST(WritersOf, ShowsControlBytesOfTheProgramNameAsOctal) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  Holder holder(dir / "max.log", O_WRONLY, static_cast<uid_t>(-1), [] {
    // PR_SET_NAME renames the calling thread, so this has to run in the holder's process. The name
    // is 9 bytes long, within the 15 that the kernel keeps, so nothing is cut off.
    prctl(PR_SET_NAME, "ev\033[2Jil\177", 0, 0, 0);
  });
  ASSERT_TRUE(holder.opened());
  std::vector<Writer> writers;
  WritersOf(IdentityOfPath(dir / "max.log"), &writers);
  ASSERT_EQ(1u, writers.size());
  // Byte 27 becomes \033 and byte 127 becomes \177, four visible characters each; the printable
  // "[2J" between them stays as it is.
  EXPECT_EQ("ev\\033[2Jil\\177", writers[0].program);
}

TEST(WritersOf, LeavesOutThisProcess) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  // A real writer, skipped only because its PID is the caller's own.
  const int own = open((dir / "max.log").c_str(), O_WRONLY);
  ASSERT_GE(own, 0);
  std::vector<Writer> writers;
  const WritersSeen seen = WritersOf(IdentityOfPath(dir / "max.log"), &writers);
  close(own);
  EXPECT_TRUE(writers.empty());
  // For root, kAll also requires that /proc listed at least one other process; an empty list of
  // writers alone would not give it.
  EXPECT_EQ(SeesAll() ? WritersSeen::kAll : WritersSeen::kCannotTell, seen);
}

std::string g_empty_dir;
pid_t g_blind_pid = 0;

// Where the look cannot see every process, nobody is not what it found.
struct BlindCase {
  const char* what;
  DIR* (*opendir)(const char*);
};

class WritersOfBlindTest : public testing::TestWithParam<BlindCase> {};

TEST_P(WritersOfBlindTest, CannotTellIsNeverNobody) {
  if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  Holder reader(dir / "max.log", O_RDONLY);  // some process to look at
  ASSERT_TRUE(reader.opened());
  g_blind_pid = reader.pid();
  g_empty_dir = dir / "empty";
  ASSERT_EQ(0, mkdir(g_empty_dir.c_str(), 0700));
  SyscallOverride restore;
  Syscalls().opendir = GetParam().opendir;
  std::vector<Writer> writers;
  std::string why;
  // Without root the answer is kCannotTell in each row for that reason alone, so the rows differ
  // only for root. There NoProc and OneProcessHidden fail in all three looks, with two pauses of
  // 20 ms, while EmptyProc passes the first look as kAll and is turned down afterwards because no
  // other process was seen.
  EXPECT_EQ(WritersSeen::kCannotTell, WritersOf(IdentityOfPath(dir / "max.log"), &writers, &why));
  EXPECT_FALSE(why.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Table, WritersOfBlindTest,
    testing::Values(
        BlindCase{"NoProc",
                  [](const char* path) -> DIR* {
                    // Only the top folder is refused; /proc/PID/fd would still open.
                    if (std::string(path) == "/proc") {
                      errno = ENOENT;
                      return nullptr;
                    }
                    return RealSyscalls().opendir(path);
                  }},
        BlindCase{"EmptyProc",
                  [](const char* path) -> DIR* {
                    // A real but empty folder gives ReadDir and CloseDir a valid stream. It holds
                    // just "." and "..", which are not numbers and are skipped.
                    if (std::string(path) == "/proc") return RealSyscalls().opendir(g_empty_dir.c_str());
                    return RealSyscalls().opendir(path);
                  }},
        BlindCase{"OneProcessHidden",
                  [](const char* path) -> DIR* {
                    if (std::string(path) == "/proc/" + std::to_string(g_blind_pid) + "/fd") {
                      // The error matters: ENOENT or ESRCH would mean that the process has ended,
                      // which counts as no writer and not as unknown.
                      errno = EACCES;
                      return nullptr;
                    }
                    return RealSyscalls().opendir(path);
                  }}),
    [](const testing::TestParamInfo<BlindCase>& info) { return info.param.what; });

// Whether the scratch folder's file system grants leases to this process.
bool LeasesWork(const std::string& path) {
  const int fd = open(path.c_str(), O_RDONLY);
  if (fd < 0) return false;
  // Asks the kernel directly, so that a fault in NoWriterByLease cannot turn into a skipped test.
  // The file must not be open for writing anywhere at this point, or the refusal would look like
  // missing support; callers therefore ask before they start another holder.
  const bool granted = fcntl(fd, F_SETLEASE, F_RDLCK) == 0;
  if (granted) fcntl(fd, F_SETLEASE, F_UNLCK);
  close(fd);
  return granted;
}

struct LeaseCase {
  const char* what;
  int other_flags;  // -1: no other process holds the file
  int own_flags;
  LeaseAnswer expected;
};

class LeaseTest : public testing::TestWithParam<LeaseCase> {};

TEST_P(LeaseTest, AnswersWhetherAnybodyMayWrite) {
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  if (!LeasesWork(dir / "max.log")) GTEST_SKIP() << "no leases on this file system";
  const LeaseCase& c = GetParam();
  // Declared outside the condition so that the other process keeps the file open until the test
  // ends, past the lease request.
  std::unique_ptr<Holder> other;
  if (c.other_flags != -1) {
    other = std::make_unique<Holder>(dir / "max.log", c.other_flags);
    ASSERT_TRUE(other->opened());
  }
  const int fd = open((dir / "max.log").c_str(), c.own_flags);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(c.expected, NoWriterByLease(fd));
  // Let go at once: nothing left that would hold up a writer.
  EXPECT_EQ(F_UNLCK, fcntl(fd, F_GETLEASE));
  close(fd);
}

// OwnDescriptorWrites shows why the caller must pass a read-only descriptor: its own write access
// makes the kernel refuse the lease, and the answer is kWriter with nobody else present.
INSTANTIATE_TEST_SUITE_P(
    Table, LeaseTest,
    testing::Values(LeaseCase{"Nobody", -1, O_RDONLY, LeaseAnswer::kNoWriter},
                    LeaseCase{"OtherReader", O_RDONLY, O_RDONLY, LeaseAnswer::kNoWriter},
                    LeaseCase{"OtherAppender", O_WRONLY | O_APPEND, O_RDONLY, LeaseAnswer::kWriter},
                    LeaseCase{"OtherReadWrite", O_RDWR, O_RDONLY, LeaseAnswer::kWriter},
                    LeaseCase{"OwnDescriptorWrites", -1, O_RDWR, LeaseAnswer::kWriter}),
    [](const testing::TestParamInfo<LeaseCase>& info) { return info.param.what; });

TEST(Lease, AWriterMayOpenAtOnceAfterTheAnswer) {
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  if (!LeasesWork(dir / "max.log")) GTEST_SKIP() << "no leases on this file system";
  const int fd = open((dir / "max.log").c_str(), O_RDONLY);
  ASSERT_EQ(LeaseAnswer::kNoWriter, NoWriterByLease(fd));
  // A lease still held would make this open fail with EWOULDBLOCK.
  const int writer = open((dir / "max.log").c_str(), O_WRONLY | O_NONBLOCK);
  EXPECT_GE(writer, 0) << strerror(errno);
  if (writer >= 0) close(writer);
  close(fd);
}

struct RefusedCase {
  const char* what;
  int error_number;
  LeaseAnswer expected;
};

class LeaseRefusedTest : public testing::TestWithParam<RefusedCase> {};

int g_lease_errno = 0;

TEST_P(LeaseRefusedTest, OnlyEagainMeansAWriter) {
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  const int fd = open((dir / "max.log").c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  g_lease_errno = GetParam().error_number;
  // The refusal is faked, so this test needs no file system with leases and does not ask
  // LeasesWork.
  SyscallOverride restore;
  Syscalls().fcntl = [](int descriptor, int command, long argument) {
    // Only lease requests are faked. The first one, F_RDLCK, already fails, so NoWriterByLease
    // never gets to its F_UNLCK.
    if (command == F_SETLEASE) {
      errno = g_lease_errno;
      return -1;
    }
    return RealSyscalls().fcntl(descriptor, command, argument);
  };
  EXPECT_EQ(GetParam().expected, NoWriterByLease(fd));
  close(fd);
}

INSTANTIATE_TEST_SUITE_P(
    Table, LeaseRefusedTest,
    testing::Values(RefusedCase{"EAGAIN", EAGAIN, LeaseAnswer::kWriter},
                    RefusedCase{"NotTheOwner", EACCES, LeaseAnswer::kCannotTell},
                    RefusedCase{"LeasesDisabled", EINVAL, LeaseAnswer::kCannotTell},
                    RefusedCase{"ENOLCK", ENOLCK, LeaseAnswer::kCannotTell},
                    RefusedCase{"EBUSY", EBUSY, LeaseAnswer::kCannotTell}),
    [](const testing::TestParamInfo<RefusedCase>& info) { return info.param.what; });

std::string g_lease_path;
int g_opener_status = -1;
// Written from a signal handler, which may portably store only to a volatile sig_atomic_t or a
// lock-free atomic.
volatile sig_atomic_t g_sigio_handled = 0;

// A writer that comes while the lease is held makes the kernel break it
// with SIGIO to this process: the program neither ends nor sees it, and
// its own SIGIO handling is back afterwards.
TEST(Lease, ABreakWhileHeldDisturbsNothing) {
  ScratchDir dir;
  WriteFile(dir / "max.log", "x");
  if (!LeasesWork(dir / "max.log")) GTEST_SKIP() << "no leases on this file system";
  g_lease_path = dir / "max.log";
  // A wait status of -1 has its low seven bits set and so does not read as a normal exit: if the
  // fake never forks, WIFEXITED below is false and the test fails.
  g_opener_status = -1;
  g_sigio_handled = 0;
  struct sigaction own = {};
  // SIGIO would end the process by default. A handler of its own lets the test tell a signal that
  // was ignored from one that was delivered.
  own.sa_handler = [](int) { g_sigio_handled = 1; };
  sigemptyset(&own.sa_mask);
  struct sigaction before;
  ASSERT_EQ(0, sigaction(SIGIO, &own, &before));
  {
    SyscallOverride restore;
    Syscalls().fcntl = [](int descriptor, int command, long argument) {
      const int result = RealSyscalls().fcntl(descriptor, command, argument);
      // True only for the granted request, so the child runs exactly between grant and release;
      // the later F_UNLCK passes straight through.
      if (command == F_SETLEASE && argument == F_RDLCK && result == 0) {
        const pid_t opener = fork();
        if (opener == 0) {
          // Breaks the lease; a non-blocking open is refused meanwhile.
          const int fd = open(g_lease_path.c_str(), O_WRONLY | O_NONBLOCK);
          // _exit leaves without running the exit handlers or flushing the buffers copied from the
          // test process. Status 0 stands for the expected refusal, 1 for an open that succeeded
          // or failed otherwise.
          _exit(fd < 0 && errno == EWOULDBLOCK ? 0 : 1);
        }
        // Waiting keeps the lease held until the child has tried its open. Without it the release
        // could come first, the open would succeed, and no break would happen.
        waitpid(opener, &g_opener_status, 0);
      }
      return result;
    };
    const int fd = open(g_lease_path.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    EXPECT_EQ(LeaseAnswer::kNoWriter, NoWriterByLease(fd));
    close(fd);
  }
  struct sigaction after;
  // One call does both: it puts back the handling from before the test and reports in `after` what
  // NoWriterByLease had left installed.
  ASSERT_EQ(0, sigaction(SIGIO, &before, &after));
  ASSERT_TRUE(WIFEXITED(g_opener_status));
  EXPECT_EQ(0, WEXITSTATUS(g_opener_status)) << "the lease was not held";
  EXPECT_EQ(0, g_sigio_handled);
  EXPECT_EQ(own.sa_handler, after.sa_handler);
}

}  // namespace
}  // namespace velkor::host::posix
