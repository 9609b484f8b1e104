// Conversion files in a folder of the test's own: good files merged and
// found by name ignoring case, bad files reported and ignored (each field's
// error code, extra data), files of another kind skipped silently, and the
// clash report for duplicates and built-in names.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "failurelog.h"
#include "kxconvert.h"
#include "mainrsc.h"
#include "testenv.h"
#include "vibuilder.h"

namespace {

// Checks the loading of conversion files by writing them byte by byte into a temporary folder and
// reading back the tables and messages that result. An Entry becomes bytes in EntryBytes,
// FileBytes puts the header before them, Write stores the file, and Load builds the tables that
// Find searches. The fixture's hooks collect alerts and reports in shared vectors, so a test that
// loads again clears the vector it is about to check. The engine must have started before any of
// this, and a failed start keeps the tests from running.
class Env : public testing::Environment {
  void SetUp() override { ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0); }
};
// Initialising this constant registers the environment before main runs the tests. GoogleTest owns
// the object and deletes it, so nothing here may.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

using Bytes = std::vector<uInt8>;

// Highest byte first, whatever the machine's own order: 0x4006012 is written as 04 00 60 12.
void Put32(Bytes &b, int32 v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(uInt8(v >> s));
}
void Put16(Bytes &b, int32 v) {
  b.push_back(uInt8(v >> 8));
  b.push_back(uInt8(v));
}
// The length takes four bytes rather than one, so a file can claim a name of 256 characters, which
// the bad-file test needs.
void PutName(Bytes &b, const std::string &s) {
  Put32(b, int32(s.size()));
  b.insert(b.end(), s.begin(), s.end());
}

struct Entry {
  std::string oldName, newName;
  std::vector<int16> map = {};
  Bytes type = {};  // stored form, with its size word; empty: none
  uInt32 version = 0x4006012;
};
// The first word counts itself: 0x0004 is the whole four bytes.
const Bytes kI32Type = {0x00, 0x04, 0x00, 0x03};

Bytes EntryBytes(const Entry &e) {
  Bytes b;
  PutName(b, e.oldName);
  PutName(b, e.newName);
  Put32(b, int32(e.map.size()));
  for (int16 v : e.map) Put16(b, v);
  // An entry without a type still has a size word, of zero, so the version follows two bytes after
  // the map.
  if (e.type.empty()) Put16(b, 0);
  else b.insert(b.end(), e.type.begin(), e.type.end());
  Put32(b, int32(e.version));
  return b;
}

// A negative count means the real number of entries; a count of zero or more is written as given,
// so a header can promise more than follows.
Bytes FileBytes(const char *magic, const std::vector<Entry> &entries, int32 count = -1) {
  Bytes b(magic, magic + 4);
  Put32(b, 0);
  Put32(b, count < 0 ? int32(entries.size()) : count);
  for (const Entry &e : entries) {
    Bytes eb = EntryBytes(e);
    b.insert(b.end(), eb.begin(), eb.end());
  }
  return b;
}

// Engine strings hold their length in the first byte and their characters after it.
std::string Text(ConstPStr p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }

std::vector<std::string> gAlerts, gReports;
std::string gBuiltInName;
int32 gBuiltInRow = kBuiltInNone;

