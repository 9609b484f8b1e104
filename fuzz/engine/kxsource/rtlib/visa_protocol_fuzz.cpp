// The VISA routines against a library whose every answer comes from the
// input: statuses, counts, event contexts, their attributes, find counts
// and texts. The routines must never write past a caller's handle, hand
// back a string longer than its handle or a count beyond what was asked,
// or leave a transfer pending after an abort.
#include <cstdint>
#include <cstring>

#include "enginefuzz.h"
#include "kxvisa.h"
#include "mgmemory.h"
#include "visalib.h"

namespace {

// Input and read position are shared by all the fakes, so the order in which the routines call
// them decides which byte answers what. One extra draw anywhere shifts the meaning of the bytes
// after it.
const std::uint8_t *gData;
std::size_t gSize, gAt;

// Spent input reads as zeros, so the fakes can still answer when it runs out in the middle of a
// step.
std::uint8_t Byte() { return gAt < gSize ? gData[gAt++] : 0; }
uInt32 Word() {
  uInt32 w = 0;
  for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
  return w;
}
// A status: mostly the ones that steer the routines, sometimes any word.
int32 Status() {
  static const uInt32 kStatuses[] = {0,          0x3FFF0006, 0xBFFF0015, 0xBFFF003B, 0xBFFF0026,
                                     0xBFFF0011, 0xBFFF000E, 0x3FFF0003, 0xBFFF0030};
  // Below 0xF0 the byte picks from the table: 0x0B is 11, 11 % 9 is 2, giving 0xBFFF0015. From
  // 0xF0 up, the next four bytes are the status.
  const std::uint8_t b = Byte();
  return b < 0xF0 ? int32(kStatuses[b % 9]) : int32(Word());
}
// The first byte only picks the form and is not part of the value: 00 10 gives 16, while 80 00 01
// 00 00 gives 65536.
uInt32 Count() { return Byte() & 0x80 ? Word() : Byte(); }

#define STD __attribute__((stdcall))
int32 STD GetAttribute(uInt32, uInt32, void *value) {
  const int32 s = Status();
  uInt8 bytes[4];
  const uInt32 w = Count();
  std::memcpy(bytes, &w, 4);
  std::memcpy(value, bytes, 4);  // at most four bytes, as the standard says for these
  return s;
}
int32 STD WaitOnEvent(uInt32, uInt32, uInt32, uInt32 *type, uInt32 *context) {
  if (type) *type = Word();
  if (context) *context = Byte() & 1 ? Word() : 0;
  return Status();
}
// The fill is clamped to the buffer but the reported count is not: asked for 16 with n at 200, it
// writes 16 bytes and reports 200. The read step relies on this to test the caller's own limit.
int32 STD Transfer(uInt32, uInt8 *buf, uInt32 count, uInt32 *ret) {
  const uInt32 n = Count();
  if (buf && count) std::memset(buf, 'r', n < count ? n : count);
  if (ret) *ret = n;
  return Status();
}
int32 STD TransferOut(uInt32, const uInt8 *, uInt32, uInt32 *ret) {
  if (ret) *ret = Count();
  return Status();
}
int32 STD Async(uInt32, uInt8 *, uInt32, uInt32 *job) {
  if (job) *job = Byte();
  return Status();
}
int32 STD AsyncOut(uInt32, const uInt8 *, uInt32, uInt32 *job) {
  if (job) *job = Byte();
  return Status();
}
int32 STD Enable(uInt32, uInt32, uInt16, uInt32) { return Status(); }
int32 STD Event(uInt32, uInt32, uInt16) { return Status(); }
int32 STD Close(uInt32) { return Status(); }
int32 STD Terminate(uInt32, uInt16, uInt32) { return Status(); }
int32 STD FindRsrc(uInt32, const char *, uInt32 *list, uInt32 *count, char *desc) {
  if (list) *list = Byte();
  if (count) *count = Byte() & 0x0F;
  // Fills 1 to 255 characters and ends the text at the last byte, so desc must have room for 256.
  if (desc) std::memset(desc, 'n', 1 + Byte() % 255), desc[255] = 0;
  return Status();
}
int32 STD FindNext(uInt32, char *desc) {
  if (desc) std::memset(desc, 'm', 256);  // no terminator: the routine ends the text
  return Status();
}
int32 STD StatusDesc(uInt32, int32, char *desc) {
  std::memset(desc, 'd', 256);
  return Status();
}
int32 STD Lock(uInt32, uInt32, uInt32, const char *, char *access) {
  if (access) std::memset(access, 'k', 256);
  return Status();
}

// A null handle passes. Otherwise the four-byte count and the text must fit the handle: a count of
// 10 needs at least 14 bytes.
void CheckString(LStrHandle h) {
  if (!h) return;
  if ((*h)->cnt < 0 || 4 + (*h)->cnt > DSGetHandleSize(reinterpret_cast<UHandle>(h))) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  StartEngineForFuzzing();
  if (size < 2 || size > 4096) return 0;
  // These globals outlive a run, so the position must go back to 0 here.
  gData = data, gSize = size, gAt = 0;
  VisaMgrInit();
  visa::Fn fn{};
  fn.viGetAttribute = GetAttribute;
  fn.viWaitOnEvent = WaitOnEvent;
  fn.viRead = Transfer;
  fn.viWrite = TransferOut;
  // With the bit clear the two asynchronous entries stay unset, so the routines also meet a table
  // without them.
  if (Byte() & 1) {
    fn.viReadAsync = Async;
    fn.viWriteAsync = AsyncOut;
  }
  fn.viEnableEvent = Enable;
  fn.viDisableEvent = Event;
  fn.viDiscardEvents = Event;
  fn.viClose = Close;
  fn.viTerminate = Terminate;
  fn.viFindRsrc = FindRsrc;
  fn.viFindNext = FindNext;
  fn.viStatusDesc = StatusDesc;
  fn.viLock = Lock;
  visa::UseFunctionsForTest(fn);
  int32 ref = 0;
  // The literal is split because a hex escape takes all the hex digits that follow, and D and E
  // would join the 03.
  VNewSesn(reinterpret_cast<ConstPStr>("\x03" "DEV"), nullptr, 5, &ref);
  LStrHandle text = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  UHandle names = nullptr;
  // Kept across passes, so a transfer left pending by one step meets whatever phase a later step
  // draws.
  VisaAsyncState st{};
  while (gAt < gSize) {
    const std::uint8_t op = Byte();
    const uInt32 count = Byte();
    uInt32 got = 0;
    switch (op % 8) {
      case 0:
      case 1:
        st.phase = Byte() % 5;
        VisaRead(ref, text, count, &got, &st);
        if (got > count) __builtin_trap();
        if (st.phase == kVisaPhaseAbort && st.pending) __builtin_trap();
        break;
      case 2:
        st.phase = Byte() % 5;
        VisaWrite(ref, text, &got, &st);
        break;
      case 3: {
        uInt8 value[8] = {};
        VisaGetAttribute(ref, Word(), value, 3);  // 32-bit values only: the fake writes four bytes
        VisaGetAttribute(ref, Word(), &text, kVisaKindString);
        break;
      }
      case 4: {
        uInt32 type = 0;
        int32 context = 0;
        VisaWaitOnEvent(ref, Byte() & 1 ? kViEventAll : kViEventSrq, 0, nullptr, &type, &context);
        // Tested before the disposal below, while a nonzero context should still name a session.
        if (context && !VIsASesn(uInt32(context))) __builtin_trap();
        if (context) VDisposeSesn(context);
        VisaDisableEvent(ref, kViEventAll);
        break;
      }
      case 5: {
        uInt32 n = 0;
        VisaFindRsrc(text, &names, &n);
        // The array starts with its count, and FindRsrc masks its answer to 15 at most.
        if (names && *reinterpret_cast<int32 *>(*names) > 15) __builtin_trap();
        break;
      }
      case 6: {
        ErrorIOClust e{};
        e.code = int32(Word());
        VisaStatusDesc(ref, &e, text);
        break;
      }
      default:
        // The same handle is both the requested key and the result, so the routine meets aliased
        // arguments.
        VisaLock(ref, 2, 0, text, &text);
        break;
    }
    CheckString(text);
  }
  if (names) {
    const int32 n = *reinterpret_cast<int32 *>(*names);
    // The string handles follow the count from offset 4; they go first, since disposing of the
    // array loses them.
    for (int32 i = 0; i < n; ++i)
      if (LStrHandle s = reinterpret_cast<LStrHandle *>(*names + 4)[i]) DSDisposeHandle(reinterpret_cast<UHandle>(s));
    DSDisposeHandle(names);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  VisaMgrShutdown();
  return 0;
}
