// A VI library's palettes made into palette menus and drawn in a window:
// each member's icon in its cell, bit for bit, a free slot left empty, the
// titles and data of the items; damaged palette resources are refused.
#include "kxarchpalmenu.h"

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "kxarchive.h"
#include "kxvirecord.h"
#include "menu/menufixture.h"
#include "mgbyteorder.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "palmenu.h"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<uInt8>;
using namespace menufix;

// Initialising a namespace-scope variable runs the registration before main, and so before the
// tests start. The test framework takes ownership of the environment and deletes it.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

constexpr int32 kKXIN = kx::FourCC("KXIN"), kKXCC = kx::FourCC("KXCC");

// Builds a length-prefixed string: PS("Tools.kxa") is the byte 9 and then nine characters, with no
// closing zero. The length is one byte, so s may hold at most 255 characters.
Bytes PS(const std::string &s) {
  Bytes v(1 + s.size());
  v[0] = static_cast<uInt8>(s.size());
  std::memcpy(v.data() + 1, s.data(), s.size());
  return v;
}

// The callback in SetUp captures nothing, so it reads the folder from this static and not from a
// member of the fixture.
fs::path &TempFolder() {
  static fs::path p;
  return p;
}

class LibraryPalette : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    IInitImageMgr(350);
    // The process id and the test's name keep test processes that run at the same time out of each
    // other's folders. What an earlier run left under the same name is removed first.
    dir = fs::temp_directory_path() / ("libpal_" + std::to_string(::getpid()) + "_" +
                                       testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "temp");
    TempFolder() = dir / "temp";
    SetVITempFolderProc([](Path out) {
      // p belongs to the callback: its content is copied into the caller's path and p is disposed
      // whether or not the copy worked.
      Path p = Engine(TempFolder());
      MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    });
    ArchiveHookTable() = ArchiveHooks{};
  }
  void TearDown() override {
    // The menus go first, while the image manager and the base fixture are still up.
    for (Menu m : palettes) ArchiveDisposePaletteMenu(m);
    CleanUpArchive();
    SetVITempFolderProc(nullptr);
    fs::remove_all(dir);
    ICloseImageMgr();
    MenuTest::TearDown();
  }
  // The caller owns the path returned and disposes it. A failed conversion is recorded but does
  // not stop the test, so the result can then be null.
  static Path Engine(const fs::path &host) {
    std::string text;
    EXPECT_EQ(kxplat::HostToEngineText(host.string(), &text), kxplat::HostPathStatus::ok);
    Path p = nullptr;
    EXPECT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), &p), 0);
    return p;
  }
  // A VI or control file with its header and icon, added to the library.
  void AddMember(Path lib, const std::string &name, int32 type, const Bytes &icon) {
    Path p = Engine(dir / name);
    ASSERT_EQ(RCreateFile(p, 1, kx::FourCC("KSTX"), type, 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    // The ASSERT in this lambda leaves the lambda and not AddMember; a failed add marks the test
    // as failed while the remaining steps still run.
    auto add = [&](int32 t, const Bytes &b) {
      UHandle h = AZNewHandle(static_cast<int32>(b.size()));
      std::memcpy(*h, b.data(), b.size());
      ASSERT_EQ(RAdd(h, rf, t, 0, nullptr), 0);
    };
    add(kKXIN, Bytes(kInstrRecSizeBytes, 0));
    add(kx::FourCC("CPTM"), {0, 0, 0, 1, 0, 0, 0, 2});
    add(kx::FourCC("ICON"), icon);
    ASSERT_EQ(RCloseFile(rf), 0);
    // The member's file is closed before the library takes it in. The library is opened and closed
    // once per member, and the ids the tests expect follow the order of these calls, starting at
    // 1.
    ResFileRefNum lr = 0;
    ASSERT_EQ(ArchiveOpen(lib, &lr, openReadWrite, nullptr, nullptr), 0);
    EXPECT_EQ(ArchiveAddMember(lr, p, PS(name).data(), type, 0, nullptr, 0), 0);
    ASSERT_EQ(ArchiveClose(lr), 0);
    FDisposePath(p);
  }
  // The library is closed before the menu is used, so the menu has to work without the open file.
  // Menus made here are disposed by TearDown; callers must not dispose them again.
  Menu Palette(Path lib, int32 menuId, int32 number) {
    ResFileRefNum rf = 0;
    EXPECT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
    Menu m = nullptr;
    EXPECT_EQ(ArchiveNewPaletteMenu(rf, menuId, number, &m), 0);
    EXPECT_EQ(ArchiveClose(rf), 0);
    if (m) palettes.push_back(m);
    return m;
  }
  // A 32 by 32 icon at one bit a pixel: 32 rows of 4 bytes. The seed changes the pattern, so an
  // icon drawn in the wrong cell is noticed. With seed 1 the first byte is 53 ^ 1 = 52 and the
  // second (11 + 53) ^ 2 = 66.
  static Bytes IconOf(int seed) {
    Bytes b(128);
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 4; ++x) b[size_t(y * 4 + x)] = static_cast<uInt8>((y * 37 + x * 11 + seed * 53) ^ (seed << x));
    return b;
  }
  fs::path dir;
  std::vector<Menu> palettes;
};

