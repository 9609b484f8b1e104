// VI libraries: member packing, the directory, creating, adding, listing,
// removing and unpacking members, the two-slot cache with its writable
// copy and batches, the write-back of a changed copy, palette menus, the
// library editor, the walk over files and the exported member operations.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "archivefixture.h"
#include "bigendian.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxarchive.h"
#include "kxobjmsg.h"
#include "kxstandard.h"
#include "kxvirecord.h"
#include "mainrsc.h"
#include "mgbyteorder.h"
#include "mgdate.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "stdtable.h"

namespace fs = std::filesystem;
using Bytes = std::vector<uInt8>;
using kx::RaisedFailure;
using namespace archivetest;

namespace {

// Checks VI libraries from the packed bytes of one member up to whole files on disk. Packing and
// directory tests compare exact bytes; the Library tests make member files, add them to a library
// and read its resources back. A library opened for writing is changed in a copy that replaces it
// on closing or at the end of a batch, so tests close it before they look at the file. Dialogs and
// file choices are answered through the hook table. Its hooks are plain functions without
// captures, so what they record is kept in statics.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

// ---- Packing ----

// Every packing test runs with the byte shuffle and with the plain loops.
class Packing : public testing::TestWithParam<bool> {
 protected:
  // The expected bytes below are the same for both settings, so the two ways of packing must agree
  // exactly.
  void SetUp() override { ArchiveUseByteShuffle(GetParam()); }
  // The setting outlives the test, so the byte shuffle is switched on again for whatever runs
  // next.
  void TearDown() override { ArchiveUseByteShuffle(1); }
};
// The suffix makes names such as Paths/Packing.LargeMembersRoundTrip/Plain, which tell which way
// of packing failed.
INSTANTIATE_TEST_SUITE_P(Paths, Packing, testing::Values(true, false),
                         [](const testing::TestParamInfo<bool> &i) { return i.param ? "Shuffle" : "Plain"; });

// Packed data is a big-endian four-byte length, a bit per input byte with the lowest bit first,
// and then the nonzero bytes. In the last case bytes 1 and 7 set 0x82 in the first map byte and
// byte 10 sets 0x04 in the second, followed by the literals 7, 0x80 and 3.
TEST_P(Packing, SmallMembersPackAsLengthBitMapAndLiterals) {
  struct Case {
    Bytes in, packed;
  } cases[] = {
      {Bytes(8, 0), {0, 0, 0, 8, 0x00}},
      {{1, 0, 2}, {0, 0, 0, 3, 0x05, 1, 2}},
      {{}, {0, 0, 0, 0}},
      {{0, 0, 0, 0, 0, 0, 0, 0, 9}, {0, 0, 0, 9, 0x00, 0x01, 9}},
      {{1, 2, 3, 4, 5, 6, 7, 8}, {0, 0, 0, 8, 0xFF, 1, 2, 3, 4, 5, 6, 7, 8}},
      {{0, 7, 0, 0, 0, 0, 0, 0x80, 0, 0, 3}, {0, 0, 0, 11, 0x82, 0x04, 7, 0x80, 3}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Pack(c.in), c.packed);
    UHandle out = nullptr;
    // Packing nothing works and gives a bare zero length, but unpacking refuses that length, so
    // there is no round trip to check and no handle to dispose of.
    if (c.in.empty()) {
      EXPECT_EQ(ArchiveUnpackBytes(c.packed.data(), 4, &out), rFNotFound) << "an empty member cannot be unpacked";
      continue;
    }
    ASSERT_EQ(ArchiveUnpackBytes(c.packed.data(), static_cast<int32>(c.packed.size()), &out), 0);
    EXPECT_EQ(HandleBytes(out), c.in);
    AZDisposeHandle(out);
  }
}

// The sizes fall on both sides of a full map byte and of 51200 bytes, where an error in a partial
// last group or at a boundary would show. The shares of zeros run from none to nearly all.
TEST_P(Packing, LargeMembersRoundTrip) {
  for (size_t n : {size_t(1), size_t(15), size_t(17), size_t(51199), size_t(51200), size_t(51201), size_t(51208),
                   size_t(250000)})
    for (int zeros : {0, 50, 80, 97}) {
      const Bytes in = RandomBytes(n, static_cast<uint32_t>(n + zeros), zeros);
      const Bytes packed = Pack(in);
      const size_t literals = n - static_cast<size_t>(std::count(in.begin(), in.end(), 0));
      // The zeros are counted in the data itself, so the size is exact whatever share was asked
      // for. For 17 bytes with 5 nonzero ones it is 4 + 3 + 5 = 12: the map rounds up to whole
      // bytes.
      EXPECT_EQ(packed.size(), 4 + (n + 7) / 8 + literals);
      UHandle out = nullptr;
      ASSERT_EQ(ArchiveUnpackBytes(packed.data(), static_cast<int32>(packed.size()), &out), 0);
      EXPECT_TRUE(HandleBytes(out) == in) << n << " bytes, " << zeros << "% zeros";
      AZDisposeHandle(out);
    }
}

// The good data is 0 0 0 9, 05 01, 1 2 3, so index 4 is the first map byte and index 5 the second.
// Setting index 4 to 0xFF asks for nine literals where three follow. Setting index 5 to 0x03 marks
// a tenth byte when the length is nine.
TEST_P(Packing, DamagedPackedDataIsRefused) {
  const Bytes good = Pack({1, 0, 2, 0, 0, 0, 0, 0, 3});
  auto with = [&](size_t at, uInt8 v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  Bytes extra = good;
  extra.push_back(7);
  Bytes missing = good;
  missing.pop_back();
  // The length 0x10000000 would need a bit map of 33554432 bytes, while two bytes follow it. Such
  // a length has to be refused by comparing it with the size given, before anything is read
  // through it.
  struct Case {
    const char *what;
    Bytes packed;
  } cases[] = {
      {"shorter than its length", {0, 0, 0}},
      {"negative length", {0xFF, 0xFF, 0xFF, 0xF0, 0}},
      {"zero length", {0, 0, 0, 0}},
      {"bit map past the end", {0x10, 0, 0, 0, 0, 0}},
      {"a literal too many", extra},
      {"a literal too few", missing},
      {"bit map asks for more literals", with(4, 0xFF)},
      {"a bit past the length", with(5, 0x03)},
  };
  for (const Case &c : cases) {
    UHandle out = nullptr;
    int32 n = 0;
    // The check and the unpacking must refuse the same data with the same error. A refused
    // unpacking leaves the handle null, so the loop has nothing to free.
    EXPECT_EQ(ArchiveCheckPacked(c.packed.data(), static_cast<int32>(c.packed.size()), &n), rFNotFound) << c.what;
    EXPECT_EQ(ArchiveUnpackBytes(c.packed.data(), static_cast<int32>(c.packed.size()), &out), rFNotFound) << c.what;
    EXPECT_EQ(out, nullptr);
  }
}

// ---- Directory ----

Bytes DirEntry(int32 id, const char *type, uInt32 version, int32 flags, uInt32 mdate, uInt32 cdate,
               const std::string &name) {
  // An entry has 32 fixed bytes, of which 16 to 23 stay zero here, then the name as a Pascal
  // string padded with zeros to a multiple of four. The name "abc" takes 4 bytes and gives 36 in
  // all; "a.vi" takes 5 and is padded to 40.
  Bytes e(32, 0);
  kx::StoreBE<int32>(e.data(), id);
  // The four characters are copied in reading order, which is the big-endian form that the numbers
  // around them are stored in too.
  std::memcpy(e.data() + 4, type, 4);
  kx::StoreBE<uInt32>(e.data() + 8, version);
  kx::StoreBE<int32>(e.data() + 12, flags);
  kx::StoreBE<uInt32>(e.data() + 24, mdate);
  kx::StoreBE<uInt32>(e.data() + 28, cdate);
  const Bytes n = PS(name);
  e.insert(e.end(), n.begin(), n.end());
  while (e.size() % 4) e.push_back(0);
  return e;
}
// The header is 24 bytes with the entry count in the last four. The list gives the first 20, and
// the resize makes room for the count.
Bytes DirHeader(int32 count) {
  Bytes h = {0, 0, 0, 0, 'a', 'd', 'i', 'r', 0, 0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0};
  h.resize(24);
  kx::StoreBE<int32>(h.data() + 20, count);
  return h;
}

// The good directory is 24 bytes of header and one entry of 36. That puts the count at bytes 20 to
// 23 and the name's length byte at 24 + 32 = 56, the places the damaged copies change.
TEST(Directory, DamagedDirectoriesAreRefused) {
  Bytes good = DirHeader(1);
  const Bytes e = DirEntry(1, "KXIN", 0, 0, 0, 0, "abc");
  good.insert(good.end(), e.begin(), e.end());
  std::vector<ArchiveDirEntry> entries;
  ASSERT_EQ(ArchiveParseDirectory(good.data(), static_cast<int32>(good.size()), &entries), 0);
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(Text(entries[0].name), "abc");
  Bytes back;
  // Writing the parsed entries must give the same bytes again, the zero fields included, so a
  // library that is opened and saved does not drift.
  ArchiveWriteDirectory(entries, &back);
  EXPECT_EQ(back, good);
  auto with = [&](size_t at, uInt8 v) {
    Bytes b = good;
    b[at] = v;
    return b;
  };
  // Setting byte 20 to 0x80 turns on the count's sign bit, and setting byte 23 to 2 asks for an
  // entry that is not there. A name length of 200 runs far past the three characters present, and
  // the last case loses just the final "c".
  struct Case {
    const char *what;
    Bytes bytes;
  } cases[] = {
      {"shorter than its header", Bytes(good.begin(), good.begin() + 20)},
      {"not a directory", with(4, 'A')},
      {"negative count", with(20, 0x80)},
      {"count past the entries", with(23, 2)},
      {"name past the end", with(24 + 32, 200)},
      {"entry cut short", Bytes(good.begin(), good.end() - 1)},
  };
  for (const Case &c : cases)
    EXPECT_EQ(ArchiveParseDirectory(c.bytes.data(), static_cast<int32>(c.bytes.size()), &entries), rFNotFound)
        << c.what;
}


TEST_F(Library, CreatedLibraryHoldsAnEmptyDirectoryPalettesAndTitles) {
  Create("Tools.V2.kxa");
  EXPECT_EQ(Resource("Tools.V2.kxa", "ADir", 0), DirHeader(0));
  // The titles take the file name up to its first dot, so "Tools.V2.kxa" gives "Tools" and not
  // "Tools.V2".
  EXPECT_EQ(Resource("Tools.V2.kxa", "STR ", 1), PS("Tools VIs"));
  EXPECT_EQ(Resource("Tools.V2.kxa", "STR ", 2), PS("Tools Ctrls"));
  // The ids -1 and -2 belong to the palette of VIs and the palette of controls. An empty menu or
  // title list is four zero bytes, not a missing resource.
  for (int32 id : {-1, -2}) {
    EXPECT_EQ(Resource("Tools.V2.kxa", "PLM2", id), Bytes(4, 0));
    EXPECT_EQ(Resource("Tools.V2.kxa", "CPST", id), Bytes(4, 0));
  }
  EXPECT_EQ(Resource("Tools.V2.kxa", "PALM", 0), Bytes(4, 0));
  EXPECT_EQ(Resource("Tools.V2.kxa", "PALM", 1), Bytes(4, 0));
  // The palettes' icons are the main resource file's images 6001 and 6002.
  for (auto [id, image] : {std::pair<int32, int32>{-1, 6001}, {-2, 6002}}) {
    UHandle h = nullptr;
    ASSERT_EQ(RGet(MainResChain(), kx::FourCC("ICN#"), image, &h), 0);
    EXPECT_EQ(Resource("Tools.V2.kxa", "ICN#", id), HandleBytes(h)) << id;
    EXPECT_EQ(HandleBytes(h).size(), 256u);
    // The handle came from the main resource file's chain, so it is released to that file and not
    // disposed of.
    RRelease(h);
  }
  OwnedPath lib(Engine("Tools.V2.kxa"));
  int32 type = 0, creator = 0;
  EXPECT_EQ(RGetFileTypeCreator(lib, &type, &creator), 0);
  EXPECT_EQ(type, kKXARType);
  EXPECT_EQ(creator, kKSTXCreator);
  EXPECT_TRUE(IsVILibraryFile(lib));
  EXPECT_EQ(ArchiveCreate(lib, PS("x").data(), 0), fDupPath) << "not replaced without create-always";
}

TEST_F(Library, MembersAreAddedListedRemovedAndKeptAcrossReopening) {
  Create("lib.kxa");
  MakeMember("Alpha.vi", kKXIN, 0x05008003, 3000);
  MakeMember("beta.ctl", kKXCC, 0x05006035, 500);
  MakeMember("Gamma.ksb", kKXSB, 0, 20000);
  int32 ids[3] = {};
  ASSERT_EQ(AddTo("lib.kxa", "Alpha.vi", "Alpha.vi", kKXIN, 0x05008003, &ids[0]), 0);
  ASSERT_EQ(AddTo("lib.kxa", "beta.ctl", "beta.ctl", kKXCC, 0x05006035, &ids[1]), 0);
  // The version in the directory comes from this argument and not from the file: the module was
  // made with 0, yet its entry is checked below for kEngineVersion.
  ASSERT_EQ(AddTo("lib.kxa", "Gamma.ksb", "Gamma.ksb", kKXSB, kEngineVersion, &ids[2]), 0);
  EXPECT_EQ(ids[0], 1);
  EXPECT_EQ(ids[1], 2);
  EXPECT_EQ(ids[2], 3);
  // The VI and the control bring their own resources; the module does not.
  EXPECT_EQ(Resource("lib.kxa", "ICON", 1), Bytes(128, 0x5A));
  EXPECT_EQ(Resource("lib.kxa", "CPTM", 2), (Bytes{0, 0, 0, 1, 0, 0, 0, 2}));
  // The name list is stored under the member's id: a two-byte count of 1, then the length 8 and
  // "Alpha.vi".
  EXPECT_EQ(Resource("lib.kxa", "STR#", 1), (Bytes{0, 1, 8, 'A', 'l', 'p', 'h', 'a', '.', 'v', 'i'}));
  EXPECT_FALSE(HasResource("lib.kxa", "STR#", 3));
  EXPECT_FALSE(HasResource("lib.kxa", "ICON", 3));
  EXPECT_TRUE(HasResource("lib.kxa", "CPRF", 3));

  // Alpha becomes a top-level VI through the editor.
  ArchiveHookTable().editorDialog = [](ArchiveEditDialogBox *box) -> int32 {
    box->Select(0);
    box->Hit(ArchiveEditDialogBox::kTopLevel);
    return box->Hit(ArchiveEditDialogBox::kOK);
  };
  OwnedPath lib(Engine("lib.kxa"));
  ASSERT_EQ(ArchiveEditDialog(lib), 0);

  std::vector<int32> flags;
  EXPECT_EQ(List("lib.kxa", 0, &flags), (std::vector<std::string>{"Alpha.vi", "beta.ctl", "Gamma.ksb"}));
  // The directory stores 0x10 for Alpha and 0 for the other two, as the comparison below shows, so
  // the listing adds the 3 itself.
  EXPECT_EQ(flags, (std::vector<int32>{0x13, 3, 3}));
  EXPECT_EQ(List("lib.kxa", 1), (std::vector<std::string>{"Alpha.vi", "beta.ctl", "Gamma.ksb"}));
  EXPECT_EQ(List("lib.kxa", 2), (std::vector<std::string>{"Alpha.vi", "beta.ctl", "Gamma.ksb"}));
  // The first three list modes agree for these names. Mode 3 gives an order that runs ctl, ksb,
  // vi.
  EXPECT_EQ(List("lib.kxa", 3), (std::vector<std::string>{"beta.ctl", "Gamma.ksb", "Alpha.vi"}));

  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  // The name is matched without regard to case. The second call, with the member's own spelling,
  // fails because the entry has already gone.
  ASSERT_EQ(ArchiveRemoveMember(rf, PS("BETA.CTL").data()), 0);
  EXPECT_EQ(ArchiveRemoveMember(rf, PS("beta.ctl").data()), rNotFound);
  ASSERT_EQ(ArchiveClose(rf), 0);

  // Removal does not renumber: Gamma keeps id 3 and the freed id 2 leaves a gap, so the resources
  // stored under those ids still fit their entries. Both dates of an entry are the date of the
  // file that was added.
  Bytes want = DirHeader(2);
  for (const Bytes &e : {DirEntry(1, "KXIN", 0x05008003, 0x10, FileDate("Alpha.vi"), FileDate("Alpha.vi"), "Alpha.vi"),
                         DirEntry(3, "KXSB", kEngineVersion, 0, FileDate("Gamma.ksb"), FileDate("Gamma.ksb"),
                                  "Gamma.ksb")})
    want.insert(want.end(), e.begin(), e.end());
  EXPECT_EQ(Resource("lib.kxa", "ADir", 0), want);
  for (const char *t : {"STR#", "ICON", "CPTM", "STRG", "CPRF"}) EXPECT_FALSE(HasResource("lib.kxa", t, 2)) << t;

  // Unpacked again, the members are their files byte for byte.
  for (const char *name : {"Alpha.vi", "Gamma.ksb"}) {
    // A member is addressed as if the library were a folder, with its name as the last part of the
    // path.
    OwnedPath member(Engine(fs::path("lib.kxa") / name)), dest(Engine(std::string("out_") + name));
    int32 type = 0;
    // The position starts as 0, 0 so that the -1, -1 checked below must have been set by the call.
    ArchivePalettePos pos{0, 0};
    ASSERT_EQ(ArchiveExtractMember(member, dest, nullptr, &type, &pos), 0) << name;
    EXPECT_EQ(Read(std::string("out_") + name), Read(name)) << name;
    EXPECT_EQ(pos.row, -1);
    EXPECT_EQ(pos.column, -1);
  }
  OwnedPath gone(Engine(fs::path("lib.kxa") / "beta.ctl"));
  int32 type = 0;
  EXPECT_EQ(ArchiveGetMemberInfo(lib, PS("beta.ctl").data(), &type), fNotFound);
  ArchiveFileType ft{};
  // The path spells the name in another case, and the entry is found all the same.
  OwnedPath alpha(Engine(fs::path("lib.kxa") / "alpha.VI"));
  ASSERT_EQ(ArchivePathMemberInfo(alpha, &ft), 0);
  EXPECT_EQ(ft.type, kKXIN);
  EXPECT_EQ(ft.creator, kKSTXCreator);
  EXPECT_EQ(ft.mdate, FileDate("Alpha.vi"));
}

TEST_F(Library, AMemberNamedLikeAnotherButForCaseReplacesIt) {
  Create("lib.kxa");
  MakeMember("one.vi", kKXIN, 0x05006035, 100);
  MakeMember("two.vi", kKXIN, 0x05008003, 900);
  ASSERT_EQ(AddTo("lib.kxa", "one.vi", "Tool.vi", kKXIN, 0x05006035), 0);
  int32 id = 0;
  ASSERT_EQ(AddTo("lib.kxa", "two.vi", "TOOL.VI", kKXIN, 0x05008003, &id), 0);
  // The replacement takes over the old id, while the name's spelling, the contents and the version
  // word come from the new member.
  EXPECT_EQ(id, 1);
  EXPECT_EQ(List("lib.kxa", 0), (std::vector<std::string>{"TOOL.VI"}));
  OwnedPath member(Engine("lib.kxa/tool.vi")), dest(Engine("out.vi"));
  ASSERT_EQ(ArchiveExtractMember(member, dest, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Read("out.vi"), Read("two.vi"));
  ArchivePalette pal;
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  uInt32 version = 0;
  EXPECT_EQ(ArchiveFindEntry(rf, PS("tool.vi").data(), nullptr, nullptr, &version), 0);
  EXPECT_EQ(version, 0x05008003u);
  // Adding a member also adds a palette item, so a replacement that did not find the old item
  // would leave two for one member.
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &pal), 0);
  EXPECT_EQ(pal.items.size(), 1u) << "one palette item still";
  ASSERT_EQ(ArchiveClose(rf), 0);
}

TEST_F(Library, OpeningChecksTheLibraryAndMissingMembers) {
  MakeMember("plain.vi", kKXIN, 0, 10);
  OwnedPath notLib(Engine("plain.vi"));
  ResFileRefNum rf = 0;
  // A sound resource file that is no library gives mgArgErr, whereas text that is no resource file
  // at all gives rFNotFound.
  EXPECT_EQ(ArchiveOpen(notLib, &rf, openReadOnly, nullptr, nullptr), mgArgErr);
  EXPECT_EQ(ArchiveOpen(notLib, &rf, openReadWrite, nullptr, nullptr), mgArgErr);
  Write("text.kxa", {'h', 'e', 'l', 'l', 'o'});
  OwnedPath text(Engine("text.kxa"));
  EXPECT_EQ(ArchiveOpen(text, &rf, openReadOnly, nullptr, nullptr), rFNotFound);
  // A refused open must not keep one of the cache's slots.
  EXPECT_FALSE(ArchiveAnyOpen());

  Create("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  // Both start at 1 so that the zero checked for the type can be told from a value left alone.
  int32 type = 1, id = 1;
  EXPECT_EQ(ArchiveFindEntry(rf, PS("none.vi").data(), &type, &id, nullptr), fNotFound);
  EXPECT_EQ(type, 0);
  EXPECT_EQ(ArchiveRemoveMember(rf, PS("none.vi").data()), rNotFound);
  int16 mid = 5;
  EXPECT_EQ(ArchiveMemberId(rf, PS("none.vi").data(), &mid), fNotFound);
  EXPECT_EQ(mid, 0);
  // A second open of the same library answers with the same slot.
  ResFileRefNum again = 0;
  // The slot is already open for writing, and asking for it read-only still gives the same
  // reference number, not a second view of the library.
  EXPECT_EQ(ArchiveOpen(lib, &again, openReadOnly, nullptr, nullptr), 0);
  EXPECT_EQ(again, rf);
  ASSERT_EQ(ArchiveClose(rf), 0);
}

TEST_F(Library, ADamagedDirectoryIsRefusedWithoutChangingTheLibrary) {
  Create("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  {
    ResFileRefNum rf = 0;
    // The plain resource calls are used here to write a directory that the library code itself
    // would not make.
    ASSERT_EQ(ROpenFile(lib, openReadWrite, &rf, nullptr, nullptr), 0);
    UHandle h = nullptr;
    ASSERT_EQ(RGet(rf, kx::FourCC("ADir"), 0, &h), 0);
    (*h)[23] = 3;  // three entries in a directory that holds none
    // Without the mark the changed bytes would stay in memory and closing would not write them to
    // the file.
    ASSERT_EQ(RChanged(h), 0);
    ASSERT_EQ(RCloseFile(rf), 0);
  }
  // Taken after the damage, so the comparison shows what the refused add did and not what the test
  // did.
  const Bytes before = Read("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 10);
  EXPECT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), rFNotFound);
  EXPECT_EQ(Read("lib.kxa"), before);
  UHandle names = AZNewHandle(0);
  EXPECT_EQ(ArchiveDirList(lib, names, nullptr, 1, nullptr), rFNotFound);
  AZDisposeHandle(names);
}

TEST_F(Library, BatchesKeepTheCopyUntilTheyEnd) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 100);
  MakeMember("b.vi", kKXIN, 0, 100);
  const Bytes empty = Read("lib.kxa");
  OwnedPath lib(Engine("lib.kxa")), a(Engine("a.vi")), b(Engine("b.vi"));
  // Within a batch a close leaves the changed copy in its slot. The second open goes on with that
  // copy, which is why both members are in the library after a single write at the end.
  ArchiveBeginBatch();
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  ASSERT_EQ(ArchiveAddMember(rf, a, PS("a.vi").data(), kKXIN, 0, nullptr, 0), 0);
  ASSERT_EQ(ArchiveClose(rf), 0);
  EXPECT_EQ(Read("lib.kxa"), empty) << "the library waits for the end of the batch";
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  ASSERT_EQ(ArchiveAddMember(rf, b, PS("b.vi").data(), kKXIN, 0, nullptr, 0), 0);
  ASSERT_EQ(ArchiveClose(rf), 0);
  // No reference is open for the caller at this point, but the copy with the unsaved changes still
  // counts as open.
  EXPECT_TRUE(ArchiveAnyOpen());
  ASSERT_EQ(ArchiveEndBatch(), 0);
  EXPECT_FALSE(ArchiveAnyOpen());
  EXPECT_EQ(List("lib.kxa", 1), (std::vector<std::string>{"a.vi", "b.vi"}));
  // A batch must be ended once for each time it was begun. The extra call returns an error and
  // raises an assertion as well.
  EXPECT_EQ(ArchiveEndBatch(), mgArgErr);
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1) << "ending a batch that did not begin";
}

