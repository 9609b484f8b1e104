// The maximum-buffers dialog: what it shows for each stored QVVYRABUFS, the
// key the platform's version chooses, the REG_DWORD that OK writes and that
// the driver then takes at its start, and DoModal through the holder.
#include <atomic>
#include <thread>

#include "boardstest.h"
#include "kprocess.h"
#include "registry.h"
#include "vyradialogs.h"
#include "vyraioctl.h"

using namespace panelstest;

namespace {

// Drives CMaxBufDlg over registry values the tests place by hand, then checks the edit's text, the
// registry and the simulated driver. Store puts a value of chosen type and bytes under a key,
// Shown builds a new dialog over it and returns its text, and Stored reads the raw result after a
// button press. The dialog stays open in dialog_ between these calls, so a test can type into it
// and press its buttons. DriverSlots asks a running machine, so StartMachine has to come first.
class MaxBuffers : public BoardsTest {
 protected:
  void TearDown() override {
    // Fixture members outlive TearDown, so without this the dialog would be destroyed only after
    // the base had taken its system down.
    dialog_.reset();
    BoardsTest::TearDown();
  }
  static void Store(const char *key, std::uint32_t type, std::vector<std::uint8_t> data) {
    ASSERT_EQ(kxplat::RegSetKeyValue(kxplat::kRegLocalMachine, key, "QVVYRABUFS", type, data.data(),
                                     static_cast<std::uint32_t>(data.size())),
              kxplat::kRegSuccess);
  }
  static std::vector<std::uint8_t> Dword(std::uint32_t v) {
    std::vector<std::uint8_t> b(4);
    // The bytes keep the host's order: on a little-endian machine 100 becomes 100, 0, 0, 0.
    std::memcpy(b.data(), &v, 4);
    return b;
  }
  std::string Shown() {
    dialog_ = std::make_unique<CMaxBufDlg>();
    // Create looks the dialog template up by number, so the module that holds it must be set
    // first.
    kxmfc::AfxSetResourceHandle(VyraPanelsModule());
    EXPECT_TRUE(dialog_->Create(IDD_MAXBUFFERS));
    return Text(*dialog_, IDC_MAXBUF_EDIT);
  }
  // The stored value: its type, size and number.
  static bool Stored(const char *key, std::uint32_t *type, std::uint32_t *size, std::uint32_t *value) {
    kxplat::RegKey k = 0;
    if (kxplat::RegOpenKeyEx(kxplat::kRegLocalMachine, key, 0, kxplat::kRegRead, &k) != kxplat::kRegSuccess)
      return false;
    // The zeros matter for a value shorter than four bytes, because the number is always copied
    // from the first four. The size goes in as the buffer's capacity and comes back as the value's
    // own length.
    std::uint8_t data[16] = {};
    *size = sizeof data;
    const bool ok = kxplat::RegQueryValueEx(k, "QVVYRABUFS", type, data, size) == kxplat::kRegSuccess;
    kxplat::RegCloseKey(k);
    std::memcpy(value, data, 4);
    return ok;
  }
  // The number of buffer slots the driver made at its start.
  std::uint32_t DriverSlots() {
    kxkernel::Process &p = machine_->ProgramProcess();
    ULONG handle = 0;
    EXPECT_EQ(p.Open(u"\\\\.\\pcivyra0", &handle), STATUS_SUCCESS);
    // The request works on addresses in the program's process, so its input and output are
    // allocated there and copied across.
    const ULONG in = p.Allocate(4), out = p.Allocate(4);
    const std::uint32_t noBoard = kVyraNoBoard;
    p.Write(in, &noBoard, 4);
    ULONG returned = 0;
    EXPECT_EQ(p.DeviceIoControl(handle, VyraControlCode(kVyraBufferSlotCount), in, 4, out, 4, &returned),
              STATUS_SUCCESS);
    std::uint32_t slots = 0;
    p.Read(out, &slots, 4);
    p.Close(handle);
    return slots;
  }

