// Calling a VI by path: a VI the test VI builder writes (its code adds 1 to
// its "sum" indicator as many times as its "count" control says), run with
// named inputs and outputs through a VI reference; the parameters that do
// not fit and leave the VI unrun; the panel mark and the call-mode
// attribute around the call; a call whose VI is reset; the references
// themselves; the menus' plug-in VIs called through it.
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <vector>

#include "databuild.h"
#include "exec/exectest.h"
#include "kxappmenus.h"
#include "kxappneighbours.h"
#include "kxclasses.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxvicall.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mainrsc.h"
#include "tdbuild.h"
#include "vi/linkfixture.h"
#include "vibuilder.h"
#include "winmain.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    // The plug-in lists stay loaded once read: read them before any test
    // counts the zones.
    uInt8 text[256];
    for (int32 list : {kPluginList, kPluginOutputList}) GetMainResString(list, 1, text);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);


// Data-space offsets of the counting VI's two values (vibuilder.h).
constexpr int32 kSum = vibuild::kCountingSum, kCount = vibuild::kCountingLeft;

// The connector pane: "count" (a control) and "sum" (an indicator, bit
// 0x100 of its code-and-flags word).
Bytes ConnPane() {
  Bytes count = datatest::Num(kTDI32), sum = datatest::Num(kTDI32);
  tdtest::AddName(count, "count");
  tdtest::AddName(sum, "sum");
  sum[3] |= 0x01;
  return datatest::Clu({count, sum});
}

// The counting VI's panel: "count" and "sum" at the code's offsets.
std::function<void(OHeap)> CountingPanel() {
  return vibuild::TerminalPanel({{0, kCount, false, kClassNumeric}, {1, kSum, true, kClassNumeric}});
}

struct Seen {
  int loops = 0;
  int32 markBit = -1, callMode = -1;
};
Seen &Saw() {
  static Seen s;
  return s;
}

class VICall : public LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vicall_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    run_ = std::make_unique<exectest::EngineRun>(0);
    ASSERT_EQ(run_->err, 0);
    InstallVICallWiring();
    ASSERT_EQ(VIServerInit(), 0);
    // The nested loop of the call: the user-interface context's slices and
    // the engine's events, until the call has completed.
    Saw() = Seen{};
    VICallHooks().runNestedLoop = [](const VICallRec *call) {
      ++Saw().loops;
      if (UHandle vi = FindVIByName(reinterpret_cast<ConstPStr>("\x08" "count.vi"))) {
        Saw().markBit = reinterpret_cast<OHeapHdr *>(*Rec(vi)->fpHeap)->flags & 1;
      }
      for (int32 i = 0; i < 100000 && call->state == kCallRunning; ++i) {
        ExecThreadMain(ExecContextAt(0));
        ExecDispatchUserEvents();
      }
    };
    kx::SetDebugging(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    kx::SetDebugging(false);
    VIServerShutDownForTest();
    if (vi_) DisposeVI(vi_, 1);
    // The loader keeps the folder of the last VI it was asked for.
    SetTopVIFolder(nullptr);
    VICallHooks() = VICallNeighbours{};
    AppNeighbourHooks() = AppNeighbours{};
    AppMenuHooks() = AppMenuNeighbours{};
    run_.reset();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  // Writes the counting VI and loads it; its path.
  Path Load(bool resettable = false) {
    VIBuilder b("count.vi");
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(ConnPane()).Panel(CountingPanel()).Diagram().Types()
        .Code(vibuild::CountingCode(kSum, kCount, resettable)).DataSpace(vibuild::CountingDS());
    Path p = rsctest::EnginePath((dir_ / "count.vi").string());
    EXPECT_EQ(b.Write(p), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    Path kept = FEmptyPath(nullptr);
    FPathCpy(kept, p);
    EXPECT_EQ(LoadInstrument(p, 0, nullptr, rf, &vi_, 0), 2) << gKXLoadErrorCode;
    return kept;
  }
  int32 Sum() { return *reinterpret_cast<int32 *>(*Rec(vi_)->ds + kSum); }
  bool Said(const std::string &line) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text == line) return true;
    return false;
  }
  fs::path dir_;
  std::unique_ptr<exectest::EngineRun> run_;
  InstrHandle vi_ = nullptr;
};

