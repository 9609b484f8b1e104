// The VI server's references on builder-made VIs: reservations, native
// calls released on another thread, the access gate for callers from
// outside, opening by name and by path, VI properties with the
// modification words they record, and the dump of the references.
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "databuild.h"
#include "exec/exectest.h"
#include "kxcfgkeys.h"
#include "kxdatatype.h"
#include "kxserver.h"
#include "kxclose.h"
#include "kxdeferred.h"
#include "kxhistoryrec.h"
#include "kxinstr.h"
#include "kxload.h"
#include "kxneighbours.h"
#include "kxpasswd.h"
#include "kxrunctl.h"
#include "kxsettings.h"
#include "kxuserevents.h"
#include "kxviserver.h"
#include "mainrsc.h"
#include "mgcookie.h"
#include "mgconfig.h"
#include "mgmemory.h"
#include "rtneighbours.h"
#include "tdbuild.h"
#include "vi/linkfixture.h"
#include "vibuilder.h"
#include "wevent.h"

namespace fs = std::filesystem;
using namespace linktest;
using vibuild::Bytes;
using vibuild::VIBuilder;

namespace {

// The engine is started once for the whole test program, before the first test runs, and a failure
// here stops the tests rather than leaving each one to fail on its own.
class Env : public testing::Environment {
  void SetUp() override { ASSERT_EQ(vibuild::StartEngineForVIFiles(KX_MAIN_RSC), 0); }
};
// Registered during static initialisation so that it is in place before the tests are run;
// googletest takes ownership of the object, so it must not be deleted here.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Env);

// Caller flags passed to openings and accesses. Tests pass 0 for a caller from outside, which is
// the one the access gate holds back; both constants carry the local bit.
constexpr uInt32 kLocal = kSrvLocalCaller, kNative = kSrvNativeCall | kSrvLocalCaller;

// The connector of the VIs that Counting builds, and also the type that typed openings must
// present to match them. A change here has to fit both uses.
Bytes ConnPane() {
  Bytes count = datatest::Num(kTDI32), sum = datatest::Num(kTDI32);
  tdtest::AddName(count, "count");
  tdtest::AddName(sum, "sum");
  sum[3] |= 0x01;
  return datatest::Clu({count, sum});
}

// The server's user events waiting in the application window's queue,
// taken out.
struct Taken {
  std::vector<WEvent> events;
};
// Queue filter: answering 1 removes the event, answering 0 leaves it for others. The address of
// the Taken object travels in an int32, so this needs 32-bit pointers; widening goes through
// uInt32 so that an address with its top bit set is not sign-extended.
int32 TakeServerEvent(int32, WEvent *e, int32 arg) {
  auto *t = reinterpret_cast<Taken *>(static_cast<std::uintptr_t>(uInt32(arg)));
  if (e->kind != weUserEventNeg || (e->data[0] != kUEVIServer && e->data[0] != kUECloseVI)) return 0;
  t->events.push_back(*e);
  return 1;
}
// Removes the events without handling them. A test that wants their effect passes each one to
// VIServerUserEvent itself, which lets it check the state between posting and handling.
std::vector<WEvent> TakeServerEvents() {
  Taken t;
  WFilterEvents(0, TakeServerEvent, int32(reinterpret_cast<std::uintptr_t>(&t)));
  return t.events;
}

// Each test gets its own folder, engine run and started server. VIs are written to that folder as
// files and loaded from there; the vis_ list lets TearDown dispose of whatever a test leaves in
// memory. Hooks and settings are process-wide, so anything a test may change has to be put back in
// TearDown.
class VIServer : public LinkerTest {
 protected:
  void SetUp() override {
    // The process number and the test's name keep parallel test processes, and tests within one
    // process, out of each other's folders.
    dir_ = fs::temp_directory_path() / ("viserver_" + std::to_string(::getpid()) + "_" +
                                        testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    LinkerTest::SetUp();
    run_ = std::make_unique<exectest::EngineRun>(0);
    ASSERT_EQ(run_->err, 0);
    ASSERT_EQ(VIServerInit(), 0);
    VIManagerHooks().viServerMayRun = VIServerMayRun;
    // Lets the closing code ask whether references still hold a VI. The tests on opening by path
    // depend on it: a VI stays while referenced and may go after the release.
    CloseNeighbourHooks().viRefHolds = [](InstrHandle vi) { return VIHasVIRefs(vi, nullptr); };
    kx::SetDebugging(true);
    // Cleared at the end of the set-up so that Said finds lines raised by the test itself and not
    // by start-up.
    kx::ClearRaisedFailures();
  }
  // Takes things down roughly in reverse: the server goes first with its references, then its
  // queued events are dropped, and then the VIs are disposed of while the engine run still exists.
  void TearDown() override {
    kx::SetDebugging(false);
    VIServerShutDownForTest();
    TakeServerEvents();
    // A test may already have closed a VI through its close event, so the list can hold handles
    // that are no longer loaded; those must be skipped, not disposed of twice.
    for (InstrHandle vi : vis_)
      if (IsVIInList(vi)) DisposeVI(vi, 1);
    SetTopVIFolder(nullptr);
    // Drops the hooks that single tests install, such as the exported list and the proxy caller,
    // before another test can run into them.
    VIServerHooks() = VIServerNeighbours{};
    VIManagerHooks().viServerMayRun = nullptr;
    CloseNeighbourHooks().viRefHolds = nullptr;
    // The gate test turns these switches off and leaves the application one off at its end, so all
    // three are set on again here.
    Settings().key[kCfgServerViCallsEnabled] = 1;
    Settings().key[kCfgServerViPropertiesEnabled] = 1;
    Settings().key[kCfgServerAppPropertiesEnabled] = 1;
    run_.reset();
    LinkerTest::TearDown();
    fs::remove_all(dir_);
  }
  // Builds a complete runnable VI with an input terminal 0 and an output terminal 1, matching the
  // two elements of ConnPane. The builder is returned unwritten so that a test can still replace a
  // part, as the connector pane and password tests do.
  VIBuilder Counting(const std::string &name, int16 kind = kVITypeNormal) {
    VIBuilder b(name);
    b.Kind(kind).Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(ConnPane())
        .Panel(vibuild::TerminalPanel({{0, vibuild::kCountingLeft, false, kClassNumeric},
                                       {1, vibuild::kCountingSum, true, kClassNumeric}}))
        .Diagram().Types().Code(vibuild::CountingCode()).DataSpace(vibuild::CountingDS());
    return b;
  }
  // Writes the VI into the test's folder; its engine path (owned by the
  // caller).
  Path Write(VIBuilder b, const std::string &file) {
    Path p = rsctest::EnginePath((dir_ / file).string());
    // EXPECT is used because googletest's ASSERT macros return without a value and so cannot stand
    // in a function that returns one. The same holds for Load and Open.
    EXPECT_EQ(b.Write(p), 0);
    return p;
  }
  // Loads from an already opened resource file. The loader gets its own copy of the path, so p
  // stays with the caller, who disposes of it. The expected result of a good load is 2, not 0; on
  // a mismatch the engine's load error code is printed.
  InstrHandle Load(Path p) {
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(p, openReadOnly, &rf, nullptr, nullptr), 0);
    Path kept = FEmptyPath(nullptr);
    FPathCpy(kept, p);
    InstrHandle vi = nullptr;
    EXPECT_EQ(LoadInstrument(kept, 0, nullptr, rf, &vi, 0), 2) << gKXLoadErrorCode;
    // Recorded even when the result was unexpected, so that a VI that did come into memory is
    // still disposed of.
    if (vi) vis_.push_back(vi);
    return vi;
  }
  // The file name doubles as the VI's name, which is what lets tests look it up by name or search
  // for it in debug lines.
  InstrHandle LoadNew(const std::string &file, int16 kind = kVITypeNormal) {
    Path p = Write(Counting(file, kind), file);
    InstrHandle vi = Load(p);
    FDisposePath(p);
    return vi;
  }
  // Opens by the VI's current name in this application. With err given the result is handed over
  // unchecked, for tests that expect a refusal; without it an error fails the test. The refnum
  // starts at 0, so a refused opening that writes nothing also reads as no reference.
  VIRefNum Open(InstrHandle vi, uInt32 flags, ConstTDPtr type = nullptr, MgErr *err = nullptr) {
    VIRefNum ref = 0;
    const MgErr e = OpenVIRefByName(kThisAppRef, Rec(vi)->name, type, flags, nullptr, &ref, nullptr, nullptr, nullptr);
    if (err) *err = e;
    else EXPECT_EQ(e, 0);
    return ref;
  }
  // Compares the whole line, not a part of it, and skips raised failures of other kinds. The list
  // keeps growing until it is cleared, so a test that looks for a repeated line has to clear it
  // first.
  bool Said(const std::string &line) {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::DebugLine && f.text == line) return true;
    return false;
  }
  fs::path dir_;
  std::unique_ptr<exectest::EngineRun> run_;
  std::vector<InstrHandle> vis_;
};

// ---- Reservations ----

