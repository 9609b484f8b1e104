// The image display service: each display kind's pixels drawn 1:1,
// magnified and reduced from scrolled places (read back from a memory
// surface), the rectangle it covers, and the refusals; and a drag of the
// class layer's data source that the script drops, or gives up.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <vector>

#include "afxole.h"
#include "afxwin.h"
#include "vissvc.h"
#include "winserver.h"

namespace {

using namespace kxplat;

// A 40 x 30 memory surface to draw into; its pixels as 0xRRGGBB.
struct Surface {
  HDC dc = CreateCompatibleDC(0);
  HBITMAP bitmap = 0;
  void *bits = nullptr;
  Surface() {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = 40;
    // A negative height stores the top row first, so At can find pixel (x, y) at y * 40 + x.
    info.bmiHeader.biHeight = -30;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    bitmap = CreateDIBSection(dc, &info, DIB_RGB_COLORS, &bits, 0, 0);
    SelectObject(dc, bitmap);
    // The fill marks untouched pixels: they read as 0xEEEEEE, a value that none of the test images
    // contains.
    std::memset(bits, 0xEE, 40 * 30 * 4);
  }
  ~Surface() {
    // The context goes first, because a bitmap cannot be deleted while it is selected into one.
    DeleteDC(dc);
    DeleteObject(bitmap);
  }
  std::uint32_t At(int x, int y) const {
    // Drawing may still be queued, and reading the section's memory directly does not wait for it.
    GdiFlush();
    return static_cast<const std::uint32_t *>(bits)[y * 40 + x] & 0xFFFFFF;
  }
};

TEST(ImageDisplay, KindsZoomsAndOffsets) {
  // A 6 x 4 image whose pixel (x, y) has the level 10 y + x.
  std::vector<std::uint8_t> grey(24);
  std::vector<std::uint16_t> deep(24);
  std::vector<std::uint32_t> colour(24);
  for (int i = 0; i < 24; ++i) {
    // Pixel 9, for example, is row 1, column 3 and gets 13. The highest level is 35, so every
    // pixel has its own value and fits 8 bits.
    const int level = 10 * (i / 6) + i % 6;
    grey[std::size_t(i)] = static_cast<std::uint8_t>(level);
    // The shift puts the level in the top 8 of 12 bits, so the drawn grey should equal that of the
    // 8-bit image.
    deep[std::size_t(i)] = static_cast<std::uint16_t>(level << 4);  // 12 bits
    // The level goes in red, with fixed and different green and blue, so that swapped channels
    // would show.
    colour[std::size_t(i)] = static_cast<std::uint32_t>(level) << 16 | 0x0102;
  }
  struct Case {
    const char *what;
    std::uint32_t kind;
    const void *pixels;
    // A positive zoom magnifies and a negative one reduces; offsets count in window pixels after
    // zooming. At zoom 4 with offsets 3 and 2, window pixel (1, 2) shows image pixel ((1 + 3) / 4,
    // (2 + 2) / 4) = (1, 1). At zoom -2, window pixel (2, 1) shows (4, 2).
    std::int32_t zoom, xOffset, yOffset;
    int x, y;            // window pixel
    int imageX, imageY;  // the image pixel it shows
  } cases[] = {
      {"grey 1:1", kDisplayGrey8, grey.data(), 1, 0, 0, 5, 3, 5, 3},
      {"grey 4:1", kDisplayGrey8, grey.data(), 4, 0, 0, 7, 13, 1, 3},
      {"grey 4:1 scrolled", kDisplayGrey8, grey.data(), 4, 3, 2, 0, 0, 0, 0},
      {"grey 4:1 scrolled on", kDisplayGrey8, grey.data(), 4, 3, 2, 1, 2, 1, 1},
      {"grey 1:2", kDisplayGrey8, grey.data(), -2, 0, 0, 2, 1, 4, 2},
      {"12-bit top 8 bits", kDisplayGrey12, deep.data(), 1, 0, 0, 4, 2, 4, 2},
      {"colour 2:1", kDisplayColour, colour.data(), 2, 0, 0, 11, 7, 5, 3},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Surface s;
    ASSERT_EQ(Gen_PlotZoomedImage(0, c.pixels, c.zoom, 6, 4, c.xOffset, c.yOffset, c.kind, s.dc), 0);
    const int level = 10 * c.imageY + c.imageX;
    // Multiplying by 0x010101 repeats a grey level in all three channels: 33 becomes 0x212121.
    const std::uint32_t expected =
        c.kind == kDisplayColour ? std::uint32_t(level) << 16 | 0x0102 : std::uint32_t(level) * 0x010101u;
    EXPECT_EQ(s.At(c.x, c.y), expected);
    // Beyond the covered rectangle nothing is drawn.
    RECT covered{};
    // The right and bottom edges are exclusive, so the pixel at that corner is the first one
    // outside on the diagonal.
    ASSERT_EQ(Gen_GetImageClientPos(c.zoom, 6, 4, c.xOffset, c.yOffset, &covered), 0);
    EXPECT_EQ(s.At(covered.right, covered.bottom), 0xEEEEEEu);
  }
  RECT r{};
  // Reduced by 4, the image is 160 x 120. Moved back by the offsets 10 and 20, it runs from (-10,
  // -20) to (150, 100).
  ASSERT_EQ(Gen_GetImageClientPos(-4, 640, 480, 10, 20, &r), 0);
  EXPECT_EQ(std::make_tuple(r.left, r.top, r.right, r.bottom), std::make_tuple(-10, -20, 150, 100));
  Surface s;
  EXPECT_EQ(Gen_PlotZoomedImage(0, grey.data(), 1, 6, 4, 0, 0, 3, s.dc), -1);   // no such kind
  EXPECT_EQ(Gen_PlotZoomedImage(0, nullptr, 1, 6, 4, 0, 0, 0, s.dc), -1);      // no pixels
  EXPECT_EQ(Gen_PlotZoomedImage(0, grey.data(), 1, 0, 4, 0, 0, 0, s.dc), -1);  // no width
  // The three refused calls must have left the surface at its fill.
  EXPECT_EQ(s.At(0, 0), 0xEEEEEEu);
  EXPECT_EQ(DisplayKindOfBits(10), kDisplayGrey10);
  EXPECT_EQ(DisplayKindOfBits(16), kDisplayGrey16);
  EXPECT_EQ(DisplayKindOfBits(24), kDisplayColour);
}

// Offers one text, rendered when asked.
class TextSource : public kxmfc::COleDataSource {
 public:
  // Counts the requests for data, which lets the test tell rendering on demand from rendering in
  // advance.
  int renders = 0;

