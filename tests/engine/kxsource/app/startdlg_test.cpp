// The start dialog over the built main resource file: which dialog shows,
// its items (hidden, greyed path buttons, checkboxes from the settings), the
// tips that advance and wrap, each choice's menu event and stored key, the
// path buttons (documents and help files), and the dialog that cannot be
// made.
#include <filesystem>
#include <fstream>

#include "appenv.h"
#include "kxappinit.h"
#include "kxappmenus.h"
#include "kxclose.h"
#include "kxdrawwiring.h"
#include "kxinstr.h"
#include "kxmain.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "kxstartdlg.h"
#include "mgconfig.h"
#include "mgrsrc.h"
#include "winmain.h"
#include "vibuilder.h"
#include "winserver.h"

namespace {

// A path list of host paths.
std::vector<uInt8> PathList(const std::vector<std::string> &hosts) {
  // The list begins with a four-byte big-endian count, of which only the last byte is filled in,
  // so this helper holds for at most 255 paths.
  std::vector<uInt8> b(4, 0);
  b[3] = uInt8(hosts.size());
  for (const std::string &t : hosts) {
    Path p = apptest::EnginePath(t);
    // The first call, without a buffer, only asks for the flattened size; the second fills a
    // buffer of that size. Padding to a multiple of 4 after each path keeps the next one aligned
    // from the start of the list.
    const int32 n = FFlattenPath(p, nullptr);
    std::vector<uInt8> flat(n);
    FFlattenPath(p, flat.data());
    FDisposePath(p);
    b.insert(b.end(), flat.begin(), flat.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

// A long-string list: a big-endian count, then each text after its
// big-endian length, padded to 4 bytes.
std::vector<uInt8> LongList(const std::vector<std::string> &texts) {
  // Two texts "ab" and "c" give 00 00 00 02, then 00 00 00 02 'a' 'b' 00 00, then 00 00 00 01 'c'
  // 00 00 00. A length counts the text without its padding.
  std::vector<uInt8> b;
  auto be = [&b](uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) b.push_back(uInt8(v >> shift));
  };
  be(uint32_t(texts.size()));
  for (const std::string &t : texts) {
    be(uint32_t(t.size()));
    b.insert(b.end(), t.begin(), t.end());
    while (b.size() % 4) b.push_back(0);
  }
  return b;
}

// Counts of the calls made through the replaced hooks. While refuse is set, the show hook answers
// 0, which stands for a dialog that cannot be made.
struct Shown {
  int shows = 0, refreshes = 0, hides = 0, closes = 0, housekeeping = 0;
  bool refuse = false;
};
// The hook lambdas capture nothing, so they reach their counters through this one static object.
// It outlives a single test, which is why StartWith clears it.
Shown &Log() {
  static Shown s;
  return s;
}

// The events queued for the application window, taken off the queue.
std::vector<WEvent> TakeEvents() {
  // Taking the events empties the queue, so a later call returns just what was posted in between.
  std::vector<WEvent> out;
  WEvent e;
  while (WTakeAnyQueuedEvent(&e)) out.push_back(e);
  return out;
}

class StartDialogTest : public apptest::AppEnvTest {
 protected:
  void TearDown() override {
    // The windows go first, while the counting hooks are still in place. The hooks, the first tip
    // and the launch mode are globals and would otherwise carry over into the next test.
    CloseLaunchAndStartDialog();
    StartDialogHooks() = StartDialogNeighbours{};
    AppMenuHooks() = AppMenuNeighbours{};
    SetFirstStartTip(0);
    gLaunchMode = kLaunchNormal;
    // Cleanup is due only when AppInit succeeded and the test has not already cleaned up by
    // itself.
    if (inited_) AppCleanup();
    AppEnvTest::TearDown();
  }
  // Starts the engine on the built main resource file or, when changes are given, on a copy with
  // those resources replaced. The keys are extra configuration lines. The configuration names the
  // copy before it exists; the copy is made after Start and before AppInit.
  void StartWith(const std::vector<apptest::Rsrc> &changes = {}, const std::string &keys = "") {
    const std::string file = changes.empty() ? std::string(KX_MAIN_RSC) : dir_ + "/changed.rsc";
    Config(file, keys);
    InstallDrawWiring();
    InstallLaunchWiring();
    Start();
    if (!changes.empty()) CopyMainFile(file, changes);
    ASSERT_EQ(AppInit(), 0);
    inited_ = true;
    // The counters are cleared and the hooks set after AppInit, so nothing done during start-up is
    // counted.
    Log() = Shown{};
    StartDialogNeighbours &h = StartDialogHooks();
    h.show = [](StartDialog *) -> Bool32 {
      ++Log().shows;
      return !Log().refuse;
    };
    h.refresh = [](StartDialog *) { ++Log().refreshes; };
    h.hide = [](StartDialog *) { ++Log().hides; };
    h.close = [](StartDialog *) { ++Log().closes; };
    // The housekeeping after a close refreshes the palettes first.
    AppMenuHooks() = AppMenuNeighbours{};
    AppMenuHooks().refreshPalettes = [] { ++Log().housekeeping; };
    // Events left from start-up are thrown away, so that a test sees only those of its own
    // actions.
    TakeEvents();
  }
  // A key's line in the configuration file ("" when it is not there).
  std::string KeyLine(const std::string &name) {
    // The file is read afresh on each call, so this sees what was really written and not the
    // settings in memory. Including "=" in the prefix keeps a longer key with the same beginning
    // from matching.
    std::ifstream in(ini_);
    std::string line;
    while (std::getline(in, line))
      if (line.rfind(name + "=", 0) == 0) return line;
    return "";
  }
  bool inited_ = false;
};

TEST_F(StartDialogTest, TheFullDialogShowsItsButtonsCheckboxesAndTips) {
  std::filesystem::create_directories(dir_ + "/docs");
  std::ofstream(dir_ + "/docs/readme.txt") << "read me";
  kx::SetDebugging(true);
  // Three paths meet only two texts: a file that exists, one in a missing folder, and one whose
  // button has no text. They belong to items 4, 5 and 6.
  StartWith({{"PTH#", 300, PathList({dir_ + "/docs/readme.txt", dir_ + "/nowhere/x.kxa",
                                      dir_ + "/docs/help.hlp"})},
             {"STR#", 11355, apptest::StrList({"Read me", "Examples"})}},
            "startDialogOption=True\n");
  ASSERT_EQ(ShowStartDialog(0), 0);
  StartDialog *d = CurrentStartDialog();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Log().shows, 1);
  EXPECT_EQ(d->Id(), kStartDialogId);
  EXPECT_EQ(d->Checkbox(kStartItemOption), 1) << "key 167";
  // The box is the inverse of skipStartDialog: with the key absent it is set, and clearing it
  // stores True, as the choice rows below show.
  EXPECT_EQ(d->Checkbox(kStartItemSkip), 1);
  EXPECT_TRUE(d->Hidden(kStartItemOption));
  for (int32 item : {kStartItemSkip, kStartItemExtra1, kStartItemExtra2}) EXPECT_FALSE(d->Hidden(item)) << item;
  EXPECT_EQ(d->Text(4), "Read me");
  EXPECT_EQ(d->Text(5), "Examples");
  EXPECT_FALSE(d->Greyed(4));
  EXPECT_TRUE(d->Greyed(5)) << "its folder does not exist";
  EXPECT_TRUE(d->Greyed(6)) << "no text";
  bool said = false;
  // Other failures may have been raised as well, so the whole record is searched for this text.
  for (const auto &r : kx::RaisedFailures()) said |= r.text == "err from CheckNavigatePath is 7";
  EXPECT_TRUE(said);
  kx::SetDebugging(false);

  // A second request while it is up changes nothing.
  EXPECT_EQ(ShowStartDialog(1), 0);
  EXPECT_EQ(CurrentStartDialog(), d);
  EXPECT_EQ(Log().shows, 1);
}

TEST_F(StartDialogTest, TheTipAdvancesByOneAndWrapsAfterTheLast) {
  StartWith({{"LST#", 11350, LongList({"first tip", "second tip", "third tip"})}});
  // Tips count from 1, so 2 picks the second text. From there two presses go 2, 3, 1, and a new
  // dialog then opens one further on, at 2.
  SetFirstStartTip(2);
  ASSERT_EQ(ShowStartDialog(0), 0);
  StartDialog *d = CurrentStartDialog();
  EXPECT_EQ(d->Text(kStartItemTip), "second tip");
  // Hit returns true while the dialog stays up and false once the choice has closed it.
  EXPECT_TRUE(d->Hit(kStartItemNextTip));
  EXPECT_EQ(d->Text(kStartItemTip), "third tip");
  EXPECT_TRUE(d->Hit(kStartItemNextTip));
  EXPECT_EQ(d->TipItem(), 1);
  EXPECT_EQ(d->Text(kStartItemTip), "first tip") << "wraps to the first";
  EXPECT_EQ(Log().refreshes, 2);
  // The next dialog goes on from there.
  CloseStartDialog();
  ASSERT_EQ(ShowStartDialog(0), 0);
  EXPECT_EQ(CurrentStartDialog()->Text(kStartItemTip), "second tip");
}

TEST_F(StartDialogTest, TheMainFilesTipsStartAtRandomAndWrap) {
  StartWith();
  ASSERT_EQ(ShowStartDialog(0), 0);
  StartDialog *d = CurrentStartDialog();
  // The start is random, so the test counts a full round instead of expecting a certain text.
  // Starting at 4, the presses give 5, 1, 2, 3, 4, which is five.
  const int32 first = d->TipItem();
  EXPECT_GE(first, 1);
  EXPECT_FALSE(d->Text(kStartItemTip).empty());
  int32 presses = 0;
  // The first press comes before the test, since the dialog already stands at the first tip. The
  // limit of 100 ends the loop if that tip does not come round again.
  do {
    d->Hit(kStartItemNextTip);
    ++presses;
  } while (d->TipItem() != first && presses < 100);
  EXPECT_EQ(presses, 5) << "list 11350 holds five tips";
}

// One choice per row: the dialog, the checkbox changed first, the item, the
// menu command posted (0 none) and the key written ("" removed).
struct Choice {
  // An ask of 1 is passed to ShowStartDialog and also puts the row in automation mode. A toggle of
  // 0 leaves the boxes alone. launchClosed tells whether the launch window must be gone
  // afterwards.
  const char *what;
  const char *keys;
  Bool32 ask;
  int32 toggle, item, command;
  const char *key, *line;
  bool launchClosed;
};

TEST_F(StartDialogTest, EachChoicePostsItsCommandAndStoresItsCheckbox) {
  // A value equal to the default is removed from the file: the Open row begins with
  // skipStartDialog=False and ends with no line at all. Quit is command 25 in the full dialog and
  // 24 in the small one.
  const Choice rows[] = {
      {"New with the skip box cleared", "", 0, kStartItemSkip, kStartItemNew, 1, "skipStartDialog",
       "skipStartDialog=True", false},
      {"Open keeps the default", "skipStartDialog=False\n", 0, 0, kStartItemOpen, 2, "skipStartDialog", "", false},
      {"Quit", "", 0, 0, kStartItemQuit, 25, "skipStartDialog", "", false},
      {"cancel is Quit while the skip box shows", "", 0, 0, kStartCancel, 25, "skipStartDialog", "", false},
      {"ask mode: cancel is New, the option box is stored", "", 1, kStartItemOption, kStartCancel, 1,
       "startDialogOption", "startDialogOption=True", false},
      {"small dialog: Quit", "skipStartDialog=True\n", 0, 0, kSmallItemQuit, 24, "skipStartDialog",
       "skipStartDialog=True", true},
      {"small dialog: New with its box set", "skipStartDialog=True\n", 0, kSmallItemClose, kSmallItemNew, 1,
       "skipStartDialog", "", true},
      {"small dialog: closed without a command", "skipStartDialog=True\n", 0, 0, kSmallItemClose, 0,
       "skipStartDialog", "skipStartDialog=True", false},
  };
  for (const Choice &row : rows) {
    SCOPED_TRACE(row.what);
    StartWith({}, row.keys);
    // The ask row starts in automation mode, so the later check for the normal mode proves a real
    // change there.
    gLaunchMode = row.ask ? kLaunchAutomation : kLaunchNormal;
    CreateLaunchWindow();
    ASSERT_EQ(ShowStartDialog(row.ask), 0);
    StartDialog *d = CurrentStartDialog();
    ASSERT_NE(d, nullptr);
    // In these rows "True" occurs only as skipStartDialog=True, which brings up the small dialog
    // unless the dialog was asked for.
    if (std::string(row.keys).find("True") != std::string::npos && !row.ask) {
      EXPECT_EQ(d->Id(), kSmallStartDialogId);
      EXPECT_EQ(d->FocusItem(), kSmallItemQuit);
    }
    if (row.toggle) d->SetCheckbox(row.toggle, !d->Checkbox(row.toggle));
    const int shown = Log().shows;
    EXPECT_FALSE(d->Hit(row.item));
    // Closed; without a command the housekeeping after the last window shows
    // it again.
    EXPECT_EQ(CurrentStartDialog() != nullptr, row.command == 0);
    EXPECT_EQ(Log().shows, shown + (row.command == 0));
    EXPECT_EQ(Log().closes, 1);
    EXPECT_EQ(gLaunchMode, kLaunchNormal) << "any choice ends the automation-server mode";
    std::vector<WEvent> events;
    // Other kinds of event may be queued when the windows close; only those that stand for a
    // choice are compared.
    for (const WEvent &e : TakeEvents())
      if (e.kind == weMenuSelect || e.kind == weOpenDocument) events.push_back(e);
    if (row.command) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].kind, weMenuSelect);
      EXPECT_EQ(events[0].data[0], 10);
      EXPECT_EQ(events[0].data[2], row.command);
      EXPECT_EQ(Log().housekeeping, 0);
    } else {
      EXPECT_TRUE(events.empty());
      EXPECT_EQ(Log().housekeeping, 1);
    }
    EXPECT_EQ(KeyLine(row.key), row.line);
    EXPECT_EQ(LaunchWindow() == nullptr, row.launchClosed);
    // Each row needs a fresh engine and configuration file, so the fixture is taken down and set
    // up by hand. Clearing inited_ keeps TearDown from cleaning up twice, and the last SetUp
    // leaves something for the final TearDown to undo.
    CloseLaunchAndStartDialog();
    AppCleanup();
    inited_ = false;
    AppEnvTest::TearDown();
    AppEnvTest::SetUp();
  }
}

