// The per-class Load and Unload methods over small heaps: data offsets from
// the data-space type map, the three forms of object strings, the version
// thresholds that mark objects for conversion, the resources each class
// reads with the resource-counter ids its Save method used, damaged
// resources, images through the shared image table, and the conversion
// passes.
// Every test unloads what it loaded and checks that the zones hold what they
// held before.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <filesystem>
#include <string>
#include <vector>

#include "bigendian.h"
#include "drawport.h"
#include "failurelog.h"
#include "font.h"
#include "hostpath.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxdatatype.h"
#include "kxextfunc.h"
#include "kximageref.h"
#include "kxloadmethods.h"
#include "kxneighbours.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjquery.h"
#include "kxtypemgr.h"
#include "kxvirecord.h"
#include "memzone.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgfont.h"
#include "mgimage.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgtextedit.h"
#include "mgthread.h"
#include "testenv.h"

namespace {

using Bytes = std::vector<uInt8>;

// Runs object loads against real heaps and a real resource file in a temporary folder. The
// LoadMethods fixture builds a panel heap and a diagram heap that point at each other, at one VI
// record and at the file; a test fills object words, adds resources and sends Load, then checks
// words, error codes and failure counts before sending Unload. The path of an id is the key to the
// whole: New stores a counter in the object, Load restores it, and the first resource read is
// counter plus one. SharedImages adds a ready image to the same fixture. The managers start once
// per process.
class Managers : public testing::Environment {
  void SetUp() override {
    ASSERT_EQ(InitMemoryZones(), 0);
    ASSERT_EQ(InitThreads(), 0);
    ASSERT_EQ(InitFileManager(), 0);
    ASSERT_EQ(InitResourceManager(), 0);
  }
};
// Registration happens during static initialisation, before the tests run. Google Test takes
// ownership of the environment object, so nothing here deletes it.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new Managers);

constexpr int32 kSTRG = kx::FourCC("STRG"), kHOBJ = kx::FourCC("HOBJ"), kCPST = kx::FourCC("CPST"),
                kDLLP = kx::FourCC("DLLP"), kOMId = kx::FourCC("OMId"), kTRec = kx::FourCC("TRec");

// The count runs on from the last ClearRaisedFailures, so a test either compares two readings or
// clears the list first.
int Asserts() { return kx::CountRaised(kx::RaisedFailure::Assertion); }
bool Logged(const std::string &text) {
  for (const auto &f : kx::RaisedFailures())
    if (f.text.find(text) != std::string::npos) return true;
  return false;
}

// Resource data is big-endian whatever the host is, so the tests' numbers go through StoreBE and
// not through a plain copy of the int32.
Bytes BE32(int32 v) {
  Bytes b(4);
  kx::StoreBE<int32>(b.data(), v);
  return b;
}
// A braced number among the parts is a one-element vector, so {3} adds a single byte of value 3,
// not three zero bytes. The packed string lists below use this for their length bytes.
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
Bytes Txt(const std::string &s) { return Bytes(s.begin(), s.end()); }
// A four-byte length and then the text: "Gain" becomes 00 00 00 04 followed by its four
// characters, eight bytes in all.
Bytes LStrBE(const std::string &s) { return Cat({BE32(int32(s.size())), Txt(s)}); }
// Takes the length from the count and not from a terminator, and answers "<null>" for a null
// handle so that a failed load shows up as a readable mismatch.
std::string Str(LStrHandle h) { return h ? std::string(reinterpret_cast<const char *>((*h)->str), (*h)->cnt) : "<null>"; }

// The data-space type map of the tests: the 528-byte header, an int32 and a
// float64, with the element descriptors at bytes 6, 14 and 18.
Bytes DSMap() {
  // Each descriptor starts with its own length, which gives the element starts: 6 + 8 = 14, 14 + 4
  // = 18, 18 + 4 = 22, the end of the map. The data offsets follow from the element sizes: 0, then
  // 528 after the header block, then 532 after the int32.
  Bytes td(22);
  auto w = [&](int32 at, int32 v) { kx::TDPut16(td.data() + at, v); };
  w(0, 22), w(2, kTDCluster), w(4, 3);
  w(6, 8), w(8, kTDFixedBlock), kx::TDPut32(td.data() + 10, 528);
  w(14, 4), w(16, kTDI32);
  w(18, 4), w(20, kTDF64);
  return td;
}

class LoadMethods : public testing::Test {
 protected:
  void SetUp() override {
    kx::ClearRaisedFailures();
    kx::SetDebugging(true);
    // The fake backend has to be in place before the fonts are initialised. TearDown undoes the
    // two in the opposite order.
    kxplat::SetFontBackend(std::make_shared<kxplat::FakeFontBackend>(kxplat::FakeFontScript{}));
    TXInitFonts();
    folder_ = kxtest::MakeTempFolder("loadmethods");
    std::string text;
    ASSERT_EQ(kxplat::HostToEngineText(folder_ + "/objects.rsc", &text), kxplat::HostPathStatus::ok);
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), &path_), 0);
    ASSERT_EQ(RCreateFile(path_, 0, kx::FourCC("KSTX"), kx::FourCC("KXIN"), 0666), 0);
    ASSERT_EQ(ROpenFile(path_, 0, &rf_, nullptr, nullptr), 0);
    const FontID standard[3] = {gAppFont, gSystemFont, gDialogFont};
    TSaveFontReference(gAppFont);
    ASSERT_EQ(TSaveFontTable(rf_, standard, 3), mgNoErr);
    // The record starts zeroed, so dsTM, ds and the flags read as unset until a test fills them.
    // TearDown depends on this for its check of dsTM.
    vi_ = AZNewHClr(kInstrRecSizeBytes);
    Rec()->kxVers = kEngineVersion;
    fp_ = NewOHeap(2000, kOHeapKindFPHP, 132, kClassHdrExtension);
    bd_ = NewOHeap(4000, kOHeapKindBDHP, 132, kClassHdrExtension);
    // The root's VI slot is a word index and is multiplied by 4, while the file slot is already a
    // byte offset. Handles are kept in 32-bit words, so this code needs 32-bit pointers.
    for (OHeap h : {fp_, bd_}) {
      kx::OHeapWord(h, OHeapRoot(h) + 4 * kRootVIWord) = reinterpret_cast<int32>(vi_);
      kx::OHeapWord(h, OHeapRoot(h) + kRootResFileByte) = rf_;
    }
    // Each heap names the other, which lets a diagram object reach its panel counterpart. The
    // terminal label test needs this link.
    kx::OHeapWord(fp_, OHeapRoot(fp_) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(bd_);
    kx::OHeapWord(bd_, OHeapRoot(bd_) + 4 * kRootLinkedHeapWord) = reinterpret_cast<int32>(fp_);
    Rec()->fpHeap = fp_;
    Rec()->bdHeap = bd_;
    LoadMethodHooks() = {};
    IInitImageMgr(350);
  }
  void TearDown() override {
    ICloseImageMgr();
    for (OHeap h : {fp_, bd_}) DisposeOHeap(h);
    // A test that disposes the map itself must also set dsTM to null, or the map would be disposed
    // a second time here.
    if (Rec()->dsTM) DSDisposeHandle(Rec()->dsTM);
    AZDisposeHandle(vi_);
    RCloseFile(rf_);
    FDisposePath(path_);
    TXFinishFonts();
    kxplat::SetFontBackend(nullptr);
    LoadMethodHooks() = {};
    // SetUp can stop at a failed assertion before the folder exists, and TearDown still runs then,
    // hence the check for an empty name.
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }

  InstrRec *Rec() { return reinterpret_cast<InstrRec *>(*vi_); }
  // A VI saved by `version` that recorded the conversion mark.
  void Version(VIVersionCode version) {
    Rec()->kxVers = version;
    // The bit is set and never taken back here: a later call with the current engine version
    // leaves it on. A test that needs it off clears docMods itself.
    if (version < kEngineVersion) Rec()->docMods |= 0x4;
  }
  void WithMap(bool hasCode) {
    Bytes m = DSMap();
    // An earlier map is not released. A caller that builds maps in a loop disposes each one and
    // clears the word before the next call; the last may stay for TearDown.
    Rec()->dsTM = DSNewHandle(int32(m.size()));
    std::memcpy(*Rec()->dsTM, m.data(), m.size());
    Rec()->cs = hasCode ? vi_ : nullptr;  // any non-zero word: the VI has code
  }
  // A new object of a class index with its stored resource counter.
  int32 New(OHeap h, int32 cls, int32 counter = 1, int32 size = 0) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    // A size of 0 means the full instance size of the class. Another size makes the short records
    // of old or damaged files, or the longer ones that carry a list.
    const int32 obj = NewOHeapObj(h, size ? size : rec->instanceSize, cls);
    EXPECT_NE(obj, 0);
    // With all words zero, an object says that it has no saved string, image or path, so a Load
    // reads just what the test marks in its slots.
    std::memset(*h + obj, 0, size_t(GetOHeapObjSize(h, obj)));
    kx::ObjScratch(h, obj) = counter;
    return obj;
  }
  // The offset is in bytes from the object's start. The result refers into the heap block, which
  // may move when an object is made, so it is better fetched again than kept.
  int32 &W(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }
  void Add(int32 type, int32 id, const Bytes &data) {
    UHandle h = AZNewHandle(int32(data.size()));
    if (!data.empty()) std::memcpy(*h, data.data(), data.size());
    // The handle goes to the resource manager and is not disposed here. As nothing is loaded from
    // it directly, the tests call Reopen before they count handles.
    ASSERT_EQ(RAdd(h, rf_, type, id, nullptr), 0);
  }
  // The file written and opened again, so that no resource is held in
  // memory: what a load reads then shows in the zones until it is released.
  void Reopen() {
    ASSERT_EQ(RUpdateFile(rf_), 0);
    ASSERT_EQ(RCloseFile(rf_), 0);
    ASSERT_EQ(ROpenFile(path_, 0, &rf_, nullptr, nullptr), 0);
    // The file number may differ after the second open. Both heap roots hold a copy, and loads
    // through a stale one would ask a closed file.
    for (OHeap h : {fp_, bd_}) kx::OHeapWord(h, OHeapRoot(h) + kRootResFileByte) = rf_;
  }
  void AddText(int32 id, const std::string &text) {
    Rect r{0, 0, 20, 100};
    TRec te = TNew(&r, 0, reinterpret_cast<const uInt8 *>(text.data()), int32(text.size()), gAppFont, 0, 0);
    // The last argument of 1 saves the record together with its text; the terminal label test
    // passes 0 to save one without it. The record itself is disposed at once, so it doesn't
    // disturb later handle counts.
    ASSERT_EQ(TSave(rf_, te, id, 1), mgNoErr);
    TDispose(te);
  }
  // The loader's broadcast: the counter set from each object's scratch
  // word before its Load message.
  int32 Load(OHeap h, int32 obj) {
    ObjRestoreRsrcCounter(h, obj);
    return ObjSendLoad(h, obj);
  }
  static int32 UnloadOne(OHeap h, int32 obj) {
    // Some classes have no Unload and carry the error method in that slot. They are passed over,
    // so that sweeping a whole heap raises no failure for them.
    if (!ObjSlotIsErrorMethod(OHeapObjClass(h, obj), kMsgUnload)) ObjSendUnload(h, obj);
    return 0;
  }
  void UnloadAll() {
    for (OHeap h : {fp_, bd_}) IterOHeapObjs(h, UnloadOne);
  }
  // Counts live handles over the zones. The tests read it after Reopen and before Load, and expect
  // the same number after Unload, which exposes both a leak and a resource left in memory.
  static int32 Handles() { return MemCensus::Take().handles; }

  // A one-bit icon family whose pattern follows from `seed`, and the 128
  // bytes of an image's one-bit member.
  static ImageID NewIconFamily(int32 seed) {
    UHandle bits = AZNewHandle(128);
    EXPECT_NE(bits, nullptr);
    // Byte i is i * 7 + seed cut to eight bits, so seed 3 gives 3, 10, 17 and so on. Small seeds
    // that differ already differ in the first byte, which tells the images apart.
    for (int32 i = 0; i < 128; ++i) (*bits)[i] = uInt8(i * 7 + seed);
    ImageID one = 0, family = 0;
    EXPECT_EQ(INewIconImage(kIconImage, bits, &one), mgNoErr);
    EXPECT_EQ(INewIconFamily(&family), mgNoErr);
    // Only the one-bit member is set; the other two members stay 0.
    EXPECT_EQ(ISetIconFamily(family, one, 0, 0), mgNoErr);
    return family;
  }
  static Bytes OneBit(ImageID image) {
    UHandle h = DSNewHandle(0);
    int32 kind = kIconImage;
    IGetIconBits(image, &kind, h);
    Bytes b;
    // The answer carries 8 bytes in front of the 128 pattern bytes. An answer of another size
    // gives an empty vector, so two failed reads would compare equal; the sharing test checks for
    // 128 bytes first.
    if (DSGetHandleSize(h) == 8 + 128) b.assign(*h + 8, *h + 8 + 128);
    DSDisposeHandle(h);
    return b;
  }
  // An image of pattern `seed` written with the VI under resource id `id`:
  // the image word an object saved with it keeps.
  int32 StoredImage(int32 id, int32 seed) {
    EXPECT_EQ(IAdd(NewIconFamily(seed), rf_, nullptr, id), mgNoErr);
    // A saved image word has the resource id in its upper half and a non-zero lower half: id 21
    // gives 0x150001. Loading replaces it with a word whose upper half is 1 and whose lower half
    // is the live image id.
    return (id << 16) | 1;
  }
  // The pattern of the shared image a loaded image word names; empty for a
  // word that names none.
  static Bytes Shown(int32 field) {
    // The reference count is checked before the bits are asked for, so a word whose image has been
    // released reads as empty.
    return field >> 16 == 1 && ImageRefCount(field & 0xFFFF) > 0 ? OneBit(field & 0xFFFF) : Bytes{};
  }
  // Each call makes another image and does not release it, so patterns are taken before a handle
  // count starts.
  static Bytes Pattern(int32 seed) { return OneBit(NewIconFamily(seed)); }

  std::string folder_;
  Path path_ = nullptr;
  ResFileRefNum rf_ = 0;
  InstrHandle vi_ = nullptr;
  OHeap fp_ = nullptr, bd_ = nullptr;
};

