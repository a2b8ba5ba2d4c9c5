#include "trim/tail_scan.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "blockio/line_ends.h"
#include "trim/day_rule.h"

// SSE2 is part of every x86-64 processor.
#if defined(__x86_64__) || defined(_M_X64) || defined(__SSE2__)
#include <emmintrin.h>
#define VELKOR_TAIL_SSE2 1
#endif

namespace velkor {

namespace {

/// What the scan needs to know of a chunk of 64 bytes of the log to go over
/// its lines at once, one bit a byte, bit 0 for its first: the LFs, the CRs,
/// the CRs not followed by an LF, the LFs after which a line may have a
/// time stamp (colons at its positions 12 and 15), and the LFs after which
/// a line's byte at position 4 is `mark`. A line's byte at position k lies
/// k bytes after the LF before it, so the kDayHeadLength bytes after the
/// chunk are read too.
struct ChunkBits {
  uint64_t lf = 0;
  uint64_t cr = 0;
  uint64_t odd_cr = 0;
  uint64_t stamped = 0;
  uint64_t marked = 0;
};

ChunkBits BitsOfChunk(const char* p, int mark) {
  ChunkBits bits;
#if defined(VELKOR_TAIL_SSE2)
  const __m128i lf = _mm_set1_epi8(kLf), cr = _mm_set1_epi8(kCr), colon = _mm_set1_epi8(':');
  const __m128i mark_byte = _mm_set1_epi8(static_cast<char>(mark));
  auto load = [](const char* at) {
    __m128i bytes;
    std::memcpy(&bytes, at, 16);
    return bytes;
  };
  auto mask = [](__m128i v) {
    return static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(v)));
  };
  for (int part = 0; part < 4; ++part) {
    const char* q = p + 16 * part;
    const int shift = 16 * part;
    const __m128i here = load(q);
    const __m128i is_lf = _mm_cmpeq_epi8(here, lf);
    const __m128i is_cr = _mm_cmpeq_epi8(here, cr);
    bits.lf |= mask(is_lf) << shift;
    bits.cr |= mask(is_cr) << shift;
    bits.odd_cr |= mask(_mm_andnot_si128(_mm_cmpeq_epi8(load(q + 1), lf), is_cr)) << shift;
    const __m128i stamped = _mm_and_si128(_mm_cmpeq_epi8(load(q + kFirstColonPosition), colon),
                                          _mm_cmpeq_epi8(load(q + kSecondColonPosition), colon));
    bits.stamped |= mask(_mm_and_si128(is_lf, stamped)) << shift;
    bits.marked |=
        mask(_mm_and_si128(is_lf, _mm_cmpeq_epi8(load(q + kDayMarkPosition), mark_byte))) << shift;
  }
#else
  for (size_t i = 0; i < 64; ++i) {
    const uint64_t bit = uint64_t{1} << i;
    if (p[i] == kCr) {
      bits.cr |= bit;
      if (p[i + 1] != kLf) bits.odd_cr |= bit;
    }
    if (p[i] != kLf) continue;
    bits.lf |= bit;
    if (p[i + kFirstColonPosition] == ':' && p[i + kSecondColonPosition] == ':')
      bits.stamped |= bit;
    if (static_cast<unsigned char>(p[i + kDayMarkPosition]) == mark) bits.marked |= bit;
  }
#endif
  return bits;
}

/// Bytes of the log after a block that are kept with it: the day rule looks
/// at the first kDayHeadLength bytes of a line, and a line found in a block
/// starts at most one byte past its end. They also hold what BitsOfChunk
/// reads after a chunk at the block's end.
constexpr size_t kHead = kDayHeadLength + 1;

/// A line as the day rule sees it.
struct Judged {
  int64_t start = 0;
  bool stamped = false;
  int mark = 0;
};

/// Goes through the log's blocks from the last to the first. Lines are found
/// from their ends: the line that ends at next_end_ is judged once the line
/// end before it tells where it starts. The bytes at a block's start cannot
/// be settled before the block in front of it is read (a CR there may be
/// the skipped byte of a CR before the block, an LF there may have a CR
/// before it): they wait as pending_ until then.
class Scanner {
 public:
  Scanner(int64_t days_to_keep, int64_t budget) : days_to_keep_(days_to_keep), budget_(budget) {}

