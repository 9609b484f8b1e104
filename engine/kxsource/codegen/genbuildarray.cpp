// Build Array (slot 58, GenCode, and GenBuildArray): the pieces' sizes
// measured first, the result sized once, an input whose buffer the result
// reuses moved to its place, then every piece copied row by row with
// default elements filling up rows shorter than the result's.
//
// Every dimension of the result but the first is the largest of the
// pieces'. A fixed-size result is measured like a variable one and refused
// (error 2) when the pieces do not fit it, so that no piece writes past it.
#include <vector>

#include "genarray.h"
#include "kxclasses.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxobjparts.h"
#include "kxtypeprop.h"

namespace {

using namespace genarr;

struct Piece {
  Loc loc{};
  Shape shape;         // the piece's array or view; its element type otherwise
  bool rows = false;   // concatenate mode: all its rows are appended
  bool array = false;  // walked as an array (rows, or a row of an n-D result)
};

class Builder {
 public:
  Builder(OHeap heap, int32 result) : heap_(heap), result_(result), out_(Where(heap, result)), r_(ShapeOf(out_)) {}

  bool Begin() {
    if (!Check(r_.IsArray() && r_.dims >= 1, 1160, "a Build Array result that is not an array")) return false;
    n_ = r_.dims;
    if (r_.fixed)
      for (int32 k = 0; k < n_; ++k)
        if (!Check(r_.FixedSize(k) >= 0, 1166, "a fixed-size array with a variable dimension")) return false;
    out0_ = Temps(n_);
    sz_ = Temps(n_);
    cnt_ = Temps(n_);
    fill_ = Temps(n_);
    ptr_ = Temps(n_);
    str_ = Temps(n_);
    before_ = Temps(1);
    inpl_ = Temps(1);
    dimp_ = Temps(1);
    list_ = Temps(2);
    return out0_ >= 0 && sz_ >= 0 && cnt_ >= 0 && fill_ >= 0 && ptr_ >= 0 && str_ >= 0 && before_ >= 0 &&
           inpl_ >= 0 && dimp_ >= 0 && list_ >= 0;
  }

  // listMode 0: the node's rows.
  void FromRows(const std::vector<int32> &rows) {
    std::vector<Piece> pieces;
    for (int32 dco : rows) {
      Piece p;
      p.loc = Where(heap_, dco);
      p.shape = ShapeOf(p.loc);
      p.rows = (kxtp::W(heap_, dco, 0) & kDCORowsWhole) && p.shape.IsArrayOrView();
      p.array = p.rows || n_ > 1;
      if (p.array) {
        const int32 m = p.rows ? n_ : n_ - 1;
        if (!Check(p.shape.IsArrayOrView() && p.shape.dims == m, 1175, "a Build Array input of the wrong shape"))
          return;
      }
      pieces.push_back(p);
    }
    const int32 inPlace = InPlaceRow(heap_, result_, rows);
    if (inPlace >= 0) {
      const Piece &p = pieces[size_t(inPlace)];
      if (!Check(p.rows, 1187, "an input in place that is not concatenated") ||
          !Check(!p.shape.IsView(), 1190, "an input in place that is a view") ||
          !Check(n_ == 1, 1202, "an input in place with a result of more than one dimension"))
        return;
    }
    Measure(pieces, inPlace);
    Size();
    const int32 done = GenNewLabel();
    Block(done);
    if (inPlace >= 0) MoveUp(pieces[size_t(inPlace)]);
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece &p = pieces[i];
      if (int32(i) == inPlace) {
        EncAlu(kAluAdd, I32, T(inpl_), inpl_, OpReg(kEDI), 0);
      } else if (!p.array) {
        CopyElem(heap_, result_, p.loc.td, p.loc.tmOffset, p.loc.operand, p.loc.disp, r_.elem, r_.elemTM,
                 OpMem(kEDI), 0);
        EncAlu(kAluAdd, I32, kOpImm, r_.esize, OpReg(kEDI), 0);
      } else {
        if (p.shape.IsView())
          ViewSource(p.loc, p.shape.dims);
        else
          HandleSource(&p.loc, p.shape);
        Rows(p.shape, p.rows, p.shape.IsView());
      }
    }
    Here(done);
  }

