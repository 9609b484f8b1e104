// The application's menus as start-up builds them from the built main
// resource file: the menu bars pruned by the settings (a table of cases),
// folder menus from a real folder tree, the commands of the menus, quitting
// with quit notifications, a refusal, KXShutDown and a nested loop, the Help
// menu's text from the plug-in folder.
#include <algorithm>
#include <fstream>

#include "appenv.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxarchive.h"
#include "kxcfgkeys.h"
#include "kxclose.h"
#include "kxdrawwiring.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxmain.h"
#include "kxpubfun.h"
#include "kxrunctl.h"
#include "kxsettings.h"
#include "kxstartdlg.h"
#include "kxviwiring.h"
#include "listmenu.h"
#include "mgconfig.h"
#include "mgoccur.h"
#include "palmenu.h"
#include "vibuilder.h"

namespace {

using apptest::Code;
using apptest::EnginePath;
using apptest::PText;

// The commands of a menu's items, separators (command 0) left out.
std::vector<int32> Commands(int32 number) {
  std::vector<int32> out;
  // A menu that was not built gives an empty list, so it compares equal to an expected {}.
  Menu m = AppMenu(number);
  if (!m) return out;
  for (int32 i = 1; i <= MCountItems(m); ++i) {
    MenuItemInfo info{};
    MGetItemInfo(m, i, &info);
    const int32 command = info.command;
    if (command) out.push_back(command);
  }
  return out;
}

// Both ends are included: Range(1, 22, {17, 18}) gives 1 to 16 and then 19 to 22.
std::vector<int32> Range(int32 first, int32 last, std::initializer_list<int32> without = {}) {
  std::vector<int32> v;
  for (int32 i = first; i <= last; ++i)
    if (std::find(without.begin(), without.end(), i) == without.end()) v.push_back(i);
  return v;
}

std::string ItemText(Menu m, int32 item) {
  uInt8 t[256] = {};
  MGetItemText(m, item, t);
  return PText(t);
}

std::vector<std::string> Texts(Menu m) {
  std::vector<std::string> out;
  // The null check sits in the loop condition, so a missing menu yields no texts.
  for (int32 i = 1; m && i <= MCountItems(m); ++i) out.push_back(ItemText(m, i));
  return out;
}

Menu Submenu(Menu m, int32 item) {
  MenuItemInfo info{};
  MGetItemInfo(m, item, &info);
  return info.submenu;
}

class AppMenusTest : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    AppEnvTest::SetUp();
    kx::ClearRaisedFailures();
    Config(KX_MAIN_RSC, "");
    InstallDrawWiring();
    InstallVIManagerWiring();
    Start();
    ASSERT_EQ(AppInit(), 0);
    // Set only once AppInit has succeeded. A failed ASSERT leaves SetUp early but TearDown still
    // runs, and it must then skip AppCleanup and ExitLinker.
    inited_ = true;
    // Empties the hooks, so that each test starts with none and installs just those it wants to
    // watch.
    AppMenuHooks() = AppMenuNeighbours{};
    std::filesystem::create_directories(dir_ + "/app");
    std::filesystem::create_directories(dir_ + "/app/help");
    std::filesystem::create_directories(dir_ + "/app/project");
    // The standard folders of a test installation of its own.
    SetFolder(StandardFolder(kFolderApp), dir_ + "/app");
    // The folder paths are overwritten in place, so menus built after this point list the test's
    // own empty folders.
    SetFolder(Settings().folder[kSetHelp], dir_ + "/app/help");
    SetFolder(Settings().folder[kSetProject], dir_ + "/app/project");
  }
  void TearDown() override {
    CloseStartDialog();
    AppMenuHooks() = AppMenuNeighbours{};
    // The loop below asks for the first VI again each time and so relies on DisposeVI taking it
    // off the list. It runs before AppCleanup, while the engine is still up.
    ReleaseQuitNotifications();
    while (InstrHandle vi = FirstVIInList()) DisposeVI(vi, 1);
    if (inited_) AppCleanup();
    if (inited_) ExitLinker();
    kx::ClearRaisedFailures();
    AppEnvTest::TearDown();
  }
  static void SetFolder(Path p, const std::string &host) {
    Path q = EnginePath(host);
    // The text of q is copied into the engine's existing path, so q can be disposed right after.
    ASSERT_EQ(FPathCpy(p, q), 0);
    FDisposePath(q);
  }
  // The menus again, as start-up builds them with the settings as they are.
  static void Rebuild() {
    // The old menus go first, so a Menu fetched before Rebuild must not be used after it; tests
    // call AppMenu again instead.
    DisposeAppMenus();
    InitAppMenus();
  }
  static void WriteFile(const std::string &host, const std::string &text) {
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    // Binary mode keeps the bytes as given, which the description tests need for their trailing CR
    // and LF.
    std::ofstream(host, std::ios::binary | std::ios::trunc) << text;
  }
  // A VI file: a resource file of type KXIN, with a window title when given.
  void MakeVIFile(const std::string &host, const std::string &title = "") {
    std::filesystem::create_directories(std::filesystem::path(host).parent_path());
    Path p = EnginePath(host);
    ASSERT_EQ(RCreateFile(p, 1, Code("KSTX"), Code("KXIN"), 0666), 0);
    ResFileRefNum rf = 0;
    ASSERT_EQ(ROpenFile(p, openReadWrite, &rf, nullptr, nullptr), 0);
    // The connector pane a library member must have.
    UHandle pane = AZNewHClr(4);
    ASSERT_EQ(RAdd(pane, rf, Code("CPTM"), 0, nullptr), 0);
    if (!title.empty()) {
      // The title is stored as a length byte and the text, without a terminator: "Third" takes 6
      // bytes, the first of them 5. Titles must therefore stay within 255 bytes.
      UHandle h = AZNewHandle(static_cast<int32>(title.size() + 1));
      (*h)[0] = static_cast<uInt8>(title.size());
      std::memcpy(*h + 1, title.data(), title.size());
      ASSERT_EQ(RAdd(h, rf, Code("TITL"), 0, nullptr), 0);
    }
    ASSERT_EQ(RCloseFile(rf), 0);
    FDisposePath(p);
  }
  bool inited_ = false;
};

