// The call-library-function node drawn into a real window: its header strip
// in the colour of the thread it calls in, its frame and its rows.
#include <cstring>

#include "draw/drawfixture.h"
#include "kxbreakpts.h"
#include "kxclasses.h"
#include "kxextfunc.h"
#include "kxgrownode.h"
#include "kxlinker.h"
#include "kxobjmsg.h"
#include "kxtypemgr.h"
#include "mgdraw.h"
#include "mgfile.h"
#include "panelbuild.h"

namespace {

// GoogleTest takes ownership of the environment, and registering it from a static initialiser puts
// it in place before RUN_ALL_TESTS starts.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

class EFNDraw : public drawfix::DrawTest {};

TEST_F(EFNDraw, HeaderStripFrameRowsAndBreakpointFrame) {
  ASSERT_EQ(TMInit(), 0);
  ASSERT_EQ(InitLinker(), 0);
  {
    paneltest::VI vi;
    const int32 node = NewOHeapObj(vi.bd, kEFNRecordSize, kClassExternalFunctionNode);
    const Point at{50, 100};
    ASSERT_EQ(ObjSendInit(vi.bd, node, &at), 0);
    // The bounds are copied out only after the init message has placed the node; the sampled pixel
    // positions below are computed from this copy.
    Rect b;
    std::memcpy(&b, *vi.bd + node + kNodeBounds, sizeof b);
    const struct { int32 threadInfo; uInt32 strip; } cases[] = {{0, 0xFFAF00}, {1, 0x00AFFF}};
    for (const auto &c : cases) {
      kx::OHeapWord(vi.bd, node + kEFNThreadInfo) = c.threadInfo;
      // White paint over the area removes what the previous case drew, so a pixel checked outside
      // the node cannot be a leftover.
      DSelectNormPen(kDColorWhite, kDColorWhite);
      const Rect all{0, 0, 150, 200};
      DPaintRect(&all);
      ObjSendDraw(vi.bd, node);
      kxplat::Image img = Pixels();
      // The mask drops the top byte, so only the colour's 24 bits are compared.
      auto at = [&](int x, int y) { return img.At(x, y) & 0xFFFFFF; };
      // row is the vertical middle of the first row: past the header strip, then half a row down.
      const int mid = (b.left + b.right) / 2, row = b.top + kGrowHeaderHeight + kGrowRowHeight / 2;
      EXPECT_EQ(at(mid, b.top + 6), c.strip) << c.threadInfo;
      EXPECT_EQ(at(b.left, b.top + 6), 0u) << "the frame";
      EXPECT_EQ(at(b.right - 1, b.top + 6), 0u);
      EXPECT_EQ(at(mid, b.top + kGrowHeaderHeight), 0x808080u) << "the void return row's terminals";
      // The terminal's last column and the column after it are both grey, while four pixels in
      // from the node's left edge it is still white.
      EXPECT_EQ(at(b.left + kGrowTermWidth - 1, row), 0x808080u);
      EXPECT_EQ(at(b.left + kGrowTermWidth, row), 0x808080u);
      EXPECT_EQ(at(b.left + 4, row), 0xFFFFFFu) << "inside a terminal";
      EXPECT_EQ(at(mid, b.top - 1), 0xFFFFFFu) << "nothing above the node";
      EXPECT_EQ(at(mid, b.bottom), 0xFFFFFFu) << "nothing below";
    }
    // With a breakpoint the node wears the red double frame just outside
    // its own; flashing redraws it once with the frame painted out, and the
    // next draw shows it again.
    const Rect all{0, 0, 150, 200};
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&all);
    ObjSendDraw(vi.bd, node);
    const kxplat::Image plain = Pixels();
    // The breakpoint flag is one bit of the object's first word, so it is or-ed in and later
    // masked out to leave the other bits alone.
    kx::OHeapWord(vi.bd, node) |= kDiagObjBreakpoint;
    const int m = kBreakpointFrameMargin, mid = (b.left + b.right) / 2, midV = (b.top + b.bottom) / 2;
    // Right and bottom bounds are exclusive, hence the -1 before the margin is added. The second
    // point, two pixels further in, lies on the inner line of the double frame.
    const struct { int x, y; } frame[] = {{mid, b.top - m}, {mid, b.top - m + 2}, {mid, b.bottom - 1 + m},
                                          {b.left - m, midV}, {b.right - 1 + m, midV - 3}};
    const struct { const char *step; bool flash; uInt32 colour; } steps[] = {
        {"drawn", false, kBreakpointColour}, {"flashed", true, 0xFFFFFF}, {"drawn again", false, kBreakpointColour}};
    for (const auto &s : steps) {
      if (s.flash)
        FlashBreakpoint(vi.bd, node);
      else
        ObjSendDraw(vi.bd, node);
      kxplat::Image img = Pixels();
      for (const auto &p : frame) EXPECT_EQ(img.At(p.x, p.y) & 0xFFFFFF, s.colour) << s.step << " " << p.x << "," << p.y;
      // The node itself looks as it did without a breakpoint.
      for (int y = b.top; y < b.bottom; y += 3)
        for (int x = b.left; x < b.right; x += 3)
          ASSERT_EQ(img.At(x, y), plain.At(x, y)) << s.step << " " << x << "," << y;
    }
    kx::OHeapWord(vi.bd, node) &= ~kDiagObjBreakpoint;
    ObjSendDispose(vi.bd, node);
    // The path has to be released before ObjDispose, because its handle is read out of the node's
    // own record. A zero word means there is no path to free.
    if (Path p = reinterpret_cast<Path>(kx::OHeapWord(vi.bd, node + kEFNLibPath))) FDisposePath(p);
    ObjDispose(vi.bd, node);
  }
  // The inner block has ended by now, so the VI is gone before the linker and the type manager are
  // shut down, in the reverse order of their start.
  ExitLinker();
  TMExit();
}

}  // namespace
