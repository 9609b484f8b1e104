/*
 * Reads interface sections from small camera texts, compares what the section object reports, and
 * writes the section out again to compare the text. The fixture puts each text in its own
 * temporary file, opens a stream on it and hands the stream to the section's constructor; the
 * read-only checks, the setters and the writer then all work on that one object. Errors are
 * checked by their full text, line number included, so a reworded message or a token counted on
 * another line fails here. Several tests feed written text back in, because whatever the writer
 * accepts must be readable with the same meaning. The merge and copy test also checks that two
 * sections do not share their serial or tap objects.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "interfaceinfo.h"
#include "serial.h"
#include "stream.h"
#include "tapinfo.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }

class DigitalTest : public ::testing::Test {
 protected:
  // The number of streams opened so far goes into the file name, so each call in a test gets its
  // own file. The vector holds pointers, which keeps a returned reference good when a later call
  // makes the vector grow.
  CameraFileStream& Open(const std::string& text) {
    streams_.push_back(std::make_unique<CameraFileStream>(
        folder_.Write("in" + std::to_string(streams_.size()) + ".cam", text), CameraFileStream::Read));
    return *streams_.back();
  }
  // A section of the given type read from "{" + body + "}"; body on line 2.
  std::unique_ptr<Vyra287xInterfaceInfo> Read(const std::string& body, imgItypeEnum type = 64) {
    return std::make_unique<Vyra287xInterfaceInfo>(Open("{\n" + body + "\n}"), type, CameraFileVersion420, false);
  }
  // An ASSERT macro can't be used in a function that returns a value, so a failed read is only
  // recorded here and the invalid section is still returned to the test.
  std::unique_ptr<Vyra287xInterfaceInfo> Good(const std::string& body, imgItypeEnum type = 64) {
    auto s = Read(body, type);
    EXPECT_TRUE(s->IsValid()) << body << ": " << s->GetErrorMessage();
    return s;
  }
  // The lines between the section's braces, or the write's error.
  std::string Written(Vyra287xInterfaceInfo& section, bool expectOk = true) {
    bool ok;
    std::string text = WriteSectionText(folder_, section, expectOk, &ok);
    if (!ok) return text;
    // Cuts after the first "{\n" and before the last "}\n". Searching from the end keeps the
    // closing braces of inner blocks in the result. For "X {\n   A\n}\n" the cut starts at 4, the
    // last brace is at 9, and the five characters "   A\n" are returned.
    const std::size_t open = text.find("{\n") + 2;
    return text.substr(open, text.rfind("}\n") - open);
  }
  // Members are destroyed in reverse order, so the streams declared below go before the folder
  // object that their files were written through. Keep this order.
  TempFolder folder_;
  std::vector<std::unique_ptr<CameraFileStream>> streams_;
};

// Each case holds one faulty body and the exact message expected for it. A refused section must be
// both invalid and explained.
TEST_F(DigitalTest, BadDigitalSettingsAreRefusedWithTheirTexts) {
  const std::string enablesEof = "Unexpected EOF at line 3 while parsing the 'Enables' keyword.";
  const std::string simHead = P(2) + "The keyword 'Simultaneous' must be followed by two comma separated numbers. ";
  const std::string levelHead = P(2) + "The SignalLevel must be followed by a level and a polarity. ";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"Tap (4) { }", P(2) + "Tap #4 is not a valid tap number."},
      {"Tap (-1) { }", P(2) + "Tap #-1 is not a valid tap number."},
      {"Tap (1) { Start (Left, Top) }\nTap (1) { }", P(3) + "Repeated definition!  Tap #1 has already been defined."},
      {"Tap (0) { Start (Top, Left) }", P(2) + "The Tap keyword 'Start ' must be followed by two comma separated "
                                               "keywords (Left/Right, Top/Bottom). The keywords found were (Top, Left)."},
      {"Tap (0) x", P(2) + "The Tap definition must start with an open brace, not 'x'."},
      {"Serial { Baud (1) }", P(2) + "The serial baud rate '1' is not a valid rate."},
      {"Enables ( Mode (1) }", P(2) + "The keyword 'Enables' must be followed by an open brace, not '('."},
      {"Enables { Mode (16) }", P(2) + "The 'Enables' 'Mode' setting is larger than a 4 bit number."},
      {"Enables { HEnable (2) }", P(2) + "The 'Enables' 'HEnable' setting is larger than a 1 bit number."},
      {"Enables { VEnable (4) }", P(2) + "The 'Enables' 'VEnable' setting is larger than a 2 bit number."},
      {"Enables { Mode (-1) }", P(2) + "The 'Enables' 'Mode' setting is larger than a 4 bit number."},
      {"Enables { Speed (1) }", P(2) + "While parsing the 'Enables' section, The keyword 'Speed' was found and is "
                                       "unknown."},
      {"Enables { Mode (1)", enablesEof},
      {"Enables { Mode (x) }", P(2) + "The string 'x' is not a valid integer."},
      {"DetectPCLK (Maybe)", P(2) + "The 'DetectPCLK' keyword must be followed by Yes or No.  Found 'Maybe' instead."},
      {"HSyncBlanking (1)", P(2) + "The 'HSyncBlanking' keyword must be followed by Yes or No.  Found '1' instead."},
      {"SynchronizeEnables ()", P(2) + "The 'SynchronizeEnables' keyword must be followed by Yes or No.  Found '' "
                                       "instead."},
      {"OnBoardClock (fast)", P(2) + "The string 'fast' is not a valid floating point number."},
      {"Interlaced (Maybe)", P(2) + "The 'Interlaced' keyword must be followed by Yes or No.  Found 'Maybe' instead."},
      {"Interlaced (Yes) Mode (Frame)", P(2) + "The keyword 'Interlaced (Yes)' must be followed by an open brace, "
                                               "not 'Mode'."},
      {"Interlaced (Yes) { Speed (1) }", P(2) + "While parsing the 'Interfaced (Yes)' section, The keyword 'Speed' "
                                                "was found and is unknown."},
      {"Interlaced (Yes) { Mode (Frame)", "Unexpected EOF at line 3 while parsing the 'Interlaced (Yes)' keyword."},
      {"Interlaced (Yes) { Current (Maybe) }", P(2) + "The keyword 'Current' is followed by the text 'Maybe' not "
                                                      "Yes/No."},
      {"Interlaced (Yes) { Mode (Both) }", P(2) + "The keyword 'Mode' is followed by the text 'Both' not Frame/Field."},
      {"Interlaced (Yes) { Sequential (First) }", P(2) + "The keyword 'Sequential' is followed by the text 'First' "
                                                         "not Odd/Even/Next."},
      {"Interlaced (Yes) { Sequential (Odd) Simultaneous (1, 2) }",
       P(2) + "The keyword 'Simultaneous' is used, but the keyword 'Sequential' has already been used.  Only use one."},
      {"Interlaced (Yes) { Simultaneous (1, 2) Sequential (Odd) }",
       P(2) + "The keyword 'Sequential' is used, but the keyword 'Simultaneous' has already been used.  Only use one."},
      {"Interlaced (Yes) { Simultaneous 1 }", simHead + "(missing open paren)"},
      {"Interlaced (Yes) { Simultaneous (1 2) }", simHead + "(comma missing)"},
      {"Interlaced (Yes) { Simultaneous (1, 2, 3) }", simHead + "(missing closing paren)"},
      {"SignalLevels MasterClock", P(2) + "The keyword 'SignalLevels' must be followed by an open brace, not "
                                          "'MasterClock'."},
      {"SignalLevels { Clock (TTL) }", P(2) + "While parsing the 'SignalLevels' section, The keyword 'Clock' was "
                                              "found and is unknown."},
      {"SignalLevels { MasterClock (TTL)", "Unexpected EOF at line 3 while parsing the 'SignalLevels' keyword."},
      {"SignalLevels { MasterClock (ECL) }", P(2) + "The SignalLevel is followed by the text 'ECL' not RS422 or TTL."},
      {"SignalLevels { DataLines TTL }", P(2) + "There should be an open paren after the keyword but 'TTL' was found."},
      {"SignalLevels { PixelClock TTL, Low) }", levelHead + "(level: no open paren)"},
      {"SignalLevels { PixelClock (TTL) }", levelHead + "(level: no comma)"},
      {"SignalLevels { PixelClock (ECL, Low) }", P(2) + "The SignalLevel is followed by the text 'ECL' not RS422 or "
                                                        "TTL."},
      {"SignalLevels { EnableC (TTL, Up) }", P(2) + "Expected 'Low', 'High', or 'TriState'. Found 'Up'."},
      {"SignalLevels { EnableC (TTL, Low, High) }", P(2) + "The keyword 'EnableC' must be followed by a level and a "
                                                           "polarity. (no closing paren)"},
      {"SignalLevels { PixelClock (TTL, Low High) }", P(2) + "The keyword 'PixelClock' must be followed by a level "
                                                             "and a polarity. (no closing paren)"},
      {"Colour (Red)", P(2) + "The token 'Colour' is not expected during the definition of InterfaceInfo."},
      {"BitDepth (8)", "End of file."},  // the closing brace is missing
  };
  for (const Case& c : cases) {
    // The rfind call with position 0 is a starts-with test. Cases that expect an end-of-file error
    // must be written without the section's closing brace; otherwise that brace could be taken as
    // the end of the unfinished inner block. A new end-of-file case needs one of these two texts
    // to be picked up here.
    const bool unclosed = c.error.rfind("Unexpected EOF", 0) == 0 || c.error == "End of file.";
    auto s = std::make_unique<Vyra287xInterfaceInfo>(Open(unclosed ? "{\n" + c.body + "\n" : "{\n" + c.body + "\n}"),
                                                     64, CameraFileVersion420, false);
    // EXPECT rather than ASSERT lets the remaining cases run after a failure, and the body is
    // printed to tell which case it was.
    EXPECT_FALSE(s->IsValid()) << c.body;
    EXPECT_EQ(s->GetErrorMessage(), c.error) << c.body;
  }

  auto noBrace = std::make_unique<Vyra287xInterfaceInfo>(Open("\nBitDepth (8) }"), 64, CameraFileVersion420, false);
  EXPECT_EQ(noBrace->GetErrorMessage(),
            P(2) + "The InterfaceInfo definition must start with an open brace, not 'BitDepth'.");
  // The braces are well formed here and only the type is wrong: 2 contains neither 32 nor 64. The
  // expected line number is 0.
  auto analog = std::make_unique<Vyra287xInterfaceInfo>(Open("{ }"), 2, CameraFileVersion420, false);
  EXPECT_FALSE(analog->IsValid());
  EXPECT_EQ(analog->GetErrorMessage(),
            P(0) + "The InterfaceInfo definition does not contain the correct interface type.");
}

TEST_F(DigitalTest, TapsEnablesAndYesNoSettings) {
  // The input mixes things the reader has to accept: taps out of order, hexadecimal and decimal
  // numbers, a repeated Mode, and keywords and Yes/No values in another letter case.
  auto s = Good("Tap (2) { Start (Right, Bottom) Position (HalfBottom) } Tap (0) { Start (Left, Top) }\n"
                "Enables { VEnable (0x3) Mode (10) Mode (15) HEnable (1) }\n"
                "detectpclk (no) HSyncBlanking (YES)");
  EXPECT_TRUE(s->UseTapInfo());
  EXPECT_EQ(s->GetNumberOfTaps(), 2);
  // Bit n of the mask stands for tap n, so taps 0 and 2 give 1 + 4 = 5.
  EXPECT_EQ(s->GetActiveTapMask(), 5u);
  ASSERT_TRUE(s->GetTap(2));
  EXPECT_EQ(s->GetTap(2)->GetTapPosition(), CameraTapPosHalfBottom);
  // An undefined slot and an index outside 0 to 3 give the same null answer, so a caller may probe
  // without checking the range first, but must test the pointer.
  EXPECT_EQ(s->GetTap(1), nullptr);
  EXPECT_EQ(s->GetTap(4), nullptr);
  EXPECT_EQ(s->GetTap(-1), nullptr);
  std::uint32_t mode, h, v;
  s->GetEnables(mode, h, v);
  EXPECT_EQ(mode, 15u);  // repeats replace
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(v, 3u);
  // The Use call tells whether the keyword was given, and the Get call tells its value. An
  // explicit No therefore gives true and then false, while SynchronizeEnables, which is absent
  // from the text, is simply not in use.
  EXPECT_TRUE(s->UseDetectPixelClock());
  EXPECT_FALSE(s->GetDetectPixelClock());
  EXPECT_TRUE(s->GetHSyncBlanking());
  EXPECT_FALSE(s->UseSynchronizeEnables());
  // The order of the written lines does not follow the input: tap 2 was read first but comes after
  // tap 0. Tap 0 had no Position in the text and is written with Normal. Each block is followed by
  // two empty lines, and the enables are written in hexadecimal.
  EXPECT_EQ(Written(*s),
            "   DetectPCLK (No)\n"
            "   Enables {\n"
            "      Mode (0xf)\n"
            "      HEnable (0x1)\n"
            "      VEnable (0x3)\n"
            "   }\n"
            "\n\n"
            "   HSyncBlanking (Yes)\n"
            "   Tap (0) {\n"
            "      Position (Normal)\n"
            "      Start (Left, Top)\n"
            "   }\n"
            "\n\n"
            "   Tap (2) {\n"
            "      Position (HalfBottom)\n"
            "      Start (Right, Bottom)\n"
            "   }\n"
            "\n\n");

  // The value 10 tells the two number bases apart. It has to be written as 0xa; a decimal 10
  // behind the 0x prefix would read back as 16.
  auto ten = Good("Enables { Mode (10) }");
  const std::string text = Written(*ten);
  EXPECT_NE(text.find("Mode (0xa)"), std::string::npos) << text;
  auto again = Good(text);
  again->GetEnables(mode, h, v);
  EXPECT_EQ(mode, 10u);

  // A tap without a start reads and is written without one, so the section
  // reads back the same.
  auto empty = Good("Tap (3) { }");
  const std::string emptyText = Written(*empty);
  EXPECT_EQ(emptyText, "   Tap (3) {\n      Position (Normal)\n   }\n\n\n");
  auto emptyAgain = Good(emptyText);
  ASSERT_TRUE(emptyAgain->GetTap(3));
  EXPECT_EQ(emptyAgain->GetTap(3)->GetTapStart(), CameraTapStartNone);
  // A tap without a start still counts as defined, so tap 3 alone gives the mask 1 << 3 = 8.
  EXPECT_EQ(emptyAgain->GetActiveTapMask(), 8u);
}

TEST_F(DigitalTest, InterlaceSettings) {
  // Empty braces are enough to make the section interlaced. The defaults are then frame mode, not
  // currently interlaced and no sequential order, and the writer spells out the first two.
  auto s = Good("Interlaced (Yes) { }");
  EXPECT_TRUE(s->UseInterlacedInfo());
  EXPECT_TRUE(s->IsInterlaced());
  EXPECT_TRUE(s->InFrameMode());
  EXPECT_FALSE(s->IsCurrentlyInterlaced());
  FrameInterlaceEnum first;
  // The result in first may be used only after a true return, which is why its value is not looked
  // at here.
  EXPECT_FALSE(s->IsSequential(first));
  EXPECT_EQ(Written(*s), "   Interlaced (Yes) {\n      Current (No)\n      Mode (Frame)\n   }\n\n\n");
  EXPECT_TRUE(s->SetCurrentInterlaceMode(true));
  EXPECT_TRUE(s->IsCurrentlyInterlaced());
  EXPECT_TRUE(s->SetFrameMode(false));
  EXPECT_FALSE(s->InFrameMode());

  // Interlaced (no) counts as a given setting, so it is in use and gets written, but it has no
  // current mode to switch on: the setter returns false and the state stays as it was.
  auto no = Good("Interlaced (no)");
  EXPECT_TRUE(no->UseInterlacedInfo());
  EXPECT_FALSE(no->SetCurrentInterlaceMode(true));
  EXPECT_FALSE(no->IsCurrentlyInterlaced());
  EXPECT_EQ(Written(*no), "   Interlaced (No)\n");

  auto next = Good("Interlaced (Yes) { Sequential (next) Current (yes) Mode (field) }");
  EXPECT_TRUE(next->IsSequential(first));
  EXPECT_EQ(first, FrameInterlaceNext);
  EXPECT_EQ(Written(*next),
            "   Interlaced (Yes) {\n      Current (Yes)\n      Mode (Field)\n      Sequential (Next)\n   }\n\n\n");

  // An object that has read no section refuses the switch too, so callers have to look at the
  // return value.
  Vyra287xInterfaceInfo fresh;
  EXPECT_FALSE(fresh.SetCurrentInterlaceMode(true));
}

TEST_F(DigitalTest, SignalLevelsAndPolarities) {
  // Spaces inside the parentheses and lower-case values are accepted. MasterClock takes a level
  // only, while PixelClock and the Enable signals take a level and a polarity.
  auto s = Good("SignalLevels { PixelClock (TTL, TriState) EnableA ( rs422 , low ) MasterClock (TTL) }");
  EXPECT_TRUE(s->UseSignalLevelPolarityInfo());
  EXPECT_EQ(s->GetPixelClockLevel(), SignalLevelTTL);
  EXPECT_EQ(s->GetPixelClockPolarity(), SignalPolarityTriState);
  EXPECT_EQ(s->GetEnableALevel(), SignalLevelRS422);
  EXPECT_EQ(s->GetEnableAPolarity(), SignalPolarityLow);
  EXPECT_EQ(s->GetDatalinesLevel(), SignalLevelNone);
  // Signals not named keep level 0 and are left out of the written block,
  // which reads back the same.
  const std::string partText = Written(*s);
  EXPECT_EQ(partText,
            "   SignalLevels {\n"
            "      EnableA (RS422, Low)\n"
            "      MasterClock (TTL)\n"
            "      PixelClock (TTL, TriState)\n"
            "   }\n\n\n");
  auto part = Good(partText);
  EXPECT_EQ(part->GetDatalinesLevel(), SignalLevelNone);
  EXPECT_EQ(part->GetMasterClockLevel(), SignalLevelTTL);
  EXPECT_EQ(part->GetEnableAPolarity(), SignalPolarityLow);
  EXPECT_EQ(Written(*part), partText);
  auto master = Good("SignalLevels { MasterClock (RS422) }");
  EXPECT_EQ(Written(*master), "   SignalLevels {\n      MasterClock (RS422)\n   }\n\n\n");
  // A polarity set without its level still cannot be written.
  EXPECT_TRUE(master->SetEnableCPolarity(SignalPolarityHigh));
  EXPECT_EQ(Written(*master, false), "Can't save the SignalLevel information. Unknown level.");

  // The value 3 is no valid level. A refused setter must leave the earlier value in place, here
  // the TTL from the text.
  EXPECT_FALSE(s->SetMasterClockLevel(static_cast<SignalLevelEnum>(3)));
  EXPECT_EQ(s->GetMasterClockLevel(), SignalLevelTTL);
  EXPECT_TRUE(s->SetEnableAPolarity(SignalPolarityTriState));
  // The None values mark something not yet set and cannot be passed to a setter, so a level or
  // polarity can't be cleared this way. TriState, by contrast, is a valid polarity.
  EXPECT_FALSE(s->SetEnableBPolarity(SignalPolarityNone));
  EXPECT_FALSE(Vyra287xInterfaceInfo::IsValidSignalLevel(SignalLevelNone));
  EXPECT_TRUE(Vyra287xInterfaceInfo::IsValidSignalPolarity(SignalPolarityTriState));
  // These setters share one signature, so pointers to them fit in a single list and are called on
  // the section with the .* operator. After the loop EnableB, EnableC and EnableD have a level but
  // no polarity; DataLines and PGOutput need none.
  for (auto set : {&Vyra287xInterfaceInfo::SetDatalinesLevel, &Vyra287xInterfaceInfo::SetEnableBLevel,
                   &Vyra287xInterfaceInfo::SetEnableCLevel, &Vyra287xInterfaceInfo::SetEnableDLevel,
                   &Vyra287xInterfaceInfo::SetPGoutputLevel})
    EXPECT_TRUE(((*s).*set)(SignalLevelRS422));
  // A level given through a setter has no polarity yet: refused rather than
  // written as a line that would not read back.
  EXPECT_EQ(Written(*s, false), "Can't save the SignalLevel information. Unknown polarity.");
  for (auto set : {&Vyra287xInterfaceInfo::SetEnableBPolarity, &Vyra287xInterfaceInfo::SetEnableCPolarity,
                   &Vyra287xInterfaceInfo::SetEnableDPolarity})
    EXPECT_TRUE(((*s).*set)(SignalPolarityHigh));
  // With the polarities filled in, the write that was just refused succeeds. EnableA shows
  // TriState because the setter replaced the Low read from the text, and PGOutput and DataLines
  // are written with a level alone.
  EXPECT_EQ(Written(*s),
            "   SignalLevels {\n"
            "      DataLines (RS422)\n"
            "      EnableA (RS422, TriState)\n"
            "      EnableB (RS422, High)\n"
            "      EnableC (RS422, High)\n"
            "      EnableD (RS422, High)\n"
            "      MasterClock (TTL)\n"
            "      PGOutput (RS422)\n"
            "      PixelClock (TTL, TriState)\n"
            "   }\n\n\n");

  // Setters change no "in use" flag.
  auto plain = Good("");
  // The level is stored, yet nothing is written, because the writer goes by the flag that reading
  // the keyword sets.
  EXPECT_TRUE(plain->SetMasterClockLevel(SignalLevelRS422));
  EXPECT_FALSE(plain->UseSignalLevelPolarityInfo());
  EXPECT_EQ(Written(*plain), "");
}

TEST_F(DigitalTest, OnBoardClockAndTypes) {
  auto s = Good("OnBoardClock (0.1)");
  EXPECT_TRUE(s->UseOnBoardClockFrequency());
  EXPECT_EQ(s->GetOnBoardClockFrequency(), 0.1);
  // The text has 24 decimals, far more than the 17 significant digits a double needs to read back
  // as the same value. The trailing digits are those of the double nearest to 0.1.
  EXPECT_EQ(Written(*s), "   OnBoardClock (0.100000000000000005551115)\n");
  EXPECT_EQ(Vyra287xInterfaceInfo().GetOnBoardClockFrequency(), 20.0);

  struct Case {
    imgItypeEnum type;
    bool ok;
  } cases[] = {{96, true}, {33, true}, {32, true}, {64, true}, {2, false}, {31, false}, {0, false}};
  // A type is accepted when it contains 32 or 64, whatever other bits it has: 96 is 64 + 32 and 33
  // is 32 + 1, while 31 has only the five lower bits. A refused change leaves the type of a fresh
  // object at 0.
  for (const Case& c : cases) {
    Vyra287xInterfaceInfo t;
    EXPECT_EQ(t.ChangeType(c.type), c.ok) << c.type;
    EXPECT_EQ(t.GetInterfaceType(), c.ok ? c.type : 0) << c.type;
  }
}

TEST_F(DigitalTest, MergeAndCopiesReplaceOwnedObjects) {
  // The source object fills in most settings but deliberately not BitDepth or DetectPCLK, to show
  // what a merge leaves alone. The doubled backslash puts a backslash and an n into the file,
  // which the reader turns into one newline character.
  auto from = Good("Serial { Baud (19200) Databits (7) Stopbits (2) Parity (E) TermChars (\\n) }\n"
                   "Tap (1) { Start (Right, Top) } Enables { Mode (3) } OnBoardClock (33)\n"
                   "Interlaced (Yes) { Simultaneous (4, 5) }\n"
                   "SignalLevels { MasterClock (RS422) DataLines (TTL) PGOutput (TTL) PixelClock (TTL, Low)\n"
                   "EnableA (TTL, Low) EnableB (TTL, Low) EnableC (TTL, High) EnableD (TTL, Low) }\n"
                   "SynchronizeEnables (Yes)",
                   96);
  // The target has type 64 and the source 96, so they share the bit 64 and the merge is allowed.
  // Both define taps and a serial block, so there is something to replace.
  auto to = Good("Serial { Baud (300) } Tap (0) { Start (Left, Top) } Tap (3) { Start (Left, Bottom) } BitDepth (10)");
  ASSERT_TRUE(to->UpdateFromObject(from.get()));
  ASSERT_TRUE(to->GetSerialInfo());
  // Different addresses with equal contents show that the target got its own serial object.
  // Sharing one would leave two owners for it.
  EXPECT_NE(to->GetSerialInfo(), from->GetSerialInfo());
  EXPECT_EQ(to->GetSerialInfo()->GetBaudRate(), 19200);
  // The taps are replaced as a set and not combined slot by slot: taps 0 and 3 of the target are
  // gone and only tap 1 remains, 1 << 1 = 2.
  EXPECT_EQ(to->GetActiveTapMask(), 2u);  // all four slots replaced
  EXPECT_EQ(to->GetNumberOfTaps(), 1);
  EXPECT_EQ(to->GetTap(0), nullptr);
  ASSERT_TRUE(to->GetTap(1));
  EXPECT_NE(to->GetTap(1), from->GetTap(1));
  EXPECT_EQ(to->GetOnBoardClockFrequency(), 33.0);
  EXPECT_TRUE(to->GetSynchronizeEnables());
  EXPECT_EQ(to->GetMasterClockLevel(), SignalLevelRS422);
  int first, second;
  EXPECT_TRUE(to->IsSimultaneous(first, second));
  EXPECT_EQ(first, 4);
  // The source gave no BitDepth, so the target keeps its own 10. Only settings in use in the
  // source are carried over.
  EXPECT_EQ(to->GetBitDepth(), 10u);
  EXPECT_FALSE(to->UseDetectPixelClock());

  // Types without a digital bit, or without a bit in common, are refused.
  Vyra287xInterfaceInfo typeOne(Open("{ BitDepth (3) }"), 1, CameraFileVersion420, false);
  auto mixed = Good("", 32);
  ASSERT_TRUE(mixed->ChangeType(33));  // shares bit 1 with the other, but that is no digital board
  EXPECT_FALSE(mixed->UpdateFromObject(&typeOne));
  EXPECT_FALSE(mixed->UseBitDepth());
  auto only2872 = Good("BitDepth (14)", 32);
  // The target still has type 64 after the earlier merge, which shares no bit with 32. A refused
  // merge must change nothing, so the depth stays 10 and does not become 14.
  EXPECT_FALSE(to->UpdateFromObject(only2872.get()));
  EXPECT_EQ(to->GetBitDepth(), 10u);

  // Copies are deep, and assigning an object to itself changes nothing.
  std::unique_ptr<VyraInterfaceInfo> cloned(to->clone());
  auto* copy = dynamic_cast<Vyra287xInterfaceInfo*>(cloned.get());
  ASSERT_TRUE(copy);
  EXPECT_NE(copy->GetTap(1), to->GetTap(1));
  EXPECT_EQ(copy->GetTap(1)->GetTapStart(), CameraTapStartRightTop);
  EXPECT_EQ(Written(*copy), Written(*to));
  Vyra287xInterfaceInfo assigned;
  assigned = *to;
  // The reference makes both sides of the assignment the same object. An assignment that deleted
  // its own taps and serial object before copying would then read freed memory.
  Vyra287xInterfaceInfo& self = assigned;
  assigned = self;
  EXPECT_EQ(Written(assigned), Written(*to));
  // With the source destroyed, the assigned object must still have its own serial data. A shallow
  // copy would be left with a dangling pointer.
  to.reset();
  EXPECT_EQ(assigned.GetSerialInfo()->GetTermChars(), "\n");
  // Assigning an empty section has to drop the owned objects as well as the plain values, and the
  // result is invalid like any section that was never read.
  assigned = Vyra287xInterfaceInfo();
  EXPECT_EQ(assigned.GetSerialInfo(), nullptr);
  EXPECT_FALSE(assigned.IsValid());
}

TEST_F(DigitalTest, PartialSectionKeepsItsDefaults) {
  // Baud (1) and tap 9 are refused in an ordinary read. With the last argument true the section is
  // valid all the same, and neither block counts as in use.
  Vyra287xInterfaceInfo s(Open("{ Serial { Baud (1) } Tap (9) { } } after"), 64, CameraFileVersion400, true);
  EXPECT_TRUE(s.IsValid());
  EXPECT_FALSE(s.UseSerialInfo());
  EXPECT_FALSE(s.UseTapInfo());
  // The stream must stand just after the section's own closing brace, with the nested braces
  // matched on the way, so that the caller can carry on with the next token.
  EXPECT_EQ(streams_.back()->GetNextToken(), "after");
}

}  // namespace
