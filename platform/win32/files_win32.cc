// Opens, reads, writes, positions and closes of the Windows host layer.
#include "platform/win32/files_win32.h"

#include <windows.h>

#include <algorithm>
#include <limits>
#include <new>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/file_buffers.h"
#include "platform/no_holes.h"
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

bool HeldOpenByProgram(const FileIdentity& identity) {
  return OpenFiles().Holds(identity, [](OpenKind) { return true; });
}

HANDLE HandleOf(const FileSlot& slot) { return reinterpret_cast<HANDLE>(slot.handle); }

namespace {

// Which files the program already holds make an open refuse with 55.
enum class HeldRule { kWriters, kAny };

// How each of the opens goes.
struct OpenPlan {
  OpenKind kind;
  DWORD access;
  DWORD share;
  bool create_missing;    // a missing file is created empty
  bool no_follow;         // a link at the name is refused
  bool refuse_read_only;  // an existing read-only file is refused with 75
  HeldRule held;
  FileOperation open_op;
  FileOperation create_op;
};

// Reads let the board go on writing the log; the program's own files deny
// other writers while it writes them.
constexpr OpenPlan kTextReadPlan{OpenKind::kTextRead, GENERIC_READ, kShareAll,
                                 false, false, false, HeldRule::kWriters,
                                 FileOperation::kOpenTextRead,
                                 FileOperation::kOpenTextRead};
constexpr OpenPlan kSharedReadPlan{OpenKind::kSharedRead, GENERIC_READ, kShareAll,
                                   true, false, false, HeldRule::kWriters,
                                   FileOperation::kOpenSharedRead,
                                   FileOperation::kCreate};
constexpr OpenPlan kWriteTruncatePlan{OpenKind::kWriteTruncate, GENERIC_WRITE,
                                      kShareNoWriters, true, true, true,
                                      HeldRule::kAny,
                                      FileOperation::kOpenWriteTruncate,
                                      FileOperation::kCreateTruncate};
constexpr OpenPlan kAppendPlan{OpenKind::kAppend, GENERIC_READ | GENERIC_WRITE,
                               kShareNoWriters, true, true, true, HeldRule::kAny,
                               FileOperation::kOpenAppend, FileOperation::kCreate};
// Append-only access: Windows puts every write at the end of the file as it
// is then. Other programs may read it but not write it: the temporary file
// is opened so, and through the swap that keeps boards off the new log
// until the entries they wrote to the old one are in it.
constexpr OpenPlan kExtendPlan{OpenKind::kExtend,
                               FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                               kShareNoWriters, false, true, true, HeldRule::kAny,
                               FileOperation::kOpenAppend, FileOperation::kCreate};

bool IsHeld(const FileIdentity& identity, HeldRule rule) {
  if (rule == HeldRule::kAny) return HeldOpenByProgram(identity);
  return OpenFiles().Holds(identity, &OpensForWriting);
}

// Reads up to `count` bytes at `offset`, fewer only where the file ends.
int ReadFullyAt(HANDLE handle, char* buffer, size_t count, int64_t offset,
                int64_t* got) {
  size_t filled = 0;
  while (filled < count) {
    OVERLAPPED at{};
    const uint64_t where = static_cast<uint64_t>(offset) + filled;
    at.Offset = static_cast<DWORD>(where & 0xffffffffu);
    at.OffsetHigh = static_cast<DWORD>(where >> 32);
    const DWORD want = static_cast<DWORD>(
        std::min<size_t>(count - filled, std::numeric_limits<DWORD>::max()));
    DWORD n = 0;
    if (!Syscalls().ReadFile(handle, buffer + filled, want, &n, &at)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrorStatus(FileOperation::kRead);
    }
    if (n == 0) break;
    filled += n;
  }
  *got = static_cast<int64_t>(filled);
  return kNoError;
}

auto ReaderAt(HANDLE handle) {
  return [handle](char* into, size_t count, int64_t offset, int64_t* got) {
    return ReadFullyAt(handle, into, count, offset, got);
  };
}

int Abandon(HANDLE handle, int status) {
  Syscalls().CloseHandle(handle);
  return status;
}

int SeekTo(HANDLE handle, int64_t distance, DWORD method) {
  LARGE_INTEGER move;
  move.QuadPart = distance;
  if (!Syscalls().SetFilePointerEx(handle, move, nullptr, method))
    return LastErrorStatus(FileOperation::kSeek);
  return kNoError;
}

size_t g_write_behind_bytes = 256 * 1024;

// Makes the open handle the file number `free_number`, after the checks
// the plan asks for. `created` says that this open made the file, which
// giving up then deletes again, so that a failure leaves the directory as
// it was.
int TakeOpen(FileNumber free_number, HANDLE handle, const OpenPlan& plan,
             bool created, const std::wstring& path,
             const FileIdentity* pinned_identity) {
  auto give_up = [&](int status) {
    Abandon(handle, status);
    if (created) Syscalls().DeleteFileW(path.c_str());
    return status;
  };
  FileIdentity identity;
  int64_t length = 0;
  DWORD attributes = 0;
  // Only files on a disk: devices (NUL, CON, COM1) and pipes are refused.
  if (Syscalls().GetFileType(handle) != FILE_TYPE_DISK)
    return give_up(kPathFileAccessError);
  if (!DescribeHandle(handle, &identity, &length, &attributes))
    return give_up(LastErrorStatus(plan.open_op));
  if ((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) return give_up(kPathFileAccessError);
  if (plan.no_follow && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
    return give_up(kPathFileAccessError);
  if (pinned_identity != nullptr && !(identity == *pinned_identity))
    return give_up(kPathFileAccessError);  // another file in its place
  if (IsHeld(identity, plan.held)) return give_up(kFileAlreadyOpen);
  // Windows lets an administrator write a read-only file; the program does
  // not, as DOS never did.
  if (!created && plan.refuse_read_only && (attributes & FILE_ATTRIBUTE_READONLY) != 0)
    return give_up(kPathFileAccessError);

  FileSlot slot;
  slot.handle = reinterpret_cast<intptr_t>(handle);
  slot.kind = plan.kind;
  slot.identity = identity;
  switch (plan.kind) {
    case OpenKind::kTextRead:
      break;
    case OpenKind::kSharedRead:
      slot.read_ahead.data.reset(new (std::nothrow) char[kReadAheadBytes]);
      if (!slot.read_ahead.data) return give_up(kOutOfMemory);
      slot.read_ahead.capacity = kReadAheadBytes;
      break;
    case OpenKind::kWriteTruncate:
      if (length != 0 && !Syscalls().SetEndOfFile(handle))
        return give_up(LastErrorStatus(plan.open_op));
      break;
    case OpenKind::kAppend: {
      if (g_write_behind_bytes > 0) {
        slot.write_behind.data.reset(new (std::nothrow) char[g_write_behind_bytes]);
        if (slot.write_behind.data) slot.write_behind.capacity = g_write_behind_bytes;
      }
      int64_t position = 0;
      if (int status = AppendPosition(length, ReaderAt(handle), &position))
        return give_up(status);
      if (int status = SeekTo(handle, position, FILE_BEGIN)) return give_up(status);
      break;
    }
    case OpenKind::kExtend:
      break;
  }
  OpenFiles().Take(free_number, std::move(slot));
  return kNoError;
}

int OpenByPlan(std::string_view name, const OpenPlan& plan, FileNumber* number) {
  const FileNumber free_number = OpenFiles().LowestFree();
  // A failed open leaves the caller a number that is not open, so that
  // every later operation on it reports 52.
  *number = free_number;

  std::wstring path;
  const FileIdentity* pinned_identity = nullptr;
  if (const PinnedFile* pinned = FindPinned(name)) {
    path = pinned->path;
    pinned_identity = &pinned->identity;
  } else {
    HostName host;
    if (int status = ResolveHostName(name, NameUse::kOpen, &host)) return status;
    path = std::move(host.path);
  }
  if (free_number == 0) return kTooManyFiles;

  const DWORD flags = FILE_ATTRIBUTE_NORMAL |
                      (plan.no_follow ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
  const bool may_create = plan.create_missing && pinned_identity == nullptr;
  // Look before a write opens the file: a read-only file must be refused
  // before anything changes, and a missing one is created apart.
  bool created = false;
  HANDLE handle = Syscalls().CreateFileW(path.c_str(), plan.access, plan.share,
                                         nullptr, OPEN_EXISTING, flags, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD code = GetLastError();
    if (code != ERROR_FILE_NOT_FOUND || !may_create)
      return MapWin32Error(plan.open_op, code);
    handle = Syscalls().CreateFileW(path.c_str(), plan.access, plan.share,
                                    nullptr, CREATE_NEW, flags, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return LastErrorStatus(plan.create_op);
    created = true;
  }
  return TakeOpen(free_number, handle, plan, created, path, pinned_identity);
}

// Frees the number and closes its handle.
int CloseSlot(FileNumber number) {
  std::unique_ptr<FileSlot> slot = OpenFiles().Release(number);
  if (!slot || slot->handle == -1) return kNoError;
  if (!Syscalls().CloseHandle(HandleOf(*slot))) return LastErrorStatus(FileOperation::kClose);
  return kNoError;
}

// Writes `count` bytes at the handle's position. A write that stores fewer
// bytes (full disk) keeps what it stored, gives the number up so that
// later operations report 52, and returns 61.
int WriteThrough(FileNumber number, HANDLE handle, const char* data, size_t count) {
  size_t written = 0;
  while (written < count) {
    const DWORD want = static_cast<DWORD>(
        std::min<size_t>(count - written, std::numeric_limits<DWORD>::max()));
    DWORD n = 0;
    if (Syscalls().WriteFile(handle, data + written, want, &n, nullptr) && n > 0) {
      written += n;
      continue;
    }
    // Nothing stored without an error is a full disk too.
    const int status = n == 0 && GetLastError() == ERROR_SUCCESS
                           ? static_cast<int>(kDiskFull)
                           : LastErrorStatus(FileOperation::kWrite);
    if (status == kDiskFull) CloseSlot(number);
    return status;
  }
  return kNoError;
}

auto WriterOf(FileNumber number, const FileSlot& slot) {
  HANDLE handle = HandleOf(slot);
  return [number, handle](const char* data, size_t count) {
    return WriteThrough(number, handle, data, count);
  };
}

int FlushWriteBehind(FileNumber number, FileSlot& slot) {
  return FlushGathered(slot.write_behind, WriterOf(number, slot));
}

// Reads up to `count` bytes from the handle's position into `into`, fewer
// only where the file ends.
int ReadOn(const FileSlot& slot, char* into, size_t count, size_t* got) {
  size_t filled = 0;
  while (filled < count) {
    const DWORD want = static_cast<DWORD>(
        std::min<size_t>(count - filled, std::numeric_limits<DWORD>::max()));
    DWORD n = 0;
    if (!Syscalls().ReadFile(HandleOf(slot), into + filled, want, &n, nullptr)) {
      if (GetLastError() == ERROR_HANDLE_EOF) break;
      return LastErrorStatus(FileOperation::kRead);
    }
    if (n == 0) break;
    filled += n;
  }
  *got = filled;
  return kNoError;
}

// A read straight from the handle's position into the slot's buffer.
int DirectBlock(FileSlot& slot, int32_t count, const char** data, int32_t* got) {
  ReadAhead& buffer = slot.read_ahead;
  if (int status = ReserveBuffer(buffer, static_cast<size_t>(count))) return status;
  size_t filled = 0;
  if (int status = ReadOn(slot, buffer.data.get(), static_cast<size_t>(count), &filled))
    return status;
  *data = buffer.data.get();
  *got = static_cast<int32_t>(filled);
  return kNoError;
}

}  // namespace

HANDLE FlushedHandleOf(FileNumber number, int* status) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) {
    *status = kBadFileNameOrNumber;
    return nullptr;
  }
  *status = FlushWriteBehind(number, *slot);
  return *status == kNoError ? HandleOf(*slot) : nullptr;
}

void DetachHandle(FileNumber number, int64_t* position) {
  *position = 0;
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr || slot->handle == -1) return;
  FlushWriteBehind(number, *slot);
  if ((slot = OpenFiles().Find(number)) == nullptr) return;
  LARGE_INTEGER none{};
  LARGE_INTEGER at{};
  if (Syscalls().SetFilePointerEx(HandleOf(*slot), none, &at, FILE_CURRENT))
    *position = at.QuadPart;
  Syscalls().CloseHandle(HandleOf(*slot));
  slot->handle = -1;  // INVALID_HANDLE_VALUE: every call on it fails
}

bool ReattachHandle(FileNumber number, const std::wstring& path, int64_t position) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr || slot->handle != -1) return false;
  const OpenPlan* plans[] = {&kTextReadPlan, &kSharedReadPlan, &kWriteTruncatePlan,
                             &kAppendPlan, &kExtendPlan};
  const OpenPlan* plan = nullptr;
  for (const OpenPlan* candidate : plans) {
    if (candidate->kind == slot->kind) plan = candidate;
  }
  if (plan == nullptr) return false;
  HANDLE handle = Syscalls().CreateFileW(path.c_str(), plan->access, plan->share, nullptr,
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

size_t WriteBehindBytes() { return g_write_behind_bytes; }
void SetWriteBehindBytes(size_t bytes) { g_write_behind_bytes = bytes; }

}  // namespace win32

