#include "dma.h"

#include <cstring>

#include "kphysmem.h"

namespace vyraboard {
namespace {

using zaro::kListMark;

// A first word of 0 stops the channel: the chain's end, or a hold word.
constexpr std::uint32_t kHold = 0;
// Bounds on the work of one frame, so that a chain that loops through
// register lists alone cannot hold the board forever.
constexpr std::uint32_t kStepsPerFrame = 1u << 22;
constexpr std::uint32_t kPairsPerList = 256;

}  // namespace

// A channel reads its chain ahead: a burst from the word it needs on, up to
// the end of that word's page, in one transfer, and the next descriptors
// and list words from that copy, as a DMA engine fetches. A page is one
// frame, so the burst reaches no frame the word itself does not. Words
// that cross a page are read as asked. A reader lives for one run of the
// channel, so a chain the driver changes between runs is read afresh.
class ChainReader {
 public:
  static constexpr std::uint32_t kBurst = 512;

  bool Read(std::uint32_t address, void *out, std::uint32_t length) {
    if (Holds(address, length)) {
      std::memcpy(out, bytes_ + (address - base_), length);
      return true;
    }
    const std::uint32_t offset = address & (PAGE_SIZE - 1);
    if (offset + length > PAGE_SIZE || length > kBurst) return kxkernel::PhysicalRead(address, out, length);
    const std::uint32_t burst = PAGE_SIZE - offset < kBurst ? PAGE_SIZE - offset : kBurst;
    filled_ = 0;
    if (!kxkernel::PhysicalRead(address, bytes_, burst)) {
      std::memset(out, 0xFF, length);
      return false;
    }
    base_ = address;
    filled_ = burst;
    std::memcpy(out, bytes_, length);
    return true;
  }
  // The channel wrote host memory: what it read ahead of there is stale.
  void Wrote(std::uint64_t address, std::uint32_t length) {
    if (filled_ && address < static_cast<std::uint64_t>(base_) + filled_ && address + length > base_) filled_ = 0;
  }

 private:
  bool Holds(std::uint32_t address, std::uint32_t length) const {
    return filled_ && address >= base_ && static_cast<std::uint64_t>(address) + length <=
                                              static_cast<std::uint64_t>(base_) + filled_;
  }

