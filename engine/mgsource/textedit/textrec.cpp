// Text-edit records: creation, copies, the text, the mode, colours, runs
// and the record's rectangles.
#include <cstring>

#include "mgerrors.h"
#include "mgrect.h"
#include "teimpl.h"
#include "winapi.h"

namespace kx {
namespace {

// The guard the exported calls use: it checks both the handle and the block it points to, and
// reports a miss through DBAssert so the caller can return a harmless value.
bool ValidRec(TRec te) {
  if (te && *te) return true;
  DBAssert(__FILE__, __LINE__, "a text record is given");
  return false;
}

// A negative length, or a missing pointer with a positive length, gives an empty text rather than
// a failure, so null comes back only when allocation fails. The extra 4 bytes hold the count.
LStrHandle NewText(const uInt8 *text, int32 len) {
  if (len < 0 || (!text && len > 0)) len = 0;
  auto h = reinterpret_cast<LStrHandle>(AZNewHandle(4 + len));
  if (!h) return nullptr;
  (*h)->cnt = len;
  if (len) std::memcpy((*h)->str, text, static_cast<size_t>(len));
  return h;
}

// A font reference for the record: one more on a valid font, else the
// application font (status 16).
FontID HoldFont(FontID f) {
  return TModifyFont(f, nullptr, 0, 0, 0, 0);
}

// The record owns one font reference per run and one more for the current style. Both are read out
// of the record, so this has to run before its handle is disposed.
void DropFonts(TRec te) {
  const int32 n = R(te)->runCount;
  for (int32 i = 0; i < n; ++i) TDisposeFont(Runs(te)[i].font);
  TDisposeFont(R(te)->current.font);
}

}  // namespace

// The runs lie behind the head in the record's own handle, so changing their number resizes the
// record and may move it: pointers taken earlier from R or Runs must be fetched again. The count
// changes only once the resize has succeeded.
MgErr SetRunCount(TRec te, int32 n) {
  const MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(te), kHeadSize + kRunSize * n);
  if (err == mgNoErr) R(te)->runCount = n;
  return err;
}

// The scaled case is tested last because it overrides both the small and the system sizes.
void TBarSizesOf(TRec te, int32 *v, int32 *h) {
  if (R(te)->mode & kTESmallBars) {
    *v = *h = 8;
  } else {
    *v = kxplat::GetSystemMetrics(kxplat::SM_CXVSCROLL);
    *h = kxplat::GetSystemMetrics(kxplat::SM_CYHSCROLL);
  }
  if (R(te)->state & kTEScaled) {
    // A scaled copy keeps its scaled bar sizes in the selection fields.
    *v = R(te)->selStart;
    *h = R(te)->selEnd;
  }
}

// Splits the outer rectangle into view and bars, then places the document in the view again. The
// document's top goes back to the view's top, so a caller that wants to keep the scroll position
// must save doc.top and doc.bottom and put them back, as TLoadBytes does.
void ApplyOuterRect(TRec te, const Rect *outer) {
  int32 v = 0, h = 0;
  TBarSizesOf(te, &v, &h);
  TRecordPtr r = R(te);
  const bool vBar = r->mode & kTEVScroll, hBar = r->mode & kTEHScroll;
  // The least usable width is 2 pixels plus the bars. With both bars at 16 it is 34, so a
  // rectangle 33 wide sets kTENoRoom; for the height only a negative value counts.
  int32 m = vBar ? v + 2 : 2;
  if (hBar) m += h;
  if (outer->right - outer->left < m || outer->bottom < outer->top)
    r->state |= kTENoRoom;
  else
    r->state &= ~static_cast<uInt32>(kTENoRoom);
  // Taken before the view is overwritten, since the last step compares it with the new width.
  const int32 oldWidth = r->view.right - r->view.left;
  r->view = *outer;
  if (vBar) r->view.right = static_cast<int16>(r->view.right - v);
  if (hBar) r->view.bottom = static_cast<int16>(r->view.bottom - h);
  const int32 viewWidth = r->view.right - r->view.left;
  const int64 docWidth = static_cast<int64>(r->doc.right) - r->doc.left;
  // Only a kTEKindBreaks document that is at least as wide as the view keeps its own width;
  // otherwise the document follows the view.
  if (!(Kind(te) == kTEKindBreaks && docWidth >= viewWidth)) r->doc.right = r->doc.left + viewWidth;
  // The subtraction is done in 64 bits because two extreme 32-bit edges would overflow; a negative
  // or huge result falls back to the view's width.
  const int64 wide = static_cast<int64>(r->doc.right) - r->doc.left;
  const int32 w = wide >= 0 && wide <= 0x3FFFFFFF ? static_cast<int32>(wide) : viewWidth;
  int32 left;
  // A document wider than the view extends past its left edge here. For a view of 0..100 and w =
  // 300, right gives left = -200 and centre gives 50 - 150 = -100.
  switch (r->mode & kTEJustMask) {
    case kTEJustRight: left = r->view.right - w; break;
    case kTEJustCentre: left = (r->view.left + r->view.right) / 2 - w / 2; break;
    default: left = r->view.left; break;
  }
  // A document never spans more than 32-bit coordinates can hold; a
  // damaged one is cut to the view's height.
  const int64 tall = static_cast<int64>(r->doc.bottom) - r->doc.top;
  const int32 height = tall >= 0 && tall <= 0x3FFFFFFF ? static_cast<int32>(tall) : r->view.bottom - r->view.top;
  r->doc.left = left + 1;
  r->doc.right = left + w;
  r->doc.top = r->view.top;
  r->doc.bottom = r->view.top + height;
  ForgetColumn(te);
  // A changed width marks the record for recalculation; a move or a new height alone does not.
  if (viewWidth != oldWidth) MarkRecalc(te);
}

}  // namespace kx

