// The image table and the life of an image: creation of every kind,
// release, duplication, the kind-dependent access functions, icon pixels
// and families with their derived masks, the icon bitmap cache, cursors and
// procedural images.
#include <algorithm>
#include <cstring>

#include "colortables.h"
#include "drawport.h"
#include "imageint.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "windrec.h"
#include "winneighbours.h"
#include "wport.h"

using namespace kxplat;
using kx::draw::ImageFrameRec;
using kx::draw::KXPicture;

namespace kx::image {
namespace {

// Growth is clipped at the ceiling: with 65530 entries in use the next step adds 5, not 20.
constexpr int32 kGrowBy = 20;
// An index has to fit in 16 bits: Index keeps just the low half of an id, and a sub-image packs
// its parent's index into half a word.
constexpr int32 kMaxEntries = 65535;

// A null entries handle means the manager is not running: Peek then finds nothing and NewEntry
// refuses.
struct Table {
  UHandle entries = nullptr;  // AZ handle of ImageEntry
  int32 count = 0;
  // Index of the first free entry, 0 when none is left. Free entries are chained through word[0],
  // so a free entry's first word is a link and not image data.
  int32 freeHead = 0;
  // Has to match the number of icon entries with a bitmap in word[1]: IconBitmap raises it,
  // DropIconBitmap lowers it, and TrimIconCache decides by it.
  int32 cachedIcons = 0;  // icon bitmaps held
  int32 trimAt = 1;       // where the next trim walk starts
  HCURSOR arrow = 0;
  // Fetched by ScreenDC on first use and held until ICloseImageMgr gives it back.
  HDC screen = 0;
};
Table g;

// Indices start at 1, so 0 can mean "no image". There is no range check here. The pointer goes
// straight into the table's block and is stale once Grow resizes it, which is why callers look
// entries up again after creating one.
ImageEntry *At(int32 index) { return reinterpret_cast<ImageEntry *>(*g.entries) + (index - 1); }

// Links entries first..last into the free list ahead of what is there.
void LinkFree(int32 first, int32 last) {
  // Running backwards makes the list hand out the lowest index first: linking 1 to 350 leaves 1 at
  // the head, pointing to 2.
  for (int32 i = last; i >= first; --i) {
    ImageEntry *e = At(i);
    *e = ImageEntry{};
    e->word[0] = g.freeHead;
    g.freeHead = i;
  }
}

bool Grow() {
  if (g.count >= kMaxEntries) return false;
  const int32 more = std::min(kGrowBy, kMaxEntries - g.count);
  // The block is resized before the count changes, so a refused resize leaves the table as it was.
  if (AZSetHandleSize(g.entries, (g.count + more) * static_cast<int32>(sizeof(ImageEntry))) != mgNoErr) return false;
  const int32 first = g.count + 1;
  g.count += more;
  LinkFree(first, g.count);
  return true;
}

// Relies on the four icon kinds being numbered in a row, with the 1-bit kind first and the mask
// last.
bool IsIconKind(int32 kind) { return kind >= kIconImage && kind <= kIconMaskImage; }

}  // namespace

// The upper half of an id is ignored, so two ids with equal low halves name the same entry.
// Compare images by index, not by id.
int32 Index(ImageID image) { return static_cast<int32>(static_cast<uInt32>(image) & 0xFFFF); }
int32 TableSize() { return g.count; }
int32 CachedIconBitmaps() { return g.cachedIcons; }

HDC ScreenDC() {
  if (!g.screen) g.screen = GetDC(0);
  return g.screen;
}

// The quiet lookup: null for 0, an index out of range, a free entry, or the two built-in cursors,
// which have no entry in the table. The pointer is good until the table next grows.
ImageEntry *Peek(ImageID image) {
  if (!g.entries || image == 0 || image == kImageArrowCursor || image == kImageWaitCursor) return nullptr;
  const int32 i = Index(image);
  if (i < 1 || i > g.count) return nullptr;
  ImageEntry *e = At(i);
  return e->kind == kNoImageKind ? nullptr : e;
}

// The lookup for the public calls: the same answer as Peek, but a bad id is reported. It still
// returns null afterwards, so callers have to test the result.
ImageEntry *Entry(ImageID image, const char *caller) {
  ImageEntry *e = Peek(image);
  if (!e) {
    DBPrintf("%s: invalid ImageID %ld", caller, static_cast<long>(image));
    DBAssert(__FILE__, __LINE__, "invalid ImageID");
  }
  return e;
}

// Takes the head of the free list, growing the table when the list is empty. Growing can move the
// block, so any ImageEntry pointer taken before this call must be fetched again. On failure the id
// given back is 0.
MgErr NewEntry(int32 kind, int32 flags, ImageID *out) {
  if (out) *out = 0;
  if (!g.entries) return mFullErr;
  if (!g.freeHead && !Grow()) return mFullErr;
  const int32 i = g.freeHead;
  ImageEntry *e = At(i);
  // The link has to be read before the entry is overwritten, as it lives in word[0].
  g.freeHead = e->word[0];
  *e = ImageEntry{static_cast<int16>(flags), static_cast<int16>(kind), {0, 0, 0, 0}};
  if (out) *out = i;
  return mgNoErr;
}

// Returns just the slot; whatever the words refer to must already be released or handed on. The
// slot goes to the head of the list, so its index is the next one given out and an old id may soon
// name a different image.
void FreeEntry(ImageID image) {
  const int32 i = Index(image);
  if (i < 1 || i > g.count) return;
  ImageEntry *e = At(i);
  *e = ImageEntry{};
  e->word[0] = g.freeHead;
  g.freeHead = i;
}

// A row is 32 pixels: 32 * 4 / 8 = 16 bytes at 4 bits, 32 at 8 bits, 4 for the 1-bit icon and the
// mask. A whole icon is then 512, 1024 or 128 bytes.
int32 IconRowBytes(int32 kind) { return kind == kIcon4Image ? 16 : kind == kIcon8Image ? 32 : 4; }
int32 IconBytes(int32 kind) { return IconRowBytes(kind) * kIconSide; }
int32 IconDepth(int32 kind) { return kind == kIcon4Image ? 4 : kind == kIcon8Image ? 8 : 1; }

// Rows of up to 8 bits per pixel are padded to 16 bits: 17 pixels at 1 bit take (17 + 15) / 16 * 2
// = 4 bytes. Deeper rows have no padding, so 3 pixels at 24 bits take 9 bytes.
int32 HostRowBytes(int32 width, int32 depth) {
  if (depth <= 8) return ((width * depth + 15) / 16) * 2;
  return width * (depth == 16 ? 2 : depth == 24 ? 3 : 4);
}

// --- Host bitmaps ------------------------------------------------------------

HBITMAP CreateHostData(const uInt8 *pixels, int32 rowBytes, int32 width, int32 height, int32 depth) {
  // Here rowBytes is the stride of the source rows. The strides computed below are those the
  // system wants and may differ, so rows are copied one at a time.
  if (!pixels || width <= 0 || height <= 0) return 0;
  if (depth == 1) {
    // The system's monochrome bitmaps have 0 for black: the rows are
    // inverted into a copy, padded to 16 bits as the bitmap wants them.
    const int32 stride = ((width + 15) / 16) * 2;
    // The fill of 0xFF is white after the inversion, so bytes that a short source row does not
    // reach come out white.
    std::vector<uInt8> rows(static_cast<size_t>(stride) * height, 0xFF);
    for (int32 y = 0; y < height; ++y)
      for (int32 b = 0; b < std::min(stride, rowBytes); ++b) rows[y * stride + b] = ~pixels[y * rowBytes + b];
    return CreateBitmap(width, height, 1, 1, rows.data());
  }
  // PreparePCData: a device-independent bitmap, rows top-down here,
  // padded to 32 bits, in the standard colours for 4 and 8 bits.
  if (depth != 4 && depth != 8 && depth != 16 && depth != 24 && depth != 32) {
    DBPrintf("PreparePCData: Invalid depth of %ld. No pcData created.", static_cast<long>(depth));
    return 0;
  }
  StdDibInfo info;
  MakeStdDibInfo(&info, width, height, depth);
  // For example 5 pixels at 24 bits are 120 bits, and (120 + 31) / 32 * 4 gives 16 bytes.
  const int32 stride = ((width * depth + 31) / 32) * 4;
  std::vector<uInt8> rows(static_cast<size_t>(stride) * height, 0);
  for (int32 y = 0; y < height; ++y) {
    const uInt8 *s = pixels + static_cast<size_t>(y) * rowBytes;
    uInt8 *d = rows.data() + static_cast<size_t>(y) * stride;
    switch (depth) {
      case 16:  // big-endian 5-5-5 words to the processor's order
        for (int32 x = 0; x < width; ++x) {
          d[2 * x] = s[2 * x + 1];
          d[2 * x + 1] = s[2 * x];
        }
        break;
      case 24:  // red, green, blue to blue, green, red
        for (int32 x = 0; x < width; ++x) {
          d[3 * x] = s[3 * x + 2];
          d[3 * x + 1] = s[3 * x + 1];
          d[3 * x + 2] = s[3 * x];
        }
        break;
      case 32:  // zero, red, green, blue byte-reversed
        for (int32 x = 0; x < width; ++x) {
          d[4 * x] = s[4 * x + 3];
          d[4 * x + 1] = s[4 * x + 2];
          d[4 * x + 2] = s[4 * x + 1];
          d[4 * x + 3] = 0;
        }
        break;
      default:
        // Copies no more than the shorter of the two strides; the rest of the row stays 0 from the
        // vector's fill.
        std::memcpy(d, s, static_cast<size_t>(std::min(rowBytes, stride)));
        break;
    }
  }
  // The bitmap takes the screen's format, and SetDIBits converts the rows into it, looking 4-bit
  // and 8-bit values up in the colour table of info.
  HBITMAP b = CreateCompatibleBitmap(ScreenDC(), width, height);
  if (!b) return 0;
  if (!SetDIBits(ScreenDC(), b, 0, static_cast<UINT>(height), rows.data(), info.Info(),
                 DIB_RGB_COLORS)) {
    DeleteObject(b);
    return 0;
  }
  return b;
}

// Both directions use this header: CreateHostData to write pixels and ReadBitmapRGB to read them.
// Depths above 8 get no colour table.
void MakeStdDibInfo(StdDibInfo *info, int32 width, int32 height, int32 depth) {
  *info = StdDibInfo{};
  info->h.biSize = sizeof info->h;
  info->h.biWidth = width;
  // A negative height tells the system that the first row in memory is the top one. With a
  // positive height images would come out upside down.
  info->h.biHeight = -height;
  info->h.biPlanes = 1;
  info->h.biBitCount = static_cast<WORD>(depth);
  info->h.biCompression = BI_RGB;
  if (depth > 8) return;
  const int32 n = 1 << depth;
  for (int32 i = 0; i < n; ++i) {
    // A DColor has red in bits 16 to 23 and blue in the low byte, while RGBQUAD lists blue first.
    const DColor c = MIndexToDColor(i, depth);
    info->c[i] = RGBQUAD{static_cast<BYTE>(c & 0xFF), static_cast<BYTE>((c >> 8) & 0xFF),
                         static_cast<BYTE>((c >> 16) & 0xFF), 0};
  }
  info->h.biClrUsed = static_cast<DWORD>(n);
}

// Reads a bitmap as one 32-bit word per pixel, top row first. At that depth a row needs no
// padding, so pixel (x, y) is at y * width + x. A bitmap without pixels succeeds with an empty
// vector.
bool ReadBitmapRGB(HBITMAP bitmap, int32 *width, int32 *height, std::vector<uInt32> *out) {
  BITMAP bm{};
  if (!bitmap || GetObjectA(bitmap, sizeof bm, &bm) != static_cast<int>(sizeof bm)) return false;
  *width = bm.bmWidth;
  *height = bm.bmHeight;
  StdDibInfo info;
  MakeStdDibInfo(&info, bm.bmWidth, bm.bmHeight, 32);
  out->assign(static_cast<size_t>(bm.bmWidth) * bm.bmHeight, 0);
  if (out->empty()) return true;
  return GetDIBits(ScreenDC(), bitmap, 0, static_cast<UINT>(bm.bmHeight), out->data(),
                   info.Info(), DIB_RGB_COLORS) != 0;
}

// The bitmap is made on first use and kept in word[1]. It still belongs to the entry: callers must
// not delete it, and it is gone after DropIconBitmap, a cache trim or the image's release.
HBITMAP IconBitmap(ImageID image) {
  ImageEntry *e = Peek(image);
  if (!e || !IsIconKind(e->kind)) return 0;
  if (e->word[1]) return As<HBITMAP>(e->word[1]);
  UHandle px = As<UHandle>(e->word[0]);
  if (!px) return 0;
  const int32 kind = e->kind;
  const HBITMAP b = CreateHostData(reinterpret_cast<const uInt8 *>(*px), IconRowBytes(kind), kIconSide, kIconSide,
                                   IconDepth(kind));
  // The entry is looked up afresh before the bitmap is stored, not reached through the earlier
  // pointer.
  e = Peek(image);
  if (!b || !e) return 0;
  e->word[1] = Word(b);
  ++g.cachedIcons;
  return b;
}

// Has to be called whenever the icon's pixels change, or IconBitmap would go on returning the old
// picture. An icon without a bitmap is left alone, so the count stays right on repeated calls.
void DropIconBitmap(ImageID image) {
  ImageEntry *e = Peek(image);
  if (!e || !IsIconKind(e->kind) || !e->word[1]) return;
  DeleteObject(As<HBITMAP>(e->word[1]));
  e->word[1] = 0;
  --g.cachedIcons;
}

// Drops at most kIconTrim bitmaps once the cache is over its limit. Each trim resumes where the
// last one stopped, so the loss goes round the table instead of hitting the low indices each time.
// With 350 entries and trimAt 349 the walk visits 349, 350, 1, 2 and so on, for one full turn at
// most.
void TrimIconCache() {
  if (g.cachedIcons <= kMaxCachedIcons || g.count == 0) return;
  int32 freed = 0, walked = 0;
  int32 i = g.trimAt;
  while (freed < kIconTrim && walked < g.count) {
    if (i < 1 || i > g.count) i = 1;
    ImageEntry *e = At(i);
    if (IsIconKind(e->kind) && e->word[1]) {
      DropIconBitmap(i);
      ++freed;
    }
    ++i;
    ++walked;
  }
  g.trimAt = i > g.count ? 1 : i;
}

// The record is reached through its handle, so the pointer is for immediate use. Null covers a
// missing entry, another kind and a pixmap without a record.
PixmapRec *PixmapOf(ImageEntry *e) {
  if (!e || e->kind != kPixmapImageKind || !e->word[0]) return nullptr;
  return reinterpret_cast<PixmapRec *>(*As<UHandle>(e->word[0]));
}

// A bitmap already in word[1] is returned even when there is no source. Without either, the answer
// is 0.
HBITMAP PixmapBitmap(ImageID image) {
  ImageEntry *e = Peek(image);
  PixmapRec *p = PixmapOf(e);
  if (!p) return 0;
  if (e->word[1]) return As<HBITMAP>(e->word[1]);
  if (!p->source) return 0;
  const int32 w = p->frame.right - p->frame.left, h = p->frame.bottom - p->frame.top;
  if (w <= 0 || h <= 0) {
    DBPrintf("ILockHost: width &/or height <= 0. Can't create hostData.");
    return 0;
  }
  // The pixel rows start 4 bytes into the source handle.
  const HBITMAP b = CreateHostData(reinterpret_cast<const uInt8 *>(*p->source) + 4, HostRowBytes(w, 1), w, h, 1);
  e = Peek(image);
  // Pixmap bitmaps are not counted in cachedIcons, and TrimIconCache passes over them;
  // IPurgeHostBitmaps and IRelease are what delete them.
  if (b && e) e->word[1] = Word(b);
  return b;
}

// Shows how a picture uses its four words: stream, frame record, live images, live regions. The
// frame is copied, but the handles are still the entry's, so the result must not dispose of them.
KXPicture PictureOf(const ImageEntry *e) {
  KXPicture p;
  p.stream = As<UHandle>(e->word[0]);
  if (UHandle f = As<UHandle>(e->word[1])) p.frame = *reinterpret_cast<ImageFrameRec *>(*f);
  p.online = (e->flags & kImageOnLinePict) != 0;
  p.liveImages = As<UHandle>(e->word[2]);
  p.liveRegions = As<UHandle>(e->word[3]);
  return p;
}

// Each word is cleared before its handle is disposed of, because IRelease looks at the same words
// again afterwards and would free them twice.
void ReleasePictureObjects(ImageEntry *e) {
  KXPicture regions;
  regions.liveRegions = As<UHandle>(e->word[3]);
  e->word[3] = 0;
  kx::draw::PictDisposeRegions(&regions);
  UHandle live = As<UHandle>(e->word[2]);
  e->word[2] = 0;
  if (!live) return;
  const int32 n = AZGetHandleSize(live) / 4;
  // The ids are copied out so that the list can go before the images do. The sign tells them
  // apart: 7 is an image the picture merely refers to, -12 is its own copy in entry 12, released
  // if that entry still carries the flag.
  std::vector<int32> ids(reinterpret_cast<const int32 *>(*live), reinterpret_cast<const int32 *>(*live) + n);
  AZDisposeHandle(live);
  // Only the copies the picture made for itself are its to release.
  for (int32 id : ids)
    if (id < 0 && Peek(-id) && (Peek(-id)->flags & kImageOwnedByPict)) IRelease(-id);
}

// --- Deriving a family's mask ------------------------------------------------------

namespace {

// Whether the pixel is background: clear in the 1-bit member and of value 0
// (white in the standard tables) in every deeper member that exists.
struct Members {
  // A null pointer means the family lacks that member, and the test then leaves it out.
  const uInt8 *one = nullptr, *four = nullptr, *eight = nullptr;
  bool Background(int32 x, int32 y) const {
    // The leftmost pixel is the top bit of its byte: x = 10 tests bit 0x20 of byte 1.
    if (one && (one[y * 4 + (x >> 3)] & (0x80 >> (x & 7)))) return false;
    // Even pixels are in the high half of the byte: x = 5 reads the low half of byte 2.
    if (four && ((four[y * 16 + (x >> 1)] >> ((x & 1) ? 0 : 4)) & 0xF)) return false;
    if (eight && eight[y * 32 + x]) return false;
    return true;
  }
};

// Also null when the id names an image of another kind, so a family member that does not fit its
// place counts as absent.
const uInt8 *PixelsOf(ImageID id, int32 kind) {
  ImageEntry *e = Peek(id);
  if (!e || e->kind != kind || !e->word[0]) return nullptr;
  return reinterpret_cast<const uInt8 *>(*As<UHandle>(e->word[0]));
}

// A four-connected scan-line fill that clears every background pixel it
// reaches. The stack of pending spans is sized for the whole icon (a span
// per row and direction cannot be pushed more than a few times per pixel),
// so no span is ever dropped.
void SeedFill(const Members &m, uInt32 *mask, int32 sx, int32 sy) {
  auto set = [&](int32 x, int32 y) { return (mask[y] & (0x80000000u >> x)) != 0; };
  // A pixel that has been cleared is no longer fillable, so none is handled twice and the fill
  // ends.
  auto fillable = [&](int32 x, int32 y) { return set(x, y) && m.Background(x, y); };
  struct Span {
    int32 y, left, right;
  };
  std::vector<Span> stack;
  stack.reserve(kIconSide * kIconSide);
  stack.push_back({sy, sx, sx});
  while (!stack.empty()) {
    Span s = stack.back();
    stack.pop_back();
    int32 x = s.left;
    // Another span may have cleared this pixel since it was pushed.
    if (!fillable(x, s.y)) continue;
    int32 l = x, r = x;
    while (l > 0 && fillable(l - 1, s.y)) --l;
    while (r < kIconSide - 1 && fillable(r + 1, s.y)) ++r;
    for (int32 k = l; k <= r; ++k) mask[s.y] &= ~(0x80000000u >> k);
    for (int32 dy : {-1, 1}) {
      const int32 y = s.y + dy;
      if (y < 0 || y >= kIconSide) continue;
      // Pushes one seed for each run that begins under the span: with l = 3, r = 9 and pixels 4, 5
      // and 8 fillable in the next row, 4 and 8 are pushed. When a seed is taken off, its run
      // widens both ways, so parts that stick out past l or r are still reached.
      for (int32 k = l; k <= r; ++k)
        if (fillable(k, y) && (k == l || !fillable(k - 1, y))) stack.push_back({y, k, k});
    }
  }
}

}  // namespace

// Starts with a solid mask and clears the background that can be reached from the icon's edge.
// Background shut in by the drawing stays solid: a ring loses its surroundings but not its hole.
// The result goes into word[3] without releasing a mask already there, so ISetIconFamily removes
// the old one first.
void DeriveMask(ImageID family) {
  ImageEntry *f = Peek(family);
  if (!f || f->kind != kIconGroupImage) return;
  Members m;
  m.one = PixelsOf(f->word[0], kIconImage);
  if (!m.one) {
    f->word[3] = 0;
    return;
  }
  m.four = PixelsOf(f->word[1], kIcon4Image);
  m.eight = PixelsOf(f->word[2], kIcon8Image);
  uInt32 mask[kIconSide];
  std::fill(mask, mask + kIconSide, 0xFFFFFFFFu);
  // An edge pixel that an earlier fill has cleared is skipped.
  auto seed = [&](int32 x, int32 y) {
    if (m.Background(x, y) && (mask[y] & (0x80000000u >> x))) SeedFill(m, mask, x, y);
  };
  for (int32 y = 0; y < kIconSide; ++y) {
    seed(0, y);
    seed(kIconSide - 1, y);
  }
  // The corners were seeded by the loop over the rows, so this one runs from 1 to kIconSide - 2.
  for (int32 x = 1; x < kIconSide - 1; ++x) {
    seed(x, 0);
    seed(x, kIconSide - 1);
  }
  // 32 rows of 4 bytes, the size IconBytes gives for a mask.
  UHandle h = AZNewHandle(128);
  if (!h) return;
  uInt8 *p = reinterpret_cast<uInt8 *>(*h);
  // Written byte by byte, so the leftmost pixel is the top bit of the first byte whatever the
  // processor's byte order: 0x80000001 becomes 80 00 00 01.
  for (int32 y = 0; y < kIconSide; ++y) {
    p[4 * y] = static_cast<uInt8>(mask[y] >> 24);
    p[4 * y + 1] = static_cast<uInt8>(mask[y] >> 16);
    p[4 * y + 2] = static_cast<uInt8>(mask[y] >> 8);
    p[4 * y + 3] = static_cast<uInt8>(mask[y]);
  }
  ImageID maskId = 0;
  // The new image owns the handle only on success; after an error it is still ours to dispose of.
  if (INewIconImage(kIconMaskImage, h, &maskId) != mgNoErr) {
    AZDisposeHandle(h);
    return;
  }
  // Creating the mask image may have grown and moved the table, so the earlier pointer to the
  // family cannot be used.
  if ((f = Peek(family))) f->word[3] = maskId;
}

bool IsRecordingPicture(ImageID image);

}  // namespace kx::image

