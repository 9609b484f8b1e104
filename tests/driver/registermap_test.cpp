// The driver and the board model agree on the chips' registers. For every
// chip the driver programs, each row names registers by the chip's header
// and writes named bits the driver's own way (its register primitives on
// the block its block table keeps, through the kernel layer's mapping of
// the board's window): each write must land on the model's register of the
// same name, and the named bits must have the effect the model gives them.
#include <functional>

#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::FpgaLoader;
using vyraboard::I2cEvent;
using vyraboard::RegisterWrite;

// Drives a table of register writes through a loaded driver, one row to a freshly plugged board.
// Rows builds the table, and the single test walks it: it finds the driver's pointer for each
// write's block, compares its distance from the window with ModelPlace, lets Put do the access and
// reads the board's trace straight after. A row's writes run in the order listed, since later ones
// often depend on earlier ones, and its effect is checked once after the last.
struct Write {
  VyraBlock block;
  // Relative to the block, not the window: the test adds the base from ModelPlace before it
  // compares with the trace.
  ULONG offset;  // in the chip, by its header's name
  // In bytes. Put tells 4 and 2 apart and sends anything else down the byte path, so only 4, 2 and
  // 1 can match the trace.
  int width;
  // Must fit in the width. Put casts it down, but the trace is compared with the uncast value, so
  // 0x111 in a 1-byte write would go out as 0x11 and fail.
  ULONG value;
};

// One case with a board of its own. Writes may be empty, as for the memory controller's signature;
// then only the effect is checked, against the state the driver's start left. No state passes from
// row to row, so a row has to write whatever setup it needs itself.
struct Row {
  const char *name;
  ULONG model, revision;
  std::vector<Write> writes;
  std::function<void(VyraBoard &)> effect;  // expectations on the model
};

// Where the model puts a block of the driver's table: bar and offset.
std::pair<int, ULONG> ModelPlace(const VyraBoard &board, VyraBlock block) {
  // Only the two port cases use this: their offsets are looked up by model, while the other blocks
  // have one fixed place.
  const vyraboard::ModelInfo *m = vyraboard::FindModel(board.Config().model);
  switch (block) {
    case BLOCK_ZARO: return {0, boardmap::kZaroBase};
    case BLOCK_ACQUISITION: return {0, boardmap::kAcquisitionBase};
    case BLOCK_LUT_PORT: return {0, m->lutPort};
    case BLOCK_DECODER_PORT: return {0, m->decoderPort};
    case BLOCK_MEMORY_CONTROLLER: return {0, boardmap::kMemoryControllerBase};
    case BLOCK_ORVO: return {0, boardmap::kOrvoBase};
    case BLOCK_SERIAL: return {0, boardmap::kSerialBase};
    // Base 0 in bar 1, so an offset into the configuration memory is also the offset in the
    // window.
    case BLOCK_WINDOW1: return {1, 0};
    // Bar -1 marks a block that has no place here; the test stops on it before comparing
    // addresses.
    default: return {-1, 0};
  }
}

// Uses the driver's own primitives and not the model's access functions, so the kernel layer's
// mapping is part of what each row exercises.
void Put(PUCHAR block, const Write &w) {
  if (w.width == 4) RegWrite32(block, w.offset, w.value);
  else if (w.width == 2) RegWrite16(block, w.offset, static_cast<USHORT>(w.value));
  else RegWrite8(block, w.offset, static_cast<UCHAR>(w.value));
}

