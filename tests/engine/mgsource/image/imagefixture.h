// The image manager on the drawing manager: a shown window as the current
// port, the image table started, a resource file of the test's own, and
// helpers that make icons and read pixels back.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "debugger.h"
#include "draw/drawfixture.h"
#include "failurelog.h"
#include "imageint.h"
#include "imagemgr.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "testenv.h"

namespace imagefix {

inline std::vector<std::string> &DebugLines() {
  static std::vector<std::string> lines;
  return lines;
}
inline void Capture(std::string_view text, void *) { DebugLines().emplace_back(text); }

class ImageTest : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
    ASSERT_EQ(kx::image::TableSize(), 350);
    DebugLines().clear();
    kxplat::SetDebugOutputSink(Capture, nullptr);
    kx::SetDebugging(true);
  }
  void TearDown() override {
    CloseFile();
    ICloseImageMgr();
    kxplat::SetDebugOutputSink(nullptr, nullptr);
    DrawTest::TearDown();
  }

  // A resource file of the test's own, opened read-write.
  ResFileRefNum OpenFile() {
    if (!rsc_) {
      const std::string host = temp_.File("images.rsc");
      std::string text;
      EXPECT_EQ(kxplat::HostToEngineText(host, &text), kxplat::HostPathStatus::ok);
      if (!path_) {
        EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &path_), 0);
      }
      if (!std::filesystem::exists(host)) {
        EXPECT_EQ(RCreateFile(path_, 0, kx::FourCC("KSTX"), kx::FourCC("KXRS"), 0666), 0);
      }
      EXPECT_EQ(ROpenFile(path_, 0, &rsc_, nullptr, nullptr), 0);
    }
    return rsc_;
  }
  // Writes the file out, closes it and opens it again (a real round trip).
  ResFileRefNum Reopen() {
    EXPECT_EQ(RUpdateFile(rsc_), 0);
    RCloseFile(rsc_);
    rsc_ = 0;
    return OpenFile();
  }
  void CloseFile() {
    if (rsc_) RCloseFile(rsc_);
    rsc_ = 0;
    if (path_) FDisposePath(path_);
    path_ = nullptr;
  }
  // Adds raw bytes as a resource.
  void AddRaw(const char (&type)[5], int32 id, const std::vector<uInt8> &bytes) {
    UHandle h = AZNewHandle(static_cast<int32>(bytes.size()));
    ASSERT_NE(h, nullptr);
    if (!bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
    ASSERT_EQ(RAdd(h, OpenFile(), kx::FourCC(type), id, nullptr), 0);
  }

  // An icon of the kind whose pixels come from f(x, y) (an index; 1 = black
  // for one-bit kinds).
  template <class F>
  static ImageID Icon(int32 kind, F f) {
    const int32 rb = kx::image::IconRowBytes(kind), depth = kx::image::IconDepth(kind);
    UHandle h = AZNewHClr(rb * 32);
    for (int32 y = 0; y < 32; ++y)
      for (int32 x = 0; x < 32; ++x) {
        const int32 bit = x * depth;
        (*h)[y * rb + bit / 8] |= static_cast<uInt8>((f(x, y) & ((1 << depth) - 1)) << (8 - depth - bit % 8));
      }
    ImageID id = 0;
    EXPECT_EQ(INewIconImage(kind, h, &id), 0);
    return id;
  }
  // A family of the members made by f at each depth (f's value 0 is the
  // background, white at every depth), its mask derived.
  template <class F>
  static ImageID Family(F f, bool one = true, bool four = true, bool eight = true) {
    ImageID fam = 0;
    EXPECT_EQ(INewIconFamily(&fam), 0);
    // Background pixels are white at every depth.
    const int white4 = DColorToMIndex(kDColorWhite, 4), white8 = DColorToMIndex(kDColorWhite, 8);
    const ImageID a = one ? Icon(kIconImage, [&](int x, int y) { return f(x, y) ? 1 : 0; }) : 0;
    const ImageID b = four ? Icon(kIcon4Image, [&](int x, int y) { return f(x, y) ? f(x, y) : white4; }) : 0;
    const ImageID c = eight ? Icon(kIcon8Image, [&](int x, int y) { return f(x, y) ? f(x, y) : white8; }) : 0;
    EXPECT_EQ(ISetIconFamily(fam, a, b, c), 0);
    return fam;
  }
  static std::vector<uInt8> IconPixels(ImageID id) {
    kx::image::ImageEntry *e = kx::image::Peek(id);
    if (!e || !e->word[0]) return {};
    UHandle h = reinterpret_cast<UHandle>(static_cast<intptr_t>(e->word[0]));
    return std::vector<uInt8>(*h, *h + kx::image::IconBytes(e->kind));
  }
  // The window's pixel at (x, y), 0xRRGGBB.
  uint32_t At(int x, int y) const { return Pixels().At(x, y) & 0xFFFFFF; }
  void Clear() {
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
  }
  int Asserts() const { return kx::CountRaised(kx::RaisedFailure::Assertion); }
  bool Logged(const std::string &text) const {
    for (const std::string &l : DebugLines())
      if (l.find(text) != std::string::npos) return true;
    return false;
  }

  kxtest::TempFolder temp_{"images"};
  ResFileRefNum rsc_ = 0;
  Path path_ = nullptr;
};

}  // namespace imagefix