TEST_F(VICall, ABuilderMadeVIRunsWithNamedInputsAndOutputs) {
  Path p = Load();
  ASSERT_NE(vi_, nullptr);
  // A float64 count is converted to the control's int32; the sum comes
  // back as a float64.
  float64 count = 7, sum = -1;
  Bytes f64 = datatest::Num(kTDF64);
  const CallParam inF[] = {{reinterpret_cast<ConstPStr>("\x05" "count"), f64.data(), &count}};
  const CallParam out[] = {{reinterpret_cast<ConstPStr>("\x03" "sum"), f64.data(), &sum}};
  EXPECT_EQ(CallVIByPath(p, 1, 1, out, 1, inF), 0);
  EXPECT_EQ(sum, 7.0);
  EXPECT_EQ(Sum(), 7);
  EXPECT_EQ(VIExecState(vi_), uInt32(viIdle));
  EXPECT_EQ(Saw().loops, 1);
  EXPECT_EQ(Saw().markBit, 1) << "the panel was marked during the call";
  EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*Rec(vi_)->fpHeap)->flags & 1, 0) << "and its flags restored after";
  EXPECT_TRUE(Said("Call Instrument Finished"));
  // A second call runs on the VI as it was left.
  count = 3;
  EXPECT_EQ(CallVIByPath(p, 0, 1, out, 1, inF), 0);
  EXPECT_EQ(sum, 10.0);
  EXPECT_EQ(Saw().markBit, 0);
  FDisposePath(p);
}

