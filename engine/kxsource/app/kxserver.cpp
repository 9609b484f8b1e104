// The VI server's catalogue (see kxserver.h): the rows of catalog.def made
// into constant records at compile time, with the build checking that each
// class's numbers run without holes from its first number and that no name
// is used twice within a class.
#include "kxserver.h"

#include "mgconfig.h"
#include "mgerrors.h"

using namespace kxcat;

namespace {

// The parameter rows of each method, named by its number (unique across both
// classes); row 0 is the result.
#define IN(type) {type, kParamIn},
#define OUT(type) {type, kParamOut},
#define CATPROP(cls, id, name, type, access, flags, list)
#define CATGAP(cls, id, flags)
#define CATMETHOD(cls, id, name, flags, trailing, list, result, params) \
  constexpr MethodParam kParams##id[] = {{result, kParamOut}, params};
#include "catalog.def"
#undef CATPROP
#undef CATGAP
#undef CATMETHOD

// Every property, then every method, each with its class and number beside
// it for the checks and the class tables.
struct PropRow {
  int32 cls, id;
  PropInfo info;
};
struct MethodRow {
  int32 cls, id;
  MethodInfo info;
};

constexpr PropRow kPropRows[] = {
#define CATPROP(cls, id, name, type, access, flags, list) {cls, id, {list, type, flags, access, name}},
#define CATGAP(cls, id, flags)
#define CATMETHOD(cls, id, name, flags, trailing, list, result, params)
#include "catalog.def"
#undef CATPROP
#undef CATGAP
#undef CATMETHOD
};

constexpr MethodRow kMethodRows[] = {
#define CATPROP(cls, id, name, type, access, flags, list)
#define CATGAP(cls, id, flags) {cls, id, {-1, flags, 0, 0, nullptr, nullptr}},
#define CATMETHOD(cls, id, name, flags, trailing, list, result, params) \
  {cls, id, {list, flags, int32(sizeof kParams##id / sizeof(MethodParam)), trailing, kParams##id, name}},
#include "catalog.def"
#undef CATPROP
#undef CATGAP
#undef CATMETHOD
};
#undef IN
#undef OUT

constexpr int32 kPropRowCount = int32(sizeof kPropRows / sizeof kPropRows[0]);
constexpr int32 kMethodRowCount = int32(sizeof kMethodRows / sizeof kMethodRows[0]);

// The records proper, contiguous per class, as the class table points at them.
template <int32 N>
struct PropArray {
  PropInfo at[N];
};
template <int32 N>
struct MethodArray {
  MethodInfo at[N];
};
constexpr PropArray<kPropRowCount> MakeProps() {
  PropArray<kPropRowCount> a{};
  for (int32 i = 0; i < kPropRowCount; ++i) a.at[i] = kPropRows[i].info;
  return a;
}
constexpr MethodArray<kMethodRowCount> MakeMethods() {
  MethodArray<kMethodRowCount> a{};
  for (int32 i = 0; i < kMethodRowCount; ++i) a.at[i] = kMethodRows[i].info;
  return a;
}
constexpr PropArray<kPropRowCount> kProps = MakeProps();
constexpr MethodArray<kMethodRowCount> kMethods = MakeMethods();

// Where a class's rows begin and how many there are (rows of one class are
// together, classes in order).
template <typename Row, int32 N>
constexpr int32 FirstRow(const Row (&rows)[N], int32 cls) {
  for (int32 i = 0; i < N; ++i)
    if (rows[i].cls == cls) return i;
  return N;
}
template <typename Row, int32 N>
constexpr int32 RowCount(const Row (&rows)[N], int32 cls) {
  int32 n = 0;
  for (int32 i = 0; i < N; ++i) n += rows[i].cls == cls;
  return n;
}

constexpr bool SameText(const char *a, const char *b) {
  if (!a || !b) return false;
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}

// A class's rows are together, numbered from the first without holes, and
// carry distinct names; a method's trailing count stays below its rows.
template <typename Row, int32 N>
constexpr bool ClassRowsSound(const Row (&rows)[N], int32 cls) {
  const int32 first = FirstRow(rows, cls), count = RowCount(rows, cls);
  for (int32 i = 0; i < count; ++i) {
    if (first + i >= N || rows[first + i].cls != cls) return false;
    if (rows[first + i].id != rows[first].id + i) return false;
    for (int32 j = 0; j < i; ++j)
      if (SameText(rows[first + i].info.name, rows[first + j].info.name)) return false;
  }
  return count > 0;
}
constexpr bool TrailingCountsSound() {
  for (const MethodRow &r : kMethodRows)
    if (r.info.name && r.info.trailingCount >= r.info.paramCount) return false;
  return true;
}

static_assert(ClassRowsSound(kPropRows, kCatalogAppClass) && ClassRowsSound(kPropRows, kCatalogVIClass),
              "each class's properties are numbered without holes and named once");
static_assert(ClassRowsSound(kMethodRows, kCatalogAppClass) && ClassRowsSound(kMethodRows, kCatalogVIClass),
              "each class's methods are numbered without holes and named once");
static_assert(TrailingCountsSound(), "a trailing count is smaller than the parameter rows");
static_assert(RowCount(kPropRows, 0) == 46 && RowCount(kPropRows, 1) == 69 && RowCount(kMethodRows, 0) == 19 &&
                  RowCount(kMethodRows, 1) == 23,
              "the numbers of entries are fixed: compiled VIs store them");

constexpr CatalogClass MakeClass(int32 cls, int32 typeIndex) {
  const int32 p = FirstRow(kPropRows, cls), m = FirstRow(kMethodRows, cls);
  return {typeIndex,           RowCount(kPropRows, cls),   kPropRows[p].id, &kProps.at[p],
          RowCount(kMethodRows, cls), kMethodRows[m].id, &kMethods.at[m]};
}

constexpr CatalogClass kClasses[kCatalogClassCount] = {MakeClass(kCatalogAppClass, TAppRef),
                                                       MakeClass(kCatalogVIClass, TVIRef)};

const CatalogClass *ClassOf(int32 classIndex) {
  return classIndex >= 0 && classIndex < kCatalogClassCount ? &kClasses[classIndex] : nullptr;
}

}  // namespace

const uInt8 kRemoteRiskyMethodsKey[] = "\x21" "server.remote.riskyMethodsAllowed";
static_assert(sizeof kRemoteRiskyMethodsKey == 0x21 + 2, "the key's length byte");

const CatalogClass *CatalogClasses() { return kClasses; }

const PropInfo *GetPropertyInfo(int32 classIndex, int32 id) {
  const CatalogClass *c = ClassOf(classIndex);
  if (!c || id < c->firstPropID || id - c->firstPropID >= c->propCount) return nullptr;
  return &c->props[id - c->firstPropID];
}

const MethodInfo *GetMethodInfo(int32 classIndex, int32 id) {
  const CatalogClass *c = ClassOf(classIndex);
  if (!c || id < c->firstMethodID || id - c->firstMethodID >= c->methodCount) return nullptr;
  return &c->methods[id - c->firstMethodID];
}

// A placeholder's type index -1 names no entry of the table.
ConstTDPtr GetPropertyType(int32 classIndex, int32 id) {
  const PropInfo *p = GetPropertyInfo(classIndex, id);
  return p && p->typeIndex >= 0 ? TDTableEntry(p->typeIndex) : nullptr;
}

ConstTDPtr GetMethodParamType(int32 classIndex, int32 id, int32 row) {
  const MethodInfo *m = GetMethodInfo(classIndex, id);
  if (!m || row < 0 || row >= m->paramCount) return nullptr;
  return TDTableEntry(m->params[row].typeIndex);
}

MgErr CatalogRemoteCheck(uInt32 flags, Bool32 remote) {
  if (!remote) return mgNoErr;
  if (flags & kCatNeverRemote) return kRefusedToRemote;
  if (flags & kCatRemoteOptIn) {
    // Read at each request, so that turning the setting off takes effect at
    // once; a missing or unreadable key leaves it off.
    Bool32 allowed = 0;
    if (CfgGetDefault(kCfgBoolean, kRemoteRiskyMethodsKey, &allowed) != mgNoErr || !allowed) return kRefusedToRemote;
  }
  return mgNoErr;
}

MgErr CheckRemotePropertyAccess(int32 classIndex, int32 id, Bool32 remote) {
  const PropInfo *p = GetPropertyInfo(classIndex, id);
  return p ? CatalogRemoteCheck(p->flags, remote) : mgArgErr;
}

MgErr CheckRemoteMethodAccess(int32 classIndex, int32 id, Bool32 remote) {
  const MethodInfo *m = GetMethodInfo(classIndex, id);
  return m ? CatalogRemoteCheck(m->flags, remote) : mgArgErr;
}
