// Message boxes: default answers per button set, scripts from the test and
// from the environment, and the log file that carries boxes out of a child.
#include "msgbox.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

using namespace kxplat;

namespace {

// The answer depends on the style alone, without a script: the button set gives the candidates and
// the default-button flag picks one. So kMbYesNoCancel with kMbDefButton3 gives the third button,
// Cancel.
TEST(MessageBox, DefaultAnswerIsTheDefaultButton) {
  struct Case {
    std::uint32_t style;
    int answer;
  };
  const Case cases[] = {
      {kMbOk, kIdOk},
      {kMbOk | kMbIconWarning, kIdOk},
      {kMbOkCancel | kMbDefButton2, kIdCancel},
      {kMbYesNo, kIdYes},
      {kMbYesNo | kMbDefButton2 | kMbIconWarning, kIdNo},
      {kMbYesNoCancel | kMbDefButton3, kIdCancel},
      {kMbAbortRetryIgnore | kMbDefButton2, kIdRetry},
      {kMbRetryCancel | kMbDefButton3, kIdRetry},  // no third button: the first
      {0xE, kIdOk},                                 // a set it does not know
  };
  for (const Case &c : cases) EXPECT_EQ(DefaultMessageBoxAnswer(c.style), c.answer) << c.style;
}

TEST(MessageBox, ScriptsAndRecords) {
  SetMessageBoxEcho(false);
  ClearMessageBoxLog();
  // Answers are used up in order, one for each box. The third box below finds none left and falls
  // back on its style's default, Yes.
  SetMessageBoxAnswers({kIdNo, kIdCancel});
  EXPECT_EQ(ShowMessageBox(5, "one", "A", kMbYesNo), kIdNo);
  EXPECT_EQ(ShowMessageBox(5, "two", "B", kMbOkCancel), kIdCancel);
  EXPECT_EQ(ShowMessageBox(0, nullptr, nullptr, kMbYesNo), kIdYes);  // the script is used up
  // Null texts are recorded as empty strings.
  EXPECT_EQ(MessageBoxLog(), (std::vector<MessageBoxEntry>{
                                 {5, "one", "A", kMbYesNo}, {5, "two", "B", kMbOkCancel}, {0, "", "", kMbYesNo}}));
  ClearMessageBoxLog();
  EXPECT_TRUE(MessageBoxLog().empty());
}

TEST(MessageBox, AnswerLists) {
  std::vector<int> answers;
  // Spaces and case are ignored, the empty item between two commas is skipped, and a plain number
  // such as 7 is taken as it is.
  EXPECT_TRUE(ParseMessageBoxAnswers("yes, No ,ok,7,,cancel", &answers));
  EXPECT_EQ(answers, (std::vector<int>{kIdYes, kIdNo, kIdOk, 7, kIdCancel}));
  EXPECT_TRUE(ParseMessageBoxAnswers("", &answers));
  EXPECT_TRUE(answers.empty());
  // One bad item fails the whole list, and a number may have neither a sign nor trailing letters.
  EXPECT_FALSE(ParseMessageBoxAnswers("yes,maybe", &answers));
  EXPECT_FALSE(ParseMessageBoxAnswers("-1", &answers));
  EXPECT_FALSE(ParseMessageBoxAnswers("6x", &answers));
}

TEST(MessageBox, LogFileKeepsTextsWhole) {
  const std::string path =
      (std::filesystem::temp_directory_path() / ("msgbox-" + std::to_string(getpid()) + ".log")).string();
  // Must be set before the boxes are shown, since they are what writes the file.
  setenv("KX_MSGBOX_LOG", path.c_str(), 1);
  SetMessageBoxEcho(false);
  SetMessageBoxAnswers({});
  // Holds a real newline, tab and backslash, and at the end a backslash followed by the letter n.
  // If the log did not escape backslashes too, that last pair would come back as a newline.
  const char text[] = "line one\nsecond\tcolumn \\ back\\n";
  ShowMessageBox(1, text, "Cap\ttion", kMbYesNo | kMbIconQuestion);
  ShowMessageBox(2, "", "", kMbOk);
  unsetenv("KX_MSGBOX_LOG");
  {
    std::FILE *f = std::fopen(path.c_str(), "a");
    // One line without the expected fields and one with an unknown escape. The reader skips both
    // and still returns true with the two good entries.
    std::fputs("damaged line\n12\tbad escape \\q\tx\n", f);
    std::fclose(f);
  }
  std::vector<MessageBoxEntry> entries;
  ASSERT_TRUE(ReadMessageBoxLog(path, &entries));
  // The first argument of each box, 1 and 2 above, comes back as 0: the file does not carry it.
  EXPECT_EQ(entries, (std::vector<MessageBoxEntry>{{0, text, "Cap\ttion", kMbYesNo | kMbIconQuestion},
                                                   {0, "", "", kMbOk}}));
  std::filesystem::remove(path);
  EXPECT_FALSE(ReadMessageBoxLog(path, &entries));
}

}  // namespace
