// The format controls, the format and precision dialog and a numeric
// control's display format.
#include "kxformatdlg.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <string>

#include "kxctrlneighbours.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgnumbers.h"
#include "mgtextedit.h"

namespace {

// Both tests rely on the order of the type constants: each family must stay one unbroken run
// between its two end values.
bool IsIntegerType(int32 t) { return t >= kNumI8 && t <= kNumU64; }
bool IsComplexType(int32 t) { return t >= kNumCF32 && t <= kNumCExt; }

// A scale's or numeric's stored format reaches the controls from a file:
// a code outside the known ranges is reported, never fatal.
void FailCode(int32 code) {
  (void)code;
  CtrlDataFault(__FILE__, __LINE__, "a format code outside the known ranges");
}

// The time fields as the preferences give them, both boxes set.
void TimeFromPrefs(FormatRecord *r, int32 base, const FormatTimePrefs &p) {
  // Reached for words that are not time words, so the time controls already hold usable choices if
  // the user switches to the time view. When both date bits are set, bit64 wins over bit256, the
  // same precedence the stored bits get.
  r->timeShown = r->dateShown = 1;
  r->fracDigits = 0;
  r->timeStyleItem = static_cast<int16>(base + kFmtTimeStyle + (p.bit8 ? 1 : 0));
  r->secondsItem = static_cast<int16>(base + kFmtSeconds + 1);
  r->dateStyleItem = static_cast<int16>(base + (p.bit64 ? kFmtDateA + 1 : p.bit256 ? kFmtDateA + 2 : kFmtDateA));
  r->dateSecondItem = static_cast<int16>(base + kFmtDateB + 2);
}

// The disabled states that follow the type and radix.
void RecomputeOff(FormatRecord *r, int32 base) {
  // Derives all three disabled flags from the type and radix, so it has to run again after either
  // changes. Radix applies only to integers, while digits and notation apply only while the radix
  // is 0.
  const bool integer = IsIntegerType(r->numType);
  r->radixOff = !integer;
  r->digitsOff = r->notationOff = integer && r->radix != 0;
  // Clearing these is lasting: going back to radix 0 enables the fields again but leaves digits at
  // 0 and the first notation, not the earlier choices.
  if (r->digitsOff) {
    r->digits = 0;
    r->notationItem = static_cast<int16>(base + kFmtNotation);
  }
}

std::string Str(int32 v) { return std::to_string(v); }
// Text with no leading number gives 0 before clamping. The clamp is done on the long, so a huge
// entry lands on a bound instead of being cut by the narrowing cast.
int32 ParseInt(const std::string &s, int32 lo, int32 hi) {
  const long v = std::strtol(s.c_str(), nullptr, 10);
  return static_cast<int32>(std::clamp<long>(v, lo, hi));
}

void SetCheck(DlgRec *d, int32 item, bool on) {
  if (DlgItem *it = d->Item(item)) it->value = on ? 1 : 0;
}
void Enable(DlgRec *d, int32 item, bool on) {
  if (DlgItem *it = d->Item(item)) it->enabled = on;
}
void Show(DlgRec *d, int32 item, bool on) {
  if (DlgItem *it = d->Item(item)) it->shown = on;
}
void SetText(DlgRec *d, int32 item, const std::string &s) {
  if (DlgItem *it = d->Item(item)) it->text = s;
}

int32 ViewOf(DlgRec *d, int32 base) {
  const DlgItem *it = d->Item(base + kFmtView);
  return it ? it->value : 0;
}

// Every control written from the record.
void WriteControls(DlgRec *d, const FormatRecord &r, int32 base) {
  SetText(d, base + kFmtDigits, Str(r.digits));
  // The record stores the dialog item number of the chosen button, base included, so comparing
  // each button with it leaves at most one of the group set.
  for (int32 i = 0; i < 4; ++i) SetCheck(d, base + kFmtNotation + i, r.notationItem == base + kFmtNotation + i);
  if (DlgItem *it = d->Item(base + kFmtRadix)) it->value = r.radix;
  Enable(d, base + kFmtDigits, !r.digitsOff);
  for (int32 i = 0; i < 4; ++i) Enable(d, base + kFmtNotation + i, !r.notationOff);
  Enable(d, base + kFmtRadix, !r.radixOff);
  SetCheck(d, base + kFmtTimeShown, r.timeShown);
  SetCheck(d, base + kFmtDateShown, r.dateShown);
  for (int32 i = 0; i < 2; ++i) {
    SetCheck(d, base + kFmtTimeStyle + i, r.timeStyleItem == base + kFmtTimeStyle + i);
    SetCheck(d, base + kFmtSeconds + i, r.secondsItem == base + kFmtSeconds + i);
    Enable(d, base + kFmtTimeStyle + i, r.timeShown);
    Enable(d, base + kFmtSeconds + i, r.timeShown);
  }
  // Fraction digits count only when the time is shown and the second of the two seconds buttons is
  // chosen; otherwise the field and its label are disabled.
  const bool frac = r.timeShown && r.secondsItem == base + kFmtSeconds + 1;
  Enable(d, base + kFmtFracLabel, frac);
  Enable(d, base + kFmtFrac, frac);
  SetText(d, base + kFmtFrac, Str(r.fracDigits));
  for (int32 i = 0; i < 3; ++i) {
    SetCheck(d, base + kFmtDateA + i, r.dateStyleItem == base + kFmtDateA + i);
    SetCheck(d, base + kFmtDateB + i, r.dateSecondItem == base + kFmtDateB + i);
    Enable(d, base + kFmtDateA + i, r.dateShown);
    Enable(d, base + kFmtDateB + i, r.dateShown);
  }
}

// Depends on the control numbering: the numeric controls run from kFmtDigits up to just before
// kFmtTimeShown, and the time controls from there to kFmtLast. A new control must be numbered
// inside the run of the view it belongs to.
void ShowView(DlgRec *d, int32 base, int32 view) {
  for (int32 i = kFmtDigits; i < kFmtTimeShown; ++i) Show(d, base + i, view == 0);
  for (int32 i = kFmtTimeShown; i <= kFmtLast; ++i) Show(d, base + i, view == 1);
}

char AxisLetter(int32 part) { return part == 18 ? 'X' : part == 19 ? 'Y' : 'Z'; }

std::string NumText(float64 v, int32 format) {
  char buf[80] = {};
  NumToText(&v, kNumF64, format, reinterpret_cast<CStr>(buf), sizeof buf);
  return buf;
}

// The graph scale dialog's fields that follow the view and the format.
void ScaleFields(DlgRec *d, FormatRecord *r, int32 view) {
  // With units present the label is left alone; otherwise it is built from the axis letter, for
  // example "dX" in the numeric view and "dX(H:MM:SS)" in the time view.
  if (!r->hasUnits) {
    const char a = AxisLetter(r->axisPart);
    SetText(d, 11, std::string("d") + a + (view ? "(H:MM:SS)" : ""));
  }
  // Both conditions matter, because the view and the code can disagree for a moment; anything but
  // a time word in the time view falls back to format 3 for both fields.
  if (view == 1 && FormatIsTimeCode(r->code)) {
    r->offsetFormat = static_cast<int16>(FormatCompleteTime(r->code, FormatTimePreferences()));
    r->multFormat = 202;
  } else {
    r->offsetFormat = r->multFormat = 3;
  }
}

// NAN stands for a missing item or text that does not parse, so callers must test the result
// before storing it.
float64 FieldValue(DlgRec *d, int32 item, int32 format) {
  const DlgItem *it = d->Item(item);
  float64 v = 0;
  if (!it || !TextToNum(reinterpret_cast<const uint8 *>(it->text.data()), static_cast<int32>(it->text.size()), kNumF64,
                        &v, format, 0, nullptr))
    return NAN;
  return v;
}

}  // namespace

