// Acquisitions through the driver interface library's driver client: a snap
// and a buffer list acquired once, from a simulated 2852 whose video source
// a feeder thread runs while the library waits, the test pattern checked in
// the buffers the library made.
#include <cstring>

#include "clientsession.h"
#include "clock.h"
#include "pcivyra.h"

namespace {

using vyradll::DriverClient;
using vyraboard::BoardFor;

constexpr std::uint32_t kSerial2852 = 0x2852B2;
constexpr std::uint32_t kWidth = 64, kHeight = 16;

class ClientAcquisitionTest : public clienttest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    // Room for a list of a hundred buffers.
    const std::uint32_t slots = 128;
    SetBufferValue(kxplat::kRegDword, &slots, 4);
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    // The library waits for frames on the platform clock while the feeder
    // runs the video source on the real one: both on the real clock.
    kxplat::ClearFakeClock();
    Plug(BoardFor(0x2852, 2, kSerial2852));
    // An analog camera of the window's size, progressive.
    IMGR_OBJECT *camera = nullptr;
    ASSERT_EQ(imgrNewCamera(&camera, 1, VyraCameraRS170), 0u);
    auto *c = static_cast<PCI_VYRA_ANALOG_CAMERA *>(camera->Data);
    c->ACQWinXoff = 10;
    c->ACQWinYoff = 20;
    c->ACQWinWidth = kWidth;
    c->ACQWinHeight = kHeight;
    c->Mode = 0;
    ASSERT_EQ(imgrSaveCamera(camera, "cam.icd"), 0u);
    ASSERT_EQ(imgrDispose(camera), 0u);
    ASSERT_NO_FATAL_FAILURE(MakeInterface("img0", 1, kSerial2852, "cam.icd"));
    ASSERT_NO_FATAL_FAILURE(OpenSession("img0"));
  }

  static void ExpectPattern(const std::uint8_t *image, std::uint32_t *frameLow) {
    ClientSessionTest::ExpectPattern(image, kWidth, kHeight, frameLow);
  }
};

TEST_F(ClientAcquisitionTest, ASnapFindsTheTestPatternInTheLibrarysBuffer) {
  std::uint32_t width = 0, height = 0;
  ASSERT_EQ(imgGetAttribute(session_, DriverClient::kAttrWidth, &width), 0);
  ASSERT_EQ(imgGetAttribute(session_, DriverClient::kAttrHeight, &height), 0);
  EXPECT_EQ(width, kWidth);
  EXPECT_EQ(height, kHeight);
  StartFeeding();
  void *buffer = nullptr;
  ASSERT_EQ(imgSnap(session_, &buffer), 0);
  ASSERT_NE(buffer, nullptr);
  std::uint32_t first = 0;
  ExpectPattern(static_cast<const std::uint8_t *>(buffer), &first);
  // A caller's own buffer gets a copy of the next image.
  std::vector<std::uint8_t> mine(kWidth * kHeight);
  void *into = mine.data();
  ASSERT_EQ(imgSnap(session_, &into), 0);
  std::uint32_t second = 0;
  ExpectPattern(mine.data(), &second);
  EXPECT_NE(second, first);
  StopFeeding();
  // The library's measure counts both snaps, each part of them in time order.
  const DriverClient::SnapTimes times = client_->SnapTotals();
  EXPECT_EQ(times.snaps, 2u);
  for (std::int64_t us : {times.requestUs, times.waitUs, times.completionUs}) EXPECT_GE(us, 0);
  ASSERT_EQ(imgClose(session_, 1), 0);
  ASSERT_EQ(imgClose(interface_, 1), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
}

TEST_F(ClientAcquisitionTest, AHundredFramesArriveInTheListInOrder) {
  constexpr std::uint32_t kFrames = 100;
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
  std::uint32_t last = 0;
  ASSERT_EQ(imgGetAttribute(session_, DriverClient::kAttrLastBuffer, &last), 0);
  EXPECT_EQ(last, kFrames - 1);
  DisposeBufferList(list, buffers);
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

TEST_F(ClientAcquisitionTest, AnImageThatNeverComesTimesOut) {
  // No video: the acquisition is given up after its time-out and stopped.
  kxplat::SetFakeClock(1000000, 1000000);
  void *buffer = nullptr;
  EXPECT_EQ(imgSnap(session_, &buffer), vyradll::kAcquisitionTimeout);
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  char text[vyradll::kErrorTextSize];
  ASSERT_EQ(imgShowErrorEx(session_, vyradll::kAcquisitionTimeout, text), 0);
  EXPECT_NE(std::string(text).find("no image arrived"), std::string::npos);
  // An empty window is refused before anything is locked.
  ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrWidth, 0), 0);
  EXPECT_EQ(imgSnap(session_, &buffer), vyradll::kEmptyWindow);
  EXPECT_EQ(client_->SnapTotals().snaps, 0u);  // only snaps that succeed are measured
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

}  // namespace
