// The undo history: opening, closing and aborting transactions, the depth,
// the purge and the menu queries, on a VI with real panel and diagram heaps.
#include "undofixture.h"

using namespace undotest;

namespace {

using History = UndoVI;

// Change leaves its transaction open, as the first assertion shows, so opening another has to
// finish it first. Entry 0 then carries kTrFinished and action 5. The empty second transaction is
// dropped at close, and action 5 is again what undo offers.
TEST_F(History, OpeningWhileOpenClosesTheFirst) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 7, 5);
  ASSERT_EQ(UndoGetOpenAction(vi_), 5);
  ASSERT_EQ(UndoOpenTransaction(vi_, 6), 0);
  EXPECT_EQ(UndoGetOpenAction(vi_), 6);
  EXPECT_EQ(UndoCountEntries(Bkup(), 0), 2);
  EXPECT_TRUE(UndoEntryAt(Bkup(), 0)->flags & kTrFinished);
  EXPECT_EQ(UndoCloseTransaction(vi_), 1) << "the second changed nothing";
  EXPECT_EQ(UndoGetUndoAction(vi_), 5);
  FreeOwner(fp_, a);
}

TEST_F(History, AnEmptyTransactionVanishesKeepingCurrentPreviousAndRedo) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1);
  Change(fp_, a, 1, 2);
  UndoCloseTransaction(vi_);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  ASSERT_EQ(Counts(), std::make_pair(1, 1));
  // The header is copied by value, so the later open and close can't alter what the final
  // comparison uses. At this point entry 0 is done and entry 1 waits for redo, a position that an
  // empty transaction must leave as it found it.
  const TransTableHdr before = *UndoGetTable(Bkup());
  ASSERT_EQ(UndoOpenTransaction(vi_, 7), 0);
  EXPECT_EQ(Counts().first, 0) << "the open entry is last";
  EXPECT_EQ(UndoGetRedoAction(vi_), kUndoGeneric) << "an empty open transaction hides no redo";
  EXPECT_EQ(UndoCloseTransaction(vi_), 1);
  const TransTableHdr after = *UndoGetTable(Bkup());
  EXPECT_EQ(after.count, before.count);
  EXPECT_EQ(after.current, before.current);
  EXPECT_EQ(after.previous, before.previous);
  EXPECT_EQ(Counts(), std::make_pair(1, 1));
  FreeOwner(fp_, a);
}

TEST_F(History, RedoEntriesGoAtCloseNotAtOpen) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1);
  Change(fp_, a, 1, 2);
  UndoStep(vi_, 0);
  ASSERT_EQ(Counts(), std::make_pair(1, 1));
  // Word 1 is back at 1 here and the new edit goes to word 2. The last check can therefore tell
  // that the waiting entry, which set word 1 to 2, is discarded and not applied.
  Change(fp_, a, 2, 3);
  EXPECT_EQ(UndoCountEntries(Bkup(), 3), 1) << "the redo entry waits while the new one is open";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  // Counts gives the entries to redo first and those to undo second. Entry 0 and the new entry
  // remain.
  EXPECT_EQ(Counts(), std::make_pair(0, 2));
  EXPECT_EQ(W(fp_, a, 1), 1);
  FreeOwner(fp_, a);
}

TEST_F(History, ANinthChangedTransactionDropsEntryZeroAndRenumbers) {
  const int32 a = Owner(fp_);
  // Each Change closes the one before it, so a single close after the loop finishes the eighth.
  // The actions run from 3 to 10, which lets a later check recognise an entry by its action.
  for (int32 i = 0; i < 8; ++i) Change(fp_, a, 1, i, 3 + i);
  UndoCloseTransaction(vi_);
  // A text selection backup of entry 5 carries its number.
  OHeap bh = Bkup();
  const int32 ts = NewOHeapObj(bh, 92, kClassTextSelRec);
  W(bh, ts, 0) = 5;
  UndoEntryAt(bh, 5)->textSel = ts;
  ASSERT_EQ(Counts(), std::make_pair(0, 8));
  Change(fp_, a, 1, 99, 20);
  UndoCloseTransaction(vi_);
  bh = Bkup();
  EXPECT_EQ(Counts(), std::make_pair(0, 8));
  EXPECT_EQ(UndoEntryAt(bh, 0)->action, 4) << "entry 0 dropped";
  const int32 moved = UndoEntryAt(bh, 4)->textSel;
  ASSERT_NE(moved, 0);
  EXPECT_EQ(OHeapObjClass(bh, moved), kClassTextSelRec);
  // The selection moved from entry 5 to entry 4 with its owner. The number kept in its own word 0
  // has to follow, or it would point at the neighbouring entry.
  EXPECT_EQ(W(bh, moved, 0), 4);
  // The dropped entry's pair list left both heaps; the test objects' copies
  // got Commit.
  EXPECT_EQ(ObjListCount(fp_, Root(fp_, kRootBkupListListWord)), 8);
  EXPECT_EQ(ObjListCount(bd_, Root(bd_, kRootBkupListListWord)), 8);
  // The dropped entry had backed up one object, hence one Commit; the eight entries that stay keep
  // their copies.
  EXPECT_EQ(gCommits, 1);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  FreeOwner(fp_, a);
}

