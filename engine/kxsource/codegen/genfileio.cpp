// The file primitives of group 4 with an error cluster: Open File, New
// File, Close File, Flush File, Read File, Write File, Seek and EOF. Each
// becomes a call of its run-time routine between the error-in test (an
// unwired error in clears the cluster; an incoming error skips the call
// and gives the other outputs their defaults, except Close File, which
// always closes) and the error out (a routine's failure is reported in
// the cluster unless an error came in).
//
// Terminals follow the primitive table's slots by name. The error out
// holds the cluster; a wired error in is copied there first when the two
// are not in one place.
#include "genprimhelp.h"
#include "kxallocsup.h"
#include "kxgenclump.h"

namespace {

using namespace primgen;

constexpr int32 I16 = 2;

enum : int32 {
  kRtFPEOF = 818,
  kRtFPFlush = 820,
  kRtFPNewFile = 825,
  kRtFPOpen = 827,
  kRtFPRefnumToPath = 831,
  kRtFPSeek = 833,
  kRtFPClose = 815,
  kRtFPWrite = 838,
  kRtFPReadConvert = 1086,
};

// The data space's type-map handle in its header.
constexpr int32 kDSTypeMap = 104;
// A confirmation the user is not asked for counts as declined.
constexpr int32 kDeclined = 43;

struct FileNode {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  int32 errOut = 0, errIn = -1;
  TypedLocation cluster{};
  int32 skip = 0;

  TypedLocation at(int32 slot) const { return PrimSlotLocation(heap, terms, slot); }
  bool wired(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].wired; }
  bool has(int32 slot) const { return slot >= 0 && slot < int32(terms.size()) && terms[size_t(slot)].dco; }

  // The error-in test over the outputs (slots) the node gives defaults to.
  bool Begin(int32 inSlot, std::initializer_list<int32> outputs, bool runOnError) {
    errIn = inSlot;
    cluster = at(errOut);
    if (!GenCheck(cluster.td != nullptr, "genfileio", 40, "a file primitive without its error out")) return false;
    const TypedLocation in = at(errIn);
    if (wired(errIn) && (in.operand != cluster.operand || in.disp != cluster.disp))
      GenMoveTermData(heap, terms[size_t(errIn)].term, terms[size_t(errOut)].term);
    std::vector<TypedLocation> outs;
    for (int32 s : outputs)
      if (has(s) && at(s).td) outs.push_back(at(s));
    skip = GenErrorInCheck(wired(errIn), cluster.operand, cluster.disp, runOnError,
                           ErrorOutputs{int32(outs.size()), outs.data()});
    return true;
  }
  // The routine's answer in EAX into the cluster.
  void End() {
    const int32 rsrc = kx::ObjBodyFits(heap, node, int32(sizeof(FunctionRec))) ? kx::ObjRec<FunctionRec>(heap, node)->resID : 0;
    GenErrorOut(ErrorOutRec{cluster.operand, cluster.disp, wired(errIn), R(kEAX), 0, rsrc, skip});
  }

