// The 2861's camera sheet over records read from real interface and camera
// files: the Basic page's representation table and white-level clamp, the
// Color page's coupling, the Decoder's PAL comb and bandwidth rule, the
// Processing page's gains and angles, fills only through the sheet, a
// channel without camera; and the auto range end to end on a simulated
// 2861 (driver interface library, driver, board) on the test clock.
#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

#include "boardstest.h"
#include "cam2861.h"
#include "clock.h"
#include "vyraboard.h"
#include "vyraclient.h"

using namespace panelstest;

namespace {

constexpr std::uint32_t kSerial = 0x2861A1;

class Cam2861 : public BoardsTest {
 protected:
  // An interface of the 2861 whose channel 0 is a camera of the type.
  PCI_VYRA_INTERFACE *Interface(std::uint32_t cameraType, const std::string &name = "img0",
                                std::uint32_t serial = kSerial) {
    const std::string file = "k" + std::to_string(cameraType) + ".icd";
    IMGR_OBJECT *h = nullptr;
    EXPECT_EQ(imgrNewCamera(&h, 8, cameraType), 0u);
    EXPECT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    EXPECT_EQ(imgrDispose(h), 0u);
    MakeInterface(name, 8, serial, {file});
    record_ = Open(name);
    return record_;
  }
  std::unique_ptr<CCam2861PropSheet> Sheet(std::uint32_t channel = 0, int popup = 1) {
    auto sheet = std::make_unique<CCam2861PropSheet>("Camera", nullptr, 0, 8, popup);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    sheet->InitSheet(record_, static_cast<int>(channel));
    Notices();
    return sheet;
  }
  PCI_VYRA_ANALOG_CAMERA &C() { return *ChannelCamera(record_, 0); }
  static std::string Shown(const kxmfc::CWnd &page, int id) {
    const int at = Sel(page, id);
    if (at < 0) return "";
    char text[64] = {};
    kxplat::SendMessageA(Item(page, id), kxmfc::CB_GETLBTEXT, static_cast<kxmfc::WPARAM>(at),
                         static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(text)));
    return text;
  }
  static int SliderPos(const kxmfc::CWnd &page, int id) {
    return kxplat::SendMessageA(Item(page, id), kxmfc::TBM_GETPOS, 0, 0);
  }
  static void Slide(const kxmfc::CWnd &page, int id, int position, int code = kxmfc::TB_THUMBTRACK) {
    const HWND slider = Item(page, id);
    kxplat::SendMessageA(slider, kxmfc::TBM_SETPOS, kxplat::TRUE, position);
    kxplat::SendMessageA(page.m_hWnd, kxmfc::WM_HSCROLL, kxmfc::MakeWParam(code, position),
                         static_cast<kxmfc::LPARAM>(slider));
  }
  static std::uint32_t Spin(const CRingCtrlVal &spin) { return SpinPosition(spin); }
  static void Click(const kxmfc::CWnd &page, int id) {
    kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(id, kxmfc::BN_CLICKED),
                         static_cast<kxmfc::LPARAM>(Item(page, id)));
  }

  PCI_VYRA_INTERFACE *record_ = nullptr;
};

TEST_F(Cam2861, TheBasicPagesTablesAndClamp) {
  Interface(1);
  // The representation by the table; a value not in it shows as RGB 32-bit
  // and is saved as 0.
  const struct {
    std::uint32_t value;
    const char *shown;
    std::uint32_t saved;
  } representations[] = {{4, "Luminance 8-bit", 4}, {15, "HSL 32-bit", 15}, {8, "RGB 32-bit", 0},
                         {5, "Hue 8-bit", 5},       {0, "RGB 32-bit", 0},  {0xFFFFFFFF, "RGB 32-bit", 0}};
  for (const auto &r : representations) {
    C().KRMOutputFunction = r.value;
    auto sheet = Sheet();
    EXPECT_EQ(Shown(*sheet->m_pBasic, IDC_K_REPRESENTATION), r.shown) << r.value;
    sheet->SaveSheet(record_);
    EXPECT_EQ(C().KRMOutputFunction, r.saved) << r.value;
  }
  // The white level is whole millivolts within 300 to 1000.
  auto sheet = Sheet();
  CBasCam2861 &basic = *sheet->m_pBasic;
  const struct {
    const char *typed;
    std::uint32_t kept;
  } levels[] = {{"1200", 1000}, {"250", 300}, {"640", 640}};
  for (const auto &l : levels) {
    Type(basic, IDC_K_WHITE_LEVEL, l.typed);
    EXPECT_EQ(Spin(basic.m_whiteLevelSpin), l.kept) << l.typed;
    EXPECT_EQ(Text(basic, IDC_K_WHITE_LEVEL), std::to_string(l.kept));
  }
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>(3, kNoticeApplyNow));
  // Lock speed and the name, then apply.
  Choose(basic, IDC_K_LOCK_SPEED, 3);
  Type(basic, IDC_K_NAME, std::string(80, 'n').c_str());
  EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeApplyNow, kNoticeModified}));
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_EQ(C().WhiteLevel_mV, 640.0);
  EXPECT_EQ(C().KRMVideoTrackingSpeed, 3u);
  EXPECT_EQ(std::string(C().CameraName), std::string(63, 'n')) << "63 characters and the zero";
}