TEST_F(VIServer, ReservationTransitions) {
  InstrHandle vi = LoadNew("res.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes conn = ConnPane();
  // One floating-point element instead of two integers, so a typed opening with it cannot match
  // the VI.
  const Bytes other = datatest::Clu({datatest::Num(kTDF64)});
  // The steps run in order and each starts from the reservations the earlier ones left, so a step
  // cannot be moved or removed on its own.
  struct Step {
    const char *what;
    int ref;  // index into refs; -1 opens a new typed reference
    int32 reservation;
    MgErr want;
  };
  // Two plain native references, then typed ones opened in between.
  VIRefNum a = Open(vi, kNative), b = Open(vi, kNative);
  std::vector<VIRefNum> refs = {a, b};
  // Traced through: a takes the edit reservation, which blocks b from both kinds but with
  // different errors; a then changes directly from edit to run, and now b may run too, since run
  // reservations can be shared. Editing needs the VI free of other references' reservations, so it
  // stays refused while a, or later a typed reference, runs.
  const Step steps[] = {
      {"edit through a", 0, kVIRefEditReservation, 0},
      {"edit again is no change", 0, kVIRefEditReservation, 0},
      {"run through b while a edits", 1, kVIRefRunReservation, kSrvReservedElsewhere},
      {"edit through b while a edits", 1, kVIRefEditReservation, kSrvBadState},
      {"a from edit to run", 0, kVIRefRunReservation, 0},
      {"run through b as well (same kind)", 1, kVIRefRunReservation, 0},
      {"b back to none", 1, kVIRefNoReservation, 0},
      {"edit through b while a runs", 1, kVIRefEditReservation, kSrvBadState},
      {"no such reservation", 1, 3, 1},
      {"a back to none", 0, kVIRefNoReservation, 0},
      {"a typed reference is run-reserved at once", -1, kVIRefRunReservation, 0},
      {"a second typed reference is allowed", -1, kVIRefRunReservation, 0},
      {"edit through a while typed references run", 0, kVIRefEditReservation, kSrvBadState},
  };
  for (const Step &s : steps) {
    SCOPED_TRACE(s.what);
    // A typed opening takes its run reservation by itself, so no call to set one follows; the new
    // reference is kept in refs to be released after the loop.
    if (s.ref < 0) {
      MgErr err = 0;
      VIRefNum t = Open(vi, kNative, conn.data(), &err);
      EXPECT_EQ(err, s.want);
      ASSERT_NE(t, 0u);
      EXPECT_EQ(ResolveVIRef(t)->res, kVIRefRunReservation);
      EXPECT_TRUE(ResolveVIRef(t)->flags & kVIRefStrict);
      refs.push_back(t);
      continue;
    }
    VIRefObj *obj = ResolveVIRef(refs[size_t(s.ref)]);
    ASSERT_NE(obj, nullptr);
    EXPECT_EQ(VIRefSetReservation(obj, s.reservation), s.want);
    if (!s.want) {
      EXPECT_EQ(obj->res, s.reservation);
    }
  }
  // A strictly typed reference never edits: alone on the VI it answers 1027.
  for (size_t i = 2; i < refs.size(); ++i) EXPECT_EQ(VIRefRelease(refs[i]), 0);
  MgErr err = 0;
  VIRefNum strict = Open(vi, kNative, conn.data(), &err);
  ASSERT_EQ(err, 0);
  EXPECT_EQ(VIRefSetReservation(ResolveVIRef(strict), kVIRefEditReservation), kSrvWrongReservation);
  // A typed opening whose connector differs leaves no reference.
  int32 before = 0;
  // Counting before and after the refused opening shows that no half-made reference stays in the
  // VI's list; a refnum of 0 alone would not show that.
  VIHasVIRefs(vi, &before);
  VIRefNum bad = Open(vi, kNative, other.data(), &err);
  EXPECT_EQ(err, kSrvConPaneMismatch);
  EXPECT_EQ(bad, 0u);
  int32 after = 0;
  VIHasVIRefs(vi, &after);
  EXPECT_EQ(after, before);
  // A run reservation while a native call is in progress cannot be dropped.
  EXPECT_EQ(VIRefSetReservation(ResolveVIRef(a), kVIRefRunReservation), 0);
  UHandle ds = nullptr;
  ASSERT_EQ(VIRefBeginNativeCall(a, &ds), 0);
  // A native call runs on the VI's own data space, not on a copy made for the reference.
  EXPECT_EQ(ds, Rec(vi)->ds);
  EXPECT_EQ(VIRefSetReservation(ResolveVIRef(a), kVIRefNoReservation), kSrvWrongReservation);
  // Finishing brings the call count back to zero, which is what allows the same change of
  // reservation that was refused one line earlier.
  EXPECT_EQ(VIRefFinishNativeCall(a), 0);
  EXPECT_EQ(VIRefSetReservation(ResolveVIRef(a), kVIRefNoReservation), 0);
  // A call through a reference that is not run-reserved is refused.
  EXPECT_EQ(VIRefBeginNativeCall(b, &ds), kSrvWrongReservation);
  // A refused call also clears the data space pointer, so the value from the earlier call on a
  // cannot be used by mistake.
  EXPECT_EQ(ds, nullptr);
}

// Globals and controls can be opened, for example to read their properties, but a run reservation
// on them is refused. The two results are therefore listed separately for each kind.
TEST_F(VIServer, OnlyStandardGlobalAndControlVIsAreReferenced) {
  struct Case {
    const char *file;
    int16 kind;
    MgErr open, run;
  } cases[] = {
      {"std.vi", kVITypeNormal, 0, 0},
      {"glob.vi", kVITypeInDiagram, 0, kSrvWrongVIKind},
      {"ctl.ctl", kVITypeControl, 0, kSrvWrongVIKind},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.file);
    InstrHandle vi = LoadNew(c.file, c.kind);
    ASSERT_NE(vi, nullptr);
    MgErr err = 0;
    VIRefNum ref = Open(vi, kNative, nullptr, &err);
    EXPECT_EQ(err, c.open);
    if (!ref) continue;
    EXPECT_EQ(VIRefSetReservation(ResolveVIRef(ref), kVIRefRunReservation), c.run);
    EXPECT_EQ(VIRefRelease(ref), 0);
  }
  // Any other kind is refused.
  InstrHandle vi = LoadNew("probe.vi", kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  // The kind is changed in memory on a normally loaded VI, which tests the server's check alone
  // without needing a file of that kind. It is put back at the end so that the VI is disposed of
  // as what it really is.
  Rec(vi)->viType = kVITypeProbe;
  MgErr err = 0;
  EXPECT_EQ(Open(vi, kLocal, nullptr, &err), 0u);
  EXPECT_EQ(err, kSrvWrongVIKind);
  Rec(vi)->viType = kVITypeNormal;
}

// ---- Native calls and release ----

TEST_F(VIServer, AReleaseDuringANativeCallWaitsForEvent22) {
  InstrHandle vi = LoadNew("nat.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes conn = ConnPane();
  // Typed, so it is run-reserved from the start and the native call can begin without setting a
  // reservation.
  VIRefNum ref = Open(vi, kNative, conn.data());
  ASSERT_NE(ref, 0u);
  UHandle ds = nullptr;
  ASSERT_EQ(VIRefBeginNativeCall(ref, &ds), 0);
  MgErr released = -1;
  // Joining at once makes the order certain: the release has returned before the next check,
  // although it ran on a thread other than the user-interface one.
  std::thread([&] { released = VIRefRelease(ref); }).join();
  EXPECT_EQ(released, 0) << "the release returns at once";
  EXPECT_NE(ResolveVIRef(ref), nullptr) << "the reference stays while its call runs";
  // Cleared so that the debug line looked for below must come from the second release.
  kx::ClearRaisedFailures();
  // After the first release the refnum counts as gone for a further release, even though the
  // object itself is kept until its call has finished.
  EXPECT_EQ(VIRefRelease(ref), kSrvBadVIRefnum);
  EXPECT_TRUE(Said("ResolveVIRef: couldn't find 0x" + [&] {
    char b[16];
    // The engine prints the refnum as upper-case hexadecimal without leading zeros, and Said needs
    // an exact match.
    std::snprintf(b, sizeof b, "%lX", static_cast<unsigned long>(ref));
    return std::string(b);
  }() + " in cookie jar"));
  // Nothing is posted at release time; the event comes from the end of the last call, since an
  // earlier one could dispose of a reference still in use.
  EXPECT_TRUE(TakeServerEvents().empty());
  // The call ends on another thread: event 22 is posted, nothing disposed.
  std::thread([&] { EXPECT_EQ(VIRefFinishNativeCall(ref), 0); }).join();
  EXPECT_NE(ResolveVIRef(ref), nullptr);
  std::vector<WEvent> events = TakeServerEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data[0], kUEVIServer);
  EXPECT_EQ(uInt32(events[0].data[1]), ref);
  // The user-interface thread handles it.
  VIServerUserEvent(events[0].data[0], events[0].data[1]);
  // Only handling the event disposes of the reference; up to here it could still be resolved.
  EXPECT_FALSE(IsVIRefCookie(ref));
  EXPECT_FALSE(VIHasVIRefs(vi, nullptr));
  EXPECT_EQ(Rec(vi)->rsrvCnt, 0) << "the run reservation went with it";
}

// ---- Opening and the access gate ----

struct Refusals {
  static std::vector<std::string> &Seen() {
    static std::vector<std::string> s;
    return s;
  }
  // The exported-VI list: admits only "open.vi".
  static Bool32 Allowed(ConstPStr name, Path) {
    // The list goes by name alone and ignores the path, so an opening by name and one by path get
    // the same answer.
    Seen().push_back(S(name));
    return S(name) == "open.vi";
  }
};

TEST_F(VIServer, TheExportedListHoldsOutsideCallersOnly) {
  InstrHandle open = LoadNew("open.vi"), shut = LoadNew("shut.vi");
  ASSERT_NE(open, nullptr);
  ASSERT_NE(shut, nullptr);
  VIServerHooks().viAccessAllowed = Refusals::Allowed;
  // The closed VI appears twice to separate the two rules: refused to an outside caller by the
  // list, but open to a local caller whom the list does not hold.
  struct Case {
    InstrHandle vi;
    uInt32 flags;
    MgErr want;
  } cases[] = {{open, 0, 0}, {shut, 0, kSrvAccessDenied}, {shut, kLocal, 0}};
  for (const Case &c : cases) {
    SCOPED_TRACE(S(Rec(c.vi)->name) + (c.flags ? " local" : " outside"));
    for (bool byPath : {false, true}) {
      VIRefNum ref = 0;
      const MgErr err = byPath ? OpenVIRefByPath(kThisAppRef, Rec(c.vi)->viPath, nullptr, c.flags, nullptr, &ref,
                                                 nullptr, nullptr, nullptr)
                               : OpenVIRefByName(kThisAppRef, Rec(c.vi)->name, nullptr, c.flags, nullptr, &ref,
                                                 nullptr, nullptr, nullptr);
      EXPECT_EQ(err, c.want) << byPath;
      // Error and refnum must agree: a refnum comes back exactly when the opening succeeded.
      EXPECT_EQ(ref != 0, c.want == 0);
      if (ref) {
        EXPECT_EQ(VIRefRelease(ref), 0);
      }
    }
  }
  // Names the server does not know, and an empty one.
  VIRefNum ref = 7;
  EXPECT_EQ(OpenVIRefByName(kThisAppRef, P("none.vi"), nullptr, kLocal, nullptr, &ref, nullptr, nullptr, nullptr),
            kSrvNotInMemory);
  EXPECT_EQ(ref, 0u);
  EXPECT_EQ(OpenVIRefByName(kThisAppRef, P(""), nullptr, kLocal, nullptr, &ref, nullptr, nullptr, nullptr), 1);
  // The named VI is in memory and the caller is local, so the application refnum is the one thing
  // left that can be refused.
  EXPECT_EQ(OpenVIRefByName(12345, P("open.vi"), nullptr, kLocal, nullptr, &ref, nullptr, nullptr, nullptr),
            kSrvBadAppRefnum);
}

TEST_F(VIServer, OutsideCallersNameOnlyThePathOfTheVIThey_Get) {
  // A VI "x.vi" of the folder "secret" is in memory; an outside caller asks
  // for "x.vi" of another folder, or names it through a relative path, a
  // parent step or a network path.
  fs::create_directories(dir_ / "secret");
  fs::create_directories(dir_ / "public");
  Path secret = Write(Counting("x.vi"), "secret/x.vi");
  Path pub = Write(Counting("x.vi"), "public/x.vi");
  // Only the VI in the secret folder is loaded; its namesake in the public folder exists as a file
  // alone. Opening that file's path must neither hand out the loaded VI nor bring in a second one
  // of the same name.
  InstrHandle vi = Load(secret);
  ASSERT_NE(vi, nullptr);
  Path rel = FMakePath(nullptr, kRelPath, P("secret").s, P("x.vi").s, nullptr);
  Path net = FMakePath(nullptr, kNetPath, P("\\\\host\\share").s, P("x.vi").s, nullptr);
  // The parent step is kept as written (an empty component).
  Path up = FMakePath(nullptr, kAbsPath, P("C").s, P("public").s, P("").s, P("secret").s, P("x.vi").s, nullptr);
  // Filled with a one-character name so that a length of 0 afterwards must have been written by
  // FGetComponent. Index 2 counts from 0: C, public, then the empty parent step.
  uInt8 step[256] = {1, 'x'};
  ASSERT_EQ(FGetComponent(up, 2, step), 0);
  EXPECT_EQ(step[0], 0);
  ASSERT_TRUE(rel && net && up);
  struct Case {
    const char *what;
    Path path;
    uInt32 flags;
    MgErr want;
  } cases[] = {
      {"the VI's own path", secret, 0, 0},
      {"another folder's VI of that name", pub, 0, fNotFound},
      {"another folder's VI of that name, local", pub, kLocal, fNotFound},
      {"a relative path", rel, 0, kSrvAccessDenied},
      {"a network path", net, 0, kSrvAccessDenied},
      {"a parent step", up, 0, kSrvAccessDenied},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VIRefNum ref = 0;
    EXPECT_EQ(OpenVIRefByPath(kThisAppRef, c.path, nullptr, c.flags, nullptr, &ref, nullptr, nullptr, nullptr), c.want);
    if (ref) {
      // Whatever path was accepted, the reference must lead to the VI already in memory.
      EXPECT_EQ(VIRefVI(ref), vi);
      VIRefRelease(ref);
    }
  }
  for (Path p : {secret, pub, rel, net, up}) FDisposePath(p);
}

TEST_F(VIServer, OpeningByPathLoadsTheVIAndClosesItWhenTheReferenceFails) {
  Path p = Write(Counting("late.vi"), "late.vi");
  // Makes sure that the VI is not loaded yet; otherwise the test would say nothing about loading
  // for the reference.
  ASSERT_EQ(FindVIByName(P("late.vi")), nullptr);
  // A typed opening with the wrong connector: loaded, refused, event 25.
  const Bytes other = datatest::Clu({datatest::Num(kTDF64)});
  VIRefNum ref = 0;
  EXPECT_EQ(OpenVIRefByPath(kThisAppRef, p, other.data(), kNative, nullptr, &ref, nullptr, nullptr, nullptr),
            kSrvConPaneMismatch);
  InstrHandle vi = FindVIByName(P("late.vi"));
  ASSERT_NE(vi, nullptr) << "loaded for the reference";
  vis_.push_back(vi);
  // The refused opening does not close the VI on the spot: it is still in memory and a close event
  // waits for the user-interface thread. Other server events may come before it, hence the look at
  // the last one.
  std::vector<WEvent> events = TakeServerEvents();
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back().data[0], kUECloseVI);
  // The close event carries the VI's handle itself in its second word, unlike the server event,
  // which carries a refnum.
  EXPECT_EQ(events.back().data[1], int32(reinterpret_cast<std::intptr_t>(vi)));
  for (const WEvent &e : events) VIServerUserEvent(e.data[0], e.data[1]);
  EXPECT_EQ(FindVIByName(P("late.vi")), nullptr) << "closed again";
  // A plain opening keeps it: the reference holds it.
  ASSERT_EQ(OpenVIRefByPath(kThisAppRef, p, nullptr, kLocal, nullptr, &ref, nullptr, nullptr, nullptr), 0);
  vi = FindVIByName(P("late.vi"));
  ASSERT_NE(vi, nullptr);
  vis_.push_back(vi);
  EXPECT_EQ(VIRefVI(ref), vi);
  // The live reference is what keeps the VI from being purged, as nothing else uses it.
  EXPECT_FALSE(VIIsPurgeable(vi));
  EXPECT_EQ(VIRefRelease(ref), 0);
  events = TakeServerEvents();
  ASSERT_EQ(events.size(), 1u) << "released, it may go";
  // Until this event is handled the released VI is still loaded.
  VIServerUserEvent(events[0].data[0], events[0].data[1]);
  EXPECT_EQ(FindVIByName(P("late.vi")), nullptr);
  FDisposePath(p);
}

