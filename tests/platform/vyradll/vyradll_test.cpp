/*
 * Drives the library's functions against a scripted camera line instead of a board. The fixture
 * installs the line as the back end, with one session, and removes it afterwards. A test first
 * queues the exchanges it expects; a serial write then uses up a step, and a serial read fetches
 * the answer that step holds. Other tests cover lookup by name, board records, stored error texts
 * and the order of argument checks. Without a back end the functions can still be called, but they
 * answer that they are not supported.
 */
#include "vyradll.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "loaded.h"
#include "scriptedline.h"

namespace {

using vyradll::ScriptedCameraLine;

class Library : public ::testing::Test {
 protected:
  void SetUp() override {
    // Session 7 belongs to the board with serial number 0x1234; the lookups below rely on this
    // pair.
    line_.AddSession(7, 0x1234);
    ASSERT_TRUE(vyradll::Attach(&line_));
    // Error texts are kept by the library and not by the line, so a fresh line alone would not
    // clear those of an earlier test.
    vyradll::ClearSerialErrors();
  }
  // Some tests have detached already by the time this runs, so a second detach has to be harmless.
  void TearDown() override { vyradll::Detach(); }

  // Binds a function by name the way a caller finds the loaded library.
  template <class F>
  F *Bind(const char *name) {
    // The handle is found only while a back end is attached. The caller supplies the function
    // type, and nothing here checks it against the real one.
    return reinterpret_cast<F *>(kxplat::GetProcAddress(kxplat::GetModuleHandleA("VYRA.DLL"), name));
  }
  ScriptedCameraLine line_;
};

TEST_F(Library, ServesItsFunctionsByName) {
  // The address found by name must be that of the function linked into the test.
  EXPECT_EQ(Bind<decltype(imgSessionSerialWrite)>("imgSessionSerialWrite"), &imgSessionSerialWrite);
  EXPECT_EQ(Bind<decltype(imgGetBoardData)>("imgGetBoardData"), &imgGetBoardData);
  // A name that is not served gives null, although the function itself exists and is called
  // directly in a later test.
  EXPECT_EQ(Bind<void()>("imgSnap"), nullptr);
  ScriptedCameraLine other;
  EXPECT_FALSE(vyradll::Attach(&other));  // already there
  vyradll::Detach();
  // Detaching also takes the module name away. The lower-case spelling shows nothing by itself,
  // since Bind uses the upper-case one.
  EXPECT_EQ(kxplat::GetModuleHandleA("vyra.dll"), nullptr);
  EXPECT_EQ(imgSessionSerialFlush(7), vyradll::kNotSupported);
}

TEST_F(Library, ScriptedExchanges) {
  // One step for each kind of answer, in the order in which the commands are sent below. The
  // command E is left out on purpose.
  line_.Expect("RESET\r", "OK\r");
  line_.ExpectNoData("A\r");
  line_.ExpectTimeout("B\r", "pa");
  line_.Expect("C\r", "late", 500);
  line_.ExpectWriteFailure("D\r", static_cast<vyradll::Status>(0xBFF60077));
  struct Case {
    const char *command;
    // Writing and reading have separate statuses: a command can be written without error and still
    // get no answer, while the failed write of D returns its scripted status.
    vyradll::Status write, read;
    const char *received;
  } cases[] = {
      {"RESET\r", 0, 0, "OK\r"},
      {"A\r", 0, vyradll::kSerialNoData, ""},
      {"B\r", 0, vyradll::kSerialTimeout, "pa"},
      {"C\r", 0, vyradll::kSerialTimeout, ""},  // answers after the 100 ms time-out
      {"D\r", static_cast<vyradll::Status>(0xBFF60077), vyradll::kSerialTimeout, ""},
      {"E\r", 0, vyradll::kSerialTimeout, ""},  // not in the script: silence
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.command);
    // Drops what the exchange before may have left, such as the late answer to C, so that a read
    // sees the answer to its own command.
    EXPECT_EQ(imgSessionSerialFlush(7), 0);
    std::uint32_t length = static_cast<std::uint32_t>(std::strlen(c.command));
    EXPECT_EQ(imgSessionSerialWrite(7, c.command, &length, 100), c.write);
    char buffer[256] = {};
    // The length works both ways: going in it is the room in the buffer, coming out it is the
    // number of bytes received.
    length = 255;
    EXPECT_EQ(imgSessionSerialRead(7, buffer, &length, 100), c.read);
    EXPECT_EQ(std::string(buffer, length), c.received);
  }
  EXPECT_EQ(line_.Unexpected(), std::vector<std::string>{"E\r"});
  // The five scripted steps are used up. The six writes counted next include the failed D and the
  // unscripted E.
  EXPECT_EQ(line_.StepsLeft(), 0u);
  EXPECT_EQ(line_.Written().size(), 6u);
}

