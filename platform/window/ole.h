// The least object model that OLE drag and drop needs: reference-counted
// interfaces, the drop target a window registers, the data object a drag
// offers, storage media and OLE's start and stop. Drags themselves come
// from the input script (winserver.h): the window server calls the target
// registered for the window under each step, on that window's thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "winapi.h"

namespace kxplat {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
constexpr HRESULT S_OK = 0, S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u), E_NOINTERFACE = static_cast<HRESULT>(0x80004002u),
                  E_FAIL = static_cast<HRESULT>(0x80004005u), E_INVALIDARG = static_cast<HRESULT>(0x80070057u),
                  E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu), DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u),
                  DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u),
                  DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u),
                  OLE_E_ADVISENOTSUPPORTED = static_cast<HRESULT>(0x80040003u),
                  DRAGDROP_E_INVALIDHWND = static_cast<HRESULT>(0x80040102u);
constexpr HRESULT DATA_S_SAMEFORMATETC = 0x00040130, DRAGDROP_S_DROP = 0x00040100, DRAGDROP_S_CANCEL = 0x00040101,
                  DRAGDROP_S_USEDEFAULTCURSORS = 0x00040102;
inline bool SUCCEEDED(HRESULT r) { return r >= 0; }
inline bool FAILED(HRESULT r) { return r < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2, Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
bool operator==(const GUID &a, const GUID &b);
extern const IID IID_IUnknown, IID_IDropTarget, IID_IDataObject, IID_IEnumFORMATETC, IID_IDropSource;

struct POINTL {
  LONG x, y;
};
constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1, DROPEFFECT_MOVE = 2, DROPEFFECT_LINK = 4;
constexpr DWORD DATADIR_GET = 1, DATADIR_SET = 2;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_HGLOBAL = 1, TYMED_GDI = 16, TYMED_MFPICT = 32, TYMED_ENHMF = 64;

struct FORMATETC {
  WORD cfFormat;
  void *ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
static_assert(sizeof(void *) != 4 || sizeof(FORMATETC) == 20, "a format record is 20 bytes");
struct IUnknown;
// A medium: a memory block (CF_HDROP: the dropped-file handle; CF_TEXT:
// the text; CF_METAFILEPICT: a METAFILEPICT), a bitmap or palette, or an
// enhanced metafile, by tymed.
struct STGMEDIUM {
  DWORD tymed;
  union {
    HBITMAP hBitmap;
    HGLOBAL hMetaFilePict;
    HENHMETAFILE hEnhMetaFile;
    HGLOBAL hGlobal;
  };
  IUnknown *pUnkForRelease;
};

struct IUnknown {
  virtual HRESULT QueryInterface(const IID &iid, void **out) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;
};
// The formats of a data object, in turn.
struct IEnumFORMATETC : IUnknown {
  // Copies up to `count` records from the current place: S_OK when all
  // were copied, S_FALSE when fewer (`fetched`, may be null, says how many).
  virtual HRESULT Next(ULONG count, FORMATETC *out, ULONG *fetched) = 0;
  virtual HRESULT Skip(ULONG count) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumFORMATETC **out) = 0;

 protected:
  ~IEnumFORMATETC() = default;
};
struct IAdviseSink;
struct IEnumSTATDATA;
// A data object: the two calls every offer answers, then those a drag
// source's own object answers (an offer of another program answers them
// with E_NOTIMPL).
struct IDataObject : IUnknown {
  virtual HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC *format) = 0;
  virtual HRESULT GetDataHere(const FORMATETC *, STGMEDIUM *) { return E_NOTIMPL; }
  virtual HRESULT GetCanonicalFormatEtc(const FORMATETC *, FORMATETC *) { return E_NOTIMPL; }
  virtual HRESULT SetData(const FORMATETC *, STGMEDIUM *, BOOL) { return E_NOTIMPL; }
  virtual HRESULT EnumFormatEtc(DWORD, IEnumFORMATETC **out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
  virtual HRESULT DAdvise(const FORMATETC *, DWORD, IAdviseSink *, DWORD *connection) {
    if (connection) *connection = 0;
    return E_NOTIMPL;
  }
  virtual HRESULT DUnadvise(DWORD) { return E_NOTIMPL; }
  virtual HRESULT EnumDAdvise(IEnumSTATDATA **out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }

 protected:
  ~IDataObject() = default;
};
// The side a drag starts from: whether the drag goes on, and its cursors.
struct IDropSource : IUnknown {
  // S_OK to go on, DRAGDROP_S_DROP to drop, DRAGDROP_S_CANCEL to stop.
  virtual HRESULT QueryContinueDrag(BOOL escapePressed, DWORD keys) = 0;
  virtual HRESULT GiveFeedback(DWORD effect) = 0;

 protected:
  ~IDropSource() = default;
};
struct IDropTarget : IUnknown {
  virtual HRESULT DragEnter(IDataObject *data, DWORD keys, POINTL screen, DWORD *effect) = 0;
  virtual HRESULT DragOver(DWORD keys, POINTL screen, DWORD *effect) = 0;
  virtual HRESULT DragLeave() = 0;
  virtual HRESULT Drop(IDataObject *data, DWORD keys, POINTL screen, DWORD *effect) = 0;

 protected:
  ~IDropTarget() = default;
};

// Frees what the medium holds (a dropped-file handle is finished).
void ReleaseStgMedium(STGMEDIUM *medium);

// OLE is initialised per process here: a count of the calls.
HRESULT OleInitialize(void *reserved);
void OleUninitialize();
HRESULT CoInitialize(void *reserved);
void CoUninitialize();
// The calls made and not yet undone (tests).
int OleInitCount();

// A drop target for the window (a reference is held until it is revoked);
// E_OUTOFMEMORY before OleInitialize, DRAGDROP_E_ALREADYREGISTERED for a
// window that has one.
HRESULT RegisterDragDrop(HWND hwnd, IDropTarget *target);
HRESULT RevokeDragDrop(HWND hwnd);
// Runs a drag of `data` from this thread until it is dropped or given up:
// the OLE drag steps of the input script that carry no data object of
// their own carry this one, and are played here as they come (the targets
// pull the formats they want through GetData); the source is asked before
// each step whether the drag goes on. DRAGDROP_S_DROP with the effect the
// target answered (limited to `allowed`), or DRAGDROP_S_CANCEL with
// DROPEFFECT_NONE when the script ran out, left or the source gave up.
HRESULT DoDragDrop(IDataObject *data, IDropSource *source, DWORD allowed, DWORD *effect);

// The header of a file list in a memory block (CF_HDROP): the list of
// names follows at `pFiles`, each ending in a zero and the list in a
// second one.
struct DROPFILES {
  DWORD pFiles;
  POINT pt;
  BOOL fNC;
  BOOL fWide;
};
static_assert(sizeof(DROPFILES) == 20, "a file-list header is 20 bytes");
// The names of such a block's list (ANSI lists only; none for a header
// that points outside the block). DragQueryFileA reads memory blocks so.
std::vector<std::string> FilesOfDropList(const BYTE *bytes, std::size_t size);

// Holds (lock) or lets go of a reference for the object.
HRESULT CoLockObjectExternal(IUnknown *object, BOOL lock, BOOL lastUnlockReleases);

}  // namespace kxplat
