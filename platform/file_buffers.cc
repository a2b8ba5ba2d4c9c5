/*
 * Grows a read-ahead buffer when a larger one is asked for, never shrinking it.
 */
#include "platform/file_buffers.h"

#include <memory>
#include <new>

namespace velkor::host {

int ReserveBuffer(ReadAhead& buffer, size_t count) {
  if (count <= buffer.capacity) return kNoError;
  std::unique_ptr<char[]> larger(new (std::nothrow) char[count]);
  if (!larger) return kOutOfMemory;
  buffer.data = std::move(larger);
  buffer.capacity = count;
  // The old bytes are not carried over, so none count as buffered.
  buffer.length = 0;
  return kNoError;
}

}  // namespace velkor::host
