// The digital camera sheet over real text camera files: the Basic page's
// clamps, interlace and scale rules, the taps, the LUT range (a camera
// file's bit depth of 32 or more included), the attribute editor's lines,
// values and list choices (a deeply nested file included), the resets'
// notices, the dispatch by type and the sheet thread of a digital camera.
#include <fstream>

#include "attribute.h"
#include "camerainfo.h"
#include "digcampages.h"
#include "integer.h"
#include "interfaceinfo.h"
#include "list.h"
#include "panelstest.h"

using namespace panelstest;

namespace {

// A 2874 section (area scan, interlaced in frame mode), a 2872 section
// (line scan), an integer attribute in user units, a list attribute whose
// choices carry sub-attributes (one of them a list with one of its own) and
// change the 2874's bit depth, and an integer that cannot step.
constexpr char kCamera[] =
    "CameraFile (4.20) {\n"
    "  Type (Digital) Manufacturer (Maker) Model (D1)\n"
    "  InterfaceInfo (2874) {\n"
    "    MaxImageSize (1024, 960) AcquisitionWindow (0, 0, 640, 480) ScanType (Area) BitDepth (10)\n"
    "    Scaling (8) LUT (Binary) BinaryThreshold (20, 900)\n"
    "    Interlaced (Yes) { Current (Yes) Mode (Frame) Sequential (Odd) }\n"
    "    Tap (0) { Start (Left, Top) } Tap (1) { Start (Right, Bottom) }\n"
    "  }\n"
    "  InterfaceInfo (2872) {\n"
    "    MaxImageSize (2048, 1) AcquisitionWindow (0, 0, 512, 1) ScanType (LineScan) BitDepth (8)\n"
    "  }\n"
    "  Attribute (Gain) { Value (Integer) { Min (0) Max (10) Increment (1)\n"
    "    Display { Multiplier (2) Precision (1) Units (dB) } Current (3) } }\n"
    "  Attribute (Speed) { Value (List) {\n"
    "    Name (Fast) {\n"
    "      Action (Interface, 2874) { BitDepth (12) }\n"
    "      Attribute (Shutter) { Value (Integer) { Min (1) Max (100) Increment (1) Current (5) } }\n"
    "      Attribute (Trigger) { Value (List) {\n"
    "        Name (On) { Attribute (Edge) { Value (List) { Name (Rising) { } Name (Falling) { } Current (Rising) } } }\n"
    "        Name (Off) { } Current (On) } }\n"
    "    }\n"
    "    Name (Slow) {\n"
    "      Action (Interface, 2874) { BitDepth (10) }\n"
    "      Attribute (Exposure) { Value (Integer) { Min (0) Max (50) Increment (1) Current (7) } }\n"
    "    }\n"
    "    Current (Fast) } }\n"
    "  Attribute (Flat) { Value (Integer) { Min (2) Max (2) Increment (0) Current (2) } }\n"
    "}\n";

// Tests write camera text to a file, parse it with Camera, show it with Sheet and drive the pages
// with the messages that a user's input would cause. What the sheet reports is read back through
// Notices. The page indexes used below are 0 for Basic, 1 for the taps, 2 for Advanced and 3 for
// the LUT.
class DigCam : public PanelsTest {
 protected:
  std::unique_ptr<CameraInfo> Camera(const std::string &file, const std::string &text) {
    // The stream is a temporary, so the file is written out and closed at the end of this
    // statement, before CameraInfo reads it. A second call with the same name replaces the file.
    std::ofstream(folder_ + "/DATA/" + file) << text;
    auto camera = std::make_unique<CameraInfo>(folder_ + "/DATA/" + file, false);
    // ASSERT cannot be used in a function that returns a value, so a camera with an error is
    // reported and still handed back.
    EXPECT_TRUE(camera->IsValid()) << camera->GetErrorMessage();
    return camera;
  }
  // A popup sheet, or one embedded in a view (popup 0).
  std::unique_ptr<CDigCamPropSheet> Sheet(imgItypeEnum type, CameraInfo *camera, int popup = 1) {
    auto sheet = std::make_unique<CDigCamPropSheet>("Camera", nullptr, 0, type, popup);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    if (popup) {
      EXPECT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    } else {
      // The view is made by the first embedded sheet of a test and serves as the parent of later
      // ones.
      if (!view_.m_hWnd) {
        kxmfc::DialogResource d;
        d.cx = 400;
        d.cy = 300;
        EXPECT_TRUE(view_.CreateIndirect(d, nullptr));
      }
      EXPECT_TRUE(sheet->Create(&view_, kxplat::WS_CHILD | kxplat::WS_VISIBLE, 0));
    }
    // The frame and the node id are set before the camera is loaded, so a notice sent from then on
    // has its receiver.
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    // The pages keep this pointer instead of a copy, so the camera must outlive the sheet. Tests
    // therefore declare the camera first, and it is destroyed last. With a null camera the pages
    // stay unfilled.
    if (camera) sheet->InitSheet(camera);
    return sheet;
  }
  // Finds the first section of the type, 64 for the 2874 section and 32 for the 2872 one. The
  // section belongs to the camera, and the result is null when there is no such section or it is
  // of another class.
  static Vyra287xInterfaceInfo *Section(CameraInfo &camera, imgItypeEnum type) {
    for (VyraInterfaceInfo *s : *camera.GetInterfaceInfo())
      if (s->GetInterfaceType() == type) return dynamic_cast<Vyra287xInterfaceInfo *>(s);
    return nullptr;
  }
  // The lines come back with their leading blanks, two for each level of a sub-attribute.
  static std::vector<std::string> Lines(const kxmfc::CWnd &page) {
    std::vector<std::string> lines;
    const HWND list = Item(page, IDC_A_LIST);
    const int n = kxplat::SendMessageA(list, kxmfc::LB_GETCOUNT, 0, 0);
    for (int i = 0; i < n; ++i) {
      char text[256] = {};
      kxplat::SendMessageA(list, kxmfc::LB_GETTEXT, static_cast<kxmfc::WPARAM>(i),
                           static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(text)));
      lines.push_back(text);
    }
    return lines;
  }
  // A user's click on a line of the attribute list.
  static void Pick(const kxmfc::CWnd &page, int line) {
    const HWND list = Item(page, IDC_A_LIST);
    // LB_SETCURSEL moves the selection without telling the page, so the notification a real click
    // would cause is sent after it. The page has handled it when Pick returns.
    kxplat::SendMessageA(list, kxmfc::LB_SETCURSEL, static_cast<kxmfc::WPARAM>(line), 0);
    kxplat::SendMessageA(page.m_hWnd, kxplat::WM_COMMAND, kxmfc::MakeWParam(IDC_A_LIST, kxmfc::LBN_SELCHANGE),
                         static_cast<kxmfc::LPARAM>(list));
  }
  static int ListSel(const kxmfc::CWnd &page) {
    return kxplat::SendMessageA(Item(page, IDC_A_LIST), kxmfc::LB_GETCURSEL, 0, 0);
  }
  // A click on the spin: its delta notification to the page.
  static void SpinClick(const kxmfc::CWnd &page, int delta) {
    // The other fields stay zero, so the page cannot take the position from the notification and
    // has to work from the delta.
    kxmfc::NMUPDOWN nm{};
    nm.hdr.hwndFrom = Item(page, IDC_A_NUMBER_SPIN);
    nm.hdr.idFrom = IDC_A_NUMBER_SPIN;
    nm.hdr.code = kxmfc::UDN_DELTAPOS;
    nm.iDelta = delta;
    kxplat::SendMessageA(page.m_hWnd, kxmfc::WM_NOTIFY, IDC_A_NUMBER_SPIN,
                         static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(&nm)));
  }
  static std::pair<int, int> Range(const kxmfc::CWnd &page, int spin) {
    // The answer packs the upper end into the low word and the lower end into the high word:
    // 0x00020800 is the range 2 to 2048. Both are signed 16-bit numbers, so 32767 is the highest
    // end a spin can report here.
    const std::uint32_t r = static_cast<std::uint32_t>(kxplat::SendMessageA(Item(page, spin), kxmfc::UDM_GETRANGE, 0, 0));
    return {static_cast<short>(r >> 16), static_cast<short>(r & 0xFFFF)};
  }
  static bool Shown(const kxmfc::CWnd &page, int id) {
    // The control's own style bit is read because a control on a page that is not active counts as
    // invisible together with its page, even if the page means to show it.
    return (kxplat::GetWindowLongA(Item(page, id), kxplat::GWL_STYLE) & kxplat::WS_VISIBLE) != 0;
  }
  // The parent of embedded sheets. As a member of the fixture it outlives the sheets, which are
  // local to the tests.
  kxmfc::CDialog view_;
  // Gives the stored number, not the one shown: a Gain shown as 6.0 is 3 here. The cast is
  // unchecked, so the value must be an integer one, and -1 comes back if the call sets nothing.
  static int Internal(CameraValue *value) {
    int v = -1;
    static_cast<CameraValueInteger *>(value)->GetCurrentInternalValue(v);
    return v;
  }
};

