// The array and string nodes' generated code on arrays and strings of any
// shape: random lengths, indices, sizes (negative and huge) and null
// handles through Build Array, Index Array (an element, a row, reshape),
// Array Subset, Replace Array Element, Interleave, Decimate, Build Cluster
// Array and Concatenate Strings. The inputs lie at the end of their pages
// with an inaccessible page after them, so a read past an input faults;
// every result must equal what a C++ reference computes.
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "diagbuild.h"
#include "enginefuzz.h"
#include "kxallocsup.h"
#include "kxbackend.h"
#include "kxbookkeep.h"
#include "kxclasses.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxcompctx.h"
#include "kxdata.h"
#include "kxgenarray.h"
#include "kxgensupp.h"
#include "kxinstr.h"
#include "kxtdinternal.h"
#include "kxtypemgr.h"
#include "kxtypeprop.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "rtroutines.h"

namespace {

using Bytes = std::vector<uInt8>;
using Ints = std::vector<int32>;

// Aborts, so that a setup failure and a wrong result both reach the fuzzer as a crash with the
// input kept.
[[noreturn]] void Fail(const char *what) {
  std::fprintf(stderr, "array nodes: %s\n", what);
  std::abort();
}

// ---- Inputs at the end of guarded pages ----

// A handle whose block ends where an inaccessible page begins.
class Guarded {
 public:
  explicit Guarded(const Bytes &block) {
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    // Rounds the block up to whole pages and adds a spare one. With 4096-byte pages a 4-byte block
    // gives a span of 8192, and the mapping is 12288 bytes with the guard page. Bytes just before
    // the block are readable zeros, so it is reads past the end that fault.
    const size_t span = (block.size() + page - 1) / page * page + page;
    // Asked for low in the address space: under the emulator the top of it
    // belongs to the emulator, whose pages the address sanitizer does not
    // know.
    mem_ = static_cast<uint8_t *>(mmap(reinterpret_cast<void *>(0x10000000), span + page, PROT_READ | PROT_WRITE,
                                       MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    if (mem_ == MAP_FAILED) Fail("no memory for a guarded input");
    size_ = span + page;
    mprotect(mem_ + span, page, PROT_NONE);
    // The block's last byte touches the guard page, which leaves its start wherever the size puts
    // it: a string of three letters takes 7 bytes and begins at an unaligned address.
    master_ = mem_ + span - block.size();
    std::memcpy(master_, block.data(), block.size());
  }
  // The size covers the guard page as well, so one call releases the whole mapping.
  ~Guarded() { munmap(mem_, size_); }
  // Not copyable, because a handle is the address of this object's own master pointer and two
  // owners would unmap the same pages.
  Guarded(const Guarded &) = delete;
  Guarded &operator=(const Guarded &) = delete;
  // Valid only while this object lives and stays where it is. The block comes from mmap, so it
  // must not be passed to Free.
  UHandle handle() { return &master_; }
  const uint8_t *block() const { return master_; }

 private:
  uint8_t *mem_ = nullptr;
  size_t size_ = 0;
  uint8_t *master_ = nullptr;
};

// The layout of an array's block: the dimension sizes, then the elements in row order. Sizes 2 and
// 3 with six elements make 8 + 24 = 32 bytes. The caller must see that the product of the sizes
// equals the element count.
Bytes Int32Block(const Ints &sizes, const Ints &v) {
  Bytes b(4 * (sizes.size() + v.size()));
  std::memcpy(b.data(), sizes.data(), 4 * sizes.size());
  // An empty vector may give a null pointer, which memcpy must not get even for zero bytes.
  if (!v.empty()) std::memcpy(b.data() + 4 * sizes.size(), v.data(), 4 * v.size());
  return b;
}

// ---- The fuzz input ----

class Reader {
 public:
  Reader(const uint8_t *p, size_t n) : p_(p), n_(n) {}
  // Past the end of the input this gives zeros, so an input of any length, even an empty one,
  // drives the whole of Check.
  uint8_t Byte() { return at_ < n_ ? p_[at_++] : 0; }
  int32 Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return int32(w);
  }
  // An index: small numbers near the edges, or any 32-bit value.
  int32 Index() {
    // Bytes below 0xF0 are taken as signed: 0x05 is 5 and 0x80 is -128. The sixteen values above
    // them make it read four more bytes for a full word.
    const uint8_t b = Byte();
    return b < 0xF0 ? int32(int8_t(b)) : Word();
  }
  // A size for reshape: negative, small, or beyond any array.
  int32 Size() {
    const uint8_t b = Byte();
    // Bytes below 0xE0 give 0 to 40, the others pick from the table: 0xE0 is 224, 224 % 6 is 2, so
    // the most negative int32. The 512 in the table is a possible size: 512 by 512 is 262144
    // elements.
    if (b < 0xE0) return b % 41;
    static const int32 odd[] = {-1, -5, int32(0x80000000u), 1 << 29, 0x7FFFFFFF, 1 << 9};
    return odd[b % 6];
  }
  // An array: null (the flag set) or up to 32 small numbers.
  bool Array(Ints *v) {
    const uint8_t b = Byte();
    // Cleared before the null test, so a null array also reads as an empty one in the expected
    // results. A first byte of 0 gives a present array with no elements, which is a different
    // case.
    v->clear();
    if (b == 0xFF) return false;
    for (int i = b % 33; i > 0; --i) v->push_back(int8_t(Byte()));
    return true;
  }
  std::string Text() {
    std::string s;
    for (int i = Byte() % 24; i > 0; --i) s.push_back(char('a' + Byte() % 26));
    return s;
  }

 private:
  const uint8_t *p_;
  size_t n_, at_ = 0;
};

// ---- The compilation and the generated procedures ----

Bytes TD(const char *notation) { return kx::TDFromNotation(notation); }

// The compilation state that the procedures share: an instrument record, two object heaps, the
// bookkeeping and the data space layout. Dco adds a typed datum to it, Node joins such data into a
// node, and At tells where a datum lies when the code runs.
struct Engine {
  InstrHandle vi = nullptr;
  OHeap fp = nullptr, bd = nullptr;
  CompileContext c;
  std::unique_ptr<diagbuild::Diagram> d;
  std::unique_ptr<ActiveCompileScope> scope;

