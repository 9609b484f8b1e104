// The Data Range command of a numeric control: the dialog (resource 2200)
// run on the panel's least dialog manager, its value rules, the alert of a
// minimum above the maximum, and the settings, limits and default value
// written back with undo backups.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxclasses.h"
#include "kxdataptr.h"
#include "kxdatatype.h"
#include "kxfpdata.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxinstrrec.h"
#include "kxpanelinit.h"
#include "kxrange.h"
#include "kxrangedlg.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgnumbers.h"

using namespace kx::panel;

namespace {

// The numbers of kItemMin to kItemDefault also reach RangeDlgEdited as its item argument, where
// the cases are the literals 5 to 8. Renumbering these items would detach the fields from their
// values.
enum : int32 {
  kItemOK = 1, kItemCancel = 2, kItemRep = 3, kItemAction = 4, kItemMin = 5, kItemMax = 6, kItemInc = 7,
  kItemDefault = 8, kItemReset = 9, kItemFirstUnit = 10, kItemCount = 13
};
constexpr int32 kFlagAdapts = 0x10000;
constexpr int32 kBackupRangeData = -1004;
// These are OR-ed into one word, so a run that changes settings and limits reports 0x22000000 |
// 0x28000000 = 0x2A000000.
constexpr uInt32 kDocModSettings = 0x22000000u, kDocModLimits = 0x28000000u, kDocModDefault = 0x24000000u;
constexpr int32 kReplyRange = 0x20;

DataDisplayObjectRec *D(OHeap heap, int32 ctl) { return kx::ObjRec<DataDisplayObjectRec>(heap, ctl); }

// The numeric descriptor of a control: its own, or a cluster's first
// element's; null when it is not numeric.
ConstTDPtr NumericTD(OHeap heap, int32 ctl, bool *cluster) {
  // A zero type id or a code outside 1 to 30 ends in null, so callers test the result before they
  // use the type.
  const TypeID id = D(heap, ctl)->typeDesc;
  ConstTDPtr td = id ? TMGetTypeDesc(heap, id) : nullptr;
  *cluster = false;
  if (td && TDCode(td) == kTDCluster && TDCount(td) > 0) {
    // The first element alone stands for the cluster here; the other elements are not looked at,
    // and Retyped is where they are tested.
    td = TDElem(td, 0);
    *cluster = true;
  }
  return td && TDCode(td) >= 1 && TDCode(td) <= 30 ? td : nullptr;
}

// Codes 17 to 30 lose the bit 0x10, so 26 becomes 10 and 24 becomes 8; other codes pass unchanged.
int32 PlainCode(ConstTDPtr td) {
  const int32 c = TDCode(td);
  return c >= 17 && c <= 30 ? c & ~0x10 : c;
}

// The range record (minimum, maximum, increment, each aligned for the
// type) and its three places; false without one.
bool RangeRecord(OHeap heap, int32 ctl, ConstTDPtr td, UPtr *at, int32 offsets[3]) {
  if (!kx::ObjBodyFits(heap, ctl, sizeof(NumericRec))) return false;
  const NumericRec *n = kx::ObjRec<NumericRec>(heap, ctl);
  *at = n->tdOffset && n->dsOffset ? DSOfstToPtr(heap, n->dsOffset) : nullptr;
  // Both offsets must be non-zero for a record to exist. SetNumericRepresentation relies on this
  // when it zeroes them before the data is placed again.
  if (!*at) return false;
  int32 off = 0;
  // Each place is aligned before it is recorded, then the size is added for the next one. A type
  // of 8 bytes gives the offsets 0, 8 and 16.
  for (int32 i = 0; i < 3; ++i) {
    off = AlignDatum(td, off);
    offsets[i] = off;
    off += DataSize(td);
  }
  return true;
}

// The default belongs to the owner, so the control's owner is asked for it. Null comes back when
// there is no owner or its class has no method for the message.
UPtr DefaultData(OHeap heap, int32 ctl) {
  const int32 owner = HasHdr(heap, ctl) ? kx::PartHdr(heap, ctl)->owner : 0;
  if (!HasHdr(heap, owner) || ObjSlotIsErrorMethod(ClassOf(heap, owner), kMsgGetDataPtr)) return nullptr;
  // Going through uInt32 makes the widening to pointer size fill with zeros and not with copies of
  // the top bit.
  return reinterpret_cast<UPtr>(static_cast<uintptr_t>(
      static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, ctl, kDataPtrDefault, static_cast<UPtr *>(nullptr)))));
}

