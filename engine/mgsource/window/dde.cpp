// The engine's DDE server and the registration of its document types.
#include "dde.h"

#include <cctype>
#include <cstdarg>
#include <cstring>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "bigendian.h"
#include "hostpath.h"
#include "mgbyteorder.h"
#include "mgconfig.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mgprintf.h"
#include "registry.h"
#include "wevent.h"
#include "winmain.h"

using namespace kxplat;

namespace {

// State of both DDE instances. An instance value of 0 means not initialised, which the functions
// below test before they start or end one.
struct Server {
  DWORD instance = 0;
  // Both string handles belong to the server instance and have to be freed while it still exists.
  HSZ service = 0, topic = 0;
  // The diagram instance for external code, and its callback.
  DWORD diagram = 0;
  PFNCALLBACK linked = nullptr;
};
Server gDde;

// The suffix completes the registry class name: ".VI" with "Instrument" is registered as class
// "KestrixInstrument".
struct FileType {
  const char *extension, *suffix, *description;
  int32 icon;
};
const FileType kFileTypes[] = {
    {".KXA", "Library", "VI Library", 3},
    {".VI", "Instrument", "Instrument", 2},
    {".VIT", "InstrumentTemplate", "Instrument Template", 6},
    {".CTL", "Control", "Control", 4},
    {".CTT", "ControlTemplate", "Control Template", 5},
};

// The key made where missing, its default value set. Registration runs at
// every start: a key that already holds its value is only read.
bool SetDefault(RegKey root, const std::string &key, const std::string &value) {
  // The size counts the terminating zero, as a registry string value expects.
  return RegSetKeyValue(root, key.c_str(), "", kRegSz, reinterpret_cast<const std::uint8_t *>(value.c_str()),
                        static_cast<std::uint32_t>(value.size() + 1)) == kRegSuccess;
}

// DDEML keeps this one callback for the life of the diagram instance, so the linked callback can
// be exchanged without initialising again. With none linked, advise data is acknowledged and
// everything else gets 0.
HDDEDATA DiagramCallback(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, DWORD d1, DWORD d2) {
  if (gDde.linked) return gDde.linked(type, format, conv, hsz1, hsz2, data, d1, d2);
  return type == XTYP_ADVDATA ? DDE_FACK : 0;
}

// Clearing the handle makes a second call harmless. The linked callback is left in place, so
// transactions raised while DDEML shuts down still reach it.
void EndDiagramInstance() {
  if (!gDde.diagram) return;
  DBPrintf("about to call DdeUninit");
  DdeUninitialize(gDde.diagram);
  DBPrintf("done");
  gDde.diagram = 0;
}

}  // namespace

DWORD DdeServerInstance() { return gDde.instance; }

const char *DdeTransactionName(UINT type) {
  // The order is fixed by bits 4 to 7 of the transaction type: XTYP_CONNECT is 0x1062, its low
  // byte 0x62 shifted by 4 gives 6. There are 15 names, so a low byte of 240 or more would index
  // past the end.
  static const char *const kNames[] = {"XTYP_ERROR",        "XTYP_ADVDATA",  "XTYP_ADVREQ",         "XTYP_ADVSTART",
                                       "XTYP_ADVSTOP",      "XTYP_EXECUTE",  "XTYP_CONNECT",        "XTYP_CONNECT_CONFIRM",
                                       "XTYP_XACT_COMPLETE", "XTYP_POKE",    "XTYP_REGISTER",       "XTYP_REQUEST",
                                       "XTYP_DISCONNECT",   "XTYP_UNREGISTER", "XTYP_WILDCONNECT"};
  const UINT low = type & 0xFF;
  return low >= 240 ? "invalid type" : kNames[low >> 4];
}

