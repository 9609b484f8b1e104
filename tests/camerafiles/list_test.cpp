/*
 * Tests the camera file's list value and its integer-or-list value by reading short texts,
 * checking the objects, writing them out and reading that output again. In the fixture, Read turns
 * text into a value through a stream, Good adds the success check and the cast, Written produces
 * the text, and Again feeds it back to Good. Tables of malformed texts pin the exact error
 * messages. The last test uses a whole CameraInfo, where the actions of current entries must
 * change the interface section. The helpers share one temporary folder and reuse file names in it,
 * so a later call replaces an earlier file.
 */
#include "list.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "action.h"
#include "camerainfo.h"
#include "fakes.h"
#include "integer.h"
#include "interfaceinfo.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

// Both prefixes end in two spaces, which belong to the compared text. The tables expect P where
// the text cannot be parsed and E where a value or keyword is refused in its place.
std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }
std::string E(int line) { return "Error on line " + std::to_string(line) + " of the camera file.  "; }

class ListTest : public ::testing::Test {
 protected:
  // A value read from the text that follows the keyword "Value".
  std::unique_ptr<CameraValue> Read(const std::string& text, std::string* error = nullptr) {
    CameraFileStream s(folder_.Write("v.cam", text), CameraFileStream::Read);
    std::string e;
    CameraValue* value = CameraValue::CreateFromStream(s, e, CameraFileVersion420);
    if (error) *error = e;
    return std::unique_ptr<CameraValue>(value);
  }
  template <class V>
  std::unique_ptr<V> Good(const std::string& text) {
    std::string error;
    auto value = Read(text, &error);
    // ASSERT cannot be used in a function that returns a value, so a refused text or a value of a
    // type other than V comes back as null. The tests assert on the result before using it.
    EXPECT_TRUE(value) << text << ": " << error;
    return std::unique_ptr<V>(dynamic_cast<V*>(value.release()));
  }
  // Written one block deep, as in an attribute; the text with LF line ends.
  std::string Written(CameraValue& value) {
    const std::string path = folder_.File("w.cam");
    {
      // The inner scope destroys the stream before ReadAll opens the same path, so all output has
      // reached the file. The block around the value gives the three-space indent seen in the
      // expected texts.
      CameraFileStream w(path, CameraFileStream::Write);
      std::string error;
      EXPECT_TRUE(w.PutString("A", false) && w.PutBlockBegin());
      EXPECT_TRUE(value.WriteObject(w, error)) << error;
      EXPECT_TRUE(w.PutBlockEnd());
    }
    // The opening line with its line end is 4 characters, so the value starts at offset 4. The
    // last brace followed by a line end is the one from PutBlockEnd; its position minus 4 is the
    // length to keep, blank lines after the value included.
    const std::string text = Unix(ReadAll(path));
    // Drop the surrounding block: ‘A {’ and the closing ‘}’.
    return text.substr(4, text.rfind("}\n") - 4);
  }
  // What Written gave, read again from just after "Value".
  template <class V>
  std::unique_ptr<V> Again(const std::string& written) {
    // 5 is the length of ‘Value’. The first match is the outermost one, since nested attributes
    // write their own Value keywords further on.
    const std::size_t at = written.find("Value") + 5;
    return Good<V>(written.substr(at));
  }
  TempFolder folder_;
};

// The name starts empty and nothing else is reported, so a list without a current entry shows up
// as an empty string.
std::string Current(const CameraValueList& list) {
  std::string name;
  list.GetCurrentValue(name);
  return name;
}

