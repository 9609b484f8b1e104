// Unit labels of panel objects: the unit a control or a graph's scale shows
// its values in, the conversion of values for display, and the copy of the
// last edited unit-label text that new graph unit labels take over.
#include <cstring>
#include <initializer_list>
#include <string>
#include <vector>

#include "mainchain.h"
#include "kxclasses.h"
#include "kxfpdata.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxvirecord.h"
#include "kxobjparts.h"
#include "kxunitlabels.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "kxtypemgr.h"
#include "kxparts.h"
#include "wservices.h"

namespace {

constexpr int32 kLongLabelList = 11190;
constexpr int32 kMaxLabelText = 255;

// The copy of the last edited unit-label text and the keys of its label.
struct LastLabel {
  UHandle text = nullptr;  // AZ handle of the bytes
  int16 partId = 0, order = 0;
};
LastLabel &Last() {
  static LastLabel last;
  return last;
}

// The text of a text part as a C string; a text too long for a unit is
// replaced by the fixed one of the main resource file.
std::string PartText(OHeap heap, int32 part) {
  TRec te = kx::TextPartRecord(heap, part);
  if (!te || !(*te)->text || !*(*te)->text) return std::string();
  const LStrHandle t = (*te)->text;
  if ((*t)->cnt > kMaxLabelText) {
    uInt8 fixed[256];
    if (GetMainResString(kLongLabelList, 1, fixed) != mgNoErr) fixed[0] = 0;
    return std::string(reinterpret_cast<const char *>(fixed + 1), fixed[0]);
  }
  return std::string(reinterpret_cast<const char *>((*t)->str), size_t((*t)->cnt > 0 ? (*t)->cnt : 0));
}

bool IsScale(int32 cls) { return cls == kClassLinearScale || cls == kClassRotationalScale; }

// The unit-label part a graph shows for the scale part of an id (x, y, or a
// further scale), 0 for none.
int32 GraphUnitLabelFor(int32 scalePart) {
  switch (scalePart) {
    case 18:
      return 71;
    case 19:
      return 72;
    case 68:
      return 73;
    default:
      return 0;
  }
}

}  // namespace

int32 GetUnitLabelConv(OHeap heap, int32 obj, float64 *offset, float64 *factor, int16 *code, int32 *labelFlags) {
  if (!heap || !obj) return 0;
  int32 label = 0;
  ConstTDPtr type = nullptr;
  int16 typeCode = 0;
  if (IsScale(OHeapObjClass(heap, obj))) {
    const ObjPartHeader *scale = kx::PartHdr(heap, obj);
    const int32 owner = scale->owner;
    if (owner && OHeapObjClass(heap, owner) == kClassGraphChart) {
      const int32 part = GraphUnitLabelFor(scale->partID);
      label = part ? ObjFindPart(heap, owner, part, scale->partOrder) : 0;
      typeCode = kTDF64;
      if (!label) return 0;
    } else {
      obj = owner;
    }
  }
  if (!label) {
    if (!obj || !kx::ObjBodyFits(heap, obj, int32(sizeof(DataDisplayObjectRec)))) return 0;
    type = TMGetTypeDesc(heap, kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc);
    if (!type) return 0;
    type = TDStripNames(type);
    if (TDCode(type) == kTDArray) type = TDStripNames(TDArrayElem(type));
    if (TDCode(type) == kTDCluster && TDCount(type) > 0) type = TDStripNames(TDElem(type, 0));
    typeCode = int16(TDCode(type));
    if (typeCode < kTDF32Unit || typeCode > kTDCExtUnit) return 0;
    for (int32 o = obj; o && !label; o = kx::PartHdr(heap, o)->owner) label = ObjFindPart(heap, o, kPartUnitLabel, 0);
    if (!label) {
      DBPrintf("%lx, %lx didn't have a unit label", long(reinterpret_cast<intptr_t>(heap)), long(obj));
      return 0;
    }
  }
  const std::string text = PartText(heap, label);
  const char *cursor = text.c_str();
  CompiledUnit u;
  if (ParseUnitText(&cursor, &u, 0) != 0) return 0;
  if (type && !UnitVectorsEqual(&u.count, type + 4)) return 0;
  if (offset) *offset = u.offset;
  if (factor) *factor = u.factor;
  if (code) *code = typeCode;
  if (labelFlags) *labelFlags = kx::PartHdr(heap, label)->flags;
  return 1;
}

