// Family A acquisition end to end: a simulated process locks its buffers,
// builds a buffer list, sets up (function 7) and starts (function 8) an
// acquisition on a simulated 2852 or 2851; the board's video source streams
// its test pattern through DMA channel 1 along the driver's descriptor
// chain, and the interrupt routine counts the frames. The tests read the
// chain back through physical memory and every buffer row back from the
// process.
#include <algorithm>
#include <functional>
#include <map>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::RegisterWrite;
using vyraboard::TestPatternByte;

constexpr ULONG kTag = 7;

RegisterWrite Zaro(ULONG offset, ULONG value) { return {0, offset, 4, value}; }
RegisterWrite Logic(ULONG offset, ULONG value) { return {0, 0x2000 + offset, 1, value}; }

struct Camera {
  ULONG type = 0;
  ULONG mode = 0;  // 1: field mode
  ULONG winXoff = 10;
  ULONG winYoff = 20;
  ULONG fieldGateStart = 10;
  ULONG fieldGateStop = 20;
};

// What one acquisition is made of.
struct Plan {
  ULONG lines = 8;        // function 7's lines per buffer
  ULONG width = 100;      // pixels of a line (function 8) and bytes before scaling (function 7)
  ULONG rowBytes = 128;   // before scaling
  ULONG xOffset = 0;
  ULONG yOffset = 0;
  ULONG hScale = 0;
  ULONG vScale = 0;
  ULONG bottomUp = 0;
  ULONG fieldOrder = 0;
  ULONG fieldSelect = 0;
  ULONG chainMode = 2;
  ULONG waitForLock = 0;
  ULONG pclkSelect = 0;
  ULONG rotate = 0;
  ULONG channel = 0;
  ULONG skip = 0;          // of function 8
  ULONG startOffset = 0;   // the first buffer starts this far into its page
  ULONG triggered = 0;     // function 8 arms the start
  ULONG triggerBytes[10] = {};
  Camera camera;
  std::vector<ULONG> commands = {kListNext, kListNext, kListStop};
};

class AcquisitionTest : public DriverTest {
 protected:
  static constexpr size_t k2852 = 0;
  static constexpr size_t k2851 = 1;

  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }

  void PlugBoards(const BoardConfig &a = BoardFor(0x2852, 2), const BoardConfig &b = BoardFor(0x2851, 3)) {
    Plug(a);
    Plug(b);
    process_ = &Client(&handle_);
  }

  static ULONG Physical(ULONG address) {
    const void *p = reinterpret_cast<const void *>(static_cast<ULONG_PTR>(address));
    return (kxkernel::FrameOfPage(PAGE_ALIGN(p)) << PAGE_SHIFT) + BYTE_OFFSET(p);
  }
  static std::vector<ULONG> ReadPhysical(ULONG address, ULONG words) {
    std::vector<ULONG> w(words);
    EXPECT_TRUE(kxkernel::PhysicalRead(address, w.data(), words * 4));
    return w;
  }

  ULONG BufferBytes(const Plan &plan) const {
    const ULONG s = plan.hScale == 2 ? 1 : plan.hScale == 4 ? 2 : plan.hScale == 8 ? 3 : 0;
    return ((plan.rowBytes >> s) & 0xFFFC) * (plan.lines + plan.yOffset) + 64;
  }

  // Locks the plan's buffers and writes the list, camera record and
  // settings block into the process.
  void Prepare(const Plan &plan) {
    Process &p = *process_;
    const ULONG bytes = BufferBytes(plan);
    buffers_.clear();
    for (size_t i = 0; i < plan.commands.size(); ++i) {
      const ULONG base = p.Allocate(bytes + 2 * PAGE_SIZE);
      const ULONG address = base + (i == 0 ? plan.startOffset : 0);
      buffers_.push_back(address);
      const Reply r = Function(p, handle_, kVyraLockBuffer, Words({kVyraNoBoard, 0, address, kTag, 0, bytes}));
      ASSERT_EQ(r.Word(1), 0u);
    }
    entries_.assign(plan.commands.size(), VYRA_BUFFER_ENTRY{});
    for (size_t i = 0; i < plan.commands.size(); ++i) {
      entries_[i].command = plan.commands[i];
      entries_[i].bufferAddress = buffers_[i];
      entries_[i].videoInput = 0xFFFFFFFF;
      entries_[i].available = 1;
    }
    WriteList();
    std::vector<UCHAR> camera(kAnalogCameraBytes, 0);
    auto put = [](std::vector<UCHAR> &r, ULONG at, ULONG v) { std::memcpy(r.data() + at, &v, 4); };
    put(camera, kCamType, plan.camera.type);
    put(camera, kCamMode, plan.camera.mode);
    put(camera, kCamWinXoff, plan.camera.winXoff);
    put(camera, kCamWinYoff, plan.camera.winYoff);
    put(camera, kCamFieldGateStart, plan.camera.fieldGateStart);
    put(camera, kCamFieldGateStop, plan.camera.fieldGateStop);
    put(camera, kCamSyncChip + 4 * 4, 600);  // LinePixels
    camera_ = p.Allocate(kAnalogCameraBytes);
    p.Write(camera_, camera.data(), kAnalogCameraBytes);
    std::vector<UCHAR> data(kAnalogDataBytes, 0);
    put(data, kDataPclkSelect, plan.pclkSelect);
    for (ULONG i = 0; i < 256; ++i) data[kDataLutTables + i] = static_cast<UCHAR>(255 - i);
    data_ = p.Allocate(kAnalogDataBytes);
    p.Write(data_, data.data(), kAnalogDataBytes);
  }

  void WriteList() {
    VYRA_BUFFER_LIST_HEADER h{};
    h.tag = kTag;
    h.entryCount = static_cast<ULONG>(entries_.size());
    const ULONG bytes = sizeof h + h.entryCount * sizeof(VYRA_BUFFER_ENTRY);
    if (!list_ || bytes > listBytes_) {
      list_ = process_->Allocate(bytes);
      listBytes_ = bytes;
    }
    process_->Write(list_, &h, sizeof h);
    if (h.entryCount) process_->Write(list_ + sizeof h, entries_.data(), h.entryCount * sizeof(VYRA_BUFFER_ENTRY));
  }
  void ReadList() {
    if (!entries_.empty())
      process_->Read(list_ + sizeof(VYRA_BUFFER_LIST_HEADER), entries_.data(),
                     static_cast<ULONG>(entries_.size() * sizeof(VYRA_BUFFER_ENTRY)));
  }

  Reply SetUpAcquisition(size_t board, const Plan &plan) {
    VYRA_FAMILY_A_SETUP r{};
    r.board = static_cast<ULONG>(board);
    r.bufferList = list_;
    r.channel = plan.channel;
    r.bottomUp = plan.bottomUp;
    r.waitForLock = plan.waitForLock;
    r.camera = camera_;
    r.analogData = data_;
    r.lines = plan.lines;
    r.lineBytes = plan.width;
    r.rowBytes = plan.rowBytes;
    r.xOffset = plan.xOffset;
    r.yOffset = plan.yOffset;
    r.hScale = plan.hScale;
    r.vScale = plan.vScale;
    r.fieldOrder = plan.fieldOrder;
    r.chainMode = plan.chainMode;
    std::vector<UCHAR> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    const Reply reply = Function(*process_, handle_, kVyraSetupFamilyA, bytes);
    ReadList();
    return reply;
  }

  LONG Start(size_t board, const Plan &plan, ULONG firstDescriptor) {
    VYRA_FAMILY_A_START r{};
    r.board = static_cast<ULONG>(board);
    r.firstDescriptor = firstDescriptor;
    r.bufferList = list_;
    r.fieldSelect = plan.fieldSelect;
    r.skipCount = plan.skip;
    r.camera = camera_;
    r.analogData = data_;
    r.width = plan.width;
    r.height = plan.lines;
    r.hScale = plan.hScale;
    r.vScale = plan.vScale;
    r.setWindow = 1;
    r.rotateChannels = plan.rotate;
    r.fieldMode = 0;
    r.triggered = plan.triggered;
    for (int i = 0; i < 10; ++i) r.triggerBytes[i] = plan.triggerBytes[i];
    std::vector<UCHAR> bytes(sizeof r);
    std::memcpy(bytes.data(), &r, sizeof r);
    return static_cast<LONG>(Function(*process_, handle_, kVyraStartFamilyA, bytes).Word(0));
  }

  ULONG Attribute(size_t board, ULONG subCode, ULONG a = 0) {
    return Function(*process_, handle_, kVyraAttribute, Words({static_cast<ULONG>(board), subCode, 0, 0, a})).Word(0);
  }

  // Sets up and starts; the set-up's output.
  Reply Run(size_t board, const Plan &plan) {
    Prepare(plan);
    const Reply r = SetUpAcquisition(board, plan);
    EXPECT_EQ(r.Word(0), 0u);
    EXPECT_EQ(Start(board, plan, entries_[0].chainStartPhys), 0);
    return r;
  }

  // Checks that each buffer row holds the line of the video frame that the
  // rule names (rowOf(stream line) gives the row, or -1: the line lands
  // nowhere; lines that share a row leave the last of them there).
  void ExpectRows(ULONG buffer, ULONG frame, const Plan &plan, ULONG streamLines,
                  const std::function<LONG(ULONG)> &rowOf) {
    const ULONG s = plan.hScale == 2 ? 1 : plan.hScale == 4 ? 2 : plan.hScale == 8 ? 3 : 0;
    const ULONG lineBytes = (plan.width >> s) & 0xFFFC, rowBytes = (plan.rowBytes >> s) & 0xFFFC;
    std::vector<UCHAR> got(BufferBytes(plan));
    ASSERT_TRUE(process_->Read(buffers_[buffer], got.data(), static_cast<ULONG>(got.size())));
    std::map<LONG, ULONG> lineOfRow;
    for (ULONG k = 0; k < streamLines; ++k)
      if (rowOf(k) >= 0) lineOfRow[rowOf(k)] = k;
    ASSERT_FALSE(lineOfRow.empty());
    for (const auto &[row, line] : lineOfRow)
      for (ULONG x = 0; x < lineBytes; ++x) {
        const size_t at = (plan.yOffset + row) * rowBytes + plan.xOffset + x;
        ASSERT_EQ(got[at], TestPatternByte(frame, line, x))
            << "buffer " << buffer << " row " << row << " byte " << x << " (stream line " << line << ")";
      }
  }

  const VYRA_BOARD &Record(size_t board) { return VyraData.boards[board]; }

  Process *process_ = nullptr;
  ULONG handle_ = 0;
  std::vector<ULONG> buffers_;
  std::vector<VYRA_BUFFER_ENTRY> entries_;
  ULONG list_ = 0, listBytes_ = 0, camera_ = 0, data_ = 0;
};

