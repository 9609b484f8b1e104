// The image display services of the acquisition software (qvvissvc): an
// acquired image drawn into a window at a zoom, from a scrolled place.
//
// Zoom n >= 2 shows each image pixel as n x n window pixels, n <= -2 shows
// every |n|th pixel of every |n|th row, and -1, 0 and 1 show the image 1:1.
// The offsets are in window pixels of the zoomed image: the image's top
// left lies at (-x offset, -y offset) of the client area.
//
// Display kinds: 0 grey from one byte a pixel; 8, 16, 32 and 64 grey from
// the top 8 bits of 10-, 12-, 14- and 16-bit samples in 16-bit words; 4
// colour from 4-byte pixels (blue, green, red, unused).
#pragma once

#include <cstdint>

#include "gdi.h"

namespace kxplat {

constexpr std::uint32_t kDisplayGrey8 = 0, kDisplayColour = 4, kDisplayGrey10 = 8, kDisplayGrey12 = 16,
                        kDisplayGrey14 = 32, kDisplayGrey16 = 64;

// The kind that shows an image of that many bits a pixel; 0 for 8 and for
// depths without a kind of their own.
std::uint32_t DisplayKindOfBits(std::uint32_t bitsPerPixel);
// The bytes of one pixel of a display kind; 0 for an unknown kind.
std::uint32_t DisplayKindBytes(std::uint32_t kind);

// Draws the part of the image that falls in the window's client area into
// `dc` (the window's, or any device context when `window` is 0: its clip
// box is the area). 0, or -1 for no pixels, a size of 0, a side over 16384
// or an unknown kind (nothing drawn).
int Gen_PlotZoomedImage(HWND window, const void *pixels, std::int32_t zoom, std::uint32_t width,
                        std::uint32_t height, std::int32_t xOffset, std::int32_t yOffset, std::uint32_t kind, HDC dc);

// The client rectangle the zoomed image covers at those offsets (not
// clipped to any window). 0, or -1 without a rectangle.
int Gen_GetImageClientPos(std::int32_t zoom, std::uint32_t width, std::uint32_t height, std::int32_t xOffset,
                          std::int32_t yOffset, RECT *out);

}  // namespace kxplat
