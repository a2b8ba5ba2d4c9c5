/*
 * Tests the way from a --signal option and a PID file to a daemon that reopens its log. The tables
 * of cases feed ReadTrustedPidFile and ParseSignalOption and compare the exact results, while
 * DaemonTest runs real processes: a LogDaemon that writes a log and a PID file, or a Holder that
 * just keeps a file open. Those tests let CheckDaemon look at the process by the log's device and
 * inode, then let SignalDaemon signal it. Old kernels and unreadable descriptors are played by
 * replacing call table entries under an override object. Several expectations depend on whether
 * root runs the tests.
 */
#include "platform/posix/pidfile_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sstream>
#include <string>
#include <vector>

#include "platform/posix/processes_for_tests.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

// Device and inode stay the same when a file is renamed, so an identity taken from the new name
// still matches what a daemon opened under the old one.
FileIdentity IdentityOfPath(const std::string& path) {
  struct stat info;
  EXPECT_EQ(0, stat(path.c_str(), &info)) << path;
  return FileIdentity{static_cast<uint64_t>(info.st_dev), static_cast<uint64_t>(info.st_ino)};
}

// A user that is neither root nor the one running the tests.
uid_t SomeoneElse() { return getuid() == 0 ? 4242 : getuid() + 1; }

struct PidFileCase {
  const char* what;
  const char* content;
  mode_t mode;
  // For a refusal this is the whole text expected, not just a part of it.
  const char* reason;  // empty: trusted, with `pid`
  pid_t pid = 0;
};

// Each case gets a fresh folder, so no PID file is left over from the one before.
class PidFileTest : public testing::TestWithParam<PidFileCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(PidFileTest, TrustsOnlyASafeFileWithAProcessNumber) {
  const PidFileCase& c = GetParam();
  const std::string path = dir_ / "daemon.pid";
  WriteFile(path, c.content);
  // Set by chmod because the umask could take bits away when the file is created, and the 0646 and
  // 0664 rows need theirs.
  ASSERT_EQ(0, chmod(path.c_str(), c.mode));
  pid_t pid = 0;
  std::string reason;
  // The log's owner is given as the user running the test, who also owns the file, so the owner
  // check passes and only content and mode decide.
  const bool trusted = ReadTrustedPidFile(path, getuid(), &pid, &reason);
  if (*c.reason == '\0') {
    EXPECT_TRUE(trusted) << reason;
    EXPECT_EQ(c.pid, pid);
  } else {
    EXPECT_FALSE(trusted);
    // Compares text and not pointers, since one side is a std::string.
    EXPECT_EQ(c.reason, reason);
  }
}

// 4 digits and 256 blanks make 260 bytes, so the size alone refuses a file whose number would be
// good. It has a name because the case keeps only a pointer to the bytes, which must outlive the
// table.
const std::string kLong = "1234" + std::string(kMaxPidFileBytes, ' ');

INSTANTIATE_TEST_SUITE_P(
    Table, PidFileTest,
    testing::Values(PidFileCase{"Good", "1234\n", 0644, "", 1234},
                    PidFileCase{"NoLineEnd", "1234", 0600, "", 1234},
                    PidFileCase{"TrailingBlanks", "77 \t\r\n\n", 0444, "", 77},
                    PidFileCase{"OthersMayWrite", "1234\n", 0646, "writable by others"},
                    PidFileCase{"GroupMayWrite", "1234\n", 0664, "writable by others"},
                    PidFileCase{"Garbage", "12a\n", 0644, "holds no process number"},
                    PidFileCase{"Words", "pid 12\n", 0644, "holds no process number"},
                    PidFileCase{"LeadingBlank", " 12\n", 0644, "holds no process number"},
                    PidFileCase{"Signed", "-12\n", 0644, "holds no process number"},
                    PidFileCase{"Empty", "", 0644, "holds no process number"},
                    PidFileCase{"Init", "1\n", 0644, "holds no process number"},
                    PidFileCase{"Zero", "0\n", 0644, "holds no process number"},
                    PidFileCase{"TooBig", "99999999999\n", 0644, "holds no process number"},
                    PidFileCase{"TwoNumbers", "12\n34\n", 0644, "holds no process number"},
                    PidFileCase{"TooLong", kLong.c_str(), 0644, "larger than 256 bytes"}),
    [](const testing::TestParamInfo<PidFileCase>& info) { return info.param.what; });

