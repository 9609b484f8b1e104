// The driver interface library over its driver client: the driver loaded on
// the kernel layer, a 2874 and a 2852 plugged in, a simulated process whose
// library the client is, and interface and camera files in a DATA folder of
// the test's own.
#include "vyraclient.h"

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>

#include "cfm.h"
#include "digitalblock.h"
#include "clientsession.h"
#include "imgr.h"
#include "fpgaloader.h"
#include "loaded.h"
#include "pcivyra.h"

namespace {

using vyraboard::BoardFor;
using vyradll::DriverClient;

// These serials go into both the simulated boards and the interface files, so a library call
// reaches a board by the number and not by its slot. Their digits also give the expected values of
// the narrow register reads further down.
constexpr std::uint32_t kSerial2874 = 0x2874A1;
constexpr std::uint32_t kSerial2852 = 0x2852B2;

// A digital camera whose reset takes two commands and which answers on a
// line that ends its answers with a carriage return.
const char kCameraText[] =
    "CameraFile (4.20) {\n"
    "   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
    "   InterfaceInfo (2874) {\n      BitDepth (8)\n"
    "      Serial { Baud (19200) Databits (8) Stopbits (1) Parity (N) TermChars (\\r) }\n   }\n"
    "   CameraReset {\n"
    "      Action (Serial) { Command (RST\\r) Response (OK\\r) Timeout (300) }\n"
    "      Action (Serial) { Command (INI\\r) Response (OK\\r) }\n"
    "   }\n"
    "   Attribute (Gain) { Value (Integer) { Min (0) Max (255) Increment (1) Default (10) Current (12)\n"
    "      Action (Serial) { Command (G%03d\\r) Response (g%d\\r) Timeout (150) } } }\n"
    "}\n";

// The fixture loads the driver but plugs no board and starts no library, because the tests differ
// in that order: some start with no board, some stop or remove one between two starts. A test that
// needs the library calls Start or OpenSession itself. No feeder thread runs here, so no images
// arrive.
class ClientTest : public clienttest::ClientSessionTest {
 protected:
  void SetUp() override {
    ClientSessionTest::SetUp();
    ASSERT_EQ(Load(), STATUS_SUCCESS);
  }

  // Both boards.
  void PlugBoth() {
    // The order of the two calls fixes the indexes the tests use: Board(0), Node(0) and
    // VyraData.boards[0] are the 2874, and index 1 is the 2852. Swapping them would break the
    // checks by index.
    Plug(BoardFor(0x2874, 4, kSerial2874));
    Plug(BoardFor(0x2852, 2, kSerial2852));
  }

