/*
 * Reads InterfaceInfo sections from text, alone or within a whole camera file, and tests what the
 * accessors report, which message a refusal gives and what text is written back. A setting has an
 * in-use flag beside its value: reading or setting it turns the flag on, a refused scaling, LUT or
 * window turns it off, and only settings in use are written or merged. The acquisition window is
 * stored as given and normalised for the board when it is fetched or written. Types are bit masks,
 * 32 for 2872, 64 for 2874 and 96 for both, which decide the order in a file and which sections
 * can merge.
 */
#include "interfaceinfo.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "camerainfo.h"
#include "fakes.h"
#include "serial.h"
#include "stream.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }

// Section turns text into an object, Body does the same for the inside of a 2874 section, and
// Written turns an object back into text.
class InterfaceInfoTest : public ::testing::Test {
 protected:
  CameraFileStream& Open(const std::string& text) {
    // The name takes the number of streams so far, in0.cam, in1.cam and so on, so a new text does
    // not overwrite a file that is still open. The unique_ptr keeps the returned reference good
    // when the vector grows.
    streams_.push_back(std::make_unique<CameraFileStream>(
        folder_.Write("in" + std::to_string(streams_.size()) + ".cam", text), CameraFileStream::Read));
    return *streams_.back();
  }
  // A section through the factory; text starts at the type word.
  std::unique_ptr<VyraInterfaceInfo> Section(const std::string& text, std::string* error = nullptr,
                                             bool partial = false) {
    std::string e;
    VyraInterfaceInfo* s = VyraInterfaceInfo::CreateFromStream(Open(text), e, CameraFileVersion420, nullptr, partial);
    if (error) *error = e;
    // The factory must give either a section or a message, not both and not neither; each call
    // through this helper checks that.
    EXPECT_EQ(s == nullptr, !e.empty()) << text << ": " << e;
    return std::unique_ptr<VyraInterfaceInfo>(s);
  }
  std::unique_ptr<VyraInterfaceInfo> Body(const std::string& body) {
    std::string error;
    auto s = Section("(2874) {\n" + body + "\n}", &error);
    EXPECT_TRUE(s) << body << ": " << error;
    return s;
  }
  // Writes the section alone; the text with LF line ends, or the error.
  std::string Written(VyraInterfaceInfo& section, bool expectOk = true) {
    return WriteSectionText(folder_, section, expectOk);
  }
  TempFolder folder_;
  // Members are destroyed in reverse order, so the streams go before the folder that holds their
  // files.
  std::vector<std::unique_ptr<CameraFileStream>> streams_;
};

// Every shared keyword and every digital setting, in the writer's order.
const std::string kHead =
    "CameraFile (4.20) {\n"
    "   Type (Digital)\n"
    "   Manufacturer (Maker)\n"
    "   Model (M1)\n"
    "   CreationDate (20000101120000)\n"
    "\n";
const std::string k2872 =
    "   InterfaceInfo (2872) {\n"
    "      BinaryThreshold (0, 4095)\n"
    "      BitDepth (12)\n"
    "      FrameTimeout (0)\n"
    "      Scaling (0)\n"
    "      DetectPCLK (Yes)\n"
    "      Interlaced (No)\n"
    "      OnBoardClock (20)\n"
    "   }\n"
    "\n"
    "\n";
