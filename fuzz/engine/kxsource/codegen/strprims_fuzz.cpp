// The inline text primitives (String Subset, Split String, the text-array
// element and the text selection) and their text loaders generated and run
// over arbitrary texts that end at an unreadable page, in handles, null
// handles and views, with arbitrary offsets, lengths and indices (negative,
// at and past the end), into handle or view outputs; the results must equal
// the C++ reference and nothing may be read past a text.
//
// Input: operation byte, form byte (bits 0-1 the text: handle, null handle,
// view; bit 2 a view output; bit 3 the offset wired; bit 4 the length
// wired), offset (int32), length (int32), the search text's length byte,
// the search text, then the text.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxbackend.h"
#include "kxcode.h"
#include "kxcodegen.h"
#include "kxdata.h"
#include "kxgenmisc.h"
#include "kxgensupp.h"
#include "kxufp.h"
#include "mgmemory.h"
#include "rtroutines.h"

namespace {

using TD = std::vector<uint8_t>;

constexpr int32 kText = 600, kSearch = 620, kOff = 640, kLen = 644, kSel = 648, kArr = 652;
constexpr int32 kOut0 = 680, kOut1 = 700, kAt = 720, kImageWords = 4096, kScratch = 3000, kPage = 4096;

TD Finish(TD t) {
  if (t.size() & 1) t.push_back(0);
  kx::TDPut16(t.data(), int32(t.size()));
  return t;
}
TD Num(int32 code) { return Finish({0, 0, uint8_t(code), 0}); }
TD Str(int32 code = kTDString) { return Finish({0, 0, uint8_t(code), 0, 0xFF, 0xFF, 0xFF, 0xFF}); }
TD Texts() {
  TD t{0, 0, kTDArray, 0, 1, 0, 0xFF, 0xFF, 0xFF, 0xFF};
  const TD s = Str();
  t.insert(t.end(), s.begin(), s.end());
  return Finish(t);
}

uint8_t *GuardedPage() {
  static uint8_t *page = [] {
    void *p = mmap(nullptr, 2 * kPage, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED) abort();
    if (mprotect(static_cast<uint8_t *>(p) + kPage, kPage, PROT_NONE) != 0) abort();
    return static_cast<uint8_t *>(p);
  }();
  return page;
}

void Fail(const char *what, int32 op) {
  fprintf(stderr, "strprims_fuzz: %s (operation %d)\n", what, int(op));
  abort();
}

std::string TextOf(const uint8_t *image, int32 at, bool view) {
  if (view) {
    SubString v;
    memcpy(&v, image + at, sizeof v);
    return v.len > 0 ? std::string(reinterpret_cast<const char *>(v.ptr), size_t(v.len)) : std::string();
  }
  LStrHandle h;
  memcpy(&h, image + at, 4);
  return h ? std::string(reinterpret_cast<const char *>((*h)->str), size_t((*h)->cnt)) : std::string();
}
void FreeOut(uint8_t *image, int32 at, bool view) {
  if (view) return;
  UHandle h;
  memcpy(&h, image + at, 4);
  if (h) DSDisposeHandle(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool routines = (InstallRTLibRoutines(), true);
  (void)routines;
  if (size < 11) return 0;
  const int32 op = data[0] % 4;
  const int32 form = data[1] & 3;
  if (form == 3) return 0;
  const bool viewOut = (data[1] & 4) && op != 2 && op != 3;
  const bool offWired = data[1] & 8, lenWired = data[1] & 16;
  int32 off, len;
  memcpy(&off, data + 2, 4);
  memcpy(&len, data + 6, 4);
  const size_t searchLen = data[10] % 8;
  if (size < 11 + searchLen) return 0;
  const std::string search(reinterpret_cast<const char *>(data + 11), searchLen);
  std::string text(reinterpret_cast<const char *>(data + 11 + searchLen), size - 11 - searchLen);
  if (text.size() > 2000) text.resize(2000);
  if (form == 1) text.clear();
  const int32 n = int32(text.size());

  // The text ends at the unreadable page; a handle's count lies before it.
  uint8_t *page = GuardedPage();
  uint8_t *bytes = page + kPage - n;
  memcpy(bytes, text.data(), text.size());
  memcpy(bytes - 4, &n, 4);
  static UPtr master;
  master = bytes - 4;
  UPtr *fakeHandle = &master;

  const TD tText = form == 2 ? Str(kTDSubString) : Str(), tStr = Str(), tI32 = Num(kTDI32), tBool = Num(kTDBool),
           tOut = viewOut ? Str(kTDSubString) : Str(), tArr = Texts();
  std::vector<const TD *> tds = {&tText, &tStr, &tI32, &tBool, &tOut, &tArr};
  int32 total = 8;
  for (const TD *t : tds) total += int32(t->size());
  UHandle tmap = DSNewHClr(total);
  if (!tmap) return 0;
  std::vector<int32> tm;
  int32 at = 8;
  for (const TD *t : tds) {
    memcpy(*tmap + at, t->data(), t->size());
    tm.push_back(at);
    at += int32(t->size());
  }
  auto loc = [&](int32 disp, int32 k) { return TypedLocation{kOpDS, disp, tm[size_t(k)], *tmap + tm[size_t(k)]}; };
  const TypedLocation textLoc = loc(kText, 0), searchLoc = loc(kSearch, 1), offLoc = loc(kOff, 2),
                      lenLoc = loc(kLen, 2), selLoc = loc(kSel, 3), out0 = loc(kOut0, 4), out1 = loc(kOut1, 4),
                      atLoc = loc(kAt, 2), arrLoc = loc(kArr, 5);

  GenBeginCode(nullptr, nullptr);
  GenOpenLabels(nullptr);
  GenSetPC(kCodeSegHeaderSize);
  const int32 entry = GenState().pc;
  GenSaveAllEnter();
  GenState().scratchNext = kScratch;
  GenState().scratchEnd = 4 * kImageWords;
  UfpBegin();
  switch (op) {
    case 0:
      GenStrSubsetCode(0, out0, &textLoc, offWired ? &offLoc : nullptr, lenWired ? &lenLoc : nullptr);
      break;
    case 1:
      GenStrSplitCode(0, &out0, &out1, &atLoc, &textLoc, &searchLoc, offWired ? &offLoc : nullptr);
      break;
    case 2:
      GenStrIndexCode(0, out0, arrLoc, offWired ? &offLoc : nullptr);
      break;
    default:
      GenStrSelectCode(0, out0, selLoc, form == 1 ? nullptr : &textLoc, &searchLoc);
      break;
  }
  UfpEnd();
  GenDefineLabel(kLabelDiagramEnd);
  GenRestoreAllReturn();
  GenCodeTrailer();
  GenCloseLabels();
  const uint32_t errors = GenState().errors;
  UHandle cs = GenEndCallable();
  // The element of a text array is a text handle: a view text stands in
  // the array as the handle of the same bytes.
  if (op == 2 && form == 2) {
    if (cs) DisposeCodeSegment(cs);
    DSDisposeHandle(tmap);
    return 0;
  }
  if (errors || !cs) Fail("the generation failed", op);

  std::vector<uint32_t> words(kImageWords, 0);
  uint8_t *image = reinterpret_cast<uint8_t *>(words.data());
  memcpy(image + 104, &tmap, 4);
  if (form == 2) {
    const SubString view{bytes, n, 1};
    memcpy(image + kText, &view, sizeof view);
  } else if (form == 0) {
    memcpy(image + kText, &fakeHandle, 4);
  }
  LStrHandle searchH = nullptr;
  if (!search.empty() || (data[10] & 8)) {
    searchH = reinterpret_cast<LStrHandle>(DSNewHandle(int32(4 + search.size())));
    (*searchH)->cnt = int32(search.size());
    if (!search.empty()) memcpy((*searchH)->str, search.data(), search.size());
  }
  memcpy(image + kSearch, &searchH, 4);
  memcpy(image + kOff, &off, 4);
  memcpy(image + kLen, &len, 4);
  const uint8_t sel = uint8_t(len & 0xFF);
  image[kSel] = sel;
  // A text array: the guarded text at the slot the length chooses among
  // three, the search text and a null text in the others.
  const int32 textSlot = (len & 0x7FFFFFFF) % 3;
  std::vector<std::string> elems(3);
  UHandle arr = DSNewHClr(4 + 12);
  *reinterpret_cast<int32 *>(*arr) = 3;
  for (int32 k = 0; k < 3; ++k) {
    void *h = k == textSlot ? static_cast<void *>(form == 0 ? fakeHandle : nullptr) : k == (textSlot + 1) % 3 ? searchH : nullptr;
    memcpy(*arr + 4 + 4 * k, &h, 4);
    elems[size_t(k)] = k == textSlot ? (form == 0 ? text : "") : k == (textSlot + 1) % 3 ? search : "";
  }
  memcpy(image + kArr, &arr, 4);
  CallGeneratedCode(*cs + entry, reinterpret_cast<DataSpace *>(image), 0, 0, 0);

  // The reference.
  switch (op) {
    case 0: {
      const int32 start = offWired ? (off < 0 ? 0 : off) : 0;
      int32 avail = start >= n ? 0 : n - start;
      if (lenWired) {
        const int32 l = len < 0 ? 0 : len;
        if (l < avail) avail = l;
      }
      const std::string want = avail ? text.substr(size_t(start), size_t(avail)) : std::string();
      if (TextOf(image, kOut0, viewOut) != want) Fail("the subset differs", op);
      break;
    }
    case 1: {
      const int32 from = offWired ? (off < 0 ? 0 : off > n ? n : off) : 0;
      const size_t found = search.empty() ? std::string::npos : text.find(search[0], size_t(from));
      const int32 wantAt = found == std::string::npos ? -1 : int32(found);
      int32 gotAt;
      memcpy(&gotAt, image + kAt, 4);
      if (gotAt != wantAt) Fail("the offset of the match differs", op);
      const std::string before = wantAt < 0 ? text : text.substr(0, found), rest = wantAt < 0 ? "" : text.substr(found);
      if (TextOf(image, kOut0, viewOut) != before || TextOf(image, kOut1, viewOut) != rest)
        Fail("the parts differ", op);
      break;
    }
    case 2: {
      const int32 index = offWired ? off : 0;
      const std::string want = index >= 0 && index < 3 ? elems[size_t(index)] : std::string();
      if (TextOf(image, kOut0, false) != want) Fail("the element differs", op);
      break;
    }
    default: {
      const std::string want = sel ? (form == 1 ? std::string() : text) : search;
      if (TextOf(image, kOut0, false) != want) Fail("the selected text differs", op);
      break;
    }
  }
  FreeOut(image, kOut0, viewOut);
  FreeOut(image, kOut1, viewOut);
  if (searchH) DSDisposeHandle(reinterpret_cast<UHandle>(searchH));
  DSDisposeHandle(arr);
  DisposeCodeSegment(cs);
  DSDisposeHandle(tmap);
  return 0;
}
