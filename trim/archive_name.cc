#include "trim/archive_name.h"

#include <vector>

namespace velkor {
namespace {

std::string_view LastComponent(std::string_view name) {
  const size_t separator = name.find_last_of("\\/:");
  return separator == std::string_view::npos ? name : name.substr(separator + 1);
}

/// Calls `field` for each "%x" of `pattern` (x the byte after the %, 0 for
/// a % that ends it) and `text` for the bytes between.
template <typename Field, typename Text>
void ForEachField(std::string_view pattern, Field&& field, Text&& text) {
  size_t at = 0;
  while (at < pattern.size()) {
    const size_t percent = pattern.find('%', at);
    if (percent == std::string_view::npos) {
      text(pattern.substr(at));
      return;
    }
    text(pattern.substr(at, percent - at));
    const char letter = percent + 1 < pattern.size() ? pattern[percent + 1] : '\0';
    field(letter);
    at = percent + 2;
  }
}

}  // namespace

std::string ExpandArchiveName(std::string_view pattern, std::string_view log_name,
                              const std::tm& when) {
  // strftime's own %n is a line end: the log's name goes in first, its own
  // % signs doubled so that strftime leaves them as they are.
  std::string format;
  auto text = [&format](std::string_view bytes) { format += bytes; };
  ForEachField(
      pattern,
      [&](char letter) {
        if (letter == 'n') {
          for (const char c : LastComponent(log_name)) {
            format += c;
            if (c == '%') format += '%';
          }
        } else if (letter == '\0') {
          format += "%%";  // a % at the end stands for itself
        } else {
          format += '%';
          format += letter;
        }
      },
      text);
  if (format.empty()) return "";
  // A 0 from strftime means "did not fit" or an empty result: grow a few
  // times, then take it as empty.
  std::vector<char> buffer(format.size() * 4 + 256);
  for (int attempt = 0; attempt < 4; ++attempt) {
    const size_t length = std::strftime(buffer.data(), buffer.size(), format.c_str(), &when);
    if (length > 0) return std::string(buffer.data(), length);
    buffer.resize(buffer.size() * 8);
  }
  return "";
}

}  // namespace velkor