int OpenForTextRead(std::string_view name, FileNumber* number) {
  return win32::OpenByPlan(name, win32::kTextReadPlan, number);
}

int OpenForSharedRead(std::string_view name, FileNumber* number) {
  return win32::OpenByPlan(name, win32::kSharedReadPlan, number);
}

int OpenForWriteTruncate(std::string_view name, FileNumber* number) {
  return win32::OpenByPlan(name, win32::kWriteTruncatePlan, number);
}

int OpenForAppend(std::string_view name, FileNumber* number) {
  return win32::OpenByPlan(name, win32::kAppendPlan, number);
}

int OpenForExtend(std::string_view name, FileNumber* number) {
  return win32::OpenByPlan(name, win32::kExtendPlan, number);
}

int FileLength(FileNumber number, int64_t* length) {
  FileIdentity ignored;
  return IdentifyOpenFile(number, &ignored, length);
}

int ReadBlock(FileNumber number, int32_t count, const char** data, int32_t* got) {
  static const char kNothing = 0;
  *data = &kNothing;
  *got = 0;
  FileSlot* slot = nullptr;
  if (int status = FindReadable(number, &slot)) return status;
  if (count < 0) return kIllegalFunctionCall;
  if (count == 0) return kNoError;
  if (slot->kind == OpenKind::kSharedRead)
    return ServeReadAhead(slot->read_ahead, count, data, got,
                          win32::ReaderAt(win32::HandleOf(*slot)));
  if (int status = win32::FlushWriteBehind(number, *slot)) return status;
  return win32::DirectBlock(*slot, count, data, got);
}