TEST_F(DigCam, BasicShowsTheSectionOfItsType) {
  auto camera = Camera("d1.cam", kCamera);
  struct Row {
    imgItypeEnum type;
    const char *cameraType, *left, *top, *width, *height, *maxWidth, *maxHeight, *bits;
    // These are positions in the combo boxes. For the 2874 section Scaling (8) is entry 3, a
    // current interlace is entry 1 and frame mode is entry 0.
    int scale, interlace, mode;
    // Whether the edit or combo accepts input. The line scan section has no interlace to choose
    // and an image one line high, so these three are closed for it.
    bool interlaceOpen, modeOpen, topOpen;
  } const rows[] = {
      // The list's current choice (Fast) made the 2874's depth 12.
      {64, "Area Scan", "0", "0", "640", "480", "1024", "960", "12 bits", 3, 1, 0, true, true, true},
      {32, "Line Scan", "0", "0", "512", "1", "2048", "1", "8 bits", 0, 0, 1, false, false, false},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    auto sheet = Sheet(r.type, camera.get());
    const CDigBasCamProp &b = *sheet->m_pBasic;
    EXPECT_EQ(Text(b, IDC_B_DESCRIPTION), "Maker : D1");
    EXPECT_EQ(Text(b, IDC_B_CAMERA_TYPE), r.cameraType);
    EXPECT_EQ(Text(b, IDC_B_LEFT), r.left);
    EXPECT_EQ(Text(b, IDC_B_TOP), r.top);
    EXPECT_EQ(Text(b, IDC_B_WIDTH), r.width);
    EXPECT_EQ(Text(b, IDC_B_HEIGHT), r.height);
    EXPECT_EQ(Text(b, IDC_B_MAX_WIDTH), r.maxWidth);
    EXPECT_EQ(Text(b, IDC_B_MAX_HEIGHT), r.maxHeight);
    EXPECT_EQ(Text(b, IDC_B_DATA_WIDTH), r.bits);
    EXPECT_EQ(Sel(b, IDC_B_SCALE), r.scale);
    EXPECT_EQ(Sel(b, IDC_B_INTERLACE), r.interlace);
    EXPECT_EQ(Sel(b, IDC_B_MODE), r.mode);
    EXPECT_EQ(Enabled(b, IDC_B_INTERLACE), r.interlaceOpen);
    EXPECT_EQ(Enabled(b, IDC_B_MODE), r.modeOpen);
    EXPECT_EQ(Enabled(b, IDC_B_TOP), r.topOpen);
    EXPECT_FALSE(Shown(b, IDC_DIGCAM_RESET)) << "a popup sheet hides Reset";
  }
  // The taps that exist, by their start corner.
  auto sheet = Sheet(64, camera.get());
  EXPECT_EQ(Text(*sheet->m_pTaps, IDC_T_TAP1), "Top to bottom, left to right");
  EXPECT_EQ(Text(*sheet->m_pTaps, IDC_T_TAP1 + 1), "Bottom to top, right to left");
  // The section defines two taps. The text of a third stays empty, which is not the same as the
  // "Unknown" of a direction code outside the known ones.
  EXPECT_EQ(Text(*sheet->m_pTaps, IDC_T_TAP1 + 2), "");
  const std::pair<std::int32_t, const char *> texts[] = {
      {0, "Unknown"}, {2, "Top to bottom, right to left"}, {3, "Bottom to top, left to right"}, {5, "Unknown"}, {-1, "Unknown"}};
  for (const auto &[code, text] : texts) EXPECT_STREQ(TapDirectionText(code), text) << code;
  // Entries 0 to 3 stand for 1, 2, 4 and 8. A scaling in between goes up to the next entry, so 3
  // is shown as 4 at index 2, and zero or a negative number falls back to the first entry.
  const std::pair<std::int32_t, int> scales[] = {{0, 0}, {2, 1}, {4, 2}, {8, 3}, {3, 2}, {-4, 0}};
  for (const auto &[scaling, index] : scales) EXPECT_EQ(ScaleIndex(scaling), index) << scaling;
}