// A length of zero or less, or one that does not fit in the buffer, gives an empty string instead
// of a partial number.
std::string Text(float64 v, int32 format) {
  char buf[128];
  const int32 n = NumToText(&v, kNumF64, format, buf, sizeof buf);
  return std::string(buf, static_cast<size_t>(n > 0 && n < int32(sizeof buf) ? n : 0));
}

// DlgBoxLoop hands this to ItemHit as its data pointer. The values in v are a working copy:
// DataRangeCommand reads them after OK, and nothing in the control changes before that.
struct Session {
  OHeap heap;
  RangeDlgValues v;
  bool suspendOffered;
};

// All four fields are rewritten each time, since one edit can clamp the others. Code 3 has menu
// index 7, so ring entry 3 and format 64; a code with no index falls back to entry 0.
void ShowValues(DlgRec *d, const RangeDlgValues &v) {
  const int32 entry = RangeRepIndex(v.code) - 4;
  const int32 format = RangeRingFormat(entry < 0 ? 0 : entry);
  d->Item(kItemMin)->text = Text(v.minimum, format);
  d->Item(kItemMax)->text = Text(v.maximum, format);
  d->Item(kItemInc)->text = Text(v.increment, format);
  d->Item(kItemDefault)->text = Text(v.dflt, format);
}

void ItemHit(DlgRec *d, int32 item, void *data) {
  Session &s = *static_cast<Session *>(data);
  switch (item) {
    case kItemRep:
      // Ring entries start at 0 and menu indexes at 4, so entry 0 is index 4, code 11. A zero code
      // leaves the values as they are.
      if (const int32 code = RangeRepCode(d->Item(kItemRep)->value + 4)) RangeDlgRepChanged(&s.v, code);
      ShowValues(d, s.v);
      break;
    case kItemAction:
      // Without suspend (a VI of kind 4) the ring has two entries.
      if (!s.suspendOffered && d->Item(kItemAction)->value == 2) d->Item(kItemAction)->value = 0;
      break;
    case kItemMin:
    case kItemMax:
    case kItemInc:
    case kItemDefault: {
      const std::string &t = d->Item(item)->text;
      float64 value = 0;
      // When the text does not convert, s.v keeps its values and ShowValues puts the former text
      // back. When it does, the field may show a rounded or clamped number.
      if (TextToNum(reinterpret_cast<const uInt8 *>(t.data()), static_cast<int32>(t.size()), kNumF64, &value, -2, 0,
                    nullptr))
        RangeDlgEdited(&s.v, item, value);
      ShowValues(d, s.v);
      break;
    }
    case kItemReset:
      RangeDlgReset(&s.v);
      // Entry 0 yields no action bits in RangeActionBits, so a reset also drops the coerce or
      // suspend choice.
      d->Item(kItemAction)->value = 0;
      ShowValues(d, s.v);
      break;
    case kItemOK:
      // Edits may leave the two limits crossed, because RangeDlgEdited does not compare them; the
      // order is settled here, at OK.
      if (s.v.minimum > s.v.maximum) {
        // The user swaps the two, or goes back to the dialog.
        uInt8 format[256] = {}, swap[256] = {}, back[256] = {};
        GetMainResString(kRangeAlertListId, 1, format);
        GetMainResString(kRangeAlertListId, 2, swap);
        GetMainResString(kRangeAlertListId, 3, back);
        const std::string lo = Text(s.v.minimum, -2), hi = Text(s.v.maximum, -2);
        // The resource strings carry their length in the first byte, so the text starts at format
        // + 1.
        std::string f(reinterpret_cast<const char *>(format + 1), format[0]);
        std::string text;
        // The first %s is replaced by the minimum and any later one by the maximum. The k++ counts
        // the replacements, and the extra ++i skips the s.
        for (size_t i = 0, k = 0; i < f.size(); ++i) {
          if (f[i] == '%' && i + 1 < f.size() && f[i + 1] == 's') {
            text += k++ == 0 ? lo : hi;
            ++i;
          } else {
            text += f[i];
          }
        }
        // The length byte can hold at most 255, so a longer text is cut there before it is copied.
        uInt8 message[256] = {static_cast<uInt8>(std::min<size_t>(text.size(), 255))};
        std::memcpy(message + 1, text.data(), message[0]);
        auto *alert = ObjQueryHooks().twoButtonAlert;
        // With no alert hook installed the limits are swapped without asking.
        const bool swapped = alert ? alert(53, message, swap, back, 1, Point{-32768, -32768}) != 0 : true;
        // Leaving here keeps d->result unset by this hit, so OK is not reported.
        if (!swapped) break;
        // The increment and default need no new clamping: ClampDependants bounds the increment by
        // the absolute difference, and Clamp takes its limits in either order.
        std::swap(s.v.minimum, s.v.maximum);
        ShowValues(d, s.v);
      }
      d->result = kItemOK;
      break;
    case kItemCancel:
      d->result = kItemCancel;
      break;
    default:
      break;
  }
}

