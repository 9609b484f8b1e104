/*
 * Models on-board memory as sparse pages per bank, created on first write, together with the
 * register block that steers it. Write stores the bytes first and then runs the effects of the
 * registers it touched: reset, latching of the tap address, a test read, a test write. Frames go
 * in at writeByte_ through StoreFrame, which queues their places, and TakeFrame reads them back
 * oldest first. A test read also sets where ReadPort starts.
 */
#include "memctrl.h"

#include <cstring>

namespace vyraboard {
namespace {

using namespace memctl;

// The bank a configuration value names (see the header).
int BankOf(std::uint32_t configuration) {
  // The lowest group with a bit set wins: 0x101 names bank 0, 0x100 bank 1 and 0 bank 2.
  if (configuration & 0xF) return 0;
  if (configuration & 0xF00) return 1;
  return 2;
}

}  // namespace

MemoryController::MemoryController(const BoardConfig &config, const FpgaLoader *fpga)
    : fpga_(fpga),
      banks_{config.memoryBanks[0], config.memoryBanks[1], config.memoryBanks[2]},
      nineBits_(config.memoryNineBits) {}

// Leaves the pages alone, so memory contents outlast a reset; frames waiting to be taken are
// forgotten.
void MemoryController::ResetState() {
  regs_ = RegisterFile(kLength);
  status_ = kReady;
  writeByte_ = areaStart_ = 0;
  portBank_ = 0;
  portByte_ = 0;
  stored_.clear();
}

// Without the ninth bit, odd modes lose address bit 8, so 0x1A5 and 0x0A5 reach the same word. An
// empty bank gives -1, which callers must test before using the result.
std::int64_t MemoryController::Wrap(int bank, std::uint64_t word, int mode) const {
  const std::uint64_t words = BankWords(bank);
  if (words == 0) return -1;
  if ((mode & 1) && !nineBits_) word &= ~std::uint64_t{0x100};
  return static_cast<std::int64_t>(word % words);
}

void MemoryController::PutBytes(int bank, std::uint64_t byteAddress, const std::uint8_t *data, std::uint32_t length) {
  const std::uint64_t size = bank >= 0 && bank < kBanks ? banks_[bank] : 0;
  if (size == 0) return;
  for (std::uint32_t i = 0; i < length;) {
    const std::uint64_t at = (byteAddress + i) % size;
    const std::uint64_t key = static_cast<std::uint64_t>(bank) << 48 | at / kPageBytes;
    auto &page = pages_[key];
    if (!page) {
      page = std::make_unique<std::uint8_t[]>(kPageBytes);
      std::memset(page.get(), 0, kPageBytes);
    }
    // Each piece stops at the page end, the data end or the bank end, so 16 bytes written 4 before
    // the bank's end put 12 at its start.
    const std::uint32_t within = static_cast<std::uint32_t>(at % kPageBytes);
    std::uint32_t n = kPageBytes - within;
    if (n > length - i) n = length - i;
    if (at + n > size) n = static_cast<std::uint32_t>(size - at);
    std::memcpy(page.get() + within, data + i, n);
    i += n;
  }
}

void MemoryController::GetBytes(int bank, std::uint64_t byteAddress, std::uint8_t *data, std::uint32_t length) const {
  const std::uint64_t size = bank >= 0 && bank < kBanks ? banks_[bank] : 0;
  for (std::uint32_t i = 0; i < length; ++i) {
    // A bank without memory reads 0xFF; a page never written reads 0 and is not created.
    if (size == 0) {
      data[i] = 0xFF;
      continue;
    }
    const std::uint64_t at = (byteAddress + i) % size;
    const auto page = pages_.find(static_cast<std::uint64_t>(bank) << 48 | at / kPageBytes);
    data[i] = page == pages_.end() ? 0 : page->second[at % kPageBytes];
  }
}

std::uint8_t MemoryController::MemoryByte(int bank, std::uint64_t byteAddress) const {
  std::uint8_t b;
  GetBytes(bank, byteAddress, &b, 1);
  return b;
}

std::uint64_t MemoryController::TestWord(int bank, std::uint32_t address, int mode) const {
  const std::int64_t word = Wrap(bank, address, mode);
  if (word < 0) return ~std::uint64_t{0};
  std::uint8_t bytes[8];
  GetBytes(bank, static_cast<std::uint64_t>(word) * 8, bytes, 8);
  std::uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = v << 8 | bytes[i];
  return v;
}

std::uint32_t MemoryController::Read(std::uint32_t offset, int width) const {
  if (!Present()) return 0;
  std::uint32_t v = 0;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    const std::uint32_t reg = at & ~3u;
    std::uint32_t word;
    switch (reg) {
      case kIdentity: word = kSignature; break;
      case kStatus: word = status_; break;
      // Shows the latched start, which can differ from the value last written until the next
      // latch.
      case TapStart(0): word = static_cast<std::uint32_t>(areaStart_ / 8) & kWordMask; break;
      case kWriteAddress: word = static_cast<std::uint32_t>(writeByte_ / 8); break;
      default: word = regs_.Word(reg); break;
    }
    v |= (word >> (8 * (at & 3)) & 0xFF) << (8 * i);
  }
  return v;
}

