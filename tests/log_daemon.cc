// A small daemon for the tests: it appends caller-log entries to LOG as a
// board does, and opens LOG again when told.
//
//   log_daemon LOG PIDFILE [--every MS] [--ignore-hup] [--record FILE]
//
// At start it opens LOG for appending (creating it), then writes its PID
// and a line end to PIDFILE (through a temporary name renamed into place,
// so that a reader never sees it half written): once PIDFILE is there, LOG
// is open. Every MS milliseconds (5 unless given) it appends one entry,
// "+ DD Mon HH:MM:SS LOGD entry N" with the local time and the sequence
// number N (1, 2, ...), ended by CR LF, in one write. SIGHUP makes it close
// LOG and open it again by its name (unless --ignore-hup, which ignores
// SIGHUP); SIGTERM or SIGINT make it stop after the entry it is writing and
// exit with status 0. With --record, each N is also written to FILE, one a
// line, after its entry has reached LOG, so that a test can check that
// every entry written reached the final log exactly once and in order.
// Any failure to open or write ends it with status 1 and a line on
// standard error.
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include <string>

namespace {

volatile sig_atomic_t g_reopen = 0;
volatile sig_atomic_t g_stop = 0;

void OnHangUp(int) { g_reopen = 1; }
void OnStop(int) { g_stop = 1; }

[[noreturn]] void Fail(const std::string& what) {
  const std::string line = "log_daemon: " + what + ": " + strerror(errno) + "\n";
  const ssize_t ignored = write(2, line.data(), line.size());
  (void)ignored;
  _exit(1);
}

[[noreturn]] void Usage() {
  static const char kUsage[] =
      "usage: log_daemon LOG PIDFILE [--every MS] [--ignore-hup] [--record FILE]\n";
  const ssize_t ignored = write(2, kUsage, sizeof kUsage - 1);
  (void)ignored;
  _exit(2);
}

// Writes all of `text`, or ends the daemon.
void WriteAll(int fd, const std::string& text, const std::string& what) {
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t got = write(fd, text.data() + done, text.size() - done);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) Fail("cannot write " + what);
    done += static_cast<size_t>(got);
  }
}

int OpenLog(const std::string& path) {
  const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot open " + path);
  return fd;
}

void WritePidFile(const std::string& path) {
  const std::string temporary = path + ".new";
  const int fd = open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) Fail("cannot create " + temporary);
  WriteAll(fd, std::to_string(getpid()) + "\n", temporary);
  if (close(fd) != 0) Fail("cannot write " + temporary);
  if (rename(temporary.c_str(), path.c_str()) != 0) Fail("cannot rename to " + path);
}

// "+ 21 Dec 12:00:00 LOGD entry 17" and CR LF: the day mark at position 4,
// the colons of the time at positions 12 and 15.
std::string Entry(unsigned long long number) {
  const time_t now = time(nullptr);
  struct tm local;
  localtime_r(&now, &local);
  char stamp[32];
  strftime(stamp, sizeof stamp, "%d %b %H:%M:%S", &local);
  return std::string("+ ") + stamp + " LOGD entry " + std::to_string(number) + "\r\n";
}

void Handle(int signal_number, void (*handler)(int)) {
  struct sigaction action = {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  // No SA_RESTART: a signal cuts the pause short.
  if (sigaction(signal_number, &action, nullptr) != 0) Fail("cannot handle a signal");
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) Usage();
  const std::string log_path = argv[1];
  const std::string pid_path = argv[2];
  long every_ms = 5;
  bool ignore_hang_up = false;
  std::string record_path;
  for (int at = 3; at < argc; ++at) {
    const std::string word = argv[at];
    if (word == "--every" && at + 1 < argc) {
      char* end = nullptr;
      every_ms = strtol(argv[++at], &end, 10);
      if (*end != '\0' || every_ms < 0) Usage();
    } else if (word == "--ignore-hup") {
      ignore_hang_up = true;
    } else if (word == "--record" && at + 1 < argc) {
      record_path = argv[++at];
    } else {
      Usage();
    }
  }

  if (ignore_hang_up) {
    Handle(SIGHUP, SIG_IGN);
  } else {
    Handle(SIGHUP, OnHangUp);
  }
  Handle(SIGTERM, OnStop);
  Handle(SIGINT, OnStop);

  int log_fd = OpenLog(log_path);
  int record_fd = -1;
  if (!record_path.empty()) {
    record_fd = open(record_path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (record_fd < 0) Fail("cannot open " + record_path);
  }
  WritePidFile(pid_path);

  for (unsigned long long number = 1; !g_stop; ++number) {
    if (g_reopen) {
      g_reopen = 0;
      close(log_fd);
      log_fd = OpenLog(log_path);
    }
    WriteAll(log_fd, Entry(number), log_path);
    if (record_fd >= 0) WriteAll(record_fd, std::to_string(number) + "\n", record_path);
    struct timespec pause = {every_ms / 1000, (every_ms % 1000) * 1'000'000};
    // A signal ends the pause early; the loop then looks at what it asked.
    nanosleep(&pause, nullptr);
  }
  close(log_fd);
  if (record_fd >= 0) close(record_fd);
  return 0;
}
