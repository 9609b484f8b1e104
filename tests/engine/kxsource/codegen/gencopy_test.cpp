// The output copies of generated code on a hand-built diagram: a value
// wired to destinations of several kinds, the copies made by GenCopy run on
// a data image, and the indicator's written mark.
#include <gtest/gtest.h>

#include <cstring>
#include <utility>
#include <vector>

#include "gencompile.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxcompiler.h"
#include "kxgencopy.h"
#include "kxobjparts.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(RegisterGenCopyMethods));

using OutputCopies = cgtest::Compilation;

TEST_F(OutputCopies, OnlyDestinationsThatWriteTheirInputGetACopy) {
  const TypeID f64 = v_.Type("f64");
  {
    struct Row {
      const char *what;
      int32 cls;
      uInt32 recFlags;
      bool copied;      // into its own datum
      bool toSecond;    // into the register's second datum
    };
    const Row rows[] = {
        {"writes its input", kClassBlockDiagDataController, kBKWritesInput, true, false},
        {"shares the buffer", kClassBlockDiagDataController, 0, false, false},
        {"register with one left, second datum", kClassShiftRegister, kBKWritesInput | 0x40 | 0x20, false, true},
        {"register with one left, no second datum", kClassShiftRegister, kBKWritesInput | 0x40, false, false},
        {"register with several left", kClassShiftRegister, kBKWritesInput, true, false},
    };
    const int32 src = d_.DCO(kClassBlockDiagDataController, f64);
    const int32 srcOffset = Place(v_.bd, src)->dsOffset;
    const int32 node = d_.Node(kClassStandardNode);
    std::vector<int32> sinks, own, second;
    for (const Row &k : rows) {
      const int32 dco = d_.DCO(k.cls, f64);
      BookkeepRec *r = Place(v_.bd, dco);
      r->flags = k.recFlags;
      r->aggOffset = DSAllocBlock(c_, 8, 0, 8);
      r->aggTdOffset = -1;
      own.push_back(r->dsOffset);
      second.push_back(r->aggOffset);
      sinks.push_back(d_.Term(node, dco));
    }
    // An indicator of the panel marked written, and a control that is not.
    const int32 ind = diagbuild::Make(v_.fp, kClassFPDataController);
    auto *fr = kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, ind);
    fr->dco.typeDesc = f64;
    fr->dco.flags = 1;
    fr->dsOffset = DSAllocBlock(c_, 12, 0, 4);
    Place(v_.fp, ind)->flags = kBKWritesInput | 0x1;
    const int32 indTerm = diagbuild::Make(v_.bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(v_.bd, indTerm)->dco = ind;
    kx::ObjRec<TerminalRec>(v_.bd, indTerm)->owner = node;
    const int32 srcTerm = d_.Term(d_.self, src);
    std::vector<int32> all = sinks;
    all.push_back(indTerm);
    const int32 w = d_.Wire(srcTerm, {});
    for (int32 t : all) {
      diagbuild::Append(v_.bd, w, kSigTermList, t);
      kx::ObjRec<TerminalRec>(v_.bd, t)->ownerSig = w;
    }
    cgtest::Proc p([&] { EXPECT_EQ(GenOutputCopies(v_.bd, d_.self), 0); });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    EXPECT_EQ(c_.errors, 0u);
    cgtest::DataImage img;
    ASSERT_LT(c_.alloc.dsSize, 2000);
    const double value = 2.5;
    std::memcpy(&img.At(srcOffset), &value, 8);
    p.Run(img.ptr());
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(rows[i].what);
      EXPECT_EQ(Val<double>(img, own[i]), rows[i].copied ? value : 0.0);
      EXPECT_EQ(Val<double>(img, second[i]), rows[i].toSecond ? value : 0.0);
    }
    EXPECT_EQ(Val<double>(img, kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, ind)->dsOffset), 0.0)
        << "the indicator's block is not its datum";
    EXPECT_EQ(img.At(fr->dsOffset + 8) & 1, 1) << "written mark";
  }
}

