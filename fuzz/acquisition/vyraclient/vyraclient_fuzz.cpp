// The driver interface library over its driver client, driven by a script
// of library calls with the caller's arguments and by the bytes a camera
// sends on the board's serial line: the outside input the client reads
// (ids, attribute values, lengths and addresses from callers; characters
// from the camera; the records the driver hands back). The driver runs on
// the kernel layer with a 2874 and a 2852 plugged in; interface files and a
// camera file lie in a DATA folder of the run's own. Any kernel fault ends
// the run; after every input the library is unloaded, the process ends and
// the system is taken down, and nothing may be left: no locked page, no
// request, no pool block of the driver.
//
// Input: a sequence of steps, each a byte whose low 4 bits choose the call
// and the bytes that call takes:
//   0 imgInterfaceOpen: name byte (img0, img1, img2 or an unknown name)
//   1 imgSessionOpen: id byte (an interface id by index, or a raw u32)
//   2 imgClose: id byte
//   3 imgSetAttribute: id byte, attribute byte, u32 value (for attributes
//     that take a double: a double of the input's bytes)
//   4 imgGetAttribute: id byte, attribute byte
//   5 imgSessionSerialWrite: id byte, count byte and bytes, time-out byte
//   6 imgSessionSerialRead: id byte, length byte, time-out byte
//   7 imgSessionSerialFlush: id byte
//   8 the 2874's camera sends: count byte and bytes
//   9 the 2874's camera is scripted: request, then reply (count and bytes)
//   10 imgRead or imgWrite (bit 4): board byte, space byte, u32 offset,
//      width byte, u32 value
//   11 buffer lists: byte (low 2 bits) 0 imgCreateBufList (count byte),
//      1 imgCreateBuffer (on board when bit 2 of that byte is set; id
//      byte, u16 size), 2 imgSetBufferElement (list
//      byte, element byte, item byte, value byte: a buffer by index or a
//      raw u32), 3 imgSessionConfigure (id byte, list byte)
//   12 imgMemLock or imgMemUnlock (bit 4): list byte
//   13 imgDisposeBuffer (bit 4 clear: buffer byte) or imgDisposeBufList
//      (list byte, free byte)
//   14 imgSnap (bit 4 clear): id byte (the library's buffer); with bit 4
//      set an asynchronous call: a byte choosing (mod 6) 0 imgSessionAcquire
//      (async 1, or 2 when bit 3 of that byte is set), 1
//      imgSessionCopyBuffer (index byte, then bit 0 of a byte the wait
//      flag), 2 imgSessionAbort, 3 imgSessionStopAcquisition, 4
//      imgInterfaceReset, each after an id byte, or 5 frames of the 2874's
//      camera (1 to 4 by bits 3-4 of the choosing byte)
//   15 imgShowError: u32 status
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "clock.h"
#include "debugger.h"
#include "fuzztemp.h"
#include "scriptreader.h"
#include "imgr.h"
#include "kernel.h"
#include "pcivyra.h"
#include "vyraboard.h"
#include "vyraclient.h"

