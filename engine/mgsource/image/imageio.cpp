// Images and resource files (IGet, IGetNamed, IAdd), pixmaps and their
// pixels in the host-bits layout (ICreatePixmap, IFitPixmap, IGetHostBits,
// IPutHostBits), metafile images and the pixels of a picture's first bit
// copy.
#include <algorithm>
#include <array>
#include <cstring>
#include <unordered_map>
#include <utility>

#include "bigendian.h"
#include "drawport.h"
#include "imageint.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "windrec.h"

using namespace kxplat;
using kx::FourCC;
using kx::LoadBE;
using kx::StoreBE;
using kx::draw::ImageFrameRec;
using kx::draw::KXPicture;

namespace kx::image {
namespace {

constexpr int32 kCursBytes = 68;

int32 TypeOfKind(int32 kind) {
  switch (kind) {
    case kIconImage: return FourCC("ICON");
    case kIcon4Image: return FourCC("icl4");
    case kIcon8Image: return FourCC("icl8");
    case kIconMaskImage: return FourCC("ICN#");
    case kPixmapImageKind: return FourCC("BMAP");
    case kPICTImageKind: return FourCC("PICT");
    case kKXPictImageKind: return FourCC("DSIM");
    case kPiccImage: return FourCC("PICC");
    case kCursorImage: return FourCC("CURS");
    case kWinDIBImage: return FourCC("WDIB");
    case kEMFImageKind: return FourCC("WEMF");
    default: return 0;
  }
}

// Where an image is loaded from: a resource by id or by name.
struct Source {
  ResFileRefNum rfn;
  int32 id;
  ConstPStr name;
  MgErr Get(int32 type, UHandle *h) const {
    *h = nullptr;
    return name ? RGetNamed(rfn, type, name, h) : RGet(rfn, type, id, h);
  }
};

int32 SizeOf(UHandle h) { return h ? AZGetHandleSize(h) : 0; }

// Takes the resource's data over (own) or leaves it the resource
// manager's; the flags the image gets.
int32 Hold(UHandle h, bool own) {
  if (!own) return kImageFromResource;
  const MgErr err = RDetach(h);
  if (err != mgNoErr && err != rNotFound) DBAssert(__FILE__, __LINE__, "IGet: the resource could not be detached");
  return kImageOwnsData;
}

// The data of an image being made, held as Hold holds it: given back on the
// way out (disposed once taken over, else released) unless the image takes
// it.
class HeldData {
 public:
  HeldData(UHandle h, bool own) : h_(h), own_(own), flags_(Hold(h, own)) {}
  ~HeldData() {
    if (h_ && own_) AZDisposeHandle(h_);
    else if (h_) RRelease(h_);
  }
  HeldData(const HeldData &) = delete;
  HeldData &operator=(const HeldData &) = delete;
  int32 Flags() const { return flags_; }
  UHandle Take() { return std::exchange(h_, nullptr); }