int32 UnitConvertForDisplay(OHeap heap, int32 obj, const void *value, int16 toBase, void *out) {
  float64 offset, factor;
  int16 code;
  int32 flags;
  if (!GetUnitLabelConv(heap, obj, &offset, &factor, &code, &flags)) return 0;
  UnitConvertValue(value, toBase, out, code, offset, factor);
  return 1;
}

namespace {

// The unit every label parse goes into (user-interface thread).
CompiledUnit &Scratch() {
  static CompiledUnit unit;
  return unit;
}

void SetPartText(OHeap heap, int32 part, const std::string &text) {
  TRec te = kx::TextPartRecord(heap, part);
  if (te && *te && (*te)->text) TSetTextBytes(te, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()));
}

}  // namespace

int32 ParseUnitLabel(OHeap heap, int32 label, int16 numericCode, float64 *offset, float64 *factor, ConstTDPtr td,
                     const char *text) {
  const std::string written = label ? PartText(heap, label) : std::string(text ? text : "");
  // Marks of an earlier error go before the text is read again.
  std::string cleaned;
  for (char c : written)
    if (c != '?') cleaned += c;
  const char *cursor = cleaned.c_str();
  CompiledUnit &u = Scratch();
  if (ParseUnitText(&cursor, &u, 0) != 0) {
    if (label && int32(cleaned.size()) + 1 <= kMaxLabelText) {
      std::string marked = cleaned;
      marked.insert(size_t(cursor - cleaned.c_str()), 1, '?');
      SetPartText(heap, label, marked);
    }
    if (offset) *offset = 0;
    if (factor) *factor = 0;
    return 0;
  }
  if (label && cleaned.size() != written.size()) SetPartText(heap, label, cleaned);
  if (offset) *offset = u.offset;
  if (factor) *factor = u.factor;
  if (td) {
    td = TDStripNames(td);
    return TDCode(td) >= kTDF32Unit && TDCode(td) <= kTDCExtUnit && UnitVectorsEqual(&u.count, td + 4) ? 1 : 0;
  }
  if (numericCode) {
    if (u.count == 0) return 0;
    std::vector<uInt8> b(6 + 4 * size_t(u.count));
    kx::TDPut16(b.data(), int32(b.size()));
    b[2] = uInt8(numericCode | 0x10);
    kx::TDPut16(b.data() + 4, u.count);
    std::memcpy(b.data() + 6, u.pairs, 4 * size_t(u.count));
    return TMAddTypeDesc(heap, b.data());
  }
  return 1;
}

void SaveLastUnitLabel(OHeap heap, int32 label) {
  if (!heap || !label) return;
  const std::string text = PartText(heap, label);
  if (text.empty()) return;
  UHandle copy = AZNewHandle(int32(text.size()));
  if (!copy) return;
  std::memcpy(*copy, text.data(), text.size());
  ForgetLastUnitLabel();
  const ObjPartHeader *p = kx::PartHdr(heap, label);
  Last() = {copy, p->partID, p->partOrder};
}

void ForgetLastUnitLabel() {
  if (Last().text) AZDisposeHandle(Last().text);
  Last() = LastLabel();
}

bool LastUnitLabel(int16 partId, int16 order, std::string *text) {
  const LastLabel &l = Last();
  if (!l.text || l.partId != partId || l.order != order) return false;
  text->assign(reinterpret_cast<const char *>(*l.text), size_t(AZGetHandleSize(l.text)));
  return true;
}

