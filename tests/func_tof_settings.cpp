// Camera settings against the fake camera: which state allows which operation, the value maps
// between the public enumerations and the camera's numbers, argument limits and the caches.
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <string>
#include <vector>

#include "fakes/fake_camera.h"
#include "fakes/test_clock.h"
#include "tof_state.h"
#include "zorv/tof.h"

namespace zorv {
namespace {

using test::FakeCamera;
using test::FakeFault;
using test::FakeFaultSpec;
using test::TestClock;
using Commands = std::vector<std::string>;

// Builds a rule that aims one fault kind at one command key, such as FakeFault::Ng on "VGain"; the
// text argument is left empty by every call in this file.
FakeFaultSpec Fault(FakeFault fault, std::string command, std::string text = "") {
    FakeFaultSpec spec;
    spec.fault = fault;
    spec.command = std::move(command);
    spec.text = std::move(text);
    return spec;
}

// Width of one distance-mode step in the expected ranges: mode index k gives a maximum of the
// nearest distance plus (k + 1) steps, so with a nearest distance of 250 the 1T row expects 250 +
// Step.
constexpr float Step = static_cast<float>(218273714.2519749 / 65534);

// Each test gets its own test clock and fake camera, and the camera is set to type 2 before any
// Tof object is bound to it.
struct SettingsFixture : ::testing::Test {
    TestClock clock;
    FakeCamera camera;

    SettingsFixture() { camera.PlayCameraType(2); }

    // An object bound to the fake camera in the given state, without the open sequence.
    std::unique_ptr<Tof> Camera(int type, int state = TofOpened) {
        // Writes the state straight into the internal state, so a test can start in any of the
        // four states without an open or start sequence sending commands first; verbose is off so
        // only the tracing test prints.
        auto tof = std::make_unique<Tof>();
        tof->verbose = false;
        tof->info.Ip = camera.Ip();
        tof->info.CameraType = type;
        TofInternal::State(*tof)->state = state;
        return tof;
    }

