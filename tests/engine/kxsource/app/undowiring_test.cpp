// The undo history in the started engine: start-up installs it behind the
// object layer's seams and reads its depth; an edit of a panel object made
// through the panel's own code is undone and redone exactly.
#include <gtest/gtest.h>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxcallbacks.h"
#include "kxctlaction.h"
#include "kxctrlneighbours.h"
#include "kxdiagrecs.h"
#include "kxenginewiring.h"
#include "kxinstrrec.h"
#include "kxkeynav.h"
#include "kxneighbours.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "mgfont.h"
#include "mgtextedit.h"
#include "kxpanel.h"
#include "kxundo.h"
#include "mainchain.h"
#include "mgrsrc.h"
#include "undoitemtable.h"
#include "kxvimaker.h"
#include "shellneighbours.h"
#include "../undo/undofixture.h"

namespace {

// Each test calls StartEngine() itself and ends with AppCleanup(). In between, the object, panel
// and control layers reach the undo code through hook tables, so the tests look at the hooks as
// well as at the results.
class UndoWiring : public apptest::AppEnvTest {
 protected:
  // Returns void because gtest's ASSERT macros can only be used in a void function. The
  // configuration is written before Start(), so that start-up finds it, and AppInit() comes last,
  // after both sets of wiring are in place.
  void StartEngine() {
    Config(KX_MAIN_RSC, "ESys.threads=0\n");
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
  }
};

// The test makes no backup call of its own: between opening and closing the transaction there is
// just KeySlotBind. The undo can therefore be exact only if the panel's code backs up what it
// changes through the installed hooks.
TEST_F(UndoWiring, APanelEditIsUndoneAndRedoneExactlyInTheStartedEngine) {
  StartEngine();
  EXPECT_EQ(ObjEditHooks().undoBackupObj, &UndoBackupObj);
  EXPECT_EQ(ObjNeighbourHooks().undoForgetObj, &UndoForgetObj);
  EXPECT_EQ(UndoDepth(), 8) << "the configuration's default depth, read at start-up";
  {
    // The braces end the life of m before the failure check and AppCleanup(), so the VI is given
    // up while the engine is still running.
    VIMaker m("Undo.vi");
    const int32 control = m.Control("f64", "x", false, Point{20, 20});
    ASSERT_NE(control, 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel(), bd = m.Diagram();
    // Taken after the compile and before the transaction: this is the state that undo has to
    // reproduce in both heaps, although the edit is made on the panel alone.
    const auto fp0 = undotest::SnapshotHeap(fp), bd0 = undotest::SnapshotHeap(bd);
    // A raw byte copy of the instrument record. Any field that differs after the undo fails the
    // comparison, including state bits and handles.
    const std::vector<uInt8> vi0(*vi, *vi + sizeof(InstrRec));
    // The baseline for the leak check at the end: once UndoPurgeVI has run, the live handle count
    // must be back at this number.
    const int32 handles = undotest::LiveHandles();

    ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
    ASSERT_NE(UndoGetBkupHeap(vi), nullptr);
    ASSERT_EQ(KeySlotBind(fp, control, 3), 0);
    EXPECT_EQ(KeySlotOfControl(fp, control), 3);
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    EXPECT_EQ(UndoGetUndoAction(vi), 2) << "in run mode a panel edit is not offered";
    // The same entry gives two answers: 2 in run mode, and in edit mode 8, the code the
    // transaction was opened with. The bit is set just for the query and cleared again, because
    // vi0 was copied without it and would otherwise not match after the undo.
    Rec(vi)->state |= kVIStateEditMode;
    EXPECT_EQ(UndoGetUndoAction(vi), 8);
    Rec(vi)->state &= ~kVIStateEditMode;
    const auto fp1 = undotest::SnapshotHeap(fp), bd1 = undotest::SnapshotHeap(bd);

    // The second argument of UndoStep gives the direction: 0 undoes and 1 redoes.
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(undotest::SnapshotHeap(fp), fp0);
    EXPECT_EQ(undotest::SnapshotHeap(bd), bd0);
    EXPECT_EQ(std::vector<uInt8>(*vi, *vi + sizeof(InstrRec)), vi0);
    EXPECT_NE(KeySlotOfControl(fp, control), 3);
    Rec(vi)->state |= kVIStateEditMode;
    EXPECT_EQ(UndoGetRedoAction(vi), 8);
    Rec(vi)->state &= ~kVIStateEditMode;

    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(undotest::SnapshotHeap(fp), fp1);
    EXPECT_EQ(undotest::SnapshotHeap(bd), bd1);
    EXPECT_EQ(KeySlotOfControl(fp, control), 3);
    // Matching snapshots show that the contents are right; these two checks ask the undo layer
    // whether its own records and the heap's lists are still consistent after a step in each
    // direction.
    EXPECT_EQ(UndoCheckVI(vi), 0);
    EXPECT_EQ(UndoCheckHeapLists(fp), 0);

    UndoPurgeVI(vi);
    EXPECT_EQ(UndoGetBkupHeap(vi), nullptr);
    EXPECT_EQ(undotest::LiveHandles(), handles);
  }
  // Assertions raised inside the engine are collected in a list and do not fail a gtest test by
  // themselves. This loop turns each one into a test failure carrying its text.
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// A control's value backed up through the controls' slot (as a listbox
// or table does before it writes its value) is put back by undo and
// brought back by redo; purging frees the copy.
TEST_F(UndoWiring, AControlsValueBackedUpThroughTheControlsSlotIsUndone) {
  StartEngine();
  EXPECT_NE(CtrlHooks().backUpCtlData, nullptr);
  // The body is a lambda called on the spot. A failing ASSERT returns from the lambda alone, so
  // the failure check and AppCleanup() below still run.
  [&] {
    if (!CtrlHooks().backUpCtlData) return;
    VIMaker m("Value.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel();
    // The compile moved the objects: the control is read again.
    const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(fp, m.Controller(0))->ddo;
    // The address is looked up again for each use, so no pointer into the data is held across the
    // undo calls.
    auto value = [&] { return static_cast<double *>(CtlValuePtr(fp, control)); };
    ASSERT_NE(value(), nullptr);
    *value() = 1.5;
    const int32 handles = undotest::LiveHandles();
    ASSERT_EQ(UndoOpenTransaction(vi, 8), 0);
    EXPECT_EQ(CtrlHooks().backUpCtlData(fp, control), 0);
    *value() = 2.5;
    // The second backup reports success but must not replace the first copy. The value goes 1.5,
    // 2.5, 3.5; a fresh copy taken here would hold 2.5, and the undo below would stop there
    // instead of at 1.5.
    EXPECT_EQ(CtrlHooks().backUpCtlData(fp, control), 0) << "once per transaction";
    *value() = 3.5;
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(*value(), 1.5);
    // Redo brings back 3.5, the value at the time of the undo, and not the 2.5 in between, which
    // no record needs to hold.
    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(*value(), 3.5);
    EXPECT_EQ(UndoCheckVI(vi), 0);
    UndoPurgeVI(vi);
    EXPECT_EQ(undotest::LiveHandles(), handles);
  }();
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// The action of the test below: a key-slot binding of the control named by
// the parameter, made through the panel's own code inside the transaction.
int32 BindDoit(OHeap heap, int32 top, ObjArg kind, ObjArg path, ObjArg param) {
  // Refuses with 0x10 unless the driver passed on the kind given to doTransaction and a path whose
  // first step is the top object. The later call with kind 27 does not get past this line, so it
  // changes nothing.
  if (kind.Int() != 100 || !path.Ptr<ObjPathStep>() || path.Ptr<ObjPathStep>()[0].obj != top) return 0x10;
  // The parameter is the address of the control's number, which the test passes under another
  // pointer type. A nonzero result of KeySlotBind becomes 0x10, the bit that the test looks for in
  // the driver's result.
  return KeySlotBind(heap, *param.Ptr<int32>(), 3) ? 0x10 : 0;
}

TEST_F(UndoWiring, AnEditThroughTheTransactionDriverIsUndoneAndRedoneExactly) {
  StartEngine();
  ASSERT_NE(PanelHooks().doTransaction, nullptr);
  ASSERT_NE(ObjEditHooks().pushObjPath, nullptr);
  ASSERT_NE(TransactHooks().propagateVITypes, nullptr);
  {
    VIMaker m("Driver.vi");
    // Not const, unlike in the other tests, because its address is handed to the driver as a
    // non-const HitReply pointer.
    int32 control = m.Control("f64", "x", false, Point{20, 20});
    ASSERT_NE(control, 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel(), bd = m.Diagram();
    // The word at the heap's root holds the top object, and the class of that object is the one
    // whose action method is replaced.
    const int32 panelCls = OHeapObjClass(fp, kx::OHeapWord(fp, OHeapRoot(fp)));
    const ObjClassRec *panelClass = ObjClassRecByIndex(panelCls);
    ASSERT_NE(panelClass, nullptr);
    // Methods are replaced per class, not per object, so the old one is read before the
    // replacement and put back at the end of the test.
    const ObjMethodAny saved = panelClass->methods[kMsgDoit];
    ObjSetMethod<kMsgDoit>(panelCls, BindDoit);
    const auto fp0 = undotest::SnapshotHeap(fp), bd0 = undotest::SnapshotHeap(bd);
    const std::vector<uInt8> vi0(*vi, *vi + sizeof(InstrRec));
    const int32 handles = undotest::LiveHandles();

    EXPECT_EQ(PanelHooks().doTransaction(fp, nullptr, 100, reinterpret_cast<HitReply *>(&control), 0), 0);
    EXPECT_EQ(KeySlotOfControl(fp, control), 3);
    // The driver returns with its transaction still open, so the test has to close it before it
    // can step.
    EXPECT_EQ(UndoGetOpenAction(vi), kUndoGeneric) << "the driver opened the transaction";
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    const auto fp1 = undotest::SnapshotHeap(fp), bd1 = undotest::SnapshotHeap(bd);
    const std::vector<uInt8> vi1(*vi, *vi + sizeof(InstrRec));

    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(undotest::SnapshotHeap(fp), fp0);
    EXPECT_EQ(undotest::SnapshotHeap(bd), bd0);
    EXPECT_EQ(std::vector<uInt8>(*vi, *vi + sizeof(InstrRec)), vi0);
    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(undotest::SnapshotHeap(fp), fp1);
    EXPECT_EQ(undotest::SnapshotHeap(bd), bd1);
    EXPECT_EQ(std::vector<uInt8>(*vi, *vi + sizeof(InstrRec)), vi1);
    EXPECT_EQ(KeySlotOfControl(fp, control), 3);

    // Paths to panel objects are built in the driver's path stack.
    UHandle previous = ObjEditHooks().pushObjPath();
    const int32 top = kx::OHeapWord(fp, OHeapRoot(fp));
    auto *path = static_cast<ObjPathStep *>(ObjEditHooks().buildObjPath(fp, top));
    EXPECT_NE(path, nullptr);
    // The pushed path is taken off before the ASSERT below can leave the test, so that a failure
    // does not leave the path stack changed.
    if (!path) ObjEditHooks().restoreObjPath(previous);
    ASSERT_NE(path, nullptr);
    EXPECT_EQ(path, CurrentObjPath());
    // A step with kind 0 ends the path; the bound of 250 stops the count should that end never
    // come. The last step must be the object the path was built for.
    int32 steps = 0;
    while (path[steps].kind && steps < 250) ++steps;
    ASSERT_GE(steps, 1);
    EXPECT_EQ(path[steps - 1].obj, top);
    ObjEditHooks().restoreObjPath(previous);
    EXPECT_EQ(CurrentObjPath(), nullptr);

    // A failing action leaves everything as it was and no entry.
    int32 none = 0;
    // Undoing first puts the panel back to fp0 and leaves a redo entry that the failing call could
    // wrongly drop. An entry of its own would raise the first count above 1, and a discarded redo
    // entry would lower the second.
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(PanelHooks().doTransaction(fp, nullptr, 27, reinterpret_cast<HitReply *>(&none), 0) & 0x10, 0x10);
    EXPECT_EQ(undotest::SnapshotHeap(fp), fp0);
    EXPECT_EQ(UndoCountEntries(UndoGetBkupHeap(vi), 0), 1) << "no entry of its own";
    EXPECT_EQ(UndoCountEntries(UndoGetBkupHeap(vi), 2), 1) << "it changed nothing: the redo entry stays";

    UndoPurgeVI(vi);
    EXPECT_EQ(undotest::LiveHandles(), handles);
    ObjSetMethodAny(panelCls, kMsgDoit, saved);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// Each code taken from the four tables goes through a full cycle of open, back up, close, undo and
// redo, and the menu text is compared with the string resource in both directions.
TEST_F(UndoWiring, TheMenuTextsNameEveryCodeOfTheTables) {
  StartEngine();
  {
    VIMaker m("Menu.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel();
    // The compile moved the panel's objects: the control as it is now.
    const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(fp, m.Controller(0))->ddo;
    std::vector<int32> codes;
    for (const UndoItemRange &r : kUndoActionKinds) codes.push_back(r.code);
    for (const UndoItemRange &r : kUndoPopupMenus) codes.push_back(r.code);
    for (const UndoItemRange &r : kUndoRootItems) codes.push_back(r.code);
    for (const UndoItemRange &r : kUndoTrackParts) codes.push_back(r.code);
    for (int32 code : codes) {
      if (code == kUndoNone || code == kUndoLoad) continue;
      // Adds the code to any failure message, which would otherwise not tell which pass of the
      // loop failed.
      SCOPED_TRACE(code);
      ASSERT_EQ(UndoOpenTransaction(vi, code), 0);
      ASSERT_EQ(UndoBackupObj(fp, control), 0);
      // Set for the whole pass, since in run mode a panel edit is not offered and the menu text
      // would not name it.
      Rec(vi)->state |= kVIStateEditMode;
      uInt8 text[256] = {0};
      // Asked while the transaction is still open: the backup alone is enough for the entry to be
      // offered.
      ASSERT_TRUE(UndoMenuItemText(vi, 0, text));
      uInt8 name[256] = {0};
      // The string's index is the code plus one, so code 8 reads string 9. These are Pascal
      // strings: byte 0 is the length and the characters start at byte 1.
      ASSERT_EQ(RGetIndString(MainResChain(), name, 12300, code + 1), 0);
      const std::string expected = "Undo " + std::string(reinterpret_cast<char *>(name + 1), name[0]);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), expected);
      UndoCloseTransaction(vi);
      ASSERT_EQ(UndoStep(vi, 0), 0);
      ASSERT_TRUE(UndoMenuItemText(vi, 1, text));
      // Dropping the first four characters removes "Undo" but keeps the space, so "Undo X" becomes
      // "Redo X".
      EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Redo" + expected.substr(4));
      ASSERT_EQ(UndoStep(vi, 1), 0);
      Rec(vi)->state &= ~kVIStateEditMode;
    }
    uInt8 text[256] = {0};
    UndoPurgeVI(vi);
    // With nothing to undo the call returns false but still fills in the bare word; the buffer was
    // zeroed, so the text checked next comes from this call.
    EXPECT_FALSE(UndoMenuItemText(vi, 0, text)) << "nothing to undo";
    EXPECT_EQ(std::string(reinterpret_cast<char *>(text + 1), text[0]), "Undo");
  }
  AppCleanup();
}

}  // namespace

// A control's value and then its default value changed in one transaction
// give two data records; undo puts both back, redo both forward, and the
// object layer's data seam is the undo layer's.
TEST_F(UndoWiring, AValueAndADefaultValueOfOneControlGiveTwoRecords) {
  StartEngine();
  EXPECT_NE(ObjDataHooks().undoBackupData, nullptr);
  [&] {
    VIMaker m("Default.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel();
    const int32 dco = m.Controller(0);
    const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo;
    // Selects the current value with 0 and the default value with 1. The address comes back in a
    // 32-bit word, and the cast through uInt32 keeps a set top bit from being sign-extended where
    // uintptr_t is wider.
    auto at = [&](int32 which) {
      return reinterpret_cast<double *>(
          static_cast<uintptr_t>(static_cast<uInt32>(ObjSendGetDataPtr(fp, dco, control, which, nullptr))));
    };
    ASSERT_NE(at(0), nullptr);
    ASSERT_NE(at(1), nullptr);
    *at(0) = 1.0;
    *at(1) = 2.0;
    ASSERT_EQ(UndoOpenTransaction(vi, 11), 0);
    ASSERT_EQ(ObjDataHooks().undoBackupData(fp, control), 0);
    *at(0) = 3.0;
    ASSERT_EQ(UndoBackupCtlData(fp, control, 1), 0);
    *at(1) = 4.0;
    // By now the current value is 3.0. The call succeeds without adding a third record, and the
    // first one keeps 1.0, as the undo below shows.
    ASSERT_EQ(UndoBackupCtlData(fp, control, 0), 0) << "once per transaction, value and type";
    OHeap bh = UndoGetBkupHeap(vi);
    const int32 entry = UndoGetOpenEntry(bh);
    ASSERT_EQ(UndoDataRecordCount(bh, entry), 2);
    DataRecord r0{}, r1{};
    ASSERT_TRUE(UndoDataRecordAt(bh, entry, 0, &r0));
    ASSERT_TRUE(UndoDataRecordAt(bh, entry, 1, &r1));
    EXPECT_EQ(r0.variant, 0);
    EXPECT_EQ(r1.variant, 1);
    EXPECT_EQ(r0.object, control);
    EXPECT_EQ(r0.kind, kx::ObjRec<DataDisplayObjectRec>(fp, control)->typeDesc);
    // The transaction was opened with 11 but its entry now reads 12, so the code passed to
    // UndoOpenTransaction is not necessarily the one kept.
    EXPECT_EQ(UndoEntryAt(bh, entry)->action, 12) << "a value change in a value action";
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(*at(0), 1.0);
    EXPECT_EQ(*at(1), 2.0);
    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(*at(0), 3.0);
    EXPECT_EQ(*at(1), 4.0);
    EXPECT_EQ(UndoCheckVI(vi), 0);
    UndoPurgeVI(vi);
  }();
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// After an undo or redo step a terminal flashes exactly when its restored
// state carries the flashing flag.
TEST_F(UndoWiring, ATerminalFlashesAsItsRestoredStateSays) {
  StartEngine();
  {
    VIMaker m("Flash.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    InstrHandle vi = m.vi();
    OHeap bd = m.Diagram();
    const int32 t = NewOHeapObj(bd, ObjClassRecByIndex(kClassTerminal)->instanceSize, kClassTerminal);
    ASSERT_NE(t, 0);
    // An object number is a byte offset from the start of its heap, so the address is formed from
    // *bd at the moment of use. Clearing the record means the flash flag starts out unset.
    std::memset(*bd + t, 0, sizeof(TerminalRec));
    // Counts are compared relative to this one, so callbacks registered by other parts of the
    // engine do not matter.
    const int32 before = CBCount();
    ASSERT_EQ(UndoOpenTransaction(vi, kUndoGeneric), 0);
    // The backup must come before the flag is set: the saved state is then the one without
    // flashing, and undo has to end the callback that is registered by hand below.
    ASSERT_EQ(UndoBackupObj(bd, t), 0);
    kx::OHeapWord(bd, t) |= kx::bd::kTermFlagFlash;
    ASSERT_EQ(CBRegister(bd, t, 500), 0);
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    EXPECT_EQ(CBCount(), before + 1);
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_FALSE(kx::OHeapWord(bd, t) & kx::bd::kTermFlagFlash);
    EXPECT_EQ(CBCount(), before) << "no longer flashing";
    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(CBCount(), before + 1) << "flashing again";
    // The redo registered the callback again; it is removed before the VI that holds the terminal
    // goes away.
    CBUnregister(bd, t);
    UndoPurgeVI(vi);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}

// Undo of a label edit on a panel control restores the text of the
// control's label and of its diagram terminal's label together.
TEST_F(UndoWiring, APanelLabelAndItsTerminalsLabelAreUndoneTogether) {
  StartEngine();
  [&] {
    VIMaker m("Label.vi");
    ASSERT_NE(m.Control("f64", "x", false, Point{20, 20}), 0);
    ASSERT_EQ(m.Compile(), 0);
    InstrHandle vi = m.vi();
    OHeap fp = m.Panel(), bd = m.Diagram();
    const int32 dco = m.Controller(0);
    const int32 control = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco)->ddo;
    // The control's label and its terminal's label, sharing one text.
    auto newLabel = [](OHeap h, int32 owner, const char *s) {
      const int32 l = NewOHeapObj(h, ObjClassRecByIndex(kClassLabel)->instanceSize, kClassLabel);
      std::memset(*h + l, 0, size_t(ObjClassRecByIndex(kClassLabel)->instanceSize));
      kx::PartHdr(h, l)->owner = owner;
      kx::PartHdr(h, l)->partID = int16(kPartLabel);
      const Rect r{0, 0, 16, 60};
      // The label stores its text record as a 32-bit word. The cast compiles only where pointers
      // are no wider than int32.
      kx::OHeapWord(h, l + kLabelText) = reinterpret_cast<int32>(
          TNew(&r, 0, reinterpret_cast<const uInt8 *>(s), int32(std::strlen(s)), gAppFont, 0, 0xFFFFFF));
      return l;
    };
    // Builds a list object of two words, the count and then the single item.
    auto oneList = [](OHeap h, int32 item) {
      const int32 list = NewOHeapObj(h, 8, kClassList);
      kx::OHeapWord(h, list) = 1;
      kx::OHeapWord(h, list + 4) = item;
      return list;
    };
    const int32 label = newLabel(fp, control, "x");
    kx::ObjRec<GrouperObjectRec>(fp, control)->partsList = oneList(fp, label);
    ASSERT_EQ(ObjFindPart(fp, control, kPartLabel, 0), label);
    const int32 term = NewOHeapObj(bd, ObjClassRecByIndex(kClassFPTerminal)->instanceSize, kClassFPTerminal);
    std::memset(*bd + term, 0, sizeof(kx::bd::FPTerminalRec));
    // Links the terminal and the control's data controller in both directions. Together with the
    // label field set below, this gives a way from the panel label to the terminal's label, which
    // the backup has to follow.
    kx::ObjRec<TerminalRec>(bd, term)->dco = dco;
    kx::ObjRec<DataControllerRec>(fp, dco)->termList = oneList(fp, term);
    const int32 termLabel = newLabel(bd, term, "x");
    kx::ObjRec<kx::bd::FPTerminalRec>(bd, term)->label = termLabel;
    // Both labels were made with a text of their own; from here on an edit through either text
    // record shows in both.
    TShareText(reinterpret_cast<TRec>(kx::OHeapWord(bd, termLabel + kLabelText)),
               reinterpret_cast<TRec>(kx::OHeapWord(fp, label + kLabelText)));
    // Returns a copy as a std::string, and an empty one if the label has no text record or the
    // record has no text.
    auto text = [](OHeap h, int32 l) {
      TRec te = reinterpret_cast<TRec>(kx::OHeapWord(h, l + kLabelText));
      LStrHandle t = te ? TGetText(te) : nullptr;
      return t && *t ? std::string(reinterpret_cast<char *>((**t).str), size_t((**t).cnt)) : std::string();
    };
    ASSERT_EQ(text(fp, label), "x");
    ASSERT_EQ(text(bd, termLabel), "x");
    ASSERT_EQ(UndoOpenTransaction(vi, kUndoGeneric), 0);
    ASSERT_EQ(UndoBackupObj(fp, label), 0);
    EXPECT_NE(UndoGetBackup(bd, termLabel), 0) << "the terminal's label is backed up with the panel's";
    TRec live = reinterpret_cast<TRec>(kx::OHeapWord(fp, label + kLabelText));
    ASSERT_EQ(TReplaceText(live, reinterpret_cast<const uInt8 *>("yz"), 2), 0);
    EXPECT_EQ(text(bd, termLabel), "yz") << "the two labels share one text";
    EXPECT_EQ(UndoCloseTransaction(vi), 0);
    ASSERT_EQ(UndoStep(vi, 0), 0);
    EXPECT_EQ(text(fp, label), "x");
    EXPECT_EQ(text(bd, termLabel), "x");
    ASSERT_EQ(UndoStep(vi, 1), 0);
    EXPECT_EQ(text(fp, label), "yz");
    EXPECT_EQ(text(bd, termLabel), "yz");
    UndoPurgeVI(vi);
    // Purging may free only the saved copies; the live text that the labels share has to survive
    // it.
    EXPECT_EQ(text(fp, label), "yz");
    EXPECT_EQ(text(bd, termLabel), "yz");
    // Sharing the text still leaves two text records, so each is disposed of. The words are then
    // cleared so that no pointer to a disposed record remains in the heaps when m is destroyed.
    TDispose(reinterpret_cast<TRec>(kx::OHeapWord(bd, termLabel + kLabelText)));
    TDispose(reinterpret_cast<TRec>(kx::OHeapWord(fp, label + kLabelText)));
    kx::OHeapWord(bd, termLabel + kLabelText) = 0;
    kx::OHeapWord(fp, label + kLabelText) = 0;
  }();
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  AppCleanup();
}
