// A fake network camera for tests: the camera's CGI programs on port 80 of a loopback
// address of its own (127.0.0.N), with a value kept per setting, a log of every request,
// and faults on request. Later its stream side grows beside it.
#pragma once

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
};

// Decides the reply to a request; returns false to leave it to the built-in handling.
// Runs on the connection's thread, without the camera's lock held.
using FakeHook = std::function<bool(const FakeRequest&, FakeReply&)>;

class FakeCamera {
  public:
    // Binds port 80 on a free loopback address 127.0.0.N and starts serving.
    FakeCamera();
    ~FakeCamera();  // stops serving and closes every connection
    FakeCamera(const FakeCamera&) = delete;
    FakeCamera& operator=(const FakeCamera&) = delete;

    // The camera's address as the library puts it into URLs ("127.0.0.N").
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

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorv::test
