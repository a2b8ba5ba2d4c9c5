#include "blockio/temp_writer.h"

#include <cstring>

namespace velkor {

void TempWriter::WriteTempLineSlowly(std::string_view path,
                                     std::string_view text,
                                     std::string_view end_bytes) {
  if (state_.FileNumber == 0) {
    Open(path);
    Append(text, end_bytes);
    return;
  }
  if (path.empty()) {
    Flush();
    trap_.Ok(host::CloseFile(state_.FileNumber));
    state_.FileNumber = 0;
    state_.OutBuffer.reset();
    return;
  }
  Append(text, end_bytes);
}

void TempWriter::WriteTempBlock(std::string_view path, const char* data, size_t size) {
  if (state_.FileNumber == 0) Open(path);
  Flush();
  state_.FillPos = 1;
  if (size > 0) trap_.Ok(host::WriteBlock(state_.FileNumber, data, size));
}

void TempWriter::WriteTempZeros(std::string_view path, int64_t count) {
  if (state_.FileNumber == 0) Open(path);
  Flush();
  state_.FillPos = 1;
  if (count > 0) trap_.Ok(host::ExtendWithZeros(state_.FileNumber, count));
}

void TempWriter::Open(std::string_view path) {
  // On failure the number stays one that is not open, so each flush finds
  // it closed and records 52.
  int status = path.empty() ? int{kBadFileNameOrNumber}
                            : host::OpenForAppend(path, &state_.FileNumber);
  if (status != kNoError && state_.FileNumber == 0) state_.FileNumber = -1;
  trap_.Ok(status);
  state_.OutBuffer = std::make_unique<char[]>(kOutBufferSize);
  std::memset(state_.OutBuffer.get(), ' ', kOutBufferSize);
  state_.FillPos = 1;
}

void TempWriter::Append(std::string_view text, std::string_view end_bytes) {
  const size_t length = text.size() + end_bytes.size();
  if (static_cast<size_t>(kOutBufferSize - state_.FillPos + 1) < length) {
    Flush();
    state_.FillPos = 1;
  }
  if (length > static_cast<size_t>(kOutBufferSize)) {
    // Larger than the empty buffer: straight to the file, whole. The write
    // of the line end is its own step, so a failed text write still leaves
    // the number in LastError.
    trap_.Ok(host::WriteBlock(state_.FileNumber, text.data(), text.size()));
    if (!end_bytes.empty())
      trap_.Ok(host::WriteBlock(state_.FileNumber, end_bytes.data(), end_bytes.size()));
    return;
  }
  char* at = state_.OutBuffer.get() + (state_.FillPos - 1);
  std::memcpy(at, text.data(), text.size());
  std::memcpy(at + text.size(), end_bytes.data(), end_bytes.size());
  state_.FillPos += static_cast<int32_t>(length);
}

void TempWriter::Flush() {
  if (state_.FillPos <= 1) return;
  trap_.Ok(host::WriteBlock(state_.FileNumber, state_.OutBuffer.get(),
                            static_cast<size_t>(state_.FillPos - 1)));
}

}  // namespace velkor
