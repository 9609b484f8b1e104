// Class files of instrument drivers, which come with third-party drivers:
// the parser over any bytes, as an instrument (first byte even) or a driver
// class file (odd). Whatever it accepts must leave a registry whose every
// class, attribute, method and parameter can be read, whose lookups answer,
// and whose driver libraries are plain file names.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "kxobjmgr.h"
#include "mgmemory.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "omparse_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static bool started = [] {
    InitMemoryZones();
    // Loads read nothing from the disk.
    ObjMgrHooks().libraryFolder = [](Path) -> MgErr { return 7; };
    return true;
  }();
  (void)started;
  if (size < 1) return 0;
  const int32 kind = (data[0] & 1) ? kOMIdIvi : kOMIdVisa;
  OMResetForTest();
  OMParseText(data + 1, static_cast<int32>(size - 1), kind);
  size_t sink = 0;
  for (int32 i = 0; i < OMCountClasses(); ++i) {
    const OMClassRec *c = OMGetIndClass(i);
    Check(c != nullptr);
    const std::string name = OMClassNameOf(c);
    Check(name.size() <= 255);
    const std::string lib = OMClassLibrary(c);
    Check(lib.find('/') == std::string::npos && lib.find('\\') == std::string::npos && lib != "..");
    const void *id = OMClassId(c);
    Check(OMFindClassRec(id) == c);
    std::vector<const OMAttrRec *> attrs;
    OMCollectAttrs(id, attrs);
    for (const OMAttrRec *a : attrs) {
      Check(a->helpText.size() <= 5119 && a->shortName.size() <= 255);
      Check(OMFindAttrById(id, a->id) != nullptr);
      sink += a->longName.size() + (a->type ? TDSize(a->type) : 0);
    }
    std::vector<const OMMethodRec *> methods;
    OMCollectMethods(id, methods);
    for (const OMMethodRec *m : methods) {
      Check(OMFindMethodById(id, m->id) != nullptr);
      Check(m->params.size() <= size);
      for (const OMParamRec &p : m->params) sink += p.name.size() + (p.type ? TDSize(p.type) : 0);
    }
    for (const OMClassRec *s : OMClassSupers(c)) sink += OMIsSubclass(OMClassId(s), id) ? 1 : 0;
  }
  (void)sink;
  return 0;
}
