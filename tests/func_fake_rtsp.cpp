// The fake camera's RTSP stream, as a small FFmpeg client sees it: pictures of each camera
// generation arrive byte for byte over UDP and TCP, the client's fallbacks work against it,
// and its faults show the way a receiver must meet them.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "platform/http_get.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/pixdesc.h>
}

namespace zorv::test {
namespace {

using SteadyClock = std::chrono::steady_clock;
using Bytes = std::vector<std::uint8_t>;

// A minimal stream reader on FFmpeg's current API: every call is bounded by its deadline.
class StreamClient {
  public:
    StreamClient() { av_log_set_level(AV_LOG_QUIET); }
    ~StreamClient() { Close(); }
    StreamClient(const StreamClient&) = delete;
    StreamClient& operator=(const StreamClient&) = delete;

    // Opens the camera's stream; `transport` "" lets FFmpeg choose (UDP first, then TCP).
    int Open(const std::string& ip, const std::string& transport, int port,
             int timeoutUs = 800000) {
        Close();
        deadline_ = SteadyClock::now() + std::chrono::seconds(8);
        format_ = avformat_alloc_context();
        format_->interrupt_callback = {&StreamClient::Interrupted, this};
        AVDictionary* options = nullptr;
        if (!transport.empty()) av_dict_set(&options, "rtsp_transport", transport.c_str(), 0);
        av_dict_set(&options, "timeout", std::to_string(timeoutUs).c_str(), 0);
        av_dict_set(&options, "min_port", std::to_string(port).c_str(), 0);
        av_dict_set(&options, "max_port", std::to_string(port + 2).c_str(), 0);
        const std::string url = "rtsp://" + ip + ":8554/unicast";
        int r = avformat_open_input(&format_, url.c_str(), nullptr, &options);
        av_dict_free(&options);
        if (r < 0) return r;  // FFmpeg has freed the context
        if (format_->nb_streams < 1) return AVERROR_STREAM_NOT_FOUND;
        const AVCodecParameters* par = format_->streams[0]->codecpar;
        const AVCodec* decoder = avcodec_find_decoder(par->codec_id);
        if (decoder == nullptr) return AVERROR_DECODER_NOT_FOUND;
        codec_ = avcodec_alloc_context3(decoder);
        if ((r = avcodec_parameters_to_context(codec_, par)) < 0) return r;
        if ((r = avcodec_open2(codec_, decoder, nullptr)) < 0) return r;
        frame_ = av_frame_alloc();
        packet_ = av_packet_alloc();
        return 0;
    }

    // Reads until the decoder yields a frame; 0 or FFmpeg's error.
    int NextFrame(SteadyClock::duration limit = std::chrono::seconds(5)) {
        deadline_ = SteadyClock::now() + limit;
        while (true) {
            int r = avcodec_receive_frame(codec_, frame_);
            if (r == 0) return 0;
            if (r != AVERROR(EAGAIN)) return r;
            if ((r = av_read_frame(format_, packet_)) < 0) return r;
            avcodec_send_packet(codec_, packet_);
            av_packet_unref(packet_);
        }
    }

    // The picture a receiver takes from the decoded frame: the first W x H bytes of the
    // first plane (type 2), or its first 2 x W x H bytes (type 1); empty when the plane
    // holds fewer bytes.
    Bytes Picture(int type) const {
        std::size_t size =
            static_cast<std::size_t>(frame_->width) * frame_->height * (type == 1 ? 2 : 1);
        if (frame_->linesize[0] <= 0 ||
            static_cast<std::size_t>(frame_->linesize[0]) * frame_->height < size)
            return {};
        return Bytes(frame_->data[0], frame_->data[0] + size);
    }

    const AVFrame* Frame() const { return frame_; }
    const AVCodecContext* Codec() const { return codec_; }
    const AVFormatContext* Format() const { return format_; }