// Writes the shell's file type keys, then starts the DDE server those keys point to. Failed
// registry writes don't change the result; DDEML failures are returned as their own error codes.
// With the setting off, neither step happens.
MgErr RegisterFileTypes() {
  int32 registerExtensions = 1;
  CfgGetDefault(kCfgBoolean, reinterpret_cast<ConstPStr>("\x12" "RegisterExtensions"), &registerExtensions);
  if (!registerExtensions) return mgNoErr;
  std::string program;
  ApplicationFileText(&program);
  const std::string service = gAppName;
  // Each type's keys and default values, in the order they are set: its
  // extension, its class (without which the rest of the type is skipped),
  // then the class's keys below it.
  constexpr std::size_t kKeysPerType = 7;
  std::vector<std::pair<std::string, std::string>> keys;
  keys.reserve(std::size(kFileTypes) * kKeysPerType);
  for (const FileType &t : kFileTypes) {
    const std::string cls = std::string("Kestrix") + t.suffix;
    keys.emplace_back(t.extension, cls);
    keys.emplace_back(cls, std::string("Kestrix ") + t.description);
    // The shell puts the file's path in place of %1 and sends the text as an execute transaction;
    // ParseDdeExecute expects exactly this form.
    keys.emplace_back(cls + "\\shell\\open\\ddeexec", "open(%1)");
    // The shell sends this text instead of the open command when it had to start the program
    // itself; the command line has then already carried the file.
    keys.emplace_back(cls + "\\shell\\open\\ddeexec\\ifexec", " ");
    // This must be the name the server registers with DdeNameService below, so both come from the
    // same string.
    keys.emplace_back(cls + "\\shell\\open\\ddeexec\\application", service);
    // The quotes keep paths with spaces together as one argument.
    keys.emplace_back(cls + "\\shell\\open\\command", "\"" + program + "\" \"%1\"");
    // A negative number after the comma tells the shell a resource id rather than a position, so
    // .KXA gets "program,-3".
    keys.emplace_back(cls + "\\DefaultIcon", program + "," + std::to_string(-t.icon));
  }
  // Registration runs at every start; once the types are registered every
  // key is only read, and all of them with one look at the store.
  std::vector<RegKeyValue> values;
  values.reserve(keys.size());
  // The pairs are bound by reference because the stored pointers lead into the strings of keys;
  // keys must stay unchanged until the check is done.
  for (const auto &[key, value] : keys)
    values.push_back(RegKeyValue{key.c_str(), "", kRegSz, reinterpret_cast<const std::uint8_t *>(value.c_str()),
                                 static_cast<std::uint32_t>(value.size() + 1)});
  if (!RegKeyValuesHeld(kRegClassesRoot, values.data(), values.size())) {
    for (std::size_t type = 0; type < std::size(kFileTypes); ++type) {
      // Each type owns seven consecutive entries: type 2, .VIT, starts at entry 14, with its
      // extension at k[0] and its class at k[1].
      const auto *k = &keys[type * kKeysPerType];
      SetDefault(kRegClassesRoot, k[0].first, k[0].second);
      if (!SetDefault(kRegClassesRoot, k[1].first, k[1].second)) {
        DBPrintf("CreateKey(lib) failed");
        continue;
      }
      for (std::size_t i = 2; i < kKeysPerType; ++i) SetDefault(kRegClassesRoot, k[i].first, k[i].second);
    }
  }
  // A repeated call only refreshes the keys; the running server is kept.
  if (gDde.instance) return mgNoErr;
  // The instance must be 0 on entry for DDEML to create a new one, which the test above ensures.
  UINT err = DdeInitializeA(&gDde.instance, DDECallBack,
                            APPCLASS_STANDARD | CBF_FAIL_ADVISES | CBF_SKIP_REGISTRATIONS | CBF_SKIP_UNREGISTRATIONS, 0);
  if (err) {
    gDde.instance = 0;
    return static_cast<MgErr>(err);
  }
  gDde.topic = DdeCreateStringHandleA(gDde.instance, "System", CP_WINANSI);
  gDde.service = DdeCreateStringHandleA(gDde.instance, service.c_str(), CP_WINANSI);
  if (!gDde.topic || !gDde.service) return static_cast<MgErr>(DdeGetLastError(gDde.instance));
  if (!DdeNameService(gDde.instance, gDde.service, 0, DNS_REGISTER))
    return static_cast<MgErr>(DdeGetLastError(gDde.instance));
  return mgNoErr;
}

// Ends the diagram instance first, then frees the string handles before the server instance they
// belong to. The final reset also drops the linked callback and lets RegisterFileTypes start a new
// server.
void ExitDDE() {
  EndDiagramInstance();
  if (!gDde.instance) return;
  if (gDde.service) DdeFreeStringHandle(gDde.instance, gDde.service);
  if (gDde.topic) DdeFreeStringHandle(gDde.instance, gDde.topic);
  if (!DdeUninitialize(gDde.instance)) DBPrintf("DdeUninitialize UNsuccessful!");
  gDde = Server{};
}

// Accepts only the exact, case-sensitive forms "open(...)" and "activate". On Open the caller owns
// *path; in every other case *path is null.
DdeCommand ParseDdeExecute(const char *text, Path *path) {
  if (path) *path = nullptr;
  if (!text) return DdeCommand::Unexpected;
  const std::size_t n = std::strlen(text);
  // The path lies between the 5 bytes of "open(" and the last byte: "open(C:\a.vi)" has 13 bytes,
  // so 7 are read from offset 5. Parentheses inside the path do no harm, as only the final one is
  // tested.
  if (n >= 6 && std::strncmp(text, "open(", 5) == 0 && text[n - 1] == ')') {
    Path p = nullptr;
    if (FTextToPath(reinterpret_cast<const uint8 *>(text + 5), static_cast<int32>(n - 6), &p) == mgNoErr && p &&
        FIsAPath(p)) {
      if (path) *path = p;
      else FDisposePath(p);
      return DdeCommand::Open;
    }
    // A path may have been built and still be refused, for instance by FIsAPath, so it is disposed
    // of here.
    if (p) FDisposePath(p);
    return DdeCommand::Unexpected;
  }
  return std::strcmp(text, "activate") == 0 ? DdeCommand::Activate : DdeCommand::Unexpected;
}

