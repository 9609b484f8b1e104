/*
 * Checks how serial settings and tap descriptions are read from a camera file and written back. A
 * test writes a short text to a temporary file and passes a reading stream to the object's
 * constructor, which parses the block and leaves either values or an error text. Where output
 * matters, the object goes through a writing stream and the resulting file is compared as a whole.
 * Error texts are compared exactly, including their line numbers, so the layout of the input text
 * matters. The last test checks the count of living objects kept for each class.
 */
#include "serial.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "fakes.h"
#include "stream.h"
#include "tapinfo.h"

namespace {

using camtest::ReadAll;
using camtest::TempFolder;
using camtest::Unix;

// The two blanks after the full stop belong to the expected text; callers append their message
// directly.
std::string P(int line) { return "Parse error on line " + std::to_string(line) + " of the camera file.  "; }

// streams_ is declared after folder_ and so is destroyed first: the streams are gone before the
// folder that holds their files.
class SerialTest : public ::testing::Test {
 protected:
  // The number of streams opened so far names the file (in0.cam, in1.cam and so on), so a later
  // call does not overwrite the input of an earlier one. The returned reference survives further
  // calls because the vector holds pointers, and growing it moves only those.
  CameraFileStream& Open(const std::string& text) {
    streams_.push_back(std::make_unique<CameraFileStream>(
        folder_.Write("in" + std::to_string(streams_.size()) + ".cam", text), CameraFileStream::Read));
    return *streams_.back();
  }
  // What write puts into a fresh file, with LF line ends, or the error.
  std::string Written(const std::function<bool(CameraFileStream&, std::string&)>& write, bool expectOk = true) {
    // Repeated calls in one test share this name, so each replaces the output of the one before;
    // the text is returned by value and is not affected.
    const std::string path = folder_.File("out.cam");
    std::string error;
    bool ok;
    {
      // The stream lives in its own scope because its output reaches the file only when it closes;
      // reading the file inside the scope would miss it.
      CameraFileStream out(path, CameraFileStream::Write);
      ok = write(out, error);
    }
    EXPECT_EQ(ok, expectOk) << error;
    // A refused write hands back the error text instead of the file's contents, so a caller that
    // expects failure can compare it.
    return ok ? Unix(ReadAll(path)) : error;
  }
  std::string Written(VyraSerialInterface& s, bool expectOk = true) {
    return Written([&s](CameraFileStream& out, std::string& e) { return s.WriteObject(out, e); }, expectOk);
  }
  std::string Written(CameraTapInfo& t, bool expectOk = true) {
    return Written([&t](CameraFileStream& out, std::string& e) { return t.WriteObject(out, e); }, expectOk);
  }
  TempFolder folder_;
  std::vector<std::unique_ptr<CameraFileStream>> streams_;
};

TEST_F(SerialTest, BadSerialSettingsAreRefusedWithTheirTexts) {
  const std::string dtrHead = P(2) + "The keyword 'DTR' must be followed by a polarity. ";
  struct Case {
    std::string body, error;
  } cases[] = {
      {"Baud (112000)", P(2) + "The serial baud rate '112000' is not a valid rate."},
      {"Baud (9601)", P(2) + "The serial baud rate '9601' is not a valid rate."},
      {"Databits (4)", P(2) + "The serial databits '4' is not a valid value."},
      {"Databits (9)", P(2) + "The serial databits '9' is not a valid value."},
      {"Stopbits (0)", P(2) + "The serial stopbits '0' is not a valid value."},
      {"Stopbits (1.5)", P(2) + "The string '1.5' is not a valid integer."},
      {"Parity (M)", P(2) + "The serial parity 'M' is not a valid value."},
      {"Parity (None)", P(2) + "The serial parity 'None' is not a valid value."},
      {"DTR Low", dtrHead + "(no opening paren)"},
      {"DTR (Low", P(3) + "The keyword 'DTR' must be followed by a polarity. (no closing paren)"},
      {"DTR (Low High)", dtrHead + "(no closing paren)"},
      {"DTR (TriState)", P(2) + "The DTR keyword must be followed by Low or High."},
      {"DTR (Up)", P(2) + "Expected 'Low', 'High', or 'TriState'. Found 'Up'."},
      {"RTS [", P(2) + "The keyword 'RTS' must be followed by a polarity. (no opening paren)"},
      {"RTS (tristate)", P(2) + "The RTS keyword must be followed by Low or High."},
      {"Speed (9600)", P(2) + "The token 'Speed' is not expected."},
      {"TermChars \\r", P(2) + "There should be an open paren after the keyword but '\\r' was found."},
  };
  for (const Case& c : cases) {
    VyraSerialInterface s(Open("{\n" + c.body + "\n}"), CameraFileVersion420);
    EXPECT_FALSE(s.IsValid()) << c.body;
    EXPECT_EQ(s.GetErrorMessage(), c.error) << c.body;
  }
  VyraSerialInterface noBrace(Open("\nBaud (300)"), CameraFileVersion420);
  EXPECT_EQ(noBrace.GetErrorMessage(), P(2) + "The Serial definition must start with an open brace, not 'Baud'.");
  // Running out of text inside the block gives the plain end-of-file text, without a line number.
  VyraSerialInterface unclosed(Open("{ Baud (300)"), CameraFileVersion420);
  EXPECT_EQ(unclosed.GetErrorMessage(), "End of file.");

  // A refused number stays in the object.
  VyraSerialInterface twice(Open("{ Baud (112000) }"), CameraFileVersion420);
  EXPECT_EQ(twice.GetBaudRate(), 112000);
}

// Keywords and values are given in mixed case and in no special order, yet come back in a fixed
// order and spelling: 'baud' as 'Baud', 'e' as 'E'.
TEST_F(SerialTest, SerialSettingsReadAndWriteBack) {
  VyraSerialInterface s(Open("{ baud (2000) TermChars (\\r) Parity (e) Databits (5) Stopbits (2) RTS (low) }"),
                        CameraFileVersion410);
  ASSERT_TRUE(s.IsValid()) << s.GetErrorMessage();
  EXPECT_EQ(s.GetBaudRate(), 2000);
  EXPECT_EQ(s.GetDatabits(), 5);
  EXPECT_EQ(s.GetStopbits(), 2);
  EXPECT_EQ(s.GetParity(), SerialParityEven);
  // The file holds a backslash and an r; the object holds the single carriage return, and writing
  // turns it back into the two characters.
  EXPECT_EQ(s.GetTermChars(), "\r");
  // Starting with all bits set shows that the call sets the whole byte; if it only added bits,
  // 0xFF would remain.
  std::uint8_t lines = 0xFF;
  EXPECT_TRUE(s.UseStaticLines(lines));
  EXPECT_EQ(lines, 2);  // RTS low; DTR high since not given
  // DTR appears although the input lacks it: once one of the two lines is given, both are written,
  // the missing one as High.
  EXPECT_EQ(Written(s),
            "Serial {\n"
            "   Baud (2000)\n"
            "   Databits (5)\n"
            "   DTR (High)\n"
            "   Parity (E)\n"
            "   RTS (Low)\n"
            "   Stopbits (2)\n"
            "   TermChars (\\r)\n"
            "}\n");

  // Every rate of the list is taken; later keywords replace earlier ones.
  for (int rate : {300, 600, 1200, 1800, 2000, 2400, 3600, 4800, 7200, 9600, 19200, 38400, 56000}) {
    // DTR is given twice on purpose. A result of 0 means both lines are high, so the later High
    // replaced the earlier Low.
    VyraSerialInterface r(Open("{ Baud (" + std::to_string(rate) + ") DTR (Low) DTR (High) }"), CameraFileVersion420);
    EXPECT_TRUE(r.IsValid()) << rate;
    EXPECT_TRUE(r.UseStaticLines(lines));
    EXPECT_EQ(lines, 0);
  }

  // Without DTR or RTS no static line is written; the other keywords are.
  VyraSerialInterface bare(Open("{ }"), CameraFileVersion420);
  ASSERT_TRUE(bare.IsValid());
  EXPECT_FALSE(bare.UseStaticLines(lines));
  // Rate, data bits and stop bits left out stay 0 and are left out again, so
  // the block reads back.
  const std::string bareText = Written(bare);
  EXPECT_EQ(bareText, "Serial {\n   Parity (N)\n   TermChars ()\n}\n");
  CameraFileStream& bareIn = Open(bareText);
  // Writing puts the name 'Serial' before the brace, but the constructor expects the brace next,
  // so the caller must take the name off the stream first.
  EXPECT_EQ(bareIn.GetNextToken(), "Serial");
  VyraSerialInterface bareAgain(bareIn, CameraFileVersion420);
  ASSERT_TRUE(bareAgain.IsValid()) << bareAgain.GetErrorMessage();
  EXPECT_EQ(bareAgain.GetBaudRate(), 0);
  EXPECT_EQ(bareAgain.GetStopbits(), 0);

  VyraSerialInterface none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetErrorMessage(), "VyraSerialInterface: default constructor.");
  // The copy is compared through its written form, which covers the settings at once.
  VyraSerialInterface copy(s);
  EXPECT_TRUE(copy.IsValid());
  EXPECT_EQ(Written(copy), Written(s));
  none = s;
  EXPECT_EQ(none.GetTermChars(), "\r");
}

