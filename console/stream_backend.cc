/*
 * Gathers stream bytes in one heap buffer and hands them to the sink when the next piece does not
 * fit, on Flush and on destruction; scrolls and clears touch only the model.
 */
#include "console/stream_backend.h"

namespace velkor {

StreamBackend::StreamBackend(std::unique_ptr<ByteSink> sink, int width,
                             int rows)
    : sink_(std::move(sink)),
      model_(width, rows),
      buffer_(new char[kBufferSize]) {}

StreamBackend::~StreamBackend() { Flush(); }

ConsoleStartup StreamBackend::Start() {
  ConsoleStartup startup;
  startup.redirected = true;
  return startup;
}

void StreamBackend::ScrollWindow(int top, int bottom) {
  model_.ScrollUp(top, bottom);
}

void StreamBackend::ClearWindow(int top, int bottom) {
  model_.Clear(top, bottom);
}

void StreamBackend::Flush() {
  if (used_ == 0) return;
  sink_->Write(std::string_view(buffer_.get(), used_));
  used_ = 0;
}

void StreamBackend::WriteLarge(std::string_view bytes) {
  // Older bytes go out first, which keeps the order and leaves used_ at 0; the copy below starts
  // at the buffer's beginning and relies on that.
  Flush();
  // A piece as large as the buffer itself gains nothing from a copy.
  if (bytes.size() >= kBufferSize) {
    sink_->Write(bytes);
    return;
  }
  std::char_traits<char>::copy(buffer_.get(), bytes.data(), bytes.size());
  used_ = bytes.size();
}

}  // namespace velkor
