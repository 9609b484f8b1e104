// The least object model that OLE drag and drop needs: reference-counted
// interfaces, the drop target a window registers, the data object a drag
// offers, storage media and OLE's start and stop. Drags themselves come
// from the input script (winserver.h): the window server calls the target
// registered for the window under each step, on that window's thread.
#pragma once

#include <cstdint>

#include "winapi.h"

namespace kxplat {

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
constexpr HRESULT S_OK = 0, S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u), E_NOINTERFACE = static_cast<HRESULT>(0x80004002u),
                  E_FAIL = static_cast<HRESULT>(0x80004005u), E_INVALIDARG = static_cast<HRESULT>(0x80070057u),
                  E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu), DV_E_FORMATETC = static_cast<HRESULT>(0x80040064u),
                  DRAGDROP_E_NOTREGISTERED = static_cast<HRESULT>(0x80040100u),
                  DRAGDROP_E_ALREADYREGISTERED = static_cast<HRESULT>(0x80040101u);
inline bool SUCCEEDED(HRESULT r) { return r >= 0; }
inline bool FAILED(HRESULT r) { return r < 0; }

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2, Data3;
  std::uint8_t Data4[8];
};
using IID = GUID;
bool operator==(const GUID &a, const GUID &b);
extern const IID IID_IUnknown, IID_IDropTarget, IID_IDataObject;

struct POINTL {
  LONG x, y;
};
constexpr DWORD DROPEFFECT_NONE = 0, DROPEFFECT_COPY = 1;
constexpr DWORD DVASPECT_CONTENT = 1;
constexpr DWORD TYMED_HGLOBAL = 1, TYMED_GDI = 16, TYMED_MFPICT = 32, TYMED_ENHMF = 64;

struct FORMATETC {
  WORD cfFormat;
  void *ptd;
  DWORD dwAspect;
  LONG lindex;
  DWORD tymed;
};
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
struct IDataObject : IUnknown {
  virtual HRESULT GetData(const FORMATETC *format, STGMEDIUM *medium) = 0;
  virtual HRESULT QueryGetData(const FORMATETC *format) = 0;

 protected:
  ~IDataObject() = default;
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
// Holds (lock) or lets go of a reference for the object.
HRESULT CoLockObjectExternal(IUnknown *object, BOOL lock, BOOL lastUnlockReleases);

}  // namespace kxplat
