/*
 * Checks how interface (.iid) and camera (.icd) INI files are written and read back, along with
 * the defaults that fill a new record. The round-trip tests go through the attribute tables, which
 * give the offset, type and range of each key, so a new row is covered without further code. Files
 * of older versions and broken files are made by writing a valid one and changing keys through the
 * INI library, because the writer itself produces only version 4 for interfaces and version 6 for
 * cameras. The failure tests also pin down which status comes back and what happens to the
 * caller's record.
 */
#include "inifiles.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "fakes.h"

using camtest::ReadAll;
using camtest::TempFolder;

namespace {

// An interface record owns its analog block, which is released with free while the record was made
// with new. The block goes first, as its pointer lives in the record; for a digital interface the
// pointer is null, which free accepts.
struct RecordFree {
  void operator()(PCI_VYRA_INTERFACE *r) const {
    std::free(r->AnalogData);
    delete r;
  }
};
using Interface = std::unique_ptr<PCI_VYRA_INTERFACE, RecordFree>;
// The empty braces zero the record, so AnalogData starts as null and the deleter works even if
// nothing was ever filled in.
Interface NewInterface() { return Interface(new PCI_VYRA_INTERFACE{}); }

// Copies four bytes from the row's offset, so it suits 32-bit rows only. The offsets of interface
// rows count from the analog block, so that block must be passed and not the record.
std::uint32_t Field(const void *record, const IniAttributeRow &row) {
  std::uint32_t v;
  std::memcpy(&v, static_cast<const char *>(record) + row.offset, 4);
  return v;
}

// Changes keys of a file through the INI library: "" removes the key.
void Edit(const std::string &path, const std::map<std::pair<std::string, std::string>, std::string> &changes) {
  IniHandle ini = IniNew(0);
  ASSERT_EQ(IniReadFromFile(ini, path.c_str()), 1);
  for (const auto &[where, value] : changes) {
    // Removes the old value first in either case; an empty new value then simply leaves the key
    // missing, which is how the tests imitate old or damaged files.
    IniRemoveItem(ini, where.first.c_str(), where.second.c_str());
    if (!value.empty()) IniPutString(ini, where.first.c_str(), where.second.c_str(), value.c_str());
  }
  ASSERT_EQ(IniWriteToFile(ini, path.c_str()), 0);
  IniDispose(ini);
}

TEST(IniFilesTest, TablesAndLookupTables) {
  std::size_t n;
  const IniAttributeRow *rows = InterfaceAttributeTable(&n);
  EXPECT_EQ(n, 33u);
  EXPECT_STREQ(rows[20].key, "LUT");
  // Ties the table to the layout of the block: LUT at 128 takes the last four of the 132 bytes
  // that the round trip below compares.
  EXPECT_EQ(rows[20].offset, 128u);
  rows = CameraAttributeTable(&n);
  EXPECT_EQ(n, 147u);
  EXPECT_STREQ(rows[69].key, "KRMBrightness");
  // The key has the plain name, but its row points at the Ref field, so the file holds the
  // reference value and not the working one.
  EXPECT_EQ(rows[69].offset, offsetof(PCI_VYRA_ANALOG_CAMERA, KRMBrightnessRef));
  EXPECT_EQ(rows[146].fromVersion, 6u);

  Interface r = NewInterface();
  ASSERT_EQ(SetInterfaceType(1, r.get()), 0u);
  ASSERT_NE(r->AnalogData, nullptr);
  const PCI_VYRA_ANALOG_DATA &d = *r->AnalogData;
  EXPECT_EQ(d.FrameTimeOut, 120u);
  EXPECT_EQ(d.PhaseLockLineCount, 24u);
  EXPECT_EQ(d.BinaryThreshold, 128u);
  EXPECT_EQ(d.BinaryThresholdHigh, 255u);
  // Tables 0 and 1 are the straight and the inverted ramp, 2 and 3 a square root and a square
  // curve scaled to 255, and 4 and 5 the threshold band and its inverse. For i = 128, table 3
  // holds 128 * 128 / 255 = 64.25, cut to 64, and table 4 holds 255.
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(d.LookupTable[0][i], i);
    EXPECT_EQ(d.LookupTable[1][i], 255 - i);
    EXPECT_EQ(d.LookupTable[2][i], int(std::sqrt(double(i)) * std::sqrt(255.0)));
    EXPECT_EQ(d.LookupTable[3][i], int(double(i) * i * (1.0 / 255)));
    EXPECT_EQ(d.LookupTable[4][i], i >= 128 ? 255 : 0);
    EXPECT_EQ(d.LookupTable[5][i], i >= 128 ? 0 : 255);
    EXPECT_EQ(d.LookupTable[6][i], 0);
  }
  // sqrt(16) * sqrt(255) is about 63.87; the fraction is cut off and not rounded.
  EXPECT_EQ(d.LookupTable[2][16], 63);
  // With the low limit above the high one no value lies in the band, so table 4 turns all 0 and
  // table 5 all 255.
  r->AnalogData->BinaryThreshold = 200;
  r->AnalogData->BinaryThresholdHigh = 100;
  // The tables are built from the thresholds by this call, so it has to follow a change to them.
  // It writes into the same block, which keeps the reference d usable.
  BuildLookupTables(r.get());
  for (int i = 0; i < 256; ++i) {
    EXPECT_EQ(d.LookupTable[4][i], 0);
    EXPECT_EQ(d.LookupTable[5][i], 255);
  }
  // A digital type has no analog block; names and serial number stay.
  std::strcpy(r->InterfaceName, "img0");
  r->SerialNumber = 9;
  r->DefaultChannel = 2;
  // From here on the record no longer has the block that d refers to, so d must not be used again.
  // The channel goes back to 0, unlike the name and the serial number.
  ASSERT_EQ(SetInterfaceType(64, r.get()), 0u);
  EXPECT_EQ(r->AnalogData, nullptr);
  EXPECT_STREQ(r->InterfaceName, "img0");
  EXPECT_EQ(r->SerialNumber, 9u);
  EXPECT_EQ(r->DefaultChannel, 0u);
  EXPECT_EQ(SetInterfaceType(1, nullptr), kVyraArg1);
}

