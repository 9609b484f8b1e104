// The selection label: completion to the best-matching name of the owner's
// list, the pop-up list of the names and its modal tracking.
#include <algorithm>
#include <cstring>
#include <set>

#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxselect.h"
#include "kxsellabel.h"
#include "listmenu.h"
#include "mgdebug.h"
#include "mgfont.h"
#include "mgrect.h"
#include "mgstring.h"
#include "winput.h"
#include "wport.h"
#include "wservices.h"

using namespace kx::panel;

namespace {

constexpr int32 kActionKey = 15, kEvMouseDown = 1, kCharBackspace = 8, kCharEscape = 27, kCharTab = 9;
constexpr int32 kModControlBit = 0x20;
// The reply flags that would swap a copy in for the label or dispose it.
constexpr int32 kReplyKeepsLabel = 0x4000 | 0x8000 | 0x4000000;
// Idle rounds of 100 ms after which a list nobody answers closes.
constexpr int32 kTrackWait = 100, kTrackIdleLimit = 300;

// Written by TakeTermSpot and read through SelLabelLastTermSpot. It keeps the spot of the last
// terminal that answered, whichever label that belonged to.
Point gLastTermSpot{0, 0};

int32 Assert(int32 line, const char *what) {
  DBAssert(__FILE__, line, what);
  return 0;
}

int32 KeyOf(const WEvent *e) { return e ? e->data[kEvWordKey] & 0xFFFF : 0; }
bool IsChar(const WEvent *e, int32 ch) { return KeyOf(e) == vkAscii && e->data[kEvWordChar] == ch; }
bool IsKeyDown(const WEvent *e) { return e && (e->kind == weKey || e->kind == weKeyRepeat); }

// A reference into the heap: use it at once and don't hold it over a call that may move the heap.
// The header must exist, as it is not checked here.
int32 &LabelFlags(OHeap heap, int32 label) { return kx::PartHdr(heap, label)->flags; }

int32 OwnerOf(OHeap heap, int32 label) { return HasHdr(heap, label) ? kx::PartHdr(heap, label)->owner : 0; }

// The names of the label's owner, read once through the accessor.
std::vector<SLName> Names(OHeap heap, int32 label, bool *caseSensitive) {
  std::vector<SLName> names;
  const int32 owner = OwnerOf(heap, label);
  SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, owner);
  if (caseSensitive) *caseSensitive = d && (d->flags & kSLCaseSensitive);
  // The accessor is kept as a 32-bit value. Going through the unsigned type widens it without
  // spreading the sign bit into the upper half of the pointer.
  auto *get = d ? reinterpret_cast<SelLabelAccessor>(static_cast<uintptr_t>(static_cast<uInt32>(d->accessor))) : nullptr;
  if (!get) return names;
  const int32 user = d->userData;
  // Index -1 asks the accessor for the number of names. An index from 0 up asks for one name: its
  // length is the answer, its text and extra value come back through the pointers.
  const int32 n = get(heap, owner, user, nullptr, nullptr, -1);
  for (int32 i = 0; i < n; ++i) {
    const uInt8 *text = nullptr;
    int32 extra = 0;
    const int32 len = get(heap, owner, user, &text, &extra, i);
    if (len > 0 && !text) Assert(__LINE__, "a name without its text");
    // A name without text still gets an entry, of length 0, so that positions here stay equal to
    // the owner's indexes. The bytes are not copied and remain the accessor's.
    names.push_back(SLName{text, text ? std::max<int32>(0, len) : 0, extra});
  }
  return names;
}

// Returns a copy, so the caller can go on using it while the label's text is being replaced. A
// label without a text record gives an empty string.
std::string LabelText(OHeap heap, int32 label) {
  TRec te = TextRecOf(heap, label);
  LStrHandle t = te ? TGetText(te) : nullptr;
  return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)) : std::string();
}

void DrawLabelText(OHeap heap, TRec te) {
  Wind w = PanelWindow(heap);
  if (!w || !te) return;
  Wind saved = nullptr;
  WSetup(w, &saved);
  TDraw(te);
  WRestore(saved);
}

int32 SetText(OHeap heap, int32 label, const std::string &s, const WEvent *e) {
  return kx::LabelSetText(heap, label, reinterpret_cast<const uInt8 *>(s.data()), static_cast<int32>(s.size()),
                          e ? KeyOf(e) : 0, e ? e->data[kEvWordModifiers] : 0);
}

