// Resource description texts as the resource compiler reads them. A text
// that compiles must give a file whose description compiles to the same
// bytes. Texts naming files to include are skipped: the compiler would read
// whatever file they name.
#include <stdint.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "mgerrors.h"
#include "rsctext.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  if (text.find("include") != std::string::npos) return 0;
  // "align" is the one field that makes many bytes of few: a handful keeps
  // each run small enough for the 32-bit sanitizer's address space.
  int aligns = 0;
  for (size_t at = text.find("align"); at != std::string::npos; at = text.find("align", at + 1))
    if (++aligns > 4) return 0;
  kx::rsrc::FileContents file;
  std::string error;
  if (!rsc::Compile({{"fuzz.rtx", ".", text}}, &file, &error)) {
    if (error.empty()) abort();
    return 0;
  }
  std::vector<uint8> bytes;
  if (kx::rsrc::WriteFile(file, &bytes) != mgNoErr) abort();
  kx::rsrc::FileContents back;
  if (kx::rsrc::ParseFile(bytes.data(), bytes.size(), &back) != mgNoErr) abort();
  kx::rsrc::FileContents again;
  if (!rsc::Compile({{"dump.rtx", ".", rsc::Describe(back)}}, &again, &error)) abort();
  std::vector<uint8> bytes2;
  if (kx::rsrc::WriteFile(again, &bytes2) != mgNoErr || bytes2 != bytes) abort();
  return 0;
}
