// The tool's command line and texts, without starting the program.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "instfixture.h"
#include "module.h"
#include "msgbox.h"
#include "regtool.h"

namespace {

using qvreg::ParseCommandLine;
using qvreg::QVRegToolCommandLine;

// Flattens the filled slots into a list that can be compared in one go. A slot marked too long
// shows as a fixed word, so the tests make no claim about what its text holds.
std::vector<std::string> Names(const QVRegToolCommandLine &line) {
  std::vector<std::string> names;
  for (std::size_t i = 0; i < line.count; ++i) names.push_back(line.tooLong[i] ? "<too long>" : line.slots[i]);
  return names;
}

// Parsed lines start with the built-in names and the user's follow, so expected lists are built
// the same way; an empty extra list leaves the built-ins alone.
std::vector<std::string> BuiltInsAnd(std::vector<std::string> extra) {
  std::vector<std::string> all = insttest::BuiltInNames();
  all.insert(all.end(), extra.begin(), extra.end());
  return all;
}

TEST(QVRegToolCommandLine, TokensOptionsAndNames) {
  struct Case {
    const char *line;
    bool unregister, silent, noTokens, invalid;
    std::vector<std::string> extra;
  };
  const Case cases[] = {
      {"", false, false, true, false, {}},
      {"   \t ", false, false, true, false, {}},
      {"/u /s", true, true, false, false, {}},
      {"-U -S a.oxt  b.oxt", true, true, false, false, {"a.oxt", "b.oxt"}},
      {"a.oxt /S", false, true, false, false, {"a.oxt"}},
      {"/unregister", true, false, false, false, {}},  // only the letter after the mark counts
      {"-S -x b.oxt", false, true, false, true, {}},   // silent already: no box
      {"-x -S", false, false, false, true, {}},        // the box comes first
      {"/", false, false, false, true, {}},
      {"a.oxt -", false, false, false, true, {"a.oxt"}},
      {"\"quoted name\"", false, false, false, false, {"\"quoted", "name\""}},
  };
  for (const Case &c : cases) {
    QVRegToolCommandLine line;
    ParseCommandLine(c.line, &line);
    EXPECT_EQ(line.unregister, c.unregister) << c.line;
    EXPECT_EQ(line.silent, c.silent) << c.line;
    EXPECT_EQ(line.noTokens, c.noTokens) << c.line;
    EXPECT_EQ(line.invalidOption, c.invalid) << c.line;
    EXPECT_EQ(Names(line), BuiltInsAnd(c.extra)) << c.line;
  }
}

TEST(QVRegToolCommandLine, EndsAtTheFirstZeroByte) {
  QVRegToolCommandLine line;
  // The explicit length of 17 matters: 8 characters, the zero byte, then 8 more. Built from the
  // literal alone, the view would stop at the zero and the test would prove nothing about the
  // ignored /x.
  ParseCommandLine(std::string_view("a.oxt /u\0/x b.oxt", 17), &line);
  EXPECT_FALSE(line.invalidOption);
  EXPECT_TRUE(line.unregister);
  EXPECT_EQ(Names(line), BuiltInsAnd({"a.oxt"}));
  ParseCommandLine(std::string_view("\0\0\0\5s", 5), &line);
  EXPECT_TRUE(line.noTokens);
}

TEST(QVRegToolCommandLine, SlotLimits) {
  std::string text;
  for (int i = 0; i < 200; ++i) text += "f" + std::to_string(i) + " ";
  QVRegToolCommandLine line;
  ParseCommandLine(text, &line);
  ASSERT_EQ(line.count, qvreg::kSlotCount);  // 128 names in all, the rest ignored
  // Nine built-in names take slots 0 to 8, so f0 lands in slot 9 and slot 127 holds f118 (127 -
  // 9). A change in the number of built-ins shifts both indexes.
  EXPECT_STREQ(line.slots[9], "f0");
  EXPECT_STREQ(line.slots[127], "f118");

  // A name of 79 characters fills its slot; a longer one is not cut to some
  // other file's name but marked.
  ParseCommandLine(std::string(79, 'a') + " " + std::string(80, 'b') + " c", &line);
  // The same object was full a moment ago, so this also shows that parsing starts its list afresh.
  // The marked name keeps its place in the order, with c still after it.
  EXPECT_EQ(Names(line), BuiltInsAnd({std::string(79, 'a'), "<too long>", "c"}));
}

TEST(QVRegToolCommandLine, ErrorTexts) {
  EXPECT_EQ(qvreg::ErrorText(kxplat::kModNotFound), kxplat::ModuleErrorText(kxplat::kModNotFound));
  EXPECT_EQ(qvreg::ErrorText(kxplat::kModProcNotFound), kxplat::ModuleErrorText(kxplat::kModProcNotFound));
  EXPECT_EQ(qvreg::ErrorText(0x80004005u), "The registration function reported a failure.");
  EXPECT_EQ(qvreg::ErrorText(0x12345678u), "Error 0x12345678.");
}

TEST(QVRegToolCommandLine, UsageAndInvalidOptionBoxesInProcess) {
  // The log is emptied first because the comparison at the end covers all of it, and a box left by
  // an earlier test would break it.
  kxplat::SetMessageBoxEcho(false);
  kxplat::ClearMessageBoxLog();
  EXPECT_EQ(qvreg::RunQVRegTool(""), 0);
  EXPECT_EQ(qvreg::RunQVRegTool("-S -x"), -1);
  EXPECT_EQ(qvreg::RunQVRegTool("-x -S"), -1);
  const std::vector<kxplat::MessageBoxEntry> expected = {
      {0,
       "QVRegTool [/U /S] FILE1 FILE2 ...\n/u\tUnregister\n/s\tSilent\nFILE?\tSHORT file names (up to 10) to "
       "register",
       "Command Line", kxplat::kMbOk | kxplat::kMbIconInformation},
      {0, "Not a valid command line option", "Error", kxplat::kMbOk | kxplat::kMbIconWarning},
  };
  // Three runs leave two boxes, since -S before -x suppresses the second run's warning.
  EXPECT_EQ(kxplat::MessageBoxLog(), expected);
}

}  // namespace