TEST_F(VIServer, TheGateRefusesOutsideCallersWhatTheSwitchesAndTheCatalogueForbid) {
  InstrHandle vi = LoadNew("gate.vi");
  ASSERT_NE(vi, nullptr);
  // Opened as an outside caller, but the gate goes by the flags passed with each access, so one
  // reference serves all the cases below.
  VIRefNum ref = Open(vi, 0);
  ConstTDPtr td = nullptr;
  int32 res = 0;
  struct Case {
    const char *what;
    int32 key;  // a switch turned off, or 0
    uInt32 flags;
    int32 selector;
    bool get;
    void *value;
    MgErr want;
  } cases[] = {
      {"an outside read", 0, 0, 547, true, &td, 0},
      {"a local read", kCfgServerViPropertiesEnabled, kLocal, 504, true, &res, 0},
      {"VI operations off", kCfgServerViPropertiesEnabled, 0, 504, true, &res, kSrvAccessDenied},
      {"a network read of 547", 0, kSrvNetworkCaller, 547, true, &td, kSrvAccessDenied},
      {"a network read of 504", 0, kSrvNetworkCaller, 504, true, &res, 0},
      {"a network write of 504", 0, kSrvNetworkCaller, 504, false, &res, kSrvAccessDenied},
      {"an outside write of 504", 0, 0, 504, false, &res, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Turned off for this one case and on again after it, so a case's result cannot depend on the
    // one before.
    if (c.key) Settings().key[c.key] = 0;
    const MgErr err = c.get ? VIRefGetAttribute(ref, c.selector, c.value, c.flags, nullptr)
                            : VIRefSetAttribute(ref, c.selector, c.value, c.flags, nullptr);
    EXPECT_EQ(err, c.want);
    if (c.key) Settings().key[c.key] = 1;
  }
  // Methods: Run VI follows the VI-calls switch; method 2012 and the
  // file-writing methods are refused to network callers.
  Settings().key[kCfgServerViCallsEnabled] = 0;
  EXPECT_EQ(VIRefDoMethod(ref, 1003, 0, nullptr, 0, nullptr, nullptr, nullptr), kSrvAccessDenied);
  EXPECT_TRUE(Said("A remote app tried to do a forbidden call!!"));
  // Past the gate, Run VI without a completion answers 1.
  EXPECT_EQ(VIRefDoMethod(ref, 1003, 0, nullptr, kLocal, nullptr, nullptr, nullptr), 1);
  Settings().key[kCfgServerViCallsEnabled] = 1;
  // The calls switch is on again, so this refusal is due to the network flag alone.
  EXPECT_EQ(VIRefDoMethod(ref, 1002, 0, nullptr, kSrvNetworkCaller, nullptr, nullptr, nullptr), kSrvAccessDenied);
  // Past the gate, Save Instrument without arguments saves in place.
  EXPECT_NE(VIRefDoMethod(ref, 1002, 0, nullptr, 0, nullptr, nullptr, nullptr), kSrvAccessDenied);
  EXPECT_EQ(AppRefDoMethod(kThisAppRef, 2012, 0, nullptr, kSrvNetworkCaller, nullptr, nullptr, nullptr),
            kSrvAccessDenied);
  Settings().key[kCfgServerAppPropertiesEnabled] = 0;
  EXPECT_EQ(AppRefGetAttribute(kThisAppRef, 0, &res, 0, nullptr), kSrvAccessDenied);
  EXPECT_TRUE(Said("A remote app tried to get an app property (which is forbidden)!!"));
}

// ---- Properties ----

TEST_F(VIServer, PropertiesReadBackAndRecordTheirModifications) {
  InstrHandle vi = LoadNew("props.vi");
  ASSERT_NE(vi, nullptr);
  // Without the recording flag the changes would still be made but docMods would stay 0, and the
  // checks of the modification words would fail.
  VIRefNum ref = Open(vi, kLocal | kSrvRecordMods);
  // The third field lists the bits that have to be set after a change; further bits are allowed,
  // since the check masks them out.
  struct Case {
    int32 selector;
    int32 value;
    uInt32 mods;
  } cases[] = {
      {508, 0, 0x10000100}, {509, 1, 0x10000100}, {510, 1, 0x10000100}, {511, 1, 0x10000100},
      {512, 1, 0x10000100}, {513, 1, 0x10000100}, {514, 1, 0x10000100}, {515, 0, 0x10000100},
      {516, 0, 0x10000100}, {517, 0, 0x10000100}, {521, 1, 0x10000100}, {522, 1, 0x10000100},
      {523, 1, 0x10000100}, {524, 1, 0x10000100}, {525, 1, 0x10004000}, {555, 1, 0x10000100},
      {505, 1, 0x10000100}, {506, 1, 0x10000100}, {507, 1, 0x10000100}, {520, 1, 0x10000100},
      {518, 1, 0x10000100},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.selector);
    Rec(vi)->docMods = 0;
    // The read-back value starts as the opposite of the one set. With on equal to 1 it starts at
    // 0, so a read that succeeds without writing anything is caught.
    uInt8 on = uInt8(c.value), back = uInt8(!c.value);
    EXPECT_EQ(VIRefSetAttribute(ref, c.selector, &on, kLocal, nullptr), 0);
    EXPECT_EQ(VIRefGetAttribute(ref, c.selector, &back, kLocal, nullptr), 0);
    EXPECT_EQ(back, on);
    EXPECT_EQ(Rec(vi)->docMods & c.mods, c.mods);
    // The same value again records nothing.
    Rec(vi)->docMods = 0;
    EXPECT_EQ(VIRefSetAttribute(ref, c.selector, &on, kLocal, nullptr), 0);
    EXPECT_EQ(Rec(vi)->docMods, 0u);
    // A write takes the edit reservation for itself and gives it back, so the reference must end
    // as it began, without one.
    EXPECT_EQ(ResolveVIRef(ref)->res, kVIRefNoReservation) << "the edit reservation lasted the call only";
  }
  // Priority: 6 makes a subroutine whose execution system reads 0; its
  // execution system cannot be changed; back to 3 leaves the subroutine.
  int32 v = 6;
  Rec(vi)->docMods = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 526, &v, kLocal, nullptr), 0);
  EXPECT_TRUE(Rec(vi)->flags & kVIFlagSubroutine);
  // Both bits are required together: 0x10002000 is 0x10000000 and 0x2000. Leaving the subroutine
  // state below must set 0x100 as well, which makes 0x10002100.
  EXPECT_EQ(Rec(vi)->docMods & 0x10002000u, 0x10002000u);
  EXPECT_EQ(VIRefGetAttribute(ref, 559, &v, kLocal, nullptr), 0);
  EXPECT_EQ(v, 0);
  v = 3;
  EXPECT_EQ(VIRefSetAttribute(ref, 559, &v, kLocal, nullptr), 1);
  Rec(vi)->docMods = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 526, &v, kLocal, nullptr), 0);
  EXPECT_FALSE(Rec(vi)->flags & kVIFlagSubroutine);
  EXPECT_EQ(Rec(vi)->docMods & 0x10002100u, 0x10002100u);
  EXPECT_EQ(VIRefGetAttribute(ref, 526, &v, kLocal, nullptr), 0);
  EXPECT_EQ(v, 3);
  v = 7;
  Rec(vi)->docMods = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 559, &v, kLocal, nullptr), 0);
  // The number given is not always stored as it is: 7 leaves -1 in the record.
  EXPECT_EQ(Rec(vi)->prefExecSystem, -1);
  EXPECT_EQ(Rec(vi)->docMods & 0x10080000u, 0x10080000u);
  // Read-only and unknown selectors.
  EXPECT_EQ(VIRefSetAttribute(ref, 537, &v, kLocal, nullptr), kSrvPropReadOnly);
  EXPECT_EQ(VIRefSetAttribute(ref, 499, &v, kLocal, nullptr), kSrvBadPropSelector);
  EXPECT_TRUE(Said("ThisApp_SetAttribute: bad selector: 499"));
  EXPECT_EQ(VIRefGetAttribute(ref, 569, &v, kLocal, nullptr), kSrvBadPropSelector);
  EXPECT_EQ(VIRefGetAttribute(ref, 548, &v, kLocal, nullptr), kSrvPropNotSupported);
  EXPECT_TRUE(Said("ThisApp_GetAttribute: unsupported selector: 548"));
  // An empty window rectangle changes nothing.
  int16 rect[4] = {0, 0, 0, 0}, stored[4] = {1, 1, 1, 1};
  // The rectangle is read first so that the refused write can be shown to leave all eight bytes,
  // four int16 values, unchanged.
  ASSERT_EQ(VIRefGetAttribute(ref, 536, stored, kLocal, nullptr), 0);
  EXPECT_EQ(VIRefSetAttribute(ref, 536, rect, kLocal, nullptr), 1);
  int16 again[4] = {};
  ASSERT_EQ(VIRefGetAttribute(ref, 536, again, kLocal, nullptr), 0);
  EXPECT_EQ(std::memcmp(again, stored, 8), 0);
  // The diagram window is not open.
  EXPECT_EQ(VIRefGetAttribute(ref, 568, again, kLocal, nullptr), 26);
  EXPECT_EQ(VIRefSetAttribute(ref, 568, stored, kLocal, nullptr), 26);
  // The title: custom, then the VI's name again.
  auto text = [&](int32 sel) {
    // The server hands out a new string handle on each read, and the reader has to dispose of it.
    // A null handle is taken as an empty text.
    LStrHandle h = nullptr;
    EXPECT_EQ(VIRefGetAttribute(ref, sel, &h, kLocal, nullptr), 0);
    std::string out = h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)) : "";
    if (h) DSDisposeHandle(reinterpret_cast<UHandle>(h));
    return out;
  };
  EXPECT_EQ(text(553), "props.vi");
  // A string handle holds an int32 count followed by the characters, so five characters need 4 + 5
  // bytes.
  LStrHandle title = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 5));
  (*title)->cnt = 5;
  std::memcpy((*title)->str, "Panel", 5);
  EXPECT_EQ(VIRefSetAttribute(ref, 553, &title, kLocal, nullptr), 0);
  // The title is read back after this handle has gone, so the server must have kept its own copy
  // of the text.
  DSDisposeHandle(reinterpret_cast<UHandle>(title));
  EXPECT_EQ(text(553), "Panel");
  uInt8 custom = 0;
  EXPECT_EQ(VIRefGetAttribute(ref, 561, &custom, kLocal, nullptr), 0);
  EXPECT_EQ(custom, 1);
  // Clearing the custom flag is enough to drop the title; no empty title has to be written.
  custom = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 561, &custom, kLocal, nullptr), 0);
  EXPECT_EQ(text(553), "props.vi");
  int16 bounds[4] = {10, 20, 310, 220};  // left, top, right, bottom
  EXPECT_EQ(VIRefSetAttribute(ref, 536, bounds, kLocal, nullptr), 0);
  ASSERT_EQ(VIRefGetAttribute(ref, 536, again, kLocal, nullptr), 0);
  EXPECT_EQ(std::memcmp(again, bounds, 8), 0);
}

