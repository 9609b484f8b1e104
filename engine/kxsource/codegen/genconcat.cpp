// Build Cluster Array and Concatenate Strings (slot 58, GenCode).
//
// Build Cluster Array makes a one-dimensional array of clusters: one
// element per input (element mode) or, from arrays, element k gathering
// element k of every input, as long as the shortest input.
//
// Concatenate Strings measures every piece first, sizes the result once
// and copies the bytes. The measuring always runs, also for a fixed-size
// result, which refuses (error 2) pieces that do not fit it; every piece is
// also bounded by the room left in the result, so no byte is written past
// it whatever the pieces claim.
#include <algorithm>
#include <vector>

#include "genarray.h"
#include "kxdatatype.h"
#include "kxgenarray.h"
#include "kxtypeprop.h"

namespace {

using namespace genarr;

// Emits the run-time code of two nodes that build one result from a growable list of inputs. The
// C++ runs while the VI is compiled; the loops, tests and copies it emits through the Enc and Gen
// calls run later, so sizes known now become immediates and the rest live in temporaries. Both
// generators begin with Enter, look up the input rows, and then size the result before writing its
// contents. Concatenation is split over the Concat class, whose stages share a few temporaries,
// while the cluster array is generated in one function with EDI as the write position.
bool IsStringCode(int32 c) { return c == kTDString || c == kTDByteStr || c == kTDByteStr37; }

// The offsets of a cluster's fields, each aligned for its own type.
std::vector<int32> FieldOffsets(ConstTDPtr k) {
  std::vector<int32> at;
  int32 end = 0;
  for (int32 i = 0; i < TDCount(k); ++i) {
    ConstTDPtr f = TDElem(k, i);
    // Each field starts at the next offset that suits its type: a 1-byte field followed by a
    // 4-byte one aligned to 4 gives 0 and 4.
    const int32 o = AlignDatum(f, end);
    at.push_back(o);
    end = o + DataSize(f);
  }
  return at;
}

// A field's type-map entry beside its cluster's (0 when unknown).
int32 FieldTM(const Shape &r, ConstTDPtr f) {
  // The type map runs parallel to the descriptor, so a field that starts 6 into the element's
  // descriptor has entry elemTM + 6. The range test rejects a descriptor that does not lie inside
  // the element's.
  const int32 d = int32(f - r.elem);
  return r.elemTM > 0 && d > 0 && d < TDSize(r.elem) ? r.elemTM + d : 0;
}

// ---- Concatenate Strings ----

enum PieceKind { kPieceString, kPieceSub, kPieceArray, kPieceView };

// One input as classified at generation time; kind selects the code that Measure and Copy emit for
// it, and both must treat it alike or the measured length will not match the bytes copied.
struct Piece {
  Loc loc{};
  PieceKind kind = kPieceString;
  Shape shape;
};

// Holds what is known about the node while its code is emitted. Run classifies the inputs before
// emitting anything, then emits the four stages in order; each stage relies on temporaries filled
// by the ones before.
class Concat {
 public:
  Concat(OHeap heap, int32 node, int32 result) : heap_(heap), node_(node), out_(Where(heap, result)) {}

