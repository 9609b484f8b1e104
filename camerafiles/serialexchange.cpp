// The camera's serial line through the driver interface library: binding
// its functions by name, one command-and-answer exchange, and the
// substitution of an attribute's number into a serial text.
#include <cstdio>
#include <cstring>
#include <string>

#include "cfm.h"
#include "clock.h"
#include "loaded.h"

namespace {

struct DriverFunctions {
  ImgSessionSerialWriteFn write = nullptr;
  ImgSessionSerialReadFn read = nullptr;
  ImgSessionSerialFlushFn flush = nullptr;
  ImgSerialErrorInfoFn errorInfo = nullptr;
  ImgGetAttributeFn getAttribute = nullptr;
  ImgGetBoardDataFn getBoardData = nullptr;
};

template <class F>
bool BindOne(void *module, const char *name, F *target) {
  *target = reinterpret_cast<F>(kxplat::GetProcAddress(module, name));
  return *target != nullptr;
}

// The library is found, never loaded: it is the caller of these functions.
// Each exchange binds afresh into its own set, so that a library that was
// replaced or removed is never called through an old address, and threads
// share nothing.
VyraStatusCode Bind(DriverFunctions *f) {
  void *module = kxplat::GetModuleHandleA("vyra.dll");
  if (!module) return kVyraNotSupported;
  const bool all = BindOne(module, "imgSessionSerialWrite", &f->write) &&
                   BindOne(module, "imgSessionSerialRead", &f->read) &&
                   BindOne(module, "imgSessionSerialFlush", &f->flush) &&
                   BindOne(module, "imgSerialErrorInfo", &f->errorInfo) &&
                   BindOne(module, "imgGetAttribute", &f->getAttribute) &&
                   BindOne(module, "imgGetBoardData", &f->getBoardData);
  return all ? kVyraSuccess : kVyraNotSupported;
}

// An error text as the library's 256-byte buffer holds it: every piece is
// appended only as far as it fits in 255 characters.
class ErrorText {
 public:
  ErrorText &operator<<(const std::string &piece) {
    const std::size_t room = kMax - text_.size();
    text_.append(piece, 0, piece.size() < room ? piece.size() : room);
    return *this;
  }
  const char *c_str() const { return text_.c_str(); }

 private:
  static constexpr std::size_t kMax = 255;
  std::string text_;
};

// Whether the session's board asks for no serial exchanges: bit 31 of its
// configuration word D. Any failed look-up counts as no.
bool SerialSkipped(const DriverFunctions &f, std::uint32_t session) {
  std::uint32_t board = 0;
  if (f.getAttribute(session, kImgAttrBoardSerial, &board) != 0) return false;
  alignas(4) unsigned char record[kBoardInfoSize] = {};
  std::memcpy(record, &kBoardInfoSize, sizeof kBoardInfoSize);
  if (f.getBoardData(board, record) != 0) return false;
  return (record[kBoardInfoConfigWordD + 3] & 0x80) != 0;
}

// One sleep of the platform clock for the whole delay (in steps that fit
// its argument): a test clock moves on by the delay instead of being polled
// for an end that never comes.
void WaitMs(std::uint32_t delayMs) {
  constexpr std::uint32_t kLongest = 0x7FFFFFFF;
  while (delayMs > 0) {
    const std::uint32_t step = delayMs < kLongest ? delayMs : kLongest;
    kxplat::SleepMs(static_cast<std::int32_t>(step));
    delayMs -= step;
  }
}

}  // namespace

VyraStatusCode BindDriverLibrary() {
  DriverFunctions f;
  return Bind(&f);
}

