// Register access from user mode (functions 17 and 18), the two-wire bus
// and the decoder load (function 37).
#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::I2cEvent;
using vyraboard::RegisterWrite;

// Drives register reads and writes, and the decoder load, through the driver's request interface
// and compares the results with what the simulated boards recorded. The fixture loads the driver,
// plugs in four boards whose plug order is their board number, and opens one client process. Write
// and Read pack their arguments into the same kind of record and send it on that process's handle.
// Tests then look at the reply, the ordered trace of register writes, the bus events or the device
// contents. Traces and events pile up until cleared, so a test clears them just before the access
// it measures.
class RegistersTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    // A fatal failure here makes gtest skip the test body, so no test runs against a driver that
    // did not load.
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));  // board 0: family B, no decoder on the bus
    Plug(BoardFor(0x2852, 2));  // board 1
    Plug(BoardFor(0x2861, 4));  // board 2: family B with the decoder at 0x6F
    Plug(BoardFor(0x2851, 1));  // board 3
    process_ = &Client(&handle_);
    // Drops what was recorded while the boards were started, so that a test comparing a whole
    // trace sees just its own accesses.
    for (size_t i = 0; i < 4; ++i) Board(i).ClearTrace();
  }
  Reply Write(ULONG board, ULONG space, ULONG offset, ULONG width, ULONG value) {
    return Function(*process_, handle_, kVyraRegisterWrite, RegisterRecord(board, space, offset, width, value));
  }
  Reply Read(ULONG board, ULONG space, ULONG offset, ULONG width) {
    return Function(*process_, handle_, kVyraRegisterRead, RegisterRecord(board, space, offset, width, 0));
  }
  // The bytes written to the bus pins of the board so far.
  static int PinWrites(const VyraBoard &b) {
    int n = 0;
    // The comparison yields 0 or 1, so the sum counts the writes at 0x206C. Reads are not in the
    // trace and do not count.
    for (const RegisterWrite &w : b.Trace()) n += w.offset == 0x206C;
    return n;
  }
  // Leaves out starts and stops, so that expected lists show only the bytes with their acknowledge
  // flags. Tests that care about the framing look at the unfiltered events.
  static std::vector<I2cEvent> Bytes(const std::vector<I2cEvent> &events) {
    std::vector<I2cEvent> bytes;
    for (const I2cEvent &e : events)
      if (e.kind == I2cEvent::Byte) bytes.push_back(e);
    return bytes;
  }

  Process *process_ = nullptr;
  ULONG handle_ = 0;
};

TEST_F(RegistersTest, ReadingTheBusChipGivesThePciIdentifier) {
  const Reply r = Read(0, kSpaceZaro, 0x300, 4);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.Word(0), 0x6A251E3Du);
  // The narrower reads pick parts of the same little-endian word: two bytes at 0x300 give its low
  // half, and one byte at 0x302 gives the low byte of its high half. On board 0 that byte would be
  // 0x25.
  EXPECT_EQ(Read(1, kSpaceZaro, 0x300, 2).Word(0), 0x1E3Du);
  EXPECT_EQ(Read(1, kSpaceZaro, 0x302, 1).Word(0), 0x05u);
}

