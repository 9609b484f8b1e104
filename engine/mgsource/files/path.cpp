// Paths: the Path record in its AZ handle, making, querying and building
// paths, normalisation, relative paths and comparison. Text forms are in
// pathtext.cpp, the flattened forms in pathflat.cpp.
#include "pathimpl.h"

#include <cstdarg>

#include "mgdebug.h"
#include "mgerrors.h"
#include "mglowlevel.h"
#include "mgmemory.h"
#include "mgpath.h"
#include "mgstring.h"

namespace kx::path {

bool IsAbsType(int32 type) { return type == kAbsPath || type == kNetPath; }

namespace {

// The handle's head is readable: a live AZ handle of at least 4 bytes.
bool HeadReadable(Path p) {
  UHandle h = reinterpret_cast<UHandle>(p);
  return h && AZIsValidHandle(h) && *h && AZGetHandleSize(h) >= 4;
}

}  // namespace

bool IsPathHead(Path p) {
  if (!HeadReadable(p)) return false;
  int32 type = (*p)->type;
  return (*p)->count >= 0 && (type == kAbsPath || type == kRelPath || type == kNetPath);
}

bool IsPathOrNotHead(Path p) { return IsPathHead(p) || (HeadReadable(p) && (*p)->type == kNotAPath); }

int32 WalkSize(Path p) {
  int32 size = AZGetHandleSize(reinterpret_cast<UHandle>(p));
  int32 count = (*p)->count;
  const uint8 *base = reinterpret_cast<const uint8 *>(*p);
  int32 off = 4;
  for (int32 i = 0; i < count; ++i) {
    if (off >= size) return -1;
    off += 1 + base[off];
    if (off > size) return -1;
  }
  return off;
}

bool Decode(Path p, bool allowNotAPath, Parts *out) {
  if (!(allowNotAPath ? IsPathOrNotHead(p) : IsPathHead(p))) return false;
  if (WalkSize(p) < 0) {
    // The count promises more components than the handle holds.
    DBAssert(__FILE__, __LINE__, "path components overrun the handle");
    return false;
  }
  out->type = (*p)->type;
  out->comps.clear();
  const uint8 *at = (*p)->comps;
  for (int32 i = 0; i < (*p)->count; ++i) {
    out->comps.emplace_back(reinterpret_cast<const char *>(at), 1 + at[0]);
    at += 1 + at[0];
  }
  return true;
}

MgErr Store(Path *pp, int32 type, const std::vector<Comp> &comps) {
  if (comps.size() > kMaxComponents) return mgArgErr;
  int32 size = 4;
  for (const Comp &c : comps) size += static_cast<int32>(c.size());
  Path p = *pp;
  if (!p) {
    p = reinterpret_cast<Path>(AZNewHClr(size));
    if (!p) return mFullErr;
  } else if (MgErr err = AZSetHandleSize(reinterpret_cast<UHandle>(p), size)) {
    return err;
  }
  (*p)->type = static_cast<int16>(type);
  (*p)->count = static_cast<int16>(comps.size());
  uint8 *at = (*p)->comps;
  for (const Comp &c : comps) {
    MoveBlock(c.data(), at, static_cast<int32>(c.size()));
    at += c.size();
  }
  *pp = p;
  return mgNoErr;
}

Comp MakeComp(const uint8 *bytes, size_t n) {
  if (n > 255) n = 255;
  Comp c(1, static_cast<char>(n));
  c.append(reinterpret_cast<const char *>(bytes), n);
  return c;
}

ConstPStr AsPStr(const Comp &c) { return reinterpret_cast<ConstPStr>(c.data()); }

void Builder::Add(const Comp &c) {
  if (!IsParent(c)) {
    comps.push_back(c);
  } else if (comps.size() > RootLength() && !IsParent(comps.back())) {
    comps.pop_back();  // a name and the parent step after it cancel
  } else if (!IsAbsType(type)) {
    comps.push_back(c);  // leading parent steps of a relative path stay
  }
  // A parent step at the root of an absolute path stays at the root: it
  // never removes the volume or share, nor climbs above the empty path.
}

size_t Builder::RootLength() const { return IsAbsType(type) && !comps.empty() ? 1 : 0; }

}  // namespace kx::path

using namespace kx::path;

namespace {

UHandle H(Path p) { return reinterpret_cast<UHandle>(p); }

Path SetEmpty(Path p, int16 type) {
  if (!p) {
    p = reinterpret_cast<Path>(AZNewHClr(4));
    if (!p) return nullptr;
  } else if (AZSetHandleSize(H(p), 4) != mgNoErr) {
    return nullptr;
  }
  (*p)->type = type;
  (*p)->count = 0;
  return p;
}

}  // namespace

