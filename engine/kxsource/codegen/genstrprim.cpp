// The text primitives of group 3 made inline (subset, split at a
// character, the element of a text array, one of two texts) and the text
// and array loaders and writers the group-3 and group-5 generators share
// (genprimhelp.h, kxgenmisc.h).
//
// Texts reaching these generators are user data: every loop works from the
// count and tests it before each byte, and a null handle or an empty view
// is never dereferenced.
#include <vector>

#include "genprimhelp.h"
#include "kxgenmisc.h"
#include "kxallocsup.h"
#include "kxobjparts.h"
#include "kxtdinternal.h"

using namespace primgen;

namespace primgen {

void GenStrLoad(const TypedLocation *text, int32 ptrReg, int32 lenReg) {
  if (!text || !text->td) {
    Alu(kAluXor, ptrReg, ptrReg);
    Alu(kAluXor, lenReg, lenReg);
    return;
  }
  const int32 done = GenNewLabel();
  if (TDCode(text->td) == kTDSubString) {
    AddrOf(*text, ptrReg);
    Ld(ptrReg, 4, lenReg);
    Ld(ptrReg, 0, ptrReg);
    // A view never has a negative length.
    Test(lenReg);
    Jcc(kCcGE, done);
    Alu(kAluXor, lenReg, lenReg);
    GenDefineLabel(done);
    return;
  }
  const int32 null = GenNewLabel();
  Load32(*text, ptrReg);
  Test(ptrReg);
  Jcc(kCcE, null);
  Ld(ptrReg, 0, ptrReg);
  Ld(ptrReg, 0, lenReg);
  AluImm(kAluAdd, 4, ptrReg);
  Jmp(done);
  GenDefineLabel(null);
  Alu(kAluXor, lenReg, lenReg);
  GenDefineLabel(done);
}

void GenStrJoin(int32 errObj, const TypedLocation &out, int32 ptr1, int32 len1, int32 ptr2, int32 len2) {
  if (TDCode(out.td) == kTDSubString) {
    if (!GenCheck(ptr1 < 0, "genmscop", 300, "two texts joined into a view")) return;
    LdT(ptr2, kEAX);
    LdT(len2, kECX);
    AddrOf(out, kEDX);
    St(kEAX, kEDX, 0);
    St(kECX, kEDX, 4);
    EncMov(I32, kOpImm, 1, OpMem(kEDX), 8);
    return;
  }
  const int32 total = Temps(1);
  if (total == -1) return;
  const int32 resize = GenNewLabel(), sized = GenNewLabel();
  LdT(len2, kEAX);
  if (len1 >= 0) EncAlu(kAluAdd, I32, kOpDS, len1, R(kEAX), 0);
  StT(kEAX, total);
  // A handle that already holds the total keeps its block.
  Load32(out, kECX);
  Test(kECX);
  Jcc(kCcE, resize);
  Ld(kECX, 0, kECX);
  EncCmp(I32, R(kEAX), 0, OpMem(kECX), 0);
  Jcc(kCcE, sized);
  GenDefineLabel(resize);
  Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(out), Temp(total)});
  ErrorExit(errObj);
  GenDefineLabel(sized);
  Load32(out, kEAX);
  Ld(kEAX, 0, kEAX);
  LdT(total, kECX);
  St(kECX, kEAX, 0);
  auto part = [&](int32 ptr, int32 len, bool second) {
    const int32 skip = GenNewLabel();
    EncCmp(I32, kOpImm, 0, kOpDS, len);
    Jcc(kCcE, skip);
    Load32(out, kEAX);
    Ld(kEAX, 0, kEAX);
    AluImm(kAluAdd, 4, kEAX);
    if (second && len1 >= 0) EncAlu(kAluAdd, I32, kOpDS, len1, R(kEAX), 0);
    Call(kRtMoveBlock, {Temp(ptr), Val(kEAX), Temp(len)});
    GenDefineLabel(skip);
  };
  if (len1 >= 0) part(ptr1, len1, false);
  part(ptr2, len2, true);
}

