// Align and distribute over the selection, and the rectangle routines they
// and the make-room selection share.
#include <algorithm>
#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxinstr.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxselect.h"
#include "wport.h"

using namespace kx::panel;

// ---- Rectangles ----

Point RectCornerPt(const Rect *r, int32 code) {
  // Codes run clockwise from the top left: 0 top left, 1 top right, 2 bottom right, 3 bottom left.
  // Any other code falls through both tests to the bottom right.
  Point p;
  p.h = (code != 0 && code != 3) ? r->right : r->left;
  p.v = (code != 0 && code != 1) ? r->bottom : r->top;
  return p;
}

Point RectCentroid(const Rect *r) {
  // Point takes v before h. The sums are done in int, so two large int16 edges can't overflow
  // before the halving, which truncates toward zero.
  return Point{static_cast<int16>((r->top + r->bottom) / 2), static_cast<int16>((r->left + r->right) / 2)};
}

// The code names the corner that stays put; the two opposite edges move outward by d, and a
// negative d shrinks the rectangle.
void RectGrowAtCorner(Rect *r, Point d, int32 code) {
  switch (code) {
    case 0: r->bottom += d.v; r->right += d.h; break;
    case 1: r->bottom += d.v; r->left -= d.h; break;
    case 2: r->top -= d.v; r->left -= d.h; break;
    case 3: r->top -= d.v; r->right += d.h; break;
    default: break;
  }
}

// The else branches rely on the rectangle already being ordered, so callers seed it with a first
// point rather than an empty rectangle.
void RectIncludePt(Point p, Rect *r) {
  if (p.h > r->right)
    r->right = p.h;
  else if (p.h < r->left)
    r->left = p.h;
  if (p.v > r->bottom)
    r->bottom = p.v;
  else if (p.v < r->top)
    r->top = p.v;
}

// Each axis of the result is either zero or one whole width or height. With code 0, left 10 and
// right 30, a point at h 15 gives d.h = 20, while h 10 gives 0 because the test is strict.
Point CornerOffsetForPoint(const Rect *r, Point p, int32 code) {
  const int16 w = static_cast<int16>(r->right - r->left), h = static_cast<int16>(r->bottom - r->top);
  Point d{0, 0};
  switch (code) {
    case 0:
      if (r->left < p.h) d.h = w;
      if (r->top < p.v) d.v = h;
      break;
    case 1:
      if (r->right >= p.h) d.h = static_cast<int16>(-w);
      if (r->top < p.v) d.v = h;
      break;
    case 2:
      if (r->right >= p.h) d.h = static_cast<int16>(-w);
      if (r->bottom >= p.v) d.v = static_cast<int16>(-h);
      break;
    case 3:
      if (r->left < p.h) d.h = w;
      if (r->bottom >= p.v) d.v = static_cast<int16>(-h);
      break;
    default: break;
  }
  return d;
}

// ---- Align and distribute ----

namespace {

// Last valid menu item of each kind, 0 until one is chosen; out-of-range items leave them
// unchanged.
int32 gAlignChoice = 0, gDistributeChoice = 0;

Point RefPoint(const Rect *r, int32 code) { return code == -1 ? RectCentroid(r) : RectCornerPt(r, code); }

// The object's own bounds method wins over the part header; an object with neither yields an
// all-zero rectangle.
Rect BoundsOf(OHeap heap, int32 obj) {
  Rect r{};
  if (!ObjSlotIsErrorMethod(ClassOf(heap, obj), kMsgGetBounds))
    ObjSendGetBounds(heap, obj, &r, 0);
  else if (HasHdr(heap, obj))
    r = kx::PartHdr(heap, obj)->bounds;
  return r;
}

int16 Clamp16(int32 v) { return static_cast<int16>(std::clamp<int32>(v, -32768, 32767)); }

}  // namespace

int32 AlignChoice() { return gAlignChoice; }
int32 DistributeChoice() { return gDistributeChoice; }

