// Attribute calls with arbitrary indices, read flags and data on every
// control class of a panel made by the builder, in the started engine: a
// Numeric, Boolean, String, Path, Array and Cluster placed for their types,
// and a Ring, Slide, Knob, Colour Ramp, Colour Box and Picture with the
// parts their attributes reach (button image, texts, sliders, fills).
//
// The input is a list of items of at least six bytes: the control (first
// byte, modulo the controls), the read flag (bit 0 of the second), the
// attribute index (a signed 16-bit value: any index, in range or not), a
// length n (fourth byte) and then n bytes of datum. The datum is shaped as
// the attribute list type of the control says a caller shapes it: scalar
// attributes take the bytes as they are (zero-padded); a string or an array
// attribute takes a handle built from the bytes (strings, words or colour
// pairs), as a property node hands one over.
//
// The run never crashes and never touches memory it does not own; a bad
// index is a counted consistency failure; every result keeps to the
// documented bits.
#include <stdint.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "failurelog.h"
#include "fuzztemp.h"
#include "hostpath.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxctrlop.h"
#include "kxctrlrecs.h"
#include "kxdatatype.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxpanelinit.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "managers.h"
#include "mgmemory.h"
#include "shellneighbours.h"
#include "startedapp.h"
#include "winmain.h"
#include "winserver.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Start() {
  static const bool started = [] {
    Check(StartAppForFuzzing());
    return true;
  }();
  (void)started;
}

struct Built {
  OHeap heap = nullptr;
  int32 fp = 0;
  std::vector<int32> controls;
};

int32 Place(Built &b, const char *notation) {
  const TypeID type = TMAddTypeDesc(b.heap, kx::TDFromNotation(notation).data());
  return CreateCtrlForType(b.heap, b.fp, b.heap, type, 0, kStyleModern);
}

void AddPart(Built &b, int32 ctl, int32 cls, int32 tmpl, int32 id, int32 order) {
  const int32 part = NewInitObj(b.heap, cls, Point{20, 20}, tmpl);
  if (!part) return;
  ObjPartHeader *h = kx::PartHdr(b.heap, part);
  h->owner = ctl;
  h->partID = static_cast<int16>(id);
  h->partOrder = static_cast<int16>(order);
  int32 list = kx::ObjRec<GrouperObjectRec>(b.heap, ctl)->partsList;
  if (ObjListInsert(b.heap, &list, part, ObjListCount(b.heap, list)) == mgNoErr)
    kx::ObjRec<GrouperObjectRec>(b.heap, ctl)->partsList = list;
}

// A control of a class the type placement does not give, standing in for
// a placed numeric under its controller.
int32 Make(Built &b, int32 cls, const char *type) {
  const int32 num = Place(b, "f64");
  if (!num) return 0;
  const int32 dco = kx::PartHdr(b.heap, num)->owner;
  const int32 obj = NewOHeapObj(b.heap, ObjClassRecByIndex(cls)->instanceSize, cls);
  const int32 list = NewOHeapObj(b.heap, 4, kClassList);
  Check(obj && list);
  kx::OHeapWord(b.heap, list) = 0;
  kx::PartHdr(b.heap, obj)->owner = dco;
  kx::PartHdr(b.heap, obj)->bounds = Rect{10, 10, 50, 90};
  kx::ObjRec<GrouperObjectRec>(b.heap, obj)->partsList = list;
  kx::ObjRec<FrontPanelDataControllerRec>(b.heap, dco)->ddo = obj;
  if (type) kx::ObjRec<DataDisplayObjectRec>(b.heap, obj)->typeDesc = TMAddTypeDesc(b.heap, kx::TDFromNotation(type).data());
  return obj;
}

void Build(Built &b) {
  for (const char *t : {"f64", "b", "s", "p", "[1]f64", "{i32,f64}", "u8"}) b.controls.push_back(Place(b, t));
  const int32 flag = b.controls[1];
  if (flag) {
    AddPart(b, flag, kClassCosmetic, 20, 21, 0);
    AddPart(b, flag, kClassMultiLabel, 3900, 22, 0);
  }
  const int32 ring = Make(b, kClassRing, "u16");
  AddPart(b, ring, kClassMultiLabel, 3900, 12, 0);
  AddPart(b, ring, kClassLabel, 10, 10, 0);
  b.controls.push_back(ring);
  for (int32 cls : {kClassSlide, kClassKnob}) {
    const int32 slide = Make(b, cls, "{f64,f64}");
    for (int32 n : {0, 1}) {
      AddPart(b, slide, kClassCosmetic, 20, 23, n);
      AddPart(b, slide, kClassCosmetic, 20, 31, n);
    }
    b.controls.push_back(slide);
  }
  const int32 ramp = Make(b, kClassColorRamp, "f64");
  AddPart(b, ramp, kClassLabel, 10, 10, 0);
  AddPart(b, ramp, kClassCosmetic, 20, 41, 0);
  AddPart(b, ramp, kClassCosmetic, 20, 69, 0);
  b.controls.push_back(ramp);
  const int32 box = Make(b, kClassColorBox, "u32");
  AddPart(b, box, kClassCosmetic, 20, 41, 0);
  b.controls.push_back(box);
  const int32 pict = Make(b, kClassPicture, nullptr);
  AddPart(b, pict, kClassCosmetic, 20, 28, 0);
  b.controls.push_back(pict);
}

