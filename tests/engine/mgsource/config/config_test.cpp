/*
 * Checks how settings are kept as text in a profile file: finding the file, looking up keys,
 * turning each kind into text and back, and replacing the file on a write. A global environment
 * starts the managers once, before the tests, and records in gStart what the start read from its
 * own file. The Config fixture then gives each test a fresh folder and points the engine at a file
 * in it through "-pref". Tests put raw text in that file, call the Cfg functions and compare
 * results and bytes. The chosen file is state of the whole process, so a test that selects another
 * one selects the earlier one again.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "confighooks.h"
#include "failurelog.h"
#include "hlist.h"
#include "managers.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfont.h"
#include "mgmemory.h"
#include "mgnumbers.h"
#include "mgpath.h"
#include "mgsort.h"
#include "mgthread.h"
#include "testenv.h"
#include "winmain.h"
#include "winserver.h"
#include "wservices.h"

using kx::RaisedFailure;
namespace fs = std::filesystem;

namespace {

// mkdtemp writes the folder's final name over the six X characters, so it needs a writable buffer;
// the path is copied from it before the string goes away.
fs::path MakeTempFolder() {
  std::string templ_text = kxtest::TempRoot() + "/kxcfgXXXXXX";
  char *templ = templ_text.data();
  return fs::path(mkdtemp(templ));
}

// Binary mode keeps carriage returns visible to the comparisons. A file that cannot be opened
// reads as empty text.
std::string ReadFile(const fs::path &p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The stream is flushed and closed on return, so the engine finds the full text. Binary mode
// writes line ends just as the test spells them.
void WriteFile(const fs::path &p, const std::string &text) {
  std::ofstream out(p, std::ios::binary);
  out << text;
}

// A PStr key from a literal.
struct Key {
  // Byte 0 is the length and no terminator is added, so s may have at most 255 characters to fit
  // bytes.
  explicit Key(const std::string &s) {
    bytes[0] = static_cast<uInt8>(s.size());
    std::memcpy(bytes + 1, s.data(), s.size());
  }
  // The pointer leads into this object. A temporary Key in a call therefore lasts through the call
  // but must not be kept after it.
  operator ConstPStr() const { return bytes; }
  uInt8 bytes[256];
};

// Selects a configuration file with "-pref", as the command line does.
void UseFile(const std::string &path) {
  // argv needs writable characters, hence the copy. The list holds no program name: index 0 is
  // already an argument.
  std::string arg = path;
  char pref[] = "-pref";
  char *argv[] = {pref, arg.data()};
  CfgInit(2, argv);
}

// The manager start, with a configuration file of the test's own.
struct StartResult {
  // The defaults are the opposite of what the start file asks for, so a setting that was not read
  // shows up as a failure in the ConfigStart test.
  MgErr err = -1;
  std::string path;
  bool debugging = true;
  Bool32 useLocale = true;
  int32 priorities[5] = {};
  fs::path folder;
};
StartResult gStart;

// Runs the manager start once for the whole program. Results are copied into gStart because later
// tests change the chosen file and the locale setting.
class StartEnvironment : public testing::Environment {
  void SetUp() override {
    gStart.folder = MakeTempFolder();
    const std::string ini = (gStart.folder / "start.ini").string();
    WriteFile(ini, "[Kestrix]\r\ndebugging=False\r\nuseLocaleDecimalPt=off\r\nthpri_normal=5\r\n");
    kx::SetContinueAfterFailure(true);
    // Debugging is turned on first, so finding it off afterwards proves that "debugging=False" in
    // the file took effect.
    kx::SetDebugging(true);
    std::string arg = ini;
    char pref[] = "-pref";
    char doc[] = "a.vi";
    // A document name comes before "-pref" to show that the option is found anywhere in the list,
    // not just at the front.
    char *argv[] = {doc, pref, arg.data()};
    WRegisterWindowClasses(0);
    gStart.err = InitManagers(3, argv);
    gStart.path = CfgPath();
    gStart.debugging = kx::Debugging();
    gStart.useLocale = GetUseLocaleDecimalPt();
    for (int32 c = 0; c < 5; ++c) gStart.priorities[c] = ThPriorityOfClass(c);
    // The start file turned this off. It is set back to true once the value has been recorded, so
    // the other tests do not run with the start file's choice.
    SetUseLocaleDecimalPt(true);
  }
  void TearDown() override { fs::remove_all(gStart.folder); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new StartEnvironment);

// The file is named but not created, so a test begins with no file until it calls SetText or the
// engine writes.
class Config : public testing::Test {
 protected:
  void SetUp() override {
    folder_ = MakeTempFolder();
    file_ = folder_ / "kx.ini";
    UseFile(file_.string());
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Text() const { return ReadFile(file_); }
  void SetText(const std::string &t) const { WriteFile(file_, t); }

  fs::path folder_, file_;
};

TEST(ConfigStart, TheManagerStartReadsItsSettingsFromThePrefFile) {
  EXPECT_EQ(gStart.err, mgNoErr);
  std::string host;
  // The host path handed to "-pref" is reported in the engine's own form, with a drive letter and
  // backslashes.
  EXPECT_EQ(gStart.path.rfind("C:\\", 0), 0u);
  EXPECT_NE(gStart.path.find("\\start.ini"), std::string::npos);
  EXPECT_FALSE(gStart.debugging);
  EXPECT_FALSE(gStart.useLocale);
  // "thpri_normal" 5 sorts above the defaults 1 and 2.
  const int32 expected[5] = {-15, 1, 2, 5, 15};
  for (int32 c = 0; c < 5; ++c) EXPECT_EQ(gStart.priorities[c], expected[c]) << c;
}

TEST(ConfigStart, TheFileIsChosenFromTheCommandLine) {
  const std::string saved = CfgPath();
  // The extension of the program's name is replaced whatever its case, or added if there is none.
  // "-pref" without a value and "-PREF" in capitals have no effect, the last of several "-pref"
  // options wins, and a host path such as /tmp/host/kx.ini gets the drive C:.
  struct Case {
    std::vector<std::string> args;
    std::string program;
    std::string expected;
  } cases[] = {
      {{}, "C:\\kx\\kxrun.exe", "C:\\kx\\kxrun.ini"},
      {{}, "C:\\kx\\KXRUN.EXE", "C:\\kx\\KXRUN.ini"},
      {{}, "C:\\kx\\kxrun", "C:\\kx\\kxrun.ini"},  // no ".exe", as on this host
      {{"a.vi", "-pref"}, "C:\\kx\\kxrun.exe", "C:\\kx\\kxrun.ini"},
      {{"-PREF", "C:\\x.ini"}, "C:\\kx\\kxrun.exe", "C:\\kx\\kxrun.ini"},
      {{"-pref", "C:\\one.ini", "b.vi", "-pref", "D:\\two.ini"}, "C:\\kx\\kxrun.exe", "D:\\two.ini"},
      {{"-pref", "/tmp/host/kx.ini"}, "C:\\kx\\kxrun.exe", "C:\\tmp\\host\\kx.ini"},
  };
  for (const Case &c : cases) {
    std::vector<std::string> args = c.args;
    // These pointers lead into the strings of args, which must not change until the call below is
    // done.
    std::vector<char *> argv;
    for (auto &a : args) argv.push_back(a.data());
    kx::CfgInitWithProgram(static_cast<int32>(argv.size()), argv.data(), c.program);
    EXPECT_EQ(std::string(CfgPath()), c.expected) << c.program << " " << args.size();
  }
  // A relative host path is taken from the current folder.
  std::string rel = "rel.ini";
  char pref[] = "-pref";
  char *relArgv[] = {pref, rel.data()};
  kx::CfgInitWithProgram(2, relArgv, "C:\\kx\\kxrun.exe");
  const std::string relPath = CfgPath();
  EXPECT_EQ(relPath.rfind("C:\\", 0), 0u);
  // "\\rel.ini" is eight characters long, so this compares the end of the path and leaves the
  // current folder open.
  EXPECT_EQ(relPath.substr(relPath.size() - 8), "\\rel.ini");
  EXPECT_TRUE(kx::RaisedFailures().empty());
  // With neither an option nor a program name there is nothing to build a file name from: one
  // assertion is raised and the path becomes empty. The check just before makes sure that the
  // assertion counted belongs to this call.
  kx::CfgInitWithProgram(0, nullptr, "");
  EXPECT_EQ(kx::CountRaised(RaisedFailure::Assertion), 1);
  EXPECT_STREQ(CfgPath(), "");

  // Without "-pref" the program's own file names it.
  CfgInit(0, nullptr);
  EXPECT_NE(std::string(CfgPath()).find("engine_mgsource_config_test.ini"), std::string::npos);
  // The saved name is in engine form, which "-pref" takes as well as a host path.
  UseFile(saved);
}

TEST_F(Config, AMissingFileHasNoKeysAndTheFirstWriteMakesIt) {
  int32 v = 77;
  for (int32 kind = 0; kind < kCfgNumKinds; ++kind) {
    // Four integers are room enough for the larger kinds too. 77 is no valid handle, so for the
    // handle kinds the lookup must report the missing key before it follows what dest holds.
    int32 dest[4] = {77, 77, 77, 77};
    EXPECT_EQ(CfgGetDefault(kind, Key("anything"), dest), cfgTokenNotFound) << kind;
    EXPECT_EQ(dest[0], 77);
  }
  // Removing a key that is not there counts as success and must not create the file as a side
  // effect.
  EXPECT_EQ(CfgRemove(kCfgInteger, Key("absent")), mgNoErr);
  EXPECT_FALSE(fs::exists(file_));
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("count"), &v), mgNoErr);
  // A file made by the engine gets the section line first and carriage return plus line feed as
  // its line end.
  EXPECT_EQ(Text(), "[Kestrix]\r\ncount=77\r\n");
}

TEST_F(Config, EveryKindIsWrittenInItsTextFormAndReadsBack) {
  // The top byte of colour is dropped on writing, giving ab34cd, while 0x1000000 has a word of its
  // own, "transparent".
  const int32 colour = 0x12AB34CD, transparent = 0x1000000, yes = 1, no = 0, count = -123456;
  const Rect rect{-1, 2, 300, 4000};
  UHandle str = AZNewHandle(6);
  // The literal is split after \x05 because the letter a would otherwise be read as a further
  // hexadecimal digit.
  std::memcpy(*str, "\x05" "a b\"c", 6);
  Path path = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\data\\x.vi"), 12, &path), mgNoErr);
  // Four zero bytes are an empty list: a count of 0 and no entries.
  auto list = reinterpret_cast<HObjList>(AZNewHClr(4));
  for (const char *t : {"C:\\one", "D:\\two\\three"}) {
    Path p = nullptr;
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(t), static_cast<int32>(std::strlen(t)), &p), mgNoErr);
    // The index lies far past the end and so appends, which keeps the paths in the order written.
    ASSERT_EQ(HObjListInsert(list, 0x7FFFFFFF, p), mgNoErr);
  }
  const FontID font = TNewFont(Key("Courier New"), 12, 0x02 | 0x01 | 0x04 | 0x08, 700);
  // Four bytes of count, then "x", an empty string and "yz", each with its length byte: 4 + 2 + 1
  // + 3 = 10.
  auto strings = reinterpret_cast<CPStrHandle>(AZNewHandle(4 + 2 + 1 + 3));
  std::memcpy(*strings, "\x03\x00\x00\x00\x01x\x00\x02yz", 10);
  // This value has no exact binary form. Nine significant digits, as in 0.100000001, are enough to
  // get the same 32 bits back.
  const float32 ratio = 0.1f;

  EXPECT_EQ(CfgWrite(kCfgColor, Key("colour"), &colour), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgColor, Key("clear"), &transparent), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgRect, Key("bounds"), &rect), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgString, Key("name"), &str), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgBoolean, Key("on"), &yes), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgBoolean, Key("off"), &no), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("count"), &count), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgPath, Key("path"), &path), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgPathList, Key("paths"), &list), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgFont, Key("font"), &font), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("strings"), &strings), mgNoErr);
  EXPECT_EQ(CfgWrite(kCfgFloat, Key("ratio"), &ratio), mgNoErr);
  // The whole file is compared, so the order of the writes matters too. The quote inside "a b"c"
  // is written without an escape, and reading takes off just the outer pair.
  EXPECT_EQ(Text(),
            "[Kestrix]\r\n"
            "colour=ab34cd\r\n"
            "clear=transparent\r\n"
            "bounds=-1,2,300,4000\r\n"
            "name=\"a b\"c\"\r\n"
            "on=True\r\n"
            "off=False\r\n"
            "count=-123456\r\n"
            "path=C:\\data\\x.vi\r\n"
            "paths=\"C:\\one;D:\\two\\three\"\r\n"
            "font=\"Courier New\" 12 BISUO\r\n"
            "strings=\"x;;yz\"\r\n"
            "ratio=0.100000001\r\n");

  int32 i = 0;
  EXPECT_EQ(CfgGetDefault(kCfgColor, Key("colour"), &i), mgNoErr);
  EXPECT_EQ(i, 0xAB34CD);
  EXPECT_EQ(CfgGetDefault(kCfgColor, Key("clear"), &i), mgNoErr);
  EXPECT_EQ(i, 0x1000000);
  Rect r{};
  EXPECT_EQ(CfgGetDefault(kCfgRect, Key("bounds"), &r), mgNoErr);
  EXPECT_EQ(std::memcmp(&r, &rect, sizeof r), 0);
  UHandle gotStr = nullptr;  // a null handle variable gets a new handle
  EXPECT_EQ(CfgGetDefault(kCfgString, Key("name"), &gotStr), mgNoErr);
  ASSERT_NE(gotStr, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*gotStr + 1), (*gotStr)[0]), "a b\"c");
  EXPECT_EQ(CfgGetDefault(kCfgBoolean, Key("ON"), &i), mgNoErr);  // keys ignore case
  EXPECT_EQ(i, 1);
  EXPECT_EQ(CfgGetDefault(kCfgBoolean, Key("off"), &i), mgNoErr);
  EXPECT_EQ(i, 0);
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("count"), &i), mgNoErr);
  EXPECT_EQ(i, -123456);
  // With a handle already in the variable, the value is put into that handle, so the caller's
  // variable must not change.
  Path gotPath = FEmptyPath(nullptr);  // an existing handle is reused
  const Path before = gotPath;
  EXPECT_EQ(CfgGetDefault(kCfgPath, Key("path"), &gotPath), mgNoErr);
  EXPECT_EQ(gotPath, before);
  EXPECT_EQ(FPathCmp(gotPath, path), 0);
  HObjList gotList = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgPathList, Key("paths"), &gotList), mgNoErr);
  ASSERT_EQ(kx::HObjListCount(gotList), 2);
  for (int32 k = 0; k < 2; ++k)
    EXPECT_EQ(FPathCmp(static_cast<Path>((*gotList)->entries[k]), static_cast<Path>((*list)->entries[k])), 0);
  FontID gotFont = -1;
  EXPECT_EQ(CfgGetDefault(kCfgFont, Key("font"), &gotFont), mgNoErr);
  uInt8 fontName[256];
  int16 size = 0, style = 0, weight = 0;
  TGetFontInfo(gotFont, fontName, &size, &style, &weight);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(fontName + 1), fontName[0]), "Courier New");
  EXPECT_EQ(size, 12);
  EXPECT_EQ(style, 0x0F);
  EXPECT_EQ(weight, 1000);  // any weight above 0 is written as bold
  CPStrHandle gotStrings = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("strings"), &gotStrings), mgNoErr);
  ASSERT_NE(gotStrings, nullptr);
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(gotStrings)), 10);
  EXPECT_EQ(std::memcmp(*gotStrings, *strings, 10), 0);
  float32 f = 0;
  EXPECT_EQ(CfgGetDefault(kCfgFloat, Key("ratio"), &f), mgNoErr);
  EXPECT_EQ(f, ratio);

  // A new value replaces the line in place.
  const int32 other = 5;
  // The key is found without regard to case, and the line is then rewritten with the spelling of
  // this call, at its old place between "off" and "path".
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("COUNT"), &other), mgNoErr);
  EXPECT_NE(Text().find("off=False\r\nCOUNT=5\r\npath="), std::string::npos);
}

TEST_F(Config, AHandEditedFileReadsByTheProfileRules) {
  // The section header has blanks around it and inside its brackets and is written in lower case,
  // yet it matches. The file uses line feeds alone, unlike the engine's own files.
  SetText(
      "; settings\n"
      "[Other]\n"
      "size=1\n"
      "  [ kestrix ]  \n"
      "   size   =   42   \n"
      "flag\n"
      "empty=\n"
      "quoted=\"\"\n"
      "single='it''s'\n"
      "size=99\n"
      "[Kestrix]\n"
      "late=1\n");
  int32 v = -1;
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 42);  // the first line of the first section of the name
  // "late" stands in a second section of the same name, which is not searched.
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("late"), &v), cfgTokenNotFound);
  // A line without an equals sign does not count as a key, and a key with nothing after the sign
  // is treated as missing. The value 42 from before must survive both.
  EXPECT_EQ(CfgGetDefault(kCfgBoolean, Key("flag"), &v), cfgTokenNotFound);
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("empty"), &v), cfgTokenNotFound);
  EXPECT_EQ(v, 42);
  // Two quotes are a value that is present but empty: an error for a Boolean, yet a valid empty
  // string two lines further on.
  EXPECT_EQ(CfgGetDefault(kCfgBoolean, Key("quoted"), &v), cfgParseError);
  UHandle s = AZNewHandle(0);
  EXPECT_EQ(CfgGetDefault(kCfgString, Key("quoted"), &s), mgNoErr);
  // The handle began with no bytes and was grown to hold the length byte alone.
  EXPECT_EQ(AZGetHandleSize(s), 1);
  EXPECT_EQ((*s)[0], 0);
  // The enclosing single quotes are removed; the doubled quote inside is left as it stands.
  EXPECT_EQ(CfgGetDefault(kCfgString, Key("single"), &s), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(*s + 1), (*s)[0]), "it''s");

  // Writing keeps every other byte of the file; a new key goes after the
  // section's last line, with the file's own line end.
  const std::string before = Text();
  const int32 one = 1;
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("added"), &one), mgNoErr);
  std::string expected = before;
  // The new line belongs right after "size=99", the last line of the first matching section, not
  // at the end of the file.
  expected.insert(expected.find("[Kestrix]"), "added=1\n");
  EXPECT_EQ(Text(), expected);
  EXPECT_EQ(CfgRemove(kCfgInteger, Key("added")), mgNoErr);
  EXPECT_EQ(Text(), before);
}

// A batch looks keys up in one reading of the file: the same answers as
// reading the file for each key, the engine's own writes seen at once,
// another program's change only after the last batch has ended.
TEST_F(Config, ABatchReadsTheFileAgainOnceTheUserHasAnsweredAnAlert) {
  SetText("[Kestrix]\nsize=1\n");
  // The batch lasts to the end of the test, so both later changes to the file happen while it is
  // open.
  kx::CfgReadBatch batch;
  int32 v = 0;
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 1);
  // While the alert is up, a person changes the file with another program.
  kxplat::SetMessageBoxAnswer([this](const kxplat::MessageBoxRecord &) {
    // This runs inside WAlert, standing for an edit made while the engine waits for an answer.
    SetText("[Kestrix]\nsize=2\n");
    return kxplat::IDOK;
  });
  WAlert(reinterpret_cast<ConstPStr>("\x05" "Check"));
  // The callback holds a pointer to this fixture, so it is taken out before the test object goes
  // away.
  kxplat::SetMessageBoxAnswer({});
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 2) << "read again after the alert";
  SetText("[Kestrix]\nsize=3\n");
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 2) << "without a wait the batch keeps its reading";
}

TEST_F(Config, AReadingBatchAnswersFromOneReadingOfTheFile) {
  // The text gathers the awkward cases: mixed line ends, a key that exists in another section
  // alone, a zero byte inside a value, a 700-character value and a repeated key.
  const std::string hand =
      "; settings\n"
      "[Other]\nsize=1\nonly=other\n"
      "  [ kestrix ]  \r\n"
      "   Size   =   42   \r\n"
      "flag\n"
      "empty=\n"
      "quoted=\"\"\n"
      "cut=ab" + std::string(1, '\0') + "cd\n"
      "long=" + std::string(700, 'x') + "\n"
      "size=99\n"
      "[Kestrix]\nlate=1\n";
  const char *const keys[] = {"size", "SIZE", "only", "flag", "empty", "quoted", "cut", "long", "late", "absent"};
  struct Answer {
    MgErr err;
    std::string text;
  };
  // Asks for each key in turn and keeps error and text together, so the two ways of reading can be
  // compared pair by pair.
  auto readAll = [&] {
    std::vector<Answer> answers;
    for (const char *k : keys) {
      Answer a{};
      a.err = kx::CfgGetText(Key(k), &a.text);
      answers.push_back(a);
    }
    return answers;
  };
  SetText(hand);
  // Read with no batch open, these answers serve as the reference. The value with a zero byte in
  // it ends there, so "cut" gives "ab".
  const std::vector<Answer> each = readAll();
  EXPECT_EQ(each[0].text, "42");
  EXPECT_EQ(each[6].text, "ab");
  EXPECT_EQ(each[7].text.size(), 700u);
  std::vector<Answer> batched;
  {
    kx::CfgReadBatch batch;
    batched = readAll();
  }
  // Checked first because the loop uses one index for both lists.
  ASSERT_EQ(batched.size(), each.size());
  for (size_t i = 0; i < each.size(); ++i) {
    EXPECT_EQ(batched[i].err, each[i].err) << keys[i];
    EXPECT_EQ(batched[i].text, each[i].text) << keys[i];
  }

  int32 v = 0;
  {
    kx::CfgReadBatch outer;
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
    EXPECT_EQ(v, 42);
    SetText("[Kestrix]\nsize=7\n");  // another program's change
    {
      // A nested batch shares the reading of the outer one, and closing it must not drop that
      // reading while the outer one is open.
      kx::CfgReadBatch inner;
      EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
      EXPECT_EQ(v, 42) << "read before the change";
    }
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("late"), &v), cfgTokenNotFound) << "the outer batch is still open";
    // The engine's own write goes to the file as it is now and is seen by
    // the next read; so is a removal.
    const int32 five = 5;
    // The write starts from the file's present text, so size=7 from the other program is kept. It
    // also ends the batch's old reading, and size then gives 7 instead of 42.
    EXPECT_EQ(CfgWrite(kCfgInteger, Key("added"), &five), mgNoErr);
    EXPECT_EQ(Text(), "[Kestrix]\nsize=7\nadded=5\n");
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("added"), &v), mgNoErr);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
    EXPECT_EQ(v, 7);
    EXPECT_EQ(CfgRemove(kCfgInteger, Key("added")), mgNoErr);
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("added"), &v), cfgTokenNotFound);
    // Another section is another table.
    SetText("[Kestrix]\nsize=7\n[Alt]\nsize=8\n");
    // The batch's reading covers one section, so asking for another goes to the file again and
    // finds the section added just before.
    CfgSetSectionName("Alt");
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
    EXPECT_EQ(v, 8);
    // A null name goes back to the section used before, [Kestrix].
    CfgSetSectionName(nullptr);
    SetText("[Kestrix]\nsize=9\n");
  }
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 9) << "after the batch the file is read again";

  // A file made by the engine's first write within a batch.
  fs::remove(file_);
  kx::CfgReadBatch batch;
  // The batch has now noted that there is no file. The write below must replace that knowledge, or
  // the key would still be reported as missing.
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), cfgTokenNotFound);
  const int32 three = 3;
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("size"), &three), mgNoErr);
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("size"), &v), mgNoErr);
  EXPECT_EQ(v, 3);
}

TEST_F(Config, CrLfFilesKeepTheirLineEndsAndRemovalDeletesEveryLineOfTheKey) {
  SetText("[Kestrix]\r\na=1\r\nb=2\r\na=3\r\n\r\n[Next]\r\na=4");
  // The kind has no effect on a removal and the key's case is ignored. Both "a" lines of the
  // section go, while the one under [Next] stays.
  EXPECT_EQ(CfgRemove(kCfgColor, Key("A")), mgNoErr);
  EXPECT_EQ(Text(), "[Kestrix]\r\nb=2\r\n\r\n[Next]\r\na=4");
  const int32 v = 6;
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("c"), &v), mgNoErr);
  // The new line goes above the blank line that separates the sections, so the spacing of the file
  // is kept.
  EXPECT_EQ(Text(), "[Kestrix]\r\nb=2\r\nc=6\r\n\r\n[Next]\r\na=4");

  SetText("[Other]\nx=1");  // no line end at the end, no section of ours
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("c"), &v), mgNoErr);
  // The unfinished last line is ended first; otherwise the section header would become part of
  // "x=1".
  EXPECT_EQ(Text(), "[Other]\nx=1\n[Kestrix]\nc=6\n");
  SetText("[Kestrix]\nx=1");
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("c"), &v), mgNoErr);
  EXPECT_EQ(Text(), "[Kestrix]\nx=1\nc=6\n");
  SetText("[Kestrix]\nx=1\r");  // ends in a carriage return alone
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("c"), &v), mgNoErr);
  // The lone carriage return is completed with a line feed. The new line takes a plain line feed,
  // as the first line of the file has.
  EXPECT_EQ(Text(), "[Kestrix]\nx=1\r\nc=6\n");
  int32 back = 0;
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("c"), &back), mgNoErr);
  EXPECT_EQ(back, 6);
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("x"), &back), mgNoErr);
  EXPECT_EQ(back, 1);
}

TEST_F(Config, ScalarValuesReadAsTheirKindSays) {
  // Boolean words must match in full, so "truely" fails, but for colours a beginning of
  // "transparent" is enough and text that is no number gives 0 without an error. Rectangle numbers
  // may be parted by commas, semicolons, blanks or an x, with no empty place between commas. 70000
  // is cut to 16 bits: 70000 - 65536 = 4464.
  struct Case {
    int32 kind;
    const char *text;
    MgErr err;
    int32 value;  // for rectangles: top + left + bottom + right
  } cases[] = {
      {kCfgBoolean, "TRUE", 0, 1},          {kCfgBoolean, "Yes", 0, 1},
      {kCfgBoolean, "on", 0, 1},            {kCfgBoolean, "oFF", 0, 0},
      {kCfgBoolean, "No", 0, 0},            {kCfgBoolean, "1", cfgParseError, -9},
      {kCfgBoolean, "truely", cfgParseError, -9},
      {kCfgColor, "ff00ff", 0, 0xFF00FF},   {kCfgColor, "transparentish", 0, 0x1000000},
      {kCfgColor, "TRANSPARENT", 0, 0x1000000}, {kCfgColor, "not hex", 0, 0},
      {kCfgInteger, "42", 0, 42},           {kCfgInteger, "-7", 0, -7},
      {kCfgInteger, "4x", cfgParseError, -9}, {kCfgInteger, "1 2", cfgParseError, -9},
      {kCfgRect, "1,2,3,4", 0, 10},         {kCfgRect, "1 2  3x4", 0, 10},
      {kCfgRect, "1;2;-3;70000", 0, 1 + 2 - 3 + static_cast<int16>(70000)},
      {kCfgRect, "1,2,3", cfgParseError, -9}, {kCfgRect, "1,,2,3,4", cfgParseError, -9},
  };
  for (const Case &c : cases) {
    SetText(std::string("[Kestrix]\nk=") + c.text + "\n");
    // The -9 lies outside the expected results, so seeing it after an error proves that the
    // variable was left alone.
    int32 got = -9;
    MgErr err;
    if (c.kind == kCfgRect) {
      Rect r{-9, 0, 0, 0};
      err = CfgGetDefault(c.kind, Key("k"), &r);
      // Adding up the four sides checks them in one number. After an error top alone is compared,
      // as it holds the starting -9.
      got = err ? r.top : r.top + r.left + r.bottom + r.right;
    } else {
      err = CfgGetDefault(c.kind, Key("k"), &got);
    }
    EXPECT_EQ(err, c.err) << c.text;
    EXPECT_EQ(got, c.value) << c.text;
  }
}

TEST_F(Config, FloatsReadBackExactly) {
  // Besides common values the list has both zeros, numbers below the normal range, the largest and
  // smallest magnitudes and both infinities.
  std::vector<float32> values = {0.0f, -0.0f, 1.0f, -2.5f, 0.1f, 1e-40f, 1.4e-45f, 3.4028235e38f,
                                 1.17549435e-38f, 16777217.0f, 123456.789f, INFINITY, -INFINITY};
  // A fixed seed gives the same numbers on each run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 300; ++i) {
    // Random bit patterns reach the whole range of exponents, which evenly spread numbers would
    // not. NaN patterns are left out because their exact bits are not promised to come back.
    uint32 bits = static_cast<uint32>(random());
    float32 f;
    std::memcpy(&f, &bits, 4);
    if (!std::isnan(f)) values.push_back(f);
  }
  for (float32 v : values) {
    ASSERT_EQ(CfgWrite(kCfgFloat, Key("f"), &v), mgNoErr);
    float32 got = 7;
    ASSERT_EQ(CfgGetDefault(kCfgFloat, Key("f"), &got), mgNoErr) << Text();
    // Bytes are compared because == would accept -0.0 in place of 0.0.
    EXPECT_EQ(std::memcmp(&got, &v, 4), 0) << Text();
  }
  const float32 nan = NAN;
  ASSERT_EQ(CfgWrite(kCfgFloat, Key("f"), &nan), mgNoErr);
  float32 got = 7;
  EXPECT_EQ(CfgGetDefault(kCfgFloat, Key("f"), &got), mgNoErr);
  EXPECT_TRUE(std::isnan(got));
  SetText("[Kestrix]\nf=2.5e3\ng=abc\n");
  EXPECT_EQ(CfgGetDefault(kCfgFloat, Key("f"), &got), mgNoErr);
  EXPECT_EQ(got, 2500.0f);
  EXPECT_EQ(CfgGetDefault(kCfgFloat, Key("g"), &got), cfgParseError);
  // The failed reading of "abc" has to leave the earlier 2500 in place.
  EXPECT_EQ(got, 2500.0f);
}

TEST_F(Config, LongValuesAreReadThroughTheGrowingBuffer) {
  // The first value exceeds the 255 characters that a length byte can count. The second has an
  // item of 2500 characters, which makes the buffer grow before the value is refused.
  SetText("[Kestrix]\ns=\"" + std::string(400, 'x') + "\"\nt=" + std::string(2500, 'y') + ";z\n");
  UHandle s = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgString, Key("s"), &s), cfgParseError);  // read whole, too long
  // A null variable stays null after a failure, so the caller has nothing to dispose.
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(kx::CfgLongBufferSize(), 1024);
  CPStrHandle list = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("t"), &list), cfgParseError);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(kx::CfgLongBufferSize(), 1024);  // grown to 3072, cut back after the read
  // The first item is at the limit and the second is over it: one item that is too long refuses
  // the whole list.
  SetText("[Kestrix]\nt=" + std::string(255, 'y') + ";" + std::string(1000, 'w') + "\n");
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("t"), &list), cfgParseError);
  // Two items of 255 characters, 511 with the semicolon, are accepted, so the limit applies to an
  // item and not to the line.
  SetText("[Kestrix]\nt=" + std::string(255, 'y') + ";" + std::string(255, 'w') + "\n");
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("t"), &list), mgNoErr);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ((*list)->cnt, 2);
}

TEST_F(Config, ListsSplitAtSemicolons) {
  // For paths, empty items are skipped and blanks trimmed. The value "big" starts with a good path
  // and then has one of 80000 characters, too deep to become a path.
  SetText("[Kestrix]\np=;  C:\\a ;;C:\\b\\c;  \ns=;a;;b;\ne=\"\"\nn=\"  ;  \"\nbig=\"C:\\x;" +
          [] {
            std::string deep;
            for (int i = 0; i < 40000; ++i) deep += "a\\";
            return deep;
          }() + "\"\n");
  Path old = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\old"), 6, &old), mgNoErr);
  auto list = reinterpret_cast<HObjList>(AZNewHClr(4));
  // The list holds an old path before the first read. A count of 2 afterwards shows that reading
  // replaces the contents and does not add to them.
  ASSERT_EQ(HObjListInsert(list, 0, old), mgNoErr);
  EXPECT_EQ(CfgGetDefault(kCfgPathList, Key("p"), &list), mgNoErr);
  ASSERT_EQ(kx::HObjListCount(list), 2);
  LStrHandle text = nullptr;
  ASSERT_EQ(FPathToAZString(static_cast<Path>((*list)->entries[1]), &text), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((*text)->str), (*text)->cnt), "C:\\b\\c");
  EXPECT_EQ(CfgGetDefault(kCfgPathList, Key("n"), &list), cfgParseError);  // ends up empty
  // The old entries are gone although the read reported an error, so a caller cannot count on
  // keeping its former list.
  EXPECT_EQ(kx::HObjListCount(list), 0);
  // An item that is no path stops the reading; the paths before it stay.
  EXPECT_EQ(CfgGetDefault(kCfgPathList, Key("big"), &list), cfgParseError);
  EXPECT_EQ(kx::HObjListCount(list), 1);

  CPStrHandle strings = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("s"), &strings), mgNoErr);
  // String lists keep their empty items, unlike path lists: four semicolons part five items.
  EXPECT_EQ((*strings)->cnt, 5);  // "", "a", "", "b", ""
  EXPECT_EQ(std::memcmp((*strings)->str, "\x00\x01" "a\x00\x01" "b\x00", 7), 0);
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("e"), &strings), mgNoErr);
  // Two quotes mean a list without items, not a list with one empty string.
  EXPECT_EQ((*strings)->cnt, 0);  // the form of the empty list
}

TEST_F(Config, FontValues) {
  // Text before the first quote is skipped, and both quotes and a size are required. Style letters
  // are taken in either case and unknown ones such as z and q are ignored. The letter b sets the
  // weight to 1000 and leaves the style bits alone.
  struct Case {
    const char *text;
    MgErr err;
    int16 size, style, weight;
  } cases[] = {
      {"\"Arial\" 12 bi", 0, 12, 0x02, 1000},
      {"  x \"Arial\"   9", 0, 9, 0, 0},
      {"\"Arial\" 10 uoszq", 0, 10, 0x0D, 0},
      {"Arial 12", cfgParseError, 0, 0, 0},
      {"\"Arial 12", cfgParseError, 0, 0, 0},
      {"\"Arial\" twelve", cfgParseError, 0, 0, 0},
      {"\"Arial\"", cfgParseError, 0, 0, 0},
  };
  for (const Case &c : cases) {
    SetText(std::string("[Kestrix]\nf=") + c.text + "\n");
    FontID font = -1;
    EXPECT_EQ(CfgGetDefault(kCfgFont, Key("f"), &font), c.err) << c.text;
    if (c.err) {
      // On an error the variable keeps its -1, so no font is handed out for a value that was half
      // read.
      EXPECT_EQ(font, -1);
      continue;
    }
    uInt8 name[256];
    int16 size = 0, style = 0, weight = 0;
    TGetFontInfo(font, name, &size, &style, &weight);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "Arial") << c.text;
    EXPECT_EQ(size, c.size) << c.text;
    EXPECT_EQ(style, c.style) << c.text;
    EXPECT_EQ(weight, c.weight) << c.text;
  }
  // A name of 256 characters is one more than a length byte can count.
  SetText("[Kestrix]\nf=\"" + std::string(256, 'n') + "\" 12\n");
  FontID font = -1;
  EXPECT_EQ(CfgGetDefault(kCfgFont, Key("f"), &font), cfgParseError);
}

TEST_F(Config, ValuesThatWouldComeBackChangedAreRefused) {
  // Packs the items as the engine keeps them: a four-byte count, then a length byte and the text
  // for each. {"a;b", "c"} takes 4 + 4 + 2 = 10 bytes.
  auto strings = [](std::vector<std::string> items) {
    int32 size = 4;
    for (auto &s : items) size += 1 + static_cast<int32>(s.size());
    auto h = reinterpret_cast<CPStrHandle>(AZNewHandle(size));
    (*h)->cnt = static_cast<int32>(items.size());
    uInt8 *p = (*h)->str;
    for (auto &s : items) {
      *p = static_cast<uInt8>(s.size());
      std::memcpy(p + 1, s.data(), s.size());
      p += 1 + s.size();
    }
    return h;
  };
  // Written out, this would read back as three items, since a semicolon parts items and has no
  // escape.
  CPStrHandle semicolon = strings({"a;b", "c"});
  CPStrHandle lineBreak = strings({"a\nb"});
  // A list with one empty string would be written as two quotes, which is the form of the empty
  // list.
  CPStrHandle oneEmpty = strings({""});
  CPStrHandle bracket = strings({"a", "[b]"});
  CPStrHandle innerBracket = strings({"a[", "b]"});
  CPStrHandle empty = strings({});
  UHandle twoLines = AZNewHandle(4);
  std::memcpy(*twoLines, "\x03" "a\rb", 4);
  Path odd = nullptr;
  ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>("C:\\x;y"), 6, &odd), mgNoErr);
  auto list = reinterpret_cast<HObjList>(AZNewHClr(4));
  ASSERT_EQ(HObjListInsert(list, 0, odd), mgNoErr);
  // The quote inside the name would end it early on reading and leave A as the font.
  const FontID quoted = TNewFont(Key("A\"B"), 10, 0, 0);

  SetText("[Kestrix]\nkeep=1\n");
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("s"), &semicolon), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("s"), &lineBreak), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("s"), &oneEmpty), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("s"), &bracket), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgString, Key("s"), &twoLines), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgPathList, Key("s"), &list), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgFont, Key("s"), &quoted), mgArgErr);
  // None of the seven refused writes may touch the file; checking must come before writing.
  EXPECT_EQ(Text(), "[Kestrix]\nkeep=1\n");
  // A single path may hold a ";": it is not split.
  EXPECT_EQ(CfgWrite(kCfgPath, Key("p"), &odd), mgNoErr);
  Path back = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgPath, Key("p"), &back), mgNoErr);
  EXPECT_EQ(FPathCmp(back, odd), 0);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("e"), &empty), mgNoErr);
  EXPECT_NE(Text().find("e=\"\"\n"), std::string::npos);
  EXPECT_EQ(CfgWrite(kCfgStringList, Key("b"), &innerBracket), mgNoErr);
  CPStrHandle bracketBack = nullptr;
  EXPECT_EQ(CfgGetDefault(kCfgStringList, Key("b"), &bracketBack), mgNoErr);
  ASSERT_NE(bracketBack, nullptr);
  // The bytes compared are the count and two items of a length byte and two characters: 4 + 3 + 3.
  EXPECT_EQ(std::memcmp(*bracketBack, *innerBracket, 4 + 3 + 3), 0);
}

TEST_F(Config, ErrorsOfKindsKeysAndWrites) {
  int32 v = 3;
  for (int32 kind : {-1, 10, 0x7FFFFFFF}) {
    EXPECT_EQ(CfgGetDefault(kind, Key("k"), &v), cfgBadType);
    EXPECT_EQ(CfgWrite(kind, Key("k"), &v), cfgBadType);
  }
  EXPECT_EQ(CfgRemove(99, Key("k")), mgNoErr);  // the kind is not used
  // Each of these would not survive as a key on a line: an equals sign ends it, a line feed splits
  // it, a leading bracket or semicolon gives the line another meaning, and a leading blank is
  // trimmed.
  for (const std::string &bad : {std::string(), std::string("a=b"), std::string("a\nb"),
                                std::string("[a"), std::string(";a"), std::string(" a"),
                                std::string("a\0b", 3)}) {
    EXPECT_EQ(CfgGetDefault(kCfgInteger, Key(bad), &v), mgArgErr);
    EXPECT_EQ(CfgWrite(kCfgInteger, Key(bad), &v), mgArgErr);
    EXPECT_EQ(CfgRemove(kCfgInteger, Key(bad)), mgArgErr);
  }
  // Null arguments are answered with an error. The 3 in v must outlast all the failed calls.
  EXPECT_EQ(CfgGetDefault(kCfgInteger, nullptr, &v), mgArgErr);
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("k"), nullptr), mgArgErr);
  EXPECT_EQ(v, 3);

  // A write creates a missing file but not the folders above it, so this fails as an input/output
  // error.
  UseFile((folder_ / "no" / "such" / "kx.ini").string());
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("k"), &v), fIOErr);
  // A read-only file refuses the write as access denied (tried by a user
  // that the permissions bind).
  SetText("[Kestrix]\n");
  // Other users may list and enter the folder but not write in it, which binds the unprivileged
  // user that the child turns into.
  fs::permissions(folder_, fs::perms::owner_all | fs::perms::others_read | fs::perms::others_exec);
  fs::permissions(file_, fs::perms::owner_read | fs::perms::others_read);
  UseFile(file_.string());
  // The death test runs its body in a child process, so giving up root there does not affect the
  // rest of the tests. A user other than root keeps its own id and meets the file's read-only
  // mode.
  EXPECT_EXIT(
      {
        // _Exit: the forked child has none of its parent's threads, so a
        // leak check at exit would report their thread-local blocks.
        if (geteuid() == 0 && setuid(65534) != 0) std::_Exit(2);
        std::_Exit(CfgWrite(kCfgInteger, Key("k"), &v) == fNoPerm ? 0 : 1);
      },
      testing::ExitedWithCode(0), "");
}

// ---- The file is replaced whole ----

// Runs `body` in a child process and gives its exit code (-1 when it did not
// exit normally).
template <class F>
int InChild(F body) {
  // The child leaves through _Exit so that it runs neither the parent's destructors nor the
  // remaining tests. An exit code carries eight bits, so body should return a small number.
  const pid_t child = fork();
  if (child == 0) std::_Exit(body());
  int status = 0;
  if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// A disk that fills up (a file-size limit) in the middle of the write: the
// write fails and the file is as it was, never new lines on top of old ones.
TEST_F(Config, AWriteCutShortLeavesTheOldFileWhole) {
  // The text comes to about 8600 bytes, twice the limit set below, so the write is bound to be cut
  // off partway.
  std::string old = "[Kestrix]\r\n";
  for (int i = 0; i < 300; ++i) old += "key" + std::to_string(i) + "=" + std::string(20, char('a' + i % 26)) + "\r\n";
  SetText(old);
  const int code = InChild([] {
    // Going over the limit normally kills the process by signal. Ignoring the signal lets the
    // write call fail instead, which is the case wanted here.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    // The limit is set in the child alone and so ends with it.
    setrlimit(RLIMIT_FSIZE, &limit);
    // A shorter first line moves every later byte.
    const int32 v = 123456789;
    return CfgWrite(kCfgInteger, Key("key0"), &v) == fIOErr ? 0 : 1;
  });
  EXPECT_EQ(code, 0);
  EXPECT_EQ(Text(), old);
  std::vector<std::string> others;
  // A helper file left in the folder after the failure would be found here.
  for (const auto &e : fs::directory_iterator(folder_))
    if (e.path() != file_) others.push_back(e.path().filename());
  // The message is built on failure only, so front() is not called on an empty list.
  EXPECT_TRUE(others.empty()) << others.front();
}

// Two processes write the same file at once while a third reads it: every
// read sees one writer's whole file, never a mix of the two.
TEST_F(Config, ConcurrentWritersNeverLeaveAMix) {
  // Both handles are made before the forks, so each child works on its own copy of the memory and
  // the parent can dispose its handles at the end.
  UHandle longValue = AZNewHandle(201), shortValue = AZNewHandle(4);
  (*longValue)[0] = 200;
  std::memset(*longValue + 1, 'L', 200);
  std::memcpy(*shortValue, "\x03sss", 4);
  // The two texts differ in length as well as content, so a short write over a long file would
  // leave a tail that matches neither.
  const std::string longText = "[Kestrix]\r\nv=\"" + std::string(200, 'L') + "\"\r\n";
  const std::string shortText = "[Kestrix]\r\nv=\"sss\"\r\n";
  SetText(longText);
  pid_t writers[2];
  for (int w = 0; w < 2; ++w) {
    writers[w] = fork();
    if (writers[w] == 0) {
      UHandle value = w ? shortValue : longValue;
      // Many writes in a row give the two processes and the reader plenty of chances to meet.
      for (int i = 0; i < 400; ++i)
        if (CfgWrite(kCfgString, Key("v"), &value) != mgNoErr) std::_Exit(1);
      std::_Exit(0);
    }
  }
  int mixed = 0, reads = 0;
  for (bool running = true; running;) {
    const std::string now = Text();
    ++reads;
    if (now != longText && now != shortText) ++mixed;
    running = false;
    // waitpid gives 0 while a child is still running. Once it has ended the call collects it, and
    // later calls return -1, so both results count as finished. The loop reads the file at least
    // once even if the writers are already done.
    for (pid_t w : writers) running = running || waitpid(w, nullptr, WNOHANG) == 0;
  }
  EXPECT_EQ(mixed, 0) << "of " << reads << " reads";
  const std::string last = Text();
  EXPECT_TRUE(last == longText || last == shortText) << last;
  AZDisposeHandle(longValue);
  AZDisposeHandle(shortValue);
}

// What an in-place write kept, the replacement keeps too: the file's mode,
// and a link that keeps naming the written file.
TEST_F(Config, TheFileKeepsItsModeAndALinkKeepsNamingIt) {
  SetText("[Kestrix]\r\n");
  // Owner-only access is unlike the mode that new files commonly get, so a replacement that did
  // not copy the mode would be noticed.
  fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
  const int32 v = 5;
  ASSERT_EQ(CfgWrite(kCfgInteger, Key("k"), &v), mgNoErr);
  EXPECT_EQ(fs::status(file_).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  fs::create_directory(folder_ / "real");
  const fs::path target = folder_ / "real" / "kx.ini", link = folder_ / "link.ini";
  WriteFile(target, "[Kestrix]\r\n");
  fs::create_symlink(target, link);
  // The engine is given the link. The replacement must follow it and change the target; replacing
  // the name itself would turn the link into an ordinary file and leave the target old.
  UseFile(link.string());
  ASSERT_EQ(CfgWrite(kCfgInteger, Key("k"), &v), mgNoErr);
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(ReadFile(target), "[Kestrix]\r\nk=5\r\n");
  UseFile(file_.string());
}

// The file's name goes to the host through the host path layer only: a
// drive that no setting maps is no file at all, never a host file named
// after the engine text.
TEST_F(Config, AnUnmappedDriveIsNoFile) {
  const fs::path before = fs::current_path();
  // The test's folder becomes the current one so that a host file wrongly created from the text
  // "Q:\kx.ini" would land there. Backslash and colon are ordinary characters in host file names.
  fs::current_path(folder_);
  std::string arg = "Q:\\kx.ini";
  char pref[] = "-pref";
  char *argv[] = {pref, arg.data()};
  CfgInit(2, argv);
  const int32 v = 1;
  EXPECT_EQ(CfgWrite(kCfgInteger, Key("k"), &v), fIOErr);
  int32 got = 0;
  // Reading treats the unmapped drive like a missing file, while the write above reports an error.
  EXPECT_EQ(CfgGetDefault(kCfgInteger, Key("k"), &got), cfgTokenNotFound);
  // The working folder is put back before TearDown deletes the test's folder, which the process
  // would otherwise still be standing in.
  fs::current_path(before);
  EXPECT_TRUE(fs::is_empty(folder_));
  UseFile(file_.string());
}

}  // namespace
