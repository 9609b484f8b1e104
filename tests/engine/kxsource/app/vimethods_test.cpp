// VI methods through references on the started engine: control values set,
// read and read all (with descriptor arrays checked before use and automation
// data refused to outside callers), Run VI with and without waiting, aborted
// and killed, Abort VI, saving, printing to files, lock states, reverting
// and the wrapper's refusals.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "appenv.h"
#include "databuild.h"
#include "kxappinit.h"
#include "kxconpane.h"
#include "kxdiagrecs.h"
#include "kxdata.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxmain.h"
#include "kxobjlist.h"
#include "kxparts.h"
#include "kxpasswd.h"
#include "kxproxy.h"
#include "execneighbours.h"
#include "kxrunctl.h"
#include "kxexec.h"
#include "kxkernel.h"
#include "kxserver.h"
#include "kxtypemgr.h"
#include "kxvicall.h"
#include "kxvimethods.h"
#include "kxviserver.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgtextedit.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "vibuilder.h"
#include "wevent.h"

namespace {

using vibuild::Bytes;

constexpr int32 kSum = vibuild::kCountingSum, kLeft = vibuild::kCountingLeft, kVar = vibuild::kCountingLeft + 4;
const Bytes kI32 = datatest::Num(kTDI32);
// An automation VARIANT: code 0x84, sub-code 1.
const Bytes kVariant = {6, 0, 0x84, 0, 1, 0};

// A descriptor array: int32 count, then the words.
UHandle TDArray(int32 count, const std::vector<int16> &words) {
  UHandle h = DSNewHandle(int32(4 + 2 * words.size()));
  std::memcpy(*h, &count, 4);
  if (!words.empty()) std::memcpy(*h + 4, words.data(), 2 * words.size());
  return h;
}
UHandle TDArrayOf(const Bytes &td) {
  std::vector<int16> w(td.size() / 2);
  std::memcpy(w.data(), td.data(), td.size());
  return TDArray(int32(w.size()), w);
}
LStrHandle Str(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<char *>((*h)->str), size_t((*h)->cnt)) : ""; }
std::string Text(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
LStrHandle FlatI32(int32 v) {
  LStrHandle s = Str("");
  EXPECT_EQ(FlattenToKXStr(s, kI32.data(), &v, 0), 0);
  return s;
}
void Free(void *h) {
  if (h) DSDisposeHandle(static_cast<UHandle>(h));
}

struct Completed {
  int count = 0;
  MgErr error = -1;
  std::string text;
};
Completed gDone;
std::vector<int32> gStages;
void OnCall(AsyncRef *a) {
  gStages.push_back(a->stage);
  gDone.error = a->error;
  gDone.text = Text(a->errorText);
}
void OnDone(AsyncRef *a) {
  ++gDone.count;
  gDone.error = a->error;
  gDone.text = Text(a->errorText);
}

class VIMethods : public apptest::AppEnvTest {
 protected:
  void SetUp() override {
    apptest::AppEnvTest::SetUp();
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    WSetEventProc(gAppWind, AppEventHandler);
    WOpenEvents(true);
    gDone = Completed{};
  }
  void TearDown() override {
    for (VIRefNum r : refs_) VIRefRelease(r);
    for (Path p : paths_) FDisposePath(p);
    VIMethodHooks() = VIMethodNeighbours{};
    AppCleanup();
    apptest::AppEnvTest::TearDown();
  }
  // The counting VI: "count" (a control, the additions left), "sum" (an
  // indicator) and "auto" (a control holding a VARIANT).
  Path WriteVI(const std::string &name) {
    vibuild::VIBuilder b(name);
    Bytes count = kI32, sum = kI32;
    tdtest::AddName(count, "count");
    tdtest::AddName(sum, "sum");
    sum[3] |= 0x01;
    const Bytes conn = datatest::Clu({count, sum});
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(conn)
        .Panel(vibuild::TerminalPanel({{0, kLeft, false, kClassNumeric},
                                       {1, kSum, true, kClassNumeric},
                                       {2, kVar, false, kClassNumeric}}))
        .Diagram().TypeList({kI32, kVariant}).Code(vibuild::CountingCode(kSum, kLeft, true))
        .DataSpace(vibuild::CountingDS({Bytes{8, 0, kTDFixedBlock, 0, 32, 0, 0, 0}}), [](UPtr ds) {
          const int32 one = 1;
          std::memcpy(ds + kLeft, &one, 4);
        });
    Path p = apptest::EnginePath(dir_ + "/" + name);
    EXPECT_EQ(b.Write(p), 0);
    paths_.push_back(p);
    return p;
  }
  // Opens the VI (flags as given) and labels and types its panel controls.
  VIRefNum Open(Path p, uInt32 flags = kSrvLocalCaller, ConstTDPtr type = nullptr) {
    VIRefNum ref = 0;
    EXPECT_EQ(OpenVIRefByPath(kThisAppRef, p, type, flags, nullptr, &ref, nullptr, nullptr, nullptr), 0);
    refs_.push_back(ref);
    vi_ = VIRefVI(ref);
    EXPECT_NE(vi_, nullptr);
    if (!vi_) return ref;
    EXPECT_EQ(LoadFPHeap(vi_), 0);
    OHeap fp = reinterpret_cast<OHeap>(Rec(vi_)->fpHeap);
    const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
    static const uInt8 *const kLabels[] = {reinterpret_cast<const uInt8 *>("\x05" "count"),
                                          reinterpret_cast<const uInt8 *>("\x03" "sum"),
                                          reinterpret_cast<const uInt8 *>("\x04" "auto")};
    for (int32 i = 0; i < ObjListCount(fp, list) && i < 3; ++i) {
      const int32 ddo = ObjListEntry(fp, list, i);
      // A label part with its text record.
      const int32 label = NewOHeapObj(fp, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
      std::memset(*fp + label, 0, size_t(GetOHeapObjSize(fp, label)));
      Rect bounds{0, 0, 12, 60};
      TRec te = TNew(&bounds, 0, kLabels[i] + 1, kLabels[i][0], 0, kDColorBlack, kDColorTransparent);
      kx::OHeapWord(fp, label + kLabelText) = reinterpret_cast<int32>(te);
      kx::PartHdr(fp, label)->owner = ddo;
      kx::PartHdr(fp, label)->partID = kPartLabel;
      int32 parts = kx::ObjRec<GrouperObjectRec>(fp, ddo)->partsList;
      if (!parts) {
        parts = NewOHeapObj(fp, 8, kClassList);
        kx::OHeapWord(fp, parts) = 0;
      }
      ObjListInsert(fp, &parts, label, ObjListCount(fp, parts));
      kx::ObjRec<GrouperObjectRec>(fp, ddo)->partsList = parts;
      kx::ObjRec<DataDisplayObjectRec>(fp, ddo)->typeDesc = i == 2 ? 2 : 1;
    }
    return ref;
  }
  int32 Value(int32 offset) {
    int32 v = 0;
    std::memcpy(&v, *Rec(vi_)->ds + offset, 4);
    return v;
  }
  void SetValue(int32 offset, int32 v) { std::memcpy(*Rec(vi_)->ds + offset, &v, 4); }
  // Turns of the engine's event handling until `done` or 2000 turns.
  template <class F>
  void TurnUntil(F &&done) {
    for (int turn = 0; turn < 2000 && !done(); ++turn) {
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
      WBackgroundSlice(0);
    }
  }
  bool Idle() { return (VIExecState(vi_) & kVIStateMask) == viIdle; }

  MgErr Method(VIRefNum ref, int32 sel, std::vector<void *> slots, std::string *text = nullptr,
               uInt32 flags = kSrvLocalCaller, AsyncRef **async = nullptr) {
    std::vector<MethodArgSlot> args(slots.size());
    for (size_t i = 0; i < slots.size(); ++i) args[i].data = slots[i];
    uInt8 err[256] = {0};
    AsyncRef *unused = nullptr;
    const MgErr e = VIRefDoMethod(ref, sel, int32(args.size()), args.data(), flags, err, OnDone,
                                  async ? async : &unused);
    if (text) *text = Text(err);
    return e;
  }

  std::vector<VIRefNum> refs_;
  std::vector<Path> paths_;
  InstrHandle vi_ = nullptr;
};

TEST_F(VIMethods, ControlValuesRoundTripAndBadRequestsAreRefused) {
  VIRefNum ref = Open(WriteVI("values.vi"));
  ASSERT_NE(vi_, nullptr);
  // Get Control Value: the flattened value and the descriptor in transfer
  // order.
  SetValue(kLeft, 7);
  LStrHandle label = Str("count"), flat = nullptr;
  UHandle td = nullptr;
  ASSERT_EQ(Method(ref, 1010, {&flat, &label, &td}), 0);
  ASSERT_NE(flat, nullptr);
  int32 back = 0;
  ASSERT_FALSE(UnFlattenFromKXStr(flat, kI32.data(), &back, 0));
  EXPECT_EQ(back, 7);
  int32 words = 0;
  std::memcpy(&words, *td, 4);
  EXPECT_EQ(words, 2);
  // Set Control Value with what Get gave, after changing the value.
  SetValue(kLeft, 1);
  EXPECT_EQ(Method(ref, 1009, {nullptr, &label, &td, &flat}), 0);
  EXPECT_EQ(Value(kLeft), 7);
  LStrHandle five = FlatI32(5);
  EXPECT_EQ(Method(ref, 1009, {nullptr, &label, &td, &five}), 0);
  EXPECT_EQ(Value(kLeft), 5);

  // Refusals: each answers 1 with its text and leaves the value.
  struct Case {
    const char *name;
    std::string label;
    UHandle td;
    std::string text;
  } cases[] = {
      {"one word", "count", TDArray(1, {4}), "\"count\" has malformed type descriptor"},
      {"length disagrees with the first word", "count", TDArray(2, {6, kTDI32}),
       "\"count\" has malformed type descriptor"},
      {"count past the handle", "count", TDArray(40, {80, kTDI32}), "\"count\" has malformed type descriptor"},
      {"element past the array", "count", TDArray(4, {8, kTDCluster, 1, 40}),
       "\"count\" has malformed type descriptor"},
      {"unknown code", "count", TDArray(2, {4, 0x7E}), "\"count\" has malformed type descriptor"},
      {"other type", "count", TDArray(2, {4, kTDI16}), "\"count\" type descriptor does not match"},
      {"no such label", "nope", TDArrayOf(kI32), "\"nope\" not found"},
      {"bad array before any lookup", "nope", TDArray(2, {6, kTDI32}), "\"nope\" has malformed type descriptor"},
      {"indicator with its own type", "sum", TDArrayOf(kI32), "\"sum\" is an indicator, not a control"},
  };
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    LStrHandle l = Str(c.label), data = FlatI32(9);
    std::string text;
    EXPECT_EQ(Method(ref, 1009, {nullptr, &l, &c.td, &data}, &text), 1);
    EXPECT_EQ(text, c.text);
    EXPECT_EQ(Value(kLeft), 5);
    EXPECT_EQ(Value(kSum), 0);
    Free(l);
    Free(data);
    Free(c.td);
  }
  // Data that does not fit the type: 1, nothing changed.
  LStrHandle shortData = Str("ab");
  EXPECT_EQ(Method(ref, 1009, {nullptr, &label, &td, &shortData}), 1);
  EXPECT_EQ(Value(kLeft), 5);

  // Get All Control Values: controls, then indicators, each element set
  // back through Set Control Value.
  UHandle all = nullptr;
  uInt8 controls = 1;
  ASSERT_EQ(Method(ref, 1020, {&all, &controls}), 0);
  int32 n = 0;
  std::memcpy(&n, *all, 4);
  ASSERT_EQ(n, 2);
  struct Elem {
    LStrHandle name;
    UHandle td;
    LStrHandle flat;
  } e[2];
  std::memcpy(e, *all + 4, sizeof e);
  EXPECT_EQ(Text(e[0].name), "count");
  EXPECT_EQ(Text(e[1].name), "auto");
  SetValue(kLeft, 2);
  EXPECT_EQ(Method(ref, 1009, {nullptr, &e[0].name, &e[0].td, &e[0].flat}), 0);
  EXPECT_EQ(Value(kLeft), 5);
  UHandle indicators = nullptr;
  controls = 0;
  SetValue(kSum, 11);
  ASSERT_EQ(Method(ref, 1020, {&indicators, &controls}), 0);
  std::memcpy(&n, *indicators, 4);
  ASSERT_EQ(n, 1);
  std::memcpy(e, *indicators + 4, sizeof(Elem));
  EXPECT_EQ(Text(e[0].name), "sum");
  ASSERT_FALSE(UnFlattenFromKXStr(e[0].flat, kI32.data(), &back, 0));
  EXPECT_EQ(back, 11);
  for (UHandle arr : {all, indicators}) {
    std::memcpy(&n, *arr, 4);
    for (int32 i = 0; i < n; ++i) {
      Elem x;
      std::memcpy(&x, *arr + 4 + 12 * i, 12);
      Free(x.name);
      Free(x.td);
      Free(x.flat);
    }
    Free(arr);
  }
  // No return slot: nothing is done.
  EXPECT_EQ(Method(ref, 1010, {nullptr, &label}), 0);
  Free(label);
  Free(flat);
  Free(td);
  Free(five);
  Free(shortData);
}

TEST_F(VIMethods, OutsideCallersCannotSetAutomationData) {
  Path p = WriteVI("outside.vi");
  VIRefNum local = Open(p);
  VIRefNum outside = Open(p, 0);
  ASSERT_NE(vi_, nullptr);
  LStrHandle label = Str("auto"), data = Str("");
  UHandle td = TDArrayOf(kVariant);
  std::string text;
  EXPECT_EQ(Method(outside, 1009, {nullptr, &label, &td, &data}, &text, 0), 1);
  EXPECT_EQ(text, "\"auto\" holds automation data that cannot be set from outside");
  // A plain control stays settable from outside.
  LStrHandle count = Str("count"), six = FlatI32(6);
  UHandle i32 = TDArrayOf(kI32);
  EXPECT_EQ(Method(outside, 1009, {nullptr, &count, &i32, &six}, &text, 0), 0);
  EXPECT_EQ(Value(kLeft), 6);
  (void)local;
  for (void *h : {static_cast<void *>(label), static_cast<void *>(data), static_cast<void *>(td),
                  static_cast<void *>(count), static_cast<void *>(six), static_cast<void *>(i32)})
    Free(h);
}

TEST_F(VIMethods, RunVIWaitsAbortsAndIsKilled) {
  VIRefNum ref = Open(WriteVI("run.vi"));
  ASSERT_NE(vi_, nullptr);
  // Without waiting: started, 0.
  SetValue(kLeft, 3);
  uInt8 wait = 0;
  EXPECT_EQ(Method(ref, 1003, {nullptr, &wait}), 0);
  TurnUntil([&] { return Idle(); });
  EXPECT_EQ(Value(kSum), 3);
  EXPECT_EQ(gDone.count, 0);
  // Waiting: 55, one completion once idle.
  SetValue(kLeft, 2);
  wait = 1;
  AsyncRef *a = nullptr;
  EXPECT_EQ(Method(ref, 1003, {nullptr, &wait}, nullptr, kSrvLocalCaller, &a), 55);
  EXPECT_NE(a, nullptr);
  TurnUntil([&] { return gDone.count > 0 && Idle(); });
  EXPECT_EQ(gDone.count, 1);
  EXPECT_EQ(gDone.error, 0);
  EXPECT_EQ(Value(kSum), 5);
  // Waiting, aborted meanwhile: 1039 "VI was aborted", once.
  gDone = Completed{};
  SetValue(kLeft, 1);
  EXPECT_EQ(Method(ref, 1003, {nullptr}, nullptr, kSrvLocalCaller, &a), 55);
  EXPECT_EQ(Method(ref, 1004, {nullptr}), 0);
  TurnUntil([&] { return gDone.count > 0 && Idle(); });
  TurnUntil([] { return false; });
  EXPECT_EQ(gDone.count, 1);
  EXPECT_EQ(gDone.error, kSrvAborted);
  EXPECT_EQ(gDone.text, "VI was aborted");
  // Abort VI of an idle VI: 1.
  EXPECT_EQ(Method(ref, 1004, {nullptr}), 1);
  // Killed: the clean-up procedures go with it and the completion never
  // comes.
  gDone = Completed{};
  SetValue(kLeft, 1);
  ASSERT_EQ(Method(ref, 1003, {nullptr}, nullptr, kSrvLocalCaller, &a), 55);
  EXPECT_EQ(KillKXObjAsyncRef(a), 0);
  TurnUntil([&] { return Idle(); });
  TurnUntil([] { return false; });
  EXPECT_EQ(gDone.count, 0);
  // Without a completion or an AsyncRef out: 1.
  MethodArgSlot args[2] = {};
  EXPECT_EQ(VIRefDoMethod(ref, 1003, 2, args, kSrvLocalCaller, nullptr, nullptr, nullptr), 1);
}

TEST_F(VIMethods, TheWrapperRefusesUnknownSelectorsAndKeepsTheVIsState) {
  VIRefNum ref = Open(WriteVI("wrap.vi"));
  ASSERT_NE(vi_, nullptr);
  for (int32 sel : {999, 1015, 1017, 1023}) {
    SCOPED_TRACE(sel);
    EXPECT_EQ(Method(ref, sel, {nullptr}), kSrvBadMethodSelector);
  }
  // curRef, backups and doc mods are as before the method.
  const uInt32 before = Rec(vi_)->flags2;
  int32 state = 0;
  EXPECT_EQ(Method(ref, 1021, {&state}), 0);
  EXPECT_EQ(state, 1);
  EXPECT_EQ(Rec(vi_)->flags2, before);
  EXPECT_EQ(Rec(vi_)->viServerRef, 0u);
}

TEST_F(VIMethods, DefaultsNeedAnUnlockedVI) {
  VIRefNum ref = Open(WriteVI("dflt.vi"));
  ASSERT_NE(vi_, nullptr);
  EXPECT_EQ(Method(ref, 1012, {nullptr}), 0);
  EXPECT_EQ(Method(ref, 1011, {nullptr}), 0);
  EXPECT_EQ(ResolveVIRef(ref)->res, kVIRefNoReservation) << "the edit reservation was for the method only";
  // Locked without a password: 1044, and the VI stays locked.
  Rec(vi_)->flags |= kVIFlagLocked;
  EXPECT_EQ(Method(ref, 1011, {nullptr}), kSrvLocked);
  EXPECT_TRUE(Rec(vi_)->flags & kVIFlagLocked);
  Rec(vi_)->flags &= ~uInt32(kVIFlagLocked);
  // A VI that is being compiled and stays so: 1000.
  Rec(vi_)->state |= 0x200000u;
  EXPECT_EQ(Method(ref, 1011, {nullptr}), kSrvBadState);
  LStrHandle label = Str("count"), flat = nullptr;
  EXPECT_EQ(Method(ref, 1010, {&flat, &label}), kSrvBadState);
  Rec(vi_)->state &= ~0x200000u;
  Free(label);
}

TEST_F(VIMethods, LockStatesAndPasswords) {
  VIRefNum ref = Open(WriteVI("lock.vi"));
  ASSERT_NE(vi_, nullptr);
  int32 state = 0;
  struct Step {
    int32 newState;
    MgErr want;
    int32 after;
  } steps[] = {{0, 1, 1}, {4, 1, 1}, {2, 0, 2}, {2, 0, 2}, {1, 0, 1}};
  for (const Step &s : steps) {
    SCOPED_TRACE(s.newState);
    int32 v = s.newState;
    EXPECT_EQ(Method(ref, 1022, {nullptr, &v}), s.want);
    EXPECT_EQ(Method(ref, 1021, {&state}), 0);
    EXPECT_EQ(state, s.after);
  }
  // State 3 with a password; then 3 again: 1040.
  int32 three = 3;
  LStrHandle pw = Str("secret"), wrong = Str("guess");
  uInt8 no = 0;
  EXPECT_EQ(Method(ref, 1022, {nullptr, &three, &no, &pw}), 0);
  EXPECT_TRUE(VIHasPassword(vi_));
  EXPECT_EQ(Method(ref, 1021, {&state}), 0);
  EXPECT_EQ(state, 3);
  EXPECT_EQ(Method(ref, 1022, {nullptr, &three, &no, &pw}), kSrvPasswordNeeded);
  // Back to unlocked: the wrong password 1041, none 1, the right one 0.
  int32 one = 1;
  EXPECT_EQ(Method(ref, 1022, {nullptr, &one, &no, &wrong}), kSrvWrongPassword);
  EXPECT_EQ(Method(ref, 1022, {nullptr, &one, &no}), 1);
  EXPECT_EQ(Method(ref, 1022, {nullptr, &one, &no, &pw}), 0);
  EXPECT_FALSE(VIHasPassword(vi_));
  EXPECT_EQ(Method(ref, 1021, {&state}), 0);
  EXPECT_EQ(state, 1);
  Free(pw);
  Free(wrong);
}

TEST_F(VIMethods, SavePrintAndRevert) {
  Path p = WriteVI("doc.vi");
  VIRefNum ref = Open(p);
  ASSERT_NE(vi_, nullptr);
  // Save Instrument to another path: the copy loads with the same connector.
  Path copy = apptest::EnginePath(dir_ + "/copy.vi");
  paths_.push_back(copy);
  uInt8 asCopy = 1;
  ASSERT_EQ(Method(ref, 1002, {nullptr, &copy, &asCopy}), 0);
  ASSERT_TRUE(std::filesystem::exists(dir_ + "/copy.vi"));
  // A broken VI without its diagram (argument 3) is refused.
  const uInt32 exec = Rec(vi_)->execState;
  Rec(vi_)->execState = (exec & ~uInt32(kVIStateMask)) | viBad;
  uInt8 yes = 1;
  EXPECT_EQ(Method(ref, 1002, {nullptr, &copy, &asCopy, &yes}), 1);
  Rec(vi_)->execState = exec;

  // Printing to files: the writer sees the title, the normalised image
  // format and depth, and the image folder relative to the file.
  struct Seen {
    int32 kind = 0, format = -1, depth = -1;
    std::string title;
  };
  static Seen seen;
  VIMethodHooks().writeDocumentation = [](int32 kind, InstrHandle, int32, uInt32, ConstPStr title, FileDesc fd,
                                          int32 format, int32 depth, Path, Path, Bool32) -> MgErr {
    seen = {kind, format, depth, Text(title)};
    return FMWrite(fd, 4, nullptr, "doc\n");
  };
  Path html = apptest::EnginePath(dir_ + "/page.html"), text = apptest::EnginePath(dir_ + "/notes.txt");
  paths_.push_back(html);
  paths_.push_back(text);
  uInt8 append = 0;
  int32 format = 1, image = 3, depth = 16;
  ASSERT_EQ(Method(ref, 1006, {nullptr, &html, &append, &format, &image, &depth}), 0);
  EXPECT_EQ(seen.kind, kDocHTML);
  EXPECT_EQ(seen.format, 0) << "format 3 is PNG";
  EXPECT_EQ(seen.depth, 8) << "depth 16 is 8";
  EXPECT_EQ(seen.title, "page.html");
  ASSERT_EQ(Method(ref, 1008, {nullptr, &text}), 0);
  append = 1;
  ASSERT_EQ(Method(ref, 1008, {nullptr, &text, &append}), 0);
  EXPECT_EQ(seen.kind, kDocText);
  EXPECT_EQ(seen.title, "doc") << "the VI name without its extension when appending";
  std::ifstream in(dir_ + "/notes.txt");
  std::stringstream all;
  all << in.rdbuf();
  EXPECT_EQ(all.str(), "doc\ndoc\n");
  EXPECT_EQ(Method(ref, 1008, {nullptr}), kSrvArgMissing);
  // The title rule replaces characters a file name may not hold.
  uInt8 saved[256];
  std::memcpy(saved, Rec(vi_)->name, 256);
  std::memcpy(Rec(vi_)->name, "\x08" "a:b*c.vi", 9);
  ASSERT_EQ(Method(ref, 1008, {nullptr, &text, &append}), 0);
  std::memcpy(Rec(vi_)->name, saved, 256);
  EXPECT_EQ(seen.title, "a_b_c");
  VIMethodHooks().writeDocumentation = nullptr;

  // Revert: refused while a strict reference or a native run reservation
  // holds the VI; otherwise the references follow the fresh copy.
  Bytes count = kI32, sum = kI32;
  tdtest::AddName(count, "count");
  tdtest::AddName(sum, "sum");
  sum[3] |= 0x01;
  const Bytes conn = datatest::Clu({count, sum});
  InstrHandle old = vi_;
  VIRefNum strict = 0;
  ASSERT_EQ(OpenVIRefByPath(kThisAppRef, p, conn.data(), kSrvLocalCaller | kSrvNativeCall, nullptr, &strict, nullptr,
                            nullptr, nullptr),
            0);
  EXPECT_EQ(Method(ref, 1018, {nullptr}), kSrvBadState);
  EXPECT_EQ(VIRefVI(ref), old);
  EXPECT_EQ(VIRefVI(strict), old);
  ASSERT_EQ(VIRefRelease(strict), 0);
  ASSERT_EQ(Method(ref, 1018, {nullptr}), 0);
  InstrHandle fresh = VIRefVI(ref);
  ASSERT_NE(fresh, nullptr);
  EXPECT_EQ(Text(Rec(fresh)->name), "doc.vi");
  EXPECT_EQ(Rec(fresh)->viServerRef, 0u);
}

// Two callers of one VI through references reserved for proxied calls:
// one proxy caller with a data space each; calls finish (2), are reset
// through the first data space (4) or stop on an error (3); the proxy
// caller goes with the last reservation.
TEST_F(VIMethods, ProxyCallersRunTheTargetForEachReservation) {
  Path p = WriteVI("px.vi");
  VIRefNum r1 = Open(p), r2 = Open(p);
  ASSERT_NE(vi_, nullptr);
  ASSERT_EQ(VIRefSetReservation(ResolveVIRef(r1), kVIRefRunReservation), 0);
  ASSERT_EQ(VIRefSetReservation(ResolveVIRef(r2), kVIRefRunReservation), 0);
  VIRefObj *o1 = ResolveVIRef(r1), *o2 = ResolveVIRef(r2);
  ASSERT_NE(o1->pxVI, nullptr);
  EXPECT_EQ(o1->pxVI, o2->pxVI);
  EXPECT_NE(o1->pxDS, o2->pxDS);
  InstrHandle px = o1->pxVI;
  EXPECT_EQ(Rec(px)->viType, kVITypeProxyCaller);
  EXPECT_EQ(Text(Rec(px)->name), "px.vi.ProxyCaller");

  // A call: "count" in, "sum" out.
  int32 in = 3, out = -1;
  auto fill = [&](VIRefNum ref) {
    UPtr table = nullptr;
    ASSERT_EQ(VIRefGetPxParamTable(ref, &table), 0);
    ASSERT_NE(table, nullptr);
    UPtr pin = reinterpret_cast<UPtr>(&in), pout = reinterpret_cast<UPtr>(&out);
    const int32 set = kPxParamSet;
    std::memcpy(table + kPxParamHeaderSize, &pin, 4);
    std::memcpy(table + kPxParamHeaderSize + 4, &set, 4);
    std::memcpy(table + kPxParamHeaderSize + 8, &pout, 4);
    std::memcpy(table + kPxParamHeaderSize + 12, &set, 4);
  };
  gStages.clear();
  fill(r1);
  AsyncRef *a = nullptr;
  ASSERT_EQ(VIRefStartPxCall(r1, OnCall, &a), 0);
  EXPECT_EQ(Rec(px)->execState & kVIStateMask, uInt32(viActive));
  TurnUntil([&] { return !gStages.empty(); });
  ASSERT_EQ(gStages, std::vector<int32>{kVIRefDoneSuccessful});
  EXPECT_EQ(out, 3);
  EXPECT_EQ(Rec(px)->execState & kVIStateMask, uInt32(viIdle));

  // Aborting the first data space resets the running call: 4.
  gStages.clear();
  fill(r2);
  ASSERT_EQ(VIRefStartPxCall(r2, OnCall, &a), 0);
  ExecNeighboursOf().pxCallerAbort(DSOf(Rec(px)->ds));
  TurnUntil([&] { return !gStages.empty() && Idle(); });
  EXPECT_EQ(gStages, std::vector<int32>{kVIRefDoneReset});

  // An error stop: 3 with the engine's message; the call stays busy until
  // it is killed.
  gStages.clear();
  fill(r1);
  ASSERT_EQ(VIRefStartPxCall(r1, OnCall, &a), 0);
  ExecNeighboursOf().pxCallerError(DSOf(o1->pxDS), 7, "An error occurred");
  ASSERT_EQ(gStages, std::vector<int32>{kVIRefDoneErrorStop});
  EXPECT_EQ(gDone.error, 7);
  EXPECT_EQ(gDone.text, "An error occurred");
  EXPECT_EQ(VIRefSetReservation(o1, kVIRefNoReservation), kSrvWrongReservation) << "still busy";
  EXPECT_EQ(KillKXObjAsyncRef(a), 0);
  TurnUntil([&] { return Idle(); });

  // Releasing the reservations: the proxy caller stays for the second and
  // goes with it.
  EXPECT_EQ(VIRefSetReservation(o1, kVIRefNoReservation), 0);
  EXPECT_EQ(FindVIInList(Rec(px)->name), px);
  EXPECT_EQ(VIRefSetReservation(o2, kVIRefNoReservation), 0);
  EXPECT_EQ(FindVIInList(reinterpret_cast<ConstPStr>("\x11" "px.vi.ProxyCaller")), nullptr);
}

// A call by path reserves the VI for proxied calls, so it runs through the
// proxy caller: the input goes in, the output comes back.
TEST_F(VIMethods, ACallByPathRunsThroughTheProxyCaller) {
  Path p = WriteVI("bypath.vi");
  static bool proxied;
  proxied = false;
  VICallHooks().runNestedLoop = [](const VICallRec *call) {
    proxied = FindVIInList(reinterpret_cast<ConstPStr>("\x15" "bypath.vi.ProxyCaller")) != nullptr;
    for (int turn = 0; turn < 2000 && call->state == kCallRunning; ++turn) {
      WEvent e;
      while (WGetQueuedEvent(&e)) WDeliverEvent(&e);
      WBackgroundSlice(0);
    }
  };
  int32 count = 4, sum = -1;
  const CallParam in[] = {{reinterpret_cast<ConstPStr>("\x05" "count"), kI32.data(), &count}};
  const CallParam out[] = {{reinterpret_cast<ConstPStr>("\x03" "sum"), kI32.data(), &sum}};
  ASSERT_EQ(CallVIByPath(p, 0, 1, out, 1, in), 0);
  EXPECT_EQ(sum, 4);
  EXPECT_TRUE(proxied) << "the call ran through the proxy caller";
  EXPECT_EQ(FindVIInList(reinterpret_cast<ConstPStr>("\x15" "bypath.vi.ProxyCaller")), nullptr)
      << "and it went with the reference";
  VICallHooks() = VICallNeighbours{};
}

// A connector type of the function form: the pattern word, a flag word
// per terminal, then the terminals' types.
Bytes FunctionPane(const std::vector<Bytes> &terms) {
  Bytes b = {0, 0, uInt8(kTDFunction), 0, 0, 0, 0, 0};
  datatest::Put16(b, 4, int32(terms.size()));
  datatest::Put16(b, 6, 4815 << 3);
  for (size_t i = 0; i < terms.size(); ++i) {
    b.push_back(0);
    b.push_back(0);
  }
  for (const Bytes &t : terms) b.insert(b.end(), t.begin(), t.end());
  datatest::Fix(b);
  return b;
}

struct RemoteCalls {
  std::vector<int32> refs;
  std::vector<InstrHandle> resets;
  MgErr answer = 0;
};
RemoteCalls gRemote;

// Proxy callees: found or made with their connector type, the shared code
// record, the procedure table, reentrant clones; a call runs its three
// stages against the TCP client, a failed start finishes at once with the
// error in the status record, and a reset reaches the remote side.
TEST_F(VIMethods, ProxyCalleesStandForRemoteVIs) {
  const Bytes one = FunctionPane({kI32}), two = FunctionPane({kI32, kI32});
  InstrHandle vi = nullptr;
  UHandle ds = nullptr;
  struct Case {
    const char *name;
    std::string viName;
    ConstTDPtr conn;
    MgErr want;
  } cases[] = {
      {"not a function type", "a.vi@host", kI32.data(), 1},
      {"empty name", "", nullptr, 1},
      {"another kind of VI", "other.vi", nullptr, 1},
  };
  const VIRefNum otherRef = Open(WriteVI("other.vi"));
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    uInt8 name[256];
    name[0] = uInt8(c.viName.size());
    std::memcpy(name + 1, c.viName.data(), c.viName.size());
    EXPECT_EQ(PxCalleeNew(name, c.conn, &vi, &ds), c.want);
    EXPECT_EQ(vi, nullptr);
  }
  const auto *name = reinterpret_cast<ConstPStr>("\x0C" "remote@there");
  ASSERT_EQ(PxCalleeNew(name, one.data(), &vi, &ds), 0);
  ASSERT_NE(vi, nullptr);
  EXPECT_EQ(Rec(vi)->viType, kVITypeProxy);
  EXPECT_EQ(Rec(vi)->ds, ds);
  UHandle code = PxCalleeCodeRecord();
  ASSERT_NE(code, nullptr);
  EXPECT_EQ(Rec(vi)->cs, code);
  EXPECT_EQ(AZGetHandleSize(code), kPxCodeRecordSize);
  EXPECT_EQ(std::memcmp(*code + 4, "i386", 4), 0);
  EXPECT_EQ(std::memcmp(*code + 20, "code", 4), 0);
  DataSpace *d = DSOf(ds);
  EXPECT_EQ(d->procs[viCodeCRoutine], reinterpret_cast<CodeAddr>(&PxCalleeRunProc));
  EXPECT_EQ(d->procs[viCodeResetProc], reinterpret_cast<CodeAddr>(&PxCalleeResetProc));
  EXPECT_EQ(d->procs[viCodeErrorStopProc], reinterpret_cast<CodeAddr>(&PxErrorStop));
  EXPECT_EQ(d->procs[viCodeInitProc], reinterpret_cast<CodeAddr>(&PxCalleeInitDS));
  EXPECT_EQ(d->procs[viCodeInitCodePtrsProc], reinterpret_cast<CodeAddr>(&PxCalleeProcs));
  EXPECT_EQ(d->goElement.verifier, 0x514C454Du);
  EXPECT_EQ(d->entry.topElement.dsPtr, d);
  // Found again; a changed connector type replaces the old.
  InstrHandle again = nullptr;
  ASSERT_EQ(PxCalleeNew(name, two.data(), &again, &ds), 0);
  EXPECT_EQ(again, vi);
  EXPECT_EQ(DSGetHandleSize(Rec(vi)->connTM), int32(two.size()));
  // Clones only for a reentrant proxy callee.
  UHandle clone = nullptr;
  EXPECT_EQ(PxCalleeNewDS(vi, &clone), 1);
  PxMarkReentrant(vi);
  ASSERT_EQ(PxCalleeNewDS(vi, &clone), 0);
  EXPECT_EQ(DSOf(Rec(vi)->ds)->nextDS, clone);
  PxCalleeCloneCheck(vi, clone);
  EXPECT_EQ(DSOf(Rec(vi)->ds)->nextDS, nullptr);

  // A call: the caller's element enters, the TCP client gets the client
  // refnum of the status record; the reply resumes it in stage 3.
  gRemote = RemoteCalls{};
  ProxyHooks().tsCallRemoteVI = [](int32 ref, UPtr) -> MgErr {
    gRemote.refs.push_back(ref);
    return gRemote.answer;
  };
  ProxyHooks().tsSendResetDown = [](InstrHandle v) { gRemote.resets.push_back(v); };
  QElement element{};
  element.verifier = kQElementTag;
  element.dsPtr = DSOf(Rec(VIRefVI(otherRef))->ds);
  element.ec = ExecContextAt(0);
  uInt8 ptab[kPxParamHeaderSize + 16] = {};
  uInt8 status[64] = {};
  const int32 clientRef = 0x1234;
  std::memcpy(status, &clientRef, 4);
  UPtr statusPtr = status;
  std::memcpy(ptab + kPxParamStatusAt, &statusPtr, 4);
  const uInt32 flags = 0x800001;
  std::memcpy(ptab + kPxParamFlagsAt, &flags, 4);
  QElement *qe = &element;
  qe->parmPtr = ptab;
  d = DSOf(ds);
  EXPECT_EQ(PxCalleeRunProc(d, qe), 0);
  EXPECT_EQ(gRemote.refs, std::vector<int32>{clientRef});
  EXPECT_EQ(d->entry.curElem, qe) << "the caller holds the VI while the remote call runs";
  uInt32 after = 0;
  std::memcpy(&after, ptab + kPxParamFlagsAt, 4);
  EXPECT_EQ(after, 0x1u) << "flag 0x800000 cleared";
  EXPECT_EQ(PxCalleeRunProc(d, qe), 0) << "stage 3";
  EXPECT_EQ(gRemote.refs.size(), 1u);
  EXPECT_EQ(d->entry.curElem, nullptr) << "the caller left the VI";
  // A failed start: the error in the status record, finished at once.
  gRemote.answer = 66;
  EXPECT_EQ(PxCalleeRunProc(d, qe), 0);
  MgErr recorded = 0;
  std::memcpy(&recorded, status + 8, 4);
  EXPECT_EQ(recorded, 66);
  EXPECT_EQ(d->entry.curElem, nullptr);
  // A reset of a call in progress reaches the remote side.
  gRemote.answer = 0;
  EXPECT_EQ(PxCalleeRunProc(d, qe), 0);
  EXPECT_EQ(PxCalleeResetProc(d, qe), 0);
  EXPECT_EQ(gRemote.resets, std::vector<InstrHandle>{vi});
  ProxyHooks() = ProxyNeighbours{};
  TurnUntil([] { return false; });

  // While another reference holds it run-reserved (as the TCP client's
  // references do), its connector type stays: 1031. Its last reference
  // gone, the server closes it; the shared code record stays.
  VIRefObj *obj = nullptr;
  ASSERT_EQ(NewVIRefObj(vi, kThisAppRef, &obj), 0);
  const VIRefNum held = obj->selfRef;
  obj->res = kVIRefRunReservation;
  EXPECT_EQ(PxCalleeNew(name, one.data(), &again, &ds), kSrvConPaneMismatch);
  EXPECT_EQ(DSGetHandleSize(Rec(vi)->connTM), int32(two.size()));
  ResolveVIRef(held)->res = kVIRefNoReservation;
  EXPECT_EQ(VIRefRelease(held), 0);
  TurnUntil([&] { return FindVIInList(name) == nullptr; });
  EXPECT_EQ(FindVIInList(name), nullptr);
  EXPECT_EQ(PxCalleeCodeRecord(), code);
  EXPECT_EQ(AZGetHandleSize(code), kPxCodeRecordSize);
}

}  // namespace

