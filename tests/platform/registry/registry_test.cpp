#include "registry.h"

#include <gtest/gtest.h>
#include <pwd.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <map>
#include <memory>
#include <sstream>
#include <vector>

#include "testenv.h"

using namespace kxplat;

namespace {

class RegistryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<kxtest::EnvFolder>("KX_REGISTRY_ROOT");
    root_ = registry_->Path();
    ASSERT_FALSE(root_.empty());
  }
  void TearDown() override { registry_.reset(); }
  std::unique_ptr<kxtest::EnvFolder> registry_;
  std::string root_;
};

const char kProduct[] = "SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT";

const std::uint8_t *Bytes(const char *s) { return reinterpret_cast<const std::uint8_t *>(s); }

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

// Every key file of the store by its inode: a file that was replaced has a
// new one.
std::map<std::string, ino_t> KeyFileInodes(const std::string &root) {
  std::map<std::string, ino_t> out;
  for (const auto &e : std::filesystem::recursive_directory_iterator(root))
    if (e.is_regular_file()) {
      struct stat st {};
      if (stat(e.path().c_str(), &st) == 0) out[e.path().string()] = st.st_ino;
    }
  return out;
}

TEST_F(RegistryTest, SettingTheSameValueAgainLeavesTheKeyFileAlone) {
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(kRegClassesRoot, "KestrixInstrument\\shell", kRegAllAccess, &key, nullptr), kRegSuccess);
  auto set = [&](const char *name, std::uint32_t type, const std::string &v) {
    return RegSetValueEx(key, name, type, reinterpret_cast<const std::uint8_t *>(v.c_str()),
                         static_cast<std::uint32_t>(v.size() + 1));
  };
  ASSERT_EQ(set("", kRegSz, "open(%1)"), kRegSuccess);
  const auto before = KeyFileInodes(root_);
  ASSERT_EQ(set("", kRegSz, "open(%1)"), kRegSuccess);
  EXPECT_EQ(KeyFileInodes(root_), before) << "nothing was written";
  // Another text, another kind or the name in other letters is a change.
  struct Case {
    const char *name;
    std::uint32_t type;
    const char *value;
  };
  for (const Case &c : {Case{"", kRegSz, "open(%2)"}, Case{"", kRegExpandSz, "open(%2)"}, Case{"Mode", kRegSz, "a"},
                        Case{"MODE", kRegSz, "a"}}) {
    const auto was = KeyFileInodes(root_);
    ASSERT_EQ(set(c.name, c.type, c.value), kRegSuccess);
    EXPECT_NE(KeyFileInodes(root_), was) << c.name << " " << c.value;
    char text[64];
    std::uint32_t size = sizeof text, type = 0;
    ASSERT_EQ(RegQueryValueEx(key, c.name, &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
    EXPECT_EQ(type, c.type);
    EXPECT_STREQ(text, c.value);
  }
  EXPECT_EQ(RegCloseKey(key), kRegSuccess);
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
  // Lines: a bad type; an empty name and nothing else; "a" = 42; "b" of no
  // data; "c" of an empty type; "d" whose data holds a tab; no tab at all;
  // an empty line; "f" = 7 on a last line without its end.
  std::fputs("zz\tq\t00\n\t\n61\t4\t2a000000\n62\t1\n63\t\t00\n64\t1\t68\t69\nbroken\n\n66\t4\t07000000", f);
  std::fclose(f);
  const struct {
    const char *name;
    std::int32_t result;
    std::uint32_t type, size, value;
  } kLines[] = {
      {"a", kRegSuccess, kRegDword, 4, 42}, {"b", kRegSuccess, kRegSz, 1, 0}, {"c", kRegNotFound, 0, 4, 0},
      {"d", kRegNotFound, 0, 4, 0},         {"f", kRegSuccess, kRegDword, 4, 7},
  };
  for (const auto &line : kLines) {
    SCOPED_TRACE(line.name);
    std::uint32_t type = 0;
    size = 4;
    value = 0;
    ASSERT_EQ(RegQueryValueEx(key, line.name, &type, reinterpret_cast<std::uint8_t *>(&value), &size), line.result);
    if (line.result != kRegSuccess) continue;
    EXPECT_EQ(type, line.type);
    EXPECT_EQ(size, line.size);
    EXPECT_EQ(value, line.value);
  }
  RegCloseKey(key);
}

// A value set by the key's path makes the key and every key above it, as
// creating the key and setting the value would; its errors are theirs.
TEST_F(RegistryTest, AValueSetByItsKeysPathMakesTheKeys) {
  ASSERT_EQ(RegSetKeyValue(kRegClassesRoot, "KestrixThing\\shell\\open", "", kRegSz, Bytes("open(%1)"), 9),
            kRegSuccess);
  RegKey key;
  ASSERT_EQ(RegOpenKeyEx(kRegClassesRoot, "kestrixthing\\SHELL", 0, kRegRead, &key), kRegSuccess);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyEx(kRegClassesRoot, "KestrixThing\\shell\\open", 0, kRegRead, &key), kRegSuccess);
  char text[16] = {};
  std::uint32_t size = sizeof text, type = 0;
  ASSERT_EQ(RegQueryValueEx(key, "", &type, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_EQ(type, kRegSz);
  EXPECT_STREQ(text, "open(%1)");
  // Another value of the key's own name replaces it, in any case.
  ASSERT_EQ(RegSetKeyValue(key, nullptr, "", kRegSz, Bytes("x"), 2), kRegSuccess);
  size = sizeof text;
  ASSERT_EQ(RegQueryValueEx(key, "", nullptr, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_STREQ(text, "x");
  const std::string tooLong(300, 'k');
  const struct {
    RegKey parent;
    const char *subKey;
    const std::uint8_t *data;
    std::int32_t result;
  } kBad[] = {
      {kRegClassesRoot, "", Bytes("x"), kRegAccessDenied},
      {0x12345, "k", Bytes("x"), kRegInvalidHandle},
      {kRegClassesRoot, "k", nullptr, kRegInvalidParameter},
      {kRegClassesRoot, tooLong.c_str(), Bytes("x"), kRegInvalidParameter},
  };
  for (const auto &bad : kBad) EXPECT_EQ(RegSetKeyValue(bad.parent, bad.subKey, "v", kRegSz, bad.data, 2), bad.result);
  RegCloseKey(key);
}

// The read-only check of many keys' values answers true only when each key
// holds its value exactly, as RegSetKeyValue would find it, and writes
// nothing either way.
TEST_F(RegistryTest, KeyValuesAreHeldOnlyWhenEachKeyHoldsItsValueExactly) {
  ASSERT_EQ(RegSetKeyValue(kRegClassesRoot, ".KXA", "", kRegSz, Bytes("KestrixLibrary"), 15), kRegSuccess);
  ASSERT_EQ(RegSetKeyValue(kRegClassesRoot, "KestrixLibrary\\DefaultIcon", "", kRegSz, Bytes("kx,-3"), 6),
            kRegSuccess);
  const auto held = [](std::vector<RegKeyValue> values) {
    return RegKeyValuesHeld(kRegClassesRoot, values.data(), values.size());
  };
  const RegKeyValue ext{".KXA", "", kRegSz, Bytes("KestrixLibrary"), 15};
  const RegKeyValue icon{"KestrixLibrary\\DefaultIcon", "", kRegSz, Bytes("kx,-3"), 6};
  const std::string tooLong(300, 'k');
  const struct {
    const char *name;
    std::vector<RegKeyValue> values;
    bool held;
  } kCases[] = {
      {"both held", {ext, icon}, true},
      {"key named in another case", {{".kxa", "", kRegSz, Bytes("KestrixLibrary"), 15}, icon}, true},
      {"none asked", {}, true},
      {"other data", {ext, {"KestrixLibrary\\DefaultIcon", "", kRegSz, Bytes("kx,-4"), 6}}, false},
      {"other type", {{".KXA", "", kRegExpandSz, Bytes("KestrixLibrary"), 15}}, false},
      {"without the zero", {{".KXA", "", kRegSz, Bytes("KestrixLibrary"), 14}}, false},
      {"value not there", {ext, {".KXA", "Other", kRegSz, Bytes("x"), 2}}, false},
      {"key not there", {ext, {".VI", "", kRegSz, Bytes("x"), 2}}, false},
      {"a hive", {{"", "", kRegSz, Bytes("x"), 2}}, false},
      {"path too long", {{tooLong.c_str(), "", kRegSz, Bytes("x"), 2}}, false},
      {"no data", {{".KXA", "", kRegSz, nullptr, 15}}, false},
  };
  for (const auto &c : kCases) EXPECT_EQ(held(c.values), c.held) << c.name;
  EXPECT_FALSE(RegKeyValuesHeld(0x12345, &ext, 1));
  EXPECT_FALSE(RegKeyValuesHeld(kRegClassesRoot, nullptr, 1));
  // Nothing was made by the checks.
  RegKey key;
  EXPECT_EQ(RegOpenKeyEx(kRegClassesRoot, ".VI", 0, kRegRead, &key), kRegNotFound);
  // A store that is not private holds nothing.
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  EXPECT_FALSE(held({ext}));
  ASSERT_EQ(chmod(root_.c_str(), 0700), 0);
  EXPECT_TRUE(held({ext}));

  // Key files as another writer may have left them: the first sound line of
  // the value's name, in any case, decides, as for a set of the value.
  const struct {
    const char *text;
    const char *data;
    bool held;
  } kFiles[] = {
      {"76\t1\t6162\n", "ab", true},
      {"76\t1\t6A62\n", "jb", true},            // hex in capitals
      {"56\t1\t6162\n", "ab", false},           // "V": the name in another case
      {"76\tx\t6162\n76\t1\t6162\n", "ab", true},   // a damaged type is skipped
      {"76\t1\t61zz\n76\t1\t6162\n", "ab", true},   // so is damaged data
      {"7\t1\t6162\n76\t1\t6162\n", "ab", true},    // and a damaged name
      {"76\t1\t6163\n76\t1\t6162\n", "ab", false},  // the first sound line decides
      {"76\t+1\t6162", "ab", true},              // the number as the reader takes it
      {"76\t1", "", true},                         // no data
      {"", "", false},
  };
  for (const auto &f : kFiles) {
    std::ofstream(root_ + "/HKCR/hand.key", std::ios::binary | std::ios::trunc) << f.text;
    const RegKeyValue v{"hand", "v", 1, Bytes(f.data), std::uint32_t(std::strlen(f.data))};
    EXPECT_EQ(RegKeyValuesHeld(kRegClassesRoot, &v, 1), f.held) << f.text;
  }
}

// Setting a value to what it already is changes nothing, and so waits for
// no other writer; a change waits for the store's lock.
TEST_F(RegistryTest, ASetToTheSameValueTakesNoLockAndAChangeWaitsForIt) {
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, kProduct, kRegAllAccess, &key, nullptr), kRegSuccess);
  auto set = [key](const char *text) {
    return RegSetValueEx(key, "v", kRegSz, reinterpret_cast<const std::uint8_t *>(text),
                         static_cast<std::uint32_t>(std::strlen(text) + 1));
  };
  ASSERT_EQ(set("same"), kRegSuccess);
  const int lock = open((root_ + "/.lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(flock(lock, LOCK_EX), 0);
  auto unchanged = std::async(std::launch::async, [&set] {
    const std::int32_t viaKey = set("same");
    const std::int32_t viaPath = RegSetKeyValue(kRegLocalMachine, kProduct, "v", kRegSz, Bytes("same"), 5);
    return viaKey != kRegSuccess ? viaKey : viaPath;
  });
  const bool unchangedDone = unchanged.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
  auto changed = std::async(std::launch::async, set, "other");
  const bool changedEarly = changed.wait_for(std::chrono::milliseconds(200)) == std::future_status::ready;
  flock(lock, LOCK_UN);
  close(lock);
  EXPECT_TRUE(unchangedDone);
  EXPECT_EQ(unchanged.get(), kRegSuccess);
  EXPECT_FALSE(changedEarly);
  EXPECT_EQ(changed.get(), kRegSuccess);
  char text[16] = {};
  std::uint32_t size = sizeof text;
  ASSERT_EQ(RegQueryValueEx(key, "v", nullptr, reinterpret_cast<std::uint8_t *>(text), &size), kRegSuccess);
  EXPECT_STREQ(text, "other");
  RegCloseKey(key);
}

// ---- Safe key files and a private store ----

std::string ReadText(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// Runs `body` in a child process; its exit code, or -1.
template <class F>
int InChild(F body) {
  const pid_t child = fork();
  if (child == 0) std::_Exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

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

// A root folder that is not the user's own private folder is refused, with
// the reason; nothing is written into it.
TEST_F(RegistryTest, ARootThatIsNotPrivateIsRefused) {
  struct Case {
    const char *name;
    int mode;
    bool otherUser;
    const char *reason;
  } cases[] = {
      {"open", 0777, false, "group or other users"},
      {"others", 0700, true, "another user owns it"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    if (c.otherUser && geteuid() != 0) {
      std::printf("skipped: a folder of another user needs root to make\n");
      continue;
    }
    const std::string root = root_ + "/" + c.name;
    ASSERT_EQ(mkdir(root.c_str(), 0700), 0);
    ASSERT_EQ(chmod(root.c_str(), c.mode), 0);
    if (c.otherUser) {
      ASSERT_EQ(chown(root.c_str(), 65534, 65534), 0);
    }
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    RegKey key = 0;
    EXPECT_EQ(RegCreateKeyEx(kRegLocalMachine, "Software\\X", kRegAllAccess, &key, nullptr), kRegAccessDenied);
    EXPECT_EQ(RegOpenKeyEx(kRegLocalMachine, "Software\\X", 0, kRegRead, &key), kRegAccessDenied);
    EXPECT_NE(RegistryProblem().find(c.reason), std::string::npos) << RegistryProblem();
    EXPECT_TRUE(std::filesystem::is_empty(root));
  }
  setenv("KX_REGISTRY_ROOT", root_.c_str(), 1);
  EXPECT_EQ(RegistryProblem(), "");
}

// A key file that another user put in the store is not taken for the key.
TEST_F(RegistryTest, AKeyFileOfAnotherUserIsNotRead) {
  if (geteuid() != 0) GTEST_SKIP() << "a file of another user needs root to make";
  RegKey key;
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, "Forged", kRegAllAccess, &key, nullptr), kRegSuccess);
  ASSERT_EQ(RegSetValueEx(key, "v", kRegSz, Bytes("mine"), 5), kRegSuccess);
  const std::string file = root_ + "/HKLM/forged.key";
  std::ofstream(file, std::ios::trunc) << "76\t1\t666f7267656400\n";  // v = "forged"
  ASSERT_EQ(chown(file.c_str(), 65534, 65534), 0);
  char text[16];
  std::uint32_t size = sizeof text;
  EXPECT_EQ(RegQueryValueEx(key, "v", nullptr, reinterpret_cast<std::uint8_t *>(text), &size), kRegNotFound);
  RegCloseKey(key);
}

// Without a home folder there is no store: never one in the shared
// temporary folder.
TEST_F(RegistryTest, NoHomeFolderMeansNoStore) {
  const int code = InChild([] {
    unsetenv("KX_REGISTRY_ROOT");
    unsetenv("HOME");
    const passwd *me = getpwuid(geteuid());
    const std::string expected = me && me->pw_dir ? std::string(me->pw_dir) + "/.kxregistry" : "";
    return RegistryRootFolder() == expected ? 0 : 1;
  });
  EXPECT_EQ(code, 0) << "the user database's home folder";
  if (geteuid() != 0) GTEST_SKIP() << "a user without a home folder needs root to become";
  constexpr uid_t kNobodyKnown = 54321;
  if (getpwuid(kNobodyKnown)) GTEST_SKIP() << "user " << kNobodyKnown << " exists here";
  const int unknown = InChild([] {
    unsetenv("KX_REGISTRY_ROOT");
    unsetenv("HOME");
    if (setgid(kNobodyKnown) != 0 || setuid(kNobodyKnown) != 0) return 2;
    if (!RegistryRootFolder().empty()) return 3;
    RegKey key;
    if (RegCreateKeyEx(kRegCurrentUser, "Software\\Homeless", kRegAllAccess, &key, nullptr) != kRegAccessDenied)
      return 4;
    return RegistryProblem().find("home folder is unknown") != std::string::npos ? 0 : 5;
  });
  EXPECT_EQ(unknown, 0);
}

}  // namespace
