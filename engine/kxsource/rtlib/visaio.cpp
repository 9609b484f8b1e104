// The VISA I/O operations: reads and writes with the polling protocol,
// register and memory access, mapped windows, locks and buffers.
#include <cstring>

#include "kxarrays.h"
#include "kxvisa.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgmemory.h"
#include "visalib.h"

namespace {

// How long an ended transfer may take to hand its buffer back after the
// library was told to terminate it.
constexpr uInt32 kTerminateWaitMs = 2000;
// Leaves room for the four count bytes in front of the data, so that count + 4 still fits a signed
// 32-bit size.
constexpr uInt32 kLargestRead = 0x7FFFFFF0;

// Holds the VISA mutex until the end of the scope, on early returns as well. If there is no mutex,
// it does nothing.
struct MutexHold {
  MutexHold() {
    if (visa::Mutex()) ThMutexAcquire(visa::Mutex());
  }
  ~MutexHold() {
    if (visa::Mutex()) ThMutexRelease(visa::Mutex());
  }
  MutexHold(const MutexHold &) = delete;
  MutexHold &operator=(const MutexHold &) = delete;
};

// Cuts a read's string to what arrived. A count beyond what was asked for
// cannot be true: the string is left empty and the count becomes 0.
MgErr ShrinkRead(LStrHandle buffer, uInt32 count, uInt32 &got) {
  if (!buffer) return mgNoErr;
  if (got > count) {
    got = 0;
    (*buffer)->cnt = 0;
    return mgNoErr;
  }
  // The size includes the four bytes of the count. If the resize fails, the count is still the 0
  // that ReadWrite stored before the transfer.
  if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(buffer), int32(got) + 4)) return err;
  (*buffer)->cnt = int32(got);
  return mgNoErr;
}

// Reads an event context's count, status and job id and closes it.
void ReadContext(uInt32 context, uInt32 *count, int32 *status, uInt32 *job) {
  const visa::Fn &f = visa::F();
  uInt32 v = 0;
  // An attribute that cannot be read gives a count or job of 0, while the status keeps the value
  // the caller put there.
  if (count) *count = f.viGetAttribute(context, kViAttrRetCount, &v) == 0 ? v : 0;
  v = 0;
  if (status && f.viGetAttribute(context, kViAttrStatus, &v) == 0) *status = int32(v);
  v = 0;
  if (job) *job = f.viGetAttribute(context, kViAttrJobId, &v) == 0 ? v : 0;
  // The context is closed last because the attributes are read from it.
  if (f.viClose) f.viClose(context);
}

// Terminates the job in progress and waits for its completion, so that the
// library no longer writes into the caller's buffer; answers the count of
// what arrived (0 when the completion never came).
uInt32 TerminateJob(VisaSesnRec *rec, int32 *status) {
  const visa::Fn &f = visa::F();
  uInt32 arrived = 0;
  // With no job there is nothing to end, and the status is left alone.
  if (!rec->jobId) return 0;
  const int32 t = f.viTerminate ? f.viTerminate(rec->session, 0, rec->jobId) : 15;
  if (status) *status = t;
  if (f.viWaitOnEvent) {
    // Waits in steps of 10 ms, at most 200 of them. Completions of other jobs are closed and
    // passed over.
    for (uInt32 waited = 0; waited < kTerminateWaitMs; waited += 10) {
      uInt32 type = 0, context = 0, job = 0, count = 0;
      const int32 s = f.viWaitOnEvent(rec->session, kViEventIoCompletion, 10, &type, &context);
      if (s >= 0 && context) {
        ReadContext(context, &count, nullptr, &job);
        if (job == rec->jobId) {
          arrived = count;
          break;
        }
        continue;
      }
      // A timeout only means that this step brought nothing; any other failure ends the waiting.
      if (uInt32(s) != kViErrorTmo) break;
    }
  }
  // Cleared whether or not the completion came, so a later abort does not terminate the same job
  // twice.
  rec->jobId = 0;
  return arrived;
}

