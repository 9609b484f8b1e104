// "kxpng.dll": KXImageToPNG writes the pixels as a PNG file of 8-bit RGB.
#include <cstdint>

#include "hostbits.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

// The caller gives the number of colour entries here, and an indexed depth with too few is a bad
// argument. The path is not looked at until WriteWhole, after the encoding.
extern "C" __attribute__((visibility("default"))) std::int32_t KXImageToPNG(
    const char *path, std::int32_t level, std::int32_t width, std::int32_t height, std::int32_t depth,
    const void *pixels, const std::uint32_t *colours, std::int32_t colourCount) {
  std::vector<std::uint8_t> rgb;
  if (!kxexport::HostBitsToRGB(width, height, depth, pixels, colours, colourCount, &rgb))
    return kxexport::kExportBadArgument;
  // Levels outside zlib's 0..9 take the encoder's default.
  stbi_write_png_compression_level = level >= 0 && level <= 9 ? level : 8;
  int length = 0;
  // The stride is width * 3 because the converted rows have no padding.
  unsigned char *png = stbi_write_png_to_mem(rgb.data(), width * 3, width, height, 3, &length);
  if (!png || length <= 0) {
    STBIW_FREE(png);
    return kxexport::kExportNoMemory;
  }
  // The copy lets the encoder's buffer be released before the write, whatever its outcome.
  const std::vector<std::uint8_t> bytes(png, png + length);
  STBIW_FREE(png);
  return kxexport::WriteWhole(path, bytes);
}
