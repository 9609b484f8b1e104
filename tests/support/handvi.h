// A VI made by hand around hand-assembled code, as the started engine's
// suites run one: its record, a panel heap's bare header (no objects) and a
// data space with room for the code's words, the code installed and
// initialised as the loader installs stored code.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "ia32asm.h"
#include "kxcode.h"
#include "kxdataspace.h"
#include "kxexec.h"
#include "kxinstrrec.h"
#include "kxrunctl.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace handvi {

constexpr int32_t kGo = 312;         // the go element in the data space
constexpr int32_t kGoPc = kGo + 12;  // its resume address
constexpr int32_t kProc = 20;        // procedure slot k at 20 + 4k

// The procedures every hand-made VI has, from `init`: INIT fills slots 0 to
// 2 with GO, 3 and 5 with PLAIN and 16 with `run`; PLAIN answers 0; GO sets
// the go element's resume address to `run`. The caller binds `run`.
inline void EmitProcedures(kxtest::Ia32Asm &a, kxtest::Ia32Asm::Label init, kxtest::Ia32Asm::Label run) {
  using kxtest::Ia32Asm;
  const Ia32Asm::Label go = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (auto [slot, label] : {std::pair{0, go}, {1, go}, {2, go}, {3, plain}, {5, plain}, {16, run}}) {
    a.LeaEaxLabel(label);
    a.MovDsFromReg(kProc + 4 * slot, Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  a.Bind(go);
  a.LeaEaxLabel(run);
  a.MovDsFromReg(kGoPc, Ia32Asm::EAX);
  a.XorEaxEax();
  a.Ret();
}

// The VI: named `name` (a length-byte string), of execution system
// `eClass`, with `dataBytes` of data after the data space's header.
struct VI {
  UHandle vi = AZNewHClr(sizeof(InstrRec));
  UHandle fp = AZNewHClr(kOHeapHdrSize);
  UHandle dsh;
  UHandle cs = nullptr;
  VI(const char *name, const std::vector<uint8_t> &code, int32 dataBytes, int32 eClass)
      : dsh(DSNewHClr(kDataSpaceHeaderSize + dataBytes)) {
    InstrRec *r = rec();
    std::memcpy(r->name, name, size_t(uInt8(name[0])) + 1);
    r->viType = kVITypeNormal;
    r->priority = 1;
    r->prefExecSystem = eClass;
    r->execState = viIdle;
    r->fpHeap = fp;
    r->ds = dsh;
    DataSpace *d = ds();
    d->verifier = kDataSpaceTag;
    d->vi = vi;
    d->dsHandle = dsh;
    d->kxrtTbl = KXRTTbl();
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    d->entry.verifier = kVIEntryTag;
    d->entry.topElement.verifier = kQElementTag;
    d->entry.topElement.dsPtr = d;
    EXPECT_EQ(NewCodeSegment(code.data(), int32(code.size()), &cs), 0);
    r->cs = cs;
    ExecAttachCode(cs, d);
    EXPECT_EQ(ExecInitDSCodePtrs(d), 0);
    EXPECT_EQ(ExecInitDS(d), 0);
  }
  ~VI() {
    if (ExecStarted()) ExecWaitDSIdle(ds());
    DisposeCodeSegment(cs);
    DSDisposeHandle(dsh);
    AZDisposeHandle(fp);
    AZDisposeHandle(vi);
  }
  VI(const VI &) = delete;
  VI &operator=(const VI &) = delete;
  InstrRec *rec() { return reinterpret_cast<InstrRec *>(*vi); }
  DataSpace *ds() { return DSOf(dsh); }
  uint8_t *at(int32 offset) { return reinterpret_cast<uint8_t *>(ds()) + offset; }
  int32 &word(int32 offset) { return *reinterpret_cast<int32 *>(at(offset)); }
};

}  // namespace handvi
