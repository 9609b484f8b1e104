// The system debugger's output channel. No debugger is attached here: the
// text goes to the standard error stream exactly as given (the caller adds
// its own line break), in one write, so that texts of different threads do
// not mix. A test can divert the output to a capture function.
#pragma once

#include <string_view>

extern "C" void OutputDebugStringA(const char *text);

namespace kxplat {

// Receives each text instead of the error stream; null restores the stream.
using DebugOutputSink = void (*)(std::string_view text, void *context);
void SetDebugOutputSink(DebugOutputSink sink, void *context);

}  // namespace kxplat
