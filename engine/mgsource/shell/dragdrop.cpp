// Drag and drop from other programs: drop records, their items (files,
// pictures, text) read from a shell drop or an OLE data object, the OLE
// drop target of each window that takes drops, and registration.
#include "dragdrop.h"

#include <atomic>
#include <cstring>
#include <string>

#include "imagefile.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgfile.h"
#include "mgmemory.h"
#include "mgstring.h"
#include "mgsupport.h"
#include "ole.h"
#include "windrec.h"
#include "winneighbours.h"
#include "wport.h"

using namespace kxplat;

namespace kx::window {
namespace {

// EmbInit sets this once OleInitialize has succeeded and EmbFinish clears it; WAcceptDrops and
// WRefuseDrops read it before they touch OLE drop targets.
std::atomic<bool> gOleInitialised{false};

// Names longer than this do not fit the name buffer and are refused whole.
constexpr UINT kMaxDropName = 260;

template <class T>
T *FromWord(void *p) {
  return static_cast<T *>(p);
}

// The -1 asks for the whole content and the null for no particular target device, so callers
// choose just the format and the medium.
FORMATETC Format(UINT format, DWORD tymed) { return FORMATETC{static_cast<WORD>(format), nullptr, DVASPECT_CONTENT, -1, tymed}; }

// Asks whether the format could be delivered without transferring any data. Only S_OK counts as
// yes: S_FALSE is a success code in COM, but here it means no.
bool Offers(IDataObject *data, UINT format, DWORD tymed) {
  if (!data) return false;
  const FORMATETC f = Format(format, tymed);
  return data->QueryGetData(&f) == S_OK;
}

// The data object's file list, or 0 (the medium then needs no release).
HDROP FileList(IDataObject *data, STGMEDIUM *m) {
  *m = STGMEDIUM{};
  if (!Offers(data, CF_HDROP, TYMED_HGLOBAL)) return 0;
  const FORMATETC f = Format(CF_HDROP, TYMED_HGLOBAL);
  if (data->GetData(&f, m) != S_OK) return 0;
  // The list is the medium's own global memory, so it stays valid just until the caller releases
  // the medium; names must be copied out before that.
  return m->hGlobal;
}

// The result points into the block of the items handle, so it must be fetched again after anything
// that may resize or move that block, as WFillDropInfo does.
int32 *Items(DropInfo info) {
  if (!info || !*info || !(**info).items) return nullptr;
  return reinterpret_cast<int32 *>(*(**info).items);
}

// The item's flag as 0 or 1; the list must exist and hold the index.
int32 ItemFlag(DropInfo info, int32 index, int32 flag) {
  const int32 *items = Items(info);
  // items[0] is the count and the flags start at items[1]. A record fresh from WNewDropInfo has
  // count 0, so each index is refused until WFillDropInfo has run.
  if (!items || index < 0 || index >= items[0]) {
    DBAssert(__FILE__, __LINE__, "drop item: no list or an index outside it");
    return 0;
  }
  // The masked bit is reduced to 0 or 1: flags 6 tested with kDropItemPicture (2) give 1, with
  // kDropItemText (1) give 0.
  return (items[1 + index] & flag) ? 1 : 0;
}

// The name of file `index` of a dropped-file handle: false when there is
// none or it does not fit.
bool DropName(HDROP drop, int32 index, std::string *name) {
  // A negative index would turn into a huge unsigned one, and -1 into 0xFFFFFFFF, which asks
  // DragQueryFile for the file count instead of a name.
  if (index < 0) return false;
  // With no buffer the call answers the name's length without its ending 0, so a length of 259 is
  // the longest that fits the 260 bytes.
  const UINT length = DragQueryFileA(drop, static_cast<UINT>(index), nullptr, 0);
  if (length == 0 || length >= kMaxDropName) return false;
  char buffer[kMaxDropName];
  // The second call must copy exactly the length announced by the first; a cut or changed name is
  // refused, not passed on in part.
  if (DragQueryFileA(drop, static_cast<UINT>(index), buffer, sizeof buffer) != length) return false;
  name->assign(buffer, length);
  return true;
}

// An image from the data object's picture formats: an enhanced metafile,
// a metafile of the older form or a bitmap (with a copy of its palette).
MgErr PictureFromData(IDataObject *data, ImageID *image) {
  STGMEDIUM m{};
  // The formats are tried in a fixed order and the first one offered decides: a failure in it is
  // returned and the later formats are not tried.
  if (Offers(data, CF_ENHMETAFILE, TYMED_ENHMF)) {
    DBPrintf("In enhMetafile");
    const FORMATETC f = Format(CF_ENHMETAFILE, TYMED_ENHMF);
    // A failed transfer returns the HRESULT itself as the error code, so callers can get values
    // outside the engine's own error numbers.
    if (HRESULT r = data->GetData(&f, &m); r != S_OK) return r;
    // Releasing the medium may delete the source's metafile, so the image is built from a copy
    // that outlives the release.
    const HENHMETAFILE copy = CopyEnhMetaFileA(m.hEnhMetaFile, nullptr);
    ReleaseStgMedium(&m);
    if (!copy) return mgArgErr;
    const MgErr err = ICreatePCMetaFile(WGetFirstWindow(0), 0, reinterpret_cast<void *>(static_cast<intptr_t>(copy)),
                                        image, nullptr);
    // On success the metafile stays with the new image and must not be deleted here; on failure
    // nothing else holds it.
    if (err) DeleteEnhMetaFile(copy);
    return err;
  }
  if (Offers(data, CF_METAFILEPICT, TYMED_MFPICT)) {
    const FORMATETC f = Format(CF_METAFILEPICT, TYMED_MFPICT);
    if (HRESULT r = data->GetData(&f, &m); r != S_OK) return r;
    HENHMETAFILE mf = 0;
    if (const auto *pict = static_cast<const METAFILEPICT *>(GlobalLock(m.hMetaFilePict))) {
      // The first call, without a buffer, answers the size needed; 0 means the old metafile could
      // not be read, and mf then stays 0.
      const UINT size = GetMetaFileBitsEx(pict->hMF, 0, nullptr);
      std::vector<BYTE> bits(size);
      if (size && GetMetaFileBitsEx(pict->hMF, size, bits.data()) == size) {
        // The extents are in hundredths of a millimetre, so 3000 by 3000 suggests a picture of 30
        // by 30 mm; the extents in pict are not used.
        const METAFILEPICT conversion{MM_ANISOTROPIC, 3000, 3000, 0};
        mf = SetWinMetaFileBits(size, bits.data(), 0, &conversion);
      }
      GlobalUnlock(m.hMetaFilePict);
    }
    ReleaseStgMedium(&m);
    if (!mf) return mgArgErr;
    const MgErr err = ICreatePCMetaFile(WGetFirstWindow(0), 0, reinterpret_cast<void *>(static_cast<intptr_t>(mf)),
                                        image, nullptr);
    if (err) DeleteEnhMetaFile(mf);
    return err;
  }
  if (Offers(data, CF_BITMAP, TYMED_GDI)) {
    const FORMATETC f = Format(CF_BITMAP, TYMED_GDI);
    if (HRESULT r = data->GetData(&f, &m); r != S_OK) return r;
    HPALETTE palette = 0;
    // The palette is optional: if it is not offered or cannot be fetched, the image is made with
    // palette 0.
    if (Offers(data, CF_PALETTE, TYMED_GDI)) {
      STGMEDIUM pm{};
      const FORMATETC pf = Format(CF_PALETTE, TYMED_GDI);
      if (data->GetData(&pf, &pm) == S_OK) {
        // A logical palette of the same entries.
        const UINT n = GetPaletteEntries(pm.hBitmap, 0, 0, nullptr);
        // LOGPALETTE already contains one entry, so the buffer has room for one more than needed:
        // 256 entries take 8 + 256 * 4 = 1032 bytes.
        std::vector<BYTE> lp(sizeof(LOGPALETTE) + n * sizeof(PALETTEENTRY));
        auto *log = reinterpret_cast<LOGPALETTE *>(lp.data());
        log->palVersion = 0x300;
        log->palNumEntries = static_cast<WORD>(n);
        GetPaletteEntries(pm.hBitmap, 0, n, log->palPalEntry);
        if (n) palette = CreatePalette(log);
        ReleaseStgMedium(&pm);
      }
    }
    // The image is made while the bitmap and the palette still exist; the palette made above is
    // deleted and the medium released only afterwards, whatever the result.
    const MgErr err = IMakeImageFromBitmap(image, m.hBitmap, palette);
    if (palette) DeleteObject(palette);
    ReleaseStgMedium(&m);
    return err;
  }
  return mgArgErr;
}

// The file of an item of either kind, as the host file system names it
// (before shortcuts), or false.
bool ItemName(DropInfo info, int32 index, int32 kind, std::string *name, MgErr *err) {
  *err = fNotFound;
  // For a shell drop the source field holds the HDROP value itself, not a pointer to it.
  if (kind == kDropShell) return DropName(static_cast<HDROP>(reinterpret_cast<intptr_t>((**info).source)), index, name);
  if (kind != kDropOle) return false;
  STGMEDIUM m{};
  const HDROP list = FileList(FromWord<IDataObject>((**info).source), &m);
  // A data object without a file list gives mFullErr, while a bad index or a name too long keeps
  // the fNotFound set at the start.
  if (!list) {
    *err = mFullErr;
    return false;
  }
  const bool ok = DropName(list, index, name);
  // The name is already copied into the string, so the list can go, whether or not the name was
  // found.
  ReleaseStgMedium(&m);
  return ok;
}

// --- The drop target ---------------------------------------------------------------------

// Delivers a drag event to the window of the system window: 0 when its drop
// procedure accepted, non-zero when it refused or could not be asked.
int32 Deliver(HWND hwnd, int32 kind, POINTL screen, IDataObject *data) {
  Wind w = WOfSystemWindow(hwnd);
  if (!w) return 1;
  DropInfo info = nullptr;
  // Each event gets a new record with an empty item list, disposed of before the return, so the
  // drop procedure must not keep it. The record holds no reference of its own on the data object;
  // DropTarget holds one while the event is delivered.
  if (WNewDropInfo(&info, data)) return 1;
  WEvent e{};
  e.kind = kind;
  e.window = w;
  // A leave event carries no position, so data[0] and data[1] stay 0.
  if (kind != weDragLeave) {
    Point global{static_cast<int16>(screen.y), static_cast<int16>(screen.x)};
    // The vertical part goes in the low half and the horizontal in the high half: v 10, h 20 gives
    // 20 * 65536 + 10 = 1310730. The unsigned cast keeps a negative v from spreading its sign over
    // the high half.
    e.data[1] = static_cast<int32>(static_cast<uInt16>(global.v)) | static_cast<int32>(global.h) << 16;
    Point local = global;
    WGlobalToLocal(w, &local);
    e.data[0] = static_cast<int32>(static_cast<uInt16>(local.v)) | static_cast<int32>(local.h) << 16;
  }
  e.data[2] = static_cast<int32>(reinterpret_cast<intptr_t>(info));
  e.data[3] = kDropOle;
  // The starting value refuses, so a window without a drop procedure turns the drag down.
  int32 result = 1;
  if (WFileDropProc proc = (**w).fileDropProc) {
    Wind saved = nullptr;
    // The procedure runs with its own window set up, and the window saved here is put back
    // afterwards.
    WSetup(w, &saved);
    result = proc(&e, (**w).refCon);
    WRestore(saved);
  }
  WDisposeDropInfo(info);
  return result;
}

// The OLE side of one window. DragOver is given no data object, so the one from DragEnter is kept
// in data_ until the drag leaves or drops. Each step goes through Deliver, whose 0 becomes the
// copy effect and anything else none. The object is counted by reference and deletes itself at the
// last Release.
class DropTarget final : public IDropTarget {
 public:
  explicit DropTarget(HWND hwnd) : hwnd_(hwnd) {}
  DropTarget(const DropTarget &) = delete;
  DropTarget &operator=(const DropTarget &) = delete;