TEST_F(DigCam, TheWindowEditsClampToTheMaximumImage) {
  auto camera = Camera("d1.cam", kCamera);
  Vyra287xInterfaceInfo *s = Section(*camera, 64);
  // The maximum width is 1024 here.
  ASSERT_TRUE(s->SetFrameMode(true));
  struct Row {
    std::uint32_t left, top, width, height;
    const char *width100;  // typed into Width first (the section keeps widths in steps of 8)
    int edit;
    const char *typed;
    // In each row the edit just typed into gives way and the other number stays. Left 1000 with
    // width 100 becomes 1024 - 100 = 924, but width 100 at left 1000 becomes 1024 - 1000 = 24.
    // Likewise top 900 becomes 960 - 480 = 480, and height 600 at top 500 becomes 460.
    int clamped;
    const char *shows;
  } const rows[] = {
      {0, 0, 96, 480, "100", IDC_B_LEFT, "1000", IDC_B_LEFT, "924"},
      {1000, 0, 24, 480, nullptr, IDC_B_WIDTH, "100", IDC_B_WIDTH, "24"},
      {0, 0, 640, 480, nullptr, IDC_B_TOP, "900", IDC_B_TOP, "480"},
      {0, 500, 640, 200, nullptr, IDC_B_HEIGHT, "600", IDC_B_HEIGHT, "460"},
      {0, 0, 640, 480, nullptr, IDC_B_LEFT, "384", IDC_B_LEFT, "384"},  // fits: kept
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.typed);
    // The window is put into the section before the sheet is made, because the page takes its
    // numbers when the sheet is filled.
    ASSERT_TRUE(s->SetAcquisitionWindow(r.left, r.top, r.width, r.height));
    auto sheet = Sheet(64, camera.get());
    const CDigBasCamProp &b = *sheet->m_pBasic;
    if (r.width100) Type(b, IDC_B_WIDTH, r.width100);
    // Drops the notices sent so far, so that the check below counts those of one edit.
    Notices();
    Type(b, r.edit, r.typed);
    EXPECT_EQ(Text(b, r.clamped), r.shows);
    // One notice is sent per edit, even when the clamp writes a second number into the same
    // control.
    EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  }
}

