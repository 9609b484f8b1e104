// Saving and loading again a VI whose panel holds 2,000 decorations that
// share 100 images, against adding the same 100 images to a resource file
// and reading them back with the resource manager, in one run. Prints the
// ratio of the fastest of five rounds each (goal within 2 times) and the
// ratio of 2,000 decorations to 500 (a table without quadratic look-ups
// stays near 4).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "enginepath.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxclassmethods.h"
#include "kximageref.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "ratioreporter.h"
#include "vibuilder.h"

namespace {

namespace fs = std::filesystem;
constexpr int32 kImages = 100;

[[noreturn]] void Fail(int line) {
  std::fprintf(stderr, "imageref_bench: a step failed at line %d\n", line);
  std::abort();
}

Path EnginePath(const std::string &host) {
  Path p = nullptr;
  kxsupport::EnginePathOf(host, &p);
  return p;
}

struct Setup {
  fs::path dir;
  std::vector<ImageID> images;
  Setup() {
    InitMemoryZones();
    InitThreads();
    InitOccurrences();
    InitFileManager();
    InitResourceManager();
    TMInit();
    InitLinker();
    TXInitFonts();
    IInitImageMgr(4000);
    LoadNeighbourHooks().massCompileRunning = [] { return Bool32(1); };
    InstallClassMethods();
    dir = fs::temp_directory_path() / ("imageref_bench_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    for (int32 i = 0; i < kImages; ++i) {
      UHandle bits = AZNewHandle(128);
      for (int32 b = 0; b < 128; ++b) (*bits)[b] = uInt8(b * 13 + i);
      ImageID one = 0, family = 0;
      if (INewIconImage(kIconImage, bits, &one) || INewIconFamily(&family) || ISetIconFamily(family, one, 0, 0))
        Fail(__LINE__);
      images.push_back(family);
    }
  }
  ~Setup() { fs::remove_all(dir); }
};

Setup &S() {
  static Setup s;
  return s;
}

// A VI on disk whose panel holds n decorations showing the images in turn.
struct DecoratedVI {
  std::string host;
  Path path = nullptr;
  InstrHandle vi = nullptr;
  explicit DecoratedVI(int32 n) {
    host = (S().dir / ("d" + std::to_string(n) + ".vi")).string();
    path = EnginePath(host);
    vibuild::VIBuilder b("d" + std::to_string(n) + ".vi");
    const vibuild::Bytes ds = {0x16, 0, 0x50, 0, 3, 0, 8, 0, 0x60, 0, 0x10, 2, 0, 0, 4, 0, 3, 0x20, 4, 0, 3, 0};
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).Panel().Diagram().Types().Code(vibuild::QuietCode()).DataSpace(ds);
    if (b.Write(path) != 0) Fail(__LINE__);
    // The VI's icon, which a loader with images reads.
    ResFileRefNum rf = 0;
    if (ROpenFile(path, openReadWrite, &rf, nullptr, nullptr) || IAdd(S().images[0], rf, nullptr, 0)) Fail(__LINE__);
    RCloseFile(rf);
    Load();
    OHeap heap = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap);
    const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
    int32 z = kx::OHeapWord(heap, fp + kClusterZPlaneList);
    if (!z) {
      z = NewOHeapObj(heap, 4, kClassList);
      kx::OHeapWord(heap, z) = 0;
    }
    for (int32 i = 0; i < n; ++i) {
      const int32 size = ObjClassRecByIndex(kClassCosmetic)->instanceSize;
      const int32 c = NewOHeapObj(heap, size, kClassCosmetic);
      std::memset(*heap + c, 0, size_t(size));
      kx::PartHdr(heap, c)->owner = fp;
      kx::PartHdr(heap, c)->bounds = Rect{int16(i % 50), int16(i / 50), int16(i % 50 + 32), int16(i / 50 + 32)};
      int32 field = S().images[size_t(i % kImages)];
      if (i < kImages ? RegisterImageRef(&field, -1) : AddImageRef(&(field = 0x10000 | field))) Fail(__LINE__);
      kx::OHeapWord(heap, c + kCosmImage) = field;
      if (ObjListInsert(heap, &z, c, ObjListCount(heap, z))) Fail(__LINE__);
    }
    kx::OHeapWord(heap, fp + kClusterZPlaneList) = z;
  }
  // Each load takes a path of its own: the loaded VI keeps the one it was
  // given.
  void Load() {
    path = EnginePath(host);
    ResFileRefNum rf = 0;
    if (MgErr err = ROpenFile(path, openReadOnly, &rf, nullptr, nullptr)) {
      Fail(__LINE__);
    }
    if (const int32 status = LoadInstrument(path, 0, nullptr, rf, &vi, 0); status != 2) {
      std::fprintf(stderr, "load status %ld, error %ld\n", long(status), long(gKXLoadErrorCode));
      Fail(__LINE__);
    }
  }
  // Saved over its file, let go and loaded again.
  void Cycle() {
    if (SaveInstrument(vi, kSaveDiagram | kSaveQuiet, nullptr) != 0) Fail(__LINE__);
    DisposeVI(vi, 1);
    Load();
  }
};

