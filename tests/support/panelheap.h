// Builds front-panel heaps for tests, benchmarks and fuzz targets: a VI
// record and its panel heap with the Front Panel as top object, and
// objects of any class with their parts, bounds, flags, colours, images and
// labels, placed in the panel's zPlaneList or in a container's lists as the
// panel code finds them. Objects are named by offsets: a pointer into the
// heap is good only until the next object is made.
//
// The caller has started the memory zones and registered the class table's
// methods it needs (RegisterPanelMethods for the panel's).
#pragma once

#include <cstring>
#include <vector>

#include "kxclasses.h"
#include "kxinstr.h"
#include "kxinstrrec.h"
#include "kxobjlist.h"
#include "kxobjmsg.h"
#include "kxobjparts.h"
#include "kxobjslots.h"
#include "kxpanel.h"
#include "mgmemory.h"
#include "mgobjheap.h"
#include "mgtextedit.h"

namespace panelheap {

inline int32 &W(OHeap h, int32 obj, int32 at) { return kx::OHeapWord(h, obj + at); }
inline ObjPartHeader &Hdr(OHeap h, int32 obj) { return *kx::PartHdr(h, obj); }

class Panel {
 public:
  // A panel drawing `area` in the colour.
  explicit Panel(Rect area = Rect{0, 0, 300, 400}, DColor colour = 0xC0C0C0, int32 heapSize = 4000) {
    vi_ = AZNewHClr(kInstrRecSizeBytes);
    heap = NewOHeap(heapSize, kOHeapKindFPHP, kRootSize, kClassHdrExtension);
    const int32 root = OHeapRoot(heap);
    W(heap, root, 4 * kRootVIWord) = reinterpret_cast<int32>(vi_);
    std::memcpy(*heap + root + kRootBoundsByte, &area, sizeof area);
    Rec()->fpHeap = heap;
    SetEditMode(false);
    fp = NewOHeapObj(heap, sizeof(FrontPanelRec), kClassFrontPanel);
    W(heap, OHeapRoot(heap), 4 * kRootTopWord) = fp;
    const int32 ddo = NewList(), z = NewList();
    W(heap, fp, kClusterDdoList) = ddo;
    W(heap, fp, kClusterZPlaneList) = z;
    W(heap, fp, kFPBgColor) = static_cast<int32>(colour);
    Hdr(heap, fp).bounds = area;
    data_ = AZNewHClr(4096);
    W(heap, fp, kFPCurrentDS) = reinterpret_cast<int32>(data_);
  }
  ~Panel() {
    for (TRec te : texts_) TDispose(te);
    if (int32 idle = W(heap, fp, kFPIdleRgn)) AZDisposeHandle(reinterpret_cast<UHandle>(idle));
    DisposeOHeap(heap);
    AZDisposeHandle(vi_);
    AZDisposeHandle(data_);
  }
  Panel(const Panel &) = delete;
  Panel &operator=(const Panel &) = delete;

  InstrRec *Rec() { return reinterpret_cast<InstrRec *>(*vi_); }
  UHandle VI() { return vi_; }
  UHandle Data() { return data_; }
  // Panels are made in run mode.
  void SetEditMode(bool on) { on ? Rec()->state &= ~kVIStateRunMode : Rec()->state |= kVIStateRunMode; }
  void SetWindow(Wind w) { W(heap, OHeapRoot(heap), 4 * kRootWindowWord) = reinterpret_cast<int32>(w); }

  int32 NewList() {
    int32 l = NewOHeapObj(heap, 8, kClassList);
    W(heap, l, 0) = 0;
    return l;
  }
  // Appends to the list held at obj + at (made when missing); `front`
  // inserts at index 0 instead.
  void Append(int32 obj, int32 at, int32 value, bool front = false) {
    int32 list = W(heap, obj, at);
    if (!list) list = NewList();
    ObjListInsert(heap, &list, value, front ? 0 : ObjListCount(heap, list));
    W(heap, obj, at) = list;
  }