// Shared keywords come first, AcquisitionWindow to ScanType, then the digital ones, DetectPCLK to
// Tap, each group in alphabetical order. The window is already in normal form, its width being 80
// * 8 = 640, so it is written back unchanged.
const std::string k2874 =
    "   InterfaceInfo (2874) {\n"
    "      AcquisitionWindow (8, 4, 640, 480)\n"
    "      BinaryThreshold (10, 200)\n"
    "      BitDepth (10)\n"
    "      FrameTimeout (5000)\n"
    "      LUT (InverseLog)\n"
    "      LUTTransform (15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, -1)\n"
    "      MaxImageSize (1024, 768)\n"
    "      Scaling (2)\n"
    "      ScanType (Area)\n"
    "      DetectPCLK (No)\n"
    "      Enables {\n"
    "         Mode (0xa)\n"
    "         HEnable (0x1)\n"
    "         VEnable (0x3)\n"
    "      }\n"
    "\n"
    "      HSyncBlanking (Yes)\n"
    "      Interlaced (Yes) {\n"
    "         Current (Yes)\n"
    "         Mode (Field)\n"
    "         Sequential (Odd)\n"
    "      }\n"
    "\n"
    "      OnBoardClock (40.5)\n"
    "      Serial {\n"
    "         Baud (9600)\n"
    "         Databits (8)\n"
    "         DTR (Low)\n"
    "         Parity (N)\n"
    "         RTS (High)\n"
    "         Stopbits (1)\n"
    "         TermChars (\\r\\n)\n"
    "      }\n"
    "\n"
    "      SignalLevels {\n"
    "         DataLines (RS422)\n"
    "         EnableA (TTL, High)\n"
    "         EnableB (RS422, Low)\n"
    "         EnableC (TTL, TriState)\n"
    "         EnableD (RS422, High)\n"
    "         MasterClock (TTL)\n"
    "         PGOutput (RS422)\n"
    "         PixelClock (TTL, Low)\n"
    "      }\n"
    "\n"
    "      SynchronizeEnables (No)\n"
    "      Tap (0) {\n"
    "         Position (HalfLeft)\n"
    "         Start (Left, Top)\n"
    "      }\n"
    "\n"
    "      Tap (2) {\n"
    "         Position (HalfRight)\n"
    "         Start (Right, Bottom)\n"
    "      }\n"
    "   }\n"
    "\n"
    "\n";
// A LineScan window needs top 0 to come back unchanged. Its height of 1 may stay odd because
// Current (No) turns off the rule for interlaced frames.
const std::string kDigital =
    "   InterfaceInfo (Digital) {\n"
    "      AcquisitionWindow (16, 0, 2048, 1)\n"
    "      ScanType (LineScan)\n"
    "      Interlaced (Yes) {\n"
    "         Current (No)\n"
    "         Mode (Frame)\n"
    "         Simultaneous (1, -2)\n"
    "      }\n"
    "   }\n"
    "\n"
    "\n";

TEST_F(InterfaceInfoTest, SectionsOfEveryDigitalTypeWriteBackUnchangedInTypeOrder) {
  const std::string canonical = kHead + k2872 + k2874 + kDigital + "}\n";
  // The second input has its sections in the order 96, 64, 32; writing sorts them by type, so both
  // inputs end as the same text.
  for (const std::string& input : {canonical, kHead + kDigital + k2874 + k2872 + "}\n"}) {
    const std::string path = folder_.Write("cam.cam", input);
    CameraInfo camera(path, false);
    ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
    ASSERT_EQ(camera.GetInterfaceInfo()->size(), 3u);
    ASSERT_TRUE(camera.WriteFile("")) << camera.GetErrorMessage();
    EXPECT_EQ(Unix(ReadAll(path)), canonical);
  }

  // What was read is what the accessors report.
  CameraInfo camera(folder_.File("cam.cam"), false);
  auto* list = camera.GetInterfaceInfo();
  VyraInterfaceInfo** end = list->data() + list->size();
  // A miss would return end, which must not be dereferenced; the file holds all three types, so
  // both lookups here succeed.
  auto* s2874 = dynamic_cast<Vyra287xInterfaceInfo*>(*find(list->data(), end, 64));
  ASSERT_TRUE(s2874);
  long lut[16];
  s2874->GetLUTTransformArray(lut);
  EXPECT_EQ(lut[0], 15);
  EXPECT_EQ(lut[15], -1);
  EXPECT_EQ(s2874->GetLUT(), kLUTInverseLog);
  EXPECT_EQ(s2874->GetOnBoardClockFrequency(), 40.5);
  // Taps 0 and 2 set bits 0 and 2: 1 + 4 = 5.
  EXPECT_EQ(s2874->GetActiveTapMask(), 5u);
  EXPECT_EQ(s2874->GetSerialInfo()->GetTermChars(), "\r\n");
  EXPECT_EQ(s2874->GetEnableCPolarity(), SignalPolarityTriState);
  EXPECT_FALSE(s2874->InFrameMode());
  auto* digital = dynamic_cast<Vyra287xInterfaceInfo*>(*find(list->data(), end, 96));
  int first, second;
  EXPECT_TRUE(digital->IsSimultaneous(first, second));
  EXPECT_EQ(second, -2);
}

