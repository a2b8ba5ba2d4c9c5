#ifndef VELKOR_PLATFORM_TERMINAL_H_
#define VELKOR_PLATFORM_TERMINAL_H_

#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/byte_sink.h"

// What the program's standard output is. The host tells; which console
// back end serves it is decided above the host (console/open_backend.h).
namespace velkor::host {

struct StandardOutput {
  /// A terminal that can move its cursor. Otherwise the output is a byte
  /// stream: a file, a pipe, a device, or a terminal that cannot move its
  /// cursor.
  bool terminal = false;
  /// A terminal's columns and rows as it reports them (80 by 25 when it
  /// cannot tell), at most 255 each.
  int width = 80;
  int rows = 25;
  /// Whether the terminal shows UTF-8.
  bool utf8 = false;
  /// Not a terminal but the null device: whatever is written is thrown away
  /// unread. False whenever the host cannot tell.
  bool discarded = false;
  /// Where the bytes go. A write that fails loses its bytes; the program
  /// goes on.
  std::unique_ptr<ByteSink> sink;
  /// A monotonic clock in milliseconds, for pacing a terminal's updates.
  int64_t (*now_ms)() = nullptr;
};

/// Looks at the program's standard output. Changes no terminal modes. A
/// reader that goes away (a pipe into `head`) never ends the program: the
/// writes then fail.
StandardOutput OpenStandardOutput();

/// Writes `text` to standard output as it stands, outside the console (for
/// texts meant for scripts, such as the version).
void WriteToStandardOutput(std::string_view text);

/// Writes `text` to standard error as it stands.
void WriteToStandardError(std::string_view text);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_TERMINAL_H_
