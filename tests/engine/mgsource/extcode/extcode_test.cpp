/*
 * Exercises the loading of external code in its two forms: a relocatable image held in a resource
 * handle, and a shared library opened by path, by bare name or from bytes in a handle. Image
 * builds the bytes of a small module, ToHandle copies them into an engine handle, and
 * PrepExternalCode turns them into a header whose entry the tests call. The memory zones and the
 * file manager are started once, before the first test. Damaged input is fed in as well, to pin
 * down the error codes and the nulled outputs.
 */
#include "mgextcode.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <unistd.h>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "failurelog.h"
#include "hostpath.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "module.h"

namespace {

// gtest runs SetUp before the first test and runs no tests if it fails fatally, so ToHandle may
// rely on the zones being there.
class ExtCodeEnv : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    InitFileManager();
  }
};
// The variable exists so that its initialiser registers the environment before main runs the
// tests. gtest takes ownership of the object and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new ExtCodeEnv);

// memcpy, because the offset need not be aligned; the value is stored in the host's byte order.
// The vector must already reach past the field, as nothing here grows it.
void Put16(std::vector<uint8> &b, size_t at, int16 v) { std::memcpy(&b[at], &v, 2); }
void Put32(std::vector<uint8> &b, size_t at, int32 v) { std::memcpy(&b[at], &v, 4); }

// A relocatable image: 32-byte header, 72-byte image, relocation table.
// The code at 48 is  mov eax,[data] ; add eax,[esp+4] ; ret  with the data
// word 1000 at 64, so the entry returns its argument plus 1000. An int16 at
// 68 gets a 16-bit relocation.
struct Image {
  std::vector<uint8> bytes;
  int32 version = 4;
  int32 entryOffset = 48;
  bool jumpEntry = false;  // begin the image with E9 to the code at 48
  // The top bit marks a 32-bit relocation, the rest is the offset in the image. 16 is the
  // main-entry word of the header, 49 the operand that follows the one-byte mov opcode at 48, and
  // 68 the int16.
  std::vector<uInt32> relocs = {0x80000000u | 16, 0x80000000u | 49, 68};
  // The file size follows from the pages of 512 bytes and the bytes used in the last one: one page
  // with 104 used is 104 bytes, that is 32 + 72. Two header units are the 32 header bytes, and one
  // extra unit asks for 4096 zero bytes after the image.
  int16 pages = 1, lastPage = 104, headerUnits = 2, extraUnits = 1;

  std::vector<uint8> Build() {
    std::vector<uint8> b(32 + 72, 0);
    b[0] = 'M';
    b[1] = 'Q';
    Put16(b, 2, lastPage);
    Put16(b, 4, pages);
    Put16(b, 6, int16(relocs.size()));
    Put16(b, 8, headerUnits);
    Put16(b, 10, extraUnits);
    Put32(b, 20, entryOffset);
    // Must be stored while b holds just the header and the image: its size, 104, is then the
    // offset at which the loop below appends the relocation table.
    Put16(b, 24, int16(b.size()));
    uint8 *img = &b[32];
    if (jumpEntry) {
      img[0] = 0xE9;
      // A near jump counts from the end of its own five bytes, so a jump at 0 needs 43 to reach
      // 48.
      const int32 rel = 48 - 5;
      std::memcpy(img + 1, &rel, 4);
    }
    std::memcpy(img + 8, "CIN ", 4);
    const uInt32 v = __builtin_bswap32(uInt32(version));  // stored big-endian
    std::memcpy(img + 12, &v, 4);
    // Still an offset from the image start; the relocation at 16 turns it into an address.
    const int32 entryWord = 48;
    std::memcpy(img + 16, &entryWord, 4);
    const uint8 code[] = {0xA1, 64, 0, 0, 0, 0x03, 0x44, 0x24, 0x04, 0xC3};
    std::memcpy(img + 48, code, sizeof code);
    const int32 data = 1000;
    std::memcpy(img + 64, &data, 4);
    // Not zero, so that a relocation that overwrites the word instead of adding to it would show.
    const int16 low = 0x10;
    std::memcpy(img + 68, &low, 2);
    // Growing b may move its storage, so img must not be used from here on.
    for (uInt32 r : relocs) {
      b.resize(b.size() + 4);
      std::memcpy(&b[b.size() - 4], &r, 4);
    }
    return b;
  }
};

// Copies the bytes into a new handle, which the caller disposes with AZDisposeHandle.
UHandle ToHandle(const std::vector<uint8> &b) {
  UHandle h = AZNewHandle(int32(b.size()));
  std::memcpy(*h, b.data(), b.size());
  return h;
}

using EntryFn = int (*)(int);

