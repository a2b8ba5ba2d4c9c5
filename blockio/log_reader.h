#ifndef VELKOR_BLOCKIO_LOG_READER_H_
#define VELKOR_BLOCKIO_LOG_READER_H_

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "blockio/line_ends.h"
#include "errors/error_trap.h"
#include "platform/files.h"

namespace velkor {

/// Bytes per block of the log: lines are cut within one block at a time.
constexpr int32_t kLogBlockSize = 4096;

/// Bytes the reader reads ahead in one request; the blocks are taken from
/// them, and a skip looks across the blocks they hold.
constexpr size_t kLogReadAheadBytes = 256 * 1024;

/// Where a sweep of ReadSweep begins and ends.
struct SweepRange {
  /// The sweep begins at this byte of the log, the first byte of a line
  /// that an earlier sweep found; the bytes before it are not read.
  int64_t start = 0;
  /// The sweep ends, without an error, once the lines handed out reach
  /// this offset; lines of the block that holds it may still follow.
  int64_t stop = INT64_MAX;
  /// A log shorter than this at the open was cut since an earlier sweep:
  /// the sweep records 57 and hands out nothing.
  int64_t min_length = 0;
  /// A log longer than this at the open grew further than a run follows
  /// it: the sweep records 70 and hands out nothing.
  int64_t max_length = INT64_MAX;
  /// The sweep leaves the log's number open at its end (so that a sweep on
  /// another thread neither opens nor closes a file); else it closes it.
  bool leave_open = false;
};

/// What the reader keeps between two calls.
struct ReaderState {
  bool is_open = false;        // a sweep is under way
  host::FileNumber FileNumber = 0;
  int64_t BytesLeft = 0;       // log bytes from the current block's start on
  int32_t BlockSize = 0;       // bytes in the block: 4096, or what is left
  std::string_view BlockText;  // the current block (in the reader's read-ahead)
  // 1-based start of the next line in the block; BlockSize + 2 when the
  // block's last byte is a CR, whose skipped byte opens the next block.
  int32_t ScanPos = 0;
  std::string_view LineText;   // the text handed back by the last call
};

/// Hands the log out one line per call, cutting it in blocks of 4096 bytes
/// that it takes from reads of 256 KiB.
/// A line ends at a CR, whose next byte is taken as its LF and skipped
/// whatever it is, or at an LF that no CR stands before; LastLineEnd() tells
/// which. Each sweep reads a number of the log that the caller opened for
/// reading (kSharedRead, position at the first byte) and hands over: the
/// first call of a sweep takes it, the call that meets the end sets
/// EndOfLog, closes the number (unless the sweep's range leaves it open)
/// and returns the final piece (the bytes after the last line end, less one
/// trailing Ctrl-Z); the call after that starts a new sweep with the number
/// it is given. A number that is not open ends the sweep at once with 52.
///
/// No line is ever held whole: a line longer than a block is handed out in
/// pieces, each but the last ending in LineEnd::kNone (the last one, with
/// the line's end, is empty when the line fills its last block); the pieces
/// before it are whole blocks, so the first holds the bytes the day rule
/// looks at. Blocks of such a line that lie wholly in a hole of the log (a
/// stretch the file system keeps as none, which reads as zero bytes) are
/// neither read nor handed out: the cost of a sweep follows the data, not
/// the log's length, and zero bytes are no line end. Only lines
/// that have an end are handed out: a line longer than a block is first
/// followed to its end. A final piece longer than a block is not held
/// either: the call that ends the sweep then returns an empty text.
///
/// A failed read, a failed move of the position or a log that turns out
/// shorter than its length at the open ends the sweep at once with the
/// error recorded, so no line is handed out twice, out of order or from a
/// stale block.
class LogReader {
 public:
  /// Makes the read-ahead here, on the thread that makes the reader (a
  /// sweep on another thread then takes no memory of its own); a first
  /// sweep tries again where there was no memory for it.
  explicit LogReader(ErrorTrap& trap);

  /// The next line of the log open as `log`, or the next piece of a long
  /// one (valid until the next call); `log` is taken at the first call of a
  /// sweep, and later calls of the same sweep pass it again. The passes go
  /// through the log with ReadSweep, which takes the lines of a block in
  /// one loop; this call then mostly reads on.
  std::string_view ReadLogLine(host::FileNumber log, int16_t& EndOfLog);

  /// Ends a sweep under way, closing its number as the sweep's end would;
  /// nothing when none is under way.
  void EndSweep();

  /// How the text the last call handed out ended.
  LineEnd LastLineEnd() const { return last_end_; }

