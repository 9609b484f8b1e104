// Standard controls placed on the panel of a VI in the started engine,
// saved with the VI and loaded back.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "appenv.h"
#include "failurelog.h"
#include "kxappinit.h"
#include "kxenginewiring.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kximageref.h"
#include "kxpicc.h"
#include "kxload.h"
#include "kxobjlist.h"
#include "kxobjparts.h"
#include "kxpanel.h"
#include "kxpanelinit.h"
#include "kxparts.h"
#include "kxsave.h"
#include "kxtypemgr.h"
#include "mgimage.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "shellneighbours.h"
#include "tdbuild.h"
#include "vibuilder.h"

namespace {

// Starts the engine, places controls on the panel of a new VI, saves and disposes that VI, then
// loads the file and checks what came back. Objects are int32 positions within one panel's heap,
// so after a load each test looks the control up again through the new panel's list. Wire runs
// first in each test, and each test ends with SetDebugging(false) and AppCleanup, since the
// fixture has no TearDown of its own. PanelImages builds on these helpers to follow the image held
// by a control's frame.
class PanelPlace : public apptest::AppEnvTest {
 protected:
  void Wire() {
    Config(KX_MAIN_RSC);
    ShellNeighbourHooks().wMain = [] { return MgErr{mgNoErr}; };
    // The manager wiring goes in before Start, the subsystem wiring after it, and AppInit comes
    // last because it runs on both.
    InstallManagerWiring();
    Start();
    InstallSubsystemWiring();
    ASSERT_EQ(AppInit(), 0);
    // Drops whatever start-up raised, so the scans of RaisedFailures at the end of a test see only
    // what the test itself caused.
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
  }
  static OHeap Panel(InstrHandle vi) { return reinterpret_cast<OHeap>(reinterpret_cast<InstrRec *>(*vi)->fpHeap); }
  // kRootTopWord counts words, so it is multiplied by 4 to give a byte offset; fields such as
  // kLabelText are added as they are.
  static int32 Top(OHeap heap) { return kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord); }
  // A missing label, text record or text gives "", so a lost label shows up as a failed comparison
  // with "Gain" and not as a null access.
  static std::string LabelText(OHeap heap, int32 ctl) {
    const int32 label = ObjFindPart(heap, ctl, kPartLabel, 0);
    TRec te = label ? reinterpret_cast<TRec>(kx::OHeapWord(heap, label + kLabelText)) : nullptr;
    LStrHandle t = te ? TGetText(te) : nullptr;
    return t && *t ? std::string(reinterpret_cast<const char *>((*t)->str), static_cast<size_t>((*t)->cnt)) : "";
  }
};

