// The archive where a host keeps none: the host in memory, and Windows
// (where --archive says it is not available).
#include "errors/error_numbers.h"
#include "platform/archive_file.h"

namespace velkor::host {

int OpenArchive(std::string_view, int64_t* length) {
  *length = 0;
  return kFeatureUnavailable;
}

int ReadArchiveAt(int64_t, char*, size_t, size_t* got) {
  *got = 0;
  return kBadFileNameOrNumber;
}

int AppendToArchive(const char*, size_t) { return kBadFileNameOrNumber; }

int CutArchiveBack(int64_t) { return kBadFileNameOrNumber; }

int SyncArchive() { return kBadFileNameOrNumber; }

void CloseArchive(bool) {}

}  // namespace velkor::host