TEST(IniFilesTest, InterfaceFilesRoundTripEveryField) {
  TempFolder folder;
  const std::string path = folder.File("board.iid");
  Interface out = NewInterface();
  ASSERT_EQ(SetInterfaceType(2, out.get()), 0u);
  std::strcpy(out->InterfaceName, "img1");
  std::strcpy(out->Camera0, "a.icd");
  std::strcpy(out->Camera3, "d.icd");
  out->DefaultChannel = 3;
  std::size_t n;
  const IniAttributeRow *rows = InterfaceAttributeTable(&n);
  for (std::size_t i = 0; i < n; ++i) {  // a distinct in-range value per row
    // The limits are widened to 64 bits so that max - min + 1 cannot wrap to 0 for a row that
    // spans the whole 32-bit range.
    const auto min = static_cast<std::uint64_t>(rows[i].min), max = static_cast<std::uint64_t>(rows[i].max);
    // Counts down from the top of the range and stays inside it: for row 3 with limits 0 to 255, 3
    // * 37 = 111 gives 255 - 111 = 144.
    const auto v = static_cast<std::uint32_t>(max - (i * 37) % (max - min + 1));
    std::memcpy(reinterpret_cast<char *>(out->AnalogData) + rows[i].offset, &v, 4);
  }
  out->SerialNumber = 1;  // not written for an analog board
  ASSERT_EQ(WriteInterfaceFile(path.c_str(), out.get()), 0u);
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("Version=4"), std::string::npos);
  EXPECT_NE(text.find("InterfaceTypeEx=2"), std::string::npos);

  Interface in = NewInterface();
  ASSERT_EQ(ReadInterfaceFile(path.c_str(), in.get(), 2), 0u);
  EXPECT_STREQ(in->InterfaceName, "img1");
  EXPECT_STREQ(in->Camera0, "a.icd");
  EXPECT_STREQ(in->Camera1, "");
  EXPECT_STREQ(in->Camera3, "d.icd");
  EXPECT_EQ(in->DefaultChannel, 3u);
  // The number 1 set in the record was ignored: for an analog board the file carries the block's
  // serial number, and reading puts that into the record as well.
  EXPECT_EQ(in->SerialNumber, out->AnalogData->SerialNumber);  // the row's value
  for (std::size_t i = 0; i < n; ++i)
    EXPECT_EQ(Field(in->AnalogData, rows[i]), Field(out->AnalogData, rows[i])) << rows[i].key;
  EXPECT_EQ(0, std::memcmp(in->AnalogData, out->AnalogData, 132));
  // The tables are not in the file and are built again after reading. Entry 0 lies in the band
  // only if the low threshold is 0, whatever the high one is.
  EXPECT_EQ(in->AnalogData->LookupTable[4][0], out->AnalogData->BinaryThreshold == 0 ? 255 : 0);

  // A digital interface keeps the record's serial number.
  Interface digital = NewInterface();
  ASSERT_EQ(SetInterfaceType(64, digital.get()), 0u);
  std::strcpy(digital->InterfaceName, "img2");
  // Has its top bit set, so it would be damaged if the number were written or read as a signed
  // 32-bit value.
  digital->SerialNumber = 0xDEAD1234;
  digital->DefaultChannel = 1;
  ASSERT_EQ(WriteInterfaceFile(path.c_str(), digital.get()), 0u);
  Interface back = NewInterface();
  ASSERT_EQ(ReadInterfaceFile(path.c_str(), back.get(), 64), 0u);
  EXPECT_EQ(back->SerialNumber, 0xDEAD1234u);
  EXPECT_EQ(back->AnalogData, nullptr);
  EXPECT_EQ(back->Type, 64u);
  std::uint32_t type = 0;
  EXPECT_EQ(ReadInterfaceFileType(path.c_str(), &type), 0u);
  EXPECT_EQ(type, 64u);
}