TEST(ExtCode, ImageIsRelocatedAndCalled) {
  Image im;
  UHandle h = ToHandle(im.Build());
  KXSBHeader *hdr = nullptr;
  int marker = 0;
  ASSERT_EQ(PrepExternalCode(h, &hdr, nullptr, 5, &marker), 0);
  const uint8 *base = reinterpret_cast<const uint8 *>(hdr);
  EXPECT_EQ(hdr->version, 4);
  EXPECT_EQ(std::memcmp(&hdr->magic, "CIN ", 4), 0);
  EXPECT_EQ(hdr->moduleWords[0], 0);  // untouched for version 4 (stored zero)
  EXPECT_EQ(hdr->mainEntry, base + 48);  // relocated by the module's own table
  EXPECT_EQ(hdr->entryAddress, base + 48);
  EXPECT_EQ(hdr->moduleHandle, nullptr);
  EXPECT_EQ(hdr->callerWord1, 5);
  EXPECT_EQ(hdr->callerWord2, &marker);
  int16 low;
  std::memcpy(&low, base + 68, 2);
  // Just the low 16 bits of the sum survive: a base ending in FFF8 would give 0008.
  EXPECT_EQ(uint16(low), uint16(0x10 + uintptr_t(base)));
  // The extra memory after the image is zero.
  for (int i = 72; i < 72 + 4096; ++i) ASSERT_EQ(base[i], 0) << i;
  // 1000 + 5. The code reads its data word through the relocated operand, so a right answer also
  // proves the relocation at 49.
  EXPECT_EQ(reinterpret_cast<EntryFn>(hdr->entryAddress)(5), 1005);
  // The resource is left as it was.
  EXPECT_EQ(std::vector<uint8>(*h, *h + AZGetHandleSize(h)), im.Build());
  UnloadExtCode(hdr);
  AZDisposeHandle(h);
}

// A version 3 module may start with a jump, whose target becomes the main entry. The word at 16 is
// therefore left without a relocation here.
TEST(ExtCode, JumpEntryOfVersion3) {
  Image im;
  im.version = 3;
  im.entryOffset = 0;
  im.jumpEntry = true;
  im.relocs = {0x80000000u | 49};
  im.lastPage = 0;  // a full last page: 512 bytes, more than the image needs
  // Build placed its table at 104, but a full page ends at 512. The file is padded to that size,
  // and the table offset and the single entry are written again at the new place.
  std::vector<uint8> b = im.Build();
  b.resize(512 + 4, 0);
  const uInt32 reloc = 0x80000000u | 49;
  Put16(b, 24, 512);
  std::memcpy(&b[512], &reloc, 4);
  UHandle h = ToHandle(b);
  KXSBHeader *hdr = nullptr;
  ASSERT_EQ(PrepExternalCode(h, &hdr, nullptr, 0, nullptr), 0);
  const uint8 *base = reinterpret_cast<const uint8 *>(hdr);
  EXPECT_EQ(hdr->mainEntry, base + 48);
  EXPECT_EQ(hdr->entryAddress, base);  // entry offset 0
  // These words lie where the jump was stored and read zero after loading, so the call below goes
  // through mainEntry and not through entryAddress.
  EXPECT_EQ(hdr->moduleWords[0], 0);
  EXPECT_EQ(hdr->moduleWords[1], 0);
  EXPECT_EQ(reinterpret_cast<EntryFn>(hdr->mainEntry)(-7), 993);
  UnloadExtCode(hdr);
  AZDisposeHandle(h);
}

