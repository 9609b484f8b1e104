// Buffer lists, their locking, and acquisitions into them: one snap, or one
// configured list acquired once.
#include <cstring>
#include <thread>

#include "clientstate.h"
#include "clock.h"
#include "sync.h"

namespace vyradll {

namespace {

// With either of these bits in the interface record's Type, WaitDone takes the time-out from the
// digital camera record and StartFamilyA refuses the session.
constexpr std::uint32_t kDigitalTypes = 0x60;
constexpr std::uint32_t kMaxListElements = 1024;
// An acquisition is given up when it has not ended after one frame time-out
// more than it has frames; a frame's time-out is the camera's, at least
// this.
constexpr std::uint32_t kLeastFrameTimeoutMs = 1000;
// The answer comes in out[0]: 1 ends the wait with success, 2 ends it as a time-out, and anything
// else means look again.
constexpr std::uint32_t kSubCodeDone = 29;
constexpr std::int64_t kSpinUs = 2000;
// The quick looks end at 500 or after kSpinUs, whichever comes first. The count matters on a test
// clock, which yielding does not move.
constexpr std::uint32_t kSpinLooks = 500;
constexpr std::uint32_t kSubCodeStop = 28;

// Chooses the start path in Launch: these four models go to StartFamilyB, the others to
// StartFamilyA.
bool IsFamilyBModel(std::uint32_t model) {
  return model == 0x2861 || model == 0x2863 || model == 0x2872 || model == 0x2874;
}

std::uint32_t BytesPerPixel(std::uint32_t representation) {
  switch (representation) {
    case 0:  // 32-bit colour
      return 4;
    case 1:  // 16-bit
      return 2;
    default:
      return 1;
  }
}

// Writes at a byte offset without a bounds test, so offset + 4 must lie within the record.
void PutWord(std::vector<std::uint8_t> &record, std::uint32_t offset, std::uint32_t value) {
  std::memcpy(record.data() + offset, &value, 4);
}

}  // namespace

// Null for an unknown id. lock_ must be held, and the pointer is good until the list is erased
// from lists_.
DriverClient::BufferList *DriverClient::FindList(std::uint32_t id) {
  auto it = lists_.find(id);
  return it == lists_.end() ? nullptr : it->second.get();
}

DriverClient::SnapTimes DriverClient::SnapTotals() const {
  kxplat::MutexLock g(&lock_);
  return snapTimes_;
}

std::size_t DriverClient::BufferLists() const {
  kxplat::MutexLock g(&lock_);
  return lists_.size();
}

// The size of one image with its row padding. A 640 x 480 window at 2 bytes a pixel takes 614400
// bytes; with rowPixels at 704 it takes 675840.
Status DriverClient::ImageBytes(const Session &s, std::uint32_t *bytes) const {
  if (s.width == 0 || s.height == 0) return kEmptyWindow;
  const std::uint64_t row = static_cast<std::uint64_t>(s.rowPixels > s.width ? s.rowPixels : s.width);
  const std::uint64_t n = row * s.height * BytesPerPixel(s.representation);
  // The product is made in 64 bits: 65536 x 65536 at one byte a pixel is refused here, where 32
  // bits would have wrapped to 0.
  if (n > 0x10000000) return kNotSupported;
  *bytes = static_cast<std::uint32_t>(n);
  return kSuccess;
}

Status DriverClient::CreateBufList(std::uint32_t count, std::uint32_t *list) {
  kxplat::MutexLock g(&lock_);
  if (count == 0 || count > kMaxListElements) return kBadArgument1;
  auto l = std::make_unique<BufferList>();
  l->elements.resize(count);
  std::uint32_t id;
  do {
    // List ids are odd: a counter of 5 gives 11. Ids of live lists and sessions are passed over,
    // which also lets Snap use a session id as a tag without meeting a list's.
    id = (nextId_++ << 1) | 1;
  } while (lists_.count(id) || sessions_.count(id));
  // The id doubles as the tag in the lock and unlock requests, which must agree for the same
  // buffer.
  l->tag = id;
  lists_.emplace(id, std::move(l));
  *list = id;
  return kSuccess;
}

Status DriverClient::CreateBuffer(std::uint32_t session, std::uint32_t where, std::uint32_t size, void **buffer) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](const Session &s) KX_REQUIRES(lock_) {
    if (size == 0) return kBadArgument3;
    // Buffers the board fills are the process's own memory. A buffer placed
    // on board (the boards with on-board memory) is a frame of that memory:
    // its images are read out with imgSessionCopyBuffer, and the memory the
    // caller is given for it stays as it is.
    const std::uint32_t address = AllocateUser(size);
    if (!address) return kNoMemory;
    // On a board without memory of its own the wish is ignored and the buffer is an ordinary one.
    if (where != 0 && HasOnBoardMemory(s.model)) onBoard_.insert(address);
    *buffer = reinterpret_cast<void *>(static_cast<std::uintptr_t>(address));
    return kSuccess;
  });
}