TEST_F(RegistersTest, EachSpaceReachesItsWindowAndBlock) {
  // The difference between the two offsets is the base the space adds. Serial offset 28 is 0x1C
  // and lands at 0x229C, so its base is 0x2280; colour offset 0x120 lands at 0x2720, base 0x2600.
  const struct {
    ULONG space, offset, width, value;
    int bar;
    ULONG at;  // offset in the window
  } cases[] = {
      {kSpaceWindow0, 0x2020, 4, 0x11223344, 0, 0x2020},
      {kSpaceZaro, 0x40, 4, 0x55, 0, 0x40},
      {kSpaceAcquisition, 0x50, 1, 0x66, 0, 0x2050},
      {kSpaceMemoryController, 0x48, 4, 0x77, 0, 0x2448},
      {kSpaceOrvo, 0x7FC, 4, 0x06010225, 0, 0x2FFC},
      {kSpaceColour, 0x120, 2, 0x1234, 0, 0x2720},
      {kSpaceWindow0Block200, 0x8, 4, 0x99, 0, 0x208},
      {kSpaceSerial, 28, 1, 0x80, 0, 0x229C},
      {kSpaceWindow1, 0x2000, 4, 0xAA, 1, 0x2000},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.space);
    Board(0).ClearTrace();
    ASSERT_EQ(Write(0, c.space, c.offset, c.width, c.value).status, STATUS_SUCCESS);
    // Comparing the whole trace also proves that a plain access causes no second write, such as a
    // window select, and keeps the requested width.
    EXPECT_EQ(Board(0).Trace(), (std::vector<RegisterWrite>{{c.bar, c.at, static_cast<int>(c.width), c.value}}));
    // The value is read back for window 0 alone; the window 1 case checks just where the write
    // went.
    if (c.bar == 0) {
      EXPECT_EQ(Read(0, c.space, c.offset, c.width).Word(0), c.value);
    }
  }
  // Width 3 is no access at all, and still a success.
  Board(0).ClearTrace();
  EXPECT_EQ(Write(0, kSpaceZaro, 0x40, 3, 1).status, STATUS_SUCCESS);
  const Reply r = Read(0, kSpaceZaro, 0x40, 3);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  EXPECT_EQ(r.Word(0), 0u);
  EXPECT_TRUE(Board(0).Trace().empty());
}

TEST_F(RegistersTest, AnAccessThatLeavesItsWindowOrHasNoTargetIsRefused) {
  // The limits count the base of the space plus the width. Window 0 ends at 0x4000: 0x3FFC + 4
  // just fits and 0x3FFD + 4 does not. The acquisition space starts at 0x2000, so its last byte is
  // 0x1FFF. Offset 0xFFFFFFFE plus 4 wraps to 2 in 32 bits, so a check of the plain sum would let
  // it through. The later rows are in reach by number, but the board has no such target or the
  // width does not suit it.
  const struct {
    const char *what;
    ULONG board, space, offset, width;
    bool refused;
  } cases[] = {
      {"last word of window 0", 0, kSpaceWindow0, 0x3FFC, 4, false},
      {"past window 0", 0, kSpaceWindow0, 0x3FFD, 4, true},
      {"last byte of the logic", 0, kSpaceAcquisition, 0x1FFF, 1, false},
      {"past the logic", 0, kSpaceAcquisition, 0x2000, 1, true},
      {"last word above the timing chip", 0, kSpaceOrvo, 0x17FC, 4, false},
      {"across the end", 0, kSpaceOrvo, 0x17FE, 4, true},
      {"offset wrapping round", 0, kSpaceZaro, 0xFFFFFFFE, 4, true},
      {"last word of window 1", 0, kSpaceWindow1, 0xFFFC, 4, false},
      {"past window 1", 0, kSpaceConfigMemory, 0x10000, 1, true},
      {"kernel memory (space 14)", 0, kSpaceSystemMemory, 0x1000, 4, true},
      {"space 16", 0, kSpaceNone, 0, 1, true},
      {"space 18", 0, 18, 0, 1, true},
      {"space 0xFFFFFFFF", 0, 0xFFFFFFFF, 0, 1, true},
      {"memory controller on a 2852", 1, kSpaceMemoryController, 0, 4, true},
      {"serial port on a 2851", 3, kSpaceSerial, 0, 1, true},
      {"look-up-table data on a 2861", 2, kSpaceLutData, 0, 1, true},
      {"look-up-table data of width 2", 1, kSpaceLutData, 0, 2, true},
      {"the 2874's paged window in bytes", 0, kSpaceLutData, 0, 1, true},
      {"the 2874's paged window past its pages", 0, kSpaceLutData, 0x10000, 4, true},
      {"look-up-table port on family B", 0, kSpaceLutIndexed, 0, 1, true},
      {"decoder port on a 2851", 3, kSpaceDecoderIndexed, 0, 1, true},
      {"decoder index beyond a byte", 1, kSpaceDecoderIndexed, 0x100, 1, true},
      {"two-wire sub-address beyond a byte", 2, kSpaceI2c, 0x100, 1, true},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    Board(c.board).ClearTrace();
    const NTSTATUS expected = c.refused ? STATUS_NOT_IMPLEMENTED : STATUS_SUCCESS;
    EXPECT_EQ(Write(c.board, c.space, c.offset, c.width, 0).status, expected);
    EXPECT_EQ(Read(c.board, c.space, c.offset, c.width).status, expected);
    // Neither the refused write nor the refused read may touch a register, not even to select a
    // window or page first.
    if (c.refused) {
      EXPECT_TRUE(Board(c.board).Trace().empty());
    }
  }
}