TEST_F(AcquisitionTest, ThreeFramesLandInThreeBuffersAndTheAcquisitionEndsAtTheStopEntry) {
  PlugBoards();
  Plan plan;
  plan.startOffset = PAGE_SIZE - 40;  // the first line crosses a page boundary 40 bytes in
  const Reply setup = Run(k2852, plan);
  EXPECT_EQ(setup.Word(kOutEndKind), 2u);
  EXPECT_EQ(setup.Word(kOutFrames), 3u);
  EXPECT_EQ(setup.Word(kOutBuffers), 3u);
  // A 100-byte line 40 bytes before a page boundary: two descriptors.
  const std::vector<ULONG> first = ReadPhysical(entries_[0].chainStartPhys, 6);
  EXPECT_EQ(first[0], 40u);
  EXPECT_EQ(first[1], Physical(buffers_[0]));
  EXPECT_EQ(first[3], 60u);
  EXPECT_EQ(first[4], Physical(buffers_[0] + 40));
  EXPECT_EQ(Record(k2852).lastFrame, -1);

  const uint64_t frame0 = Board(k2852).VideoFrames();
  for (int f = 0; f < 3; ++f) Board(k2852).RunFrames(1);
  EXPECT_EQ(Record(k2852).lastFrame, 2);
  EXPECT_EQ(Attribute(k2852, kAttrRunning), 0u);
  EXPECT_EQ(Attribute(k2852, kAttrDone), 1u);
  EXPECT_EQ(Attribute(k2852, kAttrFrameLatch), 1u);
  EXPECT_EQ(Attribute(k2852, kAttrFrameLatch, 1), 0u);
  EXPECT_EQ(Attribute(k2852, kAttrFrameLatch), 0u);
  EXPECT_EQ(Attribute(k2852, kAttrFrameSeen), 1u);
  for (ULONG b = 0; b < 3; ++b)
    ExpectRows(b, static_cast<ULONG>(frame0 + b), plan, plan.lines, [](ULONG k) { return static_cast<LONG>(k); });
  // Frames after the end go nowhere and raise nothing.
  const uint64_t placed = Board(k2852).BytesPlaced();
  Board(k2852).RunFrames(2);
  EXPECT_EQ(Board(k2852).BytesPlaced(), placed);
  EXPECT_EQ(Record(k2852).lastFrame, 2);
  EXPECT_FALSE(Board(k2852).InterruptAsserted());
  EXPECT_EQ(Record(k2852).pollBounds, 0u);
  // Sub-code 26 clears the state for the next set-up.
  EXPECT_EQ(Attribute(k2852, kAttrClearState), 0u);
  EXPECT_EQ(Record(k2852).lastFrame, -1);
  EXPECT_EQ(Record(k2852).acqDone, 0u);
}

