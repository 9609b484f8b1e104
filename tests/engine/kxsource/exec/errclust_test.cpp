/*
 * Checks how an error cluster is filled and how the chain of calling VIs is turned into an array
 * or a text. Small hand-built data spaces are linked caller to callee, and the user-interface
 * context's current element selects which VI counts as running. The cluster routines then compose
 * their source text from a message, an optional argument and that chain. A test that needs a chain
 * starts the engine first, since the chain is hung on a context the engine provides. The remaining
 * cases pin the cluster's layout, the routine table's entries and the result when memory runs out.
 */
#include "kxerrclust.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "exectest.h"
#include "kxcode.h"
#include "kxdatatype.h"
#include "kxkernel.h"
#include "kxvirecord.h"
#include "mgmemory.h"
#include "pool.h"

namespace {

using exectest::EngineRun;

const auto *gEnv = testing::AddGlobalTestEnvironment(new exectest::ManagersEnv);

// Builds a string as a 4-byte count followed by the characters, with no terminator. The caller
// owns the handle.
LStrHandle NewLStr(const std::string &s) {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(4 + int32(s.size())));
  (*h)->cnt = int32(s.size());
  std::memcpy((*h)->str, s.data(), s.size());
  return h;
}
// A null handle gives "<null>", so a missing string cannot pass for an empty one.
std::string Text(LStrHandle h) { return h ? std::string(reinterpret_cast<char *>((*h)->str), (*h)->cnt) : "<null>"; }

// A VI record and its data space.
struct NamedDS {
  UHandle vi;
  std::vector<int32> block;
  // The name is stored as a length byte and then its characters, so it can hold at most 255. The
  // elements keep pointers into block, so block must not be resized, nor the object copied, once
  // this has run.
  explicit NamedDS(const char *name) {
    vi = AZNewHClr(sizeof(InstrRec));
    InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
    r->name[0] = uInt8(std::strlen(name));
    std::memcpy(r->name + 1, name, r->name[0]);
    block.assign(kDataSpaceHeaderSize / 4, 0);
    DataSpace *d = ds();
    EXPECT_EQ(InitVIEntryRec(&d->entry, 0, 0), 0);
    d->verifier = kDataSpaceTag;
    d->vi = vi;
    d->goElement.verifier = kQElementTag;
    d->goElement.dsPtr = d;
    d->entry.topElement.dsPtr = d;
  }
  ~NamedDS() {
    // The entry record lies inside block, so it is disposed here, before the vector member
    // releases that memory.
    DisposeVIEntryRec(&ds()->entry);
    AZDisposeHandle(vi);
  }
  DataSpace *ds() { return reinterpret_cast<DataSpace *>(block.data()); }
  // Held by the caller's element (its go element at the top, else the top
  // element it runs as a subVI).
  void CalledBy(NamedDS &caller, bool callerTopLevel) {
    ds()->entry.curElem = callerTopLevel ? &caller.ds()->goElement : &caller.ds()->entry.topElement;
  }
};

// A top-level VI a calling b calling c, with c's code running on the
// user-interface thread's context.
struct Chain {
  NamedDS a{"a"}, b{"b"}, c{"c"};
  Chain() {
    // The top-level VI's entry points at its own go element, which ends the chain. The others
    // point at their caller's element, so a walk from c passes b and stops at a.
    a.ds()->entry.curElem = &a.ds()->goElement;
    b.CalledBy(a, true);
    c.CalledBy(b, false);
    // Context 0 must already exist, so an EngineRun has to be declared before a Chain. Destruction
    // then runs the other way round, and current is cleared while the context is still there.
    ExecContextAt(0)->current = &c.ds()->entry.topElement;
  }
  ~Chain() { ExecContextAt(0)->current = nullptr; }
};

// Owns the source string and starts it as a real handle, empty by default, so the routines under
// test have something to resize.
struct Clust {
  ErrorIOClust e{};
  explicit Clust(const std::string &old = "") { e.source = NewLStr(old); }
  ~Clust() { DSDisposeHandle(reinterpret_cast<UHandle>(e.source)); }
  std::string text() { return Text(e.source); }
};

class ErrorCluster : public testing::Test {
 protected:
  // The neighbour table is shared by the whole process; emptying it before and after keeps one
  // test's entries from reaching another.
  void SetUp() override { ExecNeighboursOf() = ExecNeighbours{}; }
  void TearDown() override { ExecNeighboursOf() = ExecNeighbours{}; }
  // The main resource file's texts of the error codes the cases use.
  exectest::MainStrings texts_{{{5000, {"File not found"}}, {5001, {std::string(250, 'x')}}}};
};