// ---- Connector Pane Data ----

namespace {

// A standard VI's connector type: a function type with the pattern word and
// one flag word per terminal.
Bytes FunctionPane(int32 pattern, const std::vector<std::pair<int32, Bytes>> &terms) {
  // The type code is in byte 2, the terminal count at offset 4 and the pattern word at 6. The flag
  // words start at 8 and the terminals' types follow them, so with three terminals the first type
  // starts at 8 + 3 * 2 = 14.
  Bytes b = {0, 0, uInt8(kTDFunction), 0, 0, 0, 0, 0};
  datatest::Put16(b, 4, int32(terms.size()));
  datatest::Put16(b, 6, pattern);
  for (const auto &t : terms) {
    b.push_back(0);
    b.push_back(0);
    datatest::Put16(b, b.size() - 2, t.first);
  }
  for (const auto &t : terms) b.insert(b.end(), t.second.begin(), t.second.end());
  // Called last, once all flag words and terminal types have been appended and the length is
  // final.
  datatest::Fix(b);
  return b;
}

// A ConPaneData datum read back: the fields laid out as the server's type says.
struct PaneData {
  int16 resID = 0, permutation = 0;
  struct Term {
    uInt16 flags;
    std::vector<int16> desc;
    std::string name;
  };
  std::vector<Term> terms;
};
// Offset of element n in a cluster's data: every element up to n is aligned first, and the size is
// added just for those before n. With two 2-byte fields in front, element 2 starts at 4 if its
// alignment is 4 or less.
int32 ElemAt(ConstTDPtr td, int32 n) {
  int32 at = 0;
  for (int32 i = 0; i <= n; ++i) {
    at = AlignDatum(TDElem(td, i), at);
    if (i < n) at += DataSize(TDElem(td, i));
  }
  return at;
}
// Takes the datum apart and disposes of the handles inside it. The datum's bytes still hold the
// old array handle afterwards, so it must not be read or passed to the server as a value to
// replace again.
PaneData ReadPane(const std::vector<uInt8> &datum) {
  ConstTDPtr type = ServerTypeTable(kxcat::TConPaneData);
  ConstTDPtr elem = TDArrayElem(TDElem(type, 2));
  PaneData out;
  std::memcpy(&out.resID, datum.data() + ElemAt(type, 0), 2);
  std::memcpy(&out.permutation, datum.data() + ElemAt(type, 1), 2);
  UHandle arr = nullptr;
  std::memcpy(&arr, datum.data() + ElemAt(type, 2), sizeof arr);
  // Without an array the two numbers are still returned, with an empty list of terminals.
  if (!arr) return out;
  int32 n = 0;
  std::memcpy(&n, *arr, 4);
  for (int32 i = 0; i < n; ++i) {
    // The array starts with its int32 count; the elements follow from offset 4, one DataSize
    // apart.
    const uInt8 *e = *arr + 4 + i * DataSize(elem);
    PaneData::Term t{};
    std::memcpy(&t.flags, e, 2);
    UHandle d = nullptr, s = nullptr;
    std::memcpy(&d, e + ElemAt(elem, 1), sizeof d);
    std::memcpy(&s, e + ElemAt(elem, 2), sizeof s);
    int32 words = 0, chars = 0;
    std::memcpy(&words, *d, 4);
    std::memcpy(&chars, *s, 4);
    t.desc.resize(size_t(words));
    // The descriptor is counted in 16-bit words, so the number of bytes to copy is twice the
    // count.
    std::memcpy(t.desc.data(), *d + 4, size_t(words) * 2);
    t.name.assign(reinterpret_cast<const char *>(*s + 4), size_t(chars));
    out.terms.push_back(t);
    // The inner handles go before the array that holds them; after the array is disposed of they
    // could no longer be reached.
    DSDisposeHandle(d);
    DSDisposeHandle(s);
  }
  DSDisposeHandle(arr);
  return out;
}

}  // namespace

