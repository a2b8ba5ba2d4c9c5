// Opens, reads, writes, positions and closes of the POSIX host layer.
#include "platform/posix/files_posix.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/file_buffers.h"
#include "platform/posix/log_site_posix.h"
#include "platform/posix/names_posix.h"
#include "platform/posix/syscalls.h"

namespace velkor::host {
namespace posix {

int ErrnoStatus(FileOperation operation) { return MapErrno(operation, errno); }

FileIdentity IdentityOf(const struct stat& info) {
  return FileIdentity{static_cast<uint64_t>(info.st_dev),
                      static_cast<uint64_t>(info.st_ino)};
}

bool HeldOpenByProgram(const FileIdentity& identity) {
  return OpenFiles().Holds(identity, [](OpenKind) { return true; });
}

bool HeldForWritingByProgram(const FileIdentity& identity) {
  return OpenFiles().Holds(identity, &OpensForWriting);
}

std::string ProtectionOf(int dir_fd, const char* name) {
  struct statx attributes;
  const int flags = *name == '\0' ? AT_EMPTY_PATH : AT_SYMLINK_NOFOLLOW;
  // Only to tell the reason of a refusal already met, so straight to the
  // host rather than through the table of calls.
  if (::statx(dir_fd, name, flags, 0, &attributes) != 0) return "";
  const uint64_t known = attributes.stx_attributes_mask;
  const uint64_t set = attributes.stx_attributes & known;
  if ((set & STATX_ATTR_IMMUTABLE) != 0) return "immutable (chattr +i)";
  if ((set & STATX_ATTR_APPEND) != 0) return "append-only (chattr +a)";
  return "";
}

int CheckWritable(int dir_fd, const std::string& name, const struct stat& info) {
  if ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0)
    return kPathFileAccessError;
  if (sys::FAccessAt(dir_fd, name.c_str(), W_OK, AT_EACCESS) != 0) {
    const int error = errno;
    const int status = MapErrno(FileOperation::kWritableCheck, error);
    if (status == kNoError) return status;
    const std::string protection = ProtectionOf(dir_fd, name.c_str());
    if (!protection.empty()) return FailWithReason(status, protection);
    const uid_t user = sys::GetEuid();
    if (error == EACCES && user != 0 && user != info.st_uid)
      return FailWithReason(status, kNotTheOwner);
    return status;
  }
  return kNoError;
}

void IgnoreFileSizeSignal() {
  static bool done = false;
  if (done) return;
  done = true;
  struct sigaction current;
  if (sys::SigAction(SIGXFSZ, nullptr, &current) != 0) return;
  if (current.sa_handler != SIG_DFL) return;
  struct sigaction ignore;
  std::memset(&ignore, 0, sizeof ignore);
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sys::SigAction(SIGXFSZ, &ignore, nullptr);
}

namespace {

// Which files the program already holds make an open refuse with 55.
enum class HeldRule { kWriters, kAny };

// How each of the four opens goes.
struct OpenPlan {
  OpenKind kind;
  int access;             // O_RDONLY, O_WRONLY or O_RDWR
  bool create_missing;    // a missing file is created empty
  bool no_follow;         // a symbolic link at the name is refused
  bool refuse_read_only;  // an existing read-only file is refused with 75
  HeldRule held;
  FileOperation open_op;
  FileOperation create_op;
};

constexpr OpenPlan kTextReadPlan{OpenKind::kTextRead,     O_RDONLY,
                                 false,                   false,
                                 false,                   HeldRule::kWriters,
                                 FileOperation::kOpenTextRead,
                                 FileOperation::kOpenTextRead};
constexpr OpenPlan kSharedReadPlan{OpenKind::kSharedRead,   O_RDONLY,
                                   true,                    false,
                                   false,                   HeldRule::kWriters,
                                   FileOperation::kOpenSharedRead,
                                   FileOperation::kCreate};
constexpr OpenPlan kWriteTruncatePlan{OpenKind::kWriteTruncate, O_WRONLY,
                                      true,                     true,
                                      true,                     HeldRule::kAny,
                                      FileOperation::kOpenWriteTruncate,
                                      FileOperation::kCreateTruncate};
constexpr OpenPlan kAppendPlan{OpenKind::kAppend,     O_RDWR,
                               true,                  true,
                               true,                  HeldRule::kAny,
                               FileOperation::kOpenAppend,
                               FileOperation::kCreate};

// O_APPEND: other programs may append to the same file meanwhile (a log),
// and every write must land after theirs, never over them.
constexpr OpenPlan kExtendPlan{OpenKind::kExtend,     O_WRONLY | O_APPEND,
                               false,                 true,
                               true,                  HeldRule::kAny,
                               FileOperation::kOpenAppend,
                               FileOperation::kCreate};

bool IsHeld(const FileIdentity& identity, HeldRule rule) {
  return rule == HeldRule::kAny ? HeldOpenByProgram(identity)
                                : HeldForWritingByProgram(identity);
}

// Reads exactly `count` bytes at `offset` unless the file ends first.
// Returns the bytes read, or -1 with errno set.
ssize_t ReadFullyAt(int fd, char* buffer, size_t count, int64_t offset) {
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = sys::PRead(fd, buffer + filled, count - filled,
                           offset + static_cast<int64_t>(filled));
    if (n < 0) return -1;
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(filled);
}

// The host's read at an offset, as the shared buffer code calls it.
auto ReaderAt(int fd) {
  return [fd](char* into, size_t count, int64_t offset, int64_t* got) {
    const ssize_t filled = ReadFullyAt(fd, into, count, offset);
    if (filled < 0) return ErrnoStatus(FileOperation::kRead);
    *got = filled;
    return static_cast<int>(kNoError);
  };
}

// Closes a descriptor of an open that is being given up.
int Abandon(int fd, int status) {
  sys::Close(fd);
  return status;
}

// What WriteBehindBytes() reports.
size_t g_write_behind_bytes = 256 * 1024;

// Makes the open descriptor `fd` of a regular file (described by `info`)
// the file number `free_number`, after the checks the plan asks for.
// `path` is the host path it was opened by (empty for a pinned name). A
// file that this open made is left where it is when the open gives up:
// nothing is removed by its path, which may lead elsewhere by then.
int TakeOpen(FileNumber free_number, int fd, const struct stat& info,
             const OpenPlan& plan, bool existed, const std::string& path) {
  auto give_up = [&](int status) { return Abandon(fd, status); };
  if (!S_ISREG(info.st_mode)) return give_up(kPathFileAccessError);
  const FileIdentity identity = IdentityOf(info);
  if (IsHeld(identity, plan.held)) return give_up(kFileAlreadyOpen);
  if (existed && plan.refuse_read_only) {
    const int status =
        path.empty()
            ? ((info.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0
                   ? static_cast<int>(kPathFileAccessError)
                   : static_cast<int>(kNoError))
            : CheckWritable(AT_FDCWD, path, info);
    if (status != kNoError) return give_up(status);
  }

  FileSlot slot;
  slot.handle = fd;
  slot.kind = plan.kind;
  slot.identity = identity;
  switch (plan.kind) {
    case OpenKind::kTextRead:
      break;
    case OpenKind::kSharedRead: {
      sys::FAdvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);  // a hint only
      slot.read_ahead.data.reset(new (std::nothrow) char[kReadAheadBytes]);
      if (!slot.read_ahead.data) return give_up(kOutOfMemory);
      slot.read_ahead.capacity = kReadAheadBytes;
      break;
    }
    case OpenKind::kWriteTruncate:
      IgnoreFileSizeSignal();
      if (existed && info.st_size != 0 && sys::FTruncate(fd, 0) != 0)
        return give_up(ErrnoStatus(plan.open_op));
      break;
    case OpenKind::kAppend: {
      IgnoreFileSizeSignal();
      if (g_write_behind_bytes > 0) {
        slot.write_behind.data.reset(new (std::nothrow) char[g_write_behind_bytes]);
        if (slot.write_behind.data) slot.write_behind.capacity = g_write_behind_bytes;
      }
      int64_t position = 0;
      if (int status = AppendPosition(info.st_size, ReaderAt(fd), &position))
        return give_up(status);
      if (sys::LSeek(fd, position, SEEK_SET) < 0)
        return give_up(ErrnoStatus(FileOperation::kSeek));
      break;
    }
    case OpenKind::kExtend:
      IgnoreFileSizeSignal();
      if (sys::LSeek(fd, 0, SEEK_END) < 0)
        return give_up(ErrnoStatus(FileOperation::kSeek));
      break;
  }
  OpenFiles().Take(free_number, std::move(slot));
  return kNoError;
}

// An open of a pinned name: the entry of the held directory, never through
// a link, never created, and only while it is still the pinned file.
int OpenPinned(const PinnedFile& pinned, const OpenPlan& plan,
               FileNumber free_number) {
  const int fd = sys::OpenAt(pinned.dir_fd, pinned.entry.c_str(),
                             plan.access | O_NONBLOCK | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) {
    if (errno == ENOENT) return kFileNotFound;
    // ELOOP: a link put in its place.
    return MapNoFollowOpenErrno(plan.open_op, errno);
  }
  struct stat info;
  if (sys::FStat(fd, &info) != 0) return Abandon(fd, ErrnoStatus(plan.open_op));
  if (!(IdentityOf(info) == pinned.identity))
    return Abandon(fd, kPathFileAccessError);  // another file in its place
  return TakeOpen(free_number, fd, info, plan, /*existed=*/true, std::string());
}

int OpenByPlan(std::string_view name, const OpenPlan& plan,
               FileNumber* number) {
  FileTable& table = OpenFiles();
  const FileNumber free_number = table.LowestFree();
  // A failed open leaves the caller a number that is not open, so that
  // every later operation on it reports 52.
  *number = free_number;

  if (const PinnedFile* pinned = FindPinned(name)) {
    if (free_number == 0) return kTooManyFiles;
    return OpenPinned(*pinned, plan, free_number);
  }

  HostName host;
  if (int status = ResolveHostName(name, NameUse::kOpen, &host)) return status;
  if (free_number == 0) return kTooManyFiles;

  bool existed = host.exists;
  if (existed) {
    // Look before opening: opening a device or FIFO can block or have
    // effects of its own.
    struct stat before;
    int looked = plan.no_follow ? sys::LStat(host.path.c_str(), &before)
                                : sys::Stat(host.path.c_str(), &before);
    if (looked != 0) {
      // A symbolic link that leads nowhere counts as a missing file.
      if (errno != ENOENT) return ErrnoStatus(plan.open_op);
      existed = false;
    } else {
      if (!S_ISREG(before.st_mode)) return kPathFileAccessError;
      if (IsHeld(IdentityOf(before), plan.held)) return kFileAlreadyOpen;
      if (plan.refuse_read_only) {
        if (int status = CheckWritable(AT_FDCWD, host.path, before))
          return status;
      }
    }
  }
  if (!existed && !plan.create_missing) return kFileNotFound;

  int flags = plan.access | O_NONBLOCK | O_CLOEXEC;
  if (plan.no_follow) flags |= O_NOFOLLOW;
  int fd = -1;
  for (int attempt = 0; attempt < 2 && fd < 0; ++attempt) {
    const int create = existed ? 0 : (O_CREAT | O_EXCL);
    fd = sys::Open(host.path.c_str(), flags | create, 0666);
    if (fd >= 0) break;
    if (!existed && errno == EEXIST) {
      // Someone made the file in the meantime: open what is there now.
      existed = true;
      continue;
    }
    const FileOperation failed = existed ? plan.open_op : plan.create_op;
    return plan.no_follow ? MapNoFollowOpenErrno(failed, errno)
                          : ErrnoStatus(failed);
  }
  if (fd < 0) return ErrnoStatus(plan.open_op);

  // The same checks on what was really opened, for a file that was swapped
  // between the look and the open.
  struct stat info;
  if (sys::FStat(fd, &info) != 0) return Abandon(fd, ErrnoStatus(plan.open_op));
  return TakeOpen(free_number, fd, info, plan, existed, host.path);
}

int FdOf(const FileSlot& slot) { return static_cast<int>(slot.handle); }

// Frees the number and closes its descriptor.
int CloseSlot(FileNumber number) {
  std::unique_ptr<FileSlot> slot = OpenFiles().Release(number);
  if (!slot) return kNoError;
  if (sys::Close(FdOf(*slot)) != 0) return ErrnoStatus(FileOperation::kClose);
  return kNoError;
}

// Writes `count` bytes at the descriptor's position. A write that stores
// fewer bytes (full disk, file-size limit) keeps what it stored, gives the
// number up so that later operations report 52, and returns 61.
int WriteThrough(FileNumber number, int fd, const char* data, size_t count) {
  size_t written = 0;
  while (written < count) {
    ssize_t n = sys::Write(fd, data + written, count - written);
    if (n > 0) {
      written += static_cast<size_t>(n);
      continue;
    }
    // Nothing stored without an error is a full disk too.
    const int status = n == 0 ? static_cast<int>(kDiskFull)
                              : ErrnoStatus(FileOperation::kWrite);
    if (status == kDiskFull) CloseSlot(number);
    return status;
  }
  return kNoError;
}

// The host's write of an open number, as the shared buffer code calls it.
auto WriterOf(FileNumber number, const FileSlot& slot) {
  const int fd = FdOf(slot);
  return [number, fd](const char* data, size_t count) {
    return WriteThrough(number, fd, data, count);
  };
}

// Hands the gathered bytes of an append open to the file.
int FlushWriteBehind(FileNumber number, FileSlot& slot) {
  return FlushGathered(slot.write_behind, WriterOf(number, slot));
}

// A read of a shared-read open, served from its read-ahead buffer.
int ReadAheadBlock(FileSlot& slot, int32_t count, const char** data,
                   int32_t* got) {
  return ServeReadAhead(slot.read_ahead, count, data, got, ReaderAt(FdOf(slot)));
}

// Reads up to `count` bytes from the descriptor's position into `into`,
// fewer only where the file ends.
int ReadOn(const FileSlot& slot, char* into, size_t count, size_t* got) {
  size_t filled = 0;
  while (filled < count) {
    ssize_t n = sys::Read(FdOf(slot), into + filled, count - filled);
    if (n < 0) return ErrnoStatus(FileOperation::kRead);
    if (n == 0) break;
    filled += static_cast<size_t>(n);
  }
  *got = filled;
  return kNoError;
}

// A read straight from the descriptor's position into the slot's buffer.
int DirectBlock(FileSlot& slot, int32_t count, const char** data,
                int32_t* got) {
  ReadAhead& buffer = slot.read_ahead;
  if (int status = ReserveBuffer(buffer, static_cast<size_t>(count)))
    return status;
  size_t filled = 0;
  if (int status = ReadOn(slot, buffer.data.get(), static_cast<size_t>(count), &filled))
    return status;
  *data = buffer.data.get();
  *got = static_cast<int32_t>(filled);
  return kNoError;
}

}  // namespace
}  // namespace posix

