// The detection thread against the stand-in receiver: people frames of a scripted scene and their
// ring, an infrared stream, a receiver that falls silent, failed starts, and the races of a stop
// right after the start, of the application's last handle going first and of readers and
// attribute changes while the thread publishes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "detect/human_detect_internal.h"
#include "detect/human_thread.h"
#include "fakes/default_lens.h"
#include "fakes/eventually.h"
#include "fakes/fake_camera.h"
#include "fakes/fast_clock.h"
#include "fakes/scene.h"
#include "fakes/test_clock.h"
#include "frame_exchange.h"
#include "map_data.h"
#include "platform/process.h"
#include "tof_state.h"
#include "zorv/frames.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The camera hangs 3000 mm above the floor, tilted by 30 degrees towards -y; the middle of its
// view is about (0, -2200). The attribute that turns its frames into the room, and the scene.
constexpr float kHeight = 3000.0f;
constexpr float kTilt = 30.0f;
// A walker crossing the view along +x once the background is learned (a little over 3 s).
constexpr const char* kWalkerScene =
    "camera z=-3000 ax=30; walker x0=-1500 y0=-2200 x1=1500 y1=-2200 speed=1000 start=4500";

#if defined(__SANITIZE_THREAD__)
constexpr bool kThreadSanitizer = true;
#else
constexpr bool kThreadSanitizer = false;
#endif

using test::Eventually;
using test::NameIsFree;
using test::ProcessGone;

// The time stamp the stand-in gives frame f.
TimeStamp StandinTime(std::int32_t f) {
    return TimeStamp{2026,
                     1,
                     5,
                     12,
                     10,
                     static_cast<std::uint16_t>((f / 60000) % 60),
                     static_cast<std::uint16_t>((f / 1000) % 60),
                     static_cast<std::uint16_t>(f % 1000)};
}

