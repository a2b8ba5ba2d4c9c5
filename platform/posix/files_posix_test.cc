#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>

#include "errors/error_numbers.h"
#include "platform/file_table.h"
#include "platform/open_files.h"
#include "platform/posix/files_posix.h"
#include "platform/process.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

// Up to `count` bytes read through `number` from its position.
std::string ReadSome(FileNumber number, size_t count) {
  std::string bytes(count, '\0');
  size_t got = 0;
  EXPECT_EQ(0, ReadBlockInto(number, bytes.data(), count, &got));
  bytes.resize(got);
  return bytes;
}

class FilesTest : public testing::Test {
 protected:
  ~FilesTest() override { CloseAllFiles(); }
  ScratchDir dir_;
};

// A descriptor of anything but a regular file is refused and closed.
TEST_F(FilesTest, OnlyARegularFileIsTakenAsANumber) {
  ASSERT_EQ(0, mkdir((dir_ / "sub").c_str(), 0755));
  ASSERT_EQ(0, mkfifo((dir_ / "fifo").c_str(), 0644));
  for (const char* entry : {"sub", "fifo"}) {
    SCOPED_TRACE(entry);
    const int fd = open((dir_ / entry).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    FileNumber number = 0;
    EXPECT_EQ(kPathFileAccessError, TakeOpenedFile(fd, OpenKind::kTextRead, &number));
    EXPECT_EQ(nullptr, OpenFiles().Find(number));
    EXPECT_NE(0, fcntl(fd, F_GETFD));  // closed
  }
}

// What another program appends after the open is never written over: each
// write goes to the end as the file is then.
TEST_F(FilesTest, ExtendWritesAfterWhatOthersAppendedMeanwhile) {
  WriteFile(dir_ / "log", "abc\x1a");
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "LOG", OpenKind::kExtend, &number));
  const int other = open((dir_ / "log").c_str(), O_WRONLY | O_APPEND);
  ASSERT_GE(other, 0);
  ASSERT_EQ(5, write(other, "board", 5));
  close(other);
  ASSERT_EQ(0, WriteBlock(number, "XY", 2));
  ASSERT_EQ(0, CloseFile(number));
  EXPECT_EQ("abc\x1a" "boardXY", ReadFile(dir_ / "log"));
}

// Counts the calls that reach the descriptor: the line reader's moves cost
// none.
int g_seeks = 0;

TEST_F(FilesTest, TheSharedReadGivesTheFilesBytesForAnyMixOfReadsAndMoves) {
  std::mt19937 random(12345);
  std::string content(3 * 1024 * 1024 + 777, '\0');
  for (char& c : content) c = static_cast<char>(random());
  WriteFile(dir_ / "big.log", content);
  const int check = open((dir_ / "big.log").c_str(), O_RDONLY);
  ASSERT_GE(check, 0);

  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "BIG.LOG", OpenKind::kSharedRead, &number));
  SyscallOverride restore;
  g_seeks = 0;
  Syscalls().lseek = [](int fd, off_t offset, int whence) {
    ++g_seeks;
    return RealSyscalls().lseek(fd, offset, whence);
  };

  int64_t position = 0;
  std::string expected;
  for (int step = 0; step < 3000; ++step) {
    const size_t count = random() % 9000 + 1;
    const std::string got = ReadSome(number, count);
    expected.resize(count);
    const ssize_t want = pread(check, expected.data(), count, position);
    ASSERT_EQ(want, static_cast<ssize_t>(got.size())) << "at " << position;
    ASSERT_EQ(0, memcmp(expected.data(), got.data(), got.size())) << "at " << position;
    position += static_cast<int64_t>(got.size());
    // Back by up to a block, or forward a little, as the line reader does.
    int64_t delta = static_cast<int64_t>(random() % 12000) - 8000;
    if (position + delta < 0) delta = -position;
    if (position + delta >= static_cast<int64_t>(content.size()))
      delta = -position;  // round again from the start
    ASSERT_EQ(0, MovePosition(number, delta));
    position += delta;
  }
  EXPECT_EQ(0, g_seeks);  // moves cost no system call
  close(check);
}

// A hint to read ahead reaches the kernel as it was given, changes no
// position, and a number that is not open is refused.
int g_advised_offset = -1;
int g_advised_length = -1;
int g_advice = -1;

