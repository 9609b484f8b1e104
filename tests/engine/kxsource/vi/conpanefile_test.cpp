// Connector panes in VI files: terminal assignments survive a save and a
// load, and a pane whose terminals overrun its object or link past its
// count is refused as a load error.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "bigendian.h"
#include "font.h"
#include "kxarchive.h"
#include "kxclasses.h"
#include "kxconpane.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "linkfixture.h"
#include "mainrsc.h"
#include "mgfont.h"
#include "mgtextedit.h"
#include "vibuilder.h"

namespace fs = std::filesystem;
using vibuild::VIBuilder;

namespace {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0);
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    // Texts read once stay loaded: read them before any test counts zones.
    uInt8 text[256];
    for (int32 list : {kLoadErrorList, kLoaderTextList, kSaveErrorList, kSaveLoadFailList})
      for (int32 item = 1; item <= 30; ++item) GetMainResString(list, item, text);
    // The fonts measure themselves the first time a font table is written.
    const std::string host = (fs::temp_directory_path() / ("cpfile_fonts_" + std::to_string(::getpid()))).string();
    Path p = rsctest::EnginePath(host);
    ResFileRefNum rf = 0;
    ASSERT_EQ(RCreateFile(p, 1, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
    TSaveFontReference(gAppFont);
    ASSERT_EQ(TSaveFontTable(rf, standard, 3), 0);
    RCloseFile(rf);
    FDisposePath(p);
    fs::remove(host);
    Path temp = FNotAPath(nullptr);
    ASSERT_EQ(VITempFolder(temp), 0);
    FDisposePath(temp);
  }
  void TearDown() override { DisposeVITempFolder(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

class PaneFiles : public linktest::LinkerTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("cpfile_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  Path PathOf(const std::string &leaf) { return rsctest::EnginePath((dir_ / leaf).string()); }
  // The VI of the file, or null with the loader's status in *status.
  InstrHandle Load(const std::string &leaf, int32 *status = nullptr) {
    Path p = PathOf(leaf);
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    InstrHandle vi = nullptr;
    // The loader owns the path and the open file from here on.
    const int32 s = LoadInstrument(p, 0, nullptr, rf, &vi, 0);
    if (status) *status = s;
    return s == 2 ? vi : nullptr;
  }
  MgErr Write(const VIBuilder &b, const std::string &leaf) {
    Path p = PathOf(leaf);
    const MgErr err = b.Write(p);
    FDisposePath(p);
    return err;
  }
  MgErr Save(InstrHandle vi, const std::string &leaf) {
    Path p = PathOf(leaf);
    const MgErr err = SaveInstrument(vi, kSaveDiagram, p);
    FDisposePath(p);
    return err;
  }
  fs::path dir_;
};

// The panel of two controllers on pattern 4802 (three terminals): terminal 0
// the first, terminal 2 the second, the pane's last word of terminal
// `linkTerm` set to `link` and its count to `count`.
std::function<void(OHeap)> PanePanel(int32 linkTerm = -1, int32 link = 0, int32 count = 3) {
  return [=](OHeap fp) {
    vibuild::TerminalPanel({{0, 0, false, kClassNumeric}, {2, 0, true, kClassNumeric}})(fp);
    const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    const int32 pane = ConPaneNewFromPattern(fp, 4802);
    ASSERT_NE(pane, 0);
    kx::OHeapWord(fp, top + 48) = pane;
    const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
    for (int32 i = 0; i < 2; ++i) {
      const int32 dco = kx::PartHdr(fp, ObjListEntry(fp, list, i))->owner;
      kx::OHeapWord(fp, pane + kCPHead + kCPTermSize * (i * 2)) = dco;
      kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->dco.flags |= kDCOAssigned | kDCOClass2;
    }
    if (linkTerm >= 0) {
      const int16 f = int16(link);
      std::memcpy(*fp + pane + kCPHead + kCPTermSize * linkTerm + kCPTermFlags, &f, 2);
    }
    (*fp)[pane + kCPCount] = uInt8(count);
  };
}

// The controllers on the pane's terminals, by their connector numbers.
std::vector<int32> Assigned(InstrHandle vi) {
  OHeap fp = Rec(vi)->fpHeap;
  const int32 pane = ConPanePaneOf(fp);
  std::vector<int32> out;
  for (int32 t = 0; t < ConPaneCount(fp, pane); ++t) {
    const int32 dco = ConPaneTermController(fp, pane, t);
    out.push_back(dco ? kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->conNum : -1);
  }
  return out;
}

TEST_F(PaneFiles, AssignmentsSurviveASaveAndALoad) {
  VIBuilder b("pane.vi");
  b.Flags(kVIFlagLoadFP).Panel(PanePanel(1, kCPTermLinked | 0));
  ASSERT_EQ(Write(b, "pane.vi"), 0);
  InstrHandle vi = Load("pane.vi");
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(Assigned(vi), (std::vector<int32>{0, -1, 2}));
  ASSERT_EQ(Save(vi, "again.vi"), 0);
  DisposeVI(vi, 1);
  vi = Load("again.vi");
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(Assigned(vi), (std::vector<int32>{0, -1, 2}));
  OHeap fp = Rec(vi)->fpHeap;
  const int32 pane = ConPanePaneOf(fp);
  int32 id;
  std::memcpy(&id, *fp + pane, 4);
  EXPECT_EQ(id, 4802);
  int16 link;
  std::memcpy(&link, *fp + pane + kCPHead + kCPTermSize + kCPTermFlags, 2);
  EXPECT_EQ(link, kCPTermLinked | 0);
  DisposeVI(vi, 1);
  EXPECT_EQ(linktest::Asserts(), 0);
}

TEST_F(PaneFiles, ADamagedPaneIsALoadError) {
  struct Row {
    const char *what;
    int32 linkTerm, link, count;
  } const rows[] = {
      {"a link past the count", 1, kCPTermLinked | 3, 3},
      {"a link far past the count", 0, kCPTermLinked | 0xFF, 3},
      {"more terminals than the object holds", -1, 0, 9},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    VIBuilder b("bad.vi");
    b.Flags(kVIFlagLoadFP).Panel(PanePanel());
    ASSERT_EQ(Write(b, "bad.vi"), 0);
    // The pane in the file, found by its id and square, damaged in place.
    const std::string file = (dir_ / "bad.vi").string();
    std::vector<char> bytes;
    {
      std::ifstream in(file, std::ios::binary);
      bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    const char head[] = {0, 0, 0x12, char(0xC2), 0, 0, 0, 0, 0, 32, 0, 32};
    auto at = std::search(bytes.begin(), bytes.end(), head, head + sizeof head);
    ASSERT_NE(at, bytes.end());
    const size_t pane = size_t(at - bytes.begin());
    ASSERT_EQ(bytes[pane + kCPCount], 3);
    bytes[pane + kCPCount] = char(r.count);
    if (r.linkTerm >= 0) {
      bytes[pane + kCPHead + kCPTermSize * r.linkTerm + kCPTermFlags] = char(r.link >> 8);
      bytes[pane + kCPHead + kCPTermSize * r.linkTerm + kCPTermFlags + 1] = char(r.link & 0xFF);
    }
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out.write(bytes.data(), std::streamsize(bytes.size()));
    }
    int32 status = 0;
    InstrHandle vi = Load("bad.vi", &status);
    EXPECT_EQ(vi, nullptr);
    EXPECT_NE(status, 2);
    if (vi) DisposeVI(vi, 1);
  }
}

}  // namespace
