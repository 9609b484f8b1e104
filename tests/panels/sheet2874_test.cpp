// The interface sheet of the digital boards: the Description page on
// simulated 2872 and 2874 boards through the driver client, and the
// Operating Mode page over text camera files with sections for both types.
#include <fstream>

#include "boardstest.h"
#include "camerainfo.h"
#include "interfaceinfo.h"
#include "vyraclient.h"
#include "vyradll.h"

using namespace panelstest;
using vyradll::DriverClient;

namespace {

// A camera file with a 2872 section (line scan) and a 2874 section (area
// scan) that differ in every setting the page shows.
constexpr char kTwoSections[] =
    "CameraFile (4.20) {\n"
    "  Type (Digital) Manufacturer (Maker) Model (M1)\n"
    "  InterfaceInfo (2872) {\n"
    "    FrameTimeout (500) ScanType (LineScan) DetectPCLK (Yes)\n"
    "    Enables { Mode (1) HEnable (1) VEnable (2) }\n"
    "    SignalLevels { MasterClock (TTL) PixelClock (RS422, High) DataLines (RS422)\n"
    "                   EnableA (TTL, Low) EnableB (TTL, High) EnableC (RS422, Low) EnableD (TTL, TriState) }\n"
    "  }\n"
    "  InterfaceInfo (2874) {\n"
    "    FrameTimeout (1200) ScanType (Area) DetectPCLK (No)\n"
    "    Enables { Mode (1) HEnable (0) VEnable (3) }\n"
    "    SignalLevels { MasterClock (RS422) PixelClock (TTL, Low) DataLines (TTL)\n"
    "                   EnableA (RS422, High) EnableB (RS422, Low) EnableC (TTL, High) EnableD (RS422, Low) }\n"
    "  }\n"
    "}\n";

// Runs the digital sheet against two sources: interface records backed by simulated boards fill
// the Description page, and parsed camera files fill and receive the Operating Mode page. Tests
// build a sheet with Sheet(), fill it through InitSheet, act on the controls, then compare three
// things: the control texts and selections, the section objects inside the camera, and the notices
// that reached frame_. Reading Notices() also empties the list, so a bare call marks the point
// from which the next check counts.
class Sheet2874 : public BoardsTest {
 protected:
  // The temporary stream is destroyed at the end of its statement, which flushes and closes the
  // file before CameraInfo reads it. A parse error is a non-fatal failure here, so the caller
  // still gets the object.
  std::unique_ptr<CameraInfo> Camera(const std::string &file, const std::string &text) {
    std::ofstream(folder_ + "/DATA/" + file) << text;
    auto camera = std::make_unique<CameraInfo>(folder_ + "/DATA/" + file, false);
    EXPECT_TRUE(camera->IsValid()) << camera->GetErrorMessage();
    return camera;
  }
  // The resource handle is set before Create so that the page templates are looked up in the
  // panels module. The frame window and node id come after it, and no record or camera is shown
  // until the test calls InitSheet.
  std::unique_ptr<C2874PropSheet> Sheet(imgItypeEnum type, int popup = 1) {
    auto sheet = std::make_unique<C2874PropSheet>("Digital", nullptr, 0, type, nullptr, popup);
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(sheet->Create(nullptr, popup ? kPopupSheetStyle : kxmfc::WS_CHILD, 0));
    sheet->SetFrameHandle(frame_->Window());
    sheet->SetNodeId(kNode);
    return sheet;
  }
  // Gives the first section of the type, still owned by the camera. The result is null when no
  // section has the type or when the one found is not a 287x section.
  static Vyra287xInterfaceInfo *Section(CameraInfo &camera, imgItypeEnum type) {
    auto *sections = camera.GetInterfaceInfo();
    for (VyraInterfaceInfo *s : *sections)
      if (s->GetInterfaceType() == type) return dynamic_cast<Vyra287xInterfaceInfo *>(s);
    return nullptr;
  }
  // Naming the struct inside the parameter declares it in the enclosing namespace, so its
  // definition may follow the class, but it must precede the body of this method.
  void CheckDescriptions(const std::vector<struct DescRow> &rows);
};

constexpr int kDescBoxes[7] = {IDC_D2874_NAME,   IDC_D2874_TYPE,  IDC_D2874_REVISION, IDC_D2874_SERIAL,
                               IDC_D2874_MEMORY, IDC_D2874_CLOCK, IDC_D2874_STANDARD};

// One expected fill. The type and serial go into the interface file while sheetType goes to the
// sheet, so a row can pair a board with a sheet of a different type.
struct DescRow {
  const char *name;
  std::uint32_t type, serial, sheetType;
  const char *typeText, *revision, *serialText;
  std::uint32_t megabytes;  // the on-board memory the page shows
};

// The early boards' memory controllers are FPGAs that nothing loads here:
// they report no on-board memory, at once. The later 2874 measures its
// memory.
TEST_F(Sheet2874, DescriptionNamesASimulated2872) {
  // The middle number is the revision: 0 here reads "Prototype" in the row below, and the serial
  // number ties the board to the interface file.
  StartMachine({{0x2872, 0, 0x2872A0}});
  CheckDescriptions({{"img0", 32, 0x2872A0, 32, "VYRA PCI-2872", "Prototype", "0x2872A0", 0}});
}

TEST_F(Sheet2874, DescriptionNamesASimulated2874) {
  // Revisions 3 and 5 read "B" and "D", since the letters start with "A" at 2.
  StartMachine({{0x2874, 3, 0x2874B3}, {0x2874, 5, 0x2874D5}});
  CheckDescriptions({{"img1", 64, 0x2874B3, 64, "VYRA PCI-2874", "B", "0x2874B3", 0},
                     // A sheet of another type names neither the type nor the revision.
                     {"img1", 64, 0x2874B3, 96, "", "", "0x2874B3", 0},
                     {"img2", 64, 0x2874D5, 64, "VYRA PCI-2874", "D", "0x2874D5", 64}});
}

// A failed ASSERT returns only from this helper, so the rows after it are skipped but the calling
// test goes on.
void Sheet2874::CheckDescriptions(const std::vector<DescRow> &rows) {
  for (const DescRow &r : rows) {
    SCOPED_TRACE(r.sheetType);
    // Two rows may share a name, as img1 does, and the second one reuses the file already written.
    if (!std::filesystem::exists(folder_ + "/DATA/" + r.name + ".iid")) MakeInterface(r.name, r.type, r.serial);
    PCI_VYRA_INTERFACE *record = Open(r.name);
    ASSERT_NE(record, nullptr);
    // What the board reports, asked as the page asks.
    std::uint32_t id = 0, memory = 0, clock = 0, differential = 7;
    // The test opens the interface itself to learn the expected values, and closes it before the
    // sheet opens it in InitSheet.
    ASSERT_EQ(imgInterfaceOpen(r.name, &id), 0);
    ASSERT_EQ(imgGetAttribute(id, DriverClient::kAttrMemoryBytes, &memory), 0);
    ASSERT_EQ(imgGetAttribute(id, DriverClient::kAttrClockMHz, &clock), 0);
    ASSERT_EQ(imgGetAttribute(id, DriverClient::kAttrDifferential, &differential), 0);
    ASSERT_EQ(imgClose(id, 1), 0);
    // Shifting by 20 turns bytes into megabytes: 67108864 >> 20 is 64. Only the memory is fixed by
    // the row; the clock and the signal standard are compared with whatever the driver answered.
    EXPECT_EQ(memory >> 20, r.megabytes);

    kxplat::ClearMessageBoxes();
    auto sheet = Sheet(r.sheetType);
    sheet->InitSheet(record, 1);
    EXPECT_EQ(sheet->CurrentChannel(), 1u);
    const CDesc2874 &d = *sheet->m_pDesc;
    EXPECT_EQ(Text(d, IDC_D2874_NAME), r.name);
    EXPECT_EQ(Text(d, IDC_D2874_TYPE), r.typeText);
    EXPECT_EQ(Text(d, IDC_D2874_REVISION), r.revision);
    EXPECT_EQ(Text(d, IDC_D2874_SERIAL), r.serialText);
    EXPECT_EQ(Text(d, IDC_D2874_MEMORY), std::to_string(memory >> 20) + " Mbytes");
    EXPECT_EQ(Text(d, IDC_D2874_CLOCK), std::to_string(clock) + " MHz");
    EXPECT_EQ(Text(d, IDC_D2874_STANDARD), differential ? "LVDS" : "RS-422");
    // A failed open would show a message box, so an empty list means the fill met no driver error.
    EXPECT_TRUE(kxplat::MessageBoxes().empty());
    // No interface stays open: a second fill opens it again.
    sheet->InitSheet(record, 0);
    EXPECT_EQ(Text(d, IDC_D2874_NAME), r.name);
  }
}

TEST_F(Sheet2874, AnInterfaceNoBoardAnswersChangesNoBox) {
  StartMachine({{0x2874, 1, 0x2874C1}});
  // The type fits the simulated board but the serial number does not, so the open below fails.
  MakeInterface("img5", 64, 0x7777);
  PCI_VYRA_INTERFACE *record = Open("img5");
  ASSERT_NE(record, nullptr);
  std::uint32_t id = 0;
  const std::int32_t status = imgInterfaceOpen("img5", &id);
  ASSERT_LT(status, 0);
  char expected[vyradll::kErrorTextSize] = {};
  // Fetches the driver's text for this status, to compare with the box the sheet shows. It must
  // not be empty, or the comparison would prove little.
  imgShowErrorEx(0, status, expected);
  ASSERT_STRNE(expected, "");

  auto sheet = Sheet(64);
  // A marker in every box tells an untouched box from one that was cleared or refilled.
  for (int box : kDescBoxes) kxplat::SetWindowTextA(Item(*sheet->m_pDesc, box), "before");
  kxplat::ClearMessageBoxes();
  sheet->InitSheet(record, 0);
  for (int box : kDescBoxes) EXPECT_EQ(Text(*sheet->m_pDesc, box), "before") << box;
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_EQ(kxplat::MessageBoxes()[0].text, expected);
  // The mask keeps the icon bits of the message box type; 0x30 is the warning icon.
  EXPECT_EQ(kxplat::MessageBoxes()[0].type & 0xF0, 0x30u);
}

TEST(DigitalRevision, Texts) {
  // The rows test the edges of the letter range: 2 is "A", 27 is "A" plus 25, thus "Z", and 28 is
  // the first value past it. The largest unsigned value must not wrap back into the table.
  const std::pair<std::uint32_t, const char *> rows[] = {
      {0, "Prototype"}, {1, "Beta"}, {2, "A"}, {27, "Z"}, {28, "Unknown"}, {0xFFFFFFFF, "Unknown"}};
  for (const auto &[revision, text] : rows) EXPECT_STREQ(DigitalRevisionText(revision), text) << revision;
}

TEST_F(Sheet2874, OperatingModeShowsTheSectionOfItsType) {
  auto camera = Camera("two.cam", kTwoSections);
  struct Row {
    imgItypeEnum type;
    const char *timeout;
    // The numbers are list positions. For levels 1 is RS422 and 2 is TTL; for polarities 1 is Low,
    // 2 is High and 3 is TriState. So PixelClock (RS422, High) gives level 1 and polarity 2. A V
    // Enable of -1 means no selection.
    int levels[7], polarities[5], hEnable, vEnable, detect;
  } const rows[] = {
      // 2872: line scan, so V Enable keeps what it showed (nothing yet).
      {32, "500", {2, 1, 1, 2, 2, 1, 2}, {2, 1, 2, 1, 3}, 1, -1, 1},
      {64, "1200", {1, 2, 2, 1, 1, 2, 1}, {1, 2, 1, 2, 1}, 0, 3, 0},
  };
  constexpr int levels[7] = {IDC_O2874_MASTER_CLOCK, IDC_O2874_PIXEL_CLOCK, IDC_O2874_DATA_LINES, IDC_O2874_ENABLE_A,
                             IDC_O2874_ENABLE_B,     IDC_O2874_ENABLE_C,    IDC_O2874_ENABLE_D};
  constexpr int polarities[5] = {IDC_O2874_PCLK_POLARITY, IDC_O2874_A_POLARITY, IDC_O2874_B_POLARITY,
                                 IDC_O2874_C_POLARITY, IDC_O2874_D_POLARITY};
  for (const Row &r : rows) {
    SCOPED_TRACE(r.type);
    // Each row needs a new sheet: V Enable keeps its old selection on a line scan fill, so a
    // reused sheet could show a value from an earlier row.
    auto sheet = Sheet(r.type);
    const COpMode2874 &op = *sheet->m_pOpMode;
    sheet->InitSheet(camera.get());
    EXPECT_EQ(Text(op, IDC_O2874_TIMEOUT), r.timeout);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(Sel(op, levels[i]), r.levels[i]) << levels[i];
    for (int i = 0; i < 5; ++i) EXPECT_EQ(Sel(op, polarities[i]), r.polarities[i]) << polarities[i];
    EXPECT_EQ(Sel(op, IDC_O2874_H_ENABLE), r.hEnable);
    EXPECT_EQ(Sel(op, IDC_O2874_V_ENABLE), r.vEnable);
    EXPECT_EQ(Sel(op, IDC_O2874_PCLK_DETECT), r.detect);
  }
  // The template lets the user change only the pixel clock's polarity, the
  // detection and the time-out; enable D's polarity keeps its own spelling.
  auto sheet = Sheet(64);
  const COpMode2874 &op = *sheet->m_pOpMode;
  for (int id = 1600; id <= 1614; ++id) {
    const bool open = id == IDC_O2874_PCLK_POLARITY || id == IDC_O2874_PCLK_DETECT;
    EXPECT_EQ(Enabled(op, id), open) << id;
  }
  EXPECT_TRUE(Enabled(op, IDC_O2874_TIMEOUT));
  char item[16] = {};
  // CB_GETLBTEXT takes no buffer size, so the array must be large enough for the item and its
  // terminating null. Item 0 is read.
  kxplat::SendMessageA(Item(op, IDC_O2874_D_POLARITY), kxmfc::CB_GETLBTEXT, 0,
                       static_cast<kxmfc::LPARAM>(reinterpret_cast<std::intptr_t>(item)));
  EXPECT_STREQ(item, "Unknow");
  EXPECT_EQ(Count(op, IDC_O2874_H_ENABLE), 3);
  EXPECT_EQ(Count(op, IDC_O2874_V_ENABLE), 4);
}

TEST_F(Sheet2874, OperatingModeSavesValidChoicesOnly) {
  auto camera = Camera("two.cam", kTwoSections);
  auto sheet = Sheet(64);
  COpMode2874 &op = *sheet->m_pOpMode;
  sheet->InitSheet(camera.get());
  Vyra287xInterfaceInfo *s = Section(*camera, 64);
  ASSERT_NE(s, nullptr);
  // Drops whatever the fill sent, so that the count below covers the user's changes alone.
  Notices();
  // "Disabled" keeps the level; "Tristate" stores 3; "Unknown" keeps a
  // polarity; "No" stores 0 in use; the time-out is taken from the spin.
  Choose(op, IDC_O2874_MASTER_CLOCK, 0);
  // The file has TTL here, so reading RS422 back shows that the choice was stored.
  Choose(op, IDC_O2874_DATA_LINES, 1);
  Choose(op, IDC_O2874_PCLK_POLARITY, 3);
  Choose(op, IDC_O2874_A_POLARITY, 0);
  Choose(op, IDC_O2874_H_ENABLE, 1);
  Choose(op, IDC_O2874_V_ENABLE, 0);
  Choose(op, IDC_O2874_PCLK_DETECT, 0);
  Type(op, IDC_O2874_TIMEOUT, "2500");
  // Every control from 1602 to 1614 and the time-out send 0x0100; the
  // enables 1600 and 1601 send nothing.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>(6, kNoticeModified));
  ASSERT_EQ(sheet->SaveSheet(camera.get()), 0);
  EXPECT_EQ(s->GetMasterClockLevel(), SignalLevelRS422);
  EXPECT_EQ(s->GetDatalinesLevel(), SignalLevelRS422);
  EXPECT_EQ(s->GetPixelClockPolarity(), SignalPolarityTriState);
  EXPECT_EQ(s->GetEnableAPolarity(), SignalPolarityHigh);
  std::uint32_t mode = 0, h = 0, v = 0;
  // The section held 0 and 3 while the page showed 1 and 0 at the save, so the old pair must come
  // back.
  s->GetEnables(mode, h, v);
  EXPECT_EQ(h, 0u) << "the enables are not saved";
  EXPECT_EQ(v, 3u);
  // Whether detection is specified and its value are separate: "No" must leave it in use with the
  // value false, not unset.
  EXPECT_TRUE(s->UseDetectPixelClock());
  EXPECT_FALSE(s->GetDetectPixelClock());
  EXPECT_TRUE(s->UseFrameTimeout());
  EXPECT_EQ(s->GetFrameTimeout(), 2500u);
  // The 2872 section is not touched.
  EXPECT_EQ(Section(*camera, 32)->GetFrameTimeout(), 500u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{}) << "the save sends nothing";
}

TEST_F(Sheet2874, ApplyResetAndTheFrameBits) {
  // The page keeps a plain pointer to the camera, so the camera is declared first and outlives the
  // sheet.
  auto camera = Camera("two.cam", kTwoSections);
  auto sheet = Sheet(64);
  COpMode2874 &op = *sheet->m_pOpMode;
  // Through the frame's bits: 0x10 fills, 0x04 saves.
  frame_->SendBits(sheet->m_hWnd, kFrameInitCamera,
                   static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(camera.get())));
  EXPECT_EQ(Text(op, IDC_O2874_TIMEOUT), "1200");
  EXPECT_EQ(op.m_pCamera, camera.get());
  Notices();
  // The section says No, so this choice makes the save visible.
  Choose(op, IDC_O2874_PCLK_DETECT, 1);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeModified});
  frame_->SendBits(sheet->m_hWnd, kFrameSaveCamera,
                   static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(camera.get())));
  EXPECT_TRUE(Section(*camera, 64)->GetDetectPixelClock());
  // Apply saves this page and sends 0x0040, never 0x0111.
  Type(op, IDC_O2874_TIMEOUT, "700");
  Notices();
  EXPECT_TRUE(op.OnApply());
  EXPECT_EQ(Section(*camera, 64)->GetFrameTimeout(), 700u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplied});
  // Reset refills from the camera; a popup posts no 0x0211.
  Section(*camera, 64)->SetFrameTimeout(900);
  op.OnReset();
  EXPECT_EQ(Text(op, IDC_O2874_TIMEOUT), "900");
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeReset});
  sheet->m_pDesc->OnReset();
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeReset});
  EXPECT_TRUE(sheet->m_pDesc->OnApply());

  // A page without a camera applies nothing.
  auto fresh = Sheet(64);
  EXPECT_FALSE(fresh->m_pOpMode->OnApply());
}

