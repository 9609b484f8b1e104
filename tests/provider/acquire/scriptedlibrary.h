// A driver interface library for the grab worker's tests: the newest-buffer
// attribute answers from a script indexed by the number of reads, so that
// what the worker sees depends on its own polls and never on how the test's
// threads are scheduled.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

#include "grabloop.h"
#include "vyradll.h"

namespace grabtest {

class ScriptedLibrary : public vyradll::PartialBackEnd {
 public:
  using Status = vyradll::Status;

  // The answer of the n-th read (from 1) of the newest-buffer attribute:
  // the index and the status.
  std::function<std::pair<std::int32_t, Status>(std::uint32_t read)> lastBuffer;
  std::atomic<std::uint32_t> lostCount{0};
  std::atomic<std::uint32_t> acquired{0};
  std::atomic<std::uint32_t> reads{0};
  std::atomic<std::uint32_t> resets{0};
  std::atomic<std::uint32_t> copies{0};

  Status GetAttribute(std::uint32_t, std::uint32_t attribute, void *value) override {
    auto *out = static_cast<std::uint32_t *>(value);
    switch (attribute) {
      case vyraacquire::kAttrLastBuffer: {
        const auto [index, status] = lastBuffer ? lastBuffer(++reads) : std::pair<std::int32_t, Status>{-1, 0};
        *out = static_cast<std::uint32_t>(index);
        return status;
      }
      case vyraacquire::kAttrLostCount:
        *out = lostCount;
        return 0;
      case vyraacquire::kAttrFramesAcquired:
        *out = acquired;
        return 0;
      default:
        return vyradll::kNotSupported;
    }
  }
  Status InterfaceReset(std::uint32_t) override {
    ++resets;
    return 0;
  }
  Status SessionCopyBuffer(std::uint32_t, std::uint32_t index, void *buffer, std::uint32_t) override {
    ++copies;
    static_cast<std::uint8_t *>(buffer)[0] = static_cast<std::uint8_t>(0xC0 + index);
    return 0;
  }
};

// A new frame every `period` reads, the indexes going round the ring, the
// acquired count twice the frames; after `frames` frames the board stops.
inline std::function<std::pair<std::int32_t, vyradll::Status>(std::uint32_t)> EveryNthRead(
    ScriptedLibrary &library, std::uint32_t period, std::uint32_t frames) {
  return [&library, period, frames](std::uint32_t read) -> std::pair<std::int32_t, vyradll::Status> {
    const std::uint32_t delivered = std::min(read / period, frames);
    library.acquired = 2 * delivered;
    if (delivered == 0) return {-1, 0};
    return {static_cast<std::int32_t>((delivered - 1) % 3), 0};
  };
}

}  // namespace grabtest
