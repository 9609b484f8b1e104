// Test helper: the image of a PNG file the window layer wrote. A file that
// cannot be read or decoded fails the test and gives an empty image.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "png.h"
#include "winserver.h"

inline kxplat::Image ReadPngFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  kxplat::Image img;
  EXPECT_TRUE(kxplat::DecodeStoredPng(bytes, &img)) << path;
  return img;
}