TEST_F(Library, AnOpenLibraryAtShutDownIsAConsistencyFailure) {
  Create("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  // Shutting down reports the open library but leaves its reference usable, so the close below
  // still succeeds.
  CleanUpArchive();
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  ASSERT_EQ(ArchiveClose(rf), 0);
}

// ---- Unpacking to temporary files ----

TEST_F(Library, MembersUnpackIntoMemoryOrFilesThatAreNotOpen) {
  Create("lib.kxa");
  MakeMember("small.vi", kKXIN, 0, 1000);
  MakeMember("big.vi", kKXIN, 0, 300000);
  MakeMember("other.vi", kKXIN, 0, 2000);
  for (const char *n : {"small.vi", "big.vi", "other.vi"}) ASSERT_EQ(AddTo("lib.kxa", n, n, kKXIN, 0), 0);
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);

  // A small member asked for as a resource file opens from memory; one of
  // 250000 bytes or more goes to a temporary file all the same.
  ResFileRefNum member = 0;
  Path written = nullptr;
  ASSERT_EQ(ArchiveExpandMemberToTemp(rf, PS("small.vi").data(), nullptr, &member, kKXIN, &written), 0);
  // A null path means that the member was opened from memory and there is no temporary file to
  // name.
  EXPECT_EQ(written, nullptr);
  RCloseFile(member);
  ASSERT_EQ(ArchiveExpandMemberToTemp(rf, PS("big.vi").data(), nullptr, &member, kKXIN, &written), 0);
  ASSERT_NE(written, nullptr);
  UHandle h = nullptr;
  ASSERT_EQ(RGet(member, kx::FourCC("BDHP"), 0, &h), 0);
  const Bytes bigPayload = HandleBytes(h);

  // While that file is open, the next member goes to a file of its own.
  Path second = nullptr;
  // No resource file is asked for here, just the path, so even a member of 2000 bytes is written
  // to a file.
  ASSERT_EQ(ArchiveExpandMemberToTemp(rf, PS("other.vi").data(), nullptr, nullptr, kKXIN, &second), 0);
  ASSERT_NE(second, nullptr);
  EXPECT_NE(FPathCmp(written, second), 0);
  // The handle is released first so that the next read has to fetch the data from the file again.
  // Reading it from memory could hide that the file had been overwritten.
  ASSERT_EQ(RRelease(h), 0);
  ASSERT_EQ(RGet(member, kx::FourCC("BDHP"), 0, &h), 0);
  EXPECT_TRUE(HandleBytes(h) == bigPayload) << "the open member file is untouched";
  RCloseFile(member);
  // Closed, its file is used again.
  Path third = nullptr;
  ASSERT_EQ(ArchiveExpandMemberToTemp(rf, PS("other.vi").data(), nullptr, nullptr, kKXIN, &third), 0);
  // Both earlier files are free by now, and the first one is taken again, not a third one made.
  EXPECT_EQ(FPathCmp(written, third), 0);
  // This frees the path records and leaves the files themselves in place.
  for (Path p : {written, second, third}) FDisposePath(p);
  ASSERT_EQ(ArchiveClose(rf), 0);
}