int ReadBlockInto(FileNumber number, char* into, size_t count, size_t* got) {
  *got = 0;
  FileSlot* slot = nullptr;
  if (int status = FindReadable(number, &slot)) return status;
  if (count == 0) return kNoError;
  if (slot->kind == OpenKind::kSharedRead)
    return ReadPastReadAhead(slot->read_ahead, into, count, got,
                             win32::ReaderAt(win32::HandleOf(*slot)));
  if (int status = win32::FlushWriteBehind(number, *slot)) return status;
  return win32::ReadOn(*slot, into, count, got);
}

int AdviseWillRead(FileNumber number, int64_t, int64_t) {
  // Windows reads ahead by its own judgment; there is no hint to give.
  return OpenFiles().Find(number) == nullptr ? kBadFileNameOrNumber : kNoError;
}

int MovePosition(FileNumber number, int64_t delta) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int status = win32::FlushWriteBehind(number, *slot)) return status;
  if (slot->kind == OpenKind::kSharedRead) {
    // Only the remembered position moves; the next read decides whether
    // the buffer still holds the bytes.
    int64_t& position = slot->read_ahead.position;
    if (delta < -position) return kBadRecordNumber;
    if (delta > std::numeric_limits<int64_t>::max() - position) return kBadRecordNumber;
    position += delta;
    return kNoError;
  }
  return win32::SeekTo(win32::HandleOf(*slot), delta, FILE_CURRENT);
}

