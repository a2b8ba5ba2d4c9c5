#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <random>
#include <string>

#include "console/console.h"
#include "console/memory_screen.h"
#include "console/stream_backend.h"
#include "platform/byte_sink.h"

namespace velkor {
namespace {

/// Everything a console shows and keeps, for comparing two of them.
std::string Snapshot(const Console& console, const MemoryScreen& screen,
                     int rows) {
  const ConsoleState& s = console.State();
  std::string all = screen.stream() + "|" + std::to_string(s.Row) + "," +
                    std::to_string(s.Column) + "," +
                    std::to_string(s.StreamColumn) + "," +
                    std::to_string(screen.screen().CursorRow()) + "," +
                    std::to_string(screen.screen().CursorColumn()) + "|";
  for (int row = 1; row <= rows; ++row) all += screen.Row(row) + "\n";
  return all;
}

// A run of progress rounds gives what as many single rounds give, on
// every kind of console, from any place of the cursor.
TEST(ConsoleProgressTest, RunEqualsSingleRounds) {
  struct Layout {
    const char* name;
    MemoryScreen::Options options;
  } layouts[] = {
      {"pc screen", {80, 25, true, 1, 1, false}},
      {"pc screen, bottom row", {80, 25, true, 25, 1, false}},
      {"terminal", {80, 24, false, 24, 1, false}},
      {"narrow terminal", {12, 5, false, 5, 1, false}},
      {"redirected", {80, 25, true, 1, 1, true}},
      {"redirected, narrow", {12, 25, true, 1, 1, true}},
      {"redirected, narrower than a label", {4, 25, true, 1, 1, true}},
  };
  struct Progress {
    const char* label;
    int64_t value;
    const char* tail;
  } progresses[] = {
      {"Thinking ", 3, ""}, {"Writing  ", 12, "     "}, {"Writing  ", 123456, "     "},
      {"Tab\there ", 1, ""},
  };
  for (const Layout& layout : layouts) {
    for (const Progress& p : progresses) {
      for (int64_t times : {1, 2, 3, 7, 100, 5000}) {
        for (int start_column : {1, 40, 78, 256}) {
          SCOPED_TRACE(std::string(layout.name) + " " + p.label + " x" +
                       std::to_string(times) + " from " +
                       std::to_string(start_column));
          ErrorTrap trap_a, trap_b;
          MemoryScreen screen_a(layout.options), screen_b(layout.options);
          Console run(trap_a, screen_a), rounds(trap_b, screen_b);
          const std::string lead(static_cast<size_t>(start_column - 1), 'x');
          run.Write(lead);
          rounds.Write(lead);
          run.WriteProgress(p.label, p.value, p.tail, times);
          for (int64_t i = 0; i < times; ++i) {
            rounds.PlaceCursor(rounds.CursorRow(), 1);
            rounds.Write(p.label);
            rounds.WriteNumber(p.value);
            if (*p.tail) rounds.Write(p.tail);
          }
          ASSERT_EQ(Snapshot(rounds, screen_b, layout.options.rows),
                    Snapshot(run, screen_a, layout.options.rows));
          EXPECT_EQ(trap_b.LastError(), trap_a.LastError());
        }
      }
    }
  }
}

// The redirected progress, made in place and copied in bulk, gives exactly
// what as many plain rounds give: random labels (now and then with bytes the
// stream acts on, or too long for the room), numbers, widths, start columns
// and round counts, several runs on one console, on a back end with a
// buffer of its own (partly filled already) and on one without.
TEST(ConsoleProgressTest, StreamRunEqualsPlainRounds) {
  std::mt19937_64 random(20261221);
  auto below = [&](uint64_t n) { return static_cast<int64_t>(random() % n); };
  auto text = [&](size_t length) {
    const bool acting = below(5) == 0;
    // Glyphs, and bytes that act on a screen but not in the stream.
    static const char kCommon[] = " aZ9\x07\x1b\x1c\x1f\xcd\xff";
    // Bytes that move the stream's column in their own ways.
    static const char kActing[] = "\t\r\n\x0b\x0c";
    std::string t;
    for (size_t i = 0; i < length; ++i)
      t += acting && below(10) == 0 ? kActing[below(sizeof kActing - 1)]
                          : kCommon[below(sizeof kCommon - 1)];
    return t;
  };
  const int64_t kValues[] = {0, 7, -1, 99, 123456, std::numeric_limits<int64_t>::min(),
                             std::numeric_limits<int64_t>::max()};
  const int kWidths[] = {1, 2, 7, 12, 20, 79, 80, 81, 200, 254, 255};
  for (int trial = 0; trial < 300; ++trial) {
    const int width = below(2) == 0 ? kWidths[below(std::size(kWidths))]
                                    : static_cast<int>(1 + below(255));
    MemoryScreen::Options options;
    options.width = width;
    options.redirected = true;
    ErrorTrap trap_fast, trap_buffered, trap_plain;
    MemoryScreen fast_screen(options), plain_screen(options);
    auto sink = std::make_unique<StringSink>();
    const StringSink& sink_bytes = *sink;
    StreamBackend buffered_backend(std::move(sink), width, 25);
    // Bytes already in the buffer, so that its room is short at times.
    const std::string before(static_cast<size_t>(below(StreamBackend::kBufferSize)), '.');
    buffered_backend.WriteStream(before);
    Console fast(trap_fast, fast_screen), buffered(trap_buffered, buffered_backend),
        plain(trap_plain, plain_screen);
    std::string trace;
    for (int run = 0, runs = static_cast<int>(1 + below(4)); run < runs; ++run) {
      // Now and then a lead that takes the column to the wrap at 256.
      const int64_t lead_length = below(8) == 0   ? 254 + below(3)
                                  : below(4) == 0 ? below(300)
                                                  : below(20);
      const std::string lead = text(static_cast<size_t>(lead_length));
      const std::string label =
          text(static_cast<size_t>(below(20) == 0 ? 200 + below(100) : below(14)));
      const std::string tail = below(2) == 0 ? "" : below(2) == 0 ? "     " : text(1 + below(8));
      const int64_t value = below(3) == 0 ? kValues[below(std::size(kValues))]
                                          : below(2'000'000) - 1000;
      const int64_t times = below(10) == 0 ? 20'000 + below(40'000)
                            : below(3) == 0 ? 1 + below(5'000)
                                            : 1 + below(60);
      trace += " [lead " + std::to_string(lead.size()) + ", label " +
               std::to_string(label.size()) + ", tail " + std::to_string(tail.size()) +
               ", value " + std::to_string(value) + " x" + std::to_string(times) + "]";
      SCOPED_TRACE("width " + std::to_string(width) + trace);
      for (Console* console : {&fast, &buffered, &plain}) console->Write(lead);
      fast.WriteProgress(label, value, tail, times);
      buffered.WriteProgress(label, value, tail, times);
      for (int64_t i = 0; i < times; ++i) {
        plain.PlaceCursor(plain.CursorRow(), 1);
        plain.Write(label);
        plain.WriteNumber(value);
        if (!tail.empty()) plain.Write(tail);
      }
      buffered.Flush();
      ASSERT_TRUE(plain_screen.stream() == fast_screen.stream());
      ASSERT_TRUE(before + plain_screen.stream() == sink_bytes.bytes());
      for (const Console* console : {&fast, &buffered}) {
        EXPECT_EQ(plain.State().StreamColumn, console->State().StreamColumn);
        EXPECT_EQ(plain.State().Row, console->State().Row);
        EXPECT_EQ(plain.State().Column, console->State().Column);
      }
      EXPECT_EQ(trap_plain.LastError(), trap_fast.LastError());
      EXPECT_EQ(trap_plain.LastError(), trap_buffered.LastError());
    }
  }
}

}  // namespace
}  // namespace velkor
