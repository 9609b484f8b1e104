// The TCP primitives of group 4 (I/O numbers 75 to 87). Each calls the TCP
// cover of the run-time table (kxtcp.h) between the error-in test and the
// error out. Open, wait on a listener, read and write may have to wait:
// their cover answers 55 (pending) after taking the node's request record
// (the TCPWaitRec words: the clump's element, the result, the connection,
// the output, and for the wait the listener's words), the clump leaves,
// and the network manager's completion stores the result in the record and
// puts the element back on its run queue; the code resumes after the call
// and takes the result from the record. A clump being reset while its
// request is pending closes the connection (or listener) so that the
// request ends; the node's abort entry (its offset + 1, called by the VI's
// RESET procedure) does the same for a request still pending.
//
// Time-outs of unwired inputs: 25000 ms for read and write, 60000 ms for
// open, none for the wait on a listener.
//
// String To IP and IP To String convert through a 256-byte length-byte
// buffer of the node in the data space; a name of more than 255 bytes is
// refused (the VI stops with an argument error) rather than cut.
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"
#include "kxgenprocs.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2, kNear = 2;

enum : int32 {
  kRtNCClose = 958,
  kRtLStrToXStr = 1453,
  kRtXStrToLStr = 1454,
  kRtTCPWaitListenCover = 1634,
  kRtTCPCloseConCover = 1635,
  kRtTCPWriteCover = 1636,
  kRtTCPOpenConCover = 1637,
  kRtTCPReadCover = 1638,
  kRtTCPCreateListenCover = 1639,
  kRtTCPFinishWait = 1640,
  kRtNCStrToIP2 = 1642,
  kRtNCIPToStr2 = 1643,
};

// The record's words (TCPWaitRec).
constexpr int32 kRecQE = 0, kRecErr = 4, kRecConnection = 8, kRecOut = 12, kRecRemotePort = 16,
                kRecRemoteAddress = 20, kRecListener = 24, kRecTimeLimit = 28, kRecResolve = 32;
constexpr int32 kPending = 55;
constexpr int32 kReadTimeout = 25000, kOpenTimeout = 60000;
constexpr int32 kQEResetState = 34;
// A length-byte string in a buffer of the node (LStrToXStr's flags).
constexpr int32 kLengthByteAtPointer = 3;
constexpr int32 kNameTooLong = 1;  // mgArgErr

void StoreImm(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// The 32-bit value in `reg` in the other byte order.
void GenByteSwap32(int32 reg) {
  EncByte(0x0F);
  EncByte(uInt8(0xC8 + reg));
}

struct TcpNode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  int32 errIn = -1;
  TypedLocation cluster{};
  int32 skip = 0;

  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; }
  bool has(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].dco && at(slot).td; }
  int32 rsrc() const {
    return kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->resID : 0;
  }

  // The error-in test (error out in slot 0); outputs get their defaults
  // when an error came in, unless the node runs anyway.
  bool Begin(int32 in, std::initializer_list<int32> outputs, bool runOnError = false) {
    errIn = in;
    cluster = at(0);
    if (!GenCheck(cluster.td != nullptr, "gentcp", 80, "a TCP node without its error out")) return false;
    const TypedLocation inLoc = at(errIn);
    if (wired(errIn) && (inLoc.operand != cluster.operand || inLoc.disp != cluster.disp))
      GenMoveTermData(heap, terms[size_t(errIn)].term, terms[size_t(0)].term);
    std::vector<TypedLocation> outs;
    for (int32 s : outputs)
      if (has(s)) outs.push_back(at(s));
    skip = GenErrorInCheck(wired(errIn), cluster.operand, cluster.disp, runOnError,
                           ErrorOutputs{int32(outs.size()), outs.data()});
    return true;
  }
  void End() { GenErrorOut(ErrorOutRec{cluster.operand, cluster.disp, wired(errIn), R(kEAX), 0, rsrc(), skip}); }

  // A 32-bit input's value, or `dflt` when it is not wired.
  Arg Value(int32 slot, int32 dflt) const {
    if (!wired(slot) || !has(slot)) return Imm(dflt);
    const TypedLocation l = at(slot);
    const int32 code = TDCode(l.td) & 0xFF;
    if (code == kTDI32 || code == kTDU32 || code == kTDRefnum || code == kTDString) return Arg{I32, l.operand, l.disp};
    const int32 t = Temps(1);
    if (t == -1) return Imm(dflt);
    GenLoadInputDefault(heap, terms[size_t(slot)].term, I32, kEAX, 0, dflt);
    StT(kEAX, t);
    return Temp(t);
  }
  // An output's (or input's) address into the record word, or 0 without a
  // place.
  void AddressInto(int32 slot, int32 word) const {
    if (!has(slot)) {
      StoreImm(0, word);
      return;
    }
    GenAddressOf(at(slot).operand, at(slot).disp, kEAX);
    StT(kEAX, word);
  }
  // The connection input copied to its "out" twin.
  void Dup(int32 in, int32 out) const {
    if (!has(out)) return;
    if (has(in))
      Load32(at(in), kEAX);
    else
      MovImm(0, kEAX);
    Store32(kEAX, at(out));
  }
};

