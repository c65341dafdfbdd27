// The camera settings snapshot: read once when a receiver starts, written back to the camera
// by every recovery, and the source of the depth range in every slot header.
//
//   gen2::TOFSensor& sensor = ...;
//   gen2::CameraSetting s;
//   Result r = GetCameraSetting(sensor, s);    // OK or the failure of the last failed read
//   RecoveryLink link{&map->timeoutCount, [&] { return watch.Alive(); }};
//   RecoverTofConnection(sensor, s, link);    // reboot, wait, standby off, restore, Run
//
// Every sleep and every date goes through the platform clock.
#pragma once

#include <cstdint>
#include <functional>

#include "command.h"
#include "tof_sensor.h"

namespace zorv::receiver {

using SettingResult = Commands::Result;

namespace gen2 {

// Seventeen int32 fields in this order; enumerations are stored as their numbers.
struct CameraSetting {
    std::int32_t outputMode = 0;
    std::int32_t dataType1 = 0;
    std::int32_t dataType2 = 0;
    std::int32_t downScale = 0;     // DownScale: Div1..Div20 = 0..6
    std::int32_t distanceMode = 0;  // Commands::DistanceMode, the camera's numbering
    std::int32_t rangeIndex = 0;    // the library's distance mode (range multiplier - 1)
    std::int32_t nearestDistance = 0;
    std::int32_t maxDistance = 0;  // mm, derived
    std::int32_t minDistance = 0;  // mm, derived
    std::int32_t longExposure = 0;
    std::int32_t frameRate = 0;
    std::int32_t vGain = 0;
    std::int32_t signalThresh = 0;
    std::int32_t nrLevel = 0;
    std::int32_t bgUpdateInterval = 0;
    std::int32_t bgUpdateQuantity = 0;
    std::int32_t moveDetectParam = 0;
};
static_assert(sizeof(CameraSetting) == 17 * 4);

SettingResult GetCameraSetting(TOFSensor& sensor, CameraSetting& setting);
SettingResult SetCameraSetting(TOFSensor& sensor, const CameraSetting& setting);
// Writes the near distance unchanged and the far distance of the given range.
void CalcLength(std::int32_t nearest, Commands::DistanceMode mode, std::int32_t& minDistance,
                std::int32_t& maxDistance);

}  // namespace gen2

namespace gen1 {

struct CameraSetting {
    std::int32_t dataType1 = 0;
    std::int32_t downScale = 0;
    std::int32_t distanceMode = 0;
    std::int32_t rangeIndex = 0;
    std::int32_t nearestDistance = 0;
    std::int32_t maxDistance = 0;
    std::int32_t minDistance = 0;
    std::int32_t longExposure = 0;
    std::int32_t frameRate = 0;
    std::int32_t vGain = 0;
    std::int32_t signalThresh = 0;
};
static_assert(sizeof(CameraSetting) == 11 * 4);

SettingResult GetCameraSetting(TOFSensor& sensor, CameraSetting& setting);
SettingResult SetCameraSetting(TOFSensor& sensor, const CameraSetting& setting);
void CalcLength(std::int32_t nearest, Commands::DistanceMode mode, std::int32_t& minDistance,
                std::int32_t& maxDistance);

}  // namespace gen1

// Sets the camera's clock to the current UTC time ("2026,1,5,9,3,7": no leading zeros).
SettingResult SetCurrentDate(SensorCore& sensor);

// What a recovery needs from its program: the block's time-out counter, written 0 when the
// recovery ends, and the parent watch, asked during every sleep.
struct RecoveryLink {
    std::int32_t* timeoutCount = nullptr;
    std::function<bool()> parentAlive;
};

// Reboots the camera, waits until it answers, takes it out of standby, restores the snapshot
// and starts the stream. A camera that never answers (201 status requests) gives OtherError.
// A parent that is gone ends the recovery at once with OtherError, restoring nothing: a
// request waiting for the camera then ends within about a second.
SettingResult RecoverTofConnection(gen2::TOFSensor& sensor, const gen2::CameraSetting& setting,
                                   RecoveryLink& link);
SettingResult RecoverTofConnection(gen1::TOFSensor& sensor, const gen1::CameraSetting& setting,
                                   RecoveryLink& link);

}  // namespace zorv::receiver