using namespace kx::image;

extern "C" {

// --- Start and stop ------------------------------------------------------------------

void IInitImageMgr(int32 entries) {
  // A second start while the table exists does nothing, so images already made survive it.
  if (g.entries) return;
  if (entries <= 0) entries = 350;
  entries = std::min(entries, kMaxEntries);
  g = Table{};
  g.entries = AZNewHClr(entries * static_cast<int32>(sizeof(ImageEntry)));
  if (!g.entries) return;
  g.count = entries;
  LinkFree(1, entries);
  g.arrow = LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW));
  InitMetafileCache();
  InstallImageDrawing();
}

void ICloseImageMgr(void) {
  if (!g.entries) return;
  // The arrow goes up first, so that the cursor on display is not one of those destroyed below.
  SetCursor(g.arrow);
  CloseOffscreen();
  CloseMaskScratch();
  // Families first give up their members, which are released as entries of
  // their own.
  for (int32 i = 1; i <= g.count; ++i) {
    ImageEntry *e = At(i);
    if (e->kind == kIconGroupImage) e->word[0] = e->word[1] = e->word[2] = e->word[3] = 0;
  }
  // The kind is tested again at each step, because releasing a picture can also release copies it
  // owns further along the table.
  for (int32 i = 1; i <= g.count; ++i)
    if (At(i)->kind != kNoImageKind) IRelease(i);
  // Closed after the images, since releasing a metafile image still calls ForgetMetafile.
  CloseMetafileCache();
  AZDisposeHandle(g.entries);
  if (g.screen) ReleaseDC(0, g.screen);
  // Resetting the table lets IInitImageMgr run again and makes Peek answer null until then.
  g = Table{};
  auto &hooks = DrawNeighbourHooks();
  // With the hooks null, the drawing layer holds no more pointers into this manager.
  hooks.imageKind = nullptr;
  hooks.imageDepth = nullptr;
  hooks.imageRect = nullptr;
  hooks.drawImage = nullptr;
  hooks.reduceToOneBit = nullptr;
}

