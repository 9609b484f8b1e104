// The IVI attribute file reader and the class-file writer.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "enginepath.h"
#include "failurelog.h"
#include "kxcinclude.h"
#include "kxivi.h"
#include "kxobjmgr.h"
#include "mgfile.h"
#include "testenv.h"

namespace {

// Exercises the import of an IVI driver's attribute description, from text to a class the object
// manager can use. The first tests hand text straight to the parser and check the parsed tree or
// the code and place of a failure. The later ones work in a temporary folder: the include file is
// read first to fill the symbol and include lists, then the importer reads the ".sub" file and
// writes a ".rc" class file beside the library. Two of these load the written file into the object
// manager, whose classes and hooks are shared between tests and so are reset at the end.
struct FileOwner {
  IviAttributeFile *file = nullptr;
  // Runs with a null pointer too, since a failed parse leaves the member null.
  ~FileOwner() { DisposeIviAttributeFile(file); }
};

// The length is passed along with the bytes, so a text may hold zero bytes. Callers that don't
// look at the failure's place can leave it out, and a local one takes it.
MgErr Parse(const std::string &text, FileOwner *owner, IviParseFailure *failure = nullptr) {
  IviParseFailure ignored;
  return ParseIviAttributeText(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), "x.sub",
                               &owner->file, failure ? failure : &ignored);
}

