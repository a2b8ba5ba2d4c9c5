#ifndef VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_
#define VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_

#include <string>
#include <string_view>
#include <vector>

#include "platform/names.h"

// Program names to host paths. A program name uses `\` or `/` between
// directories and is usually upper case (the command line is upper-cased);
// host entries are found without regard to the case of ASCII letters.
namespace velkor::host::posix {

/// A name turned into a host path.
struct HostName {
  /// The whole host path. For a missing last component it ends in the
  /// spelling a new file is to be created with.
  std::string path;
  /// The host path of the directory that holds the last component ("." for
  /// a name without directories).
  std::string directory;
  /// The last component as it is spelled on the host (or is to be created).
  std::string last;
  /// Whether an entry for the last component exists (possibly a dangling
  /// symbolic link).
  bool exists = false;
};

/// Checks `name` and finds its host path. Returns 0, or: 52 for an empty
/// name; 68 for a drive prefix; 64 for a forbidden character, a wildcard
/// (`*` or `?`), or a name or component too long for the host; 76 when a
/// directory of the name does not exist. A missing last component is not an
/// error: `exists` is false and `path` holds the spelling to create.
///
/// Entries are matched component by component ignoring ASCII case; among
/// several matches the one spelled as the user typed it wins, then the one
/// spelled as `name` gives it, then the first in byte order.
int ResolveHostName(std::string_view name, HostName* host_name);

/// The entries of the host directory `directory` (no "." and ".."), in
/// byte order. An unreadable directory gives none.
std::vector<std::string> ListDirectory(const std::string& directory);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_
