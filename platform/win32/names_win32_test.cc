/*
 * Checks name resolution and the code page conversions against fixed results. Tests that use drive
 * letters replace GetLogicalDrives, so the machine's own drives do not matter, and SyscallOverride
 * puts the table back. The typed tail is separate state outside that table, so each test that
 * resolves names sets it first.
 */
#include "platform/win32/names_win32.h"

#include <gtest/gtest.h>

#include "errors/error_numbers.h"
#include "platform/win32/syscalls_win32.h"

namespace velkor::host::win32 {
namespace {

// Only drives C: and D: exist.
DWORD WINAPI DrivesCAndD() { return (1u << 2) | (1u << 3); }

TEST(NamesWin32Test, NamesAreCheckedAsDosChecksThem) {
  SyscallOverride restore;
  Syscalls().GetLogicalDrives = &DrivesCAndD;
  RememberTypedTail("");
  struct Case {
    const char* name;
    int status;
  };
  const Case cases[] = {
      {"", kBadFileNameOrNumber},
      {"MAX.LOG", kNoError},
      {"C:\\BBS\\MAX.LOG", kNoError},
      {"d:MAX.LOG", kNoError},
      {"Q:\\MAX.LOG", kDeviceUnavailable},
      {"q:MAX.LOG", kDeviceUnavailable},
      {"BBS\\MA:X.LOG", kBadFileName},
      {"MAX|.LOG", kBadFileName},
      {"MAX\x01.LOG", kBadFileName},
      {"MAX.LOG\t", kBadFileName},
      {"MA\"X", kBadFileName},
      {"*.LOG", kBadFileName},
      {"B?S\\X.TMP", kBadFileName},
      {"\x82T\x82.LOG", kNoError},
  };
  for (const Case& c : cases) {
    HostName host;
    EXPECT_EQ(c.status, ResolveHostName(c.name, &host)) << c.name;
  }
}

TEST(NamesWin32Test, PathsUseBackslashesAndTheTypedSpelling) {
  SyscallOverride restore;
  Syscalls().GetLogicalDrives = &DrivesCAndD;
  RememberTypedTail("30 c:/bbs/Logs/max.log");
  HostName host;
  ASSERT_EQ(kNoError, ResolveHostName("C:/BBS/LOGS/MAX.LOG", &host));
  EXPECT_EQ(L"c:\\bbs\\Logs\\max.log", host.path);
  EXPECT_EQ(L"c:\\bbs\\Logs\\", host.directory);
  EXPECT_EQ(L"max.log", host.last);

  // A name the user never typed keeps its own spelling.
  ASSERT_EQ(kNoError, ResolveHostName("C:/BBS/LOGS/00FFFFFF.TMP", &host));
  // Only the last component was never typed; the directories it shares with the typed name still
  // take the typed spelling.
  EXPECT_EQ(L"c:\\bbs\\Logs\\00FFFFFF.TMP", host.path);

  ASSERT_EQ(kNoError, ResolveHostName("D:MAX.TMP", &host));
  // No backslash is added: `D:\` would mean the root, not the current directory of the drive.
  EXPECT_EQ(L"D:", host.directory);
  EXPECT_EQ(L"MAX.TMP", host.last);
  RememberTypedTail("");
}

TEST(NamesWin32Test, NamesTooLongForWindowsAreBadNames) {
  // The names below have no drive letter, so GetLogicalDrives is not called and needs no
  // replacement.
  RememberTypedTail("");
  HostName host;
  EXPECT_EQ(kBadFileName,
            ResolveHostName(std::string(256, 'A') + ".LOG", &host));
  // 30 times 10 characters make 300, over the 259 a path may have, while each directory name has
  // only 9 and passes the component check.
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "DIRECTORY\\";
  EXPECT_EQ(kBadFileName, ResolveHostName(deep + "MAX.LOG", &host));
}

TEST(NamesWin32Test, CodePage437GoesBothWays) {
  const std::string all_high = [] {
    std::string bytes;
    for (int c = 128; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  const std::wstring wide = Cp437ToWide(all_high);
  ASSERT_EQ(128u, wide.size());
  // Index 0 is byte 128; the fallback that keeps byte values would give U+0080 here and fail the
  // test.
  EXPECT_EQ(L'\u00c7', wide[0]);    // 128
  EXPECT_EQ(L'\u2554', wide[201 - 128]);
  EXPECT_EQ(L'\u00a0', wide[255 - 128]);
  EXPECT_EQ(all_high, WideToCp437(wide));
  EXPECT_EQ("A?B", WideToCp437(L"A\u4e2dB"));
}

}  // namespace
}  // namespace velkor::host::win32
