// Property sheets and pages on the window server.
#include <algorithm>

#include "afxdlgs.h"

namespace kxmfc {

namespace {

// Pixels of the sheet's layout.
constexpr int kMargin = 7, kButtonWidth = 75, kButtonHeight = 23, kButtonGap = 6;
// The tab control's display area lies this much inside it (TCM_ADJUSTRECT).
constexpr int kTabInsetX = 4, kTabInsetTop = 24, kTabInsetBottom = 4;
// Create takes this when its caller passes -1 and DoModal always does. Both strip WS_VISIBLE from
// the template, because the window has a dummy size until OnInitDialog has measured the pages; it
// is shown after that.
constexpr DWORD kPopupSheetStyle = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE;
// MakePageWindow hands these over beside WS_CHILD: they belong to a free-standing dialog, while a
// page lies inside the sheet and is shown by Activate.
constexpr DWORD kPageDrops = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | WS_VISIBLE | WS_BORDER | WS_THICKFRAME;

// Dialog units of an 8-point template to pixels.
SIZE PixelsOf(const DialogResource &d) { return SIZE{d.cx * 6 / 4, d.cy * 13 / 8}; }

}  // namespace

// --- Pages -----------------------------------------------------------------------------------

CPropertyPage::CPropertyPage(UINT templateId, UINT captionId) : CDialog(templateId, nullptr) {
  // Without a caption id the caption stays empty, and the sheet labels the tab with the caption of
  // the page's dialog template instead.
  if (captionId) LoadStringResource(captionId, &m_strCaption);
}

// The first activation only clears the flag; each later one loads the controls from the members
// again, so that changes made while another page was up become visible. Activate also calls this
// on the old page when the new one refuses.
BOOL CPropertyPage::OnSetActive() {
  if (firstSetActive_) firstSetActive_ = false;
  else UpdateData(FALSE);
  return TRUE;
}

// Moves the controls' contents into the members. FALSE, as after a failed validation, keeps the
// page current: the tab change, Activate and ApplyPages all stop on it.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

// Reports success whatever OnOK did. An override that returns FALSE makes ApplyPages bring this
// page to the front and leaves the sheet open.
BOOL CPropertyPage::OnApply() {
  OnOK();
  return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }

// In a sheet the change goes through PageModified, because the Apply button depends on the flags
// of all the pages; a page without a sheet just keeps its flag.
void CPropertyPage::SetModified(BOOL changed) {
  if (m_pSheet) m_pSheet->PageModified(this, changed);
  else m_bModified = changed;
}

// --- Sheets ----------------------------------------------------------------------------------

CPropertySheet::CPropertySheet(const char *caption, CWnd *parent, UINT selectPage)
    : CDialog(0, parent), m_strCaption(caption), startPage_(selectPage) {}

CPropertySheet::CPropertySheet(UINT captionId, CWnd *parent, UINT selectPage) : CDialog(0, parent), startPage_(selectPage) {
  LoadStringResource(captionId, &m_strCaption);
}

// The pages are not deleted here, as the sheet does not own them. Clearing the back pointer makes
// a later SetModified on a page set its own flag instead of calling a sheet that is gone.
CPropertySheet::~CPropertySheet() {
  if (m_hWnd) DestroyWindow();
  for (CPropertyPage *p : pages_) p->m_pSheet = nullptr;
}

void CPropertySheet::AddPage(CPropertyPage *page) {
  // A null page or one already in the list is ignored, so a page has one index and one tab.
  if (!page || GetPageIndex(page) >= 0) return;
  page->m_pSheet = this;
  pages_.push_back(page);
  // Before the window exists the list alone grows, and OnInitDialog makes the tabs from it.
  // Afterwards the tab is added here, at the page's own index since the page is already in the
  // list. The page area keeps the size measured at the start.
  if (tab_.m_hWnd) {
    CString caption = page->m_strCaption;
    if (caption.IsEmpty())
      if (auto d = AfxFindDialogResource(page->m_nIDTemplate)) caption = CString(d->caption);
    tab_.InsertItem(GetPageCount() - 1, caption);
  }
}

// A page that is not in the list gives index -1, which the other overload ignores.
void CPropertySheet::RemovePage(CPropertyPage *page) { RemovePage(GetPageIndex(page)); }

void CPropertySheet::RemovePage(int index) {
  if (index < 0 || index >= GetPageCount()) return;
  CPropertyPage *page = pages_[std::size_t(index)];
  // The neighbour on the left takes over, or the one on the right for the first page: of three
  // pages, removing 2 activates 1 and removing 0 activates 1. A single page gives -1.
  if (index == active_) {
    // Another page takes its place first; the last page leaves none.
    const int other = index > 0 ? index - 1 : GetPageCount() > 1 ? 1 : -1;
    // The page being removed is not asked through OnKillActive, so it cannot veto its removal and
    // its last edits are not collected.
    if (other >= 0 && m_hWnd) Activate(other, false);
    else active_ = -1;
  }
  if (page->m_hWnd) page->DestroyWindow();
  page->m_pSheet = nullptr;
  pages_.erase(pages_.begin() + index);
  if (tab_.m_hWnd) tab_.DeleteItem(index);
  // Activation above used the indices from before the erase. With page 0 of three removed,
  // Activate(1) set active_ to 1, and that same page is now at 0.
  if (active_ > index) --active_;
  if (tab_.m_hWnd && active_ >= 0) tab_.SetCurSel(active_);
}

// Null for an index out of range, which makes GetActivePage null while active_ is -1.
CPropertyPage *CPropertySheet::GetPage(int index) const {
  return index >= 0 && index < GetPageCount() ? pages_[std::size_t(index)] : nullptr;
}

CPropertyPage *CPropertySheet::GetActivePage() const { return GetPage(active_); }

int CPropertySheet::GetPageIndex(const CPropertyPage *page) const {
  const auto it = std::find(pages_.begin(), pages_.end(), page);
  return it == pages_.end() ? -1 : static_cast<int>(it - pages_.begin());
}

BOOL CPropertySheet::SetActivePage(int index) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  // Without a window the index is only remembered, and OnInitDialog opens the sheet on it. With
  // one, the current page may refuse through OnKillActive and the result is then FALSE.
  if (!m_hWnd) {
    startPage_ = static_cast<UINT>(index);
    return TRUE;
  }
  return Activate(index, true);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage *page) { return SetActivePage(GetPageIndex(page)); }