  // listMode 1: the rows listed in the handle at [EBP + slot].
  void FromList(int32 slot) {
    if (!Check(n_ >= 2, 1301, "a list of rows for a one-dimensional result")) return;
    const int32 done = GenNewLabel(), next = GenNewLabel(), loop = GenNewLabel();
    for (int32 k = 0; k < n_; ++k) Imm(0, T(out0_), out0_ + 4 * k);
    EncMov(I32, kOpDS, slot, OpReg(kEBX), 0);
    Deref(kEBX, done);
    EncMov(I32, OpMem(kEBX), 0, OpReg(kEDX), 0);
    EncCmp(I32, kOpImm, 0, OpReg(kEDX), 0);
    Jcc(kCcLE, done);
    EncMov(I32, OpReg(kEDX), 0, T(out0_), out0_);
    Here(loop);
    EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kEBX), 0);
    EncMov(I32, OpMem(kEBX), 0, OpReg(kEAX), 0);
    Deref(kEAX, next);
    for (int32 k = 1; k < n_; ++k) Widen(OpMem(kEAX), 4 * (k - 1), k);
    Here(next);
    EncAlu(kAluSub, I32, kOpImm, 1, OpReg(kEDX), 0);
    Jcc(kCcG, loop);
    Here(done);
    FixedFits();
    Size();
    const int32 end = GenNewLabel(), top = GenNewLabel(), test = GenNewLabel();
    Block(end);
    // The list is read again for every row: copying a row may move blocks.
    const int32 index = list_, count = list_ + 4;
    Imm(0, T(index), index);
    Imm(0, T(count), count);
    EncMov(I32, kOpDS, slot, OpReg(kEAX), 0);
    Deref(kEAX, end);
    Mov(OpMem(kEAX), 0, T(count), count);
    Jmp(test);
    Here(top);
    EncMov(I32, kOpDS, slot, OpReg(kEAX), 0);
    EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
    EncMov(I32, T(index), index, OpReg(kECX), 0);
    EncMov(I32, OpBaseIndex(kEAX, kECX, 2), 4, OpReg(kESI), 0);
    Shape row = r_;
    row.dims = n_ - 1;
    row.header = AlignDatum(r_.elem, 4 * row.dims);
    HandleSource(nullptr, row);
    Rows(row, false, false);
    EncAlu(kAluAdd, I32, kOpImm, 1, T(index), index);
    Here(test);
    EncMov(I32, T(index), index, OpReg(kECX), 0);
    EncCmp(I32, T(count), count, OpReg(kECX), 0);
    Jcc(kCcL, top);
    Here(end);
  }

 private:
  // The result size of dimension d: a fixed size or the measured one.
  Opnd ResultSize(int32 d, int32 *disp) const {
    if (r_.fixed) {
      *disp = r_.FixedSize(d);
      return kOpImm;
    }
    *disp = out0_ + 4 * d;
    return T(*disp);
  }

  // OUT[k] := max(OUT[k], the size at src).
  void Widen(Opnd src, int32 sd, int32 k) {
    const int32 keep = GenNewLabel(), at = out0_ + 4 * k;
    EncMov(I32, src, sd, OpReg(kECX), 0);
    EncCmp(I32, OpReg(kECX), 0, T(at), at);
    Jcc(kCcGE, keep);
    EncMov(I32, OpReg(kECX), 0, T(at), at);
    Here(keep);
  }

  // A. The sizes, the rows before the input in place and its byte size.
  void Measure(const std::vector<Piece> &pieces, int32 inPlace) {
    for (int32 k = 0; k < n_; ++k) Imm(0, T(out0_), out0_ + 4 * k);
    int32 elements = 0;
    bool rowsBefore = false;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const Piece &p = pieces[i];
      if (int32(i) == inPlace) {
        if (rowsBefore) {
          EncMov(I32, T(out0_), out0_, OpReg(kEAX), 0);
          if (elements) EncAlu(kAluAdd, I32, kOpImm, elements, OpReg(kEAX), 0);
          EncMov(I32, OpReg(kEAX), 0, T(before_), before_);
        } else {
          Imm(elements, T(before_), before_);
        }
      }
      if (p.array) {
        const int32 skip = GenNewLabel();
        const bool view = p.shape.IsView();
        const int32 step = view ? 8 : 4;
        if (view) {
          LoadAddress(p.loc, kEAX);
          EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kEAX), 0);
        } else {
          LoadValue(p.loc, kEAX);
          Deref(kEAX, skip);
        }
        int32 at = 0;
        if (p.rows) {
          EncMov(I32, OpMem(kEAX), 0, OpReg(kECX), 0);
          SatAdd(OpReg(kECX), 0, out0_);
          at += step;
        }
        for (int32 k = 1; k < n_; ++k, at += step) Widen(OpMem(kEAX), at, k);
        Here(skip);
        rowsBefore = rowsBefore || p.rows;
      }
      if (!p.rows) ++elements;
    }
    if (elements) SatAdd(kOpImm, elements, out0_);
    if (inPlace >= 0) {
      const int32 none = GenNewLabel(), have = GenNewLabel();
      LoadValue(pieces[size_t(inPlace)].loc, kEAX);
      Deref(kEAX, none);
      EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
      Jcc(kCcGE, have);
      Here(none);
      EncAlu(kAluXor, I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
      Here(have);
      GenMul(I32, kOpImm, r_.esize, OpReg(kEAX), 0);
      EncMov(I32, OpReg(kEAX), 0, T(inpl_), inpl_);
    }
    FixedFits();
  }

  // A fixed result holds no more than its sizes.
  void FixedFits() {
    if (!r_.fixed) return;
    const int32 ok = GenNewLabel(), bad = GenNewLabel();
    for (int32 k = 0; k < n_; ++k) {
      EncCmp(I32, kOpImm, r_.FixedSize(k), T(out0_), out0_ + 4 * k);
      Jcc(kCcG, bad);
    }
    Jmp(ok);
    Here(bad);
    GenErrorExit(result_, kErrAlways, kErrResultTooSmall);
    Here(ok);
  }

  // B. The resize of a variable result to the measured sizes.
  void Size() {
    if (r_.fixed) return;
    EncLea(T(out0_), out0_, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, T(dimp_), dimp_);
    const ExtCallArg slot{-8, out_.operand, out_.disp, 0}, dims{-8, T(dimp_), dimp_, 0};
    if (r_.flat) {
      const ExtCallArg args[5] = {{3, kOpImm, r_.esize, 0}, {3, kOpImm, r_.header, 0}, {3, kOpImm, n_, 0}, slot, dims};
      GenCallKXRT(kRtFlatArrayResize, 5, args);
    } else {
      if (!Check(r_.elemTM > 0, 1240, "an array of data without a type map entry")) return;
      int32 tmDisp = 0;
      const Opnd tm = GenTypeMapOperand(2, &tmDisp);
      Mov(tm, tmDisp, OpReg(kEAX), 0);
      EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
      EncAlu(kAluAdd, I32, kOpImm, r_.elemTM, OpReg(kEAX), 0);
      const ExtCallArg args[4] = {{3, OpReg(kEAX), 0, 0}, {3, kOpImm, n_, 0}, slot, dims};
      GenCallKXRT(kRtArrayResize, 4, args);
    }
    GenErrorExit(result_, kCondEQ, 0);
  }

  // C. EDI := the result's first element.
  void Block(int32 none) {
    LoadValue(out_, kEDI);
    Deref(kEDI, none);
    EncAlu(kAluAdd, I32, kOpImm, r_.header, OpReg(kEDI), 0);
  }

  // D. The input in place moves up past the pieces before it; the room it
  // leaves is cleared (its elements' handles now live further up).
  void MoveUp(const Piece &) {
    const int32 skip = GenNewLabel();
    EncMov(I32, T(before_), before_, OpReg(kEAX), 0);
    GenMul(I32, kOpImm, r_.esize, OpReg(kEAX), 0);
    EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
    Jcc(kCcE, skip);
    EncCmp(I32, kOpImm, 0, T(inpl_), inpl_);
    Jcc(kCcLE, skip);
    EncMov(I32, OpReg(kEAX), 0, T(dimp_), dimp_);
    EncLea(OpBaseIndex(kEDI, kEAX, 0), 0, OpReg(kESI));
    const ExtCallArg move[3] = {{3, OpReg(kEDI), 0, 0}, {3, OpReg(kESI), 0, 0}, {3, T(inpl_), inpl_, 0}};
    GenCallKXRT(kRtMoveBlock, 3, move);
    const ExtCallArg clear[2] = {{3, OpReg(kEDI), 0, 0}, {3, T(dimp_), dimp_, 0}};
    GenCallKXRT(kRtClearMem, 2, clear);
    Here(skip);
  }

  // A handle piece (its datum, or already in ESI): ESI := its first
  // element, SZ := its sizes (0 for a null handle).
  void HandleSource(const Loc *loc, const Shape &s) {
    const int32 null = GenNewLabel(), ready = GenNewLabel();
    if (loc) LoadValue(*loc, kESI);
    EncTest(I32, OpReg(kESI), 0, OpReg(kESI), 0);
    Jcc(kCcE, null);
    EncMov(I32, OpMem(kESI), 0, OpReg(kEAX), 0);
    for (int32 k = 0; k < s.dims; ++k) Mov(OpMem(kEAX), 4 * k, T(sz_), sz_ + 4 * k);
    EncLea(OpMem(kEAX), s.header, OpReg(kESI));
    Jmp(ready);
    Here(null);
    for (int32 k = 0; k < s.dims; ++k) Imm(0, T(sz_), sz_ + 4 * k);
    Here(ready);
  }

  // A view piece: PTR[0] := its data pointer, SZ and STR its sizes and
  // strides.
  void ViewSource(const Loc &loc, int32 m) {
    LoadAddress(loc, kEAX);
    Mov(OpMem(kEAX), 0, T(ptr_), ptr_);
    for (int32 k = 0; k < m; ++k) {
      Mov(OpMem(kEAX), 4 + 8 * k, T(sz_), sz_ + 4 * k);
      Mov(OpMem(kEAX), 8 + 8 * k, T(str_), str_ + 4 * k);
    }
  }

  // E. A piece's rows: a loop per dimension; a level copies the piece's
  // elements, then (except the rows of a concatenated piece) writes filler
  // up to the result's size; a level under one writing filler writes only
  // filler.
  void Rows(const Shape &s, bool rows, bool view) {
    piece_ = s;
    pieceRows_ = rows;
    pieceView_ = view;
    m_ = s.dims;
    fast_ = !view && r_.flat && DataShape(s.elem) == 0 && DataSize(s.elem) == r_.esize &&
            (TDCompare(s.elem, r_.elem) & 0x1718) == 0;
    Level(0);
  }

  int32 At(int32 base, int32 k) const { return base + 4 * k; }

  void Level(int32 k) {
    const int32 d = n_ - m_ + k;  // the result's dimension of this level
    if (fast_ && k == m_ - 1) {
      FastInnermost(k, d);
      return;
    }
    const int32 top = GenNewLabel(), test = GenNewLabel();
    if (k > 0) {
      const int32 real = GenNewLabel();
      EncCmp(I32, kOpImm, 0, T(fill_), At(fill_, k - 1));
      Jcc(kCcE, real);
      Imm(-1, T(fill_), At(fill_, k));
      int32 sd = 0;
      const Opnd size = ResultSize(d, &sd);
      Mov(size, sd, T(cnt_), At(cnt_, k));
      Jmp(test);
      Here(real);
    }
    Imm(0, T(fill_), At(fill_, k));
    Mov(T(sz_), At(sz_, k), T(cnt_), At(cnt_, k));
    if (pieceView_) {
      if (k > 0 && k == m_ - 1)
        EncMov(I32, T(ptr_), At(ptr_, k - 1), OpReg(kESI), 0);
      else if (k > 0)
        Mov(T(ptr_), At(ptr_, k - 1), T(ptr_), At(ptr_, k));
      else if (m_ == 1)
        EncMov(I32, T(ptr_), ptr_, OpReg(kESI), 0);
    }
    Jmp(test);
    Here(top);
    if (k < m_ - 1)
      Level(k + 1);
    else
      Body(k);
    if (pieceView_) {
      EncMov(I32, T(str_), At(str_, k), OpReg(kECX), 0);
      if (k == m_ - 1)
        EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kESI), 0);
      else
        EncAlu(kAluAdd, I32, OpReg(kECX), 0, T(ptr_), At(ptr_, k));
    }
    EncAlu(kAluSub, I32, kOpImm, 1, T(cnt_), At(cnt_, k));
    Here(test);
    EncCmp(I32, kOpImm, 0, T(cnt_), At(cnt_, k));
    Jcc(kCcG, top);
    if (k == 0 && pieceRows_) return;
    const int32 done = GenNewLabel();
    EncUnary(kNot, I32, T(fill_), At(fill_, k));
    EncCmp(I32, kOpImm, 0, T(fill_), At(fill_, k));
    Jcc(kCcE, done);
    int32 sd = 0;
    const Opnd size = ResultSize(d, &sd);
    EncMov(I32, size, sd, OpReg(kECX), 0);
    EncAlu(kAluSub, I32, T(sz_), At(sz_, k), OpReg(kECX), 0);
    EncMov(I32, OpReg(kECX), 0, T(cnt_), At(cnt_, k));
    EncCmp(I32, kOpImm, 0, OpReg(kECX), 0);
    Jcc(kCcG, top);
    Here(done);
  }

  void Body(int32 k) {
    const int32 copy = GenNewLabel(), next = GenNewLabel();
    EncCmp(I32, kOpImm, 0, T(fill_), At(fill_, k));
    Jcc(kCcE, copy);
    GenResetData(heap_, result_, r_.elem, r_.elemTM, OpMem(kEDI), 0);
    Jmp(next);
    Here(copy);
    const int32 pieceTM = piece_.elemTM;
    CopyElem(heap_, result_, piece_.elem, pieceTM, OpMem(kESI), 0, r_.elem, r_.elemTM, OpMem(kEDI), 0);
    if (!pieceView_) EncAlu(kAluAdd, I32, kOpImm, piece_.esize, OpReg(kESI), 0);
    Here(next);
    EncAlu(kAluAdd, I32, kOpImm, r_.esize, OpReg(kEDI), 0);
  }

  // The innermost level of a handle piece whose elements are the result's
  // flat elements: one block move per row and one clear per filler run.
  void FastInnermost(int32 k, int32 d) {
    const int32 fillAll = GenNewLabel(), done = GenNewLabel();
    if (k > 0) {
      EncCmp(I32, kOpImm, 0, T(fill_), At(fill_, k - 1));
      Jcc(kCcNE, fillAll);
    }
    EncMov(I32, T(sz_), At(sz_, k), OpReg(kECX), 0);
    GenMul(I32, kOpImm, r_.esize, OpReg(kECX), 0);
    const ExtCallArg move[3] = {{3, OpReg(kESI), 0, 0}, {3, OpReg(kEDI), 0, 0}, {3, OpReg(kECX), 0, 0}};
    GenCallKXRT(kRtMoveBlock, 3, move);
    EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kESI), 0);
    EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kEDI), 0);
    if (k == 0 && pieceRows_) {
      Here(done);
      return;
    }
    int32 sd = 0;
    const Opnd size = ResultSize(d, &sd);
    EncMov(I32, size, sd, OpReg(kECX), 0);
    EncAlu(kAluSub, I32, T(sz_), At(sz_, k), OpReg(kECX), 0);
    Clear();
    if (k > 0) {
      Jmp(done);
      Here(fillAll);
      EncMov(I32, size, sd, OpReg(kECX), 0);
      Clear();
    }
    Here(done);
  }

  // ECX elements from EDI on cleared (the default of flat data), EDI
  // advancing.
  void Clear() {
    const int32 none = GenNewLabel();
    EncCmp(I32, kOpImm, 0, OpReg(kECX), 0);
    Jcc(kCcLE, none);
    GenMul(I32, kOpImm, r_.esize, OpReg(kECX), 0);
    const ExtCallArg clear[2] = {{3, OpReg(kEDI), 0, 0}, {3, OpReg(kECX), 0, 0}};
    GenCallKXRT(kRtClearMem, 2, clear);
    EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kEDI), 0);
    Here(none);
  }

  OHeap heap_;
  int32 result_;
  Loc out_;
  Shape r_;
  int32 n_ = 0;
  int32 out0_ = -1, sz_ = -1, cnt_ = -1, fill_ = -1, ptr_ = -1, str_ = -1, before_ = -1, inpl_ = -1, dimp_ = -1,
        list_ = -1;
  Shape piece_;
  bool pieceRows_ = false, pieceView_ = false, fast_ = false;
  int32 m_ = 0;
};

}  // namespace

int32 GenBuildArray(OHeap heap, int32 result, int32 source, int32 listMode) {
  if (GenState().errors) return 0;
  Builder b(heap, result);
  if (!b.Begin()) return 0;
  if (listMode == 1)
    b.FromList(source);
  else
    b.FromRows(ListOf(heap, source));
  return 0;
}

int32 BuildArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  return GenBuildArray(heap, result, kxtp::W(heap, node, kGrowRowList), 0);
}
