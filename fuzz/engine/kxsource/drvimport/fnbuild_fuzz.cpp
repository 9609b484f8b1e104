// Function-panel files from outside through the reader and then through
// everything the import decides for each panel before it builds a VI: the
// names (a VI name must be a safe member name), the type and kind checks,
// the format words, the item walks and the lookup values. Nothing may read
// past a block, and every VI name must be usable as a library member.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "enginefuzz.h"
#include "enginepath.h"
#include "fuzztemp.h"
#include "kxcinclude.h"
#include "kxfnbuild.h"
#include "mgfile.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Decide(FnConversion &conv, int32 entry, const CSymbolList *symbols) {
  const FnNames n = FnVIName(conv, entry);
  Check(n.vi.find('/') == std::string::npos && n.vi.find('\\') == std::string::npos &&
        n.vi.find(':') == std::string::npos && n.vi.find("..") == std::string::npos);
  FnPanel *panel = conv.entries[static_cast<size_t>(entry)].panel;
  if (!panel || !(panel->flags & kFnControlsLoaded)) return;
  for (int32 k = 0; k < panel->controlCount; ++k) {
    const FnControl &c = (*panel->controls)[k];
    (void)FnFormatWord(c);
    if (!FnIsParameter(c)) continue;
    const int32 type = FnCheckedType(c, &conv.log);
    if (type < 0 || !c.data) continue;
    const NumType nt = FnIsStringType(type) ? kNumNone : FnTypeInfo(type).numType;
    if (c.kind == kFnBinary) {
      const auto states = FnBinaryStates(reinterpret_cast<const FnBinaryData *>(c.data));
      Check(states.size() == 2);
      (void)FnEvalLookup(states, nt, symbols, c.label, &conv.log);
    } else if ((c.kind == kFnNumeric && c.subKind == kFnRing) || c.kind == kFnSlide) {
      const auto *d = reinterpret_cast<const FnItemListData *>(c.data);
      const auto items = FnItemsOf(d);
      Check(static_cast<int32>(items.size()) <= d->itemCount);
      (void)FnEvalLookup(items, nt, symbols, c.label, &conv.log);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool files = InitFileManager() == mgNoErr;
  Check(files);
  static const std::string host = std::string(kxfuzz::TempFolder()) + "/build.fp";
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  FnPanelFile file;
  Check(kxsupport::EnginePathOf(host, &file.path) == mgNoErr);
  Check(OpenFnPanelFile(&file));
  CSymbolList symbols;
  DefineSymbol(&symbols, "VI_ON", "1");
  if (FnPanelInfo *info = ReadFnPanelInfo(&file)) {
    ReadAllFnControls(&file, info);
    FnConversion conv;
    conv.info = info;
    conv.prefix = info->prefix;
    conv.options = size ? data[size - 1] << 7 : 0;
    for (int32 i = 0; i < info->itemCount; ++i) {
      FnTreeItem &item = (*info->items)[i];
      if (item.kind != kFnFunctionItem || !item.panels) continue;
      for (int32 p = 0; p < (*item.panels)->panelCount; ++p)
        conv.entries.push_back({i, &(*item.panels)->panels[p], {}, 1});
    }
    for (int32 e = 0; e < static_cast<int32>(conv.entries.size()); ++e) Decide(conv, e, &symbols);
    DisposeFnPanelInfo(info);
  }
  DisposeSymbols(&symbols);
  CloseFnPanelFile(&file);
  FDisposePath(file.path);
  return 0;
}
