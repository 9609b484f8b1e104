/*
 * Binds the root plug-in's functions on the first call and keeps them, beside the one hook table,
 * in function-local statics that later calls return unchanged.
 */
#include "qvrootimports.h"

#include "module.h"

namespace kxnodefw {

const QvRootImports &QvRoot() {
  static const QvRootImports imports = [] {
    QvRootImports i;
    int err = 0;
    void *module = kxplat::ModuleLoad(QVROOT_LIBRARY, &err);  // kept for the process's life
    // The null table is kept too: a failed load is not tried again.
    if (!module) return i;
    auto bind = [&](auto &slot, int ordinal) {
      slot = reinterpret_cast<std::remove_reference_t<decltype(slot)>>(kxplat::ModuleOrdinal(module, ordinal, &err));
    };
    bind(i.about, 5);
    bind(i.chooseFiles, 7);
    bind(i.registerNode, 8);
    bind(i.changeNotify, 9);
    bind(i.browser, 13);
    bind(i.beforeThread, 14);
    bind(i.afterThread, 15);
    return i;
  }();
  return imports;
}

NodeFrameworkHooks &ProviderHooks() {
  static NodeFrameworkHooks hooks;
  return hooks;
}

}  // namespace kxnodefw