// ---- Re-typing for a unit label, and the scale ----

UnitNeighbours &UnitNeighbourHooks() {
  static UnitNeighbours hooks;
  return hooks;
}

namespace {

constexpr int32 kRescaled = 0x10000, kRetyped = 0x80000;
constexpr uInt32 kDocModRetyped = 0x80000010u;

bool IsUnit(int32 code) { return code >= kTDF32Unit && code <= kTDCExtUnit; }

// The factor and offset of a unit text (no numbers); false when there is no
// text. A text that does not parse has factor 0.
bool TextUnit(const std::string *text, float64 *factor, float64 *offset) {
  *factor = 0, *offset = 0;
  if (!text || text->empty()) return false;
  std::string cleaned;
  for (char c : *text)
    if (c != '?') cleaned += c;
  const char *cursor = cleaned.c_str();
  CompiledUnit u;
  if (ParseUnitText(&cursor, &u, 0) == 0) *factor = u.factor, *offset = u.offset;
  return true;
}

std::string HandleText(LStrHandle h) {
  return h && *h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt > 0 ? (*h)->cnt : 0))
                 : std::string();
}

// The unit fields of the object's scale (part 17), with the scale; null
// when the scale or its data is missing.
ScaleUnitData *ScaleUnitsOf(OHeap heap, int32 obj, int32 *scale) {
  *scale = ObjFindPart(heap, obj, kPartScale, 0);
  auto *at = ObjDataHooks().scaleDSOffset;
  const int32 offset = *scale && at ? at(heap, *scale) : 0;
  return offset ? reinterpret_cast<ScaleUnitData *>(DSOfstToPtr(heap, offset)) : nullptr;
}

// Backs the scale and its data up before a change; false when that fails.
bool BackUpScale(OHeap heap, int32 scale) {
  if (kx::UndoBackupObj(heap, scale)) return false;
  auto *data = ObjDataHooks().undoBackupData;
  return !data || data(heap, scale) == mgNoErr;
}

void FitScale(OHeap heap, int32 scale) {
  if (auto *fit = ObjDataHooks().scaleRecalcBounds) fit(heap, scale);
}

// Rescales with texts given as strings (either may be null).
int32 Rescale(OHeap heap, int32 obj, const std::string *newText, const std::string *oldText) {
  int32 scale = 0;
  if (!ScaleUnitsOf(heap, obj, &scale)) return kRescaled;
  float64 fo, oo, fn, on;
  const bool hasOld = TextUnit(oldText, &fo, &oo), hasNew = TextUnit(newText, &fn, &on);
  if (hasOld && fo != 0) {
    if (!BackUpScale(heap, scale)) return kRescaled;
    ScaleUnitData *d = ScaleUnitsOf(heap, obj, &scale);
    for (float64 *v : {&d->minimum, &d->maximum, &d->increment}) *v = *v / fo - oo;
    if (d->mode == 0)
      for (float64 &v : d->further) v /= fo;
    if (hasNew) {
      d->multiplier *= fo;
      d->offset += oo;
    } else {
      d->multiplier = 1;
      d->offset = 0;
    }
  }
  if (hasNew && fn != 0) {
    if (!BackUpScale(heap, scale)) return kRescaled;
    ScaleUnitData *d = ScaleUnitsOf(heap, obj, &scale);
    for (float64 *v : {&d->minimum, &d->maximum, &d->increment}) *v = (*v + on) * fn;
    if (d->mode == 0)
      for (float64 &v : d->further) v *= fn;
    if (hasOld) {
      d->multiplier /= fn;
      d->offset -= on;
    } else {
      d->multiplier = 1 / fn;
      d->offset = -on;
    }
  }
  FitScale(heap, scale);
  return kRescaled;
}