TEST_F(VICall, ParametersThatDoNotFitGiveOneAndTheVIDoesNotRun) {
  Path p = Load();
  ASSERT_NE(vi_, nullptr);
  int32 value = 5;
  Bytes i32 = datatest::Num(kTDI32);
  struct Case {
    const char *what;
    const char *inName, *outName;
    const char *line;
  } cases[] = {
      {"an indicator named as input", "\x03" "sum", "\x03" "sum", "Call Instrument: Param sum is an indicator"},
      {"an unknown input", "\x04" "size", "\x03" "sum", "Call Instrument: Param size not found"},
      {"an unknown output", "\x05" "count", "\x05" "total", "Call Instrument: Param total not found"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    kx::ClearRaisedFailures();
    int32 result = -1;
    const CallParam in[] = {{reinterpret_cast<ConstPStr>(c.inName), i32.data(), &value}};
    const CallParam out[] = {{reinterpret_cast<ConstPStr>(c.outName), i32.data(), &result}};
    EXPECT_EQ(CallVIByPath(p, 0, 1, out, 1, in), 1);
    EXPECT_TRUE(Said(c.line));
    EXPECT_FALSE(Said("Call Instrument Finished"));
    EXPECT_EQ(Saw().loops, 0) << "unrun";
    EXPECT_EQ(Sum(), 0);
    EXPECT_EQ(result, -1);
  }
  FDisposePath(p);
}

TEST_F(VICall, AVIResetDuringItsCallGives1024) {
  Path p = Load(true);
  ASSERT_NE(vi_, nullptr);
  // The VI is aborted while the call waits for it.
  VICallHooks().runNestedLoop = [](const VICallRec *call) {
    ++Saw().loops;
    EXPECT_EQ(AbortVI(FindVIByName(reinterpret_cast<ConstPStr>("\x08" "count.vi"))), 0);
    for (int32 i = 0; i < 100000 && call->state == kCallRunning; ++i) {
      ExecThreadMain(ExecContextAt(0));
      ExecDispatchUserEvents();
    }
  };
  int32 count = 5, sum = -1;
  Bytes i32 = datatest::Num(kTDI32);
  const CallParam in[] = {{reinterpret_cast<ConstPStr>("\x05" "count"), i32.data(), &count}};
  const CallParam out[] = {{reinterpret_cast<ConstPStr>("\x03" "sum"), i32.data(), &sum}};
  EXPECT_EQ(CallVIByPath(p, 0, 1, out, 1, in), kCallReset);
  EXPECT_EQ(Saw().loops, 1);
  EXPECT_EQ(sum, -1) << "no output from a call that was reset";
  EXPECT_TRUE(VIExecState(vi_) & viIdle);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
  FDisposePath(p);
}

TEST_F(VICall, ReferencesAnswerTheirAttributesUntilReleased) {
  Path p = Load();
  ASSERT_NE(vi_, nullptr);
  VIRefNum ref = 0;
  ASSERT_EQ(OpenVIRefByPath(p, reinterpret_cast<ConstPStr>("\x08" "count.vi"), kOpenVIRefOptions, &ref), 0);
  EXPECT_EQ(VIRefVI(ref), vi_);
  ConstTDPtr conn = nullptr;
  ASSERT_EQ(GetVIAttribute(ref, kVIAttrConnPane, &conn), 0);
  EXPECT_EQ(TDCode(conn), kTDCluster);
  EXPECT_EQ(TDCount(conn), 2);
  // Attribute 504 is the reference's reservation: none at first. A run
  // reservation of a local reference runs the VI through a proxy caller,
  // which this engine does not make: the setting fails and the call by path
  // runs the VI directly.
  int32 mode = -1;
  EXPECT_EQ(GetVIAttribute(ref, kVIAttrCallMode, &mode), 0);
  EXPECT_EQ(mode, 0);
  const int32 two = 2;
  EXPECT_EQ(SetVIAttribute(ref, kVIAttrCallMode, &two), kSrvBadState);
  EXPECT_EQ(GetVIAttribute(ref, kVIAttrCallMode, &mode), 0);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(SetVIAttribute(ref, kVIAttrConnPane, &two), kSrvBadPropSelector) << "read only";
  LStrHandle name = nullptr;
  EXPECT_EQ(GetVIAttribute(ref, 500, &name), 0);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*name)->str), size_t((*name)->cnt)), "count.vi");
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
  const int32 zero = 0;
  EXPECT_EQ(SetVIAttribute(ref, kVIAttrCallMode, &zero), 0);

  // A second reference is another number; a released one is refused, also
  // when its slot is used again.
  VIRefNum other = 0;
  ASSERT_EQ(OpenVIRefByPath(p, reinterpret_cast<ConstPStr>("\x08" "count.vi"), kOpenVIRefOptions, &other), 0);
  EXPECT_NE(other, ref);
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(VIRefRelease(ref), kVIRefInvalid);
  EXPECT_EQ(GetVIAttribute(ref, kVIAttrCallMode, &mode), kVIRefInvalid);
  VIRefNum again = 0;
  ASSERT_EQ(OpenVIRefByPath(p, reinterpret_cast<ConstPStr>("\x08" "count.vi"), kOpenVIRefOptions, &again), 0);
  EXPECT_NE(again, ref);
  EXPECT_EQ(VIRefVI(ref), nullptr);
  EXPECT_EQ(VIRefRelease(again), 0);
  EXPECT_EQ(VIRefRelease(other), 0);
  EXPECT_EQ(VIRefRelease(0), kVIRefInvalid);
  FDisposePath(p);
}

// ---- The menus' plug-in VIs ----

