// The device, the request records in the process's memory, the process
// watch, the board look-ups and the register access.
#include <cstring>

#include "clientstate.h"
#include "imgr.h"
#include "sync.h"

namespace vyradll {

namespace {

// The scratch records: the input at the start, the output a page later.
constexpr std::uint32_t kScratchBytes = 2 * PAGE_SIZE;
// Request refuses input longer than this offset, so an input record can't run into the output
// area. With 4096-byte pages the block is 8192 bytes and the output starts at byte 4096.
constexpr std::uint32_t kScratchOutput = PAGE_SIZE;

}  // namespace

DriverClient::DriverClient(kxkernel::Process &process, std::u16string device)
    : process_(process), device_(std::move(device)) {}

// Teardown runs from users to what they use: sessions, interface ids, lists, then process memory,
// and last the watch, the device handle and the scratch block. Each loop ends only because the
// call in it takes its entry out of the container.
DriverClient::~DriverClient() {
  kxplat::MutexLock g(&lock_);
  while (!sessions_.empty()) CloseSession(sessions_.begin()->first);
  while (!blocks_.empty()) CloseInterface(static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(blocks_.front().get())));
  while (!lists_.empty()) {
    DisposeList(*lists_.begin()->second);
    lists_.erase(lists_.begin());
  }
  while (!userBuffers_.empty()) FreeUser(userBuffers_.begin()->first);
  while (!records_.empty()) GiveRecords(records_.begin()->first);
  // This must follow the loop over records_, because GiveRecords moves some of those blocks here
  // instead of freeing them.
  for (const auto &[address, bytes] : spareRecords_) process_.Free(address);
  spareRecords_.clear();
  // The watch has to end while handle_ and scratch_ are still set. With handle_ back at 0, the
  // cancel request would open the device again through OpenDevice.
  EndWatch();
  for (auto &[name, shared] : interfaces_) imgrDispose(shared->handle);
  interfaces_.clear();
  if (handle_) process_.Close(handle_);
  handle_ = 0;
  if (scratch_) process_.Free(scratch_);
  scratch_ = 0;
}

// Request calls this each time, so the device is opened at first need and a failed open is tried
// again by the next request. A scratch block allocated before a failed open stays in scratch_ for
// that next try.
Status DriverClient::OpenDevice() {
  if (handle_) return kSuccess;
  if (process_.Exited()) return kNoDriver;
  if (!scratch_) scratch_ = process_.Allocate(kScratchBytes);
  if (!scratch_) return kNoMemory;
  ULONG handle = 0;
  if (!NT_SUCCESS(process_.Open(device_, &handle))) return kNoDriver;
  // Set only after the open succeeded, so a non-zero handle_ means the scratch block is there too.
  handle_ = handle;
  return kSuccess;
}

Status DriverClient::Request(std::uint32_t function, const void *input, std::uint32_t inputLength, void *output,
                             std::uint32_t outputLength) {
  if (const Status s = OpenDevice()) return s;
  if (inputLength > kScratchOutput || outputLength > kVyraMaxOutput) return kBadArgument1;
  // An input length of 0 skips the copy, so input may then be null.
  if (inputLength && !process_.Write(scratch_, input, inputLength)) return kNoDriver;
  ULONG returned = 0;
  const NTSTATUS status = process_.DeviceIoControl(handle_, VyraControlCode(function), scratch_, inputLength,
                                                   scratch_ + kScratchOutput, outputLength, &returned);
  // The device is still started unless a request finds it gone.
  if (status == STATUS_UNSUCCESSFUL || status == STATUS_INVALID_HANDLE || status == STATUS_DELETE_PENDING)
    return kNoDriver;
  // A refusal is kept apart from a lost driver because callers act on the difference: BoardSerial
  // turns only kDriverRefused into kNoSuchBoard.
  if (!NT_SUCCESS(status)) return kDriverRefused;
  // The full outputLength is copied, whatever count came back in returned. Bytes the driver did
  // not store are whatever the scratch page held before, so callers must allow for them, as
  // ReadRegister does.
  if (outputLength && !process_.Read(scratch_ + kScratchOutput, output, outputLength)) return kNoDriver;
  return kSuccess;
}

