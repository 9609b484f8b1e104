// The engine's DDE server: file types written to the registry, the execute
// commands and their answers, connections by service and topic, the debug
// texts, and the hex dump.
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <thread>

#include "dde.h"
#include "hostpath.h"
#include "mgconfig.h"
#include "mgpath.h"
#include "registry.h"
#include "testenv.h"
#include "winfixture.h"

using namespace winfix;
using namespace kxplat;

namespace {

// The EngineDde cases run against a private world: the fixture makes a temporary folder, points
// two environment variables at it and turns debug capture on, and each case then starts the server
// itself through RegisterFileTypes. Results are read back from the registry, the window event
// queue and the captured debug lines. The execute case needs two threads, because its client waits
// for answers that are produced while the main thread handles messages. The parser and hex dump
// cases use no fixture and call their functions directly.
const auto *gEnv = testing::AddGlobalTestEnvironment(new Env);

class EngineDde : public WindowLayerTest {
 protected:
  void SetUp() override {
    WindowLayerTest::SetUp();
    std::string tmpl_text = kxtest::TempRoot() + "/kxedeXXXXXX";
    // mkdtemp overwrites the X characters in place, so it gets the string's own writable buffer,
    // and dir_ is taken from the result.
    char *tmpl = tmpl_text.data();
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::mkdir((dir_ + "/run").c_str(), 0700), 0);
    Save("XDG_RUNTIME_DIR", dir_ + "/run");
    // The registry folder is only named here, not created: a case can tell from its absence that
    // nothing was written.
    Save("KX_REGISTRY_ROOT", dir_ + "/reg");
    kx::SetDebugging(true);
    SetFileDebuggingMode(0);
    // Cleared last, so that Printed searches only what the case itself raises.
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    // The server is ended while the variables still name this case's folder, before they are
    // restored and the folder is deleted.
    ExitDDE();
    kx::SetDebugging(false);
    // Restored in the order of saving, so each name may be saved only once per case: a second
    // entry would hold the temporary value and put that back last.
    for (auto &[name, old] : saved_) {
      if (old.first) setenv(name.c_str(), old.second.c_str(), 1);
      else unsetenv(name.c_str());
    }
    std::filesystem::remove_all(dir_);
    WindowLayerTest::TearDown();
  }
  void Save(const std::string &name, const std::string &value) {
    const char *old = std::getenv(name.c_str());
    // The flag tells an unset variable from an empty one, and the old text is copied before setenv
    // can invalidate the pointer from getenv.
    saved_.push_back({name, {old != nullptr, old ? old : ""}});
    setenv(name.c_str(), value.c_str(), 1);
  }
  // Reads the key's unnamed value. A key that cannot be opened gives "<missing>", which keeps it
  // apart from a key whose value is empty.
  static std::string Default(const std::string &key) {
    RegKey k = 0;
    if (RegOpenKeyEx(kRegClassesRoot, key.c_str(), 0, kRegRead, &k) != kRegSuccess) return "<missing>";
    char buffer[1024] = {};
    std::uint32_t size = sizeof buffer, type = 0;
    RegQueryValueEx(k, "", &type, reinterpret_cast<std::uint8_t *>(buffer), &size);
    RegCloseKey(k);
    return buffer;
  }
  // Looks for a part of a line, among debug lines only; other kinds of raised failures do not
  // count.
  static bool Printed(const std::string &text) {
    for (const auto &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
    return false;
  }
  std::string dir_;
  std::vector<std::pair<std::string, std::pair<bool, std::string>>> saved_;
};

TEST_F(EngineDde, RegistersTheFileTypes) {
  ASSERT_EQ(RegisterFileTypes(), 0);
  std::string program;
  // The program's path depends on where the test binary lies, so the expected commands and icons
  // are built from the engine's own answer.
  ApplicationFileText(&program);
  struct Row {
    std::string key, value;
  } rows[] = {
      {".KXA", "KestrixLibrary"},
      {".VI", "KestrixInstrument"},
      {".VIT", "KestrixInstrumentTemplate"},
      {".CTL", "KestrixControl"},
      {".CTT", "KestrixControlTemplate"},
      {"KestrixLibrary", "Kestrix VI Library"},
      {"KestrixInstrumentTemplate", "Kestrix Instrument Template"},
      {"KestrixInstrument\\shell\\open\\ddeexec", "open(%1)"},
      {"KestrixInstrument\\shell\\open\\ddeexec\\ifexec", " "},
      {"KestrixInstrument\\shell\\open\\ddeexec\\application", "Kestrix"},
      {"KestrixControl\\shell\\open\\command", "\"" + program + "\" \"%1\""},
      {"KestrixLibrary\\DefaultIcon", program + ",-3"},
      {"KestrixControlTemplate\\DefaultIcon", program + ",-5"},
  };
  for (const Row &r : rows) EXPECT_EQ(Default(r.key), r.value) << r.key;
  EXPECT_NE(DdeServerInstance(), 0u);
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/run/dde/kestrix"));

  // Registered again with nothing changed, no key file is replaced; a key
  // changed meanwhile gets its value back, the others stay as they are.
  const auto keyFiles = [&] {
    // Files are told apart by inode: writing a new file and renaming it over the old one changes
    // the number even when the contents are equal.
    std::map<std::string, ino_t> files;
    for (const auto &e : std::filesystem::recursive_directory_iterator(dir_ + "/reg")) {
      struct stat st {};
      if (e.is_regular_file() && stat(e.path().c_str(), &st) == 0) files[e.path().string()] = st.st_ino;
    }
    return files;
  };
  const auto before = keyFiles();
  // 35 keys, the two above "open" of each class, and the store's lock.
  EXPECT_EQ(before.size(), 46u);
  ASSERT_EQ(RegisterFileTypes(), 0);
  EXPECT_EQ(keyFiles(), before);
  // The size of 2 counts the letter and its terminating zero.
  ASSERT_EQ(RegSetKeyValue(kRegClassesRoot, "KestrixLibrary\\DefaultIcon", "", kRegSz,
                           reinterpret_cast<const std::uint8_t *>("x"), 2),
            kRegSuccess);
  ASSERT_EQ(RegisterFileTypes(), 0);
  EXPECT_EQ(Default("KestrixLibrary\\DefaultIcon"), program + ",-3");
  std::size_t replaced = 0;
  // A file that was not there before makes at() throw, so an additional key file fails the case
  // too.
  for (const auto &[file, inode] : keyFiles()) replaced += before.at(file) != inode;
  // At most one rather than exactly one, since a file system may hand a freed inode number out
  // again.
  EXPECT_LE(replaced, 1u);
}

TEST_F(EngineDde, SwitchedOffWritesNothingAndServesNothing) {
  const std::string ini = dir_ + "/kx.ini";
  FILE *f = std::fopen(ini.c_str(), "w");
  std::fputs("[Kestrix]\nRegisterExtensions=False\n", f);
  std::fclose(f);
  char pref[] = "-pref";
  // The argument array holds pointers to writable characters, so the path is copied into a buffer
  // and given its own terminating zero.
  std::vector<char> file(ini.begin(), ini.end());
  file.push_back(0);
  char *argv[] = {pref, file.data()};
  CfgInit(2, argv);
  EXPECT_EQ(RegisterFileTypes(), 0);
  EXPECT_EQ(DdeServerInstance(), 0u);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/reg"));
  CfgInit(0, nullptr);
}

TEST_F(EngineDde, ExecuteCommandsAndTheirAnswers) {
  ASSERT_EQ(RegisterFileTypes(), 0);
  struct Case {
    std::string command;
    bool acknowledged;
  } cases[] = {
      {"open(C:\\docs\\a b.vi)", true},
      {"open(C:\\docs\\no end", false},
      {"activate", false},
      {"shutdown", false},
  };
  // The starting 99 is neither DDE_FACK nor DDE_FNOTPROCESSED, so a result the transaction never
  // wrote fails the comparison.
  struct Outcome {
    DWORD result = 99;
    HDDEDATA ok = 99;
  };
  std::vector<Outcome> outcomes(std::size(cases));
  // Starts nonzero, so that the 0 expected later can only come from DdeConnect.
  HCONV refused = 1;
  std::atomic<bool> done{false};
  // A transaction with a timeout blocks its caller until the answer comes. On the main thread it
  // would hold up the message loop that lets the server answer.
  std::thread client([&] {
    DWORD inst = 0;
    DdeInitializeA(&inst, [](UINT, UINT, HCONV, HSZ, HSZ, HDDEDATA, DWORD, DWORD) -> HDDEDATA { return 0; },
                   APPCMD_CLIENTONLY, 0);
    HSZ service = DdeCreateStringHandleA(inst, "Kestrix", CP_WINANSI);
    HSZ other = DdeCreateStringHandleA(inst, "Topics", CP_WINANSI);
    HSZ system = DdeCreateStringHandleA(inst, "System", CP_WINANSI);
    // The service exists but does not serve this topic, so the connection is refused by topic
    // alone.
    refused = DdeConnect(inst, service, other, nullptr);
    HCONV conv = DdeConnect(inst, service, system, nullptr);
    for (std::size_t i = 0; i < std::size(cases); ++i)
      outcomes[i].ok = DdeClientTransaction(reinterpret_cast<const BYTE *>(cases[i].command.c_str()),
                                            DWORD(cases[i].command.size() + 1), conv, 0, CF_TEXT, XTYP_EXECUTE, 5000,
                                            &outcomes[i].result);
    DdeDisconnect(conv);
    DdeUninitialize(inst);
    // Set after the disconnect and the clean-up, so that the main thread goes on handling messages
    // through both.
    done = true;
  });
  // The callback runs here, while this thread looks at its messages.
  while (!done) {
    MSG m;
    while (PeekMessageA(&m, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&m);
    // Setting the flag posts no message, so the wait is limited to 20 ms and the flag is looked at
    // again.
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 20, QS_ALLINPUT);
  }
  // The outcomes are plain variables written by the client thread; they may be read only after the
  // join.
  client.join();
  EXPECT_EQ(refused, 0u);
  EXPECT_TRUE(Printed("connection refused!!!"));
  EXPECT_TRUE(Printed("accepted connection"));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(outcomes[i].ok != 0, cases[i].acknowledged) << cases[i].command;
    EXPECT_EQ(outcomes[i].result, cases[i].acknowledged ? DDE_FACK : DDE_FNOTPROCESSED) << cases[i].command;
  }
  EXPECT_TRUE(Printed("unexpected DDE exec[open(C:\\docs\\no end]"));
  EXPECT_TRUE(Printed("unexpected DDE exec[shutdown]"));
  EXPECT_TRUE(Printed("path to open :C:\\docs\\a b.vi"));
  EXPECT_TRUE(Printed("DDECallBack: XTYP_EXECUTE (16464), fmt=1, "));
  // Exactly one document to open, for the application window, at the top level.
  WEvent e;
  std::vector<int32> kinds;
  Path opened = nullptr;
  while (WGetQueuedEvent(&e)) {
    kinds.push_back(e.kind);
    // The event carries the path in the first four bytes of its data, and this case has to dispose
    // of it.
    if (e.kind == weOpenDocument) std::memcpy(&opened, e.data, 4);
  }
  EXPECT_EQ(kinds, (std::vector<int32>{weOpenDocument}));
  ASSERT_NE(opened, nullptr);
  FDisposePath(opened);
}

