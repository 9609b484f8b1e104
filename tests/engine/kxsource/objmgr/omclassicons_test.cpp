// The picture menu of strictly typed VI classes: each class a 32 x 32 image
// of its connector pane, five to a row, opened by the last item of the
// engine class menu; read back as pixels.
#include <cstring>
#include <string>
#include <vector>

#include "draw/drawfixture.h"
#include "kxobjmgr.h"
#include "listmenu.h"
#include "mgdraw.h"
#include "mgerrors.h"
#include "mgimage.h"
#include "palmenu.h"

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

using Bytes = std::vector<uInt8>;

Bytes P(const std::string &s) {
  Bytes b(1 + s.size());
  b[0] = static_cast<uInt8>(s.size());
  std::memcpy(b.data() + 1, s.data(), s.size());
  return b;
}

// {8, 2, connector-pane descriptor} with a pattern id of its own.
Bytes StrictId(int16 pattern) {
  Bytes id(10);
  const int16 words[] = {kOMIdEngine, kOMEngineVI, 6};
  std::memcpy(id.data(), words, sizeof words);
  id[6] = 0xF0;
  id[7] = 0xFF;
  std::memcpy(id.data() + 8, &pattern, 2);
  return id;
}

class ClassIcons : public drawfix::DrawTest {
 protected:
  void SetUp() override {
    DrawTest::SetUp();
    IInitImageMgr(350);
    OMResetForTest();
    ASSERT_EQ(MNewListMenu(&menu, P("Classes").data(), 900), mgNoErr);
  }
  void TearDown() override {
    MDisposeMenu(menu);
    if (EngineClassMenuIcon()) MReleasePictImages(EngineClassMenuIcon());
    ObjMgrHooks() = ObjMgrNeighbours{};
    OMResetForTest();
    ICloseImageMgr();
    DrawTest::TearDown();
  }
  // Item `item` of the picture menu drawn at (10, 10), read back.
  kxplat::Image DrawItem(int32 item) {
    DSelectNormPen(kDColorWhite, kDColorWhite);
    const Rect all{0, 0, 150, 200};
    DPaintRect(&all);
    const Rect src{0, 0, 32, 32}, dst{10, 10, 42, 42};
    IDraw(MPictItem(EngineClassMenuIcon(), item)->image, &src, &dst, kDColorBlack, kDColorWhite, kDColorBlack,
          kDColorWhite);
    return Pixels();
  }
  Menu menu = nullptr;
};

TEST_F(ClassIcons, StrictVIClassesBecomeConnectorPaneImagesFiveToARow) {
  ASSERT_EQ(OMAddClass(OMStdId(kOMStdApp), P("Application").data(), 0), 0);
  ASSERT_EQ(OMAddClass(OMStdId(kOMStdVI), P("VI").data(), 0), 0);
  for (int16 k = 0; k < 6; ++k)
    ASSERT_EQ(OMAddClass(StrictId(k).data(), P("strict " + std::to_string(k)).data(), 0), 0);
  ObjMgrHooks().drawConnectorPane = [](const Rect *r, ConstTDPtr conn) {
    ASSERT_EQ(TDCode(conn), 0xF0);
    DSelectNormPen(0xFF0000, 0xFF0000);
    const Rect inner{static_cast<int16>(r->left + 4), static_cast<int16>(r->top + 4),
                     static_cast<int16>(r->right - 4), static_cast<int16>(r->bottom - 4)};
    DPaintRect(&inner);
  };
  ASSERT_EQ(OMBuildClassMenu(menu, kOMIdEngine, OMStdId(kOMStdVI)), 0);

  // The list holds the application and generic VI classes and the picture
  // menu's item, enabled.
  ASSERT_EQ(MCountItems(menu), 3);
  uInt8 text[256];
  MGetItemText(menu, 3, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Strictly Typed VIs");
  MenuItemInfo info{};
  MGetItemInfo(menu, 3, &info);
  EXPECT_TRUE(info.enabled);
  const Menu icons = EngineClassMenuIcon();
  ASSERT_NE(icons, nullptr);
  int32 rows = 0, columns = 0, count = 0;
  MGetPictMenuGrid(icons, &rows, &columns, &count);
  EXPECT_EQ(count, 6);
  EXPECT_EQ(columns, 5);
  EXPECT_EQ(rows, 2);

  const kxplat::Image img = DrawItem(6);
  EXPECT_EQ(img.At(26, 26) & 0xFFFFFF, 0xFF0000u) << "the connector pane";
  EXPECT_EQ(img.At(11, 11) & 0xFFFFFF, 0xFFFFFFu) << "the image's own background";
  EXPECT_EQ(img.At(45, 26) & 0xFFFFFF, 0xFFFFFFu) << "nothing past 32 pixels";

  // Built again without the drawing service: the menu is emptied first and
  // each pane is a framed box.
  ObjMgrHooks().drawConnectorPane = nullptr;
  MDeleteAllItems(menu);
  ASSERT_EQ(OMBuildClassMenu(menu, kOMIdEngine, nullptr), 0);
  MGetPictMenuGrid(icons, &rows, &columns, &count);
  EXPECT_EQ(count, 6);
  const kxplat::Image boxed = DrawItem(1);
  EXPECT_EQ(boxed.At(10, 26) & 0xFFFFFF, 0u);
  EXPECT_EQ(boxed.At(26, 26) & 0xFFFFFF, 0xFFFFFFu);
}

TEST_F(ClassIcons, TheItemIsDisabledWithoutStrictClasses) {
  ASSERT_EQ(OMAddClass(OMStdId(kOMStdApp), P("Application").data(), 0), 0);
  ASSERT_EQ(OMAddClass(OMStdId(kOMStdVI), P("VI").data(), 0), 0);
  ASSERT_EQ(OMBuildClassMenu(menu, kOMIdEngine, nullptr), 0);
  ASSERT_EQ(MCountItems(menu), 3);
  MenuItemInfo info{};
  MGetItemInfo(menu, 3, &info);
  EXPECT_FALSE(info.enabled);
  EXPECT_EQ(MCountItems(EngineClassMenuIcon()), 0);
}

}  // namespace
