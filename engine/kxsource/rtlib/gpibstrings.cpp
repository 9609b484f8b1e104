// GPIB address strings ("board:primary+secondary"), command strings (a
// three-letter word and its argument) and MakeAddress.
//
// Both texts come from outside (a VI's string inputs): they are read only
// within their count, and numbers stop growing once past every valid value,
// so that a long run of digits cannot wrap around into a valid address.
#include <cstring>

#include "kxgpib.h"
#include "mgerrors.h"

namespace {

// Past every board (999) and address (31): where accumulating stops.
constexpr int32 kNumberCap = 1000;
constexpr int32 kLastAddress = 30;
constexpr int32 kNoneAddress = 31;
constexpr int32 kLastBoard = 999;
constexpr int32 kSecondaryBase = 96;

bool IsDigit(int32 c) { return c >= '0' && c <= '9'; }
int32 Accumulate(int32 n, int32 c) {
  n = n * 10 + (c - '0');
  return n > kNumberCap ? kNumberCap : n;
}

// The text of a string handle: null and negative counts read as empty.
struct Text {
  const uInt8 *s = nullptr;
  int32 n = 0;
  explicit Text(LStrHandle h) {
    if (h && *h && (*h)->cnt > 0) {
      s = (*h)->str;
      n = (*h)->cnt;
    }
  }
  int32 At(int32 i) const { return i < n ? s[i] : -1; }
};

}  // namespace

extern "C" void ParseAddressString(LStrHandle text, int32 *boardOut, int16 *addressOut, int32 *errorOut) {
  int32 board = 0, error = 0, primary = -1, secondary = 0;
  const Text t(text);
  enum { kStart, kPrimary, kAfterColon, kSecondary } state = kStart;
  int32 number = 0;
  bool pending = false;  // digits seen since the last separator
  // The pending number taken as the primary address (31 means none).
  auto takePrimary = [&](bool report) {
    if (!pending) return;
    if (number <= kLastAddress) primary = number;
    else if (number > kNoneAddress && report) error = kGPIBNoAddress;
  };
  auto takeSecondary = [&]() {
    if (!pending) return;
    if (number <= kLastAddress) {
      secondary = number + kSecondaryBase;
    } else {
      error = kGPIBNoAddress;
      primary = -1;
      secondary = 0;
    }
  };
  for (int32 i = 0; t.n > 0 && i <= t.n; ++i) {
    const int32 c = t.At(i);  // -1: the end
    if (IsDigit(c)) {
      if (state == kStart) state = kPrimary;
      number = Accumulate(number, c);
      pending = true;
      continue;
    }
    if (state == kPrimary && c == ':') {
      if (number > kLastBoard) {
        board = 0;
        error = kGPIBNoAddress;
        break;
      }
      board = number;
      state = kAfterColon;
      number = 0;
      pending = false;
      continue;
    }
    if ((state == kPrimary || state == kAfterColon) && (c == '+' || c == -1)) {
      takePrimary(true);
      if (c == -1) break;
      state = kSecondary;
      number = 0;
      pending = false;
      continue;
    }
    if (state == kSecondary && c == -1) {
      takeSecondary();
      break;
    }
    // Anything else ends the parse with an error, keeping what came before.
    error = kGPIBNoAddress;
    if (state == kPrimary || state == kAfterColon) takePrimary(false);
    else if (state == kSecondary) takeSecondary();
    break;
  }
  if (boardOut) *boardOut = board;
  if (addressOut) *addressOut = primary >= 0 ? int16(primary | (secondary << 8)) : kGPIBNoAddr;
  if (errorOut) *errorOut = error;
}

extern "C" MgErr MakeAddress(uInt32 primary, uInt32 secondary, int16 *addressOut) {
  int16 address = kGPIBNoAddr;
  MgErr err = mgNoErr;
  if (primary > kLastAddress) {
    err = primary == kNoneAddress && secondary == kNoneAddress ? MgErr(mgNoErr) : MgErr(kGPIBBadArgument);
  } else if (secondary <= kLastAddress) {
    address = int16(primary | ((secondary + kSecondaryBase) << 8));
  } else {
    address = int16(primary);
    err = secondary == kNoneAddress ? MgErr(mgNoErr) : MgErr(kGPIBBadArgument);
  }
  if (addressOut) *addressOut = address;
  return err;
}