namespace {

using kx::bd::DiagramRec;
using kx::bd::SubVICoreRec;

// A diagram object of the class's size, cleared.
int32 NewBDObj(OHeap bd, int32 cls) {
  const int32 obj = NewOHeapObj(bd, ObjClassRecByIndex(cls)->instanceSize, cls);
  std::memset(*bd + obj, 0, size_t(GetOHeapObjSize(bd, obj)));
  return obj;
}
// A node's terminals, each with a data controller whose direction bit is
// the flag given.
void GiveTerms(OHeap bd, int32 node, const std::vector<int32> &directions) {
  int32 list = NewOHeapObj(bd, 8, kClassList);
  kx::OHeapWord(bd, list) = 0;
  for (int32 dir : directions) {
    const int32 dco = NewBDObj(bd, kClassDataController);
    kx::OHeapWord(bd, dco) = dir;
    const int32 term = NewBDObj(bd, kClassTerminal);
    kx::ObjRec<TerminalRec>(bd, term)->dco = dco;
    kx::ObjRec<TerminalRec>(bd, term)->owner = node;
    ObjListInsert(bd, &list, term, ObjListCount(bd, list));
  }
  kx::OHeapWord(bd, node + 8) = list;
}
// The panel controller of the control labelled `label`.
int32 DcoLabelled(OHeap fp, const std::string &label) {
  const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
  const int32 list = kx::OHeapWord(fp, top + kClusterDdoList);
  for (int32 i = 0; i < ObjListCount(fp, list); ++i) {
    const int32 ddo = ObjListEntry(fp, list, i);
    ConstPStr text = ObjGetLabelText(fp, ddo);
    if (text && Text(text) == label) return kx::PartHdr(fp, ddo)->owner;
  }
  return 0;
}

}  // namespace

