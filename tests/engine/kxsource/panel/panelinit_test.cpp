// Making panel objects from the templates of the built main resource file:
// every template family parses, every class initialises from its
// templates, the precision limit, the label style rules, the default
// button, the standard control for a type, and disposal with its backups.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "draw/drawfixture.h"
#include "kxconpane.h"
#include "kxclasses.h"
#include "kximageref.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxpanelinit.h"
#include "kxsavescrp.h"
#include "kxsettings.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "png.h"
#include "tdbuild.h"

namespace {

using panelheap::Hdr;
using panelheap::Panel;
using panelheap::W;
using kx::panel::ClassOf;

// Environments are set up in the order they are registered and torn down in reverse, so the
// drawing environment stands before the type manager starts. Googletest owns and deletes both
// objects.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

constexpr int32 kDDOD = kx::FourCC("DDOD"), kSNUM = kx::FourCC("SNUM"), kLabl = kx::FourCC("Labl"),
                kCosm = kx::FourCC("Cosm"), kMCos = kx::FourCC("MCos"), kBCos = kx::FourCC("BCos"),
                kMLbl = kx::FourCC("MLbl"), kSLbl = kx::FourCC("SLbl"), kScal = kx::FourCC("Scal"),
                kTabl = kx::FourCC("Tabl"), kSLBX = kx::FourCC("SLBX"), kSLbO = kx::FourCC("SLbO"),
                kRefN = kx::FourCC("RefN"), kGraf = kx::FourCC("Graf");

// Gives the sides in the order top, left, bottom, right, so a failed comparison prints both
// rectangles as readable numbers instead of raw bytes.
std::string R(const Rect &r) {
  return std::to_string(r.top) + "," + std::to_string(r.left) + "," + std::to_string(r.bottom) + "," +
         std::to_string(r.right);
}

// Built-in images stand in as references of one image.
ImageID gGlyphImage = 0;
// Packs the negated index into the high half and the image id into the low half. For 272 the high
// half is 0xFEF0, so each index keeps its own field value although one image serves them all. The
// cast to unsigned comes before the shift so that no negative number is shifted.
int32 FakeGlyph(int32 index) { return static_cast<int32>((static_cast<uInt32>(-index) << 16) | gGlyphImage); }

class PanelInit : public panelfix::PanelFixture {
 protected:
  // The base must run first because it starts the image manager that the icon image needs. Its own
  // glyph hook is then replaced, and the glyph tables are set up again so that they follow the new
  // hook.
  void SetUp() override {
    PanelFixture::SetUp();
    rfn_ = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_;
    UHandle bits = AZNewHClr(128);
    ASSERT_EQ(INewIconImage(kIconImage, bits, &gGlyphImage), 0);
    ObjQueryHooks().glyphImage = FakeGlyph;
    // The panel colour that the tests later expect in the Front Panel's record and in the drawn
    // window. It has to be set before a TPanel runs its Init.
    Settings().key[4] = 0xB3B3B3;
    ASSERT_EQ(GlyphTablesSetup(1), 0);
    kx::SetDebugging(true);
    // A limit of 2 leaves code 10 as it is, so the type codes expected below are those of the
    // templates. A test that needs narrowing sets a lower limit itself.
    SetFloatPrecisionLimit(2);
  }
  // Settings, hooks and limits are globals that outlive a test, so they are put back here. The
  // base goes last because it closes the image and text managers.
  void TearDown() override {
      SetFloatPrecisionLimit(-1);
    SetRequestedNumType(0);
    Settings().key[89] = Settings().key[191] = 0;
    GlyphTablesSetup(0);
    ObjQueryHooks().glyphImage = nullptr;
    ObjEditHooks().undoBackupObj = nullptr;
    PanelInitHooks() = PanelInitNeighbours{};
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    // The resource chain's place is zeroed before the close, so it does not go on naming a closed
    // file.
    RCloseFile(rfn_);
    kx::SetDebugging(false);
    PanelFixture::TearDown();
  }
  // Searches failures of every kind raised since the base SetUp cleared them, by substring.
  // Asserts() counts assertions only, so a debug line found here need not change that count.
  static bool Logged(const char *text) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.text.find(text) != std::string::npos) return true;
    return false;
  }
  // A panel whose VI has a type table and whose Front Panel is made by its
  // Init (lists, key slots, colour).
  struct TPanel : Panel {
    // The VI gets its type table before the Front Panel's Init runs. Init answers the object
    // itself on success, hence the comparison with fp. EXPECT is used because ASSERT cannot return
    // from a constructor.
    TPanel() {
      EXPECT_EQ(TMNewVI(VI()), 0);
      EXPECT_EQ(FPOInitMethod(heap, fp, 0, 0, 0), fp);
    }
    // This body runs before the base destructor, so the type table goes while the base's heap and
    // VI members still exist.
    ~TPanel() { TMDisposeVI(VI()); }
  };
  // The object must be a data display object, since typeDesc is read from that record. An object
  // without a type descriptor gives -1, which no real code in these tests uses.
  static int32 Code(OHeap heap, int32 obj) {
    ConstTDPtr td = TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc);
    return td ? TDCode(td) : -1;
  }
  // Keeps the order of the parts list, so comparisons check order as well as content. An object
  // without a parts list gives an empty vector, the same as one whose list is empty.
  static std::vector<int32> PartIds(OHeap heap, int32 obj) {
    std::vector<int32> ids;
    const int32 list = kx::ObjPartsList(heap, obj);
    for (int32 i = 0, n = list ? ObjListCount(heap, list) : 0; i < n; ++i)
      ids.push_back(Hdr(heap, ObjListEntry(heap, list, i)).partID);
    return ids;
  }
  // The text is counted, not zero terminated, so the length comes from cnt. A missing handle and
  // an empty text both give an empty string and cannot be told apart here.
  static std::string Text(OHeap heap, int32 label) {
    LStrHandle t = TGetText(reinterpret_cast<TRec>(W(heap, label, kLabelText)));
    return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)) : "";
  }
  // Point holds the vertical coordinate first, so the default places an object at top 100, left
  // 50. The answer is the object's offset in the heap, or 0 when it could not be made.
  static int32 Make(TPanel &p, int32 cls, int32 tmpl, Point where = Point{100, 50}) {
    return NewInitObj(p.heap, cls, where, tmpl);
  }
  ResFileRefNum rfn_ = 0;
};

