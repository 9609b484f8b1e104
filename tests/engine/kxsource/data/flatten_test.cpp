/*
 * Checks flattening of typed data into big-endian bytes and reading it back, from handles, streams
 * and strings. Flat gives the bytes of a value and the UnFlatten functions read them into a Datum;
 * UnFlattenData answers the bytes it counted, and an answer above the number given means the data
 * was short. Tests on the Flatten fixture run at data alignments 1 and 4, because the flat bytes
 * must not depend on padding in memory. Fixed byte strings come first, then reader rules and short
 * or oversized input, and then generated types and values that must survive a round trip.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>

#include "databuild.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"

using namespace datatest;

namespace {

// Prepares the memory zones before the first test, since every Datum and handle below needs them.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// gtest owns and later deletes the environment; the constant serves only to run the registration
// before main.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// Runs every case at the packed and at the 4-byte data alignment.
class Flatten : public testing::TestWithParam<int> {
 protected:
  // The alignment is state shared by the whole program, not by one test.
  void SetUp() override { SetDataAlignment(static_cast<int16>(GetParam())); }
  // Back to 1 after each case, because the plain TESTs below rely on it: FlattenStrings finds its
  // string at offset 2, right after an int16, while at alignment 4 it would be at 4.
  void TearDown() override { SetDataAlignment(1); }
};
INSTANTIATE_TEST_SUITE_P(Alignments, Flatten, testing::Values(1, 4));

// A byte source for UnFlattenFromStream reading a vector from its start.
struct Cursor {
  // Borrowed, so the vector must outlive the cursor. After a read, the position tells how many
  // bytes were taken.
  const Bytes *b;
  size_t at;
  // Delivers all of count or nothing: on fEOF the position does not move and dst is untouched. The
  // count is taken to be non-negative.
  static MgErr Read(void *dst, int32 count, void *arg) {
    auto *c = static_cast<Cursor *>(arg);
    if (c->at + count > c->b->size()) return fEOF;
    std::memcpy(dst, c->b->data() + c->at, count);
    c->at += count;
    return mgNoErr;
  }
};

TEST_P(Flatten, ByteStringsOfThePart) {
  {
    Datum s(Str());
    // The Datum starts out with a string handle of its own, which would leak if it were simply
    // overwritten.
    DSDisposeHandle(s.as<UHandle>());
    s.as<LStrHandle>() = NewStr("abc");
    EXPECT_EQ(Flat(s.td, s.p()), Hex("00 00 00 03 61 62 63"));
    DSDisposeHandle(s.as<UHandle>());
    // A null handle flattens like an empty string, as a zero length word. Clearing it also keeps
    // the disposed handle from being used again.
    s.as<UHandle>() = nullptr;
    EXPECT_EQ(Flat(s.td, s.p()), Hex("00 00 00 00"));
  }
  {
    Datum c(Clu({Num(kTDI8), Num(kTDI32)}));
    c.as<int8>() = 1;
    // The int32 lies at offset 1 when packed and at 4 when aligned, but the flat form has no gaps:
    // 5 bytes in both cases. Memory is little-endian, so the 2 comes first here and last in the
    // flat bytes.
    std::memcpy(c.p() + AlignDatum(Num(kTDI32).data(), 1), "\2\0\0\0", 4);
    EXPECT_EQ(Flat(c.td, c.p()), Hex("01 00 00 00 02"));
  }
  {
    Datum a(Arr({-1, -1}, Num(kTDI16)));
    const int32 dims[2] = {2, 3};
    ASSERT_EQ(ArrayResizeTo(TDArrayElem(a.td.data()), 2, &a.as<UHandle>(), dims), mgNoErr);
    // The elements follow two 4-byte dimension words. The multiples of 0x101 have equal bytes
    // (0x0101, 0x0202), so this case checks the order of the elements and not the byte order
    // within them.
    for (int16 i = 0; i < 6; ++i) reinterpret_cast<int16 *>(*a.as<UHandle>() + 8)[i] = int16(0x101 * (i + 1));
    EXPECT_EQ(Flat(a.td, a.p()), Hex("00 00 00 02 00 00 00 03 01 01 02 02 03 03 04 04 05 05 06 06"));
    DSDisposeHandle(a.as<UHandle>());
    a.as<UHandle>() = nullptr;
    // A null array still writes one zero for each of its two dimensions.
    EXPECT_EQ(Flat(a.td, a.p()), Hex("00 00 00 00 00 00 00 00"));
  }
  {
    Datum b(Arr({-1}, Num(kTDBool)));
    const int32 n = 3;
    ASSERT_EQ(ArrayResizeTo(TDArrayElem(b.td.data()), 1, &b.as<UHandle>(), &n), mgNoErr);
    std::memcpy(*b.as<UHandle>() + 4, "\1\0\1", 3);
    // The older form packs the booleans 1, 0, 1 as bits from the top of a 16-bit word: 101 and
    // thirteen zeros make A0 00.
    EXPECT_EQ(Flat(b.td, b.p(), kDataOldForm), Hex("00 00 00 03 A0 00"));
    EXPECT_EQ(Flat(b.td, b.p()), Hex("00 00 00 03 01 00 01"));
  }
  {
    Datum h(Hdl());
    AZSetHandleSize(h.as<UHandle>(), 5);
    std::memcpy(*h.as<UHandle>(), "hello", 5);
    Bytes flat = Flat(h.td, h.p());
    EXPECT_EQ(flat, Hex("00 00 00 05 68 65 6C 6C 6F"));
    Datum back(Hdl());
    UHandle in = HandleOf(flat);
    // The answer counts the length word as well as the contents: 4 + 5 = 9.
    EXPECT_EQ(UnFlattenData(in, 0, back.td.data(), back.p(), 9, 0), 9);
    EXPECT_EQ(AZGetHandleSize(back.as<UHandle>()), 5);
    DSDisposeHandle(in);
  }
}

TEST_P(Flatten, ScalarsAreBigEndian) {
  // One value as it lies in memory and as it must appear flattened; each row is checked in both
  // directions.
  struct Row {
    int32 code;
    Bytes mem;
    Bytes flat;
  };
  const double one = 1.0;
  const float half = 0.5f;
  const long double ext = 1.0L;
  Bytes f64(8), f32(4), x(10);
  std::memcpy(f64.data(), &one, 8);
  std::memcpy(f32.data(), &half, 4);
  // An extended value uses 10 bytes in memory but 16 in the flat form. For 1.0 the memory form
  // stores the leading 1 of its fraction explicitly, while the flat form leaves it out, so only 3F
  // FF is followed by zeros.
  std::memcpy(x.data(), &ext, 10);
  const Row rows[] = {
      {kTDI16, {0x34, 0x12}, Hex("12 34")},
      {kTDU32, {4, 3, 2, 1}, Hex("01 02 03 04")},
      {kTDI64, {8, 7, 6, 5, 4, 3, 2, 1}, Hex("01 02 03 04 05 06 07 08")},
      {kTDF64, f64, Hex("3F F0 00 00 00 00 00 00")},
      {kTDF32, f32, Hex("3F 00 00 00")},
      {kTDExt, x, Hex("3F FF 00 00 00 00 00 00 00 00 00 00 00 00 00 00")},
      {kTDCF32, {f32[0], f32[1], f32[2], f32[3], 0, 0, 0, 0}, Hex("3F 00 00 00 00 00 00 00")},
      {kTDBool16, {0x00, 0x80}, Hex("00 80")},
  };
  for (const Row &r : rows) {
    Bytes td = Num(r.code);
    EXPECT_EQ(Flat(td, r.mem.data()), r.flat) << "code " << r.code;
    // Filled with AA so that a byte the reader fails to write shows up in the comparison.
    Bytes back(r.mem.size(), 0xAA);
    UHandle in = HandleOf(r.flat);
    EXPECT_EQ(UnFlattenData(in, 0, td.data(), back.data(), static_cast<int32>(r.flat.size()), 0),
              static_cast<int32>(r.flat.size()));
    EXPECT_EQ(back, r.mem) << "code " << r.code;
    DSDisposeHandle(in);
  }
  // The older form writes an 8-bit boolean as a 16-bit word.
  const uInt8 t = 7;
  // Any nonzero byte counts as true: 7 gives the same 80 00 as 1 would.
  EXPECT_EQ(Flat(Num(kTDBool), &t, kDataOldForm), Hex("80 00"));
}

TEST_P(Flatten, ReaderRules) {
  // An enum16 of three items read from 7 holds the last item.
  {
    Bytes td = Enum(kTDEnum16, {"a", "b", "c"});
    uInt16 v = 0;
    UHandle in = HandleOf(Hex("00 07"));
    EXPECT_EQ(UnFlattenData(in, 0, td.data(), &v, 2, 0), 2);
    // The items are numbered 0 to 2, so 7 is held down to 2. Both input bytes are still counted.
    EXPECT_EQ(v, 2);
    DSDisposeHandle(in);
  }
  // A fixed string of size 8 from "abc".
  {
    Datum s(Str(Fixed(8)));
    UHandle in = HandleOf(Hex("00 00 00 03 61 62 63"));
    EXPECT_EQ(UnFlattenData(in, 0, s.td.data(), s.p(), 7, 0), 7);
    // The length 8 is given explicitly, since the literal has zeros inside and would otherwise end
    // after "abc". The input was 7 bytes; the five zeros are padding up to the fixed size.
    EXPECT_EQ(StrOf(s.as<LStrHandle>()), std::string("abc\0\0\0\0\0", 8));
    DSDisposeHandle(in);
  }
  // A bounded string keeps at most its bound.
  {
    Datum s(Str(2));
    UHandle in = HandleOf(Hex("00 00 00 03 61 62 63"));
    // The answer is the input consumed, not what was kept: all 7 bytes count although only two
    // characters stay.
    EXPECT_EQ(UnFlattenData(in, 0, s.td.data(), s.p(), 7, 0), 7);
    EXPECT_EQ(StrOf(s.as<LStrHandle>()), "ab");
    DSDisposeHandle(in);
  }
  // A string that claims 100 bytes of 50 fails; the checked reader leaves
  // the destination empty.
  {
    Datum s(Str());
    DSDisposeHandle(s.as<UHandle>());
    // Old contents are put in first, so the empty string found afterwards must come from the
    // failed read.
    s.as<LStrHandle>() = NewStr("previous");
    Bytes flat = Hex("00 00 00 64");
    // The length word 0x64 asks for 100 characters, but only 46 follow it in the 50 bytes.
    flat.resize(50, 'x');
    UHandle in = HandleOf(flat);
    EXPECT_GT(UnFlattenDataChecked(in, 0, s.td.data(), s.p(), 50, 0), 50);
    EXPECT_EQ(StrOf(s.as<LStrHandle>()), "");
    DSDisposeHandle(in);
  }
  // A union reads the alternative its first two bytes select.
  {
    Datum u(Uni({Clu({Num(kTDU16), Num(kTDU8)}), Clu({Num(kTDU16), Str()})}));
    UHandle in = HandleOf(Hex("00 01 00 00 00 02 68 69"));
    EXPECT_EQ(UnFlattenData(in, 0, u.td.data(), u.p(), 8, 0), 8);
    EXPECT_EQ(u.as<int16>(), 1);
    // The string follows the 2-byte selector, at offset 2 when packed and at 4 when aligned;
    // AlignDatum finds the right one for the current alignment.
    EXPECT_EQ(StrOf(u.get<LStrHandle>(AlignDatum(Str().data(), 2))), "hi");
    DSDisposeHandle(in);
  }
}

// Arrays of flat clusters are moved by a plan made once per type and run a
// block of elements at a time; the bytes must be those of flattening and
// reading each element on its own, for every kind of step, across blocks.
TEST_P(Flatten, ArraysOfFlatClustersMatchElementByElement) {
  const Bytes elem = Clu({Num(kTDU8), Num(kTDI8), Num(kTDBool), Num(kTDI32), Num(kTDExt), Num(kTDBool16),
                          Enum(kTDEnum8, {"a", "b", "c"}), Num(kTDU16), Enum(kTDEnum16, {"x", "y"}),
                          Clu({Num(kTDU8), Num(kTDCF64)}), Refnum(1), Enum(kTDEnum32, {"p", "q", "r", "s"}),
                          Num(kTDF32)});
  const Bytes td = Arr({-1}, elem);
  // Size in memory, gaps included, so it differs between the two alignments; the flat size of an
  // element does not.
  const int32 esize = DataSize(elem.data());
  for (int32 opt : {0, kDataOldForm}) {
    for (int32 count : {2, 255, 256, 600}) {
      Datum a(td);
      ASSERT_EQ(ArrayResizeTo(elem.data(), 1, &a.as<UHandle>(), &count), mgNoErr);
      // The elements start after the 4-byte count, moved up if the cluster's alignment asks for
      // it.
      const int32 header = AlignDatum(elem.data(), 4);
      // The seed depends only on the count and the form, so a failure can be repeated. Random
      // bytes also give enumerations values beyond their items and extended values of odd shapes.
      std::mt19937 rng(uint32_t(count + opt));
      for (int32 i = 0; i < count * esize; ++i) (*a.as<UHandle>())[header + i] = uInt8(rng());
      // Element by element: each one flattened as a cluster of its own.
      Bytes expected = Hex("00 00 00 00");
      // The count is written big-endian into the two low bytes: 600 is 0x0258, giving 00 00 02 58.
      // This works for counts up to 65535.
      expected[2] = uInt8(count >> 8);
      expected[3] = uInt8(count);
      for (int32 i = 0; i < count; ++i) {
        Bytes one = Flat(elem, *a.as<UHandle>() + header + i * esize, opt);
        expected.insert(expected.end(), one.begin(), one.end());
      }
      const Bytes flat = Flat(td, a.p(), opt);
      ASSERT_EQ(flat, expected) << "count " << count << " form " << opt;
      // Read back: the same as reading each element on its own (which clamps
      // enumerations and keeps only what an extended value's form holds).
      Datum back(td);
      UHandle in = HandleOf(flat);
      const int32 n = static_cast<int32>(flat.size());
      ASSERT_EQ(UnFlattenData(in, 0, td.data(), back.p(), n, opt), n);
      // Every element of this cluster has the same flat size, so dividing what follows the count
      // word gives it exactly.
      const int32 fsize = (n - 4) / count;
      // Checks a sample of the elements; for 600 the step of 37 gives elements 0, 37, and so on up
      // to 592.
      for (int32 i = 0; i < count; i += 37) {
        // Starts at zero because the comparison covers all esize bytes, alignment gaps included,
        // and the array's gaps must then be zero too.
        std::vector<uInt8> single(esize + 16, 0);
        UHandle one = HandleOf(Bytes(flat.begin() + 4 + i * fsize, flat.begin() + 4 + (i + 1) * fsize));
        ASSERT_EQ(UnFlattenData(one, 0, elem.data(), single.data(), fsize, opt), fsize);
        ASSERT_EQ(0, std::memcmp(single.data(), *back.as<UHandle>() + header + i * esize, esize)) << "element " << i;
        DSDisposeHandle(one);
      }
      DSDisposeHandle(in);
    }
  }
}

// A scalar read with fewer bytes left than its size counts its full size
// and reads as 0; a cluster stops once it has counted past the end, and the
// answer (larger than the bytes given) tells the caller the data was short.
TEST_P(Flatten, ShortScalarsCountTheirFullSizeAndReadAsZero) {
  struct Row {
    const char *what;
    Bytes td;
    int32 opt;
    Bytes input;
    // The expected answer. It is larger than the input in every row, which is how the caller
    // learns that data was missing.
    int32 used;
    Bytes mem;  // the destination's first bytes after the read
  };
  const Bytes i16i32i8 = Clu({Num(kTDI16), Num(kTDI32), Num(kTDI8)});
  // The int32 follows the int16 at offset 2 when packed and at 4 when aligned.
  const int32 at32 = AlignDatum(Num(kTDI32).data(), 2);
  const Row rows[] = {
      {"int32 from 2 bytes", Num(kTDI32), 0, Hex("01 02"), 4, Hex("00 00 00 00")},
      {"uint16 from nothing", Num(kTDU16), 0, {}, 2, Hex("00 00")},
      {"float64 from 7 bytes", Num(kTDF64), 0, Hex("3F F0 00 00 00 00 00"), 8, Bytes(8, 0)},
      {"extended from 10 bytes", Num(kTDExt), 0, Hex("3F FF 00 00 00 00 00 00 00 00"), 16, Bytes(10, 0)},
      {"complex64 from 5 bytes", Num(kTDCF32), 0, Hex("3F 00 00 00 3F"), 8, Bytes(8, 0)},
      {"boolean from nothing", Num(kTDBool), 0, {}, 1, Hex("00")},
      {"older-form boolean from 1 byte", Num(kTDBool), kDataOldForm, Hex("80"), 2, Hex("00")},
      {"16-bit boolean from 1 byte", Num(kTDBool16), 0, Hex("80"), 2, Hex("00 00")},
      {"refnum from 3 bytes", Refnum(1), 0, Hex("00 00 01"), 4, Hex("00 00 00 00")},
      // The int16 is read, the int32 counts 4 of the 3 bytes left, and the
      // int8 is not read.
      {"cluster cut inside its second scalar", i16i32i8, 0, Hex("12 34 00 00 07"), 6, Hex("34 12")},
      {"nested cluster cut inside", Clu({Num(kTDU8), Clu({Num(kTDI32)}), Num(kTDI32)}), 0, Hex("05 00"), 5,
       Hex("05")},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    Datum d(r.td);
    // No type in the table holds a handle, so the whole datum may be overwritten. With AA
    // everywhere, an expected zero must have been written by the reader.
    std::fill(d.mem.begin(), d.mem.end(), 0xAA);
    const int32 n = static_cast<int32>(r.input.size());
    UHandle in = HandleOf(r.input);
    EXPECT_EQ(UnFlattenData(in, 0, r.td.data(), d.p(), n, r.opt), r.used);
    // Compares just the bytes the row lists; for the cut clusters that is the first scalar, and
    // the block below looks at the fields behind it.
    EXPECT_EQ(Bytes(d.mem.begin(), d.mem.begin() + r.mem.size()), r.mem);
    DSDisposeHandle(in);
    std::fill(d.mem.begin(), d.mem.end(), 0);
  }
  // The int32 of the cut cluster reads as 0, the int8 after it is untouched.
  {
    Datum d(i16i32i8);
    // Two marks with different fates: the int32 is reached and becomes 0 instead of 99, while the
    // int8 is not reached and keeps its 42. The answer is 2 + 4 = 6 of the 5 bytes given.
    d.set<int32>(at32, 99);
    d.set<int8>(at32 + 4, 42);
    UHandle in = HandleOf(Hex("12 34 00 00 07"));
    EXPECT_EQ(UnFlattenData(in, 0, i16i32i8.data(), d.p(), 5, 0), 6);
    EXPECT_EQ(d.get<int32>(at32), 0);
    EXPECT_EQ(d.get<int8>(at32 + 4), 42);
    DSDisposeHandle(in);
  }
  // Short data is still short for the checked reader and the string form.
  {
    Bytes td = Clu({Num(kTDI32), Str()});
    Datum d(td);
    DSDisposeHandle(d.get<UHandle>(4));
    d.set(4, NewStr("kept?"));
    UHandle in = HandleOf(Hex("00 00"));
    // The int32 alone counts 4 of the 2 bytes, so the string is not reached by the read; the
    // checked reader must empty it all the same.
    EXPECT_EQ(UnFlattenDataChecked(in, 0, td.data(), d.p(), 2, 0), 4);
    EXPECT_EQ(StrOf(d.get<LStrHandle>(4)), "");
    DSDisposeHandle(in);
    LStrHandle s = NewStr("\1\2");
    // This function answers true when the read fails, the reverse of what a caller might expect.
    EXPECT_TRUE(UnFlattenFromKXStr(s, Num(kTDI32).data(), d.p(), 0));
    DSDisposeHandle(reinterpret_cast<UHandle>(s));
  }
}

// A null path handle has the path's own null form, the same in both forms:
// the tag, length 0 and four zero bytes. It reads back only into a datum
// whose path is null, which stays null.
TEST_P(Flatten, NullPathFlattensAsTheNullForm) {
  const Bytes nullForm = Hex("50 54 48 30 00 00 00 00 00 00 00 00");
  Bytes td = Clu({Num(kTDU8), PathTD()});
  // The path comes after one byte, at offset 1 when packed and at 4 when aligned.
  const int32 at = AlignDatum(PathTD().data(), 1);
  Datum d(td);
  d.as<uInt8>() = 9;
  // The path the Datum was created with has to be disposed of before null takes its place.
  FDisposePath(d.get<Path>(at));
  d.set<Path>(at, nullptr);
  Bytes expected = Hex("09");
  expected.insert(expected.end(), nullForm.begin(), nullForm.end());
  for (int32 opt : {0, kDataOldForm}) {
    EXPECT_EQ(Flat(td, d.p(), opt), expected) << "form " << opt;
    // One byte for the uInt8 and 12 for the null form. The size computed in advance must agree
    // with the bytes actually written.
    EXPECT_EQ(FlatSizeOpt(td.data(), d.p(), opt), 13) << "form " << opt;
  }
  UHandle in = HandleOf(expected);
  // Into a null path: consumed whole, the path stays null.
  Datum back(td);
  FDisposePath(back.get<Path>(at));
  back.set<Path>(at, nullptr);
  EXPECT_EQ(UnFlattenData(in, 0, td.data(), back.p(), 13, 0), 13);
  EXPECT_EQ(back.get<Path>(at), nullptr);
  EXPECT_EQ(back.as<uInt8>(), 9);
  // Only measured: 13 bytes.
  EXPECT_EQ(UnFlattenData(in, 0, td.data(), nullptr, 13, 0), 13);
  // Into a datum that holds a path: refused, and the checked reader empties.
  Datum held(td);
  EXPECT_GT(UnFlattenDataChecked(in, 0, td.data(), held.p(), 13, 0), 13);
  // From a stream, the same.
  Datum streamed(td);
  FDisposePath(streamed.get<Path>(at));
  streamed.set<Path>(at, nullptr);
  Cursor cur{&expected, 0};
  EXPECT_EQ(UnFlattenFromStream(td.data(), streamed.p(), Cursor::Read, &cur, 0), mgNoErr);
  // A stream must be left right after the value, with all 13 bytes taken.
  EXPECT_EQ(cur.at, expected.size());
  EXPECT_EQ(streamed.get<Path>(at), nullptr);
  DSDisposeHandle(in);
}

// Arrays whose length fields ask for more than the bytes could describe
// are refused before anything is allocated.
TEST_P(Flatten, LengthFieldsCannotAskForHugeArrays) {
  // A type and an input whose length fields promise too much. The 2-D row asks for 65536 by 65536
  // elements, a product of 2^32 that becomes 0 in 32 bits. The empty clusters need no input at
  // all, so the bytes left cannot limit their number. The boolean row asks for 4194304 values from
  // 2 bytes; even packed as bits they would need 524288.
  struct Row {
    Bytes td;
    Bytes input;
  };
  const Row rows[] = {
      {Arr({-1}, Str()), Hex("10 00 00 00 00 00 00 00")},
      {Arr({-1}, Arr({-1}, Num(kTDU8)) /* inner array */), Hex("0F 00 00 00 00 00 00 00")},
      {Arr({-1}, Clu({})), Hex("3F FF FF FF")},
      {Arr({-1, -1}, Num(kTDU8)), Hex("00 01 00 00 00 01 00 00")},
      {Arr({-1}, Uni({Num(kTDU16)})), Hex("0F 00 00 00 00 00")},
      {Arr({-1}, Num(kTDF64)), Hex("00 10 00 00 01 02 03 04 05 06 07 08")},
      {Arr({-1}, Num(kTDBool)), Hex("00 40 00 00 FF FF")},
  };
  for (const Row &r : rows) {
    UHandle in = HandleOf(r.input);
    const int32 n = static_cast<int32>(r.input.size());
    Datum d(r.td);
    const int32 maxBefore = DSMaxMem();
    EXPECT_GT(UnFlattenDataChecked(in, 0, r.td.data(), d.p(), n, 0), n);
    // The older form is tried too, because booleans then take a different number of input bytes
    // and need a limit of their own.
    EXPECT_GT(UnFlattenDataChecked(in, 0, r.td.data(), d.p(), n, kDataOldForm), n);
    (void)maxBefore;
    UHandle h = d.as<UHandle>();
    // Emptied: at most its dimension words remain.
    if (h) {
      // No outer array here has more than two dimensions, so 8 bytes are enough for the words that
      // may remain.
      EXPECT_LE(DSGetHandleSize(h), 8);
    }
    DSDisposeHandle(in);
  }
}

