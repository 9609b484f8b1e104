// The analog camera sheet over records read from real interface and camera
// files: the conversions, the Basic page's fill, edit, interlace and window
// rules, the Advanced page's slider, save and clamp rule, the colour pages'
// couplings and enables, Cancel on popup and embedded sheets, and a channel
// whose camera is missing.
#include <cmath>

#include "campages.h"
#include "panelstest.h"

using namespace panelstest;

namespace {

// Writes a PAL camera file and an interface file that names it, opens the interface as a record,
// and runs a camera sheet over that record. A test sets fields through C() and A() before it calls
// Sheet(), because the pages are filled from the record in InitSheet; a field changed later shows
// up only after another InitSheet. Edits then go through the window messages a user would cause,
// and results are read from three places: the controls, the record and the sheet's
// m_WorkingCamera. Some values reach the record at the edit, others only at SaveSheet, so the
// order of the checks matters.
class CamSheet : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    // The camera file has to exist before Open, since the interface file only names it. Type 3
    // also sets the starting values the tests rely on: a height of 576 and the mode combo at 1.
    MakeCamera("c0.icd", 3);  // PAL
    MakeInterface("img0", 1, 0x2852AA, {"c0.icd"});
    record_ = Open("img0");
    ASSERT_NE(record_, nullptr);
    ASSERT_NE(ChannelCamera(record_, 0), nullptr);
  }
  void MakeCamera(const std::string &file, std::uint32_t cameraType) {
    // A failed ASSERT returns from this helper only, so SetUp still runs its following lines; the
    // test body is skipped because the failure is fatal.
    IMGR_OBJECT *h = nullptr;
    ASSERT_EQ(imgrNewCamera(&h, 1, cameraType), 0u);
    ASSERT_EQ(imgrSaveCamera(h, file.c_str()), 0u);
    ASSERT_EQ(imgrDispose(h), 0u);
  }
  // A reference into the live record, not a copy: writes through it are what the next InitSheet
  // reads, and reads show what the sheet has stored so far. It dereferences without a check, so it
  // may be called only while the channel has its camera.
  PCI_VYRA_ANALOG_CAMERA &C() { return *ChannelCamera(record_, 0); }
  PCI_VYRA_ANALOG_DATA &A() { return *record_->AnalogData; }

  std::unique_ptr<CCamPropSheet> Sheet(int popup = 1) {
    auto sheet = std::make_unique<CCamPropSheet>("Camera", nullptr, 0, 1, popup);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    // EXPECT and not ASSERT, because a function that returns a value cannot use the ASSERT macros.
    EXPECT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    // The frame and the node are set before InitSheet, so the sheet knows where to report by the
    // time it is filled.
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    sheet->InitSheet(record_, 0);
    // Drops the notices raised by the fill, so that a test sees only those its own steps cause.
    Notices();
    return sheet;
  }
  static int SliderPos(const kxmfc::CWnd &page, int id) {
    return kxplat::SendMessageA(Item(page, id), kxmfc::TBM_GETPOS, 0, 0);
  }
  // The user moves a slider to a position (a thumb step).
  static void Slide(const kxmfc::CWnd &page, int id, int position) {
    const HWND slider = Item(page, id);
    // The thumb is placed first and the scroll message follows, so the page's handler finds the
    // same position in the message and in the slider.
    kxplat::SendMessageA(slider, kxmfc::TBM_SETPOS, TRUE, position);
    kxplat::SendMessageA(page.m_hWnd, kxmfc::WM_HSCROLL, kxmfc::MakeWParam(kxmfc::TB_THUMBPOSITION, position),
                         static_cast<kxmfc::LPARAM>(slider));
  }
  // Shown by its own style (the page itself may be hidden behind another).
  static bool Visible(const kxmfc::CWnd &page, int id) {
    return (static_cast<std::uint32_t>(kxplat::GetWindowLongA(Item(page, id), kxplat::GWL_STYLE)) & kxplat::WS_VISIBLE) != 0;
  }

  PCI_VYRA_INTERFACE *record_ = nullptr;
};

