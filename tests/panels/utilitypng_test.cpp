// The utility dialogs as pictures: the diagnostics dialog after a run on a
// simulated 2872, the maximum-buffers dialog, and the histogram window of a
// grey frame snapped from a simulated 2852 and of a colour frame made from
// it. Each is written as a PNG file and read back; with KX_PANELS_PNG_DIR
// set the files stay in that folder for a person to look at.
#include <dlfcn.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include "boardstest.h"
#include "pngfile.h"
#include "registry.h"
#include "show.h"
#include "vyraboard.h"
#include "vyraclient.h"
#include "vyradialogs.h"
#include "vyradll.h"

using namespace panelstest;

namespace {

// Both helpers rest on the base fixture's state. Snap opens "img0", so a test calls StartMachine
// and MakeInterface before it; Save needs only a window.
class UtilityPictures : public BoardsTest {
 protected:
  std::string Folder() const {
    // An empty value counts as unset, and both fall back to the fixture's own folder_.
    const char *keep = std::getenv("KX_PANELS_PNG_DIR");
    return keep && *keep ? std::string(keep) : folder_;
  }
  // The window as a PNG file, read back: its size, and how many pixels
  // have each of the colours asked about.
  std::map<kxplat::COLORREF, int> Save(HWND window, const std::string &name, const std::vector<kxplat::COLORREF> &colours) {
    kxmfc::PaintPending();
    const std::string path = Folder() + "/" + name;
    EXPECT_TRUE(kxplat::SaveWindowPng(window, path)) << path;
    const kxplat::Image image = ReadPngFile(path);
    kxplat::RECT r{};
    kxplat::GetWindowRect(window, &r);
    EXPECT_EQ(image.width, r.right - r.left) << name;
    EXPECT_EQ(image.height, r.bottom - r.top) << name;
    std::map<kxplat::COLORREF, int> counts;
    // Each colour asked about starts with an entry at zero. A colour that appears nowhere is then
    // still found by the caller's at(), and the loop below skips colours without an entry.
    for (kxplat::COLORREF c : colours) counts[c] = 0;
    for (std::uint32_t pixel : image.pixels) {
      // The image has red in bits 16 to 23 and blue in the low byte, a COLORREF the reverse: pixel
      // 0xFF8000 becomes 0x0080FF. The top byte is dropped.
      const kxplat::COLORREF c = ((pixel >> 16) & 0xFF) | (pixel & 0xFF00) | ((pixel & 0xFF) << 16);
      if (counts.count(c)) ++counts[c];
    }
    return counts;
  }
  // One frame of the board behind "img0".
  std::vector<std::uint8_t> Snap(std::uint32_t *width, std::uint32_t *height) {
    std::uint32_t interface = 0, session = 0;
    EXPECT_EQ(imgInterfaceOpen("img0", &interface), 0);
    EXPECT_EQ(imgSessionOpen(interface, &session), 0);
    EXPECT_EQ(imgGetAttribute(session, vyradll::DriverClient::kAttrWidth, width), 0);
    EXPECT_EQ(imgGetAttribute(session, vyradll::DriverClient::kAttrHeight, height), 0);
    std::vector<std::uint8_t> image(std::size_t(*width) * *height);
    std::atomic<bool> feeding{true};
    // imgSnap occupies this thread, so a second one keeps running frames on board 0 until the snap
    // has returned.
    std::thread feeder([&] {
      while (feeding) machine_->Board(0).RunFrames(1);
    });
    void *into = image.data();
    EXPECT_EQ(imgSnap(session, &into), 0);
    // The feeder uses this local flag by reference, so it is told to stop and joined before the
    // function returns.
    feeding = false;
    feeder.join();
    imgClose(session, 1);
    imgClose(interface, 1);
    return image;
  }
};

TEST_F(UtilityPictures, DiagnosticsAfterARunAndMaximumBuffers) {
  constexpr std::uint32_t kSerial = 0x2872A1;
  StartMachine({{0x2872, 4, kSerial}});
  std::string root = "C:" + folder_;
  // The registered value is a Windows path: a folder_ of "/tmp/x" gives "C:\tmp\x".
  std::replace(root.begin(), root.end(), '/', '\\');
  // The size has one added for the terminating null, which belongs to the data of a string value.
  ASSERT_EQ(kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, kProductKey, "QVVYRAPATH", kxplat::kRegSz,
                                   reinterpret_cast<const std::uint8_t *>(root.c_str()),
                                   static_cast<std::uint32_t>(root.size() + 1)),
            kxplat::kRegSuccess);
  std::filesystem::create_directories(folder_ + "/bin");
  std::filesystem::copy_file(std::string(KX_DIAG_BIN) + "/test2874.dll", folder_ + "/bin/test2874.dll");
  // Dialog templates are loaded from the module set here, so this comes before either Create.
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  {
    CDiagDlg dialog;
    dialog.m_nPciId = 0x6A751E3D;
    dialog.m_nSerialNumber = kSerial;
    ASSERT_TRUE(dialog.Create(IDD_DIAGNOSTICS));
    dialog.ShowWindow(kxplat::SW_SHOW);
    testing::internal::CaptureStdout();
    // SendMessageA returns once the click has been handled, so the picture is taken after the
    // button's handler is done.
    kxplat::SendMessageA(kxplat::GetDlgItem(dialog.m_hWnd, IDC_DIAG_RUN), kxmfc::BM_CLICK, 0, 0);
    testing::internal::GetCapturedStdout();
    const auto counts = Save(dialog.m_hWnd, "diagnostics.png", {0x000000});
    EXPECT_GT(counts.at(0x000000), 500) << "the result lines' text";
    kxplat::SendMessageA(dialog.m_hWnd, kxplat::WM_CLOSE, 0, 0);
  }
  CMaxBufDlg buffers;
  ASSERT_TRUE(buffers.Create(IDD_MAXBUFFERS));
  buffers.ShowWindow(kxplat::SW_SHOW);
  const auto counts = Save(buffers.m_hWnd, "maxbuffers.png", {0x000000});
  EXPECT_GT(counts.at(0x000000), 300);
}

