// The octree quantiser: the colours it keeps, averages and reduces.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <set>
#include <vector>

#include "quantizer.h"

using namespace vyraimaging;
using namespace kxplat;

namespace {

BITMAPINFOHEADER Header(int w, int h, WORD bits) {
  return BITMAPINFOHEADER{sizeof(BITMAPINFOHEADER), w, -h, 1, bits, BI_RGB, 0, 0, 0, 256, 0};
}

// 32-bit pixels 0x00RRGGBB.
std::vector<std::uint8_t> Pixels32(const std::vector<std::uint32_t> &colours) {
  std::vector<std::uint8_t> b(colours.size() * 4);
  std::memcpy(b.data(), colours.data(), b.size());
  return b;
}

std::vector<std::uint32_t> Table(const CQuantizer &q) {
  std::vector<RGBQUAD> t(q.GetColorCount());
  q.GetColorTable(t.data());
  std::vector<std::uint32_t> out;
  for (const RGBQUAD &c : t) out.push_back(std::uint32_t(c.rgbRed) << 16 | c.rgbGreen << 8 | c.rgbBlue);
  return out;
}

}  // namespace

TEST(Quantizer, KeepsFewDistinctColoursExactly) {
  // A uniform image is one colour; distinct colours (apart in the top 6
  // bits) are each kept, in tree order.
  CQuantizer uniform(236, 6);
  const auto grey = Pixels32(std::vector<std::uint32_t>(64, 0x806040));
  ASSERT_TRUE(uniform.ProcessImage(Header(8, 8, 32), grey.data(), grey.size()));
  EXPECT_EQ(Table(uniform), std::vector<std::uint32_t>{0x806040});

  std::vector<std::uint32_t> colours;
  for (std::uint32_t i = 0; i < 200; ++i) colours.push_back((i % 50 * 4) << 16 | (i / 50 * 64) << 8 | 0x10);
  CQuantizer q(236, 6);
  const auto px = Pixels32(colours);
  ASSERT_TRUE(q.ProcessImage(Header(20, 10, 32), px.data(), px.size()));
  std::vector<std::uint32_t> table = Table(q), want = colours;
  std::sort(want.begin(), want.end());
  want.erase(std::unique(want.begin(), want.end()), want.end());
  EXPECT_EQ(std::set<std::uint32_t>(table.begin(), table.end()), std::set<std::uint32_t>(want.begin(), want.end()));
  EXPECT_EQ(table.size(), want.size());
}

TEST(Quantizer, LowTwoBitsShareOneAveragedEntry) {
  // 24 bits, blue-green-red: four shades apart only in the two low bits.
  const std::vector<std::uint8_t> px = {0x40, 0x80, 0xC0, 0x41, 0x81, 0xC1, 0x42, 0x82, 0xC2, 0x43, 0x83, 0xC3};
  CQuantizer q(236, 6);
  ASSERT_TRUE(q.ProcessImage(Header(2, 2, 24), px.data(), px.size()));
  EXPECT_EQ(Table(q), std::vector<std::uint32_t>{0xC18141}) << "(0+1+2+3)/4 = 1 over each component";
}

TEST(Quantizer, ReducesToTheMaximum) {
  // 4096 colours into at most 236; every pixel stays counted in some entry,
  // and the newest node of the deepest level is folded first.
  std::vector<std::uint32_t> colours;
  for (std::uint32_t i = 0; i < 4096; ++i) colours.push_back(((i & 0xF) << 4) << 16 | ((i >> 4 & 0xF) << 4) << 8 | (i >> 8) << 4);
  CQuantizer q(236, 6);
  const auto px = Pixels32(colours);
  ASSERT_TRUE(q.ProcessImage(Header(64, 64, 32), px.data(), px.size()));
  EXPECT_LE(q.GetColorCount(), 236u);
  EXPECT_GT(q.GetColorCount(), 100u);

  // Three leaves under a maximum of 2: the first two colours share the
  // root's child 0, the third is alone under child 7. The newest node of the
  // deepest level (the third colour's, one child) is folded first, which
  // leaves three leaves, so the first two colours' node is folded next.
  CQuantizer small(2, 2);
  const auto three = Pixels32({0x000000, 0x404040, 0xFFFFFF});
  ASSERT_TRUE(small.ProcessImage(Header(3, 1, 32), three.data(), three.size()));
  EXPECT_EQ(Table(small), (std::vector<std::uint32_t>{0x202020, 0xFFFFFF}));
}

TEST(Quantizer, DepthsAndSizes) {
  // 16 bits are 5-5-5 words, each component shifted up by 3.
  const std::uint16_t words[2] = {0x7C00 | 0x0200 | 0x0001, 0x7C00 | 0x0200 | 0x0001};
  CQuantizer q(236, 6);
  ASSERT_TRUE(q.ProcessImage(Header(2, 1, 16), words, sizeof words));
  EXPECT_EQ(Table(q), std::vector<std::uint32_t>{0xF88008});
  // Other depths, empty images and too few bytes are refused.
  std::vector<std::uint8_t> px(64);
  CQuantizer r(236, 6);
  EXPECT_FALSE(r.ProcessImage(Header(4, 4, 8), px.data(), px.size()));
  EXPECT_FALSE(r.ProcessImage(Header(0, 4, 32), px.data(), px.size()));
  EXPECT_FALSE(r.ProcessImage(Header(4, 5, 32), px.data(), px.size()));
  EXPECT_FALSE(r.ProcessImage(Header(4, 4, 32), nullptr, 64));
  EXPECT_TRUE(r.ProcessImage(Header(4, 4, 32), px.data(), px.size()));
  EXPECT_EQ(r.GetColorCount(), 1u);
}