TEST_F(ListTest, EntriesWithActionsAndSubAttributesRoundTrip) {
  // Default is spelled ‘rising’ to show that entries are found without regard to letter case. The
  // list starts on the empty entry Falling, so Rising's action and sub-attribute stay out of reach
  // until the current value is switched further down.
  auto list = Good<CameraValueList>(
      "(List) {\n"
      "Name (Rising) { Action (Serial) { Command (T1\\r) } Attribute (Level) { Value (Integer) { Min (0) Max (9) "
      "Increment (1) Default (3) Current (4) } } }\n"
      "Name (Falling) { }\n"
      "Default (rising) Current (Falling) }");
  ASSERT_TRUE(list);
  EXPECT_EQ(list->Names(), (std::vector<std::string>{"Rising", "Falling"}));
  std::string name;
  list->GetDefaultValue(name);
  EXPECT_EQ(name, "Rising");  // the entry's own letter case
  EXPECT_EQ(Current(*list), "Falling");
  // The empty current entry offers nothing.
  EXPECT_EQ(list->CurrentActions(), nullptr);
  EXPECT_EQ(list->GetSubAttributes(), nullptr);

  const std::string text = Written(*list);
  // The writer adds ‘Response ()’ although the input had none, and Default takes the entry's own
  // spelling. The carriage return in the command goes out as a backslash and an r, the form it was
  // read from.
  EXPECT_EQ(text,
            "   Value (List) {\n"
            "      Name (Rising) {\n"
            "         Action (Serial) {\n"
            "            Command (T1\\r)\n"
            "            Response ()\n"
            "         }\n"
            "\n"
            "         Attribute (Level) {\n"
            "            Value (Integer) {\n"
            "               Min (0)\n"
            "               Max (9)\n"
            "               Increment (1)\n"
            "               Default (3)\n"
            "               Current (4)\n"
            "            }\n"
            "         }\n"
            "      }\n"
            "\n"
            "      Name (Falling) {\n"
            "      }\n"
            "\n"
            "      Default (Rising)\n"
            "      Current (Falling)\n"
            "   }\n"
            "\n\n");

  auto again = Again<CameraValueList>(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(Written(*again), text);
  ASSERT_TRUE(again->SetCurrentValue("RISING"));
  ASSERT_TRUE(again->CurrentActions());
  ASSERT_EQ(again->CurrentActions()->size(), 1u);
  auto* serial = dynamic_cast<CameraActionSerial*>((*again->CurrentActions())[0]);
  ASSERT_TRUE(serial);
  EXPECT_EQ(serial->GetCommand(), "T1\r");
  ASSERT_TRUE(again->GetSubAttributes());
  EXPECT_EQ((*again->GetSubAttributes())[0].Name(), "Level");
}

TEST_F(ListTest, CurrentDefaultAndCopies) {
  // ‘Rising’ and ‘rising’ are the same name to a lookup, yet both entries are kept, which is why
  // the copy further down has 3 names. The first match wins, so SetCurrentValue cannot reach the
  // third entry.
  auto list = Good<CameraValueList>("(List) { Name (Rising) { } Name (Falling) { } Name (rising) { } Default (Rising) }");
  ASSERT_TRUE(list);
  EXPECT_EQ(Current(*list), "");  // no Current keyword
  EXPECT_EQ(list->CurrentActions(), nullptr);
  EXPECT_TRUE(list->SetCurrentValue("FALLING"));
  EXPECT_EQ(Current(*list), "Falling");
  // An unknown name is refused and leaves the current entry as it was.
  EXPECT_FALSE(list->SetCurrentValue("Both"));
  EXPECT_EQ(Current(*list), "Falling");
  EXPECT_TRUE(list->SetCurrentValue("RISING"));
  EXPECT_EQ(Current(*list), "Rising");  // the first entry of that name
  EXPECT_EQ(list->Reset(), "Rising");

  // Copies are deep: changing one leaves the other.
  std::unique_ptr<CameraValue> copy(list->clone());
  auto* copied = dynamic_cast<CameraValueList*>(copy.get());
  ASSERT_TRUE(copied);
  EXPECT_TRUE(copied->SetCurrentValue("Falling"));
  EXPECT_EQ(Current(*list), "Rising");
  CameraValueList assigned;
  assigned = *copied;
  EXPECT_EQ(Current(assigned), "Falling");
  EXPECT_EQ(assigned.Names().size(), 3u);

  CameraValueList empty;
  // A list without entries must still answer its queries with false, empty or null, as there is no
  // current entry to ask.
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.GetErrorMessage(), "CameraValueList::CameraValueList default constructor.");
  EXPECT_FALSE(empty.SetCurrentValue("x"));
  EXPECT_TRUE(empty.Names().empty());
  EXPECT_EQ(empty.CurrentActions(), nullptr);
  EXPECT_EQ(empty.GetSubAttributes(), nullptr);
  CameraValueName name;
  EXPECT_EQ(name.GetErrorMessage(), "CameraValueName: default constructor.");
}

