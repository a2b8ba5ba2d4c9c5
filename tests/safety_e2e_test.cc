// End-to-end: no entry lost when other programs use the log meanwhile, when
// it is reached through a link, and on hostile input.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "tests/log_fixtures.h"
#include "tests/test_support.h"
#include "trim/temp_name.h"

namespace velkor::test_support {
namespace {

const char kReduced[] = "Log succesfully reduced!\r\n";
const char kCannotUpdate[] = "Cannot update log while it is open!\r\n";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

/// A time-stamped entry of caller day `day`, CR LF ended.
std::string Entry(int day, const std::string& text) { return StampedLine(day, text) + "\r\n"; }

bool InputEnded() {
  pollfd in = {0, POLLIN, 0};
  char byte = 0;
  return poll(&in, 1, 0) > 0 && read(0, &byte, 1) <= 0;
}

/// What tests/board_win32.cc does (`hold FILE`, `append FILE DAY`), on
/// POSIX descriptors, in a forked child.
[[noreturn]] void PosixBoard(const std::vector<std::string>& args) {
  if (args[0] == "hold") {
    const int fd = open(args[1].c_str(), O_WRONLY | O_APPEND);
    const char c = fd >= 0 ? 'y' : 'n';
    if (write(1, &c, 1) != 1) _exit(1);
    char byte = 0;
    while (read(0, &byte, 1) > 0) {
    }
    _exit(0);
  }
  long n = 0;
  while (!InputEnded()) {
    const int fd = open(args[1].c_str(), O_WRONLY | O_APPEND);
    if (fd >= 0) {
      std::string entry = Entry(std::stoi(args[2]), "appended " + std::to_string(n));
      if (write(fd, entry.data(), entry.size()) == static_cast<ssize_t>(entry.size())) ++n;
      close(fd);
    }
    usleep(200);
  }
  const std::string text = std::to_string(n);
  if (write(1, text.data(), text.size()) < 0) _exit(2);
  _exit(0);
}

/// A board, started in `dir` with `args` as tests/board_win32.cc takes
/// them: for the Windows build that Windows program through wine (share
/// modes are seen only between Windows handles), else a POSIX child doing
/// the same. Closing *release ends it; *report is its standard output.
pid_t StartBoard(const std::string& dir, const std::vector<std::string>& args, int* report,
                 int* release) {
  int out[2];
  int in[2];
  if (pipe(out) != 0 || pipe(in) != 0) return -1;
  const pid_t board = fork();
  if (board == 0) {
    dup2(out[1], 1);
    dup2(in[0], 0);
    for (int fd : {out[0], out[1], in[0], in[1]}) close(fd);
    if (chdir(dir.c_str()) != 0) _exit(120);
    if (WindowsBoard().empty()) PosixBoard(args);
    ExecCommand(CommandFor(WindowsBoard(), args));
  }
  close(out[1]);
  close(in[0]);
  *report = out[0];
  *release = in[1];
  return board;
}

/// Ends a board: what it reported, once it is gone.
std::string StopBoard(pid_t board, int report, int release) {
  close(release);
  std::string text;
  char buffer[256];
  for (ssize_t got; (got = read(report, buffer, sizeof buffer)) > 0;)
    text.append(buffer, static_cast<size_t>(got));
  close(report);
  waitpid(board, nullptr, 0);
  return text;
}

TEST(SafetyTest, EntriesAppendedMeanwhileAreKeptOnceAndInOrder) {
  const int kRounds = std::getenv("VELKOR_APPEND_ROUNDS") ? std::atoi(std::getenv("VELKOR_APPEND_ROUNDS")) : 5;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    ScratchDir dir;
    std::string kept;
    const std::string log = DaysLog(20, 15000, DayLineEnds::kCrLf, 10, &kept);  // about 17 MB
    WriteFile(dir / "MAX.LOG", log);
    const int last_day = 20;
    int report = -1;
    int release = -1;
    const pid_t appender = StartBoard(
        dir.path(), {"append", "MAX.LOG", std::to_string(last_day)}, &report, &release);
    ASSERT_GT(appender, 0);
    // Appending before the run starts (unless the board could not start).
    struct stat info;
    while (stat((dir / "MAX.LOG").c_str(), &info) == 0 &&
           static_cast<size_t>(info.st_size) == log.size() &&
           waitpid(appender, nullptr, WNOHANG) == 0)
      usleep(1000);
    RunResult run = RunVelkor(dir.path(), {"10", "MAX.LOG"});
    usleep(2000);
    const long appended = std::stol("0" + StopBoard(appender, report, release));
    ASSERT_GT(appended, 0);
    EXPECT_EQ(0, run.exit_status);

    std::string after = ReadFile(dir / "MAX.LOG");
    const bool reduced = EndsWith(run.output, kReduced);
    ASSERT_TRUE(reduced || EndsWith(run.output, kCannotUpdate)) << run.output.substr(run.output.size() - 80);
    const std::string& base = reduced ? kept : log;
    // The old entries come first, untouched ...
    ASSERT_EQ(base, after.substr(0, base.size()));
    // ... then every appended entry, once and in order.
    std::vector<long> numbers;
    const std::string tail = after.substr(base.size());
    const std::string prefix = Entry(last_day, "appended ");
    size_t at = 0;
    bool well_formed = true;
    while (at < tail.size()) {
      size_t end = tail.find("\r\n", at);
      if (end == std::string::npos || tail.compare(at, prefix.size() - 2, prefix, 0, prefix.size() - 2) != 0) {
        well_formed = false;
        break;
      }
      numbers.push_back(std::stol(tail.substr(at + prefix.size() - 2, end - at - prefix.size() + 2)));
      at = end + 2;
    }
    EXPECT_TRUE(well_formed);
    std::vector<long> expected(static_cast<size_t>(appended));
    for (long n = 0; n < appended; ++n) expected[static_cast<size_t>(n)] = n;
    size_t first_difference = 0;
    while (first_difference < std::min(expected.size(), numbers.size()) &&
           expected[first_difference] == numbers[first_difference])
      ++first_difference;
    EXPECT_EQ(expected, numbers)
        << "first difference at entry " << first_difference << " of "
        << numbers.size() << " seen, " << appended << " appended; "
        << (reduced ? "trimmed" : "kept") << ": " << [&] {
             std::string around;
             for (size_t i = first_difference > 3 ? first_difference - 3 : 0;
                  i < std::min(numbers.size(), first_difference + 25); ++i)
               around += std::to_string(numbers[i]) + " ";
             return around;
           }();
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(SafetyTest, LogHeldOpenForWritingIsNotReplaced) {
  ScratchDir dir;
  std::string kept;
  const std::string log = DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept);
  WriteFile(dir / "MAX.LOG", log);
  // A board that holds it open for writing.
  int ready = -1;
  int release = -1;
  const pid_t holder = StartBoard(dir.path(), {"hold", "MAX.LOG"}, &ready, &release);
  ASSERT_GT(holder, 0);
  char c = 0;
  ASSERT_EQ(1, read(ready, &c, 1));
  ASSERT_EQ('y', c);
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  StopBoard(holder, ready, release);
  EXPECT_TRUE(EndsWith(run.output, kCannotUpdate)) << run.output;
  EXPECT_EQ(log, ReadFile(dir / "MAX.LOG"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
}

TEST(SafetyTest, LogReachedThroughALinkIsTrimmedWhereItLies) {
  if (StartsWindowsProgram()) GTEST_SKIP() << "POSIX only: symbolic links";
  ScratchDir dir;
  mkdir((dir / "real").c_str(), 0755);
  mkdir((dir / "links").c_str(), 0755);
  std::string kept;
  WriteFile(dir / "real/max.log", DaysLog(4, 3, DayLineEnds::kCrLf, 1, &kept));
  ASSERT_EQ(0, symlink("../real/max.log", (dir / "links/MAX.LOG").c_str()));
  RunResult run = RunVelkor(dir.path(), {"1", "links/MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(kept, ReadFile(dir / "real/max.log"));
  struct stat info;
  ASSERT_EQ(0, lstat((dir / "links/MAX.LOG").c_str(), &info));
  EXPECT_TRUE(S_ISLNK(info.st_mode));
  EXPECT_EQ(std::vector<std::string>{"max.log"}, NamesIn(dir / "real"));
  EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, NamesIn(dir / "links"));
}

// A killed run leaves its temporary file behind. The next run in the same
// clock second makes its own fresh file in its place; every other file,
// another run's or another user's, stays as it is.
TEST(SafetyTest, LeftoversOfAKilledRunAreLeftAloneButOurOwnName) {
  ScratchDir dir;
  std::string kept;
  WriteFile(dir / "MAX.LOG", DaysLog(4, 3, DayLineEnds::kCrLf, 2, &kept));
  std::vector<std::string> leftovers;
  for (int s = 0; s < 60; ++s) {
    const std::string name = TempBaseName(s);
    WriteFile(dir / name, "half a copy");
    leftovers.push_back(name);
  }
  WriteFile(dir / "OTHER.TMP", "not ours");
  WriteFile(dir / "00FFFFFF.TMP", "not ours either");
  RunResult run = RunVelkor(dir.path(), {"2", "MAX.LOG"});
  EXPECT_TRUE(EndsWith(run.output, kReduced)) << run.output;
  EXPECT_EQ(kept, ReadFile(dir / "MAX.LOG"));
  // Exactly one clock name was this run's own: it is gone with the run.
  std::vector<std::string> names = dir.Names();
  EXPECT_EQ(62u, names.size());
  int halves = 0;
  for (const std::string& name : leftovers) {
    if (!FileExists(dir / name)) continue;
    EXPECT_EQ("half a copy", ReadFile(dir / name)) << name;
    ++halves;
  }
  EXPECT_EQ(59, halves);
  EXPECT_EQ("not ours", ReadFile(dir / "OTHER.TMP"));
  EXPECT_EQ("not ours either", ReadFile(dir / "00FFFFFF.TMP"));
}

// Hostile logs: each run ends in one of the program's outcomes with exit
// status 0, and the log is intact unless it was trimmed correctly.
TEST(SafetyTest, HostileLogs) {
  std::mt19937 random(7);
  std::string binary(1 << 20, '\0');
  for (char& c : binary) c = static_cast<char>(random());
  std::string with_nuls = Entry(1, std::string("a\0b", 3)) + Entry(2, std::string(5, '\0')) +
                          Entry(3, std::string("\0\0", 2));
  std::string huge_line = Entry(1, "first") + Entry(2, std::string(10 << 20, 'w')) +
                          Entry(3, "last");
  struct Case {
    const char* name;
    std::string log;
    const char* days;
    std::string want;  // the trimmed log, or empty when the log stays
  } cases[] = {
      {"random binary bytes", binary, "1", ""},
      {"NUL bytes inside lines", with_nuls, "2",
       Entry(2, std::string(5, '\0')) + Entry(3, std::string("\0\0", 2))},
      {"a line of 10 MB", huge_line, "2", Entry(2, std::string(10 << 20, 'w')) + Entry(3, "last")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir dir;
    WriteFile(dir / "MAX.LOG", c.log);
    RunResult run = RunVelkor(dir.path(), {c.days, "MAX.LOG"});
    EXPECT_EQ(0, run.exit_status);
    const std::string after = ReadFile(dir / "MAX.LOG");
    if (c.want.empty()) {
      EXPECT_TRUE(after == c.log || EndsWith(run.output, kReduced));
    } else {
      EXPECT_TRUE(EndsWith(run.output, kReduced));
      EXPECT_EQ(c.want, after);
    }
    EXPECT_EQ(std::vector<std::string>{"MAX.LOG"}, dir.Names());
  }
}

TEST(SafetyTest, DevicesAreRefusedAtOnce) {
  ScratchDir dir;
  for (const char* device : {"/dev/zero", "/dev/null"}) {
    RunResult run = RunVelkor(dir.path(), {"5", device});
    std::string shown = device;
    for (char& ch : shown) ch = static_cast<char>(toupper(ch));
    EXPECT_EQ("\r\n\r\n" + shown + " not found!\r\n", run.output);
    EXPECT_EQ(0, run.exit_status);
  }
}

}  // namespace
}  // namespace velkor::test_support