// ---- Menu bars by the settings ----

struct BarCase {
  const char *name;
  // The cases fill these by position, so the order matters. The first six become entries of
  // Settings().key, groupLock becomes a configuration value, and builder stands for files on disk.
  bool editingDisabled, newFromDialog, history, properties, noFolderMenus, toolsItems, groupLock, builder;
  // The commands expected of menus 10, 21, 12, 11, 13, 18, 22, 116, 20 and 16, in this order.
  std::vector<int32> file, project, operate, edit, windows, help, tools, groupMenu, dialogEdit, ctlEdit;
};

TEST_F(AppMenusTest, MenuBarsFollowTheSettings) {
  // Commands are listed in menu order, not by number, and the comparison is sensitive to it: 21
  // comes before 16, and 4, 5, 6 and 25 close the menu.
  const std::vector<int32> fileBase = {1, 2, 3, 7, 8, 9, 10, 13, 21, 16, 17, 18, 19, 4, 5, 6, 25};
  const std::vector<int32> editFull = {1, 2, 3, 4, 5, 6, 7, 9, 14, 15, 16, 17, 18, 23, 24, 22, 19, 20, 21};
  const std::vector<int32> windowsFull = {1, 2, 3, 6, 7, 8, 11, 12, 14, 4, 5, 10};
  // Most rows change one thing against the defaults. The builder adds Project commands 17 and 18,
  // but with editing disabled only 18 appears. The three optional File settings together put 26 to
  // 29 between 19 and 4.
  const BarCase cases[] = {
      {"defaults", false, false, false, false, false, false, false, false,
       fileBase, Range(1, 22, {17, 18}), Range(1, 12), editFull, windowsFull, {1, 2, 3, 7, 10},
       {1, 2, 4, 5, 6, 7}, {}, {2, 19, 20, 21}, {7, 4, 5, 6, 19, 20, 21}},
      {"builder present", false, false, false, false, false, false, false, true,
       fileBase, Range(1, 22), Range(1, 12), editFull, windowsFull, {1, 2, 3, 7, 10},
       {1, 2, 4, 5, 6, 7}, {}, {2, 19, 20, 21}, {7, 4, 5, 6, 19, 20, 21}},
      {"optional File items", false, true, true, true, false, false, false, false,
       {1, 2, 3, 7, 8, 9, 10, 13, 21, 16, 17, 18, 19, 26, 27, 28, 29, 4, 5, 6, 25}, Range(1, 22, {17, 18}),
       Range(1, 12), editFull, windowsFull, {1, 2, 3, 7, 10}, {1, 2, 4, 5, 6, 7}, {}, {2, 19, 20, 21},
       {7, 4, 5, 6, 19, 20, 21}},
      {"tools items, group lock, no folder menus", false, false, false, false, true, true, true, false,
       fileBase, Range(1, 22, {17, 18}), Range(1, 12), editFull, windowsFull, {1, 2, 3, 7, 10},
       {1, 2, 4, 5, 6, 7, 8, 9, 10}, Range(1, 6), {2, 19, 20, 21}, {7, 4, 5, 6, 19, 20, 21}},
      {"editing disabled", true, true, true, true, false, false, false, false,
       {1, 2, 3, 10, 26, 27, 28, 29, 4, 5, 6, 25}, {1}, {1, 2}, {1, 2, 3, 4, 5, 6, 7}, {1, 6, 7, 8, 4, 5, 10},
       {1, 2, 10}, {1, 2, 4, 5, 6, 7}, {}, {2, 19}, {7, 4, 5, 6, 19}},
      {"editing disabled, builder present", true, false, false, false, false, false, false, true,
       {1, 2, 3, 10, 4, 5, 6, 25}, {1, 18}, {1, 2}, {1, 2, 3, 4, 5, 6, 7}, {1, 6, 7, 8, 4, 5, 10},
       {1, 2, 10}, {1, 2, 4, 5, 6, 7}, {}, {2, 19}, {7, 4, 5, 6, 19}},
  };
  for (const BarCase &c : cases) {
    SCOPED_TRACE(c.name);
    StartupSettings &s = Settings();
    // Every setting is written for every case, false ones too, so nothing carries over from the
    // case before.
    s.key[35] = c.editingDisabled;
    s.key[27] = c.newFromDialog;
    s.key[189] = c.history;
    s.key[68] = c.properties;
    s.key[135] = c.noFolderMenus;
    s.key[140] = c.toolsItems;
    // The value is passed by address as an int32, so the bool is widened first rather than handing
    // over the address of a single byte.
    int32 lock = c.groupLock;
    CfgWrite(kCfgBoolean, reinterpret_cast<ConstPStr>("\x0f" "enableGroupLock"), &lock);
    // Cleared for each case, since the files a builder case wrote would otherwise still be there
    // for the next one.
    std::filesystem::remove_all(dir_ + "/app/AppLibs");
    if (c.builder) {
      // The contents are filler; the presence of the files is what brings the builder's Project
      // commands into the menu.
      WriteFile(dir_ + "/app/AppLibs/kxapp.lib", "stub");
      WriteFile(dir_ + "/app/AppLibs/kxapp.rsc", "rsc");
    }
    Rebuild();
    EXPECT_EQ(Commands(10), c.file);
    EXPECT_EQ(Commands(21), c.project);
    EXPECT_EQ(Commands(12), c.operate);
    EXPECT_EQ(Commands(11), c.edit);
    EXPECT_EQ(Commands(13), c.windows);
    EXPECT_EQ(Commands(18), c.help);
    EXPECT_EQ(Commands(22), c.tools);
    EXPECT_EQ(Commands(116), c.groupMenu);
    EXPECT_EQ(Commands(20), c.dialogEdit);
    EXPECT_EQ(Commands(16), c.ctlEdit);
    // The run-time bars, the same whatever the settings.
    EXPECT_EQ(Commands(14), (std::vector<int32>{1, 2, 4, 5, 6, 7}));
    EXPECT_EQ(Commands(15), (std::vector<int32>{3, 5, 24}));
  }
  // Failures were last cleared in SetUp, so this covers the start-up and the menu builds of all
  // the cases.
  EXPECT_EQ(kx::CountRaised(kx::RaisedFailure::Assertion), 0);
}

