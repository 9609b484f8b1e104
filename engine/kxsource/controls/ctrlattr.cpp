// The attribute groups of the control classes: colours, visibility, texts
// and the attributes of Booleans, strings, rings, slides, arrays, colour
// ramps and pictures.
#include "ctrlattr.h"

#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxctrlneighbours.h"
#include "kxctrlrecs.h"
#include "kxdatatype.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxparts.h"
#include "kxtypemgr.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgtextedit.h"

namespace ctrlattr {

namespace {

// The transparent colour lies one above the largest 24-bit colour. Most setters below compare
// against it with "greater than", so transparency itself is accepted and anything higher is
// refused.
constexpr uInt32 kTransparent = 0x1000000, kMaxTextColor = 0xFFFFFF;
constexpr int32 kPartFlagChanged = 0x80000;
constexpr int32 kPartRampStrip = 69, kPartOutOfRangeHi = 8013, kPartOutOfRangeLo = 8012;
constexpr int32 kPartPictArea = 28, kPartIndexDisplay = 30, kPartIndexStacked = 8002;
constexpr int32 kPartButton = 21, kPartBoolText = 22, kPartRingText = 12, kPartSlider = 23, kPartFill = 31;
constexpr int32 kPartScaleOf = 17, kPartRampScaleReport = 68;
constexpr int32 kSlideItemLabels = 0x100000, kPictErase = 0x20000, kArraySavedView = 0x80000;
constexpr int32 kArrayEltBorder = 0x40000;
// Caps both the cell count asked of an array and its frame's right and bottom edges, which keeps
// the grown edges well inside the int16 fields of a Rect.
constexpr int32 kPosLimit = 16000;

ObjPartHeader *H(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }
int32 *Words(DDOAttrCallRec *r) { return static_cast<int32 *>(r->datum); }
uInt8 *Bytes(DDOAttrCallRec *r) { return static_cast<uInt8 *>(r->datum); }
UHandle &HandleDatum(DDOAttrCallRec *r) { return *static_cast<UHandle *>(r->datum); }

// A one-dimensional array datum {int32 n, n elements of size bytes}; a
// read makes or resizes the caller's handle.
uInt8 *PutArray(DDOAttrCallRec *rec, int32 n, int32 size) {
  // A reference, so that a handle made here lands in the caller's datum and not in a local copy.
  UHandle &h = HandleDatum(rec);
  const int32 bytes = 4 + n * size;
  if (!h) h = DSNewHClr(bytes);
  else if (DSSetHSzClr(h, bytes) != mgNoErr) return nullptr;
  if (!h) return nullptr;
  *reinterpret_cast<int32 *>(*h) = n;
  return *h + 4;
}
// The element count of an array datum, bounded by the handle's bytes.
int32 ArrayCount(UHandle h, int32 size) {
  if (!h || !*h || DSGetHandleSize(h) < 4) return 0;
  // The stored count is not taken at its word: a 20-byte handle of 8-byte elements holds (20 - 4)
  // / 8 = 2, whatever larger number it claims.
  return Clamp(*reinterpret_cast<const int32 *>(*h), 0, (DSGetHandleSize(h) - 4) / size);
}

// ---- Counted lists of length-byte strings (multi-labels) ----

CPStrHandle MultiLabelList(OHeap heap, int32 part) {
  // Null stands for "no usable list": a dead part, a body too short to hold the word, another
  // class or an invalid handle. The handle belongs to the part, so callers change it in place and
  // do not dispose of it.
  if (!Live(heap, part) || !kx::ObjBodyFits(heap, part, kMLabelBuf + 4)) return nullptr;
  if (!ObjIsA(heap, part, kClassMultiLabel) && !ObjIsA(heap, part, kClassBigMultiLabel)) return nullptr;
  auto h = reinterpret_cast<CPStrHandle>(kx::OHeapWord(heap, part + kMLabelBuf));
  return h && *h && AZIsValidHandle(reinterpret_cast<UHandle>(h)) ? h : nullptr;
}

// Stops at the first string that would run past the end of the handle, so a wrong count or length
// byte gives a shorter list and not a read beyond the block.
std::vector<std::string> ListStrings(CPStrHandle h) {
  std::vector<std::string> out;
  if (!h || !*h) return out;
  const int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(h));
  const uInt8 *p = (*h)->str, *end = reinterpret_cast<const uInt8 *>(*h) + size;
  for (int32 k = 0; k < (*h)->cnt && p < end; ++k) {
    const int32 n = *p;
    if (p + 1 + n > end) break;
    out.emplace_back(reinterpret_cast<const char *>(p + 1), size_t(n));
    p += 1 + n;
  }
  return out;
}

// Sizes the handle before anything is written, so nothing has been stored when it returns false.
// Strings are cut to 255 bytes because the length is a single byte. {"ON", "OFF"} needs 4 + 3 + 4
// = 11 bytes.
bool StoreStrings(CPStrHandle h, const std::vector<std::string> &s) {
  int32 bytes = 4;
  for (const std::string &t : s) bytes += 1 + int32(t.size() > 255 ? 255 : t.size());
  if (AZSetHandleSize(reinterpret_cast<UHandle>(h), bytes) != mgNoErr) return false;
  (*h)->cnt = int32(s.size());
  uInt8 *p = (*h)->str;
  for (const std::string &t : s) {
    const int32 n = int32(t.size() > 255 ? 255 : t.size());
    *p = uInt8(n);
    if (n) std::memcpy(p + 1, t.data(), size_t(n));
    p += 1 + n;
  }
  return true;
}

// An array of strings datum read into std::strings.
std::vector<std::string> DatumStrings(DDOAttrCallRec *rec) {
  std::vector<std::string> out;
  UHandle h = HandleDatum(rec);
  const int32 n = ArrayCount(h, 4);
  for (int32 k = 0; k < n; ++k) {
    auto s = reinterpret_cast<LStrHandle *>(*h + 4)[k];
    // A null element counts as an empty string, and the length is limited to the bytes its handle
    // really has.
    out.emplace_back(s && *s ? std::string(reinterpret_cast<const char *>((*s)->str), size_t(Clamp((*s)->cnt, 0, DSGetHandleSize(reinterpret_cast<UHandle>(s)) - 4))) : "");
  }
  return out;
}

// Strings into an array-of-strings datum; false when memory ran out.
bool PutStrings(DDOAttrCallRec *rec, const std::vector<std::string> &s) {
  UHandle old = HandleDatum(rec);
  // The old strings go first: the array holds their handles, and resizing or refilling it would
  // lose them.
  for (int32 k = 0, n = ArrayCount(old, 4); k < n; ++k)
    if (auto e = reinterpret_cast<UHandle *>(*old + 4)[k]) DSDisposeHandle(e);
  uInt8 *p = PutArray(rec, int32(s.size()), 4);
  if (!p) return false;
  // Fetched again after PutArray, because a datum that was null has only now received its handle.
  UHandle h = HandleDatum(rec);
  for (size_t k = 0; k < s.size(); ++k) {
    UHandle e = DSNewHandle(4 + int32(s[k].size()));
    reinterpret_cast<UHandle *>(*h + 4)[k] = e;
    if (!e) return false;
    *reinterpret_cast<int32 *>(*e) = int32(s[k].size());
    if (!s[k].empty()) std::memcpy(*e + 4, s[k].data(), s[k].size());
  }
  return true;
}

// The keyboard focus lies inside the object: the focus object or one of
// its owners is it.
bool FocusInside(OHeap heap, int32 obj) {
  // Starts from the focus and climbs the owner chain, which is cheaper than searching everything
  // below obj. The depth limit of 32 ends the walk even if the owners form a loop.
  int32 f = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusWord);
  for (int32 depth = 0; Live(heap, f) && depth < 32; ++depth, f = H(heap, f)->owner)
    if (f == obj) return true;
  return false;
}

