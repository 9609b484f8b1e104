// Drawing into images and the drawing of pictures, metafiles and pixmaps:
// recording through IOpen/IClose, image and mask records, metafile
// recording into a private file and its rendering cache with ageing,
// IIsSolid (in bands), ICompare, offscreen nesting, printing with and
// without banding, and the sheet of every standard kind at depths 1, 8
// and 32.
#include <sys/stat.h>

#include "bigendian.h"
#include "imagefixture.h"
#include "png.h"
#include "sbar.h"
#include "winmain.h"
#include "winserver.h"

using namespace imagefix;
using namespace kx::image;

namespace {

// The static initialiser registers the environment before any test starts. GoogleTest takes
// ownership of the object, so nothing here deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// Pixels within a city-block distance of 12 from (16, 16) get an index from 1 to 15, the rest 0.
// The + 1 keeps 0 for the outside: (16, 16) gives 32 % 15 + 1 = 3, while (0, 0) lies at distance
// 32 and gives 0.
int Diamond(int x, int y) { return std::abs(x - 16) + std::abs(y - 16) <= 12 ? ((x + y) % 15) + 1 : 0; }

// The records of a picture image's stream: opcodes in order.
std::vector<int32> Opcodes(ImageID pict) {
  // Field 1 of a picture image holds the handle of its record stream, carried as an integer. The
  // stream starts with a 4-byte length in host byte order, while the records after it are
  // big-endian, hence memcpy here and LoadBE below.
  UHandle s = reinterpret_cast<UHandle>(static_cast<intptr_t>(IGetImageField(pict, 1)));
  int32 length = 0;
  std::memcpy(&length, *s, 4);
  std::vector<int32> ops;
  // The length counts only the bytes after its own 4-byte prefix. The loop stops as soon as no
  // full 6-byte header is left, so an empty stream gives an empty list.
  for (int32 at = 0; at + 6 <= length;) {
    ops.push_back(kx::LoadBE<int16>(*s + 4 + at));
    // A record is a 2-byte opcode, a 4-byte data length and the data. One with 8 bytes of data
    // therefore moves the position on by 14.
    at += 6 + kx::LoadBE<int32>(*s + 4 + at + 2);
  }
  return ops;
}

class ImageDraw : public ImageTest {
 protected:
  // EXPECT is used because ASSERT would need a function returning void. After a failed creation
  // the caller goes on with whatever id was set, 0 at the start.
  ImageID NewPict(const Rect &frame) {
    ImageID p = 0;
    EXPECT_EQ(ICreatePict(window, &frame, 32, nullptr, 0, &p), 0);
    return p;
  }
};

TEST_F(ImageDraw, PicturesRecordImagesAndMasksAndStoreNoLiveRecords) {
  const Rect frame{0, 0, 32, 32};
  const ImageID icon = Icon(kIconImage, [](int x, int y) { return x < 8 && y < 8; });
  const ImageID pict = NewPict(frame);
  IPortSave save;
  ASSERT_EQ(IOpen(pict, &save), 0);
  // Drawing an image adds one image record and draws nothing.
  IDraw(icon, nullptr, &frame, 0xFF0000, kDColorTransparent, kDColorBlack, kDColorWhite);
  // IDrawMaskBits adds one record of its own.
  std::vector<uInt8> bits(128, 0);
  // A row of 32 one-bit pixels takes 4 bytes, so y * 4 + 3 is its last byte, for columns 24 to 31,
  // and 0x0F sets the right half of it. The mask is thus a block of 4 by 4 pixels in rows 20 to
  // 23.
  for (int y = 20; y < 24; ++y) bits[y * 4 + 3] = 0x0F;  // columns 28..31
  DSelectNormPen(0x0000FF, kDColorBlack);
  IDrawMaskBits(bits.data(), &frame);
  // A picture being recorded cannot be opened again.
  kx::ClearRaisedFailures();
  // The refused open gets a save record of its own, so that `save` still holds what the matching
  // IClose needs.
  IPortSave twice;
  EXPECT_EQ(IOpen(pict, &twice), mgArgErr);
  EXPECT_EQ(Asserts(), 1);
  // IClose returns the kind of the port that is current again, here the window, and not the kind
  // of the image being closed.
  EXPECT_EQ(IClose(pict, &save), kWindowImageKind);
  EXPECT_EQ(At(2, 2), 0xFFFFFFu);
  EXPECT_EQ(Opcodes(pict), (std::vector<int32>{kx::draw::kPictIDraw, kx::draw::kPictSelectNormPen,
                                                kx::draw::kPictMaskBits}));
  // Played at twice the size: the icon's corner in red, the mask's columns in blue.
  const Rect big{0, 0, 64, 64};
  // At twice the size the icon's corner covers 0 to 15 both ways, so (3, 3) is red and (20, 20)
  // stays white. The mask block moves to columns 56 to 63 and rows 40 to 47, which takes in (60,
  // 42) but not (50, 42).
  Clear();
  IDraw(pict, nullptr, &big, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(3, 3), 0xFF0000u);
  EXPECT_EQ(At(20, 20), 0xFFFFFFu);
  EXPECT_EQ(At(60, 42), 0x0000FFu);
  EXPECT_EQ(At(50, 42), 0xFFFFFFu);
  // Stored, the image record is left out: loaded back, it plays the mask only.
  ASSERT_EQ(IAdd(pict, OpenFile(), nullptr, 9), 0);
  ImageID back = 0;
  ASSERT_EQ(IGet(Reopen(), kKXPictImageKind, 9, &back, 0), 0);
  // The pen record stays because it is separate from the image record; without it the mask would
  // have no blue to play with.
  EXPECT_EQ(Opcodes(back), (std::vector<int32>{kx::draw::kPictSelectNormPen, kx::draw::kPictMaskBits}));
  Clear();
  IDraw(back, nullptr, &big, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(3, 3), 0xFFFFFFu);
  EXPECT_EQ(At(60, 42), 0x0000FFu);
  // Opening again empties the picture.
  ASSERT_EQ(IOpen(pict, &save), 0);
  IClose(pict, &save);
  EXPECT_TRUE(Opcodes(pict).empty());
}

// Scroll bars and bevels draw through the drawing primitives, so a picture
// records them and plays them back exactly as drawn into the window.
TEST_F(ImageDraw, ScrollBarsAndBevelsAreRecordedIntoPictures) {
  // The pattern pen is set up before the first bar is drawn and disposed of only at the end, so
  // the direct and the recorded pass both run while it exists.
  SBarMakePatternPen();
  const Rect frame{0, 0, 120, 120};
  // Rect lists top, left, bottom, right. `bar` is therefore upright, 16 wide and 100 high, and
  // `across` lies flat, 80 wide and 16 high, so both directions are drawn.
  const Rect bar{4, 4, 104, 20}, across{4, 30, 20, 110}, box{30, 30, 60, 60}, oval{30, 70, 60, 110};
  const SBarColor face = 0x60A0E0;
  // Both passes go through this one lambda, so a difference between the two results can only come
  // from recording and playback, not from the calls made.
  auto drawAll = [&] {
    DrawSBar(&bar, 30, 10, 100, nullptr, nullptr, 1);
    DrawSBar(&across, 0, 10, 100, nullptr, &face, 0);
    DDrawBevel(&box, 64);
    DDrawOvalBevel(&oval, 64);
  };
  Clear();
  drawAll();
  const kxplat::Image direct = Pixels();
  // The row at 2 lies above the bar, which starts at 4, and the row at 12 lies inside it. Without
  // this check two blank windows would compare equal and the test would pass with nothing drawn.
  EXPECT_NE(direct.At(12, 2) & 0xFFFFFF, direct.At(12, 12) & 0xFFFFFF);  // the bar is drawn
  const ImageID pict = NewPict(frame);
  IPortSave save;
  Clear();
  ASSERT_EQ(IOpen(pict, &save), 0);
  drawAll();
  IClose(pict, &save);
  EXPECT_EQ(At(12, 12), 0xFFFFFFu);  // recorded, not drawn
  const std::vector<int32> ops = Opcodes(pict);
  // Each of these opcodes must occur at least once; their order and number are left open, since
  // they depend on how the bars and bevels are built up.
  for (int32 op : {kx::draw::kPictPaintRect, kx::draw::kPictPaintPoly, kx::draw::kPictFrameArc})
    EXPECT_NE(std::find(ops.begin(), ops.end(), op), ops.end()) << op;
  IDraw(pict, nullptr, &frame, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  const kxplat::Image played = Pixels();
  // Differences are counted rather than checked one by one, so a failure gives a single number
  // instead of up to 14400 messages. The top byte is masked off because only the colour matters.
  int differ = 0;
  for (int y = 0; y < 120; ++y)
    for (int x = 0; x < 120; ++x) differ += (played.At(x, y) & 0xFFFFFF) != (direct.At(x, y) & 0xFFFFFF);
  EXPECT_EQ(differ, 0);
  IRelease(pict);
  SBarDisposePatternPen();
}

TEST_F(ImageDraw, PicturesThatCopyWhatIsDrawnOwnTheCopies) {
  const Rect frame{0, 0, 20, 20};
  const ImageID inner = NewPict(frame);
  IPortSave save;
  ASSERT_EQ(IOpen(inner, &save), 0);
  DSelectNormPen(0x00FF00, kDColorBlack);
  DPaintRect(&frame);
  IClose(inner, &save);
  ImageID outer = 0;
  // With kImageCopyDrawn the outer picture keeps a copy of each image drawn into it. That is what
  // allows `inner` to be released below before the outer picture is played.
  ASSERT_EQ(ICreatePict(window, &frame, 32, nullptr, kImageCopyDrawn, &outer), 0);
  ASSERT_EQ(IOpen(outer, &save), 0);
  IDraw(inner, nullptr, &frame, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  IClose(outer, &save);
  // The inner picture can go: the outer one drew its own copy.
  IRelease(inner);
  Clear();
  IDraw(outer, nullptr, &frame, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(10, 10), 0x00FF00u);
  IRelease(outer);  // and releases the copy (no leak)
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(ImageDraw, PixmapPortsDrawAtTheirFrameAndNest) {
  // The frame does not start at the origin: it covers rows 100 to 139 and columns 200 to 259.
  // Drawing into the pixmap uses these coordinates, not ones counted from 0.
  const Rect frame{100, 200, 140, 260};
  ImageID pm = 0, inner = 0;
  ASSERT_EQ(ICreatePixmap(window, &frame, 0, &pm), 0);
  const Rect small{0, 0, 10, 10};
  ASSERT_EQ(ICreatePixmap(window, &small, 8, &inner), 0);
  // Each open needs its own save record, and the closes must come in reverse order: `b` brings
  // back the outer pixmap and `a` the window.
  IPortSave a, b;
  ASSERT_EQ(IOpen(pm, &a), 0);
  ImageID port = 0;
  IGetCurrentPort(&port, nullptr);
  EXPECT_EQ(port, pm);
  DSelectNormPen(kDColorWhite, kDColorWhite);
  DPaintRect(&frame);
  ASSERT_EQ(IOpen(inner, &b), 0);
  DSelectNormPen(0xFF0000, kDColorBlack);
  DPaintRect(&small);
  // The result is the kind of the port that becomes current, so a pixmap kind here shows that the
  // outer pixmap is back and not yet the window.
  EXPECT_EQ(IClose(inner, &b), kPixmapImageKind);
  // Back on the outer pixmap, clipped to its frame again.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  // The right edge at 300 runs past the frame's 260. The clip has to cut the box there, and the
  // check of column 259 below shows that it still reaches the last column.
  const Rect box{110, 210, 120, 300};
  DPaintRect(&box);
  EXPECT_EQ(IClose(pm, &a), kWindowImageKind);
  std::vector<uInt8> px(40 * 60 * 4);
  int32 d = 32, rb = 0, size = 0;
  Rect all{};
  ASSERT_EQ(IGetHostBits(pm, 0, &d, &all, &rb, &size, px.data(), nullptr), 0);
  // The frame's origin is taken off first, as the host pixels start at the top left of the frame.
  // For (215, 112) that is row 12 and column 15, so byte 4 * (12 * 60 + 15) = 2940.
  auto pixel = [&](int h, int v) { return kx::LoadBE<uInt32>(px.data() + 4 * ((v - 100) * 60 + (h - 200))) & 0xFFFFFF; };
  EXPECT_EQ(pixel(215, 112), 0u);
  EXPECT_EQ(pixel(205, 112), 0xFFFFFFu);
  EXPECT_EQ(pixel(259, 119), 0u);
  // The window was not drawn into.
  EXPECT_EQ(At(5, 5), 0xFFFFFFu);
  // And the window port draws again.
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintRect(&small);
  EXPECT_EQ(At(5, 5), 0u);
}

TEST_F(ImageDraw, DeepBitCopiesOnOneBitPortsAreDitheredWhenTheSettingIsOn) {
  // 8 x 8 red and 8 x 8 blue (24 bits, red first) on a one-bit pixmap: the
  // ordered dither darkens 10 of 16 pixels for red's grey (94) and 14 of 16
  // for blue's (31); with the setting off the pixels go to the system as
  // they are.
  std::vector<uInt8> pixels(16 * 3 * 8);
  // Every pixel has three bytes, red, green, blue. The left half sets byte 0 and the right half
  // byte 2; the rest stay zero.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 16; ++x) pixels[(y * 16 + x) * 3 + (x < 8 ? 0 : 2)] = 0xFF;
  const Rect frame{0, 0, 8, 16};
  auto blackIn = [&](int32 dither, int left) {
    // The setting is global to the process, so the old value is kept and put back. The lambda uses
    // only EXPECT, which does not return early, so the restoring line is reached even after a
    // failed check.
    const int32 was = gPrefs[kPrefDitherScreen];
    gPrefs[kPrefDitherScreen] = dither;
    ImageID pm = 0;
    EXPECT_EQ(ICreatePixmap(window, &frame, 1, &pm), 0);
    IPortSave save;
    EXPECT_EQ(IOpen(pm, &save), 0);
    // The first field is the length of a source row in bytes, 16 pixels of 3 bytes. Source and
    // destination are the same frame, so nothing is scaled and each source pixel meets one device
    // pixel.
    BitCopyRec rec{16 * 3, frame, frame, 24, kDColorBlack, kDColorWhite, 0, 0};
    DDrawBits(&rec, nullptr, pixels.data());
    IClose(pm, &save);
    gPrefs[kPrefDitherScreen] = was;
    int32 d = 32, rb = 0, size = 0;
    Rect all{};
    std::vector<uInt8> px(8 * 16 * 4);
    // Reading the one-bit pixmap back at 32 bits turns each pixel into a full colour, so a black
    // one can be told by a zero in its lower 24 bits.
    EXPECT_EQ(IGetHostBits(pm, 0, &d, &all, &rb, &size, px.data(), nullptr), 0);
    IRelease(pm);
    int black = 0;
    for (int y = 0; y < 8; ++y)
      for (int x = left; x < left + 8; ++x) black += (kx::LoadBE<uInt32>(px.data() + 4 * (y * 16 + x)) & 0xFFFFFF) == 0;
    return black;
  };
  // Each half has 64 pixels: 10 of 16 dark gives 64 * 10 / 16 = 40 for red, and 14 of 16 gives 56
  // for blue.
  EXPECT_EQ(blackIn(1, 0), 40);
  EXPECT_EQ(blackIn(1, 8), 56);
  // Without dithering a single flat colour must come out all black or all white. Which of the two
  // is left to the system, so both 0 and 64 pass, but no mixture does.
  const int red = blackIn(0, 0), blue = blackIn(0, 8);
  EXPECT_TRUE(red == 0 || red == 64) << red;
  EXPECT_TRUE(blue == 0 || blue == 64) << blue;
}

TEST_F(ImageDraw, OffscreenDrawingOpensOnceAndCopiesOnce) {
  const Rect r{10, 10, 50, 70};
  // Each IDrawOffscreen is paired with an ICopyOffscreen on the same save record, innermost first.
  // Only the outermost pair opens the offscreen port and copies it to the window.
  WClipSave outer{}, inner{};
  ASSERT_EQ(IDrawOffscreen(&r, &outer), 0);
  ImageID port = 0;
  IGetCurrentPort(&port, nullptr);
  ASSERT_NE(port, 0);
  ASSERT_EQ(IDrawOffscreen(&r, &inner), 0);
  IGetCurrentPort(&port, nullptr);
  const ImageID same = port;
  DSelectNormPen(0x00FF00, kDColorBlack);
  DPaintRect(&r);
  // The inner call leaves the port as it is even though it is asked to copy; the checks below look
  // at both the current port and the window.
  ICopyOffscreen(&inner, 1);
  IGetCurrentPort(&port, nullptr);
  EXPECT_EQ(port, same);                 // still offscreen
  EXPECT_EQ(At(20, 20), 0xFFFFFFu);      // nothing copied yet
  ICopyOffscreen(&outer, 1);
  IGetCurrentPort(&port, nullptr);
  EXPECT_EQ(port, 0);
  EXPECT_EQ(At(20, 20), 0x00FF00u);
  EXPECT_EQ(At(5, 5), 0xFFFFFFu);
}

TEST_F(ImageDraw, MetafilesRecordIntoAPrivateFileAndTheirRenderingsAge) {
  // The bottom and right given to a new metafile are inclusive, so 19 and 29 give a frame of 20
  // rows by 30 columns.
  const Rect r{0, 0, 19, 29};
  ImageID mf = 0;
  ASSERT_EQ(ICreatePCMetaFile(window, 0, nullptr, &mf, &r), 0);
  Rect frame{};
  IGetRect(mf, &frame);
  EXPECT_EQ(frame.bottom, 20);
  EXPECT_EQ(frame.right, 30);
  IPortSave save;
  ASSERT_EQ(IOpen(mf, &save), 0);
  DSelectNormPen(0x0000FF, kDColorBlack);
  const Rect inside{0, 0, 20, 30};
  DPaintRect(&inside);
  // The recording goes to a file of its own, readable by its owner only,
  // which is gone once the metafile is made.
  std::string folder, host;
  ASSERT_EQ(kxplat::TempFolderText(&folder), kxplat::HostPathStatus::ok);
  ASSERT_TRUE(kxplat::HostPathOf(folder, &host));
  // Names are matched on the "kx-" prefix and this process's id, so recordings of other processes
  // sharing the temporary folder are not counted.
  auto recordings = [&] {
    std::vector<std::filesystem::path> out;
    for (const auto &entry : std::filesystem::directory_iterator(host))
      if (entry.path().filename().string().rfind("kx-" + std::to_string(getpid()) + "-", 0) == 0)
        out.push_back(entry.path());
    return out;
  };
  const auto during = recordings();
  ASSERT_EQ(during.size(), 1u);
  struct stat st {};
  ASSERT_EQ(::stat(during[0].c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  IClose(mf, &save);
  // The metafile's handle is there once IClose has turned the recording into it, which is also the
  // point from which the file may be gone.
  ASSERT_NE(IGetImageField(mf, 1), 0);
  EXPECT_TRUE(recordings().empty());
  // Drawn through the cache: one rendering per size.
  Clear();
  const Rect at{10, 10, 30, 40}, at2{40, 40, 60, 70};
  IDraw(mf, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(15, 15), 0x0000FFu);
  EXPECT_EQ(At(5, 5), 0xFFFFFFu);
  EXPECT_EQ(MetafileCacheUsed(), 1);
  // `at2` has the same size as `at`, so the second rendering arises because the duplicate is an
  // image of its own and does not share the entry of `mf`.
  ImageID other = 0;
  ASSERT_EQ(IDuplicate(mf, &other), 0);
  IDraw(other, nullptr, &at2, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(MetafileCacheUsed(), 2);
  // Ageing: only `mf` is drawn from here on; at the 102nd draw after the
  // walk the unused rendering is dropped.
  for (int i = 2; i < 102; ++i) IDraw(mf, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(MetafileCacheUsed(), 2);  // the first walk reset both counters
  // The loop before brought the draws to 102, two from above and 100 of its own, which reached the
  // first walk. Another 102 draws of `mf` alone reach the second, and by then the duplicate's
  // rendering has gone unused for a whole round.
  for (int i = 0; i < 102; ++i) IDraw(mf, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(MetafileCacheUsed(), 1);
  // Releasing the metafile drops its renderings; saved, it comes back as
  // 'WEMF' and as a 'DSIM' rendering.
  ASSERT_EQ(IAdd(mf, OpenFile(), nullptr, 5), 0);
  IRelease(mf);
  EXPECT_EQ(MetafileCacheUsed(), 0);
  const ResFileRefNum rf = Reopen();
  // The one IAdd stored two resources under id 5, told apart by kind. Both are loaded and drawn
  // separately, so neither can stand in for the other.
  ImageID back = 0, rendering = 0;
  ASSERT_EQ(IGet(rf, kEMFImageKind, 5, &back, 0), 0);
  ASSERT_EQ(IGet(rf, kKXPictImageKind, 5, &rendering, 0), 0);
  Clear();
  IDraw(rendering, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(15, 15), 0x0000FFu);
  Clear();
  IDraw(back, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(15, 15), 0x0000FFu);
}

TEST_F(ImageDraw, IsSolidTestsEveryBandAndGivesTheCoverage) {
  const ImageID fam = Family(Diamond);
  const Rect r{0, 0, 32, 32};
  Bool32 solid = 1;
  // When a mask is asked for, the handle passes to the caller, who has to dispose of it; further
  // down a null pointer is given because only the answer is wanted.
  UHandle mask = nullptr;
  ASSERT_EQ(IIsSolid(fam, &r, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite, &mask, &solid), 0);
  EXPECT_FALSE(solid);
  ASSERT_NE(mask, nullptr);
  EXPECT_EQ(DSGetHandleSize(mask), 4 * 32);
  // Byte 16 * 4 + 2 is the third byte of row 16, covering columns 16 to 23, and its highest bit is
  // the leftmost of these, column 16.
  EXPECT_EQ((*mask)[16 * 4 + 2] & 0x80, 0x80);  // (16, 16) covered
  EXPECT_EQ((*mask)[0] & 0x80, 0);              // the corner is not
  DSDisposeHandle(mask);
  // An image whose one-bit mask is larger than 65535 bytes: a hole in the
  // last band is still found.
  const Rect big{0, 0, 900, 600};
  ImageID pict = 0;
  // The frame has 900 rows of 600 pixels. A one-bit row takes 75 bytes, 76 when padded to four, so
  // the whole mask needs 68400 bytes.
  ASSERT_EQ(ICreatePict(window, &big, 32, nullptr, 0, &pict), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  // Together the two rectangles leave only rows 890 to 899 of columns 590 to 599 open, a hole of
  // 10 by 10 at the very end of the mask.
  const Rect top{0, 0, 890, 600}, bottom{890, 0, 900, 590};
  DPaintRect(&top);
  DPaintRect(&bottom);
  IClose(pict, &save);
  ASSERT_EQ(IIsSolid(pict, &big, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite, nullptr, &solid), 0);
  EXPECT_FALSE(solid);
  // Opening the picture again empties it, so the solid answer below comes from the one full
  // rectangle and not from the earlier pieces.
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DPaintRect(&big);
  IClose(pict, &save);
  ASSERT_EQ(IIsSolid(pict, &big, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite, nullptr, &solid), 0);
  EXPECT_TRUE(solid);
}

TEST_F(ImageDraw, CompareLooksAtPixelsAndKinds) {
  auto checker = [](int x, int y) { return (x + y) & 1; };
  const ImageID a = Icon(kIconImage, checker), b = Icon(kIconImage, checker);
  // The stripes set 512 of the 1024 pixels, just as many as the checker does. Only a comparison of
  // positions, not of totals, can tell them apart.
  const ImageID c = Icon(kIconImage, [](int x, int) { return x & 1; });
  Bool32 equal = 0;
  ASSERT_EQ(ICompare(a, b, &equal), 0);
  EXPECT_TRUE(equal);
  ASSERT_EQ(ICompare(a, c, &equal), 0);
  EXPECT_FALSE(equal);
  ImageID pm = 0;
  const Rect r{0, 0, 32, 32};
  ASSERT_EQ(ICreatePixmap(window, &r, 0, &pm), 0);
  // A different kind, or no image at all, is not an error: the call succeeds and answers that the
  // two are unequal.
  ASSERT_EQ(ICompare(a, pm, &equal), 0);
  EXPECT_FALSE(equal);
  ASSERT_EQ(ICompare(a, 0, &equal), 0);
  EXPECT_FALSE(equal);
}

TEST_F(ImageDraw, PixmapsPrintWithAndWithoutBanding) {
  ImageID pm = 0;
  const Rect r{0, 0, 12, 12};
  ASSERT_EQ(ICreatePixmap(window, &r, 0, &pm), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(pm, &save), 0);
  DSelectNormPen(0xFF0000, kDColorBlack);
  DPaintRect(&r);
  IClose(pm, &save);
  kxplat::SetPrinterPage(200, 200);
  for (bool banding : {true, false}) {
    SCOPED_TRACE(banding);
    kxplat::SetPrinterBanding(banding);
    // Printed pages pile up over the whole process, so the count is taken before each job and the
    // job must add exactly one.
    const size_t before = kxplat::PrintedPages().size();
    const kxplat::HDC printer = kxplat::CreateDCA("printer", "test", nullptr, nullptr);
    kxplat::DOCINFOA doc{sizeof doc, "pixmap", nullptr, nullptr, 0};
    ASSERT_GT(kxplat::StartDocA(printer, &doc), 0);
    // Without banding the caller starts and ends the page around the call. With banding this is
    // left out, and the page still has to appear in the finished job.
    if (!banding) {
      ASSERT_GT(kxplat::StartPage(printer), 0);
    }
    IPrintPixmap(pm, 0, reinterpret_cast<void *>(static_cast<intptr_t>(printer)));
    if (!banding) kxplat::EndPage(printer);
    kxplat::EndDoc(printer);
    kxplat::DeleteDC(printer);
    const auto pages = kxplat::PrintedPages();
    ASSERT_EQ(pages.size(), before + 1);
    // 12 points at 300 dots per inch: 50 dots.
    EXPECT_EQ(pages.back().page.At(40, 40) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(pages.back().page.At(60, 60) & 0xFFFFFF, 0xFFFFFFu);
  }
  // The banding setting is global as well, so it is set back to true after the last round has
  // turned it off.
  kxplat::SetPrinterBanding(true);
}

// Every standard kind drawn into pixmaps of depth 1, 8 and 32, laid out on a
// sheet that is saved as a PNG (also under KX_IMAGE_SHEET when it is set).
TEST_F(ImageDraw, SheetOfEveryStandardKindAtThreeDepths) {
  // The order matters: kinds[2], the 8-bit icon, is used below as the source of the sub-image, and
  // the index is printed when a cell fails.
  std::vector<ImageID> kinds;
  kinds.push_back(Icon(kIconImage, [](int x, int y) { return ((x / 4) + (y / 4)) & 1; }));
  kinds.push_back(Icon(kIcon4Image, [](int x, int y) { return (x / 2 + y / 8) & 15; }));
  kinds.push_back(Icon(kIcon8Image, [](int x, int y) { return (x * 8 + y / 4) & 255; }));
  kinds.push_back(Icon(kIconMaskImage, [](int x, int y) { return std::abs(x - 16) + std::abs(y - 16) < 14; }));
  kinds.push_back(Family(Diamond));
  ImageID pm = 0, sub = 0, pict = 0, mf = 0;
  const Rect pr{0, 0, 32, 32};
  ASSERT_EQ(ICreatePixmap(window, &pr, 0, &pm), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(pm, &save), 0);
  // The pixmap is filled with four stripes of 8 rows each, red, green, blue and yellow from the
  // top.
  for (int i = 0; i < 4; ++i) {
    const Rect q{static_cast<int16>(i * 8), 0, static_cast<int16>(i * 8 + 8), 32};
    const DColor c[] = {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFF00};
    DSelectNormPen(c[i], kDColorBlack);
    DPaintRect(&q);
  }
  IClose(pm, &save);
  kinds.push_back(pm);
  const Rect part{8, 8, 24, 24};
  ASSERT_EQ(ICreateSubImage(kinds[2], &part, &sub), 0);
  kinds.push_back(sub);
  ASSERT_EQ(ICreatePict(window, &pr, 32, nullptr, 0, &pict), 0);
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(0x800080, kDColorBlack);
  const Rect oval{4, 4, 28, 28};
  DPaintOval(&oval);
  DSelectNormPen(kDColorBlack, kDColorBlack);
  DFrameRect(&pr);
  IClose(pict, &save);
  kinds.push_back(pict);
  // Metafile bounds are inclusive, so 4 to 28 spans 25 pixels each way, which is why the oval
  // drawn into it is 25 by 25 from the origin.
  ASSERT_EQ(ICreatePCMetaFile(window, 0, nullptr, &mf, &oval), 0);
  ASSERT_EQ(IOpen(mf, &save), 0);
  DSelectNormPen(0x008080, kDColorBlack);
  const Rect tri{0, 0, 25, 25};
  DPaintOval(&tri);
  IClose(mf, &save);
  kinds.push_back(mf);
  // Two messages are answered: 4 reports the image's bounds and 1 draws it. All others return 0
  // and leave the request as it is.
  auto proc = [](int32 message, int32 *, ProcImageRequest *rq) -> int32 {
    if (message == 4) *rq->rect = Rect{0, 0, 32, 32};
    if (message == 1) {
      DSelectNormPen(rq->fore, kDColorBlack);
      // The inset is applied to a copy, so the rectangle of the request stays as the caller passed
      // it.
      Rect r = *rq->rect;
      DInsetRect(&r, 6, 6);
      DPaintRoundRect(&r, 8, 8);
    }
    return 0;
  };
  ImageID procImage = 0;
  ASSERT_EQ(INewProcImage(proc, 0, &procImage), 0);
  kinds.push_back(procImage);

  // Each depth gets a row of cells and each kind a column. With ten kinds the sheet is 120 pixels
  // high and 400 wide.
  const int cell = 40, cols = static_cast<int>(kinds.size());
  const Rect sheetRect{0, 0, static_cast<int16>(3 * cell), static_cast<int16>(cols * cell)};
  ImageID sheet = 0;
  ASSERT_EQ(ICreatePixmap(window, &sheetRect, 32, &sheet), 0);
  ASSERT_EQ(IOpen(sheet, &save), 0);
  DSelectNormPen(0xE0E0E0, kDColorWhite);
  DPaintRect(&sheetRect);
  IClose(sheet, &save);
  const int32 depths[3] = {1, 8, 32};
  for (int row = 0; row < 3; ++row) {
    ImageID strip = 0;
    const Rect sr{0, 0, static_cast<int16>(cell), static_cast<int16>(cols * cell)};
    ASSERT_EQ(ICreatePixmap(window, &sr, depths[row], &strip), 0);
    ASSERT_EQ(IOpen(strip, &save), 0);
    DSelectNormPen(kDColorWhite, kDColorWhite);
    DPaintRect(&sr);
    for (int k = 0; k < cols; ++k) {
      // A margin of 4 on each side leaves 32 by 32 for the image, the natural size of the icons,
      // so these are drawn unscaled.
      const Rect at{4, static_cast<int16>(k * cell + 4), 36, static_cast<int16>(k * cell + 36)};
      IDraw(kinds[k], nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    }
    IClose(strip, &save);
    std::vector<uInt8> px(static_cast<size_t>(cell) * cols * cell * 4);
    int32 d = 32, rb = 0, size = 0;
    Rect all{};
    ASSERT_EQ(IGetHostBits(strip, 0, &d, &all, &rb, &size, px.data(), nullptr), 0);
    // The strip for depth number `row` takes 40 rows of the sheet; the 8-bit one, row 1, goes to
    // rows 40 to 79.
    const Rect place{static_cast<int16>(row * cell), 0, static_cast<int16>(row * cell + cell),
                     static_cast<int16>(cols * cell)};
    // The row length reported by the read is handed on to the write, so the two calls agree on the
    // layout of the buffer.
    ASSERT_EQ(IPutHostBits(sheet, 0, 32, &place, rb, px.data(), 0), 0);
    IRelease(strip);
  }
  // Every cell shows something at every depth.
  std::vector<uInt8> px(static_cast<size_t>(3 * cell) * cols * cell * 4);
  int32 d = 32, rb = 0, size = 0;
  Rect all{};
  ASSERT_EQ(IGetHostBits(sheet, 0, &d, &all, &rb, &size, px.data(), nullptr), 0);
  for (int row = 0; row < 3; ++row)
    for (int k = 0; k < cols; ++k) {
      int marked = 0;
      // Only the 32 by 32 inside is counted; the margins are white anyway. More than 20 of the
      // 1024 pixels must differ from white, which a blank cell fails at any depth.
      for (int y = 4; y < 36; ++y)
        for (int x = 4; x < 36; ++x)
          marked += (kx::LoadBE<uInt32>(px.data() + rb * (row * cell + y) + 4 * (k * cell + x)) & 0xFFFFFF) != 0xFFFFFF;
      EXPECT_GT(marked, 20) << "kind " << k << " at depth " << depths[row];
    }
  kxplat::Image img;
  ASSERT_TRUE(kxplat::CopyBitmapImage(static_cast<kxplat::HBITMAP>(IGetImageField(sheet, 2)), &img));
  const std::string out = temp_.File("sheet.png");
  ASSERT_TRUE(kxplat::WritePngFile(img, out));
  // The result of this second write is not checked, so a bad path in the variable does not fail
  // the test.
  if (const char *keep = std::getenv("KX_IMAGE_SHEET")) kxplat::WritePngFile(img, keep);
  EXPECT_EQ(Asserts(), 0);
}

}  // namespace

namespace {

TEST_F(ImageDraw, IconFamiliesAreMadeFromAnyImage) {
  // A picture of a blue disc on white becomes a family whose members show
  // it at 1, 4 and 8 bits and whose mask is the disc.
  const Rect frame{0, 0, 32, 32};
  const ImageID pict = NewPict(frame);
  IPortSave save;
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(0x0000FF, kDColorBlack);
  const Rect disc{6, 6, 26, 26};
  DPaintOval(&disc);
  IClose(pict, &save);
  ImageID fam = 0;
  ASSERT_EQ(IMakeIconFamily(pict, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite, &fam, nullptr), 0);
  ASSERT_EQ(IGetKind(fam), kIconGroupImage);
  ImageID m1 = 0, m4 = 0, m8 = 0;
  ASSERT_EQ(IGetIconFamily(fam, &m1, &m4, &m8), 0);
  // Icon pixels are laid out row by row, 32 to a row, so this index is the centre of the disc. Its
  // colour is compared as an index of the 8-bit palette.
  EXPECT_EQ(IconPixels(m8)[16 * 32 + 16], DColorToMIndex(0x0000FF, 8));
  EXPECT_EQ(MIndexToDColor(IconPixels(m8)[0], 8), kDColorWhite);
  // (16, 16) lies inside the disc and (1, 1) outside it but within the frame, so a test against
  // the bounds alone would not give the second answer.
  EXPECT_TRUE(IPtInImage(Point{16, 16}, fam, nullptr));
  EXPECT_FALSE(IPtInImage(Point{1, 1}, fam, nullptr));
  EXPECT_EQ(gPort.window, window);  // the caller's port is back
}

TEST_F(ImageDraw, KXPictBitsGiveTheFirstBitCopy) {
  // A stored pixmap is a picture of one bit copy.
  ImageID pm = 0;
  const Rect r{0, 0, 4, 8};
  ASSERT_EQ(ICreatePixmap(window, &r, 8, &pm), 0);
  ASSERT_EQ(IAdd(pm, OpenFile(), nullptr, 3), 0);
  ImageID pict = 0;
  ASSERT_EQ(IGet(OpenFile(), kKXPictImageKind, 3, &pict, 0), 0);
  // The handle starts empty and is sized by the call. The size has to be checked before the two
  // header words are read, or a failed call would lead to a read past its end.
  UHandle h = DSNewHandle(0);
  IGetKXPictBits(pict, h);
  ASSERT_GE(DSGetHandleSize(h), 8);
  EXPECT_EQ(reinterpret_cast<int32 *>(*h)[0], 4);   // rows
  EXPECT_EQ(reinterpret_cast<int32 *>(*h)[1], 8);   // pixels per row at 8 bits, padding included
  // Two 4-byte counts come first, then the pixels at one byte each: 8 + 4 * 8 = 40 bytes.
  EXPECT_EQ(DSGetHandleSize(h), 8 + 4 * 8);
  // Another kind leaves the handle as it was.
  IGetKXPictBits(pm, h);
  EXPECT_EQ(DSGetHandleSize(h), 8 + 4 * 8);
  DSDisposeHandle(h);
}

TEST_F(ImageDraw, CursorsAreSetOnTheirWindow) {
  // A 'CURS' resource has 32 bytes of image, 32 of mask and a 4-byte hot spot. The image stays
  // zero and the mask is filled, so the whole 16 by 16 square is opaque.
  std::vector<uInt8> curs(68, 0);
  for (int i = 0; i < 32; ++i) curs[32 + i] = 0xFF;
  AddRaw("CURS", 7, curs);
  ImageID c = 0;
  ASSERT_EQ(IGet(OpenFile(), kCursorImage, 7, &c, 1), 0);
  ISetCursor(c, window);
  EXPECT_EQ((**window).cursorId, c);
  ISetCursor(kImageArrowCursor, window);
  EXPECT_EQ((**window).cursorId, kImageArrowCursor);
  // The window code reaches cursor images through this hook; it must give the same system cursor
  // for the id as IGetCursorHandle does.
  const auto hook = WinNeighbourHooks().cursorImage;
  ASSERT_NE(hook, nullptr);
  EXPECT_EQ(hook(c), static_cast<kxplat::HCURSOR>(reinterpret_cast<intptr_t>(IGetCursorHandle(c))));
  IRelease(c);
}

TEST_F(ImageDraw, WindowImagesCopyTheWindowsPixels) {
  DSelectNormPen(0x00FF00, kDColorBlack);
  const Rect src{0, 0, 10, 10};
  DPaintRect(&src);
  ImageID wi = 0;
  ASSERT_EQ(INewWindowImage(&wi, window), 0);
  // The destination lies clear of the source, so green at (55, 55) can only have come from the
  // copy, and (65, 55) shows that it stops at the rectangle's edge.
  const Rect dst{50, 50, 60, 60};
  IDraw(wi, &src, &dst, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  EXPECT_EQ(At(55, 55), 0x00FF00u);
  EXPECT_EQ(At(65, 55), 0xFFFFFFu);
}

}  // namespace

namespace {

TEST_F(ImageDraw, PrinterPagesPaintMaskedIconsAsRectangles) {
  // Two colours inside a square mask: each run becomes a filled rectangle.
  ImageID fam = 0;
  ASSERT_EQ(INewIconFamily(&fam), 0);
  const int red = DColorToMIndex(0xFF0000, 8), blue = DColorToMIndex(0x0000FF, 8);
  const ImageID one = Icon(kIconImage, [](int x, int y) { return x >= 8 && x < 24 && y >= 8 && y < 24; });
  const int white = DColorToMIndex(kDColorWhite, 8);
  const ImageID eight = Icon(kIcon8Image, [&](int x, int y) {
    return x < 8 || x >= 24 || y < 8 || y >= 24 ? white : x < 16 ? red : blue;
  });
  // The 4-bit member is left out with 0; the family needs only the one-bit and the 8-bit icon
  // here.
  ASSERT_EQ(ISetIconFamily(fam, one, 0, eight), 0);
  // The flag makes the window port count as a printer page for this one draw and is cleared
  // straight after. At twice the size the mask covers 16 to 47, red up to 31 and blue from 32,
  // hence the points checked.
  gPort.printerPage = 1;
  const Rect at{0, 0, 64, 64};
  IDraw(fam, nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  gPort.printerPage = 0;
  EXPECT_EQ(At(20, 30), 0xFF0000u);
  EXPECT_EQ(At(40, 30), 0x0000FFu);
  EXPECT_EQ(At(10, 30), 0xFFFFFFu);  // outside the mask
  EXPECT_EQ(CachedIconBitmaps(), 0);  // no bitmaps were made for the printer
}

TEST_F(ImageDraw, PixmapsRefitKeepingTheirPixels) {
  ImageID pm = 0;
  const Rect r{0, 0, 20, 20};
  ASSERT_EQ(ICreatePixmap(window, &r, 32, &pm), 0);
  IPortSave save;
  ASSERT_EQ(IOpen(pm, &save), 0);
  DSelectNormPen(0xFF0000, kDColorBlack);
  DPaintRect(&r);
  IClose(pm, &save);
  const Rect inner{5, 5, 15, 15};
  ASSERT_EQ(IFitPixmap(pm, window, &inner, -1, 1), 0);
  EXPECT_EQ(IGetDepth(pm), 32);
  uInt8 px[4];
  int32 d = 32, rb = 0, size = 0;
  // A one-pixel rectangle needs only the 4 bytes of `px`. It is given in the coordinates of the
  // old frame, which the refitted pixmap keeps.
  Rect one{5, 5, 6, 6};
  ASSERT_EQ(IGetHostBits(pm, 0, &d, &one, &rb, &size, px, nullptr), 0);
  EXPECT_EQ(kx::LoadBE<uInt32>(px), 0xFF0000u);
  // Only a pixmap can be refitted; an icon is refused with an argument error.
  EXPECT_EQ(IFitPixmap(Icon(kIconImage, [](int, int) { return 0; }), window, &inner, 0, 0), mgArgErr);
}

TEST_F(ImageDraw, ProceduralImagesAnswerTheirMessages) {
  // Answers travel two ways: through fields of the request, as for 6 and 7, and through the return
  // value, which the calls for 13 and 14 pass on to their caller.
  auto handler = [](int32 message, int32 *words, ProcImageRequest *rq) -> int32 {
    switch (message) {
      case 6: rq->back = 0x00FF00; break;
      case 7: rq->kind = 0, rq->result = 1; break;
      case 13: rq->rectValue = Rect{1, 2, 3, 4}; return 13;
      case 14: words[1] = static_cast<int32>(reinterpret_cast<intptr_t>(rq->rect)); return 14;
      default: break;
    }
    return 0;
  };
  ImageID proc = 0;
  ASSERT_EQ(INewProcImage(handler, 5, &proc), 0);
  // The four colours go in as a set, and the handler's answer replaces only the second, the
  // background.
  DColor colours[4] = {kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite};
  ASSERT_EQ(IProcGetBackColor(proc, colours), 0);
  EXPECT_EQ(colours[1], 0x00FF00);
  int32 solid = 0;
  EXPECT_EQ(IProcGetKind(proc, &solid, nullptr), 0);
  EXPECT_EQ(solid, 1);
  Rect r{};
  EXPECT_EQ(IProcGetRect(proc, &r), 13);
  EXPECT_EQ(r.right, 4);
  EXPECT_EQ(IProcSetRect(proc, &r, 99), 14);
  EXPECT_EQ(IGetImageField(proc, 3), 99);
  // Solid by its own answer.
  Bool32 s = 0;
  const Rect at{0, 0, 10, 10};
  ASSERT_EQ(IIsSolid(proc, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite, nullptr, &s), 0);
  EXPECT_TRUE(s);
  // Both an id of 0 and an image of another kind give 53, without any handler being called.
  EXPECT_EQ(IProcMessage(0, 1, nullptr), 53);
  EXPECT_EQ(IProcMessage(Icon(kIconImage, [](int, int) { return 0; }), 1, nullptr), 53);
}

TEST_F(ImageDraw, DebugTextsAreTheGivenOnes) {
  const ImageID fam = Family(Diamond);
  const ImageID icon = Icon(kIconImage, [](int, int) { return 1; });
  // A family is refused as the destination and, further down, a pixmap as the source. Each refusal
  // logs a text of its own, so the checks can tell which argument was at fault.
  EXPECT_EQ(IConvertIcon(icon, fam), mgArgErr);
  EXPECT_TRUE(Logged("Invalid dest image in IConvertIcon"));
  ImageID pm = 0;
  const Rect r{0, 0, 4, 4};
  ASSERT_EQ(ICreatePixmap(window, &r, 32, &pm), 0);
  EXPECT_EQ(IConvertIcon(pm, icon), mgArgErr);
  EXPECT_TRUE(Logged("Invalid source image in IConvertIcon"));
  ImageID wi = 0;
  ASSERT_EQ(INewWindowImage(&wi, window), 0);
  ImageID wi2 = 0;
  ASSERT_EQ(INewWindowImage(&wi2, window), 0);
  Bool32 equal = 0;
  // Two window images on the same window compare equal, but the call also logs a message, as such
  // a comparison is not expected.
  ASSERT_EQ(ICompare(wi, wi2, &equal), 0);
  EXPECT_TRUE(equal);
  EXPECT_TRUE(Logged("ICompare: why are we comparing 2 kPSImages or kWindowImages ???"));
}

}  // namespace

namespace {

TEST_F(ImageDraw, PictureImagesOwnTheirRegionCopies) {
  const Rect frame{0, 0, 40, 40}, box{10, 10, 20, 20};
  const ImageID pict = NewPict(frame);
  IPortSave save;
  ASSERT_EQ(IOpen(pict, &save), 0);
  DSelectNormPen(0xFF00FF, kDColorBlack);
  const DRgnHandle rgn = DRectRgn(&box);
  DPaintRgn(rgn);
  // The region is destroyed while the picture is still being recorded, so every playback below
  // depends on the copy held in the picture.
  DDestroyRgn(rgn);
  IClose(pict, &save);
  // The destination has the frame's size but is shifted by 5, so the box lands on 15 to 24: (16,
  // 16) is inside and (26, 26) outside.
  const Rect moved{5, 5, 45, 45};
  // A second round shows that playing leaves the recorded region unchanged; a shift kept from the
  // first would move the box to 20 and leave (16, 16) white.
  for (int round = 0; round < 2; ++round) {
    Clear();
    IDraw(pict, nullptr, &moved, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    EXPECT_EQ(At(16, 16), 0xFF00FFu) << round;
    EXPECT_EQ(At(26, 26), 0xFFFFFFu) << round;
  }
  // Opening again and releasing free the copies (the leak check sees it).
  ASSERT_EQ(IOpen(pict, &save), 0);
  const DRgnHandle again = DRectRgn(&box);
  DFrameRgn(again);
  DDestroyRgn(again);
  IClose(pict, &save);
  IRelease(pict);
}

}  // namespace