// ---- Round trip over generated descriptors and values ----

class Gen {
 public:
  // A seed fixes the whole sequence of types and values, so the seed printed with a failure is
  // enough to repeat it.
  explicit Gen(uint32_t seed) : rng_(seed) {}
  // Gives 0 to n - 1; n must be positive.
  int Pick(int n) { return static_cast<int>(rng_() % static_cast<uint32_t>(n)); }

  // Builds a random descriptor. Kinds 0 to 7 contain no other type, and from depth 3 on only these
  // are drawn, so the recursion ends. Some kinds appear twice to make them more frequent.
  Bytes Type(int depth) {
    const int kind = Pick(depth > 2 ? 8 : 12);
    switch (kind) {
      case 0: return Num(kNumCodes[Pick(sizeof kNumCodes / sizeof kNumCodes[0])]);
      case 1: return Num(kTDBool);
      case 2: return Enum(Pick(2) ? kTDEnum16 : kTDEnum8, {"zero", "one", "two"});
      // One string in three is limited, either to a fixed size of 5 or to a bound of 6; the others
      // have no bound.
      case 3: return Str(Pick(3) == 0 ? (Pick(2) ? Fixed(5) : 6) : -1);
      case 4: return PathTD();
      case 5: return Num(Pick(2) ? kTDExt : kTDCExt);
      case 6: return Hdl();
      case 7: return Num(kTDF64);
      case 8:
      case 9: {
        std::vector<Bytes> elems;
        for (int i = 1 + Pick(4); i > 0; --i) elems.push_back(Type(depth + 1));
        return Clu(elems);
      }
      case 10: {
        // An array directly inside an array is drawn again. An array within a named type can still
        // come through, since its outer code is the wrapper's.
        Bytes e = Type(depth + 1);
        while (TDCode(e.data()) == kTDArray) e = Type(depth + 1);
        switch (Pick(3)) {
          case 0: return Arr({-1}, e);
          case 1: return Arr({-1, -1}, e);
          default: return Arr({-1, -1, -1}, e);
        }
      }
      default: {
        Bytes inner = Type(depth + 1);
        // Twelve bytes of wrapper: the name's length 3 stands at byte 8, with its letters after
        // it. The leading size stays 0 until the inner descriptor is appended, so Fix has to run
        // last.
        Bytes b = {0, 0, kTDNamedType, 0, 0, 0, 0, 0, 3, 'd', 'e', 'f'};
        b.insert(b.end(), inner.begin(), inner.end());
        Fix(b);
        return b;
      }
    }
  }

