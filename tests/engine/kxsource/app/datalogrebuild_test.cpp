// The record type of a VI's datalog in the started engine: type propagation
// rebuilds it from the controls on the VI's panel, tells the VI's datalog
// retrievers when it changed, and keeps it as it is when nothing changed or
// memory runs out.
#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "appenv.h"
#include "failurelog.h"
#include "ia32asm.h"
#include "kxappinit.h"
#include "kxcode.h"
#include "kxcompiler.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanelinit.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "kxvidatalog.h"
#include "mgmemory.h"
#include "pool.h"
#include "quietcode.h"
#include "shellneighbours.h"
#include "tdbuild.h"

namespace {

using kxtest::QuietCodeSegment;

// The VIs whose retrievers were told of a changed record type.
std::vector<InstrHandle> gRetrieversTold;

class DatalogRebuild : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    kx::ClearRaisedFailures();
    gRetrieversTold.clear();
    TypePropHooks().docModRetrievers = [](InstrHandle vi, uInt32 code) {
      EXPECT_EQ(code, 0x10000040u);
      gRetrieversTold.push_back(vi);
    };
  }
  void TearDown() override {
    TypePropHooks().docModRetrievers = nullptr;
    if (vi_) DisposeVI(vi_, 1);
    AppCleanup();
    AppEnvTest::TearDown();
  }
  OHeap Panel() const { return reinterpret_cast<OHeap>(Rec(vi_)->fpHeap); }
  int32 Top() const { return kx::OHeapWord(Panel(), OHeapRoot(Panel()) + 4 * kRootTopWord); }
  DataLogRec *Log() const { return reinterpret_cast<DataLogRec *>(*Rec(vi_)->dataLog); }
  // The controls cluster of the record type.
  ConstTDPtr Controls() const { return *Log()->fptd + 26; }

  // A VI with one control of the type on its panel, compiled (which
  // propagates its types).
  void Place(const char *notation) {
    vi_ = NewVICore(reinterpret_cast<ConstPStr>("\x0b" "Logging.vi"), kVITypeNormal);
    ASSERT_NE(vi_, nullptr);
    OHeap heap = Panel();
    tdtest::Bytes td = tdtest::TD(notation);
    const int32 ctl = StdCtrlForType(heap, heap, TMAddTypeDesc(heap, td.data()), heap, 0, kStyleModern);
    ASSERT_NE(ctl, 0);
    ASSERT_EQ(ObjSendAdopt(heap, Top(), ctl, 0x7fffffff), 1);
    const int32 dco = kx::PartHdr(heap, ctl)->owner;
    kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc = kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc;
    CompilerHooks().genVICode = [](CompileContext &, InstrHandle vi) {
      if (Rec(vi)->cs) DisposeCodeSegment(Rec(vi)->cs);
      Rec(vi)->cs = QuietCodeSegment();
      return 0;
    };
    Rec(vi_)->state |= kVIStateCompileNeeded | kVIStateTypePropNeeded;
    CompileVI(vi_);
    CompilerHooks().genVICode = nullptr;
  }
  // The panel's only control given a type of the notation, as the editor
  // would retype it.
  void Retype(const char *notation) {
    OHeap heap = Panel();
    const int32 list = kx::OHeapWord(heap, Top() + kClusterDdoList);
    ASSERT_TRUE(ObjListIsValid(heap, list));
    ASSERT_EQ(ObjListCount(heap, list), 1);
    const int32 dco = ObjListEntry(heap, list, 0);
    const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->ddo;
    tdtest::Bytes td = tdtest::TD(notation);
    const TypeID type = TMAddTypeDesc(heap, td.data());
    kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = type;
    kx::ObjRec<DataControllerRec>(heap, dco)->typeDesc = type;
  }
  void Propagate() {
    Rec(vi_)->state |= kVIStateTypePropNeeded;
    PropagateVITypes(vi_);
  }

  InstrHandle vi_ = nullptr;
};

