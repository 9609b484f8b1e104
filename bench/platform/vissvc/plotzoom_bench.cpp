// The image display service drawing a 640 x 480 frame (8-bit grey and 4-byte
// colour) at zoom 1, 4 and -4 into a 1024 x 768 view, against a plain
// nearest-neighbour loop that writes the same window pixels (a division per
// pixel) and hands them to the window the same way (goal: within 1.5x). The
// time of the slowest case also gives the displayed rate of a 30 fps grab
// (goal: equal to the acquired rate, a frame drawn in under 33 ms).
#include <cstdint>
#include <string>
#include <vector>

#include "afxwin.h"
#include "ratioreporter.h"
#include "vissvc.h"

using namespace kxplat;

namespace {

constexpr std::uint32_t kWidth = 640, kHeight = 480;
constexpr int kViewWidth = 1024, kViewHeight = 768;

const std::vector<std::uint8_t> &Frame(std::uint32_t bytes) {
  static std::vector<std::uint8_t> grey, colour;
  std::vector<std::uint8_t> &v = bytes == 1 ? grey : colour;
  if (v.empty()) {
    v.resize(std::size_t(kWidth) * kHeight * bytes);
    for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<std::uint8_t>(i * 7 + (i >> 9));
  }
  return v;
}

// The view of a case (its frame depth and zoom); `open` is false when
// the window cannot be made (the case is skipped).
struct View {
  kxmfc::CWnd window;
  std::uint32_t bytes;
  std::int32_t zoom;
  bool open;
  explicit View(benchmark::State &state)
      : bytes(static_cast<std::uint32_t>(state.range(0))), zoom(static_cast<std::int32_t>(state.range(1))) {
    open = window.CreateEx(0, nullptr, "view", WS_POPUP | WS_VISIBLE, RECT{0, 0, kViewWidth, kViewHeight}, nullptr, 0);
    if (!open) state.SkipWithError("no window");
  }
  ~View() {
    if (window.m_hWnd) window.DestroyWindow();
  }
};

void BM_Plot(benchmark::State &state) {
  View view(state);
  if (!view.open) return;
  const std::uint32_t bytes = view.bytes;
  const std::int32_t zoom = view.zoom;
  const HDC dc = GetDC(view.window.m_hWnd);
  const std::uint32_t kind = bytes == 1 ? kDisplayGrey8 : kDisplayColour;
  for (auto _ : state)
    Gen_PlotZoomedImage(view.window.m_hWnd, Frame(bytes).data(), zoom, kWidth, kHeight, 0, 0, kind, dc);
  ReleaseDC(view.window.m_hWnd, dc);
}

// The same window pixels, each looked up on its own.
void BM_PlainLoop(benchmark::State &state) {
  View view(state);
  if (!view.open) return;
  const std::uint32_t bytes = view.bytes;
  const std::int32_t zoom = view.zoom;
  const HDC dc = GetDC(view.window.m_hWnd);
  const int up = zoom >= 2 ? zoom : 1, down = zoom <= -2 ? -zoom : 1;
  const int w = std::min<int>(kViewWidth, up > 1 ? int(kWidth) * up : int(kWidth) / down);
  const int h = std::min<int>(kViewHeight, up > 1 ? int(kHeight) * up : int(kHeight) / down);
  std::vector<std::uint32_t> out(std::size_t(w) * std::size_t(h));
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = w;
  info.bmiHeader.biHeight = -h;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  const std::uint8_t *in = Frame(bytes).data();
  for (auto _ : state) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const std::size_t at = std::size_t(y * down / up) * kWidth + std::size_t(x * down / up);
        std::uint32_t v;
        if (bytes == 1) v = in[at] * 0x010101u;
        else v = std::uint32_t(in[4 * at]) | std::uint32_t(in[4 * at + 1]) << 8 | std::uint32_t(in[4 * at + 2]) << 16;
        out[std::size_t(y) * std::size_t(w) + std::size_t(x)] = v;
      }
    SetDIBitsToDevice(dc, 0, 0, DWORD(w), DWORD(h), 0, 0, 0, UINT(h), out.data(), &info, DIB_RGB_COLORS);
    benchmark::ClobberMemory();
  }
  ReleaseDC(view.window.m_hWnd, dc);
}

void Cases(benchmark::internal::Benchmark *b) {
  for (int bytes : {1, 4})
    for (int zoom : {1, 4, -4}) b->Args({bytes, zoom});
}
BENCHMARK(BM_Plot)->Apply(Cases)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PlainLoop)->Apply(Cases)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    std::printf("ratio 640 x 480 frame into a 1024 x 768 view / plain nearest-neighbour loop (goal 1.5):\n");
    double slowest = 0;
    for (int bytes : {1, 4})
      for (int zoom : {1, 4, -4}) {
        const std::string args = "/" + std::to_string(bytes) + "/" + std::to_string(zoom);
        r.PrintRow(28, std::to_string(bytes * 8) + " bits, zoom " + std::to_string(zoom), "BM_Plot" + args,
                   "BM_PlainLoop" + args);
        if (const double *t = r.Time("BM_Plot" + args)) slowest = std::max(slowest, *t);
      }
    // Milliseconds per frame at the slowest: the displayed rate of a 30 fps
    // grab is the acquired one while a frame draws in under 1000 / 30 ms.
    if (slowest > 0) {
      const double displayed = std::min(30.0, 1000.0 / slowest);
      std::printf("ratio displayed / acquired rate of a 30 fps grab (goal 1): %.2f\n", displayed / 30.0);
    }
  });
}
