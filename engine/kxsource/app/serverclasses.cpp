// The VI server's two classes published to the object manager, from the
// catalogue's records.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "kxappneighbours.h"
#include "kxobjmgr.h"
#include "kxserver.h"
#include "mainchain.h"
#include "mgerrors.h"
#include "mgrsrc.h"

namespace {

constexpr int32 kServerClassNames = 20000;
bool gPublished = false;

using PBytes = std::vector<uInt8>;

PBytes PText(const std::string &s) {
  const size_t n = s.size() < 255 ? s.size() : 255;
  PBytes p(n + 1);
  p[0] = static_cast<uInt8>(n);
  std::memcpy(p.data() + 1, s.data(), n);
  return p;
}

// Item n of a string list of the main resource file; false when missing.
bool ListItem(int32 list, int32 n, std::string *out) {
  const ResFileRefNum chain = MainResChain();
  uInt8 text[256];
  if (list < 0 || !chain || RGetIndString(chain, text, list, n) != mgNoErr || !text[0]) return false;
  out->assign(reinterpret_cast<const char *>(text + 1), text[0]);
  return true;
}

std::string Numbered(const char *format, int32 n) {
  char b[32];
  std::snprintf(b, sizeof b, format, static_cast<long>(n));
  return b;
}

// The short form of a catalogue name: the part after its last colon.
std::string ShortOf(const char *name) {
  const std::string s = name ? name : "";
  const size_t colon = s.rfind(':');
  return colon == std::string::npos ? s : s.substr(colon + 1);
}

MgErr PublishClass(int32 k) {
  const ServerClassDesc &c = ServerClassDescs()[k];
  ConstTDPtr refnum = ServerTypeTable(c.classTypeIndex);
  if (!refnum) return mgArgErr;
  const void *id = TDGetOMId(refnum);
  std::string name;
  if (!ListItem(kServerClassNames, k + 1, &name)) name = Numbered("KXObj%ld", k);
  if (MgErr err = OMAddClass(id, PText(name).data(), 0)) return err;
  const std::string helpPath;  // the VI server's help file is not installed
  for (int32 i = 0; i < c.propCount; ++i) {
    const ServerAttrDesc &a = c.props[i];
    if (a.textListID < 0) continue;  // hidden: served, never listed
    // The string lists' texts when the resource file has them, else the
    // catalogue's own name, so that listed names are the served ones.
    std::string longName, shortName;
    if (!ListItem(a.textListID, 1, &longName)) longName = a.name ? a.name : Numbered("Property%ld", i);
    if (!ListItem(a.textListID, 2, &shortName)) shortName = a.name ? ShortOf(a.name) : Numbered("Property%ld", i);
    const int32 flags = static_cast<int32>(a.access) | ((a.flags & kCatObjMgrMark) ? kOMPrivate : 0);
    const std::string empty;
    if (MgErr err = OMAddAttribute(id, PText(shortName).data(), PText(longName).data(), &empty,
                                   ServerTypeTable(a.typeIndex), flags, c.firstPropID + i, helpPath, 0))
      return err;
  }
  for (int32 i = 0; i < c.methodCount; ++i) {
    const ServerMethodDesc &m = c.methods[i];
    if (m.textListID < 0 || !m.name) continue;
    std::string display;
    if (!ListItem(m.textListID, 1, &display)) display = m.name;
    std::vector<PBytes> names;
    std::vector<ConstPStr> pnames;
    std::vector<ConstTDPtr> types;
    std::vector<int32> dirs;
    for (int32 j = 0; j < m.paramCount; ++j) {
      std::string pn;
      if (!ListItem(m.textListID, 3 + j, &pn)) pn = Numbered("Param%ld", j);
      names.push_back(PText(pn));
      types.push_back(ServerTypeTable(m.params[j].typeIndex));
      dirs.push_back(m.params[j].direction);
    }
    for (const PBytes &n : names) pnames.push_back(n.data());
    const int32 flags = (m.flags & kCatObjMgrMark) ? 1024 : 0;
    if (MgErr err = OMAddMethod(id, PText(display).data(), nullptr, flags, c.firstMethodID + i, m.trailingCount,
                                m.paramCount, pnames.data(), types.data(), dirs.data(), helpPath, 0))
      return err;
  }
  return mgNoErr;
}

}  // namespace

Bool32 AttrHasFlag(int32 classIndex, int32 selector, uInt32 bit) {
  const PropInfo *p = GetPropertyInfo(classIndex, selector);
  return p && (p->flags & bit) != 0;
}

Bool32 MethodHasFlag(int32 classIndex, int32 selector, uInt32 bit) {
  const MethodInfo *m = GetMethodInfo(classIndex, selector);
  return m && (m->flags & bit) != 0;
}

MgErr ServerPublishClasses() {
  if (gPublished) return mgNoErr;
  gPublished = true;  // before the object manager asks for its engine classes
  for (int32 k = 0; k < kCatalogClassCount; ++k)
    if (MgErr err = PublishClass(k)) return err;
  return mgNoErr;
}

void InstallServerClasses() {
  ObjMgrHooks().publishEngineClasses = ServerPublishClasses;
  AppNeighbourHooks().buildObjMgrClasses = [] { ServerPublishClasses(); };
}

void ServerForgetPublishedForTest() { gPublished = false; }