// Where each line of the board's stream lands, for the placements the
// chain builder knows: rows top-down and bottom-up, interleaved fields in
// either order, scaling.
struct Placement {
  const char *name;
  size_t board;
  std::function<void(Plan &)> change;
  ULONG streamLines;
  std::function<LONG(ULONG)> rowOf;
};

TEST_F(AcquisitionTest, EveryLineLandsInItsRow) {
  PlugBoards();
  const Placement cases[] = {
      {"2852 progressive top-down", k2852, [](Plan &) {}, 8, [](ULONG k) { return LONG(k); }},
      {"2852 progressive bottom-up", k2852, [](Plan &p) { p.bottomUp = 1; }, 8, [](ULONG k) { return LONG(7 - k); }},
      {"2851 progressive with offsets", k2851,
       [](Plan &p) {
         p.xOffset = 12;
         p.yOffset = 3;
       },
       8, [](ULONG k) { return LONG(k); }},
      {"2851 fields, even rows first", k2851,
       [](Plan &p) {
         p.camera.mode = 1;
         p.fieldOrder = 1;
       },
       8, [](ULONG k) { return LONG(k < 4 ? 2 * k : 2 * (k - 4) + 1); }},
      {"2851 fields, odd rows first", k2851, [](Plan &p) { p.camera.mode = 1; }, 8,
       [](ULONG k) { return LONG(k < 4 ? 2 * k + 1 : 2 * (k - 4)); }},
      {"2851 fields bottom-up", k2851,
       [](Plan &p) {
         p.camera.mode = 1;
         p.fieldOrder = 1;
         p.bottomUp = 1;
       },
       8, [](ULONG k) { return LONG(k < 4 ? 7 - 2 * k : 6 - 2 * (k - 4)); }},
      // The 2852 takes the field order from its field gate: with the gate's
      // start before its stop, order 0 puts the odd rows first.
      {"2852 fields by the field gate", k2852, [](Plan &p) { p.camera.mode = 1; }, 8,
       [](ULONG k) { return LONG(k < 4 ? 2 * k + 1 : 2 * (k - 4)); }},
      {"2852 fields, gate reversed", k2852,
       [](Plan &p) {
         p.camera.mode = 1;
         p.camera.fieldGateStart = 30;
       },
       8, [](ULONG k) { return LONG(k < 4 ? 2 * k : 2 * (k - 4) + 1); }},
      // Field mode scaled by 2: one field of half the lines.
      {"2851 one field", k2851,
       [](Plan &p) {
         p.camera.mode = 1;
         p.vScale = 2;
       },
       4, [](ULONG k) { return LONG(k); }},
      // Halved lines: 200 pixels scaled by 2 into 100 bytes of 128-byte rows.
      {"2852 horizontal scaling", k2852,
       [](Plan &p) {
         p.width = 200;
         p.rowBytes = 256;
         p.hScale = 2;
       },
       8, [](ULONG k) { return LONG(k); }},
      // Progressive lines scaled by 2 share rows in pairs; the second stays.
      {"2852 vertical scaling", k2852, [](Plan &p) { p.vScale = 2; }, 8, [](ULONG k) { return LONG(k >> 1); }},
  };
  for (const Placement &c : cases) {
    SCOPED_TRACE(c.name);
    Plan plan;
    plan.commands = {kListStop};
    c.change(plan);
    Run(c.board, plan);
    const ULONG frame = static_cast<ULONG>(Board(c.board).VideoFrames());
    Board(c.board).RunFrames(1);
    EXPECT_EQ(Record(c.board).lastFrame, 0);
    EXPECT_EQ(Record(c.board).acqRunning, 0u);
    ExpectRows(0, frame, plan, c.streamLines, c.rowOf);
    for (ULONG b : buffers_) Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, b, kTag}));
  }
}

TEST_F(AcquisitionTest, APageOfTheChainHolds341DescriptorsAndBufferEndsCarryTheirRegisterLists) {
  PlugBoards();
  Plan plan;
  plan.lines = 400;
  plan.width = 4;
  plan.rowBytes = 4;
  plan.commands = {kListStop};
  plan.chainMode = 0;
  plan.skip = 0;
  Prepare(plan);
  entries_[0].skipCount = 5;
  WriteList();
  const Reply r = SetUpAcquisition(k2851, plan);
  ASSERT_EQ(r.Word(0), 0u);
  // One stop entry in chain mode 0: its lines, a buffer mark, no end block.
  EXPECT_EQ(r.Word(kOutEndKind), 2u);
  EXPECT_EQ(r.Word(kOutFirstSkip), 5u);
  EXPECT_EQ(r.Word(kOutFrames), 6u);
  EXPECT_EQ(r.Word(kOutBuffers), 1u);
  EXPECT_EQ(entries_[0].endBlockPhys, 0u);
  ULONG at = entries_[0].chainStartPhys;
  for (ULONG i = 0; i < 400; ++i) {
    const std::vector<ULONG> d = ReadPhysical(at, 3);
    ASSERT_EQ(d[0], 4u) << i;
    ASSERT_EQ(d[1], Physical(buffers_[0] + 4 * i)) << i;
    // The 342nd descriptor starts the next page.
    if (i == 340) {
      EXPECT_EQ(d[2] & (PAGE_SIZE - 1), 0u);
    } else if (i < 340) {
      EXPECT_EQ(d[2], at + 12);
    }
    at = d[2];
  }
  const std::vector<ULONG> mark = ReadPhysical(at, 3);
  EXPECT_EQ(mark[0], 0xFFFFFFFFu);
  EXPECT_EQ(mark[1] & 3, 3u);
  EXPECT_EQ(ReadPhysical(mark[1] & ~3u, 3), (std::vector<ULONG>{0x01000680, 0, 0xFFFFFFFF}));
  EXPECT_EQ(ReadPhysical(mark[2], 3), (std::vector<ULONG>{0, 0, 0}));
  EXPECT_EQ(mark[2], entries_[0].afterEndPhys);
}

