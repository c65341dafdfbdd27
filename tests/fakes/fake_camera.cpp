/*
 * Runs a fake camera for tests: an HTTP server on port 80 of a loopback address of its own,
 * answering the camera's CGI programs from a shared table of settings. It also owns an RTSP server
 * on the same address whose geometry is read from those settings. One acceptor thread polls the
 * listening socket and hands each accepted connection to its own thread. That thread reads the
 * request head, asks Decide for a reply and writes it. Decide tries the reboot silence first, then
 * the fault rules, then the hooks, then the built-in replies. The settings, faults, hooks, request
 * log and reboot counters share one mutex. The stop flag and the eventfd bound every wait so the
 * destructor can end all threads.
 */
#include "fakes/fake_camera.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "fakes/connection_threads.h"
#include "fakes/fake_rtsp.h"

namespace zorv::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

// Every wait of the fake camera is bounded: reading a request and waiting for the client to
// close after the reply.
constexpr int RequestWaitMs = 5000;
// How long a connection waits for the client to close after the reply before giving up.
constexpr int CloseWaitMs = 2000;
// Gap between the parts of a reply sent in several pieces, long enough that a client sees them as
// separate reads.
constexpr int PiecePauseMs = 5;
// A request head that grows past this many bytes without a blank line is dropped unanswered.
constexpr std::size_t MaxRequestBytes = 16 * 1024;

// The next loopback address to try, 127.A.B.C (A 1..254, B 0..255, C 1..254), drawn at random
// and never twice in a process. Test processes side by side, each with cameras coming and going,
// then do not take an address a camera has just left, where its receiver may still be asking
// and its test may bring a camera back.
std::uint32_t NextHostAddress() {
    // The mutex, generator and set are function statics, so every camera in the process draws from
    // one stream and one record of used addresses.
    static std::mutex mu;
    static std::mt19937_64 draw{[] {
        std::random_device rd;
        // The seed mixes two random_device draws with the process id, so processes started
        // together draw different sequences.
        return (static_cast<std::uint64_t>(rd()) << 32) ^ rd() ^ static_cast<unsigned>(getpid());
    }()};
    static std::set<std::uint32_t> used;
    std::lock_guard<std::mutex> lock(mu);
    for (;;) {
        const std::uint64_t r = draw();
        // One 64-bit draw gives all three parts by successive division. For example, r = 1000
        // gives a = 1 + 1000 % 254 = 239, b = 3 % 256 = 3, c = 1 + 0 = 1, that is 127.239.3.1.
        const std::uint32_t a = 1 + static_cast<std::uint32_t>(r % 254);
        const std::uint32_t b = static_cast<std::uint32_t>(r / 254 % 256);
        const std::uint32_t c = 1 + static_cast<std::uint32_t>(r / 254 / 256 % 254);
        const std::uint32_t address = 0x7F000000u | a << 16 | b << 8 | c;
        // insert reports false for an address already handed out, and the loop draws again.
        if (used.insert(address).second) return address;
    }
}

// Any status not listed gets the generic phrase "Status"; the numeric code in the status line is
// still the one given.
const char* ReasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 401:
            return "Unauthorized";
        case 403:
            return "Forbidden";
        case 404:
            return "Not Found";
        case 500:
            return "Internal Server Error";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Splits a query into name/value pairs without URL decoding. For example, "a=1&b&&c=" gives a→"1",
// b→"", c→"". Empty pairs between ampersands are skipped, and for a repeated name emplace keeps
// the first value.
std::map<std::string, std::string> SplitQuery(const std::string& query) {
    std::map<std::string, std::string> params;
    std::size_t start = 0;
    // The <= lets a query that ends in '&' run one more round on an empty pair, which is skipped.
    while (start <= query.size()) {
        std::size_t amp = query.find('&', start);
        std::size_t end = amp == std::string::npos ? query.size() : amp;
        std::string pair = query.substr(start, end - start);
        std::size_t eq = pair.find('=');
        if (!pair.empty()) {
            if (eq == std::string::npos)
                params.emplace(pair, "");
            else
                params.emplace(pair.substr(0, eq), pair.substr(eq + 1));
        }
        if (amp == std::string::npos) break;
        start = amp + 1;
    }
    return params;
}

