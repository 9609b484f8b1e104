// Values reaching the screen: DisplayCtrlValue's closed-panel rule and
// prompt update, the DisplayVal methods read back from a recorded picture
// and the window's invalidated region, and the support routines the panel
// methods share as tables.
#include <cstring>
#include <string>
#include <vector>

#include "kxarrays.h"
#include "kxclasses.h"
#include "kxcode.h"
#include "kxctrlrecs.h"
#include "kxfpdata.h"
#include "kxobjslots.h"
#include "sbar.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxfpexec.h"
#include "kxrunctl.h"
#include "kxdevmgr.h"
#include "kxneighbours.h"
#include "kxpanel.h"
#include "kxscalemap.h"
#include "kxtextpart.h"
#include "kxtypemgr.h"
#include "mgnumbers.h"
#include "mgrect.h"
#include "panelfixture.h"
#include "mainchain.h"
#include "panelheap.h"
#include "tdbuild.h"
#include "winput.h"

namespace {

using panelfix::Op;
using panelfix::Record;
using panelfix::Same;
using panelheap::Hdr;
using panelheap::W;

// The initialiser registers the environment before any test runs, and the pointer only gives that
// call somewhere to stand. GoogleTest owns the object. It sets environments up in the order they
// were registered and tears them down in reverse, so within this file the drawing environment is
// up before the type environment below and outlives it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);
const auto *const kTypes = testing::AddGlobalTestEnvironment(new panelfix::TypesEnv);

// A panel whose VI has a type table.
class TPanel : public panelheap::Panel {
 public:
  // The base constructor has already made the heap and the VI, so the type table can be attached
  // here. It must exist before the first call of Type, which adds to it.
  TPanel() : Panel(Rect{0, 0, 150, 200}, 0xC0C0C0) { EXPECT_EQ(TMNewVI(VI()), 0); }
  ~TPanel();
  TPanel(const TPanel &) = delete;
  TPanel &operator=(const TPanel &) = delete;
  // Turns the short notation, such as "f64" or "{i32,i32}", into descriptor bytes and adds them to
  // this heap's type table. The answer is the id that objects store, not a pointer.
  TypeID Type(const char *notation) {
    tdtest::Bytes b = tdtest::TD(notation);
    return TMAddTypeDesc(heap, b.data());
  }
  // A control's display reads its value by this type, so the tests set it before showing anything
  // whose value has to be interpreted.
  void Typed(int32 ctl, const char *notation) { kx::ObjRec<DataDisplayObjectRec>(heap, ctl)->typeDesc = Type(notation); }
  // A multi-label showing strings by index.
  int32 MLabel(Rect r, std::vector<std::string> items, int32 cls = kClassMultiLabel) {
    // The item buffer built below is an int32 count followed by Pascal strings, each one length
    // byte and its characters. For {"off", "on"} that is 4 + 1 + 3 + 1 + 2 = 11 bytes, with a
    // count of 2. An item must fit a length byte, so 255 characters is the limit.
    int32 m = Label(r, "", cls);
    std::vector<uInt8> bytes(4);
    const int32 n = static_cast<int32>(items.size());
    std::memcpy(bytes.data(), &n, 4);
    for (const std::string &s : items) {
      bytes.push_back(static_cast<uInt8>(s.size()));
      bytes.insert(bytes.end(), s.begin(), s.end());
    }
    UHandle h = AZNewHandle(static_cast<int32>(bytes.size()));
    std::memcpy(*h, bytes.data(), bytes.size());
    // The label object stores the handle only as a plain heap word, so the panel keeps it here and
    // disposes of it in its destructor.
    handles_.push_back(h);
    W(heap, m, kMLabelBuf) = reinterpret_cast<int32>(h);
    // No item has index -1, so the label starts with none of its items selected and showing item 0
    // is already a change.
    W(heap, m, kMLabelIndex) = -1;
    return m;
  }
  // Makes a counted string with no terminating zero; its length is in cnt alone. The panel keeps
  // ownership, so the handle is good until the panel goes. A string control's value is the handle
  // itself, which is why tests pass the address of the returned variable to the display calls.
  LStrHandle Str(const char *s) {
    LStrHandle h = nullptr;
    EXPECT_EQ(LStrResize(&h, static_cast<int32>(std::strlen(s))), 0);
    std::memcpy((*h)->str, s, std::strlen(s));
    strings_.push_back(h);
    return h;
  }
  // Reads the characters out of the label's own text record, so it shows what the label has taken
  // even if nothing was drawn. A missing text handle and an empty text both answer "", and a test
  // that must tell them apart cannot use this.
  std::string Text(int32 label) {
    LStrHandle t = TGetText(reinterpret_cast<TRec>(W(heap, label, kLabelText)));
    return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)) : "";
  }

 private:
  std::vector<UHandle> handles_;
  std::vector<LStrHandle> strings_;
};
// This body runs before the base destructor, so the VI still exists when its type table is
// disposed of.
TPanel::~TPanel() {
  for (UHandle h : handles_) AZDisposeHandle(h);
  for (LStrHandle h : strings_) AZDisposeHandle(reinterpret_cast<UHandle>(h));
  TMDisposeVI(VI());
}

// Fixture for the tests that show values. It offers three ways to look at a result: recorded
// drawing operations, pixels of the window, and the window's update region. Each catches something
// the others miss: a greyed control, for instance, records no drawing but does leave an update
// region.
class Display : public panelfix::PanelFixture {
 protected:
  // The tracked object, the tracked value and the graph-kind hook are global and would carry over
  // into the next test. They are cleared before the base fixture takes down what it set up.
  void TearDown() override {
    SetTrackingObj(nullptr, 0, nullptr, nullptr, 1);
    SwapTrackingValue(0, nullptr, 1);
    ObjEditHooks().graphKind = nullptr;
    PanelFixture::TearDown();
  }
  // Calls the display routine directly and so passes by the checks DisplayCtrlValue makes first,
  // which lets a test show values on a panel without a window. The answer is a display result to
  // test against bits such as kDVInvalidated, not the error code DisplayCtrlValue gives.
  static int32 Shown(OHeap h, int32 dco, const void *oldV, const void *newV) {
    return PanelDisplayValNoBkup(h, dco, oldV, newV);
  }
  // Selecting a pen leaves no mark on the screen, so it is not counted; a log that holds only pen
  // changes counts as no drawing.
  static size_t Draws(const std::vector<Op> &log) {
    size_t n = 0;
    for (const Op &op : log)
      n += op.code != kx::draw::kPictSelectNormPen;
    return n;
  }
  // The window painted white, and the pixels of a rectangle that are not.
  void Blank() {
    // The rectangle is the size of TPanel's panel, 150 high and 200 wide, so the whole panel
    // starts white and whatever Ink counts afterwards was drawn after this call.
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
  }
  int Ink(const Rect &r) {
    // One picture of the window is taken and then scanned. The top byte of each pixel is masked
    // off, so only the colour decides, and the bottom and right edges are left out, as in drawing.
    kxplat::Image img = Pixels();
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += (img.At(x, y) & 0xFFFFFF) != 0xFFFFFF;
    return n;
  }
  kxplat::RECT Update() {
    // Gives the smallest rectangle around the update region. Passing FALSE asks for no background
    // erase, and the region stays pending, so a test clears it with ValidateRect before the next
    // measurement.
    kxplat::RECT u{};
    kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE);
    return u;
  }
};

// A numeric of f64 with its digital display.
struct NumCtl {
  int32 dco = 0, num = 0, digital = 0;
  // The digital display takes the top 16 pixels of the control: for {20, 30, 60, 120} the label is
  // {20, 30, 36, 120}. Its text starts as "0", so tests show values other than 0 and compare with
  // "0" to see whether a value was taken.
  NumCtl(TPanel &p, Rect r, int32 flags = 0) {
    num = p.Control(kClassNumeric, r, &dco, flags);
    p.Typed(num, "f64");
    digital = p.Part(num, p.Label(Rect{r.top, r.left, static_cast<int16>(r.top + 16), r.right}, "0"), kPartDigital);
  }
};

// The panel gets no window here, which makes it a closed one. Either the flag on the panel object
// or the VI's state bit alone is enough to have the value shown. DisplayCtrlValue answers 0 in all
// three rows, so a value passed over is not an error.
TEST_F(Display, AClosedPanelIsShownOnlyWhenItsHeapOrVIAsks) {
  struct Row {
    int32 panelFlags;
    uInt32 viState;
    bool shown;
  } rows[] = {{0, 0, false}, {0x1000000, 0, true}, {0, 0x8000, true}};
  for (const Row &row : rows) {
    TPanel p;
    int32 dco = 0;
    int32 str = p.Control(kClassString, Rect{10, 10, 30, 100}, &dco);
    p.Typed(str, "s");
    int32 text = p.Part(str, p.Label(Rect{10, 10, 30, 100}, "old"), kPartText);
    Hdr(p.heap, p.fp).flags |= row.panelFlags;
    p.Rec()->state |= row.viState;
    LStrHandle v = p.Str("new");
    EXPECT_EQ(DisplayCtrlValue(p.heap, dco, nullptr, &v), 0);
    EXPECT_EQ(p.Text(text), row.shown ? "new" : "old") << row.panelFlags << " " << row.viState;
  }
}

