/*
 * Implements the library's exported C functions and the switch that connects them to one back end
 * at a time. Attach registers a table of names and function addresses as a loaded module and
 * remembers the back end; a call then goes through Serve, which fetches that back end, refuses bad
 * arguments and passes the rest on. Before Attach succeeds, and again after Detach, calls that go
 * through Serve answer kNotSupported, while the two error-text functions still work. One lock
 * guards the attachment and the last serial error of each session, and it is released before a
 * back end is asked to do a call's work.
 */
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
// Handle from RegisterLoadedModule, kept because Detach needs it to unregister. It and gBackEnd
// change together under the lock, so either both are null or neither is.
void *gModule KX_GUARDED_BY(gLock) = nullptr;
// Holds just the latest report of each session. Entries leave through ClearSerialErrors, not
// through Detach, so a later attachment still sees them.
std::map<std::uint32_t, ErrorInfo> gErrors KX_GUARDED_BY(gLock);

// A serial error text is kept to this many bytes, as the library's own
// buffer for it holds.
constexpr std::size_t kErrorTextMax = 255;

// The lock covers just the copying of the pointer, so a slow serial read does not hold up other
// callers, and imgSerialErrorInfo can take the same lock inside its call. A call that has fetched
// the pointer goes on using it even if Detach runs meanwhile, so the back end must stay alive
// until running calls have returned.
BackEnd *Current() {
  kxplat::PlainLock lock(gLock);
  return gBackEnd;
}

// One argument check of a call: whether the argument is acceptable, and
// the status the call answers when it is not (by the argument's position).
struct Check {
  bool holds;
  Status refusal;
};
// The checks of a call are all evaluated before Serve starts, even those after a failing one. A
// check must therefore not dereference an argument that another check guards.
Check Given(const void *pointer, Status refusal) { return {pointer != nullptr, refusal}; }
Check Nonzero(std::uint32_t id, Status refusal) { return {id != 0, refusal}; }

// How every call that needs a back end is served: without one the library
// offers nothing; then the checks in argument order, the first that fails
// giving the call's status; then the back end's answer.
template <typename Call>
Status Serve(std::initializer_list<Check> checks, Call call) {
  // Fetched once, so the pointer tested for null is the one the call uses, even if Detach runs in
  // between.
  BackEnd *backEnd = Current();
  if (!backEnd) return kNotSupported;
  // With session 0 and a null buffer, imgSessionSerialRead answers kBadArgument1, because the
  // session check stands first in its list. An empty list goes straight to the call.
  for (const Check &check : checks)
    if (!check.holds) return check.refusal;
  return call(*backEnd);
}

bool ValidWidth(std::uint32_t width) { return width == 1 || width == 2 || width == 4; }

}  // namespace

// An unknown attribute is refused by its position as the second argument. The value is written on
// success alone, and with memcpy, so the caller's memory needs room for four bytes but no
// alignment. A null value is caught in imgGetAttribute, not here, so direct callers must pass a
// real pointer.
Status BackEnd::GetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  if (attribute != kAttrBoardSerial) return kBadArgument2;
  std::uint32_t board = 0;
  const Status status = SessionBoard(id, &board);
  if (status == kSuccess) std::memcpy(value, &board, sizeof board);
  return status;
}

