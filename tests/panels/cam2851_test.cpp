// The 2851's camera sheet over records read from real interface and camera
// files: the aspect ratio and HCOUNT, the lock-speed table with its repair,
// the save's line delay and name, the frame's refill bit, a channel
// without camera; and the auto exposure end to end on a simulated 2851,
// with its one extra test acquisition.
#include <atomic>
#include <cstring>
#include <thread>

#include "acqregs.h"
#include "boardmap.h"
#include "boardstest.h"
#include "cam2851.h"
#include "vyraboard.h"
#include "vyraclient.h"

using namespace panelstest;

namespace {

constexpr std::uint32_t kSerial = 0x2851B1;

class Cam2851 : public BoardsTest {
 protected:
  void SetUp() override {
    BoardsTest::SetUp();
    for (std::uint32_t type : {1u, 3u}) {
      IMGR_OBJECT *h = nullptr;
      ASSERT_EQ(imgrNewCamera(&h, 2, type), 0u);
      ASSERT_EQ(imgrSaveCamera(h, ("m" + std::to_string(type) + ".icd").c_str()), 0u);
      ASSERT_EQ(imgrDispose(h), 0u);
    }
    MakeInterface("img0", 2, kSerial, {"m3.icd"});  // PAL
    MakeInterface("img1", 2, kSerial, {"m1.icd"});  // NTSC
    record_ = Open("img0");
    ASSERT_NE(record_, nullptr);
  }
  std::unique_ptr<CCam2851PropSheet> Sheet(std::uint32_t channel = 0) {
    auto sheet = std::make_unique<CCam2851PropSheet>("Camera", nullptr, 0, 2, 1);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    sheet->InitSheet(record_, static_cast<int>(channel));
    Notices();
    return sheet;
  }
  PCI_VYRA_ANALOG_CAMERA &C() { return *ChannelCamera(record_, 0); }
  static std::int32_t Aspect(const CBasCam2851 &page) { return static_cast<std::int16_t>(SpinPosition(page.m_aspectSpin)); }
  static void AspectStep(const kxmfc::CWnd &page, int position, int delta) {
    kxmfc::NMUPDOWN nm{};
    nm.hdr.hwndFrom = Item(page, IDC_M_ASPECT_SPIN);
    nm.hdr.idFrom = IDC_M_ASPECT_SPIN;
    nm.hdr.code = kxmfc::UDN_DELTAPOS;
    nm.iPos = position;
    nm.iDelta = delta;
    kxplat::SendMessageA(page.m_hWnd, kxmfc::WM_NOTIFY, IDC_M_ASPECT_SPIN,
                         static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(&nm)));
  }

  PCI_VYRA_INTERFACE *record_ = nullptr;
};

TEST_F(Cam2851, TheAspectRatioMovesTheLine) {
  C().ML6431_LinePixels = 819;
  C().HCOUNTStartRef = 779;
  C().HCOUNTStart = 818;
  C().ACQWinXoffRef = 100;
  C().ACQWinWidthRef = 600;
  auto sheet = Sheet();
  CBasCam2851 &basic = *sheet->m_pBasic;
  EXPECT_EQ(Text(basic, IDC_M_ASPECT), "5.00");
  EXPECT_EQ(Aspect(basic), 50);
  EXPECT_EQ(Text(basic, IDC_M_HCOUNT), "819");
  EXPECT_EQ(C().HCOUNTStart, 818u) << "the fill changes no line start";
  // Typed values within −5 to 6 %, each moving HCOUNT, the window and the
  // record's line start at once.
  const struct {
    const char *typed, *shown;
    std::int32_t spin;
    const char *hcount;
    std::uint32_t hcountStart, left, width;
  } rows[] = {{"7", "6.00", 60, "827", 826, 106, 636},
              {"-9", "-5.00", -50, "741", 740, 95, 570},
              {"1", "1", 10, "788", 787, 101, 606}};
  for (const auto &r : rows) {
    Type(basic, IDC_M_ASPECT, r.typed);
    EXPECT_EQ(Text(basic, IDC_M_ASPECT), r.shown) << r.typed;
    EXPECT_EQ(Aspect(basic), r.spin) << r.typed;
    EXPECT_EQ(Text(basic, IDC_M_HCOUNT), r.hcount) << r.typed;
    EXPECT_EQ(C().HCOUNTStart, r.hcountStart) << r.typed;
    EXPECT_EQ(SpinPosition(basic.m_leftSpin), r.left) << r.typed;
    EXPECT_EQ(SpinPosition(basic.m_widthSpin), r.width) << r.typed;
  }
  // A step of the spin, and one past its end that keeps the position.
  AspectStep(basic, 10, 1);
  EXPECT_EQ(Text(basic, IDC_M_ASPECT), "1.10");
  AspectStep(basic, 60, 1);
  EXPECT_EQ(Text(basic, IDC_M_ASPECT), "6.00");
  // HCOUNT reaches the record at the save, with the line delay (PAL).
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_EQ(C().ML6431_LinePixels, 827u);
  EXPECT_EQ(C().ML6431_Hdelay, 104u) << "trunc(164.902 - 827 x 0.0732)";
}

