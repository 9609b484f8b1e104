// Driver include files and value texts from outside: the include reader
// over the bytes before the first 0xFF, then every symbol it defined and
// the bytes after it through the number and the string evaluator. Nothing
// may run away: self-referring files and macros end.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <fstream>
#include <string>

#include "enginefuzz.h"
#include "enginepath.h"
#include "fuzztemp.h"
#include "kxcinclude.h"
#include "mgfile.h"
#include "mgmemory.h"

namespace {

void Check(bool ok) {
  if (!ok) abort();
}

void Evaluate(const char *text, const CSymbolList *symbols) {
  double d = 0;
  int32 i = 0;
  EvalConstExpr(text, kNumF64, &d, symbols);
  EvalConstExpr(text, kNumI32, &i, symbols);
  LStrHandle s = nullptr;
  const bool isString = EvalStringExpr(text, &s, symbols);
  Check(s != nullptr && (isString || (*s)->cnt == 0));
  DSDisposeHandle(reinterpret_cast<UHandle>(s));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool files = InitFileManager() == mgNoErr;
  Check(files);
  const uint8_t *split = std::find(data, data + size, 0xFF);
  static const std::string host = std::string(kxfuzz::TempFolder()) + "/drv.h";
  std::ofstream(host, std::ios::binary | std::ios::trunc).write(reinterpret_cast<const char *>(data), split - data);
  Path path = nullptr;
  Check(kxsupport::EnginePathOf(host, &path) == mgNoErr);
  CSymbolList symbols;
  CIncludeList includes;
  Check(ReadIncludeFile(path, &symbols, &includes) == mgNoErr);
  FDisposePath(path);
  int32 evaluated = 0;
  for (const CSymbol *s = symbols.first; s && evaluated < 64; s = s->next, ++evaluated) Evaluate(s->value, &symbols);
  const std::string rest = split < data + size ? std::string(split + 1, data + size) : std::string();
  Evaluate(rest.c_str(), &symbols);
  DisposeSymbols(&symbols);
  DisposeIncludeList(&includes);
  return 0;
}
