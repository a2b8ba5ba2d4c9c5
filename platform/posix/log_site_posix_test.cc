#include "platform/log_site.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <memory>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"
#include "platform/files.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/log_site_posix.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

struct stat StatOf(const std::string& path) {
  struct stat info {};
  EXPECT_EQ(0, lstat(path.c_str(), &info)) << path;
  return info;
}

mode_t ModeOf(const std::string& path) { return StatOf(path).st_mode & 07777; }

std::string TempBeside(const std::string& real_name) {
  return real_name.substr(0, real_name.find_last_of('/') + 1) + "00ffffff.tmp";
}

/// The host's part of a trim after the log was found as `site`: make the
/// temporary file beside it holding `content`, give it the log's owner and
/// mode and put it in the log's place. Returns the first failure.
int TrimFound(LogSite& site, const std::string& content) {
  const std::string temp = TempBeside(site.RealName());
  FileNumber created = 0;
  if (int status = site.CreateTemp(temp, &created)) return status;
  if (int status = WriteBlock(created, content.data(), content.size()))
    return status;
  if (int status = CloseFile(created)) return status;
  FileNumber old_log = 0;
  if (int status = site.OpenLog(OpenKind::kTextRead, &old_log)) return status;
  FileNumber out = 0;
  if (int status = site.OpenTemp(OpenKind::kExtend, &out)) return status;
  if (int status = site.AdoptOwnerAndMode(out)) return status;
  int copies = 0;
  bool held = false;
  if (int status = site.Replace(
          out, old_log, [&] { ++copies; return CopiedPart{}; }, 30, &held))
    return status;
  EXPECT_FALSE(held);
  EXPECT_GE(copies, 2);  // at once, and once more at the end
  CloseFile(old_log);
  return CloseFile(out);
}

/// The same, finding the log first.
int TrimSteps(const std::string& log_name, const std::string& content) {
  std::unique_ptr<LogSite> site;
  if (int status = PinLog(log_name, &site)) return status;
  return TrimFound(*site, content);
}

class LogSiteTest : public testing::Test {
 protected:
  ~LogSiteTest() override { CloseAllFiles(); }
  /// Finds the log `log` (a path under dir_) as site_ and makes its
  /// temporary file beside it, closed again; returns that file's path (""
  /// on a failure, which the test has then recorded).
  std::string PinAndMakeTemp(const std::string& log) {
    EXPECT_EQ(0, PinLog(log, &site_));
    if (site_ == nullptr) return "";
    const std::string temp = TempBeside(site_->RealName());
    FileNumber created = 0;
    EXPECT_EQ(0, site_->CreateTemp(temp, &created));
    EXPECT_EQ(0, CloseFile(created));
    return testing::Test::HasFailure() ? "" : temp;
  }
  ScratchDir dir_;
  std::unique_ptr<LogSite> site_;
};

TEST_F(LogSiteTest, ReplaceKeepsTheLogsModeAndHostName) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 0640);
  EXPECT_EQ(0, TrimSteps(dir_ / "MAX.LOG", "new"));
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
  EXPECT_EQ(0640u, ModeOf(dir_ / "max.log"));
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

TEST_F(LogSiteTest, TheTemporaryFileIsOpenToThisUserOnly) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 0666);
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber created = 0;
  ASSERT_EQ(0, site->CreateTemp(TempBeside(site->RealName()), &created));
  EXPECT_EQ(0600u, ModeOf(dir_ / "00ffffff.tmp"));
  EXPECT_EQ(geteuid(), StatOf(dir_ / "00ffffff.tmp").st_uid);
}

TEST_F(LogSiteTest, TheTemporaryFilesModeIsSetWhateverTheUmask) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber created = 0;
  const mode_t before = umask(0777);
  const int status = site->CreateTemp(TempBeside(site->RealName()), &created);
  umask(before);
  ASSERT_EQ(0, status);
  EXPECT_EQ(0600u, ModeOf(dir_ / "00ffffff.tmp"));
}

TEST_F(LogSiteTest, AModeThatCannotBeSetLeavesNoTemporaryFile) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  SyscallOverride restore;
  Syscalls().fchmod = [](int, mode_t) {
    errno = EIO;
    return -1;
  };
  FileNumber created = 0;
  const mode_t before = umask(0277);
  EXPECT_NE(0, site->CreateTemp(TempBeside(site->RealName()), &created));
  umask(before);
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

// From its making to the swap the temporary file has a writer, even while
// the program has it closed, so that another run that meets its name
// leaves it alone; at the swap that writer is gone, so that the lease that
// holds other opens of the new log off can be had.
int g_write_lease_result = 1;

