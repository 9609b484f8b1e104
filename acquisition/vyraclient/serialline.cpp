// The camera's serial line through the driver's port functions (21 to 27).
#include <cstring>

#include "clientstate.h"
#include "clock.h"
#include "sync.h"

namespace vyradll {

namespace {

// Either of these type bits makes the channel's camera data a PCI_VYRA_DIGITAL_CAMERA. Data of any
// other type must not be cast to it, so such boards keep the default line settings.
constexpr std::uint32_t kDigitalTypes = 0x60;
// Between two looks at a transfer that is still running.
constexpr std::int32_t kPollMs = 1;

}  // namespace

// The port is opened on first use, so every serial call goes through here first. It stays open
// until the session closes, its channel changes or its camera's line settings change; the last two
// clear `portOpen`, and the next serial call opens the port with the settings then in force.
Status DriverClient::EnsurePortOpen(Session &s) {
  if (s.portOpen) return kSuccess;
  VYRA_SERIAL_SETTINGS settings{};
  settings.board = s.index;
  settings.baudRate = 9600;
  settings.stopBits = 1;
  settings.dataBits = 8;
  settings.parity = 'N';
  settings.fifoEnable = 1;
  const auto *camera = (s.interface->record->Type & kDigitalTypes)
                           ? static_cast<const PCI_VYRA_DIGITAL_CAMERA *>(CameraData(s))
                           : nullptr;
  // A camera without a baud rate leaves the whole default of 9600 baud, 8 data bits, no parity and
  // 1 stop bit, and no terminator. One with a rate replaces them all together.
  if (camera && camera->BaudRate) {
    settings.baudRate = camera->BaudRate;
    settings.stopBits = camera->StopBits;
    settings.dataBits = camera->DataBits;
    settings.parity = static_cast<std::uint8_t>(camera->Parity);
    // A count of 12 is cut to 8 before it becomes the copy's length. SerialRead cuts it the same
    // way, so both work with the same terminator.
    settings.terminatorLength = camera->TermCharCount > 8 ? 8 : camera->TermCharCount;
    std::memcpy(settings.terminator, camera->TermChars, settings.terminatorLength);
  }
  std::uint32_t out[2] = {};
  if (const Status st = Request(kVyraSerialOpen, &settings, sizeof settings, out, sizeof out))
    return st == kDriverRefused ? kBadModel : st;
  // The port refuses settings it cannot make.
  if (out[0] != 1) return kNotSupported;
  s.portOpen = true;
  return kSuccess;
}

// `board` is the driver's index, not the serial number. The answer holds the read flag in byte 0,
// the write flag in byte 1 and the transfer's count in bytes 4 to 7; on failure the outputs are
// left as they were.
Status DriverClient::PollSerial(std::uint32_t board, std::uint8_t *readBusy, std::uint8_t *writeBusy,
                                std::uint32_t *count) {
  std::uint8_t out[8] = {};
  const std::uint32_t input = board;
  if (const Status s = Request(kVyraSerialStatus, &input, 4, out, sizeof out)) return s;
  *readBusy = out[0];
  *writeBusy = out[1];
  std::memcpy(count, out + 4, 4);
  return kSuccess;
}

Status DriverClient::SerialFlush(std::uint32_t session) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (const Status st = EnsurePortOpen(s)) return st;
    return RequestWords(kVyraSerialFlush, {s.index}, nullptr);
  });
}

// `length` carries the wanted count in and the sent count out. It is zeroed first, so every path
// but a finished transfer reports 0, a timeout included. The lock is held throughout the wait, so
// other calls that need it wait as well.
Status DriverClient::SerialWrite(std::uint32_t session, const char *data, std::uint32_t *length,
                                 std::uint32_t timeoutMs) {
  kxplat::MutexLock g(&lock_);
  const std::uint32_t wanted = *length;
  *length = 0;
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (const Status st = EnsurePortOpen(s)) return st;
    if (wanted == 0) return kSuccess;
    // The driver sends straight from the caller's memory, which must be the
    // process's: the bytes go through a buffer of the library's.
    const std::uint32_t buffer = AllocateUser(wanted);
    if (!buffer) return kNoMemory;
    process_.Write(buffer, data, wanted);
    std::uint32_t started = 0;
    Status result = RequestWords(kVyraSerialWrite, {s.index, buffer, wanted}, &started);
    if (result == kSuccess && started != 1) result = kSerialTimeout;  // the port is busy
    if (result == kSuccess) {
      // The product is made in 64 bits: 5,000,000 ms is 5,000,000,000 us, more than 32 bits hold.
      const std::int64_t deadline = kxplat::MonotonicUs() + static_cast<std::int64_t>(timeoutMs) * 1000;
      for (;;) {
        std::uint8_t readBusy = 0, writeBusy = 0;
        std::uint32_t count = 0;
        if ((result = PollSerial(s.index, &readBusy, &writeBusy, &count))) break;
        // Looked at before the deadline, so a transfer found finished counts as sent even when the
        // time is up, and a timeout of 0 still gets one look.
        if (!writeBusy) {
          *length = count;
          break;
        }
        if (kxplat::MonotonicUs() >= deadline) {
          // The driver sends from `buffer`, so the transfer is aborted before the memory is freed
          // below.
          RequestWords(kVyraSerialAbort, {s.index}, nullptr);
          result = kSerialTimeout;
          break;
        }
        kxplat::SleepMs(kPollMs);
      }
    }
    FreeUser(buffer);
    return result;
  });
}

