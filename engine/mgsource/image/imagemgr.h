// The image manager joined to the window layer: its start and stop run with
// the managers (IInitImageMgr with 350 entries, ICloseImageMgr).
#pragma once

#include <cstdint>

namespace kx::image {

void IInstallImageManager();

// Printer page ports draw images like the screen (the print-as-bitmap
// preference).
void SetPrintAsBitmap(bool on);
// How many metafile renderings the cache holds.
int32_t MetafileCacheUsed();

}  // namespace kx::image

#include "mgimage.h"

// Renders an image in a rectangle into a 1-bit coverage mask and answers
// whether it covers every pixel: pixmaps always do, fully transparent
// colours never; the background colour stands in for a transparent
// background. The mask (a DS handle the caller frees) is returned for
// comparison when asked for. Without a current window nothing can be
// rendered: mgArgErr, not covered.
MgErr IImageCoverage(ImageID image, const Rect *r, Bool32 foreTransparent, Bool32 backTransparent,
                     DColor background, UHandle *mask, Bool32 *covers);