// Runs one step of a transfer, chosen by state->phase. Start and Async launch it, and in
// synchronous mode also finish it; Poll is then called while state->pending is set, and Abort ends
// it early. The state must be kept between calls, and the string handle must not be resized or
// freed while a transfer is pending, since the library works on its bytes directly. Library
// results go into state->status, while the return value is mainly for failures around the call.
MgErr ReadWrite(bool read, int32 refnum, LStrHandle buffer, uInt32 count, uInt32 *returnCount,
                VisaAsyncState *state) {
  // Set first, so that every early return reports 0 bytes.
  if (returnCount) *returnCount = 0;
  KX_VISA_RESOLVE(refnum, rec);
  if (!state) return mgArgErr;
  state->status = 0;
  const visa::Fn &f = visa::F();
  const bool async = !visa::SyncVisa();
  uInt32 got = 0;
  switch (state->phase) {
    case kVisaPhaseStart:
    case kVisaPhaseAsync: {
      state->pending = 0;
      state->deadline = 0;
      state->deadlineSet = 0;
      rec->jobId = 0;
      if (!buffer) return mgArgErr;
      if (read && count > kLargestRead) return mFullErr;
      MgErr timeoutErr = mgNoErr;
      if (async) {
        // Checked before anything starts, because a transfer whose completion cannot be waited for
        // could never be finished by polling.
        if (!f.viGetAttribute || !f.viEnableEvent || !f.viWaitOnEvent) return 15;
        // Completions left by an earlier transfer would be taken for this
        // one's: they are dropped first.
        if (f.viDiscardEvents) f.viDiscardEvents(rec->session, kViEventIoCompletion, 1);
        uInt32 tmo = 0;
        timeoutErr = MgErr(f.viGetAttribute(rec->session, kViAttrTmoValue, &tmo));
        if (timeoutErr) {
          // With the timeout unknown the deadline is the present moment, so polling gives up
          // almost at once instead of waiting without limit.
          state->deadline = MilliSecs();
          state->deadlineSet = 1;
        } else if (tmo != kViTmoInfinite) {
          // With a timeout of 2000 and a clock at 5000 the deadline is 7000, and the first poll
          // after it ends the transfer. An infinite timeout sets no deadline.
          state->deadline = MilliSecs() + tmo;
          state->deadlineSet = 1;
        }
        // Must come before the transfer starts, so that its completion is queued for the polls.
        state->status = f.viEnableEvent(rec->session, kViEventIoCompletion, 1, 0);
        if (uInt32(state->status) == 0x3FFF0003) state->status = 0;  // already enabled
      }
      if (state->status >= 0) {
        if (read) {
          // The string is made large enough for the whole request first, as the library writes up
          // to count bytes into it.
          if (MgErr err = DSSetHandleSize(reinterpret_cast<UHandle>(buffer), int32(count) + 4)) return err;
          (*buffer)->cnt = 0;  // nothing has arrived yet
          // Taken after the resize, which may have moved the block.
          uInt8 *bytes = (*buffer)->str;
          if (async) {
            KX_VISA_NEED(viReadAsync);
            state->status = f.viReadAsync(rec->session, bytes, count, &rec->jobId);
          } else {
            KX_VISA_NEED(viRead);
            state->status = f.viRead(rec->session, bytes, count, &got);
          }
        } else {
          // A negative string count is treated as an empty string.
          const uInt32 length = uInt32((*buffer)->cnt < 0 ? 0 : (*buffer)->cnt);
          if (async) {
            KX_VISA_NEED(viWriteAsync);
            state->status = f.viWriteAsync(rec->session, (*buffer)->str, length, &rec->jobId);
          } else {
            KX_VISA_NEED(viWrite);
            state->status = f.viWrite(rec->session, (*buffer)->str, length, &got);
          }
        }
      }
      if (async && (state->status >= 0 || uInt32(state->status) == kViErrorAsyncPending)) {
        // Even a transfer that the library finished at once is left pending here; the next poll
        // collects its completion.
        state->pending = 1;
        return read ? mgNoErr : timeoutErr;
      }
      state->pending = 0;
      // Reached by synchronous transfers and by asynchronous ones that failed to start. A read
      // that ended with an error still keeps the bytes the library counted.
      const MgErr err = read ? ShrinkRead(buffer, count, got) : mgNoErr;
      if (returnCount) *returnCount = got;
      return err;
    }
    case kVisaPhasePoll: {
      // Polling after the end is harmless and leaves the string as it is.
      if (!state->pending) return mgNoErr;
      KX_VISA_NEED(viWaitOnEvent);
      uInt32 type = 0, context = 0;
      // A wait of 0 makes the poll return at once, so the caller's thread is never held up here.
      state->status = f.viWaitOnEvent(rec->session, kViEventIoCompletion, 0, &type, &context);
      MgErr err = mgNoErr;
      if (state->status >= 0 && context) {
        uInt32 job = 0;
        int32 status = 0;
        ReadContext(context, &got, &status, &job);
        if (job == rec->jobId) {
          state->pending = 0;
          // The result of the transfer is in the event; the earlier status only said that an event
          // was found.
          state->status = status;
          rec->jobId = 0;
          // Comes before the count is handed out, because ShrinkRead sets an impossible count to
          // 0.
          if (read) err = ShrinkRead(buffer, count, got);
          if (returnCount) *returnCount = got;
        } else {
          state->status = 0;  // another transfer's completion: still waiting
        }
      } else if (uInt32(state->status) == kViErrorTmo) {
        // No event yet is not an error of the transfer, so the caller sees 0 and polls again.
        state->status = 0;
      }
      // Tested after the event check, so a transfer that completed in time is not reported as
      // timed out, even if the poll itself came late.
      if (state->pending && state->deadlineSet && MillisecCmp(MilliSecs(), state->deadline) > 0) {
        state->pending = 0;
        // The job must have ended before the string is cut, since the library could otherwise
        // still write into the block being resized. Bytes that arrived before the deadline are
        // kept.
        got = TerminateJob(rec, nullptr);
        state->status = int32(kViErrorTmo);
        DBPrintf(reinterpret_cast<ConstCStr>("VISA: Async timeout forced"));
        if (read) err = ShrinkRead(buffer, count, got);
        if (returnCount) *returnCount = got;
      }
      return err;
    }
    case kVisaPhaseAbort: {
      state->pending = 0;
      // An abort without a running job changes nothing but the pending mark and the status.
      if (rec->jobId) {
        got = TerminateJob(rec, &state->status);
        if (read) ShrinkRead(buffer, count, got);
      }
      DBPrintf(reinterpret_cast<ConstCStr>("VISA: got abort in Read/Write"));
      return mgNoErr;
    }
    default:
      return mgNoErr;
  }
}