TEST_F(ListTest, ADefaultOrCurrentNeverSetIsLeftOutSoTheListReadsBack) {
  // ‘Current (a)’ resolves to the entry A and is written with that spelling. No Default was read,
  // so no Default line may appear: reading checks the name against the entries, and an empty one
  // would match none here.
  auto list = Good<CameraValueList>("(List) { Name (A) { } Current (a) }");
  ASSERT_TRUE(list);
  const std::string text = Written(*list);
  EXPECT_EQ(text, "   Value (List) {\n      Name (A) {\n      }\n\n      Current (A)\n   }\n\n\n");
  auto again = Again<CameraValueList>(text);
  ASSERT_TRUE(again);
  std::string name;
  again->GetDefaultValue(name);
  EXPECT_EQ(name, "");
  EXPECT_EQ(Current(*again), "A");

  // An entry with an empty name makes the empty default a real one.
  auto blank = Good<CameraValueList>("(List) { Name () { } Default () }");
  ASSERT_TRUE(blank);
  EXPECT_NE(Written(*blank).find("Default ()"), std::string::npos);
}

TEST_F(ListTest, BadListsAreRefusedWithTheirTexts) {
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"(List) x", P(1) + "The Value definition must start with an open brace, not 'x'."},
      {"(List) {\nDefault (A) Name (A) { } }", E(2) + "The Default Value is not valid for this List."},
      {"(List) {\nName (A) { } Current (B) }", E(2) + "The Current Value is not valid for this List."},
      {"(List) {\nName (A) x }", P(2) + "The Value Name definition must start with an open brace, not 'x'."},
      {"(List) {\nName (A) { Min (1) } }", P(2) + "The token 'Min' is not expected."},
      {"(List) {\nBogus }", P(2) + "The token 'Bogus' is not expected during the definition of Value."},
      {"(List) {\nName (A) { Action (Trigger) } }",
       P(2) + "The keyword 'Action' is followed by an unknown parameter, 'Trigger'. The parameter should be Clock, "
              "Serial, PG, or Interface."},
      {"(List) {\nName (A) { Attribute (B) x } }",
       P(2) + "The Attribute definition must start with an open brace, not 'x'."},
      {"(List) { Name (A) {", "End of file."},
      {"(List) { Name A", P(1) + "There should be an open paren after the keyword but 'A' was found."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// ---- integer-or-list --------------------------------------------------------

const char* const kIntList =
    "(IntList) {\n"
    "Integer { Min (0) Max (100) Increment (5) }\n"
    "Name { Name (Auto) { Action (Clock) { ValueFrequency } } Name (Off) { } }\n"
    "DefaultInt (10) DefaultList (auto) CurrentList (off) CurrentInt (25) }";

TEST_F(ListTest, IntListReadsWritesAndReadsBackTheSameValue) {
  auto value = Good<CameraValueIntList>(kIntList);
  ASSERT_TRUE(value);
  EXPECT_TRUE(value->CurrentIsInteger());  // the later Current keyword decides
  ASSERT_TRUE(value->GetInteger());
  ASSERT_TRUE(value->GetList());
  int n;
  value->GetInteger()->GetDefaultInternalValue(n);
  EXPECT_EQ(n, 10);
  value->GetInteger()->GetCurrentInternalValue(n);
  EXPECT_EQ(n, 25);
  std::string name;
  value->GetList()->GetDefaultValue(name);
  EXPECT_EQ(name, "Auto");
  EXPECT_EQ(Current(*value->GetList()), "Off");
  // Auto carries a Clock action, but the integer is current and the list's own current entry, Off,
  // is empty, so nothing is offered.
  EXPECT_EQ(value->CurrentActions(), nullptr);
  EXPECT_EQ(value->GetSubAttributes(), nullptr);

  const std::string text = Written(*value);
  // The writer puts the keyword of the current side last, because the later of CurrentList and
  // CurrentInt decides on reading. In the opposite order the values would be the same, but the
  // list would become current.
  EXPECT_EQ(text,
            "   Value (IntList) {\n"
            "      Integer {\n"
            "         Min (0)\n"
            "         Max (100)\n"
            "         Increment (5)\n"
            "      }\n"
            "\n"
            "      Name {\n"
            "         Name (Auto) {\n"
            "            Action (Clock) {\n"
            "               ValueFrequency\n"
            "            }\n"
            "         }\n"
            "\n"
            "         Name (Off) {\n"
            "         }\n"
            "      }\n"
            "\n"
            "      DefaultInt (10)\n"
            "      DefaultList (Auto)\n"
            "      CurrentList (Off)\n"
            "      CurrentInt (25)\n"
            "   }\n"
            "\n\n");
  auto again = Again<CameraValueIntList>(text);
  ASSERT_TRUE(again);
  EXPECT_EQ(Written(*again), text);

  // With the list current its keyword goes last.
  auto listCurrent = Good<CameraValueIntList>(
      "(IntList) { Integer { Min (0) Max (9) Increment (1) } Name { Name (A) { } } CurrentInt (3) CurrentList (A) }");
  ASSERT_TRUE(listCurrent);
  EXPECT_TRUE(listCurrent->CurrentIsList());
  const std::string listText = Written(*listCurrent);
  EXPECT_LT(listText.find("CurrentInt (3)"), listText.find("CurrentList (A)"));
  auto listAgain = Again<CameraValueIntList>(listText);
  ASSERT_TRUE(listAgain);
  EXPECT_TRUE(listAgain->CurrentIsList());

  // Without a Current keyword the integer is current when there is one.
  struct Case {
    const char* text;
    bool integerCurrent;
  } cases[] = {
      {"(IntList) { Integer { Min (1) Max (9) } Name { Name (A) { } } }", true},
      {"(IntList) { Name { Name (A) { } } }", false},
      {"(IntList) { }", true},
  };
  // Of these texts only the one with a list alone starts with the list current; the one with
  // neither section counts as integer. In the first text the range 1 to 9 excludes 0, so the
  // choice has to survive the round trip without a CurrentInt line.
  for (const Case& c : cases) {
    auto v = Good<CameraValueIntList>(c.text);
    ASSERT_TRUE(v) << c.text;
    EXPECT_EQ(v->CurrentIsInteger(), c.integerCurrent) << c.text;
    // An integer whose 0 is out of range has no current value to write.
    auto back = Again<CameraValueIntList>(Written(*v));
    ASSERT_TRUE(back) << c.text;
    EXPECT_EQ(back->CurrentIsInteger(), c.integerCurrent) << c.text;
  }

  std::unique_ptr<CameraValue> copy(value->clone());
  auto* copied = dynamic_cast<CameraValueIntList*>(copy.get());
  ASSERT_TRUE(copied);
  // Different addresses show that the clone has an integer of its own; the equal text below shows
  // that the copy is complete.
  EXPECT_NE(copied->GetInteger(), value->GetInteger());
  EXPECT_EQ(Written(*copied), text);
  CameraValueIntList none;
  EXPECT_EQ(none.GetErrorMessage(), "CameraValueIntList::CameraValueIntList default constructor.");
  EXPECT_EQ(none.GetInteger(), nullptr);
}

TEST_F(ListTest, BadIntListsAreRefusedWithTheirTexts) {
  const std::string head = "(IntList) {\nInteger { Min (0) Max (9) Increment (1) } Name { Name (A) { } }\n";
  // Order and place matter: Default is refused inside both sections, and CurrentInt must come
  // after the Integer section. A second section is refused even when the first was empty. With no
  // list defined, ‘DefaultList (A)’ gets the same text as a name the list does not hold.
  struct Case {
    std::string text;
    std::string error;
  } cases[] = {
      {"(IntList) {\nInteger { } Integer { } }",
       E(2) + "The keyword 'Integer' has already been defined for this Attribute.  Only one Integer is allowed in an "
              "IntList Value."},
      {"(IntList) {\nInteger { Default (0) } }",
       E(2) + "The keyword Default is not allowed inside of an Integer section of a Value(IntList) definition.  This "
              "keyword must appear outside of the Integer section."},
      {"(IntList) {\nName { Name (A) { } Default (A) } }",
       E(2) + "We are defining a Value(IntList) object but for some reason the Value(List) code is processing the "
              "keyword Default.  Bad!"},
      {"(IntList) {\nName { Current (A) } }",
       E(2) + "We are defining a Value(IntList) object but for some reason the Value(List) code is processing the "
              "keyword Current.  Bad!"},
      {"(IntList) {\nName { } Name { } }",
       E(2) + "The keyword 'Name' has already been defined for this Attribute.  Only one List is allowed in an IntList "
              "Value."},
      {"(IntList) {\nCurrentInt (1) Integer { Max (9) } }",
       E(2) + "The keyword 'CurrentInt' must follow the Integer section of an IntList Value."},
      {head + "DefaultInt (10) }", E(3) + "The DefaultInt Value is not valid for this Integer."},
      {head + "CurrentList (B) }", E(3) + "The CurrentList Value is not valid for this List."},
      {"(IntList) {\nDefaultList (A) }", E(2) + "The DefaultList Value is not valid for this List."},
      {"(IntList) {\nBogus }", P(2) + "The token 'Bogus' is not expected during the definition of Value."},
  };
  for (const Case& c : cases) {
    std::string error;
    EXPECT_FALSE(Read(c.text, &error)) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

// ---- applying the current settings to the camera ----------------------------

TEST_F(ListTest, InterfaceActionsOfCurrentValuesApplyDepthFirst) {
  // The section starts at BitDepth 8. Fast makes it 10, then Deep, reached through Fast's
  // sub-attribute, sets 12 and Scaling 2; Window adds FrameTimeout 50. Flat and Slow are not
  // current, so Scaling 4, BitDepth 14 and FrameTimeout 7 must not show up.
  const std::string text =
      "CameraFile (4.20) { Type (Digital)\n"
      "InterfaceInfo (2874) { BitDepth (8) }\n"
      "Attribute (Mode) { Value (List) {\n"
      "  Name (Fast) { Action (Interface, 2874) { BitDepth (10) }\n"
      "    Attribute (Depth) { Value (List) {\n"
      "      Name (Deep) { Action (Interface, 2874) { BitDepth (12) Scaling (2) } }\n"
      "      Name (Flat) { Action (Interface, 2874) { Scaling (4) } }\n"
      "      Current (Deep) } } }\n"
      "  Name (Slow) { Action (Interface, Digital) { BitDepth (14) FrameTimeout (7) } }\n"
      "  Current (Fast) } }\n"
      "Attribute (Window) { Value (List) { Name (Small) { Action (Interface, 2874) { FrameTimeout (50) } } "
      "Current (Small) } } }";
  const std::string path = folder_.Write("camera.cam", text);
  CameraInfo camera(path, false);
  ASSERT_TRUE(camera.IsValid()) << camera.GetErrorMessage();
  ASSERT_TRUE(camera.UpdateObjectFromAttributes());
  const VyraInterfaceInfo* section = (*camera.GetInterfaceInfo())[0];
  // The entry's own action first, then its sub-attribute's, then the next
  // attribute; the entries that are not current give nothing.
  EXPECT_EQ(section->GetBitDepth(), 12u);
  EXPECT_EQ(section->GetScaling(), 2);
  EXPECT_EQ(section->GetFrameTimeout(), 50u);

  // Switching the list applies the other entry's action instead.
  CameraInfo other(path, false);
  // A second object is read because the first has already been updated. With Slow current, Depth
  // under Fast is no longer reached, so Scaling stays 0. Slow's action names Digital, the camera's
  // type, instead of 2874 and still lands in the same section, giving 14.
  auto* mode = dynamic_cast<CameraValueList*>(other.GetAttributes()[0].Value());
  ASSERT_TRUE(mode);
  ASSERT_TRUE(mode->SetCurrentValue("slow"));
  ASSERT_TRUE(other.UpdateObjectFromAttributes());
  EXPECT_EQ((*other.GetInterfaceInfo())[0]->GetBitDepth(), 14u);
  EXPECT_EQ((*other.GetInterfaceInfo())[0]->GetScaling(), 0);

  // The whole camera with its list values reads back as written.
  ASSERT_TRUE(camera.WriteFile("")) << camera.GetErrorMessage();
  // The baseline is taken after the first write, since the layout of the input is not the
  // writer's. Loading that output and writing it again must reproduce it character for character.
  const std::string firstText = ReadAll(path);
  CameraInfo saved(path, false);
  ASSERT_TRUE(saved.IsValid()) << saved.GetErrorMessage();
  ASSERT_TRUE(saved.WriteFile("")) << saved.GetErrorMessage();
  EXPECT_EQ(ReadAll(path), firstText);
  EXPECT_NE(firstText.find("Current (Deep)"), std::string::npos);
}

}  // namespace
