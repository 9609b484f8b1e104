// CString, CArray, CList and CMap: formatting in the "C" locale and the
// hashed map's fixed iteration order.
#include <clocale>

#include "afxcoll.h"
#include <gtest/gtest.h>

using namespace kxmfc;

namespace {

// The decimal separator of "%.2f" normally follows the process locale, so the test switches that
// to a comma and expects Format to print "1.50" all the same.
TEST(Collections, FormatUsesTheCLocaleWhateverTheProcessUses) {
  // A locale with a decimal comma, when the system has one.
  const char *before = std::setlocale(LC_NUMERIC, nullptr);
  // The text setlocale returns may be overwritten by the next setlocale call, so it is copied
  // before the locale changes.
  const std::string saved = before ? before : "C";
  // setlocale returns null and changes nothing when a locale is not installed; the second name is
  // tried only then.
  const bool comma = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") || std::setlocale(LC_NUMERIC, "de_DE");
  CString s;
  s.Format("%.2f|%d|%s|%lX", 1.5, -7, "x", 0x1A2BUL);
  EXPECT_EQ(s, "1.50|-7|x|1A2B");
  // The locale belongs to the whole process and GTEST_SKIP leaves the function at once, so it is
  // restored first.
  std::setlocale(LC_NUMERIC, saved.c_str());
  if (!comma) GTEST_SKIP() << "no decimal-comma locale here; the point form was checked in the C locale only";
}

TEST(Collections, StringOperations) {
  CString s("  Camera File.ICD ");
  s.Trim();
  EXPECT_EQ(s, "Camera File.ICD");
  CString lower = s;
  lower.MakeLower();
  // "camera file" is 11 characters long, so the extension starts at index 11 and Left(11) cuts it
  // off.
  EXPECT_EQ(lower.Find(".icd"), 11);
  EXPECT_EQ(s.Left(lower.Find(".icd")), "Camera File");
  EXPECT_EQ(s.Mid(7), "File.ICD");
  EXPECT_EQ(s.Mid(40), "");
  EXPECT_EQ(s.Right(3), "ICD");
  EXPECT_EQ(s.ReverseFind(' '), 6);
  EXPECT_EQ(s.CompareNoCase("camera file.icd"), 0);
  EXPECT_EQ(s.GetAt(99), '\0') << "out of range reads no memory";
  // The replacement contains the searched text, so a count of 2 shows that inserted dashes are not
  // searched again.
  CString r("a-b-c");
  EXPECT_EQ(r.Replace("-", "--"), 2);
  EXPECT_EQ(r, "a--b--c");
}

TEST(Collections, ArrayAndList) {
  CArray<int> a;
  for (int i = 0; i < 5; ++i) a.Add(i * 10);
  // {0, 10, 20, 30, 40} becomes {0, 5, 10, 20, 30, 40}; removing two from index 3 takes out 20 and
  // 30.
  a.InsertAt(1, 5);
  a.RemoveAt(3, 2);
  EXPECT_EQ(a.GetSize(), 4);
  EXPECT_EQ((std::vector<int>{a[0], a[1], a[2], a[3]}), (std::vector<int>{0, 5, 10, 40}));
  // Index 6 lies beyond the four elements, so the array grows to seven and the gap at 4 and 5
  // reads as zero.
  a.SetAtGrow(6, 60);
  EXPECT_EQ(a.GetSize(), 7);
  EXPECT_EQ(a[5], 0);

  CList<CString> l;
  l.AddTail("b");
  l.AddHead("a");
  POSITION c = l.AddTail("c");
  l.InsertBefore(c, "bc");
  l.InsertAfter(l.GetHeadPosition(), "ab");
  std::vector<std::string> order;
  // GetNext returns the element at p and moves p on; p turns null after the tail, which ends the
  // loop.
  for (POSITION p = l.GetHeadPosition(); p;) order.push_back(l.GetNext(p).str());
  EXPECT_EQ(order, (std::vector<std::string>{"a", "ab", "b", "bc", "c"}));
  l.RemoveAt(l.Find("b"));
  EXPECT_EQ(l.RemoveTail(), "c");
  EXPECT_EQ(l.RemoveHead(), "a");
  EXPECT_EQ(l.GetCount(), 2);
  EXPECT_EQ(l.GetTail(), "bc");
  EXPECT_EQ(l.Find("zz"), nullptr);
}

TEST(Collections, MapOrderIsBucketsThenNewestFirst) {
  CMap<int, int, int, int> m;
  m.InitHashTable(17);
  // Buckets: (key >> 4) % 17. 16 and 288 share bucket 1 (288 >> 4 = 18).
  for (int key : {16, 0, 288, 40, 272}) m[key] = key * 2;
  std::vector<int> keys;
  for (POSITION p = m.GetStartPosition(); p;) {
    int k, v;
    m.GetNextAssoc(p, k, v);
    EXPECT_EQ(v, k * 2);
    keys.push_back(k);
  }
  // Bucket 0: 272 (272 >> 4 = 17) then 0, newest first; bucket 1: 288 then 16;
  // bucket 2: 40.
  EXPECT_EQ(keys, (std::vector<int>{272, 0, 288, 16, 40}));
  EXPECT_EQ(m.GetHashTableSize(), 17u);
  EXPECT_TRUE(m.RemoveKey(0));
  EXPECT_FALSE(m.RemoveKey(0));
  int v = 0;
  EXPECT_FALSE(m.Lookup(0, v));
  EXPECT_TRUE(m.Lookup(288, v));
  EXPECT_EQ(v, 576);
  m.InitHashTable(5);
  EXPECT_EQ(m.GetHashTableSize(), 17u) << "the bucket count is fixed once entries exist";

  CMap<CString, const char *, int, int> names;
  for (const char *n : {"img0", "img1", "Img0"}) names[n] = 1;
  EXPECT_EQ(names.GetCount(), 3) << "keys compare exactly";
  // With 'a' = 97 and 'b' = 98 this is 97 * 33 + 98 = 3299.
  EXPECT_EQ(HashKey("ab"), ((0u * 33 + 'a') * 33 + 'b'));
}

}  // namespace

#include "sheetcaption.h"

namespace {

TEST(SheetCaptionRecord, ReadsWithinItsLengthAndItsText) {
  const std::string board = "VYRA PCI-2852 : img0";
  // The array holds three bytes, 'H', 'i' and the zero, so a length of 3 takes in the terminator,
  // which must not appear in the result.
  char shortText[] = "Hi";
  const struct {
    const char *what;
    SheetCaption caption;
    std::string expected;
  } cases[] = {
      {"null text", SheetCaption{nullptr, 5, {0, 0}}, ""},
      {"no length", SheetCaption{board.c_str(), 0, {0, 0}}, ""},
      {"whole text", MakeSheetCaption(board), board},
      {"shorter length", SheetCaption{board.c_str(), 4, {0, 0}}, "VYRA"},
      {"length past the zero", SheetCaption{shortText, 3, {0, 0}}, "Hi"},
  };
  for (const auto &c : cases) EXPECT_EQ(SheetCaptionText(c.caption), c.expected) << c.what;
  EXPECT_EQ(offsetof(SheetCaption, reserved), 8u);
}

}  // namespace
