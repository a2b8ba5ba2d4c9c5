/*
 * Turns Windows error codes into the program's error numbers, letting the file operation decide
 * where one code can mean several things. MapWin32Error and LastErrorStatus share one lookup, and
 * the raw code is noted beside the number it gave, so the cause is not lost when many codes fall
 * on one number. HostCodeWords goes the other way, from a host code to words for a reader.
 */
#include "platform/win32/error_map_win32.h"

#include <windows.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/failure_reason.h"

namespace velkor::host::win32 {
namespace {

using Op = FileOperation;

int NumberForCode(Op op, unsigned long code) {
  // Settled before the switch because only a refusal to write counts here: a sharing violation
  // gives kNoError for this check but kPermissionDenied for other operations.
  if (op == Op::kWritableCheck) {
    if (code == ERROR_WRITE_PROTECT) return kPermissionDenied;
    if (code == ERROR_ACCESS_DENIED) return kPathFileAccessError;
    return kNoError;
  }
  switch (code) {
    case ERROR_FILE_NOT_FOUND:  // 2
      // A missing file where an open creates it means its directory went.
      if (IsCreate(op)) return kPathNotFound;
      // A file already open has been found once, so this code says nothing about its name and the
      // operation's general number is used.
      if (OnOpenFile(op)) return OtherRefusal(op);
      return kFileNotFound;
    case ERROR_PATH_NOT_FOUND:  // 3
    case ERROR_DIRECTORY:
      if (op == Op::kDelete) return kFileNotFound;  // nothing matches
      return kPathNotFound;
    case ERROR_TOO_MANY_OPEN_FILES:  // 4
      return kTooManyFiles;
    case ERROR_ACCESS_DENIED:  // 5
      // Access denied on a rename is what the file system reports when the
      // new name exists.
      if (op == Op::kRename) return kFileAlreadyExists;
      return kPathFileAccessError;
    case ERROR_INVALID_HANDLE:  // 6
      if (OnOpenFile(op)) return kBadFileNameOrNumber;
      return OtherRefusal(op);
    case ERROR_NOT_ENOUGH_MEMORY:  // 8
    case ERROR_OUTOFMEMORY:        // 14
      return kOutOfMemory;
    case ERROR_INVALID_DRIVE:     // 15
    case ERROR_DEV_NOT_EXIST:     // 55
    case ERROR_BAD_UNIT:          // 20
      return kDeviceUnavailable;
    case ERROR_NOT_SAME_DEVICE:  // 17
      // These two operations involve two names, which may lie on different disks.
      if (op == Op::kRename || op == Op::kReplace) return kRenameAcrossDisks;
      return OtherRefusal(op);
    case ERROR_WRITE_PROTECT:  // 19
      return kPermissionDenied;
    case ERROR_NOT_READY:  // 21
      return kDiskNotReady;
    case ERROR_NOT_DOS_DISK:        // 26
    case ERROR_UNRECOGNIZED_MEDIA:  // 1785
      return kDiskMediaError;
    case ERROR_WRITE_FAULT:  // 29
      return kDeviceFault;
    case ERROR_CRC:               // 23
    case ERROR_SEEK:              // 25
    case ERROR_SECTOR_NOT_FOUND:  // 27
    case ERROR_READ_FAULT:        // 30
    case ERROR_GEN_FAILURE:       // 31
    case ERROR_IO_DEVICE:         // 1117
      return kDeviceIoError;
    case ERROR_SHARING_VIOLATION:  // 32
    case ERROR_LOCK_VIOLATION:     // 33
      return kPermissionDenied;
    case ERROR_HANDLE_DISK_FULL:  // 39
    case ERROR_DISK_FULL:         // 112
      // The same code gives three results: kTooManyFiles when creating, kDiskFull when writing
      // data, and the general refusal for the rest.
      if (IsCreate(op)) return kTooManyFiles;  // no room for a new entry
      if (WritesData(op)) return kDiskFull;
      return OtherRefusal(op);
    case ERROR_FILE_EXISTS:     // 80
    case ERROR_ALREADY_EXISTS:  // 183
      // Agrees with access denied above, so a rename onto an existing name gives one number
      // whichever code the system reports.
      if (op == Op::kRename) return kFileAlreadyExists;
      return OtherRefusal(op);
    case ERROR_CANNOT_MAKE:  // 82: no directory entry can be made
      if (IsCreate(op)) return kTooManyFiles;
      return OtherRefusal(op);
    case ERROR_INVALID_NAME:         // 123
    case ERROR_BAD_PATHNAME:         // 161
    case ERROR_FILENAME_EXCED_RANGE: // 206
    case ERROR_BUFFER_OVERFLOW:      // 111
      return kBadFileName;
    case ERROR_NEGATIVE_SEEK:  // 131
      return kBadRecordNumber;
    case ERROR_INVALID_PARAMETER:  // 87
      // For a seek the bad parameter is taken to be the position, hence the same number as a
      // negative seek.
      if (op == Op::kSeek) return kBadRecordNumber;
      return OtherRefusal(op);
    case ERROR_CANT_RESOLVE_FILENAME:  // 1921: a loop of links
      return kBadFileName;
    default:
      if (IsOpen(op) && code == ERROR_CANT_ACCESS_FILE)
        return kPathFileAccessError;
      return OtherRefusal(op);
  }
}

}  // namespace

int MapWin32Error(FileOperation op, unsigned long code) {
  const int number = NumberForCode(op, code);
  // Runs for every mapping, including one that gave kNoError.
  NoteFailureCause(number, FailureCause{static_cast<int64_t>(code), {}});
  return number;
}

// Call it straight after the failed call: another system call in between may overwrite the
// thread's last error.
int LastErrorStatus(FileOperation op) { return MapWin32Error(op, GetLastError()); }

}  // namespace velkor::host::win32

namespace velkor::host {

std::string HostCodeWords(int64_t host_code) {
  // Zero stands for no host code and gives no words.
  if (host_code == 0) return "";
  const DWORD code = static_cast<DWORD>(host_code);
  char* text = nullptr;
  // With the allocate flag the system makes the buffer and stores its address in text, hence the
  // cast of a pointer to a pointer; LocalFree must release it. Inserts are ignored because no
  // arguments are passed to fill them.
  const DWORD length = FormatMessageA(
      FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
          FORMAT_MESSAGE_IGNORE_INSERTS,
      nullptr, code, MAKELANGID(LANG_ENGLISH, SUBLANG_DEFAULT),
      reinterpret_cast<char*>(&text), 0, nullptr);
  std::string reason;
  if (length > 0 && text != nullptr) reason.assign(text, length);
  if (text != nullptr) LocalFree(text);
  // The system's texts end with a line end and often a full stop.
  while (!reason.empty() &&
         (reason.back() == '\n' || reason.back() == '\r' || reason.back() == '.' ||
          reason.back() == ' '))
    reason.pop_back();
  // Reached when the system has no English text for the code, or nothing was left after trimming;
  // the number is then still shown.
  if (reason.empty()) reason = "Windows error " + std::to_string(code);
  return reason;
}

}  // namespace velkor::host
