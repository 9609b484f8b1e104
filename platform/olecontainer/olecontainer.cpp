// "ole_kx5container.dll": objects kept in a table of this library's own,
// each named by a token (its index from 1). An object remembers its class,
// where it is shown, its ambient properties and its data; saving writes
// "KXOLE1", the 16-byte class and the data to the named file, loading reads
// that back. Objects draw nothing here, so no metafile is ever made. Every
// call is logged (KXContainerCalls) so that a caller's exact calls can be
// checked.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

using i32 = std::int32_t;

struct Object {
  bool live = false;
  i32 window = 0;
  i32 bounds[4] = {};  // top, left, height, width
  i32 origin[2] = {};  // v, h
  std::uint8_t classId[16] = {};
  i32 record = 0;
  i32 site = 0;  // the object's own child window, when a test gave it one
  i32 background = 0, foreground = 0;
  i32 fontSize = 0;
  bool active = false;
  std::vector<std::uint8_t> data;
};

std::vector<Object> gObjects;
std::string gCalls;
// What a test lets the objects do through the host's windows and drawing,
// which this library does not link: move a child window for a new origin,
// draw an object into an enhanced metafile.
void (*gOnOrigin)(i32 child, i32 v, i32 h) = nullptr;
void *(*gMakeMetafile)(i32 token) = nullptr;

void Log(const char *name, std::initializer_list<i32> args) {
  gCalls += name;
  for (i32 a : args) gCalls += " " + std::to_string(a);
  gCalls += "\n";
}

Object *Find(i32 token) {
  if (token < 1 || token > static_cast<i32>(gObjects.size())) return nullptr;
  Object &o = gObjects[static_cast<size_t>(token - 1)];
  return o.live ? &o : nullptr;
}

i32 Make(const i32 *bounds, i32 window, i32 v, i32 h, const i32 *classWords) {
  Object o;
  o.live = true;
  o.window = window;
  std::memcpy(o.bounds, bounds, sizeof o.bounds);
  o.origin[0] = v, o.origin[1] = h;
  if (classWords) std::memcpy(o.classId, classWords, 16);
  gObjects.push_back(std::move(o));
  return static_cast<i32>(gObjects.size());
}

constexpr char kMagic[6] = {'K', 'X', 'O', 'L', 'E', '1'};

}  // namespace

#define KX_EXPORT extern "C" __attribute__((visibility("default")))

KX_EXPORT i32 OleInsertObject(i32 *token, i32 window, i32 top, i32 left, i32 height, i32 width, i32 v, i32 h,
                              i32 background, i32 foreground, i32, i32 f0, i32, i32 f2, i32, i32, i32, i32, i32,
                              i32 c0, i32 c1, i32 c2, i32 c3, i32 asIcon, i32 *flags) {
  Log("OleInsertObject", {window, top, left, height, width, v, h, background, foreground, f0, f2, c0, asIcon});
  if (!token || !window) return 1;
  const i32 bounds[4] = {top, left, height, width}, cls[4] = {c0, c1, c2, c3};
  *token = Make(bounds, window, v, h, cls);
  Object *o = Find(*token);
  o->background = background, o->foreground = foreground, o->fontSize = f2;
  if (flags) *flags = asIcon ? 0x01 : 0;
  return 0;
}

KX_EXPORT i32 OleInsertFile(i32 *token, i32 window, i32 top, i32 left, i32 height, i32 width, i32 v, i32 h,
                            i32 background, i32 foreground, i32, i32, i32, i32, i32, i32, i32, i32, i32,
                            const char *file, i32 link, i32 *flags) {
  Log("OleInsertFile", {window, top, left, height, width, v, h, link});
  if (!token || !window || !file) return 1;
  FILE *f = std::fopen(file, "rb");
  if (!f) return 2;
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF && bytes.size() < (1u << 20);) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  const i32 bounds[4] = {top, left, height, width};
  *token = Make(bounds, window, v, h, nullptr);
  Find(*token)->data = std::move(bytes);
  if (flags) *flags = 0;
  return 0;
}

KX_EXPORT i32 OleDestroyObject(i32 token) {
  Log("OleDestroyObject", {token});
  Object *o = Find(token);
  if (!o) return 0;
  *o = Object{};
  return 1;
}

