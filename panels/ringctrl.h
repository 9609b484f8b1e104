// CRingCtrlVal: the spin control a page makes at run time beside a numeric
// edit, its buddy. Style 170 (0xAA) keeps the buddy's text as the decimal
// position; 168 (0xA8) leaves the text to the page.
#pragma once

#include "afxwin.h"

namespace vyrapanels {

class CRingCtrlVal : public kxmfc::CSpinButtonCtrl {
 public:
  // 1, or 0 when the control cannot be made (the page goes on without it).
  int CreateWithBuddy(kxmfc::CWnd *parent, kxmfc::CWnd *buddy, int minimum, int maximum, kxmfc::UINT id,
                      kxmfc::DWORD style);
  void EnableWithBuddy(kxmfc::BOOL enable);
  void ShowWithBuddy(int command);
  kxmfc::CWnd *GetBuddyWindow() const;
  void SetBuddyWindow(kxmfc::CWnd *buddy);

 private:
  kxmfc::HWND buddy_ = 0;
};

}  // namespace vyrapanels
