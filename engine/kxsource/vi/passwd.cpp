// The password lock: the 'BDPW' record of ordinary VIs, the digests in it,
// the cache of entered passwords and the password dialogs.
#include "kxpasswd.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bigendian.h"
#include "failurelog.h"
#include "kxinstr.h"
#include "mgbyteorder.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgmd5.h"
#include "mgmemory.h"

namespace {

// Locks ordinary VIs with a record that holds an MD5 digest of the password, followed by a digest
// over that password digest and the VI's header. Loading recomputes the second digest to check the
// record, and saving renews it for the header being written. Passwords are compared only as
// digests, and a VI without a password carries the digest of the empty text. Digests entered by
// the user go into a linked cache that decides whether a diagram counts as unlocked. The dialogs
// reach the user through hooks and build on the same digest functions.
constexpr int32 kBDPW = kx::FourCC("BDPW");


// The gate for digest access: other VI kinds read as having no password, and attempts to set one
// on them do nothing.
bool Protectable(InstrHandle vi) { return vi && *vi && Rec(vi)->viType == kVITypeNormal; }

// ---- Cache ----

// One remembered digest: a 12-byte block (next, digest handle, flags); the
// digest handle holds a long string of 16 bytes.
struct CacheEntry {
  // Entries are linked newest first, an order PasswdCacheRollback depends on.
  CacheEntry *next;
  UHandle digest;
  int32 flags;  // kCacheKept: present at the last checkpoint
};
// Holds only where pointers and handles are 4 bytes wide.
static_assert(sizeof(CacheEntry) == 12, "a cache entry is three words");
constexpr int32 kCacheKept = 1;
CacheEntry *gCache = nullptr;

// Skips the 4-byte count in front of the digest.
const uInt8 *EntryDigest(const CacheEntry *e) { return *e->digest + 4; }

void FreeEntry(CacheEntry *e) {
  // The handle goes first, because the block holds the only reference to it.
  AZDisposeHandle(e->digest);
  AZDisposePtr(reinterpret_cast<UPtr>(e));
}

void Alert(const std::string &text) {
  // With no alert hook the text is recorded as a raised failure, so it is not lost.
  if (auto alert = PasswdNeighbourHooks().alert) alert(text);
  else kx::RecordRaised({kx::RaisedFailure::Alert, "", 0, 0, text});
}

bool Equal16(const uInt8 *a, const uInt8 *b) { return std::memcmp(a, b, kDigestSize) == 0; }

}  // namespace

PasswdNeighbours &PasswdNeighbourHooks() {
  static PasswdNeighbours hooks;
  return hooks;
}

// Text 13 contains a %s that the caller replaces by plain search, not by a printf call, so percent
// signs in a VI's name do no harm. Unknown numbers give an empty text.
std::string PasswdText(int32 n) {
  switch (n) {
    case 3: return "The password is not correct.";
    case 7: return "Enter a password.";
    case 8: return "Enter the password again to confirm it.";
    case 9: return "The two passwords differ. Enter the same password twice.";
    case 10: return "A password will be added to these VIs.";
    case 11: return "The password of these VIs will be removed.";
    case 12: return "The password of these VIs will be changed.";
    case 13: return "Enter the password of the VI \"%s\".";
    default: return "";
  }
}

// ---- Digests ----

MgErr PasswdDigestBytes(const void *bytes, int32 size, uInt8 out[kDigestSize]) {
  if (size < 0) return mgArgErr;
  LStrHandle in = reinterpret_cast<LStrHandle>(AZNewHandle(4 + size));
  UHandle digest = AZNewHandle(4 + kDigestSize);
  // Both allocations are tried before the test, so the shared cleanup below can release whichever
  // one succeeded.
  MgErr err = (in && digest) ? mgNoErr : mFullErr;
  if (!err) {
    (*in)->cnt = size;
    // A size of 0 is valid and may come with null bytes; EmptyPasswordDigest calls it that way.
    if (size) std::memcpy((*in)->str, bytes, size_t(size));
    err = LStrMD5Digest(in, digest);
  }
  // `out` is written only on success, so callers must check the error before using it.
  if (!err) std::memcpy(out, *digest + 4, kDigestSize);
  if (in) AZDisposeHandle(reinterpret_cast<UHandle>(in));
  if (digest) AZDisposeHandle(digest);
  return err;
}

