// A fake network camera for tests: the camera's CGI programs on port 80 of a loopback
// address of its own (127.A.B.C), with a value kept per setting, a log of every request,
// and faults on request; and its RTSP stream on port 8554 of the same address.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace zorv::test {

// How the fake camera answers a request that a fault matches.
enum class FakeFault {
    None,           // the normal reply
    Ng,             // "NG:" + text (text "1" when empty)
    TimeoutWord,    // "Timeout"
    UndefinedWord,  // "Undefined"
    Text,           // the given text as it stands
    Empty,          // status 200 with an empty body
    HttpStatus,     // the given status code (e.g. 401, 404, 500) and no usable body
    Refuse,         // connections are refused (holds for every request until ClearFaults)
    Silent,         // accepts the connection and never answers
    Slow,           // the normal reply after delayMs
};

struct FakeFaultSpec {
    FakeFault fault = FakeFault::None;
    std::string command{};  // CGI command name it applies to ("" = every request)
    int count = -1;         // how many matching requests it answers; -1 = until cleared
    std::string text{};     // for Ng and Text
    int status = 500;       // for HttpStatus
    int delayMs = 0;        // for Slow
};

// A fault for the given command ("" = every request), with its text and count.
inline FakeFaultSpec Fault(FakeFault fault, std::string command = "", std::string text = "",
                           int count = -1) {
    FakeFaultSpec rule;
    rule.fault = fault;
    rule.command = std::move(command);
    rule.text = std::move(text);
    rule.count = count;
    return rule;
}

// One request as the fake camera understood it.
struct FakeRequest {
    std::string target{};   // path and query as received
    std::string program{};  // the CGI program: "camera_control", "reg_control", "reboot", ...
    std::string func{};     // "Get" or "Set" ("" for other programs)
    std::string command{};  // cmd= (camera_control), device= (reg_control), else the program
    std::string value{};    // value= (camera_control), address= (reg_control)
};

// What the fake camera sends back.
struct FakeReply {
    int status = 200;
    std::string body{};
    int pieces = 1;         // the body is written in this many parts, a few ms apart
    bool breakOff = false;  // announces more body than it sends, then closes
    bool headless = false;  // sends the body alone: no status line, no header
};

// Decides the reply to a request; returns false to leave it to the built-in handling.
// Runs on the connection's thread, without the camera's lock held.
using FakeHook = std::function<bool(const FakeRequest&, FakeReply&)>;

// How the camera's RTSP side misbehaves when a fault matches a request.
enum class RtspFault {
    Status,          // answers the method with `status` (e.g. 404 to DESCRIBE, 503 to SETUP)
    UdpUnsupported,  // answers a SETUP that asks for UDP with 461 (TCP is still served)
    Silent,          // reads the request and never answers on that connection again
    NoMedia,         // DESCRIBE answers with an SDP that has no media section (PLAY without
                     // a session is answered, so a client opens a stream of no streams)
    Sampling420,     // DESCRIBE announces YCbCr-4:2:0 and frames travel in that layout
};

struct RtspFaultSpec {
    RtspFault fault = RtspFault::Status;
    std::string method{};  // the RTSP method it applies to ("" = every request)
    int status = 503;      // for Status
    int count = -1;        // how many matching requests it answers; -1 = until cleared
};

// One RTSP request as the fake camera understood it.
struct FakeRtspRequest {
    std::string method{};
    std::string uri{};
    std::string transport{};  // the Transport header as sent ("" when absent)
    std::string session{};    // the Session header as sent
    bool tcp = false;         // SETUP: interleaved over the RTSP connection
    int clientPortMin = -1;   // SETUP over UDP: client_port=min-max
    int clientPortMax = -1;
};

// The stream's picture geometry. Second generation (type 2): 8-bit pictures of W x R bytes,
// R = d + H x images: d rows of camera frame header (640 bytes at every divisor), then the
// images. First generation (type 1): W x H 16-bit big-endian values.
struct FakeStreamGeometry {
    int type = 2;
    int divisor = 1;    // d: 1, 2, 4, 8, 10, 16 or 20
    int images = 1;     // type 2: 1 or 2; type 1: always 1
    int width = 640;    // W = 640 / d
    int height = 480;   // H = 480 / d, the rows of one image
    int dataType1 = 1;  // type 2 header: data type of image 1 and image 2
    int dataType2 = 4;
    int distanceMode = 0;  // type 2 header byte 6

    // The video frame in pixels (two bytes per pixel): W x R (type 2) or W x H (type 1).
    int FrameWidth() const { return width; }
    int FrameHeight() const { return type == 1 ? height : divisor + height * images; }
    // The picture that a receiver takes from the frame: W x R bytes, or 2 x W x H bytes.
    std::size_t PictureBytes() const {
        return static_cast<std::size_t>(width) * FrameHeight() * (type == 1 ? 2 : 1);
    }
};

// One picture the stream sent, as a receiver should take it from the decoded frame.
struct FakePicture {
    std::uint64_t number = 0;  // 0 for the first picture the camera sent
    FakeStreamGeometry geometry{};
    std::vector<std::uint8_t> bytes{};
};

// When a picture's RTP packets started and finished leaving (steady clock).
struct FakeSendTimes {
    std::uint64_t number = 0;
    std::chrono::steady_clock::time_point first{};
    std::chrono::steady_clock::time_point last{};  // the epoch until the last packet has left
};

