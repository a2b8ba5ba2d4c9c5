#ifndef VELKOR_BLOCKIO_NEON_BITS_H_
#define VELKOR_BLOCKIO_NEON_BITS_H_

// NEON, ARM's vector steps, for the byte scans. VELKOR_NEON: the build has
// them; they are part of every 64-bit ARM processor and of the 32-bit ones
// a build for them assumes it of (-mfpu=neon). Other 32-bit ARM builds
// (GCC) have single functions made for NEON (VELKOR_NEON_TARGET) that run
// only where the processor has it (VELKOR_NEON_AT_RUN_TIME, HasNeon).
#if (defined(__aarch64__) || defined(__arm__)) && defined(__ARM_NEON) && \
    !defined(__ARM_BIG_ENDIAN)
#define VELKOR_NEON 1
#define VELKOR_NEON_TARGET
#elif defined(__arm__) && defined(__GNUC__) && !defined(__clang__) && !defined(__SOFTFP__) && \
    !defined(__ARM_BIG_ENDIAN)
#define VELKOR_NEON 1
#define VELKOR_NEON_AT_RUN_TIME 1
#define VELKOR_NEON_TARGET [[gnu::target("fpu=neon")]]
#endif

#if VELKOR_NEON
#include <arm_neon.h>

#include <cstdint>
#if VELKOR_NEON_AT_RUN_TIME
#include <sys/auxv.h>
#endif

namespace velkor {

/// Whether the processor has NEON (asked of the kernel once on 32-bit ARM).
inline bool HasNeon() {
#if VELKOR_NEON_AT_RUN_TIME
#if defined(HWCAP_ARM_NEON)
  static const bool has = (getauxval(AT_HWCAP) & HWCAP_ARM_NEON) != 0;
#else
  static const bool has = (getauxval(AT_HWCAP) & (1UL << 12)) != 0;  // the kernel's HWCAP_NEON
#endif
  return has;
#else
  return true;
#endif
}

/// The 64 bits of four compare results (bytes 0 or 255) of 16 bytes each,
/// bit 0 for the first byte of `m0`: each byte keeps its own bit of eight,
/// and adding neighbours pairwise three times gathers them into 8 bytes.
VELKOR_NEON_TARGET inline uint64_t NeonBits(uint8x16_t m0, uint8x16_t m1, uint8x16_t m2,
                                            uint8x16_t m3) {
  static const uint8_t kWeights[16] = {1, 2, 4, 8, 16, 32, 64, 128, 1, 2, 4, 8, 16, 32, 64, 128};
  const uint8x16_t weights = vld1q_u8(kWeights);
  m0 = vandq_u8(m0, weights);
  m1 = vandq_u8(m1, weights);
  m2 = vandq_u8(m2, weights);
  m3 = vandq_u8(m3, weights);
#if defined(__aarch64__)
  const uint8x16_t quads = vpaddq_u8(vpaddq_u8(m0, m1), vpaddq_u8(m2, m3));
  return vgetq_lane_u64(vreinterpretq_u64_u8(vpaddq_u8(quads, quads)), 0);
#else
  const uint8x8_t low = vpadd_u8(vpadd_u8(vget_low_u8(m0), vget_high_u8(m0)),
                                 vpadd_u8(vget_low_u8(m1), vget_high_u8(m1)));
  const uint8x8_t high = vpadd_u8(vpadd_u8(vget_low_u8(m2), vget_high_u8(m2)),
                                  vpadd_u8(vget_low_u8(m3), vget_high_u8(m3)));
  return vget_lane_u64(vreinterpret_u64_u8(vpadd_u8(low, high)), 0);
#endif
}

/// The 16 bytes at `at`.
VELKOR_NEON_TARGET inline uint8x16_t NeonLoad(const char* at) {
  return vld1q_u8(reinterpret_cast<const uint8_t*>(at));
}

}  // namespace velkor

#endif  // VELKOR_NEON

#endif  // VELKOR_BLOCKIO_NEON_BITS_H_
