// The control data manager on synthetic programs: every opcode, loops over
// arrays element by element, calls and errors passing up to the root,
// programs built through the registry in a run (calls resolved when
// written, the root run when closed, a memory failure latched so that
// nothing runs), reshaping arrays, unit conversions both ways, and the list
// of deferred changes.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxclasses.h"
#include "kxctrlrecs.h"
#include "kxdata.h"
#include "kxdatamgr.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxunits.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "panelbuild.h"
#include "panelheap.h"
#include "tdbuild.h"

// A memory failure on demand: the data manager's handles are AZ handles.
namespace {
int gFailAZ = 0;
}
extern "C" {
UHandle __real_AZNewHandle(int32 size);
MgErr __real_AZSetHandleSize(UHandle h, int32 size);
UHandle __wrap_AZNewHandle(int32 size) { return gFailAZ ? nullptr : __real_AZNewHandle(size); }
MgErr __wrap_AZSetHandleSize(UHandle h, int32 size) { return gFailAZ ? mFullErr : __real_AZSetHandleSize(h, size); }
MgErr __real_AZSetHSzClr(UHandle h, int32 size);
MgErr __wrap_AZSetHSzClr(UHandle h, int32 size) { return gFailAZ ? mFullErr : __real_AZSetHSzClr(h, size); }
}

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);

struct Continue : testing::Environment {
  void SetUp() override { kx::SetContinueAfterFailure(true); }
};
const auto *const kContinue = testing::AddGlobalTestEnvironment(new Continue);

using tdtest::Bytes;
using tdtest::TD;

int32 A(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }
int Faults() { return kx::CountRaised(kx::RaisedFailure::Assertion); }
bool Logged(const char *text) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::DebugLine && f.text.find(text) != std::string::npos) return true;
  return false;
}

// A program handle disposed with the test.
struct Program {
  UHandle h;
  explicit Program(std::vector<DataInstr> code) : h(DataMgrNewProgram(code.data(), int32(code.size()))) {}
  ~Program() { AZDisposeHandle(h); }
  MgErr Run(void *s, void *d) const { return DataMgrExecute(h, static_cast<UPtr>(s), static_cast<UPtr>(d)); }
};
DataInstr I(int32 op, int32 a = 0, int32 b = 0, int32 c = 0) { return DataInstr{op, a, b, c, {0, 0, 0, 0}}; }

// An array handle of int32 elements with its sizes.
UHandle IntArray(std::vector<int32> dims, std::vector<int32> values) {
  UHandle h = DSNewHClr(int32(4 * dims.size() + 4 * values.size()));
  std::memcpy(*h, dims.data(), 4 * dims.size());
  if (!values.empty()) std::memcpy(*h + 4 * dims.size(), values.data(), 4 * values.size());
  return h;
}
std::vector<int32> Ints(UHandle h, int32 dims) {
  if (!h) return {};
  const int32 n = (DSGetHandleSize(h) - 4 * dims) / 4;
  std::vector<int32> v(size_t(dims + n));
  std::memcpy(v.data(), *h, 4 * v.size());
  return v;
}

