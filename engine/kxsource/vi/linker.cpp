// Linker operations: adding and removing publics and externs, resolving
// externs against publics, relinking a VI's data space, refreshing,
// renaming and moving a VI's entries, and the queries of other subsystems.
// What a patch writes into a place is the link classes' business
// (linkperm.cpp).
#include <cstring>
#include <vector>

#include "bigendian.h"
#include "kxdataspace.h"
#include "kxenginefiles.h"
#include "kxinstr.h"
#include "kxkernel.h"
#include "kxlinker.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxrunctl.h"
#include "kxunitacc.h"
#include "linkint.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgextcode.h"
#include "mgmemory.h"
#include "mgrsrc.h"

using kxlink::R;

namespace {


bool KnownClass(int32 cls) { return cls >= 0 && cls < kLinkClassCount; }

// Asserts on an unknown class code and gives -1, which callers must test before using the index.
// LinkAddPublic and AddExtern use it because a bad code there is a caller's mistake; the queries
// test KnownClass and quietly answer 0.
int32 ClassIndexChecked(int32 code, const char *what) {
  int32 cls = LinkClassIndex(code);
  if (!KnownClass(cls)) {
    DBAssert(__FILE__, __LINE__, what);
    return -1;
  }
  return cls;
}

// ---- Chains ----

int32 BucketOfName(int32 nameOffset) { return LinkNameHash(LinkNameText(nameOffset)); }

// Takes a record out of its bucket chain. The bucket (-1: not known yet) is
// needed only at the chain's ends and for a public, and is then found from
// the record's name: an extern in the middle of a chain leaves it without
// hashing its name.
void BucketUnlink(int32 bucket, int32 i) {
  // Works out the bucket on first need and keeps it in `bucket`. It hashes the record's current
  // name, so a record must leave its chain before its name is changed.
  auto known = [&] {
    if (bucket < 0) bucket = BucketOfName(R(i).name);
    return bucket;
  };
  const int32 prev = kxlink::Side(i).bucketPrev, next = R(i).next;
  const bool isPublic = (R(i).flags & kLinkFlagPublic) != 0;
  // `from` is the slot that should point at this record: the predecessor's next, or the bucket
  // head when there is no predecessor. If it points elsewhere the side links are stale, and the
  // function stops before touching the chain or the indexes.
  int32 &from = prev ? R(prev).next : kxlink::BucketHead(known());
  if (from != i) {
    DBAssert(__FILE__, __LINE__, "record not in its bucket");
    return;
  }
  if (isPublic) kxlink::UnindexPublic(i);
  else kxlink::WaitRemove(i);
  // Publics are pushed at the head and waiting externs appended at the tail, so publics come first
  // in a chain. With publics A, B and extern e, taking out B makes A the last public and leaves e
  // as the tail.
  from = next;
  // Only the last record of a chain is its tail, and only a public its last
  // public.
  if (next) kxlink::Side(next).bucketPrev = prev;
  else if (kxlink::BucketTail(known()) == i) kxlink::BucketTail(known()) = prev;
  if (isPublic && kxlink::BucketLastPublic(known()) == i) kxlink::BucketLastPublic(known()) = prev;
  R(i).next = 0;
  kxlink::Side(i).bucketPrev = 0;
}

// The record must already carry its name and public flag and be in no chain. A public pushed in
// front of others leaves the tail and the last public as they were; these two are set only where
// the bucket had none.
void BucketPushPublic(int32 bucket, int32 pub) {
  kxlink::IndexPublic(pub);
  const int32 next = kxlink::BucketHead(bucket);
  R(pub).next = next;
  kxlink::Side(pub).bucketPrev = 0;
  if (next) kxlink::Side(next).bucketPrev = pub;
  kxlink::BucketHead(bucket) = pub;
  if (!kxlink::BucketTail(bucket)) kxlink::BucketTail(bucket) = pub;
  if (!kxlink::BucketLastPublic(bucket)) kxlink::BucketLastPublic(bucket) = pub;
}

// Appends an unresolved extern at the bucket's tail.
void BucketAppend(int32 bucket, int32 e) {
  // The extern also joins the list of waiting externs, which LinkResolve walks by name. A record
  // put into the bucket without that step would not be found when its public appears.
  R(e).next = 0;
  const int32 tail = kxlink::BucketTail(bucket);
  kxlink::Side(e).bucketPrev = tail;
  if (tail) R(tail).next = e;
  else kxlink::BucketHead(bucket) = e;
  kxlink::BucketTail(bucket) = e;
  kxlink::WaitAppend(e);
}

// Record indexes gathered before they are worked on: a few in place, more
// on the heap.
class SmallIndexList {
 public:
  void Add(int32 i) {
    // The first eight indexes sit in few_ and the rest in more_, in order. The ninth index added
    // has k = 8 and lands in more_[0], which is where the subscript operator looks for it.
    if (n_ < kFew) few_[n_] = i;
    else more_.push_back(i);
    ++n_;
  }
  int32 Count() const { return n_; }
  int32 operator[](int32 k) const { return k < kFew ? few_[k] : more_[size_t(k - kFew)]; }

