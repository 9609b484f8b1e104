/*
 * Tests the program of an ‘Action (PG)’ block: reading it, evaluating its transition times,
 * refusing bad input and writing it back. Read puts the type in front of a body and goes through
 * the general action factory, Good expects success, and Written and Again make the round trip.
 * Transition times are kept as expressions and worked out on request, so GetTransitionTime takes
 * the attributes whose names they mention. The tests of limits and layout compare counts, times or
 * rewritten text to show that a program survives being saved.
 */
#include "pgaction.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "attribute.h"
#include "fakes.h"
#include "stream.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }

class PGActionTest : public ::testing::Test {
 protected:
  // A program from the body that follows ‘Action (PG)’.
  std::unique_ptr<CameraActionPG> Read(const std::string& body, std::string* error = nullptr) {
    // The added ‘(PG) ’ has no line break, so line numbers in the messages are those of the body.
    // The counter gives each program a file of its own: p0.cam, p1.cam and so on.
    CameraFileStream s(folder_.Write("p" + std::to_string(count_++) + ".cam", "(PG) " + body),
                       CameraFileStream::Read);
    std::string e;
    CameraAction* action = CameraAction::CreateFromStream(s, e, CameraFileVersion420);
    if (error) *error = e;
    return std::unique_ptr<CameraActionPG>(dynamic_cast<CameraActionPG*>(action));
  }
  std::unique_ptr<CameraActionPG> Good(const std::string& body) {
    std::string error;
    auto pg = Read(body, &error);
    EXPECT_TRUE(pg) << body << ": " << error;
    return pg;
  }
  std::string Written(CameraAction& action) {
    const std::string path = folder_.File("w.cam");
    std::string error;
    {
      CameraFileStream w(path, CameraFileStream::Write);
      EXPECT_TRUE(action.WriteObject(w, error)) << error;
    }
    return Unix(ReadAll(path));
  }
  std::unique_ptr<CameraActionPG> Again(const std::string& written) {
    // Cutting at the first brace drops ‘Action (PG) ’, because Read adds the type itself.
    return Good(written.substr(written.find("{")));
  }
  // Attributes from text holding ‘Attribute (...) { ... }’ entries.
  std::vector<CameraAttribute> Attributes(const std::string& text) {
    CameraFileStream s(folder_.Write("attrs.cam", text), CameraFileStream::Read);
    std::vector<CameraAttribute> list;
    // The loop takes the keyword and the constructor reads the rest of that entry, so the next
    // token is again a keyword or the end of the text, which stops the loop.
    while (s.GetNextToken() == "Attribute") {
      CameraAttribute a(s, CameraFileVersion420, false);
      EXPECT_TRUE(a.IsValid()) << a.GetErrorMessage();
      list.push_back(a);
    }
    return list;
  }
  TempFolder folder_;
  int count_ = 0;
};