TEST_F(PanelInit, EveryTemplateTheControlsNameExistsAndFitsItsFormat) {
  std::map<int32, std::vector<int32>> families = {
      {kDDOD, {3000, 5000, 2005, 5005, 5006, 3014, 2008, 5001, 2090, 3023, 2905, 2120, 3200, 5002, 2007, 3203, 5003,
               2009, 3508, 3150, 3302, 5004, 2006, 3123, 3130, 3300, 2070, 3400, 2071, 3401, 3408, 3402, 3405, 3406,
               3407, 3409, 3410, 3412, 3413, 3414}},
      {kSNUM, {3000, 5000, 2005, 5005, 5006, 3014, 2008, 5001, 2090, 3023, 2905, 2120}},
      {kLabl, {10, 3000, 13000, 3200, 13200, 3600}},
      {kCosm, {20, 3000, 3300, 13300, 23300, 2070, 12070, 22070, 3400, 13400}},
      {kMCos, {3130}},
      {kBCos, {3920}},
      {kMLbl, {3900}},
      {kSLbl, {3910}},
      {kScal, {3500}},
      {kTabl, {3600}},
      {kSLBX, {3700}},
      {kSLbO, {3302}},
      {kRefN, {3402, 3408, 3414}},
      {kGraf, {3800}},
  };
  for (const auto &[type, ids] : families)
    for (int32 id : ids) {
      UPtr d = ScriptGetRsrc(type, id);
      // ASSERT rather than EXPECT, because the next calls use the record and a null one would end
      // the whole program instead of this test.
      ASSERT_NE(d, nullptr) << std::string(reinterpret_cast<const char *>(&type), 4) << " " << id;
      EXPECT_EQ(ScriptRecordStandardize(type, d, ScriptRsrcSize(d), 0), 0) << id;
      ScriptReleaseRsrc(d);
    }
  // Every style slot names a control family.
  for (int32 style = 0; style < 3; ++style)
    for (int32 slot = 0; slot < 15; ++slot)
      if (const int32 t = StdCtrlTemplate(style, slot)) {
        UPtr d = ScriptGetRsrc(kDDOD, t);
        EXPECT_NE(d, nullptr) << t;
        if (d) ScriptReleaseRsrc(d);
      }
  uInt8 s[256];
  for (int32 i = 1; i <= 3; ++i) EXPECT_EQ(GetMainResString(11200, i, s), 0);
}

