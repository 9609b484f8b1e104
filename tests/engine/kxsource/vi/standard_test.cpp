// Byte-order standardisation: type descriptors by type code, the
// Standardize method of every class (from the shared table of class
// fields), short objects of older files, variable-length tails, connector
// panes, object lists and whole heaps.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxdatatype.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "kxtdinternal.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "stdtable.h"

using Bytes = std::vector<uInt8>;
using kx::RaisedFailure;
namespace tab = kx::stdtab;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

// ---- Type descriptors ----

// A descriptor written as its parts: each part knows its native and its
// standard bytes, so a row states both forms at once.
struct Part {
  Bytes native, standard;
};
Part W(int32 v) {  // a 16-bit word
  Part p{Bytes(2), Bytes(2)};
  int16 w = static_cast<int16>(v);
  std::memcpy(p.native.data(), &w, 2);
  kx::StoreBE<int16>(p.standard.data(), w);
  return p;
}
Part L(int32 v) {  // a 32-bit value
  Part p{Bytes(4), Bytes(4)};
  std::memcpy(p.native.data(), &v, 4);
  kx::StoreBE<int32>(p.standard.data(), v);
  return p;
}
Part Raw(Bytes b) { return {b, b}; }  // bytes that are not converted
// A descriptor: the size word, then the code word (flags, code), then parts.
Part TD(int32 code, std::initializer_list<Part> parts, int32 flags = 0) {
  Part body;
  for (const Part &q : parts) {
    body.native.insert(body.native.end(), q.native.begin(), q.native.end());
    body.standard.insert(body.standard.end(), q.standard.begin(), q.standard.end());
  }
  const int32 size = 4 + static_cast<int32>(body.native.size());
  Part head = W(size), kind = W(flags << 8 | code);
  Part out;
  for (const Part *q : {&head, &kind, &body}) {
    out.native.insert(out.native.end(), q->native.begin(), q->native.end());
    out.standard.insert(out.standard.end(), q->standard.begin(), q->standard.end());
  }
  return out;
}