TEST_F(SerialTest, TapStartAndPosition) {
  CameraTapInfo t(Open("{ Start (Right, Bottom) Position (QuadVertical4) }"), CameraFileVersion420);
  ASSERT_TRUE(t.IsValid()) << t.GetErrorMessage();
  // A valid tap carries a text too, so only IsValid tells success from failure; an empty message
  // is not the sign of it.
  EXPECT_EQ(t.GetErrorMessage(), "CameraTapInfo: constructor.");
  EXPECT_EQ(t.GetTapStart(), CameraTapStartRightBottom);
  EXPECT_EQ(t.GetTapPosition(), CameraTapPosQuadVertical4);
  EXPECT_EQ(t.GetHorizontalStart(), 1u);
  EXPECT_EQ(t.GetVerticalStart(), 1u);
  // Unlike the serial block, a tap is written without name or braces, so this text alone cannot be
  // handed back to the constructor.
  EXPECT_EQ(Written(t), "Position (QuadVertical4)\nStart (Right, Bottom)\n");

  // The words vary in case and in the blanks around the comma, which must make no difference. Left
  // and Top count as 0, Right and Bottom as 1.
  struct Corner {
    const char* words;
    CameraTapStartEnum start;
    std::uint32_t horizontal, vertical;
  } corners[] = {{"left, TOP", CameraTapStartLeftTop, 0, 0},
                 {"Right,Top", CameraTapStartRightTop, 1, 0},
                 {"Left , Bottom", CameraTapStartLeftBottom, 0, 1}};
  for (const Corner& c : corners) {
    CameraTapInfo corner(Open(std::string("{ Start (") + c.words + ") }"), CameraFileVersion420);
    ASSERT_TRUE(corner.IsValid()) << corner.GetErrorMessage();
    EXPECT_EQ(corner.GetTapStart(), c.start);
    EXPECT_EQ(corner.GetHorizontalStart(), c.horizontal);
    EXPECT_EQ(corner.GetVerticalStart(), c.vertical);
  }

  // The index of a name is its expected enum value: 'Normal' is 0, 'QuadHorizontal1' is 10 and
  // 'QuadVertical4' is 17. The order therefore must follow the enum, and the loop bound must
  // follow the length of this list.
  const char* positions[] = {"Normal",         "Adjacent",        "HalfTop",         "HalfBottom",
                             "HalfLeft",       "HalfRight",       "QuadTopLeft",     "QuadTopRight",
                             "QuadBottomLeft", "QuadBottomRight", "QuadHorizontal1", "QuadHorizontal2",
                             "QuadHorizontal3", "QuadHorizontal4", "QuadVertical1",  "QuadVertical2",
                             "QuadVertical3",  "QuadVertical4"};
  for (int code = 0; code < 18; ++code) {
    CameraTapInfo p(Open(std::string("{ Start (Left, Top) Position (") + positions[code] + ") }"),
                    CameraFileVersion420);
    EXPECT_EQ(p.GetTapPosition(), code) << positions[code];
    EXPECT_EQ(Written(p), std::string("Position (") + positions[code] + ")\nStart (Left, Top)\n");
  }

  // Without a start the tap reads and is written without one.
  CameraTapInfo noStart(Open("{ }"), CameraFileVersion420);
  // An empty block is valid. The position falls back to Normal and is written even though it was
  // not given.
  ASSERT_TRUE(noStart.IsValid());
  EXPECT_EQ(noStart.GetTapStart(), CameraTapStartNone);
  EXPECT_EQ(Written(noStart), "Position (Normal)\n");

  CameraTapInfo none;
  EXPECT_FALSE(none.IsValid());
  EXPECT_EQ(none.GetErrorMessage(), "CameraTapInfo: Default constructor; no data.");
  none = t;
  EXPECT_TRUE(none.IsValid());
  CameraTapInfo copy(t);
  EXPECT_EQ(copy.GetTapPosition(), CameraTapPosQuadVertical4);
}

