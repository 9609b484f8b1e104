// Drops from other programs: scripted OLE drags of files, text and
// pictures over a window that takes drops, shell file drops, shortcuts,
// names that do not fit, refusal and registration.
#include <gtest/gtest.h>

#include <fstream>

#include "dragdrop.h"
#include "image/imagefixture.h"
#include "ole.h"
#include "shortcut.h"
#include "winserver.h"

using namespace kxplat;

namespace {

// Input is scripted: a case names a drop procedure with WAcceptDrops, queues drag steps or a shell
// drop, and lets Pump deliver them. The procedure, Recorder, copies what each event offers into
// gSeen and answers with gAnswer, where 1 refuses the drag. The cases then compare gSeen with the
// effects that were reported back to the drag's source. Both records outlive a single drag, so a
// case with several drags clears them in between.
const auto *gEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

// What the drop procedure saw at each event.
struct Seen {
  // When the drop info cannot be filled, count stays 0, the lists stay empty and beyond stays 0,
  // which differs from the expected fNotFound.
  int32 kind, dropKind, count;
  std::vector<int32> flags;
  std::vector<std::string> files;  // engine path texts; "" for an item without one
  MgErr beyond;                    // WGetDropFile one past the list
};
std::vector<Seen> gSeen;
int32 gAnswer = 0;

// Copies the text before disposing of the handle; a path that gives no handle reads as empty text.
std::string PathText(Path p) {
  UHandle h = FPathToCStrHandle(p);
  std::string s = h ? reinterpret_cast<const char *>(*h) : "";
  if (h) AZDisposeHandle(h);
  return s;
}

int32 Recorder(WEvent *e, int32) {
  Seen s{e->kind, e->data[3], 0, {}, {}, 0};
  // The event's third data word carries the drop info handle and the fourth the kind of drop,
  // which the calls below need as well.
  DropInfo info = reinterpret_cast<DropInfo>(static_cast<intptr_t>(e->data[2]));
  if (WFillDropInfo(info, e->data[3]) == mgNoErr) {
    // The item list begins with its count, as a 32-bit number.
    s.count = reinterpret_cast<int32 *>(*(**info).items)[0];
    for (int32 i = 0; i < s.count; ++i) {
      // Each answer sets its own bit, so an item taken for two kinds at once would show both.
      s.flags.push_back(WDropItemIsFile(info, i) * kDropItemFile | WDropItemIsPicture(info, i) * kDropItemPicture |
                        WDropItemIsText(info, i) * kDropItemText);
      Path p = nullptr;
      s.files.push_back(WGetDropFile(info, i, &p, e->data[3]) == mgNoErr ? PathText(p) : "");
      // A path handed out belongs to the caller; it is tested by itself, whatever the call
      // returned.
      if (p) FDisposePath(p);
    }
    Path p = nullptr;
    s.beyond = WGetDropFile(info, s.count, &p, e->data[3]);
    if (p) FDisposePath(p);
  }
  gSeen.push_back(s);
  return gAnswer;
}

DragOffer Files(std::vector<std::string> files) {
  DragOffer o;
  o.files = std::move(files);
  return o;
}
DragOffer Text(std::string text) {
  DragOffer o;
  o.hasText = true;
  o.text = std::move(text);
  return o;
}

class DragDropTest : public imagefix::ImageTest {
 protected:
  void SetUp() override {
    ImageTest::SetUp();
    gSeen.clear();
    gAnswer = 0;
    ClearDragEffects();
    kx::window::InstallDragAndDrop();
    ASSERT_EQ(OleInitialize(nullptr), S_OK);
    // Has to come before a case calls WAcceptDrops: with this flag off, the window gets no drop
    // target.
    kx::window::SetOleInitialised(true);
  }
  void TearDown() override {
    // Done while OLE is still running. The result is not checked, because a case may have refused
    // drops already and a second refusal gives mgArgErr.
    WRefuseDrops(window);
    kx::window::SetOleInitialised(false);
    OleUninitialize();
    ImageTest::TearDown();
  }
  // The screen point of a local point of the window.
  POINT Screen(int h, int v) const {
    // The engine's Point has its vertical part first, the reverse of the arguments here.
    Point p{static_cast<int16>(v), static_cast<int16>(h)};
    WLocalToGlobal(window, &p);
    return POINT{p.h, p.v};
  }
  // A drag of the data over three points of the window, dropped on the last.
  void DragAndDrop(IDataObject *data, DragStep last = DragStep::Drop) {
    const POINT a = Screen(10, 10), b = Screen(20, 15), c = Screen(30, 20);
    // Four steps give four events: the first Over arrives as the enter, the next two as overs, and
    // the last step, at the same point as the third, as a drop or a leave.
    QueueInput({OleDragAt(0, DragStep::Over, a.x, a.y, data), OleDragAt(0, DragStep::Over, b.x, b.y, data),
                OleDragAt(0, DragStep::Over, c.x, c.y, data), OleDragAt(0, last, c.x, c.y, data)});
    Pump();
  }
  std::string EngineText(const std::string &host) {
    std::string text;
    EXPECT_EQ(HostToEngineText(host, &text), HostPathStatus::ok);
    return text;
  }
  std::string File(const std::string &name, const std::string &bytes = "text") {
    const std::string host = temp_.File(name);
    std::ofstream(host, std::ios::binary) << bytes;
    return EngineText(host);
  }
};

TEST_F(DragDropTest, AnOleDragOfTwoFilesGivesEnterOversAndADropOfFileItems) {
  WAcceptDrops(window, Recorder);
  const std::string one = File("one.txt"), two = File("two.txt");
  IDataObject *data = NewOfferedData(Files({one, two}));
  DragAndDrop(data);
  ASSERT_EQ(gSeen.size(), 4u);
  const int32 kinds[] = {weDragEnter, weDragOver, weDragOver, weDrop};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(gSeen[i].kind, kinds[i]);
    EXPECT_EQ(gSeen[i].dropKind, kDropOle);
    EXPECT_EQ(gSeen[i].count, 2);
    EXPECT_EQ(gSeen[i].flags, (std::vector<int32>{kDropItemFile, kDropItemFile}));
    EXPECT_EQ(gSeen[i].files, (std::vector<std::string>{one, two}));
    EXPECT_EQ(gSeen[i].beyond, fNotFound);
  }
  // One effect for the enter, one for each over and one for the drop.
  EXPECT_EQ(DragEffects(), (std::vector<DWORD>{DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_COPY, DROPEFFECT_COPY}));
  data->Release();
}

