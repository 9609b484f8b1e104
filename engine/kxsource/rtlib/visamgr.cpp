// The VISA manager: the library binding, the session records and their
// refnums, opening, closing and finding resources, attributes, status
// texts, events and serialised access.
#include <atomic>
#include <cstring>
#include <vector>

#include "kxarrays.h"
#include "kxdatatype.h"
#include "kxfileio.h"
#include "kxgpib.h"
#include "kxobjmgr.h"
#include "kxvisa.h"
#include "listmenu.h"
#include "mainchain.h"
#include "mgconfig.h"
#include "mgcookie.h"
#include "mgdate.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgmemory.h"
#include "mgrsrc.h"
#include "sync.h"
#include "visalib.h"

namespace {

constexpr char kVisaLibraryName[] = "VISA32.DLL";
// The one load error LoadLocked translates, into kViErrorLibraryNFound; other load errors reach
// the caller unchanged.
constexpr int32 kLibraryFileMissing = 7;

// The manager's whole state, in one static instance. The jar has its own lock, while the library
// handle and the function table change under `mutex`. A non-zero defaultRM is the sign that the
// table may be used, so LoadLocked stores it last.
struct Manager {
  kxplat::PlainMutex jarLock;  // the jar's own lock: its functions take none
  // Maps refnums to pointers to VisaSesnRec. The jar holds just the pointer, so taking a cookie
  // out does not free its record; FreeRecord does that.
  MagicCookieJar jar KX_GUARDED_BY(jarLock) = nullptr;
  MgMutex *mutex = nullptr;
  void *library = nullptr;
  std::atomic<uInt32> defaultRM{0};
  visa::Fn fn{};
  // Set by the configuration switch or, at load time, because the library lacks one of the two
  // asynchronous transfer functions.
  std::atomic<int32> syncVisa{0};
  std::atomic<int32> autoClose{0};
};
Manager gM;

// Holds the VISA mutex for a scope. With no mutex, before VisaMgrInit or after a failed creation,
// it does nothing and the code runs unserialised.
struct MutexHold {
  MutexHold() {
    if (gM.mutex) ThMutexAcquire(gM.mutex);
  }
  ~MutexHold() {
    if (gM.mutex) ThMutexRelease(gM.mutex);
  }
  MutexHold(const MutexHold &) = delete;
  MutexHold &operator=(const MutexHold &) = delete;
};

// Frees a record and the parts it owns. Each part may be null, so VNewSesn can also hand over a
// half-built record. The VISA session is not closed here; its number has to be read from the
// record before this call.
void FreeRecord(VisaSesnRec *rec) {
  if (!rec) return;
  if (rec->name) DSDisposePtr(rec->name);
  if (rec->classId) OMIdDispose(rec->classId);
  if (rec->unit) DisposeUnitAccessRec(rec->unit);
  if (rec->iviLibrary) UnloadExternalLib(rec->iviLibrary);
  DSDisposePtr(reinterpret_cast<UPtr>(rec));
}

// Takes the record of a refnum out of the jar; null for a dead refnum.
VisaSesnRec *Retire(int32 refnum) {
  // Look-up and removal happen in one step under the lock, so when two callers race to close a
  // refnum only one gets the record and frees it.
  kxplat::PlainLock g(gM.jarLock);
  VisaSesnRec *rec = nullptr;
  if (!gM.jar || refnum == 0 || MCDisposeCookie(gM.jar, refnum, &rec) != mgNoErr) return nullptr;
  return rec;
}

// The clean-up procedure for a session, identified together with its refnum. VisaOpen registers
// this pair, and VisaClose and VisaMgrShutdown pass the same pair again, so they must all use this
// one function.
MgErr CloseProc(LVRefNum refnum) { return VisaClose(refnum); }

// Replaces the text of an existing handle. A null handle is an argument error, and a failed resize
// returns before anything is written.
MgErr SetStringHandle(LStrHandle text, const char *s) {
  if (!text) return mgArgErr;
  const int32 n = int32(std::strlen(s));
  if (MgErr err = LStrResize(&text, n)) return err;
  std::memcpy((*text)->str, s, size_t(n));
  (*text)->cnt = n;
  return mgNoErr;
}

// Works in two stages, with the mutex held by the caller: load the library and bind its functions,
// then open the default resource manager. If the second stage fails the library stays loaded, and
// the next call repeats only the opening.
MgErr LoadLocked() {
  // Checked again under the mutex: a thread that waited here while another one loaded must not
  // open a second resource manager.
  if (gM.defaultRM.load()) return mgNoErr;
  MgErr err = mgNoErr;
  if (!gM.library) {
    err = LoadExternalLib(reinterpret_cast<ConstCStr>(kVisaLibraryName), &gM.library, nullptr);
    if (err) {
      gM.library = nullptr;
      return err == kLibraryFileMissing ? MgErr(kViErrorLibraryNFound) : err;
    }
    // Treats the table as an array of pointers filled in the order of KX_VISA_FUNCTIONS:
    // viAssertTrigger goes to slot 0, viClose to slot 1. The list and the members of Fn must
    // therefore keep the same order; the size assertion below catches a missing entry but not two
    // swapped ones.
    void **slots = reinterpret_cast<void **>(&gM.fn);
    int32 i = 0;
// A function the library lacks is no load error. Its slot becomes null, and the routines that need
// it answer 15 through KX_VISA_NEED.
#define KX_VISA_BIND(name)                                                                               \
  if (LoadExternalFunc(reinterpret_cast<ConstCStr>(#name), &gM.library, &slots[i]) != mgNoErr) slots[i] = nullptr; \
  ++i;
    KX_VISA_FUNCTIONS(KX_VISA_BIND)
#undef KX_VISA_BIND
    static_assert(sizeof(visa::Fn) == 47 * sizeof(void *), "47 functions in the table");
    if (!gM.fn.viReadAsync || !gM.fn.viWriteAsync) gM.syncVisa.store(1);
    if (gM.syncVisa.load())
      DBPrintf(reinterpret_cast<ConstCStr>("VISA Read/Write operations will be synchronous."));
  }
  if (!gM.fn.viOpenDefaultRM) return 15;
  uInt32 rm = 0;
  err = MgErr(gM.fn.viOpenDefaultRM(&rm));
  // Success with session 0 becomes an error, because a defaultRM of 0 means "not loaded"
  // everywhere else.
  if (err == mgNoErr && rm == 0) err = MgErr(kViErrorInvObject);
  if (err == mgNoErr) gM.defaultRM.store(rm);
  return err;
}

}  // namespace

namespace visa {

const Fn &F() { return gM.fn; }
MgMutex *Mutex() { return gM.mutex; }
Bool32 SyncVisa() { return gM.syncVisa.load() != 0; }

// Refnum 0 and a missing jar, as before VisaMgrInit or after shut-down, give null like a dead
// refnum. The lock covers only the look-up, not the later use of the record.
VisaSesnRec *Record(int32 refnum) {
  kxplat::PlainLock g(gM.jarLock);
  VisaSesnRec *rec = nullptr;
  if (!gM.jar || refnum == 0 || MCGetCookieInfo(gM.jar, refnum, &rec) != mgNoErr) return nullptr;
  return rec;
}

void UseFunctionsForTest(const Fn &fn) {
  MutexHold hold;
  if (gM.library) UnloadExternalLib(gM.library);
  gM.library = nullptr;
  gM.fn = fn;
  gM.syncVisa.store(fn.viReadAsync && fn.viWriteAsync ? 0 : 1);
  // A non-zero resource manager makes VLoadVisaLib return at once, so the real library is not
  // loaded over these functions. As `library` is null, VisaMgrShutdown frees the records without
  // calling the given viClose.
  gM.defaultRM.store(1);
}

// Clamps the length to 0..255: -5 gives an empty string, and 300 gives 255 bytes with the
// terminator in out[255]. With length 0 `bytes` is not read and may be null.
void ToCString(const uInt8 *bytes, int32 length, char *out) {
  const int32 n = length < 0 ? 0 : length > 255 ? 255 : length;
  if (n) std::memcpy(out, bytes, size_t(n));
  out[n] = 0;
}

}  // namespace visa

// ---- Start-up and shut-down ----

MgErr VisaMgrInit() {
  gM.syncVisa.store(InstrumentSwitch("syncVisa") ? 1 : 0);
  gM.autoClose.store(InstrumentSwitch("visaAutoClose") ? 1 : 0);
  // A mutex that can't be created is tolerated, since MutexHold accepts null; only a missing jar
  // makes the start-up fail. A repeated call keeps the mutex and the jar it finds.
  if (!gM.mutex && ThMutexCreate(&gM.mutex, nullptr) != mgNoErr) gM.mutex = nullptr;
  kxplat::PlainLock g(gM.jarLock);
  if (!gM.jar) gM.jar = MCNewJar();
  return gM.jar ? mgNoErr : mFullErr;
}

// Tears down in order of dependence: sessions, resource manager, library, function table, jar,
// mutex. The sessions go first because closing them needs the functions still bound. The result is
// that of listing the cookies; failures to close a session are not reported.
MgErr VisaMgrShutdown() {
  MgErr last = mgNoErr;
  UHandle list = nullptr;
  {
    // The refnums are listed under the lock, which is released before the loop because Retire
    // takes it again for each one.
    kxplat::PlainLock g(gM.jarLock);
    if (gM.jar) last = MCGetCookieList(gM.jar, &list);
  }
  if (list) {
    // The list is an int32 count followed by that many refnums.
    const int32 n = *reinterpret_cast<int32 *>(*list);
    for (int32 i = 0; i < n; ++i) {
      const int32 refnum = reinterpret_cast<int32 *>(*list)[1 + i];
      VisaSesnRec *rec = Retire(refnum);
      // The refnum was closed after the list was taken; whoever closed it owns the record.
      if (!rec) continue;
      if (gM.library && gM.fn.viClose) gM.fn.viClose(rec->session);
      RTSetCleanupProc(CloseProc, refnum, 0);
      FreeRecord(rec);
    }
    AZDisposeHandle(list);
  }
  {
    MutexHold hold;
    if (gM.library) {
      // Has to precede the unloading, since viClose is code inside the library.
      if (const uInt32 rm = gM.defaultRM.load(); rm && gM.fn.viClose) gM.fn.viClose(rm);
      UnloadExternalLib(gM.library);
    }
    gM.library = nullptr;
    // Back to the unloaded state: a later VLoadVisaLib would start from the beginning.
    gM.defaultRM.store(0);
    gM.fn = visa::Fn{};
  }
  {
    kxplat::PlainLock g(gM.jarLock);
    if (gM.jar) MCDisposeJar(gM.jar);
    gM.jar = nullptr;
  }
  // Destroyed only after the block above has ended, because the destructor of MutexHold still
  // releases it.
  if (gM.mutex) ThMutexDestroy(gM.mutex);
  gM.mutex = nullptr;
  return last;
}

MgErr VLoadVisaLib() {
  // The fast path without the mutex. The acquire load pairs with the store in LoadLocked, so a
  // thread that sees a non-zero value also sees the filled function table.
  if (gM.defaultRM.load(std::memory_order_acquire)) return mgNoErr;
  MutexHold hold;
  return LoadLocked();
}

// Tests whether a number is a live refnum of the jar; a raw VISA session number is not what it
// looks for.
Bool32 VIsASesn(uInt32 value) {
  if (value == 0) return false;
  kxplat::PlainLock g(gM.jarLock);
  return gM.jar && MCIsACookie(gM.jar, MagicCookie(value));
}

MgErr VSesnGPIBBoard(int32 refnum, int32 *board) {
  if (board) *board = -1;
  VisaSesnRec *rec = visa::Record(refnum);
  if (!rec) return MgErr(kViErrorInvObject);
  // The board number sits in the top byte of the flags, where VisaOpen put it: a top byte of 0x02
  // means board 2. A live session without the GPIB flag keeps the -1 set above and still answers
  // no error.
  if (board && (rec->flags & kVisaGPIB)) *board = int32(rec->flags >> 24);
  return mgNoErr;
}

Bool32 VisaIsSynchronous() { return visa::SyncVisa(); }

int32 VisaSessionCount() {
  kxplat::PlainLock g(gM.jarLock);
  int32 n = 0;
  if (gM.jar) MCJarSize(gM.jar, &n);
  return n;
}

// ---- Session records ----

extern "C" MgErr VNewSesn(ConstPStr name, const void *classId, uInt32 session, int32 *refnum) {
  if (!refnum || session == 0) return mgArgErr;
  *refnum = 0;
  // Zero-filled, so that FreeRecord finds null in the parts not yet set if a later step fails.
  auto *rec = reinterpret_cast<VisaSesnRec *>(DSNewPClr(int32(sizeof(VisaSesnRec))));
  if (!rec) return mFullErr;
  const int32 len = name ? name[0] : 0;
  // One byte for the length plus the text. A null name becomes a single zero byte, the empty
  // string, so a finished record has a name to read.
  rec->name = reinterpret_cast<PStr>(DSNewPClr(len + 1));
  rec->classId = classId ? OMIdCopy(classId) : nullptr;
  if (!rec->name || (classId && !rec->classId)) {
    FreeRecord(rec);
    return mFullErr;
  }
  if (len) std::memcpy(rec->name, name, size_t(len + 1));
  rec->session = session;
  {
    kxplat::PlainLock g(gM.jarLock);
    // The jar stores the pointer `rec`, which is why its address is passed. Without a jar the
    // refnum is 0, the same as when no cookie could be made.
    rec->refnum = gM.jar ? MCNewCookie(gM.jar, &rec) : 0;
  }
  if (!rec->refnum) {
    // Only the record is undone here. The session stays open, and VisaOpen and VNewRMSesn close it
    // themselves on this error.
    FreeRecord(rec);
    return mFullErr;
  }
  *refnum = rec->refnum;
  return mgNoErr;
}

extern "C" MgErr VDisposeSesn(int32 refnum) {
  // Frees the record but leaves the VISA session open; VisaClose is the routine that does both.
  VisaSesnRec *rec = Retire(refnum);
  if (!rec) return mgArgErr;
  FreeRecord(rec);
  return mgNoErr;
}

extern "C" MgErr VCookieToSesn(int32 refnum, uInt32 *session) {
  if (refnum == 0 || !session) return mgArgErr;
  *session = 0;
  VisaSesnRec *rec = visa::Record(refnum);
  if (!rec) return mgArgErr;
  *session = rec->session;
  return mgNoErr;
}

extern "C" MgErr VNewRMSesn(int32 *refnum) {
  if (!refnum) return mgArgErr;
  *refnum = 0;
  if (MgErr err = VLoadVisaLib()) return err;
  KX_VISA_NEED(viOpenDefaultRM);
  // A further resource manager session, separate from the shared defaultRM, so closing its refnum
  // does not take away the one VisaOpen and VisaFindRsrc use.
  uInt32 rm = 0;
  if (MgErr err = MgErr(visa::F().viOpenDefaultRM(&rm))) return err;
  // A length-prefixed string: 0x10 is 16, the length of "Resource Manager". Changing the text
  // means changing this byte too.
  static const uInt8 kClass[] = "\x10Resource Manager";
  void *id = OMIdNew(kOMIdVisa, kClass);
  const MgErr err = VNewSesn(reinterpret_cast<ConstPStr>("\x02RM"), id, rm, refnum);
  // VNewSesn made its own copy of the id, so this one is released on success and failure alike.
  if (id) OMIdDispose(id);
  if (err && visa::F().viClose) visa::F().viClose(rm);
  return err;
}

extern "C" MgErr VGetAllOpenSessions(UHandle list) {
  if (!list) return mgArgErr;
  UHandle cookies = nullptr;
  MgErr err;
  {
    kxplat::PlainLock g(gM.jarLock);
    if (!gM.jar) return mgArgErr;
    err = MCGetCookieList(gM.jar, &cookies);
  }
  if (err) return err;
  const int32 n = *reinterpret_cast<int32 *>(*cookies);
  // Four bytes for the count and four for each refnum: three sessions need 16 bytes.
  if ((err = DSSetHandleSize(list, 4 + 4 * n)) != mgNoErr) {
    AZDisposeHandle(cookies);
    return err;
  }
  auto *out = reinterpret_cast<int32 *>(*list);
  out[0] = n;
  for (int32 i = 0; i < n; ++i) {
    VisaSesnRec *rec = visa::Record(reinterpret_cast<int32 *>(*cookies)[1 + i]);
    // A refnum closed since the list was taken ends the copying with an argument error.
    if (!rec) {
      err = mgArgErr;
      break;
    }
    out[1 + i] = rec->refnum;
  }
  AZDisposeHandle(cookies);
  return err;
}

// ---- Opening, closing, finding ----

extern "C" MgErr VisaOpen(LStrHandle name, uInt32 accessMode, uInt32 timeout, ConstTDPtr refnumType,
                          int32 *refnum) {
  if (refnum) *refnum = 0;
  if (MgErr err = VLoadVisaLib()) return err;
  KX_VISA_NEED(viOpen);
  char cname[256];
  uInt8 pname[256];
  // The library gets at most 255 bytes, and the name also ends at its first zero byte. The
  // record's name is made from this shortened text, so its length fits the one length byte.
  visa::ToCString(name ? (*name)->str : nullptr, name ? (*name)->cnt : 0, cname);
  pname[0] = uInt8(std::strlen(cname));
  std::memcpy(pname + 1, cname, pname[0]);
  uInt32 session = 0;
  MgErr status = MgErr(visa::F().viOpen(gM.defaultRM.load(), cname, accessMode, timeout, &session));
  // Only negative statuses are failures in VISA; a positive one is a warning that comes with an
  // open session, which therefore gets its refnum.
  if (status < 0) return status;
  int32 ref = 0;
  if (MgErr err = VNewSesn(pname, refnumType ? TDGetOMId(refnumType) : nullptr, session, &ref)) {
    // Without a refnum nobody could close the session later.
    if (visa::F().viClose) visa::F().viClose(session);
    return err;
  }
  if (refnum) *refnum = ref;
  if (status != 0) return status;
  VisaSesnRec *rec = visa::Record(ref);
  uInt16 type = 0, number = 0;
  if (visa::F().viGetAttribute && visa::F().viGetAttribute(session, kViAttrIntfType, &type) == 0) {
    // Stays -1 for interface types other than 1 and 3, so their flags are left alone.
    int32 read = -1;
    if (type == 1) read = visa::F().viGetAttribute(session, kViAttrIntfNum, &number);
    if (type == 3) read = visa::F().viGetAttribute(session, kViAttrParentNum, &number);
    // Keeps the low 24 bits of the flags and packs the number into the top byte: number 2 adds
    // 0x02000000, and `flags >> 24` gives 2 again.
    if (read == 0 && rec) rec->flags = (rec->flags & 0x00FFFFFF) | kVisaGPIB | (uInt32(number & 0xFF) << 24);
  }
  // Every session is closed when the VI that opened it goes idle, not only
  // GPIB ones.
  if (gM.autoClose.load()) RTSetCleanupProc(CloseProc, ref, 2);
  return mgNoErr;
}

extern "C" MgErr VisaClose(int32 refnum) {
  KX_VISA_RESOLVE(refnum, rec);
  // Copied out first, because VDisposeSesn frees the record.
  const uInt32 session = rec->session;
  // Withdraws the automatic close, so that it does not run later for a dead refnum.
  RTSetCleanupProc(CloseProc, refnum, 0);
  // The refnum is given up before the library is asked, so it is dead even when viClose is missing
  // or fails.
  VDisposeSesn(refnum);
  KX_VISA_NEED(viClose);
  return MgErr(visa::F().viClose(session));
}

extern "C" MgErr VisaFindRsrc(LStrHandle expression, UHandle *names, uInt32 *count) {
  if (MgErr err = VLoadVisaLib()) return err;
  KX_VISA_NEED(viFindRsrc);
  char expr[256], desc[256] = {};
  visa::ToCString(expression ? (*expression)->str : nullptr, expression ? (*expression)->cnt : 0, expr);
  uInt32 list = 0, n = 0;
  // Delivers the number of matches in n and the first of them in desc; the others come one at a
  // time from viFindNext.
  MgErr status = MgErr(visa::F().viFindRsrc(gM.defaultRM.load(), expr, &list, &n, desc));
  // A failed find has no count of its own: its array is emptied.
  if (status < 0) n = 0;
  if (count) *count = n;
  if (names) {
    // The strings of cut entries are freed; new entries start empty.
    const int32 want = int32(n > 0x3FFFFFF ? 0 : n);
    const int32 had = *names ? *reinterpret_cast<int32 *>(**names) : 0;
    // Shrinking from 5 entries to 2 frees the strings 2, 3 and 4, which would be lost once the
    // array is cut.
    for (int32 i = want; i < had; ++i) {
      LStrHandle &entry = reinterpret_cast<LStrHandle *>(**names + 4)[i];
      if (entry) DSDisposeHandle(reinterpret_cast<UHandle>(entry));
      entry = nullptr;
    }
    // The count is lowered before the resize, so if that fails the array does not list the entries
    // just freed.
    if (*names && had > want) *reinterpret_cast<int32 *>(**names) = want;
    MgErr resized = FlatHandleResize(4, 4, names, want);
    if (!resized)
      for (int32 i = had < 0 ? 0 : had; i < want; ++i) reinterpret_cast<LStrHandle *>(**names + 4)[i] = nullptr;
    if (MgErr err = resized) {
      // The find list is a VISA object of its own and has to be closed on this way out too.
      if (status >= 0 && list && visa::F().viClose) visa::F().viClose(list);
      return status < 0 ? status : err;
    }
    *reinterpret_cast<int32 *>(**names) = int32(n > 0x3FFFFFF ? 0 : n);
  }
  if (status < 0) return status;
  if (names) {
    // On entry to each round desc holds the text of entry i. With n = 3, entry 0 comes from
    // viFindRsrc, entries 1 and 2 from viFindNext, and the last round asks for no more.
    for (uInt32 i = 0; i < n && i <= 0x3FFFFFF && status >= 0; ++i) {
      auto *slots = reinterpret_cast<LStrHandle *>(**names + 4);
      const int32 len = int32(strnlen(desc, 255));
      LStrHandle entry = slots[i];
      if (MgErr err = LStrResize(&entry, len)) {
        status = err;
        break;
      }
      // Written back through `names` because resizing an empty entry has to supply a new handle,
      // which so far exists only in the local variable.
      reinterpret_cast<LStrHandle *>(**names + 4)[i] = entry;
      std::memcpy((*entry)->str, desc, size_t(len));
      if (i + 1 < n) status = visa::F().viFindNext ? MgErr(visa::F().viFindNext(list, desc)) : 15;
    }
  }
  // A failed viFindRsrc has already returned above, so this concerns viFindNext: a list that ends
  // before n entries counts as success, and the remaining entries stay null.
  if (uInt32(status) == kViErrorRsrcNFound) status = mgNoErr;
  if (visa::F().viClose && list) visa::F().viClose(list);
  return status;
}

extern "C" MgErr VisaFindNext(uInt32 findList, LStrHandle description) {
  if (MgErr err = VLoadVisaLib()) return err;
  KX_VISA_NEED(viFindNext);
  char desc[256] = {};
  // Takes the library's own find list, not a refnum. The description is written whatever the
  // status; desc starts zeroed, so if the library leaves it alone the text becomes empty.
  const MgErr status = MgErr(visa::F().viFindNext(findList, desc));
  if (description) SetStringHandle(description, desc);
  return status;
}

// ---- Attributes, status texts ----

extern "C" MgErr VisaSetAttribute(int32 refnum, uInt32 attribute, uInt32 value) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viSetAttribute);
  return MgErr(visa::F().viSetAttribute(rec->session, attribute, value));
}

// The type behind `value` depends on `kind`: a string handle's address for strings, one byte for
// booleans, four bytes for the rest. A null `value` drops the result but keeps the status.
extern "C" MgErr VisaGetAttribute(int32 refnum, uInt32 attribute, void *value, int32 kind) {
  KX_VISA_RESOLVE(refnum, rec);
  // Answered from the record's flags alone, with -1 for a session that has no GPIB board; the
  // library does not know this attribute.
  if (attribute == kVisaAttrGPIBBoard) {
    const int32 board = rec->flags & kVisaGPIB ? int32(rec->flags >> 24) : -1;
    if (value) std::memcpy(value, &board, 4);
    return mgNoErr;
  }
  KX_VISA_NEED(viGetAttribute);
  if (kind == kVisaKindString) {
    char text[257] = {};
    if (MgErr err = MgErr(visa::F().viGetAttribute(rec->session, attribute, text))) return err;
    text[256] = 0;
    // An empty text leaves the caller's handle as it was.
    if (!text[0] || !value) return mgNoErr;
    auto *h = static_cast<LStrHandle *>(value);
    const int32 n = int32(std::strlen(text));
    if (MgErr err = LStrResize(h, n)) return err;
    std::memcpy((**h)->str, text, size_t(n));
    return mgNoErr;
  }
  if (kind == kVisaKindBoolean) {
    // VISA booleans are 16 bits wide, while the caller's is one byte, so the value goes through a
    // variable of the library's width. Only 1 counts as true.
    uInt16 v = 0;
    const MgErr err = MgErr(visa::F().viGetAttribute(rec->session, attribute, &v));
    if (value) *static_cast<uInt8 *>(value) = v == 1 ? 1 : 0;
    return err;
  }
  // Any other kind: the library writes at most four bytes.
  uInt32 v = 0;
  const MgErr err = MgErr(visa::F().viGetAttribute(rec->session, attribute, &v));
  // All four bytes are copied. As v starts at 0, a 16-bit attribute of 5 arrives as 5 with its
  // upper half clear, not with leftovers.
  if (value) std::memcpy(value, &v, 4);
  return err;
}

extern "C" MgErr VisaStatusDesc(int32 refnum, ErrorIOClust *error, LStrHandle text) {
  if (MgErr err = VLoadVisaLib()) return err;
  KX_VISA_NEED(viStatusDesc);
  const int32 status = error ? error->code : 0;
  // A dead refnum is no error here: the library is asked with session 0, so a status can be
  // described even after its session was closed.
  VisaSesnRec *rec = visa::Record(refnum);
  char desc[256] = {};
  const MgErr err = MgErr(visa::F().viStatusDesc(rec ? rec->session : 0, status, desc));
  desc[255] = 0;
  // From here the result is that of storing the text, so a positive status of the library is not
  // passed on.
  if (err >= 0 && text) return SetStringHandle(text, desc);
  return err;
}

// ---- Events ----

namespace {

constexpr uInt32 kAllTypes[] = {kViEventTrig, kViEventSrq, kViEventVxiSignal};

using EventOp = visa::ViStatus(KX_VISA_STD *)(uInt32, uInt32, uInt16);

// Applies a disable or discard to one event type, or, for kViEventAll, to each of the three kinds
// in turn. A session that does not support a kind answers kViErrorInvEvent, which is skipped;
// another failure stops the loop and leaves the later kinds untouched.
MgErr EachType(EventOp op, uInt32 session, uInt32 type) {
  if (type != kViEventAll) return MgErr(op(session, type, 1));
  for (uInt32 t : kAllTypes) {
    const visa::ViStatus s = op(session, t, 1);
    if (s < 0 && uInt32(s) != kViErrorInvEvent) return MgErr(s);
  }
  return mgNoErr;
}

}  // namespace

extern "C" MgErr VisaEnableEvent(int32 refnum, uInt32 type) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viEnableEvent);
  return MgErr(visa::F().viEnableEvent(rec->session, type, 1, 0));
}

