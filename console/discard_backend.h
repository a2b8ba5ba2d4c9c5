#ifndef VELKOR_CONSOLE_DISCARD_BACKEND_H_
#define VELKOR_CONSOLE_DISCARD_BACKEND_H_

#include <string_view>

#include "console/console_backend.h"

namespace velkor {

/// The redirected console whose stream nobody can read (standard output is
/// the null device): the console makes none of its bytes, so a run pays
/// nothing for its progress. Bytes that reach it anyway are dropped, as the
/// device would drop them.
class DiscardBackend : public UnseenBackend {
 public:
  /// A stream whose console has `width` columns and `rows` rows.
  explicit DiscardBackend(int width = 80, int rows = 25) : UnseenBackend(width, rows) {}

  ConsoleStartup Start() override {
    ConsoleStartup startup;
    startup.redirected = true;
    startup.discarded = true;
    return startup;
  }
  void WriteStream(std::string_view) override {}
};

}  // namespace velkor

#endif  // VELKOR_CONSOLE_DISCARD_BACKEND_H_
