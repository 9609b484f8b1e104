// The board list: model codes and types, names kept in the registry and
// tidied, interface files checked and brought up to date, the last-interface
// section written into the settings file without losing its other sections,
// and new interface files of digital boards.
#include <sys/stat.h>

#include <filesystem>

#include "boardlistfixture.h"
#include "boardmodels.h"

namespace {

using boardlisttest::BoardListTest;
using qvvyra::CVyraInterfaceEnum;
using qvvyra::VyraBoardEntry;
using vyraboard::BoardFor;

// Exercises the board list through the marks it leaves: constructing CVyraInterfaceEnum on the
// plugged boards gives entries in memory, and also writes names to the registry and a section to
// the settings file. The list tests plug boards before Start, lay out files and registry values,
// construct the list, then read all three places back. A list may be built in a scope of its own,
// or as a bare temporary, purely for those side effects. The same serial number appears in two
// notations: 0x2874A1 is "sn 2874a1" in the registry and 2651297 in the settings file.
constexpr std::uint32_t kSerialA = 0x2874A1, kSerialB = 0x2852B2, kSerialC = 0x2861C3;

// Chains the two lookups: the code expected from the identifier is the input of the type lookup.
// Code 12 stands for an identifier that is not known, and its type is 0. 0x6A251E3E differs from
// the known 0x6A251E3D in its last digit alone and still gives 12, so a match on the upper half is
// not enough.
TEST(BoardModels, IdentifierToModelCodeToInterfaceType) {
  struct Row {
    std::uint32_t pciId, code, type;
  } rows[] = {
      {0x6A051E3D, 0, 1},  {0x6A151E3D, 1, 1},  {0x6A451E3D, 2, 2},  {0x6A551E3D, 3, 2},
      {0x6A251E3D, 4, 64}, {0x6A651E3D, 5, 8},  {0x6A951E3D, 6, 8},  {0x6A351E3D, 7, 16},
      {0x6A751E3D, 8, 32}, {0x6A851E3D, 9, 32}, {0x6AA51E3D, 12, 0}, {0x6A251E3E, 12, 0},
      {0x00001E3D, 12, 0}, {0, 12, 0},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.pciId);
    EXPECT_EQ(qvvyra::ModelCodeOfPciId(r.pciId), r.code);
    EXPECT_EQ(qvvyra::InterfaceTypeOfModel(r.code), r.type);
  }
  // The 2853's codes, which no identifier gives, and codes beyond the table.
  EXPECT_EQ(qvvyra::InterfaceTypeOfModel(10), 4u);
  // Codes 10 and 11 share type 4, while 13, past the unknown code 12, must give 0 as well.
  EXPECT_EQ(qvvyra::InterfaceTypeOfModel(11), 4u);
  EXPECT_EQ(qvvyra::InterfaceTypeOfModel(13), 0u);
}

// The name is what follows the last slash or backslash, less its final extension. Only the last
// dot counts, so "my.board.iid" keeps "my.board", and a name without an extension comes back
// unchanged.
TEST(BoardModels, InterfaceNameOfAFileName) {
  struct Row {
    const char *file, *name;
  } rows[] = {
      {"img0.iid", "img0"}, {"img0", "img0"}, {"C:\\QV\\DATA\\my.board.iid", "my.board"}, {"a/b.iid", "b"},
  };
  for (const Row &r : rows) EXPECT_EQ(qvvyra::InterfaceNameOfFile(r.file), r.name) << r.file;
  // Appended in place: gcc's -O2 bounds check misreads a temporary's concatenation.
  std::string longName(80, 'n');
  longName += ".iid";
  // The 84 characters lose ".iid" and the remaining 80 are cut to 63.
  EXPECT_EQ(qvvyra::InterfaceNameOfFile(longName), std::string(63, 'n'));
}