    // Runs one call on a fresh log and returns the log.
    Commands Sent(const std::function<void()>& call) {
        // Clearing first leaves only the commands issued by call in the returned list, not those
        // of setup or of an earlier case.
        camera.ClearRequests();
        call();
        return camera.Commands();
    }
};

// Checks every public operation against all four states: an allowed call returns OK, and a refused
// one returns StateError, sends nothing and leaves the state as it was.
TEST_F(SettingsFixture, StateByOperation) {
    struct Op {
        const char* name;
        std::function<Result(Tof&)> call;
        // One character per state, in the order of the states array below: 'y' allowed, '-'
        // refused. For example "-yy-" means refused when closed or restarting.
        const char* allowed;  // closed, opened, running, restarting
        // Only Close is listed as false: it succeeds without sending any command to the camera.
        bool sends = true;
    };
    CameraMode mode;
    CameraPixel pixel;
    FrameRate rate;
    DistanceMode distance;
    BgInterval interval;
    BgQuantity quantity;
    int gain;
    unsigned cutoff;
    unsigned char status;
    std::string a, b, c;
    // The Open lambda captures this const reference so it can read the fake camera's IP.
    const FakeCamera& cam = camera;
    const Op ops[] = {
        {"SetCameraMode", [](Tof& t) { return t.SetCameraMode(CameraModeDepth); }, "-y--"},
        {"SetCameraPixel", [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv2); }, "-y--"},
        {"SetFrameRate", [](Tof& t) { return t.SetFrameRate(FrameRateParam3); }, "-y--"},
        {"SetStandbyMode", [](Tof& t) { return t.SetStandbyMode(true); }, "-y--"},
        {"GetCameraMode", [&](Tof& t) { return t.GetCameraMode(&mode); }, "-yy-"},
        {"GetCameraPixel", [&](Tof& t) { return t.GetCameraPixel(&pixel); }, "-yy-"},
        {"GetFrameRate", [&](Tof& t) { return t.GetFrameRate(&rate); }, "-yy-"},
        {"GetIrGain", [&](Tof& t) { return t.GetIrGain(&gain); }, "-yy-"},
        {"SetIrGain", [](Tof& t) { return t.SetIrGain(8); }, "-yy-"},
        {"GetVersion", [&](Tof& t) { return t.GetVersion(&a, &b, &c); }, "-yy-"},
        {"GetStatus", [&](Tof& t) { return t.GetStatus(&status); }, "-yyy"},
        {"GetBackgroundInterval", [&](Tof& t) { return t.GetBackgroundInterval(&interval); },
         "yyyy"},
        {"SetBackgroundInterval", [](Tof& t) { return t.SetBackgroundInterval(BgInterval3); },
         "yyyy"},
        {"GetBackgroundQuantity", [&](Tof& t) { return t.GetBackgroundQuantity(&quantity); },
         "yyyy"},
        {"SetBackgroundQuantity", [](Tof& t) { return t.SetBackgroundQuantity(BgQuantity3); },
         "yyyy"},
        {"GetDistanceMode", [&](Tof& t) { return t.GetDistanceMode(&distance); }, "yyyy"},
        {"SetDistanceMode", [](Tof& t) { return t.SetDistanceMode(DistanceMode2T); }, "yyyy"},
        {"GetLowSignalCutoff", [&](Tof& t) { return t.GetLowSignalCutoff(&cutoff); }, "yyyy"},
        {"SetLowSignalCutoff", [](Tof& t) { return t.SetLowSignalCutoff(10); }, "yyyy"},
        {"ResetBackground", [](Tof& t) { return t.ResetBackground(); }, "yyyy"},
        {"Close", [](Tof& t) { return t.Close(); }, "-y--", false},
        {"Open",
         [&](Tof& t) {
             // Open receives a fresh TofInfo with only the IP filled in, and is allowed only from
             // the closed state.
             TofInfo info;
             info.Ip = cam.Ip();
             return t.Open(info);
         },
         "y---"},
    };
    const int states[4] = {TofClosed, TofOpened, TofRunning, TofRestarting};
    for (const Op& op : ops) {
        for (int i = 0; i < 4; ++i) {
            SCOPED_TRACE(std::string(op.name) + " in state " + std::to_string(states[i]));
            // A fresh object for each pair keeps one operation's state change, such as Close or
            // Open, from leaking into the next case.
            auto tof = Camera(2, states[i]);
            // For refused cases the call itself must turn this OK into StateError.
            Result r = OK;
            Commands sent = Sent([&] { r = op.call(*tof); });
            if (op.allowed[i] == 'y') {
                EXPECT_EQ(r, OK);
                // The log is empty exactly when the operation is listed as sending nothing, so
                // each allowed operation except Close must send at least one command.
                EXPECT_EQ(sent.empty(), !op.sends);
            } else {
                EXPECT_EQ(r, StateError);
                EXPECT_TRUE(sent.empty());
                EXPECT_EQ(TofInternal::State(*tof)->state, states[i]);
            }
        }
    }
}

// With emulation on, every call in every state, including closed and restarting, returns OK and
// sends nothing, although StateByOperation refuses several of these calls in those states.
TEST_F(SettingsFixture, EmulatedCameraSendsNothing) {
    // Sentinel outputs that differ from both the caches and the values the calls pass in, so any
    // write to them would show.
    CameraMode mode = CameraModeMotion;
    DistanceMode distance = DistanceMode3T;
    CameraPixel pixel = CameraPixelDiv8;
    FrameRate rate = FrameRateParam15;
    BgInterval interval = BgInterval5;
    BgQuantity quantity = BgQuantity5;
    int gain = 99;
    unsigned cutoff = 99;
    unsigned char status = 99;
    std::string fpga = "f", os = "o", rootfs = "r";
    // Covers every getter and setter, standby, status, version and Restart.
    const std::function<Result(Tof&)> calls[] = {
        [&](Tof& t) { return t.GetCameraMode(&mode); },
        [](Tof& t) { return t.SetCameraMode(CameraModeDepthIr); },
        [&](Tof& t) { return t.GetCameraPixel(&pixel); },
        [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv4); },
        [&](Tof& t) { return t.GetDistanceMode(&distance); },
        [](Tof& t) { return t.SetDistanceMode(DistanceMode4T); },
        [&](Tof& t) { return t.GetFrameRate(&rate); },
        [](Tof& t) { return t.SetFrameRate(FrameRateParam1); },
        [&](Tof& t) { return t.GetIrGain(&gain); },
        [](Tof& t) { return t.SetIrGain(99); },
        [&](Tof& t) { return t.GetLowSignalCutoff(&cutoff); },
        [](Tof& t) { return t.SetLowSignalCutoff(99999); },
        [&](Tof& t) { return t.GetBackgroundInterval(&interval); },
        [](Tof& t) { return t.SetBackgroundInterval(BgInterval1); },
        [&](Tof& t) { return t.GetBackgroundQuantity(&quantity); },
        [](Tof& t) { return t.SetBackgroundQuantity(BgQuantity1); },
        [](Tof& t) { return t.ResetBackground(); },
        [](Tof& t) { return t.SetStandbyMode(true); },
        [&](Tof& t) { return t.GetStatus(&status); },
        [&](Tof& t) { return t.GetVersion(&fpga, &os, &rootfs); },
        [](Tof& t) { return t.Restart(); },
    };
    for (int state : {TofClosed, TofOpened, TofRunning, TofRestarting}) {
        auto tof = Camera(2, state);
        TofState* s = TofInternal::State(*tof);
        // Emulation is set on the capture state, not on the public info.
        s->capture.emulation = true;
        // Cached modes that are distinct from the sentinels, so a getter that answered from the
        // cache would be caught.
        s->cameraMode = CameraModeDepthIr;
        s->distanceMode = DistanceMode2T;
        int index = 0;
        for (const auto& call : calls) {
            SCOPED_TRACE("call " + std::to_string(index++) + " in state " + std::to_string(state));
            // Starts as ArgumentError, so an OK can only come from the call.
            Result r = ArgumentError;
            EXPECT_TRUE(Sent([&] { r = call(*tof); }).empty());
            EXPECT_EQ(r, OK);
        }
        // Even Restart leaves the state untouched under emulation.
        EXPECT_EQ(s->state, state);
        EXPECT_EQ(s->cameraMode, CameraModeDepthIr);
    }
    // Without per-frame settings no output is touched.
    EXPECT_EQ(mode, CameraModeMotion);
    EXPECT_EQ(distance, DistanceMode3T);
    EXPECT_EQ(pixel, CameraPixelDiv8);
    EXPECT_EQ(rate, FrameRateParam15);
    EXPECT_EQ(gain, 99);
    EXPECT_EQ(cutoff, 99u);
    EXPECT_EQ(status, 99);
    EXPECT_EQ(interval, BgInterval5);
    EXPECT_EQ(quantity, BgQuantity5);
    // The three sentinel strings joined together, showing that GetVersion wrote none of its
    // outputs.
    EXPECT_EQ(fpga + os + rootfs, "for");

