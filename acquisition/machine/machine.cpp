/*
 * Turns a short text into a running simulation: a driver with boards plugged in, a process for the
 * program and, when asked for, the driver interface library. Parsing fills a plain setup record,
 * the constructor builds the parts from it in order of dependence, and the destructor takes them
 * down so that users go before what they use. What the boards received is worked out from their
 * write traces on demand. A feeder thread makes the video frames; it keeps a reference to the
 * machine and has to be destroyed before it.
 */
#include "machine.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "boardmodels.h"
#include "clock.h"
#include "debugger.h"
#include "devicefile.h"
#include "kernel.h"
#include "vyraboard.h"
#include "vyraclient.h"
#include "vyradriver.h"

namespace kxmachine {

namespace {

std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Takes bare digits, with no sign or prefix: in base 16 "2861" gives 0x2861, while "0x2861" fails
// at the x. *out is written only on success.
bool ReadNumber(std::string_view text, int base, std::uint32_t *out) {
  // Eight digits at most, since ffffffff just fills 32 bits; the value below therefore cannot
  // overflow in either base.
  if (text.empty() || text.size() > 8) return false;
  std::uint32_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (base == 16 && c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (base == 16 && c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else return false;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
  }
  *out = value;
  return true;
}

// "2861/2/1a" gives model 0x2861, revision 2 and serial 0x1a. After a false return *board may be
// partly filled.
bool ParseBoard(std::string_view text, BoardSetup *board) {
  std::string_view fields[4];
  std::size_t n = 0;
  while (n < 4) {
    const std::size_t slash = text.find('/');
    // Without a further slash the length is npos, so the field takes the rest of the text.
    fields[n++] = text.substr(0, slash);
    if (slash == std::string_view::npos) break;
    text.remove_prefix(slash + 1);
    // Reached when a slash follows the fourth field, so even a trailing one after "nostart" is
    // refused.
    if (n == 4) return false;  // a fifth field
  }
  if (n < 3) return false;
  if (!ReadNumber(fields[0], 16, &board->model) || !vyraboard::FindModel(board->model)) return false;
  if (!ReadNumber(fields[1], 10, &board->revision) || !ReadNumber(fields[2], 16, &board->serial)) return false;
  board->failStart = false;
  if (n == 4) {
    if (fields[3] != "nostart") return false;
    board->failStart = true;
  }
  return true;
}

// Where the driver's FPGA sequences reach a board (window 0): the
// programming pins and the data port the configuration words go to.
constexpr std::uint32_t kFpgaControl = boardmap::kAcquisitionBase + acq::kFpgaControl;
constexpr std::uint32_t kColourFpga = boardmap::kAcquisitionBase + acq::kColourFpga;

}  // namespace

// A repeated flag changes nothing, a later report= replaces an earlier one, and each board= adds a
// board.
bool ParseMachineSetup(std::string_view text, MachineSetup *setup, std::string *why) {
  *setup = MachineSetup{};
  while (!text.empty()) {
    const std::size_t end = text.find(';');
    const std::string_view item = Trim(text.substr(0, end));
    // The separator goes with its item; after the last item nothing is left and the loop ends.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (item.empty()) continue;
    if (item == "driver") {
      setup->driver = true;
    } else if (item == "library") {
      setup->library = true;
    } else if (item == "debug") {
      setup->debug = true;
    } else if (item == "clock=test") {
      setup->testClock = true;
    } else if (item.substr(0, 7) == "report=" && item.size() > 7) {
      // A bare "report=" does not get here: the size test sends it on to the unknown items.
      setup->report = std::string(item.substr(7));
    } else if (item.substr(0, 6) == "board=") {
      BoardSetup board;
      if (!ParseBoard(item.substr(6), &board)) {
        *why = "a board is written MODEL/REVISION/SERIAL[/nostart] with a model that is made: " + std::string(item);
        return false;
      }
      if (setup->boards.size() == kMaxMachineBoards) {
        *why = "at most " + std::to_string(kMaxMachineBoards) + " boards";
        return false;
      }
      setup->boards.push_back(board);
    } else {
      *why = "unknown item: " + std::string(item);
      return false;
    }
  }
  // Tested after the loop, so that a board may be named before the driver.
  if (!setup->boards.empty() && !setup->driver) {
    *why = "boards need the driver";
    return false;
  }
  return true;
}

struct SimulatedMachine::State {
  MachineSetup setup;
  // True when this machine set the test clock itself; one that was already set is left in place at
  // the end.
  bool fakeClock = false;
  PDRIVER_OBJECT driver = nullptr;
  std::vector<std::unique_ptr<vyraboard::VyraBoard>> boards;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes;
  std::unique_ptr<kxkernel::Process> process;
  std::unique_ptr<vyradll::DriverClient> client;
  bool attached = false;
};

SimulatedMachine::SimulatedMachine(const MachineSetup &setup) : state_(std::make_unique<State>()) {
  State &s = *state_;
  s.setup = setup;
  if (setup.testClock && !kxplat::FakeClockSet()) {
    kxplat::SetFakeClock(1000000, kxplat::WallClockUs());
    s.fakeClock = true;
  }
  // Silenced before the driver loads, so that its output while loading is dropped too.
  if (!setup.debug) kxplat::SetDebugOutputSink([](std::string_view, void *) {}, nullptr);
  s.process = std::make_unique<kxkernel::Process>("program");
  if (setup.driver) {
    const NTSTATUS loaded = kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &s.driver);
    if (!NT_SUCCESS(loaded)) {
      // A null driver makes the plugging below and the unloading in the destructor pass it by;
      // BoardCount() is then 0 even if the setup names boards.
      s.driver = nullptr;
      problem_ = "the driver did not load";
    }
  }
  if (s.driver) {
    for (const BoardSetup &b : setup.boards) {
      // Each board sits behind its own pointer, so the address given to PlugDevice stays good
      // while the vector grows.
      s.boards.push_back(std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(b.model, b.revision, b.serial)));
      kxkernel::PlugOptions options;
      options.busFailsStart = b.failStart;
      s.nodes.push_back(kxkernel::PlugDevice(s.driver, s.boards.back().get(), options));
    }
  }
  kxplat::SetDeviceProcess(s.process.get());
  if (setup.library) {
    s.client = std::make_unique<vyradll::DriverClient>(*s.process);
    s.attached = vyradll::Attach(s.client.get());
    // The first problem is kept: a driver that did not load is not hidden by a failed attach.
    if (!s.attached && problem_.empty()) problem_ = "another driver interface library is installed";
  }
}