// With no names registered and no files present, the boards get img0, img1 and img2 in the order
// they were plugged. The second half builds the list again once the files exist, to show that the
// names are stable from one start to the next.
TEST_F(BoardListTest, NewBoardsAreNamedInOrderAndListedInTheLastInterfaceSection) {
  Plug(BoardFor(0x2874, 4, kSerialA));
  Plug(BoardFor(0x2852, 2, kSerialB));
  Plug(BoardFor(0x2861, 3, kSerialC));
  Start();
  {
    CVyraInterfaceEnum list;
    EXPECT_EQ(list.BoardCount(), 3u);
    // The fields run serial number, model code, interface type, identifier, revision and name. The
    // names have no extension here because no interface file exists yet.
    const std::vector<VyraBoardEntry> expected = {
        {kSerialA, 4, 64, 0x6A251E3D, 4, "img0"},
        {kSerialB, 0, 1, 0x6A051E3D, 2, "img1"},
        {kSerialC, 5, 8, 0x6A651E3D, 3, "img2"},
    };
    ASSERT_EQ(list.Entries().size(), expected.size());
    // The sizes were asserted equal just before, so indexing both vectors with one counter stays
    // in range.
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const VyraBoardEntry &e = list.Entries()[i], &x = expected[i];
      EXPECT_EQ(std::tie(e.serialNumber, e.modelCode, e.interfaceType, e.pciId, e.revision, e.interfaceName),
                std::tie(x.serialNumber, x.modelCode, x.interfaceType, x.pciId, x.revision, x.interfaceName))
          << "board " << i;
    }
  }
  // Value names carry the serial number in lower-case hexadecimal, without a prefix.
  EXPECT_EQ(Names(), (std::map<std::string, std::string>{
                         {"sn 2874a1", "img0"}, {"sn 2852b2", "img1"}, {"sn 2861c3", "img2"}}));
  // The file is read in binary, so the carriage returns are part of what is compared. Each line is
  // a running key, the serial number in decimal and the entry's name.
  EXPECT_EQ(ReadIni(), "[LastInterface]\r\nimg0=2651297,img0\r\nimg1=2642610,img1\r\nimg2=2646467,img2\r\n");

  // Once the files exist the registered names are kept, with the extension.
  MakeInterface("img0.iid", 64, kSerialA);
  // Types 1 and 8 are those of the boards with these serial numbers, so the files match their
  // boards and nothing in them calls for a new name.
  MakeInterface("img1.iid", 1, kSerialB);
  MakeInterface("img2.iid", 8, kSerialC);
  {
    CVyraInterfaceEnum list;
    ASSERT_EQ(list.Entries().size(), 3u);
    EXPECT_EQ(list.Entries()[0].interfaceName, "img0.iid");
    EXPECT_EQ(list.Entries()[2].interfaceName, "img2.iid");
  }
  // Still three values: the second list reused the registrations and added none. The extension
  // shows in the entries and the settings file.
  EXPECT_EQ(Names().size(), 3u);
  EXPECT_EQ(ReadIni(), "[LastInterface]\r\nimg0=2651297,img0.iid\r\nimg1=2642610,img1.iid\r\nimg2=2646467,img2.iid\r\n");
}

// A stale value is an "sn" value whose serial number is not among the boards passed in. The key
// starts with 1 live name, 6 settings and 17 stale names, 24 values in all.
TEST_F(BoardListTest, StaleValuesAreRemovedFifteenAPassUntilNoneIsLeftAndSettingsStay) {
  Plug(BoardFor(0x2874, 4, kSerialA));
  Start();
  MakeInterface("mine.iid", 64, kSerialA);
  SetName("sn 2874a1", "mine");
  for (const char *setting : {"DiagDlg", "MaxBufDlg", "HistDlg", "RefreshMode", "HistoLogMode", "PropPages"})
    SetName(setting, "1");
  for (int i = 0; i < 17; ++i) SetName("sn " + std::to_string(1000 + i), "old" + std::to_string(i));
  // One pass takes fifteen.
  const std::uint32_t serial = kSerialA;
  // The result tells whether the pass deleted anything, which is what lets a caller repeat it
  // until it returns false.
  EXPECT_TRUE(CVyraInterfaceEnum::RemoveStaleEntries(&serial, 1));
  // 17 stale values less the 15 of one pass leave 2, beside the live name and the six settings.
  EXPECT_EQ(Names().size(), 1u + 6u + 2u);
  // The list's passes go on until none is left.
  for (int i = 0; i < 17; ++i) SetName("sn " + std::to_string(2000 + i), "old" + std::to_string(i));
  { CVyraInterfaceEnum list; }
  // The 2 left over and the 17 just added make 19, more than one pass can take, so reaching zero
  // proves that the constructor repeats the pass.
  std::map<std::string, std::string> names = Names();
  EXPECT_EQ(names.size(), 1u + 6u);
  EXPECT_EQ(names["sn 2874a1"], "mine");
  EXPECT_EQ(names["PropPages"], "1");
  EXPECT_FALSE(CVyraInterfaceEnum::RemoveStaleEntries(&serial, 1)) << "nothing left to delete";
}

