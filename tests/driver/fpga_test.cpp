// The FPGA downloads (functions 11 and 38): which boards take an image,
// the programming sequence, the byte order of the image words, and the
// result when the FPGA does not report done.
#include <algorithm>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::FpgaImage;
using vyraboard::FpgaLoader;
using vyraboard::RegisterWrite;

class FpgaTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // An FPGA that never reports done is waited for 1000 ms of system time
    // twice: in a thousand readings each rather than a hundred thousand.
    kxkernel::SetTimeReadingStepUs(1000);
  }
  void TearDown() override {
    kxkernel::SetTimeReadingStepUs(10);
    DriverTest::TearDown();
  }

  // The image in the caller's memory; the address of its first byte.
  ULONG Place(Process &p, const std::vector<std::uint8_t> &image) {
    const ULONG address = p.Allocate(static_cast<ULONG>(image.size() + 1));
    p.Write(address, image.data(), static_cast<ULONG>(image.size()));
    return address;
  }
  LONG Load(Process &p, ULONG h, ULONG board, ULONG function, ULONG address, ULONG length) {
    const Reply r = Function(p, h, function, Words({board, address, length}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return static_cast<LONG>(r.Word(0));
  }
  using DriverTest::Load;

  // The image as the data port must receive it: each word with the image's
  // first byte in bits 24-31.
  static std::vector<RegisterWrite> PortWrites(const std::vector<std::uint8_t> &image, std::uint32_t at) {
    std::vector<RegisterWrite> w;
    for (size_t i = 0; i < image.size(); i += 4) {
      std::uint32_t v = 0;
      for (size_t k = 0; k < 4; ++k) v = v << 8 | (i + k < image.size() ? image[i + k] : 0);
      w.push_back({0, at, 4, v});
    }
    return w;
  }
};

TEST_F(FpgaTest, TheMemoryControllerImageIsSentWordByWordWithItsFirstByteHighest) {
  Plug(BoardFor(0x2874, 2));
  ULONG h;
  Process &p = Client(&h);
  const std::vector<std::uint8_t> image = FpgaImage({0x01020304, 0xA0B0C0D0, 0xFFFF0000});
  const ULONG address = Place(p, image);
  Board(0).ClearTrace();
  EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, address, static_cast<ULONG>(image.size())), 0);
  EXPECT_EQ(Board(0).MemoryFpga(), FpgaLoader::Phase::Done);
  EXPECT_EQ(VyraData.boards[0].memoryFpgaLoaded, 1u);
  std::vector<RegisterWrite> expected = {{0, 0x2008, 1, 0}, {0, 0x2014, 1, 4}, {0, 0x2014, 1, 0}, {0, 0x2014, 1, 8}};
  for (const RegisterWrite &w : PortWrites(image, 0x2300)) expected.push_back(w);
  expected.push_back({0, 0x2014, 1, 0});  // the register's value kept by the driver
  expected.push_back({0, 0x2474, 4, 1});  // the memory controller reset
  expected.push_back({0, 0x2474, 4, 0});
  EXPECT_EQ(Board(0).Trace(), expected);
  // Loaded: a second call only resets the memory controller.
  Board(0).ClearTrace();
  EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, address, static_cast<ULONG>(image.size())), 0);
  EXPECT_EQ(Board(0).Trace(), (std::vector<RegisterWrite>{{0, 0x2474, 4, 1}, {0, 0x2474, 4, 0}}));
  EXPECT_EQ(Board(0).MemoryFpgaConfigurations(), 1u);
}