bool SameTime(const TimeStamp& a, const TimeStamp& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The frame numbers of the four people slots and the slot named newest, at one moment.
struct RingView {
    int latest;
    std::int32_t numbers[4];
};

std::ostream& operator<<(std::ostream& os, const RingView& v) {
    return os << "latest " << v.latest << ", frames " << v.numbers[0] << " " << v.numbers[1] << " "
              << v.numbers[2] << " " << v.numbers[3];
}

RingView Snapshot(TofState* st) {
    std::lock_guard<std::mutex> lock(st->humansLock);
    RingView v{MapLoad(st->humanLatest), {}};
    for (int k = 0; k < 4; ++k) v.numbers[k] = st->humans[k].FrameNumber;
    return v;
}

// Slots written 0, 1, 2, 3, 0, ... and named after they are written: slots never written (frame
// number 0) follow the newest up to slot 3, the written ones hold increasing frame numbers from
// the one after the newest round to the newest, and the name is the newest or, while it is being
// stored, the one before.
bool InTurn(const RingView& v) {
    int newest = 0;
    for (int k = 1; k < 4; ++k)
        if (v.numbers[k] > v.numbers[newest]) newest = k;
    const bool wrapped = v.numbers[(newest + 1) % 4] != 0;
    std::int32_t previous = 0;
    for (int i = 1; i <= 4; ++i) {
        const int k = (newest + i) % 4;
        if (!wrapped && k > newest) {
            if (v.numbers[k] != 0) return false;
            continue;
        }
        if (v.numbers[k] <= previous) return false;
        previous = v.numbers[k];
    }
    return v.latest == newest || v.latest == (newest + 3) % 4;
}

// The console while the object lives. Failures reported meanwhile land in it too, so its text is
// echoed to stderr once the test has failed.
class Console {
  public:
    Console() { testing::internal::CaptureStdout(); }
    ~Console() { Take(); }
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    const std::string& Take() {
        if (capturing_) {
            capturing_ = false;
            text_ = testing::internal::GetCapturedStdout();
            if (testing::Test::HasFailure()) std::fputs(text_.c_str(), stderr);
        }
        return text_;
    }

  private:
    bool capturing_ = true;
    std::string text_;
};

class DetectThread : public ::testing::Test {
  protected:
    void SetUp() override {
        char pattern[] = "/tmp/zorv-thread-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir = pattern;
        fs::create_directory(dir + "/bin");
        fs::create_symlink(std::string(ZORV_TEST_BINARY_DIR) + "/strevo_standin",
                           dir + "/bin/strevo");
        logPath = dir + "/standin.log";
        setenv("ZEROZOZAZO", (dir + "/bin").c_str(), 1);
        setenv("ZORV_STANDIN_LOG", logPath.c_str(), 1);
        setenv("ZORV_STANDIN_LIFETIME_MS", "30000", 1);
        setenv("ZORV_STANDIN_PERIOD_MS", "33", 1);
        setenv("ZORV_STANDIN_RANGE", ("0," + std::to_string(test::FarDistance(0, 2))).c_str(), 1);
        for (const char* v : {"ZORV_STANDIN_FAULTS", "ZORV_STANDIN_SCENE", "ZORV_STANDIN_LENS",
                              "ZORV_STANDIN_SILENT_AFTER"})
            unsetenv(v);

        camera.SetValue("Status", "0");
        tof = std::make_unique<Tof>();
        st = TofInternal::State(*tof);
        st->state = TofOpened;
        st->cameraPixel = CameraPixelDiv2;  // 320 x 240
        st->cameraMode = CameraModeDepth;
        st->lens = test::DefaultLens();
        tof->verbose = false;
        tof->info.Ip = camera.Ip();
        tof->info.Rtp = 50000;
        tof->info.CameraType = 1;
        tof->info.MinDistance = 0.0f;
        tof->info.MaxDistance = test::FarDistance(0, 2);
        ASSERT_EQ(tof->SetAttribute(0.0f, 0.0f, -kHeight, kTilt, 0.0f, 0.0f), OK);
    }

    void TearDown() override {
        if (tof) {
            if (st->state == TofRunning) tof->Stop();
            if (st->state == TofRunning) tof->Stop();
            // The thread has given up its share of the block.
            EXPECT_TRUE(Eventually([this] { return st->owners.load() == 1; }, 30000));
            tof.reset();
        }
        EXPECT_TRUE(Eventually([] { return platform::ReapPending() == 0; }));
        for (const char* v : {"ZEROZOZAZO", "ZORV_STANDIN_LOG", "ZORV_STANDIN_LIFETIME_MS",
                              "ZORV_STANDIN_PERIOD_MS", "ZORV_STANDIN_RANGE", "ZORV_STANDIN_SCENE",
                              "ZORV_STANDIN_SILENT_AFTER"})
            unsetenv(v);
        fs::remove_all(dir);
    }

    bool LogHas(const std::string& line) {
        std::ifstream in(logPath);
        for (std::string l; std::getline(in, l);)
            if (l == line) return true;
        return false;
    }

    // The numbers of the "Capture Error! fn:" lines of a console text.
    static std::vector<long> CaptureErrors(const std::string& text) {
        static const std::string prefix = "Capture Error! fn:";
        std::vector<long> numbers;
        for (std::size_t at = text.find(prefix); at != std::string::npos;
             at = text.find(prefix, at + 1))
            numbers.push_back(std::strtol(text.c_str() + at + prefix.size(), nullptr, 10));
        return numbers;
    }

    std::string dir, logPath;
    test::FakeCamera camera;
    std::unique_ptr<Tof> tof;
    TofState* st = nullptr;
};

// A walker crossing the room: slots in turn, nothing while learning but the band and the depth
// frame's data, then the walker with one id; a stop ends the thread and leaves no frame named.
TEST_F(DetectThread, RealTimeWalkerPublishedInTurn) {
    setenv("ZORV_STANDIN_SCENE", kWalkerScene, 1);
    const auto started = Clock::now();
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);

    EXPECT_EQ(MapLoad(st->humanLatest), -1);
    ASSERT_TRUE(Eventually([this] { return MapLoad(st->humanLatest) >= 0; }, 60000));
    bool full = false;
    for (int i = 0; i < 200 && !full; ++i) {
        const RingView ring = Snapshot(st);
        ASSERT_TRUE(InTurn(ring)) << ring;
        full = ring.numbers[0] != 0 && ring.numbers[1] != 0 && ring.numbers[2] != 0 &&
               ring.numbers[3] != 0 && ring.latest == 0;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_TRUE(full) << "the ring went round to slot 0";

    FrameHumans people;
    people.Humans.resize(3);
    people.Count = 3;
    ASSERT_EQ(tof->ReadFrame(&people), OK);
    EXPECT_EQ(people.Count, 0);
    EXPECT_TRUE(people.Humans.empty());
    EXPECT_EQ(people.MaxZ, kHeight - 200.0f);
    EXPECT_EQ(people.MinZ, kHeight - 2000.0f);
    EXPECT_EQ(people.Info.Ip, camera.Ip());
    EXPECT_EQ(people.Info.Rtp, 50000);
    EXPECT_GT(people.FrameNumber, 0);
    EXPECT_TRUE(SameTime(people.Time, StandinTime(people.FrameNumber)));
    EXPECT_EQ(people.MinDistance, 0.0f);
    EXPECT_EQ(people.MaxDistance, test::FarDistance(0, 2));
    const LensParameters lens = test::DefaultLens();
    EXPECT_EQ(std::memcmp(&people.Lens, &lens, sizeof lens), 0);

    // The walker: published with one id while it crosses (it arrives 7.5 s after the scene
    // began). Under ThreadSanitizer the detector sees too few frames in real time to track it; that
    // build checks only what the threads share.
    std::set<int> ids;
    std::set<std::int32_t> seenFrames;
    int framesWithWalker = 0;
    while (Clock::now() - started < std::chrono::milliseconds(8500)) {
        ASSERT_EQ(tof->ReadFrame(&people), OK);
        ASSERT_EQ(people.Count, static_cast<int>(people.Humans.size()));
        seenFrames.insert(people.FrameNumber);
        for (const Human& h : people.Humans) ids.insert(h.Id);
        if (people.Count > 0) ++framesWithWalker;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    if (!kThreadSanitizer) {
        // One id, whichever: where ids start is the tracker's own test's. A busy machine can
        // hold the detection thread back past the tracker's one-second time-out before the
        // crossing, which uses up an id.
        EXPECT_EQ(ids.size(), 1u) << "ids " << testing::PrintToString(ids);
        EXPECT_GT(framesWithWalker, 5) << seenFrames.size() << " frames";
    }

    EXPECT_EQ(tof->Stop(), OK);
    EXPECT_EQ(st->humanRunning, 0);
    EXPECT_EQ(st->humanStop, 0);
    EXPECT_EQ(st->humanLatest, -1);
    EXPECT_EQ(tof->ReadFrame(&people), StateError);
}

// Every read of an infrared stream fails: the thread reports it and publishes nothing.
TEST_F(DetectThread, InfraredStreamPublishesNothing) {
    st->cameraMode = CameraModeIr;
    tof->verbose = true;
    Console console;
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    // Twenty frames published: the thread has read (and failed on) a good many of them.
    long published = 0;
    TimeStamp ts{};
    EXPECT_TRUE(Eventually(
        [&] { return tof->GetFrameStatus(&published, &ts) == OK && published >= 20; }, 60000));
    EXPECT_EQ(MapLoad(st->humanLatest), -1);
    EXPECT_EQ(tof->Stop(), OK);
    const std::string out = console.Take();
    tof->verbose = false;

    EXPECT_NE(out.find("call HumanThread\n"), std::string::npos);
    // Each failed read still delivered its frame: the line names the frame last read.
    const std::vector<long> errors = CaptureErrors(out);
    ASSERT_GE(errors.size(), 5u) << out;
    for (std::size_t i = 1; i < errors.size(); ++i) EXPECT_GE(errors[i], errors[i - 1]);
    EXPECT_GT(errors.back(), 0);
    const std::size_t exit = out.find("HumanThread Exit\n");
    const std::size_t end = out.find("HumanThread End\n");
    const std::size_t done = out.find("HumanThread Done\n");
    EXPECT_TRUE(exit < end && end < done && done != std::string::npos) << out;
    EXPECT_EQ(st->humanLatest, -1);
}

// A receiver that falls silent: the thread's reads time out and are retried with the last
// frame's number; the stop still ends the thread and the receiver.
TEST_F(DetectThread, SilentReceiverIsRetriedUntilTheStop) {
    test::FastClock clock;
    std::optional<test::FastClock::RunOut> readsRunOut;
    std::atomic<int> frameSleeps{0};
    clock.onSleep = [&](std::uint32_t ms) {
        if (ms == 10) ++frameSleeps;
    };
    setenv("ZORV_STANDIN_SILENT_AFTER", "10", 1);
    setenv("ZORV_STANDIN_PERIOD_MS", "5", 1);
    tof->verbose = true;
    Console console;
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    // Ten frames; once the last is out, the thread's reads run out, each in 2000 polls of 10 ms
    // at a fiftieth of their time. At least two of them.
    long last = 0;
    TimeStamp ts{};
    ASSERT_TRUE(
        Eventually([&] { return tof->GetFrameStatus(&last, &ts) == OK && last == 10; }, 60000));
    readsRunOut.emplace(clock, 10);
    EXPECT_TRUE(Eventually([&] { return frameSleeps > 6000; }, 90000));
    EXPECT_EQ(tof->Stop(), OK);
    const std::string out = console.Take();
    tof->verbose = false;

    const std::vector<long> errors = CaptureErrors(out);
    ASSERT_GE(errors.size(), 2u) << out;
    for (long fn : errors) EXPECT_EQ(fn, 10);
    EXPECT_EQ(st->humanRunning, 0);
    EXPECT_EQ(st->state, TofOpened);
    EXPECT_TRUE(LogHas("exit stop-answered"));
}

// Starts that cannot create the detector or the thread leave nothing running.
TEST_F(DetectThread, FailedStartLeavesNothingRunning) {
    test::FastClock clock;
    struct Case {
        const char* name;
        std::atomic<bool> HumanThreadFaults::*fault;
        bool receiverStarted;
    };
    const Case cases[] = {
        {"no detector", &HumanThreadFaults::noDetector, false},
        {"no thread", &HumanThreadFaults::noThread, true},
    };
    for (const Case& c : cases) {
        fs::remove(logPath);
        const std::string name = MapBlockName(static_cast<std::uint32_t>(getpid()), tof.get());
        (TestHumanThreadFaults().*c.fault) = true;
        EXPECT_EQ(tof->Run(RunModeHumanDetect), SystemError) << c.name;
        (TestHumanThreadFaults().*c.fault) = false;
        EXPECT_EQ(st->state, TofOpened) << c.name;
        EXPECT_EQ(st->mapView, nullptr) << c.name;
        EXPECT_TRUE(NameIsFree(name)) << c.name;
        EXPECT_EQ(st->humanRunning, 0) << c.name;
        EXPECT_EQ(st->owners.load(), 1) << c.name;
        EXPECT_EQ(fs::exists(logPath), c.receiverStarted) << c.name;
        if (c.receiverStarted) {
            EXPECT_TRUE(LogHas("exit stop-answered")) << c.name;
        }
    }
    // Nothing is left in the way of the next start.
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    EXPECT_EQ(tof->Stop(), OK);
}

// The background's seconds count from the thread's first frame, not from Run, which makes the
// detector before the stream starts: after a start-up of 2.5 s without frames, frames 100 ms
// apart end the learning with the third step of more than a second, 3.3 s after the first frame.
// The thread's body runs on this thread against a block in memory; each of its polls for a new
// frame is a sleep of the clock, which publishes the next frame.
TEST(DetectThreadPacing, LearningCountsFromTheFirstFrame) {
    constexpr std::uint64_t kStartupMs = 2500, kFrameMs = 100;
    test::TestClock clock(1000);
    auto map = std::make_unique<MapData>();
    map->latest = LatestNone;
    map->largeLayout = 1;
    Tof tof;
    tof.verbose = false;
    tof.info.MinDistance = 0.0f;
    tof.info.MaxDistance = test::FarDistance(0, 2);
    TofState* st = TofInternal::State(tof);
    st->lens = test::DefaultLens();
    st->state = TofRunning;
    st->mapView = map.get();

    std::unique_ptr<HumanThreadWork> work = MakeHumanThreadWork(clock);  // as Run makes it
    ASSERT_NE(work, nullptr);
    const HumanDetect& detector = *work->detector;
    st->threadWork = work.release();
    MapStore(st->humanRunning, 1);

    std::int32_t frames = 0;
    std::uint64_t firstFrameTick = 0, lastFrameTick = 0;
    std::optional<std::uint64_t> learnedAfter;
    clock.onSleep = [&](std::uint32_t ms) {
        // Every frame published so far has been detected.
        if (frames > 0 && !learnedAfter && HumanDetectInternal::Learned(detector))
            learnedAfter = lastFrameTick - firstFrameTick;
        if (MapLoad(st->humanStop) == 1) return;
        // The frame after which learning ended, or a limit, is the last.
        if (learnedAfter || frames == 60) MapStore(st->humanStop, 1);
        clock.Advance((frames == 0 ? kStartupMs : kFrameMs) - ms);
        lastFrameTick = clock.TickMs();
        if (frames == 0) firstFrameTick = lastFrameTick;
        ++frames;
        RawHeader h{};
        h.width1 = 320;
        h.height1 = 240;
        h.pixel1 = 2;
        h.cameraMode1 = ImageKindDepth;
        h.frameNumber = frames;
        h.outputMode = 1;
        const int k = frames % MapSlotCount;
        std::memcpy(&map->slots[k].header, &h, sizeof h);
        map->latest = k;
    };
    TofInternal::HumanThread(tof);
    clock.onSleep = nullptr;
    st->mapView = nullptr;
    st->state = TofClosed;

    EXPECT_EQ(MapLoad(st->humanRunning), 0);
    ASSERT_TRUE(learnedAfter.has_value()) << frames << " frames";
    EXPECT_GT(*learnedAfter, 3000u);
    EXPECT_LE(*learnedAfter, 3 * (1000 + kFrameMs));
}

// ---- Races -----------------------------------------------------------------------------------

// A stop right after the start reaches the thread, however early.
TEST_F(DetectThread, StopRightAfterRun) {
    test::FastClock clock;
    for (int i = 0; i < 10; ++i) {
        ASSERT_EQ(tof->Run(RunModeHumanDetect), OK) << "run " << i;
        ASSERT_EQ(tof->Stop(), OK) << "run " << i;
        EXPECT_EQ(st->humanRunning, 0) << "run " << i;
        EXPECT_EQ(st->humanLatest, -1) << "run " << i;
        EXPECT_EQ(st->state, TofOpened) << "run " << i;
    }
}

// A stop on another thread as soon as the camera shows as running, while Run(RunModeHumanDetect)
// is still on its way to starting the thread. The stop's one-second pause is held (at most 2 s)
// until the start has got as far as it can, so that the start falls between the stop's look at
// the thread and its release of the block. Whichever side comes first, no thread is left behind
// and the next detection run starts.
TEST_F(DetectThread, StopOnAnotherThreadDuringTheStart) {
    test::FastClock clock;
    const std::thread::id stopper = std::this_thread::get_id();
    std::atomic<bool> hold{false}, runReturned{false};
    clock.onSleep = [&](std::uint32_t ms) {
        if (ms == 1000 && std::this_thread::get_id() == stopper && hold.exchange(false))
            Eventually([&] { return runReturned || MapLoad(st->humanRunning) == 1; }, 2000);
    };
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        hold = true;
        runReturned = false;
        std::atomic<int> result{-1000};
        std::thread runner([&] {
            result = tof->Run(RunModeHumanDetect);
            runReturned = true;
        });
        EXPECT_TRUE(Eventually([&] { return MapLoad(st->state) == TofRunning; }));
        EXPECT_EQ(tof->Stop(), OK);
        runner.join();
        EXPECT_TRUE(result == OK || result == StateError) << result;
        ASSERT_EQ(MapLoad(st->humanRunning), 0) << "a thread left running";
        EXPECT_EQ(st->state, TofOpened);
    }
    EXPECT_EQ(tof->Run(RunModeHumanDetect), OK);
    EXPECT_EQ(tof->Stop(), OK);
}

// The application destroys its only handle while the thread runs: the thread is asked to end,
// and its share, the last, stops the receiver and frees the name.
TEST_F(DetectThread, LastHandleGoneWhileTheThreadRuns) {
    tof->verbose = true;
    Console console;
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    ASSERT_TRUE(Eventually([this] { return MapLoad(st->humanLatest) >= 0; }, 60000));
    const std::string name = st->mapName;
    const int receiver = st->process.pid;
    tof.reset();
    EXPECT_TRUE(Eventually([&] { return NameIsFree(name); }, 60000));
    EXPECT_TRUE(Eventually([&] { return LogHas("exit stop-answered"); }, 60000));
    EXPECT_TRUE(Eventually([&] {
        platform::ReapPending();
        return ProcessGone(receiver);
    }));
    const std::string out = console.Take();
    EXPECT_NE(out.find("HumanThread Done\n"), std::string::npos) << out;
}

// A distance mode set on the application's handle while the thread runs: the thread's own handle
// takes the new range, so the people frames (and the detection behind them) carry it.
TEST_F(DetectThread, DistanceModeSetWhileTheThreadRuns) {
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    ASSERT_TRUE(Eventually([this] { return MapLoad(st->humanLatest) >= 0; }, 60000));
    camera.SetValue("NearDistance", "250");
    ASSERT_EQ(tof->SetDistanceMode(DistanceMode3T), OK);
    ASSERT_EQ(tof->info.MinDistance, 250.0f);
    const float far = tof->info.MaxDistance;
    ASSERT_NE(far, test::FarDistance(0, 2));
    FrameHumans people;
    EXPECT_TRUE(Eventually(
        [&] {
            return tof->ReadFrame(&people) == OK && people.MinDistance == 250.0f &&
                   people.MaxDistance == far;
        },
        30000))
        << people.MinDistance << " " << people.MaxDistance;
    EXPECT_EQ(tof->Stop(), OK);
}

// While the thread publishes, another thread copies people frames and changes the attribute:
// every copy is one whole slot (its count, its list, the time stamp of its frame number, a band
// of one of the two heights).
TEST_F(DetectThread, CopiesAndAttributeChangesWhileTheThreadPublishes) {
    setenv("ZORV_STANDIN_PERIOD_MS", "5", 1);
    ASSERT_EQ(tof->Run(RunModeHumanDetect), OK);
    std::atomic<bool> done{false};
    std::thread changer([&] {
        for (int i = 0; !done; ++i) {
            const float z = i % 2 == 0 ? -2600.0f : -kHeight;
            tof->SetAttribute(0.0f, 0.0f, z, kTilt, 0.0f, 0.0f);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    int copies = 0;
    std::set<std::int32_t> frames;
    FrameHumans people;
    const auto limit = Clock::now() + std::chrono::seconds(60);
    while ((copies < 100 || frames.size() < 20) && Clock::now() < limit) {
        ASSERT_EQ(tof->ReadFrame(&people), OK);
        ++copies;
        frames.insert(people.FrameNumber);
        ASSERT_EQ(people.Count, static_cast<int>(people.Humans.size()));
        ASSERT_TRUE(SameTime(people.Time, StandinTime(people.FrameNumber))) << people.FrameNumber;
        ASSERT_EQ(people.Info.Ip, camera.Ip());
        ASSERT_TRUE(people.MaxZ == 2400.0f || people.MaxZ == 2800.0f) << people.MaxZ;
        ASSERT_EQ(people.MinZ, people.MaxZ - 1800.0f);
    }
    done = true;
    changer.join();
    EXPECT_GE(copies, 100);
    EXPECT_GE(frames.size(), 20u);
    EXPECT_EQ(tof->Stop(), OK);
}

}  // namespace
}  // namespace zorv