  Engine() {
    StartEngineForFuzzing();
    InitThreads();
    InitOccurrences();
    InitScratchHeap();
    TMInit();
    RegisterArrayNodeMethods();
    InstallRTLibRoutines();
    vi = AZNewHClr(kInstrRecSizeBytes);
    fp = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd = NewOHeap(1 << 16, kOHeapKindBDHP, 132, kClassHdrExtension);
    // Both heap roots must name the instrument, and the next two lines make each heap name the
    // other. The pointers are stored in int32 words, so this needs a target with 32-bit pointers.
    for (OHeap h : {fp, bd}) kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi);
    kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd);
    kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp);
    Rec(vi)->fpHeap = fp;
    Rec(vi)->bdHeap = bd;
    Rec(vi)->viType = kVITypeNormal;
    TMNewVI(vi);
    d = std::make_unique<diagbuild::Diagram>(bd);
    c.vi = vi;
    // Set by hand before SizeBookkeeping gets the context. The Nodes constructor makes 36 data
    // objects, well inside the 256 set here; keep the number above that count when adding nodes.
    c.bk.counts.bdDCOs = 256;
    c.bk.counts.fpDCOs = 4;
    BeginOHeapMarks(bd, 2);
    BeginOHeapMarks(fp, 2);
    if (SizeBookkeeping(c) != 0) Fail("no bookkeeping");
    DSAllocFresh(c, vi);
    scope = std::make_unique<ActiveCompileScope>(c);
  }
  // Gives a datum its type, its place in the data space and a terminal on the diagram. With wired
  // false the terminal has no wire, which is how the test gets an output nobody reads.
  int32 Dco(const Bytes &td, bool wired = true, int32 flags = 0) {
    Bytes copy = td;
    const TypeID id = TMAddTypeDesc(bd, copy.data());
    const int32 dco = d->DCO(kClassBlockDiagDataController, id, flags);
    BookkeepRec *r = MakeBookkeepRec(c, bd, dco);
    int32 tm = 0;
    // The data offset is the return value and the type map offset comes back through tm; the
    // record keeps both, and At later reads the first from it.
    r->dsOffset = DSAllocTD(c, TMGetTypeDesc(bd, id), &tm, 0);
    r->tdOffset = tm;
    const int32 t = d->Term(d->self, dco);
    if (wired) d->Wire(d->Source(id), {t});
    return dco;
  }
  int32 At(int32 dco) { return DCOBookkeepRec(c, bd, dco)->dsOffset; }
  // Builds a node from its growable rows and its one aggregate. An extra of 0 means none and
  // leaves the field as the new node has it. The kReplaceElement word serves two node classes:
  // Replace Array Element passes one object in it, Array Subset a list of lengths.
  int32 Node(int32 cls, const Ints &rows, int32 agg, int32 extra1 = 0, int32 extra2 = 0, int32 flags = 0) {
    const int32 node = d->Node(cls);
    int32 list = diagbuild::NewList(bd);
    // Inserting at the current count appends, so the operands keep the order of rows; for Build
    // Array that order is the order in the result.
    for (int32 r : rows) ObjListInsert(bd, &list, r, ObjListCount(bd, list));
    diagbuild::Word(bd, node, kGrowRowList) = list;
    diagbuild::Word(bd, node, kGrowOutput) = agg;
    if (extra1) diagbuild::Word(bd, node, kArrayNodeInput) = extra1;
    if (extra2) diagbuild::Word(bd, node, kReplaceElement) = extra2;
    // Combined with OR, to keep the flags the new node already has.
    diagbuild::Word(bd, node, 0) |= flags;
    return node;
  }
  int32 List(const Ints &entries) {
    int32 list = diagbuild::NewList(bd);
    for (int32 e : entries) ObjListInsert(bd, &list, e, ObjListCount(bd, list));
    return list;
  }
};

