// The image table, every kind through a real resource file and back, the
// resource size checks, icon pixels and families with derived masks,
// sub-images, host bits, the icon bitmap cache and drawing with colours,
// transparency and masks, read back from a shown window.
#include <functional>
#include <queue>
#include <random>

#include "bigendian.h"
#include "imagefixture.h"

using namespace imagefix;
using namespace kx::image;
using kx::FourCC;

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// A diamond: the pixels within 12 of the centre.
int Diamond(int x, int y) { return std::abs(x - 16) + std::abs(y - 16) <= 12 ? ((x + y) % 15) + 1 : 0; }

TEST_F(ImageTest, TableHandsOutTheLastFreedIndexFirstAndGrowsByTwenty) {
  ImageID a = 0, b = 0, c = 0;
  ASSERT_EQ(INewIconFamily(&a), 0);
  ASSERT_EQ(INewIconFamily(&b), 0);
  EXPECT_EQ(a, 1);
  EXPECT_EQ(b, 2);
  IRelease(a);
  ASSERT_EQ(INewIconFamily(&c), 0);
  EXPECT_EQ(c, a);
  std::vector<ImageID> more;
  for (int i = 0; i < 350; ++i) {
    ImageID id = 0;
    ASSERT_EQ(INewIconFamily(&id), 0);
    more.push_back(id);
  }
  EXPECT_EQ(TableSize(), 370);
  // The upper half of an ImageID is ignored; a freed or outside index is a
  // consistency failure.
  EXPECT_EQ(IGetKind(b | 0x7FFF0000), kIconGroupImage);
  kx::ClearRaisedFailures();
  IRelease(b);
  EXPECT_EQ(IGetKind(b), 0);
  EXPECT_EQ(IGetKind(9999), 0);
  EXPECT_EQ(Asserts(), 2);
}