// File's item 20 needs the known folders 9 and 10 to resolve and one of them
// to exist.
TEST_F(AppMenusTest, KnownFoldersDecideFileItem20) {
  struct Row {
    // The last row has both folders on disk and still hides the item, because folder 10 does not
    // resolve. The third resolves both, but neither exists.
    bool resolves10, exists9, exists10, shown;
  } rows[] = {{true, true, false, true}, {true, false, true, true}, {true, false, false, false},
              {false, true, true, false}};
  // Static, because the hook below has no captures and can reach only variables that outlive the
  // call.
  static const Row *current;
  static std::string root;
  root = dir_;
  for (const Row &r : rows) {
    current = &r;
    std::filesystem::remove_all(dir_ + "/k9");
    std::filesystem::remove_all(dir_ + "/k10");
    if (r.exists9) std::filesystem::create_directories(dir_ + "/k9");
    if (r.exists10) std::filesystem::create_directories(dir_ + "/k10");
    AppMenuHooks().knownFolder = [](int32 k, Path out) -> MgErr {
      // Only folder 10 can fail here; folder 9 resolves in every row, whether or not it exists on
      // disk.
      if (k == 10 && !current->resolves10) return fNotFound;
      Path p = EnginePath(root + "/k" + std::to_string(k));
      const MgErr err = FPathCpy(out, p);
      FDisposePath(p);
      return err;
    };
    Rebuild();
    // MFindCmdItem gives the item's position counted from 1, or 0 when the menu has no such
    // command.
    EXPECT_EQ(MFindCmdItem(AppMenu(10), 20) != 0, r.shown) << r.resolves10 << r.exists9 << r.exists10;
  }
}

TEST_F(AppMenusTest, BarsHoldTheirMenusAndTheSubmenusAreAttached) {
  struct BarRow {
    int32 bar;
    std::vector<int32> menus;
  } bars[] = {{2, {15, 14, 18}},          {3, {10, 11, 12, 21, 13, 18}}, {4, {10, 11, 12, 21, 13, 18}},
              {5, {15, 14, 12, 18}},      {6, {10, 16, 17, 21, 13, 18}}, {7, {10, 20, 19, 21, 13, 18}},
              {8, {22, 23, 18}}};
  for (const BarRow &row : bars) {
    Menu bar = AppMenu(row.bar);
    ASSERT_NE(bar, nullptr) << row.bar;
    EXPECT_TRUE(AppMenuAttributes(row.bar) & kMenuAttrBar);
    ASSERT_EQ(MCountItems(bar), static_cast<int32>(row.menus.size())) << row.bar;
    // Items count from 1 and the list from 0, so the second item of bar 8 is compared with
    // menus[1], which is menu 23. The submenu must be the very menu AppMenu returns, not a copy.
    for (size_t i = 0; i < row.menus.size(); ++i)
      EXPECT_EQ(Submenu(bar, int32(i) + 1), AppMenu(row.menus[i])) << row.bar << " item " << i + 1;
  }
  Menu file = AppMenu(10);
  EXPECT_EQ(ItemText(AppMenu(3), 1), "File");
  EXPECT_EQ(ItemText(file, 1), "New");
  // Submenus by command and by position.
  EXPECT_EQ(Submenu(AppMenu(12), MFindCmdItem(AppMenu(12), 6)), AppMenu(25));
  // Separators and pruned items shift positions, so the item is found by its command. The last two
  // checks, on menus 70 and 80, use fixed positions instead.
  EXPECT_EQ(Submenu(AppMenu(11), MFindCmdItem(AppMenu(11), 23)), AppMenu(30));
  EXPECT_EQ(Submenu(AppMenu(21), MFindCmdItem(AppMenu(21), 7)), AppMenu(29));
  EXPECT_EQ(Submenu(AppMenu(21), MFindCmdItem(AppMenu(21), 4)), AppMenu(26));
  EXPECT_EQ(Submenu(AppMenu(70), 3), AppMenu(59));
  EXPECT_EQ(Submenu(AppMenu(80), 2), AppMenu(47));
  // Key 96 (on by default) checks the Help menu's online reference.
  MenuItemInfo help{};
  MGetItemInfo(AppMenu(18), MFindCmdItem(AppMenu(18), 3), &help);
  EXPECT_TRUE(help.checked);
  EXPECT_EQ(AppMenuKind(64), kMenuKindMenu64);
  EXPECT_EQ(MenuIDKind(40), 4);
  EXPECT_EQ(MenuIDKind(25), 1);
  EXPECT_GT(MaxPictMenuItems5(), 0);
}