TEST_F(Sheet2874, ACameraWithoutItsSectionOrInvalidChangesNothing) {
  auto other = Camera("only2872.cam",
                      "CameraFile (4.20) { Type (Digital) InterfaceInfo (2872) { FrameTimeout (321) } }");
  auto sheet = Sheet(64);
  COpMode2874 &op = *sheet->m_pOpMode;
  // 55 differs from the file's 321, so a fill from the wrong section would change the box and a
  // save into it would change the section.
  kxplat::SetWindowTextA(Item(op, IDC_O2874_TIMEOUT), "55");
  sheet->InitSheet(other.get());
  EXPECT_EQ(Text(op, IDC_O2874_TIMEOUT), "55");
  sheet->SaveSheet(other.get());
  EXPECT_EQ(Section(*other, 32)->GetFrameTimeout(), 321u);

  // Written directly because Camera() would report the intended parse error as a test failure.
  std::ofstream(folder_ + "/DATA/bad.cam") << "CameraFile (4.20) { Bogus }";
  CameraInfo bad(folder_ + "/DATA/bad.cam", false);
  ASSERT_FALSE(bad.IsValid());
  kxplat::ClearMessageBoxes();
  sheet->InitSheet(&bad);
  sheet->SaveSheet(&bad);
  // One box comes from the fill and one from the save, each with the camera's own error text.
  ASSERT_EQ(kxplat::MessageBoxes().size(), 2u);
  for (const auto &box : kxplat::MessageBoxes()) {
    EXPECT_EQ(box.text, bad.GetErrorMessage());
    EXPECT_EQ(box.type & 0xF0, 0x30u);
  }
  // The earlier camera was kept although it has no 2874 section: validity decides what the page
  // holds, not a matching section.
  EXPECT_EQ(op.m_pCamera, other.get()) << "an invalid camera is not kept";
}

TEST_F(Sheet2874, MadeByTypeForTheDigitalBoards) {
  for (imgItypeEnum type : {32, 64}) {
    std::string why;
    auto sheet = MakeInterfaceSheet(type, "d", nullptr, 1, &why);
    // The reason text is filled for the failure message, in case no sheet is made for the type.
    ASSERT_NE(sheet, nullptr) << why;
    EXPECT_TRUE(sheet->HasCameraOperations());
    // The two pages are Description and Operating Mode.
    EXPECT_EQ(sheet->GetPageCount(), 2);
  }
}

}  // namespace
