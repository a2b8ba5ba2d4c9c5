#ifndef VELKOR_PLATFORM_FILE_TABLE_H_
#define VELKOR_PLATFORM_FILE_TABLE_H_

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/files.h"

// The program's open files, by file number. Host-neutral: a slot holds the
// host's native handle (a descriptor on POSIX) and what the open-file layer
// (platform/open_files.h) needs to know about the open; the host does the
// system calls.
namespace velkor::host {

/// How a file number was opened; decides what may be done through it.
enum class OpenKind : uint8_t {
  kTextRead,    // read only, the existence check
  kSharedRead,  // read only, the line reader's, at a position of its own
  kAppend,      // read and write, small writes gathered
  kExtend,      // write only, at the end (the freshly made temporary file too)
};

/// True for the kinds that may write to the file.
constexpr bool OpensForWriting(OpenKind kind) {
  return kind == OpenKind::kAppend || kind == OpenKind::kExtend;
}

/// True for the kinds that may read the file.
constexpr bool OpensForReading(OpenKind kind) { return kind != OpenKind::kExtend; }

/// Bytes written to an append open that have not reached the file yet:
/// small writes are gathered and handed to the host in large ones.
struct WriteBehind {
  std::unique_ptr<char[]> data;
  size_t capacity = 0;  // 0: every write goes straight to the file
  size_t used = 0;
};

/// One open file.
struct FileSlot {
  intptr_t handle = -1;
  OpenKind kind = OpenKind::kTextRead;
  FileIdentity identity;
  /// The position of the next read of kSharedRead, which reads at it
  /// rather than at the handle's own position.
  int64_t position = 0;
  WriteBehind write_behind;
};

/// File numbers 1 to kMaxFileNumber. Every open takes the lowest free one.
class FileTable {
 public:
  static constexpr FileNumber kMaxFileNumber = 255;

  /// The lowest number no open file uses, or 0 when all are in use.
  FileNumber LowestFree() const;

  /// The slot of an open number, or nullptr when the number is not open
  /// (also for numbers outside 1 to kMaxFileNumber).
  FileSlot* Find(FileNumber number);

  /// Marks `number` (which must be free) as open with `slot`.
  void Take(FileNumber number, FileSlot slot);

  /// Frees the number and hands back its slot so the caller can close the
  /// handle. A number that is not open gives nullptr.
  std::unique_ptr<FileSlot> Release(FileNumber number);

  /// Whether any open file has `identity` and is opened in a way that
  /// `matches` accepts.
  template <typename KindPredicate>
  bool Holds(const FileIdentity& identity, KindPredicate matches) const {
    for (const auto& slot : slots_) {
      if (slot && slot->identity == identity && matches(slot->kind))
        return true;
    }
    return false;
  }

  /// The numbers currently open, lowest first; calls `visit(number)`.
  template <typename Visitor>
  void ForEachOpen(Visitor visit) const {
    for (size_t i = 0; i < kSlots; ++i) {
      if (slots_[i]) visit(static_cast<FileNumber>(i + 1));
    }
  }

 private:
  static constexpr size_t kSlots = kMaxFileNumber;
  std::unique_ptr<FileSlot> slots_[kSlots];
};

/// The program's one table of open files.
FileTable& OpenFiles();

/// The slot of an open number that may be read: *slot gets it and 0 comes
/// back, else 52 (not open) or 54 (opened to write only).
int FindReadable(FileNumber number, FileSlot** slot);

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FILE_TABLE_H_
