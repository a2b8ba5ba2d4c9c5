#ifndef VELKOR_TRIM_LINE_LAYOUT_H_
#define VELKOR_TRIM_LINE_LAYOUT_H_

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

 private:
  bool has_mark_ = false;
  char mark_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_TRIM_LINE_LAYOUT_H_