// What stands at the PID file's name, other than a regular file of the
// right owner.
struct PlaceCase {
  const char* what;
  // Puts something at `path`, or nothing at all. An ASSERT that fails inside it leaves only this
  // function, and the test goes on to its own checks.
  void (*make)(const std::string& path);
  const char* reason;
};

// Kept apart from PidFileTest because these cases differ in what the name leads to, not in content
// or mode.
class PidFilePlaceTest : public testing::TestWithParam<PlaceCase> {
 protected:
  ScratchDir dir_;
};

TEST_P(PidFilePlaceTest, RefusesWhatIsNoTrustedFile) {
  const std::string path = dir_ / "daemon.pid";
  GetParam().make(path);
  pid_t pid = 0;
  std::string reason;
  EXPECT_FALSE(ReadTrustedPidFile(path, getuid(), &pid, &reason));
  EXPECT_EQ(GetParam().reason, reason);
}

INSTANTIATE_TEST_SUITE_P(
    Table, PidFilePlaceTest,
    testing::Values(
        PlaceCase{"Missing", [](const std::string&) {}, "missing"},
        PlaceCase{"SymbolicLink",
                  [](const std::string& path) {
                    // The target is a file that would pass on its own, so only the link can be the
                    // cause of the refusal.
                    WriteFile(path + ".real", "1234\n");
                    ASSERT_EQ(0, symlink((path + ".real").c_str(), path.c_str()));
                  },
                  "a symbolic link"},
        // No writer on the FIFO: an open that blocked would never return.
        PlaceCase{"Fifo", [](const std::string& path) { ASSERT_EQ(0, mkfifo(path.c_str(), 0600)); },
                  "not a regular file"},
        PlaceCase{"Directory", [](const std::string& path) { ASSERT_EQ(0, mkdir(path.c_str(), 0700)); },
                  "not a regular file"}),
    [](const testing::TestParamInfo<PlaceCase>& info) { return info.param.what; });

TEST(PidFile, RefusesAFileOfAnotherUser) {
  ScratchDir dir;
  const std::string path = dir / "daemon.pid";
  WriteFile(path, "1234\n");
  uid_t log_owner = getuid();
  // Only root can give a file away, so the two branches reach the same mismatch from opposite
  // sides: root changes the file's owner, anyone else claims that the log belongs to another user.
  if (getuid() == 0) {
    ASSERT_EQ(0, chown(path.c_str(), SomeoneElse(), static_cast<gid_t>(-1)));
  } else {
    log_owner = SomeoneElse();  // the file is this user's, the log is not
  }
  pid_t pid = 0;
  std::string reason;
  EXPECT_FALSE(ReadTrustedPidFile(path, log_owner, &pid, &reason));
  struct stat info;
  // Asks the file for its owner, so one expectation serves both branches.
  ASSERT_EQ(0, stat(path.c_str(), &info));
  EXPECT_EQ("owned by user " + std::to_string(info.st_uid), reason);
}

TEST(PidFile, TrustsRootsFileForAnyOwnersLog) {
  if (getuid() != 0) GTEST_SKIP() << "only root can make a file of root's";
  ScratchDir dir;
  const std::string path = dir / "daemon.pid";
  WriteFile(path, "1234\n");
  pid_t pid = 0;
  std::string reason;
  // The log's owner is a stranger here, so the file can pass only because root owns it.
  EXPECT_TRUE(ReadTrustedPidFile(path, SomeoneElse(), &pid, &reason)) << reason;
  EXPECT_EQ(1234, pid);
}

// The lines of a file, each without its line end.
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream stream(text);
  for (std::string line; std::getline(stream, line);) {
    // Takes off the CR of a CRLF line end, as getline removes only the LF.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t CountLines(const std::string& path) {
  // A missing file counts as 0 lines, so a test can wait on a log that the daemon has yet to
  // create again. A last line without its end is counted too.
  return Exists(path) ? LinesOf(ReadFile(path)).size() : 0;
}

