// The explorer's root plug-in as the framework imports it: its functions by
// ordinal, bound once from "qvRoot.dll" (the module layer's search). An
// ordinal that cannot be bound stays null and its callers do without it
// (no notification, no browser, nothing chosen).
//
// The framework's hook table: services of the provider module, which sits
// above the framework.
#pragma once

#include "hooktable.h"
#include "qvcenode.h"
#include "qvroot.h"

namespace kxnodefw {

class CQvceNode;

struct QvRootImports {
  QvRootAboutFn about = nullptr;                // 5
  QvRootChooseFilesFn chooseFiles = nullptr;    // 7
  QvRootRegisterNodeFn registerNode = nullptr;  // 8
  QvRootChangeNotifyFn changeNotify = nullptr;  // 9
  QvRootBrowserFn browser = nullptr;            // 13
  QvRootBeforeThreadFn beforeThread = nullptr;  // 14
  QvRootAfterThreadFn afterThread = nullptr;    // 15
};
const QvRootImports &QvRoot();

struct NodeFrameworkHooks {
  // The provider module's node hook, called by NotifyProvider with its two
  // words and the node. Optional: without a provider module nothing is told.
  void (*nodeHook)(kxhost::DWORD first, kxhost::DWORD second, CQvceNode *node) = nullptr;

  template <class V>
  constexpr void Slots(V &&v) {
    v("nodeHook", kxplat::kHookOptional, nodeHook);
  }
};
KX_HOOK_TABLE_LISTED(NodeFrameworkHooks);
NodeFrameworkHooks &ProviderHooks();

}  // namespace kxnodefw
