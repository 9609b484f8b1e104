// A diagram drawn into a shown window and read back as pixels: the While
// Loop's bands, arrow and gap, the Sequence's sprocket holes, the Select's
// two border patterns, tunnels, wire looks by width, the frame label's
// geometry, the drawing state restored after every draw; the picture kept
// as PNGs (KX_KEEP_IMAGES names a folder to keep them in).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "diagheap.h"
#include "font.h"
#include "mgerrors.h"
#include "mgtextedit.h"
#include "draw/drawfixture.h"
#include "kxcfgkeys.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxdiagbounds.h"
#include "kxdiagdraw.h"
#include "kxwirestyle.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxsettings.h"
#include "kxwiretable.h"
#include "mgdraw.h"
#include "mgfont.h"
#include "mgrect.h"
#include "png.h"
#include "testenv.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using namespace kx::bd;

Rect R(int t, int l, int b, int r) { return Rect{int16(t), int16(l), int16(b), int16(r)}; }
// Vertical comes first, as in Point, while At below takes horizontal first.
Point P(int v, int h) { return Point{int16(v), int16(h)}; }

class DiagDraw : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    d = std::make_unique<diagheap::Heap>();
    // The window shows the heap from its origin.
    const Rect view{0, 0, 150, 200};
    // The view rectangle is copied as raw bytes into the root's words, starting at the view word.
    // In the order top, left, bottom, right it is 200 wide and 150 high.
    std::memcpy(*d->bd + OHeapRoot(d->bd) + 4 * kRootViewWord, &view, sizeof view);
    // Without wires on the top diagram, a sampled pixel belongs to the structure under test.
    d->R<DiagramRec>(d->top)->signalList = d->List({});
  }
  void TearDown() override {
    d.reset();
    // Reset here and not in the test that sets them, so that they are cleared even when a fatal
    // check ends that test early.
    ObjNeighbourHooks().isHeapInCompare = nullptr;
    WireHooks().isCompareDifference = nullptr;
    DrawTest::TearDown();
  }
  // A structure of the class alone on the top diagram, with one frame of
  // its own colour inside.
  int32 Alone(int32 cls, size_t size, Rect b, uInt32 frame, int32 frames = 1) {
    const int32 s = d->Structure(cls, size, d->top, b);
    d->R<StructureNodeRec>(s)->bkgndColor = frame;
    // The list goes into the structure after the last Append, so what is stored is the offset that
    // list holds once it is complete.
    int32 list = d->List({});
    for (int32 i = 0; i < frames; ++i) d->Append(list, d->Diagram(s, b));
    d->R<StructureNodeRec>(s)->diagramList = list;
    // Replaces the whole z order, so structures from earlier calls are no longer drawn.
    d->R<DiagramRec>(d->top)->zPlaneList = d->List({s});
    return s;
  }
  kxplat::Image DrawTop() {
    ObjSendDraw(d->bd, d->top, 0, 0, 0);
    EXPECT_EQ(DiagDrawing().execHiliteState, 2) << "restored after the draw";
    return Pixels();
  }
  // Drops the top byte so that colours compare as plain 24-bit values.
  static uInt32 At(const kxplat::Image &img, int h, int v) { return img.At(h, v) & 0xFFFFFF; }
  std::unique_ptr<diagheap::Heap> d;
};

TEST_F(DiagDraw, WhileLoopBandsCornersArrowAndGap) {
  const Rect b = R(20, 20, 100, 120);
  Alone(kClassWhileLoop, sizeof(LoopRec), b, 0x7F7F7F);
  const kxplat::Image img = DrawTop();
  struct Case {
    const char *what;
    int h, v;
    uInt32 colour;
  } const cases[] = {
      {"left band", 22, 60, 0x7F7F7F},
      {"right band", 117, 60, 0x7F7F7F},
      {"top band", 70, 22, 0x7F7F7F},
      {"bottom band", 70, 97, 0x7F7F7F},
      {"content inside the bands", 70, 60, 0xFFFFFF},
      {"the rounded corner leaves its outer pixel", 20, 20, 0xFFFFFF},
      {"the rounded corner fills near the band", 24, 24, 0x7F7F7F},
      {"the gap in the right band", 117, 91, 0xFFFFFF},
      {"the arrow head's first column", 119, 96, 0x7F7F7F},
  };
  for (const Case &c : cases) EXPECT_EQ(At(img, c.h, c.v), c.colour) << c.what;
}

