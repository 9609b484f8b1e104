// The Advanced page of the digital camera sheet: every attribute of the
// camera file with the sub-attributes of each list value's current choice,
// and the selected attribute's value edited in user units (an integer) or
// chosen by name (a list). Every change goes into the camera object at
// once, and the Basic page is refilled, since choices change the section.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>

#include "attribute.h"
#include "camerainfo.h"
#include "digcampages.h"
#include "integer.h"
#include "list.h"

namespace vyrapanels {

using namespace kxmfc;

namespace {

constexpr UINT kWarningIcon = 0x30;

// The display precision is the camera file's: kept to what a double shows.
int ShownPrecision(int precision) { return std::clamp(precision, 0, 15); }

// A precision of 2 shows 1.5 as "1.50"; a negative precision counts as 0 and one above 15 as 15.
std::string UserText(double number, int precision) {
  char text[400];  // the widest double in "%f" with 15 decimals fits
  std::snprintf(text, sizeof text, "%01.*f", ShownPrecision(precision), number);
  return text;
}

}  // namespace

// Walks depth first with its own stack, so sub-attributes follow directly below the attribute
// whose choice brings them. The lines point into the given attributes and own nothing: they are
// valid only as long as those values stay in place.
std::vector<AttributeLine> AttributeLines(std::vector<CameraAttribute> &attributes) {
  std::vector<AttributeLine> lines;
  struct Level {
    std::vector<CameraAttribute> *list;
    std::size_t next;
  };
  // One level per list being walked: the top attributes, then the
  // sub-attributes of each current choice below them.
  std::vector<Level> levels{{&attributes, 0}};
  while (!levels.empty()) {
    Level &level = levels.back();
    if (level.next >= level.list->size()) {
      levels.pop_back();
      continue;
    }
    // The position is advanced before a deeper level is pushed. The push may move the stack's
    // storage and leave the reference to this level dangling, so the reference is not used after
    // it.
    CameraAttribute &attribute = (*level.list)[level.next++];
    const std::size_t indent = 2 * (levels.size() - 1);
    CameraValue *value = attribute.Value();
    lines.push_back({std::string(indent, ' ') + attribute.Name(), value});
    // The line is already added here, so an attribute without a value still shows, with a null
    // pointer. The top list counts as level one, which allows kMostSubAttributeDepth levels of
    // sub-attributes below it.
    if (!value || !value->IsList() || levels.size() > static_cast<std::size_t>(kMostSubAttributeDepth)) continue;
    if (std::vector<CameraAttribute> *sub = value->GetSubAttributes(); sub && !sub->empty())
      levels.push_back({sub, 0});
  }
  return lines;
}

BOOL CDigAdvCamProp::OnInitDialog() {
  CVyraPage::OnInitDialog();
  m_numberSpin.CreateWithBuddy(this, ItemObject(*this, IDC_A_NUMBER), -32768, 32767, IDC_A_NUMBER_SPIN, 168);
  // Number field and choice box both start hidden; OnSelection shows the one that suits the
  // selected value.
  m_numberSpin.ShowWithBuddy(SW_HIDE);
  if (const HWND choice = Item(IDC_A_CHOICE)) ::kxplat::ShowWindow(choice, SW_HIDE);
  MapCommand(LBN_SELCHANGE, IDC_A_LIST, [this] { OnSelection(); });
  MapCommand(EN_CHANGE, IDC_A_NUMBER, [this] { OnNumberEdit(); });
  MapCommand(CBN_SELCHANGE, IDC_A_CHOICE, [this] { OnChoice(); });
  MapNotify(UDN_DELTAPOS, IDC_A_NUMBER_SPIN, [this](NMHDR *header, LRESULT *result) {
    OnSpinDelta(reinterpret_cast<NMUPDOWN *>(header)->iDelta);
    *result = 0;
  });
  MapCommand(BN_CLICKED, IDC_DIGCAM_RESET, [this] { OnReset(); });
  if (Popup())
    if (const HWND reset = Item(IDC_DIGCAM_RESET)) ::kxplat::ShowWindow(reset, SW_HIDE);
  m_bReady = 1;
  SetModified(FALSE);
  return TRUE;
}

long CDigAdvCamProp::FillCamera(CameraInfo *camera) {
  // A refused camera leaves the list and the current camera as they were.
  if (!camera || !UsableCamera(camera)) return -1;
  const HWND list = Item(IDC_A_LIST);
  // The old lines carry pointers into the previous contents, so they go before any new ones are
  // added.
  if (list) ::kxplat::SendMessageA(list, LB_RESETCONTENT, 0, 0);
  m_pCamera = camera;
  if (!list) return 0;
  const std::vector<AttributeLine> lines = AttributeLines(camera->GetAttributes());
  for (const AttributeLine &line : lines) {
    const LRESULT at = ::kxplat::SendMessageA(list, LB_ADDSTRING, 0,
                                              static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(line.text.c_str())));
    // The returned index is used, not a running count, so the pointer lands on the right line even
    // if the list places it elsewhere. A negative result means the line was not added.
    if (at >= 0)
      ::kxplat::SendMessageA(list, LB_SETITEMDATA, static_cast<WPARAM>(at),
                             static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(line.value)));
  }
  if (!lines.empty()) {
    ::kxplat::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(m_nSelected), 0);
    // Setting the selection by message sends no LBN_SELCHANGE, so the controls are refreshed by a
    // direct call. If the remembered line no longer exists, OnSelection moves to the last one.
    OnSelection();
  }
  return 0;
}