// Splits a request target into program and arguments. For example,
// "/cgi-bin/camera_control?func=Get&cmd=VGain" gives program "camera_control", func "Get", command
// "VGain". For reg_control, device and address land in command and value. Any other program, or a
// path outside /cgi-bin/ kept whole, becomes its own command.
FakeRequest ParseTarget(const std::string& target) {
    FakeRequest req;
    req.target = target;
    std::size_t q = target.find('?');
    std::string path = target.substr(0, q);
    std::string query = q == std::string::npos ? "" : target.substr(q + 1);
    const std::string prefix = "/cgi-bin/";
    // rfind with position 0 tests for the prefix only at the start of the path.
    req.program = path.rfind(prefix, 0) == 0 ? path.substr(prefix.size()) : path;
    auto params = SplitQuery(query);
    auto get = [&params](const char* key) {
        auto it = params.find(key);
        return it == params.end() ? std::string() : it->second;
    };
    if (req.program == "camera_control") {
        req.func = get("func");
        req.command = get("cmd");
        req.value = get("value");
    } else if (req.program == "reg_control") {
        req.func = get("func");
        req.command = get("device");
        req.value = get("address");
    } else {
        // Using the program as the command lets faults and hooks keyed by "reboot" and the like
        // match these requests.
        req.command = req.program;
    }
    return req;
}

}  // namespace

// State shared by the acceptor thread, the connection threads and the test's own thread.
// Everything below the mutex is read and written only under it. The two flags are atomics so the
// poll loops can check them without the lock.
struct FakeCamera::Impl {
    std::string ip;
    int listenFd = -1;
    int wakeFd = -1;  // readable once the camera stops; never read, so every poll sees it
    // Set once by the destructor; each wait checks it after waking.
    std::atomic<bool> stopping{false};
    // True while a Refuse fault holds; the acceptor then stops polling the listening socket.
    std::atomic<bool> refusing{false};
    std::thread acceptor;
    // Runs one thread per accepted connection; the acceptor reaps finished ones and joins all on
    // stop.
    ConnectionThreads connections;

    mutable std::mutex mu;
    // Setting values by command name; reg_control also looks up "device@address" keys here.
    std::map<std::string, std::string> values;
    // Fault rules in the order added; the first one matching a request answers it.
    std::vector<FakeFaultSpec> faults;
    std::map<std::string, FakeHook> hooks;
    // Every request target in arrival order, including ones answered by faults, hooks or reboot
    // silence.
    std::vector<std::string> requests;
    int rebootSilence = 0;  // requests left unanswered after a reboot
    int silentLeft = 0;     // of the current reboot; -1: never answers again
    int reboots = 0;
    // The generation Geometry reports: 1 or 2.
    int streamType = 2;
    int pinnedDivisor = 0;  // 0: from the settings
    int pinnedImages = 0;

    // Created after the address is bound, because it listens on the same address.
    std::unique_ptr<FakeRtspServer> rtsp;

    FakeStreamGeometry Geometry() const;

    bool BindHost(std::uint32_t address, bool reuse);
    void Bind();
    void AcceptLoop();
    void Serve(int fd);
    bool WaitReadable(int fd, int timeoutMs);
    bool Pause(int ms);
    bool SendAll(int fd, const std::string& data);
    void WaitForClientClose(int fd, int timeoutMs);
    FakeReply Decide(const FakeRequest& req, FakeFault* fault, int* delayMs);
};

