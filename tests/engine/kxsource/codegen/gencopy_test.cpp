// The output copies of generated code on a hand-built diagram: a value
// wired to destinations of several kinds, the copies made by GenCopy run on
// a data image, and the indicator's written mark.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "codegentest.h"
#include "diagbuild.h"
#include "failurelog.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcompctx.h"
#include "kxgencopy.h"
#include "kxobjparts.h"
#include "kxtypemgr.h"
#include "panelbuild.h"

namespace {

class Env : public cgtest::Env {
  void SetUp() override {
    cgtest::Env::SetUp();
    ASSERT_EQ(TMInit(), 0);
    InstallClassMethods();
    RegisterGenCopyMethods();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

double F64(cgtest::DataImage &d, int32 at) {
  double v;
  std::memcpy(&v, &d.At(at), 8);
  return v;
}

TEST(OutputCopies, OnlyDestinationsThatWriteTheirInputGetACopy) {
  paneltest::VI v;
  diagbuild::Diagram d(v.bd);
  const TypeID f64 = v.Type("f64");
  CompileContext c;
  c.vi = v.vi;
  c.bk.counts.bdDCOs = 16;
  c.bk.counts.fpDCOs = 4;
  BeginOHeapMarks(v.bd, 2);
  BeginOHeapMarks(v.fp, 2);
  ASSERT_EQ(SizeBookkeeping(c), 0);
  DSAllocFresh(c, v.vi);
  {
    ActiveCompileScope scope(c);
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
    auto place = [&](OHeap h, int32 dco) {
      BookkeepRec *r = MakeBookkeepRec(c, h, dco);
      r->dsOffset = DSAllocBlock(c, 8, 0, 8);
      r->tdOffset = -1;
      return r;
    };
    const int32 src = d.DCO(kClassBlockDiagDataController, f64);
    const int32 srcOffset = place(v.bd, src)->dsOffset;
    const int32 node = d.Node(kClassStandardNode);
    std::vector<int32> sinks, own, second;
    for (const Row &k : rows) {
      const int32 dco = d.DCO(k.cls, f64);
      BookkeepRec *r = place(v.bd, dco);
      r->flags = k.recFlags;
      r->aggOffset = DSAllocBlock(c, 8, 0, 8);
      r->aggTdOffset = -1;
      own.push_back(r->dsOffset);
      second.push_back(r->aggOffset);
      sinks.push_back(d.Term(node, dco));
    }
    // An indicator of the panel marked written, and a control that is not.
    const int32 ind = diagbuild::Make(v.fp, kClassFPDataController);
    auto *fr = kx::ObjRec<FrontPanelDataControllerRec>(v.fp, ind);
    fr->dco.typeDesc = f64;
    fr->dco.flags = 1;
    fr->dsOffset = DSAllocBlock(c, 12, 0, 4);
    place(v.fp, ind)->flags = kBKWritesInput | 0x1;
    const int32 indTerm = diagbuild::Make(v.bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(v.bd, indTerm)->dco = ind;
    kx::ObjRec<TerminalRec>(v.bd, indTerm)->owner = node;
    const int32 srcTerm = d.Term(d.self, src);
    std::vector<int32> all = sinks;
    all.push_back(indTerm);
    const int32 w = d.Wire(srcTerm, {});
    for (int32 t : all) {
      diagbuild::Append(v.bd, w, kSigTermList, t);
      kx::ObjRec<TerminalRec>(v.bd, t)->ownerSig = w;
    }
    cgtest::Proc p([&] { EXPECT_EQ(GenOutputCopies(v.bd, d.self), 0); });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    EXPECT_EQ(c.errors, 0u);
    cgtest::DataImage img;
    ASSERT_LT(c.alloc.dsSize, 2000);
    const double value = 2.5;
    std::memcpy(&img.At(srcOffset), &value, 8);
    p.Run(img.ptr());
    for (size_t i = 0; i < std::size(rows); ++i) {
      SCOPED_TRACE(rows[i].what);
      EXPECT_EQ(F64(img, own[i]), rows[i].copied ? value : 0.0);
      EXPECT_EQ(F64(img, second[i]), rows[i].toSecond ? value : 0.0);
    }
    EXPECT_EQ(F64(img, kx::ObjRec<FrontPanelDataControllerRec>(v.fp, ind)->dsOffset), 0.0)
        << "the indicator's block is not its datum";
    EXPECT_EQ(img.At(fr->dsOffset + 8) & 1, 1) << "written mark";
  }
  DisposeBookkeeping(c);
  EndOHeapMarks(v.fp);
  EndOHeapMarks(v.bd);
  if (c.alloc.dsHandle) DSDisposeHandle(c.alloc.dsHandle);
  if (c.alloc.tmHandle) DSDisposeHandle(c.alloc.tmHandle);
  Rec(v.vi)->ds = c.alloc.oldDS;
  Rec(v.vi)->dsTM = c.alloc.oldTM;
}

}  // namespace
