// The frame-grabber driver's device-control records, sent by simulated
// processes through the I/O manager to a driver loaded on the kernel layer
// with five boards plugged in (2874 of revision 2, 2852, 2861, 2851, 2874
// of revision 4), the
// cameras on the two digital boards' serial lines answering as the input
// scripts them. Any kernel fault (a touch of memory the driver does not
// own, pages left locked when a process ends, DMA or a serial transfer into
// memory nobody holds, a lock taken twice, a request lost or completed
// twice, a register access outside a window) ends the run; after every
// input the system is taken down and nothing may be left: no pool block of
// the driver, no non-cached block, no locked page, no request, no
// interrupt, no mapping.
//
// Input: a sequence of steps.
//   byte 0: kind (low 2 bits): 0 or 1 a request of process 0 or 1, 2 an
//           action, 3 a request with a raw control code; for a request,
//           bit 2 makes word 4 the address word instead (the pulse record
//           of function 10), bit 3 makes word 7 an index word the process
//           can write and bit 4 one it can only read (function 10's line
//           reservation); for an action, bit 2 makes it a configuration
//           step and bit 3 an acquisition step (below)
//   request: byte 1 function (or, for kind 3, four bytes of control code),
//            byte 2 flags (bit 0 asynchronous; bits 1-2 what the address
//            word becomes: kept, a buffer of the process, a page it cannot
//            read (bit 7 set: a page it can only read), an address of
//            memory it gave back; bit 3 word 0 becomes the board index of
//            byte 3: 0..31 as is, 32 no board; bits 4-5 which word is the
//            address word: 1, 2, 9 (word 2 then the buffer's start), or 1
//            with word 2 a length of 1 to 3 whole pages; bit 6 the buffer
//            address is page-aligned rather than byte 3 x 64 into the
//            buffer, which holds the input's first bytes), byte 3 board
//            index, then u16 input length and u16 output length
//            (little-endian), then the input bytes
//   action: byte 1 chooses (low 3 bits): 0 process 0 ends and a new one
//           opens the device, 1 process 1's handle is closed and opened
//           again, 2 board 0 is stopped and started, 3 board 2 is
//           surprise-removed, 4 and 5 the camera of board 0 or 2 sends the
//           bytes that follow (a count byte, then the bytes), 6 board 0's
//           camera is scripted: a request and a reply (count byte and
//           bytes each),
//           7 process 1 ends and a new one opens the device
//   acquisition step (an action with bit 3 set and bit 2 clear): a family A
//           acquisition of process 0, every record from the input (see
//           AcquisitionStep), then frames of the board's video source
//   family B acquisition step (an action with bits 2 and 3 set): a family B
//           acquisition of process 0 on board 0, 2 or 4, every record from
//           the input (see FamilyBStep): functions 12 (maybe 30 or 31 after
//           it) and 13, then frames of the board's camera, some short, and
//           maybe a stop
//   attribute step (an action with bits 2 and 3 clear and bit 4 set): one
//           function-10 request: byte 1 the process (bit 0), the board
//           (bits 1-3, mod 6; 5 names no board) and whether the record is
//           cut short (bit 4, then a byte of length mod 37); byte 2 the
//           sub-code (below 250: mod 52, 250..252 0x9999, else a u32);
//           byte 3 waitBlank; then for each of the words camera and valueA
//           to valueE a byte choosing what it holds (mod 8: 0-2 a u32, 3
//           an address in the process's readable memory at a u16 offset, 4
//           a page it cannot read, 5 a page it can only read, 6 memory it
//           gave back, 7 its index word)
//   memory transfer step (an action with bits 2-4 clear and bit 5 set): one
//           request of function 28 or 29 (see MemoryTransferStep): the
//           process, board, function and whether the record is cut short,
//           the destination, then every word of the record from the input
//   configuration step: byte 1 chooses (low 2 bits): 0 a trigger program,
//           1 the frame counters, 2 or 3 the trigger program taken down as
//           a stop does; on the board of the next byte (mod 3); 0 and 1
//           then take the configuration record's words: a u32 for word 101
//           (the step count), a byte n (mod 33) and n pairs of a byte (word
//           index) and a u32 value
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "fuzztemp.h"
#include "scriptreader.h"
#include "kernel.h"
#include "pcivyra.h"
#include "vyraboard.h"

