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
// grow the image is released and the field cleared. A stored word the saver
// cannot have written (no resource id, or not the next one) fails with
// mCorruptErr, the field as stored.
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
