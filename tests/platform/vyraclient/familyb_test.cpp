// Snaps and a buffer list through the driver interface library on a
// simulated 2874: the library configures (function 12) and starts
// (function 13) a family B acquisition, the board's camera frames go
// through on-board memory and DMA channel 1 into the library's buffers.
#include <atomic>
#include <cstring>
#include <thread>

#include "clientfolder.h"
#include "driverharness.h"
#include "imgr.h"
#include "vyraclient.h"

namespace {

using drivertest::DriverTest;
using kxkernel::Process;
using vyradll::DriverClient;
using vyraboard::BoardFor;
using vyraboard::TestPatternByte;

// The plugged board and the saved interface record carry the same serial number, which is how the
// name "img0" leads to this board.
constexpr std::uint32_t kSerial2874 = 0x2874A1;
constexpr std::uint32_t kWidth = 64, kHeight = 16;

class ClientFamilyBTest : public DriverTest {
 protected:
  // The order matters: the driver is loaded and the board plugged in, then the interface record is
  // saved under its name, and only then is the client attached and the interface opened by that
  // name.
  void SetUp() override {
    DriverTest::SetUp();
    data_ = clienttest::MakeClientFolder();
    ASSERT_FALSE(data_.empty());
    ImgrProcessDetach();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    kxplat::ClearFakeClock();
    Plug(BoardFor(0x2874, 4, kSerial2874));
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, 64), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::strcpy(r->InterfaceName, "img0");
    r->SerialNumber = kSerial2874;
    ASSERT_EQ(imgrSaveInterface(h, "img0.iid"), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
    process_ = &NewProcess("application");
    client_ = std::make_unique<DriverClient>(*process_);
    ASSERT_TRUE(vyradll::Attach(client_.get()));
    ASSERT_EQ(imgInterfaceOpen("img0", &interface_), 0);
    ASSERT_EQ(imgSessionOpen(interface_, &session_), 0);
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrWidth, kWidth), 0);
    ASSERT_EQ(imgSetAttribute(session_, DriverClient::kAttrHeight, kHeight), 0);
  }
  // The feeder stops first, since it works on the board that the later steps take down. The
  // library is detached before the client it was given is destroyed. This also runs after a failed
  // assertion, when a thread left unjoined would end the whole program.
  void TearDown() override {
    StopFeeding();
    vyradll::Detach();
    client_.reset();
    ImgrProcessDetach();
    clienttest::RemoveClientFolder(data_);
    DriverTest::TearDown();
  }

  // Runs camera frames on a second thread, because the test thread is inside a library call while
  // it waits for them. The flag is set before the thread starts, or the loop could end at once.
  void StartFeeding() {
    feeding_ = true;
    feeder_ = std::thread([this] {
      while (feeding_) {
        Board(0).RunFrames(1);
        std::this_thread::yield();
      }
    });
  }
  void StopFeeding() {
    feeding_ = false;
    // The tests stop the feeder themselves and TearDown does so again, so a thread already joined
    // has to be passed over.
    if (feeder_.joinable()) feeder_.join();
  }

  // Takes the low byte of the frame number from byte 2 of the image, then compares every byte with
  // the pattern for that frame. A failed ASSERT leaves only this function, and the calling test
  // goes on.
  static void ExpectPattern(const std::uint8_t *image, std::uint32_t *frameLow) {
    const std::uint32_t frame = image[2];
    *frameLow = frame;
    for (std::uint32_t row = 0; row < kHeight; ++row)
      for (std::uint32_t x = 0; x < kWidth; ++x)
        ASSERT_EQ(image[row * kWidth + x], TestPatternByte(frame, row, x)) << "row " << row << " byte " << x;
  }

  std::string data_;
  Process *process_ = nullptr;
  std::unique_ptr<DriverClient> client_;
  std::uint32_t interface_ = 0, session_ = 0;
  // Atomic because the test thread clears it while the feeder thread reads it.
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

TEST_F(ClientFamilyBTest, SnapsFindTheTestPatternLineByLine) {
  StartFeeding();
  // A null pointer asks the library for a buffer of its own; the second snap passes a pointer and
  // gets its image there.
  void *buffer = nullptr;
  ASSERT_EQ(imgSnap(session_, &buffer), 0);
  ASSERT_NE(buffer, nullptr);
  std::uint32_t first = 0;
  ExpectPattern(static_cast<const std::uint8_t *>(buffer), &first);
  std::vector<std::uint8_t> mine(kWidth * kHeight);
  void *into = mine.data();
  ASSERT_EQ(imgSnap(session_, &into), 0);
  std::uint32_t second = 0;
  ExpectPattern(mine.data(), &second);
  // Two snaps must not return the same frame. Only low bytes are compared, so frames 256 apart
  // would look equal.
  EXPECT_NE(second, first);
  StopFeeding();
  // Read after the feeder has been joined, so nothing is changing the board state any more.
  EXPECT_EQ(VyraData.boards[0].acqRunning, 0u);
  ASSERT_EQ(imgClose(session_, 1), 0);
  ASSERT_EQ(imgClose(interface_, 1), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
}

TEST_F(ClientFamilyBTest, AListOfBuffersGetsItsFramesInOrder) {
  constexpr std::uint32_t kFrames = 20;
  std::uint32_t list = 0;
  ASSERT_EQ(imgCreateBufList(kFrames, &list), 0);
  std::vector<void *> buffers(kFrames);
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    ASSERT_EQ(imgCreateBuffer(session_, 0, kWidth * kHeight, &buffers[i]), 0);
    // List elements take 32-bit values, so the address is passed as its low 32 bits.
    const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffers[i]));
    ASSERT_EQ(imgSetBufferElement(list, i, DriverClient::kItemAddress, address), 0);
    ASSERT_EQ(imgSetBufferElement(list, i, DriverClient::kItemSize, kWidth * kHeight), 0);
    // Elements 0 to 18 lead on to the next one and element 19 stops, which ends the acquisition
    // after 20 frames.
    ASSERT_EQ(imgSetBufferElement(list, i, DriverClient::kItemCommand, i + 1 == kFrames ? kListStop : kListNext), 0);
  }
  // The list is filled, locked, configured and then acquired; it is unlocked before its buffers
  // and the list itself are disposed of.
  ASSERT_EQ(imgMemLock(list), 0);
  ASSERT_EQ(imgSessionConfigure(session_, list), 0);
  StartFeeding();
  // The buffers are checked right after this, so the call must not return before the list is
  // complete.
  ASSERT_EQ(imgSessionAcquire(session_, 0, nullptr), 0);
  StopFeeding();
  std::uint32_t first = 0;
  for (std::uint32_t i = 0; i < kFrames; ++i) {
    SCOPED_TRACE(i);
    std::uint32_t frame = 0;
    ExpectPattern(static_cast<const std::uint8_t *>(buffers[i]), &frame);
    if (i == 0) first = frame;
    // The frame number is known only by its low byte, so the count wraps: with a first frame of
    // 250, buffer 10 holds 260 & 0xFF = 4.
    EXPECT_EQ(frame, (first + i) & 0xFF);
  }
  ASSERT_EQ(imgMemUnlock(list), 0);
  for (void *b : buffers) ASSERT_EQ(imgDisposeBuffer(b), 0);
  ASSERT_EQ(imgDisposeBufList(list, 0), 0);
  ASSERT_EQ(imgClose(interface_, 1), 0);
}

}  // namespace
