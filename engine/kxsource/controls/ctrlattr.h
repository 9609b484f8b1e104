// The attribute groups of the control classes beyond the sizes and formats
// that the dispatch handles itself: the shared colour and visibility
// helpers and the groups' own attributes. Each routine takes the index
// relative to its group and returns the result bits of a write (a read
// 0 or 0x10).
#pragma once

#include "kxctrlop.h"

namespace ctrlattr {

int32 Clamp(int32 v, int32 lo, int32 hi);
void Inval(OHeap heap, int32 obj);
bool Live(OHeap heap, int32 obj);

// Text colours of a text part's record (r 0 both, 1 text, 2 background).
int32 AttrGetTextColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec);
int32 AttrSetTextColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec);
// The two colours of a decoration part (r as above).
int32 AttrGetPartColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec);
int32 AttrSetPartColors(OHeap heap, int32 obj, int32 part, int32 r, DDOAttrCallRec *rec);
// Shows or hides every part of the id; 0x30080 when anything changed.
int32 AttrSetPartVisible(OHeap heap, int32 obj, int32 partID, bool show);
// The text colours of the control's part of this id, read or written.
int32 TextColors(OHeap heap, int32 obj, int32 partID, int32 r, DDOAttrCallRec *rec);

int32 BoolAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);        // 3, 4
int32 StringAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);      // 3 to 8
int32 RingItemStrings(OHeap heap, int32 obj, DDOAttrCallRec *rec);              // ring 12
int32 SlideAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);       // 3 to 18
int32 MoreSlideAttr(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);       // 0, 1
int32 ArrayAttr(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);           // 0 to 5
int32 RampAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);        // 9 to 26
int32 PictAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec);        // 3, 4

// The ring's item data in the VI's data space: {int32 count, one flag word
// per item}; null without data.
UHandle RingGetItemData(OHeap heap, int32 ring);

}  // namespace ctrlattr
