#ifndef VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_
#define VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_

#include <string>
#include <string_view>

#include "platform/files.h"

// What the rest of the POSIX layer sees of the pinned log and temporary
// file (platform/log_site.h).
namespace velkor::host::posix {

/// A pinned name: the entry `entry` of the held directory `dir_fd`, which
/// must still be the file `identity`.
struct PinnedFile {
  int dir_fd = -1;
  std::string entry;
  FileIdentity identity;
  bool is_temp = false;
};

/// The pinned file that the program name `name` stands for, or nullptr
/// when the name is not pinned.
const PinnedFile* FindPinned(std::string_view name);

/// Forgets the pinned temporary file: it was renamed over the log, or
/// removed.
void UnpinTemp();

/// Removes the temporary file while it is still the file this run made.
/// Safe to call from a signal handler.
void RemoveTempFileFromSignalHandler();

/// Forgets every pin, closes its descriptors and releases the directory's
/// lock (for tests, which pin many logs in one process).
void UnpinAll();

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_LOG_SITE_POSIX_H_
