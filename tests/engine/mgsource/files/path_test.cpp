/*
 * Checks the path functions: parsing text into paths, printing them back, editing and comparing
 * them, and turning them into flattened bytes and back. A path here is a handle holding a kind and
 * a count, followed by length-prefixed components, where a zero-length component means a parent
 * step. The tests build paths through the fixture, which owns them and disposes them after each
 * test, and they compare results mainly as text. Two things outlive a single test: the memory
 * zones, which must be started before any path is made, and the host path mappings, which decide
 * the drive that a leading backslash stands for.
 */
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "failurelog.h"
#include "hostpath.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"

using kx::RaisedFailure;

namespace {

using Bytes = std::vector<uint8>;

// Owns the paths of one test. A path that a test obtains must be registered once through P or
// Keep; a handle that a function under test disposes itself must not be registered, or TearDown
// would dispose it a second time.
class Paths : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    // The static makes the zones start once per process, even if the suite setup runs again; the
    // stored result is then checked each time.
    static bool started = InitMemoryZones() == mgNoErr;
    ASSERT_TRUE(started);
    // Starts from the default mappings, under which "\x" parses to "C:\x"; several expectations
    // below depend on that drive.
    kxplat::ResetHostPathMappings();
  }
  void TearDown() override {
    for (Path p : made_) FDisposePath(p);
  }

  // Parses text into a new path that the fixture disposes.
  Path P(const std::string &text) {
    // A null destination makes the parser allocate a new handle instead of reusing one.
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uint8 *>(text.data()), static_cast<int32>(text.size()), &p),
              mgNoErr)
        << text;
    return Keep(p);
  }
  Path Keep(Path p) {
    // Null results are skipped, so a failed parse can be passed straight through without TearDown
    // disposing a null path.
    if (p) made_.push_back(p);
    return p;
  }
  static std::string Text(Path p, bool slashes = false) {
    LStrHandle h = nullptr;
    MgErr err = slashes ? FPathToSlashAZString(p, &h) : FPathToAZString(p, &h);
    // A failure becomes text such as "error 1", so a comparison with the expected path fails with
    // the code visible, and tests can also expect the error itself.
    if (err) return "error " + std::to_string(err);
    // The string carries its own count and is not read as NUL-terminated, so the length must come
    // from cnt.
    std::string s(reinterpret_cast<const char *>((*h)->str), (*h)->cnt);
    AZDisposeHandle(reinterpret_cast<UHandle>(h));
    return s;
  }
  // The components, joined with '|'; a parent step shows as "..".
  static std::string Comps(Path p) {
    std::string s;
    // One length byte plus at most 255 characters, the longest component a length byte can
    // describe.
    uint8 name[256];
    // For a value that is not a path FDepth gives -1, so the loop does not run and the result is
    // empty.
    for (int32 i = 0; i < FDepth(p); ++i) {
      EXPECT_EQ(FGetComponent(p, i, name), mgNoErr);
      if (i) s += "|";
      s += name[0] ? std::string(reinterpret_cast<char *>(name + 1), name[0]) : "..";
    }
    return s;
  }
  static Bytes Flat(Path p) {
    // Flattening with a null buffer only returns the size; the second call writes the bytes and
    // must report that same size.
    Bytes b(FFlattenPath(p, nullptr));
    EXPECT_EQ(FFlattenPath(p, b.data()), static_cast<int32>(b.size()));
    return b;
  }

  std::vector<Path> made_;
};

// Lets literals serve as length-prefixed names: "\003b.c" is the length 3 followed by three
// characters.
const uint8 *U(const char *s) { return reinterpret_cast<const uint8 *>(s); }