// Both directions between register values and volts. The black rows show the step of each gain: 25
// x 0.02 = 0.5 V at gain 0, 20 x 0.015 = 0.3 V at gain 1 and 50 x 0.01 = 0.5 V at gain 2.
TEST(CamConversions, RefToVoltsAndBack) {
  struct Volts {
    std::uint32_t gain, black, white;
    double blackVolts, whiteVolts;
  } const volts[] = {{0, 0, 63, 0.0, 1.26}, {1, 0, 63, 0.0, 0.92}, {2, 0, 63, 0.0, 0.54},
                     {0, 25, 10, 0.5, 0.13375}, {1, 20, 41, 0.3, 0.52190476}, {2, 50, 0, 0.5, 0.0}};
  for (const Volts &v : volts) {
    // A value no row expects, so an output the function did not write fails the comparison.
    double black = -9, white = -9;
    RefToVolts(v.gain, v.black, v.white, &black, &white);
    EXPECT_NEAR(black, v.blackVolts, 1e-7) << v.gain << " " << v.black;
    EXPECT_NEAR(white, v.whiteVolts, 1e-7) << v.gain << " " << v.white;
  }
  double black = -9, white = -9;
  RefToVolts(3, 10, 10, &black, &white);
  EXPECT_EQ(black, -9);
  EXPECT_EQ(white, -9) << "a gain past 2 leaves the volts";

  struct Refs {
    double black, white;
    std::uint32_t gain, blackRegister, whiteRegister;
  } const refs[] = {{0.5, 1.26, 0, 25, 63}, {0.3, 0.54, 1, 20, 42}, {0.0, 0.53, 2, 0, 62},
                    {0.0, 0.52, 2, 0, 61}, {0.0, 0.92, 0, 0, 47}, {0.5, 0.0, 2, 50, 0}};
  // The white volts choose the gain, and a range's top value belongs to the next wider range: 0.54
  // V gives gain 1 and only 0.53 V gives gain 2. A round trip can therefore change the registers:
  // gain 1 with white 63 reads as 0.92 V, which converts back to gain 0 with white 47.
  for (const Refs &r : refs) {
    std::uint32_t gain = 9, b = 99, w = 99;
    VoltsToRef(r.black, r.white, &gain, &b, &w);
    EXPECT_EQ(gain, r.gain) << r.white;
    EXPECT_EQ(b, r.blackRegister) << r.black;
    EXPECT_EQ(w, r.whiteRegister) << r.white;
  }
  // Within the edits' limits every pair of volts gives registers of 0..63.
  for (int wh = 0; wh <= 126; ++wh)
    for (int bl = 0; bl <= 50; bl += 5) {
      // The loops count hundredths of a volt, white to 1.26 and black to 0.50. The registers are
      // unsigned, so a result that went below 0 would wrap to a huge number and fail the upper
      // bound as well.
      std::uint32_t gain = 0, b = 0, w = 0;
      VoltsToRef(bl * 0.01, wh * 0.01, &gain, &b, &w);
      ASSERT_LE(w, 63u) << wh;
      ASSERT_LE(b, 63u) << bl;
    }
}

