// The process's one list of tags: installed from outside, tested against a
// string or a tag control's text, and presented to a tag's text part
// through its item procedure.
//
// The list is one AZ handle for the engine's life, packed without padding:
// int32 count n, then n entries of 5 bytes {text handle (a long string),
// marker byte}. One engine mutex guards it; every routine below that reads
// or changes it holds the mutex.
#pragma once

#include "mgobjheap.h"
#include "mgtypes.h"

// Start-up: the mutex and an empty list (count 0, room for one entry).
// 0, or 2 when memory is short (then every test answers 0 until an install
// succeeds).
MgErr TagListInit();
// Shut-down: the list with its texts and the mutex are disposed.
void TagListExit();

extern "C" {
// Replaces the list by a copy of `list` (the format above; null for no
// tags). 0; 1 when the list or one of its text handles is not valid (the
// installed list is kept); 2 when memory runs out (the list is emptied, its
// handle kept). The tag controls are invalidated on the user-interface
// thread afterwards.
MgErr InstallTagList(UHandle list);
// 1 when the long string's text equals one of the tags ignoring case
// (lengths first), else 0; 0 for a null text.
int32 StringInTagList(LStrHandle text);
// 1 when the tag control's text (of textPart, or of its part 11 when
// textPart is 0) is not blank and is in the list, else 0.
int32 IsValidTag(OHeap heap, int32 obj, int32 textPart);
// The item procedure of a tag's text part (the selection label's accessor):
// index < 0 the count; 0 <= index < count the tag's length with its bytes
// and flags (0x21 for a marked entry) stored; else 0 with both outputs
// cleared. A null list gives 0.
int32 TagListItemProc(OHeap heap, int32 owner, int32 list, const uInt8 **text, int32 *flags, int32 index);
}

// The same tests over bytes: a text in the list; a non-blank text in it.
Bool32 TagTextInList(const uInt8 *text, int32 length);
Bool32 IsValidTagText(const uInt8 *text, int32 length);
// The words a Tag record keeps: the list's handle and the item procedure.
int32 TagListWord();
int32 TagItemProcWord();
// Invalidates every tag control of every panel or diagram heap with a
// window (a tag inside an array invalidates the array, any other its list
// button and text part). On the user-interface thread.
void InvalTagControls();
// The number of invalidations posted and not run yet (0 or 1).
int32 TagInvalPending();
