// Editing a text-edit record: keys, inserting and deleting bytes, the
// selection, the font, style and colour of the selection, and moving text
// between records with cut, copy and paste. Style runs stay normalised.
#include <algorithm>
#include <cstring>
#include <vector>

#include <cstdarg>

#include "mgerrors.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgstring.h"
#include "printfcore.h"
#include "teimpl.h"
#include "winput.h"
#include "wservices.h"

namespace kx {
namespace {

const char kHex[] = "0123456789ABCDEF";

// Checks both the handle and the block it points to. Entry points return at once on false, before
// R(te) reads through the handle.
bool ValidRec(TRec te) {
  if (te && *te) return true;
  DBAssert(__FILE__, __LINE__, "a text record is given");
  return false;
}

// Fonts are compared by TFontCompare and not by ID, since runs hold references made separately
// with TModifyFont.
bool SameStyle(const TERun &a, const TERun &b) {
  return a.colour == b.colour && TFontCompare(a.font, b.font, 0x8D) == 0;
}

// Without a layout there is nowhere to store the moving end: this then answers that the end moves,
// and SetMovingStart does nothing.
bool MovingStart(TRec te) { return Layout(te) && Layout(te)->movingEnd == 1; }
void SetMovingStart(TRec te, bool start) {
  if (Layout(te)) Layout(te)->movingEnd = start ? 1 : 0;
}
void SetAffinity(TRec te, bool on) {
  if (on)
    R(te)->state |= kTEAnchorAffinity | kTEMovingAffinity;
  else
    R(te)->state &= ~static_cast<uInt32>(kTEAnchorAffinity | kTEMovingAffinity);
}

void DeleteSelection(TRec te) {
  const int32 len = TextLen(te);
  const int32 s = std::max(R(te)->selStart, 0), e = std::min(R(te)->selEnd, len);
  if (e > s) {
    uInt8 *p = TextBytes(te);
    // The tail moves down before the handle shrinks; shrinking first could cut off bytes still to
    // be moved.
    std::memmove(p + s, p + e, static_cast<size_t>(len - e));
    (**R(te)->text).cnt = len - (e - s);
    AZSetHandleSize(reinterpret_cast<UHandle>(R(te)->text), 4 + len - (e - s));
    NoteChange(te, s, 0, -(e - s));
    for (int32 i = 0; i < R(te)->runCount; ++i) {
      TERun &run = Runs(te)[i];
      // After deleting [5, 10), a run at 12 moves to 7, one at 7 moves to 5 and one at 5 stays.
      // Two runs can then share an offset, so callers follow up with NormaliseRuns.
      if (run.offset >= e)
        run.offset -= e - s;
      else if (run.offset > s)
        run.offset = s;
    }
  }
  // The selection collapses to its start even when there was nothing to delete.
  R(te)->selStart = R(te)->selEnd = std::max(0, std::min(s, TextLen(te)));
}

// A run font changed by a sample under TModifyFont flags; `remove` for a
// style toggle that takes the sample's bits away.
FontID ModifiedFont(FontID run, FontID sample, int32 flags, int toggle) {
  // Each path returns a reference made by TModifyFont, which the caller stores and later disposes.
  // Here the fonts already match and no style toggle bits are set, so a plain duplicate is enough.
  if (run == sample && !(flags & 0x22)) return TModifyFont(run, nullptr, 0, 0, 0, 0);
  if (flags == 0x8D) return TModifyFont(sample, nullptr, 0, 0, 0, 0);
  uInt8 name[256];
  int16 size = 0, style = 0, weight = 0, runStyle = 0;
  TGetFontInfo(sample, name, &size, &style, &weight);
  TGetFontInfo(run, nullptr, nullptr, &runStyle, nullptr);
  int32 f = flags;
  int32 st = style;
  // Both bits together ask for a toggle, and the caller has already decided its direction:
  // negative takes the sample's style bits away, anything else adds them.
  if ((flags & 0x22) == 0x22) {
    if (toggle < 0) {
      f = (f & ~0x22) | 0x80;
      // Only the sample's bits are cleared; the run's other styles survive. A run style of 3 with
      // a sample style of 1 leaves 2.
      st = runStyle & ~style;
    } else {
      f = (f & ~0x22) | 0x02;
    }
  } else {
    f &= ~0x20;
  }
  return TModifyFont(run, name, size, st, weight, f);
}

// Whether every run of [s, e) has all the style bits of the sample.
bool AllHave(TRec te, int32 s, int32 e, int16 bits) {
  const int32 n = R(te)->runCount;
  for (int32 i = 0; i < n; ++i) {
    // A run lasts until the next run's offset, and the last one until the end of the text. Runs
    // that only touch [s, e) at an edge are skipped.
    const int32 rs = Runs(te)[i].offset, re = i + 1 < n ? Runs(te)[i + 1].offset : TextLen(te);
    if (re <= s || rs >= e) continue;
    int16 st = 0;
    TGetFontInfo(Runs(te)[i].font, nullptr, nullptr, &st, nullptr);
    if ((st & bits) != bits) return false;
  }
  return true;
}

// Splits the runs at an offset; false when memory runs out.
bool SplitAt(TRec te, int32 at) {
  const int32 n = R(te)->runCount;
  // The start and end of the text already bound the runs, so no split is needed there and no empty
  // run arises.
  if (at <= 0 || at >= TextLen(te)) return true;
  const int32 i = RunIndexAt(te, at);
  if (Runs(te)[i].offset == at) return true;
  if (SetRunCount(te, n + 1) != mgNoErr) return false;
  TERun *runs = Runs(te);
  // Opens a slot after run i. With runs at 0 and 10, a split at 4 moves the second run up one
  // place and gives offsets 0, 4 and 10.
  std::memmove(runs + i + 2, runs + i + 1, sizeof(TERun) * static_cast<size_t>(n - i - 1));
  runs[i + 1] = runs[i];
  runs[i + 1].offset = at;
  // The new half needs a font reference of its own, because each run's font is disposed
  // separately.
  runs[i + 1].font = TModifyFont(runs[i].font, nullptr, 0, 0, 0, 0);
  return true;
}

// Gives [s, e) a font change (sample, flags) or a colour.
void ChangeRange(TRec te, int32 s, int32 e, FontID sample, int32 flags, const TEColor *colour, const TERun &old) {
  const int32 len = TextLen(te);
  if (s >= e) return;
  if (R(te)->runCount == 0) {
    // With no runs, the current style covers the whole text, and ChangeSelection has already
    // changed it, so a change to everything needs no runs.
    if (s <= 0 && e >= len) return;
    if (SetRunCount(te, 3) != mgNoErr) return;
    // Three runs in the style the whole text had; the middle one changes.
    TERun *runs = Runs(te);
    // The old style comes in as a parameter because the record's current style may already hold
    // the new one. If s is 0 or e is the text's end, one of the three runs is empty, and
    // NormaliseRuns drops it later.
    const TERun cur = old;
    runs[0] = TERun{0, TModifyFont(cur.font, nullptr, 0, 0, 0, 0), cur.colour};
    runs[1] = TERun{s, TModifyFont(cur.font, nullptr, 0, 0, 0, 0), cur.colour};
    runs[2] = TERun{e, TModifyFont(cur.font, nullptr, 0, 0, 0, 0), cur.colour};
  }
  if (!SplitAt(te, s) || !SplitAt(te, e)) return;
  int toggle = 0;
  if (colour == nullptr && (flags & 0x22) == 0x22) {
    int16 bits = 0;
    TGetFontInfo(sample, nullptr, nullptr, &bits, nullptr);
    // The direction is settled once for the whole range, before a run changes. Deciding run by run
    // would swap the style in a mixed selection instead of making it uniform.
    toggle = AllHave(te, s, e, bits) ? -1 : 1;
  }
  for (int32 i = RunIndexAt(te, s); i < R(te)->runCount && Runs(te)[i].offset < e; ++i) {
    if (Runs(te)[i].offset < s) continue;
    if (colour) {
      Runs(te)[i].colour = *colour;
    } else {
      const FontID old = Runs(te)[i].font;
      // The new font is derived from the old one, so the old reference is released only after the
      // new one is stored.
      const FontID made = ModifiedFont(old, sample, flags, toggle);
      Runs(te)[i].font = made;
      TDisposeFont(old);
    }
  }
  NoteChange(te, s, e - s, 0);
}

// Applies a font change to the current style.
void ChangeCurrent(TRec te, FontID sample, int32 flags, const TEColor *colour) {
  // A colour change stops here and leaves the font alone, so the sample and flags don't matter
  // when a colour is given.
  if (colour) {
    R(te)->current.colour = *colour;
    return;
  }
  const FontID old = R(te)->current.font;
  int toggle = 0;
  if ((flags & 0x22) == 0x22) {
    int16 bits = 0, have = 0;
    TGetFontInfo(sample, nullptr, nullptr, &bits, nullptr);
    TGetFontInfo(old, nullptr, nullptr, &have, nullptr);
    // The sample's bits are taken away only if the current font has all of them; if one is
    // missing, they are added.
    toggle = (have & bits) == bits ? -1 : 1;
  }
  const FontID made = ModifiedFont(old, sample, flags, toggle);
  R(te)->current.font = made;
  TDisposeFont(old);
}

void ChangeSelection(TRec te, FontID sample, int32 flags, const TEColor *colour) {
  // The whole text's style while there are no runs, held across the change
  // of the current style.
  const TERun old{0, TModifyFont(R(te)->current.font, nullptr, 0, 0, 0, 0), R(te)->current.colour};
  ChangeCurrent(te, sample, flags, colour);
  const int32 s = R(te)->selStart, e = R(te)->selEnd;
  // With just a caret, only the current style changes, and InsertBytes gives that style to text
  // typed next.
  if (s < e) {
    ChangeRange(te, s, e, sample, flags, colour, old);
    NormaliseRuns(te);
  }
  TDisposeFont(old.font);
}

// Inserts bytes at the selection (replacing it); false when memory runs
// out, leaving the text as it was.
bool InsertBytes(TRec te, const uInt8 *bytes, int32 len, bool merge) {
  // `bytes` must lie outside the record's own text block, because the resizing and moving below
  // may shift or overwrite that block before the copy.
  if (len < 0 || (!bytes && len > 0)) return false;
  const bool replaced = R(te)->selEnd > R(te)->selStart;
  const int32 old = TextLen(te);
  // Room first, so that a failure changes nothing: the text never needs
  // more than its old length plus the new bytes.
  if (len > 0 && AZSetHandleSize(reinterpret_cast<UHandle>(R(te)->text), 4 + old + len) != mgNoErr) return false;
  if (replaced) {
    DeleteSelection(te);
    NormaliseRuns(te);
  }
  const int32 p = R(te)->selStart;
  const int32 n = TextLen(te);
  // DeleteSelection has shrunk the block, so it grows again here, to no more than the size already
  // obtained. Replacing 4 of 10 bytes by 3 takes the handle through 17, 10 and 13 bytes.
  if (AZSetHandleSize(reinterpret_cast<UHandle>(R(te)->text), 4 + n + len) != mgNoErr) return false;
  // The text pointer is fetched after the resize, which may have moved the block.
  uInt8 *t = TextBytes(te);
  // The tail makes room first; copying the new bytes before this would overwrite it.
  std::memmove(t + p + len, t + p, static_cast<size_t>(n - p));
  if (len) std::memcpy(t + p, bytes, static_cast<size_t>(len));
  (**R(te)->text).cnt = n + len;
  NoteChange(te, p, len, len);
  int32 kept = -1;
  const TERun cur = R(te)->current;
  for (int32 i = 0; i < R(te)->runCount; ++i) {
    TERun &run = Runs(te)[i];
    // A run starting exactly at the insertion point stays if it has the current style, and so
    // takes in the new text; otherwise it moves behind it. With runs at 0 and 5 and two bytes
    // inserted at 5, the second run stays at 5 or goes to 7. `kept` ends as the last run that
    // didn't move.
    if (run.offset > p || (run.offset == p && !SameStyle(run, cur)))
      run.offset += len;
    else
      kept = i;
  }
  if (merge && R(te)->runCount > 0 && (kept < 0 || !SameStyle(Runs(te)[kept], cur))) {
    // ChangeRange sets either a font or a colour per call, so giving the new text the current
    // style takes two calls.
    ChangeRange(te, p, p + len, cur.font, 0x8D, nullptr, cur);
    const TEColor c = cur.colour;
    ChangeRange(te, p, p + len, cur.font, 0, &c, cur);
    NormaliseRuns(te);
  }
  R(te)->selStart = R(te)->selEnd = p + len;
  return true;
}

bool IsHexDigit(int32 c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
// Valid only for characters that pass IsHexDigit. Setting bit 0x20 folds capitals to small
// letters, so 'B' and 'b' both give 11.
int32 HexValue(int32 c) { return c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10; }

void ScrollAndRestart(TRec te, bool changed, int32 redraw) {
  const int32 moving = MovingStart(te) ? R(te)->selStart : R(te)->selEnd;
  // After a change of text the whole record is redrawn below, so the scroll is told not to draw as
  // well.
  TMakePosVisible(te, moving, changed ? 0 : redraw);
  if (changed && redraw) Redraw(te);
  RestartBlink(1000);
}

// Vertical movement: the offset on the line above or below p.
int32 VerticalTarget(TRec te, int32 p, int32 d, bool *setAffinity, bool *clearAffinity) {
  *setAffinity = *clearAffinity = false;
  const bool aff = (R(te)->state & kTEMovingAffinity) != 0;
  TELayoutHeader *h = Layout(te);
  const Point pt = PointOf(te, p, aff, false);
  // The column is remembered at the first vertical step, so moving through a short line and on to
  // a longer one returns to the original column. It holds until ForgetColumn is called.
  if (h->caretColumn == kNoColumn) h->caretColumn = pt.h;
  const int32 L = LineOf(te, p, aff);
  const int32 n = Layout(te)->lineCount;
  if (d < 0 && L == 0) {
    *setAffinity = true;
    ForgetColumn(te);
    return 0;
  }
  if (d > 0 && L >= n - 1) {
    *clearAffinity = true;
    ForgetColumn(te);
    return TextLen(te);
  }
  const TELine *lines = Lines(te);
  // pt.v is the baseline of the present line, and v becomes the neighbour's. With baseline 100,
  // ascent 12 and height 16, a next line of ascent 10 gives 114; a previous line of ascent 10 and
  // height 14 gives 84.
  int32 v;
  if (d > 0)
    v = pt.v - lines[L].ascent + lines[L].height + lines[L + 1].ascent;
  else
    v = pt.v - lines[L].ascent + lines[L - 1].ascent - lines[L - 1].height;
  const int32 target = OffsetAt(te, Point{static_cast<int16>(v), Layout(te)->caretColumn}, nullptr);
  const int32 other = L + d;
  if (target == Lines(te)[other].start) *setAffinity = true;
  if (target == LineEnd(te, other)) *clearAffinity = true;
  return target;
}

// Moves the moving end to q, exchanging the ends when it crosses the anchor.
void MoveEnd(TRec te, int32 q) {
  const bool start = MovingStart(te);
  int32 anchor = start ? R(te)->selEnd : R(te)->selStart;
  // When the moving end passes the anchor, the roles switch so that the anchor stays put. In [5,
  // 10) with the end moving, a move to 3 gives [3, 5) with the start moving. Landing on the anchor
  // itself doesn't switch them.
  if (start ? q > anchor : q < anchor) {
    SetMovingStart(te, !start);
  }
  R(te)->selStart = std::min(anchor, q);
  R(te)->selEnd = std::max(anchor, q);
}

}  // namespace

// Restores the rules for runs: the first starts at 0, offsets rise strictly and stay below the
// text length, and neighbours differ in style. A single run equal to the current style is removed
// too. Fonts of dropped runs are disposed here, so callers mustn't use them afterwards.
void NormaliseRuns(TRec te) {
  const int32 len = TextLen(te);
  int32 n = R(te)->runCount;
  if (n == 0) return;
  std::vector<TERun> runs(Runs(te), Runs(te) + n);
  std::vector<TERun> out;
  if (len == 0) {
    for (const TERun &r : runs) TDisposeFont(r.font);
  } else {
    // Deleting or inserting at the front may have moved the first run, yet the text must be
    // covered from its first byte.
    runs[0].offset = 0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const TERun &r = runs[i];
      // Of several runs at one offset the last wins, as the earlier ones cover nothing. The style
      // is compared with the last run kept, so equal runs also merge when an empty one lay between
      // them.
      if (r.offset >= len || (i + 1 < runs.size() && runs[i + 1].offset <= r.offset) ||
          (!out.empty() && SameStyle(out.back(), r))) {
        TDisposeFont(r.font);
        continue;
      }
      out.push_back(r);
    }
  }
  if (out.size() == 1 && SameStyle(out[0], R(te)->current)) {
    TDisposeFont(out[0].font);
    out.clear();
  }
  // The list can't have grown, so it fits in the old space; it is copied back before the count
  // goes down.
  std::copy(out.begin(), out.end(), Runs(te));
  SetRunCount(te, static_cast<int32>(out.size()));
}

void StyleFollowsSelection(TRec te) {
  const int32 n = R(te)->runCount;
  if (n == 0) return;
  if (n == 1) {
    TDisposeFont(R(te)->current.font);
    // The run's font passes to the current style without a copy, so dropping the run must not be
    // paired with disposing its font.
    R(te)->current.font = Runs(te)[0].font;
    R(te)->current.colour = Runs(te)[0].colour;
    SetRunCount(te, 0);
    return;
  }
  const int32 s = R(te)->selStart;
  int32 i = RunIndexAt(te, s);
  // A caret between two runs takes the style of the text before it, so typing continues that text.
  // With runs at 0 and 5, a caret at 5 uses the first run, but the selection [5, 8) uses the
  // second.
  if (R(te)->selEnd == s && i > 0 && Runs(te)[i].offset == s) --i;
  const TERun run = Runs(te)[i];
  if (TFontCompare(run.font, R(te)->current.font, 0x8D) != 0) {
    // The copy is made before the old current font is disposed, and the run keeps its own
    // reference.
    const FontID f = TModifyFont(run.font, nullptr, 0, 0, 0, 0);
    TDisposeFont(R(te)->current.font);
    R(te)->current.font = f;
  }
  R(te)->current.colour = run.colour;
}

}  // namespace kx