  // The DATA folder exists only after the base set-up has made it. Binary mode keeps the text byte
  // for byte; the camera text holds a backslash followed by r, not a real carriage return, and
  // leaves that escape to whoever reads the file.
  void WriteData(const std::string &name, const std::string &text) {
    std::ofstream(data_ + "/DATA/" + name, std::ios::binary) << text;
  }
  // Gives the library's text for a status, and checks on the way that the library ended it within
  // the buffer.
  static std::string Text(vyradll::Status status) {
    char text[vyradll::kErrorTextSize];
    // Filling the buffer with a non-zero byte means that a zero found by memchr was written by the
    // library. Without it, a zero left on the stack could hide a missing terminator.
    std::memset(text, 0x5A, sizeof text);
    EXPECT_EQ(imgShowError(status, text), 0);
    EXPECT_NE(std::memchr(text, 0, sizeof text), nullptr);
    return text;
  }
};

// The functions are looked up by module and name, as a program that binds at run time does. Start
// has to come first, since it attaches the client whose module is asked for; a missing name is
// reported by the name itself.
TEST_F(ClientTest, RegistersTheWholeLibraryByName) {
  PlugBoth();
  Start();
  void *module = kxplat::GetModuleHandleA("vyra.dll");
  ASSERT_NE(module, nullptr);
  for (const char *name : {"imgInterfaceOpen", "imgSessionOpen", "imgClose", "imgSnap", "imgRead", "imgWrite",
                           "imgGetBoardPCIID", "imgShowErrorEx", "imgSessionSerialRead", "imgGetBoardData",
                           "imgGetIRQLevel", "imgGetBAR0"})
    EXPECT_NE(kxplat::GetProcAddress(module, name), nullptr) << name;
}

// Boards are counted and listed by index, but the calls after that take a serial number. What they
// return is compared with the configuration of the simulated board, so a mix-up between the two
// boards shows.
TEST_F(ClientTest, FindsBoardsBySerialNumber) {
  PlugBoth();
  Start();
  std::uint32_t count = 0;
  ASSERT_EQ(imgGetNumBoards(&count), 0);
  EXPECT_EQ(count, 2u);
  std::uint32_t serial = 0;
  ASSERT_EQ(imgGetSerialNumber(0, &serial), 0);
  EXPECT_EQ(serial, kSerial2874);
  ASSERT_EQ(imgGetSerialNumber(1, &serial), 0);
  EXPECT_EQ(serial, kSerial2852);
  // Two boards have the indexes 0 and 1, so 2 is the first index past the end.
  EXPECT_EQ(imgGetSerialNumber(2, &serial), vyradll::kNoSuchBoard);

  struct Case {
    std::uint32_t serial;
    std::uint32_t pciId, revision, model;
  } cases[] = {
      {kSerial2874, Board(0).Config().pciId, 4, 0x2874},
      {kSerial2852, Board(1).Config().pciId, 2, 0x2852},
  };
  // The same calls run for both boards, each with its own expected values; the trace names the
  // model when one fails.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.model);
    std::uint32_t pciId = 0, revision = 0;
    ASSERT_EQ(imgGetBoardPCIID(c.serial, &pciId), 0);
    EXPECT_EQ(pciId, c.pciId);
    // The low 16 bits of the PCI id are the vendor, the high 16 the device, as in the first word
    // of PCI configuration space.
    EXPECT_EQ(pciId & 0xFFFF, vyraboard::kVendor);
    ASSERT_EQ(imgGetBoardRevision(c.serial, &revision), 0);
    EXPECT_EQ(revision, c.revision);
    VYRA_BOARD_INFO info{};
    // The caller fills in the record's size before the call; the other fields start at zero, so
    // the matching values below come from the library.
    info.size = kVyraMaxOutput;
    ASSERT_EQ(imgGetBoardData(c.serial, &info), 0);
    EXPECT_EQ(info.serialNumber, c.serial);
    EXPECT_EQ(info.modelCode, c.model);
    EXPECT_EQ(info.configD, Board(c.model == 0x2874 ? 0 : 1).Config().Word(configrom::kConfigD));
    // The record gives neither the interrupt level nor the window's address.
    std::uint32_t level = 7, bar0 = 7;
    // Both variables start at 7, so a call that returned success without storing anything would
    // leave the sum at 14 or 7 instead of 0.
    ASSERT_EQ(imgGetIRQLevel(c.serial, &level), 0);
    ASSERT_EQ(imgGetBAR0(c.serial, &bar0), 0);
    EXPECT_EQ(level + bar0, 0u);
  }
  // No plugged board has the serial 0x999. An unknown serial gives the no-board status, while a
  // null result pointer is reported by its position among the arguments.
  std::uint32_t value = 0;
  EXPECT_EQ(imgGetIRQLevel(0x999, &value), vyradll::kNoSuchBoard);
  EXPECT_EQ(imgGetBAR0(0x999, &value), vyradll::kNoSuchBoard);
  EXPECT_EQ(imgGetBAR0(kSerial2852, nullptr), vyradll::kBadArgument2);
  EXPECT_EQ(imgGetBoardRevision(0x999, &value), vyradll::kNoSuchBoard);
  EXPECT_EQ(imgRead(0x999, kSpaceConfigMemory, 4, 4, &value), vyradll::kNoSuchBoard);
  EXPECT_NE(Text(vyradll::kNoSuchBoard).find("No frame grabber with that serial number"), std::string::npos);
}

// The third argument selects the FPGA: the checks show 4 reaching the memory FPGA and 6 the colour
// FPGA, both on the 2874. A value between them, 5, is refused as a bad third argument.
TEST_F(ClientTest, ProgramsTheFpgasOfEveryBoardThatCarriesThem) {
  PlugBoth();
  Start();
  std::uint32_t model = 0;
  ASSERT_EQ(imgGetBoardID(kSerial2852, &model), 0);
  EXPECT_EQ(model, 0x2852u);
  const std::vector<std::uint8_t> good = vyraboard::FpgaImage({0x11, 0x22, 0x33});
  const auto length = static_cast<std::uint32_t>(good.size());
  EXPECT_EQ(ProgramFPGAs(good.data(), length, 4), 0);
  EXPECT_EQ(VyraData.boards[0].memoryFpgaLoaded, 1u);
  EXPECT_EQ(ProgramFPGAs(good.data(), length, 6), 0);
  EXPECT_EQ(Board(0).ColourFpgaConfigurations(), 1u);
  // An image the FPGA does not take is reported, not taken as loaded.
  const std::vector<std::uint8_t> bad(64, 0x5A);
  // The driver's own status comes back unchanged here, so a caller can tell a rejected image from
  // a bad argument.
  EXPECT_EQ(ProgramFPGAs(bad.data(), 64, 6), kVyraFpgaNotDone);
  EXPECT_EQ(ProgramFPGAs(good.data(), length, 5), vyradll::kBadArgument3);
  EXPECT_EQ(ProgramFPGAs(nullptr, length, 4), vyradll::kBadArgument1);
  Stop();
  // Without a board that carries the FPGA there is nothing to do.
  ASSERT_EQ(Node(0).Remove(), STATUS_SUCCESS);
  // Only the 2852 is left now. The library is stopped before the 2874 is removed and started
  // afresh, so the new client has nothing open from before.
  Start();
  // The result is -1 rather than 0, which keeps "no board to program" apart from "programmed".
  EXPECT_EQ(ProgramFPGAs(good.data(), length, 4), -1);
}