// The report comes first because it reads the boards' traces. The client goes before the process
// it was built on, the nodes before the driver is unloaded, and the boards after the nodes that
// were given their addresses.
SimulatedMachine::~SimulatedMachine() {
  State &s = *state_;
  if (!s.setup.report.empty()) {
    std::ofstream out(s.setup.report, std::ios::binary | std::ios::trunc);
    out << Report();
  }
  if (s.attached) vyradll::Detach();
  s.client.reset();
  kxplat::SetDeviceProcess(nullptr);
  if (s.process) s.process->Exit();
  s.nodes.clear();
  if (s.driver) kxkernel::UnloadDriver(s.driver);
  s.process.reset();
  s.boards.clear();
  if (!s.setup.debug) kxplat::SetDebugOutputSink(nullptr, nullptr);
  if (s.fakeClock) kxplat::ClearFakeClock();
}

kxkernel::Process &SimulatedMachine::ProgramProcess() { return *state_->process; }
std::size_t SimulatedMachine::BoardCount() const { return state_->boards.size(); }
vyraboard::VyraBoard &SimulatedMachine::Board(std::size_t i) { return *state_->boards.at(i); }
const vyradll::DriverClient *SimulatedMachine::Library() const { return state_->client.get(); }

// Replays the trace: a one-byte write with a program bit set opens a new load, and words written
// to the data port are added to the newest one. Words before the first such write belong to no
// load and are left out.
std::vector<FpgaLoad> SimulatedMachine::FpgaLoads(std::size_t i) const {
  std::vector<FpgaLoad> loads;
  FpgaLoad *current = nullptr;
  for (const vyraboard::RegisterWrite &w : state_->boards.at(i)->Trace()) {
    if (w.bar != 0) continue;
    const bool memoryPulse = w.offset == kFpgaControl && w.width == 1 && (w.value & acq::kMemoryFpgaProgram);
    const bool colourPulse = w.offset == kColourFpga && w.width == 1 && (w.value & acq::kColourFpgaProgram);
    if (memoryPulse || colourPulse) {
      loads.push_back({memoryPulse ? 4 : 6, {}});
      // Taken anew after each push_back, which may move the elements and leave an older pointer
      // dangling.
      current = &loads.back();
    } else if (w.offset == boardmap::kFpgaPortBase && w.width == 4 && current) {
      // Highest byte first: 0x11223344 gives 11 22 33 44.
      for (int shift = 24; shift >= 0; shift -= 8) current->bytes.push_back(static_cast<std::uint8_t>(w.value >> shift));
    }
  }
  return loads;
}

