// The GPIB driver library over a simulated bus.
//
// Boards "gpib0" to "gpib3" are descriptors 0 to 3; ibdev hands out device
// descriptors from 32 up. Board 0 carries three devices: an IEEE 488.2
// instrument at primary address 1 ("*IDN?", "*RST", "*STB?", "*TRG", "SRQ"
// to ask for service, anything else echoed), an echo at 2 and a delayed
// echo at 3 whose answer is there only from the second read after a write.
// Nothing waits: a read with nothing to answer times out at once, and an
// asynchronous transfer completes after a number of ibwait calls.
//
// Every call leaves its status in the calling thread's words (ThreadIbsta,
// ThreadIberr, ThreadIbcnt) and in the exported words user_ibsta,
// user_iberr and user_ibcntl. The exported functions are thin: they never
// call one another, so that a program exporting the same names cannot
// stand in for them.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#define KX_EXPORT extern "C" __attribute__((visibility("default")))
#define KX_STD __attribute__((stdcall))

namespace {

using Addr = unsigned short;
// Doubles as the end mark of address lists and as "no talker set". Its low byte 0xFF matches no
// device, so a lookup with it finds nothing.
constexpr Addr kNoAddr = 0xFFFF;

enum : int32_t {
  kErr = 0x8000, kTimo = 0x4000, kEnd = 0x2000, kSrqi = 0x1000, kRqs = 0x0800,
  kCmpl = 0x0100, kRem = 0x0040, kCic = 0x0020,
};
// kEdvr is 0, so a zero in iberr does not mean success by itself; callers have to test kErr in the
// status first.
enum : int32_t { kEdvr = 0, kEcic = 1, kEarg = 4, kEabo = 6, kEcap = 11, kEtab = 20 };
constexpr int32_t kReos = 0x400;  // a read ends at the end-of-string byte
constexpr int kBoards = 4;
constexpr int kFirstDevice = 32;

struct Device {
  Device(int p, int k) : pad(p), kind(k) {}
  int pad;
  int kind;  // 1 instrument, 2 echo, 3 delayed echo
  // The one unread answer. A new answer replaces it rather than queueing behind it, and DeviceRead
  // takes bytes off its front.
  std::string out;
  int delay = 0;
  int stb = 0;
  int triggers = 0;
  bool remote = false;
};

struct Board {
  int pad = 0, sad = 0, tmo = 13, eot = 1, eos = 0, rsc = 1, sre = 0, ist = 0, dma = 0;
  bool cic = true;
  Addr talker = kNoAddr;
  std::vector<Addr> listeners;
};

struct Desc {
  int board;
  int pad, sad, tmo, eot, eos;
  bool pending = false;
  bool pendingRead = false;
  int waitsLeft = 0;
  // Borrowed from the caller between StartAsync and the ibwait that completes the transfer; it
  // must stay valid that long, because the bytes move only then.
  void *buf = nullptr;
  long cnt = 0;
};

struct Bus {
  // Guards all of the bus, including the devices and descriptors that the helpers return pointers
  // to, so such a pointer must not outlive the lock.
  std::mutex lock;
  Board boards[kBoards];
  std::vector<Device> devices{{1, 1}, {2, 2}, {3, 3}};
  std::map<int, Desc> descs;
  int nextDesc = kFirstDevice;
  bool asyncEcap = false;
  int asyncWaits = 2;
  long calls = 0;
  long stops = 0;  // ibstop calls
  bool logging = false;
  std::string log;  // "name " per call while logging
};

Bus &TheBus() {
  static Bus bus;
  return bus;
}

thread_local int32_t tSta = 0, tErr = 0, tCnt = 0;

}  // namespace

#define KX_DATA __attribute__((visibility("default")))
extern "C" {
#ifdef IEEEDRV_WRONG_IDENT
KX_DATA extern const char gpib_driver_ident[];
const char gpib_driver_ident[] = "GPIB32 build 2001, another instrument bus driver";
#else
// A const object at namespace scope has internal linkage in C++; this extern declaration before
// the definition is what lets the name be exported.
KX_DATA extern const char gpib_driver_ident[];
const char gpib_driver_ident[] = "GPIB32 build 2004, kx instrument bus driver";
#endif
KX_DATA int32_t user_ibsta = 0;
KX_DATA int32_t user_iberr = 0;
#ifndef IEEEDRV_NO_COUNT_EXPORT
KX_DATA int32_t user_ibcntl = 0;
#endif
}