TEST(TDStandardize, EveryTypeCodeRowGivesItsBigEndianBytes) {
  const Part i32 = TD(kTDI32, {});
  struct Row {
    const char *what;
    Part td;
    Bool32 oldStrings = 0;
  } rows[] = {
      {"numeric", TD(kTDF64, {})},
      {"boolean", TD(kTDBool, {})},
      {"16-bit boolean", TD(kTDBool16, {})},
      {"handle without flattened form", TD(kTDHandle35, {})},
      {"enumeration: count word, names as bytes", TD(kTDEnum16, {W(2), Raw({1, 'a', 2, 'b', 'c', 0})})},
      {"opaque handle", TD(kTDHandle, {W(0x1234)})},
      {"unit: count and term words", TD(kTDF64Unit, {W(2), W(3), W(-1), W(0x102), W(2)})},
      {"string with bound", TD(kTDString, {L(0x12345678)})},
      {"path with bound", TD(kTDPath, {L(-1)})},
      {"sub-string", TD(kTDSubString, {L(0x0A0B0C0D)})},
      {"old string: two words only", TD(kTDString, {}), 1},
      {"fixed block", TD(kTDFixedBlock, {L(32)})},
      {"array: dimensions then element", TD(kTDArray, {W(2), L(-1), L(0x80000003), i32})},
      {"cluster of two int32", TD(kTDCluster, {W(2), i32, i32})},
      {"union", TD(kTDUnion, {W(2), TD(kTDU16, {}), TD(kTDF32, {})})},
      {"wrapper", TD(kTDWrapper, {TD(kTDI16, {})})},
      {"void wrapper", TD(kTDVoidWrapper, {i32})},
      {"opaque with inner type", TD(kTDOpaque83, {i32})},
      {"datalog refnum: record descriptor", TD(kTDRefnum, {W(kRefDatalog), i32})},
      {"byte-stream refnum", TD(kTDRefnum, {W(kRefByteStream)})},
      {"VI refnum with connector", TD(kTDRefnum, {W(kRefVIServer), W(2), TD(kTDFunction, {W(0), W(0)})})},
      {"VI refnum of another subkind", TD(kTDRefnum, {W(kRefVIServer), W(1), W(0x55)})},
      {"automation refnum: class record bytes", TD(kTDRefnum, {W(kRefAutomation), Raw({3, 'a', 'b', 'c'})})},
      {"extended kind", TD(kTDExtKind, {W(1)})},
      {"function: terminal words then types",
       TD(kTDFunction, {W(2), W(0x0101), W(0x0A), W(0x0B), i32, TD(kTDString, {L(-1)})})},
      {"named type: id, name bytes, inner", TD(kTDNamedType, {L(0x01020304), Raw({2, 'n', 'm', 0}), i32})},
      {"named element", TD(kTDI32, {Raw({3, 'a', 'b', 'c'})}, kTDFlagName)},
      // Not in the converter's table of codes: without their two words
      // converted they would not read back as written.
      {"opaque value 0x80", TD(kTDOpaque80, {})},
      {"opaque value 0x81", TD(kTDOpaque81, {})},
      // Inside a cluster the reader finds the next element by its size
      // word: it must be stored in standard order too.
      {"cluster of opaque values", TD(kTDCluster, {W(3), TD(kTDOpaque80, {}), TD(kTDOpaque81, {}), i32})},
  };
  for (const Row &r : rows) {
    Bytes b = r.td.native;
    ASSERT_TRUE(kx::TDStandardizeChecked(b.data(), static_cast<int32>(b.size()), 1, r.oldStrings)) << r.what;
    EXPECT_EQ(b, r.td.standard) << r.what;
    ASSERT_TRUE(kx::TDStandardizeChecked(b.data(), static_cast<int32>(b.size()), 0, r.oldStrings)) << r.what;
    EXPECT_EQ(b, r.td.native) << r.what;
    if (!r.oldStrings) {
      Bytes c = r.td.native;
      TDStandardize(c.data(), 1);
      EXPECT_EQ(c, r.td.standard) << r.what;
      TDStandardize(c.data(), 0);
      EXPECT_EQ(c, r.td.native) << r.what;
    }
  }
  // A descriptor of an unknown code is left as it is, in either direction;
  // read from outside it cannot be used and is refused.
  const Part unknown = TD(0x90, {Raw({1, 2, 3, 4})});
  for (const auto &[bytes, direction] : {std::pair{unknown.native, 1}, std::pair{unknown.standard, 0}}) {
    Bytes b = bytes;
    EXPECT_FALSE(kx::TDStandardizeChecked(b.data(), static_cast<int32>(b.size()), direction, 0));
    EXPECT_EQ(b, bytes);
  }
  Bytes c = unknown.native;
  TDStandardize(c.data(), 1);
  EXPECT_EQ(c, unknown.native);
  EXPECT_EQ(Asserts(), 0);
}

TEST(TDStandardize, RefusesWhatDoesNotFitItsDescriptor) {
  const Part i32 = TD(kTDI32, {});
  struct Row {
    const char *what;
    Bytes standard;
  } rows[] = {
      {"extended kind other than the variant", TD(kTDExtKind, {W(2)}).standard},
      {"cluster count past the size", TD(kTDCluster, {W(3), i32, i32}).standard},
      {"array dimensions past the size", TD(kTDArray, {W(9), L(-1), i32}).standard},
      {"unit terms past the size", TD(kTDF64Unit, {W(5), W(1), W(1)}).standard},
      {"function terminals past the size", TD(kTDFunction, {W(4), W(0), W(0)}).standard},
      {"size word below 4", {0, 2, 0, 3}},
      {"size word beyond the bytes", {0, 40, 0, 3}},
  };
  for (const Row &r : rows) {
    Bytes b = r.standard;
    EXPECT_FALSE(kx::TDStandardizeChecked(b.data(), static_cast<int32>(b.size()), 0, 0)) << r.what;
  }
  // The engine's own form reports a descriptor that does not hold together.
  Bytes bad = TD(kTDExtKind, {W(3)}).native;
  TDStandardize(bad.data(), 1);
  EXPECT_EQ(Asserts(), 1);
}

