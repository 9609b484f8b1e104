// The sheets on simulated boards through the driver interface library's
// driver client: the Description pages name the boards by their PCI ids
// and revisions, and the 2851 page sets the CSYNC direction on the board at
// once. Also the revision texts as a table, the look-up-table pictures,
// the spin control and the driver's error text.
#include "boardstest.h"
#include "boardtext.h"
#include "vyradll.h"

using namespace panelstest;

namespace {

// Drives the property sheets against simulated boards and checks a few helpers on their own. In
// the two board tests, StartMachine supplies the boards, MakeInterface ties an interface to a
// board by serial number, and Open yields the record that fills the sheet. Results are then read
// back from the controls, the record or the board itself. The remaining tests start no machine and
// call the text, picture, spin and error functions directly.
class Boards : public BoardsTest {
 protected:
  // Asks the board through the driver client. A failed read leaves 0, which would look like a
  // cleared bit, so the status is checked as well.
  std::uint32_t ControlByte(std::uint32_t serial) {
    std::uint32_t value = 0;
    EXPECT_EQ(imgRead(serial, 3, 0x70, 1, &value), 0);
    return value & 0xFF;
  }
};

TEST_F(Boards, DescriptionPagesNameTheSimulatedBoards) {
  StartMachine({{0x2852, 2, 0x2852AA}, {0x2851, 3, 0x2851BB}, {0x2861, 4, 0x2861CC}});
  struct Row {
    const char *name;
    std::uint32_t type, serial;
    const char *typeText, *revision;
  } const rows[] = {
      {"img0", 1, 0x2852AA, "VYRA PCI-2852", "C"},
      {"img1", 2, 0x2851BB, "VYRA PCI-2851", "B"},
      {"img2", 8, 0x2861CC, "VYRA PCI-2861", "C"},
  };
  for (const Row &r : rows) {
    MakeInterface(r.name, r.type, r.serial);
    PCI_VYRA_INTERFACE *record = Open(r.name);
    std::string why;
    auto sheet = MakeInterfaceSheet(static_cast<imgItypeEnum>(r.type), r.name, record, 1, &why);
    ASSERT_NE(sheet, nullptr) << why;
    // Chooses the module that dialog resources load from, so it has to come before Create.
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    ASSERT_TRUE(sheet->Create(nullptr, kPopupSheetStyle, 0));
    sheet->InitSheet(record, 0);
    const kxmfc::CWnd &desc = *sheet->GetPage(0);
    // The 2851 shares the 2852's control ids here; just the 2861 has its own.
    const bool is2861 = r.type == 8;
    EXPECT_EQ(Text(desc, is2861 ? IDC_D2861_TYPE : IDC_D2852_TYPE), r.typeText) << r.name;
    EXPECT_EQ(Text(desc, is2861 ? IDC_D2861_REVISION : IDC_D2852_REVISION), r.revision) << r.name;
  }
}

TEST_F(Boards, TheCsyncDirectionIsSetOnThe2851AtOnce) {
  constexpr std::uint32_t kSerial = 0x2851C3;
  StartMachine({{0x2851, 3, kSerial}});
  MakeInterface("img0", 2, kSerial, {"c0.icd"});
  PCI_VYRA_INTERFACE *record = Open("img0");
  auto sheet = Popup<C2852PropSheet>(record, 2);
  COpMode2851 &op = *sheet->m_pOpMode2851;
  // Output, answered OK: bit 6 cleared. Cancel: "Input" again, bit 6 set.
  kxplat::SetMessageBoxAnswer([](const kxplat::MessageBoxRecord &) { return kxplat::IDOK; });
  // Empties the list so that the count of 1 below belongs to this choice alone.
  kxplat::ClearMessageBoxes();
  Choose(op, IDC_O2851_DIRECTION, 1);
  ASSERT_EQ(kxplat::MessageBoxes().size(), 1u);
  EXPECT_EQ(kxplat::MessageBoxes()[0].text, kCsyncOutputPrompt);
  EXPECT_EQ(kxplat::MessageBoxes()[0].type & 0xF, 1u) << "OK and Cancel";
  EXPECT_EQ(ControlByte(kSerial) & 0x40, 0u);
  EXPECT_EQ(Sel(op, IDC_O2851_DIRECTION), 1);
  kxplat::SetMessageBoxAnswer([](const kxplat::MessageBoxRecord &) { return kxplat::IDCANCEL; });
  // The control already stands at 1 from the accepted prompt. Cancelling therefore doesn't keep
  // the earlier state: it moves the selection to 0 and sets the bit again.
  Choose(op, IDC_O2851_DIRECTION, 1);
  EXPECT_EQ(Sel(op, IDC_O2851_DIRECTION), 0);
  EXPECT_EQ(ControlByte(kSerial) & 0x40, 0x40u);

  // The polarity is stored inverted beside the sync chip's field.
  PCI_VYRA_ANALOG_CAMERA *camera = ChannelCamera(record, 0);
  ASSERT_NE(camera, nullptr);
  // These record fields change with the choice itself, before any SaveSheet. Slave mode also swaps
  // which control is usable: CSYNC on, direction off.
  Choose(op, IDC_O2851_SLAVE, 1);
  EXPECT_EQ(record->AnalogData->CSYNCSelect, 1u);
  EXPECT_EQ(record->AnalogData->CSYNCSignalSource, 1u);
  EXPECT_TRUE(Enabled(op, IDC_O2851_CSYNC));
  EXPECT_FALSE(Enabled(op, IDC_O2851_DIRECTION));
  // Both values are tried because the two fields must be opposites: 1 saves as 1 in the camera and
  // 0 in AnalogData, 0 as 0 and 1.
  for (int polarity : {1, 0}) {
    Choose(op, IDC_O2851_CSYNC, polarity);
    sheet->SaveSheet(record);
    EXPECT_EQ(camera->ML6431_CsyncPolar, std::uint32_t(polarity));
    EXPECT_EQ(record->AnalogData->CSYNCLinePolarity, std::uint32_t(1 - polarity));
  }
  // Its reset only posts 0x0080; run modes 1 and 2 lock its controls.
  Notices();
  // The list was drained just above, so only the reset's own notice can appear.
  op.OnReset();
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeReset});
  sheet->SetRunMode(2);
  for (int id : {IDC_O2851_SLAVE, IDC_O2851_DIRECTION, IDC_O2851_CSYNC, IDC_O2851_TIMEOUT}) EXPECT_FALSE(Enabled(op, id));
}

