// The removal of the log site's own files by their paths: only while each
// path still denotes the file the site found or made.
#include <windows.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/win32/error_map_win32.h"
#include "platform/win32/files_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// Entries that are never taken for the file, as DOS never matched them in
// a delete.
constexpr DWORD kNotMatched =
    FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;

// The checks of a file that the program may not remove: 55 while it holds
// it open, 75 when it is read-only.
int RefusalOf(const FileIdentity& identity, DWORD attributes) {
  if (HeldOpenByProgram(identity)) return kFileAlreadyOpen;
  if ((attributes & FILE_ATTRIBUTE_READONLY) != 0) return kPathFileAccessError;
  return kNoError;
}

}  // namespace

// The checks and the delete go through one handle of the file, so a file
// put under the name after the checks is never the one deleted.
int DeleteIfStillFile(const std::wstring& path, const FileIdentity& expected, bool remove) {
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  HANDLE handle = OpenForDelete(path);
  if (handle == nullptr) {
    // Refused, typically by a program holding the file open without
    // letting others delete it: looked at by name for the checks and the
    // refusal they give; nothing is deleted on this path.
    const DWORD refused = GetLastError();
    if (DescribePath(path, FileOperation::kDelete, &identity, &length, &attributes) ||
        (attributes & kNotMatched) != 0 || !(identity == expected))
      return kFileNotFound;  // gone meanwhile, or another file
    if (int status = RefusalOf(identity, attributes)) return status;
    SetLastError(refused);
    return LastErrorStatus(FileOperation::kDelete);
  }
  int status = kNoError;
  if (!DescribeHandle(handle, &identity, &length, &attributes)) {
    status = LastErrorStatus(FileOperation::kDelete);
  } else if ((attributes & kNotMatched) != 0 || !(identity == expected)) {
    status = kFileNotFound;
  } else if ((status = RefusalOf(identity, attributes)) == kNoError && remove &&
             !DeleteOpenFile(handle)) {
    status = LastErrorStatus(FileOperation::kDelete);
  }
  Syscalls().CloseHandle(handle);
  return status;
}

}  // namespace velkor::host::win32
