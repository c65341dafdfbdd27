// The receivers' debug trace: one sink for every diagnostic line of the receiver library
// (requests and replies, stream progress, refused pictures, the stream library's own log).
// Lines go to syslog at debug level; nothing is written to standard output or error.
#pragma once

#include <functional>
#include <string>
#include <string_view>

namespace zorv::receiver {

// Writes one line to the trace.
void Trace(std::string_view line);

// printf-style form of Trace.
[[gnu::format(printf, 1, 2)]] void TraceF(const char* format, ...);

// Test seam: while a sink is installed every line goes to it instead of syslog. An empty
// sink puts syslog back. Returns the sink that was installed before. The sink may be called
// from any thread, one call at a time.
using TraceSink = std::function<void(std::string_view)>;
TraceSink SetTraceSink(TraceSink sink);

}  // namespace zorv::receiver
