// The Init methods of the panel classes: objects made from the template
// resources of the main resource file (kxpanelinit.h).
#include <algorithm>
#include <cstring>
#include <map>

#include "kxclasses.h"
#include "kximageref.h"
#include "kxinstrrec.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxtaglist.h"
#include "kxpanelinit.h"
#include "kxsettings.h"
#include "kxparts.h"
#include "kxsavescrp.h"
#include "kxtypemgr.h"
#include "kxconpane.h"
#include "mgdebug.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgrect.h"
#include "mgtextedit.h"

using namespace kx::panel;

namespace {

// -1: the limit of the settings (the font-choice key 18: 0, 1 or 2).
int32 gPrecisionLimit = -1;
constexpr int32 kKeyPrecision = 18;
// The settings Init reads: the panel colour and the two transparent-label
// preferences (panels, diagrams).
constexpr int32 kKeyPanelColour = 4, kKeyPanelLabelsClear = 89, kKeyDiagramLabelsClear = 191;
// Zero asks for nothing. A value from 1 to 30 replaces the type code and the format of the 'SNUM'
// template in StdNumOInitMethod, and it stays in force until SetRequestedNumType changes it.
int32 gRequestedNumType = 0;

// The reference points into the heap block, so use it at once and take it again after a call that
// may allocate. Offsets are what the Init methods carry across such calls.
int32 &W(OHeap heap, int32 obj, int32 at) { return kx::OHeapWord(heap, obj + at); }

// What Init made outside the heap, by slot: Dispose gives it back (the
// Unload methods free only what a Load made).
// A slot is given back only while it still holds the word Init put there.
enum class Made { kImage, kText, kHandle };
// The word is a copy of what the slot held when Note ran; ReleaseInitMade compares the two before
// it gives anything back.
struct MadeWord {
  Made kind;
  int32 word;
};
// The key is the heap and the absolute offset of the slot. The map sorts by both, so the slots of
// one object lie side by side and ReleaseInitMade can walk them as a range.
std::map<std::pair<OHeap, int32>, MadeWord> &InitMade() {
  static std::map<std::pair<OHeap, int32>, MadeWord> made;
  return made;
}
// Call it after the slot is filled, because it reads the word from the slot. A zero word is not
// recorded, and a second call for the same slot replaces the first record.
void Note(OHeap heap, int32 obj, int32 at, Made kind) {
  if (const int32 word = W(heap, obj, at)) InitMade()[{heap, obj + at}] = MadeWord{kind, word};
}
int16 &H(OHeap heap, int32 obj, int32 at) { return *reinterpret_cast<int16 *>(*heap + obj + at); }
ObjPartHeader *Hdr(OHeap heap, int32 obj) { return kx::PartHdr(heap, obj); }

// The memcpy lets a field sit at any byte offset without an alignment demand. The result is
// signed, so the bytes FF FF read as -1.
int16 Get16(const uInt8 *d, int32 at) {
  int16 v;
  std::memcpy(&v, d + at, 2);
  return v;
}
int32 Get32(const uInt8 *d, int32 at) {
  int32 v;
  std::memcpy(&v, d + at, 4);
  return v;
}
Rect GetRect(const uInt8 *d, int32 at) {
  Rect r;
  std::memcpy(&r, d + at, sizeof r);
  return r;
}

// A template fetched from the main resource file and brought to native
// order; released with the object.
class Template {
 public:
  // Ids 0 and -1 name no template and leave the object empty, as do a missing resource and one
  // that does not fit its format. Callers must test the object before using d().
  Template(int32 type, int32 id) {
    if (id == 0 || id == -1) return;
    UPtr d = ScriptGetRsrc(type, id);
    if (!d) return;
    const int32 size = ScriptRsrcSize(d);
    if (ScriptRecordStandardize(type, d, size, 0) != mgNoErr) {
      DBPrintf("template '%.4s' %ld does not fit its format", reinterpret_cast<const char *>(&type),
               static_cast<long>(id));
      ScriptReleaseRsrc(d);
      return;
    }
    // Set only once the record has been brought to native order. The failing path above has
    // already released the resource, and the destructor must not release it again.
    data_ = d;
    size_ = size;
  }
  ~Template() {
    if (data_) ScriptReleaseRsrc(data_);
  }
  // A copy would release the same resource a second time.
  Template(const Template &) = delete;
  Template &operator=(const Template &) = delete;
  explicit operator bool() const { return data_ != nullptr; }
  // The pointer is good only while the Template lives, so the Init methods keep theirs in scope
  // until the last field is read.
  const uInt8 *d() const { return data_; }
  int32 size() const { return size_; }