// The label's Doit as a Label (its ordinary text handling).
int32 LabelBaseDoit(OHeap heap, int32 label, ObjPathStep *path, int32 action, HitReply *param) {
  // The method is taken from the Label class record and called directly. Sending Doit to the label
  // would arrive at SelLabelODoitMethod again and recurse.
  const ObjClassRec *rec = ObjClassRecByIndex(kClassLabel);
  if (!rec || !rec->methods[kMsgDoit]) return 0;
  return reinterpret_cast<ObjMethodFor<kMsgDoit>>(rec->methods[kMsgDoit])(heap, label, action, path, param);
}

// Completion over [start, end) of the label's text.
int32 Complete(OHeap heap, int32 label, const WEvent *e, HitReply *param, int32 action) {
  TRec te = TextRecOf(heap, label);
  if (!te) return 0;
  const std::string text = LabelText(heap, label);
  const int32 size = static_cast<int32>(text.size());
  int32 start = 0, end = size;
  // A key completes only the range given in the reply, clamped to the text, while other actions
  // complete the whole text. Text outside the range is kept.
  if (action == kActionKey && param) {
    start = std::clamp<int32>(param->selStart, 0, size);
    end = std::clamp<int32>(param->selEnd, start, size);
  }
  if (start == end) return 0;
  SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0);
  if (!d) return 0;
  const bool freeText = d->flags & kSLFreeText;
  int32 typed = end - start;
  // After a completion whose tail is still selected, Backspace should go one character further
  // back. With "ab" left in the text, typed drops from 2 to 1 and the match is made on "a";
  // otherwise the same name would be proposed again at once.
  if ((d->flags & kSLPending) && IsChar(e, kCharBackspace)) typed = std::max<int32>(0, typed - 1);
  const uInt8 *name = nullptr;
  int32 nameLength = 0, index = -1;
  const int32 h = SelLabelBestMatch(heap, label, reinterpret_cast<const uInt8 *>(text.data()) + start, typed, &name,
                                    &nameLength, &index);
  // Full means that every typed character matched the name. In that case the name's own spelling
  // replaces the typed one, which matters when case is ignored.
  const bool full = typed > 0 && h == typed;
  std::string chosen;
  if (full) {
    chosen.assign(reinterpret_cast<const char *>(name), static_cast<size_t>(nameLength));
  } else if (freeText) {
    chosen = text.substr(static_cast<size_t>(start), static_cast<size_t>(typed));
  } else {
    // Typing that fits no name is refused with a beep and replaced by the closest name. If the
    // owner has no names at all, chosen stays empty and the range is removed.
    WBeep();
    if (name) chosen.assign(reinterpret_cast<const char *>(name), static_cast<size_t>(nameLength));
  }
  const std::string whole = text.substr(0, static_cast<size_t>(start)) + chosen + text.substr(static_cast<size_t>(end));
  int32 result = SetText(heap, label, whole, e);
  // Setting the text may have moved the heap, so the owner data and the text record are both
  // fetched again before use.
  d = SelLabelGetOwnerData(heap, label, 0);
  if (d) d->flags &= ~kSLPending;
  te = TextRecOf(heap, label);
  const int32 chosenLength = static_cast<int32>(chosen.size());
  // The part of the name that was not typed is selected, so that the next key replaces it. For
  // "ab" completed to "abcd" at start 0, h is 2 and characters 2 to 4 are selected. After a beep,
  // "abx" gives the same selection, because only "ab" matched.
  if ((full || !freeText) && name && nameLength > h) {
    if (d) d->flags |= kSLPending;
    TSelectText(te, start + h, start + nameLength);
    TActivate(te, 0);
    DrawLabelText(heap, te);
  } else if (chosenLength > 0) {
    DrawLabelText(heap, te);
  } else {
    // Nothing was put in place of the range, so the caret goes to where it began.
    TSelectText(te, start, start);
    TActivate(te, 0);
    DrawLabelText(heap, te);
  }
  return result | kSLReplyText;
}

// Menu ids of the pop-up lists in use.
std::set<int32> &ListIds() {
  static std::set<int32> ids;
  return ids;
}

// Answers the 1-based item under the point, or 0 when the point is outside the list or below its
// last item.
int32 RowOf(Point where, const Rect &list, int32 row, int32 first, int32 count) {
  if (where.v < list.top || where.v >= list.bottom || where.h < list.left || where.h >= list.right || row <= 0)
    return 0;
  // Half the frame lies above the first row. With rows 16 high and first 1, a point 20 below that
  // edge gives 1 + 20 / 16 = 2.
  const int32 i = first + (where.v - list.top - kSLListFrame / 2) / row;
  return i >= 1 && i <= count ? i : 0;
}

}  // namespace