// Under debugging support an indicator that suspends on a value out of
// range sets a temporary breakpoint on the node that wrote it, when its
// range check (the panel's part, played here by a load of the answer)
// finds the value out of range; a control without suspension, and a VI
// without debugging, make no such call.
constexpr int32 kAnswerAt = 1500;
std::vector<std::pair<void *, int32>> gTmpBreaks;
extern "C" void RecordTmpBreak(DataSpace *ds, int32 index) { gTmpBreaks.emplace_back(ds, index); }

TEST_F(OutputCopies, AnOutOfRangeWriteUnderDebuggingBreaksAtItsWriter) {
  const TypeID f64 = v_.Type("f64");
  const int32 node = d_.Node(kClassStandardNode);
  const int32 src = d_.DCO(kClassBlockDiagDataController, f64);
  kx::ObjRec<DataControllerRec>(v_.bd, src)->owner = node;
  Place(v_.bd, src);
  const int32 ind = diagbuild::Make(v_.fp, kClassFPDataController);
  auto *fr = kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, ind);
  fr->dco.typeDesc = f64;
  fr->dco.flags = 1;
  fr->dsOffset = DSAllocBlock(c_, 12, 0, 4);
  fr->ddo = diagbuild::Make(v_.fp, kClassDataDisplayObject);
  Place(v_.fp, ind);
  static int32 diagram;
  diagram = d_.obj;
  BreakpointNeighbours &h = DebugHooks();
  const BreakpointNeighbours saved = h;
  h.nodeDiagram = [](OHeap, int32) { return diagram; };
  h.diagramNodes = [](OHeap heap, int32 dg) { return kx::OHeapWord(heap, dg + kDiagNodeList); };
  h.diagramBase = [](OHeap, int32) { return 1; };
  const int32 index = NodeDebugIndex(v_.bd, node);
  ASSERT_GT(index, 0);
  auto &part = CodeGenHooks().genIndicatorPart;
  auto *const savedPart = part;
  part = [](CodeGenState &, OHeap, int32, int32 which) {
    if (which == kIndicatorRangeCheck) EncMov(3, kOpDS, kAnswerAt, OpReg(kEAX), 0);
  };
  void *const savedRoutine = KXRTRoutine(1672);
  KXRTSetRoutine(1672, reinterpret_cast<void *>(&RecordTmpBreak));
  struct Case {
    const char *what;
    bool debugging;
    int16 dsw;
    int32 answer;
    bool breaks;
  };
  const Case cases[] = {
      {"out of range, suspends", true, 0x100 | 0x20, 4, true},
      {"in range", true, 0x100 | 0x20, 0, false},
      {"does not suspend", true, 0x20, 4, false},
      {"every check off", true, 0x100 | 0xE0, 4, false},
      {"no debugging support", false, 0x100 | 0x20, 4, false},
  };
  for (const Case &k : cases) {
    SCOPED_TRACE(k.what);
    kx::ObjRec<DataDisplayObjectRec>(v_.fp, fr->ddo)->dsw = k.dsw;
    if (k.debugging)
      Rec(v_.vi)->state |= kVIStateDebugging;
    else
      Rec(v_.vi)->state &= ~kVIStateDebugging;
    cgtest::Proc p([&] {
      GenState().vi = v_.vi;  // the VI whose debugging support is asked
      ObjSendGenCopy(v_.fp, ind, v_.bd, src);
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    cgtest::DataImage img;
    img.At(kAnswerAt) = k.answer;
    gTmpBreaks.clear();
    p.Run(img.ptr());
    if (k.breaks)
      EXPECT_EQ(gTmpBreaks, (std::vector<std::pair<void *, int32>>{{img.ptr(), index}}));
    else
      EXPECT_TRUE(gTmpBreaks.empty());
  }
  Rec(v_.vi)->state &= ~kVIStateDebugging;
  KXRTSetRoutine(1672, savedRoutine);
  part = savedPart;
  h = saved;
}

}  // namespace