TEST_F(Paths, TextFormsToPathsAndBack) {
  // Both names exceed the 255-character limit of a component. A network volume is one component
  // holding both slashes, server and share, so 2 + 251 + 1 + 1 = 255: the server is cut to 251
  // characters to leave room for a separator and one character of the share.
  std::string longName(300, 'n');
  std::string server(300, 's');
  struct Case {
    std::string text;
    int32 type;
    // comps is the stored structure as Comps shows it, back is the printed text. They differ in
    // more than separators: "C:" stores only "C" but prints with a colon and a trailing backslash.
    std::string comps, back;
  } cases[] = {
      {"C:\\a\\b", kAbsPath, "C|a|b", "C:\\a\\b"},
      {"C:", kAbsPath, "C", "C:\\"},
      {"C:\\", kAbsPath, "C", "C:\\"},
      {"c:\\A", kAbsPath, "c|A", "c:\\A"},
      {"C::x\\\\y\\\\", kAbsPath, "C|x|y", "C:\\x\\y"},  // colons after the volume, repeated separators
      {"C:\\a:b", kAbsPath, "C|a:b", "C:\\a:b"},         // a later colon is an ordinary character
      {"a\\b", kRelPath, "a|b", "a\\b"},
      {"a", kRelPath, "a", "a"},
      {"", kAbsPath, "", ""},
      {".", kRelPath, "", "."},
      {".\\a\\.", kRelPath, "a", "a"},
      {"..", kRelPath, "..", ".."},
      {"..\\..\\x", kRelPath, "..|..|x", "..\\..\\x"},
      {"a\\b\\..\\c", kRelPath, "a|c", "a\\c"},
      {"a\\..\\..", kRelPath, "..", ".."},
      {"\\\\srv\\share\\d", kNetPath, "\\\\srv\\share|d", "\\\\srv\\share\\d"},
      {"\\\\\\srv\\\\share\\", kNetPath, "\\\\srv\\share", "\\\\srv\\share"},
      {"\\x", kAbsPath, "C|x", "C:\\x"},  // the drive of the current folder
      {"\\", kAbsPath, "C", "C:\\"},
      {"C:\\a\\.\\b\\..\\c", kAbsPath, "C|a|c", "C:\\a\\c"},
      // A parent step at the root stays at the root: it never changes the
      // drive, the share or the current folder's drive.
      {"C:\\..\\x", kAbsPath, "C|x", "C:\\x"},
      {"C:\\a\\..\\..\\..\\x", kAbsPath, "C|x", "C:\\x"},
      {"\\\\srv\\share\\..\\x", kNetPath, "\\\\srv\\share|x", "\\\\srv\\share\\x"},
      {"\\..\\..\\x", kAbsPath, "C|x", "C:\\x"},
      // A volume of ".." is a parent step and leaves no volume; "." stays.
      {"..:\\x", kRelPath, "..|x", "..\\x"},
      {".:\\x", kAbsPath, ".|x", ".:\\x"},
      {":a\\b", kAbsPath, "C|:a|b", "C:\\:a\\b"},  // a leading colon names the current drive
      {"C:\\" + longName, kAbsPath, "C|" + longName.substr(0, 255), "C:\\" + longName.substr(0, 255)},
      {"\\\\" + server + "\\share", kNetPath, "\\\\" + server.substr(0, 251) + "\\s",
       "\\\\" + server.substr(0, 251) + "\\s"},
  };
  for (const Case &c : cases) {
    Path p = P(c.text);
    // A value that is no kind, so a call that succeeds without storing the type is noticed.
    int32 type = -1;
    EXPECT_EQ(FGetPathType(p, &type), mgNoErr);
    EXPECT_EQ(type, c.type) << c.text;
    EXPECT_EQ(Comps(p), c.comps) << c.text;
    EXPECT_EQ(Text(p), c.back) << c.text;
    // The printed text parses back to the same path.
    EXPECT_EQ(FPathCmp(P(c.back), p), 0) << c.text;
  }
}

// Parsing "\x" takes its volume from wherever the current folder is mapped, so the test moves the
// mapping of the working directory between a drive and a share.
TEST_F(Paths, ALeadingBackslashNamesTheRootOfTheCurrentFolder) {
  std::string cwd = std::filesystem::current_path().string();
  ASSERT_TRUE(kxplat::SetDriveFolder('D', cwd));
  EXPECT_EQ(Text(P("\\x")), "D:\\x");
  EXPECT_EQ(Text(P("\\..\\x")), "D:\\x");
  ASSERT_TRUE(kxplat::SetDriveFolder('D', ""));
  ASSERT_TRUE(kxplat::SetShareFolder("srv", "share", cwd));
  EXPECT_EQ(Text(P("\\x")), "\\\\srv\\share\\x");
  // Mappings are shared by the whole process; without this reset later tests would see the share
  // instead of drive C.
  kxplat::ResetHostPathMappings();
  EXPECT_EQ(Text(P("\\x")), "C:\\x");
}