// What the FPGA does not take leaves it unconfigured: the done bit does
// not rise, the result is -57 and the board is not taken as loaded, so a
// later call downloads again.
TEST_F(FpgaTest, WithoutTheDoneBitTheMemoryControllerDownloadFails) {
  Plug(BoardFor(0x2874, 1));
  ULONG h;
  Process &p = Client(&h);
  const std::vector<std::uint8_t> good = FpgaImage({1, 2, 3, 4});
  std::vector<std::uint8_t> unswapped = good;  // the words as the port would get them unreversed
  for (size_t i = 0; i < unswapped.size(); i += 4) std::reverse(unswapped.begin() + i, unswapped.begin() + i + 4);
  std::vector<std::uint8_t> badCheck = good;
  badCheck.back() ^= 0x40;
  const struct {
    const char *what;
    std::vector<std::uint8_t> image;
  } cases[] = {
      {"the words' bytes in memory order", unswapped},
      {"a wrong check word", badCheck},
      {"cut short", std::vector<std::uint8_t>(good.begin(), good.end() - 4)},
      {"only padding", std::vector<std::uint8_t>(good.begin(), good.begin() + 4)},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    const ULONG address = Place(p, c.image);
    EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, address, static_cast<ULONG>(c.image.size())), kVyraFpgaNotDone);
    EXPECT_EQ(VyraData.boards[0].memoryFpgaLoaded, 0u);
    EXPECT_NE(Board(0).MemoryFpga(), FpgaLoader::Phase::Done);
    EXPECT_EQ(Board(0).AcquisitionRegister(0x14), 0);  // left as the driver keeps it
  }
  // An empty image is no image: the FPGA keeps what it has.
  Board(0).ClearTrace();
  EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, Place(p, good), 0), kVyraFpgaNotDone);
  EXPECT_EQ(Load(p, h, 0, kVyraLoadColourFpga, Place(p, good), 0), kVyraFpgaNotDone);
  EXPECT_TRUE(Board(0).Trace().empty());
  const ULONG address = Place(p, good);
  EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, address, static_cast<ULONG>(good.size())), 0);
  EXPECT_EQ(VyraData.boards[0].memoryFpgaLoaded, 1u);
}

// A last word the image does not fill is sent with zeros in its place.
TEST_F(FpgaTest, AnImageOfPartWordsEndsWithAPaddedWord) {
  Plug(BoardFor(0x2872, 0));
  ULONG h;
  Process &p = Client(&h);
  std::vector<std::uint8_t> image = FpgaImage({9});
  image.push_back(0xAB);
  image.push_back(0xCD);
  const ULONG address = Place(p, image);
  Board(0).ClearTrace();
  EXPECT_EQ(Load(p, h, 0, kVyraLoadMemoryFpga, address, static_cast<ULONG>(image.size())), 0);
  const auto trace = Board(0).Trace();
  ASSERT_GE(trace.size(), 4u);
  EXPECT_EQ(trace[trace.size() - 4], (RegisterWrite{0, 0x2300, 4, 0xABCD0000}));
}

TEST_F(FpgaTest, OnlyThe287xOfTheirFirstRevisionsTakeTheMemoryControllerImage) {
  const struct {
    ULONG model, revision;
    bool takes, familyB;
  } boards[] = {{0x2872, 0, true, true},  {0x2872, 1, false, true}, {0x2874, 3, true, true},
                {0x2874, 4, false, true}, {0x2861, 0, false, true}, {0x2852, 2, false, false},
                {0x2851, 1, false, false}};
  for (const auto &b : boards) Plug(BoardFor(b.model, b.revision));
  ULONG h;
  Process &p = Client(&h);
  const std::vector<std::uint8_t> image = FpgaImage({5, 6});
  const ULONG address = Place(p, image);
  for (ULONG i = 0; i < std::size(boards); ++i) {
    SCOPED_TRACE(i);
    Board(i).ClearTrace();
    EXPECT_EQ(Load(p, h, i, kVyraLoadMemoryFpga, address, static_cast<ULONG>(image.size())), 0);
    const auto trace = Board(i).Trace();
    const bool downloaded =
        std::any_of(trace.begin(), trace.end(), [](const RegisterWrite &w) { return w.offset == 0x2300; });
    EXPECT_EQ(downloaded, boards[i].takes);
    if (!boards[i].familyB) {
      EXPECT_TRUE(trace.empty());
    }
    if (boards[i].familyB && !boards[i].takes) {
      EXPECT_EQ(trace, (std::vector<RegisterWrite>{{0, 0x2474, 4, 1}, {0, 0x2474, 4, 0}}));
    }
    EXPECT_EQ(VyraData.boards[i].memoryFpgaLoaded, boards[i].familyB ? 1u : 0u);
  }
}