using namespace kx;

extern "C" {

TRec TNew(const Rect *rect, int32 mode, const uInt8 *text, int32 len, FontID font, TEColor colour,
          TEColor background) {
  auto te = reinterpret_cast<TRec>(DSNewHClr(kHeadSize));
  if (!te) return nullptr;
  // The text is allocated before a font reference is taken, so on failure there is only the bare
  // record handle to dispose.
  LStrHandle t = NewText(text, len);
  if (!t) {
    DSDisposeHandle(reinterpret_cast<UHandle>(te));
    return nullptr;
  }
  TRecordPtr r = R(te);
  r->text = t;
  r->mode = static_cast<uInt32>(mode);
  if (mode & kTEKeepHilite) r->state |= kTEHiliteDrawn;
  // These two kinds have no scroll bars. The bits must go before ApplyOuterRect, which takes the
  // bar sizes off the view according to the mode.
  if (Kind(te) == kTEKindSingle || Kind(te) == kTEKindFit) r->mode &= ~static_cast<uInt32>(kTEVScroll | kTEHScroll);
  r->background = background;
  const FontID f = HoldFont(font);
  // The pointer is fetched again after the font call, as the record lives in a handle whose block
  // can move.
  r = R(te);
  r->current = TERun{0, f, colour};
  const Rect zero{0, 0, 0, 0};
  ApplyOuterRect(te, rect ? rect : &zero);
  return te;
}

// The order matters: deactivating and the later steps still read the record, so its own handle
// goes last.
void TDispose(TRec te) {
  if (!ValidRec(te)) return;
  if (R(te)->state & kTEActive) {
    DBPrintf("### Disposing Active Text!");
    TDeactivate(te, 1);
  }
  ForgetTracking(te);
  if (R(te)->layout) AZDisposeHandle(R(te)->layout);
  // Shared text belongs to another record and is left for that one to free.
  if (!(R(te)->state & kTESharedText) && R(te)->text) AZDisposeHandle(reinterpret_cast<UHandle>(R(te)->text));
  DropFonts(te);
  DSDisposeHandle(reinterpret_cast<UHandle>(te));
}

// Copies the record's block whole, then replaces what two records cannot both own: the layout, the
// font references and, unless shareText is set, the text.
TRec TDuplicate(TRec te, int32 shareText) {
  if (!ValidRec(te)) return nullptr;
  UHandle copy = reinterpret_cast<UHandle>(te);
  if (DSHandToHand(&copy) != mgNoErr) return nullptr;
  auto d = reinterpret_cast<TRec>(copy);
  if (shareText) {
    R(d)->state |= kTESharedText;
  } else {
    LStrHandle t = NewText(TextBytes(te), TextLen(te));
    if (!t) {
      // At this point the copy still holds the source's layout and fonts, so only its block is
      // disposed; TDispose would free what belongs to the source.
      DSDisposeHandle(copy);
      return nullptr;
    }
    R(d)->text = t;
    R(d)->state &= ~static_cast<uInt32>(kTESharedText);
  }
  TRecordPtr r = R(d);
  // The copied field still names the source's layout; left in place, it would be disposed twice.
  r->layout = nullptr;
  r->state &= ~static_cast<uInt32>(kTESuspended | kTEActive | kTEHiliteDrawn | kTEWordMode | kTEHexHalf);
  if (r->mode & kTEKeepHilite) r->state |= kTEHiliteDrawn;
  auto hold = [](FontID f) {
    const FontID h = TModifyFont(f, nullptr, 0, 0, 0, 0);
    if (h != f) gFontErr |= 0x10;
    return h;
  };
  // Each font in the copy gets a reference of its own, because TDispose gives one back per run and
  // one for the current style.
  R(d)->current.font = hold(R(d)->current.font);
  for (int32 i = 0; i < R(d)->runCount; ++i) Runs(d)[i].font = hold(Runs(d)[i].font);
  return d;
}

// Makes te borrow the source's text without copying it. The source must keep that text alive for
// as long as te uses it.
void TShareText(TRec te, TRec source) {
  if (!ValidRec(te) || !ValidRec(source)) return;
  if (!(R(te)->state & kTESharedText) && R(te)->text != R(source)->text)
    AZDisposeHandle(reinterpret_cast<UHandle>(R(te)->text));
  R(te)->text = R(source)->text;
  R(te)->state |= kTESharedText;
  MarkRecalc(te);
}

void TSwapText(TRec a, TRec b) {
  if (!ValidRec(a) || !ValidRec(b)) return;
  LStrHandle t = R(a)->text;
  R(a)->text = R(b)->text;
  R(b)->text = t;
  MarkRecalc(a);
  MarkRecalc(b);
}

LStrHandle TGetText(TRec te) { return ValidRec(te) ? R(te)->text : nullptr; }

// Changes the bytes and the count only. Runs, selection and layout stay as they are, which is why
// TReplaceText adjusts them after calling this. If the resize fails, the count is left alone.
MgErr TSetTextBytes(TRec te, const uInt8 *text, int32 len) {
  if (!ValidRec(te)) return mgArgErr;
  if (len < 0 || (!text && len > 0)) return mgArgErr;
  if (len != TextLen(te)) {
    const MgErr err = AZSetHandleSize(reinterpret_cast<UHandle>(R(te)->text), 4 + len);
    if (err != mgNoErr) return err;
    (**R(te)->text).cnt = len;
  }
  if (len) std::memmove(TextBytes(te), text, static_cast<size_t>(len));
  return mgNoErr;
}

MgErr TReplaceText(TRec te, const uInt8 *text, int32 len) {
  if (!ValidRec(te)) return mgArgErr;
  if (len < 0 || (!text && len > 0)) return mgArgErr;
  // Equal text returns early, so the style runs and the selection survive.
  if (len == TextLen(te) && (len == 0 || std::memcmp(text, TextBytes(te), static_cast<size_t>(len)) == 0))
    return mgNoErr;
  const MgErr err = TSetTextBytes(te, text, len);
  if (err != mgNoErr) return err;
  if (R(te)->runCount > 0) {
    // The current style takes the first run's font and colour.
    TDisposeFont(R(te)->current.font);
    // The first run's font reference moves to the current style, so it is not disposed: the loop
    // below starts at 1.
    R(te)->current.font = Runs(te)[0].font;
    R(te)->current.colour = Runs(te)[0].colour;
    for (int32 i = 1; i < R(te)->runCount; ++i) TDisposeFont(Runs(te)[i].font);
    SetRunCount(te, 0);
  }
  TRecordPtr r = R(te);
  // The start is clamped first because the end is then held to it. With len = 5, a selection of
  // 3..9 becomes 3..5 and 8..9 becomes 5..5.
  if (r->selStart > len) r->selStart = len;
  if (r->selStart < 0) r->selStart = 0;
  if (r->selEnd > len) r->selEnd = len;
  if (r->selEnd < r->selStart) r->selEnd = r->selStart;
  r->state &= ~static_cast<uInt32>(kTEWordMode | kTEHexHalf);
  MarkRecalc(te);
  return mgNoErr;
}

// Form feed (12) and backspace (8) count as blank too, as do an empty text and an invalid record.
int32 TIsBlank(TRec te) {
  if (!ValidRec(te)) return 1;
  const uInt8 *p = TextBytes(te);
  for (int32 i = 0, n = TextLen(te); i < n; ++i)
    if (!(p[i] == ' ' || p[i] == '\t' || p[i] == '\n' || p[i] == '\r' || p[i] == 12 || p[i] == 8)) return 0;
  return 1;
}

int32 TGetMode(TRec te) { return ValidRec(te) ? static_cast<int32>(R(te)->mode) : 0; }

void TSetMode(TRec te, int32 mode, int32 redraw) {
  if (!ValidRec(te)) return;
  TRecordPtr r = R(te);
  const uInt32 old = r->mode;
  uInt32 m = static_cast<uInt32>(mode);
  const int32 k = static_cast<int32>(m & kTEKindMask);
  // Done before the comparison with the old mode, so asking for scroll bars on these kinds alone
  // counts as no change.
  if (k == kTEKindSingle || k == kTEKindFit) m &= ~static_cast<uInt32>(kTEVScroll | kTEHScroll);
  if (m == old) return;
  // Turning the flag on marks the highlight as drawn. Turning it off clears the mark only for an
  // inactive record, since an active one may still have its highlight showing.
  if ((m ^ old) & kTEKeepHilite) {
    if (m & kTEKeepHilite)
      r->state |= kTEHiliteDrawn;
    else if (!(r->state & kTEActive))
      r->state &= ~static_cast<uInt32>(kTEHiliteDrawn);
  }
  r->mode = m;
  if ((m ^ old) & (0x0002 | kTEJustMask | 0x00C0 | kTEVScroll | kTEHScroll)) {
    Rect outer;
    TGetRect(te, &outer, nullptr);
    // The outer rectangle is the old mode's: view plus the old bars.
    r = R(te);
    r->mode = old;
    TGetRect(te, &outer, nullptr);
    R(te)->mode = m;
    // The outer rectangle stays the same and the view gives way: with a 16-pixel bar, turning on
    // kTEVScroll shrinks a view of 0..100 to 0..84.
    ApplyOuterRect(te, &outer);
  }
  MarkRecalc(te);
  if (redraw) Redraw(te);
}

void TGetColors(TRec te, TEColor *text, TEColor *background) {
  if (!ValidRec(te)) return;
  if (text) *text = R(te)->current.colour;
  if (background) *background = R(te)->background;
}

FontID TGetFont(TRec te) {
  if (!ValidRec(te)) return -1;
  const FontID f = R(te)->current.font;
  int16 a;
  // A font whose metrics can be read comes back with a new reference, which the caller must
  // dispose; otherwise the stored id is returned as it is.
  if (TGetFontMetrics(f, &a, nullptr, nullptr) != 0) return f;
  return TModifyFont(f, nullptr, 0, 0, 0, 0);
}

int32 TGetRunCount(TRec te) { return ValidRec(te) ? R(te)->runCount : 0; }

// Without runs the current style covers the whole text. Fonts are handed out without a new
// reference, unlike in TGetFont.
void TGetRunInfo(TRec te, int32 index, FontID *font, TEColor *colour, int32 *start, int32 *end) {
  if (!ValidRec(te)) return;
  const int32 n = R(te)->runCount;
  if (n == 0) {
    if (font) *font = R(te)->current.font;
    if (colour) *colour = R(te)->current.colour;
    if (start) *start = 0;
    if (end) *end = TextLen(te);
    return;
  }
  if (index < 0) index = 0;
  // Out-of-range indexes are clamped. With runs at 0 and 5 in a text of 12 bytes, index 1 gives
  // 5..12, and so does index 9.
  if (index >= n) index = n - 1;
  const TERun run = Runs(te)[index];
  if (font) *font = run.font;
  if (colour) *colour = run.colour;
  if (start) *start = run.offset;
  if (end) *end = index + 1 < n ? Runs(te)[index + 1].offset : TextLen(te);
}

void TSetRect(TRec te, const Rect *outer) {
  if (!ValidRec(te) || !outer) return;
  ApplyOuterRect(te, outer);
}

void TBarSizes(TRec te, int32 *v, int32 *h) {
  if (!ValidRec(te)) return;
  int32 a = 0, b = 0;
  TBarSizesOf(te, &a, &b);
  if (v) *v = a;
  if (h) *h = b;
}

void TGetRects32(TRec te, Rect *outer, Rect32 *doc) {
  if (!ValidRec(te)) return;
  // The layout is brought up to date before the rectangles are read, but only when the document is
  // asked for or the kind is kTEKindFit. The outer rectangle is then the view with its bars added
  // back.
  if (doc || Kind(te) == kTEKindFit) UpdateLayout(te);
  TRecordPtr r = R(te);
  int32 v = 0, h = 0;
  TBarSizesOf(te, &v, &h);
  if (outer) {
    *outer = r->view;
    if (r->mode & kTEVScroll) outer->right = static_cast<int16>(outer->right + v);
    if (r->mode & kTEHScroll) outer->bottom = static_cast<int16>(outer->bottom + h);
  }
  if (doc) *doc = r->doc;
}

void TGetRect(TRec te, Rect *outer, Rect *doc) {
  Rect32 d{};
  TGetRects32(te, outer, doc ? &d : nullptr);
  if (doc) Rect32ToRect(&d, doc);
}

// View and document move by the same amount, so scroll position and widths are unchanged and no
// recalculation is marked.
void TOffsetRect(TRec te, Point delta) {
  if (!ValidRec(te)) return;
  TRecordPtr r = R(te);
  r->view.left = static_cast<int16>(r->view.left + delta.h);
  r->view.right = static_cast<int16>(r->view.right + delta.h);
  r->view.top = static_cast<int16>(r->view.top + delta.v);
  r->view.bottom = static_cast<int16>(r->view.bottom + delta.v);
  r->doc.left += delta.h;
  r->doc.right += delta.h;
  r->doc.top += delta.v;
  r->doc.bottom += delta.v;
  ForgetColumn(te);
}

void TRecalc(TRec te) {
  if (ValidRec(te)) MarkRecalc(te);
}

}  // extern "C"