// Element codes of the block moves: unsigned 8, 16 and 32 bits.
enum : int32 { kU8 = 5, kU16 = 6, kU32 = 7 };

// Reads a block straight into a one-dimensional array: four bytes of element count, then the
// elements. The array is sized first and its data address taken afterwards, as resizing may move
// it.
template <typename T>
MgErr MoveIn(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array, int32 code,
             visa::ViStatus(KX_VISA_STD *fn)(uInt32, uInt16, uInt32, uInt32, T *)) {
  KX_VISA_RESOLVE(refnum, rec);
  if (!fn) return 15;
  if (!array) return mgArgErr;
  // Even with 4-byte elements the data is then at most 0x3FFFFFFC bytes, which fits a signed
  // 32-bit size.
  if (count > 0x0FFFFFFF) return mFullErr;
  if (MgErr err = NumericArrayResize(code, 1, array, int32(count))) return err;
  *reinterpret_cast<int32 *>(**array) = int32(count);
  const MgErr status = MgErr(fn(rec->session, space, offset, count, reinterpret_cast<T *>(**array + 4)));
  // Any status other than 0 empties the array, so a partly filled block is never passed on.
  if (status != 0) {
    NumericArrayResize(code, 1, array, 0);
    *reinterpret_cast<int32 *>(**array) = 0;
  }
  return status;
}

