// A compilation for the array and string nodes' tests: controllers of any
// descriptor placed in the data space with their type-map entries, the
// nodes built record by record, their code generated and run on a data
// space with real handles, and the handles read back and freed.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "failurelog.h"
#include "gencompile.h"
#include "kxbackend.h"
#include "kxclasses.h"
#include "kxdata.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxgensupp.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"
#include "mgmemory.h"
#include "rtroutines.h"
#include "tdbuild.h"

namespace arraytest {

using Bytes = std::vector<uInt8>;

inline Bytes TD(const char *notation) { return tdtest::TD(notation); }
// The array descriptor with its dimension sizes fixed.
inline Bytes Fixed(Bytes a, const std::vector<int32> &sizes) {
  for (size_t k = 0; k < sizes.size(); ++k) kx::TDPut32(a.data() + 6 + 4 * k, int32(0x80000000u | uInt32(sizes[k])));
  return a;
}
// The array descriptor as a subarray view.
inline Bytes View(Bytes a) {
  a[2] = uInt8(kTDArrayView);
  return a;
}
inline Bytes SubStringTD() {
  Bytes s = TD("s");
  s[2] = uInt8(kTDSubString);
  return s;
}
inline Bytes FixedString(int32 size) {
  Bytes s = TD("s");
  kx::TDPut32(s.data() + 4, int32(0x80000000u | uInt32(size)));
  return s;
}

// A data space image for generated code: the type map's handle at 104.
struct Image {
  std::vector<uint64_t> words;
  explicit Image(int32 size, UHandle tmap) : words(size_t(size + 64) / 8 + 1, 0) { I32(104) = int32(intptr_t(tmap)); }
  uint8_t *At(int32 offset) { return reinterpret_cast<uint8_t *>(words.data()) + offset; }
  int32 &I32(int32 offset) { return *reinterpret_cast<int32 *>(At(offset)); }
  UHandle &H(int32 offset) { return *reinterpret_cast<UHandle *>(At(offset)); }
  void *ptr() { return words.data(); }
};

// ---- Handles ----

inline LStrHandle Str(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
inline std::string StrOf(UHandle h) {
  auto s = reinterpret_cast<LStrHandle>(h);
  return s ? std::string(reinterpret_cast<char *>((*s)->str), size_t((*s)->cnt)) : "";
}

// An array handle of the element descriptor with these sizes and elements
// (each elem bytes long).
template <class E>
UHandle Array(const Bytes &elem, const std::vector<int32> &sizes, const std::vector<E> &elems) {
  const int32 header = AlignDatum(elem.data(), 4 * int32(sizes.size()));
  UHandle h = DSNewHClr(header + int32(elems.size() * sizeof(E)));
  for (size_t k = 0; k < sizes.size(); ++k) reinterpret_cast<int32 *>(*h)[k] = sizes[k];
  if (!elems.empty()) std::memcpy(*h + header, elems.data(), elems.size() * sizeof(E));
  return h;
}
inline UHandle I32s(const std::vector<int32> &v, std::vector<int32> sizes = {}) {
  if (sizes.empty()) sizes = {int32(v.size())};
  return Array(TD("i32"), sizes, v);
}
inline UHandle Strs(const std::vector<std::string> &v) {
  std::vector<LStrHandle> hs;
  for (const std::string &s : v) hs.push_back(Str(s));
  return Array(TD("s"), {int32(v.size())}, hs);
}

// The sizes of an array handle (n of them) and its elements.
inline std::vector<int32> SizesOf(UHandle h, int32 n) {
  std::vector<int32> s;
  for (int32 k = 0; k < n; ++k) s.push_back(h ? reinterpret_cast<int32 *>(*h)[k] : 0);
  return s;
}
template <class E>
std::vector<E> ElemsOf(UHandle h, const Bytes &elem, int32 n) {
  std::vector<E> v;
  if (!h) return v;
  int32 count = 1;
  for (int32 s : SizesOf(h, n)) count *= s;
  const uint8_t *p = *h + AlignDatum(elem.data(), 4 * n);
  for (int32 i = 0; i < count; ++i) {
    E e;
    std::memcpy(&e, p + i * sizeof(E), sizeof(E));
    v.push_back(e);
  }
  return v;
}
inline std::vector<int32> I32sOf(UHandle h, int32 n = 1) { return ElemsOf<int32>(h, TD("i32"), n); }
inline std::vector<std::string> StrsOf(UHandle h) {
  std::vector<std::string> v;
  for (LStrHandle s : ElemsOf<LStrHandle>(h, TD("s"), 1)) v.push_back(StrOf(reinterpret_cast<UHandle>(s)));
  return v;
}
// A view's pointer, then its {size, stride} pairs.
inline std::vector<int32> ViewOf(Image &img, int32 at, int32 dims) {
  std::vector<int32> v;
  for (int32 w = 0; w < 1 + 2 * dims; ++w) v.push_back(img.I32(at + 4 * w));
  return v;
}

// ---- The compilation ----

class ArrayNodes : public cgtest::Compilation {
 protected:
  // A controller of the descriptor with a datum and a type-map entry of
  // its own; wired (its first terminal on a wire) unless said otherwise.
  int32 Dco(const Bytes &td, bool wired = true, int32 cls = kClassBlockDiagDataController, int32 flags = 0) {
    Bytes copy = td;
    const TypeID id = TMAddTypeDesc(v_.fp, copy.data());
    const int32 d = d_.DCO(cls, id, flags);
    BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, d);
    int32 tm = 0;
    r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(v_.bd, id), &tm, 0);
    r->tdOffset = tm;
    const int32 t = d_.Term(d_.self, d);
    if (wired) d_.Wire(d_.Source(id), {t});
    return d;
  }
  // The controller shares another's datum (an input in place).
  void Share(int32 dco, int32 with) {
    BookkeepRec *a = DCOBookkeepRec(c_, v_.bd, dco), *b = DCOBookkeepRec(c_, v_.bd, with);
    a->dsOffset = b->dsOffset;
  }
  int32 At(int32 dco) { return DCOBookkeepRec(c_, v_.bd, dco)->dsOffset; }
  int32 List(const std::vector<int32> &entries) {
    const int32 list = diagbuild::NewList(v_.bd);
    int32 l = list;
    for (int32 e : entries) ObjListInsert(v_.bd, &l, e, ObjListCount(v_.bd, l));
    return l;
  }
  // A node of the class: its rows, its aggregate controller, two extra words.
  int32 Node(int32 cls, const std::vector<int32> &rows, int32 agg, int32 extra1 = 0, int32 extra2 = 0,
             int32 flags = 0) {
    const int32 node = d_.Node(cls);
    diagbuild::Word(v_.bd, node, kGrowRowList) = List(rows);
    diagbuild::Word(v_.bd, node, kGrowOutput) = agg;
    if (extra1) diagbuild::Word(v_.bd, node, kArrayNodeInput) = extra1;
    if (extra2) diagbuild::Word(v_.bd, node, kReplaceElement) = extra2;
    diagbuild::Word(v_.bd, node, 0) |= flags;
    return node;
  }