 private:
  UPtr data_ = nullptr;
  int32 size_ = 0;
};

// Undoes the packing of NewInitObj: the vertical coordinate is in the low half and the horizontal
// one in the high half, both signed. For v = 10 and h = 20 the word is 1310730, which splits back
// into 10 and 20.
Point PointOf(ObjArg where) {
  const int32 w = where.Int();
  return Point{static_cast<int16>(w & 0xFFFF), static_cast<int16>(static_cast<uInt32>(w) >> 16)};
}

void Move(Rect *r, Point p) { DOffsetRect(r, p.h, p.v); }

// The header words of the decoration records ('Cosm', 'MCos', 'BCos',
// 'Labl', 'MLbl'): flags, part id, master part, how it grows.
void SetHeader(OHeap heap, int32 obj, const uInt8 *d) {
  // The owner is not part of the record. MakeParts fills it in after the part's own Init has
  // returned.
  ObjPartHeader *h = Hdr(heap, obj);
  h->flags = Get32(d, 0);
  h->partID = Get16(d, 4);
  h->partOrder = 0;
  h->masterPart = Get16(d, 6);
  h->howGrow = Get16(d, 8);
}

// A class a template may name for a part: one of the table with methods,
// and not one of the heap's top-level kinds.
bool PartClassValid(int32 cls) {
  if (cls <= 0 || cls >= gObjClassTable.count) return false;
  const ObjClassRec *rec = ObjClassRecByIndex(cls);
  // The makers write header fields such as the owner without a further check, so a class whose
  // instances are smaller than the header must be refused here.
  if (!rec || !rec->methodCount || rec->instanceSize < static_cast<int32>(sizeof(ObjPartHeader))) return false;
  return cls != kClassFrontPanel && cls != kClassFPDataController && cls != kClassList;
}

// The depth of nested Init calls: a template family that names itself
// ends here instead of in the stack.
int32 gDepth = 0;
constexpr int32 kMaxInitDepth = 24;
// Held by StdDDOOInitMethod and ScaleInit, the two methods that make parts from a template list.
// The destructor lowers the count on each return path. Levels 1 to 24 pass and the 25th is
// refused, which fails the Inits above it in turn.
struct Depth {
  Depth() { ++gDepth; }
  ~Depth() { --gDepth; }
  bool TooDeep() const { return gDepth > kMaxInitDepth; }
};

// Adds the standard type of the index, named after the object's label when
// that has text, and stores it in typeDesc.
bool SetStdType(OHeap heap, int32 obj, int32 index) {
  // Callers come here after StdDDOOInitMethod, when the object has its parts and so may have label
  // text. The label is copied into a local buffer because NamedTypeID then works on types in the
  // same heap. Its first byte is the length, so zero there means the type stays unnamed.
  TypeID id = TMAddStdType(heap, index);
  if (!id) return false;
  uInt8 label[256];
  std::memcpy(label, ObjGetLabelText(heap, obj), 256);
  if (label[0]) id = NamedTypeID(heap, id, label);
  if (!id) return false;
  kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc = id;
  return true;
}

// With no hook installed this counts as success, so Init still works without a data layer. Callers
// set typeDesc first.
bool AllocData(OHeap heap, int32 obj) {
  auto *alloc = PanelInitHooks().dsReallocObject;
  return !alloc || alloc(heap, obj) == mgNoErr;
}

// The bounds of a grouper from its parts (SetBounds with no rectangle):
// the union of the visible parts' bounds; unchanged without parts.
void BoundsFromParts(OHeap heap, int32 obj) {
  const int32 list = kx::ObjPartsList(heap, obj);
  const int32 n = list ? ObjListCount(heap, list) : 0;
  Rect u{};
  // Tells the first visible part from the later ones. Starting the union from the zero rectangle
  // would pull the origin into it. As top, left, bottom, right, the parts 10, 10, 20, 40 and 15,
  // 5, 30, 30 give 10, 5, 30, 40.
  bool any = false;
  for (int32 i = 0; i < n; ++i) {
    const int32 part = ObjListEntry(heap, list, i);
    if (!part || Hdr(heap, part)->flags & kObjFlagHidden) continue;
    const Rect b = Hdr(heap, part)->bounds;
    if (!any) {
      u = b;
      any = true;
    } else {
      u.top = std::min(u.top, b.top);
      u.left = std::min(u.left, b.left);
      u.bottom = std::max(u.bottom, b.bottom);
      u.right = std::max(u.right, b.right);
    }
  }
  if (any) Hdr(heap, obj)->bounds = u;
}

// Makes the parts a template lists (8-byte entries from `at`), each
// initialised at the point with its own template id.
bool MakeParts(OHeap heap, int32 obj, const uInt8 *d, int32 at, int32 n, Point where) {
  // The list starts as one word, a count of zero, and is stored in the object before the first
  // part is made. A count n of zero leaves that empty list and succeeds. On failure the parts made
  // so far stay in the list and the caller returns 0.
  int32 list = NewOHeapObj(heap, 4, kClassList);
  if (!list) return false;
  W(heap, list, 0) = 0;
  W(heap, obj, offsetof(GrouperObjectRec, partsList)) = list;
  for (int32 i = 0; i < n; ++i) {
    // An entry holds the class in its first four bytes and the template id in the next two; the
    // last two are not read. With the entries starting at 12, entry 2 begins at 28.
    const int32 cls = Get32(d, at + 8 * i);
    const int32 tmpl = Get16(d, at + 8 * i + 4);
    if (!PartClassValid(cls)) {
      DBPrintf("template part %ld names class %ld, which is not a part class", static_cast<long>(i),
               static_cast<long>(cls));
      return false;
    }
    // This runs the part's whole Init, which may make parts of its own through this same function.
    // Use the returned offset, since an Init that resizes its object can return a different one.
    const int32 part = NewInitObj(heap, cls, where, tmpl);
    if (!part) return false;
    Hdr(heap, part)->owner = obj;
    // The list is read back from the object because the part's Init has run in between.
    // ObjListInsert takes it by address and may change it, so it is stored again afterwards.
    // Inserting at the current count appends, which keeps the template's order.
    list = W(heap, obj, offsetof(GrouperObjectRec, partsList));
    if (ObjListInsert(heap, &list, part, ObjListCount(heap, list)) != mgNoErr) return false;
    W(heap, obj, offsetof(GrouperObjectRec, partsList)) = list;
  }
  return true;
}

int32 Part(OHeap heap, int32 obj, int32 id) { return ObjFindPart(heap, obj, id, 0); }

// The parts renumbered among those of one id; a template without a main
// part (id 0) has each id once, which numbering leaves as it is.
void Renumber(OHeap heap, int32 obj) {
  if (Part(heap, obj, 0)) ObjRenumberParts(heap, obj);
}

// The Init each class had before these were installed (the save script's
// reader): what template id 0 gets.
std::map<int32, ObjMethodFor<kMsgInit>> &EarlierInit() {
  static std::map<int32, ObjMethodFor<kMsgInit>> earlier;
  return earlier;
}
// The object whose earlier Init is running now, or 0 when none is.
int32 gDelegating = 0;

// Template id 0: the class's earlier Init, once per object.
bool NoTemplate(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra, int32 *result) {
  if (id.Int() != 0) return false;
  *result = obj;
  // The earlier Init may come back into one of these methods for the same object with id 0.
  // Answering with the object ends that round instead of calling the earlier Init again without
  // end.
  if (gDelegating == obj) return true;
  const auto it = EarlierInit().find(ClassOf(heap, obj));
  // A class that had no Init of its own to save counts as made, with the object left as it is.
  if (it == EarlierInit().end() || !it->second) return true;
  // Saved and put back rather than cleared, because an earlier Init can make another object with
  // id 0 and so nest a second delegation inside the first.
  const int32 saved = gDelegating;
  gDelegating = obj;
  *result = it->second(heap, obj, where, id, extra);
  gDelegating = saved;
  return true;
}
// Returns from the method that uses it. It has to come before a Template is built, since a
// Template with id 0 is empty and would make the method fail.
#define KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra) \
  if (int32 earlier = 0; NoTemplate(heap, obj, where, id, extra, &earlier)) return earlier

// ---- Decorations ----

int32 CosmInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  Template t(kScrCosm, id.Int());
  if (!t) return 0;
  SetHeader(heap, obj, t.d());
  Rect r = GetRect(t.d(), 12);
  int32 image = 0;
  const int32 kind = Get32(t.d(), 28);
  // A source of 0 normally means no image, and the object is then just bounds and colours. The
  // clip kind is the exception: it is made even without a source.
  if (Get32(t.d(), 32) || kind == kTemplateImageClip) {
    if (MakeTemplateImage(kind, Get32(t.d(), 32), &image, &r)) return 0;
  }
  // The bounds are stored only after this step. MakeTemplateImage and this call both take r by
  // address and may change it.
  OffsetProcImageRect(&r, image, PointOf(where));
  Hdr(heap, obj)->bounds = r;
  W(heap, obj, kCosmImage) = image;
  Note(heap, obj, kCosmImage, Made::kImage);
  W(heap, obj, kCosmFgColor) = Get32(t.d(), 20);
  W(heap, obj, kCosmBgColor) = Get32(t.d(), 24);
  return obj;
}

