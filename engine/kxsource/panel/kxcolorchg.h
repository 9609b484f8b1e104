// Colour changes: the SetColor methods of decorations (which store the
// colours) and of controls (which keep the colours of related parts in
// step by forwarding SetColor to them).
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// SetColor mask bits.
enum : int32 {
  kSetFirst = 0x100, kSetSecond = 0x200, kSetBoth = 0x300, kSetReevaluate = 0x10000, kSetNoteTransparent = 0x40000
};

// Sends SetColor to the first part of the object with that id and order (any
// order when order < 0); its result, 0 when there is no such part.
int32 SendPartSetColor(OHeap heap, int32 obj, int32 partId, int32 order, int32 first, int32 second, int32 mask);
// The colours of one image of a BigMultiCosmetic (and of the decoration
// when it is the current one); 0x100 when a colour changed. No
// invalidation.
int32 BigCosmSetImageColors(OHeap heap, int32 obj, int32 first, int32 second, int32 mask, int32 image);
// The SetColor methods of the decoration and control classes.
void RegisterColorChangeMethods();