TEST_F(Cam2861, TheWindowStaysInsideTheLine) {
  Interface(1);
  C().HCOUNTStart = 700;
  C().ACQWinXoff = 10;
  C().ACQWinWidth = 600;
  auto sheet = Sheet();
  CBasCam2861 &basic = *sheet->m_pBasic;
  // 100 + 600 reaches 690: the Left put back; a narrower window passes.
  Type(basic, IDC_K_LEFT, "100");
  EXPECT_EQ(Spin(basic.m_leftSpin), 10u);
  Type(basic, IDC_K_WIDTH, "500");
  Type(basic, IDC_K_LEFT, "100");
  EXPECT_EQ(Spin(basic.m_leftSpin), 100u);
  EXPECT_EQ(C().ACQWinXoff, 10u) << "nothing reaches the record before the save";
  // Field mode halves the height, frame mode doubles it.
  const std::uint32_t height = Spin(basic.m_heightSpin);
  ASSERT_EQ(Sel(basic, IDC_K_MODE), 1);
  Choose(basic, IDC_K_MODE, 0);
  EXPECT_EQ(Spin(basic.m_heightSpin), height / 2);
  Choose(basic, IDC_K_MODE, 1);
  EXPECT_EQ(Spin(basic.m_heightSpin), height);
}

TEST_F(Cam2861, TheColourPagesRules) {
  Interface(3);  // PAL
  C().KRMLumaComb = 1;
  auto sheet = Sheet();
  CColorCam2861 &colour = *sheet->m_pColor;
  // Contrast and saturation: their product at most 1.9921875.
  Type(colour, IDC_KC_SATURATION, "1.50");
  Type(colour, IDC_KC_CONTRAST, "1.50");
  EXPECT_EQ(Text(colour, IDC_KC_CONTRAST), "1.32");
  EXPECT_EQ(SliderPos(colour, IDC_KC_CONTRAST_SLIDER), 131);
  // A slider that would pass the product leaves its edit.
  Slide(colour, IDC_KC_CONTRAST_SLIDER, 150);
  EXPECT_EQ(Text(colour, IDC_KC_CONTRAST), "1.32");
  Slide(colour, IDC_KC_CONTRAST_SLIDER, 120);
  EXPECT_EQ(Text(colour, IDC_KC_CONTRAST), "1.20");
  // Brightness within its slider's range.
  const struct {
    const char *typed, *shown;
    int slider;
  } brightness[] = {{"60", "50.00", 500}, {"-75", "-50.00", -500}, {"12.34", "12.34", 123}};
  for (const auto &b : brightness) {
    Type(colour, IDC_KC_BRIGHTNESS, b.typed);
    EXPECT_EQ(Text(colour, IDC_KC_BRIGHTNESS), b.shown) << b.typed;
    EXPECT_EQ(SliderPos(colour, IDC_KC_BRIGHTNESS_SLIDER), b.slider) << b.typed;
  }
  Notices();
  Slide(colour, IDC_KC_BRIGHTNESS_SLIDER, -10);
  Slide(colour, IDC_KC_BRIGHTNESS_SLIDER, -10, kxmfc::TB_ENDTRACK);
  EXPECT_EQ(Text(colour, IDC_KC_BRIGHTNESS), "-1.00");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable}) << "one notice, at the end of the drag";

  // Decoder: PAL has no one-line comb; Full luma band turns off peaking.
  CDecoder2861Prop &decoder = *sheet->m_pDecoder;
  EXPECT_EQ(Shown(decoder, IDC_KD_LUMA_COMB), "Disabled");
  Choose(decoder, IDC_KD_LUMA_COMB, 1);
  EXPECT_EQ(Shown(decoder, IDC_KD_LUMA_COMB), "N/A in PAL");
  for (int band : {0, 2, 0}) {
    Choose(decoder, IDC_KD_LUMA_BANDWIDTH, band);
    EXPECT_EQ(Enabled(decoder, IDC_KD_PEAKING), band != 0);
    EXPECT_EQ(Enabled(decoder, IDC_KD_CHROMA_TRAP), band != 0);
  }

  // Processing: gains by their spins' range, angles by their sliders'.
  C2861Processing &processing = *sheet->m_pProcessing;
  const struct {
    int edit;
    const char *typed, *shown;
    std::uint32_t spin;
  } gains[] = {{IDC_KP_RED, "1.5", "1.198", 1198}, {IDC_KP_GREEN, "0.5", "0.800", 800},
               {IDC_KP_BLUE, "1.023", "1.023", 1023}};  // 1.023 × 1000 is 1022.99...: taken to the nearest
  for (int i = 0; i < 3; ++i) {
    Type(processing, gains[i].edit, gains[i].typed);
    EXPECT_EQ(Text(processing, gains[i].edit), gains[i].shown);
    EXPECT_EQ(Spin(processing.m_gainSpins[i]), gains[i].spin);
  }
  Type(processing, IDC_KP_PHASE, "200");
  EXPECT_EQ(Text(processing, IDC_KP_PHASE), "180.0");
  EXPECT_EQ(SliderPos(processing, IDC_KP_PHASE_SLIDER), 360);
  Slide(processing, IDC_KP_HUE_SLIDER, -101);
  EXPECT_EQ(Text(processing, IDC_KP_HUE), "-50.5");

  // Apply: every page's save, each colour value into both of its fields.
  Notices();
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_DOUBLE_EQ(C().KRMContrast, 1.20);
  EXPECT_DOUBLE_EQ(C().KRMContrastRef, 1.20);
  EXPECT_DOUBLE_EQ(C().KRMSaturation, 1.50);
  EXPECT_DOUBLE_EQ(C().KRMSaturationRef, 1.50);
  EXPECT_DOUBLE_EQ(C().KRMBrightnessRef, -1.0);
  EXPECT_EQ(C().KRMLumaComb, 1u) << "\"N/A in PAL\" stores 1";
  EXPECT_DOUBLE_EQ(C().KRMRedGain, 1.198);
  EXPECT_DOUBLE_EQ(C().KRMGreenGain, 0.8);
  EXPECT_DOUBLE_EQ(C().KRMBlueGain, 1.023);
  EXPECT_DOUBLE_EQ(C().KRMChromaPhase, 180.0);
  EXPECT_DOUBLE_EQ(C().KRMHueStartAngle, -50.5);
}