// Computed on the first call and kept in a static buffer that later calls return unchanged.
// Comparing against it is how the code recognises a VI without a password.
const uInt8 *EmptyPasswordDigest() {
  static uInt8 digest[kDigestSize];
  static const bool made = [] { return PasswdDigestBytes(nullptr, 0, digest) == mgNoErr; }();
  (void)made;
  return digest;
}

// ---- The record ----

MgErr PasswdCheckRecord(InstrHandle vi, const void *headerAsRead, int32 size, ResFileRefNum rf, int32 id,
                        Bool32 isNew) {
  // A new VI needs no stored header; any other must supply the header bytes exactly as they were
  // read.
  if (!vi || !*vi || (!isNew && (!headerAsRead || size < 0))) return mgArgErr;
  InstrRec stored{};
  if (!isNew) ReadStoredInstrHdr(headerAsRead, size, &stored);
  const InstrRec &h = isNew ? *Rec(vi) : stored;
  if (!VITypeIsValid(h.viType)) {
    DBAssert(__FILE__, __LINE__, "PasswdCheckRecord: a VI kind outside 0..9");
    return mgArgErr;
  }
  // The old record goes before the new one is checked, so a failure from here on leaves the VI
  // with no record.
  if (Rec(vi)->passwordRec) AZDisposeHandle(Rec(vi)->passwordRec);
  Rec(vi)->passwordRec = nullptr;
  if (h.viType != kVITypeNormal) return mgNoErr;
  // New VIs, and those saved before password records existed, have nothing to check against. They
  // are given a record with the empty password instead.
  const bool unprotected = isNew || h.kxVers < kVersPasswordRecord;
  UHandle record = nullptr;
  if (!unprotected) {
    MgErr err = RGet(rf, kBDPW, id, &record);
    if (err) return err;
    if (!record || AZGetHandleSize(record) < kPasswdRecSize) return kPasswdMismatchErr;
  }
  // The digest over the password digest and the header as it was read.
  std::vector<uInt8> buf(kDigestSize);
  std::memcpy(buf.data(), unprotected ? EmptyPasswordDigest() : *record, kDigestSize);
  if (isNew) {
    uInt8 stdHeader[kInstrRecSizeBytes];
    // The header is converted in a copy, because the live record must stay in native order while
    // the digest covers the standard form.
    std::memcpy(stdHeader, *vi, kInstrRecSizeBytes);
    InstrHdrToStandard(reinterpret_cast<InstrRec *>(stdHeader));
    buf.insert(buf.end(), stdHeader, stdHeader + kInstrRecSizeBytes);
  } else {
    const auto *b = static_cast<const uInt8 *>(headerAsRead);
    // The raw bytes are used, not the decoded `stored` record, since the digest was made over the
    // header as it lies in the file.
    buf.insert(buf.end(), b, b + size);
  }
  uInt8 digest[kDigestSize];
  if (MgErr err = PasswdDigestBytes(buf.data(), int32(buf.size()), digest)) return err;
  UHandle kept = AZNewHandle(kPasswdRecSize);
  if (!kept) return mFullErr;
  if (unprotected) {
    std::memcpy(*kept, EmptyPasswordDigest(), kDigestSize);
    std::memcpy(*kept + kDigestSize, digest, kDigestSize);
  } else {
    // A change to the stored header or to the password digest gives a different result here, and
    // the load is refused with the mismatch error.
    if (!Equal16(digest, *record + kDigestSize)) {
      AZDisposeHandle(kept);
      return kPasswdMismatchErr;
    }
    std::memcpy(*kept, *record, kPasswdRecSize);
  }
  Rec(vi)->passwordRec = kept;
  return mgNoErr;
}