TEST_F(RegistersTest, Space9OfThe2874PagesItsTableIntoWindow1) {
  // Taken before the access, with bit 0x02 cleared, so the two expected values for 0x2014 differ
  // in just that bit and the other bits must survive.
  const ULONG shadow = VyraData.boards[0].acqReg14Shadow & ~0x02u;
  Board(0).ClearTrace();
  ASSERT_EQ(Write(0, kSpaceLutData, 0x4001, 4, 0xCAFEF00D).status, STATUS_SUCCESS);
  // Index 0x4001: page 0x10000 of the table, offset 4 of window 1; the
  // table is shown only around the access.
  const std::vector<RegisterWrite> trace = Board(0).Trace();
  // The checks below index up to trace[6], so a shorter trace has to stop the test here.
  ASSERT_GE(trace.size(), 7u);
  // The index counts 4-byte words: 0x4001 * 4 = 0x10004, which splits into page 0x10000 and offset
  // 4 in the 64 KB window. The page has to be set before the data write, or the word would land in
  // whichever page was selected last.
  EXPECT_EQ(trace[1], (RegisterWrite{0, 0xF4, 4, 0x40000001}));
  EXPECT_EQ(trace[2], (RegisterWrite{0, 0x2014, 1, shadow | 0x02}));
  EXPECT_EQ(trace[3], (RegisterWrite{0, 0xD4, 4, 0x10000}));
  EXPECT_EQ(trace[4], (RegisterWrite{1, 4, 4, 0xCAFEF00D}));
  EXPECT_EQ(trace[5], (RegisterWrite{0, 0x2014, 1, shadow}));
  EXPECT_EQ(trace[6], (RegisterWrite{0, 0xD4, 4, 0}));
  EXPECT_EQ(Board(0).ZaroRegister(0xC4) & 0x0F, 0x0Fu);
  EXPECT_EQ(Read(0, kSpaceLutData, 0x4001, 4).Word(0), 0xCAFEF00Du);
  // Another page holds its own word.
  EXPECT_NE(Read(0, kSpaceLutData, 0x0001, 4).Word(0), 0xCAFEF00Du);
}

TEST_F(RegistersTest, TheLookUpTablePortsOfFamilyAAreIndexed) {
  // Space 9: offset 0 restarts at entry 0, then each byte takes the next.
  for (ULONG i = 0; i < 5; ++i) ASSERT_EQ(Write(1, kSpaceLutData, i, 1, 0x10 + i).status, STATUS_SUCCESS);
  for (UCHAR i = 0; i < 5; ++i) EXPECT_EQ(Board(1).LutEntry(3, i), 0x10 + i);  // bank 3 stays selected after start
  EXPECT_EQ(Read(1, kSpaceLutData, 0, 1).Word(0), 0x10u);
  // Offset 7 does not mean entry 7. The read at offset 0 restarted the sequence, so this one takes
  // entry 1, which holds 0x11.
  EXPECT_EQ(Read(1, kSpaceLutData, 7, 1).Word(0), 0x11u);
  // Spaces 10 and 11: the offset is the register's index.
  EXPECT_EQ(Write(1, kSpaceLutIndexed, 5, 1, 0xA5).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(1).LutRegister(5), 0xA5);
  EXPECT_EQ(Read(1, kSpaceLutIndexed, 5, 1).Word(0), 0xA5u);
  EXPECT_EQ(Write(1, kSpaceDecoderIndexed, 0x1C, 1, 0x3C).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(1).DecoderRegister(0x1C), 0x3C);
  EXPECT_EQ(Read(1, kSpaceDecoderIndexed, 0x1C, 1).Word(0), 0x3Cu);
  EXPECT_EQ(Write(3, kSpaceLutIndexed, 2, 1, 0x5A).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(3).LutRegister(2), 0x5A);
}

