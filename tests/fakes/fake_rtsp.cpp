/*
 * Serves a fake camera over RTSP for tests. An acceptor thread takes TCP connections on port 8554
 * and gives each one its own thread, which parses requests, answers them and, while playing,
 * streams generated pictures as raw-video RTP, either interleaved on the connection or as UDP
 * datagrams from one shared server port pair. Tests steer the stream through the public setters
 * (frame rate, sending, first-frame delay, image contents, header overrides, injected faults), all
 * held in Impl under one mutex that the connection threads read before each frame or request. What
 * was sent and asked is recorded for inspection: recent pictures, frame start and end times, every
 * request and the number of playing sessions. Start binds the sockets and launches the acceptor;
 * Stop raises the stop flag, signals the eventfd that every poll watches, joins, and only then
 * closes the sockets.
 */
#include "fakes/fake_rtsp.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <stdexcept>
#include <thread>

#include "fakes/connection_threads.h"

namespace zorv::test {
namespace {

using SteadyClock = std::chrono::steady_clock;

constexpr int RtspPort = 8554;
// Dynamic RTP payload type, announced in the SDP and set in every RTP header.
constexpr int PayloadType = 96;
constexpr std::size_t MaxPayload = 1400;  // RTP payload bytes per packet, as on a real network
// Packets leave in bursts of a few, the bursts of a frame spread over 4/5 of the frame period
// (pauses of 0.1 to 2 ms): a receiver reading a UDP socket loses packets when a whole 600 KB
// frame arrives at once.
constexpr int PacketsPerBurst = 8;
constexpr auto MinBurstPause = std::chrono::microseconds(100);
constexpr auto MaxBurstPause = std::chrono::microseconds(2000);
// Longest sleep of a connection thread between checks, so a change to the sending switch or a new
// request is noticed within 20 ms even while waiting for the next frame.
constexpr auto IdleWait = std::chrono::milliseconds(20);
// A client that reads nothing for this long has stopped reading; a sanitizer build on a loaded
// machine can pause its reads for seconds.
constexpr int SendTimeoutMs = 15000;
// Cap on buffered unparsed input and on a request body; a connection that exceeds it is closed.
constexpr std::size_t MaxRequestBytes = 64 * 1024;
// Number of pictures kept in `sent` for SentPictures; older ones are dropped from the front.
constexpr std::size_t KeptPictures = 32;
constexpr std::size_t KeptSendTimes = 1024;
// Size of the picture header that comes before the image planes; SetHeaderField rejects fields
// that end past it.
constexpr std::size_t HeaderBytes = 640;
constexpr std::uint8_t Filler = 0x80;  // the frame bytes after a second-generation picture

// Returns a random word from a generator shared by all connection threads, so the mutex serialises
// the calls. Seeding with the pid as well keeps two test processes started together from drawing
// the same session ids and SSRCs.
unsigned RandomWord() {
    static std::mutex mu;
    static std::mt19937 gen{std::random_device{}() ^ static_cast<unsigned>(getpid())};
    std::lock_guard<std::mutex> lock(mu);
    return static_cast<unsigned>(gen());
}

// Writes the low `size` bytes of value at `at`, most significant first; for example, size 2 and
// 0x1234 gives 0x12 0x34.
void PutBe(std::uint8_t* at, int size, std::uint32_t value) {
    for (int i = size - 1; i >= 0; --i) {
        at[i] = static_cast<std::uint8_t>(value & 0xFF);
        value >>= 8;
    }
}

std::string Lower(std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

// Strips spaces and tabs from both ends; an all-blank string gives an empty one.
std::string Trim(const std::string& s) {
    std::size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos) return "";
    std::size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Reason phrase for a status line; codes not listed get the generic word "Status".
const char* Reason(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 400:
            return "Bad Request";
        case 404:
            return "Not Found";
        case 454:
            return "Session Not Found";
        case 461:
            return "Unsupported Transport";
        case 500:
            return "Internal Server Error";
        case 501:
            return "Not Implemented";
        case 503:
            return "Service Unavailable";
        default:
            return "Status";
    }
}

// Pixel groups of the raw video: bytes per group and pixels per group along a line.
struct Sampling {
    int pgroup;
    int xinc;
};
constexpr Sampling Packing422{4, 2};
constexpr Sampling Packing420{6, 4};

// One byte range of the picture header that SetHeaderField forces to a value after the picture is
// built.
struct HeaderField {
    int offset;
    int size;
    std::uint32_t value;
};

// One parsed RTSP request.
struct Request {
    std::string method;
    std::string uri;
    std::map<std::string, std::string> headers;  // names in lower case

    // Looks up a header by its lower-case name; a missing header gives an empty string, which
    // later code treats as absent.
    std::string Header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// Reduces a request to what tests inspect. The port range is read only for non-TCP transports:
// after "client_port=" (12 characters), "5000-5001" gives 5000 and 5001, a lone "5000" gives 5000
// for both, and no client_port leaves the defaults.
FakeRtspRequest ToLogged(const Request& req) {
    FakeRtspRequest out;
    out.method = req.method;
    out.uri = req.uri;
    out.transport = req.Header("transport");
    out.session = req.Header("session");
    out.tcp = out.transport.find("/TCP") != std::string::npos;
    std::size_t cp = out.transport.find("client_port=");
    if (!out.tcp && cp != std::string::npos) {
        const char* p = out.transport.c_str() + cp + 12;
        char* end = nullptr;
        long lo = std::strtol(p, &end, 10);
        long hi = lo;
        if (end && *end == '-') hi = std::strtol(end + 1, nullptr, 10);
        out.clientPortMin = static_cast<int>(lo);
        out.clientPortMax = static_cast<int>(hi);
    }
    return out;
}

}  // namespace

// Server state shared by the acceptor and all connection threads; the fields from `mu` on are
// guarded by it, except the atomics.
struct FakeRtspServer::Impl {
    // What one RTSP connection knows: its session and the frame it is sending.
    struct Session {
        int fd = -1;
        sockaddr_in peer{};
        std::string in;
        // Set by a Silent fault: the connection keeps logging requests but never answers again.
        bool silent = false;

