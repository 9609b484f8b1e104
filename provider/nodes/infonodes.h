// Two leaf items of the provider: an attribute of a board (name, serial
// number, description) under its interface node, and the software item
// that shows the version of the driver interface library "vyra.dll".
#pragma once

#include <cstdint>

#include "node.h"

namespace kxnodes {

using kxnodefw::CQvceNode;
using kxnodefw::CString;
using kxnodefw::DWORD;
using kxnodefw::HRESULT;

class CQvceVyraAttribute : public CQvceNode {
 public:
  // Kind 1: the value is text; 0: a number.
  CQvceVyraAttribute(DWORD valueKind, const CString &name);
  void SetTextValue(const CString &text) { text_ = text; }
  void SetNumberValue(std::uint32_t number) { number_ = number; }
  // The texts and the own item id: the class identifier and the next number
  // of a process-wide counter that starts at 104.
  void InitAttribute();
  // The counter's next value (tests).
  static std::uint32_t NextItemNumber();

 private:
  CString name_;
  DWORD kind_;
  CString text_;
  std::uint32_t number_ = 0;
};

class CQvceVyraInfo : public CQvceNode {
 public:
  CQvceVyraInfo();
  // The texts, the version of "vyra.dll" and the own item id (a fresh GUID,
  // after the class identifier unless plainId is set).
  void InitInfo(int plainId);
  HRESULT OnLaunch() override;
  HRESULT OnAbout() override;
};

// The version text of the driver interface library as the software item
// shows it.
CString DriverVersionText();
extern const char kAboutText[];

}  // namespace kxnodes