bool DriverClient::HasOnBoardMemory(std::uint32_t model) { return model == 0x2872 || model == 0x2874; }

// 1: every buffer of the list is on board; 0: none is; -1: a mixture.
int DriverClient::OnBoardList(const Session &s, const BufferList &list) const {
  // Each element on board adds one: of three elements, 3 gives 1, 2 gives -1 and 0 gives 0.
  std::size_t on = 0;
  for (const BufferList::Element &e : list.elements) on += onBoard_.count(e.address);
  if (on == 0 || !HasOnBoardMemory(s.model)) return 0;
  return on == list.elements.size() ? 1 : -1;
}

// Address and size are stored unchecked; a zero in either is refused later, when the list is
// locked.
Status DriverClient::SetBufferElement(std::uint32_t list, std::uint32_t element, std::uint32_t item,
                                      std::uint32_t value) {
  kxplat::MutexLock g(&lock_);
  return Named(FindList(list), kBadArgument1, [&](BufferList &l) KX_REQUIRES(lock_) {
    if (element >= l.elements.size()) return kBadArgument2;
    BufferList::Element &e = l.elements[element];
    // The unlock request names the buffer by its address, so a change now would leave the old
    // buffer locked in the driver.
    if (e.locked) return kNotSupported;  // a locked element keeps its buffer
    switch (item) {
      case kItemAddress:
        e.address = value;
        return kSuccess;
      case kItemSize:
        e.size = value;
        return kSuccess;
      case kItemCommand:
        if (value != kListNext && value != kListLoop && value != kListPass && value != kListStop) return kBadArgument4;
        e.command = value;
        return kSuccess;
      default:
        return kBadArgument3;
    }
  });
}

// Elements already locked are skipped, so a repeated call is harmless. The first failure ends the
// loop with the earlier elements still locked; callers undo that with UnlockList.
Status DriverClient::LockList(BufferList &list) {
  for (BufferList::Element &e : list.elements) {
    if (e.locked) continue;
    if (!e.address || !e.size) return kNotConfigured;
    const std::uint32_t input[6] = {kVyraNoBoard, 0, e.address, list.tag, 0, e.size};
    std::uint32_t out[2] = {};
    if (const Status s = Request(kVyraLockBuffer, input, sizeof input, out, sizeof out)) return s;
    // A request that goes through can still carry a refusal in out[1]; zero there means the buffer
    // is locked.
    if (out[1] != 0) return static_cast<std::int32_t>(out[1]) == kVyraNoSlot ? kNoMemory : kBadArgument1;
    e.locked = true;
  }
  return kSuccess;
}

// Goes on past a failed release and returns the first error, so that one element does not keep the
// rest locked. A run into the list has to end before that, because the board may still be filling
// these buffers.
Status DriverClient::UnlockList(BufferList &list) {
  // An acquisition still running into the list ends first.
  for (auto &[id, s] : sessions_)
    if (s->acquiring && FindList(s->configuredList) == &list) EndRun(*s, kSubCodeStop);
  Status result = kSuccess;
  for (BufferList::Element &e : list.elements) {
    if (!e.locked) continue;
    const std::uint32_t input[4] = {kVyraNoBoard, 0, e.address, list.tag};
    std::uint32_t out[2] = {};
    const Status s = Request(kVyraUnlockBuffer, input, sizeof input, out, sizeof out);
    if (s && !result) result = s;
    // Cleared after a failed request too, so a later call does not ask for this element again.
    e.locked = false;
  }
  return result;
}

Status DriverClient::MemLock(std::uint32_t list) {
  kxplat::MutexLock g(&lock_);
  return Named(FindList(list), kBadArgument1, [&](BufferList &l) KX_REQUIRES(lock_) {
    const Status s = LockList(l);
    // All or nothing: elements locked by an earlier call are released as well, and s keeps the
    // reason of the failure.
    if (s) UnlockList(l);
    return s;
  });
}