    // Closing sends TEARDOWN.
    void Close() {
        deadline_ = SteadyClock::now() + std::chrono::seconds(3);
        av_packet_free(&packet_);
        av_frame_free(&frame_);
        avcodec_free_context(&codec_);
        avformat_close_input(&format_);
    }

  private:
    static int Interrupted(void* self) {
        return SteadyClock::now() > static_cast<StreamClient*>(self)->deadline_ ? 1 : 0;
    }

    SteadyClock::time_point deadline_{};
    AVFormatContext* format_ = nullptr;
    AVCodecContext* codec_ = nullptr;
    AVFrame* frame_ = nullptr;
    AVPacket* packet_ = nullptr;
};

std::uint32_t Be(const Bytes& b, std::size_t at, int size) {
    std::uint32_t v = 0;
    for (int i = 0; i < size; ++i) v = (v << 8) | b.at(at + i);
    return v;
}

template <typename Pred>
bool WaitFor(Pred pred, int ms = 3000) {
    auto end = SteadyClock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (SteadyClock::now() > end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

// Receives pictures until `count` of them are pictures that the camera sent, in order. Over
// UDP a client starved of processor time loses datagrams from its full socket buffer, so up
// to `lossAllowed` pictures may differ; a fault of the stream spoils every picture. The sent
// pictures are fetched afterwards: copying them meanwhile would hold up the reading. The last
// picture matched goes to `matchedPicture`.
void ExpectPicturesSent(StreamClient& client, const FakeCamera& camera, int type, int count,
                        int lossAllowed = 0, Bytes* matchedPicture = nullptr) {
    std::vector<Bytes> received;
    for (int i = 0; i < count + lossAllowed; ++i) {
        ASSERT_EQ(client.NextFrame(), 0) << "picture " << i;
        received.push_back(client.Picture(type));
        ASSERT_FALSE(received.back().empty());
    }
    const auto sent = camera.SentPictures();
    std::uint64_t last = 0;
    int matched = 0;
    for (std::size_t i = 0; i < received.size() && matched < count; ++i) {
        auto match = std::find_if(sent.begin(), sent.end(),
                                  [&](const FakePicture& p) { return p.bytes == received[i]; });
        if (match == sent.end()) continue;
        EXPECT_TRUE(matched == 0 || match->number > last);
        last = match->number;
        ++matched;
        if (matchedPicture != nullptr) *matchedPicture = received[i];
    }
    EXPECT_EQ(matched, count) << "of " << received.size() << " pictures received";
}

void PlayStream(FakeCamera& camera, int type, int downscale, int images) {
    camera.PlayCameraType(type);
    camera.SetValue("Downscale", std::to_string(downscale));
    camera.SetValue("NumOfOutputImage", std::to_string(images));
    camera.SetFrameRate(10);
    camera.StartStream();
}

struct ExactCase {
    const char* name;
    int type;
    int downscale;  // the camera's Downscale number
    int images;
    const char* transport;
    int width;  // the decoded frame
    int height;
    std::size_t bytes;  // the picture a receiver takes
};

void PrintTo(const ExactCase& c, std::ostream* os) {
    *os << c.name;
}

class PicturesArrive : public ::testing::TestWithParam<ExactCase> {};

TEST_P(PicturesArrive, ByteExactWithTheCamerasLayout) {
    const ExactCase& c = GetParam();
    FakeCamera camera;
    PlayStream(camera, c.type, c.downscale, c.images);
    camera.SetValue("DistanceMode", "2");
    camera.SetValue("S_OutputImage1", "3");
    const int port = FreeRtpPort();
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), c.transport, port), 0);
    EXPECT_EQ(client.Codec()->width, c.width);
    EXPECT_EQ(client.Codec()->height, c.height);
    EXPECT_EQ(client.Codec()->pix_fmt, AV_PIX_FMT_UYVY422);
    Bytes pic;
    ExpectPicturesSent(client, camera, c.type, 3, std::string(c.transport) == "udp" ? 2 : 0, &pic);
    if (HasFailure()) return;

