#include "vyradll.h"

#include <cstring>
#include <map>
#include <mutex>

#include "loaded.h"

namespace vyradll {

namespace {

struct ErrorInfo {
  std::uint32_t kind = 0;
  std::string text;
};

std::mutex gLock;
BackEnd *gBackEnd = nullptr;
void *gModule = nullptr;
std::map<std::uint32_t, ErrorInfo> gErrors;

// A serial error text is kept to this many bytes, as the library's own
// buffer for it holds.
constexpr std::size_t kErrorTextMax = 255;

BackEnd *Current() {
  std::lock_guard<std::mutex> lock(gLock);
  return gBackEnd;
}

}  // namespace

bool Attach(BackEnd *backEnd) {
  if (!backEnd) return false;
  static const kxplat::ModuleExport exports[] = {
      {"imgSessionSerialWrite", reinterpret_cast<void *>(&imgSessionSerialWrite)},
      {"imgSessionSerialRead", reinterpret_cast<void *>(&imgSessionSerialRead)},
      {"imgSessionSerialFlush", reinterpret_cast<void *>(&imgSessionSerialFlush)},
      {"imgSerialErrorInfo", reinterpret_cast<void *>(&imgSerialErrorInfo)},
      {"imgGetAttribute", reinterpret_cast<void *>(&imgGetAttribute)},
      {"imgGetBoardData", reinterpret_cast<void *>(&imgGetBoardData)},
  };
  std::lock_guard<std::mutex> lock(gLock);
  if (gModule) return false;
  void *module = kxplat::RegisterLoadedModule("vyra.dll", exports, sizeof exports / sizeof exports[0]);
  if (!module) return false;
  gModule = module;
  gBackEnd = backEnd;
  return true;
}

void Detach() {
  std::lock_guard<std::mutex> lock(gLock);
  if (gModule) kxplat::UnregisterLoadedModule(gModule);
  gModule = nullptr;
  gBackEnd = nullptr;
}

bool Attached() {
  std::lock_guard<std::mutex> lock(gLock);
  return gModule != nullptr;
}

std::string LastSerialErrorText(std::uint32_t session) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gErrors.find(session);
  return it == gErrors.end() ? std::string() : it->second.text;
}

std::uint32_t LastSerialErrorKind(std::uint32_t session) {
  std::lock_guard<std::mutex> lock(gLock);
  auto it = gErrors.find(session);
  return it == gErrors.end() ? 0 : it->second.kind;
}

void ClearSerialErrors() {
  std::lock_guard<std::mutex> lock(gLock);
  gErrors.clear();
}

}  // namespace vyradll

using namespace vyradll;

extern "C" {

Status imgSessionSerialWrite(std::uint32_t session, const char *buffer, std::uint32_t *length,
                             std::uint32_t timeoutMs) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (session == 0) return kBadArgument1;
  if (!buffer) return kBadArgument2;
  if (!length) return kBadArgument3;
  return backEnd->SerialWrite(session, buffer, length, timeoutMs);
}

Status imgSessionSerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                            std::uint32_t timeoutMs) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (session == 0) return kBadArgument1;
  if (!buffer) return kBadArgument2;
  if (!length) return kBadArgument3;
  return backEnd->SerialRead(session, buffer, length, timeoutMs);
}

Status imgSessionSerialFlush(std::uint32_t session) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (session == 0) return kBadArgument1;
  return backEnd->SerialFlush(session);
}

Status imgSerialErrorInfo(std::uint32_t session, std::uint32_t kind, const char *text) {
  if (!Current()) return kNotSupported;
  if (session == 0) return kBadArgument1;
  if (!text) return kBadArgument3;
  ErrorInfo info;
  info.kind = kind;
  info.text.assign(text, strnlen(text, kErrorTextMax));
  std::lock_guard<std::mutex> lock(gLock);
  gErrors[session] = info;
  return kSuccess;
}

Status imgGetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (id == 0) return kBadArgument1;
  if (!value) return kBadArgument3;
  if (attribute != kAttrBoardSerial) return kBadArgument2;
  std::uint32_t board = 0;
  const Status status = backEnd->SessionBoard(id, &board);
  if (status == kSuccess) std::memcpy(value, &board, sizeof board);
  return status;
}

Status imgGetBoardData(std::uint32_t board, void *record) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!record) return kBadArgument2;
  std::uint32_t size = 0;
  std::memcpy(&size, record, sizeof size);
  if (size != kBoardInfoSize) return kBadArgument2;
  unsigned char filled[kBoardInfoSize] = {};
  const Status status = backEnd->BoardData(board, filled);
  if (status != kSuccess) return status;
  std::memcpy(filled, &kBoardInfoSize, sizeof kBoardInfoSize);
  std::memcpy(record, filled, sizeof filled);
  return kSuccess;
}

}  // extern "C"
