// Number conversions in camera files, INI files and set-up texts are done in
// the "C" locale whatever the process uses, so that a decimal point is always
// a point. The whole locale is switched for one conversion and restored.
#pragma once

#include <string>

#include "camtypes.h"

class VYRACAM_API CLocaleScope {
 public:
  CLocaleScope();
  ~CLocaleScope();
  CLocaleScope(const CLocaleScope&) = delete;
  CLocaleScope& operator=(const CLocaleScope&) = delete;

 private:
  std::string saved_;
  bool restore_ = false;
};