  /// One whole sweep of the log open as `log`: hands `visit` every line or
  /// piece with its end, as ReadLogLine and LastLineEnd give them, up to the
  /// call that sets EndOfLog (whose text is the final piece and is not a
  /// line). `visit` takes a std::string_view and a LineEnd and must not use
  /// the reader, but for OffsetOf. `range` narrows the sweep.
  template <typename Visit>
  void ReadSweep(host::FileNumber log, Visit&& visit, const SweepRange& range = {}) {
    ReadSweep(log, visit, range, NoSkip());
  }

  /// ReadSweep that lets `skip` pass over lines that `visit` need not see:
  /// at each line start in a block, skip(data, size, from, prev_cr) gets
  /// the block (`data` is its first byte, OffsetOf tells its offset) with
  /// the bytes read ahead after it, `size` in all, never past range.stop
  /// unless the block holds it; the line's start and whether the byte
  /// before it is a CR; and returns where the next line to visit starts
  /// (`from` to skip nothing). It may skip only whole lines that end in an
  /// LF (alone or after the CR ending the line) within those bytes, and
  /// does whatever the pass needs with them itself; the sweep then goes on
  /// with the block that holds the next line.
  template <typename Visit, typename Skip>
  void ReadSweep(host::FileNumber log, Visit&& visit, const SweepRange& range, Skip&& skip) {
    next_range_ = range;
    int16_t end_of_log = 0;
    for (;;) {
      std::string_view text = ReadLogLine(log, end_of_log);
      if (end_of_log != 0) return;
      visit(text, last_end_);
      ReadLinesInBlock(visit, skip);
      if (final_piece_start_ >= range.stop) {
        EndSweep();
        return;
      }
    }
  }

  /// A sweep that copies rather than splits: takes the log open as `log` as
  /// ReadSweep does (a log shorter than range.min_length or range.start
  /// records 57) and hands `block(data, size, last)` its bytes from
  /// range.start to its length at the open, read in requests of up to
  /// `capacity` bytes straight into `buffer`, the caller's, where `block`
  /// may change them in place; `last` marks the block that reaches that
  /// length. A failed read, or a log that turns out shorter than at the
  /// open, ends the sweep with the error recorded. Ends with the log
  /// closed (unless the range leaves it open); FinalPieceStart and
  /// FinalPieceAfterCr tell nothing of it.
  template <typename Block>
  void CopySweep(host::FileNumber log, const SweepRange& range, char* buffer,
                 size_t capacity, Block&& block) {
    auto as_blocks = [&](int64_t count, bool last) {
      while (count > 0) {
        const size_t size = static_cast<size_t>(std::min<int64_t>(count, static_cast<int64_t>(capacity)));
        std::memset(buffer, 0, size);
        count -= static_cast<int64_t>(size);
        block(buffer, size, last && count == 0);
      }
    };
    CopySweep(log, range, buffer, capacity, block, as_blocks);
  }

  /// CopySweep that reads no hole of the log longer than `capacity`: its
  /// first kHoleLeadBytes zero bytes go to `block` like any others (so that
  /// whatever a copy does at a stretch's start it does there), and the rest
  /// to `zeros(count, last)`, as a count of zero bytes that follow.
  template <typename Block, typename Zeros>
  void CopySweep(host::FileNumber log, const SweepRange& range, char* buffer,
                 size_t capacity, Block&& block, Zeros&& zeros) {
    int64_t at = 0;
    if (!OpenForCopy(log, range, &at)) return;
    size_t got = 0;
    while (at < length_at_open_) {
      const int64_t data = NextDataAt(at);
      if (data - at > static_cast<int64_t>(std::max(capacity, kHoleLeadBytes))) {
        std::memset(buffer, 0, kHoleLeadBytes);
        block(buffer, kHoleLeadBytes, false);
        const int64_t rest = data - at - static_cast<int64_t>(kHoleLeadBytes);
        if (!MoveCopyTo(data)) break;
        at = data;
        zeros(rest, at == length_at_open_);
        continue;
      }
      if (!ReadCopyBlock(buffer, capacity, at, &got)) break;
      at += static_cast<int64_t>(got);
      block(buffer, got, at == length_at_open_);
    }
    EndCopy();
  }

  /// The zero bytes at a hole's start that CopySweep hands to its `block`.
  static constexpr size_t kHoleLeadBytes = 32;

  /// The log offset of the first byte of `text`, a line or piece that the
  /// current block holds (one just handed to a visit).
  int64_t OffsetOf(std::string_view text) const {
    return block_start_ + (text.data() - state_.BlockText.data());
  }

  /// Hands `visit` every further line that lies whole in the current block,
  /// one after the other, exactly as that many ReadLogLine calls would
  /// return them, and stops where a call would have to read on. A pass calls
  /// it after each ReadLogLine to go through a block in one tight loop.
  /// `visit` takes a std::string_view and a LineEnd and must not use the
  /// reader.
  template <typename Visit>
  void ReadLinesInBlock(Visit&& visit) {
    ReadLinesInBlock(visit, NoSkip());
  }