// The sequence numbers of the daemon's entries, each checked to be a line
// the program counts (colons at positions 12 and 15).
std::vector<long> EntriesIn(const std::string& text) {
  std::vector<long> numbers;
  for (const std::string& line : LinesOf(text)) {
    // The positions 12 and 15 counted from one are the indexes 11 and 14 here. The size is tested
    // first, so neither index can run past a short line.
    EXPECT_TRUE(line.size() > 15 && line[11] == ':' && line[14] == ':') << line;
    const size_t at = line.rfind(" entry ");
    EXPECT_NE(std::string::npos, at) << line;
    // " entry " is 7 characters long, so the number starts at at + 7. The guard keeps a line
    // without it from sending stol to a wrong place.
    if (at != std::string::npos) numbers.push_back(std::stol(line.substr(at + 7)));
  }
  return numbers;
}

// WEXITSTATUS means something only after a normal exit, so a daemon killed by a signal is not
// taken for one that ended well.
bool Exited0(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

class DaemonTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip in SetUp keeps the test's body from running. CheckDaemon needs /proc to see what a
    // process holds open.
    if (access("/proc/self/fdinfo", R_OK) != 0) GTEST_SKIP() << "no /proc";
  }
  std::string Log() const { return dir_ / "max.log"; }
  std::string PidFile() const { return dir_ / "daemon.pid"; }
  ScratchDir dir_;
};

// The whole road: the PID file read, the daemon checked and told to
// reopen its log, which it then does, losing and repeating no entry.
TEST_F(DaemonTest, ReopensTheLogWhenSignalledAndLosesNoEntry) {
  LogDaemon daemon(Log(), PidFile(), {"--every", "1", "--record", dir_ / "written"});
  ASSERT_TRUE(daemon.started());
  pid_t pid = 0;
  std::string reason;
  ASSERT_TRUE(ReadTrustedPidFile(PidFile(), getuid(), &pid, &reason)) << reason;
  EXPECT_EQ(daemon.pid(), pid);
  // Waits for entries in the old file first, so that both sides of the reopening have something to
  // compare.
  ASSERT_TRUE(WaitUntil([&] { return CountLines(Log()) >= 10; }));
  // The daemon's descriptor follows the file and not its name, so until the signal it goes on
  // writing to max.old and nothing stands at Log().
  ASSERT_EQ(0, rename(Log().c_str(), (dir_ / "max.old").c_str()));
  int pidfd = -1;
  // The identity has to come from max.old, as that is the file the daemon holds at this point.
  ASSERT_TRUE(CheckDaemon(pid, IdentityOfPath(dir_ / "max.old"), getuid(), &pidfd, &reason))
      << reason;
  EXPECT_GE(pidfd, 0);
  ASSERT_TRUE(SignalDaemon(pidfd, pid, SIGHUP, &reason)) << reason;
  // Log() was renamed away, so lines there can come only from a daemon that has opened its log
  // again.
  ASSERT_TRUE(WaitUntil([&] { return CountLines(Log()) >= 10; }));
  // Stopped before the files are read, so that no entry is added between reading one file and the
  // next.
  EXPECT_TRUE(Exited0(daemon.Stop()));
  close(pidfd);

  std::vector<long> entries = EntriesIn(ReadFile(dir_ / "max.old"));
  const std::vector<long> later = EntriesIn(ReadFile(Log()));
  // Old file first, then the new one: joined like this, a lost entry shows as a gap and a repeated
  // one as a double.
  entries.insert(entries.end(), later.begin(), later.end());
  std::vector<long> written;
  for (const std::string& line : LinesOf(ReadFile(dir_ / "written"))) written.push_back(std::stol(line));
  std::vector<long> in_order(written.size());
  // Builds 1, 2, 3 and so on, as long as the record. The record is checked against it first, so
  // that it can then serve as the measure for the logs.
  for (size_t i = 0; i < in_order.size(); ++i) in_order[i] = static_cast<long>(i + 1);
  EXPECT_EQ(in_order, written);
  EXPECT_EQ(written, entries);
}

