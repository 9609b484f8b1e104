// Link-information resources: exact bytes of written resources, write,
// read, write as the identity, merging of a twice-named target, loads of
// missing targets and their answers, renaming, redirecting and listing,
// and damaged resources that fail without touching the linker.
#include <functional>
#include <map>

#include "kxdatatype.h"
#include "linkfixture.h"
#include "mgbyteorder.h"
#include "mgpath.h"
#include "tdbuild.h"

using namespace linktest;

namespace {

// Static initialisation runs this before the tests start, so the zones, threads and occurrences
// are set up once, ahead of any handle allocated by a test. The framework takes ownership of the
// environment object.
const auto *const kEnv = testing::AddGlobalTestEnvironment(new ManagersEnv);

using Bytes = std::vector<uInt8>;
using LinkInfo = LinkerTest;

// Copies the bytes out, so a comparison stays valid after the handle is disposed. A null handle
// gives an empty vector.
Bytes Of(UHandle h) { return h ? Bytes(*h, *h + AZGetHandleSize(h)) : Bytes{}; }
// The caller owns the new handle. The copy is skipped for an empty vector, whose data pointer may
// be null.
UHandle HandleOf(const Bytes &b) {
  UHandle h = AZNewHandle(int32(b.size()));
  if (!b.empty()) std::memcpy(*h, b.data(), b.size());
  return h;
}
Bytes Str(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}
// Resources hold their numbers with the high byte first: 528 is 0x210 and gives 0, 0, 2, 16, as in
// the exact bytes expected below.
Bytes BE32(int32 v) { return {uInt8(v >> 24), uInt8(v >> 16), uInt8(v >> 8), uInt8(v)}; }
// The twelve bytes that stand for "no recorded path": the tag and eight zero bytes. An entry
// carries them even when it has no path.
const Bytes kNoPath = Cat({Str("PTH0"), BE32(0), BE32(0)});

// The caller owns the path and releases it with FDisposePath.
Path AbsPath(std::initializer_list<const char *> comps) {
  Path p = FMakePath(nullptr, kAbsPath, nullptr);
  for (const char *c : comps) FAppendName(p, P(c));
  return p;
}

// An extern entry with the given places and raw descriptor bytes.
Bytes Entry(const char *cls, const std::string &name, std::vector<int32> places, const Bytes &descr = {0, 0},
            const Bytes &path = kNoPath) {
  Bytes b = Cat({{0, 2}, Str(cls), {uInt8(name.size())}, Str(name)});
  // The length byte and the name together must fill an even number of bytes. "ab" takes 1 + 2 = 3
  // and gets a pad byte; "sub" takes 1 + 3 = 4 and gets none.
  if (!(name.size() & 1)) b.push_back(0);
  b = Cat({b, BE32(int32(places.size()))});
  for (int32 p : places) b = Cat({b, BE32(p)});
  return Cat({b, descr, path});
}
// Puts the public's own record around the entries: tag 1, class, padded name, an empty descriptor
// word, the entry count, the entries and the end tag 3. The count is taken from the entries given,
// so a wrong count has to be patched in afterwards.
Bytes Resource(const char *cls, const std::string &name, const std::vector<Bytes> &entries) {
  Bytes b = Cat({{0, 1}, Str(cls), {uInt8(name.size())}, Str(name)});
  if (!(name.size() & 1)) b.push_back(0);
  b = Cat({b, {0, 0}, BE32(int32(entries.size()))});
  for (const Bytes &e : entries) b = Cat({b, e});
  return Cat({b, {0, 3}});
}

// The handle made by the linker belongs to the caller and is disposed here. An unknown public
// leaves it null, which comes back as empty bytes.
Bytes WriteInfo(const char *name, int32 code) {
  UHandle h = nullptr;
  EXPECT_EQ(LinkWriteInfo(P(name), code, &h), 0);
  Bytes b = Of(h);
  if (h) AZDisposeHandle(h);
  return b;
}

// The data space is passed as a 32-bit number, the form in which the linker keeps a public's
// value. The resource handle is disposed right after the read, so whatever a test looks up later
// cannot live in it.
int32 ReadInfo(UHandle ds, const Bytes &bytes, Path viPath = nullptr, int32 code = kVIDS) {
  UHandle h = HandleOf(bytes);
  int32 r = LinkReadInfo(int32(reinterpret_cast<intptr_t>(ds)), h, viPath, code);
  AZDisposeHandle(h);
  return r;
}

// Walks the owner's chain of externs and gathers the places of those with this target name and
// class, in list order. The name is compared with its case, so the spelling the linker stored
// matters. An unknown owner and an owner without such an extern both give an empty list.
std::vector<int32> Places(const char *owner, int32 ownerCode, const char *target, int32 targetCode) {
  int32 pub = 0;
  std::vector<int32> out;
  if (!LinkLookupPublic(P(owner), ownerCode, &pub)) return out;
  for (int32 e = LinkRecAt(pub)->myExterns; e; e = LinkRecAt(e)->myExterns)
    if (S(LinkNameText(LinkRecAt(e)->name)) == target && LinkClassCode(LinkClassOf(*LinkRecAt(e))) == targetCode)
      for (int32 k = 0; k < LinkListCount(LinkRecAt(e)->list); ++k) out.push_back(LinkListEntry(LinkRecAt(e)->list, k));
  return out;
}

// ---- Goldens and the identity ----

TEST_F(LinkInfo, WrittenResourcesHaveTheirExactBytes) {
  UHandle a = NewBareDS(), b = NewBareDS();
  ASSERT_EQ(LinkAddPublic(int32(intptr_t(a)), P("ab"), nullptr, kVIDS, nullptr, nullptr), 0);
  ASSERT_EQ(LinkAddPublic(int32(intptr_t(b)), P("abc"), nullptr, kVIDS, nullptr, nullptr), 0);
  // A 12-byte descriptor: a 32-bit integer named "abcdefg".
  Bytes td = tdtest::TD("i32\"abcdefg\"");
  // Two bytes of length word and five words of content make the 12 bytes. The length word does not
  // count itself.
  ASSERT_EQ(td.size(), 12u);
  // Two calls with the same target and class but different places make one extern with two places,
  // which is why the expected resource has an entry count of 1 and a place count of 2.
  AddExtern(int32(intptr_t(b)), 528, P("abc"), kVIDS, P("sub"), td.data(), kGENH, nullptr, nullptr);
  AddExtern(int32(intptr_t(b)), 532, P("abc"), kVIDS, P("sub"), td.data(), kGENH, nullptr, nullptr);
  struct Row {
    const char *name;
    Bytes expected;
  } rows[] = {
      // An even name gets a pad byte; no externs.
      {"ab", {0, 1, 'V', 'I', 'D', 'S', 2, 'a', 'b', 0, 0, 0, 0, 0, 0, 0, 0, 3}},
      // An odd name none; the descriptor's length word counts 5 words.
      {"abc", Cat({{0, 1, 'V', 'I', 'D', 'S', 3, 'a', 'b', 'c', 0, 0, 0, 0, 0, 1},
                   {0, 2, 'G', 'E', 'N', 'H', 3, 's', 'u', 'b', 0, 0, 0, 2, 0, 0, 2, 16, 0, 0, 2, 20},
                   {0, 5, 0x40, 0x03, 7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'},
                   kNoPath,
                   {0, 3}})},
  };
  for (const Row &r : rows) EXPECT_EQ(WriteInfo(r.name, kVIDS), r.expected) << r.name;
  // No such public: no handle.
  UHandle none = reinterpret_cast<UHandle>(1);
  // The handle starts as a non-null dummy, so the null checked next must have been stored by the
  // call.
  EXPECT_EQ(LinkWriteInfo(P("nothing"), kVIDS, &none), 0);
  EXPECT_EQ(none, nullptr);

  // Write, read, write is the identity; the descriptor comes back native.
  Bytes first = WriteInfo("abc", kVIDS);
  // The public has to go before its resource is read back, because reading a public that already
  // exists is refused as damaged.
  LinkRemovePublic(P("abc"), kVIDS);
  // The status is 1 because the target "sub" is not in memory and no load finds it. The extern and
  // its places are kept all the same.
  EXPECT_EQ(ReadInfo(b, first), 1);
  EXPECT_EQ(WriteInfo("abc", kVIDS), first);
  EXPECT_EQ(Places("abc", kVIDS, "sub", kGENH), (std::vector<int32>{528, 532}));
  const void *d = LinkGetExternDescr(P("abc"), kVIDS, 528, kGENH);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Bytes(static_cast<const uInt8 *>(d), static_cast<const uInt8 *>(d) + 12), td);
  // The publics hold the addresses of the data spaces, so they are removed while those still
  // exist.
  LinkRemovePublic(P("abc"), kVIDS);
  LinkRemovePublic(P("ab"), kVIDS);
  DSDisposeHandle(a);
  DSDisposeHandle(b);
}

TEST_F(LinkInfo, ATwiceNamedTargetMergesItsPlacesWithOneAlertPerDuplicate) {
  UHandle ds = NewBareDS();
  // Raised failures add up over the tests of a run, so the difference is checked and not the
  // total.
  int before = Alerts();
  // The first entry gives 528. The second names the same target again: 532 is added and the
  // repeated 528 is dropped. "Sub" differs only in case and adds 536. That makes two repeated
  // entries and two alerts. The XFun entry has another class, so it remains a separate extern.
  Bytes r = Resource("VIDS", "caller", {Entry("KXSB", "sub", {528}), Entry("KXSB", "sub", {532, 528}),
                                       Entry("KXSB", "Sub", {536}), Entry("XFun", "sub", {540})});
  EXPECT_EQ(ReadInfo(ds, r), 1);
  EXPECT_EQ(Alerts() - before, 2);
  EXPECT_EQ(kx::RaisedFailures().back().text, "Purging redundant reference");
  EXPECT_EQ(Places("caller", kVIDS, "sub", kKXSB), (std::vector<int32>{528, 532, 536}));
  EXPECT_EQ(Places("caller", kVIDS, "sub", kXFun), (std::vector<int32>{540}));
  LinkRemovePublic(P("caller"), kVIDS);
  DSDisposeHandle(ds);
}

// ---- Targets: found, loaded, stopped ----

struct LoadLog {
  std::vector<std::string> names;
  std::function<int32(const std::string &)> answer;
};
// The load procedure is a plain function without a context argument, so it reaches the running
// row's log through this pointer. It must be set before a resource is read, since RecordingLoad
// uses it unchecked.
LoadLog *gLog = nullptr;

int32 RecordingLoad(ConstPStr name, Path, Path, int32, const void *, int32) {
  gLog->names.push_back(S(name));
  return gLog->answer(S(name));
}

TEST_F(LinkInfo, MissingTargetsAreLoadedUntilACancelOrAStop) {
  // An answer of 5 at "b" ends the reading: "a" and "b" have become externs, "c" is neither asked
  // for nor added. An answer of 6 at "a" only ends the loading: "b" and "c" are not asked for, yet
  // all three externs are made. Without either, the status is 2 when each target was found as
  // recorded and 1 when none was.
  struct Row {
    const char *what;
    std::map<std::string, int32> answers;
    std::vector<std::string> asked;
    int32 status;
    int32 externs;
  } rows[] = {
      {"all found as recorded", {{"a", 2}, {"b", 2}, {"c", 2}}, {"a", "b", "c"}, 2, 3},
      {"cancel ends the resource", {{"a", 0}, {"b", 5}, {"c", 2}}, {"a", "b"}, 5, 2},
      {"stop forbids later loads", {{"a", 6}, {"b", 2}, {"c", 2}}, {"a"}, 6, 3},
      {"nothing found", {{"a", 0}, {"b", 0}, {"c", 0}}, {"a", "b", "c"}, 1, 3},
  };
  for (const Row &row : rows) {
    LoadLog log;
    // The answers are looked up with at(), so a request for a name outside the row's table throws
    // instead of passing as "not found".
    log.answer = [&](const std::string &n) { return row.answers.at(n); };
    gLog = &log;
    // Handles are read from the loading file and never answer a cancel or
    // a stop: the class's load procedure is replaced to give each answer.
    const_cast<LinkClassRec *>(LinkClassTable())[kLinkGENH].load = RecordingLoad;
    UHandle ds = NewBareDS();
    Bytes r = Resource("VIDS", "owner", {Entry("GENH", "a", {528}), Entry("GENH", "b", {532}), Entry("GENH", "c", {536})});
    EXPECT_EQ(ReadInfo(ds, r), row.status) << row.what;
    EXPECT_EQ(log.names, row.asked) << row.what;
    int32 pub = 0, n = 0;
    ASSERT_TRUE(LinkLookupPublic(P("owner"), kVIDS, &pub));
    // The externs are counted apart from the names asked for, because after a stop an entry still
    // becomes an extern without a load.
    for (int32 e = LinkRecAt(pub)->myExterns; e; e = LinkRecAt(e)->myExterns) ++n;
    EXPECT_EQ(n, row.externs) << row.what;
    LinkRemovePublic(P("owner"), kVIDS);
    DSDisposeHandle(ds);
  }
  gLog = nullptr;
}

TEST_F(LinkInfo, ATargetInMemoryIsComparedWithTheRecordedPath) {
  Path vi = AbsPath({"disk", "app", "caller.vi"});
  Path here = AbsPath({"disk", "app", "data.bin"});
  Path elsewhere = AbsPath({"disk", "other", "data.bin"});
  // The entry's path is written relative to the referring file.
  Path rel = FEmptyPath(nullptr);
  ASSERT_EQ(FRelPath(vi, here, rel), 0);
  // Called without a buffer, FFlattenPath gives the size needed; the second call fills the buffer.
  Bytes flat(FFlattenPath(rel, nullptr));
  FFlattenPath(rel, flat.data());
  // A flattened path of odd length gets a pad byte, so that the tag after it starts at an even
  // offset.
  if (flat.size() & 1) flat.push_back(0);
  struct Row {
    Path publicPath;
    int32 status;
  } rows[] = {{here, 2}, {elsewhere, 1}};
  for (const Row &row : rows) {
    UHandle target = AZNewHClr(16);
    Path copy = row.publicPath;
    // Replaces the pointer with a duplicate of the path. The duplicate is disposed at the end of
    // the row, while the table's own path lives on until the clean-up after the loop.
    FPathToPath(&copy);
    ASSERT_EQ(LinkAddPublic(int32(intptr_t(target)), P("data.bin"), nullptr, kGENH, copy, nullptr), 0);
    UHandle ds = NewBareDS();
    EXPECT_EQ(ReadInfo(ds, Resource("VIDS", "owner", {Entry("GENH", "data.bin", {528}, {0, 0}, flat)}), vi),
              row.status);
    // The extern is bound to the target in memory in both rows. A different path lowers the status
    // from 2 to 1 but does not break the link.
    EXPECT_EQ(LinkGetExternTarget(P("owner"), kVIDS, 528, kGENH), int32(intptr_t(target)));
    LinkRemovePublic(P("owner"), kVIDS);
    LinkRemovePublic(P("data.bin"), kGENH);
    FDisposePath(copy);
    AZDisposeHandle(target);
    DSDisposeHandle(ds);
  }
  for (Path p : {vi, here, elsewhere, rel}) FDisposePath(p);
}

// ---- Renaming, redirecting, listing ----

TEST_F(LinkInfo, RenamingMovesTheRestToTheNewNamesPaddedLength) {
  // With its length byte and padding "old" takes 4 bytes. "a" takes 2, so the rest moves down;
  // "ab" and "abc" take 4, so it stays; the 18-letter name takes 20, so it moves up by 16.
  Bytes body = Resource("KXIN", "old", {Entry("KXIN", "sub", {56})});
  for (const char *name : {"a", "ab", "abc", "a much longer name"}) {
    UHandle h = HandleOf(body);
    ASSERT_EQ(LinkRenameInfo(h, P(name)), 0);
    EXPECT_EQ(Of(h), Resource("KXIN", name, {Entry("KXIN", "sub", {56})})) << name;
    AZDisposeHandle(h);
  }
}

TEST_F(LinkInfo, RedirectingRenamesMatchingEntriesWithPathsFromTheNewOwner) {
  Path owner = AbsPath({"disk", "new", "top.vi"});
  Path target = AbsPath({"disk", "new", "lib", "Renamed.vi"});
  // The table keeps a pointer into this buffer, so the string needs a variable that outlives the
  // call. Its case differs from the entry "sub.vi" on purpose: the match ignores case.
  P old("SUB.vi");
  LinkRenameEntry table[] = {{old, target}};
  UHandle h = HandleOf(Resource("KXIN", "top.vi", {Entry("KXIN", "other.vi", {56}), Entry("KXIN", "sub.vi", {60})}));
  Bool32 changed = 0;
  ASSERT_EQ(LinkRedirectInfo(h, owner, table, 1, &changed), 0);
  EXPECT_TRUE(changed);
  Path rel = FEmptyPath(nullptr);
  // The new path is recorded relative to the new owner's file, so the expected bytes are built
  // from the same relative path.
  FRelPath(owner, target, rel);
  Bytes flat(FFlattenPath(rel, nullptr));
  FFlattenPath(rel, flat.data());
  if (flat.size() & 1) flat.push_back(0);
  // The renamed entry keeps its place 60 and takes the last name of the target's path. The entry
  // that did not match keeps its bytes.
  EXPECT_EQ(Of(h), Resource("KXIN", "top.vi", {Entry("KXIN", "other.vi", {56}), Entry("KXIN", "Renamed.vi", {60}, {0, 0}, flat)}));
  AZDisposeHandle(h);
  for (Path p : {owner, target, rel}) FDisposePath(p);
}

// Turns each file handed over into "number:absolute:depth:path" and adds it to the vector behind
// `arg`, which must not be null when a file is handed. The result 7 does not end the listing: it
// goes on to the next file, and the caller gets the 7 back.
int32 ListInto(Path path, int32 kind, void *arg) {
  LStrHandle text = nullptr;
  FPathToAZString(path, &text);
  static_cast<std::vector<std::string> *>(arg)->push_back(
      std::to_string(kind) + ":" + std::to_string(FIsAbsPath(path)) + ":" + std::to_string(FDepth(path)) + ":" +
      std::string(reinterpret_cast<const char *>((*text)->str), (*text)->cnt));
  AZDisposeHandle(reinterpret_cast<UHandle>(text));
  return 7;
}

TEST_F(LinkInfo, ListingHandsEachFileAndItsFileTypeNumberAndNamesCodeModulesWithoutPaths) {
  Path target = AbsPath({"disk", "lib", "f.vi"});
  Bytes flat(FFlattenPath(target, nullptr));
  FFlattenPath(target, flat.data());
  if (flat.size() & 1) flat.push_back(0);
  // The number handed is the file type's (0 a VI, 1 a custom control, 2 a
  // code module, 3 one named by a code module, 4 a library); a handle
  // names no file of its own and is not handed, path or none.
  struct Row {
    // In the first row "nowhere.vi" has no recorded path and is left out, so four entries give
    // three files. In the second row the code module "m" has no path either, but is handed as a
    // relative path made of its name alone, at depth 1.
    const char *owner;
    std::vector<Bytes> entries;
    std::vector<std::string> kinds;  // "number:absolute:depth"
  } rows[] = {
      {"KXIN",
       {Entry("KXIN", "a.vi", {1}, {0, 0}, flat), Entry("KXCC", "c.ctl", {2}, {0, 0}, flat),
        Entry("KXPR", "p.vi", {3}, {0, 0}, flat), Entry("KXIN", "nowhere.vi", {4})},
       {"0:1:3", "1:1:3", "0:1:3"}},
      {"VIDS",
       {Entry("XFun", "lib.dll", {528}, {0, 0}, flat), Entry("KXSB", "m", {532}), Entry("GENH", "h", {536}, {0, 0}, flat)},
       {"4:1:3", "2:0:1"}},
      {"KXSB", {Entry("GENH", "f.vi", {1}, {0, 0}, flat), Entry("KXSB", "helper", {2})}, {"3:0:2"}},
  };
  for (const Row &row : rows) {
    std::vector<std::string> got;
    UHandle h = HandleOf(Resource(row.owner, "owner", row.entries));
    EXPECT_EQ(LinkListInfoFiles(h, &got, ListInto), row.kinds.empty() ? 0 : 7) << row.owner;
    std::vector<std::string> kinds;
    // The first five characters hold the number, the absolute flag and the depth, each a single
    // digit here. The path text is left out of this comparison.
    for (const std::string &g : got) kinds.push_back(g.substr(0, 5));
    EXPECT_EQ(kinds, row.kinds) << row.owner;
    AZDisposeHandle(h);
  }
  // From a code module: one level up, then the name with the extension
  // (none added to a name that has one).
  std::vector<std::string> got;
  UHandle h = HandleOf(Resource("KXSB", "mod", {Entry("KXSB", "helper", {2}), Entry("KXSB", "x.dat", {3})}));
  EXPECT_EQ(LinkListInfoFiles(h, &got, ListInto), 7);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].substr(0, 6), "3:0:2:");
  EXPECT_NE(got[0].find("helper.ksb"), std::string::npos) << got[0];
  EXPECT_EQ(got[1].substr(0, 6), "3:0:2:");
  EXPECT_NE(got[1].find("x.dat"), std::string::npos) << got[1];
  EXPECT_EQ(got[1].find("x.dat.ksb"), std::string::npos) << got[1];
  AZDisposeHandle(h);
  FDisposePath(target);
}

