// A front panel drawn through the window platform: labelled controls whose
// label records, frames and digital displays are drawn where their parts
// place them, a hidden label that stays undrawn, a ring's boxed text and its
// pop-up list menu; the pixels are read back and the window is saved as a
// PNG (in the folder KX_KEEP_IMAGES names, when set). Then a restored text
// part drawn greyed, the images of rings and slides, a slide's cached
// background laid back where its thumb was, and the cursor table loading
// from the main resource chain and showing in the window.
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "draw/drawfixture.h"
#include "failurelog.h"
#include "font.h"
#include "kxclasses.h"
#include "kxobjquery.h"
#include "kxobjparts.h"
#include "kxpartdraw.h"
#include "kxringmenus.h"
#include "kxslide.h"
#include "kxtextpart.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgstring.h"
#include "mgtextedit.h"
#include "panelbuild.h"
#include "partfakes.h"
#include "png.h"
#include "testenv.h"
#include "wevent.h"
#include "windrec.h"

namespace {

using kxplat::Image;
using paneltest::VI;

// The memory, thread, file and resource managers for the window and colour
// tables, and the type manager for the panel heaps.
class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(TMInit(), 0);
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

constexpr DColor kPanel = 0xC0C0C0;
constexpr std::uint32_t kBlack = 0x000000, kWhite = 0xFFFFFF;

// The menu manager's part of a ring's pop-up, played by the test: the
// list menu's items drawn one 12-pixel row each below the anchor, in a
// white framed box, the checked item inverted. Nothing is chosen.
int32 DrawListMenu(const RingListMenu &menu) {
  const int16 rowHeight = 12;
  Rect box{menu.anchor.bottom, menu.anchor.left,
           static_cast<int16>(menu.anchor.bottom + rowHeight * static_cast<int16>(menu.items.size()) + 2),
           static_cast<int16>(menu.anchor.left + menu.width)};
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&box);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&box);
  for (size_t i = 0; i < menu.items.size(); ++i) {
    std::string item = menu.items[i];
    if (item.rfind("__", 0) == 0) item.erase(0, 2);
    const int16 top = static_cast<int16>(box.top + 1 + rowHeight * static_cast<int16>(i));
    Rect row{top, static_cast<int16>(box.left + 1), static_cast<int16>(top + rowHeight),
             static_cast<int16>(box.right - 1)};
    TBox(&row, kTEKindSingle, reinterpret_cast<const uInt8 *>(item.data()), static_cast<int32>(item.size()),
         menu.font > 0 ? menu.font : gAppFont, kDColorBlack, kDColorTransparent, kDColorBlack, kDColorTransparent);
    if (static_cast<int32>(i) == menu.checked) DInvertRect(&row);
  }
  return 0;
}