// Reads until the wanted count, the camera's terminator, a pause (when there is no terminator) or
// the deadline. What has arrived by then is handed over whatever the status.
Status DriverClient::SerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                                std::uint32_t timeoutMs) {
  kxplat::MutexLock g(&lock_);
  const std::uint32_t wanted = *length;
  *length = 0;
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (const Status st = EnsurePortOpen(s)) return st;
    if (wanted == 0) return kSuccess;
    const auto *camera = (s.interface->record->Type & kDigitalTypes)
                             ? static_cast<const PCI_VYRA_DIGITAL_CAMERA *>(CameraData(s))
                             : nullptr;
    std::string terminator;
    if (camera && camera->BaudRate)
      terminator.assign(camera->TermChars, camera->TermCharCount > 8 ? 8 : camera->TermCharCount);

    const std::uint32_t byte = AllocateUser(1);
    if (!byte) return kNoMemory;
    // One deadline covers the whole read; it does not start again with each character.
    const std::int64_t deadline = kxplat::MonotonicUs() + static_cast<std::int64_t>(timeoutMs) * 1000;
    std::string received;
    Status result = kSuccess;
    // One character per request: the count is known whatever happens.
    while (received.size() < wanted) {
      std::uint32_t started = 0;
      if ((result = RequestWords(kVyraSerialRead, {s.index, byte, 1}, &started))) break;
      if (started != 1) {
        result = kSerialNoData;
        break;
      }
      bool got = false;
      for (;;) {
        std::uint8_t readBusy = 0, writeBusy = 0;
        std::uint32_t count = 0;
        if ((result = PollSerial(s.index, &readBusy, &writeBusy, &count))) break;
        if (!readBusy) {
          got = count == 1;
          break;
        }
        // Without a terminator the first character may take until the deadline, but after it the
        // first look that finds the line still waiting ends the read. An answer "OK" to a request
        // for 16 thus returns 2 characters without using up the timeout.
        const bool quiet = terminator.empty() && !received.empty();
        if (quiet || kxplat::MonotonicUs() >= deadline) {
          RequestWords(kVyraSerialAbort, {s.index}, nullptr);
          // A character may have come between the look and the abort.
          if (PollSerial(s.index, &readBusy, &writeBusy, &count) == kSuccess && count == 1) got = true;
          break;
        }
        kxplat::SleepMs(kPollMs);
      }
      if (result) break;
      if (!got) break;
      char c = 0;
      process_.Read(byte, &c, 1);
      received.push_back(c);
      // Only the tail is compared, and the terminator stays in the result: with CR LF, "OK" ends
      // the read at 4 characters.
      if (!terminator.empty() && received.size() >= terminator.size() &&
          received.compare(received.size() - terminator.size(), terminator.size(), terminator) == 0)
        break;
    }
    FreeUser(byte);
    // The loop stops at `wanted` characters, so the copy fits the caller's buffer. No closing zero
    // is added.
    std::memcpy(buffer, received.data(), received.size());
    *length = static_cast<std::uint32_t>(received.size());
    if (result) return result;
    if (received.empty()) return kSerialNoData;
    // With a terminator set, a read cut short by the deadline gives its characters and
    // kSerialTimeout; without one the same characters are a success.
    const bool complete = received.size() == wanted || terminator.empty() ||
                          (received.size() >= terminator.size() &&
                           received.compare(received.size() - terminator.size(), terminator.size(), terminator) == 0);
    return complete ? kSuccess : kSerialTimeout;
  });
}

}  // namespace vyradll
