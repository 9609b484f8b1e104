// The family B frame path of the simulated board: a camera frame goes to
// on-board memory where the copy chain of DMA channel 3 gives it a place
// (the channel waits at a data descriptor of its chain for every frame and
// stops at a hold word when the host side is behind, so a frame that comes
// then is lost), the acquisition logic latches its frame status, and DMA
// channel 1 moves every stored frame on into host memory through its chain.
#include "vyraboard.h"

namespace vyraboard {
namespace {

// A frame is at most this large, so that no layout a driver sets makes the
// board stream for long.
constexpr std::uint64_t kLargestFamilyBFrame = 64u << 20;

}  // namespace

void VyraBoard::RunFamilyBFrame(std::uint32_t frame, std::uint32_t lines) {
  // Called by the channel while this function holds the lock.
  const DmaChannel::ListWrite write = [this](std::uint32_t kind, std::uint32_t offset,
                                             std::uint32_t value) KX_REQUIRES(lock_) {
    return ListWrite(kind, offset, value);
  };
  if (!memory_.Present() || !zaro_.Channel3ToFrame(write)) return;
  if (!acquisition_.FrameBegins()) return;
  const std::uint32_t lineBytes = memory_.Register(memctl::kPitch) * 8;
  std::uint64_t count = lines ? lines : memory_.Register(memctl::kLines);
  if (lineBytes && count * lineBytes > kLargestFamilyBFrame) count = kLargestFamilyBFrame / lineBytes;
  frame_.resize(static_cast<std::size_t>(count * lineBytes));
  if (!greyLevels_.empty()) {
    for (std::size_t i = 0; i < frame_.size(); ++i) frame_[i] = greyLevels_[i % greyLevels_.size()];
  } else {
    for (std::uint32_t l = 0; l < count; ++l)
      TestPatternLine(frame, l, frame_.data() + static_cast<std::size_t>(l) * lineBytes, lineBytes);
  }
  memory_.StoreFrame(frame_.data(), static_cast<std::uint32_t>(frame_.size()));
  zaro_.Channel3FrameDone(write);
  acquisition_.FrameStored();
  while (memory_.FramesWaiting() && zaro_.Channel1Running()) {
    const std::vector<std::uint8_t> stored = memory_.TakeFrame();
    if (!stored.empty()) zaro_.Feed(stored.data(), static_cast<std::uint32_t>(stored.size()), write);
  }
}

}  // namespace vyraboard