TEST_F(AcquisitionTest, TheEndBlockOfA2851BufferSetsUpTheNextOne) {
  PlugBoards();
  Plan plan;
  plan.commands = {kListNext, kListNext, kListLoop};
  Prepare(plan);
  entries_[0].endFlags = 1;
  entries_[0].groupAEnable = 1;
  entries_[0].groupAUse[0] = 1;
  entries_[0].groupAValue[0] = 0x33;
  entries_[0].regC8Value = 0x55;
  entries_[1].endFlags = 1;
  entries_[1].skipCount = 4;
  WriteList();
  const Reply r = SetUpAcquisition(k2851, plan);
  ASSERT_EQ(r.Word(0), 0u);
  EXPECT_EQ(r.Word(kOutEndKind), 1u);
  const std::vector<ULONG> end = ReadPhysical(entries_[0].endBlockPhys, 3);
  EXPECT_EQ(end[0], 0xFFFFFFFFu);  // the hold word as it runs
  EXPECT_EQ(entries_[0].holdWordValue, 0xFFFFFFFFu);
  EXPECT_EQ(entries_[0].holdWordAddress, 0u);  // no kernel address leaves the driver
  const ULONG R = 0x01010101;
  EXPECT_EQ(ReadPhysical(end[1] & ~3u, 12),
            (std::vector<ULONG>{0x05000014, 0, 0x05000028, 4 * R, 0x0500002C, 0, 0x050000C8, 0x55 * R, 0x05000100,
                                0x33 * R, 0x05000004, 0x10 * R}));
  EXPECT_EQ(ReadPhysical((end[1] & ~3u) + 48, 1)[0], 0xFFFFFFFFu);
  // A next entry's end block leads to the next buffer; the loop entry's,
  // the third, closes the ring back to the first.
  EXPECT_EQ(end[2], entries_[1].chainStartPhys);
  EXPECT_EQ(ReadPhysical(entries_[2].endBlockPhys, 3)[2], entries_[0].chainStartPhys);
}

// Function 7 sets the channels' bits in ZARO 0x470 over what the board's
// start left there, and on the 2851 applies the first buffer's trigger-line
// bytes with their static and level bits alone (0x80: left as it is).
TEST_F(AcquisitionTest, FunctionSevenKeepsZaro0x470AndMasksThe2851sGroupBytes) {
  PlugBoards();
  Plan plan;
  for (size_t board : {k2852, k2851}) {
    SCOPED_TRACE(board);
    Prepare(plan);
    entries_[0].groupAEnable = 1;
    const ULONG groupA[4] = {0x33, 0x80, 0xFE, 0x01};
    const ULONG groupB[4] = {0x80, 0x42, 0xC3, 0x80};
    std::copy(groupA, groupA + 4, entries_[0].groupAValue);
    entries_[0].groupBEnable = 1;
    std::copy(groupB, groupB + 4, entries_[0].groupBValue);
    WriteList();
    Board(board).MmioWrite(0, 0x470, 4, 0x5A5A5A5A);
    Board(board).ClearTrace();
    ASSERT_EQ(SetUpAcquisition(board, plan).Word(0), 0u);
    EXPECT_EQ(Board(board).ZaroRegister(0x470), 0x5A5A5B7Bu);
    if (board != k2851) continue;  // the 2852 has its look-up-table port there
    std::vector<RegisterWrite> drives;
    for (const RegisterWrite &w : Board(board).Trace())
      if (w.offset >= 0x2100 && w.offset <= 0x212C) drives.push_back(w);
    EXPECT_EQ(drives, (std::vector<RegisterWrite>{Logic(0x100, 0x01), Logic(0x124, 0x00), Logic(0x108, 0x80),
                                                  Logic(0x128, 0x81), Logic(0x10C, 0x01)}));
  }
}

// A set-up writes its look-up table into the bank the input select names
// only when that bank may hold another: not again for the same table, again
// for another table, another bank, or after a write that can reach the port
// otherwise. A set-up of the same size keeps its chain's block, and the
// acquisition runs on it.
TEST_F(AcquisitionTest, ARepeatedSetUpWritesItsTableOnceAndKeepsItsChainBlock) {
  PlugBoards();
  const struct {
    size_t board;
    ULONG port;
  } boards[] = {{k2852, boardmap::kLutPort2852}, {k2851, boardmap::kLutPort2851}};
  for (const auto &b : boards) {
    SCOPED_TRACE(b.board);
    Plan plan;
    Prepare(plan);
    vyraboard::VyraBoard &board = Board(b.board);
    auto setUp = [&] {
      board.ClearTrace();
      EXPECT_EQ(SetUpAcquisition(b.board, plan).Word(0), 0u);
      ULONG writes = 0;
      for (const RegisterWrite &w : board.Trace()) writes += w.offset == b.port + lutport::kTableData;
      return writes;
    };
    auto setTable = [&](UCHAR first) {
      std::vector<UCHAR> table(256);
      for (ULONG i = 0; i < 256; ++i) table[i] = static_cast<UCHAR>(first - i);
      process_->Write(data_ + kDataLutTables, table.data(), 256);
    };
    auto selectBank = [&](ULONG bank) {
      board.MmioWrite(0, b.port + lutport::kIndex, 1, lutport::kInputSelect);
      board.MmioWrite(0, b.port + lutport::kRegisterData, 1, bank << lutport::kBankShift);
    };
    // The set-up selects the channel's bank (0) after writing the table.
    const struct {
      const char *what;
      std::function<void()> before;
      ULONG writes;
      UCHAR first;  // the bank's entry 0 after the set-up
    } steps[] = {
        {"the first, into bank 3", [&] { selectBank(3); }, 256, 255},
        {"the channel's bank", [] {}, 256, 255},
        {"the same table", [] {}, 0, 255},
        {"another table", [&] { setTable(200); }, 256, 200},
        {"another bank", [&] { selectBank(2); }, 256, 200},
        {"that bank again", [&] { selectBank(2); }, 0, 200},
        {"after the settings' table (sub-code 8)", [&] { EXPECT_EQ(Attribute(b.board, 8, data_), 0u); }, 256, 200},
        {"after a register write (function 17)",
         [&] {
           VYRA_REGISTER_ACCESS r{};
           r.board = static_cast<ULONG>(b.board);
           r.space = kSpaceLutIndexed;
           r.offset = lutport::kWhiteReference;
           r.width = 1;
           r.value8 = 0x40;
           std::vector<UCHAR> bytes(sizeof r);
           std::memcpy(bytes.data(), &r, sizeof r);
           Function(*process_, handle_, kVyraRegisterWrite, bytes);
         },
         256, 200},
    };
    ULONG chain = 0;
    LONG blocks = 0;
    for (const auto &step : steps) {
      SCOPED_TRACE(step.what);
      step.before();
      const int bank = board.LutRegister(lutport::kInputSelect) >> lutport::kBankShift;
      EXPECT_EQ(setUp(), step.writes);
      EXPECT_EQ(board.LutEntry(bank, 0), step.first);
      EXPECT_EQ(board.LutEntry(bank, 255), static_cast<UCHAR>(step.first - 255));
      if (!chain) {
        chain = entries_[0].chainStartPhys;
        blocks = kxkernel::NonCachedBlocks();
      }
      EXPECT_EQ(entries_[0].chainStartPhys, chain);
      EXPECT_EQ(kxkernel::NonCachedBlocks(), blocks);
    }
    ASSERT_EQ(Start(b.board, plan, entries_[0].chainStartPhys), 0);
    const uint64_t frame0 = board.VideoFrames();
    board.RunFrames(3);
    for (ULONG i = 0; i < 3; ++i)
      ExpectRows(i, static_cast<ULONG>(frame0 + i), plan, plan.lines, [](ULONG k) { return static_cast<LONG>(k); });
  }
}