// ---- The record and the codes ----

void FormatRecordFromCode(FormatRecord *r, int32 code, int32 numType, int32 base, const FormatTimePrefs &prefs) {
  // The numeric fields start at decimal, zero digits and the first notation. A time word matches
  // none of the ranges below and so keeps these defaults for the numeric view.
  r->code = static_cast<int16>(code);
  r->numType = static_cast<int16>(numType);
  r->radix = 0;
  r->digits = 0;
  r->notationItem = static_cast<int16>(base + kFmtNotation);
  if (code >= -64 && code <= 0) {
    r->digits = static_cast<int16>(-code);
  } else if (code >= 1 && code <= 63) {
    // This range is shifted by one because 0 already belongs to the first notation: word 4 means
    // the second notation with 3 digits, and FormatNumericCode adds the 1 back.
    r->notationItem = static_cast<int16>(base + kFmtNotation + 1), r->digits = static_cast<int16>(code - 1);
  } else if (code >= 64 && code <= 68) {
    // 64 and 65 both read as radix 0, and 66 to 68 as radix 1 to 3. FormatNumericCode writes 65
    // plus the radix, so 67 reads as 2 and is written as 67 again.
    r->radix = static_cast<int16>(std::max(code - 65, 0));
  } else if (code >= 100 && code <= 162) {
    r->notationItem = static_cast<int16>(base + kFmtNotation + 2), r->digits = static_cast<int16>(code - 100);
  } else if (code >= 200 && code <= 299) {
    r->notationItem = static_cast<int16>(base + kFmtNotation + 3), r->digits = static_cast<int16>(code - 200);
  } else if (!FormatIsTimeCode(code)) {
    FailCode(code);
  }
  // A radix on a type that is no integer reads as decimal.
  if (!IsIntegerType(numType)) r->radix = 0;
  // Must follow the radix correction above and precede the rebuilding of the code below, since it
  // may reset the digits and notation that go into that code.
  RecomputeOff(r, base);
  if (!FormatIsTimeCode(code)) {
    // An unknown word, or an integer word on a type that is no integer,
    // becomes the code the controls show, so that OK never hands it back.
    const bool known = (code >= -64 && code <= 63) || (code >= 64 && code <= 68 && IsIntegerType(numType)) ||
                       (code >= 100 && code <= 162) || (code >= 200 && code <= 299);
    // Word 80, for example, matches no range, leaves digits 0 and the first notation, and so
    // becomes 0. Word 67 on a type that is no integer also becomes 0.
    if (!known) r->code = static_cast<int16>(FormatNumericCode(*r, base));
    TimeFromPrefs(r, base, prefs);
    return;
  }
  // Above 512 the word is a set of bits, with the fraction digits in the lowest two. For example,
  // 1206 leaves 694, which is 0x2B6: two fraction digits, time shown, second seconds button, date
  // shown, first date style and third button of the second date group.
  const int32 x = code - 512;
  r->fracDigits = static_cast<int16>(x & 3);
  r->timeShown = (x & 0x4) ? 1 : 0;
  if (r->timeShown) {
    r->timeStyleItem = static_cast<int16>(base + kFmtTimeStyle + ((x & 0x8) ? 1 : 0));
    r->secondsItem = static_cast<int16>(base + kFmtSeconds + ((x & 0x10) ? 1 : 0));
  } else {
    // A hidden part takes its choices from the preferences and not from its own bits, so ticking
    // its box later starts from the user's usual style.
    r->timeStyleItem = static_cast<int16>(base + kFmtTimeStyle + (prefs.bit8 ? 1 : 0));
    r->secondsItem = static_cast<int16>(base + kFmtSeconds + 1);
  }
  r->dateShown = (x & 0x20) ? 1 : 0;
  if (r->dateShown) {
    // Bit 0x40 is tested first, so 0x100 has no effect when both are set. In the next group 0x200
    // counts only together with 0x80.
    r->dateStyleItem = static_cast<int16>(base + ((x & 0x40) ? kFmtDateA + 1 : kFmtDateA + ((x & 0x100) ? 2 : 0)));
    r->dateSecondItem = static_cast<int16>(base + ((x & 0x80) ? kFmtDateB + 1 + ((x & 0x200) ? 1 : 0) : kFmtDateB));
  } else {
    r->dateStyleItem =
        static_cast<int16>(base + (prefs.bit64 ? kFmtDateA + 1 : prefs.bit256 ? kFmtDateA + 2 : kFmtDateA));
    r->dateSecondItem = static_cast<int16>(base + kFmtDateB + 2);
  }
  // A stored time word that shows neither part opens with its date shown,
  // as the controls never leave both boxes clear.
  if (!r->timeShown && !r->dateShown) {
    r->dateShown = 1;
    // Rebuilt at once so the stored word agrees with the box just set; without this, accepting the
    // dialog untouched would return a word that shows nothing.
    r->code = static_cast<int16>(FormatTimeCode(*r, base));
  }
}

