// Write File and Read File nodes' generated code writing 10^4 records of
// 64 bytes to a temporary file and reading them back, against fwrite and
// fread of the same records, in one run. Each node runs once per record
// (the engine's call of generated code included), as a loop in a VI would
// run it. Prints the ratios (generated time / C time); the goal is at most
// 2.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../compiler/benchvi.h"
#include "diagbuild.h"
#include "genproc.h"
#include "hostpath.h"
#include "kxallocsup.h"
#include "kxbookkeep.h"
#include "kxcompctx.h"
#include "kxdata.h"
#include "kxfileio.h"
#include "kxgenprims.h"
#include "kxobjparts.h"
#include "kxprim.h"
#include "kxtdinternal.h"
#include "kxufp.h"
#include "mgfile.h"
#include "mgpath.h"
#include "ratioreporter.h"
#include "rtroutines.h"

namespace {

constexpr int32 kRecords = 10000, kRecordSize = 64;
const char *const kErrT = "{b,i32,s}";

// The process number keeps two runs at the same time from sharing a file. It stays the same within
// a run, so all benchmarks and the removal in main mean the same file.
std::string FileName() { return "/tmp/kx_fileio_bench_" + std::to_string(::getpid()) + ".bin"; }

// A primitive node's code and its slots' places.
struct NodeCode {
  std::unique_ptr<kxtest::GenProc> proc;
  // Indexed by the node's slot number, each entry being a byte offset in the data-space image. A
  // slot left out of the node keeps 0.
  std::vector<int32> at;
};

// Holds one compile with both nodes in it, and one image that both codes run on. The diagram is
// built on the VI's heap and the generated code uses offsets allocated through c, so all of it has
// to stay alive together.
struct Made {
  BenchVI v{false};
  std::unique_ptr<diagbuild::Diagram> d;
  CompileContext c;
  NodeCode write, read;
  std::vector<uint32_t> image = std::vector<uint32_t>(8192, 0);
  LStrHandle record = nullptr;