TEST_F(Paths, TextOutputForms) {
  Path notAPath = Keep(FNotAPath(nullptr));
  // The slash form writes the drive as an ordinary first component without a colon, so "C:\a\b"
  // becomes "/C/a/b", and the empty absolute path becomes "/". Relative paths only change their
  // separators.
  struct Case {
    Path p;
    const char *backslash, *slash;
  } cases[] = {
      {P("C:\\a\\b"), "C:\\a\\b", "/C/a/b"},
      {P("C:"), "C:\\", "/C"},
      {P(""), "", "/"},
      {P("."), ".", "."},
      {P("..\\a"), "..\\a", "../a"},
      {P("a\\b"), "a\\b", "a/b"},
      {notAPath, "<Not A Path>", "<Not A Path>"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Text(c.p), c.backslash);
    EXPECT_EQ(Text(c.p, true), c.slash);
  }

  // Measuring: a negative count on entry only stores the needed count.
  Path p = P("C:\\abc");
  // The characters of "C:\abc" number 6, and that count replaces the -1 without any text being
  // written, since this struct has no room for it.
  LStr measure{-1, {0}};
  EXPECT_EQ(FPathToText(p, &measure), mgNoErr);
  EXPECT_EQ(measure.cnt, 6);
  // Four bytes for the count and six for the characters. The buffer is zeroed, so the count on
  // entry is 0: not negative, which selects writing, and evidently not a capacity, since six
  // characters are still stored. The caller must size the buffer by measuring first.
  std::vector<uint8> buf(4 + 6);
  LStrPtr l = reinterpret_cast<LStrPtr>(buf.data());
  EXPECT_EQ(FPathToText(p, l), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(l->str), l->cnt), "C:\\abc");
  EXPECT_EQ(FPathToText(nullptr, l), mgArgErr);
  EXPECT_EQ(FPathToText(p, nullptr), mgArgErr);

  LStrHandle ds = nullptr;
  ASSERT_EQ(FPathToDSString(p, &ds), mgNoErr);
  // A 4-byte count plus 6 characters; "D:\x" below needs 4 + 4 = 8. This string lives in the DS
  // zone, so it is sized and released with the DS calls, unlike the AZ strings elsewhere.
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(ds)), 10);
  EXPECT_EQ(FPathToDSString(P("D:\\x"), &ds), mgNoErr);  // an existing handle is resized
  EXPECT_EQ(DSGetHandleSize(reinterpret_cast<UHandle>(ds)), 8);
  DSDisposeHandle(reinterpret_cast<UHandle>(ds));

  UHandle c = FPathToCStrHandle(p);
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(reinterpret_cast<char *>(*c), "C:\\abc");
  // Six characters and the terminating NUL.
  EXPECT_EQ(AZGetHandleSize(c), 7);
  AZDisposeHandle(c);
  EXPECT_EQ(FPathToCStrHandle(nullptr), nullptr);

  CStr s = nullptr;
  ASSERT_EQ(FPathToCStrPtr(p, &s), mgNoErr);
  EXPECT_STREQ(s, "C:\\abc");
  AZDisposePtr(reinterpret_cast<UPtr>(s));
  // 260 characters need 261 bytes: refused; 259 fit.
  s = nullptr;
  EXPECT_EQ(FPathToCStrPtr(P("C:\\" + std::string(255, 'x') + "\\a"), &s), mFullErr);
  EXPECT_EQ(s, nullptr);
  ASSERT_EQ(FPathToCStrPtr(P("C:\\" + std::string(254, 'x') + "\\a"), &s), mgNoErr);
  EXPECT_EQ(std::strlen(s), 259u);
  AZDisposePtr(reinterpret_cast<UPtr>(s));
}

