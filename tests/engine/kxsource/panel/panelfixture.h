// The panel suites' shared fixture: the drawing manager's shown window with
// the fake font, the text and image managers and the panel's methods
// registered; and a recorded picture read back as a log of its records.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "bigendian.h"
#include "draw/drawfixture.h"
#include "failurelog.h"
#include "font.h"
#include "kxneighbours.h"
#include "kxobjquery.h"
#include "kxpicc.h"
#include "kxpanel.h"
#include "kxtypemgr.h"
#include "mgimage.h"
#include "picture.h"

namespace panelfix {

inline int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }

// The built-in procedural images as start-up makes them, answered by the
// image index for 9 to 383 (the standard controls' frames name them).
inline std::vector<ImageID> &BuiltInImages() {
  static std::vector<ImageID> images;
  return images;
}
inline void MakeBuiltInImages() {
  BuiltInImages().assign(kFPImageCount, 0);
  for (int32 i = 0; i < kFPImageCount; ++i)
    INewProcImage(FPImageTable()[i].proc, FPImageTable()[i].param, &BuiltInImages()[i]);
  ObjQueryHooks().glyphImage = [](int32 n) {
    return n >= kFirstFPImage && n < kFirstFPImage + kFPImageCount ? BuiltInImages()[n - kFirstFPImage] : 0;
  };
  GlyphTablesSetup(1);
}
inline void ForgetBuiltInImages() {
  GlyphTablesSetup(0);
  ObjQueryHooks().glyphImage = nullptr;
  BuiltInImages().clear();
}

// The type manager, for suites whose controls have types.
struct TypesEnv : testing::Environment {
  void SetUp() override { ASSERT_EQ(TMInit(), 0); }
};

class PanelFixture : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    ASSERT_EQ(TXInitText(), mgNoErr);
    IInitImageMgr(800);
    MakeBuiltInImages();
    RegisterPanelMethods();
    kx::SetContinueAfterFailure(true);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    PanelHooks() = PanelNeighbours{};
    ObjEditHooks().heapIsObjSelected = nullptr;
    ObjDataHooks().arrayEltPtr = nullptr;
    PanelSwitches() = PanelDrawSwitches{};
    DisplayFlags() = PanelDisplayFlags{};
    ForgetRefNumGlyphs();
    ForgetBuiltInImages();
    ICloseImageMgr();
    TXFinishText();
    kxplat::SetFontBackend(nullptr);
    DrawTest::TearDown();
  }
};

// One record of a recorded picture: its opcode and its leading rectangle
// (for the rectangle records) and colour words.
struct Op {
  int32 code;
  Rect r;
  uInt32 colour;
};

inline std::vector<Op> ReadLog(const kx::draw::KXPicture &pict) {
  std::vector<Op> out;
  int32 n;
  std::memcpy(&n, *pict.stream, 4);
  const uInt8 *p = reinterpret_cast<const uInt8 *>(*pict.stream) + 4, *end = p + n;
  while (end - p >= 6) {
    const int32 code = kx::LoadBE<int16>(p), size = kx::LoadBE<int32>(p + 2);
    const uInt8 *d = p + 6;
    if (size < 0 || end - d < size) break;
    Op op{code, Rect{}, 0};
    if (size >= 8 && (code == kx::draw::kPictPaintRect || code == kx::draw::kPictFrameRect ||
                      code == kx::draw::kPictGrayOutRect))
      op.r = Rect{kx::LoadBE<int16>(d), kx::LoadBE<int16>(d + 2), kx::LoadBE<int16>(d + 4), kx::LoadBE<int16>(d + 6)};
    if (code == kx::draw::kPictGrayOutRect && size >= 12) op.colour = static_cast<uInt32>(kx::LoadBE<int32>(d + 8));
    if (code == kx::draw::kPictSelectNormPen && size >= 4) op.colour = static_cast<uInt32>(kx::LoadBE<int32>(d));
    out.push_back(op);
    p = d + size;
  }
  return out;
}

// What a call draws, recorded into a picture.
template <class Fn>
std::vector<Op> Record(Fn &&fn) {
  kx::draw::KXPicture pict;
  EXPECT_EQ(kx::draw::PictNew(Rect{0, 0, 150, 200}, 32, &pict), 0);
  EXPECT_EQ(kx::draw::PictOpen(&pict), 0);
  fn();
  kx::draw::PictClose(&pict);
  auto log = ReadLog(pict);
  kx::draw::PictDispose(&pict);
  return log;
}

// The paint records after the pen's colour, as (colour, rectangle).
inline std::vector<std::pair<uInt32, Rect>> Paints(const std::vector<Op> &log) {
  std::vector<std::pair<uInt32, Rect>> out;
  uInt32 pen = 0;
  for (const Op &op : log) {
    if (op.code == kx::draw::kPictSelectNormPen) pen = op.colour;
    if (op.code == kx::draw::kPictPaintRect) out.push_back({pen, op.r});
  }
  return out;
}

inline bool Same(const Rect &a, const Rect &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

}  // namespace panelfix