int32 PersistentHandleSlot() {
  CodeGenState &g = GenState();
  if (!g.ctx || g.inSubroutine) return Temps(1);
  // A text datum: a handle of the data zone, made empty when the data space
  // starts and freed with it, as the routines that fill these blocks
  // expect (an opaque handle datum would be of the application zone).
  static const std::vector<uInt8> text = kx::TDFromNotation("s");
  int32 tm = 0;
  const int32 at = DSAllocTD(*g.ctx, text.data(), &tm, 0);
  if (at <= 0) {
    g.errors |= kGenErrLists;
    return -1;
  }
  return at;
}

void TypeMapAddress(int32 tmOffset, int32 reg) {
  int32 disp = 0;
  const Opnd tm = GenTypeMapOperand(2, &disp);
  EncMov(I32, tm, disp, R(reg), 0);
  Ld(reg, 0, reg);
  AluImm(kAluAdd, tmOffset, reg);
}

ConstTDPtr ArrayElem(ConstTDPtr td) { return TDStripNames(TDArrayElem(td)); }

int32 FirstElementOffset(ConstTDPtr td) { return AlignDatum(ArrayElem(td), 4 * TDCount(td)); }

void GenArrayLoad(const TypedLocation &a, int32 ptrReg, int32 cntReg, int32 strideReg) {
  const int32 size = DataSize(ArrayElem(a.td));
  if (Code(a) == kTDArrayView) {
    AddrOf(a, ptrReg);
    Ld(ptrReg, 4, cntReg);
    if (strideReg >= 0) Ld(ptrReg, 8, strideReg);
    Ld(ptrReg, 0, ptrReg);
    return;
  }
  const int32 null = GenNewLabel(), done = GenNewLabel();
  if (strideReg >= 0) MovImm(size, strideReg);
  Load32(a, ptrReg);
  Test(ptrReg);
  Jcc(kCcE, null);
  Ld(ptrReg, 0, ptrReg);
  Ld(ptrReg, 0, cntReg);
  AluImm(kAluAdd, FirstElementOffset(a.td), ptrReg);
  Jmp(done);
  GenDefineLabel(null);
  Alu(kAluXor, cntReg, cntReg);
  GenDefineLabel(done);
}

}  // namespace primgen

namespace {

bool Check(bool ok, int32 line, const char *what) { return GenCheck(ok, "genmscop", line, what); }

// The node's slots, their locations and whether they are wired.
struct Node {
  OHeap heap;
  int32 node;
  std::vector<PrimTerm> terms;
  bool wired(int32 s) const { return s >= 0 && s < int32(terms.size()) && terms[size_t(s)].wired; }
  TypedLocation at(int32 s) const { return PrimSlotLocation(heap, terms, s); }
  // The location of a wired input, else null (an unwired text is empty).
  const TypedLocation *input(int32 s, TypedLocation &keep) const {
    if (!wired(s)) return nullptr;
    keep = at(s);
    return keep.td ? &keep : nullptr;
  }
};

// A wired integer input into a register as int32.
void LoadInt(const TypedLocation &l, int32 reg) { genDRLoad(I32, TDCode(l.td), l.operand, l.disp, reg); }

// reg := max(reg, 0).
void NotNegative(int32 reg) {
  const int32 ok = GenNewLabel();
  Test(reg);
  Jcc(kCcGE, ok);
  Alu(kAluXor, reg, reg);
  GenDefineLabel(ok);
}

}  // namespace

