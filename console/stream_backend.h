#ifndef VELKOR_CONSOLE_STREAM_BACKEND_H_
#define VELKOR_CONSOLE_STREAM_BACKEND_H_

#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "platform/byte_sink.h"
#include "console/console_backend.h"
#include "console/screen.h"

namespace velkor {

/// The redirected console: the byte stream, gathered in large chunks so
/// that an item costs a copy and no system call. The screen operations do
/// nothing visible (the console does not call them when redirected).
class StreamBackend : public ConsoleBackend {
 public:
  static constexpr size_t kBufferSize = 64 * 1024;
  static_assert(kBufferSize >= kMaxStreamRoom);

  /// A stream whose console has `width` columns (the fit rule's width) and
  /// `rows` rows, writing into `sink`.
  explicit StreamBackend(std::unique_ptr<ByteSink> sink, int width = 80,
                         int rows = 25);
  /// Hands over what is still gathered.
  ~StreamBackend() override;

  ConsoleStartup Start() override;
  Screen& Model() override { return model_; }
  void WriteStream(std::string_view bytes) override {
    if (bytes.size() <= kBufferSize - used_) {
      std::char_traits<char>::copy(buffer_.get() + used_, bytes.data(),
                                   bytes.size());
      used_ += bytes.size();
      return;
    }
    WriteLarge(bytes);
  }
  std::span<char> StreamRoom(size_t wanted) override {
    if (kBufferSize - used_ < wanted) Flush();
    return {buffer_.get() + used_, kBufferSize - used_};
  }
  void CommitStream(size_t count) override { used_ += count; }
  void ScrollWindow(int top, int bottom) override;
  void ClearWindow(int top, int bottom) override;
  void Bell() override {}
  void Changed() override {}
  void Flush() override;

 private:
  void WriteLarge(std::string_view bytes);

  std::unique_ptr<ByteSink> sink_;
  Screen model_;
  std::unique_ptr<char[]> buffer_;
  size_t used_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_STREAM_BACKEND_H_