TEST_F(DiagDraw, SequenceSprocketHolesEveryTwelvePixels) {
  const Rect b = R(20, 20, 100, 120);
  Alone(kClassSequence, sizeof(SequenceRec), b, 0x7F7F7F);
  const kxplat::Image img = DrawTop();
  // The two rows of holes start at 20 + 2 = 22 and 100 - 8 = 92; the samples are taken three
  // pixels further down, at 25 and 95.
  for (int y : {b.top + 2, b.bottom - 8}) {
    int holes = 0;
    int x = b.left + 9;
    // Holes start at 29 and repeat every 12: 29, 41, 53, 65, 77, 89 and 101 make seven. The next,
    // 113, is not below 120 - 7 = 113, so the loop ends with x at the partial hole, where the
    // checks below use it.
    for (; x < b.right - 7; x += 12, ++holes) {
      EXPECT_EQ(At(img, x, y + 3), 0u) << "hole frame at " << x << "," << y;
      EXPECT_EQ(At(img, x + 2, y + 3), 0xFFFFFFu) << "hole inside at " << x << "," << y;
      EXPECT_EQ(At(img, x + 8, y + 3), 0x7F7F7Fu) << "band between holes at " << x << "," << y;
    }
    EXPECT_EQ(holes, 7) << "from left + 9 while short of right - 7";
    // 7 pixels remain: a partial hole, open on the right.
    EXPECT_EQ(At(img, x, y + 3), 0u) << "the partial hole's left side";
    EXPECT_EQ(At(img, b.right - 3, y + 3), 0xFFFFFFu) << "its inside";
    EXPECT_EQ(At(img, b.left + 2, y + 3), 0u) << "the notch's frame at the left end";
    EXPECT_EQ(At(img, b.left + 1, y + 3), 0xFFFFFFu) << "the notch's inside";
  }
  EXPECT_EQ(At(img, 70, b.top), 0u) << "the top edge line";
  EXPECT_EQ(At(img, 70, b.top + 9), 0u) << "the film frame";
}

TEST_F(DiagDraw, SelectBorderPatternFollowsItsFlag) {
  const Rect b = R(20, 20, 100, 120);
  struct Case {
    const char *what;
    int32 flags;
    const uInt8 *pattern;
  } const cases[] = {
      {"plain", 0, kSelectFramePattern},
      {"flag 0x200000", kSelectFlagAltBorder, kSelectFramePattern2},
  };
  // The pattern lines up with the device, wherever the window lies: a
  // border matches a pattern when some alignment of it matches every
  // pixel of the top band.
  const auto matches = [&](const kxplat::Image &img, const uInt8 *pattern) {
    // Tries all 64 alignments of the 8 by 8 pattern and accepts the first that fits the whole
    // sample.
    for (int dy = 0; dy < 8; ++dy)
      for (int dx = 0; dx < 8; ++dx) {
        bool all = true;
        // The sample is six rows of the top band, from column 40 to 99, which keeps it away from
        // the corners.
        for (int y = b.top; y < b.top + 6 && all; ++y)
          for (int x = 40; x < 100 && all; ++x) {
            // The highest bit of a pattern byte is its leftmost pixel: at x = 40 with dx = 0 the
            // mask is 0x80, at x = 41 it is 0x40.
            const bool set = pattern[(y + dy) & 7] & (0x80 >> ((x + dx) & 7));
            // A set bit shows the frame colour that Alone was given, 0x0000FF, and a clear bit
            // shows white.
            all = At(img, x, y) == (set ? 0x0000FFu : 0xFFFFFFu);
          }
        if (all) return true;
      }
    return false;
  };
  for (const Case &c : cases) {
    const int32 s = Alone(kClassSelect, sizeof(SelectRec), b, 0x0000FF);
    d->R<SelectRec>(s)->flags = c.flags;
    const kxplat::Image img = DrawTop();
    EXPECT_TRUE(matches(img, c.pattern)) << c.what;
    // The other pattern must fail at every alignment; otherwise a match would not tell the two
    // borders apart.
    EXPECT_FALSE(matches(img, c.pattern == kSelectFramePattern ? kSelectFramePattern2 : kSelectFramePattern)) << c.what;
    EXPECT_EQ(At(img, 70, 60), 0xFFFFFFu) << c.what << ": the content";
  }
}