TEST(DataMgrMachine, OpcodesOneByOne) {
  const Bytes i32 = TD("i32"), f64 = TD("f64"), str = TD("s");
  alignas(8) int32 src[4] = {7, 8, 9, 10};
  alignas(8) int32 dst[4] = {};
  // 3 copy, 5 advance both, 20 advance the destination, 22 absolute
  // pointers, 24 store.
  {
    Program p({I(kOpCopy, A(i32.data())), I(kOpAdvance, 0, 4, 8), I(kOpCopy, A(i32.data())), I(kOpAdvanceDest, -4),
               I(kOpStore, 42), I(kOpPointers, A(src + 3), A(dst + 3)), I(kOpCopy, A(i32.data())), I(kOpEnd),
               I(kOpStore, 99)});
    ASSERT_EQ(p.Run(src, dst), 0);
    EXPECT_EQ((std::vector<int32>(dst, dst + 4)), (std::vector<int32>{7, 42, 8, 10}));
  }
  // 11 converts, 14 the default, 2, 18 and 15 point through a handle.
  UHandle block = DSNewHClr(64);
  int32 seven = 7;
  std::memcpy(*block + 8, &seven, 4);
  {
    Program p({I(kOpSourceAt, A(block), 8), I(kOpDestAt, A(block), 16), I(kOpConvert, A(i32.data()), A(f64.data())),
               I(kOpBothAt, A(block), 16, 32), I(kOpCopy, A(f64.data())), I(kOpDestAt, A(block), 40),
               I(kOpDefault, A(str.data())), I(kOpEnd)});
    ASSERT_EQ(p.Run(nullptr, nullptr), 0);
    float64 d = 0;
    std::memcpy(&d, *block + 32, 8);
    EXPECT_EQ(d, 7.0);
    LStrHandle s = nullptr;
    std::memcpy(&s, *block + 40, 4);
    EXPECT_TRUE(!s || (*s)->cnt == 0) << "the empty string";
    if (s) DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
  // 28 makes a handle only where none is, 21 resizes it with cleared
  // bytes, 6 copies bytes between the data of two handles.
  {
    UHandle pair[2] = {nullptr, nullptr};
    UHandle from = DSNewHClr(8);
    (*from)[5] = 0x5A;
    Program p({I(kOpPointers, A(&from), A(&pair[0])), I(kOpNewHandle, 4), I(kOpResizeHandle, 12),
               I(kOpCopyHandleBytes, 4, 8, 4), I(kOpCopyHandleBytes, 4, 8, 40), I(kOpEnd)});
    ASSERT_EQ(p.Run(nullptr, nullptr), 0);
    ASSERT_NE(pair[0], nullptr);
    EXPECT_EQ(DSGetHandleSize(pair[0]), 12);
    EXPECT_EQ((*pair[0])[9], 0x5A);
    DSDisposeHandle(pair[0]);
    DSDisposeHandle(from);
  }
  DSDisposeHandle(block);
  // Null pointers and unknown opcodes are reported and passed over; the
  // program goes on.
  const int before = Faults();
  int32 after = 0;
  {
    Program p({I(kOpNoSource), I(kOpCopy, A(i32.data())), I(77), I(kOpPointers, 0, A(&after)), I(kOpStore, 5),
               I(kOpEnd)});
    EXPECT_EQ(p.Run(src, dst), 0);
  }
  EXPECT_EQ(after, 5);
  EXPECT_EQ(Faults() - before, 2);
}

TEST(DataMgrMachine, LoopsConvertArraysElementByElement) {
  const Bytes ai = TD("[1]i32"), ad = TD("[1]f64"), i32 = TD("i32"), f64 = TD("f64");
  UHandle from = IntArray({4}, {1, -2, 3, 40});
  UHandle to = nullptr;
  Program loop({I(kOpResizeLike, 1, A(ad.data())), I(kOpLoopStart, 1, A(i32.data()), A(f64.data())),
                I(kOpConvert, A(i32.data()), A(f64.data())), I(kOpAdvance, 0, 4, DataSize(f64.data())), I(kOpLoopEnd),
                I(kOpEnd)});
  ASSERT_EQ(loop.Run(&from, &to), 0);
  ASSERT_NE(to, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*to), 4);
  float64 d[4];
  std::memcpy(d, *to + AlignDatum(f64.data(), 4), sizeof d);
  EXPECT_EQ((std::vector<float64>(d, d + 4)), (std::vector<float64>{1, -2, 3, 40}));
  // The same through the element's program, and a body that is no plain
  // conversion (each element defaulted) element by element.
  UHandle again = nullptr, zeros = nullptr;
  Program element({I(kOpConvert, A(i32.data()), A(f64.data())), I(kOpEnd)});
  Program value({I(kOpCall, A(element.h)), I(kOpEnd)});
  Program called({I(kOpResizeLike, 1, A(ad.data())), I(kOpLoopStart, 1, A(i32.data()), A(f64.data())),
                  I(kOpCall, A(value.h)), I(kOpAdvance, 0, 4, DataSize(f64.data())), I(kOpLoopEnd), I(kOpEnd)});
  ASSERT_EQ(called.Run(&from, &again), 0);
  ASSERT_NE(again, nullptr);
  EXPECT_EQ(std::memcmp(*again, *to, size_t(DSGetHandleSize(to))), 0);
  Program fill({I(kOpDefault, A(f64.data())), I(kOpEnd)});
  Program other({I(kOpResizeLike, 1, A(ad.data())), I(kOpLoopStart, 1, A(i32.data()), A(f64.data())),
                 I(kOpCall, A(fill.h)), I(kOpAdvance, 0, 4, DataSize(f64.data())), I(kOpLoopEnd), I(kOpEnd)});
  zeros = IntArray({1}, {0});
  DSSetHSzClr(zeros, 4 + 4 * 8);
  *reinterpret_cast<int32 *>(*zeros) = 4;
  for (int32 i = 0; i < 4; ++i) {
    const float64 nine = 9;
    std::memcpy(*zeros + AlignDatum(f64.data(), 4) + 8 * i, &nine, 8);
  }
  ASSERT_EQ(other.Run(&from, &zeros), 0);
  std::memcpy(d, *zeros + AlignDatum(f64.data(), 4), sizeof d);
  EXPECT_EQ((std::vector<float64>(d, d + 4)), (std::vector<float64>{0, 0, 0, 0}));
  DSDisposeHandle(again);
  DSDisposeHandle(zeros);
  // An empty source ends the program at the loop start.
  UHandle empty = IntArray({0}, {});
  alignas(8) int32 marker = 0;
  Program stop({I(kOpLoopStart, 1, A(i32.data()), A(f64.data())), I(kOpPointers, 0, A(&marker)), I(kOpStore, 1),
                I(kOpLoopEnd), I(kOpEnd)});
  EXPECT_EQ(stop.Run(&empty, &to), 0);
  EXPECT_EQ(marker, 0);
  DSDisposeHandle(from);
  DSDisposeHandle(to);
  DSDisposeHandle(empty);
}

