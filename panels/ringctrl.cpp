/*
 * Makes a spin control and enables or shows it together with its edit, of which only the window
 * handle is kept.
 */
#include "ringctrl.h"

namespace vyrapanels {

int CRingCtrlVal::CreateWithBuddy(kxmfc::CWnd *parent, kxmfc::CWnd *buddy, int minimum, int maximum, kxmfc::UINT id,
                                  kxmfc::DWORD style) {
  if (!parent || !parent->m_hWnd || m_hWnd) return 0;
  if (!Create(kxmfc::WS_CHILD | kxmfc::WS_VISIBLE | style, kxmfc::RECT{0, 0, 16, 0}, parent, id)) return 0;
  // The limits are cut to short, so a maximum above 32767 would wrap.
  SetRange(static_cast<short>(minimum), static_cast<short>(maximum));
  SetBuddyWindow(buddy);
  return 1;
}

void CRingCtrlVal::EnableWithBuddy(kxmfc::BOOL enable) {
  if (m_hWnd) EnableWindow(enable);
  // The edit may already be destroyed, so its handle is checked first.
  if (buddy_ && ::kxplat::IsWindow(buddy_)) ::kxplat::EnableWindow(buddy_, enable);
}

void CRingCtrlVal::ShowWithBuddy(int command) {
  if (m_hWnd) ShowWindow(command);
  if (buddy_ && ::kxplat::IsWindow(buddy_)) ::kxplat::ShowWindow(buddy_, command);
}

kxmfc::CWnd *CRingCtrlVal::GetBuddyWindow() const { return buddy_ ? kxmfc::CWnd::FromHandle(buddy_) : nullptr; }

void CRingCtrlVal::SetBuddyWindow(kxmfc::CWnd *buddy) {
  buddy_ = buddy ? buddy->m_hWnd : 0;
  if (m_hWnd) SetBuddy(buddy);
}

}  // namespace vyrapanels