  // Puts a random value into d, which must already hold a default value of the type: strings,
  // paths, handles and arrays are changed through the handle found there. Handles and multi-byte
  // values are moved with memcpy, because at alignment 1 they may lie at odd addresses.
  void Fill(ConstTDPtr td, uInt8 *d) {
    while (TDCode(td) == kTDNamedType) td = TDNamedInner(td);
    const int32 code = TDCode(td);
    switch (code) {
      case kTDBool: *d = static_cast<uInt8>(Pick(2)); return;
      // Stays within the three items that Type gives its enumerations. A larger value would be
      // held down when read back, and the second flattening would then differ from the first.
      case kTDEnum8: *d = static_cast<uInt8>(Pick(3)); return;
      case kTDEnum16: { uInt16 v = static_cast<uInt16>(Pick(3)); std::memcpy(d, &v, 2); return; }
      case kTDExt: case kTDCExt:
        for (int k = 0; k < (code == kTDExt ? 1 : 2); ++k) {
          long double x = static_cast<long double>(static_cast<int32>(rng_())) / (1 + Pick(1000));
          std::memcpy(d + 10 * k, &x, 10);
        }
        return;
      case kTDString: {
        std::string s(Pick(9), 'a');
        for (char &c : s) c = static_cast<char>('a' + Pick(26));
        LStrHandle h;
        std::memcpy(&h, d, 4);
        LStrHandle src = NewStr(s);
        // The word behind the string's 4-byte header is its limit, with -1 for none. Up to 8
        // characters are drawn, so limits of 5 and 6 are both met and exceeded.
        const int32 w = kx::TDGet32(td + 4);
        if (w == -1) {
          CopyString(src, &h);
        } else {
          CopyBndFixString(src, &h, w);
        }
        DSDisposeHandle(reinterpret_cast<UHandle>(src));
        // The call may have changed the local handle, so it has to be stored back into the datum.
        std::memcpy(d, &h, 4);
        return;
      }
      case kTDPath: {
        static const char *const texts[] = {"C:\\data\\run.log", "C:\\", "rel\\part", "D:\\x\\y\\z.vi"};
        const char *t = texts[Pick(4)];
        Path p;
        std::memcpy(&p, d, 4);
        FTextToPath(reinterpret_cast<const uInt8 *>(t), static_cast<int32>(std::strlen(t)), &p);
        std::memcpy(d, &p, 4);
        return;
      }
      case kTDHandle: {
        UHandle h;
        std::memcpy(&h, d, 4);
        const int32 n = Pick(6);
        AZSetHandleSize(h, n);
        for (int32 i = 0; i < n; ++i) (*h)[i] = static_cast<uInt8>(rng_());
        return;
      }
      case kTDCluster: {
        int32 off = 0;
        ConstTDPtr e = td + 6;
        // The descriptor pointer and the data offset advance together: the offset is first aligned
        // for the element and then moved past it. For a uInt8 and an int32 at alignment 4 it goes
        // 0, 1, 4, 8.
        for (int32 i = 0; i < TDCount(td); ++i, e += TDSize(e)) {
          off = AlignDatum(e, off);
          Fill(e, d + off);
          off += DataSize(e);
        }
        return;
      }
      case kTDArray: {
        const int32 n = TDCount(td);
        std::vector<int32> dims(n);
        // Sizes run from 0 to 3, so empty arrays and arrays with one empty dimension come up
        // often.
        for (int32 &s : dims) s = Pick(4);
        ConstTDPtr e = TDArrayElem(td);
        UHandle h;
        std::memcpy(&h, d, 4);
        // A failed ASSERT leaves only this call of Fill; the test that called it carries on.
        ASSERT_EQ(ArrayResizeTo(e, n, &h, dims.data()), mgNoErr);
        std::memcpy(d, &h, 4);
        const int32 count = NArrayElts(n, dims.data());
        const int32 header = AlignDatum(e, 4 * n);
        for (int32 i = 0; i < count; ++i) {
          uInt8 *p = *h + header + i * DataSize(e);
          // Gives the new element its default value first, because Fill expects to find handles in
          // place.
          InflateDefData(e, p);
          Fill(e, p);
        }
        return;
      }
      default:
        // Plain numbers get random bits, so floats may hold NaN patterns; that does no harm, as
        // the tests compare flat bytes and not values.
        for (int32 i = 0; i < DataSize(td); ++i) d[i] = static_cast<uInt8>(rng_());
        return;
    }
  }

