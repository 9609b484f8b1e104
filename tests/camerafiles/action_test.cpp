/*
 * Checks how camera actions (Clock, Serial, PG and Interface) are parsed from camera file text,
 * held in memory and written back. The tests put a snippet into a temporary file, have
 * CameraAction::CreateFromStream build the matching action, inspect it through its getters and
 * compare what WriteObject produces with the exact expected text. Several then feed that text back
 * in, to show that reading and writing agree. Refused input is covered by comparing whole error
 * messages, including the line number at their head.
 */
#include "action.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "fakes.h"
#include "interfaceinfo.h"
#include "pgaction.h"
#include "stream.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

// The common head of the parser's messages. It ends in two blanks, which belong to the text being
// compared.
std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }

class ActionTest : public ::testing::Test {
 protected:
  // An action from the text that follows the keyword "Action".
  std::unique_ptr<CameraAction> Read(const std::string& text, std::string* error = nullptr,
                                     CameraFileVersionEnum version = CameraFileVersion420) {
    // Each snippet gets a file of its own, a0.cam, a1.cam and so on, so a test can read many
    // without one overwriting another.
    CameraFileStream s(folder_.Write("a" + std::to_string(count_++) + ".cam", text), CameraFileStream::Read);
    std::string e;
    CameraAction* action = CameraAction::CreateFromStream(s, e, version);
    if (error) *error = e;
    // Checks both directions on every read: a null action must come with a message, and an action
    // must come without one. The caller owns the action, hence the unique_ptr.
    EXPECT_EQ(action == nullptr, !e.empty()) << text << ": " << e;
    return std::unique_ptr<CameraAction>(action);
  }
  template <class A>
  std::unique_ptr<A> Good(const std::string& text, CameraFileVersionEnum version = CameraFileVersion420) {
    std::string error;
    auto action = Read(text, &error, version);
    EXPECT_TRUE(action) << text << ": " << error;
    // An action of another type than the one asked for comes back as null, which is why the tests
    // assert the result before using it.
    return std::unique_ptr<A>(dynamic_cast<A*>(action.release()));
  }
  // Written at the top level; the text with LF line ends, or the error.
  std::string Written(CameraAction& action, bool expectOk = true) {
    const std::string path = folder_.File("w.cam");
    std::string error;
    bool ok;
    {
      // The inner braces close the stream before the file is read back, so that everything written
      // has reached it.
      CameraFileStream w(path, CameraFileStream::Write);
      ok = action.WriteObject(w, error);
    }
    EXPECT_EQ(ok, expectOk) << error;
    // One string serves both outcomes, so a caller that expects a failure passes false and
    // compares the message directly.
    return ok ? Unix(ReadAll(path)) : error;
  }
  template <class A>
  std::unique_ptr<A> Again(const std::string& written) {
    // Read wants the text after the keyword, so this cuts just behind the 6 letters of "Action":
    // "Action (Clock) {" becomes " (Clock) {".
    return Good<A>(written.substr(written.find("Action") + 6));
  }
  TempFolder folder_;
  int count_ = 0;
};

// Whichever keyword comes last decides where the frequency is taken from, and only that one is
// written. A ValueFrequency after Frequency (25.5) leaves the 25.5 in memory but not in the file.
TEST_F(ActionTest, ClockKeepsTheLaterOfFrequencyAndValueFrequency) {
  struct Case {
    const char* body;
    double frequency;
    bool fromValue;
    const char* written;
  } cases[] = {
      {"{ Frequency (40000000) }", 40000000.0, false, "Action (Clock) {\n   Frequency (40000000)\n}\n"},
      {"{ ValueFrequency }", 0.0, true, "Action (Clock) {\n   ValueFrequency\n}\n"},
      {"{ Frequency (25.5) ValueFrequency }", 25.5, true, "Action (Clock) {\n   ValueFrequency\n}\n"},
      {"{ ValueFrequency Frequency (0.1) }", 0.1, false,
       "Action (Clock) {\n   Frequency (0.100000000000000005551115)\n}\n"},
  };
  for (const Case& c : cases) {
    auto clock = Good<CameraActionClock>(std::string("(Clock) ") + c.body);
    ASSERT_TRUE(clock) << c.body;
    EXPECT_EQ(clock->GetActionType(), CameraActionClockType);
    EXPECT_EQ(clock->GetFrequency(), c.frequency) << c.body;
    EXPECT_EQ(clock->UseValueFrequency(), c.fromValue) << c.body;
    const std::string text = Written(*clock);
    EXPECT_EQ(text, c.written);
    auto again = Again<CameraActionClock>(text);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->UseValueFrequency(), c.fromValue);
    // Text that holds only ValueFrequency carries no number, so a stored 25.5 does not survive the
    // round trip and must not be compared.
    if (!c.fromValue) {
      EXPECT_EQ(again->GetFrequency(), c.frequency);
    }
  }
  CameraActionClock none;
  EXPECT_EQ(none.GetActionType(), CameraActionNone);
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetErrorMessage(), "CameraActionClock::CameraActionClock default constructor.");
}