// "Connector Pane" written: the source VI's pattern, orientation and
// terminals land on this VI's controls of the same labels and directions,
// with their connection classes; what the panel cannot take leaves it as it
// was. Then "Metrics:Advanced" counts the diagram's objects by kind, the
// connector's inputs and outputs and the diagram's size.
TEST_F(VIMethods, ConnectorPaneCopiedAndMetricsCounted) {
  // A pattern of three terminals from the main resource file.
  int32 pattern = 0;
  for (const ConPanePattern &p : ConPanePatterns())
    if (p.cls.nConns == 3) {
      pattern = p.id;
      break;
    }
  ASSERT_NE(pattern, 0);
  auto named = [](const char *name, bool output) {
    Bytes t = kI32;
    tdtest::AddName(t, name);
    if (output) t[3] |= 0x01;
    return t;
  };
  // A function-form connector: word 6 the pattern and permutation, then
  // one flag word per terminal, then the terminals' types.
  auto connector = [&](int32 perm, const std::vector<std::pair<int32, Bytes>> &terms) {
    Bytes b = {0, 0, uInt8(kTDFunction), 0, 0, 0, 0, 0};
    datatest::Put16(b, 4, int32(terms.size()));
    datatest::Put16(b, 6, ((pattern - kFirstConPattern) << 3) | perm);
    for (size_t i = 0; i < terms.size(); ++i) {
      b.push_back(0);
      b.push_back(0);
      datatest::Put16(b, int32(8 + 2 * i), terms[i].first);
    }
    for (const auto &t : terms) b.insert(b.end(), t.second.begin(), t.second.end());
    datatest::Fix(b);
    return b;
  };
  const Bytes voidType = {4, 0, 0, 0};
  const VIRefNum target = Open(WriteVI("target.vi"), kSrvLocalCaller | kSrvRecordMods);
  InstrHandle vi = vi_;
  OHeap fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  const int32 paneBefore = ConPanePaneOf(fp);
  const int32 count = DcoLabelled(fp, "count"), sum = DcoLabelled(fp, "sum"), autoCtl = DcoLabelled(fp, "auto");
  ASSERT_TRUE(count && sum && autoCtl);
  auto source = [&](const std::string &file, const Bytes &conn) {
    vibuild::VIBuilder b(file);
    b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(conn)
        .Panel(vibuild::TerminalPanel({})).Diagram().Types().Code(vibuild::CountingCode())
        .DataSpace(vibuild::CountingDS());
    Path p = apptest::EnginePath(dir_ + "/" + file);
    EXPECT_EQ(b.Write(p), 0);
    paths_.push_back(p);
    VIRefNum ref = 0;
    EXPECT_EQ(OpenVIRefByPath(kThisAppRef, p, nullptr, kSrvLocalCaller, nullptr, &ref, nullptr, nullptr, nullptr), 0);
    refs_.push_back(ref);
    return ref;
  };
  struct Refused {
    const char *what;
    Bytes conn;
  } refused[] = {
      {"no control of that label", connector(0, {{0, named("nope", false)}, {0x100, named("sum", true)}, {0, voidType}})},
      {"two terminals on one control",
       connector(0, {{0, named("count", false)}, {0, named("count", false)}, {0x100, named("sum", true)}})},
      {"an indicator asked for as an input",
       connector(0, {{0, named("count", false)}, {0, named("sum", false)}, {0, voidType}})},
      {"fewer terminals than the pattern has", connector(0, {{0, named("count", false)}, {0, voidType}})},
      {"a cluster, not a connector", datatest::Clu({named("count", false)})},
  };
  for (size_t i = 0; i < std::size(refused); ++i) {
    SCOPED_TRACE(refused[i].what);
    const VIRefNum from = source("refused" + std::to_string(i) + ".vi", refused[i].conn);
    EXPECT_EQ(VIRefSetAttribute(target, 554, const_cast<VIRefNum *>(&from), kSrvLocalCaller, nullptr), 1);
    EXPECT_EQ(ConPanePaneOf(reinterpret_cast<OHeap>(Rec(vi)->fpHeap)), paneBefore) << "the panel unchanged";
  }
  const VIRefNum none = 0x7777;
  EXPECT_EQ(VIRefSetAttribute(target, 554, const_cast<VIRefNum *>(&none), kSrvLocalCaller, nullptr), 1);

  const VIRefNum from = source("source.vi", connector(0, {{0x800, named("count", false)},
                                                          {0x1100, named("sum", true)},
                                                          {0, voidType}}));
  Rec(vi)->docMods = 0;
  ASSERT_EQ(VIRefSetAttribute(target, 554, const_cast<VIRefNum *>(&from), kSrvLocalCaller, nullptr), 0);
  fp = reinterpret_cast<OHeap>(Rec(vi)->fpHeap);
  const int32 pane = ConPanePaneOf(fp);
  ASSERT_NE(pane, 0);
  EXPECT_NE(pane, paneBefore) << "a new pane replaces the old";
  int32 id = 0;
  std::memcpy(&id, *fp + pane + kCPId, 4);
  EXPECT_EQ(id, pattern);
  ASSERT_EQ(ConPaneCount(fp, pane), 3);
  EXPECT_EQ(ConPaneTermController(fp, pane, 0), count);
  EXPECT_EQ(ConPaneTermController(fp, pane, 1), sum);
  EXPECT_EQ(ConPaneTermController(fp, pane, 2), 0);
  struct Assigned {
    int32 dco;
    int16 conNum;
    int32 classBits;
  } const assigned[] = {{count, 0, kDCOAssigned | kDCOClass2}, {sum, 1, kDCOAssigned | kDCOClass1}, {autoCtl, -1, 0}};
  for (const Assigned &a : assigned) {
    const auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, a.dco);
    EXPECT_EQ(rec->conNum, a.conNum);
    EXPECT_EQ(rec->dco.flags & (kDCOAssigned | kDCOClass1 | kDCOClass2), a.classBits);
  }
  EXPECT_NE(Rec(vi)->docMods & kConPaneDocMod, 0u) << "the connector change is recorded";

  // Metrics: the counts before and after objects of each kind are added.
  ASSERT_EQ(LoadVIHeaps(vi), 0);
  constexpr int32 kMetrics = 19;
  auto metrics = [&] {
    std::vector<uInt32> m(kMetrics, 0xFFFFFFFF);
    EXPECT_EQ(VIRefGetAttribute(target, 566, m.data(), kSrvLocalCaller, nullptr), 0);
    return m;
  };
  const std::vector<uInt32> before = metrics();
  OHeap bd = reinterpret_cast<OHeap>(Rec(vi)->bdHeap);
  const int32 topDiagram = kx::OHeapWord(bd, OHeapRoot(bd) + 4 * kRootTopWord);
  for (int32 dco : {sum, count}) {
    const int32 t = NewBDObj(bd, kClassFPTerminal);
    kx::ObjRec<TerminalRec>(bd, t)->dco = dco;
  }
  NewBDObj(bd, kClassBDConstant);
  NewBDObj(bd, kClassWireTable);
  NewBDObj(bd, kClassWireTable);
  // A While Loop inside a For Loop: two structures, two diagrams, depth 2.
  int32 outer = topDiagram;
  for (int32 cls : {kClassForLoop, kClassWhileLoop}) {
    const int32 loop = NewBDObj(bd, cls);
    kx::OHeapWord(bd, loop + 4) = outer;
    const int32 inner = NewBDObj(bd, kClassDiagram);
    kx::ObjRec<DiagramRec>(bd, inner)->owner = loop;
    outer = inner;
  }
  const int32 global = NewBDObj(bd, kClassGlobalVariable);
  kx::ObjRec<SubVICoreRec>(bd, global)->connectorTM = 1;
  GiveTerms(bd, global, {0});  // written
  const int32 local = NewBDObj(bd, kClassGlobalVariable);
  GiveTerms(bd, local, {1});  // read
  NewBDObj(bd, kClassCodeInterfaceNode);
  NewBDObj(bd, kClassExternalFunctionNode);
  const int32 attr = NewBDObj(bd, kClassUnbundleByName);
  kx::OHeapWord(bd, attr) = 0x20000;
  GiveTerms(bd, attr, {1, 0, 0});
  const int32 plainUnbundle = NewBDObj(bd, kClassUnbundleByName);
  GiveTerms(bd, plainUnbundle, {1, 0});
  NewBDObj(bd, kClassSelfRefNode);
  const Rect bounds{10, 20, 310, 420};
  std::memcpy(*bd + OHeapRoot(bd) + kRootBoundsByte, &bounds, 8);
  const std::vector<uInt32> after = metrics();
  // nodes, signals, structures, diagrams, depth, controls, indicators,
  // inputs, outputs, global r/w, local r/w, attribute r/w, CINs, DLLs.
  const int32 added[17] = {2 + 1 + 2 + 2 + 2 + 2, 2, 2, 2, 0, 1, 1, 0, 0, 0, 1, 1, 0, 1, 2, 1, 1};
  for (int32 i = 0; i < 17; ++i) {
    if (i == 4 || i == 7 || i == 8) continue;
    EXPECT_EQ(after[size_t(i)] - before[size_t(i)], uInt32(added[i])) << "metric " << i;
  }
  EXPECT_EQ(after[4], 2u) << "two diagrams above the innermost";
  EXPECT_EQ(after[7], 1u) << "the connected input";
  EXPECT_EQ(after[8], 1u) << "the connected output";
  EXPECT_EQ(after[17], 400u);
  EXPECT_EQ(after[18], 300u);
}