long CDigAdvCamProp::SaveCamera(CameraInfo *camera) {
  // Every change is in the camera already.
  if (!camera || !UsableCamera(camera)) return -1;
  return 0;
}

// Gives back the pointer FillCamera stored with the line. It is null without a list or selection,
// and also for an attribute that has no value, so callers must check it.
CameraValue *CDigAdvCamProp::SelectedValue() const {
  const HWND list = Item(IDC_A_LIST);
  if (!list) return nullptr;
  const LRESULT at = ::kxplat::SendMessageA(list, LB_GETCURSEL, 0, 0);
  if (at < 0) return nullptr;
  const LRESULT data = ::kxplat::SendMessageA(list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0);
  return reinterpret_cast<CameraValue *>(static_cast<std::intptr_t>(data));
}

void CDigAdvCamProp::ShowNumber(const CameraValueInteger &value) {
  double user = 0;
  value.GetCurrentValue(user);
  // Setting the text raises EN_CHANGE, which OnNumberEdit ignores while m_bEcho is 0. Otherwise
  // the rounded display would be stored: at precision 2, a value of 1.234 would turn into 1.23.
  m_bEcho = 0;
  SetText(IDC_A_NUMBER, UserText(user, value.DisplayPrecision()).c_str());
  m_bEcho = 1;
}

void CDigAdvCamProp::OnSelection() {
  m_bReady = 0;
  const HWND list = Item(IDC_A_LIST);
  LRESULT at = list ? ::kxplat::SendMessageA(list, LB_GETCURSEL, 0, 0) : -1;
  if (at < 0 && list) {
    const LRESULT count = ::kxplat::SendMessageA(list, LB_GETCOUNT, 0, 0);
    if (count > 0) {
      at = count - 1;
      ::kxplat::SendMessageA(list, LB_SETCURSEL, static_cast<WPARAM>(at), 0);
    }
  }
  if (at >= 0) m_nSelected = static_cast<int>(at);
  CameraValue *value = SelectedValue();
  const HWND choice = Item(IDC_A_CHOICE);
  // The kind is tested before each cast, since static_cast itself checks nothing.
  if (value && value->IsInteger()) {
    const auto &integer = static_cast<const CameraValueInteger &>(*value);
    if (choice) ::kxplat::ShowWindow(choice, SW_HIDE);
    m_numberSpin.ShowWithBuddy(SW_SHOW);
    // A value with an increment of zero cannot be stepped, so its field and spin are shown but
    // disabled.
    m_numberSpin.EnableWithBuddy(integer.Increment() != 0.0 ? TRUE : FALSE);
    ShowNumber(integer);
    SetText(IDC_A_UNITS, integer.UnitsStr().c_str());
  } else if (value && value->IsList()) {
    const auto &entries = static_cast<const CameraValueList &>(*value);
    m_numberSpin.ShowWithBuddy(SW_HIDE);
    if (choice) {
      ::kxplat::ShowWindow(choice, SW_SHOW);
      ::kxplat::SendMessageA(choice, CB_RESETCONTENT, 0, 0);
      std::string current;
      entries.GetCurrentValue(current);
      const std::vector<std::string> &names = entries.Names();
      for (const std::string &name : names)
        ::kxplat::SendMessageA(choice, CB_ADDSTRING, 0, static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(name.c_str())));
      // The position among the names serves as the index in the box, which requires the box to
      // keep the order in which they were added. A current name not among them leaves the box
      // without a selection.
      const auto found = std::find(names.begin(), names.end(), current);
      if (found != names.end())
        ::kxplat::SendMessageA(choice, CB_SETCURSEL, static_cast<WPARAM>(found - names.begin()), 0);
    }
    SetText(IDC_A_UNITS, "");
  } else if (value && value->IsIntList()) {
    // Shown as it is: the page edits neither of its parts.
  } else {
    ShowMessage(kUnknownKind, kWarningIcon);
  }
  m_bReady = 1;
}

