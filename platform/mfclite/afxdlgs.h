// Property sheets and pages.
//
// A page's window is made at its first activation, from its template, as a
// child of the sheet over the tab control's display area. Changing pages
// runs the old page's OnKillActive (FALSE keeps it) and then the new page's
// OnSetActive (FALSE goes back to the old page), whether the user clicks a
// tab or the program calls SetActivePage. SetModified enables Apply; OK and
// Apply run the active page's OnKillActive and then OnApply of every page
// that has a window; Cancel runs OnReset of every page that has a window.
// After OK or Cancel the sheet has no current page, which ends its modal
// loop.
//
// The modeless flag (PSH_MODELESS in m_psh.dwFlags) is set by Create and
// read once, when the sheet's window starts (OnInitDialog): a sheet that
// starts without it gets OK, Cancel and Apply; one that starts with it gets
// none. A popup sheet that wants its buttons clears the flag around the
// base OnInitDialog.
#pragma once

#include <vector>

#include "afxwin.h"

namespace kxmfc {

constexpr DWORD PSH_MODELESS = 0x0400;
struct PROPSHEETHEADER {
  DWORD dwFlags = 0;
};
constexpr UINT ID_APPLY_NOW = 0x3021, AFX_IDC_TAB_CONTROL = 0x3020;
constexpr int PSBTN_OK = 3, PSBTN_APPLYNOW = 4, PSBTN_CANCEL = 5;

class CPropertySheet;

class CPropertyPage : public CDialog {
 public:
  explicit CPropertyPage(UINT templateId, UINT captionId = 0);

  // The defaults: OnSetActive refreshes the controls from the members after
  // the first time, OnKillActive saves them, OnApply calls OnOK and agrees,
  // OnReset calls OnCancel.
  virtual BOOL OnSetActive();
  virtual BOOL OnKillActive();
  virtual BOOL OnApply();
  virtual void OnReset();
  void OnOK() override {}
  void OnCancel() override {}
  BOOL PreTranslateMessage(MSG *) override { return FALSE; }

  void SetModified(BOOL changed = TRUE);
  BOOL IsModified() const { return m_bModified; }
  CPropertySheet *GetSheet() const { return m_pSheet; }
  CString m_strCaption;

 private:
  friend class CPropertySheet;
  CPropertySheet *m_pSheet = nullptr;
  BOOL m_bModified = FALSE;
  bool firstSetActive_ = true;
};

class CPropertySheet : public CDialog {
 public:
  CPropertySheet(const char *caption, CWnd *parent = nullptr, UINT selectPage = 0);
  CPropertySheet(UINT captionId, CWnd *parent = nullptr, UINT selectPage = 0);
  ~CPropertySheet() override;

  void AddPage(CPropertyPage *page);
  void RemovePage(CPropertyPage *page);
  void RemovePage(int index);
  int GetPageCount() const { return static_cast<int>(pages_.size()); }
  CPropertyPage *GetPage(int index) const;
  CPropertyPage *GetActivePage() const;
  int GetActiveIndex() const { return active_; }
  int GetPageIndex(const CPropertyPage *page) const;
  BOOL SetActivePage(int index);
  BOOL SetActivePage(CPropertyPage *page);
  void SetTitle(const char *title);
  CTabCtrl *GetTabControl() { return &tab_; }

  // Modeless; style (DWORD)-1 takes a popup with caption, system menu and
  // modal frame, shown. WS_CHILD embeds the sheet in its parent.
  virtual BOOL Create(CWnd *parent = nullptr, DWORD style = static_cast<DWORD>(-1), DWORD exStyle = 0);
  INT_PTR DoModal() override;
  // Presses OK, Apply or Cancel as the user would, on the sheet's thread.
  BOOL PressButton(int button);

  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnCancel() override;
  BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
  BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result) override;
  BOOL ContinueModal() override;

  void PageModified(CPropertyPage *page, BOOL changed);
  // Whether the sheet has a current page (none after OK or Cancel).
  BOOL HasCurrentPage() const { return !ended_ && active_ >= 0; }

  PROPSHEETHEADER m_psh;
  CString m_strCaption;

 private:
  // A sheet is made from its pages, never from a dialog template: the
  // dialog's Create is hidden, and a call that would pick it does not build.
  using CDialog::Create;

  BOOL Activate(int index, bool askOld);
  BOOL ApplyPages();
  BOOL MakePageWindow(CPropertyPage *page);
  RECT PageArea() const;

  std::vector<CPropertyPage *> pages_;
  int active_ = -1;
  UINT startPage_;
  CTabCtrl tab_;
  HWND ok_ = 0, cancel_ = 0, apply_ = 0;
  SIZE pageSize_{0, 0};
  bool ended_ = false;
  bool killedByTab_ = false;
};

}  // namespace kxmfc