std::vector<Row> Rows() {
  // Added only for the command register. The load value's offset, kLoadAOdd, already names the odd
  // counter's register, so those writes start from PairBase(3) without the step.
  const ULONG counter3 = orvo::PairBase(3) + orvo::kOddStep16;  // the odd counter of pair 1
  // Several rows come in pairs that differ in one setting, such as the window select or the ROM
  // enable. The second row shows that the effect goes away without that bit, so neither should be
  // dropped alone.
  return {
      {"ZARO: the window select shows the configuration memory in window 1", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kWindowSelect, 4, zaro::kShowConfigMemory}},
       [](VyraBoard &b) { EXPECT_EQ(b.MmioRead(1, configrom::kSerial, 4), b.Config().Word(configrom::kSerial)); }},
      {"ZARO: without it window 1 is board memory", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kWindowSelect, 4, 0}},
       [](VyraBoard &b) { EXPECT_EQ(b.MmioRead(1, configrom::kSerial, 4), b.BoardMemoryWord(configrom::kSerial)); }},
      {"ZARO: the interrupt control enables the board's interrupt and a source", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kIntControl, 4, zaro::kIntMaster | zaro::kChainEndSource}},
       [](VyraBoard &b) { EXPECT_EQ(b.ZaroRegister(zaro::kIntControl), zaro::kIntMaster | zaro::kChainEndSource); }},
      {"ZARO: the interrupt control's disable takes every enable off", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kIntControl, 4, zaro::kIntMaster | zaro::kSourceEnables},
        {BLOCK_ZARO, zaro::kIntControl, 4, zaro::kIntDisable}},
       [](VyraBoard &b) { EXPECT_EQ(b.ZaroRegister(zaro::kIntControl), 0u); }},
      {"ZARO: the frame FIFO's data register takes a byte a write", 0x2852, 2,
       {{BLOCK_ZARO, zaro::kFifoData, 1, 0x11}, {BLOCK_ZARO, zaro::kFifoData, 1, 0x22}},
       [](VyraBoard &b) { EXPECT_EQ(b.ZaroRegister(zaro::kFifoCount), 2u); }},
      {"ZARO: channel 2's reset empties the frame FIFO", 0x2852, 2,
       {{BLOCK_ZARO, zaro::kFifoData, 1, 0x11}, {BLOCK_ZARO, zaro::kChannel2Command, 4, zaro::kReset}},
       [](VyraBoard &b) { EXPECT_EQ(b.ZaroRegister(zaro::kFifoCount), 0u); }},
      {"acquisition logic: the FPGA control's programming pin clears the memory controller's FPGA", 0x2874, 0,
       {{BLOCK_ACQUISITION, acq::kFpgaControl, 1, acq::kMemoryFpgaProgram}},
       [](VyraBoard &b) { EXPECT_EQ(b.MemoryFpga(), FpgaLoader::Phase::Clearing); }},
      {"acquisition logic: released, the FPGA is ready for an image", 0x2874, 0,
       {{BLOCK_ACQUISITION, acq::kFpgaControl, 1, acq::kMemoryFpgaProgram},
        {BLOCK_ACQUISITION, acq::kFpgaControl, 1, acq::kFpgaDataRoute}},
       [](VyraBoard &b) {
         // The second write releases the programming pin by leaving kMemoryFpgaProgram out. Ready
         // is checked twice: in the model's own phase and in the status register that a driver can
         // read.
         EXPECT_EQ(b.MemoryFpga(), FpgaLoader::Phase::Ready);
         EXPECT_TRUE(b.AcquisitionRegister(acq::kStatus) & acq::kMemoryFpgaReady);
       }},
      {"acquisition logic: the colour FPGA's programming pin", 0x2874, 4,
       {{BLOCK_ACQUISITION, acq::kColourFpga, 1, acq::kColourFpgaProgram}},
       [](VyraBoard &b) { EXPECT_EQ(b.ColourFpga(), FpgaLoader::Phase::Clearing); }},
      {"acquisition logic: strobe, select and data route an internal line", 0x2874, 4,
       {{BLOCK_ACQUISITION, acq::kRouteStrobe, 1, 1u << 2},
        {BLOCK_ACQUISITION, acq::kRouteSelect, 1, 2 | acq::kSelectBus},
        {BLOCK_ACQUISITION, acq::kRouteData, 1, 0x15},
        {BLOCK_ACQUISITION, acq::kRouteSelect, 1, 2 | acq::kSelectOutput},
        {BLOCK_ACQUISITION, acq::kRouteData, 1, 3}},
       [](VyraBoard &b) {
         EXPECT_EQ(b.InternalLineRoute(2).signal, 0x15);
         EXPECT_EQ(b.InternalLineRoute(2).output, 3);
       }},
      {"acquisition logic: released strobes leave a line as it is", 0x2874, 4,
       {{BLOCK_ACQUISITION, acq::kRouteStrobe, 1, acq::kReleaseStrobes},
        {BLOCK_ACQUISITION, acq::kRouteSelect, 1, 2 | acq::kSelectSource},
        {BLOCK_ACQUISITION, acq::kRouteData, 1, 0x09}},
       [](VyraBoard &b) { EXPECT_EQ(b.InternalLineRoute(2).source, -1); }},
      {"acquisition logic: the bus pins make a start condition", 0x2861, 4,
       {{BLOCK_ACQUISITION, acq::kBusPins, 1, acq::kPinClock | acq::kPinRelease},
        {BLOCK_ACQUISITION, acq::kBusPins, 1, acq::kPinClock}},
       [](VyraBoard &b) {
         // On an I2C bus a start is the data line falling while the clock stays high. The first
         // write has both lines high, and the second keeps the clock bit and drops only the
         // release.
         const std::vector<I2cEvent> events = b.I2cEvents();
         // Guards back() on an empty vector. A failure here returns from the lambda only, so the
         // test still goes on to remove the board.
         ASSERT_FALSE(events.empty());
         EXPECT_EQ(events.back().kind, I2cEvent::Start);
       }},
      {"acquisition logic: the command's start sets it acquiring", 0x2874, 4,
       {{BLOCK_ACQUISITION, acq::kCommand, 1, acq::kStart}},
       [](VyraBoard &b) { EXPECT_TRUE(b.AcquisitionRegister(acq::kStatus) & acq::kAcquiring); }},
      {"acquisition logic: the command's reset stops it", 0x2874, 4,
       {{BLOCK_ACQUISITION, acq::kCommand, 1, acq::kStart}, {BLOCK_ACQUISITION, acq::kCommand, 1, acq::kResetLogic}},
       [](VyraBoard &b) { EXPECT_FALSE(b.AcquisitionRegister(acq::kStatus) & acq::kAcquiring); }},
      {"acquisition logic: the control's ROM enable lets window 1 write the configuration memory", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kWindowSelect, 4, zaro::kShowConfigMemory},
        {BLOCK_ACQUISITION, acq::kControl, 1, acq::kRomWriteEnable},
        {BLOCK_WINDOW1, configrom::kTable, 4, 0x5A5A5A5A}},
       [](VyraBoard &b) { EXPECT_EQ(b.ConfigWord(configrom::kTable), 0x5A5A5A5Au); }},
      {"acquisition logic: without it the configuration memory keeps its word", 0x2874, 4,
       {{BLOCK_ZARO, zaro::kWindowSelect, 4, zaro::kShowConfigMemory},
        {BLOCK_ACQUISITION, acq::kControl, 1, 0},
        {BLOCK_WINDOW1, configrom::kTable, 4, 0x5A5A5A5A}},
       [](VyraBoard &b) { EXPECT_EQ(b.ConfigWord(configrom::kTable), b.Config().Word(configrom::kTable)); }},
      {"timing chip: the sequencer clears, takes a step and runs", 0x2874, 4,
       {{BLOCK_ORVO, orvo::kProgramControl, 4, orvo::kProgramClear},
        {BLOCK_ORVO, orvo::kProgramSteps, 4, 0x1234},
        {BLOCK_ORVO, orvo::kProgramControl, 4, orvo::kProgramRun}},
       [](VyraBoard &b) {
         EXPECT_TRUE(b.OrvoProgram().running);
         // Compares the whole list, so a step that survived the clear would fail the row as well
         // as a missing one.
         EXPECT_EQ(b.OrvoProgram().steps, std::vector<std::uint32_t>{0x1234});
       }},
      {"timing chip: a counter's load value A, loaded and armed by its command", 0x2874, 4,
       {{BLOCK_ORVO, orvo::PairBase(3) + orvo::kLoadAOdd, 2, 0x0001},
        {BLOCK_ORVO, orvo::PairBase(3) + orvo::kLoadAOdd + orvo::kLowHalf, 2, 0x2345},
        {BLOCK_ORVO, counter3 + orvo::kCounterCommand, 2, orvo::kCommandLoad | orvo::kCommandArm}},
       [](VyraBoard &b) {
         // The 32-bit load value is written as two halves, high one first: 0x0001 << 16 | 0x2345
         // is 0x12345. The load bit in the command then copies it into the count.
         EXPECT_EQ(b.OrvoCounter(3).count, 0x12345u);
         EXPECT_TRUE(b.OrvoCounter(3).armed);
         // Counter 2 shares the pair with counter 3, so this catches a command that lands on the
         // even counter because the odd step is missing.
         EXPECT_FALSE(b.OrvoCounter(2).armed);
         // The shift binds before the mask, so this takes bits 8 and 9 of the pair's status. The
         // value 2 is bit 9 set and bit 8 clear: the odd counter armed, the even one not.
         EXPECT_EQ(b.OrvoRegister(orvo::PairBase(3) + orvo::kPairStatus) >> 8 & 3, 2u);
       }},
      {"timing chip: the pair's reset command resets the counter it names", 0x2874, 4,
       {{BLOCK_ORVO, orvo::PairBase(4) + orvo::kPairReset, 2, orvo::kResetEven}},
       [](VyraBoard &b) {
         EXPECT_EQ(b.OrvoCounter(4).resets, 1);
         EXPECT_EQ(b.OrvoCounter(5).resets, 0);
       }},
      {"timing chip: a bus line's routing field", 0x2874, 4,
       {{BLOCK_ORVO, orvo::kBusRoutes, 2, (orvo::kRouteOn | (1 + orvo::kRouteSourceBase)) << 8}},
       [](VyraBoard &b) { EXPECT_EQ(b.OrvoBusRoute(0), orvo::kRouteOn | (1 + orvo::kRouteSourceBase)); }},
      {"memory controller: tap starts take effect at the latch pulse", 0x2874, 4,
       {{BLOCK_MEMORY_CONTROLLER, memctl::TapStart(0), 4, 0x123},
        {BLOCK_MEMORY_CONTROLLER, memctl::kLatch, 4, 1},
        {BLOCK_MEMORY_CONTROLLER, memctl::kLatch, 4, 0}},
       [](VyraBoard &b) {
         EXPECT_EQ(b.MemoryControllerRegister(memctl::TapStart(0)), 0x123u);
         // The first check shows that the start was stored; this one shows that the pulse, 1 and
         // then 0, carried it into the address used for writing.
         EXPECT_EQ(b.MemoryControllerRegister(memctl::kWriteAddress), 0x123u);
       }},
      {"memory controller: the read address reads a word", 0x2874, 4,
       {{BLOCK_MEMORY_CONTROLLER, memctl::kReadAddress, 4, 0x10}},
       [](VyraBoard &b) { EXPECT_TRUE(b.MemoryControllerRegister(memctl::kStatus) & memctl::kReadDone); }},
      {"memory controller: the reset", 0x2874, 4,
       {{BLOCK_MEMORY_CONTROLLER, memctl::kReadAddress, 4, 0x10}, {BLOCK_MEMORY_CONTROLLER, memctl::kReset, 4, 1}},
       [](VyraBoard &b) { EXPECT_EQ(b.MemoryControllerRegister(memctl::kStatus), memctl::kReady); }},
      {"memory controller: the image's signature", 0x2874, 4, {},
       [](VyraBoard &b) { EXPECT_EQ(b.MemoryControllerRegister(memctl::kIdentity), memctl::kSignature); }},
      {"serial port: the divisor behind the divisor latch", 0x2874, 4,
       {{BLOCK_SERIAL, uart::kLineControl, 1, uart::kDivisorLatch},
        {BLOCK_SERIAL, uart::kData, 1, 12},
        {BLOCK_SERIAL, uart::kIntEnable, 1, 0},
        {BLOCK_SERIAL, uart::kLineControl, 1, 0x03}},
       [](VyraBoard &b) {
         // While the divisor latch bit is set, the data and interrupt enable offsets hold the
         // divisor's low and high bytes: 0 * 256 + 12 is 12. The last write clears that bit, which
         // gives both offsets their usual meaning back.
         EXPECT_EQ(b.SerialPort().divisor, 12);
         EXPECT_EQ(b.SerialPort().lineControl, 0x03);
       }},
      {"serial port: the modem control's loopback and the interrupt enables", 0x2874, 4,
       {{BLOCK_SERIAL, uart::kModemControl, 1, uart::kLoopback},
        {BLOCK_SERIAL, uart::kIntEnable, 1, uart::kEnableReceived | uart::kEnableLineStatus}},
       [](VyraBoard &b) {
         EXPECT_EQ(b.SerialPort().modemControl, uart::kLoopback);
         // Relies on the divisor latch being clear after the driver's start; with it set, the same
         // write would go to the divisor's high byte.
         EXPECT_EQ(b.SerialPort().intEnable, uart::kEnableReceived | uart::kEnableLineStatus);
       }},
      {"2852 look-up-table port: an indexed register and a table entry", 0x2852, 2,
       {{BLOCK_LUT_PORT, lutport::kIndex, 1, lutport::kWhiteReference},
        {BLOCK_LUT_PORT, lutport::kRegisterData, 1, 0x77},
        {BLOCK_LUT_PORT, lutport::kIndex, 1, 5},
        {BLOCK_LUT_PORT, lutport::kTableData, 1, 0x33}},
       [](VyraBoard &b) {
         EXPECT_EQ(b.LutRegister(lutport::kWhiteReference), 0x77);
         // The row never picks a bank, so the expectation takes the current one from the input
         // select register. The index is shared by registers and table, which is why 5 is written
         // before the table data.
         EXPECT_EQ(b.LutEntry(b.LutRegister(lutport::kInputSelect) >> lutport::kBankShift, 5), 0x33);
       }},
      {"2851 look-up-table port: an indexed register", 0x2851, 1,
       {{BLOCK_LUT_PORT, lutport::kIndex, 1, lutport::kBlackReference},
        {BLOCK_LUT_PORT, lutport::kRegisterData, 1, 0x44}},
       [](VyraBoard &b) { EXPECT_EQ(b.LutRegister(lutport::kBlackReference), 0x44); }},
      {"2852 decoder port: an indexed register", 0x2852, 2,
       {{BLOCK_DECODER_PORT, decoderport::kIndex, 1, decoderport::kVSyncSample},
        {BLOCK_DECODER_PORT, decoderport::kData, 1, 0x5C}},
       [](VyraBoard &b) { EXPECT_EQ(b.DecoderRegister(decoderport::kVSyncSample), 0x5C); }},
  };
}