// Each word is 4 bytes, so the three words ProgramFpgas sends make an input of 12. The second
// output word is dropped, result may be null, and it is left untouched on failure.
Status DriverClient::RequestWords(std::uint32_t function, std::initializer_list<std::uint32_t> words,
                                  std::uint32_t *result) {
  std::uint32_t out[2] = {};
  const Status s = Request(function, words.begin(), static_cast<std::uint32_t>(words.size() * 4), out, sizeof out);
  if (s == kSuccess && result) *result = out[0];
  return s;
}

// Failure is not reported: watch_ just stays empty, which Watching shows, and a later call tries
// again.
void DriverClient::StartWatch() {
  if (watch_ || OpenDevice() != kSuccess) return;
  const std::uint32_t noBoard = kVyraNoBoard;
  // The input is written by hand because Request passes no AsyncIo, and this call needs one to be
  // left pending.
  if (!process_.Write(scratch_, &noBoard, 4)) return;
  auto watch = std::make_unique<kxkernel::AsyncIo>();
  ULONG returned = 0;
  const NTSTATUS status = process_.DeviceIoControl(handle_, VyraControlCode(kVyraWatchProcess), scratch_, 4, 0, 0,
                                                   &returned, watch.get());
  // Only a request the driver keeps is a watch.
  if (status == STATUS_PENDING) watch_ = std::move(watch);
}

void DriverClient::EndWatch() {
  if (!watch_) return;
  // The cancel also has the driver release what the process still holds.
  RequestWords(kVyraCancelWatch, {kVyraNoBoard}, nullptr);
  // If the cancel request did not complete the watch, for example because it failed, the pending
  // I/O is cancelled on the handle instead.
  if (!watch_->Completed()) process_.CancelIo(handle_);
  // The wait has no time-out, and lock_ is held throughout. The AsyncIo must not be freed before
  // its request has completed, since completion still uses it.
  KeWaitForSingleObject(&watch_->done, Executive, KernelMode, FALSE, nullptr);
  watch_.reset();
}

bool DriverClient::Watching() const {
  kxplat::MutexLock g(&lock_);
  return watch_ != nullptr;
}

// ---- boards ----

Status DriverClient::BoardInfo(std::uint32_t index, VYRA_BOARD_INFO *info) {
  const std::uint32_t input[4] = {index, 0, 0, kVyraMaxOutput};
  // Request rejects an output longer than kVyraMaxOutput, so VYRA_BOARD_INFO may not grow past
  // that size.
  return Request(kVyraBoardInfo, input, sizeof input, info, sizeof *info);
}

// Callers such as ReadRegister already hold lock_ here, so the mutex has to let its owner take it
// again. index and info are written only on success, and info may be null.
Status DriverClient::FindBoard(std::uint32_t serial, std::uint32_t *index, VYRA_BOARD_INFO *info) {
  kxplat::MutexLock g(&lock_);
  VYRA_BOARD_INFO found{};
  // The index the serial was found at last is asked first: one request
  // confirms the board is still there, so a register access costs two
  // requests rather than a walk of the boards. A board that left or moved
  // fails the check and is looked for again.
  if (auto known = boardIndex_.find(serial); known != boardIndex_.end()) {
    if (BoardInfo(known->second, &found) == kSuccess && found.size == kVyraMaxOutput &&
        found.serialNumber == serial) {
      *index = known->second;
      if (info) *info = found;
      return kSuccess;
    }
    // Dropped before the walk, so a board that is not found again leaves no old index behind.
    boardIndex_.erase(known);
  }
  std::uint32_t count = 0;
  if (const Status s = RequestWords(kVyraCountDevices, {kVyraNoBoard}, &count)) return s;
  if (count > kVyraBoards) count = kVyraBoards;
  for (std::uint32_t i = 0; i < count; ++i) {
    // A board that is not started has no record to give: it is passed over.
    if (BoardInfo(i, &found) != kSuccess || found.size != kVyraMaxOutput) continue;
    if (found.serialNumber != serial) continue;
    // A first look-up of a board at index 2 takes four requests: the count, then boards 0, 1 and
    // 2. The next look-up takes one.
    boardIndex_[serial] = i;
    *index = i;
    if (info) *info = found;
    return kSuccess;
  }
  return kNoSuchBoard;
}