TEST_F(AcquisitionTest, ARingOfBuffersLosesNoFrameAtAThousandFramesASecond) {
  PlugBoards();
  for (ULONG perInterrupt : {1u, 3u, 8u}) {
    SCOPED_TRACE(perInterrupt);
    Plan plan;
    plan.chainMode = 1;
    plan.commands = {kListNext, kListNext, kListLoop};
    Run(k2852, plan);
    const ULONG first = static_cast<ULONG>(Board(k2852).VideoFrames());
    const ULONG line = Record(k2852).interruptVector - kxkernel::LineVector(0);
    const ULONG deliveries = kxkernel::DeliveriesOn(line), unclaimed = kxkernel::UnclaimedDeliveriesOn(line);
    for (ULONG done = 0; done < 1000; done += perInterrupt) {
      kxplat::AdvanceFakeClock(1000 * perInterrupt);
      Board(k2852).RunFrames(perInterrupt);
      ASSERT_EQ(Record(k2852).lastFrame, static_cast<LONG>(done + perInterrupt - 1));
    }
    EXPECT_EQ(Record(k2852).acqRunning, 1u);
    EXPECT_EQ(Record(k2852).pollBounds, 0u);
    // One interrupt per batch of frames, each one claimed.
    EXPECT_EQ(kxkernel::DeliveriesOn(line) - deliveries, (1000u + perInterrupt - 1) / perInterrupt);
    EXPECT_EQ(kxkernel::UnclaimedDeliveriesOn(line), unclaimed);
    // The last three frames are in the three buffers of the ring.
    const ULONG last = Record(k2852).lastFrame;
    for (ULONG f = last - 2; f <= last; ++f)
      ExpectRows(f % 3, first + f, plan, plan.lines, [](ULONG k) { return LONG(k); });
    EXPECT_EQ(Attribute(k2852, kAttrStop), 0u);
    EXPECT_EQ(Attribute(k2852, kAttrRunning), 0u);
    EXPECT_FALSE(Board(k2852).InterruptAsserted());
    for (ULONG b : buffers_) Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, b, kTag}));
  }
}

TEST_F(AcquisitionTest, ABoardThatHoldsItsLineUpIsCaughtAsAStorm) {
  BoardConfig sticky = BoardFor(0x2851, 3);
  sticky.stickyFrameStatus = true;
  PlugBoards(BoardFor(0x2852, 2), sticky);
  Plan plan;
  plan.chainMode = 1;
  plan.commands = {kListLoop};
  Run(k2851, plan);
  Board(k2851).RunFrames(1);
  const auto faults = TakeFaults();
  ASSERT_EQ(faults.size(), 1u);
  EXPECT_EQ(faults[0].first, Fault::Interrupt);
  EXPECT_NE(faults[0].second.find("storm"), std::string::npos);
  Attribute(k2851, kAttrStop);
  EXPECT_FALSE(Board(k2851).InterruptAsserted());
}

TEST_F(AcquisitionTest, StartRefusesWhatItCannotRunAndStartsNothing) {
  PlugBoards();
  Plan plan;
  Prepare(plan);
  // A buffer in no slot: -1, and no chain to start.
  entries_[1].bufferAddress += 8;
  WriteList();
  EXPECT_EQ(SetUpAcquisition(k2852, plan).Word(0), static_cast<ULONG>(kVyraNoResources));
  EXPECT_EQ(Start(k2852, plan, entries_[0].chainStartPhys), kVyraNoResources);
  EXPECT_EQ(Board(k2852).ZaroRegister(0x500) & 1, 0u);
  // An empty list, and one that starts with a pass entry.
  entries_[1].bufferAddress = buffers_[1];
  entries_[0].command = kListPass;
  WriteList();
  EXPECT_EQ(SetUpAcquisition(k2852, plan).Word(0), static_cast<ULONG>(kVyraNoResources));
  entries_.clear();
  WriteList();
  EXPECT_EQ(SetUpAcquisition(k2852, plan).Word(0), static_cast<ULONG>(kVyraNoResources));
  // A start anywhere but at a buffer of the chain the driver built.
  entries_.assign(1, VYRA_BUFFER_ENTRY{});
  entries_[0].command = kListStop;
  entries_[0].bufferAddress = buffers_[0];
  WriteList();
  ASSERT_EQ(SetUpAcquisition(k2852, plan).Word(0), 0u);
  EXPECT_EQ(Start(k2852, plan, entries_[0].chainStartPhys + 12), kVyraNoResources);
  EXPECT_EQ(Board(k2852).ZaroRegister(0x500) & 1, 0u);
  // Another process cannot start this one's chain.
  ULONG otherHandle;
  Process &other = Client(&otherHandle);
  VYRA_FAMILY_A_START s{};
  s.board = k2852;
  s.firstDescriptor = entries_[0].chainStartPhys;
  s.camera = other.Allocate(kAnalogCameraBytes);
  s.analogData = other.Allocate(kAnalogDataBytes);
  s.bufferList = other.Allocate(PAGE_SIZE);
  std::vector<UCHAR> bytes(sizeof s);
  std::memcpy(bytes.data(), &s, sizeof s);
  EXPECT_EQ(static_cast<LONG>(Function(other, otherHandle, kVyraStartFamilyA, bytes).Word(0)), kVyraNoResources);
  // Unlocking a buffer of the chain gives the chain up.
  Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, buffers_[0], kTag}));
  EXPECT_EQ(Start(k2852, plan, entries_[0].chainStartPhys), kVyraNoResources);
  EXPECT_EQ(Record(k2852).acqRunning, 0u);
}

TEST_F(AcquisitionTest, AnUnlockedBufferStopsTheAcquisitionThatRunsIntoIt) {
  PlugBoards();
  Plan plan;
  plan.chainMode = 1;
  plan.commands = {kListNext, kListLoop};
  Run(k2851, plan);
  Board(k2851).RunFrames(1);
  EXPECT_EQ(Record(k2851).lastFrame, 0);
  Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, buffers_[1], kTag}));
  EXPECT_EQ(Record(k2851).acqRunning, 0u);
  Board(k2851).RunFrames(2);  // nothing reaches the unlocked pages
  EXPECT_EQ(Board(k2851).ZaroRegister(0x500) & 1, 0u);
}

