// End-to-end: with options, a log that cannot be trimmed is named on
// standard error with the true reason, each made for real: another user's
// log, a log whose group its owner cannot give, an immutable or append-only
// log, a log that another process holds open for writing.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"

namespace velkor::test_support {
namespace {

// A user and group that no file of the machine belongs to.
constexpr uid_t kNeighbour = 4321;

const char kLeft[] = "velkor: MAX.LOG: not trimmed, left as it was: ";

/// A scratch folder that every user may write, with MAX.LOG of `owner` and
/// `group`, mode 0666.
struct SharedLog {
  SharedLog(uid_t owner, gid_t group) {
    EXPECT_EQ(0, chmod(dir.path().c_str(), 0777));
    WriteFile(dir / "MAX.LOG", DaysLog(5, 1));
    EXPECT_EQ(0, chmod((dir / "MAX.LOG").c_str(), 0666));
    EXPECT_EQ(0, chown((dir / "MAX.LOG").c_str(), owner, group));
  }
  ScratchDir dir;
};

TEST(ReasonsEndToEndTest, AnotherUsersLogIsNotTheirsToTrim) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  std::string why;
  if (ProgramOthersMayRun(&why).empty()) GTEST_SKIP() << why;
  for (const mode_t mode : {0666, 0644}) {
    SCOPED_TRACE(mode);
    SharedLog shared(0, 0);
    ASSERT_EQ(0, chmod((shared.dir / "MAX.LOG").c_str(), mode));
    const Streams run = RunVelkorBoth(shared.dir.path(), {"-q", "2", "MAX.LOG"}, kNeighbour);
    EXPECT_EQ("", run.out);
    EXPECT_EQ(std::string(kLeft) + "not the owner (only its owner or root may trim it)\n",
              run.err);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ(DaysLog(5, 1), ReadFile(shared.dir / "MAX.LOG"));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, shared.dir.Names());
  }
}

TEST(ReasonsEndToEndTest, AGroupTheOwnerIsNotInCannotBeKept) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  std::string why;
  if (ProgramOthersMayRun(&why).empty()) GTEST_SKIP() << why;
  // The neighbour owns the log, but its group is root's.
  SharedLog shared(kNeighbour, 0);
  const Streams run = RunVelkorBoth(shared.dir.path(), {"-q", "2", "MAX.LOG"}, kNeighbour);
  EXPECT_EQ(std::string(kLeft) + "its owner or group cannot be kept\n", run.err);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(DaysLog(5, 1), ReadFile(shared.dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, shared.dir.Names());
}

/// A folder whose file system takes chattr's attributes: the scratch folder
/// itself where it does, else (as root) an ext4 image mounted on a loop
/// device inside it. Empty, with the reason, where neither can be had.
class AttributeFolder {
 public:
  AttributeFolder() {
    const std::string probe = dir_ / "probe";
    WriteFile(probe, "");
    if (Chattr("+i", probe)) {
      Chattr("-i", probe);
      unlink(probe.c_str());
      path_ = dir_.path();
      return;
    }
    unlink(probe.c_str());
    if (geteuid() != 0) {
      why_ = "the scratch folder's file system has no chattr attributes, and a loop "
             "mount needs root";
      return;
    }
    const std::string image = dir_ / "ext4.img";
    const std::string mount_point = dir_ / "mnt";
    mkdir(mount_point.c_str(), 0755);
    if (std::system(("truncate -s 4M '" + image + "' && mkfs.ext4 -q '" + image +
                     "' 2>/dev/null && mount -o loop '" + image + "' '" + mount_point +
                     "' 2>/dev/null").c_str()) != 0) {
      why_ = "neither the scratch folder's file system nor a loop-mounted ext4 image "
             "takes chattr attributes here";
      return;
    }
    mounted_ = mount_point;
    path_ = mount_point;
  }
  ~AttributeFolder() {
    if (!mounted_.empty()) umount2(mounted_.c_str(), MNT_DETACH);
  }
  const std::string& path() const { return path_; }
  const std::string& why() const { return why_; }

  static bool Chattr(const std::string& change, const std::string& path) {
    return std::system(("chattr " + change + " '" + path + "' 2>/dev/null").c_str()) == 0;
  }

 private:
  ScratchDir dir_;
  std::string path_;
  std::string mounted_;
  std::string why_;
};

TEST(ReasonsEndToEndTest, AnImmutableOrAppendOnlyLogIsSaidToBeSo) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: chattr";
  if (std::system("command -v chattr >/dev/null") != 0) GTEST_SKIP() << "no chattr";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to set chattr +i and +a";
  AttributeFolder folder;
  if (folder.path().empty()) GTEST_SKIP() << folder.why();
  const std::string log = folder.path() + "/MAX.LOG";
  for (const std::string attribute : {"i", "a"}) {
    SCOPED_TRACE(attribute);
    WriteFile(log, DaysLog(5, 1));
    ASSERT_TRUE(AttributeFolder::Chattr("+" + attribute, log));
    const Streams run = RunVelkorBoth(folder.path(), {"-q", "2", "MAX.LOG"});
    AttributeFolder::Chattr("-" + attribute, log);
    EXPECT_EQ(std::string(kLeft) +
                  (attribute == "i" ? "immutable (chattr +i)" : "append-only (chattr +a)") +
                  "\n",
              run.err);
    EXPECT_EQ(1, run.exit_status);
    EXPECT_EQ(DaysLog(5, 1), ReadFile(log));
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, NamesIn(folder.path()));
  }
}

TEST(ReasonsEndToEndTest, AWriterOfTheLogIsNamedByItsPidAndProgram) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: /proc";
  ScratchDir dir;
  WriteFile(dir / "MAX.LOG", DaysLog(5, 1));
  // "sleep" holds the log open for appending as its standard output.
  int ready[2];
  ASSERT_EQ(0, pipe(ready));
  const pid_t writer = fork();
  if (writer == 0) {
    const int fd = open((dir / "MAX.LOG").c_str(), O_WRONLY | O_APPEND);
    dup2(fd, 1);
    close(ready[0]);
    fcntl(ready[1], F_SETFD, FD_CLOEXEC);  // closed, so seen, once sleep runs
    ExecCommand({"sleep", "60"});
  }
  close(ready[1]);
  char c = 0;
  EXPECT_EQ(0, read(ready[0], &c, 1));  // end of file: the exec happened
  close(ready[0]);
  const Streams run = RunVelkorBoth(dir.path(), {"-q", "2", "MAX.LOG"});
  kill(writer, SIGKILL);
  waitpid(writer, nullptr, 0);
  // Root is told by the kernel's lease, the log's owner too; either way the
  // writer is found among the processes.
  EXPECT_EQ(std::string(kLeft) + "held open for writing by PID " + std::to_string(writer) +
                " (sleep) (a daemon that keeps its log open is told to reopen it with --signal "
                "PIDFILE)\n",
            run.err);
  EXPECT_EQ(1, run.exit_status);
  EXPECT_EQ(DaysLog(5, 1), ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

}  // namespace
}  // namespace velkor::test_support