namespace {
// The code page's lower case of every byte, taken once per match.
struct Fold {
  uInt8 lower[256];
  Fold() {
    for (int32 c = 0; c < 256; ++c) lower[c] = static_cast<uInt8>(ToLower(c));
  }
};
// Counts the leading bytes that agree, at most the shorter of the two lengths. A null fold
// compares exactly. With length 0 no byte is read, so a name without text may have a null pointer.
int32 MatchLen(const uInt8 *name, int32 nameLength, const uInt8 *text, int32 length, const uInt8 *fold) {
  const int32 n = std::min(nameLength, length);
  int32 i = 0;
  if (!fold) {
    while (i < n && name[i] == text[i]) ++i;
  } else {
    while (i < n && (name[i] == text[i] || fold[name[i]] == fold[text[i]])) ++i;
  }
  return i;
}
}  // namespace

int32 PrefixMatchLen(const uInt8 *name, int32 nameLength, const uInt8 *text, int32 length, bool caseSensitive) {
  if (caseSensitive) return MatchLen(name, nameLength, text, length, nullptr);
  const Fold fold;
  return MatchLen(name, nameLength, text, length, fold.lower);
}

int32 BestMatchOf(const std::vector<SLName> &names, const uInt8 *text, int32 length, bool caseSensitive,
                  int32 *index) {
  // Starting at -1 lets the first name win even when nothing matches: for "x" against "red" and
  // "green" the index is 0 and the length 0. Only an empty list leaves the index at -1.
  int32 best = -1, bestLength = -1;
  const Fold fold;
  const uInt8 *f = caseSensitive ? nullptr : fold.lower;
  for (size_t i = 0; i < names.size(); ++i) {
    const int32 m = MatchLen(names[i].bytes, names[i].length, text, length, f);
    // Only a longer match takes over, so the earlier of two equal names wins. For "gr" against
    // "gray" and "green" the search ends at "gray", since no match can be longer than the text.
    if (m > bestLength) {
      best = static_cast<int32>(i);
      bestLength = m;
      if (m == length) break;
    }
  }
  if (index) *index = best;
  return best < 0 ? 0 : bestLength;
}

SelLabelOwnerData *SelLabelGetOwnerData(OHeap heap, int32 label, int32 owner) {
  // Owner 0 means that the label's own owner is looked up.
  if (!owner) owner = OwnerOf(heap, label);
  if (!HasHdr(heap, label) || !HasHdr(heap, owner)) {
    Assert(__LINE__, "a selection label without its owner");
    return nullptr;
  }
  // The owner answers with the address of its data as a 32-bit value, and 0 becomes a null
  // pointer. Callers ask again after changing the label and don't keep the pointer.
  const int32 answer = ObjSendGetDataPtr(heap, owner, label, 0, nullptr);
  return reinterpret_cast<SelLabelOwnerData *>(static_cast<uintptr_t>(static_cast<uInt32>(answer)));
}

int32 SelLabelNameCount(OHeap heap, int32 label) {
  const int32 owner = OwnerOf(heap, label);
  SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, owner);
  auto *get = d ? reinterpret_cast<SelLabelAccessor>(static_cast<uintptr_t>(static_cast<uInt32>(d->accessor))) : nullptr;
  return get ? std::max<int32>(0, get(heap, owner, d->userData, nullptr, nullptr, -1)) : 0;
}

int32 SelLabelBestMatch(OHeap heap, int32 label, const uInt8 *text, int32 length, const uInt8 **name,
                        int32 *nameLength, int32 *index) {
  bool caseSensitive = false;
  const std::vector<SLName> names = Names(heap, label, &caseSensitive);
  int32 at = -1;
  const int32 m = BestMatchOf(names, text, std::max<int32>(0, length), caseSensitive, &at);
  // The pointer handed out is the accessor's own text, so it stays usable after the local vector
  // is gone, for as long as the owner keeps that text.
  if (name) *name = at >= 0 ? names[size_t(at)].bytes : nullptr;
  if (nameLength) *nameLength = at >= 0 ? names[size_t(at)].length : 0;
  if (index) *index = at;
  return m;
}

int32 SelLabelBestIndex(OHeap heap, int32 label) {
  const std::string text = LabelText(heap, label);
  int32 index = -1;
  SelLabelBestMatch(heap, label, reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()),
                    nullptr, nullptr, &index);
  // No names and a best match at the first name both give 0, so a caller that must tell them apart
  // asks SelLabelNameCount first.
  return std::max<int32>(0, index);
}

