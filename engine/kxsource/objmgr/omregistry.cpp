// The class registry and its lookups, and the loads of class files and of
// the engine's classes that a lookup starts.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "kxobjmgr.h"
#include "kxomint.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"

// Keeps the registered classes in one process-wide list and answers lookups by id, index and name.
// A lookup through GetRec may first read the driver class files or publish the engine's classes
// for that kind of id, and may then create a missing automation or engine class; FindRec searches
// only what is already registered. Adding or removing a class, superclass, attribute or method
// raises a generation number, which outdates the merged inheritance lists and the last-class
// cache. Merged lists are rebuilt on the next lookup that needs them, and only for classes with
// superclasses. Attributes and methods can be added only once their class is registered.
struct OMClassRec {
  std::vector<uInt8> id;
  std::string name;
  // Owns the records in the order they were added. Each record has its own allocation, so the raw
  // pointers in the views stay good while this vector grows.
  std::vector<std::unique_ptr<OMAttrRec>> attrs;
  std::vector<const OMAttrRec *> attrView;  // attrs in order
  std::vector<std::unique_ptr<OMMethodRec>> methods;
  std::vector<const OMMethodRec *> methodView;
  // Pointers that do not own their target: OMRemoveClass takes a class out of every such list
  // before freeing it.
  std::vector<OMClassRec *> supers;
  int32 ownerData = 0;
  std::string library, getFunction, setFunction;
  // The merged lists of a class with superclasses, kept until the registry
  // changes, with the first index of each attribute id.
  uInt32 mergedAt = 0;
  // These point into the records of this class and its superclasses, so they may be read only
  // while mergedAt equals the registry's generation.
  std::vector<const OMAttrRec *> mergedAttrs;
  std::vector<const OMMethodRec *> mergedMethods;
  // Open addressing over a power-of-two table: the first attribute of each
  // id in the merged order.
  std::vector<std::pair<int32, const OMAttrRec *>> attrById;
  // 32 minus the number of index bits of attrById, set by Rebuild.
  uInt32 attrShift = 32;
};