  void Run(const std::vector<int32> &rows, int32 result) {
    ConstTDPtr rt = out_.td ? TDStripNames(out_.td) : nullptr;
    if (!Check(rt && IsStringCode(TDCode(rt)), 540, "a Concatenate Strings result that is not a string")) return;
    const int32 bound = kx::TDGet32(rt + 4);
    variable_ = bound == kTDVariable;
    // The top bit is a flag and is masked off: a bound of 0x8000000A means a fixed size of 10
    // bytes.
    fixed_ = variable_ ? 0 : (bound & 0x7FFFFFFF);
    for (int32 d : rows) {
      Piece p;
      p.loc = Where(heap_, d);
      p.shape = ShapeOf(p.loc);
      const int32 c = p.shape.code;
      if (IsStringCode(c)) {
        p.kind = kPieceString;
      } else if (c == kTDSubString) {
        p.kind = kPieceSub;
      } else if (p.shape.IsArrayOrView() && IsStringCode(TDCode(TDStripNames(p.shape.elem))) && p.shape.dims >= 1) {
        p.kind = p.shape.IsArray() ? kPieceArray : kPieceView;
      } else {
        Check(false, 565, "a Concatenate Strings input of another kind");
        return;
      }
      pieces_.push_back(p);
    }
    inPlace_ = InPlaceRow(heap_, result, rows);
    // The in-place input's bytes already lie in the result's own block, and MoveUp and Copy handle
    // that only for a plain string.
    if (inPlace_ >= 0 && !Check(pieces_[size_t(inPlace_)].kind == kPieceString, 566, "an input in place that is not a string"))
      return;
    len_ = Temps(1);
    before_ = Temps(1);
    inpl_ = Temps(1);
    end_ = Temps(1);
    // Two words: the elements left and the address of the current one.
    walk_ = Temps(2);
    if (len_ < 0 || before_ < 0 || inpl_ < 0 || end_ < 0 || walk_ < 0) return;
    Measure();
    Size();
    MoveUp();
    Copy();
  }

 private:
  // 1. LEN := the bytes of all pieces; BEFORE := those before the input in
  // place.
  void Measure() {
    Imm(0, T(len_), len_);
    Imm(0, T(before_), before_);
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece &p = pieces_[i];
      // The running total is captured as the in-place row is reached: after pieces of 3 and 5
      // bytes BEFORE is 8. Without such a row it stays 0.
      if (int32(i) == inPlace_) Mov(T(len_), len_, T(before_), before_);
      const int32 skip = GenNewLabel();
      switch (p.kind) {
        case kPieceString:
          LoadValue(p.loc, kEAX);
          Deref(kEAX, skip);
          EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
          SatAdd(OpReg(kEAX), 0, len_);
          break;
        case kPieceSub:
          LoadAddress(p.loc, kEAX);
          // A substring is a pointer at offset 0 and a length at offset 4; a length of zero or
          // less adds nothing.
          EncMov(I32, OpMem(kEAX), 4, OpReg(kEAX), 0);
          EncTest(I32, OpReg(kEAX), 0, OpReg(kEAX), 0);
          Jcc(kCcLE, skip);
          SatAdd(OpReg(kEAX), 0, len_);
          break;
        case kPieceArray:
        case kPieceView:
          Elements(p, [this](int32 none) {
            EncMov(I32, OpMem(kEBX), 0, OpReg(kEAX), 0);
            Deref(kEAX, none);
            EncMov(I32, OpMem(kEAX), 0, OpReg(kEAX), 0);
            SatAdd(OpReg(kEAX), 0, len_);
          });
          break;
      }
      Here(skip);
    }
  }

  // For every element of an array or view of strings: EBX := its address,
  // then `body` (which may jump to the label it is given to skip the rest).
  template <class Body>
  void Elements(const Piece &p, Body body) {
    // Count and address are kept in temporaries because the body is free to use the registers; EBX
    // is loaded again on each turn.
    const int32 count = walk_, at = walk_ + 4;
    if (p.kind == kPieceArray) {
      const int32 none = GenNewLabel(), top = GenNewLabel(), next = GenNewLabel(), test = GenNewLabel();
      LoadValue(p.loc, kEBX);
      Deref(kEBX, none);
      const ExtCallArg args[2] = {{3, kOpImm, p.shape.dims, 0}, {3, OpReg(kEBX), 0, 0}};
      // The call must preserve EBX, which still holds the array, and EDI, which is the write
      // position while Copy is running.
      GenCallKXRT(kRtNArrayElts, 2, args);
      EncMov(I32, OpReg(kEAX), 0, T(count), count);
      EncAlu(kAluAdd, I32, kOpImm, p.shape.header, OpReg(kEBX), 0);
      EncMov(I32, OpReg(kEBX), 0, T(at), at);
      // Entering at the test means an array of no elements never runs the body.
      Jmp(test);
      Here(top);
      EncMov(I32, T(at), at, OpReg(kEBX), 0);
      body(next);
      Here(next);
      EncAlu(kAluAdd, I32, kOpImm, 4, T(at), at);
      EncAlu(kAluSub, I32, kOpImm, 1, T(count), count);
      Here(test);
      EncCmp(I32, kOpImm, 0, T(count), count);
      Jcc(kCcG, top);
      Here(none);
      return;
    }
    // A view: one loop per dimension, its sizes, strides and pointers in
    // temporaries.
    const int32 n = p.shape.dims;
    // Four words per dimension, grouped by use. For two dimensions the sizes start at t, the
    // strides at t + 8, the counters at t + 16 and the pointers at t + 24.
    const int32 t = Temps(4 * n);
    if (t < 0) return;
    const int32 sz = t, st = t + 4 * n, cnt = t + 8 * n, ptr = t + 12 * n;
    LoadAddress(p.loc, kEAX);
    Mov(OpMem(kEAX), 0, T(ptr), ptr);
    for (int32 k = 0; k < n; ++k) {
      // After the data pointer at offset 0 the view holds a size and stride pair per dimension, so
      // dimension 1 has its size at 12 and its stride at 16.
      Mov(OpMem(kEAX), 4 + 8 * k, T(sz), sz + 4 * k);
      Mov(OpMem(kEAX), 8 + 8 * k, T(st), st + 4 * k);
    }
    ViewLevel(0, n, sz, st, cnt, ptr, body);
  }

