// End-to-end: a neighbour who may write the log's directory, and a second
// run at the same time, never make a run touch anything but the log and its
// own temporary file.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "platform/posix/log_site_posix.h"
#include "tests/log_fixtures.h"
#include "tests/test_support.h"
#include "trim/temp_name.h"

namespace velkor::test_support {
namespace {

const char kReduced[] = "Log succesfully reduced!\r\n";
const char kEqual[] =
    "Number of days specified is equal to the number of days in the log "
    "file!\r\n";
const char kCannotUpdate[] = "Cannot update log while it is open!\r\n";
const char kGreater[] =
    "Number of days specified is greater then number of days in the log "
    "file!\r\n";

// A user and group that no file of the machine belongs to.
constexpr uid_t kNeighbour = 4321;

/// The last bytes of a run's output, for a failure message.
std::string Tail(const std::string& text) {
  return text.substr(text.size() > 200 ? text.size() - 200 : 0);
}

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// With standard input and output closed, the log and the temporary file
// would be opened on their numbers, and the progress (far more than the
// output buffer holds) would go into them.
TEST(HostileTest, ClosedStandardDescriptorsNeverReceiveTheOutput) {
  // Wine started without them may give them to its own server's socket.
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: descriptors 0 to 2";
  std::string kept;
  const std::string log = DaysLog(20, 1000, DayLineEnds::kCrLf, 2, &kept);
  for (int closed : {2, 3}) {
    SCOPED_TRACE(closed);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log);
    Start start{dir.path(), {"2", "MAX.LOG"}};
    start.closed = closed;
    EXPECT_EQ(0, RunStart(start).exit_status);
    EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
  }
}

TEST(HostileTest, RedirectedOutputThatHitsTheFileSizeLimitGoesOn) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: a file size limit";
  ScratchDir dir, side;
  std::string kept;
  // The progress stream outgrows the limit while the log is still counted
  // (a day a line); the kept lines do not.
  WriteFile(dir / "MAX.LOG", DaysLog(7000, 1, DayLineEnds::kCrLf, 1, &kept));
  ASSERT_LT(kept.size(), 4000u);
  Start start{dir.path(), {"1", "MAX.LOG"}};
  start.file_size_limit = 4000;
  start.output_file = side / "out";
  EXPECT_EQ(0, RunStart(start).exit_status);
  EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(4000u, ReadFile(side / "out").size());
}

// Stopped by a signal while the trimming pass fills the temporary file:
// the temporary file goes, the log stays as it was, and the process ends
// as the signal would have ended it.
TEST(HostileTest, AnInterruptedRunLeavesTheLogAndNoTemporaryFile) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: signals and file modes";
  std::string kept;
  const std::string log = DaysLog(20, 6000, DayLineEnds::kCrLf, 10, &kept);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP}) {
    SCOPED_TRACE(signal_number);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log);
    int output = -1;
    const pid_t child = Launch(Start{dir.path(), {"10", "MAX.LOG"}}, &output);
    // Read until the kept lines are being written, then stop reading: the
    // program soon waits on its full output pipe, in the middle of the pass.
    std::string seen;
    char buffer[4096];
    while (seen.find("Writing") == std::string::npos) {
      const ssize_t got = read(output, buffer, sizeof buffer);
      ASSERT_GT(got, 0);
      seen.append(buffer, static_cast<size_t>(got));
    }
    std::vector<std::string> names = dir.Names();
    ASSERT_EQ(2u, names.size());
    struct stat temp;
    ASSERT_EQ(0, stat((dir / names[0]).c_str(), &temp));
    EXPECT_EQ(0600u, temp.st_mode & 07777) << names[0];
    kill(child, signal_number);
    const int status = Finish(child);
    close(output);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(signal_number, WTERMSIG(status));
    EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
  }
}

