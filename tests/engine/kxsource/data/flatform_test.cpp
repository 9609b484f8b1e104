/*
 * Checks how flattened data is recognised as being in an older or a current form, and how it is
 * converted between the two. Descriptors and data are written as hex text in big-endian order,
 * wrapped in handles, passed to TDFlatFormKind or ConvertFlatDataForm, and compared as bytes.
 * Tables hold the plain cases; separate tests cover outputs the caller already owns, bad arguments
 * and failing allocations. The expected answers are 0 for a result, 1 for a refusal and 2 for a
 * memory failure. Leaks are found by comparing a census taken before the work with one taken after
 * the test's own handles are gone.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "databuild.h"
#include "failurelog.h"
#include "kxdata.h"
#include "mgerrors.h"
#include "memzone.h"
#include "mgmemory.h"
#include "pool.h"

using namespace datatest;

namespace {

// gtest calls SetUp once before the first test runs, so the helpers below can make handles without
// setting anything up themselves.
class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
// The registration runs during static initialization; kEnv exists only to make that call happen.
// gtest takes ownership of the environment, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// A type string: int32 count of 16-bit words (native), then the descriptor
// in standard byte order, padded to a whole word.
UHandle TypeString(const Bytes &td) {
  // An odd length rounds up: the 3 bytes "00 04 00" give 2 words and a handle of 4 + 4 bytes. The
  // copy below writes just the 3 bytes, so the pad byte keeps what DSNewHClr left there.
  const int32 words = static_cast<int32>((td.size() + 1) / 2);
  UHandle h = DSNewHClr(4 + 2 * words);
  std::memcpy(*h, &words, 4);
  std::memcpy(*h + 4, td.data(), td.size());
  return h;
}
// Goes by the stored word count, not by the handle's size, so an odd descriptor comes back with
// its pad byte. The handle must not be null and its count must fit, because neither is checked
// here.
Bytes DescriptorOf(UHandle typeStr) {
  int32 words;
  std::memcpy(&words, *typeStr, 4);
  Bytes b(*typeStr + 4, *typeStr + 4 + 2 * words);
  return b;
}
// The string is built from an iterator range, so zero bytes inside the data are kept; building it
// from a char pointer would stop at the first one.
LStrHandle DataString(const Bytes &bytes) {
  return NewStr(std::string(bytes.begin(), bytes.end()));
}
// Takes exactly cnt bytes after the length word. The handle must not be null.
Bytes BytesOf(LStrHandle s) { return Bytes((*s)->str, (*s)->str + (*s)->cnt); }

using Census = MemCensus;

// Runs one conversion on fresh handles; the outputs as bytes.
struct Result {
  // Starts at an answer no test expects, so a result that was not filled in cannot pass for a real
  // one.
  int32 answer = -1;
  Bytes type, data;
  // These tell an output that was made but is empty from one that was not made at all; the byte
  // vectors look the same in both cases.
  bool typeMade = false, dataMade = false;
};
// Both output slots start null, so a handle found in them afterwards was made by the conversion.
// All handles, inputs and outputs alike, are disposed of before returning, which lets callers
// compare a census from before the call with one from after it. With no data the input string is
// null, but a data slot is still offered.
Result Convert(const Bytes &td, const Bytes *data, int32 direction) {
  UHandle ts = TypeString(td);
  LStrHandle ds = data ? DataString(*data) : nullptr;
  UHandle outType = nullptr;
  LStrHandle outData = nullptr;
  Result r;
  r.answer = ConvertFlatDataForm(ts, &outType, ds, &outData, direction);
  if (outType) {
    r.typeMade = true;
    r.type = DescriptorOf(outType);
    DSDisposeHandle(outType);
  }
  if (outData) {
    r.dataMade = true;
    r.data = BytesOf(outData);
    DSDisposeHandle(reinterpret_cast<UHandle>(outData));
  }
  DSDisposeHandle(ts);
  if (ds) DSDisposeHandle(reinterpret_cast<UHandle>(ds));
  return r;
}

// One call of TDFlatFormKind and its expected answer. The named strings show the hardest choice:
// the name may start at byte 4 (older) or after a bound word at byte 8 (current). In "fitting
// both", 12 bytes long, the length 6 at byte 4 ends at byte 11 and the length 3 at byte 8 ends at
// byte 12, so neither can be ruled out. In "fitting neither", the lengths FF and 9 both run past
// byte 12. The "length byte at 5" and "at 9" rows hold names whose byte pairs are swapped.
struct KindRow {
  const char *what;
  const char *td;   // standard byte order
  int32 available;  // -1: all the bytes
  int32 kind;
};

// One row per evidence rule.
const KindRow kKinds[] = {
    {"int32", "00 04 00 03", -1, kFlatFormNoEvidence},
    {"16-bit boolean", "00 04 00 20", -1, kFlatFormOlder},
    {"8-bit boolean", "00 04 00 21", -1, kFlatFormCurrent},
    {"named wrapper", "00 0E 00 F1 00 00 00 01 01 61 00 04 00 03", -1, kFlatFormCurrent},
    {"automation refnum", "00 08 00 70 00 07 01 41", -1, kFlatFormCurrent},
    {"VI-server refnum", "00 0A 00 70 00 08 00 01 00 00", -1, kFlatFormCurrent},
    {"menu refnum", "00 06 00 70 00 09", -1, kFlatFormCurrent},
    {"driver-session refnum", "00 0A 00 70 00 0A 03 49 56 49", -1, kFlatFormCurrent},
    {"byte-stream refnum", "00 06 00 70 00 02", -1, kFlatFormNoEvidence},
    {"VISA refnum", "00 0C 00 70 00 06 05 49 6E 73 74 72", -1, kFlatFormNoEvidence},
    {"datalog refnum of 16-bit boolean", "00 0A 00 70 00 01 00 04 00 20", -1, kFlatFormOlder},
    {"string without bound word", "00 04 00 30", -1, kFlatFormOlder},
    {"path without bound word", "00 04 00 32", -1, kFlatFormOlder},
    {"string with bound word", "00 08 00 30 FF FF FF FF", -1, kFlatFormCurrent},
    {"0x33 with bound word", "00 08 00 33 00 00 00 10", -1, kFlatFormCurrent},
    {"0x37 with bound word", "00 08 00 37 FF FF FF FF", -1, kFlatFormCurrent},
    {"string of size 6", "00 06 00 30 00 00", -1, kFlatFormMalformed},
    {"sub-string (no evidence)", "00 08 00 3F FF FF FF FF", -1, kFlatFormNoEvidence},
    {"named string below 10 bytes", "00 06 40 30 01 61", -1, kFlatFormOlder},
    {"named older string, name at 4", "00 0C 40 30 06 61 62 63 64 65 66 00", -1, kFlatFormOlder},
    {"named older string, length byte at 5", "00 0C 40 30 61 06 63 62 65 64 00 66", -1, kFlatFormOlder},
    {"named current string, name at 8", "00 0C 40 30 FF FF FF FF 03 61 62 63", -1, kFlatFormCurrent},
    {"named current string, length byte at 9", "00 0C 40 30 FF FF FF FF 61 03 63 62", -1, kFlatFormCurrent},
    {"named string fitting both", "00 0C 40 30 06 61 62 63 03 65 66 00", -1, kFlatFormUndetermined},
    {"named string fitting neither", "00 0C 40 30 FF FF FF FF 09 61 62 63", -1, kFlatFormMalformed},
    {"empty cluster", "00 06 00 50 00 00", -1, kFlatFormNoEvidence},
    {"cluster {i32, bool16}", "00 0E 00 50 00 02 00 04 00 03 00 04 00 20", -1, kFlatFormOlder},
    {"cluster: first decided wins", "00 12 00 50 00 02 00 08 00 30 FF FF FF FF 00 04 00 20", -1, kFlatFormCurrent},
    {"cluster: undetermined element", "00 16 00 50 00 02 00 04 00 20 00 0C 40 30 06 61 62 63 03 65 66 00", -1,
     kFlatFormUndetermined},
    {"cluster: malformed after decided", "00 10 00 50 00 02 00 04 00 20 00 06 00 30 00 00", -1,
     kFlatFormMalformed},
    {"union {bool8}", "00 0A 00 52 00 01 00 04 00 21", -1, kFlatFormCurrent},
    {"array of bool16", "00 0E 00 40 00 01 FF FF FF FF 00 04 00 20", -1, kFlatFormOlder},
    {"array of int8", "00 0E 00 40 00 01 FF FF FF FF 00 04 00 01", -1, kFlatFormNoEvidence},
    {"wrapper 0x61 of an older string", "00 08 00 61 00 04 00 30", -1, kFlatFormOlder},
    {"wrapper 0x62 of bool8", "00 08 00 62 00 04 00 21", -1, kFlatFormCurrent},
    {"0x83 gives no evidence", "00 08 00 83 00 04 00 20", -1, kFlatFormNoEvidence},
    {"function type of bool8", "00 0E 00 F0 00 01 00 00 00 00 00 04 00 21", -1, kFlatFormCurrent},
    {"larger than the bytes left", "00 08 00 21 00 00 00 00", 6, kFlatFormMalformed},
    {"fewer than 4 bytes", "00 04 00", -1, kFlatFormMalformed},
    {"size 0", "00 00 00 03", -1, kFlatFormMalformed},
    {"cluster counting past its end", "00 0A 00 50 00 02 00 04 00 03", -1, kFlatFormMalformed},
    {"element larger than its cluster", "00 0A 00 50 00 01 00 08 00 03 00 00 00 00", -1, kFlatFormMalformed},
    {"array with more dimensions than bytes", "00 08 00 40 00 05 FF FF", -1, kFlatFormMalformed},
    {"refnum without its kind", "00 04 00 70", -1, kFlatFormMalformed},
};

// Runs each row on its own bytes and names the row in the failure message.
TEST(FlatForm, KindByEvidence) {
  for (const KindRow &row : kKinds) {
    Bytes td = Hex(row.td);
    // One row offers fewer bytes than it lists: its descriptor claims size 8 but 6 are available,
    // so it must be malformed even though the text holds all 8.
    const int32 avail = row.available < 0 ? static_cast<int32>(td.size()) : row.available;
    // Only the bytes available are readable: a copy of exactly that many.
    Bytes exact(td.begin(), td.begin() + avail);
    // The vector has no spare bytes of its own beyond avail, so a read past the end leaves its
    // contents and can be caught by a memory checker.
    EXPECT_EQ(TDFlatFormKind(exact.data(), avail), row.kind) << row.what;
  }
  // A null pointer must be answered, not read, even when the length given with it is positive.
  EXPECT_EQ(TDFlatFormKind(nullptr, 8), kFlatFormMalformed);
}

TEST(FlatForm, DeepNestingIsMalformedNotACrash) {
  // 400 wrappers 0x61 around an int8: beyond the nesting the engine accepts.
  const int32 depth = 400;
  // Each wrapper adds 4 bytes and the int8 takes the last 4, so 400 levels make 1604 bytes. The
  // vector starts zeroed, which leaves byte 2 of each level at 0.
  Bytes td(4 * depth + 4);
  for (int32 i = 0; i <= depth; ++i) {
    // Each level's size covers itself and all that it wraps: 1604 (06 44) at the outermost, 8 at
    // the last wrapper and 4 at the int8. The loop runs to depth inclusive so that the int8 is
    // written too. With correct sizes throughout, the depth is the one thing left to object to.
    const int32 size = 4 * (depth - i) + 4;
    td[4 * i] = static_cast<uInt8>(size >> 8);
    td[4 * i + 1] = static_cast<uInt8>(size);
    td[4 * i + 3] = i == depth ? kTDI8 : kTDWrapper;
  }
  EXPECT_EQ(TDFlatFormKind(td.data(), static_cast<int32>(td.size())), kFlatFormMalformed);
}

struct FormRow {
  const char *what;
  const char *currentType, *currentData;
  const char *olderType, *olderData;
};

// The same value in both forms: each converts into the other.
const FormRow kForms[] = {
    {"boolean", "00 04 00 21", "01", "00 04 00 20", "80 00"},
    {"boolean array", "00 0E 00 40 00 01 FF FF FF FF 00 04 00 21", "00 00 00 03 01 00 01",
     "00 0E 00 40 00 01 FF FF FF FF 00 04 00 20", "00 00 00 03 A0 00"},
    {"2-D boolean array, each row a new word", "00 12 00 40 00 02 FF FF FF FF FF FF FF FF 00 04 00 21",
     "00 00 00 02 00 00 00 03 01 00 01 00 01 01", "00 12 00 40 00 02 FF FF FF FF FF FF FF FF 00 04 00 20",
     "00 00 00 02 00 00 00 03 A0 00 60 00"},
    {"cluster {bool, bool array, string}",
     "00 20 00 50 00 03 00 04 00 21 00 0E 00 40 00 01 FF FF FF FF 00 04 00 21 00 08 00 30 FF FF FF FF",
     "01 00 00 00 03 01 00 01 00 00 00 03 61 62 63",
     "00 1C 00 50 00 03 00 04 00 20 00 0E 00 40 00 01 FF FF FF FF 00 04 00 20 00 04 00 30",
     "80 00 00 00 00 03 A0 00 00 00 00 03 61 62 63"},
    {"cluster {named string, bool}", "00 18 00 50 00 02 00 0E 40 30 FF FF FF FF 04 6E 61 6D 65 00 00 04 00 21",
     "00 00 00 02 68 69 01", "00 14 00 50 00 02 00 0A 40 30 04 6E 61 6D 65 00 00 04 00 20",
     "00 00 00 02 68 69 80 00"},
    {"array of strings", "00 12 00 40 00 01 FF FF FF FF 00 08 00 30 FF FF FF FF",
     "00 00 00 02 00 00 00 01 61 00 00 00 00", "00 0E 00 40 00 01 FF FF FF FF 00 04 00 30",
     "00 00 00 02 00 00 00 01 61 00 00 00 00"},
    {"union whose alternatives begin with the selector",
     "00 26 00 52 00 02 00 0E 00 50 00 02 00 04 00 02 00 04 00 21 00 12 00 50 00 02 00 04 00 02 00 08 00 30 FF FF FF FF",
     "00 00 01",
     "00 22 00 52 00 02 00 0E 00 50 00 02 00 04 00 02 00 04 00 20 00 0E 00 50 00 02 00 04 00 02 00 04 00 30",
     "00 00 80 00"},
    {"datalog refnum of a boolean", "00 0A 00 70 00 01 00 04 00 21", "00 00 00 05",
     "00 0A 00 70 00 01 00 04 00 20", "00 00 00 05"},
    {"path", "00 08 00 32 FF FF FF FF", "50 54 48 30 00 00 00 06 00 00 00 01 01 63",
     "00 04 00 32", "50 54 48 30 00 00 00 06 00 00 00 01 01 63"},
};

// Each direction starts from the table's bytes, not from the other direction's result, so an error
// in one cannot hide an error in the other.
TEST(FlatForm, ConvertsBothWays) {
  for (const FormRow &row : kForms) {
    const Bytes ct = Hex(row.currentType), cd = Hex(row.currentData);
    const Bytes ot = Hex(row.olderType), od = Hex(row.olderData);
    // Convert gives back every handle it sees, so any difference at the end of the row is memory
    // the conversion itself kept.
    const Census before = Census::Take();
    Result toOlder = Convert(ct, &cd, kFlatToOlder);
    EXPECT_EQ(toOlder.answer, 0) << row.what;
    EXPECT_EQ(toOlder.type, ot) << row.what;
    EXPECT_EQ(toOlder.data, od) << row.what;
    Result toCurrent = Convert(ot, &od, kFlatToCurrent);
    EXPECT_EQ(toCurrent.answer, 0) << row.what;
    EXPECT_EQ(toCurrent.type, ct) << row.what;
    EXPECT_EQ(toCurrent.data, cd) << row.what;
    EXPECT_TRUE(Census::Take() == before) << row.what;
  }
  // Refusals and results are reported through the answer alone; nothing may be left in the failure
  // log.
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

// The round trip is not exact for a bounded string, so such a type could not be a row of kForms.
// The bound 16 disappears with its word when going to the older form, and coming back the word is
// filled with FF FF FF FF. The data bytes stay the same in both directions.
TEST(FlatForm, BoundsAreDroppedInTheOlderForm) {
  const Bytes bounded = Hex("00 08 00 30 00 00 00 10"), data = Hex("00 00 00 02 68 69");
  Result older = Convert(bounded, &data, kFlatToOlder);
  EXPECT_EQ(older.answer, 0);
  EXPECT_EQ(older.type, Hex("00 04 00 30"));
  EXPECT_EQ(older.data, data);
  Result back = Convert(older.type, &older.data, kFlatToCurrent);
  EXPECT_EQ(back.answer, 0);
  EXPECT_EQ(back.type, Hex("00 08 00 30 FF FF FF FF"));
  EXPECT_EQ(back.data, data);
}

// Every row must answer 1 and leave both output slots null, with and without data. In the last row
// the first element already shows the older form, but the second has a code the conversion does
// not accept, so evidence alone is not enough.
TEST(FlatForm, NothingToDoOrNothingPossibleAnswersOne) {
  struct Row {
    const char *what, *td;
    int32 direction;
  } rows[] = {
      {"current to current", "00 04 00 21", kFlatToCurrent},
      {"older to older", "00 04 00 20", kFlatToOlder},
      {"malformed to current", "00 06 00 30 00 00", kFlatToCurrent},
      {"malformed to older", "00 0C 40 30 FF FF FF FF 09 61 62 63", kFlatToOlder},
      {"unknown direction", "00 04 00 20", 2},
      {"bad code under the evidence", "00 0E 00 50 00 02 00 04 00 20 00 04 00 13", kFlatToCurrent},
  };
  // This is a well-formed older boolean, so for the rows holding a single boolean the refusal
  // comes from the type or the direction, not from the data.
  const Bytes data = Hex("80 00");
  for (const Row &row : rows) {
    const Census before = Census::Take();
    // The cast gives both list entries one type, which the braced list needs in order to be
    // deduced.
    for (const Bytes *d : {static_cast<const Bytes *>(nullptr), &data}) {
      Result r = Convert(Hex(row.td), d, row.direction);
      EXPECT_EQ(r.answer, 1) << row.what;
      EXPECT_FALSE(r.typeMade) << row.what;
      EXPECT_FALSE(r.dataMade) << row.what;
    }
    EXPECT_TRUE(Census::Take() == before) << row.what;
  }
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

// A cluster of one int32 looks the same in both forms. It needs 4 bytes of data but is given 5,
// and the extra 99 must survive, so the copy goes by the string's length and not by what the type
// would read.
TEST(FlatForm, WithoutEvidenceTypeAndDataAreCopied) {
  const Bytes td = Hex("00 0A 00 50 00 01 00 04 00 03"), data = Hex("00 00 00 07 99");
  for (int32 direction : {kFlatToCurrent, kFlatToOlder}) {
    Result r = Convert(td, &data, direction);
    EXPECT_EQ(r.answer, 0);
    EXPECT_EQ(r.type, td);
    EXPECT_EQ(r.data, data);  // unchanged, trailing byte included
  }
}

TEST(FlatForm, TypeAloneWithoutDataString) {
  UHandle ts = TypeString(Hex("00 0E 00 40 00 01 FF FF FF FF 00 04 00 20"));
  UHandle out = nullptr;
  EXPECT_EQ(ConvertFlatDataForm(ts, &out, nullptr, nullptr, kFlatToCurrent), 0);
  ASSERT_NE(out, nullptr);
  // Only the element code changes, from 20 to 21; both boolean descriptors take 4 bytes, so the
  // array keeps its size 0E.
  EXPECT_EQ(DescriptorOf(out), Hex("00 0E 00 40 00 01 FF FF FF FF 00 04 00 21"));
  // The output handle may be the input's own: converted in place.
  EXPECT_EQ(ConvertFlatDataForm(out, &out, nullptr, nullptr, kFlatToOlder), 0);
  EXPECT_EQ(DescriptorOf(out), Hex("00 0E 00 40 00 01 FF FF FF FF 00 04 00 20"));
  DSDisposeHandle(out);
  DSDisposeHandle(ts);
}

TEST(FlatForm, ExistingOutputsAreFilledOrLeftAlone) {
  const Bytes ot = Hex("00 1C 00 50 00 03 00 04 00 20 00 0E 00 40 00 01 FF FF FF FF 00 04 00 20 00 04 00 30");
  UHandle ts = TypeString(ot);
  // The old contents differ from anything this conversion could produce, so an output that was
  // left alone can be told from one that was filled.
  UHandle outType = TypeString(Hex("00 04 00 03"));
  LStrHandle outData = DataString(Hex("AA BB"));
  // Data shorter than the type asks for: nothing is given, nothing leaks.
  const Census before = Census::Take();
  // The cut falls inside the packed booleans: the first boolean and the count 3 are there, but
  // only one byte of the word A0 00, and the string is missing altogether.
  LStrHandle shortData = DataString(Hex("80 00 00 00 00 03 A0"));
  EXPECT_EQ(ConvertFlatDataForm(ts, &outType, shortData, &outData, kFlatToCurrent), 1);
  EXPECT_EQ(DescriptorOf(outType), Hex("00 04 00 03"));
  EXPECT_EQ(BytesOf(outData), Hex("AA BB"));
  DSDisposeHandle(reinterpret_cast<UHandle>(shortData));
  // The census was taken before shortData was made, so it can match only after shortData is
  // disposed of.
  EXPECT_TRUE(Census::Take() == before);
  // A data string whose length word runs past its handle is refused.
  LStrHandle lying = DataString(Hex("80 00"));
  (*lying)->cnt = 1000;
  // The string claims 1000 bytes while its handle was made for 2; the length must be checked
  // against the handle before any data is read.
  EXPECT_EQ(ConvertFlatDataForm(ts, &outType, lying, &outData, kFlatToCurrent), 1);
  DSDisposeHandle(reinterpret_cast<UHandle>(lying));
  // Sound data: the caller's handles receive the result.
  LStrHandle good = DataString(Hex("80 00 00 00 00 03 A0 00 00 00 00 03 61 62 63"));
  // The same two handles are reused: the descriptor grows from 4 to 32 bytes and the data from 2
  // to 15. They still belong to the caller, who disposes of them below.
  EXPECT_EQ(ConvertFlatDataForm(ts, &outType, good, &outData, kFlatToCurrent), 0);
  EXPECT_EQ(DescriptorOf(outType),
            Hex("00 20 00 50 00 03 00 04 00 21 00 0E 00 40 00 01 FF FF FF FF 00 04 00 21 00 08 00 30 FF FF FF FF"));
  EXPECT_EQ(BytesOf(outData), Hex("01 00 00 00 03 01 00 01 00 00 00 03 61 62 63"));
  DSDisposeHandle(reinterpret_cast<UHandle>(good));
  DSDisposeHandle(outType);
  DSDisposeHandle(reinterpret_cast<UHandle>(outData));
  DSDisposeHandle(ts);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

// One pair of output slots is shared by all the refused calls, so the null checks at the end cover
// every one of them.
TEST(FlatForm, BadTypeStringsAndArguments) {
  const Census before = Census::Take();
  // The leak checks see every handle.
  UHandle probe = DSNewHandle(4);
  // Shows that the census notices a single extra handle; without this, the equality checks in
  // these tests would prove nothing.
  EXPECT_EQ(Census::Take().handles, before.handles + 1);
  DSDisposeHandle(probe);
  UHandle out = nullptr;
  LStrHandle outData = nullptr;
  EXPECT_EQ(ConvertFlatDataForm(nullptr, &out, nullptr, nullptr, kFlatToCurrent), 1);
  // A word count beyond the handle.
  UHandle ts = TypeString(Hex("00 04 00 20"));
  // 100 words would be 200 bytes, but the handle holds 4 bytes of count and 4 of descriptor.
  int32 words = 100;
  std::memcpy(*ts, &words, 4);
  EXPECT_EQ(ConvertFlatDataForm(ts, &out, nullptr, nullptr, kFlatToCurrent), 1);
  // A descriptor longer than the word count says.
  words = 1;
  // One word is 2 bytes, while the descriptor's own size field says 4.
  std::memcpy(*ts, &words, 4);
  EXPECT_EQ(ConvertFlatDataForm(ts, &out, nullptr, nullptr, kFlatToCurrent), 1);
  DSDisposeHandle(ts);
  // A data string but nowhere to put the result; no place for the type.
  ts = TypeString(Hex("00 04 00 20"));
  LStrHandle data = DataString(Hex("80 00"));
  EXPECT_EQ(ConvertFlatDataForm(ts, &out, data, nullptr, kFlatToCurrent), 1);
  EXPECT_EQ(ConvertFlatDataForm(ts, nullptr, data, &outData, kFlatToCurrent), 1);
  // Types whose data cannot be read: an array view, a function type, a
  // union whose alternative does not begin with the selector.
  for (const char *td : {"00 0E 00 4F 00 01 FF FF FF FF 00 04 00 20", "00 0A 00 52 00 01 00 04 00 30",
                         "00 0E 00 F0 00 01 00 00 00 00 00 04 00 20"}) {
    UHandle t = TypeString(Hex(td));
    EXPECT_EQ(ConvertFlatDataForm(t, &out, data, &outData, kFlatToCurrent), 1) << td;
    DSDisposeHandle(t);
  }
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(outData, nullptr);
  DSDisposeHandle(ts);
  DSDisposeHandle(reinterpret_cast<UHandle>(data));
  EXPECT_TRUE(Census::Take() == before);
  EXPECT_TRUE(kx::RaisedFailures().empty());
}

// A failed conversion must leave everything as it was, at whichever allocation it fails. The value
// is the cluster used above, so several allocations are needed for both type and data.
TEST(FlatForm, MemoryFailureAnswersTwoAndKeepsNothing) {
  const Bytes ot = Hex("00 1C 00 50 00 03 00 04 00 20 00 0E 00 40 00 01 FF FF FF FF 00 04 00 20 00 04 00 30");
  const Bytes od = Hex("80 00 00 00 00 03 A0 00 00 00 00 03 61 62 63");
  const Bytes ct =
      Hex("00 20 00 50 00 03 00 04 00 21 00 0E 00 40 00 01 FF FF FF FF 00 04 00 21 00 08 00 30 FF FF FF FF");
  const Bytes cd = Hex("01 00 00 00 03 01 00 01 00 00 00 03 61 62 63");
  UHandle ts = TypeString(ot);
  LStrHandle ds = DataString(od);
  // Every allocation point in turn fails, with empty output slots and with
  // the caller's own (small) handles in them; with room enough it succeeds.
  for (bool existing : {false, true}) {
    bool succeeded = false;
    // Each turn lets the conversion get a little further, and the first success ends the loop. The
    // limit of 60 keeps a conversion that never succeeds from looping forever; that case is
    // reported after the loop.
    for (int32 room = 0; room < 60 && !succeeded; ++room) {
      // Outputs are made before the census is taken and before failures are switched on, so they
      // are not counted as the conversion's and cannot fail themselves.
      UHandle outType = existing ? TypeString(Hex("00 04 00 03")) : nullptr;
      LStrHandle outData = existing ? DataString(Hex("AA")) : nullptr;
      const Census before = Census::Take();
      kxplat::PoolFailAfter(kxplat::PoolDefault(), room);
      const int32 answer = ConvertFlatDataForm(ts, &outType, ds, &outData, kFlatToCurrent);
      // Failures are switched off before anything else happens, because the next turn makes
      // handles of its own.
      kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
      ClearMemFull();
      // Success with empty slots adds two handles, one for the type and one for the data. With
      // existing handles the census must match even on success, since those are refilled and not
      // replaced by additional ones.
      if (answer == 0 && !existing)
        EXPECT_EQ(Census::Take().handles, before.handles + 2) << room;
      else
        EXPECT_TRUE(Census::Take() == before) << room;
      if (answer == 0) {
        succeeded = true;
        EXPECT_EQ(DescriptorOf(outType), ct);
        EXPECT_EQ(BytesOf(outData), cd);
      } else {
        // A memory failure has its own answer, so a caller can tell it from the refusals, which
        // answer 1.
        EXPECT_EQ(answer, 2) << room;
        if (existing) {
          EXPECT_EQ(DescriptorOf(outType), Hex("00 04 00 03")) << room;
          EXPECT_EQ(BytesOf(outData), Hex("AA")) << room;
        } else {
          EXPECT_EQ(outType, nullptr) << room;
          EXPECT_EQ(outData, nullptr) << room;
        }
      }
      if (outType) DSDisposeHandle(outType);
      if (outData) DSDisposeHandle(reinterpret_cast<UHandle>(outData));
    }
    EXPECT_TRUE(succeeded) << existing;
  }
  DSDisposeHandle(ts);
  DSDisposeHandle(reinterpret_cast<UHandle>(ds));
}

}  // namespace