TEST_F(PanelPlace, AStandardControlPlacedOnAPanelSavesAndLoadsBack) {
  Wire();
  // Pascal string: the first byte, 9, is the length of "Placed.vi" and has to change with the
  // name.
  InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x09Placed.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  OHeap heap = Panel(vi);
  const int32 fp = Top(heap);
  // The Front Panel's Init made its lists and key slots.
  ASSERT_TRUE(ObjListIsValid(heap, kx::OHeapWord(heap, fp + kClusterDdoList)));
  EXPECT_EQ(ObjListCount(heap, kx::OHeapWord(heap, fp + kFPKeyMappingList)), kKeySlotCount);

  // The control gets its label from the name inside the type descriptor: "Gain" is set only here,
  // and LabelText must find it on the new control.
  tdtest::Bytes td = tdtest::TD("f64");
  tdtest::AddName(td, "Gain");
  const TypeID type = TMAddTypeDesc(heap, td.data());
  const int32 ctl = CreateCtrlForType(heap, fp, heap, type, 0, kStyleModern);
  ASSERT_NE(ctl, 0);
  EXPECT_EQ(LabelText(heap, ctl), "Gain");
  // The panel's list holds the control's owner, not the control. After the load the same link is
  // followed the other way, from the list entry through its ddo field to the control.
  const int32 dco = kx::PartHdr(heap, ctl)->owner;
  ASSERT_EQ(ObjListEntry(heap, kx::OHeapWord(heap, fp + kClusterDdoList), 0), dco);

  const std::string file = dir_ + "/tmp/Placed.vi";
  Path path = apptest::EnginePath(file);
  ASSERT_EQ(SaveInstrument(vi, kSaveDiagram, path), 0);
  // The original goes before the load, so what is checked below can only have come from the file.
  DisposeVI(vi, 1);

  ResFileRefNum rf = 0;
  ASSERT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0);
  InstrHandle loaded = nullptr;
  EXPECT_EQ(LoadInstrument(path, 0, nullptr, rf, &loaded, 0), 2);
  FDisposePath(path);
  ASSERT_NE(loaded, nullptr);
  OHeap back = Panel(loaded);
  ASSERT_NE(back, nullptr);
  // heap, ctl and dco belonged to the disposed VI; the control is found again from the loaded
  // panel's own list.
  const int32 controllers = kx::OHeapWord(back, Top(back) + kClusterDdoList);
  ASSERT_EQ(ObjListCount(back, controllers), 1);
  const int32 again = kx::ObjRec<FrontPanelDataControllerRec>(back, ObjListEntry(back, controllers, 0))->ddo;
  EXPECT_EQ(kx::panel::ClassOf(back, again), kClassNumeric);
  EXPECT_EQ(LabelText(back, again), "Gain");
  ConstTDPtr loadedType = TMGetTypeDesc(back, kx::ObjRec<DataDisplayObjectRec>(back, again)->typeDesc);
  ASSERT_NE(loadedType, nullptr);
  EXPECT_EQ(TDCode(loadedType), 10);
  DisposeVI(loaded, 1);
  // Only assertions fail the test; other kinds of raised record, such as debug lines, may be
  // present.
  for (const kx::RaisedFailure &f : kx::RaisedFailures())
    if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  kx::SetDebugging(false);
  AppCleanup();
}

// Control files: a control VI whose panel holds one control is taken; a
// VI of another kind, or a control VI with two controls, gives nothing.
TEST_F(PanelPlace, OnlyAControlVIWithOneControlIsAControlFile) {
  Wire();
  // Each refused row breaks one condition only: Plain.vi has one control but the wrong kind, while
  // Two.ctl and None.ctl have the right kind but the wrong number of controls.
  struct Case {
    const char *leaf;
    int16 kind;
    int32 controls;
    bool taken;
  };
  const Case cases[] = {{"One.ctl", kVITypeControl, 1, true},
                        {"Plain.vi", kVITypeNormal, 1, false},
                        {"Two.ctl", kVITypeControl, 2, false},
                        {"None.ctl", kVITypeControl, 0, false}};
  for (const Case &c : cases) {
    std::vector<vibuild::Terminal> terminals;
    for (int32 i = 0; i < c.controls; ++i) terminals.push_back({int16(i), 0, false, kClassNumeric});
    vibuild::VIBuilder b(c.leaf);
    b.Kind(c.kind).Panel(vibuild::TerminalPanel(terminals)).Types();
    // The files stay in the tmp folder after the loop, because One.ctl and Two.ctl are placed on a
    // panel further down.
    Path path = apptest::EnginePath(dir_ + "/tmp/" + c.leaf);
    ASSERT_EQ(b.Write(path), 0) << c.leaf;
    InstrHandle vi = LoadControlFile(reinterpret_cast<ConstPStr>("\x01x"), path);
    EXPECT_EQ(vi != nullptr, c.taken) << c.leaf;
    if (vi) {
      EXPECT_NE(ControlFileControl(vi), 0);
    }
    FDisposePath(path);
  }
  // Placed on a panel: a copy centred on the point; a wrong file places
  // nothing.
  InstrHandle target = NewVICore(reinterpret_cast<ConstPStr>("\x09Target.vi"), kVITypeNormal);
  ASSERT_NE(target, nullptr);
  OHeap heap = Panel(target);
  Path one = apptest::EnginePath(dir_ + "/tmp/One.ctl"), two = apptest::EnginePath(dir_ + "/tmp/Two.ctl");
  // Point takes the vertical coordinate first, so 50 is compared with the middle of top and
  // bottom, and 60 with the middle of left and right. The halving is in integers: a box from 40 to
  // 61 gives 101 / 2 = 50.
  const int32 placed = PlaceCustomControl(heap, Point{50, 60}, nullptr, one, 0);
  ASSERT_NE(placed, 0);
  EXPECT_EQ(kx::panel::ClassOf(heap, placed), kClassNumeric);
  const Rect b = kx::PartHdr(heap, placed)->bounds;
  EXPECT_EQ((b.top + b.bottom) / 2, 50);
  EXPECT_EQ((b.left + b.right) / 2, 60);
  EXPECT_EQ(PlaceCustomControl(heap, Point{50, 60}, nullptr, two, 0), 0);
  FDisposePath(one);
  FDisposePath(two);
  DisposeVI(target, 1);
  kx::SetDebugging(false);
  AppCleanup();
}