extern "C" MgErr VisaDisableEvent(int32 refnum, uInt32 type) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viDisableEvent);
  return EachType(visa::F().viDisableEvent, rec->session, type);
}

extern "C" MgErr VisaDiscardEvents(int32 refnum, uInt32 type) {
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viDiscardEvents);
  return EachType(visa::F().viDiscardEvents, rec->session, type);
}

extern "C" MgErr VisaWaitOnEvent(int32 refnum, uInt32 type, uInt32 timeout, ConstTDPtr contextType,
                                 uInt32 *typeOut, int32 *contextRefnum) {
  if (contextRefnum) *contextRefnum = 0;
  KX_VISA_RESOLVE(refnum, rec);
  KX_VISA_NEED(viWaitOnEvent);
  uInt32 got = 0, context = 0;
  visa::ViStatus status = 0;
  if (type == kViEventAll) {
    // Poll the three kinds until one yields a context or the time-out has
    // run out; a poll that finds nothing goes on to the next kind.
    const uInt32 start = MilliSecs();
    for (;;) {
      bool ended = false;
      for (uInt32 t : kAllTypes) {
        // A time-out of 0 makes this a poll, so that waiting for one kind does not hide an event
        // of another.
        status = visa::F().viWaitOnEvent(rec->session, t, 0, &got, &context);
        if (context || (status < 0 && uInt32(status) != kViErrorTmo && uInt32(status) != kViErrorInvEvent &&
                        uInt32(status) != 0xBFFF0030)) {
          ended = true;
          break;
        }
      }
      if (ended) break;
      // The unsigned difference stays right when the clock wraps: from 0xFFFFFFF0 to 0x10 it is
      // 32. As the test follows a full round, a time-out of 0 still polls all three kinds once.
      if (timeout != kViTmoInfinite && MilliSecs() - start >= timeout) {
        status = visa::ViStatus(kViErrorTmo);
        break;
      }
      // Gives up the processor between rounds instead of spinning.
      WSleep(1);
    }
    if (uInt32(status) == kViErrorInvEvent) status = visa::ViStatus(kViErrorTmo);
  } else {
    status = visa::F().viWaitOnEvent(rec->session, type, timeout, &got, &context);
  }
  if (typeOut) *typeOut = got;
  // The event context is itself a VISA session and gets a refnum of its own under the name of the
  // session waited on. It has to be closed separately with VisaClose. The result is then that of
  // VNewSesn.
  if (status == 0 && context) {
    uInt8 name[256];
    // The length byte plus at most 255 characters fill the 256-byte buffer exactly.
    std::memcpy(name, rec->name, size_t(rec->name[0]) + 1);
    int32 ref = 0;
    const MgErr err = VNewSesn(name, contextType ? TDGetOMId(contextType) : nullptr, context, &ref);
    if (contextRefnum) *contextRefnum = ref;
    return err;
  }
  return MgErr(status);
}

