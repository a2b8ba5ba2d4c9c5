#ifndef VELKOR_PLATFORM_BYTE_SINK_H_
#define VELKOR_PLATFORM_BYTE_SINK_H_

#include <string>
#include <string_view>

namespace velkor {

/// Where the console's bytes finally go: standard output on the
/// host, a string in tests. Write failures are the sink's to swallow.
class ByteSink {
 public:
  virtual ~ByteSink() = default;
  virtual void Write(std::string_view bytes) = 0;
};

/// A sink that keeps every byte, and counts the writes it was handed.
class StringSink : public ByteSink {
 public:
  void Write(std::string_view bytes) override {
    bytes_.append(bytes);
    ++writes_;
  }
  const std::string& bytes() const { return bytes_; }
  int writes() const { return writes_; }

 private:
  std::string bytes_;
  int writes_ = 0;
};

}  // namespace velkor

#endif  // VELKOR_PLATFORM_BYTE_SINK_H_
