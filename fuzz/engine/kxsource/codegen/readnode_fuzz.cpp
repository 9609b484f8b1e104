// Read File nodes generated and run on a byte-stream file of fuzzed
// contents: the data's type (a text, a byte or int32 array, a cluster of a
// number and a text, a float64), the count (unwired, an int32, a cluster of
// two counts, an array of counts), the position mode and offset, the
// end-of-line conversion and the header flag are chosen by the input. The
// node's code must not crash nor write past its outputs; a failure is in
// the error cluster.
//
// Input: a choice byte (bits 0-2 the data's type, bits 3-4 the count's
// kind, bit 5 the end-of-line conversion, bit 6 the header, bit 7 the
// offset wired), a mode byte, a count (int32), a second count (int32), an
// offset (int32), then the file's bytes.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "enginefuzz.h"
#include "fuzztemp.h"
#include "genproc.h"
#include "hostpath.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kxcompctx.h"
#include "kxdata.h"
#include "kxfileio.h"
#include "kxgenprims.h"
#include "kxinstr.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxufp.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "rtroutines.h"

namespace {

constexpr int32 kImageWords = 8192;
const char *const kDataTypes[] = {"s", "[1]u8", "[1]i32", "{i32,s}", "f64", "[1]{i16,s}", "s", "[1]u8"};
const char *const kCountTypes[] = {"", "i32", "{i32,i32}", "[1]i32"};
const char *const kErrT = "{b,i32,s}";

// One VI whose diagram holds the generated nodes, its compile and the
// nodes' code by their choice.
struct Made {
  InstrHandle vi = nullptr;
  OHeap fp = nullptr, bd = nullptr;
  std::unique_ptr<diagbuild::Diagram> d;
  CompileContext c;
  struct Node {
    std::unique_ptr<kxtest::GenProc> proc;
    std::vector<int32> at, tm;
  };
  std::map<int32, Node> nodes;

  Made() {
    vi = AZNewHClr(kInstrRecSizeBytes);
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd = NewOHeap(1 << 20, kOHeapKindBDHP, 132, kClassHdrExtension);
    for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp);
    Rec(vi)->fpHeap = fp;
    Rec(vi)->bdHeap = bd;
    if (TMNewVI(vi) != 0) abort();
    d = std::make_unique<diagbuild::Diagram>(bd);
    c.vi = vi;
    c.bk.counts.bdDCOs = 4096;
    c.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(bd, 2);
    BeginOHeapMarks(fp, 2);
    if (SizeBookkeeping(c) != 0) abort();
    DSAllocFresh(c, vi);
  }
  TypeID Type(const char *notation) {
    std::vector<uInt8> td = kx::TDFromNotation(notation);
    return TMAddTypeDesc(bd, td.data());
  }
  Node &NodeFor(int32 dataType, int32 countKind, bool offsetWired) {
    const int32 key = dataType * 16 + countKind * 2 + (offsetWired ? 1 : 0);
    auto found = nodes.find(key);
    if (found != nodes.end()) return found->second;
    Node &n = nodes[key];
    ActiveCompileScope scope(c);
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kx::FourCC("READ")));
    const int32 node = d->Node(kClassFunction);
    kx::ObjRec<FunctionRec>(bd, node)->index = int16(index);
    kx::ObjRec<FunctionRec>(bd, node)->resID = int16(PrimResID(index));
    // Error out, position out, data, dup refnum, stream type, header,
    // count, end of line, error in, offset, mode, refnum.
    const std::vector<std::string> types = {kErrT, "i32", kDataTypes[dataType], "i32", kDataTypes[dataType], "b",
                                            kCountTypes[countKind], "b", kErrT, "i32", "u16", "i32"};
    std::vector<int32> wired = {0, 1, 2, 3, 4, 5, 7, 10, 11};
    if (countKind) wired.push_back(6);
    if (offsetWired) wired.push_back(9);
    n.at.assign(types.size(), 0);
    n.tm.assign(types.size(), 0);
    for (size_t s = 0; s < types.size(); ++s) {
      if (types[s].empty()) continue;
      const bool output = PrimTermFlags(index, int32(s)) & kPrimSlotOutput;
      const TypeID type = Type(types[s].c_str());
      const int32 dco = d->DCO(kClassParameter, type, output ? 1 : 0);
      kx::ObjRec<ParameterRec>(bd, dco)->c = uInt8(s);
      const int32 t = d->Term(node, dco);
      BookkeepRec *r = MakeBookkeepRec(c, bd, dco);
      int32 tm = -1;
      r->dsOffset = DSAllocTD(c, TMGetTypeDesc(bd, type), &tm, 0);
      r->tdOffset = tm;
      n.at[s] = r->dsOffset;
      n.tm[s] = tm;
      for (int32 w : wired)
        if (w == int32(s)) {
          if (output)
            d->Wire(t, {d->Sink(type)});
          else
            d->Wire(d->Source(type), {t});
        }
    }
    n.proc = std::make_unique<kxtest::GenProc>([&] {
      GenState().ctx = &c;
      UfpBegin();
      ObjSendGenCode(bd, node, 0, 0, 0);
      UfpEnd();
      GenDefineLabel(kLabelDiagramEnd);
    });
    if (!n.proc->ok()) abort();
    return n;
  }
};