TEST_F(DaemonTest, IgnoresTheSignalWhenToldTo) {
  LogDaemon daemon(Log(), PidFile(), {"--ignore-hup"});
  ASSERT_TRUE(daemon.started());
  ASSERT_EQ(0, rename(Log().c_str(), (dir_ / "max.old").c_str()));
  // Sent with kill directly, since this is about what the daemon does with the signal and not
  // about the checks before it.
  ASSERT_EQ(0, kill(daemon.pid(), SIGHUP));
  // Still there, and still writing the old log, until it is stopped.
  const size_t before = CountLines(dir_ / "max.old");
  // Asks for at least 3 lines more than were counted after the signal, so one already on its way
  // is not enough to pass.
  ASSERT_TRUE(WaitUntil([&] { return CountLines(dir_ / "max.old") > before + 2; }));
  EXPECT_TRUE(Exited0(daemon.Stop()));
  // A daemon that had reopened its log would have made this file again.
  EXPECT_FALSE(Exists(Log()));
}

TEST_F(DaemonTest, RefusesAProcessThatDoesNotWriteTheLog) {
  // The log has to exist for its identity to be taken, although the daemon started next writes to
  // a different file.
  WriteFile(Log(), "");
  LogDaemon elsewhere(dir_ / "other.log", dir_ / "other.pid");
  ASSERT_TRUE(elsewhere.started());
  Holder reader(Log(), O_RDONLY);
  ASSERT_TRUE(reader.opened());
  // Two ways to fail the same check: one process writes, but to another file, and the other has
  // the right file open, but only for reading.
  for (const pid_t pid : {elsewhere.pid(), reader.pid()}) {
    // Starts as a number that is no result, so the -1 expected below must have been set by
    // CheckDaemon.
    int pidfd = 123;
    std::string reason;
    EXPECT_FALSE(CheckDaemon(pid, IdentityOfPath(Log()), getuid(), &pidfd, &reason));
    EXPECT_EQ("does not hold the log open for writing", reason);
    EXPECT_EQ(-1, pidfd);
  }
}

TEST_F(DaemonTest, RefusesAProcessThatIsNotThere) {
  pid_t gone = 0;
  {
    // The inner scope ends the daemon and keeps only its number. The log file stays behind, and
    // IdentityOfPath still needs it.
    LogDaemon daemon(Log(), PidFile());
    ASSERT_TRUE(daemon.started());
    gone = daemon.pid();
  }
  // Process 1 and the test itself do exist; they are refused by number before anything is looked
  // up. The reasons differ among the three, so the test asks only that there is one.
  for (const pid_t pid : {gone, pid_t{1}, getpid()}) {
    int pidfd = -1;
    std::string reason;
    EXPECT_FALSE(CheckDaemon(pid, IdentityOfPath(Log()), getuid(), &pidfd, &reason)) << pid;
    EXPECT_FALSE(reason.empty());
  }
}

// The pinned process, not whichever gets its PID next, is what a signal
// goes to: once it has ended, none is sent.
TEST_F(DaemonTest, ASignalAfterTheDaemonEndedGoesNowhere) {
  LogDaemon daemon(Log(), PidFile());
  ASSERT_TRUE(daemon.started());
  int pidfd = -1;
  std::string reason;
  ASSERT_TRUE(CheckDaemon(daemon.pid(), IdentityOfPath(Log()), getuid(), &pidfd, &reason))
      << reason;
  // Stop comes between check and signal, which is the very gap that the pinned descriptor has to
  // cover.
  daemon.Stop();
  // The old number is passed as well, but with a valid pidfd SignalDaemon does not use it.
  EXPECT_FALSE(SignalDaemon(pidfd, daemon.pid(), SIGHUP, &reason));
  EXPECT_EQ("no such process", reason);
  close(pidfd);
}