void CPropertySheet::SetTitle(const char *title) {
  m_strCaption = title;
  if (m_hWnd) SetWindowText(title);
}

// In the sheet's client coordinates, since the pages are children of the sheet and not of the tab
// control. A page size of 200 x 120 gives left 7 + 4 = 11, top 7 + 24 = 31, right 211 and bottom
// 151.
RECT CPropertySheet::PageArea() const {
  return RECT{kMargin + kTabInsetX, kMargin + kTabInsetTop, kMargin + kTabInsetX + pageSize_.cx,
              kMargin + kTabInsetTop + pageSize_.cy};
}

// Called by Activate when a page is first needed, so a page that was not visited has no window;
// ApplyPages and OnCancel skip pages on that ground. FALSE when the template is not registered or
// the window cannot be made.
BOOL CPropertySheet::MakePageWindow(CPropertyPage *page) {
  const auto d = AfxFindDialogResource(page->m_nIDTemplate);
  if (!d) return FALSE;
  page->m_pParentWnd = this;
  if (!page->CreateFromResource(*d, m_hWnd, WS_CHILD, kPageDrops)) return FALSE;
  const RECT area = PageArea();
  // Every page gets the whole page area, so a page smaller than the largest one still covers what
  // lies beneath it.
  page->SetWindowPos(nullptr, area.left, area.top, area.right - area.left, area.bottom - area.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
  return TRUE;
}

// Switches pages in an order that allows a refusal at each step: the old page is asked if askOld
// is set, the new window is made, the new page is told, and only then do active_, the visible page
// and the tab change. On FALSE active_ is as it was.
BOOL CPropertySheet::Activate(int index, bool askOld) {
  if (index < 0 || index >= GetPageCount()) return FALSE;
  if (index == active_ && !ended_) return TRUE;
  CPropertyPage *old = GetActivePage();
  if (askOld && old && old->m_hWnd && !old->OnKillActive()) return FALSE;
  CPropertyPage *next = pages_[std::size_t(index)];
  if (!next->m_hWnd && !MakePageWindow(next)) return FALSE;
  if (!next->OnSetActive()) {
    // Refused: the old page stays current and is told so again.
    if (old && old->m_hWnd) old->OnSetActive();
    // After a click the tab control already shows the new tab, so it is set back to the page that
    // stays.
    if (tab_.m_hWnd && active_ >= 0) tab_.SetCurSel(active_);
    return FALSE;
  }
  // The check against next matters when a page is activated again: it must not be hidden just
  // before it is shown.
  if (old && old != next && old->m_hWnd) old->ShowWindow(SW_HIDE);
  active_ = index;
  next->ShowWindow(SW_SHOW);
  if (tab_.m_hWnd) tab_.SetCurSel(index);
  return TRUE;
}

// Makes the modeless form and returns at once. FALSE when the sheet already has a window.
BOOL CPropertySheet::Create(CWnd *parent, DWORD style, DWORD exStyle) {
  if (m_hWnd) return FALSE;
  if (parent) m_pParentWnd = parent;
  if (style == static_cast<DWORD>(-1)) style = kPopupSheetStyle;
  // OnInitDialog reads this flag during CreateFromResource below and leaves out the button row, so
  // it must be set first.
  m_psh.dwFlags |= PSH_MODELESS;
  ended_ = false;
  DialogResource d;
  d.caption = m_strCaption.str();
  d.style = style & ~WS_VISIBLE;
  d.cx = d.cy = 10;  // sized by OnInitDialog once the pages are known
  (void)exStyle;
  if (!CreateFromResource(d, m_pParentWnd ? m_pParentWnd->m_hWnd : 0, 0, 0)) return FALSE;
  // Only now is the sheet laid out, so it appears once, at its final size, and only if the caller
  // asked for a visible window.
  if (style & WS_VISIBLE) ShowWindow(SW_SHOW);
  return TRUE;
}

// Runs the sheet until OnOK or OnCancel ends the loop and returns the loop's result; -1 means that
// the window could not be made.
INT_PTR CPropertySheet::DoModal() {
  CWnd *parent = m_pParentWnd ? m_pParentWnd : AfxGetMainWnd();
  const HWND owner = parent ? parent->m_hWnd : 0;
  m_psh.dwFlags &= ~PSH_MODELESS;
  ended_ = false;
  m_nModalResult = -1;
  DialogResource d;
  d.caption = m_strCaption.str();
  d.style = kPopupSheetStyle & ~WS_VISIBLE;
  d.cx = d.cy = 10;
  // An owner that was already disabled is left alone and is not enabled at the end, since somebody
  // else disabled it.
  const bool disabled = owner && ::kxplat::IsWindowEnabled(owner);
  if (disabled) ::kxplat::EnableWindow(owner, FALSE);
  if (!CreateFromResource(d, owner, 0, 0)) {
    if (disabled) ::kxplat::EnableWindow(owner, TRUE);
    return -1;
  }
  CenterWindow();
  ShowWindow(SW_SHOWNORMAL);
  const int result = RunModalLoop();
  // The owner is enabled before the sheet is destroyed; a disabled window cannot be activated, so
  // in the other order the activation could pass to some other window.
  if (disabled) ::kxplat::EnableWindow(owner, TRUE);
  if (m_hWnd) DestroyWindow();
  return result;
}

BOOL CPropertySheet::OnInitDialog() {
  // Used only when no page has a registered template.
  pageSize_ = SIZE{200, 120};
  bool any = false;
  for (CPropertyPage *p : pages_) {
    const auto d = AfxFindDialogResource(p->m_nIDTemplate);
    if (!d) continue;
    const SIZE s = PixelsOf(*d);
    // The first measured page replaces the default even if it is smaller; later ones only enlarge
    // the area. A single template of 160 x 80 units gives 240 x 130 pixels.
    pageSize_.cx = any ? std::max(pageSize_.cx, s.cx) : s.cx;
    pageSize_.cy = any ? std::max(pageSize_.cy, s.cy) : s.cy;
    any = true;
  }
  // For a page area of 240 x 130 the tab control is 248 x 158, the client width 262 and, without
  // buttons, the height 172.
  const int tabWidth = pageSize_.cx + 2 * kTabInsetX, tabHeight = pageSize_.cy + kTabInsetTop + kTabInsetBottom;
  tab_.Create(WS_CHILD | WS_VISIBLE | WS_TABSTOP, RECT{kMargin, kMargin, kMargin + tabWidth, kMargin + tabHeight}, this,
              AFX_IDC_TAB_CONTROL);
  for (int i = 0; i < GetPageCount(); ++i) {
    CString caption = pages_[std::size_t(i)]->m_strCaption;
    if (caption.IsEmpty())
      if (auto d = AfxFindDialogResource(pages_[std::size_t(i)]->m_nIDTemplate)) caption = CString(d->caption);
    tab_.InsertItem(i, caption);
  }
  const bool buttons = !(m_psh.dwFlags & PSH_MODELESS);
  const int width = tabWidth + 2 * kMargin;
  int height = tabHeight + 2 * kMargin;
  // The buttons lie below the tab control. In the 240 x 130 case y is 172 and the height grows by
  // 23 + 7 to 202.
  if (buttons) {
    const int y = kMargin + tabHeight + kMargin;
    // The handles are kept in the members named by slot. Apply starts disabled and is enabled by
    // PageModified; on a sheet without this row apply_ must be tested before use.
    struct {
      const char *text;
      int id;
      DWORD style;
      HWND *slot;
    } const row[] = {{"OK", IDOK, BS_DEFPUSHBUTTON, &ok_},
                     {"Cancel", IDCANCEL, BS_PUSHBUTTON, &cancel_},
                     {"Apply", static_cast<int>(ID_APPLY_NOW), BS_PUSHBUTTON | WS_DISABLED, &apply_}};
    // Aligns the row to the right: at width 262 the buttons start at 18, 99 and 180, and the last
    // ends at 255, one margin from the edge.
    int x = width - kMargin - 3 * kButtonWidth - 2 * kButtonGap;
    for (const auto &b : row) {
      *b.slot = CreateWindowExA(0, kButtonClass, b.text, WS_CHILD | WS_VISIBLE | WS_TABSTOP | b.style, x, y, kButtonWidth,
                                kButtonHeight, m_hWnd, static_cast<HMENU>(b.id), 0, nullptr);
      x += kButtonWidth + kButtonGap;
    }
    height += kButtonHeight + kMargin;
  }
  RECT frame{0, 0, width, height};
  // The sizes so far are of the client area; this adds the border and caption for the sheet's own
  // styles.
  AdjustWindowRectEx(&frame, GetStyle(), FALSE, static_cast<DWORD>(GetWindowLongA(m_hWnd, GWL_EXSTYLE)));
  SetWindowPos(nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  // A start index past the end opens the last page. No old page is asked, as none has been shown
  // in this window.
  if (GetPageCount() > 0) Activate(std::min<int>(static_cast<int>(startPage_), GetPageCount() - 1), false);
  return TRUE;
}

// Apply is enabled as long as at least one page is modified, so clearing the flag of one page does
// not disable it while another still has changes.
void CPropertySheet::PageModified(CPropertyPage *page, BOOL changed) {
  page->m_bModified = changed;
  const bool any = std::any_of(pages_.begin(), pages_.end(), [](const CPropertyPage *p) { return p->m_bModified; });
  if (apply_) ::kxplat::EnableWindow(apply_, any ? TRUE : FALSE);
}

BOOL CPropertySheet::ApplyPages() {
  CPropertyPage *current = GetActivePage();
  // The visible page still holds edits in its controls; they must reach its members before any
  // OnApply reads them.
  if (current && current->m_hWnd && !current->OnKillActive()) return FALSE;
  for (CPropertyPage *p : pages_) {
    if (!p->m_hWnd) continue;
    if (!p->OnApply()) {
      // The refusing page is brought up without asking the current one, which has already passed
      // OnKillActive. Pages earlier in the list have been applied by then, yet all the modified
      // flags stay set.
      Activate(GetPageIndex(p), false);
      return FALSE;
    }
  }
  for (CPropertyPage *p : pages_) p->m_bModified = FALSE;
  if (apply_) ::kxplat::EnableWindow(apply_, FALSE);
  return TRUE;
}

// A refused apply leaves the sheet open. Outside a modal loop only the result and ended_ are
// recorded here; the window is not destroyed.
void CPropertySheet::OnOK() {
  if (!ApplyPages()) return;
  ended_ = true;
  m_nModalResult = IDOK;
  if (InModalLoop()) EndModalLoop(IDOK);
}

// Unlike OnOK this cannot be refused. Only pages with a window are reset.
void CPropertySheet::OnCancel() {
  for (CPropertyPage *p : pages_)
    if (p->m_hWnd) p->OnReset();
  ended_ = true;
  m_nModalResult = IDCANCEL;
  if (InModalLoop()) EndModalLoop(IDCANCEL);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam) {
  if (HiWord(wParam) == static_cast<int>(BN_CLICKED) && LoWord(wParam) == static_cast<int>(ID_APPLY_NOW)) {
    ApplyPages();
    return TRUE;
  }
  return CDialog::OnCommand(wParam, lParam);
}

// A click on a tab arrives as two notices: TCN_SELCHANGING, where the old page may refuse, and
// TCN_SELCHANGE, where the pages are switched.
BOOL CPropertySheet::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT *result) {
  auto *header = reinterpret_cast<NMHDR *>(static_cast<std::intptr_t>(lParam));
  if (!header || header->idFrom != AFX_IDC_TAB_CONTROL) return CDialog::OnNotify(wParam, lParam, result);
  if (header->code == TCN_SELCHANGING) {
    CPropertyPage *old = GetActivePage();
    const bool refused = old && old->m_hWnd && !old->OnKillActive();
    // Remembers that OnKillActive has already run, so that Activate does not run the old page's
    // validation a second time for the same click.
    killedByTab_ = !refused;
    *result = refused ? TRUE : FALSE;
    return TRUE;
  }
  if (header->code == TCN_SELCHANGE) {
    const bool asked = killedByTab_;
    killedByTab_ = false;
    Activate(tab_.GetCurSel(), !asked);
    *result = 0;
    return TRUE;
  }
  return FALSE;
}

// The second condition ends the loop once OnOK or OnCancel has set ended_.
BOOL CPropertySheet::ContinueModal() { return CDialog::ContinueModal() && !ended_; }

// Sends the button's command straight to the sheet, so it needs no button window. TRUE says that
// the command was sent, not that the pages accepted it; an unknown button or a sheet without a
// window gives FALSE.
BOOL CPropertySheet::PressButton(int button) {
  const int id = button == PSBTN_OK ? IDOK : button == PSBTN_CANCEL ? IDCANCEL
                 : button == PSBTN_APPLYNOW ? static_cast<int>(ID_APPLY_NOW) : 0;
  if (!id || !m_hWnd) return FALSE;
  SendMessage(WM_COMMAND, MakeWParam(id, BN_CLICKED), 0);
  return TRUE;
}

}  // namespace kxmfc