namespace {

// Sole writer of the status words after loading: thread and exported words are set together and
// agree until another thread makes a call. Callers hold the bus lock, which keeps two threads from
// mixing their exported words.
int32_t Finish(int32_t sta, int32_t err, int32_t cnt) {
  tSta = sta;
  tErr = err;
  tCnt = cnt;
  user_ibsta = sta;
  user_iberr = err;
#ifndef IEEEDRV_NO_COUNT_EXPORT
  user_ibcntl = cnt;
#endif
  return sta;
}
// Adds kErr and reports a count of 0; Fail(kEabo, kTimo) gives status 0xC000 with error 6.
int32_t Fail(int32_t err, int32_t extra = 0) { return Finish(kErr | extra, err, 0); }

// Only board 0 has devices, so any other board number finds nothing. Secondary addresses play no
// part in the search.
Device *FindDevice(int board, int pad) {
  if (board != 0) return nullptr;
  for (auto &d : TheBus().devices)
    if (d.pad == pad) return &d;
  return nullptr;
}

bool AnySrq() {
  for (auto &d : TheBus().devices)
    if (d.stb & 0x40) return true;
  return false;
}

// An idle board in control reads 0x0120; while any device has bit 0x40 set in its status byte,
// kSrqi makes that 0x1120.
int32_t BoardBits(const Board &b) { return kCmpl | (b.cic ? kCic : 0) | (AnySrq() ? kSrqi : 0); }

// What a device does with a message written to it.
void DeviceWrite(Device &d, std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  // Line ends are already gone, so "*IDN?\r\n" matches "*IDN?"; the comparison is otherwise exact
  // and case counts. "*STB?" after "SRQ" answers "64" and leaves the request pending, unlike a
  // serial poll.
  if (d.kind == 1) {
    if (text == "*IDN?") d.out = "KX INSTRUMENTS,SIM488,0,1.0\n";
    else if (text == "*RST") d.out.clear(), d.stb = 0, d.triggers = 0;
    else if (text == "*STB?") d.out = std::to_string(d.stb) + "\n";
    else if (text == "*TRG") ++d.triggers;
    else if (text == "*TST?") d.out = "0\n";
    else if (text == "SRQ") d.stb |= 0x40;
    else d.out = text + "\n";
  } else {
    d.out = text + "\n";
    d.delay = d.kind == 3 ? 1 : 0;
  }
}

// Reads into buf: the count read and whether the message ended.
long DeviceRead(Device &d, char *buf, long cnt, int eos, bool *end, bool *timo) {
  *end = *timo = false;
  if (d.delay > 0) {
    --d.delay;
    *timo = true;
    return 0;
  }
  if (d.out.empty() || cnt <= 0) {
    *timo = d.out.empty();
    return 0;
  }
  long n = std::min<long>(cnt, long(d.out.size()));
  // The stop byte is looked for only within the bytes that fit. With eos 0x42C (kReos and a comma)
  // the "*IDN?" answer gives the 15 bytes "KX INSTRUMENTS," with end set, and the other 13 stay
  // for the next read.
  if (eos & kReos) {
    const char stop = char(eos & 0xFF);
    for (long i = 0; i < n; ++i)
      if (d.out[size_t(i)] == stop) {
        n = i + 1;
        *end = true;
        break;
      }
  }
  std::memcpy(buf, d.out.data(), size_t(n));
  d.out.erase(0, size_t(n));
  if (d.out.empty()) *end = true;
  return n;
}

Board *BoardOf(int ud) { return ud >= 0 && ud < kBoards ? &TheBus().boards[ud] : nullptr; }
Desc *DescOf(int ud) {
  auto it = TheBus().descs.find(ud);
  return it == TheBus().descs.end() ? nullptr : &it->second;
}

// Sets a setting of a board or device, leaving the previous value in iberr.
int32_t SetSetting(int ud, int Board::*bf, int Desc::*df, int v) {
  if (Board *b = BoardOf(ud)) {
    const int old = b->*bf;
    b->*bf = v;
    // iberr carries the old value without kErr: the first ibtmo(0, 11) leaves 13 there, the
    // board's default.
    return Finish(BoardBits(*b), old, 0);
  }
  if (Desc *d = DescOf(ud)) {
    // The board-only settings pass a null df, so their callers must turn device descriptors away
    // before coming here.
    const int old = d->*df;
    d->*df = v;
    return Finish(kCmpl, old, 0);
  }
  return Fail(kEdvr);
}

int32_t DeviceStatus(const Desc &d) {
  Device *dev = FindDevice(d.board, d.pad);
  return kCmpl | (dev && (dev->stb & 0x40) ? kRqs : 0) | (dev && dev->remote ? kRem : 0);
}

int32_t Write(int ud, const void *buf, long cnt) {
  Desc *d = DescOf(ud);
  // A write on a board descriptor is accepted and dropped, with the count reported as if sent; a
  // negative count becomes 0.
  if (!d) return BoardOf(ud) ? Finish(BoardBits(*BoardOf(ud)), 0, int32_t(std::max(0L, cnt))) : Fail(kEdvr);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  Device *dev = FindDevice(d->board, d->pad);
  if (!dev) return Fail(kEabo, kTimo);  // nobody listens at that address
  DeviceWrite(*dev, std::string(static_cast<const char *>(buf), size_t(cnt)));
  // Set before DeviceStatus is asked, so the status of this very write carries kRem: 0x2140 when
  // no service is requested.
  dev->remote = true;
  return Finish(DeviceStatus(*d) | kEnd, 0, int32_t(cnt));
}

int32_t Read(int ud, void *buf, long cnt) {
  Desc *d = DescOf(ud);
  if (!d) return BoardOf(ud) ? Fail(kEabo, kTimo) : Fail(kEdvr);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  Device *dev = FindDevice(d->board, d->pad);
  if (!dev) return Fail(kEabo, kTimo);
  bool end = false, timo = false;
  const long n = DeviceRead(*dev, static_cast<char *>(buf), cnt, d->eos, &end, &timo);
  // Status 0xC100 for a device that has nothing to say yet, against 0xC000 without kCmpl when no
  // device is there.
  if (timo) return Finish(kErr | kTimo | kCmpl, kEabo, 0);
  return Finish(DeviceStatus(*d) | (end ? kEnd : 0), 0, int32_t(n));
}

// Only device descriptors can run asynchronous transfers. The request is noted in the descriptor
// and nothing touches the device until Wait completes it; a second start before that replaces the
// first.
int32_t StartAsync(int ud, void *buf, long cnt, bool read) {
  Bus &bus = TheBus();
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEdvr);
  if (bus.asyncEcap) return Fail(kEcap);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  d->pending = true;
  d->pendingRead = read;
  d->waitsLeft = bus.asyncWaits;
  d->buf = buf;
  d->cnt = cnt;
  return Finish(DeviceStatus(*d) & ~kCmpl, 0, 0);
}

