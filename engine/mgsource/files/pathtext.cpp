// Paths and the platform's path text: parsing text into a path, and writing
// a path as text with backslashes (native names) or forward slashes (links
// in exported documents).
#include <cstring>
#include <string>

#include "fileneighbours.h"
#include "hostpath.h"
#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgstring.h"
#include "pathimpl.h"

using namespace kx::path;


namespace {

const uint8 kNotAPathDefault[] = "\014<Not A Path>";

std::string NotAPathText() {
  uint8 text[256];
  if (auto engineString = FileNeighbourHooks().engineString)
    engineString(3, text, kNotAPathDefault);
  else
    PStrCpy(text, kNotAPathDefault);
  return std::string(reinterpret_cast<const char *>(text + 1), text[0]);
}

// The root a text that begins with a single backslash names: the drive of
// the process's current folder (its first character, upper-cased), or the
// share when the current folder is on a network share. Where the host
// cannot tell, the first drive, C.
void CurrentRoot(Builder *b) {
  std::string cwd;
  if (kxplat::CurrentFolderText(&cwd) != kxplat::HostPathStatus::ok || cwd.empty()) cwd = "C:\\";
  if (cwd.size() > 2 && cwd[0] == '\\' && cwd[1] == '\\') {
    size_t end = cwd.find('\\', 2);
    if (end != std::string::npos) end = cwd.find('\\', end + 1);
    std::string prefix = cwd.substr(0, end);
    b->type = kNetPath;
    b->Add(MakeComp(reinterpret_cast<const uint8 *>(prefix.data()), prefix.size()));
    return;
  }
  uint8 drive = static_cast<uint8>(ToUpper(static_cast<uint8>(cwd[0])));
  b->type = kAbsPath;
  b->Add(MakeComp(&drive, 1));
}

// A name component: cut to 255 bytes; "." is dropped and ".." is a parent
// step.
void AddName(Builder *b, const uint8 *name, size_t n) {
  if (n > 255) n = 255;
  if (n == 1 && name[0] == '.') return;
  if (n == 2 && name[0] == '.' && name[1] == '.') n = 0;
  b->Add(MakeComp(name, n));
}

// Parses the text into a normalised component list; false when the path
// would hold more components than a path can.
//
// The engine's code page is single-byte on this platform, so every byte is
// one character and a separator byte is always a separator.
bool ParseText(const uint8 *t, int32 n, Builder *b) {
  int32 i = 0;
  auto upTo = [&](bool colonEnds) {
    while (i < n && t[i] != '\\' && !(colonEnds && t[i] == ':')) ++i;
  };
  if (n == 0) {
    b->type = kAbsPath;  // the empty path
    return true;
  }
  if (n >= 2 && t[0] == '\\' && t[1] == '\\') {
    // \\server\share: one component holding the whole prefix.
    while (i < n && t[i] == '\\') ++i;
    int32 start = i;
    upTo(true);
    std::string server(reinterpret_cast<const char *>(t + start), i - start);
    while (i < n && t[i] == '\\') ++i;
    start = i;
    upTo(true);
    std::string share(reinterpret_cast<const char *>(t + start), i - start);
    if (server.size() > 251) server.resize(251);
    if (server.size() + share.size() > 252) share.resize(252 - server.size());
    std::string prefix = "\\\\" + server + "\\" + share;
    b->type = kNetPath;
    b->Add(MakeComp(reinterpret_cast<const uint8 *>(prefix.data()), prefix.size()));
  } else {
    upTo(true);
    if (i > 0 && i < n && t[i] == ':') {
      // The volume, cut to 255. A volume of two periods is a parent step:
      // the path has no volume and is relative. A volume of one period is
      // kept as written; dropping it would make the next name a volume.
      if (i == 2 && t[0] == '.' && t[1] == '.') {
        b->type = kRelPath;
        AddName(b, t, i);
      } else {
        b->type = kAbsPath;
        b->Add(MakeComp(t, i));
      }
      while (i < n && t[i] == ':') ++i;
    } else if (i > 0) {
      b->type = kRelPath;
      AddName(b, t, i);
    } else {
      CurrentRoot(b);
    }
  }
  while (i < n) {
    while (i < n && t[i] == '\\') ++i;
    if (i >= n) break;
    int32 start = i;
    upTo(false);
    AddName(b, t + start, i - start);
    if (b->comps.size() > kMaxComponents) return false;
  }
  return true;
}

// Writes the text of a path or the not-a-path value through `put(bytes, n)`
// straight from the path's handle; false, with nothing written, for anything
// else. Showing a path is frequent, so no component list is built for it.
template <class Put>
bool WriteText(Path p, bool slashes, Put put) {
  if (!IsPathOrNotHead(p)) return false;
  if (WalkSize(p) < 0) {
    // The count promises more components than the handle holds.
    DBAssert(__FILE__, __LINE__, "path components overrun the handle");
    return false;
  }
  const int32 type = (*p)->type, count = (*p)->count;
  if (type == kNotAPath) {
    const std::string text = NotAPathText();
    put(text.data(), text.size());
    return true;
  }
  // `put` only writes outside the path, so its bytes stay where they are.
  const uint8 *at = (*p)->comps;
  auto comp = [&] {
    if (at[0] == 0)
      put("..", 2);  // a parent step
    else
      put(at + 1, at[0]);
    at += 1 + at[0];
  };
  if (slashes) {
    if (IsAbsType(type)) put("/", 1);
    else if (count == 0) put(".", 1);
    for (int32 i = 0; i < count; ++i) {
      if (i > 0) put("/", 1);
      comp();
    }
    return true;
  }
  if (count == 0) {
    if (type == kRelPath) put(".", 1);
    return true;
  }
  comp();
  if (type == kAbsPath) put(count == 1 ? ":\\" : ":", count == 1 ? 2 : 1);
  for (int32 i = 1; i < count; ++i) {
    put("\\", 1);
    comp();
  }
  return true;
}

// The same text as a string.
bool PathText(Path p, bool slashes, std::string *out) {
  out->clear();
  return WriteText(p, slashes,
                   [out](const void *bytes, size_t k) { out->append(static_cast<const char *>(bytes), k); });
}

MgErr TextToBuffer(Path p, bool slashes, LStrPtr buffer) {
  if (!buffer) return mgArgErr;
  // A negative count asks for the length only.
  uint8 *to = buffer->cnt >= 0 ? buffer->str : nullptr;
  size_t n = 0;
  const bool ok = WriteText(p, slashes, [&](const void *bytes, size_t k) {
    if (to) std::memcpy(to + n, bytes, k);
    n += k;
  });
  if (!ok) return mgArgErr;
  buffer->cnt = static_cast<int32>(n);
  return mgNoErr;
}

MgErr TextToHandle(Path p, bool slashes, bool ds, LStrHandle *h) {
  std::string text;
  if (!h || !PathText(p, slashes, &text)) return mgArgErr;
  int32 size = static_cast<int32>(text.size()) + 4;
  if (!*h) {
    UHandle made = ds ? DSNewHandle(size) : AZNewHandle(size);
    if (!made) return mFullErr;
    *h = reinterpret_cast<LStrHandle>(made);
  } else {
    UHandle held = reinterpret_cast<UHandle>(*h);
    if (MgErr err = ds ? DSSetHandleSize(held, size) : AZSetHandleSize(held, size)) return err;
  }
  (**h)->cnt = static_cast<int32>(text.size());
  MoveBlock(text.data(), (**h)->str, static_cast<int32>(text.size()));
  return mgNoErr;
}

}  // namespace