TEST_F(LogSiteTest, TheTemporaryFileHasAWriterUntilTheSwap) {
  WriteFile(dir_ / "max.log", "old");
  const std::string temp = PinAndMakeTemp(dir_ / "max.log");
  ASSERT_FALSE(temp.empty());
  const int fd = open(temp.c_str(), O_RDONLY);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(kPermissionDenied, CheckNoOtherWriterOn(fd, IdentityOf(StatOf(temp))));
  close(fd);
  SyscallOverride restore;
  Syscalls().fcntl = [](int descriptor, int command, long argument) {
    const int result = RealSyscalls().fcntl(descriptor, command, argument);
    if (command == F_SETLEASE && argument == F_WRLCK) g_write_lease_result = result;
    return result;
  };
  FileNumber old_log = 0;
  ASSERT_EQ(0, site_->OpenLog(OpenKind::kTextRead, &old_log));
  FileNumber out = 0;
  ASSERT_EQ(0, site_->OpenTemp(OpenKind::kExtend, &out));
  bool held = false;
  ASSERT_EQ(0, site_->Replace(out, old_log, [] { return CopiedPart{}; }, 30, &held));
  EXPECT_EQ(0, g_write_lease_result);
}

// Another file put at the temporary file's name right before the exchange
// (as a run of the same second whose turn was passed over might) never
// becomes the log: the names are exchanged back.
TEST_F(LogSiteTest, AnotherFileAtTheTemporaryNameNeverBecomesTheLog) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  static std::string temp;
  temp = TempBeside(site->RealName());
  FileNumber created = 0;
  ASSERT_EQ(0, site->CreateTemp(temp, &created));
  ASSERT_EQ(0, WriteBlock(created, "new", 3));
  ASSERT_EQ(0, CloseFile(created));
  FileNumber old_log = 0;
  ASSERT_EQ(0, site->OpenLog(OpenKind::kTextRead, &old_log));
  FileNumber out = 0;
  ASSERT_EQ(0, site->OpenTemp(OpenKind::kExtend, &out));
  SyscallOverride restore;
  Syscalls().renameat2 = [](int old_dir, const char* old_path, int new_dir,
                            const char* new_path, unsigned flags) {
    Syscalls().renameat2 = RealSyscalls().renameat2;
    unlink(temp.c_str());
    WriteFile(temp, "theirs");
    return RealSyscalls().renameat2(old_dir, old_path, new_dir, new_path, flags);
  };
  bool held = false;
  EXPECT_EQ(kPathFileAccessError,
            site->Replace(out, old_log, [] { return CopiedPart{}; }, 30, &held));
  EXPECT_EQ("old", ReadFile(dir_ / "max.log"));
  EXPECT_EQ("theirs", ReadFile(temp));
}

TEST_F(LogSiteTest, NeverSetIdOrStickyBits) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 07750);
  EXPECT_EQ(0, TrimSteps(dir_ / "max.log", "new"));
  EXPECT_EQ(0750u, ModeOf(dir_ / "max.log"));
}

TEST_F(LogSiteTest, ReplaceKeepsTheOwnerAndGroup) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
  WriteFile(dir_ / "max.log", "old");
  ASSERT_EQ(0, chown((dir_ / "max.log").c_str(), 1234, 5678));
  EXPECT_EQ(0, TrimSteps(dir_ / "max.log", "new"));
  EXPECT_EQ(1234u, StatOf(dir_ / "max.log").st_uid);
  EXPECT_EQ(5678u, StatOf(dir_ / "max.log").st_gid);
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
}

TEST_F(LogSiteTest, AnOwnerThatCannotBeKeptIsARefusal) {
  WriteFile(dir_ / "max.log", "old");
  SyscallOverride restore;
  Syscalls().fchown = [](int, uid_t, gid_t) {
    errno = EPERM;
    return -1;
  };
  // Make the log (mode 0644, where the temporary file has 0600) look as if
  // another user owned it.
  Syscalls().fstat = [](int fd, struct stat* info) {
    int result = RealSyscalls().fstat(fd, info);
    if ((info->st_mode & 0777) == 0644) info->st_uid += 1;
    return result;
  };
  chmod((dir_ / "max.log").c_str(), 0644);
  EXPECT_EQ(kPermissionDenied, TrimSteps(dir_ / "max.log", "new"));
  EXPECT_EQ("old", ReadFile(dir_ / "max.log"));
}

// Makes renameat2 fail with `error` (EINVAL: a file system that cannot
// exchange names).
template <int error>
void FailRenameAt2() {
  Syscalls().renameat2 = [](int, const char*, int, const char*, unsigned) {
    errno = error;
    return -1;
  };
}

// Each fault of the steps before the rename leaves the log as it was.
struct ReplaceFault {
  const char* step;
  void (*inject)();
  int expected;
};

class ReplaceFaultTest : public testing::TestWithParam<ReplaceFault> {
 protected:
  ~ReplaceFaultTest() override {
    CloseAllFiles();
  }
  ScratchDir dir_;
};