// Writes the array's elements, taking the number from its count word. A null or empty handle and a
// negative count all become a transfer of 0 elements, and the library is still called.
template <typename T>
MgErr MoveOut(int32 refnum, uInt16 space, uInt32 offset, UHandle *array,
              visa::ViStatus(KX_VISA_STD *fn)(uInt32, uInt16, uInt32, uInt32, const T *)) {
  KX_VISA_RESOLVE(refnum, rec);
  if (!fn) return 15;
  const int32 n = array && *array ? *reinterpret_cast<int32 *>(**array) : 0;
  const T *values = array && *array ? reinterpret_cast<const T *>(**array + 4) : nullptr;
  return MgErr(fn(rec->session, space, offset, uInt32(n < 0 ? 0 : n), values));
}

// Peeks and pokes stay inside the mapped window.
template <typename T>
MgErr Peek(int32 refnum, uInt32 offset, T *value, void(KX_VISA_STD *fn)(uInt32, void *, T *)) {
  KX_VISA_RESOLVE(refnum, rec);
  // Held over both the check and the access, so that VisaMapAddress or VisaUnmapAddress cannot
  // change the window in between.
  MutexHold hold;
  // The viPeek functions return no status, so the range has to be checked here. Comparing the
  // offset first keeps the subtraction from wrapping: in a window of 16 bytes a 32-bit read fits
  // at offset 12, but at 13 only 3 bytes remain.
  if (!rec->mappedAddress || offset > rec->mappedSize || sizeof(T) > rec->mappedSize - offset)
    return MgErr(kViErrorInvOffset);
  void *at = static_cast<uInt8 *>(rec->mappedAddress) + offset;
  T v{};
  // A window marked direct is read through its own address; otherwise the library makes the
  // access.
  if (rec->flags & kVisaDirectWindow)
    std::memcpy(&v, at, sizeof(T));
  else if (fn)
    fn(rec->session, at, &v);
  if (value) *value = v;
  return mgNoErr;
}

template <typename T>
MgErr Poke(int32 refnum, uInt32 offset, T value, void(KX_VISA_STD *fn)(uInt32, void *, T)) {
  KX_VISA_RESOLVE(refnum, rec);
  MutexHold hold;
  // The same range rule as in Peek: the whole value has to lie inside the window, not just its
  // first byte.
  if (!rec->mappedAddress || offset > rec->mappedSize || sizeof(T) > rec->mappedSize - offset)
    return MgErr(kViErrorInvOffset);
  void *at = static_cast<uInt8 *>(rec->mappedAddress) + offset;
  if (rec->flags & kVisaDirectWindow)
    std::memcpy(at, &value, sizeof(T));
  else if (fn)
    fn(rec->session, at, value);
  return mgNoErr;
}

}  // namespace

extern "C" {

MgErr VisaRead(int32 refnum, LStrHandle buffer, uInt32 count, uInt32 *returnCount, VisaAsyncState *state) {
  return ReadWrite(true, refnum, buffer, count, returnCount, state);
}

MgErr VisaWrite(int32 refnum, LStrHandle buffer, uInt32 *returnCount, VisaAsyncState *state) {
  // The count of 0 is not used for writing; the length comes from the string.
  return ReadWrite(false, refnum, buffer, 0, returnCount, state);
}

MgErr VisaAssertTrigger(int32 refnum, uInt16 protocol) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viAssertTrigger);
  return MgErr(visa::F().viAssertTrigger(rec->session, protocol));
}

MgErr VisaReadSTB(int32 refnum, uInt16 *statusByte) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viReadSTB);
  // Starts at 0 because the output is stored even when the call fails.
  uInt16 v = 0;
  const MgErr err = MgErr(visa::F().viReadSTB(rec->session, &v));
  if (statusByte) *statusByte = v;
  return err;
}

MgErr VisaClear(int32 refnum) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viClear);
  return MgErr(visa::F().viClear(rec->session));
}