int32 TextOf(OHeap heap, int32 obj, int32 id) { return ObjFindPart(heap, obj, id, 0); }

}  // namespace

int32 Clamp(int32 v, int32 lo, int32 hi) { return v < lo ? lo : v > hi ? hi : v; }
bool Live(OHeap heap, int32 obj) { return obj && kx::ObjLive(heap, obj, int32(sizeof(ObjPartHeader))); }
void Inval(OHeap heap, int32 obj) {
  // A class whose slot for this message is the error method is skipped; sending to it would end in
  // that method. The same test guards other sends below.
  if (Live(heap, obj) && !ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgInval)) ObjSendInval(heap, obj, 1);
}

// ---- Shared helpers ----

int32 AttrGetTextColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec) {
  TRec te = Live(heap, part) ? kx::TextPartRecord(heap, part) : nullptr;
  if (!te) return 0;
  TEColor text = 0, back = 0;
  TGetColors(te, &text, &back);
  int32 *w = Words(rec);
  // The selector r means the same in the colour helpers: 0 is both colours as two words, 1 the
  // text or foreground colour alone, 2 the background alone. For 1 and 2 the value sits in the
  // first word.
  if (r == 0) {
    w[0] = int32(text);
    w[1] = int32(back);
  } else {
    w[0] = int32(r == 1 ? text : back);
  }
  return 0;
}

// Reads the present colours, replaces just the ones that r names and the range allows, and returns
// 0 without touching the text when nothing differs. A refused value keeps the old colour while the
// other one can still change.
int32 AttrSetTextColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec) {
  TRec te = Live(heap, part) ? kx::TextPartRecord(heap, part) : nullptr;
  if (!te) return 0;
  TEColor text = 0, back = 0;
  TGetColors(te, &text, &back);
  const uInt32 *w = reinterpret_cast<const uInt32 *>(rec->datum);
  TEColor newText = text, newBack = back;
  // Text cannot be transparent, so 0x1000000 is refused here yet accepted for the background in
  // the next two lines.
  if (r == 0 || r == 1) newText = w[0] > kMaxTextColor ? text : w[0];
  if (r == 0) newBack = w[1] > kTransparent ? back : w[1];
  if (r == 2) newBack = w[0] > kTransparent ? back : w[0];
  if (newText == text && newBack == back) return 0;
  int32 start = 0, end = 0;
  // The new colours are set while the whole text is selected, so the user's selection is saved
  // first and put back afterwards.
  TGetSelection(te, &start, &end);
  TSelectText(te, 0, 0x7FFFFFFF);
  TSetColors(te, &newText, &newBack, 0);
  TSelectText(te, start, end);
  // A cosmetic part keeps its own copy of the background colour, which has to follow the one in
  // the text record.
  if (ObjIsA(heap, part, kClassCosmetic) && kx::ObjBodyFits(heap, part, kCosmBgColor + 4))
    kx::OHeapWord(heap, part + kCosmBgColor) = int32(newBack);
  Inval(heap, part);
  return kAttrRedraw | kAttrColor;
}

int32 AttrGetPartColors(OHeap heap, int32 part, int32 r, DDOAttrCallRec *rec) {
  if (!Live(heap, part) || !kx::ObjBodyFits(heap, part, kCosmBgColor + 4)) return 0;
  const int32 fg = kx::OHeapWord(heap, part + kCosmFgColor), bg = kx::OHeapWord(heap, part + kCosmBgColor);
  int32 *w = Words(rec);
  if (r == 0) {
    w[0] = fg;
    w[1] = bg;
  } else {
    w[0] = r == 1 ? fg : bg;
  }
  return 0;
}

