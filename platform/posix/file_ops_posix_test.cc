#include <errno.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

class FileOpsTest : public testing::Test {
 protected:
  ~FileOpsTest() override { CloseAllFiles(); }
  ScratchDir dir_;
};

mode_t ModeOf(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return info.st_mode & 07777;
}

TEST_F(FileOpsTest, DeleteAndItsCheckGiveTheSameNumbers) {
  WriteFile(dir_ / "max.log", "x");
  WriteFile(dir_ / "ro.log", "x");
  chmod((dir_ / "ro.log").c_str(), 0444);
  WriteFile(dir_ / "held.log", "x");
  mkdir((dir_ / "sub").c_str(), 0777);
  FileNumber held = 0;
  ASSERT_EQ(0, OpenForTextRead(dir_ / "held.log", &held));

  struct Case {
    std::string name;
    int expected;
  } cases[] = {
      {dir_ / "NONE.LOG", kFileNotFound},
      {dir_ / "NODIR/MAX.LOG", kFileNotFound},
      {dir_ / "RO.LOG", kPathFileAccessError},
      {dir_ / "HELD.LOG", kFileAlreadyOpen},
      {dir_ / "SUB", kFileNotFound},  // directories are not matched
      {"C:\\MAX.LOG", kDeviceUnavailable},
      {dir_ / "A+B", kBadFileName},
      {dir_ / "MAX.LOG", kNoError},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.expected, CheckDeletable(c.name)) << c.name;
    EXPECT_TRUE(Exists(dir_ / "max.log"));  // the check deletes nothing
  }
  for (const Case& c : cases) EXPECT_EQ(c.expected, DeleteFile(c.name)) << c.name;
  EXPECT_FALSE(Exists(dir_ / "max.log"));
  EXPECT_TRUE(Exists(dir_ / "ro.log"));
  EXPECT_TRUE(Exists(dir_ / "held.log"));
}

TEST_F(FileOpsTest, WildcardDeleteRemovesEveryMatchingRegularFile) {
  for (const char* name : {"a.tmp", "B.TMP", "c.log", ".hidden.tmp"})
    WriteFile(dir_ / name, "x");
  mkdir((dir_ / "d.tmp").c_str(), 0777);
  EXPECT_EQ(0, CheckDeletable(dir_ / "*.TMP"));
  EXPECT_TRUE(Exists(dir_ / "a.tmp"));
  EXPECT_EQ(0, DeleteFile(dir_ / "*.TMP"));
  EXPECT_FALSE(Exists(dir_ / "a.tmp"));
  EXPECT_FALSE(Exists(dir_ / "B.TMP"));
  EXPECT_TRUE(Exists(dir_ / "c.log"));
  EXPECT_TRUE(Exists(dir_ / ".hidden.tmp"));
  EXPECT_TRUE(Exists(dir_ / "d.tmp"));
  EXPECT_EQ(kFileNotFound, DeleteFile(dir_ / "*.TMP"));
  EXPECT_EQ(kFileNotFound, DeleteFile(dir_ / "NODIR/*.TMP"));
}

TEST_F(FileOpsTest, WildcardDeleteStopsAtTheFirstRefusal) {
  WriteFile(dir_ / "1.tmp", "x");
  WriteFile(dir_ / "2.tmp", "x");
  WriteFile(dir_ / "3.tmp", "x");
  chmod((dir_ / "2.tmp").c_str(), 0444);
  EXPECT_EQ(kPathFileAccessError, DeleteFile(dir_ / "?.TMP"));
  EXPECT_FALSE(Exists(dir_ / "1.tmp"));
  EXPECT_TRUE(Exists(dir_ / "2.tmp"));
  EXPECT_TRUE(Exists(dir_ / "3.tmp"));
}

TEST_F(FileOpsTest, RenameMovesTheFileUnderTheNewName) {
  WriteFile(dir_ / "00ffffff.tmp", "kept");
  RememberTypedTail("30 " + dir_ / "max.log");
  EXPECT_EQ(0, RenameFile(Upper(dir_.path()) + "/00ffffff.tmp",
                          Upper(dir_ / "max.log")));
  // Created in the spelling the user typed.
  EXPECT_EQ("kept", ReadFile(dir_ / "max.log"));
  EXPECT_FALSE(Exists(dir_ / "MAX.LOG"));
  EXPECT_FALSE(Exists(dir_ / "00ffffff.tmp"));
}