namespace {

using kxfuzz::Check;
using kxfuzz::Quiet;
using kxfuzz::Reader;
using kxfuzz::Text;

void Environment() {
  static bool ready = [] {
    // An empty registry: the driver uses its default of 50 buffer slots.
    static std::string root = std::string(kxfuzz::TempFolder()) + "/registry";
    std::filesystem::create_directories(root);
    setenv("KX_REGISTRY_ROOT", root.c_str(), 1);
    kxplat::SetFakeClock(1000000, 1000000);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    kxkernel::SetRequestPatienceMs(5000);
    kxkernel::SetRevokedQuarantineBytes(4u << 20);
    // The bounded hardware waits (an FPGA that never reports done) end in a
    // thousand readings of the system time rather than a hundred thousand.
    kxkernel::SetTimeReadingStepUs(1000);
    return true;
  }();
  (void)ready;
}

constexpr ULONG kLongestInput = 2048;
constexpr ULONG kLongestOutput = 1300;
constexpr ULONG kReadable = 12288;

struct Client {
  std::unique_ptr<kxkernel::Process> process;
  ULONG handle = 0;
  ULONG readable = 0;  // 12 KB of the process's memory, filled by the input
  ULONG hidden = 0;    // a page it cannot read
  ULONG readOnly = 0;  // a page it can only read
  ULONG revoked = 0;   // memory it gave back
  ULONG input = 0;     // the request records
  ULONG output = 0;
  ULONG index = 0;     // a word for the driver to write