/// Starts `runs` runs of `args` in `dir` at once, each with its standard
/// output to a file of its own; returns what each wrote once all have ended,
/// each with exit status 0.
std::vector<std::string> RunsAtOnce(const ScratchDir& dir, const std::vector<std::string>& args,
                                    int runs) {
  ScratchDir side;
  std::vector<pid_t> children;
  for (int i = 0; i < runs; ++i) {
    Start start{dir.path(), args};
    start.output_file = side / ("out" + std::to_string(i));
    int ignored = -1;
    children.push_back(Launch(start, &ignored));
  }
  std::vector<std::string> outputs;
  for (int i = 0; i < runs; ++i) {
    EXPECT_EQ(0, Finish(children[i]));
    outputs.push_back(ReadFile(side / ("out" + std::to_string(i))));
  }
  return outputs;
}

// Runs started together on one log: it ends trimmed exactly once.
TEST(HostileTest, RunsAtOnceOnOneLogTrimItOnce) {
  ScratchDir dir;
  std::string kept;
  WriteFile(dir / "MAX.LOG", DaysLog(30, 400, DayLineEnds::kCrLf, 5, &kept));
  int reduced = 0;
  for (const std::string& out : RunsAtOnce(dir, {"5", "MAX.LOG"}, 8)) {
    if (EndsWith(out, kReduced)) {
      ++reduced;
    } else {
      EXPECT_TRUE(EndsWith(out, kEqual)) << out.substr(out.size() - 80);
    }
  }
  EXPECT_EQ(1, reduced);
  EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
}

// Runs on different logs of one directory never share a temporary file.
TEST(HostileTest, RunsAtOnceInOneDirectoryKeepTheirOwnLines) {
  ScratchDir dir, side;
  constexpr int kLogs = 6;
  std::vector<std::string> kept(kLogs);
  std::vector<pid_t> children;
  for (int i = 0; i < kLogs; ++i) {
    const std::string name = "LOG" + std::to_string(i);
    WriteFile(dir / name, DaysLog(10 + i, 300, DayLineEnds::kCrLf, 3, &kept[i]));
    Start start{dir.path(), {"3", name}};
    start.output_file = side / name;
    int ignored = -1;
    children.push_back(Launch(start, &ignored));
  }
  for (int i = 0; i < kLogs; ++i) {
    const std::string name = "LOG" + std::to_string(i);
    EXPECT_EQ(0, Finish(children[i]));
    EXPECT_TRUE(EndsWith(ReadFile(side / name), kReduced)) << name;
    EXPECT_EQ(kept[i], ReadFile(dir / name)) << name;
  }
  EXPECT_EQ(static_cast<size_t>(kLogs), dir.Names().size());
}

/// A neighbour's process that holds something for as long as the test
/// runs: `as_root` opens what it needs (the test's folders may be closed to
/// the neighbour), then the process becomes the neighbour and `hold` takes
/// its hold. Returns once the hold is taken (-1 when it could not be).
pid_t NeighbourHolds(const std::function<int()>& as_root,
                     const std::function<bool(int)>& hold) {
  int ready[2];
  if (pipe(ready) != 0) return -1;
  const pid_t child = fork();
  if (child == 0) {
    close(ready[0]);
    const int fd = as_root();
    if (setgroups(0, nullptr) != 0 || setgid(kNeighbour) != 0 || setuid(kNeighbour) != 0)
      _exit(122);
    if (fd < 0 || !hold(fd)) _exit(3);
    if (write(ready[1], "x", 1) != 1) _exit(4);
    for (;;) pause();
  }
  close(ready[1]);
  char byte = 0;
  const bool held = read(ready[0], &byte, 1) == 1;
  close(ready[0]);
  if (!held) {
    Finish(child);
    return -1;
  }
  return child;
}

void EndNeighbour(pid_t neighbour) {
  kill(neighbour, SIGKILL);
  Finish(neighbour);
}

