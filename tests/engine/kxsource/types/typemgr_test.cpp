// The type manager: interning, type IDs, transactions, undo, commit,
// collection, list compaction, the 'DTHP' resource, the once-only check and
// the statistics; and the builders that store through it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxobjlist.h"
#include "kxtypemgr.h"
#include "mainrsc.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "panelbuild.h"
#include "tdbuild.h"

namespace fs = std::filesystem;
using kx::RaisedFailure;
using tdtest::Bytes;
using tdtest::TD;

namespace {

// Exercises the type manager, which keeps one shared copy of equal descriptors in a global type
// heap while each VI maps its own type IDs to them. Tests add types from a short notation, change
// them by ID and compare the descriptor bytes that come back. TypeMgr opens and closes the manager
// around each test, and TypeFile adds a temporary resource file for saving and loading. A VI has
// to be made after TMInit and be gone before TMExit, so tests that restart the manager keep theirs
// in an inner scope.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

// Counts assertions alone. Alerts, such as the one CheckTypeOnceReportsDamage looks for, do not
// add to it.
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }
Bytes At(TDPtr td) { return td ? Bytes(td, td + TDSize(td)) : Bytes(); }

constexpr int32 kHolderClass = 6;  // GenericObject bodies holding one type ID

// A VI with linked panel and diagram heaps, its version and its name.
struct VI : paneltest::VI {
  VI() {
    Rec(vi)->kxVers = 0x06000000;
    Rec(vi)->name[0] = 4;
    std::memcpy(Rec(vi)->name + 1, "a.vi", 4);
  }
  TypeID Add(const char *notation) { return Type(notation); }
};

class TypeMgr : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(TMInit(), 0);
    TypeMgrHooks() = TypeMgrNeighbours{};
  }
  // The hooks go back to their defaults before TMExit, so a walk function set by a test cannot be
  // called during shutdown.
  void TearDown() override {
    TypeMgrHooks() = TypeMgrNeighbours{};
    TMExit();
  }
  // The root object holds the offset of the shared list in one of its words. OHeapWord takes a
  // byte offset, hence the factor 4.
  static int32 SharedCount() {
    return ObjListCount(TypeHeap(), kx::OHeapWord(TypeHeap(), OHeapRoot(TypeHeap()) + 4 * kTypeRootShared));
  }
  // The total also covers descriptors that no VI's list refers to, which lets tests see what
  // collection frees.
  static int32 DescriptorObjects() {
    TypeHeapStats s;
    CalcTypeHeapStats(&s);
    return s.totalCount;
  }
};

// Two descriptors that differ only in a pad byte must get the same ID and one stored copy, so
// padding plays no part in the comparison.
TEST_F(TypeMgr, TwinsInternToOneSharedDescriptor) {
  VI v;
  Bytes a = TD("{i32\"ab\"}");
  Bytes twin = a;
  // Index 13 is the last byte: 6 bytes of cluster header, 4 of element header, then the length
  // byte and "ab".
  twin[6 + 4 + 3] = 0x20;  // the pad byte after the even-length name
  TypeID ia = TMAddTypeDesc(v.bd, a.data());
  int32 before = SharedCount();
  TypeID ib = TMAddTypeDesc(v.bd, twin.data());
  EXPECT_EQ(ia, ib);
  EXPECT_EQ(SharedCount(), before);
  // TMSetTypeOffset with a fresh equal object frees it and keeps the shared one.
  TypeID other = v.Add("i8");
  // Taken before the new object exists. An equal count at the end, with both IDs at one offset,
  // means the duplicate was freed.
  int32 objects = DescriptorObjects();
  int32 fresh = TMNewTD(static_cast<int32>(a.size()));
  std::memcpy(*TypeHeap() + fresh, a.data(), a.size());
  EXPECT_EQ(TMSetTypeOffset(v.bd, other, fresh), 0);
  EXPECT_EQ(TMGetTypeOffset(v.bd, other, 0), TMGetTypeOffset(v.bd, ia, 0));
  EXPECT_EQ(DescriptorObjects(), objects);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(TypeMgr, IDsAndLookup) {
  VI v;
  TypeID s = TMAddStdType(v.bd, 80);
  // Source ID 0 stands for no type; adding from it stores a void descriptor under an ID of its
  // own.
  TypeID v0 = TMAddTypeFrom(v.bd, v.bd, 0);
  EXPECT_EQ(s, 1);
  EXPECT_EQ(v0, 2);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, s)), At(const_cast<TDPtr>(TDTable[80])));
  // Added through the diagram heap and read through the panel heap: both lead to the same VI's
  // list.
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.fp, v0)), kTDVoid);
  // TMGetTypeDescAt answers null quietly for 0 and for an ID past the end, whereas TMGetTypeDesc
  // raises an assertion for the latter.
  EXPECT_EQ(TMGetTypeDescAt(v.bd, 0, 0), nullptr);
  EXPECT_EQ(TMGetTypeDescAt(v.bd, 3, 0), nullptr);
  EXPECT_EQ(Asserts(), 0);
  EXPECT_EQ(TMGetTypeDesc(v.bd, 3), nullptr);
  EXPECT_EQ(Asserts(), 1);
  // A damaged descriptor is refused, never interned.
  Bytes bad = TD("{i32}");
  // The element at offset 6 now claims 30 bytes inside a cluster of 10.
  kx::TDPut16(bad.data() + 6, 30);
  TypeID id = 0;
  EXPECT_EQ(TMRegisterTD(v.vi, bad.data(), &id), mCorruptErr);
  // Two VIs keep their own records and cached indexes.
  {
    VI w;
    EXPECT_EQ(Rec(w.vi)->typeHeapIndex, 1);
    EXPECT_EQ(w.Add("f64"), 1);
  }
  // The second VI took record 1 and is gone again; the first must still find its own record at
  // index 0.
  EXPECT_EQ(Rec(v.vi)->typeHeapIndex, 0);
  EXPECT_EQ(FindInstrTypeRec(v.vi) != 0, true);
}