namespace {

struct Registry {
  std::vector<std::unique_ptr<OMClassRec>> classes;
  uInt32 generation = 1;  // changes with every change of any class
  bool visaLoaded = false, iviLoaded = false, engineLoaded = false;
  // Numbers the names that CreateClass makes up; it goes up even when adding the class then fails.
  int32 cachedCount = 0;
  // The class of the last id looked up, while the registry is unchanged:
  // type propagation asks for one class many times in a row.
  std::vector<uInt8> lastId;
  // Valid only while lastAt equals generation; after a removal it may point to a freed record
  // until the next lookup replaces it.
  OMClassRec *lastClass = nullptr;
  uInt32 lastAt = 0;
};

// Allocated once and not deleted, so no static destructor takes the registry away from code that
// still runs at exit.
Registry *const gRegistry = new Registry;  // lives as long as the engine
inline Registry &Reg() { return *gRegistry; }

// Converts a Pascal string, whose first byte is the length: the bytes 3, a, b, c give "abc". Null
// gives an empty string.
std::string Text(ConstPStr p) { return p ? std::string(reinterpret_cast<const char *>(p + 1), p[0]) : std::string(); }

// Call this after each change that merged lists or the last-class cache could notice. The number
// skips 0 on wraparound, because 0 is the mergedAt of a class that was never merged and would make
// its empty lists look current.
void Changed() {
  if (++Reg().generation == 0) Reg().generation = 1;
}

// A plain search that loads and creates nothing, so the loaders and CreateClass can use it without
// starting another lookup.
OMClassRec *FindRec(const void *id) {
  if (!id) return nullptr;
  for (auto &c : Reg().classes)
    if (!OMIdCmp(c->id.data(), id)) return c.get();
  return nullptr;
}

// Two attributes are the same when id, flags, both names and type agree; help text does not count.
// Types match by pointer or, failing that, byte for byte.
bool SameAttr(const OMAttrRec *a, const OMAttrRec *b) {
  if (a->id != b->id || a->flags != b->flags || a->shortName != b->shortName || a->longName != b->longName)
    return false;
  if (a->type == b->type) return true;
  if (!a->type || !b->type) return false;
  // The sizes are compared first so that memcmp stays inside both descriptors.
  return TDSize(a->type) == TDSize(b->type) && !std::memcmp(a->type, b->type, TDSize(a->type));
}

// Keeps the list sorted by long name. upper_bound puts an equal name after those already there, so
// the attribute inserted first is also found first.
void InsertSortedAttr(std::vector<const OMAttrRec *> &list, const OMAttrRec *a) {
  auto at = std::upper_bound(list.begin(), list.end(), a, [](const OMAttrRec *x, const OMAttrRec *y) {
    return x->longName < y->longName;
  });
  list.insert(at, a);
}

// Each class of a superclass graph is walked once: class files may name a
// class as its own superclass, directly or round a loop, and many times.
using Seen = std::vector<const OMClassRec *>;
// Records the class and returns true the first time, false on a later visit, which is what ends
// the recursion on a loop.
bool FirstVisit(const OMClassRec *c, Seen &seen) {
  if (std::find(seen.begin(), seen.end(), c) != seen.end()) return false;
  seen.push_back(c);
  return true;
}

// Merges a class's attributes with those of its superclasses, depth first, into one list sorted by
// long name. The list must already be in that order, since the insertion is a binary search. An
// attribute that differs from an inherited one in just its flags or type is kept beside it, with
// the class's own first because it is inserted first.
void CollectAttrs(const OMClassRec *c, std::vector<const OMAttrRec *> &list, Seen &seen) {
  if (!FirstVisit(c, seen)) return;
  for (const OMAttrRec *a : c->attrView) {
    bool dup = false;
    for (const OMAttrRec *b : list)
      if (b == a || SameAttr(a, b)) {
        dup = true;
        break;
      }
    if (!dup) InsertSortedAttr(list, a);
  }
  for (const OMClassRec *s : c->supers) CollectAttrs(s, list, seen);
}

// Unlike attributes, methods are not sorted across classes: a class's own come first, in name
// order, then those of each superclass in turn. Only the same record is dropped as a duplicate, so
// a redefined method stays in the list ahead of the inherited one, and a search from the front
// finds it.
void CollectMethods(const OMClassRec *c, std::vector<const OMMethodRec *> &list, Seen &seen) {
  if (!FirstVisit(c, seen)) return;
  for (const OMMethodRec *m : c->methodView)
    if (std::find(list.begin(), list.end(), m) == list.end()) list.push_back(m);
  for (const OMClassRec *s : c->supers) CollectMethods(s, list, seen);
}

// Multiplies the id and keeps the top bits as the slot number. Shifting a 32-bit value by 32 is
// undefined, so a class's default attrShift must not reach this before Rebuild has set it.
size_t IdSlot(int32 id, uInt32 shift) { return (static_cast<uInt32>(id) * 0x9E3779B1u) >> shift; }

// The merged lists of a class, rebuilt when the registry changed.
OMClassRec *Rebuild(OMClassRec *c);
inline OMClassRec *Merged(OMClassRec *c) { return c->mergedAt == Reg().generation ? c : Rebuild(c); }
// Builds both merged lists and the id table from scratch, then stamps them with the current
// generation.
OMClassRec *Rebuild(OMClassRec *c) {
  c->mergedAttrs.clear();
  c->mergedMethods.clear();
  c->attrById.clear();
  Seen seen;
  CollectAttrs(c, c->mergedAttrs, seen);
  // The second walk needs an empty visit list; otherwise the class itself would count as visited
  // and no methods would be collected.
  seen.clear();
  CollectMethods(c, c->mergedMethods, seen);
  // The table gets at least 2n + 2 slots: 3 attributes need 8, so bits is 3 and the shift 29. It
  // is therefore less than half full, and a probe is sure to reach an empty slot.
  uInt32 bits = 1;
  while ((size_t{1} << bits) < 2 * c->mergedAttrs.size() + 2) ++bits;
  c->attrById.assign(size_t{1} << bits, {0, nullptr});
  c->attrShift = 32 - bits;
  const size_t mask = c->attrById.size() - 1;
  for (const OMAttrRec *a : c->mergedAttrs) {
    size_t i = IdSlot(a->id, c->attrShift);
    while (c->attrById[i].second && c->attrById[i].first != a->id) i = (i + 1) & mask;
    // A slot already holding this id is left alone, so the first attribute in merged order answers
    // for the id.
    if (!c->attrById[i].second) c->attrById[i] = {a->id, a};
  }
  c->mergedAt = Reg().generation;
  return c;
}

// A class without superclasses needs no merge, as its own view is already sorted. The reference is
// good only until the registry next changes.
const std::vector<const OMAttrRec *> &AttrsOf(OMClassRec *c) {
  return c->supers.empty() ? c->attrView : Merged(c)->mergedAttrs;
}
const std::vector<const OMMethodRec *> &MethodsOf(OMClassRec *c) {
  return c->supers.empty() ? c->methodView : Merged(c)->mergedMethods;
}

// The hook decides the folder when one is set; otherwise it is the folder that holds the
// application.
MgErr LibraryFolder(Path out) {
  if (ObjMgrHooks().libraryFolder) return ObjMgrHooks().libraryFolder(out);
  if (MgErr err = FAppPath(out)) return err;
  return FDirName(out, out);
}

// Every "*.rc" file (any case) below a folder, depth first, is parsed as a
// driver class file; a failed parse does not stop the walk.
MgErr WalkDriverFolder(Path folder, int32 depth) {
  // Deeper folders are skipped without an error, which also bounds the recursion if folders lead
  // back to themselves.
  if (depth > 32) return mgNoErr;
  std::vector<std::vector<uInt8>> entries;
  std::vector<int32> flags;
  {
    // The name list starts as a zeroed count with no names after it.
    CPStrHandle names = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
    UHandle types = AZNewHClr(0);
    MgErr err = names && types ? FListDir(folder, names, types) : mFullErr;
    if (!err) {
      // Names lie packed one after another, a length byte and then the characters, so a 3-letter
      // name takes 4 bytes. The copy keeps the length byte, so an entry can go to FAppendName as
      // it is.
      const uInt8 *item = reinterpret_cast<const uInt8 *>(&(*names)->str);
      for (int32 i = 0; i < (*names)->cnt; ++i) {
        entries.emplace_back(item, item + 1 + item[0]);
        item += 1 + item[0];
        DirEntryType t;
        // Copied out because the handle holds raw bytes with no promise of alignment.
        std::memcpy(&t, *types + i * static_cast<int32>(sizeof t), sizeof t);
        flags.push_back(t.flags);
      }
    }
    // The entries are copies by now, so both handles can go before the walk descends into
    // subfolders.
    if (names) AZDisposeHandle(reinterpret_cast<UHandle>(names));
    if (types) AZDisposeHandle(types);
    if (err) return err;
  }
  Path p = FEmptyPath(nullptr);
  if (!p) return mFullErr;
  MgErr err = mgNoErr;
  for (size_t i = 0; i < entries.size(); ++i) {
    const std::vector<uInt8> &n = entries[i];
    // A failed path step ends the loop. Each entry overwrites err, so an error from an earlier
    // file or subfolder does not survive the next entry.
    if ((err = FPathCpy(p, folder)) != mgNoErr || (err = FAppendName(p, n.data())) != mgNoErr) break;
    if (!(flags[i] & kDirEntryFile)) {
      err = WalkDriverFolder(p, depth + 1);
      continue;
    }
    const size_t len = n[0];
    // n[0] is the length, so n[len] is the last character, and a length of 3 keeps n[len - 2]
    // clear of the length byte. Setting bit 0x20 folds ASCII capitals: 'R' (0x52) becomes 'r'
    // (0x72).
    if (len >= 3 && n[len - 2] == '.' && (n[len - 1] | 0x20) == 'r' && (n[len] | 0x20) == 'c')
      err = OMParse(p, kOMIdIvi);
  }
  FDisposePath(p);
  return err;
}

void LoadVisaClasses() {
  if (Reg().visaLoaded) return;
  Reg().visaLoaded = true;  // marked before it runs: a file may name its own kind
  Path p = FEmptyPath(nullptr);
  // The result is dropped and the flag stays set, so a missing file is not tried again on each
  // lookup.
  if (p && !LibraryFolder(p) && !FAppendName(p, reinterpret_cast<ConstPStr>("\x06visarc"))) OMParse(p, kOMIdVisa);
  if (p) FDisposePath(p);
}

MgErr LoadDriverClasses() {
  if (Reg().iviLoaded) return mgNoErr;
  // Set before the walk, so lookups made while a file is parsed do not start it again. A failed
  // walk is not repeated either.
  Reg().iviLoaded = true;
  Path p = FEmptyPath(nullptr);
  if (!p) return mFullErr;
  MgErr err = LibraryFolder(p);
  if (!err) err = FAppendName(p, reinterpret_cast<ConstPStr>("\x09instr.lib"));
  if (!err) err = WalkDriverFolder(p, 0);
  FDisposePath(p);
  return err;
}

void PublishEngineClasses() {
  if (Reg().engineLoaded) return;
  // Set before the hook runs, because OMAddClass calls back here for each engine class that is
  // added.
  Reg().engineLoaded = true;
  if (ObjMgrHooks().publishEngineClasses) ObjMgrHooks().publishEngineClasses();
}

// Called when the id is still unknown after loading. Ids of the two driver file kinds get null
// here: their classes come only from files.
OMClassRec *CreateClass(const void *id) {
  const int32 kind = kx::TDGet16(id);
  if (kind == kOMIdAutomation) {
    // A nonzero result from the hook means failure. On success the class is searched for again, so
    // the answer is still null if the hook registered nothing under this id.
    if (!ObjMgrHooks().buildAutomationClass || ObjMgrHooks().buildAutomationClass(id)) return nullptr;
    return FindRec(id);
  }
  if (kind != kOMIdEngine) return nullptr;
  // An engine class unknown once the engine's classes are published: a VI
  // class of its own, under the generic VI class.
  char name[64];
  std::snprintf(name, sizeof name, "cached class %ld", static_cast<long>(Reg().cachedCount++));
  // OMAddClass takes a Pascal string, so the text is copied behind a length byte: "cached class 0"
  // has length 14.
  uInt8 pname[64];
  pname[0] = static_cast<uInt8>(std::strlen(name));
  std::memcpy(pname + 1, name, pname[0]);
  if (OMAddClass(id, pname, 0)) return nullptr;
  // The class must be registered first, since this call looks it up. The result is not checked:
  // without a superclass the class is still returned.
  OMAddSuperClass(id, OMStdId(kOMStdVI));
  return FindRec(id);
}

OMClassRec *LookUp(const void *id);

// The size of an id, inline for the lookups' fast path.
inline int32 IdBytes(const uInt8 *p) {
  const int32 kind = kx::TDGet16(p);
  // These ids are a 2-byte kind, a length byte and that many bytes: a length of 5 makes 8 in all.
  // The result must agree with OMIdSize, which sized the remembered id.
  if (kind == kOMIdVisa || kind == kOMIdIvi || kind == kOMIdAutomation) return p[2] + 3;
  return OMIdSize(p);
}

// Keeps hits only; an unknown id is searched for again next time.
OMClassRec *Remember(const void *id, OMClassRec *c) {
  Registry &r = Reg();
  if (c) {
    const auto *p = static_cast<const uInt8 *>(id);
    r.lastId.assign(p, p + OMIdSize(id));
    r.lastClass = c;
    r.lastAt = r.generation;
  }
  return c;
}

// The usual entry for lookups: compares the id with the last one byte for byte, and does the full
// search only when that fails or the registry has changed.
inline OMClassRec *GetRec(const void *id) {
  if (!id) return nullptr;
  Registry &r = Reg();
  if (r.lastAt == r.generation && r.lastClass) {
    const auto *p = static_cast<const uInt8 *>(id);
    const int32 size = IdBytes(p);
    if (static_cast<size_t>(size) == r.lastId.size()) {
      const uInt8 *q = r.lastId.data();
      int32 i = 0;
      while (i < size && q[i] == p[i]) ++i;
      if (i == size) return r.lastClass;
    }
  }
  // LookUp runs before Remember reads the generation, so classes loaded on the way do not outdate
  // the new entry at once.
  return Remember(id, LookUp(id));
}

// Loads the classes of the id's kind before searching. Load errors are ignored, so classes
// registered before a failure can still be found.
OMClassRec *LookUp(const void *id) {
  switch (kx::TDGet16(id)) {
    case kOMIdVisa: LoadVisaClasses(); break;
    case kOMIdIvi: LoadDriverClasses(); break;
    case kOMIdEngine: PublishEngineClasses(); break;
    default: break;
  }
  if (OMClassRec *c = FindRec(id)) return c;
  return CreateClass(id);
}

}  // namespace