// Defines a single register read for one width. The value goes through a local that starts at 0,
// so the caller gets 0 if the library stores nothing.
#define KX_VISA_IN(name, fn, T)                                            \
  MgErr name(int32 refnum, uInt16 space, uInt32 offset, T *value) {       \
    KX_VISA_RESOLVE(refnum, rec);                                          \
    KX_VISA_NEED(fn);                                                      \
    T v = 0;                                                               \
    const MgErr err = MgErr(visa::F().fn(rec->session, space, offset, &v)); \
    if (value) *value = v;                                                 \
    return err;                                                            \
  }
KX_VISA_IN(VisaIn8, viIn8, uInt8)
KX_VISA_IN(VisaIn16, viIn16, uInt16)
KX_VISA_IN(VisaIn32, viIn32, uInt32)
#undef KX_VISA_IN

#define KX_VISA_OUT(name, fn, T)                                        \
  MgErr name(int32 refnum, uInt16 space, uInt32 offset, T value) {     \
    KX_VISA_RESOLVE(refnum, rec);                                       \
    KX_VISA_NEED(fn);                                                   \
    return MgErr(visa::F().fn(rec->session, space, offset, value));     \
  }
KX_VISA_OUT(VisaOut8, viOut8, uInt8)
KX_VISA_OUT(VisaOut16, viOut16, uInt16)
KX_VISA_OUT(VisaOut32, viOut32, uInt32)
#undef KX_VISA_OUT

MgErr VisaMIn8(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array) {
  // The library has to be loaded before visa::F() is read for the argument below, as MoveIn
  // receives the function pointer by value. The other block moves, the peeks and the pokes follow
  // the same order.
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveIn(refnum, space, offset, count, array, kU8, visa::F().viMoveIn8);
}
MgErr VisaMIn16(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array) {
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveIn(refnum, space, offset, count, array, kU16, visa::F().viMoveIn16);
}
MgErr VisaMIn32(int32 refnum, uInt16 space, uInt32 offset, uInt32 count, UHandle *array) {
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveIn(refnum, space, offset, count, array, kU32, visa::F().viMoveIn32);
}
MgErr VisaMOut8(int32 refnum, uInt16 space, uInt32 offset, UHandle *array) {
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveOut(refnum, space, offset, array, visa::F().viMoveOut8);
}
MgErr VisaMOut16(int32 refnum, uInt16 space, uInt32 offset, UHandle *array) {
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveOut(refnum, space, offset, array, visa::F().viMoveOut16);
}
MgErr VisaMOut32(int32 refnum, uInt16 space, uInt32 offset, UHandle *array) {
  if (MgErr err = VLoadVisaLib()) return err;
  return MoveOut(refnum, space, offset, array, visa::F().viMoveOut32);
}

MgErr VisaMapAddress(int32 refnum, uInt16 space, uInt32 base, uInt32 size, uInt16 accessMode, void *suggested) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viMapAddress);
  MutexHold hold;
  // The old window is forgotten before the new one is asked for. If mapping fails, no window is
  // left, and peeks and pokes answer kViErrorInvOffset.
  rec->flags &= ~uInt32(kVisaDirectWindow);
  rec->mappedAddress = nullptr;
  rec->mappedSize = 0;
  void *address = nullptr;
  const MgErr status = MgErr(visa::F().viMapAddress(rec->session, space, base, size, accessMode, suggested, &address));
  if (status == 0) {
    rec->mappedAddress = address;
    // A null address gets size 0, in keeping with the rule that a size belongs to a usable
    // address.
    rec->mappedSize = address ? size : 0;
    uInt16 access = 0;
    // Peeks and pokes bypass the library only if it reports this access value; if the attribute
    // cannot be read, they go through its functions.
    if (visa::F().viGetAttribute && visa::F().viGetAttribute(rec->session, kViAttrWinAccess, &access) == 0 &&
        access == 3)
      rec->flags |= kVisaDirectWindow;
  }
  return status;
}

MgErr VisaUnmapAddress(int32 refnum) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viUnmapAddress);
  MutexHold hold;
  const MgErr status = MgErr(visa::F().viUnmapAddress(rec->session));
  // The window is dropped whatever the library answered, so its address is not used again after an
  // unmap.
  rec->flags &= ~uInt32(kVisaDirectWindow);
  rec->mappedAddress = nullptr;
  rec->mappedSize = 0;
  return status;
}

