// The VI server's access lists (see kxsrvraccs.h).
#include "kxsrvraccs.h"

#include <cstring>
#include <mutex>

#include "connect.h"
#include "kxappneighbours.h"
#include "kxcfgkeys.h"
#include "kxpubfun.h"
#include "kxsettings.h"
#include "kxviserver.h"
#include "mgdebug.h"
#include "mgmemory.h"
#include "mgprintf.h"
#include "mgstring.h"
#include "settingsneighbours.h"

namespace {

// The tables are AZ handles: an int32 entry count, then the entries.
struct TcpRow {
  TcpAccessEntry e;
  uInt8 pattern[256];
};
struct ViRow {
  int32 word;
  uInt8 pattern[256];
};
struct TcpTable {
  int32 count;
  TcpRow row[1];
};
struct ViTable {
  int32 count;
  ViRow row[1];
};

// Guards the two table handles; a check walks its own copy.
std::mutex gAccessLock;
UHandle gTcpTable = nullptr, gViTable = nullptr;

bool IsDigit(uInt8 c) { return c >= '0' && c <= '9'; }
bool IsLabelChar(uInt8 c) { return IsDigit(c) || (c >= 'a' && c <= 'z') || c == '-'; }

// A host name in lower case: labels of letters, digits and "-" between
// single points, the last holding a letter or "-".
bool IsHostName(const uInt8 *p, int32 n) {
  if (n <= 0) return false;
  int32 labelStart = 0;
  bool lastHasWordChar = false;
  for (int32 i = 0; i <= n; ++i) {
    if (i == n || p[i] == '.') {
      if (i == labelStart) return false;  // an empty label: "..", a leading or trailing point
      labelStart = i + 1;
      if (i == n) return lastHasWordChar;
      lastHasWordChar = false;
      continue;
    }
    if (!IsLabelChar(p[i])) return false;
    if (!IsDigit(p[i])) lastHasWordChar = true;
  }
  return false;
}

// An address (kind 3) or an address prefix (kind 5) of digits, points and
// "*"; anything else of those characters is invalid (kind 1).
int32 ParseAddressPattern(const uInt8 *p, int32 n, uInt32 *mask, uInt32 *address) {
  uInt8 bytes[4] = {}, maskBytes[4] = {};
  int32 count = 0, pos = 0;
  for (;;) {
    if (pos < n && p[pos] == '*') {
      // "*" right after a point that follows a number, and nothing after it.
      if (count == 0 || pos != n - 1 || p[pos - 1] != '.') return kTcpAccessInvalid;
      break;
    }
    int32 value = 0, digits = 0;
    while (pos < n && IsDigit(p[pos])) {
      value = value * 10 + (p[pos++] - '0');
      if (++digits > 3 || value > 255) return kTcpAccessInvalid;
    }
    if (!digits) return kTcpAccessInvalid;
    maskBytes[count] = 255;
    bytes[count++] = static_cast<uInt8>(value);
    if (pos == n) {
      if (count != 4) return kTcpAccessInvalid;
      std::memcpy(mask, maskBytes, 4);
      std::memcpy(address, bytes, 4);
      return kTcpAccessAddress;
    }
    if (p[pos] == '*') {
      if (count != 4 || pos != n - 1) return kTcpAccessInvalid;
      break;
    }
    if (p[pos] != '.' || count == 4) return kTcpAccessInvalid;
    ++pos;
  }
  std::memcpy(mask, maskBytes, 4);
  std::memcpy(address, bytes, 4);
  return kTcpAccessPrefix;
}

// The pattern of an entry: its text after the sign, lower-cased.
int32 LowerPattern(ConstPStr entry, uInt8 *out) {
  const int32 n = entry && entry[0] ? entry[0] - 1 : 0;
  for (int32 i = 0; i < n; ++i) out[i] = static_cast<uInt8>(ToLower(entry[2 + i]));
  return n;
}

bool Signed(ConstPStr entry) { return entry && entry[0] >= 1 && (entry[1] == '+' || entry[1] == '-'); }

// The stored pattern: the text without its sign, or the whole text of an
// entry that did not parse.
void StorePattern(ConstPStr entry, bool parsed, uInt8 *pattern) {
  pattern[0] = 0;
  if (!entry) return;
  const int32 skip = parsed ? 1 : 0;
  pattern[0] = static_cast<uInt8>(entry[0] - skip);
  std::memcpy(pattern + 1, entry + 1 + skip, pattern[0]);
}

bool DomainMatches(const uInt8 *name, int32 nameLength, const uInt8 *pattern) {
  // The pattern "*.lab" without its "*": ".lab", which a longer name ends with.
  const int32 tail = pattern[0] - 1;
  if (nameLength <= tail) return false;
  return StrNCaseCmp(reinterpret_cast<ConstCStr>(name + nameLength - tail),
                     reinterpret_cast<ConstCStr>(pattern + 2), tail) == 0;
}

const char *Verdict(Bool32 allowed) { return allowed ? "ALLOWED" : "DENIED"; }

}  // namespace