 private:
  static constexpr int32 kFew = 8;
  int32 few_[kFew] = {};
  int32 n_ = 0;
  std::vector<int32> more_;
};

// Chains through refdBy (field 5) or myExterns (field 6), headed by a
// public's own field; each member knows its predecessor and the head its
// last member.
enum Chain { kRefdBy, kMyExterns };
int32 &Link(int32 i, Chain c) { return c == kRefdBy ? R(i).refdBy : R(i).myExterns; }
int32 &Prev(int32 i, Chain c) {
  return c == kRefdBy ? kxlink::Side(i).refdByPrev : kxlink::Side(i).myExternsPrev;
}
int32 &Tail(int32 head, Chain c) {
  return c == kRefdBy ? kxlink::Side(head).refdByTail : kxlink::Side(head).myExternsTail;
}

// Appending keeps referrers and owned externs in the order they were added. The extern must not be
// in another chain of the same kind, as its link and predecessor are overwritten.
void ChainAppend(int32 head, Chain c, int32 e) {
  const int32 last = Tail(head, c);
  if (last) Link(last, c) = e;
  else Link(head, c) = e;
  Prev(e, c) = last;
  Link(e, c) = 0;
  Tail(head, c) = e;
}

// Removing the first member moves the head's own field on to the next one. Loops of the form
// "while the head has a member, take it out" end because of this, so a failed unlink must not be
// ignored there.
void ChainUnlink(int32 head, Chain c, int32 e) {
  const int32 prev = Prev(e, c), next = Link(e, c);
  int32 &from = prev ? Link(prev, c) : Link(head, c);
  if (from != e) {
    DBAssert(__FILE__, __LINE__, "extern not in its chain");
    return;
  }
  from = next;
  if (next) Prev(next, c) = prev;
  else Tail(head, c) = prev;
  Link(e, c) = 0;
  Prev(e, c) = 0;
}

// The public patches go through: an alias stands for its aliased public.
int32 RealPublic(int32 pub) { return (R(pub).flags & kLinkFlagAlias) ? R(pub).block : pub; }

// An extern is incomplete when the public it points at still has unresolved or incomplete externs
// of its own. The flag is worked out from the public's state at the moment of the call.
void SetIncomplete(int32 e, int32 pub) {
  if (kxlink::OwnsIncomplete(pub)) R(e).flags |= kLinkFlagIncomplete;
  else R(e).flags &= ~kLinkFlagIncomplete;
}

// A patch or unpatch run for the owner and, with the owner's value set to
// each in turn, for every clone in the owner's block (as the block stood
// before the first run).
template <class F>
void ForOwnerAndClones(int32 e, F f, bool clonesFirst) {
  int32 owner = R(e).block;
  // Clones exist only for owner classes that have a block, and then only if the owner's list has
  // entries. In all other cases the patch runs once, for the owner itself.
  const int32 n = ((kxlink::ClassRec(LinkClassOf(R(owner))).flags & kLinkClassHasBlock) && R(owner).list)
                      ? LinkListCount(R(owner).list)
                      : 0;
  if (n == 0) {
    f();
    return;
  }
  std::vector<int32> clones;
  for (int32 k = 0; k < n; ++k) clones.push_back(LinkListEntry(R(owner).list, k));
  if (!clonesFirst) f();
  for (int32 clone : clones) {
    // The patch procedures are given the extern and not the owner's value, so the clone is put
    // into the owner's record for the length of one run. The saved value must go back before the
    // next clone, or the record would end up naming a clone.
    int32 saved = R(owner).block;
    R(owner).block = clone;
    f();
    R(owner).block = saved;
  }
  if (clonesFirst) f();
}

// Passes -1 where AddExtern passes the index of a single place. For an owner with clones c1 and c2
// the patch runs for the owner, then c1, then c2.
void PatchAll(int32 pub, int32 e) {
  int32 real = RealPublic(pub);
  LinkPatchProc patch = kxlink::ClassRec(LinkClassOf(R(real))).patch;
  if (!patch) return;
  ForOwnerAndClones(e, [&] { patch(real, e, -1); }, false);
}

// Runs in the opposite sense to PatchAll: with clones c1 and c2 the order is c1, c2, then the
// owner. The public must still hold its class and alias target, since the procedure is chosen from
// them.
void UnpatchAll(int32 pub, int32 e) {
  LinkUnpatchProc unpatch = kxlink::ClassRec(LinkClassOf(R(RealPublic(pub)))).unpatch;
  if (!unpatch) return;
  ForOwnerAndClones(e, [&] { unpatch(e, -1); }, true);
}

// Makes a resolved extern wait in its bucket again; `pubBucket` is the
// public's bucket, the extern's too when they share their name record (-1:
// not known).
void Unresolve(int32 pub, int32 e, int32 pubBucket = -1) {
  // Unpatching comes first, while the extern is still tied to its public. After that its next
  // field stops naming the public and becomes a bucket link again.
  UnpatchAll(pub, e);
  ChainUnlink(pub, kRefdBy, e);
  R(e).next = 0;
  R(e).flags |= kLinkFlagUnresolved;
  BucketAppend(pubBucket >= 0 && R(e).name == R(pub).name ? pubBucket : BucketOfName(R(e).name), e);
}

// RemovePublicSteps and OwnRemoval call each other: freeing a public's externs can take the last
// referrer from another public that owns its value, and that one must then go too.
void OwnRemoval(int32 pub);

// Publics whose value belongs to the linker: a code module, a library
// function, a resource handle taken from a VI file. They go (with their
// value) when their last referrer goes.
bool OwnsItsValue(int32 cls) { return cls == kLinkKXSB || cls == kLinkXFun || cls == kLinkGENH; }

void RemovePublicSteps(int32 pub) {
  // The name's text (and so its bucket) stays while the public holds it.
  const int32 bucket = BucketOfName(R(pub).name);
  // Every referrer waits again for a public of that name.
  while (R(pub).refdBy) Unresolve(pub, R(pub).refdBy, bucket);
  // Every owned extern goes.
  while (int32 e = R(pub).myExterns) {
    // The resolution is read before anything is unlinked, because it decides where the extern
    // sits: in its target's referrer chain when resolved, in a bucket when waiting. It is also
    // needed after the extern has been freed.
    int32 target = kxlink::Resolution(e);
    if (target) {
      UnpatchAll(target, e);
      ChainUnlink(target, kRefdBy, e);
    } else {
      BucketUnlink(-1, e);
    }
    ChainUnlink(pub, kMyExterns, e);
    LinkFreeRecord(e);
    // Tested after the extern has left the referrer chain, so an empty chain means this was the
    // last referrer. A target whose value belongs elsewhere, such as a VI, stays in the table
    // without referrers.
    if (target && !R(target).refdBy && OwnsItsValue(LinkClassOf(R(target)))) OwnRemoval(target);
  }
  BucketUnlink(bucket, pub);
  LinkFreeRecord(pub);
}

// The module's unload message: message word 0 and selector 24 before its
// entry (versions 0 to 3), or the seventh procedure of its table (4).
void SendUnload(KXSBHeader *module) {
  if (!module) return;
  if (module->version >= 4) {
    // The calling thread's information word is the module's own first word.
    GetSetKXInfo(2, reinterpret_cast<intptr_t>(&module->moduleWords[0]));
    auto **table = static_cast<void **>(module->mainEntry);
    // Both the table and its seventh slot may be empty, and then the module gets no message.
    if (table && table[6]) reinterpret_cast<void (*)()>(table[6])();
  } else {
    module->moduleWords[0] = 0;
    module->moduleWords[1] = 24;
    if (module->mainEntry) reinterpret_cast<void (*)()>(module->mainEntry)();
  }
}

// The module's 'KXSB' and 'PLAT' resources in the temporary code-module
// file go with it.
void DropModuleResources(int32 id) {
  // A file not made yet holds nothing to drop.
  const ResFileRefNum rf = TempResFileIfOpen(1);
  if (!rf) return;
  for (int32 type : {kLinkCodeKXSB, int32(kx::FourCC("PLAT"))}) {
    UHandle h = nullptr;
    // The handle is disposed only once RRemove has succeeded. If the removal fails the resource
    // stays in the file along with its handle.
    if (RGet(rf, type, id, &h) == mgNoErr && h && RRemove(h, rf) == mgNoErr) AZDisposeHandle(h);
  }
}

void OwnRemoval(int32 pub) {
  int32 cls = LinkClassOf(R(pub));
  if (cls == kLinkKXSB) {
    // The module pointer is kept in a local because RemovePublicSteps frees the record that holds
    // it. The code itself is unloaded last, after the places that refer to it have been unpatched.
    auto *module = reinterpret_cast<KXSBHeader *>(R(pub).block);
    // The unload message runs the module's own code, so it is sent only if none of the module's
    // externs is unresolved or incomplete. It goes out before those externs are unpatched.
    if (!kxlink::OwnsIncomplete(pub)) SendUnload(module);
    if (module && module->cleared) {
      DisposeUnitAccessRec(reinterpret_cast<UnitAccessRec *>(module->cleared));
      // Zeroed after disposal, so that the unloading further down does not find a pointer to a
      // record that is gone.
      module->cleared = 0;
    }
    if (module) DropModuleResources(module->callerNumber);
    if (R(pub).path) FDisposePath(R(pub).path);
    R(pub).path = nullptr;
    RemovePublicSteps(pub);
    if (module) UnloadExtCode(module);
  } else if (cls == kLinkXFun) {
    auto rec = reinterpret_cast<UHandle>(R(pub).block);
    if (rec && *rec) {
      auto *f = reinterpret_cast<SharedFuncRec *>(*rec);
      if (f->unitAccess) DisposeUnitAccessRec(static_cast<UnitAccessRec *>(f->unitAccess));
      UnloadExternalLib(f->library);
      AZDisposeHandle(rec);
    }
    if (R(pub).path) FDisposePath(R(pub).path);
    R(pub).path = nullptr;
    RemovePublicSteps(pub);
  } else if (cls == kLinkGENH) {
    // The handle was detached from its file for this public: once every
    // place holding it is cleared, nothing else disposes it.
    auto h = reinterpret_cast<UHandle>(R(pub).block);
    RemovePublicSteps(pub);
    if (h) AZDisposeHandle(h);
  } else {
    RemovePublicSteps(pub);
  }
}

// The public of a VI record under one class; 0 when none.
int32 VIPublic(InstrHandle vi, int32 code) {
  int32 p = 0;
  // Room for a Pascal string: one length byte and up to 255 characters. The lookup works on this
  // copy and not on bytes inside the VI's handle.
  uInt8 name[256];
  std::memcpy(name, Rec(vi)->name, 256);
  LinkLookupPublic(name, code, &p);
  return p;
}

// The owner public of an extern query, or 0.
int32 OwnerPublic(ConstPStr ownerName, int32 ownerCode) {
  int32 p = 0;
  if (!KnownClass(LinkClassIndex(ownerCode))) return 0;
  LinkLookupPublic(ownerName, ownerCode, &p);
  return p;
}

// An extern stands for one owner, one target class and one target name, and lists the places that
// use it. The search therefore goes through the owner's externs and asks whether a matching one
// lists the place. Unknown classes and missing owners give 0.
int32 FindOwnedExtern(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode) {
  int32 owner = OwnerPublic(ownerName, ownerCode);
  int32 tc = LinkClassIndex(targetCode);
  if (!owner || !KnownClass(tc)) return 0;
  for (int32 e = R(owner).myExterns; e; e = R(e).myExterns)
    if (LinkClassOf(R(e)) == tc && kxlink::ListFind(R(e).list, place) >= 0) return e;
  return 0;
}

}  // namespace

