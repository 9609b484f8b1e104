/*
 * Checks that resource text, its compiled bytes and the dumped text agree, and that bad input is
 * refused with a message giving file and line. Text goes through rsc::Compile into a FileContents,
 * WriteFile turns that into bytes, ParseFile reads them back and rsc::Describe prints text again;
 * two helpers each cover half of this loop. One test enters the loop with text and another with
 * bytes, so a loss in either direction shows. The error tests call rsc::Compile directly, because
 * they need its result and error string. Files to be included must be written and closed before
 * compiling.
 */
#include "rsctext.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mgerrors.h"
#include "testenv.h"

namespace {

using kx::rsrc::FileContents;

// The folder is where a relative include name is looked up; text without an include can leave it
// at the default.
std::vector<uint8> CompileToBytes(const std::string &text, const std::string &folder = ".") {
  FileContents fc;
  std::string error;
  // EXPECT rather than ASSERT, since gtest's ASSERT macros return without a value and cannot be
  // used in a function that returns one.
  EXPECT_TRUE(rsc::Compile({{"t.rtx", folder, text}}, &fc, &error)) << error;
  std::vector<uint8> bytes;
  EXPECT_EQ(kx::rsrc::WriteFile(fc, &bytes), 0);
  return bytes;
}

// Parses the bytes afresh instead of taking the compiler's FileContents, so the dump shows what
// the binary form really kept.
std::string Dump(const std::vector<uint8> &bytes) {
  FileContents fc;
  EXPECT_EQ(kx::rsrc::ParseFile(bytes.data(), bytes.size(), &fc), 0);
  return rsc::Describe(fc);
}

// The text the dump writes, for every form it writes: compiling and dumping
// it again gives it back unchanged.
const char kCanonical[] =
    "file 'KXRS' 'KSTX'\n"
    "fileattributes 0x21\n"
    "\n"
    "resource 'STR ' 2002 name \"Alert text\" {\n"
    "  text \"Line one\\nTab\\there \\\"quoted\\\" \\\\ \\x01\\xff\"\n"
    "}\n"
    "\n"
    "resource 'STR#' -4 {\n"
    "  strings {\n"
    "    \"\"\n"
    "    \"second\"\n"
    "  }\n"
    "}\n"
    "\n"
    "resource 'STR#' 14400 attributes 0x8 {\n"
    "  strings {\n"
    "    \"one\"\n"
    "  }\n"
    "}\n"
    "\n"
    "resource 'LST#' 1 {\n"
    "  lstrings {\n"
    "    \"abcde\"\n"
    "    \"\"\n"
    "  }\n"
    "}\n"
    "\n"
    "resource 'a\\'\\x00z' 7 name \"odd type\" attributes 0x80000040 {\n"
    "  hex 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f\n"
    "  hex ff\n"
    "}\n"
    "\n"
    "resource 'vers' 1 {\n"
    "}\n";

TEST(RscText, CanonicalTextIsAnIdentity) {
  // Also pins the layout: resources stay in file order, and hex rows break after 16 bytes, so 17
  // bytes give a full row and "ff". The NUL in the odd type is spelled as an escape, so comparing
  // with a plain C string does not stop early.
  EXPECT_EQ(Dump(CompileToBytes(kCanonical)), kCanonical);
}

// Every field form: compiling the dump of the file gives the same bytes.
TEST(RscText, EveryFieldRoundTripsThroughTheDump) {
  namespace fs = std::filesystem;
  // The process id keeps test processes that run at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("rsctext_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    // The explicit length 9 keeps the NUL and what follows; without it the string would end at
    // "inc". The stream is a temporary, so the file is flushed and closed at the semicolon, before
    // the compiler reads it.
    std::ofstream(dir / "blob.bin", std::ios::binary) << std::string("inc\0luded", 9);
  }
  // The last two resources hold data that a list form could not give back: a byte after the list,
  // and a padding byte of 1 after "A". The dump has to fall back to hex for them.
  const std::string text =
      "# comment\n"
      "file 'KXIN' 'KSTX'\n"
      "resource 'DATA' 1 name \"All\" attributes 8 {\n"
      "  int8 -128 127 uint8 255\n"
      "  int16 -2 uint16 0xFFFF\n"
      "  int32 -2147483648 uint32 4294967295\n"
      "  int64 -1 uint64 18446744073709551615\n"
      "  pstring \"ab\" cstring \"cd\" text \"ef\"\n"
      "  align 4\n"
      "  hex 0102 ab\n"
      "  include \"blob.bin\"\n"
      "  strings { \"x\" \"y\" }\n"
      "  lstrings { \"zz\" }\n"
      "}\n"
      "resource 'STR#' 3 { strings { \"a\" } int8 0 }  # trailing byte: shown as hex\n"
      "resource 'LST#' 3 { hex 00 00 00 01 00 00 00 01 41 01 00 00 }  # non-zero padding\n";
  std::vector<uint8> bytes = CompileToBytes(text, dir.string());
  FileContents fc;
  ASSERT_EQ(kx::rsrc::ParseFile(bytes.data(), bytes.size(), &fc), 0);
  ASSERT_EQ(fc.resources.size(), 3u);
  // Numbers are big-endian. The fields before "align 4" fill 39 bytes, so it adds one zero. The
  // lstrings list starts at offset 58: count 1, length 2, "zz", then two zeros. Its padding
  // follows the string's own length, as offset 68 is already a multiple of 4.
  const std::vector<uint8> expected = {
      0x80, 0x7F, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 2, 'a', 'b', 'c', 'd', 0, 'e', 'f', 0, 1, 2, 0xAB, 'i', 'n', 'c', 0, 'l', 'u',
      'd', 'e', 'd', 0, 2, 1, 'x', 1, 'y', 0, 0, 0, 1, 0, 0, 0, 2, 'z', 'z', 0, 0};
  EXPECT_EQ(fc.resources[0].data, expected);
  EXPECT_EQ(fc.resources[0].name, "All");
  EXPECT_EQ(fc.resources[0].attrs, 8);
  // The bytes hold the included data but no file name, so the dump compiles without the temporary
  // folder.
  EXPECT_EQ(CompileToBytes(Dump(bytes)), bytes);
  fs::remove_all(dir);
}