ObjMgrNeighbours &ObjMgrHooks() {
  // Built on first use, so other static initialisers may set hooks whatever their order.
  static ObjMgrNeighbours hooks;
  return hooks;
}

const void *OMClassId(const OMClassRec *c) { return c ? c->id.data() : nullptr; }
std::string OMClassNameOf(const OMClassRec *c) { return c ? c->name : std::string(); }
// This and the other accessors below that read a record need a non-null class. The reference
// follows later additions and ends with the class.
const std::vector<const OMAttrRec *> &OMClassOwnAttrs(const OMClassRec *c) { return c->attrView; }
const std::vector<const OMMethodRec *> &OMClassOwnMethods(const OMClassRec *c) { return c->methodView; }
std::vector<const OMClassRec *> OMClassSupers(const OMClassRec *c) {
  return std::vector<const OMClassRec *>(c->supers.begin(), c->supers.end());
}
std::string OMClassLibrary(const OMClassRec *c) { return c->library; }
std::string OMClassGetFunction(const OMClassRec *c) { return c->getFunction; }
std::string OMClassSetFunction(const OMClassRec *c) { return c->setFunction; }

MgErr OMAddClass(const void *id, ConstPStr name, int32 ownerData) {
  if (!id) return mgArgErr;
  // The engine's own classes go in first, so one of them is not displaced by a caller's class with
  // the same id.
  if (kx::TDGet16(id) == kOMIdEngine) PublishEngineClasses();
  // Adding a known id succeeds and changes nothing: the first name and ownerData stay.
  if (FindRec(id)) return mgNoErr;
  auto c = std::make_unique<OMClassRec>();
  const auto *p = static_cast<const uInt8 *>(id);
  c->id.assign(p, p + OMIdSize(id));
  c->name = Text(name);
  c->ownerData = ownerData;
  Reg().classes.push_back(std::move(c));
  Changed();
  return mgNoErr;
}

