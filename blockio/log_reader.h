#ifndef VELKOR_BLOCKIO_LOG_READER_H_
#define VELKOR_BLOCKIO_LOG_READER_H_

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>

#include "blockio/line_ends.h"
#include "errors/error_trap.h"
#include "platform/files.h"

namespace velkor {

/// Bytes per read request of the log.
constexpr int32_t kLogBlockSize = 4096;

/// What the reader keeps between two calls.
struct ReaderState {
  int16_t IsOpen = 0;          // -1 while a sweep is under way
  host::FileNumber FileNumber = 0;
  int64_t BytesLeft = 0;       // log bytes from the current block's start on
  int32_t BlockSize = 0;       // bytes per read; lowered for the last block
  std::string_view BlockText;  // the current block (in the host's buffer)
  int32_t ScanPos = 0;         // 1-based start of the next line in the block
  std::string_view LineText;   // the text handed back by the last call
};

/// Hands the log out one line per call, reading it in blocks of 4096 bytes.
/// A line is the bytes up to a CR; the byte after each CR is taken as its LF
/// and skipped. The first call of a sweep opens the log, the call that meets
/// the end sets EndOfLog, closes the log and returns the final piece (the
/// bytes after the last line end, less one trailing Ctrl-Z); the call after
/// that starts a new sweep at the first byte.
///
/// Every call returns one whole line however long it is; memory grows only
/// with the longest line. A failed read, a failed move of the position or a
/// log that turns out shorter than its length at the open ends the sweep at
/// once with the error recorded, so no line is handed out twice, out of
/// order or from a stale block.
class LogReader {
 public:
  explicit LogReader(ErrorTrap& trap) : trap_(trap) {}

  /// The next line of the log at `path` (valid until the next call). An
  /// empty path ends a sweep under way.
  /// The passes go through the log with ReadSweep, which takes the lines
  /// of a block in one loop; this call then mostly reads on.
  std::string_view ReadLogLine(std::string_view path, int16_t& EndOfLog);

  /// One whole sweep of the log at `path`: hands `visit` every line, as
  /// ReadLogLine returns them, up to the call that sets EndOfLog (whose text
  /// is the final piece and is not a line). `visit` takes a
  /// std::string_view and must not use the reader.
  template <typename Visit>
  void ReadSweep(std::string_view path, Visit&& visit) {
    int16_t end_of_log = 0;
    for (;;) {
      std::string_view line = ReadLogLine(path, end_of_log);
      if (end_of_log != 0) return;
      visit(line);
      ReadLinesInBlock(visit);
    }
  }

  /// Hands `visit` every further line that lies whole in the current block,
  /// one after the other, exactly as that many ReadLogLine calls would
  /// return them, and stops where a call would have to read on. A pass calls
  /// it after each ReadLogLine to go through a block in one tight loop.
  /// `visit` takes a std::string_view and must not use the reader.
  template <typename Visit>
  void ReadLinesInBlock(Visit&& visit) {
    if (state_.IsOpen == 0 || !long_line_.empty()) return;
    const char* base = state_.BlockText.data();
    const size_t size = static_cast<size_t>(state_.BlockSize);
    size_t from = static_cast<size_t>(state_.ScanPos - 1);
    if (from >= size) return;
    size_t chunk = from / 64;
    uint64_t bits = CrBitsOfChunk(base, size, chunk) & (~uint64_t{0} << (from % 64));
    size_t end = 0;
    std::string_view line;
    for (;;) {
      while (bits == 0) {
        if (++chunk * 64 >= size) goto done;
        bits = CrBitsOfChunk(base, size, chunk);
      }
      const size_t c = chunk * 64 + static_cast<size_t>(__builtin_ctzll(bits));
      bits &= bits - 1;
      if (c < from) continue;  // the byte after a CR: skipped, whatever it is
      line = std::string_view(base + from, c - from);
      from = c + 2;
      end = from;
      visit(line);
    }
  done:
    if (end == 0) return;
    state_.ScanPos = static_cast<int32_t>(end) + 1;
    final_piece_start_ = std::min(block_start_ + static_cast<int64_t>(end), length_at_open_);
    state_.LineText = line;
  }

  /// Byte offset in the log just after the last line end handed out in the
  /// current or last sweep: where the final piece begins.
  int64_t FinalPieceStart() const { return final_piece_start_; }

  /// The log's length when the current or last sweep opened it.
  int64_t LengthAtOpen() const { return length_at_open_; }

  /// The log's identity when the current or last sweep opened it.
  const host::FileIdentity& IdentityAtOpen() const { return identity_; }

  const ReaderState& state() const { return state_; }

 private:
  void Open(std::string_view path, int16_t& EndOfLog);
  /// Reads the next block; false when the sweep had to end.
  bool ReadBlock(int16_t& EndOfLog);
  std::string_view Scan(int16_t& EndOfLog);
  std::string_view Finish(int16_t& EndOfLog);

  ErrorTrap& trap_;
  ReaderState state_;
  int64_t block_start_ = 0;        // log offset of the block's first byte
  int64_t final_piece_start_ = 0;  // see FinalPieceStart()
  int64_t length_at_open_ = 0;
  host::FileIdentity identity_;
  std::string long_line_;  // the first part of a line longer than a block
};

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_LOG_READER_H_