// stdHeader must hold kInstrRecSizeBytes bytes in standard form and be the header that is saved;
// if it changed afterwards, PasswdCheckRecord would refuse the VI on the next load.
MgErr PasswdWriteRecord(InstrHandle vi, const uInt8 *stdHeader, ResFileRefNum rf, int32 id) {
  if (!vi || !*vi || !stdHeader) return mgArgErr;
  if (!VITypeIsValid(Rec(vi)->viType)) {
    DBAssert(__FILE__, __LINE__, "PasswdWriteRecord: a VI kind outside 0..9");
    return mgArgErr;
  }
  if (Rec(vi)->viType != kVITypeNormal) return mgNoErr;
  // A VI that never had a record is saved with the empty password.
  if (!Rec(vi)->passwordRec) {
    Rec(vi)->passwordRec = AZNewHandle(kPasswdRecSize);
    if (!Rec(vi)->passwordRec) return mFullErr;
    std::memcpy(*Rec(vi)->passwordRec, EmptyPasswordDigest(), kDigestSize);
  }
  uInt8 buf[kDigestSize + kInstrRecSizeBytes];
  std::memcpy(buf, *Rec(vi)->passwordRec, kDigestSize);
  std::memcpy(buf + kDigestSize, stdHeader, kInstrRecSizeBytes);
  uInt8 digest[kDigestSize];
  if (MgErr err = PasswdDigestBytes(buf, int32(sizeof buf), digest)) return err;
  std::memcpy(*Rec(vi)->passwordRec + kDigestSize, digest, kDigestSize);
  // The file gets its own copy, so the VI's record stays with the VI. If RAdd fails the copy is
  // still ours to dispose; after it succeeds it is left to the resource file.
  UHandle h = AZNewHandle(kPasswdRecSize);
  if (!h) return mFullErr;
  std::memcpy(*h, *Rec(vi)->passwordRec, kPasswdRecSize);
  static const uInt8 kNoName[1] = {0};
  MgErr err = RAdd(h, rf, kBDPW, id, kNoName);
  if (err) {
    AZDisposeHandle(h);
    return err;
  }
  return RWrite(h);
}

// ---- Digest access ----

void PasswdGetDigest(InstrHandle vi, uInt8 out[kDigestSize]) {
  // `out` is filled on every path: a VI of another kind, or with a missing or short record, gives
  // the empty password's digest.
  if (Protectable(vi) && Rec(vi)->passwordRec && AZGetHandleSize(Rec(vi)->passwordRec) >= kDigestSize)
    std::memcpy(out, *Rec(vi)->passwordRec, kDigestSize);
  else
    std::memcpy(out, EmptyPasswordDigest(), kDigestSize);
}

void PasswdSetDigest(InstrHandle vi, const uInt8 digest[kDigestSize]) {
  if (!Protectable(vi)) return;
  if (!Rec(vi)->passwordRec) {
    UHandle h = AZNewHClr(kPasswdRecSize);
    if (!h) return;
    Rec(vi)->passwordRec = h;
  }
  // Replaces only the password part. The header digest behind it no longer matches until
  // PasswdWriteRecord recomputes it.
  std::memcpy(*Rec(vi)->passwordRec, digest, kDigestSize);
}

void PasswdSetEmpty(InstrHandle vi) { PasswdSetDigest(vi, EmptyPasswordDigest()); }

Bool32 PasswdDigestEquals(InstrHandle vi, const uInt8 digest[kDigestSize]) {
  uInt8 own[kDigestSize];
  PasswdGetDigest(vi, own);
  return Equal16(own, digest);
}

Bool32 VIHasPassword(InstrHandle vi) { return !PasswdDigestEquals(vi, EmptyPasswordDigest()); }

// Asks the cache, not the user. A VI without a password goes through the same lookup, using the
// empty password's digest.
Bool32 VIDiagramUnlocked(InstrHandle vi) {
  if (!Protectable(vi)) return 1;
  uInt8 own[kDigestSize];
  PasswdGetDigest(vi, own);
  return PasswdCacheFind(own);
}

Bool32 PasswdCheckText(InstrHandle vi, const std::string &password, uInt8 *digestOut) {
  uInt8 digest[kDigestSize];
  if (PasswdDigestBytes(password.data(), int32(password.size()), digest)) return 0;
  // Handed out even when the password is wrong, so the caller must go by the return value.
  if (digestOut) std::memcpy(digestOut, digest, kDigestSize);
  return PasswdDigestEquals(vi, digest);
}

MgErr PasswdSetFromText(InstrHandle vi, const std::string &password, Bool32 remember) {
  uInt8 digest[kDigestSize];
  if (MgErr err = PasswdDigestBytes(password.data(), int32(password.size()), digest)) return err;
  PasswdSetDigest(vi, digest);
  // The VI already has its new digest at this point, so an error returned from here means only
  // that the password was not remembered.
  if (remember && !PasswdCacheFind(digest)) return PasswdCacheAdd(digest);
  return mgNoErr;
}

