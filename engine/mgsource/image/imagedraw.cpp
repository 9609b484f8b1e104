// Drawing images and drawing into them: the host IDraw of every kind with
// the compositing of one-bit images, masks and stretching; the port's
// attachment to a pixmap, a picture being recorded, a metafile being
// recorded or a PostScript page (IOpen, IClose); the metafile rendering
// cache; IIsSolid, ICompare; the shared offscreen pixmap; printing a
// pixmap; and IMakeIconFamily.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "colortables.h"
#include "drawport.h"
#include "hostfile.h"
#include "hostpath.h"
#include "imageint.h"
#include "imagemgr.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "windrec.h"
#include "winmain.h"
#include "winneighbours.h"
#include "wport.h"

using namespace kxplat;
using kx::draw::AppPalette;
using kx::draw::DColorToDevice;
using kx::draw::ImageFrameRec;
using kx::draw::KXPicture;

namespace kx::image {

HBITMAP MakePixmapBitmap(int32 depth, int32 width, int32 height, int32 *actual);

namespace {

// The picture being recorded (one at a time) and its image.
struct Recording {
  // Zero while no picture records; IsRecording and IOpen both test it to decide whether a
  // recording is under way.
  ImageID image = 0;
  KXPicture pict;
};
// Filled by IOpen and written back into the image's entry by IClose. HostDrawImage also reads its
// image while recording, to learn whether drawn images have to be duplicated.
Recording gRec;

// Metafiles being recorded: the image and its recording context.
struct MetaRecording {
  ImageID image;
  HDC dc;
  // Empty when the host path could not be had; IClose then skips the removal.
  std::string file;  // host path of the recording's file
};
std::vector<MetaRecording> gMetaRecordings;

// The metafile rendering cache.
struct MetafileCacheEntry {
  // Also the lookup key together with the size, so an entry has to be emptied before its metafile
  // handle is deleted: a later metafile given the same handle value would otherwise hit the old
  // pixels.
  HENHMETAFILE metafile = 0;  // 0: empty entry
  HBITMAP bitmap = 0;
  // One-bit pixmap of what the metafile covers; 0 when it covers its whole rectangle, and the
  // bitmap is then copied without a mask.
  ImageID mask = 0;
  // Top and left are 0, so right is the width and bottom the height in pixels.
  Rect size{};
  // Depth of the port when the entry was made; a lookup from a port of another depth throws the
  // entry away.
  int32 depth = 0;
  // Draws since the last ageing walk. The walk sets it back to 0, and an entry still at 0 on the
  // next walk is emptied.
  int32 uses = 0;
};
// Slots are reused rather than erased: an emptied one stays in place with metafile 0, and the list
// grows by ten when no slot is free.
std::vector<MetafileCacheEntry> gCache;
int32 gDrawCount = 0;
// Set while DrawMetafile has IIsSolid draw the same metafile for its coverage, so that the inner
// draw plays it directly instead of entering the cache again.
bool gCachingOff = false;

// The shared offscreen pixmap.
ImageID gOffscreen = 0;
// Depth of nested IDrawOffscreen calls. The pixmap is opened at level 0 and closed when
// ICopyOffscreen brings the count back to 0.
int16 gOffscreenLevel = 0;
IPortSave gOffscreenSave{};

// A window image's window and origin remembered by IOpen.
Wind gRememberedWindow = nullptr;
// The window's origin from before IOpen moved the port to another image. HostDrawImage needs it
// when that window is the source of a copy, and IClose drops the window once it is the target
// again.
Point gRememberedOrigin{};

// When set, printer pages go through the same mask and colour handling as the screen.
bool gPrintAsBitmap = false;

COLORREF Device(DColor c) { return DColorToDevice(c); }

// Packs one corner of a rectangle into a word for the picture stream, vertical in the low half and
// horizontal in the high half: top 2, left 3 gives 0x00030002. The step through uInt16 keeps the
// sign bits of a negative coordinate out of the other half. A null rectangle packs as 0.
int32 WordOf(const Rect *r, bool second) {
  if (!r) return 0;
  return second ? int32(uInt16(r->bottom)) | int32(uInt32(uInt16(r->right)) << 16)
                : int32(uInt16(r->top)) | int32(uInt32(uInt16(r->left)) << 16);
}

// Frees what the entry owns and leaves the slot marked empty for reuse. The mask is looked up
// first because it is an ordinary image that may already have been released elsewhere. The
// metafile itself belongs to its image and is not deleted here.
void EmptyCacheEntry(MetafileCacheEntry &c) {
  if (c.bitmap) DeleteObject(c.bitmap);
  if (c.mask && Peek(c.mask)) IRelease(c.mask);
  c = MetafileCacheEntry{};
}

// A unique recording file in the host's temporary folder, created
// exclusively and readable by its owner only; its engine path, or empty.
std::string NewRecordingFile() {
  // Gives the engine path, not the host path, since CreateEnhMetaFileA is handed engine paths. The
  // empty file stays behind to hold the name, so whoever takes the name also has to remove the
  // file.
  std::string folder;
  if (TempFolderText(&folder) != HostPathStatus::ok || folder.size() >= 250) return {};
  // Shared by all calls in the process, so each attempt tries a new number; the process id keeps
  // two running programs apart.
  static std::atomic<uInt32> serial{0};
  for (int tries = 0; tries < 100; ++tries) {
    const std::string name = folder + (folder.empty() || folder.back() == '\\' ? "" : "\\") + "kx-" +
                             std::to_string(static_cast<long>(getpid())) + "-" + std::to_string(++serial) + ".emf";
    std::string host;
    if (!HostPathOf(name, &host)) return {};
    const int fd = ::open(host.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0) {
      ::close(fd);
      return name;
    }
    // A name already in use is worth another number; other failures, such as a folder that cannot
    // be written, would repeat for each name.
    if (errno != EEXIST) return {};
  }
  return {};
}

// --- Compositing -------------------------------------------------------------------

// A copy of a bitmap's rectangle stretched to w x h, of the same kind.
HBITMAP Stretched(HBITMAP src, const Rect &from, int32 w, int32 h, bool mono) {
  // The one-bit case asks for its depth outright, because a bitmap compatible with the screen
  // takes the screen's depth and would not serve as a MaskBlt mask. The caller owns the result and
  // deletes it.
  HBITMAP out = mono ? CreateBitmap(w, h, 1, 1, nullptr) : CreateCompatibleBitmap(ScreenDC(), w, h);
  if (!out) return 0;
  const HDC s = CreateCompatibleDC(ScreenDC()), d = CreateCompatibleDC(ScreenDC());
  const HGDIOBJ os = SelectObject(s, src), od = SelectObject(d, out);
  // COLORONCOLOR drops surplus rows and columns instead of merging them, so mask bits and flat
  // colours are not mixed with their neighbours when shrinking.
  SetStretchBltMode(d, COLORONCOLOR);
  StretchBlt(d, 0, 0, w, h, s, from.left, from.top, from.right - from.left, from.bottom - from.top, SRCCOPY);
  // Both bitmaps have to leave their device contexts before these are deleted: a bitmap can be
  // selected into just one context at a time, and the caller goes on to select the result
  // elsewhere.
  SelectObject(s, os), SelectObject(d, od);
  DeleteDC(s), DeleteDC(d);
  return out;
}

// ICopyImage: the bitmap's source rectangle onto the destination (device
// coordinates) of the current device context. A one-bit image paints its
// set pixels in fore and clear ones in back (a transparent back leaves
// them); deeper images are copied; with a mask (a monochrome bitmap whose
// 0 bits are inside) only the inside is drawn.
void CopyImage(HBITMAP bitmap, const Rect &src, const RECT &dst, DColor fore, DColor back, HBITMAP mask,
               int32 depth) {
  const HDC dc = gPort.dc;
  if (!dc) {
    DBAssert(__FILE__, __LINE__, "ICopyImage without a device context");
    return;
  }
  const int32 sw = src.right - src.left, sh = src.bottom - src.top;
  const int32 dw = dst.right - dst.left, dh = dst.bottom - dst.top;
  if (sw <= 0 || sh <= 0 || dw <= 0 || dh <= 0) return;
  const HDC mem = CreateCompatibleDC(dc);
  if (!mem) {
    DBPrintf("ICopyImage: no hMemoryDC.  Can't copy image.");
    return;
  }
  const HGDIOBJ old = SelectObject(mem, bitmap);
  // A one-bit source is coloured by the destination's text and background colours, so the branches
  // below change them; they are put back at the end for the port's other drawing.
  const COLORREF oldText = GetTextColor(dc), oldBk = GetBkColor(dc);
  SetStretchBltMode(dc, COLORONCOLOR);
  const bool one = depth == 1;
  const bool transparentBack = back == kDColorTransparent;
  if (gPort.printerPage && !gPrintAsBitmap) {
    // Printers take the pixels as they are.
    StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCCOPY);
  } else if (!mask && one) {
    if (transparentBack) {
      // A 0 bit takes the text colour and a 1 bit the background colour. With black and white and
      // SRCAND, the pixels to be painted turn black and the others keep what is there.
      SetTextColor(dc, RGB(0, 0, 0));
      SetBkColor(dc, RGB(255, 255, 255));
      StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCAND);
      // Second step: SRCPAINT ors the fore colour into the pixels just blackened, while the 1
      // bits, now black, change nothing. A grey 0x808080 under a 0 bit goes to 0 and then to the
      // fore colour; under a 1 bit it stays grey.
      SetTextColor(dc, Device(fore));
      SetBkColor(dc, RGB(0, 0, 0));
      StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCPAINT);
    } else {
      SetTextColor(dc, Device(fore));
      SetBkColor(dc, Device(back));
      StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCCOPY);
    }
  } else if (!mask) {
    StretchBlt(dc, dst.left, dst.top, dw, dh, mem, src.left, src.top, sw, sh, SRCCOPY);
  } else {
    // The mask of what is drawn: the image's mask, less a one-bit image's
    // clear pixels when its back is transparent.
    HBITMAP effMask = 0;
    Rect maskFrom = src;
    if (one && transparentBack) {
      // A private copy, because the image's own bits are about to be merged into it. It has the
      // size of the source rectangle and starts at 0,0, hence the new maskFrom below. If it cannot
      // be made, the plain mask is used.
      effMask = Stretched(mask, src, sw, sh, true);
      if (effMask) {
        const HDC m = CreateCompatibleDC(ScreenDC());
        const HGDIOBJ om = SelectObject(m, effMask);
        // Ors the image into the mask: an image bit of 1 is a back pixel, so it becomes 1,
        // outside, even where the mask had 0. What remains 0 is inside the mask and also a fore
        // pixel.
        BitBlt(m, 0, 0, sw, sh, mem, src.left, src.top, SRCPAINT);
        SelectObject(m, om);
        DeleteDC(m);
        maskFrom = Rect{0, 0, static_cast<int16>(sh), static_cast<int16>(sw)};
      }
    }
    const HBITMAP useMask = effMask ? effMask : mask;
    HBITMAP image = bitmap, stretchedMask = 0;
    Rect from = src;
    // MaskBlt does not scale, so image and mask are both stretched to the destination size first
    // and then read from 0,0. A 32 by 32 icon drawn at 64 by 64 gets two temporary 64 by 64
    // bitmaps.
    if (sw != dw || sh != dh) {
      image = Stretched(bitmap, src, dw, dh, one);
      stretchedMask = Stretched(useMask, maskFrom, dw, dh, true);
      from = Rect{0, 0, static_cast<int16>(dh), static_cast<int16>(dw)};
      maskFrom = from;
    }
    if (image && (stretchedMask || sw == dw)) {
      // An unscaled bitmap is still selected into mem and cannot be selected into a second
      // context, so mem itself is the source; just a stretched copy needs a context of its own.
      const HDC imgDC = image == bitmap ? mem : CreateCompatibleDC(dc);
      const HGDIOBJ oi = image == bitmap ? 0 : SelectObject(imgDC, image);
      SetTextColor(dc, Device(fore));
      SetBkColor(dc, Device(transparentBack ? kDColorWhite : back));
      // Mask bit 1 (outside) keeps the destination, 0 (inside) copies.
      MaskBlt(dc, dst.left, dst.top, dw, dh, imgDC, from.left, from.top, stretchedMask ? stretchedMask : useMask,
              maskFrom.left, maskFrom.top, MAKEROP4(0x00AA0029, SRCCOPY));
      if (image != bitmap) {
        SelectObject(imgDC, oi);
        DeleteDC(imgDC);
      }
    }
    // The stretched image and both mask copies belong to this call; the bitmap and mask passed in
    // stay with the caller.
    if (image && image != bitmap) DeleteObject(image);
    if (stretchedMask) DeleteObject(stretchedMask);
    if (effMask) DeleteObject(effMask);
  }
  SetTextColor(dc, oldText);
  SetBkColor(dc, oldBk);
  SelectObject(mem, old);
  DeleteDC(mem);
}