TEST_P(ReplaceFaultTest, LeavesTheLogUntouched) {
  WriteFile(dir_ / "max.log", "old");
  chmod((dir_ / "max.log").c_str(), 0640);
  SyscallOverride restore;
  GetParam().inject();
  EXPECT_EQ(GetParam().expected, TrimSteps(dir_ / "max.log", "new"));
  EXPECT_EQ("old", ReadFile(dir_ / "max.log"));
  EXPECT_EQ(0640u, ModeOf(dir_ / "max.log"));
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
        ReplaceFault{"exchange", &FailRenameAt2<EXDEV>, kRenameAcrossDisks},
        // A file system that cannot exchange names gets a rename.
        ReplaceFault{"renameatWithoutExchange",
                     [] {
                       FailRenameAt2<EINVAL>();
                       Syscalls().renameat = [](int, const char*, int,
                                                const char*) {
                         errno = EXDEV;
                         return -1;
                       };
                     },
                     kRenameAcrossDisks}),
    [](const testing::TestParamInfo<ReplaceFault>& info) {
      return std::string(info.param.step);
    });

// A neighbour who may write the log's directory swaps the log's name for a
// link to a file of theirs choosing, or for another file, at the moment one
// system call of the replacement is made. The run never writes, changes or
// renames onto that file; it refuses, and the neighbour's entry is at the
// log's name as they left it: a swap between the last check and the
// exchange comes out of the exchange and is put back. Only a file system
// that cannot exchange gets a rename, which then replaces the neighbour's
// entry itself, never what a link leads to.
std::string g_log;
std::string g_victim;
bool g_link = true;
bool g_armed = false;

void SwapTheLogsName() {
  if (!g_armed) return;
  g_armed = false;
  ASSERT_EQ(0, rename(g_log.c_str(), (g_log + ".moved").c_str()));
  if (g_link) {
    ASSERT_EQ(0, symlink(g_victim.c_str(), g_log.c_str()));
  } else {
    WriteFile(g_log, "planted");
  }
}

void SwapAtTheExchange() {
  Syscalls().renameat2 = [](int old_dir, const char* old_path, int new_dir,
                            const char* new_path, unsigned flags) {
    SwapTheLogsName();
    return RealSyscalls().renameat2(old_dir, old_path, new_dir, new_path, flags);
  };
}

struct SwapCase {
  const char* call;
  void (*hook)();
  bool link;
  int expected;
};

class SwapTest : public testing::TestWithParam<SwapCase> {
 protected:
  ~SwapTest() override {
    CloseAllFiles();
  }
  ScratchDir dir_;
};

TEST_P(SwapTest, NothingButTheLogIsEverTouched) {
  mkdir((dir_ / "theirs").c_str(), 0755);
  g_victim = dir_ / "theirs/victim";
  WriteFile(g_victim, "precious");
  chmod(g_victim.c_str(), 0604);
  g_log = dir_ / "max.log";
  g_link = GetParam().link;
  WriteFile(g_log, "old");
  chmod(g_log.c_str(), 0640);
  const struct stat victim_before = StatOf(g_victim);
  SyscallOverride restore;
  GetParam().hook();
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(g_log, &site));
  g_armed = true;
  const int status = TrimFound(*site, "new");
  EXPECT_EQ(GetParam().expected, status);
  EXPECT_FALSE(g_armed) << "the call was never made";
  const struct stat victim_after = StatOf(g_victim);
  EXPECT_EQ("precious", ReadFile(g_victim));
  EXPECT_EQ(0604u, victim_after.st_mode & 07777);
  EXPECT_EQ(victim_before.st_uid, victim_after.st_uid);
  EXPECT_EQ(victim_before.st_ino, victim_after.st_ino);
  // The log the run counted is wherever the neighbour moved it, unchanged.
  EXPECT_EQ("old", ReadFile(g_log + ".moved"));
  if (status == kNoError) {
    EXPECT_EQ("new", ReadFile(g_log));  // the neighbour's entry was replaced
  } else if (!g_link) {
    EXPECT_EQ("planted", ReadFile(g_log));
  } else {
    EXPECT_TRUE(S_ISLNK(StatOf(g_log).st_mode));
  }
  if (status != kNoError) {
    // The temporary file is at its own name still, and goes from there.
    CloseAllFiles();
    EXPECT_EQ(kNoError, site->RemoveTemp());
    EXPECT_EQ((std::vector<std::string>{"max.log", "max.log.moved", "theirs"}),
              dir_.Names());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SwapTest,
    testing::Values(
        SwapCase{"openat", [] {
                   Syscalls().openat = [](int dir, const char* path, int flags,
                                          mode_t mode) {
                     SwapTheLogsName();
                     return RealSyscalls().openat(dir, path, flags, mode);
                   };
                 },
                 true, kPathFileAccessError},
        SwapCase{"fchmod", [] {
                   Syscalls().fchmod = [](int fd, mode_t mode) {
                     SwapTheLogsName();
                     return RealSyscalls().fchmod(fd, mode);
                   };
                 },
                 true, kPermissionDenied},
        SwapCase{"fsync", [] {
                   Syscalls().fsync = [](int fd) {
                     SwapTheLogsName();
                     return RealSyscalls().fsync(fd);
                   };
                 },
                 true, kPermissionDenied},
        SwapCase{"fstatat", [] {
                   Syscalls().fstatat = [](int dir, const char* path,
                                           struct stat* info, int flags) {
                     SwapTheLogsName();
                     return RealSyscalls().fstatat(dir, path, info, flags);
                   };
                 },
                 false, kPermissionDenied},
        SwapCase{"exchange", &SwapAtTheExchange, true, kPermissionDenied},
        SwapCase{"exchangeOfAFile", &SwapAtTheExchange, false, kPermissionDenied},
        SwapCase{"renameatWithoutExchange", [] {
                   FailRenameAt2<EINVAL>();
                   Syscalls().renameat = [](int old_dir, const char* old_path,
                                            int new_dir, const char* new_path) {
                     SwapTheLogsName();
                     return RealSyscalls().renameat(old_dir, old_path, new_dir,
                                                    new_path);
                   };
                 },
                 true, kNoError}),
    [](const testing::TestParamInfo<SwapCase>& info) {
      return std::string(info.param.call) + (info.param.link ? "Link" : "File");
    });

