// What every property sheet and page of the library shares: the sheet's
// operation set (InitSheet, SaveSheet, SetRunMode, the frame window and the
// node id, the WM_USER+12 handler, the close and destroy rules, the window
// start that makes every page once) and the pages' conventions (the ready
// flag that keeps the program's own fill from raising notices, the record
// and channel they edit, the notices to the frame).
#pragma once

#include <memory>

#include "afxdlgs.h"
#include "ringctrl.h"
#include "vyrapanels.h"

class CameraInfo;

namespace vyrapanels {

using kxmfc::BOOL;
using kxmfc::CWnd;
using kxmfc::LPARAM;
using kxmfc::LRESULT;
using kxmfc::WPARAM;
using kxplat::FALSE;
using kxplat::TRUE;

// Style of a sheet in a window of its own: popup, caption, system menu,
// modal frame, absolute alignment; not visible.
constexpr DWORD kPopupSheetStyle = 0x80C80081;

// The notices: only to a frame window that exists.
void SendNotice(HWND frame, std::uint32_t nodeId, std::uint32_t code);
void PostNotice(HWND frame, std::uint32_t nodeId, std::uint32_t code);

// The analog camera record of a channel: the data of the record's camera
// handle for that channel, or null when the channel is out of range or its
// handle (the handle's first 56 bytes, then the record) cannot be read.
PCI_VYRA_ANALOG_CAMERA *ChannelCamera(const PCI_VYRA_INTERFACE *record, std::uint32_t channel);

class CVyraSheet : public kxmfc::CPropertySheet {
 public:
  CVyraSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);
  CVyraSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup);

  virtual long InitSheet(PCI_VYRA_INTERFACE *record, int channel) = 0;
  virtual long SaveSheet(PCI_VYRA_INTERFACE *record) = 0;
  virtual long SetRunMode(std::uint32_t mode) = 0;
  // The digital sheets' camera-object forms; the others lack them, so the
  // frame's bits 0x04 and 0x10 do nothing there.
  virtual bool HasCameraOperations() const { return false; }
  virtual long InitSheet(CameraInfo *) { return 0; }
  virtual long SaveSheet(CameraInfo *) { return 0; }

  HWND GetFrameHandle() const { return m_hFrame; }
  void SetFrameHandle(HWND frame) { m_hFrame = frame; }
  std::uint32_t GetNodeId() const { return m_nNodeId; }
  void SetNodeId(std::uint32_t id) { m_nNodeId = id; }
  bool IsPopup() const { return m_bPopup != 0; }
  std::uint32_t CurrentChannel() const { return m_nChannel; }

  // WM_USER+12: the bits in their order; 0.
  LRESULT OnFrameMessage(UINT wparam, std::int32_t lparam);
  // Whether the frame's refill bit (0x08) refills the sheet; the 2851's
  // camera sheet refills only through InitSheet and its reset.
  virtual bool RefillsOnRequest() const { return true; }
  void SendNotice(std::uint32_t code) const { vyrapanels::SendNotice(m_hFrame, m_nNodeId, code); }
  void PostNotice(std::uint32_t code) const { vyrapanels::PostNotice(m_hFrame, m_nNodeId, code); }

  BOOL OnInitDialog() override;
  void OnClose() override;
  void OnDestroy() override;

 protected:
  // Removes, deletes and clears each page, then destroys the sheet's
  // window (the destructors of the sheet classes call it).
  template <class... Page>
  void DeletePages(Page *&...pages) {
    (DeletePage(pages), ...);
    if (m_hWnd) DestroyWindow();
  }
  template <class Page>
  void DeletePage(Page *&page) {
    if (!page) return;
    RemovePage(page);
    delete page;
    page = nullptr;
  }

  std::uint32_t m_bPopup;
  HWND m_hFrame = 0;
  std::uint32_t m_nNodeId = 0;
  imgItypeEnum m_nType;
  std::uint32_t m_nChannel = 0;

 private:
  void MapFrameMessage();
};

// A page of an interface sheet: the ready flag, the record and channel it
// edits and its sheet.
class CVyraPage : public kxmfc::CPropertyPage {
 public:
  CVyraPage(UINT templateId, CVyraSheet *sheet) : CPropertyPage(templateId), m_pVyraSheet(sheet) {}

  std::uint32_t m_bReady = 0;
  PCI_VYRA_INTERFACE *m_pRecord = nullptr;
  std::uint32_t m_nChannel = 0;

  // The fill as the sheet and a reset run it: the ready flag cleared around
  // it, so the change notifications it causes send nothing.
  long QuietFill(PCI_VYRA_INTERFACE *record, std::uint32_t channel);
  virtual long Fill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) = 0;
  virtual void Save(PCI_VYRA_INTERFACE *) {}
  virtual void SetRunMode(std::uint32_t) {}

 protected:
  PCI_VYRA_ANALOG_DATA *Analog() const { return m_pRecord ? m_pRecord->AnalogData : nullptr; }
  // A user's change: ignored unless ready and the frame exists; sends the
  // code and marks the page modified.
  void UserChange(std::uint32_t code);
  bool Listening() const;
  void Send(std::uint32_t code) const;
  void Post(std::uint32_t code) const;
  bool Popup() const { return m_pVyraSheet && m_pVyraSheet->IsPopup(); }
  // The reset of the conventions: refill from the record, 0x0211 when
  // embedded, then 0x0080.
  void RefillReset();
  // The apply of a page that saves the sheet.
  BOOL SaveSheetApply();

  // Controls by id (null before the window exists).
  HWND Item(int id) const { return m_hWnd ? ::kxplat::GetDlgItem(m_hWnd, id) : 0; }
  int Selection(int id) const;
  void Select(int id, std::uint32_t index);
  void Enable(int id, bool on);
  void FillCombo(int id, std::initializer_list<const char *> items);
  void SetText(int id, const char *text);

  CVyraSheet *m_pVyraSheet;
};

// A selection as a record value; a combo without a selection writes
// nothing, so a value the list cannot show is kept rather than turned into
// -1.
inline bool Store(int selection, std::uint32_t *field) {
  if (selection < 0) return false;
  *field = static_cast<std::uint32_t>(selection);
  return true;
}
inline CWnd *ItemObject(const CWnd &page, int id) { return page.GetDlgItem(id); }

// A numeric edit's spin control made beside it: its position and its
// enable and show together with the edit.
std::uint32_t SpinPosition(const CRingCtrlVal &spin);
void SetSpinPosition(CRingCtrlVal &spin, std::uint32_t value);

}  // namespace vyrapanels