// ILockHost: an icon's or pixmap's system bitmap and depth; a pixmap's
// source rectangle moves into the bitmap's coordinates.
HBITMAP LockHost(ImageID image, Rect *src, int32 *depth) {
  // Returns 0 for an unknown image or a kind without a system bitmap, in which case src and depth
  // are left as they were. The bitmap stays the image's own, and callers do not delete it.
  ImageEntry *e = Peek(image);
  if (!e) return 0;
  // The range test relies on the icon kinds being numbered without a gap from kIconImage to
  // kIconMaskImage.
  if (e->kind >= kIconImage && e->kind <= kIconMaskImage) {
    *depth = IconDepth(e->kind);
    return IconBitmap(image);
  }
  if (e->kind == kPixmapImageKind) {
    PixmapRec *p = PixmapOf(e);
    *depth = p->depth;
    // Bitmap pixels count from 0,0 whatever the frame's position: with a frame starting at left
    // 10, a source left of 12 becomes column 2.
    DOffsetRect(src, -p->frame.left, -p->frame.top);
    return PixmapBitmap(image);
  }
  return 0;
}

// Masked icons on printer pages: runs of one colour inside the mask as
// rectangles, merged down consecutive rows, each filled in its colour.
void PaintIconAsRects(ImageID icon, ImageID mask, const Rect &src, const Rect &dst) {
  ImageEntry *e = Peek(icon), *m = Peek(mask);
  if (!e || !m || !e->word[0] || !m->word[0]) return;
  const int32 depth = IconDepth(e->kind), rb = IconRowBytes(e->kind);
  const uInt8 *px = reinterpret_cast<const uInt8 *>(*As<UHandle>(e->word[0]));
  const uInt8 *mk = reinterpret_cast<const uInt8 *>(*As<UHandle>(m->word[0]));
  // Takes one pixel out of packed rows, leftmost pixel in the highest bits. At depth 4, x = 3
  // gives bit 12, so byte 1 is shifted by 8 - 4 - 4 = 0 and its low four bits remain; x = 2 shifts
  // by 4 and takes the high ones.
  auto value = [&](int32 x, int32 y) {
    const int32 bit = x * depth;
    return (px[y * rb + bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
  };
  // Mask rows are 4 bytes, one bit for each of 32 columns. In this stored form a set bit is
  // inside, the opposite of the system mask that CopyImage works with.
  auto inside = [&](int32 x, int32 y) { return (mk[y * 4 + x / 8] & (0x80 >> (x % 8))) != 0; };
  struct Run {
    int32 left, right, top, bottom, value;
  };
  // open holds the rectangles that reached the previous row and may still grow downwards; done
  // holds the finished ones.
  std::vector<Run> open, done;
  for (int32 y = std::max<int32>(src.top, 0); y < std::min<int32>(src.bottom, kIconSide); ++y) {
    std::vector<Run> row;
    for (int32 x = std::max<int32>(src.left, 0); x < std::min<int32>(src.right, kIconSide);) {
      if (!inside(x, y)) {
        ++x;
        continue;
      }
      const int32 v = value(x, y);
      int32 end = x + 1;
      while (end < std::min<int32>(src.right, kIconSide) && inside(end, y) && value(end, y) == v) ++end;
      row.push_back({x, end, y, y + 1, v});
      x = end;
    }
    std::vector<Run> next;
    for (Run r : row) {
      // A run continues a rectangle when both edges and the colour agree. Columns 4 to 10 in value
      // 3 on two rows make one rectangle two rows high; a change of one column starts a new one.
      auto it = std::find_if(open.begin(), open.end(),
                             [&](const Run &o) { return o.left == r.left && o.right == r.right && o.value == r.value; });
      if (it != open.end()) {
        it->bottom = y + 1;
        next.push_back(*it);
        // Taken out of open, so that what is left there after the row is exactly what found no
        // continuation and is finished.
        open.erase(it);
      } else {
        next.push_back(r);
      }
    }
    done.insert(done.end(), open.begin(), open.end());
    open = next;
  }
  // Rectangles that reach the last row were still open when the loop ended.
  done.insert(done.end(), open.begin(), open.end());
  for (const Run &r : done) {
    Rect box{static_cast<int16>(r.top), static_cast<int16>(r.left), static_cast<int16>(r.bottom),
             static_cast<int16>(r.right)};
    // Maps from image coordinates to the destination. Right and bottom then grow by one, so that
    // boxes sharing an edge in the icon overlap on the page.
    DMapRect(&box, &src, &dst);
    ++box.right;
    ++box.bottom;
    const DColor c = MIndexToDColor(r.value, depth);
    DSelectNormPen(c, c == kDColorWhite ? kDColorWhite : kDColorBlack);
    DPaintRect(&box);
  }
}

// Narrows the clip to r (a window port's through the window layer) and
// puts it back.
struct ClipLimit {
  WClipSave save{};
  bool window = false;
  Rect portClip{};
  explicit ClipLimit(const Rect &r) {
    // Decided once and remembered, so that the destructor undoes the same kind of clip that was
    // set here.
    window = WPortWindow() != nullptr && !gPort.image;
    if (window) {
      WLimitClip(&r, &save);
    } else {
      portClip = gPort.clipRect;
      Rect limited;
      // Without an intersection the clip becomes an empty rectangle at r's corner, so that nothing
      // is drawn.
      if (!DSectRect(&r, &portClip, &limited)) limited = Rect{r.top, r.left, r.top, r.left};
      DSetPortClip(&limited);
    }
  }
  ~ClipLimit() {
    // Running in the destructor, this also covers the early returns of DrawMetafile, which leaves
    // in several places while its clip is narrowed.
    if (window)
      WRestoreClip(&save);
    else
      DSetPortClip(&portClip);
  }
};

// Plays a metafile directly on printer pages and while caching is off. Otherwise it renders the
// metafile once per size into a bitmap with a coverage mask, keeps both in gCache, and copies them
// with CopyImage on later draws.
void DrawMetafile(ImageID image, const Rect *src, const Rect &dst, DColor fore, DColor back) {
  ImageEntry *e = Peek(image);
  const HENHMETAFILE mf = static_cast<HENHMETAFILE>(e->word[0]);
  if (!mf || !gPort.dc) return;
  const Rect frame = reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->frame;
  ClipLimit limit(dst);
  Rect box = dst;
  if (src) {
    // The whole metafile is placed so that the src part falls on dst, and the clip hides the rest.
    // With a 100 by 100 frame, src 0 to 50 and dst 0 to 100 both ways, box becomes 0 to 200.
    box = Rect{0, 0, static_cast<int16>(frame.bottom - frame.top), static_cast<int16>(frame.right - frame.left)};
    DMapRect(&box, src, &dst);
  }
  const RECT target{box.left - gPort.originH, box.top - gPort.originV, box.right - gPort.originH,
                    box.bottom - gPort.originV};
  if (gCachingOff || gPort.printerPage) {
    PlayEnhMetaFile(gPort.dc, mf, &target);
    return;
  }
  const int32 w = box.right - box.left, h = box.bottom - box.top;
  if (w <= 0 || h <= 0) return;
  MetafileCacheEntry *hit = nullptr;
  for (MetafileCacheEntry &c : gCache)
    if (c.metafile == mf && c.size.right == w && c.size.bottom == h) {
      // Same metafile and size but another port depth: the entry is emptied, and the code below
      // renders a new one for the present depth.
      if (c.depth == gPort.depth) {
        hit = &c;
        ++c.uses;
      } else {
        EmptyCacheEntry(c);
      }
      break;
    }
  MetafileCacheEntry fresh;
  bool keep = true;
  if (!hit) {
    int32 depth = 0;
    fresh.bitmap = MakePixmapBitmap(0, w, h, &depth);
    if (!fresh.bitmap) return;
    const HDC mem = CreateCompatibleDC(ScreenDC());
    const HGDIOBJ old = SelectObject(mem, fresh.bitmap);
    // A new bitmap has no defined content, and the metafile need not paint all of it; the white
    // ground fills the gaps.
    PatBlt(mem, 0, 0, w, h, WHITENESS);
    const RECT all{0, 0, w, h};
    PlayEnhMetaFile(mem, mf, &all);
    SelectObject(mem, old);
    DeleteDC(mem);
    fresh.metafile = mf;
    fresh.size = Rect{0, 0, static_cast<int16>(h), static_cast<int16>(w)};
    fresh.depth = gPort.depth;
    fresh.uses = 1;
    // The coverage mask, from the metafile played directly.
    UHandle coverage = nullptr;
    Bool32 solid = 1;
    // IIsSolid draws this same image again. With caching on, that draw would find no entry yet and
    // come back here to ask for the coverage once more, without end.
    gCachingOff = true;
    const Rect local{0, 0, static_cast<int16>(h), static_cast<int16>(w)};
    const MgErr err = IIsSolid(image, &local, fore, back, kDColorBlack, kDColorWhite, &coverage, &solid);
    gCachingOff = false;
    // A mask is made when part of the rectangle stays uncovered. When solid, the mask stays 0 and
    // the copy is opaque. The coverage handle came from IIsSolid and is disposed here in either
    // case.
    if (err == mgNoErr && !solid && coverage) {
      if (ICreatePixmap(nullptr, &local, 1, &fresh.mask) != mgNoErr ||
          IPutHostBits(fresh.mask, 0, 1, &local, 0, *coverage, 0) != mgNoErr)
        keep = false;
    }
    if (coverage) DSDisposeHandle(coverage);
    if (keep) {
      auto slot = std::find_if(gCache.begin(), gCache.end(), [](const MetafileCacheEntry &c) { return !c.metafile; });
      if (slot == gCache.end()) {
        // Growing the list invalidates the iterator, so the free slot is searched for again; the
        // new slots are empty, so one is found.
        gCache.resize(gCache.size() + 10);
        slot = std::find_if(gCache.begin(), gCache.end(), [](const MetafileCacheEntry &c) { return !c.metafile; });
      }
      *slot = fresh;
      hit = &*slot;
    }
  }
  // Once stored, the slot owns the bitmap and mask, and fresh is a mere copy of the handles. When
  // not stored, fresh serves this one draw and is emptied after the copy.
  const MetafileCacheEntry &use = hit ? *hit : fresh;
  HBITMAP maskBitmap = 0;
  if (use.mask) {
    Rect ignored = use.size;
    int32 d = 0;
    maskBitmap = LockHost(use.mask, &ignored, &d);
  }
  CopyImage(use.bitmap, use.size, target, kDColorBlack, kDColorWhite, maskBitmap, gPort.depth);
  if (!hit) EmptyCacheEntry(fresh);
  // Ageing: every 102nd draw walks the cache.
  if (gDrawCount <= 100) {
    ++gDrawCount;
  } else {
    // An entry is dropped when it has gone unused from one walk to the next. One drawn since the
    // last walk has its count cleared and stays for at least one more round.
    for (MetafileCacheEntry &c : gCache) {
      if (!c.metafile) continue;
      if (c.uses)
        c.uses = 0;
      else
        EmptyCacheEntry(c);
    }
    gDrawCount = 0;
  }
}

// The hook behind IDraw. While a picture records, it writes the call into the stream; otherwise it
// settles colours and source rectangle, resolves a sub-image to its parent, and draws by kind. Its
// result is 0 on each path, also when nothing is drawn.
int32 HostDrawImage(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
                    DColor bwBack) {
  ImageEntry *e = Entry(image, "IDraw");
  if (!e || !dst) return 0;
  if (fore == kDColorTransparent && back == kDColorTransparent) return 0;
  if (gPort.recording) {
    bool drawIt = false;
    if (e->kind == kPiccImage) {
      // A procedure image is asked first, with message 10, what it wants: a nonzero result has it
      // drawn now through message 1 instead of being recorded as an image.
      ProcImageRequest rq{};
      rq.selector = 0;
      IProcMessage(image, 10, &rq);
      drawIt = rq.result != 0;
    }
    if (!drawIt) {
      ImageID recorded = image;
      int32 owned = 0;
      ImageEntry *pe = Peek(gRec.image);
      // The stream refers to images by number, so one that shares its stream, or a recording that
      // wants copies, gets a duplicate. The duplicate is marked as owned by the picture and
      // recorded with owned = 1. If duplicating fails, the original is recorded with owned = 0.
      const bool copyIt = (e->flags & kImageSharedStream) || (pe && (pe->flags & kImageCopyDrawn));
      const int32 kind = e->kind;
      if (copyIt && (kind == kKXPictImageKind || kind == kPiccImage || kind == kEMFImageKind)) {
        ImageID copy = 0;
        if (IDuplicate(image, &copy) == mgNoErr) {
          ImageEntry *c = Peek(copy);
          c->flags = static_cast<int16>((c->flags | kImageOwnedByPict) & ~kImageSharedStream);
          recorded = copy;
          owned = 1;
        }
      }
      kx::draw::Record(kx::draw::kPictIDraw, {recorded, WordOf(src, false), WordOf(src, true), WordOf(dst, false),
                                              WordOf(dst, true), fore, back, bwFore, bwBack, owned});
      return 0;
    }
  }
  // Colours as the port shows them.
  if (gPort.bw) {
    // A black-and-white port uses the bw colours, but a transparent back stays transparent, so
    // that it still leaves the ground alone.
    fore = bwFore;
    if (back != kDColorTransparent) back = bwBack;
  }
  // Procedure images are told when fore is transparent; the other kinds need a real colour and get
  // bwFore in its place.
  const DColor callerFore = fore;
  if (fore == kDColorTransparent) fore = bwFore;
  Rect from{};
  if (src)
    from = *src;
  else
    IGetRect(image, &from);
  if (DEmptyRect(&from) || DEmptyRect(dst)) return 0;
  ImageID drawn = image;
  e = Peek(image);
  if (e->kind == kSubImage) {
    // The upper half of the word is the parent's number, as in 0x00050002 for parent 5. The
    // rectangle in from was taken before this from the sub-image itself, so the default source is
    // its own part of the parent. A parent that is again a sub-image draws nothing.
    drawn = static_cast<int32>(static_cast<uInt32>(e->word[0]) >> 16);
    ImageEntry *pe = Peek(drawn);
    if (!pe || pe->kind == kSubImage) return 0;
    e = pe;
  }
  switch (e->kind) {
    case kIconGroupImage:
    case kIconImage:
    case kIcon4Image:
    case kIcon8Image:
    case kIconMaskImage:
    case kPixmapImageKind: {
      ImageID member = drawn, mask = 0;
      if (e->kind == kIconGroupImage) {
        const int32 depth = gPort.bw ? 1 : gPort.depth;
        const ImageID one = e->word[0], four = e->word[1], eight = e->word[2];
        mask = e->word[3];
        // Picks the deepest member the port can show, then falls back. At depth 8 without an 8-bit
        // member the 4-bit one is taken; at depth 4 without a 4-bit one, the 8-bit; at depth 1,
        // the one-bit, then 4, then 8.
        if (depth >= 8 && eight)
          member = eight;
        else if (depth >= 4 && four)
          member = four;
        else if (depth == 4 && eight)
          member = eight;
        else
          member = one ? one : four ? four : eight;
        // A family without members draws nothing; one without a mask is
        // drawn whole.
        if (!member) return 0;
      }
      if (gPort.printerPage && !gPrintAsBitmap && mask) {
        PaintIconAsRects(member, mask, from, *dst);
        return 0;
      }
      Rect s = from;
      int32 depth = 1;
      const HBITMAP b = LockHost(member, &s, &depth);
      HBITMAP mb = 0;
      if (mask) {
        // The mask has its own bitmap coordinates, so LockHost gets a separate copy of the source
        // rectangle to adjust.
        Rect ms = from;
        int32 md = 1;
        mb = LockHost(mask, &ms, &md);
      }
      if (b) {
        const RECT d{dst->left - gPort.originH, dst->top - gPort.originV, dst->right - gPort.originH,
                     dst->bottom - gPort.originV};
        CopyImage(b, s, d, fore, back, mb, depth);
      }
      TrimIconCache();
      return 0;
    }
    case kKXPictImageKind: {
      Rect into = *dst;
      if (src) {
        // As with metafiles, the whole picture is mapped so that the src part lands on dst, and
        // ClipLimit hides what falls outside.
        into = reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->frame;
        DMapRect(&into, src, dst);
      }
      ClipLimit limit(*dst);
      IDrawPicture(drawn, nullptr, &into, fore, back, bwFore, bwBack);
      return 0;
    }
    case kPiccImage: {
      ProcImageRequest rq{};
      Rect r = *dst;
      rq.rect = &r;
      rq.fore = callerFore == kDColorTransparent ? kDColorTransparent : fore;
      rq.back = back;
      IProcMessage(drawn, 1, &rq);
      return 0;
    }
    case kWindowImageKind: {
      Wind w = As<Wind>(e->word[0]);
      if (!w || !(**w).sysWindow || !gPort.dc) return 0;
      Point origin{(**w).portRect.top, (**w).portRect.left};
      // While the port is diverted to another image, the origin that IOpen remembered is used for
      // this window instead of its port rectangle.
      if (w == gRememberedWindow) origin = gRememberedOrigin;
      const HDC wdc = GetDC((**w).sysWindow);
      if (!wdc) return 0;
      StretchBlt(gPort.dc, dst->left - gPort.originH, dst->top - gPort.originV, dst->right - dst->left,
                 dst->bottom - dst->top, wdc, from.left - origin.h, from.top - origin.v, from.right - from.left,
                 from.bottom - from.top, SRCCOPY);
      ReleaseDC((**w).sysWindow, wdc);
      return 0;
    }
    case kEMFImageKind:
      DrawMetafile(drawn, src, *dst, fore, back);
      return 0;
    default:
      return 0;
  }
}

int32 HookKind(ImageID image) {
  ImageEntry *e = Peek(image);
  return e ? int32(e->kind) : int32(kNoImageKind);
}
int32 HookDepth(ImageID image) { return Peek(image) ? IGetDepth(image) : 0; }
void HookRect(ImageID image, Rect *out) {
  if (Peek(image)) IGetRect(image, out);
}

// Answers the window layer when it sets a clip: true means that the port is attached to a drawable
// image and its clip was set here, cut to the image's rectangle. False, for a window image or
// none, leaves the clip to the window layer.
bool ImagePortClip(const Rect *clip) {
  if (!gPort.image) return false;
  const int32 kind = HookKind(gPort.image);
  if (kind == kWindowImageKind || kind == kNoImageKind) return false;
  Rect r{};
  IGetRect(gPort.image, &r);
  if (clip && !DSectRect(clip, &r, &r)) r = Rect{clip->top, clip->left, clip->top, clip->left};
  DSetPortClip(&r);
  return true;
}

// Anything that is not a usable cursor image, such as a released id or one without a system
// cursor, gives the arrow, so callers get a system cursor for any id.
HCURSOR CursorOf(int32 id) {
  if (id == kImageArrowCursor || id == 0) return LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW));
  if (id == kImageWaitCursor) return LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT));
  ImageEntry *e = Peek(id);
  if (!e || e->kind != kCursorImage || !e->word[1]) return LoadCursorA(0, reinterpret_cast<const char *>(IDC_ARROW));
  return static_cast<HCURSOR>(e->word[1]);
}

