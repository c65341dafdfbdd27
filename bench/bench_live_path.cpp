// The live path end to end: the fake camera streams 640 x 480 depth pictures at 30 fps, the
// library runs the real receiver program (strevo2 for type 2, strevo for type 1) and the
// application reads every frame with ReadFrame.
//
// Counters: pictures sent, frames published by the receiver, sequence gaps the reader saw
// (each picture's pixels carry its number), receiver CPU per published frame (ms), and the
// latency from the start of a picture's send to ReadFrame's return (median and p99, ms).
// ZORV_BENCH_SECONDS sets the measured time per generation (default 120); ZORV_BENCH_TCP=1
// has the stream travel interleaved in the RTSP connection instead of over UDP.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_camera.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace {

using namespace zorv;
using Steady = std::chrono::steady_clock;

// User and system CPU time of a process, in ms.
double CpuMs(int pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos) return 0;
    std::vector<std::string> f;
    std::string field;
    for (char ch : stat.substr(close + 2)) {
        if (ch == ' ') {
            f.push_back(field);
            field.clear();
        } else {
            field += ch;
        }
    }
    if (f.size() < 13) return 0;
    const double tick = static_cast<double>(sysconf(_SC_CLK_TCK));
    return (std::stod(f[11]) + std::stod(f[12])) * 1000.0 / tick;
}

// Records when the camera starts sending each picture, by picture number.
class SendClock {
  public:
    explicit SendClock(test::FakeCamera& camera) : camera_(camera) {
        times_.reserve(1 << 16);
        thread_ = std::thread([this] {
            while (!stop_.load()) {
                const std::uint64_t count = camera_.SentPictureCount();
                {
                    std::lock_guard<std::mutex> lock(mu_);
                    while (times_.size() < count) times_.push_back(Steady::now());
                }
                std::this_thread::sleep_for(std::chrono::microseconds(250));
            }
        });
    }
    ~SendClock() {
        stop_ = true;
        thread_.join();
    }
    std::uint64_t Count() {
        std::lock_guard<std::mutex> lock(mu_);
        return times_.size();
    }
    // The send time of the latest picture whose number has the given low bits (mask).
    bool Find(std::uint64_t low, std::uint64_t mask, std::uint64_t* number, Steady::time_point* t) {
        std::lock_guard<std::mutex> lock(mu_);
        for (std::size_t i = times_.size(); i-- > 0;) {
            if ((i & mask) == low) {
                *number = i;
                *t = times_[i];
                return true;
            }
        }
        return false;
    }

  private:
    test::FakeCamera& camera_;
    std::mutex mu_;
    std::vector<Steady::time_point> times_;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// The picture number that the first pixel of a frame carries: type 2 pixel 0 holds
// number x 13 (8 bits; the receiver's value is that byte x 256), type 1 number x 1009 (16 bits).
std::uint64_t LowBits(int type, std::uint16_t pixel0, std::uint64_t* mask) {
    if (type == 2) {
        *mask = 0xFF;
        const std::uint8_t v = static_cast<std::uint8_t>(pixel0 >> 8);
        return static_cast<std::uint8_t>(v * 197u);  // 13 x 197 = 1 mod 256
    }
    *mask = 0xFFFF;
    return static_cast<std::uint16_t>(pixel0 * 36113u);  // 1009 x 36113 = 1 mod 65536
}

void LivePath(benchmark::State& state, int type) {
    const char* seconds = std::getenv("ZORV_BENCH_SECONDS");
    const double runSeconds = seconds != nullptr ? std::atof(seconds) : 120.0;
    setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
    for (auto _ : state) {
        test::FakeCamera camera;
        camera.PlayCameraType(type);
        camera.SetStreamType(type);
        camera.SetFrameRate(30);
        camera.SetValue("Downscale", "0");
        if (std::getenv("ZORV_BENCH_TCP") != nullptr)
            camera.AddRtspFault(test::RtspFaultSpec{test::RtspFault::UdpUnsupported});
        camera.StartStream();
        Tof tof;
        tof.verbose = false;
        TofInfo info;
        info.Id = "bench";
        info.Ip = camera.Ip();
        info.Rtp = test::FreeRtpPort();
        if (tof.Open(info) != OK || tof.SetCameraMode(CameraModeDepth) != OK ||
            (type == 1 && tof.SetCameraPixel(CameraPixelDiv1) != OK)) {
            state.SkipWithError("open failed");
            break;
        }
        camera.SetValue("Downscale", "0");
        SendClock sends(camera);
        if (tof.Run() != OK) {
            state.SkipWithError("run failed");
            break;
        }
        const int pid = TofInternal::State(tof)->process.pid;
        FrameDepth frame;
        frame.FrameNumber = -1;
        // Settle, then measure.
        for (int i = 0; i < 30; ++i) tof.ReadFrame(&frame);
        const double cpu0 = CpuMs(pid);
        const std::uint64_t sent0 = sends.Count();
        const std::int32_t firstFrame = frame.FrameNumber;
        std::vector<double> latency;
        std::int64_t gaps = 0;
        std::uint64_t lastNumber = 0;
        bool haveLast = false;
        const auto end = Steady::now() + std::chrono::duration<double>(runSeconds);
        while (Steady::now() < end) {
            if (tof.ReadFrame(&frame) != OK) break;
            const auto now = Steady::now();
            std::uint64_t mask = 0, number = 0;
            const std::uint64_t low = LowBits(type, frame.Data[0], &mask);
            Steady::time_point sentAt;
            if (!sends.Find(low, mask, &number, &sentAt)) continue;
            latency.push_back(std::chrono::duration<double, std::milli>(now - sentAt).count());
            if (haveLast && number != lastNumber + 1) ++gaps;
            lastNumber = number;
            haveLast = true;
        }
        const double cpu = CpuMs(pid) - cpu0;
        const std::uint64_t sent = sends.Count() - sent0;
        const std::int64_t published = frame.FrameNumber - firstFrame;
        tof.Stop();
        tof.Close();
        std::sort(latency.begin(), latency.end());
        auto at = [&](double q) {
            return latency.empty() ? 0.0
                                   : latency[static_cast<std::size_t>(q * (latency.size() - 1))];
        };
        state.counters["pictures_sent"] = static_cast<double>(sent);
        state.counters["frames_published"] = static_cast<double>(published);
        state.counters["frames_read"] = static_cast<double>(latency.size());
        state.counters["sequence_gaps"] = static_cast<double>(gaps);
        state.counters["receiver_cpu_ms_per_frame"] =
            published > 0 ? cpu / static_cast<double>(published) : 0;
        state.counters["latency_median_ms"] = at(0.5);
        state.counters["latency_p99_ms"] = at(0.99);
    }
    unsetenv("ZEROZOZAZO");
    platform::ReapPending();
}

void BM_LivePathStrevo2(benchmark::State& state) {
    LivePath(state, 2);
}
void BM_LivePathStrevo(benchmark::State& state) {
    LivePath(state, 1);
}

BENCHMARK(BM_LivePathStrevo2)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LivePathStrevo)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
