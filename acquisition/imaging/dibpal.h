// The logical palette made from a bitmap header's colour table, for
// palette-based displays.
#pragma once

#include <cstdint>

#include "afxwin.h"
#include "dib.h"

namespace vyraimaging {

// A logical palette from a bitmap's colour table.
class CDIBPal : public kxmfc::CGdiObject {
 public:
  // `count` entries (1 to 256): the grey ramp for a bit-field header, else
  // the header's colour entries. False for 0 or more than 256 entries, or
  // when the palette cannot be made.
  bool Create(const CDIB &dib, std::uint32_t count);
  operator kxplat::HPALETTE() const { return static_cast<kxplat::HPALETTE>(m_hObject); }  // NOLINT
};

}  // namespace vyraimaging
