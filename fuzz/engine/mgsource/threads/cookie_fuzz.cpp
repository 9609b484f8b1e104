// Cookie jars driven by arbitrary scripts of jar calls, with made-up
// cookies among them (refnums come back from VIs and external code as any
// 32-bit number). Every answer is checked against a plain model of the live
// cookies: a cookie is valid exactly while it is live, its info reads back
// as last stored, and the size and the list agree with the model.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "mgcookie.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgthread.h"

namespace {

struct Script {
  const uint8_t *p, *end;
  bool More() const { return p < end; }
  uint8_t Byte() { return p < end ? *p++ : 0; }
  uint32_t Word() {
    uint32_t w = 0;
    for (int i = 0; i < 4; ++i) w = w << 8 | Byte();
    return w;
  }
};

using Model = std::map<MagicCookie, std::vector<uint8_t>>;

void Check(bool ok) {
  if (!ok) std::abort();
}

// memcmp for n bytes, where an empty info may have no storage at all.
bool Same(const void *a, const void *b, int32 n) { return n == 0 || std::memcmp(a, b, n) == 0; }

// A live cookie picked by the script, or a made-up number.
MagicCookie Pick(Script &s, const Model &live) {
  uint8_t how = s.Byte();
  if ((how & 1) && !live.empty()) {
    auto it = live.begin();
    std::advance(it, s.Byte() % live.size());
    return it->first;
  }
  return static_cast<MagicCookie>(s.Word());
}

void CheckAgainstModel(MagicCookieJar jar, MagicCookie c, const Model &live, int32 infoSize) {
  auto it = live.find(c);
  bool valid = it != live.end();
  Check(MCIsACookie(jar, c) == (valid ? 1 : 0));
  std::vector<uint8_t> info(infoSize + 1, 0xA5);
  Check(MCGetCookieInfo(jar, c, info.data()) == (valid ? mgNoErr : mgArgErr));
  UPtr at = reinterpret_cast<UPtr>(1);
  Check(MCGetCookieInfoPtr(jar, c, &at) == (valid ? mgNoErr : mgArgErr));
  if (!valid) {
    Check(at == nullptr);
    Check(info[0] == 0xA5);  // nothing copied out
    return;
  }
  Check(Same(info.data(), it->second.data(), infoSize));
  Check(info[infoSize] == 0xA5);  // no more than the info size
  Check(Same(at, it->second.data(), infoSize));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  static const bool started = InitMemoryZones() == mgNoErr && InitThreads() == mgNoErr;
  if (!started) std::abort();
  Script s{data, data + size};
  const int32 infoSize = s.Byte() % 41;
  MagicCookieJar jar = MCNewBigJar(infoSize);
  if (!jar) return 0;  // memory is short: nothing to check
  Model live;
  while (s.More()) {
    switch (s.Byte() % 6) {
      case 0: {  // new cookies, a run of them so that pages are added
        int n = 1 + s.Byte() % 80;
        for (int i = 0; i < n; ++i) {
          std::vector<uint8_t> info(infoSize);
          for (auto &b : info) b = s.Byte();
          MagicCookie c = MCNewCookie(jar, info.data());
          if (c == 0) {  // only a full jar refuses
            Check(live.size() == 65536);
            break;
          }
          Check((static_cast<uint32_t>(c) >> 16) != 0);
          Check(live.find(c) == live.end());
          live[c] = info;
        }
        break;
      }
      case 1: {  // dispose
        MagicCookie c = Pick(s, live);
        bool valid = live.count(c) != 0;
        std::vector<uint8_t> out(infoSize + 1, 0x5A);
        Check(MCDisposeCookie(jar, c, out.data()) == (valid ? mgNoErr : mgArgErr));
        if (valid) {
          Check(Same(out.data(), live[c].data(), infoSize));
          live.erase(c);
        }
        CheckAgainstModel(jar, c, live, infoSize);
        break;
      }
      case 2: {  // store new info
        MagicCookie c = Pick(s, live);
        std::vector<uint8_t> info(infoSize);
        for (auto &b : info) b = s.Byte();
        bool valid = live.count(c) != 0;
        Check(MCSetCookieInfo(jar, c, info.data()) == (valid ? mgNoErr : mgArgErr));
        if (valid) live[c] = info;
        CheckAgainstModel(jar, c, live, infoSize);
        break;
      }
      case 3:
      case 4:  // read back, live or made up
        CheckAgainstModel(jar, Pick(s, live), live, infoSize);
        break;
      case 5: {  // size and list
        int32 count = 0;
        Check(MCJarSize(jar, &count) == mgNoErr);
        Check(count == static_cast<int32>(live.size()));
        UHandle list = nullptr;
        Check(MCGetCookieList(jar, &list) == mgNoErr && list);
        int32 n;
        std::memcpy(&n, *list, 4);
        Check(n == count);
        for (int32 i = 0; i < n; ++i) {
          MagicCookie c;
          std::memcpy(&c, *list + 4 + 4 * i, 4);
          Check(live.count(c) == 1);
          if (i > 0) {  // ascending slots
            MagicCookie prev;
            std::memcpy(&prev, *list + 4 * i, 4);
            Check((prev & 0xFFFF) < (c & 0xFFFF));
          }
        }
        AZDisposeHandle(list);
        break;
      }
    }
  }
  MCDisposeJar(jar);
  return 0;
}