TEST_F(DatalogRebuild, PropagationBuildsTheRecordFromThePanel) {
  Place("i32");
  ASSERT_NE(Rec(vi_)->dataLog, nullptr);
  ASSERT_GE(AZGetHandleSize(Log()->fptd), 32);
  EXPECT_EQ(TDCode(*Log()->fptd), kTDRefnum);
  ASSERT_EQ(TDCount(Controls()), 1);
  EXPECT_EQ(TDCode(TDElem(Controls(), 0)), TDCode(tdtest::TD("i32").data()));
  EXPECT_EQ(AZGetHandleSize(Log()->fpData), DataSize(*Log()->fptd + 6));
  // The record type differed from the one of the new VI's empty panel.
  ASSERT_FALSE(gRetrieversTold.empty());
  EXPECT_EQ(gRetrieversTold.back(), vi_);
}

TEST_F(DatalogRebuild, UnchangedPanelKeepsTypeAndHandles) {
  Place("i32");
  const UHandle fptd = Log()->fptd, data = Log()->fpData, map = Log()->conPaneMap;
  const std::vector<uInt8> before(*fptd, *fptd + AZGetHandleSize(fptd));
  gRetrieversTold.clear();
  Propagate();
  EXPECT_TRUE(gRetrieversTold.empty());
  int32 changed = -1;
  ASSERT_EQ(DatalogRebuildType(vi_, &changed), mgNoErr);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Log()->fptd, fptd);
  EXPECT_EQ(Log()->fpData, data);
  EXPECT_EQ(Log()->conPaneMap, map);
  EXPECT_EQ(std::vector<uInt8>(*fptd, *fptd + AZGetHandleSize(fptd)), before);
}

TEST_F(DatalogRebuild, RetypedControlGivesANewRecordType) {
  Place("i32");
  gRetrieversTold.clear();
  Retype("f64");
  Propagate();
  ASSERT_EQ(TDCount(Controls()), 1);
  EXPECT_EQ(TDCode(TDElem(Controls(), 0)), TDCode(tdtest::TD("f64").data()));
  EXPECT_EQ(AZGetHandleSize(Log()->fpData), DataSize(*Log()->fptd + 6));
  EXPECT_EQ(gRetrieversTold, std::vector<InstrHandle>{vi_});
  // Called directly, the change is reported as the named comparison.
  Retype("s");
  int32 changed = 0;
  ASSERT_EQ(DatalogRebuildType(vi_, &changed), mgNoErr);
  EXPECT_NE(changed, 0);
  EXPECT_EQ(TDCode(TDElem(Controls(), 0)), TDCode(tdtest::TD("s").data()));
}

TEST_F(DatalogRebuild, MemoryFailureKeepsTheOldType) {
  Place("i32");
  const UHandle fptd = Log()->fptd;
  const std::vector<uInt8> before(*fptd, *fptd + AZGetHandleSize(fptd));
  Retype("f64");
  kxplat::Pool *pool = kxplat::PoolDefault();
  bool failed = false, done = false;
  for (int32 fails = 0; fails < 10 && !done; ++fails) {
    int32 changed = -1;
    kxplat::PoolFailAfter(pool, fails);
    const MgErr err = DatalogRebuildType(vi_, &changed);
    kxplat::PoolFailAfter(pool, -1);
    if (err == mgNoErr) {
      done = true;
      EXPECT_NE(changed, 0);
      EXPECT_EQ(TDCode(TDElem(Controls(), 0)), TDCode(tdtest::TD("f64").data()));
      continue;
    }
    failed = true;
    EXPECT_EQ(err, mFullErr);
    EXPECT_EQ(changed, 0);
    EXPECT_EQ(Log()->fptd, fptd);
    EXPECT_EQ(std::vector<uInt8>(*fptd, *fptd + AZGetHandleSize(fptd)), before);
  }
  EXPECT_TRUE(failed);
  EXPECT_TRUE(done);
}

// A VI whose datalog record lost its handles (loaded without a log path)
// has nothing to rebuild and is left alone.
TEST_F(DatalogRebuild, RecordWithoutHandlesIsLeftAlone) {
  Place("i32");
  UHandle fptd = Log()->fptd;
  Log()->fptd = nullptr;
  int32 changed = -1;
  EXPECT_EQ(DatalogRebuildType(vi_, &changed), mgNoErr);
  EXPECT_EQ(changed, 0);
  EXPECT_EQ(Log()->fptd, nullptr);
  Log()->fptd = fptd;
  EXPECT_EQ(DatalogRebuildType(nullptr, &changed), mgNoErr);
}

}  // namespace
