// The receivers' debug trace in a fuzz target: formatted as always, written nowhere (not to the
// system log, which would set the pace of the run).
#pragma once

#include <string_view>

#include "debug_trace.h"

namespace zorv::test {

inline void QuietTrace() {
    static const bool quiet = (receiver::SetTraceSink([](std::string_view) {}), true);
    (void)quiet;
}

}  // namespace zorv::test