TEST_F(AppMenusTest, PictureMenusFromTheTable) {
  struct Row {
    int32 menu;
    const char *title;
    int32 items, columns;
    const char *first;
  } table[] = {{49, "Alignment", 6, 3, "Left Edges"},       {50, "Distribution", 10, 5, "Top Edges"},
              {40, "Representation", 15, 3, "Extended Precision"}, {42, "Mech Action", 6, 3, "Switch When Pressed"},
              {46, "Fill Options", 5, 5, "Fill to Minimum"}, {45, "Fill Options", 5, 5, "Fill to Minimum"},
              {69, "Scale Style", 9, 3, "No Scale"},        {47, "Point Style", 20, 4, "Dot"},
              {43, "Graph Type", 3, 3, "Waveform Chart"},   {79, "Hair Style", 9, 3, "Crosshair"},
              {91, "Zoom Menu", 6, 3, "Zoom Rectangle"},    {94, "Common Plot Styles", 6, 3, "Line"},
              {95, "Bar Plot Styles", 9, 3, "No Bars"},     {58, "Interpolation", 4, 2, "None"}};
  for (const Row &r : table) {
    Menu m = AppMenu(r.menu);
    ASSERT_NE(m, nullptr) << r.menu;
    // Checked with ASSERT, since the grid and picture calls below make sense only for a palette
    // menu.
    ASSERT_TRUE(MIsPalMenu(m)) << r.menu;
    MenuInfo info{};
    MGetMenuInfo(m, &info);
    EXPECT_EQ(PText(info.title), r.title);
    int32 rows = 0, columns = 0, count = 0;
    MGetPictMenuGrid(m, &rows, &columns, &count);
    EXPECT_EQ(count, r.items) << r.menu;
    EXPECT_EQ(columns, r.columns) << r.menu;
    for (int32 i = 1; i <= count; ++i) {
      PictMenuItem *item = MPictItem(m, i);
      ASSERT_NE(item, nullptr);
      EXPECT_NE(item->image, 0) << r.menu << " item " << i;
      // The commands run with the positions from 1, so a picked picture's command is also its
      // place in the grid.
      EXPECT_EQ(item->command, i);
    }
    EXPECT_EQ(ItemText(m, 1), r.first) << r.menu;
  }
  // Without the lists and icons the items are there, empty.
  Menu m = nullptr;
  // This menu is made by the test itself rather than at start-up, so the test also disposes it.
  ASSERT_EQ(NewPictMenuFromRsrc(111, reinterpret_cast<ConstPStr>("\x04None"), 25000, 3, 3, &m), 0);
  int32 rows = 0, columns = 0, count = 0;
  MGetPictMenuGrid(m, &rows, &columns, &count);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(MPictItem(m, 2)->image, 0);
  EXPECT_EQ(ItemText(m, 2), "");
  MDisposeMenu(m);
}

// ---- Folder menus ----

TEST_F(AppMenusTest, FolderMenusFromARealTree) {
  const std::string proj = dir_ + "/app/project";
  // The files cover each source of an item's text. Alpha shows its window title, Beta's text file
  // wins over its title, and Gamma has neither and shows its file name with dots. _Hidden.vi,
  // notes.txt and the folder Empty give no item at all.
  MakeVIFile(proj + "/Alpha.vi", "Alpha's window");
  MakeVIFile(proj + "/Beta.vi", "Beta's window");
  WriteFile(proj + "/Beta.txt", "Beta computes things  \r\n\t");
  MakeVIFile(proj + "/Gamma.vi");
  MakeVIFile(proj + "/_Hidden.vi", "never");
  WriteFile(proj + "/notes.txt", "not a VI");
  MakeVIFile(proj + "/Sub/Inner.vi");
  WriteFile(proj + "/Empty/readme.txt", "nothing to offer");
  // A VI library: two top-level members (one with a window title), one
  // member below them.
  MakeVIFile(dir_ + "/m/One.vi", "First One");
  MakeVIFile(dir_ + "/m/Two.vi");
  MakeVIFile(dir_ + "/m/Three.vi", "Third");
  Path lib = EnginePath(proj + "/Lib.kxa");
  ASSERT_EQ(ArchiveCreate(lib, reinterpret_cast<ConstPStr>("\x07Lib.kxa"), 1), 0);
  {
    ResFileRefNum rf = 0;
    int32 type = 0, creator = 0;
    ASSERT_EQ(ArchiveOpen(lib, &rf, 0, &type, &creator), 0);
    for (const char *n : {"One.vi", "Two.vi", "Three.vi"}) {
      Path f = EnginePath(dir_ + "/m/" + n);
      uInt8 name[256];
      CToPStr(n, name);
      int32 id = 0;
      ASSERT_EQ(ArchiveAddMember(rf, f, name, Code("KXIN"), 0, &id, 1), 0) << n;
      FDisposePath(f);
    }
    // The editor works through the open file, so Commit has to come before ArchiveClose.
    ArchiveEditor ed(rf);
    ASSERT_EQ(ed.Load(), 0);
    // Members are picked by name, so the test does not depend on the order in which the library
    // keeps them. Only Three.vi is put below the top level, and it must then be absent from the
    // menu.
    for (int32 i = 0; i < static_cast<int32>(ed.Members().size()); ++i)
      ed.SetTopLevel(i, PText(ed.Members()[i].name) != "Three.vi");
    ASSERT_EQ(ed.Commit(), 0);
    ASSERT_EQ(ArchiveClose(rf), 0);
  }
  static std::vector<std::string> opened;
  opened.clear();
  // Records the file and the option instead of opening anything, so choosing Beta leaves
  // "Beta.vi/1".
  AppNeighbourHooks().openVIDocument = [](Path p, int32 option) -> MgErr {
    uInt8 name[256];
    FNamePtr(p, name);
    opened.push_back(PText(name) + "/" + std::to_string(option));
    return mgNoErr;
  };
  // Builds a length-prefixed string from the number: 3 gives "TAG3". A single digit is written, so
  // this works for 0 to 9.
  AppMenuHooks().rtMenuTag = [](int32 n, PStr out) {
    out[0] = 4;
    std::memcpy(out + 1, "TAG", 3);
    out[4] = static_cast<uInt8>('0' + n);
  };

  // The tree and the hooks must be in place by now, because the folders are read while the menus
  // are built.
  Rebuild();
  Menu project = AppMenu(21);
  // The folder's items at the top, in listing order, then the menu's own
  // first separator and its item with command 1.
  const std::vector<std::string> expected = {"Alpha's window", "Beta computes things", "Gamma...", "First One",
                                             "Two...", "Sub"};
  std::vector<std::string> texts = Texts(project);
  // Guards the indexing below. With six folder items, the separator is texts[6] and the item with
  // command 1 is texts[7], which is menu item 8.
  ASSERT_GE(texts.size(), expected.size() + 2);
  EXPECT_EQ(std::vector<std::string>(texts.begin(), texts.begin() + expected.size()), expected);
  EXPECT_EQ(texts[expected.size()], "-");
  MenuItemInfo info{};
  MGetItemInfo(project, int32(expected.size()) + 2, &info);
  EXPECT_EQ(int32{info.command}, 1);
  // The project items get tag 3, up to the item with command 1.
  uInt8 tag[256] = {};
  // Item 1 comes from the folder and is tagged. Item 8, the menu's own first command, already has
  // no tag.
  MGetItemTag(project, 1, tag);
  EXPECT_EQ(PText(tag), "TAG3");
  MGetItemTag(project, int32(expected.size()) + 2, tag);
  EXPECT_EQ(PText(tag), "");
  // The sub-folder is a submenu of its own number, marked as a VI menu.
  Menu sub = Submenu(project, 6);
  ASSERT_NE(sub, nullptr);
  EXPECT_EQ(Texts(sub), (std::vector<std::string>{"Inner..."}));
  const int32 subNumber = MGetMenuID(sub);
  EXPECT_GE(subNumber, kAppMenuFirstFree);
  EXPECT_EQ(AppMenu(subNumber), sub);
  EXPECT_EQ(AppMenuAttributes(subNumber), kMenuAttrVIs);
  // Items carry their paths; choosing one opens its file.
  Path alpha = FolderItemPath(project, 1);
  ASSERT_NE(alpha, nullptr);
  uInt8 name[256];
  FNamePtr(alpha, name);
  EXPECT_EQ(PText(name), "Alpha.vi");
  FDisposePath(alpha);
  // Item 5 comes from inside Lib.kxa, so its path names the member Two.vi. The caller owns the
  // returned path and disposes it.
  Path two = FolderItemPath(project, 5);
  ASSERT_NE(two, nullptr);
  FNamePtr(two, name);
  EXPECT_EQ(PText(name), "Two.vi");
  FDisposePath(two);
  // With command 0 the item position decides: item 2 shows Beta's description but opens Beta.vi.
  EXPECT_EQ(AppMenuCommand(21, 2, 0), 1);
  EXPECT_EQ(AppMenuCommand(subNumber, 1, 0), 1);
  EXPECT_EQ(opened, (std::vector<std::string>{"Beta.vi/1", "Inner.vi/1"}));
  // With folder menus off, the project VIs are left out.
  Settings().key[135] = 1;
  Rebuild();
  // Now the menu starts with its own separator, which stood seventh before.
  EXPECT_EQ(ItemText(AppMenu(21), 1), "-");
  Settings().key[135] = 0;
  FDisposePath(lib);
}