int32 SelLabelEndCompletion(OHeap heap, int32 label) {
  if (HasHdr(heap, label)) LabelFlags(heap, label) &= ~kSLFlagCompleting;
  return kSLReplyEnded;
}

void SelLabelLastTermSpot(Point *out) {
  if (out) *out = gLastTermSpot;
}

std::string SelLabelItemText(const uInt8 *name, int32 length) {
  std::string s = "__";
  // Line breaks become spaces to keep a name on one row. The cut at kSLNameMax also protects
  // SelLabelBuildList, whose Pascal string holds 255 characters including the two put in front
  // here.
  for (int32 i = 0; i < std::min(std::max<int32>(0, length), kSLNameMax); ++i)
    s += name[i] == '\n' || name[i] == '\r' ? ' ' : char(name[i]);
  return s;
}

// Gives only the size, as a rectangle at the origin; ListUnder puts it in place. Five visible rows
// of 16 make a height of 80 plus kSLListFrame.
Rect SelLabelListRect(OHeap heap, int32 label, int32 count, int32 *rowHeight) {
  TRec te = TextRecOf(heap, label);
  Point size{0, 0};
  TTextSize(reinterpret_cast<const uInt8 *>("X"), 1, te ? (*te)->current.font : gAppFont, &size);
  const int32 row = size.v + kSLRowSpacing;
  if (rowHeight) *rowHeight = row;
  // The field is read only when the label's body is long enough to have it. A missing, zero or
  // negative number becomes one row.
  int32 rows = kx::ObjBodyFits(heap, label, kSelLabelVisItems + 4) ? Word(heap, label, kSelLabelVisItems) : 0;
  if (rows <= 0) rows = 1;
  SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0);
  if (d && (d->flags & kSLShrink) && count < rows) rows = std::max<int32>(1, count);
  int32 width = kx::ObjBodyFits(heap, label, kSelLabelListWidth + 4) ? Word(heap, label, kSelLabelListWidth) : 0;
  // A label without a list width of its own takes the width of its owner's frame part, and at
  // least 1.
  if (width <= 0) {
    const int32 frame = ObjFindPart(heap, OwnerOf(heap, label), kPartFrame, 0);
    if (HasHdr(heap, frame)) width = kx::PartHdr(heap, frame)->bounds.right - kx::PartHdr(heap, frame)->bounds.left;
  }
  return Rect{0, 0, static_cast<int16>(rows * row + kSLListFrame), static_cast<int16>(std::max<int32>(width, 1))};
}

// On success the caller owns the menu and its id and has to return both through
// SelLabelDisposeList. On failure the result is null, the id is 0 and nothing is left to dispose.
Menu SelLabelBuildList(OHeap heap, int32 label, int32 *menuId) {
  *menuId = 0;
  // The lowest id not in use is taken, so a list built while another is open gets a different one.
  int32 id = kSLFirstMenuId;
  while (ListIds().count(id)) ++id;
  Menu m = nullptr;
  if (MNewListMenu(&m, reinterpret_cast<ConstPStr>("\0"), id) || !m) return nullptr;
  ListIds().insert(id);
  *menuId = id;
  const std::vector<SLName> names = Names(heap, label, nullptr);
  int32 item = 0;
  for (const SLName &n : names) {
    const std::string text = SelLabelItemText(n.bytes, n.length);
    uInt8 p[256];
    p[0] = static_cast<uInt8>(text.size());
    std::memcpy(p + 1, text.data(), text.size());
    if (MInsertItem(m, p, nullptr, 0, nullptr, 0, -1, 0)) {
      SelLabelDisposeList(m, id);
      *menuId = 0;
      return nullptr;
    }
    ++item;
    // Menu items count from 1, so the counter is raised before the mark is set. A symbol without
    // an image leaves the item unmarked.
    if (const ImageID symbol = SelLabelSymbolImage(n.extra)) MSetItemMark(m, item, symbol);
  }
  return m;
}