TEST_F(DiagDraw, TunnelsSolidOrHollow) {
  const Rect b = R(20, 20, 100, 120);
  const int32 s = Alone(kClassSelect, sizeof(SelectRec), b, 0xCCCCCC, 2);
  // The picture spans 114 to 124 across and 50 to 60 down, over the Select's right edge at 120.
  // Its centre is 119, 55, the point sampled below, and 114 is its left edge.
  const int32 tun = d->Controller(kClassSelectTunnel, s, R(50, 114, 60, 124));
  const int32 frames = d->R<SelectRec>(s)->diagramList;
  // A terminal in each of the two frames, then one on the structure itself that carries the border
  // flag. Word 0 of the list is the count, so frame i is at word i + 1.
  for (int i = 0; i < 2; ++i) d->Term(tun, d->SelfOf(d->W(frames, i + 1)), 0);
  d->Term(tun, s, kTermFlagBorder);
  struct Case {
    const char *what;
    int32 flags;
    uInt32 centre;
  } const cases[] = {{"solid", 0, 0x000000}, {"hollow", kTunnelFlagHollow, 0xFFFFFF}};
  for (const Case &c : cases) {
    d->R<BDDataControllerRec>(tun)->dco.flags = c.flags;
    const kxplat::Image img = DrawTop();
    EXPECT_EQ(At(img, 119, 55), c.centre) << c.what;
    EXPECT_EQ(At(img, 114, 55), 0u) << c.what << ": the edge";
  }
}

TEST_F(DiagDraw, WireLooksByWidth) {
  // The settings are shared by the whole process, so the old value is kept and put back at the end
  // of the test.
  const int32 dots = Settings().key[kCfgWireTableFast];
  Settings().key[kCfgWireTableFast] = 1;
  struct Case {
    const char *what;
    int16 kind;
    bool doubled;
    int width;
  } const cases[] = {
      {"a scalar: one pixel", 0x000A, false, 1},
      {"a 1-D array of numbers: two pixels, solid", 0x020A, false, 2},
      {"a 2-D array: a double line", 0x030A, true, 3},
  };
  for (const Case &c : cases) {
    d->R<DiagramRec>(d->top)->zPlaneList = d->List({});
    const int32 sig = NewOHeapObj(d->bd, sizeof(SignalRec), kClassSignal);
    std::memset(*d->bd + sig, 0, sizeof(SignalRec));
    // WTAddPath takes the address of t and may change it, so the owner and the signal's wireTable
    // are filled in afterwards, from the final value.
    int32 t = NewOHeapObj(d->bd, kWTInitialSize, kClassWireTable);
    WireTableInit(d->bd, t);
    // Starts at 60 down and 20 across and runs 150 to the right, so it crosses column 100, where
    // the samples are taken.
    WTAddPath(d->bd, &t, P(60, 20), WirePathPack(P(0, 150), false));
    WTHeader(d->bd, t)->owner = sig;
    d->R<SignalRec>(sig)->wireTable = t;
    d->R<SignalRec>(sig)->owner = d->top;
    d->R<SignalRec>(sig)->signalKind = c.kind;
    d->R<DiagramRec>(d->top)->signalList = d->List({sig});
    const kxplat::Image img = DrawTop();
    // The three kinds differ in their high byte but share the low byte 0x0A, so one colour serves
    // for all rows.
    const uInt32 colour = uInt32(TypeCodeColor(0x0A)) & 0xFFFFFF;
    int painted = 0;
    // Counts wire pixels down column 100 from row 55 to 65, centred on the wire at row 60.
    for (int v = 55; v < 66; ++v) painted += At(img, 100, v) == colour;
    // A double line is three pixels across with the middle one unpainted, so two are counted. A
    // solid wire paints its full width.
    EXPECT_EQ(painted, c.doubled ? 2 : c.width) << c.what;
    if (c.doubled) {
      EXPECT_EQ(At(img, 100, 60), 0xFFFFFFu) << c.what << ": the diagram's colour inside";
    }
  }
  // Patterned looks: a Boolean wire alternates its colour with white
  // along the line, a void wire shows its own pattern.
  const int32 sig = d->W(d->R<DiagramRec>(d->top)->signalList, 1);
  // Reuses the signal and path of the last row, so the kind is the one thing that changes.
  d->R<SignalRec>(sig)->signalKind = 0x0021;
  kxplat::Image img = DrawTop();
  const uInt32 boolColour = uInt32(TypeCodeColor(0x21)) & 0xFFFFFF;
  int on = 0, off = 0;
  // Sixteen neighbouring pixels of an alternating line split 8 and 8 whichever colour comes first,
  // so the check does not depend on the phase.
  for (int h = 40; h < 56; ++h) (At(img, h, 60) == boolColour ? on : off) += 1;
  EXPECT_EQ(on, 8) << "every other pixel";
  EXPECT_EQ(off, 8);
  Settings().key[kCfgWireTableFast] = dots;
}