  // Recurses at generation time, giving one nested run-time loop per dimension with the body in
  // the innermost. A 2 by 3 view runs the body 2 * 3 = 6 times.
  template <class Body>
  void ViewLevel(int32 k, int32 n, int32 sz, int32 st, int32 cnt, int32 ptr, Body &body) {
    const int32 top = GenNewLabel(), test = GenNewLabel();
    Mov(T(sz), sz + 4 * k, T(cnt), cnt + 4 * k);
    // An inner loop starts from the outer loop's current pointer and advances its own copy, so the
    // outer pointer is intact for its next stride.
    if (k > 0) Mov(T(ptr), ptr + 4 * (k - 1), T(ptr), ptr + 4 * k);
    Jmp(test);
    Here(top);
    if (k < n - 1) {
      ViewLevel(k + 1, n, sz, st, cnt, ptr, body);
    } else {
      const int32 next = GenNewLabel();
      EncMov(I32, T(ptr), ptr + 4 * k, OpReg(kEBX), 0);
      body(next);
      Here(next);
    }
    // The stride goes through EAX because an i386 add cannot take two memory operands. It is added
    // unscaled, so it counts bytes.
    EncMov(I32, T(st), st + 4 * k, OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, T(ptr), ptr + 4 * k);
    EncAlu(kAluSub, I32, kOpImm, 1, T(cnt), cnt + 4 * k);
    Here(test);
    EncCmp(I32, kOpImm, 0, T(cnt), cnt + 4 * k);
    Jcc(kCcG, top);
  }

  // 2. A variable result is sized to LEN; a fixed one must hold it. INPL :=
  // the bytes of the input in place (the result's own length now).
  void Size() {
    const int32 counted = GenNewLabel();
    LoadCount(out_, counted);
    Here(counted);
    // Saved before the resize, since the input's own length word belongs to the block that is
    // about to be resized.
    EncMov(I32, OpReg(kECX), 0, T(inpl_), inpl_);
    if (variable_) {
      const int32 same = GenNewLabel();
      EncCmp(I32, T(len_), len_, OpReg(kECX), 0);
      // A result that already has the right length is left alone, which saves the call.
      Jcc(kCcE, same);
      const ExtCallArg args[4] = {{3, kOpImm, 1, 0}, {3, kOpImm, 4, 0}, {-8, out_.operand, out_.disp, 0},
                                  {3, T(len_), len_, 0}};
      GenCallKXRT(kRtFlatHandleResize, 4, args);
      GenErrorExit(node_, kCondEQ, 0);
      Here(same);
    } else {
      const int32 fits = GenNewLabel();
      // EncCmp sets the flags for its second operand against the first, so this passes when LEN is
      // at most fixed_: with room for 10, a LEN of 10 goes on and 11 takes the error exit.
      EncCmp(I32, kOpImm, fixed_, T(len_), len_);
      Jcc(kCcLE, fits);
      GenErrorExit(node_, kErrAlways, kErrResultTooSmall);
      Here(fits);
    }
  }

