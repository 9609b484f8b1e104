// OLE embedding without the container library: start-up still initialises
// OLE (drag and drop registers drop targets) and every object operation
// answers that its library function is missing. The library is taken only
// from a folder a library named without a path may come from: a copy in the
// working folder is never loaded, even with "." on the search variable, and
// a copy in an absolute folder of that variable is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>

#include "dragdrop.h"
#include "embed.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "ole.h"
#include "testenv.h"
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

// Whether EmbInit bound the library: an insertion reaches it (and the object
// it made is released) instead of answering that the function is missing.
bool StartsWithLibrary(Wind w) {
  EXPECT_EQ(EmbInit(), 0);
  EmbObject obj = nullptr;
  EmbInsertRequest request{};
  request.insertKind = 3;
  const uint32_t classWord = 0x11112222;
  std::memcpy(request.classId, &classWord, 4);
  const MgErr err = EmbInsertObject(&obj, w, 0, 0, 10, 10, nullptr, &request, 1, nullptr);
  if (obj) {
    EmbDestroyObject(obj);
    EmbDisposeHandle(&obj);
  }
  EmbFinish();
  return err != rNotFound;
}

TEST_F(EmbedWithoutLibraryTest, LibraryIsTakenFromAbsoluteSearchFoldersNeverFromTheWorkingFolder) {
  kxtest::TempFolder work("embcwd"), lib("emblib");
  for (const std::string &folder : {work.Path(), lib.Path()})
    ASSERT_TRUE(std::filesystem::copy_file(KX_OLE_CONTAINER, folder + "/ole_kx5container.dll"));
  Wind w = Make(kWDocFrame, Rect{100, 100, 250, 300});
  const std::filesystem::path before = std::filesystem::current_path();
  std::filesystem::current_path(work.Path());
  {
    // The test runs with "." on the variable, as the host's loader would
    // have read it at the program's start.
    kxtest::ScopedEnv search("LD_LIBRARY_PATH", ".");
    EXPECT_FALSE(StartsWithLibrary(w)) << "taken from the working folder";
  }
  {
    kxtest::ScopedEnv search("LD_LIBRARY_PATH", ".:" + lib.Path());
    EXPECT_TRUE(StartsWithLibrary(w)) << "not taken from an absolute folder of the search variable";
  }
  std::filesystem::current_path(before);
}

}  // namespace
