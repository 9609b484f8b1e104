// The camera serial port (functions 21 to 27): opening with the divisor
// and character format, reads that end at a terminator or their length,
// writes, the receive ring and its overflow, and the refusals.
#include "driverstate.h"

namespace drivertest {
namespace {

using vyraboard::RegisterWrite;
using vyraboard::SerialCamera;

struct SerialStatus {
  bool reading;
  bool writing;
  ULONG count;
};

class SerialTest : public DriverTest {
 protected:
  void SetUp() override {
    DriverTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
    Plug(BoardFor(0x2874, 4));
    Plug(BoardFor(0x2852, 2));
    p_ = &Client(&h_);
  }

  static std::vector<UCHAR> Settings(ULONG baud, UCHAR stop = 1, UCHAR data = 8, UCHAR parity = 'N',
                                     const std::string &terminator = "", ULONG loopback = 0, ULONG modemOverride = 0,
                                     UCHAR modemValue = 0) {
    VYRA_SERIAL_SETTINGS s{};
    s.board = 0;
    s.baudRate = baud;
    s.stopBits = stop;
    s.dataBits = data;
    s.parity = parity;
    s.fifoEnable = 1;
    s.loopback = loopback;
    std::memcpy(s.terminator, terminator.data(), terminator.size() < 8 ? terminator.size() : 8);
    s.terminatorLength = static_cast<ULONG>(terminator.size());
    s.modemOverride = modemOverride;
    s.modemValue = modemValue;
    std::vector<UCHAR> bytes(sizeof s);
    std::memcpy(bytes.data(), &s, sizeof s);
    return bytes;
  }

  ULONG Open(const std::vector<UCHAR> &settings) { return Function(*p_, h_, kVyraSerialOpen, settings).Word(0); }
  ULONG Call(ULONG function) { return Function(*p_, h_, function, Words({0})).Word(0); }
  // Function 23 from a buffer of the process holding the text.
  ULONG Write(const std::string &text) {
    const ULONG buffer = p_->Allocate(static_cast<ULONG>(text.size() + 1));
    p_->Write(buffer, text.data(), static_cast<ULONG>(text.size()));
    return Function(*p_, h_, kVyraSerialWrite, Words({0, buffer, static_cast<ULONG>(text.size())})).Word(0);
  }
  // Function 24 into a fresh buffer of the process, whose address goes to
  // *buffer.
  ULONG Read(ULONG length, ULONG *buffer) {
    *buffer = p_->Allocate(length ? length : 1);
    return Function(*p_, h_, kVyraSerialRead, Words({0, *buffer, length})).Word(0);
  }
  SerialStatus Status() {
    const Reply r = Function(*p_, h_, kVyraSerialStatus, Words({0}));
    EXPECT_EQ(r.status, STATUS_SUCCESS);
    return {r.out[0] != 0, r.out[1] != 0, r.Word(1)};
  }
  std::string Text(ULONG address, ULONG length) {
    std::string s(length, '\0');
    p_->Read(address, s.data(), length);
    return s;
  }
  void CameraSends(const std::string &bytes) {
    Board(0).WithCamera([&](SerialCamera &c) { c.Send(bytes); });
  }
  static std::string Ring() {
    const VYRA_SERIAL_STATE &s = VyraData.boards[0].serial;
    std::string r;
    for (ULONG i = s.rxRead; i != s.rxWrite; i = (i + 1) & 0xFF) r.push_back(static_cast<char>(s.rxRing[i]));
    return r;
  }