    ASSERT_EQ(pic.size(), c.bytes);
    EXPECT_EQ(client.Frame()->linesize[0], 2 * c.width);
    if (c.type == 2) {
        const std::uint32_t w = c.width, h = 480 * w / 640;
        EXPECT_EQ(pic[4], c.images);
        EXPECT_EQ(pic[6], 2);
        EXPECT_EQ(Be(pic, 12, 4), w * h * c.images);
        // Time stamp: year, month, day of week, day, hour, minute, second, ms; UTC.
        std::tm stamp{};
        stamp.tm_year = static_cast<int>(Be(pic, 32, 2)) - 1900;
        stamp.tm_mon = static_cast<int>(Be(pic, 34, 2)) - 1;
        stamp.tm_mday = static_cast<int>(Be(pic, 38, 2));
        stamp.tm_hour = static_cast<int>(Be(pic, 40, 2));
        stamp.tm_min = static_cast<int>(Be(pic, 42, 2));
        stamp.tm_sec = static_cast<int>(Be(pic, 44, 2));
        const std::time_t when = timegm(&stamp);
        EXPECT_LE(std::abs(std::difftime(std::time(nullptr), when)), 10.0);
        EXPECT_EQ(Be(pic, 36, 2), static_cast<std::uint32_t>(stamp.tm_wday));
        EXPECT_LT(Be(pic, 46, 2), 1000u);
        for (int k = 0; k < 2; ++k) {
            const std::size_t at = 128 + 64 * k;
            const bool present = k < c.images;
            SCOPED_TRACE("image " + std::to_string(k + 1));
            EXPECT_EQ(Be(pic, at, 4), present ? w : 0);
            EXPECT_EQ(Be(pic, at + 4, 4), present ? h : 0);
            EXPECT_EQ(pic[at + 8], present ? 1 : 0);
            EXPECT_EQ(pic[at + 9], present ? (k == 0 ? 3 : 4) : 0);  // S_OutputImage1/2
            EXPECT_EQ(Be(pic, at + 12, 4), present ? w * h : 0);
        }
    }