// Registers are reached by serial number, address space, offset and width. The test covers reads
// of several widths, a write checked on the simulated board itself, and then the refusals.
TEST_F(ClientTest, ReadsAndWritesRegistersOfTheBoardNamed) {
  PlugBoth();
  Start();
  // The narrower reads return the low part of the same word: from 0x2852B2, two bytes give 0x52B2
  // and one byte gives 0xB2.
  struct Case {
    std::uint32_t serial, space, offset, width, expected;
  } reads[] = {
      {kSerial2874, kSpaceConfigMemory, configrom::kSerial, 4, kSerial2874},
      {kSerial2852, kSpaceConfigMemory, configrom::kSerial, 4, kSerial2852},
      {kSerial2852, kSpaceConfigMemory, configrom::kSerial, 2, kSerial2852 & 0xFFFF},
      {kSerial2852, kSpaceConfigMemory, configrom::kSerial, 1, kSerial2852 & 0xFF},
  };
  for (const Case &c : reads) {
    SCOPED_TRACE(testing::Message() << std::hex << c.serial << " width " << c.width);
    // The filler shows that a narrow read sets the whole result: a one-byte read must give 0xB2,
    // not 0xDEADBEB2.
    std::uint32_t value = 0xDEADBEEF;
    ASSERT_EQ(imgRead(c.serial, c.space, c.offset, c.width, &value), 0);
    EXPECT_EQ(value, c.expected);
  }
  // The UART's scratch register of the 2874, through the serial space.
  std::uint32_t value = 0xA5;
  ASSERT_EQ(imgWrite(kSerial2874, kSpaceSerial, 0x1C, 1, &value), 0);
  EXPECT_EQ(Board(0).SerialPort().scratch, 0xA5);
  // Clearing the variable makes sure the 0xA5 below was read back from the board and is not the
  // value left from the write.
  value = 0;
  ASSERT_EQ(imgRead(kSerial2874, kSpaceSerial, 0x1C, 1, &value), 0);
  EXPECT_EQ(value, 0xA5u);
  // What the driver refuses: a space the 2852 has not, an offset outside the
  // window, a width no access has.
  EXPECT_EQ(imgRead(kSerial2852, kSpaceSerial, 0x1C, 1, &value), vyradll::kDriverRefused);
  // Two kinds of refusal are told apart here. The missing space and the offset outside the window
  // come back as the driver's refusal, whereas the width 3, the space kSpaceCount and the null
  // pointer are named by argument position: fourth, second and fifth.
  EXPECT_EQ(imgRead(kSerial2874, kSpaceZaro, 0x10000, 4, &value), vyradll::kDriverRefused);
  EXPECT_EQ(imgRead(kSerial2874, kSpaceZaro, 0, 3, &value), vyradll::kBadArgument4);
  EXPECT_EQ(imgRead(kSerial2874, kSpaceCount, 0, 1, &value), vyradll::kBadArgument2);
  EXPECT_EQ(imgRead(kSerial2874, kSpaceZaro, 0, 4, nullptr), vyradll::kBadArgument5);
}

// The library remembers where it found a board last, but never reads a
// board that has taken another's place.
TEST_F(ClientTest, ABoardThatLeftIsNotReadAtItsOldPlace) {
  PlugBoth();
  Start();
  std::uint32_t value = 0;
  // This read must succeed first, so that the library has found the 2852 once and has a place to
  // remember when the board is gone.
  ASSERT_EQ(imgRead(kSerial2852, kSpaceConfigMemory, configrom::kSerial, 4, &value), 0);
  EXPECT_EQ(value, kSerial2852);
  ASSERT_EQ(Node(1).Remove(), STATUS_SUCCESS);
  constexpr std::uint32_t kNewSerial = 0x2851A7;
  Plug(BoardFor(0x2851, 2, kNewSerial));
  value = 0;
  // The old serial must fail even though another board can be read. Returning 0x2851A7 here would
  // mean that the library had trusted the remembered place without checking who sits there.
  EXPECT_EQ(imgRead(kSerial2852, kSpaceConfigMemory, configrom::kSerial, 4, &value), vyradll::kNoSuchBoard);
  ASSERT_EQ(imgRead(kNewSerial, kSpaceConfigMemory, configrom::kSerial, 4, &value), 0);
  EXPECT_EQ(value, kNewSerial);
  ASSERT_EQ(imgRead(kSerial2874, kSpaceConfigMemory, configrom::kSerial, 4, &value), 0);
  EXPECT_EQ(value, kSerial2874);
}