void GenStrSubsetCode(int32 errObj, const TypedLocation &out, const TypedLocation *str, const TypedLocation *off,
                      const TypedLocation *len) {
  GenStrLoad(str, kESI, kEDX);
  if (off) {
    // From the offset (a negative one counts from 0); past the end nothing
    // remains.
    LoadInt(*off, kEAX);
    NotNegative(kEAX);
    Alu(kAluAdd, kEAX, kESI);
    Alu(kAluSub, kEAX, kEDX);
    NotNegative(kEDX);
  }
  if (len) {
    const int32 keepLen = GenNewLabel();
    LoadInt(*len, kEAX);
    NotNegative(kEAX);
    EncCmp(I32, R(kEDX), 0, R(kEAX), 0);
    Jcc(kCcGE, keepLen);
    MovRR(kEAX, kEDX);
    GenDefineLabel(keepLen);
  }
  const int32 t = Temps(2);
  if (t == -1) return;
  StT(kESI, t);
  StT(kEDX, t + 4);
  GenStrWrite(errObj, out, t, t + 4);
}

// Slots: substring out, string, offset, length.
int32 GenStrSubset(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  if (!Check(out.td != nullptr, 120, "a text subset without its output")) return 0;
  TypedLocation keepStr, keepOff, keepLen;
  GenStrSubsetCode(node, out, n.input(1, keepStr), n.input(2, keepOff), n.input(3, keepLen));
  return 0;
}

void GenStrSplitCode(int32 errObj, const TypedLocation *before, const TypedLocation *rest, const TypedLocation *at,
                     const TypedLocation *str, const TypedLocation *search, const TypedLocation *off) {
  const int32 notFound = GenNewLabel(), found = GenNewLabel(), loop = GenNewLabel(), done = GenNewLabel();
  GenStrLoad(str, kESI, kEDX);
  // EBX := the first byte searched (the offset kept within 0 .. length),
  // EDX := the bytes from there.
  if (off) {
    const int32 within = GenNewLabel();
    LoadInt(*off, kEAX);
    NotNegative(kEAX);
    EncCmp(I32, R(kEDX), 0, R(kEAX), 0);
    Jcc(kCcLE, within);
    MovRR(kEDX, kEAX);
    GenDefineLabel(within);
  } else {
    Alu(kAluXor, kEAX, kEAX);
  }
  EncLea(OpBaseIndex(kESI, kEAX, 0), 0, R(kEBX));
  Alu(kAluSub, kEAX, kEDX);
  // The character: the search string's first byte; an empty or null search
  // string finds nothing.
  GenStrLoad(search, kEDI, kECX);
  Test(kECX);
  Jcc(kCcE, notFound);
  EncMovx(false, U8, OpMem(kEDI), 0, kECX);
  // The count is tested before each byte is read.
  GenDefineLabel(loop);
  Test(kEDX);
  Jcc(kCcLE, notFound);
  EncCmp(U8, R(kECX), 0, OpMem(kEBX), 0);
  Jcc(kCcE, found);
  AluImm(kAluAdd, 1, kEBX);
  AluImm(kAluSub, 1, kEDX);
  Jmp(loop);
  GenDefineLabel(notFound);
  // The whole text is before; nothing matches.
  Alu(kAluAdd, kEDX, kEBX);
  Alu(kAluXor, kEDX, kEDX);
  MovImm(-1, kEAX);
  Jmp(done);
  GenDefineLabel(found);
  MovRR(kEBX, kEAX);
  Alu(kAluSub, kESI, kEAX);
  GenDefineLabel(done);
  const int32 t = Temps(4);
  if (t == -1) return;
  StT(kEDX, t + 12);
  StT(kEBX, t + 8);
  StT(kESI, t);
  if (at) GenStoreReg(kEAX, 0, TDCode(at->td), at->operand, at->disp);
  MovRR(kEBX, kEAX);
  Alu(kAluSub, kESI, kEAX);
  StT(kEAX, t + 4);
  if (before) GenStrWrite(errObj, *before, t, t + 4);
  if (rest) GenStrWrite(errObj, *rest, t + 8, t + 12);
}