// Unpacking over a file replaces it whole: a write cut short by the host
// leaves the old file as it was, nothing beside it.
TEST_F(Library, UnpackingCutShortLeavesTheOldFile) {
  // The input is packed before the limit is set, so the write of the unpacked file is what runs
  // into it.
  const Bytes in = RandomBytes(200000, 7, 60);
  Write("in.bin", in);
  OwnedPath src(Engine("in.bin")), dst(Engine("out.bin"));
  UHandle packed = nullptr;
  ASSERT_EQ(ArchivePackFile(src, &packed), 0);
  const Bytes old = {9, 8, 7, 6, 5};
  Write("out.bin", old);
  struct sigaction ignore {}, saved {};
  // By default this signal ends the process when a file outgrows its limit. Ignored, it lets the
  // write fail with an error that the unpacking can report.
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGXFSZ, &ignore, &saved);
  rlimit was{};
  getrlimit(RLIMIT_FSIZE, &was);
  rlimit small = was;
  // Just the soft limit is lowered. The hard limit stays as it was, so an ordinary process may
  // raise the soft one again afterwards.
  small.rlim_cur = 100000;  // half the unpacked bytes
  setrlimit(RLIMIT_FSIZE, &small);
  const MgErr err = ArchiveUnpackToFile(*packed, AZGetHandleSize(packed), dst);
  // The limit and the signal's old action are restored before any check, so a failing check cannot
  // leave them in force for the tests that follow.
  setrlimit(RLIMIT_FSIZE, &was);
  sigaction(SIGXFSZ, &saved, nullptr);
  EXPECT_NE(err, 0);
  EXPECT_TRUE(Read("out.bin") == old);
  // Counts whatever the folder holds besides the two known files and the temp folder, which is
  // where an unfinished replacement would be found.
  int entries = 0;
  for (const auto &e : fs::directory_iterator(dir_)) {
    const std::string name = e.path().filename().string();
    entries += name == "out.bin" || name == "in.bin" || name == "temp" ? 0 : 1;
  }
  EXPECT_EQ(entries, 0);
  AZDisposeHandle(packed);
}

