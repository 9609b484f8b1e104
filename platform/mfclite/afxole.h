// The drag side of OLE data transfer in the class layer: a data source that
// offers formats rendered only when a receiver asks for them, and starts a
// drag of itself.
#pragma once

#include <atomic>
#include <vector>

#include "ole.h"

namespace kxmfc {

using kxplat::DROPEFFECT_COPY;
using kxplat::DROPEFFECT_LINK;
using kxplat::DROPEFFECT_MOVE;
using kxplat::DROPEFFECT_NONE;
using kxplat::FORMATETC;
using kxplat::STGMEDIUM;
using DROPEFFECT = kxplat::DWORD;

class COleDataSource {
 public:
  // One reference, the creator's (InternalRelease gives it back).
  COleDataSource();
  virtual ~COleDataSource();
  COleDataSource(const COleDataSource &) = delete;
  COleDataSource &operator=(const COleDataSource &) = delete;

  // Offers `format` (with `etc`'s aspect, index and media when given, else
  // content, -1 and a memory block); the data is asked of OnRenderData
  // when a receiver wants it. A format offered twice keeps the later record.
  void DelayRenderData(kxplat::UINT format, const FORMATETC *etc = nullptr);
  // Drags the offered formats (the input script plays the drag); the effect
  // the target chose, DROPEFFECT_NONE when given up. `source` (may be null:
  // the layer's own, which goes on until the script ends) decides each step.
  DROPEFFECT DoDragDrop(DROPEFFECT allowed = DROPEFFECT_COPY | DROPEFFECT_MOVE | DROPEFFECT_LINK,
                        kxplat::IDropSource *source = nullptr);
  // The source's data object (no reference added).
  kxplat::IDataObject *GetDataObject();
  // The records offered, in order.
  const std::vector<FORMATETC> &Offered() const { return offered_; }

  kxplat::ULONG InternalAddRef();
  // Deletes the source when the last reference goes.
  kxplat::ULONG InternalRelease();

 protected:
  // Fills the medium for an offered format; false when it cannot.
  virtual bool OnRenderData(const FORMATETC *format, STGMEDIUM *medium);

 private:
  struct DataObject;
  friend struct DataObject;
  std::vector<FORMATETC> offered_;
  std::atomic<kxplat::ULONG> references_{1};
  DataObject *object_;
};

}  // namespace kxmfc