class ConversionFiles : public testing::Test {
 protected:
  void SetUp() override {
    gAlerts.clear();
    gReports.clear();
    gBuiltInName.clear();
    // The hooks have no access to the fixture, so they reach the tests through the variables
    // above.
    auto &h = ConversionNeighbourHooks();
    h.alert = [](ConstPStr text) { gAlerts.push_back(Text(text)); };
    h.report = [](ConstPStr heading, const uInt8 *text, int32 length) {
      gReports.push_back(Text(heading) + std::string(reinterpret_cast<const char *>(text), size_t(length)));
    };
    // The name is compared first, and exactly, so the row takes effect only once a test has set
    // gBuiltInName. The replacement's literal is in two pieces because the E of "Error" is a hex
    // digit and would otherwise join the \x0c escape; 0x0c is the 12 characters of the name.
    h.builtIn = [](int32, ConstPStr name, ConstPStr *replacement) -> int32 {
      if (Text(name) != gBuiltInName) return kBuiltInNone;
      *replacement = reinterpret_cast<ConstPStr>("\x0c" "Error In.ctl");
      return gBuiltInRow;
    };
  }
  // Tables and hooks outlive a test object, so both are reset here; otherwise the next test would
  // start with this one's entries.
  void TearDown() override {
    DisposeConversionTables();
    ConversionNeighbourHooks() = {};
  }
  // Opening truncates, so writing the same name again replaces the file. The tests that loop over
  // cases rely on this.
  void Write(const std::string &name, const Bytes &bytes) {
    std::ofstream out(folder_.File(name), std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
  }
  // The result is kept until the path has been disposed of, so the path is freed on failure too.
  MgErr Load() {
    Path p = rsctest::EnginePath(folder_.Path());
    const MgErr err = LoadConversionTablesFrom(p);
    FDisposePath(p);
    return err;
  }
  // The name may have at most 255 characters: its length must fit one byte and its text the rest
  // of the buffer.
  const ConversionEntry *Find(int32 kind, const std::string &name) {
    uInt8 p[256];
    p[0] = uInt8(name.size());
    std::copy(name.begin(), name.end(), p + 1);
    return ConversionTableFind(ConversionTableOf(kind), p);
  }
  kxtest::TempFolder folder_{"vicnvrt"};
};

TEST_F(ConversionFiles, GoodFilesAreMergedSortedAndFoundIgnoringCase) {
  Write("a", FileBytes("VMAP", {{"TCP Read.vi", "New Read.vi", {0, 2, -32768}, kI32Type, 0x4506017},
                                {"alpha.vi", "A2.vi", {}, {}, 0x5000000}}));
  Write("b", FileBytes("VMAP", {{"Beta.vi", "B2.vi", {1}, {}, 7}}));
  Write("c", FileBytes("TDEF", {{"Old.ctl", "New.ctl", {}, {}, 0x4006012}}));
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(gAlerts.empty());
  EXPECT_TRUE(gReports.empty());
  const ConversionTable *vis = ConversionTableOf(kConversionVIs);
  ASSERT_NE(vis, nullptr);
  ASSERT_EQ(vis->count, 3);
  std::vector<std::string> order;
  for (int32 i = 0; i < vis->count; ++i) order.push_back(Text(vis->entries[i].oldName));
  // Plain byte order would put "alpha.vi" last, since capitals sort before small letters; coming
  // first shows that the sort ignores case.
  EXPECT_EQ(order, (std::vector<std::string>{"alpha.vi", "Beta.vi", "TCP Read.vi"}));

  const ConversionEntry *e = Find(kConversionVIs, "tcp READ.VI");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Text(e->newName), "New Read.vi");
  ASSERT_EQ(e->mapLength, 3);
  EXPECT_EQ(std::vector<int16>(e->map, e->map + 3), (std::vector<int16>{0, 2, -32768}));
  ASSERT_NE(e->type, nullptr);
  EXPECT_EQ(TDCode(e->type), kTDI32);  // native order
  EXPECT_EQ(e->version, 0x4506017u);
  EXPECT_EQ(Find(kConversionVIs, "ALPHA.vi")->type, nullptr);
  EXPECT_EQ(Find(kConversionVIs, "gamma.vi"), nullptr);
  EXPECT_EQ(Find(kConversionVIs, "Old.ctl"), nullptr);
  ASSERT_NE(Find(kConversionCtls, "old.CTL"), nullptr);
  EXPECT_EQ(Text(Find(kConversionCtls, "old.CTL")->newName), "New.ctl");
}