TEST_F(ActionTest, SerialKeepsRawTextsAndWritesOnlyWhatDiffersFromTheDefaults) {
  auto bare = Good<CameraActionSerial>("(Serial) { Command (S1\\r) }");
  ASSERT_TRUE(bare);
  // The file holds a backslash and an r, which the parser turns into one carriage return.
  EXPECT_EQ(bare->GetCommand(), "S1\r");
  EXPECT_EQ(bare->GetResponse(), "");
  EXPECT_EQ(bare->GetTimeout(), 2000u);
  EXPECT_EQ(bare->GetDelay(), 0u);
  // Delay 0 and Timeout 2000 are the defaults and are left out, but an empty Response is still
  // written.
  EXPECT_EQ(Written(*bare), "Action (Serial) {\n   Command (S1\\r)\n   Response ()\n}\n");

  auto full = Good<CameraActionSerial>("(Serial) { Timeout (500) Response (OK\\r) Delay (20) Command (S%d\\r) }");
  ASSERT_TRUE(full);
  // The keywords may be read in any order; the writer has a fixed one, with Command first and
  // Timeout last.
  EXPECT_EQ(Written(*full),
            "Action (Serial) {\n   Command (S%d\\r)\n   Delay (20)\n   Response (OK\\r)\n   Timeout (500)\n}\n");

  // Texts holding a close paren, backslashes, control bytes and blanks at
  // either end come back byte for byte.
  auto odd = Good<CameraActionSerial>("(Serial) { Command (GAIN(3\\) \\\\x\\x01) Response (\\x20ok\\x20) }");
  ASSERT_TRUE(odd);
  // Three escapes are undone here: an escaped paren does not end the text, a doubled backslash
  // becomes one and leaves the x after it alone, and \x01 becomes a single byte.
  EXPECT_EQ(odd->GetCommand(), std::string("GAIN(3) \\x\x01"));
  EXPECT_EQ(odd->GetResponse(), " ok ");
  const std::string text = Written(*odd);
  EXPECT_EQ(text, "Action (Serial) {\n   Command (GAIN(3\\) \\\\x\\x01)\n   Response (\\x20ok\\x20)\n}\n");
  auto again = Again<CameraActionSerial>(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(again->GetCommand(), odd->GetCommand());
  EXPECT_EQ(again->GetResponse(), odd->GetResponse());

  // A text that ends in a lone backslash keeps it, as it always has.
  auto lone = Good<CameraActionSerial>("(Serial) { Command (abc\\)\n}");
  ASSERT_TRUE(lone);
  // Here the paren behind the backslash is the last on its line, so it closes the text and is not
  // taken as escaped. In the GAIN text above, more text and the real closing paren follow on the
  // same line.
  EXPECT_EQ(lone->GetCommand(), "abc\\");

  std::unique_ptr<CameraAction> copy(full->clone());
  EXPECT_EQ(Written(*copy), Written(*full));
  CameraActionSerial none;
  EXPECT_EQ(none.GetTimeout(), 2000u);
  EXPECT_EQ(none.GetErrorMessage(), "CameraActionSerial::CameraActionSerial default constructor.");
}

TEST_F(ActionTest, BadActionsAreRefusedWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"Clock)", P(1) + "The keyword 'Action' must be followed by an open paren."},
      {"(Clock {", P(1) + "The keyword 'Action(Clock)' must be terminated by a close paren."},
      {"(serial x", P(1) + "The keyword 'Action(Serial)' must be terminated by a close paren."},
      {"(PG", P(2) + "The keyword 'Action(PG)' must be terminated by a close paren."},
      {"(Trigger)", P(1) + "The keyword 'Action' is followed by an unknown parameter, 'Trigger'. The parameter should "
                           "be Clock, Serial, PG, or Interface."},
      {"(Interface 2874)", P(1) + "The keyword 'Action(Interface' must be followed by a comma and the name of an "
                                  "interface. ."},
      {"(Interface, 2874 {", P(1) + "The keyword 'Action(Interface' must be terminated by a close paren."},
      {"(Interface, 2861) { }", P(1) + "The keyword 'InterfaceInfo' is followed by an unknown parameter, '2861'. The "
                                       "parameter should be 2872 or 2874."},
      {"(Clock) x", P(1) + "The Action definition must start with an open brace, not 'x'."},
      {"(Clock) {\nCommand (x) }", P(2) + "The token 'Command' is not expected."},
      {"(Serial) {\nFrequency (1) }", P(2) + "The token 'Frequency' is not expected."},
      {"(Serial) {\nDelay (x) }", P(2) + "The string 'x' is not a valid integer."},
      {"(Clock) {\nFrequency (fast) }", P(2) + "The string 'fast' is not a valid floating point number."},
      {"(Serial) { Command (a)", "End of file."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST_F(ActionTest, InterfaceActionsReadWriteAndMerge) {
  auto action = Good<CameraActionInterface>("(Interface, 2874) { BitDepth (10) Scaling (2) }");
  ASSERT_TRUE(action);
  EXPECT_EQ(action->GetActionType(), CameraActionInterfaceType);
  ASSERT_TRUE(action->GetInterfaceInfo());
  EXPECT_EQ(action->GetInterfaceInfo()->GetInterfaceType(), kItype2874);
  const std::string text = Written(*action);
  EXPECT_EQ(text, "Action (Interface, 2874) {\n   BitDepth (10)\n   Scaling (2)\n}\n");
  auto again = Again<CameraActionInterface>(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(Written(*again), text);

  // Version 4.00 names the section of both digital boards "2874".
  auto old = Good<CameraActionInterface>("(Interface, 2874) { }", CameraFileVersion400);
  ASSERT_TRUE(old);
  EXPECT_EQ(old->GetInterfaceInfo()->GetInterfaceType(), kItypeDigital);
  for (auto version : {CameraFileVersion410, CameraFileVersion420}) {
    auto kept = Good<CameraActionInterface>("(Interface, 2874) { }", version);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->GetInterfaceInfo()->GetInterfaceType(), kItype2874);
  }

  // A section for the 2874 may be merged into an object of the general digital type, and the
  // target then takes over both values. The 2872 object further down is a different board: the
  // update returns false and sets nothing in it.
  Vyra287xInterfaceInfo target;
  ASSERT_TRUE(target.ChangeType(kItypeDigital));
  EXPECT_TRUE(action->UpdateInterfaceObject(&target));
  EXPECT_EQ(target.GetBitDepth(), 10u);
  EXPECT_EQ(target.GetScaling(), 2);
  Vyra287xInterfaceInfo other;
  ASSERT_TRUE(other.ChangeType(kItype2872));
  EXPECT_FALSE(action->UpdateInterfaceObject(&other));
  EXPECT_FALSE(other.UseBitDepth());
  CameraActionInterface empty;
  EXPECT_FALSE(empty.UpdateInterfaceObject(&target));
  // Written expects success here, so an action without a section is not an error; it just adds no
  // text.
  EXPECT_EQ(Written(empty), "");  // nothing to write
  EXPECT_EQ(empty.GetErrorMessage(), "CameraActionInterface::CameraActionInterface default constructor.");

  // Copies own their section; a section that cannot be written fails the
  // action's write.
  std::unique_ptr<CameraAction> copy(action->clone());
  auto* copied = dynamic_cast<CameraActionInterface*>(copy.get());
  ASSERT_TRUE(copied);
  EXPECT_NE(copied->GetInterfaceInfo(), action->GetInterfaceInfo());
  // The getter returns a const pointer, so the cast is needed to change the copy's section.
  // 0x7FFFFFFF is the 2147483647 named in the message below.
  const_cast<VyraInterfaceInfo*>(copied->GetInterfaceInfo())->SetFrameTimeout(0x7FFFFFFFu);
  EXPECT_EQ(Written(*copied, false),
            "Unable to write the InterfaceInfo object; the FrameTimeout value 2147483647 cannot be read back.");
  // The original still writes its old text, so the change made through the copy did not reach its
  // section.
  EXPECT_EQ(Written(*action), text);
}

}  // namespace