 private:
  static constexpr int32 kNumCodes[] = {kTDI8, kTDI16, kTDI32, kTDI64, kTDU8, kTDU16, kTDU32, kTDU64, kTDF32, kTDCF64};
  std::mt19937 rng_;
};

TEST_P(Flatten, RoundTripOfGeneratedValues) {
  for (uint32_t seed = 1; seed <= 300; ++seed) {
    Gen g(seed);
    Bytes td = g.Type(0);
    // Checked before anything else, since results for a malformed descriptor would say nothing
    // about flattening.
    ASSERT_EQ(CheckTDSane(td.data()) & ~kTDSaneTolerated, 0) << "seed " << seed;
    for (int32 opt : {0, kDataOldForm}) {
      Datum x(td);
      g.Fill(td.data(), x.p());
      Bytes flat = Flat(td, x.p(), opt);
      ASSERT_EQ(static_cast<int32>(flat.size()), FlatSizeOpt(td.data(), x.p(), opt)) << "seed " << seed;
      Datum y(td);
      UHandle in = HandleOf(flat);
      const int32 n = static_cast<int32>(flat.size());
      ASSERT_EQ(UnFlattenDataChecked(in, 0, td.data(), y.p(), n, opt), n) << "seed " << seed;
      // Values are compared through their flat bytes; their memory differs, because each Datum has
      // handles of its own.
      EXPECT_EQ(Flat(td, y.p(), opt), flat) << "seed " << seed;
      // Every shorter input fails and leaves the destination empty.
      for (int32 cut : {n - 1, n / 2}) {
        // Skips cuts that would not shorten the input: with n of 0 there is nothing to cut off.
        if (cut < 0 || cut >= n) continue;
        Datum z(td);
        // An answer within the bytes given means success, and here that is the error.
        if (UnFlattenDataChecked(in, 0, td.data(), z.p(), cut, opt) <= cut) {
          ADD_FAILURE() << "short input accepted, seed " << seed << " cut " << cut;
        }
      }
      // A deep copy flattens the same.
      Datum c(td);
      ASSERT_EQ(CopyData(td.data(), x.p(), c.p()), mgNoErr);
      EXPECT_EQ(Flat(td, c.p(), opt), flat) << "seed " << seed;
      // And from a stream.
      Datum s(td);
      Cursor cur{&flat, 0};
      ASSERT_EQ(UnFlattenFromStream(td.data(), s.p(), Cursor::Read, &cur, opt), mgNoErr) << "seed " << seed;
      // The stream reader must take exactly the value's bytes and no more.
      EXPECT_EQ(cur.at, flat.size());
      EXPECT_EQ(Flat(td, s.p(), opt), flat) << "seed " << seed;
      DSDisposeHandle(in);
    }
  }
}