// The inverse of the numeric half of FormatRecordFromCode. A nonzero radix on an integer type
// overrides notation and digits. Clamping keeps a word inside its own range: 99 digits read from
// word 299 and moved to the second notation give 63, not 100, which would read as the third
// notation.
int32 FormatNumericCode(const FormatRecord &r, int32 base) {
  if (IsIntegerType(r.numType) && r.radix >= 1 && r.radix <= 3) return 65 + r.radix;
  const int32 n = r.notationItem - base - kFmtNotation;
  // The digits a stored word carried may exceed what another notation
  // holds: each notation keeps its own range.
  switch (n) {
    case 1: return std::clamp<int32>(r.digits, 0, 62) + 1;
    case 2: return std::clamp<int32>(r.digits, 0, 62) + 100;
    case 3: return std::clamp<int32>(r.digits, 0, 99) + 200;
    default: return -std::clamp<int32>(r.digits, 0, 64);
  }
}

// Style bits are written even for a part that is hidden, but FormatRecordFromCode ignores them
// then and uses the preferences. The third button of the second date group sets both 0x80 and
// 0x200, because the reader looks at 0x200 only under 0x80.
int32 FormatTimeCode(const FormatRecord &r, int32 base) {
  int32 code = 512 + std::clamp<int32>(r.fracDigits, 0, 3);
  if (r.timeShown) code += 0x4;
  if (r.timeStyleItem == base + kFmtTimeStyle + 1) code += 0x8;
  if (r.secondsItem == base + kFmtSeconds + 1) code += 0x10;
  if (r.dateShown) code += 0x20;
  if (r.dateStyleItem == base + kFmtDateA + 1) code += 0x40;
  if (r.dateStyleItem == base + kFmtDateA + 2) code += 0x100;
  if (r.dateSecondItem != base + kFmtDateB) code += 0x80;
  if (r.dateSecondItem == base + kFmtDateB + 2) code += 0x200;
  return code;
}

