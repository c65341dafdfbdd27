/*
 * Sends each trace line either to the installed test sink or to syslog at debug level; one mutex
 * guards the sink, so installing a sink and writing a line never overlap.
 */
#include "debug_trace.h"

#include <syslog.h>

#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <utility>

namespace zorv::receiver {
namespace {

std::mutex& SinkMutex() {
    static std::mutex mu;
    return mu;
}

TraceSink& Sink() {
    static TraceSink sink;
    return sink;
}

}  // namespace

void Trace(std::string_view line) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    // The lock stays held while the sink runs, which is what keeps sink calls one at a time across
    // threads.
    if (Sink()) {
        Sink()(line);
        return;
    }
    syslog(LOG_DEBUG, "%.*s", static_cast<int>(line.size()), line.data());
}

void TraceF(const char* format, ...) {
    char buf[1024];
    va_list args;
    va_start(args, format);
    // vsnprintf returns the untruncated length, so a longer line is cut to the 1023 characters
    // that fit in buf.
    int n = std::vsnprintf(buf, sizeof buf, format, args);
    va_end(args);
    if (n < 0) return;
    std::size_t len =
        static_cast<std::size_t>(n) < sizeof buf ? static_cast<std::size_t>(n) : sizeof buf - 1;
    Trace(std::string_view(buf, len));
}

TraceSink SetTraceSink(TraceSink sink) {
    std::lock_guard<std::mutex> lock(SinkMutex());
    return std::exchange(Sink(), std::move(sink));
}

}  // namespace zorv::receiver
