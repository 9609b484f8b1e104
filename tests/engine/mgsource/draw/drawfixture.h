// The drawing manager on the window manager: the built main resource file's
// colour tables, the drawing manager installed and started, and a shown
// window whose pixels are read back; the window is the current port.
#pragma once

#include <string>

#include "colortables.h"
#include "drawport.h"
#include "hostpath.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "window/wmfixture.h"

namespace drawfix {

class Env : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
  }
};

// Opens the built main resource file.
inline ResFileRefNum OpenMainResources() {
  std::string text;
  EXPECT_EQ(kxplat::HostToEngineText(KX_MAIN_RSC, &text), kxplat::HostPathStatus::ok);
  Path p = nullptr;
  EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
  ResFileRefNum rfn = 0;
  EXPECT_EQ(ROpenFile(p, openReadOnly, &rfn, nullptr, nullptr), 0);
  FDisposePath(p);
  return rfn;
}

// The colour tables loaded from the main resource file.
class ColourTest : public winfix::WindowManagerTest {
 protected:
  void SetUp() override {
    WindowManagerTest::SetUp();
    const ResFileRefNum rfn = OpenMainResources();
    ASSERT_NE(rfn, 0u);
    ASSERT_EQ(kx::draw::DLoadColorTables(rfn), 0);
    RCloseFile(rfn);
  }
  void TearDown() override {
    kx::draw::DUnloadColorTables();
    kx::draw::DeleteAppPalette();
    WindowManagerTest::TearDown();
  }
};

// A shown 200 x 150 window, the current port, drawn white.
class DrawTest : public ColourTest {
 protected:
  void SetUp() override {
    ColourTest::SetUp();
    kx::draw::DInstallDrawManager();
    auto &hooks = WinNeighbourHooks();
    hooks.makeScratchRegion();
    ASSERT_EQ(hooks.initDrawingManager(), 0);
    window = Make(kWDocFrame, Rect{100, 100, 250, 300});
    Pump();
    WSetup(window, &saved);
    ASSERT_EQ(gPort.window, window);
    ASSERT_NE(gPort.dc, 0u);
    ASSERT_EQ(gPort.procs, &gHostProcs);
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
    kx::ClearRaisedFailures();
  }
  void TearDown() override {
    WRestore(saved);
    auto &hooks = WinNeighbourHooks();
    hooks.exitDrawingManager();
    hooks.disposeScratchRegion();
    ColourTest::TearDown();
  }
  kxplat::Image Pixels() const {
    kxplat::Image img;
    EXPECT_TRUE(kxplat::CopyClientImage(WGetSystemWindow(window), &img));
    return img;
  }
  // A table pen of the width (copy mode, solid, black).
  static int32 WidePen(int32 width, int32 mode = kPenCopy) {
    PenState p{};
    p.width = static_cast<int16>(width);
    p.mode = static_cast<int16>(mode);
    return DNewPen(-1, kPenWidth | kPenMode, &p);
  }

  Wind window = nullptr;
  Wind saved = nullptr;
};

}  // namespace drawfix
