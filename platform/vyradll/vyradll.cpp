#include "vyradll.h"

#include <cstring>
#include <map>
#include <mutex>

#include "loaded.h"
#include "sync.h"

namespace vyradll {

namespace {

struct ErrorInfo {
  std::uint32_t kind = 0;
  std::string text;
};

kxplat::PlainMutex gLock;
BackEnd *gBackEnd KX_GUARDED_BY(gLock) = nullptr;
void *gModule KX_GUARDED_BY(gLock) = nullptr;
std::map<std::uint32_t, ErrorInfo> gErrors KX_GUARDED_BY(gLock);

// A serial error text is kept to this many bytes, as the library's own
// buffer for it holds.
constexpr std::size_t kErrorTextMax = 255;

BackEnd *Current() {
  kxplat::PlainLock lock(gLock);
  return gBackEnd;
}

}  // namespace

Status BackEnd::GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  if (attribute != kAttrBoardSerial) return kBadArgument2;
  std::uint32_t board = 0;
  const Status status = SessionBoard(id, &board);
  if (status == kSuccess) std::memcpy(value, &board, sizeof board);
  return status;
}

#define VYRA_EXPORT(name) {#name, reinterpret_cast<void *>(&name)}

bool Attach(BackEnd *backEnd) {
  if (!backEnd) return false;
  // The six camera-line functions first: a back end that serves only them
  // registers just these.
  static const kxplat::ModuleExport exports[] = {
      VYRA_EXPORT(imgSessionSerialWrite), VYRA_EXPORT(imgSessionSerialRead), VYRA_EXPORT(imgSessionSerialFlush),
      VYRA_EXPORT(imgSerialErrorInfo),    VYRA_EXPORT(imgGetAttribute),      VYRA_EXPORT(imgGetBoardData),
      VYRA_EXPORT(imgGetNumBoards),       VYRA_EXPORT(imgGetSerialNumber),   VYRA_EXPORT(imgGetBoardPCIID),
      VYRA_EXPORT(imgGetBoardRevision),   VYRA_EXPORT(imgRead),              VYRA_EXPORT(imgWrite),
      VYRA_EXPORT(imgInterfaceOpen),      VYRA_EXPORT(imgSessionOpen),       VYRA_EXPORT(imgClose),
      VYRA_EXPORT(imgSetAttribute),       VYRA_EXPORT(imgSnap),              VYRA_EXPORT(imgCreateBufList),
      VYRA_EXPORT(imgCreateBuffer),       VYRA_EXPORT(imgSetBufferElement),  VYRA_EXPORT(imgMemLock),
      VYRA_EXPORT(imgMemUnlock),          VYRA_EXPORT(imgSessionConfigure),  VYRA_EXPORT(imgSessionAcquire),
      VYRA_EXPORT(imgDisposeBuffer),      VYRA_EXPORT(imgDisposeBufList),    VYRA_EXPORT(imgShowError),
      VYRA_EXPORT(imgShowErrorEx),        VYRA_EXPORT(imgGetBoardID),        VYRA_EXPORT(ProgramFPGAs),
      VYRA_EXPORT(imgSessionStopAcquisition), VYRA_EXPORT(imgSessionAbort),  VYRA_EXPORT(imgSessionCopyBuffer),
      VYRA_EXPORT(imgInterfaceReset),     VYRA_EXPORT(imgSessionUpdateCameraData),
  };
  constexpr std::size_t kCameraLineExports = 6;
  const std::size_t count = backEnd->FullLibrary() ? sizeof exports / sizeof exports[0] : kCameraLineExports;
  kxplat::PlainLock lock(gLock);
  if (gModule) return false;
  void *module = kxplat::RegisterLoadedModule("vyra.dll", exports, count);
  if (!module) return false;
  gModule = module;
  gBackEnd = backEnd;
  return true;
}

void Detach() {
  kxplat::PlainLock lock(gLock);
  if (gModule) kxplat::UnregisterLoadedModule(gModule);
  gModule = nullptr;
  gBackEnd = nullptr;
}

bool Attached() {
  kxplat::PlainLock lock(gLock);
  return gModule != nullptr;
}

std::string LastSerialErrorText(std::uint32_t session) {
  kxplat::PlainLock lock(gLock);
  auto it = gErrors.find(session);
  return it == gErrors.end() ? std::string() : it->second.text;
}

std::uint32_t LastSerialErrorKind(std::uint32_t session) {
  kxplat::PlainLock lock(gLock);
  auto it = gErrors.find(session);
  return it == gErrors.end() ? 0 : it->second.kind;
}

void ClearSerialErrors() {
  kxplat::PlainLock lock(gLock);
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
  kxplat::PlainLock lock(gLock);
  gErrors[session] = info;
  return kSuccess;
}

Status imgGetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (id == 0) return kBadArgument1;
  if (!value) return kBadArgument3;
  return backEnd->GetAttribute(id, attribute, value);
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