// The standard controls' frames are built-in images drawn through the
// image table; saved with the VI as their numbers, they load back as the
// same shared images. A line shown by an object is its own copy, saved with
// its ends in a 'PICC' resource; a damaged copy loads with the ends its
// rectangle gives.
class PanelImages : public PanelPlace {
 protected:
  // A numeric of the modern look on a new VI, and its frame part.
  int32 FramedNumeric(InstrHandle vi, int32 *frame) {
    // *frame becomes 0 when no control was made, so a caller can test the result and the frame
    // separately.
    OHeap heap = Panel(vi);
    tdtest::Bytes td = tdtest::TD("f64");
    const TypeID type = TMAddTypeDesc(heap, td.data());
    const int32 ctl = CreateCtrlForType(heap, Top(heap), heap, type, 0, kStyleModern);
    *frame = ctl ? ObjFindPart(heap, ctl, kPartFrame, 0) : 0;
    return ctl;
  }
  // Takes over vi: it is disposed after the save, and positions in its heap mean nothing
  // afterwards. The loaded VI belongs to the caller. tamper, when given, edits the resource file
  // between save and load. The checks are EXPECTs because ASSERT can't be used in a function that
  // returns a value.
  InstrHandle SaveAndLoad(InstrHandle vi, const std::string &leaf, void (*tamper)(ResFileRefNum) = nullptr) {
    const std::string file = dir_ + "/tmp/" + leaf;
    Path path = apptest::EnginePath(file);
    EXPECT_EQ(SaveInstrument(vi, kSaveDiagram, path), 0);
    DisposeVI(vi, 1);
    if (tamper) {
      ResFileRefNum rw = 0;
      EXPECT_EQ(ROpenFile(path, 0, &rw, nullptr, nullptr), 0);
      tamper(rw);
      // The changes are written out and the file closed before it is opened again, so the load
      // reads the tampered resources.
      EXPECT_EQ(RUpdateFile(rw), 0);
      RCloseFile(rw);
    }
    ResFileRefNum rf = 0;
    EXPECT_EQ(ROpenFile(path, openReadOnly, &rf, nullptr, nullptr), 0);
    InstrHandle loaded = nullptr;
    EXPECT_EQ(LoadInstrument(path, 0, nullptr, rf, &loaded, 0), 2);
    FDisposePath(path);
    return loaded;
  }
  // Follows the first entry of the panel's list to its control and from there to the frame, so it
  // suits only panels that hold at least one control.
  static int32 FrameOf(InstrHandle vi) {
    OHeap back = Panel(vi);
    const int32 controllers = kx::OHeapWord(back, Top(back) + kClusterDdoList);
    const int32 ctl = kx::ObjRec<FrontPanelDataControllerRec>(back, ObjListEntry(back, controllers, 0))->ddo;
    return ObjFindPart(back, ctl, kPartFrame, 0);
  }
  // The image's ID is the low 16 bits of the field, so 0x1002A gives 0x2A. The Rect that comes
  // back is really two Points laid end to end: top and left are the first end's v and h, bottom
  // and right the second's.
  static std::pair<Point, Point> Ends(int32 field) {
    Rect pts{};
    IProcGetRect(static_cast<ImageID>(field & 0xFFFF), &pts);
    Point p[2];
    std::memcpy(p, &pts, sizeof p);
    return {p[0], p[1]};
  }
  void NoAssertions() {
    for (const kx::RaisedFailure &f : kx::RaisedFailures())
      if (f.kind == kx::RaisedFailure::Assertion) ADD_FAILURE() << f.text;
  }
};

