// Typed moves, the data walk, resets and the error exits of generated code,
// run in the test process on hand-built data spaces with real handles and
// the engine's run-time routines, against what C++ expects: numbers of
// every kind, enumerations, complex parts, clusters, arrays, strings,
// paths, handles, the move subroutines and their reuse, guard bytes, the
// error paths of clumps and the error clusters of nodes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <complex>
#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "codegentest.h"
#include "diagbuild.h"
#include "gencompile.h"
#include "panelbuild.h"
#include "failurelog.h"
#include "genopnd.h"
#include "kxarrays.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxdataspace.h"
#include "kxerrclust.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "rtroutines.h"

namespace {

using cgtest::DataImage;
using cgtest::Emit;
using cgtest::Proc;
using TD = std::vector<uint8_t>;

// The array routines of the run-time library are reached by index too.
class Env : public cgtest::Env {
  // The base environment comes first and the run-time library's routines are added to what it set
  // up. Without them the generated array code could not reach its routines through the table.
  void SetUp() override {
    cgtest::Env::SetUp();
    InstallRTLibRoutines();
  }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Places in the test data space, given as byte offsets. They lie above the header words and the
// queue element at 216 that the tests fill by hand, and below the scratch range from 1100 to 2000
// that the generator may use, so neither overwrites the operands.
constexpr int32 kA = 600, kB = 700, kC = 800, kResult = 560, kScratch = 1100, kScratchEnd = 2000;

// ---- Descriptors ----

void Put16(TD &t, int32 v) { t.push_back(uint8_t(v)), t.push_back(uint8_t(v >> 8)); }
// Writes the low word first, which gives little-endian order. The shift is done on the unsigned
// value, so -1 becomes four bytes of 0xFF without relying on a signed shift.
void Put32(TD &t, int32 v) { Put16(t, v & 0xFFFF), Put16(t, int32(uint32_t(v) >> 16)); }
// Pads to an even length and only then writes the total into the first two bytes, which the
// builders leave as zeros. Nested descriptors are finished before they are appended, so an array
// of int32 holds a complete 4-byte descriptor with its own size.
TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  t[0] = uint8_t(t.size()), t[1] = uint8_t(t.size() >> 8);
  return t;
}
TD Num(int32 code) { return Finish({0, 0, uint8_t(code), 0}); }
TD Str(int32 code = kTDString, int32 bound = -1) {
  TD t{0, 0, uint8_t(code), 0};
  Put32(t, bound);
  return Finish(t);
}
TD HandleTD(int32 kind) {
  TD t{0, 0, kTDHandle, 0};
  Put16(t, kind);
  return Finish(t);
}
// Items follow the count as a length byte and the characters, so a name may have at most 255. Four
// one-letter items take 4 + 2 + 8 = 14 bytes, already even.
TD Enum(int32 code, const std::vector<std::string> &items) {
  TD t{0, 0, uint8_t(code), 0};
  Put16(t, int32(items.size()));
  for (const std::string &s : items) {
    t.push_back(uint8_t(s.size()));
    t.insert(t.end(), s.begin(), s.end());
  }
  return Finish(t);
}
// A dimension of -1 has no bound. The first dimension word lies at byte 6, after the 4-byte header
// and the 2-byte count; the bounded tests patch it there, so this layout must not shift.
TD Array(const TD &elem, int32 dims = 1) {
  TD t{0, 0, kTDArray, 0};
  Put16(t, dims);
  for (int32 i = 0; i < dims; ++i) Put32(t, -1);
  t.insert(t.end(), elem.begin(), elem.end());
  return Finish(t);
}
TD Cluster(const std::vector<TD> &elems) {
  TD t{0, 0, kTDCluster, 0};
  Put16(t, int32(elems.size()));
  for (const TD &e : elems) t.insert(t.end(), e.begin(), e.end());
  return Finish(t);
}

// A type map handle holding descriptors; each one's offset in it.
struct TypeMap {
  UHandle h = nullptr;
  std::vector<int32> at;
  explicit TypeMap(const std::vector<const TD *> &tds) {
    // Eight zero bytes come first, so the first descriptor lies at offset 8. The offsets are noted
    // before each append and are what the moves receive as type-map offsets.
    TD all(8, 0);
    for (const TD *t : tds) {
      at.push_back(int32(all.size()));
      all.insert(all.end(), t->begin(), t->end());
    }
    h = DSNewHandle(int32(all.size()));
    std::memcpy(*h, all.data(), all.size());
  }
  // An image keeps only the raw handle, so the map has to outlive each run that uses it; the tests
  // declare it before the image.
  ~TypeMap() { DSDisposeHandle(h); }
  ConstTDPtr td(size_t i) const { return *h + at[i]; }
};

// ---- Data ----

LStrHandle NewStr(const std::string &s) {
  // A 4-byte count followed by the characters, with no terminator: "hello" takes 9 bytes.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
// A null handle and an empty string both read as "" here. Tests that must tell them apart check
// the handle itself.
std::string StrOf(LStrHandle h) { return h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : ""; }

// The first element's offset in a 1-D array of elements of `size` bytes.
int32 First(size_t size) {
  // The 4-byte count is followed by whatever padding the alignment rule asks for. Elements of more
  // than 4 bytes are placed like a double and smaller ones like an int32, so the result follows
  // the platform's rule instead of a fixed 4 or 8.
  static const TD f64 = Num(kTDF64), i32 = Num(kTDI32);
  return AlignDatum(size > 4 ? f64.data() : i32.data(), 4);
}

template <class T>
UHandle NewArray(const std::vector<T> &v) {
  UHandle h = DSNewHClr(int32(First(sizeof(T)) + v.size() * sizeof(T)));
  *reinterpret_cast<int32 *>(*h) = int32(v.size());
  if (!v.empty()) std::memcpy(*h + First(sizeof(T)), v.data(), v.size() * sizeof(T));
  return h;
}
template <class T>
std::vector<T> ArrayOf(UHandle h) {
  // A null handle counts as an array of no elements, so a test can compare against an empty vector
  // without caring which form the code produced.
  const int32 n = h ? *reinterpret_cast<int32 *>(*h) : 0;
  if (n <= 0) return {};
  std::vector<T> v(static_cast<size_t>(n));
  std::memcpy(v.data(), *h + First(sizeof(T)), size_t(n) * sizeof(T));
  return v;
}

// A generation in a scratch range of the test data space; moves return
// their error in EAX, stored at kResult.
void Begin() {
  // Sets the range for temporaries and leaves no error label. Tests that call GenWalkData directly
  // set a label afterwards, because the walk jumps there on an error instead of handing the error
  // back in EAX.
  GenState().scratchNext = kScratch;
  GenState().scratchEnd = kScratchEnd;
  GenState().subrErrorLabel = -1;
}
// Has to follow the tested code directly, as almost any further code would overwrite EAX. It fits
// within a 32-bit process, where EAX holds a whole result or handle.
void SaveEAX() { EncMov(3, OpReg(kEAX), 0, kOpDS, kResult); }

struct Image : DataImage {
  // Word 104 is where generated code looks for the type map when it has no procedure frame of its
  // own. The handle is stored as an int32, which holds a whole pointer only in a 32-bit process.
  explicit Image(UHandle tmap = nullptr) { At(104) = int32(reinterpret_cast<intptr_t>(tmap)); }
  template <class T>
  T &Val(int32 off) { return *reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(words.data()) + off); }
  UHandle &H(int32 off) { return Val<UHandle>(off); }
  // Copies byte by byte, so the offset need not be aligned for the type. Cluster fields can lie at
  // such offsets, which a typed reference from Val must not be used for.
  template <class T>
  void Set(int32 off, T v) { std::memcpy(reinterpret_cast<uint8_t *>(words.data()) + off, &v, sizeof v); }
  template <class T>
  T Get(int32 off) {
    T v;
    std::memcpy(&v, reinterpret_cast<uint8_t *>(words.data()) + off, sizeof v);
    return v;
  }
};

// ---- Numbers ----

struct NumRow {
  const char *name;
  TD src, dst;
  double in, inImag;
  double out, outImag;
};

// The descriptor code is first reduced to its number kind, so enumerations are stored through the
// integer cases. A kind without a case stores nothing.
void StoreNum(Image &d, int32 off, int32 code, double v, double imag) {
  switch (genop::NumCode(code)) {
    case 1: d.Val<int8_t>(off) = int8_t(v); break;
    case 2: d.Val<int16_t>(off) = int16_t(v); break;
    case 3: d.Val<int32_t>(off) = int32_t(v); break;
    case 4: d.Val<int64_t>(off) = int64_t(v); break;
    case 5: d.Val<uint8_t>(off) = uint8_t(v); break;
    case 6: d.Val<uint16_t>(off) = uint16_t(v); break;
    case 7: d.Val<uint32_t>(off) = uint32_t(v); break;
    case 8: d.Val<uint64_t>(off) = uint64_t(v); break;
    case 9: d.Val<float>(off) = float(v); break;
    case 10: d.Val<double>(off) = v; break;
    case 13: d.Val<double>(off) = v, d.Val<double>(off + 8) = imag; break;
    case 12: d.Val<float>(off) = float(v), d.Val<float>(off + 4) = float(imag); break;
    default: break;
  }
}
double LoadNum(Image &d, int32 off, int32 code, double *imag) {
  *imag = 0;
  switch (genop::NumCode(code)) {
    case 1: return d.Val<int8_t>(off);
    case 2: return d.Val<int16_t>(off);
    case 3: return d.Val<int32_t>(off);
    case 4: return double(d.Val<int64_t>(off));
    case 5: return d.Val<uint8_t>(off);
    case 6: return d.Val<uint16_t>(off);
    case 7: return d.Val<uint32_t>(off);
    case 8: return double(d.Val<uint64_t>(off));
    case 9: return d.Val<float>(off);
    case 10: return d.Val<double>(off);
    case 12: *imag = d.Val<float>(off + 4); return d.Val<float>(off);
    case 13: *imag = d.Val<double>(off + 8); return d.Val<double>(off);
    // NaN equals nothing, so a kind without a case makes the comparison fail instead of passing by
    // accident.
    default: return NAN;
  }
}

TEST(GenMoveData, NumbersOfEveryKindMoveAsCExpects) {
  const TD e4 = Enum(kTDEnum16, {"a", "b", "c", "d"}), e4b = Enum(kTDEnum8, {"a", "b", "c", "d"});
  // Enumerations clip to their items: 300 becomes 3, the last of four, and -5 becomes 0. The
  // uint32 3e9 must also give 3; read as signed it would be negative and give 0. A double rounds
  // to the nearest, 2.6 to 3 and 2.5 to the even 2, while integers of equal size keep their bytes,
  // so 200 becomes 200 - 256 = -56.
  const std::vector<NumRow> rows = {
      {"300 into an enumeration of 4 items", Num(kTDI32), e4, 300, 0, 3, 0},
      {"-5 into an enumeration", Num(kTDI32), e4, -5, 0, 0, 0},
      {"2 into an enumeration", Num(kTDI16), e4, 2, 0, 2, 0},
      {"a float 2.6 into an enumeration", Num(kTDF64), e4, 2.6, 0, 3, 0},
      {"a uint32 above 2^31 into an enumeration", Num(kTDU32), e4, 3e9, 0, 3, 0},
      {"an enumeration into a narrower one", e4, e4b, 2, 0, 2, 0},
      {"complex into double keeps the real part", Num(kTDCF64), Num(kTDF64), 1.5, -7, 1.5, 0},
      {"double into complex zeroes the imaginary", Num(kTDF64), Num(kTDCF64), -2.25, 0, -2.25, 0},
      {"complex float into complex double", Num(kTDCF32), Num(kTDCF64), 0.5, 4, 0.5, 4},
      {"int16 into double", Num(kTDI16), Num(kTDF64), -1234, 0, -1234, 0},
      {"double into int32 rounds", Num(kTDF64), Num(kTDI32), 2.5, 0, 2, 0},
      {"double into int8 saturates", Num(kTDF64), Num(kTDI8), 1000, 0, 127, 0},
      {"uint8 into int8 as bytes", Num(kTDU8), Num(kTDI8), 200, 0, -56, 0},
      {"int8 into int32 widens", Num(kTDI8), Num(kTDI32), -3, 0, -3, 0},
      {"int64 into uint64 as bytes", Num(kTDI64), Num(kTDU64), 123456789012, 0, 123456789012, 0},
      {"uint16 into float32", Num(kTDU16), Num(kTDF32), 65535, 0, 65535, 0},
  };
  for (const NumRow &r : rows) {
    SCOPED_TRACE(r.name);
    Image d;
    for (int32 i = 0; i < 8; ++i) d.Val<uint32_t>(kB - 8 + 4 * i) = 0xA5A5A5A5u;  // guards around
    StoreNum(d, kA, TDCode(r.src.data()), r.in, r.inImag);
    // Clears 16 bytes at the target and leaves the pattern on both sides. Afterwards the word
    // before the target must still hold the pattern, and the bytes between the value's size and 16
    // must still be 0; for an int8 target that covers 15 bytes.
    for (int32 i = 0; i < 4; ++i) d.Val<uint32_t>(kB + 4 * i) = 0;
    Proc p([&] {
      Begin();
      GenMoveData(nullptr, 0, r.src.data(), 0, kOpDS, kA, r.dst.data(), 0, kOpDS, kB);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    double imag = 0;
    EXPECT_EQ(LoadNum(d, kB, TDCode(r.dst.data()), &imag), r.out);
    EXPECT_EQ(imag, r.outImag);
    EXPECT_EQ(d.Val<int32_t>(kResult), 0);
    const int32 size = DataSize(r.dst.data());
    EXPECT_EQ(d.Val<uint32_t>(kB - 4), 0xA5A5A5A5u);
    for (int32 i = size; i < 16; ++i) EXPECT_EQ(d.Val<uint8_t>(kB + i), 0) << "past the value at " << i;
  }
}

TEST(GenMoveData, AMoveOntoItselfEmitsNothing) {
  const TD s = Array(Str());
  // Type, type-map offset and place all agree, so there is nothing to do. For an array of strings
  // a move that failed to notice this would copy the data onto itself.
  const cgtest::Emitted e = Emit([&] { GenMoveData(nullptr, 5, s.data(), 8, kOpDS, kA, s.data(), 8, kOpDS, kA); });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, 0u);
}

TEST(GenMoveData, EnumerationsWithOtherItemsAreRefused) {
  // Both enumerations have two items and the same code; only the second name differs. The count
  // alone is therefore not enough for the generator to accept the move.
  const TD a = Enum(kTDEnum16, {"a", "b"}), b = Enum(kTDEnum16, {"a", "x"});
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = Emit([&] {
    Begin();
    GenMoveData(nullptr, 0, a.data(), 0, kOpDS, kA, b.data(), 0, kOpDS, kB);
  });
  EXPECT_EQ(e.errors & kGenErrReported, kGenErrReported);
}

// ---- Clusters ----

TEST(GenMoveData, FlatClustersMoveInOneBlock) {
  const TD c = Cluster({Num(kTDI16), Num(kTDI32)});
  const cgtest::Emitted e = Emit([&] {
    Begin();
    GenMoveData(nullptr, 0, c.data(), 0, kOpDS, kA, c.data(), 0, kOpDS, kB);
  });
  ASSERT_EQ(e.errors, 0u);
  if (cgtest::HaveObjdump()) {
    // An int16 and an int32 make 6 packed bytes, moved as three words. The displacements 0x258 and
    // 0x2bc are 600 and 700, that is kA and kB, with ebp as the base of the data space. The
    // registers used are saved, and eax ends at 0 for no error.
    const std::vector<std::string> want = {"push esi", "push edi", "lea esi,[ebp+0x258]", "lea edi,[ebp+0x2bc]",
                                           "push ecx", "mov ecx,0x3", "rep movs WORD PTR es:[edi],WORD PTR ds:[esi]",
                                           "pop ecx", "pop edi", "pop esi", "xor eax,eax"};
    EXPECT_EQ(cgtest::Disassemble(e.bytes), want);
  }
  // One int32: one 4-byte move.
  const TD one = Cluster({Num(kTDI32)});
  const cgtest::Emitted e1 = Emit([&] {
    GenMoveData(nullptr, 0, one.data(), 0, kOpDS, kA, one.data(), 0, kOpDS, kB);
  });
  if (cgtest::HaveObjdump()) {
    const std::vector<std::string> want = {"push eax", "mov eax,DWORD PTR [ebp+0x258]", "mov DWORD PTR [ebp+0x2bc],eax",
                                           "pop eax"};
    EXPECT_EQ(cgtest::Disassemble(e1.bytes), want);
  }
  // 129 bytes and more: MoveBlock.
  std::vector<TD> many(33, Num(kTDI32));
  // Tests both sides of the limit: 32 int32 make 128 bytes and stay inline, 33 make 132 and go to
  // the run-time routine. The call is recognized by its index among the relocations, so this part
  // needs no disassembler.
  for (size_t n : {size_t(32), size_t(33)}) {
    const TD big = Cluster(std::vector<TD>(many.begin(), many.begin() + long(n)));
    const cgtest::Emitted eb = Emit([&] {
      GenMoveData(nullptr, 0, big.data(), 0, kOpDS, kA, big.data(), 0, kOpDS, kB);
    });
    bool callsMoveBlock = false;
    for (const KXRTPatch &r : eb.relocs) callsMoveBlock |= r.kxrtIndex == 319;
    EXPECT_EQ(callsMoveBlock, n == 33) << n * 4 << " bytes";
  }
}

TEST(GenMoveData, ClustersOfEveryKindRunAgainstCpp) {
  // {int16, float64, uint8} into {float64, int32, float32}: element by element.
  const TD s = Cluster({Num(kTDI16), Num(kTDF64), Num(kTDU8)}), t = Cluster({Num(kTDF64), Num(kTDI32), Num(kTDF32)});
  Image d;
  // The field offsets come from the alignment rule, each field placed after the end of the one
  // before. The test thus holds whatever padding the platform puts between an int16 and a double.
  const int32 s1 = AlignDatum(TDElem(s.data(), 1), 2), s2 = AlignDatum(TDElem(s.data(), 2), s1 + 8);
  const int32 t1 = AlignDatum(TDElem(t.data(), 1), 8), t2 = AlignDatum(TDElem(t.data(), 2), t1 + 4);
  d.Set<int16_t>(kA, -7), d.Set<double>(kA + s1, 41.75), d.Set<uint8_t>(kA + s2, 250);
  d.Set<uint32_t>(kB + DataSize(t.data()), 0xA5A5A5A5u);
  Proc p([&] {
    Begin();
    GenMoveData(nullptr, 0, s.data(), 0, kOpDS, kA, t.data(), 0, kOpDS, kB);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  EXPECT_EQ(d.Get<double>(kB), -7);
  // 41.75 is rounded to the nearest, not cut off, so the int32 field gets 42.
  EXPECT_EQ(d.Get<int32_t>(kB + t1), 42);
  EXPECT_EQ(d.Get<float>(kB + t2), 250);
  EXPECT_EQ(d.Get<uint32_t>(kB + DataSize(t.data())), 0xA5A5A5A5u);
}

TEST(GenMoveData, StringsPathsAndHandlesAreDeepCopiedAndReset) {
  const TD c = Cluster({Str(), TD{8, 0, kTDPath, 0, 0xFF, 0xFF, 0xFF, 0xFF}, HandleTD(3), Num(kTDI32)});
  TypeMap tm({&c});
  Image d(tm.h);
  d.H(kA) = reinterpret_cast<UHandle>(NewStr("hello"));
  Path path = FMakePath(nullptr, 1, reinterpret_cast<ConstPStr>("\003dir"), reinterpret_cast<ConstPStr>("\004file"), nullptr);
  ASSERT_NE(path, nullptr);
  d.H(kA + 4) = reinterpret_cast<UHandle>(path);
  // This datum comes from the AZ allocator, unlike the string, which is a DS handle. The two must
  // not be mixed, so the clean-up frees each with its own routine.
  UHandle raw = AZNewHandle(3);
  std::memcpy(*raw, "xyz", 3);
  d.H(kA + 8) = raw;
  d.Val<int32_t>(kA + 12) = 77;
  Proc p([&] {
    Begin();
    GenMoveData(nullptr, 0, c.data(), tm.at[0], kOpDS, kA, c.data(), tm.at[0], kOpDS, kB);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  EXPECT_EQ(d.Val<int32_t>(kResult), 0);
  ASSERT_NE(d.H(kB), nullptr);
  // A different handle with the same content proves a deep copy. Sharing the source's handle would
  // pass the content check and then be freed twice at the end.
  EXPECT_NE(d.H(kB), d.H(kA));
  EXPECT_EQ(StrOf(reinterpret_cast<LStrHandle>(d.H(kB))), "hello");
  ASSERT_NE(d.H(kB + 4), nullptr);
  EXPECT_NE(d.H(kB + 4), d.H(kA + 4));
  EXPECT_EQ(FPathCmp(reinterpret_cast<Path>(d.H(kB + 4)), path), 0);
  ASSERT_NE(d.H(kB + 8), nullptr);
  EXPECT_NE(d.H(kB + 8), raw);
  EXPECT_EQ(std::memcmp(*d.H(kB + 8), "xyz", 3), 0);
  EXPECT_EQ(d.Val<int32_t>(kB + 12), 77);
  // Reset: empties and zeroes.
  Proc r([&] {
    // The reset works on the copy alone. It must leave usable empty data in place of the string,
    // path and handle, since the clean-up below frees both sets in full.
    Begin();
    GenResetData(nullptr, 0, c.data(), tm.at[0], kOpDS, kB);
  });
  ASSERT_TRUE(r.ok()) << std::hex << r.errors();
  r.Run(d.ptr());
  EXPECT_EQ(StrOf(reinterpret_cast<LStrHandle>(d.H(kB))), "");
  EXPECT_TRUE(FIsEmptyPath(reinterpret_cast<Path>(d.H(kB + 4))));
  EXPECT_EQ(AZGetHandleSize(d.H(kB + 8)), 0);
  EXPECT_EQ(d.Val<int32_t>(kB + 12), 0);
  for (int32 off : {kA, kB}) {
    DSDisposeHandle(d.H(off));
    FDisposePath(reinterpret_cast<Path>(d.H(off + 4)));
    AZDisposeHandle(d.H(off + 8));
  }
}

// ---- Arrays ----

// A test leaf: out := in0 + in1 (int32).
void AddLeaf(OHeap, int32, int32, int32 count, int32 hasOut, TypedLocation *l) {
  ASSERT_EQ(count, 2);
  ASSERT_EQ(hasOut, 1);
  GenMove(3, l[0].operand, l[0].disp, OpReg(kEAX), 0);
  // EDX is saved because the surrounding walk may be keeping something in it; EAX is free for the
  // leaf. The pair must balance on each path, or the walk's own use of the stack would be off.
  EncPush(3, OpReg(kEDX), 0);
  GenMove(3, l[1].operand, l[1].disp, OpReg(kEDX), 0);
  EncAlu(kAluAdd, 3, OpReg(kEDX), 0, OpReg(kEAX), 0);
  EncPop(3, OpReg(kEDX), 0);
  GenStoreReg(kEAX, 0, 3, l[2].operand, l[2].disp);
}

// A test comparison leaf of int32 elements: decides at the first unequal pair.
void CompareLeaf(OHeap, int32, int32 mode, int32, int32, TypedLocation *l) {
  const int32 same = GenNewLabel();
  GenMove(3, l[0].operand, l[0].disp, OpReg(kEAX), 0);
  EncPush(3, OpReg(kEDX), 0);
  GenMove(3, l[1].operand, l[1].disp, OpReg(kEDX), 0);
  EncCmp(3, OpReg(kEDX), 0, OpReg(kEAX), 0);
  // POP does not change the flags, so EDX can be restored between the comparison and the jump that
  // depends on it. An instruction that sets flags must not come in here.
  EncPop(3, OpReg(kEDX), 0);
  EncJcc(kCcE, 4, same);
  const int32 cc = mode == kCmpEQ ? kCcE : mode == kCmpNE ? kCcNE : mode == kCmpLT ? kCcL : mode == kCmpLE ? kCcLE
                 : mode == kCmpGT ? kCcG : kCcGE;
  // The condition sets only the low byte of EAX, so it is widened to give a clean 0 or 1. The jump
  // then leaves the whole walk, not just this element, with the answer in EAX.
  EncSetcc(cc, OpReg(kEAX), 0);
  EncMovx(false, 5, OpReg(kEAX), 0, kEAX);
  EncJmpLabel(4, GenState().compareDone);
  GenDefineLabel(same);
}

TEST(GenWalkData, ElementwiseOutputsTakeTheCommonCount) {
  const TD a = Array(Num(kTDI32));
  struct Case {
    std::vector<int32_t> x, y;
    bool nullX;
    std::vector<int32_t> want;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3}, {10, 20, 30, 40, 50}, false, {11, 22, 33}},
      {{1, 2, 3, 4, 5}, {7, 7, 7}, false, {8, 9, 10}},
      {{}, {1, 2}, true, {}},
      {{}, {}, false, {}},
  };
  for (const Case &c : cases) {
    Image d;
    d.H(kA) = c.nullX ? nullptr : NewArray(c.x);
    d.H(kB) = NewArray(c.y);
    // The output starts with seven elements, more than any case yields, so a right answer also
    // shows that the old contents were cut down to the common count.
    d.H(kC) = NewArray(std::vector<int32_t>{9, 9, 9, 9, 9, 9, 9});
    Proc p([&] {
      Begin();
      GenState().subrErrorLabel = GenNewLabel();
      const TypedLocation l[3] = {{kOpDS, kA, 0, a.data()}, {kOpDS, kB, 0, a.data()}, {kOpDS, kC, 0, a.data()}};
      // The order after the walk matters. The normal path clears EAX and falls into the label,
      // while an error jumps straight to the label with its code still in EAX; one store then
      // serves both.
      GenWalkData(AddLeaf, 0, nullptr, 0, 2, 1, l, 0);
      EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      GenDefineLabel(GenState().subrErrorLabel);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kResult), 0);
    EXPECT_EQ(ArrayOf<int32_t>(d.H(kC)), c.want);
    for (int32 off : {kA, kB, kC})
      if (d.H(off)) DSDisposeHandle(d.H(off));
  }
}

TEST(GenWalkData, BoundedOutputsClipAndResetPastTheInputs) {
  const TD a = Array(Num(kTDI32));
  struct Case {
    int32 bound;
    std::vector<int32_t> x, y, want;
  };
  const std::vector<Case> cases = {
      {5, {1, 2, 3}, {10, 20, 30, 40}, {11, 22, 33, 0, 0}},
      {2, {1, 2, 3}, {10, 20, 30, 40}, {11, 22}},
      {3, {}, {}, {0, 0, 0}},
  };
  for (const Case &c : cases) {
    TD bounded = a;
    // The top bit of the dimension word marks a bound and the rest is the count, so 5 is written
    // as 0x80000005. A bounded output keeps exactly that many elements: inputs of 3 and 4 fill
    // three of the five and the last two become 0, while a bound of 2 drops the third sum.
    const int32 w = int32(0x80000000u | uint32_t(c.bound));
    std::memcpy(bounded.data() + 6, &w, 4);
    Image d;
    d.H(kA) = NewArray(c.x);
    d.H(kB) = NewArray(c.y);
    d.H(kC) = NewArray(std::vector<int32_t>{9, 9, 9, 9, 9, 9, 9});
    Proc p([&] {
      Begin();
      GenState().subrErrorLabel = GenNewLabel();
      const TypedLocation l[3] = {{kOpDS, kA, 0, a.data()}, {kOpDS, kB, 0, a.data()}, {kOpDS, kC, 0, bounded.data()}};
      GenWalkData(AddLeaf, 0, nullptr, 0, 2, 1, l, 0);
      EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      GenDefineLabel(GenState().subrErrorLabel);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kResult), 0);
    EXPECT_EQ(ArrayOf<int32_t>(d.H(kC)), c.want) << "bound " << c.bound;
    for (int32 off : {kA, kB, kC})
      if (d.H(off)) DSDisposeHandle(d.H(off));
  }
}

// Wrappers move as a block of their data when their inner types agree (the
// inner type follows the wrapper's 4-byte header); others are refused.
TEST(GenWalkData, WrappersMoveWholeWhenTheirInnerTypesAgree) {
  auto wrap = [](const TD &inner) {
    TD t{0, 0, kTDWrapper, 0};
    t.insert(t.end(), inner.begin(), inner.end());
    return Finish(t);
  };
  const TD wi = wrap(Num(kTDI32)), wf = wrap(Num(kTDF64));
  Image d;
  d.At(kA) = 0x11223344;
  Proc p([&] {
    Begin();
    GenMoveData(nullptr, 0, wi.data(), 0, kOpDS, kA, wi.data(), 0, kOpDS, kB);
  });
  // Only i32 into i32 may run. The int32 and double wrappers below must be refused when the code
  // is generated, with the failure reported and not left for the run.
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  EXPECT_EQ(d.At(kB), 0x11223344);
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = Emit([&] {
    Begin();
    GenMoveData(nullptr, 0, wi.data(), 0, kOpDS, kA, wf.data(), 0, kOpDS, kB);
  });
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
  kx::ClearRaisedFailures();
}

// An output of elements with no bytes (void) bounded near 2^31: sized to
// the bound, but no loop runs past the inputs (there is nothing to reset).
TEST(GenWalkData, ABoundedOutputOfEmptyElementsDoesNotLoopToItsBound) {
  TD bounded = Array(Num(kTDVoid));
  // The bound is 0x7FFFFFDF with the marking top bit added. A loop resetting that many elements
  // would run about two billion times, so the plain end of the run is part of the test.
  const int32 w = int32(0x80000000u | 0x7FFFFFDFu);
  std::memcpy(bounded.data() + 6, &w, 4);
  const TD i32 = Num(kTDI32);
  Image d;
  Proc p([&] {
    Begin();
    GenState().subrErrorLabel = GenNewLabel();
    GenMoveData(nullptr, 0, i32.data(), 0, kOpDS, kA, bounded.data(), 0, kOpDS, kC);
    EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    GenDefineLabel(GenState().subrErrorLabel);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());  // ends at once
  EXPECT_EQ(d.Val<int32_t>(kResult), 0);
  ASSERT_NE(d.H(kC), nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*d.H(kC)), 0x7FFFFFDF);
  DSDisposeHandle(d.H(kC));
}

// A 2-D int32 array handle of rows x cols.
UHandle NewGrid(int32 rows, int32 cols, int32 base) {
  // Two dimension words take 8 bytes and the elements follow row by row, counting up from base.
  // Each element's value thus tells its position, which shows a wrong step between rows at once.
  UHandle h = DSNewHClr(8 + 4 * rows * cols);
  auto *w = reinterpret_cast<int32 *>(*h);
  w[0] = rows, w[1] = cols;
  for (int32 i = 0; i < rows * cols; ++i) w[2 + i] = base + i;
  return h;
}
std::vector<int32_t> GridOf(UHandle h) {
  if (!h) return {};
  const auto *w = reinterpret_cast<const int32 *>(*h);
  std::vector<int32_t> v{w[0], w[1]};
  for (int32 i = 0; i < w[0] * w[1]; ++i) v.push_back(w[2 + i]);
  return v;
}

TEST(GenWalkData, TwoDimensionsSkipTheLongerRowsAndSubarraysReadStrides) {
  const TD a2 = Array(Num(kTDI32), 2);
  TD view = a2;
  view[2] = kTDArrayView;
  // [[0 1 2] [3 4 5]] + [[100 101] [102 103] [104 105]] = [[100 102] [105 107]]
  Image d;
  // The common size is 2 by 2, so the walk must skip the third element of each row of the first
  // array. Its second row starts at 3, and 3 + 102 = 105; without the skip the sum would be 2 +
  // 102 = 104.
  d.H(kA) = NewGrid(2, 3, 0);
  d.H(kB) = NewGrid(3, 2, 100);
  Proc p([&] {
    Begin();
    GenState().subrErrorLabel = GenNewLabel();
    const TypedLocation l[3] = {{kOpDS, kA, 0, a2.data()}, {kOpDS, kB, 0, a2.data()}, {kOpDS, kC, 0, a2.data()}};
    GenWalkData(AddLeaf, 0, nullptr, 0, 2, 1, l, 0);
    // The same through a subarray record describing the first array.
    GenMakeSubarray(kOpDS, kA, kOpDS, kC + 8, 2, 8, 4);
    // The view operand is the record at kC + 8 itself, not a handle. Its five words end at kC +
    // 28, clear of the results at kC and kC + 4.
    const TypedLocation v[3] = {{kOpDS, kC + 8, 0, view.data()}, {kOpDS, kB, 0, a2.data()}, {kOpDS, kC + 4, 0, a2.data()}};
    GenWalkData(AddLeaf, 0, nullptr, 0, 2, 1, v, 0);
    EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
    GenDefineLabel(GenState().subrErrorLabel);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  EXPECT_EQ(d.Val<int32_t>(kResult), 0);
  const std::vector<int32_t> want{2, 2, 100, 102, 105, 107};
  EXPECT_EQ(GridOf(d.H(kC)), want);
  EXPECT_EQ(GridOf(d.H(kC + 4)), want);
  // The subarray record: first element, then count and stride per dimension.
  EXPECT_EQ(d.At(kC + 8), int32(reinterpret_cast<intptr_t>(*d.H(kA) + 8)));
  // Two rows 12 bytes apart, as a row has three 4-byte elements, then three columns 4 bytes apart.
  // The strides are in bytes, so no element size is needed to follow them.
  EXPECT_EQ(d.At(kC + 12), 2);
  EXPECT_EQ(d.At(kC + 16), 12);
  EXPECT_EQ(d.At(kC + 20), 3);
  EXPECT_EQ(d.At(kC + 24), 4);
  for (int32 off : {kA, kB, kC, kC + 4}) DSDisposeHandle(d.H(off));
}

TEST(GenWalkData, ArrayComparisonsLetTheSizeDecideTies) {
  const TD a = Array(Num(kTDI32));
  struct Case {
    std::vector<int32_t> x, y;
    int32 mode;
    int32 want;
  };
  // The answer is 0 or 1 once something decides and 2 when nothing does. Elements come before
  // sizes: {1, 3} against {1, 2, 9} is greater because 3 beats 2, although it is shorter. {1, 2}
  // against {1, 2, 0} ties on its elements and is less by its size.
  const std::vector<Case> cases = {
      {{1, 2}, {1, 2, 0}, kCmpLT, 1}, {{1, 2}, {1, 2, 0}, kCmpEQ, 0}, {{1, 2}, {1, 2, 0}, kCmpNE, 1},
      {{}, {1}, kCmpLT, 1},           {{}, {1}, kCmpEQ, 0},           {{1}, {}, kCmpGT, 1},
      {{1}, {}, kCmpLE, 0},           {{1, 3}, {1, 2, 9}, kCmpGT, 1}, {{1, 2}, {1, 2}, kCmpEQ, 2},
      {{}, {}, kCmpGE, 2},
  };
  for (const Case &c : cases) {
    Image d;
    // An empty left side is a null handle and an empty right side an allocated array of count 0.
    // The last case thus shows that the two forms of empty compare as equal.
    d.H(kA) = c.x.empty() ? nullptr : NewArray(c.x);
    d.H(kB) = NewArray(c.y);
    Proc p([&] {
      Begin();
      GenState().compareDone = GenNewLabel();
      const TypedLocation l[2] = {{kOpDS, kA, 0, a.data()}, {kOpDS, kB, 0, a.data()}};
      GenWalkData(CompareLeaf, c.mode, nullptr, 0, 2, 0, l, 0);
      // Reached only when the walk falls through without a decision. The label comes after this
      // store, so that a decision made in the leaf keeps its own value in EAX.
      EncMov(3, kOpImm, 2, OpReg(kEAX), 0);  // every element and size equal
      GenDefineLabel(GenState().compareDone);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kResult), c.want) << c.x.size() << " vs " << c.y.size() << " mode " << c.mode;
    if (d.H(kA)) DSDisposeHandle(d.H(kA));
    DSDisposeHandle(d.H(kB));
  }
}

TEST(GenMoveData, ArraysConvertCopyAndReuseTheirSubroutine) {
  const TD f64 = Array(Num(kTDF64)), i32 = Array(Num(kTDI32));
  const TD rec = Array(Cluster({Str(), Num(kTDF64)}));
  TypeMap tm({&f64, &i32, &rec});
  Image d(tm.h);
  d.H(kA) = NewArray(std::vector<double>{1.4, -2.6, 1e12});
  struct Rec {
    LStrHandle s;
    double v;
  };
  const int32 recFirst = AlignDatum(TDArrayElem(rec.data()), 4), recSize = DataSize(TDArrayElem(rec.data()));
  const int32 vAt = AlignDatum(Num(kTDF64).data(), 4);
  UHandle recs = DSNewHClr(recFirst + 3 * recSize);
  *reinterpret_cast<int32 *>(*recs) = 3;
  // Three records holding "a", "bb" and "ccc" with 0, 0.5 and 1. The handles and doubles are
  // copied in by bytes, because the record layout follows the descriptor's alignment and need not
  // match a C++ struct.
  for (int i = 0; i < 3; ++i) {
    LStrHandle s = NewStr(std::string(size_t(i + 1), char('a' + i)));
    std::memcpy(*recs + recFirst + recSize * i, &s, 4);
    const double v = i * 0.5;
    std::memcpy(*recs + recFirst + recSize * i + vAt, &v, 8);
  }
  d.H(kA + 8) = recs;
  size_t routines = 0;
  int32 uses = 0;
  Proc p([&] {
    Begin();
    const int32 at = GenState().pc;
    GenMoveData(nullptr, 0, f64.data(), tm.at[0], kOpDS, kA, i32.data(), tm.at[1], kOpDS, kB);
    SaveEAX();
    GenMoveData(nullptr, 0, rec.data(), tm.at[2], kOpDS, kA + 8, rec.data(), tm.at[2], kOpDS, kB + 8);
    const int32 first = GenState().pc - at;
    // The same types and type-map offsets as the move before, with another target. The subroutine
    // made then must be found again, so this move is only a call and stays below 40 bytes.
    GenMoveData(nullptr, 0, rec.data(), tm.at[2], kOpDS, kA + 8, rec.data(), tm.at[2], kOpDS, kB + 12);
    EXPECT_LT(GenState().pc - at - first, 40) << "the second move only calls";
    // Read while the code is being made, since the list belongs to the generator's state. Two
    // subroutines and three uses are expected: one for the number arrays and two for the records.
    routines = GenState().moveRoutines.size();
    for (const auto &r : GenState().moveRoutines) uses += r.uses;
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  EXPECT_EQ(routines, 2u);  // float64 -> int32 and the records
  EXPECT_EQ(uses, 3);
  p.Run(d.ptr());
  EXPECT_EQ(d.Val<int32_t>(kResult), 0);
  // 1.4 becomes 1, -2.6 becomes -3, and 1e12 is beyond int32 and saturates at 2147483647.
  EXPECT_EQ(ArrayOf<int32_t>(d.H(kB)), (std::vector<int32_t>{1, -3, 2147483647}));
  for (int32 off : {kB + 8, kB + 12}) {
    UHandle h = d.H(off);
    ASSERT_NE(h, nullptr);
    ASSERT_EQ(*reinterpret_cast<int32 *>(*h), 3);
    for (int i = 0; i < 3; ++i) {
      Rec r;
      std::memcpy(&r.s, *h + recFirst + recSize * i, 4);
      std::memcpy(&r.v, *h + recFirst + recSize * i + vAt, 8);
      LStrHandle src;
      std::memcpy(&src, *recs + recFirst + recSize * i, 4);
      // Each copied record must own its string. Both copies and the source are freed separately
      // below, the strings before the array that refers to them.
      EXPECT_NE(r.s, src);
      EXPECT_EQ(StrOf(r.s), std::string(size_t(i + 1), char('a' + i)));
      EXPECT_EQ(r.v, i * 0.5);
      DSDisposeHandle(reinterpret_cast<UHandle>(r.s));
    }
    DSDisposeHandle(h);
  }
  for (int i = 0; i < 3; ++i) {
    UHandle s;
    std::memcpy(&s, *recs + recFirst + recSize * i, 4);
    DSDisposeHandle(s);
  }
  DSDisposeHandle(recs);
  DSDisposeHandle(d.H(kA));
  DSDisposeHandle(d.H(kB));
}

TEST(GenMoveData, FlatArraysCopyWhole) {
  const TD a = Array(Num(kTDI16));
  Image d;
  d.H(kA) = NewArray(std::vector<int16_t>{5, -6, 7});
  Proc p([&] {
    Begin();
    GenMoveData(nullptr, 0, a.data(), 0, kOpDS, kA, a.data(), 0, kOpDS, kB);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok());
  bool whole = false;
  // The run-time routine with this index copies the array in one call. Finding it among the
  // relocations separates that from an element loop, which would give the same data.
  for (const KXRTPatch &r : p.relocs()) whole |= r.kxrtIndex == 1677;
  EXPECT_TRUE(whole);
  p.Run(d.ptr());
  EXPECT_EQ(ArrayOf<int16_t>(d.H(kB)), (std::vector<int16_t>{5, -6, 7}));
  EXPECT_NE(d.H(kB), d.H(kA));
  DSDisposeHandle(d.H(kA));
  DSDisposeHandle(d.H(kB));
}

// ---- Services ----

TEST(GenServices, TemporariesAndTheTypeMapOperand) {
  Emit([] {
    GenProcEntry();
    const int32 before = GenState().tempsSize;
    // Temporaries grow downwards, so three 4-byte ones lower the size word by 12.
    EXPECT_EQ(GenAllocTemps(3), before - 12);
    int32 disp = 0;
    EXPECT_EQ(GenTypeMapOperand(2, &disp), kOpDS);
    // Inside a procedure the type map is reached at 16, and after GenProcExit at 104 again, the
    // word where Image puts the handle. Code that kept a displacement across the exit would read
    // the wrong word.
    EXPECT_EQ(disp, 16);
    GenProcExit(0);
    EXPECT_EQ(GenTypeMapOperand(2, &disp), kOpDS);
    EXPECT_EQ(disp, 104);
  });
}

TEST(GenServices, DataSpaceProcedureCallsAreChecked) {
  const ExtCallArg args[4] = {{3, OpReg(kEBP), 0, 0}, {3, kOpImm, 1, 0}, {3, kOpImm, 2, 0}, {3, kOpImm, 3, 0}};
  struct Case {
    int32 proc, count;
    bool ok;
  };
  // Each case names a procedure and an argument count, and the arguments are taken from the front
  // of one shared list. Procedure 8 needs exactly four; 17 with one argument, 21 and the negative
  // index are refused.
  for (const Case &c : {Case{8, 4, true}, Case{8, 3, false}, Case{17, 1, false}, Case{-1, 0, false},
                        Case{19, 1, true}, Case{16, 0, true}, Case{21, 0, false}}) {
    kx::ClearRaisedFailures();
    const cgtest::Emitted e = Emit([&] { GenCallVIProc(0, c.proc, c.count, args); });
    EXPECT_EQ(e.errors == 0, c.ok) << c.proc << "/" << c.count;
    if (!c.ok) {
      // The check comes before any argument is pushed. Code with its arguments pushed but no call
      // would leave the stack unbalanced.
      EXPECT_TRUE(e.bytes.empty());
      EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
    }
  }
}

// ---- Error exits ----

int32 gStopCalls = 0;
intptr_t gStopArgs[4];
// Stands in for data-space procedure 8, whose pointer the tests store at 20 + 4 * 8 = 52. It has C
// linkage and four arguments because generated code calls it through that pointer.
extern "C" MgErr RecordErrorStop(DataSpace *ds, int32 obj, int32 code, UHandle vi) {
  ++gStopCalls;
  gStopArgs[0] = intptr_t(ds), gStopArgs[1] = obj, gStopArgs[2] = code, gStopArgs[3] = intptr_t(vi);
  return 0;
}
extern "C" MgErr ReturnSeven() { return 7; }
extern "C" MgErr ReturnZero() { return 0; }

TEST(GenErrorExit, AFailedCallStopsTheClumpAndReports) {
  constexpr int32 kStub = 1706;
  void *const saved = KXRTRoutine(kStub);
  struct Case {
    bool subVI;
    void *routine;
    int32 cond, code;
    int32 state, result, calls, reported;
  };
  // The result tells which way the clump ended: 1 at its normal end, 0 by returning from the error
  // exit, 2 through the diagram's end label as a subroutine VI does. The state is 2 for a plain
  // clump and 5 for a subroutine VI. With kErrAlways the given code 42 is reported although the
  // call succeeded, and with kErrNever the 7 is ignored.
  const std::vector<Case> cases = {
      {false, reinterpret_cast<void *>(&ReturnSeven), kCondEQ, 0, 2, 0, 1, 7},
      {true, reinterpret_cast<void *>(&ReturnSeven), kCondEQ, 0, 5, 2, 1, 7},
      {false, reinterpret_cast<void *>(&ReturnZero), kCondEQ, 0, 0, 1, 0, 0},
      {false, reinterpret_cast<void *>(&ReturnZero), kErrAlways, 42, 2, 0, 1, 42},
      {false, reinterpret_cast<void *>(&ReturnSeven), kErrNever, 0, 0, 1, 0, 0},
  };
  for (const Case &c : cases) {
    KXRTSetRoutine(kStub, c.routine);
    Image d;
    d.At(16) = 0x1234;
    d.At(20 + 4 * 8) = int32(reinterpret_cast<intptr_t>(&RecordErrorStop));
    // The execution context of a subroutine VI's clump names another
    // queue element.
    std::vector<int32> ec(8, 0), qe(24, 0);
    // Word 5 of the context points to the other queue element. Its word 8 is byte 32, the same
    // state field that a plain clump has at 216 + 32, so the check below picks one of the two
    // places.
    ec[5] = int32(reinterpret_cast<intptr_t>(qe.data()));
    d.At(216 + 40) = int32(reinterpret_cast<intptr_t>(ec.data()));
    gStopCalls = 0;
    Proc p([&] {
      GenState().subroutineVI = c.subVI;
      const int32 clump = GenNewLabel(), end = GenNewLabel();
      // The clump is called and not simply run through, because its error exit ends in a return.
      // That return must come back here, to the jump over the clump's body.
      EncCallLabel(clump);
      EncJmpLabel(4, end);
      GenDefineLabel(clump);
      GenCallKXRT(kStub, 0, nullptr);
      GenErrorExit(33, c.cond, c.code);
      EncMov(3, kOpImm, 1, OpReg(kEAX), 0);
      EncRet(0);
      GenDefineLabel(kLabelDiagramEnd);
      EncMov(3, kOpImm, 2, OpReg(kEAX), 0);
      EncRet(0);
      GenDefineLabel(end);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kResult), c.result);
    EXPECT_EQ(gStopCalls, c.calls);
    const int16_t state = c.subVI ? int16_t(qe[8] & 0xFFFF) : d.Val<int16_t>(216 + 32);
    EXPECT_EQ(state, c.state);
    if (c.calls) {
      EXPECT_EQ(gStopArgs[0], intptr_t(d.ptr()));
      EXPECT_EQ(gStopArgs[1], 33);
      EXPECT_EQ(gStopArgs[2], c.reported);
      EXPECT_EQ(gStopArgs[3], 0x1234);
      if (!c.subVI) {
        // A stopped plain clump has to note where it would go on, in its queue element. For the
        // subroutine VI case no such word is checked.
        EXPECT_NE(d.At(216 + 12), 0) << "the resume address";
      }
    }
  }
  KXRTSetRoutine(kStub, saved);
}

TEST(GenErrorExit, NeverEmitsNothing) {
  const cgtest::Emitted e = Emit([] { GenErrorExit(5, kErrNever, 0); });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, 0u);
}

// ---- Error clusters ----

TEST(GenErrorClusters, ErrorInAndErrorOut) {
  struct Case {
    bool wired;
    uint8_t inStatus;
    int32 inCode;
    int32 nodeCode;
    uint8_t outStatus;
    int32 outCode;
    bool ran;
  };
  const std::vector<Case> cases = {
      {false, 1, 5, 0, 0, 0, true},   // unwired: a cleared cluster, nothing to report
      {false, 1, 5, 9, 1, 9, true},   // unwired: the node's own error
      {true, 0, 0, 0, 0, 0, true},    // no error in, none made
      {true, 0, 0, 4, 1, 4, true},    // no error in, the node's error out
      {true, 1, 61, 4, 1, 61, false}, // an error in passes unchanged; the node does not run
  };
  const TD i32 = Num(kTDI32), s = Str();
  for (const Case &c : cases) {
    Image d;
    d.Val<uint8_t>(kA) = c.inStatus;
    // The code starts at byte 1 of the packed cluster, right after the status, and the source
    // string's handle follows at byte 5. Both are unaligned, so they are copied by bytes.
    std::memcpy(&d.Val<uint8_t>(kA + 1), &c.inCode, 4);
    d.Val<int32_t>(kB) = 99;  // an indicator output
    d.H(kB + 4) = reinterpret_cast<UHandle>(NewStr("old"));
    Proc p([&] {
      Begin();
      GenState().subrErrorLabel = 0;
      const TypedLocation outs[2] = {{kOpDS, kB, 0, i32.data()}, {kOpDS, kB + 4, 0, s.data()}};
      // Returns the label to which an incoming error jumps. What is emitted between this call and
      // the label is the node's own work, and the outputs passed here are the ones reset when that
      // work is skipped.
      const int32 end = GenErrorInCheck(c.wired, kOpDS, kA, false, {2, outs});
      EncMov(3, kOpImm, 1, kOpDS, kC);               // the node ran
      EncMov(3, kOpImm, c.nodeCode, kOpDS, kC + 4);  // and made its error code
      // The label comes before the error-out code, so both paths run through it. With an incoming
      // error it must keep the 61 already there instead of replacing it with a code of the node.
      GenDefineLabel(end);
      const ErrorOutRec r{kOpDS, kA, c.wired, kOpDS, kC + 4, 0, GenNewLabel()};
      GenErrorOut(r);
      GenDefineLabel(kLabelDiagramEnd);  // the clump's exit, never reached here
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kC) == 1, c.ran);
    EXPECT_EQ(d.Val<uint8_t>(kA), c.outStatus);
    int32 code = 0;
    std::memcpy(&code, &d.Val<uint8_t>(kA + 1), 4);
    EXPECT_EQ(code, c.outCode);
    EXPECT_EQ(d.Val<int32_t>(kB), c.ran ? 99 : 0);
    EXPECT_EQ(StrOf(reinterpret_cast<LStrHandle>(d.H(kB + 4))), c.ran ? "old" : "");
    DSDisposeHandle(d.H(kB + 4));
    // The error path may have made a source string in the cluster. It belongs to the test after
    // the run, so it is freed when the handle is not null.
    UHandle src;
    std::memcpy(&src, &d.Val<uint8_t>(kA + 5), 4);
    if (src) DSDisposeHandle(src);
  }
}

}  // namespace

namespace {

// Code run as a clump: called, so that a clump's "return 0" comes back
// here; the clump ends with EAX 1, its exit label with 2; EAX lands at
// kResult.
void AsClump(const std::function<void()> &body) {
  const int32 clump = GenNewLabel(), end = GenNewLabel();
  EncCallLabel(clump);
  EncJmpLabel(4, end);
  GenDefineLabel(clump);
  body();
  EncMov(3, kOpImm, 1, OpReg(kEAX), 0);
  EncRet(0);
  GenDefineLabel(kLabelDiagramEnd);
  EncMov(3, kOpImm, 2, OpReg(kEAX), 0);
  EncRet(0);
  GenDefineLabel(end);
  SaveEAX();
}

struct Calls {
  // A stub counts its calls, keeps the last arguments and, where it needs one, returns the
  // prepared answer. The tests clear the recorder for each case and set the answer after that, as
  // clearing wipes it too.
  int32 count = 0;
  intptr_t a[4] = {};
  int32 answer = 0;
};
Calls gUnit, gCopy, gQueue;
extern "C" int32 UnitStub(void *rec, void *qe, int32 op) {
  gUnit.a[0] = intptr_t(rec), gUnit.a[1] = intptr_t(qe), gUnit.a[2] = op;
  ++gUnit.count;
  return gUnit.answer;
}
extern "C" MgErr CopyProcStub(DataSpace *ds, int32 index, int32 zero) {
  gCopy.a[0] = intptr_t(ds), gCopy.a[1] = index, gCopy.a[2] = zero;
  ++gCopy.count;
  return gCopy.answer;
}
extern "C" MgErr QueueStub(DataSpace *ds, int32 index, int32 element, int32 kind) {
  gQueue.a[0] = intptr_t(ds), gQueue.a[1] = index, gQueue.a[2] = element, gQueue.a[3] = kind;
  ++gQueue.count;
  return 0;
}

// Installs a stub at an index for the scope.
class Stub {
 public:
  // The old routine is read in the initializer list, before the body replaces it. A stub has to
  // exist before the code is made, which binds to the entry, and its destructor puts the entry
  // back even when an assertion leaves the test early.
  Stub(int32 index, void *f) : index_(index), saved_(KXRTRoutine(index)) { KXRTSetRoutine(index, f); }
  ~Stub() { KXRTSetRoutine(index_, saved_); }

 private:
  int32 index_;
  void *saved_;
};

TEST(GenUnitAccess, AcquireReleaseAndLeave) {
  Stub stub(1597, reinterpret_cast<void *>(&UnitStub));
  struct Case {
    uint32_t unit;
    int32 op, answer;
    int32 calls, result;
  };
  // A unit of 0 needs no access: no call, and the clump goes on to its end with 1. For unit 77 the
  // answer 0 lets the clump go on, while the non-zero answers, 1 for op 1 and 2 for op 2, make it
  // return 0 early.
  for (const Case &c : {Case{0, 1, 1, 0, 1}, Case{77, 1, 0, 1, 1}, Case{77, 1, 1, 1, 0}, Case{77, 2, 2, 1, 0},
                        Case{77, 2, 0, 1, 1}, Case{77, 0, 0, 1, 1}}) {
    Image d;
    d.At(kA) = int32(c.unit);
    d.At(216 + 40) = 0x5150;
    gUnit = {};
    gUnit.answer = c.answer;
    Proc p([&] { AsClump([&] { GenUnitAccess(kOpDS, kA, 216, 0, c.op); }); });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    SCOPED_TRACE(testing::Message() << "unit " << c.unit << " op " << c.op << " answer " << c.answer);
    EXPECT_EQ(gUnit.count, c.calls);
    EXPECT_EQ(d.Val<int32_t>(kResult), c.result);
    if (c.calls) {
      EXPECT_EQ(gUnit.a[0], intptr_t(c.unit));
      EXPECT_EQ(gUnit.a[1], intptr_t(static_cast<uint8_t *>(d.ptr()) + 216));
      EXPECT_EQ(gUnit.a[2], c.op);
      // Ops 1 and 2 may give up the clump, so the place to go on from is stored before the call.
      // Op 0 leaves that word alone, and only op 1 copies the context at 216 + 40 to the home
      // context word.
      EXPECT_EQ(d.At(216 + 12) != 0, c.op != 0) << "the resume address";
      EXPECT_EQ(d.At(216 + 44), c.op == 1 ? 0x5150 : 0) << "the home context";
    }
  }
  kx::ClearRaisedFailures();
  const cgtest::Emitted e = Emit([] { GenUnitAccess(kOpDS, kA, 216, 0, 3); });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
}

// The unit access's bytes are counted in code-size category 25: started
// before its first byte and stopped after its last.
std::vector<std::pair<int32, int32>> gStats;  // {category, start} with the pc
TEST(GenUnitAccess, ItsBytesAreCountedInCategoryTwentyFive) {
  CodeGenHooks().codeSizeStat = [](int32 category, Bool32 start) {
    // One number carries both facts: a start is kept as the position and a stop as its negative.
    // The sign is only useful when the position is not 0, which the byte emitted first in the test
    // below ensures.
    gStats.push_back({category, start ? GenState().pc : -GenState().pc});
  };
  gStats.clear();
  int32 before = 0, after = 0;
  const cgtest::Emitted e = Emit([&] {
    EncByte(kNop);
    before = GenState().pc;
    GenUnitAccess(kOpDS, kA, 216, 0, 1);
    after = GenState().pc;
    EncByte(kNop);
  });
  // The hook is shared by all generation in the process, so it is removed before the checks, which
  // may leave the test.
  CodeGenHooks().codeSizeStat = nullptr;
  EXPECT_EQ(e.errors, 0u);
  ASSERT_EQ(gStats.size(), 2u);
  EXPECT_EQ(gStats[0], (std::pair<int32, int32>{25, before}));
  EXPECT_EQ(gStats[1], (std::pair<int32, int32>{25, -after}));
  EXPECT_GT(after, before);
}

// A 1-D subarray whose elements lie side by side is moved into an array as
// one block (one FlatHandleResize, no element loop); another stride takes
// the loop. Both give the same elements.
int32 gFlatResizes = 0;
// Generated code keeps the stack aligned to 4 bytes only, while the compiler may expect more on
// entry; the attribute realigns it. The call is counted and passed on, so the data still come out
// right.
extern "C" __attribute__((force_align_arg_pointer)) MgErr CountFlatResize(int32 esize, int32 header, UHandle *hp,
                                                                          int32 count) {
  ++gFlatResizes;
  return FlatHandleResize(esize, header, hp, count);
}

TEST(GenWalkData, ASideBySideSubarrayMovesAsOneBlock) {
  Stub resize(1644, reinterpret_cast<void *>(&CountFlatResize));
  const TD a = Array(Num(kTDI32));
  TD view = a;
  view[2] = kTDArrayView;
  struct Case {
    int32 count, stride;
    std::vector<int32_t> want;
    int32 resizes;
  };
  // With 4-byte elements a stride of 4 means side by side: one resize, even for a count of 0. A
  // stride of 8 takes each second element, 1, 3, 5, and 12 each third, 1, 4; both need the loop
  // and no flat resize.
  const std::vector<Case> cases = {
      {3, 4, {1, 2, 3}, 1}, {6, 4, {1, 2, 3, 4, 5, 6}, 1}, {0, 4, {}, 1}, {3, 8, {1, 3, 5}, 0}, {2, 12, {1, 4}, 0}};
  for (const Case &c : cases) {
    Image d;
    d.H(kA) = NewArray(std::vector<int32_t>{1, 2, 3, 4, 5, 6});
    d.H(kB) = NewArray(std::vector<int32_t>{9, 9, 9, 9, 9, 9, 9, 9});
    // The record points straight into the array's block and not through its handle. Nothing may
    // resize the source between this line and the run, or the pointer would go stale.
    d.At(kC) = int32(reinterpret_cast<intptr_t>(*d.H(kA) + First(4)));
    d.At(kC + 4) = c.count;
    d.At(kC + 8) = c.stride;
    Proc p([&] {
      Begin();
      GenState().subrErrorLabel = GenNewLabel();
      const TypedLocation l[2] = {{kOpDS, kC, 0, view.data()}, {kOpDS, kB, 0, a.data()}};
      GenWalkData(GenMoveLeaf, 0, nullptr, 0, 1, 1, l, 0);
      EncAlu(kAluXor, 3, OpReg(kEAX), 0, OpReg(kEAX), 0);
      GenDefineLabel(GenState().subrErrorLabel);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    // Cleared right before the run, so that only calls made by the generated code are counted.
    gFlatResizes = 0;
    p.Run(d.ptr());
    SCOPED_TRACE(testing::Message() << "count " << c.count << " stride " << c.stride);
    EXPECT_EQ(d.Val<int32_t>(kResult), 0);
    EXPECT_EQ(ArrayOf<int32_t>(d.H(kB)), c.want);
    EXPECT_EQ(gFlatResizes, c.resizes);
    for (int32 off : {kA, kB})
      if (d.H(off)) DSDisposeHandle(d.H(off));
  }
}

// The transfer record of a front-panel controller: block, copy flags,
// flatness, error object; the connector mark only for an indicator on the
// connector pane whose bookkeeping record carries mark 1.
struct TypesReady {
  TypesReady() { EXPECT_EQ(TMInit(), 0); }
};
// Base classes are built in the order listed, so the type manager is ready before the
// compilation's constructor needs it. Changing the order would undo that.
class PanelRecords : private TypesReady, public cgtest::Compilation {};

TEST_F(PanelRecords, AControllersTransferRecordComesFromItAndItsBookkeeping) {
  struct Case {
    int32 flags;
    int16_t conNum;
    bool marked;
    const char *type;
    bool flat, mark;
  };
  // The mark needs all three conditions at once: flag bit 0x1, a connector number of 0 or more,
  // and the bookkeeping mark. Rows two to four each drop one of them. Of the flags only 0x440
  // passes on, so 0x441 becomes 0x440, and a string is not flat while a cluster of numbers is.
  const std::vector<Case> cases = {
      {0x1, 2, true, "i32", true, true},        {0x1, -1, true, "i32", true, false},
      {0x1, 2, false, "i32", true, false},      {0x0, 2, true, "i32", true, false},
      {0x441, 0, true, "s", false, true},       {0x40, -1, false, "{i32,f64}", true, false},
  };
  GenState().ctx = &c_;
  for (const Case &k : cases) {
    const int32 dco = paneltest::VI::New(v_.fp, "FrontPanelDataController");
    auto *r = kx::ObjRec<FrontPanelDataControllerRec>(v_.fp, dco);
    r->dco.flags = k.flags;
    r->dco.typeDesc = v_.Type(k.type);
    r->conNum = k.conNum;
    r->dsOffset = 1200;
    BookkeepRec *b = MakeBookkeepRec(c_, v_.fp, dco);
    ASSERT_NE(b, nullptr);
    if (k.marked) b->flags |= kBKGenMark1;
    PanelTransfer t{};
    ASSERT_TRUE(GenPanelTransferOf(v_.fp, dco, 7, &t));
    SCOPED_TRACE(testing::Message() << "flags 0x" << std::hex << k.flags << " " << k.type);
    EXPECT_EQ(t.index, 7);
    EXPECT_EQ(t.dsOffset, 1200);
    EXPECT_EQ(t.flags, k.flags & 0x440);
    EXPECT_EQ(t.flat, k.flat);
    // The error object is the controller's number negated, which keeps it apart from the positive
    // object numbers used for diagram nodes.
    EXPECT_EQ(t.errObj, -dco);
    EXPECT_EQ(t.connectorMark, k.mark);
  }
  PanelTransfer t{};
  EXPECT_FALSE(GenPanelTransferOf(v_.fp, paneltest::VI::New(v_.fp, "BDConstant"), 1, &t));
  GenState().ctx = nullptr;
}

// Wired terminals of a compilation: each is reached through its own
// controller's place (its bookkeeping record); loads convert from the
// terminal's type, stores convert to it.
using WiredTerminals = PanelRecords;

TEST_F(WiredTerminals, LoadsStoresAndAddressesReachTheControllersPlace) {
  const TypeID i16 = v_.Type("i16"), b = v_.Type("b"), f64 = v_.Type("f64");
  const int32 node = d_.Node(kClassStandardNode);
  // Builds a wired input whose source and sink have separate controllers. The offset returned is
  // that of the sink's controller, the place the loads and stores are expected to use.
  auto input = [&](TypeID type, int32 *offset) {
    const int32 src = d_.Term(d_.self, d_.DCO(kClassBlockDiagDataController, type));
    const int32 dco = d_.DCO(kClassBlockDiagDataController, type);
    *offset = Place(v_.bd, dco)->dsOffset;
    const int32 t = d_.Term(node, dco);
    d_.Wire(src, {t});
    return t;
  };
  int32 at16 = 0, atB = 0, atF = 0;
  const int32 t16 = input(i16, &at16), tB = input(b, &atB), tF = input(f64, &atF);
  ASSERT_EQ(c_.errors, 0u);
  const int32 out = DSAllocBlock(c_, 32, 0, 4);
  Proc p([&] {
    GenLoadInput(v_.bd, t16, kTDI32, kEAX, 0);
    EncMov(3, OpReg(kEAX), 0, kOpDS, out);
    // A Boolean is any non-zero byte in memory; the 3 stored below must arrive as 1 in the full
    // register.
    GenLoadBoolInput(v_.bd, tB, kECX, 0, 0);
    EncMov(3, OpReg(kECX), 0, kOpDS, out + 4);
    EncMov(3, kOpImm, 0x10, kOpDS, out + 8);
    GenOrFlagInput(v_.bd, tB, kOpDS, out + 8, 0x4, 0);
    GenInputAddress(v_.bd, tF, kEDX, 0);
    EncMov(3, OpReg(kEDX), 0, kOpDS, out + 12);
    EncMov(3, kOpImm, 40000, OpReg(kEAX), 0);
    // Comes after the load of the same terminal, since it overwrites that slot. 40000 does not fit
    // an int16 and keeps its low 16 bits, which read as 40000 - 65536 = -25536.
    GenStoreTerm(v_.bd, t16, kTDI32, kEAX, 0);  // stored as the terminal's int16
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  int32 disp = 0;
  // As the terminal is wired, the operand is its slot in the data space and the default 5 is not
  // used.
  EXPECT_EQ(GenInputOperand(v_.bd, t16, &disp, 5), kOpDS);
  EXPECT_EQ(disp, at16);
  cgtest::DataImage img;
  // Guards the writes that follow: the offsets come from the allocator and must lie within the
  // hand-built image.
  ASSERT_LT(c_.alloc.dsSize, 2000);
  Put<int16_t>(img, at16, -7);
  Put<uint8_t>(img, atB, 3);
  p.Run(img.ptr());
  EXPECT_EQ(Val<int32_t>(img, out), -7) << "int16 widened with its sign";
  EXPECT_EQ(Val<int32_t>(img, out + 4), 1);
  EXPECT_EQ(Val<int32_t>(img, out + 8), 0x14);
  EXPECT_EQ(uintptr_t(uint32_t(Val<int32_t>(img, out + 12))), uintptr_t(static_cast<uint8_t *>(img.ptr()) + atF));
  EXPECT_EQ(Val<int16_t>(img, at16), int16_t(40000 & 0xFFFF));
}

TEST(GenPanelTransfer, CopiesToAndFromThePanel) {
  Stub queue(1665, reinterpret_cast<void *>(&QueueStub));
  constexpr int32 kBlock = 900;
  struct Case {
    bool toOp;
    int32 flags;
    int16_t recording;
    int32 status;
    bool flat, mark;
    int32 answer;
    int32 copies, queued, result, statusAfter, markAfter, stops;
  };
  const std::vector<Case> cases = {
      {true, 0, 0, 2, true, false, 0, 0, 0, 1, 0, 0, 0},                  // not recording: changed bit cleared
      {true, 0, 1, 2, true, false, 0, 1, 0, 1, 2, 0, 0},                  // recording: copied
      {true, kPanelAlwaysCopy, 0, 0, true, false, 0, 1, 0, 1, 0, 0, 0},   // always copied
      {true, kPanelAlwaysCopy | kPanelWaitsForUpdate, 0, 4, true, false, 0, 0, 1, 0, 4, 0, 0},  // waits
      {true, kPanelAlwaysCopy | kPanelWaitsForUpdate, 0, 0, true, false, 0, 1, 0, 1, 0, 0, 0},  // no wait
      {true, kPanelAlwaysCopy, 0, 0, false, false, 9, 1, 0, 0, 0, 0, 1},  // a failed copy of non-flat data
      {true, kPanelAlwaysCopy, 0, 0, true, false, 9, 1, 0, 1, 0, 0, 0},   // flat data: nothing checked
      {false, 0, 0, 0, true, true, 0, 0, 0, 1, 0, 0, 0},                  // unchanged: nothing
      {false, 0, 0, 2, true, true, 0, 1, 0, 1, 2, 1, 0},                  // changed: copied and marked
      {false, 0, 0, 2, true, false, 0, 1, 0, 1, 2, 0, 0},
  };
  for (const Case &c : cases) {
    Image d;
    // The two copy procedures sit in the data space's table at 20 + 4 * 14 = 76 and 20 + 4 * 15 =
    // 80. Only the one for the direction under test is filled in.
    d.At(20 + 4 * (c.toOp ? 14 : 15)) = int32(reinterpret_cast<intptr_t>(&CopyProcStub));
    d.At(20 + 4 * 8) = int32(reinterpret_cast<intptr_t>(&RecordErrorStop));
    d.Val<int16_t>(124) = c.recording;
    d.At(kBlock) = c.status;
    // Field 52 of the queue element, given a value no other argument has. It must turn up as the
    // third argument when the clump is queued to wait.
    d.At(216 + 52) = 6;
    gCopy = {}, gQueue = {};
    gCopy.answer = c.answer;
    gStopCalls = 0;
    const PanelTransfer t{5, kBlock, c.flags, c.flat, -40, c.mark};
    Proc p([&] { AsClump([&] { c.toOp ? GenCopyToOp(t) : GenCopyFromOp(t); }); });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    SCOPED_TRACE(testing::Message() << (c.toOp ? "to" : "from") << " flags " << c.flags << " status " << c.status);
    EXPECT_EQ(gCopy.count, c.copies);
    EXPECT_EQ(gQueue.count, c.queued);
    EXPECT_EQ(d.Val<int32_t>(kResult), c.result);
    // Shows who clears the changed bit 2. It is the generated code, when the panel copy is skipped
    // because nothing records; when the copy procedure is called, the word is left to it, and the
    // stub leaves it alone.
    EXPECT_EQ(d.At(kBlock), c.statusAfter);
    EXPECT_EQ(d.At(kBlock + 8), c.markAfter);
    EXPECT_EQ(gStopCalls, c.stops);
    if (c.copies) {
      EXPECT_EQ(gCopy.a[1], 5);
      EXPECT_EQ(gCopy.a[2], 0);
    }
    if (c.queued) {
      EXPECT_EQ(gQueue.a[1], 5);
      EXPECT_EQ(gQueue.a[2], 6);
      EXPECT_EQ(gQueue.a[3], 3);
      // A clump that waits returns 0 and has to be entered again later, so its resume address must
      // already be stored.
      EXPECT_NE(d.At(216 + 12), 0);
    }
    if (c.stops) {
      EXPECT_EQ(gStopArgs[1], -40);
    }
  }
}

}  // namespace

namespace {

int32 gVariantAnswer = 0;
extern "C" int32 ConvertStub(void *, UHandle, int32, int32, int32, int32, void *) { return gVariantAnswer; }
extern "C" int32 CopyVariantStub(int32, void *, void *) { return gVariantAnswer; }

TEST(GenMoveData, FailedVariantCallsAreReported) {
  Stub convert(1604, reinterpret_cast<void *>(&ConvertStub)), copy(1607, reinterpret_cast<void *>(&CopyVariantStub));
  const TD variant = Finish({0, 0, kTDExtKind, 0, 1, 0}), i32 = Num(kTDI32), path = Finish({0, 0, kTDPath, 0, 0xFF, 0xFF, 0xFF, 0xFF});
  struct Case {
    const TD *src;
    int32 answer, result;
  };
  // For a conversion any negative answer becomes error 87, while a positive 5 counts as success.
  // For a variant copied to a variant the negative answer is passed on as it is. A path gives 87
  // although the stub would answer 0, so its refusal does not come from the routine.
  for (const Case &c : {Case{&i32, 0, 0}, Case{&i32, -3, 87}, Case{&i32, 5, 0}, Case{&variant, 0, 0},
                        Case{&variant, -2147418113, -2147418113}, Case{&path, 0, 87}}) {
    gVariantAnswer = c.answer;
    Image d;
    Proc p([&] {
      Begin();
      GenMoveData(nullptr, 0, c.src->data(), 8, kOpDS, kA, variant.data(), 16, kOpDS, kB);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    EXPECT_EQ(d.Val<int32_t>(kResult), c.result) << "source code " << TDCode(c.src->data()) << " answer " << c.answer;
  }
}

// The run-time stand-ins of variants and instrument refnums, run through
// generated moves: numbers and Booleans become typed variants, what has no
// variant form fails with 87, variants are copied and reset whole, and an
// instrument refnum gives session 0.
TEST(GenMoveData, TheStandInsConvertCopyAndResetVariants) {
  Stub convert(1604, reinterpret_cast<void *>(&StandInConvertToOLEVariant)),
      copy(1607, reinterpret_cast<void *>(&StandInCopyOleVariant)),
      cookie(1618, reinterpret_cast<void *>(&StandInVCookieToSesn));
  const TD variant = Finish({0, 0, kTDExtKind, 0, 1, 0}), i32 = Num(kTDI32), f64 = Num(kTDF64), b = Num(kTDBool),
           c64 = Num(kTDCF64), u16 = Num(kTDU16), refnum = Finish({0, 0, kTDRefnum, 0, 0, 0});
  TypeMap tm({&i32, &f64, &b, &c64, &u16});
  struct Case {
    const TD *src;
    size_t tmIndex;
    uint8_t bytes[8];
    int32 result;
    uint16_t vt;
    uint8_t value[8];
  };
  // Bytes are little-endian: D2 04 is 1234, and the double is 2.5. The types 3, 5, 11 and 18 are
  // OLE's VT_I4, VT_R8, VT_BOOL and VT_UI2, and OLE's true is 0xFFFF, not 1. The refused complex
  // number must leave all the 0xEE filler in place.
  const std::vector<Case> cases = {
      {&i32, 0, {0xD2, 0x04, 0, 0}, 0, 3, {0xD2, 0x04, 0, 0}},
      {&f64, 1, {0, 0, 0, 0, 0, 0, 0x04, 0x40}, 0, 5, {0, 0, 0, 0, 0, 0, 0x04, 0x40}},
      {&b, 2, {1}, 0, 11, {0xFF, 0xFF}},
      {&u16, 4, {0x34, 0x12}, 0, 18, {0x34, 0x12}},
      {&c64, 3, {}, 87, 0xEEEE, {0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}},
  };
  for (const Case &c : cases) {
    Image d(tm.h);
    std::memcpy(&d.At(kA), c.bytes, 8);
    // Fills the 16 bytes of the variant beforehand. The comparison covers the whole 8-byte value
    // at offset 8, so a short value such as the uint16 must also have cleared the bytes behind it.
    for (int32 k = 0; k < 16; k += 4) d.At(kB + k) = int32(0xEEEEEEEE);
    Proc p([&] {
      Begin();
      GenMoveData(nullptr, 0, c.src->data(), tm.at[c.tmIndex], kOpDS, kA, variant.data(), 16, kOpDS, kB);
      SaveEAX();
    });
    ASSERT_TRUE(p.ok()) << std::hex << p.errors();
    p.Run(d.ptr());
    SCOPED_TRACE(testing::Message() << "source code " << TDCode(c.src->data()));
    EXPECT_EQ(d.Val<int32_t>(kResult), c.result);
    EXPECT_EQ(d.Val<uint16_t>(kB), c.vt);
    EXPECT_EQ(std::memcmp(&d.At(kB + 8), c.value, 8), 0);
  }
  // A variant copied whole, then reset to the empty variant; a refnum into
  // an int32 gives session 0.
  Image d;
  for (int32 k = 0; k < 16; k += 4) d.At(kA + k) = 0x01020304 + k, d.At(kB + k) = -1;
  d.At(kC) = 77, d.At(kC + 4) = -1;
  Proc p([&] {
    Begin();
    GenMoveData(nullptr, 0, variant.data(), 0, kOpDS, kA, variant.data(), 0, kOpDS, kB);
    // The source is reset after the copy in the same run. The copy must still hold the original
    // words, so the order shows that it does not depend on the source.
    GenResetData(nullptr, 0, variant.data(), 0, kOpDS, kA);
    GenMoveData(nullptr, 0, refnum.data(), 0, kOpDS, kC, i32.data(), 0, kOpDS, kC + 4);
    SaveEAX();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  for (int32 k = 0; k < 16; k += 4) {
    EXPECT_EQ(d.At(kB + k), 0x01020304 + k);
    EXPECT_EQ(d.At(kA + k), 0);
  }
  EXPECT_EQ(d.At(kC + 4), 0);
  EXPECT_EQ(d.Val<int32_t>(kResult), 0);
}

}  // namespace

namespace {

bool AlertSaid(const std::string &text) {
  for (const kx::RaisedFailure &r : kx::RaisedFailures())
    if (r.kind == kx::RaisedFailure::Alert && r.text.find(text) != std::string::npos) return true;
  return false;
}

// A node's inputs pushed for a call: handles, strings, paths and arrays by
// value, everything else by address, the first terminal on top; a list
// that does not fit its node or a terminal without a type pushes nothing.
TEST(GenTerminals, NodeArgumentsArePushedByValueOrAddressLastFirst) {
  ASSERT_EQ(TMInit(), 0);
  paneltest::VI v;
  diagbuild::Diagram d(v.bd);
  const char *types[] = {"s", "i32", "p", "{i32,f64}", "h", "[1]i32", "f64", "bs"};
  constexpr int32 n = 8;
  // Matches the types above one for one: strings, paths, handles and arrays are passed as the word
  // in their slot, while the numbers and the cluster are passed by address.
  const bool byValue[n] = {true, false, true, false, true, true, false, true};
  constexpr int32 kList = 12;
  // The object holds 12 bytes ahead of the list, the count word and eight references, 48 bytes in
  // all. This exact size is what makes the count of 1000 further down run past the object.
  const int32 node = NewOHeapObj(v.bd, kList + 4 + 4 * n, 7);
  ASSERT_NE(node, 0);
  kx::OHeapWord(v.bd, node + kList) = n;
  ExtCallArg places[n];
  for (int32 i = 0; i < n; ++i) {
    kx::OHeapWord(v.bd, node + kList + 4 + 4 * i) = d.Source(v.Type(types[i]));
    places[i] = {0, kOpDS, kA + 8 * i, 0};
  }
  int32 pushed = -1;
  Proc p([&] {
    pushed = GenPushNodeArgs(v.bd, node, kList, places);
    // Popping from index 0 upwards checks the order, as the first terminal has to be on top. It
    // also takes off the 32 bytes that were pushed, so the procedure returns with a balanced
    // stack.
    for (int32 i = 0; i < n; ++i) EncPop(3, kOpDS, kB + 4 * i);
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  EXPECT_EQ(pushed, 4 * n);
  Image img;
  for (int32 i = 0; i < n; ++i) img.At(kA + 8 * i) = 0x1000 + i;
  p.Run(img.ptr());
  for (int32 i = 0; i < n; ++i) {
    SCOPED_TRACE(types[i]);
    if (byValue[i])
      EXPECT_EQ(img.At(kB + 4 * i), 0x1000 + i);
    else
      EXPECT_EQ(uintptr_t(uint32_t(img.At(kB + 4 * i))), uintptr_t(static_cast<uint8_t *>(img.ptr()) + kA + 8 * i));
  }
  kx::ClearRaisedFailures();
  // The count runs past the node's object; a terminal without a type.
  kx::OHeapWord(v.bd, node + kList) = 1000;
  cgtest::Emitted e = Emit([&] { EXPECT_EQ(GenPushNodeArgs(v.bd, node, kList, places), 0); });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
  kx::OHeapWord(v.bd, node + kList) = 2;
  // Makes the second of two terminals the bad one. Since no bytes at all come out, the whole list
  // must have been checked before the first push.
  kx::OHeapWord(v.bd, node + kList + 8) = d.Source(0);
  e = Emit([&] { EXPECT_EQ(GenPushNodeArgs(v.bd, node, kList, places), 0); });
  EXPECT_TRUE(e.bytes.empty());
  EXPECT_EQ(e.errors, uint32_t(kGenErrReported));
  kx::ClearRaisedFailures();
}

// A wired enumeration whose controller is marked as reading its source
// (dsw bit 0x400) takes its value from the wire's source terminal; any
// other terminal is its own source.
TEST(GenTerminals, AMarkedEnumerationReadsTheWiresSource) {
  ASSERT_EQ(TMInit(), 0);
  paneltest::VI v;
  diagbuild::Diagram d(v.bd);
  TD e = Enum(kTDEnum16, {"a", "b", "c"});
  const TypeID enumType = TMAddTypeDesc(v.fp, e.data()), intType = v.Type("i32");
  struct Case {
    TypeID type;
    bool wired, marked, fromSource;
  };
  // The source is used only when all three hold: an enumeration, a wire and the mark. Each further
  // case drops one of them and must get the sink itself back.
  for (const Case &c : {Case{enumType, true, true, true}, Case{enumType, true, false, false},
                        Case{enumType, false, true, false}, Case{intType, true, true, false}}) {
    const int32 src = d.Source(c.type), sink = d.Sink(c.type);
    if (c.wired) d.Wire(src, {sink});
    if (c.marked) kx::ObjRec<DataControllerRec>(v.bd, kx::ObjRec<TerminalRec>(v.bd, sink)->dco)->dsw |= 0x400;
    EXPECT_EQ(GenTermDataSource(v.bd, sink), c.fromSource ? src : sink)
        << "enum " << (c.type == enumType) << " wired " << c.wired << " marked " << c.marked;
  }
}

TEST(GenTerminals, HandleLoadsRefuseOtherTypesAndUnwiredInputsTakeDefaults) {
  ASSERT_EQ(TMInit(), 0);
  paneltest::VI v;
  diagbuild::Diagram d(v.bd);
  const int32 num = d.Source(v.Type("i32")), str = d.Source(v.Type("s"));
  kx::ClearRaisedFailures();
  // An int32 is not a handle, so the load is refused with an alert naming type code 3 and emits
  // nothing. The string terminal below takes the same path and gets code.
  const cgtest::Emitted bad = Emit([&] { genARLdVal(v.bd, num, OpReg(kEAX), 0); });
  EXPECT_TRUE(bad.bytes.empty());
  EXPECT_EQ(bad.errors, uint32_t(kGenErrReported));
  EXPECT_TRUE(AlertSaid("genARLdVal bad type: tc=0x3"));
  const cgtest::Emitted good = Emit([&] { genARLdVal(v.bd, str, OpReg(kEAX), 0); });
  EXPECT_EQ(good.errors, 0u);
  EXPECT_FALSE(good.bytes.empty());
  // Unwired: the immediate default, no code for the operand form.
  Image img;
  Proc p([&] {
    GenLoadInputDefault(v.bd, num, kTDI32, kEAX, 0, 25000);
    EncMov(3, OpReg(kEAX), 0, kOpDS, kA);
    GenLoadInputDefault(v.bd, num, kTDI32, kECX, 0, 0);
    EncMov(3, OpReg(kECX), 0, kOpDS, kA + 4);
    GenLoadBoolInput(v.bd, num, kEDX, 0, 1);
    EncMov(3, OpReg(kEDX), 0, kOpDS, kA + 8);
    EncMov(3, kOpImm, 0x10, kOpDS, kA + 12);
    // The default stands for the missing input: 1 sets the flag, so 0x10 becomes 0x14, and the 0
    // in the next line leaves 0x100 out.
    GenOrFlagInput(v.bd, num, kOpDS, kA + 12, 0x4, 1);
    GenOrFlagInput(v.bd, num, kOpDS, kA + 12, 0x100, 0);
  });
  ASSERT_TRUE(p.ok());
  // Without this the default of 0 could not be told from a load that never happened, because the
  // word would hold 0 either way.
  img.At(kA + 4) = 99;
  p.Run(img.ptr());
  EXPECT_EQ(img.At(kA), 25000);
  EXPECT_EQ(img.At(kA + 4), 0);
  EXPECT_EQ(img.At(kA + 8), 1);
  EXPECT_EQ(img.At(kA + 12), 0x14);
  int32 disp = 0;
  // For an unwired terminal the operand is an immediate, and its value comes back in the
  // displacement. The caller can use the pair like any other operand.
  EXPECT_EQ(GenInputOperand(v.bd, num, &disp, 7), kOpImm);
  EXPECT_EQ(disp, 7);
  EXPECT_EQ(GenTermDataSource(v.bd, num), num);
}

}  // namespace

namespace {

TEST(GenServices, FloatRegistersAreParkedAroundACall) {
  Image d;
  d.Set<double>(kA, 1.25);
  d.Set<double>(kA + 8, -3.5);
  Proc p([] {
    UfpBegin();
    UfpLoadOp(0, kTDF64, kOpDS, kA, kTDF64);
    UfpLoadOp(0, kTDF64, kOpDS, kA + 8, kTDF64);
    EncMov(3, OpReg(kESP), 0, kOpDS, kB);
    GenSpillFloatStack();
    // Empties the x87 register stack, so the two numbers can only come back from where the spill
    // put them.
    EncFFixed(kFninit);  // what a call may leave
    GenReloadFloatStack();
    EncMov(3, OpReg(kESP), 0, kOpDS, kB + 4);
    // The last value loaded is on top and is stored first, so -3.5 goes to kC and 1.25 to kC + 8.
    // A reload in the wrong order would swap them.
    UfpStore(kTDF64, kOpDS, kC, 1);
    UfpStore(kTDF64, kOpDS, kC + 8, 1);
    UfpEnd();
  });
  ASSERT_TRUE(p.ok()) << std::hex << p.errors();
  p.Run(d.ptr());
  EXPECT_EQ(d.Get<double>(kC), -3.5);
  EXPECT_EQ(d.Get<double>(kC + 8), 1.25);
  EXPECT_EQ(d.At(kB), d.At(kB + 4)) << "the stack is balanced";
}

// The back end's hooks 1 and 2 replace the spill and the reload loop; with
// no model active neither the loops nor the hooks emit anything.
TEST(GenServices, BackendHooksReplaceTheParkingLoops) {
  // Static, so that the hook lambdas can use the counters without capturing them. They are set to
  // 0 separately because an initializer would take effect only once if the test were repeated.
  static int32 spills, reloads;
  spills = reloads = 0;
  // The two bytes are just markers to find in the output. This code is emitted and never run.
  Backend().hook1 = [] { ++spills, EncByte(0xF4); };
  Backend().hook2 = [] { ++reloads, EncByte(0xF5); };
  const cgtest::Emitted idle = Emit([] {
    GenSpillFloatStack();
    GenReloadFloatStack();
  });
  EXPECT_TRUE(idle.bytes.empty());
  int32 mark = 0;
  const cgtest::Emitted e = Emit([&] {
    UfpBegin();
    UfpConst(kTDF64, 1);
    mark = GenState().pc;
    GenSpillFloatStack();
    GenReloadFloatStack();
    UfpDiscard();
  });
  // The hooks are shared by the whole process, so they are removed before the checks; later
  // generation would otherwise get marker bytes instead of the real loops.
  Backend().hook1 = Backend().hook2 = nullptr;
  EXPECT_EQ(e.errors, 0u);
  EXPECT_EQ(spills, 1);
  EXPECT_EQ(reloads, 1);
  // Makes sure that both marker bytes exist before they are indexed. They must stand side by side
  // at the noted position, with nothing of the built-in loops around them.
  ASSERT_GE(int32(e.bytes.size()), mark + 2);
  EXPECT_EQ(e.bytes[size_t(mark)], 0xF4);
  EXPECT_EQ(e.bytes[size_t(mark) + 1], 0xF5);
}

}  // namespace
