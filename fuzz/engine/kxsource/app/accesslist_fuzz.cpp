// The VI server's access lists over arbitrary entry texts: the input's
// lines are the entries of both lists (the last line is also the VI name
// asked for, and the first four bytes a client's address). Every entry
// classifies into a known kind, an allow bit only on entries that parsed,
// masks and addresses that agree; the checks answer as the entry consulted
// first decides where that is certain.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "enginefuzz.h"
#include "kxappneighbours.h"
#include "kxcfgkeys.h"
#include "kxsettings.h"
#include "kxsrvraccs.h"
#include "mgerrors.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgstring.h"

// Splits the input into length-prefixed strings, tests the two entry parsers on each one alone,
// then installs the same list for both TCP and VI access and compares the answers with what the
// parsers say of the last entry. That comparison rests on the last entry being consulted first.
// The engine's settings outlive a run, so the lists are cleared at the end. A broken rule aborts;
// input of an unfit size or a failed allocation just returns.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  StartEngineForFuzzing();
  if (size < 4 || size > 8192) return 0;
  uInt32 client = 0;
  std::memcpy(&client, data, 4);
  std::vector<std::vector<uInt8>> entries;
  std::vector<uInt8> cur(1, 0);
  // Running to i == size closes the last line without a newline, and testing i first keeps
  // data[size] unread. "+a\n" after the address gives two entries, {2,'+','a'} and {0}.
  for (std::size_t i = 4; i <= size; ++i) {
    if (i == size || data[i] == '\n') {
      cur[0] = static_cast<uInt8>(cur.size() - 1);
      entries.push_back(cur);
      cur.assign(1, 0);
    } else if (cur.size() < 256) {
      // The cap of 256 counts the length byte, so text stops at 255 and the length fits in cur[0];
      // the rest of a longer line is dropped.
      cur.push_back(data[i]);
    }
  }
  auto list = reinterpret_cast<CPStrHandle>(AZNewHClr(sizeof(int32)));
  if (!list) return 0;
  // Inserting at i keeps input order, so entries.back() is also the list's last entry.
  for (std::size_t i = 0; i < entries.size(); ++i)
    if (CPStrInsert(list, entries[i].data(), int32(i)) != mgNoErr) {
      AZDisposeHandle(reinterpret_cast<UHandle>(list));
      return 0;
    }

  for (const auto &e : entries) {
    const TcpAccessEntry t = ParseTcpAccessEntry(e.data());
    const int32 kind = t.word & kAccessKindMask;
    if (kind < kTcpAccessInvalid || kind > kTcpAccessDomain) std::abort();
    if (t.word & ~(kAccessKindMask | kAccessAllowBit)) std::abort();
    if (kind == kTcpAccessInvalid && t.word != kTcpAccessInvalid) std::abort();
    // The bit is tested first because an empty entry has no e[1].
    if ((t.word & kAccessAllowBit) && e[1] != '+') std::abort();
    if (kind == kTcpAccessAddress && t.mask != 0xFFFFFFFFu) std::abort();
    if ((kind == kTcpAccessAddress || kind == kTcpAccessPrefix) && (t.address & ~t.mask)) std::abort();
    if (kind != kTcpAccessAddress && kind != kTcpAccessPrefix && (t.mask || t.address)) std::abort();
    const int32 v = ParseViAccessEntry(e.data());
    if ((v & kAccessKindMask) < kViAccessInvalid || (v & kAccessKindMask) > kViAccessPathPattern) std::abort();
    if ((v & kAccessAllowBit) && e[1] != '+') std::abort();
  }

  AppNeighbourHooks().tcpServerStatus = [](PStr) -> Bool32 { return 1; };
  if (KXSSpecifyTcpAccess(list) != mgNoErr || KXSSpecifyViAccess(list) != mgNoErr) std::abort();
  const Bool32 strictAnswer = KXSTcpAccessAllowed(client, 1);
  KXSTcpAccessAllowed(client, 0);
  if (!entries.empty()) {
    const TcpAccessEntry last = ParseTcpAccessEntry(entries.back().data());
    const int32 kind = last.word & kAccessKindMask;
    const bool allow = (last.word & kAccessAllowBit) != 0;
    // Other valid kinds depend on the client, so their answer is not predicted.
    if (kind == kTcpAccessAll && strictAnswer != Bool32(allow)) std::abort();
    if (kind == kTcpAccessInvalid && strictAnswer) std::abort();
  }

  StartupSettings &s = Settings();
  s.key[kCfgServerViCallsEnabled] = 1;
  const uInt8 *name = entries.empty() ? reinterpret_cast<const uInt8 *>("\0") : entries.back().data();
  Path path = nullptr;
  // A name that will not convert is still checked, with a null path.
  if (FTextToPath(name + 1, name[0], &path) != mgNoErr) path = nullptr;
  const Bool32 viAnswer = KXSViAccessAllowed(name, path);
  if (!entries.empty()) {
    const int32 last = ParseViAccessEntry(entries.back().data());
    if ((last & kAccessKindMask) == kViAccessInvalid && viAnswer) std::abort();
    if ((last & kAccessKindMask) == kViAccessAll && viAnswer != Bool32((last & kAccessAllowBit) != 0)) std::abort();
  } else if (viAnswer) {
    std::abort();
  }
  if (path) FDisposePath(path);
  KXSSpecifyTcpAccess(nullptr);
  KXSSpecifyViAccess(nullptr);
  AZDisposeHandle(reinterpret_cast<UHandle>(list));
  return 0;
}
