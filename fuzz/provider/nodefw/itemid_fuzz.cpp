// Item-id lists as the explorer hands them to a node: the input, copied into
// a block of the task allocator (so that every read must stay inside it),
// goes to equality, the hash, FindChild and BindToNode of a small tree, and
// to the provider module's QVCEBindNode: as it is, and after the own id of
// the top node that its first byte chooses (so the rest reaches the
// category's nodes).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "com.h"
#include "fuzztemp.h"
#include "host.h"
#include "node.h"
#include "providermodule.h"

namespace {

kxnodefw::CQvceNode *Tree() {
  static kxnodefw::CQvceNode *root = [] {
    auto *r = new kxnodefw::CQvceNode;
    for (std::uint32_t w : {1u, 2u}) {
      auto *child = new kxnodefw::CQvceNode;
      kxplat::LPITEMIDLIST id = kxnodefw::MakeProviderItem(&w, sizeof w);
      child->SetItemId(id);
      kxplat::CoTaskMemFree(id);
      r->AddChild(child, 0);
    }
    return r;
  }();
  return root;
}

// The explorer host and the provider module, started once with a registry
// and a DATA folder of the process's own (no boards: the library finds no
// driver).
bool Provider() {
  static const bool started = [] {
    const std::string root = kxfuzz::TempFolder();
    setenv("KX_REGISTRY_ROOT", (root + "/registry").c_str(), 1);
    setenv("QVVYRAPATH", ("C:" + root).c_str(), 1);
    static auto *host = new kxhost::ExplorerHost();  // lives as long as the process
    return host->Connected() && qvvyra::AttachProvider();
  }();
  return started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0) return 0;
  auto *block = static_cast<std::uint8_t *>(kxplat::CoTaskMemAlloc(size));
  if (!block) return 0;
  std::memcpy(block, data, size);
  const auto *list = reinterpret_cast<kxplat::LPCITEMIDLIST>(block);
  (void)kxnodefw::ItemIdsEqual(list, list);
  (void)kxnodefw::ItemIdHash(list);
  (void)kxplat::ILGetSize(list);
  (void)kxplat::ILItemCount(list);
  kxplat::CoTaskMemFree(kxplat::ILClone(list));
  kxplat::CoTaskMemFree(kxplat::ILCloneFirst(list));
  (void)Tree()->FindChild(list);
  kxhost::IQvceNode *found = nullptr;
  (void)Tree()->BindToNode(list, &found);
  if (Provider()) {
    (void)QVCEBindNode(list, &found);
    // The first byte picks a top node; the rest follows its own id.
    const int category = data[0] % (qvvyra::kCategoryCount + 1);
    kxnodefw::CQvceNode *top = qvvyra::CategoryMap()[category].node;
    if (top && top->GetOwnItemId() && size > 1) {
      const std::size_t own = kxplat::ItemCount(top->GetOwnItemId());
      auto *joined = static_cast<std::uint8_t *>(kxplat::CoTaskMemAlloc(own + size - 1));
      if (joined) {
        std::memcpy(joined, top->GetOwnItemId(), own);
        std::memcpy(joined + own, data + 1, size - 1);
        (void)QVCEBindNode(reinterpret_cast<kxplat::LPCITEMIDLIST>(joined), &found);
        kxplat::CoTaskMemFree(joined);
      }
    }
  }
  kxplat::CoTaskMemFree(block);
  return 0;
}