TEST(CamConversions, PixelFormatsLevelsAndFields) {
  struct Row {
    std::uint32_t hueLock, function, bytes, representation;
  } const rows[] = {{0, 0, 1, 4},   {0, 12, 1, 4},  {1, 0, 4, 0},   {2, 1, 1, 1},   {2, 3, 1, 3},
                    {2, 4, 1, 4},   {2, 8, 1, 4},   {2, 5, 1, 5},   {2, 9, 1, 5},   {2, 6, 1, 6},
                    {2, 10, 1, 6},  {2, 7, 1, 7},   {2, 11, 1, 7},  {2, 12, 4, 0},  {2, 13, 4, 0},
                    {2, 14, 4, 0},  {2, 15, 4, 15}, {2, 16, 4, 16}, {2, 17, 1, 4},  {1, 0xFFFFFFFF, 1, 4}};
  // With hue lock 0 the function does not matter in these rows: one byte, representation 4. With 2
  // the function decides, functions 8 to 11 giving the same as 4 to 7, and 17, past the last
  // four-byte row, falls back to one byte and representation 4. With 1 the result is four bytes,
  // except for the function 0xFFFFFFFF, which falls back the same way.
  for (const Row &r : rows) {
    const PixelFormat f = TestImageFormat(r.hueLock, r.function);
    EXPECT_EQ(f.bytesPerPixel, r.bytes) << r.hueLock << "/" << r.function;
    EXPECT_EQ(f.representation, r.representation) << r.hueLock << "/" << r.function;
  }

  std::vector<std::uint8_t> ramp(200);
  // Two bytes at each level from 10 to 109, so the running count at level n is 2 x (n - 9): 2 at
  // level 10 and 198 at level 108.
  for (std::size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<std::uint8_t>(i / 2 + 10);
  std::uint32_t low = 0, high = 0;
  LevelsOf(ramp.data(), ramp.size(), &low, &high);
  EXPECT_EQ(low, 10u) << "2 of 200 bytes reach the 1 % threshold at the first level";
  EXPECT_EQ(high, 108u) << "198 of 200 bytes at level 108";
  // One percent of 50 bytes is less than one byte, so the low threshold comes down to 0 and the
  // low level is 0 although every byte is 255.
  const std::vector<std::uint8_t> white(50, 255);
  LevelsOf(white.data(), white.size(), &low, &high);
  EXPECT_EQ(low, 0u) << "a threshold of 0 is reached at once";
  EXPECT_EQ(high, 255u);

  // Converting a double that is negative past -1, not a number or too large straight to an
  // unsigned integer is undefined in C++, so these inputs must be caught first: the first two
  // become 0 and the last the largest value.
  EXPECT_EQ(TruncField(-3.7), 0u);
  EXPECT_EQ(TruncField(std::nan("")), 0u);
  EXPECT_EQ(TruncField(1e300), 0xFFFFFFFFu);
  EXPECT_EQ(TruncField(107.9), 107u);
  // The ratio is taken of the two values plus one, as 819 / 780 = 1.05 for 818 over 779. In 32
  // bits the largest value plus one would be 0.
  EXPECT_DOUBLE_EQ(StepRatio(0xFFFFFFFF, 0xFFFFFFFF), 1.0) << "no wrap to a division by zero";
}

TEST_F(CamSheet, BasicFillEditsAndSave) {
  C().Gain = 1;
  C().WhiteReference = 63;
  C().BlackReference = 20;
  C().ACQWinXoff = 0x10000 + 150;  // the spins take the low 16 bits
  A().Scale = 4;
  auto sheet = Sheet();
  CBasCamProp &basic = *sheet->m_pBasic;
  EXPECT_EQ(sheet->GetPageCount(), 4);
  EXPECT_EQ(Text(basic, IDC_CB_NAME), "Generic PAL");
  EXPECT_EQ(Sel(basic, IDC_CB_TYPE), 3);
  EXPECT_FALSE(Enabled(basic, IDC_CB_TYPE));
  EXPECT_EQ(Text(basic, IDC_CB_LEFT), "150");
  EXPECT_EQ(Text(basic, IDC_CB_HEIGHT), "576");
  // The list holds powers of two by index, so scale 4 is entry 2 and entry 3, chosen below, saves
  // 8.
  EXPECT_EQ(Sel(basic, IDC_CB_SCALE), 2);
  EXPECT_EQ(Text(basic, IDC_CB_WHITE), "0.92");
  EXPECT_EQ(Text(basic, IDC_CB_BLACK), "0.30");
  EXPECT_EQ(Text(basic, IDC_CB_WHITE_LABEL), "White");
  EXPECT_TRUE(Enabled(basic, IDC_CB_MODE)) << "interlaced: the mode can be chosen";

  struct Row {
    int id;
    const char *typed, *shown;
    int spin;
  } const rows[] = {
      {IDC_CB_WHITE, "2", "1.26", 126}, {IDC_CB_BLACK, "-1", "0.00", 0},  {IDC_CB_BLACK, "0.7", "0.50", 50},
      {IDC_CB_BLACK, "0.3", "0.3", 30}, {IDC_CB_WHITE, "x", "x", 0},      {IDC_CB_WHITE, "0.52", "0.52", 52},
  };
  // The rows run on one sheet and build on each other. A number outside the limits is replaced by
  // the limit with two decimals, while one inside keeps the text as typed, so "0.3" does not
  // become "0.30". Text that is no number stays in the edit and puts the spin at 0. The last rows
  // leave black at 0.3 and white at 0.52 for the steps below.
  for (const Row &r : rows) {
    Notices();
    Type(basic, r.id, r.typed);
    EXPECT_EQ(Text(basic, r.id), r.shown) << r.typed;
    EXPECT_EQ(SpinPosition(r.id == IDC_CB_WHITE ? basic.m_whiteSpin : basic.m_blackSpin), std::uint32_t(r.spin))
        << r.typed;
    EXPECT_EQ(Notices().front(), kNoticeApplyNow) << r.typed;
  }
  // The up arrow in the White edit steps the spin by a hundredth.
  kxplat::SendMessageA(Item(basic, IDC_CB_WHITE), kxplat::WM_KEYDOWN, kxplat::VK_UP, 0);
  EXPECT_EQ(Text(basic, IDC_CB_WHITE), "0.53");
  EXPECT_EQ(SpinPosition(basic.m_whiteSpin), 53u);

  // The save: the gain follows from the white volts (0.53 V is gain 2),
  // the name is cut to 62 characters, the scale from its list.
  Type(basic, IDC_CB_NAME, std::string(70, 'n').c_str());
  Choose(basic, IDC_CB_SCALE, 3);
  sheet->SaveSheet(record_);
  EXPECT_EQ(C().Gain, 2u);
  EXPECT_EQ(C().WhiteReference, 62u);
  // The same 0.30 V came from register 20 at gain 1. The white edit has moved the gain to 2, where
  // the step is 0.01 V, so the black register must change to 30 too.
  EXPECT_EQ(C().BlackReference, 30u);
  EXPECT_EQ(std::string(C().CameraName), std::string(62, 'n'));
  EXPECT_EQ(A().Scale, 8u);
  // The spin's 16 bits are what gets saved: the record's 0x10096 comes back as 150, without its
  // high part.
  EXPECT_EQ(C().ACQWinXoff, 150u);
}

TEST_F(CamSheet, HueLockCompositeMakesAFrameCamera) {
  A().HueLockMode = 2;
  C().Mode = 0;
  C().InterlaceSelect = 0;
  C().ACQWinHeight = 240;
  C().KRMGain = 0;
  C().KRMWhiteRef = 63;
  C().KRMBlackRef = 10;
  const std::uint32_t gain = C().Gain;
  auto sheet = Sheet();
  const CBasCamProp &basic = *sheet->m_pBasic;
  // Filling the sheet has already changed the record, with no edit and no save: the height is
  // doubled from 240 to 480, and mode and interlace go from 0 to 1.
  EXPECT_EQ(C().ACQWinHeight, 480u);
  EXPECT_EQ(C().Mode, 1u);
  EXPECT_EQ(C().InterlaceSelect, 1u);
  EXPECT_EQ(Text(basic, IDC_CB_WHITE_LABEL), "High");
  EXPECT_EQ(Text(basic, IDC_CB_BLACK_LABEL), "Low");
  EXPECT_EQ(Text(basic, IDC_CB_WHITE), "1.26");
  // Register 10 at gain 0 is 10 x 0.02 = 0.20 V, read from the KRM fields and not from the normal
  // ones.
  EXPECT_EQ(Text(basic, IDC_CB_BLACK), "0.20");
  EXPECT_FALSE(Enabled(basic, IDC_CB_INTERLACE));
  EXPECT_FALSE(Enabled(basic, IDC_CB_MODE));
  // The save goes to the composite triple.
  Type(basic, IDC_CB_WHITE, "0.5");
  sheet->SaveSheet(record_);
  EXPECT_EQ(C().KRMGain, 2u);
  EXPECT_EQ(C().KRMWhiteRef, 58u);
  EXPECT_EQ(C().Gain, gain) << "the normal triple keeps its values";
}

TEST_F(CamSheet, InterlaceAndModeRules) {
  auto sheet = Sheet();
  CBasCamProp &basic = *sheet->m_pBasic;
  ASSERT_EQ(Sel(basic, IDC_CB_MODE), 1);
  struct Step {
    int combo, index;
    int mode;
    const char *height;
    bool modeEnabled;
  } const steps[] = {
      {IDC_CB_INTERLACE, 0, 0, "288", false}, {IDC_CB_INTERLACE, 1, 1, "576", true},
      {IDC_CB_MODE, 0, 0, "288", true},       {IDC_CB_MODE, 0, 0, "288", true},
      {IDC_CB_MODE, 1, 1, "576", true},
  };
  // Each step starts from the state the last one left. The height is halved or doubled only when
  // the mode really changes: choosing mode 0 a second time keeps 288 and does not go on to 144.
  for (const Step &s : steps) {
    Notices();
    Choose(basic, s.combo, s.index);
    EXPECT_EQ(Sel(basic, IDC_CB_MODE), s.mode) << s.combo << " " << s.index;
    EXPECT_EQ(Text(basic, IDC_CB_HEIGHT), s.height) << s.combo << " " << s.index;
    EXPECT_EQ(Enabled(basic, IDC_CB_MODE), s.modeEnabled) << s.combo << " " << s.index;
  }
  // The height change is what the frame hears.
  Notices();
  Choose(basic, IDC_CB_INTERLACE, 0);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  // An area-scan camera keeps both combos disabled.
  C().CameraType = 4;
  // The combos are enabled during the fill, so the new camera type has no effect until the record
  // is read again.
  sheet->InitSheet(record_, 0);
  EXPECT_FALSE(Enabled(basic, IDC_CB_INTERLACE));
  EXPECT_FALSE(Enabled(basic, IDC_CB_MODE));
}

TEST_F(CamSheet, TheWindowStaysInsideTheLine) {
  // The start is one above its reference, so the scaled references differ from the values and a
  // mix-up of the two would show.
  C().HCOUNTStart = 780;
  C().HCOUNTStartRef = 779;
  C().ACQWinXoff = 600;
  C().ACQWinWidth = 100;
  C().ACQWinXoffRef = 599;
  C().ACQWinWidthRef = 100;
  C().KRMImageXStart = 72;
  C().KRMImageXStartRef = 72;
  auto sheet = Sheet();
  CBasCamProp &basic = *sheet->m_pBasic;
  struct Row {
    int id;
    const char *typed, *left, *width;
    std::uint32_t imageX, xoffRef, widthRef;
  } const rows[] = {
      {IDC_CB_WIDTH, "200", "600", "100", 72, 599, 100},  // 600 + 200 reaches 770: put back
      {IDC_CB_WIDTH, "150", "600", "150", 72, 599, 150},
      {IDC_CB_LEFT, "610", "610", "150", 82, 609, 150},
      {IDC_CB_LEFT, "700", "610", "150", 82, 609, 150},
  };
  // The right edge, left plus width, has to stay below 770, which is 780 - 10. 600 + 150 = 750 and
  // 610 + 150 = 760 pass; 700 + 150 = 850 does not, and the edit returns to 610 with the other
  // fields untouched. An accepted Left moves the image start by the same 10, from 72 to 82. The
  // references are scaled by 780 / 781 and rounded: 610 becomes 609.2 and is stored as 609, 150
  // becomes 149.8 and is stored as 150.
  for (const Row &r : rows) {
    Type(basic, r.id, r.typed);
    EXPECT_EQ(Text(basic, IDC_CB_LEFT), r.left) << r.typed;
    EXPECT_EQ(Text(basic, IDC_CB_WIDTH), r.width) << r.typed;
    EXPECT_EQ(C().KRMImageXStart, r.imageX) << r.typed;
    EXPECT_EQ(C().ACQWinXoffRef, r.xoffRef) << r.typed;
    EXPECT_EQ(C().ACQWinWidthRef, r.widthRef) << r.typed;
  }
  // Cancel undoes the image-start shift of the unsaved Left.
  sheet->PressButton(kxmfc::PSBTN_CANCEL);
  // The accepted Left had put 82 straight into the record, so Cancel has to restore this field
  // itself; refilling the edits would not be enough.
  EXPECT_EQ(C().KRMImageXStart, 72u);
  EXPECT_EQ(C().ACQWinXoff, 600u);
}

TEST_F(CamSheet, AdvancedSliderRescalesAndRefills) {
  C().HCOUNTStart = 779;
  C().HCOUNTStartRef = 779;
  C().ACQWinXoffRef = 100;
  C().ACQWinWidthRef = 640;
  auto sheet = Sheet();
  CAdvCamProp &adv = *sheet->m_pAdvanced;
  // The range reaches 63 to either side of 779. The ticks from 722 to 836 in steps of 6 are 20,
  // and the two ends make 22.
  EXPECT_EQ(kxplat::SendMessageA(Item(adv, IDC_CA_SLIDER), kxmfc::TBM_GETRANGEMIN, 0, 0), 716);
  EXPECT_EQ(kxplat::SendMessageA(Item(adv, IDC_CA_SLIDER), kxmfc::TBM_GETRANGEMAX, 0, 0), 842);
  EXPECT_EQ(kxplat::SendMessageA(Item(adv, IDC_CA_SLIDER), kxmfc::TBM_GETNUMTICS, 0, 0), 22) << "every 6 from 722, and the ends";
  EXPECT_EQ(SliderPos(adv, IDC_CA_SLIDER), 779);
  EXPECT_EQ(Text(adv, IDC_CA_PERCENT), "0.000%");
  EXPECT_TRUE(Visible(adv, IDC_CA_SLIDER));
  EXPECT_FALSE(Enabled(adv, IDC_CA_HCOUNT));

  Slide(adv, IDC_CA_SLIDER, 818);
  // (818 + 1) / (779 + 1) = 1.05, hence 5 percent; 818 / 779 without the added ones would show
  // 5.006%.
  EXPECT_EQ(Text(adv, IDC_CA_PERCENT), "5.000%");
  EXPECT_EQ(Text(adv, IDC_CA_HCOUNT), "818");
  EXPECT_EQ(C().ACQWinXoff, 105u) << "trunc(100 x 1.05 + 0.5)";
  // 640 x 1.05 = 672. Offset and width are computed from the reference fields, so repeated slider
  // moves do not pile up rounding errors. Unlike the timing values, both go into the record at
  // once.
  EXPECT_EQ(C().ACQWinWidth, 672u);
  EXPECT_EQ(Text(*sheet->m_pBasic, IDC_CB_LEFT), "105") << "the Basic page follows";
  EXPECT_EQ(sheet->m_WorkingCamera.HCOUNTStart, 818u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  EXPECT_EQ(C().HCOUNTStart, 779u) << "the timing values wait for the save";
  sheet->SaveSheet(record_);
  EXPECT_EQ(C().HCOUNTStart, 818u);

  // A second sheet's working copy is its own.
  auto other = Sheet();
  // The new sheet takes its working copy from the record, which holds 818 since the save. Moving
  // its slider must not reach the first sheet's copy.
  EXPECT_EQ(other->m_WorkingCamera.HCOUNTStart, 818u);
  Slide(*other->m_pAdvanced, IDC_CA_SLIDER, 760);
  EXPECT_EQ(sheet->m_WorkingCamera.HCOUNTStart, 818u);
}

TEST_F(CamSheet, AdvancedSaveAndTheClampRule) {
  C().HCOUNTStart = 779;
  C().HCOUNTStartRef = 779;
  auto sheet = Sheet();
  CAdvCamProp &adv = *sheet->m_pAdvanced;
  Type(adv, IDC_CA_CLAMP_START, "100");
  Type(adv, IDC_CA_CLAMP_STOP, "140");
  Type(adv, IDC_CA_CLAMP_START, "150");
  EXPECT_EQ(Text(adv, IDC_CA_CLAMP_START), "100") << "a start above the stop goes back";
  Type(adv, IDC_CA_CLAMP_STOP, "90");
  EXPECT_EQ(Text(adv, IDC_CA_CLAMP_STOP), "140");
  sheet->SaveSheet(record_);
  // The zero window is the clamp window drawn in by a quarter of its width at both ends: (140 -
  // 100) / 4 = 10 gives 110 and 130.
  EXPECT_EQ(C().ZeroStart, 110u);
  EXPECT_EQ(C().ZeroStop, 130u);
  // The line's pixels are the start plus one, 779 + 1.
  EXPECT_EQ(C().ML6431_LinePixels, 780u);
  EXPECT_EQ(C().ML6431_Hdelay, 107u);
  // Start and reference are both 779 here, so the ratio is 1 and the references equal the edited
  // values.
  EXPECT_EQ(sheet->m_WorkingCamera.ClampStartRef, 100u) << "the references follow the edits";
  EXPECT_EQ(sheet->m_WorkingCamera.ZeroStartRef, 110u);

  // A record whose clamp window is upside down saves a zero window inside
  // 0..4095, and the camera file it makes reads back.
  C().ClampStart = 4000;
  C().ClampStop = 100;
  C().CameraType = 0;
  C().HCOUNTStart = 4095;
  sheet->InitSheet(record_, 0);
  sheet->SaveSheet(record_);
  // The width is signed: (100 - 4000) / 4 = -975, so the start is 4000 - 975 = 3025 and the stop
  // 100 + 975 = 1075. Unsigned arithmetic would wrap here and leave the range.
  EXPECT_EQ(C().ZeroStart, 3025u);
  EXPECT_EQ(C().ZeroStop, 1075u);
  EXPECT_EQ(C().ML6431_Hdelay, 0u) << "159.772 - 4096 x 0.0732 is below 0";
  ASSERT_EQ(imgrSaveCamera(record_->CameraHandle[0], "back.icd"), 0u);
  IMGR_OBJECT *back = nullptr;
  EXPECT_EQ(imgrOpenCamera(1, &back, "back.icd"), 0u);
  // The open is checked with EXPECT, so the test goes on after a failure and the handle may still
  // be null.
  if (back) imgrDispose(back);

  // Composite mode: the clamp edits are the decoder's; the zero window
  // still comes from the normal clamp fields.
  A().HueLockMode = 2;
  // The two clamp windows differ so that the source of the zero window can be told: 100 to 140
  // gives a start of 110, while the edited 30 to 70 would give 40.
  C().ClampStart = 100;
  C().ClampStop = 140;
  C().KRMClampStart = 30;
  C().KRMClampStop = 60;
  sheet->InitSheet(record_, 0);
  EXPECT_EQ(Text(adv, IDC_CA_CLAMP_START), "30");
  Type(adv, IDC_CA_CLAMP_STOP, "70");
  sheet->SaveSheet(record_);
  EXPECT_EQ(C().KRMClampStop, 70u);
  EXPECT_EQ(C().ZeroStart, 110u);
}

TEST_F(CamSheet, AspectCorrectionAvailability) {
  struct Row {
    std::uint32_t cameraType, slave;
    bool available;
  } const rows[] = {{0, 0, true}, {4, 0, true}, {5, 0, false}, {8, 0, false}, {3, 2, false}, {3, 1, true}};
  auto sheet = Sheet();
  const CAdvCamProp &adv = *sheet->m_pAdvanced;
  // One sheet is refilled for each row, so the last row also proves that the slider comes back
  // after it was hidden. The HCOUNT edit is enabled exactly when slider and percentage are hidden,
  // which leaves one way to change the value at a time.
  for (const Row &r : rows) {
    C().CameraType = r.cameraType;
    A().SlaveAcqMode = r.slave;
    sheet->InitSheet(record_, 0);
    EXPECT_EQ(Visible(adv, IDC_CA_SLIDER), r.available) << r.cameraType << "/" << r.slave;
    EXPECT_EQ(Visible(adv, IDC_CA_PERCENT), r.available) << r.cameraType << "/" << r.slave;
    EXPECT_EQ(Enabled(adv, IDC_CA_HCOUNT), !r.available) << r.cameraType << "/" << r.slave;
  }
}

TEST_F(CamSheet, ColourEditsFollowTheirSliders) {
  // The colour controls are enabled only with hue lock 2.
  A().HueLockMode = 2;
  const double contrastRef = C().KRMContrastRef;
  auto sheet = Sheet();
  const CColorCamProp &colour = *sheet->m_pColor;
  const CAdvColCamProp &adv = *sheet->m_pColorAdvanced;
  struct Row {
    const kxmfc::CWnd *page;
    int edit, slider;
    const char *typed, *shown;
    int position;
  } const rows[] = {
      {&colour, IDC_CC_CONTRAST, IDC_CC_CONTRAST_SLIDER, "2", "1.500", 150},
      {&colour, IDC_CC_BRIGHTNESS, IDC_CC_BRIGHTNESS_SLIDER, "-60", "-50.000", -500},
      {&colour, IDC_CC_BRIGHTNESS, IDC_CC_BRIGHTNESS_SLIDER, "12.34", "12.34", 123},
      {&colour, IDC_CC_SATURATION, IDC_CC_SATURATION_SLIDER, "nothing", "0.500", 50},
      {&adv, IDC_CX_TINT, IDC_CX_TINT_SLIDER, "30", "25.00", 250},
      {&adv, IDC_CX_HUE, IDC_CX_HUE_SLIDER, "-200", "-180.00", -1800},
      {&adv, IDC_CX_HUE, IDC_CX_HUE_SLIDER, "45.5", "45.5", 455},
  };
  // A slider holds whole steps: hundredths for contrast and saturation, tenths for brightness,
  // tint and hue. 12.34 therefore puts the brightness slider at 123 while the edit keeps its text.
  // Unlike the White edit, the saturation edit replaces text that is no number, with 0.500.
  for (const Row &r : rows) {
    Type(*r.page, r.edit, r.typed);
    EXPECT_EQ(Text(*r.page, r.edit), r.shown) << r.typed;
    EXPECT_EQ(SliderPos(*r.page, r.slider), r.position) << r.typed;
  }
  Slide(colour, IDC_CC_CONTRAST_SLIDER, 77);
  EXPECT_EQ(Text(colour, IDC_CC_CONTRAST), "0.770");
  Slide(adv, IDC_CX_TINT_SLIDER, -33);
  EXPECT_EQ(Text(adv, IDC_CX_TINT), "-3.30");
  sheet->SaveSheet(record_);
  EXPECT_DOUBLE_EQ(C().KRMContrast, 0.77);
  // Saved from the edit; the slider's 123 would have given 12.3.
  EXPECT_DOUBLE_EQ(C().KRMBrightness, 12.34);
  EXPECT_DOUBLE_EQ(C().KRMChromaPhase, -3.3);
  EXPECT_DOUBLE_EQ(C().KRMHueStartAngle, 45.5);
  EXPECT_DOUBLE_EQ(C().KRMContrastRef, contrastRef) << "the second fields keep their values";
}

TEST_F(CamSheet, ColourEnablesByHueLock) {
  struct Row {
    std::uint32_t hueLock;
    bool sliders, representation, advanced;
  } const rows[] = {{0, false, false, false}, {1, false, true, false}, {2, true, true, true}};
  auto sheet = Sheet();
  const CColorCamProp &colour = *sheet->m_pColor;
  const CAdvColCamProp &adv = *sheet->m_pColorAdvanced;
  // The representation and averaging lists need only hue lock 1, the sliders and the advanced page
  // need 2. The same sheet is refilled from 0 upwards, so each group is seen disabled before it is
  // enabled.
  for (const Row &r : rows) {
    A().HueLockMode = r.hueLock;
    sheet->InitSheet(record_, 0);
    for (int id : {IDC_CC_BRIGHTNESS, IDC_CC_CONTRAST_SLIDER, IDC_CC_SATURATION})
      EXPECT_EQ(Enabled(colour, id), r.sliders) << r.hueLock << " " << id;
    EXPECT_EQ(Enabled(colour, IDC_CC_REPRESENTATION), r.representation) << r.hueLock;
    EXPECT_EQ(Enabled(colour, IDC_CC_AVERAGING), r.representation) << r.hueLock;
    for (int id : {IDC_CX_BURST_START, IDC_CX_TINT, IDC_CX_HUE_SLIDER, IDC_CX_CLEAN_CHROMA, IDC_CX_POST_GAIN})
      EXPECT_EQ(Enabled(adv, id), r.advanced) << r.hueLock << " " << id;
  }
}

TEST_F(CamSheet, LeavingColorAdvancedStoresTheReferences) {
  A().HueLockMode = 2;
  C().HCOUNTStart = 818;
  C().HCOUNTStartRef = 779;
  auto sheet = Sheet();
  // The references are stored when the page is left, so it has to be the active one first.
  sheet->SetActivePage(3);
  CAdvColCamProp &adv = *sheet->m_pColorAdvanced;
  Notices();
  Type(adv, IDC_CX_BURST_START, "100");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable});
  // 100 x 780 / 819 = 95.2, stored as 95. The new reference passes through three stages: the
  // working copy at the edit, nothing at SaveSheet, which writes only the value 100, and the
  // record when another page becomes active.
  EXPECT_EQ(sheet->m_WorkingCamera.KRMColorBurstStartRef, 95u) << "the working copy follows at once";
  sheet->SaveSheet(record_);
  EXPECT_NE(C().KRMColorBurstStartRef, 95u) << "the sheet's save leaves the references";
  EXPECT_EQ(C().KRMColorBurstStart, 100u);
  sheet->SetActivePage(0);
  EXPECT_EQ(C().KRMColorBurstStartRef, 95u);
}