int32 Record(int32 node, int32 size) {
  CodeGenState &g = GenState();
  const int32 r = g.ctx ? DSAllocBlock(*g.ctx, size, kTMEntryFlag, 4) : -1;
  if (r <= 0) GenCompilerError("no room for the request record of TCP node 0x%lx", long(node));
  return r > 0 ? r : -1;
}

// The clump's element into the record (it resumes at `resume`).
void SaveResume(int32 rec, int32 resume) {
  const int32 qe = GenState().clumpQE;
  GenSetResumePC(resume, qe);
  EncLea(kOpDS, qe, R(kEAX));
  StT(kEAX, rec + kRecQE);
}

// After the cover's call (its answer in EAX): anything but 55 is done; 55
// leaves the clump (closing the connection or listener in `closeWord`
// first when the clump is being reset); then the abort entry; `resume` and
// `done` are placed by the caller.
void Pending(int32 node, int32 rec, int32 closeWord, int32 done) {
  const int32 qe = GenState().clumpQE, leave = GenNewLabel();
  EncCmp(I32, kOpImm, kPending, R(kEAX), 0);
  Jcc(kCcNE, done);
  GenCmpBranch(I16, kOpDS, qe + kQEResetState, kCcNE, kOpImm, 1, kNear, leave);
  Call(kRtNCClose, {Temp(rec + closeWord)});
  GenDefineLabel(leave);
  GenReturnZero();
  // Abort entry: a request still pending ends with its connection.
  GenDefineLabel(node + 1);
  {
    const int32 idle = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, rec + kRecQE);
    Jcc(kCcE, idle);
    Call(kRtNCClose, {Temp(rec + closeWord)});
    GenDefineLabel(idle);
  }
  GenReturn();
}

// A cover that may wait: the clump's resume point saved in the record, the
// call, the pending answer, then where the clump resumes (Finish Wait when
// asked, the abort check) with the record's error in EAX. `done` is placed
// by the caller.
void CallWaitingCover(OHeap heap, int32 node, int32 rec, int32 routine, std::initializer_list<Arg> args,
                      int32 closeWord, bool finish, int32 done) {
  const int32 resume = GenNewLabel();
  SaveResume(rec, resume);
  Call(routine, args);
  Pending(node, rec, closeWord, done);
  GenDefineLabel(resume);
  if (finish) Call(kRtTCPFinishWait, {TempAddr(rec)});
  GenAbortCheck(heap, node);
  LdT(rec + kRecErr, kEAX);
}

int32 NotImplemented(const char *text) {
  GenCompilerError(text, 0);
  return 0;
}

}  // namespace

