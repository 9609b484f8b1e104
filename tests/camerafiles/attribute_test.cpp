/*
 * Checks how a camera attribute is read, copied, moved and refused. The reading tests write a
 * short text into a temporary folder, open a stream on it and let the attribute's constructor take
 * the tokens from the name's paren to the closing brace. An attribute owns its value: a copy gets
 * an object of its own, a move hands over the same one. The last test counts the shares that live
 * objects hold in their class's keyword table; the counts are kept per class for the whole
 * process, so it needs earlier objects to be gone.
 */
#include "attribute.h"

#include <gtest/gtest.h>

#include <vector>

#include "camerainfo.h"
#include "fakes.h"
#include "integer.h"
#include "value.h"

namespace {

using camtest::TempFolder;

TEST(AttributeTest, PartialReadKeepsTheNameOnly) {
  TempFolder folder;
  // The Min entry breaks off after its paren, which a partial read accepts because it skips the
  // body by its braces. Two open and two close, so the stream stands right before "next".
  CameraFileStream s(folder.Write("a.cam", "(Gain Setting ) { Value (Integer) { Min ( } } next"),
                     CameraFileStream::Read);
  CameraAttribute attribute(s, CameraFileVersion420, true);
  ASSERT_TRUE(attribute.IsValid()) << attribute.GetErrorMessage();
  EXPECT_EQ(attribute.Name(), "Gain Setting");
  EXPECT_EQ(attribute.Value(), nullptr);
  EXPECT_EQ(s.GetNextToken(), "next");
  CameraFileStream w(folder.File("w.cam"), CameraFileStream::Write);
  std::string error;
  EXPECT_FALSE(attribute.WriteObject(w, error));
  EXPECT_EQ(error, "Cannot save a partial object.");
}

TEST(AttributeTest, LastValueWinsAndCopiesOwnTheirValue) {
  TempFolder folder;
  // The second section spells its keyword in lower case and still replaces the first, so Max ends
  // as 7 and not 1.
  CameraFileStream s(folder.Write("a.cam", "(G) { Value (Integer) { Max (1) } value (integer) { Max (7) } }"),
                     CameraFileStream::Read);
  CameraAttribute attribute(s, CameraFileVersion420, false);
  ASSERT_TRUE(attribute.IsValid()) << attribute.GetErrorMessage();
  // The error text is not empty after a good load, so only IsValid tells success from failure.
  EXPECT_EQ(attribute.GetErrorMessage(), "CameraAttribute: Constructor");
  ASSERT_TRUE(attribute.Value() && attribute.Value()->IsInteger());
  EXPECT_EQ(static_cast<CameraValueInteger*>(attribute.Value())->Max(), 7);

  CameraAttribute copy(attribute);
  EXPECT_NE(copy.Value(), attribute.Value());
  CameraAttribute& self = copy;
  // An assignment that freed its own value before copying from the source would lose the 7 here.
  copy = self;
  ASSERT_TRUE(copy.Value());
  EXPECT_EQ(static_cast<CameraValueInteger*>(copy.Value())->Max(), 7);

  CameraAttribute empty;
  EXPECT_FALSE(empty.IsValid());
  EXPECT_EQ(empty.Name(), "CameraAttribute: Default Constructor");
  EXPECT_EQ(empty.GetErrorMessage(), "CameraAttribute: Default Constructor");
  copy = empty;
  EXPECT_EQ(copy.Value(), nullptr);
}

// A list that grows hands its attributes over instead of copying them, so
// each value stays the object it was: loading many attributes costs no
// deep copies.
TEST(AttributeTest, GrowingListsMoveTheirAttributes) {
  TempFolder folder;
  CameraFileStream s(folder.Write("a.cam", "(G) { Value (Integer) { Max (7) } }"), CameraFileStream::Read);
  std::vector<CameraAttribute> list;
  list.emplace_back(s, CameraFileVersion420, false);
  ASSERT_TRUE(list[0].IsValid()) << list[0].GetErrorMessage();
  CameraValue* value = list[0].Value();
  // The vector reallocates several times here. It moves elements on growth only if the move
  // constructor is noexcept, as the class can also be copied; without that the value's address
  // would change.
  for (int i = 0; i < 100; ++i) list.emplace_back();
  EXPECT_EQ(list[0].Value(), value);
  CameraAttribute moved(std::move(list[0]));
  EXPECT_EQ(moved.Value(), value);
  EXPECT_EQ(moved.Name(), "G");
}

TEST(AttributeTest, ValueOfNoKindCannotBeWritten) {
  TempFolder folder;
  CameraFileStream w(folder.File("w.cam"), CameraFileStream::Write);
  CameraValueInteger value;
  std::string error;
  EXPECT_FALSE(value.WriteObject(w, error));
  EXPECT_EQ(error, "Unable to write the CameraValue object; type unknown.");
}

TEST(KeywordTables, LiveFromTheFirstObjectToTheLast) {
  EXPECT_EQ(ClassKeywords<CameraInfo>::Count(), 0);
  {
    CameraInfo a;
    CameraInfo b(a);
    CameraInfo c;
    c = a;  // assignment takes no share
    EXPECT_EQ(ClassKeywords<CameraInfo>::Count(), 3);
    EXPECT_TRUE(ClassKeywords<CameraInfo>::Find("ATTRIBUTE"));
    CameraValueInteger v;
    EXPECT_EQ(ClassKeywords<CameraValueInteger>::Count(), 1);
    EXPECT_EQ(ClassKeywords<CameraValue>::Count(), 1);
    // One integer value counts once in its own table, once in its base class's and once in that of
    // its display part.
    EXPECT_EQ(ClassKeywords<CameraValueInteger::ValueIntegerDisplay>::Count(), 1);
    // A moved-to object is one more object; the moved-from one still holds
    // its share until it goes.
    CameraInfo d(std::move(b));
    EXPECT_EQ(ClassKeywords<CameraInfo>::Count(), 4);
    CameraAttribute attribute;
    std::vector<CameraAttribute> grown(3, attribute);
    grown.resize(40);
    // The vector's 40 elements and the one they were copied from make 41; elements left behind by
    // the reallocation have given back their shares.
    EXPECT_EQ(ClassKeywords<CameraAttribute>::Count(), 41);
  }
  EXPECT_EQ(ClassKeywords<CameraAttribute>::Count(), 0);
  EXPECT_EQ(ClassKeywords<CameraInfo>::Count(), 0);
  EXPECT_EQ(ClassKeywords<CameraValue>::Count(), 0);
  EXPECT_EQ(ClassKeywords<CameraValueInteger::ValueIntegerDisplay>::Count(), 0);
}

}  // namespace