// Binary mode keeps CR LF as written, which the comparisons below depend on. A file that can't be
// opened gives an empty string, not an error.
std::string Read(const std::string &host) {
  std::ifstream in(host, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

TEST(IviAttributeReader, StatementsAndTheirParts) {
  // With the header, CR LF and LF CR line ends, a continuation line with an
  // item and a blank line inside the statement.
  FileOwner f;
  IviParseFailure failure;
  ASSERT_EQ(Parse("FPAttributeValueFile\r\n"
                  "V X_Mode A (1) \"one\"\n\r"
                  "\tB (16) \"six\" \"teen\"\n"
                  "\n"
                  "  C (-3)\r"
                  "V Range DataType=\"d\" Lo (0.5) Hi (1e3)\n"
                  "V Names DataType=\"s\" A (\"a\\\"b\\n\") \"it\tem\" \"\\t\"\n"
                  "N whatever follows here\n"
                  "0 Fn 1 100 true g\n"
                  "1 all \"Heading\" Help=\"x\" \"desc\"\n"
                  "2 ~ring/graph \"Attr\" ATTR_X ViInt32[] gs X_Mode Range Names \"never read\"\n"
                  "2 numeric \"Quoted type\" ATTR_Y \"vireal64\" g Range \"a \" \"b\"\n"
                  "2 numeric \"Void\" ATTR_Z v hidden X_Mode\n"
                  "0 Fn2 2 3 false s\n"
                  "0 Fn3 2 3 false r\n"
                  "1 string/LED \"Other\" ATTR_W ViString sgr\n",
                  &f, &failure),
            mgNoErr)
      << failure.code << " " << failure.line << " " << failure.column;
  const IviAttributeFile &a = *f.file;
  ASSERT_EQ(a.valueSets.size(), 3u);
  const IviValueSet &mode = a.valueSets[0];
  // No DataType is given for this set, so its values are read as integers; the sets after it name
  // "d" and "s".
  EXPECT_TRUE(mode.hex);
  ASSERT_EQ(mode.items.size(), 3u);
  // The -3 stands after a blank line, yet belongs to the same statement: the indented line goes on
  // with it.
  EXPECT_EQ(mode.ints, (std::vector<int32>{1, 16, -3}));
  // Neighbouring quoted texts are joined with nothing between them: "six" and "teen" give
  // "sixteen".
  EXPECT_EQ(mode.items[1].description, "sixteen");
  EXPECT_EQ(a.valueSets[1].kind, kIviDouble);
  EXPECT_EQ(a.valueSets[1].doubles, (std::vector<float64>{0.5, 1000}));
  EXPECT_EQ(a.valueSets[2].strings, (std::vector<std::string>{"a\"b\n"}));
  // A raw tab inside the quotes becomes a space, while the escape \t loses its backslash and
  // leaves a plain t. So "it", tab, "em" and then "\t" end up as "it emt". The escape \n, in the
  // value above, does become a line feed.
  EXPECT_EQ(a.valueSets[2].items[0].description, "it emt");

  ASSERT_EQ(a.functions.size(), 3u);
  // The two numbers are 1 to 100 in the text and zero-based once parsed: "1 100" becomes 0 and 99.
  // The error table below pins both ends, with 0 and 101 refused.
  EXPECT_EQ(a.functions[0].first, 0);
  EXPECT_EQ(a.functions[0].second, 99);
  EXPECT_EQ(a.functions[0].flag, 1);
  EXPECT_EQ(a.functions[0].access, kIviGet);
  // A function line after another opens no group of its own.
  EXPECT_EQ(a.functions[1].group, 1);
  // Fn2 and Fn3 stand together ahead of the string/LED line, so they share group 1, at places 0
  // and 1. That makes three functions but two groups.
  EXPECT_EQ(a.functions[2].group, 1);
  EXPECT_EQ(a.functions[2].indexInGroup, 1);
  ASSERT_EQ(a.groups.size(), 2u);
  const IviGroup &g = a.groups[0];
  ASSERT_EQ(g.lines.size(), 4u);
  // A line without a constant, type and access counts as a class; here that is the "Heading" line,
  // and the other three are attributes.
  EXPECT_EQ(g.classCount, 1);
  EXPECT_TRUE(g.lines[0].isClass);
  EXPECT_EQ(g.lines[0].description, "desc");
  const IviAttrLine &attr = g.lines[1];
  // Bit numbers follow the order of the style names as the empty-mask case below lists them: ring
  // is 8 and graph is 11. The leading ~ takes those two out of the full 16 bits, giving 0xF6FF.
  EXPECT_EQ(attr.styleMask, 0xFFFF & ~(1 << 8 | 1 << 11));
  EXPECT_EQ(attr.constant, "ATTR_X");
  EXPECT_STREQ(IviTypeNames()[static_cast<size_t>(attr.typeIndex)].classType, "iL1D");
  // Access letters add up as bits: "gs" gives 3, and "sgr" further down gives 7 whatever the order
  // of its letters.
  EXPECT_EQ(attr.access, 3);
  // A third value set is passed over with the rest of the statement.
  EXPECT_EQ(attr.valueSets[0], 0);
  // The entries are indexes into the file's value sets, in the order the names stand on the line:
  // X_Mode is 0 and Range is 1. An unused place holds -1.
  EXPECT_EQ(attr.valueSets[1], 1);
  EXPECT_EQ(attr.description, "");
  // The type was written as "vireal64", in quotes and lower case, and still finds the row of
  // ViReal64.
  EXPECT_STREQ(IviTypeNames()[static_cast<size_t>(g.lines[2].typeIndex)].classType, "fD");
  // The space comes from inside the first quoted text, "a ", not from the joining.
  EXPECT_EQ(g.lines[2].description, "a b");
  // Value sets of void attributes are dropped.
  EXPECT_EQ(g.lines[3].valueSets[0], -1);
  EXPECT_EQ(a.groups[1].lines[0].access, 7);
  // A list without ~ sets just the named bits: string is 1 and LED is 6, so the mask is 0x42.
  EXPECT_EQ(a.groups[1].lines[0].styleMask, 1 << 1 | 1 << 6);
}

TEST(IviAttributeReader, ParseErrorsWithTheirPlaces) {
  const std::string fn = "0 F 1 1 false g\n";
  struct Case {
    std::string text;
    int32 code, line, column;
  };
  // Lines and columns count from 1, and a code of -1 marks text that must parse. An unclosed or
  // malformed number is reported at its left parenthesis, as in "V S A (1" at column 7, but an
  // unclosed string value at the place after the string. Forty digits pass and 41 fail. A style
  // mask is checked against the nearest line one level up: graph below ring fails, while in the
  // last case numeric passes because its parent is the later "~ring/graph" line, not the first
  // "ring".
  const Case cases[] = {
      {"Q x\n", kIviParseError, 1, 1},
      {"0x F 1 1 false g\n", kIviParseError, 1, 1},
      {"4 all \"a\"\n", kIviParseError, 1, 1},
      {"0 F 0 1 false g\n", kIviParseError, 1, 5},
      {"0 F 1 101 false g\n", kIviParseError, 1, 7},
      {"0 F 1 1 maybe g\n", kIviParseError, 1, 9},
      {"0 F 1 1 false gs\n", kIviParseError, 1, 15},
      {"\n\n1 all \"a\" C i g\n", kIviNoFunctionLine, 3, 1},
      {fn + "1 all \"a\"\n3 all \"b\" C i g\n", kIviLevelJump, 3, 1},
      {"V S A 1\n", kIviValueMissing, 1, 7},
      {"V S\n", kIviEmptyValueSet, 1, 4},
      {"V S DataType=\"q\" A (1)\n", kIviBadFieldValue, 1, 14},
      {"V S Kind=\"i\" A (1)\n", kIviBadFieldName, 1, 5},
      {fn + "1 all \"a\"\n2 all \"b\"\n3 all \"c\" \"help\"\n", kIviClassAtBottom, 4, 1},
      {"V S A (" + std::string(41, '1') + ")\n", kIviBadValue, 1, 7},
      {"V S A (" + std::string(40, '1') + ")\n", -1, 0, 0},
      {"V S A (1\n", kIviNoRightParen, 1, 7},
      {"V S DataType=\"s\" A (\"x\"\n", kIviNoRightParen, 1, 24},
      {"V S DataType=\"d\" A (1x)\n", kIviBadDouble, 1, 20},
      {fn + "1 ~numeric/string/textMsg/textBox/command/toggle/LED/binary/ring/listBox/deco/graph/strip/"
            "picture/timer/canvas \"a\"\n",
       kIviEmptyMask, 2, 3},
      {fn + "1 ring \"a\"\n2 graph \"b\" C i g\n", kIviMaskOutsideParent, 3, 3},
      {fn + "1 all \"a\" C i g Nope\n", kIviUnknownValueSet, 2, 17},
      {fn + "1 all/ring \"a\" C i g\n", kIviParseError, 2, 3},
      {fn + "1 knob \"a\" C i g\n", kIviParseError, 2, 3},
      {fn + "1 all \"a\" C ViFoo g\n", kIviParseError, 2, 13},
      {fn + "1 all \"a\" C i gx\n", kIviParseError, 2, 15},
      {fn + "1 all \"unterminated\n", kIviParseError, 2, 7},
      // The line of a failure on a continuation line counts its line ends.
      {"V S A (1)\n\n  B (2\n", kIviNoRightParen, 3, 5},
      {fn + "1 ring \"a\"\n2 ring \"b\" C i g\n1 ~ring/graph \"c\" D i g\n2 numeric \"d\" E i gs\n", -1, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.text);
    FileOwner f;
    IviParseFailure failure;
    const MgErr err = Parse(c.text, &f, &failure);
    if (c.code < 0) {
      EXPECT_EQ(err, mgNoErr);
      continue;
    }
    ASSERT_EQ(err, mgGenericErr);
    // A failed parse must hand back no half-built file, or the caller would have to dispose of it.
    EXPECT_EQ(f.file, nullptr);
    EXPECT_EQ(failure.code, c.code);
    EXPECT_EQ(failure.line, c.line);
    EXPECT_EQ(failure.column, c.column);
  }
}

TEST(IviAttributeReader, LinesAreCutAndZeroEndsALine) {
  FileOwner f;
  std::string text = "0 F 1 1 false g\n1 all \"a\" C i g \"" + std::string(600, 'x') + "\"\n";
  IviParseFailure failure;
  // The closing quote lies past 512 characters: the text is not closed.
  ASSERT_EQ(Parse(text, &f, &failure), mgGenericErr);
  EXPECT_EQ(failure.line, 2);
  std::string zero("0 F 1 1 false g", 15);
  // This zero is the sole break between the function statement and the attribute line. Finding a
  // line in group 0 below shows that it ended the statement.
  zero += '\0';
  zero += "1 all \"a\" C i g\r\0\r1 all \"b\" D i g";
  zero += std::string("\0", 1);
  FileOwner g;
  ASSERT_EQ(Parse(zero, &g), mgNoErr);
  EXPECT_EQ(g.file->groups[0].lines.size(), 1u);  // the line after "\r\0" is read; "\r" after it is blank
}

TEST(IviAttributeReader, AlertTextNamesTheFileAfterItsFolders) {
  IviParseFailure f{kIviLevelJump, 3, 1};
  // Folders are cut off at the last backslash or, as in the next check, at a colon. The code picks
  // the wording, and the place comes from the other two fields.
  EXPECT_EQ(IviParseAlertText(f, "C:\\drivers\\ag34401a.sub"),
            "Invalid jump in level in file \"ag34401a.sub\" on or after line 3, column 1.");
  EXPECT_EQ(IviParseAlertText(f, "Disk:drv.sub"), "Invalid jump in level in file \"drv.sub\" on or after line 3, column 1.");
}

TEST(IviAttributeReader, TypeTable) {
  ASSERT_EQ(IviTypeNames().size(), 78u);
  const std::pair<const char *, const char *> cases[] = {
      {"I", "iL"},           {"uc8", "uB"},        {"viaccessmode", "uL"}, {"ViUInt32[]", "uL1D"},
      {"ViPInt32", "void"},  {"ViAByte", "void"},  {"ViChar[]", "iB1D"},   {"ViReal32[]", "void"},
      {"ViReal64[]", "fD1D"}, {"ViPAddr", "void"}, {"ViRsrc", "string"},   {"ViBoolean[]", "bool1D"},
      {"ViSession", "uL"},   {"ViAConstString", "void"}, {"ViConstString", "string"}};
  for (const auto &[name, type] : cases) {
    // Lookup ignores case, as "viaccessmode" shows. A type whose class type is "void" still has a
    // row, which sets it apart from an unknown name, for which the index is -1.
    const int32 row = IviTypeIndex(name);
    ASSERT_GE(row, 0) << name;
    EXPECT_STREQ(IviTypeNames()[static_cast<size_t>(row)].classType, type) << name;
  }
  EXPECT_EQ(IviTypeIndex("ViPBoolean[]"), -1);
  // Pins the position of a row and not just its presence, so rows moved within the table show up
  // here.
  EXPECT_EQ(IviTypeIndex("ViConstString"), 75);
}

TEST(IviAttributeReader, ExtensionRule) {
  // A last part of up to four characters is taken as the extension and replaced: "a.abcd" gives
  // "a.rc". With five, as in ".long1", it belongs to the name and the new extension is added. A
  // dot at the very start doesn't begin an extension, so ".llb" becomes ".llb.rc".
  const std::pair<const char *, const char *> cases[] = {
      {"drv.llb", "drv.rc"}, {"drv", "drv.rc"}, {".llb", ".llb.rc"}, {"a.b.long1", "a.b.long1.rc"}, {"a.abcd", "a.rc"}};
  for (const auto &[in, out] : cases) EXPECT_EQ(IviReplaceExtension(in, "rc"), out) << in;
}

class IviFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    kx::SetContinueAfterFailure(true);
    // The list of raised failures outlives a test, so alerts left by an earlier one would be
    // counted here.
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    DisposeSymbols(&symbols_);
    DisposeIncludeList(&includes_);
  }
  void Write(const std::string &name, const std::string &text) { std::ofstream(folder_.File(name), std::ios::binary) << text; }
  // The caller owns the path and must dispose of it.
  Path PathOf(const std::string &name) {
    Path p = nullptr;
    EXPECT_EQ(kxsupport::EnginePathOf(folder_.File(name), &p), 0);
    return p;
  }
  std::vector<std::string> Alerts() {
    std::vector<std::string> out;
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Alert) out.push_back(f.text);
    return out;
  }
  // Reads the include file and imports "drv.sub" next to "drv.llb".
  MgErr Import(const char *prefix = "ag34") {
    // The include file has to be read before the import: attribute ids come from its symbols, and
    // the superclass line from its includes. A test that writes no "drv.h" still expects this read
    // to succeed.
    Path h = PathOf("drv.h");
    EXPECT_EQ(ReadIncludeFile(h, &symbols_, &includes_), mgNoErr);
    FDisposePath(h);
    // Neither "drv.fp" nor "drv.llb" exists. The first has its extension replaced to find
    // "drv.sub", and the second gives the folder and base name of the class file, "drv.rc".
    Path sub = PathOf("drv.fp"), lib = PathOf("drv.llb");
    const MgErr err = ImportIviAttributes(sub, lib, prefix, &symbols_, &includes_);
    FDisposePath(sub);
    FDisposePath(lib);
    return err;
  }

  kxtest::TempFolder folder_{"iviattr"};
  CSymbolList symbols_;
  CIncludeList includes_;
};