  explicit Client(int n) {
    process = std::make_unique<kxkernel::Process>("fuzz" + std::to_string(n));
    process->Open(u"\\\\.\\pcivyra0", &handle);
    readable = process->Allocate(kReadable);
    hidden = process->Allocate(4096, kxkernel::Access::None);
    readOnly = process->Allocate(4096, kxkernel::Access::Read);
    revoked = process->Allocate(4096);
    process->Free(revoked);
    input = process->Allocate(kLongestInput);
    output = process->Allocate(kLongestOutput);
    index = process->Allocate(4);
  }
};

using Outcomes = std::vector<std::unique_ptr<kxkernel::AsyncIo>>;

void Request(Client &c, Reader &in, bool raw, std::uint8_t kindByte, Outcomes &outcomes) {
  const ULONG code = raw ? in.U32() : VyraControlCode(in.Byte());
  const std::uint8_t flags = in.Byte();
  const std::uint8_t board = in.Byte();
  const ULONG inLength = in.U16() % (kLongestInput + 1);
  const ULONG outLength = in.U16() % (kLongestOutput + 1);
  std::vector<UCHAR> record(inLength);
  for (ULONG i = 0; i < inLength; ++i) record[i] = in.Byte();
  static const ULONG kAddressWord[4] = {1, 2, 9, 1};
  const ULONG at = kindByte & 4 ? 4 : kAddressWord[flags >> 4 & 3];
  if ((flags >> 1 & 3) && inLength >= 4 * at + 4) {
    ULONG address = 0;
    switch (flags >> 1 & 3) {
      case 1: address = c.readable + (flags & 0x40 ? 0 : (board % 64) * 64); break;
      case 2: address = flags & 0x80 ? c.readOnly : c.hidden; break;
      default: address = c.revoked; break;
    }
    std::memcpy(record.data() + 4 * at, &address, 4);
    // A second region goes with the buffer at the start of the memory.
    if (at == 9) std::memcpy(record.data() + 8, &c.readable, 4);
    if (at != 4 && (flags >> 4 & 3) == 3 && inLength >= 12) {
      const ULONG pages = 4096u * (1 + board % 3);
      std::memcpy(record.data() + 8, &pages, 4);
    }
  }
  if ((kindByte & 0x18) && inLength >= 32) {
    const ULONG word7 = kindByte & 8 ? c.index : c.readOnly;
    std::memcpy(record.data() + 28, &word7, 4);
  }
  if ((flags & 8) && inLength >= 4) {
    const ULONG index = board % 33 == 32 ? kVyraNoBoard : board % 33;
    std::memcpy(record.data(), &index, 4);
  }
  kxkernel::Process &p = *c.process;
  // The records end where the process's buffers end, so that a driver
  // reading past them is caught.
  const ULONG input = inLength ? c.input + kLongestInput - inLength : 0;
  const ULONG output = outLength ? c.output + ((kLongestOutput + 4095) & ~4095u) - outLength : 0;
  if (inLength) p.Write(input, record.data(), inLength);
  // A watch request stays pending: it is never waited for.
  const bool async = (flags & 1) || VyraFunctionOf(code) == kVyraWatchProcess;
  kxkernel::AsyncIo *a = nullptr;
  if (async) {
    outcomes.push_back(std::make_unique<kxkernel::AsyncIo>());
    a = outcomes.back().get();
  }
  ULONG returned = 0;
  p.DeviceIoControl(c.handle, code, input, inLength, output, outLength, &returned, a);
  if (returned > outLength) std::abort();
}

// One request of the attribute multiplexer with every operand chosen by
// the input, addresses among them.
void AttributeStep(Client *clients[2], Reader &in) {
  const std::uint8_t who = in.Byte();
  Client &c = *clients[who & 1];
  const ULONG board = (who >> 1 & 7) % 6;
  const bool shortened = who & 0x10;
  const std::uint8_t code = in.Byte();
  ULONG subCode = code < 250 ? code % 52u : code <= 252 ? 0x9999u : in.U32();
  ULONG record[9] = {board == 5 ? 32u : board, subCode, in.Byte(), 0, 0, 0, 0, 0, 0};
  for (ULONG w = 3; w < 9; ++w) {
    switch (in.Byte() % 8) {
      case 3: record[w] = c.readable + in.U16() % kReadable; break;
      case 4: record[w] = c.hidden; break;
      case 5: record[w] = c.readOnly; break;
      case 6: record[w] = c.revoked; break;
      case 7: record[w] = c.index; break;
      default: record[w] = in.U32(); break;
    }
  }
  const ULONG inLength = shortened ? in.Byte() % (sizeof record + 1) : sizeof record;
  kxkernel::Process &p = *c.process;
  const ULONG input = c.input + kLongestInput - inLength;
  if (inLength) p.Write(input, record, inLength);
  ULONG returned = 0;
  p.DeviceIoControl(c.handle, VyraControlCode(kVyraAttribute), inLength ? input : 0, inLength, c.output,
                    kVyraMaxOutput, &returned, nullptr);
  if (returned > kVyraMaxOutput) std::abort();
}

// A family B configuration record from the input: the step count, then
// sparse words.
VYRA_FAMILY_B_CONFIG ConfigRecord(Reader &in) {
  VYRA_FAMILY_B_CONFIG record{};
  record.word[101] = in.U32();
  const int pairs = in.Byte() % 33;
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t at = in.Byte();
    record.word[at % kVyraConfigWords] = in.U32();
  }
  return record;
}

// A word of a transfer record: small, 16 bits or any 32 bits.
ULONG TransferWord(Reader &in) {
  const std::uint8_t how = in.Byte();
  if (how < 0xC0) return how % 80;
  if (how < 0xF0) return in.U16();
  return in.U32();
}