TEST_F(FileOpsTest, RenameRefusals) {
  WriteFile(dir_ / "old", "old");
  WriteFile(dir_ / "new", "new");
  WriteFile(dir_ / "held", "held");
  FileNumber held = 0;
  ASSERT_EQ(0, OpenForSharedRead(dir_ / "held", &held));
  struct Case {
    std::string from, to;
    int expected;
  } cases[] = {
      {dir_ / "OLD", dir_ / "NEW", kFileAlreadyExists},
      {dir_ / "OLD", dir_ / "new", kFileAlreadyExists},
      {dir_ / "HELD", dir_ / "OTHER", kFileAlreadyOpen},
      {dir_ / "OLD", dir_ / "HELD", kFileAlreadyOpen},
      {dir_ / "NONE", dir_ / "OTHER", kFileNotFound},
      {dir_ / "NODIR/OLD", dir_ / "OTHER", kPathNotFound},
      {dir_ / "OLD", dir_ / "NODIR/OTHER", kPathNotFound},
      {dir_ / "O*", dir_ / "OTHER", kBadFileName},
      {dir_ / "OLD", dir_ / "OTHER?", kBadFileName},
      {dir_ / "OLD", "D:OTHER", kDeviceUnavailable},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.expected, RenameFile(c.from, c.to)) << c.from << " " << c.to;
  EXPECT_EQ("old", ReadFile(dir_ / "old"));
  EXPECT_EQ("new", ReadFile(dir_ / "new"));
}

TEST_F(FileOpsTest, RenameWithoutNoReplaceFallsBackToALink) {
  SyscallOverride restore;
  Syscalls().renameat2 = [](int, const char*, int, const char*, unsigned) {
    errno = EINVAL;
    return -1;
  };
  WriteFile(dir_ / "a", "a");
  WriteFile(dir_ / "b", "b");
  EXPECT_EQ(0, RenameFile(dir_ / "a", dir_ / "c"));
  EXPECT_EQ("a", ReadFile(dir_ / "c"));
  EXPECT_FALSE(Exists(dir_ / "a"));
  // A new name that turns up between the look and the link is not replaced.
  Syscalls().lstat = [](const char* path, struct stat* info) {
    if (std::string(path).ends_with("/b")) {
      errno = ENOENT;
      return -1;
    }
    return RealSyscalls().lstat(path, info);
  };
  Syscalls().stat = Syscalls().lstat;
  Syscalls().opendir = [](const char*) -> DIR* {
    errno = EACCES;
    return nullptr;
  };
  static int links;
  links = 0;
  Syscalls().link = [](const char* from, const char* to) {
    ++links;
    return RealSyscalls().link(from, to);
  };
  EXPECT_EQ(kFileAlreadyExists, RenameFile(dir_ / "c", dir_ / "b"));
  EXPECT_EQ(1, links);  // refused by the link itself
  EXPECT_EQ("b", ReadFile(dir_ / "b"));
  EXPECT_EQ("a", ReadFile(dir_ / "c"));
}

TEST_F(FileOpsTest, ReplaceKeepsTheTargetsModeAndHostName) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 0640);
  WriteFile(dir_ / "00ffffff.tmp", "new");
  chmod((dir_ / "00ffffff.tmp").c_str(), 0600);
  EXPECT_EQ(0, ReplaceFile(dir_ / "00FFFFFF.TMP", dir_ / "MAX.LOG"));
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
  EXPECT_EQ(0640u, ModeOf(dir_ / "max.log"));
  EXPECT_FALSE(Exists(dir_ / "MAX.LOG"));
  EXPECT_FALSE(Exists(dir_ / "00ffffff.tmp"));
}

TEST_F(FileOpsTest, ReplaceKeepsTheOwnerWhereItMay) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  WriteFile(dir_ / "max.log", "old");
  ASSERT_EQ(0, chown((dir_ / "max.log").c_str(), 1234, 5678));
  WriteFile(dir_ / "new.tmp", "new");
  EXPECT_EQ(0, ReplaceFile(dir_ / "new.tmp", dir_ / "max.log"));
  struct stat info;
  ASSERT_EQ(0, stat((dir_ / "max.log").c_str(), &info));
  EXPECT_EQ(1234u, info.st_uid);
  EXPECT_EQ(5678u, info.st_gid);
}

TEST_F(FileOpsTest, ReplaceGoesOnWhenTheOwnerMayNotBeGivenAway) {
  WriteFile(dir_ / "max.log", "old");
  WriteFile(dir_ / "new.tmp", "new");
  SyscallOverride restore;
  Syscalls().fchown = [](int, uid_t, gid_t) {
    errno = EPERM;
    return -1;
  };
  // Make the owners differ as far as the layer can tell.
  Syscalls().fstat = [](int fd, struct stat* info) {
    int result = RealSyscalls().fstat(fd, info);
    info->st_uid += 1;
    return result;
  };
  EXPECT_EQ(0, ReplaceFile(dir_ / "new.tmp", dir_ / "max.log"));
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
}

// Each fault of the steps before the rename leaves the target as it was.
struct ReplaceFault {
  const char* step;
  void (*inject)();
  int expected;
};