TEST_F(Library, FilesPackAndUnpackInChunks) {
  for (size_t n : {size_t(51199), size_t(51200), size_t(51201), size_t(250000)}) {
    const Bytes in = RandomBytes(n, static_cast<uint32_t>(n), 60);
    Write("in.bin", in);
    OwnedPath src(Engine("in.bin")), dst(Engine("out.bin"));
    UHandle packed = nullptr;
    ASSERT_EQ(ArchivePackFile(src, &packed), 0);
    // Packing a file piece by piece must give the bytes that packing it in memory gives, also when
    // its size is one less or one more than 51200.
    EXPECT_TRUE(HandleBytes(packed) == Pack(in)) << n;
    Write("out.bin", {1, 2, 3});  // an old file is replaced
    ASSERT_EQ(ArchiveUnpackToFile(*packed, AZGetHandleSize(packed), dst), 0);
    EXPECT_TRUE(Read("out.bin") == in) << n;
    AZDisposeHandle(packed);
  }
  Write("empty.bin", {});
  OwnedPath empty(Engine("empty.bin")), dst(Engine("out.bin"));
  UHandle packed = nullptr;
  // An empty file packs without an error but cannot be unpacked, the same rule as for bytes in
  // memory.
  ASSERT_EQ(ArchivePackFile(empty, &packed), 0);
  EXPECT_EQ(HandleBytes(packed), (Bytes{0, 0, 0, 0}));
  EXPECT_EQ(ArchiveUnpackToFile(*packed, 4, dst), rFNotFound);
  AZDisposeHandle(packed);
}

// ---- Write-back ----

