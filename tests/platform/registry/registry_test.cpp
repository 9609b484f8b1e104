#include "registry.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

using namespace kxplat;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "registry-XXXXXX").string();
    root_ = mkdtemp(pattern.data());
    setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KX_REGISTRY_ROOT");
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  std::string root_;
};

const char kProduct[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";

TEST_F(RegistryTest, ValuesRoundTripThroughTheStore) {
  RegKey key;
  EXPECT_EQ(RegOpenKeyEx(kRegLocalMachine, kProduct, 0, kRegRead, &key), kRegNotFound);
  bool created = false;
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, kProduct, kRegAllAccess, &key, &created), kRegSuccess);
  EXPECT_TRUE(created);
  const char path[] = "C:\\QVVYRA";
  ASSERT_EQ(RegSetValueEx(key, "QVVYRAPATH", kRegSz, reinterpret_cast<const std::uint8_t *>(path), sizeof path),
            kRegSuccess);
  const std::uint32_t buffers = 50;
  ASSERT_EQ(RegSetValueEx(key, "QVVYRABUFS", kRegDword, reinterpret_cast<const std::uint8_t *>(&buffers), 4),
            kRegSuccess);
  ASSERT_EQ(RegCloseKey(key), kRegSuccess);
  EXPECT_EQ(RegCloseKey(key), kRegInvalidHandle);  // a closed handle fails cleanly

  // Names of keys and values are compared without regard to case.
  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "software\\QUORVAN\\qv-vyra FOR windows 95/nt", 0, kRegRead, &key),
            kRegSuccess);
  char text[260];
  std::uint32_t size = sizeof text, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "qvvyrapath", &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_EQ(size, sizeof path);
  EXPECT_STREQ(text, path);
  std::uint32_t number = 0;
  size = 4;
  ASSERT_EQ(RegQueryValueEx(key, "QVVYRABUFS", &type, reinterpret_cast<std::uint8_t *>(&number), &size), kRegSuccess);
  EXPECT_EQ(type, kRegDword);
  EXPECT_EQ(number, 50u);
  // A small buffer gives the size needed.
  size = 3;
  EXPECT_EQ(RegQueryValueEx(key, "QVVYRAPATH", &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegMoreData);
  EXPECT_EQ(size, sizeof path);
  EXPECT_EQ(RegQueryValueEx(key, "Missing", &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegNotFound);
  // Replacing and deleting.
  const std::uint32_t more = 80;
  ASSERT_EQ(RegSetValueEx(key, "qvvyrabufs", kRegDword, reinterpret_cast<const std::uint8_t *>(&more), 4),
            kRegSuccess);
  size = 4;
  ASSERT_EQ(RegQueryValueEx(key, "QVVYRABUFS", nullptr, reinterpret_cast<std::uint8_t *>(&number), &size),
            kRegSuccess);
  EXPECT_EQ(number, 80u);
  EXPECT_EQ(RegDeleteValue(key, "QVVYRABUFS"), kRegSuccess);
  EXPECT_EQ(RegDeleteValue(key, "QVVYRABUFS"), kRegNotFound);
  EXPECT_EQ(RegCloseKey(key), kRegSuccess);

  // Sub-keys below an open key; a string stored without its zero gets one.
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, kProduct, kRegAllAccess, &key, &created), kRegSuccess);
  EXPECT_FALSE(created);
  RegKey config;
  ASSERT_EQ(RegCreateKeyEx(key, "Configuration", kRegAllAccess, &config, nullptr), kRegSuccess);
  ASSERT_EQ(RegSetValueEx(config, "sn 1a2b", kRegSz, reinterpret_cast<const std::uint8_t *>("abc"), 3), kRegSuccess);
  size = sizeof text;
  ASSERT_EQ(RegQueryValueEx(config, "SN 1A2B", &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_EQ(size, 4u);
  EXPECT_STREQ(text, "abc");
  RegCloseKey(config);
  EXPECT_EQ(RegDeleteKey(key, "Configuration"), kRegSuccess);
  EXPECT_EQ(RegOpenKeyEx(key, "Configuration", 0, kRegRead, &config), kRegNotFound);
  RegCloseKey(key);
}

TEST_F(RegistryTest, BadHandlesAndArguments) {
  RegKey key = 0;
  std::uint32_t size = 4, value = 0;
  EXPECT_EQ(RegQueryValueEx(0x12345, "x", nullptr, reinterpret_cast<std::uint8_t *>(&value), &size),
            kRegInvalidHandle);
  EXPECT_EQ(RegOpenKeyEx(kRegLocalMachine, "x", 0, kRegRead, nullptr), kRegInvalidParameter);
  EXPECT_EQ(RegSetValueEx(kRegLocalMachine, "x", kRegDword, reinterpret_cast<const std::uint8_t *>(&value), 4),
            kRegAccessDenied);
  EXPECT_EQ(RegOpenKeyEx(kRegLocalMachine, std::string(300, 'k').c_str(), 0, kRegRead, &key), kRegInvalidParameter);
  // A damaged key file is read as far as its lines make sense.
  ASSERT_EQ(RegCreateKeyEx(kRegCurrentUser, "Damaged", kRegAllAccess, &key, nullptr), kRegSuccess);
  std::FILE *f = std::fopen((root_ + "/HKCU/damaged.key").c_str(), "w");
  ASSERT_TRUE(f);
  std::fputs("zz\tq\t00\n\t\n61\t4\t2a000000\nbroken", f);
  std::fclose(f);
  size = 4;
  ASSERT_EQ(RegQueryValueEx(key, "a", nullptr, reinterpret_cast<std::uint8_t *>(&value), &size), kRegSuccess);
  EXPECT_EQ(value, 42u);
  RegCloseKey(key);
}

// ---- Safe key files and a private store ----

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

const std::uint8_t *Bytes(const char *s) { return reinterpret_cast<const std::uint8_t *>(s); }

// A link planted at the name the writer's temporary once had (the key file's
// name with ".tmp<pid>") is never written through; a new key file is the
// user's alone.
TEST_F(RegistryTest, KeyFilesArePrivateAndNoPlantedLinkIsWrittenThrough) {
  const mode_t mask = umask(022);
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(kRegCurrentUser, "Software\\Planted", kRegAllAccess, &key, nullptr), kRegSuccess);
  umask(mask);
  const std::string file = root_ + "/HKCU/software%5cplanted.key";
  struct stat st {};
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  const std::string victim = root_ + "/victim";
  std::ofstream(victim) << "precious";
  std::filesystem::create_symlink(victim, file + ".tmp" + std::to_string(getpid()));
  ASSERT_EQ(RegSetValueEx(key, "v", kRegSz, Bytes("abc"), 4), kRegSuccess);
  EXPECT_EQ(ReadText(victim), "precious");
  char text[8];
  std::uint32_t size = sizeof text;
  ASSERT_EQ(RegQueryValueEx(key, "v", nullptr, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_STREQ(text, "abc");
  ASSERT_EQ(stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  RegCloseKey(key);
}

}  // namespace
