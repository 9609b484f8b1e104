// The process's tag list: installing, testing strings and tag texts, the
// item procedure, refused and failed installations, readers on 8 threads,
// and the tag controls invalidated on the user-interface thread.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "kxclasses.h"
#include "kxdeferred.h"
#include "kxtaglist.h"
#include "kxuserevents.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "panelfixture.h"
#include "panelheap.h"
#include "testenv.h"
#include "wevent.h"
#include "winput.h"

// Allocation failures on demand: the n-th AZ allocation or resize from now
// fails (0: none).
namespace {
std::atomic<int> gFailIn{0};
bool FailNow() {
  int n = gFailIn.load();
  if (n <= 0) return false;
  gFailIn.store(n - 1);
  return n == 1;
}
}  // namespace
extern "C" {
UHandle __real_AZNewHandle(int32 size);
MgErr __real_AZSetHandleSize(UHandle h, int32 size);
MgErr __real_AZSetHSzClr(UHandle h, int32 size);
UHandle __wrap_AZNewHandle(int32 size) { return FailNow() ? nullptr : __real_AZNewHandle(size); }
MgErr __wrap_AZSetHandleSize(UHandle h, int32 size) { return FailNow() ? mFullErr : __real_AZSetHandleSize(h, size); }
MgErr __wrap_AZSetHSzClr(UHandle h, int32 size) { return FailNow() ? mFullErr : __real_AZSetHSzClr(h, size); }
}

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new drawfix::Env);

int32 WordOf(UHandle h) { return static_cast<int32>(reinterpret_cast<uintptr_t>(h)); }
UHandle HandleOf(int32 w) { return reinterpret_cast<UHandle>(static_cast<uintptr_t>(static_cast<uInt32>(w))); }

UHandle NewText(const std::string &s) {
  UHandle t = AZNewHandle(static_cast<int32>(s.size()) + 4);
  const int32 n = static_cast<int32>(s.size());
  std::memcpy(*t, &n, 4);
  if (n) std::memcpy(*t + 4, s.data(), s.size());
  return t;
}

// A list in the packed form, owning its texts.
struct List {
  UHandle h = nullptr;
  std::vector<UHandle> texts;
  explicit List(const std::vector<std::string> &tags, const std::vector<uInt8> &markers = {}) {
    const int32 n = static_cast<int32>(tags.size());
    h = AZNewHClr(n ? 4 + 5 * n : 9);
    std::memcpy(*h, &n, 4);
    for (int32 i = 0; i < n; ++i) {
      texts.push_back(NewText(tags[size_t(i)]));
      const int32 w = WordOf(texts.back());
      std::memcpy(*h + 4 + 5 * i, &w, 4);
      (*h)[4 + 5 * i + 4] = size_t(i) < markers.size() ? markers[size_t(i)] : 0;
    }
  }
  ~List() {
    for (UHandle t : texts) AZDisposeHandle(t);
    AZDisposeHandle(h);
  }
  List(const List &) = delete;
  List &operator=(const List &) = delete;
};

int32 InList(const std::string &s) { return TagTextInList(reinterpret_cast<const uInt8 *>(s.data()), int32(s.size())); }
int32 Valid(const std::string &s) { return IsValidTagText(reinterpret_cast<const uInt8 *>(s.data()), int32(s.size())); }
int32 Count() { return TagListItemProc(nullptr, 0, TagListWord(), nullptr, nullptr, -1); }
std::string Item(int32 i, int32 *flags = nullptr) {
  const uInt8 *text = nullptr;
  const int32 n = TagListItemProc(nullptr, 0, TagListWord(), &text, flags, i);
  return text ? std::string(reinterpret_cast<const char *>(text), size_t(n)) : std::string();
}

// Takes the posted invalidations off the queue and runs them, as the
// user-interface thread does; the number run.
int RunPosted() {
  int run = 0;
  WEvent e{};
  std::vector<WEvent> others;
  while (WTakeAnyQueuedEvent(&e)) {
    if (e.kind == weUserEventNeg && e.data[0] == kUEDeferredCall) {
      auto h = reinterpret_cast<DeferredCallHandle>(static_cast<uintptr_t>(static_cast<uInt32>(e.data[1])));
      (*h)->proc((*h)->arg);
      AZDisposeHandle(reinterpret_cast<UHandle>(h));
      ++run;
    }
  }
  return run;
}

class TagList : public panelfix::PanelFixture {
 protected:
  void SetUp() override {
    PanelFixture::SetUp();
    ASSERT_EQ(TagListInit(), 0);
    RunPosted();
  }
  void TearDown() override {
    gFailIn.store(0);
    RunPosted();
    TagListExit();
    PanelFixture::TearDown();
  }
};

