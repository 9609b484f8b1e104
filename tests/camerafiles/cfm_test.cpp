// The camera set-up interface against the driver interface library's
// stand-in with a scripted camera on the serial line.
#include "cfm.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <clocale>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "camerainfo.h"
#include "clock.h"
#include "digitalblock.h"
#include "fakes.h"
#include "loaded.h"
#include "scriptedline.h"
#include "testenv.h"
#include "vyradll.h"

namespace {

using camtest::TempFolder;
using vyradll::ScriptedCameraLine;

// The bound types are the library's own.
static_assert(std::is_same_v<ImgSessionSerialWriteFn, decltype(&imgSessionSerialWrite)>);
static_assert(std::is_same_v<ImgSessionSerialReadFn, decltype(&imgSessionSerialRead)>);
static_assert(std::is_same_v<ImgSessionSerialFlushFn, decltype(&imgSessionSerialFlush)>);
static_assert(std::is_same_v<ImgSerialErrorInfoFn, decltype(&imgSerialErrorInfo)>);
static_assert(std::is_same_v<ImgGetAttributeFn, decltype(&imgGetAttribute)>);
static_assert(std::is_same_v<ImgGetBoardDataFn, decltype(&imgGetBoardData)>);

constexpr std::uint32_t kSession = 5;
constexpr std::uint32_t kBoard = 0x77;
// The board type the camera is loaded for. Every call must pass the same value: with 32 the calls
// answer kVyraCameraInvalid.
constexpr std::uint32_t kType = 64;
// Has to match both the size argument and the Size field of the block; 975 in either place is
// refused.
constexpr std::uint32_t kSize = 976;

// Two reset commands (a clock action between them is not sent), an integer
// attribute with a serial action, a list whose first entry carries a serial
// action and a sub-attribute with a clock action, whose second entry carries
// an interface action, a pulse-generator attribute and an integer-or-list.
std::string CameraText(const std::string& reset = "RST\\r") {
  // The doubled backslashes put the two characters \r into the file, and the loader turns them
  // into a carriage return, so the tests expect "RST\r" on the line. Gain is stored as an integer
  // and shown through its Multiplier: Current 12 reads as 12 * 0.5 = 6.00.
  return "CameraFile (4.20) {\n"
         "   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
         "   InterfaceInfo (2874) {\n      BitDepth (12)\n      Serial { Baud (9600) }\n   }\n"
         "   CameraReset {\n"
         "      Action (Serial) {\n         Command (" + reset + ")\n         Response (OK\\r) Timeout (300) }\n"
         "      Action (Clock) { Frequency (1000) }\n"
         "      Action (Serial) { Command (INI\\r) Response (OK\\r) }\n"
         "   }\n"
         "   Attribute (Gain) { Value (Integer) { Min (0) Max (255) Increment (1)\n"
         "      Display { Multiplier (0.5) Precision (2) } Default (10) Current (12)\n"
         "      Action (Serial) { Command (G%03d\\r) Response (g%d\\r) Timeout (150) } } }\n"
         "   Attribute (Mode) { Value (List) {\n"
         "      Name (Fast) { Action (Serial) { Command (MF\\r) Response (OK\\r) }\n"
         "         Attribute (Speed) { Value (Integer) { Min (1) Max (9) Increment (1) Default (3) Current (3)\n"
         "            Action (Clock) { ValueFrequency } } } }\n"
         "      Name (Slow) { Action (Interface, 2874) { BitDepth (10) } }\n"
         "      Default (Fast) Current (Fast) } }\n"
         "   Attribute (Strobe) { Value (Integer) { Min (0) Max (100) Increment (1) Default (10) Current (10)\n"
         "      Action (PG) { Line (0) { Start (Low) 10, 20 } } } }\n"
         "   Attribute (Mixed) { Value (IntList) { Integer { Min (0) Max (9) Increment (1) }\n"
         "      Name { Name (Auto) { } } DefaultInt (1) CurrentInt (2) } }\n"
         "}\n";
}

// Each test gets a fresh scripted line attached as the driver library and a block filled from
// CameraText(). Tests script the answers on line_ first and then call the interface, since a
// command without a scripted answer ends in a time-out.
class Cfm : public ::testing::Test {
 protected:
  void SetUp() override {
    line_.AddSession(kSession, kBoard);
    ASSERT_TRUE(vyradll::Attach(&line_));
    vyradll::ClearSerialErrors();
    Load(CameraText());
  }
  // Detaching comes first, because the library was given the address of line_, which goes away
  // with the fixture. The block owns its camera object, so it is deleted here.
  void TearDown() override {
    vyradll::Detach();
    DeleteCameraObject(block_.Camera);
  }
  // May be called again inside a test to swap the camera. The old object must be deleted before
  // the memset, which wipes the only pointer to it. A failed ASSERT leaves this helper but not the
  // test that called it.
  void Load(const std::string& text) {
    DeleteCameraObject(block_.Camera);
    std::memset(&block_, 0, sizeof block_);
    // The memset has just zeroed Size, and the calls compare it with the size argument.
    block_.Size = kSize;
    ASSERT_EQ(LoadTextCamera(kType, folder_.Write("cam.txt", text).c_str(), &block_, kSize), 0u);
    ASSERT_NE(block_.Camera, nullptr);
  }
  // The reset commands answered as they should.
  void ScriptReset() {
    // Order as in the file: the first command, then the one after the clock action.
    line_.Expect("RST\r", "OK\r");
    line_.Expect("INI\r", "OK\r");
  }
  // The attribute actions of the camera as loaded.
  void ScriptAttributes() {
    // The stored 12 is sent, not the shown 6.00: G%03d gives G012, and the answer g%d must then be
    // g12. MF follows because Fast is the current entry of Mode; Slow's action is not run.
    line_.Expect("G012\r", "g12\r");
    line_.Expect("MF\r", "OK\r");
  }
  std::string ErrorText() { return vyradll::LastSerialErrorText(kSession); }