// A value converted to the type and written into its place.
void Store(float64 v, ConstTDPtr td, void *at) { ConvertNum(kNumF64, &v, static_cast<NumType>(PlainCode(td)), at); }

// ---- The representation ----

constexpr uInt32 kDocModRetyped = 0x80000010u;
// The VI's state bits that ask for type propagation and a compile: the
// control's data moved and its type changed.
constexpr uInt32 kStateRecompile = 0x1000 | 0x2000;
// 36 is kReplyRetyped (4) together with the bit 0x20 that kReplyRange also uses.
constexpr int32 kReplyRetyped = 4, kReplyRetypedNoChecks = 36;

// One numeric of the data: its code and its bytes.
struct OldNum {
  int32 code;
  // ReadNums rejects a numeric larger than these 32 bytes, which keeps its memcpy within the
  // buffer.
  alignas(8) uInt8 bytes[32];
};

// The numerics of a datum of the descriptor (a numeric, or a cluster of
// numerics) in element order.
std::vector<OldNum> ReadNums(ConstTDPtr td, const uInt8 *datum) {
  // The result is all or nothing: one element that cannot be read empties it. That keeps index i
  // here equal to element i when WriteNums pairs them.
  std::vector<OldNum> out;
  if (!td || !datum) return out;
  const bool cluster = TDCode(td) == kTDCluster;
  const int32 n = cluster ? TDCount(td) : 1;
  for (int32 i = 0; i < n; ++i) {
    ConstTDPtr cursor = td;
    // The call moves cursor from the cluster to element i, so it has to start at td again on each
    // pass. The const_cast is for the signature; the bytes are just read.
    const uInt8 *at = cluster ? TDClusterElemOffset(&cursor, const_cast<UPtr>(datum), i) : datum;
    if (!at || !cursor) return {};
    OldNum v{PlainCode(cursor), {}};
    const int32 size = NumSize(static_cast<NumType>(v.code));
    if (size <= 0 || size > int32(sizeof v.bytes)) return {};
    std::memcpy(v.bytes, at, static_cast<size_t>(size));
    out.push_back(v);
  }
  return out;
}

void WriteNums(ConstTDPtr td, UPtr datum, const std::vector<OldNum> &from) {
  if (!td || !datum) return;
  const bool cluster = TDCode(td) == kTDCluster;
  const int32 n = cluster ? TDCount(td) : 1;
  // The loop stops at the shorter of the two, so an empty vector from a failed read writes
  // nothing.
  for (int32 i = 0; i < n && i < static_cast<int32>(from.size()); ++i) {
    ConstTDPtr cursor = td;
    UPtr at = cluster ? TDClusterElemOffset(&cursor, datum, i) : datum;
    // Each value goes from its old code straight to the new one without passing through float64.
    if (at && cursor) ConvertNum(static_cast<NumType>(from[size_t(i)].code), from[size_t(i)].bytes,
                                 static_cast<NumType>(PlainCode(cursor)), at);
  }
}

// The descriptor with every numeric (the type itself, or each element of a
// cluster) given the code, each keeping its unit bit; empty when an element
// is not numeric.
std::vector<uInt8> Retyped(ConstTDPtr td, int32 code) {
  std::vector<uInt8> copy(td, td + TDSize(td));
  auto set = [&](ConstTDPtr elem) {
    const int32 c = TDCode(elem);
    if (c < 1 || c > 30) return false;
    // The code is the byte at offset 2 of a descriptor. Replacing it leaves the layout alone, so
    // offsets taken in td hold in the copy. An element with code 26 given code 9 becomes 25; codes
    // 17 to 24 lose their bit.
    copy[static_cast<size_t>(elem - td) + 2] = static_cast<uInt8>(code | (c >= 25 ? 0x10 : 0));
    return true;
  };
  if (TDCode(td) != kTDCluster) return set(td) ? copy : std::vector<uInt8>{};
  for (int32 i = 0; i < TDCount(td); ++i)
    if (!set(TDElem(td, i))) return {};
  return copy;
}

}  // namespace