/// Runs `act` as the neighbour, with the directory `dir` open as its
/// argument (so that a folder closed to the neighbour on the way does not
/// matter); true when it returned true.
bool AsNeighbourIn(const std::string& dir, const std::function<bool(int)>& act) {
  const int dir_fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  if (dir_fd < 0) return false;
  const pid_t child = fork();
  if (child == 0) {
    if (setgroups(0, nullptr) != 0 || setgid(kNeighbour) != 0 || setuid(kNeighbour) != 0)
      _exit(122);
    _exit(act(dir_fd) ? 0 : 1);
  }
  close(dir_fd);
  const int status = Finish(child);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

/// Binds and listens on the turn of the directory open as `dir_fd`.
bool HoldTurnOf(int dir_fd) {
  struct stat info;
  if (fstat(dir_fd, &info) != 0) return false;
  struct sockaddr_un address;
  const socklen_t length = host::posix::TurnAddress(info, &address);
  const int fd = socket(AF_UNIX, SOCK_STREAM, 0);
  return fd >= 0 &&
         bind(fd, reinterpret_cast<struct sockaddr*>(&address), length) == 0 &&
         listen(fd, 4) == 0;
}

// A neighbour who may only read the log's directory, or the log, holds
// every lock a reader can hold on them, or the directory's turn: neither a
// trim nor a dry run waits for it. (A run that waited would be stopped by
// the watchdog, long after any run here ends.)
TEST(HostileTest, NothingAReaderHoldsMakesARunWait) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users and locks";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  auto flock_on = [](const char* entry, int operation) {
    return [entry, operation](const std::string& dir) {
      return std::pair<std::function<int()>, std::function<bool(int)>>(
          [dir, entry] {
            return open((dir + "/" + entry).c_str(), O_RDONLY | O_NONBLOCK);
          },
          [operation](int fd) { return flock(fd, operation) == 0; });
    };
  };
  struct Case {
    const char* what;
    std::function<std::pair<std::function<int()>, std::function<bool(int)>>(
        const std::string&)>
        hold;
  } cases[] = {
      {"a shared lock on the directory", flock_on(".", LOCK_SH)},
      {"an exclusive lock on the directory", flock_on(".", LOCK_EX)},
      {"an exclusive lock on the log", flock_on("MAX.LOG", LOCK_EX)},
      {"a read lock on the log",
       [](const std::string& dir) {
         return std::pair<std::function<int()>, std::function<bool(int)>>(
             [dir] { return open((dir + "/MAX.LOG").c_str(), O_RDONLY); },
             [](int fd) {
               struct flock lock {};
               lock.l_type = F_RDLCK;
               lock.l_whence = SEEK_SET;
               return fcntl(fd, F_SETLK, &lock) == 0;
             });
       }},
      {"the directory's turn",
       [](const std::string& dir) {
         return std::pair<std::function<int()>, std::function<bool(int)>>(
             [dir] { return open(dir.c_str(), O_RDONLY | O_DIRECTORY); }, &HoldTurnOf);
       }},
  };
  for (const Case& c : cases) {
    for (bool dry : {true, false}) {
      SCOPED_TRACE(std::string(c.what) + (dry ? ", dry run" : ", trim"));
      ScratchDir dir;
      ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
      WriteFile(dir / "MAX.LOG", log);
      ASSERT_EQ(0, chmod((dir / "MAX.LOG").c_str(), 0644));
      const auto [as_root, hold] = c.hold(dir.path());
      const pid_t neighbour = NeighbourHolds(as_root, hold);
      ASSERT_GT(neighbour, 0);
      std::vector<std::string> args = {"2", "MAX.LOG"};
      if (dry) args.insert(args.begin(), "-n");
      Start start{dir.path(), args};
      start.wrapper = {"timeout", "-s", "KILL", "50"};
      const Streams run = RunStart(start);
      EndNeighbour(neighbour);
      EXPECT_EQ(0, run.exit_status);
      EXPECT_TRUE(EndsWith(run.out, dry ? "Dry run: the log was not changed.\r\n" : kReduced))
          << Tail(run.out);
      EXPECT_EQ(dry ? log : kept, ReadFile(dir / "MAX.LOG"));
      EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
    }
  }
}