// --- Creating ------------------------------------------------------------------------

MgErr INewIconImage(int32 kind, UHandle pixels, ImageID *out) {
  // Takes over the pixel handle on success; on an error the caller still owns it. The handle must
  // hold IconBytes(kind) bytes, as later reads go by the kind and not by the handle's size.
  if (out) *out = 0;
  if (!IsIconKind(kind) || !pixels || !out) return mgArgErr;
  const MgErr err = NewEntry(kind, kImageOwnsData, out);
  if (err) return err;
  Peek(*out)->word[0] = Word(pixels);
  return mgNoErr;
}

// The family starts with no members; ISetIconFamily fills it and derives its mask.
MgErr INewIconFamily(ImageID *out) {
  if (!out) return mgArgErr;
  return NewEntry(kIconGroupImage, kImageOwnsData, out);
}

// The sub-image records just the parent's index and a rectangle. It owns nothing and does not keep
// the parent alive.
MgErr ICreateSubImage(ImageID parent, const Rect *r, ImageID *out) {
  if (out) *out = 0;
  if (!Entry(parent, "ICreateSubImage") || !r || !out) return mgArgErr;
  const int32 w = r->right - r->left, h = r->bottom - r->top;
  // Width and height are kept in a byte each: a larger rectangle would be
  // cut modulo 256, so it is refused.
  if (w < 0 || h < 0 || w > 255 || h > 255) return mgArgErr;
  const MgErr err = NewEntry(kSubImage, 0, out);
  if (err) return err;
  ImageEntry *e = Peek(*out);
  // Parent 5 with left 10 is stored as 0x0005000A.
  e->word[0] = static_cast<int32>(static_cast<uInt32>(static_cast<uInt16>(Index(parent))) << 16 |
                                  static_cast<uInt16>(r->left));
  // Top 2, width 32 and height 16 are stored as 0x00022010.
  e->word[1] = static_cast<int32>(static_cast<uInt32>(static_cast<uInt16>(r->top)) << 16 | uInt32(w) << 8 | uInt32(h));
  return mgNoErr;
}