 protected:
  bool OnRenderData(const FORMATETC *, STGMEDIUM *m) override {
    ++renders;
    m->tymed = TYMED_HGLOBAL;
    // Three bytes hold "hi" and its NUL, which the receiver needs because it reads the memory as a
    // C string. The receiver also releases the medium.
    m->hGlobal = GlobalAlloc(GMEM_MOVEABLE, 3);
    std::memcpy(GlobalLock(m->hGlobal), "hi", 3);
    GlobalUnlock(m->hGlobal);
    return true;
  }
};

// A drop target that accepts every drag as a copy and keeps the text it is given. It lives on the
// test's stack, so its reference counts are fixed numbers and Release destroys nothing.
struct Taker final : IDropTarget {
  std::string text;
  HRESULT QueryInterface(const IID &, void **out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }
  HRESULT DragEnter(IDataObject *, DWORD, POINTL, DWORD *e) override {
    *e = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL, DWORD *e) override {
    *e = DROPEFFECT_COPY;
    return S_OK;
  }
  HRESULT DragLeave() override { return S_OK; }
  HRESULT Drop(IDataObject *data, DWORD, POINTL, DWORD *e) override {
    FORMATETC f{CF_TEXT, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
    STGMEDIUM m{};
    // This request is what makes the source render its text. The string is copied out before the
    // memory is unlocked and released.
    if (data->GetData(&f, &m) == S_OK) {
      text = static_cast<const char *>(GlobalLock(m.hGlobal));
      GlobalUnlock(m.hGlobal);
      ReleaseStgMedium(&m);
    }
    *e = DROPEFFECT_COPY;
    return S_OK;
  }
};

TEST(DataSourceDrag, DroppedOrGivenUp) {
  ASSERT_EQ(OleInitialize(nullptr), S_OK);
  kxmfc::CWnd window;
  ASSERT_TRUE(window.CreateEx(0, nullptr, "target", WS_POPUP | WS_VISIBLE, RECT{0, 0, 50, 50}, nullptr, 0));
  Taker taker;
  ASSERT_EQ(RegisterDragDrop(window.m_hWnd, &taker), S_OK);
  // On the heap because it is reference counted: InternalRelease below gives up the reference that
  // creation left.
  auto *source = new TextSource();
  source->DelayRenderData(CF_TEXT);
  FORMATETC asked{CF_DIB, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  // Only text was promised, so a request for a bitmap is refused.
  EXPECT_EQ(source->GetDataObject()->QueryGetData(&asked), DV_E_FORMATETC);
  // Dropped: the target pulls the text.
  QueueInput({OleDragAt(0, DragStep::Over, 10, 10, nullptr), OleDragAt(0, DragStep::Drop, 10, 10, nullptr)});
  // The source allows copy or move, the target answers copy, and that answer comes back. The input
  // is queued beforehand because the drag consumes it inside this call.
  EXPECT_EQ(source->DoDragDrop(DROPEFFECT_COPY | DROPEFFECT_MOVE), DROPEFFECT_COPY);
  EXPECT_EQ(taker.text, "hi");
  EXPECT_EQ(source->renders, 1);
  // Left, or a script that ends: nothing dropped, nothing rendered.
  QueueInput({OleDragAt(0, DragStep::Over, 10, 10, nullptr), OleDragAt(0, DragStep::Leave, 10, 10, nullptr)});
  EXPECT_EQ(source->DoDragDrop(), DROPEFFECT_NONE);
  QueueInput({OleDragAt(0, DragStep::Over, 10, 10, nullptr)});
  EXPECT_EQ(source->DoDragDrop(), DROPEFFECT_NONE);
  // Still 1 from the drop: the two abandoned drags asked for nothing.
  EXPECT_EQ(source->renders, 1);
  source->InternalRelease();
  // The registration ends while the window and the target both still exist, and before OLE is shut
  // down.
  EXPECT_EQ(RevokeDragDrop(window.m_hWnd), S_OK);
  window.DestroyWindow();
  OleUninitialize();
}

}  // namespace