// The second list finds a file under the name registered by the first. Its type, 64, is the
// board's own, so the file is adopted and its serial number rewritten from 0x1111 to 0x4A2B.
TEST_F(BoardListTest, AFirstStartNamesTheBoardAndASecondAdoptsItsFile) {
  Plug(BoardFor(0x2874, 4, 0x4A2B));
  Start();
  { CVyraInterfaceEnum list; }
  EXPECT_EQ(Names(), (std::map<std::string, std::string>{{"sn 4a2b", "img0"}}));
  EXPECT_EQ(ReadIni(), "[LastInterface]\r\nimg0=18987,img0\r\n");

  MakeInterface("img0.iid", 64, 0x1111);  // a file that carries another serial number
  {
    CVyraInterfaceEnum list;
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].interfaceName, "img0.iid");
  }
  FileRecord f;
  ASSERT_TRUE(ReadInterface("img0.iid", &f));
  EXPECT_EQ(f.serial, 0x4A2Bu);
  EXPECT_EQ(ReadIni(), "[LastInterface]\r\nimg0=18987,img0.iid\r\n");
}

// img0 belongs to the first board and img1 is the data of an unrelated setting, so the first free
// name is img2. The search for a free name looks at the data of the values, whatever the values
// are called.
TEST_F(BoardListTest, ASecondBoardSkipsEveryNameAValueHolds) {
  Plug(BoardFor(0x2874, 4, 0x4A2B));
  Plug(BoardFor(0x2852, 2, kSerialB));
  Start();
  MakeInterface("img0.iid", 64, 0x4A2B);
  SetName("sn 4a2b", "img0");
  SetName("HistDlg", "img1");  // any value's data takes its name
  CVyraInterfaceEnum list;
  ASSERT_EQ(list.Entries().size(), 2u);
  EXPECT_EQ(list.Entries()[1].interfaceName, "img2");
  EXPECT_EQ(Names()["sn 2852b2"], "img2");
}

// These static calls work on the registry alone, so no board is plugged and the library is not
// started. The steps build on each other: first no key, then a name set, then that name changed.
TEST_F(BoardListTest, RegisteredNamesAreReadWrittenAndRenamedByTheBoardsSerial) {
  std::string name;
  // A failed read still writes its output, setting it to "Null", so callers must go by the result
  // and not by whether the string is empty.
  EXPECT_FALSE(CVyraInterfaceEnum::GetInterfaceName(0x10, &name));
  EXPECT_EQ(name, "Null");
  EXPECT_FALSE(CVyraInterfaceEnum::IsInterfaceNameInUse("img0")) << "no key yet";
  EXPECT_FALSE(CVyraInterfaceEnum::RenameInterface(0x10, "other"));

  EXPECT_TRUE(CVyraInterfaceEnum::SetInterfaceName(0x10, "img0"));
  EXPECT_TRUE(CVyraInterfaceEnum::GetInterfaceName(0x10, &name));
  EXPECT_EQ(name, "img0");
  EXPECT_TRUE(CVyraInterfaceEnum::IsInterfaceNameInUse("img0"));
  EXPECT_FALSE(CVyraInterfaceEnum::IsInterfaceNameInUse("IMG0")) << "the data is compared exactly";
  // Renaming replaces the data under the same value, so the map below still has a single entry.
  EXPECT_TRUE(CVyraInterfaceEnum::RenameInterface(0x10, "bench"));
  EXPECT_EQ(Names(), (std::map<std::string, std::string>{{"sn 10", "bench"}}));

  // Data that would reach outside the DATA folder is no name: not read, not
  // written.
  for (const char *bad : {"..\\boot", "a/b", "c:x", "..", "x..y", "sub\\img0"}) {
    SCOPED_TRACE(bad);
    // Planted straight into the registry, since SetInterfaceName would refuse it. Reading has to
    // make the check again because the data may have come from elsewhere.
    SetName("sn 20", bad);
    EXPECT_FALSE(CVyraInterfaceEnum::GetInterfaceName(0x20, &name));
    EXPECT_EQ(name, "Null");
    EXPECT_FALSE(CVyraInterfaceEnum::SetInterfaceName(0x21, bad));
    EXPECT_FALSE(CVyraInterfaceEnum::RenameInterface(0x10, bad));
  }
  // The refused renames left the earlier name standing, and the refused writes for 0x21 created no
  // value.
  EXPECT_EQ(Names()["sn 10"], "bench");
  EXPECT_EQ(Names().count("sn 21"), 0u);
}