TEST_F(PanelInit, EveryClassInitialisesFromItsTemplates) {
  struct Case {
    int32 cls, tmpl;
    std::vector<int32> parts;
    int32 code;  // -1: no type; an enumeration shows its integer code
  };
  const Case cases[] = {
      {kClassNumeric, 3000, {16, 10, 9}, 10},  {kClassNumeric, 5006, {16, 10, 9}, 13},
      {kClassRing, 3023, {16, 10, 9}, 5},     {kClassColorBox, 2905, {16, 10, 9}, 7},
      {kClassString, 3200, {16, 11, 9}, 0x30}, {kClassPath, 3203, {16, 11, 9}, 0x32},
      {kClassPicture, 3508, {16, 11, 9}, 0x33}, {kClassBoolean, 3123, {16, 11, 9}, 0x21},
      {kClassTag, 3302, {16, 11, 9}, 0x37},    {kClassArray, 3300, {16, 30, 28, 9}, 0x40},
      {kClassCluster, 3400, {16, 28, 9}, 0x50}, {kClassRefNum, 3402, {16, 9}, 0x70},
      {kClassOleVariant, 3150, {16, 11, 9}, 0x84}, {kClassScale, 3500, {}, -1},
      {kClassGraphChart, 3800, {16, 9}, 0x40},
  };
  // Each case has a panel of its own, so key slots, types and objects left by one class cannot
  // influence the next.
  for (const Case &c : cases) {
    TPanel p;
    const int32 obj = Make(p, c.cls, c.tmpl);
    ASSERT_NE(obj, 0) << c.cls << " " << c.tmpl;
    EXPECT_EQ(PartIds(p.heap, obj), c.parts) << c.tmpl;
    if (c.code >= 0) {
      EXPECT_EQ(Code(p.heap, obj), c.code) << c.tmpl;
    }
    // The link must hold both ways: the object finds the part by its id, and the part names the
    // object as its owner.
    for (int32 id : c.parts) EXPECT_EQ(Hdr(p.heap, ObjFindPart(p.heap, obj, id, 0)).owner, obj);
  }
  TPanel p;
  // The parts are placed relative to the point: the numeric's frame, and
  // its label just above it.
  const int32 num = Make(p, kClassNumeric, 3000);
  // The frame begins one pixel above and to the left of the point 100,50. The label's bottom, 99,
  // is the frame's top, so the two touch without overlapping.
  EXPECT_EQ(R(Hdr(p.heap, ObjFindPart(p.heap, num, kPartFrame, 0)).bounds), R(Rect{99, 49, 119, 121}));
  EXPECT_EQ(R(Hdr(p.heap, ObjFindPart(p.heap, num, kPartLabel, 0)).bounds), R(Rect{83, 50, 99, 130}));
  // The control's bounds enclose those of its parts: top 83 and right 130 come from the label,
  // left 49 and bottom 119 from the frame.
  EXPECT_EQ(R(Hdr(p.heap, num).bounds), R(Rect{83, 49, 119, 130}));
  EXPECT_EQ(Text(p.heap, ObjFindPart(p.heap, num, kPartLabel, 0)), "Numeric");
  // A cluster's lists; a handle-like control's square on the point.
  const int32 cluster = Make(p, kClassCluster, 3400);
  EXPECT_TRUE(ObjListIsValid(p.heap, W(p.heap, cluster, kClusterDdoList)));
  EXPECT_TRUE(ObjListIsValid(p.heap, W(p.heap, cluster, kClusterZPlaneList)));
  // The square is centred on the point, four pixels to each side: 100 - 4 = 96 and 100 + 4 = 104
  // vertically, 46 and 54 horizontally.
  EXPECT_EQ(R(Hdr(p.heap, Make(p, kClassOleVariant, 3150)).bounds), R(Rect{96, 46, 104, 54}));
  // Decorations and labels.
  const int32 box = Make(p, kClassCosmetic, 20);
  EXPECT_EQ(R(Hdr(p.heap, box).bounds), R(Rect{100, 50, 140, 130}));
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, box, kCosmBgColor)), 0xDDDDDDu);
  EXPECT_EQ(Text(p.heap, Make(p, kClassLabel, 10)), "Label");
  const int32 multi = Make(p, kClassMultiLabel, 3900);
  EXPECT_EQ(Text(p.heap, multi), "first");
  EXPECT_EQ(W(p.heap, multi, kMLabelIndex), 0);
  const int32 big = Make(p, kClassBigMultiCosmetic, 3920);
  EXPECT_EQ(*reinterpret_cast<int16 *>(*p.heap + big + kBigMultiCount), 2);
  EXPECT_EQ(R(Hdr(p.heap, big).bounds), R(Rect{100, 50, 116, 66}));
  // A graph's legend label, grid colours and type.
  const int32 graph = Make(p, kClassGraphChart, 3800);
  const auto *g = kx::ObjRec<GraphRec>(p.heap, graph);
  EXPECT_EQ(Text(p.heap, g->legendLbl), "Plot 0");
  EXPECT_EQ(Hdr(p.heap, g->legendLbl).owner, graph);
  EXPECT_EQ(g->textDivider, 80);
  EXPECT_EQ(g->graphType, 3);
  EXPECT_EQ(g->xGridColor, 0x808080u);
  // Static, so that the lambda can reach it without a capture. The clear matters when the test is
  // repeated in one process.
  static std::vector<int32> freed;
  freed.clear();
  // The hook takes the place of the disposal itself, so after noting the object it must still free
  // it from the heap.
  ObjEditHooks().undoDisposeObj = [](OHeap heap, int32 obj) {
    freed.push_back(obj);
    DisposeOHeapObj(heap, obj);
    return MgErr{mgNoErr};
  };
  // Copied out before the disposal, because g points into the record that is about to be freed.
  const int32 legend = g->legendLbl;
  EXPECT_EQ(DisposeAndFree(p.heap, graph), 0);
  ObjEditHooks().undoDisposeObj = nullptr;
  EXPECT_NE(std::find(freed.begin(), freed.end(), legend), freed.end()) << "the legend label goes with its graph";
  // The Front Panel's Init.
  EXPECT_EQ(ObjListCount(p.heap, W(p.heap, p.fp, kFPKeyMappingList)), kKeySlotCount);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, p.fp, kFPBgColor)), 0xB3B3B3u);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(PanelInit, BadTemplatesGiveZeroWithADebugLine) {
  TPanel p;
  // Template 4444 is in none of the families, so the parts list cannot be read. The make answers 0
  // and leaves a debug line instead of stopping.
  EXPECT_EQ(Make(p, kClassNumeric, 4444), 0);
  EXPECT_TRUE(Logged("Grouper doesn't have a partsList"));
  EXPECT_EQ(Make(p, kClassScale, 4444), 0);
  EXPECT_TRUE(Logged("Scale doesn't have a partsList"));
  // A template naming a class the table does not have.
  EXPECT_EQ(Make(p, kClassString, 3910), 0);
  // Variants are refused.
  EXPECT_EQ(Make(p, kClassVariant, 3400), 0);
  // Four makes have failed but only one assertion is counted. A caller must therefore test the
  // answer for 0 and cannot rely on an assertion being raised.
  EXPECT_EQ(panelfix::Asserts(), 1);
}

