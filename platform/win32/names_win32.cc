/*
 * Turns a program name into a Windows path and converts text between code page 437 and UTF-16.
 * ResolveHostName looks up the typed spelling, then checks the drive, the characters and the
 * component lengths on the code page 437 bytes, and widens the text last. It fills the caller's
 * HostName only after the whole path has passed, so a failed call leaves it as it was.
 */
#include "platform/win32/names_win32.h"

#include <windows.h>

#include "errors/error_numbers.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// The longest path and component the classic Windows calls take.
constexpr size_t kMaxPath = MAX_PATH - 1;
constexpr size_t kMaxComponent = 255;

constexpr UINT kCodePage437 = 437;

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

}  // namespace

std::wstring Cp437ToWide(std::string_view text) {
  // MultiByteToWideChar fails on a size of zero, so empty text is answered here.
  if (text.empty()) return std::wstring();
  const int size = static_cast<int>(text.size());
  std::wstring wide(text.size(), L'\0');
  const int made = MultiByteToWideChar(kCodePage437, 0, text.data(), size,
                                       wide.data(), size);
  if (made == size) return wide;
  // Without the code page: ASCII stays, the rest keeps its byte value.
  for (size_t i = 0; i < text.size(); ++i)
    wide[i] = static_cast<wchar_t>(static_cast<unsigned char>(text[i]));
  return wide;
}

std::string WideToCp437(std::wstring_view text) {
  if (text.empty()) return std::string();
  const int size = static_cast<int>(text.size());
  // Without a buffer the call only measures; the second call then fills exactly that many bytes.
  const int needed = WideCharToMultiByte(kCodePage437, 0, text.data(), size,
                                         nullptr, 0, "?", nullptr);
  if (needed <= 0) {
    std::string narrow;
    for (wchar_t c : text) narrow += c < 128 ? static_cast<char>(c) : '?';
    return narrow;
  }
  std::string narrow(static_cast<size_t>(needed), '\0');
  WideCharToMultiByte(kCodePage437, 0, text.data(), size, narrow.data(),
                      needed, "?", nullptr);
  return narrow;
}

int ResolveHostName(std::string_view name, HostName* host_name) {
  if (name.empty()) return kBadFileNameOrNumber;
  std::string spelled = TypedSpelling(name);
  // A spelling of another length cannot match the name byte for byte, so the name as passed is
  // used.
  if (spelled.size() != name.size()) spelled = std::string(name);

  size_t rest = 0;
  if (spelled.size() >= 2 && IsAsciiLetter(spelled[0]) && spelled[1] == ':') {
    // Setting bit 0x20 lowers an ASCII letter: `C` (0x43) becomes `c` (0x63), which gives drive 2
    // and mask 4.
    const int drive = (spelled[0] | 0x20) - 'a';
    if ((Syscalls().GetLogicalDrives() & (1u << drive)) == 0)
      return kDeviceUnavailable;
    rest = 2;
  }
  // The index just past the last separator, or past the drive when there is none: 7 for
  // `C:\BBS\MAX.LOG`, 2 for `D:MAX.TMP`.
  const size_t last_start = [&] {
    for (size_t i = spelled.size(); i > rest; --i)
      if (IsSeparator(spelled[i - 1])) return i;
    return rest;
  }();
  size_t component = 0;
  for (size_t i = rest; i < spelled.size(); ++i) {
    const char c = spelled[i];
    if (IsSeparator(c)) {
      component = 0;
      continue;
    }
    if (++component > kMaxComponent) return kBadFileName;
    if (IsWildcard(c) || IsForbidden(static_cast<unsigned char>(c))) return kBadFileName;
  }

  std::string path = spelled;
  // One byte replaces one byte, so last_start still splits the path.
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  HostName made;
  made.path = Cp437ToWide(path);
  if (made.path.size() > kMaxPath) return kBadFileName;
  made.directory = Cp437ToWide(std::string_view(path).substr(0, last_start));
  made.last = Cp437ToWide(std::string_view(path).substr(last_start));
  *host_name = std::move(made);
  return kNoError;
}

}  // namespace velkor::host::win32
