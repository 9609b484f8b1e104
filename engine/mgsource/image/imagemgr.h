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