extern "C" MgErr VisaInstallHandler() { return mgNoErr; }
extern "C" MgErr VisaUninstallHandler() { return mgNoErr; }

// ---- Serialised access ----

extern "C" MgErr VisaAccess(int32 refnum, int32 *accessResult, QElement *qe, int32 operation) {
  VisaSesnRec *rec = visa::Record(refnum);
  if (!rec) {
    if (accessResult) *accessResult = kUnitDone;
    return MgErr(kViErrorInvObject);
  }
  // GPIB sessions are serialised by board, so two sessions on the same board wait for each other.
  // Other sessions have a unit of their own and wait only among users of the same refnum.
  if (rec->flags & kVisaGPIB) return GPIBUnitAccess(int32(rec->flags >> 24), accessResult, qe, operation);
  UnitAccessRec *unit;
  {
    MutexHold hold;
    // Made at the first access. The mutex ensures that two first callers get the same unit;
    // FreeRecord disposes of it with the session.
    if (!rec->unit) rec->unit = AllocUnitAccessRec(sizeof(UnitAccessRec), kNumExecPriorities, kEClassSameAsCaller, 1);
    unit = rec->unit;
  }
  if (!unit) {
    if (accessResult) *accessResult = kUnitDone;
    return mFullErr;
  }
  // Called after the mutex is released, so access to a unit does not hold up library loading.
  const int32 r = UnitAccess(unit, qe, operation);
  if (accessResult) *accessResult = r;
  return mgNoErr;
}