TEST_F(PGActionTest, TransitionTimesEvaluateLeftToRight) {
  std::vector<CameraAttribute> attributes = Attributes(
      "Attribute (Exposure) { Value (Integer) { Min (0) Max (1000) Increment (1) Default (250) Current (250) } }\n"
      "Attribute (Mode) { Value (List) { Name (A) { Attribute (Inner) { Value (Integer) { Min (0) Max (9) "
      "Default (7) Current (7) } } } Current (A) } }\n"
      "Attribute (Minus) { Value (Integer) { Min (-5) Max (5) Default (-1) Current (-1) } }\n"
      "Attribute (Both) { Value (IntList) { Integer { Min (0) Max (9) } CurrentInt (3) } }");
  // Operators have no precedence: 10 + 2 is 12, times 3 is 36. A negative result counts as 0, as
  // for 5 - 10. Division drops the remainder, and 10 / 0 acts as -1, so adding 5 gives 4. The
  // limits are those of signed 32 bits: 2147483646 + 2147483646 fails although 4294967292 would
  // fit an unsigned result. With Minus at -1, -2147483648 / -1 would be 2147483648, one too many,
  // while -2147483647 / -1 just fits.
  struct Case {
    const char* expression;
    std::uint32_t time;
  } cases[] = {
      {"10 + 2 * 3", 36},
      {"5 - 10", 0},
      {"10 / 0 + 5", 4},
      {"7 / 2", 3},
      {"(Exposure) * 2", 500},
      {"(exposure) - 50", 200},
      {"(Inner) + 1", 8},  // a sub-attribute of the list's current entry
      {"(Missing) * 2", CameraActionPG::kFailure},
      {"(Mode) * 2", CameraActionPG::kFailure},  // a list value
      {"(Both) * 2", CameraActionPG::kFailure},  // an integer-or-list value
      {"10 20", 30},                             // a number after a value adds
      {"(Exposure) 5", 255},
      {"3 * (Minus)", 0},
      // Results that leave 32 bits fail instead of wrapping around.
      {"65536 * 65536", CameraActionPG::kFailure},
      {"2147483646 + 2147483646", CameraActionPG::kFailure},
      {"0 - 2147483646 - 2 / (Minus)", CameraActionPG::kFailure},
      {"0 - 2147483646 - 1 / (Minus)", 2147483647},
      {"", 0},
  };
  for (const Case& c : cases) {
    // The tested expression is the second transition, index 1, after a plain 1. When it is empty
    // the comma still opens a transition, so the count stays 2 and the time is 0.
    auto pg = Good(std::string("{ Line (3) { Start (Low) 1, ") + c.expression + " } }");
    ASSERT_TRUE(pg) << c.expression;
    ASSERT_EQ(pg->GetNumberOfTransitions(3), 2) << c.expression;
    // Names are looked up here, not while reading: ‘(Missing) * 2’ is accepted as a program and
    // fails when its time is asked for.
    EXPECT_EQ(pg->GetTransitionTime(3, 1, &attributes), c.time) << c.expression;
  }
  auto pg = Good("{ Line (0) { Start (High) 100, 200 } }");
  ASSERT_TRUE(pg);
  EXPECT_TRUE(pg->IsDefined(0));
  EXPECT_FALSE(pg->IsDefined(1));
  EXPECT_EQ(pg->GetInitialLineState(0), SignalPolarityHigh);
  EXPECT_EQ(pg->GetTransitionTime(0, 0, nullptr), 100u);
  EXPECT_EQ(pg->GetTransitionTime(0, 1, nullptr), 200u);
  EXPECT_EQ(pg->GetTransitionTime(0, 2, nullptr), CameraActionPG::kFailure);
  EXPECT_EQ(pg->GetTransitionTime(0, -1, nullptr), CameraActionPG::kFailure);
  EXPECT_EQ(pg->GetTransitionTime(1, 0, nullptr), CameraActionPG::kFailure);
  EXPECT_EQ(pg->GetTransitionTime(8, 0, nullptr), CameraActionPG::kFailure);
}

TEST_F(PGActionTest, LinesHoldAtMost32Transitions) {
  std::string times = "1";
  for (int i = 2; i <= 32; ++i) times += (i % 8 == 0 ? ",\n" : ", ") + std::to_string(i);
  auto full = Good("{ Line (7) { Start (TriState)\n" + times + " } }");
  ASSERT_TRUE(full);
  EXPECT_EQ(full->GetNumberOfTransitions(7), 32);
  EXPECT_EQ(full->GetTransitionTime(7, 31, nullptr), 32u);
  EXPECT_EQ(full->GetTransitionTime(7, 32, nullptr), CameraActionPG::kFailure);
  auto again = Again(Written(*full));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetNumberOfTransitions(7), 32);

  std::string error;
  EXPECT_FALSE(Read("{ Line (7) { Start (Low)\n" + times + ", 33 } }", &error));
  EXPECT_EQ(error, "Error on line 6 while parsing the PG transion times list. Too many transitions have been defined.");

  // Empty transitions: a comma first, two in a row, or last.
  auto gaps = Good("{ Line (1) { Start (Low) , 5,, 6, } }");
  ASSERT_TRUE(gaps);
  // The commas split the text into empty, 5, empty, 6 and empty, which puts 6 at index 3. An empty
  // transition has time 0 and must be written out again, or the later ones would move up.
  EXPECT_EQ(gaps->GetNumberOfTransitions(1), 5);
  EXPECT_EQ(gaps->GetTransitionTime(1, 0, nullptr), 0u);
  EXPECT_EQ(gaps->GetTransitionTime(1, 3, nullptr), 6u);
  auto gapsAgain = Again(Written(*gaps));
  ASSERT_TRUE(gapsAgain);
  EXPECT_EQ(gapsAgain->GetNumberOfTransitions(1), 5);
  auto none = Good("{ Line (2) { Start (High) } }");
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->IsDefined(2));
  EXPECT_EQ(none->GetNumberOfTransitions(2), 0);
}