// ---- Making and disposing -------------------------------------------------

extern "C" Path FEmptyPath(Path p) { return SetEmpty(p, kAbsPath); }

extern "C" Path FNotAPath(Path p) { return SetEmpty(p, kNotAPath); }

extern "C" Path FMakePath(Path p, int32 type, ...) {
  if (p && !IsPathOrNotHead(p)) return nullptr;
  if (type < kAbsPath || type > kNetPath) return nullptr;
  std::vector<Comp> comps;
  va_list args;
  va_start(args, type);
  while (ConstPStr name = va_arg(args, ConstPStr)) comps.push_back(MakeComp(name + 1, name[0]));
  va_end(args);
  if (type == kAbsPath && !comps.empty() && IsParent(comps[0])) {
    if (p) AZDisposeHandle(H(p));
    return nullptr;
  }
  Path out = p;
  if (Store(&out, type, comps) != mgNoErr) return nullptr;
  return out;
}

extern "C" MgErr FDisposePath(Path p) { return AZDisposeHandle(H(p)); }

extern "C" MgErr FPathToPath(Path *pp) {
  if (!pp || !IsPathOrNotHead(*pp)) return mgArgErr;
  return AZHandToHand(reinterpret_cast<UHandle *>(pp));
}

extern "C" MgErr FPathCpy(Path dst, Path src) {
  if (!IsPathOrNotHead(src) || !dst) return mgArgErr;
  if (dst == src) return mgNoErr;
  int32 size = FPathSize(src);
  if (size < 4) return mgArgErr;
  if (MgErr err = AZSetHandleSize(H(dst), size)) return err;
  MoveBlock(*src, *dst, size);
  return mgNoErr;
}

// ---- Queries ----------------------------------------------------------------

extern "C" Bool32 FIsAPath(Path p) { return IsPathHead(p); }

extern "C" Bool32 FIsAbsPath(Path p) { return IsPathHead(p) && IsAbsType((*p)->type); }

extern "C" Bool32 FIsAPathOfType(Path p, int32 type) { return IsPathHead(p) && (*p)->type == type; }

extern "C" Bool32 FIsAPathOrNotAPath(Path p) { return IsPathOrNotHead(p); }

extern "C" Bool32 FIsEmptyPath(Path p) { return IsPathHead(p) && (*p)->count == 0; }

extern "C" MgErr FGetPathType(Path p, int32 *type) {
  if (!type) return mgArgErr;
  if (!IsPathOrNotHead(p)) {
    *type = kNotAPath;
    return mgArgErr;
  }
  *type = (*p)->type;
  return mgNoErr;
}

extern "C" MgErr FSetPathType(Path p, int32 type) {
  if (!IsPathHead(p) || (type != kAbsPath && type != kRelPath)) return mgArgErr;
  (*p)->type = static_cast<int16>(type);
  return mgNoErr;
}

extern "C" int32 FDepth(Path p) { return IsPathHead(p) ? (*p)->count : -1; }

extern "C" int32 FPathSize(Path p) {
  if (!IsPathOrNotHead(p)) {
    DBAssert(__FILE__, __LINE__, "FPathSize of something that is not a path");
    return 0;
  }
  if ((*p)->count < 0) return 4;  // a not-a-path value with a stray count
  int32 size = WalkSize(p);
  if (size < 0) {
    DBAssert(__FILE__, __LINE__, "path components overrun the handle");
    return 0;
  }
  return size;
}

namespace {

// The component at index of a decoded path, or null.
const Comp *Component(Path p, int32 index, Parts *parts) {
  if (!Decode(p, false, parts)) return nullptr;
  if (index < 0 || index >= static_cast<int32>(parts->comps.size())) return nullptr;
  return &parts->comps[index];
}

}  // namespace

extern "C" MgErr FName(Path p, UHandle name) {
  Parts parts;
  const Comp *c = name ? Component(p, FDepth(p) - 1, &parts) : nullptr;
  if (!c) return mgArgErr;
  if (MgErr err = AZSetHandleSize(name, static_cast<int32>(c->size()))) return err;
  MoveBlock(c->data(), *name, static_cast<int32>(c->size()));
  return mgNoErr;
}

extern "C" MgErr FNamePtr(Path p, PStr name) { return FGetComponent(p, FDepth(p) - 1, name); }

extern "C" MgErr FGetComponent(Path p, int32 index, PStr name) {
  Parts parts;
  const Comp *c = name ? Component(p, index, &parts) : nullptr;
  if (!c) return mgArgErr;
  MoveBlock(c->data(), name, static_cast<int32>(c->size()));
  return mgNoErr;
}