KX_EXPORT i32 OleGetObjectIDispatch(i32 token, void **dispatch) {
  if (dispatch) *dispatch = nullptr;
  return 1;
}
KX_EXPORT i32 OleGetObjectIDispatchSingle(i32 token, void **dispatch) {
  Log("OleGetObjectIDispatchSingle", {token});
  if (dispatch) *dispatch = nullptr;
  return Find(token) ? 0 : 1;
}

KX_EXPORT i32 OleLoadObject(i32 *token, i32 window, i32 top, i32 left, i32 height, i32 width, i32 v, i32 h,
                            const char *file, i32 *flags) {
  Log("OleLoadObject", {window, top, left, height, width, v, h});
  if (!token || !file) return 1;
  FILE *f = std::fopen(file, "rb");
  if (!f) return 2;
  std::vector<std::uint8_t> bytes;
  for (int c; (c = std::fgetc(f)) != EOF && bytes.size() < (1u << 20);) bytes.push_back(static_cast<std::uint8_t>(c));
  std::fclose(f);
  if (bytes.size() < 22 || std::memcmp(bytes.data(), kMagic, 6) != 0) return 3;
  const i32 bounds[4] = {top, left, height, width};
  *token = Make(bounds, window, v, h, reinterpret_cast<const i32 *>(bytes.data() + 6));
  Find(*token)->data.assign(bytes.begin() + 22, bytes.end());
  if (flags) *flags = 0;
  return 0;
}

