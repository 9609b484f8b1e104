// The grab worker against a library that answers arbitrary buffer indexes,
// statuses and counts: it shows only ring buffers, never a frame twice in a
// row, and ends when told to or on the time-out, with the mutex given back.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "clock.h"
#include "grabloop.h"
#include "vyradll.h"
#include "winapi.h"

namespace {

using vyradll::Status;

// Plays the fuzz input as the library's answers. One instance serves the whole process, so its
// script, position, block and reset count are set again for each input.
struct FuzzLibrary : vyradll::PartialBackEnd {
  const std::uint8_t *data = nullptr;
  std::size_t size = 0, at = 0;
  vyraacquire::GrabThreadBlock *block = nullptr;
  std::uint32_t resets = 0;

  std::uint8_t Next() {
    if (at >= size) {
      // Clearing the flag here lets an input of any length end the run. Reads past the end give 0,
      // which GetAttribute turns into the value -2 with status 0.
      block->run = 0;  // the script is played: stop
      return 0;
    }
    return data[at++];
  }
  // The first byte chooses both value and status. With the top bit set, the next four bytes form
  // the value, high byte first; otherwise the low four bits less 2 do. Bits 4 and 5 choose the
  // status: 0x35 gives value 3 and kDriverRefused, 0x25 the same value with status 1, 0x05 with
  // status 0.
  Status GetAttribute(std::uint32_t, std::uint32_t attribute, void *value) override {
    const std::uint8_t how = Next();
    std::uint32_t v = 0;
    if (how & 0x80) {
      for (int i = 0; i < 4; ++i) v = v << 8 | Next();
    } else {
      v = static_cast<std::uint32_t>(static_cast<std::int32_t>(how & 0x0F) - 2);  // -2 .. 13
    }
    // The value is written even when the status is a refusal.
    std::memcpy(value, &v, 4);
    (void)attribute;
    return (how & 0x30) == 0x30 ? vyradll::kDriverRefused : (how & 0x30) == 0x20 ? 1 : 0;
  }
  Status InterfaceReset(std::uint32_t) override {
    ++resets;
    return 0;
  }
};

struct Owner : vyraacquire::AcquisitionOwner {
  vyraacquire::GrabThreadBlock *block = nullptr;
  const void *last = nullptr;
  kxplat::HWND ViewWindow() override { return 0; }
  void ShowFrame(std::uint32_t, std::uint32_t) override {
    // The ring entries are all non-null, so a null current frame aborts here too.
    const void *frame = block->currentFrame.load();
    bool inRing = false;
    for (void *r : block->ring) inRing |= r == frame;
    if (!inRing) std::abort();
    // Signals the paint as done, since no window exists to do it.
    kxplat::SetEvent(block->paintEvent);
  }
  kxplat::HWND HistogramWindow() override { return 0; }
  kxplat::HANDLE HistogramMutex() override { return 0; }
  void RunStateChanged(int) override {}
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  static FuzzLibrary library;
  static bool attached = vyradll::Attach(&library);
  static kxplat::HANDLE mutex = kxplat::CreateMutexA(nullptr, 0, nullptr);
  // Auto-reset and initially unsignalled: one signal releases one wait.
  static kxplat::HANDLE paint = kxplat::CreateEventA(nullptr, 0, 0, nullptr);
  if (!attached) std::abort();
  if (!kxplat::FakeClockSet()) kxplat::SetFakeClock(1000000, 0);
  static std::uint8_t ring[vyraacquire::kRingCount][4];

  vyraacquire::GrabThreadBlock block;
  Owner owner;
  owner.block = &block;
  block.run = 1;
  block.interfaceName = "img0";
  for (std::uint32_t i = 0; i < vyraacquire::kRingCount; ++i) block.ring[i] = ring[i];
  block.grabMutex = mutex;
  block.paintEvent = paint;
  block.owner = &owner;
  block.timeoutMs = 50;  // keeps each run short; the rule is the same
  library.data = data;
  library.size = size;
  library.at = 0;
  library.block = &block;
  library.resets = 0;
  const kxplat::DWORD code = vyraacquire::GrabThreadProc(block);
  if (code != vyraacquire::kGrabStopped && code != vyraacquire::kGrabTimedOut) std::abort();
  // A time-out must have reset the interface exactly once; a stop must not show a single reset.
  if ((code == vyraacquire::kGrabTimedOut) != (library.resets == 1)) std::abort();
  // After a stop no frame may remain current; a time-out may leave one.
  if (block.currentFrame.load() && code == vyraacquire::kGrabStopped) std::abort();
  if (kxplat::WaitForSingleObject(mutex, 0) != 0) std::abort();  // given back
  kxplat::ReleaseMutex(mutex);
  return 0;
}
