/*
 * Pins both sides of ReadPlainCount: words it takes, with their values, and near misses it must
 * refuse.
 */
#include "numbers/plain_count.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor {
namespace {

// Leading zeros leave the running value at 0, so they never bring it nearer the limit.
TEST(ReadPlainCountTest, TakesPlainDecimalsFromOneTo32767) {
  const struct {
    std::string word;
    int want;
  } taken[] = {{"1", 1}, {"30", 30}, {"+2", 2}, {"007", 7},
               {"32767", 32767}, {"000000000000000000032767", 32767}};
  for (const auto& c : taken) {
    SCOPED_TRACE(c.word);
    const std::optional<int16_t> got = ReadPlainCount(c.word);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(c.want, *got);
  }
}

// 65537 would become 1 if cut to 16 bits.
TEST(ReadPlainCountTest, RefusesEveryOtherWord) {
  for (const char* word :
       {"", "+", "-", "0", "+0", "000", "-3", "3O", "O3", "3,0", "30d", "1e1",
        "0.6", "1.", ".5", " 3", "3 ", "\t3", "++3", "+-3", "32768", "65537",
        "99999999999999999999", "&H1E", "15%", "３"}) {
    SCOPED_TRACE(word);
    EXPECT_FALSE(ReadPlainCount(word).has_value());
  }
}

}  // namespace
}  // namespace velkor
