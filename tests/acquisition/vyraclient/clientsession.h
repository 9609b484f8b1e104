// A driver-client test: the driver on the kernel layer, the client folder,
// the library of one simulated process over its driver client, interface
// files written through the camera-file manager, and a feeder thread that
// runs a board's video source while the library waits for frames.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "clientfolder.h"
#include "driverharness.h"
#include "imgr.h"
#include "vyraboard.h"
#include "vyraclient.h"

namespace clienttest {

class ClientSessionTest : public drivertest::DriverTest {
 protected:
  // The folder is made and the camera-file manager forgets its process;
  // the driver is loaded by each test's own set-up, which may first set
  // the driver's settings.
  void SetUp() override {
    DriverTest::SetUp();
    data_ = MakeClientFolder();
    ASSERT_FALSE(data_.empty());
    ImgrProcessDetach();
  }
  void TearDown() override {
    StopFeeding();
    Stop();
    ImgrProcessDetach();
    RemoveClientFolder(data_);
    DriverTest::TearDown();
  }

  // The library of a new process.
  void Start(const char *processName = "application") {
    process_ = &NewProcess(processName);
    client_ = std::make_unique<vyradll::DriverClient>(*process_);
    ASSERT_TRUE(vyradll::Attach(client_.get()));
  }
  void Stop() {
    vyradll::Detach();
    client_.reset();
  }

  // An interface file "<name>.iid" of the given type for the board of
  // `serial`, naming `camera` as its first camera.
  static void MakeInterface(const std::string &name, std::uint32_t type, std::uint32_t serial,
                            const std::string &camera = "") {
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewInterface(&h, type), 0u);
    auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
    std::strcpy(r->InterfaceName, name.c_str());
    std::strcpy(r->Camera0, camera.c_str());
    if (r->AnalogData) r->AnalogData->SerialNumber = serial;
    r->SerialNumber = serial;
    ASSERT_EQ(imgrSaveInterface(h, (name + ".iid").c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }

  // The library started and a session opened on interface `name`.
  void OpenSession(const char *name) {
    ASSERT_NO_FATAL_FAILURE(Start());
    ASSERT_EQ(imgInterfaceOpen(name, &interface_), 0);
    ASSERT_EQ(imgSessionOpen(interface_, &session_), 0);
  }

  // `count` buffers of `size` bytes in a new list, each followed by the
  // next and the last ending with `lastCommand`, locked and configured for
  // the session; `where` 1 asks for them on board.
  void MakeBufferList(std::uint32_t count, std::uint32_t size, std::uint32_t lastCommand, std::uint32_t *list,
                      std::vector<void *> *buffers, std::uint32_t where = 0) {
    ASSERT_EQ(imgCreateBufList(count, list), 0);
    buffers->assign(count, nullptr);
    for (std::uint32_t i = 0; i < count; ++i) {
      ASSERT_EQ(imgCreateBuffer(session_, where, size, &(*buffers)[i]), 0);
      const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>((*buffers)[i]));
      ASSERT_EQ(imgSetBufferElement(*list, i, vyradll::DriverClient::kItemAddress, address), 0);
      ASSERT_EQ(imgSetBufferElement(*list, i, vyradll::DriverClient::kItemSize, size), 0);
      ASSERT_EQ(imgSetBufferElement(*list, i, vyradll::DriverClient::kItemCommand,
                                    i + 1 == count ? lastCommand : kListNext),
                0);
    }
    ASSERT_EQ(imgMemLock(*list), 0);
    ASSERT_EQ(imgSessionConfigure(session_, *list), 0);
  }
  static void DisposeBufferList(std::uint32_t list, const std::vector<void *> &buffers) {
    ASSERT_EQ(imgMemUnlock(list), 0);
    for (void *b : buffers) ASSERT_EQ(imgDisposeBuffer(b), 0);
    ASSERT_EQ(imgDisposeBufList(list, 0), 0);
  }

  // Board `board`'s video source runs a frame at a time until stopped,
  // pausing `pause` between frames (none: it only yields).
  void StartFeeding(std::uint32_t board = 0, std::chrono::milliseconds pause = std::chrono::milliseconds(0)) {
    feeding_ = true;
    feeder_ = std::thread([this, board, pause] {
      while (feeding_) {
        Board(board).RunFrames(1);
        if (pause.count() > 0)
          std::this_thread::sleep_for(pause);
        else
          std::this_thread::yield();
      }
    });
  }
  void StopFeeding() {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
  }

  // Every row of a `width` x `height` image holds the line of the frame
  // that its byte 2 names; that frame's low byte goes to `frameLow`.
  static void ExpectPattern(const std::uint8_t *image, std::uint32_t width, std::uint32_t height,
                            std::uint32_t *frameLow) {
    const std::uint32_t frame = image[2];
    *frameLow = frame;
    for (std::uint32_t row = 0; row < height; ++row)
      for (std::uint32_t x = 0; x < width; ++x)
        ASSERT_EQ(image[row * width + x], vyraboard::TestPatternByte(frame, row, x)) << "row " << row << " byte " << x;
  }

  std::string data_;
  kxkernel::Process *process_ = nullptr;
  std::unique_ptr<vyradll::DriverClient> client_;
  std::uint32_t interface_ = 0, session_ = 0;

 private:
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

}  // namespace clienttest
