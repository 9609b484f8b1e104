// The include-file reader and the constant-expression evaluator.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "enginepath.h"
#include "kxcinclude.h"
#include "kxdrvimport.h"
#include "mgmemory.h"
#include "testenv.h"

namespace {

std::string gKnownFolder;
// Answers only when k is 9 and a test has named a folder, with fNotFound in every other case. The
// path built here belongs to this function: its contents are copied into out, then it is disposed
// of whether or not the copy succeeded.
MgErr KnownFolder(int32 k, Path out) {
  if (k != 9 || gKnownFolder.empty()) return fNotFound;
  Path p = nullptr;
  if (kxsupport::EnginePathOf(gKnownFolder, &p)) return fNotFound;
  const MgErr err = FPathCpy(out, p);
  FDisposePath(p);
  return err;
}

// Symbols and include names pile up over the reads of one test, so a test that reads twice has to
// dispose of them in between.
class CIncludeTest : public ::testing::Test {
 protected:
  void SetUp() override { DrvImportHooks().knownDirPath = KnownFolder; }
  // The hook and the folder name are globals that outlive the fixture, so both are reset for the
  // tests that follow.
  void TearDown() override {
    DrvImportHooks().knownDirPath = nullptr;
    gKnownFolder.clear();
    DisposeSymbols(&symbols_);
    DisposeIncludeList(&includes_);
  }
  void Write(const std::string &relative, const std::string &text) {
    const std::string host = folder_.Path() + "/" + relative;
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    // Binary mode keeps each \n as a single byte on every platform. The temporary stream closes at
    // the end of the statement, so the text is on disk before a read begins.
    std::ofstream(host, std::ios::binary) << text;
  }
  // Reads "<folder>/<relative>" (which need not exist).
  MgErr ReadFile(const std::string &relative) {
    Path p = nullptr;
    EXPECT_EQ(kxsupport::EnginePathOf(folder_.Path() + "/" + relative, &p), 0);
    const MgErr err = ReadIncludeFile(p, &symbols_, &includes_);
    FDisposePath(p);
    return err;
  }
  // Gives the definition as stored, without evaluating it, where Num works the expression out.
  std::string Value(const char *name) {
    const CSymbol *s = FindSymbol(&symbols_, name);
    return s ? s->value : "<none>";
  }
  bool Number(const char *text, double *out) { return EvalConstExpr(text, kNumF64, out, &symbols_); }
  double Num(const char *text) {
    // A failed evaluation leaves this odd value in place, so the caller's comparison fails as
    // well.
    double v = -12345;
    EXPECT_TRUE(Number(text, &v)) << text;
    return v;
  }

  kxtest::TempFolder folder_{"cinclude"};
  CSymbolList symbols_;
  CIncludeList includes_;
};

TEST_F(CIncludeTest, TheFileIsLookedForBesideInIncludeAndInTheFrameworkFolder) {
  struct Case {
    const char *where;  // where the header is put, "" none
    bool framework;
    const char *found;  // the value of HERE, "<none>" not found
  };
  const Case cases[] = {
      {"drv/drv.h", false, "1"},
      {"drv/include/drv.h", false, "2"},
      {"fw/include/drv.h", true, "3"},
      {"", true, "<none>"},
  };
  int n = 0;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.where);
    // Without this, HERE from the previous row would still be found in the last row, which expects
    // none.
    DisposeSymbols(&symbols_);
    // A header left from an earlier row could be found first: drv/drv.h would answer 1 in the
    // second row, which expects 2.
    std::filesystem::remove_all(folder_.Path() + "/drv");
    std::filesystem::remove_all(folder_.Path() + "/fw");
    if (*c.where) Write(c.where, "#define HERE " + std::to_string(++n) + "\n");
    // The empty name makes KnownFolder report fNotFound. In the last row a folder is named, but
    // nothing exists there.
    gKnownFolder = c.framework ? folder_.Path() + "/fw" : "";
    // A header that is found nowhere is no error: the last row expects 0 too.
    EXPECT_EQ(ReadFile("drv/drv.h"), 0);
    EXPECT_EQ(Value("HERE"), c.found);
    // The predefined names are there whether a file was found or not.
    EXPECT_EQ(Value("VI_TRUE"), "1");
    EXPECT_EQ(Value("True"), "1");
  }
}