// An id that names nothing of the library's is refused by every call that
// takes it, with the status of the id's position among the call's
// arguments, before the call does anything else.
TEST_F(ClientTest, IdsThatNameNothingAreRefusedByTheirPosition) {
  PlugBoth();
  // The interface file is written before OpenSession, which starts the library and opens that very
  // name.
  MakeInterface("img0", 64, kSerial2874);
  ASSERT_NO_FATAL_FAILURE(OpenSession("img0"));
  std::uint32_t list = 0;
  // The list has a single element, so the index 1 used in the table is the first one out of range.
  ASSERT_EQ(imgCreateBufList(1, &list), 0);
  const std::uint32_t none = 0x12345;  // no interface, session or list
  std::uint32_t word = 0;
  void *pointer = nullptr;
  char bytes[4] = "ab";
  using vyradll::kBadArgument1, vyradll::kBadArgument2;
  // Each case is a call kept as a function, to be run later in the loop. They capture by reference
  // and share word, pointer and bytes; the serial cases set word to 2 just before their call, so a
  // count left untouched would be seen.
  const struct {
    const char *call;
    std::function<vyradll::Status()> run;
    vyradll::Status refused;
  } cases[] = {
      {"serial flush", [&] { return imgSessionSerialFlush(none); }, kBadArgument1},
      {"serial write", [&] { word = 2; return imgSessionSerialWrite(none, bytes, &word, 10); }, kBadArgument1},
      {"serial read", [&] { word = 2; return imgSessionSerialRead(none, bytes, &word, 10); }, kBadArgument1},
      {"snap", [&] { return imgSnap(none, &pointer); }, kBadArgument1},
      {"buffer", [&] { return imgCreateBuffer(none, 0, 16, &pointer); }, kBadArgument1},
      {"configure: the session", [&] { return imgSessionConfigure(none, list); }, kBadArgument1},
      {"configure: the list", [&] { return imgSessionConfigure(session_, none); }, kBadArgument2},
      {"acquire", [&] { return imgSessionAcquire(none, 0, nullptr); }, kBadArgument1},
      {"stop", [&] { return imgSessionStopAcquisition(none); }, kBadArgument1},
      {"abort", [&] { return imgSessionAbort(none, &word); }, kBadArgument1},
      {"copy", [&] { return imgSessionCopyBuffer(none, 0, bytes, 0); }, kBadArgument1},
      {"camera data", [&] { return imgSessionUpdateCameraData(none, bytes); }, kBadArgument1},
      {"element: the list", [&] { return imgSetBufferElement(none, 0, DriverClient::kItemSize, 16); }, kBadArgument1},
      {"element: the element", [&] { return imgSetBufferElement(list, 1, DriverClient::kItemSize, 16); },
       kBadArgument2},
      {"lock", [&] { return imgMemLock(none); }, kBadArgument1},
      {"unlock", [&] { return imgMemUnlock(none); }, kBadArgument1},
      {"dispose list", [&] { return imgDisposeBufList(none, 0); }, kBadArgument1},
      {"session open", [&] { return imgSessionOpen(none, &word); }, kBadArgument1},
      {"interface reset: a session's id", [&] { return imgInterfaceReset(session_); }, kBadArgument1},
      {"attribute", [&] { return imgGetAttribute(none, DriverClient::kAttrWidth, &word); }, kBadArgument1},
      {"set attribute", [&] { return imgSetAttribute(none, DriverClient::kAttrWidth, 1); }, kBadArgument1},
      {"close", [&] { return imgClose(none, 0); }, kBadArgument1},
  };
  // The cases run in table order. Those after the serial ones that also receive the address of
  // word must leave it alone, since it is checked for 0 only once, after the loop.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.refused);
  }
  // Nothing the library holds changed.
  EXPECT_EQ(client_->OpenInterfaces(), 1u);
  // One interface, one session and one list were made above, so the counts must still be 1. A
  // refused close or dispose that acted on something anyway would lower one of them.
  EXPECT_EQ(client_->OpenSessions(), 1u);
  EXPECT_EQ(client_->BufferLists(), 1u);
  EXPECT_EQ(word, 0u);  // a serial call gives its count, 0, even when refused
}

TEST_F(ClientTest, WithoutAStartedBoardTheDriverDoesNotAnswer) {
  // No board at all: no device to open.
  Start();
  // Starting the library succeeds without a driver to talk to; the failure appears only at the
  // first call that needs the driver.
  std::uint32_t count = 0;
  EXPECT_EQ(imgGetNumBoards(&count), vyradll::kNoDriver);
  Stop();
  // A board that is stopped refuses the open.
  Plug(BoardFor(0x2874, 4, kSerial2874));
  // The board is present but stopped, which has to give the same status as having no board at all.
  // A new client is started afterwards, so nothing from the first attempt carries over.
  ASSERT_EQ(Node(0).Stop(), STATUS_SUCCESS);
  Start();
  EXPECT_EQ(imgGetNumBoards(&count), vyradll::kNoDriver);
  std::uint32_t id = 0;
  // The interface file is valid and names the plugged board, so the status from the open can only
  // be about the driver and not about a missing file.
  MakeInterface("img0", 64, kSerial2874);
  EXPECT_EQ(imgInterfaceOpen("img0", &id), vyradll::kNoDriver);
  EXPECT_NE(Text(vyradll::kNoDriver).find("no board has been started"), std::string::npos);
  Stop();
  // The board is started again before the base class's tear-down runs.
  ASSERT_EQ(Node(0).Start(), STATUS_SUCCESS);
}

