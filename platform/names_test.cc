#include "platform/names.h"

#include <gtest/gtest.h>

#include <string>

namespace velkor::host {
namespace {

TEST(NamesRuleTest, ForbiddenCharactersAndWildcards) {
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
  void TearDown() override { RememberTypedTail(""); }
};

TEST_P(TypedSpellingTest, FindsTheNameOrItsLeadingPartInTheTail) {
  const TypedCase& c = GetParam();
  RememberTypedTail(c.tail);
  EXPECT_EQ(c.expected, TypedSpelling(c.name));
}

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

struct WildcardCase {
  std::string pattern;
  std::string entry;
  bool matches;
};

class WildcardTest : public testing::TestWithParam<WildcardCase> {};

TEST_P(WildcardTest, MatchesLikeDosIgnoringCase) {
  const WildcardCase& c = GetParam();
  EXPECT_EQ(c.matches, MatchesWildcard(c.pattern, c.entry))
      << c.pattern << " vs " << c.entry;
}

INSTANTIATE_TEST_SUITE_P(
    Table, WildcardTest,
    testing::Values(WildcardCase{"*.TMP", "00ffffff.tmp", true},
                    WildcardCase{"*.TMP", "max.log", false},
                    WildcardCase{"??FFFFFF.TMP", "00ffffff.tmp", true},
                    WildcardCase{"?.TMP", "00.tmp", false},
                    WildcardCase{"*.*", "readme", true},
                    WildcardCase{"MAX.*", "MAX", true},
                    WildcardCase{"MAX.*", "max.log", true},
                    WildcardCase{"*", ".hidden", false},
                    WildcardCase{"*.TMP", ".x.tmp", false},
                    WildcardCase{"\x84*", "\x84" "x", true},
                    WildcardCase{"\x84*", "\x8e" "x", false},
                    WildcardCase{"*A*B*", "xaxxbx", true},
                    WildcardCase{"*A*B", "xaxxbx", false},
                    WildcardCase{"", "", true},
                    WildcardCase{"?", "", false},
                    WildcardCase{".*", ".hidden", true},
                    WildcardCase{"\\*", "\\x", true},
                    WildcardCase{std::string(40, '*') + "X", std::string(4000, 'a'), false}));

}  // namespace
}  // namespace velkor::host