int WriteBlock(FileNumber number, const char* data, size_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  return GatherWrite(slot->write_behind, data, count, win32::WriterOf(number, *slot));
}

int SyncFile(FileNumber number) {
  int status = kNoError;
  HANDLE handle = win32::FlushedHandleOf(number, &status);
  if (handle == nullptr) return status;
  if (!win32::Syscalls().FlushFileBuffers(handle))
    return win32::LastErrorStatus(FileOperation::kSync);
  return kNoError;
}

int CloseFile(FileNumber number) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kNoError;
  // A failing write still ends with the number freed.
  const int flushed = slot->handle == -1 ? static_cast<int>(kNoError)
                                         : win32::FlushWriteBehind(number, *slot);
  const int closed = win32::CloseSlot(number);
  return flushed != kNoError ? flushed : closed;
}

void CloseAllFiles() {
  std::vector<FileNumber> open;
  OpenFiles().ForEachOpen([&](FileNumber number) { open.push_back(number); });
  for (FileNumber number : open) CloseFile(number);
}

int IdentifyOpenFile(FileNumber number, FileIdentity* identity, int64_t* length) {
  int status = kNoError;
  HANDLE handle = win32::FlushedHandleOf(number, &status);
  if (handle == nullptr) return status;
  DWORD attributes = 0;
  if (!win32::DescribeHandle(handle, identity, length, &attributes))
    return win32::LastErrorStatus(FileOperation::kRead);
  return kNoError;
}

// Its files have no holes that the program could find or make.
int FindData(FileNumber number, int64_t at, int64_t* data_start, int64_t* data_end) {
  return FindDataWithoutHoles(number, at, data_start, data_end);
}

int ExtendWithZeros(FileNumber number, int64_t count) {
  return ExtendByWritingZeros(number, count);
}

}  // namespace velkor::host
