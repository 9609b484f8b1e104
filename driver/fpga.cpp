// The FPGA downloads of the family B boards: the memory controller's image
// (function 11) and the colour-space converter's (function 38).
//
// The image comes from the caller's memory. It is locked and mapped (for
// reading) before the programming sequence starts, so an address the
// caller cannot read fails the request with -2 before the board is
// touched, and the words are read from locked pages while the FPGA takes
// them.
#include "pcivyra.h"

namespace {

constexpr ULONG kFpgaWaitMs = 1000;

ULONG Word(const UCHAR *input, ULONG i) {
  ULONG w;
  RtlCopyMemory(&w, input + 4 * i, 4);
  return w;
}

ULONG Result(UCHAR *output, LONG value) {
  const auto v = static_cast<ULONG>(value);
  RtlCopyMemory(output, &v, 4);
  return 0;
}

// Reads the register until (value & mask) is non-zero, at most `ms`
// milliseconds of system time; the last value read.
UCHAR WaitForBits(PUCHAR block, ULONG reg, UCHAR mask, ULONG ms) {
  LARGE_INTEGER start, now;
  KeQuerySystemTime(&start);
  for (;;) {
    const UCHAR value = RegRead8(block, reg);
    if (value & mask) return value;
    KeQuerySystemTime(&now);
    if ((now.QuadPart - start.QuadPart) / 10000 >= ms) return value;
  }
}

// The caller's image, locked and mapped for reading.
class Image {
 public:
  // False when the range cannot be read.
  bool Map(ULONG address, ULONG length) {
    length_ = length;
    bytes_ = MapUserRegion(address, length, &view_, IoReadAccess);
    return bytes_ != nullptr;
  }
  ~Image() { UnmapUserRegion(&view_); }

  ULONG Words() const { return (length_ + 3) / 4; }
  // Word i with its byte order reversed: the image's first byte goes in
  // bits 24-31. A last word the image does not fill is padded with zeros.
  ULONG Swapped(ULONG i) const {
    ULONG w = 0;
    const ULONG at = 4 * i;
    const ULONG n = length_ - at < 4 ? length_ - at : 4;
    RtlCopyMemory(&w, bytes_ + at, n);
    return __builtin_bswap32(w);
  }

 private:
  VYRA_VIEW view_{};
  PUCHAR bytes_ = nullptr;
  ULONG length_ = 0;
};

bool TakesMemoryImage(const VYRA_BOARD *board) {
  if (board->modelCode == MODEL_2872) return board->revision == 0;
  if (board->modelCode == MODEL_2874) return board->revision <= 3;
  return false;
}

}  // namespace

// Function 11: w1 image address, w2 length; output w0 0, -57 (not done, or
// an empty image) or -2 (the image cannot be read).
ULONG LoadMemoryFpga(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  if (!IsFamilyB(board->modelCode)) return Result(output, 0);
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (TakesMemoryImage(board) && !board->memoryFpgaLoaded) {
    // An empty image is no image: the FPGA keeps its configuration rather
    // than being cleared and left waiting for one (and reported loaded).
    if (Word(input, 2) == 0) return Result(output, kVyraFpgaNotDone);
    Image image;
    if (!image.Map(Word(input, 1), Word(input, 2))) return Result(output, kVyraLockFailed);
    board->intEnableShadow = 0;
    RegWrite8(logic, acq::kSources, board->intEnableShadow);        // acquisition interrupts off
    RegWrite8(logic, acq::kFpgaControl, acq::kMemoryFpgaProgram);  // the programming pulse
    RegWrite8(logic, acq::kFpgaControl, 0);
    RegWrite8(logic, acq::kFpgaControl, acq::kFpgaDataRoute);
    WaitForBits(logic, acq::kStatus, acq::kMemoryFpgaReady, kFpgaWaitMs);
    PUCHAR port = board->blocks[BLOCK_FPGA_PORT];
    for (ULONG i = 0; i < image.Words(); ++i) RegWrite32(port, 0, image.Swapped(i));
    const UCHAR status = RegRead8(logic, acq::kStatus);
    RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
    if (!(status & acq::kMemoryFpgaReady)) return Result(output, kVyraFpgaNotDone);
  }
  // A loaded board only has its memory controller reset.
  PUCHAR controller = board->blocks[BLOCK_MEMORY_CONTROLLER];
  RegWrite32(controller, memctl::kReset, 1);
  RegWrite32(controller, memctl::kReset, 0);
  board->memoryFpgaLoaded = 1;
  return Result(output, 0);
}

// Function 38: w1 image address, w2 length; output w0 0, -57 when the FPGA
// does not report done (or the image is empty), or -2 (the image cannot be
// read).
ULONG LoadColourFpga(VYRA_BOARD *board, ULONG, const UCHAR *input, ULONG, UCHAR *output) {
  PUCHAR logic = board->blocks[BLOCK_ACQUISITION];
  if (Word(input, 2) == 0) return Result(output, kVyraFpgaNotDone);
  Image image;
  if (!image.Map(Word(input, 1), Word(input, 2))) return Result(output, kVyraLockFailed);
  RegWrite8(logic, acq::kColourFpga, acq::kColourFpgaProgram | 0x04);  // the programming pulse
  RegWrite8(logic, acq::kColourFpga, 0x04);
  WaitForBits(logic, acq::kColourFpga, acq::kColourFpgaReady, kFpgaWaitMs);
  RegWrite8(logic, acq::kFpgaControl, acq::kFpgaDataRoute);
  for (ULONG i = 0; i < image.Words(); ++i) RegWrite32(logic, acq::kFpgaData, image.Swapped(i));
  RegWrite8(logic, acq::kFpgaControl, board->acqReg14Shadow);
  const UCHAR done = WaitForBits(logic, acq::kColourFpga, 0xFF, kFpgaWaitMs);
  for (int i = 0; i < 10; ++i) RegWrite8(logic, acq::kFpgaData, 0);
  RegWrite8(logic, acq::kColourFpga, 0);
  // A download the FPGA did not take is reported, not taken as loaded.
  if (!done) return Result(output, kVyraFpgaNotDone);
  board->colourFpgaLoaded = 1;
  return Result(output, 0);
}