TEST_F(Cam2851, LockSpeedsAndTheirRepair) {
  const struct {
    std::uint32_t vcr, threshold;
    const char *shown;
    std::uint32_t keptThreshold;
  } rows[] = {{0, 3, "Slow", 3}, {0, 1, "Normal", 1}, {1, 1, "Fast", 1}, {1, 2, "Very Fast", 2},
              {0, 2, "Normal", 1}, {1, 7, "Fast", 1},   {9, 9, "Normal", 1}};
  for (const auto &r : rows) {
    C().ML6431_VCRmode = r.vcr;
    C().ML6431_Threshold = r.threshold;
    auto sheet = Sheet();
    char text[32] = {};
    const HWND combo = Item(*sheet->m_pBasic, IDC_M_LOCK_SPEED);
    kxplat::SendMessageA(combo, kxmfc::CB_GETLBTEXT, static_cast<kxmfc::WPARAM>(Sel(*sheet->m_pBasic, IDC_M_LOCK_SPEED)),
                         static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(text)));
    EXPECT_STREQ(text, r.shown) << r.vcr << "/" << r.threshold;
    EXPECT_EQ(C().ML6431_Threshold, r.keptThreshold) << "repaired in the record at once";
  }
  // A choice is the table's pair at the save, and notices the frame.
  auto sheet = Sheet();
  Choose(*sheet->m_pBasic, IDC_M_LOCK_SPEED, 3);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeNewReferences});
  sheet->SaveSheet(record_);
  EXPECT_EQ(C().ML6431_VCRmode, 1u);
  EXPECT_EQ(C().ML6431_Threshold, 2u);
}

TEST_F(Cam2851, TheSaveAndTheFramesBits) {
  record_ = Open("img1");  // NTSC
  C().ML6431_LinePixels = 780;
  C().Mode = 1;
  C().ACQWinHeight = 480;
  auto sheet = Sheet();
  CBasCam2851 &basic = *sheet->m_pBasic;
  // In frame mode after a fill the height still takes 1.
  Type(basic, IDC_M_HEIGHT, "1");
  EXPECT_EQ(SpinPosition(basic.m_heightSpin), 1u);
  Type(basic, IDC_M_NAME, std::string(70, 'x').c_str());
  Type(basic, IDC_M_WHITE, "0.70");
  Type(basic, IDC_M_BLACK, "0.10");
  // The frame's refill bit does nothing here; its save bit saves.
  const auto pointer = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record_));
  frame_->SendBits(sheet->m_hWnd, kFrameInitInterface, pointer);
  EXPECT_EQ(Text(basic, IDC_M_WHITE), "0.70");
  frame_->SendBits(sheet->m_hWnd, kFrameSaveInterface, pointer);
  EXPECT_EQ(std::string(C().CameraName), std::string(63, 'x'));
  EXPECT_EQ(C().ML6431_Hdelay, 102u) << "trunc(159.772 - 780 x 0.0732)";
  EXPECT_EQ(C().ACQWinHeight, 1u);
  std::uint32_t gain = 0, black = 0, white = 0;
  VoltsToRef(0.10, 0.70, &gain, &black, &white);
  EXPECT_EQ(C().Gain, gain);
  EXPECT_EQ(C().WhiteReference, white);
  EXPECT_EQ(C().BlackReference, black);
  // The reference edits keep their clamps.
  Type(basic, IDC_M_WHITE, "2");
  EXPECT_EQ(Text(basic, IDC_M_WHITE), "1.26");
  // Reset refills from the record.
  Type(basic, IDC_M_WHITE, "0.30");
  basic.OnReset();
  EXPECT_EQ(Text(basic, IDC_M_WHITE), "0.70");
}

