// The sensor end to end against the fake camera: the command object starts the stream, a
// restarting Set changes the picture size, and the buffers hold exactly what was sent.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>

#include "fakes/fake_camera.h"
#include "frame_flag.h"
#include "tof_sensor.h"

namespace zorv::receiver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Result = Commands::Result;
using test::FakeCamera;

// The buffers as the main loop copies them: both under the sensor lock.
struct Copies {
    gen2::DistanceData image1;
    gen2::DistanceData image2;
};

Copies Take(gen2::TOFSensor& s) {
    std::lock_guard<std::mutex> lock(s.SensorLock());
    return {s.Data1(), s.Data2()};
}

// Waits until the copies satisfy `pred`; bounded.
template <typename Pred>
bool WaitCopies(gen2::TOFSensor& s, Pred pred, Copies* out, int ms = 30000) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (std::chrono::steady_clock::now() < end) {
        *out = Take(s);
        if (pred(*out)) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

int Count(const FakeCamera& c, const std::string& entry) {
    int n = 0;
    for (const std::string& e : c.RtspLog()) n += e == entry ? 1 : 0;
    return n;
}

class RecvSensorStream : public testing::Test {
  protected:
    FakeCamera camera;
    std::unique_ptr<gen2::TOFSensor> sensor = std::make_unique<gen2::TOFSensor>();

    void SetUp() override {
        camera.PlayCameraType(2);
        camera.SetValue("Downscale", "0");
        camera.SetFrameRate(10);
        camera.StartStream();
        sensor->Cmd.IPAddress(camera.Ip());
        sensor->Cmd.RtpPort(test::FreeRtpPort());
    }
    void TearDown() override { sensor.reset(); }  // stops the stream before the camera goes

    // The picture the camera sent whose first `n` bytes are `prefix`, or nullptr.
    std::optional<test::FakePicture> SentWithPrefix(const Bytes& prefix) {
        for (const auto& p : camera.SentPictures())
            if (p.bytes.size() >= prefix.size() &&
                std::equal(prefix.begin(), prefix.end(), p.bytes.begin()))
                return p;
        return std::nullopt;
    }
};

TEST_F(RecvSensorStream, DownScaleRestartsOnceAndData1HoldsThePictureSent) {
    Copies c;
    ASSERT_EQ(sensor->Cmd.Run(), Result::OK);
    EXPECT_EQ(sensor->RtspRun(camera.Ip(), 1), Result::AlreadyConnected);
    ASSERT_TRUE(WaitCopies(
        *sensor, [](const Copies& k) { return k.image1.HeadArray()[4] == 1; }, &c));
    EXPECT_EQ(c.image1.Width(), 640);

    ASSERT_EQ(sensor->Cmd.SetDownScale(DownScale::Div4), Result::OK);
    EXPECT_TRUE(sensor->Cmd.IsRunning());
    EXPECT_EQ(Count(camera, "DESCRIBE"), 2);
    // A picture that arrives after the flag is cleared sets it again. One of the new size may
    // have arrived before: the wait is for the flag, not only for the size.
    SetFrameFlag(0);
    ASSERT_TRUE(WaitCopies(
        *sensor,
        [](const Copies& k) {
            return GetFrameFlag() == 1 && k.image1.DownScale() == DownScaleMode4;
        },
        &c));
    Bytes raw = c.image1.GetRawData();
    ASSERT_EQ(raw.size(), 640u + 19200);
    auto sent = SentWithPrefix(raw);
    ASSERT_TRUE(sent.has_value());
    EXPECT_EQ(sent->bytes.size(), raw.size());

    // A user stop ends the stream without the Disconnected flag.
    EXPECT_EQ(sensor->Cmd.Stop(), Result::OK);
    EXPECT_FALSE(sensor->Rtsp()->EnabledThread());
    EXPECT_FALSE(sensor->GetEventFlag(Disconnected));
    EXPECT_TRUE(sensor->GetEventFlag(Received));
}

TEST_F(RecvSensorStream, DualOutputFillsData2FromTheSamePicture) {
    ASSERT_EQ(sensor->Cmd.SetDownScale(DownScale::Div4), Result::OK);  // stopped: no start
    EXPECT_EQ(sensor->Rtsp(), nullptr);
    ASSERT_EQ(sensor->Cmd.Run(), Result::OK);
    ASSERT_EQ(sensor->Cmd.SetOutputMode(gen2::OutputModeDual), Result::OK);
    EXPECT_EQ(sensor->OpMode.load(), gen2::OutputModeDual);
    EXPECT_EQ(Count(camera, "DESCRIBE"), 2);

    Copies c;
    ASSERT_TRUE(WaitCopies(
        *sensor,
        [](const Copies& k) {
            return k.image1.HeadArray()[4] == 2 && k.image2.DownScale() == DownScaleMode4;
        },
        &c));
    EXPECT_EQ(&sensor->Data2(), &sensor->Ir2);
    Bytes raw1 = c.image1.GetRawData();
    Bytes raw2 = c.image2.GetRawData();
    ASSERT_EQ(raw1.size(), 640u + 19200);
    ASSERT_EQ(raw2.size(), 19200u);
    auto sent = SentWithPrefix(raw1);
    ASSERT_TRUE(sent.has_value());
    ASSERT_EQ(sent->bytes.size(), 39040u);
    EXPECT_EQ(Bytes(sent->bytes.begin() + 640 + 19200, sent->bytes.end()), raw2);
}

}  // namespace
}  // namespace zorv::receiver