// Every class's display: an equal old value draws nothing; none redraws.
TEST_F(Display, EqualValuesDrawNothingAndNoOldValueRedrawsTheValueParts) {
  // Five classes share one panel, each with only the parts its display needs. The rows keep
  // pointers to the values, so the value variables must stay alive and unchanged until the loop
  // ends.
  TPanel p;
  float64 num = 2.5;
  NumCtl n(p, Rect{10, 10, 30, 80});
  uInt8 on = 1;
  int32 bdco = 0;
  int32 b = p.Control(kClassBoolean, Rect{40, 10, 60, 80}, &bdco);
  p.Typed(b, "b");
  p.Part(b, p.MLabel(Rect{40, 10, 60, 80}, {"off", "on"}), kPartBoolText);
  int32 ring = 1, rdco = 0;
  int32 r = p.Control(kClassRing, Rect{70, 10, 90, 80}, &rdco);
  p.Typed(r, "i32");
  p.Part(r, p.MLabel(Rect{70, 10, 90, 80}, {"a", "b", "c"}), kPartRingEntries);
  p.RectPart(r, kPartContent, Rect{70, 10, 90, 80});
  uInt32 colour = 0xFF0000;
  int32 cdco = 0;
  int32 cb = p.Control(kClassColorBox, Rect{100, 10, 120, 80}, &cdco);
  p.Typed(cb, "u32");
  p.RectPart(cb, 41, Rect{100, 10, 120, 80});
  LStrHandle s = p.Str("text");
  int32 sdco = 0;
  int32 str = p.Control(kClassString, Rect{10, 100, 30, 190}, &sdco);
  p.Typed(str, "s");
  p.Part(str, p.Label(Rect{10, 100, 30, 190}, ""), kPartText);
  struct Row {
    const char *what;
    int32 dco;
    const void *value;
  } rows[] = {{"numeric", n.dco, &num}, {"boolean", bdco, &on}, {"ring", rdco, &ring},
              {"colour box", cdco, &colour}, {"string", sdco, &s}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // The table holds data controllers, while the bounds belong to the display object, which is
    // reached through the controller's ddo.
    const Rect area = Hdr(p.heap, kx::ObjRec<FrontPanelDataControllerRec>(p.heap, row.dco)->ddo).bounds;
    Blank();
    EXPECT_EQ(Shown(p.heap, row.dco, nullptr, row.value), 0);
    EXPECT_GT(Ink(area), 0);
    // Without this second blanking the marks of the first display would still be there and be
    // counted against the second, which has to leave the area white.
    Blank();
    // The same pointer serves as old and new value, so the two are equal whatever the type, the
    // string's handle included.
    EXPECT_EQ(Shown(p.heap, row.dco, row.value, row.value), 0);
    EXPECT_EQ(Ink(area), 0);
  }
  EXPECT_EQ(p.Text(n.digital).empty(), false);
  EXPECT_EQ(panelfix::Asserts(), 0);
}

TEST_F(Display, AGreyedControlIsInvalidatedAndTheEngineYields) {
  TPanel p;
  p.SetWindow(window);
  // The bounds of this control return below as the expected corner of the update region, top 20
  // and left 30.
  NumCtl n(p, Rect{20, 30, 60, 120}, kPFlagGreyed);
  Pump();
  // Clears the whole update region once the pending paints have been pumped, so that what is found
  // later was added by the display call.
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  // Any value but 0 will do: the check further down that the register reads 0 after
  // DisplayCtrlValue proves something only if it did not start there.
  SetCDReg(50);
  float64 v = 7;
  auto log = Record([&] { EXPECT_EQ(Shown(p.heap, n.dco, nullptr, &v), kDVInvalidated); });
  EXPECT_EQ(Draws(log), 0u);
  EXPECT_EQ(p.Text(n.digital), p.Text(n.digital));  // the text is taken though not drawn
  EXPECT_NE(p.Text(n.digital), "0");
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  v = 8;
  // Shown answers kDVInvalidated for this control, but the outer call turns that into plain
  // success and sets the countdown register to 0, which is how the engine is made to yield so that
  // the paint can happen.
  EXPECT_EQ(DisplayCtrlValue(p.heap, n.dco, nullptr, &v), 0);
  EXPECT_EQ(GetCDReg(), 0);
  const kxplat::RECT u = Update();
  EXPECT_EQ(u.top, 20);
  EXPECT_EQ(u.left, 30);
  EXPECT_FALSE(DisplayFlags().invalInsteadOfDraw);  // restored by the method
  p.SetWindow(nullptr);
}

TEST_F(Display, HiddenControlsWaitForAnOffscreenDisplay) {
  TPanel p;
  NumCtl n(p, Rect{20, 30, 60, 120}, kPFlagHidden);
  float64 v = 3;
  // For a hidden control the call succeeds but takes nothing, so the label keeps its first "0".
  // The same value is taken once displayHidden is set, which shows that the flag and not the value
  // made the difference.
  EXPECT_EQ(Shown(p.heap, n.dco, nullptr, &v), 0);
  EXPECT_EQ(p.Text(n.digital), "0");
  DisplayFlags().displayHidden = true;
  Shown(p.heap, n.dco, nullptr, &v);
  EXPECT_NE(p.Text(n.digital), "0");
}

// A negative signed integer is clamped to item 0, but a negative float is out of range and gives
// 0xFFFF, as does a value too large for 16 bits such as 70000. An unsigned 65535 gives 0xFFFF as
// its own value, so the index alone cannot tell it from an item out of range.
TEST_F(Display, ARingShowsItemsBySignedClampOrRange) {
  const int32 minus5 = -5, big = 70000, two = 2;
  const float64 fminus5 = -5, ftwo = 2;
  const uInt16 u = 65535;
  struct Row {
    int32 type;
    const void *value;
    int32 item;
  } rows[] = {{kNumI32, &minus5, 0},    {kNumF64, &fminus5, 0xFFFF}, {kNumI32, &big, 0xFFFF},
              {kNumF64, &ftwo, 2},      {kNumI32, &two, 2},          {kNumU16, &u, 0xFFFF}};
  for (const Row &row : rows) EXPECT_EQ(RingItemIndex(row.type, row.value), row.item) << row.type;
  // Through the display: the item display shows item 0 for -5.
  TPanel p;
  int32 dco = 0;
  int32 r = p.Control(kClassRing, Rect{10, 10, 30, 80}, &dco);
  p.Typed(r, "i32");
  int32 items = p.Part(r, p.MLabel(Rect{10, 10, 30, 80}, {"zero", "one"}), kPartRingEntries);
  p.RectPart(r, kPartContent, Rect{10, 10, 30, 80});
  Shown(p.heap, dco, nullptr, &minus5);
  EXPECT_EQ(p.Text(items), "zero");
}

// The flag 0x100000 belongs to the control and the bit 0x1000000 to the value. With the flag, the
// value 0x1000000 is stored in the swatch as it is and draws the mark. Without it, the top byte is
// dropped, so 0x12345678 becomes 0x345678 and 0x1000000 becomes plain black.
TEST_F(Display, AColourBoxShowsTransparentOnlyWhenItOffersIt) {
  struct Row {
    int32 flags;
    uInt32 value, shown;
    bool mark;
  } rows[] = {{0, 0x1000000, 0x000000, false}, {0x100000, 0x1000000, 0x1000000, true},
              {0, 0x12345678, 0x345678, false}, {0x100000, 0x00FF00, 0x00FF00, false}};
  for (const Row &row : rows) {
    TPanel p;
    int32 dco = 0;
    int32 cb = p.Control(kClassColorBox, Rect{10, 10, 40, 60}, &dco, row.flags);
    p.Typed(cb, "u32");
    int32 swatch = p.RectPart(cb, 41, Rect{10, 10, 40, 60});
    auto log = Record([&] { Shown(p.heap, dco, nullptr, &row.value); });
    EXPECT_EQ(static_cast<uInt32>(W(p.heap, swatch, kCosmBgColor)), row.shown) << std::hex << row.value;
    // The transparent mark: white, then the black T.
    auto paints = panelfix::Paints(log);
    // The size is tested first because the next two conditions index into the list; the log of an
    // ordinary colour may hold fewer paints.
    const bool mark = paints.size() == 3 && paints[0].first == 0xFFFFFFu && paints[1].first == 0u;
    EXPECT_EQ(mark, row.mark) << std::hex << row.value;
  }
}