TEST_F(StartDialogTest, MenuKeysChooseNewOpenAndQuit) {
  const struct {
    // The key counts only with modifier 0x20: a plain 'q' is not taken, and neither is 'x' with
    // the modifier.
    int32 modifiers, ch, command;
  } rows[] = {{0x20, 'n', 1}, {0x20, 'o', 2}, {0x20, 'q', 25}, {0, 'q', 0}, {0x20, 'x', 0}};
  StartWith();
  for (const auto &row : rows) {
    SCOPED_TRACE(row.ch);
    ASSERT_EQ(ShowStartDialog(0), 0);
    WEvent key{};
    key.kind = weKey;
    key.data[2] = row.modifiers;
    key.data[3] = row.ch;
    EXPECT_EQ(CurrentStartDialog()->Key(key), row.command != 0);
    std::vector<WEvent> events;
    for (const WEvent &e : TakeEvents())
      if (e.kind == weMenuSelect || e.kind == weOpenDocument) events.push_back(e);
    if (row.command) {
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].data[2], row.command);
    } else {
      EXPECT_TRUE(events.empty());
      // A key that is not taken leaves the dialog up, so it is closed here to give the next row a
      // new one.
      CloseStartDialog();
    }
  }
}

TEST_F(StartDialogTest, PathButtonsOpenResourceFilesAsDocumentsAndOtherFilesInTheHelpViewer) {
  std::filesystem::create_directories(dir_ + "/docs");
  std::ofstream(dir_ + "/docs/guide.hlp") << "help text";
  const std::string library = dir_ + "/docs/examples.kxa";
  StartWith({{"PTH#", 300, PathList({dir_ + "/docs/guide.hlp", library})}});
  // The library is a real resource file with one string in it, unlike guide.hlp, which is plain
  // text. That difference decides which way a button opens its file.
  MakeFile(library, {{"STR ", 1, {1, 'x'}}});
  ASSERT_EQ(ShowStartDialog(0), 0);
  StartDialog *d = CurrentStartDialog();
  // The record of help requests may already hold entries, so the test compares its growth and not
  // its size.
  const size_t helpBefore = kxplat::HelpRequests().size();
  EXPECT_TRUE(d->Hit(4));
  const auto help = kxplat::HelpRequests();
  ASSERT_EQ(help.size(), helpBefore + 1);
  EXPECT_EQ(help.back().command, 3u);
  EXPECT_NE(help.back().file.find("guide.hlp"), std::string::npos);
  EXPECT_TRUE(TakeEvents().empty());

  EXPECT_TRUE(d->Hit(5));
  const std::vector<WEvent> events = TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].kind, weOpenDocument);
  Path opened = nullptr;
  int32 delay = 0;
  // The event data is packed: the path in the first 4 bytes and the delay in 4 bytes from offset
  // 6. That offset is not a multiple of 4, hence the copies.
  std::memcpy(&opened, events[0].data, 4);
  std::memcpy(&delay, reinterpret_cast<const uInt8 *>(events[0].data) + 6, 4);
  EXPECT_EQ(delay, -2) << "no loading dialog";
  ASSERT_NE(opened, nullptr);
  uInt8 name[256];
  FNamePtr(opened, name);
  EXPECT_EQ(apptest::PText(name), "examples.kxa");
  // The path came with the event, and whoever takes the event off the queue has to dispose of it.
  FDisposePath(opened);
  EXPECT_EQ(kxplat::HelpRequests().size(), helpBefore + 1);
  EXPECT_EQ(CurrentStartDialog(), d) << "the dialog stays up";
}