TEST(IniFilesTest, VersionOneFileKeepsDefaultsAndIsRewrittenAsFour) {
  TempFolder folder;
  const std::string path = folder.File("old.iid");
  Interface r = NewInterface();
  ASSERT_EQ(SetInterfaceType(1, r.get()), 0u);
  ASSERT_EQ(WriteInterfaceFile(path.c_str(), r.get()), 0u);
  // Turns the fresh file into one of version 1: the type stands under InterfaceType instead of
  // InterfaceTypeEx, and the keys taken out are those that such a file may lack.
  Edit(path, {{{"QVVYRA_HEADER", "Version"}, "1"},
              {{"INTERFACE_DATA", "InterfaceTypeEx"}, ""},
              {{"INTERFACE_DATA", "InterfaceType"}, "1"},
              {{"INTERFACE_DATA", "FrameTimeOut"}, ""},
              {{"INTERFACE_DATA", "Scale"}, ""},
              {{"INTERFACE_DATA", "HueLockMode"}, ""},
              {{"INTERFACE_DATA", "CSyncDirection"}, ""},
              {{"INTERFACE_DATA", "BinaryThresholdHigh"}, ""},
              {{"INTERFACE_DATA", "PhaseLockCount"}, "9"}});
  Interface in = NewInterface();
  ASSERT_EQ(ReadInterfaceFile(path.c_str(), in.get(), 1), 0u);
  // The 9 differs from what was written, which proves that rows still present are taken from the
  // file while the missing ones below keep their defaults.
  EXPECT_EQ(in->AnalogData->PhaseLockCount, 9u);
  EXPECT_EQ(in->AnalogData->FrameTimeOut, 120u);
  EXPECT_EQ(in->AnalogData->Scale, 0u);
  EXPECT_EQ(in->AnalogData->HueLockMode, 0u);
  EXPECT_EQ(in->AnalogData->CSyncDirection, 0u);
  EXPECT_EQ(in->AnalogData->BinaryThresholdHigh, 255u);
  // Writing does not keep the old version: the file becomes version 4, with the defaults spelled
  // out for the keys it lacked.
  ASSERT_EQ(WriteInterfaceFile(path.c_str(), in.get()), 0u);
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("Version=4"), std::string::npos);
  EXPECT_NE(text.find("FrameTimeOut=120"), std::string::npos);
  EXPECT_NE(text.find("BinaryThresholdHigh=255"), std::string::npos);
}