    // With per-frame settings the two modes come from the caches.
    auto tof = Camera(2, TofRunning);
    TofState* s = TofInternal::State(*tof);
    s->capture.emulation = true;
    // With perFrameSettings also set, the camera-mode and distance-mode getters answer from the
    // cached values, still without sending anything.
    s->capture.perFrameSettings = true;
    s->cameraMode = CameraModeDepthIr;
    s->distanceMode = DistanceMode2T;
    EXPECT_TRUE(Sent([&] {
                    EXPECT_EQ(tof->GetCameraMode(&mode), OK);
                    EXPECT_EQ(tof->GetDistanceMode(&distance), OK);
                }).empty());
    EXPECT_EQ(mode, CameraModeDepthIr);
    EXPECT_EQ(distance, DistanceMode2T);
}

// For type 2, a mode becomes a count of output images followed by one image kind per image. For
// example, mode 6 sends 2, then kinds 1 and 4. Type -1 follows the type 2 map. Type 1 takes only
// modes 0 and 1, sent as ImageKind. Modes outside a type's map return NotSupportedError and send
// nothing.
TEST_F(SettingsFixture, SetCameraModeMapsToImageKinds) {
    struct Case {
        int type;
        int mode;
        Result result;
        Commands sent;
    };
    // Expected command sequence for a two-image mode: the count first, then each kind in order.
    auto two = [](const char* k1, const char* k2) {
        return Commands{"Set NumOfOutputImage=2", std::string("Set S_OutputImage1=") + k1,
                        std::string("Set S_OutputImage2=") + k2};
    };
    auto one = [](const char* k) {
        return Commands{"Set NumOfOutputImage=1", std::string("Set S_OutputImage1=") + k};
    };
    const Case cases[] = {
        {2, 0, OK, one("1")},
        {2, 1, OK, one("4")},
        {2, 2, OK, one("2")},
        {2, 3, OK, one("3")},
        {2, 4, OK, two("1", "2")},
        {2, 5, OK, two("1", "3")},
        {2, 6, OK, two("1", "4")},
        {2, 7, OK, two("2", "3")},
        {2, 8, OK, two("2", "4")},
        {2, 9, OK, two("3", "4")},
        {2, 10, NotSupportedError, {}},
        {2, -1, NotSupportedError, {}},
        {-1, 6, OK, two("1", "4")},
        {1, 0, OK, {"Set ImageKind=0"}},
        {1, 1, OK, {"Set ImageKind=1"}},
        {1, 2, NotSupportedError, {}},
        {1, 6, NotSupportedError, {}},
        {1, -1, NotSupportedError, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " mode " + std::to_string(c.mode));
        auto tof = Camera(c.type);
        // A cache marker that differs from every mode under test: the cache takes the requested
        // mode only when the call returns OK.
        TofInternal::State(*tof)->cameraMode = CameraModeBackgroundIr;
        Result r = OK;
        // The cast lets out-of-range values such as 10 and -1 reach the setter.
        EXPECT_EQ(Sent([&] { r = tof->SetCameraMode(static_cast<CameraMode>(c.mode)); }), c.sent);
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(TofInternal::State(*tof)->cameraMode,
                  c.result == OK ? c.mode : CameraModeBackgroundIr);
    }
}

