// The start-up settings: every key of the key table from the configuration
// file or its default, the keys with rules of their own (the window
// rectangle, the style bits, the font choices, the access lists, the search
// path, the automation server's flag), the key names and the engine strings.
#include <cmath>

#include "appenv.h"
#include "hlist.h"
#include "kxappinit.h"
#include "kxsettings.h"
#include "settingsneighbours.h"
#include "mgerrors.h"
#include "mgstring.h"

namespace {

using apptest::PText;
namespace fs = std::filesystem;

// Keys that start-up reads outside ReadStartupSettings (AppInit and the
// menu set-up).
bool ReadElsewhere(int32 n) {
  for (int32 k : {7, 8, 9, 10, 17, 46, 88, 200, 205, 27, 68, 96, 135, 189})
    if (k == n) return true;
  return false;
}

// Runs the settings reader against configuration text given by each test. Tests with a table of
// cases go through a full start and stop for each row, since the configuration is read by a
// freshly started engine.
class StartupSettingsTest : public apptest::AppEnvTest {
 protected:
  void Read(const std::string &body) {
    Config(KX_MAIN_RSC, body);
    Start();
    // The resource files must be open before settings are read, as the key names come from them.
    // Defaults are laid down first, so a key the file doesn't mention keeps its default.
    ASSERT_EQ(OpenEngineResFiles(), 0);
    ResetSettingsToDefaults();
    ReadStartupSettings();
  }
  void TearDown() override {
    // Several tests have already made these two calls at the end of their last row, so both must
    // bear being called twice.
    DisposeSettings();
    CloseEngineResFiles();
    AppEnvTest::TearDown();
  }
  static std::string KeyName(int32 n) { return PText(GetCfgKeyName(n)); }
  static std::vector<std::string> List(CPStrHandle h) {
    std::vector<std::string> out;
    for (int32 i = 0; h && i < (*h)->cnt; ++i) out.push_back(PText(CPStrIndex(h, i)));
    return out;
  }
};

// Every plain key: absent gives its default, present its value.
TEST_F(StartupSettingsTest, EveryKeyFromTheFileOrItsDefault) {
  // This first start has no keys in its configuration and serves to make the key names readable.
  // The body built from them is written at the end, and the settings are then read a second time.
  Config(KX_MAIN_RSC);
  Start();
  ASSERT_EQ(OpenEngineResFiles(), 0);
  int32 count = 0;
  const CfgKeyRow *rows = CfgKeyTable(&count);
  std::string body;
  struct Expect {
    int32 n;
    int32 value;
  };
  std::vector<Expect> expected;
  for (int32 i = 0; i < count; ++i) {
    const CfgKeyRow &r = rows[i];
    // These three have rules beyond value or default, so a plain comparison doesn't fit; the tests
    // below cover 25 and 179.
    if (ReadElsewhere(r.number) || r.number == 25 || r.number == 26 || r.number == 179) continue;
    // Every other key of a kind is written; the rest keep their defaults.
    const bool write = r.number % 2 == 0;
    switch (r.kind) {
      case kKeyBoolean:
        // The value written is always the opposite of the default, so a key that was ignored can't
        // pass by chance.
        if (write) body += KeyName(r.number) + "=" + (r.def ? "False" : "True") + "\n";
        expected.push_back({r.number, write ? !r.def : r.def});
        break;
      case kKeyInteger:
        if (write) body += KeyName(r.number) + "=" + std::to_string(r.def + 7) + "\n";
        expected.push_back({r.number, write ? r.def + 7 : r.def});
        break;
      case kKeyColour:
        // The digits are read as hexadecimal: 123456 in the file becomes 0x123456, which is
        // 1193046.
        if (write) body += KeyName(r.number) + "=123456\n";
        expected.push_back({r.number, write ? 0x123456 : r.def});
        break;
      case kKeyFloat: {
        if (write) body += KeyName(r.number) + "=1.5\n";
        // A float sits in the int32 slot as its bit pattern, so 1.5 is expected as 0x3FC00000.
        // Without a value the expected bits are those of 0.0, not the row's def.
        float32 f = write ? 1.5f : 0.0f;
        int32 bits;
        std::memcpy(&bits, &f, 4);
        expected.push_back({r.number, bits});
        break;
      }
      default: break;
    }
  }
  // Guards against a table or switch that collects next to nothing, which would let the loop below
  // pass empty.
  ASSERT_GT(expected.size(), 80u);
  Config(KX_MAIN_RSC, body);
  ResetSettingsToDefaults();
  ReadStartupSettings();
  for (const Expect &e : expected) {
    EXPECT_EQ(Settings().key[e.n], e.value) << "key " << e.n << " " << KeyName(e.n);
  }
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 0);
}