// Slots: the part before the match, the match and the rest, the offset of
// the match, the string, the search string, the offset.
int32 GenStrSplit(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0, 1, 2}, pass);
  if (skip >= 0) return skip;
  TypedLocation keep[6];
  GenStrSplitCode(node, n.input(0, keep[0]), n.input(1, keep[1]), n.input(2, keep[2]), n.input(3, keep[3]),
                  n.input(4, keep[4]), n.input(5, keep[5]));
  return 0;
}

void GenStrIndexCode(int32 errObj, const TypedLocation &out, const TypedLocation &arr, const TypedLocation *index) {
  const int32 t = Temps(2);
  if (t == -1) return;
  const int32 none = GenNewLabel(), write = GenNewLabel();
  const bool view = Code(arr) == kTDArrayView;
  GenArrayLoad(arr, kEDI, kECX, view ? kEDX : -1);
  if (index)
    LoadInt(*index, kEAX);
  else
    Alu(kAluXor, kEAX, kEAX);
  // An index outside 0 .. count - 1 selects nothing.
  Test(kEAX);
  Jcc(kCcL, none);
  EncCmp(I32, R(kECX), 0, R(kEAX), 0);
  Jcc(kCcGE, none);
  if (view) {
    GenMul(I32, R(kEDX), 0, R(kEAX), 0);
    EncMov(I32, OpBaseIndex(kEDI, kEAX, 0), 0, R(kESI), 0);
  } else {
    EncMov(I32, OpBaseIndex(kEDI, kEAX, 2), 0, R(kESI), 0);
  }
  Test(kESI);
  Jcc(kCcE, none);
  Ld(kESI, 0, kESI);
  Ld(kESI, 0, kEBX);
  AluImm(kAluAdd, 4, kESI);
  StT(kESI, t);
  StT(kEBX, t + 4);
  Jmp(write);
  GenDefineLabel(none);
  EncMov(I32, kOpImm, 0, kOpDS, t);
  EncMov(I32, kOpImm, 0, kOpDS, t + 4);
  GenDefineLabel(write);
  GenStrWrite(errObj, out, t, t + 4);
}

// Slots: the text out, the array of texts, the index. The row has no text
// to append to: the output is the element (or empty).
int32 GenStrIndexAppend(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(1);
  if (!Check(out.td && arr.td && (Code(arr) == kTDArray || Code(arr) == kTDArrayView) && TDCount(arr.td) == 1 &&
                 TDCode(ArrayElem(arr.td)) == kTDString,
             160, "a text index without a one-dimensional array of texts"))
    return 0;
  TypedLocation keep;
  GenStrIndexCode(node, out, arr, n.input(2, keep));
  return 0;
}

void GenStrSelectCode(int32 errObj, const TypedLocation &out, const TypedLocation &sel, const TypedLocation *whenTrue,
                      const TypedLocation *whenFalse) {
  const int32 t = Temps(2);
  if (t == -1) return;
  const int32 other = GenNewLabel(), have = GenNewLabel();
  GenMove(U8, sel.operand, sel.disp, R(kEAX), 0);
  AluImm(kAluAnd, 0xFF, kEAX);
  Jcc(kCcE, other);
  GenStrLoad(whenTrue, kEDI, kEDX);
  Jmp(have);
  GenDefineLabel(other);
  GenStrLoad(whenFalse, kEDI, kEDX);
  GenDefineLabel(have);
  StT(kEDI, t);
  StT(kEDX, t + 4);
  GenStrWrite(errObj, out, t, t + 4);
}

// Slots: the text out, the selector, the true text, the false text.
int32 GenStrSelectAppend(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), sel = n.at(1);
  if (!Check(out.td && sel.td, 180, "a text selection without its terminals")) return 0;
  TypedLocation keepT, keepF;
  GenStrSelectCode(node, out, sel, n.input(2, keepT), n.input(3, keepF));
  return 0;
}

// ---- The run-time text families ----