void MemoryController::Write(std::uint32_t offset, int width, std::uint32_t value) {
  if (!Present()) return;
  for (int i = 0; i < width; ++i) {
    const std::uint32_t at = offset + static_cast<std::uint32_t>(i);
    const std::uint32_t reg = at & ~3u;
    if (reg == kIdentity || reg == kStatus || reg == kReadData) continue;
    regs_.Write(at, 1, value >> (8 * i));
  }
  if (Touches(offset, width, kReset, 4) && (regs_.Word(kReset) & 1)) {
    // The reset clears the whole block, so the reset register is put back to read as written.
    const std::uint32_t keep = regs_.Word(kReset);
    ResetState();
    regs_.SetWord(kReset, keep);
  }
  if (Touches(offset, width, kLatch, 4)) {
    // The falling edge of the pulse: the tap addresses take effect.
    if ((regs_.Word(kLatch) & 1) == 0) {
      areaStart_ = writeByte_ = static_cast<std::uint64_t>(regs_.Word(TapStart(0))) * 8;
    }
  }
  if (Touches(offset, width, kReadAddress, 4)) {
    const std::uint32_t address = regs_.Word(kReadAddress);
    const int bank = static_cast<int>(address >> kBankShift & kBankMask);
    // Bank 0 in the address stands for the bank the configuration register chose last. The read
    // finishes within this write, so the done bit rises at once.
    const std::uint64_t word = TestWord(bank == 0 ? testBank_ : bank, address & kWordMask, testMode_);
    regs_.SetWord(kReadData, static_cast<std::uint32_t>(word));
    status_ |= kReadDone;
    portBank_ = bank;
    portByte_ = static_cast<std::uint64_t>(address & kWordMask) * 8;
  }
  if (Touches(offset, width, kConfiguration, 4)) {
    const std::uint32_t c = regs_.Word(kConfiguration);
    testBank_ = BankOf(c);
    testMode_ = static_cast<int>(c >> 4 & 3);
    if (c & kTestWrite) {
      const std::uint32_t address = regs_.Word(TapStart(0));
      const std::int64_t word = Wrap(testBank_, address, testMode_);
      if (word >= 0) {
        std::uint8_t bytes[8] = {};
        // The word's own address is the test data, before wrapping: if 0x100 folds onto word 0,
        // reading word 0 gives 0x100.
        for (int b = 0; b < 4; ++b) bytes[b] = static_cast<std::uint8_t>(address >> (8 * b));
        PutBytes(testBank_, static_cast<std::uint64_t>(word) * 8, bytes, 8);
      }
      status_ |= kTestWriteDone;
    } else {
      status_ &= ~kTestWriteDone;
    }
  }
}

std::uint32_t MemoryController::ReadPort(std::uint8_t *data, std::uint32_t length) {
  if (!Present()) return 0;
  GetBytes(portBank_, portByte_, data, length);
  portByte_ += length;
  return length;
}

std::uint32_t MemoryController::FrameBytes() const {
  const std::uint64_t bytes = static_cast<std::uint64_t>(regs_.Word(kLines)) * regs_.Word(kPitch) * 8;
  return bytes > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<std::uint32_t>(bytes);
}

void MemoryController::StoreFrame(const std::uint8_t *data, std::uint32_t length) {
  if (!Present()) return;
  const int bank = static_cast<int>(regs_.Word(kReadAddress) >> kBankShift & kBankMask);
  const std::uint32_t area = regs_.Word(kArea);
  // Rounding to whole words keeps the next frame on a word boundary: 13 bytes take 16.
  const std::uint64_t rounded = (static_cast<std::uint64_t>(length) + 7) & ~std::uint64_t{7};
  // A frame that would cross the area's end starts over at its beginning. With an area of 4 words,
  // 16-byte frames go to offsets 0, 16 and 0 again. A size of 0 or all ones sets no limit.
  if (area != 0 && area != 0xFFFFFFFFu && writeByte_ + rounded > areaStart_ + static_cast<std::uint64_t>(area) * 8)
    writeByte_ = areaStart_;
  PutBytes(bank, writeByte_, data, length);
  stored_.push_back(Stored{bank, writeByte_, length});
  if (stored_.size() > kMostWaiting) stored_.pop_front();
  writeByte_ += rounded;
}

std::vector<std::uint8_t> MemoryController::TakeFrame() {
  std::vector<std::uint8_t> frame;
  if (stored_.empty()) return frame;
  const Stored s = stored_.front();
  stored_.pop_front();
  frame.resize(s.length);
  // Bytes are fetched only now, so a place reused since it was queued yields the newer data.
  GetBytes(s.bank, s.byteAddress, frame.data(), s.length);
  return frame;
}

}  // namespace vyraboard
