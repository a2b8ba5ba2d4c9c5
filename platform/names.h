#ifndef VELKOR_PLATFORM_NAMES_H_
#define VELKOR_PLATFORM_NAMES_H_

#include <string>
#include <string_view>

// The rules for program names that every host shares: which characters a
// name may hold, how letters compare, how wildcards match, and the
// spelling the user typed.
namespace velkor::host {

/// Whether a program name may never hold the byte `c` (control bytes and
/// `" + , : ; < = > [ ] |`); the wildcards are checked apart, since a
/// delete accepts them.
bool IsForbidden(unsigned char c);

/// Whether `c` is a wildcard (`*` or `?`).
bool IsWildcard(char c);

/// Whether `a` and `b` are equal when ASCII letters are compared without
/// regard to case (other bytes must be equal).
bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b);

/// From here on names are taken as the host spells them: each is looked up
/// exactly as written, with no regard to other spellings (no ASCII case
/// folded), no byte refused but those the host itself refuses, no drive
/// prefix and no wildcards. `\` and `/` still both separate directories.
/// For the command line read word by word as the shell passed it.
void TakeNamesAsGiven();

/// Whether TakeNamesAsGiven() was called.
bool NamesAsGiven();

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

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_NAMES_H_