TEST_F(AcquisitionTest, TheInputMustLockAndAnExternalClockMustRun) {
  BoardConfig unlocked2852 = BoardFor(0x2852, 2);
  unlocked2852.videoLocked = false;
  unlocked2852.pixelClock = false;
  BoardConfig unlocked2851 = BoardFor(0x2851, 3);
  unlocked2851.videoLocked = false;
  PlugBoards(unlocked2852, unlocked2851);
  struct Case {
    size_t board;
    ULONG pclkSelect;
    LONG result;
  } cases[] = {{k2852, 0, kVyraNotLocked}, {k2852, 1, kVyraNoPixelClock}, {k2851, 0, kVyraNotLocked},
               {k2851, 1, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.board * 10 + c.pclkSelect);
    Plan plan;
    plan.waitForLock = 1;
    plan.pclkSelect = c.pclkSelect;
    plan.commands = {kListStop};
    Prepare(plan);
    ASSERT_EQ(SetUpAcquisition(c.board, plan).Word(0), 0u);
    EXPECT_EQ(Start(c.board, plan, entries_[0].chainStartPhys), c.result);
    EXPECT_EQ(Record(c.board).acqRunning, c.result == 0 ? 1u : 0u);
    if (c.result == 0) Attribute(c.board, kAttrStop);
    for (ULONG b : buffers_) Function(*process_, handle_, kVyraUnlockBuffer, Words({kVyraNoBoard, 0, b, kTag}));
  }
}

TEST_F(AcquisitionTest, TheWindowRegistersTakeTheModelsCorrections) {
  PlugBoards(BoardFor(0x2852, 1));
  // 2851, camera type 2 at offset 0: Y0 becomes -1, written as 0xFF, 0xFF.
  Plan plan;
  plan.commands = {kListStop};
  plan.camera.type = 2;
  plan.camera.winYoff = 0;
  plan.camera.winXoff = 0;
  Run(k2851, plan);
  EXPECT_EQ(Board(k2851).AcquisitionRegister(0x194), 0xFF);
  EXPECT_EQ(Board(k2851).AcquisitionRegister(0x190), 0xFF);
  EXPECT_EQ(Board(k2851).AcquisitionRegister(0x180), 13);  // X0 + 13
  Attribute(k2851, kAttrStop);
  // A 2852 of revision 1 is written one frame more to skip.
  Plan skipping;
  skipping.commands = {kListStop};
  skipping.skip = 2;
  Run(k2852, skipping);
  EXPECT_EQ(Board(k2852).AcquisitionRegister(0x18), 3);
  // ...and skips two: the third frame is the one acquired.
  const ULONG frame = static_cast<ULONG>(Board(k2852).VideoFrames());
  Board(k2852).RunFrames(3);
  EXPECT_EQ(Record(k2852).lastFrame, 0);
  ExpectRows(0, frame + 2, skipping, skipping.lines, [](ULONG k) { return LONG(k); });
}

TEST_F(AcquisitionTest, TheInterruptRoutineLeavesAnotherBoardsInterruptAlone) {
  PlugBoards();
  Plan plan;
  plan.chainMode = 1;
  plan.rotate = 1;
  plan.channel = 3;
  plan.commands = {kListNext, kListLoop};
  Run(k2852, plan);
  // Nothing pending on this board: not its interrupt, no state changed.
  VYRA_BOARD *b = &VyraData.boards[k2852];
  EXPECT_EQ(ServiceBoard(b), 0u);
  EXPECT_EQ(b->lastFrame, -1);
  EXPECT_EQ(b->frameSeen, 0u);
  EXPECT_EQ(Board(k2852).LutRegister(0) >> 6, 3);
  // Three frames between two interrupts: three marks popped at once; the
  // input steps from 3 to 1.
  Board(k2852).RunFrames(3);
  EXPECT_EQ(b->lastFrame, 2);
  EXPECT_EQ(Board(k2852).ZaroRegister(0x640) & 0xFF, 0u);
  EXPECT_EQ(Board(k2852).LutRegister(0) >> 6, 1);
}

TEST_F(AcquisitionTest, AProcessThatEndsStopsItsAcquisitionAndItsChainCannotBeStarted) {
  PlugBoards();
  Plan plan;
  plan.chainMode = 1;
  plan.commands = {kListLoop};
  Run(k2851, plan);
  Board(k2851).RunFrames(2);
  EXPECT_EQ(Record(k2851).lastFrame, 1);
  process_->Exit();
  EXPECT_EQ(Record(k2851).acqRunning, 0u);
  EXPECT_EQ(Record(k2851).chainBuilt, 0u);
  Board(k2851).RunFrames(2);
  EXPECT_EQ(Board(k2851).ZaroRegister(0x500) & 1, 0u);
}

TEST_F(AcquisitionTest, TheSyncChipIsProgrammedBitByBitOnItsSerialLine) {
  PlugBoards();
  // Register space 15: a write of register 3 with value 9, as line steps
  // of acquisition register 0x6C.
  std::vector<ULONG> want = {3, 2, 0};
  auto send = [&](ULONG v, int bits) {
    for (int i = bits - 1; i >= 0; --i) {
      const ULONG b = v >> i & 1;
      want.insert(want.end(), {b, b + 2, b});
    }
  };
  send(0xB2, 8);
  want.insert(want.end(), {0, 2, 0});
  send(3, 4);
  send(9, 4);
  want.insert(want.end(), {0, 2, 0, 0, 2, 3});
  // The line carries the low 4 bits of the offset: a larger one reaches the
  // same register and nothing else.
  for (ULONG offset : {0x3u, 0x13u, 0xFFFFFFF3u}) {
    SCOPED_TRACE(offset);
    Board(k2851).ClearTrace();
    ASSERT_EQ(
        Function(*process_, handle_, kVyraRegisterWrite, RegisterRecord(k2851, kSpaceSyncChip, offset, 1, 9)).status,
        STATUS_SUCCESS);
    std::vector<ULONG> steps;
    for (const auto &w : Board(k2851).Trace()) steps.push_back(w.value);
    EXPECT_EQ(steps, want);
    for (const auto &w : Board(k2851).Trace()) EXPECT_EQ(w.offset, 0x206Cu);
  }
}