ImageID SelLabelSymbolImage(int32 symbol) {
  // The standard symbols are images of the engine's glyph table.
  static constexpr int32 kStandard[] = {2019, 2076, 2077, 2020, 2022, 2021, 2023, 2081, 2082, 2078, 2079, 2080,
                                        2017, 2008, 2009, 2012, 2014, 2013, 2015, 2016, 2018, 2069, 2073, 2074,
                                        2075, 2010, 2011, 2066, 2070, 2071, 2086, 2087, 2088, 2089, 2090, 2091};
  // Symbols count from 1 in the table, so symbol 1 is its first glyph. From 1000 up the hook is
  // asked with the rest, 1003 as 3. Other values, and custom ones without a hook, have no image.
  constexpr int32 kStandardCount = static_cast<int32>(sizeof kStandard / sizeof kStandard[0]), kFirstCustom = 1000;
  if (symbol >= 1 && symbol <= kStandardCount) return GlyphByIndex(kStandard[symbol - 1]);
  if (symbol >= kFirstCustom)
    if (auto *custom = PanelHooks().listboxCustomSymbol) return custom(symbol - kFirstCustom);
  return 0;
}

// Answers true only when the bounds really changed, which tells the tracking loop to move its
// list. Labels without kSLFlagSizes are left alone.
bool SelLabelFitToText(OHeap heap, int32 label) {
  if (!HasHdr(heap, label) || !(LabelFlags(heap, label) & kSLFlagSizes)) return false;
  TRec te = TextRecOf(heap, label);
  if (!te) return false;
  const std::string text = LabelText(heap, label);
  Point size{0, 0};
  TTextSize(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), TGetFont(te), &size);
  // The text's extent with the record's one-pixel inset, grown by one on
  // each side, as labels that size to their text are laid out.
  Rect b = kx::PartHdr(heap, label)->bounds;
  const Rect old = b;
  // The top left corner stays put. A text 40 wide and 12 high gives bounds 43 wide and 14 high.
  b.bottom = static_cast<int16>(b.top + size.v + 2);
  b.right = static_cast<int16>(b.left + size.h + 3);
  if (std::memcmp(&b, &old, sizeof b) == 0) return false;
  Wind w = PanelWindow(heap);
  // Both the old and the new area are invalidated, because a label that shrinks would leave
  // remains of itself outside its new bounds.
  if (w) WInvalRect(w, &old);
  kx::PartHdr(heap, label)->bounds = b;
  Rect view = b;
  DInsetRect(&view, 1, 1);
  TSetRect(te, &view);
  if (w) WInvalRect(w, &b);
  return true;
}

// Takes a null menu as well. The id is released after the menu is gone, so a new list cannot get
// it while the old menu still exists.
void SelLabelDisposeList(Menu menu, int32 menuId) {
  if (menu) MDisposeMenu(menu);
  ListIds().erase(menuId);
}