TEST_F(LogSiteTest, PinRefusals) {
  mkdir((dir_ / "sub").c_str(), 0755);
  mkfifo((dir_ / "fifo").c_str(), 0644);
  symlink("nowhere", (dir_ / "dangling").c_str());
  symlink("loop", (dir_ / "loop").c_str());
  struct Case {
    std::string name;
    int expected;
  } cases[] = {
      {dir_ / "missing.log", kFileNotFound},
      {dir_ / "missing/max.log", kPathNotFound},
      {dir_ / "sub", kPathFileAccessError},
      {dir_ / "fifo", kPathFileAccessError},
      {dir_ / "dangling", kFileNotFound},
      {dir_ / "loop", kBadFileName},
      {"C:\\MAX.LOG", kDeviceUnavailable},
      {dir_ / "a+b.log", kBadFileName},
  };
  for (const Case& c : cases) {
    std::unique_ptr<LogSite> site;
    EXPECT_EQ(c.expected, PinLog(c.name, &site)) << c.name;
  }
}

// A link into a directory whose real name holds characters that a typed
// name may not: the host's own names are not typed names.
TEST_F(LogSiteTest, ThroughALinkTheLogIsTrimmedWhereItLies) {
  mkdir((dir_ / "real+dir").c_str(), 0755);
  WriteFile(dir_ / "real+dir/max.log", "old");
  ASSERT_EQ(0, symlink("real+dir/max.log", (dir_ / "link.log").c_str()));
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "LINK.LOG", &site));
  EXPECT_EQ(dir_ / "real+dir/max.log", site->RealName());
  site.reset();
  EXPECT_EQ(0, TrimSteps(dir_ / "link.log", "new"));
  EXPECT_TRUE(S_ISLNK(StatOf(dir_ / "link.log").st_mode));
  EXPECT_EQ("new", ReadFile(dir_ / "real+dir/max.log"));
  EXPECT_EQ((std::vector<std::string>{"max.log"}),
            test_support::NamesIn(dir_ / "real+dir"));
}

// In a sticky directory that everybody may write, a link is followed only
// when it belongs to the running user or to the directory's owner.
TEST_F(LogSiteTest, LinksInSharedStickyDirectories) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of others";
  WriteFile(dir_ / "max.log", "x");
  struct Case {
    mode_t dir_mode;
    uid_t dir_owner;
    uid_t link_owner;
    int expected;
  } cases[] = {
      {01777, 0, 0, kNoError},             // the running user's
      {01777, 4321, 4321, kNoError},       // the directory owner's
      {01777, 0, 4321, kFileNotFound},     // a neighbour's
      {01777, 4321, 5432, kFileNotFound},  // a neighbour's
      {00777, 0, 4321, kNoError},          // not sticky
      {01775, 0, 4321, kNoError},          // not writable by everybody
  };
  int i = 0;
  for (const Case& c : cases) {
    const std::string shared = dir_ / ("shared" + std::to_string(i++));
    ASSERT_EQ(0, mkdir(shared.c_str(), 0700));
    ASSERT_EQ(0, chmod(shared.c_str(), c.dir_mode));
    ASSERT_EQ(0, chown(shared.c_str(), c.dir_owner, 0));
    ASSERT_EQ(0, symlink((dir_ / "max.log").c_str(), (shared + "/l").c_str()));
    ASSERT_EQ(0, lchown((shared + "/l").c_str(), c.link_owner, 0));
    std::unique_ptr<LogSite> site;
    EXPECT_EQ(c.expected, PinLog(shared + "/l", &site)) << shared;
    site.reset();
  }
}

// What may already stand at the temporary file's name.
struct Planted {
  const char* what;
  void (*plant)(const std::string& dir);
  int expected;
  bool needs_root;
};

// A descriptor that a planted file is held open for writing by.
int g_planted_writer = -1;