MgErr OMRemoveClass(const void *id) {
  OMClassRec *c = FindRec(id);
  if (!c) return mgArgErr;
  // Every superclass link to the class must go before the record is freed, or later walks would
  // follow a dead pointer.
  for (auto &o : Reg().classes) o->supers.erase(std::remove(o->supers.begin(), o->supers.end(), c), o->supers.end());
  auto &v = Reg().classes;
  v.erase(std::remove_if(v.begin(), v.end(), [c](const std::unique_ptr<OMClassRec> &x) { return x.get() == c; }),
          v.end());
  // Also retires the merged lists and the last-class entry that may still point to the freed
  // records.
  Changed();
  return mgNoErr;
}

MgErr OMAddSuperClass(const void *id, const void *superId) {
  // Either lookup may load or create classes. The first pointer survives that, because records do
  // not move when the class list grows.
  OMClassRec *c = GetRec(id), *s = GetRec(superId);
  if (!c || !s) return mgArgErr;
  c->supers.push_back(s);
  Changed();
  return mgNoErr;
}

MgErr OMAddAttribute(const void *id, ConstPStr shortName, ConstPStr longName, const std::string *helpText,
                     ConstTDPtr type, int32 flags, int32 attrId, const std::string &helpPath, int32 helpContext) {
  OMClassRec *c = FindRec(id);
  if (!c) return mgArgErr;
  auto a = std::make_unique<OMAttrRec>();
  a->shortName = Text(shortName);
  a->longName = Text(longName);
  // The pointer itself is kept, so the descriptor must live as long as the attribute.
  a->type = type;
  a->flags = flags;
  a->id = attrId;
  // Tells a missing help text from an empty one.
  a->hasHelp = helpText != nullptr;
  if (helpText) a->helpText = *helpText;
  a->helpPath = helpPath;
  a->helpContext = helpContext;
  InsertSortedAttr(c->attrView, a.get());
  c->attrs.push_back(std::move(a));
  Changed();
  return mgNoErr;
}