LinkNeighbours &LinkNeighbourHooks() {
  // A function-local static is built on the first call, so hooks can be installed from other
  // static initialisers whatever order those run in.
  static LinkNeighbours hooks;
  return hooks;
}

namespace kxlink {

// Incompleteness spreads through the incomplete flag. If B has an unresolved extern, A's extern to
// B is marked incomplete when it resolves, and from then on A counts as incomplete as well.
bool OwnsIncomplete(int32 pub) {
  for (int32 e = R(pub).myExterns; e; e = R(e).myExterns)
    if (R(e).flags & (kLinkFlagUnresolved | kLinkFlagIncomplete)) return true;
  return false;
}

InstrHandle OwnerVI(int32 owner) {
  // What the value means depends on the owner's class: the VI itself, a heap that belongs to a VI,
  // or a data space that points back to its VI. Owners of other classes have no VI and give null.
  int32 value = R(owner).block;
  switch (LinkClassOf(R(owner))) {
    case kLinkKXIN:
    case kLinkKXCC:
      return reinterpret_cast<InstrHandle>(value);
    case kLinkFPHP:
    case kLinkBDHP:
      return value ? kx::HeapVI(reinterpret_cast<OHeap>(value)) : nullptr;
    case kLinkVIDS: {
      DataSpace *ds = DSOf(reinterpret_cast<UHandle>(value));
      return ds ? ds->vi : nullptr;
    }
    default:
      return nullptr;
  }
}

}  // namespace kxlink

int32 LinkVIClassCode(InstrHandle vi) {
  // A null VI is answered with the KXIN code, the same as a VI that is not a control.
  return (vi && Rec(vi)->viType == kVITypeControl) ? kLinkCodeKXCC : kLinkCodeKXIN;
}

// A result of 0 can mean an unknown class, no such public, or a public whose value is 0. A caller
// that must tell these apart needs the lookup itself.
int32 LinkPublicValue(ConstPStr name, int32 code) {
  int32 p = 0;
  if (!KnownClass(LinkClassIndex(code))) return 0;
  return LinkLookupPublic(name, code, &p) ? R(p).block : 0;
}

// ---- Publics ----

Bool32 LinkAddPublic(int32 value, ConstPStr name, const void *descriptor, int32 code, Path path, int32 *index) {
  int32 cls = ClassIndexChecked(code, "LinkAddPublic: unknown link class");
  if (index) *index = 0;
  if (cls < 0) return 0;
  int32 nameOff = 0;
  int32 bucket = LinkInternName(name, &nameOff);
  // A result of 1 means the public was already there; it is left as it is, and the value,
  // descriptor and path passed in are not used. A result of 0 covers both a new public and a
  // failure, and then a nonzero index shows that the record was made.
  if (int32 p = LinkFindPublic(bucket, cls, nameOff)) {
    if (index) *index = p;
    return 1;
  }
  int32 p = kxlink::NewPublicRecord(value, nameOff, descriptor, cls, path, bucket);
  if (index) *index = p;
  if (p) LinkResolve(bucket, p);
  return 0;
}

