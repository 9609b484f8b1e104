// The simulated machine: its description, the device files over the
// program's process, and what the boards are seen to receive.
#include "machine.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include "clock.h"
#include "devicefile.h"
#include "fpgaloader.h"
#include "kernel.h"
#include "testenv.h"
#include "vyraboard.h"
#include "vyradll.h"

namespace {

using kxmachine::BoardSetup;
using kxmachine::MachineSetup;
using kxmachine::ParseMachineSetup;
using kxmachine::SimulatedMachine;

// Exercises the simulated machine from its text description to what its boards record.
// ParseMachineSetup turns text into a MachineSetup, while the later tests mostly build one with
// MachineWith and give it to a SimulatedMachine. While that object lives, the ordinary calls for
// device files, FPGA programming and time act on it. Its lifetime therefore matters: devices,
// library and test clock are gone once it is destroyed, and several tests check just that after
// its scope has closed.
TEST(MachineSetup, DescriptionsReadOrAreRefusedWithAReason) {
  struct Good {
    const char *text;
    bool driver, library, testClock;
    // The first and third parts of a board are hexadecimal and the second is decimal: 2852/12/B2
    // gives 0x2852, 12 and 0xB2. The word nostart sets the last field.
    std::vector<BoardSetup> boards;
    const char *report;
  } good[] = {
      {"", false, false, false, {}, ""},
      {"driver", true, false, false, {}, ""},
      {" driver ; library ;; clock=test ", true, true, true, {}, ""},
      {"driver;board=2874/3/2874a1;board=2852/12/B2/nostart;report=/tmp/r.txt", true, false, false,
       {{0x2874, 3, 0x2874A1, false}, {0x2852, 12, 0xB2, true}}, "/tmp/r.txt"},
  };
  // Spaces around a part and empty parts between semicolons are ignored, and an empty text is a
  // valid machine with nothing in it.
  for (const Good &g : good) {
    SCOPED_TRACE(g.text);
    MachineSetup setup;
    std::string why;
    ASSERT_TRUE(ParseMachineSetup(g.text, &setup, &why)) << why;
    EXPECT_EQ(setup.driver, g.driver);
    EXPECT_EQ(setup.library, g.library);
    EXPECT_EQ(setup.testClock, g.testClock);
    EXPECT_EQ(setup.boards, g.boards);
    EXPECT_EQ(setup.report, g.report);
  }
  std::string many = "driver";
  // Each board has its own last number, so a repeated one cannot be the reason why the text with
  // 17 boards is refused.
  for (int i = 0; i < 17; ++i) many += ";board=2852/1/" + std::to_string(i + 1);
  // Among these are boards without a driver, a missing or extra part, a number too long for 32
  // bits and a report with no path.
  const std::string bad[] = {"drivers",        "board=2874/1/1",         "driver;board=2999/1/1",
                             "driver;board=2874/1",  "driver;board=2874/x/1", "driver;board=2874/1/1/later",
                             "driver;board=2874/1/1/nostart/x", "driver;board=2874/1/123456789", "report=",
                             many};
  for (const std::string &text : bad) {
    MachineSetup setup;
    std::string why;
    EXPECT_FALSE(ParseMachineSetup(text, &setup, &why)) << text;
    EXPECT_FALSE(why.empty()) << text;
  }
}

// The driver and the test clock are always on here; a test that wants the real clock changes
// testClock afterwards.
MachineSetup MachineWith(std::vector<BoardSetup> boards, bool library = false) {
  MachineSetup setup;
  setup.driver = true;
  setup.boards = std::move(boards);
  setup.library = library;
  setup.testClock = true;
  return setup;
}

TEST(DeviceFiles, OpensReachTheDriverThroughTheProgramsProcess) {
  using namespace kxplat;
  struct Case {
    const char *what;
    MachineSetup setup;
    const char *name;
    DWORD disposition;
    DWORD error;  // 0: it opens
  } cases[] = {
      {"a started board's device", MachineWith({{0x2874, 4, 1}}), "\\\\.\\pcivyra0", OPEN_EXISTING, 0},
      {"no driver", MachineSetup{}, "\\\\.\\pcivyra0", OPEN_EXISTING, ERROR_FILE_NOT_FOUND},
      {"a second device that is not there", MachineWith({{0x2874, 4, 1}}), "\\\\.\\pcivyra1", OPEN_EXISTING,
       ERROR_FILE_NOT_FOUND},
      {"a board that did not start", MachineWith({{0x2852, 2, 1, true}}), "\\\\.\\pcivyra0", OPEN_EXISTING,
       ERROR_GEN_FAILURE},
      {"no device name", MachineWith({{0x2874, 4, 1}}), "C:\\pcivyra0", OPEN_EXISTING, ERROR_INVALID_NAME},
      {"creating a device", MachineWith({{0x2874, 4, 1}}), "\\\\.\\pcivyra0", 2, ERROR_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // A new machine for each case, destroyed at the end of the pass, so no device or handle
    // carries over to the next one.
    SimulatedMachine machine(c.setup);
    const kxplat::HANDLE h = CreateFileA(c.name, GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition, 0, 0);
    // Checked on success too: an open that works must leave the last error at 0.
    EXPECT_EQ(GetLastError(), c.error);
    if (c.error == 0) {
      ASSERT_NE(h, INVALID_HANDLE_VALUE);
      // The same open file is counted in two places, over the device files and in the program's
      // process, and closing it must bring the process back to 0.
      EXPECT_EQ(OpenDeviceFiles(), 1);
      EXPECT_EQ(machine.ProgramProcess().OpenHandles(), 1);
      EXPECT_TRUE(CloseHandle(h));
      // The handle is no longer valid after the first close, so a second one fails instead of
      // closing something else.
      EXPECT_FALSE(CloseHandle(h));
      EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
      EXPECT_EQ(machine.ProgramProcess().OpenHandles(), 0);
    } else {
      EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    }
  }
  // Once the machine is gone no device exists.
  EXPECT_EQ(CreateFileA("\\\\.\\pcivyra0", 0, 0, nullptr, OPEN_EXISTING, 0, 0), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(DeviceFiles, SystemTextsOfTheErrors) {
  using namespace kxplat;
  char text[256];
  EXPECT_GT(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_GEN_FAILURE, 0, text, sizeof text, nullptr), 0u);
  EXPECT_STREQ(text, "The device is present but does not work.");
  // The result is the number of characters without the terminator, and an unknown code still gets
  // a text with its number.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 9999, 0, text, sizeof text, nullptr),
            std::strlen("Unknown error 9999."));
  // A buffer that is too small cuts the text: 8 bytes hold 7 characters and the terminator.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, text, 8, nullptr), 7u);
  EXPECT_STREQ(text, "The fil");
  EXPECT_EQ(FormatMessageA(0, nullptr, 2, 0, text, sizeof text, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // With no room even for the terminator nothing can be written, so the length is 0.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 2, 0, text, 0, nullptr), 0u);
}

TEST(Machine, TheImagesEachBoardReceivedAreReported) {
  kxtest::TempFolder folder;
  MachineSetup setup = MachineWith({{0x2874, 3, 0x2874A1}, {0x2852, 2, 0x2852B2}}, true);
  setup.report = folder.File("report.txt");
  const std::vector<std::uint8_t> image = vyraboard::FpgaImage({0xA1B2C3D4});
  {
    // The inner scope destroys the machine before the report is read below.
    SimulatedMachine machine(setup);
    EXPECT_TRUE(machine.Problem().empty());
    EXPECT_TRUE(kxplat::FakeClockSet());
    ASSERT_EQ(ProgramFPGAs(image.data(), static_cast<std::uint32_t>(image.size()), 6), 0);
    // A length that is no whole number of words: the last word is padded.
    ASSERT_EQ(ProgramFPGAs(image.data(), 5, 4), -57);
    const std::vector<kxmachine::FpgaLoad> loads = machine.FpgaLoads(0);
    ASSERT_EQ(loads.size(), 2u);
    EXPECT_EQ(loads[0].target, 6);
    EXPECT_EQ(loads[0].bytes, image);
    EXPECT_EQ(loads[1].target, 4);
    EXPECT_EQ(loads[1].bytes, (std::vector<std::uint8_t>{0xFF, 0xFF, 0xFF, 0xFF, 0x5A, 0, 0, 0}));
    EXPECT_TRUE(machine.FpgaLoads(1).empty());
  }
  EXPECT_FALSE(kxplat::FakeClockSet()) << "the machine's test clock goes with it";
  EXPECT_FALSE(vyradll::Attached());
  // Each board has its line in the order of the setup, even the second, which received no load.
  // Numbers are in lower-case hexadecimal without a prefix.
  std::string expected = "board 2874 2874a1\nload 6 ffffffff5a17c0de00000001a1b2c3d45e4d3c2b\nload 4 ffffffff5a000000\n"
                         "board 2852 2852b2\n";
  std::ifstream in(setup.report);
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), expected);
}

// The video runs at its pace on either clock; on the test clock each frame
// also takes real time, so the clock cannot run away from the threads that
// watch it.
TEST(Machine, TheVideoKeepsItsPaceOnEitherClock) {
  for (const bool testClock : {true, false}) {
    MachineSetup setup = MachineWith({{0x2852, 2, 0x2852B2}});
    setup.testClock = testClock;
    SimulatedMachine machine(setup);
    ASSERT_TRUE(machine.Problem().empty());
    const std::int64_t clockStart = kxplat::MonotonicUs();
    const auto realStart = std::chrono::steady_clock::now();
    {
      // The feeder is destroyed at the end of this inner scope, before either clock is read again,
      // so the times measured cover its whole life.
      kxmachine::VideoFeeder feeder(machine);
      // Real time on both passes; the test clock does not shorten it.
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    const std::int64_t realUs =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - realStart).count();
    const std::int64_t clockUs = kxplat::MonotonicUs() - clockStart;
    const auto frames = static_cast<std::int64_t>(machine.Board(0).VideoFrames());
    ASSERT_GE(frames, 1) << testClock;
    // No more frames than the clock's time allows (the first comes at once).
    EXPECT_LE(frames, clockUs / kxmachine::kVideoFramePeriodUs + 1) << testClock;
    if (testClock) {
      // The test clock moved a period a frame, and a frame took 2 ms.
      EXPECT_GE(clockUs, (frames - 1) * kxmachine::kVideoFramePeriodUs);
      EXPECT_LE(clockUs, (frames + 1) * kxmachine::kVideoFramePeriodUs);
      // Here the limit is real time, which keeps the test clock from racing ahead however fast the
      // host is.
      EXPECT_LE(frames, realUs / kxmachine::kFakeClockFrameUs + 1);
    }
  }
}

}  // namespace