// One node's procedure; its error (0 none) stored at `error`.
struct Proc {
  UHandle cs = nullptr;
  int32 entry = 0, error = 0;
  // Generates a complete callable procedure: entry, the node's code, the error store and the
  // return. The generator's state is global, so one procedure must be finished before the next is
  // begun.
  Proc(Engine &e, int32 node) {
    GenBeginCode(nullptr, nullptr);
    GenOpenLabels(nullptr);
    GenSetPC(kCodeSegHeaderSize);
    entry = GenState().pc;
    GenSaveAllEnter();
    GenState().ctx = &e.c;
    // An offset in the data space, written by the code through kOpDS and read back by Space::Run.
    error = GenAllocTemps(1);
    const int32 err = GenNewLabel();
    // Where the node's code goes when a run-time routine fails, arriving with its error in EAX.
    GenState().subrErrorLabel = err;
    ObjSendGenCode(e.bd, node, 0, 0, 0);
    GenState().subrErrorLabel = 0;
    // The path without an error clears EAX and falls through to the label, so one store serves
    // both outcomes. Placed after the label, this line would wipe out the errors.
    EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    GenDefineLabel(err);
    EncMov(3, OpReg(kEAX), 0, kOpDS, error);
    GenDefineLabel(kLabelDiagramEnd);
    GenRestoreAllReturn();
    GenCodeTrailer();
    GenCloseLabels();
    cs = GenEndCallable();
    if (!cs) Fail("the generation failed");
  }
};

struct Nodes {
  Engine e;
  // Build Array: A ++ [x] ++ B.
  int32 bOut, bA, bX, bB;
  // Index Array: an element of a 2-D array; row r of it; a reshape.
  int32 iArr, iOut, iR, iC, rOut, rR, rC, sIn, sOut, sA, sB;
  // Array Subset; Replace Array Element.
  int32 uIn, uOut, uStart, uLen, pArr, pIdx, pElt;
  // Interleave; Decimate; Build Cluster Array; Concatenate Strings.
  int32 lOut, lA, lB, dIn, d0, d1, d2, kOut, kA, kB, cOut, cS, cArr, cT;
  // Check runs these by position, so the Add calls below must stay in the order of its blocks:
  // Build Array, element, row, reshape, subset, replace, interleave, decimate, cluster array,
  // concatenate.
  std::vector<std::unique_ptr<Proc>> procs;

