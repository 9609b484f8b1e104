// The driver interface library's back end that talks to the frame-grabber
// driver for real: it opens the driver's device as the process it serves,
// sends the device-control records of the driver's interface (vyraioctl.h)
// from that process's memory, and turns what comes back into the library's
// statuses.
//
// What the library keeps, per process:
// - the device handle, opened at the first need and kept;
// - one copy of each interface's record, loaded from its interface file at
//   the first open of that name and shared by every later open; the record
//   lives as long as the library, so that what a caller writes into it holds
//   for the next session;
// - interface ids (the address of a block whose first word points to that
//   copy), session ids and buffer-list ids, all checked on every call;
// - the process watch: a watch request (function 41) is sent at the first
//   open of an interface and cancelled (function 42, which also has the
//   driver release whatever the process still holds) at the last close, so
//   that a process that ends without closing leaves nothing behind.
//
// Serial line: the port of a session's board is opened (function 21) at the
// session's first serial call, with the line settings of the camera block of
// the session's channel (9600 baud, 8 data bits, no parity, 1 stop bit and
// no terminator when the channel has no digital camera). A read takes one
// character per request so that the count received is always known; it ends
// at the terminator, at the length, or, without a terminator, as soon as the
// line has no more characters waiting after the first one; otherwise at the
// time-out, measured on the platform clock.
//
// Acquisition: images arrive in buffers of the process's own memory that
// the driver locks (functions 3 and 4). A snap takes one image into the
// library's snap buffer of the session (or the caller's buffer, which it is
// copied into); a buffer list is configured and acquired once, in order.
// Family A boards are set up and started with functions 7 and 8; family B
// boards with functions 12 and 13 and a minimal host-mode configuration
// (one tap, the window of the session, 8, 16 or 32 bits per pixel as the
// representation asks); completion is asked with function 10 sub-code 29.
// An asynchronous acquisition (a ring of buffers, in a loop) is started and
// left running: the last buffer filled and the frames acquired are the
// driver's frame count (sub-code 34), the losses its history count
// (sub-code 36); a copy of a buffer holds it (sub-codes 43 and 44) so that
// the board does not write it meanwhile; the acquisition ends with sub-code
// 28, or with a reset of the board (sub-code 25) when the interface is
// reset. Buffers placed on board (2872, 2874) make the acquisition one into
// on-board memory, a frame per buffer; a copy of such a buffer reads that
// frame out (function 28).
//
// Every call is served under one lock: the library is used from one thread
// at a time in the callers, and the serial line and the scratch records are
// one per process.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "kprocess.h"
#include "sync.h"
#include "vyradll.h"
#include "vyraioctl.h"

struct PCI_VYRA_INTERFACE;
struct IMGR_OBJECT;

namespace vyradll {

class DriverClient : public BackEnd {
 public:
  // The attribute ids the callers use.
  static constexpr std::uint32_t kAttrMemoryBytes = 0x3FF60005;
  static constexpr std::uint32_t kAttrChannel = 0x3FF60006;
  static constexpr std::uint32_t kAttrWidth = 0x3FF6006E;
  static constexpr std::uint32_t kAttrHeight = 0x3FF6006F;
  static constexpr std::uint32_t kAttrLastBuffer = 0x3FF60077;
  static constexpr std::uint32_t kAttrLostFrames = 0x3FF60088;  // times the acquisition lost frames
  static constexpr std::uint32_t kAttrBlackReference = 0x3FF60099;  // address of a double
  static constexpr std::uint32_t kAttrWhiteReference = 0x3FF6009A;  // address of a double
  static constexpr std::uint32_t kAttrHueLockMode = 0x3FF600AD;
  static constexpr std::uint32_t kAttrRepresentation = 0x3FF600AE;
  static constexpr std::uint32_t kAttrFramesAcquired = 0x3FF600BA;
  static constexpr std::uint32_t kAttrClockMHz = 0x3FF600BB;
  static constexpr std::uint32_t kAttrWhiteLevel = 0x3FF600BD;  // volts, address of a double
  static constexpr std::uint32_t kAttrRowPixels = 0x3FF600C1;
  static constexpr std::uint32_t kAttrDifferential = 0x3FF603F4;
  // Items of imgSetBufferElement.
  static constexpr std::uint32_t kItemAddress = 0x3FF6007E;
  static constexpr std::uint32_t kItemCommand = 0x3FF6007F;
  static constexpr std::uint32_t kItemSize = 0x3FF60082;
  // Representations: 4 is 8-bit luminance; 0 is 32-bit colour; 1 is 16-bit.
  static constexpr std::uint32_t kRepresentationMono8 = 4;

