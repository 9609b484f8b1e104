// The start the font and text-record fuzz targets share: memory zones, the
// fake font back end and the font table, once per process.
#pragma once

#include <memory>

#include "failurelog.h"
#include "font.h"
#include "mgfont.h"
#include "mgmemory.h"

inline void StartFontsForFuzzing() {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    InitMemoryZones();
    kxplat::FakeFontScript s;
    s.advances = {{'W', 9}, {'i', 2}};
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(s));
    TXInitFonts();
    return true;
  }();
  (void)started;
}