TEST_F(PanelImages, FramesAreBuiltInImagesSavedAsTheirNumbers) {
  Wire();
  // Every image of the table exists after start-up.
  for (int32 n = kFirstFPImage; n < kFirstFPImage + kFPImageCount; ++n)
    ASSERT_EQ(IGetKind(GlyphByIndex(n)), kPiccImage) << n;
  // The literal is split after the length byte because F is a hex digit: written in one piece, the
  // escape would read as \x09F.
  InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x09" "Framed.vi"), kVITypeNormal);
  ASSERT_NE(vi, nullptr);
  int32 frame = 0;
  ASSERT_NE(FramedNumeric(vi, &frame), 0);
  ASSERT_NE(frame, 0);
  OHeap heap = Panel(vi);
  const int32 image = kx::OHeapWord(heap, frame + kCosmImage);
  EXPECT_EQ(image, GlyphByIndex(10));
  // Drawn through the panel, the frame's procedure paints its bevel.
  PiccMsgBlock rq{};
  // The procedure receives the frame's own colours in the request block and writes its answer into
  // the same block, in kind.
  rq.fore = kx::OHeapWord(heap, frame + kCosmFgColor);
  rq.back = kx::OHeapWord(heap, frame + kCosmBgColor);
  IProcMessage(image, kPiccGetKind, &rq);
  EXPECT_EQ(rq.kind, kPiccShapeRect);
  InstrHandle loaded = SaveAndLoad(vi, "Framed.vi");
  ASSERT_NE(loaded, nullptr);
  const int32 again = FrameOf(loaded);
  ASSERT_NE(again, 0);
  // The whole field equals the table's image, with nothing in the upper 16 bits, so the frame came
  // back as the shared image and not as a copy.
  EXPECT_EQ(kx::OHeapWord(Panel(loaded), again + kCosmImage), GlyphByIndex(10));
  DisposeVI(loaded, 1);
  NoAssertions();
  kx::SetDebugging(false);
  AppCleanup();
}