using posix::FileOperation;
using posix::ErrnoStatus;

int OpenForTextRead(std::string_view name, FileNumber* number) {
  return posix::OpenByPlan(name, posix::kTextReadPlan, number);
}

int OpenForSharedRead(std::string_view name, FileNumber* number) {
  return posix::OpenByPlan(name, posix::kSharedReadPlan, number);
}

int OpenForWriteTruncate(std::string_view name, FileNumber* number) {
  return posix::OpenByPlan(name, posix::kWriteTruncatePlan, number);
}

int OpenForAppend(std::string_view name, FileNumber* number) {
  return posix::OpenByPlan(name, posix::kAppendPlan, number);
}

int OpenForExtend(std::string_view name, FileNumber* number) {
  return posix::OpenByPlan(name, posix::kExtendPlan, number);
}

int FileLength(FileNumber number, int64_t* length) {
  FileIdentity ignored;
  return IdentifyOpenFile(number, &ignored, length);
}

int ReadBlock(FileNumber number, int32_t count, const char** data,
              int32_t* got) {
  static const char kNothing = 0;
  *data = &kNothing;
  *got = 0;
  FileSlot* slot = nullptr;
  if (int status = FindReadable(number, &slot)) return status;
  if (count < 0) return kIllegalFunctionCall;
  if (count == 0) return kNoError;
  if (slot->kind == OpenKind::kSharedRead)
    return posix::ReadAheadBlock(*slot, count, data, got);
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  return posix::DirectBlock(*slot, count, data, got);
}

