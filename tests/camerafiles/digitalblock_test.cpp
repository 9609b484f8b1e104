/*
 * Checks how a camera text becomes the flat, fixed-size block of settings. Camera files are
 * assembled from text pieces and loaded into a block either in one step or through a CameraInfo
 * object that a separate call copies over; pulse programs are also parsed alone and applied to a
 * block directly. A block has to be cleared and carry its size before use. It also holds a pointer
 * to a camera object, so the tests watch who deletes that object and what a failed or partial fill
 * leaves behind.
 */
#include "digitalblock.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "camerainfo.h"
#include "fakes.h"
#include "imgr.h"
#include "pgaction.h"
#include "stream.h"

using camtest::TempFolder;

namespace {

// The section argument goes into the parentheses of InterfaceInfo, and extra must be complete
// lines, each ending in a newline. An empty pattern leaves out the whole Pattern block. The
// Exposure attribute, with a current value of 20, is there for pulse programs that take a time
// from it.
std::string CameraText(const std::string &section, const std::string &extra, const std::string &pattern) {
  return "CameraFile (4.20) {\n"
         "   Type (Digital)\n"
         "   Manufacturer (Acme)\n"
         "   Model (Tap4)\n"
         "   InterfaceInfo (" + section + ") {\n" + extra +
         "   }\n" + (pattern.empty() ? "" : "   Pattern {\n      Action (PG) " + pattern + "\n   }\n") +
         "   Attribute (Exposure) { Value (Integer) { Min (0) Max (1000) Increment (1) Default (20) Current (20) } }\n"
         "}\n";
}

// EnableC and DataLines are left out on purpose, so that the load test can see what the block
// holds for signals without a setting. The doubled backslashes reach the file as the escapes \r
// and \n.
const char kFullSection[] =
    "      MaxImageSize (1024, 1000)\n"
    "      AcquisitionWindow (4, 6, 1020, 999)\n"
    "      FrameTimeout (500)\n"
    "      ScanType (LineScan)\n"
    "      OnBoardClock (40.5)\n"
    "      BitDepth (10)\n"
    "      LUT (Inverse)\n"
    "      BinaryThreshold (10, 200)\n"
    "      Tap (0) { Start (Left, Top) Position (Normal) }\n"
    "      Tap (3) { Start (Right, Bottom) Position (HalfBottom) }\n"
    "      Enables { Mode (3) HEnable (1) VEnable (2) }\n"
    "      SignalLevels { MasterClock (RS422) PixelClock (TTL, TriState) EnableA (RS422, Low) "
    "EnableB (TTL, High) }\n"
    "      Serial { Baud (9600) Databits (7) Stopbits (2) Parity (E) TermChars (\\r\\n) DTR (Low) }\n"
    "      Interlaced (Yes) { Current (Yes) Mode (Frame) Sequential (Odd) }\n"
    "      HSyncBlanking (No)\n"
    "      SynchronizeEnables (Yes)\n";

class DigitalBlockTest : public ::testing::Test {
 protected:
  std::unique_ptr<PCI_VYRA_DIGITAL_CAMERA> NewBlock() {
    auto block = std::make_unique<PCI_VYRA_DIGITAL_CAMERA>();
    // Clearing the raw bytes covers any padding too, which matters because one test compares whole
    // blocks with memcmp. Size has to be set after this, or it would be wiped.
    std::memset(block.get(), 0, sizeof *block);
    block->Size = 976;
    return block;
  }
  // Parses one pulse program without a camera file around it. The "(PG) " in front selects the
  // kind of action. The result is null if parsing fails or gives another kind, so callers test it
  // before they read from it.
  std::unique_ptr<CameraActionPG> Program(const std::string &body) {
    CameraFileStream s(folder_.Write("p" + std::to_string(count_++) + ".cam", "(PG) " + body), CameraFileStream::Read);
    std::string error;
    CameraAction *action = CameraAction::CreateFromStream(s, error, CameraFileVersion420);
    EXPECT_TRUE(action) << error;
    return std::unique_ptr<CameraActionPG>(dynamic_cast<CameraActionPG *>(action));
  }
  TempFolder folder_;
  int count_ = 0;
};

// Only 1 and 2 have a code of their own; other values give the marker 0xDEADBEEF. The block
// therefore tells a signal with no such setting apart from a real 0.
TEST_F(DigitalBlockTest, SignalCodes) {
  EXPECT_EQ(SignalCode(1), 1u);
  EXPECT_EQ(SignalCode(2), 0u);
  EXPECT_EQ(SignalCode(3), 0xDEADBEEFu);
  EXPECT_EQ(SignalCode(0), 0xDEADBEEFu);
}

TEST_F(DigitalBlockTest, PulseProgramTables) {
  struct Case {
    const char *what, *program;
    std::uint32_t count;
    std::uint32_t times[4], lines[4], relative[4];
    std::uint32_t initial;
  } cases[] = {
      {"two lines", "{ Line (0) { Start (Low) 10, 5 } Line (1) { Start (High) 10 } }", 3,
       {0, 10, 15}, {2, 1, 0}, {std::uint32_t(-15), std::uint32_t(-5), 0}, 2},
      {"same time shares an entry", "{ Line (0) { Start (Low) 10 } Line (2) { Start (High) 10 } }", 2,
       {0, 10}, {4, 1}, {std::uint32_t(-10), 0}, 4},
      {"merged entries", "{ Line (0) { Start (Low) 10 } Line (1) { Start (Low) 5, 5 } }", 3,
       {0, 5, 10}, {0, 2, 1}, {std::uint32_t(-10), std::uint32_t(-5), 0}, 0},
      {"attribute times", "{ Line (7) { Start (TriState) (Exposure) * 2 } }", 2,
       {0, 40}, {0x80, 0}, {std::uint32_t(-40), 0}, 0x80},
      {"no transitions", "{ Line (3) { Start (High) } }", 0, {}, {}, {}, 8},
  };
  const std::string path = folder_.Write("attr.cam", CameraText("2874", "", ""));
  auto camera = std::make_unique<CameraInfo>(path, false);
  ASSERT_TRUE(camera->IsValid()) << camera->GetErrorMessage();
  for (const Case &c : cases) {
    auto block = NewBlock();
    // The block only borrows this camera, which the unique_ptr still owns. It is needed for the
    // attribute case, where Exposure * 2 gives 20 * 2 = 40. The pointer is cleared again at the
    // end of each round.
    block->Camera = camera.get();
    auto pg = Program(c.program);
    ASSERT_TRUE(pg) << c.what;
    ASSERT_EQ(ApplyPulseProgram(block.get(), pg.get()), 0u) << c.what;
    EXPECT_EQ(block->PgPresent, 1u);
    EXPECT_EQ(block->PgInitialLines, c.initial) << c.what;
    ASSERT_EQ(block->PgEntryCount, c.count) << c.what;
    // Entries are compared only up to the count, so the case without transitions can leave its
    // tables empty: its line appears in the initial mask and nowhere else.
    for (std::uint32_t e = 0; e < c.count; ++e) {
      EXPECT_EQ(block->PgTable[e].Time, c.times[e]) << c.what << " " << e;
      EXPECT_EQ(block->PgTable[e].Lines, c.lines[e]) << c.what << " " << e;
      EXPECT_EQ(block->PgRelativeTable[e].Time, c.relative[e]) << c.what << " " << e;
      EXPECT_EQ(block->PgRelativeTable[e].Lines, c.lines[e]) << c.what << " " << e;
    }
    block->Camera = nullptr;
  }

  // Settings and repeat sources.
  auto block = NewBlock();
  auto pg = Program("{ Timebase (3) Clock (0x10) PulseMode (2) CaptureFollowsPG (Yes) RepeatSource (Fixed, 100) }");
  ASSERT_TRUE(pg);
  ASSERT_EQ(ApplyPulseProgram(block.get(), pg.get()), 0u);
  EXPECT_EQ(block->PgTimebase, 3u);
  EXPECT_EQ(block->PgClock, 16u);
  EXPECT_EQ(block->PgPulseMode, 2u);
  EXPECT_EQ(block->PgCaptureFollows, 1u);
  EXPECT_EQ(block->PgRepeatRate, 100u);

  // 30 transitions make 31 entries; 31 would need a 32nd.
  std::string times;
  // Builds thirty delays of 1, which put the changes at times 1 to 30. The entry for time 0 comes
  // on top of them.
  for (int i = 0; i < 30; ++i) times += (i ? ", 1" : "1");
  block = NewBlock();
  pg = Program("{ Line (0) { Start (Low) " + times + " } }");
  ASSERT_EQ(ApplyPulseProgram(block.get(), pg.get()), 0u);
  EXPECT_EQ(block->PgEntryCount, 31u);
  block = NewBlock();
  pg = Program("{ Line (0) { Start (Low) " + times + ", 1 } }");
  EXPECT_EQ(ApplyPulseProgram(block.get(), pg.get()), kVyraPgTooManyEntries);
  block = NewBlock();
  // The block has no camera in which to look up the name, so the second time can't be worked out.
  // The entries for times 0 and 5 are already in the table by then, so a caller must not use the
  // table after an error.
  pg = Program("{ Line (0) { Start (Low) 5, (Missing) } }");
  EXPECT_EQ(ApplyPulseProgram(block.get(), pg.get()), kVyraPgBadTime);
  EXPECT_EQ(block->PgEntryCount, 2u);  // as far as it was built

  EXPECT_EQ(ApplyPulseProgram(nullptr, pg.get()), kVyraArg1);
  EXPECT_EQ(ApplyPulseProgram(block.get(), nullptr), kVyraArg2);
  // An action of another kind is refused like a null one, so the type is checked before any pulse
  // data is read.
  CameraActionClock clock;
  EXPECT_EQ(ApplyPulseProgram(block.get(), &clock), kVyraArg2);
  block->PgEntryCount = 1000;  // a damaged block
  // The program is still the one with the missing name, yet the count is what gets reported. The
  // count must be checked before it serves as an index, or the write would land outside the table.
  EXPECT_EQ(ApplyPulseProgram(block.get(), pg.get()), kVyraPgTooManyEntries);
  EXPECT_EQ(InsertTransition(block.get(), 0, 5, 0), -1);
  EXPECT_EQ(InsertTransition(nullptr, 0, 5, 0), -1);
}

TEST_F(DigitalBlockTest, LoadTextCameraFillsTheBlock) {
  const std::string path = folder_.Write(
      "full.icd", CameraText("2874", kFullSection, "{ RepeatSource (Fixed, 7) Line (0) { Start (Low) 10, 5 } }"));
  auto block = NewBlock();
  ASSERT_EQ(LoadTextCamera(64, path.c_str(), block.get(), 976), 0u);
  const PCI_VYRA_DIGITAL_CAMERA &b = *block;
  EXPECT_EQ(b.Size, 976u);
  // Only the file name is stored, without its folder.
  EXPECT_STREQ(b.CameraFileName, "full.icd");
  EXPECT_EQ(b.InterfaceType, 64u);
  EXPECT_EQ(b.CameraType, 6u);
  EXPECT_EQ(b.MaxWidth, 1024u);
  EXPECT_EQ(b.MaxHeight, 1000u);
  EXPECT_EQ(b.WindowLeft, 4u);
  EXPECT_EQ(b.WindowTop, 0u);       // line scan
  EXPECT_EQ(b.WindowWidth, 1016u);  // steps of 8 on a digital board
  EXPECT_EQ(b.FrameTimeout, 500u);
  EXPECT_EQ(b.LineScan, 1u);
  EXPECT_EQ(b.OnBoardClock, 40.5);
  EXPECT_EQ(b.PixelClock, 0.0);
  EXPECT_EQ(b.BitDepth, 10u);
  // Taps 0 and 3 give 1 + 8 = 9. In the tap entries Left and Top are 0, Right and Bottom are 1.
  EXPECT_EQ(b.ActiveTapMask, 9u);
  EXPECT_EQ(b.Tap[0].HorizontalStart, 0u);
  EXPECT_EQ(b.Tap[0].VerticalStart, 0u);
  EXPECT_EQ(b.Tap[3].HorizontalStart, 1u);
  EXPECT_EQ(b.Tap[3].VerticalStart, 1u);
  EXPECT_EQ(b.Tap[3].Position, 3u);
  EXPECT_EQ(b.EnablesMode, 3u);
  EXPECT_EQ(b.HEnable, 1u);
  EXPECT_EQ(b.VEnable, 2u);
  EXPECT_EQ(b.MasterClockLevel, 1u);
  EXPECT_EQ(b.PixelClockLevel, 0u);
  EXPECT_EQ(b.PixelClockPolarity, 0xDEADBEEFu);  // TriState
  EXPECT_EQ(b.EnableALevel, 1u);
  // Low is stored as 1 and High as 0, the reverse of what one might expect. For levels, RS422 is 1
  // and TTL is 0.
  EXPECT_EQ(b.EnableAPolarity, 1u);
  EXPECT_EQ(b.EnableBPolarity, 0u);
  EXPECT_EQ(b.EnableCPolarity, 0xDEADBEEFu);  // never set
  EXPECT_EQ(b.DataLinesLevel, 0xDEADBEEFu);
  EXPECT_EQ(b.LUT, 1u);
  EXPECT_EQ(b.BinaryThresholdLow, 10u);
  EXPECT_EQ(b.BinaryThresholdHigh, 200u);
  EXPECT_EQ(b.LUTTransform[15], 15);
  EXPECT_EQ(b.HSyncBlanking, 0u);
  EXPECT_EQ(b.SynchronizeEnables, 1u);
  EXPECT_EQ(b.SerialPresent, 1u);
  EXPECT_EQ(b.BaudRate, 9600u);
  EXPECT_EQ(b.DataBits, 7u);
  EXPECT_EQ(b.StopBits, 2u);
  EXPECT_EQ(b.Parity, 'E');
  EXPECT_EQ(b.TermCharCount, 2u);
  // The length is passed explicitly because the field can be filled to its last byte and then has
  // no terminating zero.
  EXPECT_EQ(std::string(b.TermChars, 2), "\r\n");
  EXPECT_EQ(b.UseStaticLines, 1u);
  EXPECT_EQ(b.StaticLines, 1u);
  EXPECT_EQ(b.SerialFlag1, 1u);
  EXPECT_EQ(b.Interlaced, 1u);
  EXPECT_EQ(b.FrameMode, 1u);
  EXPECT_EQ(b.Sequential, 1u);
  EXPECT_EQ(b.FirstField, 0u);  // Odd
  EXPECT_EQ(b.PgPresent, 1u);
  EXPECT_EQ(b.PgRepeatRate, 7u);
  EXPECT_EQ(b.PgEntryCount, 3u);
  ASSERT_NE(b.Camera, nullptr);
  EXPECT_EQ(b.Camera->ModelName(), "Tap4");

  // A camera for another board: the earlier object is deleted, the block
  // left clear but for its size.
  const std::string only64 = folder_.Write("only64.icd", CameraText("2874", "", ""));
  EXPECT_EQ(LoadTextCamera(32, only64.c_str(), block.get(), 976), kVyraCameraInvalid);
  auto zero = NewBlock();
  // Compares every byte with a new block, so the camera pointer must be null as well. A leftover
  // pointer would lead to a second delete on the next load.
  EXPECT_EQ(std::memcmp(block.get(), zero.get(), sizeof *zero), 0);
  EXPECT_EQ(LoadTextCamera(64, folder_.File("none.icd").c_str(), block.get(), 976), kVyraCameraInvalid);
  EXPECT_EQ(LoadTextCamera(64, nullptr, block.get(), 976), kVyraArg1);
  EXPECT_EQ(LoadTextCamera(64, only64.c_str(), nullptr, 976), kVyraArg2);
  // The size is given twice, as an argument and in the block itself, and both must be 976. Either
  // mismatch is reported as a fault of the third argument.
  EXPECT_EQ(LoadTextCamera(64, only64.c_str(), block.get(), 975), kVyraArg3);
  block->Size = 12;
  EXPECT_EQ(LoadTextCamera(64, only64.c_str(), block.get(), 976), kVyraArg3);
}

TEST_F(DigitalBlockTest, FillKeepsWhatTheCameraDoesNotGive) {
  const std::string path = folder_.Write("plain.icd", CameraText("Digital", "      Interlaced (No)\n", ""));
  auto camera = std::make_unique<CameraInfo>(path, false);
  ASSERT_TRUE(camera->IsValid()) << camera->GetErrorMessage();
  auto block = NewBlock();
  // Marks bytes 908 to 943, which must survive because the camera has no Serial block.
  // SerialPresent lies outside this range and is still written as 0.
  std::memset(reinterpret_cast<char *>(block.get()) + 908, 0xAB, 944 - 908);
  block->FirstField = 77;
  // Interlaced (No) is given in the file, so this 5 has to become 0. The first field is not given,
  // so the 77 above stays.
  block->Interlaced = 5;
  FillCameraBlock(camera.get(), block.get(), 32);
  EXPECT_EQ(block->SerialPresent, 0u);
  for (int i = 908; i < 944; ++i) EXPECT_EQ(reinterpret_cast<unsigned char *>(block.get())[i], 0xAB) << i;
  EXPECT_EQ(block->Interlaced, 0u);
  EXPECT_EQ(block->FrameMode, 0u);
  EXPECT_EQ(block->FirstField, 77u);
  EXPECT_EQ(block->PgPresent, 0u);
  EXPECT_EQ(block->InterfaceType, 32u);

  // A termination string of 9 characters leaves the fields; one of 8 fills
  // all eight bytes.
  const std::string nine = folder_.Write(
      "nine.icd", CameraText("2874", "      Serial { Baud (9600) TermChars (123456789) }\n", ""));
  auto nineCamera = std::make_unique<CameraInfo>(nine, false);
  ASSERT_TRUE(nineCamera->IsValid()) << nineCamera->GetErrorMessage();
  block = NewBlock();
  // The old contents let the test see that a string too long for the field is dropped whole,
  // neither cut to eight characters nor written past the end.
  std::memcpy(block->TermChars, "abcdefgh", 8);
  block->TermCharCount = 3;
  FillCameraBlock(nineCamera.get(), block.get(), 64);
  EXPECT_EQ(block->SerialPresent, 1u);
  EXPECT_EQ(block->TermCharCount, 3u);
  EXPECT_EQ(std::string(block->TermChars, 8), "abcdefgh");
  const std::string eight = folder_.Write(
      "eight.icd", CameraText("2874", "      Serial { Baud (9600) TermChars (12345678) }\n", ""));
  auto eightCamera = std::make_unique<CameraInfo>(eight, false);
  // The same block is filled again, so the eight new characters must replace the old text and the
  // count of 3.
  FillCameraBlock(eightCamera.get(), block.get(), 64);
  EXPECT_EQ(block->TermCharCount, 8u);
  EXPECT_EQ(std::string(block->TermChars, 8), "12345678");
}

TEST_F(DigitalBlockTest, DeleteCameraObjectRefusesStrangePointers) {
  EXPECT_EQ(DeleteCameraObject(nullptr), 0u);
  // This object was never adopted, so the call must return an error without deleting it; a delete
  // on a stack object would be undefined behaviour.
  CameraInfo onStack;
  EXPECT_EQ(DeleteCameraObject(&onStack), kVyraArg1);  // not a block's object: untouched
  auto *owned = new CameraInfo;
  // Adopting the object is what makes the later delete acceptable. That call then destroys it, so
  // no smart pointer may own it here.
  AdoptCameraObject(owned);
  EXPECT_EQ(DeleteCameraObject(owned), 0u);
}

}  // namespace
