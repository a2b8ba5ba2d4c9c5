/*
 * Runs ResolveHostName against real files and directories made under a scratch directory, and
 * checks the code it returns and the HostName it fills in. The fixture clears the remembered typed
 * tail around each test, and tests about typed spelling set it before they resolve a name. The
 * expectations as a whole need NamesAsGiven() to be false and a file system that tells letter case
 * apart, since some cases put MAX.LOG and max.log side by side.
 */
#include "platform/posix/names_posix.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "errors/error_numbers.h"
#include "platform/posix/scratch_dir_for_tests.h"
#include "platform/posix/syscalls.h"

namespace velkor::host::posix {
namespace {

class NamesTest : public testing::Test {
 protected:
  // The typed tail lives outside the fixture, so one left by an earlier test could change the
  // spelling a later one gets.
  void SetUp() override { RememberTypedTail(""); }
  void TearDown() override { RememberTypedTail(""); }

  // Resolves `name`, expecting success, and gives the host path.
  std::string PathOf(const std::string& name) {
    HostName host;
    EXPECT_EQ(0, ResolveHostName(name, &host)) << name;
    return host.path;
  }

  ScratchDir dir_;
};

TEST_F(NamesTest, DrivePrefixIsAnUnavailableDevice) {
  // The drive check comes before the character scan, which would otherwise answer kBadFileName for
  // the colon. "Z:" has the minimum length of two.
  for (const char* name : {"C:MAX.LOG", "c:\\bbs\\max.log", "Z:", "a:/x"}) {
    HostName host;
    EXPECT_EQ(kDeviceUnavailable, ResolveHostName(name, &host))
        << name;
  }
  // A colon anywhere else is just a forbidden character.
  HostName host;
  EXPECT_EQ(kBadFileName, ResolveHostName("1:X", &host));
  EXPECT_EQ(kBadFileName, ResolveHostName("AB:X", &host));
}

TEST_F(NamesTest, EachForbiddenCharacterIsABadFileName) {
  std::string forbidden = "\"+,:;<=>[]|";
  forbidden += '\x01';
  forbidden += '\x1f';
  forbidden += '\t';
  for (char c : forbidden) {
    HostName host;
    EXPECT_EQ(kBadFileName,
              ResolveHostName(dir_ / (std::string("A") + c + "B"), &host))
        << "byte " << static_cast<int>(static_cast<unsigned char>(c));
  }
  // Bytes above 127 (code page 437 letters) and DEL are allowed.
  for (const char* name : {"\x84" "BC.LOG", "A\x7f" "B", "A-B_C~1.LOG"}) {
    // None of these files exists; 0 only means that the name was accepted. The literals are split
    // because a hex escape swallows the hex digits after it, so B and C would join \x84.
    HostName host;
    EXPECT_EQ(0, ResolveHostName(dir_ / name, &host)) << name;
  }
}

TEST_F(NamesTest, WildcardsAreBadFileNames) {
  HostName host;
  for (const char* name : {"*.TMP", "A?C", "*/X.TMP"})
    EXPECT_EQ(kBadFileName, ResolveHostName(dir_ / name, &host)) << name;
}

TEST_F(NamesTest, EmptyNameAndOverlongNames) {
  HostName host;
  EXPECT_EQ(kBadFileNameOrNumber, ResolveHostName("", &host));
  EXPECT_EQ(kBadFileName,
            ResolveHostName(dir_ / std::string(256, 'A'), &host));
  EXPECT_EQ(0, ResolveHostName(dir_ / std::string(255, 'A'), &host));
  // Components of 200 bytes are each short enough, so only the total length can be refused here.
  std::string deep = dir_.path();
  while (deep.size() < 5000) deep += "/" + std::string(200, 'D');
  EXPECT_EQ(kBadFileName, ResolveHostName(deep, &host));
}

TEST_F(NamesTest, BothSlashesSeparate) {
  mkdir((dir_ / "logs").c_str(), 0777);
  WriteFile(dir_ / "logs/max.log", "x");
  EXPECT_EQ(dir_ / "logs/max.log", PathOf(dir_.path() + "\\logs\\max.log"));
  EXPECT_EQ(dir_ / "logs/max.log", PathOf(dir_.path() + "//logs/\\max.log"));
}

TEST_F(NamesTest, FindsEntriesWithoutRegardToCase) {
  mkdir((dir_ / "Logs").c_str(), 0777);
  WriteFile(dir_ / "Logs/Max.Log", "x");
  HostName host;
  // Upper also changes the scratch directory's own path, so its parents may have to be found by
  // listing too.
  ASSERT_EQ(0, ResolveHostName(Upper(dir_ / "logs/max.log"), &host));
  EXPECT_TRUE(host.exists);
  EXPECT_EQ(dir_ / "Logs/Max.Log", host.path);
  EXPECT_EQ(dir_ / "Logs", host.directory);
  EXPECT_EQ("Max.Log", host.last);
}

TEST_F(NamesTest, AMissingDirectoryIsPathNotFound) {
  HostName host;
  EXPECT_EQ(kPathNotFound,
            ResolveHostName(dir_ / "NOWHERE/MAX.LOG", &host));
  WriteFile(dir_ / "file", "x");
  // FILE matches the entry "file", and the walk then stops because that entry is not a directory.
  EXPECT_EQ(kPathNotFound,
            ResolveHostName(dir_ / "FILE/MAX.LOG", &host));
}

struct PreferenceCase {
  std::vector<std::string> entries;
  std::string typed;  // as the user typed the last component
  std::string expected;
};

class NamePreferenceTest : public NamesTest,
                           public testing::WithParamInterface<PreferenceCase> {
};

TEST_P(NamePreferenceTest, PrefersTypedThenGivenThenByteOrder) {
  const PreferenceCase& c = GetParam();
  for (const std::string& entry : c.entries) WriteFile(dir_ / entry, entry);
  const std::string typed = dir_ / c.typed;
  RememberTypedTail("30 " + typed);
  // The program holds the upper-cased spelling; the directory part is
  // found again through the typed tail.
  EXPECT_EQ(dir_ / c.expected, PathOf(Upper(typed)));
}

// In the second row mAx.LoG is missing, so the given MAX.LOG wins. The third and fourth have
// neither spelling and fall to byte order, where capitals sort first: Max.Log before mAX.lOG, and
// mAX.lOG before max.LOG. Both create the expected entry last, so creation order cannot pass for
// sorting.
INSTANTIATE_TEST_SUITE_P(
    Table, NamePreferenceTest,
    testing::Values(
        PreferenceCase{{"MAX.LOG", "Max.Log", "max.log"}, "max.log", "max.log"},
        PreferenceCase{{"MAX.LOG", "Max.Log", "max.log"}, "mAx.LoG", "MAX.LOG"},
        PreferenceCase{{"mAX.lOG", "Max.Log"}, "max.log", "Max.Log"},
        PreferenceCase{{"max.LOG", "mAX.lOG"}, "Max.Log", "mAX.lOG"},
        PreferenceCase{{"only.log"}, "ONLY.LOG", "only.log"}));

TEST_F(NamesTest, ExactSpellingNeedsNoDirectoryRead) {
  mkdir((dir_ / "logs").c_str(), 0777);
  WriteFile(dir_ / "logs/max.log", "x");
  RememberTypedTail("30 " + dir_ / "logs/max.log");
  SyscallOverride restore;
  // Static because the lambda captures nothing; it is set to zero separately so that a repeated
  // run in the same process starts afresh.
  static int opened;
  opened = 0;
  Syscalls().opendir = [](const char* path) {
    ++opened;
    return RealSyscalls().opendir(path);
  };
  EXPECT_EQ(dir_ / "logs/max.log", PathOf(Upper(dir_ / "logs/max.log")));
  EXPECT_EQ(0, opened);
}

TEST_F(NamesTest, ANewFileTakesTheTypedSpellingOfACommandLineName) {
  mkdir((dir_ / "Logs").c_str(), 0777);
  RememberTypedTail("30 " + dir_ / "logs/New.Log");
  HostName host;
  ASSERT_EQ(0, ResolveHostName(Upper(dir_ / "logs/New.Log"), &host));
  EXPECT_FALSE(host.exists);
  // The directory takes the host's spelling, Logs, while the missing file keeps the typed New.Log.
  EXPECT_EQ(dir_ / "Logs/New.Log", host.path);
}

TEST_F(NamesTest, ANewFileBesideTheLogKeepsTheRestAsGiven) {
  mkdir((dir_ / "bbs").c_str(), 0777);
  WriteFile(dir_ / "bbs/max.log", "x");
  RememberTypedTail("30 " + dir_ / "bbs/max.log");
  // The temporary name: the log's directory, upper-cased, then a name of
  // the program's own.
  const std::string name = Upper(dir_ / "bbs/") + "00ffffff.tmp";
  HostName host;
  ASSERT_EQ(0, ResolveHostName(name, &host));
  EXPECT_FALSE(host.exists);
  EXPECT_EQ(dir_ / "bbs/00ffffff.tmp", host.path);
  EXPECT_EQ("00ffffff.tmp", host.last);
}

TEST_F(NamesTest, ANameNotFromTheCommandLineIsCreatedAsGiven) {
  HostName host;
  ASSERT_EQ(0, ResolveHostName(dir_ / "NEW.LOG", &host));
  EXPECT_EQ(dir_ / "NEW.LOG", host.path);
}

TEST_F(NamesTest, RelativeNamesAndTheCurrentDirectory) {
  HostName host;
  // A "." component is joined without a lookup, so it stays in the path. The bare name below gets
  // "." only as its directory, with no "./" in its path.
  ASSERT_EQ(0, ResolveHostName(".\\00ffffff.tmp", &host));
  EXPECT_EQ("./00ffffff.tmp", host.path);
  EXPECT_EQ(".", host.directory);
  ASSERT_EQ(0, ResolveHostName("NO-SUCH-FILE.LOG", &host));
  EXPECT_EQ("NO-SUCH-FILE.LOG", host.path);
  EXPECT_EQ(".", host.directory);
}

}  // namespace
}  // namespace velkor::host::posix
