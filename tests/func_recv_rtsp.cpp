// The receivers' RTSP client against the fake camera's stream: pictures of every size and
// generation arrive byte-equal over UDP and TCP, the ports asked for, the six open attempts,
// stopping (also a frozen camera), a stream that ends, and streams it cannot use.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/trace_capture.h"
#include "rtsp_if.h"

namespace zorv::receiver {
namespace {

using Bytes = std::vector<std::uint8_t>;
using SteadyClock = std::chrono::steady_clock;
using test::FakeCamera;
using test::RtspFault;
using test::RtspFaultSpec;

// Collects what a client hands over: pictures (type 1 values turned back into the
// big-endian bytes they came from) and end causes.
class Collector {
  public:
    void Attach(RtspIf& rtsp) {
        rtsp.ReceivedEvent.Add([this](const Bytes& p) { Add(p); });
        rtsp.ReceivedValuesEvent.Add([this](const std::vector<std::uint16_t>& v) {
            Bytes b(2 * v.size());
            for (std::size_t i = 0; i < v.size(); ++i) {
                b[2 * i] = static_cast<std::uint8_t>(v[i] >> 8);
                b[2 * i + 1] = static_cast<std::uint8_t>(v[i]);
            }
            Add(b);
        });
        rtsp.DisconnectedEvent.Add([this](DisconnectCause c) {
            std::lock_guard<std::mutex> lock(mu_);
            causes_.push_back(c);
            cv_.notify_all();
        });
    }
    bool WaitPictures(std::size_t n, int ms = 30000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return pictures_.size() >= n; });
    }
    bool WaitCauses(std::size_t n, int ms = 30000) {
        std::unique_lock<std::mutex> lock(mu_);
        return cv_.wait_for(lock, std::chrono::milliseconds(ms),
                            [&] { return causes_.size() >= n; });
    }
    std::vector<Bytes> Pictures() {
        std::lock_guard<std::mutex> lock(mu_);
        return pictures_;
    }
    // The pictures received from the given one on.
    std::vector<Bytes> PicturesFrom(std::size_t first) {
        std::lock_guard<std::mutex> lock(mu_);
        return {pictures_.begin() + static_cast<std::ptrdiff_t>(std::min(first, pictures_.size())),
                pictures_.end()};
    }
    std::vector<DisconnectCause> Causes() {
        std::lock_guard<std::mutex> lock(mu_);
        return causes_;
    }

  private:
    void Add(const Bytes& b) {
        std::lock_guard<std::mutex> lock(mu_);
        pictures_.push_back(b);
        cv_.notify_all();
    }
    std::mutex mu_;
    std::condition_variable cv_;
    std::vector<Bytes> pictures_;
    std::vector<DisconnectCause> causes_;
};

// A fake camera streaming at 10 pictures a second and a client for it.
struct Stream {
    FakeCamera camera;
    Collector got;
    std::unique_ptr<RtspIf> rtsp;

    Stream(int type, int downscale, int images, int port = test::FreeRtpPort()) {
        camera.PlayCameraType(type);
        camera.SetValue("Downscale", std::to_string(downscale));
        camera.SetValue("NumOfOutputImage", std::to_string(images));
        camera.SetFrameRate(10);
        camera.StartStream();
        rtsp = std::make_unique<RtspIf>(camera.Ip(), static_cast<std::uint16_t>(port), 800,
                                        type == 1 ? Generation::Type1 : Generation::Type2);
        got.Attach(*rtsp);
    }
    ~Stream() { rtsp.reset(); }  // stops the thread before the collector goes

    // How many of the pictures received equal one that the camera sent.
    std::size_t SentCount() {
        auto sent = camera.SentPictures();
        std::size_t n = 0;
        for (const Bytes& p : got.Pictures()) {
            bool found = false;
            for (const auto& s : sent) found = found || s.bytes == p;
            n += found ? 1 : 0;
        }
        return n;
    }
    bool AllSent() { return SentCount() == got.Pictures().size(); }
    // Compares the pictures received since the last look with the ones the camera still keeps
    // (its most recent), so that each is compared soon after it arrived.
    void Look() {
        const auto sent = camera.SentPictures();
        for (const Bytes& p : got.PicturesFrom(looked)) {
            ++looked;
            exact += std::any_of(sent.begin(), sent.end(),
                                 [&](const test::FakePicture& s) { return s.bytes == p; })
                         ? 1
                         : 0;
        }
    }
    // Waits until n of the pictures received equal one that the camera sent, for at most ms.
    bool WaitSent(std::size_t n, int ms) {
        const auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
        for (Look(); exact < n; Look()) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(end - SteadyClock::now());
            if (left.count() <= 0 || !got.WaitPictures(looked + 1, static_cast<int>(left.count())))
                return false;
        }
        return true;
    }
    std::size_t looked = 0;  // pictures compared so far
    std::size_t exact = 0;   // of them equal to one that was sent
    int Count(const std::string& entry) {
        int n = 0;
        for (const std::string& e : camera.RtspLog()) n += e == entry ? 1 : 0;
        return n;
    }
};