// The last argument of TMGetTypeDescAt picks the level: 0 is the current list, 1 the one saved by
// the transaction. TMUndoRedo takes 0 to undo and 1 to redo.
TEST_F(TypeMgr, TransactionsUndoCommitAndCollection) {
  VI v;
  TypeID id = v.Add("i32");
  TypeID keep = v.Add("s");
  ASSERT_EQ(TMBeginTransacton(v.vi), 0);
  Bytes f = TD("f64");
  ASSERT_EQ(TMSetTypeDesc(v.bd, id, f.data()), 0);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, id)), kTDF64);
  EXPECT_EQ(TDCode(TMGetTypeDescAt(v.bd, id, 1)), kTDI32);
  EXPECT_EQ(TMTypesChanged(v.vi), 1);
  TMUndoRedo(v.vi, 0);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, id)), kTDI32);
  TMUndoRedo(v.vi, 1);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, id)), kTDF64);
  // The int32 descriptor is referenced only by the undo level's list.
  int32 objects = DescriptorObjects();
  // Nothing may go here: the old i32 descriptor is still needed for undo.
  TMCollectGarbage();
  EXPECT_EQ(DescriptorObjects(), objects);
  EXPECT_EQ(TDCode(TMGetTypeDescAt(v.bd, id, 1)), kTDI32);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, id)), kTDF64);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, keep)), kTDString);
  // The commit drops the undo level and with it the last reference to the i32 descriptor, so the
  // next collection frees exactly one object.
  TMCommit(v.vi, 0);
  TMCollectGarbage();
  EXPECT_EQ(DescriptorObjects(), objects - 1);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, id)), kTDF64);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, keep)), kTDString);
  EXPECT_EQ(TMGetTypeDescAt(v.bd, id, 1), nullptr);
  // A descriptor in no list at all is collected as well.
  int32 stray = TMNewTD(4);
  ASSERT_NE(stray, 0);
  TMCollectGarbage();
  EXPECT_EQ(DescriptorObjects(), objects - 1);
  EXPECT_EQ(Asserts(), 0);
}

// Hands the callback the address of the ID, not its value, so that renumbering can write the new
// ID into the object.
void WalkHolders(OHeap heap, int32 obj, void (*cb)(OHeap, int32 *)) {
  if (OHeapObjClass(heap, obj) == kHolderClass) cb(heap, &kx::OHeapWord(heap, obj));
}

