// The interface sheet of boards 2852 and 2851 over records read from real
// interface files: the fill, the notices (only while ready and with a
// frame), the slave-mode rows, the HueLock rules, the binary tables, run
// modes, the frame's bit sets, apply and Cancel on popup and embedded
// sheets.
#include "panelstest.h"

using namespace panelstest;

namespace {

// Exercises C2852PropSheet by comparing its controls, the interface record behind it and the
// notices its frame receives. SetUp opens a type 1 record, which tests preset through A() before
// Popup fills a sheet from it. Choose and Type then act as the user; some changes reach the record
// at once, others only on save or apply. Notices() forgets what it returns, so tests call it just
// before a step to discard earlier notices and see that step's alone.
class Sheet2852 : public PanelsTest {
 protected:
  void SetUp() override {
    PanelsTest::SetUp();
    // The file goes into the folder that the base SetUp makes, so the base has to run first.
    MakeInterface("img0", 1, 0x1A2B);
    record_ = Open("img0");
    ASSERT_NE(record_, nullptr);
    ASSERT_NE(record_->AnalogData, nullptr);
  }
  PCI_VYRA_ANALOG_DATA &A() { return *record_->AnalogData; }
  // Borrowed: the record belongs to the handle that Open keeps until the base TearDown disposes of
  // it.
  PCI_VYRA_INTERFACE *record_ = nullptr;
};

TEST_F(Sheet2852, PagesByTypeAndTheFillShowsTheRecord) {
  A().LUT = 4;
  A().BinaryThreshold = 40;
  A().BinaryThresholdHigh = 200;
  // 0x10000 + 750 is 66286; its low 16 bits give the 750 expected in the edit below.
  A().FrameTimeOut = 0x10000 + 750;  // the page shows the low 16 bits
  A().SlaveAcqMode = 2;
  A().VSYNCLinePolarity = 1;
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  ASSERT_NE(sheet->m_pOpMode2852, nullptr);
  EXPECT_EQ(sheet->m_pOpMode2851, nullptr);
  EXPECT_EQ(sheet->GetPageCount(), 3);
  EXPECT_EQ(Text(*sheet->m_pDesc, IDC_D2852_NAME), "img0");
  EXPECT_EQ(Text(*sheet->m_pDesc, IDC_D2852_SERIAL), "0x1A2B");
  EXPECT_EQ(Text(*sheet->m_pDesc, IDC_D2852_TYPE), "Unknown") << "no driver: the board is not known";
  EXPECT_EQ(Text(*sheet->m_pDesc, IDC_D2852_REVISION), "Unknown");
  const CLUT2852 &lut = *sheet->m_pLUT;
  EXPECT_EQ(Sel(lut, IDC_L2852_TABLE), 4);
  EXPECT_EQ(Text(lut, IDC_L2852_LOW), "40");
  EXPECT_EQ(Text(lut, IDC_L2852_HIGH), "200");
  EXPECT_TRUE(Enabled(lut, IDC_L2852_LOW)) << "thresholds for the binary tables";
  // The picture follows the table: these tests see 161, 162 and 164 for tables 1, 2 and 4, but 147
  // for table 0.
  EXPECT_EQ(lut.ShownBitmap(), 164u);
  const COpMode2852 &op = *sheet->m_pOpMode2852;
  EXPECT_EQ(Sel(op, IDC_O2852_SLAVE), 2);
  EXPECT_EQ(Sel(op, IDC_O2852_VSYNC), 1);
  EXPECT_EQ(Text(op, IDC_O2852_TIMEOUT), "750");
  // The fill's own changes raised nothing but the LUT page's refill notice.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeRefilled});
  EXPECT_FALSE(sheet->m_pLUT->IsModified());

  // Type 2 takes the 2851 page; any other type the 2852 page.
  for (imgItypeEnum type : {2, 4, 99}) {
    // The sheet is never created as a window here, which shows that the constructor alone picks
    // the operating-mode page from the type.
    C2852PropSheet other("x", nullptr, 0, type, nullptr, 1);
    EXPECT_EQ(other.m_pOpMode2851 != nullptr, type == 2) << type;
    EXPECT_EQ(other.m_pOpMode2852 != nullptr, type != 2) << type;
  }
}

TEST_F(Sheet2852, NoticesOnlyWhileReadyAndWithAFrame) {
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  // Drops the notice that the fill raised, so the first row sees only its own.
  Notices();
  COpMode2852 &op = *sheet->m_pOpMode2852;
  struct Row {
    int id;
    int index;  // -1: type in the time-out edit
    std::uint32_t notice;
  } const rows[] = {
      {IDC_O2852_SLAVE, 1, kNoticeApplyNow},   {IDC_O2852_PCLK_SELECT, 1, kNoticeApplyNow},
      {IDC_O2852_CSYNC_SOURCE, 2, kNoticeApplyNow}, {IDC_O2852_HUELOCK, 2, kNoticeApplyNow},
      {IDC_O2852_CSYNC, 1, kNoticeModified},   {IDC_O2852_TIMEOUT, -1, kNoticeModified},
  };
  for (const Row &row : rows) {
    // Clears the mark left by the previous row, so that IsModified below proves this row's change
    // set it.
    op.SetModified(FALSE);
    if (row.index < 0) Type(op, row.id, "1234");
    else Choose(op, row.id, row.index);
    EXPECT_EQ(Notices(), std::vector<std::uint32_t>{row.notice}) << row.id;
    EXPECT_TRUE(op.IsModified()) << row.id;
  }
  // Not ready: nothing. Without a frame, or with a destroyed one: nothing.
  op.m_bReady = 0;
  // The choice still reaches the page as a command; only the ready flag keeps it from raising a
  // notice.
  Choose(op, IDC_O2852_SLAVE, 0);
  EXPECT_TRUE(Notices().empty());
  op.m_bReady = 1;
  sheet->SetFrameHandle(0);
  Choose(op, IDC_O2852_SLAVE, 1);
  // The handle is valid when it is set and goes stale when the frame closes, which is a different
  // case from the zero handle above.
  sheet->SetFrameHandle(frame_->Window());
  frame_->Close();
  Choose(op, IDC_O2852_SLAVE, 0);
  EXPECT_TRUE(Notices().empty());
}

// The first columns are the starting state, the rest what the mode leaves behind. Mode 0 starts
// with PCLKSelect 1 and forces it to 0, mode 2 starts with 0 and forces it to 1, and mode 1 keeps
// either. In mode 1, source 4 with the clock select at 1 also turns HorzCounter from 2 to 1 and
// CSYNCSelect from 0 to 1.
TEST_F(Sheet2852, SlaveModeRowsWriteTheRecordAtOnce) {
  struct Row {
    int mode, pclkExternal, source;
    std::uint32_t horz, outputsOff, sync, csync, pclk;
    int sourceItems;
    bool sourceOn, hvOn, pclkOn, csyncOn, pclkSelectOn;
  } const rows[] = {
      {0, 1, 2, 2, 0, 0, 0, 0, 1, false, false, false, false, false},
      {1, 0, 2, 2, 0, 0, 0, 0, 5, true, false, false, false, true},
      {1, 1, 4, 1, 0, 0, 1, 1, 5, true, false, true, true, true},
      {2, 0, 4, 1, 1, 1, 0, 1, 0, false, true, true, false, false},
  };
  for (const Row &r : rows) {
    // Set before the sheet is made, so that the fill takes these values and the mode's rule starts
    // from them. The record is shared by all rows, and the mode left by one row is what the next
    // sheet opens with.
    A().CSYNCSignalSource = static_cast<std::uint32_t>(r.source);
    A().PCLKSelect = static_cast<std::uint32_t>(r.pclkExternal);
    auto sheet = Popup<C2852PropSheet>(record_, 1);
    COpMode2852 &op = *sheet->m_pOpMode2852;
    // Choose sends the selection notification even when the index is unchanged, so the rule also
    // runs for a row whose mode the sheet already shows.
    Choose(op, IDC_O2852_SLAVE, r.mode);
    SCOPED_TRACE(testing::Message() << "mode " << r.mode << " source " << r.source);
    EXPECT_EQ(A().SlaveAcqMode, std::uint32_t(r.mode));
    EXPECT_EQ(A().HorzCounter, r.horz);
    EXPECT_EQ(A().ClockOutputDisable, 1u);
    EXPECT_EQ(A().CSYNCOutputDisable, r.outputsOff);
    EXPECT_EQ(A().HSYNCOutputDisable, r.outputsOff);
    EXPECT_EQ(A().SYNCSelect, r.sync);
    EXPECT_EQ(A().CSYNCSelect, r.csync);
    EXPECT_EQ(A().PCLKSelect, r.pclk);
    EXPECT_EQ(Count(op, IDC_O2852_CSYNC_SOURCE), r.sourceItems);
    // Only mode 1 offers the five sources; the list has one entry in mode 0 and none in mode 2, so
    // a selection equal to the source means nothing there.
    if (r.mode == 1) {
      EXPECT_EQ(Sel(op, IDC_O2852_CSYNC_SOURCE), r.source);
    }
    EXPECT_EQ(Enabled(op, IDC_O2852_CSYNC_SOURCE), r.sourceOn);
    EXPECT_EQ(Enabled(op, IDC_O2852_VSYNC), r.hvOn);
    EXPECT_EQ(Enabled(op, IDC_O2852_HSYNC), r.hvOn);
    EXPECT_EQ(Enabled(op, IDC_O2852_PCLK), r.pclkOn);
    EXPECT_EQ(Enabled(op, IDC_O2852_CSYNC), r.csyncOn);
    EXPECT_EQ(Enabled(op, IDC_O2852_PCLK_SELECT), r.pclkSelectOn);
    EXPECT_EQ(Sel(op, IDC_O2852_PCLK_SELECT), int(r.pclk)) << "the shown clock follows the rule";
    EXPECT_TRUE(Enabled(op, IDC_O2852_TIMEOUT));
  }
}

TEST_F(Sheet2852, HueLockNeedsACameraOnChannelOne) {
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  // Empties the list of recorded boxes, so that the count of one belongs to this choice.
  kxplat::ClearMessageBoxes();
  Choose(*sheet->m_pOpMode2852, IDC_O2852_HUELOCK, 1);
  const auto boxes = kxplat::MessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].text, "You need to specify a camera file for channel 1 in order to usea RGB camera");
  // The mask keeps the icon bits of the message box type; 0x30 is the warning icon.
  EXPECT_EQ(boxes[0].type & 0xF0, 0x30u);
  // A refused choice is undone on both sides: the combo goes back to 0 and the record keeps its
  // mode.
  EXPECT_EQ(Sel(*sheet->m_pOpMode2852, IDC_O2852_HUELOCK), 0);
  EXPECT_EQ(A().HueLockMode, 0u);
  EXPECT_TRUE(Enabled(*sheet->m_pLUT, IDC_L2852_TABLE));

  // With a camera file on channel 1: RGB holds the LUT page on Normal.
  MakeInterface("img1", 1, 0x77, {"c0.icd", "c1.icd"});
  PCI_VYRA_INTERFACE *withCamera = Open("img1");
  // Starting from table 2 makes the move to Normal visible; from table 0 the selection check would
  // prove nothing.
  withCamera->AnalogData->LUT = 2;
  auto rgb = Popup<C2852PropSheet>(withCamera, 1);
  EXPECT_EQ(rgb->m_pLUT->ShownBitmap(), 162u);
  kxplat::ClearMessageBoxes();
  Choose(*rgb->m_pOpMode2852, IDC_O2852_HUELOCK, 1);
  EXPECT_TRUE(kxplat::MessageBoxes().empty());
  EXPECT_EQ(withCamera->AnalogData->HueLockMode, 1u);
  EXPECT_EQ(Sel(*rgb->m_pLUT, IDC_L2852_TABLE), 0);
  EXPECT_FALSE(Enabled(*rgb->m_pLUT, IDC_L2852_TABLE));
  EXPECT_FALSE(Enabled(*rgb->m_pLUT, IDC_L2852_PICTURE));
  EXPECT_EQ(rgb->m_pLUT->ShownBitmap(), 147u);
  Choose(*rgb->m_pOpMode2852, IDC_O2852_HUELOCK, 0);
  EXPECT_TRUE(Enabled(*rgb->m_pLUT, IDC_L2852_TABLE));
}