TcpAccessEntry ParseTcpAccessEntry(ConstPStr entry) {
  TcpAccessEntry e{kTcpAccessInvalid, 0, 0};
  if (!Signed(entry)) return e;
  uInt8 p[256];
  const int32 n = LowerPattern(entry, p);
  int32 kind = kTcpAccessInvalid;
  bool onlyAddressChars = n > 0;
  for (int32 i = 0; i < n; ++i)
    if (!IsDigit(p[i]) && p[i] != '.' && p[i] != '*') onlyAddressChars = false;
  if (n == 1 && p[0] == '*') {
    kind = kTcpAccessAll;
  } else if (n > 2 && p[0] == '*' && p[1] == '.') {
    if (IsHostName(p + 2, n - 2)) kind = kTcpAccessDomain;
  } else if (onlyAddressChars) {
    kind = ParseAddressPattern(p, n, &e.mask, &e.address);
  } else if (IsHostName(p, n)) {
    kind = kTcpAccessHost;
  }
  if (kind == kTcpAccessInvalid) {
    e.mask = e.address = 0;
    return e;
  }
  e.word = kind | (entry[1] == '+' ? kAccessAllowBit : 0);
  return e;
}

int32 ParseViAccessEntry(ConstPStr entry) {
  if (!Signed(entry) || entry[0] < 2) return kViAccessInvalid;
  const uInt8 *p = entry + 2;
  const int32 n = entry[0] - 1;
  bool slash = false, wild = false;
  for (int32 i = 0; i < n; ++i) {
    if (p[i] == '\\') slash = true;
    if (p[i] == '*' || p[i] == '?' || p[i] == '`') wild = true;
  }
  int32 kind = kViAccessName;
  if (n == 1 && p[0] == '*')
    kind = kViAccessAll;
  else if (slash)
    kind = wild ? kViAccessPathPattern : kViAccessPath;
  else if (wild)
    kind = kViAccessNamePattern;
  return kind | (entry[1] == '+' ? kAccessAllowBit : 0);
}

namespace {

// Installs a list into *slot: a table of Row for each entry (made by
// `make`, which says whether the entry parsed), the status line per entry
// and the summary; a null list removes the table.
template <class Row, class Make>
MgErr SpecifyList(const char *name, CPStrHandle list, UHandle *slot, const char *summaryOK, Make make) {
  DBPrintf("%s(0x%06lx)", name, static_cast<unsigned long>(reinterpret_cast<uintptr_t>(list)));
  UHandle table = nullptr;
  MgErr err = mgNoErr;
  if (list) {
    const int32 count = (*list)->cnt > 0 ? (*list)->cnt : 0;
    table = AZNewHClr(static_cast<int32>(sizeof(int32) + sizeof(Row) * (count ? count : 1)));
    if (!table) {
      err = 2;
    } else {
      bool syntaxErrors = false;
      for (int32 i = 0; i < count; ++i) {
        ConstPStr entry = CPStrIndex(list, i);
        uInt8 status[300];
        PPrintf(status, "Server: Checking access entry \"%p\"...", entry);
        ShowLaunchWindowStatus(status);
        Row row{};
        if (!make(i, entry, &row)) syntaxErrors = true;
        std::memcpy(*table + sizeof(int32) + sizeof(Row) * std::size_t(i), &row, sizeof row);
        *reinterpret_cast<int32 *>(*table) = i + 1;
      }
      const char *summary = syntaxErrors ? "Server: Syntax errors!" : summaryOK;
      uInt8 line[64];
      PPrintf(line, "%s", summary);
      ShowLaunchWindowStatus(line);
      DBPrintf("%s", summary);
    }
  }
  std::lock_guard<std::mutex> hold(gAccessLock);
  if (*slot) AZDisposeHandle(*slot);
  *slot = table;
  return err;
}

}  // namespace

