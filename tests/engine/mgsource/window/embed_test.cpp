// OLE embedding with the container library: the calls the engine makes
// into it (their arguments in the library's order), saving and loading an
// object through a private temporary file, activation, adoption, the
// objects' child windows (origin changes, orphaning), drawing an object into
// an image, the class lists, and the record's own rules.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "dragdrop.h"
#include "embed.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgextcode.h"
#include "mgimage.h"
#include "ole.h"
#include "runtimedir.h"
#include "shellneighbours.h"
#include "window/wmfixture.h"

namespace {

class EmbedTest : public winfix::WindowManagerTest {
 protected:
  void SetUp() override {
    WindowManagerTest::SetUp();
    ASSERT_EQ(EmbInit(), 0);
    ASSERT_EQ(LoadExternalLib("ole_kx5container.dll", &lib_, nullptr), 0) << "the library is on the search path";
    void *calls = nullptr, *clear = nullptr;
    ASSERT_EQ(LoadExternalFunc("KXContainerCalls", &lib_, &calls), 0);
    ASSERT_EQ(LoadExternalFunc("KXContainerClearCalls", &lib_, &clear), 0);
    calls_ = reinterpret_cast<const char *(*)()>(calls);
    clear_ = reinterpret_cast<void (*)()>(clear);
    window_ = Make(kWDocFrame, Rect{100, 100, 250, 300});
    // The library may stay in memory between cases: its log starts empty,
    // and tokens are read from the records rather than counted.
    clear_();
  }
  void TearDown() override {
    EmbFinish();
    UnloadExternalLib(lib_);
    WindowManagerTest::TearDown();
  }
  std::string Calls() {
    std::string s = calls_();
    clear_();
    return s;
  }
  static EmbInsertRequest ClassRequest(uint32_t first, int32 kind = 3) {
    EmbInsertRequest request{};
    request.insertKind = kind;
    std::memcpy(request.classId, &first, 4);
    return request;
  }
  EmbObject Insert(uint32_t classWord) {
    EmbObject obj = nullptr;
    const EmbInsertRequest request = ClassRequest(classWord);
    EXPECT_EQ(EmbInsertObject(&obj, window_, 10, 20, 110, 70, nullptr, &request, 1, nullptr), 0);
    return obj;
  }
  static std::string H(Wind w) { return std::to_string(static_cast<int32>(WGetSystemWindow(w))); }
  static std::string T(EmbObject obj) { return std::to_string((**obj).token); }
  void *lib_ = nullptr;
  const char *(*calls_)() = nullptr;
  void (*clear_)() = nullptr;
  Wind window_ = nullptr;
};

TEST_F(EmbedTest, StartUpInitialisesOleAndInsertionTakesVersionOneOnly) {
  EXPECT_EQ(kxplat::OleInitCount(), 1);
  EXPECT_TRUE(kx::window::OleInitialised());
  Calls();
  EmbObject obj = reinterpret_cast<EmbObject>(1);
  const EmbInsertRequest request = ClassRequest(0x100, 4);
  int32 flags = 0;
  EXPECT_EQ(EmbInsertObject(&obj, window_, 10, 20, 110, 70, nullptr, &request, 2, &flags), kEmbWrongKind);
  EXPECT_EQ(obj, nullptr);
  EXPECT_EQ(Calls(), "");
  // Positions go top, left, height, width; insert kind 4 asks for the
  // icon, and the library's flag 0x01 is passed on.
  ASSERT_EQ(EmbInsertObject(&obj, window_, 10, 20, 110, 70, nullptr, &request, 1, &flags), 0);
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ((**obj).kind, 1);
  EXPECT_NE((**obj).token, 0);
  EXPECT_EQ((**obj).miscFlags, 0x100);
  EXPECT_EQ(flags, 0x01);
  EXPECT_EQ(Calls().rfind("OleInsertObject " + H(window_) + " 20 10 50 100 0 0 16777215 0 32 0 256 1\n", 0), 0u);
  EXPECT_EQ(EmbActivatesWhenVisible(obj), 1);

  PStr text = reinterpret_cast<PStr>(new uInt8[256]);
  EmbDescribe(obj, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "OLE Embedded Object, Token= " + T(obj));
  EXPECT_EQ(EmbDestroyObject(obj), 0);
  EXPECT_EQ(EmbDestroyObject(obj), 1) << "the library reports the second destruction as a failure";
  EmbDisposeHandle(&obj);
  EXPECT_EQ(obj, nullptr);
  delete[] text;
}

TEST_F(EmbedTest, SavedObjectsLoadBackThroughAPrivateFileThatIsRemoved) {
  EmbObject obj = Insert(0x42);
  LStrHandle data = nullptr;
  ASSERT_EQ(EmbSaveObject(obj, &data), 0);
  ASSERT_NE(data, nullptr);
  ASSERT_EQ((**data).cnt, 22);
  EXPECT_EQ(std::string(reinterpret_cast<char *>((**data).str), 6), "KXOLE1");
  const kxplat::RuntimeFolder folder = kxplat::PrivateRuntimeFolder("ole");
  ASSERT_EQ(folder.status, kxplat::RuntimeFolderStatus::ok);
  EXPECT_TRUE(std::filesystem::is_empty(folder.path)) << "the file is removed after use";

  // Loading takes top, right, bottom, left and gives the library top, left,
  // height, width.
  EmbObject loaded = nullptr;
  const EmbInsertRequest request = ClassRequest(0);
  ASSERT_EQ(EmbInsertObject(&loaded, window_, 0, 0, 1, 1, nullptr, &request, 1, nullptr), 0);
  Calls();
  ASSERT_EQ(EmbLoadObject(data, &loaded, window_, nullptr, 5, 60, 45, 10, nullptr), 0);
  EXPECT_EQ(Calls(), "OleLoadObject " + H(window_) + " 5 10 40 50 0 0\nOleSetTokenOfObj " + T(loaded) + "\n");
  EXPECT_EQ((**loaded).miscFlags, 0x42) << "the class came back with the data";
  EXPECT_TRUE(std::filesystem::is_empty(folder.path));

  // A length that runs past the data is refused before anything is written.
  (**data).cnt = 4000;
  EXPECT_EQ(EmbLoadObject(data, &loaded, window_, nullptr, 5, 60, 45, 10, nullptr), mgArgErr);
  EXPECT_EQ(Calls(), "");
  (**data).cnt = -1;
  EXPECT_EQ(EmbLoadObject(data, &loaded, window_, nullptr, 5, 60, 45, 10, nullptr), mgArgErr);
  DSDisposeHandle(reinterpret_cast<UHandle>(data));
  EmbDestroyObject(obj);
  EmbDestroyObject(loaded);
  EmbDisposeHandle(&obj);
  EmbDisposeHandle(&loaded);
}

TEST_F(EmbedTest, ActivationAdoptionAndBoundsMakeTheirCallsOnlyWhenDue) {
  EmbObject plain = Insert(0), visible = Insert(0x100);
  Calls();
  EXPECT_EQ(EmbActivate(plain, 1), 0);
  EXPECT_EQ(Calls(), "") << "no activate-when-visible bit: nothing to do";
  EXPECT_EQ(EmbActivate(visible, 1), 0);
  EXPECT_EQ(EmbActivate(visible, 0), 0);
  EXPECT_EQ(Calls(), "OleActivateObject " + T(visible) + "\nOleDeactivateObject " + T(visible) + "\n");

  EXPECT_EQ(EmbAdoptObject(plain, window_), 0);
  EXPECT_EQ(Calls(), "") << "its own window";
  Wind other = Make(kWDocFrame, Rect{120, 120, 200, 260});
  EXPECT_EQ(EmbAdoptObject(plain, other), 0);
  EXPECT_EQ(Calls(), "OleAdoptObject " + T(plain) + " " + H(other) + " 0 0\n");
  EXPECT_EQ((**plain).window, other);

  EXPECT_EQ(EmbSetBounds(plain, Point{5, 6}, Point{25, 46}), 0);
  EXPECT_EQ(Calls(), "OleSetObjectBounds " + T(plain) + " 5 6 20 40\n");
  int32 topLeft[2] = {}, size[2] = {};
  EXPECT_EQ(EmbGetBounds(plain, topLeft, size), 0);
  EXPECT_EQ(topLeft[0], 5);
  EXPECT_EQ(size[1], 40);
  EXPECT_EQ(EmbDoVerb(plain, -3), 0);
  EXPECT_EQ(EmbFocus(window_, plain, 1, 7), 0);
  EXPECT_EQ(EmbFocus(window_, plain, 0, 7), 0);
  const std::string t = T(plain);
  EXPECT_EQ(Calls(), "OleGetObjectBounds " + t + "\nOleObjectDoVerb " + t + " -3\nOleFocusObject " + t + " 7\n");
  ImageID image = 5;
  EXPECT_NE(EmbDrawToImage(plain, &image), 0) << "this container draws nothing";
  EXPECT_EQ(image, 0);
  for (EmbObject *o : {&plain, &visible}) {
    EmbDestroyObject(*o);
    EmbDisposeHandle(o);
  }
}

// The windows an object's container makes are children of the panel's
// system window; the container moves them for a new origin and draws
// objects into metafiles through the host, which the test plays here.
struct Host {
  static void MoveFirst(int32 child, int32 v, int32 h) {
    if (child == first) kxplat::MoveWindow(static_cast<kxplat::HWND>(child), 30 + h, 40 + v, 20, 10, kxplat::TRUE);
  }
  static void *Draw(int32) {
    const kxplat::RECT frame{0, 0, 1000, 500};  // hundredths of a millimetre
    kxplat::HDC dc = kxplat::CreateEnhMetaFileA(0, nullptr, &frame, nullptr);
    kxplat::Rectangle(dc, 2, 3, 30, 20);
    return reinterpret_cast<void *>(static_cast<intptr_t>(kxplat::CloseEnhMetaFile(dc)));
  }
  static inline int32 first = 0;
};

TEST_F(EmbedTest, ChildWindowsFollowTheOriginAndGoToTheHiddenWindowWhenOrphaned) {
  void *site = nullptr, *host = nullptr;
  ASSERT_EQ(LoadExternalFunc("KXContainerSetSite", &lib_, &site), 0);
  ASSERT_EQ(LoadExternalFunc("KXContainerSetHost", &lib_, &host), 0);
  auto setSite = reinterpret_cast<int32 (*)(int32, int32)>(site);
  auto setHost = reinterpret_cast<void (*)(void (*)(int32, int32, int32), void *(*)(int32))>(host);
  setHost(Host::MoveFirst, Host::Draw);
  const kxplat::HWND parent = WGetSystemWindow(window_);
  kxplat::WNDCLASSA wc{};
  wc.lpfnWndProc = kxplat::DefWindowProcA;
  wc.lpszClassName = "ObjectSite";
  kxplat::RegisterClassA(&wc);
  auto child = [&](int x) {
    return kxplat::CreateWindowExA(0, "ObjectSite", "", kxplat::WS_CHILD | kxplat::WS_VISIBLE, x, 5, 20, 10, parent,
                                   0, 0, nullptr);
  };
  const kxplat::HWND a = child(10), b = child(60);
  ASSERT_NE(a, 0u);
  Host::first = static_cast<int32>(a);
  EmbObject obj = Insert(0);
  ASSERT_EQ(setSite((**obj).token, static_cast<int32>(b)), 0);
  Calls();
  // Every child in order (the newest first) gets the origin; the one that
  // moved is redrawn where it was and where it is.
  kxplat::ValidateRect(parent, nullptr);
  kxplat::ValidateRect(a, nullptr);
  EmbSetOrigin(window_, Point{4, 6});
  EXPECT_EQ(Calls(), "OleSetOrigin " + std::to_string(static_cast<int32>(b)) + " 4 6\nOleSetOrigin " +
                         std::to_string(static_cast<int32>(a)) + " 4 6\n");
  kxplat::RECT moved{}, dirty{};
  kxplat::GetWindowRect(a, &moved);
  kxplat::POINT corner{moved.left, moved.top};
  kxplat::ScreenToClient(parent, &corner);
  EXPECT_EQ(corner.x, 36);
  EXPECT_EQ(corner.y, 44);
  EXPECT_TRUE(kxplat::GetUpdateRect(parent, &dirty, kxplat::FALSE));
  EXPECT_LE(dirty.left, 10);
  EXPECT_TRUE(kxplat::GetUpdateRect(a, &dirty, kxplat::FALSE));
  // Orphaned: the object shown in child b goes to the hidden default window.
  EXPECT_EQ(EmbOrphanObjects(parent), 0);
  EXPECT_NE(Calls().find("OleAdoptObject " + T(obj) + " "), std::string::npos);
  EXPECT_EQ((**obj).window, nullptr);
  // Drawn into a metafile, the object becomes an image of its frame.
  IInitImageMgr(50);
  ImageID image = 0;
  EXPECT_EQ(EmbDrawToImage(obj, &image), 0);
  ASSERT_NE(image, 0);
  Rect r{};
  IGetRect(image, &r);
  EXPECT_GT(r.right, 0);
  EXPECT_GT(r.bottom, 0);
  IRelease(image);
  ICloseImageMgr();
  setHost(nullptr, nullptr);
  EmbDestroyObject(obj);
  EmbDisposeHandle(&obj);
}

TEST_F(EmbedTest, ClassListsAreMadeOnceAndFilledByTheRegistryReader) {
  static int fills;
  fills = 0;
  auto &hooks = ShellNeighbourHooks();
  const auto saved = hooks.fillClassLists;
  hooks.fillClassLists = [](UHandle controls, UHandle objects) -> MgErr {
    ++fills;
    return AZSetHandleSize(controls, 8) == mgNoErr && AZSetHandleSize(objects, 12) == mgNoErr ? mgNoErr : mFullErr;
  };
  EmbClassLists lists = nullptr;
  EXPECT_EQ(EmbGetClassLists(nullptr), mgArgErr);
  ASSERT_EQ(EmbGetClassLists(&lists), 0);
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(AZGetHandleSize(lists->controls), 8);
  EXPECT_EQ(AZGetHandleSize(lists->objects), 12);
  EXPECT_EQ(EmbGetClassLists(&lists), 0);
  EXPECT_EQ(fills, 1) << "filled lists are kept";
  EmbDisposeClassLists(lists);
  // A reader that fails leaves the lists unfilled, to be asked again.
  hooks.fillClassLists = [](UHandle, UHandle) -> MgErr { return 4000; };
  lists = nullptr;
  EXPECT_EQ(EmbGetClassLists(&lists), 4000);
  ASSERT_NE(lists, nullptr);
  EXPECT_EQ(lists->filled, 0);
  EmbDisposeClassLists(lists);
  hooks.fillClassLists = saved;
}

TEST_F(EmbedTest, RecordsOfAnotherKindAreRefusedEverywhere) {
  EmbObject other = reinterpret_cast<EmbObject>(AZNewHClr(sizeof(EmbObjectRec)));
  (**other).kind = 2;
  (**other).token = 1;
  Point p{0, 0};
  int32 flags = 0;
  LStrHandle data = nullptr;
  EXPECT_EQ(EmbSaveObject(other, &data), kEmbWrongKind);
  EXPECT_EQ(EmbDestroyObject(other), kEmbWrongKind);
  EXPECT_EQ(EmbSetBounds(other, p, p), kEmbWrongKind);
  EXPECT_EQ(EmbAdoptObject(other, nullptr), kEmbWrongKind);
  EXPECT_EQ(EmbActivate(other, 1), kEmbWrongKind);
  EXPECT_EQ(EmbDoVerb(other, 0), kEmbWrongKind);
  EXPECT_EQ(EmbGetMiscFlags(other, &flags), kEmbWrongKind);
  EXPECT_EQ(EmbGetAutomationRef(other), 0);
  EXPECT_EQ(Calls(), "");
  uInt8 text[256];
  EmbDescribe(other, text);
  EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Error in ebedding type");
  // The byte order of the record's four words, as the container object
  // stores it.
  (**other).miscFlags = 0x01020304;
  EmbSwapRecord(reinterpret_cast<UHandle>(other));
  EXPECT_EQ((**other).kind, 0x02000000);
  EXPECT_EQ((**other).miscFlags, 0x04030201);
  EmbDisposeHandle(&other);
}

}  // namespace