// A free even UDP port P (P and P + 1 free on every address) for a client's RTP and RTCP.
// Each call starts its search elsewhere, so tests side by side rarely get the same port.
int FreeRtpPort();
// Whether UDP port and port + 1 can both be bound on every address.
bool RtpPortsFree(int port);

class FakeCamera {
  public:
    // Binds port 80 on a free loopback address 127.A.B.C, one this process has not used before,
    // and starts serving.
    FakeCamera();
    // Binds port 80 of the given address 127.A.B.C, for a camera that comes back where an
    // earlier one was (its stream listens on the same address's port 8554); throws when the
    // address is not such an address or is taken.
    explicit FakeCamera(const std::string& address);
    ~FakeCamera();  // stops serving and closes every connection
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    // The camera's address as the library puts it into URLs ("127.A.B.C").
    std::string Ip() const;

    // The value a Get of the command answers ("OK:" + value); a Set stores its value here.
    void SetValue(const std::string& command, const std::string& value);
    std::string Value(const std::string& command) const;

    // Faults are matched before hooks, hooks before the built-in replies: a Get answers
    // "OK:" + value ("NG:1" for a command without a value), a Set stores and answers "OK",
    // reg_control answers "OK:" + the value of "device@address", else of the device (or
    // "OK"), any other program "OK". A camera rebooting answers nothing (see below).
    void AddFault(const FakeFaultSpec& rule);
    void ClearFaults();

    // Installs (or with an empty hook removes) the hook of a command ("" = every request).
    // A command's own hook is asked before the hook for every request.
    void SetHook(const std::string& command, FakeHook hook);

    // Every request target (path and query as received), in order.
    std::vector<std::string> Requests() const;
    void ClearRequests();

    // The same log in short form: "Get VGain", "Set VGain=8", "GetReg EEPROM@3", "reboot".
    std::vector<std::string> Commands() const;

    // Answers as a camera of one generation: type 1, type 2, or -1 (a camera that reports a
    // pixel width of 3 bytes). Sets the version, configuration and pixel-width replies that
    // lead to the type, and a value for every setting, lens query, the date, the MAC address
    // and its EEPROM registers (keys "EEPROM@0".."EEPROM@5").
    void PlayCameraType(int type);

    // The "reboot" program answers "OK"; the camera then answers no request (HTTP 503, logged
    // as usual) for the next `requests` requests: 0 (the default) none, -1 never again.
    void SetRebootSilence(int requests);
    // Ends the silence of the current reboot at once.
    void FinishReboot();
    int RebootCount() const;

    // ---- RTSP stream on Ip():8554, path "/unicast" ----
    // A reboot (the "reboot" program answering "OK") ends every RTSP connection and session.

    // Starts listening (no listener before); StopStream closes the listener and every
    // session, so that connections are refused. Both are idempotent; the destructor stops.
    void StartStream();
    void StopStream();

    // The generation streamed; PlayCameraType(1) selects type 1, any other type 2.
    void SetStreamType(int type);
    // The geometry a DESCRIBE now announces: divisor from "Downscale" (0..6 for 1, 2, 4, 8, 10,
    // 16, 20; another value gives 1), images from "NumOfOutputImage", data types from
    // "S_OutputImage1/2", distance mode from "DistanceMode". A session keeps what its
    // DESCRIBE announced.
    FakeStreamGeometry StreamGeometry() const;
    // Pins divisor and image count whatever the settings say (0 = follow the settings).
    void PinStreamSize(int divisor, int images = 0);

    // Frames per second of every session (default 15).
    void SetFrameRate(double fps);
    // Sessions stop sending after the frame in progress, and go on after ResumeSending.
    void StopSending();
    void ResumeSending();
    // No packet leaves before `ms` after a connection's first PLAY (a camera slow to start).
    void SetFirstFrameDelay(int ms);

    // Image content: type 2 H x W bytes per image; type 1 the 2 x W x H bytes as sent
    // (big-endian values). Bytes beyond the given ones, or all when empty, are a pattern
    // that changes from picture to picture.
    void SetStreamImages(std::vector<std::uint8_t> image1, std::vector<std::uint8_t> image2 = {});
    // Type 2: writes `value` big-endian into `size` (1, 2 or 4) bytes at `offset` of every
    // header, after the header is filled.
    void SetHeaderField(int offset, int size, std::uint32_t value);
    void ClearHeaderFields();

    void AddRtspFault(const RtspFaultSpec& rule);
    void ClearRtspFaults();

    // The most recent pictures sent (at most 32), oldest first, and how many were sent.
    std::vector<FakePicture> SentPictures() const;
    std::uint64_t SentPictureCount() const;
    // The send times of the most recent pictures (at most 1024), oldest first.
    std::vector<FakeSendTimes> SendTimes() const;

    // Every RTSP request, in order, and the same log in short form: "OPTIONS", "DESCRIBE",
    // "SETUP udp 5000-5001", "SETUP tcp", "PLAY", "PAUSE", "TEARDOWN", "GET_PARAMETER".
    std::vector<FakeRtspRequest> RtspRequests() const;
    std::vector<std::string> RtspLog() const;
    void ClearRtspRequests();
    // Sessions now playing (PLAY seen, no PAUSE or TEARDOWN since, connection open).
    int PlayingSessions() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::test
