// The octree colour quantiser: at most a given number of colours for a
// true-colour image, each the average of the pixels it stands for.
#pragma once

#include <cstddef>
#include <cstdint>

#include "gdi.h"

namespace vyraimaging {

class CQuantizer {
 public:
  // The utility uses (236, 6): leaves at depth 6, so colours that differ
  // only in their two low bits share a leaf. `colourBits` is kept to 1 .. 8.
  CQuantizer(std::uint32_t maxColours, std::uint32_t colourBits);
  virtual ~CQuantizer();
  CQuantizer(const CQuantizer &) = delete;
  CQuantizer &operator=(const CQuantizer &) = delete;

  // Adds every pixel of the image the header describes (16 bits 5-5-5, 24
  // bits blue-green-red, 32 bits 0x00RRGGBB), reducing the tree after each
  // while it holds more than the maximum. `byteCount` is the size of
  // `pixels`: false, with nothing added, for other depths, an empty image or
  // one larger than the bytes given; false too when a node cannot be had
  // (the tree then holds what was added before).
  bool ProcessImage(const kxplat::BITMAPINFOHEADER &header, const void *pixels, std::size_t byteCount);
  std::uint32_t GetColorCount() const { return leaves_; }
  // One entry per leaf, depth first, children in index order; `table`
  // holds at least GetColorCount() entries.
  void GetColorTable(kxplat::RGBQUAD *table) const;

  struct Node {
    bool leaf = false;
    std::uint32_t pixels = 0;
    std::uint64_t red = 0, green = 0, blue = 0;  // sums: wide enough for any image a header holds
    Node *child[8] = {};
    Node *nextReducible = nullptr;
  };

 private:
  // False when a node could not be had.
  bool AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue);
  void ReduceTree();
  static void FreeTree(Node *node);
  static void WalkLeaves(const Node *node, kxplat::RGBQUAD **out);

  Node *tree_ = nullptr;
  std::uint32_t leaves_ = 0;
  Node *reducible_[9] = {};
  std::uint32_t maxColours_;
  std::uint32_t colourBits_;
};

}  // namespace vyraimaging