TEST_F(StartupSettingsTest, KeysWithRulesOfTheirOwn) {
  struct Case {
    const char *body;
    int32 font1, font2, style1, style2, history;
    Rect rect;
  } cases[] = {
      {"", 1, 10, 0, 0, 2, {0, 0, 350, 520}},
      {"newVIWindowRect=10,20,300,400\n", 1, 10, 0, 0, 2, {0, 0, 290, 380}},
      {"appFont=\"dialog\"\ndialogFont=\"APPLICATION\"\n", 2, 9, 0, 0, 2, {0, 0, 350, 520}},
      {"appFont=\"Courier\"\ndialogFont=\"system\"\n", 1, 10, 0, 0, 2, {0, 0, 350, 520}},
      {"appFontBold=True\ndialogFontBold=True\nhistoryUserSource=\"Login\"\n", 1, 10, 4, 4, 2, {0, 0, 350, 520}},
      {"appFontBold=False\nhistoryUserSource=\"setting\"\n", 1, 10, 0, 0, 3, {0, 0, 350, 520}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Read(c.body);
    const StartupSettings &s = Settings();
    EXPECT_EQ(s.key[18], c.font1);
    EXPECT_EQ(s.key[20], c.font2);
    // A missing key 25 clears the bold bit that the compiled default has.
    EXPECT_EQ(DefaultSettings().textStyle[0] & 4, 4);
    EXPECT_EQ(s.textStyle[0] & 4, c.style1);
    EXPECT_EQ(s.textStyle[1] & 4, c.style2);
    // The window's size is kept but its position dropped: 10,20,300,400 has bottom 300 - 10 = 290
    // and right 400 - 20 = 380, with top and left 0.
    EXPECT_EQ(s.newVIRect.top, c.rect.top);
    EXPECT_EQ(s.newVIRect.left, c.rect.left);
    EXPECT_EQ(s.newVIRect.bottom, c.rect.bottom);
    EXPECT_EQ(s.newVIRect.right, c.rect.right);
    EXPECT_EQ(s.key[73], c.history);
    DisposeSettings();
    CloseEngineResFiles();
    Stop();
  }
}

// The access lists handed to the VI server: the TCP list only while the TCP
// server is enabled, its default naming this computer.
TEST_F(StartupSettingsTest, AccessLists) {
  struct Handed {
    bool called = false;
    bool tcpGiven = false;
    std::vector<std::string> tcp, vi;
  };
  // Static, so that the hook's lambda can fill it without a capture; it is reset for each row.
  static Handed handed;
  struct Case {
    const char *body;
    bool tcpGiven;
    std::vector<std::string> tcp, vi;
  } cases[] = {
      {"", false, {}, {"+*"}},
      {"server.tcp.access=\"+a;-b\"\n", false, {}, {"+*"}},
      {"server.tcp.enabled=True\n", true, {"+host1"}, {"+*"}},
      {"server.tcp.enabled=True\nserver.tcp.access=\"+a;-b\"\nserver.vi.access=\"-x*\"\n", true, {"+a", "-b"},
       {"-x*"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    handed = Handed{};
    // The steps of Read are spelled out here because the hooks have to be set before the settings
    // are read.
    Config(KX_MAIN_RSC, c.body);
    Start();
    SettingsNeighbourHooks().hostName = [](PStr name) -> Bool32 { return CToPStr("host1", name), 1; };
    SettingsNeighbourHooks().setAccessLists = [](CPStrHandle tcp, CPStrHandle vi) {
      handed.called = true;
      // The lists are copied into strings during the call, so no handle is kept beyond it. A null
      // TCP handle is noted apart, as List would show it as merely empty.
      handed.tcpGiven = tcp != nullptr;
      handed.tcp = List(tcp);
      handed.vi = List(vi);
    };
    ASSERT_EQ(OpenEngineResFiles(), 0);
    ResetSettingsToDefaults();
    ReadStartupSettings();
    EXPECT_TRUE(handed.called);
    EXPECT_EQ(handed.tcpGiven, c.tcpGiven);
    EXPECT_EQ(handed.tcp, c.tcp);
    EXPECT_EQ(handed.vi, c.vi);
    DisposeSettings();
    CloseEngineResFiles();
    Stop();
  }
}

TEST_F(StartupSettingsTest, SearchPath) {
  // foundVI is the position of <foundvi> in the list, or -1 when it isn't there. subfolders is set
  // only by \* after <foundvi> itself; the same ending on <vilib> leaves it 0.
  struct Case {
    const char *body;
    int32 count, foundVI, subfolders;
  } cases[] = {
      {"", 5, 1, 0},
      {"viSearchPath=\"C:\\a;<foundvi>\\*;b\"\n", 3, 1, 1},
      {"viSearchPath=\"<vilib>\\*;x\\y;<foundvi>\"\n", 3, 2, 0},
      {"viSearchPath=\"C:\\a;C:\\b\"\n", 2, -1, 0},
      {"viSearchPath=\n", 5, 1, 0},  // an empty value leaves the default
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.body);
    Read(c.body);
    const StartupSettings &s = Settings();
    ASSERT_EQ(kx::HObjListCount(s.searchPath), c.count);
    EXPECT_EQ(s.foundVIIndex, c.foundVI);
    EXPECT_EQ(s.foundVISubfolders, c.subfolders);
    // Entries read are absolute unless symbolic.
    for (int32 i = 0; std::string(c.body).size() > 14 && i < c.count; ++i) {
      // The bound of 14 in the loop's condition is the length of "viSearchPath=\n", so the two
      // rows that leave the default list are not examined.
      Path p = static_cast<Path>((*s.searchPath)->entries[i]);
      uInt8 first[256] = {};
      FGetComponent(p, 0, first);
      EXPECT_TRUE(FIsAbsPath(p) || first[1] == '<') << i;
    }
    DisposeSettings();
    CloseEngineResFiles();
    Stop();
  }
}

TEST_F(StartupSettingsTest, AFolderAddedToTheSearchPathIsKeptOnceAndWritten) {
  Read("viSearchPath=\"C:\\a;<foundvi>\"\n");
  auto path = [](const char *text) {
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &p), 0);
    return p;
  };
  Path b = path("C:\\b"), relative = path("c");
  // A relative folder is refused and adds nothing: the count of 3 below is the two entries read
  // plus C:\b once, though it was added twice.
  EXPECT_EQ(AddSearchPathFolder(relative), mgArgErr);
  EXPECT_EQ(AddSearchPathFolder(b), 0);
  EXPECT_EQ(AddSearchPathFolder(b), 0);  // already there
  ASSERT_EQ(kx::HObjListCount(Settings().searchPath), 3);
  EXPECT_EQ(FPathCmp(static_cast<Path>((*Settings().searchPath)->entries[2]), b), 0);
  // The setting as written reads back with the folder last.
  HObjList read = nullptr;
  ASSERT_EQ(CfgGetKey(kCfgPathList, 3, &read), 0);
  ASSERT_EQ(kx::HObjListCount(read), 3);
  EXPECT_EQ(FPathCmp(static_cast<Path>((*read)->entries[2]), b), 0);
  while (kx::HObjListCount(read) > 0) FDisposePath(static_cast<Path>(HObjListDelete(read, 0x7FFFFFFF)));
  // The loop above took out and disposed each path; what remains is the list's own handle.
  AZDisposeHandle(reinterpret_cast<UHandle>(read));
  FDisposePath(b);
  FDisposePath(relative);
}

