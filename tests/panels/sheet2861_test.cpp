// The interface sheet of board 2861 over a real interface file: filled only
// by InitSheet, the LUT choice written at once, the camera record's input
// select, its notices, no reaction to run modes, apply from the LUT page.
#include "panelstest.h"

using namespace panelstest;

namespace {

class Sheet2861 : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    MakeInterface("img2", 8, 0x2861, {"k0.icd"});
    record_ = Open("img2");
    ASSERT_NE(record_, nullptr);
    ASSERT_NE(record_->AnalogData, nullptr) << "a 2861 interface file is analog";
    camera_ = ChannelCamera(record_, 0);
    ASSERT_NE(camera_, nullptr);
  }
  PCI_VYRA_ANALOG_DATA &A() { return *record_->AnalogData; }
  PCI_VYRA_INTERFACE *record_ = nullptr;
  PCI_VYRA_ANALOG_CAMERA *camera_ = nullptr;
};

TEST_F(Sheet2861, FilledOnlyByInitSheet) {
  A().FrameTimeOut = 900;
  camera_->KRMInputSelect = 1;
  C2861PropSheet sheet("2861", nullptr, 0, 8, record_, 1);
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  ASSERT_TRUE(sheet.Create(nullptr, kPopupSheetStyle, 0));
  sheet.SetFrameHandle(frame_->Window());
  EXPECT_EQ(sheet.m_pOpMode->m_pRecord, nullptr) << "the constructor's record is not shown";
  EXPECT_EQ(Text(*sheet.m_pDesc, IDC_D2861_NAME), "");
  sheet.InitSheet(record_, 0);
  EXPECT_EQ(Text(*sheet.m_pDesc, IDC_D2861_NAME), "img2");
  EXPECT_EQ(Text(*sheet.m_pDesc, IDC_D2861_SERIAL), "0x2861");
  EXPECT_EQ(Sel(*sheet.m_pOpMode, IDC_O2861_INPUT), 1);
  EXPECT_EQ(Text(*sheet.m_pOpMode, IDC_O2861_TIMEOUT), "900");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeRefilled});

  // A channel without a camera leaves "Input Select" as it was and its save
  // writes nothing there.
  sheet.InitSheet(record_, 2);
  EXPECT_EQ(Sel(*sheet.m_pOpMode, IDC_O2861_INPUT), 1);
  Choose(*sheet.m_pOpMode, IDC_O2861_INPUT, 0);
  sheet.SaveSheet(record_);
  EXPECT_EQ(camera_->KRMInputSelect, 1u);
}

TEST_F(Sheet2861, ChoicesNoticesRunModeAndApply) {
  auto sheet = Popup<C2861PropSheet>(record_, 8);
  Notices();
  // "Binary" is stored at once, enables the thresholds and sends 0x0112.
  Choose(*sheet->m_pLUT, IDC_L2861_TABLE, 4);
  EXPECT_EQ(A().LUT, 4u);
  EXPECT_TRUE(Enabled(*sheet->m_pLUT, IDC_L2861_LOW));
  EXPECT_TRUE(Enabled(*sheet->m_pLUT, IDC_L2861_HIGH));
  EXPECT_EQ(sheet->m_pLUT->ShownBitmap(), 164u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable});
  Type(*sheet->m_pLUT, IDC_L2861_HIGH, "180");
  EXPECT_EQ(A().BinaryThresholdHigh, 180u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable});
  // Input select 0x0111; the time-out 0x0100.
  Choose(*sheet->m_pOpMode, IDC_O2861_INPUT, 0);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  Type(*sheet->m_pOpMode, IDC_O2861_TIMEOUT, "1500");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeModified});
  // No page reacts to a run mode.
  frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode, 1);
  for (int id : {IDC_O2861_INPUT, IDC_O2861_TIMEOUT}) EXPECT_TRUE(Enabled(*sheet->m_pOpMode, id));
  EXPECT_TRUE(Enabled(*sheet->m_pLUT, IDC_L2861_TABLE));
  // The LUT page's apply saves the whole sheet.
  camera_->KRMInputSelect = 1;
  A().FrameTimeOut = 1;
  ASSERT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_EQ(camera_->KRMInputSelect, 0u);
  EXPECT_EQ(A().FrameTimeOut, 1500u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplied});
  // Cancel: Description posts 0x0080; LUT and Operating Mode refill.
  sheet->PressButton(kxmfc::PSBTN_CANCEL);
  EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeReset, kNoticeRefilled, kNoticeReset, kNoticeReset}));
}

TEST_F(Sheet2861, PagesWithoutARecordApplyNothing) {
  C2861PropSheet sheet("2861", nullptr, 0, 8, nullptr, 1);
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  ASSERT_TRUE(sheet.Create(nullptr, kPopupSheetStyle, 0));
  sheet.SetFrameHandle(frame_->Window());
  EXPECT_FALSE(sheet.m_pLUT->OnApply());
  EXPECT_FALSE(sheet.m_pOpMode->OnApply());
  EXPECT_TRUE(sheet.m_pDesc->OnApply());
  sheet.m_pOpMode->OnReset();
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeReset});
}

}  // namespace
