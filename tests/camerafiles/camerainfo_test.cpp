/*
 * Checks whole camera files from text to object and back. A test writes a file into a temporary
 * folder or takes a fixture, the CameraInfo constructor parses it and raises older versions to
 * 4.20, and WriteFile puts the result into the data folder, where its text is compared. The
 * fixture points the environment at the temporary folder and resets the folders remembered by the
 * process, which has to happen before the first load or save by bare name. Other tests cover the
 * error texts, partial loads, the choice of folder, the creation date and the independence of
 * copies.
 */
#include "camerainfo.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <regex>
#include <string>

#include "action.h"
#include "clock.h"
#include "fakes.h"
#include "stream.h"
#include "imgr.h"
#include "integer.h"
#include "interfaceinfo.h"
#include "registrytext.h"

namespace {

using camtest::FakeKinds;
using camtest::FakeSerial;
using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

const std::string kData = KX_CAMERA_TEST_DATA;

class CameraInfoTest : public ::testing::Test {
 protected:
  // The installation root through the environment (a host path); the
  // registry is an empty one of the folder's own. The folders are fixed
  // per process, so each test starts afresh.
  void SetUp() override {
    setenv("QVVYRAPATH", folder_.Path().c_str(), 1);
    setenv("KX_REGISTRY_ROOT", folder_.File("registry").c_str(), 1);
    ImgrProcessDetach();
    // Saving does not create this folder: WriteFileTargets removes it and gets "Could not open
    // file." from the same call.
    std::filesystem::create_directory(DataFile(""));
  }
  void TearDown() override {
    // Drops the folders remembered for this test, so that a later one does not look into a
    // temporary folder that is gone.
    ImgrProcessDetach();
    unsetenv("QVVYRAPATH");
    unsetenv("KX_REGISTRY_ROOT");
  }
  std::string DataFile(const std::string& name) { return folder_.Path() + "/DATA/" + name; }
  std::string Fixture(const std::string& name) { return ReadAll(kData + "/" + name); }
  // Loads the text from a file of the temporary folder.
  CameraInfo Load(const std::string& text, bool partial = false) {
    // Each call overwrites the same load.cam, so the object must have taken what it needs from the
    // file by the time its constructor ends.
    return CameraInfo(folder_.Write("load.cam", text), partial);
  }
  // Saves under a new name in the data folder and returns the text written.
  std::string Save(CameraInfo& camera, const std::string& name = "saved.cam") {
    EXPECT_TRUE(camera.WriteFile(name)) << camera.GetErrorMessage();
    const std::string raw = ReadAll(DataFile(name));
    // Compares the first LF with the first CR LF, so only the first line end is checked. A text
    // without line ends fails too: find gives npos on the left, while npos + 1 wraps to 0 on the
    // right.
    EXPECT_EQ(raw.find('\n'), raw.find("\r\n") + 1) << "line ends are CR LF";
    return Unix(raw);
  }
  TempFolder folder_;
  // The tests cast Serial actions to FakeSerial without a check, which holds only while these
  // kinds are in place. The test of the built-in kinds at the end does without this fixture.
  FakeKinds kinds_;
};

TEST_F(CameraInfoTest, WritesTheDocumentedLayout) {
  CameraInfo camera = Load(
      "CameraFile (4.20) { Type (Digital) Manufacturer (Maker) Model (M1) CreationDate (20000101120000)\n"
      "CameraReset { } Attribute (Gain) { } }");
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.GetErrorMessage(), "");
  // The CameraReset section was empty in the input and is still written. The header is followed by
  // one blank line and each of the two sections by two, and the comparison is exact, so a change
  // in spacing fails here.
  EXPECT_EQ(Save(camera),
            "CameraFile (4.20) {\n"
            "   Type (Digital)\n"
            "   Manufacturer (Maker)\n"
            "   Model (M1)\n"
            "   CreationDate (20000101120000)\n"
            "\n"
            "   CameraReset {\n"
            "   }\n"
            "\n"
            "\n"
            "   Attribute (Gain) {\n"
            "   }\n"
            "\n"
            "\n"
            "}\n");
}

