// Pictures a person can read: the dialog with every control kind and the
// four-page sheet as PNG files, and the same dialog live on an X server.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <thread>

#include "mfctest.h"
#include "afxext.h"
#include "pngfile.h"
#include "sample.h"
#include "show.h"
#include "xvfb.h"

using namespace mfctest;

namespace {

class Show : public MfcTest {
 protected:
  void SetUp() override {
    MfcTest::SetUp();
    std::string tmpl = (std::filesystem::temp_directory_path() / "mfcshow-XXXXXX").string();
    ASSERT_NE(mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override {
    SetFileDialogObserver(nullptr);
    AfxClearDocTemplates();
    StopPresenter();
    std::filesystem::remove_all(dir_);
    MfcTest::TearDown();
  }
  static int Colours(const Image &img) { return static_cast<int>(std::set<std::uint32_t>(img.pixels.begin(), img.pixels.end()).size()); }
  std::string dir_;
};

TEST_F(Show, EveryControlAndTheSheetAsPng) {
  const std::string dialogFile = dir_ + "/gallery.png", sheetFile = dir_ + "/sheet.png";
  std::string why;
  ASSERT_TRUE(SaveShowablePng("gallery", dialogFile, &why)) << why;
  ASSERT_TRUE(SaveShowablePng("gallery-sheet", sheetFile, &why)) << why;
  const Image dialog = ReadPngFile(dialogFile), sheet = ReadPngFile(sheetFile);
  EXPECT_GE(dialog.width, 262 * 6 / 4);
  EXPECT_GE(dialog.height, 172 * 13 / 8);
  EXPECT_GE(Colours(dialog), 6) << "face, text, field, highlight, shadow and the curve at least";
  EXPECT_GE(Colours(sheet), 4);

  // The picture item shows the log curve: white field, blue curve.
  auto d = MakeShowable("gallery", &why);
  ASSERT_NE(d, nullptr) << why;
  PaintPending();
  Image picture;
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdPicture), &picture));
  EXPECT_EQ(picture.At(60, 60), 0xFFFFFFu);
  bool blue = false;
  for (std::uint32_t p : picture.pixels) blue = blue || p == 0x0000C0u;
  EXPECT_TRUE(blue);
  // The edit's field is white, the read-only edit's is the face colour.
  Image field, readOnly;
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdName), &field));
  ASSERT_TRUE(CopyClientImage(::kxplat::GetDlgItem(d->m_hWnd, kIdSerial), &readOnly));
  EXPECT_EQ(field.At(field.width - 5, field.height / 2), 0xFFFFFFu);
  EXPECT_EQ(readOnly.At(readOnly.width - 5, readOnly.height / 2), 0xC0C0C0u);

  std::string unknown;
  EXPECT_FALSE(SaveShowablePng("no-such-thing", dir_ + "/x.png", &unknown));
  EXPECT_NE(unknown.find("no-such-thing"), std::string::npos);
  EXPECT_FALSE(SaveShowablePng("dialog:4711", dir_ + "/x.png", &unknown));
  const auto names = ShowableNames();
  EXPECT_NE(std::find(names.begin(), names.end(), "gallery-sheet"), names.end());
}

TEST_F(Show, LiveUnderXvfb) {
  if (!X11PresenterBuilt()) GTEST_SKIP() << "this build has no libX11 for i386";
  xvfb::DisplayScope display;
  const std::string failed = display.Start();
  if (!failed.empty()) GTEST_SKIP() << failed;
  std::string why;
  ASSERT_EQ(StartPresenter(PresenterKind::X11, &why), PresenterKind::X11) << why;
  auto d = MakeShowable("gallery", &why);
  ASSERT_NE(d, nullptr) << why;
  PaintPending();
  const Image screen = ComposeScreen();
  const std::string file = dir_ + "/x11.png";
  Image shot;
  for (int attempt = 0; attempt < 200; ++attempt) {
    ASSERT_TRUE(SavePresentedPng(file));
    shot = ReadPngFile(file);
    if (shot.pixels == screen.pixels) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the X server's pace, not the system's time
  }
  EXPECT_EQ(shot.pixels, screen.pixels) << "the X server shows the dialog";
  d.reset();
  StopPresenter();
  display.Restore();
}

TEST_F(Show, TheSampleProgramAsPng) {
  const std::string file = dir_ + "/sample.png";
  std::string why;
  ASSERT_TRUE(SaveShowablePng("sample", file, &why)) << why;
  const Image shot = ReadPngFile(file);
  EXPECT_EQ(shot.width, 585);
  EXPECT_EQ(shot.height, 418);
  EXPECT_GE(Colours(shot), 8) << "caption, faces, tree images, text";
}

}  // namespace