// Returns a word that shows both time and date, whatever the input showed. Only the style bits of
// parts already shown are kept; fraction digits and the seconds choice are replaced. With no
// preference bits, a word showing neither part gives 512 + 694 = 1206. Other words pass through
// unchanged.
int32 FormatCompleteTime(int32 code, const FormatTimePrefs &p) {
  if (!FormatIsTimeCode(code)) return code;
  const int32 x = code - 512;
  int32 out = 512 + 2 + 0x4 + 0x10 + 0x20 + 0x80 + 0x200;
  if (x & 0x4) out += x & 0x8;
  else if (p.bit8) out += 0x8;
  if (x & 0x20) out += x & 0x140;
  else out += (p.bit64 ? 0x40 : 0) + (p.bit256 ? 0x100 : 0);
  return out;
}

// ---- The controls ----

void FormatSample(DlgRec *dlg, int32 code, int32 numType, int32 item) {
  char buf[80] = {};
  // The sample value depends on the word first and the type second: a time word shows the fixed
  // date even for an integer type, and complex types share the pi sample with the real ones.
  if (FormatIsTimeCode(code)) {
    // 1995-02-18 00:28:38.536 universal time, in seconds from 1904.
    const float64 t = 2875912118.536;
    NumToText(&t, kNumF64, code, reinterpret_cast<CStr>(buf), sizeof buf);
  } else if (IsIntegerType(numType)) {
    const int16 v = 15;
    NumToText(&v, kNumI16, code, reinterpret_cast<CStr>(buf), sizeof buf);
  } else {
    const long double pi = 3.14159265358979323846264338327950288L;
    NumToText(&pi, kNumExt, code, reinterpret_cast<CStr>(buf), sizeof buf);
  }
  SetText(dlg, item, buf);
}

void FormatControlsInit(DlgRec *dlg, FormatRecord *rec, int32 code, int32 numType, int32 base) {
  // The record is filled first because the controls are written from it, and ScaleFields at the
  // end reads its code, which may have been replaced here.
  FormatRecordFromCode(rec, code, numType, base, FormatTimePreferences());
  WriteControls(dlg, *rec, base);
  const int32 view = FormatIsTimeCode(code) ? 1 : 0;
  if (DlgItem *it = dlg->Item(base + kFmtView)) {
    it->value = view;
    // Complex types cannot leave the view they open in, as the view selector is disabled for them.
    it->enabled = !IsComplexType(numType);
  }
  ShowView(dlg, base, view);
  FormatSample(dlg, code, numType, base + kFmtSample);
  // A base of 0 means the plain format dialog, where items 8 and 11 are not the scale dialog's
  // fields and must not be touched.
  if (base) ScaleFields(dlg, rec, view);
}

