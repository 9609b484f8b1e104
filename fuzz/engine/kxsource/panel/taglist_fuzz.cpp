// InstallTagList over arbitrary list handles: any count, any size, text
// handles that are real, null, damaged or no handle at all.
//
// Input: byte 0 the list handle's size adjustment (signed, added to the
// size the entries need), bytes 1-4 the count word as given, then entries
// of {kind byte, marker byte, text length byte, text bytes}: kind % 4 is 0 a
// real text handle, 1 null, 2 a word that names no handle, 3 a real handle
// whose length word is damaged (the length byte times 37 minus 100).
//
// A list is taken (0) exactly when it is well formed, and then every tag
// reads back through the item procedure and is found ignoring case; a list
// refused (1) leaves the installed one as it was.
#include <stdint.h>
#include <stdlib.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxtaglist.h"
#include "mgerrors.h"
#include "mgmemory.h"

namespace {
void Check(bool ok) {
  if (!ok) abort();
}

std::vector<std::string> Installed() {
  std::vector<std::string> tags;
  const int32 list = TagListWord();
  const int32 n = TagListItemProc(nullptr, 0, list, nullptr, nullptr, -1);
  for (int32 i = 0; i < n; ++i) {
    const uInt8 *text = nullptr;
    int32 flags = 0;
    const int32 len = TagListItemProc(nullptr, 0, list, &text, &flags, i);
    Check(len >= 0 && (len == 0 || text));
    Check(flags == 0 || flags == 0x21);
    tags.emplace_back(reinterpret_cast<const char *>(text), size_t(len));
  }
  return tags;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  StartEngineForFuzzing();
  static const bool started = TagListInit() == mgNoErr;
  Check(started);
  if (size < 5 || size > 4096) return 0;
  const int32 adjust = static_cast<int8_t>(data[0]);
  int32 count;
  std::memcpy(&count, data + 1, 4);
  std::vector<UHandle> texts;
  std::vector<uInt8> entries;
  std::vector<std::string> expect;
  UHandle block = AZNewHClr(32);
  for (size_t at = 5; at + 3 <= size && texts.size() < 200;) {
    const uInt8 kind = data[at] % 4, marker = data[at + 1], len = data[at + 2];
    at += 3;
    const size_t take = std::min<size_t>(len, size - at);
    std::string text(reinterpret_cast<const char *>(data + at), take);
    at += take;
    UHandle t = nullptr;
    int32 word = 0;
    if (kind == 0 || kind == 3) {
      t = AZNewHandle(static_cast<int32>(take) + 4);
      int32 n = static_cast<int32>(take);
      if (kind == 3) {
        n = int32(len) * 37 - 100;
        if (n >= 0 && n <= int32(take)) text.resize(size_t(n));
      }
      std::memcpy(*t, &n, 4);
      if (take) std::memcpy(*t + 4, text.data(), take);
      texts.push_back(t);
      word = static_cast<int32>(reinterpret_cast<uintptr_t>(t));
    } else if (kind == 2) {
      word = static_cast<int32>(reinterpret_cast<uintptr_t>(*block + 4));
    }
    uInt8 e[5];
    std::memcpy(e, &word, 4);
    e[4] = marker;
    entries.insert(entries.end(), e, e + 5);
    expect.push_back(kind == 1 ? std::string() : text);
    if (kind == 2) expect.back().clear();
  }
  const int32 made = static_cast<int32>(expect.size());
  const int32 listSize = std::max<int32>(4, 4 + 5 * made + adjust);
  UHandle list = AZNewHClr(listSize);
  std::memcpy(*list, &count, 4);
  if (!entries.empty()) std::memcpy(*list + 4, entries.data(), std::min<size_t>(entries.size(), size_t(listSize - 4)));
  // The verdict from the entries the count covers (those past the ones
  // made are cleared: null texts).
  bool ok = count >= 0 && 4 + int64_t(5) * count <= listSize;
  std::vector<std::string> want;
  if (ok) {
    size_t at = 5;
    for (int32 i = 0; i < count; ++i) {
      if (i >= made) {
        want.emplace_back();
        continue;
      }
      const uInt8 kind = data[at] % 4, len = data[at + 2];
      const size_t take = std::min<size_t>(len, size - (at + 3));
      at += 3 + take;
      if (kind == 2) ok = false;
      if (kind == 3) {
        const int32 n = int32(len) * 37 - 100;
        if (n < 0 || n > int32(take)) ok = false;
      }
      want.push_back(expect[size_t(i)]);
    }
  }
  const std::vector<std::string> before = Installed();
  const MgErr err = InstallTagList(list);
  if (ok) {
    Check(err == mgNoErr);
    Check(Installed() == want);
    for (const std::string &s : want) {
      std::string upper = s;
      for (char &c : upper)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
      Check(TagTextInList(reinterpret_cast<const uInt8 *>(upper.data()), static_cast<int32>(upper.size())) == 1);
    }
  } else {
    Check(err == mgArgErr);
    Check(Installed() == before);
  }
  for (UHandle t : texts) AZDisposeHandle(t);
  AZDisposeHandle(list);
  AZDisposeHandle(block);
  return 0;
}