TEST_F(Cam2851, AChannelWithoutCameraIsEmptyAndDisabled) {
  auto sheet = Sheet(1);
  CBasCam2851 &basic = *sheet->m_pBasic;
  for (int id : {IDC_M_NAME, IDC_M_ASPECT, IDC_M_WHITE, IDC_M_LOCK_SPEED, IDC_M_AUTO_EXPOSURE})
    EXPECT_FALSE(Enabled(basic, id)) << id;
  EXPECT_EQ(Text(basic, IDC_M_NAME), "");
  Type(basic, IDC_M_ASPECT, "3");
  sheet->SaveSheet(record_);
  EXPECT_EQ(ChannelCamera(record_, 1), nullptr);
  Notices();
  basic.OnAutoExposure();  // nothing to measure: posts its notice only
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeNewReferences});
}

TEST_F(Cam2851, AutoExposureEndToEnd) {
  StartMachine({{0x2851, 3, kSerial}});
  std::atomic<bool> feeding{true};
  std::thread feeder([&] {
    while (feeding) {
      machine_->Board(0).RunFrames(1);
      std::this_thread::yield();
    }
  });
  auto sheet = Sheet();
  CBasCam2851 &basic = *sheet->m_pBasic;
  Type(basic, IDC_M_WIDTH, "160");
  Type(basic, IDC_M_HEIGHT, "120");
  vyraboard::VyraBoard &board = machine_->Board(0);
  auto acquisitions = [&] {
    int n = 0;
    for (const vyraboard::RegisterWrite &w : board.Trace())
      if (w.bar == 0 && w.offset == boardmap::kAcquisitionBase + acq::kGain) ++n;
    board.ClearTrace();
    return n;
  };
  // Each gain branch, and one more acquisition that gives the library the
  // new references.
  const struct {
    double peakVolts;
    std::uint32_t gain;
    int acquisitions;
  } rows[] = {{1.0, 0, 3}, {0.7, 1, 2}, {0.4, 2, 3}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.peakVolts);
    board.SetVideoLevel(r.peakVolts);
    acquisitions();
    Notices();
    kxplat::SendMessageA(basic.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(IDC_M_AUTO_EXPOSURE, kxmfc::BN_CLICKED),
                         static_cast<kxmfc::LPARAM>(Item(basic, IDC_M_AUTO_EXPOSURE)));
    EXPECT_EQ(acquisitions(), r.acquisitions);
    EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeNewReferences});
    EXPECT_NEAR(std::stod(Text(basic, IDC_M_WHITE)), r.peakVolts, 0.1);
    EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
    EXPECT_EQ(C().Gain, r.gain);
    // The library's copy took the references the sheet shows.
    std::uint32_t id = 0;
    ASSERT_EQ(imgInterfaceOpen("img0", &id), 0);
    const auto *library = *reinterpret_cast<PCI_VYRA_INTERFACE *const *>(static_cast<std::uintptr_t>(id));
    const PCI_VYRA_ANALOG_CAMERA *copy = ChannelCamera(library, 0);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->WhiteReference, C().WhiteReference);
    EXPECT_EQ(copy->Gain, C().Gain);
    EXPECT_EQ(imgClose(id, 1), 0);
  }
  feeding = false;
  feeder.join();
  EXPECT_EQ(machine_->Library()->OpenInterfaces(), 0u);
  EXPECT_EQ(machine_->Library()->OpenSessions(), 0u);
  EXPECT_EQ(machine_->Library()->BufferLists(), 0u);
}

}  // namespace
