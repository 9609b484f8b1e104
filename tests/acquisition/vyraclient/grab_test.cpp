// Asynchronous acquisitions through the driver interface library on a
// simulated 2852 and a simulated 2874, as the explorer provider and the
// configuration utility grab: a ring of three buffers runs while a feeder
// thread runs the board's video, the last buffer index follows the frames,
// buffers are copied out while the ring goes on, and the grab ends by
// abort or by a reset of the interface. Also the memory size the library
// asks of the driver.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>
#include <tuple>

#include "clientsession.h"
#include "pcivyra.h"

namespace {

using vyradll::DriverClient;
using vyraboard::BoardConfig;
using vyraboard::BoardFor;
using vyraboard::TestPatternByte;

constexpr std::uint32_t kSerial2852 = 0x2852B2;
constexpr std::uint32_t kSerial2874 = 0x2874A1;
constexpr std::uint32_t kWidth = 64, kHeight = 16, kImage = kWidth * kHeight;
constexpr std::uint32_t kRing = 3;
constexpr std::uint32_t kNone = 0xFFFFFFFFu;

class ClientGrabTest : public clienttest::ClientSessionTest, public ::testing::WithParamInterface<std::uint32_t> {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // The library waits on the platform clock, the feeder on the real one.
    kxplat::ClearFakeClock();
    Plug(BoardFor(0x2852, 2, kSerial2852));
    Plug(BoardFor(0x2874, 4, kSerial2874));
    // img0: the 2852 with an analog camera of the window's size; img1: the
    // 2874, whose window the session sets.
    IMGR_OBJECT *camera = nullptr;
    ASSERT_EQ(imgrNewCamera(&camera, 1, VyraCameraRS170), 0u);
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
    c->ACQWinWidth = kWidth;
    c->ACQWinHeight = kHeight;
    c->Mode = 0;
    ASSERT_EQ(imgrSaveCamera(camera, "cam.icd"), 0u);
    ASSERT_EQ(imgrDispose(camera), 0u);
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 1, kSerial2852, "cam.icd"));
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img1", 64, kSerial2874));
    board_ = GetParam() == 0x2852 ? 0 : 1;
    ASSERT_NO_FATAL_FAILURE(OpenSession(board_ == 0 ? "img0" : "img1"));
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrWidth, kWidth), 0);
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrHeight, kHeight), 0);
  }

  // The camera sends a frame every 5 ms, as a fast camera does: the grab
  // keeps up with it, as the library's callers do with theirs.
  void StartFeeding() { ClientSessionTest::StartFeeding(board_, std::chrono::milliseconds(5)); }

  // A ring of three buffers, the last looping back to the first, locked
  // and configured for the session as the grabs make it; `where` 1 asks
  // for them on board.
  void MakeRing(std::uint32_t where = 0) {
    ASSERT_NO_FATAL_FAILURE(MakeBufferList(kRing, kImage, kListLoop, &list_, &ring_, where));
  }
  void DisposeRing() { DisposeBufferList(list_, ring_); }

  std::uint32_t Attribute(std::uint32_t attribute) {
    std::uint32_t v = 0;
    EXPECT_EQ(imgGetAttribute(session_, attribute, &v), 0);
    return v;
  }

  // The next buffer index other than `seen` (and not none), within 10 s.
  std::uint32_t NextIndex(std::uint32_t seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      const std::uint32_t index = Attribute(DriverClient::kAttrLastBuffer);
      if (index != kNone && index != seen) return index;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    ADD_FAILURE() << "no new buffer";
    return kNone;
  }

  // An image holds one whole frame of the test pattern; its frame number's
  // low byte.
  static std::uint32_t ExpectFrame(const std::vector<std::uint8_t> &image) {
    const std::uint32_t frame = image[2];
    for (std::uint32_t row = 0; row < kHeight; ++row)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        if (image[row * kWidth + x] != TestPatternByte(frame, row, x)) {
          ADD_FAILURE() << "row " << row << " byte " << x << " is not of frame " << frame;
          return frame;
        }
    return frame;
  }

  std::uint32_t board_ = 0;
  std::uint32_t list_ = 0;
  std::vector<void *> ring_;
};