int32_t Wait(int ud, int mask) {
  if (Board *b = BoardOf(ud)) return Finish(BoardBits(*b), 0, 0);
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEdvr);
  // The counter moves only while a transfer is pending. With the default of 2 waits the first call
  // goes from 2 to 1 and reports it open, the second reaches 0 and runs it.
  if (d->pending && --d->waitsLeft <= 0) {
    // Cleared before the transfer runs, so a read that times out is over and the next ibwait does
    // not repeat it.
    d->pending = false;
    // The descriptor's present address and end-of-string setting apply here, so ibpad or ibeos
    // between start and completion changes the transfer. Its count and error come from this ibwait
    // alone; a later one reports count 0.
    return d->pendingRead ? Read(ud, d->buf, d->cnt) : Write(ud, d->buf, d->cnt);
  }
  (void)mask;
  return Finish(d->pending ? DeviceStatus(*d) & ~kCmpl : DeviceStatus(*d), 0, 0);
}

// The low byte is the primary address; a secondary address in the high byte is ignored, so 0x6101
// finds the device at 1.
Device *Dev4882(int board, Addr a) { return FindDevice(board, a & 0xFF); }

// Runs f over a list up to its 0xFFFF mark, which is required because there is no other bound. The
// count is the number of addresses, with or without a device: {1, 9, 0xFFFF} gives 2. An f that
// answers false stops the walk with kEarg.
template <typename F>
int32_t ForList(const Addr *list, F f) {
  if (!list) return Fail(kEarg);
  int32_t n = 0;
  for (; list[n] != kNoAddr; ++n)
    if (!f(list[n])) return Fail(kEarg);
  return Finish(kCmpl, 0, n);
}

int32_t Send4882(int board, Addr a, const void *buf, long cnt) {
  Device *dev = Dev4882(board, a);
  if (!BoardOf(board)) return Fail(kEdvr);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  if (!dev) return Fail(kEabo, kTimo);
  DeviceWrite(*dev, std::string(static_cast<const char *>(buf), size_t(cnt)));
  return Finish(BoardBits(*BoardOf(board)) | kEnd, 0, int32_t(cnt));
}

