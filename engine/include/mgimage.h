/* Images: one small handle, the ImageID, for every picture-like thing the
   engine draws: icons of 1, 4 and 8 bits and their masks, icon families,
   offscreen pixmaps, sub-images, the engine's own pictures, system
   metafiles, procedural images, cursors, windows and PostScript pages.

   An ImageID's low 16 bits index the image table (from 1); the upper half
   is ignored. 0 is no image; -1 is the standard arrow cursor and -2 the
   system wait cursor. Results: 0, 1 wrong kind or argument, 2 no index (or
   memory), 16 nothing found or image 0, 17 memory or a system object could
   not be had, 26 no window, 42 not an icon family, 53 not a procedural
   image. A bad ImageID is a consistency failure (DBAssert). Only the
   user-interface thread uses images. */
#ifndef MGIMAGE_H
#define MGIMAGE_H

#include "mgdraw.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtypes.h"

/* A window of the window manager (an AZ handle of its record). */
struct WindRec;
typedef struct WindRec **Wind;

#ifdef __cplusplus
extern "C" {
#endif

typedef enum {
  kNoImageKind = 0,
  kIconImage = 1,      /* 32x32, 1 bit */
  kIcon4Image = 2,     /* 32x32, 4 bits (standard 16 colours) */
  kIcon8Image = 3,     /* 32x32, 8 bits (standard 256 colours) */
  kIconMaskImage = 4,  /* 32x32, 1 bit, 1 = part of the image */
  kIconGroupImage = 5, /* an icon family: 1-, 4-, 8-bit members and a mask */
  kPixmapImageKind = 6,
  kSubImage = 7,
  kPICTImageKind = 8,
  kKXPictImageKind = 9,
  kPiccImage = 10,     /* procedural */
  kCursorImage = 11,
  kWinDIBImage = 12,   /* resource kind only: loading gives a pixmap */
  kWindowImageKind = 13,
  kPSImageKind = 14,
  kBlackHoleImage = 15,
  kEMFImageKind = 16
} ImageKind;

/* Entry flags. */
enum {
  kImageFromResource = 0x0001, /* the data is a resource's, given back with RRelease */
  kImageOwnsData = 0x0002,
  kImageOnLinePict = 0x0008,
  kImageSharedStream = 0x0010,
  kImageStreamIsAZ = 0x0020, /* ICreatePict argument only */
  kImageOwnedByPict = 0x0040,
  kImageCopyDrawn = 0x0080
};

enum { kImageArrowCursor = -1, kImageWaitCursor = -2 };

/* The record IOpen fills and IClose reads. */
typedef struct {
  void *dc;
  void *memDC;
  void *windowDC;
  int32 originH;
  int32 originV;
  ImageID image;
  int16 depth;
  int16 bw;
  Rect clip; /* the window's clip record: the clip and whether one was set */
  int16 clipSet;
  int16 recording;
  Rect portClip; /* the port's clip */
  const void *procs;
  int32 printerPage;
} IPortSave;

/* The request block of a procedural image's handler. */
typedef struct {
  Rect *rect;
  Rect *otherRect;
  DColor fore;
  DColor back;
  Point point;
  int32 result;
  int32 selector;
  int32 kind;
  Rect rectValue;
  UHandle data;
} ProcImageRequest;

/* handler(message, the image's words 2 to 4, request). */
typedef int32 (*ProcImageHandler)(int32 message, int32 *words, ProcImageRequest *request);

/* Manager start and stop. */
void IInitImageMgr(int32 entries);
void ICloseImageMgr(void);

/* Creating. */
MgErr INewIconImage(int32 kind, UHandle pixels, ImageID *out);
MgErr INewIconFamily(ImageID *out);
MgErr ICreatePixmap(Wind window, const Rect *r, int32 depth, ImageID *out);
MgErr ICreateSubImage(ImageID parent, const Rect *r, ImageID *out);
MgErr ICreatePict(Wind window, const Rect *frame, int32 depth, UHandle stream, int32 flags, ImageID *out);
MgErr ICreatePCMetaFile(Wind window, int32 depth, void *metafile, ImageID *out, const Rect *r);
MgErr INewProcImage(ProcImageHandler handler, int32 param, ImageID *out);
MgErr INewWindowImage(ImageID *out, Wind window);
MgErr INewPSImage(Wind window, int32 depth, void *file, ImageID *out, UHandle printRecord);
MgErr IDuplicate(ImageID image, ImageID *out);
MgErr IMakeIconFamily(ImageID image, DColor fore, DColor back, DColor bwFore, DColor bwBack, ImageID *out,
                      const Rect *r);
MgErr IRelease(ImageID image);

/* Loading and saving. */
MgErr IGet(ResFileRefNum rfn, int32 kind, int32 id, ImageID *out, Bool32 own);
MgErr IGetNamed(ResFileRefNum rfn, int32 kind, ConstPStr name, ImageID *out, Bool32 own);
MgErr IAdd(ImageID image, ResFileRefNum rfn, ConstPStr name, int32 id);

/* Access. */
int32 IGetKind(ImageID image);
int32 IGetDepth(ImageID image);
int32 IGetImageField(ImageID image, int32 n);
int32 IGetFlags(ImageID image);
MgErr IGetIconFamily(ImageID image, ImageID *one, ImageID *four, ImageID *eight);
MgErr ISetIconFamily(ImageID image, ImageID one, ImageID four, ImageID eight);
void IGetIconBits(ImageID image, int32 *kind, UHandle h);
void ISetIconBits(ImageID image, int32 member, UHandle h);
MgErr IConvertIcon(ImageID source, ImageID dest);
MgErr IGetHostBits(ImageID image, int32 ignored, int32 *depth, Rect *r, int32 *rowBytes, int32 *size, void *buffer,
                   DColor *colours);
MgErr IPutHostBits(ImageID image, int32 ignored, int32 depth, const Rect *r, int32 rowBytes, const void *pixels,
                   int32 ignored2);
MgErr IFitPixmap(ImageID image, Wind window, const Rect *r, int32 depth, Bool32 keep);
void IGetKXPictBits(ImageID image, UHandle h);
void IPurgeHostBitmaps(void);

/* Cursors. */
void ISetCursor(ImageID image, Wind window);
void *IGetCursorHandle(ImageID image);

/* Procedural images. */
MgErr IProcMessage(ImageID image, int32 message, ProcImageRequest *request);
int32 IProcGetKind(ImageID image, int32 *solid, const DColor *colours);
int32 IProcGetRect(ImageID image, Rect *out);
int32 IProcSetRect(ImageID image, const Rect *r, int32 value);

/* Drawing (IDraw itself is the drawing manager's front end, mgdraw.h) and
   image ports. */
int32 IDraw(ImageID image, const Rect *src, const Rect *dst, DColor fore, DColor back, DColor bwFore,
            DColor bwBack);
MgErr IOpen(ImageID image, IPortSave *save);
int32 IClose(ImageID image, IPortSave *save);
MgErr ISetPortImage(ImageID image, Wind window, Point *originSave);
void IGetCurrentPort(ImageID *image, Wind *window);
MgErr IDrawOffscreen(const Rect *r, void *clipSave);
void ICopyOffscreen(void *clipSave, Bool32 copy);
MgErr IIsSolid(ImageID image, const Rect *r, DColor fore, DColor back, DColor bwFore, DColor bwBack, UHandle *mask,
               Bool32 *solid);
MgErr ICompare(ImageID a, ImageID b, Bool32 *equal);
void IPrintPixmap(ImageID image, int32 ignored, void *printerDC);
void IDrawPicture(ImageID image, const Rect *frame, const Rect *dest, DColor fore, DColor back, DColor bwFore,
                  DColor bwBack);

/* Geometry and masks. */
int32 IGetRect(ImageID image, Rect *out);
Bool32 IPtInImage(Point pt, ImageID image, const Rect *r);
Bool32 ISectImage(ImageID image, const Rect *r, const Rect *test);
MgErr IGetMaskBounds(ImageID image, const Rect *dest, Rect *out);
Bool32 ISectMaskBounds(ImageID image, const Rect *dest, const Rect *clip, Rect *out);
MgErr IGetMaskRgn(ImageID image, DRgnHandle rgn);
void IFrameMask(ImageID image, const Rect *r, const Rect *clip, int32 inset);
void IPaintMask(ImageID image, const Rect *r, const Rect *clip);
void IDrawMaskHalo(ImageID image, const Rect *r, int32 width);
void IDrawMaskBits(const uInt8 *bits, const Rect *r);
MgErr IProcGetBackColor(ImageID image, DColor *colours);
void IGetIconBounds(ImageID image, Rect *out);
void IGetIconRowExtent(ImageID image, UHandle h, int32 row, int32 *left, int32 *right);
void IGetIconColumnExtent(ImageID image, UHandle h, int32 column, int32 *top, int32 *bottom);
void IColorsToGrey(const DColor *colours, uInt8 *out, int32 count);
void IDitherRow(int32 depth, const uInt8 *source, uInt8 *out, int32 pixelsPerRow, int32 rows, const DColor *table,
                int32 colourCount);
void ColorSpecsToDColors(const void *specs, int32 count, DColor *out);

/* Image files, the clipboard and export. Pictures made from bitmaps are
   pictures of one bit copy; metafiles become metafile images. */
MgErr IGetFile(Path path, ImageID *out, Bool32 alert);
MgErr IGetClipboard(ImageID *out);
MgErr ISetClipboard(ImageID image);
/* A system bitmap (and palette, 0: the application's) as a picture. */
MgErr IMakeImageFromBitmap(ImageID *out, uInt32 bitmap, uInt32 palette);
/* A packed device-independent bitmap (an AZ handle) as a picture. */
MgErr DIBToDSIM(ImageID *out, UHandle dib);
void IClearImageRect(ImageID image);
/* Bitmap `id` of a library file, read from the file as data (the library is
   never loaded): 0; 7 when the file is not there or not a library; 16 when
   it has no such bitmap. */
MgErr IGetDLLBitmap(ConstCStr fileName, int32 id, ImageID *out);
/* The pixmap written by the export libraries "kxjpeg.dll" and "kxpng.dll"
   of the resource folder: 0, the loader's error, 7 without the function,
   the pixel-read error or the library's own failure. */
MgErr IWriteJPEGFile(Path path, ImageID image, int32 depth, int32 quality);
MgErr IWritePNGFile(Path path, ImageID image, int32 depth, int32 level);

#ifdef __cplusplus
}
#endif

#endif
