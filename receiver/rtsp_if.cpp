#include "rtsp_if.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/opt.h>
}

// Before libavformat 59 the option "timeout" of an RTSP input is a listen time-out: the
// client would wait for the camera to connect instead of connecting to it.
#if LIBAVFORMAT_VERSION_MAJOR < 59
#error "the RTSP client needs libavformat 59 or later"
#endif

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <memory>

#include "debug_trace.h"
#include "platform/clock.h"

namespace zorv::receiver {
namespace {

// The stream library's own log goes to the debug trace, at the library's current level.
void LogToTrace(void* avcl, int level, const char* format, va_list args) {
    if (level > av_log_get_level()) return;
    char line[1024];
    int printPrefix = 1;
    av_log_format_line2(avcl, level, format, args, line, sizeof line, &printPrefix);
    std::size_t n = std::strlen(line);
    while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r')) --n;
    if (n > 0) Trace(std::string_view(line, n));
}

void InitStreamLibrary() {
    static std::once_flag once;
    std::call_once(once, [] {
        av_log_set_callback(LogToTrace);
        avformat_network_init();
    });
}

std::string ErrorText(int code) {
    char buf[AV_ERROR_MAX_STRING_SIZE] = {};
    av_strerror(code, buf, sizeof buf);
    return buf;
}

struct DictFree {
    void operator()(AVDictionary* d) const { av_dict_free(&d); }
};
struct InputClose {
    void operator()(AVFormatContext* c) const { avformat_close_input(&c); }
};
struct CodecFree {
    void operator()(AVCodecContext* c) const { avcodec_free_context(&c); }
};
struct FrameFree {
    void operator()(AVFrame* f) const { av_frame_free(&f); }
};
struct PacketFree {
    void operator()(AVPacket* p) const { av_packet_free(&p); }
};
using Dict = std::unique_ptr<AVDictionary, DictFree>;
using Input = std::unique_ptr<AVFormatContext, InputClose>;
using Codec = std::unique_ptr<AVCodecContext, CodecFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// How long the wait for RTP packets over UDP bears a stream that sends nothing before it
// gives the stream up: 10 s, as the stream library did before its socket time-out came to
// bound that wait too. Cameras pause for a few seconds, and at one picture a second every
// gap is a second long; a stream that stays silent still ends before the receiver's
// recovery starts (eleven one-second frame time-outs).
constexpr std::int64_t UdpSilenceUs = 10'000'000;

// The options of one open attempt: socket time-out in microseconds and the client port
// range P to P + 2, kept inside the port numbers (an RTP port and its RTCP port above it).
Dict OpenOptions(std::uint16_t timeoutMs, std::uint16_t port) {
    AVDictionary* d = nullptr;
    int minPort = std::min<int>(port, 65534);
    int maxPort = std::min<int>(port + 2, 65535);
    av_dict_set(&d, "timeout", std::to_string(timeoutMs * 1000).c_str(), 0);
    av_dict_set(&d, "min_port", std::to_string(minPort).c_str(), 0);
    av_dict_set(&d, "max_port", std::to_string(maxPort).c_str(), 0);
    return Dict(d);
}

// Pixel count of a plane that holds at least bytesPerPixel bytes for each, else 0.
std::size_t PlanePixels(const std::uint8_t* plane, int stride, int width, int height,
                        std::size_t bytesPerPixel) {
    if (plane == nullptr || stride <= 0 || width <= 0 || height <= 0) return 0;
    std::size_t pixels = static_cast<std::size_t>(width) * static_cast<std::size_t>(height);
    std::size_t planeBytes = static_cast<std::size_t>(stride) * static_cast<std::size_t>(height);
    return planeBytes >= bytesPerPixel * pixels ? pixels : 0;
}

// Whether the UDP port is taken on this machine. The stream library binds its RTP socket to
// the port on every address of the camera address's family, without sharing it, and reports a
// failed bind only as an input/output error; a bind of the same kind tells the cause.
bool UdpPortInUse(const std::string& ip, std::uint16_t port) {
    in6_addr v6{};
    const bool ipv6 = inet_pton(AF_INET6, ip.c_str(), &v6) == 1;
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    int rc = 0;
    if (ipv6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_port = htons(port);
        a.sin6_addr = in6addr_any;
        rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(port);
        a.sin_addr.s_addr = htonl(INADDR_ANY);
        rc = bind(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
    }
    const bool inUse = rc != 0 && errno == EADDRINUSE;
    close(fd);
    return inUse;
}

const char* OptionText(const Dict& options, const char* key) {
    const AVDictionaryEntry* e = av_dict_get(options.get(), key, nullptr, 0);
    return e != nullptr ? e->value : "(unset)";
}

}  // namespace

bool PlanePicture(const std::uint8_t* plane, int stride, int width, int height,
                  std::vector<std::uint8_t>& out) {
    std::size_t pixels = PlanePixels(plane, stride, width, height, 1);
    if (pixels == 0) return false;
    out.assign(plane, plane + pixels);
    return true;
}

bool PlanePicture(const std::uint8_t* plane, int stride, int width, int height,
                  std::vector<std::uint16_t>& out) {
    std::size_t pixels = PlanePixels(plane, stride, width, height, 2);
    if (pixels == 0) return false;
    out.resize(pixels);
    for (std::size_t i = 0; i < pixels; ++i)
        out[i] = static_cast<std::uint16_t>((plane[2 * i] << 8) | plane[2 * i + 1]);
    return true;
}

RtspIf::RtspIf(const std::string& ip, std::uint16_t port, std::uint16_t timeoutMs,
               Generation generation)
    : timeoutMs_(timeoutMs),
      generation_(generation),
      ip_(ip),
      port_(static_cast<std::uint16_t>(port & ~1u)) {
    InitStreamLibrary();
}

RtspIf::~RtspIf() {
    Stop();
}

std::string RtspIf::IPAddress() const {
    std::lock_guard<std::mutex> lock(mu_);
    return ip_;
}

void RtspIf::IPAddress(const std::string& ip) {
    std::lock_guard<std::mutex> lock(mu_);
    ip_ = ip;
}

std::uint16_t RtspIf::ReceivePort() const {
    std::lock_guard<std::mutex> lock(mu_);
    return port_;
}

void RtspIf::ReceivePort(std::uint16_t port) {
    std::lock_guard<std::mutex> lock(mu_);
    port_ = port;
}

bool RtspIf::EnabledThread() const {
    return thread_.joinable() && alive_.load();
}

std::int32_t RtspIf::Run() {
    if (EnabledThread()) return -1;
    if (thread_.joinable()) {
        TraceF("previous receive thread ended in state %d", static_cast<int>(state_.load()));
        thread_.join();
    }
    stopRequested_.store(false);
    tearingDown_.store(false);
    state_.store(State::BeforeOpen);
    alive_.store(true);
    thread_ = std::thread(&RtspIf::Receive, this, IPAddress(), ReceivePort());
    state_.wait(State::BeforeOpen);
    return 0;
}

void RtspIf::Stop() {
    if (!thread_.joinable()) {
        state_.store(State::BeforeOpen);
        return;
    }
    stopRequested_.store(true);
    thread_.join();
    thread_ = std::thread();
}

void RtspIf::SetState(State s) {
    state_.store(s);
    state_.notify_all();
}

int RtspIf::Interrupt(void* opaque) {
    auto* self = static_cast<RtspIf*>(opaque);
    if (self->tearingDown_.load())
        return static_cast<std::int64_t>(platform::TickMs()) > self->tearDownDeadlineMs_.load();
    return self->stopRequested_.load() ? 1 : 0;
}

void RtspIf::HandOver(const AVFrame* frame) {
    if (generation_ == Generation::Type2) {
        std::vector<std::uint8_t> picture;
        if (PlanePicture(frame->data[0], frame->linesize[0], frame->width, frame->height, picture))
            ReceivedEvent.Raise(picture);
    } else {
        std::vector<std::uint16_t> picture;
        if (PlanePicture(frame->data[0], frame->linesize[0], frame->width, frame->height, picture))
            ReceivedValuesEvent.Raise(picture);
    }
}

void RtspIf::Receive(std::string ip, std::uint16_t port) {
    const std::string url = "rtsp://" + ip + ":" + std::to_string(RtspPort) + "/unicast";
    Trace("RTSP " + url);

    // Each attempt starts from a new context: a failed open frees the one it was given.
    Input input;
    for (int attempt = 1; attempt <= OpenAttempts && !input; ++attempt) {
        Dict options = OpenOptions(timeoutMs_, port);
        if (attempt == 1) {
            TraceF("RTSP options timeout=%s min_port=%s max_port=%s",
                   OptionText(options, "timeout"), OptionText(options, "min_port"),
                   OptionText(options, "max_port"));
        }
        AVFormatContext* ctx = avformat_alloc_context();
        if (ctx == nullptr) {
            TraceF("RTSP open attempt %d: no context", attempt);
            continue;
        }
        ctx->interrupt_callback.callback = &RtspIf::Interrupt;
        ctx->interrupt_callback.opaque = this;
        AVDictionary* raw = options.release();
        int rc = avformat_open_input(&ctx, url.c_str(), nullptr, &raw);
        options.reset(raw);  // what the library left in it is freed with it
        if (rc < 0) {
            TraceF("RTSP open attempt %d failed: %d %s", attempt, rc, ErrorText(rc).c_str());
            continue;
        }
        input.reset(ctx);
    }
    if (!input) {
        // Another program on this machine (or a second camera given the same port) holding the
        // RTP port fails every attempt alike; the stream library's own lines do not name it.
        if (UdpPortInUse(ip, port))
            TraceF("RTSP stream not opened: RTP port %u is in use on this machine",
                   static_cast<unsigned>(port));
        DisconnectedEvent.Raise(DisconnectCause::OpenError);
        SetState(State::OpenErrorTermination);
    } else {
        // The socket time-out has bounded every call of the control connection, whose socket
        // keeps it. From here on the demuxer reads the option only as the bound of the UDP
        // wait, raised to what a pausing stream needs. Interleaved over TCP the pictures
        // travel on the control connection, so there the socket time-out bounds a pause.
        int rc = av_opt_set_int(input->priv_data, "timeout", UdpSilenceUs, 0);
        if (rc < 0) TraceF("RTSP UDP wait not raised: %d %s", rc, ErrorText(rc).c_str());
        SetState(State::Runnning);
    }

    if (input) {
        Codec codec;
        Frame frame(av_frame_alloc());
        Packet packet(av_packet_alloc());
        const AVCodec* decoder = nullptr;
        if (input->nb_streams == 0) {
            Trace("RTSP stream without media");
        } else {
            decoder = avcodec_find_decoder(input->streams[0]->codecpar->codec_id);
            if (decoder == nullptr) Trace("RTSP stream without a decoder");
        }
        if (decoder != nullptr && frame && packet) {
            codec.reset(avcodec_alloc_context3(decoder));
            if (!codec ||
                avcodec_parameters_to_context(codec.get(), input->streams[0]->codecpar) < 0 ||
                avcodec_open2(codec.get(), decoder, nullptr) < 0) {
                Trace("RTSP decoder not opened");
                codec.reset();
            }
        }
        while (codec && !stopRequested_.load() && av_read_frame(input.get(), packet.get()) >= 0) {
            if (packet->stream_index == 0 && packet->size > 0 &&
                avcodec_send_packet(codec.get(), packet.get()) >= 0) {
                while (avcodec_receive_frame(codec.get(), frame.get()) >= 0) {
                    HandOver(frame.get());
                    av_frame_unref(frame.get());
                }
            }
            av_packet_unref(packet.get());
        }

        // Tear-down: PAUSE and TEARDOWN are sent with the stop request lifted, bounded by
        // the socket time-out.
        tearDownDeadlineMs_.store(static_cast<std::int64_t>(platform::TickMs()) + timeoutMs_);
        tearingDown_.store(true);
        av_read_pause(input.get());
        Trace("TEARDOWN");
        input.reset();
        DisconnectedEvent.Raise(DisconnectCause::User);
    }
    SetState(State::Closed);
    alive_.store(false);
}

}  // namespace zorv::receiver