class PanelDrawing : public drawfix::ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    kx::draw::DInstallDrawManager();
    auto &hooks = WinNeighbourHooks();
    hooks.makeScratchRegion();
    ASSERT_EQ(hooks.initDrawingManager(), 0);
    RingMenuHooks().listMenuPopup = DrawListMenu;
    vi_ = std::make_unique<VI>();
    h_ = vi_->fp;
  }
  // The text manager started with a font back end (null: TrueType).
  void StartFonts(std::shared_ptr<kxplat::FontBackend> backend) {
    kxplat::SetFontBackend(std::move(backend));
    ASSERT_EQ(TXInitText(), mgNoErr);
  }
  void TearDown() override {
    vi_.reset();
    for (TRec te : records_) TDispose(te);
    for (CPStrHandle n : names_) AZDisposeHandle(reinterpret_cast<UHandle>(n));
    RingMenuHooks() = RingMenuNeighbours{};
    TextPartHooks() = TextPartNeighbours{};
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    auto &hooks = WinNeighbourHooks();
    hooks.exitDrawingManager();
    hooks.disposeScratchRegion();
    ColourTest::TearDown();
  }
  // A part of the class added to the owner at the rectangle.
  int32 Part(int32 owner, int32 id, const char *cls, Rect bounds) {
    int32 p = VI::New(h_, cls);
    VI::AddPart(h_, owner, p, id, 0, id == kPartFrame ? 0 : kPartFrame);
    kx::PartHdr(h_, p)->bounds = bounds;
    return p;
  }
  // A text part with a one-line record of the text over its rectangle.
  int32 TextPart(int32 owner, int32 id, Rect bounds, const char *text, TEColor background) {
    int32 p = Part(owner, id, "Label", bounds);
    TRec te = TNew(&bounds, kTEKindSingle, reinterpret_cast<const uInt8 *>(text),
                   static_cast<int32>(std::strlen(text)), gAppFont, 0, background);
    records_.push_back(te);
    kx::OHeapWord(h_, p + kLabelText) = reinterpret_cast<int32>(te);
    return p;
  }
  // Builds the panel in the VI's panel heap and draws it into a new
  // window: a numeric with its label and framed digital display, one with
  // a hidden label, one whose label is greyed, and a ring with its label,
  // frame, boxed item text and list pop-up. `closed` is the window before
  // the pop-up; the result is the window with it.
  Image DrawPanel(Image *closed) {
  // A numeric: its label above a framed digital display.
  int32 speed = VI::New(h_, "Numeric");
  int32 speedFrame = Part(speed, kPartFrame, "Cosmetic", Rect{24, 20, 44, 100});
  int32 speedLabel = TextPart(speed, kPartLabel, Rect{10, 20, 22, 80}, "Speed", kPanel);
  int32 speedDigits = TextPart(speed, kPartDigital, Rect{26, 22, 42, 98}, "42.5", kWhite);
  // A second numeric whose label is hidden.
  int32 hidden = VI::New(h_, "Numeric");
  int32 hiddenLabel = TextPart(hidden, kPartLabel, Rect{50, 20, 62, 80}, "Hidden", kPanel);
  kx::PartHdr(h_, hiddenLabel)->flags |= kObjFlagHidden;
  // A disabled one, whose label is greyed.
  int32 off = VI::New(h_, "Numeric");
  int32 offLabel = TextPart(off, kPartLabel, Rect{142, 120, 154, 180}, "Off", kPanel);
  // A ring: label, frame, item names and the text of its current item.
  int32 ring = VI::New(h_, "Ring");
  int32 ringLabel = TextPart(ring, kPartLabel, Rect{70, 20, 82, 80}, "Level", kPanel);
  int32 ringFrame = Part(ring, kPartFrame, "Cosmetic", Rect{84, 20, 100, 110});
  int32 names = Part(ring, kPartRingNames, "MultiLabel", Rect{86, 22, 98, 108});
  kx::PartHdr(h_, names)->flags |= kObjFlagHidden;
  CPStrHandle list = reinterpret_cast<CPStrHandle>(AZNewHClr(4));
  names_.push_back(list);
  for (const char *n : {"Low", "Medium", "High"}) {
    auto p = paneltest::P(n);
    EXPECT_EQ(CPStrInsert(list, p.data(), (*list)->cnt), mgNoErr);
  }
  kx::OHeapWord(h_, names + kMLabelBuf) = reinterpret_cast<int32>(list);
  TextPart(ring, kPartPictRingText, Rect{86, 22, 98, 108}, "Medium", kWhite);

  Wind w = Make(kWDocFrame, Rect{100, 100, 260, 340});
  Pump();
  Wind saved = nullptr;
  WSetup(w, &saved);
  DSelectNormPen(kPanel, kDColorWhite);
  const Rect all{0, 0, 160, 240};
  DPaintRect(&all);
  EXPECT_EQ(ObjDrawPartRect(h_, speedFrame, kDColorWhite, kDColorBlack), 1);
  for (int32 t : {speedLabel, speedDigits, ringLabel}) EXPECT_EQ(ObjDrawTextPart(h_, t, 0, 0), 1);
  EXPECT_EQ(ObjDrawTextPart(h_, hiddenLabel, 0, 0), 0);
  EXPECT_EQ(ObjDrawTextPart(h_, offLabel, 1, 0xB3B3B3), 1);
  EXPECT_EQ(ObjDrawTextPart(h_, speedFrame, 0, 0), 0);  // a Cosmetic has no text record
  EXPECT_EQ(ObjDrawPartRect(h_, ringFrame, kPanel, kDColorBlack), 1);
  RingTextBox(h_, ring);
  *closed = Pixels(w);
  EXPECT_EQ(RingPopupMenu(h_, ring, names, 1, 0), 0);
  WRestore(saved);
  return Pixels(w);

  }
  static Image Pixels(Wind w) {
    Image img;
    EXPECT_TRUE(CopyClientImage(WGetSystemWindow(w), &img));
    return img;
  }
  // Dark pixels in a rectangle of the image.
  static int Ink(const Image &img, int left, int top, int right, int bottom) {
    int n = 0;
    for (int y = top; y < bottom; ++y)
      for (int x = left; x < right; ++x) {
        const std::uint32_t p = img.At(x, y);
        n += ((p >> 16) & 0xFF) < 0x40 && ((p >> 8) & 0xFF) < 0x40 && (p & 0xFF) < 0x40;
      }
    return n;
  }
  std::unique_ptr<VI> vi_;
  OHeap h_ = nullptr;
  std::vector<TRec> records_;
  std::vector<CPStrHandle> names_;
};