TEST_F(ConversionFiles, ABadFileIsReportedAndContributesNothing) {
  // One character more than a length byte can express.
  const std::string big(256, 'x');
  const Entry good{"Good.vi", "G.vi"};
  struct Case {
    const char *what;
    Bytes file;
    std::string alert;
  };
  Bytes extra = FileBytes("VMAP", {good});
  extra.push_back(0);
  Bytes shortVersion = FileBytes("VMAP", {good});
  shortVersion.pop_back();
  Bytes mapTooLong = FileBytes("VMAP", {{"M.vi", "N.vi", {1, 2}}});
  // The index is the low byte of the map count: 8 bytes of header, 4 of entry count, then 4 + 4
  // for each of the two names make 28, and the last byte of that word is at 31.
  mapTooLong[8 + 4 + 4 + 4 + 4 + 4 + 3] = 9;  // K = 9, two values follow
  // All three bytes the size word promises are present and a version follows, so the refusal comes
  // from the type itself and not from the data running out.
  Bytes badType = FileBytes("VMAP", {{"T.vi", "U.vi", {}, {0x00, 0x03, 0x00}}});
  Bytes unknownCode = FileBytes("VMAP", {{"T.vi", "U.vi", {}, {0x00, 0x04, 0x00, 0x7E}}});
  const std::vector<Case> cases = {
      {"old name of 256", FileBytes("VMAP", {{big, "x.vi"}}), "File bad, entry 1: the old name cannot be read.\nThis file won't be used"},
      {"new name of 256", FileBytes("VMAP", {good, {"y.vi", big}}), "File bad, entry 2: the new name cannot be read.\nThis file won't be used"},
      {"map past the end", mapTooLong, "File bad, entry 1: the terminal map cannot be read.\nThis file won't be used"},
      {"type of 3 bytes", badType, "File bad, entry 1: the type descriptor cannot be read.\nThis file won't be used"},
      {"unknown type code", unknownCode, "File bad, entry 1: the type descriptor cannot be read.\nThis file won't be used"},
      {"version cut short", shortVersion, "File bad, entry 1: the version cannot be read.\nThis file won't be used"},
      {"count above the entries", FileBytes("VMAP", {good}, 2), "File bad, entry 2: the old name cannot be read.\nThis file won't be used"},
      {"extra data", extra, "File bad contains extra data.\nThis file won't be used"},
  };
  Write("good", FileBytes("VMAP", {{"Kept.vi", "K.vi"}}));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gAlerts.clear();
    Write("bad", c.file);
    ASSERT_EQ(Load(), 0);
    EXPECT_EQ(gAlerts, std::vector<std::string>{c.alert});
    ASSERT_NE(ConversionTableOf(kConversionVIs), nullptr);
    // One entry means that only "Kept.vi" is there: each load replaces the earlier tables, and a
    // bad file loses even the good entries read before its error, as in the case where entry 2
    // fails.
    EXPECT_EQ(ConversionTableOf(kConversionVIs)->count, 1);
    EXPECT_NE(Find(kConversionVIs, "Kept.vi"), nullptr);
  }
}

TEST_F(ConversionFiles, FilesOfAnotherKindAndFoldersAreSkippedSilently) {
  // Read as a conversion file this would claim one entry and hold two bytes of it, so silence
  // shows that the magic is checked first.
  Write("notes.txt", Bytes{'T', 'E', 'X', 'T', 0, 0, 0, 0, 0, 0, 0, 1, 2, 3});
  Write("short", Bytes{'V', 'M'});
  std::filesystem::create_directory(folder_.File("sub"));
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(gAlerts.empty());
  // An existing folder without usable files gives empty tables, whereas a missing folder gives
  // none.
  EXPECT_EQ(ConversionTableOf(kConversionVIs)->count, 0);
  EXPECT_EQ(ConversionTableOf(kConversionCtls)->count, 0);
}

TEST_F(ConversionFiles, AMissingFolderLeavesNoTables) {
  Path p = rsctest::EnginePath(folder_.File("none"));
  EXPECT_NE(LoadConversionTablesFrom(p), 0);
  FDisposePath(p);
  EXPECT_EQ(ConversionTableOf(kConversionVIs), nullptr);
  EXPECT_EQ(ConversionTableOf(kConversionCtls), nullptr);
}

TEST_F(ConversionFiles, TheLookupBuildsTheTablesAndTriesAgainUntilItCan) {
  // The test program has no "resource/vicnvrt" folder beside it: no table,
  // and every lookup tries again.
  for (int round = 0; round < 2; ++round) {
    // 0x0b is the length of "TCP Read.vi", 11 characters.
    EXPECT_EQ(FindConversion(kConversionVIs, reinterpret_cast<ConstPStr>("\x0bTCP Read.vi")), nullptr);
    EXPECT_EQ(ConversionTableOf(kConversionVIs), nullptr);
  }
  // Once built, a lookup uses the table it has.
  Write("a", FileBytes("VMAP", {{"TCP Read.vi", "New.vi"}}));
  ASSERT_EQ(Load(), 0);
  const ConversionEntry *e = FindConversion(kConversionVIs, reinterpret_cast<ConstPStr>("\x0btcp read.vi"));
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(Text(e->newName), "New.vi");
}