TEST_F(IviFiles, MissingFileIsSilentAndParseErrorsAlert) {
  FileOwner f;
  Path p = PathOf("none.fp");
  EXPECT_EQ(ReadIviAttributeFile(p, &f.file), fNotFound);
  FDisposePath(p);
  EXPECT_TRUE(Alerts().empty());
  EXPECT_EQ(Import(), fNotFound);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("drv.rc")));

  Write("bad.sub", "0 F 1 1 false g\r\n1 all \"a\"\r\n\r\n3 all \"b\" C i g\r\n");
  p = PathOf("bad.fp");
  EXPECT_EQ(ReadIviAttributeFile(p, &f.file), mgGenericErr);
  FDisposePath(p);
  EXPECT_EQ(f.file, nullptr);
  EXPECT_EQ(Alerts(), (std::vector<std::string>{"Invalid jump in level in file \"bad.sub\" on or after line 4, column 1."}));

  // A folder where the file should be cannot be opened as a file.
  kx::ClearRaisedFailures();
  std::filesystem::create_directory(folder_.File("dir.sub"));
  p = PathOf("dir.fp");
  EXPECT_EQ(ReadIviAttributeFile(p, &f.file), mgGenericErr);
  FDisposePath(p);
  ASSERT_EQ(Alerts().size(), 1u);
  // Whether opening a folder fails at once or the first read does depends on the platform, so
  // either text will do.
  EXPECT_TRUE(Alerts()[0] == "Unable to open file dir.sub" || Alerts()[0] == "Error reading file dir.sub") << Alerts()[0];
}