// The steps run on one sheet, and each starts from the state the step before it left. The sheet
// opens interlaced in frame mode with a height of 480.
TEST_F(DigCam, InterlaceAndModeHalveAndDoubleTheHeight) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  const CDigBasCamProp &b = *sheet->m_pBasic;
  struct Step {
    int combo, choice;
    // Switching the interlace off also moves the mode to field and halves 480 to 240; switching it
    // on returns to frame mode and 480. The height must follow a change of state and not each
    // selection, or the repeated field mode would give 120.
    int interlace, mode;
    const char *height;
    bool modeOpen;
    // The low end of the height spin is 2 in interlaced frame mode and 1 otherwise. The upper end
    // stays at 2048 throughout, so the spin alone does not hold the height within the image.
    int lowest;
  } const steps[] = {
      {IDC_B_INTERLACE, 0, 0, 1, "240", false, 1},
      {IDC_B_INTERLACE, 1, 1, 0, "480", true, 2},
      {IDC_B_MODE, 1, 1, 1, "240", true, 1},
      {IDC_B_MODE, 1, 1, 1, "240", true, 1},  // the same mode again changes nothing
      {IDC_B_MODE, 0, 1, 0, "480", true, 2},
  };
  for (const Step &st : steps) {
    Choose(b, st.combo, st.choice);
    EXPECT_EQ(Sel(b, IDC_B_INTERLACE), st.interlace);
    EXPECT_EQ(Sel(b, IDC_B_MODE), st.mode);
    EXPECT_EQ(Text(b, IDC_B_HEIGHT), st.height);
    EXPECT_EQ(Enabled(b, IDC_B_MODE), st.modeOpen);
    EXPECT_EQ(Range(b, IDC_B_HEIGHT_SPIN), std::make_pair(st.lowest, 2048));
  }
  // Saved: the window, "1/4" as 4, field mode, not interlaced now.
  Choose(b, IDC_B_SCALE, 2);
  // The steps ended in frame mode at 480, so this choice halves the height once more to the 240
  // that is saved.
  Choose(b, IDC_B_INTERLACE, 0);
  sheet->SaveSheet(camera.get());
  Vyra287xInterfaceInfo *s = Section(*camera, 64);
  EXPECT_EQ(s->GetScaling(), 4);
  EXPECT_FALSE(s->IsCurrentlyInterlaced());
  EXPECT_FALSE(s->InFrameMode());
  std::uint32_t left, top, width, height;
  s->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(height, 240u);
}

TEST_F(DigCam, LeavingBasicWritesTheWindowAndApplySavesTheSheet) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  // The window is written when Basic loses the activation, so Basic has to be the active page
  // before the edit.
  sheet->SetActivePage(0);
  Type(*sheet->m_pBasic, IDC_B_LEFT, "16");
  ASSERT_TRUE(sheet->SetActivePage(1));
  std::uint32_t left, top, width, height;
  Section(*camera, 64)->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(left, 16u) << "written when the page was left, before Apply";
  // Apply saves the whole sheet: the LUT page's table as well.
  Choose(*sheet->m_pLUT, IDC_L_TABLE, 1);
  Notices();
  // Apply is called on Basic, yet the table chosen on the LUT page reaches the section too, and
  // the frame gets one notice for the whole sheet.
  EXPECT_TRUE(sheet->m_pBasic->OnApply());
  EXPECT_EQ(Section(*camera, 64)->GetLUT(), 1);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplied});
  // A sheet without a camera: Basic and LUT report that nothing was applied, while the taps page
  // accepts.
  auto empty = Sheet(64, nullptr);
  EXPECT_FALSE(empty->m_pBasic->OnApply());
  EXPECT_FALSE(empty->m_pLUT->OnApply());
  EXPECT_TRUE(empty->m_pTaps->OnApply());
}