        // Whether DESCRIBE chose the geometry; a SETUP without it fetches the geometry itself.
        bool described = false;
        FakeStreamGeometry geometry{};
        Sampling sampling = Packing422;

        std::string id;
        bool tcp = false;
        int clientPort = 0;
        bool playing = false;
        bool everPlayed = false;
        // Earliest time of the first frame, set on the first PLAY from the first-frame delay.
        SteadyClock::time_point firstAllowed{};

        // The raw frame being sent, `pos` being the offset of the next byte to packetise;
        // `framing` is true while bytes remain.
        std::vector<std::uint8_t> frame;
        std::uint64_t number = 0;  // of the picture in frame
        std::size_t pos = 0;
        bool framing = false;
        SteadyClock::time_point nextFrame{};
        SteadyClock::time_point nextBurst{};
        SteadyClock::duration burstPause{};
        // Starts random like timestamp and ssrc; each packet increments it, and its high 16 bits
        // travel in the payload header.
        std::uint32_t seq = 0;  // extended sequence number: low 16 bits in the RTP header
        std::uint32_t timestamp = 0;
        std::uint32_t ssrc = 0;
    };

    std::string ip;
    std::function<FakeStreamGeometry()> geometry;

    int listenFd = -1;
    // Eventfd written once by Stop and never read, so it stays readable and every later poll on it
    // returns at once.
    int wakeFd = -1;
    // Server-side RTP and RTCP sockets shared by all UDP sessions; serverPort is the even RTP
    // port.
    int rtpFd = -1;
    int rtcpFd = -1;
    int serverPort = 0;
    // Raised before the wake-up so that any thread woken by wakeFd sees it.
    std::atomic<bool> stopping{false};
    std::thread acceptor;
    ConnectionThreads connections;

    mutable std::mutex mu;
    double fps = 15.0;
    bool sending = true;
    int firstDelayMs = 0;
    std::vector<std::uint8_t> image1, image2;
    std::vector<HeaderField> fields;
    std::vector<RtspFaultSpec> faults;
    // Pictures shared with SentPictures through shared_ptr, so a copy can be taken without holding
    // `mu`.
    std::deque<std::shared_ptr<const FakePicture>> sent;
    std::uint64_t sentCount = 0;
    std::deque<FakeSendTimes> sendTimes;
    std::vector<FakeRtspRequest> requests;
    // Count of sessions in the playing state, changed only by SetPlaying so each session adds and
    // removes exactly once.
    std::atomic<int> playing{0};

