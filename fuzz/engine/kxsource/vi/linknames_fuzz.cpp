// The linker over names and orders that come from outside: the names of
// link information are bytes of a file (any byte, any letter case, empty),
// and publics and externs arrive in whatever order the files give.
//
// The input is a recipe of steps, each an operation byte and a name (a
// length byte, at most 40, then its bytes): add the public of the name,
// remove it, add an extern of owner (operation byte bits 4-5) at a place
// (bits 6-7 and the low bits of the next byte), remove one, or look a name
// up. A model of the names (compared by folding A-Z only) predicts every
// result. After each step the bucket chains must hold publics before
// unresolved externs, every extern must be resolved exactly when its name
// has a public, and its places must hold the public's value or 0; at the
// end, with everything removed, no record and no name may be left. No
// consistency failure may be raised.
#include <stdint.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "enginefuzz.h"
#include "failurelog.h"
#include "kxdataspace.h"
#include "kxlinker.h"
#include "mgmemory.h"

namespace {

struct Reader {
  const uint8_t *p;
  size_t n;
  bool more() const { return n > 0; }
  uint8_t Byte() {
    if (!n) return 0;
    --n;
    return *p++;
  }
};

std::string Fold(const std::string &s) {
  std::string f = s;
  for (char &c : f)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return f;
}

struct PBuf {
  uInt8 s[256];
  explicit PBuf(const std::string &t) {
    s[0] = uInt8(t.size());
    std::memcpy(s + 1, t.data(), t.size());
  }
};

void Fail(const char *why) {
  std::fprintf(stderr, "linknames_fuzz: %s\n", why);
  std::abort();
}

constexpr int kOwners = 4, kPlaces = 16;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  if (size > 4096) return 0;
  kx::ClearRaisedFailures();
  if (InitLinker() != 0) Fail("InitLinker failed");
  UHandle owners[kOwners];
  for (int o = 0; o < kOwners; ++o) {
    owners[o] = DSNewHClr(kDataSpaceHeaderSize + 4 * kPlaces);
    int32 idx = 0;
    LinkAddPublic(reinterpret_cast<int32>(owners[o]), PBuf("\x01owner" + std::to_string(o)).s, nullptr, kLinkCodeVIDS,
                  nullptr, &idx);
  }
  std::map<std::string, int32> publics;                        // folded name -> value
  std::map<std::pair<int, int>, std::string> places;          // (owner, place) -> folded name
  std::map<std::pair<int, std::string>, std::string> spelled;  // (owner, folded) -> a spelling
  Reader r{data, size};
  while (r.more()) {
    uint8_t op = r.Byte();
    size_t len = r.Byte() % 41;
    std::string name;
    for (size_t i = 0; i < len; ++i) name.push_back(char(r.Byte()));
    const std::string key = Fold(name);
    PBuf pname(name);
    switch (op % 5) {
      case 0: {
        // The public owns its handle; one not taken stays the caller's.
        int32 idx = 0;
        bool had = publics.count(key) > 0;
        UHandle h = AZNewHandle(4);
        if (!h) Fail("no memory");
        if (LinkAddPublic(reinterpret_cast<int32>(h), pname.s, nullptr, kLinkCodeGENH, nullptr, &idx) != (had ? 1 : 0))
          Fail("LinkAddPublic's result");
        if (had) AZDisposeHandle(h);
        else publics[key] = reinterpret_cast<int32>(h);
        break;
      }
      case 1:
        if (!publics.count(key)) break;
        LinkRemovePublic(pname.s, kLinkCodeGENH);
        publics.erase(key);
        break;
      case 2: {
        int o = (op >> 4) & 3, p = ((op >> 6) | (r.Byte() << 2)) % kPlaces;
        if (places.count({o, p})) break;
        int32 got = AddExtern(reinterpret_cast<int32>(owners[o]), kDataSpaceHeaderSize + 4 * p,
                              PBuf("\x01owner" + std::to_string(o)).s, kLinkCodeVIDS, pname.s, nullptr,
                              kLinkCodeGENH, nullptr, nullptr);
        if (got != (publics.count(key) ? 1 : 0)) Fail("AddExtern's result");
        places[{o, p}] = key;
        spelled[{o, key}] = name;
        break;
      }
      case 3: {
        if (places.empty()) break;
        auto it = places.begin();
        std::advance(it, op % places.size());
        auto [o, p] = it->first;
        std::string k = it->second;
        int sameName = 0;
        for (auto &[pl, nm] : places) sameName += pl.first == o && nm == k;
        int32 got = RemExtern(reinterpret_cast<int32>(owners[o]), kDataSpaceHeaderSize + 4 * p,
                              PBuf("\x01owner" + std::to_string(o)).s, kLinkCodeVIDS, PBuf(spelled[{o, k}]).s,
                              kLinkCodeGENH);
        if (got != (sameName == 1 ? 1 : 0)) Fail("RemExtern's result");
        places.erase(it);
        // The public (and its handle) goes with its last referrer.
        bool referred = false;
        for (auto &[pl, nm] : places) referred = referred || nm == k;
        if (!referred) publics.erase(k);
        break;
      }
      case 4: {
        int32 idx = 0;
        bool used = publics.count(key) > 0;
        for (auto &[pl, nm] : places) used = used || nm == key;
        if (LinkLookupPublic(pname.s, kLinkCodeGENH, &idx) != (publics.count(key) ? 1 : 0)) Fail("lookup");
        if (!used && LinkNameExists(pname.s)) Fail("a lookup left a name behind");
        break;
      }
    }
    // Buckets: publics first, then unresolved externs.
    for (int32 b = 0; b < kLinkBuckets; ++b) {
      bool externSeen = false;
      for (int32 i = LinkBucketHead(b); i; i = LinkRecAt(i)->next) {
        const LinkRec &rec = *LinkRecAt(i);
        if (LinkNameHash(LinkNameText(rec.name)) != b) Fail("a record in another name's bucket");
        if (rec.flags & kLinkFlagPublic) {
          if (externSeen) Fail("a public after an extern");
        } else {
          externSeen = true;
          if (!(rec.flags & kLinkFlagUnresolved)) Fail("a resolved extern in a bucket");
        }
      }
    }
    for (auto &[pl, nm] : places) {
      int32 word = *reinterpret_cast<int32 *>(*owners[pl.first] + kDataSpaceHeaderSize + 4 * pl.second);
      auto it = publics.find(nm);
      if (word != (it == publics.end() ? 0 : it->second)) Fail("a place holds the wrong value");
    }
  }
  for (auto &[k, v] : std::map<std::string, int32>(publics)) {
    std::string spelling = k;  // folded names are names of the same record
    LinkRemovePublic(PBuf(spelling).s, kLinkCodeGENH);
  }
  for (int o = 0; o < kOwners; ++o) {
    LinkRemovePublic(PBuf("\x01owner" + std::to_string(o)).s, kLinkCodeVIDS);
    DSDisposeHandle(owners[o]);
  }
  if (LinkFreeCount() != LinkRecCapacity() - 1) Fail("records left in use");
  if (kx::CountRaised(kx::RaisedFailure::Assertion)) Fail("a consistency failure was raised");
  ExitLinker();
  return 0;
}