TEST(IniFilesTest, InterfaceFileFailures) {
  TempFolder folder;
  const std::string path = folder.File("x.iid");
  Interface base = NewInterface();
  ASSERT_EQ(SetInterfaceType(1, base.get()), 0u);
  // Each row holds the change to a valid file, the status of the full read, the status of the type
  // lookup and the type it must find. The lookup checks less, so version 5 or a bad row stops the
  // full read but not the lookup. Old type 2 gives 64 although InterfaceTypeEx=1 is still in the
  // file, so below the newer versions only the old key counts.
  struct Case {
    const char *what;
    std::map<std::pair<std::string, std::string>, std::string> edit;
    VyraStatusCode full;
    VyraStatusCode classify;
    std::uint32_t type;
  } cases[] = {
      {"valid", {}, 0, 0, 1},
      {"version 5", {{{"QVVYRA_HEADER", "Version"}, "5"}}, kVyraNotSupported, 0, 1},
      {"type 0", {{{"QVVYRA_HEADER", "Type"}, "0"}}, kVyraNotSupported, 0, 1},
      {"old type 2", {{{"QVVYRA_HEADER", "Version"}, "2"}, {{"INTERFACE_DATA", "InterfaceType"}, "2"}}, 0, 0, 64},
      {"old type 3", {{{"QVVYRA_HEADER", "Version"}, "2"}, {{"INTERFACE_DATA", "InterfaceType"}, "3"}},
       kVyraNotSupported, kVyraNotSupported, 0},
      {"no name", {{{"INTERFACE_DATA", "InterfaceName"}, ""}}, kVyraIniKey, 0, 1},
      {"channel 4", {{{"INTERFACE_DATA", "DefaultChannel"}, "4"}}, kVyraNotSupported, 0, 1},
      {"bad number", {{{"INTERFACE_DATA", "HorzCounter"}, "two"}}, kVyraIniKey, 0, 1},
      {"row range", {{{"INTERFACE_DATA", "HorzCounter"}, "0"}}, kVyraNotSupported, 0, 1},
      {"no header", {{{"QVVYRA_HEADER", "Type"}, ""}}, kVyraIniKey, kVyraIniKey, 0},
  };
  for (const Case &c : cases) {
    // Written anew for each case, since Edit changes the file in place and one case must not
    // inherit the damage of another.
    ASSERT_EQ(WriteInterfaceFile(path.c_str(), base.get()), 0u);
    Edit(path, c.edit);
    Interface r = NewInterface();
    EXPECT_EQ(ReadInterfaceFile(path.c_str(), r.get(), 1), c.full) << c.what;
    std::uint32_t type = 0;
    EXPECT_EQ(ReadInterfaceFileType(path.c_str(), &type), c.classify) << c.what;
    EXPECT_EQ(type, c.type) << c.what;
  }
  // For a missing file the full read hands on the INI library's own code, whereas the type lookup
  // reports kVyraIniKey.
  Interface r = NewInterface();
  EXPECT_EQ(ReadInterfaceFile(folder.File("missing.iid").c_str(), r.get(), 1),
            static_cast<VyraStatusCode>(kIniCannotOpen));
  std::uint32_t type;
  EXPECT_EQ(ReadInterfaceFileType(folder.File("missing.iid").c_str(), &type), kVyraIniKey);
  EXPECT_EQ(ReadInterfaceFile(path.c_str(), nullptr, 1), kVyraArg2);
  EXPECT_EQ(WriteInterfaceFile(path.c_str(), nullptr), kVyraArg1);
  // A name field without its terminator is written cut to 63 characters.
  std::memset(base->InterfaceName, 'n', 64);
  ASSERT_EQ(WriteInterfaceFile(path.c_str(), base.get()), 0u);
  ASSERT_EQ(ReadInterfaceFile(path.c_str(), r.get(), 1), 0u);
  EXPECT_EQ(std::string(r->InterfaceName), std::string(63, 'n'));
}

