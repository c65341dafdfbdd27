// strevo2: start-up and picture taking of the second generation (8-bit pictures with a
// camera frame header, one or two images).
#include <cstdio>
#include <mutex>
#include <stdexcept>

#include "debug_trace.h"
#include "frame_check.h"
#include "frame_flag.h"
#include "frame_loop.h"
#include "platform/clock.h"

namespace zorv::receiver {
namespace {

using namespace gen2;

// Buffer bytes of a divisor-2 picture (242 rows of 320 bytes); higher divisors are smaller.
constexpr std::size_t Div2BufferBytes = 77440;
// The counter is checked before each sleep, so the wait lasts up to about 71 s of 1000 ms sleeps
// before the exit path.
constexpr int GeometryWaitSleeps = 70;
constexpr std::uint32_t GeometrySleepMs = 1000;

class Strevo2Source final : public FrameSource {
  public:
    Strevo2Source(ReceiverContext& ctx, TOFSensor& sensor, const CameraSetting& setting)
        : ctx_(ctx), sensor_(sensor), setting_(setting) {}

    Command& Cmd() override { return sensor_.Cmd; }
    bool StopsStreamWhenParentGone() const override { return true; }
    void Recover(RecoveryLink& link) override { RecoverTofConnection(sensor_, setting_, link); }

    bool Dual() const { return setting_.outputMode == OutputModeDual; }

    // Waits until the sensor's buffers have the snapshot's geometry and makes the private
    // copies; leaves through the exit path on a stop, a parent that is gone or after 71
    // sleeps.
    void WaitGeometry() {
        for (int counter = 0;;) {
            if (ctx_.IsStopRequested() || !ctx_.IsParentPid()) ExitPath(ctx_);
            {
                std::lock_guard<std::mutex> lock(sensor_.SensorLock());
                // Each copy comes from the infrared or the depth buffer, chosen by that channel's
                // data type. Copying whole buffers gives the private copies the sensor's current
                // sizes.
                copy1_ =
                    sensor_.DistanceDataType1.load() == DataTypeIr ? sensor_.Ir1 : sensor_.Depth1;
                if (Dual())
                    copy2_ = sensor_.DistanceDataType2.load() == DataTypeIr ? sensor_.Ir2
                                                                            : sensor_.Depth2;
            }
            // Only down-scaled settings are checked. A buffer still larger than a divisor-2
            // picture means the camera has not yet switched size, while Div1 never waits.
            if (setting_.downScale > static_cast<std::int32_t>(DownScale::Div1) &&
                copy1_.DataArray().Count() > Div2BufferBytes) {
                if (counter > GeometryWaitSleeps) {
                    Trace("pictures keep the wrong size: giving up");
                    ExitPath(ctx_);
                }
                platform::SleepMs(GeometrySleepMs);
                ++counter;
                continue;
            }
            return;
        }
    }

    // Both images are copied in one lock hold, together with clearing the flag.
    bool Take(RawHeader& h) override {
        {
            std::lock_guard<std::mutex> lock(sensor_.SensorLock());
            SetFrameFlag(0);
            CopyBuffer(sensor_.Data1(), copy1_);
            if (Dual()) CopyBuffer(sensor_.Data2(), copy2_);
        }
        h.frameNumber = ctx_.framenum;
        h.distanceMode = setting_.rangeIndex;
        h.maxDistance = setting_.maxDistance;
        h.minDistance = setting_.minDistance;
        const char* dropped = TakePicture(copy1_, Dual() ? &copy2_ : nullptr,
                                          sensor_.DistanceDataType1.load() == DataTypeIr,
                                          Dual() && sensor_.DistanceDataType2.load() == DataTypeIr,
                                          h, raw_, ctx_.tempbuf.data(), ctx_.tempbuf2.data());
        // TakePicture gives nullptr on success or the reason for dropping. A dropped picture logs
        // that reason, sleeps and returns false.
        return dropped == nullptr || Drop(dropped);
    }

  private:
    // A buffer whose size changed since the private copy was made (the camera's down-scaling
    // changed while running) cannot be taken.
    static void CopyBuffer(const DistanceData& from, DistanceData& to) {
        // Only the element count is compared; when the counts match, the whole buffer is assigned.
        if (from.DataArray().Count() != to.DataArray().Count())
            throw std::runtime_error("sensor buffer no longer matches the private copy");
        to = from;
    }

    bool Drop(const char* why) {
        Trace(std::string("picture dropped: ") + why);
        platform::SleepMs(DropSleepMs);
        return false;
    }

    ReceiverContext& ctx_;
    TOFSensor& sensor_;
    const CameraSetting& setting_;
    DistanceData copy1_;
    DistanceData copy2_;
    PictureBuffers raw_;
};

}  // namespace

void RunStrevo2(ReceiverContext& ctx, const Arguments& args) {
    static CameraSetting setting;
    TOFSensor& sensor = TOFSensor::getInstance();
    sensor.Cmd.IPAddress(args.address);
    // The values printed are read back from Cmd, not taken from args, and each line is flushed at
    // once.
    std::printf("IP Address: %s\n", sensor.Cmd.IPAddress().c_str());
    std::fflush(stdout);
    sensor.Cmd.RtpPort(args.port);
    std::printf("RTP port: %d\n", sensor.Cmd.RtpPort());
    std::fflush(stdout);

    auto leave = [&ctx] { return ctx.IsStopRequested() || !ctx.IsParentPid(); };
    ReadSnapshot(sensor, setting, leave);
    if (leave()) ExitPath(ctx);
    // Only the first channel's data type is set from the snapshot before the stream starts.
    sensor.DistanceDataType1.store(static_cast<DataType>(setting.dataType1));
    if (sensor.Cmd.Run() != Commands::Result::OK) {
        Trace("stream did not start");
        ExitPath(ctx);
    }
    platform::SleepMs(StreamStartSleepMs);
    if (MapLoad(ctx.map.current->captureFlag) == CaptureStart) StartCapture(ctx);

    static Strevo2Source source(ctx, sensor, setting);
    // Must run before FrameLoop, because CopyBuffer in Take requires the private copies to already
    // have the sensor buffers' sizes.
    source.WaitGeometry();
    FrameLoop(ctx, source);
}

}  // namespace zorv::receiver