TEST_F(Cam2861, PagesFillOnlyThroughTheSheet) {
  Interface(1);
  auto sheet = Sheet();
  CColorCam2861 &colour = *sheet->m_pColor;
  Type(colour, IDC_KC_BRIGHTNESS, "7.00");
  // Leaving the page saves nothing, coming back refills nothing.
  sheet->SetActivePage(2);
  C().KRMContrast = 0.75;
  sheet->SetActivePage(1);
  EXPECT_DOUBLE_EQ(C().KRMBrightness, 0.0);
  EXPECT_EQ(Text(colour, IDC_KC_BRIGHTNESS), "7.00");
  EXPECT_NE(Text(colour, IDC_KC_CONTRAST), "0.75");
  // The frame's refill bit and InitSheet do; so does Reset.
  frame_->SendBits(sheet->m_hWnd, kFrameInitInterface,
                   static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(record_)));
  EXPECT_EQ(Text(colour, IDC_KC_CONTRAST), "0.75");
  EXPECT_EQ(Text(colour, IDC_KC_BRIGHTNESS), "0.00");
  Type(colour, IDC_KC_BRIGHTNESS, "9.00");
  Notices();
  colour.OnReset();
  EXPECT_EQ(Text(colour, IDC_KC_BRIGHTNESS), "0.00");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeReset}) << "a popup sheet: no refill notice";
}