// Images 0 and 1 are the settled false and true. While the control is being tracked and has the
// 0x40000 flag, true shows image 2 and false image 3. The last three rows take away either the
// tracking or the flag and fall back to the settled pair.
TEST_F(Display, APressedBooleanShowsItsTransitionImages) {
  struct Row {
    int32 flags;
    bool tracked;
    uInt8 value;
    int16 image;
  } rows[] = {{0x40000, true, 1, 2}, {0x40000, true, 0, 3}, {0x40000, false, 1, 1},
              {0, true, 1, 1},       {0, true, 0, 0}};
  for (const Row &row : rows) {
    TPanel p;
    int32 dco = 0;
    int32 b = p.Control(kClassBoolean, Rect{10, 10, 30, 60}, &dco, row.flags);
    p.Typed(b, "b");
    // Room for four images after the record.
    int32 button = NewOHeapObj(p.heap, kBigMultiEntries + 4 * 4, kClassMultiCosmetic);
    Hdr(p.heap, button).bounds = Rect{10, 10, 30, 60};
    p.Part(b, button, 21);
    kx::ObjRec<MultiCosmeticRec>(p.heap, button)->count = 4;
    // Starting from -1 makes image 0 a real result; from 0, a display that did nothing would pass
    // the row that expects image 0.
    kx::ObjRec<MultiCosmeticRec>(p.heap, button)->current = -1;
    // An untracked row passes nulls, which clears the tracking the row before may have set, since
    // the state is global.
    SetTrackingObj(row.tracked ? p.heap : nullptr, row.tracked ? b : 0, nullptr, nullptr, 1);
    SwapTrackingValue(row.tracked ? 1 : 0, nullptr, 1);
    Shown(p.heap, dco, nullptr, &row.value);
    EXPECT_EQ(kx::ObjRec<MultiCosmeticRec>(p.heap, button)->current, row.image)
        << row.flags << " " << row.tracked << " " << int(row.value);
  }
}

// The array's data: {count, pad, f64 elements}; the cell the element stands
// in picks its element.
UPtr CellElt(OHeap heap, int32 array, UHandle data, int32) {
  // Stands in for the engine's element lookup. The array display moves its single element object
  // from cell to cell, and oRC says which cell it is in.
  const Point orc = kx::ObjRec<ArrayRec>(heap, array)->oRC;
  // nRC holds the last row and column, not counts, hence the 1 added. For {1, 2} there are 3
  // columns, so cell {1, 1} is index 1 * 3 + 1 = 4, and its number lies at byte 8 + 8 * 4 = 40.
  const int32 cols = kx::ObjRec<ArrayRec>(heap, array)->nRC.h + 1;
  const int32 index = orc.v * cols + orc.h;
  int32 n = 0;
  std::memcpy(&n, *data, 4);
  // A null answer means the cell has no element; these are the cells the array test expects to see
  // greyed.
  return index < n ? *data + 8 + 8 * index : nullptr;
}

// Makes the block CellElt reads: the count in the first 4 bytes, 4 bytes of padding left at zero
// by the clearing allocation, then the numbers from byte 8. An empty list still gives a valid
// block of 8 bytes with count 0. The caller disposes of the handle.
UHandle Floats(std::initializer_list<float64> v) {
  UHandle h = AZNewHClr(static_cast<int32>(8 + 8 * v.size()));
  const int32 n = static_cast<int32>(v.size());
  std::memcpy(*h, &n, 4);
  int32 i = 0;
  for (float64 x : v) std::memcpy(*h + 8 + 8 * i++, &x, 8);
  return h;
}

// With no old value every cell past the data is greyed, cells 3, 4 and 5 for three elements. With
// an old value of four elements only cell 3 is greyed, because cells 4 and 5 were already past the
// old data.
TEST_F(Display, AnArrayShowsItsElementsAndGreysTheCellsPastTheData) {
  ObjDataHooks().arrayEltPtr = CellElt;
  struct Row {
    const char *what;
    std::initializer_list<float64> before, now;
    bool withOld;
    std::vector<int32> greyCells;  // cell indexes greyed
  } rows[] = {{"3 elements in 2 x 3", {}, {1, 2, 3}, false, {3, 4, 5}},
              {"shrunk from 4 to 3", {1, 2, 3, 4}, {1, 2, 3}, true, {3}}};
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    TPanel p;
    int32 dco = 0;
    int32 a = p.Control(kClassArray, Rect{10, 10, 60, 130}, &dco);
    p.RectPart(a, kPartContent, Rect{10, 10, 50, 130}, 0xFFFFFF);
    // The point holds the last row and column, so {1, 2} makes two rows of three cells, each 20
    // high and 40 wide like the element's rectangle.
    int32 elem = p.Array(a, kClassNumeric, Rect{10, 10, 30, 50}, Point{1, 2});
    p.Typed(elem, "f64");
    p.Part(elem, p.Label(Rect{10, 10, 30, 50}, ""), kPartDigital);
    UHandle was = Floats(row.before), now = Floats(row.now);
    auto log = Record([&] { Shown(p.heap, dco, row.withOld ? &was : nullptr, &now); });
    std::vector<Rect> greys;
    for (const Op &op : log)
      if (op.code == kx::draw::kPictGrayOutRect) greys.push_back(op.r);
    ASSERT_EQ(greys.size(), row.greyCells.size());
    for (size_t i = 0; i < greys.size(); ++i) {
      const int32 cell = row.greyCells[i];
      // Cells are numbered row by row. Cell 4 is row 4 / 3 = 1 and column 4 % 3 = 1, which gives
      // the rectangle {30, 50, 50, 90}.
      const Rect want{static_cast<int16>(10 + 20 * (cell / 3)), static_cast<int16>(10 + 40 * (cell % 3)),
                      static_cast<int16>(30 + 20 * (cell / 3)), static_cast<int16>(50 + 40 * (cell % 3))};
      EXPECT_TRUE(Same(greys[i], want)) << cell;
    }
    // The element is back in its own cell, and the switches as they were.
    EXPECT_TRUE(Same(Hdr(p.heap, elem).bounds, (Rect{10, 10, 30, 50})));
    EXPECT_FALSE(DisplayFlags().forceDisplay);
    AZDisposeHandle(was);
    AZDisposeHandle(now);
  }
}

// Counts calls of the drawGraphPlots hook. It is at file level because hooks are plain function
// pointers, and a lambda that becomes one cannot capture a local. Each test that uses it sets it
// to 0 before the calls it counts.
int gPlots = 0;
// The element's digital display moves with it from cell to cell: each
// cell shows its own number where it stands (the text once stayed in the
// first cell and every number was drawn there).
TEST_F(Display, AnArrayDrawsEachCellsTextInItsCell) {
  ObjDataHooks().arrayEltPtr = CellElt;
  TPanel p;
  p.SetWindow(window);
  int32 dco = 0;
  int32 a = p.Control(kClassArray, Rect{10, 10, 60, 130}, &dco);
  p.RectPart(a, kPartContent, Rect{10, 10, 50, 130}, 0xFFFFFF);
  int32 elem = p.Array(a, kClassNumeric, Rect{10, 10, 30, 50}, Point{1, 2});
  p.Typed(elem, "f64");
  int32 digital = p.Part(elem, p.Label(Rect{10, 10, 30, 50}, ""), kPartDigital);
  // Six numbers fill all six cells, so none is greyed, and as the content part is painted white,
  // ink in a cell has to come from that cell's own display.
  UHandle now = Floats({7, 8, 9, 10, 11, 12});
  Blank();
  Shown(p.heap, dco, nullptr, &now);
  for (int32 cell = 0; cell < 6; ++cell) {
    const Rect r{static_cast<int16>(10 + 20 * (cell / 3)), static_cast<int16>(10 + 40 * (cell % 3)),
                 static_cast<int16>(30 + 20 * (cell / 3)), static_cast<int16>(50 + 40 * (cell % 3))};
    EXPECT_GT(Ink(r), 0) << cell;
  }
  // The text record is back with the element in its own cell.
  Rect view{};
  TGetRect(reinterpret_cast<TRec>(W(p.heap, digital, kLabelText)), &view, nullptr);
  EXPECT_TRUE(Same(view, Hdr(p.heap, digital).bounds));
  AZDisposeHandle(now);
  p.SetWindow(nullptr);
}