int32 kxlink::NewPublicRecord(int32 value, int32 nameOff, const void *descriptor, int32 cls, Path path,
                              int32 bucket) {
  // Makes and indexes the record but does not resolve anything: externs already waiting for this
  // name stay waiting until the caller runs LinkResolve. The path pointer is stored as given, not
  // copied.
  if (bucket < 0) bucket = BucketOfName(nameOff);
  int32 p = LinkNewRecord();
  if (!p) {
    kxlink::FreeNameIfUnused(nameOff);
    return 0;
  }
  // The class index lives in the top byte and the flags below it. Class 3, for example,
  // contributes 0x03000000.
  R(p).flags = cls << 24 | kLinkFlagPublic;
  R(p).name = nameOff;
  kxlink::NameUse(nameOff, 1);
  R(p).block = value;
  // The copy is made into a local first, so no reference into the record table is held across a
  // call that may allocate. The block list below is made the same way.
  int32 d = kxlink::CopyDescr(descriptor);
  R(p).descr = d;
  R(p).path = path;
  // Classes with a block start with an empty list; ForOwnerAndClones later reads the owner's
  // clones from it.
  if (kxlink::ClassRec(cls).flags & kLinkClassHasBlock) {
    int32 list = kxlink::NewList();
    R(p).list = list;
  }
  BucketPushPublic(bucket, p);
  return p;
}

int32 kxlink::NewExternRecord(int32 owner, int32 cls, int32 nameOff, int32 descr, int32 list, Path path) {
  // Takes over a descriptor and a place list that already exist. The extern starts out waiting
  // even if its public is present, so the caller has to resolve it. If no record is to be had it
  // returns 0 without counting a use of the name.
  int32 e = LinkNewRecord();
  if (!e) return 0;
  R(e).flags = cls << 24 | kLinkFlagExtern | kLinkFlagUnresolved;
  R(e).name = nameOff;
  kxlink::NameUse(nameOff, 1);
  R(e).block = owner;
  R(e).descr = descr;
  R(e).list = list;
  R(e).path = path;
  ChainAppend(owner, kMyExterns, e);
  BucketAppend(BucketOfName(nameOff), e);
  return e;
}

void LinkResolve(int32 bucket, int32 pub) {
  int32 patchPub = pub;
  if (R(pub).flags & kLinkFlagAlias) {
    patchPub = R(pub).block;
    DBPrintf("Resolve: public: %p, %d; alias: %p, %d", LinkNameText(R(pub).name), int(LinkClassOf(R(pub))),
             LinkNameText(R(patchPub).name), int(LinkClassOf(R(patchPub))));
  }
  // The waiting externs that match, taken out of the bucket before anything
  // is patched (patching may add records).
  SmallIndexList matches;
  const int32 pubCls = LinkClassOf(R(pub));
  for (int32 cur = kxlink::FirstWaiting(R(pub).name), next = 0; cur; cur = next) {
    // Read before the body runs, because BucketUnlink takes the current extern off the waiting
    // list.
    next = kxlink::NextWaiting(cur);
    const int32 cls = LinkClassOf(R(cur));
    // Classes must be equal, except that an extern of class KXPR is also satisfied by a KXIN
    // public. The names need no comparison, since the list holds the externs waiting on this very
    // name record.
    if (cls == pubCls || (cls == kLinkKXPR && pubCls == kLinkKXIN)) {
      BucketUnlink(bucket, cur);
      matches.Add(cur);
    }
  }
  for (int32 k = 0; k < matches.Count(); ++k) {
    const int32 e = matches[k];
    ChainAppend(pub, kRefdBy, e);
    // While an extern waits, next is its bucket link; once resolved, the same field names its
    // public. This is why it has to be out of the bucket before this assignment.
    R(e).next = pub;
    SetIncomplete(e, pub);
    R(e).flags &= ~kLinkFlagUnresolved;
    if (!(R(e).flags & kLinkFlagAlias)) PatchAll(patchPub, e);
    // An alias extern has nothing to patch. Its owner is itself a public that others may be
    // waiting for, so the owner is resolved in turn under its own name.
    if (R(e).flags & kLinkFlagAlias) {
      int32 owner = R(e).block;
      LinkResolve(BucketOfName(R(owner).name), owner);
    }
  }
}

void LinkRemovePublic(ConstPStr name, int32 code) {
  int32 p = 0;
  if (!KnownClass(LinkClassIndex(code)) || !LinkLookupPublic(name, code, &p)) {
    DBAssert(__FILE__, __LINE__, "LinkRemovePublic: no such public");
    return;
  }
  OwnRemoval(p);
}

Bool32 LinkerClassIndexByName(ConstPStr name, int32 code, int32 *result) {
  int32 cls = LinkClassIndex(code);
  if (!KnownClass(cls)) return 0;
  int32 p = 0;
  if (!LinkLookupPublic(name, code, &p)) {
    // The load's own result is not looked at: what counts is whether the second lookup finds the
    // public. Classes without a load procedure fail at that lookup.
    if (LinkLoadProc load = kxlink::ClassRec(cls).load) load(name, nullptr, nullptr, kLinkCodeNONE, nullptr, 0);
    if (!LinkLookupPublic(name, code, &p)) return 0;
  }
  // What comes back is the public's value, not the index of its record.
  if (result) *result = R(p).block;
  return 1;
}

// ---- Externs ----