TEST_F(DigCam, LutRangeFollowsTheBitDepth) {
  // The maximum is 2 to the power of the depth, less 1, and at most 32767, the highest number a
  // signed 16-bit spin range can hold: depth 10 gives 1023, and 15 reaches the limit exactly. The
  // depth must be limited before it is used as a shift count, because shifting a 32-bit number by
  // 32 or more is undefined in C++.
  const std::pair<std::uint32_t, int> maxima[] = {{0, 0},       {1, 1},       {8, 255},     {10, 1023},
                                                  {15, 32767},  {16, 32767},  {31, 32767},  {32, 32767},
                                                  {63, 32767},  {64, 32767},  {0xFFFFFFFF, 32767}};
  for (const auto &[depth, top] : maxima) EXPECT_EQ(ThresholdMaximum(depth), top) << depth;

  // The depth straight from the file, 10 and beyond 32 bits.
  for (const auto &[depth, top] : {std::pair<const char *, int>{"10", 1023}, {"40", 32767}}) {
    // The low threshold of 5 fits both ranges and is shown as it stands. The high one of 70000
    // fits neither, so it shows 1023 for depth 10 and 32767 for depth 40.
    auto camera = Camera("lut.cam", std::string("CameraFile (4.20) { Type (Digital) InterfaceInfo (2874) { BitDepth (") +
                                        depth + ") LUT (Inverse) BinaryThreshold (5, 70000) } }");
    auto sheet = Sheet(64, camera.get());
    const CDigLut &lut = *sheet->m_pLUT;
    EXPECT_EQ(Range(lut, IDC_L_LOW_SPIN), std::make_pair(0, top)) << depth;
    EXPECT_EQ(Range(lut, IDC_L_HIGH_SPIN), std::make_pair(0, top)) << depth;
    EXPECT_EQ(Text(lut, IDC_L_LOW), "5");
    EXPECT_EQ(Text(lut, IDC_L_HIGH), std::to_string(top)) << "a threshold beyond the range shows its end";
    EXPECT_EQ(Sel(lut, IDC_L_TABLE), 1);
    EXPECT_FALSE(Enabled(lut, IDC_L_LOW)) << "only the binary tables take thresholds";
    // The picture follows the table, with the combo's index as the index into kLutBitmaps.
    EXPECT_EQ(lut.ShownBitmap(), kLutBitmaps[1]);
  }
}

TEST_F(DigCam, LutThresholdsAreWrittenAtOnce) {
  // The text gives no BinaryThreshold, so the section starts without one in use and the edits
  // below have to switch it on.
  auto camera = Camera("d1.cam", "CameraFile (4.20) { Type (Digital) InterfaceInfo (2874) { BitDepth (10) LUT (Binary) } }");
  auto sheet = Sheet(64, camera.get());
  const CDigLut &lut = *sheet->m_pLUT;
  Vyra287xInterfaceInfo *s = Section(*camera, 64);
  ASSERT_FALSE(s->UseBinaryThreshold());
  EXPECT_TRUE(Enabled(lut, IDC_L_LOW));
  Notices();
  Type(lut, IDC_L_LOW, "300");
  Type(lut, IDC_L_HIGH, "1000");
  std::uint32_t low = 0, high = 0;
  // No save has run yet: the numbers read here were put into the section by the edits themselves.
  s->GetBinaryThreshold(low, high);
  EXPECT_EQ(low, 300u);
  EXPECT_EQ(high, 1000u);
  EXPECT_TRUE(s->UseBinaryThreshold());
  Choose(lut, IDC_L_TABLE, 0);
  EXPECT_FALSE(Enabled(lut, IDC_L_HIGH));
  // Two threshold edits and one change of table, with one notice for each.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>(3, kNoticeApplyTable));
  sheet->SaveSheet(camera.get());
  EXPECT_EQ(s->GetLUT(), 0);
}

TEST_F(DigCam, AnInvalidCameraShowsItsOwnTextAndRefusesActivation) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  // The sheet holds a pointer to the camera object. Assigning the bad file's CameraInfo to that
  // same object makes the camera on show invalid without the sheet being told.
  std::ofstream(folder_ + "/DATA/bad.cam") << "CameraFile (4.20) { Bogus }";
  *camera = CameraInfo(folder_ + "/DATA/bad.cam", false);
  ASSERT_FALSE(camera->IsValid());
  kxplat::ClearMessageBoxes();
  EXPECT_FALSE(sheet->SetActivePage(3)) << "LUT";
  EXPECT_FALSE(sheet->SetActivePage(2)) << "Advanced";
  // A refused activation leaves the page that was active before in place.
  EXPECT_EQ(sheet->GetActiveIndex(), 0);
  sheet->SaveSheet(camera.get());
  // Leaving Basic saves it (twice), each refused activation, and the
  // save's Basic, Advanced and LUT: each says so.
  const auto boxes = kxplat::MessageBoxes();
  // That is 2 for leaving Basic, 2 for the refused pages and 3 from the save.
  ASSERT_EQ(boxes.size(), 7u);
  for (const auto &box : boxes) {
    EXPECT_EQ(box.text, camera->GetErrorMessage());
    // The mask keeps the icon part of the type, so the check for the warning icon does not depend
    // on the buttons.
    EXPECT_EQ(box.type & 0xF0, 0x30u);
  }
  EXPECT_EQ(sheet->m_pAdvanced->SaveCamera(camera.get()), -1);
}

