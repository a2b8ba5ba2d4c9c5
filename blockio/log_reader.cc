#include "blockio/log_reader.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace velkor {

namespace {
// How much of a long line one read takes while it is followed to its end.
constexpr size_t kFollowChunk = kLogReadAheadBytes;
}  // namespace

LogReader::LogReader(ErrorTrap& trap)
    : trap_(trap), ahead_(new (std::nothrow) char[kLogReadAheadBytes]) {}

std::string_view LogReader::ReadLogLine(host::FileNumber log, int16_t& EndOfLog) {
  if (!state_.is_open) {
    Open(log, EndOfLog);
    if (!state_.is_open) return state_.LineText;
  }
  return Scan(EndOfLog);
}

void LogReader::EndSweep() {
  if (!state_.is_open) return;
  int16_t end_of_log = 0;
  state_.LineText = {};
  Finish(end_of_log);
}

void LogReader::Open(host::FileNumber log, int16_t& EndOfLog) {
  int64_t start = 0;
  if (!OpenChecked(log, EndOfLog, &start)) return;
  if (ahead_ == nullptr) {
    // Made once for every line sweep of this reader.
    ahead_.reset(new (std::nothrow) char[kLogReadAheadBytes]);
    if (ahead_ == nullptr) {
      trap_.Record(kOutOfMemory);
      FinishEmpty(EndOfLog);
      return;
    }
  }
  if (start == 0) {
    ReadBlock(EndOfLog);
    return;
  }
  // The sweep begins at a line start; the block begins one byte before it,
  // so that an LF there is judged by the byte before it.
  block_start_ = start - 1;
  final_piece_start_ = start;
  if (ReadBlock(EndOfLog)) state_.ScanPos = 2;
}

bool LogReader::OpenChecked(host::FileNumber log, int16_t& EndOfLog, int64_t* start) {
  state_.is_open = true;
  EndOfLog = 0;
  state_.LineText = {};
  state_.BlockText = {};
  block_start_ = 0;
  file_position_ = 0;
  final_piece_start_ = 0;
  length_at_open_ = 0;
  identity_ = {};
  block_prev_cr_ = false;
  long_line_end_ = -1;
  last_cr_end_ = -1;
  last_end_ = LineEnd::kNone;
  data_asked_at_ = 0;
  data_start_ = 0;
  data_end_ = 0;

  int64_t length = 0;
  int64_t length_now = 0;
  close_at_end_ = !next_range_.leave_open;
  state_.FileNumber = log;
  // A number whose open failed is not open: the length query records 52
  // over the open's own error, and the sweep ends here.
  if (!trap_.Ok(host::FileLength(state_.FileNumber, &length)) ||
      !trap_.Ok(host::IdentifyOpenFile(state_.FileNumber, &identity_,
                                       &length_now))) {
    Finish(EndOfLog);
    return false;
  }
  state_.BytesLeft = length;
  length_at_open_ = length;
  const SweepRange range = next_range_;
  next_range_ = {};
  stop_ = range.stop;
  ahead_start_ = 0;
  ahead_length_ = 0;
  if (length < range.min_length || length < range.start) {
    trap_.Record(kDeviceIoError);  // cut shorter since it was last read
    FinishEmpty(EndOfLog);
    return false;
  }
  if (length > range.max_length) {
    trap_.Record(kPermissionDenied);
    FinishEmpty(EndOfLog);
    return false;
  }
  if (state_.BytesLeft == 0) {
    Finish(EndOfLog);
    return false;
  }
  *start = range.start;
  return true;
}

bool LogReader::OpenForCopy(host::FileNumber log, const SweepRange& range, int64_t* start) {
  next_range_ = range;
  int16_t end_of_log = 0;
  if (!OpenChecked(log, end_of_log, start)) return false;
  if (*start > 0 && !trap_.Ok(host::MovePosition(state_.FileNumber, *start))) {
    FinishEmpty(end_of_log);
    return false;
  }
  file_position_ = *start;
  return true;
}

bool LogReader::ReadCopyBlock(char* buffer, size_t capacity, int64_t at, size_t* got) {
  const size_t want = static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(capacity), length_at_open_ - at));
  *got = 0;
  bool ok = trap_.Ok(host::ReadBlockInto(state_.FileNumber, buffer, want, got));
  if (ok && *got < want) {
    trap_.Record(kDeviceIoError);  // shorter than it was at the open: cut
    ok = false;
  }
  if (ok) file_position_ += static_cast<int64_t>(*got);
  return ok;
}

bool LogReader::MoveCopyTo(int64_t at) {
  if (!trap_.Ok(host::MovePosition(state_.FileNumber, at - file_position_))) {
    EndCopy();
    return false;
  }
  file_position_ = at;
  return true;
}