TEST_F(AppMenusTest, HelpFilesInHelpModeAndWizardsInTheFileMenu) {
  const std::string help = dir_ + "/app/help";
  // Four of these entries must not show up: kestrix.hlp, Index.gid, _private.hlp, and Topics.txt
  // as an item of its own, since it only supplies the text for Topics.hlp.
  WriteFile(help + "/Guide.hlp", "help");
  WriteFile(help + "/Topics.hlp", "help");
  WriteFile(help + "/Topics.txt", "All the topics");
  WriteFile(help + "/kestrix.hlp", "left out by 'STR#' 30000");
  WriteFile(help + "/Index.gid", "not a help file");
  WriteFile(help + "/_private.hlp", "left out");
  WriteFile(help + "/More/Deep.hlp", "help");
  MakeVIFile(help + "/NotHelp.vi");
  MakeVIFile(dir_ + "/app/wizard/Wizard One.vi");
  Rebuild();
  Menu h = AppMenu(18);
  std::vector<std::string> texts = Texts(h);
  const int32 nine = MFindCmdItem(h, 9);
  ASSERT_GT(nine, 0) << "the help files keep the separator after them";
  // Guide, More (a submenu of Deep), NotHelp (a VI is an item in help mode
  // too) and Topics by its description.
  const std::vector<std::string> files = {"Guide...", "More", "NotHelp...", "All the topics"};
  // The help items stand directly before the item with command 9. If that is item 8, four files
  // start at item 4 and fill texts[3] to texts[6].
  const int32 first = nine - int32(files.size());
  ASSERT_GE(first, 1);
  EXPECT_EQ(std::vector<std::string>(texts.begin() + first - 1, texts.begin() + nine - 1), files);
  Menu more = Submenu(h, first + 1);
  ASSERT_NE(more, nullptr);
  EXPECT_EQ(Texts(more), (std::vector<std::string>{"Deep..."}));
  EXPECT_EQ(AppMenuAttributes(MGetMenuID(more)), kMenuAttrHelpFiles);
  // The wizards follow the File menu's second item, before Close.
  Menu file = AppMenu(10);
  // The wizard lies between commands 2 and 3, which pushes the item with command 3 to position 4.
  EXPECT_EQ(ItemText(file, 3), "Wizard One...");
  MenuItemInfo info{};
  MGetItemInfo(file, 4, &info);
  EXPECT_EQ(int32{info.command}, 3);
  // Without help files the separator goes.
  std::filesystem::remove_all(help);
  // The folder itself is made again, so this checks an empty help folder rather than a missing
  // one.
  std::filesystem::create_directories(help);
  Rebuild();
  EXPECT_EQ(MFindCmdItem(AppMenu(18), 9), 0);
}