// Every kind of record the writer makes (descriptors of none, one and
// several words after the length word, recorded paths or none, names of
// either parity, no places or several) is taken by every reader and given
// back unchanged: read and written again, renamed to its own name and
// back, listed.
TEST_F(LinkInfo, EveryWrittenRecordIsAcceptedAndGivenBackByTheReaders) {
  const Bytes number = tdtest::TD("i32"), named = tdtest::TD("i32\"abcdefg\"");
  // The smallest descriptor: the length word and one word after it.
  ASSERT_EQ(number.size(), 4u);
  Path lib = AbsPath({"disk", "lib", "fns.dll"}), mod = AbsPath({"disk", "lib", "mod.ksb"});
  struct Ext {
    int32 place;
    const char *target;
    int32 code;
    // A pointer to one of the descriptors above, or null for an extern without one.
    const Bytes *descr;
    Path recorded;
  };
  struct Row {
    const char *owner;
    std::vector<Ext> externs;
    // How many externs the listing should hand over. In the last row these are the library and the
    // code module; the three handles are not counted.
    size_t listed;
  } rows[] = {
      {"no externs", {}, 0},
      {"one-word descriptor", {{528, "n", kGENH, &number, nullptr}}, 0},
      {"one-word descriptor, two places", {{528, "nn", kGENH, &number, nullptr}, {532, "nn", kGENH, &number, nullptr}}, 0},
      {"every kind",
       {{528, "n", kGENH, &number, nullptr},
        {532, "named", kGENH, &named, nullptr},
        {536, "bare", kGENH, nullptr, nullptr},
        {540, "fns.dll", kXFun, nullptr, lib},
        {544, "mod", kKXSB, nullptr, mod}},
       2},
  };
  for (const Row &row : rows) {
    UHandle ds = NewBareDS();
    ASSERT_TRUE(LinkAddPublic(int32(intptr_t(ds)), P(row.owner), nullptr, kVIDS, nullptr, nullptr) == 0) << row.owner;
    for (const Ext &x : row.externs)
      AddExtern(int32(intptr_t(ds)), x.place, P(row.owner), kVIDS, P(x.target), x.descr ? x.descr->data() : nullptr,
                x.code, nullptr, x.recorded);
    const Bytes written = WriteInfo(row.owner, kVIDS);
    ASSERT_FALSE(written.empty()) << row.owner;
    // Frees the name, so that the read below makes the public anew from the written bytes alone.
    LinkRemovePublic(P(row.owner), kVIDS);

    // The status depends on which targets are found, so only "damaged" is ruled out here. The
    // bytes written again are the real check.
    EXPECT_NE(ReadInfo(ds, written), kLinkInfoDamaged) << row.owner;
    EXPECT_EQ(WriteInfo(row.owner, kVIDS), written) << row.owner;
    for (const Ext &x : row.externs)
      if (x.descr) {
        // The resource holds the descriptor in file byte order. This compares the linker's copy
        // with the native bytes it was made from, which writing the resource again could not show.
        const void *d = LinkGetExternDescr(P(row.owner), kVIDS, x.place, x.code);
        ASSERT_NE(d, nullptr) << row.owner << " " << x.target;
        EXPECT_EQ(Bytes(static_cast<const uInt8 *>(d), static_cast<const uInt8 *>(d) + x.descr->size()), *x.descr)
            << row.owner << " " << x.target;
      }
    LinkRemovePublic(P(row.owner), kVIDS);

    UHandle h = HandleOf(written);
    ASSERT_EQ(LinkRenameInfo(h, P(row.owner)), 0) << row.owner;
    EXPECT_EQ(Of(h), written) << row.owner;
    // Going to a name of another length and back moves the entries twice. Any byte lost or left
    // over on the way would show in the comparison below.
    ASSERT_EQ(LinkRenameInfo(h, P("another name")), 0) << row.owner;
    ASSERT_EQ(LinkRenameInfo(h, P(row.owner)), 0) << row.owner;
    EXPECT_EQ(Of(h), written) << row.owner;
    std::vector<std::string> listed;
    EXPECT_NE(LinkListInfoFiles(h, &listed, ListInto), kLinkInfoDamaged) << row.owner;
    EXPECT_EQ(listed.size(), row.listed) << row.owner;
    // Listing must leave the handle as it was, byte order included.
    EXPECT_EQ(Of(h), written) << row.owner;
    AZDisposeHandle(h);
    DSDisposeHandle(ds);
  }
  FDisposePath(lib);
  FDisposePath(mod);
}