MgErr OMAddMethod(const void *id, ConstPStr name, const std::string *helpText, int32 flags, int32 methodId,
                  int32 optionalCount, int32 paramCount, const ConstPStr *paramNames, const ConstTDPtr *paramTypes,
                  const int32 *paramDirections, const std::string &helpPath, int32 helpContext) {
  OMClassRec *c = FindRec(id);
  if (!c) return mgArgErr;
  // Refused before the resize below, where a negative count would turn into a huge size.
  if (paramCount < 0) return mgArgErr;
  auto m = std::make_unique<OMMethodRec>();
  m->name = Text(name);
  m->id = methodId;
  m->optionalCount = optionalCount;
  m->flags = flags;
  m->hasHelp = helpText != nullptr;
  if (helpText) m->helpText = *helpText;
  m->helpPath = helpPath;
  m->helpContext = helpContext;
  m->params.resize(static_cast<size_t>(paramCount));
  for (int32 i = 0; i < paramCount; ++i) {
    // Each of the three arrays may be null; names are then empty, types are table entry 0 and
    // directions 0.
    m->params[static_cast<size_t>(i)].name = Text(paramNames ? paramNames[i] : nullptr);
    m->params[static_cast<size_t>(i)].type = paramTypes ? paramTypes[i] : TDTableEntry(0);
    m->params[static_cast<size_t>(i)].direction = paramDirections ? paramDirections[i] : 0;
  }
  // Sorted by name, with equal names in the order they were added, so a search by name finds the
  // earliest.
  auto at = std::upper_bound(c->methodView.begin(), c->methodView.end(), m.get(),
                             [](const OMMethodRec *x, const OMMethodRec *y) { return x->name < y->name; });
  c->methodView.insert(at, m.get());
  c->methods.push_back(std::move(m));
  Changed();
  return mgNoErr;
}

