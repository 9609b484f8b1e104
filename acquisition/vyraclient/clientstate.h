// The records the driver client keeps for its ids (internal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "vyraclient.h"
#include "vyrarecords.h"

namespace vyradll {

// The one check every call makes of an id it is given: the record the id
// names goes to `body`, whose status the call answers; an id that names
// nothing is refused with `refusal`, the status of the id's position among
// the call's arguments, and nothing else is done.
template <typename Record, typename Body>
Status Named(Record *record, Status refusal, Body body) KX_NO_THREAD_SAFETY_ANALYSIS {
  return record ? body(*record) : refusal;
}

// The process's one copy of an interface's record.
struct DriverClient::SharedInterface {
  IMGR_OBJECT *handle = nullptr;  // owns the record and its camera handles
  PCI_VYRA_INTERFACE *record = nullptr;
  std::uint32_t opens = 0;
};

// What an interface id points at: its first word is the record's address,
// as the callers read it.
struct DriverClient::InterfaceBlock {
  PCI_VYRA_INTERFACE *record = nullptr;
  SharedInterface *shared = nullptr;
  std::uint32_t sessions = 0;
};

struct DriverClient::Session {
  InterfaceBlock *interface = nullptr;
  std::uint32_t board = 0;  // serial number
  std::uint32_t index = 0;  // the driver's board index
  std::uint32_t model = 0;  // model code
  std::uint32_t channel = 0;
  std::uint32_t width = 0, height = 0, rowPixels = 0;
  std::uint32_t representation = kRepresentationMono8;
  std::uint32_t hueLock = 0;
  double blackReference = 0.0, whiteReference = 1.0, whiteLevel = 0.0;
  bool portOpen = false;
  std::uint32_t configuredList = 0;  // the buffer list of imgSessionConfigure
  std::int32_t lastBuffer = -1;
  std::uint32_t framesAcquired = 0;
  std::uint32_t snapBuffer = 0;      // the library's snap buffer (process memory)
  std::uint32_t snapBytes = 0;
  // An asynchronous acquisition: the list as the driver reads it (process
  // memory, kept while it runs, since holding a buffer names it), its
  // buffer count, the frames acquired before it began and the times it
  // lost frames.
  bool acquiring = false;
  std::uint32_t runList = 0;
  std::uint32_t runBuffers = 0;
  std::uint32_t framesBefore = 0;
  std::uint32_t lostFrames = 0;
};

struct DriverClient::BufferList {
  struct Element {
    std::uint32_t address = 0;
    std::uint32_t size = 0;
    std::uint32_t command = 0;
    bool locked = false;
  };
  std::vector<Element> elements;
  std::uint32_t tag = 0;  // the tag its buffers are locked with
};

}  // namespace vyradll
