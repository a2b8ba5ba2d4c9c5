/*
 * Maps file numbers, counted from 1, to owned slots: Take fills one, Find lends it and Release
 * empties it for reuse.
 */
#include "platform/file_table.h"

#include <utility>

#include "errors/error_numbers.h"

namespace velkor::host {

FileNumber FileTable::LowestFree() const {
  for (size_t i = 0; i < kSlots; ++i) {
    if (!slots_[i]) return static_cast<FileNumber>(i + 1);
  }
  return 0;
}

FileSlot* FileTable::Find(FileNumber number) {
  if (number < 1 || number > kMaxFileNumber) return nullptr;
  return slots_[number - 1].get();
}

void FileTable::Take(FileNumber number, FileSlot slot) {
  // The range is the caller's to keep: 1 to kMaxFileNumber, never the 0 of a full table.
  slots_[number - 1] = std::make_unique<FileSlot>(std::move(slot));
}

std::unique_ptr<FileSlot> FileTable::Release(FileNumber number) {
  if (number < 1 || number > kMaxFileNumber) return nullptr;
  // The move leaves null behind, so LowestFree can offer the number again.
  return std::move(slots_[number - 1]);
}

FileTable& OpenFiles() {
  static FileTable table;
  return table;
}

// On kBadFileMode *slot still points to the open file.
int FindReadable(FileNumber number, FileSlot** slot) {
  *slot = OpenFiles().Find(number);
  if (*slot == nullptr) return kBadFileNameOrNumber;
  if (!OpensForReading((*slot)->kind)) return kBadFileMode;
  return kNoError;
}

}  // namespace velkor::host
