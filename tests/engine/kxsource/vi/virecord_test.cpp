// The VI record and its stored header, version words, identity, the small
// sub-records of a VI file, the resource counter and file types.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "failurelog.h"
#include "kxarchive.h"
#include "kxvirecord.h"
#include "mainrsc.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgobjheap.h"

namespace fs = std::filesystem;
using kx::RaisedFailure;

namespace {

// Registering at namespace scope puts the environment in place before the test program runs its
// tests. GoogleTest takes ownership of the pointer, so it must not be deleted here.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

// Turns a length-prefixed string into a std::string: byte 0 is the count and the text follows with
// no terminator.
std::string Text(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
// The reverse of Text. The count has to fit in one byte, so s may hold at most 255 characters.
// Where a call takes P(...).data(), the bytes last until the end of that full expression.
std::vector<uInt8> P(const std::string &s) {
  std::vector<uInt8> v(1 + s.size());
  v[0] = static_cast<uInt8>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

// ---- Stored header ----

TEST(InstrHeader, SwapChangesExactlyTheFourteenStoredFields) {
  // Independent of the code: the stored numeric fields and their widths.
  std::vector<int> width(kInstrRecSizeBytes, 0);
  // Ten fields of four bytes and four of two make the fourteen. A width of 0 marks a byte that the
  // swap must leave alone, so touching an unlisted offset such as 408 fails the test.
  for (int at : {0, 40, 44, 52, 56, 96, 400, 404, 412, 424})
    for (int k = 0; k < 4; ++k) width[at + k] = 4;
  for (int at : {84, 86, 88, 90}) width[at] = width[at + 1] = 2;
  InstrRec rec;
  uInt8 *p = reinterpret_cast<uInt8 *>(&rec);
  // Multiplying by the odd number 7 gives 256 different values before the pattern repeats, so
  // bytes that change places within a field are noticed.
  for (int i = 0; i < kInstrRecSizeBytes; ++i) p[i] = static_cast<uInt8>(i * 7 + 3);
  std::vector<uInt8> before(p, p + kInstrRecSizeBytes);
  InstrHdrToStandard(&rec);
  for (int i = 0; i < kInstrRecSizeBytes; ++i) {
    if (!width[i]) {
      EXPECT_EQ(p[i], before[i]) << "byte " << i << " must not change";
      continue;
    }
    // Fields are aligned to their width: byte i of the field at s comes
    // from s + w - 1 - (i - s).
    const int s = i - (i % width[i]);
    // For example, byte 41 belongs to the four-byte field at 40, so s is 40 and it must now hold
    // the old byte 40 + 4 - 1 - 1 = 42.
    EXPECT_EQ(p[i], before[s + width[i] - 1 - (i - s)]) << "byte " << i;
  }
  // The two directions must undo each other over the whole record, unlisted bytes included.
  InstrHdrFromStandard(&rec);
  EXPECT_EQ(std::vector<uInt8>(p, p + kInstrRecSizeBytes), before);
}

TEST(InstrHeader, StoredHeaderOfAnyLengthReadsAsTheRecord) {
  // A header shorter than the 452-byte record is completed with zeros, and one of 460 bytes loses
  // its last eight. An empty header gives a record of zeros.
  struct Case {
    int32 size;
    int32 copied;
  } cases[] = {{440, 440}, {452, 452}, {460, 452}, {0, 0}, {100, 100}};
  for (const Case &c : cases) {
    std::vector<uInt8> stored(static_cast<size_t>(c.size));
    for (size_t i = 0; i < stored.size(); ++i) stored[i] = static_cast<uInt8>(0x11 + i);
    InstrRec rec;
    // The filler is neither zero nor left to chance: a byte that the reader forgot to clear would
    // show up as 0xEE past the copied part.
    std::memset(&rec, 0xEE, sizeof rec);
    ReadStoredInstrHdr(stored.data(), c.size, &rec);
    InstrHdrToStandard(&rec);  // back to the stored bytes
    const uInt8 *p = reinterpret_cast<const uInt8 *>(&rec);
    for (int32 i = 0; i < kInstrRecSizeBytes; ++i)
      ASSERT_EQ(p[i], i < c.copied ? stored[i] : 0) << "size " << c.size << " byte " << i;
  }
}

TEST(InstrHeader, SavedHeaderCarriesEngineVersionAndNoRunTimeMarks) {
  InstrRec rec{};
  // Flags start without the locked bit, so its presence in the output can come from the second
  // argument alone.
  rec.flags = kVIFlagRecordDS;
  rec.docMods = 0x1234;
  // The handle points at no real block. It has to be blanked in the stored header without being
  // followed.
  rec.checkout = reinterpret_cast<UHandle>(0x5000);
  // An older version than the engine's shows that saving replaces the record's own number instead
  // of copying it.
  rec.kxVers = 0x04022001;
  rec.viType = kVITypeNormal;
  uInt8 out[kInstrRecSizeBytes];
  // The 1 stands for a password and sets the locked bit; 5 and 77 come out at offsets 40 and 44.
  MakeStoredInstrHdr(rec, 1, 5, 77, out);
  EXPECT_EQ(kx::LoadBE<uInt32>(out + 0), kVIFlagRecordDS | kVIFlagLocked);
  EXPECT_EQ(kx::LoadBE<uInt32>(out + 96), kEngineVersion);
  EXPECT_EQ(kx::LoadBE<uInt32>(out + 56), 0u);
  EXPECT_EQ(kx::LoadBE<int32>(out + 408), 0);
  EXPECT_EQ(kx::LoadBE<int32>(out + 40), 5);
  EXPECT_EQ(kx::LoadBE<int32>(out + 44), 77);
  EXPECT_EQ(kx::LoadBE<int16>(out + 90), kVITypeNormal);
  // The same record is stored again without a password. Had the first call set the locked bit in
  // the record itself, it would turn up here.
  MakeStoredInstrHdr(rec, 0, 0, 0, out);
  EXPECT_EQ(kx::LoadBE<uInt32>(out + 0), kVIFlagRecordDS) << "no password, no locked bit";
  EXPECT_EQ(rec.flags, kVIFlagRecordDS) << "the record itself keeps its bits";
}

TEST(InstrHeader, SavableWhenNotBadOrAskedLoadedWithDiagram) {
  // A bad VI is savable when the caller asks about the loaded copy, but not if its diagram is
  // absent. Bits above the low four do not decide the matter: 0x10 | viRunning is savable, while
  // 0x30, whose low four bits are zero, is not.
  struct Case {
    uInt32 execState, flags;
    Bool32 askLoaded, savable;
  } cases[] = {{viIdle, 0, 0, 1},        {viBad, 0, 0, 0}, {viBad, 0, 1, 1}, {viBad, kVIFlagNoDiagram, 1, 0},
               {0x10 | viRunning, 0, 0, 1}, {0x30, 0, 0, 0}};
  // One cleared record serves the whole table. Each row sets both fields it depends on, so nothing
  // carries over from the row before.
  InstrHandle vi = AZNewHClr(kInstrRecSizeBytes);
  for (const Case &c : cases) {
    InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
    r->execState = c.execState;
    r->flags = c.flags;
    EXPECT_EQ(VIIsSavable(vi, c.askLoaded), c.savable) << c.execState << " " << c.flags << " " << c.askLoaded;
  }
  AZDisposeHandle(vi);
  EXPECT_STREQ(VIExecStateName(viActiveRunningReserved), "viActiveRunningReserved");
  // A state without a name gives a null pointer, not an empty string, so callers have to test for
  // it before printing.
  EXPECT_EQ(VIExecStateName(3), nullptr);
}

// ---- Versions ----

TEST(VIVersion, PrintsAsTheStageLetterAndBuild) {
  // The digits are read as decimal from the hexadecimal form. 0x04022001 splits into 04, 0, 2,
  // stage 2 and build 001, giving "4.0.2d1". A fix number of 0 is left out, stage 8 prints neither
  // letter nor build, and a build of 0 leaves the letter alone, as in "5.0d".
  struct Case {
    uInt32 code;
    const char *text;
  } cases[] = {{0x04502042, "4.5d42"}, {0x04506005, "4.5b5"}, {0x04022001, "4.0.2d1"}, {0x05008003, "5.0"},
               {0x05098099, "5.0.9"},  {0x10004010, "10.0a10"}, {0x05002000, "5.0d"}};
  for (const Case &c : cases) {
    uInt8 out[256];
    VIVersionText(c.code, out);
    EXPECT_EQ(Text(out), c.text) << std::hex << c.code;
  }
  // Parts are passed as ordinary decimal numbers and packed digit by digit: 42 becomes the digits
  // 42, not 0x2A, and a major number of 10 becomes 0x10.
  EXPECT_EQ(MakeVIVersion(4, 5, 0, kVersStageDevelopment, 42), 0x04502042u);
  EXPECT_EQ(MakeVIVersion(10, 0, 0, kVersStageAlpha, 10), 0x10004010u);
}

TEST(VIVersion, OrdersAsUnsignedNumbers) {
  // The stage digit stands above the build, so release build 3 is newer than beta build 35. With
  // equal stages, as in the next line, the build decides.
  EXPECT_EQ(VIVersionCompare(0x05008003, 0x05006035), 1);
  EXPECT_EQ(VIVersionCompare(0x05008003, 0x05008007), -1);
  EXPECT_EQ(VIVersionCompare(0x05008003, 0x05008003), 0);
  // A version of 10 or more has the top bit set: still the newest.
  EXPECT_EQ(VIVersionCompare(0x90000000, kEngineVersion), 1);
}

// ---- Sub-records ----

TEST(SubRecords, CheckoutFirstWordTellsLockedAndOthersStand) {
  // The leading 7 must not reach the stored record: that word is replaced by 1 for unlocked or 0
  // for locked. The other two are kept and stored high byte first, so -2 ends as FF FF FF FE.
  const int32 words[3] = {7, 0x01020304, -2};
  uInt8 out[kCheckoutSize];
  MakeStoredCheckout(words, 0, out);
  const uInt8 unlocked[] = {0, 0, 0, 1, 1, 2, 3, 4, 0xFF, 0xFF, 0xFF, 0xFE};
  EXPECT_EQ(0, std::memcmp(out, unlocked, sizeof out));
  MakeStoredCheckout(words, 1, out);
  EXPECT_EQ(kx::LoadBE<int32>(out), 0);
  int32 back[3];
  EXPECT_EQ(ReadStoredCheckout(unlocked, 12, back), 0);
  EXPECT_EQ(back[0], 1);
  EXPECT_EQ(back[1], 0x01020304);
  // One byte short of the twelve-byte record is refused.
  EXPECT_EQ(ReadStoredCheckout(unlocked, 11, back), rFNotFound);
}

TEST(SubRecords, DatalogRecordKeepsItsSixthWord) {
  uInt8 rec[kDatalogRecSize];
  // Each byte holds its own index, so the expected value after the swap is simply the position it
  // came from.
  for (int i = 0; i < kDatalogRecSize; ++i) rec[i] = static_cast<uInt8>(i);
  DatalogRecToStandard(rec);
  // Word 1 turns from 4 5 6 7 into 7 6 5 4, while word 5, bytes 20 to 23, keeps its order in both
  // directions.
  for (int w = 0; w < 7; ++w)
    for (int k = 0; k < 4; ++k)
      EXPECT_EQ(rec[4 * w + k], w == 5 ? 4 * w + k : 4 * w + 3 - k) << "word " << w;
  DatalogRecFromStandard(rec);
  for (int i = 0; i < kDatalogRecSize; ++i) EXPECT_EQ(rec[i], i);
}

TEST(SubRecords, ConnectorMapCountIsCheckedAgainstTheRecord) {
  // A count of 2, the entries 5 and -2, then two bytes that belong to no entry. All numbers are 16
  // bits wide, high byte first.
  const uInt8 stored[] = {0, 2, 0, 5, 0xFF, 0xFE, 9, 9};
  std::vector<uInt8> b(stored, stored + sizeof stored);
  ASSERT_EQ(ConPaneMapStandardize(b.data(), 8, 0), 0);
  int16 w[3];
  std::memcpy(w, b.data(), 6);
  EXPECT_EQ(w[0], 2);
  EXPECT_EQ(w[1], 5);
  EXPECT_EQ(w[2], -2);
  EXPECT_EQ(b[6], 9) << "bytes past the entries stay";
  // Going back, the count is already in host order and has to be read before it is swapped. Taken
  // the wrong way round, 2 would read as 512 and not fit in eight bytes.
  ASSERT_EQ(ConPaneMapStandardize(b.data(), 8, 1), 0);
  EXPECT_EQ(0, std::memcmp(b.data(), stored, sizeof stored));
  // Counts that do not fit, or are negative, are refused untouched.
  for (std::vector<uInt8> bad : {std::vector<uInt8>{0, 4, 0, 1, 0, 2}, std::vector<uInt8>{0xFF, 0xFF, 0, 0},
                                 std::vector<uInt8>{0}}) {
    // Four entries need 2 + 4 * 2 = 10 bytes where six are given, FF FF is a count of -1, and a
    // single byte cannot even hold the count. The copy shows that refusal comes before the first
    // write.
    const std::vector<uInt8> keep = bad;
    EXPECT_EQ(ConPaneMapStandardize(bad.data(), static_cast<int32>(bad.size()), 0), rFNotFound);
    EXPECT_EQ(bad, keep);
  }
}

TEST(SubRecords, HistoryLastWordFollowsTheVersion) {
  for (int32 version : {1, 2, 3}) {
    uInt8 stored[kHistoryRecSize];
    for (int i = 0; i < kHistoryRecSize; ++i) stored[i] = static_cast<uInt8>(0x40 + i);
    // The version replaces the first four bytes of the pattern, since the record itself says how
    // its last word is to be treated.
    kx::StoreBE<int32>(stored, version);
    uInt8 b[kHistoryRecSize];
    std::memcpy(b, stored, sizeof b);
    ASSERT_EQ(HistoryRecStandardize(b, sizeof b, 0), 0);
    int32 v;
    std::memcpy(&v, b, 4);
    EXPECT_EQ(v, version);
    int16 rectTop;
    std::memcpy(&rectTop, b + 20, 2);
    EXPECT_EQ(rectTop, kx::LoadBE<int16>(stored + 20));
    // From version 2 on the last word is swapped, so its first byte becomes 0x67 from offset 39.
    // In version 1 it stays 0x64.
    EXPECT_EQ(b[36], version >= 2 ? stored[39] : stored[36]) << "version " << version;
    ASSERT_EQ(HistoryRecStandardize(b, sizeof b, 1), 0);
    EXPECT_EQ(0, std::memcmp(b, stored, sizeof b));
  }
  // The last word ends at byte 39, so 39 bytes cut it short and the record is refused.
  uInt8 small[39] = {};
  EXPECT_EQ(HistoryRecStandardize(small, 39, 0), rFNotFound);
}

TEST(SubRecords, CodeHeaderNamesItsPlatform) {
  // Builds a zeroed code block with a platform tag at the chosen offset. The word "code" at 20
  // marks the newer layout, whose tag is at 4; without it the tag is looked for at 16.
  auto code = [](int tagAt, const char *tag, bool newLayout, int size) {
    std::vector<uInt8> b(static_cast<size_t>(size), 0);
    std::memcpy(b.data() + tagAt, tag, 4);
    if (newLayout) std::memcpy(b.data() + 20, "code", 4);
    return b;
  };
  // A right tag in the other layout's place is refused, as is another platform's tag. The last row
  // has a valid block but passes a length of 19, which ends one byte before the tag does, so the
  // length argument has to be respected.
  struct Case {
    std::vector<uInt8> bytes;
    int32 size;
    Bool32 ok;
  } cases[] = {{code(4, "i386", true, 32), 32, 1},  {code(16, "i386", true, 32), 32, 0},
               {code(4, "ppc ", true, 32), 32, 0},  {code(16, "i386", false, 32), 32, 1},
               {code(4, "i386", false, 32), 32, 0}, {code(16, "i386", false, 32), 19, 0}};
  for (const Case &c : cases) EXPECT_EQ(VICodeIsForThisPlatform(c.bytes.data(), c.size), c.ok);
}

// ---- Resource counter ----

TEST(RsrcCounter, ObjectsGetBackTheIdsTheirSaveUsed) {
  OHeap heap = NewOHeap(400, kOHeapKindFPHP, 0, 0);
  // Two objects are needed to show that each keeps a starting point of its own.
  const int32 a = NewOHeapObj(heap, 16, 9), b = NewOHeapObj(heap, 16, 9);
  // Saving VI 5: the counter starts at 6; a takes two ids, b one.
  SetRsrcCounter(5 + 1);
  // Noting keeps the counter as it stands before the object takes ids: 6 for a and, after two ids,
  // 8 for b. GetRsrcCounter adds one and then returns the result, hence 7 as the first id.
  ObjNoteRsrcCounter(heap, a);
  EXPECT_EQ(GetRsrcCounter(), 7);
  EXPECT_EQ(GetRsrcCounter(), 8);
  ObjNoteRsrcCounter(heap, b);
  EXPECT_EQ(GetRsrcCounter(), 9);
  // Loading in another order still gives each object its own ids.
  SetRsrcCounter(100);
  ObjRestoreRsrcCounter(heap, b);
  EXPECT_EQ(GetRsrcCounter(), 9);
  ObjRestoreRsrcCounter(heap, a);
  // Peeking shows the restored value without using up an id, so the next call still gives 7.
  EXPECT_EQ(PeekRsrcCounter(), 6);
  EXPECT_EQ(GetRsrcCounter(), 7);
  DisposeOHeap(heap);
}

// ---- File types ----

TEST(FileTypes, EnumCodesAndUnknownTypes) {
  // The referrer matters for KXSB alone in this table: 2 when referred to from KXIN, 3 from
  // another KXSB.
  struct Case {
    const char *type, *referrer;
    int32 code;
  } cases[] = {{"KXIN", "KXIN", 0}, {"KXCC", "KXIN", 1}, {"KXSB", "KXIN", 2}, {"KXSB", "KXSB", 3},
               {"XFun", "KXIN", 4}, {"RMNU", "KXIN", 5}, {"HTLA", "KXIN", 6}, {"LMNU", "KXIN", 7}};
  for (const Case &c : cases) {
    int32 t = kx::LoadBE<int32>(c.type), r = kx::LoadBE<int32>(c.referrer);
    EXPECT_EQ(FileTypeToTypeEnum(t, r), c.code) << c.type;
  }
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 0);
  // The answer for an unknown type is 0, the same code as KXIN, so the raised assertion is what
  // tells the two apart. The count checked just before must be zero for the later count of 1 to
  // belong to this call.
  EXPECT_EQ(FileTypeToTypeEnum(kx::FourCC("TEXT"), 0), 0);
  const auto raised = kx::RaisedFailures();
  ASSERT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  bool named = false;
  for (const auto &f : raised) named = named || f.text == "FileTypeToTypeEnum: unknown file type TEXT";
  EXPECT_TRUE(named);
}

// Gives each test a folder of its own and a temporary folder for the engine inside it. The process
// id and test name in the folder's name keep parallel runs apart.
class VIFiles : public testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("virecord_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_ / "temp");
    gTemp = dir_ / "temp";
    // The lambda captures nothing and so cannot reach dir_, which is why the folder is passed
    // through the static gTemp. It fills in the caller's path and disposes its own copy whether or
    // not copying worked.
    SetVITempFolderProc([](Path out) {
      Path p = rsctest::EnginePath(gTemp.string());
      MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    });
  }
  // The archive code is cleaned up first, while its temporary folder still exists and the folder
  // procedure is still set.
  void TearDown() override {
    CleanUpArchive();
    SetVITempFolderProc(nullptr);
    fs::remove_all(dir_);
  }
  // Makes a closed resource file with the given type, one RSID for each name and id, and a CPTM.
  // The caller owns the returned path. EXPECT is used because ASSERT needs a function that returns
  // nothing.
  Path Make(const std::string &name, int32 type, const std::vector<std::pair<std::string, int32>> &rsids) {
    Path p = rsctest::EnginePath((dir_ / name).string());
    EXPECT_EQ(RCreateFile(p, 1, kKSTXCreator, type, 0666), 0);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    for (const auto &[n, id] : rsids) EXPECT_EQ(AddVIResID(rf, P(n).data(), id), 0);
    UHandle cptm = AZNewHClr(8);
    EXPECT_EQ(RAdd(cptm, rf, kx::FourCC("CPTM"), 0, nullptr), 0);
    EXPECT_EQ(RCloseFile(rf), 0);
    return p;
  }
  static fs::path gTemp;
  fs::path dir_;
};
fs::path VIFiles::gTemp;

TEST_F(VIFiles, IdentityIsTheRSIDNamedLikeTheVI) {
  // One id is 0 on purpose: from the result alone a stored 0 cannot be told from a name that has
  // no RSID.
  Path p = Make("lib.rsc", kx::FourCC("KXIN"), {{"First.vi", 0}, {"Second.vi", 5}});
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
  EXPECT_EQ(VIResIDOfName(rf, P("Second.vi").data()), 5);
  EXPECT_EQ(VIResIDOfName(rf, P("SECOND.VI").data()), 5) << "names compare without case";
  EXPECT_EQ(VIResIDOfName(rf, P("First.vi").data()), 0);
  EXPECT_EQ(VIResIDOfName(rf, P("Third.vi").data()), 0) << "no RSID: id 0";
  RCloseFile(rf);
  FDisposePath(p);
}

TEST_F(VIFiles, FileHasVITypeReadsFilesAndLibraryMembers) {
  Path vi = Make("a.vi", kx::FourCC("KXIN"), {});
  Path ctl = Make("b.ctl", kx::FourCC("KXCC"), {});
  Path other = Make("c.rsc", kx::FourCC("KXRS"), {});
  Path lib = rsctest::EnginePath((dir_ / "l.kxa").string());
  ASSERT_EQ(ArchiveCreate(lib, P("l.kxa").data(), 0), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  // The member gets a name unlike its source file's, so a lookup that finds "Inner.ctl" must have
  // gone through the library.
  ASSERT_EQ(ArchiveAddMember(rf, ctl, P("Inner.ctl").data(), kx::FourCC("KXCC"), kEngineVersion, nullptr, 0), 0);
  ASSERT_EQ(ArchiveClose(rf), 0);
  // A member is addressed as if the library file were a folder holding it.
  Path member = rsctest::EnginePath((dir_ / "l.kxa" / "Inner.ctl").string());
  Path missing = rsctest::EnginePath((dir_ / "none.vi").string());
  Path missingMember = rsctest::EnginePath((dir_ / "l.kxa" / "None.vi").string());
  // "VI* " accepts both KXIN and KXCC but not KXRS. A missing file or member answers 0 without an
  // error.
  struct Case {
    Path path;
    const char *type;
    Bool32 has;
  } cases[] = {{vi, "KXIN", 1},     {vi, "VI* ", 1},     {ctl, "VI* ", 1},           {ctl, "KXIN", 0},
               {other, "VI* ", 0},  {other, "KXRS", 1},  {member, "KXCC", 1},       {member, "VI* ", 1},
               {member, "KXIN", 0}, {missing, "VI* ", 0}, {missingMember, "VI* ", 0}};
  for (const Case &c : cases) EXPECT_EQ(FileHasVIType(c.path, kx::LoadBE<int32>(c.type)), c.has) << c.type;
  // Looking inside the library has to leave it closed again, also when the member was not found.
  EXPECT_FALSE(ArchiveAnyOpen());
  for (Path p : {vi, ctl, other, lib, member, missing, missingMember}) FDisposePath(p);
}

TEST(ResourceOrder, HeaderIsTheLastResourceOfTheVIAndTitleHasIdZero) {
  int32 n = 0;
  const VIResourceRow *rows = VIResourceOrder(&n);
  // The checks below read rows n - 2 and n - 1, so a short table must stop the test here.
  ASSERT_GT(n, 2);
  EXPECT_EQ(rows[n - 2].type, kx::FourCC("KXIN"));
  EXPECT_EQ(rows[n - 1].type, kx::FourCC("FTAB"));
  // Equal order numbers are allowed for neighbours; a falling one is not.
  for (int32 i = 1; i < n; ++i) EXPECT_LE(rows[i - 1].order, rows[i].order);
  const VIResourceRow *title = VIResourceRowOf(kx::FourCC("TITL"));
  // The row is dereferenced next, so a missing one ends the test. An unknown type gives null, as
  // the last check shows.
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->idKind, kVIResIdFixed);
  EXPECT_EQ(title->fixedId, 0);
  EXPECT_EQ(VIResourceRowOf(kx::FourCC("RSID"))->step, 44);
  EXPECT_EQ(VIResourceRowOf(kx::FourCC("zzzz")), nullptr);
}

}  // namespace
