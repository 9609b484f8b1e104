// Interfaces, sessions, their attributes and closing.
#include <cctype>
#include <cstring>

#include "cfm.h"
#include "clientstate.h"
#include "imgr.h"
#include "sync.h"

namespace vyradll {

namespace {

// Channels run from 0 to 3. The number indexes the record's CameraHandle array, so it is checked
// against this wherever a session takes one.
constexpr std::uint32_t kChannels = 4;
constexpr std::uint32_t kDigitalTypes = 0x60;  // imgItypeEnum bits of the digital boards
// Answered for a board that is not digital, or whose camera is absent or gives no positive clock.
constexpr double kDefaultBoardClockMHz = 20.0;

// Makes the key of `interfaces_`, so names differing only in case share one record. The cast to
// unsigned char is needed because toupper is undefined for negative values.
std::string Upper(const char *name) {
  std::string s(name);
  for (char &c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Loses nothing, since FindInterface asserts that pointers are 4 bytes wide.
std::uint32_t IdOf(const void *block) { return static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(block)); }

// The data of a camera handle (the analog camera record or the digital
// camera block).
void *HandleData(IMGR_OBJECT *handle) { return handle ? handle->Data : nullptr; }

}  // namespace

// The id is compared with the addresses of the open blocks and never followed, so a number that
// names no block gives null instead of a read through it.
DriverClient::InterfaceBlock *DriverClient::FindInterface(std::uint32_t id) {
  static_assert(sizeof(void *) == 4 && offsetof(InterfaceBlock, record) == 0,
                "an interface id's first word is the record's address");
  for (auto &b : blocks_)
    if (IdOf(b.get()) == id) return b.get();
  return nullptr;
}

// The pointer is good only while the lock is held and until CloseSession erases the entry.
DriverClient::Session *DriverClient::FindSession(std::uint32_t id) {
  auto it = sessions_.find(id);
  return it == sessions_.end() ? nullptr : it->second.get();
}

// Counts opens, not distinct interfaces: one name opened twice has two blocks.
std::size_t DriverClient::OpenInterfaces() const {
  kxplat::MutexLock g(&lock_);
  return blocks_.size();
}

std::size_t DriverClient::OpenSessions() const {
  kxplat::MutexLock g(&lock_);
  return sessions_.size();
}

// The first open of a name loads its record; later ones share it. Each open still gets a block and
// an id of its own, so closing one leaves the others valid.
Status DriverClient::InterfaceOpen(const char *name, std::uint32_t *id) {
  kxplat::MutexLock g(&lock_);
  const std::string key = Upper(name);
  auto it = interfaces_.find(key);
  if (it == interfaces_.end()) {
    IMGR_OBJECT *handle = nullptr;
    const Status s = imgrOpenInterfaceName(&handle, name);
    // A channel whose camera file is missing leaves its handle empty; the
    // interface opens all the same and the channel fails when it is used.
    if (!handle) return s ? s : kNoInterface;
    auto shared = std::make_unique<SharedInterface>();
    shared->handle = handle;
    shared->record = static_cast<PCI_VYRA_INTERFACE *>(handle->Data);
    it = interfaces_.emplace(key, std::move(shared)).first;
  }
  // The board must be there: every later call of the interface needs it.
  std::uint32_t index = 0;
  // When the board is not found no block is made and `opens` is not raised, but the loaded record
  // stays under its key and the next try uses it.
  if (const Status s = FindBoard(it->second->record->SerialNumber, &index)) return s;
  auto block = std::make_unique<InterfaceBlock>();
  block->record = it->second->record;
  block->shared = it->second.get();
  it->second->opens += 1;
  // Tested before the block is added, so the watch starts with the first open only; AfterClose
  // ends it when the last id is gone.
  if (blocks_.empty() && sessions_.empty()) StartWatch();
  *id = IdOf(block.get());
  // Moving the pointer, or growing the vector, leaves the block itself where it is, so the id
  // taken from its address stays right.
  blocks_.push_back(std::move(block));
  return kSuccess;
}

Status DriverClient::SessionOpen(std::uint32_t interfaceId, std::uint32_t *session) {
  kxplat::MutexLock g(&lock_);
  return Named(FindInterface(interfaceId), kBadArgument1, [&](InterfaceBlock &block) KX_REQUIRES(lock_) {
    auto s = std::make_unique<Session>();
    s->interface = &block;
    s->board = block.record->SerialNumber;
    VYRA_BOARD_INFO info{};
    // The driver's requests go by board index, while the record knows the serial number; the index
    // found here serves the session for its whole life.
    if (const Status st = FindBoard(s->board, &s->index, &info)) return st;
    s->model = info.modelCode;
    // A default channel outside 0 to 3, such as 7, becomes 0.
    s->channel = block.record->DefaultChannel < kChannels ? block.record->DefaultChannel : 0;
    // The window starts as the channel's camera gives it.
    if (void *camera = CameraData(*s)) {
      if (block.record->Type & kDigitalTypes) {
        const auto *d = static_cast<const PCI_VYRA_DIGITAL_CAMERA *>(camera);
        s->width = d->WindowWidth;
        s->height = d->WindowHeight;
      } else {
        const auto *a = static_cast<const PCI_VYRA_ANALOG_CAMERA *>(camera);
        s->width = a->ACQWinWidth;
        s->height = a->ACQWinHeight;
      }
    }
    s->rowPixels = s->width;
    // Odd numbers: never the address of an interface block.
    std::uint32_t id;
    // A counter of 5 gives the id 11. The shift drops the top bit, so ids can come round again:
    // those still open are passed over, and so is 1.
    do {
      id = (nextId_++ << 1) | 1;
    } while (sessions_.count(id) || id == 1);
    block.sessions += 1;
    sessions_.emplace(id, std::move(s));
    *session = id;
    return kSuccess;
  });
}

// The caller holds the lock and calls AfterClose afterwards. The order matters: the acquisition
// ends and the port closes while the session still has its board index and list, and erasing comes
// last because it destroys `s`.
Status DriverClient::CloseSession(std::uint32_t id) {
  auto it = sessions_.find(id);
  if (it == sessions_.end()) return kBadArgument1;
  Session &s = *it->second;
  if (s.acquiring) EndRun(s, kAttrStop);
  if (s.portOpen) RequestWords(kVyraSerialClose, {s.index}, nullptr);
  if (s.snapBuffer) FreeUser(s.snapBuffer);
  s.interface->sessions -= 1;
  sessions_.erase(it);
  return kSuccess;
}

// A session keeps a bare pointer to its block, so no session may outlive it.
Status DriverClient::CloseInterface(std::uint32_t id) {
  return Named(FindInterface(id), kBadArgument1, [&](InterfaceBlock &block) KX_REQUIRES(lock_) {
    // Its sessions go first.
    for (auto it = sessions_.begin(); it != sessions_.end();) {
      // CloseSession erases the entry `it` stands on, so the next position is taken before the
      // call.
      auto next = std::next(it);
      if (it->second->interface == &block) CloseSession(it->first);
      it = next;
    }
    // The shared record is kept even when the count reaches 0, and opening the name again finds it
    // in `interfaces_`.
    block.shared->opens -= 1;
    for (auto it = blocks_.begin(); it != blocks_.end(); ++it)
      if (it->get() == &block) {
        // This destroys the block and invalidates the iterator, so the loop is left at once and
        // `block` is not used again.
        blocks_.erase(it);
        break;
      }
    return kSuccess;
  });
}

void DriverClient::AfterClose() {
  if (blocks_.empty() && sessions_.empty()) EndWatch();
}

// The two kinds of id cannot be confused: session ids are odd and block addresses even. An id that
// is neither reaches CloseInterface and is refused there. The second argument has no effect.
Status DriverClient::Close(std::uint32_t id, std::uint32_t) {
  kxplat::MutexLock g(&lock_);
  Status s = FindSession(id) ? CloseSession(id) : CloseInterface(id);
  if (s == kSuccess) AfterClose();
  return s;
}

// Takes an id of either kind.
Status DriverClient::SessionBoard(std::uint32_t session, std::uint32_t *board) {
  kxplat::MutexLock g(&lock_);
  if (Session *s = FindSession(session)) {
    *board = s->board;
    return kSuccess;
  }
  if (InterfaceBlock *b = FindInterface(session)) {
    *board = b->record->SerialNumber;
    return kSuccess;
  }
  return kBadArgument1;
}

// Refills the camera block of the session's channel from the caller's camera object, then brings
// the session's window and port into line with it. Everything that can refuse comes before the
// session is changed.
Status DriverClient::SessionUpdateCameraData(std::uint32_t session, void *camera) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    // Only digital boards carry a camera object in their channel's block.
    const std::uint32_t type = s.interface->record->Type;
    if (!(type & kDigitalTypes)) return kBadModel;
    auto *block = static_cast<PCI_VYRA_DIGITAL_CAMERA *>(CameraData(s));
    if (!block) return kNoCameraData;
    // The window of a running acquisition is the one its buffers were made for.
    if (s.acquiring) return kAcquisitionRunning;
    std::uint32_t changes = 0;
    const Status st = static_cast<Status>(cfmUpdateCameraDataFromObject(type, block, kDigitalCameraBlockSize,
                                                                        static_cast<CameraInfo *>(camera), &changes));
    if (st != kSuccess) return st;
    // The session acquires the refilled camera's window from now on.
    s.width = block->WindowWidth;
    s.height = block->WindowHeight;
    s.rowPixels = s.width;
    // An open port still runs at the old line settings: the next serial call
    // opens it again with the new ones.
    if ((changes & kCfmChangeSerial) && s.portOpen) {
      RequestWords(kVyraSerialClose, {s.index}, nullptr);
      s.portOpen = false;
    }
    return kSuccess;
  });
}

