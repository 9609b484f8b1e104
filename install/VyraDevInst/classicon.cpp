// The class icon: a frame-grabber board (a green card with a dark chip and a
// gold edge connector) drawn at 16 and 32 pixels and laid out as an icon
// file when the library is compiled.
#include <array>
#include <cstddef>

#include "classinst.h"

namespace {

constexpr std::size_t kDirectory = 6 + 2 * 16;
constexpr std::size_t kImageBytes(std::size_t side) {
  // Header, 32-bit pixels, and the 1-bit mask with rows padded to 4 bytes.
  return 40 + side * side * 4 + ((side + 31) / 32) * 4 * side;
}
constexpr std::size_t kIconBytes = kDirectory + kImageBytes(16) + kImageBytes(32);

constexpr void Put16(std::array<std::uint8_t, kIconBytes> &a, std::size_t at, std::uint32_t v) {
  a[at] = std::uint8_t(v);
  a[at + 1] = std::uint8_t(v >> 8);
}
constexpr void Put32(std::array<std::uint8_t, kIconBytes> &a, std::size_t at, std::uint32_t v) {
  Put16(a, at, v & 0xFFFF);
  Put16(a, at + 2, v >> 16);
}

// The colour (0xAARRGGBB) of a pixel, x and y from the top left, for a side.
constexpr std::uint32_t Pixel(std::size_t side, std::size_t x, std::size_t y) {
  const std::size_t u = x * 32 / side, v = y * 32 / side;  // in a 32-pixel grid
  if (v < 6 || v > 27 || u < 1 || u > 30) return 0;          // transparent around the card
  if (v >= 24 && u >= 4 && u <= 27 && (u % 3) != 0) return 0xFFD4A017;  // connector fingers
  if (v >= 24) return 0xFF1B6B2F;
  if (u >= 11 && u <= 20 && v >= 10 && v <= 19) return 0xFF202020;  // the chip
  if (v == 6 || u == 1 || u == 30) return 0xFF0F4A1F;               // the card's edge
  return 0xFF2E8B47;
}

constexpr std::size_t WriteImage(std::array<std::uint8_t, kIconBytes> &a, std::size_t at, std::size_t side) {
  Put32(a, at, 40);
  Put32(a, at + 4, std::uint32_t(side));
  Put32(a, at + 8, std::uint32_t(side * 2));  // colour and mask together
  Put16(a, at + 12, 1);
  Put16(a, at + 14, 32);
  Put32(a, at + 20, std::uint32_t(side * side * 4 + ((side + 31) / 32) * 4 * side));
  std::size_t p = at + 40;
  for (std::size_t row = 0; row < side; ++row) {  // bottom row first
    const std::size_t y = side - 1 - row;
    for (std::size_t x = 0; x < side; ++x, p += 4) {
      const std::uint32_t c = Pixel(side, x, y);
      a[p] = std::uint8_t(c);
      a[p + 1] = std::uint8_t(c >> 8);
      a[p + 2] = std::uint8_t(c >> 16);
      a[p + 3] = std::uint8_t(c >> 24);
    }
  }
  const std::size_t rowBytes = ((side + 31) / 32) * 4;
  for (std::size_t row = 0; row < side; ++row) {
    const std::size_t y = side - 1 - row;
    for (std::size_t x = 0; x < side; ++x)
      if ((Pixel(side, x, y) >> 24) == 0) a[p + row * rowBytes + x / 8] |= std::uint8_t(0x80 >> (x % 8));
  }
  return kImageBytes(side);
}

constexpr std::array<std::uint8_t, kIconBytes> MakeIcon() {
  std::array<std::uint8_t, kIconBytes> a{};
  Put16(a, 2, 1);  // an icon
  Put16(a, 4, 2);  // two images
  std::size_t offset = kDirectory;
  const std::size_t sides[2] = {16, 32};
  for (std::size_t i = 0; i < 2; ++i) {
    const std::size_t entry = 6 + 16 * i;
    a[entry] = std::uint8_t(sides[i]);
    a[entry + 1] = std::uint8_t(sides[i]);
    Put16(a, entry + 4, 1);
    Put16(a, entry + 6, 32);
    Put32(a, entry + 8, std::uint32_t(kImageBytes(sides[i])));
    Put32(a, entry + 12, std::uint32_t(offset));
    offset += WriteImage(a, offset, sides[i]);
  }
  return a;
}

constexpr std::array<std::uint8_t, kIconBytes> kClassIcon = MakeIcon();

}  // namespace

extern "C" const vyradev::ModuleResource kx_module_resources[] = {
    {vyradev::kResourceGroupIcon, vyradev::kClassIconGroup, kClassIcon.data(), std::uint32_t(kClassIcon.size())},
    {0, 0, nullptr, 0},
};