Status DriverClient::MemUnlock(std::uint32_t list) {
  kxplat::MutexLock g(&lock_);
  return Named(FindList(list), kBadArgument1, [&](BufferList &l) KX_REQUIRES(lock_) {
    return UnlockList(l);
  });
}

Status DriverClient::SessionConfigure(std::uint32_t session, std::uint32_t list) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    return Named(FindList(list), kBadArgument2, [&](const BufferList &l) KX_REQUIRES(lock_) {
      if (s.acquiring) return kAcquisitionRunning;
      // The driver builds its chain over locked buffers, so a single unlocked element rules the
      // list out.
      for (const BufferList::Element &e : l.elements)
        if (!e.locked) return kNotConfigured;
      // The id is kept rather than a pointer, so SessionAcquire looks the list up again and
      // notices when it is gone.
      s.configuredList = list;
      s.lastBuffer = -1;
      return kSuccess;
    });
  });
}

// With async 0 the call returns once the whole list is filled or the wait has failed. With 1 it
// returns after the launch, and the session holds the state of the run.
Status DriverClient::SessionAcquire(std::uint32_t session, std::uint32_t async, void *callback) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    // No callback is offered.
    if (async > 1) return kBadArgument2;
    if (callback) return kBadArgument3;
    if (s.acquiring) return kAcquisitionRunning;
    BufferList *l = FindList(s.configuredList);
    if (!l) return kNotConfigured;
    if (!async) return Acquire(s, *l);
    std::uint32_t listAddress = 0;
    const Status result = Launch(s, *l, &listAddress);
    if (result != kSuccess) {
      // Launch can fail after it took the record memory; an address of 0 means it took none.
      if (listAddress) GiveRecords(listAddress);
      return result;
    }
    s.acquiring = true;
    // The list's records stay taken for the length of the run, so their address is kept with the
    // session.
    s.runList = listAddress;
    s.runBuffers = static_cast<std::uint32_t>(l->elements.size());
    // The total at the start, from which the frames of this run can be told apart.
    s.framesBefore = s.framesAcquired;
    s.lostFrames = 0;
    return kSuccess;
  });
}

void DriverClient::DisposeList(BufferList &list) { UnlockList(list); }

// A buffer another owner still needs: a session's snap buffer, or a buffer
// locked in a list other than `except`.
bool DriverClient::BufferInUse(std::uint32_t address, const BufferList *except) const {
  for (const auto &[id, s] : sessions_)
    if (s->snapBuffer == address) return true;
  // Only locked elements count: a list that merely names a buffer does not keep it from being
  // disposed of.
  for (const auto &[id, l] : lists_)
    if (l.get() != except)
      for (const BufferList::Element &e : l->elements)
        if (e.locked && e.address == address) return true;
  return false;
}

Status DriverClient::DisposeBuffer(void *buffer) {
  kxplat::MutexLock g(&lock_);
  const auto address = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(buffer));
  // An address that is not in userBuffers_ is refused rather than freed, and so is a session's
  // snap buffer or one locked in any list.
  if (!userBuffers_.count(address) || BufferInUse(address, nullptr)) return kBadArgument1;
  FreeUser(address);
  return kSuccess;
}

Status DriverClient::DisposeBufList(std::uint32_t list, std::uint32_t freeResources) {
  kxplat::MutexLock g(&lock_);
  return Named(FindList(list), kBadArgument1, [&](BufferList &l) KX_REQUIRES(lock_) {
    // Comes before the freeing: it ends a run into the list and needs the addresses to release the
    // locks.
    UnlockList(l);
    // With the free flag the list's buffers go too, unless something else
    // still holds them.
    if (freeResources)
      for (const BufferList::Element &e : l.elements)
        if (e.address && !BufferInUse(e.address, &l)) FreeUser(e.address);
    // Sessions forget the id, so that a later list with the same number is not taken for the one
    // they were configured with.
    for (auto &[id, s] : sessions_)
      if (s->configuredList == list) s->configuredList = 0;
    // Destroys the list that l refers to, so nothing may touch l after this.
    lists_.erase(list);
    return kSuccess;
  });
}