TEST(FolderMenuTexts, DescriptionsTitlesAndNames) {
  // Takes the length from byte 0, so the case with a zero byte in the middle is compared in full.
  auto pstr = [](const uInt8 *s) { return std::string(reinterpret_cast<const char *>(s + 1), s[0]); };
  struct Case {
    std::string bytes;
    bool ok;
    std::string text;
  } descriptions[] = {
      {"A tool\r\n", true, "__A tool"},
      {" \t\r\n\x01", false, ""},
      {"", false, ""},
      {std::string("x\0y  ", 5), true, std::string("__x\0y", 5)},
      {std::string(300, 'a'), true, "__" + std::string(200, 'a')},
      {std::string(199, 'b') + "   " + "cccc", true, "__" + std::string(199, 'b')},
  };
  // The text is cut to 200 bytes first and trimmed afterwards. In the last case 199 letters and
  // one space survive the cut, then the space goes, leaving 199 letters.
  for (const Case &c : descriptions) {
    uInt8 out[256] = {};
    EXPECT_EQ(FolderDescriptionText(reinterpret_cast<const uInt8 *>(c.bytes.data()), int32(c.bytes.size()), out),
              c.ok);
    EXPECT_EQ(pstr(out), c.text);
  }
  Case titles[] = {
      {"\x05Hello", true, "__Hello"},
      {"\x05Hell", false, ""},  // the length runs past the resource
      {"", false, ""},
      {std::string("\x00", 1), false, ""},
      {"\x03" "ab ", true, "__ab"},
  };
  // A title is refused when its length byte asks for more than the resource holds: 5 with only
  // four letters after it gives false and leaves the output empty.
  for (const Case &c : titles) {
    uInt8 out[256] = {};
    EXPECT_EQ(FolderTitleText(reinterpret_cast<const uInt8 *>(c.bytes.data()), int32(c.bytes.size()), out), c.ok)
        << c.text;
    EXPECT_EQ(pstr(out), c.text);
  }
  struct Name {
    const char *name, *text;
  } names[] = {{"Alpha.vi", "__Alpha..."}, {"Guide.hlp", "__Guide..."}, {"GUIDE.HLP", "__GUIDE..."},
               {"tool.kxa", "__tool.kxa..."}, {"x", "__x..."}};
  // The endings .vi and .hlp are dropped, the latter in capitals too, while .kxa stays as part of
  // the name.
  for (const Name &n : names) {
    uInt8 name[256], out[256];
    CToPStr(n.name, name);
    FolderFileItemText(name, out);
    EXPECT_EQ(pstr(out), n.text);
  }
  uInt8 longName[256], out[256];
  // The longest possible name no longer fits with its additions. Two underscores, 250 letters and
  // three dots make exactly 255, so the letters are cut and the dots kept.
  longName[0] = 255;
  std::memset(longName + 1, 'z', 255);
  FolderFileItemText(longName, out);
  EXPECT_EQ(out[0], 255);
  EXPECT_EQ(pstr(out).substr(250), "zz...");
}

// ---- Commands ----

int gFired = 0;
// The count is shared by the quit tests, so each sets it to 0 before it triggers anything.
int32 CountFiring(int32) { return ++gFired; }

TEST_F(AppMenusTest, QuitWithAListenerFiresItAndKeepsRunning) {
  Occurrence listener = AllocOccur();
  OccurrenceHandler h = AllocOccurHdlr(listener, CountFiring, 0);
  ASSERT_EQ(OnOccurrence(h, 1), 0);
  // Registers the test's own occurrence as a quit listener; its presence is what keeps the engine
  // running below.
  ASSERT_EQ(InstallQuitNotification(1, listener, nullptr), 0);
  gFired = 0;
  WEvent e{};
  e.kind = weQuitRequest;
  e.window = gAppWind;
  EXPECT_EQ(KXShutDown(), 0);
  AppEventHandler(&e, 0);
  // The count is read only after the pending occurrences have been handled here.
  ChkOccurrences();
  EXPECT_EQ(gFired, 1);
  EXPECT_FALSE(WQuitting());
  EXPECT_FALSE(QuitRequested());
  // The listener is taken out before its handler and occurrence are freed, so the engine holds no
  // reference to a dead occurrence.
  EXPECT_EQ(InstallQuitNotification(0, listener, nullptr), 0);
  DeallocOccurHdlr(h);
  DeallocOccur(listener);
}

// The first two fields set up the run, and the last two are the number of questions and the
// outcome expected from it.
struct QuitRun {
  bool shutDown;
  bool answer;
  int asked;
  bool quits;
};

TEST_F(AppMenusTest, QuitWhileAVIRunsAsksUnlessShutDown) {
  const QuitRun runs[] = {
      {false, false, 1, false},  // asked, refused: the engine stays
      {true, false, 0, true},    // KXShutDown: no question
      {false, true, 1, true},    // asked, agreed
  };
  for (const QuitRun &r : runs) {
    SCOPED_TRACE(r.shutDown ? "shut down" : r.answer ? "agreed" : "refused");
    // A run that quits leaves this flag set, so each row starts by clearing it.
    kx::gLoop.quit = false;
    InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x07Runs.vi"), kVITypeNormal);
    ASSERT_NE(vi, nullptr);
    SetVIActive(vi);  // in run mode: the engine is busy
    ASSERT_TRUE(ExecEngineBusy());
    static int asked;
    static bool answer;
    asked = 0;
    answer = r.answer;
    AppMenuHooks().twoButtonAlert = [](ConstPStr text, ConstPStr, ConstPStr second) -> Bool32 {
      ++asked;
      EXPECT_EQ(PText(text), "Some VIs are still running. Stop them and quit?");
      EXPECT_EQ(PText(second), "Don't Quit");
      return answer;
    };
    Occurrence quitOcc = 0;
    ASSERT_EQ(InstallQuitNotification(1, 0, &quitOcc), 0);
    // The call above yields the quit occurrence in quitOcc. This one takes the listener out again,
    // because an installed listener would keep the engine running whatever the alert answered.
    ASSERT_EQ(InstallQuitNotification(0, 0, nullptr), 0);
    OccurrenceHandler h = AllocOccurHdlr(quitOcc, CountFiring, 0);
    ASSERT_EQ(OnOccurrence(h, 1), 0);
    gFired = 0;
    if (r.shutDown) {
      // The events this queues are drained unhandled, so that only the remembered shutdown request
      // is left to affect the quit command below.
      KXShutDown();
      WEvent e{};
      while (WGetQueuedEvent(&e)) {
      }
    }
    EXPECT_EQ(AppMenuCommand(10, 0, 25), 1);
    ChkOccurrences();
    EXPECT_EQ(asked, r.asked);
    EXPECT_EQ(bool(WQuitting()), r.quits);
    // The occurrence fires only when the quit is called off: once in the refused run, not at all
    // in the two that quit.
    EXPECT_EQ(gFired, r.quits ? 0 : 1) << "a cancelled quit fires the quit occurrence";
    EXPECT_FALSE(QuitRequested());
    if (!r.quits) {
      EXPECT_TRUE(IsVIInList(vi));
      EXPECT_EQ(reinterpret_cast<InstrRec *>(*vi)->execState, uInt32(viActive));
      // SetVIActive only marked the VI as running, and nothing will finish it, so the state is put
      // back by hand before closing. After a real quit the handle is gone and must not be touched.
      reinterpret_cast<InstrRec *>(*vi)->execState = viIdle;
      CloseAllVIs(0);
    } else {
      EXPECT_FALSE(IsVIInList(vi)) << "quitting closes every VI";
    }
    DeallocOccurHdlr(h);
  }
  // The last row quits, and the loop state outlives this test, so the flag is cleared once more.
  kx::gLoop.quit = false;
}