// TCP Read. Slots: 0 error out, 2 data (out), 3 connection out, 7 mode,
// 8 error in, 9 bytes to read, 10 time-out, 11 connection.
int32 GenTCPRead(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 12 && n.has(2), "gentcp", 200, "a TCP read of another row")) return 0;
  const int32 rec = Record(node, 16);
  if (rec < 0) return 0;
  n.Dup(11, 3);
  if (!n.Begin(8, {2})) return 0;
  const int32 done = GenNewLabel();
  const TypedLocation data = n.at(2);
  // The data output is a handle the cover sizes: made when there is none.
  Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(data), Imm(0)});
  ErrorExit(node);
  Load32(data, kEAX);
  StT(kEAX, rec + kRecOut);
  const Arg bytes = n.Value(9, 0), timeout = n.Value(10, kReadTimeout), mode = n.Value(7, 0),
            conn = n.Value(11, 0);
  CallWaitingCover(heap, node, rec, kRtTCPReadCover, {conn, bytes, timeout, TempAddr(rec), mode}, kRecConnection,
                   false, done);
  GenDefineLabel(done);
  n.End();
  return 0;
}

// TCP Write. Slots: 0 error out, 1 bytes written (out), 2 connection out,
// 3 connection, 4 data, 5 time-out, 6 error in.
int32 GenTCPWrite(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 7, "gentcp", 300, "a TCP write of another row")) return 0;
  const int32 rec = Record(node, 16), written = Temps(1);
  if (rec < 0 || written == -1) return 0;
  n.Dup(3, 2);
  if (!n.Begin(6, {1})) return 0;
  const int32 done = GenNewLabel();
  if (n.has(1)) {
    n.AddressInto(1, rec + kRecOut);
  } else {
    EncLea(kOpDS, written, R(kEAX));
    StT(kEAX, rec + kRecOut);
  }
  const Arg conn = n.Value(3, 0), data = n.Value(4, 0), timeout = n.Value(5, kReadTimeout);
  CallWaitingCover(heap, node, rec, kRtTCPWriteCover, {conn, data, timeout, TempAddr(rec), Imm(0)}, kRecConnection,
                   false, done);
  GenDefineLabel(done);
  n.End();
  return 0;
}

// TCP Open Connection. Slots: 0 error out, 1 connection (out), 2 address,
// 3 remote port, 4 time-out, 5 error in.
int32 GenTCPOpenConnection(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 6, "gentcp", 400, "a TCP open of another row")) return 0;
  const int32 rec = Record(node, 12), t = Temps(2);
  if (rec < 0 || t == -1) return 0;
  const int32 portT = t, connT = t + 4;
  if (!n.Begin(5, {1})) return 0;
  const int32 done = GenNewLabel();
  // The port by its address (its low half), 0 when unwired.
  const Arg port = n.wired(3) && n.has(3) ? Addr(n.at(3)) : TempAddr(portT);
  StoreImm(0, portT);
  const Arg connOut = n.has(1) ? Addr(n.at(1)) : TempAddr(connT);
  const Arg timeout = n.Value(4, kOpenTimeout), address = n.Value(2, 0);
  CallWaitingCover(heap, node, rec, kRtTCPOpenConCover, {TempAddr(rec), timeout, Imm(0), port, connOut, address},
                   kRecConnection, true, done);
  Test(kEAX);
  Jcc(kCcE, done);
  if (n.has(1)) {
    MovImm(0, kECX);
    Store32(kECX, n.at(1));
  }
  GenDefineLabel(done);
  n.End();
  return 0;
}