// MultiCosmetic: n images after the record, each made from its source with
// the template rectangle; the one shown is image 0.
int32 MCosInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  Template t(kScrMCos, id.Int());
  if (!t) return 0;
  const int32 n = Get32(t.d(), 28);
  // At least one image is needed because image 0 is read below as the one shown. The upper limit
  // keeps the count within the 16-bit field that stores it.
  if (n < 1 || n > 0x7FFF) return 0;
  int32 o = obj;
  // The resize takes the offset by address and may change it, so it comes before any field is
  // written or any slot is noted. The records of Note are keyed by offset and would otherwise name
  // the old place. The new offset is also what this method returns.
  if (ResizeOHeapObj(heap, &o, static_cast<int32>(sizeof(MultiCosmeticRec)) + 4 * n) != mgNoErr) return 0;
  obj = o;
  SetHeader(heap, obj, t.d());
  Rect r = GetRect(t.d(), 12);
  Move(&r, PointOf(where));
  W(heap, obj, kCosmFgColor) = Get32(t.d(), 20);
  W(heap, obj, kCosmBgColor) = Get32(t.d(), 24);
  kx::ObjRec<MultiCosmeticRec>(heap, obj)->count = static_cast<int16>(n);
  kx::ObjRec<MultiCosmeticRec>(heap, obj)->current = 0;
  for (int32 i = 0; i < n; ++i) {
    int32 image = 0;
    // Each entry is a kind and a source of four bytes each, so image 2 is read from 48 and 52. The
    // images share one r, and the bounds stored after the loop are whatever r holds by then.
    if (MakeTemplateImage(Get32(t.d(), 32 + 8 * i), Get32(t.d(), 36 + 8 * i), &image, &r)) return 0;
    W(heap, obj, static_cast<int32>(sizeof(MultiCosmeticRec)) + 4 * i) = image;
    Note(heap, obj, static_cast<int32>(sizeof(MultiCosmeticRec)) + 4 * i, Made::kImage);
  }
  Hdr(heap, obj)->bounds = r;
  // This slot repeats the word of image 0 and is deliberately not noted. Noting it as well would
  // make ReleaseInitMade release that image twice.
  W(heap, obj, kCosmImage) = W(heap, obj, static_cast<int32>(sizeof(MultiCosmeticRec)));
  return obj;
}

int32 BCosInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  Template t(kScrBCos, id.Int());
  if (!t) return 0;
  const int32 n = Get32(t.d(), 12);
  if (n < 1 || n > 0x7FFF) return 0;
  int32 o = obj;
  if (ResizeOHeapObj(heap, &o, kBigMultiEntries + kRingEntrySize * n) != mgNoErr) return 0;
  obj = o;
  SetHeader(heap, obj, t.d());
  H(heap, obj, kBigMultiCount) = static_cast<int16>(n);
  H(heap, obj, kBigMultiCurrent) = 0;
  for (int32 i = 0; i < n; ++i) {
    // An entry takes 24 bytes: rectangle, two colours, image kind and image source. Entry 1
    // therefore starts at 40. Unlike in MCosInit, each entry has its own rectangle and colours.
    const uInt8 *e = t.d() + 16 + 24 * i;
    // Built in a local variable because MakeTemplateImage receives the addresses of its image and
    // bounds. It is copied into the heap when complete, and only then can Note find the image
    // word.
    RingEntry entry{GetRect(e, 0), static_cast<uInt32>(Get32(e, 8)), static_cast<uInt32>(Get32(e, 12)), 0};
    Move(&entry.bounds, PointOf(where));
    if (Get32(e, 20) && MakeTemplateImage(Get32(e, 16), Get32(e, 20), &entry.image, &entry.bounds)) return 0;
    std::memcpy(*heap + obj + kBigMultiEntries + kRingEntrySize * i, &entry, sizeof entry);
    Note(heap, obj, kBigMultiEntries + kRingEntrySize * i + offsetof(RingEntry, image), Made::kImage);
  }
  // The object shows entry 0, so its bounds, image and colours are repeated in the common fields.
  // The repeated image word is not noted, since the entry already accounts for it.
  RingEntry first;
  std::memcpy(&first, *heap + obj + kBigMultiEntries, sizeof first);
  Hdr(heap, obj)->bounds = first.bounds;
  W(heap, obj, kCosmImage) = first.image;
  W(heap, obj, kCosmFgColor) = static_cast<int32>(first.fg);
  W(heap, obj, kCosmBgColor) = static_cast<int32>(first.bg);
  return obj;
}

