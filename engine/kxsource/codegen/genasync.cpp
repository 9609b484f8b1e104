// Nodes whose work the user-interface thread does: the request is posted
// as a deferred call, the clump leaves, and the call's occurrence puts it
// back on its run queue when the work is done.
//
// The request record (a block of the node in the data space): +0 the
// occurrence, +4 its handler (callback EnQRunQ, argument the clump's
// element), +8 the element's address, +12 the posted call's handle, +16 an
// asynchronous reference the user-interface side may leave, +20 the tag
// ('GetV', 'RelV', 'RelA'), then the node's words. The node's entries (its
// offset + 3 INIT, + 4 DISPOSE, + 1 RESET) make and free the occurrence and
// handler and, on reset, fire the handler, kill a pending asynchronous
// reference and release a reference not yet handed out.
//
// Open Connection and Close Connection of the I/O group serve VI-server
// references here (a class refnum of the VI server): Open opens a VI
// reference by name or path (refnum out in slot 0, its error code in the
// status, slot 1), Close releases a VI or application reference (status in
// slot 0). Automation connections are not built: such a node fails the
// compile.
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtEnQRunQ = 769,
  kRtKillKXObjAsyncRef = 781,
  kRtNewPostedEvtHandle = 845,
  kRtSetCleanupProc = 860,
  kRtPostUserEvent = 1648,
  kRtVIRefRelease = 1651,
  kRtKXAppRefRelease = 1667,
};

constexpr int32 kRecOcc = 0, kRecHandler = 4, kRecQE = 8, kRecEvent = 12, kRecAsync = 16, kRecTag = 20;
constexpr int32 kQEResetState = 34;
// The data space's VI and the word whose value the posted call keeps.
constexpr int32 kDSVI = 16, kDSRunCount = 496;
// Kinds of posted call.
constexpr int32 kKindOpenVI = 3, kKindClose = 5;
// No occurrence, handler or posted call could be had.
constexpr int32 kNoMemory = 2;  // mFullErr
// Refnum kinds and sub-kinds.
constexpr int32 kRefVIServerKind = 8, kSubVI = 2;

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

int32 Tag(const char *t) {
  int32 v = 0;
  for (int i = 3; i >= 0; --i) v = v << 8 | uInt8(t[i]);  // memory order
  return v;
}

// The request is posted and the clump leaves; it resumes at `resume`.
// Nothing to wait on (no occurrence or handler from INIT), no posted call
// or a post that fails stops the VI with the error: the clump would wait
// for an occurrence nobody fires.
void GenAsyncPostAndWait(int32 node, int32 rec, int32 kind, int32 resume, int32 topLevel) {
  const int32 qe = GenState().clumpQE, noWait = GenNewLabel(), canWait = GenNewLabel(), haveEvent = GenNewLabel(),
              posted = GenNewLabel(), leave = GenNewLabel();
  LdT(rec + kRecOcc, kEAX);
  Test(kEAX);
  Jcc(kCcE, noWait);
  LdT(rec + kRecHandler, kEAX);
  Test(kEAX);
  Jcc(kCcNE, canWait);
  GenDefineLabel(noWait);
  MovImm(kNoMemory, kEAX);
  GenErrorExit(node, kErrAlways, kNoMemory);
  GenDefineLabel(canWait);
  Call(kRtNewPostedEvtHandle, {TempAddr(rec), Imm(kind), Temp(rec + kRecOcc), TempAddr(kDSRunCount),
                               Temp(kDSRunCount), Val(kEBP)});
  StT(kEAX, rec + kRecEvent);
  Test(kEAX);
  Jcc(kCcNE, haveEvent);
  MovImm(kNoMemory, kEAX);
  GenErrorExit(node, kErrAlways, kNoMemory);
  GenDefineLabel(haveEvent);
  GenSetResumePC(resume, qe);
  GenProfileStopStart(qe, 1);
  Call(kRtOnOccurrence, {Temp(rec + kRecHandler), Imm(1)});
  Call(kRtPostUserEvent, {Imm(-2), Imm(3), Temp(rec + kRecEvent), Imm(0), Imm(0), Imm(0), Imm(0), Imm(0),
                          Imm(topLevel)});
  Test(kEAX);
  Jcc(kCcE, posted);
  StT(kEAX, rec + kRecEvent);
  Call(kRtCancelOnOccur, {Temp(rec + kRecHandler)});
  LdT(rec + kRecEvent, kEAX);
  ErrorExit(node);
  GenDefineLabel(posted);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtFireOccurHdlr, {Temp(rec + kRecHandler)});
  GenDefineLabel(leave);
  GenReturnZero();
}