TEST_F(LibraryPalette, MembersIconsAreDrawnInTheirCells) {
  Path lib = Engine(dir / "Tools.kxa");
  ASSERT_EQ(ArchiveCreate(lib, PS("Tools.kxa").data(), 0), 0);
  const Bytes icons[] = {IconOf(1), IconOf(2), IconOf(3), IconOf(4)};
  AddMember(lib, "Alpha.vi", kKXIN, icons[0]);
  AddMember(lib, "Beta.vi", kKXIN, icons[1]);
  AddMember(lib, "Gamma.vi", kKXIN, icons[2]);
  AddMember(lib, "Knob.ctl", kKXCC, icons[3]);
  {
    ResFileRefNum lr = 0;
    ASSERT_EQ(ArchiveOpen(lib, &lr, openReadWrite, nullptr, nullptr), 0);
    ASSERT_EQ(ArchiveRemoveMember(lr, PS("Beta.vi").data()), 0);  // a free slot between two VIs
    ASSERT_EQ(ArchiveClose(lr), 0);
  }
  Menu vis = Palette(lib, kPaletteVIs, 70);
  Menu ctls = Palette(lib, kPaletteControls, 71);
  ASSERT_NE(vis, nullptr);
  ASSERT_NE(ctls, nullptr);
  EXPECT_EQ(Text((**vis).title), "Tools VIs");
  EXPECT_EQ(Text((**ctls).title), "Tools Ctrls");

  // The grid and items as the library's palette resources hold them.
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadOnly, nullptr, nullptr), 0);
  ArchivePalette pal;
  ASSERT_EQ(ArchiveReadPalette(rf, kPaletteVIs, &pal), 0);
  ASSERT_EQ(ArchiveClose(rf), 0);
  int32 rows = 0, columns = 0, count = 0;
  MGetPictMenuGrid(vis, &rows, &columns, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(columns, pal.columns);
  struct Want {
    std::string title;
    int32 id, kind;
    bool image;
  };
  // Beta's removal leaves a hole and Gamma keeps id 3, so the items are not moved together.
  const Want want[] = {{"Alpha.vi", 1, 5, true}, {"", 0, 0, false}, {"Gamma.vi", 3, 5, true}};
  for (int32 i = 1; i <= 3; ++i) {
    const Want &w = want[i - 1];
    uInt8 title[256] = {};
    MGetItemText(vis, i, title);
    EXPECT_EQ(Text(title), w.title) << i;
    // Starting from -1 shows that the zeros expected for the free slot were really written by the
    // call.
    ArchivePaletteItemData data{-1, -1};
    MGetItemData(vis, i, &data, sizeof data);
    EXPECT_EQ(data.memberId, w.id) << i;
    EXPECT_EQ(data.kind, w.kind) << i;
    EXPECT_EQ(MPictItem(vis, i)->command, w.id) << i;
    EXPECT_EQ(MPictItem(vis, i)->image != 0, w.image) << i;
  }

  // Drawn in a window: each icon's set bits in the menu's text colour and
  // its clear bits in one other colour (the item's background as the icon
  // is drawn); the free cell's image area is the palette's background alone.
  Wind w = MOpenPalWindow(vis, Point{200, 200}, 0);
  ASSERT_NE(w, nullptr);
  Pump();
  kxplat::Image img;
  ASSERT_TRUE(CopyClientImage(WGetSystemWindow(w), &img));
  const std::uint32_t fore = static_cast<std::uint32_t>(MSys().menuText);
  // The free cell has no icon, so each of its pixels counts as clear and all must have one colour.
  const Bytes *cellIcons[] = {&icons[0], nullptr, &icons[2]};
  for (int32 i = 1; i <= 3; ++i) {
    const Rect r = MPictCellRect(vis, i);
    const Bytes *icon = cellIcons[i - 1];
    std::uint32_t clear = 0;
    bool clearSeen = false;
    int wrong = 0, ink = 0;
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x) {
        // The leftmost pixel is the highest bit of its byte. For x = 10, y = 1 that is byte 4 + 1
        // = 5, shifted right by 7 - 2 = 5.
        const bool on = icon && (((*icon)[size_t(y * 4 + x / 8)] >> (7 - x % 8)) & 1);
        // The image starts two pixels in from the cell's left and top edges.
        const std::uint32_t px = img.At(r.left + 2 + x, r.top + 2 + y);
        if (on) {
          wrong += px != fore;
          ink++;
        } else if (!clearSeen) {
          // The background colour is not known beforehand: the first clear pixel sets it and the
          // later ones are compared with it.
          clear = px;
          clearSeen = true;
        } else {
          wrong += px != clear;
        }
      }
    EXPECT_EQ(wrong, 0) << "cell " << i;
    // Without this check a cell filled with the text colour alone would pass the comparison above.
    EXPECT_NE(clear, fore) << "cell " << i;
    if (icon) {
      EXPECT_GT(ink, 200) << i;
    }
  }
  // The menu lives on until TearDown, so its window field is cleared as soon as the window is
  // gone.
  WDestroy(w);
  (**vis).window = nullptr;

  // The controls' palette holds the control alone.
  MGetPictMenuGrid(ctls, &rows, &columns, &count);
  EXPECT_EQ(count, 1);
  ArchivePaletteItemData data{};
  MGetItemData(ctls, 1, &data, sizeof data);
  // Knob.ctl was added fourth, and removing Beta.vi did not renumber it.
  EXPECT_EQ(data.memberId, 4);
  EXPECT_EQ(data.kind, 1);
  FDisposePath(lib);
}