MgErr KXSSpecifyTcpAccess(CPStrHandle list) {
  return SpecifyList<TcpRow>("KXSSpecifyTcpAccess", list, &gTcpTable, "Server: Access list OK",
                             [](int32 i, ConstPStr entry, TcpRow *row) {
                               TcpAccessEntry e = ParseTcpAccessEntry(entry);
                               const int32 kind = e.word & kAccessKindMask;
                               StorePattern(entry, kind != kTcpAccessInvalid, row->pattern);
                               // A host name is resolved now (and at every start of the
                               // server, which specifies the list again), not at every
                               // connection.
                               uInt32 resolved = 0;
                               if (kind == kTcpAccessHost && NCStrToIP2(row->pattern, &resolved) == mgNoErr) {
                                 e.address = resolved;
                                 e.mask = 0xFFFFFFFFu;
                               }
                               row->e = e;
                               DBPrintf("    %2ld: 0x%08lx:0x%08lx 0x%06lx %p", static_cast<long>(i),
                                        static_cast<unsigned long>(e.mask), static_cast<unsigned long>(e.address),
                                        static_cast<unsigned long>(e.word), row->pattern);
                               return kind != kTcpAccessInvalid;
                             });
}

MgErr KXSSpecifyViAccess(CPStrHandle list) {
  return SpecifyList<ViRow>("KXSSpecifyViAccess", list, &gViTable, "Server: Exported VIs list OK",
                            [](int32 i, ConstPStr entry, ViRow *row) {
                              row->word = ParseViAccessEntry(entry);
                              const bool parsed = (row->word & kAccessKindMask) != kViAccessInvalid;
                              StorePattern(entry, parsed, row->pattern);
                              DBPrintf("    %2ld: 0x%06lx %p", static_cast<long>(i),
                                       static_cast<unsigned long>(row->word), row->pattern);
                              return parsed;
                            });
}

namespace {

// A copy of a table taken under the lock, so a check (which may look names
// up) never holds it and a list specified meanwhile frees nothing in use.
UHandle CopyTable(UHandle table) {
  std::lock_guard<std::mutex> hold(gAccessLock);
  if (!table) return nullptr;
  UHandle copy = table;
  return AZHandToHand(&copy) == mgNoErr ? copy : nullptr;
}

}  // namespace

