// Operations on names rather than open files: delete, rename and identity.
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/win32/error_map_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {
namespace {

// Entries a delete never matches, as DOS never matched them.
constexpr DWORD kNotMatched =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The files of `directory` whose names match `pattern`, in byte order of
// their code page 437 names.
std::vector<std::wstring> MatchingFiles(const std::wstring& directory,
                                        const std::wstring& pattern) {
  std::vector<std::pair<std::string, std::wstring>> found;
  const std::string wanted = WideToCp437(pattern);
  WIN32_FIND_DATAW entry;
  // Every entry, matched here: Windows' own wildcards also match the short
  // 8.3 names, which DOS users never see.
  const std::wstring all = directory + L"*";
  HANDLE search = Syscalls().FindFirstFileW(all.c_str(), &entry);
  if (search == INVALID_HANDLE_VALUE) return {};
  do {
    if ((entry.dwFileAttributes & kNotMatched) != 0) continue;
    const std::string name = WideToCp437(entry.cFileName);
    if (MatchesWildcard(wanted, name)) found.emplace_back(name, entry.cFileName);
  } while (Syscalls().FindNextFileW(search, &entry));
  Syscalls().FindClose(search);
  std::sort(found.begin(), found.end());
  std::vector<std::wstring> paths;
  for (const auto& [name, wide] : found) paths.push_back(directory + wide);
  return paths;
}

// Checks (and with `remove` deletes) one file; `expected` is the identity
// it must have (the log site's log or temporary file), or nullptr. The checks and the delete go
// through one handle of the file, so a file put under the name after the
// checks is never the one deleted.
int DeleteOne(const std::wstring& path, const FileIdentity* expected, bool remove,
              bool* matched) {
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  HANDLE handle = OpenForDelete(path);
  if (handle == nullptr) {
    // Refused, typically by a program holding the file open without
    // letting others delete it: looked at by name for the checks and the
    // refusal they give; nothing is deleted on this path.
    const DWORD refused = GetLastError();
    if (DescribePath(path, FileOperation::kDelete, &identity, &length, &attributes))
      return kNoError;  // gone meanwhile: not a match
    if ((attributes & kNotMatched) != 0) return kNoError;
    if (expected != nullptr && !(identity == *expected)) return kNoError;
    *matched = true;
    if (HeldOpenByProgram(identity)) return kFileAlreadyOpen;
    if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return kPathFileAccessError;
    SetLastError(refused);
    return LastErrorStatus(FileOperation::kDelete);
  }
  int status = kNoError;
  if (!DescribeHandle(handle, &identity, &length, &attributes)) {
    status = LastErrorStatus(FileOperation::kDelete);
  } else if ((attributes & kNotMatched) != 0 ||
             (expected != nullptr && !(identity == *expected))) {
    status = kNoError;  // not a match
  } else {
    *matched = true;
    if (HeldOpenByProgram(identity)) {
      status = kFileAlreadyOpen;
    } else if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) {
      status = kPathFileAccessError;
    } else if (remove && !DeleteOpenFile(handle)) {
      status = LastErrorStatus(FileOperation::kDelete);
    }
  }
  Syscalls().CloseHandle(handle);
  return status;
}

// The delete, or with `remove` false only its checks. Each file that
// matches is checked (and deleted) in byte order; the first refusal stops
// the delete there.
int DeleteMatching(std::string_view name, bool remove) {
  bool matched = false;
  HostName host;
  const int status = ResolveHostName(name, NameUse::kDelete, &host);
  if (status != kNoError) return status;
  std::vector<std::wstring> candidates;
  if (host.has_wildcards) {
    candidates = MatchingFiles(host.directory, host.last);
  } else {
    candidates.push_back(host.path);
  }
  for (const std::wstring& path : candidates) {
    if (int refused = DeleteOne(path, nullptr, remove, &matched)) return refused;
  }
  return matched ? kNoError : kFileNotFound;
}

}  // namespace

int DeleteIfStillFile(const std::wstring& path, const FileIdentity& identity, bool remove) {
  bool matched = false;
  if (int status = DeleteOne(path, &identity, remove, &matched)) return status;
  return matched ? static_cast<int>(kNoError) : static_cast<int>(kFileNotFound);
}

}  // namespace win32

int DeleteFiles(std::string_view name) { return win32::DeleteMatching(name, true); }

int CheckDeletable(std::string_view name) { return win32::DeleteMatching(name, false); }

int IdentifyFile(std::string_view name, FileIdentity* identity, int64_t* length) {
  win32::HostName host;
  if (int status = win32::ResolveHostName(name, win32::NameUse::kPlain, &host)) return status;
  DWORD attributes = 0;
  return win32::DescribePath(host.path, FileOperation::kStat, identity, length, &attributes);
}

}  // namespace velkor::host