int ReadBlockInto(FileNumber number, char* into, size_t count, size_t* got) {
  *got = 0;
  FileSlot* slot = nullptr;
  if (int status = FindReadable(number, &slot)) return status;
  if (count == 0) return kNoError;
  if (slot->kind == OpenKind::kSharedRead)
    return ReadPastReadAhead(slot->read_ahead, into, count, got,
                             posix::ReaderAt(posix::FdOf(*slot)));
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  return posix::ReadOn(*slot, into, count, got);
}

int AdviseWillRead(FileNumber number, int64_t offset, int64_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (offset >= 0 && count > 0)
    posix::sys::FAdvise(posix::FdOf(*slot), static_cast<off_t>(offset),
                        static_cast<off_t>(count), POSIX_FADV_WILLNEED);  // a hint only
  return kNoError;
}

int MovePosition(FileNumber number, int64_t delta) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  if (slot->kind == OpenKind::kSharedRead) {
    // Only the remembered position moves; the next read decides whether
    // the buffer still holds the bytes.
    int64_t& position = slot->read_ahead.position;
    if (delta < -position) return kBadRecordNumber;
    if (delta > std::numeric_limits<int64_t>::max() - position)
      return kBadRecordNumber;
    position += delta;
    return kNoError;
  }
  if (posix::sys::LSeek(posix::FdOf(*slot), delta, SEEK_CUR) < 0)
    return ErrnoStatus(FileOperation::kSeek);
  return kNoError;
}