  /// Takes the block of `size` bytes at log offset `start`, held at `data`
  /// with the `head` bytes of the log after it behind them; false once the
  /// scan has what it needs.
  bool Block(const char* data, size_t size, size_t head, int64_t start, int64_t bytes_read);

  TailDays Result(int64_t length) const;

 private:
  enum class Pending : uint8_t {
    kNone,
    kCrRun,  // a run of CRs reaches down to the block start
    kLf,     // an LF is the block's first byte
  };

  /// The line that starts at `start` and ends at next_end_.
  Judged Judge(int64_t start) const {
    Judged line;
    line.start = start;
    constexpr int64_t kNeeded = static_cast<int64_t>(kDayHeadLength);
    if (next_end_ < 0 || next_end_ - start < kNeeded ||
        start + kNeeded > base_ + static_cast<int64_t>(held_))
      return line;
    const std::string_view text(data_ + (start - base_), kDayHeadLength);
    line.stamped = HasTimeStamp(text);
    line.mark = static_cast<unsigned char>(DayMark(text));
    return line;
  }

  /// A line end at `end`; `after` is the line that follows it.
  void EndLine(int64_t end, const Judged& after) {
    if (next_end_ >= 0) Day(after);
    if (stop_) return;
    next_end_ = end;
    CheckBudget(after.start);
  }

  /// The `count` CRs from `first` on, with no CR right before them: the
  /// first, the third and so on end lines (each the skipped byte of the one
  /// before it stands between them), so only the line after the last one
  /// can hold anything: `after`.
  void RunEnds(int64_t first, int64_t count, const Judged& after) {
    const int64_t last = first + 2 * ((count - 1) / 2);
    EndLine(last, after);
    if (stop_ || last == first) return;
    // The lines between them are empty: they start no caller day.
    next_end_ = first;
    CheckBudget(first + 2);
  }

  /// The line after the CRs that end at `end` (exclusive), by how many
  /// there are: the byte at `end` is the skipped one after an odd count.
  Judged AfterRun(int64_t end, int64_t count) const {
    return Judge(count % 2 == 0 ? end : end + 1);
  }

  /// The day rule, backwards: a run of time-stamped lines with one mark is
  /// one caller day, which starts at the first of them.
  void Day(const Judged& line) {
    if (!line.stamped) return;
    if (!have_run_ || line.mark == run_mark_) {
      have_run_ = true;
      run_mark_ = line.mark;
      run_start_ = line.start;
      return;
    }
    later_starts_.push_back(run_start_);
    if (static_cast<int64_t>(later_starts_.size()) == days_to_keep_) {
      found_ = true;
      stop_ = true;
      return;
    }
    run_mark_ = line.mark;
    run_start_ = line.start;
  }

  /// Goes over the chunk of 64 bytes at `at` in the block at once, when
  /// its lines are CR LF or LF lines none of which starts another caller
  /// day than the one under way, and it holds no line end that the bytes
  /// around it decide: then every line starts right after an LF. False,
  /// with nothing done, when the chunk needs a look line by line.
  bool QuietChunk(size_t at, size_t limit);

  void CheckBudget(int64_t line_start) {
    if (bytes_read_ < budget_) return;
    stop_ = true;
    stopped_at_ = line_start;
  }

  /// Settles what waits at the start of the block after this one, which
  /// begins at `end`, now that `trailing_crs` CRs end this one (`size`
  /// bytes at `start`). False while the run of CRs goes on before it.
  bool SettlePending(int64_t start, size_t size, size_t trailing_crs);

  const int64_t days_to_keep_;
  const int64_t budget_;
  int64_t bytes_read_ = 0;

  // The block being looked at, with the head after it.
  const char* data_ = nullptr;
  int64_t base_ = 0;
  size_t held_ = 0;

  int64_t next_end_ = -1;  // the line end of the line whose start is looked for
  Pending pending_ = Pending::kNone;
  int64_t pending_crs_ = 0;  // kCrRun: its CRs from the block start on
  // The line after what is pending: kCrRun, after an even or an odd run;
  // kLf, after the LF if it ends a line.
  Judged after_even_, after_odd_;