TEST_F(StartupSettingsTest, AutomationServerOffWhenItsFlagIsOff) {
  const std::string main = dir_ + "/main.rsc";
  Config(main, "server.automation.enabled=True\npaletteRegionLayout=False\n");
  Start();
  // The test changes a resource, so it works on its own main file, and does so before
  // OpenEngineResFiles reads it. The configuration says True, yet key 179 must end up 0.
  CopyMainFile(main, {{"FLAG", 1500, {0}}});
  ASSERT_EQ(OpenEngineResFiles(), 0);
  ResetSettingsToDefaults();
  ReadStartupSettings();
  EXPECT_EQ(Settings().key[179], 0);
}

TEST_F(StartupSettingsTest, KeyNamesAndEngineStrings) {
  Read("");
  EXPECT_EQ(KeyName(3), "viSearchPath");
  EXPECT_EQ(KeyName(46), "checkTempSpace");
  EXPECT_EQ(KeyName(141), "ESys.threads");
  kx::ClearRaisedFailures();
  // The name comes back in a buffer that later calls reuse, so a failed lookup still shows the
  // name before it. KeyName copies it into a string for that reason.
  const std::string before = KeyName(205);
  EXPECT_EQ(KeyName(9999), before) << "a missing item leaves the buffer";
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError), 1);

  struct Case {
    int32 index;
    const char *def;
    const char *want;
    bool found;
  } cases[] = {
      {0, nullptr, "Kestrix", true},        {3, nullptr, "<Not A Path>", true},
      {4, nullptr, "<path too long>", true}, {12, nullptr, "Justify", true},
      {13, nullptr, "The library \"%s\" could not be loaded (system error %ld).", true},
      {58, nullptr, "F9", true},           {64, nullptr, "Shadow", true},
      {65, "\x03" "def", "def", false},      {-1, nullptr, "", false},
      {31, "\x02xy", "xy", false},          // item 19 of list 14400 is not there
  };
  for (const Case &c : cases) {
    // Filled with "old" beforehand, so an output that was never written is noticed.
    uInt8 out[256] = {3, 'o', 'l', 'd'};
    const MgErr err = GetEngineString(c.index, out, reinterpret_cast<ConstPStr>(c.def));
    EXPECT_EQ(err == 0, c.found) << c.index;
    EXPECT_EQ(PText(out), c.want) << c.index;
  }
  uInt8 out[256];
  EXPECT_EQ(GetEngineString(65, out, reinterpret_cast<ConstPStr>("\x01z")), 1);
  // Without the list: empty, with the lookup's error.
  CloseEngineResFiles();
  // A non-zero length is set first, so the 0 found afterwards must have been written by the call.
  out[0] = 3;
  EXPECT_NE(GetEngineString(3, out, nullptr), 0);
  EXPECT_EQ(out[0], 0);
}

}  // namespace
