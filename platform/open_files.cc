// The operations of platform/files.h on open file numbers, written once
// above the host's calls on native handles (HostFiles()).
#include "platform/open_files.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>
#include <vector>

#include "errors/error_numbers.h"
#include "platform/file_buffers.h"

namespace velkor::host {
namespace {

// What WriteBehindBytes() reports.
size_t g_write_behind_bytes = 256 * 1024;

// Reading kinds refuse only files the program writes; writing kinds refuse
// any file it holds.
constexpr OpenPlan kPlans[] = {
    {OpenKind::kTextRead, false, false, FileOperation::kOpenTextRead},
    {OpenKind::kSharedRead, true, false, FileOperation::kOpenSharedRead},
    {OpenKind::kAppend, true, true, FileOperation::kOpenAppend},
    {OpenKind::kExtend, false, true, FileOperation::kOpenAppend},
};

// The host's read at an offset, as AppendPosition calls it.
auto ReaderAt(HostHandle handle) {
  // The handle is captured by value, so the reader outlives this call. The count is passed on even
  // when the read fails; the status decides whether it means anything.
  return [handle](char* into, size_t count, int64_t offset, int64_t* got) {
    size_t filled = 0;
    const int status = HostFiles().read_at(handle, into, count, offset, &filled);
    *got = static_cast<int64_t>(filled);
    return status;
  };
}

// Frees the number and closes its handle.
int CloseSlot(FileNumber number) {
  // The number is released before the close, so it stays free even when the close fails.
  std::unique_ptr<FileSlot> slot = OpenFiles().Release(number);
  if (!slot || slot->handle == kNoHandle) return kNoError;
  return HostFiles().close(slot->handle);
}

// Writes `count` bytes at the handle's position. A write that stores fewer
// bytes (full disk, file-size limit) keeps what it stored, gives the
// number up so that later operations report 52, and returns 61.
int WriteThrough(FileNumber number, HostHandle handle, const char* data,
                 size_t count) {
  // If 100 bytes are due and the host stores 60, the loop asks again for the last 40. Should that
  // call store 0 without an error, the result is 61 and the first 60 stay in the file.
  size_t written = 0;
  while (written < count) {
    size_t stored = 0;
    int status = HostFiles().write(handle, data + written, count - written, &stored);
    if (status == kNoError && stored > 0) {
      written += stored;
      continue;
    }
    // Nothing stored without an error is a full disk too.
    if (status == kNoError) status = kDiskFull;
    // This destroys the slot, so a FileSlot pointer or reference taken earlier must not be used
    // after a 61.
    if (status == kDiskFull) CloseSlot(number);
    return status;
  }
  return kNoError;
}

// The host's write of an open number, as the buffer code calls it.
auto WriterOf(FileNumber number, const FileSlot& slot) {
  // The handle is copied out of the slot because WriteThrough can destroy the slot while the
  // buffer code still holds this writer.
  const HostHandle handle = slot.handle;
  return [number, handle](const char* data, size_t count) {
    return WriteThrough(number, handle, data, count);
  };
}

// Hands the gathered bytes of an append open to the file.
int FlushWriteBehind(FileNumber number, FileSlot& slot) {
  return FlushGathered(slot.write_behind, WriterOf(number, slot));
}

// The slot of an open number with its gathered writes in the file: 0, or
// 52 when it is not open, or the error of the flush.
int FlushedSlot(FileNumber number, FileSlot** slot) {
  *slot = OpenFiles().Find(number);
  if (*slot == nullptr) return kBadFileNameOrNumber;
  // After a failed flush the pointer may lead to a destroyed slot, so callers return on a nonzero
  // status before using it.
  return FlushWriteBehind(number, **slot);
}

}  // namespace

const OpenPlan& PlanOf(OpenKind kind) {
  for (const OpenPlan& plan : kPlans) {
    if (plan.kind == kind) return plan;
  }
  // A kind without a row gets the text-read plan.
  return kPlans[0];
}

bool HeldOpenByProgram(const FileIdentity& identity) {
  return OpenFiles().Holds(identity, [](OpenKind) { return true; });
}

// Two reads of one file can be open together, but an append is refused while either is open, and a
// read is refused while the append is.
bool HeldAgainst(const FileIdentity& identity, OpenKind kind) {
  if (OpensForWriting(kind)) return HeldOpenByProgram(identity);
  return OpenFiles().Holds(identity, &OpensForWriting);
}

// Owns `handle` from the start: each failure closes it, and the slot enters the table only as the
// last step, so no half-open number is left behind. `*number` is set before the checks, so callers
// must go by the status.
int TakeDescribedFile(HostHandle handle, const HandleDescription& description,
                      OpenKind kind, FileNumber* number,
                      const std::function<int()>& last_check) {
  const HostFileMethods& host = HostFiles();
  const FileNumber free_number = OpenFiles().LowestFree();
  *number = free_number;
  auto give_up = [&](int status) {
    host.close(handle);
    return status;
  };
  if (free_number == 0) return give_up(kTooManyFiles);
  if (!description.regular) return give_up(kPathFileAccessError);
  if (HeldAgainst(description.identity, kind)) return give_up(kFileAlreadyOpen);
  // Runs after the refusals above and before the handle is positioned or a slot is taken.
  if (last_check) {
    if (int status = last_check()) return give_up(status);
  }

  FileSlot slot;
  slot.handle = handle;
  slot.kind = kind;
  slot.identity = description.identity;
  switch (kind) {
    case OpenKind::kTextRead:
      break;
    case OpenKind::kSharedRead:
      // Advice is optional for a host and its result is dropped, since the open does not depend on
      // it.
      if (host.advise != nullptr) host.advise(handle, Advice::kSequential, 0, 0);
      break;
    case OpenKind::kAppend: {
      if (g_write_behind_bytes > 0) {
        // A refused allocation does not fail the open; the capacity is set only when there is
        // memory behind it.
        slot.write_behind.data.reset(new (std::nothrow) char[g_write_behind_bytes]);
        if (slot.write_behind.data) slot.write_behind.capacity = g_write_behind_bytes;
      }
      int64_t position = 0;
      // Unlike the extend open below, which goes straight to the end, the append gets its start
      // from AppendPosition, which may read the file by offset; the seek then sets that start as
      // an absolute position.
      if (int status = AppendPosition(description.length, ReaderAt(handle), &position))
        return give_up(status);
      if (int status = host.seek(handle, position, SeekFrom::kStart)) return give_up(status);
      break;
    }
    case OpenKind::kExtend:
      if (int status = host.seek(handle, 0, SeekFrom::kEnd)) return give_up(status);
      break;
  }
  OpenFiles().Take(free_number, std::move(slot));
  return kNoError;
}

int TakeOpenedFile(HostHandle handle, OpenKind kind, FileNumber* number) {
  *number = OpenFiles().LowestFree();
  HandleDescription description;
  // TakeDescribedFile closes the handle on its own failures, so only a failed description needs a
  // close here. Either way the caller has nothing to close.
  if (int status = HostFiles().describe(handle, FileOperation::kStat, &description)) {
    HostFiles().close(handle);
    return status;
  }
  return TakeDescribedFile(handle, description, kind, number);
}

// Flushes first, so that work done directly on the handle finds the earlier writes in the file.
// Writes gathered later need another call.
int HandleOf(FileNumber number, HostHandle* handle) {
  *handle = kNoHandle;
  FileSlot* slot = nullptr;
  if (int status = FlushedSlot(number, &slot)) return status;
  *handle = slot->handle;
  return kNoError;
}

size_t WriteBehindBytes() { return g_write_behind_bytes; }
// The size is read when an append is opened, so numbers already open keep the buffer they have.
void SetWriteBehindBytes(size_t bytes) { g_write_behind_bytes = bytes; }

int FileLength(FileNumber number, int64_t* length) {
  FileIdentity ignored;
  return IdentifyOpenFile(number, &ignored, length);
}

int ReadBlockInto(FileNumber number, char* into, size_t count, size_t* got) {
  *got = 0;
  FileSlot* slot = nullptr;
  if (int status = FindReadable(number, &slot)) return status;
  // Comes after the lookup, so a bad number is reported even for an empty read.
  if (count == 0) return kNoError;
  if (slot->kind == OpenKind::kSharedRead) {
    size_t filled = 0;
    // On an error the position stays put and `*got` stays 0, so a repeated read starts at the same
    // byte.
    if (int status = HostFiles().read_at(slot->handle, into, count, slot->position, &filled))
      return status;
    slot->position += static_cast<int64_t>(filled);
    *got = filled;
    return kNoError;
  }
  // The other kinds read at the handle's own position, which gathered bytes move only once they
  // are written.
  if (int status = FlushWriteBehind(number, *slot)) return status;
  return HostFiles().read(slot->handle, into, count, got);
}

int AdviseWillRead(FileNumber number, int64_t offset, int64_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (HostFiles().advise != nullptr && offset >= 0 && count > 0)
    HostFiles().advise(slot->handle, Advice::kWillNeed, offset, count);
  return kNoError;
}

int MovePosition(FileNumber number, int64_t delta) {
  FileSlot* slot = nullptr;
  if (int status = FlushedSlot(number, &slot)) return status;
  if (slot->kind == OpenKind::kSharedRead) {
    // Only the remembered position moves: the next read starts there.
    int64_t& position = slot->position;
    // From position 100 a delta of -100 reaches 0 and -101 is refused. The next test subtracts
    // instead of adding so that it cannot overflow itself. The file's length is not consulted, so
    // a position past the end is accepted.
    if (delta < -position) return kBadRecordNumber;
    if (delta > std::numeric_limits<int64_t>::max() - position) return kBadRecordNumber;
    position += delta;
    return kNoError;
  }
  return HostFiles().seek(slot->handle, delta, SeekFrom::kCurrent);
}

int WriteBlock(FileNumber number, const char* data, size_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  // Success may mean that the bytes were only gathered; a disk error can then first appear in a
  // later call that flushes, such as SyncFile or CloseFile.
  return GatherWrite(slot->write_behind, data, count, WriterOf(number, *slot));
}

int SyncFile(FileNumber number) {
  FileSlot* slot = nullptr;
  if (int status = FlushedSlot(number, &slot)) return status;
  return HostFiles().sync(slot->handle);
}

int CloseFile(FileNumber number) {
  FileSlot* slot = OpenFiles().Find(number);
  // Closing a number that is not open succeeds, so a caller may still close one that a full disk
  // has already given up.
  if (slot == nullptr) return kNoError;
  // A failing write still ends with the number freed.
  const int flushed =
      slot->handle == kNoHandle ? static_cast<int>(kNoError) : FlushWriteBehind(number, *slot);
  // If the flush ended in 61 the slot is gone already and this returns 0, which is why the flush's
  // error is the one reported first.
  const int closed = CloseSlot(number);
  return flushed != kNoError ? flushed : closed;
}

void CloseAllFiles() {
  // The numbers are collected first because CloseFile removes slots from the table that
  // ForEachOpen walks.
  std::vector<FileNumber> open;
  OpenFiles().ForEachOpen([&](FileNumber number) { open.push_back(number); });
  for (FileNumber number : open) CloseFile(number);
}

// The length includes gathered bytes, since they are flushed before the handle is described. On
// failure neither output is changed.
int IdentifyOpenFile(FileNumber number, FileIdentity* identity, int64_t* length) {
  FileSlot* slot = nullptr;
  if (int status = FlushedSlot(number, &slot)) return status;
  HandleDescription description;
  if (int status = HostFiles().describe(slot->handle, FileOperation::kRead, &description))
    return status;
  *identity = description.identity;
  *length = description.length;
  return kNoError;
}

int FindData(FileNumber number, int64_t at, int64_t* data_start, int64_t* data_end) {
  FileSlot* slot = nullptr;
  if (int status = FlushedSlot(number, &slot)) return status;
  if (HostFiles().find_data != nullptr)
    return HostFiles().find_data(slot->handle, at, data_start, data_end);
  // No holes: everything from `at` to the end is data.
  HandleDescription description;
  if (int status = HostFiles().describe(slot->handle, FileOperation::kRead, &description))
    return status;
  *data_start = std::min(at, description.length);
  *data_end = description.length;
  return kNoError;
}

int ExtendWithZeros(FileNumber number, int64_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  if (HostFiles().set_length == nullptr) {
    // No holes: the zeros are written, a buffer of them at a time.
    static const char kZeros[64 * 1024] = {};
    while (count > 0) {
      const int64_t step = std::min<int64_t>(count, static_cast<int64_t>(sizeof kZeros));
      // Going through WriteBlock keeps the zeros behind bytes gathered earlier. A count of 100 KiB
      // takes two steps, 64 and 36.
      if (int status = WriteBlock(number, kZeros, static_cast<size_t>(step))) return status;
      count -= step;
    }
    return kNoError;
  }
  // The new end is computed from the file's length, so gathered bytes must be in the file first or
  // the zeros would be counted from too early a point.
  if (int status = FlushWriteBehind(number, *slot)) return status;
  HandleDescription description;
  if (int status = HostFiles().describe(slot->handle, FileOperation::kWrite, &description))
    return status;
  if (count <= 0) return kNoError;
  // Compared by subtraction, because the sum itself could overflow; a length that cannot be
  // represented counts as a full disk.
  if (count > std::numeric_limits<int64_t>::max() - description.length) return kDiskFull;
  const int64_t end = description.length + count;
  if (int status = HostFiles().set_length(slot->handle, end)) return status;
  // Puts the next write after the zeros: a length of 1000 and a count of 24 leave the position at
  // 1024.
  return HostFiles().seek(slot->handle, end, SeekFrom::kStart);
}

}  // namespace velkor::host