TEST_F(CIncludeTest, DefinesEnumerationsAndIncludes) {
  Write("d/drv.h",
        "/* a driver */\n"
        "#ifndef DRV_H\n"
        "#define A 5\n"
        "#define B (A*2)\n"
        "#  define   LONGER  1 + \\\n 2\n"
        "#include \"more.h\"\n"
        "#include <visa.h>\n"
        "#if 0\n#define BRANCH 1\n#else\n#define BRANCH 2\n#endif\n"
        "typedef enum { X, Y = 10, Z, /* c */ W = Y + 5, V } Kind;\n"
        "int f(int a, char *s);\n"
        "#define STR \"a\\x41\\101\\n\"\n");
  // Includes the header that is still being read, so the pair would never end if drv.h were
  // entered again.
  Write("d/more.h", "#define MORE 42\n#include \"drv.h\"\n");
  ASSERT_EQ(ReadFile("d/drv.h"), 0);
  EXPECT_EQ(Value("A"), "5");
  EXPECT_EQ(Num("B"), 10);
  // The backslash and line break become one space, which with the spaces on either side makes
  // three.
  EXPECT_EQ(Value("LONGER"), "1 +   2");
  EXPECT_EQ(Num("LONGER"), 3);
  EXPECT_EQ(Num("MORE"), 42);
  EXPECT_EQ(Num("BRANCH"), 2);  // both branches read, the last wins
  EXPECT_EQ(Value("X"), "0");
  EXPECT_EQ(Value("Y"), "10");
  EXPECT_EQ(Value("Z"), "11");
  // An enumerator with its own expression keeps it as text, while the next one is counted on from
  // its value: V is 10 + 5 + 1 = 16.
  EXPECT_EQ(Value("W"), "Y + 5");
  EXPECT_EQ(Value("V"), "16");
  // Every include met is listed, also one not read again.
  ASSERT_EQ(includes_.count, 3);
  // The order is that of meeting: drv.h, named inside more.h, comes before visa.h. The missing
  // visa.h is listed too and does not fail the read.
  EXPECT_STREQ((*includes_.names)[0], "more.h");
  EXPECT_STREQ((*includes_.names)[1], "drv.h");
  EXPECT_STREQ((*includes_.names)[2], "visa.h");
  // A later definition hides the earlier one.
  ASSERT_EQ(DefineSymbol(&symbols_, "A", "7"), 0);
  // B is stored as (A*2) and expanded at each evaluation, so the new A gives 7 * 2.
  EXPECT_EQ(Num("B"), 14);
}

TEST_F(CIncludeTest, Expressions) {
  ASSERT_EQ(DefineSymbol(&symbols_, "FIVE", "5"), 0);
  ASSERT_EQ(DefineSymbol(&symbols_, "NAME", "\"meter\""), 0);
  struct Case {
    const char *text;
    double value;
  };
  // Some results differ from a C compiler's: 7 / 2 keeps its fraction, 1 << 33 shifts by 33 - 32 =
  // 1, 1e10 saturates to the 32-bit maximum before the OR, 08 is read as 8 and a missing closing
  // parenthesis is tolerated. An unknown name on the right is dropped, so 1 + NOPE is 1.
  const Case numbers[] = {
      {"0x1F", 31},        {"017", 15},          {"1.5e3", 1500},        {"2.5f", 2.5},        {"10UL", 10},
      {"(ViInt32) 5", 5},  {"(long)(short)7", 7}, {"3 > 2 && 1", 1},      {"-5", -5},           {"1 << 33", 2},
      {"-8 >> 1", -4},     {"1 + NOPE", 1},      {"7 % 3", 1},           {"7 / 2", 3.5},       {"2 + 3 * 4", 14},
      {"(2 + 3) * 4", 20}, {"6 & 3 | 8", 10},    {"5 ^ 1", 4},           {"1 == 1.0", 1},      {"2 != 2", 0},
      {"0 || 0", 0},       {"FIVE * FIVE", 25},  {"-(FIVE)", -5},        {"1e10 | 0", 2147483647}, {"// c\n 4", 4},
      {"/* c */ 6", 6},    {"08", 8},             {"(1 + 2", 3},
  };
  for (const Case &c : numbers) EXPECT_EQ(Num(c.text), c.value) << c.text;
  // Texts that give no number.
  for (const char *text : {"NOPE + 1", "NOPE", "\"text\"", "NAME", "5 % 0", "-2147483648 % -1", "", "* 3", "(NOPE + 1)"}) {
    double v = 99;
    EXPECT_FALSE(Number(text, &v)) << text;
    // On failure the caller's variable keeps its value.
    EXPECT_EQ(v, 99) << text;
  }
  EXPECT_FALSE(EvalConstExpr(nullptr, kNumF64, nullptr, &symbols_));
  // Conversions to the caller's type saturate.
  int8 small = 0;
  ASSERT_TRUE(EvalConstExpr("300", kNumI8, &small, &symbols_));
  EXPECT_EQ(small, 127);
}