// The caller reads Listening() before it touches any control and passes the result in; without it,
// the Basic page is still refilled but no change is announced.
void CDigAdvCamProp::Changed(bool listening) {
  if (auto *sheet = dynamic_cast<CDigCamPropSheet *>(m_pVyraSheet); sheet && sheet->m_pBasic && m_pCamera)
    sheet->m_pBasic->QuietFillCamera(m_pCamera);
  if (listening) {
    Send(kNoticeApplyNow);
    SetModified(TRUE);
  }
}

void CDigAdvCamProp::OnSpinDelta(int delta) {
  CameraValue *value = SelectedValue();
  if (!value || !value->IsInteger() || delta == 0) return;
  auto &integer = static_cast<CameraValueInteger &>(*value);
  const bool listening = Listening();
  // Only the sign of the delta counts; the size of the step is the value's own. The field is then
  // filled from the value, not from the spin's position.
  if (delta > 0) integer.IncrementValue();
  else integer.DecrementValue();
  ShowNumber(integer);
  Changed(listening);
}

void CDigAdvCamProp::OnNumberEdit() {
  if (!m_bEcho) return;
  CameraValue *value = SelectedValue();
  if (!value || !value->IsInteger()) return;
  auto &integer = static_cast<CameraValueInteger &>(*value);
  const bool listening = Listening();
  char text[64] = {};
  if (const HWND edit = Item(IDC_A_NUMBER)) ::kxplat::GetWindowTextA(edit, text, sizeof text);
  double number = 0;
  // Reads at most ten characters and stops at the first one that does not belong to a number, so
  // "12abc" counts as 12.
  if (std::sscanf(text, "%10lf", &number) == 1) {
    double lo = integer.Min(), hi = integer.Max();
    // Limits given in reverse order are put right before the comparison.
    if (lo > hi) std::swap(lo, hi);
    // With a maximum of 100, typing 250 shows and stores 100. The echo is off during the rewrite
    // so that this handler is not entered again.
    if (number > hi) {
      m_bEcho = 0;
      SetText(IDC_A_NUMBER, UserText(hi, integer.DisplayPrecision()).c_str());
      m_bEcho = 1;
      integer.SetCurrentValue(hi);
    } else if (number >= lo) {
      // With a minimum of 10, the "1" typed on the way to "15" is not stored, and the field is
      // left alone so that typing can go on.
      integer.SetCurrentValue(number);
    }
    // Below the minimum (or no number at all) nothing is stored.
  }
  Changed(listening);
}

void CDigAdvCamProp::OnChoice() {
  CameraValue *value = SelectedValue();
  const HWND choice = Item(IDC_A_CHOICE);
  if (!value || !value->IsList() || !choice) return;
  const bool listening = Listening();
  const LRESULT at = ::kxplat::SendMessageA(choice, CB_GETCURSEL, 0, 0);
  if (at < 0) return;
  const LRESULT length = ::kxplat::SendMessageA(choice, CB_GETLBTEXTLEN, static_cast<WPARAM>(at), 0);
  if (length < 0) return;
  // CB_GETLBTEXTLEN does not count the terminating zero that CB_GETLBTEXT writes, hence one more
  // character, which is cut off again afterwards.
  std::string name(static_cast<std::size_t>(length) + 1, '\0');
  ::kxplat::SendMessageA(choice, CB_GETLBTEXT, static_cast<WPARAM>(at),
                         static_cast<LPARAM>(reinterpret_cast<std::intptr_t>(name.data())));
  name.resize(std::strlen(name.c_str()));
  // The refill that follows rebuilds the list and its pointers, so the value fetched above must
  // not be used after it.
  static_cast<CameraValueList &>(*value).SetCurrentValue(name);
  // The choice may bring other sub-attributes: the list is built again on
  // the same line number.
  QuietFillCamera(m_pCamera);
  Changed(listening);
}

}  // namespace vyrapanels