// A neighbour who may read an existing archive holds a lock on it, or its
// turn: the run neither waits for it nor fails, and the archive gets the
// dropped lines.
TEST(HostileTest, NothingANeighbourHoldsOnTheArchiveStopsARun) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users and locks";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  const std::string dropped = log.substr(0, log.size() - kept.size());
  struct Case {
    const char* what;
    std::function<bool(int)> hold;
  } cases[] = {
      {"an exclusive lock on the archive", [](int fd) { return flock(fd, LOCK_EX) == 0; }},
      {"the archive's turn", &HoldTurnOf},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
    WriteFile(dir / "MAX.LOG", log);
    WriteFile(dir / "old.log", "earlier\r\n");
    ASSERT_EQ(0, chmod((dir / "old.log").c_str(), 0644));
    const std::string archive = dir / "old.log";
    const pid_t neighbour = NeighbourHolds(
        [archive] { return open(archive.c_str(), O_RDONLY | O_NONBLOCK); }, c.hold);
    ASSERT_GT(neighbour, 0);
    Start start{dir.path(), {"--archive", "old.log", "2", "MAX.LOG"}};
    start.wrapper = {"timeout", "-s", "KILL", "50"};
    const Streams run = RunStart(start);
    EndNeighbour(neighbour);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_TRUE(EndsWith(run.out, kReduced)) << Tail(run.out);
    EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ("earlier\r\n" + dropped, ReadFile(archive));
  }
}

// With the directory's turn held by a neighbour, runs on one log are not
// kept apart: each one trims, finds nothing more to trim, or refuses
// honestly with the log as it found it, when the log was replaced under it
// or another run took its temporary name in the same second. The log ends trimmed once, with
// every kept entry, and nothing is left beside it.
TEST(HostileTest, RunsAtOnceWithoutTurnsLoseNoEntry) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  std::string kept;
  WriteFile(dir / "MAX.LOG", DaysLog(30, 400, DayLineEnds::kCrLf, 5, &kept));
  const std::string path = dir.path();
  const pid_t neighbour = NeighbourHolds(
      [path] { return open(path.c_str(), O_RDONLY | O_DIRECTORY); }, &HoldTurnOf);
  ASSERT_GT(neighbour, 0);
  int reduced = 0;
  for (const std::string& out : RunsAtOnce(dir, {"5", "MAX.LOG"}, 8)) {
    if (EndsWith(out, kReduced)) {
      ++reduced;
    } else {
      // The refusals of a run whose log was replaced after it was found
      // (at each step it checks that), or whose temporary name another run
      // took.
      const bool temp_refused = out.find("I cannot open >") != std::string::npos &&
                                EndsWith(out, "<\r\n");
      // A run whose count meets the log held off by another run's swap
      // (its open refused for that moment) finds no caller day, as a count
      // that cannot open the log always does: "greater", the log untouched.
      EXPECT_TRUE(EndsWith(out, kEqual) || EndsWith(out, kGreater) ||
                  EndsWith(out, kCannotUpdate) ||
                  EndsWith(out, "Cannot open MAX.LOG\r\n") ||
                  EndsWith(out, "MAX.LOG not found!\r\n") || temp_refused)
          << Tail(out);
    }
  }
  EndNeighbour(neighbour);
  EXPECT_GE(reduced, 1);
  EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
}

/// Starts a trim of `args` in `dir` and reads its output until the kept
/// lines are being written, then stops reading: the run soon waits on its
/// full output pipe in the middle of the pass. *output is the pipe.
pid_t StartAndStallInThePass(const Start& start, int* output) {
  const pid_t child = Launch(start, output);
  std::string seen;
  char buffer[4096];
  while (seen.find("Writing") == std::string::npos) {
    const ssize_t got = read(*output, buffer, sizeof buffer);
    if (got <= 0) break;
    seen.append(buffer, static_cast<size_t>(got));
  }
  return child;
}

