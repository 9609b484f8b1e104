/* Text-edit records: one editable or display-only text with its styles and
   its place on a window, reached through a DS handle. All positions in the
   text are byte offsets.

   The record's head is followed by runCount style runs. The line layout is
   an AZ handle: a header (TELayoutHeader) and one TELine per line; it is
   brought up to date lazily by every operation that needs lines, and
   recomputed incrementally around the last change. */
#ifndef MGTEXTEDIT_H
#define MGTEXTEDIT_H

#include "mgcolor.h"
#include "mgfont.h"
#include "mgrsrc.h"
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

typedef struct {
  int32 lineCount;
  int32 flags;        /* 0x01: recompute everything */
  int32 changeStart;  /* -1: everything */
  int32 changeLength; /* length of the changed range in the new text */
  int32 lengthChange;
  int16 caretColumn;  /* 0x7FFF: not computed */
  int16 movingEnd;    /* 1: the start moves, 0: the end moves */
} TELayoutHeader;

typedef struct {
  int32 start;
  int16 ascent;
  int16 height;
  int16 width;
  int16 visibleWidth; /* without the blanks at the line's end */
} TELine;

/* Mode word. */
enum {
  kTEKindMask = 0x000F,
  kTEKindSingle = 0,
  kTEKindWrapChar = 1,
  kTEKindBreaks = 2,
  kTEKindFit = 3,
  kTEKindWrapWord = 4,
  kTEKindBoxLine = 8,
  kTEJustMask = 0x0030,
  kTEJustRight = 0x0010,
  kTEJustCentre = 0x0020,
  kTEEditMask = 0x0F00,
  kTEVScroll = 0x1000,
  kTEHScroll = 0x2000,
  kTEOwnerDraws = 0x4000,
  kTEKeepHilite = 0x8000,
  kTESmallBars = 0x10000,
  kTEPassword = 0x20000,
  kTEHex = 0x40000
};

/* State bits. */
enum {
  kTENoRoom = 0x0020,
  kTEHexHalf = 0x0040,
  kTESuspended = 0x0080,
  kTEActive = 0x0100,
  kTEAnchorAffinity = 0x0200,
  kTEMovingAffinity = 0x0400,
  kTEHiliteDrawn = 0x0800,
  kTEWordMode = 0x1000,
  kTEScaled = 0x4000,
  kTESharedText = 0x8000
};

/* Creation and copies. */
TRec TNew(const Rect *rect, int32 mode, const uInt8 *text, int32 len, FontID font, TEColor colour,
          TEColor background);
void TDispose(TRec te);
TRec TDuplicate(TRec te, int32 shareText);
/* A copy for drawing at the scale from `from` to `to` (state 0x4000). */
TRec TScaleText(TRec te, const Rect *from, const Rect *to);
void TShareText(TRec te, TRec source);
void TSwapText(TRec a, TRec b);

/* Text, mode, colours and runs. */
LStrHandle TGetText(TRec te);
MgErr TReplaceText(TRec te, const uInt8 *text, int32 len);
/* Inserts the formatted text (the formatter of mgprintf.h) at the
   selection; the count, 0 when no temporary block can be had. */
int32 TPrintf(TRec te, ConstCStr format, ...);
MgErr TSetTextBytes(TRec te, const uInt8 *text, int32 len);
int32 TIsBlank(TRec te);
int32 TGetMode(TRec te);
void TSetMode(TRec te, int32 mode, int32 redraw);
void TGetColors(TRec te, TEColor *text, TEColor *background);
void TSetColors(TRec te, const TEColor *text, const TEColor *background, int32 redraw);
FontID TGetFont(TRec te);
void TSetFont(TRec te, FontID sample, int32 flags, int32 redraw);
int32 TGetRunCount(TRec te);
void TGetRunInfo(TRec te, int32 index, FontID *font, TEColor *colour, int32 *start, int32 *end);

/* Geometry and layout. */
void TSetRect(TRec te, const Rect *outer);
void TGetRect(TRec te, Rect *outer, Rect *doc);
void TGetRects32(TRec te, Rect *outer, Rect32 *doc);
void TOffsetRect(TRec te, Point delta);
void TRecalc(TRec te);
int32 TNLines(TRec te);
int32 TGetLineStart(TRec te, int32 line);
void TOffsetToPoint(TRec te, int32 offset, int32 afterChar, Point *pt);
int32 TPointToOffset(TRec te, Point pt);
/* The scroll-bar sizes the record uses: 8 with small bars, else the
   system's. */
void TBarSizes(TRec te, int32 *vBarWidth, int32 *hBarHeight);