TEST_F(DigCam, AdvancedListsSubAttributesOfTheCurrentChoices) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  CDigAdvCamProp &a = *sheet->m_pAdvanced;
  // An attribute is followed by the sub-attributes of its current choice, and theirs in turn,
  // before the next one. Exposure is missing because it belongs to Slow while Fast is current.
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"Gain", "Speed", "  Shutter", "  Trigger", "    Edge", "Flat"}));
  // Each line carries its value object.
  const HWND list = Item(a, IDC_A_LIST);
  const auto data = [&](int line) {
    return reinterpret_cast<CameraValue *>(
        static_cast<std::intptr_t>(kxplat::SendMessageA(list, kxmfc::LB_GETITEMDATA, static_cast<kxmfc::WPARAM>(line), 0)));
  };
  // Addresses are compared, not contents: the page edits the camera's own values, so a change made
  // there needs no copying back.
  EXPECT_EQ(data(0), camera->GetAttributes()[0].Value());
  EXPECT_EQ(data(2), (*camera->GetAttributes()[1].Value()->GetSubAttributes())[0].Value());

  // A list line: the combo with its entries, the current one chosen.
  Pick(a, 1);
  EXPECT_TRUE(Shown(a, IDC_A_CHOICE));
  EXPECT_FALSE(Shown(a, IDC_A_NUMBER));
  EXPECT_EQ(Count(a, IDC_A_CHOICE), 2);
  EXPECT_EQ(Sel(a, IDC_A_CHOICE), 0);
  // Choosing "Slow" rebuilds the list with its sub-attribute on the same
  // line, and the Basic page shows the depth the choice gives.
  Notices();
  Choose(a, IDC_A_CHOICE, 1);
  // Shutter, Trigger and Edge go with Fast, and Exposure comes with Slow. The line of Speed itself
  // does not move, which is why the selection can stay on it.
  EXPECT_EQ(Lines(a), (std::vector<std::string>{"Gain", "Speed", "  Exposure", "Flat"}));
  EXPECT_EQ(ListSel(a), 1);
  EXPECT_EQ(Sel(a, IDC_A_CHOICE), 1);
  EXPECT_EQ(Text(*sheet->m_pBasic, IDC_B_DATA_WIDTH), "10 bits");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  std::string current;
  static_cast<CameraValueList *>(camera->GetAttributes()[1].Value())->GetCurrentValue(current);
  // The choice is already in the camera, although no save or Apply has run.
  EXPECT_EQ(current, "Slow");
  // The LUT page takes that depth when it is activated.
  ASSERT_TRUE(sheet->SetActivePage(3));
  // The choice Slow sets a depth of 10, so the range ends at 1023.
  EXPECT_EQ(Range(*sheet->m_pLUT, IDC_L_LOW_SPIN), std::make_pair(0, 1023));
  // A line past the end selects the last one.
  a.m_nSelected = 40;
  sheet->InitSheet(camera.get());
  EXPECT_EQ(ListSel(a), 3);
}