/// After a run whose log was moved away to MAX.OLD (and, with `new_log`, a
/// new MAX.LOG of "fresh" made in its place): the run refused, the moved
/// log is whole, and nothing of the run's stands at the log's name.
void ExpectNoStandIn(const ScratchDir& dir, const std::string& out, const std::string& log,
                     bool new_log) {
  EXPECT_TRUE(EndsWith(out, kCannotUpdate)) << Tail(out);
  EXPECT_EQ(log, ReadFile(dir / "MAX.OLD"));
  if (new_log) {
    EXPECT_EQ("fresh\r\n", ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG", "MAX.OLD"}), dir.Names());
  } else {
    EXPECT_EQ((std::vector<std::string>{"MAX.OLD"}), dir.Names());
  }
}

// The board (the log's owner) renames its log away while root trims it,
// and may start a new one in its place: nothing is put at the log's name,
// the moved log and the new one stay as they are, no temporary file is
// left, and the run says it could not update the log.
TEST(HostileTest, ALogMovedAwayMidRunGetsNoStandIn) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  std::string kept;
  const std::string log = DaysLog(20, 6000, DayLineEnds::kCrLf, 10, &kept);
  for (bool new_log : {false, true}) {
    SCOPED_TRACE(new_log ? "a new log in its place" : "nothing in its place");
    ScratchDir dir;
    ASSERT_EQ(0, chown(dir.path().c_str(), kNeighbour, kNeighbour));
    WriteFile(dir / "MAX.LOG", log);
    ASSERT_EQ(0, chown((dir / "MAX.LOG").c_str(), kNeighbour, kNeighbour));
    int output = -1;
    const pid_t child = StartAndStallInThePass(Start{dir.path(), {"10", "MAX.LOG"}}, &output);
    ASSERT_TRUE(AsNeighbourIn(dir.path(), [new_log](int dir_fd) {
      if (renameat(dir_fd, "MAX.LOG", dir_fd, "MAX.OLD") != 0) return false;
      if (!new_log) return true;
      const int fd = openat(dir_fd, "MAX.LOG", O_WRONLY | O_CREAT | O_EXCL, 0644);
      return fd >= 0 && write(fd, "fresh\r\n", 7) == 7 && close(fd) == 0;
    }));
    const std::string out = ReadAll(output);
    EXPECT_EQ(0, Finish(child));
    ExpectNoStandIn(dir, out, log, new_log);
  }
}

bool StraceCanStop() {
  return system("command -v strace >/dev/null 2>&1 && strace -f -qq -o /dev/null "
                "-e inject=getpid:signal=SIGCONT:when=1 true >/dev/null 2>&1") == 0;
}

/// A sanitizer's runtime fails under ptrace.
bool ProgramHasASanitizer() {
  return system(("grep -q -a __asan_init '" + ProgramCommand({}).front() + "'").c_str()) == 0;
}

/// The number (as strace's when= counts them) of the run's last fcntl call
/// before the log is put in place: the lease on the trimmed file, after
/// every check. Learnt from a trim of `log` in a folder of its own; 0 when
/// the trace shows none.
int LastFcntlBeforeTheSwap(const std::string& log) {
  ScratchDir trial, side;
  WriteFile(trial / "MAX.LOG", log);
  if (chown((trial / "MAX.LOG").c_str(), kNeighbour, kNeighbour) != 0) return 0;
  const std::string trace = side / "trace";
  const std::string command = "cd '" + trial.path() + "' && strace -f -qq -o '" + trace +
                              "' -e trace=fcntl,rename,renameat,renameat2 '" +
                              ProgramCommand({}).front() + "' 2 MAX.LOG >/dev/null";
  if (system(command.c_str()) != 0) return 0;
  const std::string text = ReadFile(trace);
  int calls = 0;
  int last = 0;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    const std::string line = text.substr(at, end - at);
    at = end == std::string::npos ? text.size() : end + 1;
    if (line.find(" rename") != std::string::npos) break;
    if (line.find(" fcntl(") == std::string::npos) continue;
    ++calls;
    if (line.find("F_SETLEASE") != std::string::npos) last = calls;
  }
  return last;
}

/// Waits until strace, writing its trace to `trace`, reports that the
/// process it runs was stopped (a process under strace stops at each traced
/// call too, so its own state cannot tell); false after about a minute.
bool WaitUntilStopped(const std::string& trace) {
  for (int i = 0; i < 60000; ++i) {
    if (FileExists(trace) &&
        ReadFile(trace).find("--- stopped by SIGSTOP ---") != std::string::npos)
      return true;
    usleep(1000);
  }
  return false;
}

