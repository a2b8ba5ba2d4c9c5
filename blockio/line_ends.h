#ifndef VELKOR_BLOCKIO_LINE_ENDS_H_
#define VELKOR_BLOCKIO_LINE_ENDS_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace velkor {

/// The CRs among the bytes of chunk `chunk` (bytes 64 * chunk to
/// 64 * chunk + 63) of a block of `size` bytes, one bit a byte, bit 0 for
/// the chunk's first byte; bytes past the block's end count as no CR.
/// A few vector compares find them, so that going from one short line to
/// the next is a bit search rather than a memchr call.
inline uint64_t CrBitsOfChunk(const char* data, size_t size, size_t chunk) {
  constexpr char kCr = 13;
  const size_t start = chunk * 64;
#if defined(__SSE2__)
  if (start + 64 <= size) {
    const __m128i cr = _mm_set1_epi8(kCr);
    auto crs = [&](size_t at) {
      __m128i bytes;
      std::memcpy(&bytes, data + at, 16);
      return static_cast<uint64_t>(static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, cr))));
    };
    return crs(start) | crs(start + 16) << 16 | crs(start + 32) << 32 |
           crs(start + 48) << 48;
  }
#endif
  uint64_t bits = 0;
  const size_t end = start + 64 < size ? start + 64 : size;
  for (size_t i = start; i < end; ++i)
    if (data[i] == kCr) bits |= uint64_t{1} << (i - start);
  return bits;
}

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_LINE_ENDS_H_
