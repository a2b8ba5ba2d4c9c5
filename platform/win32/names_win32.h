#ifndef VELKOR_PLATFORM_WIN32_NAMES_WIN32_H_
#define VELKOR_PLATFORM_WIN32_NAMES_WIN32_H_

#include <string>
#include <string_view>

#include "platform/names.h"

// Program names to Windows paths. A program name is code page 437 text,
// usually upper case (the command line is upper-cased), with `\` or `/`
// between directories and an optional drive letter; Windows itself finds
// entries without regard to case.
namespace velkor::host::win32 {

/// A name turned into a Windows path.
struct HostName {
  /// The whole path, `\` between directories, in the spelling the user
  /// typed (a file created by it gets that spelling).
  std::wstring path;
  /// The directory that holds the last component, ending in `\` (or the
  /// drive's `C:`), empty for a name without directories.
  std::wstring directory;
  /// The last component.
  std::wstring last;
};

/// Checks `name` and makes its Windows path. Returns 0, or: 52 for an
/// empty name; 68 for a drive letter that names no drive; 64 for a
/// forbidden character, a wildcard (`*` or `?`), a `:` anywhere but after a
/// leading drive letter, or a name or component too long for Windows.
int ResolveHostName(std::string_view name, HostName* host_name);

/// Code page 437 text as UTF-16, byte for glyph.
std::wstring Cp437ToWide(std::string_view text);

/// UTF-16 as code page 437; a character without a code page 437 byte
/// becomes `?`.
std::string WideToCp437(std::wstring_view text);

}  // namespace velkor::host::win32

#endif  // VELKOR_PLATFORM_WIN32_NAMES_WIN32_H_