int32 AddExtern(int32 ownerValue, int32 place, ConstPStr ownerName, int32 ownerCode, ConstPStr targetName,
                const void *descriptor, int32 targetCode, Path loadArg, Path recordedPath) {
  int32 oc = ClassIndexChecked(ownerCode, "AddExtern: unknown owner class");
  int32 tc = ClassIndexChecked(targetCode, "AddExtern: unknown target class");
  if (oc < 0 || tc < 0) return 0;
  int32 owner = 0;
  // The owner must have its public before its externs are added. The value is compared too, so
  // that a different object registered under the same name and class does not receive the extern.
  if (!LinkLookupPublic(ownerName, ownerCode, &owner) || R(owner).block != ownerValue) {
    DBAssert(__FILE__, __LINE__, "AddExtern: the owner has no public");
    return 0;
  }
  int32 nameOff = 0;
  int32 bucket = LinkInternName(targetName, &nameOff);
  int32 target = LinkFindPublic(bucket, tc, nameOff);
  if (!target) {
    if (LinkLoadProc load = kxlink::ClassRec(tc).load) {
      // The name record may be freed and made again while the load looks
      // things up: hold it.
      kxlink::NameUse(nameOff, 1);
      load(targetName, loadArg, recordedPath, ownerCode, descriptor, 0);
      kxlink::NameUse(nameOff, -1);
      bucket = LinkInternName(targetName, &nameOff);
      target = LinkFindPublic(bucket, tc, nameOff);
    }
  }
  // An extern of the same owner and target class takes the place.
  int32 e = 0;
  if (target) {
    for (int32 x = R(RealPublic(target)).refdBy; x && !e; x = R(x).refdBy)
      if (R(x).block == owner && LinkClassOf(R(x)) == tc) e = x;
  } else {
    // The waiting extern of this owner and class among those of the name.
    for (int32 x = kxlink::FirstWaiting(nameOff); x && !e; x = kxlink::NextWaiting(x))
      if (R(x).block == owner && LinkClassOf(R(x)) == tc) e = x;
  }
  int32 placeIndex = 0;
  if (e) {
    int32 at = kxlink::ListFind(R(e).list, place);
    if (at >= 0) {
      // Place -1 may be added repeatedly. For another place a duplicate raises the assertion, but
      // the call goes on and patches that place again at its existing index.
      if (place != -1) DBAssert(__FILE__, __LINE__, "AddExtern: the place is already linked");
      placeIndex = at;
    } else {
      int32 list = R(e).list;
      // ListAdd takes the list by address and may replace it, so the result has to be written back
      // to the record. When it fails the record keeps its old list.
      if (kxlink::ListAdd(&list, place) != mgNoErr) {
        DBAssert(__FILE__, __LINE__, "AddExtern: the place list cannot grow");
        return 0;
      }
      R(e).list = list;
      // A new place goes to the end of the list: after a third place is added the count is 3 and
      // its index is 2.
      placeIndex = LinkListCount(list) - 1;
    }
  } else {
    e = LinkNewRecord();
    if (!e) {
      kxlink::FreeNameIfUnused(nameOff);
      return 0;
    }
    R(e).flags = tc << 24 | kLinkFlagExtern | kLinkFlagUnresolved;
    R(e).name = nameOff;
    kxlink::NameUse(nameOff, 1);
    R(e).block = owner;
    int32 d = kxlink::CopyDescr(descriptor);
    R(e).descr = d;
    int32 list = kxlink::NewListOf(place);
    R(e).list = list;
    if (!list) DBAssert(__FILE__, __LINE__, "AddExtern: the link heap is full");
    Path copy = recordedPath;
    // FPathToPath replaces the pointer with one to a duplicate, so the extern gets a path of its
    // own. If duplication fails it holds none, rather than sharing the caller's.
    if (copy && FPathToPath(&copy) != mgNoErr) copy = nullptr;
    R(e).path = copy;
    ChainAppend(owner, kMyExterns, e);
    if (target) {
      ChainAppend(RealPublic(target), kRefdBy, e);
      R(e).next = RealPublic(target);
    } else {
      BucketAppend(bucket, e);
    }
    placeIndex = 0;
  }
  // Returning 0 here is not a failure: the extern is recorded and waits, and LinkResolve patches
  // it when the public arrives. A result of 1 means that the target was present.
  if (!target) return 0;
  int32 real = RealPublic(target);
  if (R(e).flags & kLinkFlagUnresolved) R(e).flags &= ~kLinkFlagUnresolved;
  SetIncomplete(e, real);
  if (LinkPatchProc patch = kxlink::ClassRec(LinkClassOf(R(real))).patch) patch(real, e, placeIndex);
  return 1;
}

int32 RemExtern(int32 ownerValue, int32 place, ConstPStr ownerName, int32 ownerCode, ConstPStr targetName,
                int32 targetCode) {
  int32 oc = LinkClassIndex(ownerCode), tc = LinkClassIndex(targetCode);
  if (!KnownClass(oc) || !KnownClass(tc)) {
    DBAssert(__FILE__, __LINE__, "RemExtern: unknown link class");
    return 0;
  }
  int32 nameOff = 0;
  int32 bucket = LinkInternName(targetName, &nameOff);
  int32 target = LinkFindPublic(bucket, tc, nameOff);
  int32 real = target ? RealPublic(target) : 0;
  int32 owner = 0;
  {
    // Looking up the owner's name may create a name record, which is dropped again if nothing uses
    // it. An owner with another value counts as no owner.
    int32 ownerNameOff = 0;
    int32 ob = LinkInternName(ownerName, &ownerNameOff);
    owner = LinkFindPublic(ob, oc, ownerNameOff);
    if (owner && R(owner).block != ownerValue) owner = 0;
    kxlink::FreeNameIfUnused(ownerNameOff);
  }
  int32 e = 0;
  if (owner) {
    if (real) {
      for (int32 x = R(real).refdBy; x && !e; x = R(x).refdBy)
        if (R(x).block == owner && LinkClassOf(R(x)) == tc) e = x;
    } else {
      for (int32 x = kxlink::FirstWaiting(nameOff); x && !e; x = kxlink::NextWaiting(x))
        if (R(x).block == owner && LinkClassOf(R(x)) == tc) e = x;
    }
  }
  if (!e) {
    kxlink::FreeNameIfUnused(nameOff);
    return 0;
  }
  int32 at = kxlink::ListFind(R(e).list, place);
  if (at >= 0) {
    // Unpatching must come before the place is deleted, since the procedure finds the place
    // through its index in the list. A waiting extern has not been patched, so its place is simply
    // removed.
    if (real && !(R(e).flags & kLinkFlagUnresolved)) {
      if (LinkUnpatchProc unpatch = kxlink::ClassRec(LinkClassOf(R(real))).unpatch) unpatch(e, at);
    }
    kxlink::ListDeleteAt(R(e).list, at);
  }
  // The result tells whether the extern itself went. With places 4 and 7, removing 4 leaves the
  // extern and returns 0; removing 7 then empties the list, and the call returns 1.
  if (LinkListCount(R(e).list) > 0) return 0;
  ChainUnlink(owner, kMyExterns, e);
  // The unresolved flag decides which chain the extern is in, whether or not a public of that name
  // exists.
  if (real && !(R(e).flags & kLinkFlagUnresolved)) ChainUnlink(real, kRefdBy, e);
  else BucketUnlink(bucket, e);
  LinkFreeRecord(e);
  if (real && !R(real).refdBy && OwnsItsValue(LinkClassOf(R(real)))) OwnRemoval(real);
  return 1;
}

// ---- VIs ----

