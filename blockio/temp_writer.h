#ifndef VELKOR_BLOCKIO_TEMP_WRITER_H_
#define VELKOR_BLOCKIO_TEMP_WRITER_H_

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "blockio/line_ends.h"
#include "errors/error_trap.h"
#include "platform/files.h"

namespace velkor {

/// Bytes gathered before one write to the file.
constexpr int32_t kOutBufferSize = 4096;

/// What the writer keeps between two calls.
struct WriterState {
  host::FileNumber FileNumber = 0;  // 0: the next call opens a file
  std::unique_ptr<char[]> OutBuffer;
  int32_t FillPos = 0;  // 1-based place of the next entry in OutBuffer
};

/// Appends lines, each followed by its line end (CR LF unless told
/// otherwise), to a file through a 4096-byte buffer: one write whenever the next entry does not fit, one more at the
/// closing call. The first call opens the file at its path for appending;
/// a call with an empty path writes what is gathered and closes it.
///
/// After a failed open the writer carries on as if the file were open, so
/// every flush records 52 and nothing reaches any file. An entry longer than
/// the buffer goes straight to the file, whole.
class TempWriter {
 public:
  explicit TempWriter(ErrorTrap& trap) : trap_(trap) {}

  /// Gathers `text` and the bytes of `end` (LineEndBytes): CR LF for a
  /// line that ended at a CR, LF for one that ended at a lone LF, nothing
  /// for a piece of a long line whose rest follows in later calls.
  void WriteTempLine(std::string_view path, std::string_view text,
                     LineEnd end = LineEnd::kCr) {
    // The common case, kept small enough to be inlined into the pass: an
    // entry that fits into the open buffer.
    const std::string_view end_bytes = LineEndBytes(end);
    const size_t length = text.size() + end_bytes.size();
    if (state_.FileNumber != 0 && !path.empty() &&
        length <= static_cast<size_t>(kOutBufferSize - state_.FillPos + 1)) {
      char* at = state_.OutBuffer.get() + (state_.FillPos - 1);
      std::memcpy(at, text.data(), text.size());
      std::memcpy(at + text.size(), end_bytes.data(), end_bytes.size());
      state_.FillPos += static_cast<int32_t>(length);
      return;
    }
    WriteTempLineSlowly(path, text, end_bytes);
  }

  /// Hands `size` bytes that are laid out as the file is to hold them
  /// straight to the host, after what is gathered: a large block that a
  /// copy read and mended in its own buffer goes out from there.
  void WriteTempBlock(std::string_view path, const char* data, size_t size);

  /// Puts `count` zero bytes after what is gathered, as a hole where the
  /// host has them: the zeros of a hole in the log, which are not read.
  void WriteTempZeros(std::string_view path, int64_t count);

  const WriterState& state() const { return state_; }

 private:
  void WriteTempLineSlowly(std::string_view path, std::string_view text,
                           std::string_view end_bytes);
  void Open(std::string_view path);
  void Append(std::string_view text, std::string_view end_bytes);
  void Flush();

  ErrorTrap& trap_;
  WriterState state_;
};

}  // namespace velkor

#endif  // VELKOR_BLOCKIO_TEMP_WRITER_H_
