// The GetDataPtr methods: forwarding to the data owner, the controllers'
// answers from the data space, part-kind selection, cluster narrowing, the
// Boolean and Ring copies, backup modes and base-pointer answers.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <thread>

#include "failurelog.h"
#include "kxneighbours.h"
#include "kxobjparts.h"
#include "mgmemory.h"
#include "panelbuild.h"
#include "kxdataptr.h"

using paneltest::VI;
using paneltest::Word;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new paneltest::Env);
using paneltest::Asserts;

// The fakes of the neighbouring subsystems.
alignas(16) uInt8 gDS[512];
std::map<int32, int32> gTransfer;  // controller -> data-space offset
std::map<int32, int32> gBackups;   // object -> backup copy
std::map<int32, int32> gLive;      // backup copy -> live object
uInt8 gScaleData[4], gPlotData[8];
// Starts at a value that no test passes on to the graph, so a recorded mode shows that the hook
// ran.
int32 gLastGraphMode = -1;

// An unlisted controller yields offset 0, which the tests use for a datum that is not allocated.
int32 FakeTransfer(OHeap, int32 dco, const uInt8 *type) {
  EXPECT_NE(type, nullptr);
  auto it = gTransfer.find(dco);
  return it == gTransfer.end() ? 0 : it->second;
}
UPtr FakeDS(OHeap) { return gDS; }
// Answers 0 for an object without a backup, whereas FakeLive answers the object itself when it has
// no entry.
int32 FakeBackup(OHeap, int32 obj) {
  auto it = gBackups.find(obj);
  return it == gBackups.end() ? 0 : it->second;
}
int32 FakeLive(OHeap, int32 obj) {
  auto it = gLive.find(obj);
  return it == gLive.end() ? obj : it->second;
}
UPtr FakeScale(OHeap, int32) { return gScaleData; }
// Skips the 4-byte dimension size and then whole i32 cells: row 3 gives 4 + 4 * 3 = 16 bytes into
// the array data.
UPtr FakeArrayElt(OHeap h, int32 array, UHandle data, int32 grow) {
  EXPECT_EQ(grow, 0);
  // The element in the cell the element object stands in: row of oRC.
  int32 row = *reinterpret_cast<int16 *>(*h + array + kArrayORC);
  return *data + 4 + 4 * row;
}
// Records the mode and encodes the order in the address, so a test can tell that both arguments
// came through unchanged.
UPtr FakeGraph(OHeap, int32, int32 order, int32 mode) {
  gLastGraphMode = mode;
  return gPlotData + order;
}

// An answer without a base is an address held in an int32, so expected pointers are cut to the
// same width before they are compared. Tests that turn an answer back into a pointer need the
// address to fit in 32 bits.
int32 Addr(const void *p) { return static_cast<int32>(reinterpret_cast<uintptr_t>(p)); }

class DataPtr : public testing::Test {
 protected:
  // The hook tables and maps are globals that outlive a test. They go back to their defaults
  // first, and then just the hooks these tests need are filled in.
  void SetUp() override {
    TypeMgrHooks() = TypeMgrNeighbours{};
    ObjDataNeighbours &h = ObjDataHooks();
    h = ObjDataNeighbours{};
    h.dcoTransfer = FakeTransfer;
    h.currentDataSpace = FakeDS;
    h.undoGetBackup = FakeBackup;
    h.undoGetLiveObj = FakeLive;
    h.scaleOwnerLabels = FakeScale;
    h.arrayEltPtr = FakeArrayElt;
    h.graphPartDataPtr = FakeGraph;
    std::memset(gDS, 0, sizeof gDS);
    gTransfer.clear();
    gBackups.clear();
    gLive.clear();
  }
  // The alignment is global too. A fatal assertion in the cluster test can leave it at 4, so it is
  // put back to 1 here and not only at the end of a test.
  void TearDown() override {
    ObjDataHooks() = ObjDataNeighbours{};
    SetDataAlignment(1);
  }
  OHeap fp() { return vi_.fp; }
  // A part of `owner` of the class, attached with the id and order.
  int32 Part(int32 owner, const char *cls, int32 id, int32 order = 0) {
    int32 p = VI::New(fp(), cls);
    VI::AddPart(fp(), owner, p, id, order);
    return p;
  }
  // Without base the result is an address; with base it is an offset from the pointer stored in
  // *base. A result of 0 means no answer in both forms.
  int32 Get(int32 obj, int32 part = 0, int32 mode = 0, UPtr *base = nullptr) {
    return ObjSendGetDataPtr(fp(), obj, part, mode, base);
  }
  VI vi_;
};