namespace {

// An event handed to the label under a transaction (the editing layer's,
// when there is one).
void ToLabel(OHeap heap, int32 label, WEvent *e) {
  HitReply r{};
  HitReplyInit(&r, Point{0, 0});
  r.event = e;
  // The range covers any text; Complete clamps it to the real length.
  r.selStart = 0;
  r.selEnd = 0x7FFFFFFF;
  ObjPathStep path[2] = {{label, kx::FourCC("COSM"), kSelf, 0}, {}};
  if (auto *t = PanelHooks().doTransaction)
    t(heap, path, kActionKey, &r, 0);
  else
    ObjSendDoit(heap, label, kActionKey, path, &r);
}

// The bottom and right edges are outside, so a point on the border of two adjoining rectangles
// belongs to one of them.
bool Inside(const Rect &r, Point p) { return p.v >= r.top && p.v < r.bottom && p.h >= r.left && p.h < r.right; }

// The list lies under the owner's frame part (the label when the owner has
// none), one pixel to the left.
Rect ListUnder(OHeap heap, int32 label, const Rect &size) {
  const int32 owner = OwnerOf(heap, label);
  const int32 frame = HasHdr(heap, owner) ? ObjFindPart(heap, owner, kPartFrame, 0) : 0;
  const Rect &at = kx::PartHdr(heap, HasHdr(heap, frame) ? frame : label)->bounds;
  // For a frame with left 10 and bottom 40 and a list 60 wide and 100 high, the result runs from 9
  // to 69 across and from 40 to 140 down.
  return Rect{at.bottom, static_cast<int16>(at.left - 1), static_cast<int16>(at.bottom + size.bottom),
              static_cast<int16>(at.left - 1 + size.right)};
}

// A key the menu bar takes as one of the editing items of a menu (items 4
// to 6: cut, copy, paste) stays with the label.
bool MenuEditKey(const WEvent *e) {
  // The menu code turns the event it is given into a menu selection, so it works on a copy and the
  // caller's key stays intact. A repeated key is tried as a first press.
  WEvent copy = *e;
  copy.kind = weKey;
  if (!MHandleMenuKey(&copy, nullptr, nullptr) || copy.kind != weMenuSelect) return false;
  return copy.data[1] >= 4 && copy.data[1] <= 6;
}

// A label held by a block-diagram constant: the constant's terminal spot
// is taken again for the diagram, which moves the wire ends to it; whether
// the label is one.
bool TakeTermSpot(OHeap heap, int32 label) {
  // The constant is two levels up: it owns the label's owner.
  const int32 owner = OwnerOf(heap, label);
  const int32 holder = HasHdr(heap, owner) ? kx::PartHdr(heap, owner)->owner : 0;
  if (!holder || ClassOf(heap, holder) != kClassBDConstant) return false;
  const int32 terms = kx::ObjBodyFits(heap, holder, sizeof(DataControllerRec))
                          ? kx::ObjRec<DataControllerRec>(heap, holder)->termList : 0;
  // Only the first terminal of the list is asked. Without a usable terminal the last spot stays
  // unchanged, yet the answer is still true, because it tells what the label belongs to.
  const int32 term = terms && ObjListIsValid(heap, terms) && ObjListCount(heap, terms) > 0
                         ? ObjListEntry(heap, terms, 0) : 0;
  if (term && kx::ObjLive(heap, term, 4) && !ObjSlotIsErrorMethod(OHeapObjClass(heap, term), kMsgGetTermSpot)) {
    Point spot{};
    ObjSendGetTermSpot(heap, term, &spot, 0);
    gLastTermSpot = spot;
  }
  return true;
}

// The owner's list button, shown pressed or up (its value 1 or 0).
struct ListButton {
  OHeap heap;
  int32 button;
  bool pressed = false;
  // Does nothing without a button or when the state is already right, so the loop can release the
  // button at any time, also at its end.
  void Press(bool down) {
    if (!button || pressed == down) return;
    const uInt16 from = pressed ? 1 : 0, to = down ? 1 : 0;
    kx::DisplayValNoBkup(heap, button, &from, &to);
    pressed = down;
  }
};

}  // namespace