// Each hit changes the record only, then the shared tail rewrites the controls, recomputes the
// code for the current view and redraws the sample. An item that is absent or not a format control
// returns early and leaves the code as it was.
void FormatItemHit(DlgRec *dlg, FormatRecord *rec, int32 item, int32 base) {
  const int32 rel = item - base;
  const DlgItem *it = dlg->Item(item);
  if (!it) return;
  FormatRecord &r = *rec;
  switch (rel) {
    case kFmtView: {
      const int32 view = it->value ? 1 : 0;
      if (base) {
        // The offset field keeps one value per view.
        const float64 shown = FieldValue(dlg, 8, r.offsetFormat);
        float64 &old = view ? r.numOffset : r.timeOffset;
        if (std::isfinite(shown)) old = shown;
      }
      ShowView(dlg, base, view);
      dlg->focusItem = view ? base + kFmtFrac : (r.digitsOff ? base + kFmtRadix : base + kFmtDigits);
      break;
    }
    case kFmtDigits:
      // The clamped number is written back to the field below, so typing 50 turns into 34. Stored
      // words may carry more digits than can be typed here.
      r.digits = static_cast<int16>(ParseInt(it->text, 0, 34));
      break;
    case kFmtNotation: case kFmtNotation + 1: case kFmtNotation + 2: case kFmtNotation + 3:
      r.notationItem = static_cast<int16>(item);
      break;
    case kFmtRadix:
      r.radix = static_cast<int16>(std::clamp(it->value, 0, 3));
      RecomputeOff(&r, base);
      break;
    case kFmtTimeShown:
      r.timeShown = it->value ? 1 : 0;
      // Clearing the last set box sets the other one, which keeps at least one part shown.
      if (!r.timeShown && !r.dateShown) r.dateShown = 1;
      break;
    case kFmtDateShown:
      r.dateShown = it->value ? 1 : 0;
      if (!r.dateShown && !r.timeShown) r.timeShown = 1;
      break;
    case kFmtTimeStyle: case kFmtTimeStyle + 1:
      r.timeStyleItem = static_cast<int16>(item);
      break;
    case kFmtSeconds: case kFmtSeconds + 1:
      r.secondsItem = static_cast<int16>(item);
      if (rel == kFmtSeconds + 1) dlg->focusItem = base + kFmtFrac;
      break;
    case kFmtFrac:
      r.fracDigits = static_cast<int16>(ParseInt(it->text, 0, 3));
      break;
    case kFmtDateA: case kFmtDateA + 1: case kFmtDateA + 2:
      r.dateStyleItem = static_cast<int16>(item);
      break;
    case kFmtDateB: case kFmtDateB + 1: case kFmtDateB + 2:
      r.dateSecondItem = static_cast<int16>(item);
      break;
    default:
      return;
  }
  // All controls are rewritten, not just the one hit, since one choice can enable, disable or
  // reset others.
  WriteControls(dlg, r, base);
  const int32 view = ViewOf(dlg, base);
  r.code = static_cast<int16>(view ? FormatTimeCode(r, base) : FormatNumericCode(r, base));
  FormatSample(dlg, r.code, r.numType, base + kFmtSample);
  if (base) {
    ScaleFields(dlg, &r, view);
    // Done last, as it needs the offsetFormat that ScaleFields has just chosen for the new view.
    if (rel == kFmtView) SetText(dlg, 8, NumText(view ? r.timeOffset : r.numOffset, r.offsetFormat));
  }
}

// ---- The format and precision dialog ----

namespace {

// Items 1 and 2 set the result and leave the record alone. The base of 0 makes the other item
// numbers equal to the control offsets.
void FormatCallback(DlgRec *dlg, int32 item, void *data) {
  if (item == 1 || item == 2) {
    dlg->result = item;
    return;
  }
  FormatItemHit(dlg, static_cast<FormatRecord *>(data), item, 0);
}

}  // namespace

// Returns 1 only when item 1 ends the dialog. Edits go to a local record, so on cancel, a null
// pointer or a failed load the caller's word stays unchanged.
int32 FormatDialog(int16 *formatInOut, int32 numType) {
  if (!formatInOut) return 0;
  DlgRec dlg;
  if (!DlgLoad(kFormatDialogId, &dlg)) {
    DBAssert(__FILE__, __LINE__, "the format dialog cannot be loaded");
    return 0;
  }
  FormatRecord rec;
  FormatControlsInit(&dlg, &rec, *formatInOut, numType, 0);
  dlg.defaultItem = 1;
  if (DlgBoxLoop(&dlg, 2, FormatCallback, &rec) != 1) return 0;
  *formatInOut = rec.code;
  return 1;
}

