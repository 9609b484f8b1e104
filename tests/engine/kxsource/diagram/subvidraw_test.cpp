// The subVI node drawn into a real window: the callee's icon, the default VI
// icon of an unlinked node, the breakpoint frame, the debugger's glyph, the
// callee's mark, dimming and highlighted terminals, read back as pixels; and
// the call-library-function node's header strip from the image tables.
#include <cstring>
#include <functional>

#include "draw/drawfixture.h"
#include "kxappinit.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxextfunc.h"
#include "kxgrownode.h"
#include "kxlinker.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjquery.h"
#include "kxsubvinode.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "panelbuild.h"

namespace {

// Registered while the program's globals are set up, before any test runs. The test framework
// takes ownership of the object and deletes it, so nothing here does.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// Kept outside the fixture because the glyphImage hook is a lambda without captures, which cannot
// reach fixture members.
ResFileRefNum gMain = 0;

// Sets up images, resources, glyph tables and types around each test and supplies the helpers that
// compare pictures. Tests draw once directly and once through the node, then count differing
// pixels.
class SubVIDraw : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
    gMain = drawfix::OpenMainResources();
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = gMain;
    // Engine image 7027 is the front-panel icon family 167.
    ObjQueryHooks().glyphImage = [](int32 index) -> int32 {
      ImageID image = 0;
      // The index is tested first, so no other glyph loads an image, and a failed load also gives
      // 0.
      return index == kCalleeMarkImage && IGet(gMain, kIconGroupImage, 167, &image, 1) == mgNoErr ? image : 0;
    };
    // Comes after the hook is installed; the library node's test likewise repeats it after
    // replacing the hook.
    ASSERT_EQ(GlyphTablesSetup(1), 0);
    ASSERT_EQ(TMInit(), 0);
  }
  void TearDown() override {
    // Undoes SetUp from the end: types and glyph tables go while the image manager and the
    // resource file are still open.
    TMExit();
    GlyphTablesSetup(0);
    ObjQueryHooks() = ObjQueryNeighbours{};
    DebugHooks() = BreakpointNeighbours{};
    *const_cast<ResFileRefNum *>(MainResChainPlace()) = 0;
    RCloseFile(gMain);
    ICloseImageMgr();
    DrawTest::TearDown();
  }
  // Paints the whole 150 by 200 area white before drawing, so two pictures differ only in what
  // their draw functions did.
  kxplat::Image After(const std::function<void()> &draw) {
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
    draw();
    return Pixels();
  }
  // Draws an icon without any node, as the reference picture. Callers pass a 32 by 32 box, so
  // nothing is scaled.
  static void DrawIcon(ImageID icon, const Rect &at) {
    const Rect src{0, 0, 32, 32};
    IDraw(icon, &src, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  }
  // The pixels of r that differ between two pictures.
  static int Differ(const kxplat::Image &a, const kxplat::Image &b, const Rect &r) {
    // Only the low 24 bits, the colour, are compared; the right and bottom edges of r are not
    // included.
    int n = 0;
    for (int y = r.top; y < r.bottom; ++y)
      for (int x = r.left; x < r.right; ++x) n += (a.At(x, y) & 0xFFFFFF) != (b.At(x, y) & 0xFFFFFF);
    return n;
  }
};