  // An integer input into reg (sign- or zero-extended), or `dflt` when
  // the slot is not wired.
  void LoadInt(int32 slot, int32 reg, int32 dflt) const {
    const TypedLocation l = at(slot);
    if (!wired(slot) || !l.td) {
      MovImm(dflt, reg);
      return;
    }
    const int32 code = TDCode(l.td) & 0xFF;
    const int32 type = code == 0x15 || code == 0x21 ? 5 : code == 0x16 ? 6 : code == 0x17 ? 7 : code;
    if (type == 1 || type == 2 || type == 5 || type == 6) {
      GenAddressOf(l.operand, l.disp, reg);
      EncMovx(type == 1 || type == 2, type, OpMem(reg), 0, reg);
    } else {
      Load32(l, reg);
    }
  }
  // A boolean input as 0 or 1 into reg (0 unwired).
  void LoadBool(int32 slot, int32 reg) const {
    const TypedLocation l = at(slot);
    if (!wired(slot) || !l.td) {
      MovImm(0, reg);
      return;
    }
    GenAddressOf(l.operand, l.disp, reg);
    EncMovx(false, 5, OpMem(reg), 0, reg);
    const int32 zero = GenNewLabel();
    Test(reg);
    Jcc(kCcE, zero);
    MovImm(1, reg);
    GenDefineLabel(zero);
  }
  // The position mode: the input, else 0 (from the start) when the offset
  // is wired, else `unwired`.
  void LoadMode(int32 modeSlot, int32 offsetSlot, int32 reg, int32 unwired) const {
    LoadInt(modeSlot, reg, wired(offsetSlot) ? 0 : unwired);
  }
  // reg := the address of the slot's type in the data space's type map.
  void TypePtr(int32 slot, int32 reg) const {
    EncMov(I32, kOpDS, kDSTypeMap, R(reg), 0);
    Ld(reg, 0, reg);
    AluImm(kAluAdd, at(slot).tmOffset, reg);
  }
  // The refnum input copied to a "dup refnum" output.
  void DupRefnum(int32 in, int32 out) const {
    if (!has(out) || !at(out).td) return;
    Load32(at(in), kEAX);
    Store32(kEAX, at(out));
  }
  int32 NodeFlags() const { return 0; }
  // The type of a slot as Open File and Seek take it: the address of a
  // word holding its type-map offset (kept in the temporary `placeT`) and
  // the type map's block, left in `baseT`.
  void TypePlace(int32 slot, int32 placeT, int32 baseT) const {
    EncMov(I32, kOpImm, at(slot).tmOffset, kOpDS, placeT);
    EncMov(I32, kOpDS, kDSTypeMap, R(kEAX), 0);
    Ld(kEAX, 0, kEAX);
    StT(kEAX, baseT);
  }
};

// The 32-bit value of a location as an argument.
Arg Load32Arg(const TypedLocation &l) { return {I32, l.operand, l.disp}; }

void StoreImm32(int32 value, int32 at) { EncMov(I32, kOpImm, value, kOpDS, at); }

// A temporary's address as an argument, or 0 when the slot has no datum.
Arg AddrOr0(const FileNode &n, int32 slot) { return n.has(slot) && n.at(slot).td ? Addr(n.at(slot)) : Imm(0); }

}  // namespace

// Open File. Slots: 0 path, 1 open mode, 2 deny mode, 3 error in, 4
// datalog type, 5 refnum (out), 6 error out.
int32 GenFileOpen(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  n.errOut = 6;
  if (n.terms.size() < 7 || !n.Begin(3, {5}, false)) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  n.LoadInt(1, kECX, 0);
  StT(kECX, t);
  n.LoadInt(2, kEDX, 2);
  StT(kEDX, t + 4);
  // The refnum is 0 until the routine gives one: the close below never
  // meets a refnum of an earlier run.
  MovImm(0, kEAX);
  Store32(kEAX, n.at(5));
  if (n.wired(4)) {
    // A datalog type: the routine answers a negative value when the file
    // must be converted first, which needs the user's consent; the file is
    // closed and the open reported as declined.
    const int32 end = GenNewLabel(), place = Temps(2);
    if (place == -1) return 0;
    n.TypePlace(4, place, place + 4);
    Call(kRtFPOpen, {Load32Arg(n.at(0)), Temp(t), Temp(t + 4), TempAddr(place), Temp(place + 4), Addr(n.at(5)),
                     Imm(0)});
    EncCmp(I32, kOpImm, 0, R(kEAX), 0);
    Jcc(kCcGE, end);
    Call(kRtFPClose, {{I32, n.at(5).operand, n.at(5).disp}});
    MovImm(0, kEAX);
    Store32(kEAX, n.at(5));
    MovImm(kDeclined, kEAX);
    GenDefineLabel(end);
  } else {
    Call(kRtFPOpen, {Load32Arg(n.at(0)), Temp(t), Temp(t + 4), Imm(0), Imm(0), Addr(n.at(5)), Imm(0)});
  }
  n.End();
  return 0;
}