void LinkRefreshVI(InstrHandle vi) {
  if (!vi) return;
  Path path = Rec(vi)->viPath;
  if (int32 p = VIPublic(vi, LinkVIClassCode(vi))) {
    // The publics borrow the VI's own path pointer instead of holding copies, so they must be
    // brought up to date whenever that path is replaced.
    R(p).path = path;
    UHandle conn = Rec(vi)->connTM;
    int32 size = conn ? DSGetHandleSize(conn) : 0;
    for (int32 e = R(p).refdBy; e; e = R(e).refdBy) {
      int32 ownerCls = LinkClassOf(R(R(e).block));
      // The stored descriptor is renewed only for externs owned by VIs and controls. Referrers
      // owned by diagrams and other classes keep the one they have.
      if (ownerCls != kLinkKXIN && ownerCls != kLinkKXCC) continue;
      int32 d = R(e).descr;
      // The copy is taken from the handle's bytes, which may move when the
      // name heap grows: copy them out first.
      std::vector<uInt8> bytes(size);
      if (size) std::memcpy(bytes.data(), *conn, size);
      if (!kxlink::SetDescrBytes(&d, size ? bytes.data() : nullptr, size))
        DBAssert(__FILE__, __LINE__, "LinkRefreshVI: the descriptor copy cannot be resized");
      R(e).descr = d;
    }
  }
  for (int32 code : {kLinkCodeVIDS, kLinkCodeFPHP, kLinkCodeBDHP})
    if (int32 p = VIPublic(vi, code)) R(p).path = path;
}

namespace {

// One public of a VI renamed: referrers follow it to the new name.
void RenamePublic(int32 p, int32 newName, int32 newBucket, Path path, InstrHandle vi) {
  int32 oldName = R(p).name;
  // The name record is the same, for instance because LinkRenameVI has overwritten its text in
  // place. Referrers share that record, so only the path is left to update.
  if (oldName == newName) {
    R(p).path = path;
    return;
  }
  // Must come while the record still has its old name, from which its bucket is found.
  BucketUnlink(BucketOfName(oldName), p);
  const int32 cls = LinkClassOf(R(p));
  for (int32 e = R(p).refdBy; e; e = R(e).refdBy) {
    if (R(e).name != oldName) DBAssert(__FILE__, __LINE__, "LinkRenameVI: a referrer of another name");
    // The new name gains a use before the old one loses it, and the record is switched in between.
    // Neither name is left without a counted use while the extern still refers to it.
    kxlink::NameUse(newName, 1);
    R(e).name = newName;
    kxlink::NameUse(oldName, -1);
    // For a KXIN public referred to by a diagram, the places are nodes that show the VI's name, so
    // their labels are changed along with the link.
    if (cls == kLinkKXIN && LinkClassOf(R(R(e).block)) == kLinkBDHP) {
      OHeap heap = reinterpret_cast<OHeap>(R(R(e).block).block);
      InstrHandle caller = kx::HeapVI(heap);
      // Relabelling should not count as an edit to be backed up. The suppression is lifted
      // afterwards only if this call returned nonzero, so a caller that was already suppressed
      // stays that way.
      Bool32 wasClear = caller ? kx::SuppressBackup(caller, 1) : 0;
      int32 n = LinkListCount(R(e).list);
      for (int32 k = 0; k < n; ++k) {
        int32 node = LinkListEntry(R(e).list, k);
        if (auto *label = LinkNeighbourHooks().setNodeLabel) label(heap, node, LinkNameText(newName));
      }
      if (caller && wasClear) kx::SuppressBackup(caller, 0);
    }
  }
  kxlink::NameUse(newName, 1);
  R(p).name = newName;
  R(p).path = path;
  kxlink::NameUse(oldName, -1);
  BucketPushPublic(newBucket, p);
  // Externs waiting under the new name whose owner already refers to this
  // public are merged into that referrer.
  std::vector<int32> waiting;
  for (int32 x = kxlink::BucketHead(newBucket); x; x = R(x).next)
    if ((R(x).flags & kLinkFlagExtern) && R(x).name == newName && LinkClassOf(R(x)) == cls) waiting.push_back(x);
  // Works from the gathered list because the loop frees records and unlinks them from the chain
  // just walked.
  for (int32 x : waiting) {
    int32 into = 0;
    for (int32 e = R(p).refdBy; e && !into; e = R(e).refdBy)
      if (R(e).block == R(x).block && LinkClassOf(R(e)) == LinkClassOf(R(x))) into = e;
    if (!into) continue;
    int32 n = LinkListCount(R(x).list);
    for (int32 k = 0; k < n; ++k) {
      int32 place = LinkListEntry(R(x).list, k);
      int32 list = R(into).list;
      // Places already present are skipped. If the waiting extern lists 3 and 5 and the referrer
      // lists 5, only 3 is added; the list becomes 5, 3 and the patch runs for index 1.
      if (kxlink::ListFind(list, place) >= 0) continue;
      kxlink::ListAdd(&list, place);
      R(into).list = list;
      if (LinkPatchProc patch = kxlink::ClassRec(cls).patch) patch(p, into, LinkListCount(list) - 1);
    }
    // The merged extern is in two chains, its bucket and its owner's list, and must leave both
    // before the record is freed.
    BucketUnlink(newBucket, x);
    ChainUnlink(R(x).block, kMyExterns, x);
    LinkFreeRecord(x);
  }
  // Runs after the merge, so that the externs resolved here belong to owners that had no referrer
  // to this public yet. Otherwise one owner could hold two externs for the same target.
  LinkResolve(newBucket, p);
  (void)vi;
}

}  // namespace

void LinkRenameVI(InstrHandle vi, ConstPStr newName, Path newPath, Bool32 markCallers) {
  if (!vi || !newName) return;
  uInt8 oldName[256];
  std::memcpy(oldName, Rec(vi)->name, 256);
  // The publics are looked up under the old name, so this has to happen before SetVIName. Heaps
  // and the data space are asked for only if the VI has them.
  int32 pubs[4] = {VIPublic(vi, LinkVIClassCode(vi)), Rec(vi)->fpHeap ? VIPublic(vi, kLinkCodeFPHP) : 0,
                   Rec(vi)->bdHeap ? VIPublic(vi, kLinkCodeBDHP) : 0, Rec(vi)->ds ? VIPublic(vi, kLinkCodeVIDS) : 0};
  if (!pubs[0]) {
    DBAssert(__FILE__, __LINE__, "LinkRenameVI: the VI has no public");
    return;
  }
  int32 newNameOff = 0;
  int32 newBucket = LinkInternName(newName, &newNameOff);
  kxlink::NameUse(newNameOff, 1);  // held while the publics move
  const bool sameRecord = newNameOff == R(pubs[0]).name;
  // Overwriting the text in place shows the new spelling to everything that shares the record,
  // without moving a public or an extern.
  if (sameRecord) {
    kxlink::OverwriteName(newNameOff, newName);
  } else {
    UHandle callers = Rec(vi)->callers;
    // The callers' diagrams are fetched before the publics move, because RenamePublic relabels
    // nodes through the diagram heaps that refer to this VI.
    for (int32 i = 0; i < VIListCount(callers); ++i) GetBDHeap(VIListAt(Rec(vi)->callers, i));
  }
  if (newPath) {
    // An existing path is overwritten in place, so its pointer stays valid for the publics that
    // hold it. Without one a duplicate is made, and a null new path drops the VI's path.
    if (Rec(vi)->viPath) FPathCpy(Rec(vi)->viPath, newPath);
    else {
      Path copy = newPath;
      if (FPathToPath(&copy) == mgNoErr) Rec(vi)->viPath = copy;
    }
  } else if (Rec(vi)->viPath) {
    FDisposePath(Rec(vi)->viPath);
    Rec(vi)->viPath = nullptr;
  }
  SetVIName(vi, newName);
  // Each public found takes the VI's current path here, which also replaces a pointer to a path
  // disposed above.
  for (int32 p : pubs)
    if (p) RenamePublic(p, newNameOff, newBucket, Rec(vi)->viPath, vi);
  kxlink::NameUse(newNameOff, -1);
  if (markCallers) {
    for (int32 i = 0; i < VIListCount(Rec(vi)->callers); ++i) kx::VIDocMod(VIListAt(Rec(vi)->callers, i), 0x10000200);
  }
  (void)oldName;
}