TEST_F(DiagDraw, FrameLabelIsAsWideAsTheLastFramesText) {
  // With a fake font backend the measured sizes do not depend on the fonts installed on the
  // machine. It is set before the text system starts.
  kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
  ASSERT_EQ(TXInitText(), mgNoErr);
  const Rect b = R(10, 10, 140, 190);
  const int32 s = Alone(kClassSequence, sizeof(SequenceRec), b, 0xCCCCCC, 12);
  uInt8 text[256];
  // Frame numbers count from 0, so the last of 12 frames is 11. The result has its length in byte
  // 0 and its characters from byte 1.
  FrameLabelText(11, 12, nullptr, 0, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), " 11 [0..11] ");
  Point size{};
  TTextSize(text + 1, text[0], gAppFont, &size);
  ASSERT_GT(size.h, 20) << "the text is measured";
  // The width must be the same for the three shown frames: it comes from the last frame's text, so
  // the label does not resize as the user steps through.
  for (int32 shown : {0, 5, 11}) {
    d->R<SequenceRec>(s)->visDiagram = shown;
    Rect dec, label, inc;
    FrameLabelRects(d->bd, s, &dec, &label, &inc);
    EXPECT_EQ(label.right - label.left, size.h + 4) << shown;
    EXPECT_EQ(label.bottom - label.top, size.v + 2) << shown;
    EXPECT_EQ(dec.right, label.left + 1) << "the arrow overlaps the box by one";
    EXPECT_EQ(inc.left, label.right - 1);
    // The box is 4 wider than the text and centred between 10 and 190. A box 60 wide, for example,
    // would start at (190 - 60 + 10) / 2 = 70 and end at 130.
    EXPECT_EQ(label.left, (b.right - (size.h + 4) + b.left) / 2) << "centred";
  }
  // A one-frame Sequence has no label: the arrows collapse.
  const int32 one = Alone(kClassSequence, sizeof(SequenceRec), b, 0xCCCCCC, 1);
  Rect dec, label, inc;
  FrameLabelRects(d->bd, one, &dec, &label, &inc);
  EXPECT_EQ(label.right - label.left, 0);
  EXPECT_EQ(dec.right - dec.left, 0);
  // A narrow structure keeps the text 8 pixels from each side.
  d->R<SequenceRec>(s)->bounds = R(10, 10, 140, 40);
  // The structure is now 30 wide, from 10 to 40. The box is cut to 10 + 8 = 18 and 40 - 8 = 32,
  // whatever the text measures.
  FrameLabelRects(d->bd, s, &dec, &label, &inc);
  EXPECT_EQ(label.left, 18);
  EXPECT_EQ(label.right, 32);
  EXPECT_EQ(dec.left, 10) << "the arrows then overlap the border";
  // The text system is shut down before the backend it was started with is taken away.
  TXFinishText();
  kxplat::SetFontBackend(nullptr);
}