namespace {

// The command words; the index is the command number.
constexpr char kCommandWords[16][4] = {"cac", "cmd", "dma", "gts", "ist", "llo", "loc", "off",
                                       "pct", "ppc", "ppu", "rpp", "rsc", "rsv", "sic", "sre"};
enum : int32 {
  kCac = 0, kCmd, kDma, kGts, kIst, kLlo, kLoc, kOff, kPct, kPpc, kPpu, kRpp, kRsc, kRsv, kSic, kSre, kNone
};

bool IsBlank(int32 c) { return c == ' ' || c == '\t'; }

}  // namespace

extern "C" void ParseMiscString(LStrHandle text, int32 *boardOut, int32 *commandOut, int16 *addressOut,
                                int32 *valueOut, const uInt8 **bytesOut, int32 *countOut, int32 *errorOut) {
  int32 board = 0, command = kNone, value = 0, count = 0, error = 0;
  int16 address = kGPIBNoAddr;
  const uInt8 *bytes = nullptr;
  const Text t(text);
  int32 i = 0;
  auto skipBlanks = [&] {
    while (IsBlank(t.At(i))) ++i;
  };
  // An address: digits (below 31), optionally "+" and the secondary's
  // digits (at most 30); no digits gives none.
  auto parseAddress = [&]() -> bool {
    if (!IsDigit(t.At(i))) return true;
    int32 p = 0;
    while (IsDigit(t.At(i))) p = Accumulate(p, t.At(i++));
    if (p >= kNoneAddress) return false;
    address = int16(p);
    if (t.At(i) == '+' && IsDigit(t.At(i + 1))) {
      ++i;
      int32 s = 0;
      while (IsDigit(t.At(i))) s = Accumulate(s, t.At(i++));
      if (s > kLastAddress) {
        address = kGPIBNoAddr;
        return false;
      }
      address = int16(p | ((s + kSecondaryBase) << 8));
    }
    return true;
  };
  [&] {
    if (t.n == 0) {
      error = kGPIBBadArgument;
      return;
    }
    skipBlanks();
    if (IsDigit(t.At(i))) {
      int32 b = 0;
      while (IsDigit(t.At(i))) b = Accumulate(b, t.At(i++));
      if (t.At(i) != ':' || b > kLastBoard) {
        error = kGPIBNoUnit;
        return;
      }
      board = b;
      ++i;
    }
    skipBlanks();
    if (t.n - i < 3) {
      error = kGPIBBadArgument;
      return;
    }
    for (int32 k = 0; k < kNone && command == kNone; ++k)
      if (std::memcmp(t.s + i, kCommandWords[k], 3) == 0) command = k;
    if (command == kNone) {
      error = kGPIBBadArgument;
      return;
    }
    i += 3;
    switch (command) {
      case kCac: case kDma: case kGts: case kIst: case kRsc: case kSre:
        skipBlanks();
        if (t.At(i) == '0' || t.At(i) == '1') value = t.At(i) - '0';
        else error = kGPIBBadArgument;
        return;
      case kCmd:
        if (t.At(i) != ' ') {
          error = kGPIBBadArgument;
          return;
        }
        bytes = t.s + i + 1;
        count = t.n - i - 1;
        return;
      case kRsv: case kPpc:
        if (t.At(i) != ' ' || i + 1 >= t.n) {
          error = kGPIBBadArgument;
          return;
        }
        value = t.At(i + 1);
        i += 2;
        if (command == kRsv) return;
        break;
      case kLoc: {
        int32 j = i;
        while (IsBlank(t.At(j))) ++j;
        if (j >= t.n) return;
        break;
      }
      case kOff: case kPct:
        break;
      default:  // llo, ppu, rpp, sic: nothing after the word is read
        return;
    }
    skipBlanks();
    if (!parseAddress()) {
      address = kGPIBNoAddr;
      error = kGPIBBadArgument;
      return;
    }
    if (address == kGPIBNoAddr && (command == kPct || command == kPpc)) error = kGPIBBadArgument;
  }();
  if (boardOut) *boardOut = board;
  if (commandOut) *commandOut = command;
  if (addressOut) *addressOut = address;
  if (valueOut) *valueOut = value;
  if (bytesOut) *bytesOut = bytes;
  if (countOut) *countOut = count;
  if (errorOut) *errorOut = error;
}
