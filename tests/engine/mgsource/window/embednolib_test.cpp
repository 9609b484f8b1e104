// OLE embedding without the container library: start-up still initialises
// OLE (drag and drop registers drop targets) and every object operation
// answers that its library function is missing.
#include <gtest/gtest.h>

#include <cstring>

#include "dragdrop.h"
#include "embed.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "ole.h"
#include "window/wmfixture.h"

namespace {

class EmbedWithoutLibraryTest : public winfix::WindowManagerTest {};

TEST_F(EmbedWithoutLibraryTest, OleStartsAndEveryObjectOperationGivesFifteen) {
  ASSERT_EQ(EmbInit(), 0);
  EXPECT_EQ(kxplat::OleInitCount(), 1);
  EXPECT_TRUE(kx::window::OleInitialised());
  Wind w = Make(kWDocFrame, Rect{100, 100, 250, 300});
  EmbObject obj = nullptr;
  EmbInsertRequest request{};
  request.insertKind = 3;
  EXPECT_EQ(EmbInsertObject(&obj, w, 0, 0, 10, 10, nullptr, &request, 1, nullptr), rNotFound);
  EXPECT_EQ(obj, nullptr);
  const uInt8 cls[16] = {};
  EXPECT_EQ(EmbInsertObjectSilent(&obj, 0, 0, 10, 10, 1, cls, nullptr), rNotFound);

  // A record as the container object keeps it.
  obj = reinterpret_cast<EmbObject>(AZNewHClr(sizeof(EmbObjectRec)));
  (**obj).kind = 1;
  (**obj).token = 7;
  (**obj).miscFlags = 0x100;
  LStrHandle data = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  const Point p{0, 0};
  ImageID image = 0;
  const struct {
    const char *name;
    MgErr got;
  } cases[] = {
      {"save", EmbSaveObject(obj, &data)},
      {"load", EmbLoadObject(data, &obj, w, nullptr, 0, 1, 1, 0, nullptr)},
      {"destroy", EmbDestroyObject(obj)},
      {"bounds", EmbSetBounds(obj, p, p)},
      {"get bounds", EmbGetBounds(obj, nullptr, nullptr)},
      {"popup", EmbGetPopupMenu(obj, 0, 0, 0)},
      {"verb", EmbDoVerb(obj, 0)},
      {"edit", EmbOpenEdit(obj)},
      {"focus", EmbFocus(w, obj, 1, 0)},
      {"activate", EmbActivate(obj, 1)},
      {"draw", EmbDrawToImage(obj, &image)},
      {"back", EmbSetBackColor(obj, kDColorWhite)},
      {"fore", EmbSetForeColor(obj, kDColorBlack)},
      {"name", EmbSetDisplayName(obj, nullptr)},
      {"font", EmbSetFont(obj, nullptr)},
      {"adopt", EmbAdoptObject(obj, w)},
  };
  for (const auto &c : cases) EXPECT_EQ(c.got, rNotFound) << c.name;
  DSDisposeHandle(reinterpret_cast<UHandle>(data));
  EmbDisposeHandle(&obj);
  EmbFinish();
  EXPECT_EQ(kxplat::OleInitCount(), 0);
  EXPECT_FALSE(kx::window::OleInitialised());
}

}  // namespace