 private:
  UHandle h_;
  bool own_;
  int32 flags_;
};

// Gives the data back, or frees it once it is the image manager's.
void LetGo(UHandle h, bool own) {
  if (own) {
    const MgErr err = RDetach(h);
    if (err != mgNoErr && err != rNotFound) return;
    if (AZDisposeHandle(h) != mgNoErr) DBPrintf("   failed disposing rsrcData");
  } else {
    RRelease(h);
  }
}

MgErr LoadIcon(const Source &s, int32 kind, ImageID *out) {
  UHandle h = nullptr;
  MgErr err = s.Get(FourCC("ICN#"), &h);
  int32 offset = kind == kIconMaskImage ? 128 : 0, need = 256;
  if (err && kind == kIconImage) {
    err = s.Get(FourCC("ICON"), &h);
    offset = 0;
    need = 128;
  }
  if (err) return err;
  // A resource of another size is not this image.
  if (SizeOf(h) != need) {
    RRelease(h);
    return iNotFound;
  }
  UHandle copy = AZNewHandle(128);
  if (!copy) {
    RRelease(h);
    return mFullErr;
  }
  std::memcpy(*copy, *h + offset, 128);
  RRelease(h);
  err = INewIconImage(kind, copy, out);
  if (err) AZDisposeHandle(copy);
  return err;
}

MgErr LoadFamily(const Source &s, bool own, ImageID *out);

// The bytes of a big-endian device-independent bitmap as a native one;
// false when any part does not fit the resource.
bool ReadWDIB(const uInt8 *p, int32 size, std::vector<uInt8> *info, const uInt8 **bits, int32 *width, int32 *height,
              int32 *depth) {
  if (size < 40) return false;
  const int32 headerSize = LoadBE<int32>(p), w = LoadBE<int32>(p + 4), h = LoadBE<int32>(p + 8);
  const int32 planes = LoadBE<int16>(p + 12), bpp = LoadBE<int16>(p + 14), compression = LoadBE<int32>(p + 16);
  const int32 used = LoadBE<int32>(p + 32);
  if (headerSize != 40 || w <= 0 || w > 16384 || h == 0 || h < -16384 || h > 16384 || planes != 1 ||
      compression != 0)
    return false;
  if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32) return false;
  const int32 maxColours = bpp <= 8 ? 1 << bpp : 256;
  if (used < 0 || used > maxColours) return false;
  const int32 colours = used ? used : bpp <= 8 ? 1 << bpp : 0;
  const int64 stride = ((static_cast<int64>(w) * bpp + 31) / 32) * 4;
  const int64 need = 40 + 4LL * colours + stride * (h < 0 ? -h : h);
  if (need > size) return false;
  info->assign(40 + 4 * 256, 0);
  BITMAPINFOHEADER hd{};
  hd.biSize = 40;
  hd.biWidth = w;
  hd.biHeight = h;
  hd.biPlanes = 1;
  hd.biBitCount = static_cast<WORD>(bpp);
  hd.biCompression = BI_RGB;
  hd.biClrUsed = static_cast<DWORD>(colours);
  std::memcpy(info->data(), &hd, 40);
  std::memcpy(info->data() + 40, p + 40, static_cast<size_t>(colours) * 4);
  *bits = p + 40 + 4 * colours;
  *width = w;
  *height = h < 0 ? -h : h;
  *depth = planes * bpp;
  return true;
}

MgErr NewPixmapEntry(UHandle source, const Rect &frame, int32 depth, HBITMAP bitmap, int32 flags, ImageID *out) {
  UHandle rec = AZNewHandle(sizeof(PixmapRec));
  if (!rec) return iUnableToLoad;
  const MgErr err = NewEntry(kPixmapImageKind, flags, out);
  if (err) {
    AZDisposeHandle(rec);
    return err;
  }
  *reinterpret_cast<PixmapRec *>(*rec) = PixmapRec{source, frame, depth};
  ImageEntry *e = Peek(*out);
  e->word[0] = Word(rec);
  e->word[1] = Word(bitmap);
  return mgNoErr;
}

MgErr NewFrameEntry(int32 kind, int32 flags, int32 word1, const Rect &frame, int32 depth, int32 tools, ImageID *out) {
  UHandle fr = AZNewHandle(sizeof(ImageFrameRec));
  if (!fr) return iUnableToLoad;
  const MgErr err = NewEntry(kind, flags, out);
  if (err) {
    AZDisposeHandle(fr);
    return err;
  }
  *reinterpret_cast<ImageFrameRec *>(*fr) = ImageFrameRec{frame, depth, tools};
  ImageEntry *e = Peek(*out);
  e->word[0] = word1;
  e->word[1] = Word(fr);
  return mgNoErr;
}

MgErr Load(const Source &s, int32 kind, bool own, ImageID *out) {
  *out = 0;
  if (kind == kIconGroupImage) return LoadFamily(s, own, out);
  if (kind == kIconImage || kind == kIconMaskImage) return LoadIcon(s, kind, out);
  const int32 type = TypeOfKind(kind);
  if (!type || kind == kPICTImageKind) return iNotFound;
  if (kind == kCursorImage && !s.name && s.id == kImageWaitCursor) {
    if (!LoadCursorA(0, reinterpret_cast<const char *>(IDC_WAIT))) return iNotFound;
    *out = kImageWaitCursor;
    return mgNoErr;
  }
  if (kind == kPiccImage) {
    DBAssert(__FILE__, __LINE__, "IGet: procedural images are made with INewProcImage");
    return iNotFound;
  }
  UHandle h = nullptr;
  MgErr err = s.Get(type, &h);
  if (err) return err;
  const int32 size = SizeOf(h);
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*h);
  switch (kind) {
    case kIcon4Image:
    case kIcon8Image: {
      if (size != IconBytes(kind)) break;
      HeldData data(h, own);
      err = NewEntry(kind, data.Flags(), out);
      if (err) return err;
      Peek(*out)->word[0] = Word(data.Take());
      return mgNoErr;
    }
    case kPixmapImageKind: {
      if (size < 4) break;
      const int32 rows = LoadBE<int16>(p), cols = LoadBE<int16>(p + 2);
      if (rows < 0 || cols < 0 || 4 + static_cast<int64>(rows) * HostRowBytes(cols, 1) > size) break;
      HeldData data(h, own);
      err = NewPixmapEntry(h, Rect{0, 0, static_cast<int16>(rows), static_cast<int16>(cols)}, 1, 0, data.Flags(), out);
      if (err) return err == mFullErr ? mFullErr : iUnableToLoad;
      data.Take();  // the pixmap's now
      return mgNoErr;
    }
    case kKXPictImageKind: {
      KXPicture pict;
      err = kx::draw::PictFromDSIM(p, size, &pict);
      LetGo(h, own);
      if (err == mFullErr) return iUnableToLoad;
      if (err) return iNotFound;
      err = NewFrameEntry(kind, kImageOwnsData, Word(pict.stream), pict.frame.frame, pict.frame.depth,
                          pict.frame.tools, out);
      if (err) {
        kx::draw::PictDispose(&pict);
        return err;
      }
      return mgNoErr;
    }
    case kCursorImage: {
      if (size != kCursBytes) break;
      // A 32 x 32 cursor with the 16 x 16 image and mask in its top-left
      // quarter: AND is the inverted mask, XOR the image XOR the mask.
      uInt8 andPlane[128], xorPlane[128];
      std::memset(andPlane, 0xFF, sizeof andPlane);
      std::memset(xorPlane, 0, sizeof xorPlane);
      for (int32 y = 0; y < 16; ++y)
        for (int32 b = 0; b < 2; ++b) {
          const uInt8 img = p[2 * y + b], mask = p[32 + 2 * y + b];
          andPlane[4 * y + b] = static_cast<uInt8>(~mask);
          xorPlane[4 * y + b] = static_cast<uInt8>(img ^ mask);
        }
      const int32 hotV = LoadBE<int16>(p + 64), hotH = LoadBE<int16>(p + 66);
      const HCURSOR c = CreateCursor(0, hotH, hotV, 32, 32, andPlane, xorPlane);
      if (!c) {
        RRelease(h);
        return iNotFound;
      }
      HeldData data(h, own);
      err = NewEntry(kind, data.Flags(), out);
      if (err) {
        DestroyCursor(c);
        return err;
      }
      ImageEntry *e = Peek(*out);
      e->word[0] = Word(data.Take());
      e->word[1] = static_cast<int32>(c);
      return mgNoErr;
    }
    case kWinDIBImage: {
      std::vector<uInt8> info;
      const uInt8 *bits = nullptr;
      int32 w = 0, ht = 0, depth = 0;
      if (!ReadWDIB(p, size, &info, &bits, &w, &ht, &depth)) break;
      const HBITMAP b = CreateDIBitmap(ScreenDC(), reinterpret_cast<const BITMAPINFOHEADER *>(info.data()), CBM_INIT,
                                       bits, reinterpret_cast<const BITMAPINFO *>(info.data()), DIB_RGB_COLORS);
      LetGo(h, own);
      if (!b) return iNotFound;
      err = NewPixmapEntry(nullptr, Rect{0, 0, static_cast<int16>(ht), static_cast<int16>(w)}, depth, b,
                           kImageOwnsData, out);
      if (err) DeleteObject(b);
      return err;
    }
    case kEMFImageKind: {
      const HENHMETAFILE mf = SetEnhMetaFileBits(static_cast<UINT>(size), p);
      LetGo(h, own);
      if (!mf) return iNotFound;
      ENHMETAHEADER hd{};
      GetEnhMetaFileHeader(mf, sizeof hd, &hd);
      const Rect frame{static_cast<int16>(hd.rclBounds.top), static_cast<int16>(hd.rclBounds.left),
                       static_cast<int16>(hd.rclBounds.bottom), static_cast<int16>(hd.rclBounds.right)};
      err = NewFrameEntry(kind, kImageOwnsData, static_cast<int32>(mf), frame, 8, 0, out);
      if (err) DeleteEnhMetaFile(mf);
      return err;
    }
    default:
      break;
  }
  // The resource does not hold what its type says: nothing is made.
  RRelease(h);
  return iNotFound;
}