// The type codes of a control's attributes in index order, with the code of
// an array's element (a cluster's first member for colour pairs).
struct Attr {
  int32 code, elem;
};
void Walk(ConstTDPtr td, std::vector<Attr> &out) {
  ConstTDPtr e = TDElem(td, 0);
  for (int32 k = 0; k < TDCount(td); ++k, e = TDNext(e)) {
    ConstTDPtr inner = TDStripNames(e);
    Attr a{TDCode(inner), 0};
    if (a.code == kTDArray) a.elem = TDCode(TDStripNames(TDArrayElem(inner)));
    out.push_back(a);
    if (a.code == kTDCluster) Walk(inner, out);
  }
}
std::vector<Attr> Attrs(OHeap heap, int32 ctl) {
  std::vector<Attr> out;
  const TypeID id = TMAddTypeDesc(heap, kx::TDFromNotation("{}").data());
  DDOAttrCallRec rec{};
  rec.typeOffset = id;
  rec.readFlag = static_cast<int32>(reinterpret_cast<intptr_t>(heap));
  ObjSendCtrlOp(heap, ctl, &rec, kCtrlOpList);
  if (ConstTDPtr td = TMGetTypeDesc(heap, id)) Walk(td, out);
  return out;
}

// A handle of an array datum built from the bytes: strings of up to 15
// bytes each, colour pairs or words.
UHandle ArrayDatum(int32 elem, const uint8_t *p, int32 n) {
  if (elem == 0x30) {
    std::vector<std::string> s;
    for (int32 i = 0; i < n;) {
      const int32 len = p[i] & 15;
      const int32 take = len < n - i - 1 ? len : n - i - 1;
      s.emplace_back(reinterpret_cast<const char *>(p + i + 1), size_t(take > 0 ? take : 0));
      i += 1 + (take > 0 ? take : 0);
    }
    UHandle h = DSNewHClr(4 + 4 * int32(s.size()));
    if (!h) return nullptr;
    *reinterpret_cast<int32 *>(*h) = int32(s.size());
    for (size_t k = 0; k < s.size(); ++k) {
      UHandle e = DSNewHandle(4 + int32(s[k].size()));
      if (!e) continue;
      *reinterpret_cast<int32 *>(*e) = int32(s[k].size());
      if (!s[k].empty()) std::memcpy(*e + 4, s[k].data(), s[k].size());
      reinterpret_cast<UHandle *>(*h + 4)[k] = e;
    }
    return h;
  }
  const int32 size = elem == kTDCluster ? 8 : 4;
  const int32 count = n / size;
  UHandle h = DSNewHClr(4 + count * size);
  if (!h) return nullptr;
  *reinterpret_cast<int32 *>(*h) = count;
  std::memcpy(*h + 4, p, size_t(count * size));
  return h;
}

void FreeDatum(const Attr &a, UHandle h) {
  if (!h) return;
  if (a.code == kTDArray && a.elem == 0x30) {
    const int32 n = DSGetHandleSize(h) >= 4 ? *reinterpret_cast<int32 *>(*h) : 0;
    for (int32 k = 0; k < n && 4 + 4 * (k + 1) <= DSGetHandleSize(h); ++k)
      if (UHandle e = reinterpret_cast<UHandle *>(*h + 4)[k]) DSDisposeHandle(e);
  }
  DSDisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  if (size > 4096) return 0;
  static int serial = 0;
  uInt8 name[32];
  name[0] = uInt8(std::snprintf(reinterpret_cast<char *>(name + 1), sizeof name - 1, "Attr%d.vi", ++serial));
  InstrHandle vi = NewVICore(name, kVITypeNormal);
  Check(vi != nullptr);
  Built b;
  b.heap = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
  b.fp = kx::OHeapWord(b.heap, OHeapRoot(b.heap) + 4 * kRootTopWord);
  Build(b);
  std::vector<std::vector<Attr>> attrs;
  for (int32 c : b.controls) attrs.push_back(c ? Attrs(b.heap, c) : std::vector<Attr>{});
  size_t at = 0;
  while (at + 4 <= size) {
    const size_t which = data[at] % b.controls.size();
    const int32 read = data[at + 1] & 1;
    const int32 index = int16_t(uint16_t(data[at + 2]) | uint16_t(data[at + 3]) << 8) ;
    at += 4;
    const int32 n = at < size ? data[at++] : 0;
    const int32 avail = int32(size - at) < n ? int32(size - at) : n;
    const uint8_t *bytes = data + at;
    at += size_t(avail);
    const int32 ctl = b.controls[which];
    if (!ctl) continue;
    const std::vector<Attr> &list = attrs[which];
    const Attr a = index >= 0 && size_t(index) < list.size() ? list[size_t(index)] : Attr{0, 0};
    alignas(8) uint8_t datum[64] = {};
    UHandle h = nullptr;
    if (a.code == 0x30 || a.code == kTDArray) {
      if (!read || (bytes && avail && (bytes[0] & 1))) {
        if (a.code == 0x30) {
          h = DSNewHandle(4 + avail);
          if (h) {
            *reinterpret_cast<int32 *>(*h) = avail;
            if (avail) std::memcpy(*h + 4, bytes, size_t(avail));
          }
        } else {
          h = ArrayDatum(a.elem, bytes, avail);
        }
      }
      std::memcpy(datum, &h, sizeof h);
    } else {
      std::memcpy(datum, bytes, size_t(avail < 64 ? avail : 64));
    }
    const int32 result = DoDDOAttrCall(b.heap, ctl, nullptr, 0, read, at + 4 > size, index, datum);
    Check((result & kAttrResultMask) == 0);
    if (read) Check((result & ~kAttrMemFull) == 0);
    if (a.code == 0x30 || a.code == kTDArray) {
      std::memcpy(&h, datum, sizeof h);
      FreeDatum(a, h);
    }
  }
  DisposeVI(vi, 1);
  kx::ClearRaisedFailures();
  return 0;
}
