/*
 * Checks the INI store by putting text through a whole cycle: a file is parsed into a handle,
 * items are read, changed or removed there, and the result is written out and compared byte for
 * byte or parsed again by a second handle. The later tests turn to the file itself: links,
 * permissions, long names and a write that fails partway must not damage what was on disk. Status
 * values differ by call: reading a file and getting or putting an item give 1 on success, while
 * writing a file gives 0.
 */
#include "ini.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <clocale>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "testenv.h"

namespace {

// Each test gets its own empty folder and its own empty handle, so files and items never carry
// over from one test to the next.
class IniTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "ini-XXXXXX").string();
    // mkdtemp replaces the X characters in place, which is why the pattern is a mutable string and
    // not a literal.
    folder_ = mkdtemp(pattern.data());
    ini_ = IniNew(0);
    ASSERT_NE(ini_, nullptr);
  }
  void TearDown() override {
    IniDispose(ini_);
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  std::string Write(const std::string &name, const std::string &text) {
    // Binary mode keeps the line ends exactly as the test spells them; the comparisons depend on
    // that.
    std::ofstream(folder_ + "/" + name, std::ios::binary) << text;
    return folder_ + "/" + name;
  }
  std::string Read(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }
  std::string folder_;
  IniHandle ini_ = nullptr;
};

