// Image references of panel objects and the engine-wide table of shared
// images.
//
// An object's image field holds a reference, not a plain image:
//   0                                  no image
//   high half 1, low half an ImageID   a loaded image shared through the table
//   high half -n, low half an ImageID  built-in image n
//   high half 0, low half an ImageID   an image not yet registered
//   high half r >= 1 while a heap is saved or loaded: resource id r of the
//   VI's file.
// Images loaded from a VI file are shared by every object that shows them,
// counted, written once per heap when the VI is saved, and released when the
// last object lets go. The table and the resource counter are used from the
// user-interface thread only, one VI at a time.
#pragma once

#include "kxvirecord.h"
#include "mgtypes.h"

// Registers the image of a positive field: one more reference when the
// table has its ImageID, else a new entry {rsrcId, 1, ImageID} and bit 16 of
// the field set. 0, or mFullErr when the table cannot grow (the table is then
// unchanged). A zero or negative field is left alone.
MgErr RegisterImageRef(int32 *field, int32 rsrcId);
// One more reference for a field being copied. 1 (and an assertion) when a
// registered image has no entry or the field is an unregistered image.
int32 AddImageRef(const int32 *field);
// Drops one reference of a registered image; the last one removes its entry
// and releases the image. 1 (and an assertion) when it has no entry; 0
// otherwise (0 and built-in images do nothing).
int32 ReleaseImageRef(int32 image);
// Makes a stored field live again (see above). A shared image whose resource
// id was already read by this heap takes one more reference; otherwise the
// id must be the next resource-counter value, and the image is read as a
// Windows bitmap, metafile, picture or icon family, in that order. Fails
// with the last read's error and the field as stored; when the table cannot
// grow the image is released. A stored word the saver cannot have written
// (no resource id, or not the next one) fails with mCorruptErr. On every
// failure the field is cleared, so that no stored id passes for a live
// image.
MgErr LoadImageRef(ResFileRefNum rf, int32 *field, const Rect *frame, VIVersionCode version);
// Writes a registered image with the VI the first time this heap's save
// meets it (under the next resource-counter id) and puts that id into the
// high half of the field. 0, 1 for an image with no entry, or IAdd's error.
MgErr SaveImageRef(ResFileRefNum rf, int32 *field);
// Forgets the resource ids of all entries: before each heap is loaded or
// saved.
void ResetImageRefIds();
// The number of entries and the reference count of an ImageID (0: none).
int32 ImageRefEntries();
int32 ImageRefCount(int32 image);

// What a procedural image's handler is told: the rectangle it is shown in
// (message 0) and a move (message 5, the new and the previous rectangle).
enum : int32 { kProcMsgRect = 0, kProcMsgMoved = 5 };
// OffsetProcImageRect's answer for an image that is not procedural.
constexpr int32 kNotProcImage = 53;
// Moves the rectangle by the point and tells a procedural image of the
// move: 0, or kNotProcImage (the rectangle moved all the same).
int32 OffsetProcImageRect(Rect *r, int32 image, Point offset);

// The image sources of a template: a built-in image by number, the clip
// image (the image being pasted, with its own rectangle), an image resource
// of the main resource file.
enum : int32 { kTemplateImageBuiltIn = 0, kTemplateImageClip = 1, kTemplateImageResource = 2 };
// Makes the image of a template image source into *field (0 first): a
// built-in image is told the rectangle; the clip image takes one more
// reference and gives its rectangle; a resource image is loaded from the
// main resource file as the next resource id. 0, or the error (also
// reported as an unexpected one). An unknown kind is an assertion (0, no
// image).
MgErr MakeTemplateImage(int32 kind, int32 number, int32 *field, Rect *r);
// The clip image that kind 1 gives (set by pasting; 0 none) and its
// rectangle.
void SetTemplateClipImage(int32 field, const Rect *r);
