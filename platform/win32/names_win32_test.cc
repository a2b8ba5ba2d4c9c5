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
    NameUse use;
    int status;
  };
  const Case cases[] = {
      {"", NameUse::kOpen, kBadFileNameOrNumber},
      {"", NameUse::kPlain, kBadFileName},
      {"MAX.LOG", NameUse::kOpen, kNoError},
      {"C:\\BBS\\MAX.LOG", NameUse::kOpen, kNoError},
      {"d:MAX.LOG", NameUse::kOpen, kNoError},
      {"Q:\\MAX.LOG", NameUse::kOpen, kDeviceUnavailable},
      {"q:MAX.LOG", NameUse::kPlain, kDeviceUnavailable},
      {"BBS\\MA:X.LOG", NameUse::kOpen, kBadFileName},
      {"MAX|.LOG", NameUse::kOpen, kBadFileName},
      {"MAX\x01.LOG", NameUse::kOpen, kBadFileName},
      {"MAX.LOG\t", NameUse::kOpen, kBadFileName},
      {"MA\"X", NameUse::kOpen, kBadFileName},
      {"*.LOG", NameUse::kOpen, kBadFileName},
      {"*.LOG", NameUse::kPlain, kBadFileName},
      {"BBS\\*.TMP", NameUse::kDelete, kNoError},
      {"B?S\\X.TMP", NameUse::kDelete, kBadFileName},
      {"\x82T\x82.LOG", NameUse::kOpen, kNoError},
  };
  for (const Case& c : cases) {
    HostName host;
    EXPECT_EQ(c.status, ResolveHostName(c.name, c.use, &host)) << c.name;
  }
}

TEST(NamesWin32Test, PathsUseBackslashesAndTheTypedSpelling) {
  SyscallOverride restore;
  Syscalls().GetLogicalDrives = &DrivesCAndD;
  RememberTypedTail("30 c:/bbs/Logs/max.log");
  HostName host;
  ASSERT_EQ(kNoError, ResolveHostName("C:/BBS/LOGS/MAX.LOG", NameUse::kOpen, &host));
  EXPECT_EQ(L"c:\\bbs\\Logs\\max.log", host.path);
  EXPECT_EQ(L"c:\\bbs\\Logs\\", host.directory);
  EXPECT_EQ(L"max.log", host.last);
  EXPECT_FALSE(host.has_wildcards);

  // A name the user never typed keeps its own spelling.
  ASSERT_EQ(kNoError, ResolveHostName("C:/BBS/LOGS/00FFFFFF.TMP", NameUse::kDelete, &host));
  EXPECT_EQ(L"c:\\bbs\\Logs\\00FFFFFF.TMP", host.path);

  ASSERT_EQ(kNoError, ResolveHostName("D:*.TMP", NameUse::kDelete, &host));
  EXPECT_EQ(L"D:", host.directory);
  EXPECT_EQ(L"*.TMP", host.last);
  EXPECT_TRUE(host.has_wildcards);
  RememberTypedTail("");
}

TEST(NamesWin32Test, NamesTooLongForWindowsAreBadNames) {
  RememberTypedTail("");
  HostName host;
  EXPECT_EQ(kBadFileName,
            ResolveHostName(std::string(256, 'A') + ".LOG", NameUse::kOpen, &host));
  std::string deep;
  for (int i = 0; i < 30; ++i) deep += "DIRECTORY\\";
  EXPECT_EQ(kBadFileName, ResolveHostName(deep + "MAX.LOG", NameUse::kOpen, &host));
}

TEST(NamesWin32Test, CodePage437GoesBothWays) {
  const std::string all_high = [] {
    std::string bytes;
    for (int c = 128; c < 256; ++c) bytes += static_cast<char>(c);
    return bytes;
  }();
  const std::wstring wide = Cp437ToWide(all_high);
  ASSERT_EQ(128u, wide.size());
  EXPECT_EQ(L'\u00c7', wide[0]);    // 128
  EXPECT_EQ(L'\u2554', wide[201 - 128]);
  EXPECT_EQ(L'\u00a0', wide[255 - 128]);
  EXPECT_EQ(all_high, WideToCp437(wide));
  EXPECT_EQ("A?B", WideToCp437(L"A\u4e2dB"));
}

}  // namespace
}  // namespace velkor::host::win32