// Binds port 80 of the loopback address (host order) and listens; false when the address is in use.
bool FakeCamera::Impl::BindHost(std::uint32_t address, bool reuse) {
    // SOCK_CLOEXEC keeps the socket out of child processes.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) throw std::runtime_error("fake camera: socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(80);
    addr.sin_addr.s_addr = htonl(address);
    // A free address is bound without SO_REUSEADDR, so an address that any socket still holds
    // is skipped. Set afterwards, it lets the socket listen again after a refusal while
    // connections it accepted linger. A camera brought back on its address sets it first: the
    // connections of the camera before it may linger there.
    int one = 1;
    if ((!reuse || setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0) &&
        bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) == 0 && listen(fd, 64) == 0) {
        listenFd = fd;
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &addr.sin_addr, text, sizeof text);
        ip = text;
        return true;
    }
    // errno is saved before close, which may overwrite it.
    int err = errno;
    close(fd);
    // Only "address in use" lets Bind try another address; any other failure ends construction.
    if (err != EADDRINUSE)
        throw std::runtime_error(std::string("fake camera: cannot bind port 80: ") +
                                 std::strerror(err));
    return false;
}

// Tries up to 64 fresh random addresses and skips any that some socket still holds.
void FakeCamera::Impl::Bind() {
    for (int tries = 0; tries < 64; ++tries)
        if (BindHost(NextHostAddress(), false)) return;
    throw std::runtime_error("fake camera: no free loopback address");
}

// Sleeps up to ms but wakes at once when the camera stops. The eventfd is never read, so after the
// destructor writes it every poll returns at once. Returns false when stopping, so callers abandon
// the reply.
bool FakeCamera::Impl::Pause(int ms) {
    pollfd p{wakeFd, POLLIN, 0};
    poll(&p, 1, ms);
    return !stopping.load();
}

// Waits until fd is readable (or hung up); false on stop or time-out.
bool FakeCamera::Impl::WaitReadable(int fd, int timeoutMs) {
    // The wake fd is polled beside the connection so a stop ends the wait early.
    pollfd p[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = poll(p, 2, timeoutMs);
    if (r <= 0 || stopping.load()) return false;
    // POLLHUP and POLLERR count as readable, so the following recv sees the close or error and the
    // caller returns.
    return (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
}

bool FakeCamera::Impl::SendAll(int fd, const std::string& data) {
    std::size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL makes a send to a closed peer fail with an error instead of raising
        // SIGPIPE.
        ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        // A send of zero bytes or any error other than EINTR ends the reply; callers then return
        // without waiting for the client.
        return false;
    }
    return true;
}

// Lets the client close first, so the server side keeps no lingering connection state.
void FakeCamera::Impl::WaitForClientClose(int fd, int timeoutMs) {
    // Drains and discards whatever the client still sends until it closes, errors, the deadline
    // passes or the camera stops.
    auto end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
    char buf[512];
    while (true) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0) return;
        if (!WaitReadable(fd, static_cast<int>(left.count()))) return;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
    }
}

