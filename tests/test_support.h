#ifndef VELKOR_TESTS_TEST_SUPPORT_H_
#define VELKOR_TESTS_TEST_SUPPORT_H_

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "blockio/line_ends.h"
#include "tests/expected_run.h"

namespace velkor::test_support {

/// The names in a directory, sorted.
std::vector<std::string> NamesIn(const std::string& dir);

/// A folder that users other than the one running the tests may reach: it
/// and every folder above it let others search them. With `programs`, its
/// file system must also let programs run from it (not mounted noexec).
/// The first of $TMPDIR, /tmp, /var/tmp and /dev/shm that does; empty when
/// none does.
std::string FolderOthersMayReach(bool programs);

/// A fresh directory under the system's temporary folder ($TMPDIR, else
/// /tmp), removed with all it holds when the object goes. As root, where
/// that folder is private (a 0700 $TMPDIR, say), it is made under
/// FolderOthersMayReach instead, so that the tests that let other users at
/// it work wherever the tests run.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  const std::string& path() const { return path_; }
  /// path() + "/" + name.
  std::string operator/(const std::string& name) const;
  /// The names in the directory, sorted.
  std::vector<std::string> Names() const { return NamesIn(path_); }

 private:
  std::string path_;
};

void WriteFile(const std::string& path, const std::string& bytes);
std::string ReadFile(const std::string& path);
bool FileExists(const std::string& path);

/// What a run of the built program gave.
struct RunResult {
  std::string output;  // standard output, every byte
  int exit_status = -1;
};

/// True when the program under test is the Windows build, started through
/// wine. Tests of what only a POSIX host has (other users, file modes,
/// links, signals, /proc, resource limits, writers that are Linux
/// processes) skip themselves then.
bool StartsWindowsProgram();

/// The words that start `program`, a program of the build under test, with
/// `args`: through wine for the Windows build.
std::vector<std::string> CommandFor(const std::string& program,
                                    const std::vector<std::string>& args);

/// CommandFor the program under test: velkor.exe for the Windows build,
/// else the built velkor.
std::vector<std::string> ProgramCommand(const std::vector<std::string>& args);

/// Replaces this (forked) process by the command `words`, its program
/// looked up in PATH when it names no folder; ends it with status 121 when
/// that fails.
[[noreturn]] void ExecCommand(std::vector<std::string> words);

/// The program under test, copied for this test program into a folder of
/// its own that every user may enter, read and run from, and removed when
/// the test program ends: the build tree may lie where other users cannot
/// reach it (root's home, a private folder). Empty, with the reason in
/// *why, where no such folder can be had. Made on the first call.
const std::string& ProgramOthersMayRun(std::string* why);

/// The Windows build's board (tests/board_win32.cc), a Windows program that
/// holds the log open or appends to it; empty for other builds.
std::string WindowsBoard();

/// What a run gave on both of its output streams.
struct Streams {
  std::string out;
  std::string err;
  int exit_status = -1;
};

/// How to start the program under test: the one runner behind every
/// RunVelkor below, for tests that need more of it.
struct Start {
  Start(std::string in, std::vector<std::string> words)
      : dir(std::move(in)), args(std::move(words)) {}
  std::string dir;                 // its working directory
  std::vector<std::string> args;
  uid_t uid = static_cast<uid_t>(-1);  // run as this user (needs root), with
                                       // that number as its only group
  int closed = 0;  // how many of descriptors 0, 1, 2 are closed, from 0 up;
                   // the others are then the test's own
  rlim_t file_size_limit = RLIM_INFINITY;  // RLIMIT_FSIZE
  uint64_t address_space = 0;              // RLIMIT_AS, when not 0
  unsigned alarm_seconds = 0;  // ended with SIGALRM after that long, when not 0
  std::string output_file;  // standard output to this file (made or emptied
                            // first, write-only), else a pipe
  bool error_piped = false;  // standard error a pipe too, else the test's own
  std::vector<std::string> wrapper;  // a command that starts the program
};

/// Starts the program as `start` says, standard input empty (unless
/// closed); *output is the read end of its standard output (-1 when it goes
/// to a file or is closed), *error that of its standard error when it is
/// piped. Run as another user, it is the copy that user may reach
/// (ProgramOthersMayRun). -1 when no pipe can be had.
pid_t Launch(const Start& start, int* output, int* error = nullptr);

/// Reads `fd` to its end, then closes it.
std::string ReadAll(int fd);

/// Waits for `child` to end; its wait status.
int Finish(pid_t child);

/// An exit status, or 1000 and the signal number for a run a signal ended.
int ExitStatusOf(int wait_status);

/// Runs the program as `start` says to its end, reading its piped streams
/// meanwhile.
Streams RunStart(const Start& start);

/// Runs the built velkor with `args` in directory `dir`, standard output a
/// pipe, standard input empty.
RunResult RunVelkor(const std::string& dir, const std::vector<std::string>& args);

/// Runs the built velkor with `args` in `dir`: standard output and standard
/// error each a pipe of their own, standard input empty. With `uid` given
/// (the test runs as root), the run is that user's, with that user's number
/// as its only group, and starts ProgramOthersMayRun(); empty Streams with
/// exit status -1 where that copy cannot be had.
Streams RunVelkorBoth(const std::string& dir, const std::vector<std::string>& args,
                     uid_t uid = static_cast<uid_t>(-1));

/// RunVelkor with standard output opened on `stdout_path` (made or
/// emptied first, write-only): a file, or a device such as /dev/null. The
/// result's output stays empty.
RunResult RunVelkorTo(const std::string& dir, const std::vector<std::string>& args,
                      const std::string& stdout_path);

/// RunVelkor that ends the program with SIGALRM after `seconds` (exit
/// status 1014 then), for a run that might never end.
RunResult RunVelkorWithin(const std::string& dir, const std::vector<std::string>& args,
                          unsigned seconds);

/// RunVelkor with the child's address space limited to `address_space`
/// bytes (RLIMIT_AS, set before the exec).
RunResult RunVelkorLimited(const std::string& dir,
                           const std::vector<std::string>& args,
                           uint64_t address_space);

/// True in a build with AddressSanitizer, whose shadow memory makes an
/// address-space limit meaningless.
bool BuiltWithAddressSanitizer();

}  // namespace velkor::test_support

#endif  // VELKOR_TESTS_TEST_SUPPORT_H_
