// IVI attribute files come with third-party drivers: the reader over any
// bytes. What it accepts must hold together (every value has its item,
// every type and value-set reference is in range), and the class file
// written from it must read back through the object manager's parser with
// every attribute written.
#include <stdint.h>
#include <stdlib.h>

#include <cstdio>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxivi.h"
#include "kxobjmgr.h"
#include "mgerrors.h"

namespace {

void CheckAt(bool ok, int line) {
  if (ok) return;
  std::fprintf(stderr, "iviattr_fuzz: check at line %d failed\n", line);
  abort();
}
#define Check(ok) CheckAt((ok), __LINE__)

void CheckFile(const IviAttributeFile &f) {
  for (const IviValueSet &s : f.valueSets) {
    Check(!s.items.empty());
    const size_t values = s.kind == kIviInteger ? s.ints.size() : s.kind == kIviDouble ? s.doubles.size() : s.strings.size();
    Check(values == s.items.size());
  }
  for (const IviFunctionLine &fn : f.functions) {
    Check(fn.group >= 0 && fn.group < static_cast<int32>(f.groups.size()));
    Check(fn.first >= 0 && fn.first < 100 && fn.second >= 0 && fn.second < 100);
  }
  for (const IviGroup &g : f.groups)
    for (const IviAttrLine &l : g.lines) {
      Check(l.level >= 1 && l.level <= 3 && l.styleMask > 0 && l.styleMask <= 0xFFFF);
      Check(l.isClass ? l.typeIndex == -1 : l.typeIndex >= 0 && l.typeIndex < static_cast<int32>(IviTypeNames().size()));
      for (int32 k : l.valueSets) Check(k >= -1 && k < static_cast<int32>(f.valueSets.size()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static bool hooks = [] {
    ObjMgrHooks().libraryFolder = [](Path) -> MgErr { return 7; };
    return true;
  }();
  (void)hooks;
  if (size > 1 << 20) return 0;
  IviAttributeFile *file = nullptr;
  IviParseFailure failure;
  const MgErr err = ParseIviAttributeText(data, static_cast<int32>(size), "fuzz.sub", &file, &failure);
  if (err) {
    Check(!file && (err == mgGenericErr || err == mFullErr));
    if (err == mgGenericErr) Check(failure.line >= 1 && failure.column >= 1);
    return 0;
  }
  Check(file != nullptr);
  CheckFile(*file);
  CSymbolList symbols;
  std::string text;
  Check(BuildIviClassText("fz", file, &symbols, nullptr, &text) == mgNoErr);
  // The attributes written, in file order.
  std::vector<std::string> written;
  for (const IviFunctionLine &fn : file->functions) {
    if (fn.indexInGroup) continue;
    for (const IviAttrLine &l : file->groups[static_cast<size_t>(fn.group)].lines)
      if (!l.isClass && l.access && l.name.find('"') == std::string::npos) written.push_back(l.name);
  }
  OMResetForTest();
  Check(OMParseText(reinterpret_cast<const uInt8 *>(text.data()), static_cast<int32>(text.size()), kOMIdIvi) == mgNoErr);
  static const uInt8 kName[] = "\x02" "fz";
  void *id = OMIdNew(kOMIdIvi, kName);
  Check(id != nullptr);
  const OMClassRec *c = OMFindClassRec(id);
  Check(c != nullptr);
  for (const std::string &name : written) {
    bool found = false;
    // Control characters and empty names are left out by the writer.
    bool plain = !name.empty();
    for (char ch : name) plain &= static_cast<unsigned char>(ch) >= 0x20 && ch != 0x7f;
    if (!plain) continue;
    for (const OMAttrRec *a : OMClassOwnAttrs(c)) found |= a->shortName == name.substr(0, 255);
    Check(found);
  }
  OMIdDispose(id);
  DisposeIviAttributeFile(file);
  return 0;
}