VyraStatusCode SerialExchange(std::uint32_t session, const char *command, const char *response,
                              std::uint32_t timeoutMs, std::uint32_t delayMs) {
  if (session == 0) return kVyraSuccess;
  if (!command) command = "";
  if (!response) response = "";
  DriverFunctions f;
  if (const VyraStatusCode bound = Bind(&f)) return bound;
  if (SerialSkipped(f, session)) return kVyraSuccess;

  if (const std::int32_t r = f.flush(session)) return static_cast<VyraStatusCode>(r);
  std::uint32_t length = static_cast<std::uint32_t>(std::strlen(command));
  if (const std::int32_t r = f.write(session, command, &length, timeoutMs)) return static_cast<VyraStatusCode>(r);

  if (*response) {
    char received[256] = {};
    length = 255;
    const std::int32_t r = f.read(session, received, &length, timeoutMs);
    if (length > 255) length = 255;
    if (r != 0) {
      const auto status = static_cast<VyraStatusCode>(r);
      ErrorText text;
      if (status == kVyraSerialNoData) {
        text << "Error reading from the camera. No data received. Expected: " << response << "  Command was: "
             << command;
      } else if (status == kVyraSerialTimeout) {
        text << "Timeout reading from the camera. " + std::to_string(length) + " bytes received. Expected: "
             << response << "  Command was: " << command;
      } else {
        return status;
      }
      f.errorInfo(session, 1, text.c_str());
      return status;
    }
    received[length] = '\0';
    // The answer is the bytes received up to the count; a zero among them
    // ends it, as it ends any text.
    if (std::strcmp(received, response) != 0) {
      ErrorText text;
      text << "Received unexpected response from camera. " + std::to_string(length) + " bytes received, " +
                  std::to_string(std::strlen(response)) + " expected. Expected: "
           << response << "  Received: " << received << "  Command was: " << command;
      f.errorInfo(session, 1, text.c_str());
      return kVyraSerialNoData;
    }
  }
  if (delayMs != 0) WaitMs(delayMs);
  return kVyraSuccess;
}

bool FormatSerialText(const std::string &text, int value, std::string *out) {
  std::string result;
  bool converted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      result += text[i];
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '%') {
      result += '%';
      ++i;
      continue;
    }
    if (converted) return false;  // a second conversion
    // %[flags][width][.precision][h|hh|l]conversion, rebuilt from what was
    // read so that nothing of the text reaches the C library as a format.
    std::size_t j = i + 1;
    std::string flags;
    while (j < text.size() && std::strchr("-+ #0", text[j]) && text[j] != '\0') flags += text[j++];
    unsigned width = 0, precision = 0;
    bool hasPrecision = false;
    while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
      width = width * 10 + static_cast<unsigned>(text[j++] - '0');
      if (width > 255) width = 255;  // the result is cut at 255 anyway
    }
    if (j < text.size() && text[j] == '.') {
      hasPrecision = true;
      ++j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') {
        precision = precision * 10 + static_cast<unsigned>(text[j++] - '0');
        if (precision > 255) precision = 255;
      }
    }
    std::string length;
    if (j < text.size() && text[j] == 'h') {
      length += text[j++];
      if (j < text.size() && text[j] == 'h') length += text[j++];
    } else if (j < text.size() && text[j] == 'l') {
      length += text[j++];
    }
    if (j >= text.size() || !std::strchr("diuoxX", text[j]) || text[j] == '\0') return false;
    const char conversion = text[j];
    std::string format(1, '%');
    format += flags;
    if (width) format += std::to_string(width);
    if (hasPrecision) {
      format += '.';
      format += std::to_string(precision);
    }
    // The length modifier narrows the number as the C library would.
    long long number = value;
    const bool isSigned = conversion == 'd' || conversion == 'i';
    if (length == "hh") number = isSigned ? static_cast<long long>(static_cast<signed char>(value))
                                          : static_cast<long long>(static_cast<unsigned char>(value));
    else if (length == "h") number = isSigned ? static_cast<long long>(static_cast<short>(value))
                                              : static_cast<long long>(static_cast<unsigned short>(value));
    else if (!isSigned) number = static_cast<long long>(static_cast<unsigned int>(value));
    format += "ll";
    format += conversion;
    char piece[600];
    if (isSigned) std::snprintf(piece, sizeof piece, format.c_str(), number);
    else std::snprintf(piece, sizeof piece, format.c_str(), static_cast<unsigned long long>(number));
    result += piece;
    converted = true;
    i = j;
  }
  if (result.size() > 255) result.resize(255);
  *out = result;
  return true;
}