  /// ReadLinesInBlock with a `skip` as ReadSweep takes it.
  template <typename Visit, typename Skip>
  void ReadLinesInBlock(Visit&& visit, Skip&& skip) {
    if (!state_.is_open || long_line_end_ >= 0) return;
    const char* base = state_.BlockText.data();
    size_t size = static_cast<size_t>(state_.BlockSize);
    size_t from = static_cast<size_t>(state_.ScanPos - 1);
    if (from >= size) return;
    bool any = false;
    std::string_view line;
    LineEnd end = LineEnd::kNone;
    size_t chunk = 0;
    uint64_t bits = 0;
    // Skips what it can from `from`, then finds the line ends after it. A
    // skip that ends past the block goes on in the block that starts at its
    // end, when the bytes read ahead hold that block.
    auto skip_and_find = [&] {
      const bool prev_cr = from > 0 ? base[from - 1] == kCr : block_prev_cr_;
      const size_t to = skip(base, SkipWindow(), from, prev_cr);
      if (to > from) {
        end = to - from >= 2 && base[to - 2] == kCr ? LineEnd::kCr : LineEnd::kLf;
        from = to;
        any = true;
        if (to >= size && MoveBlockOn(to)) {
          base = state_.BlockText.data();
          size = static_cast<size_t>(state_.BlockSize);
          from = 0;
        }
      }
      chunk = from / 64;
      bits = from < size ? LineEndBitsOfChunk(base, size, chunk) & (~uint64_t{0} << (from % 64))
                         : 0;
    };
    skip_and_find();
    // The next chunk that holds a line end, or false at the block's end.
    auto next_bits = [&] {
      while (bits == 0) {
        if (++chunk * 64 >= size) return false;
        bits = LineEndBitsOfChunk(base, size, chunk);
      }
      return true;
    };
    while (next_bits()) {
      const size_t at = static_cast<size_t>(std::countr_zero(bits));
      const size_t c = chunk * 64 + at;
      bits &= bits - 1;
      if (c < from) continue;  // the byte after a CR: skipped, whatever it is
      const char byte = base[c];
      const bool cr = byte == kCr;
      if (!cr) {
        if (byte != kLf) continue;  // a tab or the like
        // An LF that opens a line has the byte before the line just before
        // it: after a skipped CR it is no line end.
        if (c == from && (from > 0 ? base[from - 1] == kCr : block_prev_cr_)) continue;
      }
      end = cr ? LineEnd::kCr : LineEnd::kLf;
      line = std::string_view(base + from, c - from);
      from = c + 1 + (cr ? 1 : 0);
      if (cr && from > size) last_cr_end_ = block_start_ + static_cast<int64_t>(c);
      // The byte after a CR is skipped: drop its bit at once rather than
      // meet it on the next round (the LF of every CR LF has one).
      bits &= ~(uint64_t{cr ? 2u : 0u} << at);
      any = true;
      visit(line, end);
      if constexpr (!std::is_same_v<std::decay_t<Skip>, NoSkip>) {
        // At the block's end too: a skip from there may go on past it.
        if (from <= size) skip_and_find();
      }
    }
    if (!any) return;
    state_.ScanPos = static_cast<int32_t>(from) + 1;
    final_piece_start_ = std::min(block_start_ + static_cast<int64_t>(from), length_at_open_);
    state_.LineText = line;  // the last line visited
    last_end_ = end;
  }

  /// Byte offset in the log just after the last line end handed out in the
  /// current or last sweep: where the final piece begins.
  int64_t FinalPieceStart() const { return final_piece_start_; }

  /// True when the last line end handed out in the current or last sweep
  /// is a CR that was the log's last byte at the open: the byte a writer
  /// appends after it is that CR's skipped byte, not part of the final
  /// piece (FinalPieceStart is then the log's length at the open).
  bool FinalPieceAfterCr() const {
    return final_piece_start_ == length_at_open_ && length_at_open_ > 0 &&
           last_cr_end_ == length_at_open_ - 1;
  }

  /// The log's length when the current or last sweep opened it.
  int64_t LengthAtOpen() const { return length_at_open_; }

  /// The log's identity when the current or last sweep opened it.
  const host::FileIdentity& IdentityAtOpen() const { return identity_; }

  const ReaderState& state() const { return state_; }

 private:
  /// The skip of a sweep that visits every line.
  struct NoSkip {
    size_t operator()(const char*, size_t, size_t from, bool) const { return from; }
  };