// Changes the colours of one part of obj and tells both of them: the part by its own message, then
// obj with the part's ID and order. The record also gets ID and order, so the caller learns which
// part changed. Zero means nothing was altered.
int32 AttrSetPartColors(OHeap heap, int32 obj, int32 part, int32 r, DDOAttrCallRec *rec) {
  if (!Live(heap, part) || !kx::ObjBodyFits(heap, part, kCosmBgColor + 4)) return 0;
  uInt32 fg = uInt32(kx::OHeapWord(heap, part + kCosmFgColor)), bg = uInt32(kx::OHeapWord(heap, part + kCosmBgColor));
  const uInt32 *w = reinterpret_cast<const uInt32 *>(rec->datum);
  int32 mask = 0;
  // A colour that r does not name takes its current value and so cannot count as a change. With r
  // = 2, first is the old foreground and second is w[0].
  const uInt32 first = r == 0 || r == 1 ? w[0] : fg, second = r == 0 ? w[1] : r == 2 ? w[0] : bg;
  if (first <= kTransparent && first != fg) {
    // Each accepted change adds its own bit to the mask, 0x100 for the foreground and 0x200 for
    // the background, so the receiver can tell which of the two colours is new.
    fg = first;
    mask |= 0x100;
  }
  if (second <= kTransparent && second != bg) {
    bg = second;
    mask |= 0x200;
  }
  if (!mask) return 0;
  // Taken before the messages go out, because those run class code and the values are needed after
  // it.
  const int32 id = H(heap, part)->partID, order = H(heap, part)->partOrder;
  // Without a handler for the message the two words are written directly, so the colours change
  // either way.
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, part), kMsgSetColor))
    ObjSendSetColor(heap, part, 0, 0, int32(fg), int32(bg), mask | 0x50000);
  else {
    kx::OHeapWord(heap, part + kCosmFgColor) = int32(fg);
    kx::OHeapWord(heap, part + kCosmBgColor) = int32(bg);
  }
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetColor))
    ObjSendSetColor(heap, obj, id, order, int32(fg), int32(bg), mask | 0x50000);
  rec->partID = id;
  rec->partOrder = order;
  Inval(heap, part);
  return kAttrRedraw | kAttrColor;
}

int32 AttrSetPartVisible(OHeap heap, int32 obj, int32 partID, bool show) {
  if (!ObjFindPart(heap, obj, partID, 0)) return 0;
  // Showing has work to do only if all matching parts are hidden, and hiding only if at least one
  // is visible. In both of these cases show equals allHidden; otherwise the request already holds
  // and 0 is returned.
  const bool allHidden = ObjPartsAllHidden(heap, obj, partID) != 0;
  if (show != allHidden) return 0;
  // The focus is given up before hiding, so that it does not stay in something no longer visible.
  // The test covers the whole object, not just the part.
  if (FocusInside(heap, obj) && !show) kx::HeapKillKbdFocus(heap);
  // Invalidated before and after, since hiding or showing a part can change the bounds: the first
  // call covers the old area, the second the new one.
  Inval(heap, obj);
  ObjShowHideParts(heap, obj, partID, show);
  Inval(heap, obj);
  return kAttrRedraw | kAttrChanged | kAttrBounds;
}

int32 TextColors(OHeap heap, int32 obj, int32 partID, int32 r, DDOAttrCallRec *rec) {
  const int32 part = TextOf(heap, obj, partID);
  return rec->readFlag ? AttrGetTextColors(heap, part, r, rec) : AttrSetTextColors(heap, part, r, rec);
}

// ---- boolattr ----

namespace {

int32 BoolTexts(OHeap heap, int32 obj, DDOAttrCallRec *rec) {
  const int32 part = ObjFindPart(heap, obj, kPartBoolText, 0);
  CPStrHandle list = MultiLabelList(heap, part);
  // Without a list, ListStrings gives no strings and the reader receives an empty array, not an
  // error.
  if (rec->readFlag) return PutStrings(rec, ListStrings(list)) ? 0 : kAttrMemFull;
  if (!list) return 0;
  std::vector<std::string> old = ListStrings(list), in = DatumStrings(rec);
  std::vector<std::string> now = old;
  // The stored list ends up with exactly four strings, whatever it held before. Two stored texts
  // written back unchanged therefore still count as a change, as they become four.
  now.resize(4);
  const size_t n = in.size() < 4 ? in.size() : 4;
  if (n == 0) return 0;
  for (size_t s = 0; s < 4; ++s) {
    // One string is used for all four places. Two alternate, so {"OFF", "ON"} becomes OFF, ON,
    // OFF, ON. With three, the fourth place keeps its old text.
    if (n == 1) now[s] = in[0];
    else if (n == 2) now[s] = in[s & 1];
    else if (s < n) now[s] = in[s];
  }
  if (now == old) return 0;
  if (!StoreStrings(list, now)) return kAttrMemFull;
  H(heap, part)->flags |= kPartFlagChanged;
  Inval(heap, part);
  // The list alone does not alter what is displayed, so the hook is asked to show the string at
  // the current index again, or at 0 if the part has no index word.
  if (auto *show = CtrlHooks().multiLabelShowString)
    show(heap, part, kx::ObjBodyFits(heap, part, kMLabelIndex + 4) ? kx::OHeapWord(heap, part + kMLabelIndex) : 0);
  // New texts may need another size. The message carries no rectangle, and it stands between two
  // invalidations so that the old and the new extent are both redrawn.
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, part), kMsgSetBounds)) ObjSendSetBounds(heap, part, nullptr, 0);
  Inval(heap, part);
  rec->partID = kPartBoolText;
  rec->partOrder = 0;
  return kAttrRedraw | kAttrChanged | kAttrBounds;
}

