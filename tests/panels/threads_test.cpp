// The sheet threads over the caller's block: the ready event, the lock
// taken twice, the open count, the position notice on closing, the types
// without a sheet, and the lock wait on the test clock (a wait that times
// out is waited again, never released unowned).
#include <atomic>
#include <thread>

#include "cam2851.h"
#include "cam2861.h"
#include "campages.h"
#include "controls.h"
#include "panelstest.h"

using namespace panelstest;

namespace {

class Threads : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    MakeInterface("img0", 1, 0x1A2B);
    record_ = Open("img0");
    mutex_ = kxplat::CreateMutexA(nullptr, FALSE, nullptr);
    ready_ = kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    caption_ = "Interface img0";
    block_ = PropSheetThreadParam{};
    block_.frameWindow = frame_->Window();
    block_.mutex = mutex_;
    block_.interfaceRecord = record_;
    block_.interfaceType = 1;
    block_.cameraPresent = 1;
    block_.openCount = 1;
    block_.readyEvent = ready_;
    block_.caption = kxmfc::MakeSheetCaption(caption_);
    block_.x = 200;
    block_.y = 150;
    block_.nodeId = kNode;
  }
  void TearDown() override {
    kxplat::CloseObjectHandle(ready_);
    kxplat::CloseObjectHandle(mutex_);
    PanelsTest::TearDown();
  }
  // Waits for the thread's end and lets go of its handle.
  void Join() {
    ASSERT_NE(block_.threadHandle, 0u);
    EXPECT_EQ(kxplat::WaitForSingleObject(block_.threadHandle, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
    kxplat::CloseObjectHandle(block_.threadHandle);
  }
  // The mutex is free (the thread released whatever it took).
  bool MutexFree() {
    std::uint32_t result = 0;
    std::thread probe([&] {
      result = kxplat::WaitForSingleObject(mutex_, 0);
      if (result == kxplat::WAIT_OBJECT_0) kxplat::ReleaseMutex(mutex_);
    });
    probe.join();
    return result == kxplat::WAIT_OBJECT_0;
  }

  PCI_VYRA_INTERFACE *record_ = nullptr;
  HANDLE mutex_ = 0, ready_ = 0;
  std::string caption_;
  PropSheetThreadParam block_{};
};

TEST_F(Threads, HiddenSheetSignalsReadyThenClosesWithItsPosition) {
  const std::uint64_t waits = MutexWaitsBegun();
  CreateInterfacePropertiesThread(&block_);
  ASSERT_EQ(kxplat::WaitForSingleObject(ready_, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  const HWND sheet = block_.sheetWindow;
  ASSERT_NE(sheet, 0u);
  EXPECT_FALSE(kxplat::IsWindowVisible(sheet)) << "show flag 0: hidden, the event says it is ready";
  kxplat::RECT r{};
  kxplat::GetWindowRect(sheet, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  char text[64] = {};
  kxplat::GetWindowTextA(sheet, text, sizeof text);
  EXPECT_STREQ(text, "Interface img0");
  EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgIntfProc1");
  // Filled before it was published: the LUT page's refill notice came.
  frame_->Sync();
  EXPECT_EQ(frame_->Codes(), std::vector<std::uint32_t>{kNoticeRefilled});
  frame_->Clear();
  // The frame's request runs on the sheet's thread.
  EXPECT_EQ(frame_->SendBits(sheet, kFrameSetRunMode, 1), 0);

  kxplat::PostMessageA(sheet, kxplat::WM_CLOSE, 0, 0);
  Join();
  EXPECT_EQ(block_.openCount, 0);
  EXPECT_EQ(block_.sheetWindow, 0u) << "the open count reached 0";
  EXPECT_FALSE(kxplat::IsWindow(sheet));
  EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgIntfProc2");
  EXPECT_EQ(MutexWaitsBegun() - waits, 2u);
  EXPECT_TRUE(MutexFree());
  frame_->Sync();
  const auto records = frame_->Records();
  ASSERT_EQ(records.size(), 1u) << "closing saves and resets nothing";
  EXPECT_EQ(records[0], (NoticeRecord{kNoticeDestroyed, (200 << 16) | 150, false}));
}

TEST_F(Threads, TheSheetWindowFieldStaysWhileAnotherSheetIsOpen) {
  block_.openCount = 2;  // the caller started a second thread on the block
  block_.showFlag = 1;
  CreateInterfacePropertiesThread(&block_);
  // Shown: no event; the field tells when it is there.
  HWND sheet = 0;
  while (!sheet) {
    kxplat::WaitForSingleObject(mutex_, kxplat::INFINITE);
    sheet = block_.sheetWindow;
    kxplat::ReleaseMutex(mutex_);
    std::this_thread::yield();
  }
  EXPECT_TRUE(kxplat::IsWindowVisible(sheet));
  EXPECT_EQ(kxplat::WaitForSingleObject(ready_, 0), kxplat::WAIT_TIMEOUT);
  kxplat::PostMessageA(sheet, kxplat::WM_CLOSE, 0, 0);
  Join();
  EXPECT_EQ(block_.openCount, 1);
  EXPECT_EQ(block_.sheetWindow, sheet);
}

TEST_F(Threads, TypesWithoutASheetTakeTheLockTwiceAndMakeNone) {
  for (std::int32_t type : {4, 16, 0}) {
    block_.interfaceType = type;
    block_.openCount = 1;
    const std::uint64_t waits = MutexWaitsBegun();
    CreateInterfacePropertiesThread(&block_);
    Join();
    EXPECT_EQ(MutexWaitsBegun() - waits, 2u) << type;
    EXPECT_EQ(block_.sheetWindow, 0u);
    EXPECT_EQ(block_.openCount, 1) << "no sheet: nothing counted down";
    EXPECT_EQ(kxplat::WaitForSingleObject(ready_, 0), kxplat::WAIT_TIMEOUT);
    EXPECT_TRUE(MutexFree());
  }
  // Camera sheets: no camera ends at once, with the lock taken once.
  block_.interfaceType = 1;
  block_.cameraPresent = 0;
  const kxmfc::HINSTANCE before = kxmfc::AfxGetResourceHandle();
  std::uint64_t waits = MutexWaitsBegun();
  CreateCameraPropertiesThread(&block_);
  Join();
  EXPECT_EQ(MutexWaitsBegun() - waits, 1u);
  EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgCamProc1");
  EXPECT_TRUE(MutexFree());
  EXPECT_EQ(kxmfc::AfxGetResourceHandle(), before);
  // A type without a camera sheet: nothing opens, the lock is given back.
  block_.interfaceType = 16;
  block_.cameraPresent = 1;
  waits = MutexWaitsBegun();
  CreateCameraPropertiesThread(&block_);
  Join();
  EXPECT_EQ(MutexWaitsBegun() - waits, 2u);
  EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgCamProc2");
  EXPECT_EQ(block_.sheetWindow, 0u);
}

TEST_F(Threads, EachAnalogCameraSheetRunsOnItsThread) {
  // The thread picks the sheet by the interface's type: the 2852's, the
  // 2851's and the 2861's, each filled from the channel's camera before it
  // was published.
  const struct {
    imgItypeEnum type;
    int nameEdit;
    const char *name;
  } rows[] = {{1, IDC_CB_NAME, "Generic RS-170"}, {2, IDC_M_NAME, "Generic RS-170"}, {8, IDC_K_NAME, "Generic RS-170"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.type);
    const std::string file = "img" + std::to_string(r.type);
    MakeInterface(file, r.type, 0x77, {"c" + std::to_string(r.type) + ".icd"});
    block_.interfaceRecord = Open(file);
    block_.interfaceType = r.type;
    block_.openCount = 1;
    kxplat::ResetEvent(ready_);
    CreateCameraPropertiesThread(&block_);
    ASSERT_EQ(kxplat::WaitForSingleObject(ready_, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
    const HWND sheet = block_.sheetWindow;
    ASSERT_NE(sheet, 0u);
    EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgCamProc1");
    std::string name;
    for (HWND page : kxmfc::ChildrenInOrder(sheet))
      if (const HWND edit = kxplat::GetDlgItem(page, r.nameEdit)) {
        char text[64] = {};
        kxplat::GetWindowTextA(edit, text, sizeof text);
        name = text;
      }
    EXPECT_EQ(name, r.name);
    kxplat::PostMessageA(sheet, kxplat::WM_CLOSE, 0, 0);
    Join();
    EXPECT_EQ(block_.openCount, 0);
    EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgCamProc2");
    EXPECT_TRUE(MutexFree());
  }
}

TEST_F(Threads, ALockWaitThatTimesOutIsWaitedAgain) {
  // The caller holds the lock past the 5000 ms a wait is cut to.
  ASSERT_EQ(kxplat::WaitForSingleObject(mutex_, 0), kxplat::WAIT_OBJECT_0);
  const std::uint64_t waits = MutexWaitsBegun();
  CreateInterfacePropertiesThread(&block_);
  for (int i = 0; i < 100000 && MutexWaitsBegun() < waits + 3; ++i) {
    kxplat::AdvanceTestClock(5000);
    std::this_thread::yield();
  }
  EXPECT_GE(MutexWaitsBegun(), waits + 3) << "the thread waited again after each time-out";
  EXPECT_EQ(block_.sheetWindow, 0u) << "nothing touched while the caller holds the lock";
  EXPECT_EQ(LatestMutexWaiter(mutex_), "MxDlgIntfProc1");
  ASSERT_TRUE(kxplat::ReleaseMutex(mutex_));
  ASSERT_EQ(kxplat::WaitForSingleObject(ready_, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  kxplat::PostMessageA(block_.sheetWindow, kxplat::WM_CLOSE, 0, 0);
  Join();
  EXPECT_EQ(block_.openCount, 0);
  EXPECT_TRUE(MutexFree()) << "released once, by its owner";
}

TEST_F(Threads, WaitForMutexCutsInfiniteAndTestsOnceAtZero) {
  ASSERT_EQ(kxplat::WaitForSingleObject(mutex_, 0), kxplat::WAIT_OBJECT_0);  // held here
  struct Row {
    kxmfc::DWORD timeout;
    std::int64_t advance;
    kxmfc::DWORD result;
  } const rows[] = {{0, 0, kxplat::WAIT_TIMEOUT}, {kxplat::INFINITE, 5000, kxplat::WAIT_TIMEOUT}, {300, 300, kxplat::WAIT_TIMEOUT}};
  for (const Row &row : rows) {
    std::atomic<kxmfc::DWORD> result{0xDEAD};
    const std::uint64_t waits = MutexWaitsBegun();
    std::thread waiter([&] { result = WaitForMutex(mutex_, row.timeout, "waiter " + std::to_string(row.timeout)); });
    while (MutexWaitsBegun() == waits) std::this_thread::yield();
    for (int i = 0; i < 100000 && row.advance && result == 0xDEAD; ++i) {
      kxplat::AdvanceTestClock(row.advance);
      std::this_thread::yield();
    }
    // A wait that never ends (INFINITE not cut) would hold the test: the
    // lock is let go, which fails the row instead.
    for (int i = 0; i < 1000000 && result == 0xDEAD; ++i) std::this_thread::yield();
    const bool stuck = result == 0xDEAD;
    if (stuck) kxplat::ReleaseMutex(mutex_);
    waiter.join();
    if (stuck) {
      ASSERT_EQ(kxplat::WaitForSingleObject(mutex_, 0), kxplat::WAIT_OBJECT_0);
    }
    EXPECT_EQ(result.load(), row.result) << row.timeout;
    EXPECT_EQ(LatestMutexWaiter(mutex_), "waiter " + std::to_string(row.timeout));
  }
  kxplat::ReleaseMutex(mutex_);
  kxmfc::DWORD result = 0xDEAD;
  std::thread taker([&] {
    result = WaitForMutex(mutex_, kxplat::INFINITE, "taker");
    if (OwnsAfterWait(result)) kxplat::ReleaseMutex(mutex_);
  });
  taker.join();
  EXPECT_EQ(result, kxplat::WAIT_OBJECT_0);
  EXPECT_EQ(WaitForMutex(0x7777, 0, "stale"), kxplat::WAIT_FAILED);
  EXPECT_EQ(LatestMutexWaiter(0x7777), "stale");
}

}  // namespace