namespace posix {
int DescriptorOf(FileNumber number, int* status) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) {
    *status = kBadFileNameOrNumber;
    return -1;
  }
  *status = FlushWriteBehind(number, *slot);
  return *status == kNoError ? FdOf(*slot) : -1;
}

size_t WriteBehindBytes() { return g_write_behind_bytes; }
void SetWriteBehindBytes(size_t bytes) { g_write_behind_bytes = bytes; }
}  // namespace posix

int WriteBlock(FileNumber number, const char* data, size_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  return GatherWrite(slot->write_behind, data, count,
                     posix::WriterOf(number, *slot));
}

int SyncFile(FileNumber number) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  if (posix::sys::FSync(posix::FdOf(*slot)) != 0)
    return ErrnoStatus(FileOperation::kSync);
  return kNoError;
}

int CloseFile(FileNumber number) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kNoError;
  // A failing write still ends with the number freed.
  const int flushed = posix::FlushWriteBehind(number, *slot);
  const int closed = posix::CloseSlot(number);
  return flushed != kNoError ? flushed : closed;
}

void CloseAllFiles() {
  std::vector<FileNumber> open;
  OpenFiles().ForEachOpen([&](FileNumber number) { open.push_back(number); });
  for (FileNumber number : open) CloseFile(number);
}

