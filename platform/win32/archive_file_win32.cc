// The archive on Windows: not available here (--archive says so).
#include "platform/archive_file.h"

#include <time.h>

#include "errors/error_numbers.h"

namespace velkor::host {

std::tm LocalTimeNow() {
  std::tm local{};
  const time_t now = time(nullptr);
  localtime_s(&local, &now);
  return local;
}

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