// Returns 0 when no new type is set, 0x10 when a backup or a later step fails, and otherwise reply
// bits that DataRangeCommand merges into its own. Old values must be copied out before the type
// changes, because afterwards their bytes would be read under the wrong code.
int32 SetNumericRepresentation(OHeap heap, int32 ctl, int32 index) {
  if (index == 0 || !HasHdr(heap, ctl) || !kx::ObjBodyFits(heap, ctl, sizeof(NumericRec))) return 0;
  UHandle vi = kx::HeapVI(heap);
  int32 &flags = kx::PartHdr(heap, ctl)->flags;
  if (index == 1) {
    if (flags & kFlagAdapts) return 0;
    if (kx::UndoBackupObj(heap, ctl)) return 0x10;
    // The header is looked up again after the backup, so the write does not depend on the earlier
    // reference still being valid.
    kx::PartHdr(heap, ctl)->flags |= kFlagAdapts;
    kx::VIDocMod(vi, kDocModRetyped);
    return kReplyRetyped;
  }
  // Picking a fixed representation ends the adapting state.
  if (flags & kFlagAdapts) {
    if (kx::UndoBackupObj(heap, ctl)) return 0x10;
    kx::PartHdr(heap, ctl)->flags &= ~kFlagAdapts;
  }
  const int32 code = RangeRepCode(index);
  bool cluster = false;
  ConstTDPtr first = NumericTD(heap, ctl, &cluster);
  const TypeID oldID = D(heap, ctl)->typeDesc;
  ConstTDPtr td = oldID ? TMGetTypeDesc(heap, oldID) : nullptr;
  if (!code || !first || !td) return 0;
  if (PlainCode(first) == code) return 0;
  // Built before the type or data is touched, so a cluster that cannot be retyped keeps both.
  std::vector<uInt8> made = Retyped(td, code);
  if (made.empty()) {
    DBAssert(__FILE__, __LINE__, "a representation for a cluster with an element that is no numeric");
    return 0;
  }
  // The data as it is, carried into the new representation below.
  const int32 owner = kx::PartHdr(heap, ctl)->owner;
  const bool controller = HasHdr(heap, owner) && ClassOf(heap, owner) == kClassFPDataController;
  UPtr value = nullptr, dflt = DefaultData(heap, ctl);
  if (controller)
    value = reinterpret_cast<UPtr>(static_cast<uintptr_t>(
        static_cast<uInt32>(ObjSendGetDataPtr(heap, owner, ctl, kDataPtrValue, static_cast<UPtr *>(nullptr)))));
  const std::vector<OldNum> oldValue = ReadNums(td, value), oldDefault = ReadNums(td, dflt);
  std::vector<OldNum> oldRange;
  UPtr range = nullptr;
  int32 offsets[3] = {};
  // The range record holds single numerics even for a cluster, hence the type first and not td. A
  // complete read gives exactly three entries, which the restore below checks.
  if (RangeRecord(heap, ctl, first, &range, offsets))
    for (int32 i = 0; i < 3; ++i)
      for (const OldNum &v : ReadNums(first, range + offsets[i])) oldRange.push_back(v);
  // Both objects are backed up before either changes, since the controller holds a type and data
  // offsets of its own.
  if (kx::UndoBackupObj(heap, ctl) || (controller && kx::UndoBackupObj(heap, owner))) return 0x10;
  const TypeID newID = TMAddTypeDesc(heap, made.data());
  if (!newID) return 0x10;
  if (!ObjSlotIsErrorMethod(ClassOf(heap, ctl), kMsgSetType)) {
    // The control installs its new type and hands it up to the cluster or
    // controller that holds it.
    if (ObjSendSetType(heap, ctl, 0, newID, 0)) return 0x10;
  } else {
    D(heap, ctl)->typeDesc = newID;
    // The controller follows just when it had the same type as the control; a different type there
    // is left alone.
    if (controller && kx::ObjRec<DataControllerRec>(heap, owner)->typeDesc == oldID)
      kx::ObjRec<DataControllerRec>(heap, owner)->typeDesc = newID;
  }
  // The data is placed anew in the new size and the old values converted
  // into it.
  if (controller) {
    auto *c = kx::ObjRec<FrontPanelDataControllerRec>(heap, owner);
    c->dsOffset = c->tdOffset = 0;
  }
  // With zero offsets RangeRecord finds no record, so the old range is written back only if the
  // reallocation has set them again.
  kx::ObjRec<NumericRec>(heap, ctl)->dsOffset = kx::ObjRec<NumericRec>(heap, ctl)->tdOffset = 0;
  if (auto *realloc = PanelInitHooks().dsReallocObject)
    if (realloc(heap, controller ? owner : ctl)) return 0x10;
  // Both descriptors are fetched again because the earlier pointers describe the old type.
  td = TMGetTypeDesc(heap, newID);
  first = NumericTD(heap, ctl, &cluster);
  if (controller) {
    WriteNums(td, reinterpret_cast<UPtr>(static_cast<uintptr_t>(static_cast<uInt32>(
                      ObjSendGetDataPtr(heap, owner, ctl, kDataPtrValue, static_cast<UPtr *>(nullptr))))),
              oldValue);
    WriteNums(td, DefaultData(heap, ctl), oldDefault);
  }
  if (oldRange.size() == 3 && RangeRecord(heap, ctl, first, &range, offsets))
    for (int32 i = 0; i < 3; ++i) WriteNums(first, range + offsets[i], {oldRange[size_t(i)]});
  if (vi && *vi) reinterpret_cast<InstrRec *>(*vi)->state |= kStateRecompile;
  kx::VIDocMod(vi, kDocModRetyped);
  int32 result = kReplyRetyped;
  const bool complex = code >= 12 && code <= 14;
  // RangeNaturalRange has no limits for the codes 12 to 14, so checking is switched off. The whole
  // word is replaced, which also drops the action bits.
  if (complex && (D(heap, ctl)->dsw & kDswNoChecks) != kDswNoChecks) {
    D(heap, ctl)->dsw = static_cast<int16>(kDswNoChecks);
    D(heap, ctl)->rangeProcIdx = 0;
    result = kReplyRetypedNoChecks | SetRangeIndicator(heap, ctl);
    if (!ObjSlotIsErrorMethod(ClassOf(heap, ctl), kMsgSetBounds)) ObjSendSetBounds(heap, ctl, nullptr, 0);
    kx::VIDocMod(vi, kDocModSettings);
  }
  // Conversion to an integer type can turn an increment such as 0.4 into 0, so this runs after the
  // range has been written back.
  result |= FixZeroIncrement(heap, ctl);
  if (!ObjSlotIsErrorMethod(ClassOf(heap, ctl), kMsgInval)) ObjSendInval(heap, ctl, kInvalWhole);
  return result;
}

