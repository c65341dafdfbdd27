// Soak of the live path with people detection: the fake camera streams a moving scene of
// 640 x 480 depth pictures at 30 fps, the library runs the real receiver (strevo2) in the
// detection run mode, and the application reads every frame. Every 10 s it samples the resident
// memory (VmRSS) and the open descriptors of this process and of the receiver, and prints one
// line per sample.
//
// Counters: pictures sent and frames published over the measured time and their difference
// (frames lost), frames the reader missed, growth of the resident memory after the first minute
// (this process and the receiver, kB), and the least and greatest descriptor counts.
// ZORV_SOAK_SECONDS sets the duration (default 600); ZORV_SOAK_TCP=1 has the stream travel
// interleaved in the RTSP connection instead of over UDP. Not run in CI.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/moving_scene.h"
#include "map_data.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace {

using namespace zorv;
using Steady = std::chrono::steady_clock;

// VmRSS of a process in kB ("self" or a pid), -1 when it cannot be read.
long ResidentKb(const std::string& process) {
    std::ifstream in("/proc/" + process + "/status");
    for (std::string line; std::getline(in, line);)
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    return -1;
}

// Open descriptors of a process, -1 when they cannot be listed.
long Descriptors(const std::string& process) {
    std::error_code ec;
    long n = 0;
    for (std::filesystem::directory_iterator it("/proc/" + process + "/fd", ec), end;
         !ec && it != end; it.increment(ec))
        ++n;
    return ec ? -1 : n;
}

struct Sample {
    double seconds;
    long rss, receiverRss, fds, receiverFds;
    std::uint64_t sent;
    long published;
};