// Follows two opens of one interface through their whole life: the shared record, the attributes
// of session and interface, the refused values, and the closes with their effect on ids, on the
// record and on the driver watch.
TEST_F(ClientTest, InterfacesShareOneRecordAndSessionsCarryTheirSettings) {
  PlugBoth();
  WriteData("m1.txt", kCameraText);
  MakeInterface("img0", 64, kSerial2874, "m1.txt");
  // This file exists but names a serial that no plugged board has, which separates "board not
  // there" from "no such interface" below.
  MakeInterface("img9", 64, 0x999);
  Start();
  std::uint32_t a = 0, b = 0;
  ASSERT_EQ(imgInterfaceOpen("img0", &a), 0);
  // The name differs only in case and still finds the same interface. Each open gives its own id,
  // while both ids lead to one record.
  ASSERT_EQ(imgInterfaceOpen("IMG0", &b), 0);
  EXPECT_NE(a, b);
  // An interface id is an address in 32 bits, and what lies there first is a pointer to the
  // interface record; hence the cast to a pointer to a pointer and the extra dereference.
  auto *record = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(a));
  EXPECT_EQ(record, *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(b)));
  EXPECT_EQ(record->SerialNumber, kSerial2874);
  EXPECT_STREQ(record->InterfaceName, "img0");
  EXPECT_TRUE(client_->Watching());

  std::uint32_t session = 0;
  ASSERT_EQ(imgSessionOpen(a, &session), 0);
  std::uint32_t value = 0;
  // The board's serial can be asked through a session id or an interface id, with the same answer.
  ASSERT_EQ(imgGetAttribute(session, vyradll::kAttrBoardSerial, &value), 0);
  EXPECT_EQ(value, kSerial2874);
  ASSERT_EQ(imgGetAttribute(a, vyradll::kAttrBoardSerial, &value), 0);
  EXPECT_EQ(value, kSerial2874);
  struct Case {
    std::uint32_t attribute, value;
  } cases[] = {{DriverClient::kAttrChannel, 2}, {DriverClient::kAttrWidth, 640}, {DriverClient::kAttrHeight, 480},
               {DriverClient::kAttrRowPixels, 648}, {DriverClient::kAttrRepresentation, 4},
               {DriverClient::kAttrHueLockMode, 1}};
  // Each value is set and read back on the same session, so an attribute that lands in another
  // one's place shows as a wrong value.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.attribute);
    ASSERT_EQ(imgSetAttribute(session, c.attribute, c.value), 0);
    ASSERT_EQ(imgGetAttribute(session, c.attribute, &value), 0);
    EXPECT_EQ(value, c.value);
  }
  // A floating-point attribute does not fit the 32-bit value argument, so the set call is given
  // the address of the double, and the get call writes a double through its pointer.
  const double level = 0.75;
  ASSERT_EQ(imgSetAttribute(session, DriverClient::kAttrWhiteLevel,
                            static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&level))),
            0);
  double back = 0;
  ASSERT_EQ(imgGetAttribute(session, DriverClient::kAttrWhiteLevel, &back), 0);
  EXPECT_EQ(back, 0.75);
  // The three refusals go by argument position: channel 4 is a bad value (third), the unknown
  // attribute is second and the unknown id first.
  EXPECT_EQ(imgSetAttribute(session, DriverClient::kAttrChannel, 4), vyradll::kBadArgument3);
  EXPECT_EQ(imgSetAttribute(session, 0x3FF6FFFF, 1), vyradll::kBadArgument2);
  EXPECT_EQ(imgSetAttribute(0x12345, DriverClient::kAttrWidth, 1), vyradll::kBadArgument1);
  // The interface's own: the camera's board clock and data-line level.
  ASSERT_EQ(imgGetAttribute(a, DriverClient::kAttrClockMHz, &value), 0);
  EXPECT_EQ(value, 20u);
  ASSERT_EQ(imgGetAttribute(a, DriverClient::kAttrDifferential, &value), 0);

  // An interface whose board is not there does not open.
  std::uint32_t c = 0;
  // The interface file is found, but its board is not; the next line asks for a name that has no
  // file.
  EXPECT_EQ(imgInterfaceOpen("img9", &c), vyradll::kNoSuchBoard);
  EXPECT_EQ(imgInterfaceOpen("nothing", &c), vyradll::kNoInterface);

  // Closing the interface closes its session; the ids are gone after.
  ASSERT_EQ(imgClose(a, 1), 0);
  EXPECT_EQ(imgGetAttribute(session, DriverClient::kAttrWidth, &value), vyradll::kBadArgument1);
  EXPECT_EQ(imgClose(a, 1), vyradll::kBadArgument1);
  // The second id is still open, so the watch goes on. It ends only when the last interface
  // closes, as the checks at the end show.
  EXPECT_TRUE(client_->Watching());
  // A later open finds the copy a caller changed.
  record->DefaultChannel = 3;
  // The record is still valid after the first id was closed, because the second id keeps it open;
  // opening the name again therefore finds the channel 3 written to it and does not read the file
  // anew.
  ASSERT_EQ(imgInterfaceOpen("img0", &a), 0);
  EXPECT_EQ((*reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(a)))->DefaultChannel, 3u);
  ASSERT_EQ(imgClose(a, 1), 0);
  ASSERT_EQ(imgClose(b, 1), 0);
  // The last close also takes back the watch request, so the process has no request pending with
  // the driver.
  EXPECT_FALSE(client_->Watching());
  EXPECT_EQ(process_->PendingRequests(), 0);
  EXPECT_EQ(client_->OpenInterfaces(), 0u);
}