TEST(RscText, ErrorsNameTheLine) {
  // Many numbers here miss a limit by one, such as 9223372036854775808 (2^63) for int64 and
  // 4294967296 (2^32) for attributes. The line expected is that of the offending token, not of the
  // enclosing resource; an unterminated string counts from its opening quote.
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"resource 'STR#' 1 {\n  int8 300\n}", "t.rtx:2: expected a number in range"},
      {"resource 'ABC' 1 {}", "t.rtx:1: a type code has four characters"},
      {"resource 'ABCD' 1 {}\nresource 'ABCD' 1 {}", "t.rtx:2: resource 'ABCD' 1 is defined twice"},
      {"resource 'ABCD' 1 {\n\n  frobnicate }", "t.rtx:3: unknown field \"frobnicate\""},
      {"resource 'ABCD' 1 { text \"open\n}", "t.rtx:1: unterminated string"},
      {"resource 'ABCD' 1 { include \"/nonexistent/x\" }", "t.rtx:1: cannot include \"/nonexistent/x\": No such file"},
      // Every number is range-checked, with the line it is on.
      {"resource 'ABCD' 1 {\n  align 0 }", "t.rtx:2: expected a number in range, got \"0\""},
      {"resource 'ABCD' 1 { align 4097 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { align -8 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { int64 9223372036854775808 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { uint64 -1 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { uint64 18446744073709551616 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { int16 1 2 -32769 }", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 2147483648 {}", "t.rtx:1: expected a number in range"},
      {"\nresource 'ABCD' 1 attributes 4294967296 {}", "t.rtx:2: expected a number in range"},
      {"fileattributes -2147483649", "t.rtx:1: expected a number in range"},
      {"resource 'ABCD' 1 { uint8 0x100 }", "t.rtx:1: expected a number in range"},
      {"file 'AAAA' 'BBBB'\nfile 'CCCC' 'BBBB'", "t.rtx:2: a second \"file\" statement"},
      {"resource 'ABCD' 1 { pstring \"\\q\" }", "t.rtx:1: unknown escape"},
      {"bogus", "t.rtx:1: unknown statement"},
      {"resource 'ABCD' 1 {", "t.rtx:1: expected a field"},
  };
  for (const Case &c : cases) {
    FileContents fc;
    std::string error;
    EXPECT_FALSE(rsc::Compile({{"t.rtx", ".", c.text}}, &fc, &error)) << c.text;
    // Finding the message at position 0 makes this a prefix test, so the error may go on, for
    // example with the text it got.
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

// "include" takes only regular files up to the size cap: a device that never
// ends, a pipe, a folder and a file over the cap are refused with the file
// and line, and the compiler does not wait on any of them.
TEST(RscText, IncludeTakesOnlyRegularFilesOfBoundedSize) {
  kxtest::TempFolder dir("rscinclude");
  // Nothing ever writes to this pipe, so a plain blocking open for reading would hang the test
  // instead of failing it.
  ASSERT_EQ(mkfifo(dir.File("pipe").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.File("folder"));
  {
    // Creates an empty file, because resize_file needs an existing one to extend.
    std::ofstream big(dir.File("big"), std::ios::binary);
  }
  std::filesystem::resize_file(dir.File("big"), rsc::kMaxIncludeBytes + 1);  // sparse
  {
    std::ofstream edge(dir.File("edge"), std::ios::binary);
  }
  std::filesystem::resize_file(dir.File("edge"), rsc::kMaxIncludeBytes);
  struct Case {
    std::string file, message;
  } cases[] = {
      {"/dev/zero", "t.rtx:2: cannot include \"/dev/zero\": not a regular file"},
      {dir.File("pipe"), "t.rtx:2: cannot include \"" + dir.File("pipe") + "\": not a regular file"},
      {dir.File("folder"), "t.rtx:2: cannot include \"" + dir.File("folder") + "\": not a regular file"},
      {dir.File("big"), "t.rtx:2: cannot include \"" + dir.File("big") + "\": larger than 16 MB"},
  };
  for (const Case &c : cases) {
    FileContents fc;
    std::string error;
    EXPECT_FALSE(rsc::Compile({{"t.rtx", ".", "resource 'ABCD' 1 {\n  include \"" + c.file + "\" }"}}, &fc, &error))
        << c.file;
    // The whole message is compared here, unlike the prefix test in ErrorsNameTheLine.
    EXPECT_EQ(error, c.message);
  }
  // A file of exactly the cap is taken whole.
  FileContents fc;
  std::string error;
  // The uint8 after the include shows where the file's data ended: the size must be the cap plus
  // one and the last byte 7, which the zero-filled file cannot supply itself.
  ASSERT_TRUE(rsc::Compile({{"t.rtx", dir.Path(), "resource 'ABCD' 1 { include \"edge\" uint8 7 }"}}, &fc, &error))
      << error;
  // Stops here on a wrong count, since the next lines index the first resource.
  ASSERT_EQ(fc.resources.size(), 1u);
  EXPECT_EQ(fc.resources[0].data.size(), rsc::kMaxIncludeBytes + 1);
  EXPECT_EQ(fc.resources[0].data.back(), 7);
}

}  // namespace