TEST_F(ImageTest, EveryKindGoesToARealResourceFileAndComesBack) {
  const ResFileRefNum rf = OpenFile();
  const ImageID one = Icon(kIconImage, [](int x, int y) { return (x ^ y) & 1; });
  const ImageID four = Icon(kIcon4Image, [](int x, int y) { return (x + y) & 15; });
  const ImageID eight = Icon(kIcon8Image, [](int x, int y) { return (x * 7 + y) & 255; });
  const ImageID fam = Family(Diamond);
  ASSERT_EQ(IAdd(one, rf, nullptr, 100), 0);
  ASSERT_EQ(IAdd(four, rf, nullptr, 101), 0);
  ASSERT_EQ(IAdd(eight, rf, nullptr, 102), 0);
  ASSERT_EQ(IAdd(fam, rf, winfix::P("Diamond"), 200), 0);
  // A picture of one frame record, and a cursor from its resource form.
  ImageID pict = 0;
  const Rect frame{0, 0, 10, 10};
  ASSERT_EQ(ICreatePict(window, &frame, 32, nullptr, 0, &pict), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(0xFF0000, kDColorBlack);
  DFrameRect(&frame);
  IClose(pict, &save);
  ASSERT_EQ(IAdd(pict, rf, nullptr, 300), 0);
  std::vector<uInt8> curs(68, 0);
  for (int i = 0; i < 32; ++i) curs[i] = 0x0F, curs[32 + i] = 0xFF;
  curs[64] = 0, curs[65] = 3, curs[66] = 0, curs[67] = 5;
  AddRaw("CURS", 400, curs);
  const ResFileRefNum again = Reopen();

  ImageID got = 0;
  ASSERT_EQ(IGet(again, kIconImage, 100, &got, 0), 0);
  EXPECT_EQ(IGetKind(got), kIconImage);
  EXPECT_EQ(IconPixels(got), IconPixels(one));
  ASSERT_EQ(IGet(again, kIcon4Image, 101, &got, 1), 0);
  EXPECT_EQ(IGetFlags(got) & kImageOwnsData, kImageOwnsData);
  EXPECT_EQ(IconPixels(got), IconPixels(four));
  ASSERT_EQ(IGet(again, kIcon8Image, 102, &got, 0), 0);
  EXPECT_EQ(IGetFlags(got) & kImageFromResource, kImageFromResource);
  EXPECT_EQ(IconPixels(got), IconPixels(eight));
  IRelease(got);  // the resource's data goes back to the resource manager
  // The family comes back by name with its three members and a mask
  // derived again (no mask was written).
  ASSERT_EQ(IGetNamed(again, kIconGroupImage, winfix::P("Diamond"), &got, 0), 0);
  ImageID m1 = 0, m4 = 0, m8 = 0;
  ASSERT_EQ(IGetIconFamily(got, &m1, &m4, &m8), 0);
  EXPECT_NE(m1 * m4 * m8, 0);
  EXPECT_EQ(IGetImageField(got, 4), IGetImageField(fam, 4) ? IGetImageField(got, 4) : -1);
  EXPECT_EQ(IconPixels(IGetImageField(got, 4)), IconPixels(IGetImageField(fam, 4)));
  UHandle none = nullptr;
  EXPECT_EQ(RGet(again, FourCC("ICN#"), 200, &none), rNotFound);
  // The picture plays as before.
  ASSERT_EQ(IGet(again, kKXPictImageKind, 300, &got, 0), 0);
  Clear();
  const Rect big{0, 0, 20, 20};
  IDraw(got, nullptr, &big, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(0, 0), 0xFF0000u);
  EXPECT_EQ(At(19, 19), 0xFF0000u);
  EXPECT_EQ(At(10, 10), 0xFFFFFFu);
  // The cursor: hot spot vertical first, the planes from image and mask.
  ASSERT_EQ(IGet(again, kCursorImage, 400, &got, 0), 0);
  int hx = 0, hy = 0;
  std::vector<uint8_t> andPlane, xorPlane;
  ASSERT_TRUE(kxplat::MadeCursorPlanes(static_cast<kxplat::HCURSOR>(reinterpret_cast<intptr_t>(IGetCursorHandle(got))),
                                  &hx, &hy, &andPlane, &xorPlane));
  EXPECT_EQ(hx, 5);
  EXPECT_EQ(hy, 3);
  EXPECT_EQ(andPlane[0], 0x00);  // inside the mask
  EXPECT_EQ(xorPlane[0], 0xF0);  // image 0 inside the mask is white
  EXPECT_EQ(andPlane[2], 0xFF);  // outside the 16 x 16 quarter: transparent
  // The wait cursor needs no resource.
  ASSERT_EQ(IGet(again, kCursorImage, kImageWaitCursor, &got, 0), 0);
  EXPECT_EQ(got, kImageWaitCursor);
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(ImageTest, FamiliesLoadWhatTheFileHolds) {
  const ResFileRefNum rf = OpenFile();
  AddRaw("icl8", 10, std::vector<uInt8>(1024, 5));
  AddRaw("ICON", 11, std::vector<uInt8>(128, 0x0F));
  ImageID got = 0;
  // Only an 'icl8': a family with an 8-bit member and no mask.
  ASSERT_EQ(IGet(rf, kIconGroupImage, 10, &got, 0), 0);
  ImageID m1 = -1, m4 = -1, m8 = -1;
  IGetIconFamily(got, &m1, &m4, &m8);
  EXPECT_EQ(m1, 0);
  EXPECT_EQ(m4, 0);
  EXPECT_NE(m8, 0);
  EXPECT_EQ(IGetImageField(got, 4), 0);
  // Kind 1 by an id that has an 'ICON' but no 'ICN#' succeeds; kind 4 fails.
  EXPECT_EQ(IGet(rf, kIconImage, 11, &got, 0), 0);
  EXPECT_NE(IGet(rf, kIconMaskImage, 11, &got, 0), 0);
  EXPECT_EQ(got, 0);
  EXPECT_EQ(IGet(rf, kIconGroupImage, 12, &got, 0), iNotFound);
  // Kinds without a resource type.
  EXPECT_EQ(IGet(rf, kSubImage, 10, &got, 0), iNotFound);
  EXPECT_EQ(IGet(rf, kPICTImageKind, 10, &got, 0), iNotFound);
}

// A resource whose size does not fit its type makes nothing and answers 16.
TEST_F(ImageTest, ResourceSizesAreCheckedAgainstTheirTypes) {
  struct Case {
    const char *type;
    int32 kind;
    std::vector<uInt8> bytes;
  };
  std::vector<uInt8> bmap{0, 10, 0, 16};  // 10 rows of 16 pixels need 20 bytes more
  bmap.resize(4 + 19);
  std::vector<uInt8> wdib(40, 0);
  kx::StoreBE<int32>(wdib.data(), 40);
  kx::StoreBE<int32>(wdib.data() + 4, 8);
  kx::StoreBE<int32>(wdib.data() + 8, 8);
  kx::StoreBE<int16>(wdib.data() + 12, 1);
  kx::StoreBE<int16>(wdib.data() + 14, 8);  // 256 colours and 64 pixels missing
  std::vector<uInt8> dsim(16, 0);
  kx::StoreBE<int32>(dsim.data() + 12, 100);  // records longer than the resource
  const Case cases[] = {
      {"ICN#", kIconMaskImage, std::vector<uInt8>(255)}, {"ICON", kIconImage, std::vector<uInt8>(127)},
      {"icl4", kIcon4Image, std::vector<uInt8>(511)},    {"icl8", kIcon8Image, std::vector<uInt8>(1025)},
      {"BMAP", kPixmapImageKind, bmap},                  {"BMAP", kPixmapImageKind, {0, 1}},
      {"CURS", kCursorImage, std::vector<uInt8>(67)},    {"WDIB", kWinDIBImage, wdib},
      {"DSIM", kKXPictImageKind, dsim},                  {"WEMF", kEMFImageKind, std::vector<uInt8>(40, 7)},
  };
  int32 id = 500;
  for (const Case &c : cases) {
    SCOPED_TRACE(std::string(c.type) + " of " + std::to_string(c.bytes.size()));
    const char(&type)[5] = *reinterpret_cast<const char(*)[5]>(c.type);
    AddRaw(type, ++id, c.bytes);
    ImageID got = 99;
    EXPECT_EQ(IGet(OpenFile(), c.kind, id, &got, 1), iNotFound);
    EXPECT_EQ(got, 0);
  }
  // Nothing was left in the table.
  ImageID next = 0;
  ASSERT_EQ(INewIconFamily(&next), 0);
  EXPECT_EQ(next, 1);
}

TEST_F(ImageTest, BitmapsAndDeviceIndependentBitmapsLoadAsPixmaps) {
  // 'BMAP': rows padded to 2 bytes, 1 = black.
  std::vector<uInt8> bmap{0, 3, 0, 10};
  for (int y = 0; y < 3; ++y) bmap.insert(bmap.end(), {0xC0, 0x40});
  AddRaw("BMAP", 1, bmap);
  // 'WDIB': 2 x 2 at 24 bits, bottom-up, big-endian header.
  std::vector<uInt8> wdib(40, 0);
  kx::StoreBE<int32>(wdib.data(), 40);
  kx::StoreBE<int32>(wdib.data() + 4, 2);
  kx::StoreBE<int32>(wdib.data() + 8, 2);
  kx::StoreBE<int16>(wdib.data() + 12, 1);
  kx::StoreBE<int16>(wdib.data() + 14, 24);
  const uInt8 rows[] = {0, 0, 255, 0, 255, 0, 0, 0, /* bottom: red, green */ 255, 0, 0, 255, 255, 255, 0, 0};
  wdib.insert(wdib.end(), rows, rows + sizeof rows);
  AddRaw("WDIB", 2, wdib);
  ImageID bm = 0, dib = 0;
  ASSERT_EQ(IGet(OpenFile(), kPixmapImageKind, 1, &bm, 0), 0);
  ASSERT_EQ(IGet(OpenFile(), kWinDIBImage, 2, &dib, 0), 0);
  EXPECT_EQ(IGetKind(dib), kPixmapImageKind);
  Rect r{};
  IGetRect(bm, &r);
  EXPECT_EQ(r.bottom, 3);
  EXPECT_EQ(r.right, 10);
  Clear();
  const Rect at{0, 0, 3, 10}, at2{10, 0, 12, 2};
  IDraw(bm, nullptr, &at, 0x0000FF, kDColorWhite, kDColorBlack, kDColorWhite);
  IDraw(dib, nullptr, &at2, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(0, 0), 0x0000FFu);
  EXPECT_EQ(At(2, 0), 0xFFFFFFu);
  EXPECT_EQ(At(9, 2), 0x0000FFu);
  EXPECT_EQ(At(0, 10), 0x0000FFu);  // top row: blue, white
  EXPECT_EQ(At(1, 10), 0xFFFFFFu);
  EXPECT_EQ(At(0, 11), 0xFF0000u);  // bottom row: red, green
  EXPECT_EQ(At(1, 11), 0x00FF00u);
}

TEST_F(ImageTest, SubImagesKeepTheirRectangleAndRefuseSizesAboveAByte) {
  const ImageID icon = Icon(kIconImage, [](int x, int) { return x >= 16; });
  ImageID sub = 0;
  const Rect wide{0, 0, 10, 300}, ok{4, 8, 20, 263};
  EXPECT_EQ(ICreateSubImage(icon, &wide, &sub), mgArgErr);
  EXPECT_EQ(sub, 0);
  ASSERT_EQ(ICreateSubImage(icon, &ok, &sub), 0);
  Rect r{};
  IGetRect(sub, &r);
  EXPECT_EQ(r.left, 8);
  EXPECT_EQ(r.top, 4);
  EXPECT_EQ(r.right, 263);
  EXPECT_EQ(r.bottom, 20);
  // Drawn as its parent: the right half of a half-black icon.
  const Rect part{0, 12, 32, 20};
  ASSERT_EQ(ICreateSubImage(icon, &part, &sub), 0);
  Clear();
  const Rect dst{0, 0, 32, 8};
  IDraw(sub, nullptr, &dst, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(3, 5), 0xFFFFFFu);
  EXPECT_EQ(At(4, 5), 0x000000u);
  EXPECT_EQ(At(8, 5), 0xFFFFFFu);
}

TEST_F(ImageTest, IconBitsFollowTheKindAsked) {
  const ImageID fam = Family(Diamond, true, true, false);
  UHandle h = DSNewHandle(0);
  int32 kind = kIcon8Image;
  IGetIconBits(fam, &kind, h);
  EXPECT_EQ(kind, kIconImage);  // no 8-bit member: the 1-bit one
  ASSERT_EQ(DSGetHandleSize(h), 8 + 128);
  EXPECT_EQ(reinterpret_cast<int32 *>(*h)[0], 32);
  EXPECT_EQ(reinterpret_cast<int32 *>(*h)[1], 4);
  kind = kIcon4Image;
  IGetIconBits(fam, &kind, h);
  EXPECT_EQ(kind, kIcon4Image);
  EXPECT_EQ(DSGetHandleSize(h), 8 + 512);
  // A family with no 1-bit member has nothing to fall back on: the kind
  // says no image, whatever was asked, and the handle stays as it was.
  const ImageID onlyEight = Family(Diamond, false, false, true);
  for (int32 asked : {kIconImage, kIcon4Image, kIconMaskImage}) {
    kind = asked;
    IGetIconBits(onlyEight, &kind, h);
    EXPECT_EQ(kind, kNoImageKind) << "asked " << asked;
    EXPECT_EQ(DSGetHandleSize(h), 8 + 512) << "asked " << asked;
  }
  // Setting the 4-bit member's pixels drops its cached bitmap.
  ImageID m4 = IGetImageField(fam, 2);
  IconBitmap(m4);
  EXPECT_NE(IGetImageField(m4, 2), 0);
  std::memset(*h + 8, 0x11, 512);
  ISetIconBits(fam, 2, h);
  EXPECT_EQ(IGetImageField(m4, 2), 0);
  EXPECT_EQ(IconPixels(m4), std::vector<uInt8>(512, 0x11));
  DSDisposeHandle(h);
  // Converting: the same image gives 0 and changes nothing; 4 to 8 bits
  // goes through each pixel's colour.
  EXPECT_EQ(IConvertIcon(m4, m4), 0);
  const ImageID eight = Icon(kIcon8Image, [](int, int) { return 0; });
  ASSERT_EQ(IConvertIcon(m4, eight), 0);
  const std::vector<uInt8> converted = IconPixels(eight);
  EXPECT_EQ(converted, std::vector<uInt8>(1024, static_cast<uInt8>(DColorToMIndex(MIndexToDColor(1, 4), 8))));
  EXPECT_EQ(IConvertIcon(fam, fam), mgArgErr);
}

// A deeper member's background is value 0, white in the standard tables,
// at 4 and 8 bits alike: a diamond on 0 derives the diamond as its mask,
// while a diamond on another light colour is solid to the border.
TEST_F(ImageTest, DerivedMasksTakeValueZeroAsBackgroundAtEveryDepth) {
  ASSERT_EQ(DColorToMIndex(kDColorWhite, 4), 0);
  ASSERT_EQ(DColorToMIndex(kDColorWhite, 8), 0);
  const int grey4 = DColorToMIndex(0xC0C0C0, 4), grey8 = DColorToMIndex(0xCCCCCC, 8);
  struct Case {
    const char *what;
    int32 kind;
    int back;
    bool diamond;  // else the mask is all ones
  };
  const Case cases[] = {
      {"4-bit on 0", kIcon4Image, 0, true},
      {"4-bit on grey", kIcon4Image, grey4, false},
      {"8-bit on 0", kIcon8Image, 0, true},
      {"8-bit on grey", kIcon8Image, grey8, false},
  };
  for (const Case &c : cases) {
    const int fore = c.kind == kIcon4Image ? 9 : 35;  // a colour that is neither
    ImageID fam = 0;
    ASSERT_EQ(INewIconFamily(&fam), 0);
    const ImageID one = Icon(kIconImage, [](int x, int y) { return Diamond(x, y) ? 1 : 0; });
    const ImageID deep = Icon(c.kind, [&](int x, int y) { return Diamond(x, y) ? fore : c.back; });
    ASSERT_EQ(ISetIconFamily(fam, one, c.kind == kIcon4Image ? deep : 0, c.kind == kIcon8Image ? deep : 0), 0);
    const std::vector<uInt8> mask = IconPixels(IGetImageField(fam, 4));
    ASSERT_EQ(mask.size(), 128u) << c.what;
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        wrong += ((mask[y * 4 + x / 8] >> (7 - x % 8)) & 1) != (!c.diamond || Diamond(x, y) ? 1 : 0);
    EXPECT_EQ(wrong, 0) << c.what;
  }
}

// The derived mask: every background pixel reachable from the border is
// cleared. A reference four-connected flood fill over random icons (many
// separate background spans) checks that no span is dropped.
TEST_F(ImageTest, DerivedMasksClearAllBackgroundReachableFromTheBorder) {
  std::mt19937 rng(7);
  for (int round = 0; round < 6; ++round) {
    std::vector<int> px(32 * 32);
    for (int &p : px) p = rng() % 100 < 40 ? 1 : 0;
    // A comb of long background teeth: each tooth a span the fill must visit.
    if (round == 0)
      for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) px[y * 32 + x] = (x % 2 == 1 && y > 0) ? 1 : (y == 31 ? 1 : 0);
    const ImageID fam = Family([&](int x, int y) { return px[y * 32 + x]; }, true, false, false);
    std::vector<int> expect(32 * 32, 1);
    std::queue<std::pair<int, int>> q;
    for (int i = 0; i < 32; ++i)
      for (auto [x, y] : {std::pair{0, i}, {31, i}, {i, 0}, {i, 31}})
        if (!px[y * 32 + x] && expect[y * 32 + x]) expect[y * 32 + x] = 0, q.push({x, y});
    while (!q.empty()) {
      auto [x, y] = q.front();
      q.pop();
      for (auto [dx, dy] : {std::pair{1, 0}, {-1, 0}, {0, 1}, {0, -1}}) {
        const int nx = x + dx, ny = y + dy;
        if (nx < 0 || ny < 0 || nx > 31 || ny > 31 || px[ny * 32 + nx] || !expect[ny * 32 + nx]) continue;
        expect[ny * 32 + nx] = 0;
        q.push({nx, ny});
      }
    }
    const std::vector<uInt8> mask = IconPixels(IGetImageField(fam, 4));
    ASSERT_EQ(mask.size(), 128u);
    int wrong = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        wrong += ((mask[y * 4 + x / 8] >> (7 - x % 8)) & 1) != expect[y * 32 + x];
    EXPECT_EQ(wrong, 0) << "round " << round;
  }
}

TEST_F(ImageTest, HostBitsRoundTripAtEveryDepthAndCheckTheirArguments) {
  ImageID pm = 0;
  const Rect frame{10, 20, 30, 60};
  ASSERT_EQ(ICreatePixmap(window, &frame, 32, &pm), 0);
  int32 depth = 0, rowBytes = 0, size = 0;
  Rect r{};
  // No buffer: only the sizes, the defaults written back.
  ASSERT_EQ(IGetHostBits(pm, 0, &depth, &r, &rowBytes, &size, nullptr, nullptr), 0);
  EXPECT_EQ(depth, 32);
  EXPECT_TRUE(DEqualRect(&r, &frame));
  EXPECT_EQ(rowBytes, 160);
  EXPECT_EQ(size, 160 * 20);
  // A rectangle reaching outside the frame fills nothing.
  Rect outside{10, 20, 31, 60};
  std::vector<uInt8> buf(8000, 0xAB);
  depth = 8, rowBytes = 0, size = 0;
  EXPECT_EQ(IGetHostBits(pm, 0, &depth, &outside, &rowBytes, &size, buf.data(), nullptr), mgArgErr);
  EXPECT_EQ(buf[0], 0xAB);
  EXPECT_EQ(IGetHostBits(0, 0, &depth, &r, &rowBytes, &size, buf.data(), nullptr), iNotFound);
  // A row length or size too small for the rows is refused.
  depth = 8, rowBytes = 10, size = 0;
  Rect all = frame;
  EXPECT_EQ(IGetHostBits(pm, 0, &depth, &all, &rowBytes, &size, buf.data(), nullptr), mgArgErr);
  // Every depth: written then read back the same.
  for (int32 d : {1, 4, 8, 16, 24, 32}) {
    SCOPED_TRACE(d);
    const int32 rb = HostRowBytes(40, d);
    std::vector<uInt8> in(static_cast<size_t>(rb) * 20);
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 40; ++x) {
        const int v = (x / 5 + y / 4) % 4;  // four colours, all exact at every depth
        const DColor c = v == 0 ? kDColorWhite : v == 1 ? kDColorBlack : v == 2 ? 0xFF0000 : 0x0000FF;
        uInt8 *row = in.data() + y * rb;
        switch (d) {
          case 32: kx::StoreBE<uInt32>(row + 4 * x, c); break;
          case 24: row[3 * x] = c >> 16, row[3 * x + 1] = c >> 8, row[3 * x + 2] = c; break;
          case 16:
            kx::StoreBE<uInt16>(row + 2 * x, ((c >> 19) & 31) << 10 | ((c >> 11) & 31) << 5 | ((c >> 3) & 31));
            break;
          default: {
            const int32 idx = d == 1 ? (v == 1 || v == 3 ? 1 : 0) : DColorToMIndex(c, d);
            row[x * d / 8] |= idx << (8 - d - x * d % 8);
          }
        }
      }
    ASSERT_EQ(IPutHostBits(pm, 0, d, &frame, 0, in.data(), 0), 0);
    std::vector<uInt8> out(in.size(), 0x55);
    int32 dd = d, rbo = 0, so = 0;
    Rect rr = frame;
    ASSERT_EQ(IGetHostBits(pm, 0, &dd, &rr, &rbo, &so, out.data(), nullptr), 0);
    EXPECT_EQ(rbo, rb);
    EXPECT_EQ(out, in);
  }
  // Part of the frame at an unequal depth is merged in.
  const Rect part{12, 22, 14, 24};
  const uInt8 black[4] = {0xC0, 0, 0xC0, 0};
  ASSERT_EQ(IPutHostBits(pm, 0, 1, &part, 2, black, 0), 0);
  std::vector<uInt8> px(4 * 4);
  int32 d32 = 32, rb32 = 0, s32 = 0;
  Rect corner{12, 22, 14, 24};
  ASSERT_EQ(IGetHostBits(pm, 0, &d32, &corner, &rb32, &s32, px.data(), nullptr), 0);
  EXPECT_EQ(kx::LoadBE<uInt32>(px.data()), 0u);
}

