// The undo methods of the panel and diagram classes and the data backups:
// per class, an object with the handles, paths and text records it owns is
// backed up, changed, undone, redone and dropped; the heap's bytes, the
// owned contents and the live-handle count come back each time.
#include <memory>
#include <string>

#include "clock.h"
#include "font.h"
#include "kxctrlrecs.h"
#include "kxdiagrecs.h"
#include "kxformularec.h"
#include "kxfpdata.h"
#include "kxrunctl.h"
#include "kxneighbours.h"
#include "kxscalemap.h"
#include "kxtypemgr.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "mgfile.h"
#include "mgpath.h"
#include "mgoccur.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "undofixture.h"

using namespace undotest;

namespace {

// What text records stand on: threads and occurrences for the caret, files
// and resources for the fonts.
class TextManagers : public testing::Environment {
  // A failed ASSERT stops the remaining managers from being started.
  void SetUp() override {
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
    ASSERT_EQ(InitOccurrences(), 0);
  }
};

// The bytes allocated in both zones: the memory statistics keep no count
// of handles, so a leak or a double free shows in the bytes.
int32 LiveBytes() {
  // Both zones are added up because the tests allocate in both: descriptions and titles with AZ
  // calls, marker lists and array elements with DS calls.
  MemStatRec az{}, ds{};
  AZMemStats(&az);
  DSMemStats(&ds);
  return az.totAllocSize + ds.totAllocSize;
}
// Registered by a static initializer, so that it is known before the test run begins. The
// framework takes ownership of the object, and the pointer exists only to have the call at
// namespace scope.
const auto *const kTextEnv = testing::AddGlobalTestEnvironment(new TextManagers);

namespace bd = kx::bd;

// The kind decides how MakeOwned builds the value, how Contents reads it, how ChangeOwned alters
// it and how FreeOwned releases it. A Link is the exception: it is neither changed nor freed.
enum class Own { Handle, Path, Text, Link };

// A field an object owns: its offset and kind.
struct Field {
  // A byte offset that must be a multiple of 4, since the tests divide it by 4 to index words.
  int32 at;
  Own kind;
};

struct ClassCase {
  const char *name;
  int32 cls;
  // Selects the diagram heap and owner when true, the panel's when false.
  bool diagram;
  std::vector<Field> fields;
  int32 connector = 0;  // a Global Variable's connector type
};

constexpr int32 kDDODesc = offsetof(DataDisplayObjectRec, description);
constexpr int32 kNodeDesc = offsetof(bd::StandardNodeRec, description);

// To add a class, list the fields its backup must duplicate and put one that ChangeOwned can alter
// first, because the main test looks at the first field's kind. Global Variable appears twice:
// with connector type 7 it also has a link to clear in the copy, while the local form leaves the
// connector at 0 and lists only its description.
const ClassCase kClasses[] = {
    {"Numeric", kClassNumeric, false, {{kDDODesc, Own::Handle}}},
    {"Boolean", kClassBoolean, false, {{kDDODesc, Own::Handle}}},
    {"Slide", kClassSlide, false, {{kDDODesc, Own::Handle}}},
    {"Graph/Chart", kClassGraphChart, false, {{kDDODesc, Own::Handle}}},
    {"Table", kClassTable, false, {{kDDODesc, Own::Handle}, {int32(offsetof(TableRec, fontList)), Own::Handle}}},
    {"Pixmap", kClassPixmap, false, {{kDDODesc, Own::Handle}, {int32(offsetof(PixmapRec, text)), Own::Text}}},
    {"Type Definition", kClassTypeDefinition, false,
     {{kDDODesc, Own::Handle}, {int32(offsetof(TypeDefinitionRec, linkedVI)), Own::Link}}},
    {"Label", kClassLabel, false, {{kLabelText, Own::Text}}},
    {"MultiLabel", kClassMultiLabel, false, {{kLabelText, Own::Text}, {kMLabelBuf, Own::Handle}}},
    {"WizardData", kClassWizardData, false, {{int32(offsetof(WizardDataRec, data)), Own::Handle}}},
    {"StandardNode", kClassStandardNode, true, {{kNodeDesc, Own::Handle}}},
    {"Function", kClassFunction, true, {{kNodeDesc, Own::Handle}}},
    {"SubVI", kClassSubVI, true, {{kNodeDesc, Own::Handle}, {int32(offsetof(bd::SubVINodeRec, link)), Own::Link}}},
    {"Global Variable", kClassGlobalVariable, true,
     {{kNodeDesc, Own::Handle}, {int32(offsetof(bd::SubVINodeRec, link)), Own::Link}}, 7},
    {"Global Variable, local", kClassGlobalVariable, true, {{kNodeDesc, Own::Handle}}},
    {"Code Interface Node", kClassCodeInterfaceNode, true,
     {{kNodeDesc, Own::Handle}, {int32(offsetof(bd::CINNodeRec, cinPath)), Own::Path}}},
    {"External Function Node", kClassExternalFunctionNode, true, {{kNodeDesc, Own::Handle}, {kEFNLibPath, Own::Path}}},
    {"Formula Box", kClassFormulaBox, true,
     {{kNodeDesc, Own::Handle}, {int32(offsetof(FormulaBoxRec, text)), Own::Text}}},
    {"Extended Formula Box", kClassExtendedFormulaBox, true,
     {{kNodeDesc, Own::Handle}, {int32(offsetof(FormulaBoxRec, text)), Own::Text}}},
    {"FormulaBoxDCO", kClassFormulaBoxDCO, true, {{int32(offsetof(FormulaBoxDCORec, vblName)), Own::Text}}},
    {"ExtFormulaBoxDCO", kClassExtFormulaBoxDCO, true, {{int32(offsetof(FormulaBoxDCORec, vblName)), Own::Text}}},
    {"Signal", kClassSignal, true, {{int32(offsetof(SignalRec, text)), Own::Handle}}},
};

// Takes the whole handle as raw bytes with no length prefix. A null handle and an empty one both
// give an empty string.
std::string Bytes(UHandle h) {
  return h ? std::string(reinterpret_cast<const char *>(*h), size_t(AZGetHandleSize(h))) : std::string();
}
std::string TextOf(TRec te) {
  // The text is a counted string, not a terminated one, so its length comes from cnt. A null
  // record, handle or block gives an empty string.
  LStrHandle t = te ? TGetText(te) : nullptr;
  return t && *t ? std::string(reinterpret_cast<const char *>((**t).str), size_t((**t).cnt)) : std::string();
}

class ClassUndo : public UndoVI {
 protected:
  void SetUp() override {
    // Clock and fonts are replaced before the text manager starts and before the base fixture
    // builds its heaps, so the text records made later find them in place.
    kxplat::SetFakeClock(kxplat::MonotonicUs(), kxplat::WallClockUs());
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    ASSERT_EQ(TXInitText(), mgNoErr);
    UndoVI::SetUp();
  }
  int32 Make(OHeap h, const ClassCase &c) {
    const ObjClassRec *rec = ObjClassRecByIndex(c.cls);
    // At least 64 bytes, so that the words the tests write exist even where a class has a smaller
    // instance size.
    const int32 size = std::max<int32>(rec->instanceSize, 64);
    const int32 o = NewOHeapObj(h, size, c.cls);
    // Fields the case does not list must be null, or the backup methods could take leftover bytes
    // for handles to duplicate.
    std::memset(*h + o, 0, size_t(size));
    W(h, o, 1) = c.diagram ? diagram_ : panel_;
    if (c.connector) W(h, o, int32(offsetof(bd::SubVICoreRec, connectorTM)) / 4) = c.connector;
    for (const Field &f : c.fields) W(h, o, f.at / 4) = MakeOwned(f.kind, c.name);
    return o;
  }
  // Owned records are stored as 32-bit words in the heap object. The casts compile only where a
  // pointer fits into an int32.
  static int32 MakeOwned(Own kind, const std::string &s) {
    switch (kind) {
      case Own::Handle: {
        UHandle h = AZNewHandle(int32(s.size()));
        std::memcpy(*h, s.data(), s.size());
        return reinterpret_cast<int32>(h);
      }
      case Own::Path:
        // Path parts are length-prefixed strings: \x05 counts the five characters of a.lsb. The
        // literals are split because C and a are hex digits and would otherwise be read as part of
        // the escape. The final null ends the list of parts.
        return reinterpret_cast<int32>(FMakePath(nullptr, 0, reinterpret_cast<ConstPStr>("\x01" "C"),
                                                 reinterpret_cast<ConstPStr>("\x05" "a.lsb"), nullptr));
      case Own::Text: {
        const Rect r{0, 0, 16, 100};
        return reinterpret_cast<int32>(TNew(&r, 0, reinterpret_cast<const uInt8 *>(s.data()), int32(s.size()),
                                            gAppFont, 0, 0xFFFFFF));
      }
      case Own::Link: return 0x5000;  // a run-time link, never followed here
    }
    return 0;
  }
  static void FreeOwned(Own kind, int32 v) {
    // A null field owns nothing. A Link matches none of the tests below, so nothing is released
    // for it.
    if (!v) return;
    if (kind == Own::Handle) AZDisposeHandle(reinterpret_cast<UHandle>(v));
    if (kind == Own::Path) FDisposePath(reinterpret_cast<Path>(v));
    if (kind == Own::Text) TDispose(reinterpret_cast<TRec>(v));
  }
  // The contents of what the object owns, by field.
  static std::vector<std::string> Contents(OHeap h, int32 o, const ClassCase &c) {
    std::vector<std::string> out;
    for (const Field &f : c.fields) {
      const int32 v = W(h, o, f.at / 4);
      switch (f.kind) {
        case Own::Handle: out.push_back(Bytes(reinterpret_cast<UHandle>(v))); break;
        // A path is compared by its depth alone, so a change must alter the depth to be noticed;
        // ChangeOwned appends a part for that reason.
        case Own::Path: out.push_back(std::to_string(FDepth(reinterpret_cast<Path>(v)))); break;
        case Own::Text: out.push_back(TextOf(reinterpret_cast<TRec>(v))); break;
        case Own::Link: out.push_back(std::to_string(v)); break;
      }
    }
    return out;
  }
  // The live object's owned contents changed: its handles get other bytes,
  // its texts another text, its path another depth.
  static void ChangeOwned(OHeap h, int32 o, const ClassCase &c) {
    for (const Field &f : c.fields) {
      int32 &v = W(h, o, f.at / 4);
      switch (f.kind) {
        case Own::Handle:
          // Flips the case of the first letter within the same handle: "Numeric" becomes
          // "numeric". If the copy shared the handle, it would change as well and undo would not
          // bring the old bytes back.
          if (v) (*reinterpret_cast<UHandle>(v))[0] ^= 0x20;
          break;
        case Own::Path:
          // Given an existing path, the call extends that path. A failing ASSERT in this helper
          // leaves only the helper; the calling test goes on.
          ASSERT_NE(FMakePath(reinterpret_cast<Path>(v), 0, reinterpret_cast<ConstPStr>("\x01" "D"), nullptr),
                    nullptr);
          break;
        case Own::Text: ASSERT_EQ(TReplaceText(reinterpret_cast<TRec>(v), reinterpret_cast<const uInt8 *>("x"), 1), 0);
          break;
        case Own::Link: break;
      }
    }
  }
};

TEST_F(ClassUndo, EachClassIsBackedUpChangedUndoneRedoneAndDropped) {
  for (const ClassCase &c : kClasses) {
    SCOPED_TRACE(c.name);
    OHeap h = c.diagram ? bd_ : fp_;
    const int32 o = Make(h, c);
    const auto heap0 = Snapshot(h);
    const auto owned0 = Contents(h, o, c);
    // Taken after the object and what it owns exist and before the transaction opens, so that a
    // later difference is due to undo alone.
    const int32 handles0 = LiveBytes();
    // A count of zero would mean the statistics report nothing, and the comparison after the purge
    // would then pass without testing anything.
    ASSERT_GT(handles0, 0);

    ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
    ASSERT_EQ(UndoBackupObj(h, o), 0);
    const int32 copy = UndoGetBackup(h, o);
    ASSERT_NE(copy, 0);
    for (const Field &f : c.fields) {
      const int32 live = W(h, o, f.at / 4), kept = W(h, copy, f.at / 4);
      if (f.kind == Own::Link) {
        EXPECT_EQ(kept, 0) << "a run-time link stays with the live object";
      } else {
        EXPECT_NE(live, kept) << "live object and copy own different records (field " << f.at << ")";
      }
    }
    // Changes a word of the object itself. Without it the heap could look the same before and
    // after, since ChangeOwned may alter only bytes behind a handle.
    W(h, o, 0) ^= 0x40000000;
    ChangeOwned(h, o, c);
    EXPECT_EQ(UndoCloseTransaction(vi_), 0);
    const auto heap1 = Snapshot(h);
    const auto owned1 = Contents(h, o, c);
    // An object whose first field is a Link might have nothing that ChangeOwned alters, so a
    // difference is expected only for the other kinds.
    if (c.fields.size() && c.fields[0].kind != Own::Link) {
      EXPECT_NE(owned1, owned0);
    }

    // A graph lays out again after every step (its own test below).
    auto step = [&](int32 mode) {
      ASSERT_EQ(UndoStep(vi_, mode), 0);
      // Undo and redo set this bit on a graph. It is cleared so that the snapshots can be compared
      // byte for byte with those taken before the step.
      if (c.cls == kClassGraphChart) W(h, o, 0) &= ~0x100000;
    };
    // Mode 0 undoes and mode 1 redoes. The sequence undo, redo, undo makes the entry exchange its
    // contents in both directions and then once more from the redone state.
    step(0);
    EXPECT_EQ(Snapshot(h), heap0);
    EXPECT_EQ(Contents(h, o, c), owned0);
    step(1);
    EXPECT_EQ(Snapshot(h), heap1);
    EXPECT_EQ(Contents(h, o, c), owned1);
    step(0);
    EXPECT_EQ(Contents(h, o, c), owned0);
    EXPECT_EQ(UndoCheckVI(vi_), 0);

    // The object is in its undone state here, owning contents of the original size. After a redo
    // the longer path or replaced text could shift the byte count without any leak.
    UndoPurgeVI(vi_);
    EXPECT_EQ(LiveBytes(), handles0) << "Commit frees exactly what BackUp duplicated";
    // The fields are read from the object again, because the exchanges may have left it with other
    // handles than MakeOwned first stored.
    for (const Field &f : c.fields) FreeOwned(f.kind, W(h, o, f.at / 4));
    DisposeOHeapObj(h, o);
  }
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
}

// A run-time link or state that a copy must not keep: cleared in the copy,
// and the live object keeps its own after undo.
TEST_F(ClassUndo, RunTimeFieldsStayWithTheLiveObject) {
  struct Case {
    const char *name;
    int32 cls;
    bool diagram;
    int32 at, value, inCopy;
  };
  const Case cases[] = {
      {"Slide pMap", kClassSlide, false, int32(offsetof(SlideRec, pMap)), 0x777, 0},
      {"Graph pMap", kClassGraphChart, false, int32(offsetof(GraphRec, pMap)), 0x777, 0},
      {"Picture pixmap", kClassPicture, false, int32(offsetof(PictureRec, pixmap)), 0x777, 0},
      {"control being edited", kClassNumeric, false, 0, 0x8000, 0},
      {"controller being edited", kClassFPDataController, false, 0, 0x8000, 0},
      {"diagram being edited", kClassDiagram, true, 0, 0x10000, 0},
      {"hot wire", kClassSignal, true, 0, 0x1000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    OHeap h = c.diagram ? bd_ : fp_;
    const ObjClassRec *rec = ObjClassRecByIndex(c.cls);
    const int32 size = std::max<int32>(rec->instanceSize, 64);
    const int32 o = NewOHeapObj(h, size, c.cls);
    std::memset(*h + o, 0, size_t(size));
    // The rest of the object is zero, so for the cases at offset 0 the whole flags word in the
    // copy must be 0. The 0x777 values are mere marks and not addresses of records.
    W(h, o, c.at / 4) = c.value;
    ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
    ASSERT_EQ(UndoBackupObj(h, o), 0);
    EXPECT_EQ(W(h, UndoGetBackup(h, o), c.at / 4), c.inCopy);
    EXPECT_EQ(UndoCloseTransaction(vi_), 0);
    UndoPurgeVI(vi_);
    DisposeOHeapObj(h, o);
  }
}

TEST_F(ClassUndo, AGraphRelaysOutAfterEveryStep) {
  const int32 g = NewOHeapObj(fp_, int32(sizeof(GraphRec)) + 64, kClassGraphChart);
  std::memset(*fp_ + g, 0, sizeof(GraphRec));
  Change(fp_, g, 5, 99);
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  // This is the bit the step helper of the class test clears before it compares snapshots.
  EXPECT_TRUE(W(fp_, g, 0) & 0x100000);
  EXPECT_EQ(W(fp_, g, 5), 0);
  UndoPurgeVI(vi_);
  DisposeOHeapObj(fp_, g);
}

// ---- VI-level data ----

TEST_F(ClassUndo, VIFieldsAreUndoneOnlyWithinTheirMasks) {
  // The masks have to be filled in before anything is compared or undone. A mask of 0, as in field
  // 4, means that no bit of that field comes back on undo.
  InitUndoMasks();
  const uInt32 masks[8] = {0x1FB, 0x1A1, 0x8220, 0x32F4E0, 0, 0x3D, 0x4E0000, 0x607};
  for (int f = 0; f < 8; ++f) EXPECT_EQ(viUndoableMasks[f], masks[f]) << "field " << f;

  struct Case {
    const char *name;
    // A pointer to member lets one loop run the same steps on different words of the record.
    uInt32 InstrRec::*field;
    uInt32 change, restored;  // bits flipped; bits of them undo puts back
  };
  const Case cases[] = {
      {"a state bit under the mask", &InstrRec::state, 0x20, 0x20},
      {"a run-state bit outside the mask", &InstrRec::state, 0x2, 0},
      {"both at once", &InstrRec::state, 0x22, 0x20},
      {"a flags bit", &InstrRec::flags, 0x2000, 0x2000},
      {"flags2: never undone", &InstrRec::flags2, 0x4000, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const uInt32 before = Rec()->*c.field;
    ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
    ASSERT_EQ(UndoBackupVIData(vi_, kUndoKindVIFields), 0);
    Rec()->*c.field ^= c.change;
    // This second call comes after the change. Were it recorded, undo would bring back the changed
    // value instead of the first one.
    ASSERT_EQ(UndoBackupVIData(vi_, kUndoKindVIFields), 0) << "once per transaction and kind";
    EXPECT_EQ(UndoDataRecordCount(Bkup(), UndoGetOpenEntry(Bkup())), 1);
    EXPECT_EQ(UndoCloseTransaction(vi_), 0);
    const uInt32 after = Rec()->*c.field;
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    // With 0x22 flipped and 0x20 restorable, undo turns only 0x20 back and leaves 0x2 as the
    // change set it. A bit outside the mask therefore keeps its present value instead of its value
    // from the backup.
    EXPECT_EQ(Rec()->*c.field, after ^ c.restored);
    ASSERT_EQ(UndoStep(vi_, 1), 0);
    EXPECT_EQ(Rec()->*c.field, after);
    UndoPurgeVI(vi_);
    // Bits outside the masks are still changed at this point, so the word is reset by hand for the
    // next case.
    Rec()->*c.field = before;
  }
}

TEST_F(ClassUndo, VIHandlesTradeOwnershipWithTheBackup) {
  InitUndoMasks();
  auto handle = [](const char *s) {
    UHandle h = AZNewHandle(int32(std::strlen(s)));
    std::memcpy(*h, s, std::strlen(s));
    return h;
  };
  Rec()->desc = handle("first");
  Rec()->title = handle("Title");
  Rec()->priority = 1;
  const int32 bytes0 = LiveBytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // The description is a backup kind of its own, so an edit that touches other fields as well has
  // to back up both kinds.
  ASSERT_EQ(UndoBackupVIData(vi_, kUndoKindDescription), 0);
  ASSERT_EQ(UndoBackupVIData(vi_, kUndoKindVIFields), 0);
  // The live handle is really freed. Undo can bring "first" back only if the backup made a
  // duplicate of its own before this.
  AZDisposeHandle(Rec()->desc);
  Rec()->desc = handle("second");
  AZDisposeHandle(Rec()->title);
  // Covers a handle that becomes null: undo must put one back into the empty field, and redo must
  // empty it again.
  Rec()->title = nullptr;
  Rec()->priority = 3;
  Rec()->prefExecSystem = 2;
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Bytes(Rec()->desc), "first");
  EXPECT_EQ(Bytes(Rec()->title), "Title");
  EXPECT_EQ(Rec()->priority, 1);
  EXPECT_EQ(Rec()->prefExecSystem, 0);
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(Bytes(Rec()->desc), "second");
  EXPECT_EQ(Rec()->title, nullptr);
  EXPECT_EQ(Rec()->priority, 3);
  UndoPurgeVI(vi_);
  // The count is taken after the redo, when the VI owns "second" and no title: 6 bytes of text
  // where bytes0 had 5 for "first" and 5 for "Title".
  EXPECT_LT(LiveBytes(), bytes0) << "the title went with the edit; every backup's copy was freed";
  AZDisposeHandle(Rec()->desc);
  Rec()->desc = nullptr;
}

// ---- Class-private data ----

// A test class with private data: one datum outside the heap (gDatum),
// at the data-space offset kept in the object's word 1, saved with its key
// (kind -1004) and exchanged.
int32 gSwaps = 0, gDisposed = 0, gDatum = 0;
int32 PrivGet(OHeap h, int32 o, ObjArg) { return W(h, o, 1); }
int32 PrivBackUp(OHeap h, int32 o, ObjArg kind, ObjArg key) {
  // The engine decides whether a record is needed: not for a kind and key already saved in this
  // transaction, and not for an object created in it. Skipping counts as success and returns 0.
  if (UndoSkipPrivBackup(h, o, kind.Int(), key.Int())) return 0;
  auto *p = static_cast<int32 *>(UndoNewPrivBackup(h, o, 8, kind.Int()));
  if (!p) return 2;
  // The 8-byte record is the key followed by the datum as it was before the change.
  p[0] = key.Int();
  p[1] = gDatum;
  return 0;
}
int32 PrivSwap(OHeap h, int32 o, ObjArg data, ObjArg) {
  ++gSwaps;
  int32 *p = data.Ptr<int32>();
  // Exchanging instead of copying lets one record serve both directions: after an undo it holds
  // the newer value, ready for the redo.
  std::swap(p[1], gDatum);
  return 0;
}
int32 PrivDispose(OHeap, int32, ObjArg, ObjArg, ObjArg) { return ++gDisposed, 0; }

class PrivUndo : public ClassUndo {
 protected:
  void SetUp() override {
    ClassUndo::SetUp();
    ObjSetMethod<kMsgGetBackUpData>(kOwner, PrivGet);
    ObjSetMethod<kMsgBackUpData>(kOwner, PrivBackUp);
    ObjSetMethod<kMsgSwapBackUpData>(kOwner, PrivSwap);
    ObjSetMethod<kMsgDisposeBackUpData>(kOwner, PrivDispose);
    gSwaps = gDisposed = 0;
  }
  void TearDown() override {
    // The methods were installed on the class itself, not on an object, so they are taken out
    // again before other tests use owners.
    for (int s : {kMsgGetBackUpData, kMsgBackUpData, kMsgSwapBackUpData, kMsgDisposeBackUpData})
      ObjSetErrorMethod(kOwner, s);
    ClassUndo::TearDown();
  }
};

TEST_F(PrivUndo, AKindBackedUpTwiceKeepsTheFirstState) {
  const int32 o = Owner(fp_);
  gDatum = 10;
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  struct Step {
    int32 key, value;
    int32 records;
  };
  // Key -1 stands for any; the same key once; another key a record of its own.
  const Step steps[] = {{3, 11, 1}, {3, 12, 1}, {4, 13, 2}, {-1, 14, 2}};
  for (const Step &s : steps) {
    ASSERT_EQ(ObjSendBackUpData(fp_, o, kUndoPrivGeneral, s.key), 0);
    gDatum = s.value;
    EXPECT_EQ(UndoDataRecordCount(Bkup(), UndoGetOpenEntry(Bkup())), s.records) << "key " << s.key;
  }
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  // Two records exist: key 3 saved 10 and key 4 saved 12. Undo exchanges key 4 first, which gives
  // 12, then key 3, which gives 10. The records now hold 14 and 12.
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(gDatum, 10) << "newest first: the first state comes back last";
  // Redo has to run oldest first: key 3 gives 12, then key 4 gives 14. In the other order the
  // datum would end at 12.
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(gDatum, 14);
  UndoPurgeVI(vi_);
  EXPECT_EQ(gDisposed, 2);
  FreeOwner(fp_, o);
}

TEST_F(PrivUndo, TheFirstUndoPrunesBackupsTheObjectsCopyMakesRedundant) {
  struct Case {
    const char *name;
    bool objectBackedUp;
    int32 copyOffset;  // the copy's data offset after the change
    int32 kept;
  };
  const Case cases[] = {
      {"only the private data changed", false, 0, 1},
      {"the object too, same data", true, 100, 1},
      {"the object got data of its own", true, 200, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int32 o = Owner(fp_);
    // Word 1 is what PrivGet reports as the place of the private data. The object's backup copy
    // keeps 100, so writing 200 later makes the live object and its copy name different data.
    W(fp_, o, 1) = 100;
    gDatum = 1;
    ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
    ASSERT_EQ(UndoStartEdit(vi_), 0);
    if (c.objectBackedUp) {
      ASSERT_EQ(UndoBackupObj(fp_, o), 0);
    }
    ASSERT_EQ(ObjSendBackUpData(fp_, o, kUndoPrivGeneral, -1), 0);
    gDatum = 2;
    if (c.objectBackedUp) W(fp_, o, 1) = c.copyOffset;
    EXPECT_EQ(UndoCloseTransaction(vi_), 0);
    // Fetched before the undo, while this entry is still the next one to be undone.
    const int32 entry = UndoGetUndoEntry(vi_);
    ASSERT_EQ(UndoStep(vi_, 0), 0);
    EXPECT_EQ(gDatum, 1);
    EXPECT_EQ(UndoDataRecordCount(Bkup(), entry), c.kept);
    ASSERT_EQ(UndoStep(vi_, 1), 0);
    // In the last case the first undo exchanges the datum back to 1 and then drops the record, so
    // redo finds nothing to exchange and the datum stays 1.
    EXPECT_EQ(gDatum, c.kept ? 2 : 1) << "a pruned backup is no longer exchanged";
    UndoPurgeVI(vi_);
    FreeOwner(fp_, o);
  }
}

TEST_F(PrivUndo, ABackupOfAnObjectMadeInTheTransactionIsSkipped) {
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  const int32 o = UndoNewObj(fp_, 16, kOwner);
  ASSERT_NE(o, 0);
  EXPECT_TRUE(UndoIsNewInOpenTransaction(fp_, o));
  // Undoing a creation removes the object altogether, so its private data needs no earlier state
  // and no record is added.
  ASSERT_EQ(ObjSendBackUpData(fp_, o, kUndoPrivGeneral, -1), 0);
  EXPECT_EQ(UndoDataRecordCount(Bkup(), UndoGetOpenEntry(Bkup())), 0);
  EXPECT_EQ(UndoAddDataRecord(nullptr, 0, fp_, o, -1004, 0), kUndoErrNoTransaction);
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  // The backup heap still exists, but its transaction is closed; a record can be added only to an
  // open one.
  EXPECT_EQ(UndoAddDataRecord(Bkup(), 0, fp_, o, -1004, 0), kUndoErrNoTransaction);
  UndoPurgeVI(vi_);
}

}  // namespace

namespace {

// ---- Private data of the numeric controls and the scale ----

// The range record of a float64 numeric and the mapping record of a scale
// in the VI's data space; the type manager knows the VI.
class RangeUndo : public ClassUndo {
 protected:
  // The range is three doubles, 24 bytes from offset 600, and so ends at 624, before the scale
  // record begins.
  static constexpr int32 kRange = 600, kScale = 640;
  void SetUp() override {
    ClassUndo::SetUp();
    ASSERT_EQ(TMInit(), 0);
    // The type manager must know the VI before a type descriptor is added to its panel heap below.
    ASSERT_EQ(TMNewVI(vi_), 0);
    // The data space is grown to reach past the offsets used here, with the new bytes cleared.
    ASSERT_EQ(DSSetHSzClr(ds_, 1024), 0);
    ExecAttachFPHeap(DSOf(ds_), reinterpret_cast<UHandle>(fp_), 0);
    const uInt8 f64[] = {4, 0, 0x0A, 0};
    num_ = NewOHeapObj(fp_, int32(sizeof(NumericRec)), kClassNumeric);
    std::memset(*fp_ + num_, 0, sizeof(NumericRec));
    kx::ObjRec<DataDisplayObjectRec>(fp_, num_)->typeDesc = TMAddTypeDesc(fp_, const_cast<uInt8 *>(f64));
    kx::ObjRec<NumericRec>(fp_, num_)->dsOffset = kRange;
    SetRange(0, 10, 1);
    scale_ = NewOHeapObj(fp_, int32(sizeof(ScaleRec)), kClassScale);
    std::memset(*fp_ + scale_, 0, sizeof(ScaleRec));
    kx::ObjRec<ScaleRec>(fp_, scale_)->dsOffset = kScale;
    // Starts as a marker being edited, so that the reset to -1 by an exchange can be seen.
    kx::ObjRec<ScaleRec>(fp_, scale_)->activeMarker = 2;
    Scale()->dMin = 0;
    Scale()->dMax = 100;
    Scale()->List = DSNewHClr(4);
  }
  void TearDown() override {
    // The entries go first, while the data space, the type manager's VI and the attached panel
    // heap that their methods may use are still there.
    UndoPurgeVI(vi_);
    if (Scale()->List) DSDisposeHandle(Scale()->List);
    TMDisposeVI(vi_);
    ExecAttachFPHeap(DSOf(ds_), nullptr, 0);
    ClassUndo::TearDown();
  }
  // Worked out anew on each call from the handle's current block, because the data space can move.
  double *Range() { return reinterpret_cast<double *>(*ds_ + kRange); }
  ScaleData *Scale() { return reinterpret_cast<ScaleData *>(*ds_ + kScale); }
  void SetRange(double lo, double hi, double inc) {
    Range()[0] = lo;
    Range()[1] = hi;
    Range()[2] = inc;
  }
  std::vector<double> RangeNow() { return {Range()[0], Range()[1], Range()[2]}; }
  int32 num_ = 0, scale_ = 0;
};

TEST_F(RangeUndo, ANumericsRangeIsUndoneAndRedone) {
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  ASSERT_EQ(ObjSendBackUpData(fp_, num_, kUndoPrivGeneral, -1), 0);
  SetRange(5, 20, 2);
  // The range is 5, 20, 2 at this point. The call must add nothing, so that undo returns to 0, 10,
  // 1 and not to this middle state.
  ASSERT_EQ(ObjSendBackUpData(fp_, num_, kUndoPrivGeneral, -1), 0);
  SetRange(6, 30, 3);
  const int32 entry = UndoGetOpenEntry(Bkup());
  EXPECT_EQ(UndoDataRecordCount(Bkup(), entry), 1) << "a kind backed up twice keeps the first state";
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(RangeNow(), (std::vector<double>{0, 10, 1}));
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(RangeNow(), (std::vector<double>{6, 30, 3}));
  // The dump of what the record saved (after redo: the state before).
  DataRecord r{};
  ASSERT_TRUE(UndoDataRecordAt(Bkup(), entry, 0, &r));
  std::string text;
  // Redo left the old range in the record. The dump prints each double with its low byte first: 10
  // is 0x4024000000000000 and appears as 0000000000002440.
  ObjSendDumpBackUpData(fp_, num_, entry, UndoDataBackupBytes(Bkup(), r.backup), r.kind, &text);
  EXPECT_EQ(text,
            "\nStdNum Private data\n"
            "0000000000000000\n"
            "0000000000002440\n"
            "000000000000f03f\n");
}

TEST_F(RangeUndo, AScalesMappingIsUndoneWithItsMarkerList) {
  const int32 bytes0 = LiveBytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  ASSERT_EQ(ObjSendBackUpData(fp_, scale_, kUndoPrivGeneral, -1), 0);
  Scale()->dMax = 50;
  *reinterpret_cast<int32 *>(*Scale()->List) = 0;  // markers unchanged in count
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(Scale()->dMax, 100);
  // Backup and live record each need a marker list of their own. If they shared one, a later
  // dispose would leave the other with a dead handle.
  EXPECT_TRUE(DSIsValidHandle(Scale()->List));
  EXPECT_EQ(kx::ObjRec<ScaleRec>(fp_, scale_)->activeMarker, -1) << "no marker is edited after an exchange";
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(Scale()->dMax, 50);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  UndoPurgeVI(vi_);
  // The live list has the same size as at the start, so the total matches only if the saved
  // duplicate is gone.
  EXPECT_EQ(LiveBytes(), bytes0) << "the saved marker list is freed with the entry";
}

// CheckBackUpData bits of each kind, as the Data Backup's check reports
// them: a record smaller than the class saves, a damaged handle.
TEST_F(RangeUndo, CheckBitsOfEachKind) {
  alignas(8) uInt8 saved[sizeof(ScaleData)] = {};
  struct Case {
    const char *name;
    bool scale;
    int32 size;
    UHandle list;
    int32 bits;
  };
  // The sizes sit on the boundary: 24 bytes are the three doubles and 23 is one short; likewise 96
  // and 95 for the scale. The stale list is the buffer's own address, which is not null but is no
  // handle either.
  const Case cases[] = {
      {"range whole", false, 24, nullptr, 0},
      {"range short", false, 23, nullptr, kInsaneSize},
      {"scale whole", true, 96, nullptr, 0},
      {"scale short", true, 95, nullptr, kInsaneSize},
      {"scale with a stale list", true, 96, reinterpret_cast<UHandle>(saved), kInsaneId},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(saved, 0, sizeof saved);
    reinterpret_cast<ScaleData *>(saved)->List = c.list;
    // Only the size passed in varies. The buffer is always large enough, so the short cases read
    // no memory beyond it.
    EXPECT_EQ(ObjSendCheckBackUpData(fp_, c.scale ? scale_ : num_, 0, saved, kUndoPrivGeneral, c.size), c.bits);
  }
}

}  // namespace

namespace {

// ---- A subVI made from the diagram selection ----

int32 gMade = 0, gMadeNode = 0;

TEST_F(ClassUndo, ASubVIFromTheSelectionIsMadeAgainOnRedo) {
  const int32 a = NewOHeapObj(bd_, 36, kClassStandardNode), b = NewOHeapObj(bd_, 36, kClassStandardNode);
  const int32 node = NewOHeapObj(bd_, 52, kClassSubVI);
  std::memset(*bd_ + a, 0, 36);
  std::memset(*bd_ + b, 0, 36);
  std::memset(*bd_ + node, 0, 52);
  // Word 2 of the diagram's root leads to its selection list: a count, then the offsets of the
  // selected objects.
  const int32 sel = Root(bd_, 2);
  W(bd_, sel, 0) = 2;
  W(bd_, sel, 1) = a;
  W(bd_, sel, 2) = b;
  gMade = gMadeNode = 0;
  // Stands in for the real creation and merely counts calls. The lambda captures nothing, so its
  // results have to go into globals.
  UndoHooks().createSubVIFromSel = [](OHeap, int32 n) -> MgErr {
    ++gMade;
    gMadeNode = n;
    return mgNoErr;
  };
  const int32 bytes0 = LiveBytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  // Even with a transaction open this fails, because the node is stored in the selection's record
  // and that does not exist yet.
  EXPECT_EQ(UndoSetSubVIFromSelNode(bd_, node), kUndoErrNoTransaction) << "no selection saved yet";
  ASSERT_EQ(UndoBackupSubVIFromSel(bd_), 0);
  ASSERT_EQ(UndoBackupSubVIFromSel(bd_), 0);
  EXPECT_EQ(UndoDataRecordCount(Bkup(), UndoGetOpenEntry(Bkup())), 1) << "once per transaction";
  EXPECT_EQ(UndoSetSubVIFromSelNode(bd_, node), 0);
  W(bd_, sel, 0) = 0;  // the creation replaced the selection
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(gMade, 0) << "undo makes nothing";
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(gMade, 1);
  EXPECT_EQ(gMadeNode, node);
  // The list is looked up through the root again, since the redo may have put another list object
  // in place of the old one. The count was set to 0 after the backup, so 2 can come only from the
  // saved selection.
  EXPECT_EQ(W(bd_, Root(bd_, 2), 0), 2) << "the saved selection is selected again";
  UndoPurgeVI(vi_);
  EXPECT_EQ(LiveBytes(), bytes0) << "the saved selection goes with the entry";
  for (const kx::RaisedFailure &f : kx::RaisedFailures()) ADD_FAILURE() << f.text;
}

}  // namespace

namespace {

// Data-space strings start with a 4-byte count, which is skipped here, unlike in Bytes, where the
// whole handle is returned.
std::string LStr(UHandle h) {
  return h ? std::string(reinterpret_cast<const char *>(*h + 4), size_t(*reinterpret_cast<int32 *>(*h))) : "";
}
UHandle NewLStr(const char *s) {
  const int32 n = int32(std::strlen(s));
  UHandle h = DSNewHandle(4 + n);
  std::memcpy(*h, &n, 4);
  std::memcpy(*h + 4, s, size_t(n));
  return h;
}

TEST_F(RangeUndo, AnArraysDefaultElementIsUndoneDeep) {
  const uInt8 strings[] = {18, 0, 0x40, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF, 8, 0, 0x30, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const int32 arr = NewOHeapObj(fp_, int32(sizeof(ArrayRec)), kClassArray);
  std::memset(*fp_ + arr, 0, sizeof(ArrayRec));
  kx::ObjRec<DataDisplayObjectRec>(fp_, arr)->typeDesc = TMAddTypeDesc(fp_, const_cast<uInt8 *>(strings));
  kx::ObjRec<ArrayRec>(fp_, arr)->dsOffset = 700;
  // The default element lies 12 bytes past the array's data offset. The reference points into the
  // data-space block itself and is good only while that block stays where it is.
  UHandle &elem = *reinterpret_cast<UHandle *>(*ds_ + 700 + 12);
  elem = NewLStr("ab");
  const int32 bytes0 = LiveBytes();
  ASSERT_EQ(UndoOpenTransaction(vi_, kUndoGeneric), 0);
  ASSERT_EQ(ObjSendBackUpData(fp_, arr, kUndoPrivGeneral, -1), 0);
  // Frees the live string after the backup, so "ab" can return only from a deep copy; a saved
  // handle value alone would now be dead.
  DSDisposeHandle(elem);
  elem = NewLStr("cd");
  EXPECT_EQ(UndoCloseTransaction(vi_), 0);
  EXPECT_EQ(UndoCheckVI(vi_), 0);
  ASSERT_EQ(UndoStep(vi_, 0), 0);
  EXPECT_EQ(LStr(elem), "ab");
  ASSERT_EQ(UndoStep(vi_, 1), 0);
  EXPECT_EQ(LStr(elem), "cd");
  std::string text;
  DataRecord r{};
  ASSERT_TRUE(UndoDataRecordAt(Bkup(), UndoGetUndoEntry(vi_), 0, &r));
  ObjSendDumpBackUpData(fp_, arr, 0, UndoDataBackupBytes(Bkup(), r.backup), r.kind, &text);
  EXPECT_EQ(text, "\nArray scalar default data\n");
  UndoPurgeVI(vi_);
  // "cd" is as long as "ab", so the totals agree once the saved string is freed.
  EXPECT_EQ(LiveBytes(), bytes0) << "the saved element is freed with the entry";
  DSDisposeHandle(elem);
  elem = nullptr;
}

}  // namespace