TEST_F(DiagDraw, GlyphNumbersOutsideTheTableDrawNothing) {
  const int32 loop = Alone(kClassForLoop, sizeof(LoopRec), R(20, 20, 100, 120), 0x7F7F7F);
  const int32 count = d->Controller(kClassLoopCount, loop, R(80, 30, 96, 46));
  d->Term(count, loop, kTermFlagBorder);
  // The start-up's table lookup: a stored glyph word beyond the table is
  // answered with no image, and nothing is drawn for it.
  auto *glyph = WireHooks().diagramGlyph;
  ASSERT_NE(glyph, nullptr) << "start-up fills the glyph lookup";
  // One negative number and three large ones, among them 0x7FFF, the largest 16-bit signed value.
  for (int32 n : {-1, 0x7FFF, 1 << 20, 12345}) {
    EXPECT_EQ(glyph(n), ImageID(0)) << n;
    // Stores the number as the controller's own picture, so the draw below goes through the lookup
    // as well as the direct call above.
    d->R<BDDataControllerRec>(count)->termBMPs = n;
    const kxplat::Image img = DrawTop();
    // Column 38 is the middle of the picture, which spans 30 to 46, and the rows stay inside its
    // 80 to 96. White all the way down means that no part of a glyph was drawn there.
    for (int v = 81; v < 95; ++v) ASSERT_EQ(At(img, 38, v), 0xFFFFFFu) << n << " at " << v;
  }
}

TEST_F(DiagDraw, PicturesPlainAndDimmedForAPersonToLookAt) {
  const int32 loop = Alone(kClassWhileLoop, sizeof(LoopRec), R(10, 10, 70, 90), 0x7F7F7F);
  const int32 seq = d->Structure(kClassSequence, sizeof(SequenceRec), d->top, R(10, 100, 70, 190));
  d->R<SequenceRec>(seq)->bkgndColor = 0xCCCCCC;
  d->R<SequenceRec>(seq)->diagramList = d->List({d->Diagram(seq, R(0, 0, 0, 0)), d->Diagram(seq, R(0, 0, 0, 0))});
  const int32 sel = d->Structure(kClassSelect, sizeof(SelectRec), d->top, R(80, 10, 140, 190));
  d->R<SelectRec>(sel)->bkgndColor = 0x0000FF;
  d->R<SelectRec>(sel)->diagramList = d->List({d->Diagram(sel, R(0, 0, 0, 0))});
  // Alone had put just the loop in the z order, so the list is written again with all three
  // structures.
  d->R<DiagramRec>(d->top)->zPlaneList = d->List({loop, seq, sel});
  const kxplat::Image plain = DrawTop();
  // The hooks are set after the plain picture is drawn, so the same diagram gives both pictures
  // and they differ only by the comparison state.
  ObjNeighbourHooks().isHeapInCompare = [](OHeap) { return Bool32(1); };
  WireHooks().isCompareDifference = [](OHeap, int32) { return Bool32(1); };
  const kxplat::Image dimmed = DrawTop();
  EXPECT_EQ(At(dimmed, 12, 40), uInt32(kFrameColourDimmed)) << "a dimmed loop's band";
  EXPECT_NE(At(plain, 12, 40), At(dimmed, 12, 40));
  kxtest::TempFolder folder("diagdrawpng");
  const char *keep = std::getenv("KX_KEEP_IMAGES");
  // An empty variable counts as unset. The temporary folder object stays in scope until the end of
  // the test, so its path holds while the files are written.
  const std::string dir = keep && *keep ? std::string(keep) : folder.Path();
  EXPECT_TRUE(kxplat::WritePngFile(plain, dir + "/diagram-plain.png"));
  EXPECT_TRUE(kxplat::WritePngFile(dimmed, dir + "/diagram-compare-dimmed.png"));
}

}  // namespace