TEST_F(ErrorCluster, LayoutMatchesTheStandardType) {
  ConstTDPtr td = TDTableEntry(kStdTypeErrorIO);
  ASSERT_NE(td, nullptr);
  EXPECT_EQ(TDCode(td), kTDCluster);
  // The C++ struct is laid over the cluster's data, so its size has to equal the size computed
  // from the type descriptor.
  EXPECT_EQ(DataSize(td), int32(sizeof(ErrorIOClust)));
  const uInt8 *name = TDName(td);
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(name + 1), name[0]), "error IO");
}

TEST_F(ErrorCluster, RoutinesAreInTheRoutineTable) {
  const std::pair<int32, void *> rows[] = {
      {1475, reinterpret_cast<void *>(&SetErrorIOClust)},
      {1476, reinterpret_cast<void *>(&SetErrorIOClustFromRsrc)},
      {1515, reinterpret_cast<void *>(&SetErrorIOClustWithArg)},
      {1583, reinterpret_cast<void *>(&GetCallChain)},
      {1585, reinterpret_cast<void *>(&CallChain)},
  };
  for (auto [index, routine] : rows) EXPECT_EQ(KXRTRoutine(index), routine) << index;
}

TEST_F(ErrorCluster, CallChainOfThreeVIs) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  Chain ch;
  // Four zero bytes are an empty array: a count of 0 and no elements.
  UHandle array = DSNewHClr(4);
  int32 count = -1, total = -1;
  ASSERT_EQ(GetCallChain(ch.c.ds(), &array, &count, &total), 0);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(total, 3);
  ASSERT_EQ(*reinterpret_cast<int32 *>(*array), 3);
  auto elems = reinterpret_cast<LStrHandle *>(*array + 4);
  // The running VI comes first and the top-level caller last.
  EXPECT_EQ(Text(elems[0]) + Text(elems[1]) + Text(elems[2]), "cba");
  // Refill through CallChain reuses the handle; then a shorter chain.
  EXPECT_EQ(CallChain(array), 0);
  EXPECT_EQ(*reinterpret_cast<int32 *>(*array), 3);
  // Making a's go element current shortens the chain from three names to one, so the refill must
  // also lower the array's count.
  ExecContextAt(0)->current = &ch.a.ds()->goElement;
  EXPECT_EQ(CallChain(array), 0);
  ASSERT_EQ(*reinterpret_cast<int32 *>(*array), 1);
  EXPECT_EQ(Text(reinterpret_cast<LStrHandle *>(*array + 4)[0]), "a");
  // Not the running VI, or no VI running: refused.
  EXPECT_EQ(GetCallChain(ch.b.ds(), &array, &count, nullptr), 1);
  // A refused call still writes the count, as 0, so an earlier value is not mistaken for a result.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(GetCallChain(nullptr, &array, &count, nullptr), 1);
  ExecContextAt(0)->current = nullptr;
  EXPECT_EQ(CallChain(array), 1);
  LStrHandle text = nullptr;
  // With no VI running the text form reports success and leaves the handle null, whereas CallChain
  // returned 1 in the same state.
  EXPECT_EQ(CallChainText(ch.a.ds(), &text), 0);
  EXPECT_EQ(text, nullptr);
  ExecContextAt(0)->current = &ch.c.ds()->entry.topElement;
  EXPECT_EQ(CallChainText(ch.c.ds(), &text), 0);
  EXPECT_EQ(Text(text), "c->b->a");
  DSDisposeHandle(reinterpret_cast<UHandle>(text));
  // The array was last filled with a's single name, so one string is disposed, and before the
  // array that holds its handle.
  DSDisposeHandle(reinterpret_cast<UHandle>(reinterpret_cast<LStrHandle *>(*array + 4)[0]));
  DSDisposeHandle(array);
}