TEST_F(Library, ReadsTakeAtMostTheLengthAndFlushDiscards) {
  // Six bytes read four at a time give "abcd" and then "ef". The second read succeeds although it
  // gets fewer bytes than it asked for.
  line_.Expect("X", "abcdef");
  line_.Expect("Y", "ghi");
  std::uint32_t length = 1;
  ASSERT_EQ(imgSessionSerialWrite(7, "X", &length, 10), 0);
  char buffer[8] = {};
  length = 4;
  EXPECT_EQ(imgSessionSerialRead(7, buffer, &length, 10), 0);
  EXPECT_EQ(std::string(buffer, length), "abcd");
  length = 4;
  EXPECT_EQ(imgSessionSerialRead(7, buffer, &length, 10), 0);
  EXPECT_EQ(std::string(buffer, length), "ef");
  length = 1;
  ASSERT_EQ(imgSessionSerialWrite(7, "Y", &length, 10), 0);
  // The answer "ghi" is already waiting when the flush drops it, so the next read times out with a
  // length of 0.
  EXPECT_EQ(imgSessionSerialFlush(7), 0);
  length = 4;
  EXPECT_EQ(imgSessionSerialRead(7, buffer, &length, 10), vyradll::kSerialTimeout);
  EXPECT_EQ(length, 0u);
}

TEST_F(Library, BoardLookupsAndErrorTexts) {
  line_.SetConfigWordD(0x1234, 0x80000001);
  std::uint32_t board = 0;
  EXPECT_EQ(imgGetAttribute(7, vyradll::kAttrBoardSerial, &board), 0);
  EXPECT_EQ(board, 0x1234u);
  // An unknown attribute is refused as argument 2 and, on the next line, an unknown session as
  // argument 1.
  EXPECT_EQ(imgGetAttribute(7, 0x3FF60001, &board), vyradll::kBadArgument2);
  EXPECT_EQ(imgGetAttribute(8, vyradll::kAttrBoardSerial, &board), vyradll::kBadArgument1);
  unsigned char record[1148] = {};
  EXPECT_EQ(imgGetBoardData(0x1234, record), vyradll::kBadArgument2);  // first word not set
  const std::uint32_t size = 1148;
  // The caller states the record's size in its first word before the call. With that word at zero,
  // the call above was refused.
  std::memcpy(record, &size, 4);
  ASSERT_EQ(imgGetBoardData(0x1234, record), 0);
  std::uint32_t serial, wordD;
  // The serial number is at byte 4 and configuration word D at byte 24. They are copied out
  // because a byte array need not be aligned for 32-bit reads.
  std::memcpy(&serial, record + 4, 4);
  std::memcpy(&wordD, record + 24, 4);
  EXPECT_EQ(serial, 0x1234u);
  EXPECT_EQ(wordD, 0x80000001u);

  // Of the 300 characters, 255 are kept. A session that has reported no error gives an empty text.
  EXPECT_EQ(imgSerialErrorInfo(7, 1, std::string(300, 'e').c_str()), 0);
  EXPECT_EQ(vyradll::LastSerialErrorText(7), std::string(255, 'e'));
  EXPECT_EQ(vyradll::LastSerialErrorKind(7), 1u);
  EXPECT_EQ(vyradll::LastSerialErrorText(8), "");
}