TEST_F(DataPtr, FrontPanelControllerAnswersFromTheDataSpace) {
  int32 dco = 0;
  int32 num = vi_.Control("Numeric", vi_.Type("f64"), &dco);
  gTransfer[dco] = 16;
  // Modes 1 and 5 answer 16 + 8 = 24, eight bytes on, which is the width of the f64. Mode 3 stays
  // at 16, so the lowest bit alone does not decide it.
  struct Row {
    int32 mode;
    bool base;
    int32 expected;  // offset from gDS
  } rows[] = {{0, false, 16}, {1, false, 24}, {2, false, 16}, {3, false, 16},
              {0, true, 16},  {1, true, 24},  {4, false, 16}, {5, true, 24}};
  for (const Row &r : rows) {
    // A non-null dummy, so that the base seen afterwards must have been written by the call.
    UPtr base = reinterpret_cast<UPtr>(1);
    int32 a = Get(num, 0, r.mode, r.base ? &base : nullptr);
    if (r.base) {
      EXPECT_EQ(base, gDS) << r.mode;
      EXPECT_EQ(a, r.expected) << r.mode;
    } else {
      EXPECT_EQ(a, Addr(gDS + r.expected)) << r.mode;
    }
    // The controller answers the same when asked directly.
    EXPECT_EQ(ObjSendGetDataPtr(fp(), dco, num, r.mode, r.base ? &base : nullptr), a);
  }
  // No datum allocated, no data space, no transfer: nothing.
  gTransfer[dco] = 0;
  EXPECT_EQ(Get(num), 0);
  gTransfer[dco] = 16;
  ObjDataHooks().currentDataSpace = nullptr;
  UPtr base = reinterpret_cast<UPtr>(1);
  EXPECT_EQ(Get(num, 0, 0, &base), 0);
  // The dummy 1 has been replaced by null: a failed request clears the base instead of leaving it
  // as it was.
  EXPECT_EQ(base, nullptr);
  ObjDataHooks() = ObjDataNeighbours{};
  EXPECT_EQ(Get(num), 0);
  // A missing datum, data space or hook is a quiet 0 and raises no failure, unlike the bad modes
  // tested further down.
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(DataPtr, BackupModesUseTheBackupCopies) {
  // A diagram constant whose backup copy holds an older data-space offset.
  int32 k = VI::New(vi_.bd, "BDConstant");
  int32 ddo = VI::New(vi_.bd, "Numeric");
  // Ownership is what carries the request from the display object to the constant, whose dsOffset
  // then decides the answer.
  kx::PartHdr(vi_.bd, ddo)->owner = k;
  kx::ObjRec<BDConstantRec>(vi_.bd, k)->dsOffset = 40;
  int32 copy = CopyOHeapObj(vi_.bd, k, vi_.bd);
  // Changed only in the copy, so 40 in an answer identifies the live constant and 80 its backup.
  kx::ObjRec<BDConstantRec>(vi_.bd, copy)->dsOffset = 80;
  gBackups[k] = copy;
  // Lets the copy answer as its own backup; without this entry the fake would report 0 for it.
  gBackups[copy] = copy;
  // The modes from 4 up read the backup at 80, while 0 and 2 read the live constant at 40.
  struct Row {
    int32 mode, expected;
  } rows[] = {{0, 40}, {2, 40}, {4, 80}, {6, 80}, {7, 80}};
  for (const Row &r : rows)
    EXPECT_EQ(ObjSendGetDataPtr(vi_.bd, ddo, 0, r.mode, nullptr), Addr(gDS + r.expected)) << r.mode;
  // An object not backed up answers as itself.
  gBackups.clear();
  EXPECT_EQ(ObjSendGetDataPtr(vi_.bd, ddo, 0, 4, nullptr), Addr(gDS + 40));
  // A constant without data-space offset has no datum yet.
  kx::ObjRec<BDConstantRec>(vi_.bd, k)->dsOffset = 0;
  EXPECT_EQ(ObjSendGetDataPtr(vi_.bd, ddo, 0, 0, nullptr), 0);
}

TEST_F(DataPtr, PartKindsSelectWhatIsAnswered) {
  int32 dco = 0;
  TypeID t = vi_.Type("u8");
  gDS[16] = 1;
  // The scale data is answered only as an address: part 17 with a base gives 0. The Tag's own
  // record is answered in both forms.
  struct Row {
    const char *cls;
    int32 partId;  // -1: no part
    bool base;
    int32 expected;  // 0 nothing, 1 the forwarded datum, 2 scale data, 3 tag record
  } rows[] = {
      {"Numeric", -1, false, 1},   {"Numeric", 8001, false, 1}, {"Numeric", 10, false, 0},
      {"Color Box", 8001, true, 1}, {"Color Box", 41, false, 0}, {"Color Ramp", 17, false, 2},
      {"Color Ramp", 17, true, 0},  {"Color Ramp", 8001, false, 1}, {"Color Ramp", 41, false, 0},
      {"Slide", 17, false, 2},      {"Slide", 17, true, 0},       {"Knob", 17, false, 2},
      {"Slide", 23, false, 1},      {"Knob", 31, false, 1},       {"Slide", 8001, true, 1},
      {"Slide", 10, false, 0},      {"Slide", -1, false, 1},      {"RefNum", -1, false, 1},
      {"RefNum", 28, false, 0},     {"OleVariant", -1, false, 1}, {"OleVariant", 9, false, 1},
      {"OleVariant", 9, true, 0},   {"OleVariant", 10, false, 0}, {"String", 11, false, 1},
      {"Path", -1, true, 1},        {"Type Definition", 8010, false, 1}, {"Picture", -1, false, 1},
      {"Tag", 11, false, 3},        {"Tag", 11, true, 3},         {"Tag", 79, false, 1},
      {"Listbox", -1, false, 1},    {"Container", -1, false, 1},  {"Fixed Constant", -1, false, 1},
      {"Handle", -1, false, 1},     {"Pixmap", -1, false, 1},     {"UserItem", -1, false, 1},
      {"Graph/Chart", -1, false, 1}, {"Graph/Chart", 9, false, 0}, {"Boolean", 16, false, 0},
      {"Boolean", 22, true, 0},
  };
  for (const Row &r : rows) {
    int32 ctl = vi_.Control(r.cls, t, &dco);
    gTransfer[dco] = 16;
    // Part 0 asks for the control's own datum, without naming a part.
    int32 part = r.partId < 0 ? 0 : Part(ctl, "Label", r.partId);
    UPtr base = nullptr;
    int32 a = Get(ctl, part, 0, r.base ? &base : nullptr);
    // Brings both forms of answer to one pointer. A base left null maps to null, so a wrong answer
    // fails the comparison instead of being added to a null pointer.
    UPtr at = r.base ? (base ? base + a : nullptr) : reinterpret_cast<UPtr>(a);
    switch (r.expected) {
      case 0: EXPECT_EQ(a, 0) << r.cls << " " << r.partId; break;
      case 1: EXPECT_EQ(at, gDS + 16) << r.cls << " " << r.partId; break;
      case 2: EXPECT_EQ(at, gScaleData) << r.cls << " " << r.partId; break;
      // This record lies in the object heap and not in the data space. Its address is formed
      // afresh from *fp() because each row adds objects to that heap.
      case 3: EXPECT_EQ(at, *fp() + ctl + kTagOptions) << r.cls << " " << r.partId; break;
    }
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(DataPtr, BooleanAndRingAnswerWithCopies) {
  int32 dco = 0;
  int32 b = vi_.Control("Boolean", vi_.Type("b"), &dco);
  gTransfer[dco] = 20;
  gDS[20] = 1;
  int32 text = Part(b, "Label", kPartBoolText);
  int32 a = Get(b, text);
  ASSERT_NE(a, 0);
  // The text part gets the value in separate storage, not the address of the datum itself.
  EXPECT_NE(a, Addr(gDS + 20));
  EXPECT_EQ(*reinterpret_cast<uInt8 *>(a), 1);
  gDS[20] = 0;
  // The same storage is refilled on each call: the address stays and the value follows the datum
  // from 1 to 0. A pointer from an earlier call therefore changes its contents with the next one.
  EXPECT_EQ(Get(b, text), a);
  EXPECT_EQ(*reinterpret_cast<uInt8 *>(a), 0);
  EXPECT_EQ(Get(b), Addr(gDS + 20));

  // Another thread gets a copy of its own.
  int32 other = 0;
  // The join comes before other is read. Only the address is compared afterwards, since the
  // thread's storage may have gone with the thread.
  std::thread([&] { other = Get(b, text); }).join();
  EXPECT_NE(other, 0);
  EXPECT_NE(other, a);

  // The answer is a 16-bit word. For i32, 70000 - 65536 = 4464 and -5 + 65536 = 65531. For f64,
  // 2.5 goes to the even 2, 70000 stops at 65535 and -5 stops at 0.
  struct Row {
    const char *type;
    double value;
    int32 expected;
  } rows[] = {// integers wrap, floating values round and saturate (ConvertNum)
              {"u8", 7, 7},        {"e16(\"a\",\"b\",\"c\")", 2, 2}, {"i32", 70000, 4464},
              {"i32", -5, 65531},  {"f64", 2.5, 2},  {"f64", 70000, 65535}, {"f64", -5, 0},
              {"u16", 65535, 65535}};
  for (const Row &r : rows) {
    int32 ring = vi_.Control("Ring", vi_.Type(r.type), &dco);
    gTransfer[dco] = 32;
    // The rows share this slot and have different widths, so bytes of the previous value are
    // cleared before the next is stored.
    std::memset(gDS + 32, 0, 16);
    std::string t = r.type;
    if (t == "u8") gDS[32] = static_cast<uInt8>(r.value);
    if (t[0] == 'e' || t == "u16") *reinterpret_cast<uInt16 *>(gDS + 32) = static_cast<uInt16>(r.value);
    if (t == "i32") *reinterpret_cast<int32 *>(gDS + 32) = static_cast<int32>(r.value);
    if (t == "f64") std::memcpy(gDS + 32, &r.value, 8);
    for (int32 id : {kPartRingNames, kPartRingEntries}) {
      int32 part = Part(ring, "MultiLabel", id);
      int32 w = Get(ring, part);
      ASSERT_NE(w, 0) << r.type;
      EXPECT_EQ(*reinterpret_cast<uInt16 *>(w), r.expected) << r.type;
      UPtr base = nullptr;
      // The copy lies outside the data space, so a caller that asks for a base gets 0.
      EXPECT_EQ(Get(ring, part, 0, &base), 0) << "no copy as an offset";
    }
    // Part 8001 still gets the original datum, without conversion to 16 bits, and part 10 gets
    // nothing.
    EXPECT_EQ(Get(ring, Part(ring, "Label", 8001)), Addr(gDS + 32));
    EXPECT_EQ(Get(ring, Part(ring, "Label", 10)), 0);
  }
}

TEST_F(DataPtr, ClusterAndSlideNarrowToTheElement) {
  // Both alignments run through the same steps, so the offsets must come from the type and the
  // current alignment, not from fixed numbers.
  for (int16 align : {1, 4}) {
    SetDataAlignment(align);
    int32 dco = 0;
    TypeID t = vi_.Type("{i8,i32,f64}");
    int32 cl = vi_.Control("Cluster", t, &dco);
    gTransfer[dco] = 64;
    int32 list = NewOHeapObj(fp(), 8, 7);
    int32 elems[3];
    for (int32 i = 0; i < 3; ++i) {
      elems[i] = VI::New(fp(), "Numeric");
      kx::PartHdr(fp(), elems[i])->owner = cl;
      // The list is passed by address and may be replaced on insertion, so it is stored in the
      // cluster only after the loop.
      ASSERT_EQ(ObjListInsert(fp(), &list, elems[i], i), 0);
    }
    Word(fp(), cl, kClusterDdoList) = list;
    // For {i8,i32,f64} packed, the i32 follows at 1 and the f64 at 1 + 4 = 5. With alignment 4 the
    // i32 moves to 4 and the f64 to 8.
    int32 offsets[3] = {0, align == 1 ? 1 : 4, align == 1 ? 5 : 8};
    for (int32 i = 0; i < 3; ++i) {
      EXPECT_EQ(Get(elems[i]), Addr(gDS + 64 + offsets[i])) << align << " " << i;
      UPtr base = nullptr;
      // The offset counts from the start of the data space, not of the cluster: the f64 at
      // alignment 4 is at 64 + 8 = 72.
      EXPECT_EQ(Get(elems[i], 0, 0, &base), 64 + offsets[i]);
      EXPECT_EQ(base, gDS);
    }
    // A backup copy of an element is found as the live element it stands for.
    int32 copy = CopyOHeapObj(fp(), elems[2], fp());
    // The copy is not in the cluster's element list, so it can be placed only through the live
    // element it maps to.
    gLive[copy] = elems[2];
    EXPECT_EQ(ObjSendGetDataPtr(fp(), cl, copy, 0, nullptr), Addr(gDS + 64 + offsets[2]));
    // A part that is no element gets the whole cluster.
    EXPECT_EQ(Get(cl, Part(cl, "Label", kPartLabel)), Addr(gDS + 64));
    EXPECT_EQ(Get(cl), Addr(gDS + 64));

    // A slide with two values: its thumbs, fills and displays by order.
    int32 slide = vi_.Control("Slide", vi_.Type("{i16,f64}"), &dco);
    gTransfer[dco] = 128;
    // The f64 after the i16 starts at 2 when packed and at 4 when aligned.
    int32 second = align == 1 ? 2 : 4;
    // The part's order picks the element. Order 2 is past the two values and gives nothing.
    struct Row {
      int32 id, order, expected;  // -1 nothing
    } rows[] = {{kPartThumb, 0, 0}, {kPartThumb, 1, second}, {kPartFill, 1, second}, {kPartDigitalOf, 0, 0},
                {kPartThumb, 2, -1}};
    for (const Row &r : rows) {
      int32 a = Get(slide, Part(slide, "Label", r.id, r.order));
      EXPECT_EQ(a, r.expected < 0 ? 0 : Addr(gDS + 128 + r.expected)) << r.id << "/" << r.order;
    }
    // A scalar slide answers its datum for any thumb.
    int32 scalar = vi_.Control("Knob", vi_.Type("f64"), &dco);
    gTransfer[dco] = 200;
    // Order 3 has no matching element here, but a scalar has nothing to narrow to, so the order is
    // ignored.
    EXPECT_EQ(Get(scalar, Part(scalar, "Label", kPartThumb, 3)), Addr(gDS + 200));
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(DataPtr, ArrayElementAndIndexDisplay) {
  int32 dco = 0;
  int32 arr = vi_.Control("Array", vi_.Type("[1]i32"), &dco);
  gTransfer[dco] = 8;
  UHandle data = DSNewHClr(4 + 4 * 5);
  // Word 0 is the dimension size and the cells start at word 1; cell 3 holds 30 at byte 16.
  for (int32 i = 0; i < 5; ++i) reinterpret_cast<int32 *>(*data)[1 + i] = 10 * i;
  *reinterpret_cast<UHandle *>(gDS + 8) = data;
  int32 elem = VI::New(fp(), "Numeric");
  kx::PartHdr(fp(), elem)->owner = arr;
  Word(fp(), arr, kArrayDdo) = elem;
  *reinterpret_cast<int16 *>(*fp() + arr + kArrayORC) = 3;
  EXPECT_EQ(Get(elem), Addr(*data + 16));
  UPtr base = nullptr;
  // For an element the base is the array's data block and not the data space, so the offset is the
  // 16 bytes within that block.
  EXPECT_EQ(Get(elem, 0, 0, &base), 16);
  EXPECT_EQ(base, *data);
  // The array's own datum, and parts it does not answer for.
  EXPECT_EQ(Get(arr), Addr(gDS + 8));
  EXPECT_EQ(Get(arr, Part(arr, "Label", kPartLabel)), 0);

  // Index displays: first visible index of the dimension of their order.
  UHandle first = DSNewHClr(4 + 4 * 2);
  // The first word is the number of dimensions, and one index for each follows it. Order 0 is at
  // byte 4 and order 1 at byte 8; order 2 is beyond the count and gets 0.
  reinterpret_cast<int32 *>(*first)[0] = 2;
  reinterpret_cast<int32 *>(*first)[1] = 7;
  reinterpret_cast<int32 *>(*first)[2] = 9;
  *reinterpret_cast<UHandle *>(gDS + 100) = first;
  Word(fp(), arr, kArrayDsOffset) = 100;
  EXPECT_EQ(Get(arr, Part(arr, "Numeric", kPartStacked, 1)), Addr(*first + 8));
  EXPECT_EQ(Get(arr, Part(arr, "Numeric", kPartStacked, 0), 0, &base), 4);
  EXPECT_EQ(base, *first);
  EXPECT_EQ(Get(arr, Part(arr, "Numeric", kPartStacked, 2)), 0);
  // No array data: nothing for the element.
  *reinterpret_cast<UHandle *>(gDS + 8) = nullptr;
  EXPECT_EQ(Get(elem), 0);
  // The data space held only copies of these handles, so the test disposes of both itself, after
  // the last request that reads them.
  DSDisposeHandle(data);
  DSDisposeHandle(first);
}

TEST_F(DataPtr, GraphPartsAndConstantsAndFormulaBox) {
  int32 dco = 0;
  int32 g = vi_.Control("Graph/Chart", vi_.Type("[1]f64"), &dco);
  Word(fp(), g, kGraphDsOffset) = 200;
  // The plot value comes from the graph hook, which receives order 3 and mode 5 as given.
  EXPECT_EQ(Get(g, Part(g, "Numeric", kPartDigitalOf, 3), 5), Addr(gPlotData + 3));
  EXPECT_EQ(gLastGraphMode, 5);
  UPtr base = nullptr;
  // Plot data lies outside the data space, so the request with a base gets 0.
  EXPECT_EQ(Get(g, Part(g, "Numeric", kPartDigitalOf, 3), 0, &base), 0);
  // Cursor parts are found at fixed distances from the graph's own data-space offset: the mover at
  // 200 + 12 and the display at 200 + 16.
  EXPECT_EQ(Get(g, Part(g, "Cluster", kPartCursorMover)), Addr(gDS + 212));
  EXPECT_EQ(Get(g, Part(g, "Array", kPartCursorDisplay), 0, &base), 216);
  EXPECT_EQ(base, gDS);
  // Offset 0 means the graph has no data yet; the answer must be 0, not an address 12 bytes into
  // the data space.
  Word(fp(), g, kGraphDsOffset) = 0;
  EXPECT_EQ(Get(g, Part(g, "Cluster", kPartCursorMover)), 0);

  int32 efb = VI::New(vi_.bd, "Extended Formula Box");
  EXPECT_EQ(ObjSendGetDataPtr(vi_.bd, efb, 0, 0, nullptr), 0);
}

TEST_F(DataPtr, BadModesAndOwnerLoopsAnswerNothing) {
  int32 dco = 0;
  int32 num = vi_.Control("Numeric", vi_.Type("i32"), &dco);
  gTransfer[dco] = 16;
  for (int32 mode : {8, -1, 100}) EXPECT_EQ(Get(num, 0, mode), 0) << mode;
  // One failure for each rejected mode. The accepted modes run from 0 to 7, as 7 still answers in
  // the backup test.
  EXPECT_EQ(Asserts(), 3);
  // Resets the count so that the owner loop below is judged by its own single failure.
  kx::ClearRaisedFailures();
  // Two display objects owning each other.
  int32 a = VI::New(fp(), "String"), b = VI::New(fp(), "String");
  kx::PartHdr(fp(), a)->owner = b;
  kx::PartHdr(fp(), b)->owner = a;
  EXPECT_EQ(Get(a), 0);
  // The walk up the owners must end by itself and report the loop once, not at each step.
  EXPECT_EQ(Asserts(), 1);
  // An owner outside the heap, and no owner.
  kx::PartHdr(fp(), a)->owner = 0x7ffffff0;
  EXPECT_EQ(Get(a), 0);
  kx::PartHdr(fp(), a)->owner = 0;
  EXPECT_EQ(Get(a), 0);
}

// Uses no fixture, so nothing restores the alignment for it; the last line of the test puts it
// back to 1.
TEST(ClusterElemOffset, WalksAlignedElements) {
  tdtest::Bytes c = tdtest::TD("{i8,i16,{i8,i32},f64}");
  SetDataAlignment(4);
  // With alignment 4 the i16 starts at 2 and the inner cluster at 4. That cluster takes 8 bytes,
  // its i32 being aligned as well, so the f64 starts at 4 + 8 = 12.
  struct Row {
    int32 n, delta, code;
  } rows[] = {{0, 0, kTDI8}, {1, 2, kTDI16}, {2, 4, kTDCluster}, {3, 12, kTDF64}};
  alignas(16) uInt8 datum[32];
  for (const Row &r : rows) {
    // The call moves the cursor to the descriptor of the element it found, so each row starts
    // again from the cluster.
    ConstTDPtr cursor = c.data();
    EXPECT_EQ(TDClusterElemOffset(&cursor, datum, r.n), datum + r.delta) << r.n;
    EXPECT_EQ(TDCode(cursor), r.code);
  }
  ConstTDPtr cursor = c.data();
  // Taken as a baseline, so that only the failures of the next two calls are counted.
  int before = Asserts();
  // Index 4 is one past the last of the four elements.
  EXPECT_EQ(TDClusterElemOffset(&cursor, datum, 4), nullptr);
  EXPECT_EQ(TDClusterElemOffset(&cursor, datum + 2, 1), nullptr);  // misaligned for an f64 cluster
  EXPECT_EQ(Asserts(), before + 2);
  tdtest::Bytes scalar = tdtest::TD("i32");
  cursor = scalar.data();
  // A type that is not a cluster has no elements to step over, so the datum comes back unmoved
  // even for index 3.
  EXPECT_EQ(TDClusterElemOffset(&cursor, datum, 3), datum);
  SetDataAlignment(1);
}

}  // namespace