// Leaves *delta untouched when it returns false, so callers must test the result. The marker in
// the second header word selects binary search; without it the entries are scanned in order.
bool FindAlignDelta(const void *table, int32 obj, Point *delta) {
  if (!table) return false;
  int32 head[2];
  std::memcpy(head, table, sizeof head);
  const int32 n = head[0];
  const auto *e = reinterpret_cast<const AlignEntry *>(static_cast<const uInt8 *>(table) + kAlignTableHeader);
  if (head[1] == kAlignSortedIndex) {
    // The copy of the entries sorted by object after them.
    const AlignEntry *sorted = e + n;
    const AlignEntry *at = std::lower_bound(sorted, sorted + n, obj,
                                            [](const AlignEntry &a, int32 o) { return a.obj < o; });
    if (at == sorted + n || at->obj != obj) return false;
    *delta = at->delta;
    return true;
  }
  for (int32 i = 0; i < n; ++i)
    if (e[i].obj == obj) {
      *delta = e[i].delta;
      return true;
    }
  return false;
}

int32 DoAlignDistribute(OHeap heap, int32 alignItem, int32 distributeItem) {
  int32 mode = -1, code = 0;
  if (alignItem >= 1 && alignItem <= 6) {
    gAlignChoice = alignItem;
    mode = alignItem <= 3 ? 0 : 1;
    static constexpr int32 kCodes[3] = {0, -1, 2};
    code = kCodes[(alignItem - 1) % 3];
  }
  // A distribute item overrides the align mode if both are in range, though both choices are
  // recorded. Items 1 to 5 work vertically (odd modes), 6 to 10 horizontally. Item 9 gives k = 4,
  // so code -1 and mode 4: equal horizontal gaps.
  if (distributeItem >= 1 && distributeItem <= 10) {
    gDistributeChoice = distributeItem;
    const int32 k = distributeItem > 5 ? distributeItem - 5 : distributeItem;
    code = k == 1 ? 0 : k == 3 ? 2 : -1;
    mode = k <= 3 ? 2 : k == 4 ? 4 : 6;
    if (distributeItem <= 5) mode += 1;
  }
  if (mode < 0) return 0;
  // The mask keeps a code of -1 from overwriting the mode in the high half; the receiver's int16
  // cast restores the sign.
  return HeapAlignSelection(heap, static_cast<int32>(static_cast<uInt32>(mode) << 16 | (code & 0xFFFF)));
}