// ---- Cache ----

Bool32 PasswdCacheFind(const uInt8 digest[kDigestSize]) {
  for (CacheEntry *e = gCache; e; e = e->next)
    if (Equal16(EntryDigest(e), digest)) return 1;
  return 0;
}

// Does not look for duplicates; callers try PasswdCacheFind first. The block is allocated cleared,
// so a new entry starts without kCacheKept.
MgErr PasswdCacheAdd(const uInt8 digest[kDigestSize]) {
  auto *e = reinterpret_cast<CacheEntry *>(AZNewPClr(sizeof(CacheEntry)));
  if (!e) return mFullErr;
  e->digest = AZNewHandle(4 + kDigestSize);
  if (!e->digest) {
    AZDisposePtr(reinterpret_cast<UPtr>(e));
    return mFullErr;
  }
  *reinterpret_cast<int32 *>(*e->digest) = kDigestSize;
  std::memcpy(*e->digest + 4, digest, kDigestSize);
  e->next = gCache;
  gCache = e;
  return mgNoErr;
}

void PasswdCacheCheckpoint() {
  for (CacheEntry *e = gCache; e; e = e->next) e->flags |= kCacheKept;
}

// New entries go to the front, so those added since the checkpoint form the head of the list. With
// A kept and then B and C added, the list is C, B, A: C and B are freed and the loop stops at A.
void PasswdCacheRollback() {
  while (gCache && !(gCache->flags & kCacheKept)) {
    CacheEntry *e = gCache;
    gCache = e->next;
    FreeEntry(e);
  }
}

// Unlike the rollback, this also drops entries marked as kept.
void PasswdCacheFree() {
  while (CacheEntry *e = gCache) {
    gCache = e->next;
    FreeEntry(e);
  }
}

int32 PasswdCacheCount() {
  int32 n = 0;
  for (CacheEntry *e = gCache; e; e = e->next) ++n;
  return n;
}

// ---- Dialogs ----

Bool32 VIPasswordDialog(InstrHandle vi, Bool32 useCache) {
  if (!Protectable(vi)) {
    DBAssert(__FILE__, __LINE__, "VIPasswordDialog: not an ordinary VI");
    return 0;
  }
  // Without a password there is nothing to ask, so access is granted at once.
  if (!VIHasPassword(vi)) return 1;
  uInt8 own[kDigestSize];
  PasswdGetDigest(vi, own);
  if (useCache && PasswdCacheFind(own)) return 1;
  auto ask = PasswdNeighbourHooks().enterPassword;
  std::string prompt = PasswdText(13), password;
  // The name is a Pascal string: the first byte is its length and the characters follow.
  std::string name(reinterpret_cast<const char *>(Rec(vi)->name + 1), Rec(vi)->name[0]);
  if (size_t at = prompt.find("%s"); at != std::string::npos) prompt.replace(at, 2, name);
  if (!ask || !ask(prompt, &password)) return 0;
  uInt8 digest[kDigestSize];
  // There is one attempt per call; a wrong password and a cancelled dialog both return 0.
  if (!PasswdCheckText(vi, password, digest)) return 0;
  // Remembered so that later lookups of the same digest succeed. A failure to add it does not
  // change the answer.
  if (!PasswdCacheFind(digest)) PasswdCacheAdd(digest);
  return 1;
}

namespace {
// Dialog 7500 until both texts agree and are not empty; false when cancelled.
bool AskNewPassword(bool oneVI, std::string *password) {
  auto ask = PasswdNeighbourHooks().newPassword;
  if (!ask) return false;
  for (;;) {
    std::string confirmation;
    if (!ask(oneVI, password, &confirmation)) return false;
    if (password->empty()) Alert(PasswdText(7));
    else if (confirmation.empty()) Alert(PasswdText(8));
    else if (confirmation != *password) Alert(PasswdText(9));
    else return true;
  }
}
}  // namespace

// Returns 1 only if a new password was entered, digested and, when asked for, remembered.
Bool32 VISetPasswordDialog(InstrHandle vi, Bool32 remember) {
  if (!Protectable(vi)) {
    DBAssert(__FILE__, __LINE__, "VISetPasswordDialog: not an ordinary VI");
    return 0;
  }
  std::string password;
  if (!AskNewPassword(true, &password)) return 0;
  return PasswdSetFromText(vi, password, remember) == mgNoErr;
}