  Process *p_ = nullptr;
  ULONG h_ = 0;
};

TEST_F(SerialTest, OpenProgramsTheDivisorOfEachRateAndRefusesOthers) {
  const struct {
    ULONG rate, divisor;
  } rates[] = {{300, 384},  {600, 192},  {1200, 96},  {1800, 64},   {2000, 58},   {2400, 48}, {3600, 32},
               {4800, 24},  {7200, 16},  {9600, 12},  {19200, 6},   {38400, 3},   {56000, 2}};
  for (const auto &r : rates) {
    SCOPED_TRACE(r.rate);
    EXPECT_EQ(Open(Settings(r.rate)), 1u);
    EXPECT_EQ(Board(0).SerialPort().divisor, r.divisor);
  }
  // A refused open leaves the port as it was.
  for (ULONG rate : {57600u, 115200u, 0u, 2001u}) {
    SCOPED_TRACE(rate);
    Board(0).ClearTrace();
    EXPECT_EQ(Open(Settings(rate)), 0u);
    EXPECT_TRUE(Board(0).Trace().empty());
    EXPECT_EQ(Board(0).SerialPort().divisor, 2);
  }
}

TEST_F(SerialTest, OpenProgramsTheCharacterFormat) {
  const struct {
    UCHAR stop, data, parity;
    ULONG opened;
    UCHAR lineControl;
  } cases[] = {
      {1, 8, 'N', 1, 0x03}, {2, 7, 'E', 1, 0x1E}, {1, 5, 'O', 1, 0x08}, {2, 6, 'N', 1, 0x05}, {1, 7, 'O', 1, 0x0A},
      {3, 8, 'N', 0, 0},    {0, 8, 'N', 0, 0},    {1, 9, 'N', 0, 0},    {1, 4, 'N', 0, 0},    {1, 8, 'X', 0, 0},
      {1, 8, 'n', 0, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.stop) * 100 + c.data * 10 + (c.parity == 'N'));
    Open(Settings(9600));
    EXPECT_EQ(Open(Settings(9600, c.stop, c.data, c.parity)), c.opened);
    if (c.opened) {
      EXPECT_EQ(Board(0).SerialPort().lineControl, c.lineControl);
    } else {
      EXPECT_EQ(Board(0).SerialPort().lineControl, 0x03);
    }
  }
}

// The whole opening: the port quiet, the divisor through the latch, the
// format, the FIFOs cleared, modem control, the port's sources, then the
// board's enables for them.
TEST_F(SerialTest, OpenWritesThePortThenTheBoardsEnables) {
  Board(0).ClearTrace();
  ASSERT_EQ(Open(Settings(2000, 2, 7, 'E', "\r")), 1u);
  const std::vector<RegisterWrite> expected = {
      {0, 0x228C, 1, 0x00}, {0, 0x2284, 1, 0x00}, {0, 0x228C, 1, 0x80}, {0, 0x2284, 1, 0x00},
      {0, 0x2280, 1, 58},   {0, 0x228C, 1, 0x00}, {0, 0x228C, 1, 0x1E}, {0, 0x2288, 1, 0x07},
      {0, 0x2288, 1, 0x01}, {0, 0x2290, 1, 0x00}, {0, 0x2284, 1, 0x0D}, {0, 0x2008, 1, 0x02},
      {0, 0x08, 4, 0x03000000}, {0, 0x10, 4, 0x80000000}};
  EXPECT_EQ(Board(0).Trace(), expected);
  const VYRA_SERIAL_STATE &s = VyraData.boards[0].serial;
  EXPECT_EQ(s.terminatorLength, 1u);
  EXPECT_EQ(s.terminator[0], '\r');
  // Loopback, and a modem-control value that overrides it and is kept.
  Board(0).ClearTrace();
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "", 1, 1, 0x0B)), 1u);
  const auto trace = Board(0).Trace();
  EXPECT_EQ(trace[9], (RegisterWrite{0, 0x2290, 1, 0x10}));
  EXPECT_EQ(trace[10], (RegisterWrite{0, 0x2290, 1, 0x0B}));
  EXPECT_EQ(Board(0).SerialPort().modemControl, 0x0B);
  EXPECT_EQ(VyraData.boards[0].serial.modemControl, 0x0B);
  // A terminator longer than 8 bytes is cut to 8.
  std::vector<UCHAR> longer = Settings(9600, 1, 8, 'N', "12345678");
  longer[32] = 12;
  ASSERT_EQ(Open(longer), 1u);
  EXPECT_EQ(VyraData.boards[0].serial.terminatorLength, 8u);
}