// The ids are expressions on a base, so the symbols must be evaluated: ATTR_RANGE comes to
// 1000001.
const char kHeader[] =
    "#include \"visa.h\"\n#include \"ivi.h\"\n"
    "#define IVI_ATTR_BASE 1000000\n"
    "#define ATTR_RANGE (IVI_ATTR_BASE + 1)\n#define ATTR_MODE (IVI_ATTR_BASE + 2)\n"
    "#define ATTR_ARRAY (IVI_ATTR_BASE + 3)\n#define ATTR_ONLY_SET 0x10\n#define ATTR_NAME 7\n"
    "#define iviMajorVersion 2\n#define iviMinorVersion 1\n";

// Besides plain attributes this holds ones that must not reach the class: "Secret" is hidden, and
// the name of another contains quotes. ATTR_NOT_DEFINED is missing from the header, yet its
// attribute is kept, with id 0.
const char kSub[] =
    "FPAttributeValueFile\r\n"
    "V X_Mode 1st (1) \"first\" Other (16)\r\n"
    "V Range DataType=\"d\" Low (0.5) \"the \\\"low\\\" one\" High (100)\r\n"
    "V Name DataType=\"s\" Dmm (\"DMM\")\r\n"
    "0 Fn 1 1 false g\r\n"
    "1 all \"Basic\" \"A heading\"\r\n"
    "2 all \"Range\" ATTR_RANGE ViReal64 gs Range \"The range\\nin volts\"\r\n"
    "2 all \"Mode\" ATTR_MODE ViInt32 g X_Mode\r\n"
    "2 all \"Array\" ATTR_ARRAY ViInt32[] gs\r\n"
    "2 all \"Set only\" ATTR_ONLY_SET ViBoolean s\r\n"
    "2 all \"Secret\" ATTR_MODE ViInt32 hidden\r\n"
    "2 all \"Unknown\" ATTR_NOT_DEFINED ViString gs Name \"No id\"\r\n"
    "2 all \"Bad \\\"name\\\"\" ATTR_NAME ViInt32 gs\r\n"
    "0 Second 1 1 false g\r\n"
    "1 all \"Second group\" ATTR_NAME ViInt32 gs\r\n"
    "0 Third 1 1 false g\r\n"
    "0 Fourth 1 1 false g\r\n"
    "1 all \"Later\" ATTR_NAME ViSession gsr\r\n";