TEST(DdeParse, ExecuteTextTable) {
  struct Case {
    const char *text;
    DdeCommand expected;
  } cases[] = {
      {"open(C:\\a.vi)", DdeCommand::Open}, {"open()", DdeCommand::Open},  // the empty path is a path
      {"open(", DdeCommand::Unexpected},    {"open(C:\\a.vi", DdeCommand::Unexpected},
      {"activate", DdeCommand::Activate},   {"activate ", DdeCommand::Unexpected},
      {"OPEN(C:\\a.vi)", DdeCommand::Unexpected}, {"", DdeCommand::Unexpected},
  };
  // A path comes back exactly when the answer is Open, and it belongs to the caller. "open()"
  // therefore gives a path that is empty but not null.
  for (const Case &c : cases) {
    Path p = nullptr;
    EXPECT_EQ(ParseDdeExecute(c.text, &p), c.expected) << c.text;
    EXPECT_EQ(p != nullptr, c.expected == DdeCommand::Open) << c.text;
    if (p) FDisposePath(p);
  }
  struct Name {
    UINT type;
    const char *name;
  } names[] = {{XTYP_EXECUTE, "XTYP_EXECUTE"},   {XTYP_CONNECT, "XTYP_CONNECT"},
               {XTYP_ERROR, "XTYP_ERROR"},       {XTYP_WILDCONNECT, "XTYP_WILDCONNECT"},
               {0x80F2, "invalid type"},         {XTYP_CONNECT_CONFIRM, "XTYP_CONNECT_CONFIRM"}};
  for (const Name &n : names) EXPECT_STREQ(DdeTransactionName(n.type), n.name);
  EXPECT_EQ(DDESendValue(0, 0, 0x4C426F6F, nullptr), 53);
  EXPECT_EQ(DDESendValue(0, 0, 0x50537472, nullptr), 53);
  EXPECT_EQ(DDESendValue(0, 0, 0x49333220, nullptr), 73);
}