TEST_F(CIncludeTest, StringsAndTheirEscapes) {
  ASSERT_EQ(DefineSymbol(&symbols_, "NAME", "\"meter\""), 0);
  struct Case {
    const char *text;
    bool ok;
    std::string bytes;
  };
  // Octal escapes may be shorter than three digits: \60 is 48, the character 0, and the x ends it.
  // \s gives a space, and the unknown \q gives its letter.
  const Case cases[] = {
      {"\"abc\"", true, "abc"},
      {"\"a\\x41\\x4a\"", true, "aAJ"},
      {"\"\\101\\60x\"", true, "A0x"},
      {"\"\\n\\t\\\\\\\"\"", true, std::string("\r\n\t\\\"").substr(1)},
      {"\"\\s\\q\"", true, " q"},
      {"NAME", true, "meter"},
      {"42", false, ""},
      {"NOPE", false, ""},
  };
  for (const Case &c : cases) {
    LStrHandle h = nullptr;
    EXPECT_EQ(EvalStringExpr(c.text, &h, &symbols_), c.ok) << c.text;
    // Even a text that is no string leaves an allocated, empty handle, which the caller must
    // dispose of.
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt), c.bytes) << c.text;
    // The same handle is reused.
    LStrHandle same = h;
    EvalStringExpr("\"xy\"", &h, &symbols_);
    EXPECT_EQ(h, same);
    DSDisposeHandle(reinterpret_cast<UHandle>(h));
  }
}

TEST_F(CIncludeTest, SelfReferenceEndsWithoutANumber) {
  // Headers including each other, macros defined through themselves or
  // doubling at every level all end.
  Write("r/a.h", "#define FROM_A 1\n#include \"b.h\"\n");
  Write("r/b.h", "#define FROM_B 2\n#include \"a.h\"\n#include \"b.h\"\n");
  ASSERT_EQ(ReadFile("r/a.h"), 0);
  EXPECT_EQ(Num("FROM_A + FROM_B"), 3);
  // The two differ in where the name recurs. In LOOP2 it is on the right, yet the 1 before it is
  // not kept as it is for 1 + NOPE: endless expansion fails the whole expression.
  ASSERT_EQ(DefineSymbol(&symbols_, "LOOP", "LOOP + 1"), 0);
  ASSERT_EQ(DefineSymbol(&symbols_, "LOOP2", "1 + LOOP2"), 0);
  double v = 0;
  EXPECT_FALSE(Number("LOOP", &v));
  EXPECT_FALSE(Number("LOOP2", &v));
  ASSERT_EQ(DefineSymbol(&symbols_, "M0", "1"), 0);
  // Each name is twice the one before, so M10 is 2 to the 10th, 1024, while M60 would need 2 to
  // the 60th copies of M0.
  for (int i = 1; i <= 60; ++i) {
    const std::string prev = "M" + std::to_string(i - 1);
    ASSERT_EQ(DefineSymbol(&symbols_, ("M" + std::to_string(i)).c_str(), (prev + " + " + prev).c_str()), 0);
  }
  EXPECT_FALSE(Number("M60", &v));  // too many expansions: no number, at once
  EXPECT_EQ(Num("M10"), 1024);
  // Balanced and worth 1, but nested too deeply to be given a number.
  const std::string deep = std::string(5000, '(') + "1" + std::string(5000, ')');
  EXPECT_FALSE(Number(deep.c_str(), &v));
}

}  // namespace