MgErr VisaPeek8(int32 refnum, uInt32 offset, uInt8 *value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Peek(refnum, offset, value, visa::F().viPeek8);
}
MgErr VisaPeek16(int32 refnum, uInt32 offset, uInt16 *value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Peek(refnum, offset, value, visa::F().viPeek16);
}
MgErr VisaPeek32(int32 refnum, uInt32 offset, uInt32 *value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Peek(refnum, offset, value, visa::F().viPeek32);
}
MgErr VisaPoke8(int32 refnum, uInt32 offset, uInt8 value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Poke(refnum, offset, value, visa::F().viPoke8);
}
MgErr VisaPoke16(int32 refnum, uInt32 offset, uInt16 value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Poke(refnum, offset, value, visa::F().viPoke16);
}
MgErr VisaPoke32(int32 refnum, uInt32 offset, uInt32 value) {
  if (MgErr err = VLoadVisaLib()) return err;
  return Poke(refnum, offset, value, visa::F().viPoke32);
}

MgErr VisaLock(int32 refnum, uInt32 lockType, uInt32 timeout, LStrHandle requestedKey, LStrHandle *accessKey) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viLock);
  // Only lock type 2 uses keys; for other types the library gets null pointers in their place. A
  // type 2 lock without a requested key passes an empty text.
  char requested[256] = {}, access[256] = {};
  if (lockType == 2 && requestedKey) {
    // A key the library's 256-byte buffers cannot hold is refused.
    if ((*requestedKey)->cnt > 255) return MgErr(kViErrorInvLockKey);
    visa::ToCString((*requestedKey)->str, (*requestedKey)->cnt, requested);
  }
  const MgErr status = MgErr(visa::F().viLock(rec->session, lockType, timeout, lockType == 2 ? requested : nullptr,
                                              lockType == 2 ? access : nullptr));
  if (status == 0 && lockType == 2 && accessKey) {
    // Makes sure the text ends inside the buffer before its length is taken.
    access[255] = 0;
    const int32 n = int32(std::strlen(access));
    if (MgErr err = LStrResize(accessKey, n)) return err;
    // The closing zero is not copied, since the string carries its length in its count.
    std::memcpy((**accessKey)->str, access, size_t(n));
  }
  return status;
}

MgErr VisaUnlock(int32 refnum) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viUnlock);
  return MgErr(visa::F().viUnlock(rec->session));
}

MgErr VisaMemAlloc(int32 refnum, uInt32 size, uInt32 *offset) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viMemAlloc);
  uInt32 v = 0;
  const MgErr err = MgErr(visa::F().viMemAlloc(rec->session, size, &v));
  if (offset) *offset = v;
  return err;
}

MgErr VisaMemFree(int32 refnum, uInt32 offset) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viMemFree);
  return MgErr(visa::F().viMemFree(rec->session, offset));
}

MgErr VisaSetBuf(int32 refnum, uInt16 mask, uInt32 size) {
  KX_VISA_RESOLVE(refnum, rec);
  // Tested before the library function is looked up, so a wrong mask gives the same error even
  // where viSetBuf is absent. 0x30 is 0x10 and 0x20 together.
  if (mask != 0x10 && mask != 0x20 && mask != 0x30) return MgErr(kViErrorInvMask);
  KX_VISA_NEED(viSetBuf);
  return MgErr(visa::F().viSetBuf(rec->session, mask, size));
}

MgErr VisaFlush(int32 refnum, uInt16 mask) {
  KX_VISA_RESOLVE(refnum, rec);
  // Accepts the masks of VisaSetBuf and two more, 0x90 and 0x60, which are 0x10 and 0x20 with one
  // further bit each.
  if (mask != 0x10 && mask != 0x20 && mask != 0x30 && mask != 0x90 && mask != 0x60) return MgErr(kViErrorInvMask);
  KX_VISA_NEED(viFlush);
  return MgErr(visa::F().viFlush(rec->session, mask));
}

