/*
 * Picks a back end from the host's description of standard output and hands it the sink or the
 * cells. The conditions run in order of precedence, each returning at once, so a later one may
 * rely on the earlier ones having failed. The description is taken by value, which lets its owned
 * parts be moved out.
 */
#include "console/open_backend.h"

#include <utility>

#include "console/cell_backend.h"
#include "console/discard_backend.h"
#include "console/dumb_terminal_backend.h"
#include "console/stream_backend.h"
#include "console/terminal_backend.h"

namespace velkor {

std::unique_ptr<ConsoleBackend> OpenConsoleBackend(host::StandardOutput output) {
  // Bytes that nobody can read are not made at all.
  if (!output.terminal && output.discarded) return std::make_unique<DiscardBackend>();
  // Stands before the test of `terminal`, so the stream back end never gets a dumb terminal's
  // output.
  if (output.dumb_terminal) {
    DumbTerminalBackend::Options options;
    options.width = output.width;
    options.rows = output.rows;
    // UTF-8 wins when both flags are set; kPlain is for neither.
    options.glyphs = output.utf8    ? GlyphSet::kUtf8
                     : output.ascii ? GlyphSet::kAscii
                                    : GlyphSet::kPlain;
    options.now_ms = output.now_ms;
    return std::make_unique<DumbTerminalBackend>(std::move(output.sink), options);
  }
  if (!output.terminal)
    return std::make_unique<StreamBackend>(std::move(output.sink));
  if (output.cells != nullptr) {
    CellBackend::Options options;
    options.now_ms = output.now_ms;
    return std::make_unique<CellBackend>(std::move(output.cells), options);
  }
  TerminalBackend::Options options;
  options.width = output.width;
  options.rows = output.rows;
  options.utf8 = output.utf8;
  options.ascii = output.ascii;
  options.now_ms = output.now_ms;
  return std::make_unique<TerminalBackend>(std::move(output.sink), options);
}

}  // namespace velkor
