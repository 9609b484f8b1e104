#include "clocale.h"

#include <clocale>

CLocaleScope::CLocaleScope() {
  if (const char* name = std::setlocale(LC_ALL, nullptr)) {
    saved_ = name;  // copied: the next setlocale may overwrite the buffer
    restore_ = true;
  }
  std::setlocale(LC_ALL, "C");
}

CLocaleScope::~CLocaleScope() {
  if (restore_) std::setlocale(LC_ALL, saved_.c_str());
}
