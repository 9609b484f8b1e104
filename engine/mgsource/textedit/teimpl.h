// Internals shared by the text-edit files: access to the record, its runs,
// its text and its layout.
#pragma once

#include "mgdebug.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace kx {

constexpr int32 kHeadSize = static_cast<int32>(sizeof(TRecord));
constexpr int32 kRunSize = static_cast<int32>(sizeof(TERun));
constexpr int16 kNoColumn = 0x7FFF;

inline TRecordPtr R(TRec te) { return *te; }
inline TERun *Runs(TRec te) { return &(*te)->current + 1; }
inline int32 TextLen(TRec te) { return (*te)->text && *(*te)->text ? (**(*te)->text).cnt : 0; }
inline uInt8 *TextBytes(TRec te) { return (**(*te)->text).str; }
inline int32 Kind(TRec te) {
  const int32 k = static_cast<int32>((*te)->mode & kTEKindMask);
  return k <= kTEKindWrapWord ? k : kTEKindSingle;
}
inline int32 EditMode(TRec te) { return static_cast<int32>(((*te)->mode & kTEEditMask) >> 8); }
inline bool IsLineBreak(uInt8 c) { return c == '\r' || c == '\n'; }
inline bool IsBlank(uInt8 c) { return c == ' ' || c == '\t'; }

// Layout access; null when there is none.
inline TELayoutHeader *Layout(TRec te) {
  return (*te)->layout ? reinterpret_cast<TELayoutHeader *>(*(*te)->layout) : nullptr;
}
inline TELine *Lines(TRec te) { return reinterpret_cast<TELine *>(Layout(te) + 1); }
// The summed height of lines [0, count): the top of line `count` below the
// document's top. The lines are read through one pointer, so the loop runs
// at memory speed over long layouts.
inline int32 LinesHeight(TRec te, int32 count) {
  const TELine *lines = Lines(te);
  int32 top = 0;
  for (int32 i = 0; i < count; ++i) top += lines[i].height;
  return top;
}

// Resizes the record for n runs.
MgErr SetRunCount(TRec te, int32 n);
// Records a change of the text in the layout: [start, start + newLength)
// replaced an old range, the text grew by `delta`.
void NoteChange(TRec te, int32 start, int32 newLength, int32 delta);
void MarkRecalc(TRec te);
// Brings the layout up to date; false when it cannot be made.
bool UpdateLayout(TRec te);
void ForgetColumn(TRec te);
// The line that holds an offset; with `affinity` clear a position at the
// start of a wrapped line belongs to the line above.
int32 LineOf(TRec te, int32 offset, bool affinity);
// Width of [a, b) of a line's text as displayed, line breaks excluded.
int32 RangeWidth(TRec te, int32 a, int32 b);
// The horizontal shift of a line for the justification.
int32 JustShift(TRec te, int32 line);
int32 LineEnd(TRec te, int32 line);
// The font and colour of the run that holds an offset.
int32 RunIndexAt(TRec te, int32 offset);
void ApplyOuterRect(TRec te, const Rect *outer);
// Draws the record when drawing is possible (a window port is current).
void Redraw(TRec te);
// The caret blink restart and stop of the caret's owner.
void RestartBlink(int32 delayMs);
void StopBlink(bool erase);
// Makes the record the caret's owner in the current window (taking the caret
// from another owner).
void InstallCaret(TRec te);
// A record going away takes its drop caret (erased) and its tracking state
// with it.
void ForgetTracking(TRec te);
// The style-run helpers of editing.
void NormaliseRuns(TRec te);
void StyleFollowsSelection(TRec te);
Point PointOf(TRec te, int32 offset, bool affinity, bool afterChar);
int32 OffsetAt(TRec te, Point pt, bool *affinity);
void TBarSizesOf(TRec te, int32 *v, int32 *h);
void ApplyScroll(TRec te, int32 dv, int32 dh, bool draw);

}  // namespace kx