TEST_F(Cam2861, AChannelWithoutCameraIsEmptyAndDisabled) {
  Interface(1);
  auto sheet = Sheet(2);  // channel 2 has no camera
  for (kxmfc::CWnd *page : {static_cast<kxmfc::CWnd *>(sheet->m_pBasic), static_cast<kxmfc::CWnd *>(sheet->m_pColor),
                            static_cast<kxmfc::CWnd *>(sheet->m_pDecoder), static_cast<kxmfc::CWnd *>(sheet->m_pProcessing)})
    for (int id : {IDC_K_NAME, IDC_KC_BRIGHTNESS, IDC_KD_LUMA_COMB, IDC_KP_RED})
      if (Item(*page, id)) {
        EXPECT_FALSE(Enabled(*page, id)) << id;
      }
  const PCI_VYRA_ANALOG_CAMERA before = C();
  sheet->SaveSheet(record_);
  EXPECT_EQ(std::memcmp(&before, &C(), sizeof before), 0);
  // The auto range needs channel 0's camera: refused with a message.
  imgrDispose(record_->CameraHandle[0]);
  record_->CameraHandle[0] = nullptr;
  kxplat::ClearMessageBoxes();
  EXPECT_EQ(sheet->m_pBasic->OnAutoRange(), static_cast<std::int32_t>(0xBFF60014));
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_NE(kxplat::MessageBoxes()[0].text.find("channel 0"), std::string::npos);
}

// --- The auto range ------------------------------------------------------------------------------

class AutoRange : public Cam2861 {
 protected:
  void SetUp() override {
    Cam2861::SetUp();
    StartMachine({{0x2861, 4, kSerial}});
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
    Cam2861::TearDown();
  }
  vyraboard::VyraBoard &Board() { return machine_->Board(0); }
  // The calibration, the decoder's settling gain and the scene.
  void SetUpBoard(float slope, float offset, std::uint8_t gain) {
    std::uint32_t bits = 0;
    std::memcpy(&bits, &slope, 4);
    Board().SetConfigWord(0x110, bits);
    std::memcpy(&bits, &offset, 4);
    Board().SetConfigWord(0x114, bits);
    vyraboard::I2cDevice *decoder = Board().I2c(0x6F);
    ASSERT_NE(decoder, nullptr);
    decoder->registers[2] = 0xFF;
    decoder->registers[11] = gain;
    decoder->settlingReads[11] = {30, 60, 90};
    // 2 % at 21, 2 % at 221, the rest 100: the 1 % and 99 % points are 20
    // and 220.
    std::vector<std::uint8_t> levels(100, 100);
    levels[0] = levels[1] = 21;
    levels[2] = levels[3] = 221;
    Board().SetGreyLevels(levels);
  }
  void NothingHeld() {
    EXPECT_EQ(machine_->Library()->OpenInterfaces(), 0u);
    EXPECT_EQ(machine_->Library()->OpenSessions(), 0u);
    EXPECT_EQ(machine_->Library()->BufferLists(), 0u);
  }

  std::atomic<bool> feeding_{false};
  std::thread feeder_;
};

TEST_F(AutoRange, FindsTheWhiteLevelAndStretchesTheGreyLevels) {
  const struct {
    std::uint32_t cameraType;
    std::uint32_t whiteLevel;
    const char *contrast, *brightness;
  } rows[] = {{1, 200, "1.27", "-2.37"}, {3, 190, "1.27", "-1.10"}};
  for (const auto &r : rows) {
    SCOPED_TRACE(r.cameraType);
    Interface(r.cameraType, "img" + std::to_string(r.cameraType));
    SetUpBoard(2.0f, 400.0f, 100);
    auto sheet = Sheet();
    CBasCam2861 &basic = *sheet->m_pBasic;
    kxplat::ClearMessageBoxes();
    const std::int64_t before = kxplat::MonotonicUs();
    Click(basic, IDC_K_AUTO_RANGE);
    for (const auto &box : kxplat::MessageBoxes()) ADD_FAILURE() << box.text;
    // Seven reads until the window of four settles, 50 ms after each: the
    // three settling readings are used up. The snap that follows waits for
    // the feeder's frame on the test clock too, so the time is a floor.
    EXPECT_GE(kxplat::MonotonicUs() - before, 7 * 50000);
    EXPECT_TRUE(Board().I2c(0x6F)->settlingReads[11].empty());
    EXPECT_EQ(Board().I2c(0x6F)->registers[2], 0xEF) << "the gain runs free";
    EXPECT_DOUBLE_EQ(basic.m_dFoundWhiteLevel, r.whiteLevel) << "the white level the driver got";
    EXPECT_EQ(Spin(basic.m_whiteLevelSpin), 300u) << "shown within the spin's range";
    EXPECT_EQ(Text(*sheet->m_pColor, IDC_KC_CONTRAST), r.contrast);
    EXPECT_EQ(Text(*sheet->m_pColor, IDC_KC_BRIGHTNESS), r.brightness);
    EXPECT_EQ(SliderPos(*sheet->m_pColor, IDC_KC_CONTRAST_SLIDER), 127);
    const auto notices = Notices();
    EXPECT_NE(std::find(notices.begin(), notices.end(), kNoticeNewReferences), notices.end());
    EXPECT_EQ(basic.m_bReady, 1u);
    NothingHeld();
    // The record takes them at the apply.
    EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
    EXPECT_EQ(C().WhiteLevel_mV, 300.0);
    EXPECT_DOUBLE_EQ(C().KRMContrast, 1.27);
  }
}

