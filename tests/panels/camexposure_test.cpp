// The analog camera sheet's auto exposure end to end: the sheet, the driver
// interface library's driver client, the driver and a simulated 2852 whose
// video source shows a scene of a set brightness. Also the test
// acquisition's copy of the sheet into the library's record, and a channel
// whose camera does not open in the library.
#include <atomic>
#include <cstring>
#include <filesystem>
#include <thread>

#include "acqregs.h"
#include "boardmap.h"
#include "boardstest.h"
#include "campages.h"
#include "vyraboard.h"
#include "vyraclient.h"

using namespace panelstest;

namespace {

constexpr std::uint32_t kSerial = 0x2852A1;

class CamExposure : public BoardsTest {
 protected:
  void SetUp() override {
    BoardsTest::SetUp();
    StartMachine({{0x2852, 2, kSerial}});
    MakeInterface("img0", 1, kSerial, {"c0.icd"});
    record_ = Open("img0");
    ASSERT_NE(record_, nullptr);
    sheet_ = std::make_unique<CCamPropSheet>("Camera", nullptr, 0, 1, 1);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    ASSERT_TRUE(sheet_->Create(nullptr, kPopupSheetStyle, 0));
    sheet_->SetFrameHandle(frame_->Window());
    sheet_->SetNodeId(kNode);
    sheet_->InitSheet(record_, 0);
    feeding_ = true;
    feeder_ = std::thread([this] {
      while (feeding_) {
        machine_->Board(0).RunFrames(1);
        std::this_thread::yield();
      }
    });
  }
  void TearDown() override {
    feeding_ = false;
    if (feeder_.joinable()) feeder_.join();
    sheet_.reset();
    BoardsTest::TearDown();
  }
  vyraboard::VyraBoard &Board() { return machine_->Board(0); }
  // How many test acquisitions set the board up since the last call.
  int Acquisitions() {
    int n = 0;
    for (const vyraboard::RegisterWrite &w : Board().Trace())
      if (w.bar == 0 && w.offset == boardmap::kAcquisitionBase + acq::m2852::kGain) ++n;
    Board().ClearTrace();
    return n;
  }
  PCI_VYRA_ANALOG_CAMERA &C() { return *ChannelCamera(record_, 0); }

  PCI_VYRA_INTERFACE *record_ = nullptr;
  std::unique_ptr<CCamPropSheet> sheet_;
  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

TEST_F(CamExposure, EachGainByTheScenesBrightness) {
  struct Row {
    double peakVolts;
    std::uint32_t gain;
    int acquisitions;
  } const rows[] = {{1.0, 0, 2}, {0.7, 1, 1}, {0.4, 2, 2}};
  CBasCamProp &basic = *sheet_->m_pBasic;
  // A small window keeps the acquisitions short.
  Type(basic, IDC_CB_WIDTH, "160");
  Type(basic, IDC_CB_HEIGHT, "120");
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << "peak " << r.peakVolts << " V");
    Board().SetVideoLevel(r.peakVolts);
    Acquisitions();
    Type(basic, IDC_CB_WHITE, "0.30");
    Type(basic, IDC_CB_BLACK, "0.20");
    Notices();
    kxplat::SendMessageA(basic.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(IDC_CB_AUTO_EXPOSURE, kxmfc::BN_CLICKED),
                         static_cast<kxmfc::LPARAM>(Item(basic, IDC_CB_AUTO_EXPOSURE)));
    EXPECT_EQ(Acquisitions(), r.acquisitions);
    EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeNewReferences});
    // The white level the procedure found is the scene's peak, near enough
    // (the registers are a quarter of the levels, whatever the gain's
    // offset).
    const double white = std::stod(Text(basic, IDC_CB_WHITE));
    EXPECT_NEAR(white, r.peakVolts, 0.1);
    EXPECT_LT(std::stod(Text(basic, IDC_CB_BLACK)), 0.05) << "the scene's dark end is 0 V";
    // The record takes the references at the apply.
    EXPECT_TRUE(sheet_->PressButton(kxmfc::PSBTN_APPLYNOW));
    EXPECT_EQ(C().Gain, r.gain);
    std::uint32_t gain = 0, black = 0, whiteRegister = 0;
    VoltsToRef(std::stod(Text(basic, IDC_CB_BLACK)), white, &gain, &black, &whiteRegister);
    EXPECT_EQ(C().WhiteReference, whiteRegister);
    EXPECT_EQ(C().BlackReference, black);
  }
  EXPECT_EQ(machine_->Library()->OpenInterfaces(), 0u);
  EXPECT_EQ(machine_->Library()->OpenSessions(), 0u);
  EXPECT_EQ(machine_->Library()->BufferLists(), 0u);
}