TEST_F(History, LoweringTheDepthDropsTheNewestRedoOnATie) {
  const int32 a = Owner(fp_);
  for (int32 i = 0; i < 6; ++i) Change(fp_, a, 1, i);
  UndoCloseTransaction(vi_);
  for (int i = 0; i < 3; ++i) UndoStep(vi_, 0);
  ASSERT_EQ(Counts(), std::make_pair(3, 3));
  // Each pair is redo, then undo, and adds up to the depth. From 3 and 3 the tie costs a redo
  // entry, giving 2 and 3 at depth 5. The undo side is then longer and loses one, giving 2 and 2,
  // and the same two moves repeat down to 1 and 1.
  const std::pair<int32, int32> steps[] = {{2, 3}, {2, 2}, {1, 2}, {1, 1}};
  for (int32 depth = 5, i = 0; depth >= 2; --depth, ++i) {
    UndoSetDepth(depth);
    UndoTrimAllToDepth(depth);  // the VI is not in the engine's list
    UndoTrimToDepth(vi_, depth);
    EXPECT_EQ(Counts(), steps[i]) << depth;
  }
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  FreeOwner(fp_, a);
}

TEST_F(History, DepthZeroKeepsNothing) {
  UndoSetDepth(0);
  const int32 a = Owner(fp_);
  // Counted after Owner and before the edit, so the comparison at the end covers just what the
  // transaction allocated.
  const int32 handles = LiveHandles();
  Change(fp_, a, 1, 5);
  EXPECT_NE(UndoGetBackup(fp_, a), 0) << "backups are still made while open";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(Bkup(), nullptr) << "the heap is gone again";
  EXPECT_EQ(Root(fp_, kRootBkupListListWord), 0);
  EXPECT_EQ(UndoGetUndoAction(vi_), kUndoNone);
  EXPECT_EQ(UndoGetRedoAction(vi_), kUndoNone);
  EXPECT_EQ(LiveHandles(), handles);
  EXPECT_EQ(W(fp_, a, 1), 5);
  FreeOwner(fp_, a);
}

TEST_F(History, ALoadTransactionThatChangedSomethingPurges) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1);
  // Opening with kUndoLoad first closes the ordinary edit as an entry of its own. The close that
  // follows removes that entry too, and the roots of both heaps must no longer refer to backup
  // lists.
  Change(fp_, a, 1, 2, kUndoLoad);
  UndoCloseTransaction(vi_);
  EXPECT_EQ(Bkup(), nullptr);
  EXPECT_EQ(Root(fp_, kRootBkupListWord), 0);
  EXPECT_EQ(Root(bd_, kRootBkupListListWord), 0);
  FreeOwner(fp_, a);
}

TEST_F(History, OnlyOrdinaryVIsControlsAndDiagramVIsKeepHistory) {
  const struct {
    int16 type;
    bool keeps;
  } rows[] = {{kVITypeProbe, false}, {kVITypeHierarchy, false}, {kVITypeNormal, true},
              {kVITypeInDiagram, true}, {kVITypeControl, true}, {kVITypeHolder, false}};
  for (const auto &r : rows) {
    Rec()->viType = r.type;
    // A VI type without history is no error: the open returns 0 in each row, and only the presence
    // of the backup heap tells the types apart.
    EXPECT_EQ(UndoOpenTransaction(vi_, 5), 0);
    EXPECT_EQ(Bkup() != nullptr, r.keeps) << r.type;
    EXPECT_EQ(UndoGetUndoAction(vi_), kUndoNone) << r.type;
    // The type goes back to normal before the purge, and the purge clears the backup heap so that
    // the next row can't mistake it for its own.
    Rec()->viType = kVITypeNormal;
    UndoPurgeVI(vi_);
  }
}

TEST_F(History, MenuQueriesInRunModeOfferOnlyEntriesWithoutDiagramChanges) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1, 9);
  UndoCloseTransaction(vi_);
  EXPECT_EQ(UndoGetUndoAction(vi_), 9);
  Rec()->state &= ~kVIStateEditMode;
  EXPECT_EQ(UndoGetUndoAction(vi_), kUndoNone) << "edit is a diagram-mask flag";
  // With kTrText in place of kTrEdit the same entry is offered in run mode. The query thus decides
  // by the entry's flags, since its action is 9 both times.
  UndoEntryAt(Bkup(), 0)->flags = (UndoEntryAt(Bkup(), 0)->flags & ~kTrEdit) | kTrText;
  EXPECT_EQ(UndoGetUndoAction(vi_), 9);
  UndoEntryAt(Bkup(), 0)->flags |= kTrEdit;
  Rec()->state |= kVIStateEditMode;
  FreeOwner(fp_, a);
}

