// The built-in control looks: a full redraw of a panel holding all 375
// procedural images at 32 x 32 and at 128 x 128, on a 32-bit port and on an
// 8-bit port (where shading dithers), against playing back the same drawing
// calls from a recorded picture. Goal: the redraw within 1.5 times the
// playback on 32 bits; the 8-bit figures are reported.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <vector>

#include "drawport.h"
#include "headlesswindows.h"
#include "failurelog.h"
#include "imageint.h"
#include "kxpicc.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "windrec.h"
#include "wport.h"
#include "picture.h"
#include "ratioreporter.h"

namespace {

constexpr int32 kCols = 25, kRows = (kFPImageCount + kCols - 1) / kCols;
constexpr DColor kFore = 0x303030, kBack = 0x66AAFF;

struct Canvas {
  ImageID image = 0;
  int32 depth = 0;
  Rect frame{};
};

Wind gWindow = nullptr;

void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  kx::SetContinueAfterFailure(true);
  InitMemoryZones();
  InitThreads();
  InitOccurrences();
  if (!kx::bench::StartHeadlessWindows()) std::fprintf(stderr, "the window layer did not start\n");
  kx::draw::gManagerChecks = false;
  IInitImageMgr(1200);
  const Rect bounds{0, 0, 100, 100};
  gWindow = WCreate(kWDocFrame, reinterpret_cast<ConstPStr>("\x05" "looks"), WNullEventProc, &bounds, 0, true, 0);
}

// The port: a pixmap of the panel's size and the depth, belonging to a
// window as the panel's off-screen drawing does; open while a benchmark
// runs.
class Port {
 public:
  Port(int32 size, int32 depth) {
    Start();
    static std::map<std::pair<int32, int32>, Canvas> canvases;
    c_ = &canvases[{size, depth}];
    if (!c_->image) {
      c_->depth = depth;
      c_->frame = Rect{0, 0, static_cast<int16>(kRows * size), static_cast<int16>(kCols * size)};
      ICreatePixmap(gWindow, &c_->frame, depth, &c_->image);
    }
    kx::ClearRaisedFailures();
    WSetup(gWindow, &window_);
    IOpen(c_->image, &save_);
  }
  ~Port() {
    IClose(c_->image, &save_);
    WRestore(window_);
  }
  const Canvas &canvas() const { return *c_; }

 private:
  Canvas *c_;
  IPortSave save_{};
  Wind window_ = nullptr;
};

// A failure raised while drawing would make the figures meaningless.
void Check(benchmark::State &state) {
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) {
      state.SkipWithError(f.text.c_str());
      return;
    }
}

Rect Cell(int32 i, int32 size) {
  const int32 x = (i % kCols) * size, y = (i / kCols) * size;
  return Rect{static_cast<int16>(y + 2), static_cast<int16>(x + 2), static_cast<int16>(y + size - 2),
              static_cast<int16>(x + size - 2)};
}

// The panel's images, made as start-up makes them; the lines placed in
// their cells.
std::vector<ImageID> &Images(int32 size) {
  static std::map<int32, std::vector<ImageID>> all;
  Start();
  std::vector<ImageID> &v = all[size];
  if (v.empty()) {
    for (int32 i = 0; i < kFPImageCount; ++i) {
      ImageID id = 0;
      INewProcImage(FPImageTable()[i].proc, FPImageTable()[i].param, &id);
      Rect r = Cell(i, size);
      PiccMsgBlock b{};
      b.rect = &r;
      IProcMessage(id, kPiccInit, &b);
      v.push_back(id);
    }
  }
  return v;
}

void Redraw(benchmark::State &state) {
  const int32 size = static_cast<int32>(state.range(0)), depth = static_cast<int32>(state.range(1));
  Port port(size, depth);
  std::vector<ImageID> &images = Images(size);
  for (auto _ : state)
    for (int32 i = 0; i < kFPImageCount; ++i) {
      const Rect r = Cell(i, size);
      IDraw(images[i], nullptr, &r, kFore, kBack, kDColorBlack, kDColorWhite);
    }
  state.SetItemsProcessed(state.iterations() * kFPImageCount);
  Check(state);
}
BENCHMARK(Redraw)->Args({32, 32})->Args({128, 32})->Args({32, 8})->Args({128, 8})->Unit(benchmark::kMillisecond);

// The same drawing calls recorded once (the procedures draw into the
// recording, so that their strokes are recorded rather than the images)
// and played back.
void Playback(benchmark::State &state) {
  const int32 size = static_cast<int32>(state.range(0)), depth = static_cast<int32>(state.range(1));
  std::vector<ImageID> &images = Images(size);
  Port port(size, depth);
  const Canvas &c = port.canvas();
  static std::map<std::pair<int32, int32>, ImageID> picts;
  ImageID &pict = picts[{size, depth}];
  if (!pict) {
    kx::draw::KXPicture p;
    kx::draw::PictNew(c.frame, depth, &p);
    kx::draw::PictOpen(&p);
    for (int32 i = 0; i < kFPImageCount; ++i) {
      Rect r = Cell(i, size);
      PiccMsgBlock b{};
      b.rect = &r, b.fore = kFore, b.back = kBack;
      IProcMessage(images[i], kPiccDraw, &b);
    }
    kx::draw::PictClose(&p);
    ICreatePict(nullptr, &c.frame, depth, p.stream, kImageStreamIsAZ, &pict);
    if (UHandle tt = p.toolTable) AZDisposeHandle(tt);
    reinterpret_cast<kx::draw::ImageFrameRec *>(*reinterpret_cast<UHandle>(static_cast<intptr_t>(IGetImageField(pict, 2))))
        ->tools = p.frame.tools;
  }
  for (auto _ : state) IDraw(pict, nullptr, &c.frame, kFore, kBack, kDColorBlack, kDColorWhite);
  state.SetItemsProcessed(state.iterations() * kFPImageCount);
  Check(state);
}
BENCHMARK(Playback)->Args({32, 32})->Args({128, 32})->Args({32, 8})->Args({128, 8})->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunInterleavedWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    for (const char *args : {"32/32", "128/32", "32/8", "128/8"}) {
      char what[160], a[40], b[40];
      std::snprintf(what, sizeof what, "redraw of 375 images / playback of the recorded calls (size/depth %s)%s", args,
                    args[std::strlen(args) - 1] == '2' ? " (goal <= 1.5)" : " (reported)");
      std::snprintf(a, sizeof a, "Redraw/%s", args);
      std::snprintf(b, sizeof b, "Playback/%s", args);
      r.PrintRatio(what, a, b);
    }
  });
}
