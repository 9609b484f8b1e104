// The format and precision dialog (1400) and the graph scale dialog
// (6304): the format controls they share, kept in a FormatRecord and
// turned into a display format code, and the routines that give a numeric
// control a new display format and fit its text part to one or two lines.
//
// Format control items count from a base: 0 in the format dialog, 11 in
// the graph scale dialog. base + 3 the view ring (0 numeric, 1 time);
// base + 4 the sample; base + 5 the digits; base + 6 to 9 the notations;
// base + 10 the radix ring; base + 13 time shown; base + 14, 15 the time
// style; base + 16, 17 without or with seconds; base + 18 the fractional
// digits' label and base + 19 the digits; base + 20 date shown; base + 21
// to 23 and base + 24 to 26 the two date choices.
#pragma once

#include "kxformatcode.h"
#include "kxkeynav.h"
#include "mgobjheap.h"
#include "mgtypes.h"

struct FormatRecord {
  int16 code = 0;
  int32 axisPart = 0;  // graph scale dialog: 18, 19 or 68
  int16 hasUnits = 0;
  float64 timeOffset = 0, numOffset = 0;
  uInt8 timeShown = 0, dateShown = 0;
  int16 timeStyleItem = 0, secondsItem = 0, fracDigits = 0;
  int16 dateStyleItem = 0, dateSecondItem = 0;
  int16 numType = 0;
  int16 digits = 0, radix = 0, notationItem = 0;
  uInt8 digitsOff = 0, radixOff = 0, notationOff = 0;
  // Graph scale dialog: the display formats of the offset and multiplier
  // fields, following the format being edited.
  int16 offsetFormat = 3, multFormat = 3;
};

enum : int32 {
  kFormatDialogId = 1400, kScaleDialogId = 6304, kScaleDialogTitles = 11112,
  kFmtView = 3, kFmtSample = 4, kFmtDigits = 5, kFmtNotation = 6, kFmtRadix = 10, kFmtTimeShown = 13,
  kFmtTimeStyle = 14, kFmtSeconds = 16, kFmtFracLabel = 18, kFmtFrac = 19, kFmtDateShown = 20, kFmtDateA = 21,
  kFmtDateB = 24, kFmtLast = 28
};

// The record from a code (the data model's mapping; the preferences give
// the time fields a numeric code or a hidden part of a time code leaves
// open). A code outside the known ranges is a consistency failure and
// reads as notation base + 6 with 0 digits.
void FormatRecordFromCode(FormatRecord *rec, int32 code, int32 numType, int32 base, const FormatTimePrefs &prefs);
// The code of the numeric view and of the time view.
int32 FormatNumericCode(const FormatRecord &rec, int32 base);
int32 FormatTimeCode(const FormatRecord &rec, int32 base);
// Whether a code is shown in the time view (absolute time, 512 to 1536).
inline bool FormatIsTimeCode(int32 code) { return code >= 512 && code <= 1536; }

// The shared controls of a dialog: filled from the code, an item hit, the
// sample written into `item`.
void FormatControlsInit(DlgRec *dlg, FormatRecord *rec, int32 code, int32 numType, int32 base);
void FormatItemHit(DlgRec *dlg, FormatRecord *rec, int32 item, int32 base);
void FormatSample(DlgRec *dlg, int32 code, int32 numType, int32 item);

// Runs dialog 1400 for an int16 format code and a NumType: 1 with the new
// code stored when confirmed, 0 when cancelled.
int32 FormatDialog(int16 *formatInOut, int32 numType);

// Runs dialog 6304 for an x, y or z scale of a Graph/Chart: 0x20280 when
// the scale changed, 0x100 when a grid colour changed, 0x10000 after the
// graph was updated, 16 when the dialog cannot be loaded or memory runs
// short.
int32 GraphScaleDialog(OHeap heap, int32 scale);
// The grid mode of an axis (0 none, 1 major, 2 with minor ticks) from its
// colour and minor flag, and the colour a mode change leaves.
int32 GridModeOf(uInt32 colour, Bool32 minor);
uInt32 GridColourForMode(int32 mode, uInt32 colour);

// A numeric control's display format: a different one is stored after an
// undo backup and the text part fitted. 0 or the backup's error.
MgErr NumSetFormat(OHeap heap, int32 numeric, int32 format);
// Sizes the text part (part 10) for two lines when the format is an
// absolute time showing both time and date, else one.
MgErr NumFitTextPart(OHeap heap, int32 numeric);
// The text mode of a text object for a format: the low four bits cleared,
// mode 2 for an absolute time. 0 or the backup's error.
MgErr NumTextPartMode(OHeap heap, int32 textObject, int32 format);
// An absolute time code completed from the preferences, then NumSetFormat.
MgErr NumSetFormatWithPrefs(OHeap heap, int32 numeric, int32 code);
// The completion alone.
int32 FormatCompleteTime(int32 code, const FormatTimePrefs &prefs);