// ---- A numeric control's format ----

namespace {

constexpr int32 kPartNumText = 10;

// Both bits are required; a word showing only one part fits on a single line.
bool TimeAndDate(int32 format) {
  return FormatIsTimeCode(format) && ((format - 512) & 0x4) && ((format - 512) & 0x20);
}

void InvalWhole(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

}  // namespace

// Swaps the low four mode bits for 2 with a time word or 0 otherwise and keeps the higher bits.
// The backup comes before the change, and if it fails the mode stays untouched. No text object, or
// one without a text record, counts as success.
MgErr NumTextPartMode(OHeap heap, int32 textObject, int32 format) {
  TRec te = textObject ? kx::panel::TextRecOf(heap, textObject) : nullptr;
  if (!te) return mgNoErr;
  if (MgErr err = kx::UndoBackupObj(heap, textObject)) return err;
  int32 mode = TGetMode(te) & ~0xF;
  if (FormatIsTimeCode(format)) mode |= 2;
  TSetMode(te, mode, 0);
  return mgNoErr;
}

MgErr NumFitTextPart(OHeap heap, int32 numeric) {
  if (!kx::ObjBodyFits(heap, numeric, static_cast<int32>(sizeof(NumericRec)))) return mgArgErr;
  const int32 format = kx::ObjRec<NumericRec>(heap, numeric)->format;
  const int32 part = ObjFindPart(heap, numeric, kPartNumText, 0);
  TRec te = part ? kx::panel::TextRecOf(heap, part) : nullptr;
  if (!te) return mgNoErr;
  // A word with both time and date needs a second line.
  const int32 lines = TimeAndDate(format) ? 2 : 1;
  Rect outer{}, doc{};
  TGetRect(te, &outer, &doc);
  Rect b = kx::PartHdr(heap, part)->bounds;
  // The space the part has beyond its text rectangle is kept across the resize. With a part 20
  // high, text 16 high and lines of 12, the margin is 4 and two lines give a height of 4 + 24 =
  // 28.
  const int32 margin = (b.bottom - b.top) - (outer.bottom - outer.top);
  int16 ascent = 0, descent = 0, leading = 0;
  TGetFontMetrics(TGetFont(te), &ascent, &descent, &leading);
  // The floor of 1 keeps the part from collapsing when the font reports no height.
  const int32 line = std::max(1, ascent + descent + leading);
  // Invalidated here with the old bounds and again at the end with the new ones, so that both
  // areas are redrawn when the control grows or shrinks.
  InvalWhole(heap, numeric);
  b.bottom = static_cast<int16>(b.top + margin + lines * line);
  // A class without a set-bounds method gets the rectangle written straight into its header.
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, part), kMsgSetBounds)) ObjSendSetBounds(heap, part, &b, 0);
  else kx::PartHdr(heap, part)->bounds = b;
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, numeric), kMsgSetBounds)) ObjSendSetBounds(heap, numeric, nullptr, 0);
  if (MgErr err = NumTextPartMode(heap, part, format)) return err;
  InvalWhole(heap, numeric);
  return mgNoErr;
}

MgErr NumSetFormat(OHeap heap, int32 numeric, int32 format) {
  // The size check must precede any access to the body as a NumericRec.
  if (!kx::ObjBodyFits(heap, numeric, static_cast<int32>(sizeof(NumericRec)))) return mgArgErr;
  // An unchanged format returns before the backup, so it adds no undo record and no redraw.
  if (kx::ObjRec<NumericRec>(heap, numeric)->format == format) return mgNoErr;
  if (MgErr err = kx::UndoBackupObj(heap, numeric)) return err;
  // Stored before the fitting call, which reads the format from the record to choose the line
  // count and text mode. If that call fails, the new format remains stored.
  kx::ObjRec<NumericRec>(heap, numeric)->format = static_cast<int16>(format);
  return NumFitTextPart(heap, numeric);
}

// A time word is widened to show both time and date, so the control ends up with two lines; a
// numeric word is stored as given.
MgErr NumSetFormatWithPrefs(OHeap heap, int32 numeric, int32 code) {
  return NumSetFormat(heap, numeric, FormatCompleteTime(code, FormatTimePreferences()));
}
