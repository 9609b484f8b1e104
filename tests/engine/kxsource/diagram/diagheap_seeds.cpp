// Writes the seed corpus of the diagram-walk fuzz target (the built diagram
// heap of diagheap.h, stored and in memory order, and a Code Interface Node
// with a name too long for its field) into the subfolder diagwalk of the
// folder KX_SEED_FOLDER names: a tool run by hand, never part of the tests.
//   KX_SEED_FOLDER=fuzz/corpus build-test/tests/engine/kxsource/engine_kxsource_diagheap_seeds
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "diagheap.h"
#include "kxstandard.h"
#include "mgmemory.h"

namespace {

void Write(const std::string &name, uInt8 mode, OHeap heap) {
  std::vector<uInt8> b(*heap, *heap + AZGetHandleSize(heap));
  b.insert(b.begin(), mode);
  FILE *f = std::fopen(name.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(b.data(), 1, b.size(), f);
  std::fclose(f);
}

TEST(DiagramHeap, WriteSeedCorpus) {
  const char *root = std::getenv("KX_SEED_FOLDER");
  ASSERT_TRUE(root && *root) << "name the folder to write into with KX_SEED_FOLDER";
  InitMemoryZones();
  InitObjClassTable();
  const std::string dir = std::string(root) + "/diagwalk";
  std::filesystem::create_directories(dir);
  {
    diagheap::Heap h;
    Write(dir + "/native", 1, h.bd);
    ASSERT_EQ(StandardizeOHeap(h.bd, 1), 0);
    Write(dir + "/stored", 0, h.bd);
  }
  diagheap::Heap h;
  const int32 cin = h.Node(kClassCodeInterfaceNode, sizeof(kx::bd::CINNodeRec), h.top, {260, 260, 296, 290});
  h.R<kx::bd::CINNodeRec>(cin)->fName[0] = 200;
  int32 l = h.R<kx::bd::DiagramRec>(h.top)->nodeList;
  h.Append(l, cin);
  h.R<kx::bd::DiagramRec>(h.top)->nodeList = l;
  Write(dir + "/longname", 1, h.bd);
}

}  // namespace