// ---- Edit-time helpers ----

namespace {

// Two distinct failures of SessionTypeProp: the source type is not acceptable, or it was but the
// destination could not be set. 0 means it was set.
constexpr int32 kTypeRefused = 0x100;
constexpr int32 kTypeNotSet = int32(0x80000000);

// The destination takes the source's descriptor when the source is a
// refnum of one of the kinds.
int32 SessionTypeProp(OHeap heap, TypeID type, OHeap sourceHeap, TypeID sourceType, bool driverToo) {
  ConstTDPtr td = sourceType > 0 ? TMGetTypeDesc(sourceHeap, sourceType) : nullptr;
  if (!td || TDSize(td) < 6 || TDCode(td) != kTDRefnum) return kTypeRefused;
  const int32 kind = TDCount(td);
  if (kind != kRefVisa && !(driverToo && kind == kRefIviSession)) return kTypeRefused;
  // A copy: the shared descriptors may move while the destination is set.
  std::vector<uInt8> copy(td, td + TDSize(td));
  return TMSetTypeDesc(heap, type, copy.data()) ? kTypeNotSet : 0;
}

// The class name an id of kind 6 or 10 carries; null for any other id.
ConstPStr ClassNameOfId(const void *id) {
  // An id begins with a 16-bit kind, followed by the class name as a length-prefixed string. The
  // kind is copied out so that the id needs no alignment. The result points into the id and lasts
  // only as long as it does.
  if (!id) return nullptr;
  int16 kind;
  std::memcpy(&kind, id, sizeof kind);
  if (kind != kOMIdVisa && kind != kOMIdIvi) return nullptr;
  return static_cast<ConstPStr>(id) + 2;
}

// Null equals nothing, not even another null, so in the session menu an entry without a class name
// is always disabled.
bool SamePStr(ConstPStr a, ConstPStr b) { return a && b && a[0] == b[0] && !std::memcmp(a + 1, b + 1, a[0]); }

// Appends up to 255 bytes of a text to a length-prefixed string.
void AppendPStr(PStr out, const uInt8 *text, int32 n) {
  // Cuts the text to what the length byte can still count: with 250 bytes present, appending 10
  // copies 5 and the length becomes 255.
  const int32 room = 255 - out[0];
  if (n > room) n = room;
  if (n > 0) std::memcpy(out + 1 + out[0], text, size_t(n));
  out[0] = uInt8(out[0] + (n > 0 ? n : 0));
}

}  // namespace