// On success the image owns the stream, and its first four bytes have been overwritten with the
// length of the data after them. On an error the handle is still the caller's.
MgErr ICreatePict(Wind window, const Rect *frame, int32 depth, UHandle stream, int32 flags, ImageID *out) {
  if (out) *out = 0;
  if (!frame || !out) return mgArgErr;
  if (depth == 0) depth = window ? (**window).depth : gPort.depth;
  const bool az = (flags & kImageStreamIsAZ) != 0 || !stream;
  int32 tools = 0;
  if (stream) {
    // The two kinds of handle have separate size calls, so the flag must say truly which kind the
    // stream is.
    const int32 size = az ? AZGetHandleSize(stream) : DSGetHandleSize(stream);
    if (size < 4) return mgArgErr;
    if (!kx::draw::PictCountDefinitions(reinterpret_cast<const uInt8 *>(*stream) + 4, size - 4, &tools)) {
      // A record that runs past the end: the count is taken up to it.
    }
    // A handle of 104 bytes gets the length 100.
    const int32 length = size - 4;
    std::memcpy(*stream, &length, 4);
  }
  UHandle fr = AZNewHandle(sizeof(ImageFrameRec));
  if (!fr) return iUnableToLoad;
  // Set just when the stream is made here, so that the error path below frees that one and not the
  // caller's.
  UHandle own = nullptr;
  if (!stream) {
    own = AZNewHandle(4);
    if (!own) {
      AZDisposeHandle(fr);
      return iUnableToLoad;
    }
    // A missing stream becomes one holding a zero length, so the picture still has a stream in
    // word[0].
    const int32 zero = 0;
    std::memcpy(*own, &zero, 4);
    stream = own;
  }
  // The handle's kind is not remembered, because IRelease asks AZIsValidHandle instead. Ownership
  // is set whether or not the caller passed it.
  const int32 stored = (flags & ~(kImageStreamIsAZ | kImageOwnsData)) | kImageOwnsData;
  const MgErr err = NewEntry(kKXPictImageKind, stored, out);
  if (err) {
    AZDisposeHandle(fr);
    if (own) AZDisposeHandle(own);
    return err;
  }
  *reinterpret_cast<ImageFrameRec *>(*fr) = ImageFrameRec{*frame, depth, tools};
  ImageEntry *e = Peek(*out);
  e->word[0] = Word(stream);
  e->word[1] = Word(fr);
  return mgNoErr;
}