// ---- Objects ----

class Objects : public testing::Test {
 protected:
  void SetUp() override { heap_ = NewOHeap(4000, kOHeapKindBDHP, 132, 126); }
  void TearDown() override { DisposeOHeap(heap_); }
  int32 New(int32 cls, int32 size) {
    const int32 obj = NewOHeapObj(heap_, size, cls);
    EXPECT_NE(obj, 0);
    return obj;
  }
  uInt8 *At(int32 obj) { return *heap_ + obj; }
  Bytes Get(int32 obj, int32 from, int32 n) { return Bytes(At(obj) + from, At(obj) + from + n); }
  OHeap heap_ = nullptr;
};

struct Expect {
  std::vector<int> width;  // per byte: width of the field it belongs to, 0 for none
  std::vector<int> start;  // per byte: the field's first byte
};

// The fields a class swaps, read from the shared table: its method and each
// method it continues with; tails with the count as it stands natively.
void Collect(const tab::Field *f, int32 n, int32 base, int32 size, Expect *e) {
  for (int32 i = 0; i < n; ++i)
    for (int32 k = 0; k < f[i].count; ++k) {
      const int w = f[i].bits / 8, at = base + f[i].at + k * w;
      if (f[i].larger >= 0 && (size <= f[i].larger || at + w > size)) continue;
      if (f[i].runTime && at + w > size) continue;
      for (int j = 0; j < w; ++j) {
        EXPECT_EQ(e->width[at + j], 0) << "a byte converted twice at " << at + j;
        // A run-time word: -1, written as 0 both ways.
        e->width[at + j] = f[i].runTime ? -1 : w;
        e->start[at + j] = at;
      }
    }
}
Expect Fields(int32 method, const uInt8 *obj, int32 size) {
  Expect e{std::vector<int>(static_cast<size_t>(size), 0), std::vector<int>(static_cast<size_t>(size), 0)};
  for (int32 m = method; m >= 0; m = tab::kMethods[m].parent) {
    const tab::MethodRow &row = tab::kMethods[m];
    Collect(row.fields, row.nFields, 0, size, &e);
    if (const tab::Tail *t = row.tail) {
      int32 n = 0;
      if (t->countBits == 16) {
        int16 v;
        std::memcpy(&v, obj + t->countAt, 2);
        n = v;
      } else {
        std::memcpy(&n, obj + t->countAt, 4);
      }
      for (int32 k = 0; k < n - t->bias; ++k) Collect(t->fields, t->nFields, t->first + k * t->entrySize, size, &e);
    }
  }
  return e;
}

// Sets a tail's count to the most entries the object holds.
void FillCount(int32 method, uInt8 *obj, int32 size) {
  for (int32 m = method; m >= 0; m = tab::kMethods[m].parent)
    if (const tab::Tail *t = tab::kMethods[m].tail) {
      const int32 n = (size - t->first) / t->entrySize + t->bias;
      if (t->countBits == 16) {
        const int16 v = static_cast<int16>(n);
        std::memcpy(obj + t->countAt, &v, 2);
      } else {
        std::memcpy(obj + t->countAt, &n, 4);
      }
    }
}