// Each NG reply makes the failing command appear twice, so it costs two attempts; nothing after it
// is sent, the result is NgResponse, and the cached mode stays as it was.
TEST_F(SettingsFixture, SetCameraModeFailingPartWayKeepsTheCache) {
    struct Case {
        const char* failing;
        Commands sent;
    };
    const Case cases[] = {
        {"NumOfOutputImage", {"Set NumOfOutputImage=2", "Set NumOfOutputImage=2"}},
        {"S_OutputImage1",
         {"Set NumOfOutputImage=2", "Set S_OutputImage1=2", "Set S_OutputImage1=2"}},
        {"S_OutputImage2",
         {"Set NumOfOutputImage=2", "Set S_OutputImage1=2", "Set S_OutputImage2=4",
          "Set S_OutputImage2=4"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        // Each case starts from a camera with no faults and type 2 again, so only this case's NG
        // rule applies.
        camera.ClearFaults();
        camera.PlayCameraType(2);
        camera.AddFault(Fault(FakeFault::Ng, c.failing));
        auto tof = Camera(2);
        TofInternal::State(*tof)->cameraMode = CameraModeDepth;
        Result r = OK;
        EXPECT_EQ(Sent([&] { r = tof->SetCameraMode(CameraModeMotionIr); }), c.sent);
        EXPECT_EQ(r, NgResponse);
        EXPECT_EQ(TofInternal::State(*tof)->cameraMode, CameraModeDepth);
    }
    // The camera itself is left partly changed.
    EXPECT_EQ(camera.Value("NumOfOutputImage"), "2");
    EXPECT_EQ(camera.Value("S_OutputImage1"), "2");
}

// Decodes the count and kind replies into a mode. A failed count query returns NgResponse, and a
// non-numeric reply returns UndefinedResponse; in both cases the output (77) and the cache (55)
// are left untouched. Unmapped combinations, such as count "3" or kinds 4 and 1, give
// CameraModeUnknown with OK. Type 1 reads a single ImageKind: 0 gives Depth, 1 gives Ir, and
// anything else gives Unknown.
TEST_F(SettingsFixture, GetCameraModeFromTheCameraReplies) {
    struct Case {
        int type;
        const char* count;  // NumOfOutputImage, or ImageKind for type 1; nullptr: query fails
        const char* kind1;  // nullptr: query fails
        const char* kind2;  // nullptr: query fails
        int output;         // 77: untouched
        Result result;
        int cache;  // 55: untouched
    };
    const Case cases[] = {
        {2, "1", "1", "4", CameraModeDepth, OK, CameraModeDepth},
        {2, "1", "4", "4", CameraModeIr, OK, CameraModeIr},
        {2, "1", "3", "4", CameraModeBackground, OK, CameraModeBackground},
        {2, "1", "9", "4", CameraModeUnknown, OK, CameraModeUnknown},
        {2, "1", nullptr, "4", CameraModeUnknown, NgResponse, CameraModeUnknown},
        {2, "2", "1", "2", CameraModeDepthMotion, OK, CameraModeDepthMotion},
        {2, "2", "1", "4", CameraModeDepthIr, OK, CameraModeDepthIr},
        {2, "2", "2", "4", CameraModeMotionIr, OK, CameraModeMotionIr},
        {2, "2", "3", "4", CameraModeBackgroundIr, OK, CameraModeBackgroundIr},
        {2, "2", "4", "1", CameraModeUnknown, OK, CameraModeUnknown},
        {2, "2", nullptr, "4", CameraModeUnknown, OK, CameraModeUnknown},
        {2, "2", "1", nullptr, CameraModeUnknown, NgResponse, CameraModeUnknown},
        {2, "3", "1", "4", CameraModeUnknown, OK, CameraModeUnknown},
        {2, nullptr, "1", "4", 77, NgResponse, 55},
        {2, "x", "1", "4", 77, UndefinedResponse, 55},
        {2, "2", "x", "4", 77, UndefinedResponse, 55},
        {1, "0", "", "", CameraModeDepth, OK, CameraModeDepth},
        {1, "1", "", "", CameraModeIr, OK, CameraModeIr},
        {1, "2", "", "", CameraModeUnknown, OK, CameraModeUnknown},
        {1, nullptr, "", "", CameraModeUnknown, NgResponse, 55},
        {1, "x", "", "", 77, UndefinedResponse, 55},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE("type " + std::to_string(c.type) + " " + (c.count ? c.count : "fail") + " " +
                     (c.kind1 ? c.kind1 : "fail") + " " + (c.kind2 ? c.kind2 : "fail"));
        camera.ClearFaults();
        // Type 1 cameras report their mode through ImageKind, so that key takes the place of the
        // count.
        const char* countKey = c.type == 1 ? "ImageKind" : "NumOfOutputImage";
        const std::pair<const char*, const char*> replies[] = {
            {countKey, c.count}, {"S_OutputImage1", c.kind1}, {"S_OutputImage2", c.kind2}};
        // A nullptr reply becomes an NG fault on that key, and every other reply is stored as the
        // camera's value.
        for (const auto& [key, value] : replies) {
            if (value != nullptr) {
                camera.SetValue(key, value);
            } else {
                camera.AddFault(Fault(FakeFault::Ng, key));
            }
        }
        // The getters are called in the running state, which the state matrix allows.
        auto tof = Camera(c.type, TofRunning);
        // 55 is not among the mode values this file uses, so any write to the cache is visible.
        TofInternal::State(*tof)->cameraMode = 55;
        CameraMode mode = static_cast<CameraMode>(77);
        EXPECT_EQ(tof->GetCameraMode(&mode), c.result);
        EXPECT_EQ(mode, c.output);
        EXPECT_EQ(TofInternal::State(*tof)->cameraMode, c.cache);
    }
}

// The setter maps enum index to camera number: index 4 sends 7, index 6 sends 31. Indexes -1 and 7
// return ArgumentError before anything is sent. The getter maps back, and the table expects "315"
// to read as 31 and give index 6. Numbers outside the map, such as 4 and 8, return SystemError and
// leave the output untouched.
TEST_F(SettingsFixture, FrameRateMap) {
    const char* wire[7] = {"0", "1", "2", "3", "7", "15", "31"};
    for (int rate = 0; rate < 7; ++rate) {
        auto tof = Camera(2);
        EXPECT_EQ(Sent([&] { EXPECT_EQ(tof->SetFrameRate(static_cast<FrameRate>(rate)), OK); }),
                  Commands{std::string("Set FrameRateParam=") + wire[rate]});
    }
    for (int rate : {-1, 7}) {
        auto tof = Camera(2);
        EXPECT_TRUE(Sent([&] {
                        EXPECT_EQ(tof->SetFrameRate(static_cast<FrameRate>(rate)), ArgumentError);
                    }).empty());
    }

    struct Case {
        const char* reply;
        Result result;
        int rate;  // 77: untouched
    };
    const Case cases[] = {
        {"0", OK, 0},
        {"1", OK, 1},
        {"2", OK, 2},
        {"3", OK, 3},
        {"7", OK, 4},
        {"15", OK, 5},
        {"31", OK, 6},
        {"315", OK, 6},
        {"8", SystemError, 77},
        {"4", SystemError, 77},
        {"x", UndefinedResponse, 77},
    };
    for (const Case& c : cases) {
        camera.SetValue("FrameRateParam", c.reply);
        auto tof = Camera(2, TofRunning);
        FrameRate rate = static_cast<FrameRate>(77);
        EXPECT_EQ(tof->GetFrameRate(&rate), c.result) << c.reply;
        EXPECT_EQ(rate, c.rate) << c.reply;
    }
}

// The camera numbers for the enum's last two indexes are swapped: index 2 (3T) goes out as 3, and
// index 3 (4T) goes out as 2. Each successful set or get also reads NearDistance, which becomes
// MinDistance, and MaxDistance becomes MinDistance plus (index + 1) steps. For example, 2T gives
// 250 + 2 × Step.
TEST_F(SettingsFixture, DistanceModeMapAndRange) {
    camera.SetValue("NearDistance", "250");
    const char* wire[4] = {"0", "1", "3", "2"};
    for (int mode = 0; mode < 4; ++mode) {
        // The restarting state still allows distance-mode changes.
        auto tof = Camera(2, TofRestarting);
        EXPECT_EQ(
            Sent([&] { EXPECT_EQ(tof->SetDistanceMode(static_cast<DistanceMode>(mode)), OK); }),
            (Commands{std::string("Set DistanceMode=") + wire[mode], "Get NearDistance"}));
        EXPECT_EQ(TofInternal::State(*tof)->distanceMode, mode);
        EXPECT_EQ(tof->info.MinDistance, 250.0f);
        EXPECT_EQ(tof->info.MaxDistance,
                  static_cast<float>(218273714.2519749 * (mode + 1) / 65534 + 250.0));
    }
    // Indexes -1 and 4 are refused with ArgumentError before any command is sent.
    for (int mode : {-1, 4}) {
        auto tof = Camera(2);
        EXPECT_TRUE(Sent([&] {
                        EXPECT_EQ(tof->SetDistanceMode(static_cast<DistanceMode>(mode)),
                                  ArgumentError);
                    }).empty());
    }

    struct Case {
        const char* reply;
        Result result;
        int mode;
        float maxDistance;  // 0: range unchanged
    };
    const Case cases[] = {
        {"0", OK, DistanceMode1T, 250 + Step},
        {"1", OK, DistanceMode2T, static_cast<float>(218273714.2519749 * 2 / 65534 + 250.0)},
        {"2", OK, DistanceMode4T, static_cast<float>(218273714.2519749 * 4 / 65534 + 250.0)},
        {"3", OK, DistanceMode3T, static_cast<float>(218273714.2519749 * 3 / 65534 + 250.0)},
        {"5", UnknownValueError, -1, 0.0f},
        {"x", UndefinedResponse, 77, 0.0f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.reply);
        camera.SetValue("DistanceMode", c.reply);
        auto tof = Camera(2, TofClosed);
        // Zeroing MaxDistance makes "range unchanged" read as 0 in the failing rows.
        tof->info.MaxDistance = 0.0f;
        DistanceMode mode = static_cast<DistanceMode>(77);
        Commands sent = Sent([&] { EXPECT_EQ(tof->GetDistanceMode(&mode), c.result); });
        EXPECT_EQ(mode, c.mode);
        EXPECT_EQ(tof->info.MaxDistance, c.maxDistance);
        // An OK read sends two commands, the mode query and the nearest-distance query; a failed
        // mode query stops after the first.
        EXPECT_EQ(sent.size(), c.result == OK ? 2u : 1u);
        // In the failing rows, a fresh object's cache reads -1; only an OK read replaces it. Reply
        // "5" also writes -1 to the output, while "x" leaves the output at 77.
        EXPECT_EQ(TofInternal::State(*tof)->distanceMode, c.result == OK ? c.mode : -1);
    }

    // The nearest-distance read fails: the mode is already taken, the range is not.
    camera.SetValue("DistanceMode", "3");
    // A timeout reply on the nearest-distance read only, after the mode has already been answered.
    camera.AddFault(Fault(FakeFault::TimeoutWord, "NearDistance"));
    auto tof = Camera(2);
    tof->info.MaxDistance = 1.0f;
    DistanceMode mode = DistanceMode1T;
    // The mode reaches both the output and the cache before the range read fails, so the call
    // returns TimeoutResponse with the mode set and MaxDistance untouched.
    EXPECT_EQ(tof->GetDistanceMode(&mode), TimeoutResponse);
    EXPECT_EQ(mode, DistanceMode3T);
    EXPECT_EQ(TofInternal::State(*tof)->distanceMode, DistanceMode3T);
    EXPECT_EQ(tof->info.MaxDistance, 1.0f);
    // The setter behaves the same way: the cache takes 2T, while the range keeps its old value.
    EXPECT_EQ(tof->SetDistanceMode(DistanceMode2T), TimeoutResponse);
    EXPECT_EQ(TofInternal::State(*tof)->distanceMode, DistanceMode2T);
    EXPECT_EQ(tof->info.MaxDistance, 1.0f);
}

// Limits tested on both sides: gain 1 to 15; cutoff up to 4095, with UINT_MAX also rejected; nr
// level 1 to 8; move-detect value 5 accepted and 0 and 6 rejected; nearest distance up to 5000.
// Pixel index 0 is refused only on type 2, and indexes 7 and -1 are refused on type 1. A rejected
// value sends nothing.
TEST_F(SettingsFixture, SetterArgumentsAndValuesSent) {
    struct Case {
        const char* name;
        int type;
        std::function<Result(Tof&)> call;
        Result result;
        const char* sent;  // nullptr: nothing sent
    };
    const Case cases[] = {
        {"gain 0", 2, [](Tof& t) { return t.SetIrGain(0); }, ArgumentError, nullptr},
        {"gain 1", 2, [](Tof& t) { return t.SetIrGain(1); }, OK, "Set VGain=1"},
        {"gain 15", 2, [](Tof& t) { return t.SetIrGain(15); }, OK, "Set VGain=15"},
        {"gain 16", 2, [](Tof& t) { return t.SetIrGain(16); }, ArgumentError, nullptr},
        {"low 0", 2, [](Tof& t) { return t.SetLowSignalCutoff(0); }, OK, "Set SignalThresh1=0"},
        {"low 4095", 2, [](Tof& t) { return t.SetLowSignalCutoff(4095); }, OK,
         "Set SignalThresh1=4095"},
        {"low 4096", 2, [](Tof& t) { return t.SetLowSignalCutoff(4096); }, ArgumentError, nullptr},
        {"low max", 2, [](Tof& t) { return t.SetLowSignalCutoff(UINT_MAX); }, ArgumentError,
         nullptr},
        {"pixel 0 type 2", 2, [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv1); },
         NotSupportedError, nullptr},
        {"pixel 0 type 1", 1, [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv1); }, OK,
         "Set Downscale=0"},
        {"pixel 0 type -1", -1, [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv1); }, OK,
         "Set Downscale=0"},
        {"pixel 6", 2, [](Tof& t) { return t.SetCameraPixel(CameraPixelDiv20); }, OK,
         "Set Downscale=6"},
        {"pixel 7", 1, [](Tof& t) { return t.SetCameraPixel(static_cast<CameraPixel>(7)); },
         NotSupportedError, nullptr},
        {"pixel -1", 1, [](Tof& t) { return t.SetCameraPixel(static_cast<CameraPixel>(-1)); },
         NotSupportedError, nullptr},
        {"standby on", 2, [](Tof& t) { return t.SetStandbyMode(true); }, OK, "Set StandbyMode=1"},
        {"standby off", 2, [](Tof& t) { return t.SetStandbyMode(false); }, OK, "Set StandbyMode=0"},
        {"reset background", 2, [](Tof& t) { return t.ResetBackground(); }, OK,
         "Set S_BgImageReset=1"},
        {"interval 1", 2, [](Tof& t) { return t.SetBackgroundInterval(BgInterval1); }, OK,
         "Set S_BgUpdateInterval=1"},
        {"interval 8", 2, [](Tof& t) { return t.SetBackgroundInterval(BgInterval8); }, OK,
         "Set S_BgUpdateInterval=8"},
        {"quantity 11", 2, [](Tof& t) { return t.SetBackgroundQuantity(BgQuantity11); }, OK,
         "Set S_BgUpdateQuantity=11"},
        {"nr 0", 2, [](Tof& t) { return TofInternal::SetNrLevel(t.info.Ip, 0, false); },
         ArgumentError, nullptr},
        {"nr 1", 2, [](Tof& t) { return TofInternal::SetNrLevel(t.info.Ip, 1, false); }, OK,
         "Set S_NrLevel=1"},
        {"nr 8", 2, [](Tof& t) { return TofInternal::SetNrLevel(t.info.Ip, 8, false); }, OK,
         "Set S_NrLevel=8"},
        {"nr 9", 2, [](Tof& t) { return TofInternal::SetNrLevel(t.info.Ip, 9, false); },
         ArgumentError, nullptr},
        {"move 0", 2, [](Tof& t) { return TofInternal::SetMoveDetectParam(t.info.Ip, 0, false); },
         ArgumentError, nullptr},
        {"move 5", 2, [](Tof& t) { return TofInternal::SetMoveDetectParam(t.info.Ip, 5, false); },
         OK, "Set S_MoveDetectParam=5"},
        {"move 6", 2, [](Tof& t) { return TofInternal::SetMoveDetectParam(t.info.Ip, 6, false); },
         ArgumentError, nullptr},
        {"near 5000", 2,
         [](Tof& t) { return TofInternal::SetNearestDistance(t.info.Ip, 5000, false); }, OK,
         "Set NearDistance=5000"},
        {"near 5001", 2,
         [](Tof& t) { return TofInternal::SetNearestDistance(t.info.Ip, 5001, false); },
         ArgumentError, nullptr},
    };
    // Each case sends at most one command, and it is compared in full, value included.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto tof = Camera(c.type);
        Result r = OK;
        Commands sent = Sent([&] { r = c.call(*tof); });
        EXPECT_EQ(r, c.result);
        EXPECT_EQ(sent, c.sent ? Commands{c.sent} : Commands{});
    }

    // Only a successful pixel setting is kept.
    auto tof = Camera(1);
    ASSERT_EQ(tof->SetCameraPixel(CameraPixelDiv16), OK);
    EXPECT_EQ(TofInternal::State(*tof)->cameraPixel, CameraPixelDiv16);
    EXPECT_EQ(camera.Value("Downscale"), "5");
    camera.AddFault(Fault(FakeFault::Ng, "Downscale"));
    // An NG reply returns NgResponse and keeps the earlier cached pixel setting.
    EXPECT_EQ(tof->SetCameraPixel(CameraPixelDiv4), NgResponse);
    EXPECT_EQ(TofInternal::State(*tof)->cameraPixel, CameraPixelDiv16);
}

