// Device contexts of the class layer: CDC and its paint, client and memory
// forms, and the palette object.
#include <map>
#include <memory>

#include "afxext.h"
#include "textout.h"

namespace kxmfc {

namespace {

// Temporary objects leave their handle alone when the thread ends.
struct DetachingDc {
  void operator()(CDC *dc) const {
    dc->Detach();
    delete dc;
  }
};
thread_local std::map<HDC, std::unique_ptr<CDC, DetachingDc>> tTemporaryDcs;

struct ReleasingObject {
  void operator()(CGdiObject *o) const {
    o->Detach();
    delete o;
  }
};
thread_local std::map<HGDIOBJ, std::unique_ptr<CGdiObject, ReleasingObject>> tTemporaryObjects;

CGdiObject *TemporaryObject(HGDIOBJ h) {
  if (!h) return nullptr;
  auto &slot = tTemporaryObjects[h];
  if (!slot) {
    slot.reset(new CGdiObject);
    slot->m_hObject = h;
  }
  return slot.get();
}

}  // namespace

CDC::~CDC() {
  // A memory context made here is deleted with its object.
  if (m_hDC) DeleteDC();
}

CDC *CDC::FromHandle(HDC dc) {
  if (!dc) return nullptr;
  auto &slot = tTemporaryDcs[dc];
  if (!slot) {
    slot.reset(new CDC);
    slot->m_hDC = dc;
  }
  return slot.get();
}

BOOL CDC::Attach(HDC dc) {
  if (m_hDC || !dc) return FALSE;
  m_hDC = dc;
  return TRUE;
}

HDC CDC::Detach() {
  const HDC h = m_hDC;
  m_hDC = 0;
  return h;
}

BOOL CDC::CreateCompatibleDC(CDC *other) {
  if (m_hDC) return FALSE;
  return Attach(::kxplat::CreateCompatibleDC(other ? other->m_hDC : 0));
}

BOOL CDC::DeleteDC() {
  if (!m_hDC) return FALSE;
  const BOOL ok = ::kxplat::DeleteDC(m_hDC);
  m_hDC = 0;
  return ok;
}

CGdiObject *CDC::SelectObject(CGdiObject *object) {
  if (!object) return nullptr;
  return TemporaryObject(::kxplat::SelectObject(m_hDC, object->m_hObject));
}

CPalette *CDC::SelectPalette(CPalette *palette, BOOL forceBackground) {
  const HPALETTE old = ::kxplat::SelectPalette(m_hDC, palette ? static_cast<HPALETTE>(*palette) : 0, forceBackground);
  if (!old) return nullptr;
  // The previous palette as a temporary object of the palette class.
  static thread_local std::map<HPALETTE, std::unique_ptr<CPalette, ReleasingObject>> previous;
  auto &slot = previous[old];
  if (!slot) {
    slot.reset(new CPalette);
    slot->m_hObject = old;
  }
  return slot.get();
}

void CDC::FillSolidRect(const RECT &r, COLORREF colour) {
  const HBRUSH b = CreateSolidBrush(colour);
  FillRect(m_hDC, &r, b);
  ::kxplat::DeleteObject(b);
}

BOOL CDC::TextOut(int x, int y, const char *text) {
  const std::string s = text ? text : "";
  return TextOutA(m_hDC, x, y, s.c_str(), static_cast<int>(s.size()));
}

CPaintDC::CPaintDC(CWnd *wnd) : hwnd_(wnd ? wnd->m_hWnd : 0) { Attach(BeginPaint(hwnd_, &m_ps)); }

CPaintDC::~CPaintDC() {
  EndPaint(hwnd_, &m_ps);
  Detach();
}

CClientDC::CClientDC(CWnd *wnd) : hwnd_(wnd ? wnd->m_hWnd : 0) { Attach(GetDC(hwnd_)); }

CClientDC::~CClientDC() {
  if (m_hDC) ReleaseDC(hwnd_, m_hDC);
  Detach();
}

}  // namespace kxmfc