Made &M() {
  static Made *m = [] {
    StartEngineForFuzzing();
    if (InitScratchHeap() != 0 || TMInit() != 0) abort();
    InitFileManager();
    InstallClassMethods();
    InstallPrimitiveCode();
    InstallRTLibRoutines();
    if (PrimInitTable() != 0) abort();
    return new Made;
  }();
  return *m;
}

Path FilePath(const std::string &host) {
  std::string text;
  if (kxplat::HostToEngineText(host, &text) != kxplat::HostPathStatus::ok) abort();
  Path p = nullptr;
  if (FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p) != 0) abort();
  return p;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Made &m = M();
  if (size < 14) return 0;
  const uint8_t choice = data[0];
  const int32 dataType = choice & 7, countKind = (choice >> 3) & 3;
  const bool eol = choice & 0x20, header = choice & 0x40, offsetWired = choice & 0x80;
  const uint16_t mode = data[1] % 4;
  int32 count1, count2, offset;
  memcpy(&count1, data + 2, 4);
  memcpy(&count2, data + 6, 4);
  memcpy(&offset, data + 10, 4);
  // Counts are held small enough that a read never asks for more memory
  // than a fuzzing process has; negative and zero counts stay.
  count1 %= 4096;
  count2 %= 64;

  static const std::string file = std::string(kxfuzz::TempFolder()) + "/read.bin";
  FILE *f = fopen(file.c_str(), "wb");
  if (!f) abort();
  if (size > 14) fwrite(data + 14, 1, size - 14, f);
  fclose(f);
  Path path = FilePath(file);
  LVRefNum ref = 0;
  if (RTFPOpen(path, 0, 0, nullptr, nullptr, &ref, 0) != 0) abort();

  Made::Node &n = m.NodeFor(dataType, countKind, offsetWired);
  std::vector<uint32_t> image(kImageWords, 0);
  auto *w = reinterpret_cast<uint8_t *>(image.data());
  const UHandle tmap = m.c.alloc.tmHandle;
  memcpy(w + 104, &tmap, 4);
  memcpy(w + n.at[11], &ref, 4);
  w[n.at[5]] = header ? 1 : 0;
  w[n.at[7]] = eol ? 1 : 0;
  memcpy(w + n.at[10], &mode, 2);
  memcpy(w + n.at[9], &offset, 4);
  UHandle countArray = nullptr;
  if (countKind == 1) memcpy(w + n.at[6], &count1, 4);
  if (countKind == 2) {
    memcpy(w + n.at[6], &count1, 4);
    memcpy(w + n.at[6] + 4, &count2, 4);
  }
  if (countKind == 3) {
    countArray = DSNewHClr(12);
    const int32 two = 2;
    memcpy(*countArray, &two, 4);
    memcpy(*countArray + 4, &count1, 4);
    memcpy(*countArray + 8, &count2, 4);
    memcpy(w + n.at[6], &countArray, 4);
  }
  n.proc->Run(image.data());
  // The data and the cluster's source text are freed by their types.
  for (int32 s : {0, 2}) DeflateData(*tmap + n.tm[size_t(s)], w + n.at[size_t(s)], nullptr);
  RTFPClose(ref);
  FDisposePath(path);
  if (countArray) DSDisposeHandle(countArray);
  return 0;
}