// Stored values are read as float64, edited in the dialog and compared with what was first shown,
// so that just the differences are written. Cancel returns 0; a failed backup returns with 0x10.
int32 DataRangeCommand(OHeap heap, int32 ctl) {
  if (!HasHdr(heap, ctl) || !kx::ObjBodyFits(heap, ctl, sizeof(NumericRec))) return 0;
  if (kx::PartHdr(heap, ctl)->flags & kFlagAdapts) {
    DBAssert(__FILE__, __LINE__, "the data range of a numeric that adapts to its source");
    return 0;
  }
  bool cluster = false;
  ConstTDPtr td = NumericTD(heap, ctl, &cluster);
  if (!td) {
    DBAssert(__FILE__, __LINE__, "the data range of a control that is no numeric");
    return 0;
  }
  const int32 code = PlainCode(td);
  // Zeroed first, so a control without a range record or default opens with zeros.
  RangeDlgValues stored{};
  stored.code = code;
  UPtr range = nullptr;
  int32 offsets[3] = {};
  const bool hasRange = RangeRecord(heap, ctl, td, &range, offsets);
  if (hasRange) {
    ConvertNum(static_cast<NumType>(code), range + offsets[0], kNumF64, &stored.minimum);
    ConvertNum(static_cast<NumType>(code), range + offsets[1], kNumF64, &stored.maximum);
    ConvertNum(static_cast<NumType>(code), range + offsets[2], kNumF64, &stored.increment);
  }
  if (UPtr dflt = DefaultData(heap, ctl)) ConvertNum(static_cast<NumType>(code), dflt, kNumF64, &stored.dflt);
  const int32 oldSettings = D(heap, ctl)->dsw & kDswSettings;

  DlgRec d;
  // The code below reaches item 13, so a dialog with fewer items is refused.
  if (!DlgLoad(kRangeDialogId, &d) || static_cast<int32>(d.items.size()) < kItemCount) {
    DBPrintf("DataRangeCommand: dialog %ld cannot be loaded", static_cast<long>(kRangeDialogId));
    return 0;
  }
  Session s{heap, RangeDlgInitial(stored, oldSettings), VIKind(heap) != 4};
  // The baseline is taken after RangeDlgInitial has put natural limits in place of unchecked ones.
  // Comparing with the stored values would report changes the user never made.
  const RangeDlgValues shown = s.v;
  d.defaultItem = kItemOK;
  d.focusItem = kItemMin;
  for (int32 i = kItemFirstUnit; i < kItemFirstUnit + 4; ++i) d.Item(i)->enabled = false;
  d.Item(kItemRep)->value = RangeRepIndex(code) - 4;
  d.Item(kItemAction)->value = RangeActionEntry(D(heap, ctl)->dsw);
  ShowValues(&d, s.v);
  if (DlgBoxLoop(&d, kItemCancel, ItemHit, &s) != kItemOK) return 0;

  int32 reply = 0;
  uInt32 docMod = 0;
  UHandle vi = kx::HeapVI(heap);
  // The representation goes first because the limits below are stored in the new type; td is
  // fetched again for the same reason.
  if (s.v.code != code) {
    reply |= SetNumericRepresentation(heap, ctl, RangeRepIndex(s.v.code));
    td = NumericTD(heap, ctl, &cluster);
    if (!td) return reply;
  }
  const int32 settings = RangeDlgSettings(s.v, d.Item(kItemAction)->value);
  if (settings != oldSettings) {
    if (kx::UndoBackupObj(heap, ctl)) return 0x10;
    // Bits outside kDswSettings stay as they were.
    D(heap, ctl)->dsw = static_cast<int16>((D(heap, ctl)->dsw & ~kDswSettings) | settings);
    docMod |= kDocModSettings;
    reply |= kReplyRange | SetRangeIndicator(heap, ctl);
  }
  // A limit marked as not checked is not stored. For code 2, going back to -32768 sets kDswNoMin
  // and leaves the old minimum in the record.
  const bool minChanged = !(settings & kDswNoMin) && s.v.minimum != shown.minimum;
  const bool maxChanged = !(settings & kDswNoMax) && s.v.maximum != shown.maximum;
  const bool incChanged = !(settings & kDswNoInc) && s.v.increment != shown.increment;
  if ((minChanged || maxChanged || incChanged) && RangeRecord(heap, ctl, td, &range, offsets)) {
    if (!ObjSlotIsErrorMethod(ClassOf(heap, ctl), kMsgBackUpData) && ObjSendBackUpData(heap, ctl, kBackupRangeData, 0))
      return reply | 0x10;
    // The places are looked up again, so the writes do not use pointers taken before the backup.
    RangeRecord(heap, ctl, td, &range, offsets);
    if (minChanged) Store(s.v.minimum, td, range + offsets[0]);
    if (maxChanged) Store(s.v.maximum, td, range + offsets[1]);
    if (incChanged) Store(s.v.increment, td, range + offsets[2]);
    docMod |= kDocModLimits;
    reply |= kReplyRange;
  }
  if (s.v.dflt != shown.dflt) {
    if (auto *backup = ObjDataHooks().undoBackupData)
      if (backup(heap, ctl)) return reply | 0x10;
    if (UPtr dflt = DefaultData(heap, ctl)) {
      const TypeID id = D(heap, ctl)->typeDesc;
      ConstTDPtr whole = id ? TMGetTypeDesc(heap, id) : nullptr;
      // One default is typed in the dialog, and for a cluster it is written to each numeric
      // element, converted to that element's own type.
      const int32 n = cluster && whole ? TDCount(whole) : 1;
      for (int32 i = 0; i < n; ++i) {
        ConstTDPtr cursor = whole;
        UPtr at = cluster ? TDClusterElemOffset(&cursor, dflt, i) : dflt;
        if (at && (!cluster || (cursor && TDCode(cursor) >= 1 && TDCode(cursor) <= 30))) Store(s.v.dflt, cluster ? cursor : td, at);
      }
      docMod |= kDocModDefault;
    }
  }
  // Coercion may change the value and the default: both are backed up.
  if ((settings != oldSettings || minChanged || maxChanged || incChanged) &&
      (settings & kDswActionBits) == kDswActionBits && s.v.code == code)
    if (auto *backup = ObjDataHooks().undoBackupData)
      if (backup(heap, ctl)) return reply | 0x10;
  if (docMod) kx::VIDocMod(vi, docMod);
  return reply;
}