TEST_F(Paths, MakingCopyingAndQueries) {
  // Length-prefixed names for FMakePath, whose list ends at a null pointer. Octal escapes take at
  // most three digits, so in "\001a" the letter stays a separate character; a hex escape would
  // swallow it. kEmpty has length 0 and so is a parent step.
  static const uint8 kC[] = "\001C", kA[] = "\001a", kEmpty[] = "\000";
  Path p = Keep(FMakePath(nullptr, kAbsPath, kC, kA, nullptr));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(Text(p), "C:\\a");
  // The 4-byte header plus two bytes each for "C" and "a".
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(p)), 8);
  EXPECT_EQ(FPathSize(p), 8);
  // Kinds outside the known range are refused before any path is returned.
  EXPECT_EQ(FMakePath(nullptr, 4, kC, nullptr), nullptr);
  EXPECT_EQ(FMakePath(nullptr, -1, nullptr), nullptr);
  // An absolute path may not start with a parent step: even a given handle goes.
  Path given = FEmptyPath(nullptr);
  EXPECT_EQ(FMakePath(given, kAbsPath, kEmpty, kA, nullptr), nullptr);
  EXPECT_FALSE(AZIsValidHandle(reinterpret_cast<UHandle>(given)));
  // The "not a path" handle is passed in for reuse, so only the returned handle is registered.
  Path rel = Keep(FMakePath(FNotAPath(nullptr), kRelPath, kEmpty, kA, nullptr));
  EXPECT_EQ(Text(rel), "..\\a");

  EXPECT_TRUE(FIsAPath(p));
  EXPECT_TRUE(FIsAbsPath(p));
  EXPECT_FALSE(FIsAbsPath(rel));
  EXPECT_TRUE(FIsAPathOfType(rel, kRelPath));
  Path none = Keep(FNotAPath(nullptr));
  EXPECT_FALSE(FIsAPath(none));
  EXPECT_TRUE(FIsAPathOrNotAPath(none));
  EXPECT_FALSE(FIsAPathOrNotAPath(nullptr));
  EXPECT_EQ(FDepth(none), -1);
  EXPECT_EQ(FDepth(p), 2);
  EXPECT_TRUE(FIsEmptyPath(P("")));
  EXPECT_TRUE(FIsEmptyPath(P(".")));
  EXPECT_FALSE(FIsEmptyPath(none));
  int32 type = -1;
  EXPECT_EQ(FGetPathType(none, &type), mgNoErr);
  EXPECT_EQ(type, kNotAPath);
  // Reset so the next check proves that the type is stored even though the call reports an error.
  type = -1;
  EXPECT_EQ(FGetPathType(nullptr, &type), mgArgErr);
  EXPECT_EQ(type, kNotAPath);
  // Only the kind changes: rel still begins with a parent step, a combination that FMakePath
  // refuses to build.
  EXPECT_EQ(FSetPathType(rel, kAbsPath), mgNoErr);
  EXPECT_EQ(FSetPathType(rel, kNetPath), mgArgErr);
  EXPECT_EQ(FSetPathType(none, kAbsPath), mgArgErr);

  // Reuse: the handle keeps its identity and gets the exact size.
  Path q = P("C:\\a\\b\\c");
  EXPECT_EQ(FEmptyPath(q), q);
  // Shrunk to the bare header: an empty path has no components.
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(q)), 4);
  EXPECT_EQ(FPathCpy(q, p), mgNoErr);
  EXPECT_EQ(FPathCmp(q, p), 0);
  EXPECT_EQ(FPathCpy(q, nullptr), mgArgErr);
  // FPathToPath replaces the pointer with a new handle holding the same path. The original stays
  // with the fixture, and the duplicate needs registering of its own.
  Path copy = p;
  EXPECT_EQ(FPathToPath(&copy), mgNoErr);
  Keep(copy);
  EXPECT_NE(copy, p);
  EXPECT_EQ(FPathCmp(copy, p), 0);

  uint8 name[256];
  EXPECT_EQ(FNamePtr(p, name), mgNoErr);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "a");
  EXPECT_EQ(FNamePtr(P(""), name), mgArgErr);
  // Components are counted from 0, so with a depth of 2 the valid indexes are 0 and 1.
  EXPECT_EQ(FGetComponent(p, 2, name), mgArgErr);
  EXPECT_EQ(FGetComponent(p, -1, name), mgArgErr);
  UHandle h = AZNewHandle(0);
  EXPECT_EQ(FName(P("C:\\dir\\file.vi"), h), mgNoErr);
  // FName sizes the caller's handle to fit: one length byte plus the 7 characters of "file.vi".
  EXPECT_EQ(AZGetHandleSize(h), 8);
  EXPECT_EQ(std::memcmp(*h, "\007file.vi", 8), 0);
  AZDisposeHandle(h);
}

TEST_F(Paths, VolumeAndFolderOfAPath) {
  Path out = P("");
  EXPECT_EQ(FVolName(P("C:\\a\\b"), out), mgNoErr);
  EXPECT_EQ(Text(out), "C:\\");
  EXPECT_EQ(FVolName(P("\\\\srv\\share\\a"), out), mgNoErr);
  EXPECT_EQ(Text(out), "\\\\srv\\share");
  EXPECT_EQ(FVolName(P("a\\b"), out), mgArgErr);
  EXPECT_EQ(FVolName(P(""), out), mgArgErr);

  Path p = P("C:\\a\\b");
  // Source and destination are the same handle, so the result must not depend on the source
  // surviving the write.
  EXPECT_EQ(FDirName(p, p), mgNoErr);  // in place
  EXPECT_EQ(Text(p), "C:\\a");
  // The parent of a drive is the empty path, the root above all volumes. A network share has no
  // such parent and gives an error below, as does the empty path itself.
  EXPECT_EQ(FDirName(P("C:"), out), mgNoErr);
  EXPECT_TRUE(FIsEmptyPath(out));
  EXPECT_EQ(FDirName(P("\\\\srv\\share\\d"), out), mgNoErr);
  EXPECT_EQ(Text(out), "\\\\srv\\share");
  EXPECT_EQ(FDirName(P("\\\\srv\\share"), out), mgArgErr);
  EXPECT_EQ(FDirName(P(""), out), mgArgErr);
  EXPECT_EQ(FDirName(Keep(FNotAPath(nullptr)), out), mgArgErr);
}