// New File. Slots: 0 error out, 1 refnum (out), 2 path, 3 permissions, 4
// group, 5 error in, 6 deny mode, 7 datalog type, 8 overwrite.
int32 GenFileNew(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 9 || !n.Begin(5, {1}, false)) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  n.LoadInt(6, kEDX, 2);
  StT(kEDX, t);
  n.LoadBool(8, kEBX);
  StT(kEBX, t + 4);
  const Arg group = n.wired(4) ? Load32Arg(n.at(4)) : Imm(0);
  const Arg perms = n.wired(3) ? Addr(n.at(3)) : Imm(0);
  const Arg block = n.wired(7) ? Arg{I32, kOpDS, kDSTypeMap} : Imm(0);
  Call(kRtFPNewFile, {Load32Arg(n.at(2)), Temp(t), group, perms, block, Imm(n.wired(7) ? n.at(7).tmOffset : 0),
                      Addr(n.at(1)), Temp(t + 4)});
  n.End();
  return 0;
}

// Close File: slots 0 error out, 1 path (out), 2 error in, 3 refnum. It
// closes also when an error came in, and keeps that error.
int32 GenFileClose(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 4 || !n.Begin(2, {}, true)) return 0;
  if (n.has(1) && n.at(1).td) Call(kRtFPRefnumToPath, {Load32Arg(n.at(3)), Addr(n.at(1))});
  Call(kRtFPClose, {Load32Arg(n.at(3))});
  n.End();
  return 0;
}

// Flush File: slots 0 error out, 1 dup refnum, 2 error in, 3 refnum.
int32 GenFileFlush(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 4) return 0;
  n.DupRefnum(3, 1);
  if (!n.Begin(2, {}, false)) return 0;
  Call(kRtFPFlush, {Load32Arg(n.at(3))});
  n.End();
  return 0;
}

// Seek and EOF: slots 0 error out, 1 dup refnum, 2 position or end (out),
// 3 error in, 4 refnum, 5 position mode, 6 offset. Neither wired: Seek
// stays where it is (mode 2), EOF measures from the end (mode 1); only the
// offset wired: from the start.
int32 GenFileSeekEOF(OHeap heap, int32 node, bool eof) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 7) return 0;
  n.DupRefnum(4, 1);
  if (!n.Begin(3, {2}, false)) return 0;
  const int32 t = Temps(3);
  if (t == -1) return 0;
  n.LoadMode(5, 6, kECX, eof ? 1 : 2);
  StT(kECX, t);
  n.LoadInt(6, kEDX, 0);
  StT(kEDX, t + 4);
  if (eof) {
    // The routine takes the type map's block and the refnum type's offset.
    EncMov(I32, kOpDS, kDSTypeMap, R(kEAX), 0);
    Ld(kEAX, 0, kEAX);
    StT(kEAX, t + 8);
    Call(kRtFPEOF, {Load32Arg(n.at(4)), Temp(t + 8), Imm(n.at(4).tmOffset), Temp(t), Temp(t + 4), AddrOr0(n, 2)});
  } else {
    const int32 place = Temps(1);
    if (place == -1) return 0;
    n.TypePlace(4, place, t + 8);
    Call(kRtFPSeek, {Load32Arg(n.at(4)), TempAddr(place), Temp(t + 8), Temp(t), Temp(t + 4), AddrOr0(n, 2)});
  }
  n.End();
  return 0;
}
int32 GenFileSeek(OHeap heap, int32 node, int32) { return GenFileSeekEOF(heap, node, false); }
int32 GenFileEOF(OHeap heap, int32 node, int32) { return GenFileSeekEOF(heap, node, true); }

// Write File: slots 0 error out, 1 dup refnum, 2 offset (out), 3 data, 4
// header, 5 convert eol, 6 error in, 7 refnum, 8 position mode, 9
// position offset.
int32 GenFileWrite(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 10) return 0;
  n.DupRefnum(7, 1);
  if (!n.Begin(6, {2}, false)) return 0;
  const int32 t = Temps(5);
  if (t == -1) return 0;
  n.LoadMode(8, 9, kEBX, 2);
  StT(kEBX, t);
  n.LoadInt(9, kECX, 0);
  StT(kECX, t + 4);
  // The options: 1 the older flattened form (the node's flag), 2 convert
  // end of line, 4 keep the leading sizes (header).
  MovImm(n.NodeFlags() & 0x400000 ? 1 : 0, kEDI);
  n.LoadBool(5, kEAX);
  const int32 noEol = GenNewLabel(), noHeader = GenNewLabel();
  Test(kEAX);
  Jcc(kCcE, noEol);
  AluImm(kAluOr, 2, kEDI);
  GenDefineLabel(noEol);
  n.LoadBool(4, kEAX);
  Test(kEAX);
  Jcc(kCcE, noHeader);
  AluImm(kAluOr, 4, kEDI);
  GenDefineLabel(noHeader);
  StT(kEDI, t + 8);
  n.TypePtr(7, kEAX);
  StT(kEAX, t + 12);
  n.TypePtr(3, kEAX);
  StT(kEAX, t + 16);
  Call(kRtFPWrite, {Load32Arg(n.at(7)), Temp(t + 12), Temp(t), Temp(t + 4), Temp(t + 16), Addr(n.at(3)),
                    AddrOr0(n, 2), Temp(t + 8)});
  n.End();
  return 0;
}