// Null when the channel has no camera. The caller chooses the type to cast to from the record's
// Type; the channel is not checked here, since SessionOpen and SetAttribute keep it below 4.
void *DriverClient::CameraData(const Session &s) const {
  return HandleData(s.interface->record->CameraHandle[s.channel]);
}

// Answers in two steps: attributes of the interface for either kind of id, then those of the
// session. `value` receives a 32-bit word, except for the two references and the white level,
// which need room for a double.
Status DriverClient::GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  kxplat::MutexLock g(&lock_);
  Session *s = FindSession(id);
  InterfaceBlock *block = s ? s->interface : FindInterface(id);
  if (!block) return kBadArgument1;
  auto give = [&](std::uint32_t w) {
    std::memcpy(value, &w, sizeof w);
    return kSuccess;
  };
  // Attributes of the interface (a session answers them for its interface).
  const std::uint32_t channel = s ? s->channel : (block->record->DefaultChannel < kChannels ? block->record->DefaultChannel : 0);
  // Null for an analog board or an empty channel; the clock and differential attributes then give
  // their defaults.
  const auto *digital = (block->record->Type & kDigitalTypes)
                            ? static_cast<const PCI_VYRA_DIGITAL_CAMERA *>(HandleData(block->record->CameraHandle[channel]))
                            : nullptr;
  switch (attribute) {
    case kAttrBoardSerial:
      return give(block->record->SerialNumber);
    case kAttrChannel:
      return give(channel);
    case kAttrClockMHz:
      // The board's own clock, as the channel's camera sets it.
      return give(static_cast<std::uint32_t>(digital && digital->OnBoardClock > 0 ? digital->OnBoardClock
                                                                                 : kDefaultBoardClockMHz));
    case kAttrDifferential:
      // Data lines at the RS422 level are the differential standard.
      return give(digital && digital->DataLinesLevel == 1 ? 1 : 0);
    // Asked of the driver each time. The request is built here because an interface id has no
    // Session to hand to AttributeWord.
    case kAttrMemoryBytes: {
      std::uint32_t index = 0;
      if (const Status st = FindBoard(block->record->SerialNumber, &index)) return st;
      VYRA_ATTRIBUTE_REQUEST r{};
      r.board = index;
      r.subCode = 24;
      std::uint32_t out[2] = {};
      if (const Status st = Request(kVyraAttribute, &r, sizeof r, out, sizeof out)) return st;
      return give(out[0]);
    }
    default:
      break;
  }
  // From here on the values belong to a session, so an interface id asking for a width, say, gets
  // the status of a bad attribute, not of a bad id.
  if (!s) return kBadArgument2;
  switch (attribute) {
    case kAttrWidth:
      return give(s->width);
    case kAttrHeight:
      return give(s->height);
    case kAttrRowPixels:
      return give(s->rowPixels);
    case kAttrRepresentation:
      return give(s->representation);
    case kAttrHueLockMode:
      return give(s->hueLock);
    case kAttrLastBuffer:
      // While an acquisition runs the counts are brought up to date first; after it the values
      // EndRun kept are given.
      if (s->acquiring)
        if (const Status st = Refresh(*s)) return st;
      // Before any buffer is filled this is -1, which the caller sees as 0xFFFFFFFF.
      return give(static_cast<std::uint32_t>(s->lastBuffer));
    case kAttrFramesAcquired:
      if (s->acquiring)
        if (const Status st = Refresh(*s)) return st;
      return give(s->framesAcquired);
    case kAttrLostFrames:
      if (s->acquiring)
        if (const Status st = Refresh(*s)) return st;
      return give(s->lostFrames);
    case kAttrBlackReference:
      std::memcpy(value, &s->blackReference, sizeof(double));
      return kSuccess;
    case kAttrWhiteReference:
      std::memcpy(value, &s->whiteReference, sizeof(double));
      return kSuccess;
    case kAttrWhiteLevel:
      std::memcpy(value, &s->whiteLevel, sizeof(double));
      return kSuccess;
    default:
      return kBadArgument2;
  }
}