MgErr LoadFamily(const Source &s, bool own, ImageID *out) {
  ImageID family = 0;
  MgErr err = NewEntry(kIconGroupImage, 0, &family);
  if (err) return err;
  bool any = false;
  for (int32 k = kIconImage; k <= kIcon8Image; ++k) {
    ImageID m = 0;
    if (Load(s, k, own, &m) == mgNoErr && m) {
      Peek(family)->word[k - 1] = m;
      any = true;
    }
  }
  if (!any) {
    FreeEntry(family);
    return iNotFound;
  }
  Peek(family)->flags = 0;
  ImageID mask = 0;
  if (Load(s, kIconMaskImage, own, &mask) == mgNoErr && mask)
    Peek(family)->word[3] = mask;
  else
    DeriveMask(family);
  *out = family;
  return mgNoErr;
}

// --- Writing ------------------------------------------------------------------------------

MgErr AddHandle(UHandle h, ResFileRefNum rfn, int32 type, int32 id, ConstPStr name) {
  const MgErr err = RAdd(h, rfn, type, id, name);
  if (err) AZDisposeHandle(h);
  return err;
}

MgErr AddCopy(const void *data, int32 size, ResFileRefNum rfn, int32 type, int32 id, ConstPStr name) {
  UHandle h = AZNewHandle(size);
  if (!h) return mFullErr;
  std::memcpy(*h, data, static_cast<size_t>(size));
  return AddHandle(h, rfn, type, id, name);
}