MgErr VisaMove(int32 refnum, uInt16 sourceSpace, uInt32 sourceOffset, uInt16 sourceWidth, uInt16 destSpace,
               uInt32 destOffset, uInt16 destWidth, uInt32 length) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viMove);
  return MgErr(visa::F().viMove(rec->session, sourceSpace, sourceOffset, sourceWidth, destSpace, destOffset,
                                destWidth, length));
}

}  // extern "C"

// ---- IVI attributes ----

namespace {

typedef int32 (*IviGetFn)(uInt32, const char *, uInt32, int32, void *);
// The session keeps a single untyped pointer for setting; IVISetAttribute casts it to this form or
// one of the next two, depending on the kind of value.
typedef int32 (*IviSetWordFn)(uInt32, const char *, uInt32, int32, uInt32);
typedef int32 (*IviSetTwoWordsFn)(uInt32, const char *, uInt32, int32, uInt32, uInt32);
typedef int32 (*IviSetTextFn)(uInt32, const char *, uInt32, int32, const char *);
typedef int32 (*IviGetStringFn)(uInt32, const char *, uInt32, int32, int32, char *);

// A driver library is named by a plain file name: no folder, no drive, no
// way up; it is found where the platform finds libraries.
bool PlainName(const char *name) {
  const size_t n = strnlen(name, 256);
  if (n == 0 || n > 255) return false;
  if (std::strpbrk(name, "/\\:")) return false;
  return std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0;
}

// Loads the driver library and stores its functions in the session. The binding is four
// zero-terminated texts in a row, each at most 255 characters: the second names the library, the
// third the get function and the fourth the set function. The first is stepped over.
MgErr IVIBindSession(VisaSesnRec *rec, const char *binding) {
  if (!binding) return mgArgErr;
  const char *texts[4];
  const char *p = binding;
  for (const char *&t : texts) {
    const size_t n = strnlen(p, 256);
    if (n > 255) return mgArgErr;
    t = p;
    p += n + 1;
  }
  if (!PlainName(texts[1])) return mgArgErr;
  MutexHold hold;
  if (rec->iviLibrary) return mgNoErr;  // bound by another thread meanwhile
  void *lib = nullptr;
  if (MgErr err = LoadExternalLib(reinterpret_cast<ConstCStr>(texts[1]), &lib, nullptr)) return err;
  void *set = nullptr, *get = nullptr, *getString = nullptr;
  MgErr err = LoadExternalFunc(reinterpret_cast<ConstCStr>(texts[3]), &lib, &set);
  if (!err) err = LoadExternalFunc(reinterpret_cast<ConstCStr>(texts[2]), &lib, &get);
  if (!err) err = LoadExternalFunc(reinterpret_cast<ConstCStr>("Ivi_GetAttributeViString"), &lib, &getString);
  // One missing function undoes the load. The session is still unbound, so the next call tries
  // again.
  if (err) {
    UnloadExternalLib(lib);
    return err;
  }
  rec->iviSet = set;
  rec->iviGet = get;
  rec->iviGetString = getString;
  // Stored last, because the callers take a library that is set to mean that the three function
  // pointers are ready.
  rec->iviLibrary = lib;
  return mgNoErr;
}

// A null channel is passed on as a null text of length 0. Both callers supply a buffer of 256
// bytes.
void ChannelText(LStrHandle channel, char *out) {
  visa::ToCString(channel ? (*channel)->str : nullptr, channel ? (*channel)->cnt : 0, out);
}

}  // namespace

