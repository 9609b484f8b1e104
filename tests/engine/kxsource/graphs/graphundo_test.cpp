// Undo of a graph's plot count: the plot list shrinks or grows back and
// redo reverses it; the saved count's dump and check.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "kxcursors.h"
#include "kxgraphneighbours.h"
#include "kxgraphundo.h"
#include "kxinstrrec.h"
#include "kxundo.h"
#include "plotfixture.h"

namespace {

// These tests change a graph inside an undo transaction, step the VI's history back and forth, and
// compare the graph with its earlier state. The fixture links a VI, its data space and the panel
// heap to one another, because the undo code is reached through the VI. A change counts as one
// step only between opening and closing a transaction, and the step comes after the close. The
// dump and check tests then take the saved record from the backup heap and pass it to the graph's
// own handlers.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new plottest::Env);

// A graph of the plot fixture on the panel of a VI that keeps a history.
class GraphUndo : public testing::Test {
 protected:
  void SetUp() override {
    InstallUndoWiring();
    RegisterGraphUndoMethods();
    UndoSetDepth(8);
    vi_ = AZNewHClr(sizeof(InstrRec));
    // As large as the data space the graph shows: data below its size was
    // there before the transaction.
    ds_ = DSNewHClr(plottest::Graph::kColor + 64);
    auto *r = reinterpret_cast<InstrRec *>(*vi_);
    r->viType = kVITypeNormal;
    r->state = kVIStateEditMode;
    r->ds = ds_;
    r->fpHeap = reinterpret_cast<UHandle>(g_.fp);
    DSOf(ds_)->vi = vi_;
    // The heap root leads back to the VI. Storing a pointer in an int32 by this cast compiles only
    // where pointers are 32 bits wide.
    kx::OHeapWord(g_.fp, OHeapRoot(g_.fp) + 4) = reinterpret_cast<int32>(vi_);
    // The panel's top object shows the VI's data space.
    const int32 panel = NewOHeapObj(g_.fp, 76, kClassFrontPanel);
    std::memset(*g_.fp + panel, 0, 76);
    kx::OHeapWord(g_.fp, OHeapRoot(g_.fp)) = panel;
    kx::OHeapWord(g_.fp, panel + 56) = reinterpret_cast<int32>(ds_);
    // Made outside any transaction, so the history starts empty and the first undo returns to
    // three plots.
    ASSERT_EQ(GraphResizePlots(g_.fp, g_.graph, 3, 0, 0), 0);
  }
  void TearDown() override {
    // The purge takes the VI, so it must run before the VI and its data space are disposed.
    UndoPurgeVI(vi_);
    DSDisposeHandle(ds_);
    AZDisposeHandle(vi_);
    GraphHooks() = GraphNeighbours{};
  }
  int32 Count() { return PlotListCount(g_.List()); }
  void Resize(int32 n) {
    ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
    ASSERT_EQ(GraphResizePlots(g_.fp, g_.graph, n, 0, 1), 0);
    EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  }
  plottest::Graph g_;
  UHandle vi_ = nullptr, ds_ = nullptr;
};

TEST_F(GraphUndo, APlotCountChangeIsUndoneAndRedone) {
  struct Case {
    int32 to;
  };
  // The second case starts where the first redo ended: 3 grows to 5, then 5 shrinks to 1.
  for (const Case c : {Case{5}, Case{1}}) {
    SCOPED_TRACE(c.to);
    const int32 from = Count();
    Resize(c.to);
    EXPECT_EQ(Count(), c.to);
    // Cleared after the resize, so that finding it set below proves the undo itself set it.
    g_.Flags() &= ~0x100000u;
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    EXPECT_EQ(Count(), from);
    EXPECT_TRUE(g_.Flags() & 0x100000u) << "the graph lays out again";
    ASSERT_EQ(UndoStep(vi_, 1), 0);
    EXPECT_EQ(Count(), c.to);
    EXPECT_EQ(UndoCheckVI(vi_), 0);
  }
}

TEST_F(GraphUndo, TheSavedCountsDumpAndCheck) {
  Resize(4);
  OHeap bh = UndoGetBkupHeap(vi_);
  const int32 entry = UndoGetUndoEntry(vi_);
  DataRecord r{};
  // The transaction's first record holds the count from before the change, 3, not the new 4.
  ASSERT_TRUE(UndoDataRecordAt(bh, entry, 0, &r));
  EXPECT_EQ(r.kind, kBackupPlotCount);
  std::string text;
  ObjSendDumpBackUpData(g_.fp, g_.graph, entry, UndoDataBackupBytes(bh, r.backup), r.kind, &text);
  EXPECT_EQ(text, "\nPlot Count\n\n count == 3\n\n");
  struct Case {
    int32 saved, size, bits;
  };
  // A saved count must fill four bytes and be at least 1; a wrong size and a bad count raise
  // different bits.
  for (const Case c : {Case{3, 4, 0}, Case{3, 3, kInsaneSize}, Case{0, 4, kInsaneIndex}, Case{-2, 4, kInsaneIndex}}) {
    int32 saved = c.saved;
    EXPECT_EQ(ObjSendCheckBackUpData(g_.fp, g_.graph, entry, &saved, kBackupPlotCount, c.size), c.bits)
        << c.saved << " in " << c.size;
  }
}

}  // namespace

namespace {

TEST_F(GraphUndo, TheGraphFlagsAreUndoneDumpedAndChecked) {
  // The record is looked up anew on each call, so no pointer is held across an undo step. The cast
  // relies on the plot list handle standing first in GraphPrivData.
  auto flags = [&] { return reinterpret_cast<GraphPrivData *>(GraphPlotList(g_.fp, g_.graph))->flags; };
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // The backup saves the flags as they are now, so it has to come before the change.
  ASSERT_EQ(GraphBackUp(g_.fp, g_.graph, kBackupGraphFlags, 0), 0);
  reinterpret_cast<GraphPrivData *>(GraphPlotList(g_.fp, g_.graph))->flags ^= 1;
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(flags(), 0);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(flags(), 1);
  OHeap bh = UndoGetBkupHeap(vi_);
  const int32 entry = UndoGetUndoEntry(vi_);
  DataRecord r{};
  ASSERT_TRUE(UndoDataRecordAt(bh, entry, 0, &r));
  std::string text;
  ObjSendDumpBackUpData(g_.fp, g_.graph, entry, UndoDataBackupBytes(bh, r.backup), r.kind, &text);
  // After the redo the undo entry again holds the old flags, 0, although the graph shows 1.
  EXPECT_EQ(text, "\nGraph Flags\n\nflags = 0x00000000\n") << "a new line where the old text had a form feed";
  struct Case {
    int32 saved, size, bits;
  };
  // Flag value 1 is accepted, 4 is reported as a bad flag, and a two-byte record as a bad size.
  for (const Case c : {Case{1, 4, 0}, Case{1, 2, kInsaneSize}, Case{4, 4, kInsaneFlags}}) {
    int32 saved = c.saved;
    EXPECT_EQ(ObjSendCheckBackUpData(g_.fp, g_.graph, entry, &saved, kBackupGraphFlags, c.size), c.bits) << c.saved;
  }
  EXPECT_EQ(UndoCheckVI(vi_), 0);
}

}  // namespace
