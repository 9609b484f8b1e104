// Pictures: recordings of drawing calls as big-endian records after a
// native-order int32 length word, played back scaled into any rectangle of
// the current port, and the stored 'DSIM' form.
#pragma once

#include "mgdraw.h"
#include "mgtypes.h"

namespace kx::draw {

// The picture's frame record: its own coordinate space, depth and the
// number of pen and font definitions in the stream.
struct ImageFrameRec {
  Rect frame;
  int32 depth;
  int32 tools;
};

// A picture: the stream (int32 length in processor order, then the
// records), its frame record and, while it is being recorded, the tool
// table (int32 count, then {int32 kind, int32 offset of the definition's
// record head} per tool). An on-line picture refers to the engine's live
// pens and fonts and carries no definitions.
struct KXPicture {
  UHandle stream = nullptr;
  ImageFrameRec frame{};
  UHandle toolTable = nullptr;
  bool online = false;
  // The images this picture's image records name, made in this run (an AZ
  // handle of int32: an ImageID, or minus the ImageID of a copy the picture
  // owns). Only these are ever drawn from an image record: a stream read
  // from a file carries none.
  UHandle liveImages = nullptr;
  // The regions this picture's region records name: copies the picture
  // made when they were recorded and owns (an AZ handle of DRgnHandle).
  UHandle liveRegions = nullptr;
};

// Destroys a picture's region copies and forgets them.
void PictDisposeRegions(KXPicture *pict);

// Record opcodes.
enum : int32 {
  kPictSelectNormPen = 1, kPictSelectPen = 2, kPictSetPenState = 3, kPictSetPixel = 4, kPictMove = 5,
  kPictMoveTo = 6, kPictLine = 7, kPictLineTo = 8, kPictFrameRect = 9, kPictPaintRect = 10, kPictFrameOval = 11,
  kPictPaintOval = 12, kPictFrameArc = 13, kPictPaintArc = 14, kPictGrayOutRect = 15, kPictPolyLine = 16,
  kPictPaintPoly = 17, kPictTBox = 18, kPictTDraw = 19, kPictIDraw = 20, kPictLimitClip = 21, kPictSetClip = 22,
  kPictRestoreClip = 23, kPictFrameRoundRect = 24, kPictPaintRoundRect = 25, kPictFrameRgn = 26,
  kPictPaintRgn = 27, kPictCopyBits = 29, kPictNewPen = 30, kPictNewFont = 31, kPictNewText = 32,
  kPictNewImage = 33, kPictMHLineTo = 34, kPictPolyPatt = 35, kPictMaskBits = 36,
};

// An empty picture of the frame and depth (a stream holding length 0).
MgErr PictNew(const Rect &frame, int32 depth, KXPicture *out);
void PictDispose(KXPicture *pict);

// Recording: the current port records every drawing call into the picture
// (opened pictures are emptied first) until PictClose, which puts the port
// back and replaces the tool table by its count. One picture records at a
// time.
MgErr PictOpen(KXPicture *pict);
void PictClose(KXPicture *pict);

// Plays the picture into the destination of the current port, every
// coordinate mapped from the picture's frame. A damaged record stops the
// playing with a debug line; what was played before stays drawn.
void PictDraw(const KXPicture &pict, const Rect *dest);

// Counts the definition records of a stream's records (length bytes); a
// record whose size runs past the end stops the walk with a debug line and
// answers false.
bool PictCountDefinitions(const uInt8 *records, int32 length, int32 *count);

// The stored form: from the resource's bytes (the current or the older
// head) a picture with a stream of its own; a head that does not hold its
// records or a definition count that the records contradict is mCorruptErr.
MgErr PictFromDSIM(const uInt8 *data, int32 size, KXPicture *out);
// The stored form of a picture in a new AZ handle. Records of live objects
// (text records, images, system regions) are left out: their values mean
// nothing outside this run.
MgErr PictToDSIM(const KXPicture &pict, UHandle *out);

}  // namespace kx::draw
