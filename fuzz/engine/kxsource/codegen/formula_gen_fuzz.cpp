// The Formula Box's code generation over arbitrary formula texts: the
// input's first byte chooses the types of the node's four inputs (two bits
// each: f64, i32, u8, f32), the rest is the text. Generation ends with the
// x87 model balanced and empty, or with a reported error for a text that
// does not parse; code made without an error is run on a data space
// image, and leaves the x87 unit empty.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <vector>

#include "diagbuild.h"
#include "enginefuzz.h"
#include "formulabuild.h"
#include "genproc.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxformula.h"
#include "kxformularec.h"
#include "kxgenformula.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxufp.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgtextedit.h"
#include "rtroutines.h"
#include "x87check.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

using diagbuild::Word;

// The order is that of the two-bit codes, and the switch that fills the input cells relies on it.
const char *const kTypes[4] = {"f64", "i32", "u8", "f32"};

// Built once and reused by every input, so each run must reset what it changes. The first four
// dcos are the inputs a, b, c and x; the last two are y and z.
struct World {
  InstrHandle vi = nullptr;
  OHeap bd = nullptr;
  int32 node = 0;
  int32 dcos[6] = {};
  TypeID types[4] = {};
};

// The static initializer runs the setup on the first call only. The VI and its heap are linked in
// both directions before the type manager is given the VI.
World &W() {
  static World w = [] {
    World w;
    StartEngineForFuzzing();
    Check(TMInit() == 0);
    InstallClassMethods();
    RegisterFormulaCode();
    InstallRTLibRoutines();
    w.vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
    w.bd = NewOHeap(4000, kOHeapKindBDHP, 132, 126);
    Word(w.bd, OHeapRoot(w.bd), 4 * kRootVIWord) = reinterpret_cast<int32>(w.vi);
    Rec(w.vi)->bdHeap = reinterpret_cast<UHandle>(w.bd);
    Check(TMNewVI(w.vi) == 0);
    for (int32 i = 0; i < 4; ++i) {
      std::vector<uInt8> td = kx::TDFromNotation(kTypes[i]);
      w.types[i] = TMAddTypeDesc(w.bd, td.data());
    }
    // All terminals start as f64; each input then retypes the first four, while y and z stay f64.
    const formulatest::Box box = formulatest::MakeOnHeap(
        w.bd, "", {{"a", false, w.types[0]}, {"b", false, w.types[0]}, {"c", false, w.types[0]},
                   {"x", false, w.types[0]}, {"y", true, w.types[0]}, {"z", true, w.types[0]}});
    w.node = box.node;
    for (int32 i = 0; i < 6; ++i) w.dcos[i] = box.dcos[size_t(i)];
    return w;
  }();
  return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  World &w = W();
  // A first byte of 0xE4 gives the codes 0, 1, 2, 3 from the low bits up: a is f64, b i32, c u8
  // and x f32. All four are written each time, as the node keeps the last input's types.
  for (int32 i = 0; i < 4; ++i) Word(w.bd, w.dcos[i], offsetof(DataControllerRec, typeDesc)) = w.types[(data[0] >> (2 * i)) & 3];
  TSetTextBytes(reinterpret_cast<TRec>(Word(w.bd, w.node, offsetof(FormulaBoxRec, text))), data + 1, int32(size - 1));
  int32 expected = 0;
  // This separate parse supplies the verdict that the generation is later held to.
  FormulaParse(w.bd, w.node, nullptr, FormulaNullEvent, nullptr);
  expected = FormulaState().errorCode;

  CompileContext c;
  c.vi = w.vi;
  c.bk.counts.bdDCOs = 16;
  BeginOHeapMarks(w.bd, 2);
  Check(SizeBookkeeping(c) == 0);
  DSAllocFresh(c, w.vi);
  std::vector<int32> at(6, 0);
  bool balanced = false;
  uint32_t errors = 0;
  {
    ActiveCompileScope scope(c);
    // Each terminal gets a data space block, and at remembers its offset so that the inputs can be
    // filled in before the run.
    for (int32 i = 0; i < 6; ++i) {
      BookkeepRec *r = MakeBookkeepRec(c, w.bd, w.dcos[i]);
      Check(r != nullptr);
      r->dsOffset = at[size_t(i)] = DSAllocBlock(c, 8, 0, 8);
      r->tdOffset = -1;
    }
    kxtest::GenProc proc([&] {
      GenState().ctx = &c;
      UfpBegin();
      ObjSendGenCode(w.bd, w.node, 0, 0, 0);
      // The errors and the x87 model are examined inside the callback, while the generation is
      // still open.
      errors = GenState().errors;
      balanced = UfpStack().empty() && UfpEnd() == 1;
    });
    // Only codes above kFormulaUsesRand count as parse errors; for the others, generation must
    // succeed and its code is run.
    if (expected > kFormulaUsesRand) {
      Check(errors & kGenErrReported);
    } else {
      Check(errors == 0 && balanced && proc.ok());
      // The code runs on a copy of the data space with at least 64 spare bytes; 64-bit elements
      // keep the f64 cells aligned in it.
      std::vector<uint64_t> image(size_t(c.alloc.dsSize + 64) / 8 + 1, 0);
      memcpy(image.data(), *c.alloc.dsHandle, size_t(c.alloc.dsSize));
      for (int32 i = 0; i < 4; ++i) {
        // The floating inputs are 1.25, 2.5, 3.75 and 5. An i32 input is -2, -1, 0 or 1 by
        // position, and a u8 input lies above the signed byte range.
        const double v = 1.25 * (i + 1);
        uint8_t *cell = reinterpret_cast<uint8_t *>(image.data()) + at[size_t(i)];
        switch ((data[0] >> (2 * i)) & 3) {
          case 0: memcpy(cell, &v, 8); break;
          case 1: *reinterpret_cast<int32_t *>(cell) = i - 2; break;
          case 2: *cell = uint8_t(200 + i); break;
          default: { const float f = float(v); memcpy(cell, &f, 4); }
        }
      }
      proc.Run(image.data());
      // The outputs are not compared; what is checked is that the code finishes and leaves no
      // value on the x87 stack.
      CheckX87Clean();
    }
  }
  DisposeBookkeeping(c);
  EndOHeapMarks(w.bd);
  if (c.alloc.dsHandle) DSDisposeHandle(c.alloc.dsHandle);
  if (c.alloc.tmHandle) DSDisposeHandle(c.alloc.tmHandle);
  // The VI outlives this input, so it gets back the handles saved in the context instead of
  // keeping those just disposed of.
  Rec(w.vi)->ds = c.alloc.oldDS;
  Rec(w.vi)->dsTM = c.alloc.oldTM;
  return 0;
}
