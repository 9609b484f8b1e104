// What the picture-file fuzz targets share: the managers started once, a
// 64 x 64 pixmap opened in a document window as the current port, and the
// input written as a file of the run's own whose engine path the reader is
// given.
#pragma once

#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "drawport.h"
#include "failurelog.h"
#include "hostpath.h"
#include "imagefile.h"
#include "imageint.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "../../../fuzztemp.h"
#include "../window/portwindow_fuzz.h"

namespace picturefuzz {

inline void CheckAt(bool ok, const char *target, int line) {
  if (ok) return;
  std::fprintf(stderr, "%s: check at line %d failed\n", target, line);
  abort();
}

constexpr int kSide = 64;

// The port: a pixmap opened inside a shown document window, as the engine
// draws into images.
inline void Start() { portwindow::Start(kSide, KX_MAIN_RSC); }

// The bytes as the file the reader opens; the path is the caller's.
inline Path FileOf(const uint8_t *data, size_t size) {
  const std::string host = std::string(kxfuzz::TempFolder()) + "/input";
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
  std::string text;
  CheckAt(kxplat::HostToEngineText(host, &text) == kxplat::HostPathStatus::ok, "file", __LINE__);
  Path p = nullptr;
  CheckAt(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p) == 0,
          "file", __LINE__);
  return p;
}

inline int32 Used() {
  int32 n = 0;
  for (int32 i = 1; i <= kx::image::TableSize(); ++i) n += kx::image::Peek(i) != nullptr;
  return n;
}

// Draws an image made from the input whole and stretched, then releases it.
inline void DrawAndRelease(ImageID image) {
  const Rect whole{0, 0, kSide, kSide}, small{3, 5, 20, 11};
  IDraw(image, nullptr, &whole, kDColorBlack, kDColorWhite, kDColorBlack, kDColorWhite);
  IDraw(image, nullptr, &small, 0xFF0000, kDColorTransparent, kDColorBlack, kDColorWhite);
  IRelease(image);
}

}  // namespace picturefuzz