// Five types get IDs 1 to 5, and clearing 2 and 4 leaves holes. Compaction moves the last type,
// u8, from 5 into hole 2 and leaves i8 at 1 and i32 at 3, so the list ends at 3 and the holder of
// 5 must now read 2.
TEST_F(TypeMgr, CompactingAListRenumbersTheObjects) {
  VI v;
  TypeID a = v.Add("i8"), h1 = v.Add("i16"), b = v.Add("i32"), h2 = v.Add("i64"), c = v.Add("u8");
  TMClearType(v.bd, h1);
  TMClearType(v.bd, h2);
  EXPECT_TRUE(TMListHasHoles(v.vi));
  // Needed before compacting: this hook is how the manager reaches the objects whose IDs have to
  // change.
  TypeMgrHooks().walkTypeIDs = WalkHolders;
  int32 objs[3];
  TypeID ids[3] = {a, b, c};
  for (int i = 0; i < 3; ++i) {
    // One holder lives in the panel heap, so walking the diagram heap alone would not visit every
    // object.
    objs[i] = NewOHeapObj(i == 1 ? v.fp : v.bd, 4, kHolderClass);
    kx::OHeapWord(i == 1 ? v.fp : v.bd, objs[i]) = ids[i];
  }
  TMCompactTypeList(v.vi);
  EXPECT_FALSE(TMListHasHoles(v.vi));
  EXPECT_EQ(kx::OHeapWord(v.bd, objs[0]), 1);
  EXPECT_EQ(kx::OHeapWord(v.fp, objs[1]), 3);
  EXPECT_EQ(kx::OHeapWord(v.bd, objs[2]), 2);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, 1)), kTDI8);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, 2)), kTDU8);
  EXPECT_EQ(TDCode(TMGetTypeDesc(v.bd, 3)), kTDI32);
  EXPECT_EQ(TMGetTypeDescAt(v.bd, 4, 0), nullptr);
  EXPECT_EQ(Asserts(), 0);
}

// Adds an open, empty resource file in a folder of its own to the running type manager.
class TypeFile : public TypeMgr {
 protected:
  // Process ID and test name make the folder unique, so tests running in parallel do not share a
  // file. Removing it first clears what an aborted run may have left.
  void SetUp() override {
    TypeMgr::SetUp();
    dir_ = fs::temp_directory_path() / ("typemgr_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = rsctest::EnginePath((dir_ / "types.vi").string());
    ASSERT_NE(path_, nullptr);
    ASSERT_EQ(RCreateFile(path_, 0, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666), 0);
    ASSERT_EQ(ROpenFile(path_, 0, &rf_, nullptr, nullptr), 0);
  }
  // Undoes SetUp in reverse: the file is closed before its folder is deleted, and the type manager
  // goes last.
  void TearDown() override {
    if (rf_) RCloseFile(rf_);
    FDisposePath(path_);
    fs::remove_all(dir_);
    TypeMgr::TearDown();
  }
  // Patches the stored resource image.
  void Patch(void (*edit)(UHandle)) {
    UHandle h = nullptr;
    ASSERT_EQ(RGet(rf_, kTypeResType, 7, &h), 0);
    // The edit is a plain function pointer, so a lambda passed to Patch cannot capture anything.
    edit(h);
    ASSERT_EQ(RChanged(h), 0);
    ASSERT_EQ(RWrite(h), 0);
  }
  fs::path dir_;
  Path path_ = nullptr;
  // 0 means not open, and TearDown then skips the close.
  ResFileRefNum rf_ = 0;
};

TEST_F(TypeFile, SavedTypesLoadIntoAFreshHeapUnderTheSameIDs) {
  std::vector<Bytes> types;
  {
    VI v;
    // The repeated "i32" gets the ID it already has, so five names make four IDs and ID 5 stays
    // unused.
    for (const char *n : {"{b\"status\",i32\"code\",s\"source\"}\"error IO\"", "i32", "[2]f64", "i32", "e16(\"a\",\"b\")"})
      v.Add(n);
    // Leaves a hole at 2, which has to survive saving so that IDs 3 and 4 do not shift.
    TMClearType(v.bd, 2);
    for (TypeID id = 1; id <= 4; ++id) types.push_back(At(TMGetTypeDescAt(v.bd, id, 0)));
    ASSERT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), 0);
  }
  // Restarting the manager empties the type heap, so whatever the second VI reads can only come
  // from the file.
  TMExit();
  ASSERT_EQ(TMInit(), 0);
  VI w;
  Bool32 present = 0;
  ASSERT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), 0);
  EXPECT_TRUE(present);
  for (TypeID id = 1; id <= 4; ++id) EXPECT_EQ(At(TMGetTypeDescAt(w.bd, id, 0)), types[id - 1]) << id;
  EXPECT_EQ(TMGetTypeDescAt(w.bd, 5, 0), nullptr);
  // Resource 8 was never written: a missing resource is no error, only present == false.
  ASSERT_EQ(TMLoadTypes(w.vi, 8, rf_, &present), 0);
  EXPECT_FALSE(present);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(TypeFile, SavingAgainReplacesTheStoredTypes) {
  for (const char *n : {"i32", "f64"}) {
    VI v;
    v.Add(n);
    ASSERT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), 0) << n;
  }
  VI w;
  Bool32 present = 0;
  ASSERT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), 0);
  EXPECT_TRUE(present);
  EXPECT_EQ(At(TMGetTypeDesc(w.bd, 1)), TD("f64"));
  EXPECT_EQ(Asserts(), 0);
}