class PlantedTest : public testing::TestWithParam<Planted> {
 protected:
  ~PlantedTest() override {
    CloseAllFiles();
    if (g_planted_writer >= 0) close(g_planted_writer);
    g_planted_writer = -1;
  }
  ScratchDir dir_;
};

TEST_P(PlantedTest, OnlyAFileThisUserMayRemoveMakesWayForAFreshOne) {
  if (GetParam().needs_root && geteuid() != 0) GTEST_SKIP() << "needs root";
  mkdir((dir_ / "theirs").c_str(), 0755);
  WriteFile(dir_ / "theirs/victim", "precious");
  WriteFile(dir_ / "max.log", "log");
  GetParam().plant(dir_.path());
  const std::string temp = dir_ / "00ffffff.tmp";
  struct stat before {};
  lstat(temp.c_str(), &before);
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber created = 0;
  EXPECT_EQ(GetParam().expected, site->CreateTemp(temp, &created));
  EXPECT_EQ("precious", ReadFile(dir_ / "theirs/victim"));
  EXPECT_EQ("log", ReadFile(dir_ / "max.log"));
  const struct stat after = StatOf(temp);
  if (GetParam().expected == kNoError) {
    EXPECT_TRUE(S_ISREG(after.st_mode));
    EXPECT_EQ(0, after.st_size);
    EXPECT_EQ(0600u, after.st_mode & 07777);
  } else {
    EXPECT_EQ(before.st_ino, after.st_ino);  // left as it was
    EXPECT_EQ(before.st_mode, after.st_mode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, PlantedTest,
    testing::Values(
        Planted{"Nothing", [](const std::string&) {}, kNoError, false},
        Planted{"OurOwnLeftover",
                [](const std::string& dir) { WriteFile(dir + "/00ffffff.tmp", "half"); },
                kNoError, false},
        Planted{"ASecondHardLinkOfAnotherFile",
                [](const std::string& dir) {
                  ASSERT_EQ(0, link((dir + "/theirs/victim").c_str(),
                                    (dir + "/00ffffff.tmp").c_str()));
                },
                kNoError, false},
        // Another run's temporary file of the same second: it has a writer.
        Planted{"AFileSomeoneWrites",
                [](const std::string& dir) {
                  g_planted_writer = open((dir + "/00ffffff.tmp").c_str(),
                                          O_WRONLY | O_CREAT | O_EXCL, 0600);
                  ASSERT_GE(g_planted_writer, 0);
                },
                kPermissionDenied, false},
        Planted{"ASecondHardLinkOfTheLog",
                [](const std::string& dir) {
                  ASSERT_EQ(0, link((dir + "/max.log").c_str(),
                                    (dir + "/00ffffff.tmp").c_str()));
                },
                kPathFileAccessError, false},
        Planted{"AReadOnlyFile",
                [](const std::string& dir) {
                  WriteFile(dir + "/00ffffff.tmp", "kept");
                  chmod((dir + "/00ffffff.tmp").c_str(), 0444);
                },
                kPathFileAccessError, false},
        Planted{"ALinkToAnotherFile",
                [](const std::string& dir) {
                  ASSERT_EQ(0, symlink((dir + "/theirs/victim").c_str(),
                                       (dir + "/00ffffff.tmp").c_str()));
                },
                kPathFileAccessError, false},
        Planted{"ADanglingLink",
                [](const std::string& dir) {
                  ASSERT_EQ(0, symlink((dir + "/theirs/new").c_str(),
                                       (dir + "/00ffffff.tmp").c_str()));
                },
                kPathFileAccessError, false},
        Planted{"ADirectory",
                [](const std::string& dir) {
                  ASSERT_EQ(0, mkdir((dir + "/00ffffff.tmp").c_str(), 0755));
                },
                kPathFileAccessError, false},
        Planted{"AnotherUsersFileInAStickyDirectory",
                [](const std::string& dir) {
                  chmod(dir.c_str(), 01777);
                  WriteFile(dir + "/00ffffff.tmp", "theirs");
                  ASSERT_EQ(0, chown((dir + "/00ffffff.tmp").c_str(), 4321, 4321));
                },
                kPathFileAccessError, true}),
    [](const testing::TestParamInfo<Planted>& info) {
      return std::string(info.param.what);
    });

TEST_F(LogSiteTest, TheLogItselfIsNeverTakenForTheTemporaryFile) {
  WriteFile(dir_ / "00ffffff.tmp", "the log");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "00FFFFFF.TMP", &site));
  FileNumber created = 0;
  EXPECT_EQ(kPathFileAccessError, site->CreateTemp(dir_ / "00ffffff.tmp", &created));
  EXPECT_EQ("the log", ReadFile(dir_ / "00ffffff.tmp"));
}