int32 VisaRefnumTypeProp(OHeap heap, TypeID type, OHeap sourceHeap, TypeID sourceType) {
  return SessionTypeProp(heap, type, sourceHeap, sourceType, false);
}

int32 VisaOrIviRefnumTypeProp(OHeap heap, TypeID type, OHeap sourceHeap, TypeID sourceType) {
  return SessionTypeProp(heap, type, sourceHeap, sourceType, true);
}

// Accepts the VISA refnum kind only, not the IVI one that VisaOrIviRefnumTypeProp also takes. The
// size is checked before the descriptor's code and count are read.
Bool32 VisaSessionTypeOK(int32, ConstTDPtr td) {
  return td && TDSize(td) >= 6 && TDCode(td) == kTDRefnum && TDCount(td) == kRefVisa ? 1 : 0;
}

Bool32 VisaClassHasOperation(OHeap heap, TypeID type, int32 listId) {
  const void *id = TypeIdGetOMId(heap, type);
  if (!ClassNameOfId(id)) return 0;
  ResFileRefNum chain = MainResChain();
  uInt8 name[256] = {};
  // The method's name is the first string of the given list; an empty or missing one means the
  // class does not offer the operation.
  if (!chain || RGetIndString(chain, name, listId, 1) != mgNoErr || !name[0]) return 0;
  // OMHasMethod loads the class files first; without them no class offers it.
  return OMHasMethod(id, name) ? 1 : 0;
}

