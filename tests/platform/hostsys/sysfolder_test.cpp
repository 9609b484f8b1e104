// The system folder's text and the restart request.
#include "sysfolder.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace kxplat;

namespace {

// Both folder calls return the length without the terminator when the text fits, and the size with
// it when it doesn't. "/opt/sys" has 8 characters, so a 16-byte buffer gives 8 and an 8-byte one
// gives 9.
TEST(SystemFolder, SettingOrDefaultWithTheBufferRules) {
  unsetenv("KX_SYSTEM_DIR");
  EXPECT_EQ(SystemFolderText(), "C:\\WINDOWS\\SYSTEM32");
  setenv("KX_SYSTEM_DIR", "/opt/sys", 1);
  EXPECT_EQ(SystemFolderText(), "/opt/sys");
  char buffer[16];
  EXPECT_EQ(GetSystemDirectoryA(buffer, sizeof buffer), 8u);
  EXPECT_STREQ(buffer, "/opt/sys");
  EXPECT_EQ(GetSystemDirectoryA(buffer, 8), 9u);  // too small: the size needed
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 0), 9u);
  // A null buffer with a nonzero size is an error and gives 0, unlike the size query above.
  EXPECT_EQ(GetSystemDirectoryA(nullptr, 16), 0u);
  unsetenv("KX_SYSTEM_DIR");
}

TEST(SystemFolder, WindowsFolderFromTheSettingOrTheDefault) {
  unsetenv("KX_WINDOWS_DIR");
  EXPECT_EQ(WindowsFolderText(), "C:\\WINDOWS");
  char buffer[16];
  EXPECT_EQ(GetWindowsDirectoryA(buffer, sizeof buffer), 10u);
  EXPECT_STREQ(buffer, "C:\\WINDOWS");
  setenv("KX_WINDOWS_DIR", "/tmp/win", 1);
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 8), 9u);
  // Nine bytes is the exact fit: 8 characters and the terminator.
  EXPECT_EQ(GetWindowsDirectoryA(buffer, 9), 8u);
  EXPECT_STREQ(buffer, "/tmp/win");
  unsetenv("KX_WINDOWS_DIR");
}

TEST(SystemFolder, RestartRequestsAreCountedNeverCarriedOut) {
  // The count belongs to the whole process, so only the difference is checked.
  const int before = SystemRestartRequests();
  EXPECT_TRUE(RequestSystemRestart());
  EXPECT_EQ(SystemRestartRequests(), before + 1);
}

}  // namespace