TEST_F(InterfaceInfoTest, TheFactoryTakesOnlyDigitalTypeWords) {
  // Digital covers both boards, 32 + 64 = 96, and is accepted in upper, lower or mixed case.
  struct Case {
    const char* word;
    imgItypeEnum type;  // 0: refused
  } cases[] = {{"2872", 32}, {"2874", 64}, {"Digital", 96}, {"DIGITAL", 96}, {"digital", 96},
               {"2873", 0},  {"2852", 0},  {"Analog", 0}};
  for (const Case& c : cases) {
    std::string error;
    auto section = Section(std::string("\n(") + c.word + ") { }", &error);
    if (c.type) {
      ASSERT_TRUE(section) << c.word << ": " << error;
      EXPECT_EQ(section->GetInterfaceType(), c.type);
      EXPECT_TRUE(*section == c.type);
      EXPECT_TRUE(dynamic_cast<Vyra287xInterfaceInfo*>(section.get()));
    } else {
      EXPECT_EQ(error, P(2) + "The keyword 'InterfaceInfo' is followed by an unknown parameter, '" + c.word +
                           "'. The parameter should be 2872 or 2874.");
    }
  }
  // An interface action hands over the word it read.
  std::string error;
  // The caller has already read the type word and passes it by pointer, so this text starts at the
  // brace.
  const std::string word = "DIGITAL";
  std::unique_ptr<VyraInterfaceInfo> given(
      VyraInterfaceInfo::CreateFromStream(Open("{ BitDepth (9) }"), error, CameraFileVersion420, &word, false));
  ASSERT_TRUE(given) << error;
  EXPECT_EQ(given->GetInterfaceType(), 96);
  EXPECT_EQ(given->GetBitDepth(), 9u);

  Section("2874 { }", &error);
  EXPECT_EQ(error, P(1) + "There should be an open paren after the keyword but '2874' was found.");
}