  bool have_run_ = false;  // a time-stamped line was seen
  int run_mark_ = 0;
  int64_t run_start_ = 0;  // the earliest line seen of the run's mark
  std::vector<int64_t> later_starts_;  // the starts of the whole days seen, latest first

  bool stop_ = false;
  bool found_ = false;
  int64_t stopped_at_ = -1;
};

bool Scanner::SettlePending(int64_t start, size_t size, size_t trailing_crs) {
  const int64_t end = start + static_cast<int64_t>(size);
  const int64_t crs = static_cast<int64_t>(trailing_crs);
  if (trailing_crs == size && start > 0) {
    // The whole block is CRs: the run goes on before it.
    if (pending_ == Pending::kLf) {
      // The LF has a CR before it, so it ends no line: it follows the run.
      pending_ = Pending::kCrRun;
      pending_crs_ = crs;
      after_even_ = Judge(end);
      after_odd_ = Judge(end + 1);
    } else {
      pending_crs_ += crs;
    }
    return false;
  }
  const int64_t first = end - crs;
  if (pending_ == Pending::kCrRun) {
    const int64_t count = crs + pending_crs_;
    RunEnds(first, count, count % 2 == 0 ? after_even_ : after_odd_);
  } else if (crs == 0) {
    EndLine(end, after_even_);  // no CR before the LF: it ends a line
  } else {
    RunEnds(first, crs, AfterRun(end, crs));
  }
  pending_ = Pending::kNone;
  return true;
}

bool Scanner::QuietChunk(size_t at, size_t limit) {
  if (!have_run_ || next_end_ < 0 || at == 0 || at + 64 > limit || at + 64 + kHead > held_)
    return false;
  const char* p = data_ + at;
  // A CR LF across the chunk's edges is looked at line by line.
  if (p[-1] == kCr || p[63] == kCr) return false;
  const ChunkBits bits = BitsOfChunk(p, run_mark_);
  if (bits.odd_cr != 0 || (bits.stamped & ~bits.marked) != 0) return false;
  if (bits.lf == 0) return true;  // inside a line
  const int64_t chunk_start = base_ + static_cast<int64_t>(at);
  // Where the line that ends at the LF of bit `lf` ends: at the CR before
  // it, or at the LF itself.
  auto end_at = [&](int lf) {
    const bool after_cr = lf > 0 && ((bits.cr >> (lf - 1)) & 1) != 0;
    return chunk_start + lf - (after_cr ? 1 : 0);
  };
  // The earliest time-stamped line (of the day's mark) moves the day's start.
  for (uint64_t stamped = bits.stamped; stamped != 0; stamped &= stamped - 1) {
    const int lf = std::countr_zero(stamped);
    const uint64_t above = bits.lf & ~((uint64_t{2} << lf) - 1);
    const int64_t line_end = above != 0 ? end_at(std::countr_zero(above)) : next_end_;
    const int64_t line_start = chunk_start + lf + 1;
    if (line_end - line_start >= static_cast<int64_t>(kDayHeadLength)) {
      run_start_ = line_start;
      break;
    }
  }
  const int lowest = std::countr_zero(bits.lf);
  next_end_ = end_at(lowest);
  CheckBudget(chunk_start + lowest + 1);
  return true;
}

