#include "trim/line_layout.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "blockio/line_ends.h"
#include "blockio/neon_bits.h"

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

// SkipQuietLines goes through windows of 64 bytes. For each LF of a window
// it asks whether the line after it may start a day (colons at its
// positions kFirstColonPosition and kSecondColonPosition, another mark at
// kDayMarkPosition: each as many bytes after the LF), and for each CR
// whether an LF follows it; the bytes it looks at for that lie within the
// window and the kLookAhead bytes after it. Each question is a compare of
// all the window's bytes at once, at the right distance: no loop over the
// lines of a window.
constexpr size_t kWindow = 64;
constexpr size_t kLookAhead = 16;
// The window's last LF has the day rule's head of the line after it (and
// the byte after a CR) within the look-ahead.
static_assert(kLookAhead >= kDayHeadLength, "the look-ahead holds the head of a line");

/// What the filter finds in a window, one bit a byte, bit 0 for its first.
struct WindowBits {
  uint64_t lf = 0;      // the LFs
  uint64_t day = 0;     // the LFs after which a line may start a day
  uint64_t odd_cr = 0;  // the CRs not followed by an LF
};

/// Byte by byte, for processors without the vector steps below. `mark` is
/// the current mark, -1 when there is none yet; p[0] to
/// p[kWindow - 1 + kDayHeadLength] are read.
struct PlainSteps {
  static WindowBits Of(const char* p, int mark) {
    WindowBits w;
    for (size_t i = 0; i < kWindow; ++i) {
      const uint64_t bit = uint64_t{1} << i;
      if (p[i] == kLf) {
        w.lf |= bit;
        if (p[i + kFirstColonPosition] == ':' && p[i + kSecondColonPosition] == ':' &&
            static_cast<unsigned char>(p[i + kDayMarkPosition]) != mark)
          w.day |= bit;
      }
      if (p[i] == kCr && p[i + 1] != kLf) w.odd_cr |= bit;
    }
    return w;
  }
};

#if VELKOR_X86
struct Sse2Steps {
  static WindowBits Of(const char* p, int mark) {
    const __m128i lf = _mm_set1_epi8(kLf), cr = _mm_set1_epi8(kCr), colon = _mm_set1_epi8(':');
    const __m128i mark_byte = _mm_set1_epi8(static_cast<char>(mark));
    const __m128i mark_on = _mm_set1_epi8(static_cast<char>(mark >= 0 ? -1 : 0));
    auto load = [](const char* at) {
      __m128i bytes;
      std::memcpy(&bytes, at, 16);
      return bytes;
    };
    auto bits = [](__m128i v) {
      return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v)));
    };
    WindowBits w;
    for (int part = 0; part < 4; ++part) {
      const char* q = p + 16 * part;
      const __m128i here = load(q);
      const __m128i is_lf = _mm_cmpeq_epi8(here, lf);
      const __m128i stamped = _mm_and_si128(_mm_cmpeq_epi8(load(q + kFirstColonPosition), colon),
                                            _mm_cmpeq_epi8(load(q + kSecondColonPosition), colon));
      const __m128i same_mark =
          _mm_and_si128(_mm_cmpeq_epi8(load(q + kDayMarkPosition), mark_byte), mark_on);
      const __m128i day = _mm_andnot_si128(same_mark, _mm_and_si128(is_lf, stamped));
      const __m128i odd_cr =
          _mm_andnot_si128(_mm_cmpeq_epi8(load(q + 1), lf), _mm_cmpeq_epi8(here, cr));
      w.lf |= bits(is_lf) << (16 * part);
      w.day |= bits(day) << (16 * part);
      w.odd_cr |= bits(odd_cr) << (16 * part);
    }
    return w;
  }
};