TEST_F(InterfaceInfoTest, BadSharedKeywordsAreRefusedWithTheirTexts) {
  // One number short: the closing paren stands where a comma is wanted.
  const std::string lut15 = "LUTTransform (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14)";
  // One number too many: a comma stands where the closing paren is wanted.
  const std::string lut17 = "LUTTransform (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16)";
  const std::string lutHead = P(2) + "The keyword 'LUTTransform' must be followed by 16 comma separated numbers. ";
  const std::string btHead = P(2) + "The keyword 'BinaryThreshold' must be followed by two comma separated numbers. ";
  const std::string awHead = P(2) + "The keyword 'AcquisitionWindow' must be followed by four comma separated numbers. ";
  const std::string misHead = P(2) + "The keyword 'MaxImageSize' must be followed by two comma separated numbers. ";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"Scaling (3)", P(2) + "The scaling factor 3 is not valid."},
      {"Scaling (-8)", P(2) + "The scaling factor -8 is not valid."},
      {"Scaling (two)", P(2) + "The string 'two' is not a valid integer."},
      {"LUT (7)", P(2) + "The LUT value '7' is not valid."},
      {"LUT (0x10)", P(2) + "The LUT value '0x10' is not valid."},
      {"LUT x", P(2) + "There should be an open paren after the keyword but 'x' was found."},
      {"LUTTransform 0", lutHead + "(missing open paren)"},
      {lut15, lutHead + "(comma missing)"},
      {lut17, lutHead + "(missing closing paren)"},
      {"LUTTransform (0, x", P(2) + "The string 'x' is not a valid integer."},
      {"BinaryThreshold 1", btHead + "(missing open paren)"},
      {"BinaryThreshold (1 2)", btHead + "(comma missing)"},
      {"BinaryThreshold (1, 2, 3)", btHead + "(missing closing paren)"},
      {"AcquisitionWindow 0", awHead + "(missing open paren)"},
      {"AcquisitionWindow (0 0", awHead + "(first comma missing)"},
      {"AcquisitionWindow (0, 0 0", awHead + "(second comma missing)"},
      {"AcquisitionWindow (0, 0, 0 0", awHead + "(third comma missing)"},
      {"AcquisitionWindow (0, 0, 0, 0 0", awHead + "(missing closing paren)"},
      {"MaxImageSize [", misHead + "(missing open paren)"},
      {"MaxImageSize (640 480", misHead + "(comma missing)"},
      {"MaxImageSize (640, 480 x", misHead + "(missing closing paren)"},
      {"ScanType (Diagonal)", P(2) + "The keyword 'ScanType' is followed by an unknown parameter, 'Diagonal'. The "
                                     "parameter should be Area or LineScan."},
      {"FrameTimeout (1.5)", P(2) + "The string '1.5' is not a valid integer."},
      {"BitDepth (1 2)", P(2) + "The string '1 2' is not a valid integer."},
      {"BitDepth (12", P(3) + "There should be a closing paren here!  Instead '}' was found."},
      {"Colour (Red)", P(2) + "The token 'Colour' is not expected during the definition of InterfaceInfo."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Section("(2874) {\n" + c.body + "\n}", &error)) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
  }
}