// Runs a camera's whole start-up over the simulated serial line: both reset commands, then the
// attribute's current value. Afterwards it checks how silence, a partial answer and a board
// without a port are reported.
TEST_F(ClientTest, CameraInitialisationTalksToTheCameraOnTheBoardsLine) {
  PlugBoth();
  WriteData("m1.txt", kCameraText);
  MakeInterface("img0", 64, kSerial2874, "m1.txt");
  // The camera stays silent at the first reset command and answers the
  // second: the first command is tried again.
  Board(0).WithCamera([](vyraboard::SerialCamera &camera) {
    // The answer is tied to two commands in a row, so the first RST gets nothing, its time-out
    // passes and the repeated RST completes the match.
    camera.Answer("RST\rRST\r", "OK\r");
    camera.Answer("INI\r", "OK\r");
    camera.Answer("G012\r", "g12\r");
  });
  Start();
  std::uint32_t interfaceId = 0, session = 0;
  ASSERT_EQ(imgInterfaceOpen("img0", &interfaceId), 0);
  ASSERT_EQ(imgSessionOpen(interfaceId, &session), 0);
  auto *record = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(interfaceId));
  ASSERT_NE(record->CameraHandle[0], nullptr);
  auto *block = static_cast<PCI_VYRA_DIGITAL_CAMERA *>(record->CameraHandle[0]->Data);
  EXPECT_EQ(block->BaudRate, 19200u);

  EXPECT_EQ(cfmInitCamera(session, 64, block, kDigitalCameraBlockSize), 0u);
  // The last command is the Gain attribute: its current value 12 put through G%03d gives G012, and
  // the camera's g12 fits the response pattern.
  EXPECT_EQ(Board(0).CameraReceived(), "RST\rRST\rINI\rG012\r");
  EXPECT_EQ(Board(0).CameraGarbled(), 0u);
  // The port runs at the camera's settings: 115200 / 19200.
  EXPECT_EQ(Board(0).SerialPort().divisor, 6);

  // A command the camera never answers: a time-out with its text.
  char answer[16] = {};
  // The length goes both ways: the caller passes the number of bytes to write or the room for
  // reading, and the call puts back the number handled.
  std::uint32_t length = 4;
  ASSERT_EQ(imgSessionSerialWrite(session, "XX?\r", &length, 100), 0);
  EXPECT_EQ(length, 4u);
  // One byte less than the buffer is offered, so the zero-filled array keeps a terminator.
  length = sizeof answer - 1;
  EXPECT_EQ(imgSessionSerialRead(session, answer, &length, 100), vyradll::kSerialNoData);
  EXPECT_EQ(length, 0u);
  // Part of an answer, without its terminator.
  Board(0).WithCamera([](vyraboard::SerialCamera &camera) { camera.Send("par"); });
  // The read before set the length to 0, so the room has to be given again.
  length = sizeof answer - 1;
  // Bytes that arrive without the closing carriage return give a time-out, not the no-data status,
  // and the caller still gets the 3 bytes received.
  EXPECT_EQ(imgSessionSerialRead(session, answer, &length, 100), vyradll::kSerialTimeout);
  EXPECT_EQ(std::string(answer, length), "par");
  EXPECT_NE(Text(vyradll::kSerialTimeout).find("Timeout"), std::string::npos);

  // The serial functions of a board without a port.
  MakeInterface("img1", 1, kSerial2852);
  std::uint32_t other = 0, otherSession = 0;
  ASSERT_EQ(imgInterfaceOpen("img1", &other), 0);
  ASSERT_EQ(imgSessionOpen(other, &otherSession), 0);
  // The session itself is valid, so the status speaks of the board's model and not of a bad
  // argument.
  EXPECT_EQ(imgSessionSerialFlush(otherSession), vyradll::kBadModel);
  ASSERT_EQ(imgClose(other, 1), 0);
  ASSERT_EQ(imgClose(session, 1), 0);
  ASSERT_EQ(imgClose(interfaceId, 1), 0);
  EXPECT_EQ(process_->PendingRequests(), 0);
}