TEST_F(BoardListTest, ARegisteredNameThatLeavesTheDataFolderIsReplaced) {
  Plug(BoardFor(0x2874, 4, kSerialA));
  Start();
  // This file sits one level above DATA, exactly where the registered name leads. Without it the
  // name could be replaced merely because its file was missing.
  std::ofstream(data_ + "/outside.iid") << "[HEADER]\n";
  SetName("sn 2874a1", "..\\outside");
  CVyraInterfaceEnum list;
  ASSERT_EQ(list.Entries().size(), 1u);
  EXPECT_EQ(list.Entries()[0].interfaceName, "img0");
  EXPECT_EQ(Names()["sn 2874a1"], "img0");
}

// Three boards take the three outcomes of the check: a file of another family keeps its name and
// contents, one of the right family gets the new serial number, and a missing one costs the board
// its name.
TEST_F(BoardListTest, RegisteredFilesAreCheckedAndTheirSerialNumbersBroughtUpToDate) {
  Plug(BoardFor(0x2874, 4, kSerialA));  // its file is of the other digital family
  Plug(BoardFor(0x2852, 2, kSerialB));  // its file is its family's, with an old serial number
  Plug(BoardFor(0x2861, 3, kSerialC));  // its file is gone
  Start();
  MakeInterface("fromA.iid", 32, 0x1111);
  MakeInterface("fromB.iid", 1, 0x2222);
  SetName("sn 2874a1", "fromA");
  SetName("sn 2852b2", "fromB");
  SetName("sn 2861c3", "gone");
  SetName("DiagDlg", "img0");  // a value that holds "img0" keeps that name taken
  CVyraInterfaceEnum list;
  ASSERT_EQ(list.Entries().size(), 3u);
  EXPECT_EQ(list.Entries()[0].interfaceName, "fromA.iid");
  EXPECT_EQ(list.Entries()[1].interfaceName, "fromB.iid");
  // "gone" has no file, so the board is named afresh. img0 is taken by the DiagDlg data, which
  // leaves img1.
  EXPECT_EQ(list.Entries()[2].interfaceName, "img1");
  EXPECT_EQ(Names()["sn 2861c3"], "img1");

  FileRecord a, b;
  ASSERT_TRUE(ReadInterface("fromA", &a));
  EXPECT_EQ(a.type, 32u);
  EXPECT_EQ(a.serial, 0x1111u) << "a file of another family is not changed";
  ASSERT_TRUE(ReadInterface("fromB", &b));
  EXPECT_EQ(b.serial, kSerialB);
  // An analog file holds the serial number twice, in the interface record and in its analog data,
  // and both must be updated together.
  EXPECT_EQ(b.analogSerial, kSerialB);
}

// The file's type matches the board, so its serial number would be rewritten if it could be
// opened. Being locked must not count as missing, or the board would lose its registered name.
TEST_F(BoardListTest, AFileInUseElsewhereKeepsItsBoardsName) {
  Plug(BoardFor(0x2874, 4, kSerialA));
  Start();
  MakeInterface("held.iid", 64, 0x77);
  SetName("sn 2874a1", "held");
  IMGR_OBJECT *holder = nullptr;
  ASSERT_EQ(imgrOpenInterfaceName(&holder, "held"), 0u);
  ASSERT_EQ(imgrLock(holder), 0u);  // now held: others are told it is locked
  {
    CVyraInterfaceEnum list;
    ASSERT_EQ(list.Entries().size(), 1u);
    EXPECT_EQ(list.Entries()[0].interfaceName, "held.iid");
  }
  EXPECT_EQ(Names()["sn 2874a1"], "held");
  // The holder lets go before the read-back, which has to open the same file.
  imgrDispose(holder);
  FileRecord f;
  ASSERT_TRUE(ReadInterface("held", &f));
  EXPECT_EQ(f.serial, 0x77u) << "the file was left alone";
}

