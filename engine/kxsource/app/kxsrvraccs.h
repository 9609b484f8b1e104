// The VI server's access lists: the TCP access list decides which client
// machines the TCP server admits, the exported-VI list which VIs a caller
// from outside the engine may open references to. Each list of entry texts
// ("+" allow or "-" deny, then the pattern; nothing trimmed) is parsed once,
// when it is specified, into a table of classified entries; a check walks
// the table from the last entry to the first and the first entry that
// matches decides. No match refuses.
#pragma once

#include "mgpath.h"
#include "mgtypes.h"

// The kinds of TCP entries (the low 4 bits of an entry word).
enum TcpAccessKind : int32 {
  kTcpAccessInvalid = 1,  // did not parse: with strict checking, a deny matching every client
  kTcpAccessAll = 2,      // "*"
  kTcpAccessAddress = 3,  // 10.1.2.3
  kTcpAccessHost = 4,     // a host name, resolved when the list is specified
  kTcpAccessPrefix = 5,   // 10.1.* (mask 255.255.0.0)
  kTcpAccessDomain = 6    // "*." and a host name: the client's confirmed reverse name ends with it
};
// The kinds of exported-VI entries.
enum ViAccessKind : int32 {
  kViAccessInvalid = 1,      // empty pattern or no sign: a deny matching every VI
  kViAccessAll = 2,          // "*"
  kViAccessName = 3,         // a VI name, compared without regard to case
  kViAccessPath = 4,         // a path (holds a backslash)
  kViAccessNamePattern = 5,  // holds "*", "?" or the escape "`"
  kViAccessPathPattern = 6   // both
};
constexpr int32 kAccessKindMask = 0xF;
constexpr int32 kAccessAllowBit = 0x20000;  // set only on allow entries that parsed

// One parsed TCP entry: the entry word, then mask and address in network
// byte order (a host entry's resolved address; mask 0 when the name did
// not resolve, so the entry cannot be evaluated).
struct TcpAccessEntry {
  int32 word;
  uInt32 mask, address;
};

// Parses one entry text (a length-byte string). The pattern is the text
// without its sign, or the whole text when it did not parse.
TcpAccessEntry ParseTcpAccessEntry(ConstPStr entry);
int32 ParseViAccessEntry(ConstPStr entry);

// Installs the list (a counted list of length-byte strings; null removes
// the table). 0, or 2 when the table cannot be made (it is removed then).
MgErr KXSSpecifyTcpAccess(CPStrHandle list);
MgErr KXSSpecifyViAccess(CPStrHandle list);
// 1 when a client at the address (network byte order) may connect: never
// while the TCP server is not running or there is no table. strict makes
// entries that cannot be evaluated, other than allow entries, match.
Bool32 KXSTcpAccessAllowed(uInt32 address, Bool32 strict);
// 1 when a remote caller may open the VI (its name, and its path or null):
// never while remote VI calls and remote VI properties and methods are both
// switched off, or without a table.
Bool32 KXSViAccessAllowed(ConstPStr name, Path path);

// The settings hand their lists here at start-up and the VI server asks
// the exported-VI list.
void InstallAccessLists();