MgErr VBuildSessionMenu(int32 handler, Menu menu, int32 current, ConstPStr className) {
  if (!menu) return mgNoErr;
  UHandle cookies = nullptr;
  {
    kxplat::PlainLock g(gM.jarLock);
    // Without a jar or a list the menu simply gets no entries; that is not an error.
    if (!gM.jar || MCGetCookieList(gM.jar, &cookies) != mgNoErr) return mgNoErr;
  }
  const int32 n = *reinterpret_cast<int32 *>(*cookies);
  for (int32 i = 0; i < n; ++i) {
    const int32 refnum = reinterpret_cast<int32 *>(*cookies)[1 + i];
    VisaSesnRec *rec = visa::Record(refnum);
    if (!rec) continue;
    static const uInt8 kOpen[] = {'('}, kClose[] = {')'};
    // "__" first: the names are shown as they are, no mnemonic markers.
    uInt8 text[256] = {2, '_', '_'};
    if (rec->name) AppendPStr(text, rec->name + 1, rec->name[0]);
    // The finished entry is the name followed by the class in brackets: a session from VNewRMSesn
    // reads "__RM(Resource Manager)". Without a class name the brackets stay empty.
    AppendPStr(text, kOpen, 1);
    ConstPStr cls = ClassNameOfId(rec->classId);
    if (cls) AppendPStr(text, cls + 1, cls[0]);
    AppendPStr(text, kClose, 1);
    // The refnum travels with the entry as its data. An entry that can't be inserted is skipped,
    // so that the marking below does not hit the entry before it.
    if (MInsertItem(menu, text, nullptr, 0, &refnum, int32(sizeof refnum), -1, handler) != mgNoErr) continue;
    // The count serves as the index of the new entry, which holds only while entries are added at
    // the end.
    const int32 item = MCountItems(menu);
    if (refnum == current) MCheckItem(menu, item, 1);
    // Sessions of another class stay visible but can't be chosen.
    if (!SamePStr(cls, className)) MDisableItem(menu, item);
  }
  AZDisposeHandle(cookies);
  return mgNoErr;
}
