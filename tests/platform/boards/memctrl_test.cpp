// The memory controller of the family B boards alone: its image, the test
// cycles its probe runs, the banks' wrapping and width, and the frames it
// stores for the host side.
#include <gtest/gtest.h>

#include "memctrl.h"

namespace {

using vyraboard::BoardConfig;
using vyraboard::BoardFor;
using vyraboard::FpgaImage;
using vyraboard::FpgaLoader;
using vyraboard::MemoryController;

void Load(FpgaLoader &f) {
  const std::vector<std::uint8_t> bytes = FpgaImage({7});
  f.Program(true);
  f.Program(false);
  for (size_t i = 0; i + 3 < bytes.size(); i += 4)
    f.Word(static_cast<std::uint32_t>(bytes[i]) << 24 | bytes[i + 1] << 16 | bytes[i + 2] << 8 | bytes[i + 3]);
}

// One test write at `address` of the bank and mode the configuration word
// names, then a read of `read`: what register 0x18 gives.
std::uint32_t WriteThenRead(MemoryController &m, std::uint32_t configuration, std::uint32_t address,
                            std::uint32_t read) {
  m.Write(0x00, 4, address);
  m.Write(0x6C, 4, 1);
  m.Write(0x6C, 4, 0);
  m.Write(0x78, 4, configuration);
  EXPECT_EQ(m.Read(0x14, 4) & 0x100, 0x100u);
  m.Write(0x78, 4, configuration & ~0x40u);
  m.Write(0x64, 4, read);
  EXPECT_EQ(m.Read(0x14, 4) & 0x001, 0x001u);
  return m.Read(0x18, 4);
}

TEST(MemoryController, AnFpgaControllerAnswersOnlyOnceItsImageIsLoaded) {
  FpgaLoader fpga;
  MemoryController m(BoardFor(0x2874, 2), &fpga);
  m.Write(0x48, 4, 0x1234);
  EXPECT_EQ(m.Read(0x48, 4), 0u);
  EXPECT_EQ(m.Read(0x70, 4), 0u);
  Load(fpga);
  ASSERT_TRUE(fpga.Done());
  EXPECT_EQ(m.Read(0x70, 4), 0x77000000u);
  m.Write(0x48, 4, 0x1234);
  EXPECT_EQ(m.Read(0x48, 4), 0x1234u);
  // The signature and the status take no writes.
  m.Write(0x70, 4, 0);
  EXPECT_EQ(m.Read(0x70, 4), 0x77000000u);
}

TEST(MemoryController, BanksWrapAndAnEightBitMemoryIgnoresAddressBit8InNineBitModes) {
  BoardConfig config = BoardFor(0x2874, 4);
  config.memoryBanks[0] = 8u << 20;   // 0x100000 words
  config.memoryBanks[1] = 16u << 20;  // 0x200000 words
  config.memoryBanks[2] = 0;
  MemoryController m(config, nullptr);
  // Bank 0 (low nibble set): an address one bank above reaches the same word.
  EXPECT_EQ(WriteThenRead(m, 0xF4F, 0x1000FF, 0x0000FF), 0x1000FFu);
  // Bank 1 (bits 8-11): its words are its own, and twice as many.
  EXPECT_EQ(WriteThenRead(m, 0xF40, 0x1000FF, 0x1000FF), 0x1000FFu);
  EXPECT_NE(WriteThenRead(m, 0xF40, 0x0000FF, 0x1000FF), 0x0000FFu);
  // Mode 3 on 8-bit lanes: 0x1001FF lands on 0x1000FF.
  EXPECT_EQ(WriteThenRead(m, 0xF70, 0x1001FF, 0x1000FF), 0x1001FFu);
  // Bank 2 is not fitted: nothing is there.
  EXPECT_EQ(WriteThenRead(m, 0x040, 0x10, 0x10), 0xFFFFFFFFu);
  config.memoryNineBits = true;
  MemoryController nine(config, nullptr);
  EXPECT_EQ(WriteThenRead(nine, 0xF70, 0x1000FF, 0x1000FF), 0x1000FFu);
  EXPECT_EQ(WriteThenRead(nine, 0xF70, 0x1001FF, 0x1000FF), 0x1000FFu);
}

TEST(MemoryController, FramesAreStoredFromTap0sStartAndWrapAtTheArea) {
  MemoryController m(BoardFor(0x2874, 4), nullptr);
  m.Write(0x4C, 4, 2);    // 16 bytes a line
  m.Write(0x50, 4, 3);    // 3 lines
  m.Write(0x58, 4, 12);   // room for two frames of 6 words
  m.Write(0x00, 4, 100);  // from word 100
  m.Write(0x6C, 4, 1);
  m.Write(0x6C, 4, 0);
  ASSERT_EQ(m.FrameBytes(), 48u);
  std::vector<std::uint8_t> frame(48);
  for (std::uint8_t n = 1; n <= 3; ++n) {
    std::fill(frame.begin(), frame.end(), n);
    m.StoreFrame(frame.data(), 48);
  }
  // The third frame went back to the area's start.
  EXPECT_EQ(m.MemoryByte(0, 800), 3);
  EXPECT_EQ(m.MemoryByte(0, 848), 2);
  EXPECT_EQ(m.Read(0x10, 4), 106u);  // the write address, in words
  // The host side reads them in the order they came (the first one from
  // memory the third has since written over).
  EXPECT_EQ(m.FramesWaiting(), 3u);
  EXPECT_EQ(m.TakeFrame().front(), 3);
  EXPECT_EQ(m.TakeFrame().front(), 2);
  EXPECT_EQ(m.TakeFrame().front(), 3);
  EXPECT_TRUE(m.TakeFrame().empty());
  // A reset forgets them; the memory keeps its bytes.
  m.StoreFrame(frame.data(), 48);
  m.Write(0x74, 4, 1);
  m.Write(0x74, 4, 0);
  EXPECT_EQ(m.FramesWaiting(), 0u);
  EXPECT_EQ(m.Read(0x4C, 4), 0u);
  EXPECT_EQ(m.MemoryByte(0, 800), 3);
}

}  // namespace