int64_t LogReader::NextDataAt(int64_t at) {
  if (at >= data_asked_at_ && at < data_end_) return std::max(at, data_start_);
  int64_t start = at;
  int64_t end = length_at_open_;
  // Where the host cannot say, everything counts as data: it is read.
  if (host::FindData(state_.FileNumber, at, &start, &end) != kNoError) {
    start = at;
    end = length_at_open_;
  }
  data_asked_at_ = at;
  data_start_ = std::clamp(start, at, length_at_open_);
  data_end_ = std::clamp(end, data_start_, length_at_open_);
  return data_start_;
}

void LogReader::EndCopy() {
  int16_t end_of_log = 0;
  FinishEmpty(end_of_log);
}

bool LogReader::ReadBlock(int16_t& EndOfLog) {
  state_.BytesLeft = length_at_open_ - block_start_;
  state_.BlockSize =
      static_cast<int32_t>(std::min<int64_t>(kLogBlockSize, state_.BytesLeft));
  const int64_t block_end = block_start_ + state_.BlockSize;
  if ((block_start_ < ahead_start_ ||
       block_end > ahead_start_ + static_cast<int64_t>(ahead_length_)) &&
      !ReadAhead(EndOfLog))
    return false;
  state_.BlockText = std::string_view(ahead_.get() + (block_start_ - ahead_start_),
                                      static_cast<size_t>(state_.BlockSize));
  state_.ScanPos = 1;
  return true;
}

bool LogReader::ReadAhead(int16_t& EndOfLog) {
  const int64_t held_end = ahead_start_ + static_cast<int64_t>(ahead_length_);
  size_t keep = 0;
  if (block_start_ >= ahead_start_ && block_start_ < held_end) {
    // The unfinished line at the end of the bytes held: less than a block.
    keep = static_cast<size_t>(held_end - block_start_);
    std::memmove(ahead_.get(), ahead_.get() + (block_start_ - ahead_start_), keep);
  }
  ahead_start_ = block_start_;
  // Until the read is done the buffer holds nothing of the log beyond what
  // it keeps: a failed one must leave no stale bytes to scan.
  ahead_length_ = keep;
  const int64_t at = block_start_ + static_cast<int64_t>(keep);
  const size_t want = static_cast<size_t>(std::min<int64_t>(
      static_cast<int64_t>(kLogReadAheadBytes - keep), length_at_open_ - at));
  if (!ReadAt(at, ahead_.get() + keep, want, EndOfLog)) return false;
  ahead_length_ += want;
  return true;
}

bool LogReader::ReadAt(int64_t at, char* into, size_t want, int16_t& EndOfLog) {
  if (at != file_position_ &&
      !trap_.Ok(host::MovePosition(state_.FileNumber, at - file_position_))) {
    FinishEmpty(EndOfLog);
    return false;
  }
  file_position_ = at;
  size_t got = 0;
  bool ok = trap_.Ok(host::ReadBlockInto(state_.FileNumber, into, want, &got));
  if (ok) file_position_ += static_cast<int64_t>(got);
  if (ok && got < want) {
    // The log is shorter than it was at the open: someone cut it.
    trap_.Record(kDeviceIoError);
    ok = false;
  }
  // Scanning what the buffer held before would hand out lines that are not
  // next in the log.
  if (!ok) FinishEmpty(EndOfLog);
  return ok;
}

bool LogReader::MoveBlockOn(size_t next) {
  const int64_t start = block_start_ + static_cast<int64_t>(next);
  if (start >= length_at_open_ || start >= stop_) return false;
  const int32_t size =
      static_cast<int32_t>(std::min<int64_t>(kLogBlockSize, length_at_open_ - start));
  if (start + size > ahead_start_ + static_cast<int64_t>(ahead_length_)) return false;
  block_prev_cr_ = state_.BlockText.data()[next - 1] == kCr;
  block_start_ = start;
  state_.BytesLeft = length_at_open_ - start;
  state_.BlockSize = size;
  state_.BlockText = std::string_view(ahead_.get() + (start - ahead_start_),
                                      static_cast<size_t>(size));
  state_.ScanPos = 1;
  return true;
}

bool LogReader::ReadOn(size_t next, int16_t& EndOfLog) {
  const size_t size = static_cast<size_t>(state_.BlockSize);
  if (long_line_end_ >= 0 && next == size) {
    // On inside a line handed out in pieces: the blocks that lie wholly in
    // a hole before the line's next data are passed over.
    const int64_t following = block_start_ + static_cast<int64_t>(size);
    const int64_t data = std::min(NextDataAt(following), long_line_end_);
    const int64_t passed = (data - following) / kLogBlockSize * kLogBlockSize;
    if (passed > 0) {
      block_prev_cr_ = false;  // the byte before is one of the hole's zeros
      block_start_ = following + passed;
      return ReadBlock(EndOfLog);
    }
  }
  // A CR that is the block's last byte: its skipped byte opens the next
  // block, where scanning starts behind it.
  const bool skip_first = next > size;
  if (skip_first) next = size;
  block_prev_cr_ = next > 0 && state_.BlockText[next - 1] == kCr;
  block_start_ += static_cast<int64_t>(next);
  if (!ReadBlock(EndOfLog)) return false;
  if (skip_first) state_.ScanPos = 2;
  return true;
}

