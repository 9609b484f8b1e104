// The file name of a control made for an OLE control class: cut at the
// first "(", "{" or ","; separators, forbidden and control characters
// replaced; empty and dot-only names refused; never a path out of the
// chosen folder.
#include <gtest/gtest.h>

#include <string>

#include "kxcontainr.h"
#include "mgerrors.h"

namespace {

std::string Name(const std::string &cls, MgErr *err) {
  uInt8 in[256] = {uInt8(cls.size())}, out[256] = {7};
  std::copy(cls.begin(), cls.end(), in + 1);
  *err = OLEControlFileName(in, out);
  return std::string(reinterpret_cast<const char *>(out + 1), out[0]);
}

TEST(OLEControlFileNames, RegistryClassNamesBecomeSafeFileNames) {
  struct Row {
    std::string cls, file;
    MgErr err;
  } const rows[] = {
      {"Calendar Control 8.0", "Calendar Control 8.0.ctl", mgNoErr},
      {"Slider (Version 6) {1234}", "Slider.ctl", mgNoErr},
      {"Gauge{AB-CD}", "Gauge.ctl", mgNoErr},
      {"Meter, Inc.", "Meter.ctl", mgNoErr},
      {"a/../b", "a_.._b.ctl", mgNoErr},
      {"c:\\x", "c__x.ctl", mgNoErr},
      {"..\\..\\windows", ".._.._windows.ctl", mgNoErr},
      {"/etc/passwd", "_etc_passwd.ctl", mgNoErr},
      {std::string("tab\there\x01") + "\x7F", "tab_here__.ctl", mgNoErr},
      {"What?*<>|\"", "What______.ctl", mgNoErr},
      {"..", "", mgArgErr},
      {".", "", mgArgErr},
      {"...   (x)", "", mgArgErr},
      {"", "", mgArgErr},
      {"   (only a version)", "", mgArgErr},
      {"(", "", mgArgErr},
  };
  for (const Row &r : rows) {
    MgErr err = mgNoErr;
    EXPECT_EQ(Name(r.cls, &err), r.file) << r.cls;
    EXPECT_EQ(err, r.err) << r.cls;
  }
  // A long name keeps room for the extension.
  MgErr err = mgNoErr;
  const std::string longName = Name(std::string(255, 'x'), &err);
  EXPECT_EQ(err, mgNoErr);
  EXPECT_EQ(longName, std::string(251, 'x') + ".ctl");
  EXPECT_EQ(OLEControlFileName(nullptr, nullptr), mgArgErr);
}

}  // namespace
