// Legacy scale parts converted into Scale objects on small heaps written
// here: a numeric's "Linear Scale" and "Rotational Scale" in the long and
// short layouts of their mapping data, the style bits, the tick label and
// marks, a part that is missing or not legacy, and a colour ramp whose
// stored marker word is accepted only when it names an element holding a
// live handle.
#include <cstring>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "bigendian.h"
#include "kxclasses.h"
#include "kxdataptr.h"
#include "kxdataspace.h"
#include "kxinstrrec.h"
#include "kxpanelinit.h"
#include "kxrunctl.h"
#include "kxscale.h"
#include "kxscaleact.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "tdbuild.h"

namespace {

using panelheap::Hdr;
using panelheap::W;

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

constexpr int32 kAt = static_cast<int32>((sizeof(DataSpace) + 15) & ~size_t(15));
constexpr int32 kOldAt = kAt, kRampAt = kAt + 256, kNewAt = kAt + 512, kBlock = kAt + 1024;
alignas(16) uInt8 gBlock[kBlock];

// The mapping data's descriptors: long (50 and 66 bytes) and short.
const char *const kLinearLong = "{f64,f64,f64,f64,f64,f64,f64,i16,i16,i16,i16}";
const char *const kLinearShort = "{f64,f64,f64,f64,f64,i16,i16,i16}";
const char *const kRotationalLong = "{f64,f64,f64,f64,f64,f64,f64,i16,f64,f64,i16,i16,i16,i16,i16}";

class ScaleConv : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallPanelWiring();
    std::memset(gBlock, 0, sizeof gBlock);
    reinterpret_cast<DataSpace *>(gBlock)->dsSize = kBlock;
    // The allocator stand-in: a scale's mapping record at kNewAt.
    PanelInitHooks().dsReallocObject = [](OHeap heap, int32 obj) -> MgErr {
      if (OHeapObjClass(heap, obj) == kClassScale) kx::ObjRec<ScaleRec>(heap, obj)->dsOffset = kNewAt;
      return mgNoErr;
    };
    p = std::make_unique<panelheap::Panel>();
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), p->heap, 0);
  }
  void TearDown() override {
    if (map_) AZDisposeHandle(map_);
    if (markers_) DSDisposeHandle(markers_);
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), nullptr, 0);
    p->Rec()->dsTM = nullptr;
    p.reset();
    PanelInitHooks().dsReallocObject = nullptr;
    PanelFixture::TearDown();
  }
  // The VI's type map: a cluster of the old mapping's descriptor and, when
  // given, a ramp's data; the offsets of both descriptors.
  void TypeMap(const char *mapping, const char *rampData = nullptr) {
    std::string whole = std::string("{") + mapping + (rampData ? std::string(",") + rampData : "") + "}";
    tdtest::Bytes td = tdtest::TD(whole.c_str());
    map_ = AZNewHandle(static_cast<int32>(td.size()));
    std::memcpy(*map_, td.data(), td.size());
    p->Rec()->dsTM = map_;
    mapAt_ = 6;
    rampAt_ = rampData ? 6 + TDSize(td.data() + 6) : 0;
  }
  // The old mapping data: the numbers in element order.
  void OldData(const std::vector<float64> &numbers) {
    ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*map_) + mapAt_;
    for (int32 i = 0; i < TDCount(td) && i < int32(numbers.size()); ++i) {
      ConstTDPtr cursor = td;
      UPtr at = TDClusterElemOffset(&cursor, gBlock + kOldAt, i);
      ConvertNum(kNumF64, &numbers[size_t(i)], static_cast<NumType>(TDCode(cursor)), at);
    }
  }
  // A legacy part of the owner as part 17: its label text, flags, legacy
  // words (type code, format, divisions, tick length).
  int32 Legacy(int32 owner, int32 cls, int32 flags, int16 tickLength) {
    const int32 old = p->Label(Rect{10, 10, 22, 40}, "0", cls, flags);
    W(p->heap, old, kCosmFgColor) = 0x336699;
    p->Part(owner, old, kPartScale);
    auto *rec = kx::ObjRec<ScalePartRec>(p->heap, old);
    rec->dsOffset = kOldAt;
    rec->typeRef = mapAt_;
    auto *legacy = reinterpret_cast<int16 *>(&rec->unread[0]);
    legacy[0] = 10, legacy[1] = 64, legacy[2] = 6, legacy[3] = tickLength;
    return old;
  }
  ScaleData &NewData() { return *reinterpret_cast<ScaleData *>(gBlock + kNewAt); }

  std::unique_ptr<panelheap::Panel> p;
  UHandle map_ = nullptr, markers_ = nullptr;
  int32 mapAt_ = 0, rampAt_ = 0;
};