TEST_F(InterfaceInfoTest, SharedValuesAsReadAndWritten) {
  // The keyword is found in lower case too, and Gamma is a second name for Normal. The writer uses
  // its own order and names, whatever the text had.
  auto gamma = Body("lut (Gamma) Scaling (0) BinaryThreshold (100)");
  EXPECT_TRUE(gamma->UseLUT());
  EXPECT_EQ(gamma->GetLUT(), kLUTNormal);
  std::uint32_t low, high;
  gamma->GetBinaryThreshold(low, high);
  EXPECT_EQ(low, 100u);
  EXPECT_EQ(high, 255u);  // a single number keeps the high limit
  EXPECT_EQ(Written(*gamma),
            "InterfaceInfo (2874) {\n   BinaryThreshold (100, 255)\n   LUT (Normal)\n   Scaling (0)\n}\n");

  // -1 is stored as the unsigned 0xFFFFFFFF and written as a signed number again; 0x10 is written
  // in decimal as 16.
  auto reversed = Body("BinaryThreshold (300, 10) FrameTimeout (-1) BitDepth (0x10)");
  reversed->GetBinaryThreshold(low, high);
  EXPECT_EQ(low, 300u);
  EXPECT_EQ(high, 10u);  // no range or order test
  EXPECT_EQ(reversed->GetFrameTimeout(), 0xFFFFFFFFu);
  EXPECT_EQ(reversed->GetBitDepth(), 16u);
  EXPECT_EQ(Written(*reversed),
            "InterfaceInfo (2874) {\n   BinaryThreshold (300, 10)\n   BitDepth (16)\n   FrameTimeout (-1)\n}\n");

  // Code 6 has no name: written as the number, it reads back as 6.
  auto six = Body("LUT (6)");
  EXPECT_EQ(six->GetLUT(), kLUTUnnamed);
  const std::string sixText = Written(*six);
  EXPECT_EQ(sixText, "InterfaceInfo (2874) {\n   LUT (6)\n}\n");
  std::string error;
  // sizeof counts the terminating null, so less 1 it is the 13 letters of the keyword; the factory
  // wants the text behind them.
  auto sixAgain = Section(sixText.substr(sizeof "InterfaceInfo" - 1), &error);
  ASSERT_TRUE(sixAgain) << error;
  EXPECT_EQ(sixAgain->GetLUT(), kLUTUnnamed);

  // The two numbers the reader takes for an overflow are refused when
  // written, never put into a file that would not load.
  auto extreme = Body("");
  extreme->SetFrameTimeout(0x7FFFFFFFu);
  EXPECT_EQ(Written(*extreme, false),
            "Unable to write the InterfaceInfo object; the FrameTimeout value 2147483647 cannot be read back.");
  extreme->SetFrameTimeout(0x80000000u);
  EXPECT_EQ(Written(*extreme, false),
            "Unable to write the InterfaceInfo object; the FrameTimeout value -2147483648 cannot be read back.");
  // 2147483646 is one below the limit and can be written, which leaves the threshold as the only
  // value to refuse.
  extreme->SetFrameTimeout(0x7FFFFFFEu);
  extreme->SetBinaryThreshold(0x80000000u, 1);
  EXPECT_EQ(Written(*extreme, false),
            "Unable to write the InterfaceInfo object; the BinaryThreshold value -2147483648 cannot be read back.");

  auto none = Body("");
  // Nothing was given, so nothing is written. The getters still answer with defaults, and entry 7
  // of the default LUT transform is 7.
  EXPECT_EQ(Written(*none), "InterfaceInfo (2874) {\n}\n");
  EXPECT_FALSE(none->UseFrameTimeout());
  EXPECT_EQ(none->GetFrameTimeout(), 100u);  // defaults stay readable
  EXPECT_EQ(none->GetBitDepth(), 8u);
  long lut[16];
  none->GetLUTTransformArray(lut);
  EXPECT_EQ(lut[7], 7);

  // Numbers of a LUT transform are kept as they are read, even when the
  // keyword then fails.
  CameraFileStream& bad = Open("{ LUTTransform (9, 8, 7) }");
  // The factory returns null on failure, so the constructor is called directly to get at the
  // half-read object. Entries 0 to 2 hold 9, 8 and 7, and entry 3 keeps its default of 3.
  Vyra287xInterfaceInfo partlyRead(bad, 64, CameraFileVersion420, false);
  EXPECT_FALSE(partlyRead.IsValid());
  EXPECT_FALSE(partlyRead.UseLUTTransformArray());
  partlyRead.GetLUTTransformArray(lut);
  EXPECT_EQ(lut[2], 7);
  EXPECT_EQ(lut[3], 3);

  // A type without a word cannot be written.
  ASSERT_TRUE(none->ChangeType(33));
  EXPECT_EQ(Written(*none, false), "Unable to write InterfaceInfo object; type unknown.");
}

