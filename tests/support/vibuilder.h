// Writes VI files for tests as the saver lays them out: a header with typed
// setters, the connector pane, the VI's link information through the
// linker's own writer, the password record through the password lock's
// own writer, raw further resources, and corruptors that drop a resource,
// change one of its bytes or cut it short. Resources go into the file in
// the saver's order, the header last.
//
// The caller has started the memory zones, the resource manager and the
// linker; the builder leaves the linker as it found it.
#pragma once

#include <algorithm>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "kxlinker.h"
#include "kxdatatype.h"
#include "kxpasswd.h"
#include "kxvirecord.h"
#include "mgbyteorder.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgrsrc.h"

namespace vibuild {

using Bytes = std::vector<uInt8>;

constexpr int32 kKXIN = kx::FourCC("KXIN"), kBDPW = kx::FourCC("BDPW"), kCPTM = kx::FourCC("CPTM"),
                kLIvi = kx::FourCC("LIvi"), kVers = kx::FourCC("vers"), kRSID = kx::FourCC("RSID");

struct Resource {
  int32 type = 0;
  int32 id = 0;
  bool named = true;  // under the VI's name, else none
  Bytes data;
};

// One extern of the VI's own link information.
struct ExternSpec {
  int32 targetCode;
  std::string name;
  std::vector<int32> places;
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
      if (r.type != kBDPW) Corrupt(r.type, r.data);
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
    // A stand-in value: nothing is resolved, so nothing is patched.
    static int32 stand;
    const int32 value = int32(reinterpret_cast<intptr_t>(&stand));
    if (LinkAddPublic(value, rec_.name, nullptr, code, nullptr, nullptr) != 0) return mgArgErr;
    for (const ExternSpec &e : externs_) {
      uInt8 n[256];
      n[0] = uInt8(e.name.size());
      std::memcpy(n + 1, e.name.data(), e.name.size());
      for (int32 place : e.places) AddExtern(value, place, rec_.name, code, n, nullptr, e.targetCode, nullptr, nullptr);
    }
    UHandle h = nullptr;
    MgErr err = LinkWriteInfo(rec_.name, code, &h);
    LinkRemovePublic(rec_.name, code);
    if (err) return err;
    *out = Bytes(*h, *h + AZGetHandleSize(h));
    AZDisposeHandle(h);
    return mgNoErr;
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
  std::vector<ExternSpec> externs_;
  std::vector<Resource> extra_;
  std::set<int32> drop_;
  std::vector<Flip> flips_;
  std::map<int32, int32> cuts_;
};

}  // namespace vibuild
