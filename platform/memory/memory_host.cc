// Every seam of platform/ that the program's logic calls, in memory, but
// the files (memory_files.cc).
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
#include "platform/file_table.h"
#include "platform/files.h"
#include "platform/log_site.h"
#include "platform/memory/memory_state.h"
#include "platform/open_files.h"
#include "platform/process.h"
#include "platform/terminal.h"

namespace velkor::host {
namespace memory {

// Built on the first call. Reset assigns a new value to this same object, so a reference to it
// stays good for the whole run.
Host& TheHost() {
  static Host host;
  return host;
}

// Counts one call of `operation`, makes the changes a test planned for that call, and returns the
// planned error or kNoError. The changes come before the fault, so they happen even when the call
// then fails.
int Fails(Operation operation) {
  // The counting pass reads a long log's second piece on a thread of its
  // own.
  static std::mutex calls_mutex;
  // The mutex is not recursive: nothing called below may call Fails again.
  const std::lock_guard<std::mutex> lock(calls_mutex);
  Host& host = TheHost();
  const int call = ++host.calls[operation];
  // Appends come before moves, so bytes planned for the same call land in the file that still has
  // the name.
  for (const Append& append : host.appends[operation]) {
    if (append.nth != call) continue;
    if (File* file = FindFile(append.name)) file->bytes += append.bytes;
  }
  for (const Move& move : host.moves[operation]) {
    if (move.nth != call) continue;
    auto found = host.names.find(move.from);
    if (found == host.names.end()) continue;
    // Only the name moves; the bytes stay under their inode, where open handles still reach them.
    // With `to` empty the name just goes, and `fresh` puts a new file, with another identity,
    // under the old name.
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

// Takes a new inode even when the name exists: the name then denotes the new file, and the old one
// stays in `contents` for handles still open on it.
File* MakeFile(const std::string& name) {
  Host& host = TheHost();
  const uint64_t inode = host.next_inode++;
  host.names[name] = inode;
  File& file = host.contents[inode];
  file.inode = inode;
  return &file;
}

namespace {

class StringTarget : public ByteSink {
 public:
  // Keeps only the pointer, so the string must outlive the sink.
  explicit StringTarget(std::string* text) : text_(text) {}
  void Write(std::string_view bytes) override { text_->append(bytes); }

 private:
  std::string* text_;
};

}  // namespace

void Reset() {
  // Must come before the host is replaced: the open numbers refer to handles that the new Host
  // does not have.
  CloseAllFiles();
  TheHost() = Host{};
  // Every write reaches the files as it is made, so that WriteSizes and
  // ShortWriteAt see the program's own writes; a test of the gathering
  // sets a size of its own.
  SetWriteBehindBytes(0);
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

// `nth` counts from now, with 1 as the next call: after 3 reads, FailAt(kRead, 1, error) is stored
// as call 4.
void FailAt(Operation operation, int nth, int error) {
  TheHost().faults[operation].push_back(Fault{Calls(operation) + nth, error});
}

// Shares the kWrite count with FailAt. A fault planned for the same write wins, since Write
// returns it before it looks at the short writes.
void ShortWriteAt(int nth, size_t stored, int error) {
  TheHost().short_writes.push_back(ShortWrite{Calls(Operation::kWrite) + nth, stored, error});
}

// Unlike PutFile, keeps the inode, so the file's identity stays the same and open handles see the
// new bytes.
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

// Sets how many looks still find a writer on the old log. Replace uses them up one by one, and
// OpenHeld refuses while some are left.
void HoldOldLogFor(int looks) { TheHost().writer_looks = looks; }

// The record belongs to the inode, not the name, so the file must be there first. A negative
// `bytes` removes the record.
void SetHeldRecord(const std::string& name, int64_t bytes, bool after_cr) {
  Host& host = TheHost();
  auto found = host.names.find(name);
  if (found == host.names.end()) return;
  if (bytes < 0) {
    host.records.erase(found->second);
  } else {
    host.records[found->second] = CopiedPart{bytes, after_cr};
  }
}

int Calls(Operation operation) { return TheHost().calls[operation]; }

const std::vector<size_t>& WriteSizes() { return TheHost().write_sizes; }

void SetClock(const ClockReading& reading) { TheHost().clock = reading; }

const std::string& StandardOutputText() { return TheHost().out; }
const std::string& StandardErrorText() { return TheHost().err; }

}  // namespace memory

using memory::Host;
using memory::Operation;
using memory::TheHost;

namespace memory {
namespace {

// The log as PinLog found it and the temporary file beside it, by their
// names in the host's one directory.
class MemoryLogSite final : public LogSite {
 public:
  explicit MemoryLogSite(std::string name) : name_(std::move(name)) {}

  const std::string& RealName() const override { return name_; }

  int OpenLog(OpenKind kind, FileNumber* number) override {
    return Open(name_, kind, /*create=*/false, number);
  }

  int IdentifyLogEntry(FileIdentity* identity, int64_t* length) override {
    File* file = FindFile(name_);
    if (file == nullptr) return kFileNotFound;
    *identity = FileIdentity{1, file->inode};
    *length = static_cast<int64_t>(file->bytes.size());
    return kNoError;
  }

  // A log that is both read-only and held open reports the read-only refusal, which is tested
  // first.
  int CheckReplaceable() override {
    File* file = FindFile(name_);
    if (file == nullptr) return kFileNotFound;
    if (file->read_only) return kPathFileAccessError;
    if (HeldOpenByProgram(FileIdentity{1, file->inode})) return kFileAlreadyOpen;
    return kNoError;
  }

  // Does not wait: a test makes the log look busy with a fault on kWriterCheck.
  int CheckNoOtherWriter(int /*wait_seconds*/) override { return Fails(Operation::kWriterCheck); }

  int CreateTemp(std::string_view temp_name, FileNumber* number) override {
    *number = OpenFiles().LowestFree();
    if (int error = Fails(Operation::kCreateTemp)) return error;
    File* existing = FindFile(temp_name);
    if (existing != nullptr && existing->read_only) return kPathFileAccessError;
    // Must come before the erase below, which would otherwise take away the log's own name.
    if (temp_name == name_) return kPathFileAccessError;
    // Without this, Open would find the earlier file and kExtend would write after its old bytes.
    // With the name gone, Open makes an empty file with a new identity.
    TheHost().names.erase(std::string(temp_name));
    temp_name_ = std::string(temp_name);
    return Open(temp_name, OpenKind::kExtend, /*create=*/true, number);
  }

  int OpenTemp(OpenKind kind, FileNumber* number) override {
    *number = OpenFiles().LowestFree();
    if (temp_name_.empty()) return kBadFileNameOrNumber;
    return Open(temp_name_, kind, /*create=*/false, number);
  }

  int RemoveTemp() override {
    if (temp_name_.empty() || FindFile(temp_name_) == nullptr) return kFileNotFound;
    TheHost().names.erase(temp_name_);
    temp_name_.clear();
    return kNoError;
  }

  int AdoptOwnerAndMode(FileNumber number) override {
    if (OpenFiles().Find(number) == nullptr) return kBadFileNameOrNumber;
    return Fails(Operation::kAdoptOwner);
  }

  // Refuses only before the names change, then follows the old log for at most `wait_seconds`
  // looks, which stand for seconds. With writer_looks at 2 and wait_seconds at 5, looks 0 and 1
  // find a writer, look 2 finds none and the held name goes; copy_late has run 5 times by then.
  // With wait_seconds at 1 the loop ends at look 1, and the old log stays held.
  int Replace(FileNumber out, FileNumber old_log, const std::function<CopiedPart()>& copy_late,
              int wait_seconds, bool* old_log_held) override {
    *old_log_held = false;
    if (OpenFiles().Find(out) == nullptr || OpenFiles().Find(old_log) == nullptr)
      return kBadFileNameOrNumber;
    if (int error = Fails(Operation::kSync)) return error;
    if (int error = Fails(Operation::kReplace)) return error;
    Host& host = TheHost();
    if (temp_name_.empty() || FindFile(temp_name_) == nullptr) return kFileNotFound;
    const std::string held = HeldName();
    if (FindFile(held) != nullptr) return kPermissionDenied;
    // The last point at which a refusal leaves the names as they were.
    if (copy_late().stopped) return kDeviceIoError;
    // The old log stays readable through its open number, and named while
    // it is followed.
    host.names[held] = host.names[name_];
    // The held name has to be set first: this assignment overwrites the only name that led to the
    // old log's inode.
    host.names[name_] = host.names[temp_name_];
    host.names.erase(temp_name_);
    temp_name_.clear();
    bool gone = false;
    for (int look = 0;; ++look) {
      if (copy_late().stopped) break;
      if (host.writer_looks <= 0) {
        gone = true;
        break;
      }
      if (look >= wait_seconds) break;
      --host.writer_looks;
      // Called for its side effects, its result being dropped: an append planned for kFollowLook
      // reaches the old log here, and the next copy_late picks it up.
      Fails(Operation::kFollowLook);
    }
    CopiedPart part = copy_late();
    // A stopped copy may have left bytes behind, so the old log is kept even when no writer is
    // left.
    if (part.stopped) gone = false;
    part.stopped = false;
    if (gone) {
      host.names.erase(held);
    } else {
      // Stored under the old log's inode, where OpenHeld looks it up.
      host.records[host.names[held]] = part;
      *old_log_held = true;
    }
    return kNoError;
  }

  int OpenHeld(FileNumber* number, CopiedPart* copied) override {
    Host& host = TheHost();
    *number = OpenFiles().LowestFree();
    const std::string held = HeldName();
    auto found = host.names.find(held);
    if (found == host.names.end()) return kFileNotFound;
    if (host.writer_looks > 0) return kPermissionDenied;
    auto record = host.records.find(found->second);
    if (record == host.records.end()) return kPermissionDenied;
    if (int error = Open(held, OpenKind::kTextRead, /*create=*/false, number)) return error;
    *copied = record->second;
    // The file was just opened at position 0, so the relative move lands on the first byte not
    // copied: a record of 120 bytes makes the next read start at offset 120.
    return MovePosition(*number, copied->bytes);
  }

  int RecordHeldCopy(FileNumber number, const CopiedPart& copied) override {
    FileSlot* slot = OpenFiles().Find(number);
    if (slot == nullptr) return kBadFileNameOrNumber;
    // Goes by the open file's inode and replaces the record that Replace or SetHeldRecord left.
    TheHost().records[slot->identity.inode] = copied;
    return kNoError;
  }

  int RemoveHeld() override {
    Host& host = TheHost();
    auto found = host.names.find(HeldName());
    if (found == host.names.end()) return kFileNotFound;
    // The record goes first, because erasing the name makes `found` invalid.
    host.records.erase(found->second);
    host.names.erase(found);
    return kNoError;
  }

 private:
  std::string HeldName() const { return name_ + ".held"; }

  std::string name_;
  std::string temp_name_;  // empty until CreateTemp
};

}  // namespace
}  // namespace memory

int PinLog(std::string_view name, std::unique_ptr<LogSite>* site) {
  // Emptied before the lookup, so that a refusal leaves no earlier site behind.
  site->reset();
  if (memory::FindFile(name) == nullptr) return kFileNotFound;
  *site = std::make_unique<memory::MemoryLogSite>(std::string(name));
  return kNoError;
}

// Checks only that the number is open. Writers on the old log are played by writer_looks inside
// Replace.
int CheckNoOtherWriter(FileNumber number) {
  return OpenFiles().Find(number) == nullptr ? kBadFileNameOrNumber : kNoError;
}

// The clock stands still until a test calls SetClock.
ClockReading ReadClock() { return TheHost().clock; }

// Its failures have no host code: the program's numbers are all it gives.
std::string HostCodeWords(int64_t) { return ""; }

void PrepareProcess() {}

StandardOutput OpenStandardOutput() {
  StandardOutput output;
  // The sink appends to the same string as WriteToStandardOutput, without a buffer, so text from
  // both stands in the order it was written.
  output.sink = std::make_unique<memory::StringTarget>(&TheHost().out);
  return output;
}

void WriteToStandardOutput(std::string_view text) { TheHost().out.append(text); }

void WriteToStandardError(std::string_view text) { TheHost().err.append(text); }

// The time the archive's name is filled in from (its archive is
// archive_unavailable.cc).
std::tm LocalTimeNow() { return std::tm{}; }

}  // namespace velkor::host
