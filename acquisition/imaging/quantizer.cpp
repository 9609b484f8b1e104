/*
 * Reduces a true-colour image to a limited set of colours with an octree. ProcessImage feeds each
 * pixel to AddColor, which adds it to a leaf, and calls ReduceTree while there are too many
 * leaves; GetColorTable then averages each leaf. Inner nodes are also linked into one list per
 * level in reducible_, which is how ReduceTree finds what to merge. Calls to ProcessImage add to
 * the same tree, as nothing clears it in between.
 */
#include "quantizer.h"

#include <algorithm>
#include <cstring>
#include <new>

namespace vyraimaging {

using namespace kxplat;

// The maximum is at least 1 because merging cannot go below one leaf, and the loop in ProcessImage
// would not end. The depth stops at 8, the bits in a channel.
CQuantizer::CQuantizer(std::uint32_t maxColours, std::uint32_t colourBits)
    : maxColours_(std::max<std::uint32_t>(maxColours, 1)), colourBits_(std::clamp<std::uint32_t>(colourBits, 1, 8)) {}

CQuantizer::~CQuantizer() { FreeTree(tree_); }

void CQuantizer::FreeTree(Node *node) {
  if (!node) return;
  for (Node *c : node->child) FreeTree(c);
  delete node;
}

bool CQuantizer::ProcessImage(const BITMAPINFOHEADER &header, const void *pixels, std::size_t byteCount) {
  const std::uint32_t bits = header.biBitCount;
  if ((bits != 16 && bits != 24 && bits != 32) || !pixels) return false;
  const std::int64_t width = header.biWidth;
  const std::int64_t height = header.biHeight < 0 ? -std::int64_t(header.biHeight) : header.biHeight;
  if (width <= 0 || height <= 0) return false;
  const std::uint64_t count = std::uint64_t(width) * std::uint64_t(height);
  const std::uint64_t bytesPerPixel = bits / 8;
  // Rows are taken as unpadded, one pixel directly after another: 100 bytes hold 33 pixels of 24
  // bits.
  if (count > byteCount / bytesPerPixel) return false;
  const auto *p = static_cast<const std::uint8_t *>(pixels);
  for (std::uint64_t i = 0; i < count; ++i, p += bytesPerPixel) {
    std::uint8_t r, g, b;
    if (bits == 16) {
      std::uint16_t w;
      std::memcpy(&w, p, 2);
      // Each 5-bit channel moves to the top of a byte, so 31 becomes 248.
      r = static_cast<std::uint8_t>(((w & 0x7C00) >> 10) << 3);
      g = static_cast<std::uint8_t>(((w & 0x03E0) >> 5) << 3);
      b = static_cast<std::uint8_t>((w & 0x001F) << 3);
    } else {
      b = p[0];
      g = p[1];
      r = p[2];
    }
    if (!AddColor(r, g, b)) return false;
    while (leaves_ > maxColours_) ReduceTree();
  }
  return true;
}

bool CQuantizer::AddColor(std::uint8_t red, std::uint8_t green, std::uint8_t blue) {
  Node **slot = &tree_;
  for (std::uint32_t level = 0;; ++level) {
    if (!*slot) {
      Node *made = new (std::nothrow) Node{};
      if (!made) return false;  // the tree stays whole: no pixel goes half-added
      if (level == colourBits_) {
        made->leaf = true;
        ++leaves_;
      } else {
        // Inner nodes join the front of their level's list, ready for ReduceTree.
        made->nextReducible = reducible_[level];
        reducible_[level] = made;
      }
      *slot = made;
    }
    Node *node = *slot;
    if (node->leaf) {
      ++node->pixels;
      node->red += red;
      node->green += green;
      node->blue += blue;
      return true;
    }
    // Level 0 uses the top bit of each channel: red 0x80, green 0, blue 0xFF gives index 4 + 0 + 1
    // = 5.
    const int shift = 7 - static_cast<int>(level);
    const int index = ((red >> shift) & 1) << 2 | ((green >> shift) & 1) << 1 | ((blue >> shift) & 1);
    slot = &node->child[index];
  }
}

// Merges the children of one node from the deepest level that has inner nodes. Those children are
// therefore all leaves, so freeing them leaves no dangling pointer in the lists.
void CQuantizer::ReduceTree() {
  std::uint32_t level = colourBits_ - 1;
  while (level > 0 && !reducible_[level]) --level;
  Node *node = reducible_[level];
  if (!node) return;
  reducible_[level] = node->nextReducible;
  std::uint32_t children = 0;
  for (Node *&c : node->child) {
    if (!c) continue;
    node->pixels += c->pixels;
    node->red += c->red;
    node->green += c->green;
    node->blue += c->blue;
    ++children;
    FreeTree(c);
    c = nullptr;
  }
  node->leaf = true;
  // Three children become one leaf, two fewer; a single child changes nothing, so the caller may
  // have to repeat.
  leaves_ -= children - 1;
}

// All recursive calls share the one cursor behind `out`. Averages round down, and a leaf without
// pixels divides by 1.
void CQuantizer::WalkLeaves(const Node *node, RGBQUAD **out) {
  if (!node) return;
  if (node->leaf) {
    const std::uint32_t n = node->pixels ? node->pixels : 1;
    **out = RGBQUAD{BYTE(node->blue / n), BYTE(node->green / n), BYTE(node->red / n), 0};
    ++*out;
    return;
  }
  for (const Node *c : node->child) WalkLeaves(c, out);
}

void CQuantizer::GetColorTable(RGBQUAD *table) const { WalkLeaves(tree_, &table); }

}  // namespace vyraimaging