// ---- Data offsets ----

TEST_F(LoadMethods, ClusterElemDataOffsetOfEachElementStart) {
  WithMap(false);
  struct Row {
    int32 at, offset, asserts;
  } rows[] = {{6, 0, 0}, {14, 528, 0}, {18, 532, 0}, {10, 0, 1}, {2, 0, 1}, {22, 0, 1}, {-4, 0, 1}};
  // Only 6, 14 and 18 begin an element. The other rows point into a descriptor (10), at the
  // cluster's own type code (2), at the end of the map (22) and before it (-4); each answers 0 and
  // raises one assertion.
  for (const Row &r : rows) {
    const int before = Asserts();
    EXPECT_EQ(ClusterElemDataOffset(Rec()->dsTM, r.at), r.offset) << r.at;
    EXPECT_EQ(Asserts() - before, r.asserts) << r.at;
  }
  const int before = Asserts();
  EXPECT_EQ(ClusterElemDataOffset(nullptr, 6), 0);
  EXPECT_EQ(Asserts() - before, 1);
}

// Word 48 of a numeric refers to its element in the map and word 44 caches the data offset.
// Without code the reference 18 gives 532 and replaces the stored 4000; with code the stored
// offset must survive, although it disagrees with the map.
TEST_F(LoadMethods, DataOffsetsAreRecomputedWithoutCodeAndKeptWithIt) {
  for (bool code : {false, true}) {
    WithMap(code);
    const int32 num = New(fp_, kClassNumeric);
    W(fp_, num, 48) = 18;    // the float64
    W(fp_, num, 44) = 4000;  // stored offset
    const int32 before = Handles();
    EXPECT_EQ(Load(fp_, num), 0);
    EXPECT_EQ(W(fp_, num, 44), code ? 4000 : 532);
    EXPECT_EQ(W(fp_, num, 48), 18);
    UnloadAll();
    EXPECT_EQ(Handles(), before);
    DisposeOHeapObj(fp_, num);
    // WithMap overwrites the word on the next pass, so this pass has to give its own map back.
    DSDisposeHandle(Rec()->dsTM);
    Rec()->dsTM = nullptr;
  }
}

TEST_F(LoadMethods, AStaleOffsetWithoutTypeIsClearedAndABadReferenceFailsTheLoad) {
  WithMap(false);
  const int32 num = New(fp_, kClassNumeric);
  // The reference in word 48 stays 0, so the offset 600 has no element behind it. Load clears it
  // and logs the old value with the part id, and still succeeds.
  W(fp_, num, 44) = 600;
  reinterpret_cast<ObjPartHeader *>(*fp_ + num)->partID = 7;
  EXPECT_EQ(Load(fp_, num), 0);
  EXPECT_EQ(W(fp_, num, 44), 0);
  EXPECT_TRUE(Logged("StdNumOLoadMethod: clear dsOffset:"));
  EXPECT_TRUE(Logged("dsOffset=600, partID=7"));
  const int32 arr = New(fp_, kClassArray);
  W(fp_, arr, 56) = 10;  // inside the header's descriptor, not an element start
  const int before = Asserts();
  // The same position 10 raises an assertion when ClusterElemDataOffset is called directly. Coming
  // from a file it must be turned into mCorruptErr, with no assertion raised.
  EXPECT_EQ(Load(fp_, arr), mCorruptErr);
  EXPECT_EQ(Asserts(), before);
  UnloadAll();
}

// ---- Strings ----

TEST_F(LoadMethods, ObjectStringsInTheirThreeFormsAndMissing) {
  struct Row {
    const char *what;
    bool present;
    Bytes bytes;
    std::string text;
  } rows[] = {
      {"long string", true, LStrBE("Gain"), "Gain"},
      {"empty long string", true, BE32(0), ""},
      {"older bare text", true, Txt("Offset volts"), "Offset volts"},
      {"shorter than a length", true, Txt("ab"), ""},
      {"four bytes that are no length", true, Txt("abcd"), ""},
      {"missing", false, {}, ""},
  };
  int32 id = 10;
  for (const Row &r : rows) {
    // The first four bytes decide the form. "Offs" read as a length is far more than what follows,
    // so the twelve bytes are taken as bare text. Two bytes cannot hold a length, and four bytes
    // that give an impossible one leave no text, so both read as an empty string.
    if (r.present) Add(kSTRG, id + 1, r.bytes);
    id += 10;
  }
  Reopen();
  const int32 handles = Handles();
  const int asserts = Asserts();
  id = 10;
  for (const Row &r : rows) {
    SetRsrcCounter(id);
    LStrHandle s = ReadObjString(fp_);
    // Even a missing resource gives a valid empty string and not null, so callers need no separate
    // case for it.
    ASSERT_NE(s, nullptr) << r.what;
    EXPECT_EQ(Str(s), r.text) << r.what;
    EXPECT_EQ(AZGetHandleSize(reinterpret_cast<UHandle>(s)), 4 + int32(r.text.size())) << r.what;
    // One id is used up whether or not the resource exists. Otherwise a missing string would shift
    // the ids of all resources read after it for the same object.
    EXPECT_EQ(PeekRsrcCounter(), id + 1) << r.what;
    AZDisposeHandle(reinterpret_cast<UHandle>(s));
    id += 10;
  }
  EXPECT_EQ(Handles(), handles) << "the resources are not kept";
  EXPECT_EQ(Asserts(), asserts);
}