DecoratedVI &VI(int32 n) {
  static DecoratedVI small(500), large(2000);
  return n == 500 ? small : large;
}

void BM_SaveAndLoad2000(benchmark::State &state) {
  for (auto _ : state) VI(2000).Cycle();
}
void BM_SaveAndLoad500(benchmark::State &state) {
  for (auto _ : state) VI(500).Cycle();
}

// The images alone: added to a new resource file and read back.
void BM_RAddRGet(benchmark::State &state) {
  const std::string host = (S().dir / "plain.rsc").string();
  Path p = EnginePath(host);
  for (auto _ : state) {
    fs::remove(host);
    ResFileRefNum rf = 0;
    if (RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666) ||
        ROpenFile(p, openReadWrite, &rf, nullptr, nullptr))
      Fail(__LINE__);
    for (int32 i = 0; i < kImages; ++i)
      if (IAdd(S().images[size_t(i)], rf, nullptr, i + 1)) Fail(__LINE__);
    RCloseFile(rf);
    if (ROpenFile(p, openReadOnly, &rf, nullptr, nullptr)) Fail(__LINE__);
    for (int32 i = 0; i < kImages; ++i) {
      ImageID back = 0;
      if (IGet(rf, kIconGroupImage, i + 1, &back, 1) || !back) Fail(__LINE__);
      IRelease(back);
    }
    RCloseFile(rf);
  }
  FDisposePath(p);
}

}  // namespace

int main(int argc, char **argv) {
  S();
  // The images went through the file: after a save and load, each image of
  // the VI is one shared entry counted once per decoration showing it.
  VI(500).Cycle();
  VI(2000).Cycle();
  OHeap heap = reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*VI(2000).vi)->fpHeap);
  const int32 fp = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord);
  const int32 first = ObjListEntry(heap, kx::OHeapWord(heap, fp + kClusterZPlaneList), 0);
  const int32 field = first ? kx::OHeapWord(heap, first + kCosmImage) : 0;
  if (field >> 16 != 1 || ImageRefCount(field & 0xFFFF) != 20) {
    std::fprintf(stderr, "entries %ld, first %ld field %lx count %ld\n", long(ImageRefEntries()), long(first),
                 long(field), long(ImageRefCount(field & 0xFFFF)));
    Fail(__LINE__);
  }
  for (int round = 0; round < 5; ++round) {
    benchmark::RegisterBenchmark("BM_SaveAndLoad2000", BM_SaveAndLoad2000)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_SaveAndLoad500", BM_SaveAndLoad500)->Iterations(1)->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("BM_RAddRGet", BM_RAddRGet)->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  kx::bench::RatioReporter reporter(kx::bench::RatioReporter::Clock::kReal, kx::bench::RatioReporter::Keep::kFastest);
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("save and load of 2,000 decorations sharing 100 images / RAdd and RGet of the images (goal 2)",
                 "BM_SaveAndLoad2000", "BM_RAddRGet");
    r.PrintRatio("2,000 decorations / 500 (linear near 4)", "BM_SaveAndLoad2000", "BM_SaveAndLoad500");
  });
}
