// The IVI driver library "ivi.dll" named by IVI class files: attribute
// access over a few attributes, per channel ("" for the instrument itself,
// "CH1" and "CH2"). The functions take the C calling convention, since the
// value of a set is one or two words by the attribute's type.
//   1250001 range (double), 1250002 count (int32), 1250003 enabled
//   (16-bit boolean), 1250004 model (string).
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr int32_t kAttrNotSupported = int32_t(0xBFFA000C);
constexpr int32_t kBadChannel = int32_t(0xBFFA0008);
constexpr int32_t kBadSession = int32_t(0xBFFF000E);

struct Channel {
  double range = 10.0;
  int32_t count = 1;
  uint16_t enabled = 1;
  std::string model = "KX-SIM 1000";
};

struct Driver {
  std::mutex lock;
  std::map<std::string, Channel> channels{{"", {}}, {"CH1", {}}, {"CH2", {}}};
};

Driver &D() {
  static Driver d;
  return d;
}

Channel *Find(const char *channel) {
  auto it = D().channels.find(channel ? channel : "");
  return it == D().channels.end() ? nullptr : &it->second;
}

}  // namespace

KX_EXPORT int32_t Ivi_GetAttribute(uint32_t vi, const char *channel, uint32_t attr, int32_t, void *value) {
  if (!vi) return kBadSession;
  std::lock_guard<std::mutex> g(D().lock);
  Channel *c = Find(channel);
  if (!c) return kBadChannel;
  if (!value) return kAttrNotSupported;
  switch (attr) {
    case 1250001: std::memcpy(value, &c->range, 8); return 0;
    case 1250002: std::memcpy(value, &c->count, 4); return 0;
    case 1250003: std::memcpy(value, &c->enabled, 2); return 0;
    default: return kAttrNotSupported;
  }
}

KX_EXPORT int32_t Ivi_SetAttribute(uint32_t vi, const char *channel, uint32_t attr, int32_t flags, ...) {
  if (!vi) return kBadSession;
  std::lock_guard<std::mutex> g(D().lock);
  Channel *c = Find(channel);
  if (!c) return kBadChannel;
  va_list args;
  va_start(args, flags);
  int32_t result = 0;
  switch (attr) {
    case 1250001: c->range = va_arg(args, double); break;
    case 1250002: c->count = va_arg(args, int32_t); break;
    case 1250003: c->enabled = uint16_t(va_arg(args, int32_t) ? 1 : 0); break;
    case 1250004: {
      const char *s = va_arg(args, const char *);
      c->model = s ? std::string(s, strnlen(s, 255)) : std::string();
      break;
    }
    default: result = kAttrNotSupported;
  }
  va_end(args);
  return result;
}

// The size with the terminator for a size of 0; else the text cut to the
// buffer, and the size needed when it was cut.
KX_EXPORT int32_t Ivi_GetAttributeViString(uint32_t vi, const char *channel, uint32_t attr, int32_t, int32_t size,
                                           char *buf) {
  if (!vi) return kBadSession;
  std::lock_guard<std::mutex> g(D().lock);
  Channel *c = Find(channel);
  if (!c) return kBadChannel;
  if (attr != 1250004) return kAttrNotSupported;
  const int32_t need = int32_t(c->model.size()) + 1;
  if (size <= 0 || !buf) return need;
  std::snprintf(buf, size_t(size), "%s", c->model.c_str());
  return size < need ? need : 0;
}