// Uses EXPECT because ASSERT cannot be used in a function that returns a value; after a failure
// the caller goes on with whatever is in the record.
PCI_VYRA_ANALOG_CAMERA Generic(std::uint32_t type) {
  PCI_VYRA_ANALOG_CAMERA c{};
  EXPECT_EQ(InitAnalogCamera(0, &c, type), 0u);
  return c;
}

TEST(IniFilesTest, GenericCameras) {
  PCI_VYRA_ANALOG_CAMERA ccir = Generic(2);
  EXPECT_STREQ(ccir.CameraName, "Generic CCIR");
  EXPECT_EQ(ccir.CameraType, 2u);
  EXPECT_EQ(ccir.InterfaceTypeEx, 0x0Fu);
  EXPECT_EQ(ccir.ACQWinWidth, 768u);
  EXPECT_EQ(ccir.ACQWinHeight, 576u);
  EXPECT_EQ(ccir.ACQWinXoff, 150u);
  EXPECT_EQ(ccir.ACQWinYoff, 22u);
  // The Ref fields start out equal to the working fields, here and for ClampStart below.
  EXPECT_EQ(ccir.ACQWinWidthRef, 768u);
  EXPECT_EQ(ccir.ACQWinHeightRef, 576u);
  EXPECT_EQ(ccir.ACQWinXoffRef, 150u);
  EXPECT_EQ(ccir.ACQWinYoffRef, 22u);
  EXPECT_EQ(ccir.KRMBlackRef, 3u);
  EXPECT_EQ(ccir.ks127_havb, 16);
  EXPECT_DOUBLE_EQ(ccir.KRMNTSCIREValue, 7.5);
  EXPECT_DOUBLE_EQ(ccir.KRMPeakingLevel, 2.4);
  EXPECT_EQ(ccir.StartField, 1u);

  // Type 2 is checked above and type 6 below, as it has no defaults. The types column is a set of
  // bits: 0x05 stands for interface types 1 and 4, 0x08 for type 8 alone.
  struct Row {
    std::uint32_t type;
    const char *name;
    std::uint32_t types, width, clampStart, outputFunction;
    double postGain;
  } rows[] = {
      {0, "Generic RS-170", 0x0F, 640, 75, 4, 0.79},     {1, "Generic NTSC", 0x0F, 640, 104, 0, 0.79},
      {3, "Generic PAL", 0x0F, 768, 135, 0, 0.79},       {4, "Generic Area Scan", 0x05, 640, 75, 17, 0.79},
      {5, "Generic Line Scan", 0x05, 640, 75, 17, 1.0},  {7, "Generic PAL S-Video", 0x08, 768, 135, 0, 0.79},
      {8, "Generic NTSC S-Video", 0x08, 640, 104, 0, 0.79},
  };
  for (const Row &r : rows) {
    PCI_VYRA_ANALOG_CAMERA c = Generic(r.type);
    EXPECT_STREQ(c.CameraName, r.name);
    EXPECT_EQ(c.InterfaceTypeEx, r.types);
    EXPECT_EQ(c.ACQWinWidth, r.width);
    EXPECT_EQ(c.ClampStart, r.clampStart);
    EXPECT_EQ(c.ClampStartRef, r.clampStart);
    EXPECT_EQ(c.KRMOutputFunction, r.outputFunction);
    EXPECT_DOUBLE_EQ(c.KRMPostProcessGain, r.postGain);
  }

  // Line scan differs from area scan in exactly these fields.
  PCI_VYRA_ANALOG_CAMERA area = Generic(4), line = Generic(5);
  // Collects the keys whose values differ, so that an unexpected difference is reported by name
  // along with a missing one. Only fields that have a row are compared.
  std::set<std::string> differ;
  std::size_t n;
  const IniAttributeRow *table = CameraAttributeTable(&n);
  for (std::size_t i = 0; i < n; ++i) {
    // A double row takes eight bytes; with four, a difference in the other half could be missed.
    const std::size_t size = table[i].type == IniValueDouble ? 8 : 4;
    if (std::memcmp(reinterpret_cast<char *>(&area) + table[i].offset, reinterpret_cast<char *>(&line) + table[i].offset,
                    size))
      differ.insert(table[i].key);
  }
  EXPECT_EQ(differ, (std::set<std::string>{"BlackReference", "KRMClampStart", "KRMColorBurstStart",
                                           "KRMColorBurstStop", "KRMBlankStart", "KRMBlankStop", "KRMImageXStart",
                                           "KRMClampStartRef", "KRMColorBurstStartRef", "KRMColorBurstStopRef",
                                           "KRMBlankStartRef", "KRMBlankStopRef", "KRMImageXStartRef",
                                           "KRMPostProcessGain"}));

  // Type 6 and unknown types leave the record as it was.
  PCI_VYRA_ANALOG_CAMERA marked;
  // A pattern that no default would produce, so that any byte written by the calls below shows up
  // in the comparison.
  std::memset(&marked, 0x5A, sizeof marked);
  PCI_VYRA_ANALOG_CAMERA copy = marked;
  // Types without defaults still return 0, so a good status alone does not mean that the record
  // was filled.
  EXPECT_EQ(InitAnalogCamera(0, &marked, 6), 0u);
  EXPECT_EQ(InitAnalogCamera(0, &marked, 9), 0u);
  EXPECT_EQ(std::memcmp(&marked, &copy, sizeof copy), 0);
  // The padding keeps what the record held.
  EXPECT_EQ(InitAnalogCamera(0, &marked, 1), 0u);
  EXPECT_EQ(marked.Pad348, 0x5A5A5A5Au);
  EXPECT_EQ(marked.Reserved1, 0u);
  EXPECT_EQ(marked.Reserved2, 0u);
  EXPECT_EQ(InitAnalogCamera(0, nullptr, 1), kVyraArg1);
}

