// A host with qvRoot connected, a registry of its own, a test clock for
// GUIDs, and a small tree: a top node the host registered with children.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "com.h"
#include "host.h"
#include "node.h"
#include "testenv.h"

namespace kxtest {

// A node whose attributes and handlers a test sets.
class TestNode : public kxnodefw::CQvceNode {
 public:
  explicit TestNode(kxplat::DWORD attributes = kxhost::SFGAO_FOLDER, const char *name = "node") {
    SetCapabilities(0xFFFFFFFFu, attributes, 0);
    SetDisplayName(name, 0);
  }
  kxhost::HRESULT OnInsert() override {
    ++inserts;
    return 7;
  }
  kxhost::HRESULT OnProperties() override {
    ++properties;
    return 8;
  }
  kxhost::HRESULT WriteConfiguration(const char *path) override {
    written.push_back(path);
    return writeResult;
  }
  kxhost::HRESULT CreateConfiguration(const char *path) override {
    created.push_back(path);
    return kxplat::S_OK;
  }
  kxhost::HRESULT ReadConfiguration(const char *path) override {
    read.push_back(path);
    return kxplat::S_OK;
  }
  kxhost::HRESULT OpenConfigurationFile(const char *item) override {
    opened.push_back(item);
    return kxplat::S_OK;
  }
  int inserts = 0, properties = 0;
  kxhost::HRESULT writeResult = kxplat::S_OK;
  std::vector<std::string> written, created, read, opened;
};

// One item id of the provider: class id and a word.
inline kxplat::LPITEMIDLIST Item(std::uint32_t word) { return kxnodefw::MakeProviderItem(&word, sizeof word); }

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    registry_ = std::make_unique<EnvFolder>("KX_REGISTRY_ROOT");
    kxplat::GuidSequence(0x1000);
    host_ = std::make_unique<kxhost::ExplorerHost>();
    ASSERT_TRUE(host_->Connected()) << host_->Problem();
    blocks_ = kxplat::TaskMemLiveBlocks();
  }
  void TearDown() override {
    for (TestNode *n : tops_) delete n;
    tops_.clear();
    host_.reset();
    kxplat::GuidRandom();
    registry_.reset();
  }
  // A top node registered with the host, as the provider's module does.
  TestNode *Top(const char *name = "top") {
    auto *node = new TestNode(kxhost::SFGAO_FOLDER, name);
    static const kxplat::GUID category = {0xC0FFEE, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
    EXPECT_EQ(host_->RegisterTopNode(category, node), kxplat::S_OK);
    tops_.push_back(node);
    return node;
  }
  // A child with its own item id `word`, added with `flags`.
  static TestNode *Child(kxnodefw::CQvceNode *parent, std::uint32_t word, kxplat::DWORD attributes,
                         kxplat::DWORD flags = 0, const char *name = "child") {
    auto *child = new TestNode(attributes, name);
    kxplat::LPITEMIDLIST id = Item(word);
    child->SetItemId(id);
    kxplat::CoTaskMemFree(id);
    parent->AddChild(child, flags);
    return child;
  }
  std::unique_ptr<EnvFolder> registry_;
  std::unique_ptr<kxhost::ExplorerHost> host_;
  std::vector<TestNode *> tops_;
  int blocks_ = 0;
};

}  // namespace kxtest