TEST_F(History, TypeDepthsCountTheTypeEntriesBetween) {
  const int32 a = Owner(fp_);
  for (int32 i = 0; i < 4; ++i) Change(fp_, a, 1, i);
  UndoCloseTransaction(vi_);
  OHeap bh = Bkup();
  UndoEntryAt(bh, 1)->flags |= kTrType;
  UndoEntryAt(bh, 3)->flags |= kTrType;
  // The position is set by hand and no object is changed back, so it must return to 3 and 2 before
  // the test ends.
  UndoGetTable(bh)->current = 1;  // as after two undos
  UndoGetTable(bh)->previous = 0;
  // Entries 1 and 3 are type entries and the position is 1. Going back to entry 0 passes entry 1,
  // giving 1; going forward to entry 2 passes none, and reaching entry 3 passes itself, giving -1.
  // Entry 9 doesn't exist and gives 0.
  const struct {
    int32 entry, depth;
  } rows[] = {{0, 1}, {1, 0}, {2, 0}, {3, -1}, {9, 0}};
  for (const auto &r : rows) EXPECT_EQ(UndoTypeDepth(bh, r.entry), r.depth) << r.entry;
  for (int32 i = 0; i < 4; ++i) UndoEntryAt(bh, i)->flags &= ~kTrType;
  UndoGetTable(bh)->current = 3;
  UndoGetTable(bh)->previous = 2;
  FreeOwner(fp_, a);
}

TEST_F(History, AnOutOfRangeActionIsGeneric) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1, 99);
  EXPECT_EQ(UndoGetOpenAction(vi_), kUndoGeneric);
  EXPECT_EQ(UndoOpenTransaction(vi_, kUndoNone), 0);
  EXPECT_EQ(UndoGetOpenAction(vi_), 0) << "action 2 records nothing";
  FreeOwner(fp_, a);
}

// An abort at depth 0 must not free the entry's backups before rolling it
// back, and an abort at full depth must not cost the oldest good step.
TEST_F(History, AbortRollsBackBeforeAnythingIsTrimmed) {
  // At depth 0 the rollback needs backups that no entry may keep afterwards. At depth 2 with two
  // earlier entries the open one is a third, so trimming too early would lose entry 0. Depth 8
  // with three has room to spare.
  const struct {
    int32 depth, earlier;
  } rows[] = {{0, 0}, {2, 2}, {8, 3}};
  for (const auto &r : rows) {
    UndoSetDepth(r.depth);
    const int32 a = Owner(fp_);
    for (int32 i = 0; i < r.earlier; ++i) Change(fp_, a, 2, i);
    UndoCloseTransaction(vi_);
    const auto before = Snapshot(fp_);
    const int32 entries = UndoCountEntries(Bkup(), 0);
    Change(fp_, a, 1, 77);
    UndoAbortTransaction(vi_);
    EXPECT_EQ(Snapshot(fp_), before) << r.depth;
    EXPECT_EQ(UndoCountEntries(Bkup(), 0), entries) << r.depth;
    EXPECT_EQ(Rec()->flags2 & kVI2Aborting, 0u);
    EXPECT_EQ(UndoCheckVI(vi_), 0);
    UndoPurgeVI(vi_);
    FreeOwner(fp_, a);
  }
}

TEST_F(History, UndoAndRedoRestoreTheBytesOfBothHeapsAndTheVI) {
  const int32 a = Owner(fp_), b = Owner(bd_);
  // The empty list exists before the snapshots are taken, so undo has to bring it back empty and
  // leave the list itself in place.
  W(fp_, panel_, 10) = NewOHeapObj(fp_, 4, kClassList);
  const auto fp0 = Snapshot(fp_), bd0 = Snapshot(bd_);
  const auto vi0 = VIBytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, 12), 0);
  ASSERT_EQ(UndoBackupObj(fp_, a), 0);
  W(fp_, a, 2) = 1234;
  ASSERT_EQ(UndoBackupObj(bd_, b), 0);
  W(bd_, b, 3) = 5678;
  // The new object and its place in the list get no UndoBackupObj call here. Undo must still
  // remove both, and redo must bring them back with the same bytes.
  const int32 made = UndoNewObj(fp_, 12, kClassGenericObject);
  ASSERT_NE(made, 0);
  ASSERT_EQ(UndoListInsert(fp_, &W(fp_, panel_, 10), made, 0), 0);
  const auto fp1 = Snapshot(fp_), bd1 = Snapshot(bd_);
  // The transaction is still open: the step has to close it before it can undo it, and afterwards
  // action 12 is the one to redo.
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Snapshot(fp_), fp0);
  EXPECT_EQ(Snapshot(bd_), bd0);
  EXPECT_EQ(VIBytes(), vi0);
  EXPECT_EQ(UndoGetRedoAction(vi_), 12);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(Snapshot(fp_), fp1);
  EXPECT_EQ(Snapshot(bd_), bd1);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  EXPECT_EQ(UndoCheckHeapLists(fp_), 0);
  EXPECT_EQ(UndoCheckHeapLists(bd_), 0);
  FreeOwner(fp_, a);
  FreeOwner(bd_, b);
}

}  // namespace
