/*
 * Checks the search for an attribute by name and the text it hands back. The fixture parses a
 * fixed set of attributes into a vector, and the tests pass that vector to FindAttributeText with
 * a buffer, its size and a flag for numeric results. The search goes through the list in order and
 * steps into the current entry of a list value before it moves on, so changing the current entry
 * changes what can be found.
 */
#include "attrlookup.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "attribute.h"
#include "fakes.h"
#include "list.h"
#include "stream.h"

namespace {

using camtest::TempFolder;

class AttrLookupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // In the vector these are 0 Gain, 1 Empty, 2 Mode, 3 Speed, 4 Both and 5 the second Empty.
    // Speed occurs twice, with 4 under Mode's Fast entry and 9 at the top level, so the number
    // found tells which one was reached.
    CameraFileStream s(folder_.Write("attrs.cam",
                                     "Attribute (Gain) { Value (Integer) { Min (0) Max (400) Increment (1)\n"
                                     "  Display { Multiplier (0.01) Precision (2) } Default (150) Current (150) } }\n"
                                     "Attribute (Empty) { }\n"
                                     "Attribute (Mode) { Value (List) {\n"
                                     "  Name (Fast) { Attribute (Speed) { Value (Integer) { Min (0) Max (9) "
                                     "Default (4) Current (4) } } }\n"
                                     "  Name (Slow) { Attribute (Delay) { Value (Integer) { Min (0) Max (9) } } }\n"
                                     "  Current (Fast) } }\n"
                                     "Attribute (Speed) { Value (Integer) { Min (0) Max (9) Default (9) Current (9) } }\n"
                                     "Attribute (Both) { Value (IntList) { Integer { Min (0) Max (9) } CurrentInt (3) } }\n"
                                     "Attribute (Empty) { Value (List) { Name (Named) { } Current (Named) } }\n"),
                      CameraFileStream::Read);
    // The loop takes the keyword and the constructor the rest up to the closing brace, so the next
    // token is again a keyword, or something else at the end of the file, which stops the loop.
    while (s.GetNextToken() == "Attribute") {
      CameraAttribute a(s, CameraFileVersion420, false);
      ASSERT_TRUE(a.IsValid()) << a.GetErrorMessage();
      attributes_.push_back(a);
    }
  }
  // The text found, or "<not found>".
  std::string Find(const std::string& upper, bool raw, bool* numeric = nullptr) {
    char buffer[64];
    // The filler makes a missing terminator show up as trailing x characters in the text.
    std::memset(buffer, 'x', sizeof buffer);
    bool n = false;
    if (FindAttributeText(upper, &attributes_, buffer, sizeof buffer, numeric ? numeric : &n, raw) != kVyraSuccess)
      return "<not found>";
    return buffer;
  }
  TempFolder folder_;
  std::vector<CameraAttribute> attributes_;
};

TEST_F(AttrLookupTest, FindsByNameDepthFirstIntoTheCurrentEntry) {
  bool numeric = false;
  // 150 times the multiplier 0.01 is 1.5, written with precision 2 as "1.50".
  EXPECT_EQ(Find("GAIN", false, &numeric), "1.50");  // user number with two decimals
  EXPECT_TRUE(numeric);
  EXPECT_EQ(Find("GAIN", true), "150");  // the internal number
  EXPECT_EQ(Find("MODE", false, &numeric), "Fast");
  EXPECT_FALSE(numeric);
  // The current entry's sub-attribute comes before the later attribute of
  // the same name; another entry's is not found.
  EXPECT_EQ(Find("SPEED", true), "4");
  EXPECT_EQ(Find("DELAY", true), "<not found>");
  EXPECT_EQ(Find("MISSING", true), "<not found>");
  // An attribute without a value is passed over, and the search goes on.
  EXPECT_EQ(Find("EMPTY", false), "Named");
  EXPECT_EQ(FindAttributeText("GAIN", nullptr, nullptr, 0, nullptr, true), kVyraBadArgument2);

  // An integer-or-list value is found but gives nothing.
  char buffer[8] = "keep";
  // Set beforehand, so that a lookup that cleared the flag would be noticed; the text "keep" does
  // the same for the buffer.
  numeric = true;
  EXPECT_EQ(FindAttributeText("BOTH", &attributes_, buffer, sizeof buffer, &numeric, true), kVyraSuccess);
  EXPECT_STREQ(buffer, "keep");
  EXPECT_TRUE(numeric);

  // Switching the list changes what is found under it.
  auto* mode = dynamic_cast<CameraValueList*>(attributes_[2].Value());
  ASSERT_TRUE(mode);
  ASSERT_TRUE(mode->SetCurrentValue("Slow"));
  EXPECT_EQ(Find("DELAY", true), "0");
  // With Slow current, the Speed under Fast is out of reach and the search goes on to the
  // top-level one.
  EXPECT_EQ(Find("SPEED", true), "9");
}

TEST_F(AttrLookupTest, TheTextAlwaysEndsWithinTheBuffer) {
  struct Case {
    std::uint32_t size;
    const char* text;
  } cases[] = {{5, "1.50"}, {4, "1.5"}, {2, "1"}, {1, ""}};
  // The size includes the terminator: 5 bytes hold "1.50" whole, 4 cut it to "1.5", and 1 leaves
  // room for the terminator alone. A cut text still counts as success.
  for (const Case& c : cases) {
    char buffer[8];
    std::memset(buffer, 'x', sizeof buffer);
    bool numeric = false;
    ASSERT_EQ(FindAttributeText("GAIN", &attributes_, buffer, c.size, &numeric, false), kVyraSuccess);
    EXPECT_STREQ(buffer, c.text) << c.size;
    EXPECT_EQ(buffer[c.size], 'x') << "nothing past the buffer";
  }
  char untouched = 'x';
  bool numeric = false;
  // With size 0 there is no room even for a terminator, so nothing is written, yet the attribute
  // counts as found.
  EXPECT_EQ(FindAttributeText("GAIN", &attributes_, &untouched, 0, &numeric, false), kVyraSuccess);
  EXPECT_EQ(untouched, 'x');
}

}  // namespace