// ---- Labels ----

constexpr int32 kPartFreeLabel = 0;
constexpr int32 kModeNotPanel = 0x4000, kModeJustify = 0x30;

int32 LabelCommon(OHeap heap, int32 obj, ObjArg where, ObjArg id, bool multi) {
  Template t(multi ? kScrMLbl : kScrLabl, id.Int());
  if (!t) return 0;
  const uInt8 *d = t.d();
  SetHeader(heap, obj, d);
  const int32 tmpl = id.Int();
  const int32 partId = Hdr(heap, obj)->partID;
  const bool panel = IsPanelHeap(heap);
  // A free label or an owned label with a positive template id takes its look from the settings
  // and the style hook. Other part ids, and negative template ids, keep the font and colours of
  // the template.
  const bool styled = tmpl >= 1 && (partId == kPartFreeLabel || partId == kPartLabel);
  const int32 prefKey = panel ? kKeyPanelLabelsClear : kKeyDiagramLabelsClear;
  const bool transparent = !multi && styled && Settings().key[prefKey] != 0;
  DColor fg = static_cast<DColor>(Get32(d, 20)), bg = static_cast<DColor>(Get32(d, 24));
  if (transparent) fg = bg = kDColorTransparent;
  // The image and the bounds.
  Rect r = GetRect(d, 12);
  int32 image = 0;
  if (Get32(d, 36) && MakeTemplateImage(Get32(d, 32), Get32(d, 36), &image, &r)) return 0;
  // r must be in its final place here, because the text rectangle below is measured inwards from
  // its edges. As top, left, bottom, right, bounds of 10, 10, 30, 70 with insets 2, 3, 2, 3 give a
  // text rectangle of 12, 13, 28, 67.
  OffsetProcImageRect(&r, image, PointOf(where));
  Hdr(heap, obj)->bounds = r;
  W(heap, obj, kCosmImage) = image;
  Note(heap, obj, kCosmImage, Made::kImage);
  W(heap, obj, kCosmFgColor) = static_cast<int32>(fg);
  W(heap, obj, kCosmBgColor) = static_cast<int32>(bg);
  // The text rectangle and mode.
  Rect text{static_cast<int16>(r.top + Get16(d, 40)), static_cast<int16>(r.left + Get16(d, 42)),
            static_cast<int16>(r.bottom - Get16(d, 44)), static_cast<int16>(r.right - Get16(d, 46))};
  int32 mode = Get32(d, 48);
  if (!panel) mode |= kModeNotPanel;
  // A low digit of 3 becomes 2 and the higher bits stay: 0x13 turns into 0x12.
  if ((mode & 0xF) == 3) mode = (mode & ~0xD) | 0x2;
  if (mode & 0xC0) mode &= ~0xC0;
  // Font and colour.
  FontID font = 0;
  DColor colour = static_cast<DColor>(Get32(d, 28));
  if (multi || !styled) {
    // A zero result means the record is too long to name a predefined font, so the application
    // font stands in.
    if (!GetPredefinedFont(d + 52, &font)) font = TModifyFont(gAppFont, nullptr, 0, 0, 0, 0);
  } else {
    int32 justify = 0;
    if (auto *style = PanelInitHooks().labelTextStyle) {
      style(panel, &font, &colour, &justify);
    } else {
      font = TModifyFont(gAppFont, nullptr, 0, 0, 0, 0);
      colour = kDColorBlack;
    }
    // For a styled label the justification of the template is dropped. The bits come from the
    // hook, or are zero when there is no hook.
    mode = (mode & ~kModeJustify) | (justify & kModeJustify);
  }
  // The text shown.
  const int32 at = 56 + 4 * (d[52] / 4);
  // The offset above skips the font record at 52, a length byte and that many bytes, padded to a
  // multiple of four. Lengths 0 to 3 put the text at 56, and lengths 4 to 7 put it at 60.
  const uInt8 *bytes = nullptr;
  int32 length = 0;
  // A single label stores a four-byte length and then its text. A multi label stores a count and
  // then strings with a length byte each; the first string is shown, and a count of zero shows an
  // empty text.
  if (!multi) {
    length = Get32(d, at);
    bytes = d + at + 4;
  } else if (Get32(d, at) > 0) {
    length = d[at + 4];
    bytes = d + at + 5;
  }
  TRec te = TNew(&text, mode, bytes, length, font, colour, transparent ? kDColorTransparent : bg);
  // The font is given up whether or not TNew succeeded, so this stands before the null test.
  TDisposeFont(font);
  if (!te) return 0;
  W(heap, obj, kLabelText) = reinterpret_cast<int32>(te);
  Note(heap, obj, kLabelText, Made::kText);
  if (multi) {
    // The string list: a handle of the count and the strings.
    const int32 listSize = t.size() - at;
    // The handle takes everything from the count to the end of the record, so all the strings
    // survive the release of the template. The index of 0 below matches the string already placed
    // in the text record.
    UHandle list = AZNewHandle(listSize);
    if (!list) return 0;
    std::memcpy(*list, d + at, static_cast<size_t>(listSize));
    W(heap, obj, kMLabelBuf) = reinterpret_cast<int32>(list);
    Note(heap, obj, kMLabelBuf, Made::kHandle);
    W(heap, obj, kMLabelIndex) = 0;
  }
  return obj;
}

// LabelOInitMethod has no branch for id 0 and fails on it. The check is made here, in the method
// that sits in the class table.
int32 LabelInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  return LabelOInitMethod(heap, obj, where, id, extra);
}
int32 MLabelInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  return MLabelOInitMethod(heap, obj, where, id, extra);
}

