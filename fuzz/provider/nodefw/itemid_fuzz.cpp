// Item-id lists as the explorer hands them to a node: the input, copied into
// a block of the task allocator (so that every read must stay inside it),
// goes to equality, the hash, FindChild and BindToNode of a small tree.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "com.h"
#include "node.h"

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
  kxplat::CoTaskMemFree(block);
  return 0;
}
