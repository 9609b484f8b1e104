/*
 * Checks the object class table and the message dispatch built on it: lookup by index and name,
 * parent chains, inherited slots, the error method, classes registered beyond the table, and
 * copying and disposing objects. Most dispatch tests put a recorder or hook in place, send a
 * message, then compare what was recorded with the slot, object and arguments expected. Method
 * slots, neighbour hooks and the default hook are global, so tests undo their slot changes and
 * TearDown resets the neighbour hooks and class methods. The recording vectors are global too and
 * are cleared before the calls under test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "kxclassmethods.h"
#include "bigendian.h"
#include "failurelog.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgmemory.h"

using kx::RaisedFailure;

namespace {

class ZonesEnvironment : public testing::Environment {
  void SetUp() override { InitMemoryZones(); }
};
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ZonesEnvironment);

// Builds a length-prefixed string without a terminator: "Knob" becomes 5 bytes, a 4 and then the
// letters. The length must fit in one byte, so s may have at most 255 characters.
std::vector<uInt8> P(const char *s) {
  std::vector<uInt8> v(1 + std::strlen(s));
  v[0] = static_cast<uInt8>(std::strlen(s));
  std::memcpy(v.data() + 1, s, v[0]);
  return v;
}
std::string Name(const uInt8 *p) { return std::string(reinterpret_cast<const char *>(p + 1), p[0]); }
int Asserts() { return kx::CountRaised(RaisedFailure::Assertion); }

class ObjMsg : public testing::Test {
 protected:
  void SetUp() override { heap_ = NewOHeap(2000, kOHeapKindSCRH, 0, 0); }
  void TearDown() override {
    DisposeOHeap(heap_);
    // The hooks outlive the fixture, so recorders installed by one test would otherwise still be
    // called during the next.
    ObjNeighbourHooks() = ObjNeighbours{};
    InstallClassMethods();  // the start-up's own slots again
    kx::SetDebugging(false);
  }
  OHeap heap_ = nullptr;
};

TEST_F(ObjMsg, TableHoldsTheFixedIndexesAndRecords) {
  struct Row {
    int32 index;
    const char *name;
    // A parent of -1 marks a class at the top of its chain; otherwise it is an index into the same
    // table.
    int32 size, parent, group, kind;
  } rows[] = {{1, "LInfo", 4, -1, kx::FourCC("OBDP"), kx::FourCC("OBDP")},          {6, "GenericObject", 2, -1, kx::FourCC("OBDP"), kx::FourCC("GNRC")},
              {7, "List", 8, -1, kx::FourCC("OBDP"), kx::FourCC("LIST")},           {39, "Shift Register", 40, 20, kx::FourCC("KXCT"), kx::FourCC("DCO ")},
              {40, "Shift Register", 44, 20, kx::FourCC("KXCT"), kx::FourCC("DCO ")}, {49, "SubVI", 52, 173, kx::FourCC("KXND"), kx::FourCC("NODE")},
              {76, "Front Panel", 76, 83, kx::FourCC("KXCT"), kx::FourCC("FPSC")},  {89, "Knob", 68, 88, kx::FourCC("KXCT"), kx::FourCC("DDO ")},
              {99, "(Un)Bundle by Name", 56, 31, kx::FourCC("KXND"), kx::FourCC("NODE")}, {126, "ObjHeapHdrExtension", 132, -1, kx::FourCC("OBDP"), kx::FourCC("GNRC")},
              {133, "Backup Heap Extension", 4, -1, kx::FourCC("BKUP"), kx::FourCC("BKUP")}, {169, "Invoke Node", 344, 168, kx::FourCC("KXND"), kx::FourCC("NODE")},
              {175, "Container", 56, 77, kx::FourCC("OBDP"), kx::FourCC("DDO ")},   {178, "SelList Backup", 4, -1, kx::FourCC("BKUP"), kx::FourCC("BKUP")}};
  for (const Row &r : rows) {
    const ObjClassRec *rec = ObjClassRecByIndex(r.index);
    ASSERT_NE(rec, nullptr) << r.index;
    EXPECT_EQ(Name(rec->name), r.name);
    EXPECT_EQ(rec->instanceSize, r.size) << r.name;
    EXPECT_EQ(rec->parentIndex, r.parent) << r.name;
    EXPECT_EQ(rec->groupCode, r.group) << r.name;
    EXPECT_EQ(rec->kindCode, r.kind) << r.name;
    EXPECT_EQ(rec->methodCount, 78);
    // With 78 methods in slots 0 to 77, index 78 holds the error method and index 79 a null that
    // ends the array.
    EXPECT_TRUE(ObjSlotIsErrorMethod(r.index, 78));
    EXPECT_EQ(rec->methods[79], nullptr);
    if (r.parent >= 0) {
      EXPECT_EQ(Name(rec->parentName), Name(ObjClassRecByIndex(r.parent)->name));
    }
  }
  int placeholders = 0;
  // The valid indexes run from 0 to 178. Placeholders among them still have a record, with no
  // methods and a size of 8, so a lookup inside the range yields no null.
  for (int32 i = 0; i < 179; ++i)
    if (Name(ObjClassRecByIndex(i)->name) == "BadProc") {
      ++placeholders;
      EXPECT_EQ(ObjClassRecByIndex(i)->methodCount, 0);
      EXPECT_EQ(ObjClassRecByIndex(i)->instanceSize, 8);
    }
  EXPECT_EQ(placeholders, 19);
  // Compares addresses: both placeholder indexes share a single record.
  EXPECT_EQ(ObjClassRecByIndex(0), ObjClassRecByIndex(90));
  EXPECT_EQ(ObjClassRecByIndex(179), nullptr);
  EXPECT_EQ(ObjClassRecByIndex(-1), nullptr);
  EXPECT_EQ(gObjClassTable.count, 179);
  // Default type words of the data-controller classes.
  EXPECT_EQ(ObjClassRecByIndex(36)->defaultTypeWord, 0x00030001);
  EXPECT_EQ(ObjClassRecByIndex(46)->defaultTypeWord, 0x00210005);
  EXPECT_EQ(ObjClassRecByIndex(40)->defaultTypeWord, 4);
  EXPECT_EQ(ObjClassRecByIndex(151)->defaultTypeWord, 0x000B0000);
  EXPECT_EQ(ObjClassRecByIndex(20)->defaultTypeWord, 0);
}

TEST_F(ObjMsg, ClassIndexOfName) {
  struct Row {
    const char *name;
    // "Shift Register" names both 39 and 40, and the lower index is returned. Zero is the answer
    // for an unknown name as well as for "BadProc", and "knob" shows that case matters.
    int32 index;
  } rows[] = {{"Shift Register", 39}, {"Knob", 89}, {"BadProc", 0}, {"No Such Class", 0}, {"knob", 0}, {"", 0}};
  for (const Row &r : rows) EXPECT_EQ(ObjClassIndexOfName(P(r.name).data()), r.index) << r.name;
}

TEST_F(ObjMsg, IsAFollowsTheParentChain) {
  int32 knob = ObjNew(heap_, P("Knob").data(), 0);
  ASSERT_NE(knob, 0);
  EXPECT_EQ(GetOHeapObjSize(heap_, knob), 68);
  EXPECT_EQ(OHeapObjClass(heap_, knob), 89);
  struct Row {
    int32 cls;
    // The knob's own class 89 counts, as do its parent 88 and the ancestors above it. Class 83 is
    // the parent of Front Panel and lies on another branch.
    Bool32 isA;
  } rows[] = {{89, 1}, {88, 1}, {80, 1}, {77, 1}, {172, 1}, {83, 0}, {7, 0}, {0, 0}};
  for (const Row &r : rows) EXPECT_EQ(ObjIsA(heap_, knob, r.cls), r.isA) << r.cls;
  EXPECT_EQ(ObjNew(heap_, P("No Such Class").data(), 0), 0);
}

// Recorders for every slot: they note the slot and arguments they got.
struct Call {
  int slot;
  int32 obj;
  std::vector<int32> args;
};
std::vector<Call> gCalls;

// S is fixed at compile time, so each slot gets its own function. Returning 1000 + S lets a test
// tell from the result alone which recorder ran, and keeps it apart from the 0 of a null method.
template <int S>
int32 Rec0(OHeap, int32 obj) {
  gCalls.push_back({S, obj, {}});
  return 1000 + S;
}
template <int S>
int32 Rec1(OHeap, int32 obj, ObjArg a) {
  gCalls.push_back({S, obj, {a.Int()}});
  return 1000 + S;
}
template <int S>
int32 Rec2(OHeap, int32 obj, ObjArg a, ObjArg b) {
  gCalls.push_back({S, obj, {a.Int(), b.Int()}});
  return 1000 + S;
}
template <int S>
int32 Rec3(OHeap, int32 obj, ObjArg a, ObjArg b, ObjArg c) {
  gCalls.push_back({S, obj, {a.Int(), b.Int(), c.Int()}});
  return 1000 + S;
}
template <int S>
int32 Rec4(OHeap, int32 obj, ObjArg a, ObjArg b, ObjArg c, ObjArg d) {
  gCalls.push_back({S, obj, {a.Int(), b.Int(), c.Int(), d.Int()}});
  return 1000 + S;
}
template <int S>
int32 Rec5(OHeap, int32 obj, ObjArg a, ObjArg b, ObjArg c, ObjArg d, ObjArg e) {
  gCalls.push_back({S, obj, {a.Int(), b.Int(), c.Int(), d.Int(), e.Int()}});
  return 1000 + S;
}

// Picks the recorder whose argument count matches kObjMsgArgs[S]. The if constexpr chain
// instantiates only the matching branch, so a recorder of the wrong arity is never offered to
// ObjSetMethod<S>; the last branch takes every count above 4.
template <int S>
void RegisterRecorder(int32 cls) {
  if constexpr (kObjMsgArgs[S] == 0) ObjSetMethod<S>(cls, Rec0<S>);
  else if constexpr (kObjMsgArgs[S] == 1) ObjSetMethod<S>(cls, Rec1<S>);
  else if constexpr (kObjMsgArgs[S] == 2) ObjSetMethod<S>(cls, Rec2<S>);
  else if constexpr (kObjMsgArgs[S] == 3) ObjSetMethod<S>(cls, Rec3<S>);
  else if constexpr (kObjMsgArgs[S] == 4) ObjSetMethod<S>(cls, Rec4<S>);
  else ObjSetMethod<S>(cls, Rec5<S>);
}
// Expands to one RegisterRecorder call per slot number in the sequence, in ascending order.
template <int... S>
void RegisterAll(int32 cls, std::integer_sequence<int, S...>) {
  (RegisterRecorder<S>(cls), ...);
}

struct Entry {
  const char *name;
  int slot;
  // Number of arguments the send function passes explicitly; it may be lower than the number the
  // slot's method receives.
  int arity;
  int32 (*send)(OHeap, int32);
};
// These macros turn each line of the included list into an Entry whose send calls the ObjSend
// function of that name. The arguments count up from 11, so a dropped or swapped one shows in the
// recorded values. The lambdas capture nothing, which lets them convert to the plain function
// pointer in Entry.
#define KX_OBJSEND_0(name, slot) {#name, slot, 0, [](OHeap h, int32 o) { return ObjSend##name(h, o); }},
#define KX_OBJSEND_1(name, slot) {#name, slot, 1, [](OHeap h, int32 o) { return ObjSend##name(h, o, 11); }},
#define KX_OBJSEND_2(name, slot) {#name, slot, 2, [](OHeap h, int32 o) { return ObjSend##name(h, o, 11, 12); }},
#define KX_OBJSEND_3(name, slot) {#name, slot, 3, [](OHeap h, int32 o) { return ObjSend##name(h, o, 11, 12, 13); }},
#define KX_OBJSEND_4(name, slot) \
  {#name, slot, 4, [](OHeap h, int32 o) { return ObjSend##name(h, o, 11, 12, 13, 14); }},
#define KX_OBJSEND_5(name, slot) \
  {#name, slot, 5, [](OHeap h, int32 o) { return ObjSend##name(h, o, 11, 12, 13, 14, 15); }},
// The macros above must be defined before the include, as the list expands through them right
// here.
const Entry kEntries[] = {
#include "kxobjsend.inc"
};

TEST_F(ObjMsg, EveryEntryReachesItsSlotWithItsArguments) {
  ASSERT_EQ(std::size(kEntries), 101u);
  // Class 8 (DataObject) gets a recorder in every slot; its subclasses
  // would inherit them. The slots go back to inheritance afterwards.
  RegisterAll(8, std::make_integer_sequence<int, kObjMsgCount>());
  int32 obj = NewOHeapObj(heap_, 4, 8);
  for (const Entry &e : kEntries) {
    gCalls.clear();
    EXPECT_EQ(e.send(heap_, obj), 1000 + e.slot) << e.name;
    ASSERT_EQ(gCalls.size(), 1u) << e.name;
    EXPECT_EQ(gCalls[0].slot, e.slot) << e.name;
    EXPECT_EQ(gCalls[0].obj, obj);
    std::vector<int32> expect;
    // Arguments the entry leaves out must arrive as 0: a slot of three arguments reached by an
    // entry of arity 1 records 11, 0, 0.
    for (int i = 0; i < kObjMsgArgs[e.slot]; ++i) expect.push_back(i < e.arity ? 11 + i : 0);
    EXPECT_EQ(gCalls[0].args, expect) << e.name;
  }
  // Setting nullptr empties a slot so that it inherits again; left in place, the recorders would
  // answer for the subclasses too.
  for (int s = 0; s < kObjMsgCount; ++s) ObjSetMethodAny(8, s, nullptr);
  EXPECT_TRUE(ObjSlotIsErrorMethod(8, kMsgInval));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(ObjMsg, SubclassesInheritSlotsTheyDoNotFill) {
  // The recorder goes into class 80, an ancestor of the knob's class 89, whose own slot is still
  // empty.
  ObjSetMethod<kMsgInval>(80, Rec1<kMsgInval>);  // Numeric
  int32 knob = NewOHeapObj(heap_, 68, 89);
  gCalls.clear();
  EXPECT_EQ(ObjSendInval(heap_, knob, 5), 1000 + kMsgInval);
  // Puts the recorder of another slot number here on purpose: the result changes from 1000 +
  // kMsgInval to 1000 + kMsgDump, which tells the knob's own method from the inherited one.
  ObjSetMethod<kMsgInval>(89, Rec1<kMsgDump>);  // the knob's own
  EXPECT_EQ(ObjSendInval(heap_, knob, 5), 1000 + kMsgDump);
  ObjSetMethodAny(89, kMsgInval, nullptr);
  EXPECT_EQ(ObjSendInval(heap_, knob, 5), 1000 + kMsgInval);
  ObjSetMethodAny(80, kMsgInval, nullptr);
  // A null method differs from an empty slot: it is a method that answers 0, and subclasses
  // inherit it, whereas an empty slot passes the search on to the parent.
  ObjSetNullMethod(80, kMsgInval);
  EXPECT_EQ(ObjSendInval(heap_, knob, 5), 0);
  EXPECT_TRUE(ObjSlotIsNullMethod(89, kMsgInval));
  ObjSetMethodAny(80, kMsgInval, nullptr);
}

// Counts its calls and answers 74, a value that cannot be mistaken for the 0 returned when no hook
// is installed.
int32 gHookCalls = 0;
int32 ReadFailureHook(OHeap, int32) {
  ++gHookCalls;
  return 74;
}

TEST_F(ObjMsg, UnderstoodNowhereReachesErrorMethod) {
  kx::SetDebugging(true);
  int32 knob = NewOHeapObj(heap_, 68, 89);
  int32 empty = NewOHeapObj(heap_, 8, 6);
  // Without a hook: a debug line, an assertion and 0.
  kx::ClearRaisedFailures();
  EXPECT_EQ(ObjSendDraw(heap_, knob, 1, 2, 3), 0);
  EXPECT_EQ(Asserts(), 1);
  std::vector<RaisedFailure> raised = kx::RaisedFailures();
  bool found = false;
  char expect[100];
  // The object offset is printed in hexadecimal, after the class name and the heap kind.
  std::snprintf(expect, sizeof expect, "ErrorMethod: \"Knob\" in \"??\" SCRH+%x", knob);
  for (const auto &r : raised)
    if (r.kind == RaisedFailure::DebugLine && r.text.find(expect) != std::string::npos) found = true;
  EXPECT_TRUE(found) << expect;
  // With the hook: its result, no assertion.
  SetDefaultMethodHook(ReadFailureHook);
  // Drops the assertion raised by the send without a hook, so that the later count of 0 covers
  // only the sends made with one.
  kx::ClearRaisedFailures();
  gHookCalls = 0;
  EXPECT_EQ(ObjSendDraw(heap_, knob), 74);
  // Placeholder indexes, class words outside the table and message numbers
  // of 78 and more all reach it.
  SetOHeapObjClass(heap_, empty, 110);
  EXPECT_EQ(ObjSendInval(heap_, empty, 0), 74);
  SetOHeapObjClass(heap_, empty, 0);
  EXPECT_EQ(ObjSendFixLinks(heap_, empty), 74);
  SetOHeapObjClass(heap_, empty, 5000);
  EXPECT_EQ(ObjSendSanity(heap_, empty), 74);
  SetOHeapObjClass(heap_, empty, 6);
  // Calls the dispatcher directly with the two numbers just past the last method, 78 and 79.
  EXPECT_EQ(kx::ObjDispatch<78>(heap_, empty), 74);
  EXPECT_EQ(kx::ObjDispatch<79>(heap_, empty), 74);
  // One call for each send since the reset: Draw, Inval, FixLinks, Sanity and the two direct
  // dispatches.
  EXPECT_EQ(gHookCalls, 6);
  EXPECT_EQ(Asserts(), 0);
  SetDefaultMethodHook(ReadFailureHook);
  EXPECT_EQ(Asserts(), 1) << "installing over a hook";
  ClearDefaultMethodHook();
  ClearDefaultMethodHook();
  EXPECT_EQ(Asserts(), 2) << "removing when none is installed";
}

// Linker stand-ins: a class beyond the table and the extern records.
ObjClassRec gLinked;
std::vector<std::string> gExterns;
// Knows a single name and answers 200, beyond the table's last index of 178. For other names it
// returns 0 and leaves the index untouched.
Bool32 LinkerIndex(ConstPStr name, int32, int32 *index) {
  if (Name(name) != "Plug-in Class") return 0;
  *index = 200;
  return 1;
}
void AddExtern(OHeap, int32 obj, ConstPStr vi, int32 kind, const void *rec, int32) {
  // Adds " rec" only when the pointer passed is the very record that was registered, so the
  // expected string also proves its identity.
  gExterns.push_back("add " + Name(vi) + " " + std::to_string(obj) + (rec == &gLinked ? " rec" : ""));
}
void RemExtern(OHeap, int32 obj, ConstPStr vi, int32, const void *, int32) {
  gExterns.push_back("rem " + Name(vi) + " " + std::to_string(obj));
}
// Copies 8 bytes: the length byte 7 and the seven characters of the name.
void VIName(UHandle, uInt8 *out) { std::memcpy(out, "\x07Test.vi", 8); }

TEST_F(ObjMsg, ClassesBeyondTheTableAreExternsOfTheVI) {
  gLinked = ObjClassRec{};
  std::memcpy(gLinked.name, "\x0DPlug-in Class", 14);
  // Hangs the linked class under table class 77, which is what makes the later ObjIsA check
  // succeed.
  gLinked.parentIndex = 77;
  gLinked.instanceSize = 44;
  gLinked.methodCount = 0;
  // The class has no methods of its own, so the error method sits at index 0, just as it sits at
  // 78 in the table classes with 78 methods. The unary plus turns the lambda into a function
  // pointer, which reinterpret_cast needs.
  gLinked.methods[0] = reinterpret_cast<ObjMethodAny>(+[](OHeap h, int32 o) { return ErrorMethod(h, o); });
  ASSERT_EQ(ObjRegisterLinkedClass(200, &gLinked), 0);
  // Index 100 lies inside the table, so registering a class there is refused.
  EXPECT_EQ(ObjRegisterLinkedClass(100, &gLinked), mgArgErr);
  ObjNeighbours &n = ObjNeighbourHooks();
  n.linkerClassIndex = LinkerIndex;
  n.addExtern = AddExtern;
  n.remExtern = RemExtern;
  n.viName = VIName;
  // The root object takes size 132 and class 126, matching the ObjHeapHdrExtension record in the
  // table.
  OHeap panel = NewOHeap(2000, kOHeapKindFPHP, 132, 126);
  int32 root = OHeapRoot(panel);
  kx::OHeapWord(panel, root + 4) = 0x1234;  // word 1: the VI record
  gExterns.clear();
  int32 obj = ObjNew(panel, P("Plug-in Class").data(), kx::FourCC("KXCT"));
  ASSERT_NE(obj, 0);
  EXPECT_EQ(GetOHeapObjSize(panel, obj), 44);
  EXPECT_EQ(OHeapObjClass(panel, obj), 200);
  EXPECT_TRUE(ObjIsA(panel, obj, 77));
  ObjDispose(panel, obj);
  // Creating the object adds the extern and disposing it removes the same one, with the same VI
  // name and offset.
  EXPECT_EQ(gExterns, (std::vector<std::string>{"add Test.vi " + std::to_string(obj) + " rec",
                                                "rem Test.vi " + std::to_string(obj)}));
  EXPECT_EQ(Asserts(), 0);
  // Outside a panel or diagram heap such a class is refused.
  ObjNew(heap_, P("Plug-in Class").data(), kx::FourCC("KXCT"));
  // The count was 0 a moment ago, so this one assertion comes from the refused ObjNew.
  EXPECT_EQ(Asserts(), 1);
  DisposeOHeap(panel);
}

std::vector<std::string> gForgot;
TEST_F(ObjMsg, CopyToHeapLinksPeersAndDisposeTellsTheHolders) {
  OHeap dest = NewOHeap(500, kOHeapKindSCRH, 0, 0);
  int32 a = NewOHeapObj(heap_, 12, 80);
  kx::OHeapWord(heap_, a) = 0x5A5A;
  // Both heaps are claimed before the first copy and released only after the links are checked,
  // since the copy is shared just within one claim.
  BeginOHeapMarks(heap_, 5);
  BeginOHeapMarks(dest, 5);
  int32 copy = ObjCopyToHeap(heap_, a, dest);
  ASSERT_NE(copy, 0);
  EXPECT_EQ(ObjCopyToHeap(heap_, a, dest), copy) << "same copy within one claim";
  EXPECT_EQ(kx::OHeapWord(dest, copy), 0x5A5A);
  EXPECT_EQ(OHeapObjClass(dest, copy), 80);
  // The word 8 bytes before each object holds its peer's offset in the other heap: the original
  // points to the copy and the copy back to the original.
  EXPECT_EQ(kx::OHeapWord(heap_, a - 8), copy);
  EXPECT_EQ(kx::OHeapWord(dest, copy - 8), a);
  EndOHeapMarks(heap_);
  EndOHeapMarks(dest);

  ObjNeighbours &n = ObjNeighbourHooks();
  n.findForgetObj = [](OHeap, int32 o) { gForgot.push_back("find " + std::to_string(o)); };
  // Reports the heap as being compared, so that disposal also reaches compareForgetObj.
  n.isHeapInCompare = [](OHeap) -> Bool32 { return 1; };
  n.compareForgetObj = [](OHeap, int32 o) { gForgot.push_back("compare " + std::to_string(o)); };
  gForgot.clear();
  EXPECT_EQ(ObjDispose(dest, copy), 0);
  // Both holders are told once, find before compare, with the offset of the copy being disposed.
  EXPECT_EQ(gForgot, (std::vector<std::string>{"find " + std::to_string(copy), "compare " + std::to_string(copy)}));
  // Once disposed, the old offset no longer passes as an object ID.
  EXPECT_EQ(CheckOHeapObjID(dest, copy), objOffsetBadErr);
  EXPECT_EQ(ObjCheckHeapRef(dest, 4), objOffsetBeforeErr);
  DisposeOHeap(dest);
}

}  // namespace