    void BindSockets();
    void CloseSockets();
    void AcceptLoop();
    void RunConnection(int fd);
    bool Wait(Session& s, SteadyClock::duration wait, bool* readable);
    bool HandleInput(Session& s);
    bool Handle(Session& s, const Request& req);
    bool Pump(Session& s);
    bool SendPacket(Session& s);
    bool SendAll(Session& s, const std::uint8_t* data, std::size_t size);
    // Sends a text reply through SendAll, so it shares the non-blocking send loop and its timeout.
    bool SendText(Session& s, const std::string& text) {
        return SendAll(s, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    void SetPlaying(Session& s, bool on);
    // Fills in the end time of a picture's send record. The search starts at the newest record
    // because the picture just finished is near the back; a number already pushed out of the 1024
    // kept records is ignored.
    void MarkSent(std::uint64_t number) {
        const auto now = SteadyClock::now();
        std::lock_guard<std::mutex> lock(mu);
        for (auto t = sendTimes.rbegin(); t != sendTimes.rend(); ++t) {
            if (t->number == number) {
                t->last = now;
                break;
            }
        }
    }
    std::optional<RtspFaultSpec> TakeFault(const std::string& method, bool udpSetup);
    std::string Sdp(const Session& s, bool noMedia) const;
    void StartFrame(Session& s);
    std::vector<std::uint8_t> Picture(const FakeStreamGeometry& g, std::uint64_t number);
};

// Binds the RTSP listener to the configured address and then the first free even/odd UDP pair from
// 6970 upward on the same address. Any failure throws; Start then closes whatever was opened.
void FakeRtspServer::Impl::BindSockets() {
    listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (listenFd < 0) throw std::runtime_error("fake camera: RTSP socket failed");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(RtspPort);
    if (inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1)
        throw std::runtime_error("fake camera: bad address");
    int one = 1;
    // SO_REUSEADDR lets a restarted server bind 8554 again while sockets from an earlier run are
    // still in TIME_WAIT.
    if (setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one) != 0 ||
        bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(listenFd, 16) != 0)
        throw std::runtime_error(std::string("fake camera: cannot listen on 8554: ") +
                                 std::strerror(errno));
    // RTP from an even port and RTCP from the next one, both on the camera's own address.
    for (int port = 6970; port < 7970; port += 2) {
        int rtp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        int rtcp = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in a = addr;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        sockaddr_in b = addr;
        b.sin_port = htons(static_cast<std::uint16_t>(port + 1));
        if (rtp >= 0 && rtcp >= 0 && bind(rtp, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
            bind(rtcp, reinterpret_cast<sockaddr*>(&b), sizeof b) == 0) {
            rtpFd = rtp;
            rtcpFd = rtcp;
            serverPort = port;
            return;
        }
        // Only one of the pair bound: both are closed and the next pair is tried.
        if (rtp >= 0) close(rtp);
        if (rtcp >= 0) close(rtcp);
    }
    throw std::runtime_error("fake camera: no free RTP port");
}

void FakeRtspServer::Impl::CloseSockets() {
    // Resetting each descriptor to -1 keeps a second close from touching a number the process may
    // have reused, and lets Start run again.
    for (int* fd : {&listenFd, &rtpFd, &rtcpFd, &wakeFd}) {
        if (*fd >= 0) close(*fd);
        *fd = -1;
    }
}

// Polls the listener and the wake fd with a 200 ms timeout, so the loop also returns regularly to
// reap finished connection threads even when nobody connects.
void FakeRtspServer::Impl::AcceptLoop() {
    while (!stopping.load()) {
        pollfd p[2] = {{wakeFd, POLLIN, 0}, {listenFd, POLLIN, 0}};
        poll(p, 2, 200);
        if (stopping.load()) break;
        if ((p[1].revents & POLLIN) != 0) {
            int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
            // Each accepted socket goes to connections.Start, with RunConnection as the code to
            // run on it.
            if (fd >= 0) connections.Start(fd, [this](int conn) { RunConnection(conn); });
        }
        connections.Reap();
    }
    // On stop, connection threads are joined before the acceptor ends, which lets Stop close the
    // shared sockets once it has joined the acceptor.
    connections.JoinAll();
}

// Waits up to `wait` for a request byte or a stop; false on stop.
bool FakeRtspServer::Impl::Wait(Session& s, SteadyClock::duration wait, bool* readable) {
    // A deadline already passed gives a zero timeout, so ppoll only checks readiness; ppoll is
    // used for its nanosecond timeout, since burst pauses go down to 100 µs.
    if (wait < SteadyClock::duration::zero()) wait = SteadyClock::duration::zero();
    auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    timespec ts{static_cast<time_t>(ns / 1000000000), static_cast<long>(ns % 1000000000)};
    pollfd p[2] = {{s.fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
    int r = ppoll(p, 2, &ts, nullptr);
    if (stopping.load()) return false;
    *readable = r > 0 && (p[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return true;
}

// Body of one connection thread. Each loop computes how long it may sleep, waits for input or that
// time, handles whole requests, then lets Pump start or continue a frame. The loop ends on stop,
// on a closed or failed connection, or when a handler or send asks to close.
void FakeRtspServer::Impl::RunConnection(int fd) {
    Session s;
    s.fd = fd;
    socklen_t len = sizeof s.peer;
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&s.peer), &len) != 0) return;
    // Non-blocking so that SendAll can watch for input while the client is not reading, and the
    // final drain after the loop cannot hang.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    s.seq = RandomWord();
    // The initial timestamp is made odd, as every later step is.
    s.timestamp = RandomWord() | 1u;
    s.ssrc = RandomWord();

    char buf[4096];
    while (true) {
        SteadyClock::duration wait = IdleWait;
        bool sendingNow;
        {
            std::lock_guard<std::mutex> lock(mu);
            sendingNow = sending;
        }
        auto now = SteadyClock::now();
        // Mid-frame the thread sleeps until the next burst. Playing between frames, it sleeps
        // until the later of the next frame time and the first-frame delay, but never longer than
        // IdleWait, so a changed frame rate or sending switch takes effect promptly.
        if (s.framing)
            wait = s.nextBurst - now;
        else if (s.playing && sendingNow)
            wait = std::min<SteadyClock::duration>(std::max(s.nextFrame, s.firstAllowed) - now,
                                                   IdleWait);
        bool readable = false;
        if (!Wait(s, wait, &readable)) break;
        if (readable) {
            ssize_t n = recv(fd, buf, sizeof buf, 0);
            // EAGAIN is expected when a hang-up was reported with no data, or after a spurious
            // wake-up; only end of stream or a real error closes.
            if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) break;
            if (n > 0) s.in.append(buf, static_cast<std::size_t>(n));
            if (!HandleInput(s)) break;
        }
        if (!Pump(s)) break;
    }
    // Requests that came before a send failed are still logged (their answers go nowhere):
    // a client that closes sends TEARDOWN and resets the connection while data flows.
    if (!stopping.load()) {
        // Reads what is already queued without blocking (the socket is non-blocking), stopping
        // once the input passes the request limit.
        ssize_t n;
        while (s.in.size() <= MaxRequestBytes && (n = recv(fd, buf, sizeof buf, 0)) > 0)
            s.in.append(buf, static_cast<std::size_t>(n));
        HandleInput(s);
    }
    // Whatever ended the loop, the session leaves the playing count.
    SetPlaying(s, false);
}

// Keeps the shared `playing` counter in step with the session flag; repeated calls with the same
// value change nothing.
void FakeRtspServer::Impl::SetPlaying(Session& s, bool on) {
    if (s.playing == on) return;
    s.playing = on;
    playing.fetch_add(on ? 1 : -1);
}

// Takes the complete requests out of the input; interleaved packets from the client (its
// RTCP reports over TCP) are skipped. False when the connection must close.
bool FakeRtspServer::Impl::HandleInput(Session& s) {
    while (!s.in.empty()) {
        if (s.in[0] == '$') {
            // Interleaved packets are '$', channel, then a 2-byte big-endian length; for example
            // '$', 1, 0x00, 0x1C is followed by 28 bytes, and all 32 are dropped. A partial packet
            // waits for more input.
            if (s.in.size() < 4) return true;
            std::size_t size =
                (static_cast<std::uint8_t>(s.in[2]) << 8) | static_cast<std::uint8_t>(s.in[3]);
            if (s.in.size() < 4 + size) return true;
            s.in.erase(0, 4 + size);
            continue;
        }
        std::size_t end = s.in.find("\r\n\r\n");
        // A header block without its blank line yet is kept until more input arrives, unless it
        // has grown past the limit.
        if (end == std::string::npos) return s.in.size() <= MaxRequestBytes;
        Request req;
        std::size_t lineEnd = s.in.find("\r\n");
        std::string line = s.in.substr(0, lineEnd);
        std::size_t sp1 = line.find(' ');
        std::size_t sp2 = sp1 == std::string::npos ? sp1 : line.find(' ', sp1 + 1);
        // A request line needs at least two spaces (method, URI, version); anything else closes
        // the connection.
        if (sp2 == std::string::npos) return false;
        req.method = line.substr(0, sp1);
        req.uri = line.substr(sp1 + 1, sp2 - sp1 - 1);
        // Header lines run from after the request line to the blank line; lines without a colon
        // are skipped, and a repeated name keeps its last value.
        for (std::size_t at = lineEnd + 2; at < end;) {
            std::size_t next = s.in.find("\r\n", at);
            std::string h = s.in.substr(at, next - at);
            std::size_t colon = h.find(':');
            if (colon != std::string::npos)
                req.headers[Lower(Trim(h.substr(0, colon)))] = Trim(h.substr(colon + 1));
            at = next + 2;
        }
        std::size_t body = static_cast<std::size_t>(
            std::strtoul(req.Header("content-length").c_str(), nullptr, 10));
        if (body > MaxRequestBytes) return false;
        if (s.in.size() < end + 4 + body) return true;
        s.in.erase(0, end + 4 + body);
        // The request is removed from the input before it is handled, so a handler that sends and
        // buffers more input does not see it again.
        if (!Handle(s, req)) return false;
    }
    return true;
}

// Finds the first fault rule, in the order added, that matches the method (an empty method matches
// any) and whose kind can apply to this request. Callers hold `mu`. A rule with a positive count
// is used up after that many uses and removed; a count of zero or less never runs out.
std::optional<RtspFaultSpec> FakeRtspServer::Impl::TakeFault(const std::string& method,
                                                             bool udpSetup) {
    for (auto it = faults.begin(); it != faults.end(); ++it) {
        if (!it->method.empty() && it->method != method) continue;
        bool applies = false;
        switch (it->fault) {
            case RtspFault::Status:
            case RtspFault::Silent:
                applies = true;
                break;
            case RtspFault::UdpUnsupported:
                applies = udpSetup;
                break;
            case RtspFault::NoMedia:
            case RtspFault::Sampling420:
                applies = method == "DESCRIBE";
                break;
        }
        if (!applies) continue;
        RtspFaultSpec rule = *it;
        if (it->count > 0 && --it->count == 0) faults.erase(it);
        return rule;
    }
    return std::nullopt;
}

std::string FakeRtspServer::Impl::Sdp(const Session& s, bool noMedia) const {
    std::string sdp = "v=0\r\no=- " + std::to_string(s.ssrc) + " 1 IN IP4 " + ip +
                      "\r\ns=camera\r\nc=IN IP4 0.0.0.0\r\nt=0 0\r\na=control:*\r\n";
    if (noMedia) return sdp;
    const char* sampling = s.sampling.pgroup == Packing420.pgroup ? "YCbCr-4:2:0" : "YCbCr-4:2:2";
    sdp += "m=video 0 RTP/AVP " + std::to_string(PayloadType) +
           "\r\na=rtpmap:" + std::to_string(PayloadType) +
           " raw/90000\r\na=fmtp:" + std::to_string(PayloadType) + " sampling=" + sampling +
           "; width=" + std::to_string(s.geometry.FrameWidth()) +
           "; height=" + std::to_string(s.geometry.FrameHeight()) +
           "; depth=8; colorimetry=BT601-5\r\na=control:track1\r\n";
    return sdp;
}

bool FakeRtspServer::Impl::Handle(Session& s, const Request& req) {
    FakeRtspRequest logged = ToLogged(req);
    std::optional<RtspFaultSpec> fault;
    {
        std::lock_guard<std::mutex> lock(mu);
        requests.push_back(logged);
        // Logging and fault lookup happen under one lock. A silent connection consumes no faults,
        // so a limited rule remains for other connections.
        if (!s.silent) fault = TakeFault(req.method, req.method == "SETUP" && !logged.tcp);
    }
    if (s.silent) return true;
    if (fault && fault->fault == RtspFault::Silent) {
        s.silent = true;
        return true;
    }

    // Every reply echoes the request's CSeq, empty if the request had none.
    std::string head = "CSeq: " + req.Header("cseq") + "\r\n";
    auto reply = [&](int status, const std::string& headers = "", const std::string& body = "") {
        std::string text =
            "RTSP/1.0 " + std::to_string(status) + " " + Reason(status) + "\r\n" + head + headers;
        if (!body.empty()) text += "Content-Length: " + std::to_string(body.size()) + "\r\n";
        return SendText(s, text + "\r\n" + body);
    };
    // A Status fault answers with that status and no other headers, and changes no session state.
    if (fault && fault->fault == RtspFault::Status) return reply(fault->status);
    std::string sessionHeader = s.id.empty() ? "" : "Session: " + s.id + ";timeout=60\r\n";
    const std::string base = "rtsp://" + ip + ":" + std::to_string(RtspPort) + "/unicast";

    if (req.method == "OPTIONS")
        return reply(200,
                     "Public: OPTIONS, DESCRIBE, SETUP, PLAY, PAUSE, TEARDOWN, GET_PARAMETER\r\n");
    if (req.method == "DESCRIBE") {
        std::size_t path = req.uri.find("/unicast");
        if (req.uri.rfind("rtsp://", 0) != 0 || path == std::string::npos ||
            path + 8 != req.uri.size())
            return reply(404);
        // The geometry is fetched fresh on each DESCRIBE, so a test may change it between
        // connections; a picture already being framed keeps the geometry it started with.
        s.geometry = geometry();
        s.described = true;
        bool noMedia = fault && fault->fault == RtspFault::NoMedia;
        s.sampling = fault && fault->fault == RtspFault::Sampling420 ? Packing420 : Packing422;
        return reply(200, "Content-Base: " + base + "/\r\nContent-Type: application/sdp\r\n",
                     Sdp(s, noMedia));
    }
    if (req.method == "SETUP") {
        // A SETUP naming a session (the part before ';') must name this connection's own; a SETUP
        // without one creates a new session below.
        if (!logged.session.empty() && logged.session.substr(0, logged.session.find(';')) != s.id)
            return reply(454);
        // UDP needs a client port to send to; a missing or zero client_port is refused as an
        // unsupported transport.
        if (!logged.tcp && logged.clientPortMin <= 0) return reply(461);
        if (fault && fault->fault == RtspFault::UdpUnsupported) return reply(461);
        if (!s.described) s.geometry = geometry();
        if (logged.session.empty()) {
            // A new session replaces the connection's previous one (a client falling back
            // from UDP to TCP pauses the old session and sets up a new one).
            SetPlaying(s, false);
            s.framing = false;
            char id[17];
            std::snprintf(id, sizeof id, "%08X%08X", RandomWord(), RandomWord());
            s.id = id;
        }
        s.tcp = logged.tcp;
        // For TCP the port is the 0 left by ToLogged and is not used.
        s.clientPort = logged.clientPortMin;
        std::string transport =
            s.tcp ? "RTP/AVP/TCP;unicast;interleaved=0-1"
                  : "RTP/AVP/UDP;unicast;client_port=" + std::to_string(logged.clientPortMin) +
                        "-" + std::to_string(logged.clientPortMax) +
                        ";server_port=" + std::to_string(serverPort) + "-" +
                        std::to_string(serverPort + 1);
        char ssrc[9];
        std::snprintf(ssrc, sizeof ssrc, "%08X", s.ssrc);
        return reply(200, "Transport: " + transport + ";ssrc=" + ssrc + "\r\nSession: " + s.id +
                              ";timeout=60\r\n");
    }
    const std::string named = logged.session.substr(0, logged.session.find(';'));
    // Without any session (nothing set up, as after an SDP without media) the session
    // requests are answered and do nothing; a session other than the connection's is unknown.
    if (s.id.empty() && named.empty() &&
        (req.method == "PLAY" || req.method == "PAUSE" || req.method == "TEARDOWN"))
        return reply(200);
    // The session named by the request must match the connection's current id; after TEARDOWN the
    // id is empty, so any named session is unknown.
    bool ownSession = !s.id.empty() && named == s.id;
    if (req.method == "PLAY") {
        if (!ownSession) return reply(454);
        auto now = SteadyClock::now();
        // The first-frame delay applies once per connection: a PLAY after PAUSE sends at once.
        if (!s.everPlayed) {
            int delay;
            {
                std::lock_guard<std::mutex> lock(mu);
                delay = firstDelayMs;
            }
            s.firstAllowed = now + std::chrono::milliseconds(delay);
            s.everPlayed = true;
        }
        // A PLAY while already playing keeps the frame cadence; otherwise the first frame is due
        // at once, subject to firstAllowed.
        if (!s.playing) s.nextFrame = now;
        SetPlaying(s, true);
        return reply(200, sessionHeader + "Range: npt=0.000-\r\nRTP-Info: url=" + base +
                              "/track1;seq=" + std::to_string(s.seq & 0xFFFF) +
                              ";rtptime=" + std::to_string(s.timestamp) + "\r\n");
    }
    if (req.method == "PAUSE") {
        if (!ownSession) return reply(454);
        SetPlaying(s, false);  // a frame in progress is still finished
        return reply(200, sessionHeader);
    }
    if (req.method == "TEARDOWN") {
        if (!ownSession) return reply(454);
        SetPlaying(s, false);
        // Unlike PAUSE, TEARDOWN drops the rest of a frame in progress.
        s.framing = false;
        s.id.clear();
        return reply(200);
    }
    if (req.method == "GET_PARAMETER" || req.method == "SET_PARAMETER")
        return reply(200, sessionHeader);
    return reply(501);
}

// Builds a picture's bytes. The test images and header overrides are copied under the lock, so the
// picture itself is built without holding it. Geometry type 1 is a single plane of 2-byte
// big-endian values; other types are a header of HeaderBytes followed by `images` planes of one
// byte per pixel.
std::vector<std::uint8_t> FakeRtspServer::Impl::Picture(const FakeStreamGeometry& g,
                                                        std::uint64_t number) {
    std::vector<std::uint8_t> given[2];
    std::vector<HeaderField> overrides;
    {
        std::lock_guard<std::mutex> lock(mu);
        given[0] = image1;
        given[1] = image2;
        overrides = fields;
    }
    const std::size_t pixels = static_cast<std::size_t>(g.width) * g.height;
    std::vector<std::uint8_t> pic(g.PictureBytes(), 0);
    if (g.type == 1) {
        for (std::size_t i = 0; i < pixels; ++i) {
            // A pattern that changes with pixel index and picture number, truncated to 16 bits; a
            // test image, when set, then replaces its leading bytes.
            auto v = static_cast<std::uint16_t>(i * 37 + number * 1009);
            pic[2 * i] = static_cast<std::uint8_t>(v >> 8);
            pic[2 * i + 1] = static_cast<std::uint8_t>(v & 0xFF);
        }
        std::copy_n(given[0].begin(), std::min(given[0].size(), pic.size()), pic.begin());
        return pic;
    }

    std::uint8_t* h = pic.data();
    // Header positions written here: byte 4 the number of images, byte 6 the distance mode, bytes
    // 12..15 the total pixel count, and from byte 32 eight 2-byte UTC fields (year, month,
    // weekday, day, hour, minute, second, millisecond).
    h[4] = static_cast<std::uint8_t>(g.images);
    h[6] = static_cast<std::uint8_t>(g.distanceMode);
    PutBe(h + 12, 4, static_cast<std::uint32_t>(pixels * g.images));
    auto wall = std::chrono::system_clock::now();
    std::time_t secs = std::chrono::system_clock::to_time_t(wall);
    std::tm utc{};
    gmtime_r(&secs, &utc);
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()) % 1000;
    const int stamp[8] = {
        utc.tm_year + 1900, utc.tm_mon + 1, utc.tm_wday, utc.tm_mday,
        utc.tm_hour,        utc.tm_min,     utc.tm_sec,  static_cast<int>(ms.count())};
    for (int i = 0; i < 8; ++i) PutBe(h + 32 + 2 * i, 2, static_cast<std::uint32_t>(stamp[i]));
    for (int k = 0; k < g.images; ++k) {
        // Each image has a 64-byte record from byte 128: width, height, a byte set to 1, its data
        // type and its pixel count.
        std::uint8_t* image = h + 128 + 64 * k;
        PutBe(image, 4, static_cast<std::uint32_t>(g.width));
        PutBe(image + 4, 4, static_cast<std::uint32_t>(g.height));
        image[8] = 1;
        image[9] = static_cast<std::uint8_t>(k == 0 ? g.dataType1 : g.dataType2);
        PutBe(image + 12, 4, static_cast<std::uint32_t>(pixels));

        std::uint8_t* rows = h + HeaderBytes + k * pixels;
        for (std::size_t i = 0; i < pixels; ++i)
            rows[i] = static_cast<std::uint8_t>(i * 7 + number * 13 + k * 101);
        std::copy_n(given[k].begin(), std::min(given[k].size(), pixels), rows);
    }
    // Overrides go last, so they win over the generated header, and of two fields at the same
    // bytes the later one added wins.
    for (const HeaderField& f : overrides) PutBe(h + f.offset, f.size, f.value);
    return pic;
}

// Starts the next picture: it takes a number and records its start time under the lock, builds the
// picture, and lays it into a frame buffer of the raw-video size. For 4:2:2 at 640 by 480 that
// buffer is 640*480*4/2 = 614400 bytes, and 460800 for 4:2:0. Bytes the picture does not cover
// stay at Filler, and picture bytes beyond the frame are not sent.
void FakeRtspServer::Impl::StartFrame(Session& s) {
    std::uint64_t number;
    {
        std::lock_guard<std::mutex> lock(mu);
        number = sentCount++;
        sendTimes.push_back({number, SteadyClock::now(), {}});
        if (sendTimes.size() > KeptSendTimes) sendTimes.pop_front();
    }
    s.number = number;
    FakePicture pic;
    pic.number = number;
    pic.geometry = s.geometry;
    pic.bytes = Picture(s.geometry, number);

    const std::size_t frameBytes = static_cast<std::size_t>(s.geometry.FrameWidth()) *
                                   s.geometry.FrameHeight() * s.sampling.pgroup / s.sampling.xinc;
    s.frame.assign(frameBytes, Filler);
    std::copy_n(pic.bytes.begin(), std::min(frameBytes, pic.bytes.size()), s.frame.begin());
    s.pos = 0;
    s.framing = true;
    auto kept = std::make_shared<const FakePicture>(std::move(pic));
    // Dropping the oldest picture may free a large buffer; moving it out lets that happen after
    // the lock is released.
    std::shared_ptr<const FakePicture> dropped;  // freed after the lock
    {
        std::lock_guard<std::mutex> lock(mu);
        sent.push_back(std::move(kept));
        if (sent.size() > KeptPictures) {
            dropped = std::move(sent.front());
            sent.pop_front();
        }
    }
}

// Sends the next RTP packet of the frame in progress: line segments of whole pixel groups,
// each with its length, line number and pixel offset, the marker on the frame's last packet.
bool FakeRtspServer::Impl::SendPacket(Session& s) {
    const std::size_t lineBytes =
        static_cast<std::size_t>(s.geometry.FrameWidth()) * s.sampling.pgroup / s.sampling.xinc;
    struct Segment {
        std::size_t start, length;
    };
    Segment segments[64];
    int count = 0;
    std::size_t room = MaxPayload - 2;
    const auto pgroup = static_cast<std::size_t>(s.sampling.pgroup);
    // A segment is added only while its header and at least one pixel group fit; at most 64
    // segments per packet.
    while (s.pos < s.frame.size() && count < 64 && room >= 6 + pgroup) {
        std::size_t inLine = s.pos % lineBytes;
        std::size_t length = std::min(lineBytes - inLine, room - 6);
        length -= length % pgroup;
        if (length == 0) break;
        segments[count++] = {s.pos, length};
        room -= 6 + length;
        s.pos += length;
    }
    const bool last = s.pos >= s.frame.size();

    // Four spare bytes in front of the RTP header hold the interleaved framing when the session
    // uses TCP.
    std::uint8_t packet[4 + 12 + MaxPayload];
    std::uint8_t* rtp = packet + 4;
    // RTP version 2 with no padding, extension or CSRCs; the marker bit is set only on the packet
    // that ends the frame.
    rtp[0] = 0x80;
    rtp[1] = static_cast<std::uint8_t>((last ? 0x80 : 0) | PayloadType);
    PutBe(rtp + 2, 2, s.seq & 0xFFFF);
    PutBe(rtp + 4, 4, s.timestamp);
    PutBe(rtp + 8, 4, s.ssrc);
    std::uint8_t* p = rtp + 12;
    PutBe(p, 2, s.seq >> 16);
    p += 2;
    for (int i = 0; i < count; ++i) {
        std::size_t line = segments[i].start / lineBytes;
        std::size_t offset = segments[i].start % lineBytes / pgroup * s.sampling.xinc;
        PutBe(p, 2, static_cast<std::uint32_t>(segments[i].length));
        PutBe(p + 2, 2, static_cast<std::uint32_t>(line & 0x7FFF));
        // The top bit of a segment's offset says another segment header follows, so it is clear on
        // the last one.
        PutBe(p + 4, 2,
              static_cast<std::uint32_t>((offset & 0x7FFF) | (i + 1 < count ? 0x8000 : 0)));
        p += 6;
    }
    for (int i = 0; i < count; ++i) {
        std::memcpy(p, s.frame.data() + segments[i].start, segments[i].length);
        p += segments[i].length;
    }
    ++s.seq;
    if (last) s.framing = false;
    // The frame's end time is recorded when its last packet is built, before the packet is sent.
    if (last) MarkSent(s.number);
    const auto rtpSize = static_cast<std::size_t>(p - rtp);

    if (s.tcp) {
        // Interleaved framing on channel 0, followed by the 2-byte big-endian RTP size.
        packet[0] = '$';
        packet[1] = 0;
        PutBe(packet + 2, 2, static_cast<std::uint32_t>(rtpSize));
        return SendAll(s, packet, rtpSize + 4);
    }
    sockaddr_in to = s.peer;
    to.sin_port = htons(static_cast<std::uint16_t>(s.clientPort));
    // Datagrams go from the shared RTP socket to the peer's address at the port it gave in SETUP.
    sendto(rtpFd, rtp, rtpSize, MSG_NOSIGNAL, reinterpret_cast<sockaddr*>(&to), sizeof to);
    return true;  // a lost datagram is the receiver's affair, as on a network
}

// Starts a frame when one is due and sends a burst of packets when its time has come; false only
// when a send on the connection fails. Pausing stops new frames but lets a frame in progress
// finish.
bool FakeRtspServer::Impl::Pump(Session& s) {
    auto now = SteadyClock::now();
    if (!s.framing && s.playing && now >= s.nextFrame && now >= s.firstAllowed) {
        double rate;
        bool on;
        {
            std::lock_guard<std::mutex> lock(mu);
            rate = fps;
            on = sending;
        }
        if (!on) return true;
        auto period = std::chrono::duration_cast<SteadyClock::duration>(
            std::chrono::duration<double>(1.0 / rate));
        StartFrame(s);
        // The frame is sent in bursts of 8 packets spread over 4/5 of the period. At 15 fps, with
        // 614400 bytes, there are 614400/11200 + 1 = 55 bursts and a pause of 66.7 ms * 0.8 / 55,
        // about 0.97 ms, which lies within the 0.1 to 2 ms clamp.
        const std::size_t bursts = s.frame.size() / (MaxPayload * PacketsPerBurst) + 1;
        s.burstPause = std::clamp<SteadyClock::duration>(period * 4 / 5 / bursts, MinBurstPause,
                                                         MaxBurstPause);
        // Advances the RTP clock at 90 kHz per frame, forced odd: at 15 fps, 6000 | 1 = 6001.
        s.timestamp += static_cast<std::uint32_t>(90000.0 / rate) | 1u;
        // The next picture keeps the cadence; after a pause (or a sending thread held back for
        // longer than a picture's time) the stream goes on from now instead of sending the
        // pictures it missed back to back, as a camera's sensor does.
        s.nextFrame += period;
        if (s.nextFrame <= now) s.nextFrame = now + period;
        // The first burst of the new frame is due immediately.
        s.nextBurst = now;
    }
    if (s.framing && now >= s.nextBurst) {
        // Interleaved packets lose nothing and need no spreading; a whole frame at once costs
        // one wake-up instead of dozens, which a busy machine stretches into long pauses.
        for (int i = 0; (s.tcp || i < PacketsPerBurst) && s.framing; ++i)
            if (!SendPacket(s)) return false;
        s.nextBurst = SteadyClock::now() + s.burstPause;
    }
    return true;
}

// Sends on the non-blocking connection. While the client does not read, what it sends is
// kept for later (a client that closes sends TEARDOWN and stops reading interleaved data).
bool FakeRtspServer::Impl::SendAll(Session& s, const std::uint8_t* data, std::size_t size) {
    std::size_t done = 0;
    auto end = SteadyClock::now() + std::chrono::milliseconds(SendTimeoutMs);
    while (done < size) {
        ssize_t n = send(s.fd, data + done, size - done, MSG_NOSIGNAL);
        if (n > 0) {
            done += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK)) return false;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
        if (left.count() <= 0) return false;  // the client stopped reading
        pollfd p[2] = {{s.fd, POLLIN | POLLOUT, 0}, {wakeFd, POLLIN, 0}};
        // The wait is capped by the time left; when the stop flag is set, the wake fd makes it
        // return at once.
        poll(p, 2, static_cast<int>(left.count()));
        if (stopping.load()) return false;
        if ((p[0].revents & POLLIN) != 0) {
            char buf[4096];
            ssize_t got = recv(s.fd, buf, sizeof buf, 0);
            if (got > 0) s.in.append(buf, static_cast<std::size_t>(got));
            if (got == 0 || s.in.size() > MaxRequestBytes) return false;
        }
    }
    return true;
}

// Holds the address to serve on and the callback that gives the stream geometry; nothing is bound
// until Start.
FakeRtspServer::FakeRtspServer(std::string ip, std::function<FakeStreamGeometry()> geometry)
    : impl_(std::make_unique<Impl>()) {
    impl_->ip = std::move(ip);
    impl_->geometry = std::move(geometry);
}

FakeRtspServer::~FakeRtspServer() {
    Stop();
}

void FakeRtspServer::Start() {
    // A second Start while running does nothing.
    if (impl_->acceptor.joinable()) return;
    impl_->wakeFd = eventfd(0, EFD_CLOEXEC);
    try {
        if (impl_->wakeFd < 0) throw std::runtime_error("fake camera: eventfd failed");
        impl_->BindSockets();
    } catch (...) {
        impl_->CloseSockets();
        throw;
    }
    // Cleared before the thread starts so a server stopped earlier can run again.
    impl_->stopping.store(false);
    impl_->acceptor = std::thread([this] { impl_->AcceptLoop(); });
}

// The acceptor is joined, and through it every connection thread, before the sockets are closed,
// so no thread uses a closed or reused descriptor. Stop without Start, or a second Stop, does
// nothing.
void FakeRtspServer::Stop() {
    if (!impl_->acceptor.joinable()) return;
    impl_->stopping.store(true);
    eventfd_write(impl_->wakeFd, 1);
    impl_->acceptor.join();
    impl_->CloseSockets();
}

void FakeRtspServer::EndSessions() {
    // Passes to ShutdownAll on the connection threads; the server itself keeps listening.
    impl_->connections.ShutdownAll();
}

void FakeRtspServer::SetFrameRate(double fps) {
    // Written as a negation so that NaN is rejected as well as values outside (0, 1000].
    if (!(fps > 0.0 && fps <= 1000.0)) throw std::invalid_argument("fake camera: frame rate");
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->fps = fps;
}

void FakeRtspServer::SetSending(bool on) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->sending = on;
}

void FakeRtspServer::SetFirstFrameDelay(int ms) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Negative delays count as zero; a new delay applies to connections whose first PLAY comes
    // later.
    impl_->firstDelayMs = std::max(0, ms);
}