TEST_F(AppMenusTest, QuitInANestedLoopRepeatsAfterIt) {
  WEvent e{};
  while (WGetQueuedEvent(&e)) {
  }
  KXShutDown();
  while (WGetQueuedEvent(&e)) {
  }
  // Pretends to be inside a nested loop; no second loop really runs. The depth goes back to 0
  // right after the command.
  kx::gLoop.depth = 2;
  AppQuitCommand();
  kx::gLoop.depth = 0;
  EXPECT_TRUE(QuitRequested()) << "the repeated request keeps the flag";
  EXPECT_FALSE(WQuitting());
  std::vector<int32> kinds;
  while (WTakeAnyQueuedEvent(&e)) kinds.push_back(e.kind);
  // The order counts: the nested loop is ended first, and the repeated quit request follows for
  // the loop outside it.
  EXPECT_EQ(kinds, (std::vector<int32>{weEndNestedLoop, weQuitRequest}));
  // The flag would otherwise still stand when the next test quits.
  ClearQuitRequested();
}

TEST_F(AppMenusTest, CommandsReachTheirActions) {
  static std::vector<std::string> calls;
  calls.clear();
  auto &h = AppMenuHooks();
  h.preferencesDialog = [] { calls.push_back("preferences"); };
  h.paletteEditDialog = [] { calls.push_back("palettes"); };
  h.showToolPalette = [] { calls.push_back("tools"); };
  h.showClipboardWindow = [] { calls.push_back("clipboard"); };
  h.openErrorListWindow = [] { calls.push_back("errors"); };
  h.showHelpWindow = [] { calls.push_back("help"); };
  h.helpSearch = [] { calls.push_back("search"); };
  h.newVIFromDialogResource = [] { calls.push_back("from dialog"); };
  h.rtMenuTranslate = [](int32 *menu, int32 *, int32 *command) -> Bool32 {
    // Only menu 200 is translated, to menu 13 with command 6, so its row must record "tools" just
    // as choosing that item does. It is also the only row whose result is 0.
    if (*menu != 200) return 0;
    *menu = 13;
    *command = 6;
    return 1;
  };
  AppNeighbourHooks().initHistoryUser = [](Bool32 ask) -> Bool32 {
    calls.push_back(ask ? "history user asked" : "history user");
    return 1;
  };
  AppNeighbourHooks().openVIDocument = [](Path p, int32 option) -> MgErr {
    // The menu marker is read while the open is under way; after the loop it must be off again.
    calls.push_back(std::string(p ? "open path/" : "open dialog/") + std::to_string(option) +
                    (OpenFromMenuActive() ? " from menu" : ""));
    return mgNoErr;
  };
  struct Row {
    int32 menu, command;
    int32 result;
    // The last rows include an unknown command (11/99) and an unknown menu (99/3): both return 1
    // and call nothing.
    std::vector<std::string> calls;
  } rows[] = {
      {11, 19, 1, {"preferences"}},   {16, 19, 1, {"preferences"}},   {20, 20, 1, {"history user asked"}},
      {11, 24, 1, {"palettes"}},      {13, 6, 1, {"tools"}},          {13, 7, 1, {"clipboard"}},
      {13, 8, 1, {"errors"}},         {18, 1, 1, {"help"}},           {18, 7, 1, {"search"}},
      {18, 10, 1, {"about"}},         {10, 27, 1, {"from dialog"}},   {15, 2, 1, {"open dialog/1 from menu"}},
      {200, 0, 0, {"tools"}},         {12, 1, 1, {}},                 {11, 99, 1, {}},
      {99, 3, 1, {}},
  };
  for (const Row &r : rows) {
    calls.clear();
    EXPECT_EQ(AppMenuCommand(r.menu, 0, r.command), r.result) << r.menu << "/" << r.command;
    // The About box has no hook, so its window is turned into an entry here. Closing it keeps it
    // from being counted in the next row too.
    if (AboutBoxWindow()) {
      calls.push_back("about");
      CloseAboutBox();
    }
    EXPECT_EQ(calls, r.calls) << r.menu << "/" << r.command;
  }
  EXPECT_FALSE(OpenFromMenuActive());
  // New without a plug-in makes a new VI with its windows.
  const int32 before = [] {
    int32 n = 0;
    for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) ++n;
    return n;
  }();
  EXPECT_FALSE(AnyVIWindowOpen(nullptr));
  EXPECT_EQ(AppMenuCommand(10, 1, 1), 1);
  int32 after = 0;
  InstrHandle made = nullptr;
  // Leaves made at the last VI of the list as well as counting them.
  for (InstrHandle vi = FirstVIInList(); vi; vi = NextVIInList(vi)) ++after, made = vi;
  EXPECT_EQ(after, before + 1);
  EXPECT_TRUE(AnyVIWindowOpen(nullptr));
  // The argument is a VI to leave out of the search. No window was open before, so without the new
  // VI none is found.
  EXPECT_FALSE(AnyVIWindowOpen(made));
  CloseAllVIs(0);
}