  HRESULT QueryInterface(const IID &iid, void **out) override {
    if (!out) return E_INVALIDARG;
    *out = nullptr;
    if (!(iid == IID_IUnknown) && !(iid == IID_IDropTarget)) return E_NOINTERFACE;
    *out = static_cast<IDropTarget *>(this);
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++count_; }
  ULONG Release() override {
    // The count is copied before the delete, because no member may be touched after it.
    const ULONG left = --count_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT DragEnter(IDataObject *data, DWORD, POINTL at, DWORD *effect) override {
    if (!data) return E_INVALIDARG;
    Hold(data);
    *effect = Deliver(hwnd_, weDragEnter, at, data_) == 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragOver(DWORD, POINTL at, DWORD *effect) override {
    *effect = data_ && Deliver(hwnd_, weDragOver, at, data_) == 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    return S_OK;
  }
  HRESULT DragLeave() override {
    // The window hears of the leave before the data object is let go, so the record it receives
    // still points at a live object. Its answer is ignored.
    Deliver(hwnd_, weDragLeave, POINTL{0, 0}, data_);
    Hold(nullptr);
    return S_OK;
  }
  HRESULT Drop(IDataObject *data, DWORD, POINTL at, DWORD *effect) override {
    if (!data) return E_INVALIDARG;
    // Drop brings its own data object, which replaces the one held since DragEnter until the
    // procedure has returned.
    Hold(data);
    *effect = Deliver(hwnd_, weDrop, at, data_) == 0 ? DROPEFFECT_COPY : DROPEFFECT_NONE;
    Hold(nullptr);
    return S_OK;
  }

 private:
  // Private, so that the object can end only through Release and never by an outside delete or as
  // a local variable.
  ~DropTarget() { Hold(nullptr); }
  void Hold(IDataObject *data) {
    // The new reference is taken before the old one is dropped; otherwise holding the same object
    // twice could destroy it in between.
    if (data) data->AddRef();
    if (data_) data_->Release();
    data_ = data;
  }
  HWND hwnd_;
  IDataObject *data_ = nullptr;
  // Starts at 1 for the creator, WAcceptDrops, which gives that reference up once the registration
  // has been tried.
  std::atomic<ULONG> count_{1};
};

}  // namespace

void SetOleInitialised(bool on) { gOleInitialised = on; }
bool OleInitialised() { return gOleInitialised; }

void InstallDragAndDrop() {
  auto &hooks = WinNeighbourHooks();
  hooks.newDropInfo = [](HDROP drop) -> void * {
    DropInfo info = nullptr;
    // The hook can answer just a pointer, so a failed allocation is reported as null.
    return WNewDropInfo(&info, reinterpret_cast<void *>(static_cast<intptr_t>(drop))) ? nullptr : info;
  };
  hooks.disposeDropInfo = [](void *info) { WDisposeDropInfo(static_cast<DropInfo>(info)); };
}

}  // namespace kx::window

using namespace kx::window;

MgErr WNewDropInfo(DropInfo *out, void *source) {
  if (!out) return mgArgErr;
  *out = nullptr;
  UHandle h = AZNewHClr(sizeof(DropInfoRec));
  // Four cleared bytes are a valid list with count 0. Both handles must exist before the record is
  // handed out; if the second fails, the first is freed.
  UHandle items = h ? AZNewHClr(4) : nullptr;
  if (!items) {
    if (h) AZDisposeHandle(h);
    return mFullErr;
  }
  DropInfo info = reinterpret_cast<DropInfo>(h);
  (**info).source = source;
  (**info).items = items;
  *out = info;
  return mgNoErr;
}

// Frees the item list and then the record that names it. The source is left alone: the
// dropped-file handle or data object belongs to whoever supplied it.
void WDisposeDropInfo(DropInfo info) {
  if (!info) return;
  if ((**info).items) AZDisposeHandle((**info).items);
  AZDisposeHandle(reinterpret_cast<UHandle>(info));
}

int32 WCountDropItems(DropInfo info, int32 kind) {
  if (!info) return 0;
  if (kind == kDropShell)
    return static_cast<int32>(DragQueryFileA(static_cast<HDROP>(reinterpret_cast<intptr_t>((**info).source)),
                                             0xFFFFFFFFu, nullptr, 0));
  if (kind == kDropOle) {
    STGMEDIUM m{};
    const HDROP list = FileList(FromWord<IDataObject>((**info).source), &m);
    // A data object without a file list counts as one item, such as a single piece of text or one
    // picture.
    if (!list) return 1;
    const int32 n = static_cast<int32>(DragQueryFileA(list, 0xFFFFFFFFu, nullptr, 0));
    ReleaseStgMedium(&m);
    return n;
  }
  DBAssert(__FILE__, __LINE__, "WCountDropItems: unknown drop kind");
  return 0;
}

MgErr WFillDropInfo(DropInfo info, int32 kind) {
  if (!info || !(**info).items) return mgArgErr;
  const int32 count = WCountDropItems(info, kind);
  // The list takes 4 bytes for the count and 4 per item, so three items need 16 bytes. The pointer
  // to it is taken only after this resize.
  if (MgErr err = AZSetHandleSize((**info).items, 4 + 4 * (count > 0 ? count : 0))) return err;
  int32 *items = Items(info);
  std::memset(items, 0, static_cast<size_t>(4 + 4 * (count > 0 ? count : 0)));
  items[0] = count > 0 ? count : 0;
  IDataObject *data = kind == kDropOle ? FromWord<IDataObject>((**info).source) : nullptr;
  // An OLE source answers for the data object as a whole, so these three results apply alike to
  // each of its items.
  const bool fileList = data && Offers(data, CF_HDROP, TYMED_HGLOBAL);
  const bool picture = data && (Offers(data, CF_ENHMETAFILE, TYMED_ENHMF) || Offers(data, CF_METAFILEPICT, TYMED_MFPICT) ||
                                Offers(data, CF_BITMAP, TYMED_GDI));
  const bool text = data && Offers(data, CF_TEXT, TYMED_HGLOBAL);
  for (int32 i = 0; i < items[0]; ++i) {
    int32 flags = 0;
    std::string name;
    MgErr ignored = 0;
    const bool named = (kind == kDropShell || fileList) && ItemName(info, i, kind, &name, &ignored);
    // An OLE item is a file whenever a file list is offered, even if its name is refused; a shell
    // item only if its name could be read.
    if (kind == kDropOle ? fileList : named) flags |= kDropItemFile;
    // Picture formats offered by the object settle the question without opening a file. An OLE
    // drop of one text file with CF_TEXT and no picture ends with 4 + 1 = 5.
    if (kind == kDropOle && picture) {
      flags |= kDropItemPicture;
    } else if (named) {
      // The file holds a picture when the import can read it.
      Path path = nullptr;
      ImageID image = 0;
      // The test really loads the image and releases it again, so filling a long list of pictures
      // costs one load per file.
      if (WGetDropFile(info, i, &path, kind) == mgNoErr && FExists(path) == 1 &&
          IGetFile(path, &image, false) == mgNoErr) {
        flags |= kDropItemPicture;
        IRelease(image);
      }
      if (path) FDisposePath(path);
    }
    if (text) flags |= kDropItemText;
    // The calls above may allocate memory, so the list pointer is fetched again before the flags
    // are stored.
    items = Items(info);
    items[1 + i] = flags;
  }
  return mgNoErr;
}

int32 WDropItemIsFile(DropInfo info, int32 index) { return ItemFlag(info, index, kDropItemFile); }
int32 WDropItemIsPicture(DropInfo info, int32 index) { return ItemFlag(info, index, kDropItemPicture); }
int32 WDropItemIsText(DropInfo info, int32 index) { return ItemFlag(info, index, kDropItemText); }

MgErr WGetDropFile(DropInfo info, int32 index, Path *path, int32 kind) {
  if (!path) return mgArgErr;
  *path = nullptr;
  if (!info || (kind != kDropShell && kind != kDropOle)) return fNotFound;
  std::string name;
  MgErr err = fNotFound;
  if (!ItemName(info, index, kind, &name, &err)) return err;
  char buffer[kMaxDropName];
  // DropName accepts at most 259 characters, so the name and its ending 0 fit the 260 bytes.
  std::memcpy(buffer, name.c_str(), name.size() + 1);
  ResolveShortcut(buffer);
  // The length is measured again because ResolveShortcut works on the buffer itself and may leave
  // a different name there.
  return FTextToPath(reinterpret_cast<const uInt8 *>(buffer), static_cast<int32>(std::strlen(buffer)), path);
}

MgErr WGetDropText(DropInfo info, int32, LStrHandle text, int32 kind) {
  // Other drop kinds carry no text: the call succeeds and leaves the text handle as it was.
  if (kind != kDropOle) return mgNoErr;
  if (!info || !text) return mgArgErr;
  IDataObject *data = FromWord<IDataObject>((**info).source);
  if (!Offers(data, CF_TEXT, TYMED_HGLOBAL)) return mFullErr;
  STGMEDIUM m{};
  const FORMATETC f = Format(CF_TEXT, TYMED_HGLOBAL);
  if (data->GetData(&f, &m) != S_OK) return mFullErr;
  MgErr err = mFullErr;
  if (const char *bytes = static_cast<const char *>(GlobalLock(m.hGlobal))) {
    // The search for the ending 0 stops at the size of the memory block, in case the source left
    // the 0 out.
    const int32 n = static_cast<int32>(strnlen(bytes, GlobalSize(m.hGlobal)));
    UHandle h = reinterpret_cast<UHandle>(text);
    if (DSSetHandleSize(h, 4 + n) == mgNoErr) {
      std::memcpy((**text).str, bytes, static_cast<size_t>(n));
      err = StrHConvertFromNative(h, 4, false) ? mFullErr : mgNoErr;
      // Conversion can change the length, so the count is taken afterwards, from the handle's new
      // size less the 4 bytes of the count.
      if (!err) (**text).cnt = static_cast<int32>(strnlen(reinterpret_cast<const char *>((**text).str),
                                                          static_cast<size_t>(DSGetHandleSize(h) - 4)));
    }
    GlobalUnlock(m.hGlobal);
  }
  ReleaseStgMedium(&m);
  return err;
}

MgErr WGetDropPicture(int32, DropInfo info, int32 index, ImageID *image, int32 kind) {
  if (!image) return mgArgErr;
  *image = 0;
  if (!info) return mgArgErr;
  if (kind == kDropOle) {
    IDataObject *data = FromWord<IDataObject>((**info).source);
    // Without a file list the picture comes straight from the data object and the index plays no
    // part; with one, the indexed file is read as in a shell drop.
    if (!Offers(data, CF_HDROP, TYMED_HGLOBAL)) return PictureFromData(data, image);
  }
  Path path = nullptr;
  if (WGetDropFile(info, index, &path, kind) != mgNoErr || FExists(path) != 1) {
    if (path) FDisposePath(path);
    return mgArgErr;
  }
  const MgErr err = IGetFile(path, image, false);
  FDisposePath(path);
  return err;
}

void WAcceptDrops(Wind window, WFileDropProcPtr dropProc) {
  Wind w = WResolve(window);
  if (!w || !(**w).sysWindow) return;
  const HWND hwnd = (**w).sysWindow;
  // A null procedure keeps the one already set, so the call can be repeated just to register
  // again.
  if (dropProc) (**w).fileDropProc = dropProc;
  // A window gets one drop target; a second call changes the procedure at most, and the existing
  // target picks it up because Deliver reads it from the window each time.
  if (OleInitialised() && !(**w).dropTarget) {
    auto *target = new DropTarget(hwnd);
    // A failed lock leaves the window with shell drops only.
    if (CoLockObjectExternal(target, TRUE, FALSE) == S_OK) {
      if (RegisterDragDrop(hwnd, target) == S_OK) {
        (**w).dropTarget = target;
      } else {
        // Undoes the lock when the registration fails, so that the Release below is the last one
        // and deletes the target.
        CoLockObjectExternal(target, FALSE, TRUE);
      }
    }
    // From here the target lives by the external lock and the registration alone; the window's
    // dropTarget field holds no reference of its own.
    target->Release();
  }
  DragAcceptFiles(hwnd, TRUE);
}

MgErr WRefuseDrops(Wind window) {
  Wind w = WResolve(window);
  if (!w) return mgArgErr;
  (**w).fileDropProc = nullptr;
  MgErr result = mgNoErr;
  if (OleInitialised()) {
    auto *target = static_cast<IDropTarget *>((**w).dropTarget);
    if (!target) {
      result = mgArgErr;
    } else {
      // Revoking and unlocking give up the references that kept the target alive, so it may be
      // gone after them and the window's pointer is cleared even if one call fails.
      const HRESULT revoked = RevokeDragDrop((**w).sysWindow);
      const HRESULT unlocked = CoLockObjectExternal(target, FALSE, TRUE);
      (**w).dropTarget = nullptr;
      if (!SUCCEEDED(revoked) || !SUCCEEDED(unlocked)) result = 80;
    }
  }
  // Shell drops are turned off whatever happened to the OLE target, even when there was none and
  // mgArgErr is returned.
  if ((**w).sysWindow) DragAcceptFiles((**w).sysWindow, FALSE);
  return result;
}