int32 BoolColors(OHeap heap, int32 obj, DDOAttrCallRec *rec) {
  const int32 part = ObjFindPart(heap, obj, kPartButton, 0);
  if (!Live(heap, part) || !kx::ObjBodyFits(heap, part, kCosmBgColor + 4)) {
    // A read still has to leave a valid datum, so a missing button gives an array of no pairs.
    if (rec->readFlag) return PutArray(rec, 0, 8) ? 0 : kAttrMemFull;
    return 0;
  }
  const bool multi = ObjIsA(heap, part, kClassBigMultiCosmetic) != 0;
  int32 k = 1;
  // A multi-cosmetic has a table of colour pairs with a count; another button has a single pair in
  // its own body. A count that is negative or reaches past the body is treated as zero entries.
  if (multi) {
    k = kx::ObjBodyFits(heap, part, kBigMultiCount + 2) ? *reinterpret_cast<int16 *>(*heap + part + kBigMultiCount) : 0;
    if (k < 0 || !kx::ObjBodyFits(heap, part, kBigMultiEntries + k * kRingEntrySize)) k = 0;
  }
  // Gives the addresses of both colours of entry e, whichever layout the button uses. They point
  // into the heap, so they are fetched for each entry and used at once.
  auto entry = [&](int32 e) -> std::pair<uInt32 *, uInt32 *> {
    if (!multi)
      return {reinterpret_cast<uInt32 *>(*heap + part + kCosmFgColor), reinterpret_cast<uInt32 *>(*heap + part + kCosmBgColor)};
    auto *re = reinterpret_cast<RingEntry *>(*heap + part + kBigMultiEntries + e * kRingEntrySize);
    return {&re->fg, &re->bg};
  };
  if (rec->readFlag) {
    // A read reports four pairs at most, though a write can reach further entries if the caller
    // supplies a pair for each.
    const int32 n = k < 4 ? k : 4;
    uInt8 *p = PutArray(rec, n, 8);
    if (!p) return kAttrMemFull;
    for (int32 e = 0; e < n; ++e) {
      auto [fg, bg] = entry(e);
      reinterpret_cast<uInt32 *>(p)[2 * e] = *fg;
      reinterpret_cast<uInt32 *>(p)[2 * e + 1] = *bg;
    }
    return 0;
  }
  UHandle in = HandleDatum(rec);
  const int32 len = ArrayCount(in, 8);
  const int32 n = len < k ? len : k;
  if (n == 0) return 0;
  const uInt32 *pairs = reinterpret_cast<const uInt32 *>(*in + 4);
  bool changed = false, transparent = false;
  for (int32 e = 0; e < k; ++e) {
    // Picks the pair for entry e: a single pair serves every entry, two pairs over four entries
    // alternate (0, 1, 0, 1), and otherwise they match by position. Entries beyond the supplied
    // pairs stay as they are.
    const int32 from = n == 1 ? 0 : (n == 2 && k == 4) ? (e & 1) : e;
    if (from >= n) continue;
    const uInt32 nf = pairs[2 * from], nb = pairs[2 * from + 1];
    if (multi && (nf > kTransparent || nb > kTransparent)) continue;
    auto [fg, bg] = entry(e);
    // Old and new colours are both looked at, because losing transparency matters to the image
    // flag as much as gaining it.
    transparent |= *fg == kTransparent || *bg == kTransparent || nf == kTransparent || nb == kTransparent;
    if (*fg != nf || *bg != nb) changed = true;
    *fg = nf;
    *bg = nb;
    if (!multi) break;
  }
  if (!changed) return 0;
  if (transparent) {
    kx::PartHdr(heap, OHeapRoot(heap))->flags |= 0x800000;
    if (auto *f = ObjEditHooks().updateCosmImageFlag) f(heap, part);
  }
  Inval(heap, part);
  return kAttrRedraw | kAttrColor;
}

}  // namespace

int32 BoolAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  return i == 3 ? BoolTexts(heap, obj, rec) : i == 4 ? BoolColors(heap, obj, rec) : 0;
}

// ---- stringattr and pathTagAttr ----

namespace {

constexpr int32 kModeBackslash = 0x1000000, kModeNoWrap = 0x400000;
constexpr int32 kTextPassword = 0x20000, kTextHex = 0x40000, kTextVScroll = 0x1000;

int32 DisplayMode(int32 partFlags, int32 mode) {
  // The order decides when several bits are set: the backslash flag of the part wins over
  // password, and password over hex.
  return (partFlags & kModeBackslash) ? 1 : (mode & kTextPassword) ? 2 : (mode & kTextHex) ? 3 : 0;
}

// The display mode is spread over two places, the text record's mode bits and the part's flags,
// and both must be changed together. DisplayMode turns them back into the number 0 to 3.
int32 StringMode(OHeap heap, int32 part, TRec te, DDOAttrCallRec *rec) {
  int32 &flags = H(heap, part)->flags;
  const int32 mode = TGetMode(te);
  if (rec->readFlag) {
    *Words(rec) = DisplayMode(flags, mode);
    return 0;
  }
  // As unsigned, a negative value becomes a large one, so the single comparison below rejects both
  // ends of the range.
  const uInt32 v = uInt32(*Words(rec));
  if (v > 3) return 0;
  struct Rule {
    int32 clear, set, flagClear, flagSet;
  };
  // Indexed by the requested mode, in the numbering DisplayMode returns. Clearing comes before
  // setting: for mode 2, a text mode of 0x1 loses the bits 0x4000B and gains 0x20004, which makes
  // 0x20004.
  static constexpr Rule kRules[] = {
      {0x40000 | 0x20000 | 0x8 | 0x2 | 0x1, 0x4, kModeBackslash, 0},
      {0x40000 | 0x20000 | 0x8 | 0x4 | 0x2, 0x1, kModeNoWrap, kModeBackslash},
      {0x40000 | 0x8 | 0x2 | 0x1, 0x20000 | 0x4, kModeBackslash, 0},
      {0x20000 | 0x8 | 0x2 | 0x1, 0x40000 | 0x4, kModeBackslash | kModeNoWrap, 0},
  };
  const Rule &r = kRules[v];
  const int32 newMode = (mode & ~r.clear) | r.set;
  const int32 newFlags = (flags & ~r.flagClear) | r.flagSet;
  const int32 watched = kTextPassword | kTextHex;
  // Only the bits that select the display mode decide whether this is a change. A difference in
  // the other bits of the rule alone leaves the text as it is.
  if ((newMode & watched) == (mode & watched) && (newFlags & kModeBackslash) == (flags & kModeBackslash)) return 0;
  // The text that has the keyboard focus is not switched; the request is dropped and reported as
  // no change.
  if (reinterpret_cast<TRec>(kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootFocusTextWord)) == te) return 0;
  flags = newFlags;
  TSetMode(te, newMode, 0);
  Inval(heap, part);
  return kAttrRedraw | kAttrChanged;
}

}  // namespace