TEST(DataMgrMachine, DimensionChangesKeepTheInnermostValues) {
  const Bytes a2 = TD("[2]i32"), a1 = TD("[1]i32");
  // 2-D {2, 3} to 1-D: the last three values of the sizes, the first row.
  UHandle from = IntArray({2, 3}, {1, 2, 3, 4, 5, 6});
  UHandle to = IntArray({2}, {9, 9});
  Program fewer({I(kOpChangeDims, A(a2.data()), 2, 1), I(kOpEnd)});
  ASSERT_EQ(fewer.Run(&from, &to), 0);
  EXPECT_EQ(Ints(to, 1), (std::vector<int32>{3, 1, 2, 3}));
  EXPECT_EQ(Ints(from, 2), (std::vector<int32>{2, 3, 1, 2, 3, 4, 5, 6})) << "the source stays";
  // 1-D to 2-D: a leading size of 1.
  UHandle up = nullptr;
  Program more({I(kOpChangeDims, A(a1.data()), 1, 2), I(kOpEnd)});
  ASSERT_EQ(more.Run(&to, &up), 0);
  EXPECT_EQ(Ints(up, 2), (std::vector<int32>{1, 3, 1, 2, 3}));
  // Fewer dimensions and another element type at once: converted as it is
  // reshaped (the destination's type at the source's dimension count in
  // the first extension word).
  const Bytes f2 = TD("[2]f64"), f64 = TD("f64");
  UHandle doubles = nullptr;
  Program convert({DataInstr{kOpChangeDims, A(a2.data()), 2, 1, {A(f2.data()), 0, 0, 0}}, I(kOpEnd)});
  ASSERT_EQ(convert.Run(&from, &doubles), 0);
  ASSERT_NE(doubles, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*doubles), 3);
  float64 row[3];
  std::memcpy(row, *doubles + AlignDatum(f64.data(), 4), sizeof row);
  EXPECT_EQ((std::vector<float64>(row, row + 3)), (std::vector<float64>{1, 2, 3}));
  DSDisposeHandle(doubles);
  // The reshaping itself, and an empty array's leading size of 0.
  const Bytes i32 = TD("i32");
  UHandle none = IntArray({0}, {});
  ASSERT_EQ(ArrayChangeDims(i32.data(), 3, 1, &none), 0);
  EXPECT_EQ(Ints(none, 3), (std::vector<int32>{0, 0, 0}));
  UHandle null = nullptr;
  EXPECT_EQ(ArrayChangeDims(i32.data(), 2, 1, &null), 0);
  EXPECT_EQ(null, nullptr);
  for (UHandle h : {from, to, up, none}) DSDisposeHandle(h);
}