#if VELKOR_X86_WIDE
/// The filter of the 32 bytes at p, with AVX2.
[[gnu::target("avx2")]] inline void Avx2Half(const char* p, int mark, uint64_t* lf_bits,
                                             uint64_t* day_bits, uint64_t* odd_cr_bits) {
  const __m256i lf = _mm256_set1_epi8(kLf), cr = _mm256_set1_epi8(kCr);
  const __m256i colon = _mm256_set1_epi8(':');
  const __m256i mark_byte = _mm256_set1_epi8(static_cast<char>(mark));
  const __m256i mark_on = _mm256_set1_epi8(static_cast<char>(mark >= 0 ? -1 : 0));
#define VELKOR_LOAD(at) _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at))
  const __m256i here = VELKOR_LOAD(p);
  const __m256i is_lf = _mm256_cmpeq_epi8(here, lf);
  const __m256i stamped =
      _mm256_and_si256(_mm256_cmpeq_epi8(VELKOR_LOAD(p + kFirstColonPosition), colon),
                       _mm256_cmpeq_epi8(VELKOR_LOAD(p + kSecondColonPosition), colon));
  const __m256i same_mark =
      _mm256_and_si256(_mm256_cmpeq_epi8(VELKOR_LOAD(p + kDayMarkPosition), mark_byte), mark_on);
  const __m256i day = _mm256_andnot_si256(same_mark, _mm256_and_si256(is_lf, stamped));
  const __m256i odd_cr =
      _mm256_andnot_si256(_mm256_cmpeq_epi8(VELKOR_LOAD(p + 1), lf), _mm256_cmpeq_epi8(here, cr));
  #undef VELKOR_LOAD
  *lf_bits = static_cast<uint32_t>(_mm256_movemask_epi8(is_lf));
  *day_bits = static_cast<uint32_t>(_mm256_movemask_epi8(day));
  *odd_cr_bits = static_cast<uint32_t>(_mm256_movemask_epi8(odd_cr));
}

struct Avx2Steps {
  [[gnu::target("avx2")]] static WindowBits Of(const char* p, int mark) {
    WindowBits low, high;
    Avx2Half(p, mark, &low.lf, &low.day, &low.odd_cr);
    Avx2Half(p + 32, mark, &high.lf, &high.day, &high.odd_cr);
    return {low.lf | high.lf << 32, low.day | high.day << 32, low.odd_cr | high.odd_cr << 32};
  }
};

struct Avx512Steps {
  [[gnu::target("avx512f,avx512bw")]] static WindowBits Of(const char* p, int mark) {
    const __m512i lf = _mm512_set1_epi8(kLf);
    const __m512i colon = _mm512_set1_epi8(':');
    const __m512i here = _mm512_loadu_si512(p);
    const __mmask64 is_lf = _mm512_cmpeq_epi8_mask(here, lf);
    __mmask64 day =
        _mm512_mask_cmpeq_epi8_mask(is_lf, _mm512_loadu_si512(p + kFirstColonPosition), colon);
    day = _mm512_mask_cmpeq_epi8_mask(day, _mm512_loadu_si512(p + kSecondColonPosition), colon);
    const __mmask64 same_mark = _mm512_cmpeq_epi8_mask(_mm512_loadu_si512(p + kDayMarkPosition),
                                                       _mm512_set1_epi8(static_cast<char>(mark)));
    if (mark >= 0) day &= ~same_mark;
    const __mmask64 odd_cr = _mm512_mask_cmpneq_epi8_mask(
        _mm512_cmpeq_epi8_mask(here, _mm512_set1_epi8(kCr)), _mm512_loadu_si512(p + 1), lf);
    return {static_cast<uint64_t>(is_lf), static_cast<uint64_t>(day), static_cast<uint64_t>(odd_cr)};
  }
};
#endif  // VELKOR_X86_WIDE
#endif  // VELKOR_X86

#if VELKOR_NEON
struct NeonSteps {
  VELKOR_NEON_TARGET static WindowBits Of(const char* p, int mark) {
    const uint8x16_t lf = vdupq_n_u8(kLf), cr = vdupq_n_u8(kCr), colon = vdupq_n_u8(':');
    const uint8x16_t mark_byte = vdupq_n_u8(static_cast<uint8_t>(mark));
    const uint8x16_t mark_on = vdupq_n_u8(mark >= 0 ? 0xff : 0);
    uint8x16_t is_lf[4], day[4], odd_cr[4];
    for (int part = 0; part < 4; ++part) {
      const char* q = p + 16 * part;
      const uint8x16_t here = NeonLoad(q);
      is_lf[part] = vceqq_u8(here, lf);
      const uint8x16_t stamped = vandq_u8(vceqq_u8(NeonLoad(q + kFirstColonPosition), colon),
                                          vceqq_u8(NeonLoad(q + kSecondColonPosition), colon));
      const uint8x16_t same_mark =
          vandq_u8(vceqq_u8(NeonLoad(q + kDayMarkPosition), mark_byte), mark_on);
      day[part] = vbicq_u8(vandq_u8(is_lf[part], stamped), same_mark);
      odd_cr[part] = vbicq_u8(vceqq_u8(here, cr), vceqq_u8(NeonLoad(q + 1), lf));
    }
    return {NeonBits(is_lf[0], is_lf[1], is_lf[2], is_lf[3]),
            NeonBits(day[0], day[1], day[2], day[3]),
            NeonBits(odd_cr[0], odd_cr[1], odd_cr[2], odd_cr[3])};
  }
};
#endif  // VELKOR_NEON

