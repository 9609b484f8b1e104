// A grabbed 1024 x 1024 frame of 2-byte samples (12 and 16 bits) drawn by
// the utility's video window (each sample's top 8 bits into the display
// buffer, then the bitmap 1:1 into the window), against a plain shift loop
// followed by a 1:1 copy of the same pixels into the window (goal: within
// 2x).
#include <cstdint>
#include <string>
#include <vector>

#include "afxext.h"
#include "mainframe.h"
#include "ratioreporter.h"
#include "vidwin.h"

using namespace kxmfc;

namespace {

// Times two ways of bringing the same samples to a window of the image's own size. The bit depth
// arrives as the benchmark's argument, and Samples makes identical input for both sides from it.
// Windows, bitmap header and buffers are set up before the timed loops, which leaves just the
// drawing inside. The argument also becomes part of the benchmark's name, by which main pairs the
// two results.
constexpr std::uint32_t kSide = 1024;

// Samples of `bits` bits.
std::vector<std::uint16_t> Samples(std::uint32_t bits) {
  std::vector<std::uint16_t> v(std::size_t(kSide) * kSide);
  // Steps of 7 along a row, plus the row number (i >> 10, as a row has 1024 samples), cut to the
  // bit depth. For 12 bits, i = 1024 gives 7169 & 4095 = 3073.
  for (std::size_t i = 0; i < v.size(); ++i)
    v[i] = static_cast<std::uint16_t>((i * 7 + (i >> 10)) & ((1u << bits) - 1));
  return v;
}

void BM_DrawFrame(benchmark::State &state) {
  const auto bits = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint16_t> samples = Samples(bits);
  auto *video = new vyraconfig::CVidWin(nullptr);
  if (!video->Create(RECT{0, 0, int(kSide), int(kSide)}, nullptr) ||
      !video->SetImageFormat(kSide, kSide, 2, bits)) {
    state.SkipWithError("no video window");
    return;
  }
  video->ShowWindow(SW_SHOW);
  for (auto _ : state) video->DrawFrame(samples.data());
  video->DestroyWindow();
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

void BM_ShiftAndCopy(benchmark::State &state) {
  const auto bits = static_cast<std::uint32_t>(state.range(0));
  const std::vector<std::uint16_t> samples = Samples(bits);
  // Keeps the top 8 bits: 4 for 12-bit samples (4095 >> 4 = 255) and 8 for 16-bit ones. The depth
  // must be at least 8.
  const unsigned shift = bits - 8;
  CWnd window;
  if (!window.CreateEx(0, nullptr, "plain", WS_POPUP | WS_VISIBLE, RECT{0, 0, int(kSide), int(kSide)}, nullptr, 0)) {
    state.SkipWithError("no window");
    return;
  }
  // Header and 256 colours of four bytes in one block, as BITMAPINFO lays them out. The vector
  // starts zeroed, so the header fields not set below are 0, which for biCompression means
  // uncompressed.
  std::vector<std::uint8_t> info(sizeof(BITMAPINFOHEADER) + 256 * 4);
  auto *hdr = reinterpret_cast<BITMAPINFOHEADER *>(info.data());
  hdr->biSize = sizeof *hdr;
  hdr->biWidth = kSide;
  // A negative height marks the rows as stored from the top down, matching the order of the
  // samples.
  hdr->biHeight = -static_cast<int>(kSide);
  hdr->biPlanes = 1;
  hdr->biBitCount = 8;
  hdr->biClrUsed = 256;
  auto *table = reinterpret_cast<std::uint32_t *>(info.data() + sizeof *hdr);
  // A grey ramp: entry 128 becomes 0x00808080.
  for (std::uint32_t i = 0; i < 256; ++i) table[i] = i << 16 | i << 8 | i;
  // Bitmap rows are padded to four bytes; 1024 is a multiple of four, so the rows can lie back to
  // back.
  std::vector<std::uint8_t> display(std::size_t(kSide) * kSide);
  {
    // The inner block releases the device context before the window it belongs to is destroyed.
    CClientDC dc(&window);
    for (auto _ : state) {
      const std::uint16_t *in = samples.data();
      for (std::size_t i = 0; i < display.size(); ++i) display[i] = static_cast<std::uint8_t>(in[i] >> shift);
      dc.StretchDIBits(0, 0, kSide, kSide, 0, 0, kSide, kSide, display.data(),
                       reinterpret_cast<const BITMAPINFO *>(info.data()), DIB_RGB_COLORS, SRCCOPY);
      // Makes the compiler treat the display buffer as read, so the shift loop cannot be dropped.
      benchmark::ClobberMemory();
    }
  }
  window.DestroyWindow();
  state.SetItemsProcessed(state.iterations() * kSide * kSide);
}

BENCHMARK(BM_DrawFrame)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ShiftAndCopy)->Arg(12)->Arg(16)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char **argv) {
  kx::bench::RatioReporter reporter;
  return kx::bench::RunWithRatios(argc, argv, reporter, [](const kx::bench::RatioReporter &r) {
    for (const char *bits : {"12", "16"})
      r.PrintRatio(std::string("1024 x 1024 ") + bits + "-bit frame drawn by the video window / shift loop and 1:1 copy (goal 2)",
                   std::string("BM_DrawFrame/") + bits, std::string("BM_ShiftAndCopy/") + bits);
  });
}