TEST_F(RegistersTest, WindowOneShowsBoardMemoryOrConfigurationMemoryAndIsPutBack) {
  // Space 12: board memory, window select restored.
  ASSERT_EQ(Write(0, kSpaceBoardMemory, 0x40, 4, 0xCAFEF00D).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(0).Trace(), (std::vector<RegisterWrite>{{0, 0xF4, 4, 0}, {1, 0x40, 4, 0xCAFEF00D}, {0, 0xF4, 4, 1}}));
  EXPECT_EQ(Board(0).BoardMemoryWord(0x40), 0xCAFEF00Du);
  EXPECT_EQ(Read(0, kSpaceBoardMemory, 0x40, 4).Word(0), 0xCAFEF00Du);
  // Checked after the read as well, since a read has to switch the window to board memory and back
  // just as a write does.
  EXPECT_EQ(Board(0).ZaroRegister(0xF4), 1u);
  // Space 13 on a board with a write enable: enabled around the write,
  // which is given 20 ms.
  Board(0).ClearTrace();
  const std::int64_t before = kxplat::MonotonicUs();
  ASSERT_EQ(Write(0, kSpaceConfigMemory, 0x200, 4, 0x600DBEEF).status, STATUS_SUCCESS);
  // Only a lower bound is tested, because a busy machine may stretch the wait. The clock is in
  // microseconds, so 20000 is the 20 ms.
  EXPECT_GE(kxplat::MonotonicUs() - before, 20000);
  EXPECT_EQ(Board(0).Trace(), (std::vector<RegisterWrite>{{0, 0xF4, 4, 1},
                                                          {0, 0x2000, 1, 0x20},
                                                          {1, 0x200, 4, 0x600DBEEF},
                                                          {0, 0x2000, 1, 0},
                                                          {0, 0xF4, 4, 1}}));
  EXPECT_EQ(Board(0).ConfigWord(0x200), 0x600DBEEFu);
  EXPECT_EQ(Read(0, kSpaceConfigMemory, 0x200, 4).Word(0), 0x600DBEEFu);
  // The 2852 has no enable to set.
  Board(1).ClearTrace();
  ASSERT_EQ(Write(1, kSpaceConfigMemory, 0x300, 2, 0xBEEF).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(1).Trace(), (std::vector<RegisterWrite>{{0, 0xF4, 4, 1}, {1, 0x300, 2, 0xBEEF}, {0, 0xF4, 4, 1}}));
  // The write was two bytes wide, so only the low half of the word is compared.
  EXPECT_EQ(Board(1).ConfigWord(0x300) & 0xFFFF, 0xBEEFu);
}