// Tears the current port down (ISetPortImage's first step).
void TearDown() {
  DSelectDrawProcs(0);
  if (gPort.dc) {
    // Stock objects take the place of the port's pen and brush, because GDI does not delete an
    // object that is still selected into a context.
    SelectObject(gPort.dc, GetStockObject(BLACK_PEN));
    SelectObject(gPort.dc, GetStockObject(WHITE_BRUSH));
  }
  if (gPort.windowDC) {
    // Releasing needs the window, so this comes before gPort.window is cleared. Just contexts
    // obtained with GetDC are in windowDC; a window's paint context sits in dc alone and is left
    // to its owner.
    if (!gPort.window || !ReleaseDC((**gPort.window).sysWindow, gPort.windowDC))
      DBAssert(__FILE__, __LINE__, "ISetPortImage: the window's device context could not be released");
  }
  // memDC and windowDC say who has to give the context back, while dc is an alias for drawing and
  // is simply cleared.
  if (gPort.memDC) DeleteDC(gPort.memDC);
  gPort.window = nullptr;
  gPort.image = 0;
  gPort.dc = 0;
  gPort.memDC = 0;
  gPort.windowDC = 0;
  gPort.recording = 0;
  gPort.printerPage = 0;
  gPort.bw = 0;
  gPort.originH = gPort.originV = 0;
  gPort.depth = 0;
}

