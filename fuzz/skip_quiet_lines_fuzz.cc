// libFuzzer target for SkipQuietLines: on any block, from any line start,
// every vector step this processor has (AVX-512, AVX2, SSE2 on x86, NEON on
// ARM) skips exactly what the byte-by-byte one does, and what is skipped is whole lines, each ended by an LF (alone
// or after the CR ending the line), none of which can start a caller day,
// counted right.
//
// Input layout: 1 byte gives the current day mark (0 for none yet), 1 byte
// the line to start from, the rest is the block.

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "tests/plain_split.h"
#include "trim/day_rule.h"
#include "trim/line_layout.h"

namespace {

using velkor::test_support::PlainLine;
using velkor::test_support::PlainSplit;

void Check(bool condition) {
  if (!condition) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int mark = data[0] == 0 ? -1 : data[0];
  const size_t first = data[1];
  const std::string_view block(reinterpret_cast<const char*>(data + 2), size - 2);
  const std::vector<PlainLine> lines = PlainSplit(block);
  if (first >= lines.size()) return 0;
  const size_t from = lines[first].start;
  if (lines[first].next > block.size()) return 0;
  const bool prev_cr = from > 0 && block[from - 1] == '\r';

  uint64_t plain_count = 0;
  const size_t to = velkor::SkipQuietLinesWith("plain", block.data(), block.size(), from,
                                               prev_cr, mark, &plain_count);
  for (const char* isa : {"sse2", "avx2", "avx512", "neon"}) {
    if (!velkor::HasSkipSteps(isa)) continue;
    uint64_t count = 0;
    Check(velkor::SkipQuietLinesWith(isa, block.data(), block.size(), from, prev_cr, mark,
                                     &count) == to);
    Check(count == plain_count);
  }
  // The skipped lines, one by one.
  size_t at = from;
  size_t i = first;
  for (uint64_t n = 0; n < plain_count; ++n, ++i) {
    Check(i < lines.size() && lines[i].start == at);
    const std::string_view line = block.substr(at, lines[i].end - at);
    Check(!(velkor::HasTimeStamp(line) &&
            static_cast<unsigned char>(velkor::DayMark(line)) != mark));
    at = lines[i].next;
    Check(at <= block.size() && block[at - 1] == '\n');
  }
  Check(at == to);
  // The line it stopped at: a possible day start (judged by the bytes, as
  // the filter does, whatever the line's length), an LF after a skipped
  // CR, or one whose end is no LF; otherwise it lies at the block's end.
  if (to + 15 <= block.size()) {
    const bool may_start_day = block[to + 11] == ':' && block[to + 14] == ':' &&
                               static_cast<unsigned char>(block[to + 3]) != mark;
    const bool lf_after_cr = block[to] == '\n' && (to > from ? block[to - 1] == '\r' : prev_cr);
    const size_t end = block.find_first_of("\r\n", to);
    const size_t lf = end == std::string_view::npos ? end
                      : block[end] == '\n'         ? end
                      : end + 1 < block.size() && block[end + 1] == '\n' ? end + 1
                                                                        : std::string_view::npos;
    if (!may_start_day && !lf_after_cr && lf != std::string_view::npos) Check(lf + 80 > block.size());
  }
  return 0;
}