// The saved text of the label, when its keys are the label's.
bool SavedText(OHeap heap, int32 label, std::string *text) {
  const ObjPartHeader *p = kx::PartHdr(heap, label);
  return LastUnitLabel(p->partID, p->partOrder, text);
}

bool PanelMayChangeTypes(UHandle vi) {
  if (auto *f = UnitNeighbourHooks().panelMayChangeTypes) return f(vi) != 0;
  if (!vi || !*vi) return true;
  const uInt32 state = reinterpret_cast<const InstrRec *>(*vi)->execState & kVIStateMask;
  return state == viBad || state == viIdle;
}

// The descriptor of a numeric (or an array or cluster of numerics) with the
// unit (none when its count is 0); names are kept. False for any other type.
bool WithUnit(ConstTDPtr td, const CompiledUnit &u, int32 floatKind, std::vector<uInt8> *out) {
  const size_t at = out->size();
  const int32 code = TDCode(td);
  if (TDIsNumericCode(code)) {
    int32 c = code & ~0x10;
    if (u.count) {
      if (c >= kTDI8 && c <= kTDU64) c = kTDF32 + floatKind;
      c |= 0x10;
      out->insert(out->end(), {0, 0, uInt8(c), uInt8(TDFlags(td) & ~kTDFlagName)});
      out->push_back(uInt8(u.count));
      out->push_back(uInt8(u.count >> 8));
      const uInt8 *pairs = reinterpret_cast<const uInt8 *>(u.pairs);
      out->insert(out->end(), pairs, pairs + 4 * size_t(u.count));
    } else {
      out->insert(out->end(), {4, 0, uInt8(c), uInt8(TDFlags(td) & ~kTDFlagName)});
    }
  } else if (code == kTDArray) {
    ConstTDPtr elem = TDArrayElem(td);
    out->insert(out->end(), td, elem);
    (*out)[at + 3] &= uInt8(~kTDFlagName);
    if (!WithUnit(elem, u, floatKind, out)) return false;
  } else if (code == kTDCluster) {
    out->insert(out->end(), td, td + 6);
    (*out)[at + 3] &= uInt8(~kTDFlagName);
    for (int32 i = 0; i < TDCount(td); ++i)
      if (!WithUnit(TDElem(td, i), u, floatKind, out)) return false;
  } else {
    return false;
  }
  if (TDFlags(td) & kTDFlagName) {
    ConstPStr name = TDName(td);
    (*out)[at + 3] |= uInt8(kTDFlagName);
    out->insert(out->end(), name, name + name[0] + 1);
    if ((out->size() - at) & 1) out->push_back(0);
  }
  kx::TDPut16(out->data() + at, int32(out->size() - at));
  return true;
}

}  // namespace

int32 RescaleForUnitLabel(OHeap heap, int32 obj, LStrHandle newText, LStrHandle oldText) {
  const std::string n = HandleText(newText), o = HandleText(oldText);
  return Rescale(heap, obj, newText ? &n : nullptr, oldText ? &o : nullptr);
}