// Settles which marked VIs take the new password. The VIs' own digests are not changed here: the
// choice is left in their flags and the digest is returned in newDigest.
MgErr ChangePasswords(int32 options, uInt8 newDigest[kDigestSize]) {
  std::memcpy(newDigest, EmptyPasswordDigest(), kDigestSize);
  if (!(options & (kPasswdOptRemove | kPasswdOptAsk))) return mgNoErr;
  // Removal takes precedence when both options are set, and newDigest then stays the empty
  // password's digest.
  if (!(options & kPasswdOptRemove)) {
    std::string password;
    if (!AskNewPassword(false, &password)) return cancelError;
    if (MgErr err = PasswdDigestBytes(password.data(), int32(password.size()), newDigest)) return err;
  }
  struct Marked {
    InstrHandle vi;
    uInt8 digest[kDigestSize];
    std::string name;
  };
  std::vector<Marked> marked;
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
    if ((Rec(vi)->state & kVIStateMarkedForSave) && Rec(vi)->viType == kVITypeNormal) {
      Marked m{vi, {}, std::string(reinterpret_cast<const char *>(Rec(vi)->name + 1), Rec(vi)->name[0])};
      PasswdGetDigest(vi, m.digest);
      marked.push_back(m);
    } else {
      // VIs outside the selection lose any earlier change flag, so it remains meaningful only for
      // those handled below.
      Rec(vi)->flags2 &= ~kVI2ChangePassword;
    }
  }
  // Brings equal digests together so each shared password is asked about once. Digests X, Y, X
  // become X, X, Y and form the groups 0 to 1 and 2 alone; names are in order within a group.
  std::sort(marked.begin(), marked.end(), [](const Marked &a, const Marked &b) {
    int c = std::memcmp(a.digest, b.digest, kDigestSize);
    return c != 0 ? c < 0 : a.name < b.name;
  });
  auto clearAll = [] {
    for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) {
      Rec(vi)->state &= ~kVIStateMarkedForSave;
      Rec(vi)->flags2 &= ~kVI2ChangePassword;
    }
  };
  for (size_t i = 0; i < marked.size();) {
    size_t end = i;
    while (end < marked.size() && Equal16(marked[end].digest, marked[i].digest)) ++end;
    PasswdGroupAnswer answer = kPasswdSkip;
    // A group that already has the new digest keeps the skip answer and is not shown to the user.
    if (!Equal16(marked[i].digest, newDigest)) {
      bool hasPassword = !Equal16(marked[i].digest, EmptyPasswordDigest());
      std::string message = PasswdText(!hasPassword ? 10 : Equal16(newDigest, EmptyPasswordDigest()) ? 11 : 12);
      std::vector<std::string> names;
      for (size_t k = i; k < end; ++k) names.push_back(marked[k].name);
      auto confirm = PasswdNeighbourHooks().confirmGroup;
      for (;;) {
        std::string current;
        answer = confirm ? confirm(message, names, hasPassword, &current) : kPasswdCancel;
        // Changing an existing password requires the current one. A wrong entry raises an alert
        // and asks again, while skip and cancel leave the loop at once.
        if (answer != kPasswdChange || !hasPassword) break;
        uInt8 typed[kDigestSize];
        if (PasswdDigestBytes(current.data(), int32(current.size()), typed) == mgNoErr &&
            Equal16(typed, marked[i].digest))
          break;
        Alert(PasswdText(3));
      }
    }
    if (answer == kPasswdCancel) {
      // Cancelling withdraws the whole operation, including the groups already confirmed and the
      // save marks of every VI in the list.
      clearAll();
      return cancelError;
    }
    for (size_t k = i; k < end; ++k) {
      InstrRec *r = Rec(marked[k].vi);
      if (answer == kPasswdChange) {
        r->flags2 |= kVI2ChangePassword;
      } else {
        // A skipped VI that carried the change flag also loses its save mark; one without the flag
        // stays marked for saving.
        if (r->flags2 & kVI2ChangePassword) r->state &= ~kVIStateMarkedForSave;
        r->flags2 &= ~kVI2ChangePassword;
      }
    }
    i = end;
  }
  return mgNoErr;
}