// A strip chart's scroll bar follows its x scale and history: shown from
// the state before the points were drawn to the state after, it ends as
// the bar drawn whole for the new state; overlapped, it is invalidated.
struct ChartSetup {
  // The scale's data follows the data space header at the next multiple of 8: a header of 100
  // bytes would give (100 + 7) & ~7 = 104. The history comes 128 bytes after it.
  static constexpr int32 kScaleAt = (static_cast<int32>(sizeof(DataSpace)) + 7) & ~7, kHistoryAt = kScaleAt + 128;
  int32 dco = 0, chart = 0, bar = 0;
  UHandle buffer = nullptr;
  DataSpace *ds = nullptr;
  // Builds a chart with a content part, an x scale and a scroll bar, and lays their data out in
  // the panel's data block. ds keeps the address behind the data handle and the destructor uses it
  // again, so the block must not move while this object lives.
  ChartSetup(TPanel &p, int32 capacity) : ds(reinterpret_cast<DataSpace *>(*p.Data())) {
    ExecAttachFPHeap(ds, reinterpret_cast<UHandle>(p.heap), 0);
    chart = p.Control(kClassGraphChart, Rect{10, 10, 100, 190}, &dco);
    p.RectPart(chart, kPartContent, Rect{10, 10, 70, 190});
    const int32 scale = p.Part(chart, p.Make(kClassScale, Rect{70, 10, 80, 190}), 18);
    // Must be the same offset Scale() reads from, as the test changes the scale through that
    // accessor and the engine finds it through this field.
    kx::ObjRec<ScaleRec>(p.heap, scale)->dsOffset = kScaleAt;
    bar = p.RectPart(chart, kPartChartScrollBar, Rect{82, 10, 98, 190});
    // The chart's own datum elsewhere, its history at its histDSOffset.
    W(p.heap, chart, kGraphDsOffset) = kHistoryAt - 64;
    kx::ObjRec<GraphRec>(p.heap, chart)->histDSOffset = kHistoryAt;
    // The buffer begins with its capacity and has 8 bytes for each point. The history only refers
    // to it; this object disposes of it.
    buffer = AZNewHClr(4 + 8 * capacity);
    std::memcpy(*buffer, &capacity, 4);
    History(p)->buffer = buffer;
  }
  // The heap is detached from the data space first. Declared after the panel in a test, this
  // object is destroyed before it, so the panel's data is still there.
  ~ChartSetup() {
    ExecAttachFPHeap(ds, nullptr, 0);
    AZDisposeHandle(buffer);
  }
  ChartSetup(const ChartSetup &) = delete;
  ChartSetup &operator=(const ChartSetup &) = delete;
  // Works the address out afresh from the handle at each call, as does History, so neither keeps a
  // pointer into the block.
  static ScaleData *Scale(TPanel &p) { return reinterpret_cast<ScaleData *>(*p.Data() + kScaleAt); }
  static StripChartHistory *History(TPanel &p) {
    return reinterpret_cast<StripChartHistory *>(*p.Data() + kHistoryAt);
  }
};
// The chart hooks cannot capture the test's panel, so they reach it through this pointer. It must
// be set before the first display and cleared after the hooks are removed.
TPanel *gChartPanel = nullptr;

TEST_F(Display, AChartsScrollBarFollowsItsScaleAndHistory) {
  ObjEditHooks().graphKind = [](OHeap, int32) { return int32{101}; };
  TPanel p;
  p.SetWindow(window);
  ChartSetup c(p, 500);
  gChartPanel = &p;
  // The history read brings 600 points over the scale 100..199; drawing
  // them moves the chart on to 650 points and the scale to 300..399.
  ChartSetup::Scale(p)->dMin = 0;
  ChartSetup::Scale(p)->dMax = 99;
  PanelHooks().readChartHistory = [](OHeap, int32, const void *) {
    ChartSetup::History(*gChartPanel)->total = 600;
    ChartSetup::Scale(*gChartPanel)->dMin = 100;
    ChartSetup::Scale(*gChartPanel)->dMax = 199;
  };
  PanelHooks().drawGraphPlots = [](OHeap, int32, const void *) {
    ChartSetup::History(*gChartPanel)->total = 650;
    ChartSetup::Scale(*gChartPanel)->dMin = 300.4;
    ChartSetup::Scale(*gChartPanel)->dMax = 399.4;
  };
  ChartScrollState st{};
  ASSERT_TRUE(ChartScrollStateOf(p.heap, c.chart, &st));
  // At the start the scale runs from 0 to 99, which makes 99 - 0 + 1 = 100 visible points. The
  // history has no points yet, so nothing has been lost at the front and the total is the capacity
  // of 500.
  EXPECT_EQ(st.value, 0);
  EXPECT_EQ(st.visible, 100);
  EXPECT_EQ(st.total, 500);
  const Rect bar = Hdr(p.heap, c.bar).bounds;
  // The bar as it stood before: 600 points, 100 of them gone, at 100.
  Blank();
  DrawSBar(&bar, 100 - 100, 100, 500, nullptr, nullptr, 0);
  float64 v = 0;
  EXPECT_EQ(Shown(p.heap, c.dco, nullptr, &v) & kDVInvalidated, 0);
  ASSERT_TRUE(ChartScrollStateOf(p.heap, c.chart, &st));
  // With 650 points and room for 500, the first 150 are gone. The scale's start of 300.4 counts as
  // 300, so the bar stands at 300 - 150 = 150.
  EXPECT_EQ(st.value, 300 - 150);
  kxplat::Image updated = Pixels();
  Blank();
  DrawSBar(&bar, st.value, st.visible, st.total, nullptr, nullptr, 0);
  kxplat::Image whole = Pixels();
  int differ = 0, ink = 0;
  for (int y = bar.top; y < bar.bottom; ++y)
    for (int x = bar.left; x < bar.right; ++x) {
      differ += updated.At(x, y) != whole.At(x, y);
      ink += (whole.At(x, y) & 0xFFFFFF) != 0xFFFFFF;
    }
  EXPECT_EQ(differ, 0);
  // Two blank pictures would also be equal, so the bar drawn whole has to have left some ink for
  // the comparison to mean anything.
  EXPECT_GT(ink, 0);
  // The whole chart drawn shows the same bar.
  Blank();
  ObjSendDraw(p.heap, c.chart, nullptr, 0, kDrawNormal);
  kxplat::Image drawn = Pixels();
  differ = 0;
  for (int y = bar.top; y < bar.bottom; ++y)
    for (int x = bar.left; x < bar.right; ++x) differ += drawn.At(x, y) != whole.At(x, y);
  EXPECT_EQ(differ, 0);
  // Overlapped, the bar is invalidated instead.
  Hdr(p.heap, c.bar).flags |= kPFlagOverlap;
  EXPECT_NE(Shown(p.heap, c.dco, nullptr, &v) & kDVInvalidated, 0);
  // The hooks are removed before the pointer they follow is cleared, so no later display can call
  // them with a null panel.
  PanelHooks().readChartHistory = nullptr;
  PanelHooks().drawGraphPlots = nullptr;
  gChartPanel = nullptr;
  EXPECT_EQ(panelfix::Asserts(), 0);
  p.SetWindow(nullptr);
}

// An unchanged value that its control would not show leaves the drawing
// port alone; a control in "suspend" range mode or a chart still gets it.
TEST_F(Display, UnchangedValuesSkipThePortUnlessTheControlMustSeeThem) {
  // Passing the same pointer as old and new value makes it unchanged for each control. The numeric
  // then leaves its area white, while the chart still calls the plot hook once.
  PanelHooks().drawGraphPlots = [](OHeap, int32, const void *) { ++gPlots; };
  ObjEditHooks().graphKind = [](OHeap, int32) { return int32{101}; };
  TPanel p;
  p.SetWindow(window);
  NumCtl n(p, Rect{10, 10, 30, 80});
  int32 gdco = 0;
  int32 g = p.Control(kClassGraphChart, Rect{40, 10, 80, 150}, &gdco);
  p.Typed(g, "f64");
  p.RectPart(g, kPartContent, Rect{40, 10, 80, 150});
  float64 v = 3;
  gPlots = 0;
  Blank();
  EXPECT_EQ(DisplayCtrlValue(p.heap, n.dco, &v, &v), 0);
  EXPECT_EQ(Ink(Hdr(p.heap, n.num).bounds), 0);
  EXPECT_EQ(DisplayCtrlValue(p.heap, gdco, &v, &v), 0);
  EXPECT_EQ(gPlots, 1) << "a chart is shown whatever its old value";
  // Suspend range mode: the range display still runs.
  static int gRanges = 0;
  // The counter is static so that the hook can use it without a capture, and being static it has
  // to be set to 0 by hand if the test is run again.
  gRanges = 0;
  PanelHooks().checkAndShowRange = [](OHeap, int32, const void *) {
    ++gRanges;
    return int32{0};
  };
  // The range hook must now run exactly once with the same unchanged value that was skipped above,
  // so only this mode bit can have brought it in.
  kx::ObjRec<DataDisplayObjectRec>(p.heap, n.num)->dsw = 0x100;
  EXPECT_EQ(DisplayCtrlValue(p.heap, n.dco, &v, &v), 0);
  EXPECT_EQ(gRanges, 1);
  PanelHooks().drawGraphPlots = nullptr;
  PanelHooks().checkAndShowRange = nullptr;
  p.SetWindow(nullptr);
}

TEST_F(Display, AClusterDrawsEachElementWithItsOwnValue) {
  TPanel p;
  const Rect r{10, 10, 80, 150};
  int32 cluster = p.Control(kClassCluster, r);
  p.Typed(cluster, "{i32,i32}");
  p.RectPart(cluster, kPartContent, r);
  std::vector<int32> texts;
  for (int16 i = 0; i < 2; ++i) {
    const Rect er{static_cast<int16>(20 + 25 * i), 20, static_cast<int16>(40 + 25 * i), 100};
    int32 e = p.Element(cluster, kClassNumeric, er);
    p.Typed(e, "i32");
    texts.push_back(p.Part(e, p.Label(er, "-"), kPartDigital));
  }
  const int32 value[2] = {7, 9};
  // The whole cluster's data goes in as one block. By the type {i32,i32} the second element's
  // value lies 4 bytes on, so 9 in the second label shows that the offset was applied. The
  // const_cast is there only because the parameter is not const.
  ObjSendDraw(p.heap, cluster, const_cast<int32 *>(value), 0, kDrawNormal);
  EXPECT_EQ(p.Text(texts[0]), "7");
  EXPECT_EQ(p.Text(texts[1]), "9");
}