TEST_F(TagList, InstalledTagsAnswerTheTests) {
  EXPECT_EQ(Count(), 0);  // start-up's empty list
  EXPECT_EQ(InList(""), 0);
  List l({"abc", "Größe", "", "a b"}, {0, 1, 0, 0});
  ASSERT_EQ(InstallTagList(l.h), 0);
  struct Row {
    const char *text;
    int32 inList, valid;
  } rows[] = {
      {"abc", 1, 1},  {"ABC", 1, 1},   {"AB", 0, 0},  {"abcd", 0, 0}, {"a b", 1, 1},
      {"", 1, 0},     // the empty tag is in the list, but a blank text is never valid
      {"   ", 0, 0},  {"abd", 0, 0},
  };
  for (const Row &r : rows) {
    EXPECT_EQ(InList(r.text), r.inList) << r.text;
    EXPECT_EQ(Valid(r.text), r.valid) << r.text;
  }
  // The long-string form, and a null text.
  LStrHandle s = reinterpret_cast<LStrHandle>(NewText("A B"));
  EXPECT_EQ(StringInTagList(s), 1);
  AZDisposeHandle(reinterpret_cast<UHandle>(s));
  EXPECT_EQ(StringInTagList(nullptr), 0);
  // Bytes after a zero byte still count.
  List z({std::string("a\0b", 3)});
  ASSERT_EQ(InstallTagList(z.h), 0);
  EXPECT_EQ(InList(std::string("A\0B", 3)), 1);
  EXPECT_EQ(InList(std::string("a\0c", 3)), 0);
  // A null list leaves an empty one: every test answers 0.
  ASSERT_EQ(InstallTagList(nullptr), 0);
  EXPECT_EQ(Count(), 0);
  EXPECT_EQ(InList("abc"), 0);
}

TEST_F(TagList, TheItemProcedureAndItsEnds) {
  List l({"one", "two", "three"}, {0, 7, 0});
  ASSERT_EQ(InstallTagList(l.h), 0);
  int32 flags = -1;
  EXPECT_EQ(Count(), 3);
  EXPECT_EQ(Item(0, &flags), "one");
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(Item(1, &flags), "two");
  EXPECT_EQ(flags, 0x21);
  const uInt8 *text = reinterpret_cast<const uInt8 *>("x");
  flags = 5;
  EXPECT_EQ(TagListItemProc(nullptr, 0, TagListWord(), &text, &flags, 3), 0);  // the count: past the end
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(flags, 0);
  EXPECT_EQ(TagListItemProc(nullptr, 0, TagListWord(), nullptr, nullptr, 99), 0);  // no outputs given
  text = reinterpret_cast<const uInt8 *>("x");
  EXPECT_EQ(TagListItemProc(nullptr, 0, 0, &text, &flags, -1), 0);  // a null list
  EXPECT_EQ(text, nullptr);
}

TEST_F(TagList, FewerTagsDisposeTheSurplusTextsAndKeepTheOthers) {
  List five({"a", "b", "c", "d", "e"});
  ASSERT_EQ(InstallTagList(five.h), 0);
  const UHandle list = HandleOf(TagListWord());
  std::vector<UHandle> kept;
  for (int32 i = 0; i < 5; ++i) {
    int32 w;
    std::memcpy(&w, *list + 4 + 5 * i, 4);
    kept.push_back(HandleOf(w));
  }
  List three({"x", "yy", "zzz"});
  ASSERT_EQ(InstallTagList(three.h), 0);
  EXPECT_EQ(HandleOf(TagListWord()), list);  // the one handle
  EXPECT_EQ(AZGetHandleSize(list), 4 + 5 * 3);
  for (int32 i = 0; i < 3; ++i) {
    int32 w;
    std::memcpy(&w, *list + 4 + 5 * i, 4);
    EXPECT_EQ(HandleOf(w), kept[size_t(i)]);  // reused
  }
  EXPECT_FALSE(AZIsValidHandle(kept[3]));
  EXPECT_FALSE(AZIsValidHandle(kept[4]));
  EXPECT_EQ(Item(1), "yy");
}