TEST_F(ClientTest, ACameraObjectRefillsTheSessionsBlockWindowAndLine) {
  PlugBoth();
  WriteData("m1.txt", kCameraText);
  // The same camera with another line speed and an acquisition window.
  std::string faster = kCameraText;
  // Both replaced pieces, "Baud (19200)" and "BitDepth (8)", are 12 characters long, which is the
  // count given to replace. Changing the text of either in kCameraText means changing the search
  // string and the count here.
  faster.replace(faster.find("Baud (19200)"), 12, "Baud (38400)");
  faster.replace(faster.find("BitDepth (8)"), 12, "BitDepth (8) AcquisitionWindow (0, 0, 32, 8)");
  WriteData("m2.txt", faster);
  MakeInterface("img0", 64, kSerial2874, "m1.txt");
  MakeInterface("img2", 64, kSerial2874, "m2.txt");
  MakeInterface("img3", 64, kSerial2874);
  MakeInterface("img1", 1, kSerial2852);
  Start();
  std::uint32_t a = 0, b = 0, session = 0;
  ASSERT_EQ(imgInterfaceOpen("img0", &a), 0);
  ASSERT_EQ(imgSessionOpen(a, &session), 0);
  ASSERT_EQ(imgInterfaceOpen("img2", &b), 0);
  auto blockOf = [](std::uint32_t id) {
    auto *record = *reinterpret_cast<PCI_VYRA_INTERFACE **>(static_cast<std::uintptr_t>(id));
    return static_cast<PCI_VYRA_DIGITAL_CAMERA *>(record->CameraHandle[0]->Data);
  };
  PCI_VYRA_DIGITAL_CAMERA *block = blockOf(a);
  // This camera object belongs to the block of img2, so that interface stays open until the object
  // has been used for the last time.
  CameraInfo *edited = blockOf(b)->Camera;
  // The window is set to 64 by 16 first, so that the 32 by 8 read after the update must have come
  // from the new camera object.
  ASSERT_EQ(imgSetAttribute(session, DriverClient::kAttrWidth, 64), 0);
  ASSERT_EQ(imgSetAttribute(session, DriverClient::kAttrHeight, 16), 0);
  std::uint32_t length = 4;
  // The write makes the library open the port at the first camera's speed; only then can the
  // update be seen to close it and a later write to reopen it.
  ASSERT_EQ(imgSessionSerialWrite(session, "XX?\r", &length, 100), 0);
  EXPECT_EQ(Board(0).SerialPort().divisor, 6);  // 115200 / 19200

  ASSERT_EQ(imgSessionUpdateCameraData(session, edited), 0);
  // The block pointer was taken before the update, so this also shows that the block is refilled
  // in place and pointers to it stay good.
  EXPECT_EQ(block->BaudRate, 38400u);
  EXPECT_NE(block->Camera, edited);  // the block keeps a copy of its own
  std::uint32_t value = 0;
  ASSERT_EQ(imgGetAttribute(session, DriverClient::kAttrWidth, &value), 0);
  EXPECT_EQ(value, 32u);
  ASSERT_EQ(imgGetAttribute(session, DriverClient::kAttrHeight, &value), 0);
  EXPECT_EQ(value, 8u);
  // The port was closed and opens again at the new speed.
  length = 4;
  ASSERT_EQ(imgSessionSerialWrite(session, "XX?\r", &length, 100), 0);
  // 115200 / 38400 gives 3.
  EXPECT_EQ(Board(0).SerialPort().divisor, 3);
  std::uint32_t c = 0, noCamera = 0, d = 0, analog = 0;
  ASSERT_EQ(imgInterfaceOpen("img3", &c), 0);
  ASSERT_EQ(imgSessionOpen(c, &noCamera), 0);
  ASSERT_EQ(imgInterfaceOpen("img1", &d), 0);
  ASSERT_EQ(imgSessionOpen(d, &analog), 0);
  // Each row has one thing wrong. The interface id is a live id, but not a session's, so it is
  // refused like an unknown one; the last two sessions are valid and fail for what their interface
  // lacks.
  const struct {
    const char *what;
    std::uint32_t session;
    void *camera;
    vyradll::Status expected;
  } refusals[] = {
      {"no such session", 0x12345, edited, vyradll::kBadArgument1},
      {"no camera object", session, nullptr, vyradll::kBadArgument2},
      {"an interface id", a, edited, vyradll::kBadArgument1},
      {"channel without camera", noCamera, edited, vyradll::kNoCameraData},
      {"analog board", analog, edited, vyradll::kBadModel},
  };
  for (const auto &r : refusals) EXPECT_EQ(imgSessionUpdateCameraData(r.session, r.camera), r.expected) << r.what;
  for (std::uint32_t id : {d, c, b, a}) ASSERT_EQ(imgClose(id, 1), 0);
  EXPECT_EQ(process_->PendingRequests(), 0);
}