// Getters read only a bounded number of leading digits: two for gain ("123" gives 12), four for
// cutoff and nearest distance ("12345" gives 1234), and one for pixel ("35" gives 3). A leading
// blank is accepted, but a leading non-digit or an empty reply gives UndefinedResponse with the
// output untouched.
TEST_F(SettingsFixture, GettersReadTheirDigits) {
    struct Case {
        const char* name;
        const char* command;
        const char* reply;  // nullptr: the camera answers NG
        std::function<Result(Tof&, long long*)> call;
        Result result;
        long long value;  // -77: untouched
    };
    auto irGain = [](Tof& t, long long* v) {
        // Seeding the typed output from -77 means that an output the getter does not write reads
        // back as -77.
        int out = static_cast<int>(*v);
        Result r = t.GetIrGain(&out);
        *v = out;
        return r;
    };
    auto low = [](Tof& t, long long* v) {
        unsigned out = static_cast<unsigned>(*v);
        Result r = t.GetLowSignalCutoff(&out);
        *v = r == OK ? static_cast<long long>(out) : *v;
        return r;
    };
    auto interval = [](Tof& t, long long* v) {
        BgInterval out = static_cast<BgInterval>(*v);
        Result r = t.GetBackgroundInterval(&out);
        *v = out;
        return r;
    };
    auto quantity = [](Tof& t, long long* v) {
        BgQuantity out = static_cast<BgQuantity>(*v);
        Result r = t.GetBackgroundQuantity(&out);
        *v = out;
        return r;
    };
    auto pixel = [](Tof& t, long long* v) {
        CameraPixel out = static_cast<CameraPixel>(*v);
        Result r = t.GetCameraPixel(&out);
        *v = out;
        return r;
    };
    auto nearest = [](Tof& t, long long* v) {
        // The TofInternal getters start from 0 and copy back only on OK, so a failure keeps -77.
        unsigned out = 0;
        Result r = TofInternal::GetNearestDistance(t.info.Ip, &out, false);
        if (r == OK) *v = out;
        return r;
    };
    auto nr = [](Tof& t, long long* v) {
        unsigned out = 0;
        Result r = TofInternal::GetNrLevel(t.info.Ip, &out, false);
        if (r == OK) *v = out;
        return r;
    };
    auto move = [](Tof& t, long long* v) {
        unsigned out = 0;
        Result r = TofInternal::GetMoveDetectParam(t.info.Ip, &out, false);
        if (r == OK) *v = out;
        return r;
    };
    const Case cases[] = {
        {"gain", "VGain", "12", irGain, OK, 12},
        {"gain 3 digits", "VGain", "123", irGain, OK, 12},
        {"gain blank", "VGain", " 7", irGain, OK, 7},
        {"gain text", "VGain", "x1", irGain, UndefinedResponse, -77},
        {"gain empty", "VGain", "", irGain, UndefinedResponse, -77},
        {"gain NG", "VGain", nullptr, irGain, NgResponse, -77},
        {"low", "SignalThresh1", "4095", low, OK, 4095},
        {"low 5 digits", "SignalThresh1", "12345", low, OK, 1234},
        {"low NG", "SignalThresh1", nullptr, low, NgResponse, -77},
        {"interval", "S_BgUpdateInterval", "8", interval, OK, 8},
        {"quantity", "S_BgUpdateQuantity", "11", quantity, OK, 11},
        {"pixel", "Downscale", "35", pixel, OK, 3},
        {"pixel text", "Downscale", "-", pixel, UndefinedResponse, -77},
        {"nearest", "NearDistance", "5000", nearest, OK, 5000},
        {"nearest 5 digits", "NearDistance", "50001", nearest, OK, 5000},
        {"nr", "S_NrLevel", "3", nr, OK, 3},
        {"move", "S_MoveDetectParam", "2", move, OK, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        camera.ClearFaults();
        if (c.reply != nullptr) {
            camera.SetValue(c.command, c.reply);
        } else {
            camera.AddFault(Fault(FakeFault::Ng, c.command));
        }
        auto tof = Camera(2, TofRunning);
        // A cached pixel index of 6 lets the pixel rows check the cache: an OK read stores the
        // parsed index, and a failure keeps 6.
        TofInternal::State(*tof)->cameraPixel = 6;
        long long value = -77;
        EXPECT_EQ(c.call(*tof, &value), c.result);
        EXPECT_EQ(value, c.value);
        // rfind at position 0 is a prefix test, so only the rows named "pixel..." check the cache.
        if (std::string(c.name).rfind("pixel", 0) == 0) {
            EXPECT_EQ(TofInternal::State(*tof)->cameraPixel, c.result == OK ? c.value : 6);
        }
    }
}

// With verbose on, each getter prints one line holding the name, padded to the width of
// "NearestDistance", and the result with its value. Gain shows the reply as parsed, while frame
// rate and distance mode show the mapped index: "15" prints 5 and "2" prints 3. GetDistanceMode
// adds a second line for its nearest-distance read.
TEST_F(SettingsFixture, VerboseTracesCompleteTheSenderLine) {
    struct Case {
        const char* name;
        std::function<void(Tof&)> call;
        const char* printed;
    };
    // The replies are set once and shared by every case.
    camera.SetValue("VGain", "12");
    camera.SetValue("FrameRateParam", "15");
    camera.SetValue("DistanceMode", "2");
    camera.SetValue("NearDistance", "0");
    const Case cases[] = {
        {"reply as it came",
         [](Tof& t) {
             int g;
             t.GetIrGain(&g);
         },
         "[GET] IrGain          / Result: OK:12\n"},
        {"mapped value",
         [](Tof& t) {
             FrameRate r;
             t.GetFrameRate(&r);
         },
         "[GET] FrameRate       / Result: OK:5\n"},
        {"mode then nearest distance",
         [](Tof& t) {
             DistanceMode m;
             t.GetDistanceMode(&m);
         },
         "[GET] DistanceMode    / Result: OK:3\n[GET] NearestDistance / Result: OK:0\n"},
        {"emulated",
         [](Tof& t) {
             // Under emulation, GetCameraMode prints a notice in place of a trace line.
             TofInternal::State(t)->capture.emulation = true;
             CameraMode m;
             t.GetCameraMode(&m);
         },
         "Old SDK (~ver.2.0) does not support GetCameraMode() for Emulation TOF.\n"},
    };
    for (const Case& c : cases) {
        auto tof = Camera(2);
        // Camera() turns verbose off, so it is turned back on here before stdout is captured.
        tof->verbose = true;
        ::testing::internal::CaptureStdout();
        c.call(*tof);
        // The whole captured output must match, so any extra line, such as a trace from another
        // call, fails the case.
        EXPECT_EQ(::testing::internal::GetCapturedStdout(), c.printed) << c.name;
    }
}

}  // namespace
}  // namespace zorv