TEST_F(Library, ACopyThatCannotReplaceItsLibraryIsPlacedElsewhere) {
  Write("copy.kxa", {1, 2, 3, 4});
  // The library's place holds a folder, which the copy cannot replace.
  fs::create_directories(dir_ / "lib.kxa");
  Write("lib.kxa/keep", {9});
  OwnedPath copy(Engine("copy.kxa")), lib(Engine("lib.kxa"));
  // The hooks below are plain function pointers and cannot capture locals. The statics are set
  // anew in the body because their values would survive a repeated run.
  static Path chosen;
  static int asked;
  static Path relocatedFrom, relocatedTo;
  chosen = Engine("chosen.kxa");
  asked = 0;
  relocatedFrom = relocatedTo = nullptr;
  ArchiveHookTable().chooseFile = [](ConstPStr, Path, ConstPStr, Path *out) -> MgErr {
    ++asked;
    *out = chosen;
    // Replaces the borrowed path with a duplicate, so the caller gets one of its own and the test
    // can still compare and dispose of its original.
    return FPathToPath(out);
  };
  ArchiveHookTable().relocateVIs = [](Path from, Path to) {
    // The first path is kept as it is because just the pointer is compared later. The second is
    // duplicated, since it is read after the hook has returned.
    relocatedFrom = from;
    relocatedTo = to;
    FPathToPath(&relocatedTo);
  };
  // The result is an error even though the copy found a place: the library is not where the caller
  // expects it. The VIs that point there are moved over through the hook.
  EXPECT_NE(ArchiveRescue(copy, lib), 0);
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(Read("chosen.kxa"), (Bytes{1, 2, 3, 4}));
  EXPECT_FALSE(fs::exists(dir_ / "copy.kxa"));
  EXPECT_EQ(Read("lib.kxa/keep"), (Bytes{9})) << "nothing at the library's place is removed";
  EXPECT_EQ(relocatedFrom, static_cast<Path>(lib));
  ASSERT_NE(relocatedTo, nullptr);
  EXPECT_EQ(FPathCmp(relocatedTo, chosen), 0);
  FDisposePath(relocatedTo);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0].find("chosen.kxa"), std::string::npos) << alerts_[0];
  FDisposePath(chosen);

  // Without an answer from the user the copy becomes "rescued.kxa".
  Write("copy.kxa", {5, 6});
  ArchiveHookTable().chooseFile = nullptr;
  // Cleared so that the count of one below belongs to the second rescue alone.
  alerts_.clear();
  EXPECT_NE(ArchiveRescue(copy, lib), 0);
  EXPECT_EQ(Read("rescued.kxa"), (Bytes{5, 6}));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0].find("rescued.kxa"), std::string::npos) << alerts_[0];
  EXPECT_NE(alerts_[0].find("VI library"), std::string::npos) << alerts_[0];
  for (const auto &e : fs::directory_iterator(dir_))
    EXPECT_EQ(e.path().filename().string().find(".kxnew-"), std::string::npos) << "no replacement temporaries are left";
}

TEST_F(Library, ACopyThatCanBePlacedNowhereStaysAndIsNamed) {
  Write("copy.kxa", {7});
  // The folder "missing" does not exist, so neither the library nor a rescued file beside it can
  // be made. The copy is then the sole holder of the changes and must not be deleted.
  OwnedPath copy(Engine("copy.kxa")), lib(Engine("missing/lib.kxa"));
  EXPECT_NE(ArchiveRescue(copy, lib), 0);
  EXPECT_EQ(Read("copy.kxa"), (Bytes{7}));
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_NE(alerts_[0].find("is not where it should be; move it there yourself. "), std::string::npos) << alerts_[0];
  EXPECT_NE(alerts_[0].find("copy.kxa"), std::string::npos) << alerts_[0];
}

TEST_F(Library, WriteBackReplacesTheLibraryWholeAndKeepsItsMode) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 100);
  fs::permissions(dir_ / "lib.kxa", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), 0);
  // The library is replaced by another file, which would bring its own permissions. The old ones,
  // 0640 here, have to be carried over.
  EXPECT_EQ(fs::status(dir_ / "lib.kxa").permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(List("lib.kxa", 0), (std::vector<std::string>{"a.vi"}));
  EXPECT_TRUE(alerts_.empty());
}

// ---- Palettes ----

TEST_F(Library, PaletteColumnsGrowWithTheItems) {
  Create("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  std::vector<int32> columns;
  // The palette is read again after each item because the number of columns is decided as items
  // are added, not when the menu is shown.
  for (int32 i = 1; i <= 26; ++i) {
    ASSERT_EQ(ArchiveAddPaletteEntry(rf, kPaletteVIs, i, PS("vi" + std::to_string(i)).data()), 0);
    ArchivePalette p;
    ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &p), 0);
    columns.push_back(p.columns);
    ASSERT_EQ(p.items.size(), static_cast<size_t>(i));
    ASSERT_EQ(p.titles.size(), static_cast<size_t>(i));
  }
  // The columns follow the count up to 5 and stay there while a grid of 5 by 5 has room. The 26th
  // item no longer fits in 25 places and raises them to 6.
  std::vector<int32> want = {1, 2, 3, 4, 5};
  want.resize(25, 5);
  want.push_back(6);
  EXPECT_EQ(columns, want);
  ArchivePalette p;
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &p), 0);
  EXPECT_EQ(p.items[0].kind, kPaletteKindVI);
  EXPECT_EQ(p.items[0].ref, -1);
  EXPECT_EQ(Text(p.items[0].proc), "InstrUse");
  ASSERT_EQ(ArchiveClose(rf), 0);
}

TEST_F(Library, PaletteItemsAreClearedReusedAndTheMenuCutAfterTheLastUsed) {
  Create("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  for (int32 i = 1; i <= 3; ++i)
    ASSERT_EQ(ArchiveAddPaletteEntry(rf, kPaletteControls, i, PS("c" + std::to_string(i)).data()), 0);
  // An item in the middle is blanked and not taken out, so the third keeps its position. Its id
  // becomes 0 and its title empty, which marks the place as free.
  ASSERT_EQ(ArchiveRemovePaletteEntry(rf, PS("C2").data()), 0);
  ArchivePalette p;
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteControls, &p), 0);
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[1].id, 0);
  EXPECT_TRUE(p.titles[1].empty());
  // The free slot is taken again.
  ASSERT_EQ(ArchiveAddPaletteEntry(rf, kPaletteControls, 9, PS("c9").data()), 0);
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteControls, &p), 0);
  EXPECT_EQ(p.items[1].id, 9);
  EXPECT_EQ(Text(p.items[1].proc), "DDOUse");
  // The last two arguments are the bits to set and the bits to clear. Setting 0x81 and then
  // clearing 0x80 leaves 0x01, and the other case of the name finds the same item.
  ASSERT_EQ(ArchiveSetPaletteFlags(rf, kPaletteControls, PS("C9").data(), 0x81, 0), 0);
  ASSERT_EQ(ArchiveSetPaletteFlags(rf, kPaletteControls, PS("c9").data(), 0, 0x80), 0);
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteControls, &p), 0);
  EXPECT_EQ(p.items[1].bits, 0x01);
  // The last item goes: the menu ends after the last used one.
  ASSERT_EQ(ArchiveRemovePaletteEntry(rf, PS("c3").data()), 0);
  // Removing c3 leaves c1 and c9, so both the items and the titles shrink to two. The two lists
  // are kept at equal length because they are matched by position.
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteControls, &p), 0);
  EXPECT_EQ(p.items.size(), 2u);
  EXPECT_EQ(p.titles.size(), 2u);
  // With its last used item gone the palette returns to the four zero bytes of a new library.
  for (const char *n : {"c1", "c9"}) ASSERT_EQ(ArchiveRemovePaletteEntry(rf, PS(n).data()), 0);
  ASSERT_EQ(ArchiveClose(rf), 0);
  EXPECT_EQ(Resource("lib.kxa", "PLM2", kPaletteControls), Bytes(4, 0));
  EXPECT_EQ(Resource("lib.kxa", "CPST", kPaletteControls), Bytes(4, 0));
}