TEST_F(DigCam, AdvancedEditsIntegersInUserUnits) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  CDigAdvCamProp &a = *sheet->m_pAdvanced;
  CameraValue *gain = camera->GetAttributes()[0].Value();
  Pick(a, 0);
  EXPECT_TRUE(Shown(a, IDC_A_NUMBER));
  EXPECT_FALSE(Shown(a, IDC_A_CHOICE));
  EXPECT_TRUE(Enabled(a, IDC_A_NUMBER));
  // The stored 3 times the multiplier 2, with one decimal as the precision asks.
  EXPECT_EQ(Text(a, IDC_A_NUMBER), "6.0");
  EXPECT_EQ(Text(a, IDC_A_UNITS), "dB");
  struct Row {
    const char *typed;
    const char *shows;
    // The number expected in the camera afterwards, in stored units: a typed 8 is divided by the
    // multiplier 2 to give 4. The rows build on each other, since the 10 of the last two is what
    // the second row left behind.
    int stored;
  } const rows[] = {
      {"8", "8", 4},        // a user number in range: stored
      {"30", "20.0", 10},   // above the maximum: the maximum, shown and stored
      {"-4", "-4", 10},     // below the minimum: nothing stored
      {"junk", "junk", 10}, // no number: nothing stored
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.typed);
    Notices();
    Type(a, IDC_A_NUMBER, r.typed);
    EXPECT_EQ(Text(a, IDC_A_NUMBER), r.shows);
    EXPECT_EQ(Internal(gain), r.stored);
    EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow}) << "the notice follows in every case";
  }
  // A spin click at the maximum leaves it there and still sends 0x0111.
  SpinClick(a, 1);
  EXPECT_EQ(Internal(gain), 10);
  EXPECT_EQ(Text(a, IDC_A_NUMBER), "20.0");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyNow});
  SpinClick(a, -1);
  // One click is one increment in stored units, 10 to 9, which moves the number shown by 2.
  EXPECT_EQ(Internal(gain), 9);
  EXPECT_EQ(Text(a, IDC_A_NUMBER), "18.0");
  // An integer that cannot step: shown, edit and spin disabled.
  Pick(a, 5);
  EXPECT_EQ(Text(a, IDC_A_NUMBER), "2");
  EXPECT_FALSE(Enabled(a, IDC_A_NUMBER));
  EXPECT_FALSE(Enabled(a, IDC_A_NUMBER_SPIN));
}

// A value of a kind the page does not know.
class OddValue : public CameraValue {
 public:
  // The page chooses its controls by this number, and 9 matches none of the kinds it handles.
  OddValue() { kind_ = 9; }
  CameraValue *clone() const override { return nullptr; }
  std::vector<CameraAction *> *CurrentActions() const override { return nullptr; }
  std::vector<CameraAttribute> *GetSubAttributes() const override { return nullptr; }
};

TEST_F(DigCam, AValueOfUnknownKindIsNamed) {
  auto camera = Camera("d1.cam", kCamera);
  auto sheet = Sheet(64, camera.get());
  CDigAdvCamProp &a = *sheet->m_pAdvanced;
  OddValue odd;
  kxplat::SendMessageA(Item(a, IDC_A_LIST), kxmfc::LB_SETITEMDATA, 5,
                       static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(static_cast<CameraValue *>(&odd))));
  kxplat::ClearMessageBoxes();
  Pick(a, 5);
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_EQ(kxplat::MessageBoxes()[0].text, "Unknown Value type in Camera file");
  EXPECT_EQ(a.m_bReady, 1u);
}

// A chain of list attributes, each the only sub-attribute of the one above.
std::string Nested(int depth) {
  std::string text = "CameraFile (4.20) { Type (Digital) InterfaceInfo (2874) { BitDepth (8) }\n";
  // The first loop opens three braces per level and the second closes three, so each attribute
  // lies inside the only choice of the one before. Nested(2) puts A1 within choice X of A0. Each
  // choice is current, so the whole chain qualifies for the list.
  for (int i = 0; i < depth; ++i) text += "Attribute (A" + std::to_string(i) + ") { Value (List) { Name (X) {\n";
  for (int i = 0; i < depth; ++i) text += "} Current (X) } }\n";
  return text + "}\n";
}

TEST_F(DigCam, DeeplyNestedAttributesAreListedAsFarAsTheBound) {
  for (int depth : {3, kMostSubAttributeDepth + 1, 200}) {
    SCOPED_TRACE(depth);
    auto camera = Camera("deep.cam", Nested(depth));
    const std::vector<AttributeLine> lines = AttributeLines(camera->GetAttributes());
    // The top attribute is at depth 0, so a chain one longer than the bound is the longest that is
    // listed whole. The loop takes one short chain, that exact length and one of 200.
    const std::size_t shown = std::min<std::size_t>(static_cast<std::size_t>(depth), kMostSubAttributeDepth + 1);
    ASSERT_EQ(lines.size(), shown);
    // The indent is two blanks per level, so the third line is four blanks and "A2".
    for (std::size_t i = 0; i < shown; ++i) EXPECT_EQ(lines[i].text, std::string(2 * i, ' ') + "A" + std::to_string(i));
    auto sheet = Sheet(64, camera.get());
    // The page must stop at the same depth as AttributeLines.
    EXPECT_EQ(Lines(*sheet->m_pAdvanced).size(), shown);
  }
}