// Name and address come from the same token, so an entry cannot list one function under another's
// name.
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
      VYRA_EXPORT(imgShowErrorEx),        VYRA_EXPORT(imgGetBoardID),        VYRA_EXPORT(imgGetIRQLevel),
      VYRA_EXPORT(imgGetBAR0),        VYRA_EXPORT(ProgramFPGAs),
      VYRA_EXPORT(imgSessionStopAcquisition), VYRA_EXPORT(imgSessionAbort),  VYRA_EXPORT(imgSessionCopyBuffer),
      VYRA_EXPORT(imgInterfaceReset),     VYRA_EXPORT(imgSessionUpdateCameraData),
      VYRA_EXPORT(imgSessionSaveBufferEx),
  };
  // Must match the number of camera-line entries at the head of the table: a function inserted
  // among them would push the last one out of what a partial back end registers.
  constexpr std::size_t kCameraLineExports = 6;
  // FullLibrary is asked before the lock is taken, so no back end code runs under it here.
  const std::size_t count = backEnd->FullLibrary() ? sizeof exports / sizeof exports[0] : kCameraLineExports;
  kxplat::PlainLock lock(gLock);
  // A second Attach fails until Detach has run, even with the same back end.
  if (gModule) return false;
  void *module = kxplat::RegisterLoadedModule("vyra.dll", exports, count);
  if (!module) return false;
  // Both are set after registration has succeeded, so a failed Attach leaves the state as it was.
  gModule = module;
  gBackEnd = backEnd;
  return true;
}

// Does nothing when no back end is attached, so it may be called twice.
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

// A result of 0 can mean that nothing was reported or that a report came with kind 0. The look-up
// uses find, so asking about a session does not create an entry for it.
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
  return Serve({Nonzero(session, kBadArgument1), Given(buffer, kBadArgument2), Given(length, kBadArgument3)},
               [&](BackEnd &b) { return b.SerialWrite(session, buffer, length, timeoutMs); });
}

Status imgSessionSerialRead(std::uint32_t session, char *buffer, std::uint32_t *length,
                            std::uint32_t timeoutMs) {
  return Serve({Nonzero(session, kBadArgument1), Given(buffer, kBadArgument2), Given(length, kBadArgument3)},
               [&](BackEnd &b) { return b.SerialRead(session, buffer, length, timeoutMs); });
}

Status imgSessionSerialFlush(std::uint32_t session) {
  return Serve({Nonzero(session, kBadArgument1)}, [&](BackEnd &b) { return b.SerialFlush(session); });
}

// Needs an attached back end like the other served calls, but does not consult it: the report is
// stored here for LastSerialErrorText and LastSerialErrorKind. The kind is stored unchecked.
Status imgSerialErrorInfo(std::uint32_t session, std::uint32_t kind, const char *text) {
  return Serve({Nonzero(session, kBadArgument1), Given(text, kBadArgument3)}, [&](BackEnd &) {
    ErrorInfo info;
    info.kind = kind;
    // strnlen stops at the limit, so a text of 300 characters keeps its first 255, and a text that
    // long needs no terminating zero within them.
    info.text.assign(text, strnlen(text, kErrorTextMax));
    kxplat::PlainLock lock(gLock);
    gErrors[session] = info;
    return kSuccess;
  });
}

Status imgGetAttribute(std::uint32_t id, std::uint32_t attribute, void *value) {
  return Serve({Nonzero(id, kBadArgument1), Given(value, kBadArgument3)},
               [&](BackEnd &b) { return b.GetAttribute(id, attribute, value); });
}

Status imgGetBoardData(std::uint32_t board, void *record) {
  return Serve({Given(record, kBadArgument2)}, [&](BackEnd &b) {
    // The caller's first word is read before anything is written, and a size other than 1148
    // counts as a bad record argument. memcpy allows a record that is not aligned.
    std::uint32_t size = 0;
    std::memcpy(&size, record, sizeof size);
    if (size != kBoardInfoSize) return kBadArgument2;
    // The back end fills a zeroed local copy, so bytes it leaves alone reach the caller as 0, and
    // a failure leaves the caller's record untouched.
    unsigned char filled[kBoardInfoSize] = {};
    const Status status = b.BoardData(board, filled);
    if (status != kSuccess) return status;
    // Put in after the back end has run, so the first word is 1148 whatever it wrote there, and
    // the record can be passed in again.
    std::memcpy(filled, &kBoardInfoSize, sizeof kBoardInfoSize);
    std::memcpy(record, filled, sizeof filled);
    return kSuccess;
  });
}

Status imgGetNumBoards(std::uint32_t *count) {
  return Serve({Given(count, kBadArgument1)}, [&](BackEnd &b) { return b.BoardCount(count); });
}

