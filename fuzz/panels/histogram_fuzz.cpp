// The histogram window's image record from arbitrary bytes: a colour flag,
// bytes and bits per pixel, then the pixels, whose count is the record's
// size, copied into a buffer of exactly that size (so that a read past it
// faults under the address sanitizer). The counting alone and the window's
// WM_USER+11 both take it: nothing is read past the pixels, no more pixels
// are counted than every second one, a grey image fills only the first
// channel, and the window answers 0 for pixels and -1 for none.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "msgbox.h"
#include "vyradialogs.h"
#include "vyrapanels.h"
#include "winserver.h"

namespace {

using namespace vyrapanels;

kxplat::HWND Window() {
  static kxplat::HWND window = [] {
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    kxplat::StartTestClock(1000);
    if (!AttachVyraPanels()) std::abort();
    initVyraPanelsDll();
    auto *holder = new CVyraDialogs(kUtilityHistogram);  // lives as long as the process
    if (!holder->m_pDialog) std::abort();
    return holder->m_pDialog->m_hWnd;
  }();
  return window;
}

std::uint32_t Word(const std::uint8_t *p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size < 9) return 0;
  const kxplat::HWND window = Window();
  HistogramImage record{};
  record.colour = data[0];
  record.bytesPerPixel = Word(data + 1) % 9;  // 0 to 8 bytes
  record.bitsPerPixel = Word(data + 5) % 40;
  const std::size_t count = size - 9;
  std::unique_ptr<std::uint8_t[]> pixels(count ? new std::uint8_t[count] : nullptr);
  if (count) std::memcpy(pixels.get(), data + 9, count);
  record.size = static_cast<std::uint32_t>(count);
  record.pixels = pixels.get();

  HistogramBins bins;
  CountHistogram(record, bins);
  const std::uint32_t perPixel = record.bytesPerPixel ? record.bytesPerPixel : 1;
  const std::uint64_t most = (count / perPixel + 1) / 2;
  for (int c = 0; c < 3; ++c) {
    std::uint64_t sum = 0;
    for (int i = 0; i < kHistogramBins; ++i) sum += bins[c][i];
    if (sum > most) std::abort();
    if (c > 0 && sum && !IsColourImage(record)) std::abort();
  }
  const kxplat::LRESULT r = kxplat::SendMessageA(window, WM_HISTOGRAM, kHistogramImage,
                                                 static_cast<kxplat::LPARAM>(reinterpret_cast<std::uintptr_t>(&record)));
  if (r != (count ? 0 : -1)) std::abort();
  return 0;
}
