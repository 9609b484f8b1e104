// Unit labels of panel objects: the unit a control or a graph's scale shows
// its values in, the conversion of values for display, and the copy of the
// last edited unit-label text that new graph unit labels take over.
#include <cstring>
#include <string>
#include <vector>

#include "kxappinit.h"
#include "kxclasses.h"
#include "kxobjparts.h"
#include "kxunits.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgtextedit.h"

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