bool Scanner::Block(const char* data, size_t size, size_t head, int64_t start,
                    int64_t bytes_read) {
  data_ = data;
  base_ = start;
  held_ = size + head;
  bytes_read_ = bytes_read;
  size_t limit = size;  // the bytes below it are still to be looked at
  if (pending_ != Pending::kNone) {
    size_t crs = 0;
    while (crs < size && data[size - 1 - crs] == kCr) ++crs;
    if (!SettlePending(start, size, crs)) return true;
    if (stop_) return false;
    limit = size - crs;
  }
  // Line ends, from the block's last byte down: the candidates (every CR
  // and LF) come a chunk of 64 bytes at a time.
  for (size_t chunk = (limit + 63) / 64; chunk-- > 0;) {
    if (QuietChunk(chunk * 64, limit)) {
      if (stop_) return false;
      continue;
    }
    uint64_t bits = LineEndBitsOfChunk(data, size, chunk);
    while (bits != 0) {
      const size_t bit = 63 - static_cast<size_t>(std::countl_zero(bits));
      bits &= ~(uint64_t{1} << bit);
      const size_t at = chunk * 64 + bit;
      if (at >= limit) continue;
      const int64_t offset = start + static_cast<int64_t>(at);
      if (data[at] == kLf) {
        if (at == 0 && start > 0) {
          // Whether a CR stands before it is told by the block before.
          pending_ = Pending::kLf;
          after_even_ = Judge(offset + 1);
          return true;
        }
        if (at > 0 && data[at - 1] == kCr) continue;
        EndLine(offset, Judge(offset + 1));
      } else if (data[at] == kCr) {
        size_t first = at;
        while (first > 0 && data[first - 1] == kCr) --first;
        const int64_t count = static_cast<int64_t>(at - first + 1);
        if (first == 0 && start > 0) {
          // The run may go on before the block.
          pending_ = Pending::kCrRun;
          pending_crs_ = count;
          after_even_ = Judge(offset + 1);
          after_odd_ = Judge(offset + 2);
          return true;
        }
        RunEnds(start + static_cast<int64_t>(first), count, AfterRun(offset + 1, count));
        limit = first;
      } else {
        continue;  // a tab or the like
      }
      if (stop_) return false;
    }
  }
  if (start == 0 && next_end_ >= 0) {
    // The log's first line starts at its first byte.
    Day(Judge(0));
  }
  return !stop_;
}

TailDays Scanner::Result(int64_t length) const {
  TailDays days;
  days.bytes_read = bytes_read_;
  if (found_) {
    days.outcome = TailDays::Outcome::kKeptStart;
    days.kept_start = later_starts_.back();
  } else if (stop_) {
    days.outcome = TailDays::Outcome::kStopped;
    days.stopped_at = std::min(stopped_at_, length);
    if (have_run_) {
      days.day_starts.push_back(run_start_);
      days.first_mark = run_mark_;
    }
    days.day_starts.insert(days.day_starts.end(), later_starts_.rbegin(), later_starts_.rend());
  } else {
    days.outcome = TailDays::Outcome::kWholeLog;
    days.caller_days = static_cast<int64_t>(later_starts_.size()) + (have_run_ ? 1 : 0);
  }
  return days;
}

}  // namespace

TailDays ScanTail(int64_t length, int64_t days_to_keep, int64_t budget, const TailRead& read,
                  size_t block_size, const TailAdvise& advise) {
  TailDays failed;
  block_size = std::max<size_t>(block_size, 1);
  std::unique_ptr<char[]> buffer(new (std::nothrow) char[block_size + kHead]);
  if (!buffer) return failed;
  Scanner scanner(std::max<int64_t>(days_to_keep, 1), budget);
  char carried[kHead];  // the first bytes of the block looked at last
  size_t head = 0;
  int64_t bytes_read = 0;
  const int64_t ahead = kTailScanBlocksAhead * static_cast<int64_t>(block_size);
  int64_t advised_from = length;  // the lowest offset the host was told of
  for (int64_t end = length; end > 0;) {
    const size_t size = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(block_size), end));
    const int64_t start = end - static_cast<int64_t>(size);
    const int64_t advise_from = std::max<int64_t>(0, start - ahead);
    if (advise && advise_from < std::min(advised_from, start)) {
      advise(advise_from, std::min(advised_from, start) - advise_from);
      advised_from = advise_from;
    }
    if (!read(start, buffer.get(), size)) {
      failed.bytes_read = bytes_read;
      return failed;
    }
    bytes_read += static_cast<int64_t>(size);
    std::memcpy(buffer.get() + size, carried, head);
    if (!scanner.Block(buffer.get(), size, head, start, bytes_read)) break;
    if (budget <= INT64_MAX / 2 && bytes_read >= 2 * budget && start > 0) {
      TailDays gave_up;
      gave_up.outcome = TailDays::Outcome::kGaveUp;
      gave_up.bytes_read = bytes_read;
      return gave_up;
    }
    head = std::min(kHead, size + head);
    std::memcpy(carried, buffer.get(), head);
    end = start;
  }
  return scanner.Result(length);
}

}  // namespace velkor