// One read of on-board memory (function 28 or 29) with every word of the
// record from the input: byte 1 the process (bit 0), the board (bits 1-3,
// mod 6; 5 names no board), function 29 (bit 4) and a record cut short
// (bit 5, then a byte of length mod 37); byte 2 the destination (mod 8: 0-2
// the process's readable memory at a u16 offset, 3 a page it cannot read, 4
// a page it can only read, 5 memory it gave back, 6 a fresh megabyte, 7 a
// u32); then row length, bytes per pixel (a byte mod 9), first row, first
// column, width, rows (TransferWord each) and the frame (a byte below 0xF0
// mod 8, else a u32).
void MemoryTransferStep(Client *clients[2], Reader &in) {
  const std::uint8_t who = in.Byte();
  Client &c = *clients[who & 1];
  kxkernel::Process &p = *c.process;
  const ULONG board = (who >> 1 & 7) % 6;
  ULONG destination = 0;
  switch (in.Byte() % 8) {
    case 3: destination = c.hidden; break;
    case 4: destination = c.readOnly; break;
    case 5: destination = c.revoked; break;
    case 6: destination = p.Allocate(1u << 20); break;
    case 7: destination = in.U32(); break;
    default: destination = c.readable + in.U16() % kReadable; break;
  }
  ULONG record[9] = {board == 5 ? 32u : board, destination, 0, 0, 0, 0, 0, 0, 0};
  record[2] = TransferWord(in);
  record[3] = in.Byte() % 9;
  for (ULONG w = 4; w < 8; ++w) record[w] = TransferWord(in);
  const std::uint8_t frame = in.Byte();
  record[8] = frame < 0xF0 ? frame % 8 : in.U32();
  const ULONG inLength = who & 0x20 ? in.Byte() % (sizeof record + 1) : sizeof record;
  const ULONG input = c.input + kLongestInput - inLength;
  if (inLength) p.Write(input, record, inLength);
  ULONG returned = 0;
  p.DeviceIoControl(c.handle, VyraControlCode(who & 0x10 ? kVyraReadMemoryRectangle : kVyraReadMemoryFrame),
                    inLength ? input : 0, inLength, c.output, 4, &returned, nullptr);
  if (returned > 4) std::abort();
}

// The set-ups that a family B configuration runs under the global lock,
// on a board that is started.
void ConfigurationStep(Reader &in) {
  const int what = in.Byte() & 3;
  VYRA_BOARD *board = &VyraData.boards[in.Byte() % 3];
  const VYRA_FAMILY_B_CONFIG record = what >= 2 ? VYRA_FAMILY_B_CONFIG{} : ConfigRecord(in);
  if (!board->initialized || !IsFamilyB(board->modelCode)) return;
  GlobalLockHold hold;
  if (what == 0) SetupTriggerProgram(board, record);
  else if (what == 1) SetupFrameCounters(board, record);
  else TakeDownTriggerProgram(board);
}

