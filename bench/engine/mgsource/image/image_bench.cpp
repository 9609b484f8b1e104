// Images. Redrawing N distinct icon families (N = 60, 100, 200), 10 frames
// each: the time per icon must not jump once the families outgrow the
// icon bitmap cache (ratio of N = 100 to N = 60, per icon), against
// copying ready-made bitmaps through their masks. IGetHostBits and
// IPutHostBits of 1024 x 768 between 32 and 8 bits against a plain
// per-pixel loop (GetPixel/SetPixelV and the colour conversion). Playing a
// picture of 10,000 records with 200 pens scaled x2 against making the same
// drawing calls directly.
#include <benchmark/benchmark.h>

#include <vector>

#include "drawport.h"
#include "imageint.h"
#include "mgdraw.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgthread.h"
#include "ratioreporter.h"

using namespace kx::image;

namespace {

// The 8-bit benchmarks size their buffers as kWidth * kHeight and step rows by kWidth, one byte
// per pixel without padding, so 1024 x 768 needs 786,432 bytes.
constexpr int kWidth = 1024, kHeight = 768;
ImageID gCanvas = 0;

// The port: a 32-bit pixmap of 1024 x 768 in a memory device context.
void Start() {
  // Benchmarks can be run in any selection, so each one calls Start itself and this flag lets only
  // the first call do the work.
  static bool started = false;
  if (started) return;
  started = true;
  InitMemoryZones();
  InitThreads();
  kx::draw::DInitDrawMgr();
  // The drawing checks of the developer build are off, as users run it.
  kx::draw::gManagerChecks = false;
  IInitImageMgr(350);
  // A Rect lists top, left, bottom, right, so the height comes before the width.
  const Rect r{0, 0, kHeight, kWidth};
  ICreatePixmap(nullptr, &r, 32, &gCanvas);
  // A new memory device context holds only a 1 x 1 monochrome bitmap; the canvas bitmap must be
  // selected into it before drawing reaches the pixmap.
  const kxplat::HDC dc = kxplat::CreateCompatibleDC(0);
  kxplat::SelectObject(dc, static_cast<kxplat::HBITMAP>(IGetImageField(gCanvas, 2)));
  // The engine calls draw through gPort, and the plain loops use gPort.dc directly, so both sides
  // of each ratio work on the same pixels.
  gPort.window = nullptr;
  gPort.image = gCanvas;
  gPort.dc = dc;
  gPort.depth = 32;
  gPort.clipRect = r;
  gPort.procs = &gHostProcs;
  gHostProcs.open(gCanvas);
}

// Makes a 32-row icon of the given kind whose bytes depend on the seed. At i = 0 the byte is seed
// * 17 modulo 256, and because 17 is odd it differs for all seeds from 0 to 255, so the 200
// families get distinct images.
ImageID Icon(int32 kind, int seed) {
  const int32 rb = IconRowBytes(kind);
  UHandle h = AZNewHClr(rb * 32);
  for (int32 i = 0; i < rb * 32; ++i) (*h)[i] = static_cast<uInt8>((i * 31 + seed * 17) ^ (i >> 3));
  ImageID id = 0;
  INewIconImage(kind, h, &id);
  return id;
}

// Returns a shared list that grows to at least n families and never shrinks. Redraw/100 after
// Redraw/60 adds only 40, and a smaller n may get a longer list back, so callers must index below
// n rather than use size().
std::vector<ImageID> &Families(size_t n) {
  static std::vector<ImageID> all;
  Start();
  while (all.size() < n) {
    ImageID fam = 0;
    INewIconFamily(&fam);
    const int seed = static_cast<int>(all.size());
    ISetIconFamily(fam, Icon(kIconImage, seed), Icon(kIcon4Image, seed), Icon(kIcon8Image, seed));
    all.push_back(fam);
  }
  return all;
}

void Redraw(benchmark::State &state) {
  const size_t n = static_cast<size_t>(state.range(0));
  std::vector<ImageID> &fams = Families(n);
  for (auto _ : state) {
    // Each frame visits the families in the same order, which is the hard case for a cache smaller
    // than n: if it discards the least recently used entry, every icon is gone again before its
    // next turn.
    for (int frame = 0; frame < 10; ++frame)
      for (size_t i = 0; i < n; ++i) {
        // Thirty icons to a row, 34 pixels apart. Icon 199 is in column 19 of row 6, at x = 646, y
        // = 204; the last column ends at 986 + 32 = 1018, so no icon leaves the canvas.
        const int16 x = static_cast<int16>((i % 30) * 34), y = static_cast<int16>((i / 30) * 34);
        const Rect at{y, x, static_cast<int16>(y + 32), static_cast<int16>(x + 32)};
        IDraw(fams[i], nullptr, &at, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
      }
  }
  state.SetItemsProcessed(state.iterations() * 10 * static_cast<int64_t>(n));
}
BENCHMARK(Redraw)->Arg(60)->Arg(100)->Arg(200)->Unit(benchmark::kMillisecond);

// The same icons as ready-made bitmaps copied through their masks.
void PlainMaskBlt(benchmark::State &state) {
  Start();
  // Must equal the count of Redraw/100, since main divides the two times without scaling.
  const size_t n = 100;
  std::vector<kxplat::HBITMAP> images, masks;
  for (size_t i = 0; i < n; ++i) {
    images.push_back(kxplat::CreateCompatibleBitmap(gPort.dc, 32, 32));
    // One bit per pixel makes 4 bytes a row for 32 rows; 0xF0 sets the left four pixels of each
    // eight. CreateBitmap copies the bits, so m may go out of scope.
    std::vector<uInt8> m(4 * 32, 0xF0);
    masks.push_back(kxplat::CreateBitmap(32, 32, 1, 1, m.data()));
  }
  const kxplat::HDC mem = kxplat::CreateCompatibleDC(gPort.dc);
  for (auto _ : state) {
    for (int frame = 0; frame < 10; ++frame)
      for (size_t i = 0; i < n; ++i) {
        const kxplat::HGDIOBJ old = kxplat::SelectObject(mem, images[i]);
        // The first raster operation applies where the mask bit is 1 and SRCCOPY where it is 0, so
        // half of the pixels are copied.
        kxplat::MaskBlt(gPort.dc, (i % 30) * 34, (i / 30) * 34, 32, 32, mem, 0, 0, masks[i], 0, 0,
                        kxplat::MAKEROP4(0x00AA0029, kxplat::SRCCOPY));
        // Putting the old bitmap back leaves no image selected when the loop ends; a bitmap still
        // selected into a device context cannot be deleted.
        kxplat::SelectObject(mem, old);
      }
  }
  state.SetItemsProcessed(state.iterations() * 10 * static_cast<int64_t>(n));
  kxplat::DeleteDC(mem);
  for (size_t i = 0; i < n; ++i) kxplat::DeleteObject(images[i]), kxplat::DeleteObject(masks[i]);
}
BENCHMARK(PlainMaskBlt)->Unit(benchmark::kMillisecond);

// --- Host bits ------------------------------------------------------------------

void GetHostBits8(benchmark::State &state) {
  Start();
  std::vector<uInt8> buf(kWidth * kHeight);
  for (auto _ : state) {
    // These go in by address, so they are set anew for each pass and nothing written by one call
    // feeds the next.
    int32 d = 8, rb = 0, size = 0;
    Rect all{};
    IGetHostBits(gCanvas, 0, &d, &all, &rb, &size, buf.data(), nullptr);
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(GetHostBits8)->Unit(benchmark::kMillisecond);

void PlainGetPixel8(benchmark::State &state) {
  Start();
  std::vector<uInt8> buf(kWidth * kHeight);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const kxplat::COLORREF c = kxplat::GetPixel(gPort.dc, x, y);
        // COLORREF keeps red in the low byte and DColor keeps it in the third, so red and blue
        // change places: 0x332211 becomes 0x112233.
        const DColor d = static_cast<DColor>((c & 0xFF) << 16 | (c & 0xFF00) | ((c >> 16) & 0xFF));
        buf[y * kWidth + x] = static_cast<uInt8>(DColorToMIndex(d, 8));
      }
    benchmark::DoNotOptimize(buf.data());
  }
}
BENCHMARK(PlainGetPixel8)->Unit(benchmark::kMillisecond);

void PutHostBits8(benchmark::State &state) {
  Start();
  std::vector<uInt8> buf(kWidth * kHeight);
  // Since 7 is odd, the bytes run through all 256 values before repeating, so every colour index
  // gets converted. PlainSetPixel8 uses the same pattern.
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uInt8>(i * 7);
  const Rect all{0, 0, kHeight, kWidth};
  for (auto _ : state) IPutHostBits(gCanvas, 0, 8, &all, kWidth, buf.data(), 0);
}
BENCHMARK(PutHostBits8)->Unit(benchmark::kMillisecond);

void PlainSetPixel8(benchmark::State &state) {
  Start();
  std::vector<uInt8> buf(kWidth * kHeight);
  for (size_t i = 0; i < buf.size(); ++i) buf[i] = static_cast<uInt8>(i * 7);
  for (auto _ : state) {
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        const DColor c = MIndexToDColor(buf[y * kWidth + x], 8);
        // SetPixelV does not return the colour it set, which spares the loop the extra work of
        // SetPixel.
        kxplat::SetPixelV(gPort.dc, x, y, kxplat::RGB((c >> 16) & 0xFF, (c >> 8) & 0xFF, c & 0xFF));
      }
  }
}
BENCHMARK(PlainSetPixel8)->Unit(benchmark::kMillisecond);

// --- Pictures -------------------------------------------------------------------

// The drawing calls of the picture: 200 pens, 10,000 records in all.
void DrawCalls(const std::vector<int32> &pens) {
  // Five calls a turn for 2,000 turns give the 10,000 that PlayPicture and DirectCalls report as
  // items.
  for (int i = 0; i < 2000; ++i) {
    DSelectPen(pens[i % pens.size()], kDColorBlack, kDColorWhite);
    // Both stay below 300, so the shapes reach at most x = 324 and y = 314, inside the 330 x 330
    // picture frame. Turn 10 starts at x = 70, y = 230.
    const int16 x = static_cast<int16>((i * 37) % 300), y = static_cast<int16>((i * 53) % 300);
    DMoveTo(x, y);
    DLineTo(x + 20, y + 10);
    const Rect r{y, x, static_cast<int16>(y + 15), static_cast<int16>(x + 25)};
    DFrameRect(&r);
    DPaintOval(&r);
  }
}

// The pens are made on the first call and shared by the recording and the direct calls. Start must
// have run before.
std::vector<int32> &Pens() {
  static std::vector<int32> pens;
  if (pens.empty()) {
    for (int i = 0; i < 200; ++i) {
      PenState s{};
      // The largest product, for i = 199, still fits in 24 bits, so all 200 colours differ.
      s.fore = static_cast<DColor>(i * 0x010305);
      s.back = kDColorWhite;
      s.width = static_cast<int16>(1 + i % 3);
      s.mode = kPenCopy;
      std::fill(s.pattern, s.pattern + 8, 0xFF);
      pens.push_back(DNewPen(-1, kPenAllFields, &s));
    }
  }
  return pens;
}

void PlayPicture(benchmark::State &state) {
  Start();
  static ImageID pict = 0;
  // The library may call this function several times to settle the iteration count; the picture is
  // recorded only once, outside the timed loop.
  if (!pict) {
    const Rect frame{0, 0, 330, 330};
    kx::draw::KXPicture p;
    kx::draw::PictNew(frame, 32, &p);
    kx::draw::PictOpen(&p);
    DrawCalls(Pens());
    kx::draw::PictClose(&p);
    ICreatePict(nullptr, &frame, 32, p.stream, kImageStreamIsAZ, &pict);
    // The tool table is not passed to ICreatePict, so it is released here if there is one.
    if (UHandle tt = p.toolTable) AZDisposeHandle(tt);
    // The tool count as recorded.
    reinterpret_cast<kx::draw::ImageFrameRec *>(*reinterpret_cast<UHandle>(static_cast<intptr_t>(IGetImageField(pict, 2))))
        ->tools = p.frame.tools;
  }
  // Twice the 330 x 330 frame in each direction, which makes the playback scale by 2 and still
  // fits the canvas height of 768.
  const Rect twice{0, 0, 660, 660};
  for (auto _ : state) IDraw(pict, nullptr, &twice, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(PlayPicture)->Unit(benchmark::kMillisecond);

void DirectCalls(benchmark::State &state) {
  Start();
  const Rect all{0, 0, kHeight, kWidth};
  gPort.clipRect = all;
  for (auto _ : state) DrawCalls(Pens());
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(DirectCalls)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    double a, b;
    // Both runs draw 10 frames per iteration, so the ratio of their times is also the per-frame
    // ratio. At equal cost per icon a is 1.67 and a * 60 / 100 is 1.00; a clearly higher figure
    // shows the jump. Without a ratio the line is left out and a is not read.
    if (r.Ratio("Redraw/100", "Redraw/60", &a)) {
      std::printf("ratio per-frame time N=100 / N=60: %.2f (per icon: %.2f)\n", a, a * 60.0 / 100.0);
    }
    if (r.Ratio("Redraw/200", "Redraw/60", &b)) std::printf("ratio per icon N=200 / N=60: %.2f\n", b * 60.0 / 200.0);
    r.PrintRatio("family redraw (N=100) / plain MaskBlt of ready bitmaps (100)", "Redraw/100", "PlainMaskBlt");
    r.PrintRatio("IGetHostBits 32->8 / per-pixel GetPixel loop", "GetHostBits8", "PlainGetPixel8");
    r.PrintRatio("IPutHostBits 8->32 / per-pixel SetPixelV loop", "PutHostBits8", "PlainSetPixel8");
    r.PrintRatio("10,000-record picture with 200 pens played x2 / the same calls made directly", "PlayPicture",
                 "DirectCalls");
  });
}