int32 StringAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  const int32 part = TextOf(heap, obj, kPartText);
  TRec te = Live(heap, part) ? kx::TextPartRecord(heap, part) : nullptr;
  if (!te) {
    // A reader without a text gets zeros in the size its attribute has: 8 bytes for the start and
    // end pair, 4 for one of them alone.
    if (rec->readFlag && i >= 4 && i <= 6) std::memset(rec->datum, 0, i == 4 ? 8 : 4);
    return 0;
  }
  int32 *w = Words(rec);
  switch (i) {
    case 3: {
      int32 top = 0;
      TGetTopLine(te, &top);
      if (rec->readFlag) {
        *w = top;
        return 0;
      }
      if (w[0] < 0 || w[0] == top) return 0;
      TScrollToLine(te, w[0], 1, 0);
      // The line actually reached is read back, since scrolling may stop short of the request. If
      // the top line is still the same, nothing is redrawn.
      int32 after = 0;
      TGetTopLine(te, &after);
      if (after == top) return 0;
      Inval(heap, part);
      return kAttrRedraw | kAttrChanged;
    }
    case 4: case 5: case 6: {
      int32 start = 0, end = 0;
      TGetSelection(te, &start, &end);
      if (rec->readFlag) {
        if (i == 4) {
          w[0] = start;
          w[1] = end;
        } else {
          w[0] = i == 5 ? start : end;
        }
        return 0;
      }
      // Writing one end keeps the other: for attribute 5 the value is the new start and the old
      // end stays, for 6 it is the reverse, and 4 brings both.
      const int32 ns = i == 6 ? start : w[0], ne = i == 4 ? w[1] : i == 6 ? w[0] : end;
      TSelectText(te, ns, ne);
      int32 s2 = 0, e2 = 0;
      TGetSelection(te, &s2, &e2);
      // Compares the selection the text really took, not the numbers asked for, so a request that
      // was cut back to the old range is no change.
      if (s2 == start && e2 == end) return 0;
      Inval(heap, part);
      return kAttrRedraw | kAttrChanged;
    }
    case 7:
      return StringMode(heap, part, te, rec);
    case 8: {
      const int32 mode = TGetMode(te);
      if (rec->readFlag) {
        *Bytes(rec) = (mode & kTextVScroll) != 0;
        return 0;
      }
      if (bool(*Bytes(rec)) == bool(mode & kTextVScroll)) return 0;
      // Flipping is enough here, because the line above has already returned if the bit had the
      // wanted state.
      TSetMode(te, mode ^ kTextVScroll, 0);
      Inval(heap, part);
      return kAttrRedraw | kAttrChanged;
    }
    default:
      return 0;
  }
}

// ---- ringattr ----

UHandle RingGetItemData(OHeap heap, int32 ring) {
  // An installed hook answers in place of the lookup below, which finds the handle in the heap's
  // current data space at the ring's offset. The handle is not a copy, so changes made through it
  // reach the ring itself.
  if (auto *f = ObjEditHooks().ringItemData) return f(heap, ring);
  if (!Live(heap, ring) || !kx::ObjLive(heap, ring, int32(sizeof(RingRec)))) return nullptr;
  const RingRec *r = kx::ObjRec<RingRec>(heap, ring);
  if (!r->ringDsOffset || !r->ringTdOffset) return nullptr;
  auto *ds = ObjDataHooks().currentDataSpace;
  UPtr base = ds ? ds(heap) : nullptr;
  if (!base) return nullptr;
  UHandle h = *reinterpret_cast<UHandle *>(base + r->ringDsOffset);
  // Four bytes are needed for the count, which callers read without a further test.
  return h && *h && DSGetHandleSize(h) >= 4 ? h : nullptr;
}

// A ring keeps two lists that must stay equally long: the label strings in its text part and one
// flag word per item in the data space. A write replaces the strings, then fits the flag words to
// the new count.
int32 RingItemStrings(OHeap heap, int32 obj, DDOAttrCallRec *rec) {
  const int32 part = ObjFindPart(heap, obj, kPartRingText, 0);
  CPStrHandle list = MultiLabelList(heap, part);
  if (rec->readFlag) return PutStrings(rec, ListStrings(list)) ? 0 : kAttrMemFull;
  const int32 td = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  const uInt8 *t = td ? TMGetTypeDesc(heap, td) : nullptr;
  const int32 code = t ? TDCode(TDStripNames(t)) : 0;
  // For type codes 21 to 23 a write is ignored, while a read has already been answered above.
  if (code >= 21 && code <= 23) return 0;
  UHandle items = RingGetItemData(heap, obj);
  if (!list || !items) return 0;
  std::vector<std::string> old = ListStrings(list), now = DatumStrings(rec);
  // An empty array leaves one empty item.
  if (now.empty()) now.emplace_back();
  if (now == old) return 0;
  if (!StoreStrings(list, now)) return kAttrMemFull;
  // The item flags follow the count: lost or gained at the end.
  const int32 oldCount = Clamp(*reinterpret_cast<int32 *>(*items), 0, (DSGetHandleSize(items) - 4) / 4);
  const int32 n = int32(now.size());
  // The handle grows before the count does and is not yet shrunk, so the count never exceeds the
  // space. Going from 3 to 5 items needs 4 + 4 * 5 = 24 bytes.
  if (DSSetHSzClr(items, 4 + 4 * (n > oldCount ? n : oldCount)) != mgNoErr) return kAttrMemFull;
  // Cleared one by one, because the handle may already have been larger than its old count needed,
  // and such leftover words are not new space.
  for (int32 k = oldCount; k < n; ++k) reinterpret_cast<int32 *>(*items)[1 + k] = 0;
  *reinterpret_cast<int32 *>(*items) = n;
  // The result can be ignored: the count is already lower, so a handle that stays too large does
  // no harm.
  if (n < oldCount) DSSetHandleSize(items, 4 + 4 * n);
  H(heap, part)->flags |= kPartFlagChanged;
  Inval(heap, part);
  return kAttrRedraw | kAttrChanged;
}

// ---- slideattr and moreslideattr ----

namespace {

int32 SliderCount(OHeap heap, int32 slide) {
  const int32 td = kx::ObjRec<DataDisplayObjectRec>(heap, slide)->typeDesc;
  const uInt8 *t = td ? TMGetTypeDesc(heap, td) : nullptr;
  t = t ? TDStripNames(t) : nullptr;
  // A slide whose type is a cluster has one slider per element; any other type has a single one.
  return t && TDCode(t) == kTDCluster ? TDCount(t) : 1;
}

int32 PassOn(int32 (*f)(OHeap, int32, int32, int32, void *), OHeap heap, int32 obj, int32 scale, int32 r,
             DDOAttrCallRec *rec) {
  // Without a hook or a scale part the attribute has no effect, and 0 tells the caller that
  // nothing changed.
  return f && scale ? f(heap, obj, scale, r, rec) : 0;
}

}  // namespace