TEST_F(CamSheet, CancelOnPopupAndEmbeddedSheets) {
  auto sheet = Sheet();
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_CANCEL));
  // One notice from each of the four pages.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>(4, kNoticeReset));

  kxmfc::CDialog view;
  kxmfc::DialogResource d;
  d.cx = 400;
  d.cy = 300;
  ASSERT_TRUE(view.CreateIndirect(d, nullptr));
  // Declared after its parent view, so it is destroyed first, while the parent window still
  // exists. The last argument, 0, makes it an embedded sheet.
  CCamPropSheet embedded("Embedded", &view, 0, 1, 0);
  ASSERT_TRUE(embedded.Create(&view, kxplat::WS_CHILD | kxplat::WS_VISIBLE, 0));
  embedded.SetFrameHandle(frame_->Window());
  embedded.SetNodeId(kNode);
  embedded.InitSheet(record_, 0);
  EXPECT_TRUE(Visible(*embedded.m_pBasic, IDC_PAGE_RESET));
  EXPECT_FALSE(Visible(*sheet->m_pBasic, IDC_PAGE_RESET)) << "a popup sheet has no Reset button";
  Notices();
  embedded.PressButton(kxmfc::PSBTN_CANCEL);
  std::vector<std::uint32_t> expected;
  // Each embedded page refills itself and then reports the reset, so the notices come in pairs,
  // page by page, and not as four of one kind followed by four of the other.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), {kNoticeRefilled, kNoticeReset});
  EXPECT_EQ(Notices(), expected);

  // Apply saves the whole sheet from the Basic page.
  auto applied = Sheet();
  Type(*applied->m_pBasic, IDC_CB_TOP, "33");
  Notices();
  EXPECT_TRUE(applied->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_EQ(C().ACQWinYoff, 33u);
  // A single notice for the whole sheet, not one for each page as with Cancel.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplied});
}