TEST_F(SerialTest, BadTapsAreRefusedWithTheirTexts) {
  // The messages spell the keyword in three ways, 'Start', 'start' and 'Start ' with a blank; the
  // comparison is exact, so these differences must stay.
  const std::string words = P(2) + "The Tap keyword 'Start ' must be followed by two comma separated keywords ";
  struct Case {
    // '(Bottom, Right)' holds two known words but is refused, since the horizontal side must come
    // first. The message repeats the words as the file spells them.
    std::string body, error;
  } cases[] = {
      {"Start Left, Top", P(2) + "The Tap keyword 'Start' must be followed by two comma separated keywords. "
                                 "(missing open paren)"},
      {"Start (Left Top)", P(2) + "The Tap keyword 'start' must be followed by two comma separated keywords. "
                                  "(comma missing)"},
      {"Start (Left, Top, Right)", P(2) + "The Tap keyword 'Start ' must be followed by two comma separated "
                                          "keywords. (missing closing paren)"},
      {"Start (Bottom, Right)", words + "(Left/Right, Top/Bottom). The keywords found were (Bottom, Right)."},
      {"Start (left, middle)", words + "(Left/Right, Top/Bottom). The keywords found were (left, middle)."},
      {"Position (Quad)", P(2) + "The keyword 'Position' is followed by an unknown parameter, 'Quad'."},
      {"Position (QuadVertical5)", P(2) + "The keyword 'Position' is followed by an unknown parameter, "
                                          "'QuadVertical5'."},
      {"Corner (1)", P(2) + "The token 'Corner' is not expected."},
  };
  for (const Case& c : cases) {
    CameraTapInfo t(Open("{\n" + c.body + "\n}"), CameraFileVersion420);
    EXPECT_FALSE(t.IsValid()) << c.body;
    EXPECT_EQ(t.GetErrorMessage(), c.error) << c.body;
  }
  CameraTapInfo noBrace(Open("Start (Left, Top)"), CameraFileVersion420);
  EXPECT_EQ(noBrace.GetErrorMessage(), P(1) + "The Tap definition must start with an open brace, not 'Start'.");
}

// The first check needs a count of 0, so no object of this class may be alive elsewhere in the
// program, for example as a static.
TEST_F(SerialTest, KeywordTablesLiveWithTheirObjects) {
  EXPECT_EQ(ClassKeywords<VyraSerialInterface>::Count(), 0);
  {
    VyraSerialInterface a;
    VyraSerialInterface b(a);
    // The default and the copy constructor each add one, and each destructor takes one away, so
    // the count is back at 0 after the scope.
    EXPECT_EQ(ClassKeywords<VyraSerialInterface>::Count(), 2);
    a = b;  // assignment counts nothing
    EXPECT_EQ(ClassKeywords<VyraSerialInterface>::Count(), 2);
  }
  EXPECT_EQ(ClassKeywords<VyraSerialInterface>::Count(), 0);
  CameraTapInfo first;
  { CameraTapInfo second(first); }
  // The copy is gone, but first is still alive and keeps the count at 1.
  EXPECT_EQ(ClassKeywords<CameraTapInfo>::Count(), 1);
}

}  // namespace