TEST_F(AutoRange, AFailingOpenShowsItsErrorOnce) {
  Interface(1, "img9", 0x999);  // no board with that serial number
  auto sheet = Sheet();
  CBasCam2861 &basic = *sheet->m_pBasic;
  const std::uint32_t level = Spin(basic.m_whiteLevelSpin);
  const std::string brightness = Text(*sheet->m_pColor, IDC_KC_BRIGHTNESS);
  kxplat::ClearMessageBoxes();
  EXPECT_LT(basic.OnAutoRange(), 0);
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_EQ(kxplat::MessageBoxes()[0].text.rfind("Following error occured during the Autorange procedure :\n", 0), 0u)
      << kxplat::MessageBoxes()[0].text;
  EXPECT_EQ(kxplat::MessageBoxes()[0].type, 0x30u);
  EXPECT_EQ(basic.m_bReady, 1u);
  EXPECT_EQ(Spin(basic.m_whiteLevelSpin), level);
  EXPECT_EQ(Text(*sheet->m_pColor, IDC_KC_BRIGHTNESS), brightness);
  NothingHeld();
}

TEST(AutoRangeRules, LevelsAndColour) {
  // The white level: t within 0 to 255, u = m − t × o.
  const struct {
    std::uint32_t cameraType;
    std::uint8_t v;
    double o, m;
    bool ok;
    double u;
  } levels[] = {{1, 100, 2.0, 400, true, 200},  {3, 100, 2.0, 400, true, 190}, {7, 100, 2.0, 400, true, 190},
                {1, 255, 0.5, 10, true, 10 - 255 * 0.5}, {1, 0, 2.0, -600, true, -600},
                {1, 100, 0.0, 400, false, 0}, {1, 100, NAN, 400, false, 0}};
  for (const auto &l : levels) {
    double u = 0;
    EXPECT_EQ(AutoRangeWhiteLevel(l.cameraType, l.v, l.o, l.m, &u), l.ok) << l.o;
    if (l.ok) {
      EXPECT_DOUBLE_EQ(u, l.u) << l.cameraType << " " << int(l.v);
    }
  }
  // Contrast and brightness; a centre below the black level brightens.
  const struct {
    std::uint32_t cameraType, low, high;
    double contrast, brightness;
  } colours[] = {{1, 20, 220, 1.27, (128 - (52 * 1.27 + 68)) * 100 / 255.0},
                 {1, 10, 10, 1.5, 127 * 100 / 255.0},
                 {3, 0, 40, 1.5, 127 * 100 / 255.0},
                 {1, 60, 70, 1.5, (128 - (-3 * 1.5 + 68)) * 100 / 255.0},
                 {1, 0, 255, 254 / 255.0, (128 - (59 * 254 / 255.0 + 68)) * 100 / 255.0}};
  for (const auto &c : colours) {
    double contrast = 0, brightness = 0;
    AutoRangeColour(c.cameraType, c.low, c.high, &contrast, &brightness);
    EXPECT_NEAR(contrast, c.contrast, 1e-12) << c.low << " " << c.high;
    EXPECT_NEAR(brightness, c.brightness, 1e-9) << c.low << " " << c.high;
    EXPECT_GT(brightness, -128 * 100 / 255.0) << "never driven to the darkest setting";
  }
  // The levels: the last below 1 %, the last at most 99 %; 0 when none.
  std::vector<std::uint8_t> image(100, 100);
  image[0] = image[1] = 21;
  image[2] = image[3] = 221;
  std::uint32_t low = 9, high = 9;
  RangeLevelsOf(image.data(), image.size(), &low, &high);
  EXPECT_EQ(low, 20u);
  EXPECT_EQ(high, 220u);
  const std::vector<std::uint8_t> flat(100, 0);
  RangeLevelsOf(flat.data(), flat.size(), &low, &high);
  EXPECT_EQ(low, 0u);
  EXPECT_EQ(high, 0u);
  // The settle window's spread.
  const std::uint8_t settled[4] = {7, 7, 7, 7}, start[4] = {0xFF, 0xFF, 0xFF, 0};
  EXPECT_EQ(ByteStdDev(settled), 0.0);
  EXPECT_NEAR(ByteStdDev(start), 110.41, 0.01);
}

}  // namespace
