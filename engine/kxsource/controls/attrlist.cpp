// The attribute list type of a control: a cluster of the templates of its
// groups in index order, each named element named from its group's list.
#include <cstring>

#include "kxctrlop.h"
#include "kxdatatype.h"
#include "kxtypemgr.h"
#include "mainchain.h"
#include "mgdebug.h"
#include "mgrsrc.h"

namespace {

// The list type under construction: a cluster descriptor is at most 32 KB.
struct Bytes {
  static constexpr int32 kCap = 0x8000;
  uInt8 buf[kCap];
  int32 n = 0;
  bool over = false;
  void Add(const uInt8 *from, int32 count) {
    if (count <= 0) return;
    if (n + count > kCap) {
      over = true;
      return;
    }
    std::memcpy(buf + n, from, size_t(count));
    n += count;
  }
  void Byte(uInt8 b) { Add(&b, 1); }
};
Bytes gOut;

struct Namer {
  int32 list;
  int32 next = 1;
  // The next name of the list; false (and the number kept) when it cannot
  // be read.
  bool Take(uInt8 (&s)[256]) {
    const ResFileRefNum chain = MainResChain();
    if (!chain || RGetIndString(chain, s, list, next) != mgNoErr) return false;
    ++next;
    return true;
  }
};

void PutName(Bytes &out, const uInt8 *name) {
  out.Add(name, 1 + name[0]);
  if (out.n & 1) out.Byte(0);
}

// Copies element e into out, naming it (and a cluster's members first,
// depth-first) when it carries the name flag.
void CopyNamed(ConstTDPtr e, Bytes &out, Namer &namer) {
  const int32 start = out.n;
  const int32 size = TDSize(e);
  const bool named = (TDFlags(e) & kTDFlagName) != 0;
  uInt8 name[256] = {};
  const bool hasName = named && namer.Take(name);
  int32 nameAt = named ? TDNameOffset(e) : size;
  if (nameAt < 0 || nameAt > size) nameAt = size;
  if (TDCode(e) == kTDCluster) {
    out.Add(e, 6);
    ConstTDPtr m = TDElem(e, 0);
    for (int32 k = 0; k < TDCount(e); ++k, m = TDNext(m)) CopyNamed(m, out, namer);
  } else {
    out.Add(e, nameAt);
  }
  if (named) {
    if (hasName)
      PutName(out, name);
    else
      out.Add(e + nameAt, size - nameAt);
  }
  if (!out.over) kx::TDPut16(out.buf + start, out.n - start);
}

}  // namespace

MgErr AppendNamedTypeElts(OHeap listHeap, int32 nameList, int32 templateIndex, TypeID *id) {
  if (!listHeap || !id) return mgArgErr;
  const ResFileRefNum chain = MainResChain();
  Bool32 present = 0;
  if (!chain || RHasResource(chain, kx::FourCC("STR#"), nameList, &present) != mgNoErr || !present) return mgNoErr;
  ConstTDPtr tmpl = TDStripNames(TDTableEntry(templateIndex));
  ConstTDPtr old = TMGetTypeDesc(listHeap, *id);
  if (!tmpl || TDCode(tmpl) != kTDCluster || !old || TDCode(old) != kTDCluster) return mgArgErr;
  // The list's members, then the template's, behind the list's header.
  const int32 oldNameAt = TDNameOffset(old);
  const int32 oldEnd = oldNameAt > 0 ? oldNameAt : TDSize(old);
  Bytes &out = gOut;
  out.n = 0;
  out.over = false;
  out.Add(old, oldEnd);
  Namer namer{nameList};
  ConstTDPtr e = TDElem(tmpl, 0);
  for (int32 k = 0; k < TDCount(tmpl); ++k, e = TDNext(e)) CopyNamed(e, out, namer);
  if (oldNameAt > 0) out.Add(old + oldNameAt, TDSize(old) - oldNameAt);
  if (out.over) {
    DBAssert("attrlist.cpp", __LINE__, "an attribute list type beyond its bound");
    return mFullErr;
  }
  kx::TDPut16(out.buf, out.n);
  kx::TDPut16(out.buf + 4, TDCount(old) + TDCount(tmpl));
  return TMSetTypeDesc(listHeap, *id, out.buf);
}