TEST_F(PanelDrawing, LabelsFramesAndTheRingPopupDrawWhereTheirPartsSay) {
  StartFonts(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  Image closed;
  const Image img = DrawPanel(&closed);
  // The label: one 5-pixel glyph box per character from one pixel in, on
  // the panel colour; nothing after the fifth character.
  for (int c = 0; c < 5; ++c) EXPECT_EQ(img.At(21 + 6 * c, 10), kBlack) << "glyph " << c;
  EXPECT_EQ(img.At(26, 10), kPanel);
  EXPECT_EQ(Ink(img, 51, 10, 80, 22), 0);
  // The frame's edges, white inside, the panel outside.
  EXPECT_EQ(img.At(20, 24), kBlack);
  EXPECT_EQ(img.At(99, 35), kBlack);
  EXPECT_EQ(img.At(60, 43), kBlack);
  EXPECT_EQ(img.At(100, 35), kPanel);
  EXPECT_EQ(img.At(60, 44), kPanel);
  // The digital display inside it: "42.5" from x 23, white after it.
  EXPECT_EQ(img.At(23, 26), kBlack);
  EXPECT_EQ(img.At(23 + 6 * 3, 26), kBlack);
  EXPECT_EQ(Ink(img, 23 + 6 * 4, 26, 98, 42), 0);
  EXPECT_EQ(img.At(90, 40), kWhite);
  // The hidden label left the panel untouched.
  EXPECT_EQ(Ink(img, 20, 50, 80, 62), 0);
  // The ring's label, and its text boxed and centred in part 81's rectangle.
  EXPECT_EQ(img.At(21, 70), kBlack);
  EXPECT_EQ(closed.At(22, 86), kBlack);
  EXPECT_EQ(closed.At(107, 97), kBlack);
  EXPECT_EQ(closed.At(25, 90), kWhite);
  EXPECT_EQ(Ink(closed, 23, 87, 40, 97), 0);   // the left of the box is blank ...
  EXPECT_EQ(Ink(closed, 90, 87, 107, 97), 0);  // ... and so is its right
  EXPECT_GT(Ink(closed, 45, 87, 85, 97), 30);  // "Medium" in the middle
  // The pop-up: three rows under the frame, as wide as it, "Medium" checked.
  EXPECT_EQ(img.At(20, 100), kBlack);
  EXPECT_EQ(img.At(109, 137), kBlack);
  EXPECT_EQ(img.At(22, 101), kBlack);            // "L" of Low
  EXPECT_EQ(img.At(22, 101 + 12 + 1), kWhite);  // the checked row inverted: white ...
  EXPECT_EQ(img.At(100, 101 + 12 + 5), kBlack);  // ... on black
  EXPECT_EQ(img.At(100, 101 + 5), kWhite);
  EXPECT_EQ(img.At(22, 101 + 24), kBlack);       // "H" of High
  EXPECT_EQ(Ink(img, 111, 0, 240, 140), 0);
  // The greyed label: every other pixel of its glyphs and its background
  // takes the grey, the others keep their colour.
  auto pair = [&](int x, int y) { return std::set<std::uint32_t>{img.At(x, y), img.At(x + 1, y)}; };
  EXPECT_EQ(pair(121, 145), (std::set<std::uint32_t>{kBlack, 0xB3B3B3}));
  EXPECT_EQ(pair(170, 148), (std::set<std::uint32_t>{kPanel, 0xB3B3B3}));

}

// The same panel in real type, for a person to look at.
TEST_F(PanelDrawing, APanelInTrueTypeSavesAsAPng) {
  StartFonts(nullptr);
  Image closed;
  const Image img = DrawPanel(&closed);
  // Ink in every label and text, none beside them.
  EXPECT_GT(Ink(img, 20, 10, 80, 22), 10);    // "Speed"
  EXPECT_GT(Ink(img, 22, 26, 98, 42), 10);    // "42.5"
  EXPECT_GT(Ink(img, 20, 70, 80, 82), 10);    // "Level"
  EXPECT_GT(Ink(closed, 23, 87, 107, 97), 10);  // "Medium" in its box
  EXPECT_EQ(Ink(img, 20, 50, 80, 62), 0);     // the hidden label
  EXPECT_EQ(Ink(img, 111, 0, 240, 140), 0);
  // The panel saved as a PNG reads back as the pixels drawn.
  kxtest::TempFolder folder("panelpng");
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  const std::string file = (keep && *keep ? std::string(keep) : folder.Path()) + "/panel_ring.png";
  ASSERT_TRUE(kxplat::WritePngFile(img, file)) << file;
  std::ifstream in(file, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  Image back;
  ASSERT_TRUE(kxplat::DecodeStoredPng(bytes, &back));
  ASSERT_EQ(back.width, img.width);
  ASSERT_EQ(back.height, img.height);
  for (int y = 0; y < img.height; ++y)
    for (int x = 0; x < img.width; ++x) ASSERT_EQ(back.At(x, y), img.At(x, y)) << x << "," << y;
}

// Restoring a text part (key 33) puts the stashed record back in the part
// and draws it at once: greyed, for a disabled part, in the light grey that
// stands for its transparent text colour.
TEST_F(PanelDrawing, RestoringATextPartDrawsTheStashGreyedWhenDisabled) {
  StartFonts(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  const Rect at{10, 20, 22, 80};
  const int32 label = TextPart(VI::New(h_, "Numeric"), kPartLabel, at, "now", kPanel);
  const TRec own = kx::TextPartRecord(h_, label);
  TRec stash = TNew(&at, kTEKindSingle, reinterpret_cast<const uInt8 *>("before"), 6, gAppFont, 0, kPanel);
  records_.push_back(stash);
  const int32 root = OHeapRoot(h_);
  kx::OHeapWord(h_, root + 4 * kRootStashWord) = reinterpret_cast<int32>(stash);
  kx::OHeapWord(h_, label + kCosmFgColor) = 0x1000000;  // transparent
  kx::PartHdr(h_, label)->flags |= 0x40;                  // disabled

  Wind w = Make(kWDocFrame, Rect{100, 100, 260, 340});
  Pump();
  Wind saved = nullptr;
  WSetup(w, &saved);
  DSelectNormPen(kPanel, kDColorWhite);
  const Rect all{0, 0, 160, 240};
  DPaintRect(&all);
  WEvent restore{};
  restore.kind = kEvKindKey;
  restore.data[kEvWordKey] = 33;
  int32 result = 1;
  TextPartDoit(h_, label, &restore, &result);
  const Image img = Pixels(w);
  WRestore(saved);

  EXPECT_EQ(kx::TextPartRecord(h_, label), stash);
  EXPECT_EQ(kx::OHeapWord(h_, root + 4 * kRootStashWord), 0);
  // The part's own record was replaced and disposed with the restore.
  std::erase(records_, own);
  // Every other pixel of the glyphs and of the background takes the grey;
  // the sixth glyph is there: the stash's text, not the part's own.
  auto pair = [&](int x, int y) { return std::set<std::uint32_t>{img.At(x, y), img.At(x + 1, y)}; };
  EXPECT_EQ(pair(21, 13), (std::set<std::uint32_t>{kBlack, 0xB3B3B3}));
  EXPECT_EQ(pair(21 + 6 * 5, 13), (std::set<std::uint32_t>{kBlack, 0xB3B3B3}));
  EXPECT_EQ(pair(70, 16), (std::set<std::uint32_t>{kPanel, 0xB3B3B3}));
  EXPECT_EQ(img.At(21, 30), kPanel);  // below the record: untouched
}

// ---- Images, cursors and a slide's cached background ----

// The drawing manager on a shown white window and the image manager started.
class PartImages : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
  }
  void TearDown() override {
    RingMenuHooks() = RingMenuNeighbours{};
    TextPartHooks() = TextPartNeighbours{};
    SlideHooks() = SlideNeighbours{};
    ObjQueryHooks() = ObjQueryNeighbours{};
    ICloseImageMgr();
    DrawTest::TearDown();
  }
  uint32_t At(const Image &img, int x, int y) const { return img.At(x, y) & 0xFFFFFF; }
};

TEST_F(PartImages, ASlidesCachedImageIsLaidBackOnlyOverTheAreaAskedFor) {
  // The cached background: blue over its frame with a red block, taken
  // at the slide's place in the panel.
  const Rect frame{10, 10, 50, 60}, block{20, 30, 30, 40};
  ImageID cached = 0;
  ASSERT_EQ(ICreatePixmap(window, &frame, 32, &cached), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(cached, &save), 0);
  DSelectNormPen(0x0000FF, 0x0000FF);
  DPaintRect(&frame);
  DSelectNormPen(0xFF0000, 0xFF0000);
  DPaintRect(&block);
  IClose(cached, &save);

  const Rect area{15, 25, 35, 45};
  ObjDrawImageArea(nullptr, (1 << 16) | cached, &area);
  const Image img = Pixels();
  struct Probe {
    int x, y;
    uint32_t want;
    const char *what;
  };
  for (const Probe &p : {Probe{27, 17, 0x0000FF, "the image's background inside the area"},
                         Probe{35, 25, 0xFF0000, "the block where the image has it"},
                         Probe{25, 15, 0x0000FF, "the area's first pixel"},
                         Probe{44, 34, 0x0000FF, "the area's last pixel"},
                         Probe{45, 25, kWhite, "right of the area, inside the image"},
                         Probe{30, 35, kWhite, "below the area, inside the image"},
                         Probe{12, 12, kWhite, "the image's corner outside the area"}})
    EXPECT_EQ(At(img, p.x, p.y), p.want) << p.what;
  // No image or an empty area leaves the window alone.
  const Rect empty{40, 40, 40, 50};
  ObjDrawImageArea(nullptr, cached, &empty);
  ObjDrawImageArea(nullptr, 0, &area);
  EXPECT_EQ(At(Pixels(), 50, 40), kWhite);
  IRelease(cached);
}

TEST_F(PartImages, RingImagesGiveTheirRectanglesAndCursorsShowInTheWindow) {
  const Rect frame{5, 6, 25, 46};
  ImageID pixmap = 0, family = 0;
  ASSERT_EQ(ICreatePixmap(window, &frame, 32, &pixmap), 0);
  ASSERT_EQ(INewIconFamily(&family), 0);
  struct Case {
    int32 image;
    Rect want;
  };
  for (const Case &c : {Case{pixmap, frame}, Case{(1 << 16) | pixmap, frame}, Case{family, Rect{0, 0, 32, 32}},
                        Case{0, Rect{}}}) {
    Rect r{1, 1, 1, 1};
    ObjImageRect(c.image, &r);
    EXPECT_TRUE(DEqualRect(&r, &c.want)) << c.image;
  }
  // The wait cursor (its index has no table image of its own) and the arrow.
  ASSERT_EQ(CursorTableSetup(1), mgNoErr);
  SetCursorByIndex(kImageWaitCursor, reinterpret_cast<int32>(window));
  EXPECT_EQ((**window).cursorId, kImageWaitCursor);
  SetCursorByIndex(kImageArrowCursor, reinterpret_cast<int32>(window));
  EXPECT_EQ((**window).cursorId, kImageArrowCursor);
  CursorTableSetup(0);
  IRelease(pixmap);
  IRelease(family);
}

// A slide whose background is cached: when its value moves, the image is laid
// back over the thumb's and the fill's old places only, and the parts are
// then drawn from the thumbs on, in the mode that also shows the digital
// displays.
TEST_F(PartImages, AMovedSlideLaysItsCachedImageOverTheOldPlaces) {
  partfake::Install();
  static std::vector<std::string> drawn;
  drawn.clear();
  SlideNeighbours &hooks = SlideHooks();
  hooks.scaleValueToPixel = [](OHeap, int32, double v) { return static_cast<int32>(90 - v); };
  hooks.scaleRange = [](OHeap, int32, double *lo, double *hi) {
    *lo = 80;
    *hi = 0;
  };
  hooks.drawInClip = [](OHeap, int32, const Rect *clip, int32 from, int32 mode) {
    drawn.push_back(std::to_string(clip->top) + "," + std::to_string(clip->left) + "," +
                    std::to_string(clip->bottom) + "," + std::to_string(clip->right) + " from " +
                    std::to_string(from) + " mode " + std::to_string(mode));
  };
  VI vi;
  OHeap h = vi.fp;
  const int32 slide = vi.Control("Slide", vi.Type("f64"));
  auto part = [&](const char *cls, int32 id, Rect bounds) {
    const int32 p = VI::New(h, cls);
    VI::AddPart(h, slide, p, id, 0, id == 8 ? 0 : 8);
    kx::PartHdr(h, p)->bounds = bounds;
    return p;
  };
  const Rect housing{0, 0, 100, 40};
  part("Cosmetic", 8, housing);
  const int32 thumb = part("MultiCosmetic", 23, Rect{45, 10, 55, 30});
  part("Cosmetic", 31, Rect{89, 18, 91, 22});
  part("Cosmetic", 17, Rect{5, 30, 95, 38});
  double sixty = 60, forty = 40;
  SlideDisplayValues(h, slide, nullptr, &sixty, 0);  // the thumb at 25..35, the fill from 30
  ASSERT_EQ(kx::PartHdr(h, thumb)->bounds.top, 25);

  ImageID cached = 0;
  ASSERT_EQ(ICreatePixmap(window, &housing, 32, &cached), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(cached, &save), 0);
  DSelectNormPen(0x0000FF, 0x0000FF);
  DPaintRect(&housing);
  IClose(cached, &save);
  kx::OHeapWord(h, slide + 52) = cached;
  EXPECT_EQ(SlideDisplayValues(h, slide, &sixty, &forty, 3), 0);
  EXPECT_EQ(kx::PartHdr(h, thumb)->bounds.top, 45);
  const Image img = Pixels();
  struct Probe {
    int x, y;
    uint32_t want;
    const char *what;
  };
  // The old places: the thumb's 25..35 and the fill's 30..91, both 10..30 wide.
  for (const Probe &p : {Probe{10, 25, 0x0000FF, "the old thumb's corner"},
                         Probe{29, 90, 0x0000FF, "the old fill's last pixel"},
                         Probe{15, 24, kWhite, "above the old places"},
                         Probe{30, 50, kWhite, "right of them, inside the housing"},
                         Probe{15, 91, kWhite, "below them, inside the housing"}})
    EXPECT_EQ(At(img, p.x, p.y), p.want) << p.what;
  EXPECT_EQ(drawn, std::vector<std::string>{"0,0,100,40 from 23 mode 2"});
  IRelease(cached);
  partfake::Remove();
}

// The cursor table loads a cursor of the main resource chain (the index plus
// 20; index 34 is the wait cursor) on first use and keeps it; the cursor is
// shown in the window. An index beyond the table goes to the window as it is,
// and a cursor that cannot be loaded leaves the window's cursor as it was.
TEST_F(PartImages, CursorsLoadFromTheMainChainOnFirstUseAndShowInTheWindow) {
  // A main resource chain of the test's own, with cursors 23 and 86.
  kxtest::TempFolder folder("cursors");
  Path path = nullptr;
  {
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(folder.File("cursors.rsc"), &text), kxplat::HostPathStatus::ok);
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &path), 0);
  }
  ASSERT_EQ(RCreateFile(path, 0, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666), 0);
  ResFileRefNum rfn = 0;
  ASSERT_EQ(ROpenFile(path, 0, &rfn, nullptr, nullptr), 0);
  FDisposePath(path);
  for (int32 id : {23, 86}) {
    // A 16 x 16 cursor: its image and its mask, then the hot spot.
    UHandle curs = AZNewHClr(68);
    for (int i = 0; i < 32; ++i) (*curs)[32 + i] = 0xFF;
    ASSERT_EQ(RAdd(curs, rfn, kx::FourCC("CURS"), id, nullptr), 0);
  }
  ASSERT_EQ(RUpdateFile(rfn), 0);
  RCloseFile(rfn);
  std::ifstream in(folder.File("cursors.rsc"), std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  UHandle image = AZNewHandle(static_cast<int32>(bytes.size()));
  std::memcpy(*image, bytes.data(), bytes.size());
  ASSERT_EQ(OpenEngineResImage(image), 0);

  const int32 w = reinterpret_cast<int32>(window);
  auto shown = [&] { return (**window).cursorId; };
  ASSERT_EQ(CursorTableSetup(1), mgNoErr);
  SetCursorByIndex(3, w);
  const int32 three = CursorRef(3);
  ASSERT_NE(three, 0);
  EXPECT_EQ(IGetKind(three), kCursorImage);
  EXPECT_EQ(shown(), three & 0xFFFF);
  SetCursorByIndex(34, w);
  EXPECT_EQ(CursorRef(34), kImageWaitCursor);
  EXPECT_EQ(shown(), kImageWaitCursor);
  SetCursorByIndex(kImageArrowCursor, w);  // beyond the table: as it is
  EXPECT_EQ(shown(), kImageArrowCursor);
  SetCursorByIndex(66, w);
  ASSERT_NE(CursorRef(66), 0);
  EXPECT_EQ(shown(), CursorRef(66) & 0xFFFF);
  // Index 79 is no cursor of the table: it goes to the image manager as an
  // image, which refuses it, and the window keeps its cursor.
  kx::ClearRaisedFailures();
  SetCursorByIndex(79, w);
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 1);
  EXPECT_EQ(shown(), CursorRef(66) & 0xFFFF);
  // Cursor 25 is not in the chain: nothing changes.
  SetCursorByIndex(5, w);
  EXPECT_EQ(CursorRef(5), 0);
  EXPECT_EQ(shown(), CursorRef(66) & 0xFFFF);

  // Loaded once: without the chain, the table still shows cursor 3, and the
  // images of the chain can no longer be had.
  CloseEngineResFiles();
  SetCursorByIndex(3, w);
  EXPECT_EQ(CursorRef(3), three);
  EXPECT_EQ(shown(), three & 0xFFFF);
  int32 ref = -5;
  EXPECT_EQ(GetEngineImage(kCursorImage, 23, &ref), rNotFound);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(GetEngineImage(kCursorImage, kImageArrowCursor, &ref), mgNoErr);
  EXPECT_EQ(ref, kImageArrowCursor);
  EXPECT_EQ(CursorTableSetup(0), mgNoErr);
}

}  // namespace