// Differs from LinkRenameVI in that referrers do not follow the VI. They go back to waiting under
// the name they ask for, and externs waiting under the new name are attached instead.
void LinkMoveVI(InstrHandle vi, ConstPStr newName) {
  if (!vi || !newName) return;
  int32 pubs[4] = {VIPublic(vi, LinkVIClassCode(vi)), VIPublic(vi, kLinkCodeFPHP), VIPublic(vi, kLinkCodeBDHP),
                   VIPublic(vi, kLinkCodeVIDS)};
  SetVIName(vi, newName);
  int32 newNameOff = 0;
  int32 newBucket = LinkInternName(newName, &newNameOff);
  kxlink::NameUse(newNameOff, 1);
  for (int32 p : pubs) {
    if (!p) continue;
    while (R(p).refdBy) Unresolve(p, R(p).refdBy);
    int32 oldName = R(p).name;
    BucketUnlink(BucketOfName(oldName), p);
    kxlink::NameUse(newNameOff, 1);
    R(p).name = newNameOff;
    kxlink::NameUse(oldName, -1);
    BucketPushPublic(newBucket, p);
    // Done for one public at a time, so the next public's referrers are still patched to their old
    // target while this one is being resolved.
    LinkResolve(newBucket, p);
  }
  kxlink::NameUse(newNameOff, -1);
}

void LinkRelinkDataSpace(InstrHandle vi, Bool32 reentrant) {
  int32 p = (vi && Rec(vi)->ds) ? VIPublic(vi, kLinkCodeVIDS) : 0;
  if (!p) {
    DBAssert(__FILE__, __LINE__, "LinkRelinkDataSpace: no data space or no public");
    return;
  }
  // Switching to the reentrant form is refused once clones exist, as the relinking below expects a
  // data space that stands alone.
  if (reentrant && DSOf(Rec(vi)->ds)->nextDS) {
    DBAssert(__FILE__, __LINE__, "LinkRelinkDataSpace: the data space already has clones");
    return;
  }
  std::vector<int32> referrers;
  for (int32 e = R(p).refdBy; e; e = R(e).refdBy) referrers.push_back(e);
  for (int32 e : referrers) {
    // The patch procedures are run under a matching flag: the flag is set to the old mode while
    // the old links are undone, then to the new mode while they are made again. Both steps are
    // needed for each referrer.
    if (reentrant) Rec(vi)->flags &= ~kVIFlagParallel;
    else Rec(vi)->flags |= kVIFlagParallel;
    UnpatchAll(p, e);
    if (reentrant) Rec(vi)->flags |= kVIFlagParallel;
    else Rec(vi)->flags &= ~kVIFlagParallel;
    PatchAll(p, e);
  }
  // Sets the final mode here too, because with no referrers the loop above would leave the flag
  // unchanged.
  if (reentrant) Rec(vi)->flags |= kVIFlagParallel;
  else Rec(vi)->flags &= ~kVIFlagParallel;
}

int32 LinkForEachReferrer(InstrHandle vi, LinkReferrerProc procedure, void *argument) {
  if (!vi) return 0;
  int32 p = VIPublic(vi, kLinkCodeKXIN);
  if (!p) return 0;
  // Nodes are gathered before the procedure is called, so it may change links without upsetting
  // the walk. The heaps themselves must stay valid until the calls are over.
  std::vector<std::pair<OHeap, int32>> nodes;
  for (int32 e = R(p).refdBy; e; e = R(e).refdBy) {
    if (LinkClassOf(R(R(e).block)) != kLinkBDHP) continue;
    OHeap heap = reinterpret_cast<OHeap>(R(R(e).block).block);
    int32 n = LinkListCount(R(e).list);
    for (int32 k = 0; k < n; ++k) nodes.push_back({heap, LinkListEntry(R(e).list, k)});
  }
  for (auto &[heap, node] : nodes)
    if (procedure(heap, node, argument)) return 1;
  return 0;
}

Bool32 LinkIsVIReferenced(InstrHandle vi) {
  if (!vi) return 0;
  int32 p = VIPublic(vi, LinkVIClassCode(vi));
  if (!p) return 0;
  for (int32 e = R(p).refdBy; e; e = R(e).refdBy) {
    // The owner may be a VI, a heap or a data space, and is traced to its VI here. References from
    // the VI to itself do not count, nor do those from VIs that are neither in the VI list nor the
    // one HolderVI(0) gives.
    InstrHandle referrer = kxlink::OwnerVI(R(e).block);
    if (!referrer || referrer == vi) continue;
    if (IsVIInList(referrer) || referrer == HolderVI(0)) return 1;
  }
  return 0;
}

// ---- Queries ----

Bool32 LinkGetExternName(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode, PStr name) {
  int32 e = FindOwnedExtern(ownerName, ownerCode, place, targetCode);
  if (!e) return 0;
  ConstPStr text = LinkNameText(R(e).name);
  // Copies the length byte and the characters, so a five-letter name takes 6 bytes. The caller's
  // buffer must have room for a full Pascal string of 256 bytes.
  std::memcpy(name, text, text[0] + 1);
  return 1;
}

int32 LinkGetExternTarget(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode) {
  int32 e = FindOwnedExtern(ownerName, ownerCode, place, targetCode);
  if (!e) return 0;
  if (int32 t = kxlink::Resolution(e)) return R(t).block;
  // An extern without a resolution answers with its recorded path pointer in the same integer. The
  // caller cannot tell from the number alone whether it has a value or a path.
  return reinterpret_cast<int32>(R(e).path);
}