  TempFolder folder_;
  ScriptedCameraLine line_;
  // Zeroed so that the first Load finds a null Camera, which DeleteCameraObject has to accept.
  PCI_VYRA_DIGITAL_CAMERA block_{};
};

TEST_F(Cfm, InitSendsTheResetAndAppliesEveryAttribute) {
  ScriptReset();
  ScriptAttributes();
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), 0u);
  // Reset commands go out before the attributes, and those follow in file order. Speed and Strobe
  // write nothing, as their actions are of the clock and pulse-generator kinds.
  EXPECT_EQ(line_.Written(), (std::vector<std::string>{"RST\r", "INI\r", "G012\r", "MF\r"}));
  EXPECT_TRUE(line_.Unexpected().empty());
  EXPECT_EQ(block_.PixelClock, 3.0);  // Speed's clock takes the value
  for (const auto& e : line_.Log())
    if (e.kind == ScriptedCameraLine::Event::Read && e.data == "g12\r") {
      // The wait comes from the Timeout field of Gain's own action.
      EXPECT_EQ(e.timeoutMs, 150u);
    }
}

// The count includes the first try: four failures still succeed on the fifth write, while a fifth
// failure ends the call with the status of the exchange and no sixth write.
TEST_F(Cfm, TheFirstResetCommandIsTriedFiveTimes) {
  struct Case {
    int failures;
    VyraStatusCode result;
    std::size_t resets;  // RST written
  } cases[] = {{0, 0, 1}, {1, 0, 2}, {4, 0, 5}, {5, kVyraSerialTimeout, 5}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.failures);
    ScriptedCameraLine line;
    line.AddSession(kSession, kBoard);
    // The fixture's line is taken off first, so that each case runs on a line of its own with an
    // empty log.
    vyradll::Detach();
    ASSERT_TRUE(vyradll::Attach(&line));
    // With c.failures at 4 the script holds four time-outs and then a good answer, giving five
    // writes of RST. At 5 the good answer is left over, because the call has already given up.
    for (int i = 0; i < c.failures; ++i) line.ExpectTimeout("RST\r", "");
    line.Expect("RST\r", "OK\r");
    line.Expect("INI\r", "OK\r");
    line.Expect("G012\r", "g12\r");
    line.Expect("MF\r", "OK\r");
    EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), c.result);
    const auto written = line.Written();
    EXPECT_EQ(std::count(written.begin(), written.end(), "RST\r"), static_cast<long>(c.resets));
    // The line is local to this round of the loop, so the library must let go of it before it is
    // destroyed.
    vyradll::Detach();
  }
  // A later command is not retried: its first failure ends the call.
  ScriptedCameraLine line;
  line.AddSession(kSession, kBoard);
  ASSERT_TRUE(vyradll::Attach(&line));
  line.Expect("RST\r", "OK\r");
  // The failure is in the second command, so INI appears once in the log, its own status comes
  // back and no attribute is sent.
  line.ExpectNoData("INI\r");
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), kVyraSerialNoData);
  EXPECT_EQ(line.Written(), (std::vector<std::string>{"RST\r", "INI\r"}));
}