int32 OMCountClasses() { return static_cast<int32>(Reg().classes.size()); }

// Indexes follow the order of registration, and removing a class shifts the later ones down.
// Nothing is loaded here.
const OMClassRec *OMGetIndClass(int32 index) {
  if (index < 0 || index >= OMCountClasses()) return nullptr;
  return Reg().classes[static_cast<size_t>(index)].get();
}

const OMClassRec *OMFindClassRec(const void *id) { return FindRec(id); }

const OMClassRec *OMGetClass(const void *id) { return GetRec(id); }

MgErr OMGetClassName(const void *id, PStr longOut, PStr shortOut) {
  const OMClassRec *c = GetRec(id);
  if (!c) return mgArgErr;
  // A class without a name succeeds and leaves both buffers untouched.
  if (c->name.empty()) return mgNoErr;
  const std::string &n = c->name;
  auto put = [](PStr out, const std::string &s) {
    // One length byte can count to 255, so longer names are cut; a buffer needs up to 256 bytes.
    const size_t len = std::min<size_t>(s.size(), 255);
    out[0] = static_cast<uInt8>(len);
    std::memcpy(out + 1, s.data(), len);
  };
  if (longOut) put(longOut, n);
  if (shortOut) {
    std::string s = n;
    if (kx::TDGet16(id) == kOMIdAutomation) {
      // The short name of an automation class is the part after the last dot: "Lib.Thing" gives
      // "Thing". A name that ends in a dot is kept whole.
      const size_t dot = n.rfind('.');
      if (dot != std::string::npos && dot + 1 < n.size()) s = n.substr(dot + 1);
    }
    put(shortOut, s);
  }
  return mgNoErr;
}

