#ifndef VELKOR_CONSOLE_OPEN_BACKEND_H_
#define VELKOR_CONSOLE_OPEN_BACKEND_H_

#include <memory>

#include "console/console_backend.h"
#include "platform/terminal.h"

namespace velkor {

/// The console back end for what the host says standard output is: the
/// redirected byte stream (none at all when it is discarded), a console of
/// cells, or the terminal with its size and glyphs.
std::unique_ptr<ConsoleBackend> OpenConsoleBackend(host::StandardOutput output);

}  // namespace velkor

#endif  // VELKOR_CONSOLE_OPEN_BACKEND_H_