// Chooses the reply to a request and reports through fault and delayMs which fault, if any,
// decided it. Serve uses fault to hold silent connections, delay slow replies and skip ending RTSP
// sessions. The hook is copied under the lock but called after the lock is released, and the
// built-in replies take the lock again.
FakeReply FakeCamera::Impl::Decide(const FakeRequest& req, FakeFault* fault, int* delayMs) {
    FakeHook hook;
    {
        std::lock_guard<std::mutex> lock(mu);
        // Logged before any decision, so even requests answered by silence or faults show in
        // Requests and Commands.
        requests.push_back(req.target);
        // A silence of -1 is never counted down, so such a camera answers 503 until FinishReboot.
        if (silentLeft != 0) {
            // Rebooting: the web server is not up yet.
            if (silentLeft > 0) --silentLeft;
            *fault = FakeFault::HttpStatus;
            FakeReply reply;
            reply.status = 503;
            reply.body = "Error";
            return reply;
        }
        for (auto it = faults.begin(); it != faults.end(); ++it) {
            // Refuse works at the listening socket, not per request, and None never changes a
            // reply, so both are passed over.
            if (it->fault == FakeFault::Refuse || it->fault == FakeFault::None) continue;
            if (!it->command.empty() && it->command != req.command) continue;
            // The rule is copied before the erase below invalidates the iterator. The break at the
            // end of the loop keeps the iterator from being used again.
            FakeFaultSpec rule = *it;
            // Only a positive count is counted down. A rule whose count reaches zero is removed,
            // so a count of 2 answers two matching requests. Counts of zero or below are never
            // touched.
            if (it->count > 0 && --it->count == 0) faults.erase(it);
            *fault = rule.fault;
            *delayMs = rule.delayMs;
            FakeReply reply;
            switch (rule.fault) {
                case FakeFault::Ng:
                    reply.body = "NG:" + (rule.text.empty() ? std::string("1") : rule.text);
                    return reply;
                case FakeFault::TimeoutWord:
                    reply.body = "Timeout";
                    return reply;
                case FakeFault::UndefinedWord:
                    reply.body = "Undefined";
                    return reply;
                case FakeFault::Text:
                    reply.body = rule.text;
                    return reply;
                case FakeFault::Empty:
                    return reply;
                case FakeFault::HttpStatus:
                    reply.status = rule.status;
                    reply.body = "Error";
                    return reply;
                case FakeFault::Silent:
                    return reply;
                default:
                    // A Slow rule falls through to the hooks and built-in reply, with delayMs
                    // already set for Serve to wait.
                    break;  // Slow: the normal reply, later
            }
            break;
        }
        // A hook registered for this exact command wins over the one registered under "", which
        // catches every request.
        auto own = hooks.find(req.command);
        if (own != hooks.end())
            hook = own->second;
        else if (auto all = hooks.find(""); all != hooks.end())
            hook = all->second;
    }

    FakeReply reply;
    // A hook that returns false leaves the reply to the built-in handling. The reply it may have
    // filled in is still used as the starting point, so its pieces, breakOff and headless fields
    // carry over.
    if (hook && hook(req, reply)) return reply;

    std::lock_guard<std::mutex> lock(mu);
    // Any target not under /cgi-bin/ gets 404, whatever program name ParseTarget gave it.
    if (req.target.rfind("/cgi-bin/", 0) != 0) {
        reply.status = 404;
        reply.body = "Not Found";
    } else if (req.program == "camera_control") {
        if (req.func == "Get") {
            auto it = values.find(req.command);
            // A Get of a command with no stored value answers "NG:1".
            reply.body = it != values.end() ? "OK:" + it->second : "NG:1";
        } else if (req.func == "Set") {
            values[req.command] = req.value;
            reply.body = "OK";
        } else {
            reply.body = "NG:1";
        }
    } else if (req.program == "reg_control") {
        // A value stored under "device@address" wins over one stored under the device alone. For
        // example, device "EEPROM" and address "3" look up "EEPROM@3" first. With neither stored,
        // the reply is a bare "OK".
        auto it = values.find(req.command + "@" + req.value);
        if (it == values.end()) it = values.find(req.command);
        reply.body = it != values.end() ? "OK:" + it->second : "OK";
    } else {
        reply.body = "OK";
        if (req.program == "reboot") {
            ++reboots;
            // The reboot itself answers "OK"; the silence counts from the next request.
            silentLeft = rebootSilence;
        }
    }
    return reply;
}