  Made() {
    d = std::make_unique<diagbuild::Diagram>(v.bd);
    c.vi = v.vi;
    c.bk.counts.bdDCOs = 64;
    c.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(v.bd, 2);
    BeginOHeapMarks(v.fp, 2);
    // On failure both code pointers stay null, which ok() reports, so the benchmarks skip instead
    // of running.
    if (SizeBookkeeping(c) != 0) return;
    DSAllocFresh(c, v.vi);
    // Write File: error out, dup refnum, offset, data, header, eol, error
    // in, refnum, mode, offset.
    write = Node("WRIT", {kErrT, "i32", "i32", "s", "b", "b", kErrT, "i32", "u16", "i32"}, {0, 3, 7});
    // Read File: error out, offset, data, dup refnum, stream type, header,
    // count, eol, error in, offset, mode, refnum.
    read = Node("READ", {kErrT, "i32", "s", "i32", "", "b", "i32", "b", kErrT, "i32", "u16", "i32"}, {0, 2, 6, 11});
    // The block is 4 bytes of count and 64 of text. The letters repeat after 26, so byte 26 is 'a'
    // again and byte 63 is 'l'.
    record = reinterpret_cast<LStrHandle>(DSNewHandle(4 + kRecordSize));
    (*record)->cnt = kRecordSize;
    for (int32 i = 0; i < kRecordSize; ++i) (*record)->str[i] = uInt8('a' + i % 26);
    auto *w = reinterpret_cast<uint8_t *>(image.data());
    // Run gets nothing but the image, so the type map's handle has to be placed in it. It is taken
    // after both nodes are made, because making them allocates through c.
    const UHandle tmap = c.alloc.tmHandle;
    std::memcpy(w + 104, &tmap, 4);
  }
  // Makes a function node for the primitive with this four-letter code, with one parameter for
  // each slot that has a type, gives each parameter its place in the data space, wires the slots
  // listed in wired and generates the node's code. The result holds the code and the slots'
  // offsets.
  NodeCode Node(const char (&code)[5], const std::vector<std::string> &types, const std::vector<int32> &wired) {
    NodeCode n;
    ActiveCompileScope scope(c);
    const int32 index = PrimIndexFromResID(PrimResIDFromCode(kx::FourCC(code)));
    const int32 node = d->Node(kClassFunction);
    kx::ObjRec<FunctionRec>(v.bd, node)->index = int16(index);
    kx::ObjRec<FunctionRec>(v.bd, node)->resID = int16(PrimResID(index));
    n.at.assign(types.size(), 0);
    for (size_t s = 0; s < types.size(); ++s) {
      // An empty type leaves the slot without a parameter, as for slot 4 of Read File.
      if (types[s].empty()) continue;
      const bool output = PrimTermFlags(index, int32(s)) & kPrimSlotOutput;
      std::vector<uInt8> td = kx::TDFromNotation(types[s].c_str());
      const TypeID type = TMAddTypeDesc(v.bd, td.data());
      const int32 dco = d->DCO(kClassParameter, type, output ? 1 : 0);
      // The parameter records its slot number because its position can differ from it: with slot 4
      // left out of Read File, slot 5 is only the fifth parameter.
      kx::ObjRec<ParameterRec>(v.bd, dco)->c = uInt8(s);
      const int32 t = d->Term(node, dco);
      BookkeepRec *r = MakeBookkeepRec(c, v.bd, dco);
      int32 tm = -1;
      r->dsOffset = DSAllocTD(c, TMGetTypeDesc(v.bd, type), &tm, 0);
      r->tdOffset = tm;
      // Kept so that the benchmarks can write operands to and read results from the image
      // directly, without code for the wires' other ends.
      n.at[s] = r->dsOffset;
      for (int32 w : wired)
        if (w == int32(s)) {
          // An output needs a sink to drive and an input a source to feed it. Slots not listed
          // stay unwired, though they still have data space.
          if (output)
            d->Wire(t, {d->Sink(type)});
          else
            d->Wire(d->Source(type), {t});
        }
    }
    // The code is generated while the compile scope opened at the top of this function is still
    // active. The end label is defined after the node's code, so that jumps to the diagram's end
    // have a target.
    n.proc = std::make_unique<kxtest::GenProc>([&] {
      GenState().ctx = &c;
      UfpBegin();
      ObjSendGenCode(v.bd, node, 0, 0, 0);
      UfpEnd();
      GenDefineLabel(kLabelDiagramEnd);
    });
    return n;
  }
  bool ok() const { return write.proc && write.proc->ok() && read.proc && read.proc->ok(); }
  // Slot offsets count bytes while the image is made of 32-bit words, hence the byte pointer.
  uint8_t *W() { return reinterpret_cast<uint8_t *>(image.data()); }
};

// Set up once, on first use. The engine, the primitives' code and their table come before Made,
// whose constructor looks primitives up and generates their code. The benchmarks call this ahead
// of their timed loops, so the set-up isn't measured.
Made &M() {
  static Made *m = [] {
    StartTypingEngine();
    InitFileManager();
    InstallPrimitiveCode();
    InstallRTLibRoutines();
    PrimInitTable();
    return new Made;
  }();
  return *m;
}

// The path returned belongs to the caller, which has to dispose of it as Open does.
Path FilePath() {
  std::string text;
  kxplat::HostToEngineText(FileName(), &text);
  Path p = nullptr;
  FTextToPath(reinterpret_cast<const uint8 *>(text.data()), int32(text.size()), &p);
  return p;
}

LVRefNum Open(bool create) {
  // Opening with "wb" creates the file or empties it, so each writing pass starts at length 0 and
  // the file doesn't grow from one pass to the next.
  if (create) std::fclose(std::fopen(FileName().c_str(), "wb"));
  Path p = FilePath();
  LVRefNum ref = 0;
  RTFPOpen(p, create ? 2 : 1, 0, nullptr, nullptr, &ref, 0);
  FDisposePath(p);
  return ref;
}

void BM_GenWrite(benchmark::State &state) {
  Made &m = M();
  if (!m.ok()) state.SkipWithError("the generation failed");
  for (auto _ : state) {
    const LVRefNum ref = Open(true);
    // Each pass opens the file anew and gets a new refnum, so slot 7 must be filled again. Slot 3
    // is the data string, whose handle is the same every time.
    std::memcpy(m.W() + m.write.at[7], &ref, 4);
    std::memcpy(m.W() + m.write.at[3], &m.record, 4);
    for (int32 i = 0; i < kRecords; ++i) m.write.proc->Run(m.image.data());
    RTFPClose(ref);
  }
}

void BM_GenRead(benchmark::State &state) {
  Made &m = M();
  if (!m.ok()) state.SkipWithError("the generation failed");
  {
    // The file is filled here with 640,000 bytes, so this benchmark doesn't depend on a writing
    // benchmark having run before it.
    FILE *f = std::fopen(FileName().c_str(), "wb");
    std::vector<char> all(static_cast<size_t>(kRecords * kRecordSize), 'r');
    std::fwrite(all.data(), 1, all.size(), f);
    std::fclose(f);
  }
  for (auto _ : state) {
    const LVRefNum ref = Open(false);
    std::memcpy(m.W() + m.read.at[11], &ref, 4);
    // Slot 6 is the count of bytes to read. Each run reads one record and the next continues
    // behind it, which takes 10,000 runs through the whole file.
    const int32 count = kRecordSize;
    std::memcpy(m.W() + m.read.at[6], &count, 4);
    for (int32 i = 0; i < kRecords; ++i) m.read.proc->Run(m.image.data());
    RTFPClose(ref);
  }
  // Every run puts its string in the same slot, so what is checked here is the length of the last
  // record read.
  UHandle h = nullptr;
  std::memcpy(&h, m.W() + m.read.at[2], 4);
  if (h) {
    if ((*reinterpret_cast<LStrHandle>(h))->cnt != kRecordSize) state.SkipWithError("a record read short");
  }
}

void BM_CWrite(benchmark::State &state) {
  std::vector<char> rec(static_cast<size_t>(kRecordSize), 'a');
  for (auto _ : state) {
    // Opening and closing are timed here as they are for the nodes; the close also writes out what
    // stdio still holds in its buffer.
    FILE *f = std::fopen(FileName().c_str(), "wb");
    for (int32 i = 0; i < kRecords; ++i) std::fwrite(rec.data(), 1, rec.size(), f);
    std::fclose(f);
  }
}

void BM_CRead(benchmark::State &state) {
  std::vector<char> rec(static_cast<size_t>(kRecordSize));
  for (auto _ : state) {
    FILE *f = std::fopen(FileName().c_str(), "rb");
    for (int32 i = 0; i < kRecords; ++i) benchmark::DoNotOptimize(std::fread(rec.data(), 1, rec.size(), f));
    std::fclose(f);
  }
}

BENCHMARK(BM_GenWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CWrite)->Unit(benchmark::kMillisecond);
// The order matters: BM_CRead makes no file of its own and reads the one left by the benchmarks
// before it.
BENCHMARK(BM_GenRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CRead)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal);
  const int result = kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("goal: 10^4 records of 64 bytes written and read at most 2 times fwrite and fread\n");
    r.PrintRatio("generated/C write of 10^4 records", "BM_GenWrite", "BM_CWrite");
    r.PrintRatio("generated/C read of 10^4 records", "BM_GenRead", "BM_CRead");
  });
  // The file is removed only after the last benchmark, since they all share it.
  std::remove(FileName().c_str());
  return result;
}