// Each call checks its arguments in their order and answers the status of
// the first it refuses, by that argument's position, without asking the
// back end; a call that finds no library installed answers kNotSupported
// before it looks at any.
TEST_F(Library, RefusedArgumentsAnswerTheStatusOfTheirPosition) {
  using namespace vyradll;
  // These variables are captured by reference and shared by the cases below; a call that succeeds
  // may change them.
  std::uint32_t word = 4;
  char text[8] = "x";
  void *pointer = nullptr;
  const struct {
    const char *call;
    // Each lambda has a type of its own, so std::function is what lets them share one array and
    // run a second time after the detach.
    std::function<Status()> run;
    Status refused;
  } cases[] = {
      {"serial write: no session", [&] { return imgSessionSerialWrite(0, text, &word, 10); }, kBadArgument1},
      {"serial write: no data", [&] { return imgSessionSerialWrite(7, nullptr, &word, 10); }, kBadArgument2},
      {"serial write: no length", [&] { return imgSessionSerialWrite(7, text, nullptr, 10); }, kBadArgument3},
      {"serial write: the first refused", [&] { return imgSessionSerialWrite(0, nullptr, nullptr, 10); },
       kBadArgument1},
      {"serial read: no buffer", [&] { return imgSessionSerialRead(7, nullptr, &word, 10); }, kBadArgument2},
      {"serial flush: no session", [&] { return imgSessionSerialFlush(0); }, kBadArgument1},
      {"error info: no text", [&] { return imgSerialErrorInfo(7, 1, nullptr); }, kBadArgument3},
      {"attribute: no id", [&] { return imgGetAttribute(0, kAttrBoardSerial, &word); }, kBadArgument1},
      {"attribute: no value", [&] { return imgGetAttribute(7, kAttrBoardSerial, nullptr); }, kBadArgument3},
      {"board data: no record", [&] { return imgGetBoardData(0x1234, nullptr); }, kBadArgument2},
      {"board count: nowhere to put it", [&] { return imgGetNumBoards(nullptr); }, kBadArgument1},
      {"serial number: nowhere to put it", [&] { return imgGetSerialNumber(0, nullptr); }, kBadArgument2},
      {"PCI identifier: nowhere to put it", [&] { return imgGetBoardPCIID(0x1234, nullptr); }, kBadArgument2},
      {"model: nowhere to put it", [&] { return imgGetBoardID(0x1234, nullptr); }, kBadArgument2},
      {"FPGA image: none", [&] { return ProgramFPGAs(nullptr, 4, 4); }, kBadArgument1},
      {"FPGA image: empty", [&] { return ProgramFPGAs(text, 0, 4); }, kBadArgument2},
      {"FPGA image: no such FPGA", [&] { return ProgramFPGAs(text, 4, 5); }, kBadArgument3},
      {"register read: width 3", [&] { return imgRead(0x1234, 2, 0, 3, &word); }, kBadArgument4},
      {"register read: no value", [&] { return imgRead(0x1234, 2, 0, 4, nullptr); }, kBadArgument5},
      {"register write: the width before the value", [&] { return imgWrite(0x1234, 2, 0, 0, nullptr); },
       kBadArgument4},
      {"interface open: no name", [&] { return imgInterfaceOpen(nullptr, &word); }, kBadArgument1},
      {"interface open: nowhere to put the id", [&] { return imgInterfaceOpen("img0", nullptr); }, kBadArgument2},
      {"session open: nowhere to put the id", [&] { return imgSessionOpen(1, nullptr); }, kBadArgument2},
      {"snap: nowhere to put the buffer", [&] { return imgSnap(7, nullptr); }, kBadArgument2},
      {"buffer list: nowhere to put the id", [&] { return imgCreateBufList(1, nullptr); }, kBadArgument2},
      {"buffer: nowhere to put it", [&] { return imgCreateBuffer(7, 0, 16, nullptr); }, kBadArgument4},
      {"dispose buffer: none", [&] { return imgDisposeBuffer(nullptr); }, kBadArgument1},
      {"abort: nowhere to put the index", [&] { return imgSessionAbort(7, nullptr); }, kBadArgument2},
      {"copy: no buffer", [&] { return imgSessionCopyBuffer(7, 0, nullptr, 0); }, kBadArgument3},
      {"camera data: no camera", [&] { return imgSessionUpdateCameraData(7, nullptr); }, kBadArgument2},
      // Accepted, the arguments reach the back end, which serves no
      // registers or snaps.
      {"register read: accepted", [&] { return imgRead(0x1234, 2, 0, 4, &word); }, kNotSupported},
      {"snap: accepted", [&] { return imgSnap(7, &pointer); }, kNotSupported},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), c.refused);
  }
  // None of the refused serial writes got as far as the line.
  EXPECT_TRUE(line_.Written().empty());
  // With the back end gone, the same calls must all give one answer, including those with bad
  // arguments.
  vyradll::Detach();
  for (const auto &c : cases) {
    SCOPED_TRACE(c.call);
    EXPECT_EQ(c.run(), kNotSupported);
  }
}

}  // namespace