// Handles one connection from request to close. Only the request head up to the first blank line
// is read; any body is ignored. An overlong, timed-out, closed or malformed request gets no reply.
void FakeCamera::Impl::Serve(int fd) {
    std::string head;
    char buf[2048];
    auto end = SteadyClock::now() + std::chrono::milliseconds(RequestWaitMs);
    while (head.find("\r\n\r\n") == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0 || head.size() > MaxRequestBytes) return;
        if (!WaitReadable(fd, static_cast<int>(left.count()))) return;
        ssize_t n = recv(fd, buf, sizeof buf, 0);
        if (n == 0 || (n < 0 && errno != EINTR)) return;
        if (n > 0) head.append(buf, static_cast<std::size_t>(n));
    }
    // Request line: METHOD SP target SP version.
    std::size_t sp1 = head.find(' ');
    // The target is the text between the first and second spaces of the request line. A line with
    // fewer than two spaces is dropped.
    std::size_t sp2 = sp1 == std::string::npos ? sp1 : head.find(' ', sp1 + 1);
    if (sp2 == std::string::npos) return;
    FakeRequest req = ParseTarget(head.substr(sp1 + 1, sp2 - sp1 - 1));

    FakeFault fault = FakeFault::None;
    int delayMs = 0;
    FakeReply reply = Decide(req, &fault, &delayMs);
    // Only a reboot that was not answered by a fault or silence ends the RTSP sessions. This
    // happens before the reply is written, so the stream is gone by the time the client reads
    // "OK".
    if (req.program == "reboot" && fault == FakeFault::None) rtsp->EndSessions();
    if (fault == FakeFault::Silent) {
        // Holds the connection without a word until the client gives up or the camera stops.
        WaitForClientClose(fd, 24 * 3600 * 1000);
        return;
    }
    // Pause returns false when the camera stops during the delay, and then nothing is sent.
    if (fault == FakeFault::Slow && !Pause(delayMs)) return;
    if (reply.headless) {
        // A headless reply is written raw, without status line or header fields.
        if (SendAll(fd, reply.body)) WaitForClientClose(fd, CloseWaitMs);
        return;
    }

    // breakOff announces 16 more bytes than are sent. For example, a 10-byte body is announced as
    // Content-Length 26, so the client waits for bytes that never come.
    std::size_t announced = reply.body.size() + (reply.breakOff ? 16 : 0);
    std::string response =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + ReasonPhrase(reply.status) +
        "\r\nContent-Type: text/plain\r\nContent-Length: " + std::to_string(announced) +
        "\r\nConnection: close\r\n\r\n";
    int pieces = reply.pieces > 1 ? reply.pieces : 1;
    // Ceiling division: a 10-byte body in 3 pieces gives 4-byte pieces sent as 4, 4 and 2 bytes.
    // An empty body gives size 0 and goes out in one write with the header.
    std::size_t pieceSize = (reply.body.size() + pieces - 1) / pieces;
    if (pieces == 1 || pieceSize == 0) {
        if (!SendAll(fd, response + reply.body)) return;
    } else {
        // In piece mode the header goes out alone, then each piece after a short pause.
        if (!SendAll(fd, response)) return;
        for (std::size_t at = 0; at < reply.body.size(); at += pieceSize) {
            if (!Pause(PiecePauseMs)) return;
            if (!SendAll(fd, reply.body.substr(at, pieceSize))) return;
        }
    }
    // After breakOff the function returns at once instead of waiting for the client to close
    // first.
    if (!reply.breakOff) WaitForClientClose(fd, CloseWaitMs);
}

void FakeCamera::Impl::AcceptLoop() {
    while (!stopping.load()) {
        bool refuse = refusing.load();
        // A negative fd is ignored by poll, so while refusing only the wake fd is watched. The
        // short 10 ms timeout notices ClearFaults quickly; otherwise 200 ms bounds each round.
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {refuse ? -1 : listenFd, POLLIN, 0}};
        poll(p, 2, refuse ? 10 : 200);
        if (stopping.load()) break;
        if (!refuse && (p[1].revents & POLLIN) != 0) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // Each connection is served on its own thread, so a silent or slow reply does not hold
            // up others.
            if (fd >= 0) connections.Start(fd, [this](int conn) { Serve(conn); });
        }
        // Finished connection threads are reaped every round, including rounds that only timed
        // out.
        connections.Reap();
    }
    // No connection thread outlives the acceptor; each one has returned once its waits see the
    // wake fd.
    connections.JoinAll();
}

FakeCamera::FakeCamera() : FakeCamera(std::string()) {}

