/*
 * Picks NEON or the byte loop for whole chunks.
 */
#include "blockio/line_ends.h"

namespace velkor {

#if VELKOR_NEON_AT_RUN_TIME
uint64_t LineEndBitsOfWholeChunk(const char* p) {
  // Set at the first call, thread-safely.
  static const bool neon = HasNeon();
  return neon ? NeonLineEndBits(p) : LineEndBitsOfShortChunk(p, 0, 64);
}
#endif

}  // namespace velkor