const void *LinkGetExternDescr(ConstPStr ownerName, int32 ownerCode, int32 place, int32 targetCode) {
  int32 e = FindOwnedExtern(ownerName, ownerCode, place, targetCode);
  if (!e) return nullptr;
  // The public's own descriptor wins over the one recorded with the extern; the extern's copy
  // serves when the target is absent or has none.
  if (int32 t = kxlink::Resolution(e))
    if (R(t).descr) return LinkDescr(R(t).descr);
  return LinkDescr(R(e).descr);
}

Bool32 LinkHasExtern(ConstPStr ownerName, int32 ownerCode, ConstPStr targetName, int32 targetCode) {
  int32 owner = OwnerPublic(ownerName, ownerCode);
  int32 tc = LinkClassIndex(targetCode);
  if (!owner || !KnownClass(tc)) return 0;
  for (int32 e = R(owner).myExterns; e; e = R(e).myExterns) {
    if (LinkClassOf(R(e)) != tc) continue;
    ConstPStr n = LinkNameText(R(e).name);
    if (n[0] != targetName[0]) continue;
    bool same = true;
    for (int32 i = 1; i <= n[0] && same; ++i) {
      uInt8 a = n[i], b = targetName[i];
      // Folds only the ASCII capitals, adding 32 to turn 'A' (65) into 'a' (97). "Add.vi"
      // therefore matches "ADD.VI", while bytes outside that range must be identical.
      if (a >= 'A' && a <= 'Z') a = uInt8(a + 32);
      if (b >= 'A' && b <= 'Z') b = uInt8(b + 32);
      same = a == b;
    }
    if (same) return 1;
  }
  return 0;
}

Path LinkPublicPath(ConstPStr name, int32 code) {
  int32 p = 0;
  if (!KnownClass(LinkClassIndex(code)) || !LinkLookupPublic(name, code, &p)) return nullptr;
  if (R(p).path) {
    // The caller receives a duplicate to dispose of, and the public keeps its own path. For KXSB
    // the name is appended to the duplicate alone.
    Path copy = R(p).path;
    if (FPathToPath(&copy) != mgNoErr) return nullptr;
    if (code == kLinkCodeKXSB) FAppendName(copy, name);
    return copy;
  }
  uInt8 text[256];
  std::memcpy(text, name, name[0] + 1);
  // A public without a recorded path still gives a result: a relative path made from just its
  // name.
  return FMakePath(nullptr, kRelPath, text, nullptr);
}

Bool32 LinkCodeModuleShared(OHeap diagram, int32 node) {
  // The module named by the node: its KXSB extern owned by the diagram's
  // public.
  int32 owner = 0;
  // The diagram is known by its heap and not by name, so the records are scanned for its public.
  // Index 0 stands for no record, which is why the scan starts at 1.
  for (int32 i = 1; i < LinkRecCapacity() && !owner; ++i) {
    const LinkRec &r = R(i);
    if (LinkInUse(r) && (r.flags & kLinkFlagPublic) && LinkClassOf(r) == kLinkBDHP &&
        r.block == reinterpret_cast<int32>(diagram))
      owner = i;
  }
  if (!owner) return 0;
  int32 moduleName = 0;
  for (int32 e = R(owner).myExterns; e && !moduleName; e = R(e).myExterns)
    if (LinkClassOf(R(e)) == kLinkKXSB && kxlink::ListFind(R(e).list, node) >= 0) moduleName = R(e).name;
  if (!moduleName) return 0;
  // Another diagram heap with an extern of that module name.
  for (int32 i = 1; i < LinkRecCapacity(); ++i) {
    const LinkRec &r = R(i);
    // Comparing name offsets is enough, since externs that share a name record ask for the same
    // module. The sharing extern must belong to the public of a different diagram heap.
    if (!LinkInUse(r) || !(r.flags & kLinkFlagExtern) || LinkClassOf(r) != kLinkKXSB || r.name != moduleName) continue;
    int32 o = r.block;
    if (o != owner && LinkClassOf(R(o)) == kLinkBDHP && R(o).block != reinterpret_cast<int32>(diagram)) return 1;
  }
  return 0;
}

// ---- The object layer's hooks ----

namespace {

// Objects of classes beyond the fixed table are externs of the heap that
// holds them, naming their class under its family's link class.
bool HeapOwner(OHeap heap, int32 heapKind, int32 *ownerCode) {
  // Only panel and diagram heaps can own such externs; other kinds, and a null heap, make the
  // caller do nothing.
  if (heapKind == kOHeapKindFPHP) *ownerCode = kLinkCodeFPHP;
  else if (heapKind == kOHeapKindBDHP) *ownerCode = kLinkCodeBDHP;
  else return false;
  return heap != nullptr;
}

void ObjAddExtern(OHeap heap, int32 obj, ConstPStr viName, int32 heapKind, const void *classRec, int32 groupCode) {
  int32 ownerCode = 0;
  if (!classRec || !HeapOwner(heap, heapKind, &ownerCode) || !KnownClass(LinkClassIndex(groupCode))) return;
  const auto *rec = static_cast<const ObjClassRec *>(classRec);
  // The object is the place, the class's name is the target and the group code its link class. The
  // heap must already have its public under the VI's name, or AddExtern asserts and records
  // nothing.
  AddExtern(reinterpret_cast<int32>(heap), obj, viName, ownerCode, rec->name, nullptr, groupCode, nullptr, nullptr);
}

void ObjRemExtern(OHeap heap, int32 obj, ConstPStr viName, int32 heapKind, const void *classRec, int32 groupCode) {
  int32 ownerCode = 0;
  if (!classRec || !HeapOwner(heap, heapKind, &ownerCode) || !KnownClass(LinkClassIndex(groupCode))) return;
  const auto *rec = static_cast<const ObjClassRec *>(classRec);
  RemExtern(reinterpret_cast<int32>(heap), obj, viName, ownerCode, rec->name, groupCode);
}

void ObjVIName(UHandle vi, uInt8 *out) {
  // The handle must not be null, and `out` needs room for a length byte and up to 255 characters.
  const uInt8 *name = reinterpret_cast<InstrRec *>(*vi)->name;
  std::memcpy(out, name, name[0] + 1);
}

}  // namespace

void InstallLinkerObjHooks() {
  // The table is taken by reference, so these assignments change the shared one that the object
  // layer calls through.
  ObjNeighbours &n = ObjNeighbourHooks();
  n.linkerClassIndex = LinkerClassIndexByName;
  n.addExtern = ObjAddExtern;
  n.remExtern = ObjRemExtern;
  n.viName = ObjVIName;
  n.holders[kHolderLinker] = FixLOExtLinks;
}