MgErr INewProcImage(ProcImageHandler handler, int32 param, ImageID *out) {
  if (out) *out = 0;
  if (!handler || !out) return mgArgErr;
  const MgErr err = NewEntry(kPiccImage, 0, out);
  if (err) return err;
  ImageEntry *e = Peek(*out);
  e->word[0] = Word(handler);
  // The handler receives the address of this word with each message, so it can keep state of its
  // own here.
  e->word[1] = param;
  return mgNoErr;
}

MgErr INewWindowImage(ImageID *out, Wind window) {
  if (out) *out = 0;
  if (!out) return mgArgErr;
  const MgErr err = NewEntry(kWindowImageKind, 0, out);
  if (err) return err;
  // Just a reference: releasing the image frees its entry and leaves the window alone. A null
  // window is accepted, and IGetDepth then answers 0.
  Peek(*out)->word[0] = Word(window);
  return mgNoErr;
}

MgErr INewPSImage(Wind window, int32 depth, void *file, ImageID *out, UHandle printRecord) {
  if (out) *out = 0;
  if (!out) return mgArgErr;
  // The record is allocated before the entry, so a shortage of memory leaves no half-made image.
  // The image owns this record but not the file or the print record named in it.
  UHandle rec = AZNewHandle(sizeof(PSPageRec));
  if (!rec) return iUnableToLoad;
  const MgErr err = NewEntry(kPSImageKind, 0, out);
  if (err) {
    AZDisposeHandle(rec);
    return err;
  }
  if (depth == 0) depth = window ? (**window).depth : gPort.depth;
  *reinterpret_cast<PSPageRec *>(*rec) = PSPageRec{depth, file, printRecord};
  Peek(*out)->word[0] = Word(rec);
  return mgNoErr;
}

// --- Releasing ---------------------------------------------------------------------------