  Nodes() {
    const Bytes a1 = TD("[1]i32"), a2 = TD("[2]i32"), i32 = TD("i32"), s = TD("s");
    // The flag on bA and bB makes the node join them as whole arrays, while bX adds one element:
    // [1,2], 7 and [3] give [1,2,7,3].
    bOut = e.Dco(a1), bA = e.Dco(a1, true, kDCORowsWhole), bX = e.Dco(i32), bB = e.Dco(a1, true, kDCORowsWhole);
    Add(e.Node(kClassBuildArray, {bA, bX, bB}, bOut));
    iArr = e.Dco(a2), iOut = e.Dco(i32), iR = e.Dco(i32), iC = e.Dco(i32);
    Add(e.Node(kClassIndexArray, {iR, iC}, iOut, iArr));
    // The flag on rC asks for the whole row, so rC needs no value and Check sets none.
    rOut = e.Dco(a1), rR = e.Dco(i32), rC = e.Dco(i32, true, kDCORowsWhole);
    // Reads the same iArr as the node before it, so Check places the array once for both runs.
    Add(e.Node(kClassIndexArray, {rR, rC}, rOut, iArr));
    sIn = e.Dco(a1), sOut = e.Dco(a2), sA = e.Dco(i32), sB = e.Dco(i32);
    Add(e.Node(kClassIndexArray, {sA, sB}, sOut, sIn, 0, kIndexReshape));
    uIn = e.Dco(a1), uOut = e.Dco(a1), uStart = e.Dco(i32), uLen = e.Dco(i32);
    Add(e.Node(kClassArraySubset, {uStart}, uOut, uIn, e.List({uLen})));
    pArr = e.Dco(a1), pIdx = e.Dco(i32), pElt = e.Dco(i32);
    // pArr is both the input and the output, so the element is replaced in place and no new array
    // is made.
    Add(e.Node(kClassReplaceArrayElement, {pIdx}, pArr, pArr, pElt));
    lOut = e.Dco(a1), lA = e.Dco(a1), lB = e.Dco(a1);
    Add(e.Node(kClassInterleave1DArrays, {lA, lB}, lOut));
    dIn = e.Dco(a1), d0 = e.Dco(a1), d1 = e.Dco(a1, false), d2 = e.Dco(a1);
    // Here the rows are the outputs and the aggregate is the input, the reverse of Interleave.
    Add(e.Node(kClassDecimate1DArray, {d0, d1, d2}, dIn));
    kOut = e.Dco(TD("[1]{i32,i32}")), kA = e.Dco(a1), kB = e.Dco(a1);
    Add(e.Node(kClassBuildClusterArray, {kA, kB}, kOut));
    cOut = e.Dco(s), cS = e.Dco(s), cArr = e.Dco(TD("[1]s")), cT = e.Dco(s);
    Add(e.Node(kClassConcatenateStrings, {cS, cArr, cT}, cOut));
  }
  void Add(int32 node) { procs.push_back(std::make_unique<Proc>(e, node)); }
};

// The first call starts the engine and generates the ten procedures; later inputs just run them
// again.
Nodes &TheNodes() {
  static Nodes *n = new Nodes;  // lives until the process ends
  return *n;
}

// ---- Running and checking ----

class Space {
 public:
  // Built after the nodes, so dsSize already counts their temporaries. The memory is new and
  // zeroed for each input, and nothing carries over from an earlier one.
  explicit Space(Engine &e) : words_(size_t(e.c.alloc.dsSize) / 4 + 16, 0) {
    W(104) = int32(intptr_t(e.c.alloc.tmHandle));
  }
  // Takes a byte offset that must be a multiple of 4. H views the same words as handles, which
  // fits because a handle takes one word.
  int32 &W(int32 at) { return reinterpret_cast<int32 &>(words_[size_t(at) / 4]); }
  UHandle &H(int32 at) { return reinterpret_cast<UHandle &>(words_[size_t(at) / 4]); }
  int32 Run(const Proc &p) {
    // A procedure that returns without storing its error leaves this -1 behind, and the caller
    // sees a failure.
    W(p.error) = -1;
    CallGeneratedCode(*p.cs + p.entry, reinterpret_cast<DataSpace *>(words_.data()), 0, 0, 0);
    return W(p.error);
  }

 private:
  std::vector<uint32_t> words_;
};

void Expect(bool ok, const char *what) {
  if (!ok) Fail(what);
}

