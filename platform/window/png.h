// PNG files of 32-bit images: 8-bit RGB, the image data in stored (not
// compressed) deflate blocks, which every reader takes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kxplat {

struct Image;

std::vector<std::uint8_t> EncodePng(const Image &image);
// Through a temporary file and a rename, so that a reader never sees half a
// file. False with errno set when it cannot be written.
bool WritePngFile(const Image &image, const std::string &path);
// Reads back a file of the kind EncodePng writes (tests check images with
// it); false for anything else.
bool DecodeStoredPng(const std::vector<std::uint8_t> &bytes, Image *out);

}  // namespace kxplat
