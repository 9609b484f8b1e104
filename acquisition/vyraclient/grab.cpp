// Asynchronous acquisitions: a configured list (in practice a ring of
// buffers whose last one loops back) runs until the caller stops it; what
// the caller sees of it while it runs comes from the driver's counts.
#include <cstring>
#include <thread>
#include <vector>

#include "clientstate.h"
#include "sync.h"

namespace vyradll {

namespace {

constexpr std::uint32_t kSubCodeReset = 25;
constexpr std::uint32_t kSubCodeClearState = 26;
constexpr std::uint32_t kSubCodeLastFrame = 34;
constexpr std::uint32_t kSubCodeHistoryCount = 36;
constexpr std::uint32_t kSubCodeHold = 43;
constexpr std::uint32_t kSubCodeRelease = 44;
// Copies of a buffer made before one is known to be whole.
constexpr std::uint32_t kCopyAttempts = 100;

}  // namespace

Status DriverClient::AttributeWord(const Session &s, std::uint32_t subCode, std::uint32_t valueA,
                                   std::uint32_t valueB, std::uint32_t *result) {
  VYRA_ATTRIBUTE_REQUEST r{};
  r.board = s.index;
  r.subCode = subCode;
  r.valueA = valueA;
  r.valueB = valueB;
  std::uint32_t out[2] = {};
  if (const Status st = Request(kVyraAttribute, &r, sizeof r, out, sizeof out)) return st;
  if (result) *result = out[0];
  return kSuccess;
}

// The driver counts the frames completed from -1; the ring's buffers take
// them in turn.
Status DriverClient::FrameCount(Session &s, std::int32_t *frame) {
  std::uint32_t last = 0;
  if (const Status st = AttributeWord(s, kSubCodeLastFrame, 0, 0, &last)) return st;
  *frame = static_cast<std::int32_t>(last);
  return kSuccess;
}

Status DriverClient::Refresh(Session &s, bool watch) {
  std::int32_t frame = -1;
  std::uint32_t lost = 0;
  if (const Status st = FrameCount(s, &frame)) return st;
  if (const Status st = AttributeWord(s, kSubCodeHistoryCount, 0, 0, &lost)) return st;
  if (frame >= 0 && s.runBuffers) {
    s.lastBuffer = static_cast<std::int32_t>(static_cast<std::uint32_t>(frame) % s.runBuffers);
    s.framesAcquired = s.framesBefore + static_cast<std::uint32_t>(frame) + 1;
  }
  s.lostFrames = lost;
  if (!watch) return kSuccess;
  // A ring has no end of its own: when the board ran into a buffer held for
  // a copy, the driver took that for the chain's end (family A), and the
  // ring is started again.
  BufferList *l = FindList(s.configuredList);
  bool ring = false;
  if (l)
    for (const BufferList::Element &x : l->elements) ring = ring || x.command == kListLoop;
  if (!ring) return kSuccess;
  std::uint32_t running = 1;
  if (const Status st = AttributeWord(s, kAttrRunning, 0, 0, &running)) return st;
  return running ? kSuccess : Relaunch(s, *l);
}

// The last counts are kept for the caller; the driver lets go of the list
// before its memory goes.
void DriverClient::EndRun(Session &s, std::uint32_t subCode) {
  Refresh(s, false);
  AttributeWord(s, subCode, 0, 0, nullptr);
  // A reset leaves the driver's acquisition flags as they were: they are
  // cleared so that the board can be set up again.
  if (subCode == kSubCodeReset) AttributeWord(s, kSubCodeClearState, 0, 0, nullptr);
  s.acquiring = false;
  if (s.runList) GiveRecords(s.runList);
  s.runList = 0;
}

Status DriverClient::SessionStopAcquisition(std::uint32_t session) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (s.acquiring) EndRun(s, kAttrStop);
    return kSuccess;
  });
}

Status DriverClient::SessionAbort(std::uint32_t session, std::uint32_t *bufferIndex) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (s.acquiring) EndRun(s, kAttrStop);
    *bufferIndex = static_cast<std::uint32_t>(s.lastBuffer);
    return kSuccess;
  });
}

