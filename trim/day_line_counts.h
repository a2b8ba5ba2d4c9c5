#ifndef VELKOR_TRIM_DAY_LINE_COUNTS_H_
#define VELKOR_TRIM_DAY_LINE_COUNTS_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace velkor {

/// How many lines each caller day of a log has, in log order, starting with
/// the lines before the first caller day: what the trimming pass shows of
/// the days it drops without reading them again. Kept small: a count takes
/// one byte below 128 and a byte more for every 7 bits above; a store that
/// would grow past its limit (1 MiB unless told) gives up (Overflowed) and
/// holds nothing.
class DayLineCounts {
 public:
  static constexpr size_t kMaxBytes = 1 << 20;

  explicit DayLineCounts(size_t max_bytes = kMaxBytes) : max_bytes_(max_bytes) {}

  /// Forgets every count; the limit stays.
  void Clear() {
    bytes_ = {};
    overflowed_ = false;
  }

  /// Appends the count of the next day.
  void Add(uint64_t lines) {
    if (overflowed_) return;
    if (bytes_.size() + 10 > max_bytes_) {
      GiveUp();
      return;
    }
    while (lines >= 0x80) {
      bytes_.push_back(static_cast<uint8_t>(lines | 0x80));
      lines >>= 7;
    }
    bytes_.push_back(static_cast<uint8_t>(lines));
  }

  bool Overflowed() const { return overflowed_; }

  /// Drops every count and takes no more, as when the store overflows.
  void GiveUp() {
    overflowed_ = true;
    bytes_ = {};
  }

  /// The limit the store was made with.
  size_t MaxBytes() const { return max_bytes_; }

  /// Reads the counts back in order.
  class Reader {
   public:
    explicit Reader(const DayLineCounts& counts) : bytes_(counts.bytes_) {}
    /// The next day's count; 0 once every count has been read.
    uint64_t Next() {
      uint64_t lines = 0;
      for (int shift = 0; at_ < bytes_.size(); shift += 7) {
        const uint8_t byte = bytes_[at_++];
        lines |= static_cast<uint64_t>(byte & 0x7f) << shift;
        if (byte < 0x80) break;
      }
      return lines;
    }

   private:
    const std::vector<uint8_t>& bytes_;
    size_t at_ = 0;
  };

 private:
  size_t max_bytes_;
  std::vector<uint8_t> bytes_;
  bool overflowed_ = false;
};

}  // namespace velkor

#endif  // VELKOR_TRIM_DAY_LINE_COUNTS_H_