TEST_F(PanelInit, ThePrecisionLimitNarrowsFloatsOnly) {
  struct Case {
    int32 limit, requested, code;
  };
  // Codes 9 to 11 and 12 to 14 are two runs of rising precision, and the limit picks the highest
  // place allowed in a run: 11 becomes 9 under limit 0 and 10 under limit 1, while 13 becomes 12
  // under limit 0. Codes 3 and 8 lie outside the runs and stay. Requests of 26 and 22 end as 9 and
  // 6.
  const Case cases[] = {
      {0, 10, 9}, {1, 10, 10}, {2, 10, 10}, {0, 11, 9}, {1, 11, 10}, {0, 13, 12},
      {0, 26, 9}, {0, 3, 3}, {0, 8, 8}, {0, 22, 6},
  };
  for (const Case &c : cases) {
    TPanel p;
    SetFloatPrecisionLimit(c.limit);
    // The limit and the requested type are globals read while the object is made, so both are set
    // just before. The request is dropped right after, as 0 leaves the template's own type in
    // force.
    SetRequestedNumType(c.requested);
    const int32 num = Make(p, kClassNumeric, 5000);
    SetRequestedNumType(0);
    ASSERT_NE(num, 0);
    EXPECT_EQ(Code(p.heap, num), c.code) << c.limit << " " << c.requested;
  }
  // The second run under limit 1 stops at its second place, so 14 comes down by one to 13.
  EXPECT_EQ(LimitFloatPrecision(14, 1), 13);
  EXPECT_EQ(StdTypeIndexOfNumCode(21), 86);
  EXPECT_EQ(StdTypeIndexOfNumCode(26), 10);
  // A code without a standard type answers -1, so the result has to be checked before it is used
  // as an index.
  EXPECT_EQ(StdTypeIndexOfNumCode(31), -1);
  // The requested type brings its display format.
  TPanel p;
  // The limit is still 0 from the last case, but code 3 is not a float and passes unchanged.
  SetRequestedNumType(3);
  const int32 i32 = Make(p, kClassNumeric, 3000);
  EXPECT_EQ(*reinterpret_cast<int16 *>(*p.heap + i32 + kNumFormat), 64);
}

