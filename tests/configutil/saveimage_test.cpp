// Save Image: what the dialog is asked to offer, the writer by extension,
// the messages of failures and the last image folder, through a scripted
// chooser and once through the real dialog.
#include <gtest/gtest.h>

#include <cstring>
#include <sys/stat.h>
#include <vector>

#include "afxext.h"
#include "imagereader.h"
#include "msgbox.h"
#include "saveimage.h"
#include "testenv.h"
#include "winserver.h"

using namespace vyraconfig;
using namespace kxmfc;

namespace {

// Turns a host path into the form the dialogs deal in: "/tmp/a.bmp" becomes "C:\tmp\a.bmp". The
// scripted chooser answers in this form, while Exists and the image readers take the host path.
std::string Windows(const std::string &host) {
  std::string text = "C:" + host;
  for (char &c : text)
    if (c == '/') c = '\\';
  return text;
}

bool Exists(const std::string &path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

// An image of the video window: a header of the depth and its pixels.
struct ShownImage {
  vyraimaging::CDIB dib;
  std::vector<std::uint8_t> pixels;
  // Refers to dib and pixels of this same object, so it holds only while the ShownImage lives; a
  // copied ShownImage would still refer to the first one's picture.
  SaveImageSource source;
  // Depth and storage are given apart, since 12 bits lie in 2 bytes and 24 bits in 4: a 30 by 20
  // image of 12 bits has 600 pixels in 1200 bytes.
  ShownImage(std::uint32_t w, std::uint32_t h, std::uint32_t bits, std::uint32_t bytes) {
    dib.Create(std::int32_t(w), std::int32_t(h), bits, bits >= 24);
    pixels.resize(std::size_t(w) * h * bytes);
    // The cast keeps the low 8 bits: byte 20 is 260 + 2 = 262, stored as 6. Rows of 30 bytes
    // differ from their neighbours, so a picture shifted by a row shows in the comparison.
    for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<std::uint8_t>(i * 13 + i / 7);
    // The odd bytes are the high halves. Byte 1 is 13 and stays, byte 3 is 39 and becomes 7, so
    // the first two samples are 13 * 256 = 3328 and 26 + 7 * 256 = 1818.
    if (bytes == 2)
      for (std::size_t i = 1; i < pixels.size(); i += 2) pixels[i] &= 0x0F;  // 12 significant bits
    source = SaveImageSource{&dib, pixels.data(), pixels.size(), w, h, bits, bytes};
  }
};

class SaveImages : public testing::Test {
 protected:
  void SetUp() override {
    kxplat::ResetWindowServer();
    kxplat::SetMessageBoxEcho(false);
    kxplat::StartTestClock(1000);
    std::strcpy(last_, "C:\\before\\");
  }
  void TearDown() override {
    // The dialog test's observer holds a reference to a vector local to that test, so it has to go
    // before another test opens a dialog.
    SetFileDialogObserver(nullptr);
    kxplat::ResetWindowServer();
  }
  // A chooser that records the request and answers `name` in the folder.
  SaveFileChooser Choose(const std::string &name) {
    // The name is captured by value because the chooser outlives the argument of Choose. The
    // request is recorded before the cancel check, so a cancelled dialog counts too, and then the
    // path stays untouched.
    return [this, name](const SaveDialogRequest &r, std::string *path) {
      requests_.push_back(r);
      if (name.empty()) return false;
      *path = Windows(folder_.File(name));
      return true;
    };
  }
  // Hands over the boxes raised since the last call and empties the list, so a second call in a
  // row returns nothing. The mask 0xF0 leaves only the icon bits of the box type.
  std::vector<std::string> Boxes() {
    std::vector<std::string> out;
    for (const auto &b : kxplat::MessageBoxes()) {
      EXPECT_EQ(b.type & 0xF0, kxplat::MB_ICONEXCLAMATION) << b.text;
      out.push_back(b.text);
    }
    kxplat::ClearMessageBoxes();
    return out;
  }

  kxtest::TempFolder folder_{"kxsaveimage"};
  // Both input and output of SaveImage: the folder the dialog starts in, replaced after a
  // successful save.
  char last_[320];
  std::vector<SaveDialogRequest> requests_;
};

}  // namespace

TEST_F(SaveImages, TheWriterByExtension) {
  struct Row {
    const char *what;
    std::uint32_t bits, bytes;
    const char *name;  // empty: the user cancels
    SaveImageResult result;
    const char *box;  // "" for none
    const char *filter;
  };
  const std::string folderText = Windows(folder_.Path()) + "\\";
  // Mixed case in "a.TIF" and "c.Bmp" must not matter. For TIFF the depth decides, not the
  // storage: 24 and 32 bits both take 4 bytes, yet only 24 is written.
  const Row rows[] = {
      {"8 bits as BMP", 8, 1, "a.bmp", SaveImageResult::saved, "", kSaveFilterAll},
      {"8 bits as TIFF", 8, 1, "a.TIF", SaveImageResult::saved, "", kSaveFilterAll},
      {"12 bits as TIFF", 12, 2, "deep.tif", SaveImageResult::saved, "", kSaveFilterDeep},
      {"24 bits as TIFF", 24, 4, "c.tif", SaveImageResult::saved, "", kSaveFilterAll},
      {"32 bits as BMP", 32, 4, "c.Bmp", SaveImageResult::saved, "", kSaveFilterAll},
      {"32 bits as TIFF", 32, 4, "x.tif", SaveImageResult::notSupported, kFormatNotSupported, kSaveFilterAll},
      {"a JPEG", 8, 1, "x.jpg", SaveImageResult::notSupported, kFormatNotSupported, kSaveFilterAll},
      {"no extension", 8, 1, "x", SaveImageResult::notSupported, kFormatNotSupported, kSaveFilterAll},
      {"BMP into no folder", 8, 1, "none/x.bmp", SaveImageResult::failed, kErrorSavingFile, kSaveFilterAll},
      {"TIFF into no folder", 12, 2, "none/x.tif", SaveImageResult::failed, kErrorSavingFile, kSaveFilterDeep},
      {"cancelled", 8, 1, "", SaveImageResult::cancelled, "", kSaveFilterAll},
  };
  for (const Row &r : rows) {
    SCOPED_TRACE(r.what);
    // Emptied for each row, so that a size of 1 below means exactly one dialog for this save.
    requests_.clear();
    std::strcpy(last_, "C:\\before\\");
    ShownImage image(30, 20, r.bits, r.bytes);
    EXPECT_EQ(SaveImage(image.source, Choose(r.name), last_), r.result);
    ASSERT_EQ(requests_.size(), 1u);
    EXPECT_EQ(requests_[0].filter, r.filter);
    EXPECT_EQ(requests_[0].defaultExtension, "bmp");
    EXPECT_EQ(requests_[0].initialName, "untitled");
    EXPECT_EQ(requests_[0].initialFolder, "C:\\before\\");
    EXPECT_EQ(requests_[0].flags, DWORD(OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT));
    const std::vector<std::string> boxes = Boxes();
    if (*r.box)
      EXPECT_EQ(boxes, std::vector<std::string>{r.box});
    else
      EXPECT_TRUE(boxes.empty());
    const bool saved = r.result == SaveImageResult::saved;
    EXPECT_EQ(std::string(last_), saved ? folderText : "C:\\before\\") << "the folder moves only with a save";
    // The cancelled row names no file to look for. The rows share one folder, so a row that must
    // leave no file needs a name that no saving row has used.
    if (*r.name) {
      EXPECT_EQ(Exists(folder_.File(r.name)), saved);
    }
  }
}

TEST_F(SaveImages, FilesReadBack) {
  // 12 bits: one strip, black is zero, big-endian, 0 to 4095.
  ShownImage deep(30, 20, 12, 2);
  ASSERT_EQ(SaveImage(deep.source, Choose("deep.tif"), last_), SaveImageResult::saved);
  const imagereader::Tiff t = imagereader::ReadTiff(imagereader::FileBytes(folder_.File("deep.tif")));
  ASSERT_EQ(t.error, "");
  EXPECT_FALSE(t.little);
  EXPECT_EQ(t.photometric, 1u);
  // In TIFF, tag 278 is the rows per strip, here the whole height, and tag 281 the largest sample
  // value.
  EXPECT_EQ(t.Value(278), 20u);
  EXPECT_EQ(t.Value(281), 4095u);
  // The memory holds the low byte first whatever the file's order, and the shift binds before the
  // or: bytes 0 and 13 give sample 3328.
  for (std::size_t i = 0; i < 600; ++i) ASSERT_EQ(t.samples[i], std::uint32_t(deep.pixels[2 * i] | deep.pixels[2 * i + 1] << 8));
  // 8 bits: no options (little-endian, the grey palette).
  ShownImage grey(30, 20, 8, 1);
  ASSERT_EQ(SaveImage(grey.source, Choose("grey.tif"), last_), SaveImageResult::saved);
  const imagereader::Tiff g = imagereader::ReadTiff(imagereader::FileBytes(folder_.File("grey.tif")));
  EXPECT_TRUE(g.little);
  EXPECT_EQ(g.photometric, 3u);
  EXPECT_EQ(g.stripBytes, grey.pixels);
  // The bitmap upright, its rows padded.
  ASSERT_EQ(SaveImage(grey.source, Choose("grey.bmp"), last_), SaveImageResult::saved);
  const imagereader::Bmp b = imagereader::ReadBmp(imagereader::FileBytes(folder_.File("grey.bmp")));
  ASSERT_EQ(b.error, "");
  // Row r begins at pixel 30 * r of the unpadded source, while the file pads each 30-byte row to
  // 32.
  for (std::size_t r = 0; r < 20; ++r)
    ASSERT_TRUE(std::equal(b.rows[r].begin(), b.rows[r].end(), grey.pixels.begin() + std::ptrdiff_t(30 * r)));
  // Nothing to save: no dialog.
  SaveImageSource none;
  EXPECT_EQ(SaveImage(none, Choose("x.bmp"), last_), SaveImageResult::noImage);
  // The three saves above asked once each; the empty source added no request.
  EXPECT_EQ(requests_.size(), 3u);
}

TEST_F(SaveImages, ThroughTheSaveDialog) {
  // The real dialog: it starts in the last image folder with the offered
  // filter, the user types a name and presses OK; the folder is then the
  // file's.
  std::strcpy(last_, (Windows(folder_.Path()) + "\\").c_str());
  std::vector<FileDialogOffer> offers;
  // The dialog is modal, so SaveImage does not return until it closes. The name and the click must
  // therefore be supplied from inside the observer.
  SetFileDialogObserver([&offers](HWND dialog, const FileDialogOffer &offer) {
    offers.push_back(offer);
    SetWindowTextA(GetDlgItem(dialog, static_cast<int>(kFileNameEdit)), "shown");
    // Window rectangles are in screen coordinates; the middle of the OK button takes the move,
    // press and release that make one click.
    RECT r;
    GetWindowRect(GetDlgItem(dialog, IDOK), &r);
    const int x = (r.left + r.right) / 2, y = (r.top + r.bottom) / 2;
    kxplat::QueueInput({kxplat::MoveAt(0, x, y), kxplat::ButtonAt(0, 1, true, x, y), kxplat::ButtonAt(0, 1, false, x, y)});
  });
  ShownImage image(16, 8, 8, 1);
  EXPECT_EQ(SaveImage(image.source, FileDialogChooser(nullptr), last_), SaveImageResult::saved);
  ASSERT_EQ(offers.size(), 1u);
  EXPECT_FALSE(offers[0].open);
  EXPECT_EQ(offers[0].filters,
            (std::vector<std::pair<std::string, std::string>>{{"BMP File (*.bmp)", "*.bmp"}, {"TIFF File (*.tif)", "*.tif"}}));
  EXPECT_EQ(offers[0].initialName, "untitled");
  EXPECT_EQ(offers[0].initialFolder, Windows(folder_.Path())) << "the dialog shows the folder without its separator";
  EXPECT_EQ(std::string(last_), Windows(folder_.Path()) + "\\");
  // The user typed "shown" without an extension, and the dialog added the default "bmp". With the
  // scripted chooser above, a bare "x" stays bare and is refused.
  const imagereader::Bmp b = imagereader::ReadBmp(imagereader::FileBytes(folder_.File("shown.bmp")));
  EXPECT_EQ(b.error, "");
  EXPECT_EQ(b.width, 16);
}