// Acquires one frame through a list of one element that lives for this call and is not entered in
// lists_. The buffer behind it belongs to the session and is used again while the image size stays
// the same.
Status DriverClient::Snap(std::uint32_t session, void **buffer) {
  kxplat::MutexLock g(&lock_);
  return Named(FindSession(session), kBadArgument1, [&](Session &s) KX_REQUIRES(lock_) {
    if (s.acquiring) return kAcquisitionRunning;
    std::uint32_t bytes = 0;
    if (const Status st = ImageBytes(s, &bytes)) return st;
    // A new window or pixel format can change the size. The old buffer then goes, and a pointer to
    // it from an earlier snap is no longer valid.
    if (s.snapBuffer && s.snapBytes != bytes) {
      FreeUser(s.snapBuffer);
      s.snapBuffer = 0;
    }
    if (!s.snapBuffer) {
      s.snapBuffer = AllocateUser(bytes);
      if (!s.snapBuffer) return kNoMemory;
      s.snapBytes = bytes;
    }
    BufferList one;
    one.elements.resize(1);
    one.elements[0].address = s.snapBuffer;
    one.elements[0].size = bytes;
    one.elements[0].command = kListStop;
    // The list has no id of its own, so the session's serves as the tag.
    one.tag = session;
    const std::int64_t begun = kxplat::MonotonicUs();
    std::int64_t waitBegun = 0, waitEnded = 0;
    Status result = LockList(one);
    if (result == kSuccess) result = Acquire(s, one, &waitBegun, &waitEnded);
    // Runs whatever the result was, since a failed LockList may leave a lock behind too.
    UnlockList(one);
    // A negative result leaves *buffer as it was. A positive one still hands the image over but is
    // not counted in the times below.
    if (result < 0) return result;
    // A null buffer is given the library's own; any other gets a copy.
    auto *snap = reinterpret_cast<const void *>(static_cast<std::uintptr_t>(s.snapBuffer));
    // A caller's own buffer must hold the full ImageBytes() size, row padding included.
    if (!*buffer) *buffer = const_cast<void *>(snap);
    else if (*buffer != snap) std::memcpy(*buffer, snap, bytes);
    if (result == kSuccess) {
      // The three spans adjoin: locking and launching, then waiting, then unlocking and copying.
      snapTimes_.snaps += 1;
      snapTimes_.requestUs += waitBegun - begun;
      snapTimes_.waitUs += waitEnded - waitBegun;
      snapTimes_.completionUs += kxplat::MonotonicUs() - waitEnded;
    }
    return result;
  });
}


// The buffer list as the driver reads it, in the process's memory. The
// driver builds the descriptor chain over the locked buffers in memory of
// its own.
Status DriverClient::Acquire(Session &s, BufferList &list, std::int64_t *waitBegun, std::int64_t *waitEnded) {
  std::uint32_t listAddress = 0;
  Status result = Launch(s, list, &listAddress);
  if (waitBegun) *waitBegun = kxplat::MonotonicUs();
  if (result == kSuccess) result = WaitDone(s, static_cast<std::uint32_t>(list.elements.size()));
  if (waitEnded) *waitEnded = kxplat::MonotonicUs();
  // The records are given back after the wait and not before, because the driver reads the list in
  // this memory; a failed launch may have taken them too.
  if (listAddress) GiveRecords(listAddress);
  return result;
}

// Checks the session and the buffers, writes the list into the process's memory and starts the
// board by its family. After a failure *listAddress may be set, and the caller has to give that
// memory back.
Status DriverClient::Launch(Session &s, BufferList &list, std::uint32_t *listAddress) {
  std::uint32_t imageBytes = 0;
  if (const Status st = ImageBytes(s, &imageBytes)) return st;
  if (OnBoardList(s, list) < 0) return kNotSupported;  // on board and in system memory at once
  const auto n = static_cast<std::uint32_t>(list.elements.size());
  const std::uint32_t listBytes = sizeof(VYRA_BUFFER_LIST_HEADER) + n * sizeof(VYRA_BUFFER_ENTRY);
  *listAddress = TakeRecords(listBytes);
  if (!*listAddress) return kNoMemory;
  const std::uint32_t address = *listAddress;
  std::vector<std::uint8_t> image(listBytes, 0);
  VYRA_BUFFER_LIST_HEADER header{};
  header.tag = list.tag;
  header.entryCount = n;
  std::memcpy(image.data(), &header, sizeof header);
  for (std::uint32_t i = 0; i < n; ++i) {
    VYRA_BUFFER_ENTRY e{};
    // A command of 0 counts as not set: three such elements become next, next, stop. A command
    // that was set is kept, on the last element too.
    e.command = list.elements[i].command ? list.elements[i].command : (i + 1 == n ? kListStop : kListNext);
    e.bufferAddress = list.elements[i].address;
    e.videoInput = 0xFFFFFFFF;  // the session's channel
    e.available = 1;
    std::memcpy(image.data() + sizeof header + i * sizeof e, &e, sizeof e);
  }
  process_.Write(address, image.data(), listBytes);
  s.lastBuffer = -1;
  return IsFamilyBModel(s.model) ? StartFamilyB(s, list, address) : StartFamilyA(s, list, address);
}