// TCP Wait On Listener. Slots: 0 error out, 1 connection (out), 2 remote
// address (out), 3 remote port (out), 4 listener, 5 time-out, 6 error in.
// The remote address comes as the dotted form into a text of the node and
// is converted to the number.
int32 GenTCPWaitOnListener(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 7, "gentcp", 500, "a TCP wait of another row")) return 0;
  CodeGenState &g = GenState();
  const int32 rec = Record(node, 36);
  const int32 name = n.wired(2) ? PersistentHandleSlot() : 0;
  const int32 buffer = n.wired(2) && g.ctx ? DSAllocBlock(*g.ctx, 256, kTMEntryFlag, 4) : 0;
  const int32 timeoutT = Temps(1);
  if (rec < 0 || name < 0 || buffer < 0 || timeoutT == -1) return 0;
  if (!n.Begin(6, {1, 2, 3})) return 0;
  const int32 done = GenNewLabel(), failed = GenNewLabel();
  n.AddressInto(1, rec + kRecOut);
  if (n.has(3)) {
    MovImm(0, kEAX);
    Store32(kEAX, n.at(3));
  }
  n.AddressInto(3, rec + kRecRemotePort);
  if (name) {
    Call(kRtFlatHandleResize, {Imm(1), Imm(4), TempAddr(name), Imm(0)});
    ErrorExit(node);
    LdT(name, kEAX);
    StT(kEAX, rec + kRecRemoteAddress);
  } else {
    StoreImm(0, rec + kRecRemoteAddress);
  }
  const Arg listener = n.Value(4, 0);
  GenMove(I32, listener.operand, listener.disp, R(kEAX), 0);
  StT(kEAX, rec + kRecListener);
  if (n.wired(5)) {
    const Arg timeout = n.Value(5, -1);
    GenMove(I32, timeout.operand, timeout.disp, R(kEAX), 0);
    StT(kEAX, timeoutT);
    EncLea(kOpDS, timeoutT, R(kEAX));
    StT(kEAX, rec + kRecTimeLimit);
  } else {
    StoreImm(0, rec + kRecTimeLimit);
  }
  StoreImm(0, rec + kRecResolve);  // the dotted form
  CallWaitingCover(heap, node, rec, kRtTCPWaitListenCover, {TempAddr(rec)}, kRecListener, true, done);
  GenDefineLabel(done);
  if (name) {
    // The number of the dotted form (0 on an error).
    const int32 code = Temps(1);
    if (code == -1) return 0;
    StT(kEAX, code);
    MovImm(0, kECX);
    Store32(kECX, n.at(2));
    Test(kEAX);
    Jcc(kCcNE, failed);
    Call(kRtLStrToXStr, {Temp(name), TempAddr(buffer), Imm(kLengthByteAtPointer)});
    ErrorExit(node);
    Call(kRtNCStrToIP2, {TempAddr(buffer), Addr(n.at(2))});
    Load32(n.at(2), kEAX);
    GenByteSwap32(kEAX);
    Store32(kEAX, n.at(2));
    GenDefineLabel(failed);
    LdT(code, kEAX);
  }
  n.End();
  return 0;
}

// TCP Create Listener. Slots: 0 error out, 1 listener (out), 2 port, 3
// time-out (not used: nothing waits), 4 error in.
int32 GenTCPCreateListener(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 5, "gentcp", 600, "a TCP listener of another row")) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  if (!n.Begin(4, {1})) return 0;
  StoreImm(0, t);
  const Arg port = n.wired(2) && n.has(2) ? Addr(n.at(2)) : TempAddr(t);
  const Arg out = n.has(1) ? Addr(n.at(1)) : TempAddr(t + 4);
  Call(kRtTCPCreateListenCover, {port, out});
  n.End();
  return 0;
}

// TCP Close Connection: slots 0 error out, 1 connection out, 2
// connection, 3 error in. It closes even after an incoming error.
int32 GenTCPCloseConnection(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  if (!GenCheck(n.terms.size() == 4, "gentcp", 700, "a TCP close of another row")) return 0;
  n.Dup(2, 1);
  if (!n.Begin(3, {}, true)) return 0;
  Call(kRtTCPCloseConCover, {n.Value(2, 0)});
  n.End();
  return 0;
}

