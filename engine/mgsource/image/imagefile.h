// The readers of picture files inside the image manager, for the tests and
// the fuzz targets: each reads a file of outside data by path and gives
// nothing (with debug lines) for anything it cannot take whole.
#pragma once

#include "mgimage.h"
#include "mgpath.h"
#include "winapi.h"

namespace kx::image {

// A BMP file as a packed device-independent bitmap (an AZ handle: the
// bitmap header, its full colour table and the rows): 0, or 16 when the
// file is not a BMP file this reader takes or does not hold what its
// headers say.
MgErr GetBitmap(Path path, UHandle *dib);
// The enhanced metafile of a placeable metafile file or a clipboard file, or 0.
kxplat::HENHMETAFILE GetPlaceableMetaFile(Path path);
kxplat::HENHMETAFILE GetClipMetaFile(Path path);
// The enhanced metafile of a file holding a metafile of the older form, or 0.
kxplat::HENHMETAFILE GetWindowsMetaFile(Path path);

}  // namespace kx::image
