// The fake camera's RTSP side: a small RTSP server on 127.A.B.C:8554 that streams the
// camera's pictures as raw YCbCr-4:2:2 video over RTP (UDP or interleaved in the RTSP
// connection). FakeCamera owns one and forwards its stream API to it.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "fakes/fake_camera.h"

namespace zorv::test {

class FakeRtspServer {
  public:
    // `geometry` is asked at every DESCRIBE (and at a SETUP without one) for the stream's size.
    FakeRtspServer(std::string ip, std::function<FakeStreamGeometry()> geometry);
    ~FakeRtspServer();
    FakeRtspServer(const FakeRtspServer&) = delete;
    FakeRtspServer& operator=(const FakeRtspServer&) = delete;

    void Start();
    void Stop();
    // Closes every connection (and so every session) but keeps listening.
    void EndSessions();

    void SetFrameRate(double fps);
    void SetSending(bool on);
    void SetFirstFrameDelay(int ms);
    void SetImages(std::vector<std::uint8_t> image1, std::vector<std::uint8_t> image2);
    void SetHeaderField(int offset, int size, std::uint32_t value);
    void ClearHeaderFields();
    void AddFault(const RtspFaultSpec& rule);
    void ClearFaults();

    std::vector<FakePicture> SentPictures() const;
    std::uint64_t SentPictureCount() const;
    // The send times of the most recent pictures (at most 1024), oldest first.
    std::vector<FakeSendTimes> SendTimes() const;
    std::vector<FakeRtspRequest> Requests() const;
    void ClearRequests();
    int PlayingSessions() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::test