TEST_F(LibraryPalette, DamagedOrUnknownPalettesAreRefused) {
  Path lib = Engine(dir / "Bad.kxa");
  ASSERT_EQ(ArchiveCreate(lib, PS("Bad.kxa").data(), 0), 0);
  ResFileRefNum rf = 0;
  ASSERT_EQ(ArchiveOpen(lib, &rf, openReadWrite, nullptr, nullptr), 0);
  Menu m = nullptr;
  EXPECT_EQ(ArchiveNewPaletteMenu(rf, 3, 70, &m), mgArgErr);
  EXPECT_EQ(m, nullptr);
  // An empty palette is an empty menu of one column.
  ASSERT_EQ(ArchiveNewPaletteMenu(rf, kPaletteVIs, 70, &m), 0);
  int32 rows = 0, columns = 0, count = 0;
  MGetPictMenuGrid(m, &rows, &columns, &count);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(columns, 1);
  // This menu was not made through Palette(), so TearDown does not know it and it is disposed
  // here.
  ArchiveDisposePaletteMenu(m);
  // A 'PLM2' that counts an item it does not hold.
  UHandle items = nullptr;
  // Byte 3 is the low end of a big-endian count, so the empty palette's 0 becomes 1 with no item
  // behind it. The file stays open, and the next call has to see the changed resource.
  ASSERT_EQ(RGet(rf, kx::FourCC("PLM2"), kPaletteVIs, &items), 0);
  (*items)[3] = 1;
  ASSERT_EQ(RChanged(items), 0);
  // m still holds the disposed menu; it is reset so that the null check below tells something.
  m = nullptr;
  EXPECT_EQ(ArchiveNewPaletteMenu(rf, kPaletteVIs, 70, &m), rFNotFound);
  EXPECT_EQ(m, nullptr);
  ASSERT_EQ(ArchiveClose(rf), 0);
  FDisposePath(lib);
}

}  // namespace