// A family A acquisition on board 1 (2852) or 3 (2851), all from the
// input: buffers of the process locked (function 3), a buffer list, camera
// record and settings block in its memory, function 7, function 8 at the
// chain's first buffer (or at an address of the input), then frames of the
// board's video source.
void AcquisitionStep(Client &c, Reader &in, std::vector<std::unique_ptr<vyraboard::VyraBoard>> &boards) {
  kxkernel::Process &p = *c.process;
  const ULONG board = in.Byte() & 1 ? 3 : 1;
  const ULONG entries = 1 + in.Byte() % 4;
  VYRA_FAMILY_A_SETUP setup{};
  setup.board = board;
  setup.channel = in.Byte() % 4;
  setup.bottomUp = in.Byte() & 1;
  setup.lines = in.Byte() % 64;
  setup.lineBytes = in.U16() % 1024;
  setup.rowBytes = in.U16() % 2048;
  setup.xOffset = in.Byte();
  setup.yOffset = in.Byte() % 16;
  static const ULONG kScales[] = {0, 1, 2, 3, 4, 8, 2, 0};
  setup.hScale = kScales[in.Byte() % 8];
  setup.vScale = kScales[in.Byte() % 8];
  setup.fieldOrder = in.Byte() & 1;
  setup.chainMode = in.U32();
  for (ULONG &b : setup.endTriggerBytes) b = in.Byte();
  std::vector<UCHAR> list(sizeof(VYRA_BUFFER_LIST_HEADER) + entries * sizeof(VYRA_BUFFER_ENTRY), 0);
  auto *header = reinterpret_cast<VYRA_BUFFER_LIST_HEADER *>(list.data());
  auto *entry = reinterpret_cast<VYRA_BUFFER_ENTRY *>(list.data() + sizeof *header);
  header->tag = 5;
  header->entryCount = entries;
  static const ULONG kCommands[] = {kListNext, kListLoop, kListPass, kListStop, kListNext, kListStop, 0, kListLoop};
  for (ULONG i = 0; i < entries; ++i) {
    VYRA_BUFFER_ENTRY &e = entry[i];
    e.command = kCommands[in.Byte() % 8];
    e.skipCount = in.Byte() % 4;
    e.endFlags = in.Byte() & 1;
    e.videoInput = in.Byte() & 0x80 ? 0xFFFFFFFFu : in.Byte() % 4;
    e.available = in.Byte() % 5;
    e.groupAEnable = in.Byte() & 1;
    e.groupBEnable = in.Byte() & 1;
    e.regC8Value = in.Byte();
    e.regD8Value = in.Byte();
    for (ULONG k = 0; k < 4; ++k) {
      e.groupAValue[k] = in.Byte();
      e.groupAUse[k] = k & 1;
      e.groupBValue[k] = in.Byte();
      e.groupBUse[k] = k >> 1;
    }
    // Most buffers are locked, some not at all; their lengths may fall short.
    const ULONG length = 1 + in.U16() % 65536;
    e.bufferAddress = p.Allocate(length + 4096) + in.Byte() * 16;
    if (!(in.Byte() & 0x40)) {
      const ULONG lock[6] = {kVyraNoBoard, 0, e.bufferAddress, header->tag, 0, length};
      p.Write(c.input, lock, sizeof lock);
      ULONG returned = 0;
      p.DeviceIoControl(c.handle, VyraControlCode(kVyraLockBuffer), c.input, sizeof lock, c.output, 8, &returned);
    }
  }
  std::vector<UCHAR> camera(kAnalogCameraBytes, 0), data(kAnalogDataBytes, 0);
  auto put = [](std::vector<UCHAR> &r, ULONG at, ULONG v) { std::memcpy(r.data() + at, &v, 4); };
  put(camera, kCamType, in.Byte() % 10);
  put(camera, kCamMode, in.Byte() % 3);
  put(camera, kCamWinXoff, in.Byte());
  put(camera, kCamWinYoff, in.Byte());
  put(camera, kCamFieldGateStart, in.Byte());
  put(camera, kCamFieldGateStop, in.Byte());
  put(data, kDataSlaveAcqMode, in.Byte() % 4);
  put(data, kDataPclkSelect, in.Byte() % 3);
  put(data, kDataLut, in.Byte() % 10);
  setup.waitForLock = in.Byte() & 1;
  setup.bufferList = p.Allocate(static_cast<ULONG>(list.size()));
  setup.camera = p.Allocate(kAnalogCameraBytes);
  setup.analogData = p.Allocate(kAnalogDataBytes);
  p.Write(setup.bufferList, list.data(), static_cast<ULONG>(list.size()));
  p.Write(setup.camera, camera.data(), kAnalogCameraBytes);
  p.Write(setup.analogData, data.data(), kAnalogDataBytes);
  ULONG returned = 0;
  p.Write(c.input, &setup, sizeof setup);
  p.DeviceIoControl(c.handle, VyraControlCode(kVyraSetupFamilyA), c.input, sizeof setup, c.output, 32, &returned);
  p.Read(setup.bufferList, list.data(), static_cast<ULONG>(list.size()));
  VYRA_FAMILY_A_START start{};
  start.board = board;
  start.firstDescriptor = in.Byte() & 0x80 ? in.U32() : entry[0].chainStartPhys;
  start.bufferList = setup.bufferList;
  start.camera = setup.camera;
  start.analogData = setup.analogData;
  start.fieldSelect = in.Byte() & 1;
  start.skipCount = in.Byte() % 3;
  start.triggered = in.Byte() & 1;
  start.xStart = in.Byte();
  start.yStart = in.Byte();
  start.height = in.Byte() % 80;
  start.width = in.U16() % 1200;
  start.hScale = kScales[in.Byte() % 8];
  start.vScale = kScales[in.Byte() % 8];
  start.setWindow = in.Byte() % 4 != 0;
  start.rotateChannels = in.Byte() & 1;
  start.fieldMode = in.Byte() % 4;
  p.Write(c.input, &start, sizeof start);
  p.DeviceIoControl(c.handle, VyraControlCode(kVyraStartFamilyA), c.input, sizeof start, c.output, 4, &returned);
  vyraboard::VyraBoard &b = *boards[board];
  const int frames = in.Byte() % 12;
  for (int f = 0; f < frames; ++f) {
    if (in.Byte() & 0x10) b.Trigger();
    b.RunFrames(1 + f % 3);
  }
}