namespace {

// A text input (unwired: empty) into two temporaries: pointer, length.
void TextToTemps(const TypedLocation *text, int32 t) {
  GenStrLoad(text, kEAX, kECX);
  StT(kEAX, t);
  StT(kECX, t + 4);
}

// A text output handle that exists (an empty one is made when null).
void EnsureTextHandle(int32 errObj, const TypedLocation &out) {
  const int32 have = GenNewLabel();
  Load32(out, kEAX);
  Test(kEAX);
  Jcc(kCcNE, have);
  Call(kRtFlatHandleResize, {Imm(1), Imm(4), Addr(out), Imm(0)});
  ErrorExit(errObj);
  GenDefineLabel(have);
}

bool IsTextHandle(const TypedLocation &l) { return l.td && TDCode(l.td) == kTDString; }

}  // namespace

// Slots: the text out, the format, the initial text, the number: the
// initial text followed by the number under the format.
int32 GenFormatAppend(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), value = n.at(3);
  const TypedLocation valueFull = n.terms.size() > 3 && n.terms[3].dco ? GenDCOLocation(heap, n.terms[3].dco)
                                                                       : TypedLocation{kOpDS, 0, 0, nullptr};
  if (!Check(IsTextHandle(out) && value.td && valueFull.tmOffset, 200, "a format without its terminals")) return 0;
  const int32 t = Temps(4);
  if (t == -1) return 0;
  TypedLocation keepF, keepI;
  TextToTemps(n.input(1, keepF), t);
  TextToTemps(n.input(2, keepI), t + 8);
  TypeMapAddress(valueFull.tmOffset, kEAX);
  Call(kRtFormatConcat, {Temp(t + 12), Temp(t + 8), Val(kEAX), Addr(value), Temp(t + 4), Temp(t), Addr(out)});
  ErrorExit(node);
  return 0;
}

// Slots: the line out, the text of lines, the line index (0 when unwired).
int32 GenPickLine(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  if (!Check(IsTextHandle(out), 210, "a line pick without a text output")) return 0;
  const int32 t = Temps(2);
  if (t == -1) return 0;
  TypedLocation keep;
  TextToTemps(n.input(1, keep), t);
  if (n.wired(2))
    LoadInt(n.at(2), kEAX);
  else
    Alu(kAluXor, kEAX, kEAX);
  Call(kRtIndexLineConcat, {Imm(0), Imm(0), Val(kEAX), Temp(t + 4), Temp(t), Addr(out)});
  ErrorExit(node);
  return 0;
}

// Slots: the text out, the format (a handle; unwired: the default), the
// seconds (now when unwired).
int32 GenFormatDateTime(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  if (!Check(IsTextHandle(out) && (!n.wired(1) || IsTextHandle(n.at(1))), 220, "a date text without its texts"))
    return 0;
  const int32 t = Temps(1);
  if (t == -1) return 0;
  if (n.wired(2)) {
    const TypedLocation s = n.at(2);
    genDRLoad(U32, Code(s), s.operand, s.disp, kEAX);
  } else {
    Call(kRtTimeInSecs, {});
  }
  StT(kEAX, t);
  EnsureTextHandle(node, out);
  if (n.wired(1))
    Load32(n.at(1), kECX);
  else
    Alu(kAluXor, kECX, kECX);
  Load32(out, kEAX);
  Call(kRtFormatDateTime, {Val(kECX), Temp(t), Val(kEAX)});
  ErrorExit(node);
  return 0;
}

