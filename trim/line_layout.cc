#include "trim/line_layout.h"

#include <bit>
#include <cstring>

#include "blockio/line_ends.h"

// The vector steps for x86 processors, chosen at run time; the wider ones
// need a compiler that can build single functions for them (GCC, Clang).
#if defined(__x86_64__) || defined(_M_X64) || defined(__i386__)
#include <immintrin.h>
#define VELKOR_X86 1
#if defined(__GNUC__)
#define VELKOR_X86_WIDE 1
#endif
#endif

namespace velkor {

namespace {

// SkipQuietLines finds the line ends of windows of 64 bytes, and of the 16
// bytes after each (whether a CR at a window's end is followed by an LF),
// then looks at the three bytes of each line start that the day rule reads.
constexpr size_t kWindow = 64;
constexpr size_t kLookAhead = 16;

/// One bit a byte: `lo` for the window's 64 bytes, `hi` for the 16 after.
struct Bits {
  uint64_t lo = 0;
  uint64_t hi = 0;
};

/// The line ends of a window.
struct WindowBits {
  Bits cr, lf;
};

/// Byte by byte, for processors without the vector steps below.
struct PlainSteps {
  static WindowBits Of(const char* p) {
    WindowBits w;
    for (size_t i = 0; i < kWindow + kLookAhead; ++i) {
      const int byte = static_cast<unsigned char>(p[i]);
      const uint64_t bit = uint64_t{1} << (i % 64);
      auto set = [&](Bits& bits, bool on) {
        if (on) (i < kWindow ? bits.lo : bits.hi) |= bit;
      };
      set(w.cr, byte == kCr);
      set(w.lf, byte == kLf);
    }
    return w;
  }
};

#if VELKOR_X86
/// The 16 bytes after the window, with SSE2 (which every x86-64 has).
inline void LookAheadBits(const char* p, WindowBits* w) {
  __m128i bytes;
  std::memcpy(&bytes, p + kWindow, 16);
  auto mask = [&](char of) {
    return static_cast<uint64_t>(static_cast<uint32_t>(
        _mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(of)))));
  };
  w->cr.hi = mask(kCr);
  w->lf.hi = mask(kLf);
}

struct Sse2Steps {
  static WindowBits Of(const char* p) {
    __m128i b0, b1, b2, b3;
    std::memcpy(&b0, p, 16);
    std::memcpy(&b1, p + 16, 16);
    std::memcpy(&b2, p + 32, 16);
    std::memcpy(&b3, p + 48, 16);
    auto mask = [&](char of) {
      const __m128i v = _mm_set1_epi8(of);
      auto part = [&](__m128i bytes) {
        return static_cast<uint64_t>(
            static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, v))));
      };
      return part(b0) | part(b1) << 16 | part(b2) << 32 | part(b3) << 48;
    };
    WindowBits w;
    LookAheadBits(p, &w);
    w.cr.lo = mask(kCr);
    w.lf.lo = mask(kLf);
    return w;
  }
};

#if VELKOR_X86_WIDE
/// The bytes equal to `of` among the 64 at p, with AVX2.
[[gnu::target("avx2")]] inline uint64_t Avx2Mask(const char* p, char of) {
  const __m256i v = _mm256_set1_epi8(of);
  const __m256i b0 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
  const __m256i b1 = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 32));
  return static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b0, v)))) |
         static_cast<uint64_t>(static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(b1, v))))
             << 32;
}

struct Avx2Steps {
  [[gnu::target("avx2")]] static WindowBits Of(const char* p) {
    WindowBits w;
    LookAheadBits(p, &w);
    w.cr.lo = Avx2Mask(p, kCr);
    w.lf.lo = Avx2Mask(p, kLf);

    return w;
  }
};

/// The bytes equal to `of` among the 64 at p, with AVX-512.
[[gnu::target("avx512f,avx512bw")]] inline uint64_t Avx512Mask(const char* p, char of) {
  return static_cast<uint64_t>(_mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p), _mm512_set1_epi8(of)));
}

struct Avx512Steps {
  [[gnu::target("avx512f,avx512bw")]] static WindowBits Of(const char* p) {
    WindowBits w;
    LookAheadBits(p, &w);
    w.cr.lo = Avx512Mask(p, kCr);
    w.lf.lo = Avx512Mask(p, kLf);

    return w;
  }
};
#endif  // VELKOR_X86_WIDE
#endif  // VELKOR_X86