// ---- Conversion marks ----

TEST_F(LoadMethods, ObjectsOfVIsBelowTheirClassThresholdAreMarked) {
  struct Row {
    const char *what;
    bool panel;
    int32 cls;
    VIVersionCode version;
    bool marked;
    // 0 keeps the instance size of the class. The short select uses 72, the size of an older
    // record.
    int32 size = 0;
    int32 flags = 0;
    // -1 leaves word 40 as New made it. The global variable rows need both 0 and 1 there, since
    // the word decides which threshold applies.
    int32 word40 = -1;
  } rows[] = {
      {"display object below", true, kClassBoolean, 0x04502047, true},
      {"display object at", true, kClassBoolean, 0x04502048, false},
      {"fixed constant below", true, kClassFixedConstant, 0x05004007, true},
      {"fixed constant at", true, kClassFixedConstant, 0x05004008, false},
      {"graph below", true, kClassGraphChart, 0x05006001, true},
      {"graph at", true, kClassGraphChart, 0x05006002, false},
      {"panel controller below", true, kClassFPDataController, 0x04502032, true},
      {"panel controller at", true, kClassFPDataController, 0x04502033, false},
      {"scale below", true, kClassScale, 0x04006009, true},
      {"scale at", true, kClassScale, 0x04006010, false},
      {"diagram constant below", false, kClassBDConstant, 0x05006020, true},
      {"diagram constant at", false, kClassBDConstant, 0x05006021, false},
      {"annex below", false, kClassAnnex, 0x04502000, true},
      {"annex at", false, kClassAnnex, 0x04502001, false},
      {"wizard data below", false, kClassWizardData, 0x05008007, true},
      {"wizard data at", false, kClassWizardData, 0x05008008, false},
      {"growable node up to", false, kClassBuildArray, 0x04502001, true},
      {"growable node above", false, kClassBuildArray, 0x04502002, false},
      {"global without word 40 below", false, kClassGlobalVariable, 0x04002020, true, 0, 0, 0},
      {"global with word 40 at its own", false, kClassGlobalVariable, 0x04002020, false, 0, 0, 1},
      {"sub-VI node of a bit-26 VI below", false, kClassSubVI, 0x04502026, true, 0, 0x4000000},
      {"sub-VI node of a bit-26 VI at", false, kClassSubVI, 0x04502027, false, 0, 0x4000000},
      {"cast unit below", false, kClassCastUnit, 0x03104007, true},
      {"cast unit at", false, kClassCastUnit, 0x03104008, false},
      {"short select up to", false, kClassSelect, 0x04502012, true, 72},
      {"select of its full size", false, kClassSelect, 0x04502012, false},
      {"ring of a broken range", true, kClassRing, 0x04502005, true},
      {"ring after it", true, kClassRing, 0x04502049, false},
  };
  // A pair of rows sits on the two sides of a threshold: a display object is marked at 0x04502047
  // and no longer at 0x04502048. The rows named "up to" test an inclusive limit, so 0x04502001
  // itself still marks a growable node.
  for (const Row &r : rows) {
    Version(r.version);
    OHeap h = r.panel ? fp_ : bd_;
    // Nothing in Load takes the heap's mark back, so a mark left by the previous row would hide a
    // wrong answer in this one.
    reinterpret_cast<OHeapHdr *>(*h)->flags &= ~kHeapFlagMutate;
    const int32 obj = New(h, r.cls, 1, r.size);
    W(h, obj, 0) = r.flags;
    if (r.word40 >= 0) W(h, obj, 40) = r.word40;
    EXPECT_EQ(Load(h, obj), 0) << r.what;
    EXPECT_EQ((W(h, obj, 0) & kObjFlagMutate) != 0, r.marked) << r.what;
    // A mark has two parts, a bit in the object and one in the heap header. They have to agree in
    // each row.
    EXPECT_EQ((reinterpret_cast<OHeapHdr *>(*h)->flags & kHeapFlagMutate) != 0, r.marked) << r.what;
    UnloadOne(h, obj);
    DisposeOHeapObj(h, obj);
  }
}

TEST_F(LoadMethods, AVIWithoutDiagramIsNeverMarked) {
  Version(0x04000000);
  // With this flag the old version alone no longer leads to a mark: the load succeeds, leaves the
  // object unmarked and logs that it takes the version as compatible.
  Rec()->flags |= kVIFlagNoDiagram;
  const int32 obj = New(fp_, kClassBoolean);
  EXPECT_EQ(Load(fp_, obj), 0);
  EXPECT_EQ(W(fp_, obj, 0) & kObjFlagMutate, 0);
  EXPECT_TRUE(Logged("loading compatible version"));
  Rec()->flags &= ~kVIFlagNoDiagram;
  // Without the recorded conversion, MarkObjForMutation reports the inconsistency but still sets
  // the mark, so the object is not left unconverted.
  Rec()->docMods = 0;
  MarkObjForMutation(fp_, obj);
  EXPECT_TRUE(Logged("Version convert docmod should have been set"));
  EXPECT_NE(W(fp_, obj, 0) & kObjFlagMutate, 0);
}

// ---- What each class's Load does to its object ----

int16 &S16(OHeap h, int32 obj, int32 at) { return *reinterpret_cast<int16 *>(*h + obj + at); }

// The hooks write here because their lambdas capture nothing. A depth of -1 means that no pixmap
// was made.
struct HookLog {
  int32 pixmapDepth = -1, pixmapsReleased = 0;
};
HookLog gHooks;