// Makes two requests whose order matters: the setup supplies the start of the chain, which the
// start request then passes on.
Status DriverClient::StartFamilyA(Session &s, BufferList &list, std::uint32_t listAddress) {
  // The driver reads the camera record and the settings block in the
  // process's memory.
  const auto *camera = static_cast<const PCI_VYRA_ANALOG_CAMERA *>(CameraData(s));
  const PCI_VYRA_ANALOG_DATA *analog = s.interface->record->AnalogData;
  if (!camera || !analog || (s.interface->record->Type & kDigitalTypes)) return kNoCameraData;
  // One piece of memory holds both records, the camera's first, so a single GiveRecords returns
  // them.
  const std::uint32_t records = TakeRecords(sizeof *camera + sizeof *analog);
  if (!records) return kNoMemory;
  process_.Write(records, camera, sizeof *camera);
  process_.Write(records + sizeof *camera, analog, sizeof *analog);
  const std::uint32_t bpp = BytesPerPixel(s.representation);
  // The step from row to row, against lineBytes for the pixels in it: width 640 and rowPixels 704
  // at 2 bytes a pixel give 1280 line bytes and 1408 row bytes.
  const std::uint32_t row = (s.rowPixels > s.width ? s.rowPixels : s.width) * bpp;

  VYRA_FAMILY_A_SETUP setup{};
  setup.board = s.index;
  setup.bufferList = listAddress;
  setup.channel = s.channel;
  setup.camera = records;
  setup.analogData = records + sizeof *camera;
  setup.lines = s.height;
  setup.lineBytes = s.width * bpp;
  setup.rowBytes = row;
  setup.hScale = 1;
  setup.vScale = 1;
  std::uint32_t out[8] = {};
  Status result = Request(kVyraSetupFamilyA, &setup, sizeof setup, out, sizeof out);
  if (result == kSuccess && out[0] != 0) result = kNotConfigured;
  if (result == kSuccess) {
    // The chain starts where the driver says it does.
    VYRA_BUFFER_ENTRY first{};
    // Read back after the setup request, because Launch wrote the entry with chainStartPhys at
    // zero.
    process_.Read(listAddress + sizeof(VYRA_BUFFER_LIST_HEADER), &first, sizeof first);
    VYRA_FAMILY_A_START start{};
    start.board = s.index;
    start.firstDescriptor = first.chainStartPhys;
    start.bufferList = listAddress;
    start.camera = records;
    start.analogData = records + sizeof *camera;
    start.height = s.height;
    start.width = s.width;
    start.hScale = 1;
    start.vScale = 1;
    start.setWindow = 1;
    result = Request(kVyraStartFamilyA, &start, sizeof start, out, sizeof out);
    if (result == kSuccess && out[0] != 0) result = kAcquisitionTimeout;  // no lock or no pixel clock
  }
  // Given back on success and failure alike, while the buffer list stays with the caller.
  GiveRecords(records);
  (void)list;
  return result;
}