/// The process that `tracer` (strace) runs, as its trace `trace` names it
/// (the number at the start of each line); -1 when none is named.
pid_t TracedProcess(const std::string& trace) {
  const std::string text = ReadFile(trace);
  const size_t at = text.rfind("--- stopped by SIGSTOP ---");
  if (at == std::string::npos) return -1;
  const size_t line = text.rfind('\n', at);
  return static_cast<pid_t>(std::atoi(text.c_str() + (line == std::string::npos ? 0 : line + 1)));
}

// The same at the last moment: the log is moved away (and a new one
// started) after every check, right before the call that puts the trimmed
// log in its place.
TEST(HostileTest, ALogMovedAwayAtTheSwapGetsNoStandIn) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  if (!StraceCanStop()) GTEST_SKIP() << "needs strace with signal injection";
  if (ProgramHasASanitizer()) GTEST_SKIP() << "sanitizer build: it cannot run under strace";
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  const int lease = LastFcntlBeforeTheSwap(log);
  ASSERT_GT(lease, 0);
  for (bool new_log : {false, true}) {
    SCOPED_TRACE(new_log ? "a new log in its place" : "nothing in its place");
    ScratchDir dir, side;
    ASSERT_EQ(0, chown(dir.path().c_str(), kNeighbour, kNeighbour));
    WriteFile(dir / "MAX.LOG", log);
    ASSERT_EQ(0, chown((dir / "MAX.LOG").c_str(), kNeighbour, kNeighbour));
    const std::string trace = side / "trace";
    const pid_t tracer = fork();
    if (tracer == 0) {
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      const int out = open((side / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(out, 1);
      ExecCommand({"strace", "-f", "-qq", "-o", trace, "-e", "trace=fcntl", "-e",
                   "inject=fcntl:signal=SIGSTOP:when=" + std::to_string(lease),
                   ProgramCommand({}).front(), "2", "MAX.LOG"});
    }
    // Whatever fails below, neither the tracer nor a stopped run outlives
    // the test.
    struct Reap {
      pid_t tracer;
      std::string trace;
      ~Reap() {
        if (tracer <= 0) return;
        if (FileExists(trace)) {
          if (const pid_t run = TracedProcess(trace); run > 0) kill(run, SIGKILL);
        }
        kill(tracer, SIGKILL);
        Finish(tracer);
      }
    } reap{tracer, trace};
    ASSERT_TRUE(WaitUntilStopped(trace));
    const pid_t run = TracedProcess(trace);
    ASSERT_GT(run, 0);
    ASSERT_TRUE(AsNeighbourIn(dir.path(), [new_log](int dir_fd) {
      if (renameat(dir_fd, "MAX.LOG", dir_fd, "MAX.OLD") != 0) return false;
      if (!new_log) return true;
      const int fd = openat(dir_fd, "MAX.LOG", O_WRONLY | O_CREAT | O_EXCL, 0644);
      return fd >= 0 && write(fd, "fresh\r\n", 7) == 7 && close(fd) == 0;
    }));
    kill(run, SIGCONT);
    EXPECT_EQ(0, Finish(tracer));
    reap.tracer = -1;
    const std::string out = ReadFile(side / "out");
    ExpectNoStandIn(dir, out, log, new_log);
  }
}

// The log's owner, who may write the folder that holds the log's directory,
// takes the log away mid-run and puts a link to a folder of root's in place
// of the log's directory, with files at every temporary name there: root's
// run removes its own temporary file where it made it, and nothing that
// the path leads to now.
TEST(HostileTest, DeletesNeverFollowADirectoryLinkSwappedIn) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users and links";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
  ScratchDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 0755));
  const std::string home = dir / "home";
  const std::string root_only = dir / "root-only";
  ASSERT_EQ(0, mkdir(home.c_str(), 0755));
  ASSERT_EQ(0, chown(home.c_str(), kNeighbour, kNeighbour));
  ASSERT_EQ(0, mkdir((home + "/bbs").c_str(), 0755));
  ASSERT_EQ(0, chown((home + "/bbs").c_str(), kNeighbour, kNeighbour));
  ASSERT_EQ(0, mkdir(root_only.c_str(), 0700));
  for (int s = 0; s < 60; ++s) WriteFile(root_only + "/" + TempBaseName(s), "precious");
  std::string kept;
  const std::string log = DaysLog(20, 6000, DayLineEnds::kCrLf, 10, &kept);
  WriteFile(home + "/bbs/MAX.LOG", log);
  ASSERT_EQ(0, chown((home + "/bbs/MAX.LOG").c_str(), kNeighbour, kNeighbour));
  int output = -1;
  const pid_t child =
      StartAndStallInThePass(Start{dir.path(), {"10", "home/bbs/MAX.LOG"}}, &output);
  ASSERT_TRUE(AsNeighbourIn(home, [root_only](int home_fd) {
    if (renameat(home_fd, "bbs", home_fd, "bbs.moved") != 0) return false;
    if (renameat(home_fd, "bbs.moved/MAX.LOG", home_fd, "MAX.LOG") != 0) return false;
    return symlinkat(root_only.c_str(), home_fd, "bbs") == 0;
  }));
  const std::string out = ReadAll(output);
  EXPECT_EQ(0, Finish(child));
  EXPECT_TRUE(EndsWith(out, kCannotUpdate)) << Tail(out);
  EXPECT_EQ(log, ReadFile(home + "/MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{}, NamesIn(home + "/bbs.moved"));
  EXPECT_EQ(60u, NamesIn(root_only).size());
  for (int s = 0; s < 60; ++s)
    EXPECT_EQ("precious", ReadFile(root_only + "/" + TempBaseName(s))) << s;
}

bool HaveUnshare() {
  return geteuid() == 0 &&
         system("unshare -p -f --mount-proc true >/dev/null 2>&1") == 0;
}

// A writer in another PID namespace than the run's cannot be seen in the
// run's /proc; the kernel's count of writers still sees it. Either side may
// be the one in a namespace of its own.
TEST(HostileTest, AWriterInAnotherPidNamespaceKeepsTheLog) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: PID namespaces and /proc";
  if (!HaveUnshare()) GTEST_SKIP() << "needs root and unshare";
  const std::vector<std::string> unshare = {"unshare", "-p", "-f", "--kill-child",
                                            "--mount-proc"};
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  for (bool writer_apart : {true, false}) {
    SCOPED_TRACE(writer_apart ? "writer apart" : "run apart");
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", log);
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    const pid_t holder = fork();
    if (holder == 0) {
      dup2(ready[1], 1);
      close(ready[0]);
      if (chdir(dir.path().c_str()) != 0) _exit(120);
      std::vector<std::string> words;
      if (writer_apart) words = unshare;
      for (const char* word : {"sh", "-c", "exec 3>>MAX.LOG; echo ready; exec sleep 60"})
        words.push_back(word);
      ExecCommand(words);
    }
    close(ready[1]);
    char byte = 0;
    ASSERT_EQ(1, read(ready[0], &byte, 1));
    Start start{dir.path(), {"2", "MAX.LOG"}};
    if (!writer_apart) start.wrapper = unshare;
    const Streams run = RunStart(start);
    EXPECT_TRUE(EndsWith(run.out, kCannotUpdate)) << run.out;
    EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
    kill(holder, SIGKILL);  // and with it the namespace's processes
    Finish(holder);
    close(ready[0]);
  }
}

