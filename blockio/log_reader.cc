#include "blockio/log_reader.h"

#include <algorithm>
#include <cstring>

namespace velkor {

namespace {
constexpr char kCtrlZ = 26;
}  // namespace

std::string_view LogReader::ReadLogLine(std::string_view path,
                                        int16_t& EndOfLog) {
  if (path.empty()) {
    state_.LineText = {};
    return Finish(EndOfLog);
  }
  if (state_.IsOpen == 0) {
    Open(path, EndOfLog);
    if (state_.IsOpen == 0) return state_.LineText;
  }
  return Scan(EndOfLog);
}

void LogReader::Open(std::string_view path, int16_t& EndOfLog) {
  state_.IsOpen = -1;
  EndOfLog = 0;
  state_.LineText = {};
  state_.BlockText = {};
  long_line_.clear();
  block_start_ = 0;
  final_piece_start_ = 0;
  length_at_open_ = 0;
  identity_ = {};

  int64_t length = 0;
  int64_t length_now = 0;
  if (!trap_.Ok(host::OpenForSharedRead(path, &state_.FileNumber))) {
    // The length query that follows meets a number that is not open and
    // records 52 over the open's own error; the sweep ends here.
    trap_.Ok(host::FileLength(state_.FileNumber, &length));
    Finish(EndOfLog);
    return;
  }
  if (!trap_.Ok(host::FileLength(state_.FileNumber, &length)) ||
      !trap_.Ok(host::IdentifyOpenFile(state_.FileNumber, &identity_,
                                       &length_now))) {
    Finish(EndOfLog);
    return;
  }
  state_.BytesLeft = length;
  length_at_open_ = length;
  if (state_.BytesLeft == 0) {
    Finish(EndOfLog);
    return;
  }
  state_.BlockSize = kLogBlockSize;
  ReadBlock(EndOfLog);
}

bool LogReader::ReadBlock(int16_t& EndOfLog) {
  if (state_.BlockSize > state_.BytesLeft)
    state_.BlockSize = static_cast<int32_t>(state_.BytesLeft);
  const char* data = nullptr;
  int32_t got = 0;
  bool ok = trap_.Ok(
      host::ReadBlock(state_.FileNumber, state_.BlockSize, &data, &got));
  if (ok && got < state_.BlockSize) {
    // The log is shorter than it was at the open: someone cut it.
    trap_.Record(kDeviceIoError);
    ok = false;
  }
  if (!ok) {
    // Scanning what the buffer held before would hand out lines that are
    // not next in the log.
    state_.LineText = {};
    long_line_.clear();
    Finish(EndOfLog);
    return false;
  }
  state_.BlockText = std::string_view(data, static_cast<size_t>(got));
  state_.ScanPos = 1;
  return true;
}

std::string_view LogReader::Scan(int16_t& EndOfLog) {
  // A long line handed out by the last call is done with now.
  if (!long_line_.empty() && state_.LineText.data() == long_line_.data())
    long_line_.clear();

  for (;;) {
    const char* base = state_.BlockText.data();
    const int32_t size = state_.BlockSize;
    const int32_t from = std::min(state_.ScanPos - 1, size);
    const void* cr =
        from < size ? std::memchr(base + from, 13, static_cast<size_t>(size - from)) : nullptr;
    if (cr != nullptr) {
      const int32_t c = static_cast<int32_t>(static_cast<const char*>(cr) - base);
      std::string_view piece(base + from, static_cast<size_t>(c - from));
      state_.ScanPos = c + 3;  // past the CR and the byte taken as its LF
      final_piece_start_ = std::min(block_start_ + c + 2, length_at_open_);
      if (!long_line_.empty()) {
        long_line_.append(piece);
        piece = long_line_;
      }
      state_.LineText = piece;
      return piece;
    }

    if (state_.BlockSize == state_.BytesLeft) {
      // The block holds the rest of the log: what is left is the final piece.
      std::string_view piece(base + from, static_cast<size_t>(size - from));
      if (!long_line_.empty()) {
        long_line_.append(piece);
        piece = long_line_;
      }
      if (!piece.empty() && piece.back() == kCtrlZ) piece.remove_suffix(1);
      state_.LineText = piece;
      return Finish(EndOfLog);
    }

    if (state_.ScanPos == 1) {
      // Not one CR in a whole block: a line longer than a block. Keep its
      // start and go on with the next block, which follows directly.
      long_line_.append(base, static_cast<size_t>(size));
      block_start_ += size;
      state_.BytesLeft -= size;
      if (!ReadBlock(EndOfLog)) return state_.LineText;
      continue;
    }

    // Carry the unfinished line over: the next block starts at its first
    // byte (or one byte on, past the LF of a CR that ended the block).
    const int32_t tail = state_.BlockSize - state_.ScanPos + 1;
    if (!trap_.Ok(host::MovePosition(state_.FileNumber, -tail))) {
      state_.LineText = {};
      long_line_.clear();
      return Finish(EndOfLog);
    }
    state_.BytesLeft = state_.BytesLeft + tail - state_.BlockSize;
    block_start_ += state_.BlockSize - tail;
    if (state_.BytesLeft == 0) {
      state_.LineText = {};
      return Finish(EndOfLog);
    }
    if (!ReadBlock(EndOfLog)) return state_.LineText;
  }
}

std::string_view LogReader::Finish(int16_t& EndOfLog) {
  // The final piece may lie in the host's buffer, which the close frees.
  if (!state_.LineText.empty() &&
      state_.LineText.data() != long_line_.data()) {
    long_line_.assign(state_.LineText);
    state_.LineText = long_line_;
  }
  state_.BlockText = {};
  state_.IsOpen = 0;
  EndOfLog = -1;
  trap_.Ok(host::CloseFile(state_.FileNumber));
  return state_.LineText;
}

}  // namespace velkor
