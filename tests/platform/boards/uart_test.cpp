// The serial port of the family B boards and the camera on its line, as
// devices: registers, FIFO, line and modem control, interrupts.
#include <gtest/gtest.h>

#include "vyraboard.h"

namespace {

using vyraboard::BoardFor;
using vyraboard::SerialCamera;
using vyraboard::Uart;
using vyraboard::VyraBoard;

// The port alone, with its camera.
class UartTest : public ::testing::Test {
 protected:
  std::uint8_t In(std::uint32_t reg) { return static_cast<std::uint8_t>(uart.Read(reg, 1)); }
  void Out(std::uint32_t reg, std::uint8_t value) { uart.Write(reg, 1, value); }
  // 9600 baud (divisor 12), 8 data bits, no parity, 1 stop bit.
  void Open(std::uint8_t fifoControl = 0x01) {
    Out(uart::kLineControl, 0x80);
    Out(uart::kIntEnable, 0);
    Out(uart::kData, 12);
    Out(uart::kLineControl, 0x03);
    Out(uart::kFifoControl, fifoControl | 0x06);
    Out(uart::kFifoControl, fifoControl);
  }
  std::string Drain() {
    std::string s;
    while (In(uart::kLineStatus) & uart::kDataReady) s.push_back(static_cast<char>(In(uart::kData)));
    return s;
  }

