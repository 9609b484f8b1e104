/*
 * Checks the stream that splits camera files into tokens and values and writes them with
 * indentation, along with the number and escape-code helpers. Reading tests put a text into a file
 * and draw tokens or parenthesised values from it in order; after an error the stream yields
 * nothing more, so a new case needs a new stream. Writing tests let the stream close before they
 * compare the file, because output replaces the old file only at that point. Some tests change the
 * locale or process limits, and these must not leak into the tests that follow.
 */
#include "stream.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "cnumbers.h"
#include "fakes.h"
#include "testenv.h"

namespace {

using camtest::TempFolder;

class StreamTest : public ::testing::Test {
 protected:
  // Each call replaces the previous stream and its file, so a reference from an earlier call is
  // dead afterwards. Tests finish with one stream before they open the next.
  CameraFileStream& Open(const std::string& text) {
    stream_ = std::make_unique<CameraFileStream>(folder_.Write("in.cam", text), CameraFileStream::Read);
    return *stream_;
  }
  std::vector<std::string> Tokens(const std::string& text) {
    CameraFileStream& s = Open(text);
    std::vector<std::string> tokens;
    // Reaching the end of the file counts as an error, which ends the loop; the empty token
    // returned with it is not added. A real fault would end the list in the same way and show up
    // as missing tokens.
    for (std::string t = s.GetNextToken(); !s.IsError(); t = s.GetNextToken()) tokens.push_back(t);
    return tokens;
  }
  TempFolder folder_;
  std::unique_ptr<CameraFileStream> stream_;
};

TEST_F(StreamTest, SplitsTokensAtSeparatorsAndBlanks) {
  using V = std::vector<std::string>;
  // Commas, braces and parens end a word and are tokens themselves, so four tokens come from text
  // without a single blank.
  EXPECT_EQ(Tokens("A,B{"), (V{"A", ",", "B", "{"}));
  EXPECT_EQ(Tokens("  Type\t(Analog)\n\n}x"), (V{"Type", "(", "Analog", ")", "}", "x"}));
  EXPECT_EQ(Tokens("a\r\nb\r\n"), (V{"a", "b"}));  // the line end on disk is CR LF
  EXPECT_EQ(Tokens("}"), (V{"}"}));               // last line without a line end
}

TEST_F(StreamTest, ReadsParenthesisedTexts) {
  struct Case {
    // Blanks next to the parens are dropped while those inside the text stay. Braces within the
    // parens are ordinary text, and the closing paren may stand on a later line.
    const char* text;
    const char* value;
  } cases[] = {
      {"Type(Analog)", "Analog"},    {"Type (Analog)", "Analog"}, {"Type ( Analog )", "Analog"},
      {"X (Left, Top)", "Left, Top"}, {"X ()", ""},                {"X (a{b}\n)", "a{b}"},
  };
  for (const Case& c : cases) {
    CameraFileStream& s = Open(c.text);
    // Takes the keyword off, since GetParenString expects the opening paren to come next.
    s.GetNextToken();
    EXPECT_EQ(s.GetParenString(), c.value) << c.text;
    EXPECT_FALSE(s.IsError()) << c.text << ": " << s.ErrorString();
  }
}

// Numbers follow the C prefixes: '010' is octal and gives 8, and '08' fails because 8 is no octal
// digit. Empty parens give 0 without an error. The largest and smallest int are themselves
// reported as out of range, and the largest is also what comes back when the parens are wrong, as
// for 'x'.
TEST_F(StreamTest, ConvertsNumbersOrNamesTheFault) {
  struct Case {
    const char* text;
    int value;
    const char* error;  // empty: no error
  } cases[] = {
      {"(0x1F)", 31, ""},
      {"(010)", 8, ""},
      {"( -12  )", -12, ""},
      {"()", 0, ""},
      {"(08)", 0, "Parse error on line 1 of the camera file.  The string '08' is not a valid integer."},
      {"(2147483647)", 2147483647, "Parse error on line 1 of the camera file.  The number '2147483647' is too large/small."},
      {"\n(-2147483648)", -2147483647 - 1,
       "Parse error on line 2 of the camera file.  The number '-2147483648' is too large/small."},
      {"x", 2147483647,
       "Parse error on line 1 of the camera file.  There should be an open paren after the keyword but 'x' was found."},
      {"(1 2\n3)", 2147483647,
       "Parse error on line 2 of the camera file.  There should be a closing paren here!  Instead '3' was found."},
  };
  for (const Case& c : cases) {
    CameraFileStream& s = Open(c.text);
    EXPECT_EQ(s.GetParenInt(), c.value) << c.text;
    EXPECT_EQ(s.ErrorString(), c.error) << c.text;
    // An empty expected text stands for success, so its first character decides whether an error
    // is due.
    EXPECT_EQ(s.IsError(), *c.error != 0) << c.text;
    // These faults also make IsEOF true, so a loop that tests only IsEOF ends too.
    EXPECT_EQ(s.IsEOF(), *c.error != 0) << c.text;
  }
}

TEST_F(StreamTest, ConvertsFloatsInTheCLocaleWhateverTheProcessUses) {
  // Copied into a string because a later setlocale call may overwrite the buffer it returned.
  const std::string saved = std::setlocale(LC_ALL, nullptr);
  // Neither locale need be installed. Without them the conversions are still checked, only not
  // against a decimal comma.
  const bool haveComma = std::setlocale(LC_ALL, "de_DE.UTF-8") || std::setlocale(LC_ALL, "fr_FR.UTF-8");
  CameraFileStream& s = Open("(0.25) () (1e999) (1.5x)");
  EXPECT_EQ(s.GetParenFloat(), 0.25);
  EXPECT_EQ(s.GetParenFloat(), 0.0);
  if (haveComma) {
    EXPECT_NE(std::string(std::setlocale(LC_ALL, nullptr)), "C");  // restored after each conversion
  }
  // Overflow returns infinity along with the error. That error stops the stream, which is why the
  // text '(1.5x)' is tried again below on a new one.
  EXPECT_EQ(s.GetParenFloat(), HUGE_VAL);
  EXPECT_EQ(s.ErrorString(), "Parse error on line 1 of the camera file.  The number '1e999' is too large/small.");
  std::setlocale(LC_ALL, saved.c_str());

  CameraFileStream& t = Open("(1.5x)");
  // The part that could be read, 1.5, is returned even though the trailing x makes the text an
  // error.
  EXPECT_EQ(t.GetParenFloat(), 1.5);
  EXPECT_EQ(t.ErrorString(),
            "Parse error on line 1 of the camera file.  The string '1.5x' is not a valid floating point number.");
}

// The number texts match the C library's in the "C" locale exactly, also
// for the forms a file rarely holds.
TEST(CNumbers, MatchTheCLibraryInTheCLocale) {
  // The list covers hexadecimal forms, values too large or too small, incomplete ones such as '0x'
  // and '1e', and the empty text. strtod is the yardstick only while the process is in the "C"
  // locale, so a test that left another one behind would spoil the comparison.
  const char* const texts[] = {"0.1",    "  -2.5e-3x", "1e309",  "-1e-320", "0x1p-1074", "0X.8P1", "nan",
                               "-inf",   "infinity",   "+3",     "-",       "0x",        "1e",     ".5",
                               "5.",     "4.9e-324",   "1.7976931348623157e308", "12,5", "\t7", ""};
  for (const char* text : texts) {
    char* ours = nullptr;
    char* theirs = nullptr;
    // A successful strtod leaves errno alone, so it is cleared before both calls; otherwise an
    // earlier ERANGE would be taken for a new one.
    errno = 0;
    const double a = CTextToDouble(text, &ours);
    const int errorA = errno;
    errno = 0;
    const double b = std::strtod(text, &theirs);
    // Compares the bits rather than the values: NaN is unequal to itself, and 0.0 equals -0.0, so
    // == would fail in one case and miss a wrong sign in the other.
    EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << text;
    // Both must stop at the same character; in '12,5' that is the comma, two characters in.
    EXPECT_EQ(ours - text, theirs - text) << text;
    EXPECT_EQ(errorA, errno) << text;
  }
  const double values[] = {0.1, -0.0, 1.0 / 3, 1e300, 5e-324, 123456789.125, 0.5, 2.5, -1e-7,
                           HUGE_VAL, -HUGE_VAL, std::nan(""), -std::nan(""), 0.125, 1e22, 9.999999999999999e22};
  // printf treats a negative precision as if none were given, which means 6 digits; the helpers
  // have to follow that.
  const int precisions[] = {-1, 0, 1, 2, 6, 24, 40};
  for (double v : values) {
    for (int p : precisions) {
      // The longest text here is 1e300 with 40 decimals: 301 digits, the point and 40 more make
      // 342 characters, well within the buffer.
      char expected[2048];
      std::snprintf(expected, sizeof expected, "%.*g", p, v);
      EXPECT_EQ(CFormatGeneral(v, p), expected) << v << " " << p;
      std::snprintf(expected, sizeof expected, "%.*f", p, v);
      EXPECT_EQ(CFormatFixed(v, p), expected) << v << " " << p;
    }
  }
  // 1e308 has 309 digits before the point, so the text is 1410 characters long and must not be cut
  // off at some smaller size.
  EXPECT_EQ(CFormatFixed(1e308, 1100).size(), 309u + 1 + 1100);
}

// A process that uses a decimal comma still reads and writes points, and its
// locale is left alone.
TEST_F(StreamTest, ReadsAndWritesPointsInACommaLocale) {
  std::string why;
  if (!kxtest::UseDecimalCommaLocale(&why)) GTEST_SKIP() << why;
  const std::string comma = std::setlocale(LC_ALL, nullptr);
  CameraFileStream& s = Open("(0.25) (1,5)");
  // The results are kept in variables and compared only after the comma locale has been left, so
  // the checks themselves run under the usual one.
  const double read = s.GetParenFloat();
  const double refused = s.GetParenFloat();
  const std::string error = s.ErrorString();
  const std::string path = folder_.File("out.cam");
  {
    CameraFileStream w(path, CameraFileStream::Write);
    w.PutParenFloat(0.5, true);
  }
  // Must be taken before the locale is left, as it shows that neither reading nor writing changed
  // it.
  const bool stayed = comma == std::setlocale(LC_ALL, nullptr);
  kxtest::LeaveDecimalCommaLocale();
  EXPECT_EQ(read, 0.25);
  // Conversion stops at the comma, so '1,5' yields 1 together with the error.
  EXPECT_EQ(refused, 1.0);
  EXPECT_EQ(error, "Parse error on line 1 of the camera file.  The string '1,5' is not a valid floating point number.");
  EXPECT_EQ(camtest::ReadAll(path), "(0.5)\r\n");
  EXPECT_TRUE(stayed);
}

TEST_F(StreamTest, LimitsLinesTo255Characters) {
  // The line end does not count towards the limit: 255 characters followed by CR LF still pass.
  CameraFileStream& ok = Open(std::string(255, 'a') + "\r\nb");
  EXPECT_EQ(ok.GetNextToken(), std::string(255, 'a'));
  EXPECT_EQ(ok.GetNextToken(), "b");

  // One character more is refused. The whole line is given up, so the token is empty instead of a
  // shortened one.
  CameraFileStream& bad = Open("x\n" + std::string(256, 'a') + "\n");
  bad.GetNextToken();
  EXPECT_EQ(bad.GetNextToken(), "");
  EXPECT_EQ(bad.ErrorString(), "Line 2 is too long.");
  EXPECT_TRUE(bad.IsEOF());
}

// The writer never makes a line the reader refuses: a line of 255
// characters (indentation counted) is written, one more character fails the
// write and the close, and the file stays as it was.
TEST_F(StreamTest, WritesNoLineLongerThanAReaderTakes) {
  const std::string path = folder_.Write("long.cam", "old");
  {
    CameraFileStream w(path, CameraFileStream::Write);
    ASSERT_TRUE(w.PutBlockBegin());
    // Three blanks of indentation and 252 characters make exactly 255.
    EXPECT_TRUE(w.PutString(std::string(252, 'a'), true));
    EXPECT_TRUE(w.PutParenString(std::string(249, 'b'), true));
    EXPECT_TRUE(w.Close());
  }
  CameraFileStream& ok = Open(camtest::ReadAll(path));
  EXPECT_EQ(ok.GetNextToken(), "{");
  EXPECT_EQ(ok.GetNextToken(), std::string(252, 'a'));
  EXPECT_EQ(ok.GetParenString(), std::string(249, 'b'));
  EXPECT_FALSE(ok.IsError());

  const std::string kept = camtest::ReadAll(path);
  CameraFileStream w(path, CameraFileStream::Write);
  ASSERT_TRUE(w.PutBlockBegin());
  EXPECT_TRUE(w.PutString(std::string(200, 'c'), false));
  // Three blanks, 200 characters, a blank and 50 characters in parens come to 256, one too many.
  // The limit applies to the whole line, including what earlier calls put on it.
  EXPECT_FALSE(w.PutParenString(std::string(50, 'd'), true));
  EXPECT_EQ(w.ErrorString(), "Line 2 is too long to be written.");
  // After a failure further writes are refused as well, even short ones that would fit.
  EXPECT_FALSE(w.PutKeywordValue("K", "v"));
  EXPECT_FALSE(w.Close());
  EXPECT_EQ(camtest::ReadAll(path), kept);
}

TEST_F(StreamTest, EndOfFileCountsOneMoreLine) {
  CameraFileStream& s = Open("a\n\nb\n");
  s.GetNextToken();
  EXPECT_EQ(s.GetNextToken(), "b");
  EXPECT_EQ(s.CurrentLineInt(), 3);
  EXPECT_EQ(s.GetNextToken(), "");
  EXPECT_EQ(s.ErrorString(), "End of file.");
  EXPECT_EQ(s.CurrentLineStr(), "4");
  EXPECT_TRUE(s.IsEOF());
}

TEST_F(StreamTest, PutsBackOnePlainTokenOnly) {
  CameraFileStream& s = Open("a b (c) d");
  std::string upper;
  EXPECT_EQ(s.GetNextToken(), "a");
  s.PutBackLastToken();
  // This overload returns the token as the file spells it and puts the upper-case form into its
  // argument.
  EXPECT_EQ(s.GetNextToken(upper), "a");
  EXPECT_EQ(upper, "A");
  s.GetNextToken();
  s.PutBackLastToken();
  // Nothing was read since the last put-back, and there is room for only one token. This error
  // leaves IsEOF false, unlike a failed conversion.
  s.PutBackLastToken();
  EXPECT_EQ(s.ErrorString(), "Can't put back multiple tokens!");
  EXPECT_FALSE(s.IsEOF());

  CameraFileStream& t = Open("(c) d");
  EXPECT_EQ(t.GetParenString(), "c");
  // The last thing read was a parenthesised text, not a single token, so it cannot be put back.
  t.PutBackLastToken();
  EXPECT_EQ(t.ErrorString(), "Can't put back that information!");
  EXPECT_TRUE(t.IsError());
  EXPECT_EQ(t.GetNextToken(), "");  // an error stops reading
}

TEST_F(StreamTest, ReadsPolarities) {
  CameraFileStream& s = Open("low HIGH TriState Off");
  EXPECT_EQ(s.GetSignalPolarity(), SignalPolarityLow);
  EXPECT_EQ(s.GetSignalPolarity(), SignalPolarityHigh);
  EXPECT_EQ(s.GetSignalPolarity(), SignalPolarityTriState);
  // An unknown word gives None and sets the error; the three known words are taken in either case.
  EXPECT_EQ(s.GetSignalPolarity(), SignalPolarityNone);
  EXPECT_EQ(s.ErrorString(),
            "Parse error on line 1 of the camera file.  Expected 'Low', 'High', or 'TriState'. Found 'Off'.");
}

TEST_F(StreamTest, SkipsBalancedBracesCountingThoseInParentheses) {
  // A brace inside a parenthesised text counts: this block never closes.
  CameraFileStream& s = Open("{ Command ({) }\n");
  // The call takes the opening brace itself and counts from there. Two braces open and one closes,
  // so it runs into the end of the file.
  EXPECT_FALSE(s.SkipMatchingBraces());
  EXPECT_EQ(s.ErrorString(), "End of file.");
  CameraFileStream& t = Open("{ a {\n b } (x) }\nnext");
  // The depth goes 1, 2, 1, 0, and reading continues right after the last brace.
  EXPECT_TRUE(t.SkipMatchingBraces());
  EXPECT_EQ(t.GetNextToken(), "next");
  CameraFileStream& u = Open("\nx {");
  // The stream must stand at an opening brace; anything else is an error, and nothing is skipped.
  EXPECT_FALSE(u.SkipMatchingBraces());
  EXPECT_EQ(u.ErrorString(), "No opening brace was found.  Line 2.  'x' was found instead.");
  EXPECT_FALSE(u.IsEOF());
}

TEST_F(StreamTest, WritesTheLayoutWithIndentsAndBlankLines) {
  const std::string path = folder_.File("out.cam");
  {
    CameraFileStream w(path, CameraFileStream::Write);
    ASSERT_TRUE(w.IsOpen());
    EXPECT_TRUE(w.PutString("Top", false));
    EXPECT_TRUE(w.PutParenString("4.20", false));
    EXPECT_TRUE(w.PutBlockBegin());
    EXPECT_TRUE(w.PutString("Hex", false));
    EXPECT_TRUE(w.PutParenInt(255, true, true));
    EXPECT_TRUE(w.PutString("One", false));
    EXPECT_TRUE(w.PutBlockBegin());
    EXPECT_TRUE(w.PutString("Two", false));
    EXPECT_TRUE(w.PutBlockBegin());
    EXPECT_TRUE(w.PutString("F", false));
    // Floats are written with 24 significant digits, so 0.1 shows the value that the double really
    // holds.
    EXPECT_TRUE(w.PutParenFloat(0.1, true));
    EXPECT_TRUE(w.PutBlockEnd());
    EXPECT_TRUE(w.PutString("After", true));
    EXPECT_TRUE(w.PutBlockEnd());
    EXPECT_TRUE(w.PutEndOfLine(false));  // nothing on the line: nothing written
    // The blank is part of the string because polarities and plain integers add none of their own,
    // as 'TriState-1' shows.
    EXPECT_TRUE(w.PutString("P ", false));
    EXPECT_TRUE(w.PutSignalPolarity(SignalPolarityTriState));
    // None has no word to write. The call returns false but sets no error, so the stream stays
    // usable and the calls after it succeed.
    EXPECT_FALSE(w.PutSignalPolarity(SignalPolarityNone));
    EXPECT_FALSE(w.IsError());
    EXPECT_TRUE(w.PutInt(-1, false));
    // The line is still open here, so the block end finishes it first and puts the brace on a line
    // of its own.
    EXPECT_TRUE(w.PutBlockEnd());
  }
  EXPECT_EQ(camtest::ReadAll(path),
            "Top (4.20) {\r\n"
            "   Hex (0xff)\r\n"
            "   One {\r\n"
            "      Two {\r\n"
            "         F (0.100000000000000005551115)\r\n"
            "      }\r\n"
            "\r\n"
            "      After\r\n"
            "   }\r\n"
            "\r\n"
            "\r\n"
            "   P TriState-1\r\n"
            "}\r\n");
}

TEST_F(StreamTest, ReportsOpenAndWriteFailures) {
  CameraFileStream missing(folder_.File("none/x.cam"), CameraFileStream::Read);
  EXPECT_FALSE(missing.IsOpen());
  // A stream that never opened reports the end of the file, so a reading loop over it ends at
  // once.
  EXPECT_TRUE(missing.IsEOF());
  EXPECT_EQ(missing.ErrorString(), "Could not open file.");
  EXPECT_EQ(missing.GetNextToken(), "");

  // A device is not a file to replace.
  CameraFileStream full("/dev/full", CameraFileStream::Write);
  EXPECT_FALSE(full.IsOpen());
  EXPECT_EQ(full.ErrorString(), "Could not open file.");

  // Data that the file system refuses (here at a file-size limit) fails the
  // writing call that hands it over, or the close, and the file stays as it
  // was.
  const std::string path = folder_.Write("kept.cam", "old");
  // The size limit and the ignored signal hold for the whole process, so they are set in a child
  // to spare the other tests.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // By default this signal ends the process; ignored, it lets the write fail with an error that
    // the stream can report.
    signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    setrlimit(RLIMIT_FSIZE, &limit);
    CameraFileStream w(path, CameraFileStream::Write);
    bool failed = false;
    // Each line takes 62 bytes with its line end, so 2000 of them come to 124000, far above the
    // limit of 1000. Buffering may delay the failure but cannot hide it.
    for (int i = 0; i < 2000 && !failed; ++i) failed = !w.PutString(std::string(60, 'x'), true);
    // Which text appears depends on whether the line's characters or its line end met the limit.
    const bool named = w.ErrorString() == "Error writing to the file." ||
                       w.ErrorString() == "Error writing EOL to the file.";
    const bool stopped = !w.IsEOF() && w.IsError() && !w.Close();
    // _exit skips the destructors, so the child does not clean up the fixture that the parent
    // still uses. Its exit code carries the result to the parent.
    _exit(failed && named && stopped ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(camtest::ReadAll(path), "old");
}

TEST_F(StreamTest, AWritingStreamReplacesTheFileWhenItCloses) {
  const std::string path = folder_.Write("w.cam", "old");
  {
    CameraFileStream w(path, CameraFileStream::Write);
    ASSERT_TRUE(w.PutString("new", true));
    EXPECT_EQ(camtest::ReadAll(path), "old");  // nothing seen before the close
    EXPECT_TRUE(w.Close());
    EXPECT_EQ(camtest::ReadAll(path), "new\r\n");
  }
  {
    CameraFileStream w(path, CameraFileStream::Write);
    ASSERT_TRUE(w.PutString("dropped", true));
    // After this the destructor leaves the file alone; otherwise it would close the stream and
    // replace the contents.
    w.Abandon();
  }
  EXPECT_EQ(camtest::ReadAll(path), "new\r\n");
  {
    CameraFileStream w(path, CameraFileStream::Write);
    ASSERT_TRUE(w.PutString("at the end", true));
  }  // the destructor closes
  EXPECT_EQ(camtest::ReadAll(path), "at the end\r\n");
  // The file itself must be the only entry: neither the replaced nor the abandoned output may
  // leave another file behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder_.Path()), {}), 1);
}

// With true the function encodes, with false it decodes, in both cases in place. The first table
// is checked in both directions.
TEST(EscapeCodes, EncodeAndDecode) {
  struct Case {
    // Only the closing paren is escaped, not the opening one. Carriage return and line feed have
    // short codes, while the tab and the byte 0xE9 become two lower-case hex digits. The zero byte
    // needs the counted constructor, since a literal would end before it.
    std::string raw, coded;
  } cases[] = {
      {"G%d\r", "G%d\\r"},
      {"a\nb", "a\\nb"},
      {"\\n", "\\\\n"},  // backslash and n stay two characters
      {"(x)", "(x\\)"},
      {"\xE9\t", "\\xe9\\x09"},
      {std::string(1, '\0'), "\\x00"},
  };
  for (const Case& c : cases) {
    std::string text = c.raw;
    ConvertEscapeCodes(text, true);
    EXPECT_EQ(text, c.coded);
    ConvertEscapeCodes(text, false);
    EXPECT_EQ(text, c.raw);
  }
  struct Decode {
    // Incomplete or unknown codes, tested for decoding only. A hex code cut short vanishes, a lone
    // backslash at the end stays, and an unknown code is dropped with its letter. Digits that are
    // not hexadecimal count as 0. A code takes exactly two digits, so '\x41B' is 'A' followed by
    // 'B'.
    std::string coded, raw;
  } decodes[] = {
      {"\\x4", ""}, {"ab\\x", "ab"}, {"a\\", "a\\"}, {"\\qz", "z"}, {"\\xzz!", std::string(1, '\0') + "!"},
      {"\\x41B", "AB"},
  };
  for (const Decode& d : decodes) {
    std::string text = d.coded;
    ConvertEscapeCodes(text, false);
    EXPECT_EQ(text, d.raw) << d.coded;
  }
  EXPECT_EQ(UpperCase("CameraFile 4.2a"), "CAMERAFILE 4.2A");
}

}  // namespace