Status imgGetNumBoards(std::uint32_t *count) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!count) return kBadArgument1;
  return backEnd->BoardCount(count);
}

Status imgGetSerialNumber(std::uint32_t index, std::uint32_t *serial) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!serial) return kBadArgument2;
  return backEnd->BoardSerial(index, serial);
}

Status imgGetBoardPCIID(std::uint32_t board, std::uint32_t *pciId) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!pciId) return kBadArgument2;
  return backEnd->BoardPciId(board, pciId);
}

Status imgGetBoardRevision(std::uint32_t board, std::uint32_t *revision) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!revision) return kBadArgument2;
  return backEnd->BoardRevision(board, revision);
}

Status imgGetBoardID(std::uint32_t board, std::uint32_t *model) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!model) return kBadArgument2;
  return backEnd->BoardModel(board, model);
}

Status ProgramFPGAs(const void *image, std::uint32_t length, std::uint32_t target) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!image) return kBadArgument1;
  if (length == 0) return kBadArgument2;
  if (target != 4 && target != 6) return kBadArgument3;
  return backEnd->ProgramFpgas(image, length, target);
}

Status imgRead(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
               std::uint32_t *value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (width != 1 && width != 2 && width != 4) return kBadArgument4;
  if (!value) return kBadArgument5;
  return backEnd->ReadRegister(board, space, offset, width, value);
}

Status imgWrite(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                std::uint32_t *value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (width != 1 && width != 2 && width != 4) return kBadArgument4;
  if (!value) return kBadArgument5;
  return backEnd->WriteRegister(board, space, offset, width, *value);
}

Status imgInterfaceOpen(const char *name, std::uint32_t *interfaceId) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!name) return kBadArgument1;
  if (!interfaceId) return kBadArgument2;
  return backEnd->InterfaceOpen(name, interfaceId);
}

Status imgSessionOpen(std::uint32_t interfaceId, std::uint32_t *session) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!session) return kBadArgument2;
  return backEnd->SessionOpen(interfaceId, session);
}

Status imgClose(std::uint32_t id, std::uint32_t freeResources) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->Close(id, freeResources);
}

Status imgSetAttribute(std::uint32_t id, std::uint32_t attribute, std::uint32_t value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->SetAttribute(id, attribute, value);
}

Status imgSnap(std::uint32_t session, void **buffer) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!buffer) return kBadArgument2;
  return backEnd->Snap(session, buffer);
}

Status imgCreateBufList(std::uint32_t count, std::uint32_t *list) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!list) return kBadArgument2;
  return backEnd->CreateBufList(count, list);
}

Status imgCreateBuffer(std::uint32_t session, std::uint32_t where, std::uint32_t size, void **buffer) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!buffer) return kBadArgument4;
  return backEnd->CreateBuffer(session, where, size, buffer);
}

Status imgSetBufferElement(std::uint32_t list, std::uint32_t element, std::uint32_t item, std::uint32_t value) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->SetBufferElement(list, element, item, value);
}

Status imgMemLock(std::uint32_t list) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->MemLock(list);
}

Status imgMemUnlock(std::uint32_t list) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->MemUnlock(list);
}

Status imgSessionConfigure(std::uint32_t session, std::uint32_t list) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->SessionConfigure(session, list);
}

Status imgSessionAcquire(std::uint32_t session, std::uint32_t async, void *callback) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->SessionAcquire(session, async, callback);
}

Status imgDisposeBuffer(void *buffer) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!buffer) return kBadArgument1;
  return backEnd->DisposeBuffer(buffer);
}

Status imgDisposeBufList(std::uint32_t list, std::uint32_t freeResources) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->DisposeBufList(list, freeResources);
}

Status imgSessionStopAcquisition(std::uint32_t session) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->SessionStopAcquisition(session);
}

Status imgSessionAbort(std::uint32_t session, std::uint32_t *bufferIndex) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!bufferIndex) return kBadArgument2;
  return backEnd->SessionAbort(session, bufferIndex);
}

Status imgSessionCopyBuffer(std::uint32_t session, std::uint32_t index, void *buffer, std::uint32_t waitForNext) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!buffer) return kBadArgument3;
  return backEnd->SessionCopyBuffer(session, index, buffer, waitForNext);
}

Status imgInterfaceReset(std::uint32_t interfaceId) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  return backEnd->InterfaceReset(interfaceId);
}

Status imgSessionUpdateCameraData(std::uint32_t session, void *camera) {
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  if (!camera) return kBadArgument2;
  return backEnd->SessionUpdateCameraData(session, camera);
}

// The texts need no back end: they are the library's own.
Status imgShowError(Status status, char *text) {
  if (!text) return kBadArgument2;
  StatusText(status, text, kErrorTextSize);
  return kSuccess;
}

Status imgShowErrorEx(std::uint32_t, Status status, char *text) {
  if (!text) return kBadArgument3;
  StatusText(status, text, kErrorTextSize);
  return kSuccess;
}

}  // extern "C"
