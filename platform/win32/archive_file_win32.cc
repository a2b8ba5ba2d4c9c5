// The local time for the archive's name. The archive itself is not
// available on Windows (platform/memory/archive_unavailable.cc).
#include "platform/archive_file.h"

namespace velkor::host {

std::tm LocalTimeNow() {
  const std::time_t now = std::time(nullptr);
  const std::tm* local = std::localtime(&now);  // one thread: its buffer is ours
  return local != nullptr ? *local : std::tm{};
}

}  // namespace velkor::host
