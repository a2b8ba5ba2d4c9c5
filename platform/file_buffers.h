#ifndef VELKOR_PLATFORM_FILE_BUFFERS_H_
#define VELKOR_PLATFORM_FILE_BUFFERS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/error_numbers.h"
#include "platform/file_table.h"

// The open-file layer's buffer code (platform/open_files.cc): the gathering
// of small writes, and where an append open starts. The caller hands in
// the host's read and write calls.
namespace velkor::host {

/// An append open starts at the first Ctrl-Z among the file's last bytes.
constexpr unsigned char kCtrlZ = 26;
constexpr int64_t kCtrlZWindow = 128;

/// Where an append open of a file of `length` bytes starts: at its end, or
/// at the first Ctrl-Z among its last 128 bytes, which `read_at(into,
/// count, offset, &got)` reads.
template <typename ReadAt>
int AppendPosition(int64_t length, ReadAt read_at, int64_t* position) {
  *position = length;
  const int64_t window = std::min(length, kCtrlZWindow);
  if (window == 0) return kNoError;
  char tail[kCtrlZWindow];
  int64_t got = 0;
  if (int status = read_at(tail, static_cast<size_t>(window), length - window, &got))
    return status;
  for (int64_t i = 0; i < got; ++i) {
    if (static_cast<unsigned char>(tail[i]) == kCtrlZ) {
      *position = length - window + i;
      break;
    }
  }
  return kNoError;
}

/// Hands the bytes gathered in `behind` to `write_through(data, count)`,
/// which returns 0 or an error number.
template <typename WriteThrough>
int FlushGathered(WriteBehind& behind, WriteThrough write_through) {
  if (behind.used == 0) return kNoError;
  const size_t used = behind.used;
  behind.used = 0;
  return write_through(behind.data.get(), used);
}

/// A write of `count` bytes, gathered in `behind` (each write to the host
/// costs far more than its bytes do): a full buffer goes to
/// `write_through`. A write of half the buffer or more goes straight
/// through when it finds the buffer empty, or when it does not fit beside
/// what is gathered (after that): copying it would cost more than the call
/// it saves. Without a buffer every write goes straight through.
template <typename WriteThrough>
int GatherWrite(WriteBehind& behind, const char* data, size_t count,
                WriteThrough write_through) {
  if (behind.capacity == 0) return write_through(data, count);
  const bool large = count >= behind.capacity / 2;
  if (behind.used == 0 && large) return write_through(data, count);
  if (behind.used + count > behind.capacity) {
    if (int status = FlushGathered(behind, write_through)) return status;
    if (large) return write_through(data, count);
  }
  std::memcpy(behind.data.get() + behind.used, data, count);
  behind.used += count;
  return kNoError;
}

}  // namespace velkor::host

#endif  // VELKOR_PLATFORM_FILE_BUFFERS_H_