// The entries of a buffer list from the input, their buffers in the
// process's memory, most of them locked (function 3).
std::vector<UCHAR> ListFromInput(Client &c, Reader &in, ULONG entries) {
  kxkernel::Process &p = *c.process;
  std::vector<UCHAR> list(sizeof(VYRA_BUFFER_LIST_HEADER) + entries * sizeof(VYRA_BUFFER_ENTRY), 0);
  auto *header = reinterpret_cast<VYRA_BUFFER_LIST_HEADER *>(list.data());
  auto *entry = reinterpret_cast<VYRA_BUFFER_ENTRY *>(list.data() + sizeof *header);
  header->tag = 6;
  header->entryCount = entries;
  static const ULONG kCommands[] = {kListNext, kListLoop, kListPass, kListStop, kListNext, kListStop, 0, kListNext};
  for (ULONG i = 0; i < entries; ++i) {
    VYRA_BUFFER_ENTRY &e = entry[i];
    e.command = kCommands[in.Byte() % 8];
    e.skipCount = in.Byte() % 4;
    e.available = 1;
    const std::uint8_t groups = in.Byte();
    e.groupAEnable = groups & 1;
    e.groupBEnable = groups >> 1 & 1;
    e.regC8Value = in.Byte();
    for (ULONG k = 0; k < 4; ++k) {
      e.groupAValue[k] = in.Byte();
      e.groupAUse[k] = groups >> (2 + k) & 1;
      e.groupBValue[k] = e.groupAValue[k] ^ 0x04;
      e.groupBUse[k] = k & 1;
    }
    const ULONG length = 1 + in.U16() % 65536;
    e.bufferAddress = p.Allocate(length + 4096) + in.Byte() * 16;
    if (!(in.Byte() & 0x40)) {
      const ULONG lock[6] = {kVyraNoBoard, 0, e.bufferAddress, header->tag, 0, length};
      p.Write(c.input, lock, sizeof lock);
      ULONG returned = 0;
      p.DeviceIoControl(c.handle, VyraControlCode(kVyraLockBuffer), c.input, sizeof lock, c.output, 8, &returned);
    }
  }
  return list;
}

