// Readying the process: standard descriptors, and the signals that would
// end a run in the middle of its work.
#include "platform/process.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <string.h>

#include "platform/posix/log_site_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host {
namespace posix {
namespace {

// Removes this run's temporary file, then lets the signal end the process
// as it would have (the handler was reset to the default on entry, and the
// signal stays blocked until the handler returns).
void EndBySignal(int signal_number) {
  const int saved = errno;
  RemoveTempFileFromSignalHandler();
  ::raise(signal_number);
  errno = saved;
}

// Sets `handler` for `signal_number` unless the signal is ignored already
// (a run started with nohup keeps ignoring hang-ups).
void Handle(int signal_number, void (*handler)(int), int flags) {
  struct sigaction current;
  if (sys::SigAction(signal_number, nullptr, &current) != 0) return;
  if (current.sa_handler == SIG_IGN) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_handler = handler;
  action.sa_flags = flags;
  sigemptyset(&action.sa_mask);
  sys::SigAction(signal_number, &action, nullptr);
}

}  // namespace
}  // namespace posix

void PrepareProcess() {
  namespace sys = posix::sys;
  // A closed standard descriptor would be taken by the next open: the log
  // or the temporary file would then receive the program's output.
  for (int fd = 0; fd <= 2; ++fd) {
    if (sys::Fcntl(fd, F_GETFD, 0) != -1 || errno != EBADF) continue;
    int opened = sys::Open("/dev/null", O_RDWR);
    // Without a null device, a directory: writes to it fail, as they should.
    if (opened < 0) opened = sys::Open("/", O_RDONLY | O_DIRECTORY);
    (void)opened;  // the lowest free descriptor: `fd` itself
  }
  // A file-size limit must show as a failed write, on the log's files and
  // on redirected output alike, never end the run.
  posix::Handle(SIGXFSZ, SIG_IGN, 0);
  // A lease the program holds briefly is announced to it with SIGIO when
  // another program opens the file meanwhile; that must not end the run.
  posix::Handle(SIGIO, SIG_IGN, 0);
  for (int signal_number : {SIGINT, SIGTERM, SIGHUP})
    // SA_RESETHAND is the top bit of sa_flags, an int, written unsigned.
    posix::Handle(signal_number, &posix::EndBySignal, static_cast<int>(SA_RESETHAND));
}

}  // namespace velkor::host
