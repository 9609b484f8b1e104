#include "rsctext.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "mgerrors.h"

namespace {

using kx::rsrc::FileContents;

std::vector<uint8> CompileToBytes(const std::string &text, const std::string &folder = ".") {
  FileContents fc;
  std::string error;
  EXPECT_TRUE(rsc::Compile({{"t.rtx", folder, text}}, &fc, &error)) << error;
  std::vector<uint8> bytes;
  EXPECT_EQ(kx::rsrc::WriteFile(fc, &bytes), 0);
  return bytes;
}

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
  EXPECT_EQ(Dump(CompileToBytes(kCanonical)), kCanonical);
}

// Every field form: compiling the dump of the file gives the same bytes.
TEST(RscText, EveryFieldRoundTripsThroughTheDump) {
  namespace fs = std::filesystem;
  const fs::path dir = fs::temp_directory_path() / ("rsctext_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  {
    std::ofstream(dir / "blob.bin", std::ios::binary) << std::string("inc\0luded", 9);
  }
  const std::string text =
      "# comment\n"
      "file 'LVIN' 'KSTX'\n"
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
  const std::vector<uint8> expected = {
      0x80, 0x7F, 0xFF, 0xFF, 0xFE, 0xFF, 0xFF, 0x80, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF,
      0xFF, 2, 'a', 'b', 'c', 'd', 0, 'e', 'f', 0, 1, 2, 0xAB, 'i', 'n', 'c', 0, 'l', 'u',
      'd', 'e', 'd', 0, 2, 1, 'x', 1, 'y', 0, 0, 0, 1, 0, 0, 0, 2, 'z', 'z', 0, 0};
  EXPECT_EQ(fc.resources[0].data, expected);
  EXPECT_EQ(fc.resources[0].name, "All");
  EXPECT_EQ(fc.resources[0].attrs, 8);
  EXPECT_EQ(CompileToBytes(Dump(bytes)), bytes);
  fs::remove_all(dir);
}

TEST(RscText, ErrorsNameTheLine) {
  struct Case {
    const char *text;
    const char *message;
  } cases[] = {
      {"resource 'STR#' 1 {\n  int8 300\n}", "t.rtx:2: expected a number in range"},
      {"resource 'ABC' 1 {}", "t.rtx:1: a type code has four characters"},
      {"resource 'ABCD' 1 {}\nresource 'ABCD' 1 {}", "t.rtx:2: resource 'ABCD' 1 is defined twice"},
      {"resource 'ABCD' 1 {\n\n  frobnicate }", "t.rtx:3: unknown field \"frobnicate\""},
      {"resource 'ABCD' 1 { text \"open\n}", "t.rtx:1: unterminated string"},
      {"resource 'ABCD' 1 { include \"/nonexistent/x\" }", "t.rtx:1: cannot read"},
      {"file 'AAAA' 'BBBB'\nfile 'CCCC' 'BBBB'", "t.rtx:2: a second \"file\" statement"},
      {"resource 'ABCD' 1 { pstring \"\\q\" }", "t.rtx:1: unknown escape"},
      {"bogus", "t.rtx:1: unknown statement"},
      {"resource 'ABCD' 1 {", "t.rtx:1: expected a field"},
  };
  for (const Case &c : cases) {
    FileContents fc;
    std::string error;
    EXPECT_FALSE(rsc::Compile({{"t.rtx", ".", c.text}}, &fc, &error)) << c.text;
    EXPECT_EQ(error.rfind(c.message, 0), 0u) << error;
  }
}

}  // namespace