    const std::vector<std::string> opening = {
        "OPTIONS", "DESCRIBE",
        std::string(c.transport) == "tcp"
            ? "SETUP tcp"
            : "SETUP udp " + std::to_string(port) + "-" + std::to_string(port + 1),
        "PLAY"};
    auto log = camera.RtspLog();
    ASSERT_GE(log.size(), opening.size());
    EXPECT_EQ(std::vector<std::string>(log.begin(), log.begin() + 4), opening);
    EXPECT_EQ(camera.PlayingSessions(), 1);
    client.Close();  // TEARDOWN is sent without waiting for the answer
    EXPECT_TRUE(WaitFor([&] { return camera.RtspLog().back() == "TEARDOWN"; }));
    EXPECT_TRUE(WaitFor([&] { return camera.PlayingSessions() == 0; }));
}

// Sizes from the camera's picture table: W x (d + H x images) bytes for type 2, 2 x W x H
// for type 1; the frame is W pixels wide and as many rows high.
INSTANTIATE_TEST_SUITE_P(
    FakeRtsp, PicturesArrive,
    ::testing::Values(ExactCase{"Type2Div1Udp", 2, 0, 1, "udp", 640, 481, 307840},
                      ExactCase{"Type2Div1Tcp", 2, 0, 1, "tcp", 640, 481, 307840},
                      ExactCase{"Type2Div2DualUdp", 2, 1, 2, "udp", 320, 482, 154240},
                      ExactCase{"Type2Div4DualTcp", 2, 2, 2, "tcp", 160, 244, 39040},
                      ExactCase{"Type2Div20Udp", 2, 6, 1, "udp", 32, 44, 1408},
                      ExactCase{"Type1Div1Udp", 1, 0, 1, "udp", 640, 480, 614400},
                      ExactCase{"Type1Div1Tcp", 1, 0, 1, "tcp", 640, 480, 614400},
                      ExactCase{"Type1Div10Udp", 1, 4, 1, "udp", 64, 48, 6144},
                      ExactCase{"Type1Div16Tcp", 1, 5, 1, "tcp", 40, 30, 2400}),
    [](const ::testing::TestParamInfo<ExactCase>& info) { return info.param.name; });

TEST(FakeRtsp, TestImagesTravelAsGiven) {
    FakeCamera camera;
    PlayStream(camera, 2, 3, 2);  // divisor 8: 80 x 60 per image
    Bytes image1(80 * 60), image2(80 * 60);
    for (std::size_t i = 0; i < image1.size(); ++i) {
        image1[i] = static_cast<std::uint8_t>(i % 255);
        image2[i] = static_cast<std::uint8_t>(254 - i % 200);
    }
    camera.SetStreamImages(image1, image2);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    Bytes pic = client.Picture(2);
    ASSERT_EQ(pic.size(), 10240u);
    EXPECT_EQ(Bytes(pic.begin() + 640, pic.begin() + 640 + 4800), image1);
    EXPECT_EQ(Bytes(pic.begin() + 640 + 4800, pic.end()), image2);
}

TEST(FakeRtsp, FirstGenerationValuesTravelBigEndian) {
    FakeCamera camera;
    PlayStream(camera, 1, 6, 1);  // 32 x 24 values
    Bytes values(2 * 32 * 24);
    for (std::size_t i = 0; i < values.size() / 2; ++i) {
        values[2 * i] = static_cast<std::uint8_t>(0xF0 | (i >> 8));  // high byte first
        values[2 * i + 1] = static_cast<std::uint8_t>(i & 0xFF);
    }
    camera.SetStreamImages(values);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    EXPECT_EQ(client.Picture(1), values);
}

// The requests in short form without the client ports: "SETUP udp", "SETUP tcp", ...
std::vector<std::string> Steps(const FakeCamera& camera) {
    std::vector<std::string> out;
    for (const std::string& line : camera.RtspLog())
        out.push_back(line.rfind("SETUP udp", 0) == 0 ? "SETUP udp" : line);
    return out;
}

long long MsSince(SteadyClock::time_point start) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(SteadyClock::now() - start)
        .count();
}

// A plain TCP connection to the camera's RTSP port; -1 on failure.
int ConnectRtsp(const std::string& ip) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(8554);
    if (fd < 0 || inet_pton(AF_INET, ip.c_str(), &addr.sin_addr) != 1 ||
        connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
        if (fd >= 0) close(fd);
        return -1;
    }
    return fd;
}

// Sends one request and returns the reply's head ("" when none comes within a second).
std::string Exchange(int fd, const std::string& request) {
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
        static_cast<ssize_t>(request.size()))
        return "";
    std::string head;
    while (head.find("\r\n\r\n") == std::string::npos) {
        pollfd p{fd, POLLIN, 0};
        char buf[512];
        ssize_t n = poll(&p, 1, 1000) == 1 ? recv(fd, buf, sizeof buf, 0) : -1;
        if (n <= 0) return "";
        head.append(buf, static_cast<std::size_t>(n));
    }
    return head;
}

struct RawCase {
    const char* request;  // method and URI
    const char* headers;  // besides CSeq
    const char* status;   // the reply's status line
};