TEST_F(ErrorCluster, SourceTexts) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  Chain ch;
  LStrHandle lmsg = NewLStr("msg");
  const uInt8 pmsg[] = {3, 'm', 's', 'g'};
  struct Row {
    const char *what;
    Bool32 status;
    int32 code;
    int16 kind;
    const void *msg;
    DataSpace *ds;
    const char *old;
    uInt8 wantStatus;
    std::string want;
  };
  // Any nonzero status is stored as 1, as the row passing 5 shows. The chain is appended as " in "
  // plus the names even when the message is empty, which leaves a leading space. An unknown kind
  // empties the text but still stores status and code.
  const Row rows[] = {
      {"long string with the chain", 1, 7, kErrMsgLStr, lmsg, ch.c.ds(), "old text", 1, "msg in c->b->a"},
      {"C string", 5, -3, kErrMsgCStr, "msg", ch.c.ds(), "", 1, "msg in c->b->a"},
      {"length-byte string", 1, 1, kErrMsgPStr, pmsg, ch.c.ds(), "", 1, "msg in c->b->a"},
      {"no data space", 1, 7, kErrMsgCStr, "msg", nullptr, "a much longer old text", 1, "msg"},
      {"not the running VI", 1, 7, kErrMsgCStr, "msg", ch.b.ds(), "", 1, "msg"},
      {"another kind is no message", 1, 7, 49, "msg", nullptr, "old", 1, ""},
      {"no message, with the chain", 0, 0, kErrMsgCStr, nullptr, ch.c.ds(), "", 0, " in c->b->a"},
      {"clearing", 0, 0, kErrMsgCStr, nullptr, nullptr, "old text", 0, ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    Clust c(row.old);
    // No row expects 9, so a status left unwritten would show up.
    c.e.status = 9;
    EXPECT_EQ(SetErrorIOClust(&c.e, row.status, row.code, row.kind, row.msg, row.ds), 0);
    EXPECT_EQ(c.e.status, row.wantStatus);
    EXPECT_EQ(c.e.code, row.code);
    EXPECT_EQ(c.text(), row.want);
  }
  // From a thread running no VI code: exactly the message.
  ExecContextAt(0)->current = nullptr;
  Clust c;
  EXPECT_EQ(SetErrorIOClust(&c.e, 1, 7, kErrMsgCStr, "msg", ch.c.ds()), 0);
  EXPECT_EQ(c.text(), "msg");
  // The message handle remains the test's own: the cluster holds a separate string, which Clust
  // disposes.
  DSDisposeHandle(reinterpret_cast<UHandle>(lmsg));
}

TEST_F(ErrorCluster, MessagesFromStringLists) {
  EngineRun run(0);
  ASSERT_EQ(run.err, 0);
  Chain ch;
  struct Row {
    int32 list, arg;
    DataSpace *ds;
    std::string want;
  };
  // An argument is added only when positive: 3 gives " (arg 3)", while 0 and -1 give nothing. In
  // the last row 250 characters plus the 5 of " (arg" reach 255, so the number itself is cut off.
  const Row rows[] = {
      {5000, 0, nullptr, "File not found"},
      {5000, 3, nullptr, "File not found (arg 3)"},
      {5000, -1, nullptr, "File not found"},
      {5000, 12, ch.c.ds(), "File not found (arg 12) in c->b->a"},
      {4999, 3, nullptr, ""},             // missing list: no message, no argument
      {4999, 3, ch.c.ds(), " in c->b->a"},  // the chain is still added
      {5001, 4, nullptr, std::string(250, 'x') + " (arg"},  // cut at 255 characters
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.want);
    Clust c("old");
    EXPECT_EQ(SetErrorIOClustWithArg(&c.e, 1, 42, row.list, row.arg, row.ds), 0);
    EXPECT_EQ(c.text(), row.want);
    EXPECT_EQ(c.e.code, 42);
    // Without an argument the two routines must agree, so these rows also go through the plain
    // one.
    if (row.arg == 0) {
      Clust r("old");
      EXPECT_EQ(SetErrorIOClustFromRsrc(&r.e, 1, 42, row.list, row.ds), 0);
      EXPECT_EQ(r.text(), row.want);
    }
  }
}

TEST_F(ErrorCluster, SourceThatCannotGrowKeepsNoStaleTail) {
  struct Row {
    const char *old;
    const char *msg;
    std::string want;
  };
  // Each expected text is the new message cut to the old length: "old text here" has 13
  // characters, and so has "a much longer".
  const Row rows[] = {
      {"old text here", "a much longer message", "a much longer"},
      {"abc", "message", "mes"},
      {"", "message", ""},
  };
  for (const Row &row : rows) {
    SCOPED_TRACE(row.old);
    Clust c(row.old);
    // From here allocations in the pool fail; -1 lifts this again before the checks, which need
    // memory themselves. The routine returns 2 but has still stored status and code.
    kxplat::PoolFailAfter(kxplat::PoolDefault(), 0);
    const MgErr err = SetErrorIOClust(&c.e, 1, 5, kErrMsgCStr, row.msg, nullptr);
    kxplat::PoolFailAfter(kxplat::PoolDefault(), -1);
    EXPECT_EQ(err, 2);
    EXPECT_EQ(c.e.status, 1);
    EXPECT_EQ(c.e.code, 5);
    EXPECT_EQ(c.text(), row.want);
  }
}

}  // namespace
