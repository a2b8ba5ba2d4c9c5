// The daemon that keeps the log open, on POSIX: its PID file and checks in
// pidfile_posix.h, the writers of the log in writers_posix.h.
#include <fcntl.h>
#include <sys/stat.h>

#include <string>
#include <utility>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/daemon.h"
#include "platform/posix/files_posix.h"
#include "platform/posix/pidfile_posix.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/writers_posix.h"

namespace velkor::host {
namespace {

class PosixDaemon final : public Daemon {
 public:
  /// Takes over `log_fd` (a read-only descriptor of the log `log`, owned
  /// by `owner`) and `pidfd` (the pinned process, or -1).
  PosixDaemon(pid_t pid, int pidfd, int signal_number, int log_fd, const FileIdentity& log,
              uid_t owner)
      : pid_(pid),
        pidfd_(pidfd),
        signal_number_(signal_number),
        log_fd_(log_fd),
        log_(log),
        owner_(owner) {}
  ~PosixDaemon() override {
    if (pidfd_ >= 0) posix::sys::Close(pidfd_);
    posix::sys::Close(log_fd_);
  }
  PosixDaemon(const PosixDaemon&) = delete;
  PosixDaemon& operator=(const PosixDaemon&) = delete;

  int CheckNoOtherWriter() override {
    // The kernel's count sees every writer, in every namespace: a lease
    // granted means nobody writes the log now, not even the daemon.
    if (posix::NoWriterByLease(log_fd_) == posix::LeaseAnswer::kNoWriter) return kNoError;
    std::vector<posix::Writer> writers;
    std::string why;
    if (posix::WritersOf(log_, &writers, &why) == posix::WritersSeen::kCannotTell)
      return posix::FailWithReason(
          kPermissionDenied, "cannot tell whether a process besides PID " + std::to_string(pid_) +
                                 " holds it open for writing" + (why.empty() ? "" : " (" + why + ")"));
    std::vector<posix::Writer> others;
    for (const posix::Writer& writer : writers)
      if (writer.pid != pid_) others.push_back(writer);
    if (others.empty()) return kNoError;
    return posix::FailWithReason(kPermissionDenied, std::string(posix::kHeldBy) +
                                                        posix::WritersNamed(others) +
                                                        " besides PID " + std::to_string(pid_));
  }

  bool Tell(std::string* reason) override {
    // A kernel that cannot pin a process: the PID may belong to another
    // process by now, so the checks are made again right before the
    // signal. The daemon still holds the old log, which is the file
    // checked before.
    if (pidfd_ < 0 && !posix::CheckDaemon(pid_, log_, owner_, &pidfd_, reason)) return false;
    return posix::SignalDaemon(pidfd_, pid_, signal_number_, reason);
  }

 private:
  pid_t pid_;
  int pidfd_;
  int signal_number_;
  int log_fd_;
  FileIdentity log_;
  uid_t owner_;
};

// "PID 42 (binkd) named by /run/binkd.pid", the program left out where it
// cannot be read.
std::string ProcessNamed(pid_t pid, const std::string& pid_file) {
  const std::string program = posix::ProgramOf(pid);
  return "PID " + std::to_string(pid) + (program.empty() ? "" : " (" + program + ")") +
         " named by " + pid_file;
}

}  // namespace

bool ReadDaemonSignal(std::string_view text, DaemonSignal* request, std::string* reason) {
  posix::SignalOption option;
  if (!posix::ParseSignalOption(text, &option, reason)) return false;
  request->pid_file = std::move(option.pid_file);
  request->signal_number = option.signal_number;
  return true;
}

bool NamesWritersToSignal(std::string_view reason) {
  return reason.starts_with(std::string(posix::kHeldBy) + "PID ");
}

bool CheckDaemon(const DaemonSignal& request, FileNumber log, std::unique_ptr<Daemon>* daemon,
                 std::string* reason) {
  daemon->reset();
  int status = kNoError;
  const int fd = posix::DescriptorOf(log, &status);
  struct stat info;
  if (fd < 0 || posix::sys::FStat(fd, &info) != 0) {
    *reason = "the log cannot be looked at";
    return false;
  }
  // The log's owner and identity are those of the log that was found.
  const uid_t owner = info.st_uid;
  const FileIdentity identity = posix::IdentityOf(info);
  pid_t pid = 0;
  std::string why;
  if (!posix::ReadTrustedPidFile(request.pid_file, owner, &pid, &why)) {
    *reason = "PID file " + request.pid_file + ": " + why;
    return false;
  }
  int pidfd = -1;
  if (!posix::CheckDaemon(pid, identity, owner, &pidfd, &why)) {
    *reason = ProcessNamed(pid, request.pid_file) + ": " + why;
    return false;
  }
  // A descriptor of its own: the log's file number is closed before the
  // swap, and the look at the writers goes to this very file.
  const int log_fd = posix::sys::Fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (log_fd < 0) {
    if (pidfd >= 0) posix::sys::Close(pidfd);
    *reason = "the log cannot be looked at";
    return false;
  }
  *daemon = std::make_unique<PosixDaemon>(pid, pidfd, request.signal_number, log_fd, identity,
                                         owner);
  return true;
}

}  // namespace velkor::host