int32 ApplyUnitLabel(OHeap heap, int32 obj) {
  if (!heap || !obj || !kx::ObjBodyFits(heap, obj, int32(sizeof(DataDisplayObjectRec)))) return 0;
  if (kx::UndoBackupObj(heap, obj)) return 0;
  const int32 label = ObjFindPart(heap, obj, kPartUnitLabel, 0);
  if (!label) {
    DBAssert(__FILE__, __LINE__, "ApplyUnitLabel: the control has no unit label");
    return 0;
  }
  CompiledUnit u;
  if (ParseUnitLabel(heap, label, 0, nullptr, nullptr, nullptr, nullptr) != 0) {
    u = Scratch();
  } else {
    WBeep();
    u = CompiledUnit{};
    u.factor = 1;
    u.count = 1;
    u.pairs[0] = {kInvalidUnitCode, 1};
  }
  const int32 typeID = kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc;
  TDPtr td = TMGetTypeDesc(heap, typeID);
  if (!td) return 0;
  ConstTDPtr num = TDStripNames(td);
  if (TDCode(num) == kTDArray) num = TDStripNames(TDArrayElem(num));
  if (TDCode(num) == kTDCluster && TDCount(num) > 0) num = TDStripNames(TDElem(num, 0));
  const bool hadUnit = IsUnit(TDCode(num));
  const bool retype = (hadUnit && u.count == 0) || (!hadUnit && u.count != 0) ||
                      (hadUnit && u.count != 0 && !UnitVectorsEqual(&u.count, num + 4));
  const std::string newText = PartText(heap, label);
  std::string oldText;
  const bool hasOld = SavedText(heap, label, &oldText);
  UHandle vi = kx::HeapVI(heap);
  if (!retype) {
    // Same dimension, another unit: the scale shows the new unit.
    int32 scale = 0;
    if (ScaleUnitsOf(heap, obj, &scale) && BackUpScale(heap, scale)) {
      ScaleUnitData *d = ScaleUnitsOf(heap, obj, &scale);
      if (u.factor != 0) {
        d->multiplier /= u.factor;
        d->offset -= u.offset;
      } else {
        d->multiplier = 1;
        d->offset = 0;
      }
      float64 fo, oo;
      if (hasOld && TextUnit(&oldText, &fo, &oo)) {
        d->multiplier *= fo;
        d->offset += oo;
      }
      FitScale(heap, scale);
    }
    return kRescaled;
  }
  if (!PanelMayChangeTypes(vi)) {
    // The label goes back to the control's unit.
    char text[512] = "";
    if (hadUnit) UnitDisplayText(num + 4, text);
    SetPartText(heap, label, text);
    kx::PartHdr(heap, label)->flags &= ~kTextFlagChanged;
    return 0;
  }
  std::vector<uInt8> made;
  int32 floatKind = 1;
  if (auto *f = UnitNeighbourHooks().floatKind) floatKind = f();
  if (floatKind < 0 || floatKind > 2) floatKind = 1;
  if (!WithUnit(td, u, floatKind, &made)) return 0;
  // Identical types share one ID in the VI's type list: the control (and
  // its data controller, which holds the same ID) takes the new type's ID
  // rather than changing the shared one under other objects.
  const int32 newID = TMAddTypeDesc(heap, made.data());
  if (!newID) return 0;
  // The control installs its new type and hands it up to the cluster or
  // controller that holds it; without SetType the two are set here.
  const bool setType = !ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgSetType);
  if (!setType) {
    kx::ObjRec<DataDisplayObjectRec>(heap, obj)->typeDesc = newID;
    const int32 owner = kx::PartHdr(heap, obj)->owner;
    if (owner && OHeapObjClass(heap, owner) == kClassFPDataController &&
        kx::ObjRec<DataControllerRec>(heap, owner)->typeDesc == typeID)
      kx::ObjRec<DataControllerRec>(heap, owner)->typeDesc = newID;
  }
  if (u.count == 0 && newText.find_first_not_of(" \t\r\n") == std::string::npos)
    ObjDeletePart(heap, obj, kPartUnitLabel, kx::PartHdr(heap, label)->partOrder, 0);
  const UnitNeighbours &h = UnitNeighbourHooks();
  if (h.markTypeProp) h.markTypeProp(heap, obj);
  if (setType && ObjSendSetType(heap, obj, 0, newID, 0)) return 0;
  if (h.rebuildData) h.rebuildData(heap, obj);
  Rescale(heap, obj, &newText, hasOld ? &oldText : nullptr);
  kx::VIDocMod(vi, kDocModRetyped);
  if (!ObjSlotIsErrorMethod(OHeapObjClass(heap, obj), kMsgInval)) ObjSendInval(heap, obj);
  return kRescaled | kRetyped;
}