TEST_F(LogSiteTest, AnOpenOfTheLogThatMeetsAnotherFileIsRefused) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber number = 0;
  ASSERT_EQ(0, site->OpenLog(OpenKind::kSharedRead, &number));
  ASSERT_EQ(0, CloseFile(number));
  EXPECT_EQ(0, site->CheckReplaceable());
  WriteFile(dir_ / "other", "other");
  ASSERT_EQ(0, rename((dir_ / "other").c_str(), (dir_ / "max.log").c_str()));
  EXPECT_EQ(kPathFileAccessError, site->OpenLog(OpenKind::kSharedRead, &number));
  EXPECT_EQ(kPathFileAccessError, site->OpenLog(OpenKind::kTextRead, &number));
  EXPECT_EQ(kFileNotFound, site->CheckReplaceable());
  EXPECT_EQ(kLogMovedReason, FailureReason(kFileNotFound));
  // A link put at the log's name is never followed.
  ASSERT_EQ(0, unlink((dir_ / "max.log").c_str()));
  ASSERT_EQ(0, symlink("other", (dir_ / "max.log").c_str()));
  EXPECT_EQ(kPathFileAccessError, site->OpenLog(OpenKind::kTextRead, &number));
  ASSERT_EQ(0, unlink((dir_ / "max.log").c_str()));
  EXPECT_EQ(kFileNotFound, site->OpenLog(OpenKind::kTextRead, &number));
}

// Whether the log's name may be given to the new log: not while the
// program holds the log open, nor when the log is read-only.
TEST_F(LogSiteTest, CheckReplaceableRefusesWhatTheProgramMayNotReplace) {
  struct Case {
    const char* what;
    mode_t mode;
    bool held;
    int expected;
  } cases[] = {
      {"writable", 0640, false, kNoError},
      {"held open by the program", 0640, true, kFileAlreadyOpen},
      {"without any write bit", 0444, false, kPathFileAccessError},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile(dir_ / "max.log", "old");
    ASSERT_EQ(0, chmod((dir_ / "max.log").c_str(), c.mode));
    std::unique_ptr<LogSite> site;
    ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
    FileNumber number = 0;
    if (c.held) {
      ASSERT_EQ(0, site->OpenLog(OpenKind::kTextRead, &number));
    }
    EXPECT_EQ(c.expected, site->CheckReplaceable());
    CloseFile(number);
    site.reset();
    ASSERT_EQ(0, unlink((dir_ / "max.log").c_str()));
  }
}

// The temporary file opens again only while its name denotes the file
// this run made, and only for writing as long as it may be written.
TEST_F(LogSiteTest, TheTemporaryFileOpensAgainOnlyAsTheFileMade) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber number = 0;
  EXPECT_EQ(kBadFileNameOrNumber, site->OpenTemp(OpenKind::kAppend, &number));
  const std::string temp = TempBeside(site->RealName());
  FileNumber created = 0;
  ASSERT_EQ(0, site->CreateTemp(temp, &created));
  ASSERT_EQ(0, CloseFile(created));
  struct Case {
    const char* what;
    void (*change)(const std::string& temp);
    int expected;
  } cases[] = {
      {"as made", [](const std::string&) {}, kNoError},
      {"read-only", [](const std::string& temp) { chmod(temp.c_str(), 0400); },
       kPathFileAccessError},
      {"another file in its place",
       [](const std::string& temp) {
         unlink(temp.c_str());
         WriteFile(temp, "theirs");
       },
       kPathFileAccessError},
      {"a link in its place",
       [](const std::string& temp) {
         unlink(temp.c_str());
         symlink("max.log", temp.c_str());
       },
       kPathFileAccessError},
      {"gone", [](const std::string& temp) { unlink(temp.c_str()); }, kFileNotFound},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change(temp);
    for (OpenKind kind : {OpenKind::kAppend, OpenKind::kExtend}) {
      EXPECT_EQ(c.expected, site->OpenTemp(kind, &number));
      CloseFile(number);
    }
  }
  EXPECT_EQ("old", ReadFile(dir_ / "max.log"));
}

TEST_F(LogSiteTest, OnlyTheTemporaryFileThisRunMadeIsEverRemoved) {
  WriteFile(dir_ / "max.log", "old");
  const std::string temp = PinAndMakeTemp(dir_ / "max.log");
  ASSERT_FALSE(temp.empty());
  // Someone puts their own file in its place: neither a delete nor a
  // signal's clean-up may take it.
  ASSERT_EQ(0, unlink(temp.c_str()));
  WriteFile(temp, "theirs");
  RemoveTempFileFromSignalHandler();
  EXPECT_EQ(kFileNotFound, site_->RemoveTemp());
  EXPECT_EQ("theirs", ReadFile(temp));
}

