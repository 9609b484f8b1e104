/*
 * Carries the traffic between a sheet, its pages and the frame window that hosts it. Requests
 * arrive as one message whose bits OnFrameMessage turns into calls on the sheet's virtual methods.
 * In the other direction, pages report through their sheet, which adds its node id and sends or
 * posts a notice if the frame still exists. The ready flag separates a user's edits from the
 * program's own fills, and the control helpers tolerate a window that has not been created yet.
 */
#include "sheetbase.h"

#include "imgr.h"
#include "memprobe.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

LPARAM NodeParam(std::uint32_t nodeId) { return static_cast<LPARAM>(nodeId); }

}  // namespace

// Waits until the frame has handled the notice; PostNotice only queues it and returns.
void SendNotice(HWND frame, std::uint32_t nodeId, std::uint32_t code) {
  if (frame && ::kxplat::IsWindow(frame)) ::kxplat::SendMessageA(frame, WM_SHEET_NOTICE, code, NodeParam(nodeId));
}

void PostNotice(HWND frame, std::uint32_t nodeId, std::uint32_t code) {
  if (frame && ::kxplat::IsWindow(frame)) ::kxplat::PostMessageA(frame, WM_SHEET_NOTICE, code, NodeParam(nodeId));
}

// Handle and camera record are each probed before anything is read through them. Channels 0 to 3
// are valid; 4 already gives null.
PCI_VYRA_ANALOG_CAMERA *ChannelCamera(const PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  if (!record || channel >= 4) return nullptr;
  const IMGR_OBJECT *handle = record->CameraHandle[channel];
  if (!handle || kxplat::IsBadReadPtr(handle, sizeof(IMGR_OBJECT))) return nullptr;
  auto *camera = static_cast<PCI_VYRA_ANALOG_CAMERA *>(handle->Data);
  if (!camera || kxplat::IsBadReadPtr(camera, sizeof(PCI_VYRA_ANALOG_CAMERA))) return nullptr;
  return camera;
}

// --- Sheets ----------------------------------------------------------------------------------

