#ifndef VELKOR_PLATFORM_POSIX_PROCESSES_FOR_TESTS_H_
#define VELKOR_PLATFORM_POSIX_PROCESSES_FOR_TESTS_H_

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

// Other processes for the tests of the host's look at writers and of the
// signal to a daemon: a child that holds a file open, and the test daemon
// (tests/log_daemon.cc) that appends to a log.
namespace velkor::host::posix {

/// Calls `done` every 2 ms until it says true, for 60 s at most (a bound
/// only against a test that would never end, not a measure of speed);
/// what `done` said last.
inline bool WaitUntil(const std::function<bool()>& done) {
  for (int tries = 0; tries < 30'000; ++tries) {
    if (done()) return true;
    struct timespec pause = {0, 2'000'000};
    nanosleep(&pause, nullptr);
  }
  return done();
}

/// A child process that opens `path` with `flags`, then, when `user` is
/// given (the tests run as root), takes that user as its real and
/// effective user and group, and holds the file until the object goes.
/// `before_open` runs in the child first (to set its name, say).
class Holder {
 public:
  Holder(const std::string& path, int flags, uid_t user = static_cast<uid_t>(-1),
         void (*before_open)() = nullptr) {
    int ready[2];
    if (pipe(ready) != 0 || pipe(release_) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(ready[0]);
      close(release_[1]);
      if (before_open != nullptr) before_open();
      const int fd = open(path.c_str(), flags);
      bool ok = fd >= 0;
      if (ok && user != static_cast<uid_t>(-1))
        ok = DropGroups() && setgid(user) == 0 && setuid(user) == 0;
      char byte = ok ? 'y' : 'n';
      if (write(ready[1], &byte, 1) != 1) _exit(1);
      // Holds on until the parent closes its end.
      const ssize_t ignored = read(release_[0], &byte, 1);
      (void)ignored;
      _exit(0);
    }
    close(ready[1]);
    close(release_[0]);
    char byte = 0;
    opened_ = pid_ > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
  }
  ~Holder() {
    close(release_[1]);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
  }
  Holder(const Holder&) = delete;
  Holder& operator=(const Holder&) = delete;
  bool opened() const { return opened_; }
  pid_t pid() const { return pid_; }

 private:
  static bool DropGroups() {
    const gid_t none[1] = {0};
    return ::setgroups(0, none) == 0;
  }
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool opened_ = false;
};

/// The test daemon, started on `log` and `pid_file` with `options`, and
/// stopped with SIGTERM when the object goes. started() once its PID file
/// is there, and with it the log open.
class LogDaemon {
 public:
  LogDaemon(const std::string& log, const std::string& pid_file,
            const std::vector<std::string>& options = {}) {
    std::vector<std::string> words = {VELKOR_LOG_DAEMON, log, pid_file};
    words.insert(words.end(), options.begin(), options.end());
    pid_ = fork();
    if (pid_ == 0) {
      std::vector<char*> argv;
      for (std::string& word : words) argv.push_back(word.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(121);
    }
    struct stat info;
    started_ = pid_ > 0 && WaitUntil([&] {
      if (stat(pid_file.c_str(), &info) == 0) return true;
      reaped_ = waitpid(pid_, &status_, WNOHANG) == pid_;
      return reaped_;
    }) && stat(pid_file.c_str(), &info) == 0;
  }
  ~LogDaemon() { Stop(); }
  LogDaemon(const LogDaemon&) = delete;
  LogDaemon& operator=(const LogDaemon&) = delete;

  bool started() const { return started_; }
  pid_t pid() const { return pid_; }

  /// Ends it with SIGTERM and returns its wait status.
  int Stop() {
    if (pid_ > 0 && !reaped_) {
      kill(pid_, SIGTERM);
      while (waitpid(pid_, &status_, 0) < 0 && errno == EINTR) {
      }
      reaped_ = true;
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
  bool started_ = false;
  bool reaped_ = false;
};

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_PROCESSES_FOR_TESTS_H_