// Not the superuser and not the log's owner: the new log would change hands,
// so the run refuses and leaves everything as it was.
TEST(HostileTest, OnlyRootOrTheOwnerMayTrimALog) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run as other users";
  std::string why;
  if (ProgramOthersMayRun(&why).empty()) GTEST_SKIP() << why;
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  struct Case {
    const char* who;
    uid_t owner;
    uid_t runner;
    bool trimmed;
  } cases[] = {
      {"the owner", kNeighbour, kNeighbour, true},
      {"another user", 0, kNeighbour, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.who);
    ScratchDir dir;
    ASSERT_EQ(0, chmod(dir.path().c_str(), 0777));
    WriteFile(dir / "MAX.LOG", log);
    ASSERT_EQ(0, chmod((dir / "MAX.LOG").c_str(), 0666));
    ASSERT_EQ(0, chown((dir / "MAX.LOG").c_str(), c.owner, c.owner));
    Start start{dir.path(), {"2", "MAX.LOG"}};
    start.uid = c.runner;
    const Streams run = RunStart(start);
    EXPECT_EQ(0, run.exit_status);
    EXPECT_TRUE(EndsWith(run.out, c.trimmed ? kReduced : kCannotUpdate))
        << run.out;
    EXPECT_EQ(c.trimmed ? kept : log, ReadFile(dir / "MAX.LOG"));
    struct stat info;
    ASSERT_EQ(0, stat((dir / "MAX.LOG").c_str(), &info));
    EXPECT_EQ(c.owner, info.st_uid);
    EXPECT_EQ(c.owner, info.st_gid);
    EXPECT_EQ(0666u, info.st_mode & 07777);
    EXPECT_EQ((std::vector<std::string>{"MAX.LOG"}), dir.Names());
  }
}

