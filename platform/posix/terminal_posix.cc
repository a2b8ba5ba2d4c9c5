#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "platform/posix/syscalls.h"
#include "platform/posix/terminal_posix.h"

namespace velkor::host {
namespace posix {
namespace {

/// Writes to a descriptor, all of it if it can. A failure loses the bytes
/// and the program goes on, as a full disk behind redirected output must
/// not stop a run.
class FdSink : public ByteSink {
 public:
  explicit FdSink(int fd) : fd_(fd) {}

  void Write(std::string_view bytes) override {
    const char* data = bytes.data();
    size_t left = bytes.size();
    while (left > 0) {
      const ssize_t written = sys::Write(fd_, data, left);
      if (written > 0) {
        data += written;
        left -= static_cast<size_t>(written);
        continue;
      }
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A descriptor left non-blocking by someone else: wait until it
        // takes bytes again.
        pollfd waiter{fd_, POLLOUT, 0};
        if (sys::Poll(&waiter, 1, -1) >= 0 || errno == EINTR) continue;
      }
      return;
    }
  }

 private:
  int fd_;
};

int64_t MonotonicMillis() {
  timespec now{};
#ifdef CLOCK_MONOTONIC_COARSE
  // The coarse clock is read without a system call and is exact enough for
  // deciding when to show the screen again.
  sys::ClockGetTime(CLOCK_MONOTONIC_COARSE, &now);
#else
  sys::ClockGetTime(CLOCK_MONOTONIC, &now);
#endif
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

bool ContainsUtf8(std::string_view name) {
  std::string lower(name);
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower.find("utf-8") != std::string::npos ||
         lower.find("utf8") != std::string::npos;
}

}  // namespace

namespace {

/// The locale name that decides: the first of the settings that is set and
/// not empty; empty when none is (the C locale).
std::string_view LocaleName(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* setting : {lc_all, lc_ctype, lang}) {
    if (setting != nullptr && *setting != '\0') return setting;
  }
  return "";
}

}  // namespace

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  return ContainsUtf8(LocaleName(lc_all, lc_ctype, lang));
}

bool LocaleIsCp437(const char* lc_all, const char* lc_ctype, const char* lang) {
  return LocaleName(lc_all, lc_ctype, lang).find("437") != std::string_view::npos;
}

bool TerminalMovesCursor(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

bool IsNullDevice(int fd) {
  struct stat output {};
  struct stat null {};
  // Only what is seen counts: a descriptor or a /dev/null that cannot be
  // looked at is not taken for the null device.
  if (sys::FStat(fd, &output) != 0 || !S_ISCHR(output.st_mode)) return false;
  if (sys::Stat("/dev/null", &null) != 0 || !S_ISCHR(null.st_mode)) return false;
  return output.st_rdev == null.st_rdev;
}

StandardOutput DescribeOutput(int fd) {
  StandardOutput output;
  output.sink = std::make_unique<FdSink>(fd);
  // A reader that goes away (a pipe into `head`) must not end the run in
  // the middle of replacing the log; the write then just fails.
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sys::SigAction(SIGPIPE, &ignore, nullptr);
  if (sys::IsATty(fd) == 0) {
    output.discarded = IsNullDevice(fd);
    return output;
  }
  output.terminal = TerminalMovesCursor(std::getenv("TERM"));
  output.dumb_terminal = !output.terminal;
  winsize size{};
  if (sys::IoctlWindowSize(fd, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    // The console's sizes are 8-bit. On a larger terminal the console uses
    // the first 255 columns and, as it counts rows from the cursor on the
    // bottom row, the bottom 255 rows.
    output.width = std::min<int>(size.ws_col, 255);
    output.rows = std::min<int>(size.ws_row, 255);
  }
  const char* lc_all = std::getenv("LC_ALL");
  const char* lc_ctype = std::getenv("LC_CTYPE");
  const char* lang = std::getenv("LANG");
  output.utf8 = LocaleIsUtf8(lc_all, lc_ctype, lang);
  output.ascii = !output.utf8 && !LocaleIsCp437(lc_all, lc_ctype, lang);
  output.now_ms = &MonotonicMillis;
  return output;
}

}  // namespace posix

StandardOutput OpenStandardOutput() {
  return posix::DescribeOutput(STDOUT_FILENO);
}

void WriteToStandardOutput(std::string_view text) {
  posix::FdSink(STDOUT_FILENO).Write(text);
}

void WriteToStandardError(std::string_view text) {
  posix::FdSink(STDERR_FILENO).Write(text);
}

}  // namespace velkor::host