// A plug-in VI in the folder "plugins" of the resource folder beside this
// program (this suite's own folder: no other program sees it) runs in place
// of its command's built-in action; its Boolean answer, or its failure,
// decides whether the built-in action runs as well.
class MenuPlugins : public VICall {
 protected:
  void SetUp() override {
    VICall::SetUp();
    folder_ = fs::read_symlink("/proc/self/exe").parent_path() / "resource" / "plugins";
    fs::remove_all(folder_);
    fs::create_directories(folder_);
  }
  void TearDown() override {
    gLaunchMode = kLaunchNormal;
    DisposePlugins();
    ReleaseQuitNotifications();  // the quit occurrence a cancelled quit fired
    fs::remove_all(folder_);
    VICall::TearDown();
  }
  static void DisposePlugins() {
    for (const char *name : {"\x08" "about.vi", "\x07" "open.vi", "\x07" "quit.vi"})
      if (UHandle vi = FindVIByName(reinterpret_cast<ConstPStr>(name))) DisposeVI(vi, 1);
  }
  // Plug-in `file`: the builder's answering VI.
  void WritePlugin(const std::string &file, const std::string &output, bool answer) {
    Path p = rsctest::EnginePath((folder_ / file).string());
    EXPECT_EQ(vibuild::AnsweringVI(file, output, answer).Write(p), 0);
    FDisposePath(p);
  }
  // How often the plug-in's code ran: its sum; -1 when it was never loaded.
  static int32 PluginRuns(const std::string &file) {
    std::string name = char(file.size()) + file;
    UHandle vi = FindVIByName(reinterpret_cast<ConstPStr>(name.c_str()));
    return vi ? *reinterpret_cast<int32 *>(*Rec(vi)->ds + kSum) : -1;
  }
  fs::path folder_;
};

TEST_F(MenuPlugins, ThePluginRunsAndItsAnswerDecidesTheBuiltInAction) {
  static int builtIn;
  // This fixture starts the linker and the execution engine, not the
  // window manager and the application's folders: the About box (the About
  // command's own action; its plug-in is called at the end, its box is
  // shown in appmenus_test) is left out, and as automation server the
  // housekeeping after a cancelled quit shows no start dialog.
  gLaunchMode = kLaunchAutomation;
  AppNeighbourHooks().openVIDocument = [](Path path, int32) -> MgErr {
    EXPECT_EQ(path, nullptr) << "the file dialog";
    ++builtIn;
    return mgNoErr;
  };
  // Quitting goes on by stopping the TCP server.
  AppMenuHooks().stopTCPServer = [] { ++builtIn; };
  struct Case {
    const char *what;
    int32 menu, command;
    const char *file, *output;
    bool answer;
    int32 runs;
    int builtIn;
  } cases[] = {
      {"Open, the plug-in alone", 15, 2, "open.vi", "Do Built-in Action", false, 1, 0},
      {"Open, then the file dialog", 10, 2, "open.vi", "Do Built-in Action", true, 1, 1},
      {"Quit, cancelled by the plug-in", 10, 25, "quit.vi", "Do Built-in Action", false, 1, 0},
      // The call fails (no output of that name): the built-in action runs.
      {"a plug-in without the output", 10, 2, "open.vi", "Built-in", false, 0, 1},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    WritePlugin(c.file, c.output, c.answer);
    builtIn = 0;
    kx::ClearRaisedFailures();
    EXPECT_EQ(AppMenuCommand(c.menu, 0, c.command), 1);
    EXPECT_EQ(PluginRuns(c.file), c.runs);
    EXPECT_EQ(builtIn, c.builtIn);
    EXPECT_EQ(Said("Call Instrument Finished"), c.runs > 0);
    DisposePlugins();
    fs::remove(folder_ / c.file);
  }
  // The answer itself, passed back; the VI is found by the list's name.
  WritePlugin("about.vi", "Do Built-in Action", true);
  Bool32 answer = 7;
  EXPECT_EQ(RunPluginVI(kPluginAbout, nullptr, 1, 0, &answer), 0);
  EXPECT_EQ(answer, 1);
  EXPECT_EQ(RunPluginVI(kPluginOpen, nullptr, 1, 0, &answer), fNotFound) << "open.vi is not there";
  EXPECT_EQ(answer, 1);
}

}  // namespace