TEST_F(IviFiles, ClassFileMatchesTheGoldenFile) {
  Write("drv.h", kHeader);
  Write("drv.sub", kSub);
  // An older class file is in the way, so the import has to replace it.
  Write("drv.rc", "old contents");
  ASSERT_EQ(Import(), mgNoErr);
  const std::string written = Read(folder_.File("drv.rc"));
  const std::string golden = Read(KX_IVI_GOLDEN);
  // Read gives an empty string for a missing file, so this tells a golden file that wasn't found
  // from a real difference.
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(written, golden);
  // The include list gained the resource manager's header.
  ASSERT_EQ(includes_.count, 3);
  EXPECT_STREQ((*includes_.names)[2], "iviResourceMgr.h");
  // No temporary file is left beside it.
  int files = 0;
  for (const auto &e : std::filesystem::directory_iterator(folder_.Path())) files += e.is_regular_file();
  // "drv.h", "drv.sub" and "drv.rc"; a leftover temporary file would be the fourth.
  EXPECT_EQ(files, 3);
}

TEST_F(IviFiles, VersionAndSuperLines) {
  // With a function line and no attributes, the class file ends after its heading lines, so the
  // whole file can be compared.
  Write("drv.sub", "0 F 1 1 false g\n");
  struct Case {
    std::string header, expected;
  };
  std::string twelve;
  for (int i = 0; i < 12; ++i) twelve += "#include \"ivi" + std::string(1, static_cast<char>('a' + i)) + "123456.h\"\n";
  // A minor version alone writes no version line. Superclasses are the includes whose names begin
  // with "ivi" in either case, so "visa.h" is left out, and iviResourceMgr comes last. Names are
  // cut to 40 characters: "ivi_" and 36 of the 50 n's. Long lists break after a comma and go on
  // below the first name; six names of ten characters make a line of 78.
  const Case cases[] = {
      {"#define iviMajorVersion 2\n", "version: 2\r\nsuper: iviResourceMgr\r\n"},
      {"#define iviMinorVersion 1\n", "super: iviResourceMgr\r\n"},
      {"#include \"IviDmm.h\"\n#include \"visa.h\"\n#include \"ivi_" + std::string(50, 'n') + ".h\"\n",
       "super: IviDmm, ivi_" + std::string(36, 'n') + ", iviResourceMgr\r\n"},
      {twelve,
       "super: ivia123456, ivib123456, ivic123456, ivid123456, ivie123456, ivif123456,\r\n"
       "       ivig123456, ivih123456, ivii123456, ivij123456, ivik123456, ivil123456,\r\n"
       "       iviResourceMgr\r\n"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.header);
    // Without emptying both lists, the includes and version symbols of the case before would show
    // up in this one.
    DisposeSymbols(&symbols_);
    DisposeIncludeList(&includes_);
    Write("drv.h", c.header);
    ASSERT_EQ(Import(), mgNoErr);
    const std::string head = "library: ivi.dll\r\ngetFunction: Ivi_GetAttribute\r\nsetFunction: Ivi_SetAttribute\r\n"
                             "class: \"ag34\"\r\n";
    EXPECT_EQ(Read(folder_.File("drv.rc")), head + c.expected);
  }
}