Status DriverClient::SessionCopyBuffer(std::uint32_t session, std::uint32_t index, void *buffer,
                                       std::uint32_t waitForNext) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    // Waiting for the next image is not offered.
    if (waitForNext) return kBadArgument4;
    BufferList *l = FindList(s.configuredList);
    if (!l) return kNotConfigured;
    if (index >= l->elements.size()) return kBadArgument2;
    const BufferList::Element &e = l->elements[index];
    if (!e.address || !e.size || !e.locked) return kNotConfigured;
    if (OnBoardList(s, *l) == 1) return ReadOnBoard(s, index, buffer, e.size);
    const auto *pixels = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(e.address));
    if (!s.acquiring) {
      std::memcpy(buffer, pixels, e.size);
      return kSuccess;
    }
    // While the acquisition runs the buffer is held, so that the board does
    // not start a new image in it; an image it had started before may still
    // be arriving, so the copy is made again until two copies agree.
    std::uint32_t result = 0;
    if (const Status st = AttributeWord(s, kSubCodeHold, s.runList, index, &result)) return st;
    const bool held = result == 0;
    std::vector<std::uint8_t> again(e.size);
    std::memcpy(buffer, pixels, e.size);
    bool whole = false;
    for (std::uint32_t attempt = 0; attempt < kCopyAttempts && !whole; ++attempt) {
      std::memcpy(again.data(), pixels, e.size);
      whole = std::memcmp(again.data(), buffer, e.size) == 0;
      if (!whole) {
        std::memcpy(buffer, again.data(), e.size);
        std::this_thread::yield();
      }
    }
    if (held) AttributeWord(s, kSubCodeRelease, s.runList, index, nullptr);
    if (const Status st = Refresh(s)) return st;
    return whole ? kSuccess : kBufferOverwritten;
  });
}

// The driver writes the frame into process memory of the library's, and
// the caller gets its copy. Reading pauses the board's writes into its
// memory, so the frame cannot change while it is read.
Status DriverClient::ReadOnBoard(Session &s, std::uint32_t frame, void *buffer, std::uint32_t bytes) {
  std::uint32_t imageBytes = 0;
  if (const Status st = ImageBytes(s, &imageBytes)) return st;
  const std::uint32_t scratch = AllocateUser(imageBytes);
  if (!scratch) return kNoMemory;
  const std::uint32_t record[9] = {s.index, scratch, 0, 0, 0, 0, 0, 0, frame};
  std::uint32_t out[2] = {};
  Status result = Request(kVyraReadMemoryFrame, record, sizeof record, out, sizeof out);
  if (result == kSuccess && out[0] != 0) result = kDriverRefused;
  if (result == kSuccess)
    std::memcpy(buffer, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(scratch)),
                bytes < imageBytes ? bytes : imageBytes);
  FreeUser(scratch);
  if (result == kSuccess && s.acquiring) result = Refresh(s);
  return result;
}

Status DriverClient::Relaunch(Session &s, BufferList &list) {
  Refresh(s, false);
  if (s.runList) GiveRecords(s.runList);
  s.runList = 0;
  const std::int32_t last = s.lastBuffer;
  std::uint32_t listAddress = 0;
  const Status result = Launch(s, list, &listAddress);
  if (result != kSuccess) {
    if (listAddress) GiveRecords(listAddress);
    s.acquiring = false;
    return result;
  }
  s.runList = listAddress;
  s.framesBefore = s.framesAcquired;
  // Until a frame arrives the newest image is still the one before.
  s.lastBuffer = last;
  return kSuccess;
}

// The interface's boards are reset: the acquisitions of its sessions end,
// and a board that runs no acquisition of another process is reset too.
Status DriverClient::InterfaceReset(std::uint32_t interfaceId) {
  kxplat::MutexLock g(&lock_);
  return Named(FindInterface(interfaceId), kBadArgument1, [&](InterfaceBlock &block) KX_REQUIRES(lock_) {
    bool reset = false;
    for (auto &[id, s] : sessions_)
      if (s->interface == &block && s->acquiring) {
        EndRun(*s, kSubCodeReset);
        reset = true;
      }
    if (reset) return kSuccess;
    std::uint32_t index = 0;
    if (const Status st = FindBoard(block.record->SerialNumber, &index)) return st;
    Session probe;
    probe.index = index;
    std::uint32_t running = 0;
    if (const Status st = AttributeWord(probe, kAttrRunning, 0, 0, &running)) return st;
    if (running) return kSuccess;
    AttributeWord(probe, kSubCodeReset, 0, 0, nullptr);
    AttributeWord(probe, kSubCodeClearState, 0, 0, nullptr);
    return kSuccess;
  });
}

}  // namespace vyradll