TEST_F(PanelInit, LabelsTakeTheStyleOnlyFromPositiveTemplatesAndFreeOrOwnedParts) {
  Settings().key[89] = 1;
  TPanel p;
  // An owned label of a positive template: transparent.
  const int32 num = Make(p, kClassNumeric, 3000);
  const int32 owned = ObjFindPart(p.heap, num, kPartLabel, 0);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, owned, kCosmBgColor)), kDColorTransparent);
  // A display part (id 10) keeps the template's colours.
  const int32 display = ObjFindPart(p.heap, num, kPartDigital, 0);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, display, kCosmBgColor)), 0xFFFFFFu);
  // The preference off: the template's colours.
  Settings().key[89] = 0;
  // The preference takes effect while a label is being made, so a new numeric is needed to see it
  // switched off.
  const int32 plain = ObjFindPart(p.heap, Make(p, kClassNumeric, 3000), kPartLabel, 0);
  EXPECT_EQ(static_cast<uInt32>(W(p.heap, plain, kCosmBgColor)), 0x1000000u);
  // The label text style is taken through the hook only for positive
  // templates.
  static int32 styleCalls = 0;
  // Static for the lambda below, which has no capture, and reset so that a repeated run counts
  // from zero.
  styleCalls = 0;
  PanelInitHooks().labelTextStyle = [](Bool32, FontID *font, DColor *colour, int32 *justify) {
    ++styleCalls;
    *font = TModifyFont(gAppFont, nullptr, 0, 0, 0, 0);
    *colour = 0x0000FF;
    *justify = 0x20;
  };
  const int32 styled = Make(p, kClassLabel, 10);
  EXPECT_EQ(styleCalls, 1);
  // The mask 0x30 picks the justification out of the text mode. Finding 0x20 there shows that the
  // hook's answer reached the text.
  EXPECT_EQ(TGetMode(reinterpret_cast<TRec>(W(p.heap, styled, kLabelText))) & 0x30, 0x20);
  // A template id below 1: neither the style nor transparency.
  Settings().key[89] = 1;
  // The hook is still installed and the preference is on again, so only the sign of the id keeps
  // the style away. The label itself is still made, and the call count stays at 1.
  const int32 own = Make(p, kClassLabel, -10);
  ASSERT_NE(own, 0);
  EXPECT_EQ(styleCalls, 1);
  EXPECT_EQ(TGetMode(reinterpret_cast<TRec>(W(p.heap, own, kLabelText))) & 0x30, 0);
  EXPECT_NE(static_cast<uInt32>(W(p.heap, own, kCosmBgColor)), kDColorTransparent);
  FontID font = 0;
  // The name is a length byte of 1 followed by the byte 9. It counts as a predefined font, hence
  // the answer 1, but not a valid one, so the application font is handed out with a debug line.
  EXPECT_EQ(GetPredefinedFont(reinterpret_cast<const uInt8 *>("\x01\x09"), &font), 1);
  EXPECT_EQ(font, gAppFont);
  TDisposeFont(font);
  EXPECT_TRUE(Logged("The predefined font is not valid, using gAppFont"));
  // A length byte of 8 and an ordinary name: not predefined, so the answer is 0 and the null font
  // pointer is accepted. The literal is split because the hex escape would otherwise swallow the
  // letters a to f.
  EXPECT_EQ(GetPredefinedFont(reinterpret_cast<const uInt8 *>("\x08" "abcdefgh"), nullptr), 0);
}

TEST_F(PanelInit, AButtonBecomesTheDefaultOnlyWhenKeySlotZeroIsFree) {
  TPanel p;
  const int32 keys = W(p.heap, p.fp, kFPKeyMappingList);
  const int32 first = Make(p, kClassBoolean, 3130);
  ASSERT_NE(first, 0);
  EXPECT_EQ(ObjListEntry(p.heap, keys, 0), first);
  const int32 second = Make(p, kClassBoolean, 3130);
  ASSERT_NE(second, 0);
  EXPECT_EQ(ObjListEntry(p.heap, keys, 0), first);
  // Another look never does.
  W(p.heap, keys, 4) = 0;
  // Slot 0 has just been emptied through the list's word at offset 4, so only the other template
  // keeps this Boolean from taking it.
  Make(p, kClassBoolean, 3123);
  EXPECT_EQ(ObjListEntry(p.heap, keys, 0), 0);
}