  SerialCamera camera;
  Uart uart{camera};
};

TEST_F(UartTest, TheDivisorLatchSharesTheDataAndEnableRegisters) {
  Out(uart::kLineControl, 0x80);
  Out(uart::kIntEnable, 0x01);  // divisor high
  Out(uart::kData, 0x80);       // divisor low
  EXPECT_EQ(uart.State().divisor, 0x180);
  EXPECT_EQ(In(uart::kData), 0x80);
  EXPECT_EQ(In(uart::kIntEnable), 0x01);
  Out(uart::kLineControl, 0x1E);
  EXPECT_EQ(In(uart::kIntEnable), 0x00);  // the enable register again
  EXPECT_EQ(uart.State().lineControl, 0x1E);
  EXPECT_TRUE(camera.Received().empty());  // nothing was sent while the latch was open
}

TEST_F(UartTest, CharactersGoToTheCameraAndComeBackThroughTheFifo) {
  Open();
  for (char c : std::string("ID?")) Out(uart::kData, static_cast<std::uint8_t>(c));
  EXPECT_EQ(camera.Received(), "ID?");
  camera.Send("cam 1");
  uart.TakeFromLine();
  EXPECT_EQ(uart.State().received, 5u);
  EXPECT_EQ(Drain(), "cam 1");
  // Twenty characters: the FIFO takes 16, the line keeps the rest until
  // there is room.
  camera.Send(std::string(20, 'x'));
  uart.TakeFromLine();
  EXPECT_EQ(uart.State().received, 16u);
  EXPECT_EQ(In(uart::kData), 'x');
  uart.TakeFromLine();
  EXPECT_EQ(uart.State().received, 16u);
  EXPECT_EQ(Drain().size(), 16u);
  uart.TakeFromLine();
  EXPECT_EQ(Drain().size(), 3u);
  EXPECT_EQ(In(uart::kLineStatus) & uart::kOverrun, 0);
}

TEST_F(UartTest, TheCameraAnswersWhatItWasScriptedWith) {
  Open();
  camera.Answer("ID?\r", "VC-1\r");
  camera.Answer("\r", "?\r");
  for (char c : std::string("ID?\rX\r")) Out(uart::kData, static_cast<std::uint8_t>(c));
  uart.TakeFromLine();
  EXPECT_EQ(Drain(), "VC-1\r?\r");
}

TEST_F(UartTest, DataBitsMaskTheCharactersBothWays) {
  Open();
  Out(uart::kLineControl, 0x02);  // 7 data bits
  Out(uart::kData, 0xC1);
  EXPECT_EQ(camera.Received(), std::string(1, '\x41'));
  camera.Send("\xFF");
  uart.TakeFromLine();
  EXPECT_EQ(In(uart::kData), 0x7F);
}

TEST_F(UartTest, SettingsTheCameraDoesNotShareGarbleTheLine) {
  camera.SetLine(12, 0x03);
  Open();
  Out(uart::kData, 'a');
  EXPECT_EQ(camera.Received(), "a");
  Out(uart::kLineControl, 0x80);
  Out(uart::kData, 6);  // 19200 baud
  Out(uart::kLineControl, 0x03);
  Out(uart::kData, 'b');
  EXPECT_EQ(camera.Received(), "a");
  EXPECT_EQ(camera.Garbled(), 1u);
  camera.Send("c");
  uart.TakeFromLine();
  const std::uint8_t status = In(uart::kLineStatus);
  EXPECT_TRUE(status & uart::kFramingError);
  EXPECT_TRUE(status & uart::kFifoError);
  EXPECT_EQ(In(uart::kLineStatus) & uart::kFramingError, 0);  // cleared by the read
  EXPECT_EQ(In(uart::kData), 'c');
}

// Priority of the identification: line status, received data (or the
// character time-out below the trigger level), transmitter empty, modem
// status; 1 when nothing is pending, bits 6-7 set with the FIFOs on.
TEST_F(UartTest, TheIdentificationGivesTheHighestPendingSource) {
  Open(0x41);  // FIFO on, trigger level 4
  EXPECT_EQ(In(uart::kIntId), 0xC1);
  EXPECT_FALSE(uart.InterruptAsserted());
  Out(uart::kIntEnable, 0x0F);
  // Enabling the transmitter interrupt with an empty holding register
  // raises it; reading the identification acknowledges it.
  EXPECT_TRUE(uart.InterruptAsserted());
  EXPECT_EQ(In(uart::kIntId), 0xC2);
  EXPECT_EQ(In(uart::kIntId), 0xC1);
  camera.SetModemLines(SerialCamera::kCts | SerialCamera::kDsr);
  uart.ModemLinesChanged();
  EXPECT_EQ(In(uart::kIntId), 0xC0);
  EXPECT_EQ(In(uart::kModemStatus), 0x33);  // both deltas, both lines
  EXPECT_EQ(In(uart::kIntId), 0xC1);
  camera.Send("ab");
  uart.TakeFromLine();
  EXPECT_EQ(In(uart::kIntId), 0xCC);  // below the trigger level: a time-out
  camera.Send("cd");
  uart.TakeFromLine();
  EXPECT_EQ(In(uart::kIntId), 0xC4);
  Out(uart::kData, 'z');
  EXPECT_EQ(In(uart::kIntId), 0xC4);  // received data goes before the transmitter
  Out(uart::kFifoControl, 0x43);      // the receive FIFO cleared
  EXPECT_EQ(In(uart::kIntId), 0xC2);
  EXPECT_EQ(In(uart::kIntId), 0xC1);
}

TEST_F(UartTest, LoopbackTurnsTheOutputsIntoTheInputs) {
  Open();
  Out(uart::kModemControl, 0x10);
  Out(uart::kData, 'q');
  EXPECT_TRUE(camera.Received().empty());
  EXPECT_EQ(In(uart::kData), 'q');
  camera.Send("w");  // the line is cut off
  uart.TakeFromLine();
  EXPECT_EQ(In(uart::kLineStatus) & uart::kDataReady, 0);
  In(uart::kModemStatus);
  Out(uart::kModemControl, 0x10 | 0x03);  // DTR and RTS come back as DSR and CTS
  EXPECT_EQ(In(uart::kModemStatus), 0x33);
  // Seventeen characters looped into the FIFO: the last is lost.
  for (int i = 0; i < 17; ++i) Out(uart::kData, static_cast<std::uint8_t>('a' + i));
  EXPECT_TRUE(In(uart::kLineStatus) & uart::kOverrun);
  EXPECT_EQ(Drain(), "abcdefghijklmnop");
  Out(uart::kModemControl, 0x00);
  uart.TakeFromLine();
  EXPECT_EQ(Drain(), "w");
}

TEST_F(UartTest, WithoutTheFifoTheReceiverHoldsOneCharacter) {
  Open(0x00);
  camera.Send("xyz");
  uart.TakeFromLine();
  EXPECT_EQ(uart.State().received, 1u);
  EXPECT_EQ(In(uart::kIntId), 0x01);  // no bits 6-7, nothing enabled
  Out(uart::kIntEnable, 0x01);
  EXPECT_EQ(In(uart::kIntId), 0x04);
  EXPECT_EQ(In(uart::kData), 'x');
  uart.TakeFromLine();
  EXPECT_EQ(In(uart::kData), 'y');
}

// On the board the port sits at 0x2280 of the family B boards; its pin
// reaches the acquisition logic's secondary sources, the logic's output the
// bus-interface chip, and the chip's pin the line.
TEST(BoardSerialPort, ThePortsPinReachesTheBoardsPinThroughItsEnables) {
  VyraBoard b(BoardFor(0x2874, 2));
  b.MmioWrite(0, 0x2280 + uart::kLineControl, 1, 0x03);
  b.MmioWrite(0, 0x2280 + uart::kIntEnable, 1, 0x01);
  b.WithCamera([](SerialCamera &c) { c.Send("k"); });
  EXPECT_EQ(b.SerialPort().received, 1u);
  EXPECT_EQ(b.MmioRead(0, 0x2010, 1), 0x04u);  // the secondary group shows the port
  EXPECT_EQ(b.MmioRead(0, 0x2008, 1), 0x00u);  // not enabled
  EXPECT_FALSE(b.InterruptAsserted());
  b.MmioWrite(0, 0x2008, 1, 0x02);
  EXPECT_EQ(b.MmioRead(0, 0x2008, 1), 0x02u);
  EXPECT_EQ(b.MmioRead(0, 0x0C, 4), 0x02000000u);  // the logic's input of the chip
  EXPECT_FALSE(b.InterruptAsserted());
  b.MmioWrite(0, 0x08, 4, 0x03000000);
  EXPECT_FALSE(b.InterruptAsserted());
  b.MmioWrite(0, 0x10, 4, 0x80000000);
  EXPECT_TRUE(b.InterruptAsserted());
  EXPECT_EQ(b.MmioRead(0, 0x14, 4), 0x80000000u);
  EXPECT_EQ(b.MmioRead(0, 0x2280, 1), static_cast<ULONG>('k'));  // the read clears the source
  EXPECT_FALSE(b.InterruptAsserted());
  EXPECT_EQ(b.MmioRead(0, 0x2010, 1), 0x00u);
}

TEST(BoardSerialPort, OnlyTheFamilyBBoardsHaveTheSerialPort) {
  VyraBoard a(BoardFor(0x2851, 1));
  a.MmioWrite(0, 0x2280, 1, 0x12);  // the 2851's look-up-table port index
  EXPECT_EQ(a.MmioRead(0, 0x2280, 1), 0x12u);
  EXPECT_EQ(a.CameraReceived(), "");
  VyraBoard b(BoardFor(0x2861, 4));
  b.MmioWrite(0, 0x228C, 1, 0x80);
  b.MmioWrite(0, 0x2280, 1, 12);
  b.MmioWrite(0, 0x228C, 1, 0x03);
  b.MmioWrite(0, 0x2280, 1, 'm');
  EXPECT_EQ(b.CameraReceived(), "m");
  EXPECT_EQ(b.SerialPort().divisor, 12);
}

}  // namespace