TEST_F(CameraInfoTest, Version420RoundTripsUnchanged) {
  CameraInfo camera(kData + "/v420.cam", false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.CFVersion(), CameraFileVersion420);
  EXPECT_EQ(camera.TypeOfCamera(), CameraTypeDigital);
  EXPECT_EQ(camera.GetFilename(), "v420.cam");
  ASSERT_EQ(camera.GetAttributes().size(), 2u);
  EXPECT_EQ(camera.GetAttributes()[1].Value(), nullptr);
  ASSERT_TRUE(camera.GetResetActions());
  EXPECT_EQ(static_cast<FakeSerial*>((*camera.GetResetActions())[0])->command, "RST\r");
  // Save turns CR LF into LF but Fixture returns the bytes as stored, so the fixture must have LF
  // line ends and follow the writer's own order and indentation.
  EXPECT_EQ(Save(camera), Fixture("v420.cam"));
}

TEST_F(CameraInfoTest, Version400GainsA2872SectionAndIsWrittenAs420) {
  CameraInfo camera(kData + "/v400.cam", false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  // The version is that of the upgraded object, not of the file; a 4.00 file can therefore not be
  // told from a 4.20 one after loading.
  EXPECT_EQ(camera.CFVersion(), CameraFileVersion420);
  EXPECT_EQ(camera.ManufacturerName(), "Maker");
  EXPECT_EQ(Save(camera), Fixture("v400.out"));

  // The file's interface action for "2874" is one for both digital boards.
  ASSERT_EQ(camera.GetInterfaceInfo()->size(), 2u);
  // The update has to reach the section added by the upgrade as well as the one read from the
  // file: both must then report a bit depth of 10.
  EXPECT_TRUE(camera.UpdateObjectFromAttributes());
  for (VyraInterfaceInfo* section : *camera.GetInterfaceInfo()) EXPECT_EQ(section->GetBitDepth(), 10u);
}

TEST_F(CameraInfoTest, Version400UpgradeDependsOnTapsAndBitDepth) {
  // With a lone Tap (1) the limit lies between 16 bits, which gains the section, and 17, which
  // does not. At 8 bits Tap (0) gains it even with Tap (2) beside it, while Tap (1) with Tap (2)
  // does not. A section with Tap (2) alone does not gain it either.
  struct Case {
    const char* section;
    bool gains2872;
  } cases[] = {
      {"BitDepth (8) Tap (0) { }", true},
      {"BitDepth (16) Tap (1) { }", true},
      {"BitDepth (17) Tap (1) { }", false},
      {"Tap (2) { }", false},
      {"BitDepth (8) Tap (0) { } Tap (2) { }", true},
      {"BitDepth (8) Tap (1) { } Tap (2) { }", false},
      {"BitDepth (10) Tap (0) { } Tap (1) { }", false},
  };
  for (const Case& c : cases) {
    for (bool partial : {false, true}) {  // read whole even in a header-only load
      CameraInfo camera =
          Load(std::string("CameraFile (4.00) { InterfaceInfo (2874) { ") + c.section + " } }", partial);
      ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
      EXPECT_EQ(camera.CFVersion(), CameraFileVersion420);
      auto* list = camera.GetInterfaceInfo();
      // find returns the end of the range when no section matches, so the comparison is true just
      // when the list holds a match for 32, which has to agree with the case's flag.
      EXPECT_EQ(find(list->data(), list->data() + list->size(), 32) != list->data() + list->size(), c.gains2872)
          << c.section;
    }
  }
  CameraInfo has2872 = Load("CameraFile (4.00) { InterfaceInfo (2872) { } InterfaceInfo (2874) { Tap (0) { } } }");
  // A section already in the file is kept and no second one is added, so the count is 2 and not 3.
  EXPECT_EQ(has2872.GetInterfaceInfo()->size(), 2u);
}

TEST_F(CameraInfoTest, Version410ScalesTheUpperThresholdToTheBitDepth) {
  CameraInfo camera(kData + "/v410.cam", false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(Save(camera), Fixture("v410.out"));

  // The depth stands after the threshold, so scaling has to wait until both are known. At 40 bits
  // the scaled value no longer fits 32 bits and must stop at 0xFFFFFFFF; a plain shift of a 32-bit
  // number by 40 would be undefined.
  CameraInfo deep = Load("CameraFile (4.10) { InterfaceInfo (2874) { BinaryThreshold (1, 2) BitDepth (40) } }");
  std::uint32_t low, high;
  (*deep.GetInterfaceInfo())[0]->GetBinaryThreshold(low, high);
  EXPECT_EQ(high, 0xFFFFFFFFu);
  CameraInfo current = Load("CameraFile (4.20) { InterfaceInfo (2874) { BinaryThreshold (1, 2) BitDepth (10) } }");
  (*current.GetInterfaceInfo())[0]->GetBinaryThreshold(low, high);
  EXPECT_EQ(high, 2u);  // only older files are scaled
}

TEST_F(CameraInfoTest, RefusesBadFilesWithTheirTexts) {
  // The two spaces after the full stop are part of the text. End-of-file and line-length errors
  // come without this prefix.
  const auto p = [](int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; };
  const std::string head = "CameraFile (4.20) {\n";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"", "End of file."},
      {"\n\n", "End of file."},
      {"Camera (4.20) {", p(1) + "The 1st keyword in the camera file must be 'CameraFile', not 'Camera'."},
      {"CameraFile (5.00) {", p(1) + "The camera file version is  '5.00'.  This is an unknown version."},
      {"CameraFile 4.20 {", p(1) + "There should be an open paren after the keyword but '4.20' was found."},
      {"CameraFile (4.20)\nType", p(2) + "The CameraFile definition must start with an open brace, not 'Type'."},
      {head + "}\n\n  \nx y", p(5) +
                                  "The CameraFile object has been defined and the closing brace found, but we are "
                                  "not at the end of the file.  The token 'x' appears."},
      {head + "Colour (Red)\n}", p(2) + "The token 'Colour' is not expected."},
      {head + "Type (Color) }", p(2) + "The keyword 'Type' is followed by an unknown parameter, 'Color'. The "
                                       "parameter should be Analog or Digital."},
      {head + "CreationDate (2000) }", p(2) + "The keyword 'CreationDate' must be in the format 'yyyymmddhhmmss'."},
      {head + "InterfaceInfo (2874) { }\nInterfaceInfo (2874) { } }",
       p(3) + "The InterfaceInfo defined here is a duplicate.  Only one InterfaceInfo section per board can be "
              "defined."},
      {head + "CameraReset Action", p(2) + "The keyword 'CameraReset' must be followed by an open brace, not "
                                           "'Action'."},
      {head + "CameraReset { Reset }", p(2) + "While parsing the 'CameraReset' section, The keyword 'Reset' was "
                                              "found and is unknown."},
      {head + "CameraReset {\nAction (Serial) { }\n", "Unexpected EOF at line 4 while parsing the '' keyword."},
      {head + "Pattern (x)", p(2) + "The keyword 'Pattern' must be followed by an open brace, not '('."},
      {head + "Pattern { PG }", p(2) + "While parsing the 'Pattern' section, The keyword 'PG' was found and is "
                                       "unknown."},
      {head + "Pattern { Action (Serial) { }", "Unexpected EOF at line 3 while parsing the 'Pattern' keyword."},
      {head + "Attribute (Gain) x", p(2) + "The Attribute definition must start with an open brace, not 'x'."},
      {head + "Attribute (Gain) { Value (Integer) { } Colour }", p(2) + "The token 'Colour' is not expected."},
      {head + "Attribute (Gain) {\nValue (Float) { } }",
       p(3) + "The keyword 'CameraValue' is followed by an unknown parameter, 'Float'. The parameter should be "
              "Integer, List, or IntList."},
      {head + "Attribute (Gain) { Value (Integer) {\nColour (1) } } }",
       p(3) + "The token 'Colour' is not expected during the definition of Value."},
      {head + "Manufacturer (" + std::string(300, 'm') + ") }", "Line 2 is too long."},
  };
  // The input is added to each failure message because many cases share this loop and nothing else
  // would tell them apart.
  for (const Case& c : cases) {
    CameraInfo camera = Load(c.text);
    EXPECT_FALSE(camera.IsValid()) << c.text;
    EXPECT_EQ(camera.GetErrorMessage(), c.error) << c.text;
  }
}