// A buffer end that arms the next buffer's trigger pauses the logic: the
// first frame that passes untriggered raises the pause source, and the
// interrupt routine stops channel 1; the trigger's frame status restarts it
// at the buffer after the last completed frame.
TEST_F(AcquisitionTest, ABufferWaitingForItsTriggerPausesDmaAndTheTriggerRestartsIt) {
  PlugBoards();
  for (const size_t board : {k2852, k2851}) {
    SCOPED_TRACE(board == k2852 ? "2852" : "2851");
    const bool is2852 = board == k2852;
    Plan plan;
    Prepare(plan);
    entries_[1].endFlags = 1;  // buffer 1 waits for a trigger
    WriteList();
    ASSERT_EQ(SetUpAcquisition(board, plan).Word(0), 0u);
    ASSERT_EQ(Start(board, plan, entries_[0].chainStartPhys), 0);
    VyraBoard &b = Board(board);

    b.RunFrames(1);
    EXPECT_EQ(Record(board).lastFrame, 0);
    EXPECT_EQ(Record(board).dmaPaused, 0u);
    // The next frame comes before the trigger: pause.
    const uint64_t placed = b.BytesPlaced();
    b.ClearTrace();
    b.RunFrames(1);
    const std::vector<RegisterWrite> pause = {
        is2852 ? Logic(0x08, 0x80) : Logic(0x0C, 0x01), Zaro(0x10, 0x10000), Zaro(0x500, 0x08), Zaro(0x500, 0x10)};
    EXPECT_EQ(b.Trace(), pause);
    EXPECT_EQ(Record(board).dmaPaused, 1u);
    EXPECT_NE(b.ZaroRegister(0x53C) & 0x02000000, 0u);  // channel 1 stopped
    b.RunFrames(2);
    EXPECT_EQ(b.BytesPlaced(), placed);
    EXPECT_EQ(Record(board).lastFrame, 0);
    EXPECT_FALSE(b.InterruptAsserted());

    b.ClearTrace();
    b.Trigger();
    const UCHAR control = Record(board).controlByte;
    const std::vector<RegisterWrite> restart = {Logic(0x00, control),
                                                is2852 ? Logic(0x08, 0x82) : Logic(0x0C, 0x11),
                                                Zaro(0x520, entries_[1].chainStartPhys),
                                                Zaro(0x500, 1),
                                                Zaro(0x10, 0x80020000),
                                                Logic(0x04, is2852 ? 0x14 : 0x04)};
    EXPECT_EQ(b.Trace(), restart);
    EXPECT_EQ(Record(board).dmaPaused, 0u);
    EXPECT_EQ(Record(board).historyCount, 1u);
    EXPECT_EQ(reinterpret_cast<const ULONG *>(Record(board).acqWork4000)[0], 1u);  // the buffer restarted into

    // The next two frames fill buffers 1 and 2, and the stop ends it.
    const ULONG frame = static_cast<ULONG>(b.VideoFrames());
    b.RunFrames(2);
    EXPECT_EQ(Record(board).lastFrame, 2);
    EXPECT_EQ(Record(board).acqDone, 1u);
    for (ULONG k = 1; k < 3; ++k) ExpectRows(k, frame + k - 1, plan, plan.lines, [](ULONG l) { return LONG(l); });
    EXPECT_EQ(Record(board).pollBounds, 0u);
    EXPECT_FALSE(b.InterruptAsserted());
  }
}

// A board whose frame status comes after channel 1's end of chain: the end
// is noted at the first interrupt and taken at the frame's.
TEST_F(AcquisitionTest, AChainThatEndsBeforeItsFirstFrameIsCountedEndsAtTheFrame) {
  BoardConfig a = BoardFor(0x2852, 2), b = BoardFor(0x2851, 3);
  a.lateFrameStatus = b.lateFrameStatus = true;
  PlugBoards(a, b);
  for (const size_t board : {k2852, k2851}) {
    SCOPED_TRACE(board == k2852 ? "2852" : "2851");
    Plan plan;
    plan.commands = {kListStop};
    Run(board, plan);
    const VYRA_BOARD &r = Record(board);
    const ULONG line = r.interruptVector - kxkernel::LineVector(0);
    const ULONG deliveries = kxkernel::DeliveriesOn(line), unclaimed = kxkernel::UnclaimedDeliveriesOn(line);
    const ULONG frame = static_cast<ULONG>(Board(board).VideoFrames());
    Board(board).RunFrames(1);
    EXPECT_EQ(kxkernel::DeliveriesOn(line) - deliveries, 2u);  // the chain's end, then the frame's
    EXPECT_EQ(kxkernel::UnclaimedDeliveriesOn(line), unclaimed);
    EXPECT_EQ(r.endSeen, 1u);
    EXPECT_EQ(r.frameSeen, 1u);
    EXPECT_EQ(r.lastFrame, 0);
    EXPECT_EQ(r.acqRunning, 0u);
    EXPECT_EQ(r.acqDone, 1u);
    if (board == k2852) {
      EXPECT_EQ(Board(board).AcquisitionRegister(0x08), 0);
    }
    ExpectRows(0, frame, plan, plan.lines, [](ULONG l) { return LONG(l); });
    EXPECT_FALSE(Board(board).InterruptAsserted());
    EXPECT_EQ(r.pollBounds, 0u);
  }
}

// Starts, armed or not, and the status outputs that show the acquisition
// in progress from the start and done at its end. (The 2851's trigger
// lines are not modelled: its armed start is checked up to the trigger.)
struct StartCase {
  const char *name;
  size_t board;
  ULONG triggered;
  std::vector<RegisterWrite> start;  // function 8's writes to the registers watched
  std::vector<RegisterWrite> end;    // the interrupt routine's at the end
};