void GenAsyncInitEntry(int32 node, int32 rec, const char *tag) {
  const int32 qe = GenState().clumpQE;
  GenDefineLabel(node + 3);
  Call(kRtAllocOccur, {});
  StT(kEAX, rec + kRecOcc);
  EncLea(kOpDS, qe, R(kEAX));
  StT(kEAX, rec + kRecQE);
  GenLoadKXRTAddress(kRtEnQRunQ, kECX, 0);
  Call(kRtAllocOccurHdlr, {Temp(rec + kRecOcc), Val(kECX), Temp(rec + kRecQE)});
  StT(kEAX, rec + kRecHandler);
  StoreImm(Tag(tag), rec + kRecTag);
  StoreImm(0, rec + kRecAsync);
  GenReturn();
}

// A reference left at `word` and not handed out is released (by the
// routine at `release`) and the word cleared.
void ReleaseLeft(int32 rec, int32 word, int32 release) {
  const int32 none = GenNewLabel();
  EncCmp(I32, kOpImm, 0, kOpDS, rec + word);
  Jcc(kCcE, none);
  Call(release, {Temp(rec + word)});
  StoreImm(0, rec + word);
  GenDefineLabel(none);
}

// DISPOSE: a reference left at `leftWord` (0: none) goes too.
void GenAsyncDisposeEntry(int32 node, int32 rec, int32 leftWord = 0, int32 release = 0) {
  GenDefineLabel(node + 4);
  if (leftWord) ReleaseLeft(rec, leftWord, release);
  for (int32 word : {kRecHandler, kRecOcc}) {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, rec + word);
    Jcc(kCcE, none);
    Call(word == kRecHandler ? kRtDeallocOccurHdlr : kRtDeallocOccur, {Temp(rec + word)});
    StoreImm(0, rec + word);
    GenDefineLabel(none);
  }
  GenReturn();
}

void GenKillAsyncRef(int32 rec) {
  const int32 none = GenNewLabel();
  EncCmp(I32, kOpImm, 0, kOpDS, rec + kRecAsync);
  Jcc(kCcE, none);
  Call(kRtKillKXObjAsyncRef, {Temp(rec + kRecAsync)});
  StoreImm(0, rec + kRecAsync);
  GenDefineLabel(none);
}

// The abort entry without its return.
void GenAsyncAbortEntry(int32 node, int32 rec) {
  const int32 none = GenNewLabel();
  GenDefineLabel(node + 1);
  EncCmp(I32, kOpImm, 0, kOpDS, rec + kRecHandler);
  Jcc(kCcE, none);
  Call(kRtFireOccurHdlr, {Temp(rec + kRecHandler)});
  GenDefineLabel(none);
}

struct RefNode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; }
  bool has(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].dco && at(slot).td; }
};

// The refnum kind and sub-kind of a slot's type (-1 when it is no refnum).
void RefKind(const TypedLocation &l, int32 *kind, int32 *sub) {
  *kind = *sub = -1;
  if (!l.td || TDCode(l.td) != kTDRefnum || kx::TDGet16(l.td) < 8) return;
  *kind = kx::TDGet16(l.td + 4);
  *sub = kx::TDGet16(l.td + 6);
}

int32 AutomationNotBuilt(int32 node) {
  GenCompilerError("no code generator for an automation connection (node 0x%lx)", long(node));
  return 0;
}

}  // namespace