// RST succeeds in each case and INI fails, because INI is not retried and one scripted failure is
// therefore enough to end the call.
TEST_F(Cfm, FailedExchangesHandTheirTextToTheLibrary) {
  const std::string tail = "Expected: OK\r  Command was: INI\r";
  // A wrong answer gives the same status as no answer at all, and only the text tells them apart.
  // OKK\r counts as 4 bytes against the 3 of OK\r, so the carriage return is counted too. INI has
  // no Timeout field, and an answer 2001 ms late is past the wait it gets. A failed write returns
  // the driver's status unchanged and leaves no text.
  struct Case {
    const char* name;
    void (*script)(ScriptedCameraLine&);
    VyraStatusCode result;
    std::string text;
  } cases[] = {
      {"wrong answer", [](ScriptedCameraLine& l) { l.Expect("INI\r", "OKK\r"); }, kVyraSerialNoData,
       "Received unexpected response from camera. 4 bytes received, 3 expected. Expected: OK\r  Received: "
       "OKK\r  Command was: INI\r"},
      {"no data", [](ScriptedCameraLine& l) { l.ExpectNoData("INI\r"); }, kVyraSerialNoData,
       "Error reading from the camera. No data received. " + tail},
      {"part, then time-out", [](ScriptedCameraLine& l) { l.ExpectTimeout("INI\r", "O"); }, kVyraSerialTimeout,
       "Timeout reading from the camera. 1 bytes received. " + tail},
      {"answer too late", [](ScriptedCameraLine& l) { l.Expect("INI\r", "OK\r", 2001); }, kVyraSerialTimeout,
       "Timeout reading from the camera. 0 bytes received. " + tail},
      {"write fails", [](ScriptedCameraLine& l) { l.ExpectWriteFailure("INI\r", static_cast<std::int32_t>(0xBFF60099)); },
       0xBFF60099, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the failed write, which must leave the text empty, would still show the text of
    // the case before it.
    vyradll::ClearSerialErrors();
    line_.Expect("RST\r", "OK\r");
    c.script(line_);
    EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), c.result);
    EXPECT_EQ(ErrorText(), c.text);
    if (!c.text.empty()) {
      EXPECT_EQ(vyradll::LastSerialErrorKind(kSession), 1u);
    }
  }
}

TEST_F(Cfm, ErrorTextsStopAt255Characters) {
  const std::string longCommand(200, 'C');  // a file line holds at most 255
  Load(CameraText(longCommand));
  line_.Expect(longCommand, "NO\r");
  // Four more wrong answers, five in all, because this is the first reset command and is retried
  // after each mismatch.
  for (int i = 0; i < 4; ++i) line_.Expect(longCommand, "NO\r");
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), kVyraSerialNoData);
  const std::string head = "Received unexpected response from camera. 3 bytes received, 3 expected. Expected: OK\r"
                           "  Received: NO\r  Command was: ";
  // The head is 115 characters long, so with the 200 of the command the full text would be 315.
  // The cut at 255 keeps 140 of the C's.
  const std::string expected = (head + longCommand).substr(0, 255);
  EXPECT_EQ(ErrorText(), expected);
}

// Both ways of skipping the line still return success, so a caller cannot tell from the status
// that nothing was sent.
TEST_F(Cfm, NothingIsSentForSessionZeroOrABoardThatSkipsTheLine) {
  EXPECT_EQ(cfmInitCamera(0, kType, &block_, kSize), 0u);
  // Bit 31 of the board's configuration word is the one that turns serial traffic off.
  line_.SetConfigWordD(kBoard, 0x80000000);
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), 0u);
  std::uint32_t changes = 0;
  // The value is stored although nothing is sent: 3 / 0.5 = 6, which is why the later
  // initialisation writes G006.
  EXPECT_EQ(cfmSetCameraAttributeNumeric(kSession, &block_, kSize, "Gain", 3, &changes, kType), 0u);
  EXPECT_TRUE(line_.Log().empty());
  // Bit 30 alone does not skip.
  line_.SetConfigWordD(kBoard, 0x40000000);
  line_.Expect("RST\r", "OK\r");
  line_.Expect("INI\r", "OK\r");
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), kVyraSerialTimeout);  // G006 gets no answer
  // RST, INI and G006 were written. The time-out on G006 ends the call before MF.
  EXPECT_EQ(line_.Written().size(), 3u);
}

