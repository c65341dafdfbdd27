// The live path end to end: the fake camera streams 640 x 480 depth pictures at 30 fps, the
// library runs the real receiver program (strevo2 for type 2, strevo for type 1) and the
// application reads every frame with ReadFrame.
//
// Counters: pictures sent, frames published by the receiver, sequence gaps the reader saw
// (each picture's pixels carry its number), receiver CPU per published frame (ms), the latency
// from the moment the camera has sent a picture (its last packet) to ReadFrame's return
// (median and p99, ms), and how long the camera takes to send one picture (its packets are
// paced over most of the frame period, so that UDP does not drop them).
// Goal at 30 fps: latency median at most 8 ms and p99 at most 15 ms.
// ZORV_BENCH_SECONDS sets the measured time per generation (default 120); ZORV_BENCH_TCP=1
// has the stream travel interleaved in the RTSP connection instead of over UDP.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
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

// The send times of the newest picture whose number has the given low bits (mask) and whose
// last packet has left.
bool FindSent(const std::vector<test::FakeSendTimes>& times, std::uint64_t low, std::uint64_t mask,
              test::FakeSendTimes* found) {
    for (auto t = times.rbegin(); t != times.rend(); ++t) {
        if ((t->number & mask) == low && t->last != Steady::time_point{}) {
            *found = *t;
            return true;
        }
    }
    return false;
}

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
        const std::uint64_t sent0 = camera.SentPictureCount();
        const std::int32_t firstFrame = frame.FrameNumber;
        std::vector<double> latency, sendSpan;
        std::int64_t gaps = 0;
        std::uint64_t lastNumber = 0;
        bool haveLast = false;
        const auto end = Steady::now() + std::chrono::duration<double>(runSeconds);
        while (Steady::now() < end) {
            if (tof.ReadFrame(&frame) != OK) break;
            const auto now = Steady::now();
            std::uint64_t mask = 0;
            const std::uint64_t low = LowBits(type, frame.Data[0], &mask);
            test::FakeSendTimes sent;
            if (!FindSent(camera.SendTimes(), low, mask, &sent)) continue;
            latency.push_back(std::chrono::duration<double, std::milli>(now - sent.last).count());
            sendSpan.push_back(
                std::chrono::duration<double, std::milli>(sent.last - sent.first).count());
            if (haveLast && sent.number != lastNumber + 1) ++gaps;
            lastNumber = sent.number;
            haveLast = true;
        }
        const double cpu = CpuMs(pid) - cpu0;
        const std::uint64_t sent = camera.SentPictureCount() - sent0;
        const std::int64_t published = frame.FrameNumber - firstFrame;
        tof.Stop();
        tof.Close();
        auto at = [](std::vector<double>& v, double q) {
            std::sort(v.begin(), v.end());
            return v.empty() ? 0.0 : v[static_cast<std::size_t>(q * (v.size() - 1))];
        };
        state.counters["pictures_sent"] = static_cast<double>(sent);
        state.counters["frames_published"] = static_cast<double>(published);
        state.counters["frames_read"] = static_cast<double>(latency.size());
        state.counters["sequence_gaps"] = static_cast<double>(gaps);
        state.counters["receiver_cpu_ms_per_frame"] =
            published > 0 ? cpu / static_cast<double>(published) : 0;
        state.counters["latency_median_ms"] = at(latency, 0.5);
        state.counters["latency_p99_ms"] = at(latency, 0.99);
        state.counters["send_span_median_ms"] = at(sendSpan, 0.5);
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