// The eventfd comes first so its descriptor can be closed if binding throws. An explicit address
// must parse as 127.x.x.x with a last byte of 1 to 254. It is bound with SO_REUSEADDR set first
// and fails at once if taken.
FakeCamera::FakeCamera(const std::string& address) : impl_(std::make_unique<Impl>()) {
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
    if (impl_->wakeFd < 0) throw std::runtime_error("fake camera: eventfd failed");
    try {
        if (address.empty()) {
            impl_->Bind();
        } else {
            in_addr a{};
            if (inet_pton(AF_INET, address.c_str(), &a) != 1 || ntohl(a.s_addr) >> 24 != 127)
                throw std::runtime_error("fake camera: not a loopback address: " + address);
            const std::uint32_t host = ntohl(a.s_addr);
            const std::uint32_t last = host & 0xFFu;
            if (last < 1 || last > 254 || !impl_->BindHost(host, true))
                throw std::runtime_error("fake camera: cannot take " + address);
        }
    } catch (...) {
        // Nothing else is open yet when binding fails, so only the eventfd needs closing before
        // rethrowing.
        close(impl_->wakeFd);
        throw;
    }
    // The RTSP server reads the geometry through this callback, so each DESCRIBE sees the current
    // settings and pins.
    impl_->rtsp = std::make_unique<FakeRtspServer>(impl_->ip, [this] { return impl_->Geometry(); });
    // The acceptor starts last, once ip, the listening socket and the RTSP server all exist for
    // Serve to use.
    impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

FakeCamera::~FakeCamera() {
    // The flag is set before the eventfd is written, so any thread woken by the write sees
    // stopping as true.
    impl_->stopping.store(true);
    eventfd_write(impl_->wakeFd, 1);
    // Joining the acceptor also joins every connection thread, so the fds below are closed only
    // when nothing polls them.
    impl_->acceptor.join();
    close(impl_->listenFd);
    close(impl_->wakeFd);
    impl_->rtsp.reset();  // after the web side, whose reboot ends the stream's sessions
}

std::string FakeCamera::Ip() const {
    return impl_->ip;
}

void FakeCamera::SetValue(const std::string& command, const std::string& value) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->values[command] = value;
}

std::string FakeCamera::Value(const std::string& command) const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    auto it = impl_->values.find(command);
    return it == impl_->values.end() ? std::string() : it->second;
}

void FakeCamera::AddFault(const FakeFaultSpec& rule) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.push_back(rule);
    // Only the first Refuse rule shuts the socket down; later ones are just recorded until
    // ClearFaults.
    if (rule.fault == FakeFault::Refuse && !impl_->refusing.load()) {
        // The socket stays bound (no other process can take the address) but stops
        // listening, so connection attempts are refused.
        impl_->refusing.store(true);
        // Shutting down the read side of a listening socket stops it from listening, while it
        // stays bound to the address.
        shutdown(impl_->listenFd, SHUT_RD);
    }
}

void FakeCamera::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.clear();
    // After a Refuse the socket is put back into listening; this relies on the SO_REUSEADDR set in
    // BindHost.
    if (impl_->refusing.load()) {
        if (listen(impl_->listenFd, 64) != 0)
            throw std::runtime_error("fake camera: cannot listen again");
        impl_->refusing.store(false);
    }
}

// An empty std::function removes the command's hook instead of storing it.
void FakeCamera::SetHook(const std::string& command, FakeHook hook) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    if (hook)
        impl_->hooks[command] = std::move(hook);
    else
        impl_->hooks.erase(command);
}

std::vector<std::string> FakeCamera::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

void FakeCamera::ClearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.clear();
}

// Rebuilt from the logged targets by parsing them again. For example,
// ".../camera_control?func=Set&cmd=VGain&value=8" becomes "Set VGain=8". A reg_control Get of
// device EEPROM at 3 becomes "GetReg EEPROM@3", and a target outside /cgi-bin/ shows its whole
// path.
std::vector<std::string> FakeCamera::Commands() const {
    std::vector<std::string> out;
    for (const std::string& target : Requests()) {
        FakeRequest req = ParseTarget(target);
        if (req.program == "camera_control" && req.func == "Set")
            out.push_back("Set " + req.command + "=" + req.value);
        else if (req.program == "camera_control")
            out.push_back(req.func + " " + req.command);
        else if (req.program == "reg_control")
            out.push_back(req.func + "Reg " + req.command + "@" + req.value);
        else
            out.push_back(req.program);
    }
    return out;
}