TEST(DataMgrMachine, ErrorsPassUpThroughCalls) {
  const Bytes ad = TD("[1]f64");
  // An array whose size cannot be allocated: the resize fails, the called
  // program ends with the error, and so does its caller.
  UHandle huge = IntArray({0x3FFFFFFF}, {});
  UHandle to = nullptr;
  alignas(8) int32 marker = 0;
  Program inner({I(kOpResizeLike, 1, A(ad.data())), I(kOpPointers, 0, A(&marker)), I(kOpStore, 1), I(kOpEnd)});
  Program outer({I(kOpCall, A(inner.h)), I(kOpPointers, 0, A(&marker)), I(kOpStore, 2), I(kOpEnd)});
  EXPECT_NE(outer.Run(&huge, &to), 0);
  EXPECT_EQ(marker, 0);
  DSDisposeHandle(huge);
  if (to) DSDisposeHandle(to);
}

TEST(DataMgrMachine, UnitsConvertBothWaysWithFactorAndOffset) {
  DataMgrHooks().unitConvertValue = UnitConvertValue;
  // Base kelvin; the old unit shows degrees Celsius (factor 1, offset
  // 273.15), the new one degrees Fahrenheit (factor 5/9, offset 459.67):
  // the number shown stays, its meaning follows the new unit.
  const float64 c[2] = {273.15, 1}, f[2] = {459.67, 5.0 / 9.0};
  const auto program = [](const float64 *from, const float64 *to) {
    std::vector<DataInstr> code(3);
    code[0] = I(kOpUnitFromBase, kNumF64);
    std::memcpy(&code[0].ext[0], &from[0], 8);
    std::memcpy(&code[0].ext[2], &from[1], 8);
    code[1] = I(kOpUnitToBase, kNumF64);
    std::memcpy(&code[1].ext[0], &to[0], 8);
    std::memcpy(&code[1].ext[2], &to[1], 8);
    code[2] = I(kOpEnd);
    return code;
  };
  float64 kelvin = 300, out = 0;
  Program there(program(c, f));
  ASSERT_EQ(there.Run(&kelvin, &out), 0);
  EXPECT_EQ(kelvin, 300) << "the source's own bytes are never rewritten";
  EXPECT_NEAR(out, (5.0 / 9.0) * (26.85 + 459.67), 1e-9);
  float64 back = 0;
  Program home(program(f, c));
  ASSERT_EQ(home.Run(&out, &back), 0);
  EXPECT_NEAR(back, 300, 1e-9);
  DataMgrHooks().unitConvertValue = nullptr;
}

// ---- Building programs in a run ----

std::function<void(OHeap, int32)> gDataOp;
int32 TestDataOp(OHeap heap, int32 obj, ObjArg) {
  if (gDataOp) gDataOp(heap, obj);
  return 0;
}

class Run : public testing::Test {
 protected:
  void SetUp() override {
    ObjSetMethod<kMsgDataOp>(kClassFrontPanel, TestDataOp);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    gDataOp = nullptr;
    gFailAZ = 0;
    ObjSetMethodAny(kClassFrontPanel, kMsgDataOp, nullptr);
  }
  panelheap::Panel p;
};