void FakeRtspServer::SetImages(std::vector<std::uint8_t> image1, std::vector<std::uint8_t> image2) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->image1 = std::move(image1);
    impl_->image2 = std::move(image2);
}

void FakeRtspServer::SetHeaderField(int offset, int size, std::uint32_t value) {
    // Fields must be 1, 2 or 4 bytes and lie wholly inside the 640-byte header; they accumulate
    // until ClearHeaderFields.
    if (!(size == 1 || size == 2 || size == 4) || offset < 0 ||
        offset + size > static_cast<int>(HeaderBytes))
        throw std::invalid_argument("fake camera: header field outside the header");
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->fields.push_back({offset, size, value});
}

void FakeRtspServer::ClearHeaderFields() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->fields.clear();
}

void FakeRtspServer::AddFault(const RtspFaultSpec& rule) {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Rules are tried in the order added; see TakeFault for how counts are used up.
    impl_->faults.push_back(rule);
}

void FakeRtspServer::ClearFaults() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->faults.clear();
}

std::vector<FakePicture> FakeRtspServer::SentPictures() const {
    // The pictures are copied outside the lock, which the sending threads take for every
    // frame: 32 full-size copies under a sanitizer on a busy machine pause the stream for
    // longer than a receiver bears.
    std::vector<std::shared_ptr<const FakePicture>> kept;
    {
        std::lock_guard<std::mutex> lock(impl_->mu);
        kept.assign(impl_->sent.begin(), impl_->sent.end());
    }
    std::vector<FakePicture> pictures;
    pictures.reserve(kept.size());
    for (const auto& p : kept) pictures.push_back(*p);
    return pictures;
}