// Saving notes what it copied without the type heap's scratch words: the
// words another walk holds stay as that walk left them, and the save is
// refused while such a walk goes on.
TEST_F(TypeFile, SavingLeavesTheTypeHeapsScratchWordsAlone) {
  // Both VIs use f64, so the save has to copy the very descriptor whose scratch word is marked
  // below.
  VI other, v;
  TypeID theirs = other.Add("f64");
  v.Add("i32");
  v.Add("f64");
  OHeap th = TypeHeap();
  const int32 shared = TMGetTypeOffset(other.bd, theirs, 0);
  ASSERT_NE(shared, 0);
  ASSERT_EQ(BeginOHeapMarks(th, 9), 1);
  kx::OHeapWord(th, shared - 8) = 0x5A5A;
  // Refused because the marks begun above are still open; the same call succeeds after
  // EndOHeapMarks.
  EXPECT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), mgArgErr);
  EXPECT_EQ(EndOHeapMarks(th), 1);
  VI w;
  // Starts at 1 so that the false below shows the load really wrote it.
  Bool32 present = 1;
  ASSERT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), 0);
  EXPECT_FALSE(present) << "the refused save stored nothing";
  ASSERT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), 0);
  EXPECT_EQ(kx::OHeapWord(th, shared - 8), 0x5A5A);
  ASSERT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), 0);
  EXPECT_TRUE(present);
  EXPECT_EQ(At(TMGetTypeDesc(w.bd, 1)), TD("i32"));
  EXPECT_EQ(At(TMGetTypeDesc(w.bd, 2)), TD("f64"));
  EXPECT_EQ(Asserts(), 0);
}

// The types are saved in the present form, patched to look old, and loaded into a VI with a lower
// version, which is what makes the load convert them.
TEST_F(TypeFile, OlderVersionsAreConverted) {
  {
    VI v;
    v.Add("{b,[1]b}");
    Bytes arr = TD("[2]i32");
    // The two dimension sizes follow the 6-byte array header, at offsets 6 and 10.
    kx::TDPut32(arr.data() + 6, 3);
    kx::TDPut32(arr.data() + 10, 4);
    TMAddTypeDesc(v.bd, arr.data());
    ASSERT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), 0);
  }
  // Stored booleans of 16 bits, as older files hold them.
  Patch([](UHandle h) {
    // Looks at each byte offset for 00 04 00 21, a nameless boolean of 4 bytes, and changes its
    // code to 0x20.
    int32 n = AZGetHandleSize(h);
    for (int32 i = 0; i + 4 <= n; ++i)
      if ((*h)[i] == 0 && (*h)[i + 1] == 4 && (*h)[i + 2] == 0 && (*h)[i + 3] == 0x21) (*h)[i + 3] = 0x20;
  });
  VI w;
  Rec(w.vi)->kxVers = 0x04502000;
  Bool32 present = 0;
  ASSERT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), 0);
  EXPECT_EQ(At(TMGetTypeDesc(w.bd, 1)), TD("{b,[1]b}"));
  TDPtr arr = TMGetTypeDesc(w.bd, 2);
  ASSERT_NE(arr, nullptr);
  // Conversion sets the top bit of a dimension size: 3 becomes 0x80000003 and 4 becomes
  // 0x80000004.
  EXPECT_EQ(static_cast<uInt32>(kx::TDGet32(arr + 6)), 0x80000003u);
  EXPECT_EQ(static_cast<uInt32>(kx::TDGet32(arr + 10)), 0x80000004u);
}

