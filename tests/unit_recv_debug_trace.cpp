// The receivers' debug trace: one sink that tests can replace, syslog otherwise, and never
// the console.
#include <gtest/gtest.h>

#include <string>

#include "debug_trace.h"
#include "fakes/trace_capture.h"

namespace zorv::receiver {
namespace {

TEST(RecvDebugTrace, LinesReachTheInstalledSinkOnly) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    Trace("to syslog");  // no sink installed: syslog at debug level
    {
        test::TraceCapture outer;
        {
            test::TraceCapture inner;
            TraceF("port %d of %s", 8554, "camera");
            TraceF("%s", std::string(5000, 'x').c_str());  // cut, not dropped
            EXPECT_EQ(inner.Lines().size(), 2u);
            EXPECT_EQ(inner.Lines()[0], "port 8554 of camera");
            EXPECT_EQ(inner.Lines()[1], std::string(1023, 'x'));
        }
        Trace("back to the outer sink");
        EXPECT_EQ(outer.Lines(), std::vector<std::string>{"back to the outer sink"});
    }
    Trace("to syslog again");
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::receiver
