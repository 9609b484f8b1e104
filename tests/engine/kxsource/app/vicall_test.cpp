// Calling a VI by path: a VI the test VI builder writes (its code adds 1 to
// its "sum" indicator as many times as its "count" control says), run with
// named inputs and outputs through a VI reference; the parameters that do
// not fit and leave the VI unrun; the panel mark and the call-mode
// attribute around the call; the references themselves.
#include <unistd.h>

#include <filesystem>

#include "databuild.h"
#include "exec/exectest.h"
#include "ia32asm.h"
#include "kxappneighbours.h"
#include "kxclasses.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxrunctl.h"
#include "kxvicall.h"
#include "mainrsc.h"
#include "tdbuild.h"
#include "vi/linkfixture.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using namespace linktest;
using kxtest::Ia32Asm;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override { ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

InstrRec *Rec(UHandle vi) { return reinterpret_cast<InstrRec *>(*vi); }

// Data-space offsets of the code's two values.
constexpr int32 kProc = 20, kGo = 312, kGoPc = kGo + 12, kSum = 528, kCount = 532;

// Adds 1 to the sum as many times as the count says, then calls Done.
Bytes CountingCode() {
  Ia32Asm a;
  auto init = a.NewLabel(), go = a.NewLabel(), plain = a.NewLabel(), run = a.NewLabel(), loop = a.NewLabel(),
       finish = a.NewLabel();
  a.Bind(init);
  for (int32 slot = 0; slot <= 16; ++slot) {
    a.LeaEaxLabel(slot == 0 ? go : slot == 16 ? run : plain);
    a.MovDsFromReg(kProc + 4 * slot, Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  a.Bind(go);
  a.LeaEaxLabel(run);
  a.MovDsFromReg(kGoPc, Ia32Asm::EAX);
  a.XorEaxEax();
  a.Ret();
  a.Bind(run);
  a.Bind(loop);
  a.AddDsImm(kSum, 1);
  a.SubDsImm(kCount, 1);
  a.Je(finish);
  a.Jmp(loop);
  a.Bind(finish);
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(773);
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

Bytes CountingDS() {
  using namespace datatest;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  Put32(header, 4, kDataSpaceHeaderSize);
  Bytes i32 = Num(kTDI32);
  i32[3] |= kDSElemDefault;
  return Clu({header, i32, i32});
}

// The connector pane: "count" (a control) and "sum" (an indicator, bit
// 0x100 of its code-and-flags word).
Bytes ConnPane() {
  Bytes count = datatest::Num(kTDI32), sum = datatest::Num(kTDI32);
  tdtest::AddName(count, "count");
  tdtest::AddName(sum, "sum");
  sum[3] |= 0x01;
  return datatest::Clu({count, sum});
}

// Two numeric controls whose front-panel data controllers stand for
// connector elements 0 and 1 at the code's data-space offsets.
void CountingPanel(OHeap fp) {
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  int32 list = NewOHeapObj(fp, 8, kClassList);
  kx::OHeapWord(fp, list) = 0;
  const struct {
    int16 conNum;
    int32 dsOffset;
    bool indicator;
  } controls[] = {{0, kCount, false}, {1, kSum, true}};
  for (const auto &c : controls) {
    const int32 dco = NewOHeapObj(fp, ObjClassRecByIndex(kClassFPDataController)->instanceSize, kClassFPDataController);
    std::memset(*fp + dco, 0, size_t(GetOHeapObjSize(fp, dco)));
    const int32 ddo = NewOHeapObj(fp, ObjClassRecByIndex(kClassNumeric)->instanceSize, kClassNumeric);
    std::memset(*fp + ddo, 0, size_t(GetOHeapObjSize(fp, ddo)));
    auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
    rec->ddo = ddo;
    rec->dsOffset = c.dsOffset;
    rec->conNum = c.conNum;
    rec->dco.flags = c.indicator ? 1 : 0;
    kx::PartHdr(fp, ddo)->owner = dco;
    ASSERT_EQ(ObjListInsert(fp, &list, ddo, ObjListCount(fp, list)), 0);
  }
  kx::OHeapWord(fp, top + kClusterDdoList) = list;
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
    AppNeighbours &app = AppNeighbourHooks();
    app.firstVI = [] { return FirstVIInList(); };
    app.nextVI = [](UHandle vi) { return NextVIInList(vi); };
    app.viName = [](UHandle vi, PStr name) { std::memcpy(name, Rec(vi)->name, size_t(Rec(vi)->name[0]) + 1); };
    InstallVICallWiring();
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
    if (vi_) DisposeVI(vi_, 1);
    // The loader keeps the folder of the last VI it was asked for.
    SetTopVIFolder(nullptr);
    VICallHooks() = VICallNeighbours{};
    AppNeighbourHooks() = AppNeighbours{};
    run_.reset();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  // Writes the counting VI and loads it; its path.
  Path Load() {
    VIBuilder b("count.vi");
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(ConnPane()).Panel(CountingPanel).Diagram().Types()
        .Code(CountingCode()).DataSpace(CountingDS());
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
  int32 mode = -1;
  EXPECT_EQ(GetVIAttribute(ref, kVIAttrCallMode, &mode), 0);
  EXPECT_EQ(mode, 0);
  const int32 two = 2;
  EXPECT_EQ(SetVIAttribute(ref, kVIAttrCallMode, &two), 0);
  EXPECT_EQ(GetVIAttribute(ref, kVIAttrCallMode, &mode), 0);
  EXPECT_EQ(mode, 2);
  EXPECT_EQ(SetVIAttribute(ref, kVIAttrConnPane, &two), kVIRefAttrUnknown) << "read only";
  EXPECT_EQ(GetVIAttribute(ref, 500, &mode), kVIRefAttrUnknown);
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

}  // namespace
