// Every seam of platform/ that the program's logic calls, in memory.
#include "platform/memory/memory_host.h"

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "errors/error_numbers.h"
#include "platform/archive_file.h"
#include "platform/byte_sink.h"
#include "platform/failure_reason.h"
#include "platform/file_buffers.h"
#include "platform/file_table.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "platform/no_holes.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace velkor::host {
namespace memory {
namespace {

struct File {
  std::string bytes;
  bool read_only = false;
  uint64_t inode = 0;
};

struct Fault {
  int nth = 0;
  int error = 0;
};

struct ShortWrite {
  int nth = 0;
  size_t stored = 0;
  int error = 0;
};

struct Append {
  int nth = 0;
  std::string name;
  std::string bytes;
};

struct Move {
  int nth = 0;
  std::string from;
  std::string to;
  std::optional<std::string> fresh;
};

struct Host {
  // Names lead to files; a file that lost its name lives on for the
  // numbers still open on it, as on a disk.
  std::map<std::string, uint64_t> names;
  std::map<uint64_t, File> contents;
  uint64_t next_inode = 1;
  std::map<Operation, std::vector<Fault>> faults;
  std::map<Operation, std::vector<Append>> appends;
  std::map<Operation, std::vector<Move>> moves;
  std::vector<ShortWrite> short_writes;
  std::vector<size_t> write_sizes;
  std::map<Operation, int> calls;
  ClockReading clock{12, 0, 0, 0};
  std::string out;
  std::string err;
  std::string log_name[2];  // pinned
  std::string temp_name;
};

Host& TheHost() {
  static Host host;
  return host;
}

File* FindFile(std::string_view name);
File* MakeFile(const std::string& name);

// Counts a call of `operation`, makes the appends and moves due at it, and
// gives the error number it is to fail with, or 0.
int Fails(Operation operation) {
  // The counting pass reads a long log's second piece on a thread of its
  // own.
  static std::mutex calls_mutex;
  const std::lock_guard<std::mutex> lock(calls_mutex);
  Host& host = TheHost();
  const int call = ++host.calls[operation];
  for (const Append& append : host.appends[operation]) {
    if (append.nth != call) continue;
    if (File* file = FindFile(append.name)) file->bytes += append.bytes;
  }
  for (const Move& move : host.moves[operation]) {
    if (move.nth != call) continue;
    auto found = host.names.find(move.from);
    if (found == host.names.end()) continue;
    const uint64_t inode = found->second;
    host.names.erase(found);
    if (!move.to.empty()) host.names[move.to] = inode;
    if (move.fresh) MakeFile(move.from)->bytes = *move.fresh;
  }
  for (const Fault& fault : host.faults[operation]) {
    if (fault.nth == call) return fault.error;
  }
  return kNoError;
}

File* FindFile(std::string_view name) {
  Host& host = TheHost();
  auto found = host.names.find(std::string(name));
  return found == host.names.end() ? nullptr : &host.contents[found->second];
}

File* FileOf(const FileSlot& slot) {
  auto found = TheHost().contents.find(static_cast<uint64_t>(slot.handle));
  return found == TheHost().contents.end() ? nullptr : &found->second;
}

File* MakeFile(const std::string& name) {
  Host& host = TheHost();
  const uint64_t inode = host.next_inode++;
  host.names[name] = inode;
  File& file = host.contents[inode];
  file.inode = inode;
  return &file;
}

// Where an open slot writes next.
int64_t& WritePosition(FileSlot& slot) { return slot.read_ahead.start; }

int Open(std::string_view name, OpenKind kind, bool create, FileNumber* number) {
  FileTable& table = OpenFiles();
  *number = table.LowestFree();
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
  FileSlot slot;
  slot.handle = static_cast<intptr_t>(file->inode);
  slot.kind = kind;
  slot.identity = FileIdentity{1, file->inode};
  const int64_t length = static_cast<int64_t>(file->bytes.size());
  if (kind == OpenKind::kWriteTruncate) file->bytes.clear();
  if (kind == OpenKind::kExtend) WritePosition(slot) = length;
  if (kind == OpenKind::kAppend) {
    const std::string& bytes = file->bytes;
    AppendPosition(
        length,
        [&bytes](char* into, size_t count, int64_t offset, int64_t* got) {
          *got = static_cast<int64_t>(bytes.copy(into, count, static_cast<size_t>(offset)));
          return static_cast<int>(kNoError);
        },
        &WritePosition(slot));
  }
  table.Take(*number, std::move(slot));
  return kNoError;
}

class StringTarget : public ByteSink {
 public:
  explicit StringTarget(std::string* text) : text_(text) {}
  void Write(std::string_view bytes) override { text_->append(bytes); }