// The daemon of a user who is neither root nor the log's owner.
TEST_F(DaemonTest, RefusesTheDaemonOfAnotherUser) {
  if (getuid() == 0) {
    WriteFile(Log(), "");
    // Root can run the holder as user 4242, so all three rows look at the same process and only
    // the log's owner changes.
    Holder other(Log(), O_WRONLY | O_APPEND, SomeoneElse());
    ASSERT_TRUE(other.opened());
    struct Expect {
      uid_t log_owner;
      bool accepted;
    };
    // The holder runs as 4242. Owners 0 and 4243 match neither that user nor make it root, so both
    // are refused; owner 4242 matches and is accepted.
    for (const Expect e : {Expect{0, false}, Expect{SomeoneElse() + 1, false},
                           Expect{SomeoneElse(), true}}) {
      int pidfd = -1;
      std::string reason;
      EXPECT_EQ(e.accepted, CheckDaemon(other.pid(), IdentityOfPath(Log()), e.log_owner, &pidfd,
                                        &reason))
          << e.log_owner << ": " << reason;
      if (!e.accepted) {
        EXPECT_EQ("runs as user " + std::to_string(SomeoneElse()), reason);
      }
      // Only an accepted check hands out a descriptor, and then the caller has to close it.
      if (pidfd >= 0) close(pidfd);
    }
  } else {
    // Without root no process can be started as another user, so the daemon runs as this one and
    // the log is said to belong to someone else.
    LogDaemon daemon(Log(), PidFile());
    ASSERT_TRUE(daemon.started());
    int pidfd = -1;
    std::string reason;
    EXPECT_FALSE(CheckDaemon(daemon.pid(), IdentityOfPath(Log()), SomeoneElse(), &pidfd, &reason));
    EXPECT_EQ("runs as user " + std::to_string(getuid()), reason);
  }
}

TEST_F(DaemonTest, ARootDaemonMayBeToldForAnyOwnersLog) {
  if (getuid() != 0) GTEST_SKIP() << "needs a daemon of root's";
  LogDaemon daemon(Log(), PidFile());
  ASSERT_TRUE(daemon.started());
  int pidfd = -1;
  std::string reason;
  // The log's owner is a stranger to the daemon, so it passes only because its real and effective
  // users are both root.
  EXPECT_TRUE(CheckDaemon(daemon.pid(), IdentityOfPath(Log()), SomeoneElse(), &pidfd, &reason))
      << reason;
  close(pidfd);
}

// Global so that the replaced opendir can read it without a capture; set before the replacement is
// made.
pid_t g_hidden_pid = 0;

// A daemon whose descriptors cannot be read may hold anything: no signal.
TEST_F(DaemonTest, RefusesADaemonWhoseDescriptorsCannotBeRead) {
  LogDaemon daemon(Log(), PidFile());
  ASSERT_TRUE(daemon.started());
  g_hidden_pid = daemon.pid();
  SyscallOverride restore;
  Syscalls().opendir = [](const char* path) -> DIR* {
    // Only this one folder is closed. The process can still be pinned and its users read, so the
    // refusal comes from the look at its descriptors.
    if (std::string(path) == "/proc/" + std::to_string(g_hidden_pid) + "/fd") {
      errno = EACCES;
      return nullptr;
    }
    return RealSyscalls().opendir(path);
  };
  int pidfd = 123;
  std::string reason;
  EXPECT_FALSE(CheckDaemon(daemon.pid(), IdentityOfPath(Log()), getuid(), &pidfd, &reason));
  // A position of 0 means that the reason begins with these words; the rest of it is left open.
  EXPECT_EQ(0u, reason.find("cannot tell what it holds open")) << reason;
  // The process was pinned before this refusal, and still the caller gets -1 and has nothing to
  // close.
  EXPECT_EQ(-1, pidfd);
}

