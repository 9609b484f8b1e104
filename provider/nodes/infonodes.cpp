/*
 * Fills in two kinds of leaf node: one shows a single named value, the other the version read from
 * the driver library's file. The owner constructs a node, sets its value if it has one, then calls
 * InitAttribute or InitInfo, which write the texts and give the node its item id. Attribute ids
 * come from a shared counter, the software item's from a new GUID.
 */
#include "infonodes.h"

#include <cstring>
#include <vector>

#include "com.h"
#include "loaded.h"
#include "version.h"
#include "winapi.h"

namespace kxnodes {

const char kAboutText[] = "VYRA Provider\nVersion 1.0\nCopyright (c) 1999\nQuorvan Corporation";

namespace {

std::uint32_t gNextAttribute = 104;  // the explorer's user-interface thread only

}  // namespace

CQvceVyraAttribute::CQvceVyraAttribute(DWORD valueKind, const CString &name) : name_(name), kind_(valueKind) {
  SetCapabilities(0x60000030, 0, 0);
}

std::uint32_t CQvceVyraAttribute::NextItemNumber() { return gNextAttribute; }

// Reads the value as it is now, so the setters must come first. A second call would take another
// number and so change the node's id.
void CQvceVyraAttribute::InitAttribute() {
  SetDisplayName(name_, 0);
  SetTypeText("Attribute");
  if (kind_ == 1) {
    SetValueText(text_);
  } else {
    CString value;
    // Kinds other than 1 show the number in hexadecimal: 255 becomes "0xFF".
    value.Format("0x%X", number_);
    SetValueText(value);
  }
  const std::uint32_t number = gNextAttribute++;
  kxplat::LPITEMIDLIST id = kxnodefw::MakeProviderItem(&number, sizeof number);
  SetItemId(id);
  // The list is freed here, so SetItemId must not leave the node pointing into it.
  kxplat::CoTaskMemFree(id);
}

// Loads the library only to learn its full path, then reads the version block from the file at
// that path. A failure on the way leaves rootRead false and ends in the fallback text.
CString DriverVersionText() {
  int steps = 0;
  // One byte more than the size passed below, so the path stays terminated even when it is cut
  // short.
  char path[261] = {};
  if (void *library = kxplat::LoadLibraryA("vyra.dll", nullptr)) {
    if (kxplat::GetModuleFileNameA(library, path, 260) > 0) ++steps;
    kxplat::FreeLibrary(library);
  }
  bool rootRead = false;
  unsigned major = 0, minor = 0;
  kxplat::DWORD flags = 0;
  // Both point into block, which must therefore stay alive and unresized until the text is
  // formatted.
  const char *comments = nullptr, *build = nullptr;
  std::vector<std::uint8_t> block;
  if (steps == 1) {
    kxplat::DWORD handle = 0;
    const kxplat::DWORD size = kxplat::GetFileVersionInfoSizeA(path, &handle);
    block.resize(size);
    if (size && kxplat::GetFileVersionInfoA(path, handle, size, block.data())) {
      void *value = nullptr;
      kxplat::UINT length = 0;
      if (kxplat::VerQueryValueA(block.data(), "\\", &value, &length) && length >= sizeof(kxplat::VS_FIXEDFILEINFO)) {
        kxplat::VS_FIXEDFILEINFO fixed;
        std::memcpy(&fixed, value, sizeof fixed);
        // The high word is the major number and the low word the minor: 0x00020015 reads as 2.21.
        major = fixed.dwFileVersionMS >> 16;
        minor = fixed.dwFileVersionMS & 0xFFFF;
        flags = fixed.dwFileFlags;
        rootRead = true;
      }
      if (kxplat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\Comments", &value, &length))
        comments = static_cast<const char *>(value);
      if (kxplat::VerQueryValueA(block.data(), "\\StringFileInfo\\040904b0\\BuildName", &value, &length))
        build = static_cast<const char *>(value);
    }
  }
  CString text;
  // A release library need not carry the optional Comments and BuildName:
  // its version is still the one its root block gives, never the fallback.
  const bool special = flags & (kxplat::VS_FF_PRERELEASE | kxplat::VS_FF_SPECIALBUILD);
  // The long form needs the flag and both strings; if one is missing, the plain version is shown.
  if (rootRead && special && comments && build) {
    text.Format("Version %u.%u, %s  (%s)", major, minor, build, comments);
  } else if (rootRead) {
    text.Format("Version %u.%u", major, minor);
  } else {
    text.Format("?? Version %d.%d, %s  (%s) ??", 2, 21, "Release", "1999/12/14 15:20:36");
  }
  return text;
}

CQvceVyraInfo::CQvceVyraInfo() { SetIcons(262, 262); }

void CQvceVyraInfo::InitInfo(int plainId) {
  SetDisplayName("QV-VYRA Software", 0);
  SetValueText(DriverVersionText());
  SetDescriptionText("Image Acquisition Driver Software");
  kxplat::GUID fresh{};
  kxplat::CoCreateGuid(&fresh);
  // The GUID is new on each call, so the id differs from run to run and cannot be used to find the
  // item again later.
  kxplat::LPITEMIDLIST id =
      plainId ? kxplat::ILMakeItem(&fresh, sizeof fresh) : kxnodefw::MakeProviderItem(&fresh, sizeof fresh);
  SetItemId(id);
  kxplat::CoTaskMemFree(id);
}

HRESULT CQvceVyraInfo::OnLaunch() {
  kxplat::MessageBoxA(0, kAboutText, "VYRA Provider", kxplat::MB_OK);
  return 0;
}

HRESULT CQvceVyraInfo::OnAbout() { return OnLaunch(); }

}  // namespace kxnodes