TEST_F(ScaleConv, LinearAndRotationalScalesInBothLayouts) {
  struct Row {
    const char *what, *map;
    int32 cls, oldFlags;
    int16 tick;
    std::vector<float64> numbers;
    int32 flags;  // expected bits beyond the kept ones
    float64 mult, minInc;
    int32 marks;
  } rows[] = {
      {"linear, long", kLinearLong, kClassLinearScale, 0x8000000, 6,
       {0, 10, 0, 2, 1, 3, 4, 0, 130, 30}, 0x5000000, 3, 1, 2},
      {"linear, short, no minor increment", kLinearShort, kClassLinearScale, 0x8000000 | 0x10000000 | 0x2000000, -6,
       {0, 10, 0, 2, 0, 0, 130, 30}, 0x1000000 /* the minor marks go with the 0 increment */, 1, 0.5, 2},
      {"rotational, long, ticks inside", kRotationalLong, kClassRotationalScale, 0x4000000, -5,
       {0, 100, 0, 20, 10, 1, 0, 0, 3.9, 4.7, 60, 50, 30}, 0xA000000 | 0x10000 | 0x200000, 1, 10, 0},
  };
  for (const Row &r : rows) {
    p = std::make_unique<panelheap::Panel>();
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), p->heap, 0);
    if (map_) AZDisposeHandle(map_);
    TypeMap(r.map);
    OldData(r.numbers);
    const int32 num = p->Control(kClassNumeric, Rect{0, 0, 150, 60});
    const int32 old = Legacy(num, r.cls, r.oldFlags, r.tick);
    TRec text = reinterpret_cast<TRec>(W(p->heap, old, kLabelText));
    EXPECT_EQ(ConvertOldScale(p->heap, num, kPartScale, 0, 30, nullptr), 0x80) << r.what;
    const int32 s = ObjFindPart(p->heap, num, kPartScale, 0);
    ASSERT_EQ(OHeapObjClass(p->heap, s), kClassScale) << r.what;
    const int32 flags = Hdr(p->heap, s).flags;
    EXPECT_EQ(flags & (int32{kScaleStyleBits} | int32{kScaleFlagRotational} | int32{kScaleFlagHorizontal}), r.flags) << r.what << std::hex << " " << flags;
    const ScaleRec *rec = kx::ObjRec<ScaleRec>(p->heap, s);
    EXPECT_EQ(rec->typeCode, 10);
    EXPECT_EQ(rec->format, 64);
    EXPECT_EQ(rec->activeMarker, -1);
    const ScaleData &d = NewData();
    EXPECT_EQ(d.dMax, r.numbers[1]) << r.what;
    EXPECT_EQ(d.dIncr, r.numbers[3]) << r.what;
    EXPECT_EQ(d.dMultiplier, r.mult) << r.what;
    EXPECT_EQ(d.dMinInc, r.minInc) << r.what;
    if (r.cls == kClassLinearScale) {
      EXPECT_EQ(d.rMin, 130) << r.what;
      EXPECT_EQ(d.rMax, 30) << r.what;
    } else {
      EXPECT_DOUBLE_EQ(d.rRef, 3.9);
      EXPECT_DOUBLE_EQ(d.rRng, 4.7);
      EXPECT_EQ(d.center.v, 60);
      EXPECT_EQ(d.center.h, 50);
      EXPECT_EQ(d.radius, 30);
    }
    // The old label's text is the tick label's; linear scales get marks in
    // its colour.
    const int32 label = ObjFindPart(p->heap, s, kPartTickLabel, 0);
    ASSERT_NE(label, 0) << r.what;
    EXPECT_EQ(reinterpret_cast<TRec>(W(p->heap, label, kLabelText)), text);
    int32 marks = 0;
    for (int32 id : {int32{kPartMajorTick}, int32{kPartMinorTick}})
      if (const int32 m = ObjFindPart(p->heap, s, id, 0)) {
        ++marks;
        EXPECT_EQ(static_cast<uInt32>(W(p->heap, m, kCosmFgColor)), 0x336699u);
      }
    EXPECT_EQ(marks, r.marks) << r.what;
  }
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(ScaleConv, NothingToConvert) {
  TypeMap(kLinearLong);
  const int32 num = p->Control(kClassNumeric, Rect{0, 0, 150, 60});
  EXPECT_EQ(ConvertOldScale(p->heap, num, kPartScale, 0, 30, nullptr), 0) << "no part";
  p->Part(num, p->Label(Rect{10, 10, 22, 40}, "x"), kPartScale);
  EXPECT_EQ(ConvertOldScale(p->heap, num, kPartScale, 0, 30, nullptr), 0) << "a plain label";
}