TEST_F(InterfaceInfoTest, SettersKeepOrRefuse) {
  Vyra287xInterfaceInfo s;
  EXPECT_FALSE(s.IsValid());
  EXPECT_EQ(s.GetErrorMessage(), "VyraInterfaceInfo undefined error.");
  EXPECT_TRUE(s.SetScaling(4));
  // The refusal also turns off the use of the scaling, while the 4 set before stays stored.
  EXPECT_FALSE(s.SetScaling(3));
  EXPECT_FALSE(s.UseScaling());
  EXPECT_EQ(s.GetScaling(), 4);  // the refused value is not stored
  EXPECT_TRUE(s.SetScaling("0x8"));
  EXPECT_EQ(s.GetScaling(), 8);
  EXPECT_TRUE(s.SetScaling("none"));  // no leading digits: 0
  EXPECT_EQ(s.GetScaling(), 0);

  EXPECT_TRUE(s.SetLUT("inverseBinary"));
  EXPECT_EQ(s.GetLUT(), kLUTInverseBinary);
  // Text that is no name is read as a number; 3 is the code of InverseLog.
  EXPECT_TRUE(s.SetLUT("03"));
  EXPECT_EQ(s.GetLUT(), kLUTInverseLog);
  EXPECT_FALSE(s.SetLUT(-1));
  EXPECT_FALSE(s.UseLUT());
  // 6 has no name but is a valid code, so it is accepted where -1 is not.
  EXPECT_TRUE(s.SetLUT(6));

  // The usual C prefixes apply: 0x10 is 16, and 010 is octal for 8.
  EXPECT_TRUE(s.SetBinaryThreshold("0x10", "010"));
  std::uint32_t low, high;
  s.GetBinaryThreshold(low, high);
  EXPECT_EQ(low, 16u);
  EXPECT_EQ(high, 8u);
  EXPECT_TRUE(s.SetFrameTimeout(7));
  EXPECT_TRUE(s.UseFrameTimeout());
}

TEST_F(InterfaceInfoTest, TheWindowIsNormalisedForTheBoard) {
  // Widths go down to a multiple of 8, 645 to 640, but not below one step, so 5 gives 8; with an
  // analog bit the step is 4, and 6 gives 4. A height of 0 becomes 1, and LineScan sets the top to
  // 0. Interlaced frames need an even height, so 481 gives 480 and 1 gives 2, while Field mode or
  // Current (No) leaves 481 alone. Left is not rounded.
  struct Case {
    std::string body;
    imgItypeEnum type;
    std::uint32_t left, top, width, height;
  } cases[] = {
      {"AcquisitionWindow (3, 5, 645, 0)", 64, 3, 5, 640, 1},
      {"AcquisitionWindow (3, 5, 5, 7)", 64, 3, 5, 8, 7},
      {"AcquisitionWindow (0, 0, 6, 2)", 33, 0, 0, 4, 2},  // an analog bit: steps of 4
      {"AcquisitionWindow (0, 0, 643, 2)", 33, 0, 0, 640, 2},
      {"ScanType (LineScan) AcquisitionWindow (1, 9, 64, 1)", 64, 1, 0, 64, 1},
      {"AcquisitionWindow (1, 9, 64, 1) ScanType (LineScan)", 64, 1, 0, 64, 1},
      {"Interlaced (Yes) { Current (Yes) } AcquisitionWindow (0, 0, 8, 481)", 64, 0, 0, 8, 480},
      {"Interlaced (Yes) { Current (Yes) } AcquisitionWindow (0, 0, 8, 1)", 64, 0, 0, 8, 2},
      {"Interlaced (Yes) { Current (Yes) Mode (Field) } AcquisitionWindow (0, 0, 8, 481)", 64, 0, 0, 8, 481},
      {"Interlaced (Yes) { Current (No) } AcquisitionWindow (0, 0, 8, 481)", 64, 0, 0, 8, 481},
  };
  for (const Case& c : cases) {
    auto s = Body(c.body);
    ASSERT_TRUE(s);
    // The factory takes no analog type, so the type is changed after reading. This works because
    // the window is normalised when it is fetched, by the settings in force then; the order of the
    // keywords does not matter either.
    ASSERT_TRUE(s->ChangeType(c.type));
    std::uint32_t left, top, width, height;
    s->GetAcquisitionWindow(left, top, width, height);
    EXPECT_EQ(left, c.left) << c.body;
    EXPECT_EQ(top, c.top) << c.body;
    EXPECT_EQ(width, c.width) << c.body;
    EXPECT_EQ(height, c.height) << c.body;
  }
}