// Open Connection with a VI-server class: slots 0 refnum (out), 1 status
// (out), 2 name (text or path), 3 the class (its type, strictly typed when
// it carries a connector type), 4 time-out (handed to the open), 5
// options, 6 reuse. The record is 60 bytes: +24 1 for a name text, 0 for a
// path; +28 the name; +32 the time-out word; +36 options (0); +40 the
// class's descriptor in the type map for a strict refnum, else 0; +44 the
// application (-1: this one); +48 the VI a relative path is taken from;
// +52 the new refnum and +56 the error, left by the user-interface side.
int32 GenOpenVIRef(OHeap heap, int32 node, int32) {
  RefNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 7, "gensupp", 2293, "an open connection of another row")) return 0;
  int32 kind = 0, sub = 0;
  RefKind(n.at(3), &kind, &sub);
  if (kind != kRefVIServerKind) return AutomationNotBuilt(node);
  if (!GenCheck(sub == kSubVI, "gensupp", 2293, "a VI reference of another sub-kind")) return 0;
  const TypedLocation name = n.at(2);
  const int32 nameCode = name.td ? TDCode(name.td) : 0;
  if (!GenCheck(nameCode == kTDString || nameCode == kTDSubString || nameCode == kTDPath, "gensupp", 2298,
                "a VI name that is neither text nor path"))
    return 0;
  const bool isPath = nameCode == kTDPath;
  const TypedLocation cls = n.at(3);
  const bool strict = cls.td && kx::TDGet16(cls.td) > 10 && TDCode(cls.td + 8) == kTDFunction;
  CodeGenState &g = GenState();
  const int32 rec = g.ctx ? DSAllocBlock(*g.ctx, 60, kTMEntryFlag, 4) : -1;
  if (rec <= 0) {
    GenCompilerError("no room for the request record of node 0x%lx", long(node));
    return 0;
  }
  const int32 resume = GenNewLabel(), failed = GenNewLabel();
  StoreImm(isPath ? 0 : 1, rec + 24);
  if (n.wired(2)) {
    Load32(name, kEAX);
    StT(kEAX, rec + 28);
  } else {
    StoreImm(0, rec + 28);
  }
  if (n.wired(4) && n.has(4)) {
    GenLoadInputDefault(heap, n.terms[4].term, I32, kEAX, 0, 0);
    StT(kEAX, rec + 32);
  } else {
    StoreImm(0, rec + 32);
  }
  StoreImm(0, rec + 36);
  if (strict)
    TypeMapAddress(cls.tmOffset, kEAX);
  else
    MovImm(0, kEAX);
  StT(kEAX, rec + 40);
  StoreImm(-1, rec + 44);
  if (isPath) {
    LdT(kDSVI, kEAX);
    StT(kEAX, rec + 48);
  } else {
    StoreImm(0, rec + 48);
  }
  // A reference the user-interface side made after the clump had left
  // (its VI reset meanwhile) is released now rather than lost.
  ReleaseLeft(rec, 52, kRtVIRefRelease);
  StoreImm(0, rec + 56);
  GenAsyncPostAndWait(node, rec, kKindOpenVI, resume, isPath || strict ? 1 : 0);
  GenAsyncInitEntry(node, rec, "GetV");
  GenAsyncDisposeEntry(node, rec, 52, kRtVIRefRelease);
  GenAsyncAbortEntry(node, rec);
  GenKillAsyncRef(rec);
  ReleaseLeft(rec, 52, kRtVIRefRelease);
  GenReturn();

  GenDefineLabel(resume);
  GenAbortCheck(heap, node);
  LdT(rec + 52, kEAX);
  if (n.has(0)) Store32(kEAX, n.at(0));
  LdT(rec + 56, kEAX);
  Test(kEAX);
  Jcc(kCcNE, failed);
  // The run's clean-up releases the reference unless the VI closes it.
  GenLoadKXRTAddress(kRtVIRefRelease, kECX, 0);
  Call(kRtSetCleanupProc, {Val(kECX), Temp(rec + 52), Imm(2)});
  StoreImm(0, rec + 52);
  MovImm(0, kEAX);
  GenDefineLabel(failed);
  if (n.has(1)) Store32(kEAX, n.at(1));
  return 0;
}

// Close Connection: slots 0 status (out), 1 the reference. A VI reference
// (VI-server sub-kind 2) or an application reference (sub-kind 1) is
// released on the user-interface thread and its clean-up registration
// removed. 36 bytes: +24 1 for a VI, 0 for an application; +28 the
// reference; +32 the result.
int32 GenCloseRef(OHeap heap, int32 node, int32) {
  RefNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 2, "gensupp", 2400, "a close connection of another row")) return 0;
  int32 kind = 0, sub = 0;
  RefKind(n.at(1), &kind, &sub);
  if (kind != kRefVIServerKind) return AutomationNotBuilt(node);
  const bool vi = sub == kSubVI;
  CodeGenState &g = GenState();
  const int32 rec = g.ctx ? DSAllocBlock(*g.ctx, 36, kTMEntryFlag, 4) : -1;
  if (rec <= 0) {
    GenCompilerError("no room for the request record of node 0x%lx", long(node));
    return 0;
  }
  const int32 resume = GenNewLabel();
  StoreImm(vi ? 1 : 0, rec + 24);
  if (n.wired(1)) {
    Load32(n.at(1), kEAX);
    StT(kEAX, rec + 28);
  } else {
    StoreImm(0, rec + 28);
  }
  StoreImm(0, rec + 32);
  GenAsyncPostAndWait(node, rec, kKindClose, resume, 0);
  GenAsyncInitEntry(node, rec, vi ? "RelV" : "RelA");
  GenAsyncDisposeEntry(node, rec);
  GenAsyncAbortEntry(node, rec);
  GenKillAsyncRef(rec);
  GenReturn();

  GenDefineLabel(resume);
  GenAbortCheck(heap, node);
  GenLoadKXRTAddress(vi ? kRtVIRefRelease : kRtKXAppRefRelease, kECX, 0);
  Call(kRtSetCleanupProc, {Val(kECX), Temp(rec + 28), Imm(0)});
  LdT(rec + 32, kEAX);
  if (n.has(0)) Store32(kEAX, n.at(0));
  return 0;
}