int32_t Receive4882(int board, Addr a, void *buf, long cnt, int term) {
  Device *dev = Dev4882(board, a);
  if (!BoardOf(board)) return Fail(kEdvr);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  if (!dev) return Fail(kEabo, kTimo);
  bool end = false, timo = false;
  // A term of 0x100 switches the stop byte off, and only the end of the message sets kEnd; any
  // other value uses its low byte, as 0x0A becomes 0x40A.
  const int eos = term == 0x100 ? 0 : (kReos | (term & 0xFF));
  const long n = DeviceRead(*dev, static_cast<char *>(buf), cnt, eos, &end, &timo);
  if (timo) return Finish(kErr | kTimo | kCmpl, kEabo, 0);
  return Finish(BoardBits(*BoardOf(board)) | (end ? kEnd : 0), 0, int32_t(n));
}

}  // namespace

// Has to be the first statement of an exported call: the guard it declares lasts to the end of the
// function. The mutex is not recursive, so shared work belongs in the helpers above, which take no
// lock. __func__ is expanded in the calling function and so logs its exported name; refused calls
// are counted and logged as well.
#define LOCKED \
  std::lock_guard<std::mutex> guard(TheBus().lock); \
  ++TheBus().calls; \
  if (TheBus().logging) TheBus().log += std::string(__func__) + " "