TEST_F(Paths, AppendingNames) {
  Path rel = P("a");
  // The parent step is stored as a component of its own, so the path reads "a|.." until FAddPath
  // folds it.
  EXPECT_EQ(FAppendName(rel, U("\000")), mgNoErr);  // a parent step, not folded
  EXPECT_EQ(Comps(rel), "a|..");
  Path abs = P("C:\\a");
  // Absolute paths refuse a parent step here, while relative ones accept it.
  EXPECT_EQ(FAppendName(abs, U("\000")), mgArgErr);
  EXPECT_EQ(FAppendName(abs, nullptr), mgArgErr);
  EXPECT_EQ(FAppendName(Keep(FNotAPath(nullptr)), U("\001x")), mgArgErr);
  EXPECT_EQ(FAppendName(abs, U("\003b.c")), mgNoErr);
  EXPECT_EQ(Text(abs), "C:\\a\\b.c");
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(abs)), FPathSize(abs));
  // The path's own last component as the name.
  uint8 *last = reinterpret_cast<uint8 *>(*abs) + 4 + 2 + 2;
  EXPECT_EQ(FAppendName(abs, last), mgNoErr);
  EXPECT_EQ(Text(abs), "C:\\a\\b.c\\b.c");
}

// FRelPath drops the leading components both paths share, adds a parent step for each one left in
// the source, then appends the rest of the target. From "C:\a\b" to "C:\a\c\d" the shared part is
// "C", "a", which leaves one step up and "c\d". Adding the result to the source must give the
// target again.
TEST_F(Paths, RelativePathsAndTheirRoundTrips) {
  struct Case {
    const char *from, *to, *rel;
  } cases[] = {
      {"C:\\a\\b", "C:\\a\\c\\d", "..\\c\\d"},
      {"C:\\a\\b", "C:\\a", ".."},
      {"C:\\a", "C:\\a\\b", "b"},
      {"C:\\a\\b", "c:\\A\\B", "."},
      {"C:\\a\\b", "C:\\", "..\\.."},
      {"\\\\srv\\share\\a", "\\\\SRV\\Share\\b\\c", "..\\b\\c"},
      {"", "C:\\x", "C\\x"},  // from the root above all volumes
  };
  for (const Case &c : cases) {
    Path from = P(c.from), to = P(c.to), rel = P("");
    ASSERT_EQ(FRelPath(from, to, rel), mgNoErr) << c.from << " -> " << c.to;
    EXPECT_EQ(Text(rel), c.rel) << c.from << " -> " << c.to;
    Path back = P("");
    ASSERT_EQ(FAddPath(from, rel, back), mgNoErr);
    // Compared as paths, not as text, because matching ignores case: from "C:\a\b" to "c:\A\B" the
    // result is "." and adding it back keeps the source's spelling.
    EXPECT_EQ(FPathCmp(back, to), 0) << c.from << " + " << c.rel << " = " << Text(back);
  }
  // No relative path leaves a volume or share: parent steps stop at its root.
  Path out = P("x");
  EXPECT_EQ(FRelPath(P("C:\\a"), P("D:\\b"), out), mgArgErr);
  EXPECT_EQ(FRelPath(P("C:\\a"), P("\\\\srv\\share"), out), mgArgErr);
  EXPECT_EQ(FRelPath(P("C:\\a"), P(""), out), mgArgErr);
  EXPECT_EQ(FRelPath(P(""), P("\\\\srv\\share\\x"), out), mgArgErr);
  // The failed calls above must leave the destination as it was.
  EXPECT_EQ(Text(out), "x");
  EXPECT_EQ(FRelPath(P("a"), P("C:\\a"), out), mgArgErr);
  EXPECT_EQ(FRelPath(P("C:\\a"), P("C:\\a"), nullptr), mgArgErr);
}

TEST_F(Paths, AddingRelativePaths) {
  struct Case {
    const char *base, *rel, *result;
  } cases[] = {
      {"C:\\a\\b", "..\\c", "C:\\a\\c"},
      {"C:\\a", "..\\..\\..\\x", "C:\\x"},  // stays at the drive's root
      {"C:\\a", "..\\..\\D\\b", "C:\\D\\b"},  // never changes the drive
      {"\\\\srv\\share\\a", "..\\..\\x", "\\\\srv\\share\\x"},
      {"", "..\\C\\a", "C:\\a"},  // the empty path is the root above all volumes
      {"a", "..\\..\\x", "..\\x"},  // a relative base keeps leading parent steps
      {"C:\\a", ".", "C:\\a"},
  };
  // Parent steps remove components one by one. "a" plus "..\..\x" uses the first step to remove
  // "a" and keeps the second, giving "..\x", while an absolute base drops the steps it cannot use.
  for (const Case &c : cases) {
    Path out = P("");
    ASSERT_EQ(FAddPath(P(c.base), P(c.rel), out), mgNoErr) << c.base << " + " << c.rel;
    EXPECT_EQ(Text(out), c.result) << c.base << " + " << c.rel;
    EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(out)), FPathSize(out));
  }
  // The result may replace the base; an appended parent step is folded then.
  Path base = P("a\\b");
  ASSERT_EQ(FAppendName(base, U("\000")), mgNoErr);
  ASSERT_EQ(FAddPath(base, P("c"), base), mgNoErr);
  EXPECT_EQ(Text(base), "a\\c");
  // An absolute base whose first component is a parent step is relative.
  Path odd = P("..\\x");
  ASSERT_EQ(FSetPathType(odd, kAbsPath), mgNoErr);
  Path out = P("");
  ASSERT_EQ(FAddPath(odd, P("y"), out), mgNoErr);
  EXPECT_TRUE(FIsAPathOfType(out, kRelPath));
  EXPECT_EQ(Text(out), "..\\x\\y");

  EXPECT_EQ(FAddPath(P("C:\\a"), P("D:\\b"), out), mgArgErr);
  EXPECT_EQ(FAddPath(Keep(FNotAPath(nullptr)), P("b"), out), mgArgErr);
  EXPECT_EQ(FAddPath(P("C:\\a"), P("b"), nullptr), mgArgErr);
}

