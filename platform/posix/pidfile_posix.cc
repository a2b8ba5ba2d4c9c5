/*
 * Finds the daemon that writes a log and signals it, refusing with a reason whenever a check
 * fails. ParseSignalOption yields a path and a signal, ReadTrustedPidFile turns the path into a
 * process number, CheckDaemon turns that into a pinned process, and SignalDaemon sends to it.
 * CheckDaemon and SignalDaemon reach the kernel's process calls through one changeable table, so
 * an ENOSYS from pidfd_open, real or played by a test, leads to the same fallback on the bare PID.
 */
#include "platform/posix/pidfile_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <climits>
#include <string>

#include "platform/posix/syscalls.h"
#include "platform/posix/writers_posix.h"

namespace velkor::host::posix {
namespace {

// Goes through syscall() by number, so no C library wrapper is needed. Where the headers lack the
// number it fails with ENOSYS, just as an old kernel would, and callers need only one fallback.
int RealPidfdOpen(pid_t pid, unsigned flags) {
#if defined(SYS_pidfd_open)
  return static_cast<int>(::syscall(SYS_pidfd_open, pid, flags));
#else
  (void)pid;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

int RealPidfdSendSignal(int pidfd, int signal_number, siginfo_t* info, unsigned flags) {
#if defined(SYS_pidfd_send_signal)
  return static_cast<int>(::syscall(SYS_pidfd_send_signal, pidfd, signal_number, info, flags));
#else
  (void)pidfd;
  (void)signal_number;
  (void)info;
  (void)flags;
  errno = ENOSYS;
  return -1;
#endif
}

DaemonCallTable g_daemon_calls = {
    .pidfd_open = &RealPidfdOpen,
    .pidfd_send_signal = &RealPidfdSendSignal,
    .kill = &::kill,
};

std::string WithError(const char* what, int error_number) {
  // The error number comes in as a value, so nothing called here can change which error is
  // reported.
  return std::string(what) + " (" + strerror(error_number) + ")";
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The process number the file's bytes hold, 0 when they hold none.
pid_t PidIn(std::string_view text) {
  size_t at = 0;
  long long number = 0;
  while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
    number = number * 10 + (text[at] - '0');
    // Checked after each digit, so number is at most INT_MAX before the next multiplication and
    // the long long cannot overflow. "99999999999" stops at its tenth digit.
    if (number > INT_MAX) return 0;
    ++at;
  }
  if (at == 0) return 0;
  for (; at < text.size(); ++at) {
    // Once a blank is seen only blanks may follow: "12\n34\n" is refused at the '3' instead of
    // being read as 12.
    if (!IsBlank(text[at])) return 0;
  }
  return number > 1 ? static_cast<pid_t>(number) : 0;
}

// Always returns false, so a caller can set the reason and leave in one statement.
bool Refuse(std::string* reason, std::string words) {
  *reason = std::move(words);
  return false;
}

// The signals named by what they usually ask of a daemon.
struct NamedSignal {
  const char* name;
  int number;
};
constexpr NamedSignal kSignalNames[] = {
    {"HUP", SIGHUP}, {"USR1", SIGUSR1}, {"USR2", SIGUSR2}, {"TERM", SIGTERM}, {"INT", SIGINT},
};

// Only `text` is folded, and only its ASCII letters, so `upper` has to be in capitals already and
// the locale plays no part.
bool EqualsUpper(std::string_view text, std::string_view upper) {
  if (text.size() != upper.size()) return false;
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != upper[i]) return false;
  }
  return true;
}

// The signal a name stands for, 0 when it names none.
int SignalNamed(std::string_view name) {
  // The size test keeps a bare "SIG" from becoming an empty name. The prefix comes off once, so
  // "SIGSIGHUP" names nothing.
  if (name.size() > 3 && EqualsUpper(name.substr(0, 3), "SIG")) name.remove_prefix(3);
  for (const NamedSignal& known : kSignalNames) {
    if (EqualsUpper(name, known.name)) return known.number;
  }
  return 0;
}

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (const char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

DaemonCallTable& DaemonCalls() { return g_daemon_calls; }

bool ReadTrustedPidFile(const std::string& path, uid_t log_owner, pid_t* pid,
                        std::string* reason) {
  // Everything below is asked of this descriptor and not of the path, so the file that is checked
  // is the file that is read, even if the name is given to another one meanwhile.
  const int fd = sys::Open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT) return Refuse(reason, "missing");
    if (errno == ELOOP) return Refuse(reason, "a symbolic link");
    return Refuse(reason, WithError("cannot be read", errno));
  }
  struct stat info;
  std::string text;
  bool trusted = false;
  if (sys::FStat(fd, &info) != 0) {
    *reason = WithError("cannot be read", errno);
  } else if (!S_ISREG(info.st_mode)) {
    *reason = "not a regular file";
  } else if (info.st_uid != 0 && info.st_uid != log_owner) {
    *reason = "owned by user " + std::to_string(info.st_uid);
  } else if ((info.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    *reason = "writable by others";
  } else if (info.st_size > kMaxPidFileBytes) {
    *reason = "larger than " + std::to_string(kMaxPidFileBytes) + " bytes";
  } else {
    // One byte more than allowed shows a file that grew since fstat.
    char buffer[kMaxPidFileBytes + 1];
    size_t have = 0;
    ssize_t got = 0;
    // A read may return less than asked for, so it goes on until the end of the file, an error or
    // a full buffer. A full buffer means 257 bytes, one too many.
    while (have < sizeof buffer &&
           (got = sys::Read(fd, buffer + have, sizeof buffer - have)) > 0)
      have += static_cast<size_t>(got);
    if (got < 0) {
      *reason = WithError("cannot be read", errno);
    } else if (have > static_cast<size_t>(kMaxPidFileBytes)) {
      *reason = "larger than " + std::to_string(kMaxPidFileBytes) + " bytes";
    } else if (const pid_t number = PidIn(std::string_view(buffer, have)); number == 0) {
      *reason = "holds no process number";
    } else {
      *pid = number;
      trusted = true;
    }
  }
  // Each branch has built its reason by now, so closing cannot disturb the errno it reports. *pid
  // is set only on success.
  sys::Close(fd);
  return trusted;
}

bool CheckDaemon(pid_t pid, const FileIdentity& log, uid_t log_owner, int* pidfd,
                 std::string* reason) {
  *pidfd = -1;
  // To kill, 0 and negative numbers mean groups of processes, so they must never get as far as the
  // fallback.
  if (pid <= 1) return Refuse(reason, "no daemon's process number");
  if (pid == sys::GetPid()) return Refuse(reason, "names this very process");
  // Pinning comes before every look at /proc, or the checks could describe one process and the
  // signal reach another.
  int pinned = DaemonCalls().pidfd_open(pid, 0);
  if (pinned < 0 && errno != ENOSYS) {
    if (errno == ESRCH || errno == EINVAL) return Refuse(reason, "no such process");
    return Refuse(reason, WithError("cannot be looked at", errno));
  }
  // The kernel cannot pin it: the checks go by the PID alone, and the
  // process must at least be there now.
  if (pinned < 0 && DaemonCalls().kill(pid, 0) != 0 && errno == ESRCH)
    return Refuse(reason, "no such process");
  // From here on a refusal must go through this, or the pinned descriptor leaks. The words are
  // built before the close, so an errno named in them is still the right one.
  const auto refuse = [&](std::string words) {
    if (pinned >= 0) sys::Close(pinned);
    return Refuse(reason, std::move(words));
  };
  uid_t real = 0;
  uid_t effective = 0;
  if (!UsersOfProcess(pid, &real, &effective)) return refuse("no such process");
  // Both users have to pass: a process started by a stranger but running as root is refused for
  // its real user.
  for (const uid_t user : {real, effective}) {
    if (user != 0 && user != log_owner) return refuse("runs as user " + std::to_string(user));
  }
  switch (ProcessWrites(pid, log)) {
    case ProcessHolds::kWriter:
      break;
    case ProcessHolds::kNoWriter:
      return refuse("does not hold the log open for writing");
    case ProcessHolds::kCannotTell:
      return refuse("cannot tell what it holds open (its descriptors cannot be read)");
  }
  // Alive after the checks: its PID was not given to another process
  // while /proc/PID was read.
  if (pinned >= 0 && DaemonCalls().pidfd_send_signal(pinned, 0, nullptr, 0) != 0)
    return refuse(errno == ESRCH ? "no such process" : WithError("cannot be signalled", errno));
  *pidfd = pinned;
  return true;
}

bool SignalDaemon(int pidfd, pid_t pid, int signal_number, std::string* reason) {
  // With a pinned process `pid` is not used at all; the number matters only when `pidfd` is
  // negative.
  const int sent = pidfd >= 0 ? DaemonCalls().pidfd_send_signal(pidfd, signal_number, nullptr, 0)
                              : DaemonCalls().kill(pid, signal_number);
  if (sent == 0) return true;
  if (errno == ESRCH) return Refuse(reason, "no such process");
  return Refuse(reason, WithError("cannot be signalled", errno));
}

bool ParseSignalOption(std::string_view text, SignalOption* option, std::string* reason) {
  // Starts with the whole text as the path and SIGHUP; only a tail that is a signal changes both.
  // On a refusal *option may therefore already be filled in.
  option->pid_file.assign(text);
  option->signal_number = SIGHUP;
  const size_t colon = text.rfind(':');
  if (colon != std::string_view::npos) {
    const std::string_view tail = text.substr(colon + 1);
    if (tail.empty()) return Refuse(reason, "no signal named after ':'");
    if (AllDigits(tail)) {
      // More than three digits count as 0 and are refused, which also keeps strtol far from
      // overflow. "d.pid:10" gives 10 and the path "d.pid", while "d.pid:0010" is refused.
      const long number = tail.size() > 3 ? 0 : strtol(std::string(tail).c_str(), nullptr, 10);
      if (number < 1 || number > SIGRTMAX)
        return Refuse(reason, "no signal " + std::string(tail));
      option->signal_number = static_cast<int>(number);
      option->pid_file.assign(text.substr(0, colon));
    } else if (const int named = SignalNamed(tail); named != 0) {
      option->signal_number = named;
      option->pid_file.assign(text.substr(0, colon));
    }
  }
  // Tested last, since the path may become empty only by cutting the signal off, as in ":HUP".
  if (option->pid_file.empty()) return Refuse(reason, "no PID file named");
  return true;
}

}  // namespace velkor::host::posix
