// Metafiles: recording, playing into a rectangle of another size, the
// device context's state around a play, and the bytes checked whole.
#include <unistd.h>

#include <filesystem>

#include "gditest.h"
#include "testenv.h"

using namespace gditest;

namespace {

class Metafiles : public WindowServerTest {};

// Hundredths of a millimetre of a length in pixels at 96 dots per inch.
LONG Mm(int px) { return LONG(px * 2540 / 96 + 1); }

// A small scene in a 10 x 10 frame, at a scale and an offset.
void DrawScene(HDC dc, int s, int ox = 0, int oy = 0) {
  Obj red(CreateSolidBrush(RGB(255, 0, 0)));
  RECT r{ox + 1 * s, oy + 1 * s, ox + 5 * s, oy + 5 * s};
  FillRect(dc, &r, HBRUSH(red.h));
  Obj blue(CreateSolidBrush(RGB(0, 0, 255)));
  HGDIOBJ old = SelectObject(dc, blue);
  SelectObject(dc, GetStockObject(NULL_PEN));
  Rectangle(dc, ox + 6 * s, oy + 1 * s, ox + 10 * s, oy + 10 * s);
  SelectObject(dc, GetStockObject(BLACK_PEN));
  SelectObject(dc, old);
  PatBlt(dc, ox + 1 * s, oy + 6 * s, 4 * s, 3 * s, DSTINVERT);
}

TEST_F(Metafiles, RecordedSceneReplaysIntoADoubledRectangle) {
  const RECT frame{0, 0, Mm(10), Mm(10)};
  HDC rec = CreateEnhMetaFileA(0, nullptr, &frame, nullptr);
  ASSERT_NE(rec, 0u);
  EXPECT_EQ(GetObjectType(rec), OBJ_DC);
  DrawScene(rec, 1);
  EXPECT_EQ(GetPixel(rec, 2, 2), CLR_INVALID) << "a metafile draws nothing";
  RECT probe{0, 0, 5, 5};
  EXPECT_TRUE(RectVisible(rec, &probe)) << "everything is recorded";
  HENHMETAFILE mf = CloseEnhMetaFile(rec);
  ASSERT_NE(mf, 0u);
  EXPECT_EQ(GetObjectType(rec), 0u) << "closing deletes the device context";
  ENHMETAHEADER h{};
  ASSERT_EQ(GetEnhMetaFileHeader(mf, sizeof h, &h), sizeof h);
  EXPECT_EQ(h.rclBounds.right, 10);
  EXPECT_EQ(h.rclBounds.bottom, 10);
  EXPECT_GT(h.nRecords, 5u);
  // Played into (20, 20) to (40, 40) it is the scene drawn at twice the size.
  Canvas played(50, 50), direct(50, 50);
  const RECT target{20, 20, 40, 40};
  SetROP2(played.dc, R2_XORPEN);  // the play must not change the state
  ASSERT_TRUE(PlayEnhMetaFile(played.dc, mf, &target));
  EXPECT_EQ(GetROP2(played.dc), R2_XORPEN);
  DrawScene(direct.dc, 2, 20, 20);
  for (int y = 0; y < 50; ++y)
    for (int x = 0; x < 50; ++x) ASSERT_EQ(played.At(x, y), direct.At(x, y)) << x << "," << y;
  EXPECT_EQ(played.At(24, 24), 0xFF0000u);
  // The same at its own size.
  Canvas same(10, 10);
  const RECT own{0, 0, 10, 10};
  PlayEnhMetaFile(same.dc, mf, &own);
  EXPECT_EQ(same.At(1, 1), 0xFF0000u);
  EXPECT_EQ(same.At(5, 1), 0xFFFFFFu);
  EXPECT_EQ(same.At(7, 5), 0x0000FFu);
  EXPECT_EQ(same.At(2, 7), 0x000000u);
  EXPECT_TRUE(DeleteEnhMetaFile(mf));
  EXPECT_FALSE(PlayEnhMetaFile(same.dc, mf, &own));
}

TEST_F(Metafiles, BlocksLinesClipsAndPatternsSurviveTheBytes) {
  HDC rec = CreateEnhMetaFileA(0, nullptr, nullptr, nullptr);
  // A copied picture, a clipped line, a pattern brush.
  Canvas pic(3, 1);
  pic.bits[0] = 0x112233, pic.bits[1] = 0x445566, pic.bits[2] = 0x778899;
  BitBlt(rec, 0, 0, 3, 1, pic.dc, 0, 0, SRCCOPY);
  IntersectClipRect(rec, 0, 2, 4, 3);
  Obj pen(CreatePen(PS_SOLID, 1, RGB(0, 255, 0)));
  SelectObject(rec, pen);
  MoveToEx(rec, 0, 2, nullptr);
  LineTo(rec, 8, 2);
  SelectClipRgn(rec, 0);
  std::vector<BYTE> rows(16, 0);
  for (int y = 0; y < 8; ++y) rows[std::size_t(y) * 2] = 0xAA;
  Obj bm(CreateBitmap(8, 8, 1, 1, rows.data()));
  Obj brush(CreatePatternBrush(HBITMAP(bm.h)));
  RECT band{0, 4, 8, 5};
  SetTextColor(rec, RGB(0, 0, 0));
  SetBkColor(rec, RGB(255, 255, 255));
  FillRect(rec, &band, HBRUSH(brush.h));
  SelectObject(rec, GetStockObject(BLACK_PEN));
  HENHMETAFILE mf = CloseEnhMetaFile(rec);
  ASSERT_NE(mf, 0u);
  ENHMETAHEADER h{};
  GetEnhMetaFileHeader(mf, sizeof h, &h);
  EXPECT_EQ(h.rclBounds.right, 9) << "without a frame, the bounds of what was drawn";
  EXPECT_EQ(h.rclBounds.bottom, 5);
  // Through its bytes and back.
  const UINT size = GetEnhMetaFileBits(mf, 0, nullptr);
  std::vector<BYTE> bytes(size);
  ASSERT_EQ(GetEnhMetaFileBits(mf, size, bytes.data()), size);
  HENHMETAFILE again = SetEnhMetaFileBits(size, bytes.data());
  ASSERT_NE(again, 0u);
  Canvas c(9, 5);
  const RECT target{0, 0, 9, 5};
  ASSERT_TRUE(PlayEnhMetaFile(c.dc, again, &target));
  EXPECT_EQ(c.At(1, 0), 0x445566u);
  EXPECT_EQ(c.At(3, 2), 0x00FF00u);
  EXPECT_EQ(c.At(4, 2), 0xFFFFFFu) << "the recorded clip";
  EXPECT_EQ(c.At(0, 4), 0xFFFFFFu);
  EXPECT_EQ(c.At(1, 4), 0x000000u);
  // A file written at the close and read back.
  const std::string dir = kxtest::TempRoot() + "/kxmetaXXXXXX";
  std::string d = dir;
  ASSERT_NE(mkdtemp(d.data()), nullptr);
  const std::string path = d + "/kx.emf";
  HENHMETAFILE copy = CopyEnhMetaFileA(again, path.c_str());
  ASSERT_NE(copy, 0u);
  HENHMETAFILE fromFile = GetEnhMetaFileA(path.c_str());
  ASSERT_NE(fromFile, 0u);
  EXPECT_EQ(GetEnhMetaFileBits(fromFile, 0, nullptr), size);
  EXPECT_EQ(GetEnhMetaFileA((d + "/missing.emf").c_str()), 0u);
  std::filesystem::remove_all(d);
  for (HENHMETAFILE m : {mf, again, copy, fromFile}) DeleteEnhMetaFile(m);
}

TEST_F(Metafiles, DamagedBytesAreRefusedWhole) {
  HDC rec = CreateEnhMetaFileA(0, nullptr, nullptr, nullptr);
  Obj brush(CreateSolidBrush(RGB(1, 2, 3)));
  RECT r{0, 0, 4, 4};
  FillRect(rec, &r, HBRUSH(brush.h));
  const POINT pts[3] = {{0, 0}, {3, 0}, {3, 3}};
  Polyline(rec, pts, 3);
  HENHMETAFILE mf = CloseEnhMetaFile(rec);
  std::vector<BYTE> bytes(GetEnhMetaFileBits(mf, 0, nullptr));
  GetEnhMetaFileBits(mf, UINT(bytes.size()), bytes.data());
  ASSERT_NE(SetEnhMetaFileBits(UINT(bytes.size()), bytes.data()), 0u);
  // Every single byte changed, and every length cut short, is either
  // refused or still a metafile that plays.
  Canvas c(8, 8);
  const RECT target{0, 0, 8, 8};
  int refused = 0;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::vector<BYTE> bad = bytes;
    bad[i] ^= 0x81;
    HENHMETAFILE m = SetEnhMetaFileBits(UINT(bad.size()), bad.data());
    if (!m) {
      ++refused;
      continue;
    }
    EXPECT_TRUE(PlayEnhMetaFile(c.dc, m, &target));
    DeleteEnhMetaFile(m);
  }
  EXPECT_GT(refused, 30);
  for (std::size_t n = 0; n < bytes.size(); ++n) EXPECT_EQ(SetEnhMetaFileBits(UINT(n), bytes.data()), 0u) << n;
  EXPECT_EQ(SetEnhMetaFileBits(4, reinterpret_cast<const BYTE *>("KXMF")), 0u);
  DeleteEnhMetaFile(mf);
}

}  // namespace
