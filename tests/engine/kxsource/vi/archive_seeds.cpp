// Writes the seed corpora of the VI library, VI record and standardisation
// fuzz targets into the folder KX_SEED_FOLDER names (the subfolders archive,
// virecord and standardize): a tool run by hand, never part of the tests.
//   KX_SEED_FOLDER=fuzz/corpus build-test/tests/engine/kxsource/engine_kxsource_archive_seeds
#include "archivefixture.h"
#include "bigendian.h"

using namespace archivetest;

namespace {

// Builds small valid inputs with the engine's own code and writes them as files, with a selector
// byte ahead of the payload. The work runs as one test so that the Library fixture can make the
// members and the library to draw from. The library must hold its members before its resources are
// read. Objects are put in standard order one at a time, written out and turned back before the
// heap is converted whole.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

TEST_F(Library, WriteSeedCorpora) {
  const char *root = std::getenv("KX_SEED_FOLDER");
  ASSERT_TRUE(root && *root) << "name the folder to write into with KX_SEED_FOLDER";
  // The selector becomes the file's first byte, so the 8-byte connector map written below with
  // selector 2 makes a file of 9 bytes.
  auto seed = [&](const char *target, const std::string &name, uInt8 selector, const Bytes &b) {
    fs::create_directories(fs::path(root) / target);
    Bytes all = {selector};
    all.insert(all.end(), b.begin(), b.end());
    std::ofstream f(fs::path(root) / target / name, std::ios::binary);
    f.write(reinterpret_cast<const char *>(all.data()), static_cast<std::streamsize>(all.size()));
  };
  // A small library with a VI, a control and a module.
  Create("lib.kxa");
  MakeMember("a.vi", kKXIN, 0x05008003, 300);
  MakeMember("c.ctl", kKXCC, 0x05006035, 100);
  MakeMember("m.ksb", kKXSB, 0, 200);
  ASSERT_EQ(AddTo("lib.kxa", "a.vi", "a.vi", kKXIN, 0x05008003), 0);
  ASSERT_EQ(AddTo("lib.kxa", "c.ctl", "c.ctl", kKXCC, 0x05006035), 0);
  ASSERT_EQ(AddTo("lib.kxa", "m.ksb", "m.ksb", kKXSB, 0), 0);
  seed("archive", "directory", 0, Resource("lib.kxa", "ADir", 0));
  seed("archive", "packed_member", 1, Resource("lib.kxa", "CPRF", 2));
  // Nine bytes with three nonzero ones pack to nine: the length 0 0 0 9, the bit map 05 01 and the
  // literals 1 2 3.
  seed("archive", "packed_small", 1, Pack({1, 0, 2, 0, 0, 0, 0, 0, 3}));
  seed("archive", "palette", 2, Resource("lib.kxa", "PLM2", -1));
  seed("archive", "titles", 2, Resource("lib.kxa", "CPST", -2));
  seed("archive", "old_palette", 3,
       {0, 2, 0, 2, 0, 1, 0, 5, 8, 'I', 'n', 's', 't', 'r', 'U', 's', 'e', 0, 0, 2, 0, 1, 6, 'D', 'D', 'O', 'U', 's', 'e', 0});
  seed("archive", "library", 4, Read("lib.kxa"));

  InstrRec rec{};
  rec.flags = kVIFlagRecordDS;
  rec.viType = kVITypeNormal;
  rec.execState = viIdle;
  std::memcpy(rec.name, "\x04a.vi", 5);
  Bytes hdr(kInstrRecSizeBytes);
  MakeStoredInstrHdr(rec, 0, 0, 0, hdr.data());
  seed("virecord", "header", 0, hdr);
  seed("virecord", "header_short", 0, Bytes(hdr.begin(), hdr.begin() + 440));
  Bytes hist(kHistoryRecSize, 0);
  kx::StoreBE<int32>(hist.data(), 2);
  seed("virecord", "history", 1, hist);
  seed("virecord", "conpane_map", 2, {0, 3, 0, 1, 0, 2, 0, 3});
  Bytes code(32, 0);
  std::memcpy(code.data() + 4, "i386", 4);
  std::memcpy(code.data() + 20, "code", 4);
  seed("virecord", "code_header", 3, code);
  seed("virecord", "datalog", 4, Bytes(kDatalogRecSize, 1));

  // Objects in standard order, and a stored heap of several of them.
  namespace tab = kx::stdtab;
  constexpr size_t kRows = sizeof tab::kClasses / sizeof tab::kClasses[0];
  OHeap heap = NewOHeap(2000, kOHeapKindBDHP, 132, 126);
  for (int32 cls : {9, 14, 23, 24, 44, 76, 89, 127, 7, 131}) {
    // The row in the class table, not the class number, goes into the object's seed.
    size_t row = 0;
    while (row < kRows && tab::kClasses[row].index != cls) ++row;
    ASSERT_LT(row, kRows);
    const int32 size = cls == 131 ? 4 : ObjClassRecByIndex(cls)->instanceSize;
    const int32 obj = NewOHeapObj(heap, size, cls);
    // The pattern 0, 1, 2 also lands in fields that hold counts. The bytes at 48 and 49 would be 0
    // and 1, a little-endian count of 256, so the lines below overwrite such fields before the
    // object is converted.
    for (int32 i = 0; i < size; ++i) (*heap)[obj + i] = static_cast<uInt8>(i % 3);
    const int16 one = 1;
    const int32 two = 2;
    if (cls == 14) std::memcpy(*heap + obj + 48, &one, 2);  // one label entry
    if (cls == 24) std::memcpy(*heap + obj + 8, &two, 4);   // two wire rows
    if (cls == 127) (*heap)[obj + 15] = 1;                   // one terminal
    if (cls == 7) std::memset(*heap + obj, 0, 4);            // an empty list
    if (cls == 131) std::memcpy(*heap + obj, "\x04\0\x03\0", 4);  // int32
    ASSERT_EQ(ObjSendStandardize(heap, obj, 1), 0) << cls;
    Bytes b = {static_cast<uInt8>(row), 0};
    b.insert(b.end(), *heap + obj, *heap + obj + size);
    seed("standardize", "object_" + std::to_string(cls), 0, b);
    // Back to host order, or the conversion of the whole heap after the loop would meet objects
    // that are already converted.
    ASSERT_EQ(ObjSendStandardize(heap, obj, 0), 0) << cls;
  }
  ASSERT_EQ(StandardizeOHeap(heap, 1), 0);
  seed("standardize", "heap", 1, HandleBytes(heap));
  ASSERT_EQ(StandardizeOHeap(heap, 0), 0);
  DisposeOHeap(heap);
}

}  // namespace
