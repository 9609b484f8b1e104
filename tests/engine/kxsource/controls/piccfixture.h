// The procedural images on the image manager's fixture (a shown window as
// the current port, the image table started), with a drawing log: a table
// of drawing procedures that records every call instead of drawing, on a
// port of a chosen depth, for the painters' worked cases.
#pragma once

#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

#include "image/imagefixture.h"
#include "kxpicc.h"

namespace picctest {

// One recorded drawing call: the procedure's name and its integer arguments, in the order the Add
// helpers push them.
struct Call {
  std::string op;
  std::vector<int32> a;
  DColor colour;  // the normal pen's colour when the call was made
  // Equality leaves the colour out, so an expected call can be written with colour 0 whatever pen
  // was selected; a test that cares about colour compares that field itself.
  bool operator==(const Call &o) const { return op == o.op && a == o.a; }
};

// Text for failure messages, such as paintRect(2,2,4,4)#66aaff. The stream goes back to decimal
// after each colour, or the next call's arguments would print in hexadecimal.
inline std::string Show(const std::vector<Call> &calls) {
  std::ostringstream s;
  for (const Call &c : calls) {
    s << c.op << "(";
    for (size_t i = 0; i < c.a.size(); ++i) s << (i ? "," : "") << c.a[i];
    s << ")#" << std::hex << c.colour << std::dec << " ";
  }
  return s.str();
}

// The log and the port it pretends to be.
struct Log {
  std::vector<Call> calls;
  int32 depth = 32;
  bool bw = false;
  DColor colour = 0;
  bool countOnly = false;  // count the calls, keep none (the awkward-rectangle sweeps)
  int64_t count = 0;
};
// The procedures in the table are captureless lambdas and can carry no state, so they all reach
// this one shared log.
inline Log &TheLog() {
  static Log log;
  return log;
}

// Has a side effect: it counts the call in both modes, then returns true when the call must not be
// stored. Each helper therefore asks exactly once per call.
inline bool Counted() {
  ++TheLog().count;
  return TheLog().countOnly;
}
inline void Add(const char *op, std::initializer_list<int32> a) {
  if (!Counted()) TheLog().calls.push_back({op, a, TheLog().colour});
}
// Stores left, top, right, bottom, while a Rect is initialised top, left, bottom, right: Rect{0,
// 0, 32, 16} is logged as 0,0,16,32. Extra arguments follow from index 4, so an arc's two angles
// are a[4] and a[5].
inline void AddRect(const char *op, const Rect *r, std::initializer_list<int32> more = {}) {
  if (Counted()) return;
  std::vector<int32> a = {r->left, r->top, r->right, r->bottom};
  a.insert(a.end(), more);
  TheLog().calls.push_back({op, a, TheLog().colour});
}
// Reads n + 1 points, the last being the closing one, so p must hold that many: a triangle with n
// = 3 logs eight numbers, h before v.
inline void AddPoly(const char *op, const Point *p, int32 n) {
  if (Counted()) return;
  std::vector<int32> a;
  for (int32 i = 0; i <= n; ++i) a.push_back(p[i].h), a.push_back(p[i].v);
  TheLog().calls.push_back({op, a, TheLog().colour});
}

// Entries are matched to the table's fields by position, so their order must follow DrawProcTable.
// Those that just return 0 are neither logged nor counted.
inline const DrawProcTable &LogProcs() {
  static const DrawProcTable t = {
      [] { return TheLog().depth; },
      [] { return int32(TheLog().bw); },
      [] { return int32(0); },
      [](DColor c, DColor bw) {
        // The colour is set before the call is added, so a pen entry already carries its own new
        // colour.
        TheLog().colour = TheLog().bw ? bw : c;
        Add("pen", {TheLog().colour});
        return int32(0);
      },
      [](int32 i, DColor, DColor) {
        // A pattern pen has no single colour, so its index stands in: pattern 3 becomes 0x7000003,
        // beyond 24-bit values such as 0x66AAFF.
        TheLog().colour = 0x7000000 + i;
        Add("patpen", {i});
        return int32(0);
      },
      [](int32 h, int32 v) { return Add("pixel", {h, v}), int32(0); },
      [](int32 dh, int32 dv) { return Add("move", {dh, dv}), int32(0); },
      [](int32 h, int32 v) { return Add("moveTo", {h, v}), int32(0); },
      [](int32 dh, int32 dv) { return Add("line", {dh, dv}), int32(0); },
      [](int32 h, int32 v) { return Add("lineTo", {h, v}), int32(0); },
      [](int32 dh, int32 dv, Bool32 vf) { return Add("mhLine", {dh, dv, vf}), int32(0); },
      [](int32 h, int32 v, Bool32 vf) { return Add("mhLineTo", {h, v, vf ? 1 : 0}), int32(0); },
      [](const Point *p, int32 n) { return AddPoly("polyLine", p, n), int32(0); },
      [](const Point *p, int32 n, int32) { return AddPoly("paintPoly", p, n), int32(0); },
      [](const Rect *r) { return AddRect("frameRect", r), int32(0); },
      [](const Rect *r) { return AddRect("paintRect", r), int32(0); },
      [](const Rect *r, int32 w, int32 h) { return AddRect("frameRoundRect", r, {w, h}), int32(0); },
      [](const Rect *r, int32 w, int32 h) { return AddRect("paintRoundRect", r, {w, h}), int32(0); },
      [](const Rect *r) { return AddRect("frameOval", r), int32(0); },
      [](const Rect *r) { return AddRect("paintOval", r), int32(0); },
      [](const Rect *r, int32 s, int32 e) { return AddRect("frameArc", r, {s, e}), int32(0); },
      [](const Rect *r, int32 s, int32 e) { return AddRect("paintArc", r, {s, e}), int32(0); },
      [](const Rect *r, DColor) { return AddRect("grayOut", r), int32(0); },
      [](const Rect *) { return int32(0); },
      [](ImageID i, const Rect *, const Rect *d, DColor, DColor, DColor, DColor) {
        // Only the destination and the image's ID are kept; the source rectangle and colours are
        // dropped.
        return AddRect("image", d, {i}), int32(0);
      },
      [](const BitCopyRec *, const void *, const void *) { return int32(0); },
      [](const Rect *, int32, const uInt8 *, int32, int32, DColor, DColor, DColor, DColor) { return int32(0); },
      [](void *) { return int32(0); },
      [](const Rect *, DColor, DColor, DColor, DColor, DColor) { return int32(0); },
      [](const Rect *, int32, int32, Bool32, DColor, DColor) { return int32(0); },
      [] { return int32(0); },
      [](ImageID) { return int32(0); },
      [](Rect *) { return int32(0); },
      0,
      0,
      0};
  return t;
}

// Draws into the log while alive; the window's port comes back after.
class Logging {
 public:
  // Starts from a fresh log, so a nested Logging would wipe the outer one's calls.
  explicit Logging(int32 depth = 32, bool bw = false, bool countOnly = false) : saved_(gPort.procs) {
    TheLog() = Log{};
    TheLog().depth = depth;
    TheLog().bw = bw;
    TheLog().countOnly = countOnly;
    gPort.procs = &LogProcs();
  }
  ~Logging() { gPort.procs = saved_; }
  // Refers to the live log: it grows with further drawing, and stays empty in count-only mode.
  const std::vector<Call> &Calls() const { return TheLog().calls; }
  std::vector<Call> Only(const std::string &op) const {
    std::vector<Call> out;
    for (const Call &c : TheLog().calls)
      if (c.op == op) out.push_back(c);
    return out;
  }
  // Looks for the call at any position; order and colour play no part.
  bool Has(const Call &c) const {
    for (const Call &x : TheLog().calls)
      if (x == c) return true;
    return false;
  }
  // Drops the stored calls but keeps the count, the port settings and the current pen colour.
  void Clear() { TheLog().calls.clear(); }

 private:
  const DrawProcTable *saved_;
};

// The words live only for this one message, so anything the handler writes there, such as a line's
// ends, is lost on return. A sequence of messages needs its own array of three words.
inline int32 Message(ProcImageHandler proc, int32 param, int32 message, PiccMsgBlock *b) {
  int32 words[3] = {param, 0, 0};
  return proc(message, words, b);
}

}  // namespace picctest