// Checks the handle's size against the stored dimensions before reading elements. With two
// dimensions 2 and 3 it needs 32 bytes and reads six elements from word 2 on. A null handle reads
// as empty, so the tests accept either form of an empty result.
Ints Elems(UHandle h, int32 dims = 1) {
  Ints v;
  if (!h) return v;
  int32 n = 1;
  for (int32 k = 0; k < dims; ++k) n *= reinterpret_cast<int32 *>(*h)[k];
  Expect(DSGetHandleSize(h) >= 4 * dims + 4 * n, "a result shorter than its sizes");
  for (int32 i = 0; i < n; ++i) v.push_back(reinterpret_cast<int32 *>(*h)[dims + i]);
  return v;
}

std::string Text(UHandle h) {
  if (!h) return "";
  const int32 n = *reinterpret_cast<int32 *>(*h);
  Expect(n >= 0 && DSGetHandleSize(h) >= 4 + n, "a string shorter than its length");
  return std::string(reinterpret_cast<char *>(*h + 4), size_t(n));
}

void Free(UHandle &h) {
  if (h) DSDisposeHandle(h);
  // The slot is cleared as well, so that no stale handle stays in the data space.
  h = nullptr;
}

// An input array: guarded, or null.
struct Input {
  std::unique_ptr<Guarded> g;
  Ints v;
  bool present;
  // Keeps the expected contents in v beside the guarded copy, which must outlive the run that uses
  // it. When sizes are given, v is cut or padded with zeros to their product: 2 by 3 with four
  // values read gives those four and two zeros.
  Input(Reader &r, Ints sizes = {}) {
    present = r.Array(&v);
    if (!present) return;
    if (sizes.empty()) sizes = {int32(v.size())};
    int32 n = 1;
    for (int32 s : sizes) n *= s;
    v.resize(size_t(n), 0);
    g = std::make_unique<Guarded>(Int32Block(sizes, v));
  }
  UHandle handle() { return g ? g->handle() : nullptr; }
};

// The sign is tested first, since a negative index cast to size_t would be a huge number.
bool Within(int32 i, size_t n) { return i >= 0 && size_t(i) < n; }