// Board and device level.
KX_EXPORT int32_t KX_STD ibfindA(const char *name) {
  LOCKED;
  // The tests run left to right, so name[5] is read only when name[4] is a digit from 0 to 3;
  // "gpib4" and "gpib1x" are refused.
  if (name && std::strncmp(name, "gpib", 4) == 0 && name[4] >= '0' && name[4] < '0' + kBoards &&
      name[5] == 0) {
    Finish(BoardBits(TheBus().boards[name[4] - '0']), 0, 0);
    return name[4] - '0';
  }
  Fail(kEdvr);
  return -1;
}
KX_EXPORT int32_t KX_STD ibdev(int board, int pad, int sad, int tmo, int eot, int eos) {
  LOCKED;
  // A secondary address is 0 for none or 0x60 to 0x7E. An address without a device is accepted:
  // with pad 9 this call succeeds and the first ibwrt times out.
  if (!BoardOf(board) || pad < 0 || pad > 30 || (sad != 0 && (sad < 0x60 || sad > 0x7E)) ||
      tmo < 0 || tmo > 17) {
    Fail(board < 0 || board >= kBoards ? kEdvr : kEarg);
    return -1;
  }
  Bus &bus = TheBus();
  // Numbers are not reused after ibonl, so a closed descriptor stays invalid until a reset starts
  // again from 32.
  const int ud = bus.nextDesc++;
  bus.descs[ud] = Desc{board, pad, sad, tmo, eot, eos};
  Finish(kCmpl, 0, 0);
  return ud;
}
KX_EXPORT int32_t KX_STD ibonl(int ud, int v) {
  LOCKED;
  if (Board *b = BoardOf(ud)) {
    // Back to the defaults, which include being in control and having no talker or listeners; the
    // devices keep their state.
    if (!v) *b = Board{};
    return Finish(BoardBits(*b), 0, 0);
  }
  if (!DescOf(ud)) return Fail(kEdvr);
  if (!v) TheBus().descs.erase(ud);
  return Finish(kCmpl, 0, 0);
}
KX_EXPORT int32_t KX_STD ibtmo(int ud, int v) {
  LOCKED;
  if (v < 0 || v > 17) return Fail(kEarg);
  return SetSetting(ud, &Board::tmo, &Desc::tmo, v);
}
KX_EXPORT int32_t KX_STD ibeos(int ud, int v) {
  LOCKED;
  return SetSetting(ud, &Board::eos, &Desc::eos, v);
}
KX_EXPORT int32_t KX_STD ibeot(int ud, int v) {
  LOCKED;
  return SetSetting(ud, &Board::eot, &Desc::eot, v);
}
KX_EXPORT int32_t KX_STD ibpad(int ud, int v) {
  LOCKED;
  if (v < 0 || v > 30) return Fail(kEarg);
  return SetSetting(ud, &Board::pad, &Desc::pad, v);
}
KX_EXPORT int32_t KX_STD ibsad(int ud, int v) {
  LOCKED;
  if (v != 0 && (v < 0x60 || v > 0x7E)) return Fail(kEarg);
  return SetSetting(ud, &Board::sad, &Desc::sad, v);
}
KX_EXPORT int32_t KX_STD ibrsc(int ud, int v) {
  LOCKED;
  // Keeps device descriptors away from SetSetting, where the null member pointer below would be
  // used; ibsre, ibist and ibdma rely on the same test.
  if (!BoardOf(ud)) return Fail(kEarg);
  return SetSetting(ud, &Board::rsc, nullptr, v);
}
KX_EXPORT int32_t KX_STD ibsre(int ud, int v) {
  LOCKED;
  if (!BoardOf(ud)) return Fail(kEarg);
  return SetSetting(ud, &Board::sre, nullptr, v);
}
KX_EXPORT int32_t KX_STD ibist(int ud, int v) {
  LOCKED;
  if (!BoardOf(ud)) return Fail(kEarg);
  return SetSetting(ud, &Board::ist, nullptr, v);
}
KX_EXPORT int32_t KX_STD ibdma(int ud, int v) {
  LOCKED;
  if (!BoardOf(ud)) return Fail(kEarg);
  return SetSetting(ud, &Board::dma, nullptr, v);
}
KX_EXPORT int32_t KX_STD ibconfig(int ud, int option, int v) {
  LOCKED;
  (void)option;
  (void)v;
  if (Board *b = BoardOf(ud)) return Finish(BoardBits(*b), 0, 0);
  return DescOf(ud) ? Finish(kCmpl, 0, 0) : Fail(kEdvr);
}
KX_EXPORT int32_t KX_STD ibsic(int ud) {
  LOCKED;
  Board *b = BoardOf(ud);
  if (!b) return Fail(kEarg);
  if (!b->rsc) return Fail(kEcic);
  b->cic = true;
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD ibcac(int ud, int v) {
  LOCKED;
  (void)v;
  Board *b = BoardOf(ud);
  if (!b) return Fail(kEarg);
  // Control is lost through PassControl and comes back with ibsic, SendIFC, ibonl with 0 or a
  // reset.
  return b->cic ? Finish(BoardBits(*b), 0, 0) : Fail(kEcic);
}
KX_EXPORT int32_t KX_STD ibgts(int ud, int v) {
  LOCKED;
  (void)v;
  Board *b = BoardOf(ud);
  if (!b) return Fail(kEarg);
  return b->cic ? Finish(BoardBits(*b), 0, 0) : Fail(kEcic);
}
KX_EXPORT int32_t KX_STD ibcmd(int ud, const void *buf, long cnt) {
  LOCKED;
  Board *b = BoardOf(ud);
  if (!b) return Fail(kEarg);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  return b->cic ? Finish(BoardBits(*b), 0, int32_t(cnt)) : Fail(kEcic);
}
KX_EXPORT int32_t KX_STD ibclr(int ud) {
  LOCKED;
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEarg);
  if (Device *dev = FindDevice(d->board, d->pad)) dev->out.clear(), dev->delay = 0;
  return Finish(DeviceStatus(*d), 0, 0);
}
KX_EXPORT int32_t KX_STD ibtrg(int ud) {
  LOCKED;
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEarg);
  if (Device *dev = FindDevice(d->board, d->pad)) ++dev->triggers;
  return Finish(DeviceStatus(*d), 0, 0);
}
KX_EXPORT int32_t KX_STD ibloc(int ud) {
  LOCKED;
  if (Board *b = BoardOf(ud)) return Finish(BoardBits(*b), 0, 0);
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEdvr);
  if (Device *dev = FindDevice(d->board, d->pad)) dev->remote = false;
  return Finish(DeviceStatus(*d), 0, 0);
}
KX_EXPORT int32_t KX_STD ibpct(int ud) {
  LOCKED;
  Desc *d = DescOf(ud);
  if (!d) return Fail(kEarg);
  return Finish(DeviceStatus(*d), 0, 0);
}
KX_EXPORT int32_t KX_STD ibppc(int ud, int v) {
  LOCKED;
  (void)v;
  if (Board *b = BoardOf(ud)) return Finish(BoardBits(*b), 0, 0);
  return DescOf(ud) ? Finish(kCmpl, 0, 0) : Fail(kEdvr);
}
KX_EXPORT int32_t KX_STD ibrpp(int ud, char *ppr) {
  LOCKED;
  Board *b = BoardOf(ud);
  if (!b || !ppr) return Fail(kEarg);
  *ppr = 0;
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD ibrsp(int ud, char *spr) {
  LOCKED;
  Desc *d = DescOf(ud);
  if (!d || !spr) return Fail(kEarg);
  Device *dev = FindDevice(d->board, d->pad);
  if (!dev) return Fail(kEabo, kTimo);
  *spr = char(dev->stb);
  // The poll withdraws the service request after the byte was copied: after "SRQ" the first poll
  // gives 64, the next 0, and the status below no longer has kRqs.
  dev->stb &= ~0x40;
  return Finish(DeviceStatus(*d), 0, 1);
}
KX_EXPORT int32_t KX_STD ibrsv(int ud, int v) {
  LOCKED;
  (void)v;
  Board *b = BoardOf(ud);
  if (!b) return Fail(kEarg);
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD ibwrt(int ud, const void *buf, long cnt) {
  LOCKED;
  return Write(ud, buf, cnt);
}
KX_EXPORT int32_t KX_STD ibrd(int ud, void *buf, long cnt) {
  LOCKED;
  return Read(ud, buf, cnt);
}
KX_EXPORT int32_t KX_STD ibwrta(int ud, const void *buf, long cnt) {
  LOCKED;
  return StartAsync(ud, const_cast<void *>(buf), cnt, false);
}
KX_EXPORT int32_t KX_STD ibrda(int ud, void *buf, long cnt) {
  LOCKED;
  return StartAsync(ud, buf, cnt, true);
}
KX_EXPORT int32_t KX_STD ibwait(int ud, int mask) {
  LOCKED;
  return Wait(ud, mask);
}
KX_EXPORT int32_t KX_STD ibstop(int ud) {
  LOCKED;
  ++TheBus().stops;
  if (Desc *d = DescOf(ud)) d->pending = false;
  else if (!BoardOf(ud)) return Fail(kEdvr);
  // Stopping is reported as an abort, status 0x8100 with error 6, even when nothing was pending.
  return Fail(kEabo, kCmpl);
}

// IEEE 488.2 routines; an address list ends with 0xFFFF.
KX_EXPORT int32_t KX_STD SendIFC(int board) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  b->cic = true;
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD SendLLO(int board) {
  LOCKED;
  return BoardOf(board) ? Finish(BoardBits(*BoardOf(board)), 0, 0) : Fail(kEdvr);
}
KX_EXPORT int32_t KX_STD DevClear(int board, Addr a) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (a == kNoAddr) return Finish(BoardBits(*BoardOf(board)), 0, 0);
  Device *dev = Dev4882(board, a);
  if (!dev) return Fail(kEabo, kTimo);
  dev->out.clear();
  return Finish(BoardBits(*BoardOf(board)), 0, 0);
}
KX_EXPORT int32_t KX_STD DevClearList(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) dev->out.clear();
    return true;
  });
}
KX_EXPORT int32_t KX_STD EnableLocal(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) dev->remote = false;
    return true;
  });
}
KX_EXPORT int32_t KX_STD EnableRemote(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) dev->remote = true;
    return true;
  });
}
KX_EXPORT int32_t KX_STD SetRWLS(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) dev->remote = true;
    return true;
  });
}
KX_EXPORT int32_t KX_STD FindLstn(int board, const Addr *pads, Addr *results, int limit) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!pads || !results || limit < 0) return Fail(kEarg);
  int32_t found = 0;
  for (int i = 0; pads[i] != kNoAddr; ++i)
    if (Dev4882(board, pads[i])) {
      // Tested only when one more listener turns up, so exactly limit listeners still succeed.
      // With pads 1, 2, 3 and limit 2, results holds 1 and 2 when kEtab is returned.
      if (found == limit) return Fail(kEtab);
      results[found++] = Addr(pads[i] & 0xFF);
    }
  return Finish(BoardBits(*BoardOf(board)), 0, found);
}
KX_EXPORT int32_t KX_STD FindRQS(int board, const Addr *list, short *result) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!list || !result) return Fail(kEarg);
  for (int i = 0; list[i] != kNoAddr; ++i)
    if (Device *dev = Dev4882(board, list[i]); dev && (dev->stb & 0x40)) {
      *result = short(dev->stb);
      dev->stb &= ~0x40;
      // The count is the index in the list, not the address. Only this first requester is cleared;
      // others keep asking, so kSrqi can still be set.
      return Finish(BoardBits(*BoardOf(board)), 0, i);
    }
  return Fail(kEtab);
}
KX_EXPORT int32_t KX_STD AllSpoll(int board, const Addr *list, short *results) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!list || !results) return Fail(kEarg);
  int32_t n = 0;
  for (; list[n] != kNoAddr; ++n) {
    Device *dev = Dev4882(board, list[n]);
    // Goes through Finish and not Fail to keep n, the index of the missing address; the results
    // before it are filled in and those polls have cleared their requests.
    if (!dev) return Finish(kErr | kTimo, kEabo, n);
    results[n] = short(dev->stb);
    dev->stb &= ~0x40;
  }
  return Finish(BoardBits(*BoardOf(board)), 0, n);
}
KX_EXPORT int32_t KX_STD ReadStatusByte(int board, Addr a, short *result) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!result) return Fail(kEarg);
  Device *dev = Dev4882(board, a);
  if (!dev) return Fail(kEabo, kTimo);
  *result = short(dev->stb);
  dev->stb &= ~0x40;
  return Finish(BoardBits(*BoardOf(board)), 0, 1);
}
KX_EXPORT int32_t KX_STD PPoll(int board, short *result) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!result) return Fail(kEarg);
  *result = 0;
  return Finish(BoardBits(*BoardOf(board)), 0, 0);
}
KX_EXPORT int32_t KX_STD PPollConfig(int board, Addr a, int line, int sense) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (line < 1 || line > 8 || (sense != 0 && sense != 1) || !Dev4882(board, a)) return Fail(kEarg);
  return Finish(BoardBits(*BoardOf(board)), 0, 0);
}
KX_EXPORT int32_t KX_STD PPollUnconfig(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  // A null list is allowed here and has to be caught first, because ForList refuses it with kEarg.
  if (!list) return Finish(BoardBits(*BoardOf(board)), 0, 0);
  return ForList(list, [](Addr) { return true; });
}
KX_EXPORT int32_t KX_STD PassControl(int board, Addr a) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  if (!b->cic) return Fail(kEcic);
  (void)a;
  b->cic = false;
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD ReceiveSetup(int board, Addr a) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  b->talker = a;
  return Finish(BoardBits(*b), 0, 0);
}
KX_EXPORT int32_t KX_STD RcvRespMsg(int board, void *buf, long cnt, int term) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  return Receive4882(board, b->talker, buf, cnt, term);
}
KX_EXPORT int32_t KX_STD Receive(int board, Addr a, void *buf, long cnt, int term) {
  LOCKED;
  return Receive4882(board, a, buf, cnt, term);
}
KX_EXPORT int32_t KX_STD Send(int board, Addr a, const void *buf, long cnt, int eot) {
  LOCKED;
  (void)eot;
  return Send4882(board, a, buf, cnt);
}
KX_EXPORT int32_t KX_STD SendCmds(int board, const void *buf, long cnt) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  if (cnt < 0 || (!buf && cnt)) return Fail(kEarg);
  return b->cic ? Finish(BoardBits(*b), 0, int32_t(cnt)) : Fail(kEcic);
}
KX_EXPORT int32_t KX_STD SendSetup(int board, const Addr *list) {
  LOCKED;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  // Each setup replaces the last list, and a null list leaves no listeners although the call
  // fails.
  b->listeners.clear();
  return ForList(list, [&](Addr a) {
    b->listeners.push_back(a);
    return true;
  });
}
KX_EXPORT int32_t KX_STD SendDataBytes(int board, const void *buf, long cnt, int eot) {
  LOCKED;
  (void)eot;
  Board *b = BoardOf(board);
  if (!b) return Fail(kEdvr);
  // The answer when there are no listeners: success with count 0. Otherwise each listener is sent
  // the whole message and the last one's status is returned.
  int32_t sta = Finish(BoardBits(*b), 0, 0);
  for (Addr a : b->listeners) sta = Send4882(board, a, buf, cnt);
  return sta;
}
KX_EXPORT int32_t KX_STD SendList(int board, const Addr *list, const void *buf, long cnt, int eot) {
  LOCKED;
  (void)eot;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!list) return Fail(kEarg);
  int32_t sta = Finish(BoardBits(*BoardOf(board)), 0, 0);
  for (int i = 0; list[i] != kNoAddr; ++i)
    if ((sta = Send4882(board, list[i], buf, cnt)) & kErr) break;
  return sta;
}
KX_EXPORT int32_t KX_STD ResetSys(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) DeviceWrite(*dev, "*RST"), dev->remote = true;
    return true;
  });
}
KX_EXPORT int32_t KX_STD TestSys(int board, const Addr *list, short *results) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!list || !results) return Fail(kEarg);
  int32_t failed = 0;
  for (int i = 0; list[i] != kNoAddr; ++i) {
    Device *dev = Dev4882(board, list[i]);
    // Judged by kind alone, with no "*TST?" sent, so unread answers survive. Addresses 1, 2 and 9
    // give 0, 1, 1 and a count of 2 failures.
    results[i] = short(dev && dev->kind == 1 ? 0 : 1);
    failed += results[i] ? 1 : 0;
  }
  return Finish(BoardBits(*BoardOf(board)), 0, failed);
}
KX_EXPORT int32_t KX_STD TestSRQ(int board, short *result) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!result) return Fail(kEarg);
  *result = AnySrq() ? 1 : 0;
  return Finish(BoardBits(*BoardOf(board)), 0, 0);
}
KX_EXPORT int32_t KX_STD WaitSRQ(int board, short *result) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  if (!result) return Fail(kEarg);
  *result = AnySrq() ? 1 : 0;
  // The answer is immediate: only another driver call could raise a request, and the lock is held.
  // Without one, the status has kTimo but not kErr, 0x4120 for a board in control.
  return Finish(BoardBits(*BoardOf(board)) | (*result ? 0 : kTimo), 0, 0);
}
KX_EXPORT int32_t KX_STD Trigger(int board, Addr a) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  Device *dev = Dev4882(board, a);
  if (!dev) return Fail(kEabo, kTimo);
  ++dev->triggers;
  return Finish(BoardBits(*BoardOf(board)), 0, 0);
}
KX_EXPORT int32_t KX_STD TriggerList(int board, const Addr *list) {
  LOCKED;
  if (!BoardOf(board)) return Fail(kEdvr);
  return ForList(list, [&](Addr a) {
    if (Device *dev = Dev4882(board, a)) ++dev->triggers;
    return true;
  });
}

