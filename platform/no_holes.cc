/*
 * Answers hole queries from the file's length alone and extends a file with ordinary block writes.
 */
#include "platform/no_holes.h"

#include <algorithm>

namespace velkor::host {

int FindDataWithoutHoles(FileNumber number, int64_t at, int64_t* data_start,
                         int64_t* data_end) {
  FileIdentity identity;
  int64_t length = 0;
  // An offset past the end is pulled back: 10 in a file of 4 bytes gives the empty range 4 to 4.
  if (int status = IdentifyOpenFile(number, &identity, &length)) return status;
  *data_start = std::min(at, length);
  *data_end = length;
  return 0;
}

int ExtendByWritingZeros(FileNumber number, int64_t count) {
  static const char kZeros[64 * 1024] = {};
  while (count > 0) {
    const int64_t step = std::min<int64_t>(count, static_cast<int64_t>(sizeof kZeros));
    if (int status = WriteBlock(number, kZeros, static_cast<size_t>(step))) return status;
    count -= step;
  }
  return 0;
}

}  // namespace velkor::host