// An object-reference refnum type: kind 8 with its object type, and for a
// VI its connector descriptor (other object types one word).
std::vector<uInt8> ObjRefTD(int32 objType, const std::vector<uInt8> &conn) {
  // The header is the size word at 0, the refnum code at byte 2, the kind at 4 and the object type
  // at 6. An application gets one zero word after it, 10 bytes in all; a VI with the 4-byte void
  // connector comes to 12.
  std::vector<uInt8> td(8);
  kx::TDPut16(td.data() + 4, kRefKindObject);
  kx::TDPut16(td.data() + 6, objType);
  td[2] = kTDRefnum;
  if (objType == kObjRefVI) td.insert(td.end(), conn.begin(), conn.end());
  else td.resize(10);  // one word
  // The size goes in last because it covers the tail, whose length depends on the object type.
  kx::TDPut16(td.data(), static_cast<int32>(td.size()));
  return td;
}

// A connector of three terminals on pattern 16 ('CPAN' 4802, three slots):
// a required i32, an untyped one, an i32.
std::vector<uInt8> Connector() {
  // Eight bytes of header and one flag word for each of the three terminals make 14 bytes. Three
  // type descriptors of 4 bytes follow, so the finished size is 26. Only the first flag word is
  // set; the other two stay zero.
  std::vector<uInt8> f(8 + 2 * 3);
  f[2] = kTDFunction;
  kx::TDPut16(f.data() + 4, 3);
  kx::TDPut16(f.data() + 6, 16);
  kx::TDPut16(f.data() + 8, kConTermRequired);
  for (uInt8 code : {uInt8{0x03}, uInt8{0x00}, uInt8{0x03}}) f.insert(f.end(), {4, 0, code, 0});
  kx::TDPut16(f.data(), static_cast<int32>(f.size()));
  return f;
}

// The built main resource file as the main chain for a test's duration.
class MainChain {
 public:
  // Opens the file and writes its number straight into the place the engine reads its main chain
  // from. That place is global, so only one of these should exist at a time.
  MainChain() : rfn_(drawfix::OpenMainResources()) { *const_cast<ResFileRefNum *>(MainResChainPlace()) = rfn_; }
  ~MainChain() {
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    // Closed only after the chain's place has been set back to 0, so that the chain never names a
    // closed file.
    RCloseFile(rfn_);
  }
  // A copy would close the same file a second time in its destructor.
  MainChain(const MainChain &) = delete;
  MainChain &operator=(const MainChain &) = delete;

 private:
  ResFileRefNum rfn_;
};

TEST_F(Display, AnObjectRefnumShowsItsGlyphByObjectType) {
  MainChain chain;
  struct Row {
    const char *what;
    int32 objType;
    std::vector<uInt8> conn;
    int images, black, white, frames;
    bool unknown;
  };
  // Four bytes with only the size filled in: the type code stays 0, which is void and stands for a
  // VI of no particular connector.
  std::vector<uInt8> any(4);  // void: any VI
  kx::TDPut16(any.data(), 4);
  const std::vector<Row> rows = {
      {"an application", kObjRefApplication, {}, 1, 0, 0, 0, false},
      {"any VI", kObjRefVI, any, 1, 0, 0, 0, false},
      {"a strict VI: its connector pattern", kObjRefVI, Connector(), 0, 2, 1, 4, false},
      {"an unknown object type", 5, {}, 0, 0, 0, 0, true},
  };
  std::vector<std::vector<uInt32>> shown;
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    // Failures build up across rows, so the list is emptied first; otherwise the line logged for
    // one row could be found in another.
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    TPanel p;
    const Rect glyph{20, 20, 52, 52};
    int32 ref = p.Control(kClassRefNum, Rect{10, 10, 60, 60});
    // The type table refuses other object types: one is written into the
    // stored type, as a damaged heap could hold it.
    const bool known = row.objType == kObjRefApplication || row.objType == kObjRefVI;
    std::vector<uInt8> td = ObjRefTD(known ? row.objType : kObjRefApplication, row.conn);
    const TypeID id = TMAddTypeDesc(p.heap, td.data());
    ASSERT_NE(id, 0);
    kx::ObjRec<DataDisplayObjectRec>(p.heap, ref)->typeDesc = id;
    // Byte 6 is where ObjRefTD puts the object type. The change has to come after the descriptor
    // was added, because the table would refuse it otherwise, and it must keep the size, as the
    // stored copy is changed in place.
    if (!known) kx::TDPut16(const_cast<uInt8 *>(TMGetTypeDesc(p.heap, id)) + 6, row.objType);
    p.RectPart(ref, kPartRefGlyph, glyph, 0x00FF00);
    auto log = Record([&] { ObjSendDraw(p.heap, ref, nullptr, 0, kDrawNormal); });
    int images = 0, frames = 0, black = 0, white = 0;
    for (const Op &op : log) {
      images += op.code == kx::draw::kPictIDraw;
      frames += op.code == kx::draw::kPictFrameRect;
    }
    for (auto &[colour, r] : panelfix::Paints(log)) {
      black += colour == 0;
      white += colour == 0xFFFFFF;
    }
    EXPECT_EQ(images, row.images);
    EXPECT_EQ(black, row.black);
    EXPECT_EQ(white, row.white);
    EXPECT_EQ(frames, row.frames);
    bool logged = false;
    // The search is for part of the line, down to the object type's number, so the text around it
    // may vary without breaking the test.
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      logged |= f.kind == kx::RaisedFailure::DebugLine &&
                f.text.find("StdRefNumODrawMethod: KXObjRef: unknown KXObjType=0x5?|!!") != std::string::npos;
    kx::SetDebugging(false);
    EXPECT_EQ(logged, row.unknown);
    if (row.images) {
      Blank();
      ObjSendDraw(p.heap, ref, nullptr, 0, kDrawNormal);
      kxplat::Image img = Pixels();
      std::vector<uInt32> px;
      for (int y = glyph.top; y < glyph.bottom; ++y)
        for (int x = glyph.left; x < glyph.right; ++x) px.push_back(img.At(x, y) & 0xFFFFFF);
      shown.push_back(px);
    }
  }
  // The application's glyph and the any-VI glyph are two images.
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_NE(shown[0], shown[1]);
}

// The number of thumbs follows from the type: a single f64 has one thumb, a cluster of three f64
// has three. An active thumb asked for outside 0..2 is pinned, so 5 gives 2 and -1 gives 0.
TEST_F(Display, SlideThumbsKnobNeedlesAndTheDialogFocusAsTables) {
  TPanel p;
  int32 one = p.Control(kClassSlide, Rect{10, 10, 100, 40});
  p.Typed(one, "f64");
  int32 three = p.Control(kClassSlide, Rect{10, 50, 100, 80});
  p.Typed(three, "{f64,f64,f64}");
  EXPECT_EQ(SlideThumbCount(p.heap, one), 1);
  EXPECT_EQ(SlideThumbCount(p.heap, three), 3);
  struct Active {
    int32 asked, active;
  } actives[] = {{1, 1}, {5, 2}, {-1, 0}};
  for (const Active &a : actives) {
    SlideSetActiveThumb(p.heap, three, a.asked);
    EXPECT_EQ(kx::ObjRec<SlideRec>(p.heap, three)->activeThumb, a.active) << a.asked;
  }
  // Without a display for thumb 1 the focus is refused; thumb 1 is active.
  EXPECT_EQ(SlideFocusThumbDisplay(p.heap, three, 1, nullptr, nullptr, 0) & 0x1, 0x1);
  EXPECT_EQ(kx::ObjRec<SlideRec>(p.heap, three)->activeThumb, 1);

  // The expected length is the diagonal of the thumb's rectangle with the fraction dropped: 40 by
  // 30 gives 50, and 10 by 10 gives 14 from 14.14. A side of 1 adds too little to show, so 30 by 1
  // stays 30.
  struct Needle {
    Rect thumb;
    int32 length;
  } needles[] = {{{0, 0, 30, 1}, 30}, {{0, 0, 1, 20}, 20}, {{0, 0, 40, 30}, 50}, {{0, 0, 10, 10}, 14}};
  for (const Needle &n : needles) {
    int32 knob = p.Control(kClassKnob, Rect{100, 10, 150, 60});
    p.RectPart(knob, kPartThumb, n.thumb);
    EXPECT_EQ(KnobRecalcNeedle(p.heap, knob, 0), n.length);
    EXPECT_EQ(kx::ObjRec<KnobRec>(p.heap, knob)->outerR, n.length);
  }
  // A knob without a thumb part has no rectangle to measure and gets length 0.
  int32 bare = p.Control(kClassKnob, Rect{100, 10, 150, 60});
  EXPECT_EQ(KnobRecalcNeedle(p.heap, bare, 0), 0);

  // The dialog focus: only on a dialog's panel outside edit mode.
  struct Focus {
    bool dialog, edit, focused;
  } focuses[] = {{true, false, true}, {false, false, false}, {true, true, false}};
  for (const Focus &f : focuses) {
    TPanel d;
    NumCtl n(d, Rect{10, 10, 30, 100});
    panelheap::W(d.heap, OHeapRoot(d.heap), 4 * kRootDialogWord) = f.dialog ? 1 : 0;
    d.SetEditMode(f.edit);
    ObjPathStep step[2] = {};
    DlgFocusDigitalDisplay(d.heap, n.num, step);
    EXPECT_EQ(kx::panel::RootWord(d.heap, kRootFocusWord) == n.num, f.focused) << f.dialog << f.edit;
    EXPECT_EQ(step[0].obj == n.num, f.focused);
    // The word was set to a mere 1 and not to a real dialog, so it is cleared before the panel is
    // destroyed.
    panelheap::W(d.heap, OHeapRoot(d.heap), 4 * kRootDialogWord) = 0;
  }
}

