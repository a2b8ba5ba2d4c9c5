// FindData and ExtendWithZeros on files of this host's file system.
#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

constexpr int64_t kMiB = 1 << 20;

class HolesTest : public testing::Test {
 protected:
  ~HolesTest() override { CloseAllFiles(); }

  /// "head" at 0 and "tail" at 8 MiB, a hole between.
  void MakeSparseLog() {
    const int fd = open((dir_ / "max.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(4, pwrite(fd, "head", 4, 0));
    ASSERT_EQ(4, pwrite(fd, "tail", 4, 8 * kMiB));
    close(fd);
  }
  ScratchDir dir_;
};

TEST_F(HolesTest, DataIsFoundAcrossAHoleAndThePositionStays) {
  MakeSparseLog();
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "max.log", OpenKind::kTextRead, &number));
  ASSERT_EQ(0, MovePosition(number, 2));
  int64_t start = -1, end = -1;
  ASSERT_EQ(0, FindData(number, 0, &start, &end));
  EXPECT_EQ(0, start);
  if (end == 8 * kMiB + 4) GTEST_SKIP() << "the scratch file system reports no holes";
  EXPECT_LT(end, 8 * kMiB);
  ASSERT_EQ(0, FindData(number, 1 * kMiB, &start, &end));
  EXPECT_GT(start, 1 * kMiB);
  EXPECT_LE(start, 8 * kMiB);
  EXPECT_EQ(8 * kMiB + 4, end);
  ASSERT_EQ(0, FindData(number, 8 * kMiB + 4, &start, &end));
  EXPECT_EQ(8 * kMiB + 4, start);
  // The reads go on where they were.
  char bytes[2];
  size_t got = 0;
  ASSERT_EQ(0, ReadBlockInto(number, bytes, 2, &got));
  EXPECT_EQ("ad", std::string(bytes, got));
}

TEST_F(HolesTest, AHoleUpToTheEndHasNoData) {
  WriteFile(dir_ / "max.log", "entries");
  ASSERT_EQ(0, truncate((dir_ / "max.log").c_str(), 64 * kMiB));
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "max.log", OpenKind::kSharedRead, &number));
  int64_t start = -1, end = -1;
  ASSERT_EQ(0, FindData(number, 1 * kMiB, &start, &end));
  if (start == 1 * kMiB) GTEST_SKIP() << "the scratch file system reports no holes";
  EXPECT_EQ(64 * kMiB, start);
  EXPECT_EQ(64 * kMiB, end);
}

TEST_F(HolesTest, WhereHolesCannotBeToldAllIsData) {
  MakeSparseLog();
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "max.log", OpenKind::kSharedRead, &number));
  SyscallOverride restore;
  Syscalls().lseek = [](int fd, off_t offset, int whence) -> off_t {
    if (whence == SEEK_DATA || whence == SEEK_HOLE) {
      errno = EINVAL;
      return -1;
    }
    return RealSyscalls().lseek(fd, offset, whence);
  };
  int64_t start = -1, end = -1;
  ASSERT_EQ(0, FindData(number, 1 * kMiB, &start, &end));
  EXPECT_EQ(1 * kMiB, start);
  EXPECT_EQ(8 * kMiB + 4, end);
}

TEST_F(HolesTest, ZerosAtTheEndAreAHoleAndWritesGoOnAfterThem) {
  WriteFile(dir_ / "new.tmp", "");
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "new.tmp", OpenKind::kAppend, &number));
  ASSERT_EQ(0, WriteBlock(number, "ab", 2));
  ASSERT_EQ(0, ExtendWithZeros(number, 1024 * kMiB));
  ASSERT_EQ(0, WriteBlock(number, "cd", 2));
  ASSERT_EQ(0, CloseFile(number));
  struct stat info;
  ASSERT_EQ(0, stat((dir_ / "new.tmp").c_str(), &info));
  EXPECT_EQ(1024 * kMiB + 4, info.st_size);
  EXPECT_LT(info.st_blocks * 512, 1024 * kMiB);
  const int fd = open((dir_ / "new.tmp").c_str(), O_RDONLY);
  char bytes[4];
  EXPECT_EQ(2, pread(fd, bytes, 2, 0));
  EXPECT_EQ(4, pread(fd, bytes, 4, 1024 * kMiB));
  EXPECT_EQ(std::string("\0\0cd", 4), std::string(bytes, 4));
  close(fd);
}

TEST_F(HolesTest, ZerosBeyondTheLargestFileAreAFullDisk) {
  WriteFile(dir_ / "new.tmp", "x");
  FileNumber number = 0;
  ASSERT_EQ(0, OpenForTests(dir_ / "new.tmp", OpenKind::kAppend, &number));
  EXPECT_EQ(kDiskFull, ExtendWithZeros(number, INT64_MAX));
}

}  // namespace
}  // namespace velkor::host::posix