void FakeCamera::PlayCameraType(int type) {
    struct Entry {
        const char* command;
        const char* value;
    };
    static const Entry common[] = {
        {"Status", "0"},
        {"MacAddress", "0011223344AA"},
        {"EEPROM@0", "0x00"},
        {"EEPROM@1", "0x11"},
        {"EEPROM@2", "0x22"},
        {"EEPROM@3", "0x33"},
        {"EEPROM@4", "0x44"},
        {"EEPROM@5", "0xAA"},
        {"Date", "2025,01,01,00,00,00"},
        {"NearDistance", "500"},
        {"DistanceMode", "0"},
        {"Downscale", "1"},
        {"VGain", "8"},
        {"FrameRateParam", "3"},
        {"SignalThresh1", "100"},
        {"S_BgUpdateInterval", "4"},
        {"S_BgUpdateQuantity", "5"},
        {"S_MoveDetectParam", "1"},
        {"StandbyMode", "0"},
        {"FOV", "9000,7000"},
        {"FocalLengthInPixel", "500000"},
        {"DistCoeff", "-300000,100000,1000,2000,0,0,0,0"},
        {"ShadingCoeff", "20,400,45800,149500,0"},
        {"Ellipticity", "101"},
    };
    static const Entry type1[] = {
        {"VersionInfo", "0x0400,0x0203,0x0066"},
        {"Configuration", "0x02"},
        {"PicByte", "2"},
        {"ImageKind", "0"},
    };
    static const Entry type2[] = {
        {"VersionInfo", "0x0501,0x0203,0x0067"},
        {"Configuration", "0x02"},
        {"PicByte", "1"},
        {"NumOfOutputImage", "1"},
        {"S_OutputImage1", "1"},
        {"S_OutputImage2", "4"},
        {"S_NrLevel", "1"},
    };
    // Entries are gathered first and applied in order under the lock. A later entry for the same
    // command overwrites an earlier one, and settings not listed here keep their values.
    std::vector<std::pair<std::string, std::string>> chosen;
    for (const Entry& e : common) chosen.emplace_back(e.command, e.value);
    if (type == 1) {
        for (const Entry& e : type1) chosen.emplace_back(e.command, e.value);
    } else {
        for (const Entry& e : type2) chosen.emplace_back(e.command, e.value);
    }
    // A type other than 1 or 2 gets the type 2 replies, then PicByte "3", which replaces type 2's
    // "1" because it is applied later.
    if (type != 1 && type != 2) chosen.emplace_back("PicByte", "3");
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Any type but 1 streams as type 2.
    impl_->streamType = type == 1 ? 1 : 2;
    for (auto& [command, value] : chosen) impl_->values.insert_or_assign(command, value);
}

void FakeCamera::SetRebootSilence(int requests) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->rebootSilence = requests;
}

// Only the silence of the reboot already in progress ends; the next reboot starts a new one of the
// configured length.
void FakeCamera::FinishReboot() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->silentLeft = 0;
}

int FakeCamera::RebootCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->reboots;
}

// Reads the settings under the lock to build the stream's geometry. For example, Downscale "3"
// picks divisor 8, giving 80 x 60 images.
FakeStreamGeometry FakeCamera::Impl::Geometry() const {
    static const int divisors[] = {1, 2, 4, 8, 10, 16, 20};
    std::lock_guard<std::mutex> lock(mu);
    // A setting counts only if its whole value is a decimal integer from -1000 to 1000. A missing,
    // partly numeric or out-of-range value gives the fallback.
    auto number = [this](const char* command, int fallback) {
        auto it = values.find(command);
        if (it == values.end()) return fallback;
        char* end = nullptr;
        long v = std::strtol(it->second.c_str(), &end, 10);
        return end != it->second.c_str() && *end == '\0' && v >= -1000 && v <= 1000
                   ? static_cast<int>(v)
                   : fallback;
    };
    FakeStreamGeometry g;
    g.type = streamType;
    int index = number("Downscale", 0);
    // A Downscale index outside 0..6 falls back to index 0, divisor 1.
    g.divisor = pinnedDivisor > 0 ? pinnedDivisor : divisors[index >= 0 && index < 7 ? index : 0];
    g.images = streamType == 1 ? 1 : number("NumOfOutputImage", 1) == 2 ? 2 : 1;
    // A pinned image count replaces the one worked out above, whatever the type.
    if (pinnedImages > 0) g.images = pinnedImages;
    g.width = 640 / g.divisor;
    g.height = 480 / g.divisor;
    g.dataType1 = number("S_OutputImage1", 1);
    g.dataType2 = number("S_OutputImage2", 4);
    g.distanceMode = number("DistanceMode", 0);
    return g;
}