TEST_F(Display, TheRadixMenuAsATable) {
  // The enabled value has one bit for each menu item, while checked is an item number from 1, with
  // 0 for none. Integers offer all four items and floats only the first. A format that belongs to
  // no item, such as 5 for an integer, leaves the menu without a check.
  struct Look {
    int32 type, format;
    int32 enabled, checked;
  } looks[] = {{kNumI32, 64, 0xF, 1}, {kNumU8, 66, 0xF, 2}, {kNumI16, 68, 0xF, 4}, {kNumI32, 5, 0xF, 0},
               {kNumF64, -2, 0x1, 1}, {kNumF64, 3, 0x1, 0},  {kNumCF64, -2, 0x1, 1}};
  for (const Look &l : looks) {
    RadixMenuLook look{};
    ASSERT_TRUE(PrepareRadixMenu(l.type, l.format, &look));
    EXPECT_EQ(look.enabled, l.enabled) << l.type << " " << l.format;
    EXPECT_EQ(look.checked, l.checked) << l.type << " " << l.format;
  }
  RadixMenuLook look{};
  const int before = panelfix::Asserts();
  // A type the menu does not know answers false and raises exactly one assert, counted against the
  // number from before the call.
  EXPECT_FALSE(PrepareRadixMenu(0x30, 0, &look));
  EXPECT_EQ(panelfix::Asserts(), before + 1);
  // Item 1 depends on the type: 64 for signed, 65 for unsigned, and 254 for floats, which is the
  // low byte of the -2 used in the table above. Items 2 to 4 give 66 to 68, and an item out of
  // range, 9, is treated like item 2.
  struct Item {
    int32 type, item, format;
  } items[] = {{kNumI32, 1, 64}, {kNumU32, 1, 65}, {kNumF64, 1, 254}, {kNumI32, 2, 66},
               {kNumI32, 3, 67}, {kNumI32, 4, 68}, {kNumI32, 9, 66}};
  for (const Item &i : items) EXPECT_EQ(RadixFormatOfItem(i.type, i.item), i.format) << i.type << " " << i.item;

  // Operating the radix part runs the menu: the chosen format answers 22,
  // a dismissed menu 1.
  TPanel p;
  int32 num = p.Control(kClassNumeric, Rect{10, 10, 40, 100});
  p.Typed(num, "u16");
  kx::ObjRec<NumericRec>(p.heap, num)->format = 67;
  p.RectPart(num, kPartRadix, Rect{12, 12, 22, 22});
  // Static, because the hook may not capture: one carries the test's choice into the hook and the
  // other carries the checked item back out.
  static int32 sChosen, sChecked;
  PanelHooks().runMenu = [](OHeap, int32 menu, Point, int32, int32 checked) {
    EXPECT_EQ(menu, kMenuRadix);
    sChecked = checked;
    return sChosen;
  };
  for (int32 chosen : {2, 0}) {
    sChosen = chosen;
    // Path and reply are made new for each pass, so the format found after the second click cannot
    // be left over from the first.
    ObjPathStep path[kObjPathSteps] = {};
    HitReply r;
    HitReplyInit(&r, Point{15, 15});
    HitTestMsg m{kHitOperate, Point{15, 15}, 0};
    EXPECT_EQ(HeapHitTest(p.heap, &m, path, &r), chosen ? kHRRadix : kHRHit);
    // Format 67 is the third item of the menu, so 3 is checked whether or not the user then
    // chooses anything.
    EXPECT_EQ(sChecked, 3);
    if (chosen) {
      // The chosen item 2 comes back in the reply as format 66. It is the reply that is checked
      // here, not the numeric's own format.
      EXPECT_EQ(r.format, 66);
    }
  }
}

TEST_F(Display, APathsBrowseGlyphShowsThePathMenu) {
  kx::SetDebugging(true);
  TPanel p;
  int32 path = p.Control(kClassPath, Rect{10, 10, 40, 150});
  p.RectPart(path, kPartBrowse, Rect{12, 130, 30, 148});
  static int32 sChosen, sChecked;
  PanelHooks().runMenu = [](OHeap, int32 menu, Point, int32, int32 checked) {
    EXPECT_EQ(menu, kMenuPath);
    sChecked = checked;
    return sChosen;
  };
  // Item 1 gives the value 1 and item 2 gives 0. An item the menu does not have, 5, is answered
  // like item 2 but also reports a failure. For a dismissed menu the answer is a plain hit, and
  // the -1 in that row is never compared.
  struct Row {
    int32 chosen, answer, value;
    bool reported;
  } rows[] = {{1, kHRRadix, 1, false}, {2, kHRRadix, 0, false}, {5, kHRRadix, 0, true}, {0, kHRHit, -1, false}};
  for (const Row &row : rows) {
    kx::ClearRaisedFailures();
    sChosen = row.chosen;
    ObjPathStep steps[kObjPathSteps] = {};
    HitReply r;
    HitReplyInit(&r, Point{20, 140});
    HitTestMsg m{kHitOperate, Point{20, 140}, 0};
    EXPECT_EQ(HeapHitTest(p.heap, &m, steps, &r), row.answer) << row.chosen;
    EXPECT_EQ(sChecked, 2);  // no value: not a valid path
    if (row.answer == kHRRadix) {
      EXPECT_EQ(r.subCode, kRadixPathSubCode);
      EXPECT_EQ(r.format, row.value);
    }
    bool reported = false;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      reported |= f.text.find("what the heck was selected") != std::string::npos;
    EXPECT_EQ(reported, row.reported) << row.chosen;
  }
  EXPECT_EQ(PreparePathMenu(1), 1);
  kx::SetDebugging(false);
}

TEST_F(Display, AnOverlappedChartUpdatesAtOnceAndReportsNoInvalidation) {
  PanelHooks().drawGraphPlots = [](OHeap, int32, const void *) { ++gPlots; };
  struct Row {
    int32 kind;
    int32 flags;
  } rows[] = {{101, 0}, {104, kPFlagOverlap}, {0, kPFlagOverlap}};
  for (const Row &row : rows) {
    // Static so that the hook can read it without a capture. It is assigned separately below
    // because a static initialiser would run for the first row only.
    static int32 kind;
    kind = row.kind;
    ObjEditHooks().graphKind = [](OHeap, int32) { return kind; };
    TPanel p;
    p.SetWindow(window);
    int32 dco = 0;
    int32 g = p.Control(kClassGraphChart, Rect{10, 10, 80, 150}, &dco);
    // The overlap flag is on the content part here. Unlike an overlapped scroll bar, which is
    // invalidated, the plot is drawn at once and exactly one time.
    p.RectPart(g, kPartContent, Rect{20, 20, 70, 140}, 0xFFFFFF, kPFlagOpaque | kPFlagNoMove | row.flags);
    gPlots = 0;
    float64 v = 1;
    // Only the invalidated bit is tested; the answer may carry others.
    EXPECT_EQ(Shown(p.heap, dco, nullptr, &v) & kDVInvalidated, 0) << row.kind;
    EXPECT_EQ(gPlots, 1) << row.kind;
    p.SetWindow(nullptr);
  }
}

TEST_F(Display, ALabelBeingTypedIntoIsNotOverwritten) {
  TPanel p;
  int32 dco = 0;
  int32 str = p.Control(kClassString, Rect{10, 10, 30, 100}, &dco);
  p.Typed(str, "s");
  int32 text = p.Part(str, p.Label(Rect{10, 10, 30, 100}, "typing"), kPartText);
  Hdr(p.heap, text).flags |= kTextFlagChanged;
  // A label counts as being typed into when the root's focus word names its text record and its
  // changed flag is set. The new value is then passed over, though the display still answers 0.
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord) = W(p.heap, text, kLabelText);
  LStrHandle v = p.Str("value");
  EXPECT_EQ(Shown(p.heap, dco, nullptr, &v), 0);
  EXPECT_EQ(p.Text(text), "typing");
  // A dialog storing into its text item may.
  DisplayFlags().displayIntoEditText = true;
  Shown(p.heap, dco, nullptr, &v);
  EXPECT_EQ(p.Text(text), "value");
  // The word refers to a text record that goes with the panel, so it is cleared first.
  W(p.heap, OHeapRoot(p.heap), 4 * kRootFocusTextWord) = 0;
}

