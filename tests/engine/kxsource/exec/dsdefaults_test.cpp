#include "kxdsdefaults.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "databuild.h"
#include "exectest.h"
#include "kxdataspace.h"
#include "kxvirecord.h"
#include "mgmemory.h"

namespace {

using namespace datatest;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// The data-space header as one fixed block, then the VI's elements.
Bytes Header() {
  Bytes b = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  Put32(b, 4, kDataSpaceHeaderSize);
  return b;
}
Bytes M(Bytes b) {  // saved as default data
  b[3] |= kDSElemDefault;
  return b;
}
Bytes NS(Bytes b) {  // the second mark
  b[3] |= kDSElemNoShrink;
  return b;
}
Bytes DSTD(std::vector<Bytes> elems) {
  elems.insert(elems.begin(), Header());
  return Clu(elems);
}

// Where an element lies in the block: a path of element indices through
// nested clusters.
uInt8 *At(uInt8 *base, ConstTDPtr cluster, std::vector<int> path) {
  int32 off = 0;
  ConstTDPtr e = cluster + 6;
  for (int i = 0; i < path[0]; ++i, e = TDNext(e)) off = AlignDatum(e, off) + DataSize(e);
  off = AlignDatum(e, off);
  if (path.size() == 1) return base + off;
  return At(base + off, e, std::vector<int>(path.begin() + 1, path.end()));
}
ConstTDPtr TDAtPath(ConstTDPtr cluster, std::vector<int> path) {
  ConstTDPtr e = cluster + 6;
  for (int i = 0; i < path[0]; ++i) e = TDNext(e);
  return path.size() == 1 ? e : TDAtPath(e, std::vector<int>(path.begin() + 1, path.end()));
}

// A VI record with a data-space descriptor; its data space, when built,
// is freed with it.
struct DefVI {
  UHandle vi = nullptr;
  explicit DefVI(const Bytes &td) {
    vi = AZNewHClr(sizeof(InstrRec));
    rec()->dsTM = HandleOf(td);
  }
  ~DefVI() {
    DropDS();
    DSDisposeHandle(rec()->dsTM);
    AZDisposeHandle(vi);
  }
  InstrRec *rec() { return reinterpret_cast<InstrRec *>(*vi); }
  ConstTDPtr td() { return *rec()->dsTM; }
  uInt8 *data() { return *rec()->ds; }
  bool Build(const Bytes &dfds, int32 conv = 0) {
    DropDS();
    UHandle h = dfds.empty() ? AZNewHandle(0) : AZNewHandle(int32(dfds.size()));
    if (!dfds.empty()) std::memcpy(*h, dfds.data(), dfds.size());
    rec()->ds = BuildDataSpaceFromDefaults(vi, h, conv);
    AZDisposeHandle(h);
    return rec()->ds != nullptr;
  }
  // Built without saved data: every element its empty default.
  bool Fresh() {
    DropDS();
    rec()->ds = BuildDataSpaceFromDefaults(vi, nullptr, 0);
    return rec()->ds != nullptr;
  }
  void DropDS() {
    if (!rec()->ds) return;
    DeflateData(td(), *rec()->ds, *rec()->ds + DataSize(td()));
    DSDisposeHandle(rec()->ds);
    rec()->ds = nullptr;
  }
  Bytes Defaults() {
    UHandle h = BuildDefaultData(vi);
    if (!h) return {0xFF};
    Bytes b(*h, *h + AZGetHandleSize(h));
    AZDisposeHandle(h);
    return b;
  }
  // Elements lie packed (data alignment 1): read and written by copying.
  template <class T>
  T Get(std::vector<int> path) {
    T v;
    std::memcpy(&v, At(data(), td(), path), sizeof v);
    return v;
  }
  template <class T>
  void Put(std::vector<int> path, T v) {
    std::memcpy(At(data(), td(), path), &v, sizeof v);
  }
  LStrHandle Str(std::vector<int> path) { return Get<LStrHandle>(path); }
  int32 I32(std::vector<int> path) { return Get<int32>(path); }
  void SetStr(std::vector<int> path, const std::string &s) {
    DSDisposeHandle(reinterpret_cast<UHandle>(Str(path)));
    Put(path, NewStr(s));
  }
};

TEST(DefaultData, SavedFormOfTheMarkedElements) {
  struct Row {
    const char *what;
    Bytes td;
    void (*fill)(DefVI &);
    const char *dfds;
  };
  const Row rows[] = {
      {"a marked string beside an unmarked one", DSTD({M(datatest::Str()), datatest::Str()}),
       [](DefVI &v) {
         v.SetStr({1}, "abc");
         v.SetStr({2}, "unsaved");
       },
       "00000003 616263"},
      {"nothing marked", DSTD({datatest::Str(), Num(kTDI32)}),
       [](DefVI &v) {
         v.SetStr({1}, "abc");
         v.Put<int32>({2}, 9);
       },
       ""},
      {"marked values inside unmarked nested clusters, depth first",
       DSTD({Clu({M(Num(kTDI32)), datatest::Str(), Clu({M(datatest::Str())})}), M(Num(kTDI16))}),
       [](DefVI &v) {
         v.Put<int32>({1, 0}, 7);
         v.SetStr({1, 1}, "no");
         v.SetStr({1, 2, 0}, "q");
         v.Put<int16>({2}, 0x1234);
       },
       "00000007 00000001 71 1234"},
      {"a marked cluster is saved whole", DSTD({M(Clu({Num(kTDU8), datatest::Str()}))}),
       [](DefVI &v) {
         *At(v.data(), v.td(), {1, 0}) = 0x2A;
         v.SetStr({1, 1}, "xy");
       },
       "2A 00000002 7879"},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    DefVI v(row.td);
    ASSERT_TRUE(v.Fresh());
    row.fill(v);
    const Bytes saved = v.Defaults();
    EXPECT_EQ(saved, Hex(row.dfds));
    // Rebuilt from its saved form, the data space has the marked values and
    // the empty defaults elsewhere.
    DefVI back(row.td);
    ASSERT_TRUE(back.Build(saved));
    EXPECT_EQ(back.Defaults(), saved);
    ConstTDPtr td = back.td();
    for (int i = 1; i < TDCount(td); ++i) {
      ConstTDPtr e = TDAtPath(td, {i});
      if (TDCode(e) == kTDString && !(TDFlags(e) & kDSElemDefault)) {
        ASSERT_NE(back.Str({i}), nullptr);
        EXPECT_EQ(StrOf(back.Str({i})), "");
      }
    }
  }
}

TEST(DefaultData, RebuiltDataSpaceHeader) {
  DefVI v(DSTD({M(datatest::Str()), Num(kTDI32), datatest::Str()}));
  ASSERT_TRUE(v.Build(Hex("00000002 6869")));
  DataSpace *ds = reinterpret_cast<DataSpace *>(v.data());
  EXPECT_EQ(ds->dsTMap, v.rec()->dsTM);
  // The end of the last element: the data size without tail padding.
  EXPECT_EQ(ds->dsSize, At(v.data(), v.td(), {3}) + 4 - v.data());
  EXPECT_EQ(StrOf(v.Str({1})), "hi");
  EXPECT_EQ(v.I32({2}), 0);
  ASSERT_NE(v.Str({3}), nullptr);  // every handle gets its empty default
  // Of the header only the descriptor and the size are set.
  for (int32 i = 0; i < kDataSpaceHeaderSize; ++i) {
    if (i < 104 || i >= 124) {
      ASSERT_EQ(v.data()[i], 0) << i;
    }
  }
}

TEST(DefaultData, NoShrinkBitOfTheDescriptor) {
  struct Row {
    const char *what;
    Bytes td;
    bool set;
  };
  const Row rows[] = {
      {"only flat elements", DSTD({Num(kTDI32), Num(kTDF64)}), true},
      {"every handle marked", DSTD({M(datatest::Str()), Num(kTDI32), NS(Arr({-1}, Num(kTDI32)))}), true},
      {"one unmarked string", DSTD({M(datatest::Str()), datatest::Str()}), false},
      {"an unmarked string inside a nested cluster", DSTD({Clu({Num(kTDI32), datatest::Str()})}), false},
      {"a marked cluster covers its strings", DSTD({M(Clu({datatest::Str(), PathTD()}))}), true},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    for (uInt8 before : {uInt8(0), uInt8(kDSElemNoShrink)}) {
      Bytes td = row.td;
      td[3] = before;
      DefVI v(td);
      ASSERT_TRUE(v.Fresh());
      EXPECT_EQ((TDFlags(v.td()) & kDSElemNoShrink) != 0, row.set);
    }
  }
}

TEST(DefaultData, ShortAndOverlongContents) {
  const Bytes td = DSTD({M(datatest::Str()), datatest::Str(), M(datatest::Str())});
  const Bytes full = Hex("00000003 616263 00000002 6465");
  struct Row {
    int32 cut;  // bytes kept of `full`; -1 adds two extra bytes
    bool built;
    const char *first, *last;
  };
  const Row rows[] = {
      {int32(full.size()), true, "abc", "de"},
      {-1, true, "abc", "de"},   // extra bytes at the end are ignored
      {int32(full.size()) - 1, true, "abc", ""},  // the last element runs short: left empty
      {9, true, "abc", ""},
      {7, true, "abc", ""},      // the second one has no bytes at all
      {6, false, "", ""},        // the first runs short: the second fails
      {0, false, "", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.cut);
    Bytes dfds = full;
    if (row.cut < 0)
      dfds.insert(dfds.end(), {0xAB, 0xCD});
    else
      dfds.resize(size_t(row.cut));
    DefVI v(td);
    ASSERT_EQ(v.Build(dfds), row.built);
    if (!row.built) continue;
    EXPECT_EQ(StrOf(v.Str({1})), row.first);
    EXPECT_EQ(StrOf(v.Str({3})), row.last);
  }
}

TEST(DefaultData, BadContentsNeverReadPastTheResource) {
  // Lengths and counts far beyond the bytes left: nothing is made for
  // them, the element comes back empty, and a later marked element fails.
  const Bytes td = DSTD({M(Arr({-1}, datatest::Str())), M(Num(kTDI32))});
  for (const char *hex : {"7FFFFFFF 00000001", "00000002 7FFFFFF0 41", "FFFFFFFF"}) {
    SCOPED_TRACE(hex);
    DefVI v(td);
    EXPECT_FALSE(v.Build(Hex(hex)));
  }
  DefVI last(DSTD({M(Num(kTDI32)), M(Arr({-1}, datatest::Str()))}));
  ASSERT_TRUE(last.Build(Hex("00000005 7FFFFFFF")));
  EXPECT_EQ(last.I32({1}), 5);
  // A descriptor that cannot hold the data-space header gives null.
  DefVI small(Clu({Num(kTDI32)}));
  EXPECT_FALSE(small.Fresh());
  DefVI notCluster(Arr({-1}, Num(kTDI32)));
  EXPECT_FALSE(notCluster.Fresh());
  EXPECT_EQ(BuildDefaultData(notCluster.vi), nullptr);
}

TEST(DefaultData, OldBooleansWithTheConversionFlag) {
  const Bytes td = DSTD({M(Num(kTDBool)), M(Num(kTDI32))});
  DefVI v(td);
  ASSERT_TRUE(v.Build(Hex("8000 00000005"), 1));
  EXPECT_EQ(*At(v.data(), v.td(), {1}), 1);
  EXPECT_EQ(v.I32({2}), 5);
  ASSERT_TRUE(v.Build(Hex("01 00000005")));
  EXPECT_EQ(*At(v.data(), v.td(), {1}), 1);
  EXPECT_EQ(v.I32({2}), 5);
}

}  // namespace