HDC MetaDCOf(ImageID image) {
  for (const MetaRecording &m : gMetaRecordings)
    if (Index(m.image) == Index(image)) return m.dc;
  return 0;
}

}  // namespace

// Compares by table index, as MetaDCOf does. The test of gRec.image keeps image 0 from matching
// when nothing records.
bool IsRecording(ImageID image) { return gRec.image && Index(gRec.image) == Index(image); }

// Drops the entries without freeing their bitmaps and masks, so a cache in use has to go through
// CloseMetafileCache first.
void InitMetafileCache() {
  gCache.clear();
  gDrawCount = 0;
  gCachingOff = false;
}

void CloseMetafileCache() {
  for (MetafileCacheEntry &c : gCache)
    if (c.metafile) EmptyCacheEntry(c);
  gCache.clear();
  gCache.shrink_to_fit();
}

// To be called before a metafile is deleted, as IOpen does: entries are found by handle value
// alone. One metafile may have several entries, one for each size, so the loop runs through all
// slots.
void ForgetMetafile(HENHMETAFILE mf) {
  for (MetafileCacheEntry &c : gCache)
    if (c.metafile == mf) EmptyCacheEntry(c);
}

void CloseOffscreen() {
  if (gOffscreen && Peek(gOffscreen)) IRelease(gOffscreen);
  gOffscreen = 0;
  gOffscreenLevel = 0;
}

