#include "console/dumb_terminal_backend.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "console/console.h"
#include "errors/error_trap.h"

namespace velkor {
namespace {

int64_t g_now = 0;
int64_t FakeNow() { return g_now; }

/// A console on a dumb terminal of 80 by 25, with the bytes it was sent.
struct DumbRig {
  explicit DumbRig(GlyphSet glyphs = GlyphSet::kAscii) {
    g_now = 0;
    auto owned = std::make_unique<StringSink>();
    sink = owned.get();
    DumbTerminalBackend::Options options;
    options.glyphs = glyphs;
    options.now_ms = &FakeNow;
    backend = std::make_unique<DumbTerminalBackend>(std::move(owned), options);
    console = std::make_unique<Console>(trap, *backend);
    backend->Follow(console->State());
  }
  ErrorTrap trap;
  StringSink* sink = nullptr;
  std::unique_ptr<DumbTerminalBackend> backend;
  std::unique_ptr<Console> console;
};

TEST(DumbTerminalBackendTest, LinesEndWithALineFeedAndARowIsRedrawnWithCarriageReturns) {
  DumbRig rig;
  Console& console = *rig.console;
  console.WriteLine("");
  console.WriteLine("\xc9\xcd\xbb");  // a box's top, in ASCII here
  for (int day = 1; day <= 3; ++day) {
    g_now += 1000;
    console.PlaceCursor(console.CursorRow(), 1);
    console.Write("Counting ");
    console.WriteNumber(day);
  }
  // Blanked, and the next progress on the same (bottom) row.
  console.PlaceCursor(console.CursorRow(), 1);
  console.Write(console.Blanks(80));
  console.PlaceCursor(console.CursorRow() + 1, 1);
  console.Write("Writing  ");
  console.WriteNumber(1);
  console.WriteLine("");
  console.WriteLine("Log succesfully reduced!");
  console.Flush();
  // Each showing is the row as the clock found it (the label already
  // rewritten, its number not yet); the row's last state is shown when the
  // cursor leaves it. The blanked row is left behind as a blank line.
  EXPECT_EQ(
      "\n"
      "\r+=+\n"
      "\rCounting\rCounting  1\rCounting  2\r           \n"
      "\rWriting   1\n"
      "\rLog succesfully reduced!\n",
      rig.sink->bytes());
}

TEST(DumbTerminalBackendTest, AShorterRowIsBlankedOverWhatWasShown) {
  DumbRig rig(GlyphSet::kUtf8);
  Console& console = *rig.console;
  console.Write("Counting 123456");
  g_now += 1000;
  console.PlaceCursor(console.CursorRow(), 1);
  console.Write(console.Blanks(20));
  console.PlaceCursor(console.CursorRow(), 1);
  console.Write("\xcd");
  console.Flush();
  EXPECT_EQ("\rCounting 123456\r               \r\xe2\x95\x90", rig.sink->bytes());
}

TEST(DumbTerminalBackendTest, AProgressRowRewrittenForHoursCostsAFewKilobytes) {
  DumbRig rig;
  Console& console = *rig.console;
  // A row rewritten every millisecond for ten hours.
  for (int64_t i = 0; i < 10 * 3600 * 1000; i += 7) {
    g_now = i;
    console.WriteProgress("Writing  ", i, "", 1);
  }
  console.WriteLine("");
  console.Flush();
  const std::string& sent = rig.sink->bytes();
  EXPECT_LT(sent.size(), 8u * 1024) << sent.size();
  EXPECT_EQ(std::string::npos, sent.find('\x1b'));  // no control sequence at all
  EXPECT_EQ('\n', sent.back());
}

TEST(DumbTerminalBackendTest, BytesThatWouldActAreShownAsGlyphs) {
  DumbRig rig;
  rig.console->Write(std::string("a\x1b[2J\x7f", 6));
  rig.console->Flush();
  EXPECT_EQ("\ra?[2J?", rig.sink->bytes());
}

}  // namespace
}  // namespace velkor
