// Bitmap resources carried in a library file, read as data: the library
// is never loaded, so none of its code (start-up code included) runs.
//
// A library carries its bitmaps in an ELF section named ".kxbitmaps": a
// run of records {uint32 id, uint32 size, then size bytes of a packed
// device-independent bitmap (header, colour table, rows)}, little-endian,
// each record padded to a multiple of 4 bytes. A file that is not a 32-bit
// little-endian ELF object, or whose section table does not lie inside it,
// is not a library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxplat {

enum class LibraryResourceStatus { ok, fileNotFound, notALibrary, notFound };

// The bitmap `id` of the library file: at a host path, or by bare name in
// the folders a library of that name is loaded from.
LibraryResourceStatus ModuleBitmapResource(const std::string &hostPathOrName, std::int32_t id,
                                           std::vector<std::uint8_t> *dib);
// The same over the bytes of a library file.
LibraryResourceStatus BitmapResourceOf(const std::uint8_t *file, std::size_t size, std::int32_t id,
                                       std::vector<std::uint8_t> *dib);

}  // namespace kxplat