TEST_F(LoadMethods, EveryLoadMethodDoesItsClassWork) {
  LoadMethodHooks().tagTable = [] { return int32(0x1234); };
  LoadMethodHooks().tagCallback = [] { return int32(0x5678); };
  LoadMethodHooks().makePixmap = [](OHeap, int32, int32 depth) { gHooks.pixmapDepth = depth; };
  LoadMethodHooks().releasePixmap = [](OHeap, int32) { ++gHooks.pixmapsReleased; };
  // The engine's glyph images stand as empty icon families made on first
  // use, one per index: a loaded built-in image is asked its kind, which an
  // image that does not exist cannot answer.
  static std::vector<std::pair<int32, ImageID>> glyphs;
  // The list is static so that this lambda can reach it without a capture. Asking twice for an
  // index gives the same image, which the check for built-in 239 depends on.
  ObjQueryHooks().glyphImage = [](int32 index) {
    for (const auto &g : glyphs)
      if (g.first == index) return int32(g.second);
    ImageID image = 0;
    EXPECT_EQ(INewIconFamily(&image), mgNoErr);
    glyphs.push_back({index, image});
    return int32(image);
  };
  ASSERT_EQ(GlyphTablesSetup(1), mgNoErr);
  // The answer is 1 for every node. The sub-VI row with bit 26 therefore also proves that such a
  // node is not marked by the replacement rule, while the plain node is.
  LoadMethodHooks().subVIReplacedByBuiltIn = [](OHeap, int32) -> Bool32 { return 1; };
  LoadMethodHooks().ctlReplacedByBuiltIn = [](OHeap, int32) -> Bool32 { return 1; };
  gHooks = {};
  using Fn = std::function<void(OHeap, int32)>;
  struct Row {
    const char *what;
    bool panel;
    int32 cls;
    VIVersionCode version;
    // Setup runs after the object is made and before Load, check runs between Load and Unload.
    // Setup may be empty; check is called without a test for that.
    Fn setup, check;
    int32 size = 0;
  };
  auto marked = [this](OHeap h, int32 o) { return (W(h, o, 0) & kObjFlagMutate) != 0; };
  const Row rows[] = {
      {"slide: image word cleared, bit 22 set", true, kClassSlide, kEngineVersion,
       [&](OHeap h, int32 o) { W(h, o, 52) = 77; },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 52), 0); EXPECT_NE(W(h, o, 0) & 0x400000, 0); }},
      {"knob: the same", true, kClassKnob, kEngineVersion, [&](OHeap h, int32 o) { W(h, o, 52) = 77; },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 52), 0); EXPECT_NE(W(h, o, 0) & 0x400000, 0); }},
      {"ring: bit 19 cleared", true, kClassRing, kEngineVersion, [&](OHeap h, int32 o) { W(h, o, 0) = 0x80000; },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 0), 0); }},
      {"listbox: its data offset from the map", true, kClassListbox, kEngineVersion,
       [&](OHeap h, int32 o) { WithMap(false), W(h, o, 44) = 14; },
       [&](OHeap h, int32 o) {
         // A listbox keeps its pair elsewhere than a numeric does: the reference is word 44 and
         // the offset goes to word 40. Reference 14 is the int32, which lies at 528.
         EXPECT_EQ(W(h, o, 40), 528);
         // The map is removed inside the check, so later rows load without one and a later WithMap
         // does not overwrite a live handle.
         DSDisposeHandle(Rec()->dsTM), Rec()->dsTM = nullptr;
       }},
      {"path of an old VI", true, kClassPath, 0x03202007, {}, [&](OHeap h, int32 o) { EXPECT_TRUE(marked(h, o)); }},
      {"colour ramp of an old VI", true, kClassColorRamp, 0x03202013, {},
       [&](OHeap h, int32 o) { EXPECT_TRUE(marked(h, o)); }},
      {"tag: the engine's table and callback", true, kClassTag, kEngineVersion, {},
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 44), 0x1234); EXPECT_EQ(W(h, o, 48), 0x5678); }},
      {"picture: word 40 cleared", true, kClassPicture, kEngineVersion, [&](OHeap h, int32 o) { W(h, o, 40) = 5; },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 40), 0); }},
      {"display object: bit 15 cleared", true, kClassString, kEngineVersion,
       [&](OHeap h, int32 o) { W(h, o, 0) = 0x8008; }, [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 0), 0x8); }},
      {"type definition replaced by a built-in control", true, kClassTypeDefinition, 0x05008000, {},
       [&](OHeap h, int32 o) { EXPECT_TRUE(marked(h, o)); }},
      {"pixmap: made again at its depth", true, kClassPixmap, kEngineVersion,
       [&](OHeap h, int32 o) { S16(h, o, 42) = 8, W(h, o, 64) = 1, W(h, o, 68) = 1; },
       [&](OHeap h, int32 o) {
         // The depth is read from the object before the fields are cleared: the hook sees 8, and
         // then the depth and the two words at 64 and 68 are 0.
         EXPECT_EQ(gHooks.pixmapDepth, 8); EXPECT_EQ(S16(h, o, 42), 0); EXPECT_EQ(W(h, o, 64), 0);
         EXPECT_EQ(W(h, o, 68), 0);
       }},
      {"graph: kind 101 gets bit 24, old colours transparent, the object at 72 bit 21", true, kClassGraphChart,
       0x03104002,
       [&](OHeap h, int32 o) {
         S16(h, o, 98) = 101, W(h, o, 68) = 3, W(h, o, 76) = 4, W(h, o, 0) = 0x2000000;
         // The assignment evaluates its right side first, so the new object exists before the
         // reference on the left is formed. A move of the heap block in New thus cannot leave that
         // reference stale.
         W(h, o, 88) = 0x11, W(h, o, 92) = 0x22, W(h, o, 72) = New(h, kClassBoolean, 0);
       },
       [&](OHeap h, int32 o) {
         EXPECT_NE(W(h, o, 0) & 0x1000000, 0); EXPECT_EQ(W(h, o, 68), 0); EXPECT_EQ(W(h, o, 76), 0);
         // Of the two colours only the one at 92 turns into the transparent value 0x1000000 in
         // this row; the one at 88 keeps its 0x11.
         EXPECT_EQ(W(h, o, 88), 0x11); EXPECT_EQ(W(h, o, 92), 0x1000000);
         EXPECT_NE(W(h, W(h, o, 72), 0) & 0x200000, 0);
       }},
      {"panel controller: byte 16 bit 2 cleared, old connector gets bit 9", true, kClassFPDataController,
       0x03202000, [&](OHeap h, int32 o) { (*h)[o + 16] = 0x6, S16(h, o, 32) = 3; },
       [&](OHeap h, int32 o) { EXPECT_EQ((*h)[o + 16], 0x2); EXPECT_NE(W(h, o, 0) & 0x200, 0); }},
      {"diagram constant: byte 16 bit 2 cleared", false, kClassBDConstant, kEngineVersion,
       [&](OHeap h, int32 o) { (*h)[o + 16] = 0x4; }, [&](OHeap h, int32 o) { EXPECT_EQ((*h)[o + 16], 0); }},
      {"diagram: bit 16 cleared", false, kClassDiagram, kEngineVersion,
       [&](OHeap h, int32 o) { W(h, o, 0) = 0x10001; }, [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 0), 1); }},
      {"old for loop: inset rectangle, bit 21 and bit 23 cleared", false, kClassForLoop, 0x03104012,
       [&](OHeap h, int32 o) {
         reinterpret_cast<Rect *>(*h + o + 16)[0] = Rect{10, 20, 110, 220};
         W(h, o, 0) = 0xA00000;
       },
       [&](OHeap h, int32 o) {
         const Rect r = *reinterpret_cast<Rect *>(*h + o + 36);
         // Top and left move in by 1 and bottom and right by 5: 10, 20, 110, 220 becomes 11, 21,
         // 105, 215.
         EXPECT_EQ(r.top, 11); EXPECT_EQ(r.left, 21); EXPECT_EQ(r.bottom, 105); EXPECT_EQ(r.right, 215);
         EXPECT_EQ(W(h, o, 0) & 0xA00000, 0);
         EXPECT_TRUE(Logged("!!!autoReInitSelMask set in Sel"));
       }},
      {"old while loop: index becomes a list position", false, kClassWhileLoop, 0x03202001,
       [&](OHeap h, int32 o) {
         const int32 list = NewOHeapObj(h, 16, kClassList);
         // The list holds its count and then the entries. Word 48 of the loop names the entry by
         // its value 408, the third one, so after loading it holds the zero-based position 2.
         W(h, list, 0) = 3, W(h, list, 4) = 400, W(h, list, 8) = 404, W(h, list, 12) = 408;
         W(h, o, 52) = list, W(h, o, 48) = 408;
       },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 48), 2); }},
      {"select: offset of its reference, bit 5 of the object at 64", false, kClassSelect, 0x05008008,
       [&](OHeap h, int32 o) {
         WithMap(false);
         W(h, o, 72) = 14, W(h, o, 64) = New(h, kClassBDConstant, 0);
       },
       [&](OHeap h, int32 o) {
         // The offset is written beside the reference, which itself stays 14 so that it can be
         // resolved again on a later load.
         EXPECT_EQ(W(h, o, 68), 528); EXPECT_EQ(W(h, o, 72), 14);
         EXPECT_NE(W(h, W(h, o, 64), 0) & 0x20, 0);
         DSDisposeHandle(Rec()->dsTM), Rec()->dsTM = nullptr;
       }},
      {"sub-VI node of a bit-26 VI: bit 7", false, kClassSubVI, 0x05008009,
       [&](OHeap h, int32 o) { W(h, o, 0) = 0x4000000; },
       [&](OHeap h, int32 o) { EXPECT_NE(W(h, o, 0) & 0x80, 0); EXPECT_FALSE(marked(h, o)); }},
      {"sub-VI node replaced by a built-in function", false, kClassSubVI, 0x05008009, {},
       [&](OHeap h, int32 o) { EXPECT_TRUE(marked(h, o)); }},
      {"bundle by name before 4.5.0d35", false, kClassUnbundleByName, 0x04502034,
       [&](OHeap h, int32 o) { W(h, o, 0) = 0x20000, W(h, o, 44) = New(fp_, kClassRing, 0); },
       [&](OHeap h, int32 o) { EXPECT_TRUE(marked(h, o)); }},
      {"bundle by name from 4.5.0d35", false, kClassUnbundleByName, 0x04502035,
       [&](OHeap h, int32 o) { W(h, o, 0) = 0x20000, W(h, o, 44) = New(fp_, kClassRing, 0); },
       [&](OHeap h, int32 o) { EXPECT_FALSE(marked(h, o)); }},
      {"loop test of an old VI sets 0x140 on its terminal's owner", false, kClassLoopTest, 0x05006004,
       [&](OHeap h, int32 o) {
         // The loop test reaches its loop in two steps: its word 8 names the terminal, and word 4
         // of the terminal names the owner. Load sets the bits on that owner, not on its own
         // object.
         const int32 owner = New(h, kClassWhileLoop, 0), term = New(h, kClassTerminal, 0);
         W(h, term, 4) = owner, W(h, o, 8) = term;
       },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, W(h, W(h, o, 8), 4), 0) & 0x140, 0x140); }},
      {"loop max of an old VI clears it", false, kClassLoopMax, 0x05006004,
       [&](OHeap h, int32 o) {
         const int32 owner = New(h, kClassWhileLoop, 0), term = New(h, kClassTerminal, 0);
         // The owner starts with 0x141 so that bit 0 shows whether more than the 0x140 is cleared;
         // 0x1 has to remain.
         W(h, owner, 0) = 0x141, W(h, term, 4) = owner, W(h, o, 8) = term;
       },
       [&](OHeap h, int32 o) { EXPECT_EQ(W(h, W(h, W(h, o, 8), 4), 0), 0x1); }},
      {"annex of an old VI: word 28 cleared", false, kClassAnnex, 0x04102000,
       [&](OHeap h, int32 o) { W(h, o, 28) = 9; }, [&](OHeap h, int32 o) { EXPECT_EQ(W(h, o, 28), 0); }},
      {"old label part 10: bit 18", true, kClassLabel, 0x03106007,
       [&](OHeap h, int32 o) { W(h, o, 4) = New(h, kClassBoolean, 0), S16(h, o, 8) = 10; },
       [&](OHeap h, int32 o) { EXPECT_NE(W(h, o, 0) & 0x40000, 0); }},
      {"old decoration part 80 becomes 81", true, kClassCosmetic, 0x04500000,
       [&](OHeap h, int32 o) { S16(h, o, 8) = 80; }, [&](OHeap h, int32 o) { EXPECT_EQ(S16(h, o, 8), 81); }},
      {"old picture content image -11 becomes built-in 239", true, kClassCosmetic, 0x04006000,
       [&](OHeap h, int32 o) {
         // The upper half 0xFFF5 is -11 as a signed 16-bit number, which is how a stored word
         // names a built-in image. The row also needs the part number 28 and a picture as owner.
         W(h, o, 4) = New(h, kClassPicture, 0), S16(h, o, 8) = 28, W(h, o, 24) = int32(0xFFF50003);
       },
       [&](OHeap h, int32 o) {
         EXPECT_EQ(W(h, o, 24), ObjQueryHooks().glyphImage(239));
         // A built-in image belongs to the glyph tables and takes no entry in the shared image
         // table, so Unload has nothing to release for it there.
         EXPECT_EQ(ImageRefEntries(), 0);
       }},
  };
  for (const Row &r : rows) {
    Version(r.version);
    OHeap h = r.panel ? fp_ : bd_;
    const int32 obj = New(h, r.cls, 1, r.size);
    if (r.setup) r.setup(h, obj);
    // Cleared for each row, after its setup, so that the assertion count can be compared with 0
    // and a logged text is known to come from this Load.
    kx::ClearRaisedFailures();
    EXPECT_EQ(Load(h, obj), 0) << r.what;
    EXPECT_EQ(Asserts(), 0) << r.what;
    SCOPED_TRACE(r.what);
    r.check(h, obj);
    UnloadOne(h, obj);
  }
  EXPECT_EQ(gHooks.pixmapsReleased, 1);
  GlyphTablesSetup(0);
  // TearDown resets the load hooks but not this one. It must go before the next test, since the
  // images it hands out are released below.
  ObjQueryHooks().glyphImage = nullptr;
  for (const auto &g : glyphs) IRelease(g.second);
  glyphs.clear();
}

TEST_F(LoadMethods, TheFrontPanelJoinsTheDataSpaceAndAnOldOneIsMadeAgain) {
  UHandle ds = DSNewHClr(kDataSpaceHeaderSize);
  Rec()->ds = ds;
  const int32 panel = New(fp_, kClassFrontPanel);
  W(fp_, panel, 64) = 123;
  ASSERT_EQ(Load(fp_, panel), 0);
  // Loading ties the two together in both directions: the panel keeps the data space in word 56,
  // and the data space keeps the panel's heap. Unload has to undo both ends, or the data space
  // would point at a dead panel.
  EXPECT_EQ(W(fp_, panel, 56), reinterpret_cast<int32>(ds));
  EXPECT_EQ(W(fp_, panel, 64), 0);
  EXPECT_EQ(DSOf(ds)->fpHeap, fp_);
  EXPECT_EQ(ObjSendUnload(fp_, panel), 0);
  EXPECT_EQ(DSOf(ds)->fpHeap, nullptr);
  EXPECT_EQ(W(fp_, panel, 56), 0);
  DisposeOHeapObj(fp_, panel);
  // A Front Panel of 3.1.2d3 or before, of another size, is made again.
  Version(0x03102003);
  // The 60 bytes stand for an older, shorter layout; the panel made in its place has 76.
  const int32 old = New(fp_, kClassFrontPanel, 1, 60);
  const int32 child = New(fp_, kClassBoolean, 0);
  const int32 list = NewOHeapObj(fp_, 8, kClassList);
  W(fp_, list, 0) = 1, W(fp_, list, 4) = child;
  W(fp_, old, 40) = list;
  W(fp_, child, 4) = old;
  // The old offset is dead after the load, so the new panel can only be found through the root's
  // top word, which Load has to update. The child's owner word must follow as well.
  W(fp_, OHeapRoot(fp_), 4 * kRootTopWord) = old;
  ASSERT_EQ(Load(fp_, old), 0);
  const int32 made = W(fp_, OHeapRoot(fp_), 4 * kRootTopWord);
  ASSERT_NE(made, old);
  EXPECT_EQ(OHeapObjClass(fp_, made), kClassFrontPanel);
  EXPECT_EQ(GetOHeapObjSize(fp_, made), 76);
  EXPECT_EQ(W(fp_, child, 4), made);
  EXPECT_EQ(W(fp_, W(fp_, made, 68), 0), 55);
  // The list has a count word and 55 entries of 4 bytes: 4 + 55 * 4 = 224.
  EXPECT_EQ(GetOHeapObjSize(fp_, W(fp_, made, 68)), 224);
  EXPECT_NE(W(fp_, made, 0) & kObjFlagMutate, 0);
  EXPECT_EQ(ObjSendUnload(fp_, made), 0);
  // The data space was made by this test and TearDown does not dispose it.
  DSDisposeHandle(ds);
  Rec()->ds = nullptr;
}

// ---- Resources by counter id ----

TEST_F(LoadMethods, EachClassReadsTheResourcesItsSaveWroteWithThoseIds) {
  // Ids as the saver hands them out: each object's stored counter, then one
  // id per resource in the order of its Save method.
  const int32 node = New(bd_, kClassStandardNode, 100);
  // A non-zero slot is the saver's mark that a string was written. Load replaces the 1 with a live
  // handle.
  W(bd_, node, 32) = 1;
  Add(kSTRG, 101, LStrBE("node text"));
  const int32 wire = New(bd_, kClassSignal, 110);
  W(bd_, wire, 36) = 1;
  // 0x1008 are bits that Load must drop; 0x2 is there to show that the others are kept.
  W(bd_, wire, 0) = 0x1008 | 0x2;
  Add(kSTRG, 111, LStrBE("wire"));
  const int32 owner = New(fp_, kClassBoolean, 0);
  const int32 label = New(fp_, kClassLabel, 200);
  W(fp_, label, 4) = owner;
  W(fp_, label, 36) = 1;
  AddText(201, "Label text");
  const int32 multi = New(fp_, kClassMultiLabel, 300);
  W(fp_, multi, 4) = owner;
  W(fp_, multi, 36) = 1;
  W(fp_, multi, 44) = 1;
  W(fp_, multi, 40) = 1;  // shows string 1
  // The list is read before the text record. It holds a big-endian count and strings with a length
  // byte each; word 40 picks entry 1, counted from zero, so "on" has to replace the "stale" text
  // that was saved under 302.
  Add(kCPST, 301, Cat({BE32(2), {3}, Txt("off"), {2}, Txt("on")}));
  AddText(302, "stale");
  const int32 table = New(fp_, kClassTable, 400);
  W(fp_, table, 28) = 1;
  Add(kSTRG, 401, LStrBE("table help"));
  // The font list has no marked slot: a table always reads it, and its absence fails the load with
  // rNotFound. Here it is a count of 2 and two empty entries.
  Add(kHOBJ, 402, Cat({BE32(2), BE32(0), BE32(0)}));
  const int32 cin = New(bd_, kClassCodeInterfaceNode, 500);
  W(bd_, cin, 32) = 1;
  W(bd_, cin, 52) = 1;
  Add(kSTRG, 501, LStrBE("cin"));
  int32 components = 0;
  {
    Path p = nullptr;
    const char *text = "C:\\code\\filter.ksb";
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &p), 0);
    components = (*p)->count;
    // The first call, with no buffer, gives the size; the second one fills the bytes. The true
    // component count was taken before, for comparison with the loaded path.
    Bytes flat(size_t(FFlattenPath(p, nullptr)));
    FFlattenPath(p, flat.data());
    kx::StoreBE<int16>(flat.data() + 10, 9);  // a damaged component count, repaired on load
    Add(kDLLP, 502, flat);
    FDisposePath(p);
  }
  const int32 cbr = New(bd_, kClassCallByReferenceNode, 600);
  // No slot is marked for this one either: the node reads its id bytes and puts a plain pointer in
  // word 52, not a handle.
  Add(kOMId, 601, Txt("omid-bytes"));
  const int32 hgrow = New(bd_, kClassHGrowNode, 800);
  W(bd_, hgrow, 32) = 1;
  Add(kSTRG, 801, LStrBE("property"));
  Add(kOMId, 802, Txt("class-id"));
  const int32 sel = New(fp_, kClassSelLabel, 900);
  W(fp_, sel, 4) = owner;
  W(fp_, sel, 36) = 1;
  AddText(901, "selected");
  const int32 bigLabel = New(fp_, kClassBigMultiLabel, 1000);
  W(fp_, bigLabel, 4) = owner;
  W(fp_, bigLabel, 36) = 1;
  W(fp_, bigLabel, 44) = 1;
  Add(kCPST, 1001, Cat({BE32(1), {4}, Txt("auto")}));
  AddText(1002, "auto");
  const int32 wizard = New(bd_, kClassWizardData, 700);
  W(bd_, wizard, 36) = 1;
  Add(kSTRG, 701, LStrBE("wizard"));
  Reopen();

  const int32 before = Handles();
  const int asserts = Asserts();
  // The type of the list comes from its first element, which names std::pair; the bare pairs after
  // it could not supply it. Each Load sets the counter afresh, so the objects do not depend on one
  // another.
  for (auto [h, obj] : {std::pair{bd_, node}, {bd_, wire}, {fp_, label}, {fp_, multi}, {fp_, table}, {bd_, cin},
                        {bd_, cbr}, {bd_, wizard}, {bd_, hgrow}, {fp_, sel}, {fp_, bigLabel}})
    ASSERT_EQ(Load(h, obj), 0) << OHeapObjClass(h, obj);

  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(bd_, node, 32))), "node text");
  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(bd_, wire, 36))), "wire");
  EXPECT_EQ(W(bd_, wire, 0), 0x2);
  EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(fp_, label, 36)))), "Label text");
  auto list = reinterpret_cast<CPStrHandle>(W(fp_, multi, 44));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ((*list)->cnt, 2);
  EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(fp_, multi, 36)))), "on");
  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(fp_, table, 28))), "table help");
  auto fonts = reinterpret_cast<UHandle>(W(fp_, table, 68));
  ASSERT_NE(fonts, nullptr);
  EXPECT_EQ(kx::OHeapWord(fonts, 0), 2);
  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(bd_, cin, 32))), "cin");
  auto path = reinterpret_cast<Path>(W(bd_, cin, 52));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ((*path)->count, components);
  auto omid = reinterpret_cast<const char *>(W(bd_, cbr, 52));
  ASSERT_NE(omid, nullptr);
  // The bytes have no terminator to rely on, so the length is given.
  EXPECT_EQ(std::string(omid, 10), "omid-bytes");
  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(bd_, wizard, 36))), "wizard");
  EXPECT_EQ(Str(reinterpret_cast<LStrHandle>(W(bd_, hgrow, 32))), "property");
  EXPECT_EQ(std::string(reinterpret_cast<const char *>(W(bd_, hgrow, 80)), 8), "class-id");
  EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(fp_, sel, 36)))), "selected");
  EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(fp_, bigLabel, 36)))), "auto");
  EXPECT_EQ((*reinterpret_cast<CPStrHandle>(W(fp_, bigLabel, 44)))->cnt, 1);

  UnloadAll();
  EXPECT_EQ(Handles(), before) << "Unload releases what Load made";
  EXPECT_EQ(Asserts(), asserts);
  // The slots are cleared as well as the handles freed, so a second Unload would find nothing to
  // free.
  EXPECT_EQ(W(fp_, label, 36), 0);
  EXPECT_EQ(W(bd_, cin, 52), 0);
}