  // 3. The bytes of an input in place move up past the pieces before it.
  void MoveUp() {
    // Without an in-place input, or with it as the first piece, the bytes are already where they
    // belong.
    if (inPlace_ <= 0) return;
    const int32 skip = GenNewLabel();
    EncCmp(I32, kOpImm, 0, T(inpl_), inpl_);
    Jcc(kCcLE, skip);
    EncCmp(I32, kOpImm, 0, T(before_), before_);
    Jcc(kCcLE, skip);
    // The handle is loaded again because the resize may have moved the block.
    LoadValue(out_, kEAX);
    Deref(kEAX, skip);
    EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kEAX), 0);
    EncMov(I32, T(before_), before_, OpReg(kECX), 0);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, OpReg(kECX), 0);
    const ExtCallArg args[3] = {{3, OpReg(kEAX), 0, 0}, {3, OpReg(kECX), 0, 0}, {3, T(inpl_), inpl_, 0}};
    // Source and target overlap when BEFORE is less than INPL: with 3 and 7, the bytes at offsets
    // 4 to 10 go to 7 to 13. This must precede Copy, which writes the earlier pieces over the old
    // place.
    GenCallKXRT(kRtMoveBlock, 3, args);
    Here(skip);
  }

  // ECX := min(ECX, the room left before the result's end); to `none`
  // when nothing is left to do.
  void Bound(int32 none) {
    const int32 within = GenNewLabel();
    EncMov(I32, T(end_), end_, OpReg(kEAX), 0);
    // EAX becomes END - EDI. With 6 bytes of room and 9 wanted, ECX is cut to 6.
    EncAlu(kAluSub, I32, OpReg(kEDI), 0, OpReg(kEAX), 0);
    EncCmp(I32, OpReg(kEAX), 0, OpReg(kECX), 0);
    Jcc(kCcLE, within);
    EncMov(I32, OpReg(kEAX), 0, OpReg(kECX), 0);
    Here(within);
    // This also stops a negative length, which the repeated move would take as a huge unsigned
    // count.
    EncCmp(I32, kOpImm, 0, OpReg(kECX), 0);
    Jcc(kCcLE, none);
  }

  // ECX bytes from ESI to EDI, no further than the result's end.
  void Bytes() {
    const int32 none = GenNewLabel();
    Bound(none);
    // The move leaves EDI just past the last byte written; the next piece and the final length
    // both depend on that.
    EncString(kMovs, 5, 1);
    Here(none);
  }

  // The bytes of the string handle at [EBX] (null: none).
  void StringAt(int32 none) {
    EncMov(I32, OpMem(kEBX), 0, OpReg(kESI), 0);
    Deref(kESI, none);
    // A string block is a length word followed by its bytes, hence the step of 4 to reach them.
    EncMov(I32, OpMem(kESI), 0, OpReg(kECX), 0);
    EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kESI), 0);
    Bytes();
  }

  // 4. The pieces' bytes in order; 5. the length they made.
  void Copy() {
    const int32 done = GenNewLabel();
    LoadValue(out_, kEDI);
    Deref(kEDI, done);
    if (variable_)
      EncMov(I32, T(len_), len_, OpReg(kEAX), 0);
    else
      EncMov(I32, kOpImm, fixed_, OpReg(kEAX), 0);
    // END is taken before EDI is moved past the length word. For a block at 1000 and a LEN of 12,
    // END is 1016 and writing starts at 1004.
    EncLea(OpBaseIndex(kEDI, kEAX, 0), 4, OpReg(kEAX));
    EncMov(I32, OpReg(kEAX), 0, T(end_), end_);
    EncAlu(kAluAdd, I32, kOpImm, 4, OpReg(kEDI), 0);
    for (size_t i = 0; i < pieces_.size(); ++i) {
      const Piece &p = pieces_[i];
      // MoveUp has already put these bytes in place, so the write position just steps over them.
      if (int32(i) == inPlace_) {
        const int32 none = GenNewLabel();
        EncMov(I32, T(inpl_), inpl_, OpReg(kECX), 0);
        Bound(none);
        EncAlu(kAluAdd, I32, OpReg(kECX), 0, OpReg(kEDI), 0);
        Here(none);
        continue;
      }
      const int32 skip = GenNewLabel();
      switch (p.kind) {
        case kPieceString:
          LoadAddress(p.loc, kEBX);
          StringAt(skip);
          break;
        case kPieceSub:
          LoadAddress(p.loc, kEAX);
          EncMov(I32, OpMem(kEAX), 0, OpReg(kESI), 0);
          EncMov(I32, OpMem(kEAX), 4, OpReg(kECX), 0);
          Bytes();
          break;
        case kPieceArray:
        case kPieceView:
          Elements(p, [this](int32 none) { StringAt(none); });
          break;
      }
      Here(skip);
    }
    // The length word: the bytes written.
    LoadValue(out_, kESI);
    EncMov(I32, OpMem(kESI), 0, OpReg(kESI), 0);
    EncMov(I32, OpReg(kEDI), 0, OpReg(kEAX), 0);
    // The length comes from how far EDI got, not from LEN, so it matches the bytes really written:
    // 1016 - 1000 - 4 = 12.
    EncAlu(kAluSub, I32, OpReg(kESI), 0, OpReg(kEAX), 0);
    EncAlu(kAluSub, I32, kOpImm, 4, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, OpMem(kESI), 0);
    Here(done);
  }

  OHeap heap_;
  int32 node_;
  Loc out_;
  bool variable_ = true;
  int32 fixed_ = 0;
  std::vector<Piece> pieces_;
  int32 inPlace_ = -1;
  // Offsets of the temporaries; a negative one means it was not obtained, and Run then emits
  // nothing.
  int32 len_ = -1, before_ = -1, inpl_ = -1, end_ = -1, walk_ = -1;
};

}  // namespace