// The search resumes one character after each match, so overlapping matches count too: "aa" is
// found twice in "aaa".
int Count(const std::string &text, const std::string &what) {
  int n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

TEST_F(ConversionFiles, DuplicatesAreReportedOnlyWhenTheyDiffer) {
  const Entry one{"Dup.vi", "New.vi", {0, 1}, kI32Type, 0x5000000};
  Write("first", FileBytes("VMAP", {one}));
  Write("second", FileBytes("VMAP", {{"DUP.VI", "new.VI", {0, 1}, kI32Type, 0x5000000}}));
  ASSERT_EQ(Load(), 0);
  EXPECT_TRUE(gReports.empty());
  // Agreeing duplicates are not merged; both entries stay in the table.
  EXPECT_EQ(ConversionTableOf(kConversionVIs)->count, 2);

  struct Case {
    const char *what;
    Entry other;
  };
  // Each case changes a single field of the entry in "first", which stays on disk, so a missing
  // report points to the comparison of that field.
  const std::vector<Case> cases = {
      {"version", {"Dup.vi", "New.vi", {0, 1}, kI32Type, 0x5000001}},
      {"new name", {"Dup.vi", "Newer.vi", {0, 1}, kI32Type, 0x5000000}},
      {"map", {"Dup.vi", "New.vi", {1, 0}, kI32Type, 0x5000000}},
      {"type", {"Dup.vi", "New.vi", {0, 1}, {0x00, 0x04, 0x00, 0x02}, 0x5000000}},
      {"no type", {"Dup.vi", "New.vi", {0, 1}, {}, 0x5000000}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    gReports.clear();
    Write("second", FileBytes("VMAP", {c.other}));
    ASSERT_EQ(Load(), 0);
    ASSERT_EQ(gReports.size(), 1u);
    const std::string &r = gReports[0];
    // With a start position of 0, rfind can match only at the beginning, which makes this a test
    // of the prefix.
    EXPECT_EQ(r.rfind("Some conversions", 0), 0u) << r;
    EXPECT_EQ(Count(r, "Dup.vi is converted by"), 1) << r;
    EXPECT_EQ(Count(r, "(file first)"), 1) << r;
    EXPECT_EQ(Count(r, "(file second)"), 1) << r;
  }
}

TEST_F(ConversionFiles, NamesOfBuiltInConversionsAreReported) {
  Write("f", FileBytes("VMAP", {{"TCP Read.vi", "Mine.vi"}}));
  Write("g", FileBytes("TDEF", {{"TCP Read.vi", "Mine.ctl"}}));
  gBuiltInName = "TCP Read.vi";
  gBuiltInRow = kBuiltInRow;
  ASSERT_EQ(Load(), 0);
  // One report for each table, the VIs' before the controls', although both clash over the same
  // old name.
  ASSERT_EQ(gReports.size(), 2u);
  EXPECT_NE(gReports[0].find("TCP Read.vi is converted by\n    the engine itself\n    Mine.vi (file f)\n"),
            std::string::npos)
      << gReports[0];
  EXPECT_NE(gReports[1].find("    the engine itself\n    Mine.ctl (file g)\n"), std::string::npos) << gReports[1];

  gReports.clear();
  // The hook now answers with the other row, so the report names the replacement control file
  // instead of the engine.
  gBuiltInRow = kBuiltInFileRow;
  ASSERT_EQ(Load(), 0);
  ASSERT_EQ(gReports.size(), 2u);
  EXPECT_NE(gReports[1].find("    the control file Error In.ctl\n    Mine.ctl (file g)\n"), std::string::npos)
      << gReports[1];
}

// Calls the parser directly because FileBytes cannot write a negative count. Four bytes of FF read
// as -1, and a length of 2 ends inside the count; both give code 1 and add no entries.
TEST_F(ConversionFiles, ParserRefusesCountsItCannotRead) {
  std::vector<ConversionEntry> out;
  const uInt8 negative[] = {0xFF, 0xFF, 0xFF, 0xFF};
  EXPECT_EQ(ParseConversionEntries(negative, 4, &out).code, 1);
  EXPECT_EQ(ParseConversionEntries(negative, 2, &out).code, 1);
  EXPECT_TRUE(out.empty());
}

}  // namespace