Status DriverClient::StartFamilyB(Session &s, BufferList &list, std::uint32_t listAddress) {
  const auto n = static_cast<std::uint32_t>(list.elements.size());
  const std::uint32_t bpp = BytesPerPixel(s.representation);
  // The minimal host-mode configuration: one tap, no scaling, progressive
  // frames, the session's window, no trigger.
  std::vector<std::uint8_t> config(sizeof(VYRA_FAMILY_B_CONFIG), 0);
  // Fields are placed by byte offset, and those not named here keep the zero of the fill.
  PutWord(config, 0, s.index);
  PutWord(config, 4, listAddress);
  PutWord(config, 40, s.width);
  PutWord(config, 44, s.height);
  PutWord(config, 48, n);
  // Buffers on board: the board acquires into its memory, one frame per
  // buffer, and nothing goes to the host.
  const bool memoryMode = OnBoardList(s, list) == 1;
  PutWord(config, 56, memoryMode ? n : 1);
  PutWord(config, 60, 1);
  PutWord(config, 64, n);
  PutWord(config, 72, 1);
  PutWord(config, 76, 1);
  // In bits: 32, 16 or 8.
  PutWord(config, 84, 8 * bpp);
  PutWord(config, 184, 1);
  PutWord(config, 252, memoryMode ? 1 : 0);
  PutWord(config, 272, 1);
  // The row length goes in pixels here, where family A takes bytes.
  PutWord(config, 320, s.rowPixels > s.width ? s.rowPixels : s.width);
  PutWord(config, 684, 1);
  std::uint32_t out[8] = {};
  Status result = Request(kVyraConfigureFamilyB, config.data(), static_cast<std::uint32_t>(config.size()), out,
                          sizeof out);
  // A negative answer is passed on as the status it is; a positive one becomes kNotConfigured.
  if (result == kSuccess && out[0] != 0) result = static_cast<std::int32_t>(out[0]) < 0 ? static_cast<Status>(out[0]) : kNotConfigured;
  if (result != kSuccess) return result;
  VYRA_BUFFER_ENTRY first{};
  process_.Read(listAddress + sizeof(VYRA_BUFFER_LIST_HEADER), &first, sizeof first);
  // Apart from the board and the start of the chain, the words are zero.
  const std::uint32_t start[11] = {s.index, 0, 0, 0, 0, 0, first.chainStartPhys, 0, 0, 0, 0};
  result = Request(kVyraStartFamilyB, start, sizeof start, out, sizeof out);
  if (result == kSuccess && out[0] != 0) result = kAcquisitionTimeout;
  return result;
}

// Polls the board until the whole run is done; the frames are not followed one by one but added to
// the session together at the end.
Status DriverClient::WaitDone(Session &s, std::uint32_t frames) {
  std::uint32_t frameMs = kLeastFrameTimeoutMs;
  if (s.interface->record->Type & kDigitalTypes) {
    if (const auto *d = static_cast<const PCI_VYRA_DIGITAL_CAMERA *>(CameraData(s)))
      if (d->FrameTimeout > frameMs) frameMs = d->FrameTimeout;
  } else if (s.interface->record->AnalogData && s.interface->record->AnalogData->FrameTimeOut > frameMs) {
    frameMs = s.interface->record->AnalogData->FrameTimeOut;
  }
  // One frame at 1000 ms gives two seconds, three frames at 1500 ms give six. The factors are
  // widened first, since long time-outs over many frames would not fit in 32 bits.
  const std::int64_t deadline =
      kxplat::MonotonicUs() + (static_cast<std::int64_t>(frames) + 1) * static_cast<std::int64_t>(frameMs) * 1000;
  VYRA_ATTRIBUTE_REQUEST r{};
  r.board = s.index;
  r.subCode = kSubCodeDone;
  // The first looks come at once, so that an image that is there in a
  // fraction of a millisecond is not charged a whole sleep; after that the
  // library looks once a millisecond.
  const std::int64_t spinUntil = kxplat::MonotonicUs() + kSpinUs;
  std::uint32_t spins = 0;
  for (;;) {
    std::uint32_t out[2] = {};
    if (const Status st = Request(kVyraAttribute, &r, sizeof r, out, sizeof out)) return st;
    // Tested before the deadline, so a run found done at a late look still succeeds.
    if (out[0] == 1) break;
    if (out[0] == 2 || kxplat::MonotonicUs() >= deadline) {
      // The board is told to stop before the return, because callers go on to unlock the buffers
      // and give back the list. The result of the stop is dropped in favour of the time-out.
      r.subCode = kSubCodeStop;
      Request(kVyraAttribute, &r, sizeof r, out, sizeof out);
      return kAcquisitionTimeout;
    }
    if (spins < kSpinLooks && kxplat::MonotonicUs() < spinUntil) {
      ++spins;
      std::this_thread::yield();
    } else {
      kxplat::SleepMs(1);
    }
  }
  // Three frames make the last buffer 2. After a failed wait it stays at the -1 that Launch set.
  s.lastBuffer = static_cast<std::int32_t>(frames) - 1;
  s.framesAcquired += frames;
  return kSuccess;
}

}  // namespace vyradll