TEST(IniFilesTest, CameraFilesRoundTripEveryField) {
  TempFolder folder;
  const std::string path = folder.File("cam.icd");
  PCI_VYRA_ANALOG_CAMERA out = Generic(3);
  std::strcpy(out.CameraName, "My camera");
  out.InterfaceTypeEx = 0x1234;
  std::size_t n;
  const IniAttributeRow *rows = CameraAttributeTable(&n);
  for (std::size_t i = 0; i < n; ++i) {
    char *at = reinterpret_cast<char *>(&out) + rows[i].offset;
    if (rows[i].type == IniValueDouble) {
      // The share of the range runs from 0.37 / 8 to 6.37 / 8, so it stays clear of both limits.
      // For row 3 with limits 0 to 2 the value is 2 * 3.37 / 8 = 0.8425, whose digits have to
      // survive the trip through text.
      const double v = rows[i].min + (rows[i].max - rows[i].min) * (double(i % 7) + 0.37) / 8.0;
      std::memcpy(at, &v, 8);
    } else {
      const auto min = static_cast<std::uint64_t>(rows[i].min), max = static_cast<std::uint64_t>(rows[i].max);
      const auto v = static_cast<std::uint32_t>(min + (i * 37) % (max - min + 1));
      std::memcpy(at, &v, 4);
    }
  }
  // Set after the loop, which has already written to the Ref field through its row. The two values
  // differ so that the file shows which one is saved, and -2.25 has an exact binary form, so its
  // text is predictable.
  out.KRMBrightness = 1.5;
  out.KRMBrightnessRef = -2.25;
  ASSERT_EQ(WriteCameraFile(path.c_str(), &out), 0u);
  const std::string text = ReadAll(path);
  EXPECT_NE(text.find("Version=6"), std::string::npos);
  EXPECT_NE(text.find("KRMBrightness=-2.25"), std::string::npos);

  PCI_VYRA_ANALOG_CAMERA in{};
  ASSERT_EQ(ReadCameraFile(1, path.c_str(), &in), 0u);
  EXPECT_STREQ(in.CameraName, "My camera");
  EXPECT_EQ(in.InterfaceTypeEx, 0x1234u);
  EXPECT_EQ(in.CameraType, 3u);
  EXPECT_EQ(in.KRMBrightness, -2.25);  // both fields get the file's value
  EXPECT_EQ(in.KRMBrightnessRef, -2.25);
  // Reading gives a working field and its Ref partner the same value, so the written record is
  // brought into that state before the comparison.
  out.KRMBrightness = -2.25;
  out.KRMContrast = out.KRMContrastRef;
  out.KRMSaturation = out.KRMSaturationRef;
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t size = rows[i].type == IniValueDouble ? 8 : 4;
    EXPECT_EQ(std::memcmp(reinterpret_cast<char *>(&in) + rows[i].offset,
                          reinterpret_cast<char *>(&out) + rows[i].offset, size),
              0)
        << rows[i].key;
  }
}