TEST_F(PanelInit, StandardControlsForTypes) {
  TPanel p;
  // A named double in style 2: template 3000, the exact type, the name just
  // above.
  tdtest::Bytes dbl = tdtest::TD("f64");
  tdtest::AddName(dbl, "Gain");
  // Under limit 0 a double made from a template would be narrowed to code 9. Code 10 below
  // therefore proves that the given type wins over the limit.
  SetFloatPrecisionLimit(0);
  const TypeID type = TMAddTypeDesc(p.heap, dbl.data());
  const int32 num = StdCtrlForType(p.heap, p.heap, type, nullptr, 0, kStyleModern);
  ASSERT_NE(num, 0);
  EXPECT_EQ(ClassOf(p.heap, num), kClassNumeric);
  EXPECT_EQ(Code(p.heap, num), 10) << "the given type, not the limited one";
  const int32 label = ObjFindPart(p.heap, num, kPartLabel, 0);
  EXPECT_EQ(Text(p.heap, label), "Gain");
  EXPECT_EQ(Hdr(p.heap, label).flags & kObjFlagHidden, 0);
  EXPECT_EQ(Hdr(p.heap, label).bounds.bottom, Hdr(p.heap, ObjFindPart(p.heap, num, kPartFrame, 0)).bounds.top);
  // Unnamed: the label hidden.
  const TypeID plain = TMAddTypeDesc(p.heap, tdtest::TD("s").data());
  const int32 str = StdCtrlForType(p.heap, p.heap, plain, nullptr, 0, kStyleDefault);
  ASSERT_NE(str, 0);
  EXPECT_EQ(ClassOf(p.heap, str), kClassString);
  // An unnamed type still gets its label part; it is found as usual and merely carries the hidden
  // flag.
  EXPECT_NE(Hdr(p.heap, ObjFindPart(p.heap, str, kPartLabel, 0)).flags & kObjFlagHidden, 0);
  // Clusters: elements stacked in the content part.
  const TypeID pair = TMAddTypeDesc(p.heap, tdtest::TD("{i32,b}").data());
  const int32 cluster = StdCtrlForType(p.heap, p.heap, pair, nullptr, 0, kStyleModern);
  ASSERT_NE(cluster, 0);
  const int32 elems = W(p.heap, cluster, kClusterDdoList);
  ASSERT_EQ(ObjListCount(p.heap, elems), 2);
  // The list keeps the order of the type's elements: the integer first, then the Boolean.
  const int32 a = ObjListEntry(p.heap, elems, 0), b = ObjListEntry(p.heap, elems, 1);
  EXPECT_EQ(ClassOf(p.heap, a), kClassNumeric);
  EXPECT_EQ(ClassOf(p.heap, b), kClassBoolean);
  // Vertical coordinates grow downwards, so the second element starts at or below the bottom of
  // the first.
  EXPECT_GE(Hdr(p.heap, b).bounds.top, Hdr(p.heap, a).bounds.bottom);
  // An empty cluster type: a cluster without elements.
  const TypeID none = TMAddStdType(p.heap, 18);
  const int32 empty = StdCtrlForType(p.heap, p.heap, none, nullptr, 0, kStyleModern);
  ASSERT_NE(empty, 0);
  EXPECT_EQ(ObjListCount(p.heap, W(p.heap, empty, kClusterDdoList)), 0);
  // Arrays hold the element's control.
  const TypeID arr = TMAddTypeDesc(p.heap, tdtest::TD("[1]i16").data());
  const int32 array = StdCtrlForType(p.heap, p.heap, arr, nullptr, 0, kStyleDiagram);
  ASSERT_NE(array, 0);
  // The array's own type is the array, so the element is checked through the control held in
  // kArrayDdo. Code 2 is the i16 of the notation.
  EXPECT_EQ(Code(p.heap, W(p.heap, array, kArrayDdo)), 2);
  // The OleVariant takes 3150 in every style.
  for (int32 style = 0; style < 3; ++style) EXPECT_EQ(StdCtrlTemplate(style, 14), 3150);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Template images and moves of procedural images.
std::vector<int32> gProcMessages;
Rect gProcMoved{}, gProcBefore{};
// A plain function without user data, so it reports through globals. The rectangles are copied
// during the call, because the request only points at the caller's. Its 0 comes back as the answer
// of OffsetProcImageRect.
int32 ProcHandler(int32 message, int32 *, ProcImageRequest *rq) {
  gProcMessages.push_back(message);
  if (message == kProcMsgMoved) {
    gProcMoved = *rq->rect;
    gProcBefore = *rq->otherRect;
  }
  return 0;
}

TEST_F(PanelInit, TemplateImagesAndProceduralMoves) {
  // A plain image: the rectangle moves, the answer is 53.
  Rect r{0, 0, 10, 20};
  // A nonzero answer is no failure here: it says that no procedure was involved, and the rectangle
  // has moved all the same, 5 down and 7 to the right.
  EXPECT_EQ(OffsetProcImageRect(&r, 0, Point{5, 7}), kNotProcImage);
  EXPECT_EQ(R(r), R(Rect{5, 7, 15, 27}));
  // A procedural image is told the new and the previous rectangle.
  ImageID proc = 0;
  ASSERT_EQ(INewProcImage(ProcHandler, 0, &proc), 0);
  // Emptied after the image is made, so that the log holds only what the move sends.
  gProcMessages.clear();
  // The field has a negative high half, 0xFFF0 or -16, and the image id in the low half. From
  // 5,7,15,27 the offset of -5 and 3 gives 0,10,10,30, and the handler sees both rectangles.
  EXPECT_EQ(OffsetProcImageRect(&r, static_cast<int32>(0xFFF00000u) | proc, Point{-5, 3}), 0);
  EXPECT_EQ(gProcMessages, std::vector<int32>{kProcMsgMoved});
  EXPECT_EQ(R(gProcMoved), R(Rect{0, 10, 10, 30}));
  EXPECT_EQ(R(gProcBefore), R(Rect{5, 7, 15, 27}));
  IRelease(proc);
  // A built-in image becomes the field; a missing resource image fails with
  // the field 0; an unknown kind is an assertion and no image.
  int32 field = 0;
  Rect where{0, 0, 16, 16};
  EXPECT_EQ(MakeTemplateImage(kTemplateImageBuiltIn, 272, &field, &where), 0);
  EXPECT_EQ(field, FakeGlyph(272));
  const int before = panelfix::Asserts();
  // The field still holds the built-in image from the call before, so finding 0 in it shows that a
  // failure overwrites it. The failed load must leave no reference entry behind either.
  EXPECT_NE(MakeTemplateImage(kTemplateImageResource, 31999, &field, &where), 0);
  EXPECT_EQ(field, 0);
  EXPECT_EQ(ImageRefEntries(), 0);
  // The answer is 0 although an assertion is raised, so the caller learns that there is no image
  // only from the field.
  EXPECT_EQ(MakeTemplateImage(7, 1, &field, &where), 0);
  EXPECT_EQ(field, 0);
  EXPECT_GT(panelfix::Asserts(), before);
  kx::ClearRaisedFailures();
}

// A pasted picture: decorations made from the clip image share it, and
// disposing them gives the references back.
TEST_F(PanelInit, DecorationsOfTheClipImageShareItUntilDisposed) {
  TPanel p;
  UHandle bits = AZNewHClr(128);
  ImageID pasted = 0;
  ASSERT_EQ(INewIconImage(kIconImage, bits, &pasted), 0);
  const Rect clip{0, 0, 32, 48};
  // The clip image is global and serves every template made from it until it is unset at the end
  // of the test.
  SetTemplateClipImage(pasted, &clip);
  const int32 a = Make(p, kClassCosmetic, 21, Point{10, 20}), b = Make(p, kClassCosmetic, 21);
  ASSERT_NE(a, 0);
  ASSERT_NE(b, 0);
  // The high half is 1 and the low half the image id, unlike the negative high halves of built-in
  // and procedural images.
  EXPECT_EQ(W(p.heap, a, kCosmImage), 0x10000 | pasted);
  // The size comes from the clip rectangle, 32 high and 48 wide, placed at 10,20: bottom 10 + 32 =
  // 42 and right 20 + 48 = 68.
  EXPECT_EQ(R(Hdr(p.heap, a).bounds), R(Rect{10, 20, 42, 68}));
  // One reference for each decoration; the clip setting itself adds none to the count.
  EXPECT_EQ(ImageRefCount(pasted), 2);
  EXPECT_EQ(DisposeAndFree(p.heap, a), 0);
  EXPECT_EQ(ImageRefCount(pasted), 1);
  EXPECT_EQ(DisposeAndFree(p.heap, b), 0);
  // The last decoration releases the image as well, so the test must not release it again. The
  // clip setting is cleared next because it still names that image.
  EXPECT_EQ(ImageRefEntries(), 0) << "released with the last reference";
  SetTemplateClipImage(0, nullptr);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// A panel of standard controls drawn into the window and kept as a PNG
// beside the test program.
TEST_F(PanelInit, APanelOfStandardControlsIsDrawnAndSavedAsAPicture) {
  TPanel p;
  p.SetWindow(window);
  struct Placed {
    const char *notation, *name;
    Point at;
  };
  const Placed placed[] = {{"f64", "Gain", {30, 20}}, {"b", "Run", {30, 120}}, {"s", "Name", {90, 20}},
                           {"{i32,b}", "Pair", {90, 120}}};
  std::vector<int32> controls;
  for (const Placed &c : placed) {
    tdtest::Bytes td = tdtest::TD(c.notation);
    tdtest::AddName(td, c.name);
    const int32 ctl = CreateCtrlForType(p.heap, p.fp, p.heap, TMAddTypeDesc(p.heap, td.data()), 0, kStyleModern);
    ASSERT_NE(ctl, 0) << c.notation;
    const Rect b = Hdr(p.heap, ctl).bounds;
    // Moves the control by the distance from its present corner to the wanted one, horizontal
    // first. With a corner at 83,49 and a target of 30,20 that is -29 across and -53 down. The
    // bounds include a label, so the corner may be the label's.
    OffsetPanelObj(p.heap, ctl, c.at.h - b.left, c.at.v - b.top);
    controls.push_back(ctl);
  }
  ObjSendDraw(p.heap, p.fp, nullptr, 0, kDrawNormal);
  const kxplat::Image img = Pixels();
  // The numeric's display is white inside its frame; the panel keeps its
  // colour between the controls.
  const Rect display = Hdr(p.heap, ObjFindPart(p.heap, controls[0], kPartDigital, 0)).bounds;
  EXPECT_EQ(img.At((display.left + display.right) / 2, (display.top + display.bottom) / 2) & 0xFFFFFF, 0xFFFFFFu);
  // Every control starts at row 30 or lower, so row 5 shows bare panel. The mask drops the top
  // byte, which is not part of the colour.
  EXPECT_EQ(img.At(195, 5) & 0xFFFFFF, 0xB3B3B3u);
  ASSERT_TRUE(kxplat::SaveWindowPng(WGetSystemWindow(window), "panel-stdctrls.png"));
  EXPECT_EQ(panelfix::Asserts(), 0);
}

// Backups recorded as copies of the objects' bytes, restored in reverse.
struct Backups {
  static std::vector<std::pair<int32, std::vector<uInt8>>> &Log() {
    static std::vector<std::pair<int32, std::vector<uInt8>>> log;
    return log;
  }
  static OHeap &Heap() {
    static OHeap heap = nullptr;
    return heap;
  }
  // Takes the bytes as they are now, so it has to be called before the object is changed. The
  // offset is kept as the place to write them back.
  static MgErr Record(OHeap heap, int32 obj) {
    const int32 size = GetOHeapObjSize(heap, obj);
    Log().push_back({obj, std::vector<uInt8>(*heap + obj, *heap + obj + size)});
    return mgNoErr;
  }
  // The newest copy goes back first. An object recorded as A and later as B gets B and then A,
  // ending in its oldest state. Nothing may have taken over the old offsets in between, because
  // the bytes are written there directly.
  static void Undo() {
    for (auto it = Log().rbegin(); it != Log().rend(); ++it)
      std::memcpy(*Heap() + it->first, it->second.data(), it->second.size());
    Log().clear();
  }
};

TEST_F(PanelInit, DisposalClearsKeySlotsAndTerminalsAndDisposesElementsOnce) {
  TPanel p;
  Backups::Log().clear();
  Backups::Heap() = p.heap;
  ObjEditHooks().undoBackupObj = Backups::Record;
  const int32 keys = W(p.heap, p.fp, kFPKeyMappingList);
  const int32 button = Make(p, kClassBoolean, 3130);
  ASSERT_EQ(ObjListEntry(p.heap, keys, 0), button);
  EXPECT_EQ(DisposeAndFree(p.heap, button), 0);
  EXPECT_EQ(ObjListEntry(p.heap, keys, 0), 0);
  // The binding can return only if the key list was recorded before its slot was cleared.
  Backups::Undo();
  EXPECT_EQ(ObjListEntry(p.heap, keys, 0), button) << "undo brings the binding back";
  ObjEditHooks().undoBackupObj = nullptr;

  // A controller assigned to terminal 3 of a pane of four unassigns it.
  const int32 pane = NewOHeapObj(p.heap, kCPHead + 4 * kCPTermSize, kClassConnectorPane);
  std::memset(*p.heap + pane, 0, kCPHead + 4 * kCPTermSize);
  (*p.heap)[pane + kCPCount] = 4;
  const int32 oldPane = W(p.heap, p.fp, kFPConPane);
  // Stands in for the panel's own pane, which is put back before this one is freed so that the
  // panel does not point at a freed object.
  W(p.heap, p.fp, kFPConPane) = pane;
  const int32 num = Make(p, kClassNumeric, 3000);
  const int32 dco = NewOHeapObj(p.heap, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
  std::memset(*p.heap + dco, 0, sizeof(FrontPanelDataControllerRec));
  ASSERT_EQ(FPDCOInitMethod(p.heap, dco, num, 0, 0), dco);
  EXPECT_EQ(Hdr(p.heap, num).owner, dco);
  // Both sides of the link are set by hand: the controller knows its terminal number and the
  // terminal's first word holds the controller. Terminals count from 0, so 3 is the last of the
  // four.
  kx::ObjRec<FrontPanelDataControllerRec>(p.heap, dco)->conNum = 3;
  W(p.heap, pane, kCPHead + 3 * kCPTermSize) = dco;
  EXPECT_EQ(DisposeAndFree(p.heap, dco), 0);
  EXPECT_EQ(W(p.heap, pane, kCPHead + 3 * kCPTermSize), 0);
  W(p.heap, p.fp, kFPConPane) = oldPane;
  DisposeOHeapObj(p.heap, pane);

  // A cluster's elements are disposed once, through its zPlaneList.
  static std::map<int32, int32> disposed;
  disposed.clear();
  const TypeID pair = TMAddTypeDesc(p.heap, tdtest::TD("{i32,i32}").data());
  const int32 cluster = StdCtrlForType(p.heap, p.heap, pair, nullptr, 0, kStyleModern);
  ASSERT_NE(cluster, 0);
  // The element offsets are read out now, because the list goes away with the cluster.
  const int32 elems = W(p.heap, cluster, kClusterDdoList);
  const int32 a = ObjListEntry(p.heap, elems, 0), b = ObjListEntry(p.heap, elems, 1);
  ObjEditHooks().undoDisposeObj = [](OHeap heap, int32 obj) {
    ++disposed[obj];
    DisposeOHeapObj(heap, obj);
    return MgErr{mgNoErr};
  };
  EXPECT_EQ(DisposeAndFree(p.heap, cluster), 0);
  ObjEditHooks().undoDisposeObj = nullptr;
  // The map gives 0 for an object that was not disposed, so a count of 1 rules out both a missed
  // element and one disposed twice.
  EXPECT_EQ(disposed[a], 1);
  EXPECT_EQ(disposed[b], 1);
  EXPECT_EQ(disposed[cluster], 1);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

}  // namespace