// The image is checked before the board is touched: one the caller cannot
// read fails the request with -2 and changes nothing.
TEST_F(FpgaTest, AnImageTheCallerCannotReadFailsBeforeTheBoardIsTouched) {
  Plug(BoardFor(0x2874, 2));
  ULONG h;
  Process &p = Client(&h);
  const ULONG hidden = p.Allocate(PAGE_SIZE, kxkernel::Access::None);
  const ULONG gone = p.Allocate(PAGE_SIZE);
  p.Free(gone);
  const ULONG shortRange = p.Allocate(PAGE_SIZE);
  for (ULONG function : {kVyraLoadMemoryFpga, kVyraLoadColourFpga}) {
    for (auto [address, length] : {std::pair{hidden, 64u}, {gone, 64u}, {shortRange, 2 * PAGE_SIZE}, {0u, 16u}}) {
      SCOPED_TRACE(address);
      Board(0).ClearTrace();
      EXPECT_EQ(Load(p, h, 0, function, address, length), kVyraLockFailed);
      EXPECT_TRUE(Board(0).Trace().empty());
    }
  }
  EXPECT_EQ(VyraData.boards[0].memoryFpgaLoaded, 0u);
  EXPECT_EQ(VyraData.boards[0].colourFpgaLoaded, 0u);
}

TEST_F(FpgaTest, TheColourSpaceImageHasItsOwnProgrammingSequence) {
  Plug(BoardFor(0x2861, 4));
  ULONG h;
  Process &p = Client(&h);
  const std::vector<std::uint8_t> image = FpgaImage({0x11, 0x22});
  const ULONG address = Place(p, image);
  Board(0).ClearTrace();
  EXPECT_EQ(Load(p, h, 0, kVyraLoadColourFpga, address, static_cast<ULONG>(image.size())), 0);
  std::vector<RegisterWrite> expected = {{0, 0x2140, 1, 0x14}, {0, 0x2140, 1, 0x04}, {0, 0x2014, 1, 8}};
  for (const RegisterWrite &w : PortWrites(image, 0x2300)) expected.push_back(w);
  expected.push_back({0, 0x2014, 1, 1});  // a 2861 of revision 4 keeps 1 there
  for (int i = 0; i < 10; ++i) expected.push_back({0, 0x2300, 1, 0});
  expected.push_back({0, 0x2140, 1, 0});
  EXPECT_EQ(Board(0).Trace(), expected);
  EXPECT_EQ(Board(0).ColourFpga(), FpgaLoader::Phase::Done);
  EXPECT_EQ(VyraData.boards[0].colourFpgaLoaded, 1u);
}

// A colour-space download the FPGA does not take is reported with -57
// rather than as success, and the board is not taken as loaded.
TEST_F(FpgaTest, AColourSpaceImageTheFpgaDoesNotTakeIsReported) {
  Plug(BoardFor(0x2874, 4));
  ULONG h;
  Process &p = Client(&h);
  const std::vector<std::uint8_t> good = FpgaImage({0x11, 0x22});
  std::vector<std::uint8_t> badCheck = good;
  badCheck.back() ^= 1;
  for (const auto &image : {badCheck, std::vector<std::uint8_t>(good.begin(), good.end() - 4)}) {
    EXPECT_EQ(Load(p, h, 0, kVyraLoadColourFpga, Place(p, image), static_cast<ULONG>(image.size())),
              kVyraFpgaNotDone);
    EXPECT_EQ(VyraData.boards[0].colourFpgaLoaded, 0u);
    EXPECT_NE(Board(0).ColourFpga(), FpgaLoader::Phase::Done);
  }
  EXPECT_EQ(Load(p, h, 0, kVyraLoadColourFpga, Place(p, good), static_cast<ULONG>(good.size())), 0);
  EXPECT_EQ(VyraData.boards[0].colourFpgaLoaded, 1u);
}

}  // namespace
}  // namespace drivertest
