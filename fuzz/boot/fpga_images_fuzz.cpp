// The FPGA image files of the installation's BIN folder, read by the
// hardware initialisation utility and handed through the driver interface
// library to the driver, which feeds them word by word to the boards'
// configuration logic. The run is a simulated machine with a 2874 and a 2872
// (both FPGAs) and a 2861 (the colour-space converter only); any kernel fault
// ends it. Each run shows at most one message per image, and a file that is
// not there gives its message and ends the step.
//
// Input: a byte of flags (bit 0: no tolmar.bin, bit 1: no colorspace.bin),
// a 16-bit length (low byte first) of tolmar.bin's part, then tolmar.bin's
// bytes and colorspace.bin's (the rest).
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "fuzztemp.h"
#include "imgr.h"
#include "machine.h"
#include "msgbox.h"
#include "vyraboot.h"

namespace {

void Write(const std::string &path, const std::uint8_t *data, std::size_t size) {
  std::ofstream(path, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), size);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static const std::string root = [] {
    const std::string folder = kxfuzz::TempFolder();
    std::filesystem::create_directories(folder + "/BIN");
    std::filesystem::create_directories(folder + "/DATA");
    setenv("QVVYRAPATH", ("C:" + folder).c_str(), 1);
    setenv("KX_REGISTRY_ROOT", (folder + "/reg").c_str(), 1);
    kxplat::SetMessageBoxEcho(false);
    ImgrProcessDetach();
    return folder;
  }();
  if (size < 3) return 0;
  const std::uint8_t flags = data[0];
  std::size_t first = data[1] | static_cast<std::size_t>(data[2]) << 8;
  data += 3;
  size -= 3;
  if (first > size) first = size;
  const std::string tolmar = root + "/BIN/tolmar.bin", colour = root + "/BIN/colorspace.bin";
  std::filesystem::remove(tolmar);
  std::filesystem::remove(colour);
  if (!(flags & 1)) Write(tolmar, data, first);
  if (!(flags & 2)) Write(colour, data + first, size - first);

  kxmachine::MachineSetup setup;
  setup.driver = setup.library = setup.testClock = true;
  setup.boards = {{0x2874, 3, 0x2874A1}, {0x2872, 0, 0x2872B2}, {0x2861, 2, 0x2861C3}};
  kxmachine::SimulatedMachine machine(setup);
  kxplat::ClearMessageBoxLog();
  vyraboot::ProgramFpgaImages(0);
  const std::size_t boxes = kxplat::MessageBoxLog().size();
  if (boxes > 2) std::abort();
  if ((flags & 1) && (boxes != 1 || !machine.FpgaLoads(0).empty())) std::abort();
  return 0;
}