bool LogReader::FollowLongLine(int16_t& EndOfLog) {
  // The block holds no line end, so none of its bytes is a CR: whatever
  // line end comes first after it ends the line. The bytes held after the
  // block are looked at first.
  const int64_t line_start = block_start_;
  int64_t at = block_start_ + state_.BlockSize;
  const int64_t held_end = ahead_start_ + static_cast<int64_t>(ahead_length_);
  const char* held = ahead_.get() + (at - ahead_start_);
  const size_t end = FindLineEnd(held, static_cast<size_t>(held_end - at), 0, false);
  if (end < static_cast<size_t>(held_end - at)) {
    long_line_end_ = at + static_cast<int64_t>(end);
    return ReadBlock(EndOfLog);
  }
  // Then the rest of the line, read into the buffer, which then holds no
  // block until the line's start is read again.
  at = held_end;
  ahead_length_ = 0;
  for (;;) {
    if (at == length_at_open_) {
      // No end: the line is the final piece, too long to hold.
      FinishEmpty(EndOfLog);
      return false;
    }
    // A hole holds no line end: its zero bytes are not read.
    const int64_t data = NextDataAt(at);
    if (data > at) {
      at = data;
      continue;
    }
    const size_t got = static_cast<size_t>(
        std::min<int64_t>(static_cast<int64_t>(kFollowChunk), length_at_open_ - at));
    if (!ReadAt(at, ahead_.get(), got, EndOfLog)) return false;
    const size_t found = FindLineEnd(ahead_.get(), got, 0, false);
    if (found < got) {
      long_line_end_ = at + static_cast<int64_t>(found);
      break;
    }
    at += static_cast<int64_t>(got);
  }
  block_start_ = line_start;
  return ReadBlock(EndOfLog);
}

std::string_view LogReader::Scan(int16_t& EndOfLog) {
  for (;;) {
    const char* base = state_.BlockText.data();
    const size_t size = static_cast<size_t>(state_.BlockSize);
    const size_t from = static_cast<size_t>(state_.ScanPos - 1);

    if (from == 0 && long_line_end_ >= block_start_ + static_cast<int64_t>(size)) {
      // A block inside a long line: handed out whole, as one piece.
      state_.ScanPos = static_cast<int32_t>(size) + 1;
      state_.LineText = state_.BlockText;
      last_end_ = LineEnd::kNone;
      return state_.LineText;
    }

    const bool prev_cr = from > 0 ? from <= size && base[from - 1] == kCr : block_prev_cr_;
    const size_t c = FindLineEnd(base, size, from, prev_cr);
    if (c < size) {
      std::string_view line(base + from, c - from);
      const size_t next = base[c] == kCr ? c + 2 : c + 1;
      last_end_ = base[c] == kCr ? LineEnd::kCr : LineEnd::kLf;
      if (last_end_ == LineEnd::kCr) last_cr_end_ = block_start_ + static_cast<int64_t>(c);
      state_.ScanPos = static_cast<int32_t>(next) + 1;
      final_piece_start_ =
          std::min(block_start_ + static_cast<int64_t>(next), length_at_open_);
      long_line_end_ = -1;
      state_.LineText = line;
      return line;
    }

    if (state_.BlockSize == state_.BytesLeft) {
      // The block holds the rest of the log: what is left is the final piece.
      std::string_view piece = state_.BlockText.substr(std::min(from, size));
      if (!piece.empty() && piece.back() == kCtrlZ) piece.remove_suffix(1);
      state_.LineText = piece;
      return Finish(EndOfLog);
    }

    if (from == 0) {
      // Not one line end in a whole block: a line longer than a block.
      if (!FollowLongLine(EndOfLog)) return state_.LineText;
      continue;
    }

    // Carry the unfinished line over: the next block starts at its first
    // byte (or at the byte skipped after a CR that ended the block).
    if (!ReadOn(from, EndOfLog)) return state_.LineText;
  }
}

std::string_view LogReader::Finish(int16_t& EndOfLog) {
  // The final piece may lie in the read-ahead, which the next sweep reuses.
  if (!state_.LineText.empty() &&
      state_.LineText.data() != final_piece_.data()) {
    final_piece_.assign(state_.LineText);
    state_.LineText = final_piece_;
  }
  state_.BlockText = {};
  state_.is_open = false;
  EndOfLog = -1;
  last_end_ = LineEnd::kNone;
  if (close_at_end_) trap_.Ok(host::CloseFile(state_.FileNumber));
  close_at_end_ = true;
  return state_.LineText;
}

std::string_view LogReader::FinishEmpty(int16_t& EndOfLog) {
  state_.LineText = {};
  return Finish(EndOfLog);
}

}  // namespace velkor
