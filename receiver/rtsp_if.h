// The receivers' RTSP client: pulls the camera's picture stream and decodes it on a receive
// thread of its own, handing every decoded picture to its subscribers as a new array.
//
//   RtspIf rtsp("127.0.0.5", 50001, 800, Generation::Type2);  // port rounded down: 50000
//   rtsp.ReceivedEvent.Add([](const std::vector<std::uint8_t>& picture) { ... });
//   rtsp.DisconnectedEvent.Add([](DisconnectCause cause) { ... });
//   rtsp.Run();    // 0 once the thread has opened the stream or given up; -1 while alive
//   rtsp.Stop();   // ends the thread (PAUSE and TEARDOWN still reach the camera) and joins
//
// The stream is rtsp://<ip>:8554/unicast, asked for with the socket time-out in
// microseconds and the client ports P to P + 2 (clamped to 65534 and 65535). Once it is open,
// the wait for pictures over UDP bears a silence of up to 10 s; interleaved over TCP the
// socket time-out bounds it as it bounds the control connection's calls. Six open
// attempts, each with a fresh context; after the sixth failure DisconnectedEvent(OpenError)
// and no User event, and a trace line when the RTP port is taken on this machine. Every other
// end of the thread (stop, end of stream, read error, no usable stream or decoder) raises
// DisconnectedEvent(User) once.
//
// Pictures: type 2, width x height 8-bit samples (ReceivedEvent); type 1, width x height
// 16-bit values assembled from big-endian byte pairs (ReceivedValuesEvent). A decoded frame
// whose first plane is too small for that is not handed over. Both events are raised on the
// receive thread; their handlers must not call Stop.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camera_types.h"
#include "event.h"

struct AVFrame;

namespace zorv::receiver {

// The picture of a decoded frame, taken as one block from the start of its first plane
// (`stride` bytes per row, `height` rows): type 2, width x height bytes; type 1, width x
// height values from big-endian byte pairs. False, and `out` untouched, when the plane
// holds fewer bytes than that or its stride is not positive.
bool PlanePicture(const std::uint8_t* plane, int stride, int width, int height,
                  std::vector<std::uint8_t>& out);
bool PlanePicture(const std::uint8_t* plane, int stride, int width, int height,
                  std::vector<std::uint16_t>& out);

enum class DisconnectCause : std::int32_t {
    User = 0,
    OpenError = 1,
    FindStreamError = 2,
    CodecError = 3,
    ReadFrameError = 4,
};

class RtspIf {
  public:
    static constexpr std::uint16_t RtspPort = 8554;
    static constexpr int OpenAttempts = 6;

    // Stores the address, the port rounded down to an even number and the socket time-out
    // (ms); starts nothing.
    RtspIf(const std::string& ip, std::uint16_t port, std::uint16_t timeoutMs,
           Generation generation);
    ~RtspIf();  // stops the thread
    RtspIf(const RtspIf&) = delete;
    RtspIf& operator=(const RtspIf&) = delete;

    std::string IPAddress() const;
    void IPAddress(const std::string& ip);
    std::uint16_t ReceivePort() const;
    void ReceivePort(std::uint16_t port);  // stored unchanged
    Generation Gen() const { return generation_; }

    // True while a receive thread exists and has not finished.
    bool EnabledThread() const;
    std::int32_t Run();
    void Stop();

    Event<const std::vector<std::uint8_t>&> ReceivedEvent;         // type 2
    Event<const std::vector<std::uint16_t>&> ReceivedValuesEvent;  // type 1
    Event<DisconnectCause> DisconnectedEvent;

  private:
    enum class State : std::int32_t {
        BeforeOpen = 0,
        Runnning = 1,
        OpenErrorTermination = 100,
        Closed = 200,
    };
    struct Session;

    void Receive(std::string ip, std::uint16_t port);
    void HandOver(const AVFrame* frame);
    static int Interrupt(void* self);
    void SetState(State s);

    const std::uint16_t timeoutMs_;
    const Generation generation_;
    mutable std::mutex mu_;  // guards ip_, port_ against a concurrent read
    std::string ip_;
    std::uint16_t port_;
    std::thread thread_;
    std::atomic<State> state_{State::BeforeOpen};
    std::atomic<bool> alive_{false};
    // Stop request read by the stream library's interrupt callback; during the tear-down it
    // is lifted so that PAUSE and TEARDOWN are sent, and the tear-down deadline bounds them.
    std::atomic<bool> stopRequested_{false};
    std::atomic<bool> tearingDown_{false};
    std::atomic<std::int64_t> tearDownDeadlineMs_{0};
};

}  // namespace zorv::receiver