/* Drawing through the current port's drawing procedures. TDraw draws the
   record, and its highlight when it is marked drawn; TBox draws a text in a
   rectangle without a record; with withShadow, TBoxShadowed first draws the
   text one pixel right and down in the shadow colour. The managers' start
   (and the text manager's) installs the host drawing of both
   (TXInstallTextDrawing). */
int32 TDraw(void *textRecord);
int32 TBox(const Rect *rect, int32 mode, const uInt8 *text, int32 len, int32 font, DColor colour, DColor background,
           DColor bwText, DColor bwBackground);
void TBoxShadowed(const Rect *rect, int32 mode, const uInt8 *text, int32 len, FontID font, DColor colour,
                  DColor background, DColor bwText, DColor bwBackground, DColor shadow, int32 withShadow);
void TXInstallTextDrawing(void);

/* Saved form. */
MgErr TSave(ResFileRefNum rfn, TRec te, int32 id, int32 withText);
MgErr TLoad(ResFileRefNum rfn, LStrHandle text, int32 id, TRec *out, int32 convert);
/* Reads a 'TRec' (old = 0) or 'TREC' (old = 1) resource's bytes; fonts are
   translated through the font map already loaded. Refuses malformed data
   with mCorruptErr, allocating nothing. */
MgErr TLoadBytes(const uInt8 *data, int32 size, int32 old, LStrHandle text, int32 convert, TRec *out);

/* Editing. */
int32 TKey(TRec te, int32 vkCode, int32 character, int32 modifiers, int32 redraw);
void TInsert(TRec te, const uInt8 *bytes, int32 len);
int32 TGetSelection(TRec te, int32 *start, int32 *end);
void TSelectText(TRec te, int32 start, int32 end);
void TSelectLine(TRec te, int32 line, int32 *start, int32 *end);
void TCut(TRec te, TRec clip, int32 redraw);
void TCopy(TRec te, TRec clip);
void TPaste(TRec clip, TRec target, int32 redraw);
int32 TWordAt(TRec te, int32 offset, int32 *start, int32 *end, int16 *nearEnd);

/* The two key codes of multi-byte characters (the others are the window
   manager's key codes). */
enum { vk2ByteChar = 28, vk4ByteChar = 29 };

/* The text manager's start and stop: the caret, its blink occurrence and
   the fonts. */
MgErr TXInitText(void);
void TXFinishText(void);

/* Activation and the caret. */
void TActivate(TRec te, int32 redraw);
void TDeactivate(TRec te, int32 redraw);
int32 TIsActive(TRec te);
void TSuspend(TRec te);
void TResume(TRec te);
int32 TIdle(TRec te, Point pt);
/* The record that owns the caret, and whether its blink is armed. */
TRec TCaretOwner(void);
int32 TCaretBlinking(void);

/* Scrolling. */
int32 TScroll(TRec te, int32 code);
int32 TScrollToLine(TRec te, int32 line, int32 how, int32 redraw);
int32 TGetTopLine(TRec te, int32 *line);
int32 TMakePosVisible(TRec te, int32 offset, int32 redraw);

/* Mouse tracking in the current window port. TTrack handles a mouse-down at
   pt and, when a selection drag starts, follows it to the mouse-up: 0 the
   point is not in the record, 1 or 2 its vertical or horizontal scroll bar
   was tracked, 3 a selection was made, 4 the record does not take the mouse.
   clickFlags: 0x02 extends the selection, 0x80 a double click selects a
   word, 0x100 selects everything. TTrackStep is the mouse-down alone (5: a
   drag may follow); a caller with its own tracking loop passes each event
   to TTrackSelection, which extends the selection to the event's point and
   scrolls when the point is outside the view. */
struct WEvent;
int32 TTrack(TRec te, Point pt, int32 clickFlags);
int32 TTrackStep(TRec te, Point pt, int32 clickFlags);
void TTrackSelection(TRec te, int32 ignored, const struct WEvent *event);

/* The insertion caret shown while something is dragged over a record. */
void TStartDropCaret(TRec te, Point pt, struct WindRec **window);
void TMoveDropCaret(TRec te, Point pt);
int32 TGetDropCaretPos(void);
void TEndDropCaret(void);

/* Debug listings of a record: its head, its style runs, its layout lines. */
void TDumpText(TRec te);
void TDumpRuns(TRec te);
void TDumpLayout(TRec te);


#ifdef __cplusplus
}
static_assert(sizeof(TRecord) == 72, "text-edit record head");
static_assert(sizeof(TERun) == 12, "style run");
static_assert(sizeof(TELayoutHeader) == 24, "layout header");
static_assert(sizeof(TELine) == 12, "layout line");
#endif

#endif
