// The OLE classes of the registry stand-in: controls and insertable
// documents with their servers, icons and names, sorted by name; classes
// without a server, without a kind or under a key that is no class
// identifier are passed; hostile class names among them are named safely
// for the control files made from them, or refused.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "hostpath.h"
#include "kxcontainr.h"
#include "mgerrors.h"
#include "registry.h"
#include "testenv.h"

namespace {

using namespace kxplat;

void Set(const std::string &key, const std::string &value, const char *name = "") {
  const std::string path = "CLSID\\" + key;
  ASSERT_EQ(RegSetKeyValue(kRegClassesRoot, path.c_str(), name, kRegSz,
                           reinterpret_cast<const std::uint8_t *>(value.c_str()), std::uint32_t(value.size() + 1)),
            kRegSuccess)
      << path;
}

std::string Id(int n) {
  char b[40];
  std::snprintf(b, sizeof b, "{0000000%d-0000-0000-0000-0000000000%02X}", n, 0xA0 + n);
  return b;
}

TEST(OLEClasses, ControlsAndDocumentsFromTheRegistryNamedSafely) {
  kxtest::EnvFolder registry("KX_REGISTRY_ROOT");
  OLEClassLists lists;
  EXPECT_EQ(EnumOLEClasses(&lists), 4000) << "no class key yet";
  EXPECT_EQ(EnumOLEClasses(nullptr), 1);
  // A server file that exists, by its engine path.
  const std::string host = registry.Path() + "/gauge.ocx";
  std::ofstream(host) << "server";
  std::string server;
  ASSERT_EQ(HostToEngineText(host, &server), HostPathStatus::ok);
  struct Class {
    std::string key, name, kind, serverKey, server, iconKey, icon;
  } const classes[] = {
      {Id(1), "Gauge Control (Version 2)", "Control", "InprocServer32", server, "DefaultIcon", server + ",3"},
      {Id(2), "a/../b", "Control", "LocalServer32", "C:\\missing.exe", "ToolBoxBitmap32", "m.dll, 5"},
      {Id(3), "c:\\x", "Control", "InprocServer32", server, "", ""},
      {Id(4), "..", "Control", "InprocServer32", server, "", ""},
      {Id(5), "", "Control", "InprocServer32", server, "", ""},
      {Id(6), "Sheet", "Insertable", "LocalServer32", server + " /embedding", "", ""},
      {Id(7), "No server", "Control", "", "", "", ""},
      {Id(8), "Plain class", "", "InprocServer32", server, "", ""},
      {"notaguid", "Not a class", "Control", "InprocServer32", server, "", ""},
  };
  for (const Class &c : classes) {
    Set(c.key, c.name);
    if (!c.kind.empty()) Set(c.key + "\\" + c.kind, "");
    if (!c.serverKey.empty()) Set(c.key + "\\" + c.serverKey, c.server);
    if (!c.iconKey.empty()) Set(c.key + "\\" + c.iconKey, c.icon);
  }
  ASSERT_EQ(EnumOLEClasses(&lists), 0);
  std::vector<std::string> names;
  for (const OLEClassEntry &e : lists.controls) names.push_back(e.name);
  EXPECT_EQ(names, (std::vector<std::string>{"", "..", "Gauge Control (Version 2)", "a/../b", "c:\\x"}));
  ASSERT_EQ(lists.controls.size(), 5u);
  const OLEClassEntry &gauge = lists.controls[2];
  EXPECT_EQ(gauge.clsid[3], 0x01);
  EXPECT_EQ(gauge.clsid[15], 0xA1);
  EXPECT_EQ(gauge.icon, server + ",3");
  EXPECT_EQ(gauge.serverFound, 1);
  EXPECT_EQ(lists.controls[3].icon, "m.dll, 5") << "the toolbox bitmap when there is no icon";
  EXPECT_EQ(lists.controls[3].serverFound, 0);
  ASSERT_EQ(lists.documents.size(), 1u);
  EXPECT_EQ(lists.documents[0].name, "Sheet");
  EXPECT_EQ(lists.documents[0].serverFound, 1) << "the command line's options are cut";
  // Every class gets a file name inside the chosen folder, or none.
  struct Named {
    std::string file;
    MgErr err;
  } const want[] = {{"", mgArgErr}, {"", mgArgErr}, {"Gauge Control.ctl", mgNoErr}, {"a_.._b.ctl", mgNoErr},
                    {"c__x.ctl", mgNoErr}};
  for (size_t i = 0; i < lists.controls.size(); ++i) {
    const std::string &n = lists.controls[i].name;
    uInt8 in[256] = {uInt8(std::min<size_t>(n.size(), 255))}, out[256];
    std::copy(n.begin(), n.begin() + in[0], in + 1);
    EXPECT_EQ(OLEControlFileName(in, out), want[i].err) << n;
    EXPECT_EQ(std::string(reinterpret_cast<char *>(out + 1), out[0]), want[i].file) << n;
  }
}

TEST(OLEClasses, IconReferencesSplitAndTheirBitmapsAreReadAsData) {
  struct Row {
    std::string ref, module;
    int32 number;
    bool ok;
  } const rows[] = {
      {"C:\\x\\gauge.ocx,3", "C:\\x\\gauge.ocx", 3, true},
      {"m.dll,   -201", "m.dll", -201, true},
      {"m.dll", "", 0, false},
      {",3", "", 0, false},
      {"m.dll, ", "", 0, false},
      {"m.dll, 3x", "", 0, false},
      {"m.dll, 99999999999", "", 0, false},
  };
  for (const Row &r : rows) {
    std::string module;
    int32 number = 0;
    EXPECT_EQ(SplitIconReference(r.ref, &module, &number), r.ok) << r.ref;
    if (r.ok) {
      EXPECT_EQ(module, r.module);
      EXPECT_EQ(number, r.number);
    }
  }
  // A module whose start-up code would end this process gives its bitmap
  // all the same: it is read, never loaded.
  IInitImageMgr(64);
  ImageID img = 0;
  ASSERT_EQ(OLEClassIconImage(std::string(KX_DLL_BITMAPS) + ", 7", &img), 0);
  EXPECT_NE(img, 0);
  IRelease(img);
  EXPECT_EQ(OLEClassIconImage("no-such-module.dll,7", &img), fNotFound);
  EXPECT_EQ(OLEClassIconImage("no comma", &img), mgArgErr);
  ICloseImageMgr();
}

}  // namespace