TEST_F(InterfaceInfoTest, SetWindowStaysWithinTheMaximumImageSize) {
  auto s = Body("MaxImageSize (640, 480)");
  std::uint32_t left, top, width, height;
  EXPECT_TRUE(s->SetAcquisitionWindow(0, 0, 640, 480));
  EXPECT_TRUE(s->UseAcquisitionWindow());
  // 10 + 640 = 650 is past 640. The refusal also turns off the window that the call before had
  // turned on.
  EXPECT_FALSE(s->SetAcquisitionWindow(10, 0, 640, 480));
  EXPECT_FALSE(s->UseAcquisitionWindow());
  s->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(left, 10u);  // stored before the failing step
  EXPECT_EQ(top, 0u);
  EXPECT_EQ(width, 640u);  // still the earlier width

  // Left plus width and top plus height may reach the maximum but not pass it: 8 + 632 = 640 is
  // accepted, 8 + 473 = 481 is not. In the last two cases a 32-bit sum would wrap, 10 + 0xFFFFFFFF
  // giving 9, and must not let the window through.
  struct Case {
    std::uint32_t left, top, width, height;
    bool ok;
  } cases[] = {
      {641, 0, 0, 0, false},       {0, 481, 0, 0, false},           {8, 8, 632, 472, true},
      {8, 8, 632, 473, false},     {640, 480, 0, 0, true},          {10, 0, 0xFFFFFFFFu, 1, false},
      {0, 10, 8, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s->SetAcquisitionWindow(c.left, c.top, c.width, c.height), c.ok)
        << c.left << " " << c.top << " " << c.width << " " << c.height;
    EXPECT_EQ(s->UseAcquisitionWindow(), c.ok);
  }

  // Without a maximum image size only the empty window passes.
  auto bare = Body("");
  EXPECT_FALSE(bare->SetAcquisitionWindow(0, 0, 8, 1));
  EXPECT_TRUE(bare->SetAcquisitionWindow(0, 0, 0, 0));

  auto lineScan = Body("MaxImageSize (640, 480) ScanType (LineScan)");
  // Top 5 is accepted here and comes out as 0 in the text, because the scan type is LineScan.
  EXPECT_TRUE(lineScan->SetAcquisitionWindow(0, 5, 64, 1));
  EXPECT_EQ(Written(*lineScan), "InterfaceInfo (2874) {\n   AcquisitionWindow (0, 0, 64, 1)\n"
                                "   MaxImageSize (640, 480)\n   ScanType (LineScan)\n}\n");
}

TEST_F(InterfaceInfoTest, MergeTakesOnlySettingsInUseBetweenTypesThatShareABit) {
  auto from = Section("(2874) { BitDepth (12) Scaling (4) MaxImageSize (320, 240) AcquisitionWindow (8, 8, 100, 100) }");
  // 64 and 32 have no bit in common, so the merge returns false and changes nothing. Digital, 96,
  // shares the 64 and can take the settings below.
  auto to2872 = Section("(2872) { BitDepth (8) }");
  EXPECT_FALSE(to2872->UpdateFromObject(from.get()));
  EXPECT_EQ(to2872->GetBitDepth(), 8u);
  EXPECT_FALSE(to2872->UseScaling());

  auto both = Section("(Digital) { BitDepth (8) FrameTimeout (50) MaxImageSize (1024, 1024) AcquisitionWindow "
                      "(0, 0, 1024, 1024) }");
  ASSERT_TRUE(both->UpdateFromObject(from.get()));
  EXPECT_EQ(both->GetBitDepth(), 12u);
  EXPECT_EQ(both->GetScaling(), 4);
  EXPECT_EQ(both->GetFrameTimeout(), 50u);  // not given by the other: kept
  std::uint32_t left, top, width, height;
  both->GetMaxImageSize(width, height);
  EXPECT_EQ(width, 320u);
  both->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(left, 8u);
  EXPECT_EQ(width, 96u);  // 100, normalised to steps of 8

  // The window is clamped to the size after every merge, value by value.
  auto big = Section("(Digital) { MaxImageSize (1024, 1024) AcquisitionWindow (900, 900, 1000, 1000) }");
  auto size = Section("(2874) { MaxImageSize (640, 480) }");
  ASSERT_TRUE(big->UpdateFromObject(size.get()));
  big->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(left, 640u);
  EXPECT_EQ(top, 480u);
  EXPECT_EQ(width, 640u);
  EXPECT_EQ(height, 480u);
  EXPECT_TRUE(big->UseAcquisitionWindow());

  // Without a maximum image size there is nothing to clamp against: the
  // window stays as it was.
  auto noSize = Section("(2874) { AcquisitionWindow (8, 8, 64, 64) }");
  auto nothing = Section("(Digital) { }");
  ASSERT_TRUE(noSize->UpdateFromObject(nothing.get()));
  EXPECT_EQ(Written(*noSize), "InterfaceInfo (2874) {\n   AcquisitionWindow (8, 8, 64, 64)\n}\n");
  auto windowOnly = Section("(Digital) { AcquisitionWindow (16, 4, 320, 200) }");
  // A merge takes the window over although no maximum size is known, where SetAcquisitionWindow
  // would refuse it.
  ASSERT_TRUE(noSize->UpdateFromObject(windowOnly.get()));
  noSize->GetAcquisitionWindow(left, top, width, height);
  EXPECT_EQ(left, 16u);
  EXPECT_EQ(top, 4u);
  EXPECT_EQ(width, 320u);
  EXPECT_EQ(height, 200u);
}