// Requests FFmpeg does not make on its own: answers and refusals by the camera's rules.
TEST(FakeRtsp, AnswersRequestsByTheirRules) {
    FakeCamera camera;
    PlayStream(camera, 2, 2, 1);
    const RawCase cases[] = {
        {"OPTIONS *", "", "RTSP/1.0 200 OK"},
        {"DESCRIBE rtsp://x:8554/other", "", "RTSP/1.0 404 Not Found"},
        {"SETUP rtsp://x:8554/unicast/track1", "", "RTSP/1.0 461 Unsupported Transport"},
        {"SETUP rtsp://x:8554/unicast/track1", "Transport: RTP/AVP/TCP;interleaved=0-1\r\n",
         "RTSP/1.0 200 OK"},
        {"PLAY rtsp://x:8554/unicast", "Session: 1234\r\n", "RTSP/1.0 454 Session Not Found"},
        {"GET_PARAMETER rtsp://x:8554/unicast", "", "RTSP/1.0 200 OK"},
        {"RECORD rtsp://x:8554/unicast", "", "RTSP/1.0 501 Not Implemented"},
    };
    int fd = ConnectRtsp(camera.Ip());
    ASSERT_GE(fd, 0);
    int cseq = 0;
    for (const RawCase& c : cases) {
        SCOPED_TRACE(c.request);
        const std::string n = std::to_string(++cseq);
        std::string head = Exchange(
            fd, std::string(c.request) + " RTSP/1.0\r\nCSeq: " + n + "\r\n" + c.headers + "\r\n");
        EXPECT_EQ(head.substr(0, head.find("\r\n")), c.status);
        EXPECT_NE(head.find("CSeq: " + n + "\r\n"), std::string::npos);
    }
    std::string options = Exchange(fd, "OPTIONS * RTSP/1.0\r\nCSeq: 9\r\n\r\n");
    EXPECT_NE(options.find("GET_PARAMETER"), std::string::npos);
    close(fd);
    EXPECT_EQ(camera.PlayingSessions(), 0);
}

// PAUSE stops a session's sending (a receiver's tear-down pauses before TEARDOWN); PLAY on the
// same session goes on.
TEST(FakeRtsp, PauseAndPlayOnOneSession) {
    FakeCamera camera;
    PlayStream(camera, 1, 3, 1);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    ASSERT_EQ(av_read_pause(const_cast<AVFormatContext*>(client.Format())), 0);
    EXPECT_EQ(camera.PlayingSessions(), 0);
    ASSERT_EQ(av_read_play(const_cast<AVFormatContext*>(client.Format())), 0);
    EXPECT_EQ(camera.PlayingSessions(), 1);
    ExpectPicturesSent(client, camera, 1, 2);
    auto steps = Steps(camera);
    EXPECT_EQ(std::vector<std::string>(steps.begin() + 3, steps.end()),
              (std::vector<std::string>{"PLAY", "PAUSE", "PLAY"}));
}

struct FallbackCase {
    const char* name;
    void (*arrange)(FakeCamera&);
    const char* transport;
    bool delivers;
    std::vector<std::string> steps;  // until the stream plays or the open fails
};

// FFmpeg's own ways from UDP to TCP, which a receiver that leaves the transport open takes:
// both happen on one RTSP connection.
TEST(FakeRtsp, TransportFallbacksOnOneConnection) {
    const FallbackCase cases[] = {
        {"no packet within the client's time-out: PAUSE, then TCP",
         [](FakeCamera& c) { c.SetFirstFrameDelay(1000); },
         "",
         true,
         {"OPTIONS", "DESCRIBE", "SETUP udp", "PLAY", "PAUSE", "SETUP tcp", "PLAY"}},
        {"461 to UDP, TCP next",
         [](FakeCamera& c) { c.AddRtspFault({.fault = RtspFault::UdpUnsupported}); },
         "",
         true,
         {"OPTIONS", "DESCRIBE", "SETUP udp", "SETUP tcp", "PLAY"}},
        {"461 to a client that takes only UDP",
         [](FakeCamera& c) { c.AddRtspFault({.fault = RtspFault::UdpUnsupported}); },
         "udp",
         false,
         {"OPTIONS", "DESCRIBE", "SETUP udp"}},
    };
    for (const FallbackCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        PlayStream(camera, 2, 1, 1);
        c.arrange(camera);
        StreamClient client;
        int opened = client.Open(camera.Ip(), c.transport, FreeRtpPort());
        if (!c.delivers) {
            EXPECT_LT(opened, 0);
            EXPECT_EQ(Steps(camera), c.steps);
            continue;
        }
        ASSERT_EQ(opened, 0);
        ExpectPicturesSent(client, camera, 2, 2);
        auto steps = Steps(camera);
        ASSERT_GE(steps.size(), c.steps.size());
        EXPECT_EQ(std::vector<std::string>(steps.begin(), steps.begin() + c.steps.size()), c.steps);
    }
}