void Put16(std::vector<uInt8> &v, int32 x) {
  uInt8 b[2];
  StoreBE<int16>(b, static_cast<int16>(x));
  v.insert(v.end(), b, b + 2);
}
void Put32(std::vector<uInt8> &v, int32 x) {
  uInt8 b[4];
  StoreBE<int32>(b, x);
  v.insert(v.end(), b, b + 4);
}

// A colour that is itself in the standard table takes its own index there
// (the first one), so that white stays 0.
class ToIndex {
 public:
  explicit ToIndex(int32 depth) : depth_(depth) {
    keys_.fill(0xFFFFFFFFu);
    if (depth == 4 || depth == 8)
      for (int32 i = (1 << depth) - 1; i >= 0; --i) exact_[static_cast<uInt32>(MIndexToDColor(i, depth)) & 0xFFFFFF] = i;
  }
  int32 operator()(uInt32 rgb) {
    const size_t slot = (rgb * 2654435761u) >> 20 & 4095;
    if (keys_[slot] != rgb) {
      keys_[slot] = rgb;
      auto it = exact_.find(rgb);
      values_[slot] = it != exact_.end() ? it->second : DColorToMIndex(static_cast<DColor>(rgb), depth_);
    }
    return values_[slot];
  }

 private:
  int32 depth_;
  std::unordered_map<uInt32, int32> exact_;
  std::array<uInt32, 4096> keys_{};
  std::array<int32, 4096> values_{};
};

}  // namespace

// Pixels (0x00RRGGBB, top row first) as a stored picture of one bit-copy
// record at the depth (1, 4 or 8 with the standard colours, else 24 bits).
MgErr PixelsToDSIM(const std::vector<uInt32> &rgb, int32 width, int32 height, int32 depth, UHandle *out) {
  *out = nullptr;
  if (depth != 1 && depth != 4 && depth != 8) depth = 24;
  const int32 rowBytes = ((width * depth + 31) / 32) * 4;
  std::vector<uInt8> rec;
  Put32(rec, rowBytes * height);
  Put16(rec, 0), Put16(rec, 0), Put16(rec, height), Put16(rec, width);
  Put16(rec, depth);
  Put32(rec, kDColorBlack), Put32(rec, kDColorWhite);
  const int32 c = depth == 4 ? 15 : depth == 8 ? 255 : 0;
  Put16(rec, c);
  if (c) {
    Put16(rec, 0);
    for (int32 i = 0; i <= c; ++i) {
      const DColor col = MIndexToDColor(i, depth);
      Put16(rec, i);
      Put16(rec, ((col >> 16) & 0xFF) * 0x101);
      Put16(rec, ((col >> 8) & 0xFF) * 0x101);
      Put16(rec, (col & 0xFF) * 0x101);
    }
  }
  ToIndex index(depth);
  for (int32 y = 0; y < height; ++y) {
    std::vector<uInt8> row(static_cast<size_t>(rowBytes), 0);
    for (int32 x = 0; x < width; ++x) {
      const uInt32 px = rgb[static_cast<size_t>(y) * width + x];
      if (depth == 24) {
        row[3 * x] = static_cast<uInt8>(px >> 16);
        row[3 * x + 1] = static_cast<uInt8>(px >> 8);
        row[3 * x + 2] = static_cast<uInt8>(px);
        continue;
      }
      const int32 v = index(px & 0xFFFFFF);
      const int32 bit = x * depth;
      row[bit / 8] |= static_cast<uInt8>(v << (8 - depth - bit % 8));
    }
    rec.insert(rec.end(), row.begin(), row.end());
  }
  std::vector<uInt8> all;
  Put16(all, 0), Put16(all, 0), Put16(all, height), Put16(all, width);
  Put16(all, depth);
  Put16(all, 0);
  Put32(all, 6 + static_cast<int32>(rec.size()));
  Put16(all, kx::draw::kPictCopyBits);
  Put32(all, static_cast<int32>(rec.size()));
  all.insert(all.end(), rec.begin(), rec.end());
  UHandle h = AZNewHandle(static_cast<int32>(all.size()));
  if (!h) return mFullErr;
  std::memcpy(*h, all.data(), all.size());
  *out = h;
  return mgNoErr;
}

// A bitmap of the depth and size for a pixmap (0: compatible with the
// screen), and the depth it has.
HBITMAP MakePixmapBitmap(int32 depth, int32 width, int32 height, int32 *actual) {
  if (width <= 0 || height <= 0) return 0;
  HBITMAP b = 0;
  if (depth == 0) {
    b = CreateCompatibleBitmap(ScreenDC(), width, height);
    BITMAP bm{};
    if (b && GetObjectA(b, sizeof bm, &bm)) depth = bm.bmPlanes * bm.bmBitsPixel;
  } else if (depth == 1) {
    b = CreateBitmap(width, height, 1, 1, nullptr);
  } else if (depth == 4 || depth == 8 || depth == 16 || depth == 24 || depth == 32) {
    StdDibInfo info;
    MakeStdDibInfo(&info, width, height, depth);
    void *bits = nullptr;
    b = CreateDIBSection(ScreenDC(), info.Info(), DIB_RGB_COLORS, &bits, 0, 0);
  }
  if (actual) *actual = depth;
  return b;
}

}  // namespace kx::image