namespace {

// Deep pixels drawn on a one-bit port, reduced to one bit by the ordered
// dither when the port's dither setting (screens or printing) is on. The
// rows are first laid out as the dither reads them (padded to 16 bits for
// 4 and 8 bits, unpadded for 24).
int32 ReduceToOneBit(const BitCopyRec *rec, const void *colourTable, const void *pixels, void **outPixels,
                     int32 *outRowBytes) {
  // Returns 0 when out values are set and 1 when the caller's pixels stay as they are: dither
  // setting off, a depth other than 4, 8 or 24, nothing to convert, or no memory.
  const int32 depth = rec->depth;
  if (!gPrefs[gPort.printerPage ? kPrefDitherPrint : kPrefDitherScreen]) return 1;
  if (depth != 4 && depth != 8 && depth != 24) return 1;
  const int32 rowBytes = rec->rowBytes, rows = rec->source.bottom;
  // Pixels a full row can hold, padding included, so the output is as wide as the stored row and
  // not just the source rectangle.
  const int32 perRow = rowBytes * 8 / depth;
  if (perRow <= 0 || rows <= 0) return 1;
  // For 8 bits, 5 pixels give 6 bytes; for 4 bits, 5 pixels give 4 bytes; for 24 bits, 5 pixels
  // give 15 with no padding. The copy below takes the smaller of the two row sizes, and the rest
  // stays 0.
  const int32 readRow = depth == 24 ? perRow * 3 : depth == 8 ? (perRow + 1) / 2 * 2 : (perRow + 3) / 4 * 2;
  std::vector<uInt8> source(static_cast<size_t>(readRow) * rows, 0);
  for (int32 y = 0; y < rows; ++y)
    std::memcpy(source.data() + static_cast<size_t>(y) * readRow,
                static_cast<const uInt8 *>(pixels) + static_cast<size_t>(y) * rowBytes,
                static_cast<size_t>(std::min(readRow, rowBytes)));
  // One bit per pixel, rounded up to an even number of bytes: 17 pixels need 3 bytes and get 4.
  int32 outRow = (perRow + 7) / 8;
  outRow += outRow & 1;
  // Handed out through outPixels on success and not freed here; as it comes from calloc, it has to
  // go back through free.
  void *out = std::calloc(static_cast<size_t>(outRow) * rows, 1);
  if (!out) return 1;
  IDitherRow(depth, source.data(), static_cast<uInt8 *>(out), perRow, rows, static_cast<const DColor *>(colourTable),
             colourTable ? rec->colourCount : 0);
  *outPixels = out;
  *outRowBytes = outRow;
  return 0;
}

}  // namespace

// Gives the drawing and window layers their function pointers into this code. Images drawn,
// measured or clipped through those layers depend on this having run.
void InstallImageDrawing() {
  auto &hooks = DrawNeighbourHooks();
  hooks.imageKind = HookKind;
  hooks.imageDepth = HookDepth;
  hooks.imageRect = HookRect;
  hooks.drawImage = HostDrawImage;
  hooks.drawMaskBits = IDrawMaskBits;
  hooks.reduceToOneBit = ReduceToOneBit;
  auto &w = WinNeighbourHooks();
  w.imagePortClip = ImagePortClip;
  w.cursorImage = CursorOf;
  w.colorDepthChanged = IPurgeHostBitmaps;
}

// For tests and printing set-up: whether printer pages take images as
// bitmaps.
void SetPrintAsBitmap(bool on) { gPrintAsBitmap = on; }
// Counts occupied slots; emptied ones remain in the list and are left out.
int32_t MetafileCacheUsed() {
  return static_cast<int32>(std::count_if(gCache.begin(), gCache.end(), [](const MetafileCacheEntry &c) { return c.metafile != 0; }));
}

}  // namespace kx::image

using namespace kx::image;