TEST_F(CamSheet, RunModesAndTheDestructor) {
  auto sheet = Sheet();
  // Mode 0 comes last, so the controls have to wake again after two modes that disable them.
  for (std::uint32_t mode : {1u, 2u, 0u}) {
    frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode, static_cast<std::int32_t>(mode));
    const bool on = mode == 0;
    for (int id : {IDC_CB_NAME, IDC_CB_INTERLACE, IDC_CB_AUTO_EXPOSURE})
      EXPECT_EQ(Enabled(*sheet->m_pBasic, id), on) << mode << " " << id;
    EXPECT_EQ(Enabled(*sheet->m_pAdvanced, IDC_CA_SYNC), on) << mode;
    EXPECT_TRUE(Enabled(*sheet->m_pBasic, IDC_CB_LEFT)) << "the window stays editable";
  }
  // The destructor saves nothing, whichever page is active.
  sheet->SetActivePage(1);
  Type(*sheet->m_pAdvanced, IDC_CA_NGATE_START, "55");
  // Read after the edit, so the comparison below concerns the destructor alone. The record
  // outlives the sheet and can still be read after the reset.
  const std::uint32_t before = C().NoiseGateStart;
  sheet.reset();
  EXPECT_EQ(C().NoiseGateStart, before);
}