// Runs the list modally until a choice, a key or a press elsewhere ends it. item and value are set
// only when a row is pressed, item from 1 and value from 0; otherwise both are 0 and the result
// tells how the tracking ended. A result of 0 with no item means that it closed without commit or
// cancel.
int32 SelLabelTrackList(OHeap heap, int32 label, Menu menu, Rect *rect, int32 *value, int32 *item, int32 firstItem) {
  *value = 0;
  *item = 0;
  const int32 count = menu ? MCountItems(menu) : 0;
  if (count <= 0) return kSLTrackCancel;
  int32 row = 0;
  const Rect size = SelLabelListRect(heap, label, count, &row);
  Rect list = ListUnder(heap, label, size);
  if (rect) *rect = list;
  const int32 owner = OwnerOf(heap, label);
  const int32 buttonPart = HasHdr(heap, owner) ? ObjFindPart(heap, owner, kPartSelListButton, 0) : 0;
  ListButton button{heap, HasHdr(heap, buttonPart) ? buttonPart : 0};
  // firstItem counts from 0 and menu items from 1, and a start outside the list is brought back
  // into it.
  int32 current = std::clamp<int32>(firstItem + 1, 1, count);
  Wind w = PanelWindow(heap);
  Wind saved = nullptr;
  WSetup(w ? w : kAppWind, &saved);
  // The arrow shows while the list is up.
  SetCursorByIndex(-1, static_cast<int32>(reinterpret_cast<uintptr_t>(w ? w : kAppWind)));
  // Tracking and port are undone after the loop, so every way out has to be a break and not a
  // return.
  WStartTrack();
  int32 result = 0, idle = 0;
  // Moving through the list writes the name into the label at once, so a later commit has no text
  // left to set.
  auto show = [&](int32 i) {
    if (i == current) return;
    current = i;
    uInt8 text[256];
    MGetItemText(menu, current, text);
    const std::string s(reinterpret_cast<const char *>(text + 1), text[0]);
    // The owner handles the label's answer as it handles its text part's
    // (a refit when its bounds changed); the label stays the one the list
    // belongs to, so no swap or disposal is taken from it meanwhile.
    int32 part = label;
    DDOCheckReply(heap, OwnerOf(heap, label), &part, kPartText, SetText(heap, label, s, nullptr) & ~kReplyKeepsLabel);
    TakeTermSpot(heap, label);
    if (TRec te = TextRecOf(heap, label)) TSelectText(te, 0, 0x7FFFFFFF);
    // The whole name is selected and no proposed tail is waiting, so a pending completion is
    // dropped. Completion is switched on for whatever is typed next.
    if (SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0)) d->flags &= ~kSLPending;
    LabelFlags(heap, label) |= kSLFlagCompleting;
  };
  auto labelTracking = [&] {
    SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0);
    return d && (d->flags & kSLTracking);
  };
  auto endLabelTracking = [&] {
    if (SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0)) d->flags &= ~kSLTracking;
  };
  for (;;) {
    WEvent e{};
    WGetTrackEvent(&e, kTrackWait);
    if (e.kind == weTrackEnded) {
      result = kSLTrackCancel;
      break;
    }
    if (e.kind == weMouseIdle) {
      // 300 waits of 100 ms make about 30 seconds. Any other event starts the count again, and the
      // result stays 0, so this is not a cancel.
      if (++idle >= kTrackIdleLimit) break;
      continue;
    }
    idle = 0;
    Point where{};
    std::memcpy(&where, &e.data[kEvWordPoint], sizeof where);
    // A press in the label goes on in the label (a text selection) until
    // the button is released.
    if ((e.kind == weMouseMove || e.kind == weMouseUp) && labelTracking()) {
      if (e.kind == weMouseMove) {
        e.data[kEvWordObjFlags] |= kEvFlagTracking;
        ToLabel(heap, label, &e);
      } else {
        endLabelTracking();
      }
      continue;
    }
    if (e.kind == weMouseUp) {
      button.Press(false);
      continue;
    }
    if (e.kind == weMouseDown) {
      if (const int32 i = RowOf(where, list, row, 1, count)) {
        *item = i;
        *value = i - 1;
        break;
      }
      // The label's Doit sets kSLTracking for a mouse press, which is what sends the following
      // moves to the label in the branch above.
      if (Inside(kx::PartHdr(heap, label)->bounds, where)) {
        ToLabel(heap, label, &e);
        continue;
      }
      if (button.button && Inside(kx::PartHdr(heap, button.button)->bounds, where)) {
        button.Press(true);
        continue;
      }
      // A press elsewhere closes the list and is posted again, so that it still reaches what was
      // pressed.
      WPostEvent(&e, 0, 0);
      break;
    }
    if (!IsKeyDown(&e)) continue;
    const int32 key = KeyOf(&e);
    // A page is the number of rows in view. With 5 rows, Page Down from item 3 asks for item 8 and
    // is held to the last item if there are fewer.
    const int32 visible = std::max<int32>(1, (size.bottom - kSLListFrame) / std::max<int32>(1, row));
    if (key == vkUp || key == vkDown || key == vkPageUp || key == vkPageDown) {
      const int32 step = key == vkUp ? -1 : key == vkDown ? 1 : key == vkPageUp ? -visible : visible;
      show(std::clamp<int32>(current + step, 1, count));
    } else if (key == vkPopupMenuBar) {
      break;
    } else if (IsChar(&e, kCharEscape)) {
      result = kSLTrackCancel;
      break;
    } else if (IsChar(&e, kCharTab) || ((e.data[kEvWordModifiers] & kModControlBit) && !MenuEditKey(&e))) {
      WPostEvent(&e, 0, 0);
      result = kSLTrackReposted;
      break;
    } else if (key == vkEnter || (IsChar(&e, 10) && (LabelFlags(heap, label) & kSLFlagSingleLine))) {
      result = kSLTrackCommit;
      break;
    } else {
      ToLabel(heap, label, &e);
      int32 best = -1;
      const std::string now = LabelText(heap, label);
      SelLabelBestMatch(heap, label, reinterpret_cast<const uInt8 *>(now.data()), static_cast<int32>(now.size()),
                        nullptr, nullptr, &best);
      // The current item follows the typing, so the next arrow key moves on from the matching
      // name. Without names the old position stays.
      if (best >= 0) current = best + 1;
      // A label that sizes itself to its text is measured again, and the
      // list follows it.
      if (SelLabelFitToText(heap, label)) {
        list = ListUnder(heap, label, size);
        if (rect) *rect = list;
        // The loop is modal, so the invalidated areas are repainted here instead of waiting for
        // the ordinary update.
        if (w) WUpdate(w);
      }
    }
  }
  button.Press(false);
  endLabelTracking();
  WEndTrack();
  WRestore(saved);
  return result;
}