TEST_F(PGActionTest, BadProgramsAreRefusedWithTheirTexts) {
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"x", P(1) + "The Action definition must start with an open brace, not 'x'."},
      {"{\nLines (1) }", P(2) + "The token 'Lines' is not expected."},
      {"{\nLine (8) { Start (Low) } }", P(2) + "Line #8 is not a valid line number."},
      {"{\nLine (-1) { Start (Low) } }", P(2) + "Line #-1 is not a valid line number."},
      {"{\nLine (2) { Start (Low) } Line (2) { Start (Low) } }",
       P(2) + "Repeated definition!  Line #2 has already been defined."},
      {"{\nLine (0) Start }", P(2) + "Line Start must be followed by an open brace."},
      {"{\nLine (0) { 100 } }", P(2) + "Start must be the first keyword defined in a Line definition."},
      {"{\nLine (0) { Start Low }", P(2) + "Start must be followed by a polarity. (no open paren)"},
      {"{\nLine (0) { Start (Low, 1 }", P(2) + "Start must be followed by a polarity. (no close paren)"},
      {"{\nLine (0) { Start (Up) } }", P(2) + "Expected 'Low', 'High', or 'TriState'. Found 'Up'."},
      {"{\nLine (0) { Start (Low) -5 } }", P(2) + "Not expecting an arithmetic operator at this time."},
      {"{\nLine (0) { Start (Low) 5 +5 } }", P(2) + "The arithmetic operator is unknown."},
      {"{\nLine (0) { Start (Low) 5 ** 2 } }", P(2) + "The arithmetic operator is unknown."},
      {"{\nLine (0) { Start (Low) 5 + * 2 } }", P(2) + "Not expecting an arithmetic operator at this time."},
      {"{\nLine (0) { Start (Low) (A) (B) } }",
       P(2) + "Expecting an arithmetic operator, not a string (open paren)."},
      {"{\nLine (0) { Start (Low) 5 x } }", P(2) + "The string 'x' is not a valid integer."},
      {"{\nLine (0) { Start (Low) 5\n", "Unexpected EOF at line 3 while parsing the PG transion times list."},
      {"{\nRepeatSource Fixed }", P(2) + "RepeatSource must be followed by an open paren."},
      {"{\nRepeatSource (Fixed 1000) }", P(2) + "RepeatSource Fixed must be followed by a comma."},
      {"{\nRepeatSource (Fixed, 1000 }", P(2) + "RepeatSource Fixed must be followed by a close paren."},
      {"{\nRepeatSource (Trig 2 High) }", P(2) + "RepeatSource Trig/KLIX is missing a comma after the line number."},
      {"{\nRepeatSource (KLIX 2, High }", P(2) + "RepeatSource Trig/KLIX is missing the close paren."},
      {"{\nRepeatSource (Free) }", P(2) + "RepeatSource keyword must be followed by the word Fixed, Trig, or KLIX."},
      {"{\nCaptureFollowsPG (Maybe) }",
       P(2) + "The keyword 'CaptureFollowsPG' is followed by the text 'Maybe' not Yes/No."},
      {"{\nClock (fast) }", P(2) + "The string 'fast' is not a valid integer."},
      {"{\nSourceSkip (2147483647) }", P(2) + "The number '2147483647' is too large/small."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.body, &error)) << c.body;
    EXPECT_EQ(error, c.error) << c.body;
  }
  CameraActionPG none;
  EXPECT_EQ(none.GetErrorMessage(), "CameraActionPG::CameraActionPG default constructor.");
  EXPECT_FALSE(none.IsDefined(0));
}

