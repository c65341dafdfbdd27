// strevo: start-up and picture taking of the first generation (16-bit pictures of one image,
// image kind and size from the configuration number).
#include <mutex>
#include <stdexcept>

#include "debug_trace.h"
#include "frame_check.h"
#include "frame_flag.h"
#include "frame_loop.h"
#include "platform/clock.h"

namespace zorv::receiver {
namespace {

using namespace gen1;

// Indexed by the configuration's tens digit. For example, scale 2 gives a 640/4 by 480/4 depth
// picture, that is 160 by 120.
constexpr std::int32_t Divisors[] = {1, 2, 4, 8, 10, 16, 20};

class StrevoSource final : public FrameSource {
  public:
    // The private copy takes the configured geometry: depth 640/d x 480/d, infrared always
    // 640 x 480 (whatever the sensor happens to hold when the loop starts).
    StrevoSource(ReceiverContext& ctx, TOFSensor& sensor, const CameraSetting& setting,
                 std::int32_t scale)
        : ctx_(ctx), sensor_(sensor), setting_(setting) {
        // The data type stored before Run fixes depth_, the image kind and the size for the
        // source's whole lifetime.
        depth_ = sensor.DistanceDataType.load() == DataTypeDepth;
        cameraMode_ = depth_ ? ImageKindDepth : ImageKindIr;
        if (!depth_) {
            width_ = DistanceData::WidthMax;
            height_ = DistanceData::HeightMax;
        } else if (scale >= 0 && scale < static_cast<std::int32_t>(std::size(Divisors))) {
            width_ = DistanceData::WidthMax / Divisors[scale];
            height_ = DistanceData::HeightMax / Divisors[scale];
        }
        values_.resize(static_cast<std::size_t>(width_) * height_);
    }

    Command& Cmd() override { return sensor_.Cmd; }
    bool StopsStreamWhenParentGone() const override { return false; }
    void Recover(RecoveryLink& link) override { RecoverTofConnection(sensor_, setting_, link); }

    bool Take(RawHeader& h) override {
        {
            // The flag is cleared and the copy made in the same lock hold, so a picture stored
            // after the lock is released sets the flag to 1 again.
            std::lock_guard<std::mutex> lock(sensor_.SensorLock());
            SetFrameFlag(0);
            const auto& src = (depth_ ? sensor_.Depth : sensor_.Ir).DataArray().data;
            if (src.size() < values_.size())
                throw std::runtime_error("sensor buffer smaller than the private copy");
            std::copy_n(src.begin(), values_.size(), values_.begin());
        }
        h.width1 = width_;
        h.height1 = height_;
        h.pixel1 = 2;
        h.cameraMode1 = cameraMode_;
        h.frameNumber = ctx_.framenum;
        h.outputMode = 1;
        GetTimeStamp(h.ts);
        h.distanceMode = setting_.rangeIndex;
        h.maxDistance = setting_.maxDistance;
        h.minDistance = setting_.minDistance;
        // Two bytes per value; for example, 160 by 120 gives 38400.
        h.dataSize1 = static_cast<std::int32_t>(values_.size() * 2);
        if (CheckHeader(h) != HeaderPlausible) {
            Trace("picture dropped: implausible header");
            platform::SleepMs(DropSleepMs);
            return false;
        }
        std::uint8_t* out = ctx_.tempbuf.data();
        // Each 16-bit value is written high byte first, so 0x1234 becomes 0x12 followed by 0x34.
        for (std::size_t i = 0; i < values_.size(); ++i) {
            out[2 * i] = static_cast<std::uint8_t>(values_[i] >> 8);
            out[2 * i + 1] = static_cast<std::uint8_t>(values_[i] & 0xFF);
        }
        return true;
    }

  private:
    ReceiverContext& ctx_;
    TOFSensor& sensor_;
    const CameraSetting& setting_;
    bool depth_ = true;
    std::uint8_t cameraMode_ = ImageKindDepth;
    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    std::vector<std::uint16_t> values_;
};

}  // namespace

void RunStrevo(ReceiverContext& ctx, const Arguments& args) {
    static CameraSetting setting;
    // For example, config 21 gives units 1 (infrared) and scale 2; infrared ignores the scale and
    // stays at 640 by 480.
    const std::int32_t units = args.config % 10;
    const DataType cameraType = units == 0   ? DataTypeDepth
                                : units == 1 ? DataTypeIr
                                             : DataTypeUnknown;
    const std::int32_t scale = (args.config / 10) % 10;

    TOFSensor& sensor = TOFSensor::getInstance();
    sensor.Cmd.IPAddress(args.address);
    sensor.Cmd.RtpPort(args.port);
    auto leave = [&ctx] { return ctx.IsStopRequested() || !ctx.IsParentPid(); };
    ReadSnapshot(sensor, setting, leave);
    if (leave()) ExitPath(ctx);
    // Stored before Run, so the stream starts with the configured image kind.
    sensor.DistanceDataType.store(cameraType);
    if (sensor.Cmd.Run() != Commands::Result::OK) {
        Trace("stream did not start");
        ExitPath(ctx);
    }
    platform::SleepMs(StreamStartSleepMs);
    if (MapLoad(ctx.map.current->captureFlag) == CaptureStart) StartCapture(ctx);

    // A function-local static, built on the first pass and kept alive by the loop, which never
    // returns.
    static StrevoSource source(ctx, sensor, setting, scale);
    FrameLoop(ctx, source);
}

}  // namespace zorv::receiver
