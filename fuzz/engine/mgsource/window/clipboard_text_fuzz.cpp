// Text that another program put on the clipboard, read as the engine reads
// it: the bytes up to the first zero, every line break (CR LF, LF CR, CR,
// LF) made one LF. What comes out has no CR and no zero, is no longer than
// what went in, and goes back to the clipboard and out again unchanged.
#include <stdint.h>
#include <stdlib.h>

#include <cstring>
#include <string>

#include "failurelog.h"
#include "mgmemory.h"
#include "winapi.h"
#include "wservices.h"

using namespace kxplat;

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void PutForeign(const uint8_t *data, size_t size) {
  Check(OpenClipboard(0));
  EmptyClipboard();
  const HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, static_cast<DWORD>(size));
  Check(block != 0);
  if (size) std::memcpy(GlobalLock(block), data, size);
  if (size) GlobalUnlock(block);
  Check(SetClipboardData(CF_TEXT, block) != 0);
  CloseClipboard();
}

std::string Read() {
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(4));
  (**h).cnt = 0;
  const MgErr err = TGetClipboard(h);
  Check(err == 0);
  std::string out(reinterpret_cast<const char *>((**h).str), (**h).cnt);
  Check(DSGetHandleSize(reinterpret_cast<UHandle>(h)) == 4 + (**h).cnt);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = [] {
    kx::SetContinueAfterFailure(true);
    return InitMemoryZones() == 0;
  }();
  Check(started);
  if (size > 1 << 16) return 0;
  PutForeign(data, size);
  const std::string text = Read();
  const size_t raw = size ? strnlen(reinterpret_cast<const char *>(data), size) : 0;
  Check(text.size() <= raw);
  Check(text.find('\r') == std::string::npos && text.find('\0') == std::string::npos);
  // Our own text on the clipboard, and back.
  auto h = reinterpret_cast<LStrHandle>(DSNewHandle(static_cast<int32>(4 + text.size())));
  (**h).cnt = static_cast<int32>(text.size());
  if (!text.empty()) std::memcpy((**h).str, text.data(), text.size());
  Check(TSetClipboard(h) == 0);
  DSDisposeHandle(reinterpret_cast<UHandle>(h));
  if (!text.empty()) Check(Read() == text);
  return 0;
}