struct RefusalCase {
    const char* name;
    std::vector<RtspFaultSpec> faults;
    bool listening;
    std::vector<std::string> steps;
};

// Each refusal makes the open fail within the client's time-outs; once the fault is gone the
// same camera streams again.
TEST(FakeRtsp, RefusalsFailTheOpenUntilCleared) {
    const RefusalCase cases[] = {
        {"DESCRIBE refused",
         {{.fault = RtspFault::Status, .method = "DESCRIBE", .status = 404}},
         true,
         {"OPTIONS", "DESCRIBE"}},
        {"SETUP refused",
         {{.fault = RtspFault::Status, .method = "SETUP", .status = 503}},
         true,
         {"OPTIONS", "DESCRIBE", "SETUP udp"}},
        {"silent camera", {{.fault = RtspFault::Silent}}, true, {"OPTIONS"}},
        {"silent after DESCRIBE",
         {{.fault = RtspFault::Silent, .method = "SETUP"}},
         true,
         {"OPTIONS", "DESCRIBE", "SETUP udp"}},
        {"no listener", {}, false, {}},
    };
    for (const RefusalCase& c : cases) {
        SCOPED_TRACE(c.name);
        FakeCamera camera;
        camera.PlayCameraType(2);
        for (const RtspFaultSpec& f : c.faults) camera.AddRtspFault(f);
        if (c.listening) camera.StartStream();
        StreamClient client;
        auto start = SteadyClock::now();
        EXPECT_LT(client.Open(camera.Ip(), "", FreeRtpPort()), 0);
        EXPECT_LT(MsSince(start), 3000);
        EXPECT_EQ(Steps(camera), c.steps);

        camera.ClearRtspFaults();
        camera.StartStream();
        ASSERT_EQ(client.Open(camera.Ip(), "", FreeRtpPort()), 0);
        EXPECT_EQ(client.NextFrame(), 0);
    }
}

