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
// NEON is part of every 64-bit ARM processor, and of the 32-bit ones that a
// build for them assumes it of (-mfpu=neon).
#if !defined(VELKOR_HAS_SSE2) && defined(__ARM_NEON) && !defined(__ARM_BIG_ENDIAN)
#include <arm_neon.h>
#define VELKOR_HAS_NEON 1
#endif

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
#elif defined(VELKOR_HAS_NEON)
  if (start + 64 <= size) {
    // Each byte found keeps its own bit of eight; adding neighbours
    // pairwise gathers the 64 bits into 8 bytes.
    static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128,
                                         1, 2, 4, 8, 16, 32, 64, 128};
    const uint8x16_t weights = vld1q_u8(kWeights);
    const uint8x16_t seven = vdupq_n_u8(7);
    const uint8x16_t fifteen = vdupq_n_u8(15);
    const uint8_t* bytes = reinterpret_cast<const uint8_t*>(data + start);
    uint8x16_t m[4];
    for (int part = 0; part < 4; ++part)
      m[part] = vandq_u8(vceqq_u8(vorrq_u8(vld1q_u8(bytes + 16 * part), seven), fifteen), weights);
#if defined(__aarch64__)
    const uint8x16_t quads = vpaddq_u8(vpaddq_u8(m[0], m[1]), vpaddq_u8(m[2], m[3]));
    return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
#else
    const uint8x8_t low = vpadd_u8(vpadd_u8(vget_low_u8(m[0]), vget_high_u8(m[0])),
                                   vpadd_u8(vget_low_u8(m[1]), vget_high_u8(m[1])));
    const uint8x8_t high = vpadd_u8(vpadd_u8(vget_low_u8(m[2]), vget_high_u8(m[2])),
                                    vpadd_u8(vget_low_u8(m[3]), vget_high_u8(m[3])));
    return vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(low, high)), 0);
#endif
  }
#endif
  return LineEndBitsOfShortChunk(data, start, start + 64 < size ? start + 64 : size);
}

/// The vector steps LineEndBitsOfChunk takes in this build: "sse2", "neon",
/// or "plain" (byte by byte).
#if defined(VELKOR_HAS_SSE2)
inline constexpr const char* kLineEndSteps = "sse2";
#elif defined(VELKOR_HAS_NEON)
inline constexpr const char* kLineEndSteps = "neon";
#else
inline constexpr const char* kLineEndSteps = "plain";
#endif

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