namespace {

using Bytes = std::vector<uInt8>;

// The first two bytes of a descriptor hold its total length, so this has to run again after
// anything is appended.
void SetSize(Bytes &b) { kx::TDPut16(b.data(), static_cast<int32>(b.size())); }
// Appends a length byte and the characters, pads to an even size, sets the name flag in byte 3 and
// renews the length. On a 4-byte number the name "a" gives 6 bytes; "ab" gives 7, padded to 8.
void AddName(Bytes &b, const std::string &name) {
  b.push_back(static_cast<uInt8>(name.size()));
  b.insert(b.end(), name.begin(), name.end());
  if (b.size() & 1) b.push_back(0);
  b[3] |= kTDFlagName;
  SetSize(b);
}
Bytes Num(const std::string &name = "") {
  Bytes b = {0, 0, 0x03, 0};
  SetSize(b);
  if (!name.empty()) AddName(b, name);
  return b;
}
// A 6-byte header with the element count at offset 4, then the complete element descriptors, then
// the cluster's own name. The name has to follow the elements. One number named "a" gives 6 + 6 =
// 12 bytes.
Bytes Cluster(const std::vector<Bytes> &elems, const std::string &name = "") {
  Bytes b = {0, 0, 0x50, 0, 0, 0};
  kx::TDPut16(b.data() + 4, static_cast<int32>(elems.size()));
  for (const Bytes &e : elems) b.insert(b.end(), e.begin(), e.end());
  SetSize(b);
  if (!name.empty()) AddName(b, name);
  return b;
}
// Hands over an empty string, with length byte 0, and converts the answer from its length-prefixed
// form.
std::string Path(const Bytes &td, int32 index, int32 *found) {
  uInt8 path[256] = {0};
  *found = ClusterElementPath(td.data(), path, index);
  return std::string(reinterpret_cast<char *>(path + 1), path[0]);
}

TEST(ClusterElementPathTest, NamesOfTheEnclosingClusters) {
  // outer: a, inner "pos" {x, deep "d" {y}}, unnamed {z}
  const Bytes td = Cluster({Num("a"), Cluster({Num("x"), Cluster({Num("y")}, "d")}, "pos"), Cluster({Num("z")})});
  // An index counts elements depth first, and a cluster takes a number before its contents: a is
  // 0, pos 1, x 2, d 3, y 4, the unnamed cluster 5 and z 6. The unnamed one stands third at its
  // level, and counted from 0 that gives "02".
  struct Case {
    int32 index;
    const char *path;
    int32 found;
  } const cases[] = {
      {0, "", 1},          // a
      {1, "", 1},          // pos itself
      {2, "pos.", 1},      // x
      {3, "pos.", 1},      // d itself
      {4, "pos.d.", 1},    // y, two clusters deep
      {5, "", 1},          // the unnamed cluster itself
      {6, "02.", 1},       // z: an unnamed cluster by its position
      {7, "", 0},          // beyond the last element
      {-1, "", 0},
  };
  for (const Case &c : cases) {
    int32 found = 0;
    EXPECT_EQ(Path(td, c.index, &found), c.path) << c.index;
    EXPECT_EQ(found, c.found) << c.index;
  }
}

TEST(ClusterElementPathTest, DeepLongNamesStopAt255Bytes) {
  // Twenty clusters deep, each named with 40 characters: the path would
  // be 820 bytes.
  Bytes td = Num("leaf");
  // Builds from the inside out, so the last name, made of 't' ('a' + 19), ends up outermost. Each
  // level would add 40 characters and a dot, 41 bytes, to the path.
  for (int i = 0; i < 20; ++i) td = Cluster({td}, std::string(40, char('a' + i)));
  td = Cluster({td});
  // A full string takes 256 bytes, the length and 255 characters. The 44 bytes after it keep the
  // fill value 0xEE and would show a write beyond the end.
  uInt8 path[300];
  std::memset(path, 0xEE, sizeof path);
  path[0] = 0;
  // The twenty named clusters take the indexes 0 to 19, so 20 is the leaf.
  EXPECT_EQ(ClusterElementPath(td.data(), path, 20), 1);
  EXPECT_EQ(path[0], 255);
  EXPECT_EQ(path[1], 't') << "the outermost name first";
  for (size_t i = 256; i < sizeof path; ++i) ASSERT_EQ(path[i], 0xEE) << "nothing written past the string";
}

}  // namespace