// Read File: slots 0 error out, 1 offset (out), 2 data (out), 3 dup
// refnum, 4 byte stream type, 5 header, 6 count, 7 convert eol, 8 error
// in, 9 position offset, 10 position mode, 11 refnum. The request goes in
// the node's 30-byte read block.
int32 GenFileRead(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 12 || !GenState().ctx) return 0;
  n.DupRefnum(11, 3);
  if (!n.Begin(8, {1, 2}, false)) return 0;
  const int32 block = DSAllocBlock(*GenState().ctx, 30, kTMEntryFlag, 4);
  const int32 t = Temps(4);
  if (block <= 0 || t == -1) return 0;
  Load32(n.at(11), kEAX);
  StT(kEAX, block);
  EncMov(I32, kOpDS, kDSTypeMap, R(kEAX), 0);
  StT(kEAX, block + 4);
  EncMov(I32, kOpImm, n.at(11).tmOffset, kOpDS, block + 8);
  n.LoadMode(10, 9, kEBX, 2);
  EncMov(I16, R(kEBX), 0, kOpDS, block + 12);
  n.LoadInt(9, kECX, 0);
  StT(kECX, block + 14);
  if (n.wired(4)) {
    EncMov(I32, kOpDS, kDSTypeMap, R(kEAX), 0);
    StT(kEAX, block + 18);
    EncMov(I32, kOpImm, n.at(4).tmOffset, kOpDS, block + 22);
  } else {
    EncMov(I32, kOpImm, 0, kOpDS, block + 18);
    EncMov(I32, kOpImm, 0, kOpDS, block + 22);
  }
  n.LoadBool(7, kEDX);
  StT(kEDX, block + 26);
  n.TypePtr(2, kEAX);
  StT(kEAX, t);
  if (n.wired(6)) {
    n.TypePtr(6, kEAX);
  } else {
    MovImm(0, kEAX);
  }
  StT(kEAX, t + 4);
  n.LoadBool(5, kEBX);
  StT(kEBX, t + 8);
  const Arg count = n.wired(6) ? Addr(n.at(6)) : Imm(0);
  Call(kRtFPReadConvert, {TempAddr(block), count, Temp(t + 8), AddrOr0(n, 1), Addr(n.at(2)), Temp(t), Temp(t + 4),
                          Imm(n.NodeFlags())});
  n.End();
  return 0;
}

// ---- Path utilities and folders (no error cluster; the routine's answer
// is not looked at: the routines leave a not-a-path output on failure) ----

namespace {

enum : int32 {
  kRtFPArrToPath = 813,
  kRtFPBuildPath = 814,
  kRtFPDefaultFolder = 821,
  kRtFPPathToArr = 828,
  kRtFPPathType = 829,
  kRtFPStripPath = 834,
  kRtFPVIPath = 835,
  kRtFPVILib = 836,
  kRtFPTmpDir = 1093,
};
// The VI's own path in the data-space header.
constexpr int32 kDSVIPath = 412;

// The node's outputs all unwired: nothing to make.
bool NothingWired(const FileNode &n, std::initializer_list<int32> outputs) {
  for (int32 s : outputs)
    if (n.wired(s)) return false;
  return true;
}

}  // namespace

