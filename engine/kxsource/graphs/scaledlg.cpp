// The graph scale dialog (6304): an axis's multiplier, offset, mapping,
// style and format, and the graph's grid colours and modes.
//
// Items: 1 the style ring (style - 1), 2 linear, 3 logarithmic, 4 and 6
// the X and Y grid modes (0 none, 1 major ticks, 2 with minor ticks), 5
// and 7 the X and Y grid colours (the ring's value is the colour), 8 the
// offset, 9 the multiplier, 10 and 11 their labels, 12 OK, 13 Cancel, 14
// to 39 the format controls (base 11).
#include <cmath>
#include <cstring>
#include <string>

#include "kxclasses.h"
#include "kxcursors.h"
#include "kxctrlneighbours.h"
#include "kxformatdlg.h"
#include "kxgraphdraw.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "kxscale.h"
#include "kxscalemap.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgnumbers.h"
#include "mgrsrc.h"

namespace {

// Format control n of the shared set is dialog item kBase + n, so the first one handled here, 3,
// is item 14.
constexpr int32 kBase = 11;
// kNoGrid lies just above 0xFFFFFF, so no 24-bit colour can be mistaken for it.
constexpr uInt32 kNoGrid = 0x1000000, kDefaultGrid = 0xB3B3B3;
enum : int32 {
  // Each grid's colour item must directly follow its mode item, since Callback reaches one from
  // the other with item + 1 and item - 1.
  kItemStyle = 1, kItemLinear = 2, kItemLog = 3, kItemXMode = 4, kItemXColour = 5, kItemYMode = 6,
  kItemYColour = 7, kItemOffset = 8, kItemMult = 9, kItemOffsetLabel = 10, kItemMultLabel = 11, kItemOK = 12,
  kItemCancel = 13
};

struct Ctx {
  FormatRecord rec;
};

DlgItem *Item(DlgRec *d, int32 n) { return d->Item(n); }
int32 Value(DlgRec *d, int32 n) { return Item(d, n) ? Item(d, n)->value : 0; }

std::string NumText(float64 v, int32 format) {
  // The buffer starts zeroed, so the text is empty if nothing is written to it.
  char buf[80] = {};
  NumToText(&v, kNumF64, format, reinterpret_cast<CStr>(buf), sizeof buf);
  return buf;
}

// A missing item and text that does not parse both give NaN, so callers need only test for a
// finite value.
float64 Field(DlgRec *d, int32 n, int32 format) {
  const DlgItem *it = Item(d, n);
  float64 v = NAN;
  if (it && !TextToNum(reinterpret_cast<const uint8 *>(it->text.data()), static_cast<int32>(it->text.size()), kNumF64,
                       &v, format, 0, nullptr))
    v = NAN;
  return v;
}

void Callback(DlgRec *d, int32 item, void *data) {
  Ctx &c = *static_cast<Ctx *>(data);
  switch (item) {
    case kItemOK:
    case kItemCancel:
      d->result = item;
      return;
    case kItemLinear:
    case kItemLog:
      // The two buttons act as a radio pair: one is set and the other cleared, whichever was hit.
      Item(d, kItemLinear)->value = item == kItemLinear;
      Item(d, kItemLog)->value = item == kItemLog;
      return;
    case kItemXMode:
    case kItemYMode: {
      DlgItem *colour = Item(d, item + 1);
      // Mode 0 turns the colour into kNoGrid. Mode 1 or 2 gives a grid without a colour the
      // default 0xB3B3B3 and leaves a chosen colour alone.
      colour->value = static_cast<int32>(GridColourForMode(Value(d, item), static_cast<uInt32>(colour->value)));
      return;
    }
    case kItemXColour:
    case kItemYColour: {
      DlgItem *mode = Item(d, item - 1);
      // The reverse link: the no-grid colour sets the mode to 0, and a real colour raises mode 0
      // to 1 but keeps mode 2.
      if (static_cast<uInt32>(Value(d, item)) == kNoGrid) mode->value = 0;
      else if (mode->value == 0) mode->value = 1;
      return;
    }
    case kItemOffset: {
      if (!std::isfinite(Field(d, kItemOffset, c.rec.offsetFormat))) Item(d, kItemOffset)->text = NumText(0, c.rec.offsetFormat);
      return;
    }
    case kItemMult: {
      const float64 m = Field(d, kItemMult, c.rec.multFormat);
      // Zero is refused along with unreadable text, because a multiplier of 0 would map all values
      // to the offset.
      if (!std::isfinite(m) || m == 0) Item(d, kItemMult)->text = NumText(1, c.rec.multFormat);
      return;
    }
    default:
      if (item >= kBase + 3 && item <= kBase + kFmtLast) FormatItemHit(d, &c.rec, item, kBase);
  }
}

void Inval(OHeap heap, int32 obj) {
  const int32 cls = OHeapObjClass(heap, obj);
  // The message goes only to objects whose class has a real method for it.
  if (cls >= 0 && !ObjSlotIsErrorMethod(cls, kMsgInval)) ObjSendInval(heap, obj, kInvalWhole);
}

bool BackUpScaleData(OHeap heap, int32 scale) {
  auto *f = CtrlHooks().scaleBackUpData;
  // Without a hook there is nothing to back up, and that counts as success.
  return !f || f(heap, scale, kBackupScaleData) == mgNoErr;
}

}  // namespace