TEST_F(Display, ABackslashLabelShowsEscapesAndKeepsItsSelection) {
  TPanel p;
  int32 dco = 0;
  int32 str = p.Control(kClassString, Rect{10, 10, 30, 100}, &dco);
  p.Typed(str, "s");
  // The flag 0x1000000 puts the label in backslash mode: the three bytes of the value are shown as
  // four characters, the line feed as a backslash and an n. Decoding the shown text must give the
  // three bytes back.
  int32 text = p.Part(str, p.Label(Rect{10, 10, 30, 100}, "", kClassLabel, 0x1000000), kPartText);
  const char raw[] = "a\nb";
  LStrHandle v = p.Str(raw);
  Shown(p.heap, dco, nullptr, &v);
  EXPECT_EQ(p.Text(text), "a\\nb");
  LStrHandle back = nullptr;
  const std::string shown = p.Text(text);
  ASSERT_TRUE(DecodeBackslashText(reinterpret_cast<const uInt8 *>(shown.data()), int32(shown.size()), &back));
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*back)->str), size_t((*back)->cnt)), raw);
  // The decoder allocated this handle, and it is not on the panel's list, so the test disposes of
  // it.
  AZDisposeHandle(reinterpret_cast<UHandle>(back));
}

TEST_F(Display, RunningOutOfMemoryAnswersTwoAndClearsTheMemoryState) {
  TPanel p;
  p.SetWindow(window);
  int32 dco = 0;
  p.Control(kClassUserItem, Rect{10, 10, 30, 60}, &dco);
  // Replaces the class's display method with one that reports full memory, which DisplayCtrlValue
  // has to turn into mFullErr. The method table is global, so the real methods are registered
  // again below; the checks between do not stop the test on failure, so that line is reached.
  ObjSetMethod<kMsgDisplayVal>(kClassUserItem, [](OHeap, int32, ObjArg, ObjArg) { return int32{kDVMemFull}; });
  int32 v = 0;
  EXPECT_EQ(DisplayCtrlValue(p.heap, dco, nullptr, &v), mFullErr);
  RegisterDisplayMethods();
  EXPECT_EQ(DisplayCtrlValue(p.heap, dco, nullptr, &v), 0);
  p.SetWindow(nullptr);
}

// An error method means that the class must not be sent the message. A null method accepts it and
// does nothing, so those classes can be shown a value without harm.
TEST_F(Display, ScalesAndGroupersDoNotUnderstandDisplayVal) {
  for (int32 c : {kClassGrouperObject, kClassLinearScale, kClassScale, kClassDataController})
    EXPECT_TRUE(ObjSlotIsErrorMethod(c, kMsgDisplayVal)) << c;
  for (int32 c : {kClassCosmetic, kClassRefNum, kClassVariant, kClassBDConstant})
    EXPECT_TRUE(ObjSlotIsNullMethod(c, kMsgDisplayVal)) << c;
}

// ---- The started engine ----

// A running VI's indicator written by compiled code through the run-time
// table reaches the panel's window: the pixels of the digital display are
// those of the value's text drawn directly.
TEST_F(Display, ARunningVIsIndicatorWriteReachesThePanelAsPixels) {
  // Fills in the hooks that lead from the execution side to the panel. They are global, and the
  // test empties them again at its end.
  InstallPanelWiring();
  ASSERT_NE(FPExecHooks().displayCtrlValue, nullptr);
  TPanel p;
  p.SetWindow(window);
  NumCtl n(p, Rect{20, 20, 50, 140});
  // The data space as compiled code lays it out: the controller table, the
  // transfer record and its five buffers of one f64.
  constexpr int32 kTable = kDataSpaceHeaderSize, kRec = kTable + 36;
  tdtest::Bytes map = tdtest::TD("{i32,i32,i32,f64,f64,f64,f64,f64}");
  UHandle tmap = DSNewHandle(int32(map.size()));
  std::memcpy(*tmap, map.data(), map.size());
  UHandle dsh = DSNewHClr(kRec + 12 + 8 + 5 * 8 + 16);
  DataSpace *d = DSOf(dsh);
  d->verifier = kDataSpaceTag;
  d->vi = p.VI();
  d->dsHandle = dsh;
  d->dsTMap = tmap;
  d->nDCOs = 1;
  d->fpdcoTableOfst = kTable;
  *reinterpret_cast<DCOEntry *>(*dsh + kTable) = DCOEntry{0, kRec, 0, 8, 1, kRec, {}};
  auto *rec = reinterpret_cast<DCOTransferRec *>(*dsh + kRec);
  // Called with 1 to set up the operating data of the transfer record, and matched by the call
  // with 0 before the block is disposed of.
  ASSERT_EQ(InitDisposeDCOOpDataFlags(rec, 1), 0);
  ExecAttachFPHeap(d, reinterpret_cast<UHandle>(p.heap), 1);
  d->panelShown = 1;
  using Write = MgErr (*)(DataSpace *, int32, DCOTransferRec *, UPtr, const void *, int32, int32, int32);
  // The routine is fetched by number and cast to the type above. The compiler cannot check that
  // cast, so the type must match the routine's real parameters.
  auto write = reinterpret_cast<Write>(KXRTRoutine(776));
  // The pixels are read straight after the write, so the test insists on the case without other
  // threads, where the value has reached the window by then.
  ASSERT_FALSE(ExecMultiThreaded());
  Blank();
  const float64 value = 1.5;
  ASSERT_EQ(write(d, 0, rec, DCOBuffer(d, kRec, DCOValueType(d, 0), 8, 1), &value, 8, 1, kDCODiagram), 0);
  const Rect digital = Hdr(p.heap, n.digital).bounds;
  kxplat::Image shown = Pixels();
  EXPECT_GT(Ink(digital), 0);
  // The same number formatted and drawn straight into a blank window.
  char text[64];
  const int32 len = NumToText(&value, kNumF64, 0, text, sizeof text);
  Blank();
  TRec te = reinterpret_cast<TRec>(W(p.heap, n.digital, kLabelText));
  // The reference picture uses the label's own text record, so font, position and colour are the
  // same as in the display under test and only the way the text arrived differs.
  TReplaceText(te, reinterpret_cast<const uInt8 *>(text), len);
  TDraw(te);
  kxplat::Image direct = Pixels();
  int differ = 0;
  for (int y = digital.top; y < digital.bottom; ++y)
    for (int x = digital.left; x < digital.right; ++x) differ += shown.At(x, y) != direct.At(x, y);
  EXPECT_EQ(differ, 0);
  EXPECT_EQ(p.Text(n.digital), std::string(text, size_t(len)));
  ExecAttachFPHeap(d, nullptr, 0);
  // The transfer record lies inside the block of dsh, so this has to come before that handle is
  // disposed of.
  InitDisposeDCOOpDataFlags(rec, 0);
  DSDisposeHandle(dsh);
  DSDisposeHandle(tmap);
  FPExecHooks() = FPExecNeighbours{};
  ObjEditHooks().displayValNoBkup = nullptr;
  p.SetWindow(nullptr);
}

// ---- Support routines ----

TEST(Support, RampColoursBlendBetweenMarkersWithTruncation) {
  // The table is a count followed by entries of 12 bytes, an f64 marker value and its colour, so
  // the entries begin at 4 and 16. The f64s are not on multiples of 8, which is why everything
  // goes in by memcpy.
  UHandle table = AZNewHClr(4 + 2 * 12);
  const int32 n = 2;
  const float64 v0 = 0, v1 = 10;
  const DColor red = 0xFF0000, blue = 0x0000FF;
  std::memcpy(*table, &n, 4);
  std::memcpy(*table + 4, &v0, 8);
  std::memcpy(*table + 12, &red, 4);
  std::memcpy(*table + 16, &v1, 8);
  std::memcpy(*table + 24, &blue, 4);
  ScaleData d{};
  d.loColor = 0x01112233;
  d.hiColor = 0x00445566;
  d.List = table;
  struct Row {
    float64 value;
    Bool32 steps;
    DColor colour;
  } rows[] = {{-1, 0, 0x112233}, {0, 0, red},   {5, 0, 0x80007F}, {10, 0, blue},
              {11, 0, 0x445566}, {5, 1, red},   {9.99, 1, red},   {2.5, 0, 0xC0003F}};
  // Each channel moves by its difference times the fraction, truncated. At 5 of 10 the change is
  // 127.5, taken as 127: red falls to 128 and blue rises to 127, giving 0x80007F. In steps mode
  // the lower marker's colour holds right up to the next marker, so 9.99 is still red. Outside the
  // markers the low or high colour is used without its top byte.
  for (const Row &row : rows) EXPECT_EQ(ScaleDataColor(d, row.steps, row.value), row.colour) << row.value;
  // With both ends at 3 the fraction would divide by zero, so the first colour is returned.
  EXPECT_EQ(RampBlendColor(red, blue, 3, 3, 3), red);  // equal ends: no blend
  AZDisposeHandle(table);
}