TEST_F(Run, ProgramsAreCalledByKeyAndTheRootRunsWhenClosed) {
  const Bytes i32 = TD("i32");
  static int32 src[3], dst[3];
  src[0] = 11, src[1] = 22, src[2] = 33;
  std::memset(dst, 0, sizeof dst);
  MgErr inside = -1;
  gDataOp = [&](OHeap, int32 fp) {
    EXPECT_TRUE(DataMgrBusy());
    DataMgrBeginProgram(fp + kDataKeyOperate, kProgCopy, reinterpret_cast<ConstTDPtr>(DataMgrKeepType(i32.data())));
    // Two programs under one key: the later one is called.
    DataMgrBeginProgram(fp + kDataKeyDefault, kProgEmpty, nullptr);
    DataMgrBeginProgram(fp + kDataKeyDefault, kProgCopy, i32.data());
    DataMgrBeginProgram(fp + kDataKeyStruct, kProgOpen, nullptr);
    DataMgrEmit(kOpAdvance, 0, 0, 4);  // destination only: stored as 20
    DataMgrEmit(kOpCall, fp + kDataKeyOperate);
    DataMgrEmit(kOpEnd);
    EXPECT_TRUE(DataMgrHasProgram(fp + kDataKeyStruct));
    DataMgrBeginRootProgram(fp + 50, kProgOpen, nullptr);
    DataMgrEmit(kOpPointers, A(src), A(dst));
    DataMgrEmit(kOpCall, fp + kDataKeyOperate);
    DataMgrEmit(kOpAdvance, 0, 4, 4);
    DataMgrEmit(kOpCall, fp + kDataKeyDefault);
    DataMgrEmit(kOpCall, fp + kDataKeyStruct);
    DataMgrEmit(kOpCall, fp + 99);  // no such program: reported, a no-op
    EXPECT_EQ(dst[0], 0) << "nothing runs before the root is closed";
    DataMgrEmit(kOpEnd);
    inside = DataMgrRunOnObj(p.heap, fp);
  };
  kx::SetDebugging(true);
  EXPECT_EQ(DataMgrRunOnObj(p.heap, p.fp), 0);
  kx::SetDebugging(false);
  EXPECT_EQ((std::vector<int32>{dst[0], dst[1], dst[2]}), (std::vector<int32>{11, 22, 22}));
  EXPECT_TRUE(Logged("Multiple procs for ddo"));
  EXPECT_EQ(inside, mgArgErr) << "a run is never entered again";
  EXPECT_EQ(Faults(), 2);
  EXPECT_FALSE(DataMgrBusy());
}

TEST_F(Run, AMemoryFailureLatchesAndNothingRuns) {
  const Bytes i32 = TD("i32");
  static int32 src = 5, dst = 0;
  int32 building = 0;
  gDataOp = [&](OHeap, int32 fp) {
    DataMgrBeginProgram(fp + kDataKeyOperate, kProgCopy, i32.data());
    gFailAZ = 1;
    DataMgrBeginProgram(fp + kDataKeyDefault, kProgCopy, i32.data());
    gFailAZ = 0;
    // From here on building does nothing.
    DataMgrBeginRootProgram(fp, kProgOpen, nullptr);
    DataMgrEmit(kOpPointers, A(&src), A(&dst));
    DataMgrEmit(kOpCall, fp + kDataKeyOperate);
    DataMgrEmit(kOpEnd);
    building = DataMgrHasProgram(fp) ? 1 : 0;
  };
  EXPECT_EQ(DataMgrRunOnObj(p.heap, p.fp), mFullErr);
  EXPECT_EQ(dst, 0);
  EXPECT_EQ(building, 0);
  // The registry itself cannot be made.
  gDataOp = [&](OHeap, int32) { building = 2; };
  gFailAZ = 1;
  EXPECT_EQ(DataMgrRunOnObj(p.heap, p.fp), mFullErr);
  gFailAZ = 0;
  EXPECT_NE(building, 2) << "no method is asked without a registry";
  // A program's error ends the run with it.
  gDataOp = [&](OHeap, int32 fp) {
    static UHandle huge = nullptr;
    static UHandle to = nullptr;
    huge = IntArray({0x3FFFFFFF}, {});
    const Bytes ad = TD("[1]f64");
    DataMgrBeginRootProgram(fp, kProgOpen, nullptr);
    DataMgrEmit(kOpPointers, A(&huge), A(&to));
    DataMgrEmit(kOpResizeLike, 1, DataMgrKeepType(ad.data()));
    DataMgrEmit(kOpEnd);
    DSDisposeHandle(huge);
  };
  EXPECT_NE(DataMgrRunOnObj(p.heap, p.fp), 0);
}

// ---- Deferred changes ----