TEST_F(DragDropTest, TextIsOneTextItemAndPicturesArePictureItems) {
  WAcceptDrops(window, Recorder);
  IDataObject *text = NewOfferedData(Text("line one\r\nline two"));
  DragAndDrop(text);
  ASSERT_FALSE(gSeen.empty());
  EXPECT_EQ(gSeen.back().count, 1);
  EXPECT_EQ(gSeen.back().flags, std::vector<int32>{kDropItemText});
  // An item without a file still has its place in the list, as empty text.
  EXPECT_EQ(gSeen.back().files, std::vector<std::string>{""});

  // The text itself, with the engine's line breaks.
  DropInfo info = nullptr;
  ASSERT_EQ(WNewDropInfo(&info, text), 0);
  // Four zero bytes are an empty string: a length of 0 and no characters.
  LStrHandle h = reinterpret_cast<LStrHandle>(DSNewHClr(4));
  ASSERT_EQ(WGetDropText(info, 0, h, kDropOle), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((**h).str), (**h).cnt), "line one\nline two");
  EXPECT_EQ(WGetDropText(info, 0, h, kDropShell), 0) << "shell drops carry no text";
  WDisposeDropInfo(info);
  text->Release();
  DSDisposeHandle(reinterpret_cast<UHandle>(h));

  // Pictures: an enhanced metafile, a metafile of the older form and a
  // bitmap, each one picture item that reads as an image.
  const RECT frame{0, 0, 1000, 1000};
  // Without a file name the metafile is kept in memory. The frame is in hundredths of a
  // millimetre, so 1000 is 10 mm.
  HDC dc = CreateEnhMetaFileA(0, nullptr, &frame, nullptr);
  Rectangle(dc, 0, 0, 10, 10);
  DragOffer enh;
  enh.enhMetafile = CloseEnhMetaFile(dc);
  DragOffer older;
  older.olderMetafile = {1, 0, 9, 0, 0, 3, 12, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0, 3, 0, 0, 0, 0, 0};
  DragOffer bitmap;
  bitmap.bitmap = CreateBitmap(8, 8, 1, 1, nullptr);
  // The older metafile is expected to read as the same image kind as the enhanced one; only the
  // bitmap has a kind of its own.
  const struct {
    const char *name;
    DragOffer offer;
    int32 kind;
  } cases[] = {{"enhanced", enh, kEMFImageKind}, {"older", older, kEMFImageKind}, {"bitmap", bitmap, kKXPictImageKind}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    // Without this, back() could show the previous offer's drop if the present one gave no event.
    gSeen.clear();
    IDataObject *data = NewOfferedData(c.offer);
    DragAndDrop(data);
    ASSERT_FALSE(gSeen.empty());
    EXPECT_EQ(gSeen.back().flags, std::vector<int32>{kDropItemPicture});
    ASSERT_EQ(WNewDropInfo(&info, data), 0);
    ImageID image = 0;
    EXPECT_EQ(WGetDropPicture(0, info, 0, &image, kDropOle), 0);
    EXPECT_EQ(IGetKind(image), c.kind);
    IRelease(image);
    WDisposeDropInfo(info);
    data->Release();
  }
}