  // An object of the class with its bounds and flags (not placed).
  int32 Make(int32 cls, Rect bounds, int32 flags = 0) {
    const ObjClassRec *rec = ObjClassRecByIndex(cls);
    int32 o = NewOHeapObj(heap, rec && rec->instanceSize >= 24 ? rec->instanceSize : 24, cls);
    Hdr(heap, o).flags = flags;
    Hdr(heap, o).bounds = bounds;
    return o;
  }
  // A decoration (Cosmetic family) with colours and image.
  int32 Cosm(int32 cls, Rect bounds, DColor fg = 0, DColor bg = 0xFFFFFF, int32 image = 0, int32 flags = 0) {
    int32 o = Make(cls, bounds, flags);
    W(heap, o, kCosmImage) = image;
    W(heap, o, kCosmFgColor) = static_cast<int32>(fg);
    W(heap, o, kCosmBgColor) = static_cast<int32>(bg);
    return o;
  }
  // A label with a text record of the text.
  int32 Label(Rect bounds, const char *text, int32 cls = kClassLabel, int32 flags = 0) {
    int32 o = Cosm(cls, bounds, 0, kDColorTransparent, 0, flags);
    TRec te = TNew(&bounds, 0, reinterpret_cast<const uInt8 *>(text), static_cast<int32>(std::strlen(text)), 0,
                   kDColorBlack, kDColorTransparent);
    if (te) texts_.push_back(te);
    W(heap, o, kLabelText) = reinterpret_cast<int32>(te);
    return o;
  }
  // Makes `part` the part of the owner with id, order and master, appended
  // at the back of the owner's parts list (the first part added is the
  // front-most).
  int32 Part(int32 owner, int32 part, int32 id, int32 order = 0, int32 master = 0) {
    Hdr(heap, part).owner = owner;
    Hdr(heap, part).partID = static_cast<int16>(id);
    Hdr(heap, part).partOrder = static_cast<int16>(order);
    Hdr(heap, part).masterPart = static_cast<int16>(master);
    Append(owner, offsetof(GrouperObjectRec, partsList), part);
    return part;
  }
  // A plain rectangle part (a Cosmetic) of the owner.
  // Parts are not moved by themselves (flag 0x10), as the controls' are.
  int32 RectPart(int32 owner, int32 id, Rect bounds, DColor bg = 0xFFFFFF, int32 flags = kPFlagOpaque | kPFlagNoMove,
                 int32 order = 0) {
    return Part(owner, Cosm(kClassCosmetic, bounds, 0, bg, 0, flags), id, order);
  }
  // Places an object at the back of the panel's zPlaneList (the first
  // placed is the front-most).
  void Place(int32 obj) { Append(fp, kClusterZPlaneList, obj); }
  // A control of the class under a front-panel data controller placed on
  // the panel (its controller in the ddoList).
  int32 Control(int32 cls, Rect bounds, int32 *dco = nullptr, int32 flags = 0) {
    int32 c = NewOHeapObj(heap, sizeof(FrontPanelDataControllerRec), kClassFPDataController);
    int32 d = Make(cls, bounds, flags);
    W(heap, c, offsetof(FrontPanelDataControllerRec, ddo)) = d;
    W(heap, c, offsetof(FrontPanelDataControllerRec, conNum)) = -1 & 0xFFFF;
    Hdr(heap, d).owner = c;
    Append(fp, kClusterDdoList, c);
    Place(c);
    if (dco) *dco = c;
    return d;
  }
  // A control inside a container (an element of a cluster, in both lists).
  int32 Element(int32 cluster, int32 cls, Rect bounds, int32 flags = 0) {
    int32 d = Make(cls, bounds, flags);
    Hdr(heap, d).owner = cluster;
    Append(cluster, kClusterDdoList, d);
    Append(cluster, kClusterZPlaneList, d);
    return d;
  }
  // An array with its element control and the visible rows and columns
  // (each minus one).
  int32 Array(int32 array, int32 elemCls, Rect elemBounds, Point nRC) {
    int32 e = Make(elemCls, elemBounds);
    Hdr(heap, e).owner = array;
    W(heap, array, kArrayDdo) = e;
    std::memcpy(*heap + array + kArrayNRC, &nRC, sizeof nRC);
    return e;
  }

  // Moves an object and its parts without backups, as the panel does.
  static void Offset(OHeap heap, int32 obj, int32 dv, int32 dh) { kx::panel::OffsetObj(heap, obj, dv, dh); }

  OHeap heap = nullptr;
  int32 fp = 0;

 private:
  UHandle vi_ = nullptr, data_ = nullptr;
  std::vector<TRec> texts_;
};

}  // namespace panelheap