// ---- Damaged resources ----

TEST_F(LinkInfo, DamagedResourcesFailWithoutAssertionsOrLeftovers) {
  // The offsets in the table below count on this layout, with the entry for "a" first. A change to
  // the owner's name, to that entry or to its descriptor moves the bytes the rows mean to damage.
  const Bytes good = Resource("VIDS", "owner", {Entry("GENH", "a", {528}, {0, 5, 0x40, 0x03, 7, 'a', 'b', 'c', 'd', 'e', 'f', 'g'}),
                                               Entry("KXSB", "bb", {532, 536})});
  // Overwrites bytes in a copy and keeps the length, so each such row differs from the good
  // resource only in the field it names.
  auto with = [&](size_t at, std::initializer_list<uInt8> bytes) {
    Bytes b = good;
    size_t i = at;
    for (uInt8 v : bytes) b[i++] = v;
    return b;
  };
  // This is 14. Counted from it, the first entry's tag is at +4, its class at +6, its name at +10,
  // its place count at +12, its place at +16 and its descriptor at +20. At +24 is the length of
  // the descriptor's own name, where 0x7F runs past the descriptor's end.
  const size_t countAt = 2 + 4 + 6 + 2;  // tag, class, padded name, descriptor word
  struct Row {
    const char *what;
    Bytes bytes;
    int32 code;
  } rows[] = {
      {"first tag not 1", with(1, {2}), kVIDS},
      {"unknown public class", with(2, {'Z'}), kVIDS},
      {"another class than expected", good, kGENH},
      {"descriptor on a data space", with(countAt - 1, {1}), kVIDS},
      {"count one too many", with(countAt + 3, {3}), kVIDS},
      {"count one too few", with(countAt + 3, {1}), kVIDS},
      {"negative count", with(countAt, {0x80}), kVIDS},
      {"entry tag not 2", with(countAt + 5, {9}), kVIDS},
      {"unknown target class", with(countAt + 6, {'Q'}), kVIDS},
      {"a target the owner cannot refer to", with(countAt + 6, {'K', 'X', 'I', 'N'}), kVIDS},
      {"empty target name", with(countAt + 10, {0}), kVIDS},
      {"place count past the end", with(countAt + 12, {0x10}), kVIDS},
      {"place before the data", with(countAt + 16, {0, 0, 0, 8}), kVIDS},
      {"place past the data space", with(countAt + 16, {0, 0, 0x40, 0}), kVIDS},
      {"descriptor words past the end", with(countAt + 20, {0x7F}), kVIDS},
      {"descriptor that does not hold together", with(countAt + 24, {0x7F}), kVIDS},
      {"end tag missing", Bytes(good.begin(), good.end() - 2), kVIDS},
      {"bytes after the end tag", Cat({good, {0, 0}}), kVIDS},
      {"empty", {}, kVIDS},
  };
  // One data space serves all the rows, which works because a failed read leaves no public that
  // would make the next read fail for another reason.
  UHandle ds = NewBareDS();
  // A failed read may have made a public and some externs before it met the damage. An equal free
  // count shows that those records were given back.
  const int32 freeBefore = LinkFreeCount();
  const int asserts = Asserts();
  for (const Row &row : rows) {
    EXPECT_EQ(ReadInfo(ds, row.bytes, nullptr, row.code), kLinkInfoDamaged) << row.what;
    EXPECT_EQ(LinkPublicValue(P("owner"), kVIDS), 0) << row.what;
    EXPECT_EQ(LinkFreeCount(), freeBefore) << row.what;
  }
  // Every truncation of a good resource is refused.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_EQ(ReadInfo(ds, Bytes(good.begin(), good.begin() + n)), kLinkInfoDamaged) << n;
  EXPECT_EQ(Asserts(), asserts);
  // The good one reads; reading it again is a public that already exists.
  EXPECT_EQ(ReadInfo(ds, good), 1);
  EXPECT_EQ(ReadInfo(ds, good), kLinkInfoDamaged);
  EXPECT_EQ(Asserts(), asserts);
  // The other readers refuse a damaged resource too and leave it as it was.
  UHandle h = HandleOf(with(countAt + 3, {3}));
  Bool32 changed = 0;
  P a("a");
  // The null path is not used: the entry count of 3 is found to be wrong before any entry is
  // redirected.
  LinkRenameEntry table[] = {{a, nullptr}};
  EXPECT_EQ(LinkRenameInfo(h, P("x")), kLinkInfoDamaged);
  EXPECT_EQ(LinkRedirectInfo(h, nullptr, table, 1, &changed), kLinkInfoDamaged);
  // The null argument also checks that no file is handed before the damage is found, since
  // ListInto would write through it.
  EXPECT_EQ(LinkListInfoFiles(h, nullptr, ListInto), kLinkInfoDamaged);
  EXPECT_EQ(Of(h), with(countAt + 3, {3}));
  AZDisposeHandle(h);
  LinkRemovePublic(P("owner"), kVIDS);
  DSDisposeHandle(ds);
}

}  // namespace