// The log's directory is swapped for a link to another directory that
// holds a file under the temporary file's name: the removal goes to the
// file this run made, in the directory it made it in, and nothing that a
// look-up of the path would find now is touched.
TEST_F(LogSiteTest, RemovalsNeverFollowADirectoryLinkSwappedIn) {
  mkdir((dir_ / "bbs").c_str(), 0755);
  mkdir((dir_ / "other").c_str(), 0755);
  WriteFile(dir_ / "bbs/max.log", "old");
  WriteFile(dir_ / "other/00ffffff.tmp", "precious");
  const std::string temp = PinAndMakeTemp(dir_ / "bbs/max.log");
  ASSERT_FALSE(temp.empty());
  ASSERT_EQ(0, rename((dir_ / "bbs").c_str(), (dir_ / "bbs.moved").c_str()));
  ASSERT_EQ(0, symlink("other", (dir_ / "bbs").c_str()));
  EXPECT_EQ(kNoError, site_->RemoveTemp());
  EXPECT_EQ((std::vector<std::string>{"max.log"}), test_support::NamesIn(dir_ / "bbs.moved"));
  // Once it is gone, a removal reaches nothing that the path leads to now.
  EXPECT_EQ(kFileNotFound, site_->RemoveTemp());
  EXPECT_EQ("precious", ReadFile(dir_ / "other/00ffffff.tmp"));
}

TEST_F(LogSiteTest, TheSignalsCleanUpRemovesOurTemporaryFile) {
  WriteFile(dir_ / "max.log", "old");
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber created = 0;
  ASSERT_EQ(0, site->CreateTemp(TempBeside(site->RealName()), &created));
  RemoveTempFileFromSignalHandler();
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

// Whether another process could take the turn of `dir` right now.
bool OthersCouldTakeTurn(const std::string& dir) {
  const pid_t child = fork();
  if (child == 0) {
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) _exit(2);
    struct sockaddr_un address;
    const socklen_t length = TurnAddress(info, &address);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    _exit(fd >= 0 && bind(fd, reinterpret_cast<struct sockaddr*>(&address),
                          length) == 0
              ? 0
              : 1);
  }
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

TEST_F(LogSiteTest, APinTakesTheTurnOfTheDirectoryTheLogLiesIn) {
  mkdir((dir_ / "real").c_str(), 0755);
  WriteFile(dir_ / "real/max.log", "old");
  ASSERT_EQ(0, symlink("real/max.log", (dir_ / "link.log").c_str()));
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "link.log", &site));
  // The directory the log really lies in is the one whose turn is taken.
  EXPECT_FALSE(OthersCouldTakeTurn(dir_ / "real"));
  EXPECT_TRUE(OthersCouldTakeTurn(dir_.path()));
  site.reset();
  EXPECT_TRUE(OthersCouldTakeTurn(dir_ / "real"));
}

/// A process that holds the turn of `dir` as `uid` (-1: this process's
/// user), listening on it or not, until it is killed or `hold_ms` is over.
/// Returns once it holds it.
/// With `gone`, *gone gets a pipe that receives a byte right before the
/// holder lets go.
pid_t HoldTurn(const std::string& dir, uid_t uid, bool listens, int hold_ms,
               int backlog = 4, int* gone = nullptr) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  int letting_go[2];
  if (pipe2(letting_go, O_NONBLOCK) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    struct stat info;
    if (stat(dir.c_str(), &info) != 0) _exit(2);
    struct sockaddr_un address;
    const socklen_t length = TurnAddress(info, &address);
    if (uid != static_cast<uid_t>(-1) && (setgid(uid) != 0 || setuid(uid) != 0))
      _exit(122);
    const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
    if (bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) != 0) _exit(3);
    if (listens && listen(fd, backlog) != 0) _exit(4);
    if (write(ready[1], "x", 1) != 1) _exit(5);
    usleep(static_cast<useconds_t>(hold_ms) * 1000);
    if (write(letting_go[1], "g", 1) != 1) _exit(6);
    _exit(0);
  }
  close(ready[1]);
  close(letting_go[1]);
  if (gone != nullptr) {
    *gone = letting_go[0];
  } else {
    close(letting_go[0]);
  }
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!held) {
    waitpid(child, nullptr, 0);
    return -1;
  }
  return child;
}

class TurnTest : public LogSiteTest {
 protected:
  ~TurnTest() override {
    SetTurnWait(kTurnWaitMs);
    for (pid_t holder : holders_) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
    }
  }
  std::vector<pid_t> holders_;
};