// On the 2851 and 2861, revision 2 is "A", so 27 gives "Z" and 28 has no letter left. The 2852
// counts differently: 3 and 4 are both "F", 5 is "G". Without know2861, a 2861 id is as unknown as
// id 0.
TEST(BoardTexts, RevisionsByPciId) {
  struct Row {
    std::uint32_t pciId, revision;
    bool know2861;
    const char *type, *text;
  } const rows[] = {
      {0x6A051E3D, 0, false, "VYRA PCI-2852", "A"},  {0x6A051E3D, 3, false, "VYRA PCI-2852", "F"},
      {0x6A051E3D, 4, false, "VYRA PCI-2852", "F"},  {0x6A051E3D, 5, false, "VYRA PCI-2852", "G"},
      {0x6A151E3D, 0, false, "VYRA PXI-2852", "A"},  {0x6A451E3D, 0, false, "VYRA PCI-2851", "Prototype"},
      {0x6A551E3D, 27, false, "VYRA PXI-2851", "Z"}, {0x6A451E3D, 28, false, "VYRA PCI-2851", "Unknown"},
      {0x6A651E3D, 2, true, "VYRA PCI-2861", "A"},   {0x6A951E3D, 30, true, "VYRA PXI-2861", "Unknown"},
      {0x6A651E3D, 2, false, "Unknown", "Unknown"},  {0, 0, true, "Unknown", "Unknown"},
      {0x6A151E3D, 0xBF, false, "VYRA PXI-2852", ""},  // a character of code 0x100: no text
  };
  for (const Row &r : rows) {
    const BoardTexts t = DescribeBoard(r.pciId, r.revision, r.know2861);
    // std::hex stays in force, so a failing revision 27 is printed as 1b.
    EXPECT_EQ(t.type, r.type) << std::hex << r.pciId << " " << r.revision;
    EXPECT_EQ(t.revision, r.text) << std::hex << r.pciId << " " << r.revision;
  }
}