TEST_F(Run, DeferredChangesTheLaterWinsAReplacementEndsTheScan) {
  OHeap other = p.heap + 1;  // a source heap is only compared
  p.Rec()->execState = viIdle;
  ASSERT_EQ(DataMgrDeferChange(p.heap, 100, other, 200, kDeferFromOtherHeap), 0);
  ASSERT_EQ(DataMgrDeferChange(p.heap, 100, other, 300, kDeferFromOtherHeap | kDeferFromDefault), 0);
  OHeap sh = nullptr;
  int32 so = 0, rep = 0, fl = 0;
  EXPECT_EQ(DataMgrFindSource(p.heap, 100, &sh, &so, &rep, &fl), 1);
  EXPECT_EQ(sh, other);
  EXPECT_EQ(so, 300);
  EXPECT_EQ(fl, kDeferFromOtherHeap | kDeferFromDefault);
  EXPECT_EQ(rep, 0);
  // A replacement: the scan ends there, earlier sources stay.
  ASSERT_EQ(DataMgrDeferChange(p.heap, 100, p.heap, 400, kDeferReplacement), 0);
  ASSERT_EQ(DataMgrDeferChange(p.heap, 100, other, 500, 0), 0);
  EXPECT_EQ(DataMgrFindSource(p.heap, 100, &sh, &so, &rep, &fl), 1);
  EXPECT_EQ(so, 300);
  EXPECT_EQ(rep, 400);
  EXPECT_EQ(fl, kDeferFromOtherHeap | kDeferFromDefault | kDeferReplacement);
  // Undo reverses a replacement: the entry that took its data from 100
  // takes it from 100's own replacement source.
  ASSERT_EQ(DataMgrDeferChange(p.heap, 600, p.heap, 100, kDeferReplacement), 0);
  DataMgrRedirectReplacement(p.heap, 100);
  int32 n = 0;
  const DeferredChange *e = DataMgrDeferredEntries(&n);
  ASSERT_EQ(n, 5);
  EXPECT_EQ(e[4].source, 400);
  // No entry and no undo layer: no undo information.
  EXPECT_EQ(DataMgrFindSource(p.heap, 700, &sh, &so, &rep, &fl), 0);
  EXPECT_EQ(fl, kDeferNoUndoInfo);
  EXPECT_EQ(so, 0);
  // With an undo layer: the backup copy is the source.
  ObjDataHooks().undoGetBackup = [](OHeap, int32 obj) { return obj == 700 ? 720 : 0; };
  EXPECT_EQ(DataMgrFindSource(p.heap, 700, &sh, &so, nullptr, &fl), 0);
  EXPECT_EQ(so, 720);
  EXPECT_EQ(fl, 0);
  ObjDataHooks().undoGetBackup = nullptr;
  // While the VI runs nothing is recorded.
  p.Rec()->execState = viRunning;
  EXPECT_EQ(DataMgrDeferChange(p.heap, 800, other, 1, 0), 0);
  DataMgrDeferredEntries(&n);
  EXPECT_EQ(n, 5);
  // A list of another VI is left alone; the VI's own list ends.
  DataMgrEndDeferredList(reinterpret_cast<UHandle>(other));
  EXPECT_NE(DataMgrDeferredOwner(), nullptr);
  DataMgrEndDeferredList(p.VI());
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr);
  EXPECT_EQ(Faults(), 0);
}

TEST_F(Run, TheListGrowsBy64AndClosesMarkedSourcesWhenEnded) {
  p.Rec()->execState = viIdle;
  panelheap::Panel source;
  static std::vector<OHeap> closed;
  closed.clear();
  DataMgrHooks().closeHeapWindows = [](OHeap h) { closed.push_back(h); };
  for (int32 i = 0; i < 130; ++i) ASSERT_EQ(DataMgrDeferChange(p.heap, 100 + i, source.heap, 200 + i, 0), 0);
  int32 n = 0;
  const DeferredChange *e = DataMgrDeferredEntries(&n);
  ASSERT_EQ(n, 130);
  EXPECT_EQ(e[129].source, 329);
  EXPECT_EQ(DataMgrMarkSourceHeap(source.heap), 0);
  EXPECT_EQ(DataMgrMarkSourceHeap(p.heap), 1);
  // A failed growth ends the list and reports 2.
  for (int32 i = 130; i < 192; ++i) ASSERT_EQ(DataMgrDeferChange(p.heap, 100 + i, source.heap, 0, 0), 0);
  gFailAZ = 1;
  EXPECT_EQ(DataMgrDeferChange(p.heap, 1, source.heap, 0, 0), mFullErr);
  gFailAZ = 0;
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr);
  EXPECT_EQ(closed, std::vector<OHeap>{source.heap});
  // Running on the VI ends its list too.
  ASSERT_EQ(DataMgrDeferChange(p.heap, 5, source.heap, 6, 0), 0);
  gDataOp = [](OHeap, int32) {};
  EXPECT_EQ(DataMgrRunOnVI(p.VI()), 0);
  EXPECT_EQ(DataMgrDeferredOwner(), nullptr);
  DataMgrHooks().closeHeapWindows = nullptr;
}

}  // namespace