TEST_F(AcquisitionTest, StartsArmedOrNotWriteTheirStatusOutputsAndTheEndWritesThemBack) {
  PlugBoards();
  // The in-progress output is configured 0x21, the done output 0x30: on
  // the 2852 registers 0x48 and 0x4C, on the 2851 external lines 3 and 1.
  const std::vector<RegisterWrite> triggerBytes = {Logic(0x40, 1), Logic(0x44, 2), Logic(0x48, 3), Logic(0x4C, 4),
                                                   Logic(0x50, 5), Logic(0x54, 6), Logic(0x58, 7), Logic(0x5C, 8),
                                                   Logic(0x70, 9), Logic(0x74, 10)};
  std::vector<RegisterWrite> armed2852 = {Logic(0x08, 0x82), Logic(0x00, 0x03), Logic(0x48, 0x21), Logic(0x04, 0x10),
                                          Logic(0x6C, 0xFF)};
  armed2852.insert(armed2852.end(), triggerBytes.begin(), triggerBytes.end());
  const std::vector<RegisterWrite> end2852 = {Logic(0x08, 0), Logic(0x48, 0x81), Logic(0x4C, 0x30)};
  const std::vector<RegisterWrite> end2851 = {Logic(0x0C, 0), Logic(0x10C, 0x21), Logic(0x104, 0x31)};
  const StartCase cases[] = {
      {"2852 at once", k2852, 0, {Logic(0x08, 0x82), Logic(0x00, 0x11), Logic(0x48, 0x21), Logic(0x04, 0x14)}, end2852},
      {"2852 armed", k2852, 1, armed2852, end2852},
      {"2851 at once",
       k2851,
       0,
       {Logic(0x04, 0x80), Logic(0x00, 0x51), Logic(0x104, 0x30), Logic(0x10C, 0x20), Logic(0x0C, 0x11),
        Logic(0x08, 0x03), Logic(0x04, 0x04)},
       end2851},
      {"2851 armed: the first buffer's group bytes unmasked",
       k2851,
       1,
       {Logic(0x04, 0x80), Logic(0x00, 0x43), Logic(0x104, 0x30), Logic(0x10C, 0x20), Logic(0x0C, 0x11),
        Logic(0x08, 0x03), Logic(0x100, 0x33), Logic(0x108, 0x07)},
       {}},
  };
  for (const StartCase &c : cases) {
    SCOPED_TRACE(c.name);
    const bool is2852 = c.board == k2852;
    auto watched = [is2852](const std::vector<RegisterWrite> &trace) {
      std::vector<RegisterWrite> kept;
      for (const RegisterWrite &w : trace) {
        const ULONG r = w.offset - 0x2000;
        if (w.offset >= 0x2000 && (r == 0x00 || r == 0x04 || r == 0x08 || r == 0x0C || (r >= 0x40 && r <= 0x5C) ||
                                   r == 0x6C || r == 0x70 || r == 0x74 || (!is2852 && r >= 0x100 && r < 0x120)))
          kept.push_back(w);
      }
      return kept;
    };
    Plan plan;
    plan.commands = {kListStop};
    plan.triggered = c.triggered;
    for (ULONG i = 0; i < 10; ++i) plan.triggerBytes[i] = i + 1;
    Prepare(plan);
    entries_[0].groupAEnable = 1;
    entries_[0].groupAValue[0] = 0x33;
    entries_[0].groupAValue[1] = 0x80;  // not written
    entries_[0].groupAValue[2] = 0x07;
    entries_[0].groupAValue[3] = 0x80;
    WriteList();
    ASSERT_EQ(SetUpAcquisition(c.board, plan).Word(0), 0u);
    VYRA_BOARD &r = VyraData.boards[c.board];
    r.triggeredStart = c.triggered;
    r.statusInProgress = {1, 0, 3, 0x21, BLOCK_ACQUISITION, is2852 ? 0x48u : 0x10Cu};
    r.statusDone = {1, 0, 1, 0x30, BLOCK_ACQUISITION, is2852 ? 0x4Cu : 0x104u};
    VyraBoard &b = Board(c.board);
    const uint64_t placed = b.BytesPlaced();
    b.ClearTrace();
    ASSERT_EQ(Start(c.board, plan, entries_[0].chainStartPhys), 0);
    EXPECT_EQ(watched(b.Trace()), c.start);
    if (c.triggered) {
      // No frame is taken before the trigger.
      b.RunFrames(2);
      EXPECT_EQ(b.BytesPlaced(), placed);
      EXPECT_EQ(r.lastFrame, -1);
      if (!is2852) {
        EXPECT_EQ(Attribute(c.board, kAttrStop), 0u);
        continue;
      }
      b.Trigger();
    }
    const ULONG frame = static_cast<ULONG>(b.VideoFrames());
    b.ClearTrace();
    b.RunFrames(1);
    EXPECT_EQ(watched(b.Trace()), c.end);
    EXPECT_EQ(r.lastFrame, 0);
    EXPECT_EQ(r.acqDone, 1u);
    ExpectRows(0, frame, plan, plan.lines, [](ULONG l) { return LONG(l); });
  }
}

// Sub-codes 43 and 44 hold a buffer of the chain by the driver's own hold
// word and give it back; the caller's list shows it as not available.
TEST_F(AcquisitionTest, HoldAndReleaseOfABufferUseTheDriversHoldWord) {
  PlugBoards();
  Plan plan;
  Prepare(plan);
  ASSERT_EQ(SetUpAcquisition(k2852, plan).Word(0), 0u);
  const ULONG holdWord = entries_[1].endBlockPhys;
  ASSERT_NE(holdWord, 0u);
  const ULONG before = ReadPhysical(holdWord, 1)[0];
  ASSERT_NE(before, 0u);
  auto request = [&](Process &p, ULONG h, ULONG subCode, ULONG list, ULONG buffer) {
    return Function(p, h, kVyraAttribute, Words({static_cast<ULONG>(k2852), subCode, 0, 0, list, buffer})).Word(0);
  };

  EXPECT_EQ(request(*process_, handle_, 43, list_, 1), 0u);
  ReadList();
  EXPECT_EQ(entries_[1].available, 0u);
  EXPECT_EQ(ReadPhysical(holdWord, 1)[0], 0u);
  EXPECT_EQ(Record(k2852).holdFlag, 1u);
  // Held twice, released once: the word the chain had comes back.
  EXPECT_EQ(request(*process_, handle_, 43, list_, 1), 0u);
  EXPECT_EQ(request(*process_, handle_, 44, list_, 1), 0u);
  ReadList();
  EXPECT_EQ(entries_[1].available, 1u);
  EXPECT_EQ(ReadPhysical(holdWord, 1)[0], before);
  EXPECT_EQ(Record(k2852).holdFlag, 0u);

  // Refusals: a buffer the chain does not have, a list the caller cannot
  // write, another process.
  ULONG otherHandle;
  Process &other = Client(&otherHandle);
  const ULONG readOnly = process_->Allocate(4096, kxkernel::Access::Read);
  const ULONG otherList = other.Allocate(4096);
  const struct {
    const char *what;
    Process *p;
    ULONG h, list, buffer;
  } refusals[] = {
      {"buffer 3 of 3", process_, handle_, list_, 3},
      {"a huge buffer number", process_, handle_, list_, 0xFFFFFFFF},
      {"a read-only list", process_, handle_, readOnly, 1},
      {"no list", process_, handle_, 0, 1},
      {"another process's chain", &other, otherHandle, otherList, 1},
  };
  for (const auto &r : refusals) {
    SCOPED_TRACE(r.what);
    for (const ULONG subCode : {43u, 44u}) EXPECT_EQ(request(*r.p, r.h, subCode, r.list, r.buffer), kVyraBadRecord);
    EXPECT_EQ(ReadPhysical(holdWord, 1)[0], before);
  }
}

}  // namespace
}  // namespace drivertest