// Build Path: slots 0 appended path (out), 1 base path, 2 name or relative
// path (text or path, its type given).
int32 GenBuildPath(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 3 || NothingWired(n, {0}) || !n.at(0).td || !n.at(2).td) return 0;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  n.TypePtr(2, kEAX);
  StT(kEAX, t);
  Call(kRtFPBuildPath, {n.wired(1) ? Load32Arg(n.at(1)) : Imm(0), Addr(n.at(2)), Temp(t), Addr(n.at(0))});
  return 0;
}

// Strip Path: slots 0 stripped path, 1 name (outs), 2 path.
int32 GenStripPath(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 3 || NothingWired(n, {0, 1}) || !n.at(2).td) return 0;
  Call(kRtFPStripPath, {Load32Arg(n.at(2)), AddrOr0(n, 0), AddrOr0(n, 1)});
  return 0;
}

// Get Path Type: slots 0 type (out), 1 path.
int32 GenPathType(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 2 || NothingWired(n, {0}) || !n.at(0).td || !n.at(1).td) return 0;
  Call(kRtFPPathType, {Load32Arg(n.at(1)), Addr(n.at(0))});
  return 0;
}

// Array Of Strings To Path: slots 0 path (out), 1 strings, 2 relative
// (an 8-bit boolean, false unwired).
int32 GenArrToPath(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 3 || NothingWired(n, {0}) || !n.at(0).td || !n.at(1).td) return 0;
  const Arg relative = n.wired(2) ? Arg{5, n.at(2).operand, n.at(2).disp} : Imm(0);
  Call(kRtFPArrToPath, {Load32Arg(n.at(1)), relative, Addr(n.at(0))});
  return 0;
}

// Path To Array Of Strings: slots 0 strings, 1 relative (outs), 2 path.
int32 GenPathToArr(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 3 || NothingWired(n, {0, 1}) || !n.at(2).td) return 0;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  // The routine writes a 32-bit flag; the output is a byte.
  Call(kRtFPPathToArr, {Load32Arg(n.at(2)), TempAddr(t), AddrOr0(n, 0)});
  if (n.has(1) && n.at(1).td) {
    LdT(t, kEAX);
    GenAddressOf(n.at(1).operand, n.at(1).disp, kEDX);
    EncMov(1, R(kEAX), 0, OpMem(kEDX), 0);
  }
  return 0;
}

// The folder primitives: slot 0 the path (out).
namespace {
int32 GenFolder(OHeap heap, int32 node, int32 routine, bool viPath) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.empty() || NothingWired(n, {0}) || !n.at(0).td) return 0;
  if (viPath)
    Call(routine, {{I32, kOpDS, kDSVIPath}, Addr(n.at(0))});
  else
    Call(routine, {Addr(n.at(0))});
  return 0;
}
}  // namespace
int32 GenVILibFolder(OHeap heap, int32 node, int32) { return GenFolder(heap, node, kRtFPVILib, false); }
int32 GenVIPathFolder(OHeap heap, int32 node, int32) { return GenFolder(heap, node, kRtFPVIPath, true); }
int32 GenDefaultFolder(OHeap heap, int32 node, int32) { return GenFolder(heap, node, kRtFPDefaultFolder, false); }
int32 GenTempFolder(OHeap heap, int32 node, int32) { return GenFolder(heap, node, kRtFPTmpDir, false); }

// ---- Files and folders with an error cluster ----

namespace {
enum : int32 { kRtFPFileOrFolderInfo = 819, kRtFPLockRange = 823, kRtFPMove = 824, kRtFPCopy = 816, kRtFPDelete = 817 };
}  // namespace

// Move and Copy: slots 0 error out, 1 new path (out), 2 error in, 3
// source, 4 target.
int32 GenFileMoveCopy(OHeap heap, int32 node, bool copy) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 5 || !n.Begin(2, {1}, false)) return 0;
  Call(copy ? kRtFPCopy : kRtFPMove, {Load32Arg(n.at(3)), Load32Arg(n.at(4)), AddrOr0(n, 1)});
  n.End();
  return 0;
}
int32 GenFileMove(OHeap heap, int32 node, int32) { return GenFileMoveCopy(heap, node, false); }
int32 GenFileCopy(OHeap heap, int32 node, int32) { return GenFileMoveCopy(heap, node, true); }