template <typename Pred>
bool WaitFor(Pred pred, int ms = 30000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (SteadyClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Every divisor, both generations, one and two images: each picture handed over has the
// camera's length and equals one that was sent. A UDP datagram lost on a loaded machine
// spoils its picture, so over UDP two exact pictures suffice, however many spoiled ones come
// between.
void ExpectEverySizeArrives(bool tcp) {
    struct Case {
        int type;
        int images;
    };
    const int divisors[] = {1, 2, 4, 8, 10, 16, 20};
    for (const Case c : {Case{2, 1}, Case{2, 2}, Case{1, 1}}) {
        for (int n = 0; n < 7; ++n) {
            const int d = divisors[n];
            SCOPED_TRACE("type " + std::to_string(c.type) + " images " + std::to_string(c.images) +
                         " divisor " + std::to_string(d));
            Stream s(c.type, n, c.images);
            if (tcp) s.camera.AddRtspFault(RtspFaultSpec{RtspFault::UdpUnsupported});
            const std::size_t w = 640 / d, h = 480 / d;
            const std::size_t length = c.type == 1 ? 2 * w * h : w * (d + h * c.images);
            ASSERT_EQ(s.rtsp->Run(), 0);
            const bool arrived = s.WaitSent(2, 60000);
            s.rtsp->Stop();
            s.Look();
            ASSERT_TRUE(arrived) << s.looked << " pictures, " << s.exact << " of them as sent";
            for (const Bytes& p : s.got.Pictures()) EXPECT_EQ(p.size(), length);
            if (tcp) {
                EXPECT_EQ(s.exact, s.looked);
            }
            EXPECT_EQ(s.Count("SETUP tcp"), tcp ? 1 : 0);
            EXPECT_EQ(s.got.Causes(), std::vector<DisconnectCause>{DisconnectCause::User});
        }
    }
}

TEST(RecvRtsp, EverySizeArrivesOverUdp) {
    ExpectEverySizeArrives(false);
}

TEST(RecvRtsp, EverySizeArrivesOverTcp) {
    ExpectEverySizeArrives(true);
}

TEST(RecvRtsp, AsksForItsPortsWithinTheRange) {
    const int p = test::FreeRtpPort();
    struct Case {
        int created;      // the port the client is created with
        int setAgain;     // -1: not set again before the run
        const char* udp;  // the SETUP the camera sees
        const char* trace;
    };
    const std::string odd = std::to_string(p + 1);
    const Case cases[] = {
        {p + 1, -1, nullptr, nullptr},  // rounded down to p: asks for p to p + 2
        {p + 1, p + 1, nullptr, nullptr},
        {65534, -1, "SETUP udp 65534-65535", "min_port=65534 max_port=65535"},
        {65534, 65535, "SETUP udp 65534-65535", "min_port=65534 max_port=65535"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.created) + " then " + std::to_string(c.setAgain));
        test::TraceCapture trace;
        Stream s(2, 6, 1, c.created);
        if (c.setAgain >= 0) s.rtsp->ReceivePort(static_cast<std::uint16_t>(c.setAgain));
        ASSERT_EQ(s.rtsp->Run(), 0);
        ASSERT_TRUE(s.got.WaitPictures(1));
        s.rtsp->Stop();
        int first = c.setAgain >= 0 ? c.setAgain : c.created & ~1;
        std::string setup = c.udp != nullptr ? c.udp
                                             : "SETUP udp " + std::to_string(first) + "-" +
                                                   std::to_string(first + 1);
        EXPECT_EQ(s.Count(setup), 1);
        std::string options = c.trace != nullptr ? c.trace
                                                 : "min_port=" + std::to_string(first) +
                                                       " max_port=" + std::to_string(first + 2);
        EXPECT_EQ(trace.Count("timeout=800000 " + options), 1);
    }
}

// A UDP socket bound to 127.0.0.1:port, as another program on this machine may hold a port:
// the client's bind to the same port on every address fails.
class HeldPort {
  public:
    explicit HeldPort(int port) : fd_(socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound_ = fd_ >= 0 && bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    }
    ~HeldPort() {
        if (fd_ >= 0) close(fd_);
    }
    HeldPort(const HeldPort&) = delete;
    HeldPort& operator=(const HeldPort&) = delete;
    bool Bound() const { return bound_; }

  private:
    int fd_;
    bool bound_ = false;
};

TEST(RecvRtsp, SixAttemptsThenOneOpenError) {
    struct Case {
        const char* name;
        std::function<void(FakeCamera&)> fault;
        int describes;
        bool portHeld;  // the client's RTP port held by another socket
    };
    const Case cases[] = {
        {"DESCRIBE refused",
         [](FakeCamera& c) {
             c.AddRtspFault(RtspFaultSpec{RtspFault::Status, "DESCRIBE", 404});
         },
         6, false},
        {"silent at DESCRIBE",
         [](FakeCamera& c) {
             c.AddRtspFault(RtspFaultSpec{RtspFault::Silent, "DESCRIBE"});
         },
         6, false},
        {"no listener", [](FakeCamera& c) { c.StopStream(); }, 0, false},
        // The camera answers, but the port to receive its stream on is taken on this machine.
        // (A taken RTCP port alone is no failure: the stream library then takes other ports.)
        {"RTP port in use", [](FakeCamera&) {}, 6, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TraceCapture trace;
        const int port = test::FreeRtpPort();
        Stream s(2, 6, 1, port);
        c.fault(s.camera);
        std::optional<HeldPort> held;
        if (c.portHeld) {
            held.emplace(port);
            ASSERT_TRUE(held->Bound());
        }
        auto start = SteadyClock::now();
        EXPECT_EQ(s.rtsp->Run(), 0);
        EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(8));
        ASSERT_TRUE(WaitFor([&] { return !s.rtsp->EnabledThread(); }));
        EXPECT_EQ(s.got.Causes(), std::vector<DisconnectCause>{DisconnectCause::OpenError});
        EXPECT_EQ(s.Count("DESCRIBE"), c.describes);
        EXPECT_EQ(trace.Count("RTSP open attempt"), 6);
        // The cause is named once, and only when the port is taken.
        EXPECT_EQ(trace.Count("is in use on this machine"), c.portHeld ? 1 : 0);
        EXPECT_EQ(trace.Count("RTP port " + std::to_string(port) + " is in use on this machine"),
                  c.portHeld ? 1 : 0);
        EXPECT_EQ(trace.Count("TEARDOWN"), 0);
        EXPECT_TRUE(s.got.Pictures().empty());
        s.rtsp->Stop();
        EXPECT_EQ(s.got.Causes().size(), 1u);
    }
}

TEST(RecvRtsp, StopEndsTheThreadWithOneUserEndEvenWhenFrozen) {
    for (bool frozen : {false, true}) {
        SCOPED_TRACE(frozen ? "frozen camera" : "answering camera");
        Stream s(2, 2, 1);
        ASSERT_EQ(s.rtsp->Run(), 0);
        EXPECT_EQ(s.rtsp->Run(), -1);  // while alive
        ASSERT_TRUE(s.got.WaitPictures(2));
        EXPECT_TRUE(s.rtsp->EnabledThread());
        if (frozen) {
            s.camera.AddRtspFault(RtspFaultSpec{RtspFault::Silent, "PAUSE"});
            s.camera.StopSending();
        }
        auto start = SteadyClock::now();
        s.rtsp->Stop();
        EXPECT_LT(SteadyClock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(s.rtsp->EnabledThread());
        EXPECT_EQ(s.got.Causes(), std::vector<DisconnectCause>{DisconnectCause::User});
        EXPECT_EQ(s.Count("PAUSE"), 1);
        if (!frozen) {
            EXPECT_TRUE(WaitFor([&] { return s.Count("TEARDOWN") == 1; }));
            EXPECT_TRUE(WaitFor([&] { return s.camera.PlayingSessions() == 0; }));
        }
        s.rtsp->Stop();  // no thread: nothing more happens
        EXPECT_EQ(s.got.Causes().size(), 1u);
    }
}

// Over UDP a pause of a few seconds goes on on the same thread, and only a stream that stays
// silent ends it; interleaved over TCP the pictures share the control connection and its
// socket time-out, which ends the thread during the pause. Either way the end is User, and
// Run starts the stream again.
TEST(RecvRtsp, PauseGoesOnOverUdpAndASilentStreamEndsTheThread) {
    for (bool tcp : {false, true}) {
        SCOPED_TRACE(tcp ? "tcp" : "udp");
        Stream s(1, 3, 1);
        if (tcp) s.camera.AddRtspFault(RtspFaultSpec{RtspFault::UdpUnsupported});
        ASSERT_EQ(s.rtsp->Run(), 0);
        ASSERT_TRUE(s.got.WaitPictures(1));
        s.camera.StopSending();
        std::this_thread::sleep_for(std::chrono::seconds(3));
        EXPECT_EQ(s.rtsp->EnabledThread(), !tcp);
        if (!tcp) {
            s.camera.ResumeSending();
            ASSERT_TRUE(s.got.WaitPictures(s.got.Pictures().size() + 2));
            EXPECT_TRUE(s.got.Causes().empty());
            s.camera.StopSending();
            const auto silent = SteadyClock::now();
            ASSERT_TRUE(s.got.WaitCauses(1, 30000));
            EXPECT_GT(SteadyClock::now() - silent, std::chrono::seconds(5));
        }
        EXPECT_TRUE(WaitFor([&] { return !s.rtsp->EnabledThread(); }));
        EXPECT_EQ(s.got.Causes(), std::vector<DisconnectCause>{DisconnectCause::User});
        EXPECT_EQ(s.Count("PLAY"), 1);

        s.camera.ResumeSending();
        const std::size_t before = s.got.Pictures().size();
        ASSERT_EQ(s.rtsp->Run(), 0);  // the finished thread is joined and replaced
        ASSERT_TRUE(s.got.WaitPictures(before + 2));
        s.rtsp->Stop();
        EXPECT_TRUE(s.AllSent());
        EXPECT_EQ(s.Count("DESCRIBE"), 2);
        EXPECT_EQ(s.got.Causes().size(), 2u);
    }
}

// An opened stream without media ends at once through the tear-down; a 4:2:0 plane is too
// small for type-1 values, so nothing is handed over while reading goes on.
TEST(RecvRtsp, UnusableStreamsHandOverNothing) {
    struct Case {
        const char* name;
        int type;
        RtspFault fault;
        bool readingGoesOn;
    };
    const Case cases[] = {
        {"no media", 2, RtspFault::NoMedia, false},
        {"4:2:0 for type 1", 1, RtspFault::Sampling420, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::TraceCapture trace;
        Stream s(c.type, 3, 1);
        s.camera.AddRtspFault(RtspFaultSpec{c.fault, "DESCRIBE"});
        ASSERT_EQ(s.rtsp->Run(), 0);
        if (c.readingGoesOn) {
            ASSERT_TRUE(WaitFor([&] { return s.camera.SentPictureCount() >= 5; }));
            EXPECT_TRUE(s.rtsp->EnabledThread());
        } else {
            ASSERT_TRUE(s.got.WaitCauses(1));
            EXPECT_EQ(trace.Count("without media"), 1);
            EXPECT_EQ(trace.Count("TEARDOWN"), 1);
        }
        s.rtsp->Stop();
        EXPECT_EQ(s.got.Causes(), std::vector<DisconnectCause>{DisconnectCause::User});
        EXPECT_TRUE(s.got.Pictures().empty());
    }
}

TEST(RecvRtsp, LateFirstFrameStillArrivesAndNothingReachesTheConsole) {
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    {
        Stream s(2, 4, 2);
        s.camera.SetFirstFrameDelay(1500);  // longer than the socket time-out
        ASSERT_EQ(s.rtsp->Run(), 0);
        EXPECT_TRUE(s.got.WaitPictures(2, 8000));
        s.rtsp->Stop();
        EXPECT_TRUE(s.AllSent());
    }
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

}  // namespace
}  // namespace zorv::receiver