TEST_F(Cfm, AnEmptyResponseReadsNothingAndWaitsTheDelay) {
  line_.Expect("PING\r", "");
  const std::uint32_t start = kxplat::TickCountMs();
  // The last two arguments are the time-out, 100, and the delay after the write, 40, both in
  // milliseconds.
  EXPECT_EQ(SerialExchange(kSession, "PING\r", "", 100, 40), 0u);
  EXPECT_GE(kxplat::TickCountMs() - start, 40u);
  const auto log = line_.Log();
  // A flush and a write but no read: with no response to compare there is nothing to wait for
  // except the delay. The flush comes before the command.
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].kind, ScriptedCameraLine::Event::Flush);
  EXPECT_EQ(log[1].kind, ScriptedCameraLine::Event::Write);
}

// Under a fixed test clock the delay passes as sleeps of the platform clock,
// which move the clock on by the delay, instead of a wait for a tick count
// that never moves; a delay beyond the sleep's range is slept in parts.
TEST_F(Cfm, TheDelayIsSleptOnThePlatformClock) {
  line_.Expect("PING\r", "");
  // From here sleeps advance the clock without taking real time, so a delay of more than 49 days
  // can be tested at once.
  kxplat::SetFakeClock(1000000, 0);
  const std::int64_t start = kxplat::MonotonicUs();
  const VyraStatusCode status = SerialExchange(kSession, "PING\r", "", 100, 0xFFFFFFFFu);
  const std::int64_t waited = kxplat::MonotonicUs() - start;
  // The real clock is restored before the checks, which use the values saved above.
  kxplat::ClearFakeClock();
  EXPECT_EQ(status, 0u);
  // The product, 4294967295000 microseconds, does not fit in 32 bits, so the delay must be widened
  // before it is multiplied.
  EXPECT_EQ(waited, std::int64_t{0xFFFFFFFF} * 1000);
}

TEST_F(Cfm, WithoutTheLibraryOrOneOfItsFunctionsTheCallsFail) {
  vyradll::Detach();
  // Binding looks at the library as it is now: SetUp had one attached, and after Detach the same
  // call must fail and not rely on an earlier result.
  EXPECT_EQ(BindDriverLibrary(), kVyraNotSupported);
  EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), kVyraNotSupported);
  std::uint32_t changes = 0;
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "gain", "3", &changes, kType), kVyraNotSupported);
  // A library that lacks one function.
  const char* names[] = {"imgSessionSerialWrite", "imgSessionSerialRead", "imgSessionSerialFlush",
                         "imgSerialErrorInfo", "imgGetAttribute", "imgGetBoardData"};
  // Must stay in the same order as names, because the loop below pairs the two arrays by index.
  void* procs[] = {reinterpret_cast<void*>(&imgSessionSerialWrite), reinterpret_cast<void*>(&imgSessionSerialRead),
                   reinterpret_cast<void*>(&imgSessionSerialFlush), reinterpret_cast<void*>(&imgSerialErrorInfo),
                   reinterpret_cast<void*>(&imgGetAttribute), reinterpret_cast<void*>(&imgGetBoardData)};
  // Each round registers a library with five of the six functions. One missing function is enough
  // to refuse the whole library, even if the call at hand would not need it.
  for (int missing = 0; missing < 6; ++missing) {
    SCOPED_TRACE(names[missing]);
    std::vector<kxplat::ModuleExport> exports;
    for (int i = 0; i < 6; ++i)
      if (i != missing) exports.push_back({names[i], procs[i]});
    void* module = kxplat::RegisterLoadedModule("vyra.dll", exports.data(), exports.size());
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(BindDriverLibrary(), kVyraNotSupported);
    EXPECT_EQ(cfmInitCamera(kSession, kType, &block_, kSize), kVyraNotSupported);
    // Taken out again before the next round registers the same name, and before exports, whose
    // data was handed over, is destroyed.
    kxplat::UnregisterLoadedModule(module);
  }
}