MgErr IRelease(ImageID image) {
  ImageEntry *e = Entry(image, "IRelease");
  if (!e) return mgArgErr;
  MgErr result = mgNoErr;
  const int32 flags = e->flags;
  // Owned data is disposed of with the call that fits its handle, resource data goes back through
  // RRelease, and with neither flag the data is left to whoever holds it.
  auto freeData = [&](UHandle h) {
    if (!h) return;
    if (flags & kImageOwnsData)
      result = AZIsValidHandle(h) ? AZDisposeHandle(h) : DSDisposeHandle(h);
    else if (flags & kImageFromResource)
      result = RRelease(h);
  };
  switch (e->kind) {
    case kIconImage:
    case kIcon4Image:
    case kIcon8Image:
    case kIconMaskImage:
      DropIconBitmap(image);
      e = Peek(image);
      freeData(As<UHandle>(e->word[0]));
      break;
    case kIconGroupImage: {
      // The ids are copied out and the words cleared before the members go. The mask is released
      // first, and members that no longer exist are skipped.
      const int32 members[4] = {e->word[3], e->word[0], e->word[1], e->word[2]};
      e->word[0] = e->word[1] = e->word[2] = e->word[3] = 0;
      for (int32 m : members)
        if (m && Peek(m)) result = IRelease(m);
      break;
    }
    case kPixmapImageKind: {
      if (e->word[1]) DeleteObject(As<HBITMAP>(e->word[1]));
      UHandle rec = As<UHandle>(e->word[0]);
      if (rec) {
        // The source is freed while the record that names it still exists.
        freeData(reinterpret_cast<PixmapRec *>(*rec)->source);
        AZDisposeHandle(rec);
      }
      break;
    }
    case kKXPictImageKind: {
      UHandle stream = As<UHandle>(e->word[0]);
      // A picture that borrows its stream and is not owned by another picture skips this step. The
      // handle of its image list is then disposed of below without releasing the images listed in
      // it; its regions are disposed of either way.
      if (!(flags & kImageSharedStream) || (flags & kImageOwnedByPict)) ReleasePictureObjects(e);
      e = Peek(image);
      if (flags & kImageOwnedByPict) {
        if (stream) result = AZIsValidHandle(stream) ? AZDisposeHandle(stream) : DSDisposeHandle(stream);
      } else if (!(flags & kImageSharedStream)) {
        freeData(stream);
      }
      if (e->word[1]) AZDisposeHandle(As<UHandle>(e->word[1]));
      if (e->word[2]) AZDisposeHandle(As<UHandle>(e->word[2]));
      if (e->word[3]) {
        KXPicture regions;
        regions.liveRegions = As<UHandle>(e->word[3]);
        kx::draw::PictDisposeRegions(&regions);
      }
      break;
    }
    case kCursorImage:
      freeData(As<UHandle>(e->word[0]));
      if (e->word[1]) DestroyCursor(static_cast<HCURSOR>(e->word[1]));
      break;
    case kPSImageKind:
      if (e->word[0]) AZDisposeHandle(As<UHandle>(e->word[0]));
      break;
    case kPICTImageKind:
    case kEMFImageKind:
      if (e->word[0]) {
        // The cache is told before the metafile is deleted, as the system may later give the same
        // handle value to another metafile.
        ForgetMetafile(static_cast<HENHMETAFILE>(e->word[0]));
        DeleteEnhMetaFile(static_cast<HENHMETAFILE>(e->word[0]));
      }
      if (e->word[1]) AZDisposeHandle(As<UHandle>(e->word[1]));
      break;
    // Sub-images, window images and procedural images own nothing beyond their entry.
    default:
      break;
  }
  FreeEntry(image);
  return result;
}

// --- Duplicating ---------------------------------------------------------------------------

MgErr IDuplicate(ImageID image, ImageID *out) {
  // Copies pictures, metafiles and procedural images. The copy owns its data and can be released
  // independently of the original.
  if (out) *out = 0;
  ImageEntry *e = Entry(image, "IDuplicate");
  if (!e || !out) return mgArgErr;
  const int32 kind = e->kind;
  if (kind != kKXPictImageKind && kind != kPiccImage && kind != kEMFImageKind && kind != kPICTImageKind) {
    DBAssert(__FILE__, __LINE__, "IDuplicate: a kind that cannot be copied");
    return mgArgErr;
  }
  ImageID id = 0;
  if (NewEntry(kind, 0, &id) != mgNoErr) return mFullErr;
  // NewEntry may have moved the table, so the source is looked up again.
  e = Peek(image);
  ImageEntry *d = Peek(id);
  bool ok = true;
  // The copy shares the handler and starts with the current value of the parameter word; from then
  // on each has its own.
  if (kind == kPiccImage) {
    *d = *e;
  } else {
    UHandle fr = AZNewHandle(sizeof(ImageFrameRec));
    if (fr && e->word[1]) *reinterpret_cast<ImageFrameRec *>(*fr) = *reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]));
    d = Peek(id);
    e = Peek(image);
    if (!fr) {
      ok = false;
    } else if (kind == kKXPictImageKind) {
      // The shared-stream and owned-by-picture flags are left behind, so the copy is released as
      // an ordinary image.
      d->flags = static_cast<int16>(e->flags & (kImageOwnsData | kImageOnLinePict | kImageStreamIsAZ));
      UHandle src = As<UHandle>(e->word[0]);
      // The copying call replaces the handle it is given with the new one, so it works on a second
      // variable and src keeps naming the original.
      UHandle copy = src;
      const bool az = AZIsValidHandle(src);
      if (!src || (az ? AZHandToHand(&copy) : DSHandToHand(&copy)) != mgNoErr) copy = nullptr;
      d = Peek(id);
      if (!copy) {
        AZDisposeHandle(fr);
        ok = false;
      } else {
        d->word[0] = Word(copy);
        d->word[1] = Word(fr);
        d->flags |= kImageOwnsData;
        // The copy refers to the images the original refers to, but owns
        // none of the original's own copies: records of those are not drawn
        // by the copy.
        e = Peek(image);
        if (UHandle live = As<UHandle>(e->word[2])) {
          const int32 n = AZGetHandleSize(live) / 4;
          // A list of 7, -12, 9 is kept as 7, 9. Live regions are not copied either: word[3] of
          // the copy stays 0.
          std::vector<int32> keep;
          for (int32 k = 0; k < n; ++k)
            if (reinterpret_cast<const int32 *>(*live)[k] > 0) keep.push_back(reinterpret_cast<const int32 *>(*live)[k]);
          if (!keep.empty()) {
            UHandle mine = AZNewHandle(static_cast<int32>(keep.size() * 4));
            if (mine) std::memcpy(*mine, keep.data(), keep.size() * 4);
            Peek(id)->word[2] = Word(mine);
          }
        }
      }
    } else {
      d->flags = static_cast<int16>(e->flags & kImageOwnsData);
      // Without a file name the system makes the copy in memory.
      HENHMETAFILE copy = e->word[0] ? CopyEnhMetaFileA(static_cast<HENHMETAFILE>(e->word[0]), nullptr) : 0;
      d = Peek(id);
      // An original without a metafile gives a copy without one; just a failed copy is an error.
      if (e->word[0] && !copy) {
        AZDisposeHandle(fr);
        ok = false;
      } else {
        d->word[0] = static_cast<int32>(copy);
        d->word[1] = Word(fr);
      }
    }
  }
  if (!ok) {
    // FreeEntry is enough here: the failing branches have disposed of the frame record and
    // attached nothing to the entry.
    FreeEntry(id);
    return mFullErr;
  }
  *out = id;
  return mgNoErr;
}

// --- Access ------------------------------------------------------------------------------