TEST_F(ClientTest, BuffersLockedThroughTheDriverAreReleasedByCloseOrByTheProcessEnd) {
  PlugBoth();
  MakeInterface("img0", 64, kSerial2874);
  Start();
  // Counts the locked slots in the driver's own table, so the test sees what the driver holds and
  // not what the library believes.
  auto lockedSlots = [] {
    int n = 0;
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) n += VyraData.tables.slots[i].locked ? 1 : 0;
    return n;
  };
  void *first = nullptr;
  // Unlike MakeBufferList, this neither locks nor configures, so the test can try the steps out of
  // order. An ASSERT that fails in here leaves only the lambda, not the test.
  auto makeList = [&](std::uint32_t session, std::uint32_t *list, std::uint32_t count) {
    ASSERT_EQ(imgCreateBufList(count, list), 0);
    for (std::uint32_t i = 0; i < count; ++i) {
      void *buffer = nullptr;
      ASSERT_EQ(imgCreateBuffer(session, 0, 4096, &buffer), 0);
      if (i == 0) first = buffer;
      const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
      ASSERT_EQ(imgSetBufferElement(*list, i, DriverClient::kItemAddress, address), 0);
      ASSERT_EQ(imgSetBufferElement(*list, i, DriverClient::kItemSize, 4096), 0);
      // For three buffers the commands are next, next, stop.
      ASSERT_EQ(imgSetBufferElement(*list, i, DriverClient::kItemCommand, i + 1 == count ? kListStop : kListNext),
                0);
    }
  };
  std::uint32_t interfaceId = 0, session = 0, list = 0;
  ASSERT_EQ(imgInterfaceOpen("img0", &interfaceId), 0);
  ASSERT_EQ(imgSessionOpen(interfaceId, &session), 0);
  makeList(session, &list, 3);
  // A list is configured only once its buffers are locked.
  EXPECT_EQ(imgSessionConfigure(session, list), vyradll::kNotConfigured);
  ASSERT_EQ(imgMemLock(list), 0);
  EXPECT_EQ(lockedSlots(), 3);
  // A locked buffer stays until its list lets it go.
  EXPECT_EQ(imgDisposeBuffer(first), vyradll::kBadArgument1);
  // The same call was refused before the lock and now succeeds; nothing but the locking has
  // changed in between.
  ASSERT_EQ(imgSessionConfigure(session, list), 0);
  // The session has no window yet: nothing is started.
  EXPECT_EQ(imgSessionAcquire(session, 1, nullptr), vyradll::kEmptyWindow);
  // Unlocking comes before disposing of the list, and the driver's slots must be free at once, not
  // only when the session closes.
  ASSERT_EQ(imgMemUnlock(list), 0);
  EXPECT_EQ(lockedSlots(), 0);
  // The second argument is 1 here and the buffers are not disposed of one by one, unlike in
  // DisposeBufferList, which disposes of each and passes 0.
  ASSERT_EQ(imgDisposeBufList(list, 1), 0);
  EXPECT_EQ(client_->BufferLists(), 0u);
  ASSERT_EQ(imgClose(session, 1), 0);
  ASSERT_EQ(imgClose(interfaceId, 1), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);

  // The process ends with buffers locked and everything open: the driver's
  // clean-up, started by the watch, leaves nothing locked.
  ASSERT_EQ(imgInterfaceOpen("img0", &interfaceId), 0);
  ASSERT_EQ(imgSessionOpen(interfaceId, &session), 0);
  makeList(session, &list, 2);
  ASSERT_EQ(imgMemLock(list), 0);
  EXPECT_EQ(lockedSlots(), 2);
  // The watch is a request that stays pending with the driver while an interface is open; the end
  // of the process ends it, and that is how the driver learns it must clean up.
  EXPECT_EQ(process_->PendingRequests(), 1);  // the watch
  process_->Exit();
  EXPECT_EQ(lockedSlots(), 0);
  EXPECT_EQ(kxkernel::RequestsInFlight(), 0);
  Stop();  // the library of an ended process lets go without a fault
}

// No library is started in this test: the texts are available without an attached client or a
// board.
TEST_F(ClientTest, EveryStatusHasAText) {
  // The last two rows are statuses without a text of their own. They are printed in hexadecimal,
  // as an error when the top bit is set (0xBFF6FFF0) and as a warning when it is clear
  // (0x3FF6FFF0).
  struct Case {
    vyradll::Status status;
    const char *words;
  } cases[] = {
      {vyradll::kNoSuchBoard, "serial number"},
      {vyradll::kNoDriver, "driver does not answer"},
      {vyradll::kSerialTimeout, "Timeout reading"},
      {vyradll::kSerialNoData, "No data"},
      {vyradll::kAcquisitionTimeout, "no image arrived"},
      {vyradll::kEmptyWindow, "width or height is 0"},
      {static_cast<vyradll::Status>(0xBFF6FFF0), "Error 0xBFF6FFF0"},
      {0x3FF6FFF0, "Warning 0x3FF6FFF0"},
  };
  for (const Case &c : cases) EXPECT_NE(Text(c.status).find(c.words), std::string::npos) << c.words;
  char text[vyradll::kErrorTextSize];
  // The id 5 was never given out, yet the call succeeds and gives the same text as imgShowError,
  // so a caller can ask for a text even when its session failed to open.
  EXPECT_EQ(imgShowErrorEx(5, vyradll::kNoSuchBoard, text), 0);
  EXPECT_EQ(std::string(text), Text(vyradll::kNoSuchBoard));
  EXPECT_EQ(imgShowError(0, nullptr), vyradll::kBadArgument2);
}

}  // namespace