// The sample mixes both line ends, spaces around names and values, a padded section header and
// repeated keys. Lookups ignore case in section and key alike, so "dup" repeats "Dup".
TEST_F(IniTest, ReadsTypedValues) {
  const std::string path = Write("a.ini",
                                 "; leading comment\r\n"
                                 "[QVVYRA_HEADER]\r\n"
                                 "Type = 1\r\n"
                                 "Version=4\n"
                                 "[ Data ]\n"
                                 "Neg=-5\n"
                                 "Big=4294967295\n"
                                 "Hex=0x1F\n"
                                 "Real= 0.79 \n"
                                 "Name=\"  padded  \"\n"
                                 "Text=plain words\n"
                                 "Junk=12abc\n"
                                 "TooBig=4294967296\n"
                                 "Dup=1\n"
                                 "dup=2\n");
  ASSERT_EQ(IniReadFromFile(ini_, path.c_str()), 1);
  std::int32_t i = 0;
  std::uint32_t u = 0;
  double d = 0;
  EXPECT_EQ(IniGetUInt(ini_, "qvvyra_header", "TYPE", &u), 1);
  EXPECT_EQ(u, 1u);
  EXPECT_EQ(IniGetInt(ini_, "Data", "Neg", &i), 1);
  EXPECT_EQ(i, -5);
  EXPECT_EQ(IniGetUInt(ini_, "Data", "Big", &u), 1);
  EXPECT_EQ(u, 0xFFFFFFFFu);
  // The signed getter accepts the full unsigned range and keeps the 32 bits: 4294967295 is
  // 0xFFFFFFFF, which reads as -1.
  EXPECT_EQ(IniGetInt(ini_, "Data", "Big", &i), 1);
  EXPECT_EQ(i, -1);
  EXPECT_EQ(IniGetUInt(ini_, "Data", "Hex", &u), 1);
  EXPECT_EQ(u, 31u);
  EXPECT_EQ(IniGetDouble(ini_, "Data", "Real", &d), 1);
  EXPECT_DOUBLE_EQ(d, 0.79);
  char buffer[64];
  // Spaces around a bare value are dropped, but the quotes protect those inside them and are
  // removed themselves.
  EXPECT_EQ(IniGetStringIntoBuffer(ini_, "Data", "Name", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "  padded  ");
  // A size of 6 leaves room for five characters and the terminator. The cut still counts as
  // success, so a caller can't tell from the result that text was lost.
  EXPECT_EQ(IniGetStringIntoBuffer(ini_, "Data", "Text", buffer, 6), 1);
  EXPECT_STREQ(buffer, "plain");  // cut to the buffer, terminated
  EXPECT_EQ(IniGetUInt(ini_, "Data", "Dup", &u), 1);
  EXPECT_EQ(u, 1u);  // the first of duplicates
  // Failures leave the destination alone.
  u = 7;
  // A number must use up the whole value, so "12abc" fails instead of giving 12. 4294967296 is one
  // more than 32 bits can hold and fails instead of wrapping to 0.
  EXPECT_EQ(IniGetUInt(ini_, "Data", "Junk", &u), 0);
  EXPECT_EQ(IniGetUInt(ini_, "Data", "TooBig", &u), 0);
  EXPECT_EQ(IniGetUInt(ini_, "Data", "Missing", &u), 0);
  EXPECT_EQ(IniGetUInt(ini_, "Nowhere", "Type", &u), 0);
  EXPECT_EQ(IniGetDouble(ini_, "Data", "Text", &d), 0);
  EXPECT_EQ(u, 7u);
  EXPECT_EQ(IniItemExists(ini_, "DATA", "text"), 1);
  EXPECT_EQ(IniItemExists(ini_, "DATA", "nothing"), 0);
}

// Comments, blank lines and even lines that are neither item nor comment must survive a rewrite in
// their old places. Only the items touched through the handle may change.
TEST_F(IniTest, RewriteKeepsWhatItDoesNotKnow) {
  const std::string path = Write("b.ini",
                                 "; made by hand\n"
                                 "[Other]\n"
                                 "Keep=this\n"
                                 "# a comment\n"
                                 "no equals sign\n"
                                 "\n"
                                 "[INTERFACE_DATA]\n"
                                 "InterfaceName=img0\n"
                                 "Unknown=1\n"
                                 "\n");
  ASSERT_EQ(IniReadFromFile(ini_, path.c_str()), 1);
  EXPECT_EQ(IniRemoveItem(ini_, "INTERFACE_DATA", "InterfaceName"), 1);
  // The first call removed the only such item, so there is nothing left to remove and the result
  // is 0.
  EXPECT_EQ(IniRemoveItem(ini_, "INTERFACE_DATA", "InterfaceName"), 0);
  // A removed item doesn't get its old place back: it is added after the last item of its section,
  // but before the blank line that ends it. That is why InterfaceName follows Unknown in the
  // expected text.
  EXPECT_EQ(IniPutString(ini_, "INTERFACE_DATA", "InterfaceName", "img1"), 1);
  EXPECT_EQ(IniPutUInt(ini_, "INTERFACE_DATA", "SerialNumber", 0xFFFFFFFFu), 1);
  // The section "New" doesn't exist yet; putting an item creates it at the end.
  EXPECT_EQ(IniPutInt(ini_, "New", "Neg", -32768), 1);
  EXPECT_EQ(IniPutString(ini_, "New", "Spaces", " a b "), 1);
  EXPECT_EQ(IniPutString(ini_, "New", "Quote", "\"q\""), 1);
  ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  // The input had bare line feeds; the writer ends every line with a carriage return and a line
  // feed, kept lines included.
  EXPECT_EQ(Read(path),
            "; made by hand\r\n"
            "[Other]\r\n"
            "Keep=this\r\n"
            "# a comment\r\n"
            "no equals sign\r\n"
            "\r\n"
            "[INTERFACE_DATA]\r\n"
            "Unknown=1\r\n"
            "InterfaceName=img1\r\n"
            "SerialNumber=4294967295\r\n"
            "\r\n"
            "[New]\r\n"
            "Neg=-32768\r\n"
            "Spaces=\" a b \"\r\n"
            "Quote=\"\"q\"\"\r\n");
  // A fresh handle proves that the values come from the file and not from what the first handle
  // still holds.
  IniHandle again = IniNew(0);
  ASSERT_EQ(IniReadFromFile(again, path.c_str()), 1);
  char buffer[64];
  ASSERT_EQ(IniGetStringIntoBuffer(again, "New", "Spaces", buffer, 64), 1);
  EXPECT_STREQ(buffer, " a b ");
  // The value has quotes of its own, so the writer adds another pair around it. The reader strips
  // just the outer pair, and "q" comes back with its quotes.
  ASSERT_EQ(IniGetStringIntoBuffer(again, "New", "Quote", buffer, 64), 1);
  EXPECT_STREQ(buffer, "\"q\"");
  IniDispose(again);
}

TEST_F(IniTest, RefusesWhatTheFormatCannotHold) {
  // A line feed would end the item early and turn the rest of the value into a line of its own.
  EXPECT_EQ(IniPutString(ini_, "S", "Key", "two\nlines"), 0);
  // A carriage return is not a line break: it reads back.
  ASSERT_EQ(IniPutString(ini_, "S", "CR", "a\rb\r"), 1);
  const std::string path = folder_ + "/cr.ini";
  ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  IniHandle back = IniNew(0);
  ASSERT_EQ(IniReadFromFile(back, path.c_str()), 1);
  char buffer[16];
  ASSERT_EQ(IniGetStringIntoBuffer(back, "S", "CR", buffer, sizeof buffer), 1);
  EXPECT_STREQ(buffer, "a\rb\r");
  IniDispose(back);
  // Written out, this would be "a=b=v", where the name could no longer be told from the value. The
  // refusals below follow the same idea: a bracket would close the section header early, and a
  // leading semicolon would turn the item into a comment.
  EXPECT_EQ(IniPutString(ini_, "S", "a=b", "v"), 0);
  EXPECT_EQ(IniPutString(ini_, "S", "", "v"), 0);
  EXPECT_EQ(IniPutString(ini_, "S]", "k", "v"), 0);
  EXPECT_EQ(IniPutString(ini_, "S", ";k", "v"), 0);
  EXPECT_EQ(IniPutString(ini_, nullptr, "k", "v"), 0);
  EXPECT_EQ(IniPutString(ini_, "S", "k", nullptr), 0);
  EXPECT_EQ(IniNew(1), nullptr);
  EXPECT_EQ(IniReadFromFile(ini_, (folder_ + "/missing.ini").c_str()), kIniCannotOpen);
  // A folder can be opened for reading on some systems, so it needs the same clear refusal as a
  // missing file.
  EXPECT_EQ(IniReadFromFile(ini_, folder_.c_str()), kIniCannotOpen);
  EXPECT_EQ(IniReadFromFile(nullptr, "x"), kIniBadObject);
  // The writer doesn't create missing folders on the way to the file.
  EXPECT_EQ(IniWriteToFile(ini_, (folder_ + "/no/such/folder/x.ini").c_str()), kIniCannotWrite);
}

TEST_F(IniTest, DoublesUseTheCLocaleAndReadBackExactly) {
  const double values[] = {0.79, 1.0 / 3.0, -50.001, 1e-300, 7.5, 0.0};
  for (double v : values) ASSERT_EQ(IniPutDouble(ini_, "D", "v", v), 1);
  const std::string path = folder_ + "/d.ini";
  for (double v : values) {
    // Putting the same key again replaces its value, so the file holds one "v" in each round.
    ASSERT_EQ(IniPutDouble(ini_, "D", "v", v), 1);
    ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
    IniHandle back = IniNew(0);
    ASSERT_EQ(IniReadFromFile(back, path.c_str()), 1);
    // -1 is not among the values, so a getter that left the destination alone would be noticed.
    double d = -1;
    ASSERT_EQ(IniGetDouble(back, "D", "v", &d), 1);
    // The comparison is exact on purpose: 1/3 and 1e-300 only survive if enough digits are
    // written.
    EXPECT_EQ(d, v);
    IniDispose(back);
  }
  ASSERT_EQ(IniPutDouble(ini_, "D", "v", 0.79), 1);
  ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  // Enough digits must not mean too many: 0.79 is written as such, not as a 17-digit expansion.
  EXPECT_NE(Read(path).find("v=0.79\r\n"), std::string::npos);
  // Under a locale with a decimal comma the text keeps its point.
  std::string why;
  if (!kxtest::UseDecimalCommaLocale(&why)) GTEST_SKIP() << why;
  ASSERT_EQ(IniPutDouble(ini_, "D", "v", 0.79), 1);
  ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  double d = 0;
  // Read while the comma locale is still active, so the parser is tested under it as well as the
  // writer.
  EXPECT_EQ(IniGetDouble(ini_, "D", "v", &d), 1);
  kxtest::LeaveDecimalCommaLocale();
  EXPECT_NE(Read(path).find("v=0.79\r\n"), std::string::npos);
  EXPECT_EQ(d, 0.79);
}

// The writer's temporary is never a name someone else can plant: a link at
// the name the writer once used (the file's name with ".~<pid>") to another
// file is left alone, and so is the file it points at.
TEST_F(IniTest, APlantedLinkAtATemporaryNameIsNeverWrittenThrough) {
  const std::string path = Write("c.ini", "[S]\r\nk=1\r\n");
  const std::string victim = Write("victim", "precious");
  // The writer runs in this same process, so getpid gives exactly the name it would have formed.
  const std::string planted = path + ".~" + std::to_string(getpid());
  std::filesystem::create_symlink(victim, planted);
  ASSERT_EQ(IniReadFromFile(ini_, path.c_str()), 1);
  ASSERT_EQ(IniPutInt(ini_, "S", "k", 2), 1);
  ASSERT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  EXPECT_EQ(Read(victim), "precious");
  EXPECT_EQ(Read(path), "[S]\r\nk=2\r\n");
  // Had the writer renamed the planted link over the target, the path itself would now be a link.
  EXPECT_FALSE(std::filesystem::is_symlink(path));
  EXPECT_TRUE(std::filesystem::is_symlink(planted));
}

// A private file stays private, and a file reached through a link is
// replaced where it lies, the link kept.
TEST_F(IniTest, TheFileKeepsItsModeAndALinkKeepsNamingIt) {
  // With a fixed mask a newly created file would normally come out as 0644, so finding 0600 below
  // shows that the mode was carried over from the old file. The mask belongs to the process and is
  // put back afterwards.
  const mode_t mask = umask(022);
  const std::string path = Write("p.ini", "[S]\r\n");
  ASSERT_EQ(chmod(path.c_str(), 0600), 0);
  ASSERT_EQ(IniPutInt(ini_, "S", "k", 3), 1);
  EXPECT_EQ(IniWriteToFile(ini_, path.c_str()), 0);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  // The mask drops the file type bits and keeps the permission bits with setuid, setgid and
  // sticky.
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  std::filesystem::create_directory(folder_ + "/real");
  const std::string target = Write("real/t.ini", "[S]\r\n");
  const std::string link = folder_ + "/link.ini";
  // The link's text is relative, so it must be resolved from the folder the link is in, not from
  // the current one.
  std::filesystem::create_symlink("real/t.ini", link);
  EXPECT_EQ(IniWriteToFile(ini_, link.c_str()), 0);
  umask(mask);
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(Read(target), "[S]\r\nk=3\r\n");
}

// A file made read-only is refused (the write it would need is not
// allowed) and stays as it was; a name of the 255 bytes a folder allows is
// written like any other.
TEST_F(IniTest, ReadOnlyFilesAreRefusedAndLongNamesWritten) {
  ASSERT_EQ(IniPutInt(ini_, "S", "k", 4), 1);
  const std::string ro = Write("ro.ini", "[S]\r\nk=1\r\n");
  ASSERT_EQ(chmod(ro.c_str(), 0444), 0);
  // Replacing a file by rename needs write permission on the folder only, so the file's own mode
  // has to be considered for this to fail.
  EXPECT_EQ(IniWriteToFile(ini_, ro.c_str()), kIniCannotWrite);
  EXPECT_EQ(Read(ro), "[S]\r\nk=1\r\n");
  // 251 characters and ".ini" make 255, which leaves no room for a temporary name formed by adding
  // a suffix to the file's name.
  const std::string longName = Write(std::string(251, 'n') + ".ini", "[S]\r\n");
  EXPECT_EQ(IniWriteToFile(ini_, longName.c_str()), 0);
  EXPECT_EQ(Read(longName), "[S]\r\nk=4\r\n");
}

// A write that the disk cuts short (a file-size limit) fails and leaves the
// old file whole.
TEST_F(IniTest, AWriteCutShortLeavesTheOldFile) {
  std::string old = "[S]\r\n";
  // The 200 items come to about 7.7 KB, and the longer key0 adds nearly 5 KB, so the new text is
  // far beyond the 4096-byte limit set below.
  for (int i = 0; i < 200; ++i) old += "key" + std::to_string(i) + "=" + std::string(30, 'o') + "\r\n";
  const std::string path = Write("big.ini", old);
  ASSERT_EQ(IniReadFromFile(ini_, path.c_str()), 1);
  ASSERT_EQ(IniPutString(ini_, "S", "key0", std::string(5000, 'n').c_str()), 1);
  // The limit is set in a child because it holds for the whole process, and a lowered hard limit
  // can't be raised again without privilege.
  const pid_t child = fork();
  if (child == 0) {
    // By default this signal ends the process when the limit is passed. Ignored, it lets the write
    // fail with an error that the writer has to handle.
    signal(SIGXFSZ, SIG_IGN);
    rlimit limit{4096, 4096};
    setrlimit(RLIMIT_FSIZE, &limit);
    // _Exit leaves without destructors or exit handlers, so the child neither goes on with the
    // test run nor flushes output buffers copied from the parent.
    std::_Exit(IniWriteToFile(ini_, path.c_str()) == kIniCannotWrite ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  EXPECT_EQ(Read(path), old);
  int entries = 0;
  // Counts everything except the file itself; a temporary left behind by the failed write would
  // show here.
  for (const auto &e : std::filesystem::directory_iterator(folder_)) entries += e.path().filename() != "big.ini";
  EXPECT_EQ(entries, 0);
}

}  // namespace