int32 IGetKind(ImageID image) {
  ImageEntry *e = Entry(image, "IGetKind");
  return e ? int32(e->kind) : int32(kNoImageKind);
}

int32 IGetFlags(ImageID image) {
  ImageEntry *e = Entry(image, "IGetFlags");
  return e ? e->flags : 0;
}

// Families, sub-images, cursors and procedural images have no depth of their own and answer 0, as
// does an image whose record is missing.
int32 IGetDepth(ImageID image) {
  ImageEntry *e = Entry(image, "IGetDepth");
  if (!e) return 0;
  switch (e->kind) {
    case kIconImage:
    case kIconMaskImage: return 1;
    case kIcon4Image: return 4;
    case kIcon8Image: return 8;
    case kPixmapImageKind: return PixmapOf(e) ? PixmapOf(e)->depth : 0;
    case kPICTImageKind:
    case kKXPictImageKind:
    case kEMFImageKind:
      return e->word[1] ? reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->depth : 0;
    case kWindowImageKind: return e->word[0] ? (**As<Wind>(e->word[0])).depth : 0;
    case kPSImageKind: return e->word[0] ? reinterpret_cast<PSPageRec *>(*As<UHandle>(e->word[0]))->depth : 0;
    default: return 0;
  }
}

// Fields count from 1, so n = 1 reads word[0]. A bad image or number gives 0, which an empty field
// gives as well.
int32 IGetImageField(ImageID image, int32 n) {
  ImageEntry *e = Entry(image, "IGetImageField");
  if (!e || n < 1 || n > 4) return 0;
  return e->word[n - 1];
}

// On an error the outputs are left unset. The mask is not among them; IGetIconBits gives its
// pixels when asked for the mask kind.
MgErr IGetIconFamily(ImageID image, ImageID *one, ImageID *four, ImageID *eight) {
  ImageEntry *e = Entry(image, "IGetIconFamily");
  if (!e || e->kind != kIconGroupImage) return iUnableToLoad;
  if (one) *one = e->word[0];
  if (four) *four = e->word[1];
  if (eight) *eight = e->word[2];
  return mgNoErr;
}

// The family takes over the new members and will release them with itself. Members it held before
// are not released here, just the old mask, which was derived for it.
MgErr ISetIconFamily(ImageID image, ImageID one, ImageID four, ImageID eight) {
  ImageEntry *e = Entry(image, "ISetIconFamily");
  if (!e || e->kind != kIconGroupImage) return mgArgErr;
  const ImageID oldMask = e->word[3];
  e->word[0] = one;
  e->word[1] = four;
  e->word[2] = eight;
  // Cleared before the old mask goes, so if no new mask can be made the family has none rather
  // than a dead id.
  e->word[3] = 0;
  if (oldMask && Peek(oldMask)) IRelease(oldMask);
  if (one) DeriveMask(image);
  return mgNoErr;
}

void IGetIconBits(ImageID image, int32 *kind, UHandle h) {
  ImageEntry *e = Entry(image, "IGetIconBits");
  if (!kind) return;
  // The kind is set on every way out: no image chosen (an invalid one, or
  // a family without its 1-bit member) is kind 0.
  const int32 want = *kind;
  *kind = kNoImageKind;
  if (!e) return;
  ImageID chosen = image;
  // A family without the member asked for falls back to its 1-bit icon, so callers must go by the
  // kind returned and not by the one they asked for.
  if (e->kind == kIconGroupImage) {
    if (want == kIcon8Image && e->word[2])
      chosen = e->word[2];
    else if (want == kIcon4Image && e->word[1])
      chosen = e->word[1];
    else if (want == kIconMaskImage && e->word[3])
      chosen = e->word[3];
    else
      chosen = e->word[0];
    e = Peek(chosen);
    if (!e) return;
  }
  *kind = e->kind;
  // Without a handle the call still reports the kind, so it can serve as a query.
  if (!IsIconKind(e->kind) || !h || !e->word[0]) return;
  const int32 k = e->kind, bytes = IconBytes(k);
  // The handle is resized to a header of two int32 values, side and row bytes, and the pixels: a
  // 4-bit icon gives 8 + 512 = 520 bytes, with 32 and 16 in the header.
  if (DSSetHandleSize(h, 8 + bytes) != mgNoErr) return;
  e = Peek(chosen);
  const int32 head[2] = {kIconSide, IconRowBytes(k)};
  std::memcpy(*h, head, 8);
  std::memcpy(*h + 8, *As<UHandle>(e->word[0]), static_cast<size_t>(bytes));
}

// Takes the layout IGetIconBits writes, but skips the header without reading it: the size needed
// follows from the target's kind. For a family, member 1, 2 or 3 picks the 1, 4 or 8-bit icon; for
// a single icon it is ignored.
void ISetIconBits(ImageID image, int32 member, UHandle h) {
  ImageEntry *e = Entry(image, "ISetIconBits");
  if (!e || !h) return;
  ImageID target = image;
  if (e->kind == kIconGroupImage) {
    if (member < 1 || member > 3 || !e->word[member - 1]) return;
    target = e->word[member - 1];
    e = Peek(target);
    if (!e) return;
  }
  if (e->kind < kIconImage || e->kind > kIcon8Image || !e->word[0]) return;
  const int32 bytes = IconBytes(e->kind);
  if (DSGetHandleSize(h) < 8 + bytes) return;
  std::memcpy(*As<UHandle>(e->word[0]), *h + 8, static_cast<size_t>(bytes));
  // The cached bitmap still shows the old pixels; IconBitmap makes a new one when next asked.
  DropIconBitmap(target);
}