TEST_F(FilesTest, AdviseWillReadIsAHintToTheKernel) {
  WriteFile(dir_ / "log", "0123456789");
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "LOG", OpenKind::kSharedRead, &number));
  SyscallOverride restore;
  Syscalls().posix_fadvise = [](int fd, off_t offset, off_t length, int advice) {
    g_advised_offset = static_cast<int>(offset);
    g_advised_length = static_cast<int>(length);
    g_advice = advice;
    return RealSyscalls().posix_fadvise(fd, offset, length, advice);
  };
  EXPECT_EQ(0, AdviseWillRead(number, 2, 5));
  EXPECT_EQ(2, g_advised_offset);
  EXPECT_EQ(5, g_advised_length);
  EXPECT_EQ(POSIX_FADV_WILLNEED, g_advice);
  EXPECT_EQ("012", ReadSome(number, 3));
  ASSERT_EQ(0, CloseFile(number));
  EXPECT_EQ(kBadFileNameOrNumber, AdviseWillRead(number, 0, 1));
}

TEST_F(FilesTest, ShrunkFileGivesAShortReadWithoutError) {
  WriteFile(dir_ / "log", std::string(2 * 1024 * 1024, 'a'));
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "log", OpenKind::kSharedRead, &number));
  ASSERT_EQ(4096u, ReadSome(number, 4096).size());
  ASSERT_EQ(0, truncate((dir_ / "log").c_str(), 1024 * 1024));
  ASSERT_EQ(0, MovePosition(number, 1024 * 1024 - 100 - 4096));
  EXPECT_EQ(100u, ReadSome(number, 4096).size());
  EXPECT_EQ(0u, ReadSome(number, 4096).size());
}

TEST_F(FilesTest, MovingBeforeTheFirstByteIsABadRecordNumber) {
  WriteFile(dir_ / "f", "abcdef");
  FileNumber reader = 0, appender = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "f", OpenKind::kSharedRead, &reader));
  ASSERT_EQ(0, OpenForTests(dir_ / "f", OpenKind::kTextRead, &appender));
  for (FileNumber number : {reader, appender}) {
    EXPECT_EQ(kBadRecordNumber, MovePosition(number, -1));
    EXPECT_EQ(0, MovePosition(number, 2));
    EXPECT_EQ(kBadRecordNumber, MovePosition(number, -3));
    EXPECT_EQ("cd", ReadSome(number, 2));  // the refused moves moved nothing
  }
}

TEST_F(FilesTest, LengthsAndPositionsBeyond2GiB) {
  const int64_t huge = (int64_t{3} << 30) + 5;
  const int fd = open((dir_ / "huge").c_str(), O_CREAT | O_WRONLY, 0666);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(0, ftruncate(fd, huge - 1));
  ASSERT_EQ(1, pwrite(fd, "E", 1, huge - 1));
  close(fd);
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "huge", OpenKind::kSharedRead, &number));
  int64_t length = 0;
  ASSERT_EQ(0, FileLength(number, &length));
  EXPECT_EQ(huge, length);
  ASSERT_EQ(0, MovePosition(number, huge - 1));
  EXPECT_EQ("E", ReadSome(number, 4096));
}

// Write fakes: the disk takes `g_room` more bytes, then reports `g_errno`
// (or stores nothing when it is 0).
size_t g_room = 0;
int g_errno = 0;

ssize_t FillingWrite(int fd, const void* data, size_t count) {
  if (g_room == 0) {
    if (g_errno == 0) return 0;
    errno = g_errno;
    return -1;
  }
  const size_t take = std::min(count, g_room);
  g_room -= take;
  return RealSyscalls().write(fd, data, take);
}

struct FullDiskCase {
  int error_number;  // what the write reports once the room is used up
  int expected;
  bool closes;
};

class FullDiskTest : public testing::TestWithParam<FullDiskCase> {
 protected:
  // Each write goes straight to the file here, so it meets the disk at once.
  FullDiskTest() : saved_write_behind_(WriteBehindBytes()) { SetWriteBehindBytes(0); }
  ~FullDiskTest() override {
    CloseAllFiles();
    SetWriteBehindBytes(saved_write_behind_);
  }
  size_t saved_write_behind_;
  ScratchDir dir_;
};