int32 SlideAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  SlideRec *s = kx::ObjRec<SlideRec>(heap, obj);
  if (!kx::ObjLive(heap, obj, int32(sizeof(SlideRec)))) return 0;
  if (i == 3) {
    if (rec->readFlag) {
      *Words(rec) = s->activeThumb;
      return 0;
    }
    const int32 v = *Words(rec);
    // The new active slider must exist: with three sliders 0 to 2 are accepted.
    if (v < 0 || v >= SliderCount(heap, obj) || v == s->activeThumb) return 0;
    if (auto *f = CtrlHooks().slideSetActiveThumb) {
      f(heap, obj, v);
    } else {
      s->activeThumb = v;
      Inval(heap, obj);
    }
    return kAttrChanged;
  }
  if (i >= 4 && i <= 6) {
    // The colour attributes act on the active slider, so their target moves with attribute 3.
    // Subtracting 4 from i gives the selector r that the part colour helpers expect.
    const int32 slider = ObjFindPart(heap, obj, kPartSlider, s->activeThumb);
    return rec->readFlag ? AttrGetPartColors(heap, slider, i - 4, rec) : AttrSetPartColors(heap, obj, slider, i - 4, rec);
  }
  if (i < 7 || i > 18) return 0;
  // The scale counts its attributes from 0, so 7 to 18 here become 0 to 11 there.
  const int32 r = i - 7;
  // A slide with item labels refuses writes to its scale except for scale attributes 9 and 11.
  // Reads pass through.
  if (!rec->readFlag && r != 9 && r != 11 && (H(heap, obj)->flags & kSlideItemLabels)) return 0;
  const int32 result = PassOn(CtrlHooks().scaleAttr, heap, obj, ObjFindPart(heap, obj, kPartScaleOf, 0), r, rec);
  if (!rec->readFlag && result) {
    // The change is reported for the scale part and not for the slide as a whole, but only if the
    // write did something.
    rec->partID = kPartScaleOf;
    rec->partOrder = 0;
  }
  return result;
}

namespace {

// SetSlideFill: the fill of slider n takes the kind (1 to 5).
int32 SetSlideFill(OHeap heap, int32 slide, int32 n, int32 kind) {
  const int32 fill = ObjFindPart(heap, slide, kPartFill, n);
  if (!Live(heap, fill)) return 0;
  int32 &flags = H(heap, fill)->flags;
  const int32 oldKind = SlideFillKind(flags);
  if (oldKind == kind) return 0;
  // Indexed directly by the kind. Entry 0 only fills the place, and kind 1 is the state with none
  // of these bits set.
  static constexpr int32 kBits[] = {0, 0, 0x400000, 0x800000, 0xC00000, 0x8};
  // The backup comes before the flags change, so that undo returns to the old kind.
  kx::UndoBackupObj(heap, fill);
  Inval(heap, fill);
  // The mask 0xC00008 covers every bit the table can set, so nothing of the previous kind remains.
  flags = (flags & ~0xC00008) | kBits[kind];
  const int32 frame = ObjFindPart(heap, slide, 8, 0);
  if (frame && !ObjSlotIsErrorMethod(OHeapObjClass(heap, slide), kMsgSetColor)) {
    const int32 fg = kx::ObjBodyFits(heap, fill, kCosmBgColor + 4) ? kx::OHeapWord(heap, fill + kCosmFgColor) : 0;
    const int32 bg = kx::ObjBodyFits(heap, fill, kCosmBgColor + 4) ? kx::OHeapWord(heap, fill + kCosmBgColor) : 0;
    // The mask has neither 0x100 nor 0x200, the bits AttrSetPartColors uses to mark a changed
    // colour: the message passes on the present colours without declaring them new.
    ObjSendSetColor(heap, slide, 8, 0, fg, bg, 0x50000);
  }
  Inval(heap, fill);
  Inval(heap, slide);
  return kAttrChanged;
}

}  // namespace

// Works on the fill of the active slider only. Attribute 0 is the kind of fill, any other index is
// its colour. Callers see the kind as 0 to 4, where their 0 is kind 5 inside.
int32 MoreSlideAttr(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  if (!kx::ObjLive(heap, obj, int32(sizeof(SlideRec)))) return 0;
  const int32 n = kx::ObjRec<SlideRec>(heap, obj)->activeThumb;
  const int32 fill = ObjFindPart(heap, obj, kPartFill, n);
  if (i == 0) {
    if (rec->readFlag) {
      // A missing fill is taken as kind 5, which the caller reads as 0.
      const int32 kind = Live(heap, fill) ? SlideFillKind(H(heap, fill)->flags) : 5;
      *Words(rec) = kind == 5 ? 0 : kind;
      return 0;
    }
    const int32 v = *Words(rec);
    if (v < 0 || v > 4) return 0;
    return SetSlideFill(heap, obj, n, v == 0 ? 5 : v);
  }
  if (!Live(heap, fill) || !kx::ObjBodyFits(heap, fill, kCosmBgColor + 4)) return 0;
  // A write gives foreground and background the same colour, so a read can return the background
  // alone.
  if (rec->readFlag) return AttrGetPartColors(heap, fill, 2, rec);
  const uInt32 v = uInt32(*Words(rec));
  const uInt32 fg = uInt32(kx::OHeapWord(heap, fill + kCosmFgColor)), bg = uInt32(kx::OHeapWord(heap, fill + kCosmBgColor));
  // Both words must already match before the write counts as no change; a fill with two different
  // colours is still made uniform.
  if (v > kTransparent || (v == fg && v == bg)) return 0;
  // The sequence is that of AttrSetPartColors: the part first, then the slide with the part's ID
  // and order. Here 0x50300 holds both change bits, as both colours are set.
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, fill), kMsgSetColor))
    ObjSendSetColor(heap, fill, 0, 0, int32(v), int32(v), 0x50300);
  else
    kx::OHeapWord(heap, fill + kCosmFgColor) = kx::OHeapWord(heap, fill + kCosmBgColor) = int32(v);
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetColor))
    ObjSendSetColor(heap, obj, kPartFill, n, int32(v), int32(v), 0x50300);
  rec->partID = kPartFill;
  rec->partOrder = n;
  Inval(heap, fill);
  return kAttrRedraw | kAttrColor;
}

// ---- arrayattr ----