TEST_F(Cfm, AttributesAreSetByNameWithTheirActionsAndChangeBits) {
  std::uint32_t changes = 0;
  // Gain 7.5 is internal 15.
  line_.Expect("G015\r", "g15\r");
  // Names match in any case. The number given is the shown value: 7.5 / 0.5 = 15 is stored and
  // sent as G015.
  EXPECT_EQ(cfmSetCameraAttributeNumeric(kSession, &block_, kSize, "gAIN", 7.5, &changes, kType), 0u);
  EXPECT_EQ(changes, kCfmChangeSerial | kCfmChangePG);  // the PG programs are applied again
  char text[32] = {};
  // Reading goes the other way: 15 * 0.5 = 7.5, written with the two decimals that Precision asks
  // for.
  EXPECT_EQ(cfmGetCameraAttributeString(kSession, &block_, kSize, "Gain", text, sizeof text, kType), 0u);
  EXPECT_STREQ(text, "7.50");

  // A sub-attribute of the current list entry, found in any case.
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "SPEED", "5", &changes, kType), 0u);
  // No serial bit, since Speed has only a clock action. ValueFrequency makes the value itself the
  // pixel clock.
  EXPECT_EQ(changes, kCfmChangeClock | kCfmChangePG);
  EXPECT_EQ(block_.PixelClock, 5.0);

  // The interface action changes the section and the block is refilled.
  EXPECT_EQ(block_.BitDepth, 12u);
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "mode", "slow", &changes, kType), 0u);
  // Slow has no serial action and Fast's command belongs to the entry being left, so nothing is
  // sent and the serial bit stays clear.
  EXPECT_EQ(changes, kCfmChangeInterface | kCfmChangePG);
  EXPECT_EQ(block_.BitDepth, 10u);
  EXPECT_EQ(cfmGetCameraAttributeString(kSession, &block_, kSize, "MODE", text, sizeof text, kType), 0u);
  // The name comes back as the file spells it, not as the caller typed it.
  EXPECT_STREQ(text, "Slow");
  // Speed belongs to the other entry now.
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "Speed", "4", &changes, kType), kVyraArg4);

  struct Refused {
    const char* name;
    const char* value;
    VyraStatusCode result;
  } refused[] = {
      {"Nothing", "1", kVyraArg4},     // no such attribute
      {"Mode", "Medium", kVyraArg5},   // no such entry
      {"Gain", "300", kVyraArg5},      // out of range
      {"Gain", "", kVyraArg5},         // no number
      {"Gain", "4x", kVyraArg5},       // more than a number
      {"Mixed", "3", kVyraArg5},       // integer-or-list values cannot be set
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.name + std::string(" = ") + r.value);
    // For Gain the limits apply to the stored value, so 300 stands for 600 against a Max of 255.
    EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, r.name, r.value, &changes, kType), r.result);
  }
  // No command was scripted for the refused values, so one that reached the line would show up
  // here.
  EXPECT_TRUE(line_.Unexpected().empty());
}

TEST_F(Cfm, SetFailuresOfTheActionsAreReturned) {
  std::uint32_t changes = 0;
  // 10 / 0.5 = 20, so g20\r is expected and nak\r is a mismatch.
  line_.Expect("G020\r", "nak\r");
  EXPECT_EQ(cfmSetCameraAttributeNumeric(kSession, &block_, kSize, "Gain", 10, &changes, kType), kVyraSerialNoData);
  // A failure of a sub-attribute's actions is returned, not taken for a
  // name that was not found.
  std::string text = CameraText();
  // 33 is the length of the text being searched for. Speed gets a serial action behind its clock
  // action, so that setting it can fail on the line.
  text.replace(text.find("Action (Clock) { ValueFrequency }"), 33,
               "Action (Clock) { ValueFrequency } Action (Serial) { Command (S%d\\r) Response (OK\\r) }");
  Load(text);
  line_.ExpectNoData("S2\r");
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "Speed", "2", &changes, kType), kVyraSerialNoData);
  vyradll::Detach();
  // The missing library is reported for a sub-attribute too, and not hidden behind kVyraArg4.
  EXPECT_EQ(cfmSetCameraAttributeString(kSession, &block_, kSize, "Speed", "3", &changes, kType), kVyraNotSupported);
}