TEST_F(Objects, EveryClassSwapsExactlyTheFieldsOfItsTableRows) {
  int checked = 0;
  for (const tab::ClassRow &c : tab::kClasses) {
    const ObjClassRec *rec = ObjClassRecByIndex(c.index);
    ASSERT_NE(rec, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(rec->name + 1), rec->name[0]), c.name) << c.index;
    if (tab::kMethods[c.method].kind != tab::Kind::kFields) continue;
    const int32 size = rec->instanceSize;
    const int32 obj = New(c.index, size);
    for (int32 i = 0; i < size; ++i) At(obj)[i] = static_cast<uInt8>(i * 13 + 1);
    FillCount(c.method, At(obj), size);
    // The list a Compound Arithmetic node names is converted with it and
    // checked there; here the node names none.
    if (c.index == 108) std::memset(At(obj) + 44, 0, 4);
    const Bytes native = Get(obj, 0, size);
    const Expect e = Fields(c.method, native.data(), size);
    ASSERT_EQ(ObjSendStandardize(heap_, obj, 1), 0) << c.name;
    const Bytes standard = Get(obj, 0, size);
    Bytes back = native;
    for (int32 i = 0; i < size; ++i) {
      const uInt8 want = e.width[i] < 0 ? 0
                         : e.width[i] ? native[e.start[i] + e.width[i] - 1 - (i - e.start[i])]
                                      : native[i];
      ASSERT_EQ(standard[i], want) << c.name << " byte " << i;
      if (e.width[i] < 0) back[i] = 0;
    }
    ASSERT_EQ(ObjSendStandardize(heap_, obj, 0), 0) << c.name;
    EXPECT_EQ(Get(obj, 0, size), back) << c.name;
    ++checked;
  }
  EXPECT_GT(checked, 100);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Objects, ClassesWithoutAConverterKeepTheDefaultMethod) {
  // Neither the table's classes of other subsystems nor the backup classes
  // convert anything here; sending them Standardize is a consistency
  // failure, never a partial conversion through a parent.
  for (int32 cls : {130, 132, 140, 150, 168, 169, 174, 175, 176, 178}) {
    const int32 obj = New(cls, 16);
    const Bytes before = Get(obj, 0, 16);
    ObjSendStandardize(heap_, obj, 1);
    EXPECT_EQ(Get(obj, 0, 16), before) << cls;
  }
  EXPECT_EQ(Asserts(), 10);
  // Classes that answer 0 and convert nothing.
  kx::ClearRaisedFailures();
  for (int32 cls : {1, 2, 3, 6, 25, 26, 84, 152, 165}) {
    const int32 obj = New(cls, 16);
    for (int i = 0; i < 16; ++i) At(obj)[i] = static_cast<uInt8>(i + 1);
    const Bytes before = Get(obj, 0, 16);
    EXPECT_EQ(ObjSendStandardize(heap_, obj, 0), 0) << cls;
    EXPECT_EQ(Get(obj, 0, 16), before) << cls;
  }
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Objects, ShortObjectsOfOlderFilesConvertOnlyWhatTheyHave) {
  // The fields past a short object's end are never touched, in either
  // direction; a full-size object converts them both ways.
  struct Case {
    int32 cls, size, lastConverted, width, untouchedFrom, untouchedTo;
  } cases[] = {
      {89, 64, 60, 4, 64, 68},  // Knob
      {87, 60, 56, 2, 60, 68},  // Ring
      {78, 40, 36, 4, 40, 44},  // Fixed Constant
      {76, 68, 60, 4, 68, 76},  // Front Panel
      {44, 64, 60, 4, 64, 76},  // Select
  };
  for (const Case &c : cases) {
    for (int32 direction : {0, 1}) {
      const int32 obj = New(c.cls, c.size);
      for (int32 i = 0; i < c.size; ++i) At(obj)[i] = static_cast<uInt8>(0x30 + i);
      const Bytes after = Get(obj, c.size, c.untouchedTo - c.untouchedFrom);
      ASSERT_EQ(ObjSendStandardize(heap_, obj, direction), 0) << c.cls;
      EXPECT_EQ(Get(obj, c.size, c.untouchedTo - c.untouchedFrom), after) << c.cls << " direction " << direction;
      EXPECT_EQ(At(obj)[c.lastConverted], 0x30 + c.lastConverted + c.width - 1) << c.cls << " converts its last field";
      DisposeOHeapObj(heap_, obj);
    }
  }
  // A full Knob converts bytes 64 to 67 in both directions.
  for (int32 direction : {0, 1}) {
    const int32 obj = New(89, 68);
    for (int32 i = 0; i < 68; ++i) At(obj)[i] = static_cast<uInt8>(i);
    ASSERT_EQ(ObjSendStandardize(heap_, obj, direction), 0);
    EXPECT_EQ(Get(obj, 64, 4), (Bytes{67, 66, 65, 64}));
  }
}

