// Function-panel files from outside (instrument drivers from anywhere)
// through the reader: the tree, every panel's controls and every help text.
// Whatever is read must be whole: every text a control holds ends inside
// its block.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <fstream>
#include <string>

#include "enginefuzz.h"
#include "enginepath.h"
#include "fuzztemp.h"
#include "kxfnpanel.h"
#include "mgfile.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

// A help reference that yields no text is accepted; text that is read must have at least two
// bytes, the last one zero. The count is tested first, so the index cnt - 1 cannot go negative.
void ReadHelp(FnPanelFile *file, FnHelpRef *help) {
  if (!ReadFnHelpText(file, help)) return;
  Check((*help->text)->cnt >= 2 && !(*help->text)->str[(*help->text)->cnt - 1]);
}

void CheckControl(const FnControl &c) {
  Check(c.data != nullptr && c.label[31] == 0);
  // Among numeric controls only rings go on to the item-list check; the rest stop here, before
  // their data could be cast to a list.
  if (c.kind == kFnNumeric && c.subKind != kFnRing) return;
  if (c.kind == kFnBinary) {
    const auto *b = reinterpret_cast<const FnBinaryData *>(c.data);
    Check(b->byteCount >= 4 && !b->texts[b->byteCount - 1]);
  } else if (c.kind == kFnNumeric || c.kind == kFnSlide) {
    const auto *l = reinterpret_cast<const FnItemListData *>(c.data);
    // The range test also rejects an empty list: with three items the default may be 0 to 2, with
    // none no index passes.
    Check(l->defaultIndex >= 0 && l->defaultIndex < l->itemCount && !l->bytes[l->byteCount - 1]);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool files = InitFileManager() == mgNoErr;
  Check(files);
  static const std::string host = std::string(kxfuzz::TempFolder()) + "/drv.fp";
  // The temporary stream closes at the end of this statement, so the bytes are on file before the
  // reader opens it; truncation drops the tail of a longer earlier input.
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), static_cast<std::streamsize>(size));
  FnPanelFile file;
  Check(kxsupport::EnginePathOf(host, &file.path) == mgNoErr);
  Check(OpenFnPanelFile(&file));
  if (FnPanelInfo *info = ReadFnPanelInfo(&file)) {
    ReadAllFnControls(&file, info);
    for (int32 i = 0; i < info->itemCount; ++i) {
      FnTreeItem &item = (*info->items)[i];
      Check(item.name[31] == 0);
      if (item.kind != kFnFunctionItem) {
        ReadHelp(&file, &item.help);
        continue;
      }
      Check(item.panels != nullptr);
      ReadHelp(&file, &(*item.panels)->help);
      for (int32 p = 0; p < (*item.panels)->panelCount; ++p) {
        FnPanel &panel = (*item.panels)->panels[p];
        ReadHelp(&file, &panel.help);
        // Controls are walked only where the loaded flag is set; the panel's help has been checked
        // either way.
        if (!(panel.flags & kFnControlsLoaded)) continue;
        for (int32 k = 0; k < panel.controlCount; ++k) {
          CheckControl((*panel.controls)[k]);
          ReadHelp(&file, &(*panel.controls)[k].help);
        }
      }
    }
    DisposeFnPanelInfo(info);
  }
  CloseFnPanelFile(&file);
  FDisposePath(file.path);
  return 0;
}
