// The pixels the engine hands the export libraries: its host-bits layout
// (rows top first; 1, 4 and 8 bits packed most significant first in rows
// padded to 2 bytes, as indexes into the colour entries given; 16 bits one
// big-endian 5-5-5 word; 24 bits red, green, blue; 32 bits a zero byte then
// red, green, blue), turned into rows of red, green, blue bytes.
#pragma once

#include <cstdint>
#include <vector>

namespace kxexport {

// False for a depth, size or colour count the layout does not have.
bool HostBitsToRGB(std::int32_t width, std::int32_t height, std::int32_t depth, const void *pixels,
                   const std::uint32_t *colours, std::int32_t colourCount, std::vector<std::uint8_t> *rgb);

// Results of the libraries' functions.
enum : std::int32_t { kExportOk = 0, kExportBadArgument = 1, kExportNoMemory = 2, kExportWriteFailed = 6 };

// Writes the bytes as the whole new contents of the file at the host path.
std::int32_t WriteWhole(const char *path, const std::vector<std::uint8_t> &bytes);

}  // namespace kxexport