TEST_F(PanelImages, ALineKeepsItsEndsInTheVIAndADamagedCopyTakesItsRectangle) {
  Wire();
  // Both passes run in one started engine, the first with the file as saved, the second with its
  // 'PICC' resource replaced.
  for (bool damage : {false, true}) {
    InstrHandle vi = NewVICore(reinterpret_cast<ConstPStr>("\x07Line.vi"), kVITypeNormal);
    ASSERT_NE(vi, nullptr);
    int32 frame = 0;
    ASSERT_NE(FramedNumeric(vi, &frame), 0);
    OHeap heap = Panel(vi);
    // The frame shows a decoration line of its own, its ends set apart
    // from what its rectangle would give.
    Rect r = kx::PartHdr(heap, frame)->bounds;
    int32 line = 0;
    ASSERT_EQ(MakeTemplateImage(kTemplateImageBuiltIn, 367, &line, &r), 0);
    ASSERT_GT(line, 0xFFFF);  // a registered copy, not the shared image
    EXPECT_NE(line & 0xFFFF, GlyphByIndex(367));
    // The four insets keep the ends away from those the rectangle would give. For a frame {0, 0,
    // 20, 60} they are v 2, h 3 and v 17, h 56, while the rectangle alone would give h 0 and 59,
    // both at v 9.
    Point ends[2] = {Point{static_cast<int16>(r.top + 2), static_cast<int16>(r.left + 3)},
                     Point{static_cast<int16>(r.bottom - 3), static_cast<int16>(r.right - 4)}};
    Rect packed{};
    std::memcpy(&packed, ends, sizeof packed);
    Rect bounds{};
    // IProcSetRect takes the ID alone, but the frame below must store the whole value, upper half
    // included. The address of bounds travels as an int32, which relies on 32-bit pointers.
    IProcSetRect(static_cast<ImageID>(line & 0xFFFF), &packed, static_cast<int32>(reinterpret_cast<intptr_t>(&bounds)));
    kx::OHeapWord(heap, frame + kCosmImage) = line;
    // The unary plus turns the lambda into a plain function pointer, so that both arms of the
    // conditional have the type SaveAndLoad takes.
    InstrHandle loaded =
        SaveAndLoad(vi, damage ? "Damaged.vi" : "Line.vi", damage ? +[](ResFileRefNum rw) {
          UHandle h = nullptr;
          ASSERT_EQ(RGetInd(rw, kx::FourCC("PICC"), 1, &h), 0);
          // The ID is read before the resource is removed, so the bad bytes can be added under the
          // same type and ID and be found in place of the good ones.
          int32 id = 0, type = 0;
          ASSERT_EQ(RGetInfo(h, &id, &type, nullptr), 0);
          ASSERT_EQ(RRemove(h, rw), 0);
          // Five bytes can't hold the four 16-bit coordinates of two ends, which need eight.
          UHandle bad = AZNewHandle(5);
          std::memset(*bad, 0x7F, 5);
          static const uInt8 kNoName[1] = {0};
          ASSERT_EQ(RAdd(bad, rw, kx::FourCC("PICC"), id, kNoName), 0);
        } : static_cast<void (*)(ResFileRefNum)>(nullptr));
    ASSERT_NE(loaded, nullptr);
    const int32 again = FrameOf(loaded);
    ASSERT_NE(again, 0);
    const int32 field = kx::OHeapWord(Panel(loaded), again + kCosmImage);
    ASSERT_GT(field, 0xFFFF) << "the loaded line is the object's own copy";
    // Although it is a copy, the image still knows which number of the table it was made from.
    EXPECT_EQ(FPImageNumberOf(static_cast<ImageID>(field & 0xFFFF)), 367);
    const auto [p1, p2] = Ends(field);
    if (!damage) {
      EXPECT_EQ(p1.h, ends[0].h);
      EXPECT_EQ(p1.v, ends[0].v);
      EXPECT_EQ(p2.h, ends[1].h);
      EXPECT_EQ(p2.v, ends[1].v);
    } else {
      // A horizontal line across the frame's middle.
      const Rect fb = kx::PartHdr(Panel(loaded), again)->bounds;
      // The rectangle's right and bottom lie just outside it, hence the - 1. With top 10 and
      // bottom 30 the line runs at (10 + 30 - 1) / 2 = 19.
      EXPECT_EQ(p1.h, fb.left);
      EXPECT_EQ(p2.h, fb.right - 1);
      EXPECT_EQ(p1.v, (fb.top + fb.bottom - 1) / 2);
      // The damage must be reported, but as a debug line naming 'PICC'; an assertion would fail
      // NoAssertions below.
      bool told = false;
      for (const kx::RaisedFailure &f : kx::RaisedFailures())
        told |= f.kind == kx::RaisedFailure::DebugLine && f.text.find("'PICC'") != std::string::npos;
      EXPECT_TRUE(told);
    }
    DisposeVI(loaded, 1);
  }
  NoAssertions();
  kx::SetDebugging(false);
  AppCleanup();
}

}  // namespace
