// The Windows host's files: the calls on a handle that the open-file layer
// (platform/open_files.h) is built on, and the opens and hand-overs of a
// handle that the log site is made of.
#include "platform/win32/files_win32.h"

#include <windows.h>

#include <algorithm>
#include <limits>

#include "errors/error_numbers.h"
#include "platform/open_files.h"
#include "platform/win32/error_map_win32.h"
#include "platform/win32/names_win32.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host {
namespace win32 {

bool DescribeHandle(HANDLE handle, FileIdentity* identity, int64_t* length,
                    DWORD* attributes) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!Syscalls().GetFileInformationByHandle(handle, &info)) return false;
  identity->device = info.dwVolumeSerialNumber;
  identity->inode = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) |
                    info.nFileIndexLow;
  *length = static_cast<int64_t>((static_cast<uint64_t>(info.nFileSizeHigh) << 32) |
                                 info.nFileSizeLow);
  *attributes = info.dwFileAttributes;
  return true;
}

int DescribePath(const std::wstring& path, FileOperation operation,
                 FileIdentity* identity, int64_t* length, DWORD* attributes) {
  HANDLE handle = Syscalls().CreateFileW(
      path.c_str(), FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus(operation);
  const bool described = DescribeHandle(handle, identity, length, attributes);
  const int status = described ? static_cast<int>(kNoError) : LastErrorStatus(operation);
  Syscalls().CloseHandle(handle);
  return status;
}

HANDLE OpenForDelete(const std::wstring& path) {
  HANDLE handle = Syscalls().CreateFileW(
      path.c_str(), DELETE | FILE_READ_ATTRIBUTES, kShareAll, nullptr, OPEN_EXISTING,
      FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

bool DeleteOpenFile(HANDLE handle) {
  FILE_DISPOSITION_INFO gone{TRUE};
  return Syscalls().SetFileInformationByHandle(handle, FileDispositionInfo, &gone,
                                               sizeof gone) != FALSE;
}

HANDLE HandleOf(const FileSlot& slot) { return reinterpret_cast<HANDLE>(slot.handle); }

namespace {

HANDLE Native(HostHandle handle) { return reinterpret_cast<HANDLE>(handle); }

// How a handle of each kind is opened. Reads let the board go on writing
// the log; the program's own files deny other writers while it writes
// them.
struct Access {
  DWORD access;
  DWORD share;
};

Access AccessOf(OpenKind kind) {
  switch (kind) {
    case OpenKind::kTextRead:
    case OpenKind::kSharedRead:
      break;
    case OpenKind::kAppend:
      return {GENERIC_READ | GENERIC_WRITE, kShareNoWriters};
    case OpenKind::kExtend:
      // Append-only access: Windows puts every write at the end of the
      // file as it is then. Other programs may read it but not write it:
      // the temporary file is opened so, and through the swap that keeps
      // boards off the new log until the entries they wrote to the old one
      // are in it.
      return {FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE, kShareNoWriters};
  }
  return {GENERIC_READ, kShareAll};
}

int SeekTo(HANDLE handle, int64_t distance, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  if (!Syscalls().SetFilePointerEx(handle, move, nullptr, method))
    return LastErrorStatus(FileOperation::kSeek);
  return kNoError;
}


// The calls on a handle.

DWORD Chunk(size_t count) {
  return static_cast<DWORD>(std::min<size_t>(count, std::numeric_limits<DWORD>::max()));
}

// Reads up to `count` bytes, at `offset` when one is given (else at the
// handle's position), fewer only where the file ends.
int ReadFully(HANDLE handle, char* into, size_t count, const int64_t* offset, size_t* got) {
  size_t filled = 0;
  while (filled < count) {
    OVERLAPPED at{};
    if (offset != nullptr) {
      const uint64_t where = static_cast<uint64_t>(*offset) + filled;
      at.Offset = static_cast<DWORD>(where & 0xffffffffu);
      at.OffsetHigh = static_cast<DWORD>(where >> 32);
    }
    DWORD n = 0;
    if (!Syscalls().ReadFile(handle, into + filled, Chunk(count - filled), &n,
                             offset != nullptr ? &at : nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrorStatus(FileOperation::kRead);
    }
    if (n == 0) break;
    filled += n;
  }
  *got = filled;
  return kNoError;
}

int Read(HostHandle handle, char* into, size_t count, size_t* got) {
  return ReadFully(Native(handle), into, count, nullptr, got);
}

int ReadAt(HostHandle handle, char* into, size_t count, int64_t offset, size_t* got) {
  return ReadFully(Native(handle), into, count, &offset, got);
}

int Write(HostHandle handle, const char* data, size_t count, size_t* written) {
  DWORD n = 0;
  const BOOL stored = Syscalls().WriteFile(Native(handle), data, Chunk(count), &n, nullptr);
  *written = 0;
  if (stored && n > 0) {
    *written = n;
    return kNoError;
  }
  // Nothing stored without an error is a full disk (the layer's to tell).
  if (n == 0 && GetLastError() == ERROR_SUCCESS) return kNoError;
  return LastErrorStatus(FileOperation::kWrite);
}

int Seek(HostHandle handle, int64_t offset, SeekFrom from) {
  const DWORD method = from == SeekFrom::kStart ? FILE_BEGIN
                       : from == SeekFrom::kEnd ? FILE_END
                                                : FILE_CURRENT;
  return SeekTo(Native(handle), offset, method);
}

int Sync(HostHandle handle) {
  if (!Syscalls().FlushFileBuffers(Native(handle))) return LastErrorStatus(FileOperation::kSync);
  return kNoError;
}

int Close(HostHandle handle) {
  if (!Syscalls().CloseHandle(Native(handle))) return LastErrorStatus(FileOperation::kClose);
  return kNoError;
}

int Describe(HostHandle handle, FileOperation operation, HandleDescription* description) {
  // A device (NUL, CON, COM1) or a pipe has no file information to give:
  // it is no file on a disk, whatever else could be told of it.
  if (Syscalls().GetFileType(Native(handle)) != FILE_TYPE_DISK) {
    description->regular = false;
    return kNoError;
  }
  DWORD attributes = 0;
  if (!DescribeHandle(Native(handle), &description->identity, &description->length,
                      &attributes))
    return LastErrorStatus(operation);
  description->regular = (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  return kNoError;
}

// Its files have no holes that the program could find or make, and Windows
// reads ahead by its own judgment: there is no hint to give.
constexpr HostFileMethods kMethods{&Read,  &ReadAt,   &Write,  &Seek,   &Sync,
                                   &Close, &Describe, nullptr, nullptr, nullptr};

}  // namespace

HANDLE OpenExistingAs(const std::wstring& path, OpenKind kind, int* status) {
  const OpenPlan& plan = PlanOf(kind);
  const Access access = AccessOf(kind);
  const DWORD flags = FILE_ATTRIBUTE_NORMAL | (plan.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  HANDLE handle = Syscalls().CreateFileW(path.c_str(), access.access, access.share, nullptr,
                                         OPEN_EXISTING, flags, nullptr);
  *status = handle == INVALID_HANDLE_VALUE ? LastErrorStatus(plan.open_op)
                                           : static_cast<int>(kNoError);
  return handle;
}

HANDLE FlushedHandleOf(FileNumber number, int* status) {
  HostHandle handle = kNoHandle;
  *status = host::HandleOf(number, &handle);
  return *status == kNoError ? Native(handle) : nullptr;
}

void DetachHandle(FileNumber number, int64_t* position) {
  *position = 0;
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr || slot->handle == kNoHandle) return;
  // What it gathered goes to the file first; a write that fails on a full
  // disk closes the number, which then has nothing left to detach.
  HostHandle flushed = kNoHandle;
  host::HandleOf(number, &flushed);
  if ((slot = OpenFiles().Find(number)) == nullptr) return;
  const HANDLE handle = HandleOf(*slot);
  LARGE_INTEGER none{};
  LARGE_INTEGER at{};
  if (Syscalls().SetFilePointerEx(handle, none, &at, FILE_CURRENT)) *position = at.QuadPart;
  Syscalls().CloseHandle(handle);
  slot->handle = kNoHandle;  // INVALID_HANDLE_VALUE: every call on it fails
}

bool ReattachHandle(FileNumber number, const std::wstring& path, int64_t position) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr || slot->handle != kNoHandle) return false;
  const Access access = AccessOf(slot->kind);
  HANDLE handle = Syscalls().CreateFileW(path.c_str(), access.access, access.share, nullptr,
                                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return false;
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  if (!DescribeHandle(handle, &identity, &length, &attributes) ||
      !(identity == slot->identity) || SeekTo(handle, position, FILE_BEGIN) != kNoError) {
    Syscalls().CloseHandle(handle);
    return false;
  }
  slot->handle = reinterpret_cast<intptr_t>(handle);
  return true;
}

}  // namespace win32

const HostFileMethods& HostFiles() { return win32::kMethods; }


}  // namespace velkor::host