TEST_F(PGActionTest, SettingsAndTheWrittenLayout) {
  // The settings stand in a different order from the one they are written in, so the expected text
  // also fixes the writer's order. PulseMode is not given, so it counts as undefined and gets no
  // line.
  auto pg = Good(
      "{ CaptureFollowsPG (yes) Timebase (2) Clock (1) RepeatSource (Fixed, 1000)\n"
      "Line (0) { Start (Low) 100, (Exposure) * 2, 50 } }");
  ASSERT_TRUE(pg);
  EXPECT_EQ(pg->GetRepeatSource(), CFActionPGRepeatFixed);
  EXPECT_EQ(pg->GetRepeatSourceFixedRate(), 1000);
  EXPECT_TRUE(pg->IsDefinedCaptureFollowsPG());
  EXPECT_TRUE(pg->GetCaptureFollowsPG());
  EXPECT_FALSE(pg->IsDefinedPulseMode());
  const std::string text = Written(*pg);
  // Clock is written in hexadecimal but Timebase in decimal. Within the times, a name that follows
  // another item has two spaces before it and a number has one.
  EXPECT_EQ(text,
            "Action (PG) {\n"
            "   Line (0) {\n"
            "      Start (Low)\n"
            "      100,  (Exposure) * 2, 50\n"
            "   }\n"
            "\n"
            "\n"
            "   RepeatSource (Fixed, 1000)\n"
            "   Clock (0x1)\n"
            "   Timebase (2)\n"
            "   CaptureFollowsPG (Yes)\n"
            "}\n");
  auto again = Again(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(Written(*again), text);

  auto trig = Good("{ RepeatSource (Trig 2, High) SourceSkip (3) PulseMode (-2) Clock (-1) CaptureFollowsPG (NO) }");
  ASSERT_TRUE(trig);
  EXPECT_EQ(trig->GetRepeatSource(), CFActionPGRepeatTrig);
  EXPECT_EQ(trig->GetRepeatSourceLine(), 2);
  EXPECT_EQ(trig->GetRepeatSourcePolarity(), SignalPolarityHigh);
  EXPECT_EQ(trig->GetRepeatSourceSkip(), 3);
  // The getter gives the setting as unsigned, so -2 becomes 4294967296 - 2, or 0xFFFFFFFE.
  // GetClock keeps the sign and returns -1 below.
  EXPECT_EQ(trig->GetPulseMode(), 0xFFFFFFFEul);
  // Negative numbers keep their sign in hexadecimal, so they read back.
  const std::string trigText = Written(*trig);
  EXPECT_EQ(trigText,
            "Action (PG) {\n   RepeatSource (Trig 2, High)\n   Clock (-0x1)\n   SourceSkip (3)\n"
            "   PulseMode (-0x2)\n   CaptureFollowsPG (No)\n}\n");
  auto trigAgain = Again(trigText);
  ASSERT_TRUE(trigAgain);
  EXPECT_EQ(trigAgain->GetClock(), -1);
  EXPECT_EQ(trigAgain->GetPulseMode(), 0xFFFFFFFEul);
  auto klix = Good("{ RepeatSource (klix 1, TriState) }");
  ASSERT_TRUE(klix);
  EXPECT_EQ(Written(*klix), "Action (PG) {\n   RepeatSource (KLIX 1, TriState)\n}\n");

  // Past a weight of 6 a transition ends its line; reading it back gives the
  // same program.
  auto heavy = Good("{ Line (5) { Start (High) (A) + (B), (C) * 2, 1 + (D), 7, (E) } }");
  ASSERT_TRUE(heavy);
  const std::string heavyText = Written(*heavy);
  // The first two transitions share a line and the other three go on the next. The break falls
  // after a comma, between transitions, and has no meaning when the text is read.
  EXPECT_EQ(heavyText,
            "Action (PG) {\n"
            "   Line (5) {\n"
            "      Start (High)\n"
            "      (A) +  (B),  (C) * 2,\n"
            "      1 +  (D), 7,  (E)\n"
            "   }\n"
            "\n"
            "\n"
            "}\n");
  auto heavyAgain = Again(heavyText);
  ASSERT_TRUE(heavyAgain);
  EXPECT_EQ(Written(*heavyAgain), heavyText);

  // Two numbers in a row stay two numbers.
  auto pair = Good("{ Line (0) { Start (Low) 10 20 } }");
  ASSERT_TRUE(pair);
  // The writer has to keep the numbers apart without a comma: run together they would read as
  // 1020, and with a comma the first transition would be 10, not 30.
  auto pairAgain = Again(Written(*pair));
  ASSERT_TRUE(pairAgain);
  EXPECT_EQ(pairAgain->GetTransitionTime(0, 0, nullptr), 30u);

  // Copies are deep.
  std::unique_ptr<CameraAction> copy(pg->clone());
  EXPECT_EQ(Written(*copy), text);
  CameraActionPG assigned;
  // The source is the program with names and operators, so assignment has to carry whole
  // expressions, not just numbers.
  assigned = *heavy;
  EXPECT_EQ(Written(assigned), heavyText);
}

}  // namespace