// FPathCmp gives 0 for equal paths, otherwise the 1-based position of the first differing
// component: "C:\a" and "C:\a\b" agree on two, so the result is 3. It gives -1 when the kinds
// differ or a path is null or damaged.
TEST_F(Paths, Comparing) {
  EXPECT_EQ(FPathCmp(P("C:\\A"), P("c:\\a")), 0);
  EXPECT_EQ(FPathCmp(P("C:\\a"), P("C:\\a\\b")), 3);
  EXPECT_EQ(FPathCmp(P("C:\\a\\b"), P("C:\\a")), 3);
  EXPECT_EQ(FPathCmp(P("C:\\a\\b"), P("C:\\x\\b")), 2);
  EXPECT_EQ(FPathCmp(P("C:\\a"), P("a")), -1);
  EXPECT_EQ(FPathCmp(P("C:\\a"), nullptr), -1);
  EXPECT_EQ(FPathCmp(Keep(FNotAPath(nullptr)), Keep(FNotAPath(nullptr))), 0);

  // Only the sign of the lexical result is checked, not its size.
  auto sign = [](int32 v) { return (v > 0) - (v < 0); };
  Path a = P("C:\\a");
  // The expected order is null, then drive and network paths together, then relative paths, then
  // "not a path"; a path sorts before its own extensions. The network case agrees with folding to
  // lower case: a backslash is 92 and "c" is 99, whereas "C" would be 67.
  struct Case {
    Path x, y;
    int expected;
  } cases[] = {
      {a, a, 0},
      {nullptr, a, -1},
      {a, nullptr, 1},
      {P("C:\\a"), P("c:\\A"), 0},
      {P("C:\\a"), P("C:\\b"), -1},
      {P("\\\\s\\t"), P("C:\\a"), -1},  // network and drive paths are one kind: "\" sorts before "C"
      {P("z"), P("C:\\a"), 1},           // relative after absolute
      {Keep(FNotAPath(nullptr)), P("z"), 1},
      {Keep(FNotAPath(nullptr)), Keep(FNotAPath(nullptr)), 0},
      {P("C:\\a"), P("C:\\a\\b"), -1},
  };
  for (const Case &c : cases) EXPECT_EQ(sign(FPathCmpLexical(c.x, c.y)), c.expected) << Text(c.x) << " " << Text(c.y);
}

TEST_F(Paths, FlattenedBytesAreExactlyTheTaggedForm) {
  // The form is the tag, a 4-byte length, then a body of 2-byte kind, 2-byte count and the
  // components, with numbers high byte first. For "C:\ab" the body is 2 + 2 + 2 + 3 = 9 bytes, 17
  // in all. The kinds are 0 absolute, 1 relative, 2 not a path and 3 network. A null path has
  // length 0 followed by four zero bytes.
  struct Case {
    Path p;
    Bytes bytes;
  } cases[] = {
      {nullptr, {'P', 'T', 'H', '0', 0, 0, 0, 0, 0, 0, 0, 0}},
      {Keep(FNotAPath(nullptr)), {'P', 'T', 'H', '0', 0, 0, 0, 4, 0, 2, 0, 0}},
      {P(""), {'P', 'T', 'H', '0', 0, 0, 0, 4, 0, 0, 0, 0}},
      {P("C:\\ab"), {'P', 'T', 'H', '0', 0, 0, 0, 9, 0, 0, 0, 2, 1, 'C', 2, 'a', 'b'}},
      {P("..\\x"), {'P', 'T', 'H', '0', 0, 0, 0, 7, 0, 1, 0, 2, 0, 1, 'x'}},
      {P("\\\\s\\t\\u"), {'P', 'T', 'H', '0', 0, 0, 0, 12, 0, 3, 0, 2, 5, '\\', '\\', 's', '\\', 't', 1, 'u'}},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(Flat(c.p), c.bytes) << Text(c.p);
    Path back = nullptr;
    // Five more bytes are declared available than the form uses; the result must be the bytes
    // consumed, not the limit.
    EXPECT_EQ(FUnFlattenPathMax(c.bytes.data(), &back, static_cast<int32>(c.bytes.size()) + 5),
              static_cast<int32>(c.bytes.size()));
    Keep(back);
    if (c.p)
      EXPECT_EQ(FPathCmp(back, c.p), 0);
    else
      EXPECT_EQ(back, nullptr);
  }
  // A null path reads back only into a null destination.
  Path dest = P("C:\\keep");
  Bytes null = Flat(nullptr);
  // Refusal is reported as one more than the available bytes: 12 + 1.
  EXPECT_EQ(FUnFlattenPathMax(null.data(), &dest, 12), 13);
  EXPECT_EQ(Text(dest), "C:\\keep");
  // Reading into an existing handle reuses it.
  Bytes flat = Flat(P("C:\\a\\b"));
  Path reused = dest;
  EXPECT_EQ(FUnFlattenPath(flat.data(), &reused), static_cast<int32>(flat.size()));
  EXPECT_EQ(reused, dest);
  EXPECT_EQ(Text(dest), "C:\\a\\b");
  // Four header bytes and three two-byte components.
  EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(dest)), 10);
}