std::uint64_t FakeRtspServer::SentPictureCount() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->sentCount;
}

std::vector<FakeSendTimes> FakeRtspServer::SendTimes() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    // Returns a copy, oldest first; an unfinished frame has an empty end time.
    return {impl_->sendTimes.begin(), impl_->sendTimes.end()};
}

std::vector<FakeRtspRequest> FakeRtspServer::Requests() const {
    std::lock_guard<std::mutex> lock(impl_->mu);
    return impl_->requests;
}

void FakeRtspServer::ClearRequests() {
    std::lock_guard<std::mutex> lock(impl_->mu);
    impl_->requests.clear();
}

int FakeRtspServer::PlayingSessions() const {
    // Read without the lock, since the counter is atomic.
    return impl_->playing.load();
}

// Checks whether the UDP pair port and port+1 can both be bound on any address, releasing each
// socket at once; a socket that cannot be created counts as not free.
bool RtpPortsFree(int port) {
    for (int i = 0; i < 2; ++i) {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        if (fd < 0) return false;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port + i));
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        const bool bound = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
        close(fd);
        if (!bound) return false;
    }
    return true;
}

int FreeRtpPort() {
    // The starting point is random, so concurrent test processes tend to probe different pairs.
    static std::atomic<unsigned> next{RandomWord()};
    // Below the kernel's ephemeral range, so no outgoing connection takes the port meanwhile.
    constexpr unsigned First = 10000, Pairs = (32760 - First) / 2;
    for (unsigned tries = 0; tries < Pairs; ++tries) {
        // Pairs = (32760 - 10000) / 2 = 11380, so the ports are the even numbers from 10000 to
        // 32758, and each pair is tried at most once per call.
        const int port = static_cast<int>(First + 2 * (next.fetch_add(1) % Pairs));
        if (RtpPortsFree(port)) return port;
    }
    throw std::runtime_error("fake camera: no free RTP port pair");
}

}  // namespace zorv::test