TEST_F(SubVIDraw, IconFrameGlyphMarkDimmingAndTerminals) {
  paneltest::VI caller, callee;
  ImageID calleeIcon = 0, standard = 0;
  ASSERT_EQ(IGet(gMain, kIconGroupImage, 5502, &calleeIcon, 1), 0);
  ASSERT_EQ(IGet(gMain, kIconGroupImage, kDefaultVIIcon, &standard, 1), 0);
  // A bare pointer into the callee's record, valid only while that block stays where it is;
  // several cases below set flags through it.
  InstrRec *rec = reinterpret_cast<InstrRec *>(*callee.vi);
  rec->icon = uInt32(calleeIcon);
  OHeap bd = caller.bd;
  const int32 node = paneltest::VI::NewOf(bd, kClassSubVI);
  const Rect b{40, 60, 72, 92};
  // Objects are known by offsets and *bd is read afresh at each access, because creating objects
  // can move the heap's block.
  std::memcpy(*bd + node + kNodeBounds, &b, sizeof b);
  ObjSetLinkedVI(bd, node, callee.vi);
  // One terminal on the icon's top left corner.
  const int32 dco = paneltest::VI::NewOf(bd, kClassIUseDCO), term = paneltest::VI::NewOf(bd, kClassTerminal);
  const Rect termRect{40, 60, 48, 68};
  std::memcpy(*bd + dco + kDCOTermBounds, &termRect, sizeof termRect);
  kx::OHeapWord(bd, term + 4) = node;
  kx::OHeapWord(bd, term + 12) = dco;
  int32 terms = NewOHeapObj(bd, 8, 7);
  kx::OHeapWord(bd, terms) = 0;
  // The list is passed by address since inserting may replace it, so the node gets the offset only
  // afterwards.
  ASSERT_EQ(ObjListInsert(bd, &terms, term, 0), 0);
  kx::OHeapWord(bd, node + kNodeTermList) = terms;

  const kxplat::Image icon = After([&] { DrawIcon(calleeIcon, b); });
  const kxplat::Image other = After([&] { DrawIcon(standard, b); });
  // If both icons looked the same, the unlinked case below would pass without proving anything.
  ASSERT_GT(Differ(icon, other, b), 0) << "the two icons must tell apart";
  const Rect all{0, 0, 150, 200};
  EXPECT_EQ(Differ(After([&] { ObjSendDraw(bd, node); }), icon, all), 0) << "the callee's icon, nothing else";

  // Each case changes one thing, checks the picture and puts it back; an incomplete undo would
  // show up in the cases that follow.
  struct Case {
    const char *what;
    std::function<void()> set, undo;
    std::function<void(const kxplat::Image &)> check;
  } const cases[] = {
      {"a breakpoint: the red double frame outside the icon",
       [&] { kx::OHeapWord(bd, node) |= kDiagObjBreakpoint; },
       [&] { kx::OHeapWord(bd, node) &= ~kDiagObjBreakpoint; },
       [&](const kxplat::Image &img) {
         // With b at 40, 60, 72, 92 the middles are row 56 and column 76. The points 2 apart above
         // the icon hit both lines of the frame. Right and bottom edges are exclusive, hence the
         // -1 there.
         const int m = kBreakpointFrameMargin, midV = (b.top + b.bottom) / 2, midH = (b.left + b.right) / 2;
         for (auto [x, y] : {std::pair{midH, b.top - m}, {midH, b.top - m + 2}, {b.left - m, midV},
                             {b.right - 1 + m, midV}, {midH, b.bottom - 1 + m}})
           EXPECT_EQ(img.At(x, y) & 0xFFFFFF, kBreakpointColour) << x << "," << y;
         EXPECT_EQ(Differ(img, icon, b), 0);
       }},
      {"a callee set to suspend when called: its glyph badge over the icon",
       [&] { rec->flags |= kVIFlagSuspendWhenCalled; }, [&] { rec->flags &= ~kVIFlagSuspendWhenCalled; },
       [&](const kxplat::Image &img) {
         EXPECT_EQ(img.At(b.left + 18, b.top) & 0xFFFFFF, 0u) << "the badge's frame";
         EXPECT_EQ(img.At(b.left + 24, b.top + 6) & 0xFFFFFF, 0xFFFFFFu) << "inside the hollow square";
         // The badge ends within the top 16 rows, so from row 56 down the icon must be unchanged.
         const Rect below{int16(b.top + 16), b.left, b.bottom, b.right};
         EXPECT_EQ(Differ(img, icon, below), 0) << "the icon shows below the badge";
         EXPECT_GT(Differ(img, icon, b), 0);
       }},
      {"a marked callee: image 7027 over the icon", [&] { rec->flags2 |= kCalleeMarked; },
       [&] { rec->flags2 &= ~kCalleeMarked; },
       [&](const kxplat::Image &img) { EXPECT_GT(Differ(img, icon, b), 0); }},
      {"a node that cannot run is dimmed, nothing outside it",
       [&] { kx::OHeapWord(bd, node) |= 0x10000; }, [&] { kx::OHeapWord(bd, node) &= ~0x10000; },
       [&](const kxplat::Image &img) {
         EXPECT_GT(Differ(img, icon, b), 0);
         // Compares the full-width band above the node, rows 0 to 39.
         const Rect outside{0, 0, b.top, 200};
         EXPECT_EQ(Differ(img, icon, outside), 0);
       }},
      {"a highlighted terminal is inverted", [&] { kx::OHeapWord(bd, term) |= kSubVITermHighlighted; },
       [&] { kx::OHeapWord(bd, term) &= ~kSubVITermHighlighted; },
       [&](const kxplat::Image &img) {
         // Inversion flips all 24 colour bits, so white turns to black. Rows 48 and below lie
         // outside the terminal and must keep the icon.
         for (int y = termRect.top; y < termRect.bottom; ++y)
           for (int x = termRect.left; x < termRect.right; ++x)
             ASSERT_EQ(img.At(x, y) & 0xFFFFFF, ~icon.At(x, y) & 0xFFFFFF) << x << "," << y;
         const Rect rest{int16(termRect.bottom), b.left, b.bottom, b.right};
         EXPECT_EQ(Differ(img, icon, rest), 0);
       }},
      {"an unlinked node shows the default VI icon",
       [&] { ObjSetUnresolvedRef(bd, node, reinterpret_cast<UHandle>(0x5678)); },
       [&] { ObjSetLinkedVI(bd, node, callee.vi); },
       [&](const kxplat::Image &img) { EXPECT_EQ(Differ(img, other, all), 0); }},
      {"a hidden icon draws nothing", [&] { kx::OHeapWord(bd, node) |= kSubVINodeHideIcon; },
       [&] { kx::OHeapWord(bd, node) &= ~kSubVINodeHideIcon; },
       [&](const kxplat::Image &img) {
         for (int y = b.top; y < b.bottom; y += 3)
           for (int x = b.left; x < b.right; x += 3) ASSERT_EQ(img.At(x, y) & 0xFFFFFF, 0xFFFFFFu) << x << "," << y;
       }},
  };
  // The datalog-access form: the icon inside the frame's margins.
  {
    // The margins are 19 above, 9 to the left and 18 on the other two sides, so the frame ends at
    // 109 and 119 and the icon fills 59, 69 to 91, 101.
    const Rect framed{40, 60, 40 + 19 + 32 + 18, 60 + 9 + 32 + 18}, inner{59, 69, 91, 101};
    std::memcpy(*bd + node + kNodeBounds, &framed, sizeof framed);
    kx::OHeapWord(bd, node) |= kSubVINodeDatalog;
    const kxplat::Image img = After([&] { ObjSendDraw(bd, node); });
    EXPECT_EQ(Differ(img, After([&] { DrawIcon(calleeIcon, inner); }), all), 0);
    // Flag and bounds go back before the cases run, since those measure against b.
    kx::OHeapWord(bd, node) &= ~kSubVINodeDatalog;
    std::memcpy(*bd + node + kNodeBounds, &b, sizeof b);
  }
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    c.set();
    c.check(After([&] { ObjSendDraw(bd, node); }));
    c.undo();
  }
  EXPECT_EQ(Differ(After([&] { ObjSendDraw(bd, node); }), icon, all), 0) << "as it was";
}

