#include "platform/posix/names_posix.h"

#include <errno.h>
#include <fnmatch.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "errors/error_numbers.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

std::string& TypedTailStore() {
  static std::string tail;
  return tail;
}

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

char AsciiLower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string AsciiLowered(std::string_view text) {
  std::string lowered(text);
  for (char& c : lowered) c = AsciiLower(c);
  return lowered;
}

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The characters that no program name may hold (the wildcards are checked
// apart, since a delete accepts them).
bool IsForbidden(unsigned char c) {
  if (c < 32) return true;
  switch (c) {
    case '"': case '+': case ',': case ':': case ';': case '<': case '=':
    case '>': case '[': case ']': case '|':
      return true;
    default:
      return false;
  }
}

bool IsWildcard(char c) { return c == '*' || c == '?'; }

// Where `part` occurs in `tail` ignoring ASCII case, preferring an
// occurrence that starts a word; npos when nowhere.
size_t FindTyped(std::string_view tail, std::string_view part) {
  if (part.empty() || part.size() > tail.size()) return std::string_view::npos;
  size_t first = std::string_view::npos;
  for (size_t pos = 0; pos + part.size() <= tail.size(); ++pos) {
    if (!EqualIgnoringAsciiCase(tail.substr(pos, part.size()), part)) continue;
    if (pos == 0 || tail[pos - 1] == ' ') return pos;
    if (first == std::string_view::npos) first = pos;
  }
  return first;
}

std::string Join(const std::string& directory, std::string_view component) {
  if (directory.empty()) return std::string(component);
  std::string path = directory;
  if (path.back() != '/') path += '/';
  path.append(component);
  return path;
}

bool EntryExists(const std::string& path) {
  struct stat info;
  return sys::LStat(path.c_str(), &info) == 0;
}

// Splits a name at its separators; empty components (doubled separators)
// are dropped.
std::vector<std::string_view> SplitComponents(std::string_view name) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (size_t i = 0; i <= name.size(); ++i) {
    if (i == name.size() || IsSeparator(name[i])) {
      if (i > start) parts.push_back(name.substr(start, i - start));
      start = i + 1;
    }
  }
  return parts;
}

// Finds the entry of `directory` for one component: as typed, as given, or
// the first case-insensitive match in byte order. Returns false when there
// is none.
bool FindEntry(const std::string& directory, std::string_view typed,
               std::string_view given, std::string* found) {
  struct stat info;
  if (sys::LStat(Join(directory, typed).c_str(), &info) == 0 ||
      (errno != ENOENT && errno != ENOTDIR)) {
    // Found, or the host will not say (a directory that may not be
    // searched): the call that uses the path reports what is wrong.
    *found = std::string(typed);
    return true;
  }
  if (given != typed && EntryExists(Join(directory, given))) {
    *found = std::string(given);
    return true;
  }
  // ListDirectory is in byte order, so the first match is the one wanted.
  for (const std::string& entry :
       ListDirectory(directory.empty() ? "." : directory)) {
    if (EqualIgnoringAsciiCase(entry, given)) {
      *found = entry;
      return true;
    }
  }
  return false;
}

}  // namespace

void RememberTypedTail(std::string typed_tail) {
  TypedTailStore() = std::move(typed_tail);
}

const std::string& TypedTail() { return TypedTailStore(); }

bool EqualIgnoringAsciiCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (a[i] == b[i]) continue;
    if (!IsAsciiLetter(a[i]) || AsciiLower(a[i]) != AsciiLower(b[i]))
      return false;
  }
  return true;
}

std::string TypedSpelling(std::string_view name) {
  const std::string& tail = TypedTail();
  size_t pos = FindTyped(tail, name);
  if (pos != std::string_view::npos) return tail.substr(pos, name.size());
  for (size_t end = name.size(); end > 0; --end) {
    if (!IsSeparator(name[end - 1])) continue;
    // A bare leading separator says nothing about spelling.
    if (end == 1) break;
    std::string_view prefix = name.substr(0, end);
    pos = FindTyped(tail, prefix);
    if (pos != std::string_view::npos) {
      std::string spelled = tail.substr(pos, prefix.size());
      spelled.append(name.substr(end));
      return spelled;
    }
  }
  return std::string(name);
}