Status imgGetSerialNumber(std::uint32_t index, std::uint32_t *serial) {
  return Serve({Given(serial, kBadArgument2)}, [&](BackEnd &b) { return b.BoardSerial(index, serial); });
}

Status imgGetBoardPCIID(std::uint32_t board, std::uint32_t *pciId) {
  return Serve({Given(pciId, kBadArgument2)}, [&](BackEnd &b) { return b.BoardPciId(board, pciId); });
}

Status imgGetBoardRevision(std::uint32_t board, std::uint32_t *revision) {
  return Serve({Given(revision, kBadArgument2)}, [&](BackEnd &b) { return b.BoardRevision(board, revision); });
}

Status imgGetBoardID(std::uint32_t board, std::uint32_t *model) {
  return Serve({Given(model, kBadArgument2)}, [&](BackEnd &b) { return b.BoardModel(board, model); });
}

Status imgGetIRQLevel(std::uint32_t board, std::uint32_t *level) {
  return Serve({Given(level, kBadArgument2)}, [&](BackEnd &b) { return b.BoardIrqLevel(board, level); });
}

Status imgGetBAR0(std::uint32_t board, std::uint32_t *address) {
  return Serve({Given(address, kBadArgument2)}, [&](BackEnd &b) { return b.BoardBar0(board, address); });
}

Status ProgramFPGAs(const void *image, std::uint32_t length, std::uint32_t target) {
  // Target 5, for example, gives kBadArgument3, but with a length of 0 as well the answer is
  // kBadArgument2, the earlier argument.
  const bool targetCarried = target == 4 || target == 6;
  return Serve({Given(image, kBadArgument1), Nonzero(length, kBadArgument2), {targetCarried, kBadArgument3}},
               [&](BackEnd &b) { return b.ProgramFpgas(image, length, target); });
}

Status imgRead(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
               std::uint32_t *value) {
  // A width of 3 gives kBadArgument4. Space and offset are not checked here; judging them falls to
  // the back end.
  return Serve({{ValidWidth(width), kBadArgument4}, Given(value, kBadArgument5)},
               [&](BackEnd &b) { return b.ReadRegister(board, space, offset, width, value); });
}

Status imgWrite(std::uint32_t board, std::uint32_t space, std::uint32_t offset, std::uint32_t width,
                std::uint32_t *value) {
  // The value is dereferenced inside the call, after the null check has passed. It is handed over
  // as a full 32-bit word even when the width is 1 or 2.
  return Serve({{ValidWidth(width), kBadArgument4}, Given(value, kBadArgument5)},
               [&](BackEnd &b) { return b.WriteRegister(board, space, offset, width, *value); });
}

Status imgInterfaceOpen(const char *name, std::uint32_t *interfaceId) {
  return Serve({Given(name, kBadArgument1), Given(interfaceId, kBadArgument2)},
               [&](BackEnd &b) { return b.InterfaceOpen(name, interfaceId); });
}

Status imgSessionOpen(std::uint32_t interfaceId, std::uint32_t *session) {
  return Serve({Given(session, kBadArgument2)}, [&](BackEnd &b) { return b.SessionOpen(interfaceId, session); });
}

Status imgClose(std::uint32_t id, std::uint32_t freeResources) {
  // An id of 0 is passed on to the back end here, unlike in imgGetAttribute, which refuses it.
  return Serve({}, [&](BackEnd &b) { return b.Close(id, freeResources); });
}

Status imgSetAttribute(std::uint32_t id, std::uint32_t attribute, std::uint32_t value) {
  return Serve({}, [&](BackEnd &b) { return b.SetAttribute(id, attribute, value); });
}

Status imgSnap(std::uint32_t session, void **buffer) {
  // The check covers the caller's pointer variable, not what it holds: *buffer may be null and is
  // passed on as it is.
  return Serve({Given(buffer, kBadArgument2)}, [&](BackEnd &b) { return b.Snap(session, buffer); });
}