// Mode has no number to give, so the numeric call blames the value argument, while a name that is
// not found blames the name. Mixed reads as text with success and yet copies nothing, so a caller
// must not rely on the buffer being filled.
TEST_F(Cfm, AttributesReadAsTextAndNumbers) {
  struct Case {
    const char* name;
    VyraStatusCode textResult;
    const char* text;
    VyraStatusCode numberResult;
    double number;
  } cases[] = {
      {"gain", 0, "6.00", 0, 6.0},
      {"Mode", 0, "Fast", kVyraArg5, 0},
      {"speed", 0, "3", 0, 3.0},
      {"Mixed", 0, "untouched", kVyraArg5, 0},  // integer-or-list: nothing copied
      {"Nothing", kVyraArg4, "untouched", kVyraArg4, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The known content shows whether the call wrote to the buffer at all.
    char text[32] = "untouched";
    EXPECT_EQ(cfmGetCameraAttributeString(kSession, &block_, kSize, c.name, text, sizeof text, kType), c.textResult);
    EXPECT_STREQ(text, c.text);
    double number = -1;
    EXPECT_EQ(cfmGetCameraAttributeNumeric(kSession, &block_, kSize, c.name, &number, kType), c.numberResult);
    if (c.numberResult == 0) {
      EXPECT_EQ(number, c.number);
    }
  }
}

// A page that cannot be written, and one that cannot be read at all.
class Guard {
 public:
  // Two neighbouring pages are mapped read-only and the second then loses all access. A call that
  // wrote to the first or read the second without checking would kill the test process, not just
  // fail an assertion.
  Guard() {
    page_ = static_cast<std::size_t>(sysconf(_SC_PAGESIZE));
    base_ = static_cast<char*>(mmap(nullptr, 2 * page_, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    mprotect(base_ + page_, page_, PROT_NONE);
  }
  ~Guard() { munmap(base_, 2 * page_); }
  char* ReadOnly() const { return base_; }
  char* NoAccess() const { return base_ + page_; }

 private:
  std::size_t page_;
  char* base_;
};

TEST_F(Cfm, ArgumentChecksGiveTheirPositionsCode) {
  Guard guard;
  auto* roBlock = reinterpret_cast<PCI_VYRA_DIGITAL_CAMERA*>(guard.ReadOnly());
  const char* badText = guard.NoAccess();
  PCI_VYRA_DIGITAL_CAMERA noCamera{};
  noCamera.Size = kSize;
  PCI_VYRA_DIGITAL_CAMERA wrongSize = noCamera;
  // The size argument stays correct in these cases, so it is the field inside the block that is
  // refused, with the code of the block and not that of the size.
  wrongSize.Size = 975;
  std::uint32_t changes = 0;
  char buffer[64];
  double number;
  PCI_VYRA_DIGITAL_CAMERA* b = &block_;
  // The calls run while this array is being built, in the order listed, and are compared
  // afterwards. The code names the position in the parameter list: cfmInitCamera takes the block
  // third and the size fourth, whereas the attribute calls take them second and third.
  struct Case {
    const char* what;
    VyraStatusCode got, expected;
  } cases[] = {
      {"init size", cfmInitCamera(kSession, kType, b, 975), kVyraArg4},
      {"init unwritable block", cfmInitCamera(kSession, kType, roBlock, kSize), kVyraArg3},
      {"init null block", cfmInitCamera(kSession, kType, nullptr, kSize), kVyraArg3},
      {"init block Size", cfmInitCamera(kSession, kType, &wrongSize, kSize), kVyraArg3},
      {"init no camera", cfmInitCamera(kSession, kType, &noCamera, kSize), kVyraNotSupported},
      {"init other board", cfmInitCamera(kSession, 32, b, kSize), kVyraCameraInvalid},
      {"set size", cfmSetCameraAttributeString(kSession, b, 1, "Gain", "1", &changes, kType), kVyraArg3},
      {"set block", cfmSetCameraAttributeString(kSession, roBlock, kSize, "Gain", "1", &changes, kType), kVyraArg2},
      {"set name", cfmSetCameraAttributeString(kSession, b, kSize, badText, "1", &changes, kType), kVyraArg4},
      {"set value", cfmSetCameraAttributeString(kSession, b, kSize, "Gain", nullptr, &changes, kType), kVyraArg5},
      {"set changes", cfmSetCameraAttributeString(kSession, b, kSize, "Gain", "1",
                                                  reinterpret_cast<std::uint32_t*>(guard.ReadOnly()), kType),
       kVyraArg6},
      {"set block Size", cfmSetCameraAttributeString(kSession, &wrongSize, kSize, "Gain", "1", &changes, kType),
       kVyraArg2},
      {"set no camera", cfmSetCameraAttributeString(kSession, &noCamera, kSize, "Gain", "1", &changes, kType),
       kVyraNotSupported},
      {"set other board", cfmSetCameraAttributeNumeric(kSession, b, kSize, "Gain", 1, &changes, 32), kVyraCameraInvalid},
      {"get size", cfmGetCameraAttributeString(kSession, b, 0, "Gain", buffer, 64, kType), kVyraArg3},
      {"get block", cfmGetCameraAttributeString(kSession, roBlock, kSize, "Gain", buffer, 64, kType), kVyraArg2},
      {"get name", cfmGetCameraAttributeString(kSession, b, kSize, nullptr, buffer, 64, kType), kVyraArg4},
      {"get buffer", cfmGetCameraAttributeString(kSession, b, kSize, "Gain", guard.ReadOnly(), 64, kType), kVyraArg5},
      {"get block Size", cfmGetCameraAttributeString(kSession, &wrongSize, kSize, "Gain", buffer, 64, kType),
       kVyraArg2},
      {"get no camera", cfmGetCameraAttributeString(kSession, &noCamera, kSize, "Gain", buffer, 64, kType),
       kVyraNotSupported},
      {"get other board", cfmGetCameraAttributeString(kSession, b, kSize, "Gain", buffer, 64, 32), kVyraCameraInvalid},
      {"numeric size", cfmGetCameraAttributeNumeric(kSession, b, 2, "Gain", &number, kType), kVyraArg3},
      {"numeric name", cfmGetCameraAttributeNumeric(kSession, b, kSize, badText, &number, kType), kVyraArg4},
      {"numeric value", cfmGetCameraAttributeNumeric(kSession, b, kSize, "Gain", nullptr, kType), kVyraArg5},
      {"update size", cfmUpdateCameraDataFromObject(kType, b, 0, block_.Camera, &changes), kVyraArg3},
      {"update block", cfmUpdateCameraDataFromObject(kType, roBlock, kSize, block_.Camera, &changes), kVyraArg2},
      {"update camera", cfmUpdateCameraDataFromObject(kType, b, kSize, nullptr, &changes), kVyraArg4},
      {"update changes", cfmUpdateCameraDataFromObject(kType, b, kSize, block_.Camera, nullptr), kVyraArg5},
      {"update block Size", cfmUpdateCameraDataFromObject(kType, &wrongSize, kSize, block_.Camera, &changes),
       kVyraArg2},
      {"update other board", cfmUpdateCameraDataFromObject(32, b, kSize, block_.Camera, &changes), kVyraCameraInvalid},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  // All refusals came before any serial traffic, so not even a flush was logged.
  EXPECT_TRUE(line_.Log().empty());
  // The refused updates left the block as it was loaded.
  EXPECT_EQ(block_.BitDepth, 12u);
}

TEST_F(Cfm, UpdateFromObjectRefillsTheBlockFromACopy) {
  // A camera on the stack: the block deletes the object it holds, so it must take a copy and not
  // this address.
  CameraInfo camera(*block_.Camera);
  std::uint32_t changes = 0;
  block_.PgClock = 99;  // differs from what the camera gives
  EXPECT_EQ(cfmUpdateCameraDataFromObject(kType, &block_, kSize, &camera, &changes), 0u);
  // The PG bit is reported because the clock of 99 was replaced. The interface and serial bits are
  // set on each successful update.
  EXPECT_EQ(changes, kCfmChangeInterface | kCfmChangeSerial | kCfmChangePG);
  EXPECT_NE(block_.Camera, &camera);
  EXPECT_EQ(block_.Size, kSize);
  EXPECT_EQ(block_.BitDepth, 12u);
  EXPECT_EQ(cfmUpdateCameraDataFromObject(kType, &block_, kSize, &camera, &changes), 0u);
  // The first update already put the camera's values in the block, so the PG clock no longer
  // differs and its bit is gone.
  EXPECT_EQ(changes, kCfmChangeInterface | kCfmChangeSerial);
  // The block's own object may be passed: the block keeps a sound copy.
  EXPECT_EQ(cfmUpdateCameraDataFromObject(kType, &block_, kSize, block_.Camera, &changes), 0u);
  EXPECT_EQ(changes, kCfmChangeInterface | kCfmChangeSerial);
  char text[16] = {};
  // Reads through the camera the block now holds. This would go wrong if the old object had been
  // deleted before it was copied.
  EXPECT_EQ(cfmGetCameraAttributeString(kSession, &block_, kSize, "Gain", text, sizeof text, kType), 0u);
  EXPECT_STREQ(text, "6.00");
}

// The text comes from the camera file and is formatted with a single int, so a conversion that
// takes another type, a second argument or a width from the arguments must be refused. Length
// modifiers narrow the value: 300 as hhd is 300 - 256 = 44, and 70000 as hu is 70000 - 65536 =
// 4464. %% is plain text and does not count as the one conversion.
TEST(CfmText, SerialTextsTakeOneIntegerConversionOnly) {
  struct Case {
    const char* text;
    int value;
    bool ok;
    std::string out;
  } cases[] = {
      {"G%d\r", 12, true, "G12\r"},
      {"G%03d", 7, true, "G007"},
      {"%-4i|", 5, true, "5   |"},
      {"%+d", 5, true, "+5"},
      {"%x %% done", 255, true, "ff % done"},
      {"%#X", 255, true, "0XFF"},
      {"%u", -1, true, "4294967295"},
      {"%hhd", 300, true, "44"},
      {"%hu", 70000, true, "4464"},
      {"%ld", -3, true, "-3"},
      {"%.3d", 4, true, "004"},
      {"PLAIN", 1, true, "PLAIN"},
      {"%%d", 1, true, "%d"},
      {"%s", 1, false, ""},
      {"%n", 1, false, ""},
      {"%p", 1, false, ""},
      {"%f", 1, false, ""},
      {"%*d", 1, false, ""},
      {"%d%d", 1, false, ""},
      {"%lld", 1, false, ""},
      {"%", 1, false, ""},
      {"G%1$d", 1, false, ""},
  };
  for (const Case& c : cases) {
    std::string out = "unchanged";
    EXPECT_EQ(FormatSerialText(c.text, c.value, &out), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(out, c.out) << c.text;
    }
  }
  std::string out;
  // A huge field width is accepted, but the result is cut to 255 characters.
  ASSERT_TRUE(FormatSerialText("X%0999999d", 1, &out));
  EXPECT_EQ(out.size(), 255u);
}

TEST_F(Cfm, AFileWithAStringConversionSendsNothing) {
  std::string text = CameraText();
  // Replaces the five characters of G%03d. The file still loads; the bad conversions are refused
  // when the action is about to run.
  text.replace(text.find("G%03d"), 5, "G%s%n");
  Load(text);
  std::uint32_t changes = 0;
  EXPECT_EQ(cfmSetCameraAttributeNumeric(kSession, &block_, kSize, "Gain", 2, &changes, kType), kVyraCameraInvalid);
  // Formatting fails before the exchange starts, so the log lacks even the flush.
  EXPECT_TRUE(line_.Log().empty());
}

TEST(CfmText, EscapeCodes) {
  const char raw[] = "a\r\n)\\\x01~";
  // Carriage return and line feed get their letter codes, the closing parenthesis and the
  // backslash get a backslash in front, and other control characters become \x with two hex
  // digits. The tilde is printable and stays.
  const std::string coded = "a\\r\\n\\)\\\\\\x01~";
  // Four bytes for each character, the length of a \x code, and one for the terminator. The z
  // filling would show if the terminator were not written.
  std::vector<char> out(4 * std::strlen(raw) + 1, 'z');
  cfmConvertEscapeCodes(raw, out.data());
  EXPECT_EQ(std::string(out.data()), coded);
  // Four bytes for every character is always enough.
  const std::string worst(10, '\x7F');
  std::vector<char> tight(4 * worst.size() + 1);
  EXPECT_TRUE(ConvertEscapeCodesSized(worst.c_str(), tight.data(), tight.size()));
  // Ten characters of 0x7F at four bytes each, which with the terminator fills the buffer of 41
  // exactly.
  EXPECT_EQ(std::strlen(tight.data()), 40u);
  char small[8] = "xxxxxxx";
  // The coded text takes 14 characters and a terminator, more than the 8 given. The result is then
  // an empty string, not a cut one that could end in the middle of a code.
  EXPECT_FALSE(ConvertEscapeCodesSized(raw, small, sizeof small));
  EXPECT_STREQ(small, "");
  cfmConvertEscapeCodes(nullptr, small);  // nothing happens
}

// Numbers from outside are read in the "C" locale whatever the process uses.
TEST_F(Cfm, NumbersAreConvertedInTheCLocale) {
  std::string why;
  // Needs a locale with a decimal comma to be installed, and is skipped with the reason where
  // there is none.
  if (!kxtest::UseDecimalCommaLocale(&why)) GTEST_SKIP() << why;
  std::uint32_t changes = 0;
  line_.Expect("G015\r", "g15\r");
  // In such a locale plain strtod would stop at the point and read 7, which would send G014 in
  // place of G015, and printf would write 7,50.
  const VyraStatusCode set = cfmSetCameraAttributeString(kSession, &block_, kSize, "Gain", "7.5", &changes, kType);
  char text[16] = {};
  const VyraStatusCode get = cfmGetCameraAttributeString(kSession, &block_, kSize, "Gain", text, sizeof text, kType);
  double number = 0;
  const VyraStatusCode numeric = cfmGetCameraAttributeNumeric(kSession, &block_, kSize, "Gain", &number, kType);
  // The locale belongs to the whole process, so it is put back before the checks and before other
  // tests run.
  kxtest::LeaveDecimalCommaLocale();
  EXPECT_EQ(set, 0u);
  EXPECT_EQ(get, 0u);
  EXPECT_STREQ(text, "7.50");
  EXPECT_EQ(numeric, 0u);
  EXPECT_EQ(number, 7.5);
}

}  // namespace
