// The FPGAs' configuration logic, alone and on the boards.
#include <gtest/gtest.h>

#include "vyraboard.h"

namespace {

using vyraboard::BoardFor;
using vyraboard::FpgaImage;
using vyraboard::FpgaLoader;
using vyraboard::VyraBoard;

using Phase = FpgaLoader::Phase;

std::vector<std::uint32_t> WordsOf(const std::vector<std::uint8_t> &bytes) {
  std::vector<std::uint32_t> words;
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    words.push_back(static_cast<std::uint32_t>(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3]);
  return words;
}

TEST(FpgaLoader, AnImageConfiguresOnlyAfterAProgrammingPulse) {
  const auto image = WordsOf(FpgaImage({1, 2, 3}));
  FpgaLoader f;
  for (std::uint32_t w : image) f.Word(w);
  EXPECT_EQ(f.State(), Phase::Unconfigured);
  f.Program(true);
  EXPECT_EQ(f.State(), Phase::Clearing);
  f.Word(image[0]);
  EXPECT_EQ(f.State(), Phase::Clearing);
  f.Program(false);
  EXPECT_EQ(f.State(), Phase::Ready);
  for (size_t i = 0; i + 1 < image.size(); ++i) f.Word(image[i]);
  EXPECT_EQ(f.State(), Phase::Receiving);
  f.Word(image.back());
  EXPECT_TRUE(f.Done());
  f.Word(0x12345678);  // words after the end change nothing
  EXPECT_TRUE(f.Done());
  EXPECT_EQ(f.Configurations(), 1u);
}

TEST(FpgaLoader, ABadImageFailsUntilTheNextPulse) {
  struct Case {
    const char *what;
    std::vector<std::uint32_t> words;
    Phase end;
  };
  auto good = WordsOf(FpgaImage({7, 8}));
  auto badCheck = good;
  badCheck.back() ^= 1;
  std::vector<std::uint32_t> swapped;
  for (std::uint32_t w : good) swapped.push_back(__builtin_bswap32(w));
  const std::vector<Case> cases = {
      {"the image", good, Phase::Done},
      {"a wrong check word", badCheck, Phase::Failed},
      {"the words' bytes in the wrong order", swapped, Phase::Failed},
      {"cut short", std::vector<std::uint32_t>(good.begin(), good.end() - 1), Phase::Receiving},
      {"only padding", {0xFFFFFFFF, 0xFFFFFFFF}, Phase::Receiving},
      {"a payload too long", {FpgaLoader::kSync, FpgaLoader::kLargestPayload + 1}, Phase::Failed},
      {"an empty payload", {FpgaLoader::kSync, 0, 0xFFFFFFFF}, Phase::Done},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    FpgaLoader f;
    f.Program(true);
    f.Program(false);
    for (std::uint32_t w : c.words) f.Word(w);
    EXPECT_EQ(f.State(), c.end);
    if (c.end == Phase::Failed) {
      for (std::uint32_t w : good) f.Word(w);
      EXPECT_EQ(f.State(), Phase::Failed);
      f.Program(true);
      f.Program(false);
      for (std::uint32_t w : good) f.Word(w);
      EXPECT_TRUE(f.Done());
    }
  }
}

// The memory-controller FPGA of the 287x: register 0x14 bit 2 programs it,
// bit 3 routes the data port, register 0x0C bit 6 reads ready or done.
TEST(BoardFpga, TheMemoryControllerFpgaTakesItsImageFromTheDataPort) {
  VyraBoard b(BoardFor(0x2874, 2));
  const auto image = WordsOf(FpgaImage({0xA, 0xB, 0xC}));
  EXPECT_EQ(b.AcquisitionRegister(0x0C) & 0x40, 0);
  b.MmioWrite(0, 0x2014, 1, 4);
  b.MmioWrite(0, 0x2014, 1, 0);
  EXPECT_EQ(b.MemoryFpga(), Phase::Ready);
  EXPECT_EQ(b.MmioRead(0, 0x200C, 1) & 0x40, 0x40u);
  b.MmioWrite(0, 0x2300, 4, image[1]);  // not routed: not taken
  EXPECT_EQ(b.MemoryFpga(), Phase::Ready);
  b.MmioWrite(0, 0x2014, 1, 8);
  b.MmioWrite(0, 0x2300, 4, image[0]);  // padding
  b.MmioWrite(0, 0x2300, 4, image[1]);  // the synchronisation word
  EXPECT_EQ(b.MmioRead(0, 0x200C, 1) & 0x40, 0u);  // receiving
  b.MmioWrite(0, 0x2300, 2, 0);                    // only whole words count
  for (size_t i = 2; i < image.size(); ++i) b.MmioWrite(0, 0x2300, 4, image[i]);
  EXPECT_EQ(b.MemoryFpga(), Phase::Done);
  EXPECT_EQ(b.MmioRead(0, 0x200C, 1) & 0x40, 0x40u);
  EXPECT_EQ(b.MemoryFpgaConfigurations(), 1u);
  EXPECT_EQ(b.ColourFpga(), Phase::Unconfigured);  // never programmed, took nothing
}

// The colour-space FPGA: register 0x140 bit 4 programs it; it reads bit 0
// ready, bit 1 done.
TEST(BoardFpga, TheColourSpaceFpgaHasItsOwnPinAndStatus) {
  VyraBoard b(BoardFor(0x2861, 4));
  const auto image = WordsOf(FpgaImage({5}));
  b.MmioWrite(0, 0x2140, 1, 0x14);
  EXPECT_EQ(b.MmioRead(0, 0x2140, 1), 0u);
  b.MmioWrite(0, 0x2140, 1, 0x04);
  EXPECT_EQ(b.MmioRead(0, 0x2140, 1), 1u);
  b.MmioWrite(0, 0x2014, 1, 8);
  for (std::uint32_t w : image) b.MmioWrite(0, 0x2300, 4, w);
  EXPECT_EQ(b.MmioRead(0, 0x2140, 1), 2u);
  EXPECT_EQ(b.ColourFpgaConfigurations(), 1u);
  EXPECT_EQ(b.MemoryFpga(), Phase::Unconfigured);  // the 2861 has none
  // Family A has neither: the registers only hold what is written.
  VyraBoard a(BoardFor(0x2852, 2));
  a.MmioWrite(0, 0x2140, 1, 0x14);
  EXPECT_EQ(a.MmioRead(0, 0x2140, 1), 0x14u);
}

}  // namespace