extern "C" {

// Plays the picture over dest as a whole; the source rectangle and the colours have no effect, so
// a caller wanting a part maps dest and clips first, as HostDrawImage does.
void IDrawPicture(ImageID image, const Rect *, const Rect *dest, DColor, DColor, DColor, DColor) {
  ImageEntry *e = Peek(image);
  if (!e || e->kind != kKXPictImageKind || !e->word[0] || !dest) return;
  const KXPicture pict = PictureOf(e);
  kx::draw::PictDraw(pict, dest);
}

// Attaches the port to an image after tearing down what was attached. With no image or no window
// it just detaches. TearDown gives back the contexts still in gPort, so a caller that wants to
// keep them has to move them out first, as IOpen does.
MgErr ISetPortImage(ImageID image, Wind window, Point *originSave) {
  TearDown();
  if (!image || !window) return mgNoErr;
  ImageEntry *e = Entry(image, "ISetPortImage");
  if (!e) return mgArgErr;
  gPort.window = window;
  gPort.image = image;
  gPort.depth = IGetDepth(image);
  gPort.bw = gPort.depth == 1;
  switch (e->kind) {
    case kPixmapImageKind: {
      const HBITMAP b = PixmapBitmap(image);
      const HDC dc = CreateCompatibleDC(ScreenDC());
      // A bitmap that is already selected into another context cannot be selected here, which
      // counts as a failure like a missing one. The port is then left without window, image or
      // context.
      if (!dc || !b || !SelectObject(dc, b)) {
        if (dc) DeleteDC(dc);
        DBAssert(__FILE__, __LINE__, "ISetPortImage: the pixmap's device context could not be made");
        gPort.window = nullptr;
        gPort.image = 0;
        return iUnableToLoad;
      }
      gPort.dc = dc;
      gPort.memDC = dc;
      SetBkMode(dc, TRANSPARENT);
      if (AppPalette()) SelectPalette(dc, AppPalette(), FALSE);
      const Rect &f = PixmapOf(Peek(image))->frame;
      // Device position is port position less origin: with a frame starting at left 10, drawing at
      // 12 reaches bitmap column 2.
      gPort.originH = f.left;
      gPort.originV = f.top;
      break;
    }
    case kKXPictImageKind:
      // No device context here: drawing goes into the picture stream, and HostDrawImage checks
      // this flag before it touches a context.
      gPort.recording = 1;
      break;
    case kWindowImageKind: {
      Wind w = As<Wind>(e->word[0]);
      if (!w) break;
      gPort.printerPage = (**w).style == kWPrinterPage;
      // During painting the window's own paint context is borrowed. windowDC then stays 0, so that
      // TearDown does not release it.
      if ((**w).paintDC) {
        gPort.dc = (**w).paintDC;
      } else if ((**w).sysWindow) {
        gPort.dc = GetDC((**w).sysWindow);
        gPort.windowDC = gPort.dc;
      }
      if (gPort.dc) SetBkMode(gPort.dc, TRANSPARENT);
      if (!(**w).destroyed) {
        const Point origin{(**w).portRect.top, (**w).portRect.left};
        if (originSave) *originSave = origin;
        gPort.originH = origin.h;
        gPort.originV = origin.v;
      }
      break;
    }
    case kEMFImageKind:
    case kPICTImageKind:
      // Finds a context while the metafile is being recorded, so IOpen has to enter the recording
      // in gMetaRecordings before it calls this.
      gPort.dc = MetaDCOf(image);
      if (gPort.dc) SetBkMode(gPort.dc, TRANSPARENT);
      break;
    default:
      break;
  }
  DSelectDrawProcs(image);
  Rect r{};
  if (e->kind == kWindowImageKind) {
    WGetPortRect(window, &r);
  } else {
    IGetRect(image, &r);
  }
  DSetPortClip(&r);
  // The pen known to the drawing layer was selected into the former context; the next drawing has
  // to select it afresh.
  DForgetPen();
  return mgNoErr;
}

void IGetCurrentPort(ImageID *image, Wind *window) {
  if (image) *image = gPort.image;
  if (window) *window = gPort.window;
}

// Moves the port from where it is to an image and keeps the former state in save. A successful
// call has to be paired with IClose on the same image and save; pairs may nest, as each save holds
// just its own level.
MgErr IOpen(ImageID image, IPortSave *save) {
  Wind window = gPort.window;
  if (!window || !save) {
    DBAssert(__FILE__, __LINE__, "IOpen outside a WSetup");
    return mgArgErr;
  }
  ImageEntry *e = Entry(image, "IOpen");
  if (!e) return mgArgErr;
  const int32 kind = e->kind;
  if (kind != kPixmapImageKind && kind != kKXPictImageKind && kind != kPSImageKind && kind != kEMFImageKind) {
    DBAssert(__FILE__, __LINE__, "IOpen: an image that cannot be drawn into");
    return mgArgErr;
  }
  if (kind == kKXPictImageKind && (IsRecording(image) || gRec.image)) {
    // One picture records at a time.
    DBAssert(__FILE__, __LINE__, "IOpen: a picture that is being recorded");
    return mgArgErr;
  }
  if (HookKind(gPort.image) == kWindowImageKind) {
    // Taken before the port changes, since gPort.originH and originV will soon be those of the
    // opened image.
    gRememberedWindow = As<Wind>(Peek(gPort.image)->word[0]);
    gRememberedOrigin = Point{static_cast<int16>(gPort.originV), static_cast<int16>(gPort.originH)};
  }
  *save = IPortSave{};
  save->image = gPort.image;
  save->originH = gPort.originH;
  save->originV = gPort.originV;
  save->depth = static_cast<int16>(gPort.depth);
  save->bw = static_cast<int16>(gPort.bw);
  save->recording = static_cast<int16>(gPort.recording);
  save->printerPage = gPort.printerPage;
  save->procs = gPort.procs;
  save->portClip = gPort.clipRect;
  WClipSave clip{};
  // Takes the window's clip off and returns the old one through clip; IClose puts it back from
  // save.
  WSetClipRect(nullptr, &clip);
  save->clip = clip.clip;
  save->clipSet = clip.set;
  if (gPort.dc) {
    SelectObject(gPort.dc, GetStockObject(BLACK_PEN));
    SelectObject(gPort.dc, GetStockObject(WHITE_BRUSH));
  }
  save->dc = reinterpret_cast<void *>(static_cast<intptr_t>(gPort.dc));
  save->memDC = reinterpret_cast<void *>(static_cast<intptr_t>(gPort.memDC));
  save->windowDC = reinterpret_cast<void *>(static_cast<intptr_t>(gPort.windowDC));
  // The contexts now live in save. Left in gPort, they would be released or deleted by the
  // TearDown at the start of ISetPortImage, and IClose would re-attach dead handles.
  gPort.memDC = 0;
  gPort.windowDC = 0;
  gPort.dc = 0;
  if (kind == kEMFImageKind) {
    e = Peek(image);
    if (e->word[0]) {
      // Recording replaces the old metafile. Its cached renderings go first, while the handle that
      // finds them is still valid.
      ForgetMetafile(static_cast<HENHMETAFILE>(e->word[0]));
      DeleteEnhMetaFile(static_cast<HENHMETAFILE>(e->word[0]));
      e->word[0] = 0;
    }
    // A unique file of the recording's own (never a shared fixed name).
    const std::string file = NewRecordingFile();
    const HDC dc = file.empty() ? 0 : CreateEnhMetaFileA(0, file.c_str(), nullptr, "Kestrix metafile\0\0");
    if (!dc) DBPrintf("IOpen: the metafile recording could not be made");
    std::string host;
    // With no recording made, the empty file that held the name is removed again.
    if (!dc && !file.empty() && HostPathOf(file, &host)) RemoveHost(host);
    if (dc && HostPathOf(file, &host)) gMetaRecordings.push_back({image, dc, host});
    else if (dc) gMetaRecordings.push_back({image, dc, {}});
  }
  (**window).ownImage = reinterpret_cast<void *>(static_cast<intptr_t>(image));
  const MgErr err = ISetPortImage(image, window, nullptr);
  if (kind == kKXPictImageKind) {
    e = Peek(image);
    // The objects of the former content are released before the new recording starts, and the
    // copy's live lists are cleared below so that it does not refer to them. IClose stores the new
    // lists.
    ReleasePictureObjects(e);
    gRec.image = image;
    gRec.pict = PictureOf(Peek(image));
    gRec.pict.liveImages = nullptr;
    gRec.pict.liveRegions = nullptr;
    if (kx::draw::PictOpen(&gRec.pict) != mgNoErr) gRec = Recording{};
  }
  return err;
}

// Ends drawing into the image, stores what was recorded and re-attaches the port from save.
// Returns the kind of image the port is back on, kWindowImageKind when there was none.
int32 IClose(ImageID image, IPortSave *save) {
  ImageEntry *e = Entry(image, "IClose");
  Wind window = gPort.window;
  if (!e || !save || !window) {
    DBAssert(__FILE__, __LINE__, "IClose outside a WSetup");
    return 0;
  }
  const int32 kind = e->kind;
  if (kind == kKXPictImageKind && IsRecording(image)) {
    // The recording is finished while the port is still attached. PictClose fills gRec.pict, and
    // its tools, live images and live regions then move into the image's entry before gRec is
    // reset.
    kx::draw::PictClose(&gRec.pict);
    e = Peek(image);
    if (UHandle f = As<UHandle>(e->word[1])) reinterpret_cast<ImageFrameRec *>(*f)->tools = gRec.pict.frame.tools;
    if (e->word[2]) AZDisposeHandle(As<UHandle>(e->word[2]));
    e->word[2] = Word(gRec.pict.liveImages);
    e->word[3] = Word(gRec.pict.liveRegions);
    gRec = Recording{};
  }
  // Comes before CloseEnhMetaFile below, because it still selects stock objects into the recording
  // context, which closing destroys.
  TearDown();
  if (kind == kEMFImageKind) {
    for (auto it = gMetaRecordings.begin(); it != gMetaRecordings.end(); ++it) {
      if (Index(it->image) != Index(image)) continue;
      const HENHMETAFILE mf = CloseEnhMetaFile(it->dc);
      // The metafile is held in memory: its file is not needed any more.
      if (!it->file.empty()) RemoveHost(it->file);
      gMetaRecordings.erase(it);
      e = Peek(image);
      e->word[0] = static_cast<int32>(mf);
      ENHMETAHEADER hd{};
      // The frame becomes the bounds of what was really drawn, which later draws use to map a
      // source part.
      if (mf && GetEnhMetaFileHeader(mf, sizeof hd, &hd) && e->word[1])
        reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->frame =
            Rect{static_cast<int16>(hd.rclBounds.top), static_cast<int16>(hd.rclBounds.left),
                 static_cast<int16>(hd.rclBounds.bottom), static_cast<int16>(hd.rclBounds.right)};
      break;
    }
  }
  // Re-attach the saved port.
  gPort.window = window;
  gPort.image = save->image;
  // The contexts come back as they were and are not fetched anew, so ownership through memDC and
  // windowDC is again as before IOpen.
  gPort.dc = static_cast<HDC>(reinterpret_cast<intptr_t>(save->dc));
  gPort.memDC = static_cast<HDC>(reinterpret_cast<intptr_t>(save->memDC));
  gPort.windowDC = static_cast<HDC>(reinterpret_cast<intptr_t>(save->windowDC));
  gPort.originH = save->originH;
  gPort.originV = save->originV;
  gPort.depth = save->depth;
  gPort.bw = save->bw;
  gPort.recording = save->recording;
  gPort.printerPage = save->printerPage;
  const DrawProcTable *procs = static_cast<const DrawProcTable *>(save->procs);
  // The drawing procedures get a chance to open on the restored image before they become current;
  // a save without a table falls back to gNoPortProcs.
  if (procs) procs->open(save->image);
  gPort.procs = procs ? procs : &gNoPortProcs;
  const ImageID restored = save->image;
  (**window).ownImage =
      restored && HookKind(restored) != kWindowImageKind ? reinterpret_cast<void *>(static_cast<intptr_t>(restored))
                                                          : nullptr;
  // Back on the window, its clip is restored through the window layer. Back on an enclosing image,
  // the window's clip fields are set by hand, the region is rebuilt, and the port clip follows
  // last.
  if (!restored || HookKind(restored) == kWindowImageKind) {
    const WClipSave clip{save->clip, save->clipSet};
    gPort.clipRect = save->portClip;
    WRestoreClip(&clip);
    gRememberedWindow = nullptr;
  } else {
    (**window).clipRect = save->clip;
    (**window).clipRectSet = save->clipSet;
    WRebuildClipRgn(window);
    DSetPortClip(&save->portClip);
  }
  DForgetPen();
  return restored ? HookKind(restored) : kWindowImageKind;
}

// Diverts drawing to the shared pixmap on the outermost call and narrows the clip to r. The level
// rises even on failure, so ICopyOffscreen has to follow in either case; after a failure the
// drawing goes straight to the present port.
MgErr IDrawOffscreen(const Rect *r, void *clipSave) {
  WClipSave *cs = static_cast<WClipSave *>(clipSave);
  MgErr err = mgNoErr;
  if (gOffscreenLevel == 0 && r) {
    Wind w = gPort.window;
    const int32 depth = w ? (**w).depth : 32;
    if (!gOffscreen)
      err = ICreatePixmap(w, r, depth, &gOffscreen);
    else
      err = IFitPixmap(gOffscreen, w, r, depth, 0);
    if (err) {
      if (gOffscreen && Peek(gOffscreen)) IRelease(gOffscreen);
      gOffscreen = 0;
      if (err == iUnableToLoad || err == mFullErr) ClearMemFull();
    }
    if (gOffscreen) IOpen(gOffscreen, &gOffscreenSave);
  }
  if (r) WLimitClip(r, cs);
  ++gOffscreenLevel;
  return err;
}

void ICopyOffscreen(void *clipSave, Bool32 copy) {
  WRestoreClip(static_cast<WClipSave *>(clipSave));
  if (gOffscreenLevel > 0) --gOffscreenLevel;
  // The test of gPort.image tells whether the pixmap was really opened: after a failed start the
  // port is still on its former target and must not be closed.
  if (gOffscreenLevel == 0 && gOffscreen && Peek(gOffscreen) && gPort.image == gOffscreen) {
    IClose(gOffscreen, &gOffscreenSave);
    if (copy) {
      // The pixmap was made with the caller's rectangle as its frame, so the frame is also where
      // the pixels belong. IClose has run by now, and the draw lands on the former port.
      const Rect frame = PixmapOf(Peek(gOffscreen))->frame;
      IDraw(gOffscreen, nullptr, &frame, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
    }
  }
}

// Finds out by drawing whether an image covers r, on a white ground and if needed on a black one.
// A mask is handed out just when part of r stays uncovered; it has a set bit for each covered
// pixel, and the caller disposes it.
MgErr IIsSolid(ImageID image, const Rect *r, DColor fore, DColor back, DColor bwFore, DColor bwBack, UHandle *mask,
               Bool32 *solid) {
  if (!gPort.window) {
    DBAssert(__FILE__, __LINE__, "IIsSolid without a current window");
    return mgArgErr;
  }
  if (solid) *solid = 0;
  if (mask) *mask = nullptr;
  if (!image || !r || DEmptyRect(r)) return mgNoErr;
  ImageEntry *e = Entry(image, "IIsSolid");
  if (!e) return mgArgErr;
  // A procedure image can answer for itself through message 7. A nonzero kind ends the test as not
  // solid and a nonzero result as solid; otherwise it is drawn like the others when a mask is
  // wanted.
  if (e->kind == kPiccImage) {
    ProcImageRequest rq{};
    rq.fore = fore;
    rq.back = back;
    IProcMessage(image, 7, &rq);
    if (rq.kind) return mgNoErr;
    if (solid) *solid = rq.result;
    if (rq.result || !mask) return mgNoErr;
  } else if (!mask && fore == kDColorTransparent && back == kDColorTransparent) {
    return mgNoErr;
  }
  if (solid) *solid = 1;
  if (e->kind == kPixmapImageKind) return mgNoErr;
  const int32 w = r->right - r->left, h = r->bottom - r->top;
  const int32 rowBytes = HostRowBytes(w, 1);
  // Tested in bands of at most 65535 bytes, so that any size is tested.
  const int32 bandRows = std::max<int32>(1, 65535 / rowBytes);
  UHandle coverage = nullptr;
  if (mask) {
    // Full size for all bands. The loop just ors bits in, so the handle has to start out as zeros.
    coverage = DSNewHClr(rowBytes * h);
    if (!coverage) return mFullErr;
  }
  bool covered = true;
  MgErr err = mgNoErr;
  for (int32 top = 0; top < h && !err; top += bandRows) {
    const int32 rows = std::min(bandRows, h - top);
    const Rect band{static_cast<int16>(r->top + top), r->left, static_cast<int16>(r->top + top + rows), r->right};
    ImageID pm = 0;
    err = ICreatePixmap(gPort.window, &band, 1, &pm);
    if (err) break;
    std::vector<uInt8> onWhite(static_cast<size_t>(rowBytes) * rows), onBlack;
    auto drawOn = [&](DColor ground, std::vector<uInt8> &out) {
      IPortSave save;
      if (IOpen(pm, &save) != mgNoErr) return MgErr(iUnableToLoad);
      DSelectNormPen(ground, ground);
      DPaintRect(&band);
      IDraw(image, nullptr, r, fore, back, bwFore, bwBack);
      // Closed before the bits are read: IClose tears down the memory context into which the
      // pixmap's bitmap is selected.
      IClose(pm, &save);
      int32 depth = 1, rb = rowBytes, size = static_cast<int32>(out.size());
      Rect all = band;
      return MgErr(IGetHostBits(pm, 0, &depth, &all, &rb, &size, out.data(), nullptr));
    };
    err = drawOn(kDColorWhite, onWhite);
    bool bandSolid = true;
    if (!err) {
      // If all pixels are set after drawing on white, the band is covered, and without a mask the
      // second drawing is spared. A clear pixel may be white paint or bare ground, which this pass
      // cannot tell apart.
      for (int32 y = 0; y < rows && bandSolid; ++y)
        for (int32 x = 0; x < w; ++x)
          if (!(onWhite[y * rowBytes + x / 8] & (0x80 >> (x % 8)))) {
            bandSolid = false;
            break;
          }
    }
    if (!err && (!bandSolid || mask)) {
      onBlack.resize(onWhite.size());
      err = drawOn(kDColorBlack, onBlack);
      for (int32 y = 0; y < rows && !err; ++y)
        for (int32 x = 0; x < w; ++x) {
          const uInt8 bit = static_cast<uInt8>(0x80 >> (x % 8));
          const bool setWhite = onWhite[y * rowBytes + x / 8] & bit, setBlack = onBlack[y * rowBytes + x / 8] & bit;
          // Bare ground reads clear on white and set on black, and that pair alone counts as
          // uncovered. White paint reads clear both times, so !setBlack makes it covered.
          const bool c = setWhite || !setBlack;
          if (!c) covered = false;
          if (c && coverage) (*coverage)[(top + y) * rowBytes + x / 8] |= bit;
        }
    }
    IRelease(pm);
    // One uncovered pixel settles the answer; just a mask needs the remaining bands.
    if (!covered && !mask) break;
  }
  if (err) {
    DBPrintf("IIsSolid ERROR!!!!!!!!!!:%ld", static_cast<long>(err));
    if (coverage) DSDisposeHandle(coverage);
    return err;
  }
  if (solid) *solid = covered ? 1 : 0;
  if (mask) {
    if (!covered)
      *mask = coverage;
    else
      DSDisposeHandle(coverage);
  }
  return mgNoErr;
}

// Equal means the same picture, not the same image. Different kinds or rectangles are unequal
// without error; an error is returned when an image is unknown or could not be rendered.
MgErr ICompare(ImageID a, ImageID b, Bool32 *equal) {
  if (!equal) return mgArgErr;
  *equal = 0;
  if (a == b) {
    *equal = 1;
    return mgNoErr;
  }
  if (!a || !b) return mgNoErr;
  ImageEntry *ea = Entry(a, "ICompare"), *eb = Entry(b, "ICompare");
  if (!ea || !eb) return mgArgErr;
  if (ea->kind != eb->kind) return mgNoErr;
  const int32 kind = ea->kind;
  if (kind == kPiccImage) {
    *equal = ea->word[0] == eb->word[0] && ea->word[1] == eb->word[1];
    return mgNoErr;
  }
  if (kind == kWindowImageKind || kind == kPSImageKind) {
    DBPrintf("ICompare: why are we comparing 2 kPSImages or kWindowImages ???");
    *equal = 1;
    return mgNoErr;
  }
  if (kind == kIconGroupImage) {
    // Members are compared by recursion. One present on a single side reaches the recursive call
    // with a 0 id and comes back unequal, which ends the loop with no error.
    for (int32 k = 0; k < 3; ++k) {
      const ImageID ma = Peek(a)->word[k], mb = Peek(b)->word[k];
      if (!ma && !mb) continue;
      Bool32 same = 0;
      const MgErr err = ICompare(ma, mb, &same);
      if (err || !same) return err;
    }
    *equal = 1;
    return mgNoErr;
  }
  const bool drawable = (kind >= kIconImage && kind <= kIconMaskImage) || kind == kPixmapImageKind ||
                        kind == kSubImage || kind == kPICTImageKind || kind == kKXPictImageKind ||
                        kind == kEMFImageKind;
  if (!drawable) return mgNoErr;
  Rect ra{}, rb{};
  IGetRect(a, &ra);
  IGetRect(b, &rb);
  if (!DEqualRect(&ra, &rb)) return mgNoErr;
  // Each as pixels of the display's depth.
  auto pixelsOf = [&](ImageID id, std::vector<uInt8> *out) -> MgErr {
    ImageID pm = id;
    const bool made = kind != kPixmapImageKind;
    if (made) {
      const Rect at{0, 0, static_cast<int16>(ra.bottom - ra.top), static_cast<int16>(ra.right - ra.left)};
      MgErr err = ICreatePixmap(gPort.window, &at, 0, &pm);
      if (err) return err;
      IPortSave save;
      err = IOpen(pm, &save);
      if (!err) {
        DSelectNormPen(kDColorWhite, kDColorWhite);
        DPaintRect(&at);
        IDraw(id, nullptr, &at, kDColorWhite, kDColorBlack, kDColorWhite, kDColorBlack);
        IClose(pm, &save);
      }
      if (err) {
        IRelease(pm);
        return err;
      }
    }
    int32 depth = 32, rowBytes = 0, size = 0;
    Rect all{};
    // The first call, without a buffer, asks for the size, and the second fills a buffer of that
    // size.
    MgErr err = IGetHostBits(pm, 0, &depth, &all, &rowBytes, &size, nullptr, nullptr);
    if (!err) {
      out->resize(static_cast<size_t>(size));
      err = IGetHostBits(pm, 0, &depth, &all, &rowBytes, &size, out->data(), nullptr);
    }
    if (made) IRelease(pm);
    return err;
  };
  std::vector<uInt8> pa, pb;
  MgErr err = pixelsOf(a, &pa);
  if (!err) err = pixelsOf(b, &pb);
  if (err) return err;
  *equal = pa == pb;
  return mgNoErr;
}

void IPrintPixmap(ImageID image, int32, void *printerDC) {
  ImageEntry *e = Entry(image, "IPrintPixmap");
  if (!e || e->kind != kPixmapImageKind || !printerDC) return;
  const HDC dc = static_cast<HDC>(reinterpret_cast<intptr_t>(printerDC));
  // The port's context is lent to the printer for the call and put back at the end, with all other
  // port fields untouched.
  const HDC savedDC = gPort.dc;
  gPort.dc = dc;
  int32 w = 0, h = 0;
  std::vector<uInt32> rgb;
  if (ReadBitmapRGB(PixmapBitmap(image), &w, &h, &rgb) && w > 0 && h > 0) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // A negative height marks the rows as running from top to bottom.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    info.bmiHeader.biCompression = BI_RGB;
    SetStretchBltMode(dc, COLORONCOLOR);
    const int32 scale = 1;
    // One pixel counts as 1/72 inch: a width of 144 at 300 dots per inch gives 600 device units.
    const int32 outW = w * GetDeviceCaps(dc, LOGPIXELSX) / 72 / scale;
    const int32 outH = h * GetDeviceCaps(dc, LOGPIXELSY) / 72 / scale;
    auto stretch = [&] {
      if (!StretchDIBits(dc, 0, 0, outW, outH, 0, 0, w, h, rgb.data(), &info, DIB_RGB_COLORS, SRCCOPY))
        DBPrintf("StretchDIBits failed");
    };
    int code = NEXTBAND;
    if (Escape(dc, QUERYESCSUPPORT, sizeof code, &code, nullptr) > 0) {
      int bandInfo = BANDINFO;
      const bool hasBandInfo = Escape(dc, QUERYESCSUPPORT, sizeof bandInfo, &bandInfo, nullptr) > 0;
      // On a banding printer the whole image is sent again for each band and the driver keeps its
      // strip. The loop ends when NEXTBAND fails or returns an empty band.
      for (;;) {
        RECT band{};
        if (Escape(dc, NEXTBAND, 0, nullptr, &band) <= 0) break;
        if (band.left >= band.right || band.top >= band.bottom) break;
        if (hasBandInfo) Escape(dc, BANDINFO, 0, nullptr, nullptr);
        stretch();
      }
    } else {
      // A printer without banding takes the page in one stretch.
      stretch();
    }
  }
  gPort.dc = savedDC;
}

// Draws the image once into a square pixmap of icon size and reads it back at the three icon
// depths as members of a new family. *out is 0 unless all steps succeed.
MgErr IMakeIconFamily(ImageID image, DColor fore, DColor back, DColor bwFore, DColor bwBack, ImageID *out,
                      const Rect *r) {
  if (!out) return mgArgErr;
  *out = 0;
  if (!Entry(image, "IMakeIconFamily")) return mgArgErr;
  Wind w = gPort.window ? gPort.window : WWindowListHead();
  if (!w) return 26;
  Wind saved = nullptr;
  // IOpen works just with a current window, so one is set up here; WRestore has to run on all
  // paths after this, which is why errors fall through instead of returning.
  WSetup(w, &saved);
  const Rect square{0, 0, kIconSide, kIconSide};
  ImageID pm = 0, members[3] = {0, 0, 0};
  MgErr err = ICreatePixmap(w, &square, 0, &pm);
  if (!err) {
    IPortSave save;
    err = IOpen(pm, &save);
    if (!err) {
      DSelectNormPen(kDColorWhite, kDColorWhite);
      DPaintRect(&square);
      IDraw(image, nullptr, r ? r : &square, fore, back, bwFore, bwBack);
      IClose(pm, &save);
    }
  }
  for (int32 k = 0; k < 3 && !err; ++k) {
    const int32 kind = kIconImage + k, depth = IconDepth(kind);
    UHandle px = AZNewHandle(IconBytes(kind));
    if (!px) {
      err = mFullErr;
      break;
    }
    int32 d = depth, rb = IconRowBytes(kind), size = IconBytes(kind);
    Rect all = square;
    err = IGetHostBits(pm, 0, &d, &all, &rb, &size, *px, nullptr);
    if (!err) err = INewIconImage(kind, px, &members[k]);
    // On success the new icon image keeps the pixel handle; on failure it still belongs here and
    // is disposed.
    if (err) AZDisposeHandle(px);
  }
  ImageID family = 0;
  if (!err) err = INewIconFamily(&family);
  if (!err) err = ISetIconFamily(family, members[0], members[1], members[2]);
  if (pm) IRelease(pm);
  if (err) {
    // Undoes a partial result: members made so far are released one by one, and the family's entry
    // is freed on its own.
    for (ImageID m : members)
      if (m && Peek(m)) IRelease(m);
    if (family && Peek(family)) FreeEntry(family);
    family = 0;
  }
  WRestore(saved);
  *out = family;
  return err;
}

}  // extern "C"