TEST_F(CamSheet, AChannelWithoutCameraShowsEmptyPages) {
  // A value to be seen first, so that the empty edit below is known to come from the refill and
  // not from a page that was never filled.
  C().ACQWinXoff = 321;
  auto sheet = Sheet();
  ASSERT_EQ(Text(*sheet->m_pBasic, IDC_CB_LEFT), "321");
  imgrDispose(record_->CameraHandle[0]);
  // The handle is disposed of above, and the record must not keep pointing to it: the null is what
  // tells the sheet that the channel has no camera.
  record_->CameraHandle[0] = nullptr;
  sheet->InitSheet(record_, 0);
  EXPECT_EQ(Text(*sheet->m_pBasic, IDC_CB_LEFT), "");
  EXPECT_EQ(Text(*sheet->m_pBasic, IDC_CB_NAME), "");
  EXPECT_EQ(Sel(*sheet->m_pBasic, IDC_CB_MODE), -1);
  EXPECT_FALSE(Enabled(*sheet->m_pBasic, IDC_CB_AUTO_EXPOSURE));
  EXPECT_FALSE(Enabled(*sheet->m_pAdvanced, IDC_CA_CLAMP_START));
  EXPECT_FALSE(Enabled(*sheet->m_pColorAdvanced, IDC_CX_TINT));
  frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode, 0);
  EXPECT_FALSE(Enabled(*sheet->m_pBasic, IDC_CB_NAME)) << "the run mode does not wake an empty page";
  // Save, page change and Cancel have no checks of their own here; they have to get through with
  // no camera to read or write.
  sheet->SaveSheet(record_);
  sheet->SetActivePage(2);
  sheet->PressButton(kxmfc::PSBTN_CANCEL);
  // Another channel with a camera brings the pages back.
  MakeInterface("img1", 1, 0x77, {"c0.icd"});
  // Sheet() first fills the new sheet from the record without a camera, so the InitSheet that
  // follows has to enable pages that were empty.
  sheet = Sheet();
  sheet->InitSheet(Open("img1"), 0);
  EXPECT_TRUE(Enabled(*sheet->m_pBasic, IDC_CB_NAME));
  EXPECT_EQ(Text(*sheet->m_pBasic, IDC_CB_NAME), "Generic PAL");
}

TEST_F(CamSheet, MadeByTypeAndBySheetThread) {
  std::string why;
  // Type 1 gives a sheet and type 16 gives none; the text in why is printed only if the first call
  // fails.
  EXPECT_NE(MakeCameraSheet(1, "x", 1, &why), nullptr) << why;
  EXPECT_EQ(MakeCameraSheet(16, "x", 1, &why), nullptr);
}

}  // namespace
