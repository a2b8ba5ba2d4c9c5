#ifndef VELKOR_PLATFORM_FILE_BUFFERS_H_
#define VELKOR_PLATFORM_FILE_BUFFERS_H_

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "errors/error_numbers.h"
#include "platform/file_table.h"

// What every host does the same way around its reads and writes: the
// read-ahead of the line reader's open, the gathering of small writes, and
// where an append open starts. The host hands in its own read and write
// calls.
namespace velkor::host {

/// Bytes a shared-read open reads ahead in one request.
constexpr size_t kReadAheadBytes = 256 * 1024;

/// Bytes before the position that a refill of the read-ahead keeps: the
/// line reader steps back over the unfinished line at the end of a block.
constexpr int64_t kReadBehindBytes = 16 * 1024;

/// An append open starts at the first Ctrl-Z among the file's last bytes.
constexpr unsigned char kCtrlZ = 26;
constexpr int64_t kCtrlZWindow = 128;

/// Makes `buffer` hold at least `count` bytes; what it held is dropped.
/// Grows only, so memory stays at the largest request. 7 when there is no
/// memory for it.
int ReserveBuffer(ReadAhead& buffer, size_t count);

/// Serves a read of `count` bytes at `ahead.position` from the read-ahead
/// buffer, refilling it first when the bytes are not all in it. `fill(into,
/// count, offset, &filled)` reads up to `count` bytes at `offset` (fewer
/// only at the end of the file) and returns 0 or an error number.
template <typename Fill>
int ServeReadAhead(ReadAhead& ahead, int32_t count, const char** data,
                   int32_t* got, Fill fill) {
  const int64_t position = ahead.position;
  const bool held = position >= ahead.start &&
                    position + count <= ahead.start + ahead.length;
  if (!held) {
    if (int status = ReserveBuffer(ahead, static_cast<size_t>(count)))
      return status;
    const int64_t behind = std::min<int64_t>(
        {position, kReadBehindBytes,
         static_cast<int64_t>(ahead.capacity) - count});
    ahead.start = position - behind;
    ahead.length = 0;
    int64_t filled = 0;
    if (int status = fill(ahead.data.get(), ahead.capacity, ahead.start, &filled))
      return status;
    ahead.length = filled;
  }
  const int64_t available =
      std::max<int64_t>(0, ahead.start + ahead.length - position);
  *got = static_cast<int32_t>(std::min<int64_t>(count, available));
  *data = ahead.data.get() + (position - ahead.start);
  ahead.position += *got;
  return kNoError;
}

/// A read of up to `count` bytes at `ahead.position` into the caller's
/// `into`, past the read-ahead buffer: `read_at` as ServeReadAhead's `fill`
/// takes it. Moves the position on by the bytes read.
template <typename ReadAt>
int ReadPastReadAhead(ReadAhead& ahead, char* into, size_t count, size_t* got,
                      ReadAt read_at) {
  int64_t filled = 0;
  if (int status = read_at(into, count, ahead.position, &filled)) return status;
  ahead.position += filled;
  *got = static_cast<size_t>(filled);
  return kNoError;
}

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
