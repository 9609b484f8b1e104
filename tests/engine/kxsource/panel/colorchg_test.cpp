// Colour changes as tables: a part coloured through the colouring tool's
// action and the parts its control keeps in step, the label that keeps its
// colours, the panel's transparency mark and a Boolean's dark companions.
#include <cstring>

#include <gtest/gtest.h>

#include "kxclasses.h"
#include "kxcolorchg.h"
#include "kxobjlist.h"
#include "kxpanel.h"
#include "mgcolor.h"
#include "panelfixture.h"
#include "panelheap.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using panelheap::Hdr;
using panelheap::W;
constexpr int32 kDDO = kx::FourCC("DDO "), kCOSM = kx::FourCC("COSM");
constexpr uInt32 kTransparent = 0x1000000;

class ColorChange : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    InstallPanelWiring();
  }
  // The colouring tool's action on one part of a control.
  static int32 Colour(panelheap::Panel &p, int32 ctl, int32 part, uInt32 fg, uInt32 bg, int32 mask) {
    // The path step needs the part's place in the control's parts list, not its heap offset. A
    // part that is not in the list gives a negative index.
    const int32 index = ObjListFind(p.heap, kx::ObjPartsList(p.heap, ctl), part);
    EXPECT_GE(index, 0);
    // The path goes from the control through its parts list to the part, then stops at a zeroed
    // step. The send starts at the control, so the control's linking rules take part.
    ObjPathStep path[3] = {{ctl, kDDO, kParts, index}, {part, kCOSM, kSelf, 0}, {}};
    HitReply reply{};
    reply.colorMask = mask;
    reply.colors[0] = fg;
    reply.colors[1] = bg;
    return ObjSendDoit(p.heap, ctl, 6, path, &reply);
  }
  static uInt32 Fg(panelheap::Panel &p, int32 o) { return static_cast<uInt32>(W(p.heap, o, kCosmFgColor)); }
  static uInt32 Bg(panelheap::Panel &p, int32 o) { return static_cast<uInt32>(W(p.heap, o, kCosmBgColor)); }
};

TEST_F(ColorChange, ControlsKeepRelatedPartsInStep) {
  // The tool paints 0xAA0000 on 0x00BB00, and mask bits 0x100 and 0x200 choose foreground and
  // background. So mask 0x200 on part 15 of a numeric puts 0x00BB00 into both frame colours, while
  // mask 0x100 on a ring's arrow leaves the other arrow's background at 0x222222.
  struct Row {
    const char *what;
    int32 cls, changed, linked;
    int32 mask;
    uInt32 linkedFg, linkedBg;  // the linked part's colours afterwards (it starts 0x111111 / 0x222222)
  } rows[] = {
      {"numeric arrows together", kClassNumeric, 2, 3, 0x300, 0xAA0000, 0x00BB00},
      {"the other arrow too", kClassRing, 3, 2, 0x100, 0xAA0000, 0x222222},
      {"frame background to part 15", kClassNumeric, kPartFrame, 15, 0x300, 0x111111, 0x00BB00},
      {"frame foreground alone: part 15 unchanged", kClassColorBox, kPartFrame, 15, 0x100, 0x111111, 0x222222},
      {"part 15 background to both frame colours", kClassNumeric, 15, kPartFrame, 0x200, 0x00BB00, 0x00BB00},
      {"array index display to frame", kClassArray, kPartIndexStack, kPartFrame, 0x300, 0xAA0000, 0x00BB00},
      {"array frame to index display", kClassArray, kPartFrame, kPartIndexStack, 0x200, 0x111111, 0x00BB00},
      {"ramp colour, second only: nothing", kClassColorRamp, 41, 69, 0x200, 0x111111, 0x222222},
      {"ramp colour, first: the strip", kClassColorRamp, 41, 69, 0x100, 0xAA0000, 0x222222},
      {"string: no links", kClassString, 2, 3, 0x300, 0x111111, 0x222222},
  };
  for (const Row &r : rows) {
    panelheap::Panel p;
    const int32 ctl = p.Control(r.cls, Rect{10, 10, 60, 120});
    const int32 changed = p.RectPart(ctl, r.changed, Rect{12, 12, 20, 20}, 0x222222);
    W(p.heap, changed, kCosmFgColor) = 0x111111;
    const int32 linked = p.RectPart(ctl, r.linked, Rect{22, 12, 30, 20}, 0x222222);
    W(p.heap, linked, kCosmFgColor) = 0x111111;
    const int32 result = Colour(p, ctl, changed, 0xAA0000, 0x00BB00, r.mask);
    // Bit 0x100 is expected even where the linked part stays as it was, as in the string row, so
    // it tells of the changed part and says nothing about links.
    EXPECT_NE(result & 0x100, 0) << r.what;
    EXPECT_EQ(Fg(p, linked), r.linkedFg) << r.what;
    EXPECT_EQ(Bg(p, linked), r.linkedBg) << r.what;
  }
}