TEST_F(Paths, CorruptTaggedDataFailsAndLeavesThePath) {
  Bytes good = Flat(P("C:\\ab"));  // body: 00 00 00 02 01 'C' 02 'a' 'b'
  // Copies the valid bytes and patches single offsets: 4 to 7 hold the length, 8 and 9 the kind,
  // 10 and 11 the count, 12 and 13 the component "C", and 14 the length byte of "ab".
  auto with = [&](std::initializer_list<std::pair<int, uint8>> edits) {
    Bytes b = good;
    for (auto [at, v] : edits) b[at] = v;
    return b;
  };
  Bytes grown = good;
  grown.push_back(0);
  grown[7] = 10;  // a length one more than the components fill
  struct Case {
    const char *what;
    Bytes bytes;
    // The limit passed to the reader, which can be smaller than the vector: the first three cases
    // hold intact data that is merely cut short.
    int32 available;
  } cases[] = {
      {"fewer than 4 bytes", good, 3},
      {"no room for the length", good, 7},
      {"body longer than the bytes", good, 16},
      {"kind 4", with({{9, 4}}), 17},
      {"kind -1", with({{8, 0xFF}, {9, 0xFF}}), 17},
      {"negative count", with({{10, 0xFF}, {11, 0xFF}}), 17},
      {"a component past the body", with({{14, 3}}), 17},
      {"more components than the body holds", with({{11, 3}}), 17},
      {"components that do not fill the body", grown, 18},
      {"negative length", with({{4, 0xFF}, {5, 0xFF}, {6, 0xFF}, {7, 0xF8}}), 17},
      {"a null path without its four bytes", Bytes{'P', 'T', 'H', '0', 0, 0, 0, 0}, 8},
  };
  for (const Case &c : cases) {
    Path p = P("C:\\keep");
    // Every failure returns available + 1, a value no successful read can give, so a caller
    // detects it by comparing with its limit.
    EXPECT_EQ(FUnFlattenPathMax(c.bytes.data(), &p, c.available), c.available + 1) << c.what;
    EXPECT_EQ(Text(p), "C:\\keep") << c.what;
    // Repeated with a null destination, since a failed read must not leave a new handle behind
    // either.
    Path fresh = nullptr;
    EXPECT_EQ(FUnFlattenPathMax(c.bytes.data(), &fresh, c.available), c.available + 1) << c.what;
    EXPECT_EQ(fresh, nullptr) << c.what;
  }
  Path p = nullptr;
  EXPECT_EQ(FUnFlattenPathMax(nullptr, &p, 20), 21);
  EXPECT_EQ(FUnFlattenPathMax(good.data(), nullptr, 20), 21);
}

