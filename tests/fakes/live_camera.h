// A camera object opened on the fake camera with its stream, for tests that run the real
// receiver programs.
#pragma once

#include <gtest/gtest.h>

#include "fakes/fake_camera.h"
#include "zorv/tof.h"

namespace zorv::test {

// Plays a camera of the given type streaming at fps, opens `tof` on it and sets mode and pixel.
// Fails the test (fatally) when a step fails.
inline void OpenLiveCamera(FakeCamera& camera, Tof& tof, int type, CameraMode mode,
                           CameraPixel pixel, double fps = 15) {
    camera.PlayCameraType(type);
    camera.SetStreamType(type);
    camera.SetFrameRate(fps);
    // Interleaved in the RTSP connection: no picture is lost when the machine is busy.
    camera.AddRtspFault(RtspFaultSpec{RtspFault::UdpUnsupported});
    camera.StartStream();
    tof.verbose = false;
    TofInfo info;
    info.Id = "live";
    info.Ip = camera.Ip();
    info.Rtp = FreeRtpPort();
    ASSERT_EQ(tof.Open(info), OK);
    ASSERT_EQ(tof.SetCameraMode(mode), OK);
    // The library keeps type-2 cameras away from Div1; the camera itself can be set to it.
    if (type == 2 && pixel == CameraPixelDiv1)
        camera.SetValue("Downscale", "0");
    else
        ASSERT_EQ(tof.SetCameraPixel(pixel), OK);
}

}  // namespace zorv::test