  std::uint32_t base_ = 0;
  std::uint32_t filled_ = 0;
  std::uint8_t bytes_[kBurst];
};

void FrameFifo::Push(std::uint8_t byte) {
  if (bytes_.size() >= kDepth) {
    overflowed_ = true;
    return;
  }
  bytes_.push_back(byte);
}

std::uint8_t FrameFifo::Pop() {
  if (bytes_.empty()) return 0xFF;
  const std::uint8_t b = bytes_.front();
  bytes_.pop_front();
  return b;
}

void FrameFifo::Reset() {
  bytes_.clear();
  overflowed_ = false;
}

void DmaChannel::Command(std::uint32_t value, std::uint32_t link) {
  if (value & zaro::kStopCommands) paused_ = false;
  if (value & zaro::kAbort) running_ = false;
  if (value & zaro::kReset) {
    running_ = false;
    error_ = false;
  }
  if ((value & zaro::kPause) && running_) {
    running_ = false;
    paused_ = true;
  } else if ((value & zaro::kResume) && paused_ && !(value & zaro::kStart)) {
    paused_ = false;
    running_ = true;
    current_ = link;
    partial_ = 0;
  }
  if ((value & zaro::kStart) && !(value & zaro::kStopCommands)) {
    running_ = true;
    paused_ = false;
    error_ = false;
    current_ = link;
    partial_ = 0;
    tagged_ = taggedNext_;
  }
}

void FifoReader::Start(std::uint32_t bytes) {
  fifo_.clear();
  left_ = bytes;
}

void FifoReader::Stop() {
  fifo_.clear();
  left_ = 0;
}

std::uint32_t FifoReader::Room() const {
  const std::uint32_t room = kDepth - static_cast<std::uint32_t>(fifo_.size());
  return left_ < room ? left_ : room;
}

void FifoReader::Fill(const std::uint8_t *data, std::uint32_t length) {
  if (length > Room()) length = Room();
  fifo_.insert(fifo_.end(), data, data + length);
  left_ -= length;
}

std::uint32_t FifoReader::PopWord() {
  std::uint32_t v = 0;
  for (int i = 0; i < 4 && !fifo_.empty(); ++i) {
    v |= static_cast<std::uint32_t>(fifo_.front()) << (8 * i);
    fifo_.pop_front();
  }
  return v;
}

void DmaChannel::Fail() {
  running_ = false;
  error_ = true;
}

bool DmaChannel::RunList(ChainReader &reader, std::uint32_t address, const ListWrite &write) {
  for (std::uint32_t i = 0; i < kPairsPerList; ++i) {
    std::uint32_t command;
    if (!reader.Read(address, &command, 4)) return false;
    if (command == kListMark) return true;
    std::uint32_t data;
    if (!reader.Read(address + 4, &data, 4)) return false;
    if (!write(command >> zaro::kListKindShift, command & zaro::kListOffsetMask, data)) return false;
    address += 8;
  }
  return false;  // a list without its end
}

bool DmaChannel::Feed(const std::uint8_t *data, std::uint32_t length, const ListWrite &write) {
  std::uint32_t pos = 0;
  ChainReader reader;
  for (std::uint32_t step = 0; running_ && step < kStepsPerFrame; ++step) {
    std::uint32_t d[4] = {};
    if (!reader.Read(current_, d, zaro::kUntaggedDescriptorBytes)) {
      Fail();
      return false;
    }
    if (d[0] == kHold) {
      running_ = false;
      return true;
    }
    if (d[0] == kListMark) {
      if (pos > 0) pos = length;  // the buffer is full: the rest of the frame is dropped
      if (!RunList(reader, d[1] & ~zaro::kListFlags, write)) {
        Fail();
        return false;
      }
      current_ = d[2];
      partial_ = 0;
      continue;
    }
    if (tagged_) {
      if (!reader.Read(current_ + zaro::kUntaggedDescriptorBytes, &d[3], 4)) {
        Fail();
        return false;
      }
      tag_ = d[2];
      d[2] = d[3];
    }
    if (pos >= length) return false;  // waits for the next frame
    const std::uint32_t left = d[0] - partial_;
    const std::uint32_t n = left < length - pos ? left : length - pos;
    const std::uint64_t to = static_cast<std::uint64_t>(d[1]) + partial_;
    if (!kxkernel::PhysicalWrite(to, data + pos, n)) {
      Fail();
      return false;
    }
    reader.Wrote(to, n);
    pos += n;
    partial_ += n;
    placed_ += n;
    if (partial_ == d[0]) {
      current_ = d[2];
      partial_ = 0;
    }
  }
  if (running_) Fail();  // a chain that never waits for data
  return false;
}

bool DmaChannel::RunToData(const ListWrite &write) {
  ChainReader reader;
  for (std::uint32_t step = 0; running_ && step < kStepsPerFrame; ++step) {
    std::uint32_t d[3];
    if (!reader.Read(current_, d, sizeof d)) {
      Fail();
      return false;
    }
    if (d[0] == kHold) {
      running_ = false;
      return false;
    }
    if (d[0] != kListMark) return true;
    if (!RunList(reader, d[1] & ~zaro::kListFlags, write)) {
      Fail();
      return false;
    }
    current_ = d[2];
  }
  if (running_) Fail();
  return false;
}

void DmaChannel::PassData() {
  std::uint32_t d[3];
  if (!running_) return;
  if (!kxkernel::PhysicalRead(current_, d, sizeof d)) {
    Fail();
    return;
  }
  current_ = d[2];
}

}  // namespace vyraboard