// ---- Display objects ----

int32 DDOInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  return StdDDOOInitMethod(heap, obj, where, id, extra);
}

// Classes whose Init is the common Init and one standard type.
int32 TypedInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra, int32 typeIndex) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  if (!SetStdType(heap, obj, typeIndex) || !AllocData(heap, obj)) return 0;
  return obj;
}
constexpr int32 kStdInt32 = 3, kStdString = 15, kStdBoolean = 16, kStdHandle = 17, kStdCluster = 18, kStdArray = 19,
                kStdPath = 31, kStdPicture = 33, kStdTag = 98, kStdVariant = 100;
// Turns a type index into a function with the plain Init signature, so that one body can fill the
// method slots of several classes.
template <int32 Index>
int32 Typed(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  return TypedInit(heap, obj, where, id, extra, Index);
}

int32 ClusterInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  // Both lists exist, empty, before the common Init starts making parts.
  for (int32 at : {kClusterDdoList, kClusterZPlaneList}) {
    const int32 list = NewOHeapObj(heap, 4, kClassList);
    if (!list) return 0;
    W(heap, list, 0) = 0;
    W(heap, obj, at) = list;
  }
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  return SetStdType(heap, obj, kStdCluster) ? obj : 0;
}

int32 ArrayInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  if (!SetStdType(heap, obj, kStdArray)) return 0;
  W(heap, obj, kArrayDdo) = 0;
  return AllocData(heap, obj) ? obj : 0;
}

// A 3130 Boolean (the button look) becomes the panel's default button
// when key slot 0 is free.
constexpr int32 kDefaultButtonTemplate = 3130, kPartBoolFace = 21, kPartBoolText22 = 22;
constexpr int32 kStdButtonFirst = 272, kStdButtonLast = 275;

// True only when each image of the face is one of the four glyphs 272 to 275. One other image, an
// empty slot or a face that is not a MultiCosmetic makes it false.
bool ShowsStdButton(OHeap heap, int32 boolean) {
  const int32 face = Part(heap, boolean, kPartBoolFace);
  if (!face || ClassOf(heap, face) != kClassMultiCosmetic) return false;
  const int32 n = kx::ObjRec<MultiCosmeticRec>(heap, face)->count;
  for (int32 i = 0; i < n; ++i) {
    const int32 image = W(heap, face, static_cast<int32>(sizeof(MultiCosmeticRec)) + 4 * i);
    bool found = false;
    // The test for a nonzero image keeps an empty slot from matching a glyph reference that is
    // itself 0.
    for (int32 g = kStdButtonFirst; g <= kStdButtonLast && !found; ++g) found = image && image == GetGlyphRef(g);
    if (!found) return false;
  }
  return n > 0;
}

int32 BooleanInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  // FPDCOInitMethod later copies the bits under 0x3E0 from this field to the controller, and all
  // of 0xE0 lies within that mask.
  kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw = 0xE0;
  if (!SetStdType(heap, obj, kStdBoolean)) return 0;
  // Text centred on the face.
  const int32 face = Part(heap, obj, kPartBoolFace), text = Part(heap, obj, kPartBoolText22);
  if (face && text && Hdr(heap, text)->masterPart == kPartBoolFace && Hdr(heap, text)->howGrow == 15 &&
      Hdr(heap, text)->flags & 0x10) {
    const Rect f = Hdr(heap, face)->bounds, b = Hdr(heap, text)->bounds;
    // The shift is the difference of the two centres. A face from 10 to 30 has its centre at 20
    // and a text from 0 to 12 at 6, so the text moves by 14 and ends up at 14 to 26.
    const int32 dv = (f.top + f.bottom) / 2 - (b.top + b.bottom) / 2, dh = (f.left + f.right) / 2 - (b.left + b.right) / 2;
    Rect moved = b;
    DOffsetRect(&moved, dh, dv);
    Hdr(heap, text)->bounds = moved;
    // The text record keeps a rectangle of its own, which has to follow the part's bounds. The
    // grouper's bounds are then taken again, because the union made by the common Init used the
    // old position.
    if (TRec te = TextRecOf(heap, text)) TSetRect(te, &moved);
    BoundsFromParts(heap, obj);
  }
  if (id.Int() == kDefaultButtonTemplate && IsPanelHeap(heap) && ShowsStdButton(heap, obj)) {
    const int32 fp = FrontPanelOf(heap);
    const int32 keys = fp ? Word(heap, fp, kFPKeyMappingList) : 0;
    // Only an empty slot 0 is filled, so the first such button keeps it. The list's first word is
    // the count, which puts slot 0 at offset 4.
    if (keys && ObjListIsValid(heap, keys) && ObjListCount(heap, keys) > 0 && ObjListEntry(heap, keys, 0) == 0)
      kx::OHeapWord(heap, keys + 4) = obj;
  }
  return AllocData(heap, obj) ? obj : 0;
}

// Refnum kinds 0 to 10 and their standard types.
constexpr int32 kRefNumTypes[] = {39, 62, 35, 37, 61, 89, 90, 101, 91, 111, 127};

int32 RefNumInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  // One template id names two resources: the part list that the common Init has already read, and
  // this record with the class's own data.
  Template t(kScrRefN, id.Int());
  if (!t) return 0;
  const int32 kind = Get16(t.d(), 0);
  // The kind indexes the table directly: kind 2 gives standard type 35, and kind 10, the last one,
  // gives 127.
  if (kind < 0 || kind >= static_cast<int32>(std::size(kRefNumTypes))) {
    DBPrintf("RefN template %ld: refnum kind %ld", static_cast<long>(id.Int()), static_cast<long>(kind));
    return 0;
  }
  W(heap, obj, kRefNumDdo) = 0;
  return SetStdType(heap, obj, kRefNumTypes[kind]) ? obj : 0;
}

int32 TagInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  Template t(kScrSLbO, id.Int());
  if (!t) return 0;
  W(heap, obj, kTagOptions) = Get32(t.d(), 0);
  W(heap, obj, kTagList) = TagListWord();
  W(heap, obj, kTagItemProc) = TagItemProcWord();
  return SetStdType(heap, obj, kStdTag) && AllocData(heap, obj) ? obj : 0;
}

