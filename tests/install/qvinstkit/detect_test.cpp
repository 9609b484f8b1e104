// Installed-product detection against registry fixtures: every product of
// the table in both calling forms, the version list's order and limits, the
// rules that find a development environment's path, and the compatibility
// setting.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "instfixture.h"
#include "products.h"
#include "qvinstkit.h"
#include "registry.h"
#include "registrytext.h"

namespace {

using namespace kxplat;

void SetString(const std::string &key, const char *name, const std::string &value) {
  regtest::SetText(key, name, value);
}

void CreateKey(const std::string &key) {
  RegKey k;
  ASSERT_EQ(RegCreateKeyEx(kRegLocalMachine, key.c_str(), kRegAllAccess, &k, nullptr), kRegSuccess) << key;
  RegCloseKey(k);
}

const std::string kUninstall = "software\\Microsoft\\Windows\\Currentversion\\Uninstall\\";

// A variable table as an installer lays it out: 16 slots, names of 32 bytes,
// values of 300.
struct VariableTable {
  static constexpr std::uint32_t kMax = 16, kNameWidth = 32, kValueWidth = 300;
  char names[kMax][kNameWidth] = {};
  char values[kMax][kValueWidth] = {};
  char parameter[64] = "C:\\setup";
  InstallerCallRecord record{};
  VariableTable() {
    record.maxVariables = kMax;
    record.nameWidth = kNameWidth;
    record.valueWidth = kValueWidth;
    record.names = &names[0][0];
    record.values = &values[0][0];
    record.parameter = parameter;
  }
  void Set(const char *name, const std::string &value) {
    ASSERT_EQ(qvinst::InstallerSetVar(&record, name, value), qvinst::SetVarResult::stored);
  }
  std::string Get(const char *name) const {
    std::string value;
    qvinst::InstallerGetVar(&record, name, &value);
    return value;
  }
};

struct Detected {
  std::int32_t result;
  std::string count, versions, paths;
  bool operator==(const Detected &) const = default;
};
void PrintTo(const Detected &d, std::ostream *os) {
  *os << d.result << " [" << d.count << "] [" << d.versions << "] [" << d.paths << "]";
}

Detected Plain(bool ade, const char *product) {
  std::uint32_t count = 99;
  char versions[256], paths[256];
  const std::int32_t r = ade ? DetectADE_WPL(product, &count, versions, paths)
                             : DetectModule_WPL(product, &count, versions, paths);
  return {r, std::to_string(count), versions, paths};
}

Detected ThroughVariables(bool ade, const char *product) {
  VariableTable table;
  table.Set("MODULE", product);
  const std::int32_t r = ade ? DetectADE(&table.record) : DetectModule(&table.record);
  return {r, table.Get("LISTLENGTH"), table.Get("VERSIONLIST"), table.Get("PATHLIST")};
}

class Detect : public insttest::InstallFixture {};

// Current version 6.0 with older versions 5.1 and 5.0 (5.1 without a path).
void ListProduct(const std::string &key, const char *pathValue) {
  SetString(key + "\\CurrentVersion", "Version", "6.0");
  SetString(key + "\\6.0", pathValue, "C:\\Q\\six");
  CreateKey(key + "\\5.1");
  SetString(key + "\\5.0", pathValue, "C:\\Q\\five");
}

void DevelopmentEnvironment(const std::string &key, const std::string &uninstallKey, const char *uninstallValue) {
  SetString(key + "\\CurrentVersion", "Version", "6.0");
  SetString(key + "\\CurrentVersion", "Path", "C:\\Q\\six");
  CreateKey(key + "\\5.1");
  CreateKey(key + "\\5.0");
  SetString(uninstallKey, uninstallValue,
            "C:\\WINDOWS\\IsUninst.exe -f\"C:\\Program Files\\Q\\Five\\DeIsL1.isu\"");
}

struct ProductCase {
  const char *product;
  bool ade;
  std::function<void()> fixture;
  Detected expected;
};

TEST_F(Detect, EveryProductInBothCallingForms) {
  const Detected three{0, "3", "6.0,5.1,5.0", "C:\\Q\\six,,C:\\Q\\five"};
  const Detected threeLower{0, "3", "6.0,5.1,5.0", "C:\\Q\\six,,c:\\program files\\q\\five"};
  const std::vector<ProductCase> cases = {
      {"Kestrix", true,
       [] { DevelopmentEnvironment("software\\Quorvan\\Kestrix", kUninstall + "Kestrix50", "UninstallString"); },
       threeLower},
      {"ZVK", true,
       [] { DevelopmentEnvironment("software\\Quorvan\\ZVK", kUninstall + "ZVK50", "IS_UninstallString"); },
       threeLower},
      {"Spanlake", true,
       [] { DevelopmentEnvironment("software\\Quorvan\\Spanlake", kUninstall + "Spanlake 5.0", "UninstallString"); },
       threeLower},
      {"QV-488", false, [] { ListProduct("software\\Quorvan\\QV-488.2M", "InstallDir"); }, three},
      {"QV-VISION", false, [] { ListProduct("software\\Quorvan\\Vyra Vision", "Path"); }, three},
      {"QV-VISION-KX", false, [] { ListProduct("software\\Quorvan\\Vyra Vision for Kestrix", "Path"); }, three},
      {"QV-VISION-SL", false, [] { ListProduct("software\\Quorvan\\Vyra Vision for Spanlake", "Path"); }, three},
      {"QV-DAQ", false,
       [] {
         SetString("software\\Quorvan\\QV-DAQ\\CurrentVersion", "Version", "7.1");
         SetString("software\\Quorvan\\QV-DAQ\\CurrentVersion", "QV-DAQ Directory", "C:\\DAQ");
       },
       {0, "1", "7.1", "C:\\DAQ"}},
      {"QV-IVI", false, [] { SetString("software\\Quorvan\\IVI\\CurrentVersion", "Version", "1.0"); },
       {0, "1", "1.0", ""}},
      {"QV-VISA", false,
       [] {
         SetString("software\\Quorvan\\QV-VISA for Windows 95/NT", "CurrentVersion", "2.0");
         SetString("software\\Quorvan\\QV-VISA for Windows 95/NT", "InstDir", "C:\\VXIPNP");
       },
       {0, "1", "2.0", "C:\\VXIPNP"}},
      {"QV-VXI", false,
       [] {
         SetString("software\\Quorvan\\QV-VXI for WIN32", "CurrentVersion", "3.0");
         SetString("software\\Quorvan\\QV-VXI for WIN32", "QVVXIPATH", "C:\\VXI");
       },
       {0, "1", "3.0", "C:\\VXI"}},
      {"QV-VYRA", false,
       [] {
         SetString("software\\Quorvan\\QV-VYRA for Windows 95/NT", "CurrentVersion", "2.5");
         SetString("software\\Quorvan\\QV-VYRA for Windows 95/NT", "QVVYRAPATH", "C:\\QVVYRA");
       },
       {0, "1", "2.5", "C:\\QVVYRA"}},
  };
  const Detected missing{1, "0", "", ""};
  for (const ProductCase &c : cases) {
    SCOPED_TRACE(c.product);
    EXPECT_EQ(Plain(c.ade, c.product), missing);  // no registry entries yet
    EXPECT_EQ(ThroughVariables(c.ade, c.product), missing);
    c.fixture();
    EXPECT_EQ(Plain(c.ade, c.product), c.expected);
    EXPECT_EQ(ThroughVariables(c.ade, c.product), c.expected);
    // Each function knows only its own kind of product.
    EXPECT_EQ(Plain(!c.ade, c.product).result, 1);
  }
  // Names are compared exactly.
  EXPECT_EQ(Plain(true, "kestrix").result, 1);
  EXPECT_EQ(Plain(false, "QV-Vyra").result, 1);
}

TEST_F(Detect, VersionListOrder) {
  const std::string key = "software\\Quorvan\\Vyra Vision";
  // Descending byte order: "10.0" sorts after "6.0"; the current version
  // stays first even when it is not the highest, and is listed once although
  // it has a subkey of its own; "CurrentVersion" itself is no version.
  SetString(key + "\\CurrentVersion", "Version", "5.0");
  for (const char *v : {"10.0", "6.0", "5.0", "9.1"}) CreateKey(key + "\\" + v);
  EXPECT_EQ(Plain(false, "QV-VISION"), (Detected{0, "4", "5.0,9.1,6.0,10.0", ",,,"}));

  // Without a current version the subkeys alone, sorted.
  const std::string other = "software\\Quorvan\\Vyra Vision for Kestrix";
  for (const char *v : {"1.0", "3.0", "2.0"}) CreateKey(other + "\\" + v);
  EXPECT_EQ(Plain(false, "QV-VISION-KX"), (Detected{0, "3", "3.0,2.0,1.0", ",,"}));

  // A key without versions is found with none.
  CreateKey("software\\Quorvan\\Vyra Vision for Spanlake");
  EXPECT_EQ(Plain(false, "QV-VISION-SL"), (Detected{0, "0", "", ""}));
  EXPECT_EQ(ThroughVariables(false, "QV-VISION-SL"), (Detected{0, "0", "", ""}));
}

TEST_F(Detect, ListsStayWithinTheirBytesAndEveryVersionKeepsItsField) {
  const std::string key = "software\\Quorvan\\QV-488.2M";
  // 60 versions of 6 characters cannot all be listed in 255 characters; the
  // names that no longer fit are left out.
  for (int i = 0; i < 60; ++i) {
    char v[16];
    std::snprintf(v, sizeof v, "v%05d", i);
    SetString(key + "\\" + v, "InstallDir", std::string(40, char('a' + i % 26)));
  }
  const Detected d = Plain(false, "QV-488");
  ASSERT_EQ(d.result, 0);
  EXPECT_LE(d.versions.size(), 255u);
  EXPECT_LE(d.paths.size(), 255u);
  const long count = std::stol(d.count);
  EXPECT_EQ(count, 36);  // 36 * 7 - 1 = 251 characters
  EXPECT_EQ(std::count(d.versions.begin(), d.versions.end(), ','), count - 1);
  // One field per version: the paths that fit, then empty fields.
  EXPECT_EQ(std::count(d.paths.begin(), d.paths.end(), ','), count - 1);
  EXPECT_EQ(d.paths.substr(0, 41), std::string(40, char('a' + 35 % 26)) + ",");  // v00035 first

  // A version name that does not fit in the space left is skipped, not cut.
  const std::string vision = "software\\Quorvan\\Vyra Vision";
  SetString(vision + "\\CurrentVersion", "Version", std::string(200, '9'));
  CreateKey(vision + "\\" + std::string(60, '8'));
  CreateKey(vision + "\\1.0");
  const Detected v = Plain(false, "QV-VISION");
  EXPECT_EQ(v.versions, std::string(200, '9') + ",1.0");
  EXPECT_EQ(v.count, "2");
}

TEST_F(Detect, DevelopmentEnvironmentPathRules) {
  const std::string kestrix = "software\\Quorvan\\Kestrix";
  // The current version's key without "Version": for Kestrix the program's
  // registered path serves every version.
  CreateKey(kestrix + "\\CurrentVersion");
  CreateKey(kestrix + "\\5.5");
  SetString("software\\Microsoft\\Windows\\Currentversion\\App Paths\\kestrix.exe", "Path", "C:\\KX");
  EXPECT_EQ(Plain(true, "Kestrix"), (Detected{0, "1", "5.5", "C:\\KX"}));
  // ... but not for the others, which find nothing there.
  const std::string zvk = "software\\Quorvan\\ZVK";
  CreateKey(zvk + "\\CurrentVersion");
  CreateKey(zvk + "\\4.0");
  SetString(kUninstall + "ZVK40", "IS_UninstallString", "x -f\"C:\\ZVK\\DeIsL1.isu\"");
  EXPECT_EQ(Plain(true, "ZVK"), (Detected{0, "1", "4.0", ""}));

  // Spanlake versions starting with "1" always come from the uninstaller,
  // whose key keeps the dots and has a blank before the version.
  const std::string span = "software\\Quorvan\\Spanlake";
  SetString(span + "\\CurrentVersion", "Version", "1.5");
  SetString(span + "\\CurrentVersion", "Path", "C:\\NotThis");
  SetString(kUninstall + "Spanlake 1.5", "UninstallString", "C:\\UN.EXE -fC:\\SPAN\\DEISL1.ISU");
  EXPECT_EQ(Plain(true, "Spanlake"), (Detected{0, "1", "1.5", "c:\\span"}));
}

TEST_F(Detect, UninstallCommandParsing) {
  struct Case {
    const char *command;
    std::size_t room;
    bool found;
    const char *path;
  };
  const Case cases[] = {
      {"c:\\windows\\isuninst.exe -f\"c:\\program files\\kx\\deisl1.isu\"", 255, true, "c:\\program files\\kx"},
      {"isuninst -fc:\\kx\\deisl1.isu", 255, true, "c:\\kx"},
      {"isuninst -f\"\"c:\\kx\\deisl1.isu", 255, true, "\"c:\\kx"},  // only one quote is skipped
      {"isuninst -fc:\\kx\\deisl1.isu", 5, true, "c:\\kx"},
      {"isuninst -fc:\\kx\\deisl1.isu", 4, false, ""},  // longer than the room left
      {"isuninst c:\\kx\\deisl1.isu", 255, false, ""},    // no "-f"
      {"isuninst -fc:\\kx\\setup.isu", 255, false, ""},   // no "\deisl"
      {"\\deisl -fc:\\kx", 255, false, ""},               // "\deisl" only before "-f"
      {"-f\\deisl", 255, true, ""},
      {"-f", 255, false, ""},
      {"", 255, false, ""},
  };
  for (const Case &c : cases) {
    std::string path = "old";
    EXPECT_EQ(qvinst::PathFromUninstallString(c.command, c.room, &path), c.found) << c.command;
    EXPECT_EQ(path, c.path) << c.command;
  }
}

TEST_F(Detect, CompatibilityModeInBothForms) {
  SetString("SOFTWARE\\Quorvan\\ZVK\\5.0", "CompatibilityMode", "ZVK4");
  char value[256] = "x";
  EXPECT_EQ(GetZVKCompMode_WPL("5.0", value), 0);
  EXPECT_STREQ(value, "ZVK4");
  EXPECT_EQ(GetZVKCompMode_WPL("6.0", value), 1);  // no such version
  EXPECT_STREQ(value, "");
  CreateKey("SOFTWARE\\Quorvan\\ZVK\\6.0");
  EXPECT_EQ(GetZVKCompMode_WPL("6.0", value), 1);  // no such value
  EXPECT_EQ(GetZVKCompMode_WPL(std::string(222, 'v').c_str(), value), 1);
  EXPECT_EQ(GetZVKCompMode_WPL(nullptr, value), 1);
  EXPECT_EQ(GetZVKCompMode_WPL("5.0", nullptr), 1);

  VariableTable table;
  table.Set("VERSION", "5.0");
  table.Set("ZVKMODE", "stale");
  EXPECT_EQ(GetZVKCompMode(&table.record), 0);
  EXPECT_EQ(table.Get("ZVKMODE"), "ZVK4");
  table.Set("VERSION", "6.0");
  EXPECT_EQ(GetZVKCompMode(&table.record), 1);
  EXPECT_EQ(table.Get("ZVKMODE"), "");  // left at its reset value
}

TEST_F(Detect, VariableFormsAndTheInstallersTable) {
  ListProduct("software\\Quorvan\\Vyra Vision", "Path");
  // A record without its parameter string fails at once and touches nothing.
  VariableTable table;
  table.Set("MODULE", "QV-VISION");
  table.record.parameter = nullptr;
  EXPECT_EQ(DetectModule(&table.record), 1);
  EXPECT_EQ(GetZVKCompMode(&table.record), 1);
  EXPECT_EQ(table.record.count, 1u);
  EXPECT_EQ(DetectModule(nullptr), 1);

  // A full table keeps the installer's variables and drops the new names
  // silently.
  VariableTable full;
  for (std::uint32_t i = 0; i < VariableTable::kMax - 1; ++i) full.Set(("V" + std::to_string(i)).c_str(), "keep");
  full.Set("MODULE", "QV-VISION");
  EXPECT_EQ(DetectModule(&full.record), 0);
  EXPECT_EQ(full.record.count, VariableTable::kMax);
  EXPECT_EQ(full.Get("V0"), "keep");
  EXPECT_EQ(full.Get("LISTLENGTH"), "");

  // A value slot too narrow for the list: the outputs go back to their reset
  // values and the call fails, instead of writing past the slot.
  char names[8][32] = {}, values[8][12] = {};
  InstallerCallRecord narrow{};
  narrow.maxVariables = 8;
  narrow.nameWidth = 32;
  narrow.valueWidth = 12;
  narrow.names = &names[0][0];
  narrow.values = &values[0][0];
  narrow.parameter = table.parameter;
  ASSERT_EQ(qvinst::InstallerSetVar(&narrow, "MODULE", "QV-VISION"), qvinst::SetVarResult::stored);
  EXPECT_EQ(DetectModule(&narrow), 1);
  std::string v;
  qvinst::InstallerGetVar(&narrow, "LISTLENGTH", &v);
  EXPECT_EQ(v, "0");
  qvinst::InstallerGetVar(&narrow, "VERSIONLIST", &v);
  EXPECT_EQ(v, "");
}

}  // namespace