TEST(FakeRtsp, CountedFaultAnswersOnlyThatOften) {
    FakeCamera camera;
    camera.PlayCameraType(2);
    camera.AddRtspFault({.fault = RtspFault::Status, .method = "DESCRIBE", .count = 2});
    camera.StartStream();
    StreamClient client;
    EXPECT_LT(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    EXPECT_LT(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    EXPECT_EQ(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
}

// A camera that stops sending ends the client's read by its time-out over either transport;
// the session still counts as playing, and sending resumes on request.
TEST(FakeRtsp, StoppedSendingEndsTheReadAndResumes) {
    for (const char* transport : {"udp", "tcp"}) {
        SCOPED_TRACE(transport);
        FakeCamera camera;
        PlayStream(camera, 1, 2, 1);
        StreamClient client;
        ASSERT_EQ(client.Open(camera.Ip(), transport, FreeRtpPort()), 0);
        ASSERT_EQ(client.NextFrame(), 0);
        camera.StopSending();
        auto start = SteadyClock::now();
        int read = 0;
        for (int i = 0; i < 10 && read == 0; ++i) read = client.NextFrame();  // frames in flight
        EXPECT_LT(read, 0);
        EXPECT_LT(MsSince(start), 3000);
        const std::uint64_t sent = camera.SentPictureCount();
        EXPECT_EQ(camera.PlayingSessions(), 1);
        client.Close();

        camera.ResumeSending();
        ASSERT_EQ(client.Open(camera.Ip(), transport, FreeRtpPort()), 0);
        ExpectPicturesSent(client, camera, 1, 2);
        EXPECT_GT(camera.SentPictureCount(), sent);
    }
}

// After a pause the camera goes on at its frame rate: the pictures the pause left out are not
// sent at once when it resumes, which a receiver keeping only the newest picture would lose.
TEST(FakeRtsp, ResumedSendingKeepsTheFrameRate) {
    FakeCamera camera;
    PlayStream(camera, 2, 4, 1);
    camera.SetFrameRate(4);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    camera.StopSending();
    std::this_thread::sleep_for(std::chrono::seconds(1));  // four pictures' time
    const std::uint64_t first = camera.SentPictureCount();
    camera.ResumeSending();
    Eventually([&] { return camera.SentPictureCount() >= first + 2; }, 10000);
    std::vector<SteadyClock::time_point> starts;
    for (const FakeSendTimes& t : camera.SendTimes())
        if (t.number == first || t.number == first + 1) starts.push_back(t.first);
    ASSERT_EQ(starts.size(), 2u);
    EXPECT_GE(starts[1] - starts[0], std::chrono::milliseconds(200)) << "a quarter second apart";
}

TEST(FakeRtsp, RebootEndsTheSessionsButNotTheListener) {
    FakeCamera camera;
    PlayStream(camera, 2, 2, 1);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    ASSERT_EQ(camera.PlayingSessions(), 1);

    auto reply = platform::HttpGet("http://" + camera.Ip() + "/cgi-bin/reboot", {});
    ASSERT_EQ(reply.body, "OK");
    EXPECT_TRUE(WaitFor([&] { return camera.PlayingSessions() == 0; }));
    EXPECT_EQ(camera.RebootCount(), 1);
    client.Close();  // without reading the cut frame, which FFmpeg 5.1 would leak

    StreamClient again;
    ASSERT_EQ(again.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    EXPECT_EQ(again.NextFrame(), 0);
}

// A session keeps the size its DESCRIBE announced; the next one follows the settings, unless
// the size is pinned (a camera that ignores its down-scaling).
TEST(FakeRtsp, SizeFollowsTheSettingsAtDescribeUnlessPinned) {
    FakeCamera camera;
    PlayStream(camera, 2, 0, 1);
    StreamClient first;
    ASSERT_EQ(first.Open(camera.Ip(), "tcp", FreeRtpPort()), 0);
    ASSERT_EQ(first.NextFrame(), 0);

    camera.SetValue("Downscale", "2");
    EXPECT_EQ(camera.StreamGeometry().PictureBytes(), 19840u);
    ExpectPicturesSent(first, camera, 2, 2);
    EXPECT_EQ(first.Picture(2).size(), 307840u);

    StreamClient second;
    ASSERT_EQ(second.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
    ASSERT_EQ(second.NextFrame(), 0);
    EXPECT_EQ(second.Picture(2).size(), 19840u);

    camera.PinStreamSize(1);
    StreamClient third;
    ASSERT_EQ(third.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
    ExpectPicturesSent(third, camera, 2, 1, 2);
    EXPECT_EQ(third.Picture(2).size(), 307840u);
    EXPECT_THROW(camera.PinStreamSize(3), std::invalid_argument);
}

TEST(FakeRtsp, OverriddenHeaderFieldsArriveAsSet) {
    FakeCamera camera;
    PlayStream(camera, 2, 1, 1);
    camera.SetHeaderField(4, 1, 3);      // output mode
    camera.SetHeaderField(32, 2, 3001);  // year
    camera.SetHeaderField(128, 4, 0xFFFFFFFF);
    StreamClient client;
    ASSERT_EQ(client.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
    Bytes pic;
    ExpectPicturesSent(client, camera, 2, 1, 2, &pic);
    ASSERT_EQ(pic.size(), 77440u);
    EXPECT_EQ(pic[4], 3);
    EXPECT_EQ(Be(pic, 32, 2), 3001u);
    EXPECT_EQ(Be(pic, 128, 4), 0xFFFFFFFFu);
    EXPECT_EQ(Be(pic, 132, 4), 240u);  // the fields around keep their values

    camera.ClearHeaderFields();
    for (int i = 0; i < 10 && pic[4] != 1; ++i) {
        ASSERT_EQ(client.NextFrame(), 0);
        pic = client.Picture(2);
    }
    EXPECT_EQ(pic[4], 1);
    EXPECT_THROW(camera.SetHeaderField(638, 4, 0), std::invalid_argument);
}

TEST(FakeRtsp, SdpWithoutMediaOpensAStreamWithoutStreams) {
    FakeCamera camera;
    camera.PlayCameraType(2);
    camera.AddRtspFault({.fault = RtspFault::NoMedia});
    camera.StartStream();
    StreamClient client;
    EXPECT_EQ(client.Open(camera.Ip(), "", FreeRtpPort()), AVERROR_STREAM_NOT_FOUND);
    ASSERT_NE(client.Format(), nullptr);
    EXPECT_EQ(client.Format()->nb_streams, 0u);
    EXPECT_EQ(camera.SentPictureCount(), 0u);
}

// With 4:2:0 the decoded frame's first plane holds one byte per pixel: a second-generation
// picture (W x R bytes) can still be taken from it, a first-generation one (2 x W x H) not.
TEST(FakeRtsp, Sampling420LeavesOneBytePerPixelInTheFirstPlane) {
    for (int type : {1, 2}) {
        SCOPED_TRACE(type);
        FakeCamera camera;
        camera.AddRtspFault({.fault = RtspFault::Sampling420});
        PlayStream(camera, type, 4, 1);
        StreamClient client;
        ASSERT_EQ(client.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
        EXPECT_EQ(client.Codec()->pix_fmt, AV_PIX_FMT_YUV420P);
        ASSERT_EQ(client.NextFrame(), 0);
        EXPECT_EQ(client.Frame()->linesize[0], 64);
        if (type == 1) {
            EXPECT_TRUE(client.Picture(1).empty());
        } else {
            client.Close();
            ASSERT_EQ(client.Open(camera.Ip(), "udp", FreeRtpPort()), 0);
            ExpectPicturesSent(client, camera, 2, 2);
        }
    }
}

TEST(FakeRtsp, StopsPromptlyWhileStreamingAndWithASilentConnection) {
    auto camera = std::make_unique<FakeCamera>();
    PlayStream(*camera, 2, 0, 1);
    StreamClient client;
    ASSERT_EQ(client.Open(camera->Ip(), "tcp", FreeRtpPort()), 0);
    ASSERT_EQ(client.NextFrame(), 0);
    camera->AddRtspFault({.fault = RtspFault::Silent});

    int fd = ConnectRtsp(camera->Ip());
    ASSERT_GE(fd, 0);
    const std::string request = "OPTIONS rtsp://x/unicast RTSP/1.0\r\nCSeq: 1\r\n\r\n";
    ASSERT_EQ(send(fd, request.data(), request.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(request.size()));
    EXPECT_TRUE(WaitFor([&] { return camera->RtspLog().back() == "OPTIONS"; }));

    auto start = SteadyClock::now();
    camera.reset();
    EXPECT_LT(MsSince(start), 1000);
    pollfd p{fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 2000), 1);
    char c;
    EXPECT_EQ(recv(fd, &c, 1, 0), 0);  // closed without an answer
    close(fd);
    // The client is closed without reading on: FFmpeg 5.1 keeps, and never frees, the
    // partial frame of a raw video stream that ends within a frame.
}

TEST(FakeRtsp, FreeRtpPortGivesAFreeEvenPair) {
    const int a = FreeRtpPort(), b = FreeRtpPort();
    EXPECT_NE(a, b);
    for (int port : {a, b}) {
        EXPECT_EQ(port % 2, 0);
        for (int p : {port, port + 1}) {
            int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
            sockaddr_in addr{};
            addr.sin_family = AF_INET;
            addr.sin_port = htons(static_cast<std::uint16_t>(p));
            EXPECT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0) << p;
            close(fd);
        }
    }
}

}  // namespace
}  // namespace zorv::test