// Merges into the caller's list, which must be empty or already sorted by long name.
void OMCollectAttrs(const void *id, std::vector<const OMAttrRec *> &list) {
  Seen seen;
  if (const OMClassRec *c = GetRec(id)) CollectAttrs(c, list, seen);
}

const OMAttrRec *OMFindAttrByName(const void *id, ConstPStr name) {
  OMClassRec *c = GetRec(id);
  if (!c || !name) return nullptr;
  const std::string n = Text(name);
  for (const OMAttrRec *a : AttrsOf(c))
    if (a->shortName == n || a->longName == n) return a;
  return nullptr;
}

const OMAttrRec *OMFindAttrById(const void *id, int32 attrId) {
  OMClassRec *c = GetRec(id);
  if (!c) return nullptr;
  // Without superclasses there is no id table. Both ways return the first match in long-name
  // order.
  if (c->supers.empty()) {
    for (const OMAttrRec *a : c->attrView)
      if (a->id == attrId) return a;
    return nullptr;
  }
  Merged(c);
  const auto &index = c->attrById;
  const size_t mask = index.size() - 1;
  // Probing stops at the first empty slot, which Rebuild's table size guarantees.
  for (size_t i = IdSlot(attrId, c->attrShift); index[i].second; i = (i + 1) & mask)
    if (index[i].first == attrId) return index[i].second;
  return nullptr;
}

void OMCollectMethods(const void *id, std::vector<const OMMethodRec *> &list) {
  Seen seen;
  if (const OMClassRec *c = GetRec(id)) CollectMethods(c, list, seen);
}

const OMMethodRec *OMFindMethodByName(const void *id, ConstPStr name) {
  OMClassRec *c = GetRec(id);
  if (!c || !name) return nullptr;
  const std::string n = Text(name);
  for (const OMMethodRec *m : MethodsOf(c))
    if (m->name == n) return m;
  return nullptr;
}

const OMMethodRec *OMFindMethodById(const void *id, int32 methodId) {
  OMClassRec *c = GetRec(id);
  if (!c) return nullptr;
  for (const OMMethodRec *m : MethodsOf(c))
    if (m->id == methodId) return m;
  return nullptr;
}

Bool32 OMHasMethod(const void *id, ConstPStr name) { return OMFindMethodByName(id, name) != nullptr; }

namespace {
// Searches upward for base. A class already visited answers false because its superclasses have
// been or are being searched. A class is not its own subclass unless a loop leads back to it.
bool HasSuper(const OMClassRec *c, const OMClassRec *base, Seen &seen) {
  if (!FirstVisit(c, seen)) return false;
  for (const OMClassRec *s : c->supers)
    if (s == base || HasSuper(s, base, seen)) return true;
  return false;
}
}  // namespace

Bool32 OMIsSubclass(const void *baseId, const void *id) {
  const OMClassRec *base = GetRec(baseId), *c = GetRec(id);
  Seen seen;
  return base && c && HasSuper(c, base, seen);
}

void OMSetDriverExtras(const void *id, const std::string &library, const std::string &getFunction,
                       const std::string &setFunction) {
  OMClassRec *c = FindRec(id);
  if (!c) return;
  c->library = library;
  // The library is replaced each time, but an empty function name leaves the earlier one. No
  // generation change is needed, as the merged lists hold none of these.
  if (!getFunction.empty()) c->getFunction = getFunction;
  if (!setFunction.empty()) c->setFunction = setFunction;
}

void OMResetForTest() {
  Reg().classes.clear();
  Reg().visaLoaded = Reg().iviLoaded = Reg().engineLoaded = false;
  Reg().cachedCount = 0;
  // Needed after the clear so that the last-class entry, now pointing to a freed record, is not
  // used.
  Changed();
}