TEST_F(Paths, TheOlderFlattenedFormIsRead) {
  // Switched on because the test expects reading this form to raise a debug line, which is counted
  // below.
  kx::SetDebugging(true);
  // This form has no tag: a 4-byte length, a 4-byte count, then components padded to an even size.
  // The length covers the count and the components, so 10 means 4 + 2 + 4, and the whole takes 14
  // bytes.
  struct Case {
    Bytes bytes;
    const char *text;
  } cases[] = {
      // length 10: count 2, "C" padded to 2, "ab" padded to 4
      {{0, 0, 0, 10, 0, 0, 0, 2, 1, 'C', 2, 'a', 'b', 0}, "C:\\ab"},
      // a leading parent step marks a relative path and is not kept
      {{0, 0, 0, 8, 0, 0, 0, 2, 0, 0, 1, 'x'}, "x"},
      {{0, 0, 0, 4, 0, 0, 0, 0}, ""},
  };
  for (const Case &c : cases) {
    Path p = P("C:\\old\\contents");
    // The limit is only an upper bound; the reader must stop where the stored length ends.
    EXPECT_EQ(FUnFlattenPathMax(c.bytes.data(), &p, 100), static_cast<int32>(c.bytes.size()));
    EXPECT_EQ(Text(p), c.text);
    EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(p)), FPathSize(p));
  }
  Path rel = P("");
  ASSERT_EQ(FUnFlattenPathMax(cases[1].bytes.data(), &rel, 12), 12);
  EXPECT_TRUE(FIsAPathOfType(rel, kRelPath));
  EXPECT_GE(kx::CountRaised(RaisedFailure::DebugLine), 1);
  kx::SetDebugging(false);

  // A length below 4 is a null path: only into a null destination.
  Bytes tiny{0, 0, 0, 0, 0, 0, 0, 0};
  Path none = nullptr;
  EXPECT_EQ(FUnFlattenPathMax(tiny.data(), &none, 8), 8);
  EXPECT_EQ(none, nullptr);
  Path dest = P("C:\\keep");
  EXPECT_EQ(FUnFlattenPathMax(tiny.data(), &dest, 8), 9);

  // Lengths and counts must agree exactly. Length 6 leaves only 2 bytes after the count, enough
  // for "C" but not "ab"; length 12 leaves 8 where the components fill 6. The last case declares
  // 65536 components, beyond the 32767 a path can hold.
  struct Bad {
    const char *what;
    Bytes bytes;
    int32 available;
  } bad[] = {
      {"negative length", {0xFF, 0xFF, 0xFF, 0xF0, 0, 0, 0, 0}, 8},
      {"negative count", {0, 0, 0, 4, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
      {"no room for the count", {0, 0, 0, 10, 0, 0}, 6},
      {"a component past the data", {0, 0, 0, 10, 0, 0, 0, 2, 1, 'C', 2, 'a', 'b', 0}, 13},
      {"components past the length", {0, 0, 0, 6, 0, 0, 0, 2, 1, 'C', 2, 'a', 'b', 0}, 14},
      {"components short of the length", {0, 0, 0, 12, 0, 0, 0, 2, 1, 'C', 2, 'a', 'b', 0, 0, 0}, 16},
      {"a count beyond any path", {0, 0, 0, 4, 0x00, 0x01, 0x00, 0x00}, 8},
  };
  for (const Bad &b : bad) {
    Path p = P("C:\\keep");
    EXPECT_EQ(FUnFlattenPathMax(b.bytes.data(), &p, b.available), b.available + 1) << b.what;
    EXPECT_EQ(Text(p), "C:\\keep") << b.what;
  }
}

TEST_F(Paths, BadArgumentsAndDamagedPaths) {
  Path p = nullptr;
  EXPECT_EQ(FTextToPath(nullptr, 3, &p), mgArgErr);
  EXPECT_EQ(FTextToPath(U("a"), -1, &p), mgArgErr);
  EXPECT_EQ(FTextToPath(U("a"), 1, nullptr), mgArgErr);
  EXPECT_EQ(FStringToPath(nullptr, &p), mgArgErr);
  EXPECT_EQ(p, nullptr);
  // More than 32767 nested components do not fit a path.
  std::string deep;
  // One component more than the limit of 32767, the largest signed 16-bit count.
  for (int i = 0; i < 32768; ++i) deep += "a\\";
  EXPECT_EQ(FTextToPath(U(deep.c_str()), static_cast<int32>(deep.size()), &p), mgArgErr);
  EXPECT_EQ(p, nullptr);

  // A handle whose count promises more components than it holds.
  Path damaged = P("C:\\a");
  (*damaged)->count = 5;
  // Walking five components would run past the 8-byte handle. The functions must check the count
  // against the handle's size and report an error, here raised as an assertion too.
  EXPECT_EQ(Text(damaged), "error 1");
  EXPECT_EQ(FPathCmp(damaged, damaged), -1);
  EXPECT_GE(kx::CountRaised(RaisedFailure::Assertion), 1);
  // Twelve bytes is the size of a flattened null path, so a damaged path is written as null.
  EXPECT_EQ(FFlattenPath(damaged, nullptr), 12);
  (*damaged)->count = 2;

  // A handle that is not an AZ handle is not a path.
  uint8 fake[8] = {};
  // Gives the bytes the shape of a handle, a pointer to a pointer. Zeroed contents could pass for
  // an empty path, so the refusal has to come from checking the handle itself.
  UPtr master = fake;
  EXPECT_FALSE(FIsAPathOrNotAPath(reinterpret_cast<Path>(&master)));
}

}  // namespace