namespace kx::image {

void IInstallImageManager() {
  auto &w = WinNeighbourHooks();
  w.initImageManager = []() -> MgErr {
    IInitImageMgr(350);
    // The initialiser reports nothing itself, so an empty table is read as a lack of memory.
    return TableSize() ? mgNoErr : mFullErr;
  };
  w.exitImageManager = ICloseImageMgr;
}

}  // namespace kx::image

MgErr IImageCoverage(ImageID image, const Rect *r, Bool32 foreTransparent, Bool32 backTransparent,
                     DColor background, UHandle *mask, Bool32 *covers) {
  // Set before the early returns, so the outputs are defined whichever way the call ends.
  if (covers) *covers = 0;
  if (mask) *mask = nullptr;
  if (!image || !r || DEmptyRect(r)) return mgNoErr;
  // Fully transparent colours cover nothing, whatever the image.
  if (foreTransparent && backTransparent) return mgNoErr;
  // The test renders off-screen for the current window: without one there
  // is nothing to render with, and the answer stays "not covered".
  if (!gPort.window) return mgArgErr;
  const DColor fore = foreTransparent ? kDColorTransparent : kDColorBlack;
  // An opaque back has to count as covering, so a transparent background colour is replaced by
  // white here; passed on as it is, it would leave the back pixels out of the coverage.
  const DColor back = backTransparent ? kDColorTransparent : (background == kDColorTransparent ? kDColorWhite : background);
  return IIsSolid(image, r, fore, back, kDColorBlack, kDColorWhite, mask, covers);
}
