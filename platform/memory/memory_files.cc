// The files of the host in memory: its open by name (the log site's and
// the tests'), and the calls on a handle that the open-file layer
// (platform/open_files.h) is built on, with the faults a test chose.
#include <algorithm>
#include <string>

#include "errors/error_numbers.h"
#include "platform/files.h"
#include "platform/memory/memory_state.h"
#include "platform/open_files.h"

namespace velkor::host {
namespace memory {
namespace {

// Looks only, never inserting: the counting pass reads a second number on
// a thread of its own.
OpenHandle& HandleAt(HostHandle handle) { return TheHost().handles.at(handle); }

File& FileAt(HostHandle handle) { return TheHost().contents.at(HandleAt(handle).inode); }

int ReadAt(HostHandle handle, char* into, size_t count, int64_t offset, size_t* got) {
  if (int error = Fails(Operation::kRead)) return error;
  const std::string& bytes = FileAt(handle).bytes;
  const size_t from = std::min(bytes.size(), static_cast<size_t>(offset));
  *got = bytes.copy(into, count, from);
  return kNoError;
}

int Read(HostHandle handle, char* into, size_t count, size_t* got) {
  int64_t& position = HandleAt(handle).position;
  if (int status = ReadAt(handle, into, count, position, got)) return status;
  position += static_cast<int64_t>(*got);
  return kNoError;
}

// Stores what the disk takes of a write: all of it, unless ShortWriteAt
// made this write one that stores less and fails.
int Write(HostHandle handle, const char* data, size_t count, size_t* written) {
  Host& host = TheHost();
  host.write_sizes.push_back(count);
  if (int error = Fails(Operation::kWrite)) return error;
  int status = kNoError;
  for (const ShortWrite& short_write : host.short_writes) {
    if (short_write.nth == Calls(Operation::kWrite)) {
      count = std::min(count, short_write.stored);
      status = short_write.error;
    }
  }
  OpenHandle& open = HandleAt(handle);
  std::string& bytes = FileAt(handle).bytes;
  if (open.at_end) open.position = static_cast<int64_t>(bytes.size());
  const size_t at = static_cast<size_t>(open.position);
  if (bytes.size() < at) bytes.resize(at);
  bytes.replace(at, count, data, count);
  open.position += static_cast<int64_t>(count);
  *written = count;
  return status;
}

int Seek(HostHandle handle, int64_t offset, SeekFrom from) {
  OpenHandle& open = HandleAt(handle);
  const int64_t base = from == SeekFrom::kStart ? 0
                       : from == SeekFrom::kEnd ? static_cast<int64_t>(FileAt(handle).bytes.size())
                                                : open.position;
  if (offset < -base) return kBadRecordNumber;
  open.position = base + offset;
  return kNoError;
}

int Sync(HostHandle) { return Fails(Operation::kSync); }

int Close(HostHandle handle) {
  TheHost().handles.erase(handle);
  return kNoError;
}

int Describe(HostHandle handle, FileOperation, HandleDescription* description) {
  const File& file = FileAt(handle);
  description->identity = FileIdentity{1, file.inode};
  description->length = static_cast<int64_t>(file.bytes.size());
  description->regular = true;
  return kNoError;
}

// Its files have no holes that the program could find or make, and it
// takes no hints.
constexpr HostFileMethods kMethods{&Read, &ReadAt,   &Write,  &Seek,  &Sync,
                                   &Close, &Describe, nullptr, nullptr, nullptr};

}  // namespace

int Open(std::string_view name, OpenKind kind, bool create, FileNumber* number) {
  *number = OpenFiles().LowestFree();
  if (name.empty()) return kBadFileNameOrNumber;
  if (*number == 0) return kTooManyFiles;
  File* file = FindFile(name);
  if (file != nullptr) {
    if (int error = Fails(Operation::kOpen)) return error;
    if (OpensForWriting(kind) && file->read_only) return kPathFileAccessError;
  } else {
    if (!create) return kFileNotFound;
    file = MakeFile(std::string(name));
  }
  Host& host = TheHost();
  const HostHandle handle = host.next_handle++;
  host.handles[handle] = OpenHandle{file->inode, 0, kind == OpenKind::kExtend};
  return TakeOpenedFile(handle, kind, number);
}

int OpenFile(std::string_view name, OpenKind kind, FileNumber* number) {
  return Open(name, kind, PlanOf(kind).create_missing, number);
}

}  // namespace memory

const HostFileMethods& HostFiles() { return memory::kMethods; }


}  // namespace velkor::host