int IdentifyOpenFile(FileNumber number, FileIdentity* identity,
                     int64_t* length) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  struct stat info;
  if (posix::sys::FStat(posix::FdOf(*slot), &info) != 0)
    return ErrnoStatus(FileOperation::kRead);
  *identity = posix::IdentityOf(info);
  *length = info.st_size;
  return kNoError;
}

int FindData(FileNumber number, int64_t at, int64_t* data_start,
             int64_t* data_end) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  const int fd = posix::FdOf(*slot);
  struct stat info;
  if (posix::sys::FStat(fd, &info) != 0) return ErrnoStatus(FileOperation::kRead);
  const int64_t length = info.st_size;
  *data_start = std::min(at, length);
  *data_end = length;
  if (at >= length) return kNoError;
  // The looks move the descriptor's position, which reads of every kind
  // but the shared one go on from: it is put back after them.
  const off_t position = posix::sys::LSeek(fd, 0, SEEK_CUR);
  if (position < 0) return ErrnoStatus(FileOperation::kSeek);
  const off_t data = posix::sys::LSeek(fd, static_cast<off_t>(at), SEEK_DATA);
  int status = kNoError;
  if (data >= 0) {
    *data_start = std::min<int64_t>(data, length);
    const off_t hole = posix::sys::LSeek(fd, data, SEEK_HOLE);
    // A hole that cannot be found: the rest is data as far as anyone knows.
    if (hole >= 0) *data_end = std::clamp<int64_t>(hole, *data_start, length);
  } else if (errno == ENXIO) {
    *data_start = length;  // nothing but a hole up to the end
  }
  // Any other failure (a file system without holes) leaves all as data.
  if (posix::sys::LSeek(fd, position, SEEK_SET) < 0) status = ErrnoStatus(FileOperation::kSeek);
  return status;
}

int ExtendWithZeros(FileNumber number, int64_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  if (int status = posix::FlushWriteBehind(number, *slot)) return status;
  const int fd = posix::FdOf(*slot);
  struct stat info;
  if (posix::sys::FStat(fd, &info) != 0) return ErrnoStatus(FileOperation::kWrite);
  if (count <= 0) return kNoError;
  if (count > std::numeric_limits<off_t>::max() - info.st_size) return kDiskFull;
  const off_t end = info.st_size + static_cast<off_t>(count);
  if (posix::sys::FTruncate(fd, end) != 0) return ErrnoStatus(FileOperation::kWrite);
  if (posix::sys::LSeek(fd, end, SEEK_SET) < 0) return ErrnoStatus(FileOperation::kSeek);
  return kNoError;
}

}  // namespace velkor::host