// Handle and OleVariant: an 8 x 8 square on the point.
template <int32 Index>
int32 SquareInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  if (!SetStdType(heap, obj, Index)) return 0;
  const Point p = PointOf(where);
  // Replaces the bounds that the common Init took from the parts. A point at v = 50, h = 80 gives
  // top 46, left 76, bottom 54, right 84.
  Hdr(heap, obj)->bounds = Rect{static_cast<int16>(p.v - 4), static_cast<int16>(p.h - 4), static_cast<int16>(p.v + 4),
                                static_cast<int16>(p.h + 4)};
  return AllocData(heap, obj) ? obj : 0;
}

// Graph/Chart: the legend label, grid colours, graph type and data type
// from 'Graf'. A chart's history type, the scales' representations, the
// colour table and the cursor parts belong to the graphs' own layer.
int32 GraphInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  Template t(kScrGraf, id.Int());
  if (!t) return 0;
  const uInt8 *d = t.d();
  if (const int32 legend = Get16(d, 12)) {
    // The legend label is reached through legendLbl and is not entered in the parts list, so its
    // owner is set by hand here. The bounds of the graph were computed before it existed.
    const int32 label = NewInitObj(heap, kClassLabel, PointOf(where), legend);
    if (!label) return 0;
    Hdr(heap, label)->owner = obj;
    Hdr(heap, label)->flags &= ~0x20000;
    auto *g = kx::ObjRec<GraphRec>(heap, obj);
    g->legendLbl = label;
    g->textDivider = Hdr(heap, label)->bounds.right - Hdr(heap, label)->bounds.left;
  }
  // Taken anew because making the legend allocates in the heap.
  auto *g = kx::ObjRec<GraphRec>(heap, obj);
  g->graphCursor = 0;
  g->graphType = static_cast<int16>(Get32(d, 8));
  g->xGridColor = static_cast<uInt32>(Get32(d, 0));
  g->yGridColor = static_cast<uInt32>(Get32(d, 4));
  if (!SetStdType(heap, obj, Get16(d, 14)) || !AllocData(heap, obj)) return 0;
  // A graph (not a chart) gets its cursor display and mover.
  auto *palette = PanelInitHooks().graphCursorPalette;
  // Types above 100 skip the hook. A nonzero result from it fails the Init.
  if (palette && kx::ObjRec<GraphRec>(heap, obj)->graphType <= 100 && palette(heap, obj)) return 0;
  return obj;
}

// There is no branch for id 0 here either, so making a Variant through Init fails with every
// template id.
int32 VariantInit(OHeap, int32, ObjArg, ObjArg, ObjArg) {
  DBAssert(__FILE__, __LINE__, "Init of a Variant is not supported");
  return 0;
}

int32 NumInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  return StdNumOInitMethod(heap, obj, where, id, extra);
}

int32 ScaleInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  KX_TEMPLATE_OR_EARLIER(heap, obj, where, id, extra);
  Depth depth;
  Template t(kScrScal, id.Int());
  if (!t || depth.TooDeep()) {
    W(heap, obj, offsetof(GrouperObjectRec, partsList)) = 0;
    DBPrintf("Scale doesn't have a partsList");
    return 0;
  }
  const uInt8 *d = t.d();
  SetHeader(heap, obj, d);
  // The same course as StdDDOOInitMethod, but the record is longer: its part count is at 102 and
  // the entries start at 104.
  const int32 n = Get16(d, 102);
  if (!MakeParts(heap, obj, d, 104, n, PointOf(where))) return 0;
  BoundsFromParts(heap, obj);
  Renumber(heap, obj);
  return obj;
}

// No check for id 0, since FPOInitMethod builds the panel without a template and ignores both the
// point and the id.
int32 FPInit(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  return FPOInitMethod(heap, obj, where, id, extra);
}

// The second argument is the control to attach, not a point. Without a control, 0 is passed on as
// the template id whatever the caller gave, so NoTemplate handles the object and this method
// returns its result.
int32 FPDCOInit(OHeap heap, int32 obj, ObjArg control, ObjArg id, ObjArg extra) {
  if (control.Int() == 0) {
    int32 earlier = obj;
    if (NoTemplate(heap, obj, control, 0, extra, &earlier)) return earlier;
  }
  return FPDCOInitMethod(heap, obj, control, id, extra);
}

}  // namespace

// ---- Engine-wide values ----

int32 FloatPrecisionLimit() {
  return std::clamp(gPrecisionLimit >= 0 ? gPrecisionLimit : Settings().key[kKeyPrecision], 0, 2);
}
// Any negative limit returns control to the settings, and values above 2 are held to 2.
void SetFloatPrecisionLimit(int32 limit) { gPrecisionLimit = limit < 0 ? -1 : std::clamp(limit, 0, 2); }
int32 RequestedNumType() { return gRequestedNumType; }
void SetRequestedNumType(int32 code) { gRequestedNumType = code; }

// The entries are tested before each use in the Init methods, so the panel code also runs with
// none of them installed.
PanelInitNeighbours &PanelInitHooks() {
  static PanelInitNeighbours hooks;
  return hooks;
}

Bool32 IsLabelClass(int32 classIndex) {
  switch (classIndex) {
    case kClassLabel: case kClassMultiLabel: case kClassBigMultiLabel: case kClassLinearScale:
    case kClassRotationalScale: case kClassSelLabel:
      return 1;
    default:
      return 0;
  }
}