class ReplaceFaultTest : public testing::TestWithParam<ReplaceFault> {
 protected:
  ~ReplaceFaultTest() override { CloseAllFiles(); }
  ScratchDir dir_;
};

TEST_P(ReplaceFaultTest, LeavesTheTargetUntouched) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 0640);
  WriteFile(dir_ / "new.tmp", "new");
  SyscallOverride restore;
  GetParam().inject();
  EXPECT_EQ(GetParam().expected, ReplaceFile(dir_ / "new.tmp", dir_ / "max.log"));
  EXPECT_EQ("old", ReadFile(dir_ / "max.log"));
  EXPECT_EQ(0640u, ModeOf(dir_ / "max.log"));
  EXPECT_EQ("new", ReadFile(dir_ / "new.tmp"));
}

INSTANTIATE_TEST_SUITE_P(
    Table, ReplaceFaultTest,
    testing::Values(
        ReplaceFault{"fsync",
                     [] {
                       Syscalls().fsync = [](int) {
                         errno = EIO;
                         return -1;
                       };
                     },
                     kDeviceIoError},
        ReplaceFault{"fchmod",
                     [] {
                       Syscalls().fchmod = [](int, mode_t) {
                         errno = EROFS;
                         return -1;
                       };
                     },
                     kPermissionDenied},
        ReplaceFault{"rename",
                     [] {
                       Syscalls().rename = [](const char*, const char*) {
                         errno = EXDEV;
                         return -1;
                       };
                     },
                     kRenameAcrossDisks}),
    [](const testing::TestParamInfo<ReplaceFault>& info) {
      return std::string(info.param.step);
    });

TEST_F(FileOpsTest, ReplaceRefusals) {
  WriteFile(dir_ / "new.tmp", "new");
  WriteFile(dir_ / "ro.log", "old");
  chmod((dir_ / "ro.log").c_str(), 0444);
  EXPECT_EQ(kPathFileAccessError, ReplaceFile(dir_ / "new.tmp", dir_ / "ro.log"));
  EXPECT_EQ(kFileNotFound, ReplaceFile(dir_ / "new.tmp", dir_ / "none.log"));
  EXPECT_EQ(kFileNotFound, ReplaceFile(dir_ / "none.tmp", dir_ / "ro.log"));
  mkdir((dir_ / "sub").c_str(), 0777);
  EXPECT_EQ(kPathFileAccessError, ReplaceFile(dir_ / "new.tmp", dir_ / "sub"));
  EXPECT_EQ("old", ReadFile(dir_ / "ro.log"));
  EXPECT_EQ("new", ReadFile(dir_ / "new.tmp"));
}

TEST_F(FileOpsTest, ReplaceWhileTheOldLogIsStillOpenForReading) {
  WriteFile(dir_ / "max.log", "old");
  WriteFile(dir_ / "new.tmp", "new");
  FileNumber reader = 0;
  ASSERT_EQ(0, OpenForTextRead(dir_ / "max.log", &reader));
  EXPECT_EQ(0, ReplaceFile(dir_ / "new.tmp", dir_ / "max.log"));
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
  FileNumber writer = 0;
  ASSERT_EQ(0, OpenForExtend(dir_ / "max.log", &writer));
  WriteFile(dir_ / "other.tmp", "x");
  EXPECT_EQ(kFileAlreadyOpen, ReplaceFile(dir_ / "other.tmp", dir_ / "max.log"));
}

TEST_F(FileOpsTest, ReplaceThroughALinkReplacesTheFileAndKeepsTheLink) {
  mkdir((dir_ / "real").c_str(), 0777);
  WriteFile(dir_ / "real/max.log", "old");
  ASSERT_EQ(0, symlink("real/max.log", (dir_ / "link.log").c_str()));
  WriteFile(dir_ / "new.tmp", "new");
  std::string real;
  ASSERT_EQ(0, RealName(dir_ / "LINK.LOG", &real));
  EXPECT_EQ(dir_ / "real/max.log", real);
  EXPECT_EQ(0, ReplaceFile(dir_ / "new.tmp", dir_ / "link.log"));
  struct stat info;
  ASSERT_EQ(0, lstat((dir_ / "link.log").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ("new", ReadFile(dir_ / "real/max.log"));
}

TEST_F(FileOpsTest, RealNameOfANameThatIsNoLinkIsTheNameItself) {
  WriteFile(dir_ / "max.log", "x");
  std::string real;
  ASSERT_EQ(0, RealName(Upper(dir_ / "max.log"), &real));
  EXPECT_EQ(Upper(dir_ / "max.log"), real);
  ASSERT_EQ(0, RealName("MISSING.LOG", &real));
  EXPECT_EQ("MISSING.LOG", real);
  EXPECT_EQ(kDeviceUnavailable, RealName("C:\\X", &real));
}

}  // namespace
}  // namespace velkor::host::posix
