// CMaxBufDlg: the number of buffer slots the driver makes when it starts
// (QVVYRABUFS), read and written where the driver of this platform reads it.
#include <cstring>

#include "registry.h"
#include "vyradialogs.h"

namespace vyrapanels {

using namespace kxplat;

CMaxBufDlg::CMaxBufDlg(kxmfc::CWnd *parent) : CDialog(IDD_MAXBUFFERS, parent) {}

const char *CMaxBufDlg::BufferKey() {
  // The top bit of the version is clear on the NT family.
  return (GetVersion() & 0x80000000u) == 0 ? kServiceKey : kProductKey;
}

std::uint32_t CMaxBufDlg::ReadMaxBuffers() {
  RegKey key = 0;
  if (RegOpenKeyEx(kRegLocalMachine, BufferKey(), 0, kRegRead, &key) != kRegSuccess) return kDefaultMaxBuffers;
  std::uint8_t data[8] = {};
  std::uint32_t type = 0, size = sizeof data;
  const bool read = RegQueryValueEx(key, "QVVYRABUFS", &type, data, &size) == kRegSuccess;
  RegCloseKey(key);
  // What the driver takes, and nothing else: any other type or size, or a
  // count it refuses, means the driver's default.
  if (!read || type != kRegDword || size != 4) return kDefaultMaxBuffers;
  std::uint32_t value = 0;
  std::memcpy(&value, data, 4);
  return value >= 1 && value <= 32767 ? value : kDefaultMaxBuffers;
}

BOOL CMaxBufDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  if (m_spin.m_hWnd && !IsWindow(m_spin.m_hWnd)) m_spin.Detach();  // from an earlier run
  m_spin.CreateWithBuddy(this, GetDlgItem(IDC_MAXBUF_EDIT), 30, 32767, IDC_MAXBUF_SPIN, 170);
  m_nValue = ReadMaxBuffers();
  m_spin.SetPos(static_cast<int>(m_nValue & 0xFFFF));
  return TRUE;
}

void CMaxBufDlg::OnOK() {
  m_nValue = static_cast<std::uint32_t>(m_spin.GetPos()) & 0xFFFF;
  RegKey key = 0;
  if (RegCreateKeyEx(kRegLocalMachine, BufferKey(), kRegAllAccess, &key, nullptr) == kRegSuccess) {
    const std::uint32_t value = m_nValue;
    // A failed write is not reported: the driver keeps what it had.
    RegSetValueEx(key, "QVVYRABUFS", kRegDword, reinterpret_cast<const std::uint8_t *>(&value), 4);
    RegCloseKey(key);
  }
  EndDialog(IDOK);
}

}  // namespace vyrapanels
