// A graph with X and Y scales and a cursor list in its private data, and
// handles of test values freed with the test.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "databuild.h"
#include "kxcursors.h"
#include "kxdata.h"
#include "kxscale.h"
#include "mgmemory.h"
#include "plotfixture.h"

namespace cursortest {

using datatest::Bytes;

inline Bytes Field(const void *p, size_t n) {
  return Bytes(static_cast<const uInt8 *>(p), static_cast<const uInt8 *>(p) + n);
}
// Joins fields with no padding between them, so a caller must add any gap the cluster's layout
// needs.
inline Bytes operator+(Bytes a, const Bytes &b) { return a.insert(a.end(), b.begin(), b.end()), a; }
inline Bytes F64(double v) { return Field(&v, 8); }
inline Bytes I32(int32 v) { return Field(&v, 4); }
// Stores the handle itself as a 4-byte pointer, not the data behind it; ownership does not move.
inline Bytes H(const void *h) { return Field(&h, 4); }

// Array handles, freed with the test.
struct Handles {
  std::vector<UHandle> all;
  ~Handles() {
    for (UHandle h : all) DSDisposeHandle(h);
  }
  // From here on the fixture owns the handle, so a test must not dispose of it as well.
  UHandle Keep(UHandle h) { return all.push_back(h), h; }
  // The count takes 4 bytes and the values follow directly: 3 doubles make 28 bytes.
  UHandle Vector(const std::vector<double> &v) {
    const int32 n = static_cast<int32>(v.size());
    UHandle h = DSNewHandle(4 + 8 * n);
    std::memcpy(*h, &n, 4);
    if (n) std::memcpy(*h + 4, v.data(), 8 * v.size());
    return Keep(h);
  }
  UHandle Ints(const std::vector<int32> &v) {
    const int32 n = static_cast<int32>(v.size());
    UHandle h = DSNewHandle(4 + 4 * n);
    std::memcpy(*h, &n, 4);
    if (n) std::memcpy(*h + 4, v.data(), 4 * v.size());
    return Keep(h);
  }
  // v must hold exactly d0 * d1 values, or none, which leaves the elements unwritten. A 2 by 3
  // matrix takes 8 + 48 = 56 bytes.
  UHandle Matrix(int32 d0, int32 d1, const std::vector<double> &v) {
    UHandle h = DSNewHandle(8 + 8 * d0 * d1);
    std::memcpy(*h, &d0, 4);
    std::memcpy(*h + 4, &d1, 4);
    if (!v.empty()) std::memcpy(*h + 8, v.data(), 8 * v.size());
    return Keep(h);
  }
  // The first element sets the size for all, so they must be equally long. Three of 12 bytes start
  // at offsets 4, 16 and 28.
  UHandle Clusters(const std::vector<Bytes> &elems) {
    const int32 n = static_cast<int32>(elems.size()), size = n ? static_cast<int32>(elems[0].size()) : 0;
    UHandle h = DSNewHandle(4 + size * n);
    std::memcpy(*h, &n, 4);
    for (int32 i = 0; i < n; ++i) std::memcpy(*h + 4 + i * size, elems[i].data(), size);
    return Keep(h);
  }
};

// X 0..99 over pixels 0..99, Y 0..100 over pixels 100..0.
struct CursorGraph : plottest::Graph {
  explicit CursorGraph(int16 type = kGraphWaveform) : Graph(type) {
    AddScale(kPartXScale, kX);
    AddScale(kPartYScale, kY);
    SetX(0, 99, 0, 99);
    SetY(0, 100, 100, 0);
  }
  ~CursorGraph() {
    UHandle &list = Cursors();
    if (list) {
      int32 n = 0;
      GraphCursorRec *c = GraphCursorsOf(fp, graph, &n);
      for (int32 i = 0; i < n; ++i)
        if (c[i].name) DSDisposeHandle(c[i].name);
      DSDisposeHandle(list);
      list = nullptr;
    }
  }
  GraphPrivData &Priv() { return *reinterpret_cast<GraphPrivData *>(block.data() + kPriv); }
  // Worked out from the block on each call; do not keep the reference across anything that may
  // move the block.
  UHandle &Cursors() { return *reinterpret_cast<UHandle *>(block.data() + kPriv + offsetof(GraphPrivData, cursors)); }
  // n cursors, zeroed but for the defaults of a new cursor.
  void MakeCursors(int32 n) {
    UHandle h = DSNewHClr(4 + static_cast<int32>(sizeof(GraphCursorRec)) * n);
    std::memcpy(*h, &n, 4);
    // Stored before the loop because Cur finds the records through this handle.
    Cursors() = h;
    for (int32 i = 0; i < n; ++i) Cur(i).color = 0xFFFF00, Cur(i).mode = 32;
  }
  // Needs MakeCursors first and an index below its n; nothing is checked here.
  GraphCursorRec &Cur(int32 i) { return reinterpret_cast<GraphCursorRec *>(*Cursors() + 4)[i]; }
  int32 Count() {
    int32 n = 0;
    GraphCursorsOf(fp, graph, &n);
    return n;
  }
};

}  // namespace cursortest