int32 BuildClusterArrayGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  // A non-negative answer from Enter is final and is returned as it is; the code below is for the
  // remaining case.
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  const std::vector<int32> rows = ListOf(heap, kxtp::W(heap, node, kGrowRowList));
  const Loc out = Where(heap, result);
  const Shape r = ShapeOf(out);
  if (!Check(r.IsArray(), 903, "a Build Cluster Array result that is not an array") ||
      !Check(r.dims == 1 && TDCode(TDStripNames(r.elem)) == kTDCluster, 954,
             "a Build Cluster Array result that is not one-dimensional of clusters") ||
      !Check(r.fixed || kx::TDGet32(r.td + 6) == kTDVariable, 927, "an array neither variable nor fixed"))
    return 0;
  ConstTDPtr k = TDStripNames(r.elem);
  const std::vector<int32> at = FieldOffsets(k);
  const int32 m = int32(rows.size());
  const int32 count = Temps(1), rest = Temps(1);
  if (count < 0 || rest < 0) return 0;
  const int32 done = GenNewLabel();
  if (kxtp::W(heap, node, 0) & kClusterElementMode) {
    if (!Check(!at.empty(), 960, "a cluster of no fields")) return 0;
    // A fixed array takes no more inputs than it has elements: 5 inputs into 3 elements copy the
    // first 3.
    const int32 n = r.fixed ? std::min(m, r.FixedSize(0)) : m;
    Imm(n, T(count), count);
    Resize1D(node, out, r, count);
    FirstElement(out, r, count, done);
    ConstTDPtr f = TDElem(k, 0);
    for (int32 i = 0; i < n; ++i) {
      const Loc in = Where(heap, rows[size_t(i)]);
      // In element mode each input fills the first field of its own element. EDI must still point
      // at that element afterwards, as the next step adds the element size to it.
      CopyElem(heap, node, in.td, in.tmOffset, in.operand, in.disp, f, FieldTM(r, f), OpMem(kEDI), at[0]);
      EncAlu(kAluAdd, I32, kOpImm, r.esize, OpReg(kEDI), 0);
    }
    if (r.fixed && r.FixedSize(0) > n) {
      // Elements of a fixed array beyond the inputs are reset: size 5 with 3 inputs leaves 2,
      // starting where EDI now stands.
      Imm(r.FixedSize(0) - n, T(rest), rest);
      ResetRun(heap, node, r, rest);
    }
    Here(done);
    return 0;
  }
  // Field i takes its value from input i, so the two counts must agree. At least one input is
  // needed to replace the starting minimum below.
  if (!Check(int32(at.size()) == m && m >= 1, 970, "a cluster of other than one field per input")) return 0;
  std::vector<Loc> in;
  std::vector<Shape> shape;
  for (int32 d : rows) {
    in.push_back(Where(heap, d));
    shape.push_back(ShapeOf(in.back()));
    if (!Check(shape.back().IsArrayOrView() && shape.back().dims == 1, 975, "a Build Cluster Array input that is not an array"))
      return 0;
  }
  // Two words per input: the address of its current element and the stride added after each one.
  const int32 ptrs = Temps(2 * m);
  if (ptrs < 0) return 0;
  // As an unsigned number -1 is the largest possible, so the first input's length always replaces
  // it. Lengths of 7, 4 and 9 leave 4 in EDX.
  EncMov(I32, kOpImm, -1, OpReg(kEDX), 0);
  for (int32 i = 0; i < m; ++i) {
    InputCursor(in[size_t(i)], shape[size_t(i)], ptrs + 8 * i);
    KeepLower();
  }
  if (r.fixed) {
    const int32 keep = GenNewLabel();
    EncCmp(I32, kOpImm, r.FixedSize(0), OpReg(kEDX), 0);
    // The comparison is unsigned, in keeping with that starting value.
    Jcc(kCcBE, keep);
    EncMov(I32, kOpImm, r.FixedSize(0), OpReg(kEDX), 0);
    Here(keep);
  }
  // The minimum moves to a temporary before Resize1D, since EDX need not survive the code that
  // follows.
  EncMov(I32, OpReg(kEDX), 0, T(count), count);
  Resize1D(node, out, r, count);
  FirstElement(out, r, count, done);
  const int32 top = GenNewLabel(), test = GenNewLabel();
  // REST counts down while COUNT keeps the number of elements made, which the reset of a fixed
  // array needs afterwards.
  Mov(T(count), count, T(rest), rest);
  Jmp(test);
  Here(top);
  for (int32 i = 0; i < m; ++i) {
    const int32 p = ptrs + 8 * i;
    ConstTDPtr f = TDElem(k, i);
    // ESI is loaded for each field, so CopyElem may change it freely.
    EncMov(I32, T(p), p, OpReg(kESI), 0);
    CopyElem(heap, node, shape[size_t(i)].elem, shape[size_t(i)].elemTM, OpMem(kESI), 0, f, FieldTM(r, f),
             OpMem(kEDI), at[size_t(i)]);
    EncMov(I32, T(p), p + 4, OpReg(kEAX), 0);
    EncAlu(kAluAdd, I32, OpReg(kEAX), 0, T(p), p);
  }
  EncAlu(kAluAdd, I32, kOpImm, r.esize, OpReg(kEDI), 0);
  EncAlu(kAluSub, I32, kOpImm, 1, T(rest), rest);
  Here(test);
  EncCmp(I32, kOpImm, 0, T(rest), rest);
  Jcc(kCcG, top);
  if (r.fixed) {
    EncMov(I32, kOpImm, r.FixedSize(0), OpReg(kEAX), 0);
    // A fixed size of 8 with 3 elements made leaves 5 to reset.
    EncAlu(kAluSub, I32, T(count), count, OpReg(kEAX), 0);
    EncMov(I32, OpReg(kEAX), 0, T(rest), rest);
    ResetRun(heap, node, r, rest);
  }
  Here(done);
  return 0;
}

int32 ConcatStringsGenCode(OHeap heap, int32 node, ObjArg foldPass, ObjArg, ObjArg) {
  int32 result = 0;
  const int32 entry = Enter(heap, node, foldPass.Int(), &result);
  if (entry >= 0) return entry;
  if (GenState().errors) return 0;
  Concat c(heap, node, result);
  // The rows are passed in list order, which is the order of the pieces in the result.
  c.Run(ListOf(heap, kxtp::W(heap, node, kGrowRowList)), result);
  return 0;
}