// Both ends of the range count as inside. With 40 and 200, entry 40 is 255 in table 4 and 0 in
// table 5, and entry 39 is the reverse. With 200 and 40 no entry can be inside, so table 4 is all
// 0 and table 5 all 255. With 128 and 128 just one entry is inside.
TEST_F(Sheet2852, BinaryTablesFromTheThresholds) {
  struct Row {
    std::uint32_t low, high;
  } const rows[] = {{40, 200}, {200, 40}, {0, 255}, {128, 128}};
  for (const Row &r : rows) {
    A().LUT = 4;
    A().BinaryThreshold = r.low;
    A().BinaryThresholdHigh = r.high;
    auto sheet = Popup<C2852PropSheet>(record_, 1);
    // 7 is neither 0 nor 255, so an entry of table 4 that the save failed to write would be
    // caught.
    std::memset(A().LookupTable[4], 7, 256);
    sheet->SaveSheet(record_);
    for (std::uint32_t i = 0; i < 256; ++i) {
      const bool inside = r.low <= i && i <= r.high;
      ASSERT_EQ(A().LookupTable[4][i], inside ? 255 : 0) << r.low << ".." << r.high << " at " << i;
      ASSERT_EQ(A().LookupTable[5][i], inside ? 0 : 255) << r.low << ".." << r.high << " at " << i;
    }
  }
  // The threshold edits write at once and send 0x0112, without marking the
  // page modified.
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  // Clears the refill notices of the loop's sheets as well as this one's.
  Notices();
  Type(*sheet->m_pLUT, IDC_L2852_LOW, "33");
  EXPECT_EQ(A().BinaryThreshold, 33u);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable});
  EXPECT_FALSE(sheet->m_pLUT->IsModified());
  // A table choice sends 0x0112, marks the page and changes the picture; the
  // record takes it on save.
  A().LUT = 0;
  Choose(*sheet->m_pLUT, IDC_L2852_TABLE, 1);
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeApplyTable});
  EXPECT_TRUE(sheet->m_pLUT->IsModified());
  EXPECT_EQ(sheet->m_pLUT->ShownBitmap(), 161u);
  EXPECT_FALSE(Enabled(*sheet->m_pLUT, IDC_L2852_LOW));
  // The 0 was put into the record after the fill, so finding it here shows that the choice stayed
  // on the page.
  EXPECT_EQ(A().LUT, 0u);
  sheet->SaveSheet(record_);
  EXPECT_EQ(A().LUT, 1u);
}