// The record is a length byte and its data, whose first byte picks the font from 1 to 3: the bytes
// 1, 2 choose the system font. A length above 7 returns 0 and leaves the font untouched. Any other
// bad number is logged and gives the application font, which still counts as success. The caller
// disposes of the font it receives.
int32 GetPredefinedFont(const uInt8 *fontRec, FontID *font) {
  if (fontRec[0] > 7) return 0;
  const FontID predefined[] = {gAppFont, gSystemFont, gDialogFont};
  const int32 n = fontRec[0] >= 1 ? fontRec[1] : 0;
  FontID chosen = gAppFont;
  if (n >= 1 && n <= static_cast<int32>(std::size(predefined))) {
    chosen = predefined[n - 1];
  } else {
    DBPrintf("The predefined font is not valid, using gAppFont");
  }
  *font = TModifyFont(chosen, nullptr, 0, 0, 0, 0);
  return 1;
}

int32 StdTypeIndexOfNumCode(int32 code) {
  if (code < 1 || code > 30) return -1;
  // This test must come before the next one, which would turn 21 into 5 instead of 86. The other
  // codes with bit 16 set just lose it, so 25 becomes 9.
  if (code >= 21 && code <= 23) return code + 65;
  if (code & 0x10) return code & ~0x10;
  return code;
}

// Each family is three consecutive codes that start at its base. With a limit of 1, code 11
// becomes 10; with a limit of 0, code 27 becomes 25. Codes within the limit or outside the
// families come back unchanged.
int32 LimitFloatPrecision(int32 code, int32 limit) {
  static constexpr int32 kFloatFamilies[] = {9, 12, 25, 28};
  for (int32 base : kFloatFamilies)
    if (code >= base && code < base + 3 && code - base > limit) return base + std::clamp(limit, 0, 2);
  return code;
}

// Registers a named copy of the type and returns the id of the copy. The offset variable first
// refers to the given type and then to the copy. Failure of any step gives 0.
TypeID NamedTypeID(OHeap heap, TypeID id, ConstPStr name) {
  int32 offset = TMGetTypeOffset(heap, id, 0);
  if (!offset || TDPlainCopyNamed(&offset, name) != mgNoErr) return 0;
  TypeID named = 0;
  return RegisterTypeID(reinterpret_cast<InstrHandle>(kx::HeapVI(heap)), offset, &named) ? 0 : named;
}

// ---- Init methods ----

int32 StdDDOOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg) {
  Depth depth;
  Template t(kScrDDOD, id.Int());
  if (!t || depth.TooDeep()) {
    W(heap, obj, offsetof(GrouperObjectRec, partsList)) = 0;
    DBPrintf("Grouper doesn't have a partsList");
    return 0;
  }
  const uInt8 *d = t.d();
  SetHeader(heap, obj, d);
  // The parts must exist before the bounds are taken from them and before they are renumbered. The
  // count is at 10 and the entries start at 12.
  if (!MakeParts(heap, obj, d, 12, Get16(d, 10), PointOf(where))) return 0;
  BoundsFromParts(heap, obj);
  Renumber(heap, obj);
  return obj;
}

int32 StdNumOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg extra) {
  if (!StdDDOOInitMethod(heap, obj, where, id, extra)) return 0;
  Template t(kScrSNUM, id.Int());
  if (!t) return 0;
  int32 code = Get16(t.d(), 0), format = Get16(t.d(), 2);
  // A valid request replaces both the code and the format of the template. For example, 7 is an
  // unsigned integer and gets format 65, while 3 gets 64.
  if (const int32 requested = gRequestedNumType; requested >= 1 && requested <= 30) {
    code = requested;
    const bool floating = (requested >= 9 && requested <= 14) || requested >= 25;
    const bool unsignedInt = (requested >= 5 && requested <= 8) || (requested >= 21 && requested <= 23);
    format = floating ? (VIKind(heap) == 1 ? 5 : -2) : (unsignedInt ? 65 : 64);
  }
  // The limit applies to requested codes too. With a request of 11 and a limit of 0 the code
  // becomes 9, and the floating format chosen above still fits.
  code = LimitFloatPrecision(code, FloatPrecisionLimit());
  const int32 index = StdTypeIndexOfNumCode(code);
  if (index < 0) {
    DBPrintf("SNUM template %ld: type code %ld", static_cast<long>(id.Int()), static_cast<long>(code));
    return 0;
  }
  H(heap, obj, kNumFormat) = static_cast<int16>(format);
  kx::ObjRec<DataDisplayObjectRec>(heap, obj)->dsw = 0xE0;
  if (!SetStdType(heap, obj, index) || !AllocData(heap, obj)) return 0;
  return obj;
}

int32 LabelOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg) {
  return LabelCommon(heap, obj, where, id, false);
}
int32 MLabelOInitMethod(OHeap heap, int32 obj, ObjArg where, ObjArg id, ObjArg) {
  return LabelCommon(heap, obj, where, id, true);
}

int32 FPOInitMethod(OHeap heap, int32 obj, ObjArg, ObjArg, ObjArg) {
  for (int32 at : {kClusterDdoList, kClusterZPlaneList}) {
    const int32 list = NewOHeapObj(heap, 4, kClassList);
    if (!list) return 0;
    W(heap, list, 0) = 0;
    W(heap, obj, at) = list;
  }
  // Without the pattern resources (a heap made apart from the engine) the
  // panel has no pane; only running out of memory fails the Init.
  MgErr err = mgNoErr;
  const int32 made = ConPaneNewFromPattern(heap, kFirstConPattern, &err);
  if (!made && err == mFullErr) return 0;
  W(heap, obj, kFPConPane) = made;
  // The key slots: a count of 55 and the slots, all empty.
  const int32 keys = NewOHeapObj(heap, 4 + 4 * kKeySlotCount, kClassList);
  if (!keys) return 0;
  // Clears the count and the slots together before the count is set. A zero slot means free, which
  // is what BooleanInit looks for when it claims slot 0.
  std::memset(*heap + keys, 0, 4 + 4 * kKeySlotCount);
  W(heap, keys, 0) = kKeySlotCount;
  W(heap, obj, kFPKeyMappingList) = keys;
  W(heap, obj, kFPBgColor) = Settings().key[kKeyPanelColour];
  Hdr(heap, obj)->flags |= 0x10000;
  return obj;
}