// String To IP: slot 0 the address (out, host order), 1 the name (unwired
// or empty: this machine).
int32 GenTCPStringToIP(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  CodeGenState &g = GenState();
  if (!n.wired(0) || !n.has(0)) return 0;
  const int32 buffer = g.ctx ? DSAllocBlock(*g.ctx, 256, kTMEntryFlag, 4) : -1;
  if (buffer <= 0) {
    GenCompilerError("no room for the name buffer of node 0x%lx", long(node));
    return 0;
  }
  const TypedLocation out = n.at(0);
  EncMov(1, kOpImm, 0, kOpDS, buffer);
  if (n.wired(1) && n.has(1)) {
    const int32 empty = GenNewLabel(), fits = GenNewLabel();
    Load32(n.at(1), kEAX);
    Test(kEAX);
    Jcc(kCcE, empty);
    Ld(kEAX, 0, kECX);
    Ld(kECX, 0, kECX);
    // Unsigned: a negative count is refused too.
    EncCmp(I32, kOpImm, 255, R(kECX), 0);
    Jcc(kCcBE, fits);
    MovImm(kNameTooLong, kEAX);
    GenErrorExit(node, kErrAlways, kNameTooLong);
    GenDefineLabel(fits);
    Call(kRtLStrToXStr, {Val(kEAX), TempAddr(buffer), Imm(kLengthByteAtPointer)});
    ErrorExit(node);
    GenDefineLabel(empty);
  }
  // An unresolvable name gives 0.
  Call(kRtNCStrToIP2, {TempAddr(buffer), Addr(out)});
  Load32(out, kEAX);
  GenByteSwap32(kEAX);
  Store32(kEAX, out);
  return 0;
}

// IP To String: slot 0 the name (out), 1 the address (host order), 2 dot
// notation (unwired: false). An address that gives no name gives the
// empty string.
int32 GenTCPIPToString(OHeap heap, int32 node, int32) {
  TcpNode n{heap, node, PrimTerms(heap, node)};
  CodeGenState &g = GenState();
  if (!n.wired(0) || !n.has(0)) return 0;
  const int32 buffer = g.ctx ? DSAllocBlock(*g.ctx, 256, kTMEntryFlag, 4) : -1;
  const int32 t = Temps(1);
  if (buffer <= 0 || t == -1) {
    GenCompilerError("no room for the name buffer of node 0x%lx", long(node));
    return 0;
  }
  const int32 named = GenNewLabel();
  const Arg address = n.Value(1, 0);
  GenMove(I32, address.operand, address.disp, R(kEAX), 0);
  GenByteSwap32(kEAX);
  StT(kEAX, t);
  const Arg dotted = n.Value(2, 0);
  Call(kRtNCIPToStr2, {Temp(t), TempAddr(buffer), dotted});
  Test(kEAX);
  Jcc(kCcE, named);
  EncMov(1, kOpImm, 0, kOpDS, buffer);
  GenDefineLabel(named);
  Call(kRtXStrToLStr, {TempAddr(buffer), Addr(n.at(0)), Imm(kLengthByteAtPointer)});
  ErrorExit(node);
  return 0;
}

int32 GenTCPFlatRead(OHeap, int32, int32) { return NotImplemented("GenTCPFlatRead: not implemented"); }
// This row is not the flattened write the generator was made for: refused
// like the others until one is.
int32 GenTCPFlatWrite(OHeap, int32, int32) { return NotImplemented("GenTCPFlatWrite: not implemented"); }
int32 GenTCPFlexRead(OHeap, int32, int32) { return NotImplemented("GenTCPFlexRead: not implemented"); }
int32 GenTCPFlexWrite(OHeap, int32, int32) { return NotImplemented("GenTCPFlexWrite: not implemented"); }
int32 GenTCPWaitActivity(OHeap, int32, int32) { return NotImplemented("GenTCPWaitActivity: not implemented"); }