TEST(DdeHexDump, Format) {
  kx::SetDebugging(true);
  SetFileDebuggingMode(0);
  kx::ClearRaisedFailures();
  // Twenty bytes make one full line of 16 and a short one of 4, with unprintable values in both.
  const unsigned char bytes[20] = {'K', 'x', 0x01, 0xFF, '0', '9', ' ', '.', 'a', 'b', 'c', 'd',
                                   'e', 'f', 'g', 'h', 'Z', 0x00, 'q', '!'};
  DBHexDump(bytes, 20, "dump of %ld bytes", 20L);
  std::vector<std::string> lines;
  for (const auto &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine) lines.push_back(f.text);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(lines[0], "dump of 20 bytes");
  char address[16];
  // The engine's formatter writes hexadecimal digits in capitals.
  std::snprintf(address, sizeof address, "%08lX", static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(bytes)));
  // K is 4B and x is 78, so the first little-endian word reads 784B. In the text column the blank
  // becomes a dot, just as 01 and FF do.
  EXPECT_EQ(lines[1], std::string(address) + ": 784B FF01 3930 2E20  6261 6463 6665 6867   Kx..09..abcdefgh")
      << "words in the machine's order, two blanks after the fourth";
  // The first eight characters, the address, are skipped. The four bytes 5A 00 71 21 give 005A and
  // 2171, the other six words are filled with zeros, and the text column stops after four
  // characters, with the exclamation mark shown as a dot.
  EXPECT_EQ(lines[2].substr(8), ": 005A 2171 0000 0000  0000 0000 0000 0000   Z.q.")
      << "a short last line reads nothing past the block";
  kx::SetDebugging(false);
}

}  // namespace
