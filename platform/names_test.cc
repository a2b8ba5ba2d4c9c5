/*
 * Checks the byte rules over every byte value, and the typed spelling through a table of tail,
 * name and expected result. Each table row stores its tail in the process-wide state, asks for one
 * spelling and clears the tail again.
 */
#include "platform/names.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor::host {
namespace {

TEST(NamesRuleTest, ForbiddenCharactersAndWildcards) {
  // The counter is an int because an unsigned char would wrap before 256 and the loop would not
  // end.
  for (int c = 0; c < 256; ++c) {
    const bool control = c < 32;
    const bool listed = std::string("\"+,:;<=>[]|").find(static_cast<char>(c)) !=
                        std::string::npos && c != 0;
    EXPECT_EQ(control || listed, IsForbidden(static_cast<unsigned char>(c))) << c;
  }
  EXPECT_TRUE(IsWildcard('*'));
  EXPECT_TRUE(IsWildcard('?'));
  EXPECT_FALSE(IsWildcard('.'));
}

struct TypedCase {
  std::string tail;
  std::string name;
  std::string expected;
};

class TypedSpellingTest : public testing::TestWithParam<TypedCase> {
 protected:
  // Without this the last row's tail would still be set for whatever test runs next in the
  // process.
  void TearDown() override { RememberTypedTail(""); }
};

TEST_P(TypedSpellingTest, FindsTheNameOrItsLeadingPartInTheTail) {
  const TypedCase& c = GetParam();
  RememberTypedTail(c.tail);
  EXPECT_EQ(c.expected, TypedSpelling(c.name));
}

// In the row with ".\\00ffffff.tmp" neither the name nor its prefix occurs in the tail, so the
// name comes back unchanged.
INSTANTIATE_TEST_SUITE_P(
    Table, TypedSpellingTest,
    testing::Values(
        TypedCase{"30 max.log", "MAX.LOG", "max.log"},
        TypedCase{"30 /srv/bbs/max.log", "/SRV/BBS/00ffffff.tmp",
                  "/srv/bbs/00ffffff.tmp"},
        TypedCase{"30 Logs\\Max.Log", "LOGS\\00ffffff.tmp",
                  "Logs\\00ffffff.tmp"},
        TypedCase{"30 max.log", ".\\00ffffff.tmp", ".\\00ffffff.tmp"},
        TypedCase{"", "MAX.LOG", "MAX.LOG"},
        // An occurrence that starts a word wins over one inside a word.
        TypedCase{"xmax.log max.log", "MAX.LOG", "max.log"},
        TypedCase{"30 other.log", "MAX.LOG", "MAX.LOG"}));

}  // namespace
}  // namespace velkor::host
