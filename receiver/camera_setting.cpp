#include "camera_setting.h"

#include <cstdio>
#include <limits>

#include "platform/clock.h"

namespace zorv::receiver {
namespace {

using Result = Commands::Result;
using Commands::DistanceMode;

// Range multiplier and range index of the camera's distance mode; k 0 for a value outside
// the four, which leaves the range index alone.
struct Range {
    int k;
    std::int32_t index;
};

Range RangeOf(std::int32_t mode) {
    switch (static_cast<DistanceMode>(mode)) {
        case DistanceMode::_1T:
            return {1, 0};
        case DistanceMode::_2T:
            return {2, 1};
        case DistanceMode::_4T:
            return {4, 3};
        case DistanceMode::_3T:
            return {3, 2};
    }
    return {0, -1};
}

// Far distance: near + k x one range unit, where each generation writes the unit as its own
// fraction (3330.69420838 mm either way). The camera's near distance may be any int32, so a sum
// beyond the type is held at its end instead of overflowing the conversion.
std::int32_t FarDistance(std::int32_t nearest, std::int32_t mode, double numerator,
                         double denominator) {
    const double far = RangeOf(mode).k * numerator / denominator + nearest;
    if (far >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
        return std::numeric_limits<std::int32_t>::max();
    return static_cast<std::int32_t>(far);
}

constexpr double Gen2Unit[] = {845996.32892852, 254};
constexpr double Gen1Unit[] = {218273714.2519749, 65534};

// Fills range index, near and far distance from the distance mode and nearest distance.
template <class Setting>
void DeriveRange(Setting& s, const double (&unit)[2]) {
    Range r = RangeOf(s.distanceMode);
    if (r.k != 0) s.rangeIndex = r.index;
    s.minDistance = s.nearestDistance;
    s.maxDistance = FarDistance(s.nearestDistance, s.distanceMode, unit[0], unit[1]);
}

// Reads an enumerated setting through its typed Get into an int32 field; what the command
// object leaves in its output goes back into the field.
template <class E>
Result ReadInto(Command& cmd, Result (Command::*get)(E&), std::int32_t& field) {
    E value = static_cast<E>(field);
    Result r = (cmd.*get)(value);
    field = static_cast<std::int32_t>(value);
    return r;
}

// Keeps the failure of the last failed counted read.
void Count(Result r, Result& result) {
    if (r != Result::OK) result = r;
}

// Long exposure: a failed read is not counted and leaves 0.
void ReadLongExposure(Command& cmd, std::int32_t& field) {
    if (cmd.GetLongExposureMode(field) != Result::OK) field = 0;
}

bool ParentGone(RecoveryLink& link) {
    return link.parentAlive && !link.parentAlive();
}

// Sleeps ms in slices, asking the parent watch before each; false when the parent is gone.
bool SleepWatching(std::uint32_t ms, RecoveryLink& link) {
    constexpr std::uint32_t Slice = 100;
    for (std::uint32_t slept = 0; slept < ms; slept += Slice) {
        if (ParentGone(link)) return false;
        platform::SleepMs(ms - slept < Slice ? ms - slept : Slice);
    }
    return !ParentGone(link);
}

void ClearTimeouts(RecoveryLink& link) {
    if (link.timeoutCount != nullptr) std::atomic_ref(*link.timeoutCount).store(0);
}

constexpr std::uint32_t RebootSleepMs = 20000;
constexpr std::uint32_t StatusRetrySleepMs = 1000;
constexpr int StatusRetries = 200;
constexpr std::uint32_t RunSleepMs = 2000;

// The recovery of both generations; `restore` writes the snapshot back.
template <class Restore>
Result Recover(Command& cmd, Restore restore, RecoveryLink& link) {
    // A request waiting on a camera that does not answer ends too once the parent is gone.
    CancelScope cancel(cmd.Http(), [&link] { return ParentGone(link); });
    cmd.Reboot();
    if (!SleepWatching(RebootSleepMs, link)) return Result::OtherError;
    for (int retries = 0;; ++retries) {
        std::uint8_t status = 0;
        if (cmd.GetStatus(status) == Result::OK) break;
        if (retries >= StatusRetries) {
            ClearTimeouts(link);
            return Result::OtherError;
        }
        if (!SleepWatching(StatusRetrySleepMs, link)) return Result::OtherError;
    }
    Result r = cmd.SetStandbyMode(false);
    if (r == Result::OK) r = restore();
    ClearTimeouts(link);
    if (r == Result::OK) {
        r = cmd.Run();
        if (r == Result::OK) platform::SleepMs(RunSleepMs);
    }
    return r;
}

}  // namespace

SettingResult SetCurrentDate(SensorCore& sensor) {
    platform::CalendarTime t = platform::UtcNow();
    char text[64];
    std::snprintf(text, sizeof text, "%u,%u,%u,%u,%u,%u", unsigned{t.year}, unsigned{t.month},
                  unsigned{t.day}, unsigned{t.hour}, unsigned{t.minute}, unsigned{t.second});
    return sensor.Cmd.SetDate(text);
}

namespace gen2 {

void CalcLength(std::int32_t nearest, DistanceMode mode, std::int32_t& minDistance,
                std::int32_t& maxDistance) {
    minDistance = nearest;
    maxDistance = FarDistance(nearest, static_cast<std::int32_t>(mode), Gen2Unit[0], Gen2Unit[1]);
}

SettingResult GetCameraSetting(TOFSensor& sensor, CameraSetting& s) {
    Command& cmd = sensor.Cmd;
    Result result = Result::OK;
    Count(ReadInto(cmd, &Command::GetOutputMode, s.outputMode), result);
    Count(ReadInto(cmd, &Command::GetDataType1, s.dataType1), result);
    Count(ReadInto(cmd, &Command::GetDataType2, s.dataType2), result);
    Count(ReadInto(cmd, &Command::GetDownScale, s.downScale), result);
    Count(cmd.GetFrameRate(s.frameRate), result);
    ReadLongExposure(cmd, s.longExposure);
    Count(ReadInto(cmd, &Command::GetDistanceMode, s.distanceMode), result);
    Count(cmd.GetNearestDistance(s.nearestDistance), result);
    DeriveRange(s, Gen2Unit);
    Count(cmd.GetVGain(s.vGain), result);
    Count(cmd.GetSignalThresh(0, s.signalThresh), result);
    Count(cmd.GetNrLevel(s.nrLevel), result);
    Count(cmd.GetBgUpdateInterval(s.bgUpdateInterval), result);
    Count(cmd.GetBgUpdateQuantity(s.bgUpdateQuantity), result);
    Count(cmd.GetMoveDetectParam(s.moveDetectParam), result);
    return result;
}

SettingResult SetCameraSetting(TOFSensor& sensor, const CameraSetting& s) {
    Command& cmd = sensor.Cmd;
    SetCurrentDate(sensor);
    cmd.SetDownScale(static_cast<DownScale>(s.downScale));
    cmd.SetOutputMode(static_cast<OutputMode>(s.outputMode));
    cmd.SetDataType1(static_cast<DataType>(s.dataType1));
    cmd.SetDataType2(static_cast<DataType>(s.dataType2));
    cmd.SetFrameRate(s.frameRate);
    if (s.longExposure == 1) cmd.SetLongExposureMode(1);
    cmd.SetDistanceMode(static_cast<DistanceMode>(s.distanceMode));
    cmd.SetNearestDistance(s.nearestDistance);
    cmd.SetVGain(s.vGain);
    cmd.SetSignalThresh(0, s.signalThresh);
    cmd.SetNrLevel(s.nrLevel);
    cmd.SetBgUpdateInterval(s.bgUpdateInterval);
    cmd.SetBgUpdateQuantity(s.bgUpdateQuantity);
    return cmd.SetMoveDetectParam(s.moveDetectParam);
}

}  // namespace gen2

namespace gen1 {

void CalcLength(std::int32_t nearest, DistanceMode mode, std::int32_t& minDistance,
                std::int32_t& maxDistance) {
    minDistance = nearest;
    maxDistance = FarDistance(nearest, static_cast<std::int32_t>(mode), Gen1Unit[0], Gen1Unit[1]);
}

SettingResult GetCameraSetting(TOFSensor& sensor, CameraSetting& s) {
    Command& cmd = sensor.Cmd;
    Result result = Result::OK;
    Count(ReadInto(cmd, &Command::GetDataType, s.dataType1), result);
    Count(ReadInto(cmd, &Command::GetDownScale, s.downScale), result);
    Count(cmd.GetFrameRate(s.frameRate), result);
    ReadLongExposure(cmd, s.longExposure);
    Count(ReadInto(cmd, &Command::GetDistanceMode, s.distanceMode), result);
    Count(cmd.GetNearestDistance(s.nearestDistance), result);
    DeriveRange(s, Gen1Unit);
    Count(cmd.GetVGain(s.vGain), result);
    Count(cmd.GetSignalThresh(0, s.signalThresh), result);
    return result;
}

SettingResult SetCameraSetting(TOFSensor& sensor, const CameraSetting& s) {
    Command& cmd = sensor.Cmd;
    SetCurrentDate(sensor);
    cmd.SetDownScale(static_cast<DownScale>(s.downScale));
    cmd.SetDataType(static_cast<DataType>(s.dataType1));
    cmd.SetFrameRate(s.frameRate);
    if (s.longExposure == 1) cmd.SetLongExposureMode(1);
    cmd.SetDistanceMode(static_cast<DistanceMode>(s.distanceMode));
    cmd.SetNearestDistance(s.nearestDistance);
    cmd.SetVGain(s.vGain);
    return cmd.SetSignalThresh(0, s.signalThresh);
}

}  // namespace gen1

SettingResult RecoverTofConnection(gen2::TOFSensor& sensor, const gen2::CameraSetting& setting,
                                   RecoveryLink& link) {
    return Recover(
        sensor.Cmd, [&] { return gen2::SetCameraSetting(sensor, setting); }, link);
}

SettingResult RecoverTofConnection(gen1::TOFSensor& sensor, const gen1::CameraSetting& setting,
                                   RecoveryLink& link) {
    return Recover(
        sensor.Cmd, [&] { return gen1::SetCameraSetting(sensor, setting); }, link);
}

}  // namespace zorv::receiver