HDDEDATA DDECallBack(UINT type, UINT format, HCONV conv, HSZ hsz1, HSZ hsz2, HDDEDATA data, DWORD data1,
                     DWORD data2) {
  DBPrintf("DDECallBack: %s (%ld), fmt=%ld, 0x%lx, 0x%lx, 0x%lx, 0x%lx, 0x%lx, 0x%lx", DdeTransactionName(type),
           static_cast<long>(type), static_cast<long>(format), static_cast<unsigned long>(conv),
           static_cast<unsigned long>(hsz1), static_cast<unsigned long>(hsz2), static_cast<unsigned long>(data),
           static_cast<unsigned long>(data1), static_cast<unsigned long>(data2));
  switch (type) {
    case XTYP_CONNECT:
      // For a connect request hsz1 carries the topic and hsz2 the service; both must match.
      if (DdeCmpStringHandles(hsz2, gDde.service) == 0 && DdeCmpStringHandles(hsz1, gDde.topic) == 0) {
        DBPrintf("accepted connection");
        return TRUE;
      }
      DBPrintf("connection refused!!!");
      return FALSE;
    case XTYP_EXECUTE: {
      const DWORD size = DdeGetData(data, nullptr, 0, 0);
      // The extra zero byte terminates the text even if the sender's block doesn't, since
      // ParseDdeExecute measures it with strlen.
      std::vector<char> block(std::size_t(size) + 1, 0);
      const DWORD got = DdeGetData(data, reinterpret_cast<BYTE *>(block.data()), size, 0);
      if (got != size) DBPrintf("something went wrong with the read(%ld:%ld)", static_cast<long>(got), static_cast<long>(size));
      Path path = nullptr;
      switch (ParseDdeExecute(block.data(), &path)) {
        case DdeCommand::Open: {
          DBPrintf("path to open :%z", path);
          // Once posted, the path is no longer disposed of here; only a refused one is.
          if (PostOpenDocument(path) != mgNoErr) {
            FDisposePath(path);
            return DDE_FNOTPROCESSED;  // not taken: the sender is told
          }
          WActivateApp();
          return DDE_FACK;
        }
        case DdeCommand::Activate:
          WActivateApp();
          return DDE_FNOTPROCESSED;
        case DdeCommand::Unexpected:
          DBPrintf("unexpected DDE exec[%s]", block.data());
          return DDE_FNOTPROCESSED;
      }
      return 0;
    }
  }
  return 0;
}

// A first callback starts the diagram instance, a later one just replaces it, and null ends the
// instance. A failed start still returns mgNoErr and shows only as an instance of 0.
MgErr LinkDdeCallback(PFNCALLBACK callback, DWORD *instance) {
  if (callback && !gDde.diagram) {
    DBPrintf("Initing diagram DDE instance");
    if (DdeInitializeA(&gDde.diagram, DiagramCallback, APPCMD_CLIENTONLY | CBF_FAIL_EXECUTES, 0)) gDde.diagram = 0;
  } else if (!callback && gDde.diagram) {
    EndDiagramInstance();
  }
  // Set last, so that transactions arriving while the instance ends still go to the old callback.
  gDde.linked = callback;
  if (instance) *instance = gDde.diagram;
  return mgNoErr;
}

MgErr DDESendValue(HCONV, HSZ, int32 type, const void *) {
  constexpr int32 kBoolean = kx::FourCC("LBoo");
  constexpr int32 kPString = kx::FourCC("PStr");
  return (type == kBoolean || type == kPString) ? mgNotSupported : 73;
}

// Prints an optional heading, then 16 bytes a line. A null address or a size of 0 or less prints
// no lines.
extern "C" void DBHexDump(const void *address, int32 size, ConstCStr format, ...) {
  if (format) {
    char heading[512];
    va_list args;
    va_start(args, format);
    const int32 n = SPrintfv(heading, sizeof heading - 1, format, static_cast<int32>(std::strlen(format)), args);
    va_end(args);
    heading[n < 0 ? 0 : n] = 0;
    DBPrintf("%s", heading);
  }
  const auto *p = static_cast<const uint8 *>(address);
  for (int32 at = 0; p && at < size; at += 16) {
    // The last line may be short: what lies past the block is never read;
    // its words print as zeros and its characters are left out.
    uint8 line[16] = {};
    // With a size of 20 the second line starts at 16 and copies 4 bytes.
    const int32 n = size - at < 16 ? size - at : 16;
    std::memcpy(line, p + at, std::size_t(n));
    // The words are in the machine's byte order: on a little-endian processor the bytes 01 02
    // print as 0201.
    uint16 w[8];
    std::memcpy(w, line, sizeof w);
    char chars[17] = {};
    // The bytes are unsigned, which isalnum needs: a negative char value would be undefined there.
    for (int32 i = 0; i < n; ++i) chars[i] = std::isalnum(line[i]) ? static_cast<char>(line[i]) : '.';
    DBPrintf("%08lx: %04x %04x %04x %04x  %04x %04x %04x %04x   %.16s",
             static_cast<unsigned long>(reinterpret_cast<std::uintptr_t>(p + at)), w[0], w[1], w[2], w[3], w[4], w[5],
             w[6], w[7], chars);
  }
}