// Attributes nest through list entries as deep as the reader's bound; one
// level more is refused with a parse error, however deep the file goes on.
TEST_F(CameraInfoTest, NestingOfAttributesIsBounded) {
  // Each level opens three braces on a line of its own, for the attribute, its value and the list
  // entry, and the second loop closes the same three. Current follows the entry's brace, so it
  // names an entry already read.
  const auto nested = [](int depth) {
    std::string text = "CameraFile (4.20) {\n";
    for (int i = 0; i < depth; ++i) text += "Attribute (A" + std::to_string(i) + ") { Value (List) { Name (X) {\n";
    for (int i = 0; i < depth; ++i) text += "} Current (X) } }\n";
    return text + "}\n";
  };
  const int most = CameraFileStream::kMaxNesting;
  EXPECT_TRUE(Load(nested(most)).IsValid()) << Load(nested(most)).GetErrorMessage();
  // The huge depth shows that reading stops at the bound: a reader that followed the nesting all
  // the way down would recurse 100000 levels and could run out of stack before it reported
  // anything.
  for (int depth : {most + 1, 100000}) {
    CameraInfo camera = Load(nested(depth));
    EXPECT_FALSE(camera.IsValid()) << depth;
    EXPECT_EQ(camera.GetErrorMessage(), "Parse error on line " + std::to_string(most + 2) +
                                            " of the camera file.  Attributes are nested more than 256 levels deep.");
  }
}