TEST(IniFilesTest, CameraInterfaceTypesByVersion) {
  TempFolder folder;
  const std::string path = folder.File("cam.icd");
  // The result depends on the version. Version 5 takes InterfaceTypeEx as it stands, while version
  // 4 adds bit 8 for camera type 2, 3 + 8 = 0x0B, but not for type 4. Version 3 uses the old
  // InterfaceType, where 1 becomes 0x0B or, for camera types 4 and 5, 0x01. A missing or unmatched
  // key gives 0, not an error.
  struct Case {
    std::uint32_t version, cameraType;
    const char *interfaceType, *interfaceTypeEx;
    std::uint32_t expect;
  } cases[] = {
      {4, 2, "", "3", 0x0B}, {5, 2, "", "3", 0x03}, {4, 4, "", "3", 0x03}, {3, 0, "1", "", 0x0B},
      {3, 3, "1", "", 0x0B}, {3, 4, "1", "", 0x01}, {3, 5, "1", "", 0x01}, {3, 2, "2", "", 0},
      {2, 2, "", "", 0},     {6, 1, "", "", 0},
  };
  for (const Case &c : cases) {
    PCI_VYRA_ANALOG_CAMERA out = Generic(c.cameraType);
    ASSERT_EQ(WriteCameraFile(path.c_str(), &out), 0u);
    Edit(path, {{{"QVVYRA_HEADER", "Version"}, std::to_string(c.version)},
                {{"CAMERA_DATA", "InterfaceType"}, c.interfaceType},
                {{"CAMERA_DATA", "InterfaceTypeEx"}, c.interfaceTypeEx}});
    IniHandle ini = IniNew(0);
    ASSERT_EQ(IniReadFromFile(ini, path.c_str()), 1);
    // The lookup is called by itself on an open INI handle first; the full read below must then
    // arrive at the same set.
    EXPECT_EQ(ReadCameraInterfaceTypes(ini, c.version, c.cameraType), c.expect) << c.version << " " << c.cameraType;
    IniDispose(ini);
    PCI_VYRA_ANALOG_CAMERA in{};
    ASSERT_EQ(ReadCameraFile(1, path.c_str(), &in), 0u);
    EXPECT_EQ(in.InterfaceTypeEx, c.expect);
  }
}