void FakeCamera::StartStream() {
    impl_->rtsp->Start();
}

void FakeCamera::StopStream() {
    impl_->rtsp->Stop();
}

void FakeCamera::SetStreamType(int type) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->streamType = type == 1 ? 1 : 2;
}

FakeStreamGeometry FakeCamera::StreamGeometry() const {
    return impl_->Geometry();
}

void FakeCamera::PinStreamSize(int divisor, int images) {
    // Zero is accepted for the divisor, as it is for images, meaning the settings decide again.
    static const int divisors[] = {0, 1, 2, 4, 8, 10, 16, 20};
    if (std::find(std::begin(divisors), std::end(divisors), divisor) == std::end(divisors) ||
        images < 0 || images > 2)
        throw std::invalid_argument("fake camera: no such picture size");
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->pinnedDivisor = divisor;
    impl_->pinnedImages = images;
}

void FakeCamera::SetFrameRate(double fps) {
    impl_->rtsp->SetFrameRate(fps);
}

void FakeCamera::StopSending() {
    impl_->rtsp->SetSending(false);
}

void FakeCamera::ResumeSending() {
    impl_->rtsp->SetSending(true);
}

void FakeCamera::SetFirstFrameDelay(int ms) {
    impl_->rtsp->SetFirstFrameDelay(ms);
}

void FakeCamera::SetStreamImages(std::vector<std::uint8_t> image1,
                                 std::vector<std::uint8_t> image2) {
    impl_->rtsp->SetImages(std::move(image1), std::move(image2));
}

void FakeCamera::SetHeaderField(int offset, int size, std::uint32_t value) {
    impl_->rtsp->SetHeaderField(offset, size, value);
}

void FakeCamera::ClearHeaderFields() {
    impl_->rtsp->ClearHeaderFields();
}

void FakeCamera::AddRtspFault(const RtspFaultSpec& rule) {
    impl_->rtsp->AddFault(rule);
}

void FakeCamera::ClearRtspFaults() {
    impl_->rtsp->ClearFaults();
}

std::vector<FakePicture> FakeCamera::SentPictures() const {
    return impl_->rtsp->SentPictures();
}

std::uint64_t FakeCamera::SentPictureCount() const {
    return impl_->rtsp->SentPictureCount();
}

std::vector<FakeSendTimes> FakeCamera::SendTimes() const {
    return impl_->rtsp->SendTimes();
}

std::vector<FakeRtspRequest> FakeCamera::RtspRequests() const {
    return impl_->rtsp->Requests();
}

std::vector<std::string> FakeCamera::RtspLog() const {
    std::vector<std::string> out;
    // Each SETUP adds its transport: " tcp", or " udp" with the client port range, as in "SETUP
    // udp 5000-5001". Other methods appear bare.
    for (const FakeRtspRequest& r : RtspRequests()) {
        std::string line = r.method;
        if (r.method == "SETUP" && r.tcp)
            line += " tcp";
        else if (r.method == "SETUP")
            line +=
                " udp " + std::to_string(r.clientPortMin) + "-" + std::to_string(r.clientPortMax);
        out.push_back(line);
    }
    return out;
}

void FakeCamera::ClearRtspRequests() {
    impl_->rtsp->ClearRequests();
}

int FakeCamera::PlayingSessions() const {
    return impl_->rtsp->PlayingSessions();
}

}  // namespace zorv::test
