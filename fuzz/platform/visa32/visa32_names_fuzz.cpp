// The VISA library of our own over arbitrary resource names and find
// expressions: the first byte picks what is done with the rest (open and
// write and read it back, or find). Opening never fails worse than a
// status, a session it gives is closed again, and a find's count matches
// the names it hands out. Socket names are left out: they would connect to
// whatever listens on the machine.
#include <cstdint>
#include <cstring>
#include <string>

#define KX_STD __attribute__((stdcall))
extern "C" {
int32_t KX_STD viOpenDefaultRM(uint32_t *rm);
int32_t KX_STD viOpen(uint32_t rm, const char *name, uint32_t mode, uint32_t timeout, uint32_t *vi);
int32_t KX_STD viClose(uint32_t vi);
int32_t KX_STD viFindRsrc(uint32_t rm, const char *expr, uint32_t *list, uint32_t *count, char *desc);
int32_t KX_STD viFindNext(uint32_t list, char *desc);
int32_t KX_STD viWrite(uint32_t vi, const unsigned char *buf, uint32_t cnt, uint32_t *ret);
int32_t KX_STD viRead(uint32_t vi, unsigned char *buf, uint32_t cnt, uint32_t *ret);
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
  if (size == 0 || size > 1024) return 0;
  static uint32_t rm = 0;
  if (!rm && viOpenDefaultRM(&rm) != 0) __builtin_trap();
  const std::string text(reinterpret_cast<const char *>(data + 1), size - 1);
  const std::string name = text.substr(0, text.find('\0'));
  if (strncasecmp(name.c_str(), "TCPIP", 5) == 0) return 0;
  if (data[0] & 1) {
    uint32_t list = 0, count = 0;
    char desc[256];
    const int32_t s = viFindRsrc(rm, name.c_str(), &list, &count, desc);
    if (s == 0) {
      if (count == 0 || std::strlen(desc) > 255) __builtin_trap();
      for (uint32_t i = 1; i < count; ++i)
        if (viFindNext(list, desc) != 0) __builtin_trap();
      if (viFindNext(list, desc) == 0) __builtin_trap();
      viClose(list);
    } else if (count != 0) {
      __builtin_trap();
    }
    return 0;
  }
  uint32_t vi = 0;
  if (viOpen(rm, name.c_str(), 0, 0, &vi) != 0) return 0;
  uint32_t done = 0;
  const unsigned char *rest = data + 1;
  viWrite(vi, rest, uint32_t(size - 1), &done);
  unsigned char buf[64];
  for (int i = 0; i < 40; ++i) {
    uint32_t got = 0;
    const int32_t s = viRead(vi, buf, sizeof buf, &got);
    if (got > sizeof buf) __builtin_trap();
    if (s < 0) break;
  }
  if (viClose(vi) != 0) __builtin_trap();
  return 0;
}
