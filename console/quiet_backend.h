#ifndef VELKOR_CONSOLE_QUIET_BACKEND_H_
#define VELKOR_CONSOLE_QUIET_BACKEND_H_

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "console/console_backend.h"

namespace velkor {

/// The console of a quiet run: nothing is shown anywhere. The console treats
/// it as a redirected stream, so progress costs next to nothing; of that
/// stream only the outcome message is kept, so that a failure can be told in
/// one line elsewhere.
///
/// The stream is 255 columns wide, the most the console allows, so that the
/// fit rule breaks a message only where it is longer than that.
class QuietBackend : public UnseenBackend {
 public:
  /// The most bytes of a message kept; a message is at most one text and a
  /// few fixed words.
  static constexpr size_t kMaxMessage = 64 * 1024;

  /// `reason_now` gives the host's reason for the failure recorded at the
  /// moment it is called. It is called when the first byte of a message
  /// arrives: steps after a message may record other failures.
  explicit QuietBackend(std::function<std::string()> reason_now);

  /// What is written from here on is the outcome message; what was kept so
  /// far is dropped.
  void MessageFollows();

  /// The message written since the last MessageFollows(): its lines, each
  /// without its trailing blanks, the empty ones left out, joined with "; ".
  std::string Message() const;

  /// The host's reason as it stood when the message began; empty when the
  /// host gave none or no message came.
  const std::string& Reason() const { return reason_; }

  ConsoleStartup Start() override;
  void WriteStream(std::string_view bytes) override;

 private:
  std::function<std::string()> reason_now_;
  bool keeping_ = false;
  bool message_begun_ = false;
  std::string message_;
  std::string reason_;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_QUIET_BACKEND_H_
