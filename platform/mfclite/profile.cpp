// The application's profile on its INI file in the Windows folder, the
// recent-file list kept there, and the temporary folder.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <strings.h>

#include "afxwin.h"
#include "hostpath.h"
#include "ini.h"
#include "sysfolder.h"

namespace kxmfc {

namespace {

constexpr char kRecentSection[] = "Recent File List";

struct IniCloser {
  void operator()(IniObject *ini) const { IniDispose(ini); }
};
using IniPtr = std::unique_ptr<IniObject, IniCloser>;

// The file as it is now; a missing file reads as an empty one.
IniPtr Load(const std::string &path, bool *ok) {
  // If no object can be made, the result is null and *ok is false, so callers must test ok before
  // they use the pointer.
  IniPtr ini(IniNew(0));
  *ok = ini != nullptr;
  if (!ini) return ini;
  const std::int32_t r = IniReadFromFile(ini.get(), path.c_str());
  // A file that cannot be opened leaves *ok true with an empty object, so reads fall back to their
  // defaults and a write can still go ahead. Any other negative result clears *ok, which stops
  // WriteProfileString from writing back a file it could not read in full.
  if (r < 0 && r != kIniCannotOpen) *ok = false;
  return ini;
}

// On failure *out keeps its old value; GetProfileString relies on this by loading the default into
// it first.
bool ReadText(IniHandle ini, const char *section, const char *entry, std::string *out) {
  if (!IniItemExists(ini, section, entry)) return false;
  // Values are short lines; the buffer holds any line the file may carry.
  std::string buffer(4096, '\0');
  if (!IniGetStringIntoBuffer(ini, section, entry, buffer.data(), static_cast<std::uint32_t>(buffer.size())))
    return false;
  // Cuts the 4096 bytes down to the text before the first NUL.
  buffer.resize(std::strlen(buffer.c_str()));
  *out = std::move(buffer);
  return true;
}

}  // namespace

std::string CWinApp::ProfilePath() const {
  const std::string name = m_strExeName.empty() ? m_strAppName : m_strExeName;
  std::string folder = kxplat::WindowsFolderText();
  // The separator is added only when needed: folder C:\Windows and name App give
  // C:\Windows\App.ini.
  if (!folder.empty() && folder.back() != '\\' && folder.back() != '/') folder += '\\';
  return folder + name + ".ini";
}

CString CWinApp::GetProfileString(const char *section, const char *entry, const char *defaultValue) {
  std::string value = defaultValue ? defaultValue : "";
  if (!section || !entry) return CString(value);
  bool ok = false;
  IniPtr ini = Load(ProfilePath(), &ok);
  if (ok) ReadText(ini.get(), section, entry, &value);
  return CString(value);
}

UINT CWinApp::GetProfileInt(const char *section, const char *entry, int defaultValue) {
  if (!section || !entry) return static_cast<UINT>(defaultValue);
  bool ok = false;
  IniPtr ini = Load(ProfilePath(), &ok);
  std::string text;
  // The default stands for a missing entry or a failed load only. An entry that is there but has
  // no leading digits gives 0.
  if (!ok || !ReadText(ini.get(), section, entry, &text)) return static_cast<UINT>(defaultValue);
  // The leading decimal number, as the platform reads it.
  std::size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (negative) i = 1;
  std::int64_t v = 0;
  // Clamping at every digit keeps v * 10 well inside 64 bits however long the number is. The text
  // "-12abc" stops at the letter with v = 12 and returns -12 as a UINT, 4294967284.
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) v = std::min<std::int64_t>(v * 10 + (text[i] - '0'), 0xFFFFFFFFll);
  return static_cast<UINT>(negative ? -v : v);
}

BOOL CWinApp::WriteProfileString(const char *section, const char *entry, const char *value) {
  // Removing a whole section is not offered: nothing here asks for it.
  if (!section || !entry) return FALSE;
  const std::string path = ProfilePath();
  bool ok = false;
  IniPtr ini = Load(path, &ok);
  if (!ok) return FALSE;
  if (value) {
    if (!IniPutString(ini.get(), section, entry, value)) return FALSE;
  } else if (!IniRemoveItem(ini.get(), section, entry)) {
    return TRUE;  // nothing to remove
  }
  // Each call reads, changes and writes the whole file, so a change is on disk before the next
  // call loads it again.
  return IniWriteToFile(ini.get(), path.c_str()) == 0 ? TRUE : FALSE;
}

BOOL CWinApp::WriteProfileInt(const char *section, const char *entry, int value) {
  return WriteProfileString(section, entry, std::to_string(value).c_str());
}

void CWinApp::LoadStdProfileSettings(UINT maxRecent) {
  maxRecent_ = std::min<UINT>(maxRecent, 16);
  recentFiles_.clear();
  for (UINT i = 1; i <= maxRecent_; ++i) {
    const std::string key = "File" + std::to_string(i);
    // Empty slots are skipped, so File1 and File3 alone become the first two names; ExitInstance
    // then writes them back as File1 and File2.
    const CString name = GetProfileString(kRecentSection, key.c_str());
    if (!name.IsEmpty()) recentFiles_.push_back(name.str());
  }
}

void CWinApp::AddToRecentFileList(const char *path) {
  if (!path || !*path || maxRecent_ == 0) return;
  // Taking out an equal name first, whatever its case, moves a reopened file to the front instead
  // of listing it twice.
  recentFiles_.erase(std::remove_if(recentFiles_.begin(), recentFiles_.end(),
                                    [&](const std::string &n) { return strcasecmp(n.c_str(), path) == 0; }),
                     recentFiles_.end());
  recentFiles_.insert(recentFiles_.begin(), path);
  if (recentFiles_.size() > maxRecent_) recentFiles_.resize(maxRecent_);
}

int CWinApp::ExitInstance() {
  for (UINT i = 1; i <= maxRecent_; ++i) {
    const std::string key = "File" + std::to_string(i);
    // Slots past the end of the list pass null, which removes the entry. With maxRecent_ 4 and two
    // names, File3 and File4 go, so no stale names come back at the next start.
    WriteProfileString(kRecentSection, key.c_str(), i <= recentFiles_.size() ? recentFiles_[i - 1].c_str() : nullptr);
  }
  return CWinThread::ExitInstance();
}

DWORD GetTempPathA(DWORD size, char *buffer) {
  std::string text;
  if (kxplat::TempFolderText(&text) != kxplat::HostPathStatus::ok) return 0;
  if (text.empty() || text.back() != '\\') text += '\\';
  const DWORD length = static_cast<DWORD>(text.size());
  if (!buffer) return size ? 0 : length + 1;
  if (size <= length) return length + 1;
  std::memcpy(buffer, text.c_str(), length + 1);
  return length;
}

}  // namespace kxmfc