// Boards and setup entries share an index, because the constructor makes one board for each entry
// in order.
std::string SimulatedMachine::Report() const {
  std::string text;
  char line[64];
  for (std::size_t i = 0; i < state_->boards.size(); ++i) {
    const BoardSetup &b = state_->setup.boards[i];
    std::snprintf(line, sizeof line, "board %x %x\n", b.model, b.serial);
    text += line;
    for (const FpgaLoad &load : FpgaLoads(i)) {
      text += "load " + std::to_string(load.target) + " ";
      for (std::uint8_t byte : load.bytes) {
        std::snprintf(line, sizeof line, "%02x", byte);
        text += line;
      }
      text += "\n";
    }
  }
  return text;
}

std::unique_ptr<SimulatedMachine> ProgramMachine() {
  MachineSetup setup;
  if (const char *text = std::getenv("KX_MACHINE")) {
    std::string why;
    if (!ParseMachineSetup(text, &setup, &why)) {
      std::fprintf(stderr, "KX_MACHINE: %s\n", why.c_str());
      // The failed parse may have left a driver or boards in the setup.
      setup = MachineSetup{};
    }
  }
  return std::make_unique<SimulatedMachine>(setup);
}

VideoFeeder::VideoFeeder(SimulatedMachine &machine)
    : thread_([this, &machine] {
        std::int64_t due = kxplat::MonotonicUs();
        while (running_) {
          for (std::size_t i = 0; i < machine.BoardCount(); ++i) machine.Board(i).RunFrames(1);
          // On a fake clock the sleep below only moves the clock: a frame
          // also takes real time, so that the clock runs at a pace the
          // program's threads can follow (else they find seconds gone
          // between two looks).
          if (kxplat::FakeClockSet()) std::this_thread::sleep_for(std::chrono::microseconds(kFakeClockFrameUs));
          // The next frame comes a period after this one was due; a feeder
          // that fell behind starts again from now rather than catch up.
          due += kVideoFramePeriodUs;
          // Say a frame was due at 100000, so the next is due at 133333. At 110000 the thread
          // sleeps 23333; at 140000 it does not sleep, and due becomes 140000.
          const std::int64_t now = kxplat::MonotonicUs();
          if (due > now) kxplat::SleepUs(due - now);
          else due = now;
        }
      }) {}

// The thread looks at running_ once a round, so the join waits out the frame and sleep in hand.
VideoFeeder::~VideoFeeder() {
  running_ = false;
  thread_.join();
}

}  // namespace kxmachine