class RegisterMapTest : public DriverTest {
 protected:
  // The driver is loaded before any board is plugged. If loading fails, the fatal assertion keeps
  // the test body from running.
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }
};

// An ASSERT that fails in the loop ends the test and leaves the later rows unchecked, while a
// failed EXPECT lets the walk go on; the row's name is attached to either.
TEST_F(RegisterMapTest, TheDriversWritesLandOnTheModelsRegistersOfTheSameName) {
  const std::vector<Row> rows = Rows();
  for (size_t i = 0; i < rows.size(); ++i) {
    const Row &row = rows[i];
    SCOPED_TRACE(row.name);
    // Plugged boards and their nodes are numbered by the row index, and removing a board does not
    // renumber the later ones.
    Plug(BoardFor(row.model, row.revision));
    ASSERT_EQ(Node(i).StartStatus(), STATUS_SUCCESS);
    // The driver's slot comes from the device extension and not from the row index, which grows
    // past the ten boards the driver serves.
    const VYRA_BOARD &record = VyraData.boards[Extension(Node(i))->BoardIndex];
    VyraBoard &board = Board(i);
    // Drops what the driver's start wrote, so that the trace and the bus events checked below come
    // from this row alone.
    board.ClearTrace();
    board.ClearI2cEvents();
    for (const Write &w : row.writes) {
      // The driver's block table puts the chip where the model has it.
      const auto [bar, base] = ModelPlace(board, w.block);
      ASSERT_GE(bar, 0);
      PUCHAR block = record.blocks[w.block];
      ASSERT_NE(block, nullptr);
      const VYRA_WINDOW &window = bar == 0 ? record.window0 : record.window1;
      // Both pointers are in the mapped window, so their difference is the block's offset in the
      // bar whatever address the mapping got.
      EXPECT_EQ(static_cast<ULONG>(block - window.address), base);
      Put(block, w);
      // Taken anew after every write, so the last entry belongs to the write just made.
      const std::vector<RegisterWrite> trace = board.Trace();
      ASSERT_FALSE(trace.empty());
      EXPECT_EQ(trace.back(), (RegisterWrite{bar, base + w.offset, w.width, w.value}));
    }
    row.effect(board);
    // Each row has a board of its own; the driver serves ten at a time.
    ASSERT_EQ(Node(i).Remove(), STATUS_SUCCESS);
  }
}

}  // namespace
}  // namespace drivertest
