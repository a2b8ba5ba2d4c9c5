#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "console/byte_sink.h"
#include "console/stream_backend.h"
#include "console/terminal_backend.h"
#include "platform/terminal.h"

namespace velkor::host {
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
      const ssize_t written = ::write(fd_, data, left);
      if (written > 0) {
        data += written;
        left -= static_cast<size_t>(written);
        continue;
      }
      if (written < 0 && errno == EINTR) continue;
      if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        // A descriptor left non-blocking by someone else: wait until it
        // takes bytes again.
        pollfd waiter{fd_, POLLOUT, 0};
        if (::poll(&waiter, 1, -1) >= 0 || errno == EINTR) continue;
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
  ::clock_gettime(CLOCK_MONOTONIC_COARSE, &now);
#else
  ::clock_gettime(CLOCK_MONOTONIC, &now);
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

bool LocaleIsUtf8(const char* lc_all, const char* lc_ctype, const char* lang) {
  for (const char* setting : {lc_all, lc_ctype, lang}) {
    if (setting != nullptr && *setting != '\0') return ContainsUtf8(setting);
  }
  return false;
}

bool TerminalMovesCursor(const char* term) {
  return term != nullptr && *term != '\0' && std::string_view(term) != "dumb";
}

void WriteToStandardOutput(std::string_view text) {
  FdSink(STDOUT_FILENO).Write(text);
}

void WriteToStandardError(std::string_view text) {
  FdSink(STDERR_FILENO).Write(text);
}

std::unique_ptr<ConsoleBackend> OpenConsoleOn(int fd) {
  if (::isatty(fd) == 0 || !TerminalMovesCursor(std::getenv("TERM"))) {
    // A reader that goes away (a pipe into `head`) must not end the run in
    // the middle of replacing the log; the write then just fails.
    ::signal(SIGPIPE, SIG_IGN);
    return std::make_unique<StreamBackend>(std::make_unique<FdSink>(fd));
  }
  TerminalBackend::Options options;
  winsize size{};
  if (::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 &&
      size.ws_row > 0) {
    // The console's sizes are 8-bit. On a larger terminal the console uses
    // the first 255 columns and, as it counts rows from the cursor on the
    // bottom row, the bottom 255 rows.
    options.width = std::min<int>(size.ws_col, 255);
    options.rows = std::min<int>(size.ws_row, 255);
  }
  options.utf8 = LocaleIsUtf8(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"),
                              std::getenv("LANG"));
  options.now_ms = &MonotonicMillis;
  return std::make_unique<TerminalBackend>(std::make_unique<FdSink>(fd),
                                           options);
}

std::unique_ptr<ConsoleBackend> OpenHostConsole() {
  return OpenConsoleOn(STDOUT_FILENO);
}

}  // namespace velkor::host
