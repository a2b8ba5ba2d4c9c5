#include "blockio/line_ends.h"

#include <gtest/gtest.h>

#include <iostream>
#include <random>
#include <string>
#include <string_view>

namespace velkor {
namespace {

/// A block of random bytes, mostly text, with the bytes 8 to 15 (CR and LF
/// among them) and their neighbours 7 and 16 often enough that every chunk
/// holds some, and bytes with the top bit set.
std::string RandomBlock(std::mt19937& random, size_t size) {
  static const char kBytes[] = {'a', 'b', ' ', ':', 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 23, 31,
                                '\x87', '\x8a', '\x8d', '\x8f', '\xff', 0};
  std::uniform_int_distribution<size_t> pick(0, sizeof kBytes - 1);
  std::string block(size, 'x');
  for (char& byte : block) byte = kBytes[pick(random)];
  return block;
}

// The vector steps of this build find exactly the bytes the byte-by-byte
// look does, in every whole chunk, wherever the block lies in memory.
TEST(LineEndsTest, VectorStepsFindWhatTheByteByByteLookFinds) {
  if (std::string_view(LineEndSteps()) == "plain") {
#if VELKOR_NEON
    GTEST_SKIP() << "processor lacks NEON";
#else
    GTEST_SKIP() << "this build has no vector steps for the line-end finder";
#endif
  }
  std::cout << "line-end steps: " << LineEndSteps() << "\n";
  std::mt19937 random(7);
  for (int round = 0; round < 200; ++round) {
    const std::string buffer = RandomBlock(random, 64 * 9 + 15);
    const size_t shift = static_cast<size_t>(round % 16);  // no alignment assumed
    const char* data = buffer.data() + shift;
    const size_t size = buffer.size() - shift;
    for (size_t chunk = 0; chunk * 64 < size; ++chunk) {
      const size_t start = chunk * 64;
      const size_t end = start + 64 < size ? start + 64 : size;
      EXPECT_EQ(LineEndBitsOfShortChunk(data, start, end), LineEndBitsOfChunk(data, size, chunk))
          << LineEndSteps() << ", round " << round << ", chunk " << chunk;
    }
  }
  // Every byte value at every place of a chunk.
  for (int value = 0; value < 256; ++value) {
    for (size_t at = 0; at < 64; ++at) {
      std::string chunk(64, 'x');
      chunk[at] = static_cast<char>(value);
      const uint64_t want = MayEndLine(static_cast<char>(value)) ? uint64_t{1} << at : 0;
      EXPECT_EQ(want, LineEndBitsOfChunk(chunk.data(), chunk.size(), 0))
          << LineEndSteps() << ", byte " << value << " at " << at;
    }
  }
}

/// The first line end at or after `from` as the rule says it: a CR, or an
/// LF unless it is the first byte and a CR stands before it.
size_t PlainLineEnd(std::string_view block, size_t from, bool prev_cr) {
  for (size_t at = from; at < block.size(); ++at) {
    if (block[at] == kCr) return at;
    if (block[at] == kLf && !(at == from && prev_cr)) return at;
  }
  return block.size();
}

TEST(LineEndsTest, FindLineEndFindsTheFirstCrOrLoneLf) {
  std::cout << "line-end steps: " << LineEndSteps() << "\n";
  std::mt19937 random(11);
  for (int round = 0; round < 100; ++round) {
    const std::string block = RandomBlock(random, static_cast<size_t>(round) * 7 + 1);
    for (size_t from = 0; from <= block.size(); ++from) {
      for (bool prev_cr : {false, true}) {
        EXPECT_EQ(PlainLineEnd(block, from, prev_cr),
                  FindLineEnd(block.data(), block.size(), from, prev_cr))
            << LineEndSteps() << ", round " << round << ", from " << from;
      }
    }
  }
  // Long runs without a line end, then one at every place of a chunk.
  for (size_t at = 0; at < 300; ++at) {
    std::string block(400, 'y');
    block[at] = kLf;
    EXPECT_EQ(at, FindLineEnd(block.data(), block.size(), 0, false)) << at;
  }
}

}  // namespace
}  // namespace velkor
