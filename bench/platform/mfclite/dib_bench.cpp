// Drawing a grabbed frame 1:1 into a window, as the video windows do for
// every frame: a 640 x 480 8-bit bitmap with a grey table, and a 1024 x
// 1024 16-bit bit-field bitmap (12 bits shown as grey), through
// CDC::StretchDIBits into the window's surface, against a plain loop doing
// the same per-pixel look-ups into a 32-bit buffer of the same size (goal:
// within 2x).
#include <cstdint>
#include <cstring>
#include <vector>

#include "afxext.h"
#include "ratioreporter.h"

using namespace kxmfc;

namespace {

struct Frame {
  int width, height, bpp;
  // Header and colour entries share one buffer because a BITMAPINFO is read as a header followed
  // directly by its table or masks. There is room for 256 four-byte entries, more than the three
  // masks of the 16-bit case need.
  std::vector<std::uint8_t> info;
  std::vector<std::uint8_t> bits;
  std::vector<std::uint32_t> table;  // what the plain loop looks up

  Frame(int w, int h, int bitCount) : width(w), height(h), bpp(bitCount) {
    BITMAPINFOHEADER hdr{};
    hdr.biSize = sizeof hdr;
    hdr.biWidth = w;
    // A negative height marks the rows as top-down, so the first row in memory is the top one and
    // both contenders walk the pixels in the same order.
    hdr.biHeight = -h;
    hdr.biPlanes = 1;
    hdr.biBitCount = static_cast<WORD>(bitCount);
    hdr.biCompression = bitCount == 16 ? BI_BITFIELDS : BI_RGB;
    hdr.biClrUsed = bitCount == 8 ? 256 : 0;
    info.resize(sizeof hdr + 256 * 4);
    std::memcpy(info.data(), &hdr, sizeof hdr);
    auto *words = reinterpret_cast<std::uint32_t *>(info.data() + sizeof hdr);
    if (bitCount == 8) {
      // Equal red, green and blue make a grey ramp: entry 0x80 becomes 0x808080.
      for (std::uint32_t i = 0; i < 256; ++i) words[i] = i << 16 | i << 8 | i;
      table.assign(words, words + 256);
    } else {
      // With BI_BITFIELDS the three words after the header are the red, green and blue masks.
      // Giving all three the same bits shows one 8-bit field as grey. The table below does the
      // same: 0x0ABC gives 0xAB and so 0xABABAB.
      words[0] = words[1] = words[2] = 0xFF0;
      // One entry for each 16-bit value lets the plain loop index without a range check; the top
      // four bits do not change the result.
      table.resize(65536);
      for (std::uint32_t v = 0; v < 65536; ++v) {
        const std::uint32_t g = (v & 0xFF0) >> 4;
        table[v] = g << 16 | g << 8 | g;
      }
    }
    // No row padding is added, and none is needed: rows of 640 and 2048 bytes are already
    // multiples of the four bytes a DIB row is aligned to.
    bits.resize(std::size_t(w) * std::size_t(h) * std::size_t(bitCount / 8));
    // `i * 7` alone would repeat every 256 bytes; the shifted term moves the pattern on by one
    // every 512 bytes.
    for (std::size_t i = 0; i < bits.size(); ++i) bits[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  }
  const BITMAPINFO *Info() const { return reinterpret_cast<const BITMAPINFO *>(info.data()); }
};

void DrawIntoWindow(benchmark::State &state, const Frame &f) {
  CWnd window;
  if (!window.CreateEx(0, nullptr, "video", WS_POPUP | WS_VISIBLE, RECT{0, 0, f.width, f.height}, nullptr, 0)) {
    state.SkipWithError("no window");
    return;
  }
  {
    // The inner block releases the device context before the window it belongs to is destroyed.
    CClientDC dc(&window);
    for (auto _ : state)
      if (dc.StretchDIBits(0, 0, f.width, f.height, 0, 0, f.width, f.height, f.bits.data(), f.Info(), DIB_RGB_COLORS,
                           SRCCOPY) != f.height)
        state.SkipWithError("not drawn");
  }
  window.DestroyWindow();
  state.SetItemsProcessed(state.iterations() * f.width * f.height);
}

void PlainLoop(benchmark::State &state, const Frame &f) {
  std::vector<std::uint32_t> surface(std::size_t(f.width) * std::size_t(f.height));
  for (auto _ : state) {
    if (f.bpp == 8) {
      for (std::size_t i = 0; i < surface.size(); ++i) surface[i] = f.table[f.bits[i]];
    } else {
      for (std::size_t i = 0; i < surface.size(); ++i) {
        std::uint16_t v;
        std::memcpy(&v, f.bits.data() + 2 * i, 2);
        surface[i] = f.table[v];
      }
    }
    // Exposing the pointer and clobbering memory makes the compiler carry out the stores, although
    // nothing reads `surface` afterwards.
    benchmark::DoNotOptimize(surface.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * f.width * f.height);
}

// The frame is built while the argument is evaluated, before the timed loop starts, and is shared
// by both 8-bit benchmarks.
const Frame &Grey8() {
  static const Frame f(640, 480, 8);
  return f;
}
const Frame &Fields16() {
  static const Frame f(1024, 1024, 16);
  return f;
}

void BM_StretchDIBits8BitGrey(benchmark::State &s) { DrawIntoWindow(s, Grey8()); }
void BM_PlainLoop8BitGrey(benchmark::State &s) { PlainLoop(s, Grey8()); }
void BM_StretchDIBits16BitFields(benchmark::State &s) { DrawIntoWindow(s, Fields16()); }
void BM_PlainLoop16BitFields(benchmark::State &s) { PlainLoop(s, Fields16()); }

BENCHMARK(BM_StretchDIBits8BitGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop8BitGrey)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_StretchDIBits16BitFields)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop16BitFields)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    r.PrintRatio("640 x 480 8-bit grey frame into a window / plain look-up loop (goal 2)", "BM_StretchDIBits8BitGrey",
                 "BM_PlainLoop8BitGrey");
    r.PrintRatio("1024 x 1024 16-bit bit-field frame into a window / plain look-up loop (goal 2)",
                 "BM_StretchDIBits16BitFields", "BM_PlainLoop16BitFields");
  });
}
