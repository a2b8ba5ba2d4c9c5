#ifndef VELKOR_TESTS_TEST_SUPPORT_H_
#define VELKOR_TESTS_TEST_SUPPORT_H_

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

/// Runs the built velkor with `args` in directory `dir`, standard output a
/// pipe, standard input empty.
RunResult RunVelkor(const std::string& dir, const std::vector<std::string>& args);

/// What a run gave on both of its output streams.
struct Streams {
  std::string out;
  std::string err;
  int exit_status = -1;
};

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
