/*
 * Checks how a descriptor is classified and which console back end follows from that: locale and
 * TERM rules on plain strings first, then real pipes, devices, a file and pseudo terminals passed
 * through DescribeOutput. A TermSetting has to exist before a terminal is described, since TERM is
 * read during that call. PseudoTerminal owns both ends of its pair, and a slave of -1 makes the
 * test or table row be skipped. The last test fakes stat results under SyscallOverride scopes, so
 * that one fake is gone before the next is set.
 */
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "console/dumb_terminal_backend.h"
#include "console/console.h"
#include "errors/error_trap.h"
#include "console/open_backend.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/terminal_posix.h"

namespace velkor::host::posix {
namespace {

// The console back end the program would choose for `fd`.
std::unique_ptr<ConsoleBackend> OpenConsoleOn(int fd) {
  return OpenConsoleBackend(DescribeOutput(fd));
}

TEST(LocaleIsCp437Test, FirstSetVariableDecides) {
  EXPECT_TRUE(LocaleIsCp437(nullptr, nullptr, "en_US.CP437"));
  // LC_CTYPE is asked before LANG, so the UTF-8 name in LANG is not looked at.
  EXPECT_TRUE(LocaleIsCp437(nullptr, "en_US.IBM437", "C.UTF-8"));
  // "C" is set and not empty, so it decides although it names no character set.
  EXPECT_FALSE(LocaleIsCp437("C", nullptr, "en_US.CP437"));
  EXPECT_FALSE(LocaleIsCp437(nullptr, nullptr, nullptr));
  EXPECT_FALSE(LocaleIsCp437(nullptr, nullptr, "C.UTF-8"));
}

TEST(LocaleIsUtf8Test, FirstSetVariableDecides) {
  struct Case {
    const char* lc_all;
    const char* lc_ctype;
    const char* lang;
    bool utf8;
  };
  // The rows with two names test precedence: an LC_ALL of "C" hides a UTF-8 LANG, while an empty
  // LC_ALL is passed over and LC_CTYPE decides.
  const Case cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "en_US.utf8", true},
      {nullptr, nullptr, "de_DE.Utf-8@euro", true},
      {nullptr, nullptr, "C", false},
      {nullptr, nullptr, nullptr, false},
      {"C", nullptr, "C.UTF-8", false},
      {"", "en_US.UTF-8", "C", true},
      {nullptr, "POSIX", "C.UTF-8", false},
      {nullptr, nullptr, "en_US.ISO-8859-1", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(LocaleIsUtf8(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-")
        << " " << (c.lang ? c.lang : "-");
  }
}

TEST(OpenConsoleOnTest, PipeIsTheRedirectedStream) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  {
    auto backend = OpenConsoleOn(fds[1]);
    ErrorTrap trap;
    Console console(trap, *backend);
    EXPECT_TRUE(console.State().Redirected);
    EXPECT_EQ(console.State().Width, 80);
    // On a redirected stream the lone carriage return comes out as CR LF, as does the end of the
    // line, and the byte 0xC9 goes through without conversion to UTF-8.
    console.WriteLine("\xC9 A\rB");
    console.Flush();
  }
  // The read loop below ends on a return of 0, which a pipe gives only once its write end is
  // closed; with it open, the last read would block.
  close(fds[1]);
  std::string bytes;
  char buffer[256];
  ssize_t n;
  while ((n = read(fds[0], buffer, sizeof buffer)) > 0) bytes.append(buffer, static_cast<size_t>(n));
  close(fds[0]);
  EXPECT_EQ(bytes, "\xC9 A\r\nB\r\n");
}

TEST(OpenConsoleOnTest, WriteToAClosedPipeIsIgnored) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  // With no reader left, a write raises SIGPIPE or, when that is ignored, fails with EPIPE.
  // DescribeOutput sets the signal to ignored for the whole process, and FdSink drops the bytes on
  // the error.
  close(fds[0]);
  auto backend = OpenConsoleOn(fds[1]);
  ErrorTrap trap;
  Console console(trap, *backend);
  console.WriteLine("nobody reads this");
  console.Flush();  // no SIGPIPE death, no error recorded
  EXPECT_EQ(trap.LastError(), 0);
  close(fds[1]);
}

/// Sets TERM for the life of the object, then puts back what it was.
class TermSetting {
 public:
  explicit TermSetting(const char* value) {
    const char* old = std::getenv("TERM");
    // Kept apart from the text so that an unset TERM is later removed again and not put back as an
    // empty one.
    had_ = old != nullptr;
    // Copied, because the pointer from getenv may no longer be valid after setenv or unsetenv.
    if (had_) old_ = old;
    if (value == nullptr) {
      unsetenv("TERM");
    } else {
      setenv("TERM", value, 1);
    }
  }
  ~TermSetting() {
    if (had_) {
      setenv("TERM", old_.c_str(), 1);
    } else {
      unsetenv("TERM");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

/// A pseudo terminal for the life of the object; slave is -1 where the
/// system has none.
struct PseudoTerminal {
  PseudoTerminal() {
    // O_NOCTTY keeps the terminal from becoming the controlling terminal of the test process.
    master = posix_openpt(O_RDWR | O_NOCTTY);
    // A failure after the master was opened leaves slave at -1; the destructor still closes the
    // master.
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) return;
    slave = open(ptsname(master), O_RDWR | O_NOCTTY);
  }
  ~PseudoTerminal() {
    if (slave >= 0) close(slave);
    if (master >= 0) close(master);
  }
  int master = -1;
  int slave = -1;
};

TEST(TerminalMovesCursorTest, AllButDumbAndUnset) {
  EXPECT_TRUE(TerminalMovesCursor("xterm-256color"));
  EXPECT_TRUE(TerminalMovesCursor("linux"));
  EXPECT_TRUE(TerminalMovesCursor("screen"));
  EXPECT_FALSE(TerminalMovesCursor("dumb"));
  EXPECT_FALSE(TerminalMovesCursor(""));
  EXPECT_FALSE(TerminalMovesCursor(nullptr));
}

TEST(OpenConsoleOnTest, DumbTerminalGetsItsRowRedrawnInPlace) {
  PseudoTerminal pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo terminals here";
  const int slave = pty.slave;
  // The cast is needed for the list to have one element type: a bare nullptr would not deduce as
  // const char*.
  for (const char* term : {"dumb", "", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(term ? term : "unset");
    TermSetting setting(term);
    EXPECT_TRUE(DescribeOutput(slave).dumb_terminal);
    EXPECT_FALSE(DescribeOutput(slave).terminal);
    auto backend = OpenConsoleOn(slave);
    EXPECT_NE(nullptr, dynamic_cast<DumbTerminalBackend*>(backend.get()));
    ErrorTrap trap;
    Console console(trap, *backend);
    EXPECT_FALSE(console.State().Redirected);
  }
  // The loop's settings have been undone by now. The same descriptor is no longer dumb, so TERM
  // alone made the difference.
  TermSetting setting("xterm");
  EXPECT_FALSE(DescribeOutput(slave).dumb_terminal);
}

TEST(OpenConsoleOnTest, TerminalTakesItsSizeAndStartsOnTheBottomRow) {
  PseudoTerminal pty;
  if (pty.slave < 0) GTEST_SKIP() << "no pseudo terminals here";
  const int slave = pty.slave;
  TermSetting setting("xterm");
  winsize size{};
  // Both sizes are under the cap of 255 in DescribeOutput, so 100 and 30 arrive unchanged.
  size.ws_col = 100;
  size.ws_row = 30;
  ASSERT_EQ(ioctl(slave, TIOCSWINSZ, &size), 0);
  {
    auto backend = OpenConsoleOn(slave);
    ErrorTrap trap;
    Console console(trap, *backend);
    const ConsoleState& s = console.State();
    EXPECT_FALSE(s.Redirected);
    EXPECT_EQ(s.Width, 100);
    EXPECT_EQ(s.ScreenRows, 30);
    EXPECT_EQ(s.WindowBottom, 30);
    EXPECT_EQ(s.Row, 30);
    EXPECT_EQ(s.Column, 1);
    EXPECT_FALSE(s.ScrollOwed);
  }
}

// Only the null device throws standard output away unread; a file, a pipe,
// a terminal, and a device that merely takes every write (/dev/zero) are
// read or kept.
TEST(DescribeOutputTest, OnlyTheNullDeviceIsDiscarded) {
  char file_name[] = "/tmp/velkor-stdout-XXXXXX";
  const int file = mkstemp(file_name);
  ASSERT_GE(file, 0);
  // The open descriptor keeps the file alive without its name, so nothing is left in /tmp even if
  // a later assertion ends the test.
  unlink(file_name);
  int pipe_fds[2];
  ASSERT_EQ(0, pipe(pipe_fds));
  const int null_device = open("/dev/null", O_WRONLY);
  const int zero_device = open("/dev/zero", O_WRONLY);
  ASSERT_GE(null_device, 0);
  ASSERT_GE(zero_device, 0);
  PseudoTerminal pty;
  struct Case {
    const char* name;
    int fd;
    const char* term;
    bool discarded;
  };
  // /dev/zero is a character device too, so it is the device number that tells it from /dev/null.
  // The null device appears with and without TERM because TERM must not affect the result.
  const Case cases[] = {
      {"a file", file, "xterm", false},
      {"a pipe", pipe_fds[1], "xterm", false},
      {"the null device", null_device, "xterm", true},
      {"the null device, no TERM", null_device, nullptr, true},
      {"the zero device", zero_device, "xterm", false},
      {"a terminal", pty.slave, "xterm", false},
      {"a terminal that cannot move its cursor", pty.slave, "dumb", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.fd < 0) continue;  // no pseudo terminals here
    TermSetting setting(c.term);
    EXPECT_EQ(c.discarded, IsNullDevice(c.fd));
    EXPECT_EQ(c.discarded, DescribeOutput(c.fd).discarded);
    auto backend = OpenConsoleOn(c.fd);
    ErrorTrap trap;
    Console console(trap, *backend);
    EXPECT_EQ(c.discarded, console.State().discarded);
  }
  // The slave is left out of this list because PseudoTerminal closes it.
  for (int fd : {file, pipe_fds[0], pipe_fds[1], null_device, zero_device}) close(fd);
}

// What cannot be looked at is taken as read by someone.
TEST(DescribeOutputTest, WhatCannotBeToldIsNotDiscarded) {
  const int null_device = open("/dev/null", O_WRONLY);
  ASSERT_GE(null_device, 0);
  // Shows that the real calls recognise the device, so each false in the blocks below comes from
  // the faked call.
  ASSERT_TRUE(IsNullDevice(null_device));
  {
    SyscallOverride restore;
    Syscalls().fstat = [](int, struct stat*) {
      errno = EIO;
      return -1;
    };
    EXPECT_FALSE(IsNullDevice(null_device)) << "standard output not seen";
  }
  {
    SyscallOverride restore;
    Syscalls().stat = [](const char*, struct stat*) {
      errno = ENOENT;
      return -1;
    };
    EXPECT_FALSE(IsNullDevice(null_device)) << "no /dev/null";
  }
  {
    SyscallOverride restore;
    // A /dev/null that is a plain file, whatever its device number field.
    Syscalls().stat = [](const char* path, struct stat* info) {
      // The real call fills in the device number of /dev/null and only the mode is changed, so the
      // numbers still match and the character device check alone must reject it.
      const int result = RealSyscalls().stat(path, info);
      info->st_mode = S_IFREG | 0666;
      return result;
    };
    EXPECT_FALSE(IsNullDevice(null_device)) << "/dev/null not a device";
  }
  close(null_device);
  // The number outlives the descriptor. The real fstat now fails on it, as nothing has been opened
  // since that could have taken the number over.
  const int closed = null_device;
  EXPECT_FALSE(IsNullDevice(closed));
}

}  // namespace
}  // namespace velkor::host::posix