// The colour is tested first, so a grid without a colour is mode 0 even when its minor flag is
// still set.
int32 GridModeOf(uInt32 colour, Bool32 minor) { return colour == kNoGrid ? 0 : minor ? 2 : 1; }

uInt32 GridColourForMode(int32 mode, uInt32 colour) {
  if (mode == 0) return kNoGrid;
  return colour == kNoGrid ? kDefaultGrid : colour;
}

// Returns 0 when cancelled or refused, 16 on failure, and otherwise a set of bits that includes
// 0x10000 even if no setting changed.
int32 GraphScaleDialog(OHeap heap, int32 scale) {
  DlgRec dlg;
  // The item count is checked up front because the lines below use Item's result without a null
  // test.
  if (!DlgLoad(kScaleDialogId, &dlg) || dlg.items.size() < static_cast<size_t>(kBase + kFmtLast)) return 16;
  ScaleRec *s = ScaleObjRec(heap, scale);
  ScaleData *data = s ? ScaleDataOf(heap, scale) : nullptr;
  const int32 graph = s ? s->hdr.owner : 0;
  if (!data || !kx::ObjBodyFits(heap, graph, static_cast<int32>(sizeof(GraphRec))) ||
      OHeapObjClass(heap, graph) != kClassGraphChart) {
    DBAssert(__FILE__, __LINE__, "a scale dialog for a scale that is not a graph's");
    return 0;
  }
  const int32 part = s->hdr.partID;
  if (part != 18 && part != 19 && part != 68) {
    DBAssert(__FILE__, __LINE__, "a graph scale that is not part 18, 19 or 68");
    return 0;
  }
  const char letter = part == 18 ? 'X' : part == 19 ? 'Y' : 'Z';
  // The title: item 1 of list 11112 with the axis letter for its "%s".
  uInt8 title[256] = {};
  if (RGetIndString(MainResChain(), title, kScaleDialogTitles, 1) == mgNoErr) {
    // The title is a Pascal string, with its length in byte 0 and its text from byte 1. If it
    // cannot be read, the dialog keeps the title it was loaded with.
    std::string t(reinterpret_cast<const char *>(title + 1), title[0]);
    const size_t at = t.find("%s");
    if (at != std::string::npos) t.replace(at, 2, std::string(1, letter));
    dlg.title = t;
  }
  GraphRec *g = kx::ObjRec<GraphRec>(heap, graph);
  const uInt32 flags = static_cast<uInt32>(kx::PartHdr(heap, graph)->flags);

  Ctx c;
  c.rec.axisPart = part;
  c.rec.hasUnits = (s->typeCode & 0x10) ? 1 : 0;
  // Bit 0x10 only marks units and is removed to leave the number type: 0x1A becomes 0x0A with
  // hasUnits set.
  const int32 numType = s->typeCode & ~0x10;
  FormatControlsInit(&dlg, &c.rec, s->format, numType, kBase);
  const bool timeView = FormatIsTimeCode(s->format);
  c.rec.timeOffset = timeView ? data->dOffset : 0;
  c.rec.numOffset = timeView ? 0 : data->dOffset;
  const float64 mult = data->dMultiplier;
  // The offset and multiplier formats are read from the record only after FormatControlsInit has
  // been given it.
  Item(&dlg, kItemOffset)->text = NumText(data->dOffset, c.rec.offsetFormat);
  Item(&dlg, kItemMult)->text = NumText(mult, c.rec.multFormat);
  if (c.rec.hasUnits) {
    Item(&dlg, kItemOffsetLabel)->text = "Set by";
    Item(&dlg, kItemMultLabel)->text = "units.";
    // With units the two fields are shown but cannot be edited, and the stored values are kept
    // after OK.
    Item(&dlg, kItemOffset)->enabled = Item(&dlg, kItemMult)->enabled = false;
  } else {
    Item(&dlg, kItemOffsetLabel)->text = std::string(1, letter) + "o";
  }
  Item(&dlg, kItemLinear)->value = data->funIdx == 0;
  Item(&dlg, kItemLog)->value = data->funIdx == 1;
  Item(&dlg, kItemLog)->enabled = ScaleMayBeLog(heap, scale) != 0;
  int32 style = 1;
  ScaleStyle(heap, scale, &style, nullptr, nullptr);
  Item(&dlg, kItemStyle)->value = style - 1;
  Item(&dlg, kItemXColour)->value = static_cast<int32>(g->xGridColor);
  Item(&dlg, kItemYColour)->value = static_cast<int32>(g->yGridColor);
  Item(&dlg, kItemXMode)->value = GridModeOf(g->xGridColor, flags & kGraphFlagXMinorGrid);
  Item(&dlg, kItemYMode)->value = GridModeOf(g->yGridColor, flags & kGraphFlagYMinorGrid);
  dlg.defaultItem = kItemOK;
  if (DlgBoxLoop(&dlg, kItemCancel, Callback, &c) != kItemOK) return 0;

  // What the dialog left.
  const bool linear = Value(&dlg, kItemLinear) != 0, log = Value(&dlg, kItemLog) != 0;
  // Callback keeps exactly one button set, so equal values mean the dialog's state is broken and
  // nothing is applied.
  if (linear == log) {
    DBAssert(__FILE__, __LINE__, "neither or both mappings chosen");
    return 0;
  }
  float64 offset = Field(&dlg, kItemOffset, c.rec.offsetFormat);
  float64 newMult = Field(&dlg, kItemMult, c.rec.multFormat);
  // The fallbacks of Callback are repeated here, so that what is stored is finite and the
  // multiplier is not 0 even if a field's text was not corrected in the dialog.
  if (!std::isfinite(offset)) offset = 0;
  if (!std::isfinite(newMult) || newMult == 0) newMult = 1;
  if (c.rec.hasUnits) offset = data->dOffset, newMult = mult;
  const int16 funIdx = log ? 1 : 0;
  int32 reply = 0;
  bool changed = false;
  s = ScaleObjRec(heap, scale);
  data = ScaleDataOf(heap, scale);
  if (newMult != data->dMultiplier || offset != data->dOffset || funIdx != data->funIdx) {
    // The backup comes before the first write, so that undo gets the old mapping; the data is then
    // fetched again because the backup may move it.
    if (!BackUpScaleData(heap, scale)) return 16;
    data = ScaleDataOf(heap, scale);
    data->dMultiplier = newMult, data->dOffset = offset, data->funIdx = funIdx;
    changed = true;
  }
  const int32 newStyle = Value(&dlg, kItemStyle) + 1;
  if (newStyle != style) {
    // Invalidated before the change, while the scale still has its old look and extent.
    Inval(heap, scale);
    Bool32 ok = 0;
    if (ScaleStyle(heap, scale, nullptr, &newStyle, &ok)) return 16;
    changed = true;
  }
  if (c.rec.code != s->format) {
    if (kx::UndoBackupObj(heap, scale)) return 16;
    ScaleObjRec(heap, scale)->format = c.rec.code;
    // The tick labels are a part of their own and have to be told of the new format too.
    if (NumTextPartMode(heap, ObjFindPart(heap, scale, kPartTickLabel, 0), c.rec.code)) return 16;
    changed = true;
  }
  if (changed) {
    // The scale is invalidated on both sides of the recalculation, so that the area it leaves and
    // the area it takes up are both redrawn.
    Inval(heap, scale);
    ScaleRecalcMapping(heap, scale, kScaleRecompute, 0, nullptr);
    ScaleRecalcBounds(heap, scale);
    Inval(heap, scale);
    kx::VIDocMod(kx::HeapVI(heap), 0x80000100);
    reply |= 0x20280;
  }
  // The grids.
  const uInt32 xc = static_cast<uInt32>(Value(&dlg, kItemXColour)), yc = static_cast<uInt32>(Value(&dlg, kItemYColour));
  const int32 xm = Value(&dlg, kItemXMode), ym = Value(&dlg, kItemYMode);
  g = kx::ObjRec<GraphRec>(heap, graph);
  if (xc != g->xGridColor || yc != g->yGridColor) {
    if (kx::UndoBackupObj(heap, graph)) return 16;
    g = kx::ObjRec<GraphRec>(heap, graph);
    g->xGridColor = xc, g->yGridColor = yc;
    reply |= 0x100;
  }
  uInt32 &f = *reinterpret_cast<uInt32 *>(&kx::PartHdr(heap, graph)->flags);
  const struct {
    int32 mode;
    uInt32 bit;
  } modes[] = {{xm, kGraphFlagXMinorGrid}, {ym, kGraphFlagYMinorGrid}};
  for (const auto &m : modes) {
    // Mode 0 leaves the minor flag as it was, since the colour already hides the grid. Otherwise
    // the flag should be set exactly when the mode is 2: mode 2 with the bit clear goes on to flip
    // it, mode 1 with it clear is skipped.
    if (m.mode == 0 || (m.mode == 2) == ((f & m.bit) != 0)) continue;
    if (kx::UndoBackupObj(heap, graph)) return 16;
    // The XOR gives the right state only because the test above let nothing but a mismatch
    // through.
    kx::PartHdr(heap, graph)->flags ^= static_cast<int32>(m.bit);
    reply |= 0x100;
  }
  ConstTDPtr td = nullptr;
  const void *value = GraphCursorValue(heap, graph, &td);
  // Runs after every OK, whether or not a setting changed, and gets the type only together with a
  // value.
  const int32 r = GraphScaleChanged(heap, graph, part, value ? td : nullptr, value, 1, 1, 0);
  if (r & 0x10) return 16;
  return reply | 0x10000;
}