// Delete: slots 0 error out, 1 path out, 2 error in, 3 path. The path
// out is the path in, copied before the call.
int32 GenFileDelete(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 4) return 0;
  if (n.wired(1)) GenMoveTermData(heap, n.terms[3].term, n.terms[1].term);
  if (!n.Begin(2, {}, false)) return 0;
  Call(kRtFPDelete, {Load32Arg(n.at(3))});
  n.End();
  return 0;
}

// File/Directory Info: slots 0 error out, 1 size, 2 last modified, 3
// error in, 4 path, 5 resolve aliases, 6 directory (outs 1, 2, 6). The
// routine's 32-bit folder flag is stored as the boolean's byte.
int32 GenFileInfo(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 7 || !n.Begin(3, {1, 2, 6}, false)) return 0;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  StoreImm32(0, t);
  Call(kRtFPFileOrFolderInfo, {Load32Arg(n.at(4)), TempAddr(t), AddrOr0(n, 1), AddrOr0(n, 2)});
  if (n.has(6) && n.at(6).td) {
    EncPush(I32, R(kEAX), 0);
    LdT(t, kECX);
    GenAddressOf(n.at(6).operand, n.at(6).disp, kEDX);
    EncMov(1, R(kECX), 0, OpMem(kEDX), 0);
    EncPop(I32, R(kEAX), 0);
  }
  n.End();
  return 0;
}

// Lock Range: slots 0 error out, 1 dup refnum, 2 start, 3 count, 4 error
// in, 5 refnum, 6 position mode, 7 unlock. The routine locks when its
// last argument is set: the boolean is inverted.
int32 GenFileLock(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 8) return 0;
  n.DupRefnum(5, 1);
  if (!n.Begin(4, {}, false)) return 0;
  const int32 t = Temps(4);
  if (t == -1) return 0;
  n.LoadMode(6, 2, kEBX, 2);
  StT(kEBX, t);
  n.LoadInt(2, kECX, 0);
  StT(kECX, t + 4);
  n.LoadInt(3, kEDX, 0);
  StT(kEDX, t + 8);
  n.LoadBool(7, kEAX);
  EncAlu(kAluXor, I32, kOpImm, 1, R(kEAX), 0);
  StT(kEAX, t + 12);
  Call(kRtFPLockRange, {Load32Arg(n.at(5)), Temp(t), Temp(t + 4), Temp(t + 8), Temp(t + 12)});
  n.End();
  return 0;
}

// New Directory: slots 0 error out, 1 new path (out), 2 error in, 3 path,
// 4 permissions, 5 group. The new path is the path in, moved before the
// call.
int32 GenNewFolder(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 6) return 0;
  if (n.wired(1)) GenMoveTermData(heap, n.terms[3].term, n.terms[1].term);
  if (!n.Begin(2, {}, false)) return 0;
  enum : int32 { kRtFPNewFolder = 826 };
  Call(kRtFPNewFolder, {Load32Arg(n.at(3)), n.wired(5) ? Load32Arg(n.at(5)) : Imm(0),
                        n.wired(4) ? Addr(n.at(4)) : Imm(0)});
  n.End();
  return 0;
}

// ---- Access rights, type and creator, volumes, folder listings ----

namespace {
enum : int32 {
  kRtFPAccessRights = 812, kRtFPListFolder = 822, kRtFPVolumeInfo = 837, kRtFPTypeAndCreator = 1070
};

// The values a "set" node passes: each wired new value when the set
// boolean is true at run time, else 0 (only read). `addresses` marks the
// slots passed by their address (a number), the others by their handle.
// The temporaries, one per slot, or -1.
int32 SetValues(const FileNode &n, int32 setSlot, std::initializer_list<int32> slots,
                std::initializer_list<bool> addresses) {
  const int32 t = Temps(int32(slots.size()));
  if (t == -1) return -1;
  int32 k = 0;
  for (size_t i = 0; i < slots.size(); ++i) StoreImm32(0, t + 4 * int32(i));
  if (!n.wired(setSlot)) return t;
  const int32 skip = GenNewLabel();
  n.LoadBool(setSlot, kEAX);
  Test(kEAX);
  Jcc(kCcE, skip);
  auto address = addresses.begin();
  for (int32 s : slots) {
    if (n.wired(s) && n.at(s).td) {
      if (*address)
        GenAddressOf(n.at(s).operand, n.at(s).disp, kEAX);
      else
        Load32(n.at(s), kEAX);
      StT(kEAX, t + 4 * k);
    }
    ++k;
    ++address;
  }
  GenDefineLabel(skip);
  return t;
}
}  // namespace