void SoakLive(benchmark::State& state) {
    const char* seconds = std::getenv("ZORV_SOAK_SECONDS");
    const double runSeconds = seconds != nullptr ? std::atof(seconds) : 600.0;
    setenv("ZEROZOZAZO", ZORV_PROGRAM_DIR, 1);
    for (auto _ : state) {
        test::FakeCamera camera;
        camera.PlayCameraType(2);
        camera.SetStreamType(2);
        camera.SetFrameRate(30);
        camera.SetValue("Downscale", "0");
        if (std::getenv("ZORV_SOAK_TCP") != nullptr)
            camera.AddRtspFault(test::RtspFaultSpec{test::RtspFault::UdpUnsupported});
        // The scene moves on every picture period.
        std::atomic<bool> sceneStop{false};
        std::thread scene([&] {
            const auto start = Steady::now();
            while (!sceneStop.load()) {
                const auto ms =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start);
                camera.SetStreamImages(test::SceneImage(camera.StreamGeometry(), false,
                                                        static_cast<std::uint64_t>(ms.count())));
                std::this_thread::sleep_for(std::chrono::milliseconds(33));
            }
        });
        struct SceneEnd {
            std::atomic<bool>& stop;
            std::thread& thread;
            ~SceneEnd() {
                stop = true;
                thread.join();
            }
        } sceneEnd{sceneStop, scene};
        camera.StartStream();

        Tof tof;
        tof.verbose = false;
        TofInfo info;
        info.Id = "soak";
        info.Ip = camera.Ip();
        info.Rtp = test::FreeRtpPort();
        if (tof.Open(info) != OK || tof.SetCameraMode(CameraModeDepth) != OK) {
            state.SkipWithError("open failed");
            break;
        }
        camera.SetValue("Downscale", "0");  // 640 x 480, which the library keeps type 2 from
        if (tof.Run(RunModeHumanDetect) != OK) {
            state.SkipWithError("run failed");
            tof.Stop();
            break;
        }
        const std::string receiver = std::to_string(TofInternal::State(tof)->process.pid);
        MapData* map = TofInternal::State(tof)->mapView;
        auto publishedNow = [&]() -> long {
            const std::int32_t k = MapLoad(map->latest);
            return k >= 0 && k < MapSlotCount ? map->slots[k].header.frameNumber : -1;
        };

        FrameDepth frame;
        frame.FrameNumber = -1;
        for (int i = 0; i < 30; ++i) tof.ReadFrame(&frame);  // settle
        std::vector<Sample> samples;
        const auto start = Steady::now();
        auto sample = [&] {
            samples.push_back({std::chrono::duration<double>(Steady::now() - start).count(),
                               ResidentKb("self"), ResidentKb(receiver), Descriptors("self"),
                               Descriptors(receiver), camera.SentPictureCount(), publishedNow()});
            const Sample& s = samples.back();
            std::printf(
                "t=%6.0f s  rss=%ld kB  receiver rss=%ld kB  fds=%ld  receiver fds=%ld  "
                "sent=%llu  published=%ld  read=%ld\n",
                s.seconds, s.rss, s.receiverRss, s.fds, s.receiverFds,
                static_cast<unsigned long long>(s.sent), s.published,
                static_cast<long>(frame.FrameNumber));
            std::fflush(stdout);
        };
        sample();
        std::int64_t missed = 0, readErrors = 0;
        long last = frame.FrameNumber;
        auto nextSample = start + std::chrono::seconds(10);
        const auto end = start + std::chrono::duration<double>(runSeconds);
        while (Steady::now() < end) {
            if (tof.ReadFrame(&frame) != OK) {
                ++readErrors;
                continue;
            }
            if (frame.FrameNumber > last + 1) missed += frame.FrameNumber - last - 1;
            last = frame.FrameNumber;
            if (Steady::now() >= nextSample) {
                sample();
                nextSample += std::chrono::seconds(10);
            }
        }
        sample();
        FrameHumans people;
        const Result peopleRead = tof.ReadFrame(&people);
        const std::uint8_t reconnects = MapLoad(map->reconnectCount);
        const Result stopped = tof.Stop();
        tof.Close();

        const Sample& first = samples.front();
        const Sample& lastSample = samples.back();
        // The baseline of the growth: the first sample at or after one minute.
        const Sample* minute = &lastSample;
        for (const Sample& s : samples)
            if (s.seconds >= 60.0) {
                minute = &s;
                break;
            }
        long fdsMin = first.fds, fdsMax = first.fds, rfdsMin = first.receiverFds,
             rfdsMax = first.receiverFds;
        for (const Sample& s : samples) {
            fdsMin = std::min(fdsMin, s.fds);
            fdsMax = std::max(fdsMax, s.fds);
            rfdsMin = std::min(rfdsMin, s.receiverFds);
            rfdsMax = std::max(rfdsMax, s.receiverFds);
        }
        const double sent = static_cast<double>(lastSample.sent - first.sent);
        const double published = static_cast<double>(lastSample.published - first.published);
        state.counters["pictures_sent"] = sent;
        state.counters["frames_published"] = published;
        state.counters["frames_lost"] = sent - published;
        state.counters["frames_missed_by_reader"] = static_cast<double>(missed);
        state.counters["read_errors"] = static_cast<double>(readErrors);
        state.counters["reconnects"] = reconnects;
        state.counters["rss_first_kb"] = static_cast<double>(first.rss);
        state.counters["rss_growth_after_1min_kb"] =
            static_cast<double>(lastSample.rss - minute->rss);
        state.counters["receiver_rss_growth_after_1min_kb"] =
            static_cast<double>(lastSample.receiverRss - minute->receiverRss);
        state.counters["fds_min"] = static_cast<double>(fdsMin);
        state.counters["fds_max"] = static_cast<double>(fdsMax);
        state.counters["receiver_fds_min"] = static_cast<double>(rfdsMin);
        state.counters["receiver_fds_max"] = static_cast<double>(rfdsMax);
        state.counters["people_read"] = peopleRead == OK ? 1 : 0;
        state.counters["stop_result"] = stopped;
    }
    unsetenv("ZEROZOZAZO");
    platform::ReapPending();
}

BENCHMARK(SoakLive)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace
