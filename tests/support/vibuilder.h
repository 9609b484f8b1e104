// Writes VI files for tests as the saver lays them out: a header with typed
// setters, the connector pane, the panel and diagram heaps made as the VI
// manager makes them and converted by the heap converter, the link
// information of the VI, its heaps and its data space through the linker's
// own writer, the data-space type map through the descriptor converter,
// the default data through the data-space saver, compiled code as the test
// assembler lays it out, the type heap through the type manager, the
// password record through the password lock's own writer, raw further
// resources, and corruptors that drop a resource, change one of its bytes
// or cut it short. Resources go into the file in the saver's order, the
// header last.
//
// The caller has started the memory zones, the resource manager and the
// linker (and the type manager for a type heap); the builder leaves them as
// it found them.
#pragma once

#include <algorithm>
#include <cstring>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "bigendian.h"
#include "ia32asm.h"
#include "kxappinit.h"
#include "kxclasses.h"
#include "kxdataspace.h"
#include "kxdata.h"
#include "kxdsdefaults.h"
#include "kxinstr.h"
#include "kxlinker.h"
#include "kxdatatype.h"
#include "kxenginefiles.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxstandard.h"
#include "kxtypemgr.h"
#include "kxpasswd.h"
#include "kxvirecord.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgpath.h"
#include "mgrsrc.h"
#include "mgthread.h"
#include "wevent.h"