TEST_F(TypeFile, DamagedStoredTypesAreRefused) {
  {
    VI v;
    v.Add("{i32,s}");
    ASSERT_EQ(TMSaveTypes(v.vi, rf_, 7, 0), 0);
  }
  // The first element's size (big-endian) made larger than its cluster.
  Patch([](UHandle h) {
    // Finds the cluster by its code 0x50 and element count 2. Bytes 6 and 7 from there hold the
    // first element's size, which becomes 64 in a cluster of 18 bytes.
    int32 n = AZGetHandleSize(h);
    for (int32 i = 0; i + 8 <= n; ++i)
      if ((*h)[i + 2] == 0 && (*h)[i + 3] == 0x50 && (*h)[i + 5] == 2) {
        (*h)[i + 7] = 0x40;
        break;
      }
  });
  VI w;
  // Added before the failing load to show that a refused load leaves the VI's existing list as it
  // was.
  TypeID mine = w.Add("f32");
  Bool32 present = 0;
  EXPECT_EQ(TMLoadTypes(w.vi, 7, rf_, &present), mCorruptErr);
  EXPECT_FALSE(present);
  EXPECT_EQ(TDCode(TMGetTypeDesc(w.bd, mine)), kTDF32);
  EXPECT_EQ(Asserts(), 0);
}

// The result is 0 for a sound type, 4 for an ID outside the list and 2 for a damaged descriptor.
TEST_F(TypeMgr, CheckTypeOnceReportsDamage) {
  VI v;
  TypeID good = v.Add("{i32,s}");
  TypeID bad = v.Add("{i8,i16}");
  EXPECT_EQ(TMCheckTypeOnce(v.bd, good), 0);
  EXPECT_EQ(TMCheckTypeOnce(v.bd, 9), 4);
  TDPtr td = TMGetTypeDesc(v.bd, bad);
  // Written straight into the stored descriptor, because adding damaged bytes would be refused.
  // Offset 8 is 6 bytes of cluster header plus the element's 2-byte size.
  td[8] = 0x13;  // an invalid code in the first element
  EXPECT_EQ(TMCheckTypeOnce(v.bd, bad), 2);
  EXPECT_EQ(TMCheckTypeOnce(v.bd, bad), 0);  // checked once only
  auto raised = kx::RaisedFailures();
  bool found = false;
  // The heap offset after "DTHP+" is not fixed, so the text is matched in two pieces around it.
  for (const auto &r : raised)
    if (r.kind == RaisedFailure::Alert && r.text.find("Insane TypeID \"2\" at DTHP+") == 0 &&
        r.text.find(" in \"a.vi\": {index } (0x2)") != std::string::npos)
      found = true;
  EXPECT_TRUE(found);
  char names[200];
  // The value is 0x380001, four bits: two have names, "size" and "list order", and the other two
  // print as "?".
  TMFlagNames(0x300001 | 0x80000, names, sizeof names);
  EXPECT_STREQ(names, "size list order ? ? ");
}

TEST_F(TypeMgr, StatisticsText) {
  VI v;
  v.Add("i32");
  v.Add("s");
  TMBeginTransacton(v.vi);
  TMNewTD(4);
  TypeHeapStats s;
  CalcTypeHeapStats(&s);
  EXPECT_EQ(s.activeCount, 3);
  EXPECT_EQ(s.sharedCount, 2);
  EXPECT_EQ(s.totalCount, 4);
  LStrHandle text = reinterpret_cast<LStrHandle>(AZNewHClr(4));
  ASSERT_EQ(TMPrintTypeHeapStats(text), 0);
  std::string t(reinterpret_cast<const char *>((*text)->str), (*text)->cnt);
  // rfind with position 0 matches only at the start, so the heading must open the text.
  EXPECT_EQ(t.rfind("Type Heap Statistics\n\nCategory  ", 0), 0u) << t;
  // 3 active of 4 in total gives 75.00.
  EXPECT_NE(t.find("Active Types                 3     75.00"), std::string::npos) << t;
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
}