  // The library of `process`: every request goes out as that process's.
  // `device` is the name the process opens.
  explicit DriverClient(kxkernel::Process &process, std::u16string device = u"\\\\.\\pcivyra0");
  // Closes every session and interface left open, as the library's unload
  // does, and closes the device.
  ~DriverClient() override;
  DriverClient(const DriverClient &) = delete;
  DriverClient &operator=(const DriverClient &) = delete;

  bool FullLibrary() const override { return true; }

  // What the library holds, for tests.
  std::size_t OpenInterfaces() const;
  std::size_t OpenSessions() const;
  std::size_t BufferLists() const;
  bool Watching() const;
  // What the snaps that succeeded have cost, summed, for measurements: the
  // request (locking the buffer, the set-up and the start), the wait for
  // the frame, and the completion (unlocking and the copy for the caller).
  struct SnapTimes {
    std::uint64_t snaps = 0;
    std::int64_t requestUs = 0, waitUs = 0, completionUs = 0;
  };
  SnapTimes SnapTotals() const;

  // Camera line.
  Status SerialFlush(std::uint32_t session) override;
  Status SerialWrite(std::uint32_t session, const char *data, std::uint32_t *length, std::uint32_t timeoutMs) override;
  Status SerialRead(std::uint32_t session, char *buffer, std::uint32_t *length, std::uint32_t timeoutMs) override;
  Status SessionBoard(std::uint32_t session, std::uint32_t *board) override;
  Status BoardData(std::uint32_t board, unsigned char *record) override;
  Status GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) override;

  // Boards.
  Status BoardCount(std::uint32_t *count) override;
  Status BoardSerial(std::uint32_t index, std::uint32_t *serial) override;
  Status BoardPciId(std::uint32_t board, std::uint32_t *pciId) override;
  Status BoardRevision(std::uint32_t board, std::uint32_t *revision) override;
  Status BoardModel(std::uint32_t board, std::uint32_t *model) override;
  // From the driver's board record, found by serial number: the interrupt
  // level and the bus address of window 0, which the record does not give
  // away (both 0).
  Status BoardIrqLevel(std::uint32_t board, std::uint32_t *level) override;
  Status BoardBar0(std::uint32_t board, std::uint32_t *address) override;
  Status ProgramFpgas(const void *image, std::uint32_t length, std::uint32_t target) override;
  Status ReadRegister(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                      std::uint32_t *value) override;
  Status WriteRegister(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                       std::uint32_t value) override;

  // Interfaces and sessions.
  Status InterfaceOpen(const char *name, std::uint32_t *id) override;
  Status SessionOpen(std::uint32_t interfaceId, std::uint32_t *session) override;
  Status Close(std::uint32_t id, std::uint32_t freeResources) override;
  Status SetAttribute(std::uint32_t id, std::uint32_t attribute, std::uint32_t value) override;

