#ifndef VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_
#define VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_

#include <string>
#include <string_view>
#include <vector>

// Program names to host paths. A program name uses `\` or `/` between
// directories and is usually upper case (the command line is upper-cased);
// host entries are found without regard to the case of ASCII letters.
namespace velkor::host::posix {

/// What a name is for; decides which characters it may hold and which
/// number an empty name gives.
enum class NameUse {
  kOpen,    // an empty name gives 52
  kPlain,   // rename, look-ups: an empty name gives 64
  kDelete,  // `*` and `?` allowed in the last component
};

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
  /// Whether the last component holds `*` or `?` (kDelete only).
  bool has_wildcards = false;
};

/// Checks `name` and finds its host path. Returns 0, or: 52 for an empty
/// name in an open (64 otherwise); 68 for a drive prefix; 64 for a forbidden
/// character or a name or component too long for the host; 76 when a
/// directory of the name does not exist. A missing last component is not an
/// error: `exists` is false and `path` holds the spelling to create.
///
/// Entries are matched component by component ignoring ASCII case; among
/// several matches the one spelled as the user typed it wins, then the one
/// spelled as `name` gives it, then the first in byte order.
int ResolveHostName(std::string_view name, NameUse use, HostName* host_name);

/// Remembers the command tail as the user typed it, before upper-casing.
/// Names found in it are looked up and created in that spelling.
void RememberTypedTail(std::string typed_tail);

/// The typed tail remembered last (empty when none).
const std::string& TypedTail();

/// The spelling the user typed for `name`: where the whole name occurs in
/// the typed tail (ignoring ASCII case), that occurrence; else the longest
/// leading part that ends at a separator and occurs there, followed by the
/// rest as given; else `name` itself.
std::string TypedSpelling(std::string_view name);

/// Whether `a` and `b` are equal when ASCII letters are compared without
/// regard to case (other bytes must be equal).
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

/// Whether the host entry `entry` matches the wildcard pattern `pattern`
/// (`*` and `?`, ASCII case ignored). Entries beginning with a dot are
/// hidden and match only a pattern that begins with a dot; a pattern
/// ending in ".*" also matches a name without any dot, as "*.*" matches
/// every file.
bool MatchesWildcard(std::string_view pattern, std::string_view entry);

/// The entries of the host directory `directory` (no "." and ".."), in
/// byte order. An unreadable directory gives none.
std::vector<std::string> ListDirectory(const std::string& directory);

}  // namespace velkor::host::posix

#endif  // VELKOR_PLATFORM_POSIX_NAMES_POSIX_H_
