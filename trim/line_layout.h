#ifndef VELKOR_TRIM_LINE_LAYOUT_H_
#define VELKOR_TRIM_LINE_LAYOUT_H_

#include <cstddef>
#include <cstdint>

#include "trim/day_rule.h"

namespace velkor {

/// Skips quiet lines: from `from`, the start of a line in the block of
/// `size` bytes, goes over the whole lines that can neither start a new
/// caller day (a time stamp with a mark other than `mark`, DayMarker::Mark)
/// nor need the line rule's care (a CR not followed by an LF), and returns
/// where the first line it did not skip starts; adds the lines skipped to
/// *lines. In such lines every line end is an LF (alone, or after the CR
/// that ends the line), so a vector step counts the lines of 64 bytes at
/// once and their bytes may be copied as they are. Stops short of the
/// block's last 80 bytes; `prev_cr` tells whether the byte before `from`
/// is a CR. Uses AVX-512, AVX2 or SSE2 on x86, NEON on ARM, whichever the
/// processor has.
size_t SkipQuietLines(const char* data, size_t size, size_t from, bool prev_cr, int mark,
                      uint64_t* lines);

/// SkipQuietLines with the vector steps named ("avx512", "avx2", "sse2",
/// "neon" or "plain"), for tests that compare them; the plain steps where
/// the processor or the build lacks the ones named.
size_t SkipQuietLinesWith(const char* isa, const char* data, size_t size, size_t from,
                          bool prev_cr, int mark, uint64_t* lines);

/// Whether SkipQuietLinesWith(isa, ...) runs the steps it names here.
bool HasSkipSteps(const char* isa);

/// Why SkipQuietLinesWith(isa, ...) runs the plain steps instead of those
/// it names here ("processor lacks AVX2", say); empty when it runs them.
const char* MissingSkipSteps(const char* isa);

}  // namespace velkor

#endif  // VELKOR_TRIM_LINE_LAYOUT_H_