TEST(IniFilesTest, CameraFileFailuresLeaveTheRecord) {
  TempFolder folder;
  const std::string path = folder.File("cam.icd");
  const PCI_VYRA_ANALOG_CAMERA base = Generic(0);
  // Two rows look alike but fail differently: "nan" is accepted as a number and then stopped by
  // the range check, while "0,9" is not a number at all and gives kVyraIniKey.
  struct Case {
    const char *what;
    std::map<std::pair<std::string, std::string>, std::string> edit;
    VyraStatusCode status;
  } cases[] = {
      {"version 7", {{{"QVVYRA_HEADER", "Version"}, "7"}}, kVyraNotSupported},
      {"type 1", {{{"QVVYRA_HEADER", "Type"}, "1"}}, kVyraNotSupported},
      {"camera type 9", {{{"CAMERA_DATA", "CameraType"}, "9"}}, kVyraNotSupported},
      {"no name", {{{"CAMERA_DATA", "CameraName"}, ""}}, kVyraIniKey},
      {"width 4", {{{"CAMERA_DATA", "ACQWinWidth"}, "4"}}, kVyraNotSupported},
      {"contrast", {{{"CAMERA_DATA", "KRMContrast"}, "2.5"}}, kVyraNotSupported},
      {"nan", {{{"CAMERA_DATA", "KRMRedGain"}, "nan"}}, kVyraNotSupported},
      {"comma", {{{"CAMERA_DATA", "KRMRedGain"}, "0,9"}}, kVyraIniKey},
      {"late row missing", {{{"CAMERA_DATA", "StartField"}, ""}}, kVyraIniKey},
  };
  for (const Case &c : cases) {
    PCI_VYRA_ANALOG_CAMERA out = base;
    ASSERT_EQ(WriteCameraFile(path.c_str(), &out), 0u);
    Edit(path, c.edit);
    PCI_VYRA_ANALOG_CAMERA in;
    // Fills the record with a pattern that must still be there after a failure. Even when only
    // StartField is missing, ACQWinXoff keeps it, so values read before the error do not reach the
    // caller.
    std::memset(&in, 0x77, sizeof in);
    EXPECT_EQ(ReadCameraFile(1, path.c_str(), &in), c.status) << c.what;
    EXPECT_EQ(in.ACQWinXoff, 0x77777777u) << c.what;
  }
  // Version 5 lacks StartField: the built-in default stays.
  PCI_VYRA_ANALOG_CAMERA out = base;
  // Differs from the default of 1, and in starts zeroed, so the 1 found after the read can only
  // come from the defaults.
  out.StartField = 0;
  ASSERT_EQ(WriteCameraFile(path.c_str(), &out), 0u);
  Edit(path, {{{"QVVYRA_HEADER", "Version"}, "5"}, {{"CAMERA_DATA", "StartField"}, ""}});
  PCI_VYRA_ANALOG_CAMERA in{};
  ASSERT_EQ(ReadCameraFile(1, path.c_str(), &in), 0u);
  EXPECT_EQ(in.StartField, 1u);
  // A camera type 6 file starts from an all-zero record.
  Edit(path, {{{"CAMERA_DATA", "CameraType"}, "6"}, {{"QVVYRA_HEADER", "Version"}, "3"}});
  // The record is passed in still holding the camera read before. The zero below shows that
  // reading starts over and leaves none of the old values behind.
  ASSERT_EQ(ReadCameraFile(1, path.c_str(), &in), 0u);
  EXPECT_EQ(in.CameraType, 6u);
  EXPECT_EQ(in.ML6431_LinePixels, 0u);  // a version 4 row: not read, no default
  EXPECT_EQ(ReadCameraFile(1, path.c_str(), nullptr), kVyraArg2);
  // Null is reported as the second argument by both camera calls, whereas WriteInterfaceFile above
  // gives kVyraArg1 for the same mistake.
  EXPECT_EQ(WriteCameraFile(path.c_str(), nullptr), kVyraArg2);
  EXPECT_EQ(ReadCameraFile(1, folder.File("none.icd").c_str(), &in), static_cast<VyraStatusCode>(kIniCannotOpen));
}

}  // namespace