// Slots: before, the match, after, the offset past the match (outputs);
// the text, the regular expression, the offset. The compiled pattern is
// kept in a text datum of the data space.
int32 GenMatchPattern(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0, 1, 2, 3}, pass);
  if (skip >= 0) return skip;
  for (int32 s : {0, 1, 2})
    if (n.wired(s) && !Check(IsTextHandle(n.at(s)), 230, "a match into a text that is no handle")) return 0;
  const int32 compiled = PersistentHandleSlot();
  const int32 t = Temps(4);
  if (compiled == -1 || t == -1) return 0;
  TypedLocation keepR, keepS;
  TextToTemps(n.input(5, keepR), t);
  Call(kRtMakePattern, {Temp(t + 4), Temp(t), TempAddr(compiled)});
  ErrorExit(node);
  TextToTemps(n.input(4, keepS), t);
  if (n.wired(6))
    LoadInt(n.at(6), kEAX);
  else
    Alu(kAluXor, kEAX, kEAX);
  StT(kEAX, t + 8);
  const TypedLocation b = n.at(0), m = n.at(1), a = n.at(2), past = n.at(3);
  auto outArg = [&](int32 s, const TypedLocation &l) { return n.wired(s) ? Addr(l) : Imm(0); };
  Call(kRtMatchPattern, {Temp(compiled), Temp(t + 4), Temp(t), Temp(t + 8), outArg(0, b), outArg(1, m),
                         outArg(2, a), outArg(3, past)});
  ErrorExit(node);
  return 0;
}

// Slots: the array out, the format, the spreadsheet text, the delimiter,
// the array type: the text read into the array.
int32 GenTableToArray(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0);
  const TypedLocation outFull = n.terms[0].dco ? GenDCOLocation(heap, n.terms[0].dco) : TypedLocation{};
  if (!Check(out.td && TDCode(out.td) == kTDArray && outFull.tmOffset, 240, "a table to an array without its array"))
    return 0;
  const int32 t = Temps(6);
  if (t == -1) return 0;
  TypedLocation keepF, keepT, keepD;
  TextToTemps(n.input(1, keepF), t);
  TextToTemps(n.input(2, keepT), t + 8);
  TextToTemps(n.input(3, keepD), t + 16);
  TypeMapAddress(outFull.tmOffset, kEAX);
  Call(kRtTableToArray, {Temp(t + 12), Temp(t + 8), Temp(t + 4), Temp(t), Val(kEAX), Addr(out), Temp(t + 20),
                         Temp(t + 16)});
  ErrorExit(node);
  return 0;
}

// Slots: the spreadsheet text out, the format, the array, the delimiter.
int32 GenArrayToTable(OHeap heap, int32 node, int32 pass) {
  const Node n{heap, node, PrimTerms(heap, node)};
  const int32 skip = GenPrimSkips(heap, n.terms, {0}, pass);
  if (skip >= 0) return skip;
  const TypedLocation out = n.at(0), arr = n.at(2);
  const TypedLocation arrFull = n.terms.size() > 2 && n.terms[2].dco ? GenDCOLocation(heap, n.terms[2].dco)
                                                                     : TypedLocation{kOpDS, 0, 0, nullptr};
  if (!Check(IsTextHandle(out) && arr.td && (TDCode(arr.td) == kTDArray || TDCode(arr.td) == kTDArrayView) &&
                 arrFull.tmOffset,
             250, "an array to a table without its terminals"))
    return 0;
  const int32 dims = TDCount(arr.td);
  const int32 t = Temps(4), view = Temps(1 + 2 * dims);
  if (t == -1 || view == -1) return 0;
  TypedLocation keepF, keepD;
  TextToTemps(n.input(1, keepF), t);
  TextToTemps(n.input(3, keepD), t + 8);
  if (TDCode(arr.td) == kTDArrayView) {
    AddrOf(arr, kESI);
    for (int32 k = 0; k < 4 + 8 * dims; k += 4) {
      Ld(kESI, k, kEAX);
      StT(kEAX, view + k);
    }
  } else {
    GenMakeSubarray(arr.operand, arr.disp, kOpDS, view, dims, FirstElementOffset(arr.td), DataSize(ArrayElem(arr.td)));
  }
  EnsureTextHandle(node, out);
  TypeMapAddress(arrFull.tmOffset, kEAX);
  Load32(out, kECX);
  Call(kRtArrayToTable, {TempAddr(view), Val(kEAX), Temp(t + 4), Temp(t), Val(kECX), Temp(t + 12), Temp(t + 8)});
  ErrorExit(node);
  return 0;
}