Status DriverClient::BoardCount(std::uint32_t *count) {
  kxplat::MutexLock g(&lock_);
  std::uint32_t n = 0;
  if (const Status s = RequestWords(kVyraCountDevices, {kVyraNoBoard}, &n)) return s;
  *count = n > kVyraBoards ? kVyraBoards : n;
  return kSuccess;
}

Status DriverClient::BoardSerial(std::uint32_t index, std::uint32_t *serial) {
  kxplat::MutexLock g(&lock_);
  if (index >= kVyraBoards) return kBadArgument1;
  VYRA_BOARD_INFO info{};
  const Status s = BoardInfo(index, &info);
  // An index below kVyraBoards but past the boards present gets this far, and the driver's refusal
  // is what tells that no board is there.
  if (s == kDriverRefused) return kNoSuchBoard;
  if (s) return s;
  *serial = info.serialNumber;
  return kSuccess;
}

// The driver's record of a board, found by serial number.
Status DriverClient::BoardBySerial(std::uint32_t board, VYRA_BOARD_INFO *info) {
  kxplat::MutexLock g(&lock_);
  std::uint32_t index = 0;
  return FindBoard(board, &index, info);
}

Status DriverClient::BoardData(std::uint32_t board, unsigned char *record) {
  VYRA_BOARD_INFO info{};
  if (const Status s = BoardBySerial(board, &info)) return s;
  // The caller's record must have room for a whole VYRA_BOARD_INFO; no length is passed to check
  // it.
  std::memcpy(record, &info, sizeof info);
  return kSuccess;
}

Status DriverClient::BoardPciId(std::uint32_t board, std::uint32_t *pciId) {
  VYRA_BOARD_INFO info{};
  if (const Status s = BoardBySerial(board, &info)) return s;
  *pciId = info.pciId;
  return kSuccess;
}

Status DriverClient::BoardRevision(std::uint32_t board, std::uint32_t *revision) {
  VYRA_BOARD_INFO info{};
  if (const Status s = BoardBySerial(board, &info)) return s;
  *revision = info.revision;
  return kSuccess;
}

Status DriverClient::BoardModel(std::uint32_t board, std::uint32_t *model) {
  VYRA_BOARD_INFO info{};
  if (const Status s = BoardBySerial(board, &info)) return s;
  *model = info.modelCode;
  return kSuccess;
}

Status DriverClient::BoardIrqLevel(std::uint32_t board, std::uint32_t *level) {
  VYRA_BOARD_INFO info{};
  // The look-up is still needed: an unknown serial number must give an error, not level 0.
  if (const Status s = BoardBySerial(board, &info)) return s;
  // The record says whether the board's interrupt is connected, not at
  // which level: the level is reported as 0.
  *level = 0;
  return kSuccess;
}

Status DriverClient::BoardBar0(std::uint32_t board, std::uint32_t *address) {
  VYRA_BOARD_INFO info{};
  if (const Status s = BoardBySerial(board, &info)) return s;
  *address = info.window0Physical;
  return kSuccess;
}

// The memory controller (target 4) is an FPGA on the 2872 and 2874; the
// colour-space converter (target 6) on every family B board.
Status DriverClient::ProgramFpgas(const void *image, std::uint32_t length, std::uint32_t target) {
  kxplat::MutexLock g(&lock_);
  std::uint32_t count = 0;
  if (const Status s = RequestWords(kVyraCountDevices, {kVyraNoBoard}, &count)) return s;
  if (count > kVyraBoards) count = kVyraBoards;
  // Any target other than 4 is handled as the colour-space converter, both here and in the model
  // check below.
  const std::uint32_t function = target == 4 ? kVyraLoadMemoryFpga : kVyraLoadColourFpga;
  // The driver reads the image from the process's memory.
  const std::uint32_t copy = AllocateUser(length);
  if (!copy) return kNoMemory;
  process_.Write(copy, image, length);
  Status result = -1;  // no board carries it
  for (std::uint32_t i = 0; i < count; ++i) {
    VYRA_BOARD_INFO info{};
    if (BoardInfo(i, &info) != kSuccess) continue;
    const std::uint32_t m = info.modelCode;
    const bool carries = target == 4 ? (m == 0x2872 || m == 0x2874)
                                     : (m == 0x2861 || m == 0x2863 || m == 0x2872 || m == 0x2874);
    if (!carries) continue;
    std::uint32_t answer = 0;
    Status s = RequestWords(function, {i, copy, length}, &answer);
    // The request can succeed while the load fails, so the driver's answer word becomes the
    // status.
    if (s == kSuccess) s = static_cast<Status>(answer);
    // The first failure is kept and the remaining boards are still loaded. Results of success,
    // failure, success therefore return the failure.
    if (result == -1 || (result == kSuccess && s != kSuccess)) result = s;
  }
  FreeUser(copy);
  return result;
}