TEST_F(CameraInfoTest, ReadsKeywordsInAnyOrderAndCase) {
  // Repeated keywords behave differently: a second Model or Pattern action replaces the first,
  // while the actions of a second CameraReset section are added to those already there. Version
  // "4.2" is taken like "4.20", and blank lines after the closing brace are allowed.
  CameraInfo camera = Load(
      "CAMERAFILE (4.2) { model (A) Model (B) type (analog) Pattern { Action (Serial) { Command (1) } "
      "Action (Serial) { Command (2) } } CameraReset { Action (Serial) { Command (r1) } } "
      "CameraReset { Action (Serial) { Command (r2) } } }\n\n");
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.ModelName(), "B");
  EXPECT_EQ(camera.TypeOfCamera(), CameraTypeAnalog);
  ASSERT_TRUE(camera.GetDefaultPGAction());
  EXPECT_EQ(static_cast<const FakeSerial*>(camera.GetDefaultPGAction())->command, "2");  // the last one is kept
  ASSERT_EQ(camera.GetResetActions()->size(), 2u);
  EXPECT_EQ(static_cast<FakeSerial*>((*camera.GetResetActions())[1])->command, "r2");
}

TEST_F(CameraInfoTest, EmptyCameraLoadsButCannotBeWritten) {
  const std::string path = DataFile("bare.iid");
  folder_.Write("DATA/bare.iid", "CameraFile (4.2) { }");
  CameraInfo camera("bare", false);  // no folder: the data folder, ".iid" added
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.GetFilename(), "bare.iid");
  EXPECT_EQ(camera.TypeOfCamera(), CameraTypeNone);
  EXPECT_EQ(camera.GetInterfaceInfo(), nullptr);
  EXPECT_EQ(camera.GetResetActions(), nullptr);
  EXPECT_EQ(camera.GetDefaultPGAction(), nullptr);
  // Loading accepts a camera without a type but writing does not. The refusal must leave the old
  // file alone, since the empty name means the path it was loaded from.
  EXPECT_FALSE(camera.WriteFile(""));
  EXPECT_EQ(camera.GetErrorMessage(), "Unable to write the CameraInfo object, unknown camera type.");
  EXPECT_EQ(ReadAll(path), "CameraFile (4.2) { }");  // old file untouched
  EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

  CameraInfo none;
  EXPECT_EQ(none.GetErrorMessage(), "CameraInfo: default constructor.");
  EXPECT_FALSE(none.WriteFile("none"));
  // An object that was not loaded has no version, and that is what the refusal names here rather
  // than the camera type.
  EXPECT_EQ(none.GetErrorMessage(), "Unable to write CameraInfo object; version unknown.");

  CameraInfo missing("nothere", false);
  EXPECT_FALSE(missing.IsValid());
  EXPECT_EQ(missing.GetErrorMessage(), "Could not open file.");
}