KX_EXPORT i32 OleSaveObject(i32 token, const char *file) {
  Log("OleSaveObject", {token});
  Object *o = Find(token);
  if (!o || !file) return 0;
  // The caller made the file (its own, private); it is written, not replaced.
  const int fd = ::open(file, O_WRONLY | O_TRUNC | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return 0;
  std::vector<std::uint8_t> bytes(kMagic, kMagic + 6);
  bytes.insert(bytes.end(), o->classId, o->classId + 16);
  bytes.insert(bytes.end(), o->data.begin(), o->data.end());
  const bool ok = ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  ::close(fd);
  return ok ? 1 : 0;
}

KX_EXPORT i32 OleSetObjectBounds(i32 token, i32 top, i32 left, i32 height, i32 width) {
  Log("OleSetObjectBounds", {token, top, left, height, width});
  Object *o = Find(token);
  if (!o) return 1;
  const i32 b[4] = {top, left, height, width};
  std::memcpy(o->bounds, b, sizeof b);
  return 0;
}

// The two arguments: where the top-left (v, h) and the size (height,
// width) go.
KX_EXPORT i32 OleGetObjectBounds(i32 token, i32 *topLeft, i32 *size) {
  Log("OleGetObjectBounds", {token});
  Object *o = Find(token);
  if (!o) return 1;
  if (topLeft) topLeft[0] = o->bounds[0], topLeft[1] = o->bounds[1];
  if (size) size[0] = o->bounds[2], size[1] = o->bounds[3];
  return 0;
}

KX_EXPORT i32 OleAdoptObject(i32 token, i32 window, i32 v, i32 h) {
  Log("OleAdoptObject", {token, window, v, h});
  Object *o = Find(token);
  if (!o) return 1;
  o->window = window, o->origin[0] = v, o->origin[1] = h;
  return 0;
}

KX_EXPORT void OleSetOrigin(i32 child, i32 v, i32 h) {
  Log("OleSetOrigin", {child, v, h});
  if (gOnOrigin) gOnOrigin(child, v, h);
}

KX_EXPORT i32 OleObjectGetPopupMenu(i32 token, i32 a, i32 b, i32 c) {
  Log("OleObjectGetPopupMenu", {token, a, b, c});
  return Find(token) ? 0 : 1;
}
KX_EXPORT i32 OleObjectDoVerb(i32 token, i32 verb) {
  Log("OleObjectDoVerb", {token, verb});
  return Find(token) ? 0 : 1;
}
KX_EXPORT i32 OleActivateObject(i32 token) {
  Log("OleActivateObject", {token});
  Object *o = Find(token);
  if (!o) return 1;
  o->active = true;
  return 0;
}
KX_EXPORT i32 OleDeactivateObject(i32 token) {
  Log("OleDeactivateObject", {token});
  Object *o = Find(token);
  if (!o) return 1;
  o->active = false;
  return 0;
}
KX_EXPORT i32 OleObjectToMetafile(i32 token, void *metafile) {
  Log("OleObjectToMetafile", {token});
  void *drawn = Find(token) && gMakeMetafile ? gMakeMetafile(token) : nullptr;
  if (!drawn) return 1;
  *static_cast<void **>(metafile) = drawn;
  return 0;
}
KX_EXPORT i32 OleOpenEditObject(i32 token) {
  Log("OleOpenEditObject", {token});
  return Find(token) ? 0 : 1;
}
KX_EXPORT i32 OleObjAmbBGColorChange(i32 token, i32 colour) {
  Log("OleObjAmbBGColorChange", {token, colour});
  Object *o = Find(token);
  if (!o) return 1;
  o->background = colour;
  return 0;
}
KX_EXPORT i32 OleObjAmbFGColorChange(i32 token, i32 colour) {
  Log("OleObjAmbFGColorChange", {token, colour});
  Object *o = Find(token);
  if (!o) return 1;
  o->foreground = colour;
  return 0;
}
KX_EXPORT i32 OleObjAmbDisplayNameChange(i32 token, const std::uint16_t *name) {
  i32 length = 0;
  while (name && name[length]) ++length;
  Log("OleObjAmbDisplayNameChange", {token, name ? length : -1});
  return Find(token) ? 0 : 1;
}
KX_EXPORT i32 OleObjAmbFontChange(i32 token, i32 size, const std::uint16_t *face, i32 lo, i32 hi, i32 weight,
                                  i32 italic, i32 underline, i32 strike) {
  i32 length = 0;
  while (face && face[length]) ++length;
  Log("OleObjAmbFontChange", {token, size, length, lo, hi, weight, italic, underline, strike});
  Object *o = Find(token);
  if (!o) return 1;
  o->fontSize = lo;
  return 0;
}
KX_EXPORT i32 OleObjAmbUIDeadChange(i32 token, i32) { return Find(token) ? 0 : 1; }
KX_EXPORT i32 OleObjAmbUserModeChange(i32 token, i32) { return Find(token) ? 0 : 1; }
KX_EXPORT i32 OleFocusObject(i32 token, i32 arg) {
  Log("OleFocusObject", {token, arg});
  return Find(token) ? 0 : 1;
}
// The miscellaneous status bits: the class identifier's first word says them.
KX_EXPORT i32 OleObjectMiscFlags(i32 token) {
  Object *o = Find(token);
  if (!o) return 0;
  i32 first = 0;
  std::memcpy(&first, o->classId, 4);
  return first & 0x001FFFFF;
}
KX_EXPORT i32 OleInsertObjectSilent(i32 *token, i32 window, i32 top, i32 left, i32 height, i32 width, i32 v,
                                    i32 h, i32 c0, i32 c1, i32 c2, i32 c3, i32 *flags) {
  Log("OleInsertObjectSilent", {window, top, left, height, width, v, h, c0});
  if (!token) return 1;
  const i32 bounds[4] = {top, left, height, width}, cls[4] = {c0, c1, c2, c3};
  *token = Make(bounds, window, v, h, cls);
  if (flags) *flags = 0;
  return 0;
}
// The record of the object shown in the window, when there is one.
KX_EXPORT i32 OleGetTokenOfObj(i32 window, i32 *record) {
  for (const Object &o : gObjects)
    if (o.live && (o.site ? o.site : o.window) == window && o.record && record) {
      *record = o.record;
      return 0;
    }
  return 1;
}
KX_EXPORT i32 OleSetTokenOfObj(i32 token, i32 record) {
  Log("OleSetTokenOfObj", {token});
  Object *o = Find(token);
  if (!o) return 1;
  o->record = record;
  return 0;
}

// For tests: an object's own child window, and what objects do through the
// host (see gOnOrigin, gMakeMetafile).
KX_EXPORT i32 KXContainerSetSite(i32 token, i32 child) {
  Object *o = Find(token);
  if (!o) return 1;
  o->site = child;
  return 0;
}
KX_EXPORT void KXContainerSetHost(void (*onOrigin)(i32, i32, i32), void *(*makeMetafile)(i32)) {
  gOnOrigin = onOrigin;
  gMakeMetafile = makeMetafile;
}

// For tests: the calls made since the last clearing, one per line.
KX_EXPORT const char *KXContainerCalls() { return gCalls.c_str(); }
KX_EXPORT void KXContainerClearCalls() { gCalls.clear(); }