TEST_F(UtilityPictures, HistogramsOfAGreyAndAColourFrame) {
  constexpr std::uint32_t kSerial = 0x2852B2;
  StartMachine({{0x2852, 2, kSerial}});
  MakeInterface("img0", 1, kSerial, {"c0.icd"});
  std::uint32_t width = 0, height = 0;
  const std::vector<std::uint8_t> grey = Snap(&width, &height);
  // Snap only uses EXPECT, which does not end the test; a width still at 0 ends it here.
  ASSERT_GT(width, 0u);

  auto *holder = new CVyraDialogs(kUtilityHistogram);  // the window deletes it
  ASSERT_NE(holder->m_pDialog, nullptr);
  holder->m_hFrameWnd = frame_->Window();
  holder->UpdateMembers();
  holder->CoerceWndPos(10, 10);
  const HWND window = holder->m_pDialog->m_hWnd;
  HistogramImage record{};
  // The size is in bytes: width * height for grey, four times that for the colour frame below.
  record.size = width * height;
  record.bytesPerPixel = 1;
  record.bitsPerPixel = 8;
  // The record carries a bare pointer. Both pixel vectors are locals of the test and so outlive
  // the window, which is closed before the end.
  record.pixels = grey.data();
  ASSERT_EQ(kxplat::SendMessageA(window, WM_HISTOGRAM, kHistogramImage,
                                 static_cast<kxmfc::LPARAM>(reinterpret_cast<std::uintptr_t>(&record))),
            0);
  auto counts = Save(window, "histogram-grey.png", {0x00FF00, 0x0000FF});
  EXPECT_GT(counts.at(0x00FF00), 100);
  EXPECT_EQ(counts.at(0x0000FF), 0);

  // The colour frame: red the board's grey, green its inverse, blue half.
  std::vector<std::uint8_t> colour;
  colour.reserve(grey.size() * 4);
  // The bytes of a pixel are blue, green, red and an unused zero: a grey of 200 gives 100, 55,
  // 200, 0.
  for (std::uint8_t g : grey)
    colour.insert(colour.end(), {static_cast<std::uint8_t>(g / 2), static_cast<std::uint8_t>(255 - g), g, 0});
  record.colour = 1;
  record.size = static_cast<std::uint32_t>(colour.size());
  record.bytesPerPixel = 4;
  record.bitsPerPixel = 32;
  record.pixels = colour.data();
  ASSERT_EQ(kxplat::SendMessageA(window, WM_HISTOGRAM, kHistogramImage,
                                 static_cast<kxmfc::LPARAM>(reinterpret_cast<std::uintptr_t>(&record))),
            0);
  counts = Save(window, "histogram-colour.png", {0x0000FF, 0x00FF00, 0xFF0000});
  for (const auto &[c, n] : counts) EXPECT_GT(n, 50) << std::hex << c;
  // The close also ends holder, so neither it nor the window is used afterwards.
  kxplat::SendMessageA(window, kxplat::WM_CLOSE, 0, 0);
  // The whole list is compared, so a second notice of any kind would fail as well.
  EXPECT_EQ(Notices(), std::vector<std::uint32_t>{kNoticeHistogramClosed});
}

}  // namespace
