// Primitive nodes for the generators' tests: a Function node of a row of
// the primitive table with one Parameter per slot, each with a datum and a
// type-map entry of its own, wired or not; numbers put into and read out
// of a data image by type code; one node generated and run.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "failurelog.h"
#include "gencompile.h"
#include "kxallocsup.h"
#include "kxdatatype.h"
#include "kxtdinternal.h"
#include "kxclasses.h"
#include "kxgenprims.h"
#include "kxprim.h"
#include "kxufp.h"
#include "mgmemory.h"

namespace primtest {

using LD = long double;

// A data image larger than the default one: a node per table row.
struct Image {
  std::vector<uint32_t> words = std::vector<uint32_t>(8192, 0);
  void *ptr() { return words.data(); }
  uint8_t *At(int32 offset) { return reinterpret_cast<uint8_t *>(words.data()) + offset; }
  template <class T>
  T Get(int32 at) {
    T v;
    std::memcpy(&v, At(at), sizeof v);
    return v;
  }
  template <class T>
  void Put(int32 at, T v) {
    std::memcpy(At(at), &v, sizeof v);
  }
};

// A number of a type code written from / read as long double (integers
// through int64).
inline void PutNum(Image &m, int32 at, int32 code, LD v) {
  switch (code) {
    case 1: m.Put<int8_t>(at, int8_t(int64_t(v))); break;
    case 2: m.Put<int16_t>(at, int16_t(int64_t(v))); break;
    case 3: m.Put<int32_t>(at, int32_t(int64_t(v))); break;
    case 4: m.Put<int64_t>(at, int64_t(v)); break;
    case 5: case 0x15: case 0x21: m.Put<uint8_t>(at, uint8_t(int64_t(v))); break;
    case 6: case 0x16: m.Put<uint16_t>(at, uint16_t(int64_t(v))); break;
    case 7: case 0x17: m.Put<uint32_t>(at, uint32_t(int64_t(v))); break;
    case 8: m.Put<uint64_t>(at, uint64_t(v)); break;
    case 9: m.Put<float>(at, float(v)); break;
    case 10: m.Put<double>(at, double(v)); break;
    default: std::memcpy(m.At(at), &v, 10); break;
  }
}
inline LD GetNum(Image &m, int32 at, int32 code) {
  switch (code) {
    case 1: return m.Get<int8_t>(at);
    case 2: return m.Get<int16_t>(at);
    case 3: return m.Get<int32_t>(at);
    case 4: return LD(m.Get<int64_t>(at));
    case 5: case 0x15: case 0x21: return m.Get<uint8_t>(at);
    case 6: case 0x16: return m.Get<uint16_t>(at);
    case 7: case 0x17: return m.Get<uint32_t>(at);
    case 8: return LD(m.Get<uint64_t>(at));
    case 9: return m.Get<float>(at);
    case 10: return m.Get<double>(at);
    default: {
      LD v = 0;
      std::memcpy(&v, m.At(at), 10);
      return v;
    }
  }
}

inline LStrHandle NewStr(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  if (!s.empty()) std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
inline std::string StrOf(UHandle h) {
  auto s = reinterpret_cast<LStrHandle>(h);
  return s && *s ? std::string(reinterpret_cast<char *>((*s)->str), size_t((*s)->cnt)) : std::string("<null>");
}
// Where the first element of a one-dimensional array of T lies.
template <class T>
int32 FirstOf() {
  const char *n = sizeof(T) == 1 ? "u8" : sizeof(T) == 2 ? "i16" : sizeof(T) == 4 ? "i32" : "f64";
  return AlignDatum(kx::TDFromNotation(n).data(), 4);
}
// A one-dimensional array handle of the elements.
template <class T>
UHandle NewArray(const std::vector<T> &v) {
  UHandle h = DSNewHClr(int32(8 + v.size() * sizeof(T)));
  *reinterpret_cast<int32 *>(*h) = int32(v.size());
  const int32 first = FirstOf<T>();
  if (!v.empty()) std::memcpy(*h + first, v.data(), v.size() * sizeof(T));
  return h;
}
template <class T>
std::vector<T> ArrayOf(UHandle h) {
  if (!h) return {};
  const int32 n = *reinterpret_cast<int32 *>(*h);
  const int32 first = FirstOf<T>();
  std::vector<T> v(static_cast<size_t>(n));
  if (n) std::memcpy(v.data(), *h + first, size_t(n) * sizeof(T));
  return v;
}

class PrimNodes : public cgtest::Compilation {
 protected:
  // Room for a node per row of a table of cases.
  void SetUp() override {
    c_.vi = v_.vi;
    c_.bk.counts.bdDCOs = 1024;
    c_.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(v_.bd, 2);
    BeginOHeapMarks(v_.fp, 2);
    ASSERT_EQ(SizeBookkeeping(c_), 0);
    DSAllocFresh(c_, v_.vi);
    scope_ = new ActiveCompileScope(c_);
  }
  // A node of the primitive `code` (four characters, blank-padded), one
  // Parameter per slot of the given types ("" leaves the slot out), the
  // slots in `wired` connected.
  int32 Prim(const char (&code)[5], const std::vector<std::string> &types, const std::vector<int32> &wired) {
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kx::FourCC(code)));
    EXPECT_GE(index, 0) << code;
    const int32 node = d_.Node(kClassFunction);
    kx::ObjRec<FunctionRec>(v_.bd, node)->index = int16(index);
    kx::ObjRec<FunctionRec>(v_.bd, node)->resID = int16(PrimResID(index));
    at_.assign(types.size(), 0);
    tm_.assign(types.size(), 0);
    dcos_.assign(types.size(), 0);
    terms_.assign(types.size(), 0);
    for (size_t s = 0; s < types.size(); ++s) {
      if (types[s].empty()) continue;
      const bool output = PrimTermFlags(index, int32(s)) & kPrimSlotOutput;
      const TypeID type = TypeOf(types[s]);
      const int32 dco = d_.DCO(kClassParameter, type, output ? 1 : 0);
      kx::ObjRec<ParameterRec>(v_.bd, dco)->c = uInt8(s);
      const int32 t = d_.Term(node, dco);
      BookkeepRec *r = MakeBookkeepRec(c_, v_.bd, dco);
      int32 tm = -1;
      r->dsOffset = DSAllocTD(c_, TMGetTypeDesc(v_.bd, type), &tm, 0);
      r->tdOffset = tm;
      at_[s] = r->dsOffset;
      tm_[s] = tm;
      dcos_[s] = dco;
      terms_[s] = t;
      bool wire = false;
      for (int32 w : wired) wire |= w == int32(s);
      if (wire) {
        if (output)
          d_.Wire(t, {d_.Sink(type)});
        else
          d_.Wire(d_.Source(type), {t});
      }
    }
    return node;
  }
  // A type by its notation; "sv" is a text view, "view:" before an array's
  // notation makes the array a view.
  TypeID TypeOf(const std::string &notation) {
    if (notation == "sv") {
      std::vector<uint8_t> b = kx::TDFromNotation("s");
      b[2] = 0x3F;
      return TMAddTypeDesc(v_.fp, b.data());
    }
    if (notation.rfind("bounded:", 0) == 0) {
      // A one-dimensional array of a fixed size of 4.
      std::vector<uint8_t> b = kx::TDFromNotation(notation.c_str() + 8);
      kx::TDPut32(b.data() + 6, int32(0x80000004u));
      return TMAddTypeDesc(v_.fp, b.data());
    }
    if (notation.rfind("view:", 0) == 0) {
      std::vector<uint8_t> b = kx::TDFromNotation(notation.c_str() + 5);
      b[2] = 0x4F;
      return TMAddTypeDesc(v_.fp, b.data());
    }
    return v_.Type(notation.c_str());
  }
  int32 Gen(int32 node, int32 pass = 0) {
    // Temporaries come from the compilation's data space.
    GenState().ctx = &c_;
    UfpBegin();
    const int32 r = ObjSendGenCode(v_.bd, node, pass, 0, 0);
    UfpEnd();
    return r;
  }
  // The node's code as a procedure (its error exits leave at the diagram's
  // end).
  std::unique_ptr<cgtest::Proc> Made(int32 node, int32 *answer = nullptr) {
    auto p = std::make_unique<cgtest::Proc>([&] {
      const int32 r = Gen(node);
      if (answer) *answer = r;
      GenDefineLabel(kLabelDiagramEnd);
    });
    for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.file << ":" << f.line << " " << f.text;
    kx::ClearRaisedFailures();
    return p;
  }
  void Constant(int32 slot) { kx::ObjRec<DataControllerRec>(v_.bd, dcos_[size_t(slot)])->dsw |= kDSWConstant; }
  // The data image with the type map's handle where the data space keeps it.
  void MapInto(Image &m) { m.Put<UHandle>(104, c_.alloc.tmHandle); }

  std::vector<int32> at_, tm_, dcos_, terms_;
};

}  // namespace primtest