TEST_F(CamExposure, TheLibrarysRecordIsTheSheets) {
  CBasCamProp &basic = *sheet_->m_pBasic;
  // Fields, so that the image's rows are the lines in the order they come.
  Choose(basic, IDC_CB_INTERLACE, 0);
  Type(basic, IDC_CB_TOP, "31");
  Type(basic, IDC_CB_WIDTH, "320");
  Type(basic, IDC_CB_HEIGHT, "240");
  Type(*sheet_->m_pAdvanced, IDC_CA_NGATE_START, "77");
  std::vector<std::uint8_t> image;
  std::uint32_t size = 0;
  ASSERT_EQ(basic.AcquireTestImage(record_, &image, &size), 0);
  EXPECT_EQ(size, 320u * 240u);
  // The simulated board's test pattern, line by line.
  for (std::uint32_t row = 0; row < 240; ++row)
    for (std::uint32_t x = 0; x < 320; ++x)
      ASSERT_EQ(image[row * 320 + x], vyraboard::TestPatternByte(image[2], row, x)) << row << " " << x;
  EXPECT_EQ(C().ACQWinYoff, 19u) << "the sheet's own record is not saved";

  // The library kept its copy: the sheet's values, saved.
  std::uint32_t id = 0;
  ASSERT_EQ(imgInterfaceOpen("img0", &id), 0);
  const auto *library = *reinterpret_cast<PCI_VYRA_INTERFACE *const *>(static_cast<std::uintptr_t>(id));
  sheet_->SaveSheet(record_);
  const PCI_VYRA_ANALOG_CAMERA *copy = ChannelCamera(library, 0);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(std::memcmp(copy, &C(), sizeof C()), 0);
  EXPECT_EQ(std::memcmp(library->AnalogData, record_->AnalogData, sizeof *record_->AnalogData), 0);
  EXPECT_EQ(copy->NoiseGateStart, 77u);
  EXPECT_EQ(imgClose(id, 1), 0);
}

TEST_F(CamExposure, AChannelWithoutCameraKeepsTheVolts) {
  // The library reads the interface file afresh, and its camera file is
  // gone: the library has no camera for the channel.
  std::filesystem::remove(folder_ + "/DATA/c0.icd");
  CBasCamProp &basic = *sheet_->m_pBasic;
  Type(basic, IDC_CB_WHITE, "0.80");
  Type(basic, IDC_CB_BLACK, "0.10");
  Notices();
  Acquisitions();
  std::vector<std::uint8_t> image;
  std::uint32_t size = 0;
  EXPECT_EQ(basic.AcquireTestImage(record_, &image, &size), vyradll::kCameraNotOpened);
  basic.OnAutoExposure();
  EXPECT_EQ(Acquisitions(), 0);
  EXPECT_EQ(Text(basic, IDC_CB_WHITE), "0.80");
  EXPECT_EQ(Text(basic, IDC_CB_BLACK), "0.10");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeNewReferences});
  EXPECT_EQ(basic.m_bReady, 1u);
  EXPECT_EQ(machine_->Library()->OpenInterfaces(), 0u);
  EXPECT_EQ(machine_->Library()->OpenSessions(), 0u);
}

}  // namespace
