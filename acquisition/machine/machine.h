// The simulated machine that a program of the acquisition side runs on,
// described by a text:
//
//   driver                  the frame-grabber driver is installed and loaded
//   board=MODEL/REV/SERIAL  a board plugged in (model and serial in hex,
//                           revision in decimal), in slot order; with
//                           "/nostart" its start fails
//   library                 the driver interface library "vyra.dll" is
//                           installed (it serves the program's process)
//   clock=test              the machine's clock is the platform's test
//                           clock: sleeps and waits move it, no real time
//                           passes
//   report=PATH             at shut-down, what the boards received is
//                           written to the host file PATH (see Report)
//   debug                   the driver's debug output goes to the standard
//                           error stream (else it is dropped)
//
// Items are separated by ';'; blanks around them are ignored. A program
// takes its machine from the environment variable KX_MACHINE; without it the
// machine has no driver, no boards and no library.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kxkernel {
class Process;
}
namespace vyraboard {
class VyraBoard;
}
namespace vyradll {
class DriverClient;
}

namespace kxmachine {

struct BoardSetup {
  std::uint32_t model = 0;  // 0x2851 .. 0x2874
  std::uint32_t revision = 0;
  std::uint32_t serial = 0;
  bool failStart = false;
  bool operator==(const BoardSetup &) const = default;
};

struct MachineSetup {
  bool driver = false;
  std::vector<BoardSetup> boards;
  bool library = false;
  bool testClock = false;
  bool debug = false;
  std::string report;
};

// At most this many boards, as the driver serves.
constexpr std::size_t kMaxMachineBoards = 16;

// Reads a description; false with the reason for a malformed one (an
// unknown item, a model no board is made of, a number that does not read,
// boards without the driver, too many boards).
bool ParseMachineSetup(std::string_view text, MachineSetup *setup, std::string *why);

// One FPGA image as a board's configuration logic received it, the bytes in
// the order of the image file (a last word padded with zeros).
struct FpgaLoad {
  int target = 0;  // 4 the memory controller, 6 the colour-space converter
  std::vector<std::uint8_t> bytes;
};

class SimulatedMachine {
 public:
  // Brings the machine up: the test clock, the driver with its boards, the
  // program's process (whose device opens the device-file calls make), and
  // the library. Problem() tells what failed.
  explicit SimulatedMachine(const MachineSetup &setup);
  // Takes it down in the reverse order and writes the report when one is
  // asked for.
  ~SimulatedMachine();
  SimulatedMachine(const SimulatedMachine &) = delete;
  SimulatedMachine &operator=(const SimulatedMachine &) = delete;

  const std::string &Problem() const { return problem_; }
  kxkernel::Process &ProgramProcess();
  std::size_t BoardCount() const;
  vyraboard::VyraBoard &Board(std::size_t i);
  // The driver interface library's back end; null without the library.
  const vyradll::DriverClient *Library() const;
  // The images board i received so far, in order.
  std::vector<FpgaLoad> FpgaLoads(std::size_t i) const;
  // The report: one line per board, "board MODEL SERIAL", each followed by
  // one line per image it received, "load TARGET HEXBYTES" (hex digits in
  // lower case).
  std::string Report() const;

  struct State;

 private:
  std::unique_ptr<State> state_;
  std::string problem_;
};

// A board's video: 30 frames a second on the platform clock.
constexpr std::int64_t kVideoFramePeriodUs = 1000000 / 30;
// On a fake clock, the real time a frame takes besides.
constexpr std::int64_t kFakeClockFrameUs = 2000;

// Runs the video sources of every board of a machine, a frame of each at
// the video's pace, for as long as it exists (a program's live acquisitions
// wait for frames that nothing else makes).
class VideoFeeder {
 public:
  explicit VideoFeeder(SimulatedMachine &machine);
  ~VideoFeeder();
  VideoFeeder(const VideoFeeder &) = delete;
  VideoFeeder &operator=(const VideoFeeder &) = delete;

 private:
  std::atomic<bool> running_{true};
  std::thread thread_;
};

// The machine of a program, from KX_MACHINE; a malformed description is
// written to the standard error stream and gives the machine without
// anything.
std::unique_ptr<SimulatedMachine> ProgramMachine();

}  // namespace kxmachine