  std::unique_ptr<CMaxBufDlg> dialog_;
};

// Rejected rows are near misses that hold a plausible 100: the right bytes under another type, or
// the right type with two or eight bytes. 65636 is 65536 + 100, so a dialog that kept only the low
// 16 bits would show 100 instead of 50. Type 0 stands for no stored value.
TEST_F(MaxBuffers, ShowsTheValueTheDriverWouldTake) {
  struct Case {
    const char *what;
    std::uint32_t type;
    std::vector<std::uint8_t> data;
    const char *shown;
  } const cases[] = {
      {"none", 0, {}, "50"},
      {"100", kxplat::kRegDword, Dword(100), "100"},
      {"32767", kxplat::kRegDword, Dword(32767), "32767"},
      {"a text", kxplat::kRegSz, {'1', '0', '0', 0}, "50"},
      {"binary", kxplat::kRegBinary, Dword(100), "50"},
      {"two bytes", kxplat::kRegDword, {100, 0}, "50"},
      {"eight bytes", kxplat::kRegDword, {100, 0, 0, 0, 0, 0, 0, 0}, "50"},
      {"0", kxplat::kRegDword, Dword(0), "50"},
      {"65636", kxplat::kRegDword, Dword(65636), "50"},
  };
  for (const Case &c : cases) {
    // Each row starts without the key, or the previous row's value would still be there for the
    // row that stores nothing.
    kxplat::RegDeleteKey(kxplat::kRegLocalMachine, kServiceKey);
    if (c.type) Store(kServiceKey, c.type, c.data);
    EXPECT_EQ(Shown(), c.shown) << c.what;
    dialog_.reset();
  }
}

TEST_F(MaxBuffers, TheKeyFollowsThePlatformsVersion) {
  // The two keys hold different numbers, so the text shown tells which one was read.
  Store(kServiceKey, kxplat::kRegDword, Dword(120));
  Store(kProductKey, kxplat::kRegDword, Dword(90));
  EXPECT_STREQ(CMaxBufDlg::BufferKey(), kServiceKey);
  EXPECT_EQ(Shown(), "120");
  dialog_.reset();
  kxplat::SetReportedVersion(false, 4, 10);  // Windows 98
  EXPECT_STREQ(CMaxBufDlg::BufferKey(), kProductKey);
  EXPECT_EQ(Shown(), "90");
  Type(*dialog_, IDC_MAXBUF_EDIT, "95");
  kxplat::SendMessageA(kxplat::GetDlgItem(dialog_->m_hWnd, kxplat::IDOK), kxmfc::BM_CLICK, 0, 0);
  std::uint32_t type = 0, size = 0, value = 0;
  ASSERT_TRUE(Stored(kProductKey, &type, &size, &value));
  EXPECT_EQ(value, 95u);
  ASSERT_TRUE(Stored(kServiceKey, &type, &size, &value));
  EXPECT_EQ(value, 120u) << "the service key is left alone";
}

TEST_F(MaxBuffers, OkWritesADwordThatTheDriverTakesAtItsStart) {
  EXPECT_EQ(Shown(), "50");
  Type(*dialog_, IDC_MAXBUF_EDIT, "200");
  // The click is sent, not posted, so OK's handler has finished before the checks below.
  kxplat::SendMessageA(kxplat::GetDlgItem(dialog_->m_hWnd, kxplat::IDOK), kxmfc::BM_CLICK, 0, 0);
  EXPECT_EQ(dialog_->m_nValue, 200u);
  std::uint32_t type = 0, size = 0, value = 0;
  ASSERT_TRUE(Stored(kServiceKey, &type, &size, &value));
  EXPECT_EQ(type, kxplat::kRegDword);
  EXPECT_EQ(size, 4u);
  EXPECT_EQ(value, 200u);
  // The machine starts only after OK has written, because the driver takes the value at its start.
  StartMachine({{0x2874, 4, 0x2874A1}});
  EXPECT_EQ(DriverSlots(), 200u);
  // Cancel writes nothing.
  dialog_.reset();
  EXPECT_EQ(Shown(), "200");
  Type(*dialog_, IDC_MAXBUF_EDIT, "300");
  kxplat::SendMessageA(kxplat::GetDlgItem(dialog_->m_hWnd, kxplat::IDCANCEL), kxmfc::BM_CLICK, 0, 0);
  ASSERT_TRUE(Stored(kServiceKey, &type, &size, &value));
  EXPECT_EQ(value, 200u);
}

TEST_F(MaxBuffers, DoModalThroughTheHolderEndsWithOkAndRunsAgain) {
  CVyraDialogs holder(kUtilityMaxBuffers);
  holder.UpdateMembers();
  kxmfc::AfxSetResourceHandle(VyraPanelsModule());
  // Run twice: the second run makes its spin control again, so that OK
  // writes what it shows.
  for (std::uint32_t stored : {0u, 120u}) {
    // With nothing stored, OK writes the default 50; the second run replaces that with 120 and
    // expects 120 back.
    if (stored) Store(kServiceKey, kxplat::kRegDword, Dword(stored));
    // Another thread presses OK once the dialog is in front.
    std::atomic<bool> done{false};
    // DoModal blocks this thread until the dialog ends, so the press must come from another. The
    // loop is bounded so that the thread ends even if the dialog never appears.
    std::thread user([&] {
      for (long spins = 0; !done && spins < 50000000; ++spins) {
        const HWND front = kxplat::GetForegroundWindow();
        char caption[64] = {};
        if (front) kxplat::GetWindowTextA(front, caption, sizeof caption);
        if (std::string(caption) == "Enter the maximum number of buffers") {
          kxplat::PostMessageA(front, kxplat::WM_COMMAND, kxmfc::MakeWParam(kxplat::IDOK, kxmfc::BN_CLICKED), 0);
          return;
        }
        std::this_thread::yield();
      }
    });
    const int result = holder.DoModal();
    // Stops the search if DoModal came back without the caption being seen; otherwise join would
    // wait out the remaining rounds.
    done = true;
    user.join();
    EXPECT_EQ(result, kxplat::IDOK);
    std::uint32_t type = 0, size = 0, value = 0;
    ASSERT_TRUE(Stored(kServiceKey, &type, &size, &value));
    EXPECT_EQ(value, stored ? stored : 50u);
  }
}

}  // namespace