template <typename Steps>
[[gnu::always_inline]] inline size_t SkipWith(const char* data, size_t size, size_t from,
                                              bool prev_cr, int mark, uint64_t* lines) {
  // An LF that opens the line after a skipped CR is no line end.
  if (from < size && data[from] == kLf && prev_cr) return from;
  if (from + kWindow + kLookAhead > size) return from;
  // The first line has no LF before it in the windows: it is judged here,
  // by its bytes at the same positions (whatever its length, as the
  // windows judge the others).
  const char* first = data + from;
  if (first[kFirstColonPosition - 1] == ':' && first[kSecondColonPosition - 1] == ':' &&
      static_cast<unsigned char>(first[kDayMarkPosition - 1]) != mark)
    return from;
  // The windows follow one another at a fixed stride, so that each one's
  // loads wait for nothing; lines run across them.
  size_t line_start = from;  // where the last line seen to start begins
  uint64_t count = 0;
  size_t w = from;
  // Two windows at a time while neither holds a reason to stop; the pair
  // that holds one is gone through again one window at a time below.
  for (; w + 2 * kWindow + kLookAhead <= size; w += 2 * kWindow) {
    const WindowBits first_bits = Steps::Of(data + w, mark);
    const WindowBits second_bits = Steps::Of(data + w + kWindow, mark);
    if ((first_bits.day | first_bits.odd_cr | second_bits.day | second_bits.odd_cr) != 0) break;
    count += static_cast<uint64_t>(std::popcount(first_bits.lf) + std::popcount(second_bits.lf));
    if (second_bits.lf != 0) {
      line_start = w + 2 * kWindow - static_cast<size_t>(std::countl_zero(second_bits.lf));
    } else if (first_bits.lf != 0) {
      line_start = w + kWindow - static_cast<size_t>(std::countl_zero(first_bits.lf));
    }
  }
  for (; w + kWindow + kLookAhead <= size; w += kWindow) {
    const WindowBits bits = Steps::Of(data + w, mark);
    if ((bits.day | bits.odd_cr) == 0) {
      if (bits.lf != 0) {
        count += static_cast<uint64_t>(std::popcount(bits.lf));
        line_start = w + kWindow - static_cast<size_t>(std::countl_zero(bits.lf));
      }
      continue;
    }
    // Stop at the first line that may start a day or holds an odd CR:
    // `stop` is where it starts, 1 to 64 bytes into the window.
    size_t stop = kWindow;
    if (bits.day != 0) stop = static_cast<size_t>(std::countr_zero(bits.day)) + 1;
    if (bits.odd_cr != 0) {
      const uint64_t lfs_before_cr = bits.lf & ((uint64_t{1} << std::countr_zero(bits.odd_cr)) - 1);
      if (lfs_before_cr == 0) break;  // the CR's line began in an earlier window
      stop = std::min(stop, kWindow - static_cast<size_t>(std::countl_zero(lfs_before_cr)));
    }
    count += static_cast<uint64_t>(std::popcount(bits.lf & (~uint64_t{0} >> (kWindow - stop))));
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

#if VELKOR_NEON
VELKOR_NEON_TARGET size_t SkipNeon(const char* data, size_t size, size_t from, bool prev_cr,
                                   int mark, uint64_t* lines) {
  return SkipWith<NeonSteps>(data, size, from, prev_cr, mark, lines);
}

#endif  // VELKOR_NEON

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
#if VELKOR_NEON
  if ((any || want == "neon") && HasNeon()) return &SkipNeon;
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

bool HasSkipSteps(const char* isa) {
  return std::string_view(isa) == "plain" || ChooseSkip(isa) != &SkipPlain;
}

const char* MissingSkipSteps(const char* isa) {
  if (HasSkipSteps(isa)) return "";
  const std::string_view want = isa;
  (void)want;  // every name is missing from a build without vector steps
#if VELKOR_X86_WIDE
  if (want == "avx512") return "processor lacks AVX-512BW, AVX2, POPCNT or BMI";
  if (want == "avx2") return "processor lacks AVX2, POPCNT or BMI";
#endif
#if VELKOR_NEON
  if (want == "neon") return "processor lacks NEON";
#endif
  return "none in this build";
}

}  // namespace velkor