  // Acquisition.
  Status Snap(std::uint32_t session, void **buffer) override;
  Status CreateBufList(std::uint32_t count, std::uint32_t *list) override;
  Status CreateBuffer(std::uint32_t session, std::uint32_t where, std::uint32_t size, void **buffer) override;
  Status SetBufferElement(std::uint32_t list, std::uint32_t element, std::uint32_t item,
                          std::uint32_t value) override;
  Status MemLock(std::uint32_t list) override;
  Status MemUnlock(std::uint32_t list) override;
  Status SessionConfigure(std::uint32_t session, std::uint32_t list) override;
  Status SessionAcquire(std::uint32_t session, std::uint32_t async, void *callback) override;
  Status DisposeBuffer(void *buffer) override;
  Status DisposeBufList(std::uint32_t list, std::uint32_t freeResources) override;
  Status SessionStopAcquisition(std::uint32_t session) override;
  Status SessionAbort(std::uint32_t session, std::uint32_t *bufferIndex) override;
  Status SessionCopyBuffer(std::uint32_t session, std::uint32_t index, void *buffer,
                           std::uint32_t waitForNext) override;
  Status InterfaceReset(std::uint32_t interfaceId) override;
  Status SessionUpdateCameraData(std::uint32_t session, void *camera) override;
  Status SessionSaveBuffer(std::uint32_t session, const void *buffer, const char *path) override;

 private:
  struct SharedInterface;
  struct InterfaceBlock;
  struct Session;
  struct BufferList;

  // --- transport ---
  Status OpenDevice() KX_REQUIRES(lock_);
  // One device-control request: the input record is copied into the
  // process's scratch memory, the output comes back from it.
  Status Request(std::uint32_t function, const void *input, std::uint32_t inputLength, void *output,
                 std::uint32_t outputLength) KX_REQUIRES(lock_);
  // Word 0 of the output of a request whose input is the given words.
  Status RequestWords(std::uint32_t function, std::initializer_list<std::uint32_t> words, std::uint32_t *result)
      KX_REQUIRES(lock_);
  void StartWatch() KX_REQUIRES(lock_);
  void EndWatch() KX_REQUIRES(lock_);

  // --- boards ---
  Status BoardInfo(std::uint32_t index, VYRA_BOARD_INFO *info) KX_REQUIRES(lock_);
  // These two take the lock themselves.
  Status FindBoard(std::uint32_t serial, std::uint32_t *index, VYRA_BOARD_INFO *info = nullptr);
  Status BoardBySerial(std::uint32_t board, VYRA_BOARD_INFO *info);

  // --- ids ---
  InterfaceBlock *FindInterface(std::uint32_t id) KX_REQUIRES(lock_);
  Session *FindSession(std::uint32_t id) KX_REQUIRES(lock_);
  BufferList *FindList(std::uint32_t id) KX_REQUIRES(lock_);
  Status CloseSession(std::uint32_t id) KX_REQUIRES(lock_);
  Status CloseInterface(std::uint32_t id) KX_REQUIRES(lock_);
  void AfterClose() KX_REQUIRES(lock_);

  // --- serial line ---
  Status EnsurePortOpen(Session &s) KX_REQUIRES(lock_);
  Status PollSerial(std::uint32_t board, std::uint8_t *readBusy, std::uint8_t *writeBusy, std::uint32_t *count)
      KX_REQUIRES(lock_);