TEST_F(VIServer, ConnectorPaneDataReportsThePatternAndEveryTerminal) {
  Bytes in = datatest::Num(kTDI32), out = datatest::Num(kTDF64), bare = datatest::Num(kTDU8);
  tdtest::AddName(in, "count");
  tdtest::AddName(out, "sum");
  // The pattern word holds the pattern above its low three bits and the permutation in them: 15 *
  // 8 + 5 = 125. Reading it back gives 4800 + 15 = 4815 and 5, as the first case expects.
  const Bytes fn = FunctionPane(((4815 - 4800) << 3) | 5, {{0x0000, in}, {0x1100, out}, {0x0800, bare}});
  Path p = Write(Counting("pane.vi").ConnPane(fn), "pane.vi");
  InstrHandle vi = Load(p);
  FDisposePath(p);
  ASSERT_NE(vi, nullptr);
  InstrHandle clustered = LoadNew("clustered.vi");
  ASSERT_NE(clustered, nullptr);
  struct Case {
    const char *what;
    InstrHandle vi;
    int16 resID, permutation;
    std::vector<uInt16> flags;
    std::vector<std::string> names;
    std::vector<int32> sizes;
  } cases[] = {
      {"a function type", vi, 4815, 5, {0x0000, 0x1100, 0x0800}, {"count", "sum", ""},
       {int32(in.size()), int32(out.size()), 4}},
      {"a cluster has no pattern or flags", clustered, 0, 0, {0, 0}, {"count", "sum"}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    VIRefNum ref = Open(c.vi, kLocal | kSrvRecordMods);
    Rec(c.vi)->docMods = 0;
    // All zero, so the first read finds no array there yet, while the second finds the one the
    // first read made.
    std::vector<uInt8> datum(32, 0);
    ASSERT_EQ(VIRefGetAttribute(ref, 565, datum.data(), kLocal, nullptr), 0);
    // A second read into the same datum replaces the terminals' array.
    ASSERT_EQ(VIRefGetAttribute(ref, 565, datum.data(), kLocal, nullptr), 0);
    const PaneData d = ReadPane(datum);
    EXPECT_EQ(d.resID, c.resID);
    EXPECT_EQ(d.permutation, c.permutation);
    ASSERT_EQ(d.terms.size(), c.flags.size());
    for (size_t i = 0; i < d.terms.size(); ++i) {
      EXPECT_EQ(d.terms[i].flags, c.flags[i]) << i;
      EXPECT_EQ(d.terms[i].name, c.names[i]) << i;
      ASSERT_FALSE(d.terms[i].desc.empty());
      EXPECT_EQ(int32(d.terms[i].desc.size()) * 2, d.terms[i].desc[0]) << "the descriptor's size word leads";
      if (i < c.sizes.size()) {
        EXPECT_EQ(d.terms[i].desc[0], c.sizes[i]) << i;
      }
    }
    EXPECT_EQ(Rec(c.vi)->docMods, 0u) << "a read marks nothing";
    EXPECT_EQ(ResolveVIRef(ref)->res, kVIRefNoReservation) << "a read reserves nothing";
    EXPECT_EQ(VIRefSetAttribute(ref, 565, datum.data(), kLocal, nullptr), kSrvPropReadOnly);
  }
  // A connector type cut short is refused, not read past its end.
  VIRefNum ref = Open(vi, kLocal);
  // This is the VI's stored connector itself, not a copy; cutting it changes what the server
  // reads.
  UHandle conn = Rec(vi)->connTM;
  const int32 whole = DSGetHandleSize(conn);
  ASSERT_EQ(Bytes(*conn, *conn + whole), fn) << "the connector type as stored";
  struct Cut {
    int32 size;
    MgErr want;
  } cuts[] = {{5, 1}, {10, 1}, {whole - 2, 1}, {whole, 0}};
  for (const Cut &c : cuts) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(DSSetHandleSize(conn, c.size), 0);
    // A fresh datum for each cut, since ReadPane leaves dead handles in the one it has read.
    std::vector<uInt8> datum(32, 0);
    EXPECT_EQ(VIRefGetAttribute(ref, 565, datum.data(), kLocal, nullptr), c.want);
    if (!c.want) {
      EXPECT_EQ(ReadPane(datum).terms.size(), 3u);
    }
    if (c.size < whole) {
      // Put the bytes back as they were.
      ASSERT_EQ(DSSetHandleSize(conn, whole), 0);
      // Growing the handle again does not bring back the bytes cut off, so the next cut would
      // otherwise start from a damaged connector.
      std::memcpy(*conn, fn.data(), fn.size());
    }
  }
}

TEST_F(VIServer, WithoutRecordingNothingIsMarkedAndRunReservedReferencesDoNotEdit) {
  InstrHandle vi = LoadNew("quiet.vi");
  ASSERT_NE(vi, nullptr);
  // Opened without the recording flag. The server then suppresses the marking through a bit in the
  // VI's flags2, which must not outlast the call or other callers' changes would go unmarked too.
  VIRefNum quiet = Open(vi, kNative);
  Rec(vi)->docMods = 0;
  uInt8 on = 1;
  EXPECT_EQ(VIRefSetAttribute(quiet, 525, &on, kLocal, nullptr), 0);
  EXPECT_TRUE(Rec(vi)->flags & kVIFlagParallel);
  EXPECT_EQ(Rec(vi)->docMods, 0u) << "changed, not marked";
  EXPECT_FALSE(Rec(vi)->flags2 & kVI2SuppressDocMods) << "the suppression lasted the call only";
  on = 0;
  EXPECT_EQ(VIRefSetAttribute(quiet, 525, &on, kLocal, nullptr), 0);
  // Run-reserved: reads go on, writes without flag 0x1 give 1000.
  int32 two = kVIRefRunReservation;
  // Selector 504 sets the reservation itself, so unlike other writes it must not return the
  // reference to its earlier state afterwards.
  ASSERT_EQ(VIRefSetAttribute(quiet, 504, &two, kLocal, nullptr), 0);
  EXPECT_EQ(ResolveVIRef(quiet)->res, kVIRefRunReservation) << "504 keeps what it set";
  // A value that is neither 0 nor 1, so the check for 0 shows that the read wrote it.
  uInt8 flag = 9;
  EXPECT_EQ(VIRefGetAttribute(quiet, 525, &flag, kLocal, nullptr), 0);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(VIRefSetAttribute(quiet, 525, &on, kLocal, nullptr), kSrvBadState);
  // The refused write must not cost the reference the run reservation it already had.
  EXPECT_EQ(ResolveVIRef(quiet)->res, kVIRefRunReservation);
  int32 state = -1;
  EXPECT_EQ(VIRefGetAttribute(quiet, 557, &state, kLocal, nullptr), 0);
  EXPECT_EQ(VIRefGetAttribute(quiet, 504, &state, kLocal, nullptr), 0);
  EXPECT_EQ(state, kVIRefRunReservation);
}