CVyraSheet::CVyraSheet(const char *caption, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CPropertySheet(caption ? caption : "", parent, firstPage), m_bPopup(popup ? 1 : 0), m_nType(type) {
  MapFrameMessage();
}

CVyraSheet::CVyraSheet(UINT captionId, CWnd *parent, UINT firstPage, imgItypeEnum type, int popup)
    : CPropertySheet(captionId, parent, firstPage), m_bPopup(popup ? 1 : 0), m_nType(type) {
  MapFrameMessage();
}

void CVyraSheet::MapFrameMessage() {
  MapMessage(WM_SHEET_REQUEST, [this](WPARAM w, LPARAM l) { return OnFrameMessage(w, l); });
}

// One message may carry several bits, but they share a single lparam, read as a run mode or as a
// pointer depending on the bit. Saves run before fills.
LRESULT CVyraSheet::OnFrameMessage(UINT wparam, std::int32_t lparam) {
  // Going through the unsigned type keeps an address with the top bit set from being sign-extended
  // where pointers are wider than 32 bits.
  const auto pointer = static_cast<std::uintptr_t>(static_cast<std::uint32_t>(lparam));
  if (wparam & kFrameSetRunMode) SetRunMode(static_cast<std::uint32_t>(lparam));
  if (wparam & kFrameSaveInterface) SaveSheet(reinterpret_cast<PCI_VYRA_INTERFACE *>(pointer));
  if (HasCameraOperations()) {
    if (wparam & kFrameSaveCamera) SaveSheet(reinterpret_cast<CameraInfo *>(pointer));
    if (wparam & kFrameInitCamera) InitSheet(reinterpret_cast<CameraInfo *>(pointer));
  }
  if ((wparam & kFrameInitInterface) && RefillsOnRequest())
    InitSheet(reinterpret_cast<PCI_VYRA_INTERFACE *>(pointer), static_cast<int>(m_nChannel));
  return 0;
}

BOOL CVyraSheet::OnInitDialog() {
  // A popup keeps OK, Cancel and Apply: the modeless flag is off while the
  // platform sets the sheet up. An embedded sheet loses them.
  if (m_bPopup) m_psh.dwFlags &= ~PSH_MODELESS;
  const BOOL result = CPropertySheet::OnInitDialog();
  if (m_bPopup) m_psh.dwFlags |= PSH_MODELESS;
  // Every page's window exists before the first fill.
  for (int i = 0; i < GetPageCount(); ++i) SetActivePage(i);
  // Activating every page left the last one in front, so the first is brought back.
  if (GetPageCount() > 0) SetActivePage(0);
  return result;
}

// Ends only the modal loop; the window stays until the code that ran the loop destroys it.
void CVyraSheet::OnClose() { EndModalLoop(0); }

void CVyraSheet::OnDestroy() {
  RECT r{};
  GetWindowRect(&r);
  if (m_hFrame && ::kxplat::IsWindow(m_hFrame)) {
    // Left goes in the high word and top in the low one: 100 and 50 give 0x00640032. The mask
    // stops a negative top from overwriting left. This value takes the place of the node id, so
    // PostNotice is not used.
    const auto packed = static_cast<std::uint32_t>(r.left) << 16 | (static_cast<std::uint32_t>(r.top) & 0xFFFF);
    ::kxplat::PostMessageA(m_hFrame, WM_SHEET_NOTICE, kNoticeDestroyed, static_cast<LPARAM>(packed));
  }
  CPropertySheet::OnDestroy();
}

// --- Pages -----------------------------------------------------------------------------------

long CVyraPage::QuietFill(PCI_VYRA_INTERFACE *record, std::uint32_t channel) {
  m_bReady = 0;
  const long result = Fill(record, channel);
  m_bReady = 1;
  return result;
}

bool CVyraPage::Listening() const {
  if (!m_bReady || !m_pVyraSheet) return false;
  const HWND frame = m_pVyraSheet->GetFrameHandle();
  return frame && ::kxplat::IsWindow(frame);
}

void CVyraPage::UserChange(std::uint32_t code) {
  if (!Listening()) return;
  Send(code);
  SetModified(TRUE);
}

void CVyraPage::Send(std::uint32_t code) const {
  if (m_pVyraSheet) m_pVyraSheet->SendNotice(code);
}

void CVyraPage::Post(std::uint32_t code) const {
  if (m_pVyraSheet) m_pVyraSheet->PostNotice(code);
}

void CVyraPage::RefillReset() {
  if (m_pRecord) {
    QuietFill(m_pRecord, m_nChannel);
    if (!Popup()) Post(kNoticeRefilled);
  }
  Post(kNoticeReset);
}

// Saving goes through the sheet, so the other pages its SaveSheet covers are written as well.
BOOL CVyraPage::SaveSheetApply() {
  if (!m_pRecord) return FALSE;
  if (m_pVyraSheet) m_pVyraSheet->SaveSheet(m_pRecord);
  SetModified(FALSE);
  Send(kNoticeApplied);
  return TRUE;
}

// A missing control and a combo without a selection both give -1, which Store refuses to write.
int CVyraPage::Selection(int id) const {
  const HWND item = Item(id);
  return item ? ::kxplat::SendMessageA(item, CB_GETCURSEL, 0, 0) : -1;
}

void CVyraPage::Select(int id, std::uint32_t index) {
  // An index past the list selects nothing, as the combo box answers.
  if (const HWND item = Item(id)) ::kxplat::SendMessageA(item, CB_SETCURSEL, index, 0);
}

void CVyraPage::Enable(int id, bool on) {
  if (const HWND item = Item(id)) ::kxplat::EnableWindow(item, on ? TRUE : FALSE);
}

// Old rows are cleared first, so a second call replaces the list. In an unsorted combo the order
// of the items becomes the row numbers used by Select and Selection.
void CVyraPage::FillCombo(int id, std::initializer_list<const char *> items) {
  const HWND item = Item(id);
  if (!item) return;
  ::kxplat::SendMessageA(item, CB_RESETCONTENT, 0, 0);
  for (const char *text : items)
    ::kxplat::SendMessageA(item, CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(text)));
}

void CVyraPage::SetText(int id, const char *text) {
  if (const HWND item = Item(id)) ::kxplat::SetWindowTextA(item, text);
}

// The low word of the reply is the position and the high word flags an error, so the mask drops
// the flag: 0x000101F4 gives 500.
std::uint32_t SpinPosition(const CRingCtrlVal &spin) {
  if (!spin.m_hWnd) return 0;
  return static_cast<std::uint32_t>(spin.SendMessage(UDM_GETPOS)) & 0xFFFF;
}

// Only 16 bits are passed on: 70000 would arrive as 4464.
void SetSpinPosition(CRingCtrlVal &spin, std::uint32_t value) {
  if (spin.m_hWnd) spin.SendMessage(UDM_SETPOS, 0, MakeLong(static_cast<int>(value & 0xFFFF), 0));
}

}  // namespace vyrapanels