 private:
  std::string* text_;
};

}  // namespace

void Reset() {
  CloseAllFiles();
  TheHost() = Host{};
}

void PutFile(const std::string& name, const std::string& bytes, bool read_only) {
  File* file = MakeFile(name);
  file->bytes = bytes;
  file->read_only = read_only;
}

std::string FileBytes(const std::string& name) {
  File* file = FindFile(name);
  return file == nullptr ? "" : file->bytes;
}

std::vector<std::string> Names() {
  std::vector<std::string> names;
  for (const auto& entry : TheHost().names) names.push_back(entry.first);
  return names;
}

void FailAt(Operation operation, int nth, int error) {
  TheHost().faults[operation].push_back(Fault{Calls(operation) + nth, error});
}

void ShortWriteAt(int nth, size_t stored, int error) {
  TheHost().short_writes.push_back(ShortWrite{Calls(Operation::kWrite) + nth, stored, error});
}

void RewriteFile(const std::string& name, const std::string& bytes) {
  if (File* file = FindFile(name)) file->bytes = bytes;
}

void AppendAt(Operation operation, int nth, const std::string& name,
              const std::string& bytes) {
  TheHost().appends[operation].push_back(
      Append{Calls(operation) + nth, name, bytes});
}

void MoveAt(Operation operation, int nth, const std::string& from, const std::string& to,
            std::optional<std::string> fresh) {
  TheHost().moves[operation].push_back(
      Move{Calls(operation) + nth, from, to, std::move(fresh)});
}

int Calls(Operation operation) { return TheHost().calls[operation]; }

const std::vector<size_t>& WriteSizes() { return TheHost().write_sizes; }

void SetClock(const ClockReading& reading) { TheHost().clock = reading; }

const std::string& StandardOutputText() { return TheHost().out; }
const std::string& StandardErrorText() { return TheHost().err; }

}  // namespace memory

using memory::FileOf;
using memory::Host;
using memory::Operation;
using memory::TheHost;

int OpenForTextRead(std::string_view name, FileNumber* number) {
  return memory::Open(name, OpenKind::kTextRead, false, number);
}

int OpenForSharedRead(std::string_view name, FileNumber* number) {
  return memory::Open(name, OpenKind::kSharedRead, true, number);
}

int OpenForWriteTruncate(std::string_view name, FileNumber* number) {
  return memory::Open(name, OpenKind::kWriteTruncate, true, number);
}

int OpenForAppend(std::string_view name, FileNumber* number) {
  return memory::Open(name, OpenKind::kAppend, true, number);
}

int OpenForExtend(std::string_view name, FileNumber* number) {
  return memory::Open(name, OpenKind::kExtend, false, number);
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
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int error = memory::Fails(Operation::kRead)) return error;
  memory::File* file = FileOf(*slot);
  ReadAhead& buffer = slot->read_ahead;
  if (int status = ReserveBuffer(buffer, static_cast<size_t>(count))) return status;
  const std::string& bytes = file == nullptr ? std::string() : file->bytes;
  const size_t from = std::min(bytes.size(), static_cast<size_t>(buffer.position));
  const size_t n = bytes.copy(buffer.data.get(), static_cast<size_t>(count), from);
  buffer.position += static_cast<int64_t>(n);
  *data = buffer.data.get();
  *got = static_cast<int32_t>(n);
  return kNoError;
}

int ReadBlockInto(FileNumber number, char* into, size_t count, size_t* got) {
  *got = 0;
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (int error = memory::Fails(Operation::kRead)) return error;
  memory::File* file = FileOf(*slot);
  int64_t& position = slot->read_ahead.position;
  const std::string& bytes = file == nullptr ? std::string() : file->bytes;
  const size_t from = std::min(bytes.size(), static_cast<size_t>(position));
  *got = bytes.copy(into, count, from);
  position += static_cast<int64_t>(*got);
  return kNoError;
}

int AdviseWillRead(FileNumber number, int64_t, int64_t) {
  return OpenFiles().Find(number) == nullptr ? kBadFileNameOrNumber : kNoError;
}

int MovePosition(FileNumber number, int64_t delta) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (delta < -slot->read_ahead.position) return kBadRecordNumber;
  slot->read_ahead.position += delta;
  return kNoError;
}

int WriteBlock(FileNumber number, const char* data, size_t count) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForWriting(slot->kind)) return kBadFileMode;
  TheHost().write_sizes.push_back(count);
  if (int error = memory::Fails(Operation::kWrite)) return error;
  memory::File* file = FileOf(*slot);
  if (file == nullptr) return kNoError;
  int status = kNoError;
  for (const memory::ShortWrite& short_write : TheHost().short_writes) {
    if (short_write.nth == Calls(Operation::kWrite)) {
      count = std::min(count, short_write.stored);
      status = short_write.error;
    }
  }
  int64_t& position = memory::WritePosition(*slot);
  if (slot->kind == OpenKind::kExtend) position = static_cast<int64_t>(file->bytes.size());
  if (file->bytes.size() < static_cast<size_t>(position)) file->bytes.resize(static_cast<size_t>(position));
  file->bytes.replace(static_cast<size_t>(position), count, data, count);
  position += static_cast<int64_t>(count);
  if (status == kDiskFull) OpenFiles().Release(number);
  return status;
}