TEST_F(BoardListTest, TheSettingsFileKeepsItsOtherSections) {
  Plug(BoardFor(0x2874, 4, kSerialA));
  Start();
  std::ofstream(IniPath()) << "; written by the configuration utility\n[Settings]\nZoom=2\n"
                              "[LastInterface]\nimg0=1,old\nimg3=3,stale\n[More]\nx=y\n";
  { CVyraInterfaceEnum list; }
  // The section is replaced where it stands, so [More] still follows it and the stale img3 line is
  // gone. The kept lines are rewritten with carriage returns, though the input had none.
  EXPECT_EQ(ReadIni(), "; written by the configuration utility\r\n[Settings]\r\nZoom=2\r\n"
                       "[LastInterface]\r\nimg0=2651297,img0\r\n[More]\r\nx=y\r\n");

  // A settings file that cannot be read is left as it is.
  std::filesystem::remove(IniPath());
  // A directory under the file's name makes reading fail, and it must still be there after the
  // list is built.
  std::filesystem::create_directory(IniPath());
  { CVyraInterfaceEnum list; }
  EXPECT_TRUE(std::filesystem::is_directory(IniPath()));
}

// The Configuration key's path contains the version, so without CurrentVersion there is nowhere to
// look up or store a name. The board is still listed, and its settings line ends in an empty name
// after the comma.
TEST_F(BoardListTest, WithoutTheProductsVersionBoardsStayUnnamed) {
  kxplat::RegKey key;
  ASSERT_EQ(kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, qvvyra::kProductKey, 0, kxplat::kRegAllAccess, &key), 0);
  ASSERT_EQ(kxplat::RegDeleteValue(key, "CurrentVersion"), 0);
  kxplat::RegCloseKey(key);
  Plug(BoardFor(0x2852, 2, kSerialB));
  Start();
  CVyraInterfaceEnum list;
  ASSERT_EQ(list.Entries().size(), 1u);
  EXPECT_EQ(list.Entries()[0].interfaceName, "");
  EXPECT_TRUE(Names().empty());
  EXPECT_EQ(ReadIni(), "[LastInterface]\r\nimg0=2642610,\r\n");
}

// With no boards the list does no tidying either: "sn 99" matches no board, yet it stays, and no
// settings file is created.
TEST_F(BoardListTest, NoBoardsGiveAnEmptyListAndTouchNothing) {
  Start();
  SetName("sn 99", "old");
  CVyraInterfaceEnum list;
  EXPECT_EQ(list.BoardCount(), 0u);
  EXPECT_TRUE(list.Entries().empty());
  EXPECT_EQ(Names().size(), 1u);
  EXPECT_FALSE(std::filesystem::exists(IniPath()));
}

TEST_F(BoardListTest, DigitalInterfaceFilesNameTheFirstCameraOfTheirType) {
  // Both camera files are present for both rows, so each row must choose by the model in the file:
  // 2874 for type 64 and 2872 for type 32.
  MakeTextCamera("cam2872.icd", "2872");
  MakeTextCamera("cam2874.icd", "2874");
  struct Row {
    const char *file;
    std::uint32_t type, serial;
    const char *camera0;
  } rows[] = {
      {"dig64.iid", 64, 0x64, "cam2874.icd"},
      {"dig32.iid", 32, 0x32, "cam2872.icd"},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.file);
    // The initializer takes file, serial number, type, while the rows list the type before the
    // serial number.
    EXPECT_EQ(qvvyra::CreateDigitalInterfaceFile({r.file, r.serial, r.type}), 0u);
    FileRecord got;
    ASSERT_TRUE(ReadInterface(r.file, &got));
    EXPECT_EQ(got.type, r.type);
    EXPECT_EQ(got.serial, r.serial);
    EXPECT_EQ(got.name, qvvyra::InterfaceNameOfFile(r.file));
    EXPECT_EQ(got.cameras[0], r.camera0);
    // The joined string is empty only if all three remaining cameras are.
    EXPECT_EQ(got.cameras[1] + got.cameras[2] + got.cameras[3], "");
  }
  std::filesystem::remove(DataFile("cam2874.icd"));
  // A missing camera is not an error: the file is still made with its first camera empty, and the
  // remaining 2872 camera is not used in its place.
  EXPECT_EQ(qvvyra::CreateDigitalInterfaceFile({"none.iid", 7, 64}), 0u);
  FileRecord none;
  ASSERT_TRUE(ReadInterface("none.iid", &none));
  EXPECT_EQ(none.cameras[0], "");
  EXPECT_NE(qvvyra::CreateDigitalInterfaceFile({"..\\up.iid", 7, 64}), 0u) << "a name outside the DATA folder";
}

}  // namespace