// Access Rights: slots 0 error out, 1 owner, 2 group, 3 permissions (outs),
// 4 error in, 5 path, 6 set, 7 new owner, 8 new group, 9 new permissions.
// The new values are passed only when set is true; the rights are read
// back either way.
int32 GenAccessRights(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 10 || !n.Begin(4, {1, 2, 3}, false)) return 0;
  const int32 t = SetValues(n, 6, {7, 8, 9}, {false, false, true});
  if (t == -1) return 0;
  Call(kRtFPAccessRights, {Load32Arg(n.at(5)), Temp(t), Temp(t + 4), Temp(t + 8), AddrOr0(n, 1), AddrOr0(n, 2),
                           AddrOr0(n, 3)});
  n.End();
  return 0;
}

// Type And Creator: slots 0 error out, 1 type, 2 creator (outs), 3 error
// in, 4 set, 5 path, 6 new type, 7 new creator.
int32 GenTypeAndCreator(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 8 || !n.Begin(3, {1, 2}, false)) return 0;
  const int32 t = SetValues(n, 4, {6, 7}, {false, false});
  if (t == -1) return 0;
  Call(kRtFPTypeAndCreator, {Load32Arg(n.at(5)), Temp(t), Temp(t + 4), AddrOr0(n, 1), AddrOr0(n, 2)});
  n.End();
  return 0;
}

// Volume Info: slots 0 error out, 1 size, 2 free (extended), 3 sector
// size, 4 volume path (outs), 5 error in, 6 path. The routine turns the
// path it is given into its volume's: the path in is copied into the
// volume path first, which the routine then changes. Its float64 answers
// are widened into the outputs; the sector size is not known here (0).
int32 GenVolumeInfo(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 7 || !n.at(4).td) return 0;
  GenMoveTermData(heap, n.terms[6].term, n.terms[4].term);
  if (!n.Begin(5, {1, 2, 3}, false)) return 0;
  const int32 t = Temps(6);
  if (t == -1) return 0;
  Call(kRtFPVolumeInfo, {Addr(n.at(4)), TempAddr(t), TempAddr(t + 8), TempAddr(t + 16)});
  EncPush(I32, R(kEAX), 0);
  for (auto [slot, from] : {std::pair<int32, int32>{1, t}, {2, t + 16}}) {
    const TypedLocation out = n.at(slot);
    if (!out.td) continue;
    EncFMem(kFLoad, 10, kOpDS, from);
    const int32 code = TDCode(out.td);
    EncFMem(kFStorePop, code == 9 || code == 10 ? code : 11, GenAddressOf(out.operand, out.disp, kEDX), 0);
  }
  if (n.at(3).td) {
    MovImm(0, kECX);
    Store32(kECX, n.at(3));
  }
  EncPop(I32, R(kEAX), 0);
  n.End();
  return 0;
}

// List Directory: slots 0 error out, 1 file names, 2 folder names (outs),
// 3 pattern, 4 error in, 5 path, 6 datalog type, 7 resolve aliases.
int32 GenListFolder(OHeap heap, int32 node, int32) {
  FileNode n{heap, node, PrimTerms(heap, node)};
  if (n.terms.size() < 8 || !n.Begin(4, {1, 2}, false)) return 0;
  Arg place = Imm(0), base = Imm(0);
  if (n.wired(6) && n.at(6).td) {
    const int32 t = Temps(2);
    if (t == -1) return 0;
    n.TypePlace(6, t, t + 4);
    place = TempAddr(t);
    base = Temp(t + 4);
  }
  Call(kRtFPListFolder, {Load32Arg(n.at(5)), n.wired(3) ? Load32Arg(n.at(3)) : Imm(0), place, base, AddrOr0(n, 1),
                         AddrOr0(n, 2)});
  n.End();
  return 0;
}