// A kernel without pidfd_open: the same checks, then kill.
TEST_F(DaemonTest, WithoutPidfdsChecksAlikeAndSignalsByNumber) {
  WriteFile(Log(), "");
  Holder reader(Log(), O_RDONLY);
  ASSERT_TRUE(reader.opened());
  LogDaemon daemon(Log(), PidFile());
  ASSERT_TRUE(daemon.started());
  // Has to come before the entries below are replaced, as it saves the table as it finds it.
  DaemonCallOverride restore;
  DaemonCalls().pidfd_open = [](pid_t, unsigned) {
    errno = ENOSYS;
    return -1;
  };
  // Fails too, so a signal sent by mistake through a descriptor could not get through. The kill
  // entry stays real.
  DaemonCalls().pidfd_send_signal = [](int, int, siginfo_t*, unsigned) {
    errno = ENOSYS;
    return -1;
  };
  int pidfd = 123;
  std::string reason;
  // The reader comes first to show that the checks are no weaker on the bare number.
  EXPECT_FALSE(CheckDaemon(reader.pid(), IdentityOfPath(Log()), getuid(), &pidfd, &reason));
  EXPECT_EQ("does not hold the log open for writing", reason);
  ASSERT_TRUE(CheckDaemon(daemon.pid(), IdentityOfPath(Log()), getuid(), &pidfd, &reason))
      << reason;
  // Success together with -1 is what tells SignalDaemon to use kill.
  EXPECT_EQ(-1, pidfd);
  ASSERT_EQ(0, rename(Log().c_str(), (dir_ / "max.old").c_str()));
  ASSERT_TRUE(SignalDaemon(pidfd, daemon.pid(), SIGHUP, &reason)) << reason;
  // The rename left nothing at Log(), so a single line there shows that the signal arrived and was
  // acted on.
  EXPECT_TRUE(WaitUntil([&] { return CountLines(Log()) >= 1; }));
}

struct SignalCase {
  const char* what;
  const char* text;
  const char* pid_file;  // nullptr: refused
  int signal_number;
};

// Parsing touches no file, so this needs neither a scratch folder nor /proc.
class SignalOptionTest : public testing::TestWithParam<SignalCase> {};

TEST_P(SignalOptionTest, SplitsAtTheLastColonOnlyBeforeASignal) {
  const SignalCase& c = GetParam();
  SignalOption option;
  std::string reason;
  const bool parsed = ParseSignalOption(c.text, &option, &reason);
  if (c.pid_file == nullptr) {
    EXPECT_FALSE(parsed) << option.pid_file;
    // Refused rows ask only for some reason, and their signal_number of 0 is never compared.
    EXPECT_FALSE(reason.empty());
    return;
  }
  ASSERT_TRUE(parsed) << reason;
  EXPECT_EQ(c.pid_file, option.pid_file);
  EXPECT_EQ(c.signal_number, option.signal_number);
}

// "a:1:HUP" is cut at its last colon only and leaves "a:1", while "d.pid:KILLME" is not cut at
// all, as its tail is neither digits nor a known name. "99999" fails by its length, and "65" by
// lying above SIGRTMAX, which is 64 on Linux.
INSTANTIATE_TEST_SUITE_P(
    Table, SignalOptionTest,
    testing::Values(SignalCase{"Plain", "/run/board.pid", "/run/board.pid", SIGHUP},
                    SignalCase{"Usr1", "/run/board.pid:USR1", "/run/board.pid", SIGUSR1},
                    SignalCase{"LowerCase", "/run/board.pid:usr2", "/run/board.pid", SIGUSR2},
                    SignalCase{"SigPrefix", "/run/board.pid:SIGTERM", "/run/board.pid", SIGTERM},
                    SignalCase{"MixedCase", "d.pid:Int", "d.pid", SIGINT},
                    SignalCase{"Number", "d.pid:10", "d.pid", 10},
                    SignalCase{"ColonInFolder", "/srv/a:b/d.pid", "/srv/a:b/d.pid", SIGHUP},
                    SignalCase{"NotASignal", "d.pid:KILLME", "d.pid:KILLME", SIGHUP},
                    SignalCase{"PathWithNumberTail", "a:1:HUP", "a:1", SIGHUP},
                    SignalCase{"PathEndingInColon", "a::HUP", "a:", SIGHUP},
                    SignalCase{"Empty", "", nullptr, 0},
                    SignalCase{"NoPath", ":HUP", nullptr, 0},
                    SignalCase{"NothingAfterColon", "d.pid:", nullptr, 0},
                    SignalCase{"Zero", "d.pid:0", nullptr, 0},
                    SignalCase{"HugeNumber", "d.pid:99999", nullptr, 0},
                    SignalCase{"PastTheLast", "d.pid:65", nullptr, 0}),
    [](const testing::TestParamInfo<SignalCase>& info) { return info.param.what; });

}  // namespace
}  // namespace velkor::host::posix