TEST_F(SerialTest, AReadEndsAtTheTerminatorAndLeavesTheRestInTheRing) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  CameraSends("ab\rcd");
  EXPECT_EQ(Ring(), "ab\rcd");
  ULONG buffer;
  ASSERT_EQ(Read(10, &buffer), 1u);
  const SerialStatus done = Status();
  EXPECT_FALSE(done.reading);
  EXPECT_EQ(done.count, 3u);
  EXPECT_EQ(Text(buffer, 3), "ab\r");
  EXPECT_EQ(Ring(), "cd");
  ASSERT_EQ(Read(2, &buffer), 1u);  // the length ends it
  EXPECT_EQ(Status().count, 2u);
  EXPECT_EQ(Text(buffer, 2), "cd");
  EXPECT_EQ(Ring(), "");
}

TEST_F(SerialTest, AReadGoesOnInTheInterruptServiceUntilTheTerminatorOrTheLength) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r\n")), 1u);
  ULONG buffer;
  ASSERT_EQ(Read(10, &buffer), 1u);
  EXPECT_TRUE(Status().reading);
  CameraSends("xy\r");
  EXPECT_TRUE(Status().reading);  // half a terminator
  CameraSends("\nzz");
  const SerialStatus done = Status();
  EXPECT_FALSE(done.reading);
  EXPECT_EQ(done.count, 4u);
  EXPECT_EQ(Text(buffer, 4), "xy\r\n");
  EXPECT_EQ(Ring(), "zz");
  // Without the terminator the length ends it; what follows goes to the ring.
  ASSERT_EQ(Open(Settings(9600)), 1u);
  ASSERT_EQ(Read(4, &buffer), 1u);
  CameraSends("1234567");
  EXPECT_EQ(Status().count, 4u);
  EXPECT_EQ(Text(buffer, 4), "1234");
  EXPECT_EQ(Ring(), "567");
  // A read of nothing is done at once.
  ASSERT_EQ(Read(0, &buffer), 1u);
  const SerialStatus none = Status();
  EXPECT_FALSE(none.reading);
  EXPECT_EQ(none.count, 0u);
}

TEST_F(SerialTest, AWriteIsSentByTheInterruptServiceAndReportedDone) {
  ASSERT_EQ(Open(Settings(9600)), 1u);
  ASSERT_EQ(Write("hello"), 1u);
  EXPECT_EQ(Board(0).CameraReceived(), "hello");
  const SerialStatus done = Status();
  EXPECT_FALSE(done.writing);
  EXPECT_EQ(done.count, 5u);
  // The transmitter interrupt was turned off again once all was sent.
  EXPECT_EQ(Board(0).SerialPort().intEnable, 0x0D);
  EXPECT_EQ(kxkernel::UnclaimedDeliveriesOn(Node(0).InterruptLineNumber()), 0u);
  EXPECT_GT(kxkernel::DeliveriesOn(Node(0).InterruptLineNumber()), 0u);
}

TEST_F(SerialTest, TheCameraAnswersACommandAndTheReadGetsTheAnswer) {
  Board(0).WithCamera([](SerialCamera &c) { c.Answer("ID?\r", "VYRA CAM 2\r"); });
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  ASSERT_EQ(Write("ID?\r"), 1u);
  EXPECT_FALSE(Status().writing);
  ULONG buffer;
  ASSERT_EQ(Read(32, &buffer), 1u);
  const SerialStatus done = Status();
  EXPECT_EQ(done.count, 11u);
  EXPECT_EQ(Text(buffer, 11), "VYRA CAM 2\r");
}

TEST_F(SerialTest, OneTransferRunsAtATime) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  ULONG buffer, other;
  ASSERT_EQ(Read(8, &buffer), 1u);
  EXPECT_EQ(Write("no"), 0u);
  EXPECT_EQ(Read(8, &other), 0u);
  EXPECT_EQ(Board(0).CameraReceived(), "");
  EXPECT_TRUE(Status().reading);
  EXPECT_EQ(Call(kVyraSerialAbort), 1u);
  EXPECT_FALSE(Status().reading);
  CameraSends("late\r");  // no read is pending: the ring takes it
  EXPECT_EQ(Ring(), "late\r");
  EXPECT_EQ(Write("yes"), 1u);
  EXPECT_EQ(Board(0).CameraReceived(), "yes");
}