TEST_F(VIServer, VINameTakesTheNextFreeNumberAndAVIWithAFileKeepsItsName) {
  InstrHandle filed = LoadNew("filed.vi");
  ASSERT_NE(filed, nullptr);
  VIRefNum ref = Open(filed, kLocal);
  LStrHandle name = nullptr;
  // Sets selector 500 from a C++ string through one string handle that is made on first use,
  // resized for each text and disposed of at the end of the test.
  auto Set = [&](VIRefNum r, const std::string &text) {
    uInt8 buf[64];
    std::memcpy(buf + 4, text.data(), text.size());
    int32 n = int32(text.size());
    if (!name) name = reinterpret_cast<LStrHandle>(DSNewHandle(4));
    DSSetHandleSize(reinterpret_cast<UHandle>(name), 4 + n);
    (*name)->cnt = n;
    std::memcpy((*name)->str, text.data(), text.size());
    return VIRefSetAttribute(r, 500, &name, kLocal, nullptr);
  };
  EXPECT_EQ(Set(ref, "other.vi"), 1) << "a VI with a file keeps its name";
  // VIs without a file: "Untitled" then "Untitled 2", "Untitled 3".
  std::vector<InstrHandle> fresh;
  for (int i = 0; i < 3; ++i) {
    InstrHandle vi = LoadNew("fresh" + std::to_string(i) + ".vi");
    ASSERT_NE(vi, nullptr);
    ASSERT_EQ(LoadVIHeaps(vi), 0);
    // Taking away the path makes the VI one without a file; with its path in place the renaming
    // would be refused as it was for the first VI.
    FDisposePath(Rec(vi)->viPath);
    Rec(vi)->viPath = nullptr;
    fresh.push_back(vi);
  }
  // All three ask for the same name. The first gets it as it is; the second finds it taken and
  // gets 2, the third finds both taken and gets 3. The number goes before the extension.
  const char *want[] = {"Untitled.vi", "Untitled 2.vi", "Untitled 3.vi"};
  for (int i = 0; i < 3; ++i) {
    VIRefNum r = Open(fresh[size_t(i)], kLocal);
    EXPECT_EQ(Set(r, "Untitled.vi"), 0);
    EXPECT_EQ(S(Rec(fresh[size_t(i)])->name), want[i]);
    EXPECT_EQ(Set(r, ""), 1) << "an empty name";
    VIRefRelease(r);
  }
  DSDisposeHandle(reinterpret_cast<UHandle>(name));
}

// ---- Dumps ----

TEST_F(VIServer, TheServerInfoDumpMatchesItsGoldenText) {
  InstrHandle vi = LoadNew("dump.vi");
  ASSERT_NE(vi, nullptr);
  // The dump lists references in the order they were opened, so a must come first: it is entry 00
  // without a reservation, while the typed b is entry 01 with a run reservation.
  VIRefNum a = Open(vi, kLocal | kSrvRecordMods);
  VIRefNum b = Open(vi, kNative, ConnPane().data());
  std::string text = PrintVIServerInfo();
  // Addresses, refnums and the date vary.
  text = std::regex_replace(text, std::regex("0x[0-9a-fA-F]+"), "0x#");
  // Runs after addresses and refnums have been replaced, so the date is the last part that changes
  // from run to run.
  text = std::regex_replace(text, std::regex("PrintVIServerInfo: [0-9: -]+"), "PrintVIServerInfo: DATE");
  const std::string golden =
      "\n##### PrintVIServerInfo: DATE"
      "\n\tgVIRefJar contains 2 refs:"
      "\n\tgVIRefJar[00]:\n\t\tviro=0x#; selfRef=0x#; flags=0x#\n\t\tapro=0x#; appRef=0x#; "
      "res=0(kVIRefNoReservation); callCount=0\n\t\ttarget   {vi=0x#; ds=0x# \"dump.vi\"}\n\t\tpxCaller {vi=0x#; "
      "ds=0x# \"\"}"
      "\n\tgVIRefJar[01]:\n\t\tviro=0x#; selfRef=0x#; flags=0x#\n\t\tapro=0x#; appRef=0x#; "
      "res=2(kVIRefRunReservation); callCount=0\n\t\ttarget   {vi=0x#; ds=0x# \"dump.vi\"}\n\t\tpxCaller {vi=0x#; "
      "ds=0x# \"\"}";
  EXPECT_EQ(text, golden);
  EXPECT_NE(PrintVIRefObj(ResolveVIRef(b), nullptr).find("flags=0x00020300"), std::string::npos);
  EXPECT_EQ(PrintVIRefObj(nullptr, "none"), "none:\n\t\tviro=NULL");
  // Made by hand and not started, so its printed form can be checked without a call; it has to be
  // disposed of here because no completion will do so.
  AsyncRef *r = NewAsyncRef(nullptr, kAsyncVIDoMethodOp, GetThisApp(), ResolveVIRef(a));
  ASSERT_NE(r, nullptr);
  r->sel = 1003;
  const std::string async = std::regex_replace(PrintAsyncRef(r, nullptr), std::regex("0x[0-9a-fA-F]+"), "0x#");
  EXPECT_EQ(async,
            "AsyncRef: asyncRef=0x#;op=kAsyncVIDoMethodOp\n\t\tuserData=0x#; userData2=0x#;\n\t\tcb=0x#; "
            "viRef=0x#\n\t\tsel=1003 (\"Run VI\");\n\t\tnParams=0; parms=0x#");
  DisposeAsyncRef(r);
  // A number outside the known operations gives a fixed text and not a null pointer, so it can be
  // printed as it is.
  EXPECT_STREQ(AsyncOpName(9), "Unknown asyncOp");
}

// ---- Closing ----

TEST_F(VIServer, DisposingAVIsListReleasesEveryReference) {
  InstrHandle vi = LoadNew("list.vi");
  ASSERT_NE(vi, nullptr);
  VIRefNum a = Open(vi, kLocal), b = Open(vi, kLocal);
  int32 count = 0;
  EXPECT_TRUE(VIHasVIRefs(vi, &count));
  EXPECT_EQ(count, 2);
  // Two references are still open here. The list is normally empty when this is called, so the
  // server both reports it and releases them, and success is still the result.
  EXPECT_EQ(DisposeVIRefList(vi), 0);
  EXPECT_TRUE(Said("DisposeVIRefList: \"list.vi\" non-empty viRefList??"));
  EXPECT_FALSE(IsVIRefCookie(a));
  EXPECT_FALSE(IsVIRefCookie(b));
  EXPECT_EQ(Rec(vi)->viRefList, nullptr);
  EXPECT_EQ(VIRefRelease(a), kSrvBadVIRefnum);
}

}  // namespace

// ---- Proxied calls ----

struct Proxy {
  // One shared object, because the hooks are plain function pointers: their lambdas cannot capture
  // anything and need a fixed place to count in.
  static Proxy &Of() {
    static Proxy p;
    return p;
  }
  std::vector<std::string> log;
  int made = 0, disposed = 0, started = 0, resets = 0, completions = 0;
  // Stays at -1 until a completion has run, so a missing completion cannot look like a valid
  // stage.
  int32 stageSeen = -1;
};

namespace {
// Resets the counts and installs the hooks that the server uses for a proxy caller. The hooks do
// no real call: they count, and hand out a parameter block. TearDown removes them.
void ProxyHooks() {
  Proxy::Of() = Proxy{};
  VIServerHooks().pxCallerNew = [](InstrHandle vi, InstrHandle *px, UHandle *ds) -> MgErr {
    *px = vi;  // the proxy caller itself is not looked at here
    *ds = DSNewHClr(kPxParamHeaderSize + 2 * kPxParamBytesPerTerm);
    ++Proxy::Of().made;
    return *ds ? mgNoErr : mFullErr;
  };
  VIServerHooks().pxCallerDispose = [](InstrHandle, UHandle ds) {
    DSDisposeHandle(ds);
    ++Proxy::Of().disposed;
  };
  // Reports a start and returns at once. Nothing runs, so the test itself decides when the call
  // ends, through VIRefNotifyCallDone.
  VIServerHooks().pxCallerStart = [](UHandle) -> MgErr {
    ++Proxy::Of().started;
    return mgNoErr;
  };
  VIServerHooks().resetDS = [](UHandle) { ++Proxy::Of().resets; };
  VIServerHooks().tsLog = [](const char *line) { Proxy::Of().log.push_back(line); };
}
// Notes the stage at the moment of the completion. The record is set back to idle right after, so
// looking later would show just the idle stage.
void Completed(AsyncRef *a) {
  ++Proxy::Of().completions;
  Proxy::Of().stageSeen = a->stage;
}
}  // namespace

