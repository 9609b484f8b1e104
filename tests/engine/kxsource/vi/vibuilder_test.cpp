// The test VI builder: the smallest VI's resources against hand-written
// bytes (so that a builder and a reader that err alike are caught), the
// saver's order, the password record as the lock checks it, the VI's link
// information as the linker reads it, and the corruptors.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "bigendian.h"
#include "kxlinker.h"
#include "kxpasswd.h"
#include "kxtypemgr.h"
#include "mainrsc.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new rsctest::ResourceEnv);

Bytes Hex(const char *hex) {
  Bytes b;
  for (const char *p = hex; p[0] && p[1]; p += 2) b.push_back(uInt8(std::stoi(std::string(p, 2), nullptr, 16)));
  return b;
}

class Builder : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(InitLinker(), 0);
    dir_ = fs::temp_directory_path() /
           ("vibuild_" + std::to_string(::getpid()) + "_" + testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override {
    if (rf_) RCloseFile(rf_);
    ExitLinker();
    fs::remove_all(dir_);
  }
  // Writes the VI and opens it for reading.
  void WriteAndOpen(const VIBuilder &b) {
    Path p = rsctest::EnginePath((dir_ / "v.vi").string());
    ASSERT_EQ(b.Write(p), 0);
    ASSERT_EQ(ROpenFile(p, openReadOnly, &rf_, nullptr, nullptr), 0);
    FDisposePath(p);
  }
  // A resource's bytes; `present` false when it is missing.
  Bytes Get(int32 type, bool *present = nullptr) {
    UHandle h = nullptr;
    MgErr err = RGet(rf_, type, 0, &h);
    if (present) *present = err == mgNoErr;
    return err ? Bytes{} : Bytes(*h, *h + AZGetHandleSize(h));
  }
  fs::path dir_;
  ResFileRefNum rf_ = 0;
};

TEST_F(Builder, TheSmallestVIHasItsHandWrittenBytes) {
  WriteAndOpen(VIBuilder("a.vi"));
  // The header: kind 2 at 90, the engine's version at 96, the name at 124,
  // state idle at 412; everything else zero.
  Bytes header(kInstrRecSizeBytes, 0);
  header[91] = 2;
  header[96] = 0x05, header[97] = 0x09, header[98] = 0x80, header[99] = 0x99;
  header[124] = 4, header[125] = 'a', header[126] = '.', header[127] = 'v', header[128] = 'i';
  header[415] = 1;
  EXPECT_EQ(Get(vibuild::kKXIN), header);
  // The empty password's digest, then the digest over it and the header.
  EXPECT_EQ(Get(vibuild::kBDPW), Hex("d41d8cd98f00b204e9800998ecf8427e7505fa3c21c9f600070763d159a31777"));
  EXPECT_EQ(Get(vibuild::kCPTM), Hex("000600500000"));
  // Tag 1, 'KXIN', the even-length name with its pad byte, no descriptor, no
  // externs, tag 3.
  EXPECT_EQ(Get(vibuild::kLIvi), Hex("0001" "4b58494e" "04612e766900" "0000" "00000000" "0003"));
  int32 types = 0;
  ASSERT_EQ(RCountTypes(rf_, &types), 0);
  EXPECT_EQ(types, 4);
  // Names: the header under the VI's name, the password record under none.
  UHandle h = nullptr;
  uInt8 name[256];
  ASSERT_EQ(RGet(rf_, vibuild::kKXIN, 0, &h), 0);
  ASSERT_EQ(RGetInfo(h, nullptr, nullptr, name), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "a.vi");
  ASSERT_EQ(RGet(rf_, vibuild::kBDPW, 0, &h), 0);
  ASSERT_EQ(RGetInfo(h, nullptr, nullptr, name), 0);
  EXPECT_EQ(name[0], 0);
}