TEST_F(SerialTest, ThreeHundredCharactersWithoutAReadKeep255AndSetTheOverflow) {
  ASSERT_EQ(Open(Settings(9600)), 1u);
  std::string sent;
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<char>(i * 7));
  CameraSends(sent);
  EXPECT_EQ(Ring(), sent.substr(0, 255));
  EXPECT_EQ(VyraData.boards[0].serial.rxOverflow, 1);
  // The receive sources are off; the rest waits in the UART and on the line.
  EXPECT_EQ(Board(0).SerialPort().intEnable & 0x0D, 0);
  EXPECT_EQ(Board(0).SerialPort().received, 16u);
  // A flush empties the ring and lets the waiting characters in.
  EXPECT_EQ(Call(kVyraSerialFlush), 1u);
  EXPECT_EQ(VyraData.boards[0].serial.rxOverflow, 0);
  EXPECT_EQ(Board(0).SerialPort().intEnable, 0x0D);
  EXPECT_EQ(Ring(), sent.substr(255));
}

TEST_F(SerialTest, AReadAfterAnOverflowTakesTheRingAndTurnsReceivingBackOn) {
  ASSERT_EQ(Open(Settings(9600)), 1u);
  std::string sent;
  for (int i = 0; i < 300; ++i) sent.push_back(static_cast<char>('A' + i % 26));
  CameraSends(sent);
  ULONG buffer;
  // A read of nothing takes nothing; the full ring must not wrap to empty
  // when receiving is turned back on.
  ASSERT_EQ(Read(0, &buffer), 1u);
  Status();
  EXPECT_EQ(Ring(), sent.substr(0, 255));
  ASSERT_EQ(Read(255, &buffer), 1u);
  EXPECT_EQ(Status().count, 255u);
  EXPECT_EQ(Text(buffer, 255), sent.substr(0, 255));
  EXPECT_EQ(Ring(), sent.substr(255));
}

TEST_F(SerialTest, LoopbackBringsBackWhatIsWritten) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "", 1)), 1u);
  ASSERT_EQ(Write("abc"), 1u);
  Status();
  EXPECT_EQ(Board(0).CameraReceived(), "");
  ULONG buffer;
  ASSERT_EQ(Read(3, &buffer), 1u);
  EXPECT_EQ(Status().count, 3u);
  EXPECT_EQ(Text(buffer, 3), "abc");
}

TEST_F(SerialTest, ALineWhoseSettingsDifferGarblesTheCharacters) {
  Board(0).WithCamera([](SerialCamera &c) { c.SetLine(12, 0x03); });
  ASSERT_EQ(Open(Settings(19200)), 1u);
  ASSERT_EQ(Write("x"), 1u);
  EXPECT_EQ(Board(0).CameraReceived(), "");
  EXPECT_EQ(Board(0).CameraGarbled(), 1u);
  ASSERT_EQ(Open(Settings(9600)), 1u);
  ASSERT_EQ(Write("y"), 1u);
  EXPECT_EQ(Board(0).CameraReceived(), "y");
}

TEST_F(SerialTest, ModemAndLineStatusChangesAreServed) {
  ASSERT_EQ(Open(Settings(9600)), 1u);
  Board(0).WithCamera([](SerialCamera &c) { c.SetModemLines(SerialCamera::kCts | SerialCamera::kDcd); });
  // A character with a framing error: the line status first, then the data.
  Board(0).WithCamera([](SerialCamera &c) {
    c.SetLine(6, 0x03);
    c.Send("?");
  });
  EXPECT_EQ(Ring(), "?");
  const ULONG line = Node(0).InterruptLineNumber();
  EXPECT_GE(kxkernel::DeliveriesOn(line), 3u);
  EXPECT_EQ(kxkernel::UnclaimedDeliveriesOn(line), 0u);
  EXPECT_FALSE(Board(0).InterruptAsserted());
}

