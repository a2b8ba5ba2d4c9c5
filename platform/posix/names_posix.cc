#include "platform/posix/names_posix.h"

#include <errno.h>
#include <limits.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <utility>

#include "errors/error_numbers.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

bool IsSeparator(char c) { return c == '\\' || c == '/'; }

bool IsAsciiLetter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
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
  if (NamesAsGiven()) {
    // Only the entry of that very spelling, or one the host will not say
    // about (a directory that may not be searched).
    if (EntryExists(Join(directory, given)) || (errno != ENOENT && errno != ENOTDIR)) {
      *found = std::string(given);
      return true;
    }
    return false;
  }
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

int ResolveHostName(std::string_view name, HostName* host_name) {
  *host_name = HostName{};
  if (name.empty()) return kBadFileNameOrNumber;
  const bool as_given = NamesAsGiven();
  if (!as_given && name.size() >= 2 && IsAsciiLetter(name[0]) && name[1] == ':')
    return kDeviceUnavailable;

  for (size_t i = 0; i < name.size() && !as_given; ++i) {
    const char c = name[i];
    if (IsForbidden(static_cast<unsigned char>(c)) || IsWildcard(c))
      return kBadFileName;
  }

  if (name.size() >= PATH_MAX) return kBadFileName;

  // Taken as given, the name is already spelled as typed.
  const std::string typed_name = as_given ? std::string(name) : TypedSpelling(name);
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
  if (EntryExists(join_all(typed)))
    return finish(directory_of(typed), std::string(typed.back()), true);
  if (typed_name != name && EntryExists(join_all(given)))
    return finish(directory_of(given), std::string(given.back()), true);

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
  if (last_given == "." || last_given == "..")
    return finish(directory, std::string(last_given), true);
  std::string found;
  if (FindEntry(directory, typed.back(), last_given, &found))
    return finish(directory, found, true);
  // A new file takes the spelling the user typed (as given when the name
  // did not come from the command line).
  return finish(directory, std::string(typed.back()), false);
}

}  // namespace velkor::host::posix