TEST_P(FullDiskTest, AShortWriteKeepsWhatWasStoredAndClosesTheFile) {
  const FullDiskCase& c = GetParam();
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "t.tmp", OpenKind::kAppend, &number));
  SyscallOverride restore;
  Syscalls().write = &FillingWrite;
  g_room = 10;
  g_errno = c.error_number;
  EXPECT_EQ(c.expected, WriteBlock(number, "0123456789abcdef", 16));
  EXPECT_EQ(c.closes, OpenFiles().Find(number) == nullptr);
  if (c.closes) {
    // The number is free: later operations find nothing open.
    EXPECT_EQ(kBadFileNameOrNumber, WriteBlock(number, "x", 1));
    EXPECT_EQ(0, CloseFile(number));
  } else {
    // Refused outright: the file stays open and a later write goes on.
    g_room = 100;
    EXPECT_EQ(0, WriteBlock(number, "!", 1));
    EXPECT_EQ(0, CloseFile(number));
  }
  EXPECT_EQ(c.closes ? "0123456789" : "0123456789!",
            ReadFile(dir_ / "t.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, FullDiskTest,
    testing::Values(FullDiskCase{ENOSPC, kDiskFull, true},
                    FullDiskCase{EDQUOT, kDiskFull, true},
                    FullDiskCase{EFBIG, kDiskFull, true},
                    FullDiskCase{0, kDiskFull, true},  // returns 0
                    FullDiskCase{EIO, kDeviceIoError, false},
                    FullDiskCase{EAGAIN, kPermissionDenied, false},
                    FullDiskCase{EACCES, kPathFileAccessError, false}));

TEST_F(FilesTest, AFileSizeLimitIsADiskFullAndNoSignal) {
  // In a child, so that the limit touches nothing else.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // As the program readies itself; each write meets the limit at once.
    PrepareProcess();
    SetWriteBehindBytes(0);
    struct rlimit limit = {100, 100};
    setrlimit(RLIMIT_FSIZE, &limit);
    FileNumber number = 0;
    if (OpenForTests(dir_ / "t.tmp", OpenKind::kAppend, &number) != 0) _exit(2);
    const std::string text(300, 'x');
    const int status = WriteBlock(number, text.data(), text.size());
    const bool closed = OpenFiles().Find(number) == nullptr;
    _exit(status == kDiskFull && closed ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(child, waitpid(child, &status, 0));
  ASSERT_TRUE(WIFEXITED(status)) << "killed by signal " << WTERMSIG(status);
  EXPECT_EQ(0, WEXITSTATUS(status));
  EXPECT_EQ(std::string(100, 'x'), ReadFile(dir_ / "t.tmp"));
}

TEST_F(FilesTest, SyncReportsADeviceError) {
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "t.tmp", OpenKind::kAppend, &number));
  EXPECT_EQ(0, SyncFile(number));
  SyscallOverride restore;
  Syscalls().fsync = [](int) {
    errno = EIO;
    return -1;
  };
  EXPECT_EQ(kDeviceIoError, SyncFile(number));
}

TEST_F(FilesTest, AFailingCloseStillFreesTheNumber) {
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "t.tmp", OpenKind::kAppend, &number));
  {
    SyscallOverride restore;
    Syscalls().close = [](int fd) {
      RealSyscalls().close(fd);
      errno = EIO;
      return -1;
    };
    EXPECT_EQ(kDeviceIoError, CloseFile(number));
  }
  EXPECT_EQ(nullptr, OpenFiles().Find(number));
}

TEST_F(FilesTest, IdentifyOpenFileMatchesTheName) {
  WriteFile(dir_ / "max.log", "12345");
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "MAX.LOG", OpenKind::kTextRead, &number));
  FileIdentity by_number;
  int64_t length_by_number = 0;
  ASSERT_EQ(0, IdentifyOpenFile(number, &by_number, &length_by_number));
  struct stat by_name {};
  ASSERT_EQ(0, stat((dir_ / "max.log").c_str(), &by_name));
  EXPECT_EQ(IdentityOf(by_name), by_number);
  EXPECT_EQ(5, length_by_number);
}

}  // namespace
}  // namespace velkor::host::posix