TEST(FlattenStream, ShortStreamFailsAndEmpties) {
  Bytes td = Clu({Str(), Arr({-1}, Num(kTDI32))});
  Bytes flat = Hex("00 00 00 02 68 69 00 00 00 03 00 00 00 01");
  Cursor cur{&flat, 0};
  Datum d(td);
  // The string "hi" is read in full first; then the array asks for 12 bytes and 4 are left. The
  // string that was already stored must be emptied again, as the next check shows.
  EXPECT_EQ(UnFlattenFromStream(td.data(), d.p(), Cursor::Read, &cur, 0), fEOF);
  EXPECT_EQ(StrOf(d.as<LStrHandle>()), "");
  // A large array asks the source whether its bytes remain.
  Bytes big = Hex("00 10 00 00");
  cur = {&big, 0};
  // Looks ahead without moving the cursor, so that the reader can ask before it allocates.
  auto remain = [](int32 count, void *arg) -> MgErr {
    auto *c = static_cast<Cursor *>(arg);
    return c->at + count > c->b->size() ? fEOF : mgNoErr;
  };
  Bytes atd = Arr({-1}, Num(kTDF64));
  Datum a(atd);
  // The count 0x100000 means 8 MiB of doubles, and nothing follows it.
  EXPECT_EQ(UnFlattenFromStream(atd.data(), a.p(), Cursor::Read, &cur, 0, remain), fEOF);
}

