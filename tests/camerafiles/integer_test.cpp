/*
 * Reads integer camera values from small texts and tests their range checks, the conversion
 * between stored and user numbers, the written text and copying. Each text goes into a temporary
 * file, and CameraValue::CreateFromStream turns the stream on it into an object or an error text.
 * A user number is what the display formula makes of the stored int, so tests look at both sides
 * through User and Internal. RoundTrip writes a value and reads it again, so that a test can
 * compare the two objects.
 */
#include "integer.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes.h"

namespace {

using camtest::FakeKinds;
using camtest::FakeSerial;
using camtest::TempFolder;

// Integer reads through Read, which writes v.cam anew on each call; RoundTrip does the same with
// w.cam.
class IntegerTest : public ::testing::Test {
 protected:
  // Reads a value from the text that follows the keyword "Value".
  std::unique_ptr<CameraValue> Read(const std::string& text, std::string& error) {
    // The stream ends with this call while the value lives on, so a value must not need its stream
    // once it is created.
    CameraFileStream s(folder_.Write("v.cam", text), CameraFileStream::Read);
    return std::unique_ptr<CameraValue>(CameraValue::CreateFromStream(s, error, CameraFileVersion420));
  }
  std::unique_ptr<CameraValueInteger> Integer(const std::string& body) {
    std::string error;
    auto value = Read("(Integer) " + body, error);
    // The result is null when the text was refused. EXPECT is used because gtest's ASSERT macros
    // need a function that returns void.
    EXPECT_TRUE(value) << error;
    return std::unique_ptr<CameraValueInteger>(dynamic_cast<CameraValueInteger*>(value.release()));
  }
  // Writes the value two blocks deep, as in a camera file, and reads it back.
  std::unique_ptr<CameraValueInteger> RoundTrip(CameraValueInteger& value, std::string* text = nullptr) {
    const std::string path = folder_.File("w.cam");
    {
      // The inner scope ends the writer before the same file is opened for reading.
      CameraFileStream w(path, CameraFileStream::Write);
      std::string error;
      EXPECT_TRUE(w.PutString("A", false) && w.PutBlockBegin() && w.PutString("B", false) && w.PutBlockBegin());
      EXPECT_TRUE(value.WriteObject(w, error)) << error;
      EXPECT_TRUE(w.PutBlockEnd() && w.PutBlockEnd());
    }
    if (text) *text = camtest::Unix(camtest::ReadAll(path));
    CameraFileStream r(path, CameraFileStream::Read);
    // CreateFromStream starts behind the keyword, so the two block openings and Value itself have
    // to be consumed first.
    for (const char* expected : {"A", "{", "B", "{", "Value"}) EXPECT_EQ(r.GetNextToken(), expected);
    std::string error;
    CameraValue* back = CameraValue::CreateFromStream(r, error, CameraFileVersion420);
    EXPECT_TRUE(back) << error;
    return std::unique_ptr<CameraValueInteger>(dynamic_cast<CameraValueInteger*>(back));
  }
  TempFolder folder_;
  FakeKinds kinds_;
};

double User(const CameraValueInteger& v) {
  double d;
  v.GetCurrentValue(d);
  return d;
}

int Internal(const CameraValueInteger& v) {
  int i;
  v.GetCurrentInternalValue(i);
  return i;
}

TEST_F(IntegerTest, RefusesBadBodiesWithTheirTexts) {
  const std::string p = "Parse error on line 1 of the camera file.  ";
  struct Case {
    std::string text, error;
  } cases[] = {
      {"(Integer) { Min (0) Max (255) Increment (5) Default (10) Current (255) }", ""},
      {"(integer) { Min (0) Max (255) Increment (5) Default (10) Current (256) }",
       "Error on line 1 of the camera file.  The Current Value is not valid for this Integer."},
      {"(Integer) { Min (0) Max (255) Increment (5)\nDefault (12) }",
       "Error on line 2 of the camera file.  The Default Value is not valid for this Integer."},
      {"(Integer) { Default (0) Min (-5) }", ""},  // bounds read so far: all zero
      {"(Integer) Min (0) }", p + "The Value definition must start with an open brace, not 'Min'."},
      {"(Integer) { Min (0) Colour (3) }", p + "The token 'Colour' is not expected during the definition of Value."},
      {"(Integer) { Display Offset (0) }",
       p + "The Value Display definition must start with an open brace, not 'Offset'."},
      {"(Integer) { Display { Scale (2) } }", p + "The token 'Scale' is not expected."},
      {"(Integer) { Display { Multiplier (x) } }", p + "The string 'x' is not a valid floating point number."},
      {"(Integer) { Min (1.5) }", p + "The string '1.5' is not a valid integer."},
      {"(Integer) { Min (0)\n", "End of file."},
      {"(Float) { }", p + "The keyword 'CameraValue' is followed by an unknown parameter, 'Float'. "
                          "The parameter should be Integer, List, or IntList."},
      {"(List) x", p + "The Value definition must start with an open brace, not 'x'."},
      {"(Integer) { Action (Trigger) { } }", p + "The keyword 'Action' is followed by an unknown parameter, "
                                                 "'Trigger'. The parameter should be Clock, Serial, PG, or Interface."},
      {"(Integer) { Action (Clock { } }", p + "The keyword 'Action(Clock)' must be terminated by a close paren."},
      {"(Integer) { Action Serial }", p + "The keyword 'Action' must be followed by an open paren."},
  };
  for (const Case& c : cases) {
    std::string error = "untouched";
    auto value = Read(c.text, error);
    EXPECT_EQ(value != nullptr, c.error.empty()) << c.text;
    if (!c.error.empty()) {
      EXPECT_EQ(error, c.error) << c.text;
    }
  }
}

TEST_F(IntegerTest, RefusesDefaultAndCurrentInsideAnIntListSection) {
  const std::string head = "Error on line 1 of the camera file.  The keyword ";
  const std::string tail =
      " is not allowed inside of an Integer section of a Value(IntList) definition.  This keyword must appear "
      "outside of the Integer section.";
  for (const char* keyword : {"Default", "Current"}) {
    // The constructor is called directly, so the text begins at the brace. A constructor cannot
    // return null, so failure shows in IsValid and the message.
    CameraFileStream s(folder_.Write("i.cam", std::string("{ Min (0) Max (9) ") + keyword + " (1) }"),
                       CameraFileStream::Read);
    CameraValueInteger value(s, CameraFileVersion420, true);
    EXPECT_FALSE(value.IsValid());
    EXPECT_EQ(value.GetErrorMessage(), head + keyword + tail);
  }
}

TEST_F(IntegerTest, ValidatesMultiplesOfTheIncrementFromZeroAndClampsSteps) {
  auto v = Integer("{ Min (1) Max (9) Increment (2) Default (2) Current (8) }");
  // 1 is the minimum but no multiple of 2, and 10 is a multiple but past the maximum. The refused
  // 10 leaves the 2 in place.
  EXPECT_FALSE(v->SetCurrentValue(1));
  EXPECT_TRUE(v->SetCurrentValue(2));
  EXPECT_FALSE(v->SetCurrentValue(10));
  EXPECT_EQ(Internal(*v), 2);
  EXPECT_TRUE(v->SetCurrentValue(8));
  EXPECT_EQ(v->IncrementValue(), 9);  // the clamp ignores the multiple rule
  EXPECT_EQ(v->IncrementValue(), 9);
  EXPECT_EQ(v->DecrementValue(), 7);
  EXPECT_EQ(v->Reset(), 2);
  EXPECT_EQ(v->Increment(), 2);

  // An increment of 0 lifts the multiple rule, so -3 may be set, and a step then moves by nothing.
  auto any = Integer("{ Min (-3) Max (3) Increment (0) Current (1) }");
  EXPECT_TRUE(any->SetCurrentValue(-3));
  EXPECT_EQ(any->IncrementValue(), -3);
  EXPECT_EQ(any->DecrementValue(), -3);
}

TEST_F(IntegerTest, DisplayKeywordOrderDecidesTheFormulaAndSurvivesWriting) {
  // With Current (5), Offset before Multiplier gives (5 + 10) * 2 = 30, and Multiplier before
  // Offset gives 5 * 2 + 10 = 20. In the last case the later Multiplier makes it (5 + 1) * 2 = 12.
  struct Case {
    const char* display;
    double shown;
  } cases[] = {
      {"Display { Offset (10) Multiplier (2) }", 30},
      {"Display { Multiplier (2) Offset (10) }", 20},
      {"Display { Multiplier (2) }", 10},
      {"Display { Offset (10) }", 15},
      // A second section reads into the same display; the first one's
      // offset still counts when the multiplier sets the formula.
      {"Display { Offset (1) } Display { Multiplier (2) }", 12},
  };
  for (const Case& c : cases) {
    auto v = Integer(std::string("{ Min (0) Max (100) ") + c.display + " Current (5) }");
    EXPECT_EQ(User(*v), c.shown) << c.display;
    // The writer has to keep the keyword order: with the first case's two keywords swapped, 30
    // would come back as 20.
    auto back = RoundTrip(*v);
    ASSERT_TRUE(back);
    EXPECT_EQ(User(*back), c.shown) << c.display;
  }
}

TEST_F(IntegerTest, SetCurrentValueRoundsAsPrintingWithThePrecision) {
  auto v = Integer("{ Min (0) Max (10) Increment (0) Display { Multiplier (0.5) Offset (0) Precision (1) } }");
  EXPECT_TRUE(v->SetCurrentValue(2.26));  // 2.3 -> floor(4.6 + 0.5)
  EXPECT_EQ(Internal(*v), 5);
  // The precision is not applied here: 1.25 / 0.5 = 2.5 goes straight to floor(2.5 + 0.5) = 3.
  EXPECT_EQ(v->MakeInternalNumber(1.25), 3);    // halves go up: 2.5 -> 3
  EXPECT_EQ(v->MakeInternalNumber(-1.25), -2);  // -2.5 -> -2
  // 5.3 / 0.5 = 10.6 rounds to 11. The range is tested on the converted number, and the old 5
  // stays.
  EXPECT_FALSE(v->SetCurrentValue(5.3));        // 11 is past the maximum
  EXPECT_EQ(Internal(*v), 5);

  // A negative precision rounds to six decimals.
  auto fine = Integer("{ Min (-10) Max (100) Display { Multiplier (0.0000001) Precision (-1) } }");
  // The number becomes 0.000000 before the division; unrounded it would give 4.4 and be stored as
  // 4.
  EXPECT_TRUE(fine->SetCurrentValue(0.00000044));
  EXPECT_EQ(Internal(*fine), 0);

  // Any magnitude and precision is handled; out-of-range numbers are refused.
  auto wide = Integer("{ Min (0) Max (10) Display { Precision (100000) } }");
  // Converting a double this large to int is undefined in C++, so the range has to be tested while
  // it is still a double.
  EXPECT_FALSE(wide->SetCurrentValue(1e300));
  EXPECT_TRUE(wide->SetCurrentValue(-1e-310));  // a denormal, printed exactly, still rounds to 0
  EXPECT_EQ(Internal(*wide), 0);
  EXPECT_TRUE(wide->SetCurrentValue(7));
  EXPECT_EQ(Internal(*wide), 7);
}

TEST_F(IntegerTest, MultiplierZeroRefusesEverySetting) {
  auto v = Integer("{ Min (-100) Max (100) Display { Multiplier (0) } }");
  // The way back to the stored number divides by the multiplier, so 0 leaves no answer; even 0.0
  // is refused, although 0 lies within the bounds.
  for (double x : {0.0, 1.0, -1.0, 1e9}) EXPECT_FALSE(v->SetCurrentValue(x)) << x;
}

TEST_F(IntegerTest, WithoutDisplayConvertsOneToOneAndWritesNoDisplay) {
  auto v = Integer("{ Min (0) Max (10) Current (4) }");
  EXPECT_EQ(User(*v), 4);
  EXPECT_EQ(v->UnitsStr(), "");
  EXPECT_EQ(v->DisplayPrecision(), 0);
  std::string text;
  // Increment and Default are written as 0 although the text gave neither; the display section is
  // left out.
  auto back = RoundTrip(*v, &text);
  EXPECT_EQ(text.find("Display"), std::string::npos) << text;
  EXPECT_EQ(text,
            "A {\n   B {\n      Value (Integer) {\n         Min (0)\n         Max (10)\n         Increment (0)\n"
            "         Default (0)\n         Current (4)\n      }\n   }\n\n\n}\n");
}

TEST_F(IntegerTest, NegativeMultiplierSwapsTheUserBounds) {
  auto v = Integer("{ Min (0) Max (10) Display { Multiplier (-1) } }");
  // Min and Max convert the stored bounds without sorting them: 10 * -1 = -10, so the maximum is
  // the smaller number.
  EXPECT_GT(v->Min(), v->Max());
  EXPECT_EQ(v->Max(), -10);
}

TEST_F(IntegerTest, RoundTripsEveryFieldWithActions) {
  auto v = Integer(
      "{ Min (-20) Max (0x100) Increment (4) Display { Offset (0.25) Multiplier (0.1) Precision (3) Units (m s) }"
      " Default (-8) Current (12) Action (Serial) { Command (G%d\\r) } Action (serial) { Command (X) } }");
  std::string text;
  auto back = RoundTrip(*v, &text);
  ASSERT_TRUE(back);
  // The doubles are compared exactly, so the multiplier has to be written with enough digits to
  // read back as the same double.
  EXPECT_EQ(back->Min(), v->Min());
  EXPECT_EQ(back->Max(), v->Max());
  EXPECT_EQ(back->Increment(), v->Increment());
  EXPECT_EQ(back->UnitsStr(), "m s");
  EXPECT_EQ(back->DisplayPrecision(), 3);
  EXPECT_EQ(back->Reset(), v->Reset());
  ASSERT_TRUE(back->CurrentActions());
  ASSERT_EQ(back->CurrentActions()->size(), 2u);
  // The file holds a backslash and an r; the reader turns the pair into one carriage return.
  EXPECT_EQ(static_cast<FakeSerial*>((*back->CurrentActions())[0])->command, "G%d\r");
  EXPECT_NE(text.find("Offset (0.25)\n            Multiplier (0.100000000000000005551115)"), std::string::npos)
      << text;
}

TEST_F(IntegerTest, CopiesAreDeepAndIndependent) {
  auto v = Integer("{ Min (0) Max (9) Current (3) Action (Serial) { Command (A) } Action (Serial) { Command (B) } }");
  std::unique_ptr<CameraValue> cloned(v->clone());
  auto* copy = dynamic_cast<CameraValueInteger*>(cloned.get());
  ASSERT_TRUE(copy);
  EXPECT_TRUE(copy->IsValid());
  ASSERT_EQ(copy->CurrentActions()->size(), 2u);
  for (int i = 0; i < 2; ++i) {
    // Different pointers with equal commands show that the actions were cloned, in their order,
    // and are not shared.
    EXPECT_NE((*copy->CurrentActions())[i], (*v->CurrentActions())[i]);
    EXPECT_EQ(static_cast<FakeSerial*>((*copy->CurrentActions())[i])->command, i == 0 ? "A" : "B");
  }
  copy->SetCurrentValue(7);
  EXPECT_EQ(Internal(*v), 3);

  CameraValueInteger assigned;
  EXPECT_FALSE(assigned.IsValid());
  EXPECT_EQ(assigned.GetErrorMessage(), "CameraValueInteger::CameraValueInteger default constructor.");
  assigned = *v;
  v.reset();  // the assigned copy owns its own actions
  ASSERT_EQ(assigned.CurrentActions()->size(), 2u);
  EXPECT_EQ(static_cast<FakeSerial*>((*assigned.CurrentActions())[1])->command, "B");
  CameraValueInteger& self = assigned;
  // An assignment that deleted its own actions before copying the other's would lose them here.
  assigned = self;
  EXPECT_EQ(assigned.CurrentActions()->size(), 2u);
  EXPECT_EQ(Internal(assigned), 3);
}

}  // namespace