TEST_F(Builder, ResourcesComeInTheSaversOrderWithTheHeaderLast) {
  VIBuilder b("order.vi");
  b.Id(3).Add(kx::FourCC("STRG"), 3, {0, 0, 0, 0}).Add(vibuild::kVers, 4, {5, 9, 0x80, 0x99}, false);
  std::vector<vibuild::Resource> rs;
  ASSERT_EQ(b.Resources(&rs), 0);
  std::vector<std::string> types;
  for (const auto &r : rs) types.push_back(std::string(reinterpret_cast<const char *>(&r.type), 4));
  int32 last = 0;
  for (const auto &r : rs) {
    const VIResourceRow *row = VIResourceRowOf(r.type);
    ASSERT_NE(row, nullptr);
    EXPECT_GE(row->order, last);
    last = row->order;
  }
  EXPECT_EQ(rs.front().type, vibuild::kRSID);
  EXPECT_EQ(rs.back().type, vibuild::kKXIN);
}

TEST_F(Builder, ThePasswordAndLinkInformationReadBackThroughTheEngine) {
  VIBuilder b("top.vi");
  b.Password("pw").Flags(kVIFlagLocked).Extern(kLinkCodeKXIN, "sub.vi", {56, 60});
  WriteAndOpen(b);
  Bytes header = Get(vibuild::kKXIN);
  InstrHandle vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
  ReadStoredInstrHdr(header.data(), int32(header.size()), reinterpret_cast<InstrRec *>(*vi));
  EXPECT_EQ(PasswdCheckRecord(vi, header.data(), int32(header.size()), rf_, 0, 0), 0);
  EXPECT_TRUE(PasswdCheckText(vi, "pw", nullptr));
  AZDisposeHandle(reinterpret_cast<InstrRec *>(*vi)->passwordRec);
  reinterpret_cast<InstrRec *>(*vi)->passwordRec = nullptr;

  UHandle li = nullptr;
  ASSERT_EQ(RGet(rf_, vibuild::kLIvi, 0, &li), 0);
  EXPECT_EQ(LinkReadInfo(int32(intptr_t(vi)), li, nullptr, kLinkCodeKXIN), 1);
  int32 pub = 0;
  ASSERT_TRUE(LinkLookupPublic(reinterpret_cast<InstrRec *>(*vi)->name, kLinkCodeKXIN, &pub));
  int32 e = LinkRecAt(pub)->myExterns;
  ASSERT_NE(e, 0);
  EXPECT_EQ(LinkListCount(LinkRecAt(e)->list), 2);
  // The unresolved subVI marks its caller's link bad.
  EXPECT_TRUE(reinterpret_cast<InstrRec *>(*vi)->flags & kVIFlagBadSubVILink);
  LinkRemovePublic(reinterpret_cast<InstrRec *>(*vi)->name, kLinkCodeKXIN);
  AZDisposeHandle(reinterpret_cast<UHandle>(vi));
}

TEST_F(Builder, CorruptorsDropChangeAndCut) {
  struct Row {
    const char *what;
    std::function<void(VIBuilder &)> corrupt;
    int32 type;
    bool present;
    int32 size;            // -1: as built
    MgErr passwordCheck;   // of the header as stored
  } rows[] = {
      {"as built", [](VIBuilder &) {}, vibuild::kCPTM, true, 6, 0},
      {"CPTM dropped", [](VIBuilder &b) { b.Drop(vibuild::kCPTM); }, vibuild::kCPTM, false, -1, 0},
      {"header byte changed", [](VIBuilder &b) { b.FlipByte(vibuild::kKXIN, 2, 0x20); }, vibuild::kKXIN, true, 452,
       kPasswdMismatchErr},
      {"password digest changed", [](VIBuilder &b) { b.FlipByte(vibuild::kBDPW, 20); }, vibuild::kBDPW, true, 32,
       kPasswdMismatchErr},
      {"password record cut", [](VIBuilder &b) { b.Truncate(vibuild::kBDPW, 20); }, vibuild::kBDPW, true, 20,
       kPasswdMismatchErr},
      {"link information cut", [](VIBuilder &b) { b.Truncate(vibuild::kLIvi, 5); }, vibuild::kLIvi, true, 5, 0},
  };
  for (const Row &row : rows) {
    VIBuilder b("c.vi");
    row.corrupt(b);
    WriteAndOpen(b);
    bool present = false;
    Bytes got = Get(row.type, &present);
    EXPECT_EQ(present, row.present) << row.what;
    if (row.size >= 0) {
      EXPECT_EQ(int32(got.size()), row.size) << row.what;
    }
    Bytes header = Get(vibuild::kKXIN);
    InstrHandle vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
    EXPECT_EQ(PasswdCheckRecord(vi, header.data(), int32(header.size()), rf_, 0, 0), row.passwordCheck) << row.what;
    if (UHandle pr = reinterpret_cast<InstrRec *>(*vi)->passwordRec) AZDisposeHandle(pr);
    AZDisposeHandle(reinterpret_cast<UHandle>(vi));
    RCloseFile(rf_);
    rf_ = 0;
  }
}

}  // namespace