TEST(LutPictures, EachTableIsItsCurve) {
  // Bottom-up 4-bit rows after the header and 16 colours; index 2 is red.
  auto at = [](const std::vector<std::uint8_t> &dib, int x, int y) {
    // 40 bytes of header, 16 colours of 4 bytes, then 48 bytes per row of 96 pixels. Pixel (16,
    // 16) lies in byte 104 + 768 + 8 = 880, in the high half because x is even.
    const std::uint8_t b = dib[40 + 64 + std::size_t(y) * 48 + std::size_t(x / 2)];
    return (x % 2) ? (b & 0x0F) : (b >> 4);
  };
  const auto normal = LutBitmap(0), inverse = LutBitmap(1), binary = LutBitmap(4), inverseBinary = LutBitmap(5);
  // The plot's origin is (16, 16) and y grows upwards. Steps of 9 from 0 to 63 touch both ends of
  // the curve.
  for (int x = 0; x < 64; x += 9) {
    EXPECT_EQ(at(normal, 16 + x, 16 + x), 2) << x;
    EXPECT_EQ(at(inverse, 16 + x, 16 + 63 - x), 2) << x;
  }
  EXPECT_EQ(at(binary, 16 + 32, 16 + 63), 2) << "raised inside the band";
  EXPECT_EQ(at(binary, 16 + 5, 16), 2) << "at zero outside";
  EXPECT_EQ(at(inverseBinary, 16 + 32, 16), 2);
  // The normal curve passes x = 16 at y = 16, so at y = 40 the axis isn't covered by it.
  EXPECT_EQ(at(normal, 16, 40), 1) << "the green axis";
  EXPECT_NE(LutBitmap(2), LutBitmap(3));
}

TEST_F(Boards, SpinControlAndTheDriversErrorText) {
  kxmfc::CDialog page;
  kxmfc::DialogResource d;
  d.cx = 100;
  d.cy = 40;
  d.items = {{500, kxmfc::kEditClass, "", kxplat::WS_BORDER, 10, 10, 40, 12}};
  ASSERT_TRUE(page.CreateIndirect(d, nullptr));
  CRingCtrlVal spin, orphan;
  // Creation reports failure by returning 0, not by an assertion or exception.
  EXPECT_EQ(orphan.CreateWithBuddy(nullptr, nullptr, 0, 10, 501, 170), 0) << "no parent: no control";
  ASSERT_EQ(spin.CreateWithBuddy(&page, page.GetDlgItem(500), 1, 32767, 501, 170), 1);
  SetSpinPosition(spin, 1234);
  EXPECT_EQ(Text(page, 500), "1234") << "style 170 keeps the buddy's text";
  EXPECT_EQ(SpinPosition(spin), 1234u);
  // Called on the spin, yet the buddy edit is disabled with it.
  spin.EnableWithBuddy(FALSE);
  EXPECT_FALSE(Enabled(page, 500));
  EXPECT_EQ(spin.GetBuddyWindow()->m_hWnd, Item(page, 500));

  kxplat::ClearMessageBoxes();
  EXPECT_EQ(ShowDriverError(0, vyradll::kNoSuchBoard), 0);
  // The expected text comes from the library, so its wording isn't fixed here. The check for
  // non-empty text below keeps two empty strings from passing as equal.
  char expected[vyradll::kErrorTextSize] = {};
  imgShowErrorEx(0, vyradll::kNoSuchBoard, expected);
  const auto boxes = kxplat::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, expected);
  EXPECT_FALSE(boxes[0].text.empty());
  // 0x30 is the warning icon with a lone OK button.
  EXPECT_EQ(boxes[0].type, 0x30u);
}

}  // namespace