TEST_F(LoadMethods, LibraryFunctionNodesReadTheirPathAndForgetTheirThreadBefore0x4502039) {
  // A node with a path reads 'DLLP' under its counter value; dsOffset is
  // never kept; a VI older than 0x4502039 calls in the user-interface
  // thread.
  Bytes flat;
  {
    Path p = nullptr;
    const char *text = "C:\\libs\\libtest.so";
    ASSERT_EQ(FTextToPath(reinterpret_cast<const uInt8 *>(text), int32(std::strlen(text)), &p), 0);
    flat.resize(size_t(FFlattenPath(p, nullptr)));
    FFlattenPath(p, flat.data());
    FDisposePath(p);
  }
  const struct { VIVersionCode version; bool path; int32 threadInfo; } rows[] = {
      {0x04502038, true, 0}, {0x04502039, true, 5}, {0x05000000, false, 5},
  };
  int32 counter = 2000;
  for (const auto &r : rows) {
    Version(r.version);
    const int32 node = New(bd_, kClassExternalFunctionNode, counter);
    EXPECT_EQ(GetOHeapObjSize(bd_, node), kEFNRecordSize);
    // An offset of 600 goes in for each version to show that the load resets it without looking at
    // the version.
    W(bd_, node, kEFNDSOffset) = 600;
    W(bd_, node, kEFNThreadInfo) = 5;
    W(bd_, node, kEFNLibPath) = r.path;
    if (r.path) Add(kDLLP, counter + 1, flat);
    Reopen();
    ASSERT_EQ(Load(bd_, node), 0) << r.version;
    EXPECT_EQ(W(bd_, node, kEFNDSOffset), 0);
    EXPECT_EQ(W(bd_, node, kEFNThreadInfo), r.threadInfo) << r.version;
    auto path = reinterpret_cast<Path>(W(bd_, node, kEFNLibPath));
    EXPECT_EQ(path != nullptr, r.path);
    if (path) {
      // FNamePtr writes a Pascal string: the length in byte 0, then up to 255 characters, which is
      // why the buffer has 256 bytes.
      uInt8 name[256];
      FNamePtr(path, name);
      EXPECT_EQ(std::string(reinterpret_cast<char *>(name + 1), name[0]), "libtest.so");
    }
    // Every node takes one counter value, with or without a path.
    EXPECT_EQ(GetRsrcCounter(), counter + 2) << r.version;
    UnloadOne(bd_, node);
    EXPECT_EQ(W(bd_, node, kEFNLibPath), 0);
    DisposeOHeapObj(bd_, node);
    counter += 100;
  }
  // A path that is missing from the file, or cannot be read.
  const int32 node = New(bd_, kClassExternalFunctionNode, counter);
  W(bd_, node, kEFNLibPath) = 1;
  Reopen();
  EXPECT_EQ(Load(bd_, node), rNotFound);
  // The mark is put back for the second try, as a slot of 0 would mean that there is no path to
  // read.
  W(bd_, node, kEFNLibPath) = 1;
  Add(kDLLP, counter + 1, Txt("PTH0\x7f\x7f"));
  Reopen();
  EXPECT_EQ(Load(bd_, node), mFullErr);
  UnloadOne(bd_, node);
  DisposeOHeapObj(bd_, node);
}

TEST_F(LoadMethods, DamagedResourcesFailTheObjectAndLeaveNothing) {
  struct Row {
    const char *what;
    bool panel;
    int32 cls;
    int32 slot;  // slot marked as saved, -1 none
    int32 type;
    Bytes bytes;
    MgErr err;
    int32 size = 0;
  } rows[] = {
      {"table fonts: count 0", true, kClassTable, -1, kHOBJ, BE32(0), mCorruptErr},
      {"table fonts: count past the end", true, kClassTable, -1, kHOBJ, Cat({BE32(1000), BE32(0)}), mCorruptErr},
      {"table fonts: negative count", true, kClassTable, -1, kHOBJ, BE32(-1), mCorruptErr},
      {"table fonts: missing", true, kClassTable, -1, 0, {}, rNotFound},
      {"string list: count past the strings", true, kClassMultiLabel, 44, kCPST, Cat({BE32(5), {1}, Txt("a")}),
       mCorruptErr},
      {"string list: string past the end", true, kClassMultiLabel, 44, kCPST, Cat({BE32(1), {9}, Txt("ab")}),
       mCorruptErr},
      {"wizard string: length past the end", false, kClassWizardData, 36, kSTRG, Cat({BE32(100), Txt("abc")}),
       mCorruptErr},
      {"code path: not a path", false, kClassCodeInterfaceNode, 52, kDLLP, Txt("PTH0\x7f\x7f"), mFullErr},
      {"code path: missing", false, kClassCodeInterfaceNode, 52, 0, {}, rNotFound},
      {"label text record: damaged", true, kClassLabel, 36, kTRec, Txt("xx"), mCorruptErr},
      {"numeric shorter than its fields", true, kClassNumeric, -1, 0, {}, mCorruptErr, 20},
      {"node shorter than its text slot", false, kClassStandardNode, -1, 0, {}, mCorruptErr, 24},
      {"multi-cosmetic count past the object", true, kClassMultiCosmetic, -1, 0, {}, mCorruptErr},
  };
  Version(0x05000000);
  int32 counter = 1000;
  // Sizes in the file are checked against the bytes that are there: a count of 1000 fonts with
  // room for one, five strings where one is stored, a length of 100 before three characters. The
  // wizard string is strict here, unlike a description, where a length that does not fit is taken
  // as older text.
  for (const Row &r : rows) {
    OHeap h = r.panel ? fp_ : bd_;
    const int32 owner = New(h, kClassBoolean, 0);
    const int32 obj = New(h, r.cls, counter, r.size);
    // Guards the write for an object too short to have an owner word.
    if (GetOHeapObjSize(h, obj) >= 8) W(h, obj, 4) = owner;
    if (r.slot >= 0) W(h, obj, r.slot) = 1;
    // Fifty entries would run far past the end of the object, so the count has to be refused
    // before any entry is touched.
    if (r.cls == kClassMultiCosmetic) *reinterpret_cast<int16 *>(*h + obj + 36) = 50;
    // The resource the class reads last gets the row's bytes; the ones
    // before it (a description, a node text) are absent and empty.
    if (r.type) Add(r.type, counter + 1, r.bytes);
    Reopen();
    const int32 before = Handles();
    const int asserts = Asserts();
    EXPECT_EQ(Load(h, obj), r.err) << r.what;
    EXPECT_EQ(Asserts(), asserts) << r.what;
    UnloadOne(h, obj);
    // Unload follows the failed Load on purpose: together they must give back what was made before
    // the damage was found.
    EXPECT_EQ(Handles(), before) << r.what;
    DisposeOHeapObj(h, obj);
    DisposeOHeapObj(h, owner);
    // Resources of earlier rows stay in the file. Steps of 100 keep their ids out of reach, so a
    // row for a missing resource really finds none.
    counter += 100;
  }
}

TEST_F(LoadMethods, ATerminalsLabelTakesTheTextOfItsControlsLabel) {
  // Panel: a controller naming a control whose label part (16, order 0)
  // reads "Gain". Diagram: the controller's terminal with a label whose
  // record was saved without its text.
  Rect r{0, 0, 10, 40};
  // The label finds its text along a chain through both heaps: its owner terminal, the panel
  // controller in word 12, the control in word 20, the part list in word 24, and there the label
  // part with its text record in word 36.
  const int32 dco = New(fp_, kClassFPDataController, 0), ctl = New(fp_, kClassNumeric, 0);
  const int32 panelLabel = New(fp_, kClassLabel, 0), parts = NewOHeapObj(fp_, 8, kClassList);
  W(fp_, dco, 20) = ctl;
  W(fp_, parts, 0) = 1, W(fp_, parts, 4) = panelLabel;
  W(fp_, ctl, 24) = parts;
  W(fp_, panelLabel, 4) = ctl;
  reinterpret_cast<ObjPartHeader *>(*fp_ + panelLabel)->partID = kPartLabel;
  TRec shown = TNew(&r, 0, reinterpret_cast<const uInt8 *>("Gain"), 4, gAppFont, 0, 0);
  W(fp_, panelLabel, 36) = reinterpret_cast<int32>(shown);
  const int32 term = New(bd_, kClassFPTerminal, 0), label = New(bd_, kClassLabel, 40);
  W(bd_, term, 12) = dco;
  W(bd_, label, 4) = term;
  W(bd_, label, 36) = 1;
  {
    TRec saved = TNew(&r, 0, reinterpret_cast<const uInt8 *>("stale"), 5, gAppFont, 0, 0);
    ASSERT_EQ(TSave(rf_, saved, 41, 0), mgNoErr);
    TDispose(saved);
  }
  Reopen();
  const int32 before = Handles();
  ASSERT_EQ(Load(bd_, label), 0);
  EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(bd_, label, 36)))), "Gain");
  EXPECT_EQ(Str(TGetText(shown)), "Gain") << "the panel's record keeps its own text";
  // This also reaches the panel label, whose record was put in by hand and never loaded. It must
  // be left alone, because the test disposes it below.
  UnloadAll();
  EXPECT_EQ(Handles(), before);
  TDispose(shown);
}