// The call-library-function node's header strip shows engine image 151
// when the image tables hold one, in place of its thread's colour.
TEST_F(SubVIDraw, ALibraryNodesHeaderStripShowsTheEngineImage) {
  // Static so that the hook's lambda can use it without a capture.
  static ImageID strip = 0;
  const Rect all{0, 0, 150, 200};
  ASSERT_EQ(ICreatePixmap(window, &all, 32, &strip), 0);
  IPortSave save;
  // Drawing goes into the pixmap until IClose restores the saved port; the red fill would
  // otherwise land in the window.
  ASSERT_EQ(IOpen(strip, &save), 0);
  DSelectNormPen(0xFF0000, 0xFF0000);
  DPaintRect(&all);
  IClose(strip, &save);
  ObjQueryHooks().glyphImage = [](int32 index) -> int32 { return index == 151 ? strip : 0; };
  ASSERT_EQ(GlyphTablesSetup(1), 0);
  ASSERT_EQ(InitLinker(), 0);
  {
    // The braces end the VI's life before ExitLinker runs.
    paneltest::VI vi;
    const int32 node = NewOHeapObj(vi.bd, kEFNRecordSize, kClassExternalFunctionNode);
    const Point at{50, 100};
    ASSERT_EQ(ObjSendInit(vi.bd, node, &at), 0);
    Rect b;
    // Initialising the node chooses its bounds, so they are read back instead of assumed.
    std::memcpy(&b, *vi.bd + node + kNodeBounds, sizeof b);
    const kxplat::Image img = After([&] { ObjSendDraw(vi.bd, node); });
    const int mid = (b.left + b.right) / 2;
    // Sampled at the middle column, 6 rows below the top, which lies inside the strip.
    EXPECT_EQ(img.At(mid, b.top + 6) & 0xFFFFFF, 0xFF0000u) << "the image, not the thread's colour";
    EXPECT_EQ(img.At(mid, b.top - 1) & 0xFFFFFF, 0xFFFFFFu) << "nothing above the node";
  }
  ExitLinker();
  IRelease(strip);
}

}  // namespace
