/* Text-edit records: one editable or display-only text with its styles and
   its place on a window, reached through a DS handle.

   Stand-in: only the record's fixed head and TInsert exist so far, enough
   for formatted printing into a record; the text platform completes this
   header (creation, layout, drawing, styles). */
#ifndef MGTEXTEDIT_H
#define MGTEXTEDIT_H

#include "mgtypes.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef int32 TEFontID;
typedef uint32 TEColor;

/* A style: from `offset` on, text in `font` and `colour`. */
typedef struct {
  int32 offset;
  TEFontID font;
  TEColor colour;
} TERun;

/* The record's head; `runCount` style runs follow `current`. */
typedef struct {
  uint32 state;
  uint32 mode;
  LStrHandle text;  /* AZ handle of the text */
  Rect view;
  Rect32 doc;
  UHandle layout;
  TEColor background;
  int32 selStart;
  int32 selEnd;
  int16 owner1;
  int16 owner2;
  int32 runCount;
  TERun current;
} TRecord, *TRecordPtr, **TRec;

/* Inserts len bytes at the selection, replacing a non-empty selection; the
   selection becomes an insertion point after the new text. Memory failures
   leave the text unchanged. */
void TInsert(TRec te, const uInt8 *bytes, int32 len);

#ifdef __cplusplus
}
static_assert(sizeof(TRecord) == 72, "text-edit record head");
#endif

#endif