bool MatchesWildcard(std::string_view pattern, std::string_view entry) {
  // fnmatch's own case folding follows the locale; only ASCII letters are
  // to be folded, so both sides are lowered here.
  std::string lowered_pattern = AsciiLowered(pattern);
  std::string lowered_entry = AsciiLowered(entry);
  const int flags = FNM_PERIOD | FNM_NOESCAPE;
  if (fnmatch(lowered_pattern.c_str(), lowered_entry.c_str(), flags) == 0)
    return true;
  // "NAME.*" also names the file NAME without any extension.
  if (lowered_pattern.size() >= 2 &&
      lowered_pattern.compare(lowered_pattern.size() - 2, 2, ".*") == 0 &&
      lowered_entry.find('.') == std::string::npos) {
    lowered_pattern.resize(lowered_pattern.size() - 2);
    return fnmatch(lowered_pattern.c_str(), lowered_entry.c_str(), flags) == 0;
  }
  return false;
}

std::vector<std::string> ListDirectory(const std::string& directory) {
  std::vector<std::string> entries;
  DIR* dir = sys::OpenDir(directory.c_str());
  if (dir == nullptr) return entries;
  while (struct dirent* entry = sys::ReadDir(dir)) {
    if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0)
      continue;
    entries.emplace_back(entry->d_name);
  }
  sys::CloseDir(dir);
  std::sort(entries.begin(), entries.end());
  return entries;
}

int ResolveHostName(std::string_view name, NameUse use, HostName* host_name) {
  *host_name = HostName{};
  if (name.empty()) return use == NameUse::kOpen ? kBadFileNameOrNumber
                                                 : kBadFileName;
  if (name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':')
    return kDeviceUnavailable;

  size_t last_separator = std::string_view::npos;
  for (size_t i = 0; i < name.size(); ++i) {
    if (IsSeparator(name[i])) last_separator = i;
  }
  for (size_t i = 0; i < name.size(); ++i) {
    const char c = name[i];
    if (IsForbidden(static_cast<unsigned char>(c))) return kBadFileName;
    if (IsWildcard(c)) {
      const bool in_last =
          last_separator == std::string_view::npos || i > last_separator;
      if (use != NameUse::kDelete || !in_last) return kBadFileName;
      host_name->has_wildcards = true;
    }
  }

  if (name.size() >= PATH_MAX) return kBadFileName;

  const std::string typed_name = TypedSpelling(name);
  const std::vector<std::string_view> given = SplitComponents(name);
  // The typed spelling differs from the name in the case of letters only,
  // so it splits into the same components.
  const std::vector<std::string_view> typed = SplitComponents(typed_name);
  for (std::string_view component : given) {
    if (component.size() > NAME_MAX) return kBadFileName;
  }

  const bool absolute = IsSeparator(name.front());
  const bool names_directory = IsSeparator(name.back());
  const std::string root = absolute ? "/" : "";

  auto join_all = [&](const std::vector<std::string_view>& parts) {
    std::string path = root;
    for (std::string_view part : parts) path = Join(path, part);
    return path;
  };
  auto finish = [&](std::string directory, std::string last, bool exists) {
    // (A name of separators only has been handled before, so the path is
    // never empty.)
    std::string path = Join(directory, last);
    if (names_directory && !path.empty() && path.back() != '/')
      path.push_back('/');
    if (path.size() >= PATH_MAX) return static_cast<int>(kBadFileName);
    host_name->path = std::move(path);
    host_name->directory = directory.empty() ? "." : std::move(directory);
    host_name->last = std::move(last);
    host_name->exists = exists;
    return static_cast<int>(kNoError);
  };
  auto directory_of = [&](const std::vector<std::string_view>& parts) {
    std::vector<std::string_view> leading(parts.begin(), parts.end() - 1);
    return join_all(leading);
  };

  if (given.empty()) return finish(root, "", true);  // the root itself

  // Fast path: the name exists as typed or as given, no directory read.
  if (!host_name->has_wildcards) {
    if (EntryExists(join_all(typed)))
      return finish(directory_of(typed), std::string(typed.back()), true);
    if (typed_name != name && EntryExists(join_all(given)))
      return finish(directory_of(given), std::string(given.back()), true);
  }

  std::string directory = root;
  for (size_t i = 0; i + 1 < given.size(); ++i) {
    if (given[i] == "." || given[i] == "..") {
      directory = Join(directory, given[i]);
      continue;
    }
    std::string found;
    if (!FindEntry(directory, typed[i], given[i], &found)) return kPathNotFound;
    directory = Join(directory, found);
    struct stat info;
    if (sys::Stat(directory.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
      return kPathNotFound;  // a file where a directory should be
  }
  std::string_view last_given = given.back();
  if (host_name->has_wildcards || last_given == "." || last_given == "..")
    return finish(directory, std::string(last_given),
                  !host_name->has_wildcards);
  std::string found;
  if (FindEntry(directory, typed.back(), last_given, &found))
    return finish(directory, found, true);
  // A new file takes the spelling the user typed (as given when the name
  // did not come from the command line).
  return finish(directory, std::string(typed.back()), false);
}

}  // namespace velkor::host::posix