TEST_F(ColorChange, APictureRingTextKeepsItsColours) {
  panelheap::Panel p;
  struct Row {
    int32 id;
    int32 result;
  } rows[] = {{kPartPictRingText, 0}, {kPartText, 0x100}};
  for (const Row &r : rows) {
    const int32 label = p.Label(Rect{10, 10, 30, 80}, "x");
    // The same kind of label serves both rows; the part number alone decides whether the colours
    // are refused (result 0, background still 0x222222) or taken (0x100, 0x00BB00).
    Hdr(p.heap, label).partID = static_cast<int16>(r.id);
    W(p.heap, label, kCosmBgColor) = 0x222222;
    EXPECT_EQ(ObjSendSetColor(p.heap, label, r.id, 0, 0xAA0000, 0x00BB00, 0x300), r.result) << r.id;
    EXPECT_EQ(Bg(p, label), r.result ? 0x00BB00u : 0x222222u) << r.id;
  }
}

TEST_F(ColorChange, ATransparentColourMarksThePanel) {
  // The mark, flag 0x800000, needs both bit 0x10000 in the mask and the transparent colour; the
  // second and third rows each take one of them away.
  struct Row {
    int32 mask;
    uInt32 bg;
    bool marked;
  } rows[] = {{0x10200, kTransparent, true}, {0x200, kTransparent, false}, {0x10200, 0x00BB00, false}};
  for (const Row &r : rows) {
    panelheap::Panel p;
    const int32 c = p.Cosm(kClassCosmetic, Rect{10, 10, 30, 30}, 0, 0xFFFFFF);
    p.Place(c);
    ObjSendSetColor(p.heap, c, 0, 0, 0, static_cast<int32>(r.bg), r.mask);
    EXPECT_EQ((Hdr(p.heap, p.fp).flags & 0x800000) != 0, r.marked) << std::hex << r.mask << " " << r.bg;
    // The background is stored in each row, marked or not.
    EXPECT_EQ(Bg(p, c), r.bg);
  }
}

TEST_F(ColorChange, ABooleansButtonImageGivesItsDarkCompanions) {
  panelheap::Panel p;
  const int32 b = p.Control(kClassBoolean, Rect{10, 10, 40, 60});
  // Room for the fixed part and four entries; count and current are two-byte fields, copied in by
  // offset.
  const int32 image = NewOHeapObj(p.heap, kBigMultiEntries + 4 * kRingEntrySize, kClassBigMultiCosmetic);
  Hdr(p.heap, image).bounds = Rect{12, 12, 38, 58};
  const int16 count = 4, current = 1;
  std::memcpy(*p.heap + image + kBigMultiCount, &count, 2);
  std::memcpy(*p.heap + image + kBigMultiCurrent, &current, 2);
  p.Part(b, image, 21);
  EXPECT_NE(Colour(p, b, image, 0xAA0000, kTransparent, 0x300) & 0x100, 0);
  auto entry = [&](int32 i) {
    RingEntry e;
    std::memcpy(&e, *p.heap + image + kBigMultiEntries + i * kRingEntrySize, sizeof e);
    return e;
  };
  DColor light = 0, dark = 0;
  // The expected dark colour is computed from the painted foreground rather than written as a
  // number; with current at 1 it belongs in entry 3.
  DCalcHiliteColor(0xAA0000, &light, &dark);
  EXPECT_EQ(entry(1).fg, 0xAA0000u);  // the current image and the decoration
  EXPECT_EQ(Fg(p, image), 0xAA0000u);
  EXPECT_EQ(entry(3).fg, dark);  // current + 2
  EXPECT_EQ(entry(3).bg, kTransparent);
  // Entry 0 is neither the current image nor its companion, so its foreground stays 0.
  EXPECT_EQ(entry(0).fg, 0u);
  // An image number outside the list changes nothing.
  EXPECT_EQ(BigCosmSetImageColors(p.heap, image, 1, 2, 0x300, 4), 0);
  // With four entries the valid numbers run from 0 to 3, so 4 and -1 lie just past the two ends.
  EXPECT_EQ(BigCosmSetImageColors(p.heap, image, 1, 2, 0x300, -1), 0);
}

}  // namespace