  /// How many bytes from the current block's start on a skip may look at:
  /// the block, and the bytes read ahead after it that leave a whole block
  /// behind any line start among them, up to the sweep's stop.
  size_t SkipWindow() const {
    const int64_t held_end = ahead_start_ + static_cast<int64_t>(ahead_length_);
    int64_t limit = held_end == length_at_open_ ? held_end : held_end - kLogBlockSize;
    limit = std::min(limit, std::max(stop_, block_start_ + state_.BlockSize));
    return static_cast<size_t>(std::max<int64_t>(limit - block_start_, state_.BlockSize));
  }

  /// Makes the block that starts `next` bytes into the current one (past
  /// its end, at a line start) the current block, when the bytes read ahead
  /// hold it whole and it lies before the sweep's stop; false, with nothing
  /// changed, when not.
  bool MoveBlockOn(size_t next);

  void Open(host::FileNumber log, int16_t& EndOfLog);
  /// The start of a sweep of `log` and its checks, for either kind of
  /// sweep; true when the log is open and has bytes from *start on, false
  /// when the sweep ended.
  bool OpenChecked(host::FileNumber log, int16_t& EndOfLog, int64_t* start);
  /// CopySweep's steps: the start at range.start, one read, the close.
  bool OpenForCopy(host::FileNumber log, const SweepRange& range, int64_t* start);
  bool ReadCopyBlock(char* buffer, size_t capacity, int64_t at, size_t* got);
  /// Moves the copy's position on to `at`, past a hole; false, with the
  /// sweep ended, when that fails.
  bool MoveCopyTo(int64_t at);
  /// The log offset of the first byte at or after `at` that the file holds
  /// as data (length_at_open_ when only a hole follows; `at` itself where
  /// the host cannot tell), from what the host last told where it can.
  int64_t NextDataAt(int64_t at);
  void EndCopy();
  /// Takes the block at block_start_ from the bytes read ahead, reading on
  /// first when they do not hold it whole; false when the sweep had to end.
  bool ReadBlock(int16_t& EndOfLog);
  /// Reads ahead from block_start_: the bytes already held from there on
  /// are moved to the buffer's start rather than read again, and the rest
  /// of the buffer is read after them; false when the sweep had to end.
  bool ReadAhead(int16_t& EndOfLog);
  /// Reads `want` bytes at log offset `at` into `into`; false, with the
  /// sweep ended and the error recorded, when the move or the read fails or
  /// the log turns out shorter.
  bool ReadAt(int64_t at, char* into, size_t want, int16_t& EndOfLog);
  /// Goes on with the block that starts `next` bytes into the current one
  /// (at the current block's end, or back at an unfinished line);
  /// false when the sweep had to end.
  bool ReadOn(size_t next, int16_t& EndOfLog);
  /// Follows the line that fills the current block to its end, then reads
  /// that block again to hand the line out in pieces; false when the sweep
  /// ended (also when the line runs to the end of the log).
  bool FollowLongLine(int16_t& EndOfLog);
  std::string_view Scan(int16_t& EndOfLog);
  std::string_view Finish(int16_t& EndOfLog);
  /// Ends the sweep with an empty final piece: after a failure, so that
  /// nothing more is handed out, or when the final piece is too long to hold.
  std::string_view FinishEmpty(int16_t& EndOfLog);

  ErrorTrap& trap_;
  ReaderState state_;
  int64_t block_start_ = 0;        // log offset of the block's first byte
  int64_t file_position_ = 0;      // log offset the next read starts at
  int64_t final_piece_start_ = 0;  // see FinalPieceStart()
  int64_t length_at_open_ = 0;
  host::FileIdentity identity_;
  bool block_prev_cr_ = false;   // the byte before the block is a CR
  int64_t long_line_end_ = -1;   // where the line handed out in pieces ends
  int64_t last_cr_end_ = -1;     // log offset of the last CR handed out as a line end
  LineEnd last_end_ = LineEnd::kNone;
  bool close_at_end_ = true;  // the sweep closes its number at its end
  int64_t stop_ = INT64_MAX;  // the stop of the sweep under way
  // The bytes read ahead: log bytes [ahead_start_, ahead_start_ +
  // ahead_length_) at ahead_[0 ..), made at the first open and kept.
  std::unique_ptr<char[]> ahead_;
  int64_t ahead_start_ = 0;
  size_t ahead_length_ = 0;
  SweepRange next_range_;  // for the sweep the next open begins
  // What the host last told of where the log holds data: from
  // data_asked_at_ on, a hole up to data_start_, then data up to data_end_.
  int64_t data_asked_at_ = 0;
  int64_t data_start_ = 0;
  int64_t data_end_ = 0;
  std::string final_piece_;  // the final piece, once the close freed the block
};

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_LOG_READER_H_