using namespace kx;

extern "C" {

void TInsert(TRec te, const uInt8 *bytes, int32 len) {
  if (!ValidRec(te)) return;
  // On failure the remembered column and the mode bits stay untouched. On success nothing is
  // scrolled or redrawn here; that is left to the caller.
  if (!InsertBytes(te, bytes, len, true)) return;
  ForgetColumn(te);
  R(te)->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
}

// Returns nonzero only for a selection that isn't empty. A bad record gives 0 and leaves both
// outputs unset.
int32 TGetSelection(TRec te, int32 *start, int32 *end) {
  if (!ValidRec(te)) return 0;
  if (start) *start = R(te)->selStart;
  if (end) *end = R(te)->selEnd;
  return R(te)->selEnd > R(te)->selStart;
}

void TSelectText(TRec te, int32 start, int32 end) {
  if (!ValidRec(te)) return;
  const int32 len = TextLen(te);
  start = std::clamp(start, 0, len);
  // The end is clamped from the start upward, so a reversed pair such as 8 and 3 becomes an empty
  // selection at 8.
  end = std::clamp(end, start, len);
  const bool wasEmpty = R(te)->selStart == R(te)->selEnd;
  R(te)->selStart = start;
  R(te)->selEnd = end;
  StyleFollowsSelection(te);
  // Blinking belongs to the caret, so it is started or stopped only when the record goes from
  // caret to selection or back.
  if ((R(te)->state & kTEActive) && wasEmpty != (start == end)) {
    if (start == end)
      RestartBlink(1000);
    else
      StopBlink(false);
  }
}

void TSelectLine(TRec te, int32 line, int32 *start, int32 *end) {
  if (!ValidRec(te)) return;
  const int32 n = TNLines(te);
  const int32 len = TextLen(te);
  bool ok = n > 0 && line >= 0 && line < n;
  // A last line that starts at the text's end holds no bytes and is refused, unless the whole text
  // is empty.
  if (ok && line == n - 1 && Lines(te)[line].start == len && len > 0) ok = false;  // the empty last line
  if (!ok) {
    // A refused line is reported as -1 for both ends, and the highlight flag goes off, but the
    // stored selection stays as it was.
    if (start) *start = -1;
    if (end) *end = -1;
    R(te)->state &= ~static_cast<uInt32>(kTEHiliteDrawn);
    Redraw(te);
    return;
  }
  const int32 s = Lines(te)[line].start, e = LineEnd(te, line);
  R(te)->selStart = s;
  R(te)->selEnd = e;
  if (start) *start = s;
  if (end) *end = e;
  R(te)->state |= kTEHiliteDrawn;
  Redraw(te);
}

void TSetFont(TRec te, FontID sample, int32 flags, int32 redraw) {
  if (!ValidRec(te)) return;
  ChangeSelection(te, sample, flags, nullptr);
  // A changed font may change character widths, so the column remembered for vertical movement no
  // longer fits.
  ForgetColumn(te);
  if (R(te)->layout && redraw) Redraw(te);
}

void TSetColors(TRec te, const TEColor *text, const TEColor *background, int32 redraw) {
  if (!ValidRec(te) || (!text && !background)) return;
  if (background) R(te)->background = *background;
  // The font and flags only fill the parameters: with a colour given, neither ChangeCurrent nor
  // ChangeRange uses them.
  if (text) ChangeSelection(te, R(te)->current.font, 0, text);
  if (R(te)->layout && redraw) Redraw(te);
}

void TCopy(TRec te, TRec clip) {
  if (!ValidRec(te) || !clip) return;
  // Empty the clip and give it the source's style.
  for (int32 i = 0; i < R(clip)->runCount; ++i) TDisposeFont(Runs(clip)[i].font);
  // The run fonts were released just above, so the count must drop to zero before something walks
  // the runs again.
  SetRunCount(clip, 0);
  TSetTextBytes(clip, nullptr, 0);
  const FontID f = TModifyFont(R(te)->current.font, nullptr, 0, 0, 0, 0);
  TDisposeFont(R(clip)->current.font);
  R(clip)->current.font = f;
  R(clip)->current.colour = R(te)->current.colour;
  R(clip)->selStart = R(clip)->selEnd = 0;
  MarkRecalc(clip);
  // For a password record the clip stays empty, with just the style copied.
  if (R(te)->mode & kTEPassword) return;
  const int32 len = TextLen(te);
  const int32 s = std::max(R(te)->selStart, 0), e = std::min(R(te)->selEnd, len);
  if (e <= s) return;
  std::vector<uInt8> bytes(TextBytes(te) + s, TextBytes(te) + e);
  if (TSetTextBytes(clip, bytes.data(), e - s) != mgNoErr) return;
  const int32 n = R(te)->runCount;
  if (n > 0 && SetRunCount(clip, n) == mgNoErr) {
    for (int32 i = 0; i < n; ++i) {
      TERun run = Runs(te)[i];
      // Offsets become relative to the copied part. Copying [5, 8) from runs at 0, 4 and 9 gives
      // 0, 0 and 4; NormaliseRuns then keeps the second, which covers the start, and drops the
      // last as it lies beyond the three bytes.
      run.offset = std::max(0, run.offset - s);
      run.font = TModifyFont(run.font, nullptr, 0, 0, 0, 0);
      Runs(clip)[i] = run;
    }
  }
  R(clip)->selStart = R(clip)->selEnd = e - s;
  NormaliseRuns(clip);
  StyleFollowsSelection(clip);
  // A hex record puts digits on the clip, two per byte, so 0x4F becomes "4F". Run offsets double
  // to match: a run at byte 3 starts at digit 6.
  if (R(te)->mode & kTEHex) {
    std::vector<uInt8> digits;
    for (uInt8 b : bytes) {
      digits.push_back(static_cast<uInt8>(kHex[b >> 4]));
      digits.push_back(static_cast<uInt8>(kHex[b & 15]));
    }
    if (TSetTextBytes(clip, digits.data(), static_cast<int32>(digits.size())) != mgNoErr) {
      TSetTextBytes(clip, reinterpret_cast<const uInt8 *>("*"), 1);
    } else {
      for (int32 i = 0; i < R(clip)->runCount; ++i) Runs(clip)[i].offset *= 2;
      R(clip)->selStart = R(clip)->selEnd = static_cast<int32>(digits.size());
    }
  }
}

void TCut(TRec te, TRec clip, int32 redraw) {
  if (!ValidRec(te)) return;
  // The copy must come before the deletion, which collapses the selection. Without a clip this is
  // a plain delete.
  if (clip) TCopy(te, clip);
  DeleteSelection(te);
  NormaliseRuns(te);
  StyleFollowsSelection(te);
  TMakePosVisible(te, R(te)->selEnd, 0);
  ForgetColumn(te);
  R(te)->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
  if (R(te)->layout && redraw) Redraw(te);
  if (R(te)->state & kTEActive) RestartBlink(1000);
}

void TPaste(TRec clip, TRec te, int32 redraw) {
  if (!ValidRec(te)) return;
  DeleteSelection(te);
  NormaliseRuns(te);
  ForgetColumn(te);
  R(te)->state &= ~static_cast<uInt32>(kTEWordMode);
  if (!clip || !*clip) return;
  const int32 clipLen = TextLen(clip);
  // The bytes are copied out first, because the insertion resizes handles and could move the block
  // they came from.
  std::vector<uInt8> bytes(TextBytes(clip), TextBytes(clip) + clipLen);
  if (R(te)->mode & kTEHex) {
    std::vector<uInt8> out;
    int32 half = -1;
    for (uInt8 c : bytes) {
      // White space between digits is ignored, even inside a pair, so "4 1" still makes the byte
      // 0x41.
      if (c == ' ' || c == '\t' || c == '\r' || c == '\n') continue;
      if (!IsHexDigit(c)) {
        WBeep();
        return;
      }
      if (half < 0) {
        half = HexValue(c);
      } else {
        out.push_back(static_cast<uInt8>(half << 4 | HexValue(c)));
        half = -1;
      }
    }
    // An odd last digit becomes a byte by itself, and kTEHexHalf marks it as unfinished. Pasting
    // "415" gives 0x41 and 0x05, and typing 2 next turns the last byte into 0x52.
    if (half >= 0) out.push_back(static_cast<uInt8>(half));
    if (!InsertBytes(te, out.data(), static_cast<int32>(out.size()), false)) return;
    if (half >= 0)
      R(te)->state |= kTEHexHalf;
    else
      R(te)->state &= ~static_cast<uInt32>(kTEHexHalf);
  } else {
    const int32 s = R(te)->selStart;
    // The insertion doesn't apply the current style, since the clip's runs are spliced in below.
    if (!InsertBytes(te, bytes.data(), clipLen, false)) return;
    const int32 cn = R(clip)->runCount;
    // A clip with at most one run has a single style, taken from that run or from its current
    // style.
    const TERun single = cn == 1 ? Runs(clip)[0] : R(clip)->current;
    if (clipLen > 0 && (cn > 1 || !SameStyle(single, R(te)->current))) {
      NormaliseRuns(te);
      if (R(te)->runCount == 0 && SetRunCount(te, 1) == mgNoErr)
        Runs(te)[0] = TERun{0, TModifyFont(R(te)->current.font, nullptr, 0, 0, 0, 0), R(te)->current.colour};
      // Cutting at both ends of the pasted part means that no run crosses them. Pasting 4 bytes at
      // 3 into text with one run gives runs at 0, 3 and 7, and the one at 3 is replaced by the
      // clip's.
      SplitAt(te, s);
      SplitAt(te, s + clipLen);
      // Replace the runs of [s, s + clipLen) by the clip's.
      std::vector<TERun> runs(Runs(te), Runs(te) + R(te)->runCount);
      std::vector<TERun> out;
      for (const TERun &r : runs)
        if (r.offset < s) out.push_back(r);
      if (cn == 0) {
        out.push_back(TERun{s, TModifyFont(single.font, nullptr, 0, 0, 0, 0), single.colour});
      } else {
        for (int32 i = 0; i < cn; ++i) {
          TERun r = Runs(clip)[i];
          // The clip keeps its own fonts, so each run taken from it gets a new reference.
          out.push_back(TERun{s + r.offset, TModifyFont(r.font, nullptr, 0, 0, 0, 0), r.colour});
        }
      }
      // Only the replaced runs lose their fonts; the runs before and after carry their references
      // over into the new list.
      for (const TERun &r : runs)
        if (r.offset >= s && r.offset < s + clipLen) TDisposeFont(r.font);
      for (const TERun &r : runs)
        if (r.offset >= s + clipLen) out.push_back(r);
      if (SetRunCount(te, static_cast<int32>(out.size())) == mgNoErr)
        std::copy(out.begin(), out.end(), Runs(te));
      NoteChange(te, s, clipLen, 0);
    }
    R(te)->selStart = R(te)->selEnd = s + clipLen;
  }
  NormaliseRuns(te);
  StyleFollowsSelection(te);
  TMakePosVisible(te, R(te)->selStart, 0);
  if (R(te)->layout && redraw) Redraw(te);
  if (R(te)->state & kTEActive) RestartBlink(1000);
}

int32 TWordAt(TRec te, int32 offset, int32 *start, int32 *end, int16 *nearEnd) {
  if (!ValidRec(te)) return 0;
  const int32 len = TextLen(te);
  const uInt8 *p = TextBytes(te);
  // When the caller asks for the nearer end and the moving affinity is off, the position belongs
  // to the character before it, so the search starts there.
  if (nearEnd && offset > 0 && !(R(te)->state & kTEMovingAffinity)) --offset;
  // The search needs an actual character, so the text's end means the last one. In empty text this
  // gives -1, which the next check turns into 0.
  if (offset >= len) offset = len - 1;
  if (offset < 0) offset = 0;
  int32 s = offset, e = offset;
  if (len == 0) {
    s = e = 0;
  } else if (R(te)->mode & kTEPassword) {
    s = offset;
    while (s > 0 && !IsLineBreak(p[s - 1])) --s;
    e = offset;
    while (e < len && !IsLineBreak(p[e])) ++e;
  } else if (R(te)->mode & kTEHex) {
    // Hex words are pairs of bytes starting at even offsets, like the groups on screen: offset 5
    // gives [4, 6). The end is cut short when the text has an odd length.
    s = offset & ~1;
    e = std::min(s + 2, len);
  } else {
    const uInt8 dp = GetDecimalSeparator();
    auto isAlnum = [](uInt8 c) { return IsDigit(c) || IsAlpha(c); };
    auto isDigit = [](uInt8 c) { return c >= '0' && c <= '9'; };
    // A number first.
    int32 b = offset;
    // Steps back over characters that could belong to a number or a word, to find the earliest
    // place where a number covering the offset could start.
    while (b > 0 && (p[b - 1] == '+' || p[b - 1] == '-' || p[b - 1] == dp || p[b - 1] == '_' || isAlnum(p[b - 1])))
      --b;
    bool number = false;
    int32 ns = b, ne = b;
    // Try each start from b on until one covers the offset.
    for (int32 st = b; st <= offset && !number; ++st) {
      int32 i = st;
      if (i < len && (p[i] == '+' || p[i] == '-')) ++i;
      const int32 digits0 = i;
      while (i < len && isDigit(p[i])) ++i;
      bool any = i > digits0;
      if (i < len && p[i] == dp) {
        const int32 f0 = ++i;
        while (i < len && isDigit(p[i])) ++i;
        any = any || i > f0;
      }
      // A sign or separator without a digit isn't a number.
      if (!any) continue;
      if (i < len && (p[i] == 'e' || p[i] == 'E')) {
        int32 j = i + 1;
        if (j < len && (p[j] == '+' || p[j] == '-')) ++j;
        const int32 e0 = j;
        while (j < len && isDigit(p[j])) ++j;
        // The exponent counts only if digits follow it. With '.' as separator, "-1.5e3" is taken
        // whole as [0, 6), while in "2e" the number would end before the letter and is refused
        // below.
        if (j > e0) i = j;
      }
      // A number can't start inside a word, so the 12 in "x12" is left to the word rule.
      if (st > 0 && (isAlnum(p[st - 1]) || p[st - 1] == '_')) continue;
      if (offset >= st && offset < i && !(i < len && (IsAlpha(p[i]) || p[i] == '_'))) {
        number = true;
        ns = st;
        ne = i;
      }
    }
    if (number) {
      s = ns;
      e = ne;
    } else {
      auto inWord = [&](uInt8 c) { return isAlnum(c) || c == '_'; };
      s = offset;
      e = offset;
      if (inWord(p[offset])) {
        while (s > 0 && inWord(p[s - 1])) --s;
        while (e < len && inWord(p[e])) ++e;
      }
      // A character that is neither part of a number nor of a word is selected alone.
      if (e == s) {
        if (offset < len) {
          s = offset;
          e = offset + 1;
        } else if (offset > 0) {
          s = offset - 1;
          e = offset;
        }
      }
    }
  }
  if (start) *start = s;
  if (end) *end = e;
  // Compares the distances to both ends, and a tie counts as the end: offset 7 in [4, 10) is three
  // from each and gives 1.
  if (nearEnd) *nearEnd = static_cast<int16>(e - offset <= offset - s);
  return e > s;
}

int32 TKey(TRec te, int32 vk, int32 ch, int32 modifiers, int32 redraw) {
  if (!ValidRec(te)) return 0;
  // The half-byte state is read before it is cleared, so it lasts only until the next key: an
  // arrow between two digits makes the second start a new byte.
  const bool hexHalf = (R(te)->state & kTEHexHalf) != 0;
  R(te)->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
  // The layout holds which end of the selection moves.
  UpdateLayout(te);
  const bool shift = (modifiers & 0x02) != 0;
  const bool hex = (R(te)->mode & kTEHex) != 0;
  const int32 len = TextLen(te);
  bool changed = false;
  auto stopBlink = [&] { StopBlink(redraw != 0); };
  auto removeSelection = [&] {
    stopBlink();
    ForgetColumn(te);
    // A caret is first widened over the character before it, so one deletion path serves both
    // cases. At offset 0 the backspace case stops before coming here.
    if (R(te)->selStart == R(te)->selEnd) R(te)->selStart = TPrevCharPos(TextBytes(te), R(te)->selStart, R(te)->current.font);
    DeleteSelection(te);
    NormaliseRuns(te);
    SetAffinity(te, true);
    StyleFollowsSelection(te);
    changed = true;
  };
  auto typeBytes = [&](const uInt8 *bytes, int32 n) {
    stopBlink();
    ForgetColumn(te);
    InsertBytes(te, bytes, n, true);
    changed = true;
  };
  auto typeHexValue = [&](int32 value) {
    stopBlink();
    ForgetColumn(te);
    // The second digit is shifted into the byte before the caret: 4 makes 0x04, then 1 makes 0x41.
    // The flag isn't set again, so a third digit starts a new byte.
    if (hexHalf && R(te)->selStart > 0 && R(te)->selStart == R(te)->selEnd) {
      uInt8 &b = TextBytes(te)[R(te)->selStart - 1];
      b = static_cast<uInt8>(b << 4 | (value & 15));
      NoteChange(te, R(te)->selStart - 1, 1, 0);
    } else {
      const uInt8 b = static_cast<uInt8>(value);
      InsertBytes(te, &b, 1, true);
      R(te)->state |= kTEHexHalf;
    }
    changed = true;
  };
  switch (vk) {
    case vkClear:
      // Clear acts on a selection only; with a caret it removes nothing.
      if (R(te)->selEnd > R(te)->selStart) removeSelection();
      break;
    case vkDelete:
      if (R(te)->selStart == R(te)->selEnd) {
        stopBlink();
        const int32 next = TNextCharPos(TextBytes(te), R(te)->selEnd, R(te)->current.font);
        if (R(te)->selEnd >= len || next > len) break;
        // Forward delete selects the next character and then shares the removal path.
        R(te)->selEnd = next;
      }
      removeSelection();
      break;
    case vkAscii:
      if (ch == 8 || ch == 127) {
        if (R(te)->selStart == R(te)->selEnd && R(te)->selStart == 0) {
          stopBlink();
          break;
        }
        removeSelection();
      } else if (hex) {
        if (!IsHexDigit(ch)) {
          WBeep();
          break;
        }
        typeHexValue(HexValue(ch));
      } else {
        const uInt8 b = static_cast<uInt8>(ch);
        typeBytes(&b, 1);
      }
      break;
    case vk2ByteChar:
    case vk4ByteChar: {
      // A two-byte character inserts its two bytes, a four-byte one four,
      // lowest byte first.
      const int32 n = vk == vk2ByteChar ? 2 : 4;
      uInt8 bytes[4];
      for (int32 i = 0; i < 4; ++i) bytes[i] = static_cast<uInt8>(static_cast<uInt32>(ch) >> (8 * i));
      if (hex) {
        if (!IsHexDigit(bytes[0])) {
          WBeep();
          break;
        }
        int32 value = 0;
        // Leading hex digits are combined in byte order: the bytes '4' and '1' give 0x41. The mask
        // at the call keeps only the last two digits of four.
        for (int32 i = 0; i < n && IsHexDigit(bytes[i]); ++i) value = value << 4 | HexValue(bytes[i]);
        typeHexValue(value & 0xFF);
      } else {
        typeBytes(bytes, n);
      }
      break;
    }
    case vkLeft:
    case vkRight: {
      const int32 d = vk == vkLeft ? -1 : 1;
      const uInt8 *p = TextBytes(te);
      int32 pos;
      if (shift) {
        // With shift only the moving end steps, and MoveEnd keeps the anchor.
        const int32 m = MovingStart(te) ? R(te)->selStart : R(te)->selEnd;
        pos = d < 0 ? (m > 0 ? TPrevCharPos(p, m, R(te)->current.font) : 0)
                    : (m < len ? TNextCharPos(p, m, R(te)->current.font) : len);
        MoveEnd(te, pos);
      } else if (R(te)->selStart == R(te)->selEnd) {
        const int32 m = R(te)->selStart;
        pos = d < 0 ? (m > 0 ? TPrevCharPos(p, m, R(te)->current.font) : 0)
                    : (m < len ? TNextCharPos(p, m, R(te)->current.font) : len);
        R(te)->selStart = R(te)->selEnd = pos;
      } else {
        // Without shift, an arrow on a selection collapses it to the edge on that side and moves
        // no further.
        pos = d < 0 ? R(te)->selStart : R(te)->selEnd;
        R(te)->selStart = R(te)->selEnd = pos;
      }
      ForgetColumn(te);
      StyleFollowsSelection(te);
      p = TextBytes(te);
      // Just after a line break the caret belongs to the line that starts there, so the affinity
      // is set; this is skipped when the next byte is itself a break.
      if ((pos == 0 || IsLineBreak(p[pos - 1])) && !(pos < len && IsLineBreak(p[pos]))) SetAffinity(te, true);
      break;
    }
    case vkUp:
    case vkDown: {
      stopBlink();
      const int32 d = vk == vkUp ? -1 : 1;
      int32 p;
      if (shift) {
        p = MovingStart(te) ? R(te)->selStart : R(te)->selEnd;
      } else {
        // Without shift the selection first collapses towards the movement: to its end going down,
        // to its start going up.
        p = d > 0 ? R(te)->selEnd : R(te)->selStart;
        R(te)->selStart = R(te)->selEnd = p;
      }
      if (!R(te)->layout || !UpdateLayout(te)) break;
      bool setA = false, clearA = false;
      // The target is found before the affinity changes, since VerticalTarget reads the present
      // bit to tell which line the caret is on.
      const int32 target = VerticalTarget(te, p, d, &setA, &clearA);
      if (setA) SetAffinity(te, true);
      if (clearA) SetAffinity(te, false);
      if (shift)
        MoveEnd(te, target);
      else
        R(te)->selStart = R(te)->selEnd = target;
      StyleFollowsSelection(te);
      break;
    }
    case vkHome:
    case vkEnd: {
      // The anchor is read before the moving end is reassigned. From [4, 9) with the end moving,
      // shift and Home gives [0, 4), and shift and End gives 4 to the end of the text.
      const int32 anchor = MovingStart(te) ? R(te)->selEnd : R(te)->selStart;
      if (vk == vkHome) {
        R(te)->selStart = 0;
        R(te)->selEnd = anchor;
        SetMovingStart(te, true);
        if (!shift) R(te)->selEnd = 0;
      } else {
        R(te)->selStart = anchor;
        R(te)->selEnd = len;
        SetMovingStart(te, false);
        if (!shift) R(te)->selStart = len;
      }
      StyleFollowsSelection(te);
      break;
    }
    // Page keys return without ScrollAndRestart, which would bring the selection back into view
    // and could undo the scrolling.
    case vkPageUp:
      TScroll(te, 6);
      return 0;
    case vkPageDown:
      TScroll(te, 7);
      return 0;
    default:
      break;
  }
  ScrollAndRestart(te, changed, redraw);
  return 0;
}

}  // extern "C"

// Formatted text inserted at the selection: the formatter's text in a
// temporary block, inserted like typed text.
extern "C" int32 TPrintf(TRec te, ConstCStr format, ...) {
  va_list args;
  va_start(args, format);
  int32 measured = 0, written = 0;
  UPtr block = kx::PrintfToTempBlock(format, args, &measured, &written);
  va_end(args);
  // With no block there is nothing to insert or release, and the result is 0.
  if (!block) return 0;
  TInsert(te, block, written);
  // The block is released only after TInsert has copied from it. The return value is the
  // formatter's measured count, not the number of bytes passed for insertion.
  AZDisposePtr(block);
  return measured;
}
