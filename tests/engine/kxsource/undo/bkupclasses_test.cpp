// The backup-object classes: dumps, link fixing after the backup heap is
// compacted, consistency checks, and the messages they do not answer.
#include <cstdio>
#include <string>

#include "undofixture.h"

using namespace undotest;

namespace {

using BkupClasses = UndoVI;

// Subtracts the block's start from the table's address to get a heap offset, which is what Dump, W
// and OHeapObjClass take. The result holds only until the heap is compacted, so tests ask for it
// again after a drop.
int32 TableOf(OHeap bh) { return static_cast<int32>(reinterpret_cast<UPtr>(UndoGetTable(bh)) - *bh); }

std::string Dump(OHeap h, int32 obj, int32 full = 0) {
  std::string out;
  ObjSendDump(h, obj, &out, full);
  return out;
}

TEST_F(BkupClasses, TheTableAndTheRootDumpAsTheEngineWritesThem) {
  const int32 a = Owner(fp_);
  Change(fp_, a, 1, 1, 3);
  Change(fp_, a, 1, 2, 3);
  UndoCloseTransaction(vi_);
  OHeap bh = Bkup();
  const int32 table = TableOf(bh);
  // The flags word 0x18010 is 0x10 + 0x8000 + 0x10000. Names come out from the low bit up, so it
  // reads "edit finished neverUndone".
  EXPECT_EQ(Dump(bh, table),
            "Transaction Table\n"
            "2 transactions (0..1)\n"
            "#1 is current\n"
            "#0 is previous\n"
            "code is for just after transaction #-1\n"
            "0x0000 is Edit Selection Backup (after last transaction)\n"
            "0x0000 is Text Selection Backup (after last transaction)\n"
            "flags = 0x0"
            "\n\naction = 3 Generic       \n"
            "flags = 0x18010 edit finished neverUndone"
            "\n0x0000 Object Info Table\n0x0000 Edit Selection Backup\n0x0000 Text Selection Backup"
            "\n\naction = 3 Generic       \n"
            "flags = 0x18010 edit finished neverUndone"
            "\n0x0000 Object Info Table\n0x0000 Edit Selection Backup\n0x0000 Text Selection Backup");
  // Addresses and the table's offset differ from run to run, so the expected text is built here
  // instead of being a literal.
  char root[160];
  std::snprintf(root, sizeof root, "Backup Heap Extension\nds = 0x%lX\nvi = 0x%lX   T.vi\n\n0x%04lX transaction table\n\n",
                long(reinterpret_cast<intptr_t>(ds_)), long(reinterpret_cast<intptr_t>(vi_)), long(table));
  EXPECT_EQ(Dump(bh, OHeapRoot(bh)), root);
  EXPECT_EQ(Dump(bh, table + 0), Dump(bh, table));
  EXPECT_EQ(Dump(bh, table, 1).substr(0, Dump(bh, table).size()), Dump(bh, table)) << "full adds bytes after";
  EXPECT_EQ(UndoFlagNames(0x7FFFFF).find("unknown") != std::string::npos, true);
  EXPECT_EQ(UndoFlagNames(0x3F), " op df priv other edit type") << "six to a line";
  // 0x7F adds bit 0x40 to the six named bits of 0x3F. It has no name, and as the seventh word it
  // starts a new, indented line.
  EXPECT_EQ(UndoFlagNames(0x7F), " op df priv other edit type\n    unknown");
  FreeOwner(fp_, a);
}

TEST_F(BkupClasses, SmallRecordsDumpTheirFields) {
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  OHeap bh = Bkup();
  const int32 sel = NewOHeapObj(bh, 12, kClassSelListBackup);
  // Word 0 is the count and the object offsets follow, so two entries fill the 12 bytes.
  W(bh, sel, 0) = 2, W(bh, sel, 1) = 0x40, W(bh, sel, 2) = 0x60;
  const int32 sub = NewOHeapObj(bh, 8, kClassSubVIFromSelBackup);
  // Only the link to the selection list is set. Word 1 is left as allocated and is expected to
  // dump as newIUse 0.
  W(bh, sub, 0) = sel;
  EXPECT_EQ(Dump(bh, sel), "SelList Backup Information\n\nnObj = 2\nobj[0] = 0x0040\nobj[1] = 0x0060\n");
  char want[128];
  std::snprintf(want, sizeof want, "SubVIFromSel Backup Information\n\nSelList bkup at 0x%04lX\nnewIUse = 0x0000\n",
                long(sel));
  EXPECT_EQ(Dump(bh, sub), want);
  const int32 ts = NewOHeapObj(bh, 92, kClassTextSelRec);
  W(bh, ts, 0) = kAfterLastTransaction;
  // Words 2 and 3 are the two ends of the selection, word 4 the number of parameters, and the
  // parameters themselves start at word 5.
  W(bh, ts, 2) = 1, W(bh, ts, 3) = 4, W(bh, ts, 4) = 2, W(bh, ts, 5) = 7, W(bh, ts, 6) = 8;
  EXPECT_EQ(Dump(bh, ts),
            "Text Selection Backup\n\nTransaction #2147483647\nText Selection backed up for BDHP of T.vi\n"
            "\nText owner at 0x0000\n\nsel[0] == 1   sel[1] == 4\nNumber of params == 2\nparamH == 0x00000000"
            "\nParams ==  7  8");
  // The record itself does not say which heap its text lies in. The dump takes that from the table
  // header, so the same record now reads FPHP instead of BDHP.
  UndoGetTable(bh)->flags |= kTableSelRecForFP;
  EXPECT_NE(Dump(bh, ts).find("for FPHP of"), std::string::npos) << "the header's flag names the panel";
  for (int32 o : {sel, sub, ts}) DisposeOHeapObj(bh, o);
}

TEST_F(BkupClasses, CompactingAFragmentedBackupHeapKeepsEveryLink) {
  const int32 a = Owner(fp_);
  for (int32 i = 0; i < 4; ++i) {
    Change(fp_, a, 1, i);
    OHeap bh = Bkup();
    // Allocated before the text selection and freed after it, this object leaves a hole below it,
    // so compaction has something to close and links have to move.
    const int32 gap = NewOHeapObj(bh, 40, kClassGenericObject);
    if (i % 2) {
      const int32 ts = NewOHeapObj(bh, 92, kClassTextSelRec);
      W(bh, ts, 0) = i;
      UndoEntryAt(bh, i)->textSel = ts;
    }
    DisposeOHeapObj(bh, gap);
  }
  UndoCloseTransaction(vi_);
  // Dropping entry 0 shifts the others down: old entries 1, 2 and 3 become 0, 1 and 2. The text
  // selections hung on odd entries, so they are now found on even ones.
  ASSERT_EQ(UndoDropEntry(Bkup(), 0), 0);
  OHeap bh = Bkup();
  ASSERT_EQ(UndoCountEntries(bh, 0), 3);
  for (int32 i = 0; i < 3; ++i) {
    const int32 ts = UndoEntryAt(bh, i)->textSel;
    if (i % 2 == 0) {
      ASSERT_NE(ts, 0) << i;
      EXPECT_EQ(OHeapObjClass(bh, ts), kClassTextSelRec);
      // The transaction number inside the record is renumbered with its entry: the record written
      // with 1 must now say 0, and the one written with 3 must say 2.
      EXPECT_EQ(W(bh, ts, 0), i);
    } else {
      EXPECT_EQ(ts, 0) << "0 stays 0";
    }
  }
  EXPECT_EQ(OHeapObjClass(bh, TableOf(bh)), kClassTransactionTable);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  FreeOwner(fp_, a);
}

// Each row builds one object with a single kind of damage and looks for its bit. The test masks
// the result, so further bits may be set too. A count of 5 in an 8-byte selection list, for
// instance, would need 24 bytes.
TEST_F(BkupClasses, SanityNamesEachFinding) {
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  OHeap bh = Bkup();
  struct Row {
    const char *what;
    int32 cls, size;
    void (*fill)(OHeap bh, int32 obj);
    int32 bit;
  } rows[] = {
      {"selection list twice", kClassSelListBackup, 12,
       [](OHeap h, int32 o) { W(h, o, 0) = 2, W(h, o, 1) = Root(h, 0), W(h, o, 2) = Root(h, 0); }, kInsaneDupe},
      {"selection list too short", kClassSelListBackup, 8, [](OHeap h, int32 o) { W(h, o, 0) = 5; }, kInsaneSize},
      {"info table too short", kClassObjectInfoTable, 28, [](OHeap h, int32 o) { W(h, o, 1) = 9; }, kInsaneSize},
      {"info table of a plain entry", kClassObjectInfoTable, 28, [](OHeap h, int32 o) { W(h, o, 1) = 1; },
       kInsaneIndex},
      {"text selection of no entry", kClassTextSelRec, 92, [](OHeap h, int32 o) { W(h, o, 0) = 40; }, kInsaneIndex},
      {"text selection backwards", kClassTextSelRec, 92,
       [](OHeap h, int32 o) { W(h, o, 0) = 0, W(h, o, 2) = 5, W(h, o, 3) = 1; }, kInsaneIndex},
      {"data backup without table", kClassDataBackup, 12, [](OHeap h, int32 o) { W(h, o, 0) = 0; }, kInsaneId},
  };
  kx::ClearRaisedFailures();
  for (const Row &r : rows) {
    const int32 o = NewOHeapObj(bh, r.size, r.cls);
    r.fill(bh, o);
    const int32 bits = ObjSendSanity(bh, o);
    EXPECT_TRUE(bits & r.bit) << r.what << " 0x" << std::hex << bits;
    // This check also repairs: 28 bytes have room for one record, so the count of 9 is written
    // back as 1.
    if (r.cls == kClassObjectInfoTable && r.bit == kInsaneSize) {
      EXPECT_EQ(W(bh, o, 1), 1) << "the count is cut";
    }
    DisposeOHeapObj(bh, o);
  }
}

TEST_F(BkupClasses, TheyAnswerOnlyTheirFourMessages) {
  for (int32 cls : {132, 133, 134, 135, 136, 137, 138, 139, 177, 178}) {
    for (int slot = kMsgCommit; slot <= kMsgDumpBackUpData; ++slot)
      EXPECT_TRUE(ObjSlotIsErrorMethod(cls, slot)) << cls << " slot " << slot;
    EXPECT_FALSE(ObjSlotIsErrorMethod(cls, kMsgFixLinks)) << cls;
    // The container message is a null method for classes 132 to 139 but not for 177 and 178.
    EXPECT_EQ(ObjSlotIsNullMethod(cls, kMsgContainerOp), cls <= 139) << cls;
  }
}

TEST_F(BkupClasses, CrossLinksFollowOnlyTheirOwnHeap) {
  ASSERT_EQ(UndoOpenTransaction(vi_, 5), 0);
  OHeap bh = Bkup();
  const int32 sel = NewOHeapObj(bh, 8, kClassSelListBackup);
  // The list holds a diagram offset, while the heap passed as compacted is the panel. Offsets of
  // the two heaps can have equal values, so the method has to compare heaps before it changes a
  // link.
  W(bh, sel, 0) = 1, W(bh, sel, 1) = diagram_;
  ObjSendFixCrossLinks(bh, sel, fp_);
  EXPECT_EQ(W(bh, sel, 1), diagram_) << "the panel's compaction leaves a diagram offset alone";
  DisposeOHeapObj(bh, sel);
}

}  // namespace