namespace {

constexpr std::uint32_t kSerial2874 = 0x2874A1;
constexpr std::uint32_t kSerial2852 = 0x2852B2;

using kxfuzz::Check;
using kxfuzz::Quiet;
using kxfuzz::Reader;
using kxfuzz::Text;

void WriteFile(const std::string &path, const std::string &text) { std::ofstream(path, std::ios::binary) << text; }

void MakeInterface(const char *name, std::uint32_t type, std::uint32_t serial, const char *camera) {
  IMGR_OBJECT *h = nullptr;
  if (imgrNewInterface(&h, type) != 0) std::abort();
  auto *r = static_cast<PCI_VYRA_INTERFACE *>(h->Data);
  std::strcpy(r->InterfaceName, name);
  std::strcpy(r->Camera0, camera);
  if (r->AnalogData) r->AnalogData->SerialNumber = serial;
  r->SerialNumber = serial;
  if (imgrSaveInterface(h, (std::string(name) + ".iid").c_str()) != 0) std::abort();
  imgrDispose(h);
}

void Environment() {
  static bool ready = [] {
    static std::string root = kxfuzz::TempFolder();
    std::filesystem::create_directories(root + "/DATA");
    std::filesystem::create_directories(root + "/registry");
    setenv("KX_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
    setenv("KX_IPC_DIR", (root + "/ipc").c_str(), 1);
    std::string drive = "C:" + root;
    for (char &c : drive)
      if (c == '/') c = '\\';
    setenv("QVVYRAPATH", drive.c_str(), 1);
    kxplat::SetFakeClock(1000000, 1000000);
    kxplat::SetDebugOutputSink(Quiet, nullptr);
    kxkernel::SetRequestPatienceMs(5000);
    kxkernel::SetRevokedQuarantineBytes(4u << 20);
    kxkernel::SetTimeReadingStepUs(1000);
    WriteFile(root + "/DATA/m1.txt",
              "CameraFile (4.20) {\n   Type (Digital)\n   Manufacturer (Maker)\n   Model (M1)\n"
              "   InterfaceInfo (2874) {\n      BitDepth (8)\n"
              "      Serial { Baud (19200) TermChars (\\r) }\n   }\n}\n");
    MakeInterface("img0", 64, kSerial2874, "m1.txt");
    MakeInterface("img1", 1, kSerial2852, "");
    MakeInterface("img2", 64, 0x999, "");
    return true;
  }();
  (void)ready;
}

const std::uint32_t kAttributes[] = {
    vyradll::kAttrBoardSerial,           vyradll::DriverClient::kAttrChannel,
    vyradll::DriverClient::kAttrWidth,   vyradll::DriverClient::kAttrHeight,
    vyradll::DriverClient::kAttrRowPixels, vyradll::DriverClient::kAttrRepresentation,
    vyradll::DriverClient::kAttrHueLockMode, vyradll::DriverClient::kAttrLastBuffer,
    vyradll::DriverClient::kAttrClockMHz, vyradll::DriverClient::kAttrDifferential,
    vyradll::DriverClient::kAttrMemoryBytes, vyradll::DriverClient::kAttrFramesAcquired,
    vyradll::DriverClient::kAttrBlackReference, vyradll::DriverClient::kAttrWhiteReference,
    vyradll::DriverClient::kAttrWhiteLevel, 0x3FF6FFFF,
};
const std::uint32_t kItems[] = {vyradll::DriverClient::kItemAddress, vyradll::DriverClient::kItemSize,
                                vyradll::DriverClient::kItemCommand, 0};

bool TakesDouble(std::uint32_t attribute) {
  return attribute == vyradll::DriverClient::kAttrBlackReference ||
         attribute == vyradll::DriverClient::kAttrWhiteReference ||
         attribute == vyradll::DriverClient::kAttrWhiteLevel;
}

// The ids and buffers the script has been given, and a pick among them
// (or, for a high byte, a raw value the caller made up).
struct Ids {
  std::vector<std::uint32_t> interfaces, sessions, lists;
  std::vector<void *> buffers;
  static std::uint32_t Pick(const std::vector<std::uint32_t> &from, std::uint8_t b, Reader &in) {
    if (b >= 0xF0) return in.U32();
    return from.empty() ? b : from[b % from.size()];
  }
  std::uint32_t Any(std::uint8_t b, Reader &in) {
    if (b & 0x80) return Pick(interfaces, b & 0x7F, in);
    return Pick(sessions, b, in);
  }
};

void Step(Reader &in, Ids &ids, vyraboard::VyraBoard &board) {
  const std::uint8_t op = in.Byte();
  switch (op & 15) {
    case 0: {
      static const char *names[] = {"img0", "img1", "img2", "imgX"};
      std::uint32_t id = 0;
      if (imgInterfaceOpen(names[in.Byte() & 3], &id) == 0) ids.interfaces.push_back(id);
      break;
    }
    case 1: {
      std::uint32_t session = 0;
      if (imgSessionOpen(Ids::Pick(ids.interfaces, in.Byte(), in), &session) == 0) ids.sessions.push_back(session);
      break;
    }
    case 2:
      imgClose(ids.Any(in.Byte(), in), 1);
      break;
    case 3: {
      const std::uint32_t id = ids.Any(in.Byte(), in);
      const std::uint32_t attribute = kAttributes[in.Byte() % std::size(kAttributes)];
      std::uint32_t value = in.U32();
      double d = 0;
      if (TakesDouble(attribute)) {
        const std::uint64_t bits = value | static_cast<std::uint64_t>(in.U32()) << 32;
        std::memcpy(&d, &bits, sizeof d);
        value = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(&d));
      }
      // Sizes stay small: a snap takes width x height x 4 bytes.
      if (attribute == vyradll::DriverClient::kAttrWidth || attribute == vyradll::DriverClient::kAttrHeight ||
          attribute == vyradll::DriverClient::kAttrRowPixels)
        value &= 0x1FF;
      imgSetAttribute(id, attribute, value);
      break;
    }
    case 4: {
      const std::uint32_t id = ids.Any(in.Byte(), in);
      std::uint8_t value[16] = {};
      imgGetAttribute(id, kAttributes[in.Byte() % std::size(kAttributes)], value);
      break;
    }
    case 5: {
      const std::uint32_t id = ids.Any(in.Byte(), in);
      const std::string text = Text(in);
      std::uint32_t length = static_cast<std::uint32_t>(text.size());
      imgSessionSerialWrite(id, text.data(), &length, in.Byte());
      Check(length <= text.size(), "a write reports more than it was given");
      break;
    }
    case 6: {
      const std::uint32_t id = ids.Any(in.Byte(), in);
      std::uint32_t length = in.Byte();
      const std::uint32_t asked = length;
      std::vector<char> buffer(asked + 1, '\x5A');
      imgSessionSerialRead(id, buffer.data(), &length, in.Byte());
      Check(length <= asked, "a read reports more than was asked");
      Check(buffer[asked] == '\x5A', "a read wrote past the length");
      break;
    }
    case 7:
      imgSessionSerialFlush(ids.Any(in.Byte(), in));
      break;
    case 8: {
      const std::string bytes = Text(in);
      board.WithCamera([&](vyraboard::SerialCamera &camera) { camera.Send(bytes); });
      break;
    }
    case 9: {
      const std::string request = Text(in), reply = Text(in);
      board.WithCamera([&](vyraboard::SerialCamera &camera) { camera.Answer(request, reply); });
      break;
    }
    case 10: {
      const std::uint8_t b = in.Byte();
      const std::uint32_t serial = b % 3 == 0 ? kSerial2874 : b % 3 == 1 ? kSerial2852 : in.U32();
      const std::uint32_t space = in.Byte();
      const std::uint32_t offset = in.U32();
      const std::uint32_t width = in.Byte();
      std::uint32_t value = in.U32();
      // Writes stay off the bus chip's own registers and the configuration
      // memory, whose changes would outlive the run in the board's ROM image.
      if (op & 16) {
        if (space != kSpaceZaro && space != kSpaceConfigMemory) imgWrite(serial, space, offset, width, &value);
      } else {
        imgRead(serial, space, offset, width, &value);
      }
      break;
    }
    case 11: {
      const std::uint8_t choice = in.Byte();
      const std::uint8_t what = choice & 3;
      if (what == 0) {
        std::uint32_t list = 0;
        if (imgCreateBufList(in.Byte() % 6, &list) == 0) ids.lists.push_back(list);
      } else if (what == 1) {
        const std::uint32_t id = ids.Any(in.Byte(), in);
        void *buffer = nullptr;
        if (imgCreateBuffer(id, choice >> 2 & 1, in.U16() & 0x7FFF, &buffer) == 0) ids.buffers.push_back(buffer);
      } else if (what == 2) {
        const std::uint32_t list = Ids::Pick(ids.lists, in.Byte(), in);
        const std::uint32_t element = in.Byte() % 8;
        const std::uint32_t item = kItems[in.Byte() % std::size(kItems)];
        const std::uint8_t v = in.Byte();
        std::uint32_t value = v;
        if (item == vyradll::DriverClient::kItemAddress) {
          value = v < 0xF0 && !ids.buffers.empty()
                      ? static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(ids.buffers[v % ids.buffers.size()]))
                      : in.U32();
        }
        imgSetBufferElement(list, element, item, value);
      } else {
        const std::uint32_t id = ids.Any(in.Byte(), in);
        imgSessionConfigure(id, Ids::Pick(ids.lists, in.Byte(), in));
      }
      break;
    }
    case 12: {
      const std::uint32_t list = Ids::Pick(ids.lists, in.Byte(), in);
      if (op & 16) imgMemUnlock(list);
      else imgMemLock(list);
      break;
    }
    case 13:
      if (op & 16) {
        imgDisposeBufList(Ids::Pick(ids.lists, in.Byte(), in), in.Byte() & 1);
      } else if (!ids.buffers.empty()) {
        imgDisposeBuffer(ids.buffers[in.Byte() % ids.buffers.size()]);
      }
      break;
    case 14: {
      if (!(op & 16)) {
        void *buffer = nullptr;
        imgSnap(ids.Any(in.Byte(), in), &buffer);
        break;
      }
      const std::uint8_t what = in.Byte();
      if (what % 6 == 5) {
        board.RunFrames(1 + (what >> 3 & 3));
        break;
      }
      const std::uint32_t id = ids.Any(in.Byte(), in);
      switch (what % 6) {
        case 0:
          imgSessionAcquire(id, what & 8 ? 2 : 1, nullptr);
          break;
        case 1: {
          // Every buffer a list can hold is smaller than this.
          static std::vector<std::uint8_t> copy(1u << 16);
          const std::uint32_t index = in.Byte();
          imgSessionCopyBuffer(id, index, copy.data(), in.Byte() & 1);
          break;
        }
        case 2: {
          std::uint32_t index = 0;
          imgSessionAbort(id, &index);
          break;
        }
        case 3:
          imgSessionStopAcquisition(id);
          break;
        default:
          imgInterfaceReset(id);
          break;
      }
      break;
    }
    case 15: {
      char text[vyradll::kErrorTextSize];
      std::memset(text, 0x5A, sizeof text);
      imgShowError(static_cast<vyradll::Status>(in.U32()), text);
      Check(std::memchr(text, 0, sizeof text) != nullptr, "an error text without its end");
      break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  Environment();
  PDRIVER_OBJECT driver = nullptr;
  if (kxkernel::LoadDriver(kVyraDriverName, DriverEntry, &driver) != STATUS_SUCCESS) std::abort();
  std::vector<std::unique_ptr<vyraboard::VyraBoard>> boards;
  std::vector<std::unique_ptr<kxkernel::DeviceNode>> nodes;
  for (auto [model, serial] : {std::pair{0x2874u, kSerial2874}, {0x2852u, kSerial2852}}) {
    boards.push_back(std::make_unique<vyraboard::VyraBoard>(vyraboard::BoardFor(model, 4, serial)));
    nodes.push_back(kxkernel::PlugDevice(driver, boards.back().get()));
  }
  {
    kxkernel::Process process("application");
    {
      vyradll::DriverClient client(process);
      if (!vyradll::Attach(&client)) std::abort();
      Ids ids;
      Reader in{data, size};
      for (int steps = 0; steps < 48 && !in.Empty(); ++steps) Step(in, ids, *boards[0]);
      vyradll::Detach();
    }  // the library unloads: everything it held is closed
    Check(process.PendingRequests() == 0, "a request of the library");
    Check(process.OpenHandles() == 0, "the device handle");
    for (ULONG i = 0; i < VyraData.bufferSlotCount; ++i) Check(!VyraData.tables.slots[i].locked, "a locked buffer");
  }
  nodes.clear();
  Check(kxkernel::UnloadDriver(driver) == STATUS_SUCCESS, "the driver could not unload");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("VYRA")) == 0, "pool blocks of the driver");
  Check(kxkernel::PoolLiveBlocks(kxkernel::PoolTag("Mdl ")) == 0, "memory descriptors");
  Check(kxkernel::NonCachedBlocks() == 0, "non-cached blocks");
  Check(kxkernel::RequestsInFlight() == 0, "requests");
  Check(kxkernel::FramesHeld() == 0, "locked pages or non-cached memory");
  return 0;
}