// Anyone may bind the turn's name; only a run that could trim the log is
// waited for. Whoever else holds it, the run goes on at once without it
// (were it waited for, the temporary file would be refused after the wait).
TEST_F(TurnTest, AHolderThatCouldNotTrimTheLogIsPassedOver) {
  WriteFile(dir_ / "max.log", "old");
  struct Case {
    const char* who;
    uid_t uid;
    bool listens;
    bool needs_root;
  } cases[] = {
      {"a neighbour", 4321, true, true},
      {"a neighbour who never listens", 4321, false, true},
      {"anyone who never listens", static_cast<uid_t>(-1), false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    if (c.needs_root && geteuid() != 0) continue;
    const pid_t holder = HoldTurn(dir_.path(), c.uid, c.listens, 600'000);
    ASSERT_GT(holder, 0);
    holders_.push_back(holder);
    std::unique_ptr<LogSite> site;
    ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
    FileNumber created = 0;
    EXPECT_EQ(kNoError, site->CreateTemp(TempBeside(site->RealName()), &created));
    CloseAllFiles();
    EXPECT_EQ(kNoError, site->RemoveTemp());
    site.reset();
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
    holders_.pop_back();
  }
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

// Without the turn, another run of the same second may be in its swap with
// a log standing at the temporary name for a moment: a file there is left
// alone. With the turn it is a leftover and goes.
TEST_F(TurnTest, OnlyARunWithTheTurnRemovesAFileAtItsTemporaryName) {
  WriteFile(dir_ / "max.log", "old");
  for (bool squatted : {true, false}) {
    SCOPED_TRACE(squatted ? "turn held by someone else" : "turn had");
    pid_t holder = -1;
    if (squatted) {
      holder = HoldTurn(dir_.path(), static_cast<uid_t>(-1), false, 600'000);
      ASSERT_GT(holder, 0);
      holders_.push_back(holder);
    }
    std::unique_ptr<LogSite> site;
    ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
    const std::string temp = TempBeside(site->RealName());
    WriteFile(temp, "a log on its way back");
    FileNumber created = 0;
    if (squatted) {
      EXPECT_EQ(kPathFileAccessError, site->CreateTemp(temp, &created));
      EXPECT_EQ(kMayBeAnotherRunsReason, FailureReason(kPathFileAccessError));
      EXPECT_EQ("a log on its way back", ReadFile(temp));
      ASSERT_EQ(0, unlink(temp.c_str()));
    } else {
      EXPECT_EQ(kNoError, site->CreateTemp(temp, &created));
      EXPECT_EQ("", ReadFile(temp));
      CloseAllFiles();
      EXPECT_EQ(kNoError, site->RemoveTemp());
    }
    site.reset();
    if (squatted) {
      kill(holder, SIGKILL);
      waitpid(holder, nullptr, 0);
      holders_.pop_back();
    }
  }
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

// A run that may trim the log (here: this very user) holds the turn for
// `hold_ms` and listens with `backlog`: PinLog waits until it lets go,
// then has the turn, and makes its temporary file.
void PinsOnceTheHolderLetsGo(const std::string& dir, std::vector<pid_t>* holders,
                             int hold_ms, int backlog) {
  WriteFile(dir + "/max.log", "old");
  int gone = -1;
  const pid_t holder =
      HoldTurn(dir, static_cast<uid_t>(-1), true, hold_ms, backlog, &gone);
  ASSERT_GT(holder, 0);
  holders->push_back(holder);
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir + "/max.log", &site));
  // The holder let go of it first: the turn is this run's now.
  char byte = 0;
  EXPECT_EQ(1, read(gone, &byte, 1));
  close(gone);
  EXPECT_FALSE(OthersCouldTakeTurn(dir));
  FileNumber created = 0;
  EXPECT_EQ(kNoError, site->CreateTemp(TempBeside(site->RealName()), &created));
}

TEST_F(TurnTest, ARunThatMayTrimTheLogIsWaitedForUntilItLetsGo) {
  PinsOnceTheHolderLetsGo(dir_.path(), &holders_, 300, 4);
}

// A holder that never accepts keeps every connection made to it queued: a
// long wait must not fill its queue (a full one reads as nobody's run).
TEST_F(TurnTest, ALongWaitFillsNoQueueOfTheHolder) {
  PinsOnceTheHolderLetsGo(dir_.path(), &holders_, 3500, 1);
}

TEST_F(TurnTest, AWaitThatRunsOutMakesNoTemporaryFile) {
  WriteFile(dir_ / "max.log", "old");
  const pid_t holder = HoldTurn(dir_.path(), static_cast<uid_t>(-1), true, 600'000);
  ASSERT_GT(holder, 0);
  holders_.push_back(holder);
  SetTurnWait(100);
  std::unique_ptr<LogSite> site;
  ASSERT_EQ(0, PinLog(dir_ / "max.log", &site));
  FileNumber created = 0;
  EXPECT_EQ(kPermissionDenied, site->CreateTemp(TempBeside(site->RealName()), &created));
  EXPECT_EQ(kAnotherRunReason, FailureReason(kPermissionDenied));
  EXPECT_EQ((std::vector<std::string>{"max.log"}), dir_.Names());
}

// Where the host has no local sockets there are no turns: the run goes on
// without one, kept safe by the checks at the swap.
TEST_F(TurnTest, WithoutLocalSocketsARunGoesOnWithoutATurn) {
  WriteFile(dir_ / "max.log", "old");
  SyscallOverride restore;
  Syscalls().socket = [](int, int, int) {
    errno = EAFNOSUPPORT;
    return -1;
  };
  EXPECT_EQ(0, TrimSteps(dir_ / "max.log", "new"));
  EXPECT_EQ("new", ReadFile(dir_ / "max.log"));
}

}  // namespace
}  // namespace velkor::host::posix