  // --- acquisition ---
  // The camera record (analog or digital block) of the session's channel.
  void *CameraData(const Session &s) const KX_REQUIRES(lock_);
  Status ImageBytes(const Session &s, std::uint32_t *bytes) const KX_REQUIRES(lock_);
  // With the times given, when the wait for the frames began and ended.
  Status Acquire(Session &s, BufferList &list, std::int64_t *waitBegun = nullptr, std::int64_t *waitEnded = nullptr)
      KX_REQUIRES(lock_);
  // Writes the list as the driver reads it into process memory and starts
  // the acquisition of it; *listAddress is that memory (the caller frees it).
  Status Launch(Session &s, BufferList &list, std::uint32_t *listAddress) KX_REQUIRES(lock_);
  // An asynchronous acquisition: the last buffer, frames and losses as the
  // driver counts them; its end (sub-code 28, or 25 for a reset).
  // With `watch`, a ring the driver ended at a held buffer starts again.
  Status Refresh(Session &s, bool watch = true) KX_REQUIRES(lock_);
  Status FrameCount(Session &s, std::int32_t *frame) KX_REQUIRES(lock_);
  void EndRun(Session &s, std::uint32_t subCode) KX_REQUIRES(lock_);
  // The ring starts again where the driver ended it at a held buffer.
  Status Relaunch(Session &s, BufferList &list) KX_REQUIRES(lock_);
  static bool HasOnBoardMemory(std::uint32_t model);
  int OnBoardList(const Session &s, const BufferList &list) const KX_REQUIRES(lock_);
  // Frame `frame` of the board's memory into the caller's memory.
  Status ReadOnBoard(Session &s, std::uint32_t frame, void *buffer, std::uint32_t bytes) KX_REQUIRES(lock_);
  Status AttributeWord(const Session &s, std::uint32_t subCode, std::uint32_t valueA, std::uint32_t valueB,
                       std::uint32_t *result) KX_REQUIRES(lock_);
  Status StartFamilyA(Session &s, BufferList &list, std::uint32_t listAddress) KX_REQUIRES(lock_);
  Status StartFamilyB(Session &s, BufferList &list, std::uint32_t listAddress) KX_REQUIRES(lock_);
  Status WaitDone(Session &s, std::uint32_t frames) KX_REQUIRES(lock_);
  Status LockList(BufferList &list) KX_REQUIRES(lock_);
  Status UnlockList(BufferList &list) KX_REQUIRES(lock_);
  void DisposeList(BufferList &list) KX_REQUIRES(lock_);
  bool BufferInUse(std::uint32_t address, const BufferList *except) const KX_REQUIRES(lock_);
  std::uint32_t AllocateUser(std::uint32_t bytes) KX_REQUIRES(lock_);
  void FreeUser(std::uint32_t address) KX_REQUIRES(lock_);
  // Process memory for the records a request names (buffer lists, camera
  // records): a few blocks given back are kept for the next acquisition,
  // so that a repeated snap does not make and unmake process memory.
  std::uint32_t TakeRecords(std::uint32_t bytes) KX_REQUIRES(lock_);
  void GiveRecords(std::uint32_t address) KX_REQUIRES(lock_);

  kxkernel::Process &process_;
  const std::u16string device_;
  mutable kxplat::Mutex lock_;
  ULONG handle_ KX_GUARDED_BY(lock_) = 0;
  std::uint32_t scratch_ KX_GUARDED_BY(lock_) = 0;  // the process memory of the request records
  std::unique_ptr<kxkernel::AsyncIo> watch_;
  std::map<std::string, std::unique_ptr<SharedInterface>> interfaces_ KX_GUARDED_BY(lock_);  // by upper-case name
  std::vector<std::unique_ptr<InterfaceBlock>> blocks_ KX_GUARDED_BY(lock_);                 // the open interface ids
  std::map<std::uint32_t, std::unique_ptr<Session>> sessions_;
  std::map<std::uint32_t, std::unique_ptr<BufferList>> lists_;
  std::map<std::uint32_t, std::uint32_t> userBuffers_;  // address -> length, the buffers the library made
  std::map<std::uint32_t, std::uint32_t> records_;      // address -> length, the record blocks in use
  std::vector<std::pair<std::uint32_t, std::uint32_t>> spareRecords_;  // (address, length) kept for reuse
  std::set<std::uint32_t> onBoard_;                     // those of them placed on board
  std::map<std::uint32_t, std::uint32_t> boardIndex_;   // serial -> the index it was found at last
  std::uint32_t nextId_ = 1;
  SnapTimes snapTimes_ KX_GUARDED_BY(lock_);
};

}  // namespace vyradll