// The four questions are independent of one another: part 16 takes text and keys though it is not
// editable in run mode, and part 8009 is editable, operable and takes keys but takes no text. A
// new part id needs an answer to each of them.
TEST(Support, PartIdClasses) {
  struct Row {
    int32 id;
    bool runEditable, takesText, operable, keys;
  } rows[] = {{1, false, false, false, false},     {10, true, true, false, false},  {16, false, true, false, true},
              {17, true, true, true, true},        {22, false, false, false, false}, {26, true, false, true, false},
              {65, true, true, false, true},       {82, false, false, false, false}, {8002, true, true, true, true},
              {8009, true, false, true, true},     {8012, true, false, false, false}, {15, true, false, true, false}};
  for (const Row &r : rows) {
    EXPECT_EQ(PartEditableInRunMode(r.id) != 0, r.runEditable) << r.id;
    EXPECT_EQ(PartAlwaysTakesText(r.id) != 0, r.takesText) << r.id;
    EXPECT_EQ(PartAlwaysOperable(r.id) != 0, r.operable) << r.id;
    EXPECT_EQ(PartAcceptsKeysAlways(r.id) != 0, r.keys) << r.id;
  }
}

// Function keys fill four banks of twelve slots starting at 7, 19, 31 and 43, for no modifier,
// 0x2, 0x20 and both. The third function key with 0x20 is therefore 31 + 2 = 33. Enter is slot 0
// by key or by character 13, but has no slot when 0x400 is held or a boolean has the focus. A
// result of -1 means no slot.
TEST(Support, KeySlots) {
  struct Row {
    int32 vk, ch, mods;
    Bool32 boolFocus;
    int32 slot;
  } rows[] = {{vkEnter, 0, 0, 0, 0},      {vkEnter, 0, 0x400, 0, -1}, {0, 13, 0, 0, 0},
              {vkEnter, 0, 0, 1, -1},     {0, 27, 0, 0, 1},           {vkHome, 0, 0, 0, 2},
              {vkPageDown, 0, 0, 0, 5},   {vkClear, 0, 0, 0, 6},      {vkF1, 0, 0, 0, 7},
              {vkF12, 0, 0, 0, 18},       {vkF1, 0, 0x2, 0, 19},      {vkF1 + 2, 0, 0x20, 0, 33},
              {vkF1 + 2, 0, 0x22, 0, 45}, {vkF12, 0, 0x22, 0, 54},    {vkUp, 0, 0, 0, -1}};
  for (const Row &r : rows) EXPECT_EQ(KeySlotOf(r.vk, r.ch, r.mods, r.boolFocus), r.slot) << r.vk << " " << r.mods;
}

// The array's selection data at offset 4 of a data block: the three handles
// (top-left, selection start, selection end), one index per dimension.
struct Selection {
  UHandle h[3] = {};
  std::vector<uInt8> block = std::vector<uInt8>(64);
  Selection(std::vector<int32> top, std::vector<int32> s, std::vector<int32> e) {
    const std::vector<int32> *v[3] = {&top, &s, &e};
    for (int i = 0; i < 3; ++i) {
      // Each handle holds its number of dimensions followed by that many indexes, so a selection
      // of one dimension is made simply by passing lists of one.
      h[i] = AZNewHClr(static_cast<int32>(4 + 4 * v[i]->size()));
      const int32 n = static_cast<int32>(v[i]->size());
      std::memcpy(*h[i], &n, 4);
      std::memcpy(*h[i] + 4, v[i]->data(), 4 * v[i]->size());
    }
    // The block receives copies of the handle values only. They stay owned by h and are disposed
    // of once, by the destructor, so the block must not be used after this object is gone.
    std::memcpy(block.data() + 4, h, sizeof h);
  }
  ~Selection() {
    for (UHandle x : h) AZDisposeHandle(x);
  }
};

TEST_F(Display, CellSelectionEdgesAndTheirDrawing) {
  // The end of a selection is exclusive: {0, 0} to {2, 2} covers rows and columns 0 and 1. Start
  // and end may come in either order. A cell's index is its place plus the top-left index, so with
  // column 5 at the left the cell in column 1 is column 6.
  struct Row {
    std::vector<int32> top, s, e;
    Point orc;
    int32 mask;
  } rows[] = {
      {{0, 0}, {0, 0}, {2, 2}, Point{1, 1}, 15},   // inside a 2 x 2 block
      {{0, 0}, {0, 0}, {2, 2}, Point{2, 0}, 0},    // the row past it
      {{0, 0}, {3, 0}, {1, 2}, Point{2, 1}, 15},   // reversed rows
      {{0, 0}, {0, 1}, {2, 1}, Point{0, 1}, 5},    // columns empty at 1: the left edge
      {{0, 0}, {0, 1}, {2, 1}, Point{0, 0}, 10},   // the cell before it: the right edge
      {{0, 0}, {1, 1}, {1, 1}, Point{1, 1}, 1},    // both empty: the top-left corner
      {{0, 5}, {0, 6}, {1, 8}, Point{0, 1}, 15},   // scrolled: column 5 + 1
      {{0, 0}, {0, 0}, {1, 1}, Point{0, 3}, 0},
      {{2}, {2}, {5}, Point{0, 1}, 15},            // one dimension, by column
  };
  for (const Row &row : rows) {
    TPanel p;
    int32 a = p.Control(kClassArray, Rect{10, 10, 60, 130});
    // The array finds its selection at this offset in the data block, the same 4 at which
    // Selection stores its handles.
    W(p.heap, a, kArrayDsOffset) = 4;
    kx::ObjRec<ArrayRec>(p.heap, a)->oRC = row.orc;
    Selection sel(row.top, row.s, row.e);
    EXPECT_EQ(ArrayCellSelectionEdges(p.heap, a, sel.block.data()), row.mask) << row.orc.v << "," << row.orc.h;
  }
  const Rect cell{10, 20, 30, 60};
  // The mask has one bit for each corner: 1 top left, 2 top right, 4 bottom left, 8 bottom right.
  // Two neighbouring corners make an edge one pixel thick, so 3 is the top and 5 the left. A
  // single corner is one pixel, and all four are drawn as one frame. The diagonal pair 6 makes no
  // edge and draws nothing.
  struct Draw {
    int32 mask;
    int32 code;
    Rect r;
  } draws[] = {{3, kx::draw::kPictPaintRect, Rect{10, 20, 11, 60}},
               {5, kx::draw::kPictPaintRect, Rect{10, 20, 30, 21}},
               {12, kx::draw::kPictPaintRect, Rect{29, 20, 30, 60}},
               {8, kx::draw::kPictPaintRect, Rect{29, 59, 30, 60}},
               {15, kx::draw::kPictFrameRect, cell}};
  for (const Draw &d : draws) {
    auto log = Record([&] { DrawCellSelectionEdges(d.mask, &cell); });
    ASSERT_EQ(log.size(), 1u) << d.mask;
    EXPECT_EQ(log[0].code, d.code);
    EXPECT_TRUE(Same(log[0].r, d.r)) << d.mask;
  }
  EXPECT_TRUE(Record([&] { DrawCellSelectionEdges(6, &cell); }).empty());
}

TEST(Support, BackslashTextCommitsDecodedBytes) {
  // A backslash may be followed by a letter or by two hexadecimal digits: \41 is the byte 0x41,
  // the letter A, and a doubled backslash is a single one. Empty text also succeeds and yields a
  // real handle with count 0, so the caller can read and dispose of it in the same way.
  struct Row {
    const char *typed;
    std::string value;
  } rows[] = {{"\\n", "\n"}, {"a\\tb", "a\tb"}, {"\\41\\\\", "A\\"}, {"plain", "plain"}, {"", ""}};
  for (const Row &r : rows) {
    LStrHandle out = nullptr;
    ASSERT_TRUE(DecodeBackslashText(reinterpret_cast<const uInt8 *>(r.typed), int32(std::strlen(r.typed)), &out));
    EXPECT_EQ(std::string(reinterpret_cast<const char *>((*out)->str), size_t((*out)->cnt)), r.value) << r.typed;
    AZDisposeHandle(reinterpret_cast<UHandle>(out));
  }
  Point size{};
  const Rect r{0, 0, 5, 50};
  // Each side is the larger of the rectangle's and the minimum: the width of 50 stays and the
  // height of 5 is raised to 20. Without a rectangle the minimums themselves are the answer, width
  // first and then height.
  SetMinSizeFromRect(&size, &r, 20, 20);
  EXPECT_EQ(size.h, 50);
  EXPECT_EQ(size.v, 20);
  SetMinSizeFromRect(&size, nullptr, 7, 9);
  EXPECT_EQ(size.h, 7);
  EXPECT_EQ(size.v, 9);
}

}  // namespace