namespace {

int32 ArrayDims(OHeap heap, int32 array) {
  const int32 td = kx::ObjRec<DataDisplayObjectRec>(heap, array)->typeDesc;
  const uInt8 *t = td ? TMGetTypeDesc(heap, td) : nullptr;
  t = t ? TDStripNames(t) : nullptr;
  // Any type that is not an array counts as one-dimensional, so the caller needs no case for
  // failure.
  return t && TDCode(t) == kTDArray ? kx::TDGet16(t + 4) : 1;
}

// Reads or sets how many cells are shown: columns for i = 0, rows for i = 1. The record stores one
// less than the number, hence the + 1 on reading and the - 1 on storing. A resize moves the
// frame's right or bottom edge by whole cells.
int32 ArrayView(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  if (rec->readFlag) {
    *Words(rec) = i == 0 ? a->nRC.h + 1 : a->nRC.v + 1;
    return 0;
  }
  const int32 v = Clamp(*Words(rec), 1, kPosLimit);
  int32 rows = a->nRC.v + 1, cols = a->nRC.h + 1;
  // A one-dimensional array changes only along the line it already forms: three rows by one column
  // refuses columns. A single cell may still go either way.
  if (ArrayDims(heap, obj) == 1) {
    if (rows > cols && i == 0) return 0;
    if (cols > rows && i == 1) return 0;
  }
  const int32 frame = ObjFindPart(heap, obj, kPartFrame, 0);
  const int32 elt = a->elementDdo;
  if (!Live(heap, frame) || !Live(heap, elt)) return 0;
  // A pending edit inside the array is committed while its cell is still in place, before the
  // number of cells changes.
  if (FocusInside(heap, obj))
    if (auto *commit = CtrlHooks().heapCommitKbdFocus) commit(heap);
  Rect cell = H(heap, elt)->bounds;
  // With the border flag each cell takes 2 more in both directions, which must be part of the step
  // by which the frame moves.
  const int32 grow = (H(heap, obj)->flags & kArrayEltBorder) ? 2 : 0;
  const int32 cw = cell.right - cell.left + grow, ch = cell.bottom - cell.top + grow;
  if (cw <= 0 || ch <= 0) return 0;
  Rect b = H(heap, frame)->bounds;
  // Going from 3 columns to 10 gives dc = 7, and with cells 50 wide the right edge moves by 350.
  // Shrinking gives a negative difference, which the loops below leave alone.
  int32 dc = i == 0 ? v - cols : 0, dr = i == 1 ? v - rows : 0;
  // Each growth cut back to whole cells that keep the edge within range.
  while (dc > 0 && b.right + dc * cw > kPosLimit) --dc;
  while (dr > 0 && b.bottom + dr * ch > kPosLimit) --dr;
  if (!dc && !dr) return 0;
  Inval(heap, obj);
  cols += dc;
  rows += dr;
  a->nRC.h = static_cast<int16>(cols - 1);
  a->nRC.v = static_cast<int16>(rows - 1);
  // An oRC value outside the new number of cells goes back to 0, so it stays a valid cell of the
  // view.
  if (a->oRC.h >= cols) a->oRC.h = 0;
  if (a->oRC.v >= rows) a->oRC.v = 0;
  b.right = static_cast<int16>(b.right + dc * cw);
  b.bottom = static_cast<int16>(b.bottom + dr * ch);
  if (ObjSlotIsErrorMethod(OHeapObjClass(heap, frame), kMsgSetBounds))
    H(heap, frame)->bounds = b;
  else
    ObjSendSetBounds(heap, frame, &b, 0);
  rec->partID = kPartFrame;
  rec->partOrder = 0;
  Inval(heap, obj);
  return kAttrRedraw | kAttrChanged | kAttrBounds;
}

// The data space holds three arrays with one value per dimension: the shown index, the selection
// start and the selection end. The size is not stored, so attribute 3 is the index, 4 the start,
// and the last one is computed as end minus start.
int32 ArrayIndices(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  ArrayRec *a = kx::ObjRec<ArrayRec>(heap, obj);
  auto *ds = ObjDataHooks().currentDataSpace;
  UPtr base = ds && a->dsOffset ? ds(heap) : nullptr;
  if (!base) {
    DBAssert("ctrlattr.cpp", __LINE__, "an array's index record without a data space");
    return kAttrMemFull;
  }
  UHandle *rec3 = reinterpret_cast<UHandle *>(base + a->dsOffset);
  const int32 dims = ArrayCount(rec3[0], 4);
  // Returns the stored word, or a shared scratch word reset to 0 on each call when array k is too
  // short. Reads then give 0 and writes vanish, so the loops need no bounds test of their own.
  auto at = [&](int32 k, int32 d) -> int32 & {
    static int32 none;
    none = 0;
    return ArrayCount(rec3[k], 4) > d ? reinterpret_cast<int32 *>(*rec3[k] + 4)[d] : none;
  };
  if (rec->readFlag) {
    uInt8 *p = PutArray(rec, dims, 4);
    if (!p) return kAttrMemFull;
    for (int32 d = 0; d < dims; ++d)
      reinterpret_cast<int32 *>(p)[d] = i == 3 ? at(0, d) : i == 4 ? at(1, d) : at(2, d) - at(1, d);
    return 0;
  }
  UHandle in = HandleDatum(rec);
  // A shorter datum changes just the leading dimensions, and surplus values are ignored.
  const int32 len = ArrayCount(in, 4), n = len < dims ? len : dims;
  bool changed = false;
  for (int32 d = 0; d < n; ++d) {
    int32 v = reinterpret_cast<const int32 *>(*in + 4)[d];
    if (v < 0) v = 0;
    if (i == 3) {
      changed |= at(0, d) != v;
      at(0, d) = v;
    } else if (i == 4) {
      // The size is taken before the start is overwritten, so that the selection moves without
      // changing length: start 2, end 5 and a new start of 4 give end 7.
      const int32 size = at(2, d) - at(1, d);
      changed |= at(1, d) != v;
      at(1, d) = v;
      at(2, d) = v + size;
    } else {
      changed |= at(2, d) != at(1, d) + v;
      at(2, d) = at(1, d) + v;
    }
  }
  if (!changed) return 0;
  if (FocusInside(heap, obj))
    if (auto *commit = CtrlHooks().heapCommitKbdFocus) commit(heap);
  Inval(heap, obj);
  Inval(heap, ObjFindPart(heap, obj, kPartIndexDisplay, 0));
  return kAttrRedraw | kAttrChanged;
}

}  // namespace