  // Generates the node's code into a procedure; a run-time error exit
  // stores its code at error_.
  std::unique_ptr<cgtest::Proc> Gen(const std::function<void()> &emit) {
    kx::ClearRaisedFailures();
    auto p = std::make_unique<cgtest::Proc>([&] {
      GenState().ctx = &c_;
      error_ = GenAllocTemps(1);
      const int32 err = GenNewLabel();
      GenState().subrErrorLabel = err;
      emit();
      GenState().subrErrorLabel = 0;
      EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      GenDefineLabel(err);
      EncMov(3, OpReg(kEAX), 0, kOpDS, error_);
      GenDefineLabel(kLabelDiagramEnd);
    });
    for (const kx::RaisedFailure &r : kx::RaisedFailures()) ADD_FAILURE() << r.file << ":" << r.line << " " << r.text;
    EXPECT_TRUE(p->ok()) << std::hex << p->errors();
    return p;
  }
  std::unique_ptr<cgtest::Proc> GenNode(int32 node, int32 foldPass = 0) {
    return Gen([&] { EXPECT_EQ(ObjSendGenCode(v_.bd, node, foldPass, 0, 0), 0); });
  }
  Image NewImage() { return Image(c_.alloc.dsSize, c_.alloc.tmHandle); }
  // Runs the code; the error code it left (0 none).
  int32 Run(const cgtest::Proc &p, Image &img) {
    img.I32(error_) = -12345;
    p.Run(img.ptr());
    return img.I32(error_);
  }
  // Frees the handles in a controller's datum.
  void Free(Image &img, int32 dco) {
    ConstTDPtr td = TMGetTypeDesc(v_.bd, kx::ObjRec<DataControllerRec>(v_.bd, dco)->typeDesc);
    uint8_t *d = img.At(At(dco));
    DeflateData(td, d, d + DataSize(td));
    std::memset(d, 0, size_t(DataSize(td)));
  }

  int32 error_ = 0;
};

}  // namespace arraytest
