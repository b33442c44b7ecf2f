#include <gtest/gtest.h>

#include <string>

#include "platform/com/bstr.h"
#include "platform/com/library_loader.h"
#include "platform/os/dynamic_library.h"

namespace {

std::u16string Wide(const std::string& text) { return com::AnsiToWide(text); }

std::string DirectoryText(u32 (*get)(OLECHAR*, u32)) {
  OLECHAR buffer[260];
  const u32 n = get(buffer, 260);
  return n < 260 ? com::WideToAnsi(buffer, n) : std::string("<too long>");
}

TEST(LibraryLoader, LoadsOnePathOnceAndFindsItsExports) {
  const std::u16string path = Wide(LOADABLE_LIBRARY_PATH);
  HMODULE first = CoLoadLibrary(path.c_str(), 1);
  ASSERT_NE(first, nullptr) << com::LastLoadError();
  EXPECT_EQ(CoLoadLibrary(path.c_str(), 1), first);
  EXPECT_NE(GetProcAddress(first, "SteamAPI_Init"), nullptr);
  EXPECT_EQ(GetProcAddress(first, "NoSuchFunction"), nullptr);
  EXPECT_EQ(GetProcAddress(nullptr, "SteamAPI_Init"), nullptr);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), first);

  OLECHAR name[1024];
  const u32 n = GetModuleFileNameW(first, name, 1024);
  EXPECT_EQ(com::WideToAnsi(name, n), LOADABLE_LIBRARY_PATH);
  CoFreeLibrary(first);
  CoFreeLibrary(first);
}

TEST(LibraryLoader, FailedLoadsSayWhy) {
  const std::u16string missing = u"/nonexistent/dir/libNothing.so";
  EXPECT_EQ(CoLoadLibrary(missing.c_str(), 1), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_FALSE(com::LastLoadError().empty());
  EXPECT_EQ(CoLoadLibrary(nullptr, 1), nullptr);
  EXPECT_EQ(CoLoadLibrary(u"", 1), nullptr);
}

TEST(LibraryLoader, ModuleHandleFindsOnlyLibrariesLoadedAlready) {
  const std::u16string path = Wide(OTHER_LIBRARY_PATH);
  EXPECT_EQ(GetModuleHandleW(path.c_str()), nullptr) << "nothing loaded it yet";
  os::DynamicLibrary elsewhere;
  ASSERT_TRUE(elsewhere.Open(OTHER_LIBRARY_PATH));
  HMODULE found = GetModuleHandleW(path.c_str());
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(GetProcAddress(found, "quiblogin_init"), elsewhere.Symbol("quiblogin_init"));
}

TEST(LibraryLoader, SearchDirectoriesAreSettings) {
  EXPECT_EQ(DirectoryText(&GetSystemDirectoryW), "/usr/lib");
  EXPECT_EQ(DirectoryText(&GetWindowsDirectoryW), "/usr/local/lib");
  com::SetSearchDirectories("/opt/sys", "/opt/win");
  EXPECT_EQ(DirectoryText(&GetSystemDirectoryW), "/opt/sys");
  EXPECT_EQ(DirectoryText(&GetWindowsDirectoryW), "/opt/win");
  // Too small a buffer: the size needed, with the terminating zero, and nothing written.
  OLECHAR small[4] = {u'x', u'x', u'x', u'x'};
  EXPECT_EQ(GetSystemDirectoryW(small, 4), 9u);
  EXPECT_EQ(small[0], u'x');
  EXPECT_EQ(GetSystemDirectoryW(small, 0), 9u);

  OLECHAR exe[1024];
  const u32 n = GetModuleFileNameW(nullptr, exe, 1024);
  const std::string path = com::WideToAnsi(exe, n);
  EXPECT_EQ(path, os::ExecutablePath());
  EXPECT_NE(path.find("platform_com_tests"), std::string::npos);
}

}  // namespace