Status DriverClient::ReadRegister(std::uint32_t board, std::uint32_t space, std::uint32_t offset,
                                  std::uint32_t width, std::uint32_t *value) {
  kxplat::MutexLock g(&lock_);
  if (space >= kSpaceCount) return kBadArgument2;
  std::uint32_t index = 0;
  if (const Status s = FindBoard(board, &index)) return s;
  VYRA_REGISTER_ACCESS r{};
  // The caller names the board by serial number, but the driver takes its index, hence the look-up
  // before each access.
  r.board = index;
  r.space = space;
  r.offset = offset;
  r.width = width;
  std::uint32_t out = 0;
  // All four bytes come back from the scratch page, including old ones beyond the width. For width
  // 1, a word of 0xAABBCC12 must give 0x12; a width other than 4 or 2 is also cut to one byte.
  if (const Status s = Request(kVyraRegisterRead, &r, sizeof r, &out, sizeof out)) return s;
  // The driver stores only `width` bytes of the word.
  *value = width == 4 ? out : width == 2 ? (out & 0xFFFF) : (out & 0xFF);
  return kSuccess;
}

Status DriverClient::WriteRegister(std::uint32_t board, std::uint32_t space, std::uint32_t offset,
                                   std::uint32_t width, std::uint32_t value) {
  kxplat::MutexLock g(&lock_);
  if (space >= kSpaceCount) return kBadArgument2;
  std::uint32_t index = 0;
  if (const Status s = FindBoard(board, &index)) return s;
  VYRA_REGISTER_ACCESS r{};
  r.board = index;
  r.space = space;
  r.offset = offset;
  r.width = width;
  // The value is stored in all three sizes, so the field for any width is filled. 0x12345678 gives
  // 0x5678 in value16 and 0x78 in value8.
  r.value32 = value;
  r.value16 = static_cast<std::uint16_t>(value);
  r.value8 = static_cast<std::uint8_t>(value);
  return Request(kVyraRegisterWrite, &r, sizeof r, nullptr, 0);
}

// ---- the process's memory for buffers ----

std::uint32_t DriverClient::AllocateUser(std::uint32_t bytes) {
  const std::uint32_t address = process_.Allocate(bytes);
  // The destructor frees what is recorded here. A failed allocation returns 0 and is not recorded.
  if (address) userBuffers_[address] = bytes;
  return address;
}

void DriverClient::FreeUser(std::uint32_t address) {
  onBoard_.erase(address);
  // Only an address that AllocateUser recorded is freed; an unknown one, or a second call for the
  // same one, frees nothing.
  if (userBuffers_.erase(address)) process_.Free(address);
}

namespace {
constexpr std::size_t kSpareRecordBlocks = 4;
}  // namespace

// Takes the first spare block that is long enough, not the closest fit. With spares of 4096 and
// 8192 bytes, a request for 6000 gets the second. A reused block is not cleared here.
std::uint32_t DriverClient::TakeRecords(std::uint32_t bytes) {
  for (auto it = spareRecords_.begin(); it != spareRecords_.end(); ++it) {
    if (it->second < bytes) continue;
    // Copied out first, because the erase invalidates the iterator.
    const auto [address, length] = *it;
    spareRecords_.erase(it);
    // The block's full length is recorded, not the bytes asked for, so it can serve a larger
    // request later.
    records_[address] = length;
    return address;
  }
  const std::uint32_t address = process_.Allocate(bytes);
  if (address) records_[address] = bytes;
  return address;
}

void DriverClient::GiveRecords(std::uint32_t address) {
  auto it = records_.find(address);
  if (it == records_.end()) return;
  const std::uint32_t length = it->second;
  records_.erase(it);
  // With four spares already kept, a fifth block goes back to the process.
  if (spareRecords_.size() < kSpareRecordBlocks) spareRecords_.emplace_back(address, length);
  else process_.Free(address);
}

}  // namespace vyradll