namespace vibuild {

using Bytes = std::vector<uInt8>;

// Starts the managers that reading and writing VI files need (memory,
// threads, occurrences, files, resources, types, and the event queue that
// the engine's user events go through) with the main resource file at
// `rscPath` as the engine's resource image: 0, or the first failure.
inline MgErr StartEngineForVIFiles(const char *rscPath) {
  for (MgErr err : {InitMemoryZones(), InitThreads(), InitOccurrences(), InitFileManager(), InitResourceManager(),
                    WEventQueueCreate(1)})
    if (err) return err;
  std::ifstream in(rscPath, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.empty()) return fNotFound;
  UHandle image = AZNewHandle(int32(bytes.size()));
  if (!image) return mFullErr;
  std::memcpy(*image, bytes.data(), bytes.size());
  if (MgErr err = OpenEngineResImage(image)) return err;
  // The engine's key names (list 11400) stay loaded once the engine has read
  // them: read them before any test counts the zones.
  uInt8 name[256];
  GetMainResString(11400, 1, name);
  return TMInit();
}

// The temporary code-module file, which keeps the modules of code interface
// nodes while they are loaded: made, and its map grown as modules come and
// go, once, before any test counts the zones (CloseTempResFiles removes
// it): 0, or the first failure.
inline MgErr MakeTempCodeFile() {
  if (MgErr err = InitTempResFiles()) return err;
  for (int32 round = 0; round < 3; ++round) {
    std::vector<std::pair<UHandle, int32>> added;
    for (int32 type : {kx::FourCC("PLAT"), kx::FourCC("KXSB"), kx::FourCC("PLAT"), kx::FourCC("KXSB")}) {
      UHandle h = AZNewHandle(4);
      const int32 id = RUniqueID(TempResFile(1), type);
      if (MgErr err = RAdd(h, TempResFile(1), type, id, reinterpret_cast<ConstPStr>("\x03mod"))) {
        AZDisposeHandle(h);
        return err;
      }
      RWrite(h);
      added.push_back({h, id});
    }
    for (auto &[h, id] : added)
      if (RRemove(h, TempResFile(1)) == mgNoErr) AZDisposeHandle(h);
  }
  return mgNoErr;
}

// Compiled code whose initialisation fills every procedure slot of the data
// space (17 words from offset 20) with a procedure that does nothing.
inline Bytes QuietCode() {
  kxtest::Ia32Asm a;
  auto init = a.NewLabel(), plain = a.NewLabel();
  a.Bind(init);
  for (int32 slot = 0; slot <= 16; ++slot) {
    a.LeaEaxLabel(plain);
    a.MovDsFromReg(20 + 4 * slot, kxtest::Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

// A code module image of interface version 4 (a code interface node's,
// "CIN ") whose procedure table sends every message to a procedure that
// returns 0, except the load message (the fifth) and the save message (the
// sixth), which count their calls in the module's words at kModuleLoadCount
// and kModuleSaveCount.
constexpr int32 kModuleLoadCount = 120, kModuleSaveCount = 124;
inline Bytes CountingModuleImage() {
  Bytes img(128, 0);
  std::memcpy(&img[8], "CIN ", 4);
  kx::StoreBE<int32>(&img[12], 4);
  auto put32 = [&](size_t at, int32 v) { std::memcpy(&img[at], &v, 4); };
  put32(16, 48);
  for (int32 i = 0; i < 8; ++i) put32(size_t(48 + 4 * i), i == 4 ? 84 : i == 5 ? 96 : 80);
  const uInt8 ret0[] = {0x31, 0xC0, 0xC3};
  std::memcpy(&img[80], ret0, 3);
  const uInt8 count[] = {0xFF, 0x05, 0, 0, 0, 0, 0x31, 0xC0, 0xC3};
  std::memcpy(&img[84], count, sizeof count);
  std::memcpy(&img[96], count, sizeof count);
  put32(86, kModuleLoadCount);
  put32(98, kModuleSaveCount);
  std::vector<uInt32> relocs = {16, 86, 98};
  for (int32 i = 0; i < 8; ++i) relocs.push_back(uInt32(48 + 4 * i));
  Bytes b(32, 0);
  b[0] = 'M';
  b[1] = 'Q';
  auto put16 = [&](size_t at, int16 v) { std::memcpy(&b[at], &v, 2); };
  put16(2, int16(32 + img.size()));
  put16(4, 1);
  put16(6, int16(relocs.size()));
  put16(8, 2);
  put16(10, 1);
  const int32 entry = 48;
  std::memcpy(&b[20], &entry, 4);
  put16(24, int16(32 + img.size()));
  b.insert(b.end(), img.begin(), img.end());
  for (uInt32 r : relocs) {
    r |= 0x80000000u;
    b.resize(b.size() + 4);
    std::memcpy(&b[b.size() - 4], &r, 4);
  }
  return b;
}

// Adds the counting module's platform record and code to an open file under
// `name` and `id`: 0, or the first failure.
inline MgErr AddCountingModule(ResFileRefNum rf, const std::string &name, int32 id) {
  uInt8 n[256];
  n[0] = uInt8(name.size());
  std::memcpy(n + 1, name.data(), name.size());
  UHandle plat = AZNewHandle(4);
  if (!plat) return mFullErr;
  std::memcpy(*plat, "i386", 4);
  if (MgErr err = RAdd(plat, rf, kx::FourCC("PLAT"), id, n)) {
    AZDisposeHandle(plat);
    return err;
  }
  const Bytes image = CountingModuleImage();
  UHandle code = AZNewHandle(int32(image.size()));
  if (!code) return mFullErr;
  std::memcpy(*code, image.data(), image.size());
  if (MgErr err = RAdd(code, rf, kx::FourCC("KXSB"), id, n)) {
    AZDisposeHandle(code);
    return err;
  }
  return mgNoErr;
}

// Data-space offsets of the counting VI's two int32 values: the sum it adds
// to and the additions left.
constexpr int32 kCountingSum = kDataSpaceHeaderSize, kCountingLeft = kDataSpaceHeaderSize + 4;

// Compiled code of a VI that runs: its initialisation points the first
// procedure slot at a go procedure, the last at the run procedure and the
// others at one that does nothing; the go procedure makes the go element
// resume at the run procedure, which adds 1 to the int32 at `sum` as many
// times as the int32 at `left` says (counting it down), then calls Done
// (run-time routine 773) with the data space. With `resettable` its reset
// procedure (slot 3) marks the go element as being reset, so that a run
// reset before it ends finishes as reset.
inline Bytes CountingCode(int32 sum = kCountingSum, int32 left = kCountingLeft, bool resettable = false) {
  using kxtest::Ia32Asm;
  constexpr int32 kProcSlots = 20, kGoElement = 312, kGoElementResume = kGoElement + 12,
                  kGoElementReset = kGoElement + 34, kDone = 773;
  Ia32Asm a;
  auto init = a.NewLabel(), go = a.NewLabel(), plain = a.NewLabel(), run = a.NewLabel(), loop = a.NewLabel(),
       finish = a.NewLabel(), reset = a.NewLabel();
  a.Bind(init);
  for (int32 slot = 0; slot <= 16; ++slot) {
    a.LeaEaxLabel(slot == 0 ? go : slot == 16 ? run : slot == 3 && resettable ? reset : plain);
    a.MovDsFromReg(kProcSlots + 4 * slot, Ia32Asm::EAX);
  }
  a.XorEaxEax();
  a.Ret();
  a.Bind(plain);
  a.XorEaxEax();
  a.Ret();
  a.Bind(reset);
  a.MovDsWordImm(kGoElementReset, 1);
  a.XorEaxEax();
  a.Ret();
  a.Bind(go);
  a.LeaEaxLabel(run);
  a.MovDsFromReg(kGoElementResume, Ia32Asm::EAX);
  a.XorEaxEax();
  a.Ret();
  a.Bind(run);
  a.Bind(loop);
  a.AddDsImm(sum, 1);
  a.SubDsImm(left, 1);
  a.Je(finish);
  a.Jmp(loop);
  a.Bind(finish);
  a.PushReg(Ia32Asm::EBP);
  a.CallKXRT(kDone);
  a.AddEspImm8(4);
  a.XorEaxEax();
  a.Ret();
  return a.Finish(init);
}

// The data space of the counting VI: the header block, then the sum and the
// additions left, two int32 saved as default data; `more` are further
// element descriptors after them (memory order).
inline Bytes CountingDS(const std::vector<Bytes> &more = {}) {
  std::vector<Bytes> elems;
  Bytes header = {8, 0, kTDFixedBlock, 0, 0, 0, 0, 0};
  kx::TDPut32(header.data() + 4, kDataSpaceHeaderSize);
  elems.push_back(header);
  const Bytes i32 = {4, 0, kTDI32, kDSElemDefault};
  elems.push_back(i32);
  elems.push_back(i32);
  elems.insert(elems.end(), more.begin(), more.end());
  Bytes td = {0, 0, kTDCluster, 0, 0, 0};
  kx::TDPut16(td.data() + 4, int32(elems.size()));
  for (const Bytes &e : elems) td.insert(td.end(), e.begin(), e.end());
  kx::TDPut16(td.data(), int32(td.size()));
  return td;
}

// A control or indicator of a panel whose front-panel data controller
// stands for connector element `conNum`, its value at `dsOffset` of the
// data space.
struct Terminal {
  int16 conNum;
  int32 dsOffset;
  bool indicator;
  int32 objClass;
};

// A panel filler (for VIBuilder::Panel) that adds those terminals to the
// Front Panel's control list, so that a call by path finds their values.
inline std::function<void(OHeap)> TerminalPanel(std::vector<Terminal> terminals) {
  return [terminals](OHeap fp) {
    const int32 top = kx::OHeapWord(fp, OHeapRoot(fp) + 4 * kRootTopWord);
    int32 list = NewOHeapObj(fp, 8, kClassList);
    kx::OHeapWord(fp, list) = 0;
    for (const Terminal &t : terminals) {
      const int32 dco =
          NewOHeapObj(fp, ObjClassRecByIndex(kClassFPDataController)->instanceSize, kClassFPDataController);
      std::memset(*fp + dco, 0, size_t(GetOHeapObjSize(fp, dco)));
      const int32 ddo = NewOHeapObj(fp, ObjClassRecByIndex(t.objClass)->instanceSize, t.objClass);
      std::memset(*fp + ddo, 0, size_t(GetOHeapObjSize(fp, ddo)));
      auto *rec = kx::ObjRec<FrontPanelDataControllerRec>(fp, dco);
      rec->ddo = ddo;
      rec->dsOffset = t.dsOffset;
      rec->conNum = t.conNum;
      rec->dco.flags = t.indicator ? 1 : 0;
      kx::PartHdr(fp, ddo)->owner = dco;
      ObjListInsert(fp, &list, ddo, ObjListCount(fp, list));
    }
    kx::OHeapWord(fp, top + kClusterDdoList) = list;
  };
}

// Where the answering VI keeps its answer: after the counting VI's values.
constexpr int32 kAnswerOffset = kCountingLeft + 4;

constexpr int32 kKXIN = kx::FourCC("KXIN"), kBDPW = kx::FourCC("BDPW"), kCPTM = kx::FourCC("CPTM"),
                kLIvi = kx::FourCC("LIvi"), kVers = kx::FourCC("vers"), kRSID = kx::FourCC("RSID"),
                kFPHP = kx::FourCC("FPHP"), kBDHP = kx::FourCC("BDHP"), kLIfp = kx::FourCC("LIfp"),
                kLIbd = kx::FourCC("LIbd"), kLIds = kx::FourCC("LIds"), kDSTM = kx::FourCC("DSTM"),
                kDFDS = kx::FourCC("DFDS"), kVICD = kx::FourCC("VICD"), kDTHP = kx::FourCC("DTHP");

struct Resource {
  int32 type = 0;
  int32 id = 0;
  bool named = true;  // under the VI's name, else none
  Bytes data;
};

// One extern of the VI's own link information.
struct ExternEntry {
  int32 targetCode;
  std::string name;
  std::vector<int32> places;
  Path recorded = nullptr;  // the caller's; the path the extern records
  std::vector<uInt8> descriptor = {};  // none when empty
};

class VIBuilder {
 public:
  explicit VIBuilder(const std::string &name) {
    rec_.viType = kVITypeNormal;
    rec_.kxVers = kEngineVersion;
    rec_.execState = viIdle;
    SetName(name);
    // An empty cluster: a VI without connector-pane terminals.
    connPane_ = {6, 0, 0x50, 0, 0, 0};
  }

  // ---- The header ----
  VIBuilder &SetName(const std::string &name) {
    name_ = name;
    rec_.name[0] = uInt8(name.size());
    std::memcpy(rec_.name + 1, name.data(), name.size());
    return *this;
  }
  VIBuilder &Kind(int16 kind) { rec_.viType = kind; return *this; }
  VIBuilder &Version(uInt32 v) { rec_.kxVers = v; return *this; }
  VIBuilder &Flags(uInt32 f) { rec_.flags = f; return *this; }
  VIBuilder &Flags2(uInt32 f) { rec_.flags2 = f; return *this; }
  VIBuilder &State(uInt32 s) { rec_.state = s; return *this; }
  VIBuilder &ExecState(uInt32 s) { rec_.execState = s; return *this; }
  VIBuilder &Priority(int16 p) { rec_.priority = p; return *this; }
  VIBuilder &ExecSystem(int32 s) { rec_.prefExecSystem = s; return *this; }
  VIBuilder &RunTimeMenuMode(uInt32 m) { rec_.rtMenuMode = m; return *this; }
  VIBuilder &Id(int32 id) { id_ = id; return *this; }
  const InstrRec &Header() const { return rec_; }

  // ---- Contents ----
  // The connector-pane type map in memory order (a descriptor); empty: none.
  VIBuilder &ConnPane(const Bytes &td) { connPane_ = td; return *this; }
  VIBuilder &Password(const std::string &pw) { password_ = pw; return *this; }
  VIBuilder &Extern(int32 targetCode, const std::string &name, std::vector<int32> places) {
    externs_.push_back({targetCode, name, std::move(places)});
    return *this;
  }
  // An extern that records where its target was (a path the caller keeps)
  // and, when given, a descriptor.
  VIBuilder &Extern(int32 targetCode, const std::string &name, std::vector<int32> places, Path recorded,
                    std::vector<uInt8> descriptor = {}) {
    externs_.push_back({targetCode, name, std::move(places), recorded, std::move(descriptor)});
    return *this;
  }
  // The panel heap (and with it 'LIfp'): a heap as the VI manager makes
  // it, its top object "Front Panel"; `fill` may add objects.
  VIBuilder &Panel(std::function<void(OHeap)> fill = {}) {
    panel_ = true;
    fillPanel_ = std::move(fill);
    return *this;
  }
  // The diagram heap and 'LIbd' (a diagram needs the panel).
  VIBuilder &Diagram(std::function<void(OHeap)> fill = {}) {
    panel_ = diagram_ = true;
    fillDiagram_ = std::move(fill);
    return *this;
  }
  // The heaps laid out as older engines stored them (see OlderLayout).
  VIBuilder &OlderHeaps() { olderHeaps_ = true; return *this; }
  // The type heap 'DTHP' of a VI without registered types.
  VIBuilder &Types() { types_ = true; return *this; }
  // The type heap with these descriptors as type IDs 1, 2, ... in order
  // (distinct descriptors: identical ones share one ID).
  VIBuilder &TypeList(std::vector<Bytes> types) {
    types_ = true;
    typeList_ = std::move(types);
    return *this;
  }
  // Compiled code: a segment as Ia32Asm::Finish lays it out.
  VIBuilder &Code(const Bytes &segment) { code_ = segment; return *this; }
  // A data space: its descriptor in memory order ('DSTM'), the values the
  // saved defaults are made from (`fill` writes into the data space built
  // empty), and its link information 'LIds' with the data space's externs.
  VIBuilder &DataSpace(const Bytes &td, std::function<void(UPtr ds)> fill = {}) {
    dsTD_ = td;
    fillDS_ = std::move(fill);
    return *this;
  }
  VIBuilder &DSExtern(int32 targetCode, const std::string &name, std::vector<int32> places) {
    dsExterns_.push_back({targetCode, name, std::move(places)});
    return *this;
  }
  VIBuilder &DSExtern(int32 targetCode, const std::string &name, std::vector<int32> places, Path recorded,
                      std::vector<uInt8> descriptor = {}) {
    dsExterns_.push_back({targetCode, name, std::move(places), recorded, std::move(descriptor)});
    return *this;
  }
  // A further resource as it is to stand in the file.
  VIBuilder &Add(int32 type, int32 id, const Bytes &data, bool named = true) {
    extra_.push_back({type, id, named, data});
    return *this;
  }

  // ---- Corruptors, applied to the resources as written ----
  VIBuilder &Drop(int32 type) { drop_.insert(type); return *this; }
  VIBuilder &FlipByte(int32 type, int32 offset, uInt8 mask = 0x01) {
    flips_.push_back({type, offset, mask});
    return *this;
  }
  VIBuilder &Truncate(int32 type, int32 size) { cuts_[type] = size; return *this; }

  // The stored header: the record in standard order.
  Bytes HeaderBytes() const {
    InstrRec r = rec_;
    // The saver writes the run-time handles as they stand; the loader only
    // asks whether the VI had code and a data space.
    if (!code_.empty()) r.cs = reinterpret_cast<UHandle>(uintptr_t(1));
    if (!dsTD_.empty()) r.dsTM = reinterpret_cast<UHandle>(uintptr_t(1));
    InstrHdrToStandard(&r);
    const auto *b = reinterpret_cast<const uInt8 *>(&r);
    return Bytes(b, b + kInstrRecSizeBytes);
  }

  // Every resource of the file in the saver's order, corruptors applied
  // ('BDPW' holds its place empty: Write has the password lock write it).
  // 0, or the error of the linker's or the password lock's writer.
  MgErr Resources(std::vector<Resource> *out) const {
    out->clear();
    std::vector<Resource> all = extra_;
    if (id_ != 0) {
      Bytes rsid(4);
      kx::StoreBE<int32>(rsid.data(), id_);
      all.push_back({kRSID, id_, true, rsid});
    }
    if (!connPane_.empty()) {
      Bytes stored = connPane_;
      TDStandardize(stored.data(), 1);
      all.push_back({kCPTM, id_, true, stored});
    }
    if (panel_)
      if (MgErr err = HeapResources(&all)) return err;
    if (!dsTD_.empty())
      if (MgErr err = DataSpaceResources(&all)) return err;
    if (!code_.empty()) all.push_back({kVICD, id_, true, code_});
    // The type heap is written into the file by the type manager (Write).
    if (types_) all.push_back({kDTHP, id_, false, {}});
    Bytes li;
    if (MgErr err = LinkInfo(&li)) return err;
    all.push_back({kLIvi, id_, true, li});
    // The password record is written into the file by the password lock
    // (Write); here it only holds its place.
    if (rec_.viType == kVITypeNormal) all.push_back({kBDPW, id_, false, {}});
    all.push_back({kKXIN, id_, true, HeaderBytes()});
    std::stable_sort(all.begin(), all.end(), [](const Resource &a, const Resource &b) { return Order(a) < Order(b); });
    for (Resource &r : all) {
      if (drop_.count(r.type)) continue;
      if (r.type != kBDPW && r.type != kDTHP) Corrupt(r.type, r.data);
      out->push_back(r);
    }
    return mgNoErr;
  }

  // Creates the file (type 'KXIN', or 'KXCC' for a custom control) and
  // writes every resource.
  MgErr Write(Path path) const {
    std::vector<Resource> rs;
    if (MgErr err = Resources(&rs)) return err;
    MgErr err = RCreateFile(path, 1, kx::FourCC("KSTX"), VITypeFileType(rec_.viType), 0666);
    ResFileRefNum rf = 0;
    if (!err) err = ROpenFile(path, openReadWrite, &rf, nullptr, nullptr);
    if (err) return err;
    static const uInt8 kNoName[1] = {0};
    for (const Resource &r : rs) {
      if (r.type == kBDPW) {
        if ((err = WritePassword(rf, HeaderBytes())) != mgNoErr) break;
        continue;
      }
      if (r.type == kDTHP) {
        if ((err = WriteTypes(rf)) != mgNoErr) break;
        continue;
      }
      UHandle h = AZNewHandle(int32(r.data.size()));
      if (!h) {
        err = mFullErr;
        break;
      }
      if (!r.data.empty()) std::memcpy(*h, r.data.data(), r.data.size());
      err = RAdd(h, rf, r.type, r.id, r.named ? rec_.name : kNoName);
      if (err) {
        AZDisposeHandle(h);
        break;
      }
    }
    MgErr closed = RCloseFile(rf);
    return err ? err : closed;
  }

 private:
  struct Flip {
    int32 type, offset;
    uInt8 mask;
  };

  static int32 Order(const Resource &r) {
    const VIResourceRow *row = VIResourceRowOf(r.type);
    return row ? row->order : 1000;
  }

  // The VI's own link information, written by the linker from a public of
  // the VI's name that owns the externs; the public goes again after.
  MgErr LinkInfo(Bytes *out) const {
    const int32 code = rec_.viType == kVITypeControl ? kLinkCodeKXCC : kLinkCodeKXIN;
    const int32 value = Stand();
    if (LinkAddPublic(value, rec_.name, nullptr, code, nullptr, nullptr) != 0) return mgArgErr;
    for (const ExternEntry &e : externs_) {
      uInt8 n[256];
      n[0] = uInt8(e.name.size());
      std::memcpy(n + 1, e.name.data(), e.name.size());
      for (int32 place : e.places)
        AddExtern(value, place, rec_.name, code, n, e.descriptor.empty() ? nullptr : e.descriptor.data(), e.targetCode,
                  e.recorded, e.recorded);
    }
    UHandle h = nullptr;
    MgErr err = LinkWriteInfo(rec_.name, code, &h);
    LinkRemovePublic(rec_.name, code);
    if (err) return err;
    *out = Bytes(*h, *h + AZGetHandleSize(h));
    AZDisposeHandle(h);
    return mgNoErr;
  }

  static void Str(const std::string &s, uInt8 out[256]) {
    out[0] = uInt8(s.size());
    std::memcpy(out + 1, s.data(), s.size());
  }
  static int32 Stand() {
    // A stand-in value of a public: nothing is resolved, so nothing is patched.
    static int32 stand;
    return int32(reinterpret_cast<intptr_t>(&stand));
  }

  // One heap as the VI manager makes it: the root with its focus handle,
  // the top object sent Init, an empty selection list.
  static OHeap NewHeap(int32 kind, const char *top) {
    OHeap heap = NewOHeap(kind == kOHeapKindFPHP ? kFPHeapSize : kBDHeapSize, kind, kRootSize, kClassHdrExtension);
    if (!heap) return nullptr;
    uInt8 name[32];
    name[0] = uInt8(std::strlen(top));
    std::memcpy(name + 1, top, name[0]);
    int32 obj = ObjNew(heap, name, 0);
    if (!obj) {
      DisposeOHeap(heap);
      return nullptr;
    }
    int32 cls = OHeapObjClass(heap, obj);
    if (!ObjSlotIsErrorMethod(cls, kMsgInit) && !ObjSlotIsNullMethod(cls, kMsgInit))
      if (int32 made = ObjSendInit(heap, obj); made > 0) obj = made;
    kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootTopWord) = obj;
    int32 sel = NewOHeapObj(heap, 8, kClassList);
    if (!sel) {
      DisposeOHeap(heap);
      return nullptr;
    }
    kx::OHeapWord(heap, sel) = 0;
    kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootSelListWord) = sel;
    return heap;
  }

  // The stored image of a heap: a copy with the run-time words of its root
  // cleared (the saver's own), converted to standard order.
  static MgErr HeapImage(OHeap heap, Bytes *out) {
    const int32 size = AZGetHandleSize(heap);
    UHandle copy = AZNewHandle(size);
    if (!copy) return mFullErr;
    std::memcpy(*copy, *heap, size);
    reinterpret_cast<OHeapHdr *>(*copy)->next = nullptr;
    const int32 root = OHeapRoot(copy);
    for (int32 w : {kRootVIWord, kRootPathWord, kRootWindowWord, kRootLinkedHeapWord})
      kx::OHeapWord(copy, root + 4 * w) = 0;
    MgErr err = StandardizeOHeap(copy, 1);
    if (!err) *out = Bytes(*copy, *copy + size);
    AZDisposeHandle(copy);
    return err;
  }

  // A stored heap image (standard order) as older engines laid it out: the
  // first 96 bytes of the root's fields in the heap header at offset 56,
  // the header's root word naming the top object, the blocks from 152 on.
  // The root's block lies at 56 in a heap made by NewHeap; what is left of
  // it after 152 becomes a free block at the head of the free list.
  // False when the image is not laid out so.
  static bool OlderLayout(Bytes *image) {
    Bytes &b = *image;
    constexpr int32 kHdr = 56, kPrefix = 96, kFirst = kHdr + kPrefix;
    auto W = [&](int32 at) { return kx::LoadBE<int32>(b.data() + at); };
    auto SetW = [&](int32 at, int32 v) { kx::StoreBE<int32>(b.data() + at, v); };
    if (b.size() < size_t(kFirst + 16) || W(16) != kHdr || W(8) != kHdr + 12) return false;
    const int32 block = W(kHdr) & ~3;
    if (block < kPrefix + 16) return false;
    const int32 top = W(kHdr + 12);
    const Bytes fields(b.begin() + kHdr + 12, b.begin() + kHdr + 12 + kPrefix);
    std::copy(fields.begin(), fields.end(), b.begin() + kHdr);
    SetW(kFirst, (block - kPrefix) | 1);
    SetW(kFirst + 4, W(24));
    SetW(kFirst + 8, 0);
    SetW(24, kFirst);
    SetW(8, top);
    SetW(16, kFirst);
    if (W(20) < kFirst) SetW(20, kFirst);
    return true;
  }

  // 'FPHP' and 'LIfp', and with a diagram 'BDHP' and 'LIbd': the heaps are
  // published under the VI's name for the linker's writer and go again.
  MgErr HeapResources(std::vector<Resource> *all) const {
    MgErr err = mgNoErr;
    struct One {
      bool want;
      int32 kind, resType, liType, code;
      const char *top;
      const std::function<void(OHeap)> *fill;
    };
    const One heaps[2] = {{panel_, kOHeapKindFPHP, kFPHP, kLIfp, kLinkCodeFPHP, "Front Panel", &fillPanel_},
                          {diagram_, kOHeapKindBDHP, kBDHP, kLIbd, kLinkCodeBDHP, "Diagram", &fillDiagram_}};
    for (const One &h : heaps) {
      if (!h.want || err) continue;
      OHeap heap = NewHeap(h.kind, h.top);
      if (!heap) return mFullErr;
      if (h.kind == kOHeapKindFPHP && rec_.viType == kVITypeNormal) {
        int32 blink = NewOHeapObj(heap, 8, kClassList);
        if (blink) kx::OHeapWord(heap, blink) = 0;
        kx::OHeapWord(heap, OHeapRoot(heap) + 4 * kRootBlinkListWord) = blink;
      }
      if (*h.fill) (*h.fill)(heap);
      Bytes image;
      err = HeapImage(heap, &image);
      if (!err && olderHeaps_ && !OlderLayout(&image)) err = mgArgErr;
      if (!err) all->push_back({h.resType, id_, true, image});
      if (!err && LinkAddPublic(int32(reinterpret_cast<intptr_t>(heap)), rec_.name, nullptr, h.code, nullptr,
                                nullptr) != 0)
        err = mgArgErr;
      if (!err) {
        UHandle li = nullptr;
        err = LinkWriteInfo(rec_.name, h.code, &li);
        LinkRemovePublic(rec_.name, h.code);
        if (!err) {
          all->push_back({h.liType, id_, true, Bytes(*li, *li + AZGetHandleSize(li))});
          AZDisposeHandle(li);
        }
      }
      DisposeOHeap(heap);
    }
    return err;
  }

  // 'DSTM' (the descriptor converted by TDStandardize), 'DFDS' (the
  // data-space saver over a data space built empty and filled by the test)
  // and 'LIds' (the linker's writer over a public of class VIDS).
  MgErr DataSpaceResources(std::vector<Resource> *all) const {
    Bytes stored = dsTD_;
    if (TDStandardize(stored.data(), 1) != 0) return mgArgErr;
    all->push_back({kDSTM, id_, true, stored});
    UHandle vi = AZNewHClr(kInstrRecSizeBytes);
    if (!vi) return mFullErr;
    InstrRec *r = reinterpret_cast<InstrRec *>(*vi);
    r->dsTM = DSNewHandle(int32(dsTD_.size()));
    if (!r->dsTM) {
      AZDisposeHandle(vi);
      return mFullErr;
    }
    std::memcpy(*r->dsTM, dsTD_.data(), dsTD_.size());
    UHandle dsh = BuildDataSpaceFromDefaults(vi, nullptr, 0);
    MgErr err = dsh ? mgNoErr : mgArgErr;
    if (dsh) {
      r = reinterpret_cast<InstrRec *>(*vi);
      r->ds = dsh;
      if (fillDS_) fillDS_(*dsh);
      UHandle dfds = BuildDefaultData(vi);
      if (!dfds) err = mFullErr;
      else {
        all->push_back({kDFDS, id_, true, Bytes(*dfds, *dfds + AZGetHandleSize(dfds))});
        AZDisposeHandle(dfds);
      }
      r = reinterpret_cast<InstrRec *>(*vi);
      ConstTDPtr td = reinterpret_cast<ConstTDPtr>(*r->dsTM);
      DeflateData(td, *dsh, *dsh + DSGetHandleSize(dsh));
      DSDisposeHandle(dsh);
    }
    DSDisposeHandle(reinterpret_cast<InstrRec *>(*vi)->dsTM);
    AZDisposeHandle(vi);
    if (err) return err;
    if (LinkAddPublic(Stand(), rec_.name, nullptr, kLinkCodeVIDS, nullptr, nullptr) != 0) return mgArgErr;
    for (const ExternEntry &e : dsExterns_) {
      uInt8 n[256];
      Str(e.name, n);
      for (int32 place : e.places)
        AddExtern(Stand(), place, rec_.name, kLinkCodeVIDS, n, e.descriptor.empty() ? nullptr : e.descriptor.data(),
                  e.targetCode, e.recorded, e.recorded);
    }
    UHandle li = nullptr;
    err = LinkWriteInfo(rec_.name, kLinkCodeVIDS, &li);
    LinkRemovePublic(rec_.name, kLinkCodeVIDS);
    if (err) return err;
    all->push_back({kLIds, id_, true, Bytes(*li, *li + AZGetHandleSize(li))});
    AZDisposeHandle(li);
    return mgNoErr;
  }

  // The type heap of a VI registered with the type manager for the write
  // and taken out again.
  MgErr WriteTypes(ResFileRefNum rf) const {
    if (!TypeHeap()) return mgArgErr;
    UHandle vi = AZNewHClr(kInstrRecSizeBytes);
    if (!vi) return mFullErr;
    std::memcpy(*vi, &rec_, kInstrRecSizeBytes);
    MgErr err = TMNewVI(vi);
    const bool registered = err == mgNoErr;
    for (const Bytes &t : typeList_) {
      Bytes copy = t;
      TypeID id = 0;
      if (!err) err = TMRegisterTD(vi, copy.data(), &id);
    }
    if (!err) err = TMSaveTypes(vi, rf, id_, 0);
    // The type manager's record of the VI goes before the handle it names,
    // also when a descriptor was refused.
    if (registered) TMDisposeVI(vi);
    AZDisposeHandle(vi);
    return err;
  }

  // The password record, written by the password lock's own writer for the
  // header as stored; corruptors of 'BDPW' are applied to it in the file.
  MgErr WritePassword(ResFileRefNum rf, const Bytes &header) const {
    InstrHandle vi = reinterpret_cast<InstrHandle>(AZNewHClr(kInstrRecSizeBytes));
    if (!vi) return mFullErr;
    std::memcpy(*vi, &rec_, kInstrRecSizeBytes);
    MgErr err = mgNoErr;
    if (!password_.empty()) err = PasswdSetFromText(vi, password_, 0);
    else PasswdSetEmpty(vi);
    if (!err) err = PasswdWriteRecord(vi, header.data(), rf, id_);
    if (UHandle pr = reinterpret_cast<InstrRec *>(*vi)->passwordRec) AZDisposeHandle(pr);
    AZDisposeHandle(reinterpret_cast<UHandle>(vi));
    if (err) return err;
    bool touched = false;
    for (const Flip &f : flips_) touched |= f.type == kBDPW;
    touched |= cuts_.count(kBDPW) > 0;
    if (!touched) return mgNoErr;
    UHandle h = nullptr;
    if ((err = RGet(rf, kBDPW, id_, &h)) != mgNoErr) return err;
    Bytes b(*h, *h + AZGetHandleSize(h));
    Corrupt(kBDPW, b);
    if ((err = AZSetHandleSize(h, int32(b.size()))) != mgNoErr) return err;
    if (!b.empty()) std::memcpy(*h, b.data(), b.size());
    return RChanged(h);
  }

  void Corrupt(int32 type, Bytes &data) const {
    for (const Flip &f : flips_)
      if (f.type == type && f.offset >= 0 && size_t(f.offset) < data.size()) data[f.offset] ^= f.mask;
    if (auto c = cuts_.find(type); c != cuts_.end() && size_t(c->second) < data.size()) data.resize(c->second);
  }

  std::string name_;
  InstrRec rec_{};
  int32 id_ = 0;
  Bytes connPane_;
  std::string password_;
  std::vector<ExternEntry> externs_;
  std::vector<ExternEntry> dsExterns_;
  bool panel_ = false, diagram_ = false, types_ = false, olderHeaps_ = false;
  std::vector<Bytes> typeList_;
  std::function<void(OHeap)> fillPanel_, fillDiagram_;
  Bytes code_;
  Bytes dsTD_;
  std::function<void(UPtr)> fillDS_;
  std::vector<Resource> extra_;
  std::set<int32> drop_;
  std::vector<Flip> flips_;
  std::map<int32, int32> cuts_;
};

// A VI that answers: the counting VI, counting once, whose connector pane
// is one Boolean indicator named `output` with the saved value `answer`
// (the menus' plug-ins are such VIs).
inline VIBuilder AnsweringVI(const std::string &name, const std::string &output, bool answer) {
  Bytes flag = {0, 0, kTDBool, 0x01};  // an indicator (bit 0x100 of the code and flags)
  flag.push_back(uInt8(output.size()));
  flag.insert(flag.end(), output.begin(), output.end());
  if (flag.size() & 1) flag.push_back(0);
  flag[3] |= kTDFlagName;
  kx::TDPut16(flag.data(), int32(flag.size()));
  Bytes pane = {0, 0, kTDCluster, 0, 1, 0};
  pane.insert(pane.end(), flag.begin(), flag.end());
  kx::TDPut16(pane.data(), int32(pane.size()));
  const Bytes saved = {4, 0, kTDBool, kDSElemDefault};
  VIBuilder b(name);
  b.Flags(kVIFlagLoadFP).ExecSystem(-1).ConnPane(pane)
      .Panel(TerminalPanel({{0, kAnswerOffset, true, kClassBoolean}})).Diagram().Types().Code(CountingCode())
      .DataSpace(CountingDS({saved}), [answer](UPtr ds) {
        const int32 once = 1;
        std::memcpy(ds + kCountingLeft, &once, 4);
        ds[kAnswerOffset] = answer ? 1 : 0;
      });
  return b;
}

// Damages a builder's resources as a fuzz input says: edits of five bytes
// each, an operation (change a byte, cut short, drop), the resource (an
// index into `types`), a 16-bit offset and a value.
inline void ApplyEdits(VIBuilder &b, const uInt8 *data, size_t size, const int32 *types, size_t typeCount) {
  for (size_t at = 0; at + 5 <= size; at += 5) {
    const int32 type = types[data[at + 1] % typeCount];
    const int32 offset = (data[at + 2] << 8) | data[at + 3];
    switch (data[at] % 3) {
      case 0: b.FlipByte(type, offset, data[at + 4] ? data[at + 4] : 1); break;
      case 1: b.Truncate(type, offset); break;
      default: b.Drop(type); break;
    }
  }
}

}  // namespace vibuild
