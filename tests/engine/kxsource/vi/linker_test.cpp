// The linker's tables and operations: names and their hash, record
// allocation and growth, buckets, resolution in any order of arrival, the
// KXPR/KXIN pairing, the dump, and a property test of random orders.
#include <map>
#include <random>
#include <set>

#include <strings.h>

#include "bigendian.h"
#include "kxrunctl.h"
#include "linkfixture.h"

using namespace linktest;

namespace {

const auto *const kEnv = testing::AddGlobalTestEnvironment(new ManagersEnv);

using Linker = LinkerTest;

// ---- Names ----

TEST_F(Linker, NameHashFoldsOnlyAToZ) {
  struct Row {
    const char *a, *b;
    bool same;
  } rows[] = {
      {"Alpha.vi", "ALPHA.VI", true},  {"mixed Case", "MIXED case", true}, {"\xC9t\xE9", "\xE9t\xE9", false},
      {"a[b]", "A{b}", false},         {"", "", true},
  };
  for (const Row &r : rows) {
    int32 oa = 0, ob = 0;
    int32 ba = LinkInternName(P(r.a), &oa), bb = LinkInternName(P(r.b), &ob);
    EXPECT_EQ(oa == ob, r.same) << r.a << " / " << r.b;
    if (r.same) {
      EXPECT_EQ(ba, bb);
    }
  }
  EXPECT_EQ(LinkNameHash(P("")), 0);
  // h = (h << 4) + c with the top nibble folded back: "a" is 97, "ab" is
  // 97*16+98 = 1650 (1650 mod 751 = 148).
  EXPECT_EQ(LinkNameHash(P("a")), 97);
  EXPECT_EQ(LinkNameHash(P("AB")), 148);
  // A name long enough to fold the top nibble stays in range.
  EXPECT_LT(LinkNameHash(P(std::string(200, 'z'))), kLinkBuckets);
  LinkNameHash(nullptr);
  EXPECT_EQ(Asserts(), 1);
}

TEST_F(Linker, NameChainsStaySortedAndNamesAreStoredOnce) {
  // Names of one bucket, interned out of order.
  std::vector<std::string> same;
  const int32 bucket = LinkNameHash(P("k0"));
  for (int i = 1; same.size() < 4 && i < 200000; ++i) {
    std::string n = "k" + std::to_string(i);
    if (LinkNameHash(P(n)) == bucket) same.push_back(n);
  }
  ASSERT_EQ(same.size(), 4u);
  int32 offsets[5];
  for (int i : {2, 0, 3, 1}) LinkInternName(P(same[i]), &offsets[i]);
  LinkInternName(P("K0"), &offsets[4]);
  int32 again = 0;
  LinkInternName(P(same[2]), &again);
  EXPECT_EQ(again, offsets[2]);
  // The chain in the name heap's root: ascending without case.
  OHeap names = LinkNameHeap();
  std::vector<std::string> chain;
  for (int32 n = kx::OHeapWord(names, OHeapRoot(names) + 4 * bucket); n; n = kx::OHeapWord(names, n))
    chain.push_back(S(*names + n + 8));
  EXPECT_TRUE(std::is_sorted(chain.begin(), chain.end()));
  EXPECT_EQ(chain.size(), 5u);
}

// Names of one bucket that agree in their first eight letters without case
// and differ after them, bytes above 127, a zero byte and prefixes of each
// other keep the chain in folded byte order, are found again in any letter
// case, and are freed from the middle of the chain.
TEST_F(Linker, LongSharedPrefixesAndHighBytesKeepTheChainOrder) {
  auto fold = [](std::string s) {
    for (char &c : s)
      if (c >= 'A' && c <= 'Z') c = char(c + 32);
    return s;
  };
  const std::string stems[] = {"Shared Prefix ", "SHARED PREFIX", "shared p", "\xE9t\xE9 ", "\xC9T\xC9 ",
                               std::string("zero\0byte", 9)};
  const int32 bucket = LinkNameHash(P("Shared Prefix 0"));
  std::vector<std::string> names;
  for (const std::string &stem : stems)
    for (int i = 0, found = 0; found < 3 && i < 300000; ++i) {
      std::string n = stem + std::to_string(i);
      if (LinkNameHash(P(n)) == bucket) {
        names.push_back(n);
        ++found;
      }
    }
  ASSERT_EQ(names.size(), 18u);
  std::mt19937 rng(5);
  std::shuffle(names.begin(), names.end(), rng);
  std::map<std::string, int32> offsets;  // by folded name
  for (const std::string &n : names) {
    int32 off = 0;
    LinkInternName(P(n), &off);
    offsets.emplace(fold(n), off);
  }
  auto chain = [&] {
    std::vector<std::string> c;
    OHeap heap = LinkNameHeap();
    for (int32 n = kx::OHeapWord(heap, OHeapRoot(heap) + 4 * bucket); n; n = kx::OHeapWord(heap, n))
      c.push_back(fold(S(*heap + n + 8)));
    return c;
  };
  std::vector<std::string> expected;
  for (const auto &[folded, off] : offsets) expected.push_back(folded);
  EXPECT_EQ(chain(), expected);
  for (const std::string &n : names) {
    std::string other = n;
    for (char &c : other)
      if (c >= 'a' && c <= 'z') c = char(c - 32);
    int32 off = 0;
    LinkInternName(P(other), &off);
    EXPECT_EQ(off, offsets[fold(n)]) << n;
  }
  // An unknown lookup frees each (nothing uses them), every other one
  // first.
  for (size_t k : {0u, 1u})
    for (size_t i = k; i < names.size(); i += 2) {
      int32 index = 0;
      EXPECT_FALSE(LinkLookupPublic(P(names[i]), kKXIN, &index));
      expected.erase(std::find(expected.begin(), expected.end(), fold(names[i])));
      EXPECT_EQ(chain(), expected);
    }
  for (const std::string &n : names) EXPECT_FALSE(LinkNameExists(P(n))) << n;
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Linker, AnUnknownLookupLeavesNoNameBehind) {
  int32 index = -1;
  EXPECT_FALSE(LinkLookupPublic(P("Nowhere.vi"), kKXIN, &index));
  EXPECT_EQ(index, 0);
  EXPECT_FALSE(LinkNameExists(P("Nowhere.vi")));
  // A name that something uses stays (the handle goes with the linker).
  LinkAddPublic(reinterpret_cast<int32>(AZNewHandle(4)), P("There.vi"), nullptr, kGENH, nullptr, &index);
  EXPECT_FALSE(LinkLookupPublic(P("THERE.VI"), kKXIN, &index));
  EXPECT_TRUE(LinkNameExists(P("there.vi")));
  EXPECT_EQ(LinkClassIndex(kx::FourCC("ABCD")), -1);
  EXPECT_EQ(LinkClassIndex(kLinkCodeNONE), kLinkNONE);
  LinkLookupPublic(P("x"), kx::FourCC("ABCD"), &index);
  EXPECT_EQ(Asserts(), 1);
}

// ---- Records ----

TEST_F(Linker, TheTableStartsWithItsHeaderAndGrowsByForty) {
  const LinkRec &h = *LinkRecAt(0);
  EXPECT_EQ(uInt32(h.flags), kLinkHeaderFlags);
  EXPECT_EQ(h.name, 1);
  EXPECT_EQ(h.block, 1000);
  EXPECT_EQ(h.list, 999);
  EXPECT_EQ(std::memcmp(&h.descr, " LINKER ", 8), 0);
  EXPECT_EQ(uInt32(LinkRecAt(999)->flags), kLinkFreeFlags);

  std::vector<int32> taken;
  for (int i = 0; i < 999; ++i) taken.push_back(LinkNewRecord());
  EXPECT_EQ(taken.front(), 1);
  EXPECT_EQ(taken.back(), 999);
  EXPECT_EQ(LinkFreeCount(), 0);
  EXPECT_EQ(LinkNextFree(), 0);
  int32 grown = LinkNewRecord();
  EXPECT_EQ(grown, 1000);
  EXPECT_EQ(LinkRecCapacity(), 1040);
  EXPECT_EQ(LinkFreeCount(), 39);
  EXPECT_EQ(LinkNextFree(), 1001);
  taken.push_back(grown);
  // A freed record is the next one handed out.
  LinkFreeRecord(500);
  EXPECT_EQ(LinkNextFree(), 500);
  EXPECT_EQ(LinkNewRecord(), 500);
  // The next free record is found above the one taken, else from the front.
  LinkFreeRecord(3);
  EXPECT_EQ(LinkNewRecord(), 3);
  EXPECT_EQ(LinkNextFree(), 1001);
  for (int i = 0; i < 38; ++i) taken.push_back(LinkNewRecord());
  EXPECT_EQ(LinkNextFree(), 1039);
  taken.push_back(LinkNewRecord());
  EXPECT_EQ(LinkFreeCount(), 0);
  LinkFreeRecord(7);
  LinkFreeRecord(1039);
  EXPECT_EQ(LinkNewRecord(), 1039);
  EXPECT_EQ(LinkNextFree(), 7);
  EXPECT_EQ(LinkNewRecord(), 7);
  for (int32 i : taken)
    if (LinkInUse(*LinkRecAt(i))) LinkFreeRecord(i);
  EXPECT_EQ(LinkFreeCount(), 1039);
  EXPECT_EQ(Asserts(), 0);
}

// ---- Resolution ----

// VI records, enough for the VI classes' patch procedures.
struct MiniVI {
  InstrHandle h;
  MiniVI(const char *name, int16 kind = kVITypeNormal) {
    h = AZNewHClr(kInstrRecSizeBytes);
    InstrRec *r = rec();
    r->name[0] = uInt8(std::strlen(name));
    std::memcpy(r->name + 1, name, r->name[0]);
    r->viType = kind;
    r->execState = viIdle;
  }
  ~MiniVI() {
    for (UHandle l : {rec()->callers, rec()->callees, rec()->retrievers, rec()->connTM})
      if (l) DSDisposeHandle(l);
    AZDisposeHandle(h);
  }
  InstrRec *rec() { return reinterpret_cast<InstrRec *>(*h); }
  int32 value() { return reinterpret_cast<int32>(h); }
  int32 callers() { return VIListCount(rec()->callers); }
  int32 retrievers() { return VIListCount(rec()->retrievers); }
};

// Publics of several classes under one name and an extern waiting for a
// further class of it: each public is found by its class alone, whichever
// go first, and the bucket keeps its publics ahead of the waiting extern.
TEST_F(Linker, PublicsOfSeveralClassesShareANameIndependently) {
  UHandle owner = NewBareDS(4);
  int32 idx = 0;
  LinkAddPublic(reinterpret_cast<int32>(owner), P("Owner.vi"), nullptr, kVIDS, nullptr, &idx);
  const int32 codes[] = {kFPHP, kBDHP, kGENH};
  auto find = [](int32 code) {
    int32 nameOff = 0;
    const int32 bucket = LinkInternName(P("multi.VI"), &nameOff);
    return LinkFindPublic(bucket, LinkClassIndex(code), nameOff);
  };
  auto chainIsOrdered = [] {
    bool externSeen = false;
    for (int32 i = LinkBucketHead(LinkNameHash(P("Multi.vi"))); i; i = LinkRecAt(i)->next) {
      if ((LinkRecAt(i)->flags & kLinkFlagPublic) && externSeen) return false;
      externSeen = externSeen || (LinkRecAt(i)->flags & kLinkFlagExtern);
    }
    return true;
  };
  struct Step {
    bool add;
    int32 code;
    bool found[3];  // FPHP, BDHP, GENH afterwards
    bool resolved;  // the GENH extern
  } steps[] = {
      {true, kFPHP, {true, false, false}, false},  {true, kBDHP, {true, true, false}, false},
      {true, kGENH, {true, true, true}, true},     {false, kFPHP, {false, true, true}, true},
      {false, kGENH, {false, true, false}, false}, {true, kFPHP, {true, true, false}, false},
      {false, kBDHP, {true, false, false}, false}, {false, kFPHP, {false, false, false}, false},
  };
  AddExtern(reinterpret_cast<int32>(owner), kDataSpaceHeaderSize, P("Owner.vi"), kVIDS, P("MULTI.vi"), nullptr, kGENH,
            nullptr, nullptr);
  for (const Step &s : steps) {
    if (s.add) {
      const int32 value = s.code == kGENH ? reinterpret_cast<int32>(AZNewHandle(4)) : 0x1000 + s.code % 256;
      LinkAddPublic(value, P("Multi.vi"), nullptr, s.code, nullptr, &idx);
    } else {
      LinkRemovePublic(P("multi.vi"), s.code);
    }
    for (int k = 0; k < 3; ++k) EXPECT_EQ(find(codes[k]) != 0, s.found[k]) << "after a step with code " << k;
    EXPECT_EQ(LinkGetExternTarget(P("Owner.vi"), kVIDS, kDataSpaceHeaderSize, kGENH) != 0, s.resolved);
    EXPECT_TRUE(chainIsOrdered());
  }
  // The waiting extern keeps the name until its owner goes.
  EXPECT_TRUE(LinkNameExists(P("multi.vi")));
  LinkRemovePublic(P("Owner.vi"), kVIDS);
  EXPECT_FALSE(LinkNameExists(P("multi.vi")));
  EXPECT_EQ(Asserts(), 0);
  DSDisposeHandle(owner);
}

TEST_F(Linker, KXPRExternsResolveToTheKXINPublic) {
  MiniVI caller("Caller.vi"), callee("Logger.vi");
  int32 index = 0;
  LinkAddPublic(caller.value(), P("Caller.vi"), nullptr, kKXIN, nullptr, &index);
  // The retriever's extern waits, then the VI arrives.
  EXPECT_EQ(AddExtern(caller.value(), -1, P("Caller.vi"), kKXIN, P("LOGGER.VI"), nullptr, kKXPR, nullptr, nullptr), 0);
  int32 pub = 0;
  EXPECT_EQ(LinkAddPublic(callee.value(), P("Logger.vi"), nullptr, kKXIN, nullptr, &pub), 0);
  int32 e = LinkRecAt(pub)->refdBy;
  ASSERT_NE(e, 0);
  EXPECT_EQ(LinkClassOf(*LinkRecAt(e)), kLinkKXPR);
  EXPECT_EQ(LinkRecAt(e)->next, pub);
  EXPECT_EQ(LinkRecAt(e)->flags & kLinkFlagUnresolved, 0);
  EXPECT_EQ(callee.callers(), 1);
  EXPECT_EQ(callee.retrievers(), 1);
  // A search for a KXPR public looks for KXIN.
  EXPECT_TRUE(LinkLookupPublic(P("logger.vi"), kKXPR, &index));
  EXPECT_EQ(index, pub);
  // The VI going away leaves the retriever waiting, unjoined.
  LinkRemovePublic(P("Logger.vi"), kKXIN);
  EXPECT_EQ(callee.callers(), 0);
  EXPECT_EQ(callee.retrievers(), 0);
  EXPECT_NE(LinkRecAt(e)->flags & kLinkFlagUnresolved, 0);
  EXPECT_EQ(RemExtern(caller.value(), -1, P("Caller.vi"), kKXIN, P("Logger.vi"), kKXPR), 1);
  LinkRemovePublic(P("Caller.vi"), kKXIN);
  EXPECT_EQ(LinkFreeCount(), 999);
  EXPECT_FALSE(LinkNameExists(P("Logger.vi")));
  EXPECT_EQ(Asserts(), 0);
}

TEST_F(Linker, DumpTextsAreExact) {
  UHandle top = NewBareDS();
  int32 owner = 0, pub = 0;
  LinkAddPublic(reinterpret_cast<int32>(top), P("Top.vi"), nullptr, kVIDS, nullptr, &owner);
  const int16 td[2] = {4, 0x03};
  AddExtern(reinterpret_cast<int32>(top), 600, P("Top.vi"), kVIDS, P("Table"), td, kGENH, nullptr, nullptr);
  AddExtern(reinterpret_cast<int32>(top), 604, P("Top.vi"), kVIDS, P("Table"), td, kGENH, nullptr, nullptr);
  Text t;
  LinkDumpPublic(t.te, P("Table"), kGENH);
  LinkDumpPublic(t.te, P("Top.vi"), kx::FourCC("ABCD"));
  EXPECT_EQ(t.str(),
            "unknown public: name Table , class:GENH\n"
            "unknown linker class:ABCD\n");
  const int32 table = reinterpret_cast<int32>(AZNewHandle(4));
  LinkAddPublic(table, P("Table"), nullptr, kGENH, nullptr, &pub);
  Text u;
  LinkDumpPublic(u.te, P("TABLE"), kGENH);
  char expected[1000];
  std::snprintf(expected, sizeof expected,
                "\nPUBIDX = 0x%X, class:GENH\nname:Table\nblock:0x%lX\n"
                "  Referenced by:\n"
                "    EXTIDX = 0x%X, VIDS->GENH\n    name:Table\n    descr:\n      0x0004 0x0003\n"
                "    my public:0x%X, @2 offsets\n      0x258\n      0x25C\n"
                "    resolution: 0x%X\n    block: 0x%lX\n"
                "  References to:\n  No References\n",
                pub, long(table), LinkRecAt(owner)->myExterns, owner, pub, long(table));
  EXPECT_EQ(u.str(), expected);
  EXPECT_EQ(DSWordAt(top, 600), table);
  LinkRemovePublic(P("Table"), kGENH);
  Text w;
  LinkDumpPublic(w.te, P("Top.vi"), kVIDS);
  std::snprintf(expected, sizeof expected,
                "\nPUBIDX = 0x%X, class:VIDS\nname:Top.vi\nblock:0x%lX\n"
                "  Referenced by:\n  No Referencers\n"
                "  References to:\n"
                "    EXTIDX = 0x%X, VIDS->GENH\n    name:Table\n    descr:\n      0x0004 0x0003\n"
                "    my public:0x%X, @2 offsets\n      0x258\n      0x25C\n   not resolved\n",
                owner, long(reinterpret_cast<intptr_t>(top)), LinkRecAt(owner)->myExterns, owner);
  EXPECT_EQ(w.str(), expected);
  EXPECT_EQ(DSWordAt(top, 600), 0);
  LinkRemovePublic(P("Top.vi"), kVIDS);
  DSDisposeHandle(top);
  EXPECT_EQ(LinkFreeCount(), 999);
}

// ---- Resource handles ----

// A resource handle belongs to its public and is disposed exactly once when
// the public goes: removed by name, with the last place that refers to it,
// with the data space that refers to it, or when the linker stops. Until
// then it stays, also while a referrer of another owner remains.
TEST_F(Linker, AResourceHandleIsDisposedOnceWhenItsPublicGoes) {
  enum How { kByName, kLastPlace, kWithOwner, kLinkerStops };
  for (How how : {kByName, kLastPlace, kWithOwner, kLinkerStops}) {
    SCOPED_TRACE(int(how));
    UHandle a = NewBareDS(), b = NewBareDS();
    int32 index = 0;
    LinkAddPublic(reinterpret_cast<int32>(a), P("A.vi"), nullptr, kVIDS, nullptr, &index);
    LinkAddPublic(reinterpret_cast<int32>(b), P("B.vi"), nullptr, kVIDS, nullptr, &index);
    const int32 h = reinterpret_cast<int32>(AZNewHandle(4));
    ASSERT_EQ(LinkAddPublic(h, P("Table"), nullptr, kGENH, nullptr, &index), 0);
    for (int32 place : {600, 604})
      ASSERT_EQ(AddExtern(reinterpret_cast<int32>(a), place, P("A.vi"), kVIDS, P("Table"), nullptr, kGENH, nullptr,
                          nullptr), 1);
    ASSERT_EQ(AddExtern(reinterpret_cast<int32>(b), 600, P("B.vi"), kVIDS, P("Table"), nullptr, kGENH, nullptr, nullptr),
              1);
    EXPECT_EQ(DSWordAt(a, 604), h);
    const int32 handles = MemCensus::Take().handles;
    // B's referrer goes first: A still holds the handle.
    ASSERT_EQ(RemExtern(reinterpret_cast<int32>(b), 600, P("B.vi"), kVIDS, P("Table"), kGENH), 1);
    EXPECT_TRUE(LinkLookupPublic(P("Table"), kGENH, &index));
    EXPECT_EQ(MemCensus::Take().handles, handles);
    switch (how) {
      case kByName:
        LinkRemovePublic(P("Table"), kGENH);
        break;
      case kLastPlace:
        EXPECT_EQ(RemExtern(reinterpret_cast<int32>(a), 600, P("A.vi"), kVIDS, P("Table"), kGENH), 0);
        EXPECT_EQ(MemCensus::Take().handles, handles) << "one place still holds it";
        EXPECT_EQ(RemExtern(reinterpret_cast<int32>(a), 604, P("A.vi"), kVIDS, P("Table"), kGENH), 1);
        break;
      case kWithOwner:
        LinkRemovePublic(P("A.vi"), kVIDS);
        break;
      case kLinkerStops:
        ExitLinker();
        ASSERT_EQ(InitLinker(), 0);
        break;
    }
    EXPECT_EQ(MemCensus::Take().handles, handles - 1);
    EXPECT_FALSE(LinkLookupPublic(P("Table"), kGENH, &index));
    if (how != kLinkerStops) {
      EXPECT_EQ(DSWordAt(a, 600), 0);
      EXPECT_EQ(DSWordAt(a, 604), 0);
    }
    for (const char *owner : {"A.vi", "B.vi"})
      if (LinkLookupPublic(P(owner), kVIDS, &index)) LinkRemovePublic(P(owner), kVIDS);
    DSDisposeHandle(a);
    DSDisposeHandle(b);
  }
  EXPECT_EQ(Asserts(), 0);
}

// ---- Random orders ----

// Counts of patches that stand on each (owner value, place): the GENH
// class's procedures are wrapped.
std::map<std::pair<int32, int32>, int> gPatched;
void CountingPatch(int32 pub, int32 e, int32 place) {
  int32 owner = LinkRecAt(LinkRecAt(e)->block)->block;
  int32 n = LinkListCount(LinkRecAt(e)->list);
  for (int32 k = 0; k < n; ++k)
    if (place == -1 || place == k) ++gPatched[{owner, LinkListEntry(LinkRecAt(e)->list, k)}];
  HandlePatch(pub, e, place);
}
void CountingUnpatch(int32 e, int32 place) {
  int32 owner = LinkRecAt(LinkRecAt(e)->block)->block;
  int32 n = LinkListCount(LinkRecAt(e)->list);
  for (int32 k = 0; k < n; ++k)
    if (place == -1 || place == k) gPatched[{owner, LinkListEntry(LinkRecAt(e)->list, k)}] = 0;
  HandleUnpatch(e, place);
}

class RandomOrders : public LinkerTest, public testing::WithParamInterface<uint32_t> {};

TEST_P(RandomOrders, KeepBucketsChainsAndPatchesConsistent) {
  auto *classes = const_cast<LinkClassRec *>(LinkClassTable());
  classes[kLinkGENH].patch = CountingPatch;
  classes[kLinkGENH].unpatch = CountingUnpatch;
  gPatched.clear();
  // Target names: three of one bucket and two others, written in varying case.
  std::vector<std::string> names;
  const int32 bucket = LinkNameHash(P("t0"));
  names.push_back("t0");
  for (int i = 1; names.size() < 3; ++i)
    if (LinkNameHash(P("t" + std::to_string(i))) == bucket) names.push_back("t" + std::to_string(i));
  names.push_back("Other");
  names.push_back("Last one");
  auto cased = [](std::string s, unsigned r) {
    for (char &c : s)
      if ((r >>= 1) & 1) c = char(std::toupper(uInt8(c)));
    return s;
  };
  constexpr int kOwners = 3, kPlaces = 12;
  UHandle owners[kOwners];
  for (int o = 0; o < kOwners; ++o) {
    owners[o] = NewBareDS(kPlaces);
    int32 idx = 0;
    LinkAddPublic(reinterpret_cast<int32>(owners[o]), P("owner" + std::to_string(o)), nullptr, kVIDS, nullptr, &idx);
  }
  // A public's value is a handle it owns: a new one for every public.
  int32 values[5] = {};
  std::set<int> publics;                          // names with a public
  std::map<std::pair<int, int>, int> placeName;   // (owner, place) -> name
  std::mt19937 rng(GetParam());

  auto check = [&] {
    const int32 cap = LinkRecCapacity();
    // Buckets: publics first, then unresolved externs only.
    for (int32 b = 0; b < kLinkBuckets; ++b) {
      bool externSeen = false;
      for (int32 i = LinkBucketHead(b); i; i = LinkRecAt(i)->next) {
        const LinkRec &r = *LinkRecAt(i);
        ASSERT_TRUE(LinkInUse(r));
        ASSERT_EQ(LinkNameHash(LinkNameText(r.name)), b);
        if (r.flags & kLinkFlagPublic) {
          ASSERT_FALSE(externSeen) << "a public after an extern in bucket " << b;
        } else {
          externSeen = true;
          ASSERT_NE(r.flags & kLinkFlagUnresolved, 0);
        }
      }
    }
    // Every extern: resolved exactly when its name has a public; on one
    // chain; its places patched once or not at all.
    std::map<std::pair<int, int>, int> seen;
    for (int32 i = 1; i < cap; ++i) {
      const LinkRec &r = *LinkRecAt(i);
      if (!LinkInUse(r) || !(r.flags & kLinkFlagExtern)) continue;
      int name = -1;
      for (int n = 0; n < 5; ++n)
        if (strcasecmp(S(LinkNameText(r.name)).c_str(), names[n].c_str()) == 0) name = n;
      ASSERT_GE(name, 0);
      int owner = -1;
      for (int o = 0; o < kOwners; ++o)
        if (LinkRecAt(r.block)->block == reinterpret_cast<int32>(owners[o])) owner = o;
      ASSERT_GE(owner, 0);
      // On the owner's myExterns chain once.
      int onOwner = 0;
      for (int32 x = LinkRecAt(r.block)->myExterns; x; x = LinkRecAt(x)->myExterns) onOwner += x == i;
      ASSERT_EQ(onOwner, 1);
      const bool resolved = publics.count(name) > 0;
      ASSERT_EQ((r.flags & kLinkFlagUnresolved) == 0, resolved);
      if (resolved) {
        int onChain = 0;
        for (int32 x = LinkRecAt(r.next)->refdBy; x; x = LinkRecAt(x)->refdBy) onChain += x == i;
        ASSERT_EQ(onChain, 1);
        ASSERT_EQ(LinkRecAt(r.next)->block, values[name]);
      }
      int32 n = LinkListCount(r.list);
      ASSERT_GT(n, 0);
      for (int32 k = 0; k < n; ++k) {
        int32 place = LinkListEntry(r.list, k);
        int p = (place - kDSPlaceMin) / 4;
        ASSERT_EQ(placeName.at({owner, p}), name);
        seen[{owner, p}] = name;
        ASSERT_EQ(DSWordAt(owners[owner], place), resolved ? values[name] : 0);
        ASSERT_EQ((gPatched[{reinterpret_cast<int32>(owners[owner]), place}]), resolved ? 1 : 0);
      }
    }
    ASSERT_EQ(seen, placeName);
  };

  for (int step = 0; step < 400; ++step) {
    int name = int(rng() % 5);
    std::string text = cased(names[name], rng());
    switch (rng() % 4) {
      case 0: {  // a public
        int32 idx = 0;
        const int32 h = reinterpret_cast<int32>(AZNewHandle(4));
        const Bool32 existed = LinkAddPublic(h, P(text), nullptr, kGENH, nullptr, &idx);
        EXPECT_EQ(existed, publics.count(name) ? 1 : 0);
        if (existed) AZDisposeHandle(reinterpret_cast<UHandle>(h));  // not taken: still the caller's
        else values[name] = h;
        publics.insert(name);
        break;
      }
      case 1:
        if (!publics.count(name)) break;
        LinkRemovePublic(P(text), kGENH);
        publics.erase(name);
        break;
      case 2: {
        int o = int(rng() % kOwners), p = int(rng() % kPlaces);
        if (placeName.count({o, p})) break;
        int32 got = AddExtern(reinterpret_cast<int32>(owners[o]), kDSPlaceMin + 4 * p, P("OWNER" + std::to_string(o)),
                              kVIDS, P(text), nullptr, kGENH, nullptr, nullptr);
        EXPECT_EQ(got, publics.count(name) ? 1 : 0);
        placeName[{o, p}] = name;
        break;
      }
      case 3: {
        if (placeName.empty()) break;
        auto it = placeName.begin();
        std::advance(it, rng() % placeName.size());
        auto [o, p] = it->first;
        int n = it->second;
        int others = 0;
        for (auto &[k, v] : placeName) others += k.first == o && v == n;
        int32 got = RemExtern(reinterpret_cast<int32>(owners[o]), kDSPlaceMin + 4 * p, P("owner" + std::to_string(o)),
                              kVIDS, P(cased(names[n], rng())), kGENH);
        EXPECT_EQ(got, others == 1 ? 1 : 0);
        placeName.erase(it);
        // The public goes with its last referrer.
        bool referred = false;
        for (auto &[k, v] : placeName) referred |= v == n;
        if (!referred) publics.erase(n);
        break;
      }
    }
    check();
    if (HasFatalFailure()) return;
  }
  ASSERT_EQ(Asserts(), 0);
  // Everything taken down again leaves the header alone.
  for (int n : std::set<int>(publics)) LinkRemovePublic(P(names[n]), kGENH);
  for (int o = 0; o < kOwners; ++o) {
    LinkRemovePublic(P("owner" + std::to_string(o)), kVIDS);
    DSDisposeHandle(owners[o]);
  }
  EXPECT_EQ(LinkFreeCount(), LinkRecCapacity() - 1);
  for (const std::string &n : names) EXPECT_FALSE(LinkNameExists(P(n)));
}

INSTANTIATE_TEST_SUITE_P(Seeds, RandomOrders, testing::Values(1u, 7u, 42u, 1234u, 99991u));

}  // namespace
