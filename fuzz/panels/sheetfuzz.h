// What the property-sheet fuzz targets share: the input read as a stream of
// bytes (zeros once it runs out) and the sheet library started once on a
// headless window server under the test clock.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "msgbox.h"
#include "vyrapanels.h"
#include "winserver.h"

namespace sheetfuzz {

struct Input {
  const std::uint8_t *data;
  std::size_t size, at = 0;
  std::uint8_t Byte() { return at < size ? data[at++] : 0; }
  void Fill(void *out, std::size_t n) {
    auto *p = static_cast<std::uint8_t *>(out);
    for (std::size_t i = 0; i < n; ++i) p[i] = Byte();
  }
};

inline void Start() {
  static bool started = false;
  if (started) return;
  started = true;
  kxplat::ResetWindowServer();
  kxplat::SetMessageBoxEcho(false);
  kxplat::StartTestClock(1000);
  if (!vyrapanels::AttachVyraPanels()) std::abort();
  vyrapanels::initVyraPanelsDll();
}

}  // namespace sheetfuzz