TEST_P(ClientGrabTest, ARingRunsUntilAbortedAndItsBuffersAreCopiedWhileItRuns) {
  ASSERT_NO_FATAL_FAILURE(MakeRing());
  EXPECT_EQ(Attribute(DriverClient::kAttrLastBuffer), kNone);
  ASSERT_EQ(imgSessionAcquire(session_, 1, nullptr), 0);
  EXPECT_EQ(VyraData.boards[board_].acqRunning, 1u);
  // While it runs the session takes no other acquisition.
  void *snap = nullptr;
  EXPECT_EQ(imgSnap(session_, &snap), vyradll::kAcquisitionRunning);
  EXPECT_EQ(imgSessionAcquire(session_, 1, nullptr), vyradll::kAcquisitionRunning);
  EXPECT_EQ(imgSessionConfigure(session_, list_), vyradll::kAcquisitionRunning);

  StartFeeding();
  std::vector<std::uint8_t> copy(kImage);
  std::uint32_t index = kNone, copies = 0, frames = 0;
  while (copies < 12 && !HasFailure()) {
    index = NextIndex(index);
    ASSERT_LT(index, kRing);
    ASSERT_EQ(imgSessionCopyBuffer(session_, index, copy.data(), 0), 0);
    ExpectFrame(copy);
    copies += 1;
    const std::uint32_t acquired = Attribute(DriverClient::kAttrFramesAcquired);
    EXPECT_GE(acquired, frames);
    frames = acquired;
  }
  EXPECT_GE(frames, copies);
  Attribute(DriverClient::kAttrLostFrames);  // a count, read as the grab threads do

  const std::uint32_t last = Attribute(DriverClient::kAttrLastBuffer);
  std::uint32_t aborted = kNone;
  ASSERT_EQ(imgSessionAbort(session_, &aborted), 0);
  StopFeeding();
  EXPECT_EQ(VyraData.boards[board_].acqRunning, 0u);
  ASSERT_LT(aborted, kRing);
  EXPECT_LT(last, kRing);
  // The index and the buffers stay as the grab left them.
  EXPECT_EQ(Attribute(DriverClient::kAttrLastBuffer), aborted);
  ASSERT_EQ(imgSessionCopyBuffer(session_, aborted, copy.data(), 0), 0);
  ExpectFrame(copy);
  EXPECT_EQ(std::memcmp(copy.data(), ring_[aborted], kImage), 0);
  // Stopping what has stopped changes nothing.
  EXPECT_EQ(imgSessionStopAcquisition(session_), 0);
  DisposeRing();
  ASSERT_EQ(imgClose(interface_, 1), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
}

TEST_P(ClientGrabTest, ARingOnBoardIsReadOutOfTheBoardsMemoryWhereThereIsOne) {
  ASSERT_NO_FATAL_FAILURE(MakeRing(1));
  ASSERT_EQ(imgSessionAcquire(session_, 1, nullptr), 0);
  const bool onBoard = GetParam() == 0x2874;
  EXPECT_EQ(VyraData.boards[board_].memoryMode, onBoard ? 1u : 0u);
  StartFeeding();
  std::vector<std::uint8_t> copy(kImage);
  std::uint32_t index = kNone;
  for (int copies = 0; copies < 6 && !HasFailure(); ++copies) {
    index = NextIndex(index);
    ASSERT_LT(index, kRing);
    ASSERT_EQ(imgSessionCopyBuffer(session_, index, copy.data(), 0), 0);
    ExpectFrame(copy);
  }
  std::uint32_t aborted = kNone;
  ASSERT_EQ(imgSessionAbort(session_, &aborted), 0);
  StopFeeding();
  ASSERT_LT(aborted, kRing);
  ASSERT_EQ(imgSessionCopyBuffer(session_, aborted, copy.data(), 0), 0);
  ExpectFrame(copy);
  // On board the frames never came to the host: the buffers the caller
  // holds stay as they were made; elsewhere they hold the images.
  const auto *first = static_cast<const std::uint8_t *>(ring_[aborted]);
  EXPECT_EQ(std::count(first, first + kImage, 0) == kImage, onBoard);
  DisposeRing();
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

TEST_P(ClientGrabTest, AResetOfTheInterfaceEndsTheGrabAndTheBoardAcquiresAgain) {
  ASSERT_NO_FATAL_FAILURE(MakeRing());
  ASSERT_EQ(imgSessionAcquire(session_, 1, nullptr), 0);
  StartFeeding();
  const std::uint32_t index = NextIndex(kNone);
  ASSERT_LT(index, kRing);
  ASSERT_EQ(imgInterfaceReset(interface_), 0);
  EXPECT_EQ(VyraData.boards[board_].acqRunning, 0u);
  std::uint32_t aborted = kNone;
  ASSERT_EQ(imgSessionAbort(session_, &aborted), 0);
  EXPECT_LT(aborted, kRing);
  DisposeRing();
  // The board is set up again for a snap.
  void *snap = nullptr;
  ASSERT_EQ(imgSnap(session_, &snap), 0);
  std::vector<std::uint8_t> image(static_cast<std::uint8_t *>(snap), static_cast<std::uint8_t *>(snap) + kImage);
  ExpectFrame(image);
  StopFeeding();
  // A reset with nothing running resets the idle board.
  ASSERT_EQ(imgInterfaceReset(interface_), 0);
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

TEST_P(ClientGrabTest, RequestsTheLibraryCannotServeGetTheirStatus) {
  std::vector<std::uint8_t> copy(kImage);
  EXPECT_EQ(imgSessionCopyBuffer(session_, 0, copy.data(), 0), vyradll::kNotConfigured);
  std::uint32_t index = 0;
  EXPECT_EQ(imgSessionAbort(session_, &index), 0);
  EXPECT_EQ(index, kNone);  // nothing acquired yet
  ASSERT_NO_FATAL_FAILURE(MakeRing());
  EXPECT_EQ(imgSessionCopyBuffer(session_, kRing, copy.data(), 0), vyradll::kBadArgument2);
  EXPECT_EQ(imgSessionCopyBuffer(session_, 0, nullptr, 0), vyradll::kBadArgument3);
  EXPECT_EQ(imgSessionCopyBuffer(session_, 0, copy.data(), 1), vyradll::kBadArgument4);
  EXPECT_EQ(imgSessionCopyBuffer(session_ + 2, 0, copy.data(), 0), vyradll::kBadArgument1);
  EXPECT_EQ(imgSessionAcquire(session_, 2, nullptr), vyradll::kBadArgument2);
  EXPECT_EQ(imgSessionAbort(session_, nullptr), vyradll::kBadArgument2);
  EXPECT_EQ(imgSessionStopAcquisition(session_ + 2), vyradll::kBadArgument1);
  EXPECT_EQ(imgInterfaceReset(session_), vyradll::kBadArgument1);
  char text[vyradll::kErrorTextSize];
  ASSERT_EQ(imgShowError(vyradll::kAcquisitionRunning, text), 0);
  EXPECT_NE(std::string(text).find("already running"), std::string::npos);
  // Closing the session of a running grab ends it and releases the ring.
  ASSERT_EQ(imgSessionAcquire(session_, 1, nullptr), 0);
  ASSERT_EQ(imgClose(session_, 1), 0);
  EXPECT_EQ(VyraData.boards[board_].acqRunning, 0u);
  DisposeRing();
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

TEST_P(ClientGrabTest, TheMemorySizeIsTheBoardsOnBoardMemory) {
  std::uint32_t bytes = 1;
  ASSERT_EQ(imgGetAttribute(interface_, DriverClient::kAttrMemoryBytes, &bytes), 0);
  if (GetParam() == 0x2874) {
    const BoardConfig config = Board(1).Config();
    EXPECT_EQ(bytes, config.memoryBanks[0] + config.memoryBanks[1] + config.memoryBanks[2]);
  } else {
    EXPECT_EQ(bytes, 0u);  // no on-board memory
  }
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

INSTANTIATE_TEST_SUITE_P(Boards, ClientGrabTest, ::testing::Values(0x2852u, 0x2874u),
                         [](const ::testing::TestParamInfo<std::uint32_t> &info) {
                           return "Board" + std::to_string(info.param == 0x2852 ? 2852 : 2874);
                         });

}  // namespace