TEST_F(IviFiles, BadPrefixFailsAndKeepsTheOldFile) {
  Write("drv.h", "");
  Write("drv.sub", "0 F 1 1 false g\n");
  Write("drv.rc", "old");
  // The prefix is written between quotes on the "class:" line, so a quote or a line break in it
  // would end the name early and turn the rest into further class file text.
  for (const char *prefix : {"", "a\"b", "a\r\nlibrary: evil.dll"}) {
    EXPECT_EQ(Import(prefix), mgArgErr) << prefix;
    EXPECT_EQ(Read(folder_.File("drv.rc")), "old");
  }
}

TEST_F(IviFiles, ObjectManagerReadsTheClassFileBack) {
  Write("drv.h", kHeader);
  Write("drv.sub", kSub);
  ASSERT_EQ(Import("rtdrv"), mgNoErr);
  // The superclasses the class file names, known before it.
  for (const char *super : {"class: ivi\n", "class: iviResourceMgr\n"})
    ASSERT_EQ(OMParseText(reinterpret_cast<const uInt8 *>(super), static_cast<int32>(std::strlen(super)), kOMIdIvi),
              mgNoErr);
  Path rc = PathOf("drv.rc");
  ASSERT_EQ(OMParse(rc, kOMIdIvi), mgNoErr);
  FDisposePath(rc);
  // A Pascal string: the first byte is the length of the name.
  static const uInt8 kName[] = "\x05rtdrv";
  std::unique_ptr<void, void (*)(void *)> id(OMIdNew(kOMIdIvi, kName), OMIdDispose);
  ASSERT_NE(id, nullptr);
  const OMClassRec *c = OMFindClassRec(id.get());
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(OMClassLibrary(c), "ivi.dll");
  EXPECT_EQ(OMClassGetFunction(c), "Ivi_GetAttribute");
  EXPECT_EQ(OMClassSetFunction(c), "Ivi_SetAttribute");
  std::vector<std::string> supers;
  for (const OMClassRec *super : OMClassSupers(c)) supers.push_back(OMClassNameOf(super));
  EXPECT_EQ(supers, (std::vector<std::string>{"ivi", "iviResourceMgr"}));
  struct Want {
    const char *name;
    const char *type;
    int32 flags, id;
    const char *help;
  };
  // In help texts a line feed becomes CR LF and double quotes become single ones. The value items
  // follow the attribute's own text, with a blank line after an item that has a description, and
  // X_Mode's values in hex: 16 is 0x10. Get access alone sets neither the read-write nor the
  // write-only flag, and the r in "gsr" adds none. "Active Channel" is not in kSub; its id of -1
  // also skips the type and help checks below.
  const Want want[] = {
      {"Range", "fD", kOMAttrReadWrite | kOMAttrLocal, 1000001, "The range\r\nin volts\r\nLow 0.5\r\nthe 'low' one\r\n\r\nHigh 100"},
      {"Mode", "iL", kOMAttrLocal, 1000002, "1st 0x1\r\nfirst\r\n\r\nOther 0x10"},
      {"Array", "iL1D", kOMAttrReadWrite | kOMAttrLocal, 1000003, nullptr},
      {"Set only", "bool", kOMAttrWriteOnly | kOMAttrLocal, 0x10, nullptr},
      {"Unknown", "string", kOMAttrReadWrite | kOMAttrLocal, 0, "No id\r\nDmm 'DMM'"},
      {"Second group", "iL", kOMAttrReadWrite | kOMAttrLocal, 7, nullptr},
      {"Later", "uL", kOMAttrReadWrite | kOMAttrLocal, 7, nullptr},
      {"Active Channel", "string", kOMAttrWriteOnly, -1, nullptr},
  };
  const std::vector<const OMAttrRec *> &attrs = OMClassOwnAttrs(c);
  // The equal count is what shows that the hidden and the quoted attribute were left out, since
  // the loop looks just for the wanted ones.
  EXPECT_EQ(attrs.size(), std::size(want));
  for (const Want &w : want) {
    SCOPED_TRACE(w.name);
    const OMAttrRec *a = nullptr;
    for (const OMAttrRec *x : attrs)
      if (x->shortName == w.name) a = x;
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->longName, w.name);
    if (w.id != -1) {
      EXPECT_EQ(a->type, OMTypeKeyword(w.type));
      EXPECT_EQ(a->hasHelp, w.help != nullptr);
    }
    EXPECT_EQ(a->flags, w.flags);
    EXPECT_EQ(a->id, w.id);
    if (w.help) {
      EXPECT_EQ(a->helpText, w.help);
    }
  }
  OMResetForTest();
}