TEST_F(Library, OldPaletteMenusAreConvertedOnFirstUse) {
  // An older library: 'PALM' 0 with two items (member ids 1 and 2) and
  // their name lists, and no 'PLM2'.
  OwnedPath lib(Engine("old.kxa"));
  ASSERT_EQ(RCreateFile(lib, 1, kKSTXCreator, kKXARType, 0666), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(lib, openReadWrite, &rf, nullptr, nullptr), 0);
  auto add = [&](int32 type, int32 id, const Bytes &b) {
    UHandle h = AZNewHandle(static_cast<int32>(b.size()));
    std::memcpy(*h, b.data(), b.size());
    // Once added, the handle belongs to the resource file, so it is not disposed of here.
    ASSERT_EQ(RAdd(h, rf, type, id, nullptr), 0);
  };
  add(kx::FourCC("ADir"), 0, DirHeader(0));
  // After two counts of 2, an item is a two-byte member id, a byte of bits, a byte 5 and the
  // procedure's name as a Pascal string, with a zero to make the length even. The second item's
  // bits 0x40 must come through the conversion.
  add(kx::FourCC("PALM"), 0,
      {0, 2, 0, 2, 0, 1, 0, 5, 8, 'I', 'n', 's', 't', 'r', 'U', 's', 'e', 0, 0, 2, 0x40, 5, 8, 'I', 'n', 's', 't', 'r',
       'U', 's', 'e', 0});
  // The old menu holds no titles. They come from the name lists stored under the ids in its items,
  // so ids 1 and 2 give "One" and "Two", even though the directory is empty.
  add(kx::FourCC("STR#"), 1, {0, 1, 3, 'O', 'n', 'e'});
  add(kx::FourCC("STR#"), 2, {0, 1, 3, 'T', 'w', 'o'});
  add(kx::FourCC("STR "), 1, PS("Old VIs"));
  ASSERT_EQ(RCloseFile(rf), 0);
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  // Adding to the palette converts the old menu first.
  ASSERT_EQ(ArchiveAddPaletteEntry(rf, kPaletteVIs, 3, PS("Three").data()), 0);
  ArchivePalette p;
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &p), 0);
  ASSERT_EQ(p.items.size(), 3u);
  EXPECT_EQ(p.items[0].id, 1);
  EXPECT_EQ(p.items[1].bits, 0x40);
  EXPECT_EQ(p.items[1].ref, -1);
  ASSERT_EQ(p.titles.size(), 3u);
  EXPECT_EQ(std::string(p.titles[0].begin(), p.titles[0].end()), "One");
  EXPECT_EQ(std::string(p.titles[1].begin(), p.titles[1].end()), "Two");
  EXPECT_EQ(std::string(p.titles[2].begin(), p.titles[2].end()), "Three");
  ASSERT_EQ(ArchiveClose(rf), 0);
  EXPECT_EQ(Resource("old.kxa", "PALM", 0), Bytes(4, 0)) << "the old menu is left converted";
  const Bytes items = Resource("old.kxa", "PLM2", -1);
  // Three columns: the third item raised them while they were not below the count.
  EXPECT_EQ(Bytes(items.begin(), items.begin() + 12), (Bytes{0, 3, 0, 3, 0, 1, 0, 5, 0xFF, 0xFF, 0xFF, 0xFF}));
}

// ---- The editor ----

TEST_F(Library, ACancelledEditLeavesTheLibraryAsItWas) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 100);
  MakeMember("m.ksb", kKXSB, 0, 100);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), 0);
  ASSERT_EQ(AddTo("lib.kxa", "m.ksb", "m.ksb", kKXSB, 0), 0);
  const Bytes before = Read("lib.kxa");
  OwnedPath lib(Engine("lib.kxa"));
  // What the dialog's items show as the user selects, marks and ticks;
  // a line per step: the list's dimmed lines, the selection, then per item
  // 4 to 8 greyed (g), hidden (h) or shown, item 6's text, item 8's box.
  static std::vector<std::string> seen;
  seen.clear();
  ArchiveHookTable().editorDialog = [](ArchiveEditDialogBox *box) -> int32 {
    using B = ArchiveEditDialogBox;
    auto look = [box] {
      std::string l;
      for (int32 i = 0; i < box->Lines(); ++i) l += box->Dimmed(i) ? "d" : "-";
      l += " " + std::to_string(box->Selected()) + " ";
      for (int32 item = B::kCreated; item <= B::kTopLevel; ++item)
        l += box->Greyed(item) ? 'g' : box->Shown(item) ? 's' : 'h';
      l += " " + box->Text(B::kDelete) + (box->Checked() ? " x" : " o");
      seen.push_back(l);
    };
    look();
    box->Select(0);
    look();
    box->Hit(B::kDelete);  // a.vi marked
    look();
    box->Hit(B::kTopLevel);  // no box for a member marked for deletion
    // The selection moves to the module while a.vi stays marked: the marks belong to the lines, so
    // the first line remains dimmed.
    box->Select(1);
    look();
    box->Hit(B::kTopLevel);  // nor for a code module
    look();
    box->Select(0);
    // The same button takes the mark off again, after which the top-level box is shown and can be
    // ticked.
    box->Hit(B::kDelete);  // unmarked again
    box->Hit(B::kTopLevel);
    look();
    // There are two lines, so 7 selects nothing. The selection goes to -1 and the items are greyed
    // as at the start.
    box->Select(7);
    look();
    return box->Hit(B::kCancel);
  };
  EXPECT_EQ(ArchiveEditDialog(lib), cancelError);
  EXPECT_EQ(Read("lib.kxa"), before);
  EXPECT_EQ(seen, (std::vector<std::string>{
                      "-- -1 ggggg  o",
                      "-- 0 sssss Delete o",
                      "d- 0 ssssh Undelete o",
                      "d- 1 ssssh Delete o",
                      "d- 1 ssssh Delete o",
                      "-- 0 sssss Delete x",
                      "-- -1 ggggg  o",
                  }));

  ArchiveHookTable().editorDialog = [](ArchiveEditDialogBox *box) -> int32 {
    box->Select(1);
    box->Hit(ArchiveEditDialogBox::kDelete);
    return box->Hit(ArchiveEditDialogBox::kOK);
  };
  ASSERT_EQ(ArchiveEditDialog(lib), 0);
  EXPECT_EQ(List("lib.kxa", 0), (std::vector<std::string>{"a.vi"}));
  // Deletion through the editor takes the packed contents as well as the directory entry.
  EXPECT_FALSE(HasResource("lib.kxa", "CPRF", 2));

  ArchiveHookTable().editorDialog = nullptr;
  EXPECT_EQ(ArchiveEditDialog(lib), mgNotSupported) << "the dialog is not there";
}

TEST_F(Library, TheEditorShowsTheSelectedMembersTimesAndIcon) {
  Create("lib.kxa");
  Bytes icon(128);
  // The factor 7 is odd, so the 128 values are all different and an icon that is shifted or cut
  // short cannot match by chance.
  for (size_t i = 0; i < icon.size(); ++i) icon[i] = static_cast<uInt8>(i * 7 + 1);
  MakeMember("a.vi", kKXIN, 0, 100, true, icon);
  MakeMember("m.ksb", kKXSB, 0, 100);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), 0);
  ASSERT_EQ(AddTo("lib.kxa", "m.ksb", "m.ksb", kKXSB, 0), 0);
  struct Seen {
    std::string created, modified;
    bool hasIcon = false;
    Bytes icon;
  };
  static std::vector<Seen> seen;
  seen.clear();
  ArchiveHookTable().editorDialog = [](ArchiveEditDialogBox *box) -> int32 {
    // The last line, -1, clears the selection and must also clear the times and the icon that the
    // line before it showed.
    for (int32 line : {0, 1, -1}) {
      box->Select(line);
      Seen s;
      s.created = box->Text(ArchiveEditDialogBox::kCreated);
      s.modified = box->Text(ArchiveEditDialogBox::kModified);
      uInt8 bits[128] = {};
      s.hasIcon = box->Icon(bits);
      s.icon.assign(bits, bits + 128);
      seen.push_back(s);
    }
    return box->Hit(ArchiveEditDialogBox::kCancel);
  };
  OwnedPath lib(Engine("lib.kxa"));
  EXPECT_EQ(ArchiveEditDialog(lib), cancelError);
  ASSERT_EQ(seen.size(), 3u);
  // Builds the expected text with the same date and time routines, so the check does not depend on
  // how the host writes dates.
  auto when = [](uInt32 secs) {
    char date[128], time[128];
    DateStrIntoBuf(secs, 0, date);
    TimeStrIntoBuf(secs, 0, time);
    return std::string(date) + " " + time;
  };
  std::vector<ArchiveDirEntry> entries;
  const Bytes dir = Resource("lib.kxa", "ADir", 0);
  ASSERT_EQ(ArchiveParseDirectory(dir.data(), static_cast<int32>(dir.size()), &entries), 0);
  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(seen[i].created, when(entries[i].cdate)) << i;
    EXPECT_EQ(seen[i].modified, when(entries[i].mdate)) << i;
    // Guards against an empty match: if the routines gave nothing, both sides could be alike and
    // still show no time.
    EXPECT_GT(seen[i].created.size(), 8u);
  }
  EXPECT_TRUE(seen[0].hasIcon);
  EXPECT_EQ(seen[0].icon, icon);
  EXPECT_FALSE(seen[1].hasIcon) << "a code module has no icon";
  EXPECT_FALSE(seen[2].hasIcon);
  EXPECT_EQ(seen[2].created, "");
}

// ---- Walking files ----

