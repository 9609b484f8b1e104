// The VI server's access lists: entries classified as tables, TCP clients
// checked against a hosts table (later entries first, strict checking,
// reverse names confirmed forward), exported VIs by name, path and
// wildcard, and the lists the started engine reads from its configuration.
#include <arpa/inet.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "appenv.h"
#include "connect.h"
#include "kxappinit.h"
#include "kxappneighbours.h"
#include "kxcfgkeys.h"
#include "kxenginewiring.h"
#include "kxsettings.h"
#include "kxsrvraccs.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgstring.h"
#include "shellneighbours.h"
#include "winsock.h"

namespace {

std::vector<uInt8> P(const std::string &s) {
  std::vector<uInt8> p(1, static_cast<uInt8>(s.size()));
  p.insert(p.end(), s.begin(), s.end());
  return p;
}

CPStrHandle List(const std::vector<std::string> &entries) {
  auto h = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  for (std::size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(CPStrInsert(h, P(entries[i]).data(), int32(i)), 0);
  return h;
}

uInt32 Addr(const char *dotted) { return inet_addr(dotted); }

TEST(AccessEntries, TcpEntriesAreClassified) {
  const struct {
    const char *text;
    int32 kind;
    bool allow;
    const char *mask, *address;
  } cases[] = {
      {"+*", kTcpAccessAll, true, "0.0.0.0", "0.0.0.0"},
      {"-10.0.0.5", kTcpAccessAddress, false, "255.255.255.255", "10.0.0.5"},
      {"+10.*", kTcpAccessPrefix, true, "255.0.0.0", "10.0.0.0"},
      {"+10.1.*", kTcpAccessPrefix, true, "255.255.0.0", "10.1.0.0"},
      {"+10.1.2.3*", kTcpAccessPrefix, true, "255.255.255.255", "10.1.2.3"},
      {"+1.2.3.4x", kTcpAccessHost, true, "0.0.0.0", "0.0.0.0"},
      {"-PC1", kTcpAccessHost, false, "0.0.0.0", "0.0.0.0"},
      {"+*.Lab", kTcpAccessDomain, true, "0.0.0.0", "0.0.0.0"},
      // Invalid: a missing point, a number above 255, a fifth number,
      // anything after "*", a trailing point, a space, no sign, nothing.
      {"+10.0", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+10*", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+10.256.0.1", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+1.2.3.4.5", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+10.*.1", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+pc1.lab.", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+pc1..lab", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+ pc1", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+*.", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"pc1", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"+", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
      {"", kTcpAccessInvalid, false, "0.0.0.0", "0.0.0.0"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    const TcpAccessEntry e = ParseTcpAccessEntry(P(c.text).data());
    EXPECT_EQ(e.word & kAccessKindMask, c.kind);
    EXPECT_EQ((e.word & kAccessAllowBit) != 0, c.allow);
    EXPECT_EQ(e.mask, Addr(c.mask));
    EXPECT_EQ(e.address, Addr(c.address));
  }
}

TEST(AccessEntries, ViEntriesAreClassified) {
  const struct {
    const char *text;
    int32 word;
  } cases[] = {
      {"+*", kViAccessAll | kAccessAllowBit},
      {"-main.vi", kViAccessName},
      {"+c:\\lib\\a.vi", kViAccessPath | kAccessAllowBit},
      {"-secret*.vi", kViAccessNamePattern},
      {"+a`*b.vi", kViAccessNamePattern | kAccessAllowBit},
      {"+c:\\**\\x?.vi", kViAccessPathPattern | kAccessAllowBit},
      {"+", kViAccessInvalid},
      {"main.vi", kViAccessInvalid},
  };
  for (const auto &c : cases) EXPECT_EQ(ParseViAccessEntry(P(c.text).data()), c.word) << c.text;
}

// Names are looked up through the connection manager, which runs in the
// started engine.
class AccessLists : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    hosts_ = std::filesystem::temp_directory_path() / ("kx-access-hosts-" + std::to_string(::getpid()));
    std::ofstream(hosts_) << "10.0.0.5 pc5\n"
                             "10.0.0.7 pc7.lab\n"
                             "10.0.0.10 spoof.lab\n"
                             "10.0.0.9 spoof.lab\n"
                             "10.0.0.11 1digit.lab\n";
    kxplat::SetHostsTable(hosts_.string());
    kxplat::SetHostResolver(false);
    AppNeighbourHooks().tcpServerStatus = [](PStr) -> Bool32 { return running_; };
    running_ = true;
  }
  void TearDown() override {
    KXSSpecifyTcpAccess(nullptr);
    KXSSpecifyViAccess(nullptr);
    AppNeighbourHooks().tcpServerStatus = nullptr;
    kxplat::SetHostResolver(true);
    kxplat::SetHostsTable("");
    std::filesystem::remove(hosts_);
    AppCleanup();
    AppEnvTest::TearDown();
  }
  static void Tcp(const std::vector<std::string> &entries) {
    CPStrHandle h = List(entries);
    EXPECT_EQ(KXSSpecifyTcpAccess(h), 0);
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  static void Vi(const std::vector<std::string> &entries) {
    CPStrHandle h = List(entries);
    EXPECT_EQ(KXSSpecifyViAccess(h), 0);
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
  }
  static inline bool running_ = true;
  std::filesystem::path hosts_;
};

TEST_F(AccessLists, TcpClientsAreCheckedFromTheLastEntry) {
  const struct {
    std::vector<std::string> list;
    const char *client;
    bool strict, allowed;
  } cases[] = {
      {{"+*", "-10.0.0.5"}, "10.0.0.5", true, false},
      {{"+*", "-10.0.0.5"}, "10.0.0.6", true, true},
      {{"-*", "+10.0.*"}, "10.0.3.4", true, true},
      {{"-*", "+10.0.*"}, "11.0.0.1", true, false},
      {{"+pc5"}, "10.0.0.5", true, true},
      {{"+pc5"}, "10.0.0.6", true, false},
      // A name that does not resolve cannot be evaluated: strict makes a
      // deny entry match, an allow entry never.
      {{"+*", "-nowhere"}, "10.0.0.6", true, false},
      {{"+*", "-nowhere"}, "10.0.0.6", false, true},
      {{"-*", "+nowhere"}, "10.0.0.6", true, false},
      // Domains by the client's reverse name, without regard to case.
      {{"+*.Lab"}, "10.0.0.7", true, true},
      {{"+*", "-*.lab"}, "10.0.0.6", true, false},  // no reverse name, strict
      {{"+*", "-*.lab"}, "10.0.0.6", false, true},
      {{"-*", "+*.lab"}, "10.0.0.6", true, false},
      // A reverse name that does not resolve back to the client, or one
      // that starts with a digit, counts as none.
      {{"-*", "+*.lab"}, "10.0.0.9", false, false},
      {{"-*", "+*.lab"}, "10.0.0.11", false, false},
      // An invalid entry denies every client under strict checking only.
      {{"+*", "+10*"}, "10.0.0.6", true, false},
      {{"+*", "+10*"}, "10.0.0.6", false, true},
      // An empty list refuses.
      {{}, "127.0.0.1", true, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.client << " strict " << c.strict << " list " << c.list.size());
    Tcp(c.list);
    EXPECT_EQ(KXSTcpAccessAllowed(Addr(c.client), c.strict), Bool32(c.allowed));
  }
  // No table, or no running server: refused.
  Tcp({"+*"});
  running_ = false;
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.0.0.6"), true));
  running_ = true;
  EXPECT_TRUE(KXSTcpAccessAllowed(Addr("10.0.0.6"), true));
  EXPECT_EQ(KXSSpecifyTcpAccess(nullptr), 0);
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.0.0.6"), true));
}

TEST_F(AccessLists, HostNamesAreResolvedWhenTheListIsSpecified) {
  Tcp({"-*", "+pc5"});
  // The name moves to another machine: the list keeps the address it had
  // until it is specified again (as every start of the server does).
  std::ofstream(hosts_) << "10.0.0.6 pc5\n";
  EXPECT_TRUE(KXSTcpAccessAllowed(Addr("10.0.0.5"), true));
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.0.0.6"), true));
  Tcp({"-*", "+pc5"});
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.0.0.5"), true));
  EXPECT_TRUE(KXSTcpAccessAllowed(Addr("10.0.0.6"), true));
}

TEST_F(AccessLists, ExportedVIsByNamePathAndPattern) {
  StartupSettings &s = Settings();
  const int32 calls = s.key[kCfgServerViCallsEnabled], props = s.key[kCfgServerViPropertiesEnabled];
  s.key[kCfgServerViCallsEnabled] = s.key[kCfgServerViPropertiesEnabled] = 1;
  Path lib = nullptr;
  const std::string libText = "c:\\lib\\Main.vi";
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(libText.data()), int32(libText.size()), &lib), 0);
  const struct {
    std::vector<std::string> list;
    const char *name;
    bool withPath, allowed;
  } cases[] = {
      {{"+*", "-secret*.vi"}, "Secret1.vi", false, false},
      {{"+*", "-secret*.vi"}, "main.vi", false, true},
      {{"+*", "+"}, "main.vi", false, false},
      {{"-*", "+MAIN.VI"}, "main.vi", false, true},
      {{"-*", "+main.v"}, "main.vi", false, false},
      {{"-*", "+c:\\lib\\main.vi"}, "main.vi", true, true},
      {{"-*", "+c:\\lib\\main.vi"}, "main.vi", false, false},
      {{"-*", "+c:\\*.vi"}, "main.vi", true, false},  // "*" stops at a backslash
      {{"-*", "+c:\\**.vi"}, "main.vi", true, true},
      {{"-*", "+m?in.vi"}, "main.vi", false, true},
      {{"-*", "+a`*.vi"}, "a*.vi", false, true},
      {{"-*", "+a`*.vi"}, "ab.vi", false, false},
      {{}, "main.vi", false, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(testing::Message() << c.name << " with path " << c.withPath << " list " << c.list.size());
    Vi(c.list);
    EXPECT_EQ(KXSViAccessAllowed(P(c.name).data(), c.withPath ? lib : nullptr), Bool32(c.allowed));
  }
  // With remote calls and remote properties both off every VI is refused.
  Vi({"+*"});
  s.key[kCfgServerViCallsEnabled] = 0;
  EXPECT_TRUE(KXSViAccessAllowed(P("main.vi").data(), nullptr));
  s.key[kCfgServerViPropertiesEnabled] = 0;
  EXPECT_FALSE(KXSViAccessAllowed(P("main.vi").data(), nullptr));
  s.key[kCfgServerViCallsEnabled] = calls;
  s.key[kCfgServerViPropertiesEnabled] = props;
  FDisposePath(lib);
}

// The started engine reads both lists from its configuration and the VI
// server asks the exported-VI list.
class AccessListsStarted : public apptest::AppEnvTest {};

TEST_F(AccessListsStarted, TheConfiguredListsAreInstalled) {
  Config(KX_MAIN_RSC, "ESys.threads=0\nserver.tcp.enabled=True\nserver.tcp.port=0\nserver.tcp.access=\"-*;+10.0.*\"\n"
                      "server.vi.access=\"+*;-secret*.vi\"\n");
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  EXPECT_EQ(VIServerHooks().viAccessAllowed, &KXSViAccessAllowed);
  EXPECT_FALSE(KXSViAccessAllowed(P("Secret2.vi").data(), nullptr));
  EXPECT_TRUE(KXSViAccessAllowed(P("other.vi").data(), nullptr));
  AppNeighbourHooks().tcpServerStatus = [](PStr) -> Bool32 { return 1; };
  EXPECT_TRUE(KXSTcpAccessAllowed(Addr("10.0.1.2"), true));
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.1.0.2"), true));
  AppNeighbourHooks().tcpServerStatus = nullptr;
  KXSSpecifyTcpAccess(nullptr);
  KXSSpecifyViAccess(nullptr);
  AppCleanup();
}

TEST_F(AccessListsStarted, TheDefaultTcpListAdmitsThisMachineOnly) {
  Config(KX_MAIN_RSC, "ESys.threads=0\nserver.tcp.enabled=True\nserver.tcp.port=0\n");
  ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
  InstallManagerWiring();
  Start();
  InstallSubsystemWiring();
  ASSERT_EQ(AppInit(), 0);
  uInt8 empty[1] = {0};
  uInt32 own = 0;
  ASSERT_EQ(NCStrToIP2(empty, &own), 0);
  AppNeighbourHooks().tcpServerStatus = [](PStr) -> Bool32 { return 1; };
  EXPECT_TRUE(KXSTcpAccessAllowed(own, true));
  EXPECT_FALSE(KXSTcpAccessAllowed(Addr("10.9.9.9"), true));
  AppNeighbourHooks().tcpServerStatus = nullptr;
  KXSSpecifyTcpAccess(nullptr);
  KXSSpecifyViAccess(nullptr);
  AppCleanup();
}

}  // namespace