// The hook set below is a lambda without captures, so it can't reach the fixture's folder and
// reads it from here.
std::string gLibFolder;

// The class file written beside a driver's library below "instr.lib" is
// what the object manager loads when a VI first asks for a driver class.
TEST_F(IviFiles, ObjectManagerLoadsTheWrittenFileBelowInstrLib) {
  Write("drv.h", kHeader);
  Write("drv.sub", kSub);
  std::filesystem::create_directories(folder_.File("instr.lib/ag34"));
  Path h = PathOf("drv.h");
  ASSERT_EQ(ReadIncludeFile(h, &symbols_, &includes_), mgNoErr);
  FDisposePath(h);
  // The class file takes the library's folder and name, not those of the attribute file: "drv.sub"
  // in the outer folder gives "ag34.rc" below "instr.lib".
  Path sub = PathOf("drv.fp"), lib = PathOf("instr.lib/ag34/ag34.llb");
  ASSERT_EQ(ImportIviAttributes(sub, lib, "ag34", &symbols_, &includes_), mgNoErr);
  FDisposePath(sub);
  FDisposePath(lib);
  ASSERT_TRUE(std::filesystem::exists(folder_.File("instr.lib/ag34/ag34.rc")));
  gLibFolder = folder_.Path();
  ObjMgrHooks().libraryFolder = [](Path out) -> MgErr {
    Path p = nullptr;
    if (MgErr err = kxsupport::EnginePathOf(gLibFolder, &p)) return err;
    const MgErr err = FPathCpy(out, p);
    FDisposePath(p);
    return err;
  };
  // Forgets the classes known so far, so the lookup below has to go through the hook to the
  // written file.
  OMResetForTest();
  // The literal is split because a hex escape takes in as many hex digits as follow, and the "a"
  // of the name is one.
  static const uInt8 kName[] = "\x04" "ag34";
  std::unique_ptr<void, void (*)(void *)> id(OMIdNew(kOMIdIvi, kName), OMIdDispose);
  const OMClassRec *c = OMGetClass(id.get());
  ASSERT_NE(c, nullptr);
  static const uInt8 kRange[] = "\x05" "Range";
  const OMAttrRec *range = OMFindAttrByName(id.get(), kRange);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->id, 1000001);
  // The temporary folder goes away with the test, so later lookups must not be sent to it.
  ObjMgrHooks().libraryFolder = nullptr;
  OMResetForTest();
}

TEST_F(IviFiles, AFailedWriteLeavesNothing) {
  Write("drv.sub", "0 F 1 1 false g\n1 all \"a\" C i g\n");
  FileOwner f;
  Path p = PathOf("drv.fp");
  ASSERT_EQ(ReadIviAttributeFile(p, &f.file), mgNoErr);
  FDisposePath(p);
  // The folder "missing" doesn't exist. The write has to fail without creating it; which error
  // comes back is left open.
  Path rc = PathOf("missing/drv.rc");
  EXPECT_NE(WriteIviClassFile(rc, "ag34", f.file, &symbols_, &includes_), mgNoErr);
  FDisposePath(rc);
  EXPECT_FALSE(std::filesystem::exists(folder_.File("missing")));
}

}  // namespace
