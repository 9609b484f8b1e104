/*
 * Offers data for a drag and renders it only when a drop target asks. DelayRenderData fills a list
 * of formats, DoDragDrop passes the inner data object to the drag, and that object answers queries
 * from the list and sends each GetData on to OnRenderData. The data object has no count of its
 * own: its AddRef and Release go to the source, so whoever holds the one keeps the other alive.
 * Enumerators work on a copy of the list with their own count and position, so later offers don't
 * reach them.
 */
#include <algorithm>
#include <cstring>
#include <new>

#include "afxole.h"

namespace kxmfc {

using namespace kxplat;

namespace {

// The formats of a source, from a copy taken when the enumerator was made.
class FormatList final : public IEnumFORMATETC {
 public:
  explicit FormatList(std::vector<FORMATETC> records) : records_(std::move(records)) {}
  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IEnumFORMATETC)) return E_NOINTERFACE;
    *out = static_cast<IEnumFORMATETC *>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // A short read still advances: with one record left, Next(2) copies it, reports 1 and returns
  // S_FALSE.
  HRESULT Next(ULONG n, FORMATETC *out, ULONG *fetched) override {
    ULONG copied = 0;
    while (out && copied < n && at_ < records_.size()) out[copied++] = records_[at_++];
    if (fetched) *fetched = copied;
    return copied == n ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG n) override {
    at_ = std::min<std::size_t>(records_.size(), at_ + n);
    return at_ < records_.size() ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    at_ = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumFORMATETC **out) override {
    if (!out) return E_INVALIDARG;
    auto *copy = new (std::nothrow) FormatList(records_);
    if (!copy) return E_OUTOFMEMORY;
    // The clone goes on from the same record, but has its own count, which starts at the caller's
    // one reference.
    copy->at_ = at_;
    *out = copy;
    return S_OK;
  }

 private:
  // Private, so that an enumerator can only live on the heap and end through Release.
  ~FormatList() = default;
  std::vector<FORMATETC> records_;
  std::size_t at_ = 0;
  std::atomic<ULONG> count_{1};
};

// Goes on while the script plays; Escape gives the drag up.
class PlainDropSource final : public IDropSource {
 public:
  HRESULT QueryInterface(const IID &, void **out) override {
    if (out) *out = nullptr;
    return E_NOINTERFACE;
  }
  // The object is a local of DoDragDrop, so counting has no effect and nothing may delete it.
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT QueryContinueDrag(BOOL escape, DWORD) override { return escape ? DRAGDROP_S_CANCEL : S_OK; }
  HRESULT GiveFeedback(DWORD) override { return DRAGDROP_S_USEDEFAULTCURSORS; }
};

// The medium (tymed) is not compared, so offering a format again in another medium replaces the
// first offer.
bool SameOffer(const FORMATETC &a, const FORMATETC &b) {
  return a.cfFormat == b.cfFormat && a.dwAspect == b.dwAspect && a.lindex == b.lindex;
}

}  // namespace

struct COleDataSource::DataObject final : IDataObject {
  COleDataSource *owner;
  explicit DataObject(COleDataSource *o) : owner(o) {}

  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
    *out = static_cast<IDataObject *>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return owner->InternalAddRef(); }
  ULONG Release() override { return owner->InternalRelease(); }
  const FORMATETC *Find(const FORMATETC *f) const {
    if (!f) return nullptr;
    // Aspect and medium are bit sets, and one shared bit is enough. The first match in the order
    // of offering wins.
    for (const FORMATETC &o : owner->offered_)
      if (o.cfFormat == f->cfFormat && (o.dwAspect & f->dwAspect) && (o.tymed & f->tymed)) return &o;
    return nullptr;
  }
  HRESULT QueryGetData(const FORMATETC *f) override { return Find(f) ? S_OK : DV_E_FORMATETC; }
  HRESULT GetData(const FORMATETC *f, STGMEDIUM *m) override {
    if (!m) return E_INVALIDARG;
    *m = STGMEDIUM{};
    const FORMATETC *offer = Find(f);
    if (!offer) return DV_E_FORMATETC;
    // The renderer is given the stored offer, not the target's request, which may name several
    // media.
    return owner->OnRenderData(offer, m) ? S_OK : E_FAIL;
  }
  HRESULT EnumFormatEtc(DWORD direction, IEnumFORMATETC **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (direction != DATADIR_GET) return E_NOTIMPL;
    *out = new (std::nothrow) FormatList(owner->offered_);
    return *out ? S_OK : E_OUTOFMEMORY;
  }
};

COleDataSource::COleDataSource() : object_(new DataObject(this)) {}
COleDataSource::~COleDataSource() { delete object_; }

void COleDataSource::DelayRenderData(UINT format, const FORMATETC *etc) {
  FORMATETC record = etc ? *etc : FORMATETC{0, nullptr, DVASPECT_CONTENT, -1, TYMED_HGLOBAL};
  record.cfFormat = static_cast<WORD>(format);
  record.ptd = nullptr;  // no target devices here
  const auto same = std::find_if(offered_.begin(), offered_.end(), [&](const FORMATETC &o) { return SameOffer(o, record); });
  if (same != offered_.end()) *same = record;
  else offered_.push_back(record);
}

DROPEFFECT COleDataSource::DoDragDrop(DROPEFFECT allowed, IDropSource *source) {
  PlainDropSource plain;
  DWORD effect = DROPEFFECT_NONE;
  InternalAddRef();  // the source outlives its own drag
  const HRESULT r = kxplat::DoDragDrop(object_, source ? source : &plain, allowed, &effect);
  // This may delete the source, so the line after it reads locals only.
  InternalRelease();
  return r == DRAGDROP_S_DROP ? effect : DROPEFFECT_NONE;
}

IDataObject *COleDataSource::GetDataObject() { return object_; }

ULONG COleDataSource::InternalAddRef() { return ++references_; }
ULONG COleDataSource::InternalRelease() {
  // The count is kept in a local because no member may be read after the delete.
  const ULONG left = --references_;
  if (left == 0) delete this;
  return left;
}

// The base renders nothing, so a GetData that ends here returns E_FAIL.
bool COleDataSource::OnRenderData(const FORMATETC *, STGMEDIUM *) { return false; }

}  // namespace kxmfc