TEST_F(Library, WalkingPacksChangedMembersBackAndDropsFailedOnes) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0x05006035, 100);
  MakeMember("b.vi", kKXIN, 0x05008003, 100);
  MakeMember("loose.vi", kKXIN, 0, 100);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0x05006035), 0);
  ASSERT_EQ(AddTo("lib.kxa", "b.vi", "b.vi", kKXIN, 0x05008003), 0);
  OwnedPath a(Engine("lib.kxa/a.vi")), b(Engine("lib.kxa/b.vi")), loose(Engine("loose.vi"));
  // The loose file stands between two members of one library, so the walk has to leave the library
  // and come back to it.
  const Path paths[] = {a, loose, b};
  struct Seen {
    std::vector<int32> types, indexes;
    // No file has index -1, so a walk with this default does not fail.
    int32 failAt = -1;
  } seen;
  auto proc = [](ResFileRefNum rf, int32 index, int32 type, void *user) -> MgErr {
    Seen *s = static_cast<Seen *>(user);
    s->types.push_back(type);
    s->indexes.push_back(index);
    UHandle h = AZNewHandle(2);
    (*h)[0] = static_cast<uInt8>(index);
    (*h)[1] = 0x77;
    // The file takes the handle if the add succeeds. If it fails, the handle is still the
    // procedure's own and has to be freed here.
    if (RAdd(h, rf, kx::FourCC("MARK"), 0, nullptr)) AZDisposeHandle(h);
    return index == s->failAt ? 42 : mgNoErr;
  };
  ASSERT_EQ(ArchiveForEachFile(paths, 3, openReadWrite, proc, &seen), 0);
  EXPECT_EQ(seen.indexes, (std::vector<int32>{0, 1, 2}));
  EXPECT_EQ(seen.types, (std::vector<int32>{kKXIN, kKXIN, kKXIN}));
  // A loose file is changed in place, while a.vi has to be taken out of the library below before
  // its mark can be read.
  EXPECT_EQ(Resource("loose.vi", "MARK", 0), (Bytes{1, 0x77}));
  OwnedPath outA(Engine("outA.vi"));
  ASSERT_EQ(ArchiveExtractMember(a, outA, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(Resource("outA.vi", "MARK", 0), (Bytes{0, 0x77})) << "the changed member is packed back";
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  uInt32 version = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  // Packing a member back writes its entry again, which must keep the version it was added with.
  EXPECT_EQ(ArchiveFindEntry(rf, PS("b.vi").data(), nullptr, nullptr, &version), 0);
  EXPECT_EQ(version, 0x05008003u) << "with its own version word";
  ASSERT_EQ(ArchiveClose(rf), 0);

  // A failing procedure stops the walk and its changes are dropped.
  const Bytes libBefore = Read("lib.kxa");
  Seen failing;
  failing.failAt = 0;
  EXPECT_EQ(ArchiveForEachFile(paths, 3, openReadWrite, proc, &failing), 42);
  // The procedure fails on the first file, so neither the loose file nor b.vi is visited.
  EXPECT_EQ(failing.indexes, (std::vector<int32>{0}));
  EXPECT_EQ(Read("lib.kxa"), libBefore);

  // Read-only walks see every file and change none.
  Seen reading;
  ASSERT_EQ(ArchiveForEachFile(paths, 3, openReadOnly, [](ResFileRefNum rf, int32, int32, void *user) -> MgErr {
              // Just the number of visits is checked, so a fixed 0 is enough here.
              static_cast<Seen *>(user)->indexes.push_back(0);
              Bool32 there = 0;
              RHasResource(rf, kx::FourCC("MARK"), 0, &there);
              // A missing mark ends the walk with 99, so the 0 expected from the whole walk also
              // proves that the first walk's changes were saved in all three files.
              return there ? mgNoErr : 99;
            }, &reading), 0);
  EXPECT_EQ(reading.indexes.size(), 3u);
}

// ---- Exported member operations ----

TEST_F(Library, AddingFilesReportsEachRefusalWithItsStatus) {
  MakeMember("vi.vi", kKXIN, 0x05006035, 100);
  MakeMember("noPane.vi", kKXIN, 0, 100, false);
  MakeMember("mod.ksb", kKXSB, 0, 100);
  MakeMember("other.rsc", kx::FourCC("KXRS"), 0, 10);
  Write("text.txt", {'a'});
  fs::create_directories(dir_ / "folder.kxa");
  MakeMember("notlib.kxa", kx::FourCC("KXRS"), 0, 10);
  Create("lib.kxa");
  ASSERT_EQ(AddTo("lib.kxa", "vi.vi", "there.vi", kKXIN, 0), 0);
  // A position is consistent when both numbers are -1 or neither is, so {-1, 3} is refused while
  // {-1, -1} counts as a position given.
  const ArchivePalettePos none{-1, -1}, bad{-1, 3}, good{0, 2};
  struct Case {
    const char *what, *member, *file;
    const ArchivePalettePos *pos;
    Bool32 required;
    int32 status;
    MgErr err;
  } cases[] = {
      {"relative member path", nullptr, "vi.vi", nullptr, 0, kArcNotAbsolute, mgArgErr},
      {"not a resource file", "lib.kxa/x.vi", "text.txt", nullptr, 0, kArcNotResourceFile, rFNotFound},
      {"a file that cannot be a member", "lib.kxa/x.vi", "other.rsc", nullptr, 0, kArcBadFileType, mgArgErr},
      {"position required, none given", "lib.kxa/x.vi", "vi.vi", nullptr, 1, kArcNoPalettePos, mgArgErr},
      {"inconsistent position", "lib.kxa/x.vi", "vi.vi", &bad, 1, kArcBadPalettePos, mgArgErr},
      {"library path names a folder", "folder.kxa/x.vi", "vi.vi", nullptr, 0, kArcLibraryIsFolder, fDupPath},
      {"not a VI library", "notlib.kxa/x.vi", "vi.vi", nullptr, 0, kArcNotLibrary, mgArgErr},
      {"member already there", "lib.kxa/THERE.vi", "vi.vi", nullptr, 0, kArcMemberExists, fDupPath},
      {"the member cannot be added", "lib.kxa/x.vi", "noPane.vi", nullptr, 0, kArcAddFailed, rNotFound},
      {"a new library for a failed add is removed", "new1.kxa/x.vi", "noPane.vi", nullptr, 0, kArcAddFailed,
       rNotFound},
      {"position not required for code modules", "lib.kxa/m.ksb", "mod.ksb", nullptr, 1, kArcOK, mgNoErr},
      {"a position given", "lib.kxa/p.vi", "vi.vi", &good, 1, kArcOK, mgNoErr},
      {"both -1", "lib.kxa/q.vi", "vi.vi", &none, 1, kArcOK, mgNoErr},
      {"into a new library", "new2.kxa/x.vi", "vi.vi", nullptr, 0, kArcOK, mgNoErr},
  };
  for (const Case &c : cases) {
    // A null member in the table stands for the relative path "x.vi", which the operation must
    // refuse before it opens anything.
    OwnedPath m(c.member ? Engine(c.member) : FMakePath(nullptr, 1, PS("x.vi").data(), nullptr)), f(Engine(c.file));
    int32 status = -1;
    // The order of the cases matters: they share lib.kxa, and those that succeed leave members in
    // it that the list after the loop counts.
    EXPECT_EQ(AddKXAFileStatus(m, f, c.pos, c.required, &status, nullptr), c.err) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    uInt8 message[256];
    // The same refusal is asked for again to get its text, which works because a refused add
    // leaves things as they were.
    AddKXAFile(m, f, c.pos, c.required, message);
    uInt8 want[256];
    ArchiveStatusText(c.status, want);
    if (c.status == kArcOK || c.status == kArcMemberExists) continue;  // a second add finds the first
    EXPECT_EQ(Text(message), Text(want)) << c.what;
    // Successful cases have left the loop body by now, so this requires some text for each refusal
    // that gets here.
    EXPECT_EQ(c.status == 0, Text(message).empty()) << c.what;
  }
  EXPECT_FALSE(fs::exists(dir_ / "new1.kxa"));
  EXPECT_TRUE(fs::exists(dir_ / "new2.kxa"));
  // In this mode the members come sorted by name: "there.vi" was added first and is listed last.
  EXPECT_EQ(List("lib.kxa", 1), (std::vector<std::string>{"m.ksb", "p.vi", "q.vi", "there.vi"}));
  // With a position given the caller places the item: the palette has only
  // the members added without one.
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  ArchivePalette p;
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &p), 0);
  // Even q.vi, added with -1, -1, is left out of the palette, because passing a position at all
  // hands the placing over to the caller.
  ASSERT_EQ(p.titles.size(), 1u);
  EXPECT_EQ(std::string(p.titles[0].begin(), p.titles[0].end()), "there.vi");
  ASSERT_EQ(ArchiveClose(rf), 0);
  uInt8 text[256];
  ArchiveStatusText(kArcNotAbsolute, text);
  EXPECT_EQ(Text(text), "A path is not absolute.");
}

