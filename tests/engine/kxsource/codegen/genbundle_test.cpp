// Bundle and Unbundle on a hand-built diagram: {int32, string, float64}
// bundled from elements placed on their own and unbundled again, an
// unwired element with a datum of its own still copied, an element in
// place left alone, a wrong layout reported, and a known cluster left to
// constant folding.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "gencompile.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxgenbundle.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxgrownode.h"
#include "kxtypeprop.h"
#include "rtroutines.h"

namespace {

void Install() {
  RegisterBundleMethods();
  InstallRTLibRoutines();
}
const auto *const kEnv = testing::AddGlobalTestEnvironment(new cgtest::CompileEnv(Install));

LStrHandle NewStr(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
std::string StrOf(UHandle h) {
  auto s = reinterpret_cast<LStrHandle>(h);
  return s ? std::string(reinterpret_cast<char *>((*s)->str), size_t((*s)->cnt)) : "";
}

class Bundles : public cgtest::Compilation {
 protected:
  // A growable node of the class with its rows and its cluster.
  int32 Grow(int32 cls, const std::vector<int32> &rows, int32 cluster) {
    const int32 node = d_.Node(cls);
    const int32 list = diagbuild::NewList(v_.bd);
    diagbuild::Word(v_.bd, node, kGrowRowList) = list;
    for (int32 r : rows) diagbuild::Append(v_.bd, node, kGrowRowList, r);
    diagbuild::Word(v_.bd, node, kGrowOutput) = cluster;
    return node;
  }
  int32 Wired(int32 dco) {
    const int32 t = d_.Term(d_.self, dco);
    d_.Wire(d_.Source(v_.Type("i32")), {t});
    return t;
  }
  int32 Gen(int32 node, int32 mode = 0) { return ObjSendGenCode(v_.bd, node, mode, 0, 0); }
};

TEST_F(Bundles, AClusterOfThreeRoundTripsAndOnlyElementsOfTheirOwnAreCopied) {
  const char *types[3] = {"i32", "s", "f64"};
  // Bundle: three wired elements of their own into a cluster of its own.
  const int32 cl = d_.DCO(kClassBlockDiagDataController, v_.Type("{i32,s,f64}"), kDCOOutput);
  const int32 clOut = d_.Term(d_.self, cl);
  d_.Term(d_.self, cl);
  d_.Wire(clOut, {d_.Sink()});
  const int32 clOffset = Place(v_.bd, cl, 16)->dsOffset;
  MakeBookkeepRec(c_, v_.bd, cl)->flags = kBKOwnAlloc;
  std::vector<int32> in, inAt;
  for (const char *t : types) {
    in.push_back(d_.DCO(kClassMuxDCO, v_.Type(t)));
    inAt.push_back(Place(v_.bd, in.back())->dsOffset);
    Wired(in.back());
  }
  const int32 bundle = Grow(kClassBundle, in, cl);
  // Unbundle of the same cluster: the int32 and string of their own (not
  // wired), the float64 in place.
  const int32 ucl = d_.DCO(kClassBlockDiagDataController, v_.Type("{i32,s,f64}"));
  Place(v_.bd, ucl)->dsOffset = clOffset;
  std::vector<int32> out, outAt;
  for (const char *t : types) {
    out.push_back(d_.DCO(kClassDemuxDCO, v_.Type(t)));
    BookkeepRec *r = Place(v_.bd, out.back());
    r->flags = kBKOwnAlloc;
    outAt.push_back(r->dsOffset);
  }
  MakeBookkeepRec(c_, v_.bd, out[2])->flags = 0;
  MakeBookkeepRec(c_, v_.bd, out[2])->dsOffset = clOffset + 8;
  const int32 unbundle = Grow(kClassUnbundle, out, ucl);

  cgtest::Proc p([&] {
    EXPECT_EQ(Gen(bundle), 0);
    EXPECT_EQ(Gen(unbundle), 0);
    GenDefineLabel(kLabelDiagramEnd);  // where a failed copy leaves the clump
  });
  for (const kx::RaisedFailure &r : kx::RaisedFailures()) ADD_FAILURE() << r.file << ":" << r.line << " " << r.text;
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  EXPECT_EQ(c_.errors, 0u);
  ASSERT_LT(c_.alloc.dsSize, 1000);
  cgtest::DataImage img;
  img.At(inAt[0]) = -42;
  LStrHandle s = NewStr("bundled");
  Put(img, inAt[1], s);
  Put(img, inAt[2], 6.25);
  p.Run(img.ptr());
  EXPECT_EQ(img.At(clOffset), -42);
  EXPECT_EQ(StrOf(Val<UHandle>(img, clOffset + 4)), "bundled");
  EXPECT_NE(Val<UHandle>(img, clOffset + 4), reinterpret_cast<UHandle>(s)) << "a deep copy";
  EXPECT_EQ(Val<double>(img, clOffset + 8), 6.25);
  EXPECT_EQ(img.At(outAt[0]), -42) << "unwired, own datum: still copied";
  EXPECT_EQ(StrOf(Val<UHandle>(img, outAt[1])), "bundled");
  EXPECT_EQ(Val<double>(img, outAt[2]), 0.0) << "the element in place got no copy of its own";
  for (UHandle h : {Val<UHandle>(img, inAt[1]), Val<UHandle>(img, clOffset + 4), Val<UHandle>(img, outAt[1])})
    if (h) DSDisposeHandle(h);
}

TEST_F(Bundles, UnwiredBundlesAndKnownClustersEmitNothingAndBadLayoutsAreReported) {
  const TypeID ct = v_.Type("{i32,f64}");
  const int32 cl = d_.DCO(kClassBlockDiagDataController, ct, kDCOOutput);
  d_.Term(d_.self, cl);
  d_.Term(d_.self, cl);
  Place(v_.bd, cl, 16)->flags = kBKOwnAlloc;
  const int32 e = d_.DCO(kClassMuxDCO, v_.Type("i32"));
  Place(v_.bd, e);
  Wired(e);
  const int32 bundle = Grow(kClassBundle, {e}, cl);
  const cgtest::Emitted unwired = cgtest::Emit([&] { EXPECT_EQ(Gen(bundle), 0); });
  EXPECT_TRUE(unwired.bytes.empty()) << "the cluster output is not wired";
  kx::ObjRec<DataControllerRec>(v_.bd, cl)->dsw |= kDSWConstant;
  const cgtest::Emitted known = cgtest::Emit([&] { EXPECT_EQ(Gen(bundle), 1); });
  EXPECT_TRUE(known.bytes.empty()) << "left to constant folding";

  // An unbundle element neither of its own nor at its place in the cluster.
  const int32 ucl = d_.DCO(kClassBlockDiagDataController, ct);
  const int32 at = Place(v_.bd, ucl, 16)->dsOffset;
  const int32 x = d_.DCO(kClassDemuxDCO, v_.Type("i32"));
  const int32 y = d_.DCO(kClassDemuxDCO, v_.Type("f64"));
  Place(v_.bd, x)->dsOffset = at;
  Place(v_.bd, y)->dsOffset = at + 12;
  const int32 unbundle = Grow(kClassUnbundle, {x, y}, ucl);
  kx::ClearRaisedFailures();
  const cgtest::Emitted bad = cgtest::Emit([&] { Gen(unbundle); });
  EXPECT_TRUE(bad.errors & kGenErrReported);
  bool said = false;
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    said = said || r.text.find("unbundler bad sea/eea or edisp-sdisp = 0xC") != std::string::npos;
  EXPECT_TRUE(said);
  kx::ClearRaisedFailures();
}

// A cluster reached through a pointer: an element of its own gets a copy,
// an element that is itself a pointer slot points into the cluster, an
// unwired element nothing, and a plain element without a datum of its own
// is a layout error.
TEST_F(Bundles, AClusterBehindAPointerIsCopiedFromOrPointedInto) {
  auto pointerSlot = [&](int32 dco) {
    BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, dco);
    int32 tm = -1;
    r->dsOffset = DSAllocWrappedTD(c_, TMGetTypeDesc(v_.bd, kx::ObjRec<DataControllerRec>(v_.bd, dco)->typeDesc), &tm);
    r->tdOffset = tm;
    return r->dsOffset;
  };
  const int32 ucl = d_.DCO(kClassBlockDiagDataController, v_.Type("{i32,f64,i32}"));
  const int32 slot = pointerSlot(ucl);
  const int32 x = d_.DCO(kClassDemuxDCO, v_.Type("i32"));
  const int32 y = d_.DCO(kClassDemuxDCO, v_.Type("f64"));
  const int32 z = d_.DCO(kClassDemuxDCO, v_.Type("i32"));
  BookkeepRec *xr = Place(v_.bd, x);
  xr->flags = kBKOwnAlloc;
  const int32 yslot = pointerSlot(y);
  Place(v_.bd, z);
  Wired(x);
  Wired(y);
  const int32 unbundle = Grow(kClassUnbundle, {x, y, z}, ucl);
  int32 disp = 0;
  ASSERT_EQ(ObjSendGetDSOffset(v_.bd, ucl, &disp), kOpPtrInd);
  cgtest::Proc p([&] {
    EXPECT_EQ(Gen(unbundle), 0);
    GenDefineLabel(kLabelDiagramEnd);
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  ASSERT_LT(c_.alloc.dsSize, 1000);
  struct {
    int32 a;
    double b;
    int32 c;
  } __attribute__((packed)) cluster{77, 1.5, 9};
  cgtest::DataImage img;
  img.At(slot) = int32(reinterpret_cast<intptr_t>(&cluster));
  p.Run(img.ptr());
  EXPECT_EQ(img.At(xr->dsOffset), 77);
  const int32 yOffset = AlignDatum(TMGetTypeDesc(v_.bd, v_.Type("f64")), 4);
  EXPECT_EQ(img.At(yslot), int32(reinterpret_cast<intptr_t>(&cluster)) + yOffset);

  // Wired, neither of its own nor a pointer slot: refused.
  Wired(z);
  kx::ClearRaisedFailures();
  const cgtest::Emitted bad = cgtest::Emit([&] { Gen(unbundle); });
  EXPECT_TRUE(bad.errors & kGenErrReported);
  bool said = false;
  for (const kx::RaisedFailure &r : kx::RaisedFailures()) said = said || r.text.find("unbundler bad eea=0x15") != std::string::npos;
  EXPECT_TRUE(said);
  kx::ClearRaisedFailures();
}

// The named forms find their elements by item code (pre-order, a nested
// cluster before its own elements) in {i32, {f64, s}, i32}: offsets 0, 4,
// 4, 12, 16. Bundle by Name copies every element whether wired or not;
// Unbundle by Name copies wired elements of their own, leaves those in
// place alone, and reports one out of place with its own messages.
TEST_F(Bundles, NamedElementsAreFoundByTheirItemCodesInNestedClusters) {
  const TypeID ct = v_.Type("{i32,{f64,s},i32}");
  auto named = [&](const char *type, int32 item, int32 flags = 0) {
    const int32 e = d_.DCO(kClassNamedMuxDCO, v_.Type(type), flags);
    kxtp::SetH(v_.bd, e, 36, item);
    return e;
  };
  // Bundle by Name: the f64 (item 2, wired) and the last i32 (item 4, not
  // wired) into a cluster whose output is wired.
  const int32 cl = d_.DCO(kClassBlockDiagDataController, ct, kDCOOutput);
  const int32 clOut = d_.Term(d_.self, cl);
  d_.Term(d_.self, cl);
  d_.Wire(clOut, {d_.Sink()});
  const int32 at = Place(v_.bd, cl, 20)->dsOffset;
  const int32 f = named("f64", 2), i = named("i32", 4);
  const int32 fAt = Place(v_.bd, f)->dsOffset, iAt = Place(v_.bd, i)->dsOffset;
  Wired(f);
  const int32 bundle = Grow(kClassUnbundleByName, {f, i}, cl);

  // Unbundle by Name of the same cluster: the string (item 3) of its own
  // and wired, the first i32 (item 0) of its own but not wired, the last
  // i32 (item 4) in place.
  const int32 ucl = d_.DCO(kClassBlockDiagDataController, ct);
  Place(v_.bd, ucl)->dsOffset = at;
  const int32 s = named("s", 3, kDCOOutput), first = named("i32", 0, kDCOOutput), last = named("i32", 4, kDCOOutput);
  BookkeepRec *sr = Place(v_.bd, s);
  sr->flags = kBKOwnAlloc;
  BookkeepRec *fr = Place(v_.bd, first);
  fr->flags = kBKOwnAlloc;
  MakeBookkeepRec(c_, v_.bd, last)->dsOffset = at + 16;
  Wired(s);
  Wired(last);
  const int32 unbundle = Grow(kClassUnbundleByName, {s, first, last}, ucl);
  diagbuild::Word(v_.bd, unbundle, 0) |= 0x10000;

  cgtest::Proc p([&] {
    EXPECT_EQ(Gen(bundle), 0);
    EXPECT_EQ(Gen(unbundle), 0);
    GenDefineLabel(kLabelDiagramEnd);
  });
  for (const kx::RaisedFailure &r : kx::RaisedFailures()) ADD_FAILURE() << r.file << ":" << r.line << " " << r.text;
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  ASSERT_LT(c_.alloc.dsSize, 1000);
  cgtest::DataImage img;
  Put(img, fAt, 2.5);
  img.At(iAt) = 31;
  img.At(at) = 5;
  LStrHandle text = NewStr("inner");
  Put(img, at + 12, text);
  p.Run(img.ptr());
  EXPECT_EQ(Val<double>(img, at + 4), 2.5);
  EXPECT_EQ(img.At(at + 16), 31) << "an unwired element is bundled too";
  EXPECT_EQ(img.At(at), 5) << "an element not named is left alone";
  EXPECT_EQ(StrOf(Val<UHandle>(img, sr->dsOffset)), "inner");
  EXPECT_EQ(img.At(fr->dsOffset), 0) << "an unwired named element gets no copy";
  for (UHandle h : {Val<UHandle>(img, at + 12), Val<UHandle>(img, sr->dsOffset)})
    if (h) DSDisposeHandle(h);

  // The last i32 out of its place; an item past the cluster.
  MakeBookkeepRec(c_, v_.bd, last)->dsOffset = at + 12;
  kx::ClearRaisedFailures();
  const cgtest::Emitted bad = cgtest::Emit([&] { Gen(unbundle); });
  EXPECT_TRUE(bad.errors & kGenErrReported);
  bool said = false;
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    said = said || r.text.find("nmx unbundler bad sea/eea or edisp-sdisp = 0xC") != std::string::npos;
  EXPECT_TRUE(said);
  kxtp::SetH(v_.bd, last, 36, 5);
  kx::ClearRaisedFailures();
  const cgtest::Emitted past = cgtest::Emit([&] { Gen(unbundle); });
  EXPECT_NE(past.errors, 0u);
  EXPECT_TRUE(past.bytes.empty()) << "nothing is made for a node naming no element";
  kx::ClearRaisedFailures();
}

}  // namespace
