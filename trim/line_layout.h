#ifndef VELKOR_TRIM_LINE_LAYOUT_H_
#define VELKOR_TRIM_LINE_LAYOUT_H_

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace velkor {

// A caller-log line as the program reads it: the byte at position 4 is the
// day mark, and a time of day hh:mm:ss in positions 10 to 17 puts colons at
// positions 12 and 15 (1-based). Nothing else of a line is looked at.

/// True when positions 12 and 15 of the line are both ':'.
inline bool HasTimeStamp(std::string_view line) {
  return line.size() >= 15 && line[11] == ':' && line[14] == ':';
}

/// The day mark of a line that HasTimeStamp: its byte at position 4.
inline char DayMark(std::string_view line) { return line[3]; }

/// The day mark of the caller day seen last in a pass, and the day-change
/// rule: a time-stamped line whose mark differs from it starts a new
/// caller day. Empty at the start of a pass, so the first time-stamped line
/// always starts one.
class DayMarker {
 public:
  /// Applies the rule to `line`; true when it starts a new caller day (the
  /// marker then holds its mark).
  bool StartsNewDay(std::string_view line) {
    if (!HasTimeStamp(line)) return false;
    const char mark = DayMark(line);
    if (has_mark_ && mark == mark_) return false;
    has_mark_ = true;
    mark_ = mark;
    return true;
  }

  /// The mark of the last caller day as a byte value, or -1 before the
  /// first one.
  int Mark() const { return has_mark_ ? static_cast<unsigned char>(mark_) : -1; }

 private:
  bool has_mark_ = false;
  char mark_ = 0;
};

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

}  // namespace velkor

#endif  // VELKOR_TRIM_LINE_LAYOUT_H_