TEST_F(RegistersTest, TheDecoderIsWrittenAndReadOverTheTwoWireBus) {
  Board(2).ClearI2cEvents();
  ASSERT_EQ(Write(2, kSpaceI2c, 0x21, 1, 0x9C).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(2).I2c(0x6F)->registers[0x21], 0x9C);
  // The first byte is the 7-bit device address shifted left with the direction in bit 0: 0x6F
  // becomes 0xDE for writing and 0xDF for reading. The sub-address and the data follow.
  EXPECT_EQ(Bytes(Board(2).I2cEvents()), (std::vector<I2cEvent>{{I2cEvent::Byte, 0xDE, true},
                                                                 {I2cEvent::Byte, 0x21, true},
                                                                 {I2cEvent::Byte, 0x9C, true}}));
  EXPECT_EQ(Board(2).I2cEvents().back().kind, I2cEvent::Stop);
  Board(2).I2c(0x6F)->registers[0x0B] = 0x7E;
  Board(2).ClearI2cEvents();
  EXPECT_EQ(Read(2, kSpaceI2c, 0x0B, 1).Word(0), 0x7Eu);
  // A read first writes the sub-address, then addresses the device again with 0xDF to turn the
  // direction round. The flag of the data byte is false because the receiving side leaves the last
  // byte unacknowledged, which tells the device to stop sending.
  EXPECT_EQ(Bytes(Board(2).I2cEvents()), (std::vector<I2cEvent>{{I2cEvent::Byte, 0xDE, true},
                                                                 {I2cEvent::Byte, 0x0B, true},
                                                                 {I2cEvent::Byte, 0xDF, true},
                                                                 {I2cEvent::Byte, 0x7E, false}}));
  // The 2851 has a device on its bus too.
  EXPECT_EQ(Write(3, kSpaceI2c, 2, 1, 0xEF).status, STATUS_SUCCESS);
  EXPECT_EQ(Board(3).I2c(0x6F)->registers[2], 0xEF);
}

TEST_F(RegistersTest, AnAbsentDeviceIsTriedTenTimesThenTheTransferIsAbandoned) {
  Board(0).ClearI2cEvents();
  const Reply r = Read(0, kSpaceI2c, 61, 1);
  EXPECT_EQ(r.status, STATUS_SUCCESS);
  // The caller gets success and 0, so from the reply alone an absent device looks like a register
  // that holds 0.
  EXPECT_EQ(r.Word(0), 0u);
  const auto events = Board(0).I2cEvents();
  EXPECT_EQ(Bytes(events), std::vector<I2cEvent>(10, I2cEvent{I2cEvent::Byte, 0xDE, false}));
  // Nine restarts between the ten tries, then one stop: the read's second
  // half is never sent.
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().kind, I2cEvent::Stop);
  int startsAfterIdle = 0, stopsAfterIdle = 0;
  // The first two events are left out of the counts. Ten starts remain, the first one and nine
  // restarts.
  for (size_t i = 2; i < events.size(); ++i) {
    startsAfterIdle += events[i].kind == I2cEvent::Start;
    stopsAfterIdle += events[i].kind == I2cEvent::Stop;
  }
  EXPECT_EQ(startsAfterIdle, 10);
  EXPECT_EQ(stopsAfterIdle, 1);
  // A write gives up the same way, and reports success.
  Board(0).ClearI2cEvents();
  EXPECT_EQ(Write(0, kSpaceI2c, 61, 1, 5).status, STATUS_SUCCESS);
  // Exactly ten bytes also means that neither the sub-address 61 nor the value 5 was sent after
  // the failed tries.
  EXPECT_EQ(Bytes(Board(0).I2cEvents()).size(), 10u);
}

TEST_F(RegistersTest, OlderDecodersTakeTheLastByteWithoutItsAcknowledgeClock) {
  BoardConfig older = BoardFor(0x2861, 3);
  BoardConfig olderPxi = BoardFor(0x2861, 3);
  olderPxi.pciId = 0x6A951E3D;
  Plug(older);     // board 4
  Plug(olderPxi);  // board 5
  // The same one-byte read runs on each board from a cleared trace, which makes the pin counts
  // comparable without fixing an absolute number.
  for (size_t b : {2u, 4u, 5u}) {
    Board(b).ClearTrace();
    Board(b).I2c(0x6F)->registers[9] = 0x42;
    EXPECT_EQ(Read(static_cast<ULONG>(b), kSpaceI2c, 9, 1).Word(0), 0x42u) << b;
  }
  // Two pin writes fewer: the clock high and low of the acknowledge.
  EXPECT_EQ(PinWrites(Board(4)), PinWrites(Board(2)) - 2);
  // Board 5 differs from board 4 only in its PCI identifier, yet keeps the full acknowledge clock.
  EXPECT_EQ(PinWrites(Board(5)), PinWrites(Board(2)));
}