int32 FPDCOInitMethod(OHeap heap, int32 obj, ObjArg controlArg, ObjArg, ObjArg) {
  const int32 control = controlArg.Int();
  // The control must already be a live object at least as large as a display object, because its
  // type, flags and dsw are read below.
  if (!control || !kx::ObjLive(heap, control, static_cast<int32>(sizeof(DataDisplayObjectRec)))) return 0;
  auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj);
  const TypeID type = kx::ObjRec<DataDisplayObjectRec>(heap, control)->typeDesc;
  rec->dco.typeDesc = type ? TMAddTypeFrom(heap, heap, type) : 0;
  rec = kx::ObjRec<FrontPanelDataControllerRec>(heap, obj);
  rec->conNum = -1;
  rec->ddo = control;
  Hdr(heap, control)->owner = obj;
  const int32 dsw = kx::ObjRec<DataDisplayObjectRec>(heap, control)->dsw;
  rec->dco.flags = (rec->dco.flags & ~1) | (Hdr(heap, control)->flags & 1);
  // Only the bits under each mask are taken from the control, and the controller keeps its other
  // bits. A control with dsw 0xE0 passes on all three of its bits.
  rec->dco.dsw = static_cast<int16>((rec->dco.dsw & ~0x3E0) | (dsw & 0x3E0));
  return AllocData(heap, obj) ? obj : 0;
}

// Call it while the object is still in the heap, since its size and slots are read here. The walk
// covers the noted slots from obj up to, but not including, obj + size.
void ReleaseInitMade(OHeap heap, int32 obj) {
  auto &made = InitMade();
  const int32 size = GetOHeapObjSize(heap, obj);
  for (auto it = made.lower_bound({heap, obj}); it != made.end() && it->first.first == heap &&
                                                 it->first.second < obj + size;) {
    int32 &slot = W(heap, it->first.second, 0);
    const int32 word = slot;
    // The slot was given another word after Init, so the recorded one is no longer this function's
    // to release. Only the record is dropped.
    if (word != it->second.word) {
      it = made.erase(it);
      continue;
    }
    // Cleared before the release, so the object never holds a word whose image, text or handle has
    // been given back.
    slot = 0;
    switch (it->second.kind) {
      case Made::kImage: ReleaseImageRef(word); break;
      case Made::kText: TDispose(reinterpret_cast<TRec>(word)); break;
      case Made::kHandle: AZDisposeHandle(reinterpret_cast<UHandle>(word)); break;
    }
    it = made.erase(it);
  }
}

int32 NewInitObj(OHeap heap, int32 classIndex, Point where, int32 templateId) {
  const ObjClassRec *rec = ObjClassRecByIndex(classIndex);
  if (!rec || !rec->methodCount) return 0;
  const int32 obj = kx::UndoNewObj(heap, rec->instanceSize, classIndex);
  if (!obj) return 0;
  // The Init methods rely on this: they leave unset fields at zero, and some, such as
  // FPDCOInitMethod, change single bits of what is there. The size is asked of the heap so that
  // the whole object is covered.
  std::memset(*heap + obj, 0, static_cast<size_t>(GetOHeapObjSize(heap, obj)));
  // Each half goes through uInt16 first. Otherwise a negative v would be sign-extended over h; h =
  // 2 with v = -1 must give 0x0002FFFF.
  const int32 point = static_cast<int32>((static_cast<uInt32>(static_cast<uInt16>(where.h)) << 16) |
                                         static_cast<uInt16>(where.v));
  const int32 made = ObjSendInit(heap, obj, point, templateId);
  if (!made) {
    DBPrintf("Init of class %ld with template %ld failed", static_cast<long>(classIndex),
             static_cast<long>(templateId));
    return 0;
  }
  return made;
}

void RegisterInitMethods() {
  struct Row {
    int32 cls;
    ObjMethodFor<kMsgInit> init;
  };
  const Row rows[] = {
      {kClassDataDisplayObject, DDOInit},
      {kClassGrouperObject, DDOInit},
      {kClassCosmetic, CosmInit},
      {kClassMultiCosmetic, MCosInit},
      {kClassBigMultiCosmetic, BCosInit},
      {kClassLabel, LabelInit},
      {kClassSelLabel, LabelInit},
      {kClassMultiLabel, MLabelInit},
      {kClassBigMultiLabel, MLabelInit},
      {kClassNumeric, NumInit},
      {kClassColorRamp, NumInit},
      {kClassBoolean, BooleanInit},
      {kClassString, Typed<kStdString>},
      {kClassPath, Typed<kStdPath>},
      {kClassPicture, Typed<kStdPicture>},
      {kClassUserItem, Typed<kStdInt32>},
      {kClassCluster, ClusterInit},
      {kClassVariant, VariantInit},
      {kClassArray, ArrayInit},
      {kClassRefNum, RefNumInit},
      {kClassTag, TagInit},
      {kClassHandle, SquareInit<kStdHandle>},
      {kClassOleVariant, SquareInit<kStdVariant>},
      {kClassScale, ScaleInit},
      {kClassGraphChart, GraphInit},
      {kClassFrontPanel, FPInit},
      {kClassFPDataController, FPDCOInit},
  };
  // The earlier Init of every class is taken before any slot is filled: a
  // filled slot is inherited at once by the classes below.
  auto &earlier = EarlierInit();
  // Filled on the first call only. By a second call the table holds the methods of this file, and
  // saving those would lose the earlier ones.
  if (earlier.empty()) {
    for (int32 cls = 1; cls < gObjClassTable.count; ++cls) {
      const ObjClassRec *rec = ObjClassRecByIndex(cls);
      // A class whose slot holds just the error method is left out, so NoTemplate finds no entry
      // and returns the object instead of calling that method.
      if (!rec || !rec->methodCount || ObjSlotIsErrorMethod(cls, kMsgInit)) continue;
      earlier[cls] = reinterpret_cast<ObjMethodFor<kMsgInit>>(rec->methods[kMsgInit]);
    }
  }
  for (const Row &r : rows) ObjSetMethod<kMsgInit>(r.cls, r.init);
}
