// What the image manager's files share: the image table and its entries,
// the per-kind records, the icon bitmap cache and the helpers of the host
// bitmaps.
#pragma once

#include <cstddef>
#include <type_traits>
#include <vector>

#include "mgimage.h"
#include "picture.h"
#include "winapi.h"

namespace kx::image {

// One entry of the image table: flags, kind and four words whose meaning
// depends on the kind.
struct ImageEntry {
  int16 flags;
  int16 kind;
  int32 word[4];
};
static_assert(sizeof(ImageEntry) == 20, "an image entry is flags, kind and four words");

// A pixmap's record: the 'BMAP' data its pixels come from (or none), the
// rectangle it stands for and its depth.
struct PixmapRec {
  UHandle source;
  Rect frame;
  int32 depth;
};
static_assert(sizeof(PixmapRec) == 16, "a pixmap record is a handle, a Rect and a depth");
static_assert(sizeof(kx::draw::ImageFrameRec) == 16, "a frame record is a Rect, a depth and a count");

// The PostScript page record.
struct PSPageRec {
  int32 depth;
  void *file;
  UHandle printRecord;
};

constexpr int32 kIconSide = 32;
constexpr int32 kMaxCachedIcons = 80;
constexpr int32 kIconTrim = 20;

// Words as the pointers and handles they hold (the engine is a 32-bit program).
template <class T>
T As(int32 word) {
  if constexpr (std::is_pointer_v<T>)
    return reinterpret_cast<T>(static_cast<intptr_t>(word));
  else
    return static_cast<T>(word);
}
template <class T>
int32 Word(T p) {
  if constexpr (std::is_pointer_v<T>)
    return static_cast<int32>(reinterpret_cast<intptr_t>(p));
  else
    return static_cast<int32>(p);
}

// The entry of a valid image, or null after the consistency failure. The
// address is good until the table next grows (any creation).
ImageEntry *Entry(ImageID image, const char *caller);
// The entry without the failure (0, -1, -2 and bad ids give null).
ImageEntry *Peek(ImageID image);
int32 Index(ImageID image);
// A new entry of the kind with the flags (words cleared); 2 when no index.
MgErr NewEntry(int32 kind, int32 flags, ImageID *out);
void FreeEntry(ImageID image);
int32 TableSize();

// Icon pixels: bytes per row and in all by kind.
int32 IconRowBytes(int32 kind);
int32 IconBytes(int32 kind);
int32 IconDepth(int32 kind);

// Host-bits rows: the default row length for a width and depth.
int32 HostRowBytes(int32 width, int32 depth);

// The system bitmap of host-bits pixels (CreateHostData), or 0.
kxplat::HBITMAP CreateHostData(const uInt8 *pixels, int32 rowBytes, int32 width, int32 height, int32 depth);
// The cached bitmap of an icon (made and counted on first use), or 0.
kxplat::HBITMAP IconBitmap(ImageID image);
// Drops an icon's cached bitmap (no longer counted).
void DropIconBitmap(ImageID image);
// Trims the icon bitmap cache when it holds more than 80.
void TrimIconCache();
int32 CachedIconBitmaps();

// The pixmap's record (locked in place while the image lives).
PixmapRec *PixmapOf(ImageEntry *e);
// The pixmap's system bitmap, made from its 'BMAP' pixels when missing.
kxplat::HBITMAP PixmapBitmap(ImageID image);

// Reads a bitmap as 32-bit pixels 0x00RRGGBB, top row first (a screen
// context's device-independent read); false when it cannot be read.
bool ReadBitmapRGB(kxplat::HBITMAP bitmap, int32 *width, int32 *height, std::vector<uInt32> *out);

// The picture of a picture image, its frame record read.
kx::draw::KXPicture PictureOf(const ImageEntry *e);
// The live images a picture recorded in this run (its word 3), released with it.
void ReleasePictureObjects(ImageEntry *e);

// Deriving a family's mask from its members.
void DeriveMask(ImageID family);

// Drawing: the host IDraw and the port hooks (imagedraw.cpp), the metafile
// cache (its start and stop, and forgetting one metafile).
void InstallImageDrawing();
void InitMetafileCache();
void CloseMetafileCache();
void ForgetMetafile(kxplat::HENHMETAFILE mf);
void CloseOffscreen();
// Geometry's scratch family (imagegeom.cpp).
void CloseMaskScratch();
// Whether the image is a picture being recorded.
bool IsRecording(ImageID image);

// The screen context every pixel transfer goes through.
kxplat::HDC ScreenDC();

// The header of a top-down device-independent bitmap of the given size and
// depth; at 8 bits and below its colour table holds the standard colours of
// that depth.
struct StdDibInfo {
  kxplat::BITMAPINFOHEADER h;
  kxplat::RGBQUAD c[256];
  kxplat::BITMAPINFO *Info() { return reinterpret_cast<kxplat::BITMAPINFO *>(this); }
};
void MakeStdDibInfo(StdDibInfo *info, int32 width, int32 height, int32 depth);

}  // namespace kx::image