TEST_F(VIServer, ProxiedCallsRunThroughTheirAsyncRecord) {
  InstrHandle vi = LoadNew("px.vi");
  ASSERT_NE(vi, nullptr);
  ProxyHooks();
  // Local but not native, so its calls go through a proxy caller and an asynchronous record
  // instead of directly to the VI's data space.
  VIRefNum ref = Open(vi, kLocal);
  UPtr table = nullptr;
  EXPECT_EQ(VIRefGetPxParamTable(ref, &table), kSrvWrongReservation) << "not run-reserved";
  int32 run = kVIRefRunReservation;
  // Taking the run reservation is what makes the proxy caller; before it there is no parameter
  // table to hand out.
  ASSERT_EQ(VIRefSetAttribute(ref, 504, &run, kLocal, nullptr), 0);
  EXPECT_EQ(Proxy::Of().made, 1);
  ASSERT_EQ(VIRefGetPxParamTable(ref, &table), 0);
  ASSERT_NE(table, nullptr);
  AsyncRef *call = nullptr;
  ASSERT_EQ(VIRefStartPxCall(ref, Completed, &call), 0);
  ASSERT_NE(call, nullptr);
  EXPECT_EQ(call->op, kAsyncNonNativeCallVIOp);
  EXPECT_EQ(call->busy, 1);
  EXPECT_EQ(call->stage, kVIRefRunning);
  EXPECT_EQ(call->nParms, 2);
  ASSERT_GE(Proxy::Of().log.size(), 2u);
  EXPECT_EQ(Proxy::Of().log[0], "Starting VI call");
  EXPECT_NE(Proxy::Of().log[1].find(": \"px.vi\""), std::string::npos);
  AsyncRef *again = nullptr;
  // One reference carries one proxied call at a time, and its parameter table is closed as well
  // while the call could be using it.
  EXPECT_EQ(VIRefStartPxCall(ref, Completed, &again), kSrvBadState) << "busy";
  EXPECT_EQ(VIRefGetPxParamTable(ref, &table), kSrvBadState);
  // The call ends: the completion sees the stage, then the record is idle.
  EXPECT_EQ(VIRefNotifyCallDone(call, kVIRefDoneSuccessful), 0);
  EXPECT_EQ(Proxy::Of().completions, 1);
  EXPECT_EQ(Proxy::Of().stageSeen, kVIRefDoneSuccessful);
  EXPECT_EQ(call->busy, 0);
  EXPECT_EQ(call->stage, kVIRefIdle);
  EXPECT_EQ(Proxy::Of().log.back(), "Finishing VI call");
  // A second call is killed: the proxy caller's data space is reset.
  ASSERT_EQ(VIRefStartPxCall(ref, Completed, &call), 0);
  // Killing resets the proxy caller's data space and removes the completion, so the caller gets no
  // notice of a call it has given up.
  EXPECT_EQ(KillKXObjAsyncRef(call), 0);
  EXPECT_EQ(Proxy::Of().resets, 1);
  EXPECT_EQ(call->completion, nullptr);
  // Killing an idle call answers 1000.
  EXPECT_EQ(KillKXObjAsyncRef(call), kSrvBadState);
  // Native references and references of no call are refused.
  VIRefNum native = Open(vi, kNative);
  EXPECT_EQ(VIRefStartPxCall(native, Completed, &again), kSrvWrongReservation);
  EXPECT_EQ(VIRefStartPxCall(0xDEAD, Completed, &again), kSrvBadVIRefnum);
  // Released, the reference gives its proxy caller back.
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(Proxy::Of().disposed, 1);
  // The asynchronous record belongs to the reference and leaves the application's list together
  // with it.
  EXPECT_EQ(GetThisApp()->asyncList, nullptr);
}