namespace {

TEST(SequenceLocalGlyphTest, SideAndStateByFrame) {
  const Rect k = R(20, 20, 100, 120);
  struct Case {
    const char *what;
    Rect t;
    int32 writer, visible, glyph;
  } const cases[] = {
      {"left side, written here", R(50, 14, 60, 24), 2, 2, 14},
      {"right side, written here", R(50, 116, 60, 126), 2, 2, 12},
      {"top, written here", R(14, 50, 24, 60), 2, 2, 11},
      {"bottom, written here", R(96, 50, 106, 60), 2, 2, 13},
      {"inside, written here", R(50, 50, 60, 60), 2, 2, 10},
      {"left, read in a later frame: the right glyph", R(50, 14, 60, 24), 2, 3, 12},
      {"right, read later: left", R(50, 116, 60, 126), 2, 3, 14},
      {"top, read later: bottom", R(14, 50, 24, 60), 2, 3, 13},
      {"bottom, read later: top", R(96, 50, 106, 60), 2, 3, 11},
      {"inside, read later: right", R(50, 50, 60, 60), 2, 3, 12},
      {"a frame before the writer", R(50, 14, 60, 24), 2, 1, 15},
      {"no frame writes it", R(50, 14, 60, 24), -1, 1, 16},
  };
  for (const Case &c : cases) EXPECT_EQ(SequenceLocalGlyph(c.t, k, c.writer, c.visible), c.glyph) << c.what;
}

}  // namespace

namespace {

// A 6-byte header with the dimension count at offset 4, four bytes of 0xFF for each dimension,
// then the element's descriptor. Two dimensions give 6 + 8 + 4 = 18 bytes.
Bytes ArrayOf(int dims) {
  Bytes b = {0, 0, 0x40, 0, 0, 0};
  kx::TDPut16(b.data() + 4, dims);
  for (int i = 0; i < dims; ++i) b.insert(b.end(), {0xFF, 0xFF, 0xFF, 0xFF});
  const Bytes elem = Num();
  b.insert(b.end(), elem.begin(), elem.end());
  SetSize(b);
  return b;
}

TEST(TypeBoxGlyphTest, ByDimensionCountAndKind) {
  Bytes voidType = {4, 0, 0x00, 0};
  SetSize(voidType);
  Bytes enumType = {0, 0, 0x15, 0, 0, 0};
  SetSize(enumType);
  const Bytes number = Num();
  struct Case {
    const char *what;
    Bytes td;
    int32 glyph;
  } const cases[] = {
      {"1-D array", ArrayOf(1), 88}, {"2-D array", ArrayOf(2), 89}, {"5-D array", ArrayOf(5), 92},
      {"7-D array: at most 5", ArrayOf(7), 92}, {"void", voidType, 119}, {"enumeration", enumType, 137},
  };
  for (const Case &c : cases) EXPECT_EQ(TypeBoxGlyph(c.td.data()), c.glyph) << c.what;
  // A scalar's glyph is 92 plus the colour index of its type code. The low byte of the wire style
  // holds the code, so the rest is masked off.
  EXPECT_EQ(TypeBoxGlyph(number.data()), 92 + TypeCodeColorIndex(GetTDWireStyle(number.data()) & 0xFF));
  EXPECT_NE(TypeBoxGlyph(number.data()), 88) << "a scalar is not a 1-D array";
}

}  // namespace