extern "C" MgErr IVIGetAttribute(int32 refnum, LStrHandle channel, const char *binding, uInt32 attribute,
                                 void *value, int32 kind) {
  VisaSesnRec *rec = visa::Record(refnum);
  if (!rec) return mgArgErr;
  // The binding is used only until the session has a library; later calls keep the first driver
  // whatever binding they bring.
  if (!rec->iviLibrary)
    if (MgErr err = IVIBindSession(rec, binding)) return err;
  char chan[256];
  ChannelText(channel, chan);
  if (kind == kVisaKindString) {
    auto getString = reinterpret_cast<IviGetStringFn>(rec->iviGetString);
    // Asks for the size with an empty buffer. A positive answer is the number of bytes needed, a
    // negative one is an error, and 0 means there is no text.
    int32 result = getString(rec->session, chan, attribute, 1, 0, nullptr);
    int32 size = 0;
    if (result > 0) {
      size = result;
      result = 0;
    }
    // Refuses more than 1,048,576 bytes before anything is allocated.
    if (size > 0x100000) return mFullErr;
    auto *h = static_cast<LStrHandle *>(value);
    if (!h) return mgArgErr;
    if (MgErr err = LStrResize(h, size)) return err;
    if (result < 0) {
      (**h)->cnt = 0;
      return result;
    }
    if (size == 0) return result;
    // Cleared first, and the length is then searched in all but the last byte: an answer of 6 for
    // "Hello" and its closing zero gives a count of 5.
    std::memset((**h)->str, 0, size_t(size));
    result = getString(rec->session, chan, attribute, 1, size, reinterpret_cast<char *>((**h)->str));
    (**h)->cnt = size > 0 ? int32(strnlen(reinterpret_cast<const char *>((**h)->str), size_t(size - 1))) : 0;
    return result;
  }
  auto get = reinterpret_cast<IviGetFn>(rec->iviGet);
  if (kind == kVisaKindBoolean) {
    // The driver writes a 16-bit boolean, while the caller's is one byte, so it goes through a
    // local and is reduced to 0 or 1.
    uInt16 v = 0;
    const int32 result = get(rec->session, chan, attribute, 1, &v);
    if (value) *static_cast<uInt8 *>(value) = v ? 1 : 0;
    return result;
  }
  // The driver writes directly into the caller's value, which must be as wide as the attribute.
  return get(rec->session, chan, attribute, 1, value);
}

extern "C" MgErr IVISetAttribute(int32 refnum, LStrHandle channel, const char *binding, uInt32 attribute,
                                 const void *value, int32 kind) {
  VisaSesnRec *rec = visa::Record(refnum);
  if (!rec) return mgArgErr;
  if (!rec->iviLibrary)
    if (MgErr err = IVIBindSession(rec, binding)) return err;
  if (!value) return mgArgErr;
  char chan[256];
  ChannelText(channel, chan);
  if (kind == kVisaKindDouble) {
    // The eight bytes of the double are passed as two words, in the order they have in memory.
    uInt32 words[2];
    std::memcpy(words, value, 8);
    return reinterpret_cast<IviSetTwoWordsFn>(rec->iviSet)(rec->session, chan, attribute, 1, words[0], words[1]);
  }
  if (kind == kVisaKindString) {
    // The value points to a handle, and a null handle is sent as an empty text.
    const LStrHandle text = *static_cast<const LStrHandle *>(value);
    const int32 n = text ? (*text)->cnt : 0;
    // The string has a count but no closing zero, so the driver gets a copy that is one byte
    // longer.
    UPtr copy = DSNewPClr(n + 1);
    if (!copy) return mFullErr;
    if (n > 0) std::memcpy(copy, (*text)->str, size_t(n));
    const int32 result =
        reinterpret_cast<IviSetTextFn>(rec->iviSet)(rec->session, chan, attribute, 1, reinterpret_cast<char *>(copy));
    // Freed as soon as the call returns, so the driver can use the text only during the call.
    DSDisposePtr(copy);
    return result;
  }
  // One word, read no wider than the value is.
  uInt32 word = 0;
  // Signed kinds are widened with their sign and unsigned ones with zeros: the byte 0xFF becomes
  // 0xFFFFFFFF for kind 1 and 255 for kind 5.
  switch (kind) {
    case 1: word = uInt32(int32(*static_cast<const int8 *>(value))); break;
    case 2: word = uInt32(int32(*static_cast<const int16 *>(value))); break;
    case 5: case kVisaKindBoolean: word = *static_cast<const uInt8 *>(value); break;
    case 6: word = *static_cast<const uInt16 *>(value); break;
    default: std::memcpy(&word, value, 4); break;
  }
  return reinterpret_cast<IviSetWordFn>(rec->iviSet)(rec->session, chan, attribute, 1, word);
}