TEST_F(Objects, TailCountsAreCheckedAgainstTheObject) {
  struct Case {
    const char *what;
    int32 cls, size, countAt, countBits, count;
    bool accepted;
  } cases[] = {
      {"big multi-label, one entry", 14, 68, 48, 16, 1, true},
      {"big multi-label, two entries in room for one", 14, 68, 48, 16, 2, false},
      {"big multi-label, negative count", 14, 68, 48, 16, -1, false},
      {"multi-cosmetic, no entries", 11, 44, 36, 16, 0, true},
      {"multi-cosmetic, 2 entries in room for 1", 11, 44, 36, 16, 2, false},
      {"big multi-cosmetic, one entry", 12, 60, 36, 16, 1, true},
      {"wire table, header row only", 24, 80, 8, 32, 1, true},
      {"wire table, no rows at all", 24, 80, 8, 32, 0, true},
      {"wire table, four rows", 24, 80, 8, 32, 4, true},
      {"wire table, five rows in room for four", 24, 80, 8, 32, 5, false},
      {"wire table, huge count", 24, 80, 8, 32, 0x40000000, false},
  };
  for (const Case &c : cases) {
    for (int32 direction : {0, 1}) {
      const int32 obj = New(c.cls, c.size);
      for (int32 i = 0; i < c.size; ++i) At(obj)[i] = static_cast<uInt8>(0x80 + i);
      if (c.countBits == 16) {
        const int16 v = static_cast<int16>(c.count);
        if (direction) std::memcpy(At(obj) + c.countAt, &v, 2);
        else kx::StoreBE<int16>(At(obj) + c.countAt, v);
      } else {
        if (direction) std::memcpy(At(obj) + c.countAt, &c.count, 4);
        else kx::StoreBE<int32>(At(obj) + c.countAt, c.count);
      }
      const Bytes before = Get(obj, 0, c.size + 12);
      const int32 result = ObjSendStandardize(heap_, obj, direction);
      EXPECT_EQ(result == 0, c.accepted) << c.what << " direction " << direction;
      if (!c.accepted) {
        EXPECT_EQ(Get(obj, 0, c.size + 12), before) << c.what << ": refused untouched";
      }
      DisposeOHeapObj(heap_, obj);
    }
  }
}

TEST_F(Objects, ConnectorPaneEntriesFollowItsCountByte) {
  const int32 obj = New(127, 32);
  for (int32 i = 0; i < 32; ++i) At(obj)[i] = static_cast<uInt8>(i + 1);
  At(obj)[15] = 0;
  ASSERT_EQ(ObjSendStandardize(heap_, obj, 1), 0);
  EXPECT_EQ(Get(obj, 0, 16), (Bytes{4, 3, 2, 1, 6, 5, 8, 7, 10, 9, 12, 11, 13, 14, 15, 0}))
      << "12 bytes converted, byte 15 stays 0";
  EXPECT_EQ(At(obj)[16], 17) << "no entries";
  At(obj)[15] = 1;
  // A link to a terminal past the count is refused as read ...
  At(obj)[20] = 0x04, At(obj)[21] = 0x01;
  const Bytes linked = Get(obj, 0, 32);
  EXPECT_EQ(ObjSendStandardize(heap_, obj, 0), mCorruptErr);
  EXPECT_EQ(Get(obj, 0, 32), linked);
  // ... one to a terminal of the pane is taken.
  At(obj)[21] = 0x00;
  const Bytes one = Get(obj, 16, 16);
  ASSERT_EQ(ObjSendStandardize(heap_, obj, 0), 0);
  EXPECT_EQ(Get(obj, 16, 4), (Bytes{one[3], one[2], one[1], one[0]}));
  At(obj)[15] = 2;
  const Bytes before = Get(obj, 0, 32);
  EXPECT_EQ(ObjSendStandardize(heap_, obj, 0), mCorruptErr);
  EXPECT_EQ(Get(obj, 0, 32), before);
  // The free form converts records held anywhere.
  uInt8 rec[32] = {};
  rec[15] = 1;
  rec[16] = 1;
  ConPaneStandardize(rec, 1);
  EXPECT_EQ(rec[19], 1);
}

