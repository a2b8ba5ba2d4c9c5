#ifndef VELKOR_TRIM_DAY_RULE_H_
#define VELKOR_TRIM_DAY_RULE_H_

#include <cstddef>
#include <string_view>

namespace velkor {

// A caller-log line as the program reads it: the byte at position 4 is the
// day mark, and a time of day hh:mm:ss in positions 10 to 17 puts colons at
// positions 12 and 15. Positions are 1-based, in the line without its line
// end; nothing else of a line is looked at.
//
// Code that looks at a line from the LF before it (the vector steps) finds
// its byte at position k exactly k bytes after that LF; code that holds the
// line itself finds it at index k - 1.

/// The day mark: the one byte at this position of a time-stamped line.
inline constexpr size_t kDayMarkPosition = 4;
/// The time stamp: both of these positions hold ':'.
inline constexpr size_t kFirstColonPosition = 12;
inline constexpr size_t kSecondColonPosition = 15;

/// The first bytes of a line that the day rule looks at, and so all of a
/// line that anything needs to keep for it: a line shorter than this has no
/// time stamp.
inline constexpr size_t kDayHeadLength = kSecondColonPosition;
static_assert(kDayMarkPosition >= 1 && kDayMarkPosition <= kDayHeadLength &&
                  kFirstColonPosition >= 1 && kFirstColonPosition <= kDayHeadLength,
              "every position the day rule looks at lies within its head");

/// True when positions 12 and 15 of the line are both ':'.
inline bool HasTimeStamp(std::string_view line) {
  return line.size() >= kDayHeadLength && line[kFirstColonPosition - 1] == ':' &&
         line[kSecondColonPosition - 1] == ':';
}

/// The day mark of a line that HasTimeStamp: its byte at position 4.
inline char DayMark(std::string_view line) { return line[kDayMarkPosition - 1]; }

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

}  // namespace velkor

#endif  // VELKOR_TRIM_DAY_RULE_H_