TEST_F(LoadMethods, UnloadFreesOnlyWhatALoadMade) {
  // An object that never got its Load keeps the file's words: even words
  // that name live handles of others are not freed.
  LStrHandle other = reinterpret_cast<LStrHandle>(AZNewHClr(4));
  Rect r{0, 0, 10, 10};
  TRec te = TNew(&r, 0, reinterpret_cast<const uInt8 *>("x"), 1, gAppFont, 0, 0);
  const int32 ddo = New(fp_, kClassString, 0), label = New(fp_, kClassLabel, 0);
  const int32 panel = New(fp_, kClassFrontPanel, 0), cosm = New(fp_, kClassCosmetic, 0);
  // The values are live on purpose. An Unload that judged by a non-zero word alone would free
  // these handles under their real owner.
  W(fp_, ddo, 28) = reinterpret_cast<int32>(other);
  W(fp_, label, 36) = reinterpret_cast<int32>(te);
  W(fp_, panel, 28) = reinterpret_cast<int32>(other);
  W(fp_, panel, 64) = 1;  // a region number
  // A shared image: an Unload that released it would drop its entry.
  const ImageID image = NewIconFamily(3);
  int32 shared = image;
  ASSERT_EQ(RegisterImageRef(&shared, -1), mgNoErr);
  W(fp_, cosm, 24) = shared;
  const int32 before = Handles();
  const int asserts = Asserts();
  // A second owner's view is checked afterwards: the handle count, the image's reference count and
  // the text all have to be as before.
  UnloadAll();
  EXPECT_EQ(Handles(), before);
  EXPECT_EQ(Asserts(), asserts);
  EXPECT_EQ(ImageRefCount(image), 1) << "released by an Unload without a Load";
  EXPECT_EQ(ReleaseImageRef(shared), 0);
  EXPECT_EQ(Str(TGetText(te)), "x");
  TDispose(te);
  AZDisposeHandle(reinterpret_cast<UHandle>(other));
}

// ---- Images ----

TEST_F(LoadMethods, DecorationsLoadTheirImagesAndReleaseThemAll) {
  // Each object's images follow its stored counter in the file: a
  // decoration's one, a multi-decoration's list and a big one's entries.
  const int32 cosm = New(fp_, kClassCosmetic, 20);
  W(fp_, cosm, 24) = StoredImage(21, 1);
  reinterpret_cast<ObjPartHeader *>(*fp_ + cosm)->bounds = Rect{1, 2, 3, 4};
  const int32 multi = New(fp_, kClassMultiCosmetic, 30, 52);
  *reinterpret_cast<int16 *>(*fp_ + multi + 36) = 3;
  *reinterpret_cast<int16 *>(*fp_ + multi + 38) = 2;
  // The count 3 is at 36, the current index 2 at 38 and the images start at 40, which gives the
  // size 40 + 3 * 4 = 52. The ids 31 to 33 follow the stored counter 30 in list order.
  W(fp_, multi, 40) = StoredImage(31, 2), W(fp_, multi, 44) = StoredImage(32, 3), W(fp_, multi, 48) = StoredImage(33, 4);
  const int32 big = New(fp_, kClassBigMultiCosmetic, 40, 80);
  *reinterpret_cast<int16 *>(*fp_ + big + 36) = 2;
  reinterpret_cast<RingEntry *>(*fp_ + big + 40)[0] = RingEntry{{5, 6, 7, 8}, 0, 0, StoredImage(41, 5)};
  reinterpret_cast<RingEntry *>(*fp_ + big + 40)[1] = RingEntry{{9, 9, 9, 9}, 0, 0, StoredImage(42, 6)};
  std::vector<Bytes> patterns;
  for (int32 seed = 1; seed <= 6; ++seed) patterns.push_back(Pattern(seed));
  Reopen();
  ResetImageRefIds();
  for (int32 obj : {cosm, multi, big}) ASSERT_EQ(Load(fp_, obj), 0);
  EXPECT_EQ(Asserts(), 0) << "each image is the next resource of its object";
  const int32 shown[] = {W(fp_, cosm, 24), W(fp_, multi, 40), W(fp_, multi, 44), W(fp_, multi, 48),
                         reinterpret_cast<RingEntry *>(*fp_ + big + 40)[0].image,
                         reinterpret_cast<RingEntry *>(*fp_ + big + 40)[1].image};
  for (size_t i = 0; i < 6; ++i) EXPECT_EQ(Shown(shown[i]), patterns[i]) << i;
  EXPECT_EQ(ImageRefEntries(), 6);
  // Entry 2 lies at 40 + 2 * 4 = 48, and its loaded word is copied to the object's own image slot.
  EXPECT_EQ(W(fp_, multi, 24), W(fp_, multi, 48)) << "the current image";
  UnloadAll();
  EXPECT_EQ(ImageRefEntries(), 0) << "every image released";
}

TEST_F(LoadMethods, AStoredImageWordTheSaverCannotHaveWrittenFailsTheLoadNotTheEngine) {
  struct Row {
    const char *what;
    int32 stored;
  } const rows[] = {
      {"no resource id", 5},
      {"not the next resource", (45 << 16) | 1},
  };
  // The file holds an image under 45; the object's counter makes 41 next.
  StoredImage(45, 1);
  for (const Row &row : rows) {
    SCOPED_TRACE(row.what);
    const int32 cosm = New(fp_, kClassCosmetic, 40);
    W(fp_, cosm, 24) = row.stored;
    Reopen();
    ResetImageRefIds();
    const int asserts = Asserts();
    // The word 5 has no id in its upper half. Id 45 does exist in the file, but the counter makes
    // 41 the next one, so the order rule alone refuses it. Both are errors of the file and raise
    // no assertion.
    EXPECT_EQ(Load(fp_, cosm), mCorruptErr);
    EXPECT_EQ(Asserts(), asserts);
    // The slot is cleared so that Unload does not take the leftover file word for a live image.
    EXPECT_EQ(W(fp_, cosm, 24), 0);
    EXPECT_EQ(ImageRefEntries(), 0);
    UnloadAll();
    DisposeOHeapObj(fp_, cosm);
  }
}

TEST_F(LoadMethods, AFailedImageClearsTheRestOfTheList) {
  // The second image is missing from the file.
  const int32 multi = New(fp_, kClassMultiCosmetic, 30, 52);
  *reinterpret_cast<int16 *>(*fp_ + multi + 36) = 3;
  W(fp_, multi, 40) = StoredImage(31, 2), W(fp_, multi, 44) = (32 << 16) | 1, W(fp_, multi, 48) = StoredImage(33, 4);
  const Bytes first = Pattern(2);
  Reopen();
  ResetImageRefIds();
  // The image manager's answer for the missing resource, as the last kind
  // tried reads it.
  ImageID none = 0;
  // The expected error is asked from the image manager instead of being fixed here, so the test
  // checks that Load passes it on unchanged.
  const MgErr missing = IGet(rf_, kIconGroupImage, 32, &none, 1);
  ASSERT_NE(missing, mgNoErr);
  EXPECT_EQ(Load(fp_, multi), missing);
  EXPECT_EQ(Shown(W(fp_, multi, 40)), first);
  EXPECT_EQ(W(fp_, multi, 44), 0);
  // Image 33 is in the file, but loading stops at the first failure. The rest of the list is
  // zeroed, so Unload releases exactly the one image that was loaded.
  EXPECT_EQ(W(fp_, multi, 48), 0);
  EXPECT_EQ(ImageRefEntries(), 1);
  UnloadAll();
  EXPECT_EQ(ImageRefEntries(), 0) << "the loaded image released";
}

// A stored built-in image of the main resource file: an index of the
// tables loads, one in no table fails the load as a damaged file rather
// than as a fault of the engine.
TEST_F(LoadMethods, AStoredBuiltInImageOutsideTheTablesIsADamagedFile) {
  const struct {
    int16 index;
    MgErr err;
  } cases[] = {{5, mgNoErr}, {1500, mgNoErr}, {9011, mgNoErr}, {400, mCorruptErr}, {9012, mCorruptErr},
               {30000, mCorruptErr}};
  for (const auto &c : cases) {
    const int32 a = New(fp_, kClassCosmetic, 40);
    // The index is stored negated in the upper half: 5 gives 0xFFFB0000. Going through unsigned
    // types keeps the shift free of sign trouble.
    W(fp_, a, 24) = static_cast<int32>(uint32_t(uint16_t(-c.index)) << 16);
    Reopen();
    const int asserts = Asserts();
    EXPECT_EQ(Load(fp_, a), c.err) << c.index;
    EXPECT_EQ(Asserts(), asserts) << c.index;
    if (c.err) {
      EXPECT_EQ(W(fp_, a, 24), 0) << c.index;
    }
  }
}

// ---- Shared images over the image manager ----

// A one-bit icon family with a pattern that can be told apart.
class SharedImages : public LoadMethods {
 protected:
  void SetUp() override {
    // The base has to run first, since it starts the image manager that the new family needs.
    LoadMethods::SetUp();
    family_ = NewIconFamily(3);
  }
  ImageID family_ = 0;
};