TEST_F(Objects, ObjectListsAndTypeDescriptorObjects) {
  const int32 list = New(7, 12);
  const int32 entries[3] = {2, 0x100, 0x200};
  std::memcpy(At(list), entries, 12);
  ASSERT_EQ(ObjSendStandardize(heap_, list, 1), 0);
  EXPECT_EQ(kx::LoadBE<int32>(At(list)), 2);
  EXPECT_EQ(kx::LoadBE<int32>(At(list) + 8), 0x200);
  ASSERT_EQ(ObjListStandardize(heap_, list, 0), 0);
  EXPECT_EQ(0, std::memcmp(At(list), entries, 12));
  const int32 three = 3;
  std::memcpy(At(list), &three, 4);
  EXPECT_EQ(ObjListStandardize(heap_, list, 1), mCorruptErr);
  EXPECT_EQ(ObjListStandardize(heap_, 0, 1), mgArgErr);
  EXPECT_EQ(Asserts(), 1) << "a null list object is a consistency failure";

  // A descriptor object converts as a descriptor; the old-string mode of
  // the loader decides whether strings carry a bound.
  const Part withBound = TD(kTDString, {L(-1)}), oldForm = TD(kTDString, {});
  const int32 td = New(131, 12);
  std::memcpy(At(td), withBound.standard.data(), 8);
  ASSERT_EQ(ObjSendStandardize(heap_, td, 0), 0);
  EXPECT_EQ(Get(td, 0, 8), withBound.native);
  SetStandardizeOldStrings(1);
  std::memcpy(At(td), oldForm.standard.data(), 4);
  ASSERT_EQ(ObjSendStandardize(heap_, td, 0), 0);
  EXPECT_EQ(Get(td, 0, 4), oldForm.native);
  SetStandardizeOldStrings(0);
  const Bytes damaged = TD(kTDCluster, {W(5), TD(kTDI32, {})}).standard;
  ASSERT_LE(damaged.size(), 12u);
  std::memcpy(At(td), damaged.data(), damaged.size());
  EXPECT_EQ(ObjSendStandardize(heap_, td, 0), mCorruptErr);
  EXPECT_EQ(Get(td, 0, static_cast<int32>(damaged.size())), damaged) << "a refused descriptor is put back";
}

TEST_F(Objects, WholeHeapsRoundTripAndHeapsWithUnconvertibleObjectsAreRefused) {
  const int32 cos = New(9, 36), sig = New(23, 40), wires = New(24, 80), list = New(7, 8);
  for (int32 obj : {cos, sig, wires})
    for (int32 i = 0; i < GetOHeapObjSize(heap_, obj); ++i) At(obj)[i] = static_cast<uInt8>(obj + i);
  const int32 rows = 2;
  std::memcpy(At(wires) + 8, &rows, 4);
  const int32 one[2] = {1, sig};
  std::memcpy(At(list), one, 8);
  const int32 size = AZGetHandleSize(heap_);
  const Bytes before(*heap_, *heap_ + size);
  ASSERT_EQ(StandardizeOHeap(heap_, 1), 0);
  EXPECT_EQ(kx::LoadBE<int32>(At(list) + 4), sig);
  ASSERT_EQ(StandardizeOHeap(heap_, 0), 0);
  EXPECT_EQ(Bytes(*heap_, *heap_ + size), before);

  New(174, 56);  // a Call By Reference Node: its converter is not here
  EXPECT_EQ(StandardizeOHeap(heap_, 1), mCorruptErr);
  EXPECT_EQ(Asserts(), 0) << "refused without a consistency failure";
}

TEST(FlushCaches, IsTheEmptyRoutineUnderFourNames) {
  FlushCaches();
  StdToT();
  TToStd();
  KXFreeProcInstance();
  SUCCEED();
}

}  // namespace