// Every case spoils an otherwise good image. Offset 72 + 4096 is the first one past the image and
// its extra memory; two bytes earlier there is room for half of a 32-bit word. Three pages claim 2
// * 512 + 104 = 1128 bytes, far more than the resource has.
TEST(ExtCode, DamagedImagesAreRefused) {
  struct Case {
    const char *what;
    void (*change)(Image &);
    MgErr expected;
  } cases[] = {
      {"version 1", [](Image &i) { i.version = 1; }, ecTooOldErr},
      {"version 5", [](Image &i) { i.version = 5; }, ecTooNewErr},
      {"relocation past the end", [](Image &i) { i.relocs.push_back(72 + 4096); }, ecRelocErr},
      {"32-bit relocation reaching past the end",
       [](Image &i) { i.relocs.push_back(0x80000000u | (72 + 4096 - 2)); }, ecRelocErr},
      {"pages beyond the resource", [](Image &i) { i.pages = 3; }, ecLoadErr},
      {"last-page count of 512 or more", [](Image &i) { i.lastPage = 600; }, ecLoadErr},
      {"header bigger than the file", [](Image &i) { i.headerUnits = 40; }, ecLoadErr},
      {"no pages", [](Image &i) { i.pages = 0; }, ecLoadErr},
      {"entry beyond the image", [](Image &i) { i.entryOffset = 9000; }, ecLoadErr},
      {"image smaller than its header",
       [](Image &i) { i.lastPage = 40; i.extraUnits = 0; i.relocs.clear(); }, ecLoadErr},
      {"version 3, entry 0 without a jump",
       [](Image &i) { i.version = 3; i.entryOffset = 0; }, ecLoadErr},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Failures raised by an earlier case would otherwise be counted again below.
    kx::ClearRaisedFailures();
    Image im;
    c.change(im);
    UHandle h = ToHandle(im.Build());
    // Starts as a non-null value, so the null expected afterwards must have been written by the
    // call.
    KXSBHeader *hdr = reinterpret_cast<KXSBHeader *>(1);
    EXPECT_EQ(PrepExternalCode(h, &hdr, nullptr, 0, nullptr), c.expected);
    EXPECT_EQ(hdr, nullptr);
    EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::ManagerError, ecRelocErr),
              c.expected == ecRelocErr ? 1 : 0);
    AZDisposeHandle(h);
  }
  // A jump whose target lies outside the image.
  Image im;
  im.version = 3;
  im.entryOffset = 0;
  im.jumpEntry = true;
  std::vector<uint8> b = im.Build();
  // 33 is the first byte after the jump opcode, which stands at 32 behind the file header.
  Put32(b, 33, 100000);
  UHandle h = ToHandle(b);
  KXSBHeader *hdr = nullptr;
  EXPECT_EQ(PrepExternalCode(h, &hdr, nullptr, 0, nullptr), ecLoadErr);
  AZDisposeHandle(h);
  // A resource too short for the header's fields.
  h = ToHandle({'M', 'Q', 0, 0});
  EXPECT_EQ(PrepExternalCode(h, &hdr, nullptr, 0, nullptr), ecLoadErr);
  AZDisposeHandle(h);
}

std::string EngineText(const std::string &host) {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(host, &text), kxplat::HostPathStatus::ok);
  return text;
}

TEST(ExtCode, LibraryLoadedByPathAndBound) {
  const std::string path = EngineText(KXSB_TESTLIB);
  void *lib = nullptr;
  // A Pascal string of length 3 to begin with; success has to set its length to 0.
  uint8 why[256] = {3, 'x', 'y', 'z'};
  ASSERT_EQ(LoadExternalLib(path.c_str(), &lib, why), 0);
  EXPECT_EQ(why[0], 0);
  ASSERT_NE(lib, nullptr);
  struct Bind {
    const char *name;
    MgErr expected;
  } binds[] = {{"add_numbers", 0}, {"00012", 0}, {"12", 0},  {"only_underscored", 0},
               {"3", 0},           {"12a", 15},  {"", 15},   {"7", 15},
               {"missing", 15}};
  // A name made of digits alone is an ordinal, so "00012" and "12" are both entry 12 of the
  // library's table, while "12a" is looked up as a name. "only_underscored" is found through its
  // exported form with the leading underscore.
  for (const Bind &b : binds) {
    SCOPED_TRACE(b.name);
    void *fn = reinterpret_cast<void *>(1);
    EXPECT_EQ(LoadExternalFunc(b.name, &lib, &fn), b.expected);
    EXPECT_EQ(fn == nullptr, b.expected != 0);
  }
  void *add = nullptr, *byOrdinal = nullptr, *count = nullptr;
  ASSERT_EQ(LoadExternalFunc("add_numbers", &lib, &add), 0);
  ASSERT_EQ(LoadExternalFunc("00012", &lib, &byOrdinal), 0);
  EXPECT_EQ(add, byOrdinal);
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(add)(2, 40), 42);
  void *tripled = nullptr;
  ASSERT_EQ(LoadExternalFunc("only_underscored", &lib, &tripled), 0);
  EXPECT_EQ(reinterpret_cast<int (*)(int)>(tripled)(5), 15);
  // The run-time table patch runs on every successful binding.
  ASSERT_EQ(LoadExternalFunc("3", &lib, &count), 0);
  // The count is compared with its value just before, because each successful binding above has
  // already raised it.
  const int before = reinterpret_cast<int (*)()>(count)();
  ASSERT_EQ(LoadExternalFunc("add_numbers", &lib, &add), 0);
  EXPECT_EQ(reinterpret_cast<int (*)()>(count)(), before + 1);
  // An ordinal is never retried with the underscore: "3" is patch_count.
  UnloadExternalLib(lib);

  // A null library handle is an error, and the slot gets null.
  void *none = nullptr, *slot = reinterpret_cast<void *>(1);
  EXPECT_EQ(LoadExternalFunc("add_numbers", &none, &slot), mgArgErr);
  EXPECT_EQ(slot, nullptr);
}