TEST_F(RegistersTest, LoadingTheDecoderWritesItsTableThenTheColourRegisters) {
  Process &p = *process_;
  const ULONG table = p.Allocate(300);
  std::vector<UCHAR> bytes(300);
  // The values wrap at a byte, so entry 61 is 0x80 + 0x3D = 0xBD and entry 128 is 0.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<UCHAR>(0x80 + i);
  p.Write(table, bytes.data(), 300);
  const struct {
    ULONG length;
    UCHAR register61;
    int written;
    UCHAR colour13C;
  } cases[] = {{4, 0x19, 4, 1}, {0, 0x08, 0, 0}, {300, 0x09, 256, 0}};  // the long table overwrites 61 with 0xBD
  for (const auto &c : cases) {
    SCOPED_TRACE(c.length);
    vyraboard::I2cDevice &decoder = *Board(2).I2c(0x6F);
    decoder.registers.fill(0);
    decoder.registers[61] = c.register61;
    Board(2).ClearTrace();
    std::vector<UCHAR> record = Words({2, table, c.length, 0, 0});
    // The record is 20 bytes: board, table address and length in the first 12, then the six colour
    // bytes at 12 to 17. The last two bytes stay 0.
    record.resize(20);
    const UCHAR six[] = {0x11, 0x22, 0x33, 0xFE, 0x55, 0x66};
    std::memcpy(record.data() + 12, six, 6);
    const Reply r = Function(p, handle_, kVyraLoadDecoder, record);
    ASSERT_EQ(r.status, STATUS_SUCCESS);
    EXPECT_EQ(r.Word(0), 0u);
    for (int i = 0; i < 256; ++i) {
      // A table that does not reach register 61 leaves the preset value there, which is neither
      // table data nor 0. With the long table the register is checked like the others.
      if (i == 61 && c.written <= 61) continue;
      EXPECT_EQ(decoder.registers[i], i < c.written ? bytes[i] : 0) << i;
    }
    std::vector<RegisterWrite> colour;
    // The range keeps the colour block and drops the bus pin writes at 0x206C that the table load
    // itself produces.
    for (const RegisterWrite &w : Board(2).Trace())
      if (w.offset >= 0x2600 && w.offset < 0x2800) colour.push_back(w);
    // Six registers take the record's bytes in order, skipping 0x272C. The fourth byte, 0xFE,
    // arrives as 0x02 while the others arrive unchanged. The seventh write has no byte in the
    // record.
    EXPECT_EQ(colour, (std::vector<RegisterWrite>{{0, 0x2720, 1, 0x11},
                                                  {0, 0x2724, 1, 0x22},
                                                  {0, 0x2728, 1, 0x33},
                                                  {0, 0x2730, 1, 0x02},
                                                  {0, 0x2734, 1, 0x55},
                                                  {0, 0x2738, 1, 0x66},
                                                  {0, 0x273C, 1, c.colour13C}}));
  }
}

TEST_F(RegistersTest, ADecoderTableTheCallerCannotReadFailsTheRequest) {
  Process &p = *process_;
  const ULONG hidden = p.Allocate(4096, kxkernel::Access::None);
  const ULONG shortRange = p.Allocate(4096);
  // The last address starts in readable memory, but 4000 + 200 runs past the 4096 bytes allocated:
  // 96 bytes could be read and the rest could not.
  for (ULONG address : {hidden, 0u, 0x1000u, shortRange + 4000}) {
    Board(2).ClearI2cEvents();
    Board(2).ClearTrace();
    std::vector<UCHAR> record = Words({2, address, 200, 0, 0});
    EXPECT_EQ(Function(p, handle_, kVyraLoadDecoder, record).status, STATUS_NOT_IMPLEMENTED) << std::hex << address;
    // No bus event and no register write means the whole table is checked before the first byte
    // goes out, so a bad buffer cannot leave the decoder half loaded.
    EXPECT_TRUE(Board(2).I2cEvents().empty());
    EXPECT_TRUE(Board(2).Trace().empty());
  }
}

}  // namespace
}  // namespace drivertest