template <typename Steps>
[[gnu::always_inline]] inline size_t SkipWith(const char* data, size_t size, size_t from,
                                              bool prev_cr, int mark, uint64_t* lines) {
  // An LF that opens the line after a skipped CR is no line end.
  if (from < size && data[from] == kLf && prev_cr) return from;
  // The windows follow one another at a fixed stride, so that each one's
  // loads wait for nothing; lines run across them.
  size_t line_start = from;  // where the last line seen to start begins
  uint64_t start_carry = 1;  // a line starts at the next window's first byte
  uint64_t count = 0;
  for (size_t w = from; w + kWindow + kLookAhead <= size; w += kWindow) {
    const WindowBits bits = Steps::Of(data + w);
    // Lines start after every LF (and at `from`).
    const uint64_t starts = start_carry | bits.lf.lo << 1;
    start_carry = bits.lf.lo >> 63;
    // A CR ends its line well when an LF follows it; a line may start a
    // day when it has colons at positions 12 and 15 and another mark at
    // position 4 (its bytes lie within the window and the 16 after it).
    const uint64_t lf_after = bits.lf.lo >> 1 | bits.lf.hi << 63;
    uint64_t may_start_day = 0;
    for (uint64_t each = starts; each != 0; each &= each - 1) {
      const char* line = data + w + static_cast<size_t>(std::countr_zero(each));
      if (line[11] == ':' && line[14] == ':' && static_cast<unsigned char>(line[3]) != mark)
        may_start_day |= each & (0 - each);
    }
    const uint64_t odd_cr = bits.cr.lo & ~lf_after;
    if ((may_start_day | odd_cr) == 0) {
      if (bits.lf.lo != 0) {
        count += static_cast<uint64_t>(std::popcount(bits.lf.lo));
        line_start = w + kWindow - static_cast<size_t>(std::countl_zero(bits.lf.lo));
      }
      continue;
    }
    // Stop at the first line that may start a day or holds an odd CR.
    size_t stop = kWindow;
    if (may_start_day != 0) stop = static_cast<size_t>(std::countr_zero(may_start_day));
    if (odd_cr != 0) {
      const int cr_at = std::countr_zero(odd_cr);
      const uint64_t starts_up_to_cr = starts & ((uint64_t{2} << cr_at) - 1);
      if (starts_up_to_cr == 0) break;  // its line began in an earlier window
      const size_t line_of_cr = 63 - static_cast<size_t>(std::countl_zero(starts_up_to_cr));
      if (line_of_cr < stop) stop = line_of_cr;
    }
    count += static_cast<uint64_t>(std::popcount(bits.lf.lo & ((uint64_t{1} << stop) - 1)));
    line_start = w + stop;
    break;
  }
  *lines += count;
  return line_start;
}

using SkipFunction = size_t (*)(const char*, size_t, size_t, bool, int, uint64_t*);

size_t SkipPlain(const char* data, size_t size, size_t from, bool prev_cr, int mark,
                 uint64_t* lines) {
  return SkipWith<PlainSteps>(data, size, from, prev_cr, mark, lines);
}

#if VELKOR_X86
size_t SkipSse2(const char* data, size_t size, size_t from, bool prev_cr, int mark,
                uint64_t* lines) {
  return SkipWith<Sse2Steps>(data, size, from, prev_cr, mark, lines);
}

#if VELKOR_X86_WIDE
[[gnu::target("avx2,popcnt,bmi"), gnu::flatten]] size_t SkipAvx2(
    const char* data, size_t size, size_t from, bool prev_cr, int mark, uint64_t* lines) {
  return SkipWith<Avx2Steps>(data, size, from, prev_cr, mark, lines);
}

[[gnu::target("avx512f,avx512bw,avx2,popcnt,bmi"), gnu::flatten]] size_t SkipAvx512(
    const char* data, size_t size, size_t from, bool prev_cr, int mark, uint64_t* lines) {
  return SkipWith<Avx512Steps>(data, size, from, prev_cr, mark, lines);
}
#endif  // VELKOR_X86_WIDE
#endif  // VELKOR_X86

SkipFunction ChooseSkip(const char* isa) {
  const std::string_view want = isa == nullptr ? "" : isa;
  const bool any = want.empty();
  (void)any;  // without vector steps there is nothing to choose
#if VELKOR_X86_WIDE
  __builtin_cpu_init();
  if ((any || want == "avx512") && __builtin_cpu_supports("avx512bw") &&
      __builtin_cpu_supports("avx2") && __builtin_cpu_supports("popcnt") &&
      __builtin_cpu_supports("bmi"))
    return &SkipAvx512;
  if ((any || want == "avx2") && __builtin_cpu_supports("avx2") &&
      __builtin_cpu_supports("popcnt") && __builtin_cpu_supports("bmi"))
    return &SkipAvx2;
#endif
#if VELKOR_X86
  if (any || want == "sse2") return &SkipSse2;
#endif
  return &SkipPlain;
}

}  // namespace

size_t SkipQuietLines(const char* data, size_t size, size_t from, bool prev_cr, int mark,
                      uint64_t* lines) {
  static const SkipFunction skip = ChooseSkip(nullptr);
  return skip(data, size, from, prev_cr, mark, lines);
}

size_t SkipQuietLinesWith(const char* isa, const char* data, size_t size, size_t from,
                          bool prev_cr, int mark, uint64_t* lines) {
  return ChooseSkip(isa)(data, size, from, prev_cr, mark, lines);
}

}  // namespace velkor
