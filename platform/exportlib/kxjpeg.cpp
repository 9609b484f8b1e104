// "kxjpeg.dll": KXImageToJPEG writes the pixels as a baseline JPEG file.
#include <cstdint>

#include "hostbits.h"

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace {
void Append(void *context, void *data, int size) {
  auto *out = static_cast<std::vector<std::uint8_t> *>(context);
  const auto *p = static_cast<const std::uint8_t *>(data);
  out->insert(out->end(), p, p + size);
}
}  // namespace

extern "C" __attribute__((visibility("default"))) std::int32_t KXImageToJPEG(
    const char *path, std::int32_t quality, std::int32_t width, std::int32_t height, std::int32_t depth,
    const void *pixels, const std::uint32_t *colours) {
  // The colour entries of an indexed depth are as many as the depth has.
  const std::int32_t count = depth == 1 ? 2 : depth == 4 ? 16 : depth == 8 ? 256 : 0;
  std::vector<std::uint8_t> rgb;
  if (!kxexport::HostBitsToRGB(width, height, depth, pixels, colours, count, &rgb))
    return kxexport::kExportBadArgument;
  // Qualities outside 1..100 are brought inside.
  const int q = quality < 1 ? 1 : quality > 100 ? 100 : quality;
  std::vector<std::uint8_t> bytes;
  if (!stbi_write_jpg_to_func(Append, &bytes, width, height, 3, rgb.data(), q)) return kxexport::kExportNoMemory;
  return kxexport::WriteWhole(path, bytes);
}