// Most steps rewrite dst in place, so each expectation depends on the calls before it; keep their
// order when adding one.
TEST_F(TypeMgr, Builders) {
  VI v;
  Bytes arr2 = TD("[2]i32\"grid\"");
  TypeID src = TMAddTypeDesc(v.bd, arr2.data());
  TypeID dst = v.Add("v");
  ASSERT_EQ(TMSetArrayOfType(v.bd, dst, v.bd, src, 1), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("[3]i32\"grid\""));
  // Removing three dimensions from [3]i32 leaves the bare element, and the array's name goes with
  // the array. Source and destination are the same ID here, so the builder must cope with
  // replacing what it reads.
  ASSERT_EQ(TMSetArrayDims(v.bd, dst, v.bd, dst, -3), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("i32"));
  TypeID s = v.Add("s");
  ASSERT_EQ(TMSetClusterOf(v.bd, dst, v.bd, s), 0);
  // 9 lies past the end of the one-element cluster, and the new element simply lands last.
  ASSERT_EQ(TMAppendClusterElem(v.bd, dst, v.bd, src, 9), 0);
  ASSERT_EQ(TMInsertClusterElem(v.bd, dst, v.bd, s, 0), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("{s,s,[2]i32\"grid\"}"));
  ASSERT_EQ(TMDeleteClusterElem(v.bd, dst, 0), 0);
  // Index 5 is past the end of two elements, so the last one is replaced.
  ASSERT_EQ(TMReplaceClusterElemTD(v.bd, dst, TD("f32").data(), 5), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("{s,f32}"));
  uInt8 name[] = {3, 'a', 'b', 'c'};
  ASSERT_EQ(TMSetTypeName(v.bd, dst, name), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("{s,f32}\"abc\""));
  // Taking out element 0 leaves a single element, which stands alone and inherits the cluster's
  // name.
  ASSERT_EQ(TMUnbundleType(v.bd, dst, 0), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, dst)), TD("f32\"abc\""));
  TypeID i = v.Add("i16\"n\"");
  // The reverse case: the name of i16 moves to the new cluster, and s is placed before it.
  ASSERT_EQ(TMBundleTypes(v.bd, i, v.bd, s, 0), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, i)), TD("{s,i16}\"n\""));
  TypeID m = v.Add("i16"), u = v.Add("u16");
  // Merging returns flags, not an error: 0x10 comes with a changed type, while 0x4000 below comes
  // with r2 left as it was.
  EXPECT_EQ(TMMergeType(v.bd, m, v.bd, u), 0x10);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, m)), TD("u16"));
  TypeID r = v.Add("r2");
  EXPECT_EQ(TMMergeType(v.bd, r, v.bd, v.Add("r5")), 0x4000);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, r)), TD("r2"));
  TypeID ae = v.Add("[1]i8");
  EXPECT_EQ(TMMergeArrayElemType(v.bd, ae, v.bd, u), 0x10);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, ae)), TD("[1]u16"));
  ASSERT_EQ(TMSetDatalogRefnumType(v.bd, ae, v.bd, u), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, ae)), TD("r1(u16)"));
  ASSERT_EQ(TMSetStringType(v.bd, ae, kTDPath, 12), 0);
  // The 12 is stored in the 4 bytes after the size and code words.
  EXPECT_EQ(kx::TDGet32(TMGetTypeDesc(v.bd, ae) + 4), 12);
  ASSERT_EQ(TMSetArrayType(v.bd, ae, 2, kTDString), 0);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, ae)), TD("[2]s"));
  EXPECT_EQ(Asserts(), 0);
}

// A numeric model changes the representation of the numbers in a cluster, and the element at index
// becomes the model's type. In {i8,s,e8("a")} with u32 and index 1, the string turns into u32, i8
// into u32 and e8 into e32. Index 9 in the fourth case matches no element, so only representations
// change.
TEST_F(TypeMgr, NumReprLike) {
  VI v;
  struct Case {
    const char *type, *like;
    int32 index;
    const char *want;
  } cases[] = {
      {"i16\"n\"", "f64", 0, "f64\"n\""},
      {"e8(\"a\",\"b\")", "u16", 0, "e16(\"a\",\"b\")"},
      {"{i8,s,e8(\"a\")}", "u32", 1, "{u32,u32,e32(\"a\")}"},
      // An enumeration cannot hold a float: it keeps its own representation.
      {"{i8,e8(\"a\")}", "f32", 9, "{f32,e8(\"a\")}"},
      // A non-numeric model only replaces the element.
      {"{i8,i16}", "s", 0, "{s,i16}"},
  };
  for (const Case &c : cases) {
    TypeID t = v.Add(c.type), like = v.Add(c.like);
    ASSERT_EQ(TMSetNumReprLike(v.bd, t, v.bd, like, c.index), 0) << c.type;
    EXPECT_EQ(At(TMGetTypeDesc(v.bd, t)), TD(c.want)) << c.type;
  }
  EXPECT_EQ(Asserts(), 0);
  TypeID e = v.Add("e8(\"a\")"), f = v.Add("f32");
  // An enumeration on its own has nothing else to convert, so a float model is an error here,
  // unlike inside a cluster, and the type stays as it was.
  EXPECT_NE(TMSetNumReprLike(v.bd, e, v.bd, f, 0), 0);
  EXPECT_EQ(Asserts(), 1);
  EXPECT_EQ(At(TMGetTypeDesc(v.bd, e)), TD("e8(\"a\")"));
}

}  // namespace