TEST_F(DigCam, ResetOfBasicAndAdvancedAsksTheFrameToRefill) {
  auto camera = Camera("d1.cam", kCamera);
  for (int popup : {0, 1}) {
    SCOPED_TRACE(popup);
    auto sheet = Sheet(64, camera.get(), popup);
    EXPECT_EQ(Shown(*sheet->m_pAdvanced, IDC_DIGCAM_RESET), popup == 0);
    // An embedded sheet sends one notice more, between the change of the camera and the end of the
    // reset.
    const std::vector<std::uint32_t> expected =
        popup ? std::vector<std::uint32_t>{kNoticeCameraChanged, kNoticeReset}
              : std::vector<std::uint32_t>{kNoticeCameraChanged, kNoticeRefilled, kNoticeReset};
    Notices();
    // Basic by its button, Advanced by Cancel's route.
    kxplat::SendMessageA(sheet->m_pBasic->m_hWnd, kxplat::WM_COMMAND,
                         kxmfc::MakeWParam(IDC_DIGCAM_RESET, kxmfc::BN_CLICKED),
                         static_cast<kxmfc::LPARAM>(Item(*sheet->m_pBasic, IDC_DIGCAM_RESET)));
    EXPECT_EQ(Notices(), expected);
    sheet->m_pAdvanced->OnReset();
    EXPECT_EQ(Notices(), expected);
    sheet->m_pTaps->OnReset();
    sheet->m_pLUT->OnReset();
    // The taps and LUT pages have nothing for the frame to refill, so each sends just the closing
    // notice.
    EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeReset, kNoticeReset}));
  }
}

TEST_F(DigCam, MadeByTypeAndFilledThroughTheFrameAndItsThread) {
  for (imgItypeEnum type : {32, 64}) {
    std::string why;
    // A null result comes with its reason in why, which the check below prints.
    auto sheet = MakeCameraSheet(type, "c", 1, &why);
    ASSERT_NE(sheet, nullptr) << why;
    EXPECT_TRUE(sheet->HasCameraOperations());
    EXPECT_EQ(sheet->GetPageCount(), 4);
  }
  auto camera = Camera("d1.cam", kCamera);
  // The sheet starts without a camera, so whatever its pages hold afterwards came through the
  // frame's message.
  auto sheet = Sheet(64, nullptr);
  // The message carries 32 bits, so the address is narrowed here and arrives whole only where
  // addresses fit into that size.
  const auto pointer = static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(camera.get()));
  frame_->SendBits(sheet->m_hWnd, kFrameInitCamera, pointer);
  EXPECT_EQ(Lines(*sheet->m_pAdvanced).size(), 6u);
  EXPECT_EQ(sheet->m_pLUT->m_pCamera, camera.get());
  Choose(*sheet->m_pBasic, IDC_B_SCALE, 1);
  frame_->SendBits(sheet->m_hWnd, kFrameSaveCamera, pointer);
  // The combo's entry 1 stands for a scaling of 2, so the page's state was saved through the
  // frame's message alone.
  EXPECT_EQ(Section(*camera, 64)->GetScaling(), 2);

  // The camera thread of a digital board: the sheet made, filled from the
  // camera object, published and closed.
  const HANDLE mutex = kxplat::CreateMutexA(nullptr, FALSE, nullptr);
  const HANDLE ready = kxplat::CreateEventA(nullptr, TRUE, FALSE, nullptr);
  // The block lives on this test's stack while the other thread works with it, so the test must
  // not return before that thread has ended.
  PropSheetThreadParam block{};
  block.frameWindow = frame_->Window();
  block.mutex = mutex;
  block.cameraObject = camera.get();
  block.interfaceType = 64;
  block.cameraPresent = 1;
  block.openCount = 1;
  block.readyEvent = ready;
  const std::string caption = "Camera d1";
  block.caption = kxmfc::MakeSheetCaption(caption);
  block.channel = 2;
  block.nodeId = kNode;
  CreateCameraPropertiesThread(&block);
  // The window handle may be read only after this event; earlier, the thread might not have stored
  // it yet.
  ASSERT_EQ(kxplat::WaitForSingleObject(ready, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  const HWND shown = block.sheetWindow;
  ASSERT_NE(shown, 0u);
  const auto *made = dynamic_cast<CDigCamPropSheet *>(kxmfc::CWnd::FromHandle(shown));
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->CurrentChannel(), 2u);
  EXPECT_EQ(made->m_pBasic->m_pCamera, camera.get());
  // The window belongs to the other thread, so the message is posted and the end of the closing is
  // awaited on the thread's handle.
  kxplat::PostMessageA(shown, kxplat::WM_CLOSE, 0, 0);
  ASSERT_EQ(kxplat::WaitForSingleObject(block.threadHandle, kxplat::INFINITE), kxplat::WAIT_OBJECT_0);
  kxplat::CloseObjectHandle(block.threadHandle);
  // The count started at 1, and the thread has taken its own sheet off again on the way out.
  EXPECT_EQ(block.openCount, 0);
  // The event and the mutex are closed last, when the thread that shared them is gone.
  kxplat::CloseObjectHandle(ready);
  kxplat::CloseObjectHandle(mutex);
}

}  // namespace