// Nothing can be set on an interface: its id is recognised, but every attribute is refused. Apart
// from the channel and the addresses of doubles, words are stored as given.
Status DriverClient::SetAttribute(std::uint32_t id, std::uint32_t attribute, std::uint32_t value) {
  kxplat::MutexLock g(&lock_);
  Session *s = FindSession(id);
  if (!s) return FindInterface(id) ? kBadArgument2 : kBadArgument1;
  // Attributes that carry a double take its address.
  auto readDouble = [&](double *target) {
    // The double is copied at once, so the caller's variable need not outlive the call.
    if (!value) return kBadArgument3;
    std::memcpy(target, reinterpret_cast<const void *>(static_cast<std::uintptr_t>(value)), sizeof(double));
    return kSuccess;
  };
  switch (attribute) {
    case kAttrChannel:
      if (value >= kChannels) return kBadArgument3;
      // Setting the channel already in use leaves an open port alone.
      if (value != s->channel && s->portOpen) {
        // The line settings are the new channel's camera's.
        RequestWords(kVyraSerialClose, {s->index}, nullptr);
        s->portOpen = false;
      }
      // Only the channel changes; the window keeps its size and is not taken from the new
      // channel's camera as SessionOpen does.
      s->channel = value;
      return kSuccess;
    case kAttrWidth:
      s->width = value;
      return kSuccess;
    case kAttrHeight:
      s->height = value;
      return kSuccess;
    case kAttrRowPixels:
      s->rowPixels = value;
      return kSuccess;
    case kAttrRepresentation:
      s->representation = value;
      return kSuccess;
    case kAttrHueLockMode:
      s->hueLock = value;
      return kSuccess;
    case kAttrBlackReference:
      return readDouble(&s->blackReference);
    case kAttrWhiteReference:
      return readDouble(&s->whiteReference);
    case kAttrWhiteLevel:
      return readDouble(&s->whiteLevel);
    default:
      return kBadArgument2;
  }
}

}  // namespace vyradll