TEST_F(StartDialogTest, WithoutADialogOrWithAPlugInNothingIsUp) {
  StartWith();
  Log().refuse = true;
  EXPECT_EQ(ShowStartDialog(0), 2);
  EXPECT_EQ(CurrentStartDialog(), nullptr);
  StartDialogHooks().show = nullptr;
  EXPECT_EQ(ShowStartDialog(0), 2);
  Log().refuse = false;
  // The start-up plug-in, in the plug-in folder beside this program.
  namespace fs = std::filesystem;
  const fs::path plugins = fs::read_symlink("/proc/self/exe").parent_path() / "resource" / "plugins";
  fs::create_directories(plugins);
  Path p = apptest::EnginePath((plugins / "startup.vi").string());
  ASSERT_EQ(vibuild::VIBuilder("startup.vi").Panel().Diagram().Types().Write(p), 0);
  FDisposePath(p);
  // The show hook now succeeds, so the absence of a dialog below can come only from the plug-in.
  StartDialogHooks().show = [](StartDialog *) -> Bool32 { return 1; };
  EXPECT_EQ(ShowStartDialog(0), 0);
  EXPECT_EQ(CurrentStartDialog(), nullptr) << "plug-in 2 stands for the dialog";
  UHandle plugin = FindVIInList(reinterpret_cast<ConstPStr>("\x0a" "startup.vi"));
  EXPECT_NE(plugin, nullptr);
  // The plug-in is unloaded and its folder removed, so that the last part of the test gets a
  // dialog again.
  if (plugin) DisposeVI(plugin, 1);
  fs::remove_all(plugins);
  // The end of the launch arguments reaches the dialog through the
  // application event handler, and closes the launch window after it.
  WEvent e{};
  e.kind = weEndLaunchArgs;
  e.window = gAppWind;
  EXPECT_EQ(AppEventHandler(&e, 0), 0);
  ASSERT_NE(CurrentStartDialog(), nullptr) << "closing the launch window leaves the dialog";
  CloseStartDialog();
  EXPECT_EQ(CurrentStartDialog(), nullptr);
}

}  // namespace