TEST_F(SerialTest, FlushEmptiesTheRingAndCloseClearsThePort) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  CameraSends("stale");
  EXPECT_EQ(Call(kVyraSerialFlush), 1u);
  EXPECT_EQ(Ring(), "");
  ULONG buffer;
  ASSERT_EQ(Read(8, &buffer), 1u);
  EXPECT_EQ(Call(kVyraSerialClose), 1u);
  const VYRA_SERIAL_STATE &s = VyraData.boards[0].serial;
  EXPECT_EQ(s.readActive, 0);
  EXPECT_EQ(s.readView.mdl, nullptr);
  EXPECT_EQ(s.terminatorLength, 0u);
  EXPECT_EQ(Board(0).SerialPort().intEnable, 0);
  EXPECT_EQ(Board(0).SerialPort().lineControl, 0);
  EXPECT_EQ(kxkernel::FrameOfPage(reinterpret_cast<void *>(static_cast<ULONG_PTR>(buffer))), 0u);
  // The port is closed: characters stay in the UART.
  CameraSends("q");
  EXPECT_EQ(Ring(), "");
  EXPECT_EQ(Board(0).SerialPort().received, 1u);
}

// A caller's buffer is locked and mapped before a transfer uses it: one
// the caller cannot read (write) or write (read) refuses the transfer, and
// the ring stays as it was.
TEST_F(SerialTest, ABufferTheCallerCannotUseRefusesTheTransfer) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  CameraSends("ab\r");
  const ULONG hidden = p_->Allocate(PAGE_SIZE, kxkernel::Access::None);
  const ULONG readOnly = p_->Allocate(PAGE_SIZE, kxkernel::Access::Read);
  p_->Write(readOnly, "ro", 2);
  EXPECT_EQ(Function(*p_, h_, kVyraSerialWrite, Words({0, hidden, 4})).Word(0), 0u);
  EXPECT_EQ(Function(*p_, h_, kVyraSerialRead, Words({0, readOnly, 4})).Word(0), 0u);
  EXPECT_EQ(Function(*p_, h_, kVyraSerialRead, Words({0, 0x1000, 4})).Word(0), 0u);
  EXPECT_EQ(Function(*p_, h_, kVyraSerialWrite, Words({0, readOnly, 0})).Word(0), 0u);
  EXPECT_EQ(Ring(), "ab\r");
  EXPECT_EQ(Board(0).CameraReceived(), "");
  // A buffer the caller may only read is enough to write from.
  EXPECT_EQ(Function(*p_, h_, kVyraSerialWrite, Words({0, readOnly, 2})).Word(0), 1u);
  EXPECT_EQ(Board(0).CameraReceived(), "ro");
}

TEST_F(SerialTest, AProcessThatEndsDuringAReadLeavesThePortToTheNext) {
  ASSERT_EQ(Open(Settings(9600, 1, 8, 'N', "\r")), 1u);
  ULONG buffer;
  ASSERT_EQ(Read(8, &buffer), 1u);
  p_->Exit();
  const VYRA_SERIAL_STATE &s = VyraData.boards[0].serial;
  EXPECT_EQ(s.readActive, 0);
  EXPECT_EQ(s.readPending, 0);
  // The characters go to the ring, not into the memory of the process that
  // is gone.
  CameraSends("after\r");
  EXPECT_EQ(Ring(), "after\r");
  p_ = &Client(&h_);
  ASSERT_EQ(Read(8, &buffer), 1u);
  EXPECT_EQ(Status().count, 6u);
  EXPECT_EQ(Text(buffer, 6), "after\r");
}

TEST_F(SerialTest, BoardsWithoutASerialPortRefuseEveryFunction) {
  for (ULONG f = kVyraSerialOpen; f <= kVyraSerialFlush; ++f) {
    SCOPED_TRACE(f);
    std::vector<UCHAR> record = f == kVyraSerialOpen ? Settings(9600) : Words({1, 0, 0});
    record[0] = 1;  // the 2852
    const Reply r = Function(*p_, h_, f, record);
    EXPECT_EQ(r.status, STATUS_NOT_IMPLEMENTED);
    EXPECT_EQ(r.returned, 0u);
    record[0] = 0xFF;
    record[1] = record[2] = record[3] = 0xFF;  // no board
    EXPECT_EQ(Function(*p_, h_, f, record).status, STATUS_NOT_IMPLEMENTED);
  }
  // The settings record is 44 bytes.
  std::vector<UCHAR> shorter = Settings(9600);
  shorter.pop_back();
  EXPECT_EQ(Function(*p_, h_, kVyraSerialOpen, shorter).status, STATUS_NOT_IMPLEMENTED);
}

}  // namespace
}  // namespace drivertest