// In a sticky directory that everybody may write, a neighbour's link is
// not followed: it cannot make root trim a file of root's.
TEST(HostileTest, APlantedLinkInASharedDirectoryIsNotFollowed) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: symbolic links of other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make links of others";
  ScratchDir shared, private_dir;
  ASSERT_EQ(0, chmod(shared.path().c_str(), 01777));
  std::string kept;
  const std::string secret = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  WriteFile(private_dir / "root.log", secret);
  ASSERT_EQ(0, symlink((private_dir / "root.log").c_str(), (shared / "max.log").c_str()));
  ASSERT_EQ(0, lchown((shared / "max.log").c_str(), kNeighbour, kNeighbour));
  RunResult run = RunVelkor(shared.path(), {"2", "max.log"});
  EXPECT_TRUE(EndsWith(run.output, "MAX.LOG not found!\r\n")) << run.output;
  EXPECT_EQ(secret, ReadFile(private_dir / "root.log"));
  // Root's own link there is followed as before.
  ASSERT_EQ(0, lchown((shared / "max.log").c_str(), 0, 0));
  run = RunVelkor(shared.path(), {"2", "max.log"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(kept, ReadFile(private_dir / "root.log"));
}

// Another user's files at every temporary name of a sticky directory are
// theirs: the run gives up with the log untouched and leaves them alone.
TEST(HostileTest, AnotherUsersFilesAtTheTemporaryNamesAreLeftAlone) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: files of other users";
  if (geteuid() != 0) GTEST_SKIP() << "needs root to make files of others";
  ScratchDir dir;
  ASSERT_EQ(0, chmod(dir.path().c_str(), 01777));
  std::string kept;
  const std::string log = DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept);
  WriteFile(dir / "MAX.LOG", log);
  for (int s = 0; s < 60; ++s) {
    WriteFile(dir / TempBaseName(s), "theirs");
    ASSERT_EQ(0, chown((dir / TempBaseName(s)).c_str(), kNeighbour, kNeighbour));
  }
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  EXPECT_NE(std::string::npos, run.output.find("DOS ERROR # 75 \r\nI cannot open >.\\"))
      << run.output;
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  for (int s = 0; s < 60; ++s) EXPECT_EQ("theirs", ReadFile(dir / TempBaseName(s)));
  EXPECT_EQ(61u, dir.Names().size());
}

// The host's own names for where a link leads are not held to the rules
// for typed names.
TEST(HostileTest, ALinkIntoADirectoryWithAnyNameIsFollowed) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: symbolic links";
  ScratchDir dir;
  ASSERT_EQ(0, mkdir((dir / "real+dir").c_str(), 0755));
  std::string kept;
  WriteFile(dir / "real+dir/max.log", DaysLog(5, 10, DayLineEnds::kCrLf, 2, &kept));
  ASSERT_EQ(0, symlink("real+dir/max.log", (dir / "max.log").c_str()));
  RunResult run = RunVelkor(dir.path(), {"2", "max.log"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(kept, ReadFile(dir / "real+dir/max.log"));
  EXPECT_EQ((std::vector<std::string>{"max.log"}), NamesIn(dir / "real+dir"));
}

}  // namespace
}  // namespace velkor::test_support
