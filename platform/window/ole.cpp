// OLE drag and drop: start and stop, drop-target registration, storage
// media, the scripted drag's steps and the data objects of scripted drags.
#include "ole.h"

#include <atomic>
#include <thread>
#include <utility>
#include <cstring>

#include "clock.h"
#include "server.h"
#include "sync.h"

namespace kxplat {

// Keeps OLE's start count, the registered drop targets and the drag in progress in the shared
// server state, guarded by its lock, and calls the targets' drag methods without that lock. A drag
// of this process runs in two halves: DoDragDrop publishes the data object and pumps messages,
// while PlayOleDragStep delivers each scripted step to a target and reports the end back through
// dragEnded and dragDropEffect. OfferedData answers for a script's own offer through the same
// IDataObject calls. OleInitialize must come before a window can be registered.
const IID IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDropTarget{0x00000122, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDataObject{0x0000010E, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IEnumFORMATETC{0x00000103, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
const IID IID_IDropSource{0x00000121, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

bool operator==(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof a) == 0; }

using namespace win;

// The first call answers S_OK and later ones S_FALSE, which still counts as success, so each needs
// its own OleUninitialize.
HRESULT OleInitialize(void *) {
  kxplat::PlainLock g(S().lock);
  return ++S().oleInits == 1 ? S_OK : S_FALSE;
}
void OleUninitialize() {
  kxplat::PlainLock g(S().lock);
  // A surplus call leaves the count at zero. Targets still registered stay in the table when the
  // count gets there.
  if (S().oleInits > 0) --S().oleInits;
}
HRESULT CoInitialize(void *reserved) { return OleInitialize(reserved); }
void CoUninitialize() { OleUninitialize(); }
int OleInitCount() {
  kxplat::PlainLock g(S().lock);
  return S().oleInits;
}

HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *target) {
  if (!target) return E_INVALIDARG;
  {
    // The checks and the insertion share one hold of the lock, so two threads cannot both register
    // a target for the same window.
    kxplat::PlainLock g(S().lock);
    if (S().oleInits == 0) return E_OUTOFMEMORY;
    if (!WindowLocked(hwnd)) return E_INVALIDARG;
    if (S().dropTargets.count(hwnd)) return DRAGDROP_E_ALREADYREGISTERED;
    S().dropTargets[hwnd] = target;
  }
  target->AddRef();
  return S_OK;
}

HRESULT RevokeDragDrop(HWND hwnd) {
  IDropTarget *target = nullptr;
  {
    kxplat::PlainLock g(S().lock);
    auto it = S().dropTargets.find(hwnd);
    if (it == S().dropTargets.end()) return DRAGDROP_E_NOTREGISTERED;
    target = it->second;
    S().dropTargets.erase(it);
    // Otherwise the next step would call DragLeave through a pointer whose reference is given up
    // below. The revoked target itself gets no DragLeave.
    if (S().dragTarget == target) S().dragTarget = nullptr;
  }
  target->Release();
  return S_OK;
}

HRESULT CoLockObjectExternal(IUnknown *object, BOOL lock, BOOL) {
  if (!object) return E_INVALIDARG;
  if (lock) object->AddRef();
  else object->Release();
  return S_OK;
}

void ReleaseStgMedium(STGMEDIUM *medium) {
  if (!medium) return;
  // The owner is read before the medium is cleared, since clearing wipes this field as well.
  if (IUnknown *owner = medium->pUnkForRelease) {
    // The medium stays its owner's, who is told it is no longer used.
    *medium = STGMEDIUM{};
    // For a bitmap or palette from OfferedData this may be the last reference, and its destructor
    // then deletes the handle.
    owner->Release();
    return;
  }
  switch (medium->tymed) {
    case TYMED_HGLOBAL:
      // A dropped-file list travels as the dropped-file handle itself.
      if ((medium->hGlobal >> 28) == static_cast<std::uint32_t>(HandleKind::Drop)) DragFinish(medium->hGlobal);
      else GlobalFree(medium->hGlobal);
      break;
    case TYMED_MFPICT:
      // The picture's metafile is deleted first, because its handle is stored only inside the
      // block freed next.
      if (auto *pict = static_cast<METAFILEPICT *>(GlobalLock(medium->hMetaFilePict))) {
        DeleteMetaFile(pict->hMF);
        GlobalUnlock(medium->hMetaFilePict);
      }
      GlobalFree(medium->hMetaFilePict);
      break;
    case TYMED_ENHMF: DeleteEnhMetaFile(medium->hEnhMetaFile); break;
    case TYMED_GDI: DeleteObject(medium->hBitmap); break;
    default: break;
  }
  // With tymed at zero, a second release of the same medium falls to the default case and frees
  // nothing.
  medium->tymed = 0;
  medium->hGlobal = 0;
}

// --- The scripted drag ------------------------------------------------------------------

namespace win {

// Turns one step into target calls. Moving from target A to B gives A a DragLeave and B a
// DragEnter; a further move over B gives DragOver, and a drop there gives Drop alone. A drop on a
// target not yet entered gives DragEnter, then Drop, and records two effects.
void PlayOleDragStep(const InputEvent &given, HWND under) {
  IDropTarget *target = nullptr, *previous = nullptr;
  DWORD keys = 0;
  InputEvent e = given;
  bool ours = false;
  {
    kxplat::PlainLock g(S().lock);
    // A step without a data object of its own carries this process's drag.
    if (!e.data && S().dragData) {
      e.data = S().dragData;
      ours = true;
    }
    // The registered window under the point, or its nearest registered
    // parent.
    for (Window *w = WindowLocked(under); w && !target;) {
      auto it = S().dropTargets.find(w->hwnd);
      if (it != S().dropTargets.end()) target = it->second;
      else w = IsTopLevel(*w) ? nullptr : WindowLocked(w->parent);
    }
    previous = S().dragTarget;
    // Only an Over step leaves a target under the drag. After a drop or a leave this is null, so
    // the next drag starts with DragEnter even on the same target.
    S().dragTarget = e.dragStep == DragStep::Over ? target : nullptr;
    keys = MK_LBUTTON;
    // The targets are called without the lock and may be revoked inside;
    // a reference keeps each alive for its call.
    if (target) target->AddRef();
    if (previous) previous->AddRef();
  }
  const POINTL at{e.x, e.y};
  auto record = [](DWORD effect) {
    kxplat::PlainLock g(S().lock);
    S().dragEffects.push_back(effect);
  };
  // A drop on the target already entered skips this, as Drop itself ends that target's drag.
  if (previous && (previous != target || e.dragStep == DragStep::Leave)) previous->DragLeave();
  if (target && e.dragStep != DragStep::Leave) {
    // Each call starts from copy again, so a refusal in DragEnter does not carry over into Drop's
    // effect.
    DWORD effect = DROPEFFECT_COPY;
    if (previous != target) {
      target->DragEnter(e.data, keys, at, &effect);
      record(effect);
      effect = DROPEFFECT_COPY;
    } else if (e.dragStep == DragStep::Over) {
      target->DragOver(keys, at, &effect);
      record(effect);
    }
    if (e.dragStep == DragStep::Drop) {
      effect = DROPEFFECT_COPY;
      target->Drop(e.data, keys, at, &effect);
      record(effect);
      // The effect is stored before dragEnded is set below, so DoDragDrop finds the final answer
      // once it sees the end.
      if (ours) {
        kxplat::PlainLock g(S().lock);
        S().dragDropEffect = effect;
      }
    }
  }
  // A drop with no target under it ends the drag too; the effect is then still DROPEFFECT_NONE and
  // DoDragDrop reports a cancel.
  if (ours && e.dragStep != DragStep::Over) {
    kxplat::PlainLock g(S().lock);
    S().dragEnded = true;
  }
  if (target) target->Release();
  if (previous) previous->Release();
}

}  // namespace win

HRESULT DoDragDrop(IDataObject *data, IDropSource *source, DWORD allowed, DWORD *effect) {
  if (!data || !source || !effect) return E_INVALIDARG;
  *effect = DROPEFFECT_NONE;
  {
    kxplat::PlainLock g(S().lock);
    if (S().dragData) return E_FAIL;  // one drag at a time
    // The old result is cleared under the same lock that publishes the data, so no step can report
    // into it before the reset.
    S().dragData = data;
    S().dragEnded = false;
    S().dragDropEffect = DROPEFFECT_NONE;
  }
  data->AddRef();
  bool dropped = false;
  for (;;) {
    if (source->QueryContinueDrag(FALSE, MK_LBUTTON) == DRAGDROP_S_CANCEL) break;
    MSG msg;
    while (PeekMessageA(&msg, 0, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    bool waiting;
    {
      kxplat::PlainLock g(S().lock);
      // Tested before the script's queues, so a drop that was the script's last event still counts
      // as a drop.
      if (S().dragEnded) {
        dropped = S().dragDropEffect != DROPEFFECT_NONE;
        *effect = S().dragDropEffect & allowed;
        break;
      }
      // A script that has nothing more to play gives the drag up.
      if (S().held.empty() && S().released.empty()) break;
      // Events are held but none is released yet, so the loop sleeps instead of spinning.
      waiting = !S().held.empty() && S().released.empty();
    }
    if (waiting) SleepMs(1);
    else std::this_thread::yield();
  }
  IDropTarget *left = nullptr;
  {
    kxplat::PlainLock g(S().lock);
    // Withdrawn before the final calls, so later steps no longer pick up this data object.
    S().dragData = nullptr;
    // A target still under a drag given up is left.
    if (!S().dragEnded) std::swap(left, S().dragTarget);
    // Keeps the target alive through DragLeave, during which it may be revoked.
    if (left) left->AddRef();
  }
  if (left) {
    left->DragLeave();
    left->Release();
  }
  source->GiveFeedback(*effect);
  data->Release();
  // A target that answers move (2) when only copy (1) is allowed leaves 2 & 1 = 0, so the caller
  // gets DRAGDROP_S_CANCEL although Drop was called.
  return dropped && *effect != DROPEFFECT_NONE ? DRAGDROP_S_DROP : DRAGDROP_S_CANCEL;
}

std::vector<DWORD> DragEffects() {
  kxplat::PlainLock g(S().lock);
  return S().dragEffects;
}
void ClearDragEffects() {
  kxplat::PlainLock g(S().lock);
  S().dragEffects.clear();
}

// --- Data objects of scripted drags -----------------------------------------------------

namespace {

// Lives by its reference count, which starts at one for the creator. The private destructor leaves
// Release as the way to destroy it.
class OfferedData final : public IDataObject {
 public:
  explicit OfferedData(DragOffer offer) : offer_(std::move(offer)) {}
  OfferedData(const OfferedData &) = delete;
  OfferedData &operator=(const OfferedData &) = delete;

  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IDataObject)) return E_NOINTERFACE;
    *out = static_cast<IDataObject *>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The count is kept in a local because the member is gone after the delete.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  // The medium types are a bit mask, so a caller may accept several: text asked for with
  // TYMED_HGLOBAL | TYMED_MFPICT (33) matches on bit 1.
  HRESULT QueryGetData(const FORMATETC *f) override {
    if (!f || f->dwAspect != DVASPECT_CONTENT) return DV_E_FORMATETC;
    switch (f->cfFormat) {
      case CF_HDROP: return !offer_.files.empty() && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
      case CF_TEXT: return offer_.hasText && (f->tymed & TYMED_HGLOBAL) ? S_OK : DV_E_FORMATETC;
      case CF_ENHMETAFILE: return offer_.enhMetafile && (f->tymed & TYMED_ENHMF) ? S_OK : DV_E_FORMATETC;
      case CF_METAFILEPICT:
        return !offer_.olderMetafile.empty() && (f->tymed & TYMED_MFPICT) ? S_OK : DV_E_FORMATETC;
      case CF_BITMAP: return offer_.bitmap && (f->tymed & TYMED_GDI) ? S_OK : DV_E_FORMATETC;
      case CF_PALETTE: return offer_.palette && (f->tymed & TYMED_GDI) ? S_OK : DV_E_FORMATETC;
      default: return DV_E_FORMATETC;
    }
  }
  HRESULT GetData(const FORMATETC *f, STGMEDIUM *m) override {
    if (!m) return E_INVALIDARG;
    // Also turns away a null format and those not offered, so the switch below needs no default.
    if (QueryGetData(f) != S_OK) return DV_E_FORMATETC;
    *m = STGMEDIUM{};
    switch (f->cfFormat) {
      case CF_HDROP: {
        auto d = std::make_unique<DropRecord>();
        // The names are copied, so the dropped-file handle outlives this object and is the
        // receiver's to finish.
        d->files = offer_.files;
        kxplat::PlainLock g(S().lock);
        m->hGlobal = S().drops.Add(std::move(d));
        m->tymed = TYMED_HGLOBAL;
        break;
      }
      case CF_TEXT: {
        // The extra byte holds the closing zero: "abc" takes 4 bytes.
        m->hGlobal = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(offer_.text.size() + 1));
        if (char *p = static_cast<char *>(GlobalLock(m->hGlobal))) {
          std::memcpy(p, offer_.text.c_str(), offer_.text.size() + 1);
          GlobalUnlock(m->hGlobal);
        }
        m->tymed = TYMED_HGLOBAL;
        break;
      }
      case CF_ENHMETAFILE:
        // A copy, because ReleaseStgMedium deletes the receiver's handle while the destructor
        // deletes the offered one.
        m->hEnhMetaFile = CopyEnhMetaFileA(offer_.enhMetafile, nullptr);
        m->tymed = TYMED_ENHMF;
        break;
      case CF_METAFILEPICT: {
        const HMETAFILE mf =
            SetMetaFileBitsEx(static_cast<UINT>(offer_.olderMetafile.size()), offer_.olderMetafile.data());
        m->hMetaFilePict = GlobalAlloc(GMEM_MOVEABLE, sizeof(METAFILEPICT));
        if (auto *p = static_cast<METAFILEPICT *>(GlobalLock(m->hMetaFilePict))) {
          *p = METAFILEPICT{MM_ANISOTROPIC, 3000, 3000, mf};
          GlobalUnlock(m->hMetaFilePict);
        }
        m->tymed = TYMED_MFPICT;
        break;
      }
      case CF_BITMAP:
      case CF_PALETTE:
        // The object itself: the receiver copies what it keeps and must
        // not free it (this medium is released by the data object).
        m->hBitmap = f->cfFormat == CF_BITMAP ? offer_.bitmap : offer_.palette;
        m->tymed = TYMED_GDI;
        // Naming this object as owner makes ReleaseStgMedium call Release instead of deleting the
        // handle. The reference taken here pairs with that call and keeps the bitmap or palette
        // alive until then.
        m->pUnkForRelease = this;
        AddRef();
        break;
    }
    // The handles share one union, so this tests whichever was set above.
    return m->hGlobal ? S_OK : E_OUTOFMEMORY;
  }

 private:
  // The offer's handles belong to this object once it is made, so whoever supplied them must not
  // delete them.
  ~OfferedData() {
    if (offer_.enhMetafile) DeleteEnhMetaFile(offer_.enhMetafile);
    if (offer_.bitmap) DeleteObject(offer_.bitmap);
    if (offer_.palette) DeleteObject(offer_.palette);
  }
  DragOffer offer_;
  std::atomic<ULONG> count_{1};
};

}  // namespace

// The caller holds the first reference and must release it.
IDataObject *NewOfferedData(DragOffer offer) { return new OfferedData(std::move(offer)); }

}  // namespace kxplat