TEST_F(AppMenusTest, PluginsOfTheList) {
  // A made-up value that is never followed; it only shows that the call sets the handle to null
  // when there is no plug-in.
  UHandle vi = reinterpret_cast<UHandle>(1);
  Bool32 result = 7;
  // Item 6 of list 18400 is empty, item 99 missing: no plug-in.
  EXPECT_EQ(RunPluginVI(6, &vi, 1, 0, &result), rNotFound);
  EXPECT_EQ(vi, nullptr);
  EXPECT_EQ(RunPluginVI(99, nullptr, 1, 0, &result), rNotFound);
  // Listed but not installed: the file is not there.
  EXPECT_EQ(RunPluginVI(kPluginNew, nullptr, 1, 0, &result), fNotFound);
  // The error tells the two failures apart: rNotFound means the list names no plug-in, fNotFound
  // means it names one whose file is not there.
  EXPECT_EQ(RunPluginVI(kPluginOpen, &vi, 0, 0, nullptr), fNotFound);
  EXPECT_EQ(result, 7) << "the output is left alone when nothing ran";
}

// The text file of the list's item 4 in the plug-in folder beside this
// program (this suite's own folder) names the Help menu's About item.
TEST_F(AppMenusTest, TheHelpMenuTakesThePluginText) {
  namespace fs = std::filesystem;
  const fs::path plugins = fs::read_symlink("/proc/self/exe").parent_path() / "resource" / "plugins";
  // This folder lies outside dir_, so the fixture does not clear it; the test empties it before it
  // starts and again at the end.
  fs::remove_all(plugins);
  Rebuild();
  Menu help = AppMenu(18);
  ASSERT_NE(MFindCmdItem(help, 10), 0);
  // The text without any plug-in file, which the blank file and the removed file must both bring
  // back.
  const std::string own = ItemText(help, MFindCmdItem(help, 10));
  const struct {
    const char *what;
    std::string bytes, text;
  } cases[] = {
      {"a line", "About the Acme tools\r\n", "About the Acme tools"},
      {"its first 200 bytes", std::string(150, 'a') + "  " + std::string(100, 'b'),
       std::string(150, 'a') + "  " + std::string(48, 'b')},
      {"nothing to show: the item keeps its text", " \t\r\n", own},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    WriteFile((plugins / "about.txt").string(), c.bytes);
    Rebuild();
    // Rebuild disposed the old menu, so the Help menu is fetched again before reading it.
    help = AppMenu(18);
    EXPECT_EQ(ItemText(help, MFindCmdItem(help, 10)), c.text);
  }
  fs::remove_all(plugins);
  Rebuild();
  help = AppMenu(18);
  EXPECT_EQ(ItemText(help, MFindCmdItem(help, 10)), own) << "without the file";
}

// The start-up plug-in, opened as a VI, stands for the start dialog; the
// small dialog closed without a command runs the housekeeping.
TEST_F(AppMenusTest, TheStartPluginStandsForTheStartDialog) {
  namespace fs = std::filesystem;
  const fs::path plugins = fs::read_symlink("/proc/self/exe").parent_path() / "resource" / "plugins";
  fs::remove_all(plugins);
  static int shown, housekeeping;
  shown = housekeeping = 0;
  // Counts the call and reports success, so a current dialog exists although nothing is drawn.
  StartDialogHooks().show = [](StartDialog *) -> Bool32 { return ++shown, 1; };
  AppMenuHooks().refreshPalettes = [] { ++housekeeping; };
  Settings().key[kCfgSkipStartDialog] = 1;
  EXPECT_EQ(ShowStartDialog(0), 0);
  EXPECT_EQ(shown, 1) << "no plug-in: the dialog";
  ASSERT_NE(CurrentStartDialog(), nullptr);
  CurrentStartDialog()->Hit(kSmallItemClose);
  EXPECT_EQ(housekeeping, 1);
  // The housekeeping after the last window shows the dialog again.
  EXPECT_EQ(shown, 2);
  ASSERT_NE(CurrentStartDialog(), nullptr);
  // Closed here, so that the null check after the plug-in run cannot be upset by this earlier
  // dialog.
  CloseStartDialog();

  fs::create_directories(plugins);
  Path p = EnginePath((plugins / "startup.vi").string());
  // A real VI file is written, because the plug-in is loaded and must turn up in the list of VIs.
  ASSERT_EQ(vibuild::VIBuilder("startup.vi").Panel().Diagram().Types().Write(p), 0);
  FDisposePath(p);
  EXPECT_EQ(ShowStartDialog(0), 0);
  EXPECT_EQ(shown, 2) << "the plug-in instead";
  EXPECT_EQ(CurrentStartDialog(), nullptr);
  EXPECT_NE(FindVIInList(reinterpret_cast<ConstPStr>("\x0a" "startup.vi")), nullptr);
  // TearDown empties only AppMenuHooks itself, so the start dialog hook is taken out here.
  StartDialogHooks().show = nullptr;
  fs::remove_all(plugins);
}

TEST_F(AppMenusTest, AfterTheLastWindowTheStartDialogShows) {
  static int shown;
  shown = 0;
  // No dialog manager: the dialog is asked for and cannot be made.
  StartDialogHooks().show = [](StartDialog *) -> Bool32 { return ++shown, 0; };
  static int refreshed;
  refreshed = 0;
  AppMenuHooks().refreshPalettes = [] { ++refreshed; };
  AfterCloseHousekeeping();
  // The failed dialog does not stop the rest of the housekeeping: the palettes are refreshed as
  // well.
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(refreshed, 1);
  // NewVI opens a window, which is enough to keep the second housekeeping call from asking for the
  // dialog.
  InstrHandle vi = NewVI(0);
  ASSERT_NE(vi, nullptr);
  AfterCloseHousekeeping();
  EXPECT_EQ(shown, 1) << "nothing while a VI window is open";
  CloseAllVIs(0);
  StartDialogHooks().show = nullptr;
}

}  // namespace