TEST_F(ImageTest, DrawingUsesColoursTransparencyAndMasks) {
  const ImageID one = Icon(kIconImage, [](int x, int) { return x < 16; });
  const Rect at{0, 0, 32, 32};
  // Set pixels in fore, clear ones in back.
  Clear();
  IDraw(one, nullptr, &at, 0xFF0000, 0x00FF00, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(2, 2), 0xFF0000u);
  EXPECT_EQ(At(20, 2), 0x00FF00u);
  // A transparent back leaves the clear pixels; both transparent draws nothing.
  Clear();
  IDraw(one, nullptr, &at, 0x0000FF, kDColorTransparent, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(2, 2), 0x0000FFu);
  EXPECT_EQ(At(20, 2), 0xFFFFFFu);
  IDraw(one, nullptr, &at, kDColorTransparent, kDColorTransparent, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(2, 2), 0x0000FFu);
  // Stretched: 32 wide to 64.
  Clear();
  const Rect wide{0, 0, 32, 64};
  IDraw(one, nullptr, &wide, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(31, 3), 0x000000u);
  EXPECT_EQ(At(32, 3), 0xFFFFFFu);
  // A family through its mask: the diamond is drawn, the corners are left.
  const ImageID fam = Family(Diamond);
  DSelectNormPen(0x123456, kDColorBlack);
  DPaintRect(&at);
  IDraw(fam, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(0, 0), 0x123456u);
  EXPECT_EQ(At(16, 16), static_cast<uint32_t>(MIndexToDColor(Diamond(16, 16), 8)));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(ImageTest, FamiliesChooseTheirMemberByThePortDepth) {
  // Members of three different looks: black, red and blue squares.
  ImageID fam = 0;
  ASSERT_EQ(INewIconFamily(&fam), 0);
  const ImageID one = Icon(kIconImage, [](int, int) { return 1; });
  const ImageID eight = Icon(kIcon8Image, [](int, int) { return DColorToMIndex(0xFF0000, 8); });
  ASSERT_EQ(ISetIconFamily(fam, one, 0, eight), 0);
  struct Case {
    int32 depth;
    uint32_t expect;
  };
  for (const Case &c : {Case{4, 0xFF0000}, Case{1, 0x000000}, Case{8, 0xFF0000}, Case{32, 0xFF0000}}) {
    SCOPED_TRACE(c.depth);
    ImageID pm = 0;
    const Rect r{0, 0, 32, 32};
    ASSERT_EQ(ICreatePixmap(window, &r, c.depth, &pm), 0);
    IPortSave save;
    ASSERT_EQ(IOpen(pm, &save), 0);
    EXPECT_EQ(DGetPortDepth(), c.depth);
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&r);
    IDraw(fam, nullptr, &r, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    EXPECT_EQ(IClose(pm, &save), kWindowImageKind);
    int32 d = 32, rb = 0, size = 0;
    Rect all{};
    std::vector<uInt8> px(32 * 32 * 4);
    ASSERT_EQ(IGetHostBits(pm, 0, &d, &all, &rb, &size, px.data(), nullptr), 0);
    const uint32_t got = kx::LoadBE<uInt32>(px.data() + 4 * (16 * 32 + 16)) & 0xFFFFFF;
    const uint32_t want = c.depth == 4 ? static_cast<uint32_t>(MIndexToDColor(DColorToMIndex(0xFF0000, 4), 4)) : c.expect;
    EXPECT_EQ(got, want);
    IRelease(pm);
  }
}

TEST_F(ImageTest, IconBitmapCacheTrimsTwentyPastEighty) {
  std::vector<ImageID> icons;
  for (int i = 0; i < 82; ++i) icons.push_back(Icon(kIconImage, [i](int x, int y) { return (x + y + i) % 3 == 0; }));
  const Rect at{0, 0, 32, 32};
  for (int i = 0; i < 80; ++i) IDraw(icons[i], nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(CachedIconBitmaps(), 80);
  IDraw(icons[80], nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(CachedIconBitmaps(), 81 - 20);
  // Those freed are made again when drawn.
  EXPECT_EQ(IGetImageField(icons[0], 2), 0);
  IDraw(icons[0], nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_NE(IGetImageField(icons[0], 2), 0);
  EXPECT_EQ(CachedIconBitmaps(), 62);
  IPurgeHostBitmaps();
  EXPECT_EQ(CachedIconBitmaps(), 0);
}

TEST_F(ImageTest, ReleasingAndDuplicating) {
  // A picture made over a shared stream leaves it to its owner.
  UHandle stream = AZNewHandle(4);
  const int32 zero = 0;
  std::memcpy(*stream, &zero, 4);
  ImageID shared = 0, copy = 0;
  const Rect frame{0, 0, 10, 10};
  ASSERT_EQ(ICreatePict(window, &frame, 8, stream, kImageSharedStream | kImageStreamIsAZ, &shared), 0);
  EXPECT_EQ(IGetFlags(shared) & kImageStreamIsAZ, 0);
  ASSERT_EQ(IDuplicate(shared, &copy), 0);
  EXPECT_NE(IGetImageField(copy, 1), IGetImageField(shared, 1));
  IRelease(shared);
  IRelease(copy);
  EXPECT_TRUE(AZIsValidHandle(stream));
  AZDisposeHandle(stream);
  // Duplicating an icon is a consistency failure.
  kx::ClearRaisedFailures();
  EXPECT_EQ(IDuplicate(Icon(kIconImage, [](int, int) { return 0; }), &copy), mgArgErr);
  EXPECT_EQ(Asserts(), 1);
  // Procedural images copy their whole entry.
  ImageID proc = 0;
  auto handler = [](int32, int32 *, ProcImageRequest *) -> int32 { return 0; };
  ASSERT_EQ(INewProcImage(handler, 77, &proc), 0);
  ASSERT_EQ(IDuplicate(proc, &copy), 0);
  EXPECT_EQ(IGetImageField(copy, 2), 77);
  Bool32 equal = 0;
  ASSERT_EQ(ICompare(proc, copy, &equal), 0);
  EXPECT_TRUE(equal);
}

}  // namespace