TEST_F(SharedImages, AnImageOfTwoObjectsIsWrittenOnceAndLoadsSharedByBothUntilBothUnload) {
  const Bytes pattern = OneBit(family_);
  ASSERT_EQ(pattern.size(), 128u);
  // Two objects show one registered image.
  int32 field = family_;
  ASSERT_EQ(RegisterImageRef(&field, -1), mgNoErr);
  // Registering turns a plain image id into a shared word, with 1 in the upper half and the id in
  // the lower.
  EXPECT_EQ(field, 0x10000 | family_);
  EXPECT_EQ(AddImageRef(&field), 0);
  EXPECT_EQ(ImageRefCount(family_), 2);
  // Saved: both fields carry the one id the image was written under.
  SetRsrcCounter(40);
  ResetImageRefIds();
  int32 first = field, second = field;
  ASSERT_EQ(SaveImageRef(rf_, &first), mgNoErr);
  // The second save finds the image already written and reuses id 41. The counter therefore stays
  // at 41, and both fields end up with the same stored word.
  ASSERT_EQ(SaveImageRef(rf_, &second), mgNoErr);
  EXPECT_EQ(first >> 16, 41);
  EXPECT_EQ(second, first);
  EXPECT_EQ(PeekRsrcCounter(), 41) << "written once";
  EXPECT_EQ(ReleaseImageRef(field), 0);
  EXPECT_EQ(ImageRefEntries(), 1);
  // Each reference is given back separately; the entry goes with the last one.
  EXPECT_EQ(ReleaseImageRef(field), 0);
  EXPECT_EQ(ImageRefEntries(), 0);
  Reopen();

  // Loaded by two decorations saved with counter 40.
  const int32 a = New(fp_, kClassCosmetic, 40), b = New(fp_, kClassCosmetic, 40);
  W(fp_, a, 24) = first;
  W(fp_, b, 24) = second;
  const int32 before = Handles();
  const int asserts = Asserts();
  ResetImageRefIds();
  ASSERT_EQ(Load(fp_, a), 0);
  // The word of b names id 41 again, which a has just loaded. It gets a further reference to that
  // image and no second copy, hence one entry with a count of 2.
  ASSERT_EQ(Load(fp_, b), 0);
  EXPECT_EQ(Asserts(), asserts);
  EXPECT_EQ(W(fp_, a, 24), W(fp_, b, 24));
  EXPECT_EQ(W(fp_, a, 24) >> 16, 1);
  const ImageID loaded = W(fp_, a, 24) & 0xFFFF;
  EXPECT_EQ(IGetKind(loaded), kIconGroupImage);
  EXPECT_EQ(OneBit(loaded), pattern);
  EXPECT_EQ(ImageRefEntries(), 1);
  EXPECT_EQ(ImageRefCount(loaded), 2);
  UnloadAll();
  EXPECT_EQ(ImageRefEntries(), 0);
  EXPECT_EQ(IGetKind(loaded), 0) << "released with the last reference";
  EXPECT_EQ(Handles(), before);
}

TEST_F(SharedImages, AnImageMissingFromTheFileFailsTheLoadAndLeavesNothingBehind) {
  const int32 cosm = New(fp_, kClassCosmetic, 40);
  // 41 is the id that counter 40 calls for, so the word passes the order check and the load fails
  // only when the resource is looked up.
  W(fp_, cosm, 24) = (41 << 16) | 5;
  Reopen();
  const int32 before = Handles();
  ResetImageRefIds();
  EXPECT_NE(Load(fp_, cosm), 0);
  EXPECT_EQ(ImageRefEntries(), 0);
  UnloadAll();
  EXPECT_EQ(Handles(), before);
}

TEST_F(SharedImages, ReleasingAnImageWithoutAnEntryIsReportedAndChangesNothing) {
  int32 field = family_;
  ASSERT_EQ(RegisterImageRef(&field, 7), mgNoErr);
  const int asserts = Asserts();
  // No entry has this id, so the call answers 1 and raises one assertion. The count of the
  // registered image, checked below, must not change through it.
  EXPECT_EQ(ReleaseImageRef(0x10000 | (family_ + 1)), 1);
  EXPECT_EQ(Asserts(), asserts + 1);
  int32 unregistered = 3;
  EXPECT_EQ(SaveImageRef(rf_, &unregistered), 1);
  EXPECT_EQ(ImageRefCount(family_), 1);
  EXPECT_EQ(ReleaseImageRef(field), 0);
  EXPECT_EQ(ImageRefEntries(), 0);
}

TEST_F(LoadMethods, ScalesLoadAnImageAndATextRecordAndUnloadReleasesBoth) {
  WithMap(true);
  for (int32 cls : {kClassLinearScale, kClassRotationalScale}) {
    // The image comes first in the file, then the text.
    const int32 counter = cls == kClassLinearScale ? 50 : 60;
    // The ids are 51 and 52 for the linear scale and 61 and 62 for the rotational one, so neither
    // can read what was stored for the other.
    const int32 scale = New(fp_, cls, counter);
    W(fp_, scale, 24) = StoredImage(counter + 1, 8);
    W(fp_, scale, 36) = 1;
    W(fp_, scale, 56) = 14;
    W(fp_, scale, 52) = 9999;
    AddText(counter + 2, "0.5");
    const Bytes pattern = Pattern(8);
    Reopen();
    const int32 before = Handles();
    ResetImageRefIds();
    ASSERT_EQ(Load(fp_, scale), 0);
    // Unlike a numeric, a scale replaces the stored 9999 even though the VI has code: reference 14
    // gives 528.
    EXPECT_EQ(W(fp_, scale, 52), 528) << "recomputed also when the VI has code";
    EXPECT_EQ(Shown(W(fp_, scale, 24)), pattern);
    EXPECT_EQ(Str(TGetText(reinterpret_cast<TRec>(W(fp_, scale, 36)))), "0.5");
    // Checked because UnloadOne silently skips a class without an Unload. Here the message is sent
    // directly, and the class must have a method for it.
    EXPECT_EQ(ObjSlotIsErrorMethod(cls, kMsgUnload), false);
    EXPECT_EQ(ObjSendUnload(fp_, scale), 0);
    EXPECT_EQ(ImageRefEntries(), 0) << "the image released";
    EXPECT_EQ(Handles(), before);
    DisposeOHeapObj(fp_, scale);
  }
}

// ---- Conversion passes ----

int32 gDoitAction = 0, gDoitAnswer = 0;
// Stands in for the heap's action method: it keeps the last action number and returns the answer
// the test has set beforehand.
int32 RecordDoit(OHeap, int32, ObjArg action, ObjArg, ObjArg) {
  gDoitAction = action.Int();
  return gDoitAnswer;
}

TEST_F(LoadMethods, MutateVIObjectsSendsTheConversionAndClearsTheMarks) {
  ObjSetMethod<kMsgDoit>(kClassHdrExtension, RecordDoit);
  Version(0x04000000);
  Rec()->flags |= kVIFlagLocked;
  const int32 a = New(fp_, kClassBoolean), b = New(fp_, kClassString);
  MarkObjForMutation(fp_, a);
  // This object's bit is set by hand. The heap header already has its mark from the call above,
  // and the pass must clear both objects as well as the header.
  W(fp_, b, 0) = kObjFlagMutate;
  gDoitAnswer = 0;
  EXPECT_EQ(MutateVIObjects(vi_), 0);
  // Action 30 is the one sent for a heap with marks.
  EXPECT_EQ(gDoitAction, 30);
  EXPECT_EQ(W(fp_, a, 0) & kObjFlagMutate, 0);
  EXPECT_EQ(W(fp_, b, 0) & kObjFlagMutate, 0);
  EXPECT_EQ(reinterpret_cast<OHeapHdr *>(*fp_)->flags & kHeapFlagMutate, 0);
  EXPECT_NE(Rec()->flags & kVIFlagLocked, 0u) << "the lock comes back";
  // A diagram without marks whose panel was converted and that needs
  // compiling gets message 44; an answer with bit 4 stops with 2.
  MarkObjForMutation(fp_, a);
  Rec()->state |= 0x1000;
  gDoitAnswer = 0;
  gDoitAction = 0;
  EXPECT_EQ(MutateVIObjects(vi_), 0);
  EXPECT_EQ(gDoitAction, 44);
  MarkObjForMutation(fp_, a);
  gDoitAnswer = 0x10;
  EXPECT_EQ(MutateVIObjects(vi_), 2);
  // The method table is shared by all tests of the process and TearDown does not restore it, so
  // the recorder is removed here.
  ObjSetMethodAny(kClassHdrExtension, kMsgDoit, nullptr);
}

// A minimal converter that ignores the source object and makes an empty descriptor of 8 bytes. The
// result goes out through the pointer, and a full heap is reported as mFullErr.
MgErr MakeTypeDesc(OHeap heap, int32, int32 *made) {
  *made = NewOHeapObj(heap, 8, kClassTypeDescriptor);
  return *made ? mgNoErr : mFullErr;
}

TEST_F(LoadMethods, DataObjectsBecomeTypeDescriptorsAndEveryReferenceFollows) {
  const int32 d1 = New(fp_, kClassDataObject, 1, 8), d2 = New(fp_, kClassDataObject, 1, 8);
  const int32 dco = New(fp_, kClassFPDataController), ddo = New(fp_, kClassNumeric);
  const int32 var = New(fp_, kClassVariant);
  // d1 is named twice, from word 12 of the controller and word 52 of the variant, and d2 once. The
  // pass has to find references in different classes and slots, not just the first one.
  W(fp_, dco, 12) = d1;
  W(fp_, ddo, 36) = d2;
  W(fp_, var, 52) = d1;
  // This call comes before the hook is set, and must leave the data objects in place for the
  // second one to convert.
  EXPECT_EQ(MutateDataObjects(fp_), mgNotSupported) << "without the type layer's converter";
  LoadMethodHooks().typeDescFromDataObject = MakeTypeDesc;
  ASSERT_EQ(MutateDataObjects(fp_), 0);
  for (auto [obj, at] : {std::pair{dco, 12}, {ddo, 36}, {var, 52}})
    EXPECT_EQ(OHeapObjClass(fp_, W(fp_, obj, at)), kClassTypeDescriptor);
  EXPECT_NE(W(fp_, dco, 12), W(fp_, ddo, 36));
  static int32 left;
  // The counter is static so that the callback can use it without a capture. It is set here
  // because its initial value holds only for the first run in a process.
  left = 0;
  IterOHeapObjs(fp_, [](OHeap h, int32 o) {
    if (OHeapObjClass(h, o) == kClassDataObject) ++left;
    return 0;
  });
  EXPECT_EQ(left, 0) << "every data object is disposed";
}

}  // namespace
