#ifndef VELKOR_BLOCKIO_LINE_ENDS_H_
#define VELKOR_BLOCKIO_LINE_ENDS_H_

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

// SSE2 is part of every x86-64 processor, whichever compiler builds it.
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <emmintrin.h>
#define VELKOR_HAS_SSE2 1
#endif
#include "blockio/neon_bits.h"

namespace velkor {

constexpr char kCr = 13;
constexpr char kLf = 10;
constexpr char kCtrlZ = 26;

/// How a line of the log ended. A line ends at a CR (the byte after it is
/// skipped, whatever it is) or at an LF that no CR stands before. kNone
/// marks a piece of a line longer than a block: the line goes on after it.
enum class LineEnd : uint8_t { kNone, kCr, kLf };

/// The bytes a line end is written back as: CR LF after a line that ended
/// at a CR, LF alone after one that ended at a lone LF, nothing after a
/// piece.
inline std::string_view LineEndBytes(LineEnd end) {
  static constexpr char kCrLf[] = {kCr, kLf};
  switch (end) {
    case LineEnd::kCr: return std::string_view(kCrLf, 2);
    case LineEnd::kLf: return std::string_view(kCrLf + 1, 1);
    case LineEnd::kNone: break;
  }
  return std::string_view(kCrLf, 0);  // never null: it goes to memcpy
}

/// Whether a byte may be a line end: CR (13) and LF (10) are two of the
/// eight bytes 8 to 15, which one OR and one compare find at once; the
/// other six (a tab, say) are told apart by a look at the byte itself.
constexpr bool MayEndLine(char byte) { return (byte | 7) == 15; }

/// LineEndBitsOfChunk for the last, short chunk of a block.
[[gnu::noinline]] inline uint64_t LineEndBitsOfShortChunk(const char* data, size_t start,
                                                          size_t end) {
  uint64_t bits = 0;
  for (size_t i = start; i < end; ++i)
    if (MayEndLine(data[i])) bits |= uint64_t{1} << (i - start);
  return bits;
}

#if VELKOR_NEON
/// LineEndBitsOfShortChunk of the 64 bytes at `p`, with NEON.
VELKOR_NEON_TARGET inline uint64_t NeonLineEndBits(const char* p) {
  const uint8x16_t seven = vdupq_n_u8(7);
  const uint8x16_t fifteen = vdupq_n_u8(15);
  uint8x16_t found[4];
  for (int part = 0; part < 4; ++part)
    found[part] = vceqq_u8(vorrq_u8(NeonLoad(p + 16 * part), seven), fifteen);
  return NeonBits(found[0], found[1], found[2], found[3]);
}
#endif

#if VELKOR_NEON_AT_RUN_TIME
/// LineEndBitsOfShortChunk of the 64 bytes at `p`, with NEON where the
/// processor has it (chosen once).
uint64_t LineEndBitsOfWholeChunk(const char* p);
#endif

/// The bytes 8 to 15 (among them every CR and LF) among the bytes of
/// chunk `chunk` (bytes 64 * chunk to 64 * chunk + 63) of a block of
/// `size` bytes, one bit a byte, bit 0 for the chunk's first byte; bytes
/// past the block's end count as none. A few vector steps find them, so
/// that going from one short line to the next is a bit search rather than
/// a memchr call. Always inlined: it runs once for every 64 bytes of the
/// log.
[[gnu::always_inline]] inline uint64_t LineEndBitsOfChunk(const char* data, size_t size,
                                                          size_t chunk) {
  const size_t start = chunk * 64;
#if defined(VELKOR_HAS_SSE2)
  if (start + 64 <= size) {
    const __m128i seven = _mm_set1_epi8(7);
    const __m128i fifteen = _mm_set1_epi8(15);
    auto mask = [&](size_t at) {
      __m128i bytes;
      std::memcpy(&bytes, data + at, 16);
      return static_cast<uint64_t>(static_cast<uint32_t>(
          _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_or_si128(bytes, seven), fifteen))));
    };
    return mask(start) | mask(start + 16) << 16 | mask(start + 32) << 32 | mask(start + 48) << 48;
  }
#elif VELKOR_NEON && !VELKOR_NEON_AT_RUN_TIME
  if (start + 64 <= size) return NeonLineEndBits(data + start);
#elif VELKOR_NEON_AT_RUN_TIME
  if (start + 64 <= size) return LineEndBitsOfWholeChunk(data + start);
#endif
  return LineEndBitsOfShortChunk(data, start, start + 64 < size ? start + 64 : size);
}

/// The vector steps LineEndBitsOfChunk takes: "sse2", "neon", or "plain"
/// (byte by byte).
inline const char* LineEndSteps() {
#if defined(VELKOR_HAS_SSE2)
  return "sse2";
#elif VELKOR_NEON
  return HasNeon() ? "neon" : "plain";
#else
  return "plain";
#endif
}

/// The first line end at or after `from` in the block of `size` bytes, or
/// `size` when there is none: a CR, or an LF that no CR stands before.
/// `prev_cr` tells whether the byte before `from` (perhaps in an earlier
/// block) is a CR; `from` is the start of a line, so that is the only place
/// where a CR can stand before an LF that is found.
inline size_t FindLineEnd(const char* data, size_t size, size_t from,
                          bool prev_cr) {
  if (from >= size) return size;
  size_t chunk = from / 64;
  uint64_t bits = LineEndBitsOfChunk(data, size, chunk) & (~uint64_t{0} << (from % 64));
  for (;;) {
    while (bits == 0) {
      if (++chunk * 64 >= size) return size;
      bits = LineEndBitsOfChunk(data, size, chunk);
    }
    const size_t at = chunk * 64 + static_cast<size_t>(std::countr_zero(bits));
    bits &= bits - 1;
    if (data[at] == kCr) return at;
    if (data[at] != kLf || (at == from && prev_cr)) continue;
    return at;
  }
}

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_LINE_ENDS_H_