TEST_F(VIServer, ReadOnlyPropertiesAndTheHistoryFlags) {
  InstrHandle vi = LoadNew("reads.vi");
  ASSERT_NE(vi, nullptr);
  VIRefNum ref = Open(vi, kLocal | kSrvRecordMods);
  struct Case {
    int32 selector;
    int32 want;
  } reads[] = {
      {557, 1},  // idle
      {562, 1},  // a standard VI
      {564, 0},  // no history yet
      {537, 0},
  };
  Rec(vi)->docMods = 0;
  for (const Case &c : reads) {
    SCOPED_TRACE(c.selector);
    int32 v = -1;
    // The value starts at -1, which none of the cases expects, so a read that writes nothing is
    // noticed.
    EXPECT_EQ(VIRefGetAttribute(ref, c.selector, &v, kLocal, nullptr), 0);
    EXPECT_EQ(v, c.want);
    EXPECT_EQ(VIRefSetAttribute(ref, c.selector, &v, kLocal, nullptr), kSrvPropReadOnly);
  }
  int32 size = 0;
  EXPECT_EQ(VIRefGetAttribute(ref, 542, &size, kLocal, nullptr), 0);
  EXPECT_EQ(size, DSGetHandleSize(Rec(vi)->fpHeap));
  UHandle names = nullptr;
  EXPECT_EQ(VIRefGetAttribute(ref, 544, &names, kLocal, nullptr), 0);
  ASSERT_NE(names, nullptr);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*names), 0) << "no callers";
  DSDisposeHandle(names);
  uInt8 flag = 9;
  // Whether a fresh VI has a history record is left open here, so the expected answer follows from
  // what the VI holds.
  EXPECT_EQ(VIRefGetAttribute(ref, 560, &flag, kLocal, nullptr), Rec(vi)->historyInfo ? 0 : kSrvPropNotSupported)
      << "1043 without a history record";
  // The history flags, with a record.
  if (!Rec(vi)->historyInfo) {
    // The record is added by hand, cleared and marked with its version, so the history flags can
    // be tested on a VI that came without one.
    Rec(vi)->historyInfo = DSNewHClr(int32(sizeof(HistoryRec)));
    ASSERT_NE(Rec(vi)->historyInfo, nullptr);
    HistoryOf(Rec(vi)->historyInfo)->version = kHistoryRecVersion;
  }
  HistoryOf(Rec(vi)->historyInfo)->flags = 0;
  uInt8 on = 1;
  EXPECT_EQ(VIRefSetAttribute(ref, 528, &on, kLocal, nullptr), 0);
  // The mask covers two bits, 0x1 and 0x400, and expects 0x1 alone: turning 528 on must set the
  // first and leave the second clear.
  EXPECT_EQ(HistoryOf(Rec(vi)->historyInfo)->flags & 0x401, 0x1);
  EXPECT_EQ(VIRefGetAttribute(ref, 528, &flag, kLocal, nullptr), 0);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(VIRefSetAttribute(ref, 531, &on, kLocal, nullptr), 0);
  EXPECT_EQ(HistoryOf(Rec(vi)->historyInfo)->flags & 0x200, 0x200);
  Rec(vi)->docMods = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 527, &on, kLocal, nullptr), 0);
  EXPECT_TRUE(HistoryOf(Rec(vi)->historyInfo)->flags & kHistUsePrefs);
  EXPECT_EQ(Rec(vi)->docMods & 0x10000100u, 0x10000100u);
  EXPECT_EQ(VIRefGetAttribute(ref, 527, &flag, kLocal, nullptr), 0);
  EXPECT_EQ(flag, 1);
  // The help tag: set, read back, removed by an empty string.
  LStrHandle tag = reinterpret_cast<LStrHandle>(DSNewHandle(4 + 3));
  (*tag)->cnt = 3;
  std::memcpy((*tag)->str, "tag", 3);
  EXPECT_EQ(VIRefSetAttribute(ref, 532, &tag, kLocal, nullptr), 0);
  LStrHandle back = nullptr;
  EXPECT_EQ(VIRefGetAttribute(ref, 532, &back, kLocal, nullptr), 0);
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>((*back)->str), size_t((*back)->cnt)), "tag");
  (*tag)->cnt = 0;
  EXPECT_EQ(VIRefSetAttribute(ref, 532, &tag, kLocal, nullptr), 0);
  // An empty text removes the tag altogether instead of keeping a handle of length 0.
  EXPECT_EQ(Rec(vi)->helpTag, nullptr);
  DSDisposeHandle(reinterpret_cast<UHandle>(tag));
  DSDisposeHandle(reinterpret_cast<UHandle>(back));
  // A vector stops at its first failing entry and says where.
  int32 state = -1, bad = 0;
  // The first field tells reads (1) from writes (0). The second entry writes 537, which is
  // read-only, so it fails and the third is not reached.
  AttrVectorEntry vec[] = {{1, 557, &state}, {0, 537, &bad}, {1, 562, &state}};
  MgErr entryErr = 0;
  int32 index = 0;
  // The call itself answers 0 even when an entry fails; the entry's own error and its position
  // come back separately. Positions count from 1, so the second entry gives 2.
  EXPECT_EQ(VIRefAttrVector(ref, 3, vec, kLocal, &entryErr, &index, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(entryErr, kSrvPropReadOnly);
  EXPECT_EQ(index, 2);
  AttrVectorEntry good[] = {{1, 557, &state}, {1, 562, &bad}};
  EXPECT_EQ(VIRefAttrVector(ref, 2, good, kLocal, &entryErr, &index, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(entryErr, 0);
  EXPECT_EQ(index, 3) << "count + 1 when all were done";
}

TEST_F(VIServer, APasswordOpensTheDiagramAndEditsOnlyWhenGiven) {
  Path p = Write(Counting("pw.vi").Password("secret"), "pw.vi");
  InstrHandle vi = Load(p);
  FDisposePath(p);
  ASSERT_NE(vi, nullptr);
  ASSERT_TRUE(VIHasPassword(vi));
  // The passwords: a handle of an int32 count and string handles.
  auto Passwords = [](std::vector<std::string> texts) {
    // The outer handle has an int32 count and then one 4-byte string handle for each password; the
    // layout relies on handles being 4 bytes wide.
    UHandle h = DSNewHClr(4 + 4 * int32(texts.size()));
    int32 n = int32(texts.size());
    std::memcpy(*h, &n, 4);
    for (int32 i = 0; i < n; ++i) {
      const std::string &t = texts[size_t(i)];
      UHandle s = DSNewHandle(4 + int32(t.size()));
      int32 len = int32(t.size());
      std::memcpy(*s, &len, 4);
      std::memcpy(*s + 4, t.data(), t.size());
      std::memcpy(*h + 4 + 4 * i, &s, 4);
    }
    return h;
  };
  // Frees each string before the outer handle that is needed to find it.
  auto Dispose = [](UHandle h) {
    int32 n = 0;
    std::memcpy(&n, *h, 4);
    for (int32 i = 0; i < n; ++i) {
      UHandle s = nullptr;
      std::memcpy(&s, *h + 4 + 4 * i, 4);
      DSDisposeHandle(s);
    }
    DSDisposeHandle(h);
  };
  struct Case {
    const char *what;
    std::vector<std::string> passwords;
    bool given;
  } cases[] = {
      {"none supplied, diagram never unlocked", {}, false},
      {"a wrong one", {"guess"}, false},
      {"the right one among others", {"guess", "secret"}, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    UHandle pw = Passwords(c.passwords);
    VIRefNum ref = 0;
    ASSERT_EQ(OpenVIRefByName(kThisAppRef, Rec(vi)->name, nullptr, kLocal, pw, &ref, nullptr, nullptr, nullptr), 0);
    // The passwords are gone right after the opening. What they allowed is kept as a flag in the
    // reference, which is why later writes through it need no password again.
    Dispose(pw);
    EXPECT_EQ(VIRefHasBDAccess(ref), c.given);
    EXPECT_EQ((ResolveVIRef(ref)->flags & kVIRefPasswordGiven) != 0, c.given);
    uInt8 on = 1;
    EXPECT_EQ(VIRefSetAttribute(ref, 524, &on, kLocal, nullptr), c.given ? 0 : kSrvPasswordNeeded);
    on = 0;
    // Turns the setting off again so that the next case makes a real change. The result is left
    // unchecked because without the password this write is refused as well.
    VIRefSetAttribute(ref, 524, &on, kLocal, nullptr);
    EXPECT_EQ(VIRefRelease(ref), 0);
    EXPECT_FALSE(VIRefHasBDAccess(ref));
  }
  // A VI without a password that is locked: 1044.
  InstrHandle plain = LoadNew("locked.vi");
  ASSERT_NE(plain, nullptr);
  // Locked in memory without a password. Access to the diagram is then open while edits are still
  // refused, with an error different from the one for a missing password.
  Rec(plain)->flags |= kVIFlagLocked;
  VIRefNum ref = Open(plain, kLocal);
  EXPECT_TRUE(VIRefHasBDAccess(ref));
  uInt8 on = 1;
  EXPECT_EQ(VIRefSetAttribute(ref, 524, &on, kLocal, nullptr), kSrvLocked);
  Rec(plain)->flags &= ~uInt32(kVIFlagLocked);
}

TEST_F(VIServer, ReleasingAllStopsTheTCPSideAndMovedReferencesForgetTheirMarks) {
  InstrHandle vi = LoadNew("all.vi");
  ASSERT_NE(vi, nullptr);
  VIRefNum a = Open(vi, kLocal), b = Open(vi, kLocal);
  // Set by hand to have something to lose: both marks were earned for the VI's former contents and
  // must not carry over to what replaces them.
  ResolveVIRef(a)->flags |= kVIRefPasswordGiven | kVIRefHeapsLoaded;
  MoveVIRefsToVI(vi);
  EXPECT_EQ(ResolveVIRef(a)->flags & (kVIRefPasswordGiven | kVIRefHeapsLoaded), 0u);
  EXPECT_EQ(ResolveVIRef(b)->targetVI, vi);
  // Static because a lambda without captures can reach it; set to 0 separately so that repeated
  // runs in one process start afresh.
  static int stops;
  stops = 0;
  VIServerHooks().tcpServerStop = [] { ++stops; };
  VIServerReleaseAll();
  EXPECT_EQ(stops, 1);
  EXPECT_FALSE(IsVIRefCookie(a));
  EXPECT_FALSE(IsVIRefCookie(b));
  EXPECT_FALSE(VIHasVIRefs(vi, nullptr));
  EXPECT_EQ(Rec(vi)->viRefList, nullptr);
}

TEST_F(VIServer, ReleasingDuringAProxiedCallResetsItAndLeavesNothing) {
  InstrHandle vi = LoadNew("pxrel.vi");
  ASSERT_NE(vi, nullptr);
  ProxyHooks();
  VIRefNum ref = Open(vi, kLocal);
  int32 run = kVIRefRunReservation;
  ASSERT_EQ(VIRefSetAttribute(ref, 504, &run, kLocal, nullptr), 0);
  // Started and left running, since the start hook finishes nothing; the release below therefore
  // meets a busy record.
  AsyncRef *call = nullptr;
  ASSERT_EQ(VIRefStartPxCall(ref, Completed, &call), 0);
  // The reservation stays while the call runs.
  int32 none = kVIRefNoReservation;
  EXPECT_EQ(VIRefSetAttribute(ref, 504, &none, kLocal, nullptr), kSrvWrongReservation);
  // Released, the call is reset while its proxy caller still exists.
  VIServerHooks().resetDS = [](UHandle ds) {
    // Replaces the counting hook with one that also checks the order at the moment of the reset.
    // Afterwards the counts would be the same whichever came first.
    EXPECT_NE(ds, nullptr);
    ++Proxy::Of().resets;
    EXPECT_EQ(Proxy::Of().disposed, 0) << "reset before the proxy caller goes";
  };
  EXPECT_EQ(VIRefRelease(ref), 0);
  EXPECT_EQ(Proxy::Of().resets, 1);
  EXPECT_EQ(Proxy::Of().disposed, 1);
  EXPECT_EQ(Proxy::Of().completions, 0) << "a killed call has no completion";
  EXPECT_EQ(GetThisApp()->asyncList, nullptr);
  EXPECT_FALSE(IsVIRefCookie(ref));
}

TEST_F(VIServer, NativeCallsOnSeveralThreadsMeetOpeningsAndReleases) {
  InstrHandle vi = LoadNew("threads.vi");
  ASSERT_NE(vi, nullptr);
  const Bytes conn = ConnPane();
  VIRefNum ref = Open(vi, kNative, conn.data());
  ASSERT_NE(ref, 0u);
  std::vector<std::thread> callers;
  // Atomic because four threads count in it; the failures are checked after they have been joined.
  std::atomic<int> refused{0};
  // Four threads make 500 calls each, 2000 in all, through one typed reference. A begun call is
  // paired with a finish and a refused one is not, as an extra finish would upset the count.
  for (int t = 0; t < 4; ++t)
    callers.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        UHandle ds = nullptr;
        if (VIRefBeginNativeCall(ref, &ds) != mgNoErr) {
          ++refused;
          continue;
        }
        VIRefFinishNativeCall(ref);
      }
    });
  // Meanwhile the user-interface thread opens and releases other
  // references of the VI.
  for (int i = 0; i < 200; ++i) {
    VIRefNum other = Open(vi, kLocal);
    EXPECT_EQ(VIRefRelease(other), 0);
  }
  for (std::thread &t : callers) t.join();
  EXPECT_EQ(refused, 0);
  // Begins and finishes must balance exactly; a lost update between the threads would show here as
  // a count other than 0.
  EXPECT_EQ(ResolveVIRef(ref)->callCount, 0);
  // A release while calls run on the threads: the last finishing call posts
  // event 22, once.
  UHandle ds = nullptr;
  // This call is held open on purpose. It keeps the count above zero, so the reference cannot end
  // before the finish below, however the other thread's calls fall around the release.
  ASSERT_EQ(VIRefBeginNativeCall(ref, &ds), 0);
  std::thread late([&] {
    for (int i = 0; i < 100; ++i) {
      UHandle d = nullptr;
      // Once the reference is released a new call may be refused, and which ones are depends on
      // timing, so neither result counts as a failure.
      if (VIRefBeginNativeCall(ref, &d) == mgNoErr) VIRefFinishNativeCall(ref);
    }
  });
  EXPECT_EQ(VIRefRelease(ref), 0);
  late.join();
  // Emptied right before the last finish, so the single event found afterwards must have been
  // posted by it.
  TakeServerEvents();  // the opened references' closes, if any
  EXPECT_EQ(VIRefFinishNativeCall(ref), 0);
  std::vector<WEvent> events = TakeServerEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].data[0], kUEVIServer);
  VIServerUserEvent(events[0].data[0], events[0].data[1]);
  EXPECT_FALSE(IsVIRefCookie(ref));
}

TEST_F(VIServer, BeforeStartUpTheEngineIsNoApplication) {
  InstrHandle vi = LoadNew("early.vi");
  ASSERT_NE(vi, nullptr);
  VIServerShutDownForTest();
  EXPECT_EQ(ResolveKXAppRef(kThisAppRef), nullptr);
  // Not 0, so the later check shows that the refused opening has cleared it.
  VIRefNum ref = 5;
  EXPECT_EQ(OpenVIRefByName(kThisAppRef, Rec(vi)->name, nullptr, kLocal, nullptr, &ref, nullptr, nullptr, nullptr),
            kSrvBadAppRefnum);
  EXPECT_EQ(ref, 0u);
  int32 v = 0;
  EXPECT_EQ(AppRefGetAttribute(kThisAppRef, 0, &v, kLocal, nullptr), kSrvBadAppRefnum);
  EXPECT_EQ(KXAppRefRelease(kThisAppRef), 1);
  EXPECT_EQ(VIRefRelease(ref), kSrvBadVIRefnum);
  // Without a started server there are no references that could object, so the VI may run.
  EXPECT_TRUE(VIServerMayRun(vi));
  // Starting again after a shut-down must work within one process, and the same fixed refnum must
  // lead to the application again. The fixture's TearDown then finds a started server as usual.
  ASSERT_EQ(VIServerInit(), 0);
  EXPECT_EQ(ResolveKXAppRef(kThisAppRef), GetThisApp());
  EXPECT_EQ(KXAppRefRelease(kThisAppRef), 0);
}