TEST_F(Sheet2852, RunModesAndTheFramesBitSets) {
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  COpMode2852 &op = *sheet->m_pOpMode2852;
  const int combos[] = {IDC_O2852_HUELOCK, IDC_O2852_SLAVE, IDC_O2852_CSYNC_SOURCE, IDC_O2852_CSYNC,
                        IDC_O2852_HSYNC,   IDC_O2852_VSYNC, IDC_O2852_PCLK,         IDC_O2852_PCLK_SELECT};
  for (std::uint32_t mode : {1u, 2u}) {
    // The mode travels in lparam, and either nonzero mode locks all the controls of the page, the
    // time-out included.
    frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode, static_cast<std::int32_t>(mode));
    for (int id : combos) EXPECT_FALSE(Enabled(op, id)) << mode << " " << id;
    EXPECT_FALSE(Enabled(op, IDC_O2852_TIMEOUT));
  }
  frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode, 0);
  EXPECT_TRUE(Enabled(op, IDC_O2852_SLAVE));
  EXPECT_TRUE(Enabled(op, IDC_O2852_TIMEOUT));
  // Leaving the run mode does not simply enable everything: the record is in slave mode 0, where
  // this combo stays off.
  EXPECT_FALSE(Enabled(op, IDC_O2852_VSYNC)) << "the slave-mode rules ran again (Standard)";

  // 0x0B: run mode, then save into the record in lparam, then refill from
  // it. The run mode is lparam too (a pointer, so no acquisition).
  MakeInterface("img5", 1, 0x55);
  PCI_VYRA_INTERFACE *other = Open("img5");
  // The other record starts at 0, so the 2 found after the save can only have come from the page.
  other->AnalogData->SlaveAcqMode = 0;
  Choose(op, IDC_O2852_SLAVE, 2);
  Choose(*sheet->m_pLUT, IDC_L2852_TABLE, 3);
  // Saving has to come before refilling: the other way round, the page would first take the other
  // record's values and the choices 2 and 3 would be lost. The pointer is passed as a 32-bit
  // lparam, so it must fit in 32 bits.
  EXPECT_EQ(frame_->SendBits(sheet->m_hWnd, kFrameSetRunMode | kFrameSaveInterface | kFrameInitInterface,
                             static_cast<std::int32_t>(reinterpret_cast<std::uintptr_t>(other))),
            0);
  EXPECT_EQ(other->AnalogData->SlaveAcqMode, 2u) << "saved from the page";
  EXPECT_EQ(other->AnalogData->LUT, 3u);
  EXPECT_EQ(op.m_pRecord, other) << "refilled from the same record";
  EXPECT_EQ(Text(*sheet->m_pDesc, IDC_D2852_NAME), "img5");
  // The pointer is neither 1 nor 2, so taking it as the run mode leaves the controls enabled.
  EXPECT_TRUE(Enabled(op, IDC_O2852_SLAVE));
  // Bits a 2852 sheet lacks do nothing.
  EXPECT_EQ(frame_->SendBits(sheet->m_hWnd, kFrameSaveCamera | kFrameInitCamera, 0), 0);
}