// Builds the list, tracks it and turns the outcome into reply flags for the caller. The menu is
// disposed of on every path after it has been built.
int32 SelLabelPopupList(OHeap heap, int32 label, int32 firstItem, Bool32 selectAll) {
  if (selectAll)
    if (TRec te = TextRecOf(heap, label)) TSelectText(te, 0, 0x7FFFFFFF);
  int32 id = 0;
  Menu m = SelLabelBuildList(heap, label, &id);
  if (!m) return 0;
  Rect where{};
  int32 value = 0, item = 0;
  const int32 tracked = SelLabelTrackList(heap, label, m, &where, &value, &item, firstItem);
  uInt8 picked[256] = {};
  // The text must be copied out before the menu is disposed of.
  if (item) MGetItemText(m, item, picked);
  SelLabelDisposeList(m, id);
  int32 result = 0;
  if (item) {
    result = SetText(heap, label, std::string(reinterpret_cast<const char *>(picked + 1), picked[0]), nullptr);
    LabelFlags(heap, label) &= ~kSLFlagCompleting;
    result |= kSLReplyText;
  } else if (tracked & kSLTrackCancel) {
    result = SelLabelEndCompletion(heap, label);
  } else if (!(tracked & kSLTrackCommit)) {
    result = kSLReplyText;
  }
  // A key that was posted again still has to find the keyboard focus, so the focus is dropped only
  // in the other cases.
  if (!(tracked & kSLTrackReposted)) kx::HeapKillKbdFocus(heap);
  // A diagram constant's terminal keeps its place: the spot is taken again.
  if (TakeTermSpot(heap, label)) result |= kSLReplyWires;
  return result;
}

// The ordinary text handling runs first, so completion sees the text with the key already applied.
// A null path skips that step.
int32 SelLabelODoitMethod(OHeap heap, int32 label, ObjPathStep *path, int32 action, HitReply *param) {
  int32 result = path ? LabelBaseDoit(heap, label, path, action, param) : 0;
  SelLabelOwnerData *d = SelLabelGetOwnerData(heap, label, 0);
  if (!d) return result;
  const WEvent *e = param ? param->event : nullptr;
  // The flag makes SelLabelTrackList send the mouse moves to the label until the button is
  // released.
  if (action == kActionKey && e && e->kind == kEvMouseDown) d->flags |= kSLTracking;
  // Completion needs both the label's own state, which Escape ends, and the owner's permission.
  if ((LabelFlags(heap, label) & kSLFlagCompleting) && (d->flags & kSLComplete)) {
    bool complete = action != kActionKey;
    if (action == kActionKey && e) {
      const int32 key = KeyOf(e);
      if (IsChar(e, kCharEscape)) return result | SelLabelEndCompletion(heap, label);
      // Only keys that can change the text lead to a completion; moving the caret does not.
      // Actions other than keys complete every time.
      complete = key == vkDelete || key == vkAscii || key == vkCut || key == vkPaste;
    }
    if (complete) return result | Complete(heap, label, e, param, action);
  }
  if (action == kActionKey && IsKeyDown(e)) {
    const int32 key = KeyOf(e);
    // The list opens only when there are names to show, starting at the one that best fits the
    // text. Its reply is returned in place of the base result.
    if ((key == vkUp || key == vkDown) && (LabelFlags(heap, label) & kSLFlagArrowsOpen) &&
        SelLabelNameCount(heap, label) > 0)
      return SelLabelPopupList(heap, label, SelLabelBestIndex(heap, label), 0);
    if (key == vkRestore) return result;
  }
  // Whatever was not completed above ends a pending proposal, so a later Backspace is not taken to
  // follow one. The data is fetched again because the calls before may have moved it.
  if ((d = SelLabelGetOwnerData(heap, label, 0))) d->flags &= ~kSLPending;
  return result;
}

namespace {
int32 SelLabelDoit(OHeap heap, int32 label, ObjArg action, ObjArg step, ObjArg param) {
  // The nesting object lives until the method returns. When it is not Ok the message is dropped
  // with 0, which bounds a label whose handling keeps sending to itself.
  Nesting n;
  if (!n.Ok() || !HasHdr(heap, label)) return 0;
  return SelLabelODoitMethod(heap, label, step.Ptr<ObjPathStep>(), action.Int(), param.Ptr<HitReply>());
}
}  // namespace

// This puts the method in the selection label's class only. The Label class keeps its own Doit,
// which LabelBaseDoit depends on.
void RegisterSelLabelMethods() { ObjSetMethod<kMsgDoit>(kClassSelLabel, SelLabelDoit); }