TEST_F(DragDropTest, WithoutADropProcedureOrWithARefusalTheDragIsRefused) {
  WAcceptDrops(window, nullptr);
  IDataObject *data = NewOfferedData(Files({File("a.txt")}));
  DragAndDrop(data);
  EXPECT_TRUE(gSeen.empty());
  // Four refusals rather than none: the window is still a drop target without a procedure. After
  // WRefuseDrops, below, no effects are reported at all.
  EXPECT_EQ(DragEffects(), std::vector<DWORD>(4, DROPEFFECT_NONE));

  ClearDragEffects();
  WAcceptDrops(window, Recorder);
  gAnswer = 1;
  DragAndDrop(data, DragStep::Leave);
  // The leave reports no effect, so there are three here against four events. The refusal does not
  // keep the later events from the procedure.
  EXPECT_EQ(DragEffects(), std::vector<DWORD>(3, DROPEFFECT_NONE));
  ASSERT_EQ(gSeen.size(), 4u);
  EXPECT_EQ(gSeen.back().kind, weDragLeave);

  // Refused: no target any more, no events; a second refusal finds none.
  EXPECT_EQ(WRefuseDrops(window), 0);
  gSeen.clear();
  ClearDragEffects();
  DragAndDrop(data);
  EXPECT_TRUE(gSeen.empty());
  EXPECT_TRUE(DragEffects().empty());
  EXPECT_EQ(WRefuseDrops(window), mgArgErr);
  data->Release();
}

TEST_F(DragDropTest, ShellDropsGiveShortcutTargetsAndRefuseNamesThatDoNotFit) {
  WAcceptDrops(window, Recorder);
  const std::string target = File("target.txt");
  const std::string link = EngineText(temp_.File("link.lnk"));
  ASSERT_EQ(WriteShortcut(link, target), ShortcutStatus::ok);
  // The 300 letters alone exceed the limit, however short the temporary folder's path is. No such
  // file is made, as only the name matters.
  const std::string longName = EngineText(temp_.Path()) + "\\" + std::string(300, 'n');
  const POINT at = Screen(40, 30);
  QueueInput(DropAt(0, at.x, at.y, {link, longName}));
  Pump();
  // A shell drop comes as a single event, without an enter or overs before it.
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].kind, weDrop);
  EXPECT_EQ(gSeen[0].dropKind, kDropShell);
  EXPECT_EQ(gSeen[0].count, 2);
  EXPECT_EQ(gSeen[0].files[0], target) << "the shortcut's target";
  EXPECT_EQ(gSeen[0].files[1], "") << "a name of 260 bytes or more is not cut to fit";
  // The name that does not fit stays an item, so the count is still 2, but it is marked as no kind
  // at all.
  EXPECT_EQ(gSeen[0].flags[1], 0);
  EXPECT_EQ(gSeen[0].beyond, fNotFound);
}

TEST_F(DragDropTest, WithoutOleOnlyShellDropsAreTaken) {
  // Switched off before WAcceptDrops, which then leaves the window's dropTarget null.
  kx::window::SetOleInitialised(false);
  WAcceptDrops(window, Recorder);
  EXPECT_EQ((**window).dropTarget, nullptr);
  IDataObject *data = NewOfferedData(Files({File("a.txt")}));
  DragAndDrop(data);
  // The OLE drag finds no target and gives no event, while the shell drop below reaches the same
  // procedure.
  EXPECT_TRUE(gSeen.empty());
  const POINT at = Screen(40, 30);
  QueueInput(DropAt(0, at.x, at.y, {File("b.txt")}));
  Pump();
  ASSERT_EQ(gSeen.size(), 1u);
  EXPECT_EQ(gSeen[0].dropKind, kDropShell);
  EXPECT_EQ(WRefuseDrops(window), 0) << "without OLE there is no target to revoke";
  data->Release();
}

}  // namespace