// A colour ramp's stored words: the byte-reversed descriptor offset of the
// element of its data that holds the marker array, and its end colours. A
// word naming no element start is refused: no markers.
TEST_F(ScaleConv, AColourRampsMarkersOnlyFromAnElementWithAHandle) {
  struct Row {
    bool goodWord;
    bool markers;
  } rows[] = {{true, true}, {false, false}};
  for (const Row &r : rows) {
    p = std::make_unique<panelheap::Panel>();
    ExecAttachFPHeap(reinterpret_cast<DataSpace *>(gBlock), p->heap, 0);
    if (map_) AZDisposeHandle(map_);
    TypeMap(kLinearLong, "{f64,[1]f64}");
    OldData({0, 10, 0, 2, 1, 1, 0, 0, 130, 30});
    int32 dco = 0;
    const int32 ramp = p->Control(kClassColorRamp, Rect{0, 0, 150, 60}, &dco);
    auto *c = kx::ObjRec<FrontPanelDataControllerRec>(p->heap, dco);
    c->dsOffset = kRampAt;
    c->tdOffset = rampAt_;
    if (!markers_) markers_ = DSNewHClr(4);
    // The array is the second element: its descriptor follows the f64's.
    ConstTDPtr rampTD = reinterpret_cast<ConstTDPtr>(*map_) + rampAt_;
    ConstTDPtr cursor = rampTD;
    UPtr at = TDClusterElemOffset(&cursor, gBlock + kRampAt, 1);
    std::memcpy(at, &markers_, sizeof markers_);
    const int32 elemDesc = static_cast<int32>(TDElem(rampTD, 1) - rampTD);
    auto *words = kx::ObjRec<ColorRampRec>(p->heap, ramp)->spare;
    words[0] = static_cast<int32>(kx::detail::ByteSwap<uInt32>(static_cast<uInt32>(r.goodWord ? elemDesc : elemDesc + 2)));
    words[1] = static_cast<int32>(kx::detail::ByteSwap<uInt32>(0x0000FFu));
    words[2] = static_cast<int32>(kx::detail::ByteSwap<uInt32>(0xFF0000u));
    const int32 strip = p->RectPart(ramp, kPartColorStrip, Rect{10, 45, 110, 55});
    Hdr(p->heap, strip).masterPart = 9;
    p->RectPart(ramp, kPartLoColorBox, Rect{110, 45, 115, 55});
    p->RectPart(ramp, kPartHiColorBox, Rect{5, 45, 10, 55});
    Legacy(ramp, kClassLinearScale, 0x8000000, 6);
    EXPECT_EQ(ConvertOldScale(p->heap, ramp, kPartScale, 0, 30, nullptr), 0x80);
    const int32 s = ObjFindPart(p->heap, ramp, kPartScale, 0);
    ASSERT_EQ(OHeapObjClass(p->heap, s), kClassScale);
    EXPECT_EQ(ObjFindPart(p->heap, s, kPartColorStrip, 0), strip);
    EXPECT_EQ(ObjFindPart(p->heap, ramp, kPartColorStrip, 0), 0);
    EXPECT_NE(ObjFindPart(p->heap, s, kPartLoColorBox, 0), 0);
    EXPECT_EQ(Hdr(p->heap, s).masterPart, 9);
    EXPECT_EQ(Hdr(p->heap, s).flags & 0x60000, 0x60000);
    EXPECT_EQ(NewData().List, r.markers ? markers_ : nullptr) << r.goodWord;
    EXPECT_EQ(NewData().loColor, 0x0000FFu);
    EXPECT_EQ(NewData().hiColor, 0xFF0000u);
    EXPECT_EQ(words[0], 0);
    NewData().List = nullptr;
  }
}

}  // namespace