// The blocks take their bytes from one reader in turn, so moving a block or adding a read changes
// what existing inputs mean.
void Check(const uint8_t *data, size_t size) {
  Nodes &n = TheNodes();
  Engine &e = n.e;
  Reader r(data, size);
  Space ds(e);
  size_t p = 0;

  {  // Build Array
    Input a(r), b(r);
    const int32 x = r.Index();
    ds.H(e.At(n.bA)) = a.handle(), ds.H(e.At(n.bB)) = b.handle(), ds.W(e.At(n.bX)) = x;
    Expect(ds.Run(*n.procs[p++]) == 0, "Build Array failed");
    Ints want = a.v;
    want.push_back(x);
    want.insert(want.end(), b.v.begin(), b.v.end());
    Expect(Elems(ds.H(e.At(n.bOut))) == want, "Build Array");
    Free(ds.H(e.At(n.bOut)));
  }
  {  // Index Array: an element, then a row
    // Zero to four each, so arrays without rows, or with rows but no columns, occur too.
    const int32 rows = r.Byte() % 5, cols = r.Byte() % 5;
    Input arr(r, {rows, cols});
    const int32 i = r.Index(), j = r.Index();
    ds.H(e.At(n.iArr)) = arr.handle(), ds.W(e.At(n.iR)) = i, ds.W(e.At(n.iC)) = j, ds.W(e.At(n.rR)) = i;
    Expect(ds.Run(*n.procs[p++]) == 0, "Index Array failed");
    const bool in = arr.present && Within(i, size_t(rows)) && Within(j, size_t(cols));
    // An index outside either dimension, or a null array, must give the default value 0 and no
    // error.
    Expect(ds.W(e.At(n.iOut)) == (in ? arr.v[size_t(i * cols + j)] : 0), "Index Array element");
    Expect(ds.Run(*n.procs[p++]) == 0, "Index Array row failed");
    Ints row;
    // Row i begins at i * cols: row 1 of three columns is elements 3 to 5. Outside the array the
    // expected row is empty.
    if (arr.present && Within(i, size_t(rows))) row.assign(arr.v.begin() + i * cols, arr.v.begin() + (i + 1) * cols);
    Expect(Elems(ds.H(e.At(n.rOut))) == row, "Index Array row");
    Free(ds.H(e.At(n.rOut)));
  }
  {  // Reshape (a real handle: the routine sizes it), from null too
    Ints v;
    const bool present = r.Array(&v);
    const int32 a = r.Size(), b = r.Size();
    UHandle in = nullptr;
    if (present) {
      in = DSNewHClr(4 + 4 * int32(v.size()));
      *reinterpret_cast<int32 *>(*in) = int32(v.size());
      if (!v.empty()) std::memcpy(*in + 4, v.data(), 4 * v.size());
    }
    ds.H(e.At(n.sIn)) = in, ds.W(e.At(n.sA)) = a, ds.W(e.At(n.sB)) = b;
    const int32 err = ds.Run(*n.procs[p++]);
    // The element count as the run-time library counts it: a negative size,
    // or a product whose factors' bits pass 30, is no count.
    auto bits = [](int32 x) { return x == 0 ? 0 : 32 - __builtin_clz(uint32_t(x < 0 ? -int64_t(x) : x)); };
    // The extra 1 rejects a = 1 << 29 by itself: its 30 bits make 31, even if b is 0. The other
    // way round, a = 0 with b = 1 << 29 gives 0 + 30, which fits and has no elements.
    const bool fits = a >= 0 && b >= 0 && 1 + bits(a) <= 30 && bits(a) + bits(b) <= 30;
    if (fits) {
      Expect(err == 0, "Reshape failed");
      Ints want(size_t(int64_t(a) * b), 0);
      // Elements are kept in order and the rest filled with zeros: [1,2,3] as 2 by 2 is [1,2,3,0].
      // A smaller shape drops the tail.
      for (size_t k = 0; k < want.size() && k < v.size(); ++k) want[k] = v[k];
      Expect(Elems(ds.H(e.At(n.sOut)), 2) == want, "Reshape");
    } else {
      Expect(err != 0, "Reshape of impossible sizes succeeded");
    }
    // Both handles are taken from their slots, so what the run left there is what is freed, after
    // a failed reshape too.
    Free(ds.H(e.At(n.sIn)));
    Free(ds.H(e.At(n.sOut)));
  }
  {  // Array Subset
    Input in(r);
    const int32 start = r.Index(), len = r.Index();
    ds.H(e.At(n.uIn)) = in.handle(), ds.W(e.At(n.uStart)) = start, ds.W(e.At(n.uLen)) = len;
    Expect(ds.Run(*n.procs[p++]) == 0, "Array Subset failed");
    const int64_t size = int64_t(in.v.size());
    // A negative start counts as 0 and does not shorten the length. For [5,6,7], start -3 and
    // length 2 give [5,6], while start 2 and length 9 give [7].
    const int64_t s0 = std::clamp<int64_t>(start, 0, size), l0 = std::clamp<int64_t>(len, 0, size - s0);
    const Ints want(in.v.begin() + s0, in.v.begin() + s0 + l0);
    Expect(Elems(ds.H(e.At(n.uOut))) == want, "Array Subset");
    Free(ds.H(e.At(n.uOut)));
  }
  {  // Replace Array Element, in the guarded array itself
    Input arr(r);
    const int32 i = r.Index(), x = r.Index();
    ds.H(e.At(n.pArr)) = arr.handle(), ds.W(e.At(n.pIdx)) = i, ds.W(e.At(n.pElt)) = x;
    Expect(ds.Run(*n.procs[p++]) == 0, "Replace failed");
    Ints want = arr.v;
    if (Within(i, want.size())) want[size_t(i)] = x;
    if (arr.present) {
      const uint8_t *b = arr.g->block();
      // Read from the guarded block itself: the size word must be unchanged, and an index out of
      // range must leave the elements as they were. For a null array the run just has to end
      // without an error.
      const Ints got(reinterpret_cast<const int32 *>(b) + 1, reinterpret_cast<const int32 *>(b) + 1 + want.size());
      Expect(*reinterpret_cast<const int32 *>(b) == int32(want.size()) && got == want, "Replace");
    }
  }
  {  // Interleave
    Input a(r), b(r);
    ds.H(e.At(n.lA)) = a.handle(), ds.H(e.At(n.lB)) = b.handle();
    Expect(ds.Run(*n.procs[p++]) == 0, "Interleave failed");
    Ints want;
    // Stops at the shorter input: [1,2,3] and [9,8] give [1,9,2,8].
    for (size_t k = 0; k < std::min(a.v.size(), b.v.size()); ++k) want.insert(want.end(), {a.v[k], b.v[k]});
    Expect(Elems(ds.H(e.At(n.lOut))) == want, "Interleave");
    Free(ds.H(e.At(n.lOut)));
  }
  {  // Decimate into three, the middle output unwired
    Input in(r);
    ds.H(e.At(n.dIn)) = in.handle();
    Expect(ds.Run(*n.procs[p++]) == 0, "Decimate failed");
    Ints want[3];
    // Whole groups of three only: of seven elements the first six are dealt out and the last is
    // dropped.
    for (size_t k = 0; k + 3 <= in.v.size(); k += 3)
      for (size_t o = 0; o < 3; ++o) want[o].push_back(in.v[k + o]);
    Expect(Elems(ds.H(e.At(n.d0))) == want[0] && Elems(ds.H(e.At(n.d2))) == want[2], "Decimate");
    Expect(ds.H(e.At(n.d1)) == nullptr, "Decimate wrote an unwired output");
    Free(ds.H(e.At(n.d0)));
    Free(ds.H(e.At(n.d2)));
  }
  {  // Build Cluster Array
    Input a(r), b(r);
    ds.H(e.At(n.kA)) = a.handle(), ds.H(e.At(n.kB)) = b.handle();
    Expect(ds.Run(*n.procs[p++]) == 0, "Build Cluster Array failed");
    Ints want;
    // The clusters are compared as a flat list of their members, two int32 values or 8 bytes for
    // each cluster.
    for (size_t k = 0; k < std::min(a.v.size(), b.v.size()); ++k) want.insert(want.end(), {a.v[k], b.v[k]});
    UHandle h = ds.H(e.At(n.kOut));
    Ints got;
    if (h) {
      const int32 count = *reinterpret_cast<int32 *>(*h);
      Expect(DSGetHandleSize(h) >= 4 + 8 * count, "a result shorter than its size");
      for (int32 k = 0; k < 2 * count; ++k) got.push_back(reinterpret_cast<int32 *>(*h)[1 + k]);
    }
    Expect(got == want, "Build Cluster Array");
    Free(ds.H(e.At(n.kOut)));
  }
  {  // Concatenate Strings: string, array of strings, string
    // The handles point into these objects, so they must live until the run is over. Holding them
    // by pointer lets the vector grow without moving them.
    std::vector<std::unique_ptr<Guarded>> keep;
    auto guardedText = [&](const std::string &s) {
      Bytes b(4 + s.size());
      const int32 len = int32(s.size());
      std::memcpy(b.data(), &len, 4);
      std::memcpy(b.data() + 4, s.data(), s.size());
      keep.push_back(std::make_unique<Guarded>(b));
      return keep.back()->handle();
    };
    std::string want;
    UHandle first = nullptr, last = nullptr;
    // One bit chooses between a string and a null handle; a null one adds nothing to the expected
    // text. The same choice is made for each array item below.
    if (r.Byte() & 1) {
      const std::string s = r.Text();
      first = guardedText(s), want += s;
    }
    std::vector<UHandle> items;
    const int32 count = r.Byte() % 6;
    for (int32 k = 0; k < count; ++k) {
      if (r.Byte() & 1) {
        const std::string s = r.Text();
        items.push_back(guardedText(s)), want += s;
      } else {
        items.push_back(nullptr);
      }
    }
    Bytes block(4 + 4 * items.size());
    std::memcpy(block.data(), &count, 4);
    // The array's elements are the handles themselves, copied as 4-byte words after the count.
    for (size_t k = 0; k < items.size(); ++k) std::memcpy(block.data() + 4 + 4 * k, &items[k], 4);
    Guarded array(block);
    const std::string t = r.Text();
    last = guardedText(t), want += t;
    ds.H(e.At(n.cS)) = first, ds.H(e.At(n.cArr)) = array.handle(), ds.H(e.At(n.cT)) = last;
    Expect(ds.Run(*n.procs[p++]) == 0, "Concatenate Strings failed");
    Expect(Text(ds.H(e.At(n.cOut))) == want, "Concatenate Strings");
    Free(ds.H(e.At(n.cOut)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Check(data, size);
  return 0;
}