// A family B acquisition on board 0 (2874 of revision 2, whose memory
// controller needs its image), 2 (2861) or 4 (2874 of revision 4).
void FamilyBStep(Client &c, Reader &in, std::vector<std::unique_ptr<vyraboard::VyraBoard>> &boards) {
  kxkernel::Process &p = *c.process;
  static const ULONG kBoards[4] = {4, 2, 0, 4};
  const ULONG board = kBoards[in.Byte() % 4];
  const ULONG entries = 1 + in.Byte() % 6;
  std::vector<UCHAR> list = ListFromInput(c, in, entries);
  VYRA_FAMILY_B_CONFIG r{};
  auto put = [&r](ULONG offset, ULONG value) { r.word[offset / 4] = value; };
  static const ULONG kScales[] = {0, 1, 2, 3, 4, 8, 2, 1};
  static const ULONG kBits[] = {8, 10, 12, 16, 24, 32, 8, 8};
  const ULONG listAddress = p.Allocate(static_cast<ULONG>(list.size()));
  put(0, board);
  put(4, in.Byte() & 0x80 ? 0 : listAddress);
  put(40, in.U16() % 2048);
  put(44, in.Byte() % 64);
  put(48, in.Byte() & 0x80 ? in.Byte() % 8 : entries);
  put(56, in.Byte() % 10);
  put(60, in.Byte() % 4);
  put(64, in.Byte() % 12);
  put(72, kScales[in.Byte() % 8]);
  put(76, kScales[in.Byte() % 8]);
  put(84, kBits[in.Byte() % 8]);
  put(88, in.Byte() % 20);
  const std::uint8_t mask = in.Byte();
  put(184, mask & 0x80 ? mask & 0x0F : 1);
  for (ULONG k = 0; k < 4; ++k) {
    const std::uint8_t t = in.Byte();
    put(188 + 12 * k, t & 1);
    put(192 + 12 * k, t >> 1 & 1);
    static const ULONG kKinds[] = {0, 1, 4, 10, 14, 15, 16, 17};
    put(196 + 12 * k, kKinds[t >> 2 & 7]);
  }
  const std::uint8_t modes = in.Byte();
  put(244, modes & 1);                     // bottom-up
  put(252, modes >> 1 & 1);                // memory mode
  put(256, modes >> 2 & 1);                // field order
  put(268, modes >> 3 & 1);                // split fields
  put(272, modes >> 4 & 1);                // progressive
  put(276, modes >> 5 & 1);                // two fields
  put(324, modes >> 6 & 1);                // field mode
  put(260, in.Byte() % 5);
  put(264, in.Byte() % 5);
  put(320, in.U16() % 4096);
  put(328, in.Byte());
  put(332, in.Byte() % 16);
  const std::uint8_t options = in.Byte();
  put(676, options & 1);       // wait for lock
  put(680, options >> 1 & 1);  // transfer list
  put(684, options >> 2 & 1);  // no copy ring
  put(688, options >> 3 & 1);  // tagged
  put(692, options >> 4 & 1);  // per-buffer trigger
  // A few more words anywhere (trigger, window and counter set-ups).
  const int pairs = in.Byte() % 9;
  for (int i = 0; i < pairs; ++i) {
    const std::uint8_t at = in.Byte();
    r.word[at % kVyraConfigWords] = in.U32();
  }
  p.Write(listAddress, list.data(), static_cast<ULONG>(list.size()));
  ULONG returned = 0;
  p.Write(c.input, &r, sizeof r);
  p.DeviceIoControl(c.handle, VyraControlCode(kVyraConfigureFamilyB), c.input, sizeof r, c.output, 32, &returned);
  if (options & 0x20) {
    p.DeviceIoControl(c.handle, VyraControlCode(options & 0x40 ? kVyraReconfigureFamilyB2 : kVyraReconfigureFamilyB),
                      c.input, sizeof r, c.output, 32, &returned);
  }
  p.Read(listAddress, list.data(), static_cast<ULONG>(list.size()));
  const auto *first = reinterpret_cast<const VYRA_BUFFER_ENTRY *>(list.data() + sizeof(VYRA_BUFFER_LIST_HEADER));
  ULONG start[11] = {board, 0, 0, 0, 0, 0, first->chainStartPhys, 0, 0, 0, c.readable};
  start[1] = in.Byte() % 3;  // skip
  start[2] = in.Byte() % 4;  // line offsets
  start[3] = in.Byte() % 4;
  start[4] = in.Byte() & 1;  // field mode
  start[5] = in.Byte() & 1;  // halve A
  start[7] = in.Byte() & 1;  // odd start
  start[9] = in.Byte() & 1;  // reset outputs
  if (in.Byte() & 0x80) start[6] = in.U32();
  p.Write(c.input, start, sizeof start);
  p.DeviceIoControl(c.handle, VyraControlCode(kVyraStartFamilyB), c.input, sizeof start, c.output, 4, &returned);
  vyraboard::VyraBoard &b = *boards[board];
  const int frames = in.Byte() % 12;
  for (int f = 0; f < frames; ++f) {
    const std::uint8_t how = in.Byte();
    b.RunFrames(1 + how % 3, how & 0x80 ? how & 0x1F : 0);
  }
  if (in.Byte() & 1) {
    const ULONG stop[2] = {board, kAttrStop};
    p.Write(c.input, stop, sizeof stop);
    p.DeviceIoControl(c.handle, VyraControlCode(kVyraAttribute), c.input, sizeof stop, c.output, 4, &returned);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Environment();
  PDRIVER_OBJECT driver = nullptr;
  if (kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &driver) != STATUS_SUCCESS) std::abort();
  std::vector<std::unique_ptr<vyraboard::VyraBoard>> boards;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes;
  for (auto [model, revision] :
       {std::pair{0x2874u, 2u}, {0x2852u, 2u}, {0x2861u, 3u}, {0x2851u, 3u}, {0x2874u, 4u}}) {
    boards.push_back(std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(model, revision)));
    nodes.push_back(kxkernel::PlugDevice(driver, boards.back().get()));
  }
  Outcomes outcomes;  // outlives the processes, whose end completes them
  {
    std::unique_ptr<Client> clients[2] = {std::make_unique<Client>(0), std::make_unique<Client>(1)};
    for (int n = 0; n < 2; ++n)
      clients[n]->process->Write(clients[n]->readable, data, static_cast<ULONG>(size < kReadable ? size : kReadable));
    Reader in{data, size};
    for (int steps = 0; steps < 64 && !in.Empty(); ++steps) {
      const std::uint8_t kindByte = in.Byte();
      const std::uint8_t kind = kindByte & 3;
      if (kind <= 1) {
        Request(*clients[kind], in, false, kindByte, outcomes);
      } else if (kind == 3) {
        Request(*clients[0], in, true, kindByte, outcomes);
      } else if ((kindByte & 0x0C) == 0x0C) {
        FamilyBStep(*clients[0], in, boards);
      } else if (kindByte & 4) {
        ConfigurationStep(in);
      } else if (kindByte & 8) {
        AcquisitionStep(*clients[0], in, boards);
      } else if (kindByte & 0x10) {
        Client *both[2] = {clients[0].get(), clients[1].get()};
        AttributeStep(both, in);
      } else if (kindByte & 0x20) {
        Client *both[2] = {clients[0].get(), clients[1].get()};
        MemoryTransferStep(both, in);
      } else {
        const std::uint8_t action = in.Byte() & 7;
        switch (action) {
          case 0:
            clients[0] = std::make_unique<Client>(2);
            break;
          case 1:
            clients[1]->process->Close(clients[1]->handle);
            clients[1]->process->Open(u"\\\\.\\pcivyra0", &clients[1]->handle);
            break;
          case 2:
            nodes[0]->Stop();
            nodes[0]->Start();
            break;
          case 3:
            if (!nodes[2]->Removed()) nodes[2]->SurpriseRemove();
            break;
          case 4:
          case 5: {
            const std::string bytes = Text(in);
            boards[action == 4 ? 0 : 2]->WithCamera([&](vyraboard::SerialCamera &camera) { camera.Send(bytes); });
            break;
          }
          case 6: {
            const std::string request = Text(in), reply = Text(in);
            boards[0]->WithCamera([&](vyraboard::SerialCamera &camera) { camera.Answer(request, reply); });
            break;
          }
          case 7:
            clients[1] = std::make_unique<Client>(3);
            break;
        }
      }
    }
  }  // the processes end: their requests are cancelled, their handles closed
  nodes.clear();
  Check(kxkernel::UnloadDriver(driver) == STATUS_SUCCESS, "the driver could not unload");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("VYRA")) == 0, "pool blocks of the driver");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl ")) == 0, "memory descriptors");
  Check(kxkernel::NonCachedBlocks() == 0, "non-cached blocks");
  Check(kxkernel::RequestsInFlight() == 0, "requests");
  Check(kxkernel::ConnectedInterruptsTotal() == 0, "interrupt connections");
  Check(kxkernel::PluggedDevices() == 0, "devices");
  Check(kxkernel::OpenRegistryHandles() == 0, "registry handles");
  Check(kxkernel::FramesHeld() == 0, "locked pages or non-cached memory");
  for (auto &o : outcomes) Check(o->Completed(), "a request that never completed");
  return 0;
}