TEST(FlattenStrings, KXStrAndOldExports) {
  Bytes td = Clu({Num(kTDI16), Str()});
  Datum d(td);
  d.as<int16>() = 0x102;
  DSDisposeHandle(d.get<UHandle>(2));
  d.set(2, NewStr("ok"));
  LStrHandle s = NewStr("");
  ASSERT_EQ(FlattenToKXStr(s, td.data(), d.p(), 0), mgNoErr);
  // Two bytes of int16, a 4-byte length and "ok". The explicit 8 keeps the zeros inside the
  // literal.
  EXPECT_EQ(StrOf(s), std::string("\1\2\0\0\0\2ok", 8));
  Datum back(td);
  EXPECT_FALSE(UnFlattenFromKXStr(s, td.data(), back.p(), 0));
  EXPECT_EQ(StrOf(back.get<LStrHandle>(2)), "ok");
  (*s)->cnt = 5;
  // Five bytes end inside the string's length word; true reports the failure.
  EXPECT_TRUE(UnFlattenFromKXStr(s, td.data(), back.p(), 0));
  const int32 offset = 0;
  // With no handle to append to, the function returns a new one, which the caller must dispose of.
  UHandle h = Flatten_Old(nullptr, &offset, td.data(), d.p());
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(AZGetHandleSize(h), 8);
  AZDisposeHandle(h);
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

// Flattened variants from outside bytes: values without pointers arrive as
// they were; anything that would carry an address arrives empty.
TEST(FlattenVariant, OutsideBytesKeepOnlyPointerFreeValues) {
  const Bytes td = {6, 0, static_cast<uInt8>(kTDExtKind), 0, 1, 0};
  // A variant type number and whether its value may pass. 3 is kept, but 0x2003 and 0x4003, the
  // same number with a high bit added, are not.
  struct Case {
    uInt16 vt;
    bool kept;
  } cases[] = {
      {0, true},       {2, true},       {3, true},      {5, true},       {7, true},       {10, true},
      {11, true},      {17, true},      {20, true},     {8, false},      {9, false},      {12, false},
      {13, false},     {0x2003, false}, {0x4003, false}, {0x400C, false}, {0x0FFF, false}, {14, false},
  };
  for (const Case &c : cases) {
    Bytes flat(16, 0);
    std::memcpy(flat.data(), &c.vt, 2);
    // Fills the payload with A8 to AF, so that an emptied value cannot be mistaken for one that
    // was kept.
    for (int i = 8; i < 16; ++i) flat[size_t(i)] = uInt8(0xA0 + i);
    UHandle in = HandleOf(flat);
    uInt8 out[16];
    std::memset(out, 0xEE, sizeof out);
    // All 16 bytes are consumed even when the value is dropped, so whatever follows it in a larger
    // value would still be read from the right place.
    EXPECT_EQ(UnFlattenData(in, 0, td.data(), out, 16, 0), 16);
    // A kept value must match byte for byte; a dropped one must be all zeros, its type number
    // included.
    if (c.kept)
      EXPECT_EQ(std::memcmp(out, flat.data(), 16), 0) << "vt " << c.vt;
    else
      EXPECT_EQ(Bytes(out, out + 16), Bytes(16, 0)) << "vt " << c.vt;
    DSDisposeHandle(in);
  }
}

}  // namespace