TEST(ExtCode, LoadFailuresAreClassified) {
  namespace fs = std::filesystem;
  // The process number keeps two runs at the same time out of each other's folder.
  const fs::path dir = fs::temp_directory_path() / ("extcode_" + std::to_string(::getpid()));
  fs::create_directories(dir);
  std::ofstream(dir / "text.so") << "this is text, not a library\n";
  void *lib = reinterpret_cast<void *>(1);
  struct Case {
    std::string name;
    MgErr expected;
  } cases[] = {
      {EngineText((dir / "text.so").string()), fNotEnabled},
      {EngineText((dir / "absent.so").string()), fNotFound},
      {"no_such_library_anywhere.so", fNotFound},
      {EngineText(KXSB_NEEDSLIB), rFNotFound},  // present, but what it needs is not
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(LoadExternalLib(c.name.c_str(), &lib, nullptr), c.expected);
    EXPECT_EQ(lib, nullptr);
  }
  // The test library by its bare name, found in the program's folder.
  ASSERT_EQ(LoadExternalLib(KXSB_TESTLIB_NAME, &lib, nullptr), 0);
  void *add = nullptr;
  ASSERT_EQ(LoadExternalFunc("12", &lib, &add), 0);
  EXPECT_EQ(reinterpret_cast<int (*)(int, int)>(add)(20, 22), 42);
  UnloadExternalLib(lib);
  // A library by bare name, from the host's library folders.
  ASSERT_EQ(LoadExternalLib("libm.so.6", &lib, nullptr), 0);
  void *fn = nullptr;
  EXPECT_EQ(LoadExternalFunc("cos", &lib, &fn), 0);
  UnloadExternalLib(lib);
  // "Kestrix" is the program; unloading it does nothing.
  ASSERT_EQ(LoadExternalLib("Kestrix", &lib, nullptr), 0);
  EXPECT_EQ(lib, kxplat::ModuleProgram());
  UnloadExternalLib(lib);
  // Both at once: a failure leaves both outputs null.
  void *fnOut = reinterpret_cast<void *>(1);
  // Set again to a non-null value: the library itself loads and just the function is absent, yet
  // both outputs have to come back null.
  lib = reinterpret_cast<void *>(1);
  EXPECT_EQ(LoadExternalLibFunc(EngineText(KXSB_TESTLIB).c_str(), "nothing_here", &lib, &fnOut,
                                nullptr),
            rNotFound);
  EXPECT_EQ(lib, nullptr);
  EXPECT_EQ(fnOut, nullptr);
  fs::remove_all(dir);
}

// The handle holds the bytes of a whole library. It is loaded through a temporary file, and the
// header returned is the library's own static one: callerNumber keeps its 7, cleared goes from 99
// to 0, and mainEntry is add_three, so 4 gives 7.
TEST(ExtCode, LibraryModuleFromResource) {
  std::ifstream in(KXSB_TESTLIB, std::ios::binary);
  std::vector<uint8> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GT(bytes.size(), 100u);
  UHandle h = ToHandle(bytes);
  KXSBHeader *hdr = nullptr;
  int marker = 0;
  ASSERT_EQ(PrepExternalCode(h, &hdr, nullptr, 9, &marker), 0);
  EXPECT_EQ(hdr->version, 0);  // no lower bound for libraries
  EXPECT_NE(hdr->moduleHandle, nullptr);
  EXPECT_EQ(hdr->entryAddress, hdr);
  EXPECT_EQ(hdr->callerWord1, 9);
  EXPECT_EQ(hdr->callerWord2, &marker);
  EXPECT_EQ(hdr->cleared, 0);
  EXPECT_EQ(hdr->callerNumber, 7);
  EXPECT_EQ(reinterpret_cast<EntryFn>(hdr->mainEntry)(4), 7);
  // Asked for before unloading, because the name comes from the module handle; the file must be
  // gone once UnloadExtCode has run.
  const std::string file = kxplat::ModuleFileName(hdr->moduleHandle);
  EXPECT_NE(file.find("kxsb"), std::string::npos) << file;
  EXPECT_TRUE(std::filesystem::exists(file));
  UnloadExtCode(hdr);
  EXPECT_FALSE(std::filesystem::exists(file));
  // Bytes that are no library: 23, and no temporary file is left.
  std::vector<uint8> junk(200, 0x55);
  UHandle j = ToHandle(junk);
  EXPECT_EQ(PrepExternalCode(j, &hdr, nullptr, 0, nullptr), ecLoadErr);
  AZDisposeHandle(j);
  AZDisposeHandle(h);
}

}  // namespace