TEST_F(Library, RemovingMembersDeletesMovesOrCopiesThem) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 500);
  MakeMember("b.vi", kKXIN, 0, 500);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), 0);
  ASSERT_EQ(AddTo("lib.kxa", "b.vi", "b.vi", kKXIN, 0), 0);
  fs::create_directories(dir_ / "folder");
  // Mode 0 deletes, 1 moves out and 2 copies out. The copy has to come before the move, since both
  // take a.vi and the move removes it from the library.
  struct Case {
    const char *what, *member, *dest;
    int32 mode, status;
    MgErr err;
    int32 type;
    const char *made;  // the destination file made, or null
  } cases[] = {
      {"bad mode", "lib.kxa/a.vi", "x.vi", 3, kArcBadMode, mgArgErr, 0, nullptr},
      {"relative member", nullptr, "x.vi", 0, kArcNotAbsolute, mgArgErr, 0, nullptr},
      {"relative destination", "lib.kxa/a.vi", nullptr, 2, kArcNotAbsolute, mgArgErr, 0, nullptr},
      {"destination a folder", "lib.kxa/a.vi", "folder", 2, kArcDestIsFolder, mgArgErr, 0, nullptr},
      {"destination a library", "lib.kxa/a.vi", "lib.kxa", 2, kArcDestIsLibrary, mgArgErr, 0, nullptr},
      {"missing member copied", "lib.kxa/none.vi", "none.vi", 2, kArcUnpackFailed, fNotFound, 0, nullptr},
      {"missing member deleted", "lib.kxa/none.vi", nullptr, 0, kArcRemoveFailed, rNotFound, 0, nullptr},
      {"copy out", "lib.kxa/a.vi", "copy.vi", 2, kArcOK, mgNoErr, kKXIN, "copy.vi"},
      {"move out", "lib.kxa/A.VI", "moved.vi", 1, kArcOK, mgNoErr, kKXIN, "moved.vi"},
      {"delete", "lib.kxa/b.vi", nullptr, 0, kArcOK, mgNoErr, 0, nullptr},
  };
  for (const Case &c : cases) {
    OwnedPath m(c.member ? Engine(c.member) : FMakePath(nullptr, 1, PS("a.vi").data(), nullptr));
    OwnedPath d(c.dest ? Engine(c.dest) : FMakePath(nullptr, 1, PS("x.vi").data(), nullptr));
    // The position and the results start with values that no case expects, so a call that returned
    // early without setting them would be noticed.
    ArchivePalettePos pos{5, 5};
    int32 type = -1, status = -1;
    EXPECT_EQ(RemoveKXAFileStatus(m, d, &pos, c.mode, &type, &status, nullptr), c.err) << c.what;
    EXPECT_EQ(status, c.status) << c.what;
    // The type is reported when a file was made. A plain deletion gives 0, as the refusals do.
    EXPECT_EQ(type, c.type) << c.what;
    EXPECT_EQ(pos.row, -1) << c.what;
    if (c.made) {
      EXPECT_EQ(Read(c.made), Read("a.vi")) << c.what;
    } else if (c.dest && std::string(c.dest) != "folder" && std::string(c.dest) != "lib.kxa") {
      EXPECT_FALSE(fs::exists(dir_ / c.dest)) << c.what << ": nothing made";
    }
  }
  EXPECT_TRUE(List("lib.kxa", 0).empty()) << "a was moved out and b deleted";
}

// A save killed half-way leaves its process's temporary folder with the
// library's copy in it. The next process that makes its temporary folder
// there removes it; a live process's folder stays.
TEST_F(Library, AKilledSavesCopyGoesWithTheNextProcessFolder) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 4000);
  const Bytes before = Read("lib.kxa");
  // The child works on the same folder but has its own memory, so the temporary folder and the
  // batch it sets up do not reach the parent's state.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    static Path folder = nullptr;
    OwnedPath base(Engine("temp")), lib(Engine("lib.kxa")), a(Engine("a.vi"));
    // Leaves by _exit so that the child does not run the fixture's clean-up, which would act on
    // files the parent still needs.
    if (MakeProcessTempFolder(base, &folder)) ::_exit(1);
    // A static is used because the lambda is passed as a plain function and cannot capture a local
    // path.
    SetVITempFolderProc([](Path out) { return FPathCpy(out, folder); });
    ArchiveBeginBatch();
    ResFileRefNum rf = 0;
    if (ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr) ||
        ArchiveAddMember(rf, a, PS("a.vi").data(), kKXIN, 0, nullptr, 0) || ArchiveClose(rf))
      ::_exit(2);
    ::kill(::getpid(), SIGKILL);  // the batch never ends: the copy stays
  }
  int status = 0;
  // Waiting also reaps the child, so its process id is no longer in use when the parent makes its
  // own folder and old ones are looked for.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // An early exit with 1 or 2 means that the child failed while setting up. It fails here, so the
  // checks below do not run on a folder that was never filled.
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The folder's name holds the process id and a number from 0, which ties a leftover folder to
  // the process that made it.
  const fs::path left = temp_ / ("kxtemp" + std::to_string(child) + "-0");
  ASSERT_TRUE(fs::is_directory(left));
  EXPECT_FALSE(fs::is_empty(left)) << "the copy of the library";
  OwnedPath base(Engine("temp"));
  Path mine = nullptr, second = nullptr;
  ASSERT_EQ(MakeProcessTempFolder(base, &mine), 0);
  EXPECT_FALSE(fs::exists(left));
  ASSERT_EQ(MakeProcessTempFolder(base, &second), 0);  // this process's own first folder stays
  EXPECT_TRUE(fs::is_directory(temp_ / ("kxtemp" + std::to_string(::getpid()) + "-0")));
  EXPECT_TRUE(fs::is_directory(temp_ / ("kxtemp" + std::to_string(::getpid()) + "-1")));
  // The killed process had changed just its copy, so the library still has the bytes it had before
  // the add.
  EXPECT_EQ(Read("lib.kxa"), before);
  for (Path p : {mine, second}) {
    EXPECT_EQ(FRemove(p), 0);
    FDisposePath(p);
  }
}

TEST_F(Library, TemporaryFilesAreRemovedAtShutDown) {
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0, 100);
  MakeMember("c.ctl", kKXCC, 0, 100);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0), 0);
  ASSERT_EQ(AddTo("lib.kxa", "c.ctl", "c.ctl", kKXCC, 0), 0);
  OwnedPath lib(Engine("lib.kxa"));
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  for (const char *n : {"a.vi", "c.ctl"}) {
    int32 type = 0;
    // The type found in the directory is passed on to the unpacking, which gives the temporary
    // file an ending to match, .vi or .ctl.
    ASSERT_EQ(ArchiveFindEntry(rf, PS(n).data(), &type, nullptr, nullptr), 0);
    Path written = nullptr;
    ASSERT_EQ(ArchiveExpandMemberToTemp(rf, PS(n).data(), nullptr, nullptr, type, &written), 0);
    FDisposePath(written);
  }
  ASSERT_EQ(ArchiveClose(rf), 0);
  std::vector<std::string> names;
  for (const auto &e : fs::directory_iterator(temp_)) names.push_back(e.path().filename().string());
  // A directory is read in no fixed order, so the names are sorted before they are checked by
  // position.
  std::sort(names.begin(), names.end());
  // Neither file was held open, yet there are two of them: the file made for the VI is not used
  // again for the control.
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[0].substr(0, 4), "uarc");
  EXPECT_NE(names[0].find(".ctl"), std::string::npos);
  EXPECT_NE(names[1].find(".vi"), std::string::npos);
  // TearDown checks that CleanUpArchive leaves the folder empty.
}

}  // namespace