TEST_F(CameraInfoTest, WriteFileTargets) {
  const std::string elsewhere = folder_.Write("cam.txt", Fixture("v420.cam"));
  CameraInfo camera(elsewhere, false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  // Removing the attributes makes the saved text differ from the loaded one, so the next check can
  // tell a real rewrite from a file left untouched.
  camera.GetAttributes().clear();
  ASSERT_TRUE(camera.WriteFile(""));  // rewrites the loaded path
  EXPECT_EQ(ReadAll(elsewhere).find("Attribute"), std::string::npos);
  ASSERT_TRUE(camera.WriteFile("C:\\other\\mycam"));  // drive and folder ignored
  EXPECT_TRUE(std::filesystem::exists(DataFile("mycam.iid")));
  ASSERT_TRUE(camera.WriteFile("mycam"));  // replaces the existing file
  EXPECT_FALSE(std::filesystem::exists(DataFile("mycam.iid.tmp")));
  // Saving under another name does not rename the object; it still goes by the file it was loaded
  // from.
  EXPECT_EQ(camera.GetFilename(), "cam.txt");

  CameraInfo unopenable = Load("CameraFile (4.20) { Type (Analog) }");
  // With the data folder gone the target cannot be opened, so the save fails although the camera
  // itself could be written.
  std::filesystem::remove_all(DataFile(""));
  EXPECT_FALSE(unopenable.WriteFile("x"));
  EXPECT_EQ(unopenable.GetErrorMessage(), "Could not open file.");

  // An empty creation date is set when the object is written.
  std::filesystem::create_directory(DataFile(""));
  const std::string text = Save(unopenable, "dated.cam");
  EXPECT_TRUE(std::regex_search(text, std::regex("CreationDate \\(20[0-9]{12}\\)"))) << text;
  // The date made for the file is also stored in the object, in the 14 digits of yyyymmddhhmmss.
  EXPECT_EQ(unopenable.GetCreationDate().size(), 14u);
}

// The data folder of names without a folder is the file-registry
// interface's: the registry's root comes before the environment's.
TEST_F(CameraInfoTest, DataFolderComesFromTheRegistryFirst) {
  // The registry value is given in the platform's form, a drive letter and backslashes before the
  // host path, so finding the folder also depends on the mapping back to the host.
  std::string root = "C:" + folder_.File("installed");
  std::replace(root.begin(), root.end(), '/', '\\');
  ASSERT_NO_FATAL_FAILURE(regtest::SetText("SOFTWARE\\Quorvan\\QV-VYRA for Windows 95/NT", "QVVYRAPATH", root));
  std::filesystem::create_directories(folder_.File("installed/DATA"));
  folder_.Write("installed/DATA/reg.iid", Fixture("v420.cam"));
  // Both folders hold a reg.iid, and the model tells which was read: "M1" comes from the
  // registry's folder, "environment" from the other.
  folder_.Write("DATA/reg.iid", "CameraFile (4.20) { Model (environment) }");

  CameraInfo camera("reg", false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.ModelName(), "M1");
  ASSERT_TRUE(camera.WriteFile("copy")) << camera.GetErrorMessage();
  EXPECT_TRUE(std::filesystem::exists(folder_.File("installed/DATA/copy.iid")));
  EXPECT_FALSE(std::filesystem::exists(DataFile("copy.iid")));
  char path[260];
  ASSERT_EQ(imgrGetDataPath(path), 0);
  // The path comes back in the form in which the registry holds it, unmapped and with a closing
  // backslash, so a file name can be appended directly.
  EXPECT_EQ(std::string(path), root + "\\DATA\\");
}

// Paths in the platform's forms reach the host through the host path layer,
// both for loading and for saving.
TEST_F(CameraInfoTest, DriveFormPathsAreMappedToTheHost) {
  folder_.Write("drive.cam", Fixture("v420.cam"));
  std::string windows = "C:" + folder_.File("drive.cam");
  std::replace(windows.begin(), windows.end(), '/', '\\');
  CameraInfo camera(windows, false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.GetFilename(), "drive.cam");
  camera.GetAttributes().clear();
  // The empty name saves to the loaded path, which was given in drive form, so the mapping has to
  // work for writing too; the host file must lose its attributes.
  ASSERT_TRUE(camera.WriteFile("")) << camera.GetErrorMessage();
  EXPECT_EQ(ReadAll(folder_.File("drive.cam")).find("Attribute"), std::string::npos);
}

// The stamp of a file saved without a creation date is the platform
// clock's time of day.
TEST_F(CameraInfoTest, CreationDateComesFromThePlatformClock) {
  const char* savedZone = std::getenv("TZ");
  // Copied because the setenv below may invalidate the pointer from getenv. Afterwards savedZone
  // is only tested for null, to tell an unset zone from an empty one.
  const std::string zone = savedZone ? savedZone : "";
  setenv("TZ", "UTC", 1);
  tzset();
  // The fraction of a second is as large as it can be, so a stamp that rounded instead of cutting
  // off would end in 07 and not 06.
  kxplat::SetFakeClock(0, 981173106LL * 1000000 + 999999);  // 2001-02-03 04:05:06.999999 UTC
  CameraInfo camera = Load("CameraFile (4.20) { Type (Digital) }");
  const std::string text = Save(camera);
  // The clock and the time zone are put back before the result is checked, so a failure cannot
  // carry them into other tests.
  kxplat::ClearFakeClock();
  if (savedZone)
    setenv("TZ", zone.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
  EXPECT_NE(text.find("CreationDate (20010203040506)"), std::string::npos) << text;
}

TEST_F(CameraInfoTest, PartialLoadKeepsHeaderAndSections) {
  CameraInfo camera(kData + "/v420.cam", true);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  EXPECT_EQ(camera.ModelName(), "M1");
  EXPECT_EQ(camera.GetInterfaceInfo()->size(), 1u);
  EXPECT_TRUE(camera.GetAttributes().empty());
  EXPECT_EQ(camera.GetResetActions(), nullptr);
  EXPECT_EQ(camera.GetDefaultPGAction(), nullptr);
  // A partial object lacks the attributes and actions of its file, and writing it over that file
  // would lose them, so it refuses to be written at all.
  EXPECT_FALSE(camera.WriteFile("p"));
  EXPECT_EQ(camera.GetErrorMessage(), "Cannot save a partial object.");

  // The skip counts braces inside a parenthesised serial command.
  CameraInfo unbalanced =
      Load("CameraFile (4.20) { CameraReset { Action (Serial) { Command ({) } } }", true);
  // The skip counts the brace in the command as a third opening one, after those of CameraReset
  // and Action. The three closing braces are then used up by the skip, and none is left for
  // CameraFile.
  EXPECT_FALSE(unbalanced.IsValid());
  EXPECT_EQ(unbalanced.GetErrorMessage(), "End of file.");
  // The full read takes the brace between the parens as the command's text, so the same braces
  // balance.
  EXPECT_TRUE(Load("CameraFile (4.20) { CameraReset { Action (Serial) { Command ({) } } }").IsValid());
}

TEST_F(CameraInfoTest, CopiesAreDeep) {
  CameraInfo original(kData + "/v420.cam", false);
  ASSERT_TRUE(original.IsValid());
  CameraInfo copy(original);
  EXPECT_NE((*copy.GetInterfaceInfo())[0], (*original.GetInterfaceInfo())[0]);
  EXPECT_NE((*copy.GetResetActions())[0], (*original.GetResetActions())[0]);
  EXPECT_NE(copy.GetDefaultPGAction(), original.GetDefaultPGAction());
  auto* gain = dynamic_cast<CameraValueInteger*>(copy.GetAttributes()[0].Value());
  ASSERT_TRUE(gain);
  EXPECT_TRUE(gain->SetCurrentValue(100));
  int current;
  dynamic_cast<CameraValueInteger*>(original.GetAttributes()[0].Value())->GetCurrentInternalValue(current);
  // The original must keep its 12 although the copy was set to 100; a shared value object would
  // show the change here.
  EXPECT_EQ(current, 12);

  CameraInfo assigned;
  assigned = copy;
  // Assigned over only after its contents went to assigned, which therefore has to hold its own
  // copies for the checks below to pass.
  copy = Load("CameraFile (4.20) { Type (Analog) }");
  EXPECT_EQ(copy.GetResetActions(), nullptr);  // absent lists stay absent
  EXPECT_EQ(copy.GetInterfaceInfo(), nullptr);
  CameraInfo& self = assigned;
  assigned = self;
  EXPECT_TRUE(assigned.IsValid());
  EXPECT_EQ(assigned.GetAttributes().size(), 2u);
  std::string text = Save(assigned);
  // The 100 set in copy reached assigned before copy was replaced, and it is saved as the internal
  // number 200.
  EXPECT_NE(text.find("Current (200)"), std::string::npos) << text;
}

TEST(CameraInfoBuiltInKinds, ReadsSectionsAndReportsKindsItCannotRead) {
  TempFolder folder;
  CameraInfo camera(folder.Write("c.cam", "CameraFile (4.20) {\nInterfaceInfo (2874) { } }"), false);
  EXPECT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  const std::string resetText = "CameraFile (4.20) { CameraReset { Action (Clock) { } } }";
  CameraInfo reset(folder.Write("c.cam", resetText), false);
  EXPECT_TRUE(reset.IsValid()) << reset.GetErrorMessage();
  // A kind whose reader is taken away is reported, not misread.
  const CameraFileKinds::ActionMaker clock = CameraFileKinds::FindActionMaker("CLOCK");
  ASSERT_TRUE(clock);
  CameraFileKinds::SetActionMaker("CLOCK", nullptr);
  CameraInfo unknown(folder.Write("c.cam", resetText), false);
  // Restored before the check, so a failing comparison cannot leave the kind missing.
  CameraFileKinds::SetActionMaker("CLOCK", clock);
  // The kind is looked up in upper case but reported as the file spells it, 'Clock'.
  EXPECT_EQ(unknown.GetErrorMessage(),
            "Parse error on line 1 of the camera file.  Actions of the kind 'Clock' are not supported.");
}

}  // namespace