int32 HeapAlignSelection(OHeap heap, int32 param) {
  const int32 mode = (param >> 16) & 0xFFFF;
  int32 code = static_cast<int16>(param & 0xFFFF);
  if (code > 3) code = 2;
  // Parity gives the axis for distribute modes only; mode 0 aligns by moving vertically and mode 1
  // horizontally.
  const bool vertical = mode & 1;
  const int32 top = RootWord(heap, kRootTopWord);
  if (!top) return 0;

  Wind saved = nullptr;
  Wind w = PanelWindow(heap);
  const bool port = w && WSetup(w, &saved) == 0;
  const int32 shown = HeapHideSelection(heap);

  // Entries in list order, skipping wires and the connector pane.
  const int32 count = HeapSelCount(heap);
  // Sixteen bytes per selected object hold two entries: one in list order, one in the sorted copy.
  std::vector<uInt8> table(kAlignTableHeader + 16 * static_cast<size_t>(count > 0 ? count : 0));
  auto *e = reinterpret_cast<AlignEntry *>(table.data() + kAlignTableHeader);
  std::vector<Point> ref;
  std::vector<Rect> bounds;
  Rect R{}, U{};
  int32 sumW = 0, sumH = 0, n = 0;
  for (int32 i = 0; i < count; ++i) {
    const int32 obj = HeapSelEntry(heap, i);
    const int32 cls = ClassOf(heap, obj);
    if (cls == kClassSignal || cls == kClassConnectorPane) continue;
    const Rect b = BoundsOf(heap, obj);
    const Point p = RefPoint(&b, code);
    // R spans the reference points and U the full bounds. Both start from the first accepted
    // object, so the origin doesn't get drawn in.
    if (n == 0) {
      R = Rect{p.v, p.h, p.v, p.h};
      U = b;
    } else {
      RectIncludePt(p, &R);
      U.top = std::min(U.top, b.top);
      U.left = std::min(U.left, b.left);
      U.bottom = std::max(U.bottom, b.bottom);
      U.right = std::max(U.right, b.right);
    }
    sumW += b.right - b.left;
    sumH += b.bottom - b.top;
    e[n] = AlignEntry{Point{0, 0}, obj};
    ref.push_back(p);
    bounds.push_back(b);
    ++n;
  }
  // Clamping to 1 avoids dividing by zero for an empty or single selection. Widths 20, 30 and 10
  // across an extent of 100 give gapH = 40 / 2 = 20; overlapping objects can make it negative.
  const int32 m = n > 1 ? n - 1 : 1;
  int32 gapH = (U.right - U.left - sumW) / m, gapV = (U.bottom - U.top - sumH) / m;
  const Point target = RefPoint(&R, code);

  if (mode == 0 || mode == 1) {
    for (int32 i = 0; i < n; ++i)
      e[i].delta = mode == 0 ? Point{Clamp16(target.v - ref[i].v), 0} : Point{0, Clamp16(target.h - ref[i].h)};
  } else if (mode >= 2 && mode <= 13) {
    if (mode == 6 || mode == 7 || mode == 12 || mode == 13) gapH = gapV = 0;
    std::vector<int32> order(static_cast<size_t>(n));
    for (int32 i = 0; i < n; ++i) order[static_cast<size_t>(i)] = i;
    // A stable sort keeps list order between objects with equal reference coordinates.
    std::stable_sort(order.begin(), order.end(), [&](int32 a, int32 b) {
      return vertical ? ref[static_cast<size_t>(a)].v < ref[static_cast<size_t>(b)].v
                      : ref[static_cast<size_t>(a)].h < ref[static_cast<size_t>(b)].h;
    });
    // Modes 8 to 13 repeat 2 to 7 with a shift on the other axis added; subtracting 6 preserves
    // the parity.
    const int32 base = mode >= 8 ? mode - 6 : mode;
    const bool gapMode = base >= 4;
    int32 posV = U.top, posH = U.left;
    for (int32 k = 0; k < n; ++k) {
      const int32 i = order[static_cast<size_t>(k)];
      const Rect &b = bounds[static_cast<size_t>(i)];
      const Point p = ref[static_cast<size_t>(i)];
      int32 dv = 0, dh = 0;
      if (gapMode) {
        if (vertical) {
          dv = posV - b.top;
          posV += b.bottom - b.top + gapV;
        } else {
          dh = posH - b.left;
          posH += b.right - b.left + gapH;
        }
        if (mode >= 8) {
          if (vertical)
            dh = U.left - p.h;
          else
            dv = U.top - p.v;
        }
      } else {
        const int32 span = vertical ? R.bottom - R.top : R.right - R.left;
        // Multiplying before dividing lands the last object exactly on the far end. Centres at 0,
        // 10 and 101 get targets 0, 50 and 101, so only the middle one moves.
        const int32 at = (k * span) / m;
        if (vertical)
          dv = at + R.top - p.v;
        else
          dh = at + R.left - p.h;
        if (mode >= 8) {
          if (vertical)
            dh = target.h - p.h;
          else
            dv = target.v - p.v;
        }
      }
      e[i].delta = Point{Clamp16(dv), Clamp16(dh)};
    }
  }
  // After the entries, the same entries sorted by object for the
  // receivers' look-up.
  std::copy(e, e + n, e + n);
  // The copy starts right after the n accepted entries, not after count, which is where
  // FindAlignDelta looks for it.
  std::sort(e + n, e + 2 * n, [](const AlignEntry &a, const AlignEntry &b) { return a.obj < b.obj; });
  const int32 head[2] = {n, kAlignSortedIndex};
  std::memcpy(table.data(), head, sizeof head);

  // The table is local, so the pointer is good only until this function returns.
  const int32 result = ObjSlotIsErrorMethod(ClassOf(heap, top), kMsgTrackSelect)
                           ? 0
                           : ObjSendTrackSelect(heap, top, table.data(), 17);
  if (shown) HeapShowSelection(heap);
  if (port) WRestore(saved);
  return result;
}
