#include "trim/archive_name.h"

#include <gtest/gtest.h>

namespace velkor {
namespace {

std::tm SomeTime() {
  std::tm when{};
  when.tm_year = 2026 - 1900;
  when.tm_mon = 11;  // December
  when.tm_mday = 7;
  when.tm_hour = 4;
  when.tm_min = 15;
  return when;
}

TEST(ExpandArchiveNameTest, Cases) {
  struct Case {
    const char* pattern;
    const char* log;
    const char* want;
  } cases[] = {
      {"old.log", "MAX.LOG", "old.log"},
      {"max.log.%Y-%m.gz", "MAX.LOG", "max.log.2026-12.gz"},
      {"/var/old/%n.%Y%m%d", "/srv/bbs/max.log", "/var/old/max.log.20261207"},
      {"%n", "max.log", "max.log"},
      {"old/%n-%n", "a/b\\c.log", "old/c.log-c.log"},
      {"C:%n", "D:MAX.LOG", "C:MAX.LOG"},
      // %% is a % sign, "%%n" no log name; a % at the end stands for itself.
      {"100%%-%n", "m.log", "100%-m.log"},
      {"%%n", "m.log", "%n"},
      {"a%", "m.log", "a%"},
      // The log's own % signs are no fields.
      {"%n.old", "50%Y.log", "50%Y.log.old"},
      {"%H%M", "m.log", "0415"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.pattern);
    EXPECT_EQ(c.want, ExpandArchiveName(c.pattern, c.log, SomeTime()));
  }
}

}  // namespace
}  // namespace velkor