TEST_F(TagList, ABadListIsRefusedAndTheInstalledOneKept) {
  List good({"keep"});
  ASSERT_EQ(InstallTagList(good.h), 0);
  RunPosted();
  UHandle garbage = AZNewHClr(64);
  struct Row {
    const char *what;
    std::vector<uInt8> bytes;
    bool badText;
  } rows[] = {
      {"too short for a count", {1, 0}, false},
      {"negative count", {0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0}, false},
      {"count beyond the size", {3, 0, 0, 0, 0, 0, 0, 0, 0}, false},
      {"huge count", {0xFF, 0xFF, 0xFF, 0x7F, 0, 0, 0, 0, 0}, false},
      {"a text that is no handle", {1, 0, 0, 0, 0, 0, 0, 0, 0}, true},
  };
  for (const Row &r : rows) {
    UHandle h = AZNewHClr(static_cast<int32>(r.bytes.size()));
    std::memcpy(*h, r.bytes.data(), r.bytes.size());
    if (r.badText) {
      const int32 w = WordOf(garbage) + 4;  // inside a block: no handle
      std::memcpy(*h + 4, &w, 4);
    }
    EXPECT_EQ(InstallTagList(h), mgArgErr) << r.what;
    EXPECT_EQ(Count(), 1) << r.what;
    EXPECT_EQ(Item(0), "keep") << r.what;
    AZDisposeHandle(h);
  }
  // A text whose length runs past its handle, and one with a negative length.
  for (int32 len : {100, -1}) {
    List l({"abcd"});
    std::memcpy(*l.texts[0], &len, 4);
    EXPECT_EQ(InstallTagList(l.h), mgArgErr) << len;
    EXPECT_EQ(Item(0), "keep");
  }
  // A handle that is not one at all.
  EXPECT_EQ(InstallTagList(reinterpret_cast<UHandle>(*garbage)), mgArgErr);
  AZDisposeHandle(garbage);
  EXPECT_EQ(RunPosted(), 0);  // nothing changed: nothing invalidated
}

TEST_F(TagList, AFailedInstallEmptiesTheListAndKeepsItsHandle) {
  const int32 word = TagListWord();
  for (int step = 1; step <= 4; ++step) {
    List before({"p", "q"});
    ASSERT_EQ(InstallTagList(before.h), 0);
    List l({"one", "two", "three", "four"});
    gFailIn.store(step);  // the list's resize, then each new text
    EXPECT_EQ(InstallTagList(l.h), mFullErr) << step;
    gFailIn.store(0);
    EXPECT_EQ(TagListWord(), word) << step;
    EXPECT_TRUE(AZIsValidHandle(HandleOf(word))) << step;
    EXPECT_EQ(Count(), 0) << step;
    EXPECT_EQ(InList("p"), 0) << step;
    ASSERT_EQ(InstallTagList(l.h), 0) << step;  // the next one succeeds
    EXPECT_EQ(Item(3), "four");
  }
}

TEST_F(TagList, EightReadersAgainstAnInstaller) {
  List a({"alpha", "beta"}), b({"beta", "gamma", "delta"});
  ASSERT_EQ(InstallTagList(a.h), 0);
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 8; ++t)
    readers.emplace_back([&] {
      while (!stop.load()) {
        if (InList("BETA") != 1) ++wrong;  // in both lists
        if (InList("epsilon") != 0) ++wrong;
        const int32 n = Count();
        if (n != 2 && n != 3) ++wrong;
      }
    });
  const int rounds = kxtest::StressScale(2000, 200);
  for (int i = 0; i < rounds; ++i) ASSERT_EQ(InstallTagList((i & 1) ? a.h : b.h), 0);
  stop.store(true);
  for (auto &t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_LE(RunPosted(), 1);  // invalidations coalesce into one
}

TEST_F(TagList, TagControlsAreInvalidatedOnTheInterfaceThread) {
  panelheap::Panel p(Rect{0, 0, 150, 200});
  p.SetWindow(window);
  const int32 tag = p.Control(kClassTag, Rect{10, 10, 30, 100});
  p.RectPart(tag, kPartText, Rect{10, 10, 30, 80});
  p.RectPart(tag, 79, Rect{10, 80, 30, 100});
  const int32 array = p.Control(kClassArray, Rect{50, 10, 120, 140});
  const int32 elem = p.Array(array, kClassTag, Rect{60, 20, 80, 120}, Point{0, 0});
  p.RectPart(elem, kPartText, Rect{60, 20, 80, 120});
  Pump();
  kxplat::ValidateRect(WGetSystemWindow(window), nullptr);
  List l({"t"});
  ASSERT_EQ(InstallTagList(l.h), 0);
  kxplat::RECT u{};
  EXPECT_FALSE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));  // not on the caller's thread
  EXPECT_EQ(TagInvalPending(), 1);
  EXPECT_EQ(RunPosted(), 1);
  EXPECT_EQ(TagInvalPending(), 0);
  ASSERT_TRUE(kxplat::GetUpdateRect(WGetSystemWindow(window), &u, kxplat::FALSE));
  EXPECT_EQ(u.top, 10);
  EXPECT_EQ(u.left, 10);
  EXPECT_EQ(u.bottom, 120);  // the array, whole
  EXPECT_EQ(u.right, 140);
  p.SetWindow(nullptr);
}

}  // namespace