Bool32 KXSTcpAccessAllowed(uInt32 address, Bool32 strict) {
  uInt8 dotted[256] = {0};
  NCIPToStr2(address, dotted, true);
  auto *status = AppNeighbourHooks().tcpServerStatus;
  UHandle table = status && status(nullptr) ? CopyTable(gTcpTable) : nullptr;
  Bool32 allowed = false;
  if (table) {
    // The client's name: looked up on first need, trusted only when it
    // resolves back to the client's address (its owner controls the
    // reverse name, not the forward one).
    uInt8 dnsName[256] = {0};
    bool nameAsked = false;
    const auto *t = reinterpret_cast<const TcpTable *>(*table);
    for (int32 i = t->count - 1; i >= 0; --i) {
      const TcpRow &row = t->row[i];
      const int32 kind = row.e.word & kAccessKindMask;
      const bool allow = (row.e.word & kAccessAllowBit) != 0;
      int32 match = -1;  // -1: cannot be evaluated
      switch (kind) {
        case kTcpAccessAll: match = 1; break;
        case kTcpAccessAddress:
        case kTcpAccessPrefix: match = ((address ^ row.e.address) & row.e.mask) == 0; break;
        case kTcpAccessHost:
          if (row.e.mask) match = address == row.e.address;
          break;
        case kTcpAccessDomain:
          if (!nameAsked) {
            nameAsked = true;
            uInt8 found[256] = {0};
            uInt32 forward = 0;
            if (NCIPToStr2(address, found, false) == mgNoErr && found[0] && !IsDigit(found[1]) &&
                NCStrToIP2(found, &forward) == mgNoErr && forward == address) {
              for (int32 k = 1; k <= found[0]; ++k) found[k] = static_cast<uInt8>(ToLower(found[k]));
              PStrCpy(dnsName, found);
            }
          }
          if (dnsName[0]) match = DomainMatches(dnsName + 1, dnsName[0], row.pattern);
          break;
        default: break;
      }
      if (match < 0) match = strict && !allow;
      if (!match) continue;
      allowed = allow;
      DBPrintf("Address 0x%08lx %p matched by entry '%p'", static_cast<unsigned long>(address), dotted, row.pattern);
      DBPrintf("  flags 0x%04lx, dnsName '%p', ipName '%p'", static_cast<unsigned long>(row.e.word), dnsName, dotted);
      break;
    }
    AZDisposeHandle(table);
  }
  DBPrintf("KXSTcpAccessAllowed: %p returns %s", dotted, Verdict(allowed));
  return allowed;
}

Bool32 KXSViAccessAllowed(ConstPStr name, Path path) {
  const StartupSettings &s = Settings();
  const bool remote = s.key[kCfgServerViCallsEnabled] || s.key[kCfgServerViPropertiesEnabled];
  UHandle table = remote ? CopyTable(gViTable) : nullptr;
  Bool32 allowed = false;
  uInt8 empty[1] = {0};
  if (!name) name = empty;
  if (table) {
    LStrHandle pathText = nullptr;
    bool pathMade = false;
    const auto *t = reinterpret_cast<const ViTable *>(*table);
    for (int32 i = t->count - 1; i >= 0; --i) {
      const ViRow &row = t->row[i];
      const int32 kind = row.word & kAccessKindMask;
      const uInt8 *text = name + 1;
      int32 length = name[0];
      if (kind == kViAccessPath || kind == kViAccessPathPattern) {
        if (!pathMade) {
          pathMade = true;
          if (path && FPathToAZString(path, &pathText) != mgNoErr && pathText) {
            AZDisposeHandle(reinterpret_cast<UHandle>(pathText));
            pathText = nullptr;
          }
        }
        text = pathText ? (*pathText)->str : nullptr;
        length = pathText ? (*pathText)->cnt : 0;
      }
      bool match = false;
      switch (kind) {
        case kViAccessAll: match = true; break;
        case kViAccessName:
        case kViAccessPath:
          match = length == row.pattern[0] &&
                  (length == 0 || StrNCaseCmp(reinterpret_cast<ConstCStr>(text),
                                              reinterpret_cast<ConstCStr>(row.pattern + 1), length) == 0);
          break;
        case kViAccessNamePattern:
        case kViAccessPathPattern:
          match = WildcardMatch(row.pattern + 1, text ? text : empty, row.pattern[0], length, nullptr, 0, '\\');
          break;
        default: match = true; break;  // an invalid entry denies every VI
      }
      if (!match) continue;
      allowed = kind != kViAccessInvalid && (row.word & kAccessAllowBit) != 0;
      DBPrintf("VI '%p' matched by entry '%p'", name, row.pattern);
      break;
    }
    if (pathText) AZDisposeHandle(reinterpret_cast<UHandle>(pathText));
    AZDisposeHandle(table);
  }
  DBPrintf("KXSViAccessAllowed: %p returns %s", name, Verdict(allowed));
  return allowed;
}

void InstallAccessLists() {
  SettingsNeighbourHooks().setAccessLists = [](CPStrHandle tcp, CPStrHandle vi) {
    KXSSpecifyTcpAccess(tcp);
    KXSSpecifyViAccess(vi);
  };
  VIServerHooks().viAccessAllowed = KXSViAccessAllowed;
}
