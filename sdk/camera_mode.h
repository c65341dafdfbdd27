// Conversions between the camera's own setting values and the public camera modes, and the
// depth range of a distance mode. Shared by the setting operations, the frame readers and
// emulated cameras.
#pragma once

#include <cstdint>

#include "zorv/types.h"

namespace zorv {

// The single camera mode of one image kind as the camera reports it. Type-1 cameras number
// depth 0 and infrared 1; other cameras use image kinds 1 depth, 2 motion, 3 background,
// 4 infrared. Anything else is CameraModeUnknown.
CameraMode ConvertCameraMode(int value, int cameraType);

// The camera mode of one image (count 1: m1 unchanged) or of an ordered pair of single modes
// (count 2); any other count or pair is CameraModeUnknown.
CameraMode CombineCameraMode(int count, int m1, int m2);

// Depth range of a distance mode with range multiplier k (distance mode + 1): *minDistance is
// the nearest distance, *maxDistance lies k x 3330.69 mm beyond it.
void CalcDistanceRange(float nearDistance, std::uint32_t k, float* minDistance, float* maxDistance);

}  // namespace zorv
