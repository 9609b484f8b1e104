// Host names and addresses as text: a hosts table of arbitrary lines and a
// name of arbitrary bytes. Only the table answers (the host's resolver is
// switched off), so a run is the same on every machine. A name resolves or
// is refused with 54 and address 0; a dotted form converts as the sockets
// layer converts it; every address has a text of at most 255 characters,
// its table name or its dotted form.
//
// Input: the table's text, a zero byte, then the name.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

#include "connect.h"
#include "fuzztemp.h"
#include "mgmemory.h"
#include "mgoccur.h"
#include "mgthread.h"
#include "winsock.h"

namespace {

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string &Table() {
  static const std::string path = std::string(kxfuzz::TempFolder()) + "/hosts";
  return path;
}

void Start() {
  static const bool started = [] {
    Check(InitMemoryZones() == 0 && InitThreads() == 0 && InitOccurrences() == 0);
    NCCreateMutexes();
    kxplat::SetHostsTable(Table());
    kxplat::SetHostResolver(false);
    return true;
  }();
  (void)started;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  Start();
  const uint8_t *zero = static_cast<const uint8_t *>(std::memchr(data, 0, size));
  const size_t tableLen = zero ? size_t(zero - data) : size;
  std::ofstream(Table(), std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char *>(data), std::streamsize(tableLen));
  std::string name = zero ? std::string(reinterpret_cast<const char *>(zero + 1), size - tableLen - 1) : "";
  if (name.size() > 255) name.resize(255);
  uint8_t pname[256];
  pname[0] = uint8_t(name.size());
  std::memcpy(pname + 1, name.data(), name.size());
  uInt32 address = 7;
  const MgErr err = NCStrToIP2(pname, &address);
  Check(err == 0 || err == ncBadAddressErr);
  if (err) Check(address == 0);
  const bool dotted = !name.empty() && name.find_first_not_of("0123456789.") == std::string::npos;
  if (dotted && kxplat::inet_addr(name.c_str()) != kxplat::INADDR_NONE_W) Check(err == 0 && address == kxplat::inet_addr(name.c_str()));
  for (const bool numbersOnly : {false, true}) {
    uint8_t text[256];
    Check(NCIPToStr2(address, text, numbersOnly) == 0);
    Check(text[0] > 0);
    if (numbersOnly) {
      const std::string t(reinterpret_cast<char *>(text + 1), text[0]);
      Check(kxplat::inet_addr(t.c_str()) == address || address == kxplat::INADDR_NONE_W);
    }
  }
  return 0;
}