// The calling thread's own status words.
KX_EXPORT int32_t KX_STD ThreadIbsta() { return tSta; }
// Goes without LOCKED: the words belong to the calling thread, and asking for them neither counts
// as a call nor changes them.
KX_EXPORT int32_t KX_STD ThreadIberr() { return tErr; }
KX_EXPORT int32_t KX_STD ThreadIbcnt() { return tCnt; }

// Switches of the simulation for tests (C calling convention):
// "async_ecap" 1 makes asynchronous transfers fail with error 11,
// "async_waits" n completes them at the n-th ibwait, "calls" answers the
// number of driver calls so far, "stops" the number of ibstop calls since
// the last reset, "log" 1 starts the call log (ieeedrv_log,
// emptied) and 0 stops it, "reset" 1 puts the bus back as loaded. Answers
// the previous value, -1 for an unknown switch.
KX_EXPORT int32_t ieeedrv_switch(const char *name, int32_t value) {
  std::lock_guard<std::mutex> guard(TheBus().lock);
  Bus &bus = TheBus();
  const std::string n = name ? name : "";
  if (n == "async_ecap") return std::exchange(bus.asyncEcap, value != 0) ? 1 : 0;
  if (n == "async_waits") return std::exchange(bus.asyncWaits, std::max(1, value));
  if (n == "calls") return int32_t(bus.calls);
  if (n == "stops") return int32_t(bus.stops);
  if (n == "log") {
    // Emptied when switching off too, so the log has to be taken with ieeedrv_log before that.
    bus.log.clear();
    return std::exchange(bus.logging, value != 0) ? 1 : 0;
  }
  if (n == "reset") {
    for (auto &b : bus.boards) b = Board{};
    bus.devices = {{1, 1}, {2, 2}, {3, 3}};
    // Open descriptors and their pending transfers vanish, and numbering restarts, so an old
    // number can later name a new device. The call count is left running.
    bus.descs.clear();
    bus.nextDesc = kFirstDevice;
    bus.asyncEcap = false;
    bus.asyncWaits = 2;
    bus.stops = 0;
    bus.logging = false;
    bus.log.clear();
    return 0;
  }
  return -1;
}

// The names of the driver functions called since the log was switched on
// or last taken ("ibwrt ibwait "), copied zero-terminated into `out` (cut to
// its size); the log is then emptied. Answers the log's full length.
KX_EXPORT int32_t ieeedrv_log(char *out, int32_t size) {
  std::lock_guard<std::mutex> guard(TheBus().lock);
  Bus &bus = TheBus();
  const int32_t n = int32_t(bus.log.size());
  if (out && size > 0) {
    // One byte is kept for the zero: of "ibwrt ibwait " a size of 6 takes "ibwrt" and the answer
    // is 13.
    const size_t k = std::min(bus.log.size(), size_t(size - 1));
    std::memcpy(out, bus.log.data(), k);
    out[k] = 0;
  }
  // Happens for a null out as well, so asking for the length alone loses the text.
  bus.log.clear();
  return n;
}