extern "C" MgErr FTextToPath(const uint8 *text, int32 length, Path *pp) {
  if (!pp || length < 0 || (!text && length > 0)) return mgArgErr;
  Builder b;
  if (!ParseText(text, length, &b)) return mgArgErr;
  return Store(pp, b.type, b.comps);
}

extern "C" MgErr FStringToPath(LStrHandle text, Path *pp) {
  if (!text || !*text) return mgArgErr;
  return FTextToPath((*text)->str, (*text)->cnt, pp);
}

extern "C" MgErr FPathToText(Path p, LStrPtr buffer) { return TextToBuffer(p, false, buffer); }

extern "C" MgErr FPathToSlashText(Path p, LStrPtr buffer) { return TextToBuffer(p, true, buffer); }

extern "C" MgErr FPathToAZString(Path p, LStrHandle *h) { return TextToHandle(p, false, false, h); }

extern "C" MgErr FPathToDSString(Path p, LStrHandle *h) { return TextToHandle(p, false, true, h); }

extern "C" MgErr FPathToSlashAZString(Path p, LStrHandle *h) { return TextToHandle(p, true, false, h); }

extern "C" UHandle FPathToCStrHandle(Path p) {
  std::string text;
  if (!PathText(p, false, &text)) return nullptr;
  UHandle h = AZNewHandle(static_cast<int32>(text.size()) + 1);
  if (!h) return nullptr;
  MoveBlock(text.c_str(), *h, static_cast<int32>(text.size()) + 1);
  return h;
}

extern "C" MgErr FPathToCStrPtr(Path p, CStr *out) {
  // Room for a native name of 260 characters and its terminator.
  constexpr int32 kBufferSize = 264;
  std::string text;
  if (!out || !PathText(p, false, &text)) return mgArgErr;
  if (text.size() + 1 >= 261) return mFullErr;
  UPtr buf = AZNewPClr(kBufferSize);
  if (!buf) return mFullErr;
  MoveBlock(text.c_str(), buf, static_cast<int32>(text.size()) + 1);
  *out = reinterpret_cast<CStr>(buf);
  return mgNoErr;
}

FileNeighbours &FileNeighbourHooks() {
  static FileNeighbours hooks;
  return hooks;
}
