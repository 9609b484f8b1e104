// Export of pixmaps through the export libraries, loaded by name from a
// resource folder of the suite's own: the files they write are read back
// with a standard decoder (stb_image) and compared pixel by pixel. The
// libraries stay bound for the life of the process, so the cases run in
// order in this program of their own.
#include <gtest/gtest.h>

#include <filesystem>

#include "image/imagefixture.h"
#include "mainchain.h"

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#define STBI_ONLY_JPEG
#include <stb_image.h>

namespace {

const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// The resource folder of the running case (inside its own temporary
// folder, so that a library once loaded is never written over).
std::string gResourceFolder;

namespace fs = std::filesystem;

class ImageExportTest : public imagefix::ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    gResourceFolder = temp_.File("resource");
    fs::create_directory(gResourceFolder);
    ASSERT_EQ(SetResourceDirPath(PathOf(gResourceFolder)), 0);
  }
  void TearDown() override {
    SetResourceDirPath(nullptr);
    for (Path p : paths_) FDisposePath(p);
    ImageTest::TearDown();
  }
  Path PathOf(const std::string &host) {
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText(host, &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
    paths_.push_back(p);
    return p;
  }
  static void Install(const char *built, const char *name) { fs::copy_file(built, gResourceFolder + "/" + name); }
  // A 24 x 16 pixmap at the depth: four bands of colours across, a black
  // dot at (3, 2).
  static const std::vector<DColor> &Bands() {
    static const std::vector<DColor> c{kDColorWhite, 0xFF0000, 0x0000FF, kDColorBlack};
    return c;
  }
  ImageID Pixmap(int32 depth) {
    const Rect frame{0, 0, 16, 24};
    ImageID pix = 0;
    EXPECT_EQ(ICreatePixmap(nullptr, &frame, depth, &pix), 0);
    IPortSave s{};
    EXPECT_EQ(IOpen(pix, &s), 0);
    for (int i = 0; i < 4; ++i) {
      const Rect band{0, static_cast<int16>(6 * i), 16, static_cast<int16>(6 * i + 6)};
      DSelectNormPen(Bands()[i], Bands()[i]);
      DPaintRect(&band);
    }
    DSelectNormPen(kDColorBlack, kDColorBlack);
    DSetPixel(3, 2);
    IClose(pix, &s);
    return pix;
  }
  // The colour a band shows at the depth.
  static uint32_t Expected(int x, int y, int32 depth) {
    DColor c = x == 3 && y == 2 ? kDColorBlack : Bands()[x / 6];
    if (depth == 1) return c == kDColorWhite ? 0xFFFFFF : 0;
    if (depth <= 8) c = MIndexToDColor(DColorToMIndex(c, depth), depth);
    return c & 0xFFFFFF;
  }
  // The decoded file as 0xRRGGBB pixels, or empty.
  static std::vector<uint32_t> Decode(const std::string &host, int *w, int *h) {
    int n = 0;
    unsigned char *data = stbi_load(host.c_str(), w, h, &n, 3);
    if (!data) return {};
    std::vector<uint32_t> out(static_cast<size_t>(*w) * *h);
    for (size_t i = 0; i < out.size(); ++i)
      out[i] = uint32_t(data[3 * i]) << 16 | uint32_t(data[3 * i + 1]) << 8 | data[3 * i + 2];
    stbi_image_free(data);
    return out;
  }
  std::vector<Path> paths_;
};

TEST_F(ImageExportTest, JpegFilesDecodeToThePixmapWithinTheCodingLoss) {
  Install(KX_JPEG_LIB, "kxjpeg.dll");
  const ImageID pix = Pixmap(24);
  const std::string host = temp_.File("out.jpg");
  ASSERT_EQ(IWriteJPEGFile(PathOf(host), pix, 24, 95), 0);
  int w = 0, h = 0;
  const std::vector<uint32_t> got = Decode(host, &w, &h);
  ASSERT_EQ(w, 24);
  ASSERT_EQ(h, 16);
  // Away from the band edges, where the coding blurs, each channel lies
  // within a small distance.
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 24; ++x) {
      if (x % 6 == 0 || x % 6 == 5 || (std::abs(x - 3) <= 2 && std::abs(y - 2) <= 2)) continue;
      const uint32_t want = Expected(x, y, 24), have = got[static_cast<size_t>(y) * 24 + x];
      for (int shift : {0, 8, 16})
        ASSERT_NEAR(int((have >> shift) & 0xFF), int((want >> shift) & 0xFF), 24) << x << "," << y;
    }
  IRelease(pix);
}

TEST_F(ImageExportTest, WithoutThePngLibraryNothingIsWrittenAndTheNextExportTriesAgain) {
  const ImageID pix = Pixmap(24);
  const std::string host = temp_.File("first.png");
  const Path path = PathOf(host);
  EXPECT_EQ(IWritePNGFile(path, pix, 24, 6), fNotFound) << "the loader's error for a missing file";
  EXPECT_FALSE(fs::exists(host));
  Install(KX_PNG_LIB, "kxpng.dll");
  ASSERT_EQ(IWritePNGFile(path, pix, 24, 6), 0);
  int w = 0, h = 0;
  EXPECT_EQ(Decode(host, &w, &h).size(), 24u * 16u);
  IRelease(pix);
}

TEST_F(ImageExportTest, PngFilesDecodeToThePixmapsPixelsAtEveryDepth) {
  Install(KX_PNG_LIB, "kxpng.dll");
  // A depth the export has no layout for is written at 8 bits.
  const struct {
    int32 pixmapDepth, exportDepth, expectedDepth;
  } cases[] = {{1, 1, 1}, {4, 4, 4}, {8, 8, 8}, {32, 16, 16}, {24, 24, 24}, {32, 32, 32}, {32, 5, 8}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.exportDepth);
    const ImageID pix = Pixmap(c.pixmapDepth);
    const std::string host = temp_.File("depth" + std::to_string(c.exportDepth) + ".png");
    ASSERT_EQ(IWritePNGFile(PathOf(host), pix, c.exportDepth, 9), 0);
    int w = 0, h = 0;
    const std::vector<uint32_t> got = Decode(host, &w, &h);
    ASSERT_EQ(w, 24);
    ASSERT_EQ(h, 16);
    for (int y = 0; y < 16; ++y)
      for (int x = 0; x < 24; ++x) {
        uint32_t want = Expected(x, y, c.expectedDepth);
        if (c.expectedDepth == 16) want &= 0xF8F8F8, want |= (want >> 5) & 0x070707;
        ASSERT_EQ(got[static_cast<size_t>(y) * 24 + x], want) << x << "," << y;
      }
    IRelease(pix);
  }
}

TEST_F(ImageExportTest, AFailedWriteGivesTheLibrarysErrorAndLeavesNoFile) {
  Install(KX_PNG_LIB, "kxpng.dll");
  const ImageID pix = Pixmap(24);
  const std::string host = temp_.File("no-such-folder/out.png");
  EXPECT_NE(IWritePNGFile(PathOf(host), pix, 24, 6), 0);
  EXPECT_FALSE(fs::exists(host));
  // Reading pixels of an image that is not a pixmap fails before the call.
  const ImageID icon = Icon(kIconImage, [](int, int) { return 1; });
  const std::string other = temp_.File("icon.png");
  EXPECT_EQ(IWritePNGFile(PathOf(other), icon, 1, 6), mgArgErr);
  EXPECT_FALSE(fs::exists(other));
  IRelease(icon);
  IRelease(pix);
}

}  // namespace
