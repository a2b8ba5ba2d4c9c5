/*
 * Poses as a redirected stream and drops its bytes until MessageFollows() opens a message, then
 * gathers them for Message() to fold into one line. Nothing closes a message: the next
 * MessageFollows() starts afresh.
 */
#include "console/quiet_backend.h"

#include <utility>

namespace velkor {

QuietBackend::QuietBackend(std::function<std::string()> reason_now)
    : UnseenBackend(255, 25), reason_now_(std::move(reason_now)) {}

ConsoleStartup QuietBackend::Start() {
  ConsoleStartup startup;
  startup.redirected = true;
  return startup;
}

void QuietBackend::MessageFollows() {
  keeping_ = true;
  message_begun_ = false;
  message_.clear();
  reason_.clear();
}

void QuietBackend::WriteStream(std::string_view bytes) {
  if (!keeping_ || bytes.empty()) return;
  if (!message_begun_) {
    message_begun_ = true;
    if (reason_now_) reason_ = reason_now_();
  }
  // The size never passes kMaxMessage, so the subtraction cannot wrap; at the limit room is 0 and
  // further bytes are dropped.
  const size_t room = kMaxMessage - message_.size();
  message_.append(bytes.substr(0, room));
}

std::string QuietBackend::Message() const {
  std::string joined;
  size_t at = 0;
  while (at < message_.size()) {
    size_t end = message_.find("\r\n", at);
    if (end == std::string::npos) end = message_.size();
    std::string_view line(message_.data() + at, end - at);
    while (!line.empty() && line.back() == ' ') line.remove_suffix(1);
    if (!line.empty()) {
      if (!joined.empty()) joined += "; ";
      joined += line;
    }
    // With no line end left, this goes 2 past the size and ends the loop.
    at = end + 2;
  }
  return joined;
}

}  // namespace velkor
