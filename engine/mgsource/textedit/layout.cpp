// The line layout of a text-edit record: lines by kind (one line, lines at
// line breaks, wrapped at characters or words), their metrics from the style
// runs they touch, lazy and incremental recomputing, and positions.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "mgerrors.h"
#include "teimpl.h"

namespace kx {
namespace {

const char kHexDigits[] = "0123456789ABCDEF";

int32 DocWidth(TRec te) { return R(te)->doc.right - R(te)->doc.left; }

// Length of the line break at i (0 when there is none): CR, LF, CR LF and
// LF CR; none in hexadecimal display.
int32 BreakAt(TRec te, const uInt8 *p, int32 i, int32 len) {
  if ((R(te)->mode & kTEHex) || i >= len || !IsLineBreak(p[i])) return 0;
  if (i + 1 < len && IsLineBreak(p[i + 1]) && p[i + 1] != p[i]) return 2;
  return 1;
}

struct FontMetric {
  int32 ascent = 0, rest = 0;
};

FontMetric MetricOf(FontID f) {
  int16 a = 0, d = 0, l = 0;
  if (TGetFontMetrics(f, &a, &d, &l) != 0) TGetFontMetrics(gAppFont, &a, &d, &l);
  return {a, d + l};
}

// Ascent and height of the line [s, e).
void LineMetrics(TRec te, int32 s, int32 e, bool lastEmpty, TELine *line) {
  TRecordPtr r = R(te);
  FontMetric best;
  auto take = [&](FontID f) {
    const FontMetric m = MetricOf(f);
    best.ascent = std::max(best.ascent, m.ascent);
    best.rest = std::max(best.rest, m.rest);
  };
  const int32 n = r->runCount;
  if (n == 0) {
    take(r->current.font);
  } else if (lastEmpty) {
    take(r->selStart >= TextLen(te) ? r->current.font : Runs(te)[n - 1].font);
  } else {
    int32 i = RunIndexAt(te, s);
    for (; i < n && Runs(te)[i].offset < std::max(e, s + 1); ++i) take(Runs(te)[i].font);
    r = R(te);
    if (n <= 1 && r->selStart >= s && r->selEnd <= e) take(r->current.font);
  }
  line->ascent = static_cast<int16>(best.ascent);
  line->height = static_cast<int16>(best.ascent + best.rest);
}

// The bytes of [a, b) as displayed, into out (line breaks left out).
void Displayed(TRec te, int32 a, int32 b, std::vector<uInt8> &out) {
  out.clear();
  const uInt8 *p = TextBytes(te);
  const uInt32 mode = R(te)->mode;
  for (int32 i = a; i < b; ++i) {
    const uInt8 c = p[i];
    if (mode & kTEHex) {
      out.push_back(static_cast<uInt8>(kHexDigits[c >> 4]));
      out.push_back(static_cast<uInt8>(kHexDigits[c & 15]));
      if (i & 1) out.push_back(' ');
    } else if (IsLineBreak(c)) {
      continue;
    } else if (mode & kTEPassword) {
      out.push_back('*');
    } else {
      out.push_back(c == 0 || c == '\t' ? ' ' : c);
    }
  }
}

void CopyLines(TRec te, const std::vector<TELine> &lines) {
  const int32 n = static_cast<int32>(lines.size());
  const int32 want = static_cast<int32>(sizeof(TELayoutHeader)) + 12 * n;
  UHandle h = R(te)->layout;
  if (AZGetHandleSize(h) != want && AZSetHandleSize(h, want) != mgNoErr) {
    DBAssert(__FILE__, __LINE__, "the line layout could grow");
    return;
  }
  Layout(te)->lineCount = n;
  if (n) std::memcpy(Lines(te), lines.data(), sizeof(TELine) * static_cast<size_t>(n));
}

// Where the line that starts at s ends (exclusive), and where the next
// line starts (after blanks skipped by right justification).
int32 WrapLine(TRec te, int32 s, int32 *next) {
  const int32 len = TextLen(te);
  const int32 W = DocWidth(te);
  const int32 kind = Kind(te);
  if (R(te)->mode & kTEHex) {
    const FontID f = R(te)->runCount ? Runs(te)[RunIndexAt(te, s)].font : R(te)->current.font;
    int32 n;
    const int32 w = TTextWidth(reinterpret_cast<const uInt8 *>(" "), 1, f);
    const int32 digitWidth = TTextWidth(reinterpret_cast<const uInt8 *>("0"), 1, f);
    if (R(te)->runCount <= 1 && w > 0 && digitWidth == w &&
        TTextWidth(reinterpret_cast<const uInt8 *>("0123456789ABCDEF"), 16, f) == 16 * w) {
      n = (2 * W) / (5 * w) / 2 * 2;
      if (n < 2) n = 1;
      if (len - s == n + 1 && W >= w * (n * 5 / 2 + 2)) ++n;
    } else {
      n = 2;
      while (s + n < len && RangeWidth(te, s, s + n + 2) <= W) n += 2;
      if (RangeWidth(te, s, std::min(len, s + n)) > W) n = 1;
    }
    *next = std::min(len, s + n);
    return *next;
  }
  const uInt8 *p = TextBytes(te);
  int32 pos = s;
  bool first = true;
  int32 end = -1;
  while (pos < len) {
    int32 q = pos;
    while (q < len && IsBlank(p[q])) ++q;
    if (const int32 br = BreakAt(te, p, q, len)) {
      *next = q + br;
      return *next;
    }
    if (q >= len) {
      pos = len;
      break;
    }
    int32 e = q;
    while (e < len && !IsBlank(p[e]) && !IsLineBreak(p[e])) {
      const uInt8 c = p[e++];
      if (e - 1 > q && (c == ',' || c == '/' || c == ':' || c == '\\')) break;
    }
    if (RangeWidth(te, s, e) <= W) {
      pos = e;
      first = false;
      continue;
    }
    if (kind == kTEKindWrapWord && !first) {
      end = q;
    } else {
      // As many characters as fit (the blanks before the word included),
      // at least one.
      int32 k = pos;
      while (k < e && RangeWidth(te, s, k + 1) <= W) ++k;
      if (k == s) k = s + 1;
      end = k;
    }
    break;
  }
  if (end < 0) {
    *next = pos;
    return pos;
  }
  int32 nx = end;
  if ((R(te)->mode & kTEJustMask) == kTEJustRight)
    while (nx < len && IsBlank(p[nx])) ++nx;
  *next = nx;
  return nx;
}

// The start of the line after the one starting at s, by kind.
int32 NextStart(TRec te, int32 s) {
  const int32 len = TextLen(te);
  const int32 kind = Kind(te);
  if (kind == kTEKindWrapChar || kind == kTEKindWrapWord) {
    int32 next = len;
    WrapLine(te, s, &next);
    return next;
  }
  if (kind == kTEKindSingle) return len;
  const uInt8 *p = TextBytes(te);
  for (int32 i = s; i < len; ++i)
    if (const int32 br = BreakAt(te, p, i, len)) return i + br;
  return len;
}

TELine MakeLine(TRec te, int32 s, int32 e, bool lastEmpty) {
  TELine l{s, 0, 0, 0, 0};
  LineMetrics(te, s, e, lastEmpty, &l);
  const uInt8 *p = TextBytes(te);
  int32 visEnd = e;
  while (visEnd > s && (IsLineBreak(p[visEnd - 1]) && !(R(te)->mode & kTEHex))) --visEnd;
  const int32 textEnd = visEnd;
  while (visEnd > s && IsBlank(p[visEnd - 1]) && !(R(te)->mode & kTEHex)) --visEnd;
  l.width = static_cast<int16>(RangeWidth(te, s, textEnd));
  l.visibleWidth = static_cast<int16>(visEnd == textEnd ? l.width : RangeWidth(te, s, visEnd));
  return l;
}

bool EndsWithBreak(TRec te) {
  const int32 len = TextLen(te);
  return len == 0 || (!(R(te)->mode & kTEHex) && IsLineBreak(TextBytes(te)[len - 1]));
}

// Lines from `from` (a line start) to the end of the text, stopping early
// when a new line starts where a reusable old line starts.
void ComputeFrom(TRec te, int32 from, std::vector<TELine> &out, const std::vector<TELine> *reuse,
                 size_t reuseFrom, int32 resyncAfter) {
  const int32 len = TextLen(te);
  int32 s = from;
  size_t j = reuseFrom;
  while (true) {
    if (reuse && s >= resyncAfter) {
      while (j < reuse->size() && (*reuse)[j].start < s) ++j;
      if (j < reuse->size() && (*reuse)[j].start == s && s < len) {
        out.insert(out.end(), reuse->begin() + static_cast<long>(j), reuse->end());
        return;
      }
    }
    if (s >= len) break;
    int32 next = NextStart(te, s);
    if (next <= s) next = s + 1;
    out.push_back(MakeLine(te, s, next, false));
    s = next;
  }
  if (EndsWithBreak(te) || out.empty()) out.push_back(MakeLine(te, len, len, true));
}

// The first line whose start is above `offset` (binary search).
int32 FirstLineAfter(TRec te, int32 n, int32 offset) {
  int32 lo = 0, hi = n;
  while (lo < hi) {
    const int32 mid = (lo + hi) / 2;
    if (Lines(te)[mid].start <= offset)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

// Brings the lines up to date. On the incremental path the answer is the
// change of the lines' summed height; a whole recompute answers kWhole.
constexpr int64 kWhole = INT64_MIN;
int64 Recompute(TRec te) {
  TELayoutHeader *h = Layout(te);
  const int32 kind = Kind(te);
  const bool whole = (h->flags & 1) || h->changeStart < 0 || kind == kTEKindSingle;
  if (whole) {
    std::vector<TELine> lines;
    ComputeFrom(te, 0, lines, nullptr, 0, 0);
    CopyLines(te, lines);
    return kWhole;
  }
  // Incremental: new lines from two lines before the change until a new
  // line starts where an old line behind the change starts (shifted by the
  // length change); the old lines from there on stay, moved in place.
  const int32 cs = h->changeStart, nl = h->changeLength, delta = h->lengthChange;
  const int32 oldEnd = cs + nl - delta;  // end of the replaced range in the old text
  const int32 n = h->lineCount;
  const int32 len = TextLen(te);
  const int32 L = std::max(0, FirstLineAfter(te, n, cs) - 1);
  const int32 begin = std::max(0, L - 2);
  const int32 from = std::min(begin < n ? Lines(te)[begin].start : 0, len);
  int32 k = std::max(begin + 1, FirstLineAfter(te, n, std::max(cs, oldEnd - 1)));
  std::vector<TELine> mid;
  int32 resync = -1;
  for (int32 s = from;;) {
    if (s >= cs + nl) {
      while (k < n && Lines(te)[k].start + delta < s) ++k;
      if (k < n && Lines(te)[k].start + delta == s && s < len) {
        resync = k;
        break;
      }
    }
    if (s >= len) break;
    int32 next = NextStart(te, s);
    if (next <= s) next = s + 1;
    mid.push_back(MakeLine(te, s, next, false));
    s = next;
  }
  if (resync < 0) {
    if (EndsWithBreak(te) || begin + static_cast<int32>(mid.size()) == 0) mid.push_back(MakeLine(te, len, len, true));
    resync = n;
  }
  const int32 tail = n - resync;
  const int32 count = begin + static_cast<int32>(mid.size()) + tail;
  const int32 want = static_cast<int32>(sizeof(TELayoutHeader)) + 12 * count;
  int64 heightChange = 0;
  for (int32 i = begin; i < resync; ++i) heightChange -= Lines(te)[i].height;
  for (const TELine &l : mid) heightChange += l.height;
  UHandle lh = R(te)->layout;
  if (count > n && AZSetHandleSize(lh, want) != mgNoErr) {
    DBAssert(__FILE__, __LINE__, "the line layout could grow");
    return kWhole;
  }
  TELine *lines = Lines(te);
  const int32 to = begin + static_cast<int32>(mid.size());
  if (tail > 0) std::memmove(lines + to, lines + resync, sizeof(TELine) * static_cast<size_t>(tail));
  if (delta != 0)
    for (int32 i = to; i < count; ++i) lines[i].start += delta;
  if (!mid.empty()) std::memcpy(lines + begin, mid.data(), sizeof(TELine) * mid.size());
  if (count < n) AZSetHandleSize(lh, want);
  Layout(te)->lineCount = count;
  return heightChange;
}

// Where the document lies after the lines are known; `knownTotal` is the
// lines' summed height when the caller knows it, else -1.
void PlaceDocument(TRec te, int32 knownTotal) {
  TRecordPtr r = R(te);
  const int32 kind = Kind(te);
  const int32 n = Layout(te)->lineCount;
  // The widest line matters only to the kinds whose document follows its
  // lines' width; the others skip that pass over every line.
  const int32 total = knownTotal >= 0 ? knownTotal : LinesHeight(te, n);
  int32 widest = 0;
  if (kind == kTEKindFit || kind == kTEKindBreaks) {
    const TELine *lines = Lines(te);
    for (int32 i = 0; i < n; ++i) widest = std::max<int32>(widest, lines[i].width);
  }
  r = R(te);
  const int32 viewWidth = r->view.right - r->view.left;
  if (kind == kTEKindSingle) {
    r->doc = Rect32{r->view.top, r->view.left + 1, r->view.top + total, r->view.right};
    return;
  }
  if (kind == kTEKindFit) {
    int32 left = r->view.left + 1;
    const int32 width = widest;
    if ((r->mode & kTEJustMask) == kTEJustRight) left = r->view.right - width;
    // Centred over the document's area (the view less its one-pixel left
    // margin), so that laying the same text out again leaves it in place.
    if ((r->mode & kTEJustMask) == kTEJustCentre) left = (r->view.left + 1 + r->view.right - width) >> 1;
    r->doc = Rect32{r->view.top, left, r->view.top + total, left + width};
    r->view = Rect{static_cast<int16>(r->doc.top), static_cast<int16>(r->doc.left - 1),
                   static_cast<int16>(r->doc.bottom), static_cast<int16>(r->doc.right)};
    return;
  }
  r->doc.bottom = r->doc.top + total;
  if (kind == kTEKindBreaks) r->doc.right = r->doc.left + std::max(widest, viewWidth - 1);
  if (r->doc.right < r->view.right) {
    const int32 d = r->view.right - r->doc.right;
    r->doc.left += d;
    r->doc.right += d;
  }
  if (r->doc.bottom < r->view.bottom) {
    const int32 d = r->view.bottom - r->doc.bottom;
    r->doc.top += d;
    r->doc.bottom += d;
  }
  if (r->doc.left > r->view.left + 1) {
    const int32 d = r->doc.left - (r->view.left + 1);
    r->doc.left -= d;
    r->doc.right -= d;
  }
  if (r->doc.top > r->view.top) {
    const int32 d = r->doc.top - r->view.top;
    r->doc.top -= d;
    r->doc.bottom -= d;
  }
}

}  // namespace

int32 RunIndexAt(TRec te, int32 offset) {
  const int32 n = R(te)->runCount;
  if (n == 0) return 0;
  const TERun *runs = Runs(te);
  int32 lo = 0, hi = n - 1;
  while (lo < hi) {
    const int32 mid = (lo + hi + 1) / 2;
    if (runs[mid].offset <= offset)
      lo = mid;
    else
      hi = mid - 1;
  }
  return lo;
}

int32 RangeWidth(TRec te, int32 a, int32 b) {
  static thread_local std::vector<uInt8> buf;
  const int32 len = TextLen(te);
  a = std::clamp(a, 0, len);
  b = std::clamp(b, a, len);
  if (a >= b) return 0;
  const int32 n = R(te)->runCount;
  if (n == 0) {
    Displayed(te, a, b, buf);
    return TTextWidth(buf.data(), static_cast<int32>(buf.size()), R(te)->current.font);
  }
  int32 width = 0;
  for (int32 i = RunIndexAt(te, a); i < n && Runs(te)[i].offset < b; ++i) {
    const int32 x = std::max(a, Runs(te)[i].offset);
    const int32 y = i + 1 < n ? std::min(b, Runs(te)[i + 1].offset) : b;
    if (x >= y) continue;
    const FontID f = Runs(te)[i].font;
    Displayed(te, x, y, buf);
    width += TTextWidth(buf.data(), static_cast<int32>(buf.size()), f);
  }
  return width;
}

void MarkRecalc(TRec te) {
  if (TELayoutHeader *h = Layout(te)) {
    h->flags |= 1;
    h->changeStart = -1;
    h->caretColumn = kNoColumn;
  }
}

void ForgetColumn(TRec te) {
  if (TELayoutHeader *h = Layout(te)) h->caretColumn = kNoColumn;
}

void NoteChange(TRec te, int32 start, int32 newLength, int32 delta) {
  TELayoutHeader *h = Layout(te);
  if (!h) return;
  h->caretColumn = kNoColumn;
  if (h->flags & 1) return;
  if (h->changeStart < 0) {
    h->changeStart = start;
    h->changeLength = newLength;
    h->lengthChange = delta;
    return;
  }
  // A second change before the layout caught up: one range covering both,
  // in the newest text.
  const int32 s1 = h->changeStart, e1 = h->changeStart + h->changeLength;
  const int32 end1 = start <= e1 ? std::max(e1 + delta, start + newLength) : e1;
  const int32 s = std::min(s1, start);
  h->changeStart = s;
  h->changeLength = std::max(0, std::max(end1, start + newLength) - s);
  h->lengthChange += delta;
}

bool UpdateLayout(TRec te) {
  if (R(te)->state & kTENoRoom) return false;
  if (!R(te)->layout) {
    UHandle h = AZNewHClr(static_cast<int32>(sizeof(TELayoutHeader)));
    if (!h) {
      DBAssert(__FILE__, __LINE__, "the line layout could be made");
      return false;
    }
    R(te)->layout = h;
    TELayoutHeader *lh = Layout(te);
    lh->flags = 1;
    lh->changeStart = -1;
    lh->caretColumn = kNoColumn;
    lh->movingEnd = 0;
  }
  TELayoutHeader *h = Layout(te);
  if (!(h->flags & 1) && h->changeStart < 0 && h->lineCount > 0) return true;
  if (!(h->flags & 1) && h->changeStart >= 0 && h->lineCount == 0) h->flags |= 1;
  // The document's height is its lines' summed height once placed, so an
  // incremental change needs no pass over every line to place it again.
  const int64 previous = static_cast<int64>(R(te)->doc.bottom) - R(te)->doc.top;
  const int64 change = Recompute(te);
  h = Layout(te);
  h->flags = 0;
  h->changeStart = -1;
  h->changeLength = 0;
  h->lengthChange = 0;
  const int64 known = change == kWhole ? -1 : previous + change;
  PlaceDocument(te, known >= 0 && known <= 0x7FFFFFFF ? static_cast<int32>(known) : -1);
  return true;
}

int32 LineEnd(TRec te, int32 line) {
  const int32 n = Layout(te)->lineCount;
  return line + 1 < n ? Lines(te)[line + 1].start : TextLen(te);
}

int32 LineOf(TRec te, int32 offset, bool affinity) {
  const int32 n = Layout(te)->lineCount;
  const TELine *lines = Lines(te);
  int32 lo = 0, hi = n - 1;
  while (lo < hi) {
    const int32 mid = (lo + hi + 1) / 2;
    if (lines[mid].start <= offset)
      lo = mid;
    else
      hi = mid - 1;
  }
  if (!affinity && lo > 0 && lines[lo].start == offset) {
    // A wrapped (not broken) line's start shows at the end of the line above.
    const int32 prevEnd = lines[lo].start;
    const uInt8 *p = TextBytes(te);
    if (prevEnd > 0 && ((R(te)->mode & kTEHex) || !IsLineBreak(p[prevEnd - 1]))) return lo - 1;
  }
  return lo;
}

int32 JustShift(TRec te, int32 line) {
  const int32 w = DocWidth(te);
  switch (R(te)->mode & kTEJustMask) {
    case kTEJustRight: return w - Lines(te)[line].width;
    case kTEJustCentre: return (w - Lines(te)[line].visibleWidth) / 2;
    default: return 0;
  }
}

// The baseline point of a position (the text's end allowed).
Point PointOf(TRec te, int32 offset, bool affinity, bool afterChar) {
  const int32 line = LineOf(te, offset, affinity);
  const int32 top = R(te)->doc.top + LinesHeight(te, line);
  const TELine l = Lines(te)[line];
  const int32 base = R(te)->doc.left + JustShift(te, line);
  int32 x = RangeWidth(te, l.start, offset);
  if (afterChar && offset < TextLen(te) && !IsLineBreak(TextBytes(te)[offset])) x = RangeWidth(te, l.start, offset + 1);
  if (x > l.width) x = l.width;
  return Point{static_cast<int16>(top + l.ascent), static_cast<int16>(base + x)};
}

int32 OffsetAt(TRec te, Point pt, bool *affinity) {
  TRecordPtr r = R(te);
  const int32 len = TextLen(te);
  if (pt.v < r->doc.top) return 0;
  if (pt.v >= r->doc.bottom) return len;
  const int32 n = Layout(te)->lineCount;
  int32 top = r->doc.top, line = 0;
  while (line + 1 < n && top + Lines(te)[line].height <= pt.v) top += Lines(te)[line++].height;
  const int32 s = Lines(te)[line].start;
  int32 e = LineEnd(te, line);
  const uInt8 *p = TextBytes(te);
  const bool wrapped = line + 1 < n && e > s && ((R(te)->mode & kTEHex) || !IsLineBreak(p[e - 1]));
  while (e > s && !(R(te)->mode & kTEHex) && IsLineBreak(p[e - 1])) --e;
  int32 h = pt.h - (r->doc.left + JustShift(te, line));
  h = std::clamp(h, 0, static_cast<int32>(r->doc.right - r->doc.left));
  int32 best = s, prev = 0;
  for (int32 k = s + 1; k <= e; ++k) {
    const int32 w = RangeWidth(te, s, k);
    if (w >= h) {
      best = (h - prev <= w - h) ? k - 1 : k;
      break;
    }
    prev = w;
    best = k;
  }
  if (affinity) *affinity = !(wrapped && best == e && best > s);
  // A wrapped line's end is the next line's start: shown here, at the end.
  return best;
}

}  // namespace kx

using namespace kx;

extern "C" {

int32 TNLines(TRec te) {
  if (!te || !*te) {
    DBAssert(__FILE__, __LINE__, "a text record is given");
    return -1;
  }
  if (!UpdateLayout(te)) return -1;
  return Layout(te)->lineCount;
}

int32 TGetLineStart(TRec te, int32 line) {
  const int32 n = TNLines(te);
  if (n < 0 || line < 0 || line > n) return -1;
  return line == n ? TextLen(te) : Lines(te)[line].start;
}

void TOffsetToPoint(TRec te, int32 offset, int32 afterChar, Point *pt) {
  if (!pt || TNLines(te) < 0) return;
  const int32 len = TextLen(te);
  offset = std::clamp(offset, 0, std::max(0, len - 1));
  *pt = PointOf(te, offset, (R(te)->state & kTEMovingAffinity) != 0, afterChar != 0);
}

int32 TPointToOffset(TRec te, Point pt) {
  if (TNLines(te) < 0) return 0;
  return OffsetAt(te, pt, nullptr);
}

}  // extern "C"