MgErr IConvertIcon(ImageID source, ImageID dest) {
  ImageEntry *d = Entry(dest, "IConvertIcon");
  if (!d || d->kind < kIconImage || d->kind > kIcon8Image) {
    DBPrintf("Invalid dest image in IConvertIcon");
    return mgArgErr;
  }
  ImageEntry *s = Entry(source, "IConvertIcon");
  if (!s) return mgArgErr;
  const int32 dk = d->kind;
  if (s->kind == kIconGroupImage) {
    const int32 one = s->word[0], four = s->word[1], eight = s->word[2];
    // One row per kind of destination, best source first: a 4-bit icon is made from the 4-bit
    // member, else the 8-bit, else the 1-bit. Indexing with dk - 1 relies on the kinds being
    // numbered 1 to 3.
    const int32 order[3][3] = {{one, four, eight}, {four, eight, one}, {eight, four, one}};
    ImageID pick = 0;
    for (int32 m : order[dk - 1])
      if (m) {
        pick = m;
        break;
      }
    if (!pick) return mgArgErr;
    source = pick;
    s = Peek(source);
  }
  if (!s || s->kind < kIconImage || s->kind > kIcon8Image) {
    DBPrintf("Invalid source image in IConvertIcon");
    return mgArgErr;
  }
  // The source picked from a family may be the destination itself, and then there is nothing to
  // convert.
  if (Index(source) == Index(dest)) return mgNoErr;
  DropIconBitmap(dest);
  s = Peek(source);
  d = Peek(dest);
  const int32 sd = IconDepth(s->kind), dd = IconDepth(dk);
  const uInt8 *sp = reinterpret_cast<const uInt8 *>(*As<UHandle>(s->word[0]));
  uInt8 *dp = reinterpret_cast<uInt8 *>(*As<UHandle>(d->word[0]));
  const int32 srb = IconRowBytes(s->kind), drb = IconRowBytes(dk);
  // Has to start zeroed, because the pixels are ORed in below.
  std::vector<uInt8> out(static_cast<size_t>(drb) * kIconSide, 0);
  for (int32 y = 0; y < kIconSide; ++y)
    for (int32 x = 0; x < kIconSide; ++x) {
      // Pixels are packed from the top bit down: pixel 3 at 4 bits starts at bit 12, which is byte
      // 1 with a shift of 8 - 4 - 4 = 0, the low half.
      const int32 bit = x * sd;
      const int32 v = (sp[y * srb + bit / 8] >> (8 - sd - bit % 8)) & ((1 << sd) - 1);
      // Values are carried over by colour, since the same index can mean different colours at
      // different depths.
      const int32 nv = DColorToMIndex(MIndexToDColor(v, sd), dd);
      const int32 dbit = x * dd;
      out[y * drb + dbit / 8] |= static_cast<uInt8>(nv << (8 - dd - dbit % 8));
    }
  std::memcpy(dp, out.data(), out.size());
  return mgNoErr;
}

// Drops the bitmaps that can be made again from pixels. A pixmap without a source keeps its
// bitmap, as PixmapBitmap would have nothing to rebuild it from.
void IPurgeHostBitmaps(void) {
  for (int32 i = 1; i <= g.count; ++i) {
    ImageEntry *e = At(i);
    if (IsIconKind(e->kind)) {
      DropIconBitmap(i);
    } else if (e->kind == kPixmapImageKind && e->word[1] && PixmapOf(e) && PixmapOf(e)->source) {
      DeleteObject(As<HBITMAP>(e->word[1]));
      e->word[1] = 0;
    }
  }
}

// --- Cursors -------------------------------------------------------------------------------

void *IGetCursorHandle(ImageID image) {
  if (image == kImageArrowCursor) return reinterpret_cast<void *>(static_cast<intptr_t>(g.arrow));
  // The two built-in cursors are the system's shared ones and must not be destroyed by the caller.
  if (image == kImageWaitCursor)
    return reinterpret_cast<void *>(static_cast<intptr_t>(LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT))));
  ImageEntry *e = Entry(image, "IGetCursorHandle");
  if (!e || e->kind != kCursorImage || !e->word[1]) {
    DBAssert(__FILE__, __LINE__, "IGetCursorHandle: not a cursor image");
    return nullptr;
  }
  return reinterpret_cast<void *>(static_cast<intptr_t>(e->word[1]));
}

void ISetCursor(ImageID image, Wind window) {
  // A window value of -2 stands for the active document window. The cursor is then set outright,
  // even when the inner call returned early because the window already had this id.
  if (reinterpret_cast<intptr_t>(window) == -2) {
    Wind w = WActiveDocWind();
    if (!w) return;
    ISetCursor(image, w);
    SetCursor(static_cast<HCURSOR>(reinterpret_cast<intptr_t>(IGetCursorHandle(image))));
    return;
  }
  if (!window) return;
  if (image != kImageArrowCursor && image != kImageWaitCursor && !Entry(image, "ISetCursor")) return;
  // Ordinary ids are reduced to their index so that the comparison below works; the two built-in
  // ids have no entry and are kept whole.
  const int32 stored = image == kImageArrowCursor || image == kImageWaitCursor ? image : Index(image);
  if ((**window).cursorId == stored) return;
  (**window).cursorId = stored;
  // A window that is not active just records its cursor.
  if (WIsActive(window)) SetCursor(static_cast<HCURSOR>(reinterpret_cast<intptr_t>(IGetCursorHandle(image))));
}

// --- Procedural images ---------------------------------------------------------------------

MgErr IProcMessage(ImageID image, int32 message, ProcImageRequest *request) {
  if (!image) return 53;
  ImageEntry *e = Entry(image, "IProcMessage");
  if (!e || e->kind != kPiccImage) return 53;
  ProcImageHandler h = As<ProcImageHandler>(e->word[0]);
  // Stands in when the caller passes no request, so the handler gets a valid pointer either way.
  ProcImageRequest local{};
  h(message, &e->word[1], request ? request : &local);
  return mgNoErr;
}

int32 IProcGetKind(ImageID image, int32 *solid, const DColor *colours) {
  ImageEntry *e = Entry(image, "IProcGetKind");
  if (!e || e->kind != kPiccImage) return 0;
  // Zeroed, so a handler that does not answer the message leaves kind 0 and result 0. Without
  // colours, both are passed as 0.
  ProcImageRequest rq{};
  rq.fore = colours ? colours[0] : 0;
  rq.back = colours ? colours[1] : 0;
  IProcMessage(image, 7, &rq);
  if (solid) *solid = rq.result;
  return rq.kind;
}

int32 IProcGetRect(ImageID image, Rect *out) {
  ImageEntry *e = Entry(image, "IProcGetRect");
  if (!e || e->kind != kPiccImage) return 53;
  ProcImageRequest rq{};
  // Calls the handler directly, because IProcMessage would discard the return value that is passed
  // on here.
  const int32 r = As<ProcImageHandler>(e->word[0])(13, &e->word[1], &rq);
  if (out) *out = rq.rectValue;
  return r;
}

int32 IProcSetRect(ImageID image, const Rect *r, int32 value) {
  ImageEntry *e = Entry(image, "IProcSetRect");
  if (!e || e->kind != kPiccImage) return 53;
  ProcImageRequest rq{};
  // The value travels in the pointer field as a plain number and must not be dereferenced; the
  // rectangle itself goes in rectValue.
  rq.rect = reinterpret_cast<Rect *>(static_cast<intptr_t>(value));
  if (r) rq.rectValue = *r;
  return As<ProcImageHandler>(e->word[0])(14, &e->word[1], &rq);
}

}  // extern "C"
