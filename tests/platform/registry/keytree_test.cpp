// The tree of keys: creating a key makes the keys above it, and listing
// gives the keys directly below a key, each once, in byte order, with the
// platform's results for a small buffer and the end.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "registry.h"
#include "testenv.h"

using namespace kxplat;

namespace {

// Sets up the registry root for each test. The listings of whole hives below hold only if the
// store starts out empty.
class KeyTree : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<kxtest::EnvFolder>("KX_REGISTRY_ROOT");
    root_ = registry_->Path();
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { registry_.reset(); }
  std::unique_ptr<kxtest::EnvFolder> registry_;
  // ASSERT_EQ needs a function that returns void. A failure leaves only this helper, and the
  // calling test goes on.
  static void Create(const char *path) {
    RegKey key;
    ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, path, kRegAllAccess, &key, nullptr), kRegSuccess) << path;
    RegCloseKey(key);
  }
  // Asks for index 0, 1, 2 and so on until kRegNoMoreItems. Another error is recorded and also
  // ends the loop, which would otherwise never stop on a lasting failure.
  static std::vector<std::string> List(RegKey key) {
    std::vector<std::string> names;
    for (std::uint32_t i = 0;; ++i) {
      char name[256];
      // The size goes in as room and comes out as length, so it is set anew on each turn. Left at
      // 3 after "5.0", it would be too small for "5.1" with its zero.
      std::uint32_t size = sizeof name;
      const std::int32_t r = RegEnumKeyEx(key, i, name, &size);
      if (r == kRegNoMoreItems) break;
      EXPECT_EQ(r, kRegSuccess);
      if (r != kRegSuccess) break;
      EXPECT_EQ(size, std::string(name).size());
      names.push_back(name);
    }
    return names;
  }
  std::string root_;
};

TEST_F(KeyTree, ListsDirectChildrenOnceInByteOrder) {
  Create("software\\Quorvan\\Kestrix");
  Create("software\\Quorvan\\Kestrix\\CurrentVersion");
  Create("software\\Quorvan\\Kestrix\\5.1");
  Create("software\\Quorvan\\Kestrix\\5.0\\Deeper\\Still");  // makes the keys above it too
  Create("software\\Quorvan\\Kestrixx\\6.0");                // a sibling with a longer name
  Create("software\\Quorvan\\Kestrix\\a/b%c");               // bytes the store escapes
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "SOFTWARE\\QUORVAN\\KESTRIX", 0, kRegRead, &key), kRegSuccess);
  // Names come back in lower case however they were created. "5.0" is listed although it was made
  // only as a parent, its own sub-keys are not, and "6.0" stays out because it belongs to
  // kestrixx, whose path merely begins with the same letters.
  EXPECT_EQ(List(key), (std::vector<std::string>{"5.0", "5.1", "a/b%c", "currentversion"}));
  RegCloseKey(key);

  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "software\\quorvan", 0, kRegRead, &key), kRegSuccess);
  EXPECT_EQ(List(key), (std::vector<std::string>{"kestrix", "kestrixx"}));
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "software\\quorvan\\kestrix\\5.0\\deeper", 0, kRegRead, &key),
            kRegSuccess);
  EXPECT_EQ(List(key), (std::vector<std::string>{"still"}));
  RegCloseKey(key);
  // A hive can be listed without being opened, and the many keys below software still give one
  // entry.
  EXPECT_EQ(List(kRegLocalMachine), (std::vector<std::string>{"software"}));
  EXPECT_TRUE(List(kRegCurrentUser).empty());
}

TEST_F(KeyTree, SmallBufferBadHandleAndEmptyKey) {
  Create("software\\Quorvan\\ZVK\\CurrentVersion");
  Create("software\\Quorvan\\Empty");
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "software\\Quorvan\\ZVK", 0, kRegRead, &key), kRegSuccess);
  char name[15];
  std::uint32_t size = 14;  // "currentversion" needs 15 with its zero
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size), kRegMoreData);
  size = 15;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size), kRegSuccess);
  // On success the size is the length without the zero: 15 went in, 14 comes out.
  EXPECT_EQ(size, 14u);
  EXPECT_STREQ(name, "currentversion");
  EXPECT_EQ(RegEnumKeyEx(key, 0, nullptr, &size), kRegInvalidParameter);
  RegCloseKey(key);
  // Full room is given again, so that the closed handle is the only thing wrong with the next
  // call.
  size = sizeof name;
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size), kRegInvalidHandle);
  ASSERT_EQ(RegOpenKeyEx(kRegLocalMachine, "software\\Quorvan\\Empty", 0, kRegRead, &key), kRegSuccess);
  // A key that exists but has nothing below it answers at index 0 just as the end of a list does.
  EXPECT_EQ(RegEnumKeyEx(key, 0, name, &size), kRegNoMoreItems);
  RegCloseKey(key);
}

// Replacing a value keeps its place but takes the new spelling and type, and a deletion moves
// later values down. From sn 2874a1, DiagDlg, Zeta, the set of diagdlg changes the second in
// place, and the deletion leaves diagdlg at 0 and Zeta at 1.
TEST_F(KeyTree, ValuesAreListedInTheOrderFirstSetWithTheirNamesCase) {
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, "software\\Quorvan\\Values", kRegAllAccess, &key, nullptr),
            kRegSuccess);
  char name[16];
  std::uint32_t size = sizeof name;
  // The type pointer may be null when the caller does not want the type.
  EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr), kRegNoMoreItems);
  const std::uint8_t one[4] = {1, 0, 0, 0};
  for (const char *n : {"sn 2874a1", "DiagDlg", "Zeta"}) ASSERT_EQ(RegSetValueEx(key, n, kRegDword, one, 4), kRegSuccess);
  ASSERT_EQ(RegSetValueEx(key, "diagdlg", kRegSz, reinterpret_cast<const std::uint8_t *>("x"), 2), kRegSuccess);
  ASSERT_EQ(RegDeleteValue(key, "sn 2874a1"), kRegSuccess);
  struct Row {
    const char *name;
    std::uint32_t type;
  } expected[] = {{"diagdlg", kRegSz}, {"Zeta", kRegDword}};
  for (std::uint32_t i = 0; i < 2; ++i) {
    // The last call left a length here, so the whole buffer is offered again.
    size = sizeof name;
    std::uint32_t type = 0;
    ASSERT_EQ(RegEnumValue(key, i, name, &size, &type), kRegSuccess);
    EXPECT_STREQ(name, expected[i].name);
    EXPECT_EQ(size, std::strlen(expected[i].name));
    EXPECT_EQ(type, expected[i].type);
  }
  size = sizeof name;
  // Index 2 held Zeta before the deletion and is now past the end.
  EXPECT_EQ(RegEnumValue(key, 2, name, &size, nullptr), kRegNoMoreItems);
  size = 4;  // "Zeta" needs 5 with its zero
  EXPECT_EQ(RegEnumValue(key, 1, name, &size, nullptr), kRegMoreData);
  // Index 1 is valid, so it is the null name buffer that is refused.
  EXPECT_EQ(RegEnumValue(key, 1, nullptr, &size, nullptr), kRegInvalidParameter);
  RegCloseKey(key);
  size = sizeof name;
  // Index 0 still has a value in the store, so the error comes from the closed handle alone.
  EXPECT_EQ(RegEnumValue(key, 0, name, &size, nullptr), kRegInvalidHandle);
}

}  // namespace