TEST_F(Sheet2852, ApplyAndCancelOnPopupAndEmbeddedSheets) {
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  Notices();
  // Unlike the slave mode, this choice waits on the page until it is applied, which the Cancel
  // below relies on.
  Choose(*sheet->m_pOpMode2852, IDC_O2852_VSYNC, 1);
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_APPLYNOW));
  EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeModified, kNoticeApplied}));
  EXPECT_EQ(A().VSYNCLinePolarity, 1u);
  EXPECT_FALSE(sheet->m_pOpMode2852->IsModified());

  // Cancel: every page resets; the popup sheet refills without the extra
  // notice.
  Choose(*sheet->m_pOpMode2852, IDC_O2852_VSYNC, 0);
  Notices();
  EXPECT_TRUE(sheet->PressButton(kxmfc::PSBTN_CANCEL));
  // One reset for each of the three pages, with a single refill among them. The embedded sheet
  // below also resets three times but reports three refills.
  EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeReset, kNoticeRefilled, kNoticeReset, kNoticeReset}));
  EXPECT_EQ(Sel(*sheet->m_pOpMode2852, IDC_O2852_VSYNC), 1) << "refilled from the record";
  EXPECT_FALSE(sheet->HasCurrentPage());

  // Embedded in a view: no buttons; Cancel refills and posts 0x0211 again.
  kxmfc::CDialog view;
  kxmfc::DialogResource d;
  d.cx = 400;
  d.cy = 300;
  ASSERT_TRUE(view.CreateIndirect(d, nullptr));
  C2852PropSheet embedded("Embedded", &view, 0, 1, record_, 0);
  ASSERT_TRUE(embedded.Create(&view, kxplat::WS_CHILD | kxplat::WS_VISIBLE, 0));
  embedded.SetFrameHandle(frame_->Window());
  embedded.SetNodeId(kNode);
  EXPECT_EQ(kxplat::GetDlgItem(embedded.m_hWnd, kxplat::IDOK), 0u) << "an embedded sheet has no OK";
  EXPECT_EQ(embedded.m_pOpMode2852->m_pRecord, record_) << "a record given to the constructor fills the sheet";
  Notices();
  embedded.PressButton(kxmfc::PSBTN_CANCEL);
  EXPECT_EQ(Notices(), (std::vector<std::uint32_t>{kNoticeReset, kNoticeRefilled, kNoticeRefilled, kNoticeReset,
                                                   kNoticeRefilled, kNoticeReset}));
  const auto records = frame_->Records();
  for (const NoticeRecord &r : records) EXPECT_EQ(r.lparam, std::int32_t(kNode));
}

TEST_F(Sheet2852, ClosingPostsThePositionAndTheDestructorDropsThePages) {
  auto sheet = Popup<C2852PropSheet>(record_, 1);
  // SWP_NOSIZE makes the two zero sizes ignored, so the sheet only moves.
  sheet->SetWindowPos(nullptr, 120, 45, 0, 0, kxplat::SWP_NOSIZE | kxplat::SWP_NOZORDER);
  Notices();
  // Counted while the sheet is still alive, since only the drop after its destruction is tested,
  // not an exact number.
  const int live = kxmfc::CBitmap::LiveObjects();
  sheet.reset();
  // Waits for the frame to take what was posted before its records are read. Records are used here
  // because Notices returns only the codes, without the lparam.
  frame_->Sync();
  const auto records = frame_->Records();
  ASSERT_EQ(records.size(), 1u);
  // The position is packed with the left edge in the high 16 bits and the top in the low 16: 120
  // and 45 give 7864365.
  EXPECT_EQ(records[0], (NoticeRecord{kNoticeDestroyed, (120 << 16) | 45, false}));
  EXPECT_LT(kxmfc::CBitmap::LiveObjects(), live) << "the LUT page's bitmap went with it";
}

}  // namespace