using namespace kx::image;

namespace {

bool DepthSupported(int32 d) { return d == 1 || d == 4 || d == 8 || d == 16 || d == 24 || d == 32; }

// A pixmap's rectangle argument: empty means the frame (written back);
// otherwise it must lie in the frame.
bool PlaceRect(const Rect &frame, Rect *r) {
  if (DEmptyRect(r)) {
    *r = frame;
    return true;
  }
  return r->left >= frame.left && r->top >= frame.top && r->right <= frame.right && r->bottom <= frame.bottom;
}

// Colour to value at a depth of the host-bits layout, remembering the
// last answers (converting whole pixmaps meets few distinct colours).
}  // namespace

extern "C" {

MgErr IGet(ResFileRefNum rfn, int32 kind, int32 id, ImageID *out, Bool32 own) {
  if (!out) return mgArgErr;
  *out = 0;
  return Load(Source{rfn, id, nullptr}, kind, own != 0, out);
}

MgErr IGetNamed(ResFileRefNum rfn, int32 kind, ConstPStr name, ImageID *out, Bool32 own) {
  if (!out || !name) return mgArgErr;
  *out = 0;
  return Load(Source{rfn, 0, name}, kind, own != 0, out);
}

MgErr IAdd(ImageID image, ResFileRefNum rfn, ConstPStr name, int32 id) {
  ImageEntry *e = Entry(image, "IAdd");
  if (!e) return mgArgErr;
  switch (e->kind) {
    case kIconImage:
    case kIcon4Image:
    case kIcon8Image:
    case kIconMaskImage: {
      const int32 kind = e->kind, bytes = IconBytes(kind);
      std::vector<uInt8> data(reinterpret_cast<const uInt8 *>(*As<UHandle>(e->word[0])),
                              reinterpret_cast<const uInt8 *>(*As<UHandle>(e->word[0])) + bytes);
      // A mask goes out as a whole 'ICN#' (the mask as both its icon and
      // its mask), the only form in which it reads back as a mask.
      if (kind == kIconMaskImage) data.insert(data.end(), data.begin(), data.end());
      const MgErr err = AddCopy(data.data(), static_cast<int32>(data.size()), rfn, TypeOfKind(kind), id, name);
      if (err) DBPrintf("error adding resource! err = %ld", static_cast<long>(err));
      return err;
    }
    case kIconGroupImage: {
      const int32 members[3] = {e->word[0], e->word[1], e->word[2]};
      MgErr first = mgNoErr;
      for (int32 k = 0; k < 3; ++k) {
        if (!members[k]) continue;
        const MgErr err = IAdd(members[k], rfn, name, id);
        if (err) {
          if (k == 0)
            DBPrintf("error calling IAdd (2)! err = %ld", static_cast<long>(err));
          else if (!first)
            DBPrintf("error calling IAdd (3)! err = %ld", static_cast<long>(err));
          if (!first) first = err;
        }
      }
      return first;
    }
    case kPixmapImageKind: {
      const HBITMAP b = PixmapBitmap(image);
      const int32 depth = PixmapOf(Peek(image))->depth;
      int32 w = 0, h = 0;
      std::vector<uInt32> rgb;
      if (!ReadBitmapRGB(b, &w, &h, &rgb)) return mgNoErr;
      UHandle dsim = nullptr;
      const MgErr err = PixelsToDSIM(rgb, w, h, depth, &dsim);
      if (err) return err;
      return AddHandle(dsim, rfn, FourCC("DSIM"), id, name);
    }
    case kKXPictImageKind: {
      const KXPicture pict = PictureOf(e);
      UHandle dsim = nullptr;
      const MgErr err = kx::draw::PictToDSIM(pict, &dsim);
      if (err) return err;
      return AddHandle(dsim, rfn, FourCC("DSIM"), id, name);
    }
    case kCursorImage: {
      UHandle data = As<UHandle>(e->word[0]);
      if (!data) return mgArgErr;
      return AddCopy(*data, AZGetHandleSize(data), rfn, FourCC("CURS"), id, name);
    }
    case kEMFImageKind: {
      const HENHMETAFILE mf = static_cast<HENHMETAFILE>(e->word[0]);
      if (!mf) return mgArgErr;
      const UINT n = GetEnhMetaFileBits(mf, 0, nullptr);
      std::vector<uInt8> bytes(n);
      GetEnhMetaFileBits(mf, n, bytes.data());
      AddCopy(bytes.data(), static_cast<int32>(n), rfn, FourCC("WEMF"), id, name);
      // And a rendering, for readers that cannot make a metafile.
      Rect frame = reinterpret_cast<ImageFrameRec *>(*As<UHandle>(e->word[1]))->frame;
      const int32 w = frame.right - frame.left, ht = frame.bottom - frame.top;
      int32 depth = 0;
      const HBITMAP b = MakePixmapBitmap(0, w, ht, &depth);
      MgErr err = b ? mgNoErr : iUnableToLoad;
      if (b) {
        const HDC dc = CreateCompatibleDC(ScreenDC());
        const HGDIOBJ old = SelectObject(dc, b);
        PatBlt(dc, 0, 0, w, ht, WHITENESS);
        const RECT target{0, 0, w, ht};
        PlayEnhMetaFile(dc, mf, &target);
        SelectObject(dc, old);
        DeleteDC(dc);
        std::vector<uInt32> rgb;
        int32 rw = 0, rh = 0;
        if (!ReadBitmapRGB(b, &rw, &rh, &rgb)) err = iUnableToLoad;
        DeleteObject(b);
        UHandle dsim = nullptr;
        if (!err) err = PixelsToDSIM(rgb, rw, rh, depth, &dsim);
        if (!err) err = AddHandle(dsim, rfn, FourCC("DSIM"), id, name);
      }
      if (err) DBPrintf("IAdd: failed adding dsim version of enhanced metafile");
      return err;
    }
    default:
      return mgNoErr;
  }
}

MgErr ICreatePixmap(Wind window, const Rect *r, int32 depth, ImageID *out) {
  if (out) *out = 0;
  if (!r || !out) return mgArgErr;
  (void)window;
  int32 actual = depth;
  const HBITMAP b = MakePixmapBitmap(depth, r->right - r->left, r->bottom - r->top, &actual);
  if (!b) return iUnableToLoad;
  const MgErr err = NewPixmapEntry(nullptr, *r, actual, b, 0, out);
  if (err) {
    DeleteObject(b);
    return err == mFullErr ? mFullErr : iUnableToLoad;
  }
  return mgNoErr;
}

MgErr IFitPixmap(ImageID image, Wind window, const Rect *r, int32 depth, Bool32 keep) {
  ImageEntry *e = Entry(image, "IFitPixmap");
  if (!e || e->kind != kPixmapImageKind || !r) return mgArgErr;
  if (!window) window = gPort.window;
  if (!window) return 26;
  PixmapRec *p = PixmapOf(e);
  if (depth == 0) depth = (**window).depth;
  if (depth == -1) depth = p->depth;
  if (e->word[1] && depth == p->depth && DEqualRect(r, &p->frame)) return mgNoErr;
  std::vector<uInt8> kept;
  const Rect oldFrame = p->frame;
  const bool keepPixels = keep && e->word[1] && r->left >= oldFrame.left && r->top >= oldFrame.top &&
                          r->right <= oldFrame.right && r->bottom <= oldFrame.bottom && !DEmptyRect(r);
  int32 rowBytes = 0, size = 0, d = depth;
  if (keepPixels) {
    Rect rr = *r;
    if (IGetHostBits(image, 0, &d, &rr, &rowBytes, &size, nullptr, nullptr) == mgNoErr) {
      kept.resize(static_cast<size_t>(size));
      if (IGetHostBits(image, 0, &d, &rr, &rowBytes, &size, kept.data(), nullptr) != mgNoErr) kept.clear();
    }
  }
  e = Peek(image);
  if (e->word[1]) DeleteObject(As<HBITMAP>(e->word[1]));
  e->word[1] = 0;
  int32 actual = depth;
  const HBITMAP b = MakePixmapBitmap(depth, r->right - r->left, r->bottom - r->top, &actual);
  e = Peek(image);
  p = PixmapOf(e);
  p->frame = *r;
  p->depth = actual;
  if (!b) return iUnableToLoad;
  e->word[1] = Word(b);
  if (!kept.empty()) IPutHostBits(image, 0, d, r, rowBytes, kept.data(), 0);
  return mgNoErr;
}

MgErr IGetHostBits(ImageID image, int32, int32 *depth, Rect *r, int32 *rowBytes, int32 *size, void *buffer,
                   DColor *colours) {
  if (!image) return iNotFound;
  ImageEntry *e = Entry(image, "IGetHostBits");
  if (!e || e->kind != kPixmapImageKind || !depth || !r || !rowBytes || !size) return mgArgErr;
  PixmapRec *p = PixmapOf(e);
  if (*depth == 0) *depth = p->depth;
  const int32 d = *depth;
  if (!DepthSupported(d)) return mgArgErr;
  if (!PlaceRect(p->frame, r)) return mgArgErr;
  const int32 w = r->right - r->left, h = r->bottom - r->top;
  const int32 minRow = HostRowBytes(w, d);
  if (*rowBytes == 0) *rowBytes = minRow;
  if (*rowBytes < minRow) return mgArgErr;
  if (*size == 0) *size = *rowBytes * h;
  if (*size < *rowBytes * h) return mgArgErr;
  if (colours) {
    if (d == 1) {
      colours[0] = kDColorWhite;
      colours[1] = kDColorBlack;
    } else if (d == 4 || d == 8) {
      for (int32 i = 0; i < (1 << d); ++i) colours[i] = MIndexToDColor(i, d);
    }
  }
  if (!buffer) return mgNoErr;
  const Rect frame = p->frame;
  const HBITMAP b = PixmapBitmap(image);
  int32 bw = 0, bh = 0;
  std::vector<uInt32> rgb;
  if (!ReadBitmapRGB(b, &bw, &bh, &rgb)) {
    DBPrintf("GetHostBits: GetDIBits failure!!!");
    return mgArgErr;
  }
  uInt8 *out = static_cast<uInt8 *>(buffer);
  ToIndex index(d);
  const int32 stride = *rowBytes;
  for (int32 y = 0; y < h; ++y) {
    const int32 sy = r->top - frame.top + y;
    uInt8 *row = out + static_cast<size_t>(y) * stride;
    std::memset(row, 0, static_cast<size_t>(minRow));
    if (sy < 0 || sy >= bh) continue;
    const uInt32 *src = rgb.data() + static_cast<size_t>(sy) * bw + (r->left - frame.left);
    switch (d) {
      case 32:
        for (int32 x = 0; x < w; ++x) StoreBE<uInt32>(row + 4 * x, src[x] & 0xFFFFFF);
        break;
      case 24:
        for (int32 x = 0; x < w; ++x) {
          row[3 * x] = static_cast<uInt8>(src[x] >> 16);
          row[3 * x + 1] = static_cast<uInt8>(src[x] >> 8);
          row[3 * x + 2] = static_cast<uInt8>(src[x]);
        }
        break;
      case 16:
        for (int32 x = 0; x < w; ++x) {
          const uInt32 c = src[x];
          StoreBE<uInt16>(row + 2 * x,
                          static_cast<uInt16>(((c >> 19) & 0x1F) << 10 | ((c >> 11) & 0x1F) << 5 | ((c >> 3) & 0x1F)));
        }
        break;
      case 8:
        for (int32 x = 0; x < w; ++x) row[x] = static_cast<uInt8>(index(src[x] & 0xFFFFFF));
        break;
      default:
        for (int32 x = 0; x < w; ++x) {
          const int32 v = index(src[x] & 0xFFFFFF), bit = x * d;
          row[bit / 8] |= static_cast<uInt8>(v << (8 - d - bit % 8));
        }
        break;
    }
  }
  return mgNoErr;
}

MgErr IPutHostBits(ImageID image, int32, int32 depth, const Rect *r, int32 rowBytes, const void *pixels, int32) {
  if (!image) return iNotFound;
  ImageEntry *e = Entry(image, "IPutHostBits");
  if (!e || e->kind != kPixmapImageKind || !pixels || !r) return mgArgErr;
  PixmapRec *p = PixmapOf(e);
  if (depth == 0) depth = p->depth;
  if (!DepthSupported(depth)) return mgArgErr;
  Rect place = *r;
  if (!PlaceRect(p->frame, &place)) return mgArgErr;
  const int32 w = place.right - place.left, h = place.bottom - place.top;
  if (w <= 0 || h <= 0) return mgNoErr;
  const int32 minRow = HostRowBytes(w, depth);
  if (rowBytes == 0) rowBytes = minRow;
  if (rowBytes < minRow) return mgArgErr;
  const Rect frame = p->frame;
  const HBITMAP b = PixmapBitmap(image);
  if (!b) return mgArgErr;
  // The rows as a device-independent bitmap of the given depth, top-down.
  StdDibInfo info;
  MakeStdDibInfo(&info, w, h, depth);
  const int32 stride = ((w * depth + 31) / 32) * 4;
  std::vector<uInt8> rows;
  try {
    rows.assign(static_cast<size_t>(stride) * h, 0);
  } catch (...) {
    return mFullErr;
  }
  const uInt8 *in = static_cast<const uInt8 *>(pixels);
  for (int32 y = 0; y < h; ++y) {
    const uInt8 *s = in + static_cast<size_t>(y) * rowBytes;
    uInt8 *dd = rows.data() + static_cast<size_t>(y) * stride;
    kx::draw::HostRowToDibRow(depth, s, dd, w, minRow);
  }
  // Written through a device context holding the bitmap: a memory one of
  // our own, or the port's while the pixmap is the port.
  HDC dc = 0;
  HGDIOBJ old = 0;
  bool own = false;
  if (gPort.image && Index(gPort.image) == Index(image) && gPort.dc) {
    dc = gPort.dc;
  } else {
    dc = CreateCompatibleDC(ScreenDC());
    old = dc ? SelectObject(dc, b) : 0;
    own = true;
    if (!old) {
      if (dc) DeleteDC(dc);
      DBPrintf("PutBits: SetDIBits failed");
      return mgArgErr;
    }
  }
  // The port's device context addresses the frame from its origin.
  const int32 x = own ? place.left - frame.left : place.left - gPort.originH;
  const int32 y = own ? place.top - frame.top : place.top - gPort.originV;
  HRGN saved = 0;
  if (!own) {
    saved = CreateRectRgn(0, 0, 0, 0);
    if (GetClipRgn(dc, saved) != 1) {
      DeleteObject(saved);
      saved = 0;
    }
    SelectClipRgn(dc, 0);
  }
  const int n = SetDIBitsToDevice(dc, x, y, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                                  static_cast<UINT>(h), rows.data(), info.Info(),
                                  DIB_RGB_COLORS);
  if (own) {
    SelectObject(dc, old);
    DeleteDC(dc);
  } else {
    SelectClipRgn(dc, saved);
    if (saved) DeleteObject(saved);
  }
  if (!n) {
    DBPrintf("PutBits: SetDIBits failed");
    return mgArgErr;
  }
  return mgNoErr;
}

MgErr ICreatePCMetaFile(Wind window, int32 depth, void *metafile, ImageID *out, const Rect *r) {
  if (out) *out = 0;
  if (!out) return mgArgErr;
  if (metafile && r) {
    DBAssert(__FILE__, __LINE__, "ICreatePCMetaFile: a metafile and a rectangle");
    return mgArgErr;
  }
  if (depth == 0) depth = window ? (**window).depth : gPort.depth ? gPort.depth : 32;
  Rect frame{};
  const HENHMETAFILE mf = static_cast<HENHMETAFILE>(reinterpret_cast<intptr_t>(metafile));
  if (mf) {
    ENHMETAHEADER hd{};
    if (!GetEnhMetaFileHeader(mf, sizeof hd, &hd)) return mgArgErr;
    frame = Rect{0, 0, static_cast<int16>(hd.rclBounds.bottom - hd.rclBounds.top),
                 static_cast<int16>(hd.rclBounds.right - hd.rclBounds.left)};
  } else if (r) {
    frame = Rect{0, 0, static_cast<int16>(r->bottom - r->top + 1), static_cast<int16>(r->right - r->left + 1)};
  }
  return NewFrameEntry(kEMFImageKind, kImageOwnsData, static_cast<int32>(mf), frame, depth, 0, out);
}

void IGetKXPictBits(ImageID image, UHandle h) {
  ImageEntry *e = Entry(image, "IGetKXPictBits");
  if (!e || e->kind != kKXPictImageKind || !h || !e->word[0]) return;
  UHandle stream = As<UHandle>(e->word[0]);
  const int32 handleSize = AZIsValidHandle(stream) ? AZGetHandleSize(stream) : DSGetHandleSize(stream);
  if (handleSize < 4) return;
  int32 length = 0;
  std::memcpy(&length, *stream, 4);
  length = std::min(length, handleSize - 4);
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*stream) + 4;
  int32 at = 0;
  while (length - at >= 6) {
    const int32 op = LoadBE<int16>(p + at), size = LoadBE<int32>(p + at + 2);
    if (size < 0 || size > length - at - 6) return;
    const uInt8 *d = p + at + 6;
    if (op == kx::draw::kPictCopyBits) {
      if (size < 24) return;
      const int32 total = LoadBE<int32>(d);
      const int32 rows = LoadBE<int16>(d + 8) - LoadBE<int16>(d + 4);
      const int32 depth = LoadBE<int16>(d + 12);
      const int32 c = LoadBE<int16>(d + 22);
      int32 head = 24;
      if (c) head += 2 + 8 * (c + 1);
      // Rows and depth come from the stream: both are checked before the
      // division, and the pixels must lie in the record.
      if (rows <= 0 || !DepthSupported(depth) || c < 0 || c > 255 || total < 0 || head > size ||
          total > size - head)
        return;
      const int32 perRow = static_cast<int32>(static_cast<int64>(total) * 8 / rows / depth);
      if (DSSetHandleSize(h, 8 + total) != mgNoErr) return;
      e = Peek(image);
      stream = As<UHandle>(e->word[0]);
      const uInt8 *dd = reinterpret_cast<const uInt8 *>(*stream) + 4 + at + 6;
      std::memcpy(*h, &rows, 4);
      std::memcpy(*h + 4, &perRow, 4);
      std::memcpy(*h + 8, dd + head, static_cast<size_t>(total));
      return;
    }
    at += 6 + size;
  }
}

}  // extern "C"