TEST_F(InterfaceInfoTest, FindMatchesTheExactTypeAndLessOrdersByType) {
  auto digital = Section("(Digital) { }");
  auto s2874 = Section("(2874) { }");
  auto s2872 = Section("(2872) { }");
  // The list is not in type order, and find does not need it to be. 32 is not found although 96
  // contains that bit, and a miss returns the end.
  VyraInterfaceInfo* list[] = {digital.get(), s2874.get()};
  EXPECT_EQ(find(list, list + 2, 32), list + 2);
  EXPECT_EQ(find(list, list + 2, 64), list + 1);
  EXPECT_EQ(find(list, list + 2, 96), list);
  EXPECT_TRUE(VyraInterfaceInfo_LESS(s2872.get(), s2874.get()));
  EXPECT_FALSE(VyraInterfaceInfo_LESS(digital.get(), s2874.get()));
  // Sorting needs a strict order, so a section must not be less than itself.
  EXPECT_FALSE(VyraInterfaceInfo_LESS(s2874.get(), s2874.get()));
}

TEST_F(InterfaceInfoTest, APartialSectionIsSkippedAndCannotBeWritten) {
  std::string error;
  // A partial read stores no settings, so BitDepth stays unused and the Baud (x) is passed over.
  // It has to stop right behind the closing brace, or the caller could not go on with the next
  // token.
  CameraFileStream& s = Open("(2874) { BitDepth (12) Serial { Baud (x) } } next");
  std::unique_ptr<VyraInterfaceInfo> partial(
      VyraInterfaceInfo::CreateFromStream(s, error, CameraFileVersion420, nullptr, true));
  ASSERT_TRUE(partial) << error;
  EXPECT_TRUE(partial->IsValid());
  EXPECT_FALSE(partial->UseBitDepth());
  EXPECT_EQ(s.GetNextToken(), "next");
  EXPECT_EQ(Written(*partial, false), "Cannot save a partial object.");
  // The copy has to stay partial as well, or writing it would put an empty section in place of the
  // full one.
  std::unique_ptr<VyraInterfaceInfo> copy(partial->clone());
  EXPECT_EQ(Written(*copy, false), "Cannot save a partial object.");

  // Two braces open and only one closes, so the skipping runs into the end of the file.
  Section("(2874) { { }", &error, true);
  EXPECT_EQ(error, "End of file.");
}

}  // namespace