Status imgCreateBufList(std::uint32_t count, std::uint32_t *list) {
  return Serve({Given(list, kBadArgument2)}, [&](BackEnd &b) { return b.CreateBufList(count, list); });
}

Status imgCreateBuffer(std::uint32_t session, std::uint32_t where, std::uint32_t size, void **buffer) {
  return Serve({Given(buffer, kBadArgument4)},
               [&](BackEnd &b) { return b.CreateBuffer(session, where, size, buffer); });
}

Status imgSetBufferElement(std::uint32_t list, std::uint32_t element, std::uint32_t item, std::uint32_t value) {
  return Serve({}, [&](BackEnd &b) { return b.SetBufferElement(list, element, item, value); });
}

Status imgMemLock(std::uint32_t list) {
  return Serve({}, [&](BackEnd &b) { return b.MemLock(list); });
}

Status imgMemUnlock(std::uint32_t list) {
  return Serve({}, [&](BackEnd &b) { return b.MemUnlock(list); });
}

Status imgSessionConfigure(std::uint32_t session, std::uint32_t list) {
  return Serve({}, [&](BackEnd &b) { return b.SessionConfigure(session, list); });
}

Status imgSessionAcquire(std::uint32_t session, std::uint32_t async, void *callback) {
  // No argument is checked, so a null callback reaches the back end.
  return Serve({}, [&](BackEnd &b) { return b.SessionAcquire(session, async, callback); });
}

Status imgDisposeBuffer(void *buffer) {
  return Serve({Given(buffer, kBadArgument1)}, [&](BackEnd &b) { return b.DisposeBuffer(buffer); });
}

Status imgDisposeBufList(std::uint32_t list, std::uint32_t freeResources) {
  return Serve({}, [&](BackEnd &b) { return b.DisposeBufList(list, freeResources); });
}

Status imgSessionStopAcquisition(std::uint32_t session) {
  return Serve({}, [&](BackEnd &b) { return b.SessionStopAcquisition(session); });
}

Status imgSessionAbort(std::uint32_t session, std::uint32_t *bufferIndex) {
  return Serve({Given(bufferIndex, kBadArgument2)}, [&](BackEnd &b) { return b.SessionAbort(session, bufferIndex); });
}

Status imgSessionCopyBuffer(std::uint32_t session, std::uint32_t index, void *buffer, std::uint32_t waitForNext) {
  // Only the destination is checked; the index and waitForNext go to the back end as given.
  return Serve({Given(buffer, kBadArgument3)},
               [&](BackEnd &b) { return b.SessionCopyBuffer(session, index, buffer, waitForNext); });
}

Status imgInterfaceReset(std::uint32_t interfaceId) {
  return Serve({}, [&](BackEnd &b) { return b.InterfaceReset(interfaceId); });
}

Status imgSessionUpdateCameraData(std::uint32_t session, void *camera) {
  return Serve({Given(camera, kBadArgument2)},
               [&](BackEnd &b) { return b.SessionUpdateCameraData(session, camera); });
}

Status imgSessionSaveBufferEx(std::uint32_t session, void *buffer, const char *path) {
  return Serve({Given(buffer, kBadArgument2), Given(path, kBadArgument3)},
               [&](BackEnd &b) { return b.SessionSaveBuffer(session, buffer, path); });
}

// The texts need no back end: they are the library's own.
Status imgShowError(Status status, char *text) {
  if (!text) return kBadArgument2;
  // The result tells whether the text was delivered, not what the status meant, so describing an
  // error still returns kSuccess. StatusText is told 512 bytes, so a smaller buffer could be
  // overrun.
  StatusText(status, text, kErrorTextSize);
  return kSuccess;
}

Status imgShowErrorEx(std::uint32_t, Status status, char *text) {
  // The text is the third argument here, hence a different refusal from imgShowError. The first
  // argument is ignored, so the same status gives the same text for any interface or session.
  if (!text) return kBadArgument3;
  StatusText(status, text, kErrorTextSize);
  return kSuccess;
}

}  // extern "C"
