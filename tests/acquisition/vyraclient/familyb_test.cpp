// Snaps and a buffer list through the driver interface library on a
// simulated 2874: the library configures (function 12) and starts
// (function 13) a family B acquisition, the board's camera frames go
// through on-board memory and DMA channel 1 into the library's buffers.
#include <cstring>

#include "clientsession.h"
#include "pcivyra.h"

namespace {

using vyradll::DriverClient;
using vyraboard::BoardFor;

constexpr std::uint32_t kSerial2874 = 0x2874A1;
constexpr std::uint32_t kWidth = 64, kHeight = 16;

class ClientFamilyBTest : public clienttest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    kxplat::ClearFakeClock();
    Plug(BoardFor(0x2874, 4, kSerial2874));
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 64, kSerial2874));
    ASSERT_NO_FATAL_FAILURE(OpenSession("img0"));
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrWidth, kWidth), 0);
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrHeight, kHeight), 0);
  }

  static void ExpectPattern(const std::uint8_t *image, std::uint32_t *frameLow) {
    ClientSessionTest::ExpectPattern(image, kWidth, kHeight, frameLow);
  }
};

TEST_F(ClientFamilyBTest, SnapsFindTheTestPatternLineByLine) {
  StartFeeding();
  void *buffer = nullptr;
  ASSERT_EQ(imgSnap(session_, &buffer), 0);
  ASSERT_NE(buffer, nullptr);
  std::uint32_t first = 0;
  ExpectPattern(static_cast<const std::uint8_t *>(buffer), &first);
  // Every frame so far, the first snap's included.
  const std::uint64_t framesBefore = Board(0).VideoFrames();
  std::vector<std::uint8_t> mine(kWidth * kHeight);
  void *into = mine.data();
  ASSERT_EQ(imgSnap(session_, &into), 0);
  std::uint32_t second = 0;
  ExpectPattern(mine.data(), &second);
  const std::uint64_t framesAfter = Board(0).VideoFrames();
  // The second image is a frame the board made after the first snap: the
  // pattern names a frame by its low byte only, so with the feeder running
  // freely 256 frames may pass and bring the first one's byte round again.
  bool newer = false;
  for (std::uint64_t f = framesBefore; f < framesAfter && f < framesBefore + 256; ++f)
    newer = newer || (f & 0xFF) == second;
  EXPECT_TRUE(newer) << "frame byte " << second << " (first " << first << "), frames " << framesBefore << ".."
                     << framesAfter;
  StopFeeding();
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  ASSERT_EQ(imgClose(session_, 1), 0);
  ASSERT_EQ(imgClose(interface_, 1), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
}

TEST_F(ClientFamilyBTest, AListOfBuffersGetsItsFramesInOrder) {
  constexpr std::uint32_t kFrames = 20;
  std::uint32_t list = 0;
  std::vector<void *> buffers;
  ASSERT_NO_FATAL_FAILURE(MakeBufferList(kFrames, kWidth * kHeight, kListStop, &list, &buffers));
  StartFeeding();
  ASSERT_EQ(imgSessionAcquire(session_, 0, nullptr), 0);
  StopFeeding();
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    std::uint32_t frame = 0;
    ExpectPattern(static_cast<const std::uint8_t *>(buffers[i]), &frame);
    if (i == 0) first = frame;
    EXPECT_EQ(frame, (first + i) & 0xFF);
  }
  DisposeBufferList(list, buffers);
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

}  // namespace