int SyncFile(FileNumber number) {
  if (OpenFiles().Find(number) == nullptr) return kBadFileNameOrNumber;
  return memory::Fails(Operation::kSync);
}

int CloseFile(FileNumber number) {
  OpenFiles().Release(number);
  return kNoError;
}

void CloseAllFiles() {
  std::vector<FileNumber> open;
  OpenFiles().ForEachOpen([&](FileNumber number) { open.push_back(number); });
  for (FileNumber number : open) CloseFile(number);
}

int DeleteFiles(std::string_view name) {
  if (int status = CheckDeletable(name)) return status;
  TheHost().names.erase(std::string(name));
  return kNoError;
}

int CheckDeletable(std::string_view name) {
  memory::File* file = memory::FindFile(name);
  if (file == nullptr) return kFileNotFound;
  if (file->read_only) return kPathFileAccessError;
  if (OpenFiles().Holds(FileIdentity{1, file->inode}, [](OpenKind) { return true; }))
    return kFileAlreadyOpen;
  return kNoError;
}

int IdentifyFile(std::string_view name, FileIdentity* identity, int64_t* length) {
  memory::File* file = memory::FindFile(name);
  if (file == nullptr) return kFileNotFound;
  *identity = FileIdentity{1, file->inode};
  *length = static_cast<int64_t>(file->bytes.size());
  return kNoError;
}

int IdentifyOpenFile(FileNumber number, FileIdentity* identity, int64_t* length) {
  FileSlot* slot = OpenFiles().Find(number);
  if (slot == nullptr) return kBadFileNameOrNumber;
  memory::File* file = FileOf(*slot);
  *identity = slot->identity;
  *length = file == nullptr ? 0 : static_cast<int64_t>(file->bytes.size());
  return kNoError;
}

int PinLog(std::string_view name, std::string* real_name) {
  if (memory::FindFile(name) == nullptr) return kFileNotFound;
  *real_name = std::string(name);
  TheHost().log_name[0] = TheHost().log_name[1] = std::string(name);
  return kNoError;
}

int CreateTempFile(std::string_view temp_name, FileNumber* number) {
  *number = OpenFiles().LowestFree();
  if (int error = memory::Fails(Operation::kCreateTemp)) return error;
  memory::File* existing = memory::FindFile(temp_name);
  if (existing != nullptr && existing->read_only) return kPathFileAccessError;
  if (std::string(temp_name) == TheHost().log_name[0]) return kPathFileAccessError;
  TheHost().names.erase(std::string(temp_name));
  TheHost().temp_name = std::string(temp_name);
  return OpenForWriteTruncate(temp_name, number);
}

int RemoveTempFile() {
  Host& host = TheHost();
  if (host.temp_name.empty() || memory::FindFile(host.temp_name) == nullptr)
    return kFileNotFound;
  host.names.erase(host.temp_name);
  host.temp_name.clear();
  return kNoError;
}

int CheckLogHasNoOtherWriter() { return memory::Fails(Operation::kWriterCheck); }

int CheckNoOtherWriter(FileNumber number) {
  return OpenFiles().Find(number) == nullptr ? kBadFileNameOrNumber : kNoError;
}

int AdoptLogOwnerAndMode(FileNumber number) {
  if (OpenFiles().Find(number) == nullptr) return kBadFileNameOrNumber;
  return memory::Fails(Operation::kAdoptOwner);
}

int ReplaceLogBy(FileNumber out, FileNumber old_log,
                 const std::function<void()>& copy_late) {
  if (OpenFiles().Find(out) == nullptr || OpenFiles().Find(old_log) == nullptr)
    return kBadFileNameOrNumber;
  if (int error = memory::Fails(Operation::kSync)) return error;
  if (int error = memory::Fails(Operation::kReplace)) return error;
  Host& host = TheHost();
  if (memory::FindFile(host.temp_name) == nullptr) return kFileNotFound;
  // The old log stays readable through its open number.
  host.names[host.log_name[0]] = host.names[host.temp_name];
  host.names.erase(host.temp_name);
  copy_late();
  copy_late();
  return kNoError;
}

ClockReading ReadClock() { return TheHost().clock; }

// Its failures have no host code: the program's numbers are all it gives.
std::string HostCodeWords(int64_t) { return ""; }

void PrepareProcess() {}

StandardOutput OpenStandardOutput() {
  StandardOutput output;
  output.sink = std::make_unique<memory::StringTarget>(&TheHost().out);
  return output;
}

void WriteToStandardOutput(std::string_view text) { TheHost().out.append(text); }

void WriteToStandardError(std::string_view text) { TheHost().err.append(text); }

// Its files have no holes that the program could find or make.
int FindData(FileNumber number, int64_t at, int64_t* data_start, int64_t* data_end) {
  return FindDataWithoutHoles(number, at, data_start, data_end);
}

int ExtendWithZeros(FileNumber number, int64_t count) {
  return ExtendByWritingZeros(number, count);
}

// The time the archive's name is filled in from (its archive is
// archive_unavailable.cc).
std::tm LocalTimeNow() { return std::tm{}; }

}  // namespace velkor::host