namespace {

// A VI with heaps, code and a data space: every resource in the saver's
// order, the heaps sound in standard order, the link information of the
// heaps and the data space readable by the linker's reader.
TEST_F(Builder, HeapsCodeAndDataSpaceAreWrittenThroughTheEnginesWriters) {
  ASSERT_EQ(TMInit(), 0);
  Bytes code(40, 0x90);
  std::memcpy(&code[4], "i386", 4);
  std::memcpy(&code[20], "code", 4);
  VIBuilder b("full.vi");
  // In memory order: the header block, two int32 without the default mark.
  b.Panel().Diagram().Types().Code(code).DataSpace(Hex("16005000030008006000100200000400030004000300"),
                                                   [](UPtr ds) { ds[528] = 7; });
  WriteAndOpen(b);
  for (int32 type : {vibuild::kFPHP, vibuild::kBDHP}) {
    bool present = false;
    Bytes heap = Get(type, &present);
    ASSERT_TRUE(present);
    EXPECT_EQ(CheckOHeapImage(heap.data(), int32(heap.size()), 1), 0);
    EXPECT_EQ(kx::LoadBE<int32>(heap.data() + 4), type);
  }
  bool present = false;
  EXPECT_EQ(Get(vibuild::kVICD), code);
  Get(vibuild::kDTHP, &present);
  EXPECT_TRUE(present);
  // 'DSTM' in standard order; 'DFDS' holds nothing (no element is marked).
  EXPECT_EQ(Get(vibuild::kDSTM), Hex("00160050000300080060000002100004000300040003"));
  Get(vibuild::kDFDS, &present);
  EXPECT_TRUE(present);
  // Link information of the heaps and the data space, tagged with their class.
  EXPECT_EQ(Get(vibuild::kLIfp), Hex("0001" "46504850" "0766756c6c2e7669" "0000" "00000000" "0003"));
  EXPECT_EQ(Get(vibuild::kLIbd), Hex("0001" "42444850" "0766756c6c2e7669" "0000" "00000000" "0003"));
  EXPECT_EQ(Get(vibuild::kLIds), Hex("0001" "56494453" "0766756c6c2e7669" "0000" "00000000" "0003"));
  // The header says the VI had code and a data space.
  Bytes header = Get(vibuild::kKXIN);
  EXPECT_NE(kx::LoadBE<int32>(header.data() + 16), 0);
  EXPECT_NE(kx::LoadBE<int32>(header.data() + 28), 0);
  TMExit();
}

// A type list with a descriptor the type manager refuses: the write fails
// and the type manager keeps no record of the builder's VI handle, which
// is gone once the write returns.
TEST_F(Builder, ARefusedTypeLeavesTheTypeManagerAsItWas) {
  ASSERT_EQ(TMInit(), 0);
  TypeHeapStats before{};
  CalcTypeHeapStats(&before);
  VIBuilder b("bad.vi");
  b.TypeList({Bytes{4, 0, kTDI32, 0}, Bytes{4, 0, 0xEE, 0}});
  Path p = rsctest::EnginePath((dir_ / "bad.vi").string());
  EXPECT_NE(b.Write(p), 0);
  FDisposePath(p);
  TMCollectGarbage();
  TypeHeapStats after{};
  CalcTypeHeapStats(&after);
  EXPECT_EQ(after.activeCount, before.activeCount);
  EXPECT_EQ(after.totalCount, before.totalCount);
  // The next VI writes its types as before.
  VIBuilder good("good.vi");
  good.TypeList({Bytes{4, 0, kTDI32, 0}});
  p = rsctest::EnginePath((dir_ / "good.vi").string());
  EXPECT_EQ(good.Write(p), 0);
  FDisposePath(p);
  TMExit();
}

}  // namespace