extern "C" MgErr FVolName(Path p, Path out) {
  Parts parts;
  if (!out || !Decode(p, false, &parts) || !IsAbsType(parts.type) || parts.comps.empty())
    return mgArgErr;
  parts.comps.resize(1);
  return Store(&out, parts.type, parts.comps);
}

extern "C" MgErr FDirName(Path p, Path out) {
  Parts parts;
  if (!out || !Decode(p, false, &parts) || parts.comps.empty()) return mgArgErr;
  if (parts.type == kNetPath && parts.comps.size() == 1) return mgArgErr;
  parts.comps.pop_back();
  return Store(&out, parts.type, parts.comps) ? mFullErr : mgNoErr;
}

// ---- Building ---------------------------------------------------------------

extern "C" MgErr FAppendName(Path p, ConstPStr name) {
  if (!name || !IsPathHead(p)) return mgArgErr;
  if (name[0] == 0 && IsAbsType((*p)->type)) return mgArgErr;
  if ((*p)->count >= static_cast<int32>(kMaxComponents)) return mgArgErr;
  int32 size = FPathSize(p);
  if (size < 4) return mgArgErr;
  // The name may live inside the path's own handle: copy it before resizing.
  Comp c = MakeComp(name + 1, name[0]);
  if (MgErr err = AZSetHandleSize(H(p), size + static_cast<int32>(c.size()))) return err;
  MoveBlock(c.data(), reinterpret_cast<uint8 *>(*p) + size, static_cast<int32>(c.size()));
  ++(*p)->count;
  return mgNoErr;
}

extern "C" MgErr FAddPath(Path base, Path relative, Path out) {
  Parts b, r;
  if (!out || !Decode(base, false, &b) || !FIsAPathOfType(relative, kRelPath) || !Decode(relative, false, &r))
    return mgArgErr;
  Builder result;
  result.type = b.type;
  // An absolute path whose first component is a parent step has no volume:
  // it is relative.
  if (IsAbsType(b.type) && !b.comps.empty() && IsParent(b.comps[0])) result.type = kRelPath;
  for (const Comp &c : b.comps) result.Add(c);
  for (const Comp &c : r.comps) result.Add(c);
  return Store(&out, result.type, result.comps);
}

extern "C" MgErr FRelPath(Path from, Path to, Path out) {
  Parts f, t;
  if (!out || !FIsAbsPath(from) || !FIsAbsPath(to) || !Decode(from, false, &f) || !Decode(to, false, &t))
    return mgArgErr;
  size_t common = 0;
  size_t most = std::min(f.comps.size(), t.comps.size());
  while (common < most && PStrCaseEqual(AsPStr(f.comps[common]), AsPStr(t.comps[common]))) ++common;
  // Parent steps never climb out of a volume or share, so a path on another
  // one (or the empty path, above all volumes) cannot be reached from here;
  // nor can a share be reached from the empty path, whose names are drives.
  if ((!f.comps.empty() && common == 0) || f.type != t.type) return mgArgErr;
  std::vector<Comp> comps(f.comps.size() - common, Comp(1, '\0'));
  comps.insert(comps.end(), t.comps.begin() + common, t.comps.end());
  return Store(&out, kRelPath, comps);
}

// ---- Comparing --------------------------------------------------------------

extern "C" int32 FPathCmp(Path a, Path b) {
  Parts pa, pb;
  if (!Decode(a, true, &pa) || !Decode(b, true, &pb) || pa.type != pb.type) return -1;
  size_t most = std::min(pa.comps.size(), pb.comps.size());
  for (size_t i = 0; i < most; ++i)
    if (!PStrCaseEqual(AsPStr(pa.comps[i]), AsPStr(pb.comps[i]))) return static_cast<int32>(i + 1);
  if (pa.comps.size() == pb.comps.size()) return 0;
  return static_cast<int32>(most + 1);
}

extern "C" int32 FPathCmpLexical(Path a, Path b) {
  if (a == b) return 0;
  if (!a) return -1;
  if (!b) return 1;
  Parts pa, pb;
  bool okA = Decode(a, true, &pa), okB = Decode(b, true, &pb);
  // Damaged handles sort after every path, in no particular order.
  if (!okA || !okB) return okA ? -1 : okB ? 1 : 0;
  auto kind = [](int32 type) { return type == kNetPath ? kAbsPath : type; };
  int32 ka = kind(pa.type), kb = kind(pb.type);
  if (ka != kb) return ka < kb ? -1 : 1;
  if (ka == kNotAPath) return 0;
  size_t most = std::min(pa.comps.size(), pb.comps.size());
  for (size_t i = 0; i < most; ++i)
    if (int32 d = PStrCaseCmp(AsPStr(pa.comps[i]), AsPStr(pb.comps[i]))) return d;
  return static_cast<int32>(pa.comps.size()) - static_cast<int32>(pb.comps.size());
}