int32 ArrayAttr(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  if (!kx::ObjLive(heap, obj, int32(sizeof(ArrayRec)))) return 0;
  if (H(heap, obj)->flags & kArraySavedView) {
    // The saved view is swapped in by the panel's array code; without it
    // the attributes act on the view as stored.
  }
  if (i == 0 || i == 1) return ArrayView(heap, obj, i, rec);
  if (i == 2) {
    if (rec->readFlag) {
      *Bytes(rec) = ObjFindPart(heap, obj, kPartIndexDisplay, 0) && !ObjPartsAllHidden(heap, obj, kPartIndexDisplay);
      return 0;
    }
    const bool show = *Bytes(rec) != 0;
    const int32 r = AttrSetPartVisible(heap, obj, kPartIndexDisplay, show);
    // The stacked index display follows only when the main one really changed, so a request that
    // already holds touches neither.
    if (r) ObjShowHideParts(heap, obj, kPartIndexStacked, show);
    return r;
  }
  return ArrayIndices(heap, obj, i, rec);
}

// ---- sRampattr ----

int32 RampAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  if (i == 9 || i == 10) {
    const int32 id = i == 9 ? kPartRampStrip : kPartDigital;
    if (rec->readFlag) {
      *Bytes(rec) = ObjFindPart(heap, obj, id, 0) && !ObjPartsAllHidden(heap, obj, id);
      return 0;
    }
    const bool show = *Bytes(rec) != 0;
    const int32 r = AttrSetPartVisible(heap, obj, id, show);
    // Strip, out-of-range boxes and scale are shown and hidden as one group. The strip's state
    // decides for all of them, while the digital display of attribute 10 stands alone.
    if (r && i == 9)
      for (int32 other : {kPartOutOfRangeHi, kPartOutOfRangeLo, kPartScaleOf}) ObjShowHideParts(heap, obj, other, show);
    return r;
  }
  // Attributes 11 to 26 belong to the colour scale, which counts them from 0 to 15.
  if (i < 11 || i > 26) return 0;
  const int32 result =
      PassOn(CtrlHooks().colorScaleAttr, heap, obj, ObjFindPart(heap, obj, kPartScaleOf, 0), i - 11, rec);
  if (!rec->readFlag && result) {
    // A change is reported under part 68, although the scale was looked up as part 17.
    rec->partID = kPartRampScaleReport;
    rec->partOrder = 0;
  }
  return result;
}

// ---- pictattr ----

int32 PictAttrRest(OHeap heap, int32 obj, int32 i, DDOAttrCallRec *rec) {
  if (!kx::ObjLive(heap, obj, int32(sizeof(PictureRec)))) return 0;
  PictureRec *p = kx::ObjRec<PictureRec>(heap, obj);
  int32 &flags = H(heap, obj)->flags;
  if (i == 3) {
    if (rec->readFlag) {
      *Bytes(rec) = (flags & kPictErase) ? 2 : 0;
      return 0;
    }
    const int32 v = *Bytes(rec);
    // The cached image is made by the picture's drawing, which is not
    // built yet: releasing it forgets the word.
    auto release = [&] { p->pixmap = 0; };
    // Value 1 is an action and not a state: it empties the picture once and leaves the erase flag
    // alone, so a read gives only 0 or 2.
    if (v == 1) {
      // The picture's data becomes the empty picture.
      const int32 dco = FindOwnerDCO(heap, obj);
      auto *ds = ObjDataHooks().currentDataSpace;
      UPtr base = dco && ds ? ds(heap) : nullptr;
      const int32 at = base && OHeapObjClass(heap, dco) == kClassFPDataController
                           ? kx::ObjRec<FrontPanelDataControllerRec>(heap, dco)->dsOffset
                           : 0;
      // Without a data space or a front panel controller there is no data to empty, but the cached
      // image is still dropped and the picture redrawn.
      if (at) {
        UHandle &h = *reinterpret_cast<UHandle *>(base + at);
        if (!h) h = DSNewHClr(4);
        else if (DSSetHSzClr(h, 4) != mgNoErr) return kAttrMemFull;
        if (!h) return kAttrMemFull;
        *reinterpret_cast<int32 *>(*h) = 0;
      }
      release();
      Inval(heap, obj);
      return kAttrRedraw | kAttrChanged;
    }
    if (v != 0 && v != 2) return 0;
    if (bool(flags & kPictErase) == (v == 2)) return 0;
    flags ^= kPictErase;
    // The cached image is dropped with every change of the flag, so that no later drawing relies
    // on the word from before.
    release();
    Inval(heap, obj);
    return kAttrRedraw | kAttrChanged;
  }
  // The mouse attribute can only be read; writes to it are ignored.
  if (i != 4 || !rec->readFlag) return 0;
  // The mouse of a tracked picture; otherwise {-1, -1} and no modifiers.
  uInt8 *b = Bytes(rec);
  int32 pos[2] = {-1, -1};
  uInt8 mods[4] = {0, 0, 0, 0};
  OHeap th = nullptr;
  int32 tobj = 0;
  SetTrackingObj(nullptr, 0, &th, &tobj, 0);
  // The tracked object must be this one in this heap, as object numbers are offsets that another
  // heap could use too.
  if (th == heap && tobj == obj)
    if (auto *mouse = CtrlHooks().trackedMouse) {
      Point pt{};
      int32 m = 0;
      if (mouse(&pt, &m)) {
        const int32 area = ObjFindPart(heap, obj, kPartPictArea, 0);
        // The position is relative to the picture area, or to the whole object if there is no such
        // part: a mouse at 130 with the left edge at 100 gives 30.
        const Rect r = Live(heap, area) ? H(heap, area)->bounds : H(heap, obj)->bounds;
        pos[0] = pt.h - r.left;
        pos[1] = pt.v - r.top;
        mods[0] = (m & 0x40) != 0;
        mods[1] = (m & 0x2) != 0;
        mods[2] = (m & 0x20) != 0;
        mods[3] = (m & 0x1) != 0;
      }
    }
  // The datum is 12 bytes, two int32 values followed by four bytes of 0 or 1. It is written in
  // every case, so a reader without tracking gets the defaults set above.
  std::memcpy(b, pos, 8);
  std::memcpy(b + 8, mods, 4);
  return 0;
}

}  // namespace ctrlattr
